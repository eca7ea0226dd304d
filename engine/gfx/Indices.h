#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace engine {
namespace renderer {

// The largest of `count` indices of `bytesPerIndex` (1, 2 or 4) bytes each, read from `bytes`
// (no alignment needed).
inline uint32_t largestIndexIn(const uint8_t* bytes, uint64_t count, uint32_t bytesPerIndex) {
    uint32_t largest = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* at = bytes + i * bytesPerIndex;
        uint32_t value = 0;
        if (bytesPerIndex == 1) {
            value = at[0];
        } else if (bytesPerIndex == 2) {
            uint16_t v;
            memcpy(&v, at, sizeof v);
            value = v;
        } else {
            memcpy(&value, at, sizeof value);
        }
        largest = std::max(largest, value);
    }
    return largest;
}

}  // namespace renderer
}  // namespace engine
