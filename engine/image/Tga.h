#pragma once

// The TGA loader: a small C-style module over one record. True-colour (type 2), grey (type 3)
// and run-length true-colour (type 10) images with 8 to 32 bits per pixel.

#include <cstddef>
#include <cstdint>

namespace engine {

// The record's status. The loader works on bytes in memory, so no status means that a file
// could not be opened (that is the caller's business); 1 is never given.
enum TgaStatus : int32_t {
    TGA_OK = 0,
    TGA_TRUNCATED = 2,     // header or pixels cut short, or a header with no pixels
    TGA_COLOR_MAPPED = 3,  // colour-mapped images are not supported
    TGA_NO_MEMORY = 4,     // the pixel block is too large or could not be allocated
    TGA_UNSUPPORTED = 5    // any other image type or pixel depth
};

struct TgaRecord {
    int32_t status = TGA_OK;
    uint8_t imageType = 0;
    uint8_t pixelDepth = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    unsigned char* data = nullptr;  // malloc block of width x height x depth / 8 bytes
    int32_t flipped = 0;
};

// Reads type, size, depth and the origin bit. False (status set) for a short buffer, a zero
// width or height, or a depth that is not 8, 16, 24 or 32 bits.
bool readTgaHeader(const unsigned char* buffer, size_t bufSize, TgaRecord* record);
// Types 2 and 3: copies the pixels that follow the 18-byte header; 24 and 32 bits are BGR(A) in
// the file and become RGB(A).
bool readTgaPixels(const unsigned char* buffer, size_t bufSize, TgaRecord* record);
// Type 10: decodes run-length packets into exactly width x height pixels; input that ends early
// leaves the remaining pixels zero.
bool readTgaRle(const unsigned char* buffer, size_t bufSize, TgaRecord* record);
// Reverses the row order and clears the flipped flag.
void flipTgaRows(TgaRecord* record);

// Loads a whole TGA file from memory. Never null unless the record itself cannot be allocated;
// the result's status tells whether the pixels are there. Images larger than maxWidth x
// maxHeight are refused before their pixels are allocated.
TgaRecord* loadTgaFromBuffer(const unsigned char* buffer, size_t bufSize, uint32_t maxWidth,
                             uint32_t maxHeight);
// Frees the record and whatever pixel block it still holds.
void freeTgaRecord(TgaRecord* record);

}  // namespace engine
