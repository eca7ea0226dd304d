#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {
namespace renderer {

class IndexBuffer;
class ModelBatcher;
class VertexBuffer;
class VertexFormat;

// The batcher's growable store of vertices and 16-bit indices for one vertex format, with the GL buffer
// pairs it is uploaded into. Assemblers reserve room per piece and copy their vertices and rebased
// indices into it; the batcher turns what accumulated since its last batch into one model. Because
// indices are 16-bit, one GL pair never holds more than 65,535 vertices: the buffer then uploads what
// it has, closes the batch and continues in the next pair. Pairs and capacities are kept from frame to
// frame.
class MeshBuffer {
public:
    static constexpr uint32_t kMaxVertices = 65535;

    // Where a reserved range begins.
    struct OffsetInfo {
        uint32_t vertexByteOffset = 0;
        uint32_t indexOffset = 0;
        uint32_t vertexOffset = 0;
    };

    MeshBuffer(ModelBatcher* batcher, VertexFormat* format);
    ~MeshBuffer();
    MeshBuffer(const MeshBuffer&) = delete;
    MeshBuffer& operator=(const MeshBuffer&) = delete;

    // Makes this the batcher's current buffer (closing another buffer's batch), then reserves room.
    // False, with a log line, for more than 65,535 vertices at once or sizes past 32 bits.
    bool request(uint32_t vertexCount, uint32_t indexCount, OffsetInfo* out);
    bool requestStatic(uint32_t vertexCount, uint32_t indexCount, OffsetInfo* out) {
        // Most pieces fit in the current pair and in both arrays as they are: their room is taken at once.
        const uint64_t neededBytes =
            static_cast<uint64_t>(_byteOffset) + static_cast<uint64_t>(vertexCount) * _bytesPerVertex;
        const uint64_t neededIndices = static_cast<uint64_t>(_indexOffset) + indexCount;
        if (static_cast<uint64_t>(_vertexOffset) + vertexCount > kMaxVertices || neededBytes > kMax32 ||
            neededBytes > static_cast<uint64_t>(_vertexData.size()) * 4 || neededIndices > _indexData.size() ||
            neededIndices * 2 > kMax32) {
            return requestGrowing(vertexCount, indexCount, out);
        }
        out->vertexByteOffset = _byteOffset;
        out->indexOffset = _indexOffset;
        out->vertexOffset = _vertexOffset;
        _vertexOffset += vertexCount;
        _indexOffset = static_cast<uint32_t>(neededIndices);
        _byteOffset = static_cast<uint32_t>(neededBytes);
        return true;
    }
    // Gives back a range reserved last (its writer refused what it was to copy).
    void rollback(const OffsetInfo& start);

    // The used bytes into the current GL pair.
    void uploadData();
    // Pair 0, everything empty again; capacities and pairs are kept.
    void reset();

    uint8_t* getVertexData() { return reinterpret_cast<uint8_t*>(_vertexData.data()); }
    uint16_t* getIndexData() { return _indexData.data(); }
    VertexFormat* getVertexFormat() const { return _vertexFormat; }
    uint32_t getBytesPerVertex() const { return _bytesPerVertex; }
    uint32_t getByteOffset() const { return _byteOffset; }
    uint32_t getIndexStart() const { return _indexStart; }
    void setIndexStart(uint32_t start) { _indexStart = start; }
    uint32_t getIndexOffset() const { return _indexOffset; }
    uint32_t getVertexOffset() const { return _vertexOffset; }
    size_t getVertexDataCapacity() const { return _vertexData.size(); }  // in 4-byte words
    size_t getIndexDataCapacity() const { return _indexData.size(); }  // in indices
    size_t getBufferPos() const { return _pairIndex; }
    size_t getPairCount() const { return _vertexBuffers.size(); }
    VertexBuffer* getVertexBuffer() const { return _currentVertexBuffer; }
    IndexBuffer* getIndexBuffer() const { return _currentIndexBuffer; }

private:
    static constexpr uint64_t kMax32 = 0xFFFFFFFFu;

    // requestStatic when the piece needs a new pair or more room.
    bool requestGrowing(uint32_t vertexCount, uint32_t indexCount, OffsetInfo* out);
    bool reserveVertices(uint64_t needed);
    bool reserveIndices(uint64_t needed);
    void switchBuffer();
    bool makePair(bool presetSizes);

    std::vector<uint32_t> _vertexData;
    std::vector<uint16_t> _indexData;
    VertexFormat* _vertexFormat = nullptr;  // retained
    uint32_t _byteOffset = 0;
    uint32_t _indexStart = 0;
    uint32_t _indexOffset = 0;
    uint32_t _vertexOffset = 0;
    uint32_t _bytesPerVertex = 0;
    ModelBatcher* _batcher = nullptr;
    size_t _pairIndex = 0;
    std::vector<VertexBuffer*> _vertexBuffers;  // retained
    std::vector<IndexBuffer*> _indexBuffers;   // retained
    VertexBuffer* _currentVertexBuffer = nullptr;
    IndexBuffer* _currentIndexBuffer = nullptr;
};

}  // namespace renderer
}  // namespace engine
