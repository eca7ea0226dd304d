/*
 * Decodes image files held in memory into one pixel block and, for compressed texture formats, a
 * table of mip levels pointing into that block. It also saves RGB or RGBA images as PNG or JPEG.
 * Loading first unwraps CCZ or gzip data, then detects the format from its leading bytes and hands
 * the data to one decoder; data that matches no signature is tried as TGA. Process-wide atomic
 * settings (size limits, device texture support and premultiplication choices) are read by the
 * decoders at each load. Each init path that gets data calls reset() before filling _data, _width,
 * _height and _renderFormat, and the block is released with std::free.
 */
#include "engine/image/Image.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <tiffio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/ZipUtils.h"
#include "engine/image/ImageCodecs.h"
#include "engine/image/Tga.h"
#include "engine/storage/FileUtils.h"

#ifndef GL_COMPRESSED_RGB8_ETC2
#define GL_COMPRESSED_RGB8_ETC2 0x9274
#endif
#ifndef GL_COMPRESSED_RGBA8_ETC2_EAC
#define GL_COMPRESSED_RGBA8_ETC2_EAC 0x9278
#endif

namespace engine {

namespace {

// Marks slots of a format description that do not apply; the compressed entries below carry it in
// place of an upload format and type.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Process-wide settings, each a single atomic so setters and decoders may run on different
// threads; the two limits cap the width and height of every decoded image.
std::atomic<bool> gPngPremultiply{false};
std::atomic<bool> gPvrPremultiplied{false};
std::atomic<uint32_t> gMaxWidth{16384};
std::atomic<uint32_t> gMaxHeight{16384};

// What the GPU context accepts, packed into one word by setDeviceSupport; only non-power-of-two
// support is assumed until that is called.
enum SupportBits : uint32_t { kNpot = 1, kPvrtc = 2, kEtc1 = 4, kBgra8888 = 8 };
std::atomic<uint32_t> gDeviceSupport{kNpot};

// PKM headers are big-endian, while PVR and DDS headers are read with the little-endian helpers
// below.
uint16_t readBE16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t readLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Two little-endian words, low word first.
uint64_t readLE64(const unsigned char* p) {
    return static_cast<uint64_t>(readLE32(p)) | (static_cast<uint64_t>(readLE32(p + 4)) << 32);
}

// Zero is excluded; 64 & 63 == 0 passes, while 48 & 47 == 32 fails.
bool isPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Width and height must be positive and within the configured limits.
bool checkImageSize(int64_t width, int64_t height, const char* kind) {
    // Sizes arrive as int64_t, so negative values from signed callers and huge unsigned header
    // values both reach the range checks before any cast to int. With the default limits, 16384 x
    // 16384 passes and 16385 x 1 fails.
    const uint32_t maxWidth = gMaxWidth.load(std::memory_order_relaxed);
    const uint32_t maxHeight = gMaxHeight.load(std::memory_order_relaxed);
    if (width <= 0 || height <= 0 || width > maxWidth || height > maxHeight ||
        width > INT32_MAX || height > INT32_MAX) {
        log("Image: %s size %lld x %lld is out of range (limit %u x %u)", kind,
            static_cast<long long>(width), static_cast<long long>(height), maxWidth, maxHeight);
        return false;
    }
    return true;
}

using PF = Image::PixelFormat;
using Info = Image::PixelFormatInfo;

// Compressed formats have no separate upload format and type, so kNone fills those two slots. The
// fourth value is the bits per pixel that pvrLevelSize reads, and the fifth marks compressed data.
const Info kEmptyInfo{0, 0, 0, 0, false, false};
const Info kBGRA8888{GL_BGRA_EXT, GL_BGRA_EXT, GL_UNSIGNED_BYTE, 32, false, true};
const Info kRGBA8888{GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 32, false, true};
const Info kRGB888{GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 24, false, false};
const Info kRGB565{GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 16, false, false};
const Info kA8{GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 8, false, false};
const Info kI8{GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, 8, false, false};
const Info kAI88{GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 16, false, true};
const Info kRGBA4444{GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 16, false, true};
const Info kRGB5A1{GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 16, false, true};
const Info kPVRTC4{GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, kNone, kNone, 4, true, false};
const Info kPVRTC4A{GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, kNone, kNone, 4, true, true};
const Info kPVRTC2{GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, kNone, kNone, 2, true, false};
const Info kPVRTC2A{GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, kNone, kNone, 2, true, true};
const Info kETC1{GL_ETC1_RGB8_OES, kNone, kNone, 4, true, false};
const Info kETC2RGB{GL_COMPRESSED_RGB8_ETC2, kNone, kNone, 4, true, false};
const Info kETC2RGBA{GL_COMPRESSED_RGBA8_ETC2_EAC, kNone, kNone, 8, true, true};
const Info kDXT1{GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, kNone, kNone, 4, true, true};
const Info kDXT3{GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, kNone, kNone, 8, true, true};
const Info kDXT5{GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, kNone, kNone, 8, true, true};

bool isPvrtc(PF format) {
    return format == PF::PVRTC2 || format == PF::PVRTC2A || format == PF::PVRTC4 ||
           format == PF::PVRTC4A;
}

// Whether the context can take data of this format as it is. PVRTC, ETC1 and BGRA8888 depend on
// extensions; nothing is ever relabelled as another format.
bool deviceAccepts(PF format) {
    // PVR readers call this before copying any payload, so refused data costs no allocation.
    const uint32_t support = gDeviceSupport.load(std::memory_order_relaxed);
    if (isPvrtc(format) && !(support & kPvrtc)) {
        log("Image: PVRTC data cannot be uploaded by this GPU");
        return false;
    }
    if (format == PF::ETC1 && !(support & kEtc1)) {
        log("Image: ETC1 data cannot be uploaded by this GPU");
        return false;
    }
    if (format == PF::BGRA8888 && !(support & kBgra8888)) {
        log("Image: BGRA8888 data cannot be uploaded by this GPU");
        return false;
    }
    return true;
}

// Block layout used to size the levels of PVR files.
void pvrBlockLayout(PF format, uint32_t* blockWidth, uint32_t* blockHeight, uint32_t* blockSize) {
    // blockSize is the pixel count of one block (8 x 4 = 32, 4 x 4 = 16). Other formats get a 1 x
    // 1 block, so pvrLevelSize sizes them per pixel from bpp.
    if (format == PF::PVRTC2 || format == PF::PVRTC2A) {
        *blockWidth = 8;
        *blockHeight = 4;
        *blockSize = 32;
    } else if (format == PF::PVRTC4 || format == PF::PVRTC4A || format == PF::ETC1) {
        *blockWidth = 4;
        *blockHeight = 4;
        *blockSize = 16;
    } else {
        *blockWidth = 1;
        *blockHeight = 1;
        *blockSize = 1;
    }
}

// Packs four channel letters into the low bytes and four bit widths into the high bytes, so each
// uncompressed layout becomes a compile-time constant usable as a case label below; a 0 letter
// means no channel.
constexpr uint64_t pvr3Format(char c0, char c1, char c2, char c3, uint8_t b0, uint8_t b1, uint8_t b2,
                              uint8_t b3) {
    return static_cast<uint64_t>(static_cast<uint8_t>(c0)) |
           (static_cast<uint64_t>(static_cast<uint8_t>(c1)) << 8) |
           (static_cast<uint64_t>(static_cast<uint8_t>(c2)) << 16) |
           (static_cast<uint64_t>(static_cast<uint8_t>(c3)) << 24) |
           (static_cast<uint64_t>(b0) << 32) | (static_cast<uint64_t>(b1) << 40) |
           (static_cast<uint64_t>(b2) << 48) | (static_cast<uint64_t>(b3) << 56);
}

// Only the low byte of the version-2 flags is passed in; values not listed give NONE, and the file
// is refused.
PF pvr2Format(uint32_t pixelType) {
    switch (pixelType) {
        case 0x1A: return PF::BGRA8888;
        case 0x12: return PF::RGBA8888;
        case 0x10: return PF::RGBA4444;
        case 0x11: return PF::RGB5A1;
        case 0x13: return PF::RGB565;
        case 0x15: return PF::RGB888;
        case 0x1B: return PF::A8;
        case 0x16: return PF::I8;
        case 0x17: return PF::AI88;
        case 0x18: return PF::PVRTC2A;
        case 0x19: return PF::PVRTC4A;
        default: return PF::NONE;
    }
}

// Small values name compressed layouts; larger ones must match a packed channel layout exactly,
// including the zero padding for unused channels.
PF pvr3Format(uint64_t pixelFormat) {
    switch (pixelFormat) {
        case 0: return PF::PVRTC2;
        case 1: return PF::PVRTC2A;
        case 2: return PF::PVRTC4;
        case 3: return PF::PVRTC4A;
        case 6: return PF::ETC1;
        case pvr3Format('b', 'g', 'r', 'a', 8, 8, 8, 8): return PF::BGRA8888;
        case pvr3Format('r', 'g', 'b', 'a', 8, 8, 8, 8): return PF::RGBA8888;
        case pvr3Format('r', 'g', 'b', 'a', 4, 4, 4, 4): return PF::RGBA4444;
        case pvr3Format('r', 'g', 'b', 'a', 5, 5, 5, 1): return PF::RGB5A1;
        case pvr3Format('r', 'g', 'b', 0, 5, 6, 5, 0): return PF::RGB565;
        case pvr3Format('r', 'g', 'b', 0, 8, 8, 8, 0): return PF::RGB888;
        case pvr3Format('a', 0, 0, 0, 8, 0, 0, 0): return PF::A8;
        case pvr3Format('l', 0, 0, 0, 8, 0, 0, 0): return PF::I8;
        case pvr3Format('l', 'a', 0, 0, 8, 8, 0, 0): return PF::AI88;
        default: return PF::NONE;
    }
}

// Size of one PVR level: block counts never fall below 2.
uint64_t pvrLevelSize(PF format, uint32_t width, uint32_t height) {
    uint32_t blockWidth, blockHeight, blockSize;
    pvrBlockLayout(format, &blockWidth, &blockHeight, &blockSize);
    // blockSize * bpp / 8 is the bytes per block. For PVRTC4 that is 16 * 4 / 8 = 8, so a 256 x
    // 256 level is 64 * 64 * 8 = 32768 bytes, and a 4 x 4 level still counts as 2 x 2 blocks, or
    // 32 bytes. An RGBA8888 level counts 4 bytes per pixel with the same 2 x 2 floor.
    const uint64_t widthBlocks = std::max<uint64_t>(width / blockWidth, 2);
    const uint64_t heightBlocks = std::max<uint64_t>(height / blockHeight, 2);
    const uint64_t bpp = static_cast<uint64_t>(Image::getPixelFormatInfo(format).bpp);
    return widthBlocks * heightBlocks * (blockSize * bpp / 8);
}

// Client procedures that let libtiff read from memory.
struct TiffSource {
    // Read cursor over the caller's buffer; offset never passes size, because seeks at or past the
    // end are refused and reads stop at the end.
    const unsigned char* data;
    uint64_t size;
    uint64_t offset;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* source = static_cast<TiffSource*>(handle);
    // A read that would pass the end is refused whole, returning 0 rather than a short count. The
    // subtraction cannot wrap because offset never passes size.
    if (size < 0 || static_cast<uint64_t>(size) > source->size - source->offset) {
        return 0;
    }
    std::memcpy(buffer, source->data + source->offset, static_cast<size_t>(size));
    source->offset += static_cast<uint64_t>(size);
    return size;
}

// Writes are refused: the source is only ever opened for reading.
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    uint64_t position;
    switch (whence) {
        case SEEK_SET: position = offset; break;
        case SEEK_CUR: position = source->offset + offset; break;
        case SEEK_END: position = source->size + offset; break;
        default: return static_cast<toff_t>(-1);
    }
    // Positions at or past the end are refused and leave the cursor unchanged.
    if (position >= source->size) {
        return static_cast<toff_t>(-1);
    }
    source->offset = position;
    return position;
}

int tiffClose(thandle_t) {
    return 0;
}

toff_t tiffSize(thandle_t handle) {
    return static_cast<TiffSource*>(handle)->size;
}

// Reporting no mapping makes libtiff read through tiffRead instead.
int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffError(TIFF*, void*, const char* module, const char* format, va_list args) {
    char message[512];
    // Messages longer than the 512-byte buffer are cut; warnings go to tiffWarning, which drops
    // them.
    std::vsnprintf(message, sizeof(message), format, args);
    log("Image: TIFF %s: %s", module ? module : "", message);
    return 1;
}

int tiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void Image::setPngPremultiply(bool enabled) {
    gPngPremultiply.store(enabled);
}

void Image::setPvrPremultipliedAlpha(bool haveAlphaPremultiplied) {
    gPvrPremultiplied.store(haveAlphaPremultiplied);
}

// Read by every decoder at its next load; images already decoded are not checked again.
void Image::setMaxImageSize(uint32_t maxWidth, uint32_t maxHeight) {
    gMaxWidth.store(maxWidth);
    gMaxHeight.store(maxHeight);
}

// Either pointer may be null to skip that value.
void Image::getMaxImageSize(uint32_t* maxWidth, uint32_t* maxHeight) {
    if (maxWidth) {
        *maxWidth = gMaxWidth.load();
    }
    if (maxHeight) {
        *maxHeight = gMaxHeight.load();
    }
}

// Packs the four booleans into the bit word read by deviceAccepts and by the version-2 PVR size
// check; getDeviceSupport unpacks the same bits.
void Image::setDeviceSupport(const ImageDeviceSupport& support) {
    uint32_t bits = 0;
    bits |= support.npot ? kNpot : 0u;
    bits |= support.pvrtc ? kPvrtc : 0u;
    bits |= support.etc1 ? kEtc1 : 0u;
    bits |= support.bgra8888 ? kBgra8888 : 0u;
    gDeviceSupport.store(bits);
}

ImageDeviceSupport Image::getDeviceSupport() {
    const uint32_t bits = gDeviceSupport.load();
    ImageDeviceSupport support;
    support.npot = (bits & kNpot) != 0;
    support.pvrtc = (bits & kPvrtc) != 0;
    support.etc1 = (bits & kEtc1) != 0;
    support.bgra8888 = (bits & kBgra8888) != 0;
    return support;
}

const Image::PixelFormatInfo& Image::getPixelFormatInfo(PixelFormat format) {
    switch (format) {
        case PF::BGRA8888: return kBGRA8888;
        case PF::RGBA8888: return kRGBA8888;
        case PF::RGB888: return kRGB888;
        case PF::RGB565: return kRGB565;
        case PF::A8: return kA8;
        case PF::I8: return kI8;
        case PF::AI88: return kAI88;
        case PF::RGBA4444: return kRGBA4444;
        case PF::RGB5A1: return kRGB5A1;
        case PF::PVRTC4: return kPVRTC4;
        case PF::PVRTC4A: return kPVRTC4A;
        case PF::PVRTC2: return kPVRTC2;
        case PF::PVRTC2A: return kPVRTC2A;
        case PF::ETC1: return kETC1;
        case PF::ETC2_RGB: return kETC2RGB;
        case PF::ETC2_RGBA: return kETC2RGBA;
        case PF::S3TC_DXT1: return kDXT1;
        case PF::S3TC_DXT3: return kDXT3;
        case PF::S3TC_DXT5: return kDXT5;
        case PF::NONE: break;
    }
    // Formats without an entry, NONE included, get kEmptyInfo, so callers always receive a
    // reference to a static object.
    return kEmptyInfo;
}

const Image::PixelFormatInfo& Image::getPixelFormatInfo() const {
    return getPixelFormatInfo(_renderFormat);
}

// ---------------------------------------------------------------------------------------------
// PKM headers: "PKM ", version, format, padded width and height, width and height.

namespace {

// "PKM " and the two-character version.
bool pkmHasMagic(const unsigned char* header, const char* version) {
    // Compares the four-byte tag, then the two version characters: "10" for ETC1 and "20" for
    // ETC2.
    return std::memcmp(header, "PKM ", 4) == 0 && std::memcmp(header + 4, version, 2) == 0;
}

// The padded size is the real one rounded up to whole 4 x 4 blocks.
bool pkmPaddingIsValid(const unsigned char* header) {
    // The padded size must exceed the real one by less than one 4-pixel block in each direction.
    // Width 13 with padded width 16 passes; width 12 with padded width 16 fails.
    const uint16_t paddedWidth = readBE16(header + 8), paddedHeight = readBE16(header + 10);
    const uint16_t width = readBE16(header + 12), height = readBE16(header + 14);
    return paddedWidth >= width && paddedWidth - width < 4 && paddedHeight >= height &&
           paddedHeight - height < 4;
}

}  // namespace

bool Image::pkmEtc1HeaderIsValid(const unsigned char* header) {
    // ETC1 headers also need a format field of 0 at byte 6.
    return pkmHasMagic(header, "10") && readBE16(header + 6) == 0 && pkmPaddingIsValid(header);
}

uint16_t Image::pkmEtc1Width(const unsigned char* header) {
    return readBE16(header + 12);
}

uint16_t Image::pkmEtc1Height(const unsigned char* header) {
    return readBE16(header + 14);
}

bool Image::pkmEtc2HeaderIsValid(const unsigned char* header) {
    if (!pkmHasMagic(header, "20")) {
        return false;
    }
    const uint16_t format = readBE16(header + 6);
    // Only formats 1 and 3 are accepted; decodeEtc2Pkm maps 1 to ETC2_RGB and the other to
    // ETC2_RGBA.
    return (format == 1 || format == 3) && pkmPaddingIsValid(header);
}

uint16_t Image::pkmEtc2Width(const unsigned char* header) {
    return readBE16(header + 12);
}

uint16_t Image::pkmEtc2Height(const unsigned char* header) {
    return readBE16(header + 14);
}

uint16_t Image::pkmEtc2Format(const unsigned char* header) {
    return readBE16(header + 6);
}

// ---------------------------------------------------------------------------------------------
// Life cycle

Image::Image() = default;

Image::~Image() {
    // _data is released with std::free, so every block placed in it must come from a
    // malloc-compatible allocator.
    std::free(_data);
}

// Leaves _fileType and _filePath as they are. Mip entries are cleared so that none still points
// into the freed block.
void Image::reset() {
    std::free(_data);
    _data = nullptr;
    _dataLength = 0;
    _width = 0;
    _height = 0;
    _renderFormat = PixelFormat::NONE;
    for (auto& mipmap : _mipmaps) {
        mipmap = MipmapInfo();
    }
    _numberOfMipmaps = 0;
    _hasPremultipliedAlpha = false;
}

bool Image::copyPayload(const unsigned char* bytes, int64_t length) {
    // At least one byte is allocated, so a zero-length payload still yields a non-null block. The
    // earlier block must already be freed (reset does this), since _data is overwritten.
    _data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(std::max<int64_t>(length, 1))));
    if (!_data) {
        log("Image: out of memory for %lld bytes", static_cast<long long>(length));
        return false;
    }
    if (length > 0) {
        std::memcpy(_data, bytes, static_cast<size_t>(length));
    }
    _dataLength = length;
    return true;
}

