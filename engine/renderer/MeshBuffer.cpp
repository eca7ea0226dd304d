/*
 * Collects vertices (stored in 32-bit words) and 16-bit indices for one vertex format, along with
 * matching vertex and index GL buffer pairs. `requestStatic` hands out ranges directly when they
 * fit and otherwise calls `requestGrowing`. That path either moves to the next pair, uploading and
 * flushing the batch first, or enlarges the arrays by doubling. `uploadData` copies the used
 * prefix into the current pair, `switchBuffer` moves to the next pair (making it if needed), and
 * `reset` returns to pair 0 while keeping every pair and array size.
 */
#include "engine/renderer/MeshBuffer.h"

#include <algorithm>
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
// With 24 bytes per vertex, this gives 98,304 words, which is 393,216 bytes or 16,384 vertices.
constexpr size_t kInitialVertexWordsPerByte = 4096;  // x bytes per vertex: room for 16,384 vertices
constexpr size_t kMaxInitialVertexWords = size_t(1) << 22;  // 16 MiB; very large vertices grow as used
constexpr size_t kInitialIndices = 0x6000;

// Doubles `capacity` (at least once) until it reaches `needed`.
uint64_t grownCapacity(uint64_t capacity, uint64_t needed) {
    // A zero capacity starts from 1 so that doubling makes progress. From a capacity of 100, a
    // need of 150 gives 200 and a need of 500 gives 800.
    uint64_t grown = capacity ? capacity : 1;
    do {
        grown *= 2;
    } while (grown < needed);
    return grown;
}
}  // namespace

MeshBuffer::MeshBuffer(ModelBatcher* batcher, VertexFormat* format) : _vertexFormat(format), _batcher(batcher) {
    if (_vertexFormat) _vertexFormat->retain();
    _bytesPerVertex = _vertexFormat ? _vertexFormat->getBytes() : 0;
    // With no vertex format the bytes per vertex are 0, so the vertex array starts empty.
    _vertexData.resize(std::min(static_cast<size_t>(_bytesPerVertex) * kInitialVertexWordsPerByte, kMaxInitialVertexWords));
    _indexData.resize(kInitialIndices);
    // If the first pair cannot be made, both current buffers stay null and `uploadData` skips
    // them.
    makePair(false);
    _currentVertexBuffer = _vertexBuffers.empty() ? nullptr : _vertexBuffers[0];
    _currentIndexBuffer = _indexBuffers.empty() ? nullptr : _indexBuffers[0];
}

MeshBuffer::~MeshBuffer() {
    for (VertexBuffer* vertexBuffer : _vertexBuffers) {
        vertexBuffer->destroy();
        vertexBuffer->release();
    }
    for (IndexBuffer* indexBuffer : _indexBuffers) {
        indexBuffer->destroy();
        indexBuffer->release();
    }
    if (_vertexFormat) _vertexFormat->release();
}

bool MeshBuffer::makePair(bool presetSizes) {
    RenderFlow* flow = _batcher ? _batcher->getRenderFlow() : nullptr;
    // Without a batcher or render flow, the process-wide device is used.
    DeviceGraphics* device = flow ? flow->getDevice() : DeviceGraphics::getInstance();
    auto* vb = new (std::nothrow) VertexBuffer();
    auto* ib = new (std::nothrow) IndexBuffer();
    // Either both buffers are added or neither is, so the two vectors stay the same length and
    // `_pairIndex` addresses both.
    if (!vb || !ib) {
        if (vb) vb->release();
        if (ib) ib->release();
        return false;
    }
    // A later pair gets its full store at once: its first upload then fills it.
    const uint32_t vertices =
        presetSizes && _bytesPerVertex ? static_cast<uint32_t>(_vertexData.size() * 4 / _bytesPerVertex) : 0;
    const uint32_t indices = presetSizes ? static_cast<uint32_t>(_indexData.size()) : 0;
    if (_vertexFormat) vb->init(device, _vertexFormat, GL_DYNAMIC_DRAW, nullptr, 0, vertices);
    ib->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, indices);
    _vertexBuffers.push_back(vb);
    _indexBuffers.push_back(ib);
    return true;
}

bool MeshBuffer::request(uint32_t vertexCount, uint32_t indexCount, OffsetInfo* out) {
    // The other buffer's batch is flushed before this one becomes current, so the two buffers'
    // data never share a batch.
    if (_batcher && _batcher->getCurrentBuffer() != this) {
        _batcher->flush();
        _batcher->setCurrentBuffer(this);
    }
    return requestStatic(vertexCount, indexCount, out);
}

