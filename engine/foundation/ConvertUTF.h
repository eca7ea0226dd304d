#pragma once

// UTF-8 checking and conversion to UTF-32, following the Unicode standard's table of
// well-formed UTF-8 byte sequences.

#include <cstdint>

enum class Utf8ConversionResult {
    OK = 0,                // the whole source was converted
    SOURCE_EXHAUSTED = 1,  // a sequence runs past the end of the source
    TARGET_EXHAUSTED = 2,  // no room left in the target
    ILLEGAL = 3,           // an ill-formed sequence
};

// The length of the sequence that a lead byte announces (1 to 6).
int getNumBytesForUTF8(unsigned char first);

// True when the bytes from source hold the announced sequence completely and it is well formed.
bool isLegalUTF8Sequence(const unsigned char* source, const unsigned char* sourceEnd);

// Well-formedness of one sequence of the given length (only lengths 1 to 4 can be legal).
bool isLegalUTF8(const unsigned char* source, int length);

// Converts until the source ends or the first problem; the cursors are left at the point
// where conversion stopped. Surrogate code points are illegal when strict, else they become
// U+FFFD.
Utf8ConversionResult convertUTF8toUTF32(const unsigned char** sourceStart, const unsigned char* sourceEnd,
                                        char32_t** targetStart, char32_t* targetEnd, bool strict);
