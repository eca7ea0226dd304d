#pragma once

#include "engine/foundation/Vec3.h"

namespace engine {

// A rotation as x, y, z (vector part) and w (scalar part).
struct Quaternion {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    constexpr Quaternion() = default;
    constexpr Quaternion(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}

    // dst = q1 * q2 (Hamilton product); dst may be either operand.
    static void multiply(const Quaternion& q1, const Quaternion& q2, Quaternion* dst) {
        const float rx = q1.w * q2.x + q1.x * q2.w + q1.y * q2.z - q1.z * q2.y;
        const float ry = q1.w * q2.y - q1.x * q2.z + q1.y * q2.w + q1.z * q2.x;
        const float rz = q1.w * q2.z + q1.x * q2.y - q1.y * q2.x + q1.z * q2.w;
        const float rw = q1.w * q2.w - q1.x * q2.x - q1.y * q2.y - q1.z * q2.z;
        dst->x = rx;
        dst->y = ry;
        dst->z = rz;
        dst->w = rw;
    }

    // Euler angles in degrees; out->z is the rotation about the z axis.
    void toEuler(Vec3* out) const;
};

}  // namespace engine
