/*
 * Builds and combines column-major 4x4 transforms: projections, scale, translation and rotation
 * matrices, products, and in-place or destination variants. Every method that writes a destination
 * first computes into a local copy or array, so the destination may alias an operand. Inversion
 * and the determinant share one set of 2x2 minors, and decompose recovers scale from column
 * lengths and rotation from the normalized columns.
 */
#include "engine/foundation/Mat4.h"

#include <cmath>

#include "engine/foundation/Quaternion.h"

namespace engine {

namespace {

void setZero(Mat4* dst) {
    for (float& e : dst->m) e = 0.0f;
}

}  // namespace

void Mat4::createPerspective(float fieldOfView, float aspect, float nearPlane,
                             float farPlane, Mat4* dst) {
    const float halfAngle = fieldOfView * kDegreesToRadians * 0.5f;
    // In single precision, so that 180 degrees hits the guard exactly.
    if (std::fabs(std::fmod(halfAngle, 1.5707964f)) < 1e-6f) return;
    // factor is the cotangent of the half angle: a 90-degree field of view gives half angle 0.785
    // and factor 1, so m[0] = 1 / aspect and m[5] = 1.
    const float factor = 1.0f / std::tan(halfAngle);
    const float depth = farPlane - nearPlane;
    setZero(dst);
    dst->m[0] = factor / aspect;
    dst->m[5] = factor;
    // These depth terms map view z = -near to clip z = -1 and z = -far to 1 after the divide by w,
    // which m[11] = -1 sets to -z.
    dst->m[10] = -(nearPlane + farPlane) / depth;
    dst->m[11] = -1.0f;
    dst->m[14] = -2.0f * farPlane * nearPlane / depth;
}

void Mat4::createOrthographic(float left, float right, float bottom, float top, float nearPlane,
                              float farPlane, Mat4* dst) {
    // Both names build the same matrix from the same bounds.
    createOrthographicOffCenter(left, right, bottom, top, nearPlane, farPlane, dst);
}

void Mat4::createOrthographicOffCenter(float left, float right, float bottom, float top,
                                       float nearPlane, float farPlane, Mat4* dst) {
    setZero(dst);
    dst->m[0] = 2.0f / (right - left);
    dst->m[5] = 2.0f / (top - bottom);
    dst->m[10] = 2.0f / (nearPlane - farPlane);
    // Example: left 0, right 800 gives m[0] = 0.0025 and m[12] = -1, so x = 0 maps to -1 and x =
    // 800 to 1.
    dst->m[12] = (left + right) / (left - right);
    dst->m[13] = (bottom + top) / (bottom - top);
    dst->m[14] = (nearPlane + farPlane) / (nearPlane - farPlane);
    dst->m[15] = 1.0f;
}

void Mat4::createScale(float xScale, float yScale, float zScale, Mat4* dst) {
    *dst = IDENTITY;
    dst->m[0] = xScale;
    dst->m[5] = yScale;
    dst->m[10] = zScale;
}

void Mat4::createTranslation(const Vec3& translation, Mat4* dst) {
    *dst = IDENTITY;
    dst->m[12] = translation.x;
    dst->m[13] = translation.y;
    dst->m[14] = translation.z;
}

void Mat4::createRotation(const Quaternion& q, Mat4* dst) {
    // The doubled components give every product below its factor of 2 with one multiply. Example:
    // 90 degrees about z, (0, 0, 0.7071, 0.7071), gives zz2 = 1 and wz2 = 1, so m[0] = 0, m[1] =
    // 1, m[4] = -1: the x axis turns into y.
    const float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
    const float xx2 = q.x * x2, yy2 = q.y * y2, zz2 = q.z * z2;
    const float xy2 = q.x * y2, xz2 = q.x * z2, yz2 = q.y * z2;
    const float wx2 = q.w * x2, wy2 = q.w * y2, wz2 = q.w * z2;

    // All 16 elements are written, so dst needs no clearing first.
    dst->m[0] = 1.0f - yy2 - zz2;
    dst->m[1] = xy2 + wz2;
    dst->m[2] = xz2 - wy2;
    dst->m[3] = 0.0f;

    dst->m[4] = xy2 - wz2;
    dst->m[5] = 1.0f - xx2 - zz2;
    dst->m[6] = yz2 + wx2;
    dst->m[7] = 0.0f;

    dst->m[8] = xz2 + wy2;
    dst->m[9] = yz2 - wx2;
    dst->m[10] = 1.0f - xx2 - yy2;
    dst->m[11] = 0.0f;

    dst->m[12] = 0.0f;
    dst->m[13] = 0.0f;
    dst->m[14] = 0.0f;
    dst->m[15] = 1.0f;
}

void Mat4::multiply(float scalar) {
    for (float& e : m) e *= scalar;
}

void Mat4::rotate(const Quaternion& q) { rotate(q, this); }

void Mat4::rotate(const Quaternion& q, Mat4* dst) const {
    // The rotation is built apart, and multiply computes into a local array, so dst may be this.
    Mat4 r;
    createRotation(q, &r);
    multiply(*this, r, dst);
}

void Mat4::scale(float xScale, float yScale, float zScale) { scale(xScale, yScale, zScale, this); }

void Mat4::scale(float xScale, float yScale, float zScale, Mat4* dst) const {
    // Post-multiplying by a scale matrix scales the first three columns.
    Mat4 r = *this;
    for (int i = 0; i < 4; ++i) {
        r.m[i] *= xScale;
        r.m[4 + i] *= yScale;
        r.m[8 + i] *= zScale;
    }
    *dst = r;
}

void Mat4::translate(float x, float y, float z) { translate(x, y, z, this); }

void Mat4::translate(float x, float y, float z, Mat4* dst) const {
    // Post-multiplying by a translation adds the weighted columns to the last one.
    Mat4 r = *this;
    for (int i = 0; i < 4; ++i) {
        // Reads from m, the unchanged source, not from r. Example: the identity translated by (1,
        // 2, 3) gets m[12..14] = 1, 2, 3 and keeps m[15] = 1.
        r.m[12 + i] = m[i] * x + m[4 + i] * y + m[8 + i] * z + m[12 + i];
    }
    *dst = r;
}

void Mat4::transpose() {
    // The transposed values go to t first; writing straight into m would overwrite elements not
    // yet read.
    const float* s = m;
    const float t[16] = {s[0], s[4], s[8],  s[12], s[1], s[5], s[9],  s[13],
                         s[2], s[6], s[10], s[14], s[3], s[7], s[11], s[15]};
    for (int i = 0; i < 16; ++i) m[i] = t[i];
}

// The determinant and the inverse expand over the 2x2 minors of the first
// two and of the last two columns.
namespace {
// The 2x2 minors of the first two (a) and of the last two (b) columns.
struct Minors {
    float a0, a1, a2, a3, a4, a5, b0, b1, b2, b3, b4, b5;
    // Each a pairs two rows of columns 0 and 1; each b pairs two rows of columns 2 and 3.
    explicit Minors(const float* m)
        : a0(m[0] * m[5] - m[1] * m[4]), a1(m[0] * m[6] - m[2] * m[4]),
          a2(m[0] * m[7] - m[3] * m[4]), a3(m[1] * m[6] - m[2] * m[5]),
          a4(m[1] * m[7] - m[3] * m[5]), a5(m[2] * m[7] - m[3] * m[6]),
          b0(m[8] * m[13] - m[9] * m[12]), b1(m[8] * m[14] - m[10] * m[12]),
          b2(m[8] * m[15] - m[11] * m[12]), b3(m[9] * m[14] - m[10] * m[13]),
          b4(m[9] * m[15] - m[11] * m[13]), b5(m[10] * m[15] - m[11] * m[14]) {}
    // Laplace expansion: each a is multiplied by the b of the two remaining rows, signed by the
    // row order. For the identity only a0 and b5 are 1, giving 1.
    float determinant() const { return a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0; }
};
}  // namespace

float Mat4::determinant() const {
    return Minors(m).determinant();
}

bool Mat4::inverse() {
    const Minors k(m);
    const float a0 = k.a0, a1 = k.a1, a2 = k.a2, a3 = k.a3, a4 = k.a4, a5 = k.a5;
    const float b0 = k.b0, b1 = k.b1, b2 = k.b2, b3 = k.b3, b4 = k.b4, b5 = k.b5;
    const float det = k.determinant();
    // Only a determinant within kZeroTolerance of zero is refused; m is untouched because nothing
    // has been written yet.
    if (std::fabs(det) <= kZeroTolerance) return false;

    // Adjugate (transposed cofactors).
    float r[16];
    // The adjugate goes into r, since every entry still reads the original m.
    r[0] = m[5] * b5 - m[6] * b4 + m[7] * b3;
    r[1] = -m[1] * b5 + m[2] * b4 - m[3] * b3;
    r[2] = m[13] * a5 - m[14] * a4 + m[15] * a3;
    r[3] = -m[9] * a5 + m[10] * a4 - m[11] * a3;

    r[4] = -m[4] * b5 + m[6] * b2 - m[7] * b1;
    r[5] = m[0] * b5 - m[2] * b2 + m[3] * b1;
    r[6] = -m[12] * a5 + m[14] * a2 - m[15] * a1;
    r[7] = m[8] * a5 - m[10] * a2 + m[11] * a1;

    r[8] = m[4] * b4 - m[5] * b2 + m[7] * b0;
    r[9] = -m[0] * b4 + m[1] * b2 - m[3] * b0;
    r[10] = m[12] * a4 - m[13] * a2 + m[15] * a0;
    r[11] = -m[8] * a4 + m[9] * a2 - m[11] * a0;

    r[12] = -m[4] * b3 + m[5] * b1 - m[6] * b0;
    r[13] = m[0] * b3 - m[1] * b1 + m[2] * b0;
    r[14] = -m[12] * a3 + m[13] * a1 - m[14] * a0;
    r[15] = m[8] * a3 - m[9] * a1 + m[10] * a0;

    // One division, then sixteen multiplications.
    const float invDet = 1.0f / det;
    for (int i = 0; i < 16; ++i) m[i] = r[i] * invDet;
    return true;
}

bool Mat4::decompose(Vec3* scale, Quaternion* rotation, Vec3* translation) const {
    // The translation is read straight from m[12..14] whatever else is asked for.
    if (translation) getTranslation(translation);
    if (!scale && !rotation) return true;

    Vec3 column0(m[0], m[1], m[2]);
    Vec3 column1(m[4], m[5], m[6]);
    Vec3 column2(m[8], m[9], m[10]);
    // Each axis's scale is the length of its column.
    const float scaleX = std::sqrt(column0.dot(column0));
    const float scaleY = std::sqrt(column1.dot(column1));
    float scaleZ = std::sqrt(column2.dot(column2));
    // A mirroring matrix flips the z axis.
    if (determinant() < 0.0f) scaleZ = -scaleZ;

    // Example: createScale(1, 1, -1) has determinant -1, so scaleZ becomes -1 and column 2 divided
    // by it is (0, 0, 1), an identity rotation.
    if (scale) {
        scale->x = scaleX;
        scale->y = scaleY;
        scale->z = scaleZ;
    }
    if (!rotation) return true;

    // The columns are divided by these scales below, so a near-zero axis has no rotation to
    // recover.
    if (scaleX < kZeroTolerance || scaleY < kZeroTolerance || std::fabs(scaleZ) < kZeroTolerance) {
        return false;
    }

    // Rows r, columns c of the pure rotation.
    const float m00 = column0.x / scaleX, m10 = column0.y / scaleX, m20 = column0.z / scaleX;
    const float m01 = column1.x / scaleY, m11 = column1.y / scaleY, m21 = column1.z / scaleY;
    const float m02 = column2.x / scaleZ, m12 = column2.y / scaleZ, m22 = column2.z / scaleZ;

    // For a unit quaternion the trace is 4w squared; each branch takes the largest of w, x, y, z
    // as the square root so s is never tiny. Example: the identity gives trace 4, s = 0.25, w = 1.
    const float trace = 1.0f + m00 + m11 + m22;
    if (trace > 1e-6f) {
        const float s = 0.5f / std::sqrt(trace);
        rotation->w = 0.25f / s;
        rotation->x = (m21 - m12) * s;
        rotation->y = (m02 - m20) * s;
        rotation->z = (m10 - m01) * s;
    } else if (m00 > m11 && m00 > m22) {
        const float s = 0.5f / std::sqrt(1.0f + m00 - m11 - m22);
        rotation->x = 0.25f / s;
        rotation->y = (m01 + m10) * s;
        rotation->z = (m02 + m20) * s;
        rotation->w = (m21 - m12) * s;
    } else if (m11 > m22) {
        const float s = 0.5f / std::sqrt(1.0f + m11 - m00 - m22);
        rotation->x = (m01 + m10) * s;
        rotation->y = 0.25f / s;
        rotation->z = (m12 + m21) * s;
        rotation->w = (m02 - m20) * s;
    } else {
        // 1 + m22 - m00 - m11 is 4z squared.
        const float s = 0.5f / std::sqrt(1.0f + m22 - m00 - m11);
        rotation->x = (m02 + m20) * s;
        rotation->y = (m12 + m21) * s;
        rotation->z = 0.25f / s;
        rotation->w = (m10 - m01) * s;
    }
    return true;
}

}  // namespace engine
