/*
 * Creates and resizes a GL render buffer whose storage is counted against the render-target
 * budget. init first asks the budget, then has GL allocate the storage. It reads back what GL
 * actually holds and records that size and format in the object and in its charge. Only then does
 * it tell the device.
 */
#include "engine/gfx/RenderBuffer.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/gfx/DeviceGraphics.h"

namespace engine {
namespace renderer {

RenderBuffer* RenderBuffer::create(DeviceGraphics* device, GLenum format, uint16_t width, uint16_t height) {
    auto* buffer = new (std::nothrow) RenderBuffer();
    if (!buffer) return nullptr;
    if (!buffer->init(device, format, width, height)) {
        // A buffer whose init failed is released rather than returned, so create gives either a
        // usable buffer or null.
        buffer->release();
        return nullptr;
    }
    buffer->autorelease();
    return buffer;
}

RenderBuffer::~RenderBuffer() {
    if (_glName == 0) {
        engine::log("E/renderer (43): The render-buffer (%p) is invalid!\n", static_cast<void*>(this));
        return;
    }
    glDeleteRenderbuffers(1, &_glName);
}

bool RenderBuffer::init(DeviceGraphics* device, GLenum format, uint16_t width, uint16_t height) {
    const uint64_t bytes = RenderTargetBudget::renderBufferBytes(format, width, height);
    // The budget is asked with the bytes this buffer already holds, so a resize counts only the
    // difference; a refusal returns before _device or any GL state changes.
    if (!RenderTargetBudget::allows(_charge.bytes(), bytes)) {
        char outcome[64];
        snprintf(outcome, sizeof outcome, "the render buffer keeps its size of %u x %u", _width, _height);
        RenderTargetBudget::logRefusal("A render buffer", width, height, _charge.bytes(), bytes, outcome);
        return false;
    }
    _device = device;
    GLint saved = 0;
    // The caller's render-buffer binding is restored once the queries are done.
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &saved);
    // A new GL name for a buffer set up again would leave the old one behind.
    if (_glName == 0) glGenRenderbuffers(1, &_glName);
    glBindRenderbuffer(GL_RENDERBUFFER, _glName);
    // Clears errors left by earlier calls, so the glGetError after the storage call sees only that
    // call's error.
    gfxTakeEarlierGLError();
    glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    const GLenum error = glGetError();
    // Some drivers answer storage they cannot allocate with no error and no storage: what GL holds
    // is read back.
    GLint heldWidth = 0, heldHeight = 0, heldFormat = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &heldWidth);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &heldHeight);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &heldFormat);
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(saved));
    // Only the error and the two dimensions decide success; the format GL reports is not compared.
    const bool made = error == GL_NO_ERROR && heldWidth == width && heldHeight == height;
    if (!made) {
        engine::log("E/renderer: A render buffer of %u x %u pixels (format 0x%x) could not be had from GL (%s); it holds "
                    "%d x %d pixels",
                    width, height, format, error ? gfxGLErrorName(error).c_str() : "no storage was given", heldWidth,
                    heldHeight);
    }
    _format = made ? format : static_cast<GLenum>(heldFormat);
    _width = static_cast<uint16_t>(std::clamp(heldWidth, 0, 0xFFFF));
    _height = static_cast<uint16_t>(std::clamp(heldHeight, 0, 0xFFFF));
    // set, not take: the charge follows what GL now holds, whether or not the requested size was
    // made.
    _charge.set(RenderTargetBudget::renderBufferBytes(_format, _width, _height));
    if (_device) _device->renderTargetChanged(this);
    return made;
}

}  // namespace renderer
}  // namespace engine