// Copies first and only then sets format and size; if allocation fails, those fields keep their
// earlier values.
bool Image::adoptPayload(const unsigned char* bytes, int64_t length, PixelFormat format,
                         uint32_t width, uint32_t height) {
    if (!copyPayload(bytes, length)) {
        return false;
    }
    _renderFormat = format;
    _width = static_cast<int>(width);
    _height = static_cast<int>(height);
    return true;
}

void Image::appendMipLevel(uint64_t offset, uint64_t length) {
    // Mip entries point into _data, so this must run after the payload is in place; offset and
    // length are stored as int32_t. Every caller keeps _numberOfMipmaps below kMaxMipmaps.
    MipmapInfo& level = _mipmaps[_numberOfMipmaps++];
    level.address = _data + offset;
    level.offset = static_cast<int32_t>(offset);
    level.length = static_cast<int32_t>(length);
}

bool Image::initWithImageFile(const std::string& path) {
    // The path is recorded even when reading the file fails.
    _filePath = path;
    FileUtils* files = FileUtils::getInstance();
    if (!files) {
        return false;
    }
    const Data data = files->getDataFromFile(path);
    if (data.isNull()) {
        return false;
    }
    return initWithImageData(data.getBytes(), data.getSize());
}

bool Image::initWithImageData(const unsigned char* data, int64_t dataLength) {
    if (!data || dataLength <= 0) {
        return false;
    }
    // reset() runs only after the input is known to be non-empty, so a rejected call leaves the
    // previous image intact.
    reset();
    // CCZ containers and gzip streams are unwrapped first; the inflated block lives until the
    // decoder has copied what it keeps.
    const size_t length = static_cast<size_t>(dataLength);
    unsigned char* unpacked = nullptr;
    int64_t unpackedLen = 0;
    // Both inflaters hand back a block through unpacked; it is freed on failure as well as after
    // decoding.
    if (ZipUtils::isCCZBuffer(data, length)) {
        unpackedLen = ZipUtils::inflateCCZBuffer(data, length, &unpacked);
        if (unpackedLen <= 0 || !unpacked) {
            log("Image: cannot unpack CCZ data");
            std::free(unpacked);
            return false;
        }
    } else if (ZipUtils::isGZipBuffer(data, length)) {
        unpackedLen = static_cast<int64_t>(ZipUtils::inflateMemory(data, length, &unpacked));
        if (unpackedLen <= 0 || !unpacked) {
            log("Image: cannot inflate gzip data");
            std::free(unpacked);
            return false;
        }
    }
    // Every decoder copies or converts what it keeps, which is why the inflated block can be freed
    // straight after.
    const bool ok = unpacked ? decode(unpacked, unpackedLen) : decode(data, dataLength);
    std::free(unpacked);
    return ok;
}

