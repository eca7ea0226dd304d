#pragma once

// Small numeric helpers shared by the math types.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace engine {

// Degree/radian factors, single precision.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;

// Below this a length or a determinant counts as zero.
constexpr float kZeroTolerance = 2e-37f;

// a * (1 - alpha) + b * alpha.
inline float lerp(float a, float b, float alpha) { return a * (1.0f - alpha) + b * alpha; }

// A number as an int32: truncated toward zero, NaN as 0, and values past the range held at its ends
// (converting such a value directly is undefined).
inline int32_t truncatedToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Mixes value into seed.
inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B9u + (seed << 6) + (seed >> 2);
}

}  // namespace engine
