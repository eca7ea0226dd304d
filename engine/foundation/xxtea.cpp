/*
 * Decrypts an XXTEA buffer: the bytes are packed into little-endian 32-bit words, and decryptWords
 * reverses the cipher rounds in place. The last word is then read as the plaintext length, which
 * must fit in the words before it. The text is copied into a fresh zero-terminated malloc buffer.
 */
#include "engine/foundation/xxtea.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kDelta = 0x9E3779B9;

uint32_t mix(uint32_t y, uint32_t z, uint32_t sum, uint32_t p, uint32_t e, const uint32_t* k) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

void decryptWords(uint32_t* v, uint32_t n, const uint32_t* k) {
    // Fewer words get more rounds: 2 words give 6 + 26 = 32 rounds, and 13 words give 6 + 4 = 10.
    uint32_t rounds = 6 + 52 / n;
    uint32_t sum = rounds * kDelta;
    uint32_t y = v[0];
    uint32_t z;
    while (rounds-- > 0) {
        uint32_t e = (sum >> 2) & 3;
        uint32_t p;
        for (p = n - 1; p > 0; --p) {
            z = v[p - 1];
            y = v[p] -= mix(y, z, sum, p, e, k);
        }
        z = v[n - 1];
        y = v[0] -= mix(y, z, sum, 0, e, k);
        sum -= kDelta;
    }
}

uint32_t readLE32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

unsigned char* xxtea_decrypt(const unsigned char* data, uint32_t dataLength, const unsigned char* key,
                             uint32_t keyLength, uint32_t* outLength) {
    if (outLength) *outLength = 0;
    if (!data || dataLength == 0) return nullptr;

    unsigned char keyBytes[16] = {};
    // Key bytes past 16 are ignored, and a short or null key leaves the remaining bytes zero.
    if (key) memcpy(keyBytes, key, keyLength < 16 ? keyLength : 16);
    uint32_t k[4];
    for (int i = 0; i < 4; ++i) k[i] = readLE32(keyBytes + 4 * i);

    const uint64_t n = (uint64_t{dataLength} + 3) / 4;
    // Data of one word can never hold a plain length as well as text.
    if (n < 2) return nullptr;

    std::vector<uint32_t> words(static_cast<size_t>(n), 0);
    // A length that is not a multiple of 4 leaves the high bytes of the last word zero: 9 bytes
    // fill two words and one byte of a third.
    for (uint32_t i = 0; i < dataLength; ++i) words[i / 4] |= uint32_t{data[i]} << (8 * (i % 4));

    decryptWords(words.data(), static_cast<uint32_t>(n), k);

    const uint64_t byteLength = 4 * n;
    const uint64_t m = words[static_cast<size_t>(n - 1)];
    // m must lie in [4n-7, 4n-4]. With 3 words, plain lengths 5 to 8 pass, so the text ends inside
    // the second word and never overlaps the length word.
    if (m + 7 < byteLength || m + 4 > byteLength) return nullptr;

    auto* out = static_cast<unsigned char*>(malloc(static_cast<size_t>(m) + 1));
    if (!out) return nullptr;
    for (uint64_t i = 0; i < m; ++i) out[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
    out[m] = '\0';
    if (outLength) *outLength = static_cast<uint32_t>(m);
    return out;
}