// Checks run in a fixed order and the first match wins. Each one requires enough bytes for the
// fields it reads; for example, PVR needs 52 so that the tag at byte 44 and the whole header can
// be read.
Image::FileType Image::detectFileType(const unsigned char* data, int64_t dataLength) {
    static const unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (dataLength > 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        return FileType::PNG;
    }
    if (dataLength >= 5 && data[0] == 0xFF && data[1] == 0xD8) {
        return FileType::JPEG;
    }
    if (dataLength > 4 && (std::memcmp(data, "II\x2A\x00", 4) == 0 ||
                        std::memcmp(data, "MM\x00\x2A", 4) == 0)) {
        return FileType::TIFF;
    }
    if (dataLength > 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        return FileType::WEBP;
    }
    // A version-2 file carries its tag at byte 44. Otherwise the first little-endian word must
    // equal this constant, and decodePvr sends such files to the version-3 reader.
    if (dataLength > 51 && (std::memcmp(data + 44, "PVR!", 4) == 0 || readLE32(data) == 0x03525650)) {
        return FileType::PVR;
    }
    if (dataLength >= 16 && pkmEtc1HeaderIsValid(data)) {
        return FileType::ETC1;
    }
    if (dataLength >= 16 && pkmEtc2HeaderIsValid(data)) {
        return FileType::ETC2;
    }
    // Only three bytes are compared here; decodeDds then checks the length and the block format.
    if (dataLength >= 3 && std::memcmp(data, "DDS", 3) == 0) {
        return FileType::S3TC;
    }
    return FileType::UNKNOWN;
}

