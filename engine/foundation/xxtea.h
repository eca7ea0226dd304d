#pragma once

// XXTEA (corrected block TEA) decryption of a whole buffer. The data is read as
// little-endian 32-bit words; after decryption the last word holds the plain length.

#include <cstdint>

// Decrypts data with a key of which the first 16 bytes count (a shorter key is padded
// with zero bytes). Returns a malloc-allocated buffer of the plain bytes followed by a
// zero byte, with *outLength set to the plain length; null (and *outLength 0) when the
// data is not a valid encrypted text. The caller frees the result with free().
unsigned char* xxtea_decrypt(const unsigned char* data, uint32_t dataLength, const unsigned char* key,
                             uint32_t keyLength, uint32_t* outLength);
