#include "engine/gfx/IndexBuffer.h"

#include "engine/foundation/Log.h"
#include "engine/gfx/BufferUpload.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/StateCache.h"

namespace engine {
namespace renderer {

IndexBuffer::~IndexBuffer() { destroy(); }

bool IndexBuffer::init(DeviceGraphics* device, GLenum format, GLenum usage, const void* data,
                       size_t dataByteLength, uint32_t numIndices) {
    _device = device;
    _format = static_cast<uint16_t>(format);
    _usage = static_cast<uint16_t>(usage);
    _numIndices = numIndices;
    switch (format) {
        case GL_UNSIGNED_BYTE:
            _bytesPerIndex = 1;
            break;
        case GL_UNSIGNED_SHORT:
            _bytesPerIndex = 2;
            break;
        case GL_UNSIGNED_INT:
            _bytesPerIndex = 4;
            break;
        default:
            _bytesPerIndex = 0;
            break;
    }
    _bytes = numIndices * _bytesPerIndex;
    _needNewStore = true;
    glGenBuffers(1, &_glID);
    update(0, data, dataByteLength);
    return true;
}

void IndexBuffer::update(uint32_t offset, const void* data, size_t dataByteLength) {
    if (_glID == 0) {
        engine::log("E/renderer (85): The buffer is destroyed");
        return;
    }
    if (dataByteLength == 0) return;
    if (data && offset + dataByteLength > _bytes) {
        if (offset != 0) {
            engine::log("E/renderer (94): Failed to update index buffer data, bytes exceed.");
            return;
        }
        _needNewStore = true;
        _bytes = static_cast<uint32_t>(dataByteLength);
        _numIndices = _bytesPerIndex ? _bytes / _bytesPerIndex : 0;
    }
    gfxBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _glID);
    uploadBufferData(GL_ELEMENT_ARRAY_BUFFER, _needNewStore, _bytes, offset, data, dataByteLength, _usage);
    if (_device) _device->rebindCurrentIndexBuffer();
}

void IndexBuffer::destroy() {
    if (_glID == 0) return;
    gfxDeleteBuffers(1, &_glID);
    _glID = 0;
}

}  // namespace renderer
}  // namespace engine
