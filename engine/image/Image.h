#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/foundation/Ref.h"

struct gamehost_pixels;

namespace engine {

struct TgaRecord;

// What the GL context can upload, as far as image decoding needs to know. The GPU configuration
// fills it once it has read the context (Image::setDeviceSupport); until then a context with
// non-power-of-two textures and none of the optional formats is assumed.
struct ImageDeviceSupport {
    bool npot = true;
    bool pvrtc = false;
    bool etc1 = false;
    bool bgra8888 = false;
};

// A decoded image: plain pixels, or the compressed levels of a texture file, with its size,
// render format and mip levels. Made and filled on one thread, then handed over.
class Image : public Ref {
public:
    // File type recognised from the leading bytes.
    enum class FileType : int32_t {
        JPEG = 0,
        PNG = 1,
        TIFF = 2,
        WEBP = 3,
        PVR = 4,
        ETC1 = 5,
        ETC2 = 6,
        S3TC = 7,
        TGA = 8,
        UNKNOWN = 10,
    };

    // Render formats: how the data block is laid out for the GL.
    enum class PixelFormat : int32_t {
        NONE = -1,
        BGRA8888 = 1,
        RGBA8888 = 2,
        RGB888 = 3,
        RGB565 = 4,
        A8 = 5,
        I8 = 6,
        AI88 = 7,
        RGBA4444 = 8,
        RGB5A1 = 9,
        PVRTC4 = 10,
        PVRTC4A = 11,
        PVRTC2 = 12,
        PVRTC2A = 13,
        ETC1 = 14,
        ETC2_RGB = 15,
        ETC2_RGBA = 16,
        S3TC_DXT1 = 17,
        S3TC_DXT3 = 18,
        S3TC_DXT5 = 19,
    };

    struct PixelFormatInfo {
        uint32_t internalFormat;
        uint32_t format;
        uint32_t type;
        int bpp;
        bool compressed;
        bool alpha;
    };

    struct MipmapInfo {
        unsigned char* address = nullptr;
        int32_t offset = 0;
        int32_t length = 0;
    };

    static constexpr int kMaxMipmaps = 16;

    Image();
    ~Image() override;

    // Stores the path and reads the whole file through the file utilities, then decodes it.
    bool initWithImageFile(const std::string& path);
    // Recognises the file type from the leading bytes (after unwrapping gzip or CCZ) and decodes.
    bool initWithImageData(const unsigned char* data, int64_t dataLength);
    // Takes a copy of width x height RGBA pixels. `data` must hold at least
    // width x height x 4 bytes (`dataLength`); bitsPerComponent is not used.
    bool initWithRawData(const unsigned char* data, int64_t dataLength, int width, int height,
                         int bitsPerComponent, bool premultiplied = false);

    // Saves RGBA8888 or RGB888 pixels as a PNG (the path contains ".png", any case) or a JPEG.
    bool saveToFile(const std::string& filename, bool toRGB = true);
    // The same pixels encoded in memory: a PNG (alpha kept) or a JPEG of the quality (1 to 100).
    bool encodeToData(bool png, int jpegQuality, std::string* out) const;

    unsigned char* getData() const { return _data; }
    int64_t getDataLength() const { return _dataLength; }
    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    FileType getFileType() const { return _fileType; }
    PixelFormat getRenderFormat() const { return _renderFormat; }
    const MipmapInfo* getMipmaps() const { return _mipmaps; }
    int getNumberOfMipmaps() const { return _numberOfMipmaps; }
    bool hasPremultipliedAlpha() const { return _hasPremultipliedAlpha; }
    const std::string& getFilePath() const { return _filePath; }

    // The table entry of the render format. Formats without GL upload data (NONE) give an
    // entry of zeros.
    const PixelFormatInfo& getPixelFormatInfo() const;
    static const PixelFormatInfo& getPixelFormatInfo(PixelFormat format);
    int getBpp() const { return getPixelFormatInfo().bpp; }
    bool hasAlpha() const { return getPixelFormatInfo().alpha; }
    bool isCompressed() const { return getPixelFormatInfo().compressed; }

