#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/gfx/GraphicsHandle.h"
#include "engine/gfx/VertexFormat.h"

namespace engine {
namespace renderer {

class DeviceGraphics;

// Gives the bytes a script keeps for a buffer: returns the data and writes its byte count.
using BufferDataFetcher = std::function<uint8_t*(size_t* bytes)>;

// A GL array buffer holding vertices of one format. Its byte size and vertex count follow what was
// uploaded.
class VertexBuffer : public GraphicsHandle {
public:
    VertexBuffer() = default;
    ~VertexBuffer() override;

    // Creates the GL buffer with a store of numVertices x bytes per vertex and uploads what data
    // holds (data may be null or shorter than the store). False for a null format.
    bool init(DeviceGraphics* device, VertexFormat* format, GLenum usage, const void* data, size_t dataByteLength,
              uint32_t numVertices);
    // Uploads length bytes at a byte offset. An update at offset 0 that brings more bytes than the
    // store holds grows the store; one at any other offset that does not fit is refused.
    void update(uint32_t offset, const void* data, size_t dataByteLength);
    void setFormat(VertexFormat* format);
    // Deletes the GL buffer; later updates are refused.
    void destroy();
    void setDataFetcher(BufferDataFetcher fetcher) { _dataFetcher = std::move(fetcher); }
    const BufferDataFetcher& getDataFetcher() const { return _dataFetcher; }

    VertexFormat* getFormat() const { return _format; }
    GLenum getUsage() const { return _usage; }
    void setUsage(GLenum usage) { _usage = static_cast<uint16_t>(usage); }
    uint32_t getCount() const { return _numVertices; }
    void setCount(uint32_t numVertices) { _numVertices = numVertices; }
    // Byte size of the GL store (set before the first upload to choose the size it allocates).
    uint32_t getBytes() const { return _bytes; }
    void setBytes(uint32_t bytes) { _bytes = bytes; }
    // The byte size GL really holds (0 before the first upload and after destroy); unlike the
    // fields above, scripts cannot change it, so draws are checked against it.
    uint32_t getStoreBytes() const { return _storeBytes; }

private:
    DeviceGraphics* _device = nullptr;  // not retained
    VertexFormat* _format = nullptr;    // retained
    uint16_t _usage = GL_STATIC_DRAW;
    uint32_t _numVertices = 0;
    uint32_t _bytes = 0;
    uint32_t _storeBytes = 0;
    bool _needNewStore = true;
    BufferDataFetcher _dataFetcher;
};

}  // namespace renderer
}  // namespace engine
