#include "engine/foundation/Vec3.h"

#include "engine/foundation/Quaternion.h"

namespace engine {

void Vec3::rotateByQuaternion(const Quaternion& q) {
    // q * v * conjugate(q) for a unit q, as v + w t + u x t with
    // u = (q.x, q.y, q.z) and t = 2 (u x v).
    const float tx = 2.0f * (q.y * z - q.z * y);
    const float ty = 2.0f * (q.z * x - q.x * z);
    const float tz = 2.0f * (q.x * y - q.y * x);
    x += q.w * tx + (q.y * tz - q.z * ty);
    y += q.w * ty + (q.z * tx - q.x * tz);
    z += q.w * tz + (q.x * ty - q.y * tx);
}

}  // namespace engine