bool Image::decode(const unsigned char* data, int64_t dataLength) {
    // _fileType is set even when the chosen decoder then fails.
    _fileType = detectFileType(data, dataLength);
    switch (_fileType) {
        case FileType::PNG: return decodePng(data, dataLength);
        case FileType::JPEG: return decodeJpeg(data, dataLength);
        case FileType::TIFF: return decodeTiff(data, dataLength);
        case FileType::WEBP: return decodeWebp(data, dataLength);
        case FileType::PVR: return decodePvr(data, dataLength);
        case FileType::ETC1: return decodeEtc1Pkm(data, dataLength);
        case FileType::ETC2: return decodeEtc2Pkm(data, dataLength);
        case FileType::S3TC: return decodeDds(data, dataLength);
        // TGA has no signature, so any unmatched data is tried as TGA, and the loader's status
        // decides.
        default: return decodeTga(data, dataLength);
    }
}

// bitsPerComponent is ignored: the data is always taken as 8-bit RGBA.
bool Image::initWithRawData(const unsigned char* data, int64_t dataLength, int width, int height,
                            int /*bitsPerComponent*/, bool premultiplied) {
    if (width <= 0 || height <= 0 || !data) {
        return false;
    }
    if (!checkImageSize(width, height, "raw")) {
        return false;
    }
    // Exactly width x height x 4 bytes are copied and any extra input is ignored. A 2 x 3 image
    // needs 24 bytes, so 23 bytes are refused; checkImageSize keeps the product well within
    // int64_t.
    const int64_t needed = static_cast<int64_t>(width) * height * 4;
    if (dataLength < needed) {
        log("Image: raw data of %lld bytes is shorter than %d x %d RGBA pixels",
            static_cast<long long>(dataLength), width, height);
        return false;
    }
    reset();
    if (!copyPayload(data, needed)) {
        return false;
    }
    _width = width;
    _height = height;
    _renderFormat = PixelFormat::RGBA8888;
    _hasPremultipliedAlpha = premultiplied;
    return true;
}

