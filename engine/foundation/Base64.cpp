/*
 * Decodes Base64 by feeding 6-bit values from a 256-entry lookup table into a bit accumulator that
 * emits three bytes per four characters, and stops at the first '='. Encodes by packing three
 * bytes into 24 bits and emitting four 6-bit alphabet indices, padding a short tail with '='.
 */
#include "engine/foundation/Base64.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The value of each alphabet character; -1 for characters that are skipped, -2 for '='.
struct DecodeTable {
    signed char value[256];
    DecodeTable() {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        value[static_cast<unsigned char>('=')] = -2;
    }
};

const DecodeTable kTable;

}  // namespace

int64_t base64Decode(const unsigned char* in, size_t inLength, unsigned char** out) {
    if (!out) return 0;
    *out = nullptr;
    if (!in && inLength > 0) return 0;

    // Every 4 characters of input give at most 3 bytes; see the padding case below.
    auto* buffer = static_cast<unsigned char*>(malloc(inLength / 4 * 3 + 1));
    if (!buffer) return 0;

    size_t produced = 0;
    uint32_t bits = 0;
    int pending = 0;
    for (size_t i = 0; i < inLength; ++i) {
        // in[i] is an unsigned char, so any byte from 0 to 255 is a valid table index.
        int v = kTable.value[in[i]];
        if (v == -1) continue;
        if (v == -2) {
            // The padding ends the text; the pending characters decide the last bytes.
            if (pending == 1) {
                fprintf(stderr, "base64Decode: encoding incomplete: at least 2 bits missing\n");
                free(buffer);
                return 0;
            }
            if (pending == 2) {
                // Two characters give 12 bits, and the top 8 of them form one byte: values 16 and
                // 16 give bits 0x410 and the byte 0x41.
                buffer[produced++] = static_cast<unsigned char>(bits >> 4);
            } else if (pending == 3) {
                // Three characters give 18 bits: bits >> 10 and bits >> 2 yield two bytes, and the
                // lowest 2 bits are dropped.
                buffer[produced++] = static_cast<unsigned char>(bits >> 10);
                buffer[produced++] = static_cast<unsigned char>(bits >> 2);
            }
            pending = 0;
            break;
        }
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++pending == 4) {
            buffer[produced++] = static_cast<unsigned char>(bits >> 16);
            buffer[produced++] = static_cast<unsigned char>(bits >> 8);
            buffer[produced++] = static_cast<unsigned char>(bits);
            bits = 0;
            pending = 0;
        }
    }
    // Characters left without padding are dropped.

    if (produced == 0) {
        free(buffer);
        return 0;
    }
    *out = buffer;
    return static_cast<int64_t>(produced);
}

std::string base64Encode(const unsigned char* in, size_t inLength) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((inLength + 2) / 3 * 4);
    size_t i = 0;
    // Only complete groups of three bytes are handled here; a 4-byte input runs once and leaves
    // one byte for the tail.
    for (; i + 2 < inLength; i += 3) {
        const uint32_t n = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (i < inLength) {
        const uint32_t n = (uint32_t(in[i]) << 16) | (i + 1 < inLength ? uint32_t(in[i + 1]) << 8 : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        // One leftover byte gives two characters and "==", and two leftover bytes give three
        // characters and "=".
        out += i + 1 < inLength ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}
