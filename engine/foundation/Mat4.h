#pragma once

#include "engine/foundation/Vec3.h"

namespace engine {

struct Quaternion;

// A 4x4 matrix of floats, column-major: element (row r, column c) is
// m[c * 4 + r], the translation sits in m[12], m[13], m[14]. Vectors are
// columns multiplied on the right (M * v). Operations that write a
// destination allow it to be one of the operands.
struct Mat4 {
    float m[16];

    // The identity.
    constexpr Mat4() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

    static const Mat4 IDENTITY;

    void setIdentity() { *this = IDENTITY; }

    // Perspective projection (clip depth -1 to 1); field of view in degrees.
    // A field of view whose half angle is a multiple of 90 degrees has no
    // projection: dst is then left untouched.
    static void createPerspective(float fieldOfView, float aspect, float nearPlane,
                                  float farPlane, Mat4* dst);
    static void createOrthographic(float left, float right, float bottom, float top,
                                   float nearPlane, float farPlane, Mat4* dst);
    static void createOrthographicOffCenter(float left, float right, float bottom, float top,
                                            float nearPlane, float farPlane, Mat4* dst);
    static void createScale(float xScale, float yScale, float zScale, Mat4* dst);
    static void createTranslation(const Vec3& translation, Mat4* dst);
    // Rotation matrix of a unit quaternion.
    static void createRotation(const Quaternion& q, Mat4* dst);

    // dst = m1 * m2.
    static inline void multiply(const Mat4& m1, const Mat4& m2, Mat4* dst);
    // this = this * mat.
    void multiply(const Mat4& mat) { multiply(*this, mat, this); }
    // Every element times scalar.
    void multiply(float scalar);

    // this (or dst) = this * rotation / scale / translation.
    void rotate(const Quaternion& q);
    void rotate(const Quaternion& q, Mat4* dst) const;
    void scale(float xScale, float yScale, float zScale);
    void scale(float xScale, float yScale, float zScale, Mat4* dst) const;
    void translate(float x, float y, float z);
    void translate(const Vec3& t) { translate(t.x, t.y, t.z); }
    void translate(float x, float y, float z, Mat4* dst) const;

    // In place.
    void transpose();

    float determinant() const;

    // Inverts in place. A matrix whose determinant is (almost) zero is left
    // unchanged and false is returned.
    bool inverse();
    // An inverted copy; an unchanged copy when the matrix is singular.
    Mat4 getInversed() const {
        Mat4 r = *this;
        r.inverse();
        return r;
    }

    void getTranslation(Vec3* translation) const {
        translation->x = m[12];
        translation->y = m[13];
        translation->z = m[14];
    }

    // dst = xyz of M * (x, y, z, w).
    inline void transformVector(float x, float y, float z, float w, Vec3* dst) const;
    // dst = xyz of M * (v, 0): a direction, the translation is ignored.
    void transformVector(const Vec3& v, Vec3* dst) const { transformVector(v.x, v.y, v.z, 0.0f, dst); }

    // Splits an affine matrix into scale, rotation and translation; each
    // output may be null. The scale's z is negative for a mirroring matrix.
    // Returns false, leaving the rotation untouched, when the rotation is
    // asked for and an axis has (almost) zero scale; the scale and the
    // translation are still written then.
    bool decompose(Vec3* scale, Quaternion* rotation, Vec3* translation) const;
};

inline constexpr Mat4 Mat4::IDENTITY{};

inline void Mat4::multiply(const Mat4& m1, const Mat4& m2, Mat4* dst) {
    // Column c of the product is m1's columns weighted by column c of m2.
    // The four rows of a column are independent, which the compiler turns
    // into one vector lane each.
    const float* a = m1.m;
    const float* b = m2.m;
    float r[16];
    for (int c = 0; c < 16; c += 4) {
        const float b0 = b[c], b1 = b[c + 1], b2 = b[c + 2], b3 = b[c + 3];
        for (int i = 0; i < 4; ++i) {
            r[c + i] = a[i] * b0 + a[4 + i] * b1 + a[8 + i] * b2 + a[12 + i] * b3;
        }
    }
    for (int i = 0; i < 16; ++i) dst->m[i] = r[i];
}

inline void Mat4::transformVector(float x, float y, float z, float w, Vec3* dst) const {
    const float rx = m[0] * x + m[4] * y + m[8] * z + m[12] * w;
    const float ry = m[1] * x + m[5] * y + m[9] * z + m[13] * w;
    const float rz = m[2] * x + m[6] * y + m[10] * z + m[14] * w;
    dst->x = rx;
    dst->y = ry;
    dst->z = rz;
}

inline void Vec3::transformByMat4(Vec3* out, const Vec3& v, const Mat4& mat) {
    // All four rows at once (one vector lane each), then the divide by w.
    const float* m = mat.m;
    const float x = v.x, y = v.y, z = v.z;
    float r[4];
    for (int i = 0; i < 4; ++i) r[i] = m[i] * x + m[4 + i] * y + m[8 + i] * z + m[12 + i];
    const float w = r[3] == 0.0f ? 1.0f : r[3];
    out->x = r[0] / w;
    out->y = r[1] / w;
    out->z = r[2] / w;
}

}  // namespace engine
