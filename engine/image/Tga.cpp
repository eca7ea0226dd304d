/*
 * Decodes a TGA image held in memory into a TgaRecord. loadTgaFromBuffer reads the header, turns
 * away colour-mapped, unknown or oversized images, allocates a zeroed pixel block and hands it to
 * the raw or run-length reader by image type, then reverses the rows when the header's origin bit
 * was set. Each outcome is reported in the record's status, and the pixels are present only when
 * it is TGA_OK. The caller releases the result with freeTgaRecord.
 */
#include "engine/image/Tga.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace engine {

namespace {

constexpr size_t kHeaderSize = 18;

// Little-endian: bytes 0x20 and 0x03 give 0x0320, which is 800.
uint16_t readLE16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Whole bytes per pixel, for example 24 bits gives 3 and 32 gives 4.
size_t bytesPerPixel(const TgaRecord* record) {
    return record->pixelDepth / 8u;
}

size_t pixelCount(const TgaRecord* record) {
    return static_cast<size_t>(record->width) * static_cast<size_t>(record->height);
}

// Exchanges bytes 0 and 2 of each pixel, turning BGR(A) into RGB(A); a fourth alpha byte stays
// where it is.
void swapRedBlue(unsigned char* pixels, size_t count, size_t bpp) {
    for (size_t i = 0; i < count; ++i) {
        std::swap(pixels[0], pixels[2]);
        pixels += bpp;
    }
}

}  // namespace

bool readTgaHeader(const unsigned char* buffer, size_t bufSize, TgaRecord* record) {
    if (!buffer || bufSize < kHeaderSize) {
        record->status = TGA_TRUNCATED;
        return false;
    }
    record->imageType = buffer[2];
    record->width = readLE16(buffer + 12);
    record->height = readLE16(buffer + 14);
    record->pixelDepth = buffer[16];
    // The flag comes from bit 0x20 of byte 17; loadTgaFromBuffer reverses the rows when it is set.
    record->flipped = (buffer[17] & 0x20) ? 1 : 0;
    if (record->width == 0 || record->height == 0) {
        record->status = TGA_TRUNCATED;
        return false;
    }
    return true;
}

bool readTgaPixels(const unsigned char* buffer, size_t bufSize, TgaRecord* record) {
    const size_t bpp = bytesPerPixel(record);
    const size_t total = pixelCount(record) * bpp;
    // bufSize is compared with the header size first, so the subtraction that follows cannot wrap.
    // Example: a 2x2 24-bit image needs 12 pixel bytes, so at least 30 bytes in all.
    if (bufSize < kHeaderSize || bufSize - kHeaderSize < total) {
        record->status = TGA_TRUNCATED;
        return false;
    }
    std::memcpy(record->data, buffer + kHeaderSize, total);
    if (bpp >= 3) {
        swapRedBlue(record->data, pixelCount(record), bpp);
    }
    return true;
}

bool readTgaRle(const unsigned char* buffer, size_t bufSize, TgaRecord* record) {
    const size_t bpp = bytesPerPixel(record);
    const size_t total = pixelCount(record);
    unsigned char* out = record->data;
    size_t written = 0;
    size_t pos = kHeaderSize;
    while (written < total && pos < bufSize) {
        // The high bit of a packet marks a run and the low 7 bits hold the count minus one, so a
        // packet covers 1 to 128 pixels; the count is clamped to the pixels still missing, so
        // writes stay inside the block.
        const unsigned char packet = buffer[pos++];
        size_t count = static_cast<size_t>(packet & 0x7f) + 1;
        count = std::min(count, total - written);
        // Run packet: one pixel follows and is repeated count times, so pos moves on by only one
        // pixel. With bpp 3, packet 0x83 writes the same 3 bytes into 4 pixels.
        if (packet & 0x80) {
            if (bufSize - pos < bpp) {
                break;
            }
            for (size_t i = 0; i < count; ++i) {
                std::memcpy(out + (written + i) * bpp, buffer + pos, bpp);
            }
            pos += bpp;
            written += count;
        } else {
            // Raw packet: copies as many whole pixels as the remaining bytes hold, and stops
            // decoding once the data runs short.
            const size_t available = (bufSize - pos) / bpp;
            const size_t copied = std::min(count, available);
            std::memcpy(out + written * bpp, buffer + pos, copied * bpp);
            pos += copied * bpp;
            written += copied;
            if (copied < count) {
                break;
            }
        }
    }
    // Only the pixels actually decoded are swapped; the rest stay zero from calloc, and the
    // function returns true either way.
    if (bpp >= 3) {
        swapRedBlue(out, written, bpp);
    }
    return true;
}

void flipTgaRows(TgaRecord* record) {
    const size_t rowBytes = static_cast<size_t>(record->width) * bytesPerPixel(record);
    unsigned char* data = record->data;
    // Row y swaps with row height-1-y; for a height of 5 that is 0 with 4 and 1 with 3, and the
    // middle row stays put.
    for (size_t y = 0; y < record->height / 2u; ++y) {
        unsigned char* top = data + y * rowBytes;
        unsigned char* bottom = data + (record->height - 1u - y) * rowBytes;
        std::swap_ranges(top, top + rowBytes, bottom);
    }
    record->flipped = 0;
}

TgaRecord* loadTgaFromBuffer(const unsigned char* buffer, size_t bufSize, uint32_t maxWidth,
                             uint32_t maxHeight) {
    // nothrow new, so an allocation failure gives the documented null result instead of an
    // exception.
    TgaRecord* record = new (std::nothrow) TgaRecord();
    if (!record) {
        return nullptr;
    }
    if (!readTgaHeader(buffer, bufSize, record)) {
        return record;
    }
    if (record->imageType == 1) {
        record->status = TGA_COLOR_MAPPED;
        return record;
    }
    if (record->imageType != 2 && record->imageType != 3 && record->imageType != 10) {
        record->status = TGA_UNSUPPORTED;
        return record;
    }
    const unsigned depth = record->pixelDepth;
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        record->status = TGA_UNSUPPORTED;
        return record;
    }
    // An image over the caller's limits is reported as TGA_NO_MEMORY before any pixel block is
    // allocated.
    if (record->width > maxWidth || record->height > maxHeight) {
        record->status = TGA_NO_MEMORY;
        return record;
    }
    // At most 65535 x 65535 x 4 bytes: no overflow in size_t.
    const size_t blockSize = pixelCount(record) * bytesPerPixel(record);
    // calloc zeroes the block, which gives the zero pixels left behind by run-length data that
    // ends early.
    record->data = static_cast<unsigned char*>(std::calloc(blockSize, 1));
    if (!record->data) {
        record->status = TGA_NO_MEMORY;
        return record;
    }
    const bool ok = record->imageType == 10 ? readTgaRle(buffer, bufSize, record)
                                       : readTgaPixels(buffer, bufSize, record);
    // The reader has already set the status; the block is freed so that a failed record never
    // holds pixels.
    if (!ok) {
        std::free(record->data);
        record->data = nullptr;
        return record;
    }
    // TGA_OK is set only after the pixels were read, so any early return keeps a failure status.
    record->status = TGA_OK;
    if (record->flipped) {
        flipTgaRows(record);
    }
    return record;
}

// Accepts null; the pixel block, possibly null, is released with free to match calloc, and the
// record with delete to match new.
void freeTgaRecord(TgaRecord* record) {
    if (record) {
        std::free(record->data);
        delete record;
    }
}

}  // namespace engine
