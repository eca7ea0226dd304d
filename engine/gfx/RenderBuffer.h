#pragma once

#include "engine/gfx/RenderTarget.h"
#include "engine/gfx/RenderTargetBudget.h"

namespace engine {
namespace renderer {

class DeviceGraphics;

// A GL render buffer of one format and size.
class RenderBuffer : public RenderTarget {
public:
    // Constructed, initialised and autoreleased; null when allocation fails (here or in GL).
    static RenderBuffer* create(DeviceGraphics* device, GLenum format, uint16_t width, uint16_t height);

    RenderBuffer() = default;
    ~RenderBuffer() override;

    // Gives the buffer storage of that format and size (a buffer set up again keeps its GL name). A
    // size past the render-target budget is refused with a line before GL is asked: the buffer keeps
    // its format and size. Storage GL cannot give is said in a line; the buffer then has what GL
    // holds (no storage, after GL_OUT_OF_MEMORY). False in both cases.
    bool init(DeviceGraphics* device, GLenum format, uint16_t width, uint16_t height);

    GLenum getFormat() const { return _format; }
    uint16_t getWidth() const { return _width; }
    uint16_t getHeight() const { return _height; }

private:
    DeviceGraphics* _device = nullptr;  // not retained
    GLenum _format = GL_RGBA4;
    uint16_t _width = 0;
    uint16_t _height = 0;
    RenderTargetCharge _charge;  // the storage GL holds, against the render-target budget
};

}  // namespace renderer
}  // namespace engine
