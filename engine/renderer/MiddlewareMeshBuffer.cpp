/*
 * Keeps one vertex format's vertex and index storage and the GL buffer pairs they go into. The
 * one-argument form sets the vertex storage's maximum to its capacity, so checkSpace triggers the
 * full callback instead of growing past it. That callback uploads the pair, rewinds both storages
 * and moves to the next pair via next. reset returns to pair 0 at frame start.
 */
#include "engine/renderer/MiddlewareMeshBuffer.h"

#include <new>

#include "engine/foundation/Log.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/gfx/VertexFormat.h"

namespace engine {
namespace middleware {

namespace {

renderer::VertexFormat* formatOf(int format) {
    switch (format) {
        case 5:
            return renderer::VertexFormat::formatPosUvColor;
        case 6:
            return renderer::VertexFormat::formatPosUvColorColor0;
        default:
            return nullptr;
    }
}

}  // namespace

MeshBuffer::MeshBuffer(int format)
    : _vertexIOBuffer(static_cast<size_t>(format > 0 ? format : 0) * kMaxVertices * 4), _indexIOBuffer(kDefaultIndexBytes), _vertexFormat(format) {
    // With the maximum at capacity, vertex growth never happens here; only the pair switch does.
    _vertexIOBuffer.setMaxSize(_vertexIOBuffer.getCapacity());
    _vertexIOBuffer.setFullCallback([this] {
        uploadVB();
        uploadIB();
        // The index storage rewinds too, because indices refer to vertices in the pair just
        // uploaded.
        _vertexIOBuffer.reset();
        _indexIOBuffer.reset();
        next();
    });
    addPair(0);
}

MeshBuffer::MeshBuffer(int format, size_t vertices, size_t indices)
    : _vertexIOBuffer(static_cast<size_t>(format > 0 ? format : 0) * 4 * vertices), _indexIOBuffer(indices * 2), _vertexFormat(format) {
    addPair(0);
}

MeshBuffer::~MeshBuffer() {
    // The GL buffers are retained by this object, so they are released rather than deleted.
    for (renderer::IndexBuffer* ib : _glIndexBuffers) ib->release();
    for (renderer::VertexBuffer* vb : _glVertexBuffers) vb->release();
}

void MeshBuffer::addPair(size_t pos) {
    renderer::DeviceGraphics* device = renderer::DeviceGraphics::getInstance();
    if (_glIndexBuffers.size() <= pos) {
        if (auto* ib = new (std::nothrow) renderer::IndexBuffer()) {
            ib->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0,
                     static_cast<uint32_t>(_indexIOBuffer.getCapacity() / 2));
            _glIndexBuffers.push_back(ib);
        }
    }
    if (_glVertexBuffers.size() <= pos) {
        if (auto* vb = new (std::nothrow) renderer::VertexBuffer()) {
            // Formats without a layout get a buffer object without GL store.
            if (renderer::VertexFormat* format = formatOf(_vertexFormat))
                vb->init(device, format, GL_DYNAMIC_DRAW, nullptr, 0,
                         static_cast<uint32_t>(_vertexIOBuffer.getCapacity() / format->getBytes()));
            // Pushed even without GL store, so both lists keep equal lengths.
            _glVertexBuffers.push_back(vb);
        }
    }
}

void MeshBuffer::uploadVB() {
    const size_t bytes = _vertexIOBuffer.getCurPos();
    renderer::VertexBuffer* vb = getCurrentGLVB();
    if (bytes == 0 || !vb) return;
    // Only the bytes written this pair are sent, from offset 0.
    vb->update(0, _vertexIOBuffer.getBuffer(), bytes);
}

void MeshBuffer::uploadIB() {
    const size_t bytes = _indexIOBuffer.getCurPos();
    renderer::IndexBuffer* ib = getCurrentGLIB();
    if (bytes == 0 || !ib) return;
    ib->update(0, _indexIOBuffer.getBuffer(), bytes);
}

void MeshBuffer::next() {
    ++_bufferPos;
    addPair(_bufferPos);
    // When addPair could not make the pair, this stays on the last one, which the next upload
    // overwrites.
    if (_bufferPos >= _glVertexBuffers.size() || _bufferPos >= _glIndexBuffers.size()) {
        engine::log("E/middleware: no GL buffer pair %zu could be made: writing goes on in the last one", _bufferPos);
        --_bufferPos;
    }
}

void MeshBuffer::reset() {
    // Pairs made earlier stay allocated for reuse in later frames.
    _bufferPos = 0;
    _vertexIOBuffer.reset();
    _indexIOBuffer.reset();
}

}  // namespace middleware
}  // namespace engine
