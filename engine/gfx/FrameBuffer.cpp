#include "engine/gfx/FrameBuffer.h"

#include "engine/foundation/Log.h"
#include "engine/gfx/DeviceGraphics.h"

namespace engine {
namespace renderer {

namespace {

void replaceTarget(RenderTarget*& slot, RenderTarget* target) {
    if (target) target->retain();
    if (slot) slot->release();
    slot = target;
}

}  // namespace

FrameBuffer::~FrameBuffer() { destroy(); }

bool FrameBuffer::init(DeviceGraphics* device, uint16_t width, uint16_t height) {
    _device = device;
    _width = width;
    _height = height;
    // A new GL name for a frame buffer set up again would leave the old one behind.
    if (_glName == 0) glGenFramebuffers(1, &_glName);
    targetsChanged();
    return true;
}

void FrameBuffer::setColorBuffer(RenderTarget* target, size_t index) {
    if (index >= kMaxColorBuffers) {
        engine::log("E/renderer: Can not set color buffer %zu, at most %zu are supported", index, kMaxColorBuffers);
        return;
    }
    if (index >= _colorTargets.size()) _colorTargets.resize(index + 1, nullptr);
    replaceTarget(_colorTargets[index], target);
    targetsChanged();
}

void FrameBuffer::setColorBuffers(const std::vector<RenderTarget*>& targets) {
    for (RenderTarget* target : targets) {
        if (target) target->retain();
    }
    for (RenderTarget* old : _colorTargets) {
        if (old) old->release();
    }
    _colorTargets = targets;
    targetsChanged();
}

void FrameBuffer::setDepthBuffer(RenderTarget* target) {
    replaceTarget(_depthTarget, target);
    targetsChanged();
}
void FrameBuffer::setStencilBuffer(RenderTarget* target) {
    replaceTarget(_stencilTarget, target);
    targetsChanged();
}
void FrameBuffer::setDepthStencilBuffer(RenderTarget* target) {
    replaceTarget(_depthStencilTarget, target);
    targetsChanged();
}

bool FrameBuffer::isAttached(const RenderTarget* target) const {
    for (const RenderTarget* color : _colorTargets) {
        if (color == target) return true;
    }
    return target == _depthTarget || target == _stencilTarget || target == _depthStencilTarget;
}

void FrameBuffer::targetsChanged() {
    if (_device) _device->frameBufferChanged(this);
}

void FrameBuffer::destroy() {
    for (RenderTarget* target : _colorTargets) {
        if (target) target->release();
    }
    _colorTargets.clear();
    replaceTarget(_depthTarget, nullptr);
    replaceTarget(_stencilTarget, nullptr);
    replaceTarget(_depthStencilTarget, nullptr);
    if (_glName == 0) return;
    glDeleteFramebuffers(1, &_glName);
    _glName = 0;
    // GL falls back to framebuffer 0 when the bound one is deleted, which is not our default
    // framebuffer: let the device rebind its own. This may drop the device's reference to us, so it
    // comes last.
    if (_device && _device->getFrameBuffer() == this) _device->setFrameBuffer(nullptr);
}

}  // namespace renderer
}  // namespace engine
