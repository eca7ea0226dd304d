#include "engine/gfx/VertexBuffer.h"

#include "engine/foundation/Log.h"
#include "engine/gfx/BufferUpload.h"
#include "engine/gfx/StateCache.h"

namespace engine {
namespace renderer {

VertexBuffer::~VertexBuffer() {
    destroy();
    if (_format) {
        _format->release();
        _format = nullptr;
    }
}

bool VertexBuffer::init(DeviceGraphics* device, VertexFormat* format, GLenum usage, const void* data,
                        size_t dataByteLength, uint32_t numVertices) {
    if (!format) {
        engine::log("E/renderer: VertexBuffer::init: no vertex format given");
        return false;
    }
    // The store is the larger of the vertices asked for and the data given (an upload grows it).
    const uint64_t asked = static_cast<uint64_t>(numVertices) * format->getBytes();
    if (refusesBufferStore("A vertex buffer", data && dataByteLength > asked ? dataByteLength : asked)) return false;
    _device = device;
    setFormat(format);
    _usage = static_cast<uint16_t>(usage);
    _numVertices = numVertices;
    _needNewStore = true;
    _bytes = static_cast<uint32_t>(asked);
    // A buffer set up again gets a new GL buffer; the old one goes (arrays reading it are set up anew).
    if (_glName != 0) {
        gfxDeleteBuffers(1, &_glName);
        _glName = 0;
        _storeBytes = 0;
    }
    glGenBuffers(1, &_glName);
    update(0, data, dataByteLength);
    return true;
}

void VertexBuffer::update(uint32_t offset, const void* data, size_t dataByteLength) {
    if (_glName == 0) {
        engine::log("E/renderer (81): The buffer is destroyed");
        return;
    }
    if (data && offset + dataByteLength > _bytes) {
        if (offset != 0) {
            engine::log("E/renderer (88): Failed to update index buffer data, bytes exceed.");
            return;
        }
        if (refusesBufferStore("A vertex buffer", dataByteLength)) return;
        _needNewStore = true;
        _bytes = static_cast<uint32_t>(dataByteLength);
        uint32_t vertexBytes = _format ? _format->getBytes() : 0;
        _numVertices = vertexBytes ? _bytes / vertexBytes : 0;
    }
    // A store still to be made, of a size set through the fields.
    if (_needNewStore && refusesBufferStore("A vertex buffer", _bytes)) return;
    gfxBindBuffer(GL_ARRAY_BUFFER, _glName);
    uploadBufferData(GL_ARRAY_BUFFER, _needNewStore, _bytes, offset, data, dataByteLength, _usage, &_storeBytes);
    gfxBindBuffer(GL_ARRAY_BUFFER, 0);
}

void VertexBuffer::setFormat(VertexFormat* format) {
    if (format == _format) return;
    if (format) format->retain();
    if (_format) _format->release();
    _format = format;
}

void VertexBuffer::destroy() {
    if (_glName == 0) return;
    if (_format) {
        _format->release();
        _format = nullptr;
    }
    gfxDeleteBuffers(1, &_glName);
    _glName = 0;
    _storeBytes = 0;
}

}  // namespace renderer
}  // namespace engine
