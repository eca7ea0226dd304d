#pragma once

// Image files made in memory with the image libraries themselves, and hand-built texture files.

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<unsigned char>;

struct PngSpec {
    uint32_t width = 1;
    uint32_t height = 1;
    int colorType = 0;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    Bytes rows;         // packed rows as libpng expects them (16-bit samples big-endian)
    Bytes palette;      // r, g, b triples for palette images
    Bytes paletteAlpha; // tRNS entries for palette images
    bool greyTransparent = false;
    uint16_t greyTransparentValue = 0;
    bool interlaced = false;
};

Bytes makePng(const PngSpec& spec);
// RGBA8 or RGB8 pixels as a plain PNG.
Bytes makePngRgba(uint32_t width, uint32_t height, const Bytes& rgba);
Bytes makePngRgb(uint32_t width, uint32_t height, const Bytes& rgb);

// components 1 (grey), 3 (RGB) or 4 (CMYK, values stored as given).
Bytes makeJpeg(uint32_t width, uint32_t height, int components, const Bytes& pixels,
               int quality = 95);

// RGBA8 pixels as an uncompressed TIFF (written through a temporary file).
Bytes makeTiff(uint32_t width, uint32_t height, const Bytes& rgba);

Bytes makeWebpLossyRgb(uint32_t width, uint32_t height, const Bytes& rgb);
Bytes makeWebpLosslessRgb(uint32_t width, uint32_t height, const Bytes& rgb);
Bytes makeWebpLosslessRgba(uint32_t width, uint32_t height, const Bytes& rgba);

// gzip container around any bytes.
Bytes gzip(const Bytes& data);
// Plain CCZ container (16-byte header, then a zlib stream) around any bytes.
Bytes ccz(const Bytes& data);

// An 18-byte TGA header followed by `payload`.
Bytes makeTga(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, bool topOriginBit,
              const Bytes& payload);

// PVR version 2: 52-byte header, then payload.
Bytes makePvr2(uint32_t width, uint32_t height, uint32_t pixelType, uint32_t dataLength,
               const Bytes& payload);
// PVR version 3: 52-byte header, metadata, then payload.
Bytes makePvr3(uint32_t width, uint32_t height, uint64_t pixelFormat, uint32_t mipmaps,
               uint32_t flags, const Bytes& metadata, const Bytes& payload,
               uint32_t metadataLengthOverride = 0xFFFFFFFFu);
uint64_t pvr3Format(const char* channels, const std::vector<uint8_t>& bits);

// PKM header: version "10" or "20".
Bytes makePkm(const char* version, uint16_t format, uint16_t paddedWidth, uint16_t paddedHeight,
              uint16_t width, uint16_t height, const Bytes& payload);

// DDS: "DDS " magic, 124-byte header, then payload.
Bytes makeDds(uint32_t width, uint32_t height, uint32_t mipmaps, const char* fourCC,
              const Bytes& payload);

Bytes readFile(const std::string& path);
// A fresh empty directory under the test temporary directory.
std::string makeTempDir();

}  // namespace fixtures
