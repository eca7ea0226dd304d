/*
 * Deletes the GL texture name when the object is destroyed, puts the sampling settings back to
 * their start values on init, and maps a filter and mip filter pair to the GL minifying or
 * magnifying enum that subclasses pass to glTexParameteri.
 */
#include "engine/gfx/Texture.h"

#include "engine/foundation/Log.h"

namespace engine {
namespace renderer {

Texture::~Texture() {
    // A zero name means no GL texture was generated, so there is nothing to delete; the object's
    // address is logged instead.
    if (_glName == 0) {
        engine::log("E/renderer (68): Invalid texture: %p\n", static_cast<void*>(this));
        return;
    }
    glDeleteTextures(1, &_glName);
}

bool Texture::init(DeviceGraphics* device) {
    if (!device) return false;
    _device = device;
    _width = 4;
    _height = 4;
    _hasMipmap = false;
    _compressed = false;
    _anisotropy = 1;
    _minFilter = 1;
    _magFilter = 1;
    _mipFilter = 1;
    _wrapS = GL_REPEAT;
    _wrapT = GL_REPEAT;
    _target = 0xFFFFFFFFu;
    return true;
}

GLenum Texture::glFilter(uint8_t filter, uint8_t mipFilter) {
    if (filter > 1) {
        engine::log("W/renderer (106): Unknown filter: %u\n", static_cast<unsigned>(filter));
        return mipFilter == kMipFilterNone ? GL_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
    }
    // Example: filter 0 with mip filter 1 gives GL_NEAREST_MIPMAP_LINEAR, and filter 1 with
    // kMipFilterNone gives GL_LINEAR.
    switch (mipFilter) {
        case kMipFilterNone:
            return filter ? GL_LINEAR : GL_NEAREST;
        case 0:
            return filter ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        case 1:
            return filter ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        default:
            engine::log("W/renderer (112): Unknown mipFilter: %u\n", static_cast<unsigned>(mipFilter));
            return GL_LINEAR_MIPMAP_LINEAR;
    }
}

}  // namespace renderer
}  // namespace engine
