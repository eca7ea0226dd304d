#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/gfx/GraphicsHandle.h"
#include "engine/gfx/VertexBuffer.h"

namespace engine {
namespace renderer {

class DeviceGraphics;

// A GL element array buffer of 8, 16 or 32-bit indices.
class IndexBuffer : public GraphicsHandle {
public:
    IndexBuffer() = default;
    ~IndexBuffer() override;

    // Creates the GL buffer with a store of numIndices x bytes per index and uploads what data holds
    // (data may be null or shorter than the store).
    bool init(DeviceGraphics* device, GLenum format, GLenum usage, const void* data, size_t dataByteLength,
              uint32_t numIndices);
    // Uploads length bytes at a byte offset, as VertexBuffer::update does; an update of 0 bytes does
    // nothing. The device's current index buffer is bound again afterwards.
    void update(uint32_t offset, const void* data, size_t dataByteLength);
    void destroy();
    void setDataFetcher(BufferDataFetcher fetcher) { _fetchDataCallback = std::move(fetcher); }
    const BufferDataFetcher& getDataFetcher() const { return _fetchDataCallback; }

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

private:
    DeviceGraphics* _device = nullptr;  // not retained
    uint16_t _format = GL_UNSIGNED_SHORT;
    uint16_t _usage = GL_STATIC_DRAW;
    uint32_t _numIndices = 0;
    uint32_t _bytesPerIndex = 0;
    uint32_t _bytes = 0;
    bool _needNewStore = true;
    BufferDataFetcher _fetchDataCallback;
};

}  // namespace renderer
}  // namespace engine
