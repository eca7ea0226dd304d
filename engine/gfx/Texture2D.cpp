/*
 * Creates a GL 2D texture and uploads its levels while keeping each level made without pixels
 * charged against the render-target budget. init checks the budget before resetting settings, then
 * runs specify. specify proposes per-level bytes, holds them, copies the options into the fields
 * and uploads each image through setImage, then sets sampling parameters and may generate mipmaps.
 * setImage and setSubImage prepare pixels through the state cache's unpack settings and length
 * check first. _levelTargetBytes and _targetCharge move together: the charge is always set to the
 * sum of the per-level array.
 */
#include "engine/gfx/Texture2D.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "engine/foundation/Log.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/StateCache.h"

namespace engine {
namespace renderer {

namespace {

// Zero is excluded explicitly; n & (n - 1) clears the lowest set bit, so 64 & 63 is 0 while 48 &
// 47 is 32.
bool isPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The largest of 8, 4 and 2 that divides the row size in bytes, else 1.
GLint alignmentForRow(uint32_t width, uint8_t bitsPerPixel) {
    // Example: width 3 at 24 bits is 9 bytes, giving alignment 1; width 4 at 32 bits is 16 bytes,
    // giving 8.
    uint32_t rowBytes = width * bitsPerPixel / 8;
    if (rowBytes % 8 == 0) return 8;
    if (rowBytes % 4 == 0) return 4;
    if (rowBytes % 2 == 0) return 2;
    return 1;
}

// Bytes GL reads for width x height client pixels with that unpack alignment; 0 when the format and
// type are not known here.
size_t bytesNeeded(GLenum format, GLenum type, uint32_t width, uint32_t height, GLint alignment) {
    size_t bytesPerPixel = gfxBytesPerPixel(format, type);
    if (bytesPerPixel == 0 || width == 0 || height == 0) return 0;
    size_t rowBytes = bytesPerPixel * width;
    size_t a = static_cast<size_t>(alignment > 0 ? alignment : 1);
    // Rows are padded up to the alignment, but the last row is not, since GL reads only its
    // pixels: 9-byte rows, alignment 4, height 3 give 12 * 2 + 9 = 33 bytes.
    size_t stride = (rowBytes + a - 1) / a * a;
    return stride * (height - 1) + rowBytes;
}

// Sets the unpack alignment and the software flip and premultiply flags, then prepares the pixels.
// False, with a log line, when the data is shorter than the image (nothing is uploaded then).
bool preparePixels(GLint alignment, bool flipY, bool premultiplyAlpha, bool compressed, GLenum format,
                   GLenum type, uint32_t width, uint32_t height, size_t length, uint8_t* data, int level) {
    gfxPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    gfxPixelStorei(GL_UNPACK_FLIP_Y_WEBGL, flipY);
    gfxPixelStorei(GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL, premultiplyAlpha);
    // Compressed data is passed with its own length, which GL checks; its blocks are never flipped or
    // premultiplied as if they were pixels.
    if (!data || compressed) return true;
    size_t needed = bytesNeeded(format, type, width, height, alignment);
    if (needed > length) {
        engine::log("E/renderer: Texture image data too short: level %d of %ux%u needs %zu bytes, got %zu", level,
                    width, height, needed, length);
        return false;
    }
    // The result is not checked because the tight size the flip needs (rowBytes * height) is never
    // more than the aligned size already checked against length.
    gfxFlipAndPremultiplyPixels(format, type, static_cast<GLsizei>(width), static_cast<GLsizei>(height), length,
                                data);
    return true;
}

// The bytes of a level made without pixels, which only drawing (or region uploads) fill: a render
// target's storage. A level with pixels, or a compressed one, holds 0.
uint64_t levelTargetBytes(const Texture::Image& image, bool compressed, GLenum format, GLenum type, uint32_t width,
                          uint32_t height) {
    if (image.data || compressed) return 0;
    return RenderTargetBudget::textureBytes(format, type, width, height);
}

template <size_t N>
uint64_t sumOf(const std::array<uint64_t, N>& levels) {
    uint64_t sum = 0;
    // Saturates at UINT64_MAX instead of wrapping, so an overflowing sum cannot come out small.
    for (uint64_t bytes : levels) sum = bytes > UINT64_MAX - sum ? UINT64_MAX : sum + bytes;
    return sum;
}

}  // namespace

bool Texture2D::init(DeviceGraphics* device, Options& options) {
    if (!device) return false;
    // An empty image list becomes one image with null data, so level 0 is allocated without
    // contents and counted as render-target bytes.
    if (options.images.empty()) options.images.push_back(Image{});
    // Refused options leave a texture set up again as it was, its settings included.
    LevelBytes levels;
    proposeLevels(options, levels);
    // Checked before Texture::init, because that call would already overwrite the size and
    // filters; specify checks again when it holds the bytes.
    if (!allowsLevels(levels, options.width, options.height, nullptr)) return false;
    Texture::init(device);
    _target = GL_TEXTURE_2D;
    // A new GL name for a texture set up again would leave the old texture behind.
    if (_glName == 0) glGenTextures(1, &_glName);
    return specify(options);
}

// The result of specify is dropped; only init reports it.
void Texture2D::update(Options& options) { specify(options); }

void Texture2D::proposeLevels(const Options& options, LevelBytes& levels) const {
    const size_t imageCount = options.images.size();
    // Level sizes halve per level: a 256-wide texture is 32 wide at level 3.
    for (size_t i = 0; i < kMaxLevels; ++i) {
        // Levels the options do not give keep what GL holds for them.
        levels[i] = i < imageCount ? levelTargetBytes(options.images[i], options.compressed, options.glFormat,
                                                      options.glType, options.width >> i, options.height >> i)
                                   : _levelTargetBytes[i];
    }
}

bool Texture2D::allowsLevels(const LevelBytes& levels, uint32_t width, uint32_t height, uint64_t* total) const {
    const uint64_t sum = sumOf(levels);
    if (total) *total = sum;
    if (RenderTargetBudget::allows(_targetCharge.bytes(), sum)) return true;
    char outcome[64];
    // The message gives the current size, because a refusal leaves _width and _height untouched;
    // snprintf truncates to the 64-byte buffer.
    snprintf(outcome, sizeof outcome, "the texture keeps its size of %u x %u", _width, _height);
    RenderTargetBudget::logRefusal("A texture", width, height, _targetCharge.bytes(), sum, outcome);
    return false;
}

bool Texture2D::holdLevels(const LevelBytes& levels, uint32_t width, uint32_t height) {
    uint64_t total = 0;
    if (!allowsLevels(levels, width, height, &total)) return false;
    // The charge and the per-level array are updated together so the charge stays their sum.
    _targetCharge.set(total);
    _levelTargetBytes = levels;
    return true;
}

void Texture2D::keepLevelAfterFailure(int32_t level, uint64_t before) {
    if (level < 0 || static_cast<size_t>(level) >= kMaxLevels) return;
    // GL may still hold the level it had, or nothing: the larger of the two stays counted.
    _levelTargetBytes[level] = std::max(_levelTargetBytes[level], before);
    _targetCharge.set(sumOf(_levelTargetBytes));
}

bool Texture2D::specify(Options& options) {
    // Copied before holdLevels overwrites _levelTargetBytes, so keepLevelAfterFailure can restore
    // a failed level's earlier bytes.
    const LevelBytes before = _levelTargetBytes;
    LevelBytes levels;
    proposeLevels(options, levels);
    if (!holdLevels(levels, options.width, options.height)) return false;

    _width = options.width;
    _height = options.height;
    _anisotropy = options.anisotropy;
    _minFilter = options.minFilter;
    _magFilter = options.magFilter;
    _mipFilter = options.mipFilter;
    _wrapS = options.wrapS;
    _wrapT = options.wrapT;
    _glInternalFormat = options.glInternalFormat;
    _glFormat = options.glFormat;
    _glType = options.glType;
    _compressed = options.compressed;
    _bpp = options.bpp;
    _hasMipmap = options.hasMipmap;

    bool generateMipmap = _hasMipmap;
    const size_t imageCount = options.images.size();
    if (imageCount > 1) {
        generateMipmap = false;
        uint32_t maxLength = std::max(_width, _height);
        // Example: 256 x 256 with 9 images ends at 256 >> 8 = 1 and passes; with 3 images it ends
        // at 64 and is logged. The count test stops a shift of 32 or more.
        uint32_t smallest = imageCount - 1 < 32 ? maxLength >> (imageCount - 1) : 0;
        if (smallest != 1) {
            engine::log("E/renderer (86): texture-2d mipmap is invalid, should have a 1x1 mipmap.");
        }
    }
    if (!isPowerOfTwo(_width) || !isPowerOfTwo(_height)) generateMipmap = false;

    // Bound with GL directly, not through gfxActiveTexture and gfxBindTexture, so the state
    // cache's unit records do not see this binding.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, _glName);
    bool made = true;
    for (size_t i = 0; i < imageCount; ++i) {
        ImageOption level;
        level.image = options.images[i];
        level.level = static_cast<int32_t>(i);
        // Sides beyond level 15 are 0, avoiding shifts past the 16-bit size.
        level.width = static_cast<uint16_t>(i < 16 ? _width >> i : 0);
        level.height = static_cast<uint16_t>(i < 16 ? _height >> i : 0);
        level.flipY = options.flipY;
        level.premultiplyAlpha = options.premultiplyAlpha;
        const LevelUpload upload = setImage(level);
        if (upload != LevelUpload::MADE && i < kMaxLevels) keepLevelAfterFailure(level.level, before[i]);
        // Data refused for being too short does not fail specify; only a GL error does.
        if (upload == LevelUpload::GL_FAILED) made = false;
    }
    // Runs after the uploads, while the texture is still bound on unit 0, since glTexParameteri
    // acts on the bound texture.
    setTexInfo();
    if (generateMipmap) {
        // The hint is set just before generation so it applies to this glGenerateMipmap.
        glHint(GL_GENERATE_MIPMAP_HINT, GL_NICEST);
        glGenerateMipmap(GL_TEXTURE_2D);
    }
    if (_device) {
        _device->rebindCurrentTexture(0);
        _device->renderTargetChanged(this);
    }
    return made;
}

void Texture2D::updateImage(ImageOption& option) {
    if (!_device) return;
    // Levels outside 0-15 are uploaded but not counted against the budget.
    const bool counted = option.level >= 0 && static_cast<size_t>(option.level) < kMaxLevels;
    uint64_t before = 0;
    if (counted) {
        before = _levelTargetBytes[option.level];
        LevelBytes levels = _levelTargetBytes;
        levels[option.level] = levelTargetBytes(option.image, _compressed, _glFormat, _glType, option.width, option.height);
        // A refused level returns before binding, so nothing is uploaded and the device is not
        // told.
        if (!holdLevels(levels, option.width, option.height)) return;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, _glName);
    if (setImage(option) != LevelUpload::MADE && counted) keepLevelAfterFailure(option.level, before);
    _device->rebindCurrentTexture(0);
    _device->renderTargetChanged(this);
}

void Texture2D::updateSubImage(SubImageOption& option) {
    if (!_device) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, _glName);
    // Region uploads change no level's budget bytes; a failure is neither reported nor recorded.
    setSubImage(option);
    _device->rebindCurrentTexture(0);
}

Texture2D::LevelUpload Texture2D::setImage(ImageOption& option) {
    GLint alignment = 1;
    // Alignment is taken from the row size only for mipmapped, uncompressed textures with a known
    // bpp; otherwise rows are read tightly packed.
    if (_hasMipmap && _bpp != 0 && !_compressed) alignment = alignmentForRow(option.width, _bpp);
    if (!preparePixels(alignment, option.flipY, option.premultiplyAlpha, _compressed, _glFormat, _glType,
                       option.width, option.height, option.image.length, option.image.data, option.level)) {
        return LevelUpload::DATA_REFUSED;
    }
    gfxTakeEarlierGLError();
    if (_compressed) {
        glCompressedTexImage2D(GL_TEXTURE_2D, option.level, _glInternalFormat, option.width, option.height, 0,
                               static_cast<GLsizei>(option.image.length), option.image.data);
    } else {
        glTexImage2D(GL_TEXTURE_2D, option.level, static_cast<GLint>(_glInternalFormat), option.width,
                     option.height, 0, _glFormat, _glType, option.image.data);
    }
    // The error is read right after the upload call, so it is reported for this level.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        engine::log("E/renderer: Texture level %d of %u x %u pixels could not be had from GL (%s)", option.level,
                    option.width, option.height, gfxGLErrorName(error).c_str());
        return LevelUpload::GL_FAILED;
    }
    return LevelUpload::MADE;
}

