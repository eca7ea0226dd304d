#include "engine/gfx/RenderBuffer.h"

#include <new>

#include "engine/foundation/Log.h"

namespace engine {
namespace renderer {

RenderBuffer* RenderBuffer::create(DeviceGraphics* device, GLenum format, uint16_t width, uint16_t height) {
    auto* buffer = new (std::nothrow) RenderBuffer();
    if (!buffer) return nullptr;
    buffer->init(device, format, width, height);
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
    _device = device;
    _format = format;
    _width = width;
    _height = height;
    GLint saved = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &saved);
    glGenRenderbuffers(1, &_glName);
    glBindRenderbuffer(GL_RENDERBUFFER, _glName);
    glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(saved));
    return true;
}

}  // namespace renderer
}  // namespace engine
