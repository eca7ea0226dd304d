#pragma once

#include <cmath>

namespace spine {

class MathUtil {
public:
    static constexpr float Pi = 3.14159265358979323846f;
    static constexpr float Pi2 = Pi * 2;
    static constexpr float DegRad = Pi / 180;
    static constexpr float RadDeg = 180 / Pi;

    static float sinDeg(float degrees) { return std::sin(degrees * DegRad); }
    static float cosDeg(float degrees) { return std::cos(degrees * DegRad); }
    static float atan2Deg(float y, float x) { return std::atan2(y, x) * RadDeg; }

    // The angle brought into (-180, 180] degrees (the nearest turn removed).
    static float wrapDegrees(float degrees) {
        if (degrees > -180 && degrees <= 180) return degrees;
        return degrees - std::ceil(degrees * (1.0f / 360) - 0.5f) * 360;
    }
    // The same in radians, into (-Pi, Pi].
    static float wrapRadians(float radians) {
        if (radians > -Pi && radians <= Pi) return radians;
        return radians - std::ceil(radians * (1 / Pi2) - 0.5f) * Pi2;
    }

    static float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
    static float sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }
    static float abs(float v) { return v < 0 ? -v : v; }
    static float min(float a, float b) { return a < b ? a : b; }
    static float max(float a, float b) { return a > b ? a : b; }
    static bool isFinite(float v) { return std::isfinite(v); }
};

}  // namespace spine
