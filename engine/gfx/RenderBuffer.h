#pragma once

#include "engine/gfx/RenderTarget.h"

namespace engine {
namespace renderer {

class DeviceGraphics;

// A GL render buffer of one format and size.
class RenderBuffer : public RenderTarget {
public:
    // Constructed, initialised and autoreleased; null when allocation fails.
    static RenderBuffer* create(DeviceGraphics* device, GLenum format, uint16_t width, uint16_t height);

    RenderBuffer() = default;
    ~RenderBuffer() override;

    bool init(DeviceGraphics* device, GLenum format, uint16_t width, uint16_t height);

    GLenum getFormat() const { return _format; }
    uint16_t getWidth() const { return _width; }
    uint16_t getHeight() const { return _height; }

private:
    DeviceGraphics* _device = nullptr;  // not retained
    GLenum _format = GL_RGBA4;
    uint16_t _width = 0;
    uint16_t _height = 0;
};

}  // namespace renderer
}  // namespace engine