// Assumes 4 bytes per pixel; the only caller passes RGBA8888 images.
void Image::premultiplyAlpha() {
    const int64_t count = static_cast<int64_t>(_width) * _height;
    unsigned char* p = _data;
    for (int64_t i = 0; i < count; ++i, p += 4) {
        // Multiplies by alpha + 1 and shifts by 8 instead of dividing by 255. Alpha 255 keeps a
        // channel unchanged (c * 256 >> 8 = c), alpha 0 gives 0, and alpha 128 turns 200 into 200
        // * 129 >> 8 = 100.
        const unsigned alpha = p[3] + 1u;
        p[0] = static_cast<unsigned char>((p[0] * alpha) >> 8);
        p[1] = static_cast<unsigned char>((p[1] * alpha) >> 8);
        p[2] = static_cast<unsigned char>((p[2] * alpha) >> 8);
    }
    _hasPremultipliedAlpha = true;
}

// ---------------------------------------------------------------------------------------------
// PNG, JPEG, TIFF, WebP

bool Image::adoptDecodedPixels(PixelDecoder decoder, const char* kind, const unsigned char* data,
                               int64_t dataLength, int* channels) {
    gamehost_pixels pixels;
    char error[256] = {0};
    // The decoder is given the current size limits. On success the image takes the returned block
    // as its own; on failure the decoder's error text is logged.
    if (!decoder(data, static_cast<size_t>(dataLength), gMaxWidth.load(), gMaxHeight.load(), &pixels,
                 error, sizeof(error))) {
        log("Image: %s decoding failed: %s", kind, error);
        return false;
    }
    _data = pixels.pixels;
    _dataLength = static_cast<int64_t>(pixels.length);
    _width = static_cast<int>(pixels.width);
    _height = static_cast<int>(pixels.height);
    *channels = pixels.channels;
    return true;
}

bool Image::decodePng(const unsigned char* data, int64_t dataLength) {
    int channels = 0;
    if (!adoptDecodedPixels(gamehost_png_decode, "PNG", data, dataLength, &channels)) {
        return false;
    }
    // One channel is grey, two are grey plus alpha and three are RGB; any other count is taken as
    // RGBA.
    switch (channels) {
        case 1: _renderFormat = PixelFormat::I8; break;
        case 2: _renderFormat = PixelFormat::AI88; break;
        case 3: _renderFormat = PixelFormat::RGB888; break;
        default: _renderFormat = PixelFormat::RGBA8888; break;
    }
    _hasPremultipliedAlpha = false;
    // Premultiplication is applied only to four-channel PNGs, and only when setPngPremultiply
    // turned it on.
    if (_renderFormat == PixelFormat::RGBA8888 && gPngPremultiply.load()) {
        premultiplyAlpha();
    }
    return true;
}

bool Image::decodeJpeg(const unsigned char* data, int64_t dataLength) {
    int channels = 0;
    if (!adoptDecodedPixels(gamehost_jpeg_decode, "JPEG", data, dataLength, &channels)) {
        return false;
    }
    // JPEG has no alpha: one channel is grey, anything else is RGB.
    _renderFormat = channels == 1 ? PixelFormat::I8 : PixelFormat::RGB888;
    _hasPremultipliedAlpha = false;
    return true;
}

bool Image::decodeTiff(const unsigned char* data, int64_t dataLength) {
    TiffSource source{data, static_cast<uint64_t>(dataLength), 0};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, nullptr);
    // libtiff may allocate at most one block of the configured raster size or 64 MiB, whichever is
    // larger; the default 16384 x 16384 x 4 gives 1 GiB.
    const uint64_t maxBytes = static_cast<uint64_t>(gMaxWidth.load()) * gMaxHeight.load() * 4;
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(std::max<uint64_t>(maxBytes, 64u << 20)));
    // The name is only a label for libtiff's messages. All I/O goes through the memory callbacks
    // over source, which lives until TIFFClose below.
    TIFF* tif = TIFFClientOpenExt("file.tif", "r", &source, tiffRead, tiffWrite, tiffSeek,
                                  tiffClose, tiffSize, tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        return false;
    }
    bool ok = false;
    uint32_t width = 0, height = 0;
    // A missing tag leaves width or height at 0, which checkImageSize refuses.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (checkImageSize(width, height, "TIFF")) {
        // The block is sized for the 32-bit words that TIFFReadRGBAImageOriented writes, top row
        // first.
        const uint64_t length = static_cast<uint64_t>(width) * height * 4;
        _data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length)));
        if (!_data) {
            log("Image: out of memory for a %u x %u TIFF", width, height);
        } else {
            _dataLength = static_cast<int64_t>(length);
            _width = static_cast<int>(width);
            _height = static_cast<int>(height);
            _renderFormat = PixelFormat::RGBA8888;
            // The raster is written straight into the image's block.
            if (TIFFReadRGBAImageOriented(tif, width, height, reinterpret_cast<uint32_t*>(_data),
                                          ORIENTATION_TOPLEFT, 0)) {
                // Only a complete read marks the image as loaded; TIFFClose runs on every path
                // once the handle is open.
                _hasPremultipliedAlpha = true;
                ok = true;
            }
        }
    }
    TIFFClose(tif);
    return ok;
}

