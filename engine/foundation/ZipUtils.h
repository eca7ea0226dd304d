#pragma once

// Inflating zlib and gzip data of unknown final size, and unpacking CCZ containers
// (a 16-byte header in front of a zlib stream). Every output buffer is allocated with
// malloc and the caller frees it with free().

#include <cstddef>
#include <cstdint>

namespace engine {

class ZipUtils {
public:
    // Default cap on the size of any inflated output: 256 MiB.
    static constexpr size_t kDefaultMaxInflatedSize = size_t{256} * 1024 * 1024;

    // The cap on inflated output, so that a small input cannot expand without bound.
    static void setMaxInflatedSize(size_t bytes);
    static size_t getMaxInflatedSize();

    // Inflates a zlib or gzip stream (detected from its header). Returns the inflated
    // length with *out holding the bytes; on failure 0 with *out null. The output buffer
    // starts at outLengthHint bytes (256 KiB when the hint is 0) and doubles as needed.
    static size_t inflateMemoryWithHint(const unsigned char* in, size_t inLength, unsigned char** out,
                                        size_t outLengthHint);

    // The same with a starting size of 256 KiB.
    static size_t inflateMemory(const unsigned char* in, size_t inLength, unsigned char** out);

    // True when the buffer is at least 2 bytes and begins 0x1F 0x8B.
    static bool isGZipBuffer(const unsigned char* buffer, size_t length);

    // True when the buffer is at least 16 bytes and begins "CCZ!" or "CCZp".
    static bool isCCZBuffer(const unsigned char* buffer, size_t length);

    // Unpacks a plain CCZ container. Returns the uncompressed length with *out holding
    // the bytes, or -1 with *out null. Enciphered containers ("CCZp") are refused.
    static int64_t inflateCCZBuffer(const unsigned char* buffer, size_t length, unsigned char** out);
};

}  // namespace engine
