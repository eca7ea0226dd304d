/*
 * Keeps the retained buffers and the start and count of one draw. It works out how many primitives
 * and which clamped range a draw may use, and whether two draws on the same buffers join end to
 * end. Copying retains the buffers again, and clear or destruction releases them.
 */
#include "engine/renderer/InputAssembler.h"

#include <algorithm>

#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/renderer/Retain.h"

namespace engine {
namespace renderer {

InputAssembler::InputAssembler(const InputAssembler& other)
    : _primitiveType(other._primitiveType), _start(other._start), _count(other._count) {
    // Starting from null, each buffer is retained for this copy.
    replaceRetained(_vertexBuffer, other._vertexBuffer);
    replaceRetained(_indexBuffer, other._indexBuffer);
}

InputAssembler& InputAssembler::operator=(const InputAssembler& other) {
    replaceRetained(_vertexBuffer, other._vertexBuffer);
    replaceRetained(_indexBuffer, other._indexBuffer);
    _primitiveType = other._primitiveType;
    _start = other._start;
    _count = other._count;
    return *this;
}

InputAssembler::~InputAssembler() { clear(); }

void InputAssembler::setVertexBuffer(VertexBuffer* buffer) { replaceRetained(_vertexBuffer, buffer); }
void InputAssembler::setIndexBuffer(IndexBuffer* buffer) { replaceRetained(_indexBuffer, buffer); }

void InputAssembler::clear() {
    replaceRetained(_vertexBuffer, static_cast<VertexBuffer*>(nullptr));
    replaceRetained(_indexBuffer, static_cast<IndexBuffer*>(nullptr));
    // Restores the defaults the header gives: type 4, start 0 and a count of -1 for everything.
    _primitiveType = 4;
    _start = 0;
    _count = -1;
}

int32_t InputAssembler::getPrimitiveCount() const {
    if (_count != -1) return _count;
    if (_indexBuffer) return static_cast<int32_t>(_indexBuffer->getCount());
    // An index buffer takes precedence because it decides what is drawn, and the vertex count is
    // used only without one.
    if (_vertexBuffer) return static_cast<int32_t>(_vertexBuffer->getCount());
    return 0;
}

bool InputAssembler::getDrawRange(int32_t* start, int32_t* count) const {
    *start = 0;
    *count = 0;
    int64_t total = 0;
    if (_indexBuffer) {
        total = _indexBuffer->getCount();
    } else if (_vertexBuffer) {
        total = _vertexBuffer->getCount();
    } else {
        return false;
    }
    // The range is worked in 64 bits, so a large start cannot overflow. With total 100: start 90
    // and count 20 gives 90 and 10, and count -1 also gives 10. A start of 100 or a count of 0
    // returns false.
    if (_start < 0 || _start >= total || _count == 0 || _count < -1) return false;
    const int64_t available = total - _start;
    *start = _start;
    *count = static_cast<int32_t>(_count == -1 ? available : std::min<int64_t>(_count, available));
    return true;
}

bool InputAssembler::canExtend(const InputAssembler& other) const {
    return _vertexBuffer == other._vertexBuffer && _indexBuffer == other._indexBuffer &&
           static_cast<int64_t>(_start) + _count == other._start;
}

}  // namespace renderer
}  // namespace engine
