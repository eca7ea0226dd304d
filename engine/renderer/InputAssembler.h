#pragma once

#include <cstdint>

namespace engine {
namespace renderer {

class IndexBuffer;
class VertexBuffer;

// The buffers and the index range of one draw. Both buffers are retained; copies retain them again.
class InputAssembler {
public:
    InputAssembler() = default;
    InputAssembler(const InputAssembler& other);
    InputAssembler& operator=(const InputAssembler& other);
    ~InputAssembler();

    void setVertexBuffer(VertexBuffer* buffer);
    void setIndexBuffer(IndexBuffer* buffer);
    VertexBuffer* getVertexBuffer() const { return _vertexBuffer; }
    IndexBuffer* getIndexBuffer() const { return _indexBuffer; }
    void setPrimitiveType(uint16_t type) { _primitiveType = type; }
    uint16_t getPrimitiveType() const { return _primitiveType; }
    void setStart(int32_t start) { _start = start; }
    int32_t getStart() const { return _start; }
    // -1 means everything from start to the end of the buffer.
    void setCount(int32_t count) { _count = count; }
    int32_t getCount() const { return _count; }

    // Releases both buffers and restores the defaults.
    void clear();
    // The count when set; otherwise the index count of the index buffer, else the vertex count.
    int32_t getPrimitiveCount() const;
    // The range a draw may use, kept inside the buffer: -1 runs to its end, a longer count is cut.
    // False (nothing to draw) without a buffer, for an empty range or for a start outside the buffer.
    bool getDrawRange(int32_t* start, int32_t* count) const;
    // Same buffers, and the other's range starts where this one ends.
    bool canExtend(const InputAssembler& other) const;

private:
    VertexBuffer* _vertexBuffer = nullptr;
    IndexBuffer* _indexBuffer = nullptr;
    uint16_t _primitiveType = 4;  // triangles
    int32_t _start = 0;
    int32_t _count = -1;
};

}  // namespace renderer
}  // namespace engine
