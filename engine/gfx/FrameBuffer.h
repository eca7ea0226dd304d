#pragma once

#include <cstddef>
#include <vector>

#include "engine/gfx/RenderTarget.h"

namespace engine {
namespace renderer {

class DeviceGraphics;

// A GL frame buffer and the render targets it draws into (each retained). The device attaches the
// targets when it binds the frame buffer.
class FrameBuffer : public GraphicsHandle {
public:
    // Colour targets beyond this index are refused.
    static constexpr size_t kMaxColorBuffers = 16;

    FrameBuffer() = default;
    ~FrameBuffer() override;

    bool init(DeviceGraphics* device, uint16_t width, uint16_t height);

    void setColorBuffer(RenderTarget* target, size_t index);
    void setColorBuffers(const std::vector<RenderTarget*>& targets);
    void setDepthBuffer(RenderTarget* target);
    void setStencilBuffer(RenderTarget* target);
    void setDepthStencilBuffer(RenderTarget* target);

    const std::vector<RenderTarget*>& getColorBuffers() const { return _colorTargets; }
    RenderTarget* getDepthBuffer() const { return _depthTarget; }
    RenderTarget* getStencilBuffer() const { return _stencilTarget; }
    RenderTarget* getDepthStencilBuffer() const { return _depthStencilTarget; }
    uint16_t getWidth() const { return _width; }
    uint16_t getHeight() const { return _height; }
    // Whether `target` is one of this frame buffer's targets.
    bool isAttached(const RenderTarget* target) const;

    // Whether the device should report this completeness status, found as it bound the frame buffer:
    // an incomplete status is reported the first time it is found, not at every bind.
    bool isStatusNews(GLenum status) {
        const bool news = status != GL_FRAMEBUFFER_COMPLETE && status != _reportedStatus;
        _reportedStatus = status;
        return news;
    }

    // Releases every target and deletes the GL frame buffer. When the device has this frame buffer
    // bound, it goes back to the default framebuffer (and drops its reference, last of all).
    void destroy();

private:
    // Tells the device, which attaches and checks this frame buffer again if it has it bound.
    void targetsChanged();

    DeviceGraphics* _device = nullptr;  // not retained
    std::vector<RenderTarget*> _colorTargets;
    RenderTarget* _depthTarget = nullptr;
    RenderTarget* _stencilTarget = nullptr;
    RenderTarget* _depthStencilTarget = nullptr;
    uint16_t _width = 0;
    uint16_t _height = 0;
    GLenum _reportedStatus = GL_FRAMEBUFFER_COMPLETE;
};

}  // namespace renderer
}  // namespace engine
