#pragma once

#include <cmath>

#include "engine/foundation/MathUtil.h"

namespace engine {

struct Mat4;
struct Quaternion;

// A three-component vector or point.
struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vec3() = default;
    constexpr Vec3(float x, float y, float z) : x(x), y(y), z(z) {}

    float dot(const Vec3& v) const { return x * v.x + y * v.y + z * v.z; }

    // Component-wise product, in place.
    void multiply(const Vec3& v) {
        x *= v.x;
        y *= v.y;
        z *= v.z;
    }

    // dst = v1 - v2; dst may be either operand.
    static void subtract(const Vec3& v1, const Vec3& v2, Vec3* dst) {
        const float rx = v1.x - v2.x, ry = v1.y - v2.y, rz = v1.z - v2.z;
        dst->x = rx;
        dst->y = ry;
        dst->z = rz;
    }

    // Scales to unit length in place. A vector whose squared length is
    // exactly 1, or whose length is (almost) zero, is left as it is.
    void normalize() {
        float n = x * x + y * y + z * z;
        if (n == 1.0f) return;
        n = std::sqrt(n);
        if (n < kZeroTolerance) return;
        n = 1.0f / n;
        x *= n;
        y *= n;
        z *= n;
    }

    // v = q * v * conjugate(q); q is taken to be a unit quaternion.
    void rotateByQuaternion(const Quaternion& q);

    // out = xyz of m * (v, 1) divided by the resulting w (a w of exactly 0
    // counts as 1). out may be &v. Defined in Mat4.h.
    static inline void transformByMat4(Vec3* out, const Vec3& v, const Mat4& m);
};

}  // namespace engine

// The matrix header carries the inline definition of transformByMat4.
#include "engine/foundation/Mat4.h"
