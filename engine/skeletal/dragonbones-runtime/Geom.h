#pragma once

// Plain geometry records of the runtime. The runtime's y axis points down: a positive angle
// turns clockwise on screen.

#include <cmath>

namespace dragonBones {

constexpr float PI = 3.14159265358979323846f;
constexpr float TWO_PI = PI * 2.0f;
constexpr float HALF_PI = PI / 2.0f;
constexpr float RADIANS_PER_DEGREE = PI / 180.0f;
constexpr float DEGREES_PER_RADIAN = 180.0f / PI;

// Sine and cosine of one angle in one call where the C library offers it.
inline void sineAndCosine(float angle, float& sine, float& cosine) {
#if defined(__GLIBC__)
    ::sincosf(angle, &sine, &cosine);
#else
    sine = std::sin(angle);
    cosine = std::cos(angle);
#endif
}

class Point {
public:
    float x = 0.0f;
    float y = 0.0f;

    Point() = default;
    Point(float x, float y) : x(x), y(y) {}
    void clear() { x = y = 0.0f; }
};

class Rectangle {
public:
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    Rectangle() = default;
    Rectangle(float x, float y, float width, float height) : x(x), y(y), width(width), height(height) {}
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
    Matrix(float a, float b, float c, float d, float tx, float ty) : a(a), b(b), c(c), d(d), tx(tx), ty(ty) {}

    Matrix& identity() {
        a = d = 1.0f;
        b = c = tx = ty = 0.0f;
        return *this;
    }
    // This matrix followed by outer: this = outer x this (a point goes through this matrix first,
    // then through outer). A child's local matrix premultiplied by its parent's global matrix is
    // the child's global matrix.
    Matrix& premultiply(const Matrix& outer) {
        const float newA = outer.a * a + outer.c * b;
        const float newB = outer.b * a + outer.d * b;
        const float newC = outer.a * c + outer.c * d;
        const float newD = outer.b * c + outer.d * d;
        const float newTx = outer.a * tx + outer.c * ty + outer.tx;
        const float newTy = outer.b * tx + outer.d * ty + outer.ty;
        a = newA;
        b = newB;
        c = newC;
        d = newD;
        tx = newTx;
        ty = newTy;
        return *this;
    }
    Matrix& invert();
    // Maps (x, y) into result. A direction (ignoreTranslation) is only turned and scaled.
    void transformPoint(float x, float y, Point& result, bool ignoreTranslation = false) const {
        result.x = a * x + c * y;
        result.y = b * x + d * y;
        if (!ignoreTranslation) {
            result.x += tx;
            result.y += ty;
        }
    }
    bool operator==(const Matrix& other) const {
        return a == other.a && b == other.b && c == other.c && d == other.d && tx == other.tx && ty == other.ty;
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
    static float normalizeRadian(float angle);

    Transform() = default;
    Transform& identity() {
        x = y = skew = rotation = 0.0f;
        scaleX = scaleY = 1.0f;
        return *this;
    }
    bool operator==(const Transform& other) const {
        return x == other.x && y == other.y && skew == other.skew && rotation == other.rotation &&
               scaleX == other.scaleX && scaleY == other.scaleY;
    }
    bool operator!=(const Transform& other) const { return !(*this == other); }
    // rotation turns the x axis, rotation + skew the y axis:
    // a = cos(rotation) scaleX, b = sin(rotation) scaleX,
    // c = -sin(rotation + skew) scaleY, d = cos(rotation + skew) scaleY.
    Transform& fromMatrix(const Matrix& matrix);
    const Transform& toMatrix(Matrix& matrix) const {
        if (rotation == 0.0f && skew == 0.0f) {
            matrix.a = scaleX;
            matrix.b = 0.0f;
            matrix.c = 0.0f;
            matrix.d = scaleY;
        } else {
            float xAxisSine, xAxisCosine;
            sineAndCosine(rotation, xAxisSine, xAxisCosine);
            matrix.a = xAxisCosine * scaleX;
            matrix.b = xAxisSine * scaleX;
            if (skew == 0.0f) {
                // The y axis stays square to the x axis.
                matrix.c = -xAxisSine * scaleY;
                matrix.d = xAxisCosine * scaleY;
            } else {
                float yAxisSine, yAxisCosine;
                sineAndCosine(rotation + skew, yAxisSine, yAxisCosine);
                matrix.c = -yAxisSine * scaleY;
                matrix.d = yAxisCosine * scaleY;
            }
        }
        matrix.tx = x;
        matrix.ty = y;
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
    bool operator==(const ColorTransform& other) const {
        return alphaMultiplier == other.alphaMultiplier && redMultiplier == other.redMultiplier &&
               greenMultiplier == other.greenMultiplier && blueMultiplier == other.blueMultiplier &&
               alphaOffset == other.alphaOffset && redOffset == other.redOffset && greenOffset == other.greenOffset &&
               blueOffset == other.blueOffset;
    }
    bool operator!=(const ColorTransform& other) const { return !(*this == other); }
};

}  // namespace dragonBones