bool MeshBuffer::reserveVertices(uint64_t neededBytes) {
    if (static_cast<uint64_t>(_vertexData.size()) * 4 >= neededBytes) return true;
    // The byte count is rounded up to whole words: 10 bytes need 3 words.
    const uint64_t words = grownCapacity(_vertexData.size(), (neededBytes + 3) / 4);
    try {
        // If allocation fails, the vector keeps its old contents and size, and the offsets are not
        // moved.
        _vertexData.resize(static_cast<size_t>(words));
    } catch (const std::bad_alloc&) {
        engine::log("E/renderer: MeshBuffer: no memory for %llu vertex bytes", static_cast<unsigned long long>(neededBytes));
        return false;
    }
    return true;
}

bool MeshBuffer::reserveIndices(uint64_t needed) {
    if (_indexData.size() >= needed) return true;
    const uint64_t count = grownCapacity(_indexData.size(), needed);
    try {
        _indexData.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        engine::log("E/renderer: MeshBuffer: no memory for %llu indices", static_cast<unsigned long long>(needed));
        return false;
    }
    return true;
}

bool MeshBuffer::requestGrowing(uint32_t vertexCount, uint32_t indexCount, OffsetInfo* out) {
    // Such a piece would not fit even in an empty pair, so it is refused.
    if (vertexCount > kMaxVertices) {
        engine::log("W/renderer: MeshBuffer: a piece of %u vertices is refused, at most %u fit in 16-bit indices",
                    vertexCount, kMaxVertices);
        return false;
    }
    // If the offset is at 65,000 and the piece has 1,000 vertices, the total passes 65,535. The
    // current data is uploaded, the batch is flushed and the next pair starts from offset 0.
    if (static_cast<uint64_t>(_vertexOffset) + vertexCount > kMaxVertices) {
        uploadData();
        if (_batcher) _batcher->flush();
        switchBuffer();
    }
    const uint64_t neededBytes = static_cast<uint64_t>(_byteOffset) + static_cast<uint64_t>(vertexCount) * _bytesPerVertex;
    const uint64_t neededIndices = static_cast<uint64_t>(_indexOffset) + indexCount;
    // The sizes are checked again after a possible switch, now based on the reset offsets.
    if (neededBytes > kMax32 || neededIndices * 2 > kMax32) {
        engine::log("W/renderer: MeshBuffer: a piece of %u vertices and %u indices is refused, its size passes 32 bits",
                    vertexCount, indexCount);
        return false;
    }
    // If either reserve fails, no offsets move, though a pair switch made above stays in effect.
    if (!reserveVertices(neededBytes) || !reserveIndices(neededIndices)) return false;
    out->vertexByteOffset = _byteOffset;
    out->indexOffset = _indexOffset;
    out->vertexOffset = _vertexOffset;
    _vertexOffset += vertexCount;
    _indexOffset += indexCount;
    _byteOffset = static_cast<uint32_t>(neededBytes);
    return true;
}

void MeshBuffer::rollback(const OffsetInfo& start) {
    // A start beyond the current offsets is not part of what has been reserved, so it is ignored.
    if (start.vertexByteOffset > _byteOffset || start.indexOffset > _indexOffset || start.vertexOffset > _vertexOffset)
        return;
    _byteOffset = start.vertexByteOffset;
    _indexOffset = start.indexOffset;
    _vertexOffset = start.vertexOffset;
}

void MeshBuffer::uploadData() {
    if (_currentVertexBuffer && _byteOffset > 0) _currentVertexBuffer->update(0, _vertexData.data(), _byteOffset);
    // Each index takes 2 bytes.
    if (_currentIndexBuffer && _indexOffset > 0) _currentIndexBuffer->update(0, _indexData.data(), static_cast<size_t>(_indexOffset) * 2);
}

void MeshBuffer::switchBuffer() {
    ++_pairIndex;
    _vertexOffset = 0;
    _indexStart = 0;
    _indexOffset = 0;
    _byteOffset = 0;
    // If a new pair cannot be made, the last existing pair is used again, starting from offset 0.
    if (_pairIndex >= _vertexBuffers.size() && !makePair(true)) _pairIndex = _vertexBuffers.size() - 1;
    _currentVertexBuffer = _vertexBuffers[_pairIndex];
    _currentIndexBuffer = _indexBuffers[_pairIndex];
}

void MeshBuffer::reset() {
    // Nothing is uploaded here; the data from before the reset is simply overwritten by later
    // requests.
    _pairIndex = 0;
    _currentVertexBuffer = _vertexBuffers.empty() ? nullptr : _vertexBuffers[0];
    _currentIndexBuffer = _indexBuffers.empty() ? nullptr : _indexBuffers[0];
    _indexStart = 0;
    _indexOffset = 0;
    _vertexOffset = 0;
    _byteOffset = 0;
}

}  // namespace renderer
}  // namespace engine
