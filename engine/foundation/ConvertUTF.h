#pragma once

// UTF-8 checking and conversion to UTF-32, following the Unicode standard's table of
// well-formed UTF-8 byte sequences.

#include <cstdint>

typedef unsigned char UTF8;
typedef char32_t UTF32;

enum ConversionResult {
    conversionOK = 0,     // the whole source was converted
    sourceExhausted = 1,  // a sequence runs past the end of the source
    targetExhausted = 2,  // no room left in the target
    sourceIllegal = 3,    // an ill-formed sequence
};

enum ConversionFlags {
    strictConversion = 0,  // surrogate code points are illegal
    lenientConversion = 1, // surrogate code points become U+FFFD
};

// The length of the sequence that a lead byte announces (1 to 6).
int getNumBytesForUTF8(UTF8 first);

// True when the bytes from source hold the announced sequence completely and it is well formed.
bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);

// Well-formedness of one sequence of the given length (only lengths 1 to 4 can be legal).
bool isLegalUTF8(const UTF8* source, int length);

// Converts until the source ends or the first problem; the cursors are left at the point
// where conversion stopped.
ConversionResult convertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags);
