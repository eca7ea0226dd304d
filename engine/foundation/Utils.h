#pragma once

// Small numeric helpers shared across the engine.

#include <cstdint>

namespace engine {
namespace utils {

// Decimal parser that keeps at most 7 digits after the decimal point (further
// fraction digits are ignored, not rounded); an exponent after them still counts.
// Only the first 256 characters are looked at. A null text gives 0.
double atof(const char* str);

// Wall-clock seconds since the epoch, with microsecond resolution.
double gettime();

// The smallest power of two that is at least x; 0 for x == 0 and for x > 2^31.
uint32_t nextPOT(uint32_t x);

}  // namespace utils
}  // namespace engine
