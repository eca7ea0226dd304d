#pragma once

// Plain geometry records of the runtime. The runtime's y axis points down: a positive angle
// turns clockwise on screen.

#include <cmath>

namespace dragonBones {

constexpr float PI = 3.14159265358979323846f;
constexpr float PI_D = PI * 2.0f;
constexpr float PI_H = PI / 2.0f;
constexpr float PI_Q = PI / 4.0f;
constexpr float DEG_RAD = PI / 180.0f;
constexpr float RAD_DEG = 180.0f / PI;

// Sine and cosine of one angle in one call where the C library offers it.
inline void sinCos(float angle, float& s, float& c) {
#if defined(__GLIBC__)
    ::sincosf(angle, &s, &c);
#else
    s = std::sin(angle);
    c = std::cos(angle);
#endif
}

class Point {
public:
    float x = 0.0f;
    float y = 0.0f;

    Point() = default;
    Point(float x_, float y_) : x(x_), y(y_) {}
    void clear() { x = y = 0.0f; }
};

class Rectangle {
public:
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    Rectangle() = default;
    Rectangle(float x_, float y_, float w, float h) : x(x_), y(y_), width(w), height(h) {}
    void clear() { x = y = width = height = 0.0f; }
};

// x' = a x + c y + tx, y' = b x + d y + ty.
class Matrix {
public:
    float a = 1.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 1.0f;
    float tx = 0.0f;
    float ty = 0.0f;

    Matrix() = default;
    Matrix(float a_, float b_, float c_, float d_, float tx_, float ty_)
        : a(a_), b(b_), c(c_), d(d_), tx(tx_), ty(ty_) {}

    Matrix& identity() {
        a = d = 1.0f;
        b = c = tx = ty = 0.0f;
        return *this;
    }
    // this = parent x this (this is applied first, then parent).
    Matrix& concat(const Matrix& p) {
        const float na = p.a * a + p.c * b;
        const float nb = p.b * a + p.d * b;
        const float nc = p.a * c + p.c * d;
        const float nd = p.b * c + p.d * d;
        const float ntx = p.a * tx + p.c * ty + p.tx;
        const float nty = p.b * tx + p.d * ty + p.ty;
        a = na;
        b = nb;
        c = nc;
        d = nd;
        tx = ntx;
        ty = nty;
        return *this;
    }
    Matrix& invert();
    void transformPoint(float x, float y, Point& result, bool delta = false) const {
        result.x = a * x + c * y;
        result.y = b * x + d * y;
        if (!delta) {
            result.x += tx;
            result.y += ty;
        }
    }
    bool operator==(const Matrix& o) const {
        return a == o.a && b == o.b && c == o.c && d == o.d && tx == o.tx && ty == o.ty;
    }
};

class Transform {
public:
    float x = 0.0f;
    float y = 0.0f;
    float skew = 0.0f;
    float rotation = 0.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;

    // Brings an angle into [-PI, PI).
    static float normalizeRadian(float value);

    Transform() = default;
    Transform& identity() {
        x = y = skew = rotation = 0.0f;
        scaleX = scaleY = 1.0f;
        return *this;
    }
    bool operator==(const Transform& o) const {
        return x == o.x && y == o.y && skew == o.skew && rotation == o.rotation && scaleX == o.scaleX &&
               scaleY == o.scaleY;
    }
    bool operator!=(const Transform& o) const { return !(*this == o); }
    // rotation turns the x axis, rotation + skew the y axis:
    // a = cos(r) sx, b = sin(r) sx, c = -sin(r + k) sy, d = cos(r + k) sy.
    Transform& fromMatrix(const Matrix& m);
    const Transform& toMatrix(Matrix& m) const {
        if (rotation == 0.0f && skew == 0.0f) {
            m.a = scaleX;
            m.b = 0.0f;
            m.c = 0.0f;
            m.d = scaleY;
        } else {
            float sr, cr;
            sinCos(rotation, sr, cr);
            m.a = cr * scaleX;
            m.b = sr * scaleX;
            if (skew == 0.0f) {
                m.c = -sr * scaleY;
                m.d = cr * scaleY;
            } else {
                float sy, cy;
                sinCos(rotation + skew, sy, cy);
                m.c = -sy * scaleY;
                m.d = cy * scaleY;
            }
        }
        m.tx = x;
        m.ty = y;
        return *this;
    }
};

class ColorTransform {
public:
    float alphaMultiplier = 1.0f;
    float redMultiplier = 1.0f;
    float greenMultiplier = 1.0f;
    float blueMultiplier = 1.0f;
    int alphaOffset = 0;
    int redOffset = 0;
    int greenOffset = 0;
    int blueOffset = 0;

    void identity() { *this = ColorTransform(); }
    bool operator==(const ColorTransform& o) const {
        return alphaMultiplier == o.alphaMultiplier && redMultiplier == o.redMultiplier &&
               greenMultiplier == o.greenMultiplier && blueMultiplier == o.blueMultiplier &&
               alphaOffset == o.alphaOffset && redOffset == o.redOffset && greenOffset == o.greenOffset &&
               blueOffset == o.blueOffset;
    }
    bool operator!=(const ColorTransform& o) const { return !(*this == o); }
};

}  // namespace dragonBones
