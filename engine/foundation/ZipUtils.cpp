/*
 * Decompresses zlib, gzip and CCZ-wrapped data into malloc buffers that the caller frees.
 * inflateMemory and inflateMemoryWithHint both go through inflateInto, which grows its output by
 * doubling until the stream ends or a process-wide cap is reached. The public wrapper then turns
 * each zlib status into one log line and a zero return. inflateCCZBuffer instead reads a
 * big-endian header, checks its signature, version and compression type, and inflates in one
 * uncompress call into a buffer sized from the header. The cap is held in an atomic and read once
 * at the start of each inflation.
 */
#include "engine/foundation/ZipUtils.h"

#include "engine/foundation/Log.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>

namespace engine {

namespace {

// Starting output size when the hint is zero; inflateMemory also passes it explicitly.
constexpr size_t kDefaultHint = 256 * 1024;
constexpr size_t kCCZHeaderSize = 16;
// Our own status for output beyond the cap (already logged); no zlib status uses it.
constexpr int kTooLarge = 1000;

std::atomic<size_t> gMaxInflatedSize{ZipUtils::kDefaultMaxInflatedSize};

// Header fields are big-endian: the bytes 0x00 0x00 0x01 0x02 read as 258.
uint32_t readBE32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint16_t readBE16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// zlib counts in 32-bit units: hand it at most that much at a time.
uInt chunk(size_t n) { return static_cast<uInt>(std::min<size_t>(n, UINT_MAX)); }

// Inflates into *out; returns a zlib status and the produced length through outLength.
int inflateInto(const unsigned char* in, size_t inLength, unsigned char** out, size_t* outLength, size_t hint) {
    // The cap is read once, so a change made during this call does not affect it. A hint larger
    // than the cap is clipped: with a 1 MiB cap and a 4 MiB hint, the buffer starts at 1 MiB.
    const size_t cap = gMaxInflatedSize.load(std::memory_order_relaxed);
    size_t bufferSize = std::min(hint == 0 ? kDefaultHint : hint, cap);
    // Only a cap of zero reaches this, because a zero hint has already been replaced by
    // kDefaultHint.
    if (bufferSize == 0) return Z_MEM_ERROR;

    *out = static_cast<unsigned char*>(malloc(bufferSize));
    if (!*out) return Z_MEM_ERROR;

    z_stream stream{};
    // zlib's next_in is not const-qualified, but inflate only reads through it.
    stream.next_in = const_cast<Bytef*>(in);
    stream.next_out = *out;
    // Input not yet handed to zlib. It is fed in chunks of at most UINT_MAX bytes, so a longer
    // input still goes through whole.
    size_t inLeft = inLength;

    // Window bits 15 + 32: a zlib or a gzip header is detected automatically.
    int err = inflateInit2(&stream, 15 + 32);
    // On this and every later non-Z_OK return the buffer stays in *out, and inflateMemoryWithHint
    // frees it.
    if (err != Z_OK) return err;

    for (;;) {
        // Refill only once zlib has consumed the previous chunk.
        if (stream.avail_in == 0 && inLeft > 0) {
            stream.avail_in = chunk(inLeft);
            inLeft -= stream.avail_in;
        }
        // avail_out starts at 0 in the value-initialized stream, so the first pass also lands
        // here; with used at 0 it skips the growth and hands zlib the initial buffer.
        if (stream.avail_out == 0) {
            size_t used = static_cast<size_t>(stream.next_out - *out);
            if (used == bufferSize) {
                // The buffer is full: double it, up to the cap.
                if (bufferSize >= cap) {
                    log("ZipUtils: inflated data exceeds the limit of %zu bytes", cap);
                    inflateEnd(&stream);
                    return kTooLarge;
                }
                // Doubling stops at the cap. With a 256 KiB buffer and a 300 KiB cap, 256 > 150,
                // so the next size is 300 KiB, and a full 300 KiB buffer then fails with
                // kTooLarge.
                size_t newSize = bufferSize > cap / 2 ? cap : bufferSize * 2;
                auto* grown = static_cast<unsigned char*>(realloc(*out, newSize));
                if (!grown) {
                    inflateEnd(&stream);
                    return Z_MEM_ERROR;
                }
                *out = grown;
                // realloc may move the block, so the write pointer is rebuilt from the new base
                // plus the bytes already produced.
                stream.next_out = grown + used;
                bufferSize = newSize;
            }
            // Only the free tail is offered, again in pieces of at most UINT_MAX bytes.
            stream.avail_out = chunk(bufferSize - used);
        }

        err = inflate(&stream, Z_NO_FLUSH);
        if (err == Z_STREAM_END) break;
        // A stream that asks for a preset dictionary cannot be inflated here, so it is reported as
        // bad data.
        if (err == Z_NEED_DICT) err = Z_DATA_ERROR;
        // Z_BUF_ERROR only means no progress on this pass; the loop goes on to refill the input or
        // grow the output.
        if (err != Z_OK && err != Z_BUF_ERROR) {
            inflateEnd(&stream);
            return err;
        }
        // Output space remains but no progress is possible: the input ended before the
        // end of the stream.
        if (stream.avail_out > 0 && stream.avail_in == 0 && inLeft == 0) {
            inflateEnd(&stream);
            return Z_BUF_ERROR;
        }
    }

    *outLength = static_cast<size_t>(stream.next_out - *out);
    inflateEnd(&stream);
    return Z_OK;
}

}  // namespace

void ZipUtils::setMaxInflatedSize(size_t bytes) { gMaxInflatedSize.store(bytes, std::memory_order_relaxed); }

size_t ZipUtils::getMaxInflatedSize() { return gMaxInflatedSize.load(std::memory_order_relaxed); }

size_t ZipUtils::inflateMemoryWithHint(const unsigned char* in, size_t inLength, unsigned char** out,
                                       size_t outLengthHint) {
    // Without an out pointer there is nowhere to report a buffer, so nothing is done.
    if (!out) return 0;
    *out = nullptr;
    // *out is nulled before this check, so every early return leaves it null; empty input inflates
    // to nothing.
    if (!in || inLength == 0) return 0;
    size_t outLength = 0;
    int err = inflateInto(in, inLength, out, &outLength, outLengthHint);
    if (err != Z_OK || !*out) {
        if (err == kTooLarge) {
            // logged where it was found
        } else if (err == Z_MEM_ERROR) {
            log("ZipUtils: out of memory while inflating");
        } else if (err == Z_DATA_ERROR || err == Z_BUF_ERROR) {
            log("ZipUtils: invalid or incomplete deflate data");
        } else {
            log("ZipUtils: inflating failed (zlib error %d)", err);
        }
        // Releases whatever partial buffer inflateInto left, possibly after a realloc; free on
        // null is a no-op.
        free(*out);
        *out = nullptr;
        return 0;
    }
    return outLength;
}

size_t ZipUtils::inflateMemory(const unsigned char* in, size_t inLength, unsigned char** out) {
    return inflateMemoryWithHint(in, inLength, out, kDefaultHint);
}

bool ZipUtils::isGZipBuffer(const unsigned char* buffer, size_t length) {
    // Only the two gzip magic bytes are checked; the rest of the header is left to zlib.
    return buffer && length >= 2 && buffer[0] == 0x1F && buffer[1] == 0x8B;
}

// The header is 16 bytes: the four-byte signature, then a big-endian compression type at offset 4,
// the version at 6 and the uncompressed length at 12; bytes 8 to 11 are not read.
bool ZipUtils::isCCZBuffer(const unsigned char* buffer, size_t length) {
    return buffer && length >= kCCZHeaderSize && buffer[0] == 'C' && buffer[1] == 'C' && buffer[2] == 'Z' &&
           (buffer[3] == '!' || buffer[3] == 'p');
}

int64_t ZipUtils::inflateCCZBuffer(const unsigned char* buffer, size_t length, unsigned char** out) {
    if (!out) return -1;
    *out = nullptr;
    if (!isCCZBuffer(buffer, length)) {
        log("ZipUtils: not a CCZ buffer");
        return -1;
    }
    uint16_t compressionType = readBE16(buffer + 4);
    uint16_t version = readBE16(buffer + 6);
    if (buffer[3] == 'p') {
        // The key of the enciphered form is not part of this engine.
        log("ZipUtils: enciphered CCZ data is not supported");
        return -1;
    }
    // Versions 0 to 2 are accepted, and compression type 0 is the only one inflated.
    if (version > 2) {
        log("ZipUtils: unsupported CCZ version %u", static_cast<unsigned>(version));
        return -1;
    }
    if (compressionType != 0) {
        log("ZipUtils: unsupported CCZ compression type %u", static_cast<unsigned>(compressionType));
        return -1;
    }

    // The header's length is checked against the cap before anything is allocated, so the header
    // alone cannot cause an allocation above the cap.
    uint32_t expected = readBE32(buffer + 12);
    if (expected > getMaxInflatedSize()) {
        log("ZipUtils: CCZ data of %u bytes exceeds the limit of %zu bytes", expected, getMaxInflatedSize());
        return -1;
    }
    // malloc(0) may return null, so an empty payload gets one byte and a zero length is not
    // mistaken for out of memory.
    auto* bytes = static_cast<unsigned char*>(malloc(expected > 0 ? expected : 1));
    if (!bytes) {
        log("ZipUtils: out of memory for %u bytes of CCZ data", expected);
        return -1;
    }
    uLongf produced = expected;
    // The whole payload goes to zlib at once. length - 16 cannot underflow because isCCZBuffer
    // required at least 16 bytes. uncompress fails with Z_BUF_ERROR if the data inflates to more
    // than expected.
    int err = uncompress(bytes, &produced, buffer + kCCZHeaderSize, static_cast<uLong>(length - kCCZHeaderSize));
    if (err != Z_OK) {
        log("ZipUtils: CCZ data does not inflate (zlib error %d)", err);
        free(bytes);
        return -1;
    }
    // Output shorter than the header claims is also refused, so a returned length always equals
    // the header's.
    if (produced != expected) {
        log("ZipUtils: CCZ data inflated to %lu bytes, its header says %u", static_cast<unsigned long>(produced),
            expected);
        free(bytes);
        return -1;
    }
    *out = bytes;
    return static_cast<int64_t>(produced);
}

}  // namespace engine
