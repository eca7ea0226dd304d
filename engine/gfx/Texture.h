#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/gfx/RenderTarget.h"

namespace engine {
namespace renderer {

class DeviceGraphics;

// A GL texture: its sampling settings, size and pixel format. Texture2D creates and fills it.
class Texture : public RenderTarget {
public:
    // Filter values: 0 nearest, 1 linear; the mip filter also takes kMipFilterNone.
    static constexpr uint8_t kMipFilterNone = 0xFF;

    struct Image {
        uint8_t* data = nullptr;  // null: allocate the level without contents
        size_t length = 0;        // bytes at data
    };

    // What Texture2D::init and Texture2D::update take. Pixel data may be flipped and premultiplied in
    // place, as flipY and premultiplyAlpha ask.
    struct Options {
        std::vector<Image> images;  // one per mip level, level 0 first
        int32_t anisotropy = 1;
        GLenum glInternalFormat = GL_RGBA;
        GLenum glFormat = GL_RGB;
        GLenum glType = GL_UNSIGNED_BYTE;
        uint16_t width = 4;
        uint16_t height = 4;
        uint8_t bpp = 0;  // bits per pixel; 0 = unknown
        uint16_t wrapS = GL_CLAMP_TO_EDGE;
        uint16_t wrapT = GL_CLAMP_TO_EDGE;
        uint8_t minFilter = 1;
        uint8_t magFilter = 1;
        uint8_t mipFilter = 1;
        bool hasMipmap = false;  // generate mipmaps (when the size and image count allow)
        bool flipY = false;
        bool premultiplyAlpha = false;
        bool compressed = false;
    };

    // One whole level.
    struct ImageOption {
        Image image;
        int32_t level = 0;
        uint16_t width = 4;
        uint16_t height = 4;
        bool flipY = false;
        bool premultiplyAlpha = false;
    };

    // A region of one level.
    struct SubImageOption {
        uint32_t imageDataLength = 0;
        uint16_t x = 0;
        uint16_t y = 0;
        uint16_t width = 0;
        uint16_t height = 0;
        uint8_t* imageData = nullptr;
        uint8_t level = 0;
        bool flipY = false;
        bool premultiplyAlpha = false;
    };

    Texture() = default;
    ~Texture() override;

    // False for a null device; otherwise stores it and puts the settings back to their start values.
    bool init(DeviceGraphics* device);

    uint16_t getWidth() const { return _width; }
    uint16_t getHeight() const { return _height; }
    GLenum getTarget() const { return _target; }
    bool isAlphaAtlas() const { return _alphaAtlas; }
    void setAlphaAtlas(bool value) { _alphaAtlas = value; }

    int32_t getAnisotropy() const { return _anisotropy; }
    uint16_t getWrapS() const { return _wrapS; }
    uint16_t getWrapT() const { return _wrapT; }
    uint8_t getMinFilter() const { return _minFilter; }
    uint8_t getMagFilter() const { return _magFilter; }
    uint8_t getMipFilter() const { return _mipFilter; }
    GLenum getGLInternalFormat() const { return _glInternalFormat; }
    GLenum getGLFormat() const { return _glFormat; }
    GLenum getGLType() const { return _glType; }
    bool hasMipmap() const { return _hasMipmap; }
    bool isCompressed() const { return _compressed; }

protected:
    // The GL minifying or magnifying filter for a filter and a mip filter.
    static GLenum glFilter(uint8_t filter, uint8_t mipFilter);

    DeviceGraphics* _device = nullptr;  // not retained
    int32_t _anisotropy = 1;
    GLenum _target = 0;
    uint16_t _wrapS = GL_REPEAT;
    uint16_t _wrapT = GL_REPEAT;
    uint16_t _width = 4;
    uint16_t _height = 4;
    uint8_t _bpp = 0;
    uint8_t _minFilter = 1;
    uint8_t _magFilter = 1;
    uint8_t _mipFilter = 1;
    GLenum _glInternalFormat = 0;
    GLenum _glFormat = 0;
    GLenum _glType = 0;
    bool _hasMipmap = false;
    bool _compressed = false;
    bool _alphaAtlas = false;
};

}  // namespace renderer
}  // namespace engine