void Texture2D::setSubImage(SubImageOption& option) {
    GLint alignment = 1;
    if (!_hasMipmap && _bpp != 0 && !_compressed) alignment = alignmentForRow(option.width, _bpp);
    if (!preparePixels(alignment, option.flipY, option.premultiplyAlpha, _compressed, _glFormat, _glType,
                       option.width, option.height, option.imageDataLength, option.imageData, option.level)) {
        return;
    }
    if (_compressed) {
        glCompressedTexSubImage2D(GL_TEXTURE_2D, option.level, option.x, option.y, option.width, option.height,
                                  _glFormat, static_cast<GLsizei>(option.imageDataLength), option.imageData);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, option.level, option.x, option.y, option.width, option.height, _glFormat,
                        _glType, option.imageData);
    }
}

void Texture2D::setTexInfo() {
    const bool pot = isPowerOfTwo(_width) && isPowerOfTwo(_height);
    // Non-power-of-two sides force clamping, and the stored wrap modes are overwritten, so
    // getWrapS and getWrapT report clamp afterwards.
    if (!pot && (_wrapS != GL_CLAMP_TO_EDGE || _wrapT != GL_CLAMP_TO_EDGE)) {
        engine::log("W/renderer (270): WebGL1 doesn't support all wrap modes with NPOT textures");
        _wrapS = GL_CLAMP_TO_EDGE;
        _wrapT = GL_CLAMP_TO_EDGE;
    }
    uint8_t mipFilter = _hasMipmap ? _mipFilter : kMipFilterNone;
    // Example: a mipmapped 100 x 64 texture with linear filters gets GL_LINEAR instead of
    // GL_LINEAR_MIPMAP_LINEAR.
    if (!pot && _hasMipmap && mipFilter != kMipFilterNone) {
        engine::log("W/renderer (278): NPOT textures do not support mipmap filter");
        mipFilter = kMipFilterNone;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(glFilter(_minFilter, mipFilter)));
    // The magnifying filter never uses mip levels, so kMipFilterNone is passed.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                    static_cast<GLint>(glFilter(_magFilter, kMipFilterNone)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, _wrapS);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, _wrapT);
}

}  // namespace renderer
}  // namespace engine
