/*
 * Classifies UTF-8 lead bytes, checks single sequences against the Unicode well-formed table, and
 * converts UTF-8 to UTF-32 in one pass. The converter copies ASCII runs and common two- and
 * three-byte sequences directly, and sends everything else through getNumBytesForUTF8 and
 * isLegalUTF8 before decoding with kLeadMask.
 */
#include "engine/foundation/ConvertUTF.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;
constexpr char32_t kMaxLegalUTF32 = 0x10FFFF;
constexpr char32_t kSurrogateHighStart = 0xD800;
constexpr char32_t kSurrogateLowEnd = 0xDFFF;

// Bits of the lead byte that carry data, by sequence length.
constexpr unsigned char kLeadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

}  // namespace

int getNumBytesForUTF8(unsigned char first) {
    // Continuation bytes 80-BF also report 1, which isLegalUTF8 then rejects; F8 and above report
    // 5 or 6, which no legal sequence has.
    if (first < 0xC0) return 1;
    if (first < 0xE0) return 2;
    if (first < 0xF0) return 3;
    if (first < 0xF8) return 4;
    if (first < 0xFC) return 5;
    return 6;
}

bool isLegalUTF8(const unsigned char* source, int length) {
    if (length < 1 || length > 4) return false;
    const unsigned char* p = source + length;
    unsigned char b;
    // Trailing bytes are checked from the last one back, so after falling through to case 2, b
    // holds the second byte, which the lead-specific ranges below test.
    switch (length) {
        case 4:
            b = *--p;
            if (b < 0x80 || b > 0xBF) return false;
            [[fallthrough]];
        case 3:
            b = *--p;
            if (b < 0x80 || b > 0xBF) return false;
            [[fallthrough]];
        case 2:
            b = *--p;
            if (b < 0x80 || b > 0xBF) return false;
            switch (*source) {
                // E0 needs A0 or more to exclude overlong forms, ED needs below A0 to exclude
                // surrogates, F0 needs 90 or more to exclude overlongs, and F4 needs below 90 to
                // stay at most 10FFFF.
                case 0xE0:
                    if (b < 0xA0) return false;
                    break;
                case 0xED:
                    if (b >= 0xA0) return false;
                    break;
                case 0xF0:
                    if (b < 0x90) return false;
                    break;
                case 0xF4:
                    if (b >= 0x90) return false;
                    break;
                default:
                    break;
            }
            [[fallthrough]];
        case 1:
            // Stray continuation bytes and the overlong leads C0 and C1 fail here.
            if (*source >= 0x80 && *source < 0xC2) return false;
            break;
    }
    // Leads F5 to F7, which announce four bytes, fail here.
    return *source <= 0xF4;
}

bool isLegalUTF8Sequence(const unsigned char* source, const unsigned char* sourceEnd) {
    // Reads *source before any bounds check, so the range must hold at least one byte.
    int length = getNumBytesForUTF8(*source);
    if (length > sourceEnd - source) return false;
    return isLegalUTF8(source, length);
}

Utf8ConversionResult convertUTF8toUTF32(const unsigned char** sourceStart, const unsigned char* sourceEnd,
                                        char32_t** targetStart, char32_t* targetEnd, bool strict) {
    Utf8ConversionResult result = Utf8ConversionResult::OK;
    const unsigned char* source = *sourceStart;
    char32_t* target = *targetStart;
    while (source < sourceEnd) {
        // Runs of one-byte characters, the common case, as far as the target has room.
        if (*source < 0x80 && target < targetEnd) {
            // The run stops at whichever ends first, source or target, so the copy needs no room
            // check per byte.
            const unsigned char* runEnd = source + std::min(sourceEnd - source, targetEnd - target);
            do {
                *target++ = *source++;
            } while (source < runEnd && *source < 0x80);
            continue;
        }
        const unsigned char lead = *source;
        // Two- and three-byte sequences whose every continuation byte is legal whatever its value
        // (leads C2-DF, E1-EC and EE-EF: no overlong form, no surrogate) are checked and decoded at
        // once; the others take the general path below.
        const ptrdiff_t left = sourceEnd - source;
        if (target < targetEnd && left >= 2 && (source[1] & 0xC0) == 0x80) {
            if (lead >= 0xC2 && lead < 0xE0) {
                *target++ = (static_cast<char32_t>(lead & 0x1F) << 6) | (source[1] & 0x3F);
                source += 2;
                continue;
            }
            // E2 82 AC gives (0x2 << 12) | (0x02 << 6) | 0x2C, which is U+20AC.
            if (lead >= 0xE1 && lead < 0xF0 && lead != 0xED && left >= 3 && (source[2] & 0xC0) == 0x80) {
                *target++ = (static_cast<char32_t>(lead & 0x0F) << 12) |
                            (static_cast<char32_t>(source[1] & 0x3F) << 6) | (source[2] & 0x3F);
                source += 3;
                continue;
            }
        }
        int length = getNumBytesForUTF8(lead);
        // A truncated sequence reports SOURCE_EXHAUSTED before its bytes are validated, so E0 80
        // at the end of the input counts as exhausted, not illegal.
        if (length > sourceEnd - source) {
            result = Utf8ConversionResult::SOURCE_EXHAUSTED;
            break;
        }
        if (!isLegalUTF8(source, length)) {
            result = Utf8ConversionResult::ILLEGAL;
            break;
        }
        if (target >= targetEnd) {
            result = Utf8ConversionResult::TARGET_EXHAUSTED;
            break;
        }
        char32_t ch = *source & kLeadMask[length];
        for (int i = 1; i < length; ++i) ch = (ch << 6) | (source[i] & 0x3F);
        if (ch > kMaxLegalUTF32) {
            result = Utf8ConversionResult::ILLEGAL;
            break;
        }
        if (ch >= kSurrogateHighStart && ch <= kSurrogateLowEnd) {
            if (strict) {
                result = Utf8ConversionResult::ILLEGAL;
                break;
            }
            ch = kReplacementChar;
        }
        *target++ = ch;
        // The cursor advances only after a successful write, so every break leaves source at the
        // start of the sequence that stopped conversion.
        source += length;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}