    // Process-wide switches and settings; safe to change from any thread.
    // PNG images with alpha are premultiplied on decode when this is on (off by default).
    static void setPngPremultiply(bool enabled);
    // PVR version 2 files are taken as premultiplied when this is on (off by default).
    static void setPvrPremultipliedAlpha(bool haveAlphaPremultiplied);
    // Larger images are refused before any pixel memory is allocated (default 16384 x 16384).
    static void setMaxImageSize(uint32_t maxWidth, uint32_t maxHeight);
    static void getMaxImageSize(uint32_t* maxWidth, uint32_t* maxHeight);
    static void setDeviceSupport(const ImageDeviceSupport& support);
    static ImageDeviceSupport getDeviceSupport();

    // The PKM header tests (16-byte headers, sizes big-endian).
    static bool pkmEtc1HeaderIsValid(const unsigned char* header);
    static uint16_t pkmEtc1Width(const unsigned char* header);
    static uint16_t pkmEtc1Height(const unsigned char* header);
    static bool pkmEtc2HeaderIsValid(const unsigned char* header);
    static uint16_t pkmEtc2Width(const unsigned char* header);
    static uint16_t pkmEtc2Height(const unsigned char* header);
    static uint16_t pkmEtc2Format(const unsigned char* header);

    // Takes the result of the TGA loader (see Tga.h); false for layouts it cannot describe.
    bool initWithTgaRecord(TgaRecord* record);

private:
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Writes the pixels as a PNG or JPEG to the open file; `name` for log lines.
    bool encode(FILE* file, bool png, bool toRGB, int jpegQuality, const std::string& name) const;

    static FileType detectFileType(const unsigned char* data, int64_t dataLength);
    bool decode(const unsigned char* data, int64_t dataLength);
    bool decodePng(const unsigned char* data, int64_t dataLength);
    bool decodeJpeg(const unsigned char* data, int64_t dataLength);
    bool decodeTiff(const unsigned char* data, int64_t dataLength);
    bool decodeWebp(const unsigned char* data, int64_t dataLength);
    bool decodePvr(const unsigned char* data, int64_t dataLength);
    bool decodePvrVersion2(const unsigned char* data, int64_t dataLength);
    bool decodePvrVersion3(const unsigned char* data, int64_t dataLength);
    bool decodeEtc1Pkm(const unsigned char* data, int64_t dataLength);
    bool decodeEtc2Pkm(const unsigned char* data, int64_t dataLength);
    bool decodeDds(const unsigned char* data, int64_t dataLength);
    bool decodeTga(const unsigned char* data, int64_t dataLength);

    // Frees whatever an earlier decode left behind.
    void reset();
    bool copyPayload(const unsigned char* bytes, int64_t length);
    // copyPayload, then the pixel format and size of what was copied.
    bool adoptPayload(const unsigned char* bytes, int64_t length, PixelFormat format, uint32_t width,
                      uint32_t height);
    // Records the next mip level: `length` bytes at `offset` in the payload.
    void appendMipLevel(uint64_t offset, uint64_t length);
    // Decodes with one of the C codecs under the size limits and takes its pixels; logs why not.
    using PixelDecoder = int (*)(const unsigned char*, size_t, uint32_t, uint32_t, gamehost_pixels*,
                                 char*, size_t);
    bool adoptDecodedPixels(PixelDecoder decoder, const char* kind, const unsigned char* data,
                            int64_t dataLength, int* channels);
    // Records the next mip level of a PVR payload (at most `remaining` bytes from `offset`),
    // steps the level size down and returns the level's length.
    uint64_t appendPvrLevel(PixelFormat format, uint64_t offset, uint64_t remaining,
                            uint32_t* levelWidth, uint32_t* levelHeight);
    void premultiplyAlpha();

    unsigned char* _data = nullptr;
    int64_t _dataLength = 0;
    int _width = 0;
    int _height = 0;
    FileType _fileType = FileType::UNKNOWN;
    PixelFormat _renderFormat = PixelFormat::NONE;
    MipmapInfo _mipmaps[kMaxMipmaps];
    int _numberOfMipmaps = 0;
    bool _hasPremultipliedAlpha = false;
    std::string _filePath;
};

}  // namespace engine
