#include "engine/gfx/IndexBuffer.h"

#include <cstring>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/gfx/BufferUpload.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/Indices.h"
#include "engine/gfx/StateCache.h"

namespace engine {
namespace renderer {

IndexBuffer::~IndexBuffer() { destroy(); }

bool IndexBuffer::init(DeviceGraphics* device, GLenum format, GLenum usage, const void* data,
                       size_t dataByteLength, uint32_t numIndices) {
    uint32_t bytesPerIndex = 0;
    switch (format) {
        case GL_UNSIGNED_BYTE:
            bytesPerIndex = 1;
            break;
        case GL_UNSIGNED_SHORT:
            bytesPerIndex = 2;
            break;
        case GL_UNSIGNED_INT:
            bytesPerIndex = 4;
            break;
        default:
            break;
    }
    // The store is the larger of the indices asked for and the data given (an upload grows it).
    const uint64_t asked = static_cast<uint64_t>(numIndices) * bytesPerIndex;
    if (refusesBufferStore("An index buffer", data && dataByteLength > asked ? dataByteLength : asked)) return false;
    _device = device;
    _format = static_cast<uint16_t>(format);
    _usage = static_cast<uint16_t>(usage);
    _numIndices = numIndices;
    _bytesPerIndex = bytesPerIndex;
    _bytes = static_cast<uint32_t>(asked);
    _needNewStore = true;
    // A buffer set up again gets a new GL buffer; the old one goes.
    if (_glName != 0) {
        gfxDeleteBuffers(1, &_glName);
        _glName = 0;
    }
    std::vector<uint8_t>().swap(_storeCopy);
    _largestIndex = LargestIndex{};
    glGenBuffers(1, &_glName);
    update(0, data, dataByteLength);
    return true;
}

void IndexBuffer::update(uint32_t offset, const void* data, size_t dataByteLength) {
    if (_glName == 0) {
        engine::log("E/renderer (85): The buffer is destroyed");
        return;
    }
    if (dataByteLength == 0) return;
    if (data && offset + dataByteLength > _bytes) {
        if (offset != 0) {
            engine::log("E/renderer (94): Failed to update index buffer data, bytes exceed.");
            return;
        }
        if (refusesBufferStore("An index buffer", dataByteLength)) return;
        _needNewStore = true;
        _bytes = static_cast<uint32_t>(dataByteLength);
        _numIndices = _bytesPerIndex ? _bytes / _bytesPerIndex : 0;
    }
    // A store still to be made, of a size set through the fields.
    if (_needNewStore && refusesBufferStore("An index buffer", _bytes)) return;
    gfxBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _glName);
    _largestIndex = LargestIndex{};
    if (_needNewStore) {
        // The whole store goes up from a copy, zeros where the data does not reach, so that every
        // index GL may read is known here.
        std::vector<uint8_t> store;
        try {
            store.assign(_bytes, 0);
        } catch (const std::bad_alloc&) {
            engine::log("E/renderer: Failed to allocate %u bytes of index buffer data", _bytes);
            if (_device) _device->rebindCurrentIndexBuffer();
            return;
        }
        if (data && offset <= store.size() && dataByteLength <= store.size() - offset) {
            memcpy(store.data() + offset, data, dataByteLength);
        }
        uint32_t storeBytes = 0;
        uploadBufferData(GL_ELEMENT_ARRAY_BUFFER, _needNewStore, _bytes, 0, store.data(), store.size(), _usage,
                         &storeBytes);
        if (storeBytes < store.size()) store.clear();  // GL could not allocate it: nothing is known
        _storeCopy.swap(store);
    } else {
        uint32_t unused = 0;
        uploadBufferData(GL_ELEMENT_ARRAY_BUFFER, _needNewStore, _bytes, offset, data, dataByteLength, _usage,
                         &unused);
        // GL takes only a range inside its store; anything else changed nothing there either.
        if (data && offset <= _storeCopy.size() && dataByteLength <= _storeCopy.size() - offset) {
            memcpy(_storeCopy.data() + offset, data, dataByteLength);
        }
    }
    if (_device) _device->rebindCurrentIndexBuffer();
}

bool IndexBuffer::getLargestIndex(GLenum type, uint64_t offset, uint64_t count, uint32_t* largest) {
    uint64_t size = 0;
    switch (type) {
        case GL_UNSIGNED_BYTE: size = 1; break;
        case GL_UNSIGNED_SHORT: size = 2; break;
        case GL_UNSIGNED_INT: size = 4; break;
        default: return false;
    }
    const uint64_t stored = _storeCopy.size();
    if (offset > stored || count > (stored - offset) / size) return false;
    if (_largestIndex.type != type || _largestIndex.offset != offset || _largestIndex.count != count) {
        _largestIndex.value = largestIndexIn(_storeCopy.data() + offset, count, static_cast<uint32_t>(size));
        _largestIndex.type = type;
        _largestIndex.offset = offset;
        _largestIndex.count = count;
    }
    *largest = _largestIndex.value;
    return true;
}

void IndexBuffer::destroy() {
    if (_glName == 0) return;
    gfxDeleteBuffers(1, &_glName);
    _glName = 0;
    std::vector<uint8_t>().swap(_storeCopy);
    _largestIndex = LargestIndex{};
}

}  // namespace renderer
}  // namespace engine
