/*
 * Converts a quaternion to Euler angles in degrees, switching to a one-angle form when the z
 * rotation nears plus or minus 90 degrees.
 */
#include "engine/foundation/Quaternion.h"

#include <cmath>

namespace engine {

void Quaternion::toEuler(Vec3* out) const {
    // test is half the sine of the z angle. Example: 90 degrees about z, (0, 0, 0.7071, 0.7071),
    // gives test 0.5, which takes the first branch with z = 90.
    const float test = x * y + z * w;
    if (test > 0.499999f) {
        // Looking straight along +z: only one free angle is left.
        out->x = 0.0f;
        out->y = 2.0f * std::atan2(x, w) * kRadiansToDegrees;
        out->z = 90.0f;
        return;
    }
    if (test < -0.499999f) {
        out->x = 0.0f;
        out->y = -2.0f * std::atan2(x, w) * kRadiansToDegrees;
        out->z = -90.0f;
        return;
    }
    const float sqx = x * x, sqy = y * y, sqz = z * z;
    // asin(2 * test) stays in range because the branches above catch any test whose magnitude
    // passes 0.499999.
    out->x = std::atan2(2.0f * x * w - 2.0f * y * z, 1.0f - 2.0f * sqx - 2.0f * sqz) * kRadiansToDegrees;
    out->y = std::atan2(2.0f * y * w - 2.0f * x * z, 1.0f - 2.0f * sqy - 2.0f * sqz) * kRadiansToDegrees;
    out->z = std::asin(2.0f * test) * kRadiansToDegrees;
}

}  // namespace engine
