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

// Walks a cubic Bezier from (x0, y0) through the handles (hx1, hy1), (hx2, hy2) to (x3, y3) in equal
// steps of its parameter, by forward differences: per axis the curve is x0 + c t + b t^2 + a t^3, and
// with step s the first difference at 0 is a s^3 + b s^2 + c s, the second 6 a s^3 + 2 b s^2 and the
// third (constant) 6 a s^3. deltaX/deltaY lead from the current sample point to the next; advance
// moves on by one step.
class BezierSteps {
public:
    BezierSteps(float x0, float y0, float hx1, float hy1, float hx2, float hy2, float x3, float y3, double step) {
        const auto firstFactor = static_cast<float>(3 * step), secondFactor = static_cast<float>(3 * step * step),
                   thirdFactor = static_cast<float>(6 * step * step * step);
        start(x0, hx1, hx2, x3, firstFactor, secondFactor, thirdFactor, _deltaX, _delta2X, _delta3X);
        start(y0, hy1, hy2, y3, firstFactor, secondFactor, thirdFactor, _deltaY, _delta2Y, _delta3Y);
    }

    float deltaX() const { return _deltaX; }
    float deltaY() const { return _deltaY; }
    // The straight distance to the next sample point.
    float deltaLength() const { return std::sqrt(_deltaX * _deltaX + _deltaY * _deltaY); }
    void advance() {
        _deltaX += _delta2X;
        _deltaY += _delta2Y;
        _delta2X += _delta3X;
        _delta2Y += _delta3Y;
    }

private:
    static void start(float p0, float h1, float h2, float p3, float firstFactor, float secondFactor,
                      float thirdFactor, float& delta, float& delta2, float& delta3) {
        const float bend = (p0 - h1 * 2 + h2) * secondFactor;  // b s^2
        delta3 = ((h1 - h2) * 3 - p0 + p3) * thirdFactor;
        delta2 = bend * 2 + delta3;
        delta = (h1 - p0) * firstFactor + bend + delta3 * (1.0f / 6);
    }

    float _deltaX, _deltaY, _delta2X, _delta2Y, _delta3X, _delta3Y;
};

}  // namespace spine
