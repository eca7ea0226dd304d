#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/gfx/GraphicsHandle.h"
#include "engine/gfx/VertexBuffer.h"

namespace engine {
namespace renderer {

class DeviceGraphics;

// A GL element array buffer of 8, 16 or 32-bit indices. It keeps a copy of what GL holds (GL ES
// cannot read it back), so that a draw can be checked against the largest index it reads.
class IndexBuffer : public GraphicsHandle {
public:
    IndexBuffer() = default;
    ~IndexBuffer() override;

    // Creates the GL buffer with a store of numIndices x bytes per index and uploads what data holds
    // (data may be null or shorter than the store; the rest of the store holds zeros).
    bool init(DeviceGraphics* device, GLenum format, GLenum usage, const void* data, size_t dataByteLength,
              uint32_t numIndices);
    // Uploads length bytes at a byte offset, as VertexBuffer::update does; an update of 0 bytes does
    // nothing. The device's current index buffer is bound again afterwards.
    void update(uint32_t offset, const void* data, size_t dataByteLength);
    void destroy();
    void setDataFetcher(BufferDataFetcher fetcher) { _dataFetcher = std::move(fetcher); }
    const BufferDataFetcher& getDataFetcher() const { return _dataFetcher; }

    GLenum getFormat() const { return _format; }
    void setFormat(GLenum format) { _format = static_cast<uint16_t>(format); }
    GLenum getUsage() const { return _usage; }
    void setUsage(GLenum usage) { _usage = static_cast<uint16_t>(usage); }
    uint32_t getCount() const { return _numIndices; }
    void setCount(uint32_t numIndices) { _numIndices = numIndices; }
    uint32_t getBytesPerIndex() const { return _bytesPerIndex; }
    void setBytesPerIndex(uint32_t bytes) { _bytesPerIndex = bytes; }
    uint32_t getBytes() const { return _bytes; }
    void setBytes(uint32_t bytes) { _bytes = bytes; }
    // The byte size GL really holds (0 before the first upload and after destroy).
    uint32_t getStoreBytes() const { return static_cast<uint32_t>(_storeCopy.size()); }

    // The largest of `count` indices of `type` (GL_UNSIGNED_BYTE, _SHORT or _INT) from byte `offset` of
    // the store. False when the range does not lie inside the store or the type is no index type.
    bool getLargestIndex(GLenum type, uint64_t offset, uint64_t count, uint32_t* largest);

private:
    DeviceGraphics* _device = nullptr;  // not retained
    uint16_t _format = GL_UNSIGNED_SHORT;
    uint16_t _usage = GL_STATIC_DRAW;
    uint32_t _numIndices = 0;
    uint32_t _bytesPerIndex = 0;
    uint32_t _bytes = 0;
    bool _needNewStore = true;
    BufferDataFetcher _dataFetcher;
    std::vector<uint8_t> _storeCopy;  // what GL holds, byte for byte
    // The last answer of getLargestIndex, until the next upload.
    struct LargestIndex {
        GLenum type = 0;
        uint64_t offset = 0;
        uint64_t count = 0;
        uint32_t value = 0;
    } _largestIndex;
};

}  // namespace renderer
}  // namespace engine
