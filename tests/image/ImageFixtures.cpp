/*
 * Builds image and container files in memory for tests. PNG, JPEG, TIFF and WebP come from the
 * real encoder libraries. gzip and CCZ wrap any bytes through zlib, and TGA, PVR, PKM and DDS
 * headers are assembled field by field with the little- and big-endian append helpers. The libpng
 * and libjpeg writers live in small functions that hold no C++ objects, so an error longjmp lands
 * at their setjmp and becomes a false return, which the public makers turn into
 * std::runtime_error. TIFF goes through a file in a fresh temporary directory that is read back
 * and then deleted.
 */
#include "tests/image/ImageFixtures.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixtures {

namespace {

// Appends the lowest byte first, so 0x01020304 becomes 04 03 02 01.
void appendLE32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
    }
}

// Writes the low 32 bits, then the high 32 bits, giving eight little-endian bytes.
void appendLE64(Bytes& out, uint64_t v) {
    appendLE32(out, static_cast<uint32_t>(v));
    appendLE32(out, static_cast<uint32_t>(v >> 32));
}

// Writes the most significant byte first, so 0x1234 becomes 12 34; the PKM fields and the CCZ
// header use this order.
void appendBE16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v & 0xFF));
}

// libpng write callback. The io pointer is the Bytes vector given to png_set_write_fn, so every
// chunk libpng emits is appended to it.
void pngWrite(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Does nothing, because the output is already in memory.
void pngFlush(png_structp) {}

// No C++ object lives in this frame: libpng may leave it with longjmp.
bool writePng(const PngSpec* spec, Bytes* out) {
    // The setjmp must come after both structs exist and before any libpng call that can fail. Any
    // later failure jumps back here, where both structs are freed and false is returned.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, pngWrite, pngFlush);
    // The row size libpng computes later follows from these fields. For example, width 4 with grey
    // at depth 2 gives one byte per row.
    png_set_IHDR(png, info, spec->width, spec->height, spec->bitDepth, spec->colorType,
                 spec->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette is read as r, g, b triples with count = size / 3, so a trailing partial triple
    // is ignored. colors has 256 slots, so at most 256 triples may be given.
    if (!spec->palette.empty()) {
        png_color colors[256];
        const int count = static_cast<int>(spec->palette.size() / 3);
        for (int i = 0; i < count; ++i) {
            colors[i].red = spec->palette[i * 3];
            colors[i].green = spec->palette[i * 3 + 1];
            colors[i].blue = spec->palette[i * 3 + 2];
        }
        png_set_PLTE(png, info, colors, count);
    }
    // Gives one alpha value per palette entry, in order. Entries past the end of this list stay
    // opaque under the PNG rules.
    if (!spec->paletteAlpha.empty()) {
        png_set_tRNS(png, info, spec->paletteAlpha.data(),
                     static_cast<int>(spec->paletteAlpha.size()), nullptr);
    }
    // Marks a single grey value as fully transparent; the other fields of png_color_16 are zeroed.
    if (spec->greyTransparent) {
        png_color_16 grey;
        std::memset(&grey, 0, sizeof(grey));
        grey.gray = spec->greyTransparentValue;
        png_set_tRNS(png, info, nullptr, 0, &grey);
    }
    png_write_info(png, info);
    // The row size is taken after png_write_info, from the IHDR fields. rows must be packed at
    // exactly this stride and hold height × rowBytes bytes.
    const size_t rowBytes = png_get_rowbytes(png, info);
    // With Adam7, libpng expects the full image once per pass and picks out each pass's pixels
    // itself, which is why every row is written again in each pass.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < spec->height; ++y) {
            png_write_row(png, spec->rows.data() + y * rowBytes);
        }
    }
    // Emits the trailing chunk through pngWrite before the structs are destroyed.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The jpeg_error_mgr is the first member, so the err pointer libjpeg keeps can be cast back to
// this struct to reach the jmp_buf.
struct JpegErrorJump {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

// Used as error_exit, so a fatal libjpeg error jumps back to the setjmp in writeJpeg instead of
// returning into the library.
void jpegExit(j_common_ptr info) {
    longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}

// No C++ object lives in this frame: libjpeg may leave it with longjmp.
bool writeJpeg(uint32_t width, uint32_t height, int components, const unsigned char* pixels,
               int quality, unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct info;
    JpegErrorJump error;
    // The error manager is installed before jpeg_create_compress, because creation can itself
    // report errors through it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegExit;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // jpeg_mem_dest allocates and grows *buffer and writes the final length into *size. The caller
    // frees the buffer on both paths, as makeJpeg does.
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    // One component is grey and three is RGB. Any other count is declared CMYK, with the samples
    // passed through unchanged.
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    // jpeg_set_defaults resets the quantisation settings, so it must run before jpeg_set_quality.
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // next_scanline advances by one with each jpeg_write_scanlines call. Each row starts at
    // next_scanline × width × components; for 9 × 7 RGB, row 2 starts at byte 54.
    while (info.next_scanline < height) {
        JSAMPROW row = const_cast<unsigned char*>(pixels) +
                       static_cast<size_t>(info.next_scanline) * width * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// The WebP encoders return a size of 0 or a null buffer on failure, which becomes an exception
// here. Otherwise the bytes are copied out and the encoder's buffer is freed with WebPFree.
Bytes fromWebp(uint8_t* output, size_t size) {
    if (!output || size == 0) {
        throw std::runtime_error("WebP encoding failed");
    }
    Bytes bytes(output, output + size);
    WebPFree(output);
    return bytes;
}

}  // namespace

// Turns writePng's false into an exception, so a caller gets either a complete PNG or a throw.
Bytes makePng(const PngSpec& spec) {
    Bytes out;
    if (!writePng(&spec, &out)) {
        throw std::runtime_error("PNG encoding failed");
    }
    return out;
}

// Uses the PngSpec default of 8 bits per sample. rgba must hold width × height × 4 bytes, row
// after row.
Bytes makePngRgba(uint32_t width, uint32_t height, const Bytes& rgba) {
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    spec.rows = rgba;
    return makePng(spec);
}

Bytes makePngRgb(uint32_t width, uint32_t height, const Bytes& rgb) {
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = PNG_COLOR_TYPE_RGB;
    spec.rows = rgb;
    return makePng(spec);
}

// buffer starts out null so that jpeg_mem_dest allocates it. It is released with std::free on both
// the failure and the success path.
Bytes makeJpeg(uint32_t width, uint32_t height, int components, const Bytes& pixels, int quality) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (!writeJpeg(width, height, components, pixels.data(), quality, &buffer, &size)) {
        std::free(buffer);
        throw std::runtime_error("JPEG encoding failed");
    }
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

Bytes makeTiff(uint32_t width, uint32_t height, const Bytes& rgba) {
    // libtiff writes to a path here, so the file is created in a fresh temporary directory and
    // read back afterwards.
    const std::string dir = makeTempDir();
    const std::string path = dir + "/fixture.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        throw std::runtime_error("TIFF open failed");
    }
    // Declares the fourth sample as unassociated (straight) alpha.
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // A single strip holds the whole image.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    for (uint32_t y = 0; y < height; ++y) {
        // Each row is width × 4 bytes and the rows are written in increasing y.
        TIFFWriteScanline(tif, const_cast<unsigned char*>(rgba.data()) + y * width * 4, y, 0);
    }
    // Closing flushes the data and the directory, so it must come before readFile.
    TIFFClose(tif);
    Bytes bytes = readFile(path);
    std::filesystem::remove_all(dir);
    return bytes;
}

Bytes makeWebpLossyRgb(uint32_t width, uint32_t height, const Bytes& rgb) {
    uint8_t* output = nullptr;
    // 90.0f is the quality on libwebp's 0 to 100 scale. The stride is width × 3 bytes.
    const size_t size = WebPEncodeRGB(rgb.data(), static_cast<int>(width), static_cast<int>(height),
                                      static_cast<int>(width * 3), 90.0f, &output);
    return fromWebp(output, size);
}

Bytes makeWebpLosslessRgb(uint32_t width, uint32_t height, const Bytes& rgb) {
    uint8_t* output = nullptr;
    const size_t size = WebPEncodeLosslessRGB(rgb.data(), static_cast<int>(width),
                                              static_cast<int>(height),
                                              static_cast<int>(width * 3), &output);
    return fromWebp(output, size);
}

Bytes makeWebpLosslessRgba(uint32_t width, uint32_t height, const Bytes& rgba) {
    uint8_t* output = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width),
                                               static_cast<int>(height),
                                               static_cast<int>(width * 4), &output);
    return fromWebp(output, size);
}

