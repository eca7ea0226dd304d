#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/renderer/MiddlewareBuffer.h"

namespace engine {
namespace renderer {
class IndexBuffer;
class VertexBuffer;
}  // namespace renderer

namespace middleware {

// A vertex of format 5: position and texture coordinates as floats, one RGBA8 colour.
struct ColorVertex {
    float x, y, u, v;
    Color4B color;
};
static_assert(sizeof(ColorVertex) == 20, "format 5 vertices are 20 bytes");

// The two triangles (0, 1, 2) and (1, 3, 2) of a quad whose four vertices start at `first` (vertices 0
// and 1 along one edge, 2 and 3 along the opposite edge in the same direction): six indices, one run.
inline bool writeQuadIndices(IOBuffer& ib, uint16_t first) {
    const uint16_t quad[6] = {first,
                              static_cast<uint16_t>(first + 1),
                              static_cast<uint16_t>(first + 2),
                              static_cast<uint16_t>(first + 1),
                              static_cast<uint16_t>(first + 3),
                              static_cast<uint16_t>(first + 2)};
    return ib.writeUint16s(quad, 6);
}

// Vertices and 16-bit indices of one vertex format (5: x, y, u, v as floats and one RGBA8 colour, 20
// bytes; 6: the same and a second colour, 24 bytes), written by the middleware renderers of a frame, and
// the GL buffer pairs they are uploaded into. Because indices are 16-bit, a pair holds at most 65,535
// vertices: when a writer's checkSpace would pass that, the full callback uploads what the pair has and
// writing goes on at position 0 of both storages, for the next pair.
class MeshBuffer {
public:
    static constexpr size_t kMaxVertices = 65535;
    static constexpr size_t kDefaultIndexBytes = 0xFA000;

    // The middleware's buffer of a format: room for 65,535 vertices, no more per pair, and 512,000
    // indices that grow without limit.
    explicit MeshBuffer(int format);
    // A buffer for a known amount of geometry: vertex room for `vertices` and index room for `indices`,
    // both growing on demand without a pair switch (the writer keeps to 65,535 vertices itself).
    MeshBuffer(int format, size_t vertices, size_t indices);
    virtual ~MeshBuffer();
    MeshBuffer(const MeshBuffer&) = delete;
    MeshBuffer& operator=(const MeshBuffer&) = delete;

    IOBuffer& getVB() { return _vertexIOBuffer; }
    IOBuffer& getIB() { return _indexIOBuffer; }
    size_t getBufferPos() const { return _bufferPos; }
    // The GL buffers of a pair (null past the list).
    renderer::VertexBuffer* getGLVB(size_t pos) const { return pos < _glVertexBuffers.size() ? _glVertexBuffers[pos] : nullptr; }
    renderer::IndexBuffer* getGLIB(size_t pos) const { return pos < _glIndexBuffers.size() ? _glIndexBuffers[pos] : nullptr; }
    renderer::VertexBuffer* getCurrentGLVB() const { return getGLVB(_bufferPos); }
    renderer::IndexBuffer* getCurrentGLIB() const { return getGLIB(_bufferPos); }
    size_t getPairCount() const { return _glVertexBuffers.size(); }
    int getVertexFormat() const { return _vertexFormat; }
    // Bytes per vertex (format x 4).
    size_t getStride() const { return static_cast<size_t>(_vertexFormat) * 4; }

    // Upload what the storages hold (nothing when empty) into the current pair.
    void uploadVB();
    void uploadIB();
    // The next pair (made when missing).
    void next();
    // Pair 0, both storages empty.
    void reset();

private:
    // Makes the buffers of pair `pos` that are missing.
    void addPair(size_t pos);

    std::vector<renderer::IndexBuffer*> _glIndexBuffers;   // retained
    std::vector<renderer::VertexBuffer*> _glVertexBuffers;  // retained
    size_t _bufferPos = 0;
    IOBuffer _vertexIOBuffer;
    IOBuffer _indexIOBuffer;
    int _vertexFormat;
};

}  // namespace middleware
}  // namespace engine
