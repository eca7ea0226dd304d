#include "engine/foundation/ConvertUTF.h"

namespace {

constexpr UTF32 kReplacementChar = 0xFFFD;
constexpr UTF32 kMaxLegalUTF32 = 0x10FFFF;
constexpr UTF32 kSurrogateHighStart = 0xD800;
constexpr UTF32 kSurrogateLowEnd = 0xDFFF;

// Bits of the lead byte that carry data, by sequence length.
constexpr UTF8 kLeadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

}  // namespace

int getNumBytesForUTF8(UTF8 first) {
    if (first < 0xC0) return 1;
    if (first < 0xE0) return 2;
    if (first < 0xF0) return 3;
    if (first < 0xF8) return 4;
    if (first < 0xFC) return 5;
    return 6;
}

bool isLegalUTF8(const UTF8* source, int length) {
    if (length < 1 || length > 4) return false;
    const UTF8* p = source + length;
    UTF8 b;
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
            if (*source >= 0x80 && *source < 0xC2) return false;
            break;
    }
    return *source <= 0xF4;
}

bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd) {
    int length = getNumBytesForUTF8(*source);
    if (length > sourceEnd - source) return false;
    return isLegalUTF8(source, length);
}

ConversionResult convertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags) {
    ConversionResult result = conversionOK;
    const UTF8* source = *sourceStart;
    UTF32* target = *targetStart;
    while (source < sourceEnd) {
        if (*source < 0x80 && target < targetEnd) {  // the common one-byte case
            *target++ = *source++;
            continue;
        }
        int length = getNumBytesForUTF8(*source);
        if (length > sourceEnd - source) {
            result = sourceExhausted;
            break;
        }
        if (!isLegalUTF8(source, length)) {
            result = sourceIllegal;
            break;
        }
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        UTF32 ch = *source & kLeadMask[length];
        for (int i = 1; i < length; ++i) ch = (ch << 6) | (source[i] & 0x3F);
        if (ch > kMaxLegalUTF32) {
            result = sourceIllegal;
            break;
        }
        if (ch >= kSurrogateHighStart && ch <= kSurrogateLowEnd) {
            if (flags == strictConversion) {
                result = sourceIllegal;
                break;
            }
            ch = kReplacementChar;
        }
        *target++ = ch;
        source += length;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}