// windowBits 15 + 16 makes zlib emit a gzip header and trailer instead of a zlib wrapper. The
// output is sized from deflateBound plus slack so that one Z_FINISH call can finish, and any
// result other than Z_STREAM_END throws.
Bytes gzip(const Bytes& data) {
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    Bytes out(deflateBound(&stream, data.size()) + 32);
    stream.next_in = const_cast<unsigned char*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // total_out is the number of bytes actually produced, read before the stream is ended.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

// compress takes size as the buffer's capacity and returns the real length in it. The header is
// "CCZ!", two BE16 fields, four reserved bytes and the uncompressed length, 16 bytes in all, so
// the zlib stream starts at offset 16.
Bytes ccz(const Bytes& data) {
    uLongf size = compressBound(data.size());
    Bytes stream(size);
    if (compress(stream.data(), &size, data.data(), data.size()) != Z_OK) {
        throw std::runtime_error("compress failed");
    }
    stream.resize(size);
    Bytes out = {'C', 'C', 'Z', '!'};
    appendBE16(out, 0);  // zlib
    appendBE16(out, 2);  // version
    appendLE32(out, 0);  // reserved
    const uint32_t length = static_cast<uint32_t>(data.size());
    // Writes the 32-bit length big-endian as two halves; 0x00012345 becomes 00 01 23 45.
    appendBE16(out, static_cast<uint16_t>(length >> 16));
    appendBE16(out, static_cast<uint16_t>(length & 0xFFFF));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// Byte 2 holds the type, bytes 12 to 15 the little-endian width and height, byte 16 the bits per
// pixel and byte 17 the descriptor, with 0x20 as the origin bit. The other header bytes stay zero,
// so the pixels start at offset 18.
Bytes makeTga(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, bool topOriginBit,
              const Bytes& payload) {
    Bytes out(18, 0);
    out[2] = type;
    out[12] = static_cast<unsigned char>(width & 0xFF);
    out[13] = static_cast<unsigned char>(width >> 8);
    out[14] = static_cast<unsigned char>(height & 0xFF);
    out[15] = static_cast<unsigned char>(height >> 8);
    out[16] = depth;
    out[17] = topOriginBit ? 0x20 : 0x00;
    out.resize(18 + payload.size());
    std::copy(payload.begin(), payload.end(), out.begin() + 18);
    return out;
}

// Writes thirteen little-endian words (52 bytes): size 52, height, width, mipmap count, pixel
// type, data length, 32, four zeros, the PVR! tag and 1. dataLength is written as given, whatever
// the payload's size, so tests can make the two disagree.
Bytes makePvr2(uint32_t width, uint32_t height, uint32_t pixelType, uint32_t dataLength,
               const Bytes& payload) {
    Bytes out;
    appendLE32(out, 52);
    appendLE32(out, height);
    appendLE32(out, width);
    appendLE32(out, 0);  // mipmap count (not used)
    appendLE32(out, pixelType);
    appendLE32(out, dataLength);
    appendLE32(out, 32);
    for (int i = 0; i < 4; ++i) {
        appendLE32(out, 0);
    }
    out.insert(out.end(), {'P', 'V', 'R', '!'});
    appendLE32(out, 1);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Packs up to four channel characters into the low 32 bits, first character lowest, stopping at a
// NUL. Up to four bit counts go into the high 32 bits in the same order, so "rgb" with {5, 6, 5}
// fills bytes 0 to 2 and 4 to 6.
uint64_t pvr3Format(const char* channels, const std::vector<uint8_t>& bits) {
    uint64_t value = 0;
    for (int i = 0; i < 4 && channels[i]; ++i) {
        value |= static_cast<uint64_t>(static_cast<uint8_t>(channels[i])) << (8 * i);
    }
    for (size_t i = 0; i < bits.size() && i < 4; ++i) {
        value |= static_cast<uint64_t>(bits[i]) << (32 + 8 * i);
    }
    return value;
}

// Writes a 52-byte header, then the metadata, then the payload. The default override of 0xFFFFFFFF
// writes metadata.size() as the metadata length. Any other value is written instead, so the header
// can claim more metadata than follows.
Bytes makePvr3(uint32_t width, uint32_t height, uint64_t pixelFormat, uint32_t mipmaps,
               uint32_t flags, const Bytes& metadata, const Bytes& payload,
               uint32_t metadataLengthOverride) {
    Bytes out;
    appendLE32(out, 0x03525650);
    appendLE32(out, flags);
    appendLE64(out, pixelFormat);
    appendLE32(out, 0);  // colour space
    appendLE32(out, 0);  // channel type
    appendLE32(out, height);
    appendLE32(out, width);
    appendLE32(out, 1);  // depth
    appendLE32(out, 1);  // surfaces
    appendLE32(out, 1);  // faces
    appendLE32(out, mipmaps);
    appendLE32(out, metadataLengthOverride != 0xFFFFFFFFu ? metadataLengthOverride
                                                          : static_cast<uint32_t>(metadata.size()));
    out.insert(out.end(), metadata.begin(), metadata.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Reads only version[0] and version[1] after "PKM ". Five big-endian 16-bit fields follow (format,
// padded width, padded height, width, height), making a 16-byte header before the payload.
Bytes makePkm(const char* version, uint16_t format, uint16_t paddedWidth, uint16_t paddedHeight,
              uint16_t width, uint16_t height, const Bytes& payload) {
    Bytes out = {'P', 'K', 'M', ' ', static_cast<unsigned char>(version[0]),
                 static_cast<unsigned char>(version[1])};
    appendBE16(out, format);
    appendBE16(out, paddedWidth);
    appendBE16(out, paddedHeight);
    appendBE16(out, width);
    appendBE16(out, height);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// After the magic come the header size 124, the flags, height, width, two zero words and the
// mipmap count. Padding to offset 76 reaches the pixel-format block (size 32, flag 4, then exactly
// four code bytes). Zero-filling to 128 means the payload starts at offset 128.
Bytes makeDds(uint32_t width, uint32_t height, uint32_t mipmaps, const char* fourCC,
              const Bytes& payload) {
    Bytes out = {'D', 'D', 'S', ' '};
    appendLE32(out, 124);
    appendLE32(out, 0x000A1007);  // caps, height, width, pixel format, mipmap count, linear size
    appendLE32(out, height);
    appendLE32(out, width);
    appendLE32(out, 0);
    appendLE32(out, 0);
    appendLE32(out, mipmaps);
    out.resize(76, 0);
    appendLE32(out, 32);  // pixel format size
    appendLE32(out, 4);   // four-character code present
    out.insert(out.end(), fourCC, fourCC + 4);
    out.resize(128, 0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Reads the whole file. A file that cannot be opened gives an empty vector, not an error.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses TMPDIR when it is set and non-empty, otherwise /tmp. mkdtemp rewrites the XXXXXX in the
// string's own buffer and creates that directory; the caller removes it.
std::string makeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/gamehost-image-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

}  // namespace fixtures
