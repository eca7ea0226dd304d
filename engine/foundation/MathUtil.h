#pragma once

// Small numeric helpers shared by the math types.

#include <cstddef>

namespace engine {

// Degree/radian factors, single precision.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;

// Below this a length or a determinant counts as zero.
constexpr float kZeroTolerance = 2e-37f;

// a * (1 - alpha) + b * alpha.
inline float lerp(float a, float b, float alpha) { return a * (1.0f - alpha) + b * alpha; }

// Mixes value into seed.
inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B9u + (seed << 6) + (seed >> 2);
}

}  // namespace engine