bool Image::decodeWebp(const unsigned char* data, int64_t dataLength) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        return false;
    }
    const size_t size = static_cast<size_t>(dataLength);
    // Features are read from the header before allocating, so oversized or empty images are
    // refused without decoding.
    if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK ||
        config.input.width == 0 || config.input.height == 0) {
        log("Image: not a decodable WebP image");
        return false;
    }
    if (!checkImageSize(config.input.width, config.input.height, "WebP")) {
        return false;
    }
    const bool alpha = config.input.has_alpha != 0;
    const int bytesPerPixel = alpha ? 4 : 3;
    _width = config.input.width;
    _height = config.input.height;
    _renderFormat = alpha ? PixelFormat::RGBA8888 : PixelFormat::RGB888;
    _hasPremultipliedAlpha = alpha;
    const uint64_t length = static_cast<uint64_t>(_width) * _height * bytesPerPixel;
    _data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length)));
    if (!_data) {
        log("Image: out of memory for a %d x %d WebP", _width, _height);
        return false;
    }
    _dataLength = static_cast<int64_t>(length);
    // MODE_rgbA makes libwebp write premultiplied alpha, matching _hasPremultipliedAlpha. Rows are
    // packed tightly, so 100 RGBA pixels use 400 bytes per row.
    config.output.colorspace = alpha ? MODE_rgbA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = _data;
    config.output.u.RGBA.stride = _width * bytesPerPixel;
    config.output.u.RGBA.size = static_cast<size_t>(length);
    const VP8StatusCode status = WebPDecode(data, size, &config);
    // With external memory, freeing the decoder buffer leaves _data in place.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        log("Image: WebP decoding failed (%d)", static_cast<int>(status));
        std::free(_data);
        _data = nullptr;
        _dataLength = 0;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Compressed texture files

bool Image::decodePvr(const unsigned char* data, int64_t dataLength) {
    // Files without the version-2 tag are taken as version 3; detectFileType has already found one
    // of the two marks.
    if (dataLength >= 52 && std::memcmp(data + 44, "PVR!", 4) == 0) {
        return decodePvrVersion2(data, dataLength);
    }
    return decodePvrVersion3(data, dataLength);
}

bool Image::decodePvrVersion2(const unsigned char* data, int64_t dataLength) {
    constexpr int64_t kHeader = 52;
    if (dataLength < kHeader) {
        return false;
    }
    // Version-2 files carry no premultiplication mark, so the process-wide setting decides.
    _hasPremultipliedAlpha = gPvrPremultiplied.load();
    // Version-2 headers give height at byte 4, width at 8, flags at 16 (pixel type in the low
    // byte) and the pixel data length at 20.
    const uint32_t height = readLE32(data + 4);
    const uint32_t width = readLE32(data + 8);
    const uint32_t flags = readLE32(data + 16);
    const uint32_t headerDataLength = readLE32(data + 20);

    // The power-of-two rule applies only when the device lacks NPOT support; in that case 256 x
    // 128 passes and 100 x 100 fails.
    if (!(gDeviceSupport.load() & kNpot) && (!isPowerOfTwo(width) || !isPowerOfTwo(height))) {
        log("Image: PVR size %u x %u is not a power of two", width, height);
        return false;
    }
    const PixelFormat format = pvr2Format(flags & 0xFF);
    if (format == PixelFormat::NONE) {
        log("Image: unsupported PVR pixel type 0x%02x", flags & 0xFF);
        return false;
    }
    if (!deviceAccepts(format) || !checkImageSize(width, height, "PVR")) {
        return false;
    }
    const int64_t payload = dataLength - kHeader;
    // The header's data length counts only up to what the file holds, so levels never reach past
    // the copied payload, although the whole payload is copied.
    const uint64_t pixelDataLength = std::min<uint64_t>(headerDataLength, static_cast<uint64_t>(payload));
    if (!adoptPayload(data + kHeader, payload, format, width, height)) {
        return false;
    }

    uint64_t consumed = 0;
    uint32_t levelWidth = width, levelHeight = height;
    // Each pass consumes at least one byte, since a level is never empty and remaining is
    // positive, so the loop ends. Levels follow the byte length, not a count.
    while (consumed < pixelDataLength) {
        if (_numberOfMipmaps == kMaxMipmaps) {
            log("Image: PVR file has more than %d mip levels", kMaxMipmaps);
            return false;
        }
        consumed +=
            appendPvrLevel(format, consumed, pixelDataLength - consumed, &levelWidth, &levelHeight);
    }
    if (_numberOfMipmaps == 0) {
        log("Image: PVR file holds no pixel data");
        return false;
    }
    return true;
}

uint64_t Image::appendPvrLevel(PixelFormat format, uint64_t offset, uint64_t remaining,
                               uint32_t* levelWidth, uint32_t* levelHeight) {
    // The last level is cut to what remains. Sizes halve and stop at 1: 256 x 64 becomes 128 x 32,
    // and 1 x 1 stays 1 x 1. The bytes taken are returned so callers can advance their offset.
    const uint64_t size = std::min(pvrLevelSize(format, *levelWidth, *levelHeight), remaining);
    appendMipLevel(offset, size);
    *levelWidth = std::max(*levelWidth >> 1, 1u);
    *levelHeight = std::max(*levelHeight >> 1, 1u);
    return size;
}

bool Image::decodePvrVersion3(const unsigned char* data, int64_t dataLength) {
    constexpr int64_t kHeader = 52;
    if (dataLength < kHeader) {
        return false;
    }
    // Version-3 headers give flags at byte 4, a 64-bit pixel format at 8, height at 24, width at
    // 28, the level count at 44 and the metadata length at 48; the metadata sits between header
    // and pixels.
    const uint32_t flags = readLE32(data + 4);
    const uint64_t pixelFormat = readLE64(data + 8);
    const uint32_t height = readLE32(data + 24);
    const uint32_t width = readLE32(data + 28);
    const uint32_t mipmapCount = readLE32(data + 44);
    const uint32_t metadataLength = readLE32(data + 48);

    const PixelFormat format = pvr3Format(pixelFormat);
    if (format == PixelFormat::NONE) {
        log("Image: unsupported PVR pixel format 0x%016llx",
            static_cast<unsigned long long>(pixelFormat));
        return false;
    }
    if (!deviceAccepts(format) || !checkImageSize(width, height, "PVR")) {
        return false;
    }
    if (mipmapCount == 0 || mipmapCount > kMaxMipmaps) {
        log("Image: PVR file with %u mip levels", mipmapCount);
        return false;
    }
    // Checked before the subtraction below so that payload cannot go negative. It may be 0, which
    // then yields no levels and a refusal.
    if (metadataLength > static_cast<uint64_t>(dataLength - kHeader)) {
        log("Image: PVR metadata passes the end of the file");
        return false;
    }
    // The flag value 2 marks premultiplied colour.
    _hasPremultipliedAlpha = (flags & 2u) != 0;
    const int64_t payload = dataLength - kHeader - metadataLength;
    if (!adoptPayload(data + kHeader + metadataLength, payload, format, width, height)) {
        return false;
    }

    uint64_t consumed = 0;
    uint32_t levelWidth = width, levelHeight = height;
    // Stops at the header's level count or at the end of the data, whichever comes first; version
    // 3 makes no power-of-two check.
    for (uint32_t i = 0; i < mipmapCount && consumed < static_cast<uint64_t>(payload); ++i) {
        consumed += appendPvrLevel(format, consumed, static_cast<uint64_t>(payload) - consumed,
                                   &levelWidth, &levelHeight);
    }
    if (_numberOfMipmaps == 0) {
        log("Image: PVR file holds no pixel data");
        return false;
    }
    return true;
}

