#include "engine/renderer/MeshBuffer.h"

#include <algorithm>
#include <limits>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/gfx/VertexFormat.h"
#include "engine/renderer/ModelBatcher.h"
#include "engine/renderer/RenderFlow.h"

namespace engine {
namespace renderer {

namespace {
constexpr size_t kInitialVertexWordsPerByte = 4096;  // x bytes per vertex: room for 16,384 vertices
constexpr size_t kMaxInitialVertexWords = size_t(1) << 22;  // 16 MiB; very large vertices grow as used
constexpr size_t kInitialIndices = 0x6000;
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

// Doubles `capacity` (at least once) until it reaches `needed`.
uint64_t grownCapacity(uint64_t capacity, uint64_t needed) {
    uint64_t grown = capacity ? capacity : 1;
    do {
        grown *= 2;
    } while (grown < needed);
    return grown;
}
}  // namespace

MeshBuffer::MeshBuffer(ModelBatcher* batcher, VertexFormat* format) : _format(format), _batcher(batcher) {
    if (_format) _format->retain();
    _bytesPerVertex = _format ? _format->getBytes() : 0;
    _vData.resize(std::min(static_cast<size_t>(_bytesPerVertex) * kInitialVertexWordsPerByte, kMaxInitialVertexWords));
    _iData.resize(kInitialIndices);
    makePair(false);
    _vb = _vbs.empty() ? nullptr : _vbs[0];
    _ib = _ibs.empty() ? nullptr : _ibs[0];
}

MeshBuffer::~MeshBuffer() {
    for (VertexBuffer* vb : _vbs) {
        vb->destroy();
        vb->release();
    }
    for (IndexBuffer* ib : _ibs) {
        ib->destroy();
        ib->release();
    }
    if (_format) _format->release();
}

bool MeshBuffer::makePair(bool presetSizes) {
    RenderFlow* flow = _batcher ? _batcher->getFlow() : nullptr;
    DeviceGraphics* device = flow ? flow->getDevice() : DeviceGraphics::getInstance();
    auto* vb = new (std::nothrow) VertexBuffer();
    auto* ib = new (std::nothrow) IndexBuffer();
    if (!vb || !ib) {
        if (vb) vb->release();
        if (ib) ib->release();
        return false;
    }
    // A later pair gets its full store at once: its first upload then fills it.
    const uint32_t vertices =
        presetSizes && _bytesPerVertex ? static_cast<uint32_t>(_vData.size() * 4 / _bytesPerVertex) : 0;
    const uint32_t indices = presetSizes ? static_cast<uint32_t>(_iData.size()) : 0;
    if (_format) vb->init(device, _format, GL_DYNAMIC_DRAW, nullptr, 0, vertices);
    ib->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, indices);
    _vbs.push_back(vb);
    _ibs.push_back(ib);
    return true;
}

bool MeshBuffer::request(uint32_t vertexCount, uint32_t indexCount, OffsetInfo* out) {
    if (_batcher && _batcher->getCurrentBuffer() != this) {
        _batcher->flush();
        _batcher->setCurrentBuffer(this);
    }
    return requestStatic(vertexCount, indexCount, out);
}

bool MeshBuffer::reserveVertices(uint64_t neededBytes) {
    if (static_cast<uint64_t>(_vData.size()) * 4 >= neededBytes) return true;
    const uint64_t words = grownCapacity(_vData.size(), (neededBytes + 3) / 4);
    try {
        _vData.resize(static_cast<size_t>(words));
    } catch (const std::bad_alloc&) {
        engine::log("E/renderer: MeshBuffer: no memory for %llu vertex bytes", static_cast<unsigned long long>(neededBytes));
        return false;
    }
    return true;
}

bool MeshBuffer::reserveIndices(uint64_t needed) {
    if (_iData.size() >= needed) return true;
    const uint64_t count = grownCapacity(_iData.size(), needed);
    try {
        _iData.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        engine::log("E/renderer: MeshBuffer: no memory for %llu indices", static_cast<unsigned long long>(needed));
        return false;
    }
    return true;
}

bool MeshBuffer::requestStatic(uint32_t vertexCount, uint32_t indexCount, OffsetInfo* out) {
    if (vertexCount > kMaxVertices) {
        engine::log("W/renderer: MeshBuffer: a piece of %u vertices is refused, at most %u fit in 16-bit indices",
                    vertexCount, kMaxVertices);
        return false;
    }
    if (static_cast<uint64_t>(_vertexOffset) + vertexCount > kMaxVertices) {
        uploadData();
        if (_batcher) _batcher->flush();
        switchBuffer();
    }
    const uint64_t neededBytes = static_cast<uint64_t>(_byteOffset) + static_cast<uint64_t>(vertexCount) * _bytesPerVertex;
    const uint64_t neededIndices = static_cast<uint64_t>(_indexOffset) + indexCount;
    if (neededBytes > kMax32 || neededIndices * 2 > kMax32) {
        engine::log("W/renderer: MeshBuffer: a piece of %u vertices and %u indices is refused, its size passes 32 bits",
                    vertexCount, indexCount);
        return false;
    }
    if (!reserveVertices(neededBytes) || !reserveIndices(neededIndices)) return false;
    out->vByteOffset = _byteOffset;
    out->indexOffset = _indexOffset;
    out->vertexOffset = _vertexOffset;
    _vertexOffset += vertexCount;
    _indexOffset += indexCount;
    _byteOffset = static_cast<uint32_t>(neededBytes);
    return true;
}

void MeshBuffer::rollback(const OffsetInfo& start) {
    if (start.vByteOffset > _byteOffset || start.indexOffset > _indexOffset || start.vertexOffset > _vertexOffset)
        return;
    _byteOffset = start.vByteOffset;
    _indexOffset = start.indexOffset;
    _vertexOffset = start.vertexOffset;
}

void MeshBuffer::uploadData() {
    if (_vb && _byteOffset > 0) _vb->update(0, _vData.data(), _byteOffset);
    if (_ib && _indexOffset > 0) _ib->update(0, _iData.data(), static_cast<size_t>(_indexOffset) * 2);
}

void MeshBuffer::switchBuffer() {
    ++_pairIndex;
    _vertexOffset = 0;
    _indexStart = 0;
    _indexOffset = 0;
    _byteOffset = 0;
    if (_pairIndex >= _vbs.size() && !makePair(true)) _pairIndex = _vbs.size() - 1;
    _vb = _vbs[_pairIndex];
    _ib = _ibs[_pairIndex];
}

void MeshBuffer::reset() {
    _pairIndex = 0;
    _vb = _vbs.empty() ? nullptr : _vbs[0];
    _ib = _ibs.empty() ? nullptr : _ibs[0];
    _indexStart = 0;
    _indexOffset = 0;
    _vertexOffset = 0;
    _byteOffset = 0;
}

}  // namespace renderer
}  // namespace engine
