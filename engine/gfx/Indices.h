#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine {
namespace renderer {

// The largest of `count` indices of `bytesPerIndex` (1, 2 or 4) bytes each, read from `bytes`
// (no alignment needed).
inline uint32_t largestIndexIn(const uint8_t* bytes, uint64_t count, uint32_t bytesPerIndex) {
    uint32_t largest = 0;
    uint64_t i = 0;
#if defined(__SSE2__)
    // 16-bit indices (what batches draw with), eight at a time: the signed maximum of values whose top
    // bit is flipped orders them as unsigned ones.
    if (bytesPerIndex == 2 && count >= 8) {
        const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
        __m128i best = flip;  // 0, flipped
        for (; i + 8 <= count; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i));
            best = _mm_max_epi16(best, _mm_xor_si128(v, flip));
        }
        uint16_t lanes[8];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(best, flip));
        for (const uint16_t lane : lanes) largest = std::max<uint32_t>(largest, lane);
    }
#endif
    for (; i < count; ++i) {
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