bool Image::decodeEtc1Pkm(const unsigned char* data, int64_t dataLength) {
    if (dataLength < 16 || !pkmEtc1HeaderIsValid(data)) {
        return false;
    }
    // Even a valid ETC1 file is refused once its size is logged; nothing is loaded.
    log("Image: ETC1 data (%u x %u) cannot be uploaded on this platform", pkmEtc1Width(data),
        pkmEtc1Height(data));
    return false;
}

bool Image::decodeEtc2Pkm(const unsigned char* data, int64_t dataLength) {
    constexpr int64_t kHeader = 16;
    if (dataLength < kHeader || !pkmEtc2HeaderIsValid(data)) {
        return false;
    }
    const uint16_t width = pkmEtc2Width(data);
    const uint16_t height = pkmEtc2Height(data);
    if (!checkImageSize(width, height, "ETC2")) {
        return false;
    }
    const int64_t payload = dataLength - kHeader;
    if (payload == 0) {
        log("Image: ETC2 file holds no pixel data");
        return false;
    }
    const PixelFormat format =
        pkmEtc2Format(data) == 1 ? PixelFormat::ETC2_RGB : PixelFormat::ETC2_RGBA;
    if (!adoptPayload(data + kHeader, payload, format, width, height)) {
        return false;
    }
    // A single level covers the whole payload, with its length capped to fit int32_t.
    _numberOfMipmaps = 1;
    _mipmaps[0].address = _data;
    _mipmaps[0].offset = 0;
    _mipmaps[0].length = static_cast<int32_t>(std::min<int64_t>(payload, INT32_MAX));
    return true;
}

bool Image::decodeDds(const unsigned char* data, int64_t dataLength) {
    constexpr int64_t kHeader = 128;
    if (dataLength < kHeader) {
        log("Image: DDS file shorter than its header");
        return false;
    }
    // DDS headers give height at byte 12, width at 16, the level count at 28 (0 is read as 1) and
    // the four-character block format at 84; pixel data starts at byte 128.
    const uint32_t height = readLE32(data + 12);
    const uint32_t width = readLE32(data + 16);
    const uint32_t mipmapCount = std::max<uint32_t>(readLE32(data + 28), 1);
    PixelFormat format = PixelFormat::NONE;
    // DXT3 and DXT5 use 16 bytes per 4 x 4 block, DXT1 uses 8.
    uint32_t blockBytes = 16;
    if (std::memcmp(data + 84, "DXT1", 4) == 0) {
        format = PixelFormat::S3TC_DXT1;
        blockBytes = 8;
    } else if (std::memcmp(data + 84, "DXT3", 4) == 0) {
        format = PixelFormat::S3TC_DXT3;
    } else if (std::memcmp(data + 84, "DXT5", 4) == 0) {
        format = PixelFormat::S3TC_DXT5;
    } else {
        log("Image: DDS file with an unsupported format");
        return false;
    }
    if (!checkImageSize(width, height, "DDS")) {
        return false;
    }
    if (mipmapCount > kMaxMipmaps) {
        log("Image: DDS file with %u mip levels", mipmapCount);
        return false;
    }
    const int64_t payload = dataLength - kHeader;
    if (!adoptPayload(data + kHeader, payload, format, width, height)) {
        return false;
    }

    uint64_t offset = 0;
    uint32_t levelWidth = width, levelHeight = height;
    for (uint32_t i = 0; i < mipmapCount && (levelWidth || levelHeight) &&
                         offset < static_cast<uint64_t>(payload);
         ++i) {
        // Each level counts whole 4 x 4 blocks, at least one in each direction. A 100 x 60 DXT5
        // level is 25 * 15 * 16 = 6000 bytes and the next, 50 x 30, is 13 * 8 * 16 = 1664. Sizes
        // are cut to the remaining payload, and the loop ends at the level count, at 0 x 0 or at
        // the end of the data.
        const uint64_t size = std::max<uint64_t>(1, (levelWidth + 3ull) / 4) *
                              std::max<uint64_t>(1, (levelHeight + 3ull) / 4) * blockBytes;
        const uint64_t clamped = std::min(size, static_cast<uint64_t>(payload) - offset);
        appendMipLevel(offset, clamped);
        offset += clamped;
        levelWidth >>= 1;
        levelHeight >>= 1;
    }
    if (_numberOfMipmaps == 0) {
        log("Image: DDS file holds no pixel data");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// TGA

bool Image::decodeTga(const unsigned char* data, int64_t dataLength) {
    // The loader is given the size limits; the record it returns must be freed here whatever its
    // status.
    TgaRecord* record = loadTgaFromBuffer(data, static_cast<size_t>(dataLength), gMaxWidth.load(),
                                          gMaxHeight.load());
    if (!record) {
        return false;
    }
    bool ok = false;
    if (record->status == TGA_OK) {
        ok = initWithTgaRecord(record);
    } else {
        log("Image: unrecognised image data (TGA status %d)", record->status);
    }
    freeTgaRecord(record);
    return ok;
}

bool Image::initWithTgaRecord(TgaRecord* record) {
    if (!record || record->status != TGA_OK || !record->data) {
        return false;
    }
    PixelFormat format = PixelFormat::NONE;
    // Types 2 and 10 are uncompressed and run-length true colour, and type 3 is uncompressed
    // greyscale; other types and depths are refused before the image is touched.
    if (record->imageType == 2 || record->imageType == 10) {
        switch (record->pixelDepth) {
            case 32: format = PixelFormat::RGBA8888; break;
            case 24: format = PixelFormat::RGB888; break;
            case 16: format = PixelFormat::RGB5A1; break;
            default: break;
        }
    } else if (record->imageType == 3 && record->pixelDepth == 8) {
        format = PixelFormat::I8;
    }
    if (format == PixelFormat::NONE) {
        log("Image: unsupported TGA layout (type %u, %u bits)", record->imageType, record->pixelDepth);
        return false;
    }
    reset();
    _width = record->width;
    _height = record->height;
    // The record's block is taken over and its pointer cleared, so freeing the record afterwards
    // leaves the pixels to the image.
    _data = record->data;
    record->data = nullptr;
    // Assumes tightly packed rows: 10 x 10 at 24 bits gives 300 bytes.
    _dataLength = static_cast<int64_t>(_width) * _height * (record->pixelDepth / 8);
    _fileType = FileType::TGA;
    _renderFormat = format;
    _hasPremultipliedAlpha = false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Saving

bool Image::encode(FILE* file, bool png, bool toRGB, int jpegQuality, const std::string& name) const {
    if (_renderFormat != PixelFormat::RGBA8888 && _renderFormat != PixelFormat::RGB888) {
        log("Image: only RGBA8888 and RGB888 images can be saved");
        return false;
    }
    const int sourceChannels = _renderFormat == PixelFormat::RGBA8888 ? 4 : 3;
    const uint64_t pixelCount = static_cast<uint64_t>(_width) * static_cast<uint64_t>(_height);
    if (!_data || _width <= 0 || _height <= 0 ||
        static_cast<uint64_t>(_dataLength) < pixelCount * sourceChannels) {
        log("Image: nothing to save");
        return false;
    }
    const bool alpha = hasAlpha();
    // JPEG output always has three channels; PNG keeps four only when the image has alpha and
    // toRGB is false.
    const int channels = (!png || toRGB || !alpha) ? 3 : 4;

    // The pixels to write: the image's own block, or a converted copy.
    unsigned char* converted = nullptr;
    const unsigned char* pixels = _data;
    if (channels == 3 && alpha) {
        // Dropping alpha copies the first three bytes of each four-byte pixel into a new, packed
        // block.
        converted = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(pixelCount * 3)));
        if (!converted) {
            log("Image: out of memory while saving %s", name.c_str());
            return false;
        }
        for (uint64_t i = 0; i < pixelCount; ++i) {
            std::memcpy(converted + i * 3, _data + i * 4, 3);
        }
        pixels = converted;
    } else if (channels == 4 && _hasPremultipliedAlpha) {
        // Files hold straight alpha: undo the premultiplication.
        converted = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(pixelCount * 4)));
        if (!converted) {
            log("Image: out of memory while saving %s", name.c_str());
            return false;
        }
        for (uint64_t i = 0; i < pixelCount; ++i) {
            const unsigned char* in = _data + i * 4;
            unsigned char* out = converted + i * 4;
            const unsigned a = in[3];
            for (int c = 0; c < 3; ++c) {
                // Rounded division undoes premultiplication: colour 64 with alpha 128 becomes (64
                // * 255 + 64) / 128 = 128. Results are capped at 255, and fully transparent pixels
                // get colour 0.
                out[c] = a == 0 ? 0
                                : static_cast<unsigned char>(
                                      std::min(255u, (in[c] * 255u + a / 2) / a));
            }
            out[3] = static_cast<unsigned char>(a);
        }
        pixels = converted;
    }
    char error[256] = {0};
    const uint32_t w = static_cast<uint32_t>(_width), h = static_cast<uint32_t>(_height);
    // Quality is clamped to 1..100 and used only for JPEG.
    const int quality = std::max(1, std::min(100, jpegQuality));
    const bool ok = png ? gamehost_png_encode(file, pixels, w, h, channels, error, sizeof(error)) != 0
                        : gamehost_jpeg_encode(file, pixels, w, h, quality, error, sizeof(error)) != 0;
    if (!ok) {
        log("Image: encoding %s failed: %s", name.c_str(), error);
    }
    // The converted copy, if any, is freed whether encoding succeeded or not.
    std::free(converted);
    return ok;
}

