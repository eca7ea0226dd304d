#include "engine/gfx/Texture2D.h"

#include <algorithm>

#include "engine/foundation/Log.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/StateCache.h"

namespace engine {
namespace renderer {

namespace {

bool isPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The largest of 8, 4 and 2 that divides the row size in bytes, else 1.
GLint alignmentForRow(uint32_t width, uint8_t bitsPerPixel) {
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
    gfxFlipAndPremultiplyPixels(format, type, static_cast<GLsizei>(width), static_cast<GLsizei>(height), length,
                                data);
    return true;
}

}  // namespace

bool Texture2D::init(DeviceGraphics* device, Options& options) {
    if (!Texture::init(device)) return false;
    _target = GL_TEXTURE_2D;
    glGenTextures(1, &_glName);
    if (options.images.empty()) options.images.push_back(Image{});
    update(options);
    return true;
}

void Texture2D::update(Options& options) {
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
        uint32_t smallest = imageCount - 1 < 32 ? maxLength >> (imageCount - 1) : 0;
        if (smallest != 1) {
            engine::log("E/renderer (86): texture-2d mipmap is invalid, should have a 1x1 mipmap.");
        }
    }
    if (!isPowerOfTwo(_width) || !isPowerOfTwo(_height)) generateMipmap = false;

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, _glName);
    for (size_t i = 0; i < imageCount; ++i) {
        ImageOption level;
        level.image = options.images[i];
        level.level = static_cast<int32_t>(i);
        level.width = static_cast<uint16_t>(i < 16 ? _width >> i : 0);
        level.height = static_cast<uint16_t>(i < 16 ? _height >> i : 0);
        level.flipY = options.flipY;
        level.premultiplyAlpha = options.premultiplyAlpha;
        setImage(level);
    }
    setTexInfo();
    if (generateMipmap) {
        glHint(GL_GENERATE_MIPMAP_HINT, GL_NICEST);
        glGenerateMipmap(GL_TEXTURE_2D);
    }
    if (_device) _device->rebindCurrentTexture(0);
}

void Texture2D::updateImage(ImageOption& option) {
    if (!_device) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, _glName);
    setImage(option);
    _device->rebindCurrentTexture(0);
}

void Texture2D::updateSubImage(SubImageOption& option) {
    if (!_device) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, _glName);
    setSubImage(option);
    _device->rebindCurrentTexture(0);
}

void Texture2D::setImage(ImageOption& option) {
    GLint alignment = 1;
    if (_hasMipmap && _bpp != 0 && !_compressed) alignment = alignmentForRow(option.width, _bpp);
    if (!preparePixels(alignment, option.flipY, option.premultiplyAlpha, _compressed, _glFormat, _glType,
                       option.width, option.height, option.image.length, option.image.data, option.level)) {
        return;
    }
    if (_compressed) {
        glCompressedTexImage2D(GL_TEXTURE_2D, option.level, _glInternalFormat, option.width, option.height, 0,
                               static_cast<GLsizei>(option.image.length), option.image.data);
    } else {
        glTexImage2D(GL_TEXTURE_2D, option.level, static_cast<GLint>(_glInternalFormat), option.width,
                     option.height, 0, _glFormat, _glType, option.image.data);
    }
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
    if (!pot && (_wrapS != GL_CLAMP_TO_EDGE || _wrapT != GL_CLAMP_TO_EDGE)) {
        engine::log("W/renderer (270): WebGL1 doesn't support all wrap modes with NPOT textures");
        _wrapS = GL_CLAMP_TO_EDGE;
        _wrapT = GL_CLAMP_TO_EDGE;
    }
    uint8_t mipFilter = _hasMipmap ? _mipFilter : kMipFilterNone;
    if (!pot && _hasMipmap && mipFilter != kMipFilterNone) {
        engine::log("W/renderer (278): NPOT textures do not support mipmap filter");
        mipFilter = kMipFilterNone;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(glFilter(_minFilter, mipFilter)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                    static_cast<GLint>(glFilter(_magFilter, kMipFilterNone)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, _wrapS);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, _wrapT);
}

}  // namespace renderer
}  // namespace engine
