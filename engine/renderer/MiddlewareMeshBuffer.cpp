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
    : _vb(static_cast<size_t>(format > 0 ? format : 0) * kMaxVertices * 4), _ib(kDefaultIndexBytes), _format(format) {
    _vb.setMaxSize(_vb.getCapacity());
    _vb.setFullCallback([this] {
        uploadVB();
        uploadIB();
        _vb.reset();
        _ib.reset();
        next();
    });
    addPair(0);
}

MeshBuffer::MeshBuffer(int format, size_t vertices, size_t indices)
    : _vb(static_cast<size_t>(format > 0 ? format : 0) * 4 * vertices), _ib(indices * 2), _format(format) {
    addPair(0);
}

MeshBuffer::~MeshBuffer() {
    for (renderer::IndexBuffer* ib : _glIBs) ib->release();
    for (renderer::VertexBuffer* vb : _glVBs) vb->release();
}

void MeshBuffer::addPair(size_t pos) {
    renderer::DeviceGraphics* device = renderer::DeviceGraphics::getInstance();
    if (_glIBs.size() <= pos) {
        if (auto* ib = new (std::nothrow) renderer::IndexBuffer()) {
            ib->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0,
                     static_cast<uint32_t>(_ib.getCapacity() / 2));
            _glIBs.push_back(ib);
        }
    }
    if (_glVBs.size() <= pos) {
        if (auto* vb = new (std::nothrow) renderer::VertexBuffer()) {
            // Formats without a layout get a buffer object without GL store.
            if (renderer::VertexFormat* format = formatOf(_format))
                vb->init(device, format, GL_DYNAMIC_DRAW, nullptr, 0,
                         static_cast<uint32_t>(_vb.getCapacity() / format->getBytes()));
            _glVBs.push_back(vb);
        }
    }
}

void MeshBuffer::uploadVB() {
    const size_t bytes = _vb.getCurPos();
    renderer::VertexBuffer* vb = getCurrentGLVB();
    if (bytes == 0 || !vb) return;
    vb->update(0, _vb.getBuffer(), bytes);
}

void MeshBuffer::uploadIB() {
    const size_t bytes = _ib.getCurPos();
    renderer::IndexBuffer* ib = getCurrentGLIB();
    if (bytes == 0 || !ib) return;
    ib->update(0, _ib.getBuffer(), bytes);
}

void MeshBuffer::next() {
    ++_bufferPos;
    addPair(_bufferPos);
    if (_bufferPos >= _glVBs.size() || _bufferPos >= _glIBs.size()) {
        engine::log("E/middleware: no GL buffer pair %zu could be made: writing goes on in the last one", _bufferPos);
        --_bufferPos;
    }
}

void MeshBuffer::reset() {
    _bufferPos = 0;
    _vb.reset();
    _ib.reset();
}

}  // namespace middleware
}  // namespace engine