bool Image::saveToFile(const std::string& filename, bool toRGB) {
    std::string lower = filename;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Any ".png" in the name, case ignored, selects PNG; everything else is saved as JPEG at
    // quality 100.
    const bool png = lower.find(".png") != std::string::npos;

    // Written to a temporary file beside the target, then moved into place.
    std::string temporary = filename + ".XXXXXX";
    // mkstemp replaces the six X's in place with a unique suffix and opens the file, so the target
    // itself is never left half written.
    const int fd = mkstemp(&temporary[0]);
    bool ok = false;
    if (fd < 0) {
        log("Image: cannot create a file beside %s: %s", filename.c_str(), std::strerror(errno));
    } else {
        // If fdopen fails, the descriptor is closed directly; once it succeeds, fclose closes it.
        FILE* file = fdopen(fd, "wb");
        if (!file) {
            close(fd);
        } else {
            ok = encode(file, png, toRGB, 100, filename);
            // Flush and close failures count as failed writes, since buffered data may not have
            // reached the file.
            if (std::fflush(file) != 0) {
                ok = false;
            }
            if (std::fclose(file) != 0) {
                ok = false;
            }
        }
        // rename replaces the target in one step; on any failure the temporary file is removed
        // instead.
        if (ok && std::rename(temporary.c_str(), filename.c_str()) != 0) {
            log("Image: cannot write %s: %s", filename.c_str(), std::strerror(errno));
            ok = false;
        }
        if (!ok) {
            std::remove(temporary.c_str());
        } else {
            // mkstemp makes the file private; give it the usual permissions.
            ::chmod(filename.c_str(), 0644);
        }
    }
    return ok;
}

bool Image::encodeToData(bool png, int jpegQuality, std::string* out) const {
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream grows its buffer as encode writes. buffer and size are final only after
    // fclose, which is why the copy comes after it.
    FILE* file = open_memstream(&buffer, &size);
    if (!file) {
        log("Image: out of memory while encoding");
        return false;
    }
    bool ok = encode(file, png, false, jpegQuality, png ? "(PNG in memory)" : "(JPEG in memory)");
    if (std::fclose(file) != 0) ok = false;
    // out may be null, in which case the encoded bytes are discarded and only success is reported.
    if (ok && out) out->assign(buffer, size);
    std::free(buffer);
    return ok;
}

}  // namespace engine
