#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/Ref.h"
#include "engine/gfx/VertexFormat.h"
#include "engine/renderer/AssemblerBase.h"
#include "engine/renderer/MeshBuffer.h"
#include "engine/renderer/ScriptArray.h"

namespace engine {
namespace renderer {

class EffectVariant;

// One mesh scripts fill: a vertex and an index typed array, held in place.
class RenderData {
public:
    // A null or identical array does nothing; anything but a typed array (4-byte aligned vertices,
    // 2-byte aligned indices) is refused with a log line and leaves the entry without that array.
    void setVertices(se::Object* array);
    void setIndices(se::Object* array);
    uint8_t* getVertices() const { return _vertices.data(); }
    size_t getVertexBytes() const { return _vertices.length(); }
    const uint16_t* getIndices() const { return reinterpret_cast<const uint16_t*>(_indices.data()); }
    size_t getIndexBytes() const { return _indices.length(); }
    void prefetchArrays() const {
        if (_vertices.data()) __builtin_prefetch(_vertices.data());
        if (_indices.data()) __builtin_prefetch(_indices.data());
    }
    void clear();

private:
    ScriptArray _vertices;
    ScriptArray _indices;
};

// The meshes of an assembler, by index.
class RenderDataList : public Ref {
public:
    static constexpr uint32_t kMaxIndex = 65535;

    // Grows the list to index + 1 entries when needed and sets both arrays of entry index. An index
    // past 65,535 is refused with a log line.
    void updateMesh(uint32_t index, se::Object* vertices, se::Object* indices);
    RenderData* getRenderData(size_t index) { return index < _entries.size() ? &_entries[index] : nullptr; }
    const RenderData* firstData() const { return _entries.empty() ? nullptr : _entries.data(); }
    size_t size() const { return _entries.size(); }
    void clear();

private:
    std::vector<RenderData> _entries;
};

// The render-data assembler: scripts fill vertex and index arrays and describe, per draw piece (an
// IA-data record), which mesh, which vertex and index ranges and which effect to use. At batching time
// each piece is copied into the batcher's mesh buffer, positions transformed to world space unless the
// batch keeps a model matrix, colours given the node's opacity. A record whose ranges leave its mesh,
// or whose indices leave its vertex range, is skipped with one log line; the others still draw.
class Assembler : public AssemblerBase {
public:
    static constexpr int32_t kMaxRecordIndex = 65535;

    struct IARenderData {
        EffectVariant* effect = nullptr;  // retained
        int32_t meshIndex = -1;           // -1: the record's own index
        int32_t vertexStart = 0;
        int32_t vertexCount = -1;  // -1: the rest of the mesh from the start
        int32_t indexStart = 0;
        int32_t indexCount = -1;
        bool reported = false;  // its fault was logged (until it draws or changes again)
    };

    Assembler() = default;
    ~Assembler() override;

    void handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) override;
    void reset() override;
    void prefetch() const override;
    virtual void beforeFillBuffers(size_t index) {}
    virtual void fillBuffers(NodeProxy* node, ModelBatcher* batcher, size_t index);
    virtual void setRenderDataList(RenderDataList* list);
    // Refused with a log line unless "a_position" is 2 or 3 floats at a 4-byte offset and the vertex
    // size is a multiple of 4; the colour element, when 4 unsigned bytes, receives the opacity.
    virtual void setVertexFormat(VertexFormat* format);
    virtual void updateOpacity(size_t index, uint8_t opacity);
    virtual void updateEffect(int32_t iaIndex, EffectVariant* effect);

    void updateMeshIndex(int32_t iaIndex, int32_t meshIndex);
    void updateIndicesRange(int32_t iaIndex, int32_t start, int32_t count);
    void updateVerticesRange(int32_t iaIndex, int32_t start, int32_t count);

    void ignoreWorldMatrix() { _ignoreWorldMatrix = true; }
    bool isIgnoreWorldMatrix() const { return _ignoreWorldMatrix; }
    void ignoreOpacityFlag() { _ignoreOpacityFlag = true; }
    bool isIgnoreOpacityFlag() const { return _ignoreOpacityFlag; }

    size_t getIACount() const { return _iaDataRecords.size(); }
    const IARenderData* getIARenderData(size_t index) const {
        return index < _iaDataRecords.size() ? &_iaDataRecords[index] : nullptr;
    }
    EffectVariant* getEffect(size_t index) const { return index < _iaDataRecords.size() ? _iaDataRecords[index].effect : nullptr; }
    RenderDataList* getRenderDataList() const { return _renderDataList; }
    VertexFormat* getVertexFormat() const { return _vertexFormat; }
    uint32_t getBytesPerVertex() const { return _bytesPerVertex; }

protected:
    // The checked ranges of one piece of a mesh.
    struct Piece {
        RenderData* data = nullptr;
        uint32_t vertexStart = 0, vertexCount = 0, indexStart = 0, indexCount = 0;
    };
    // How a vertex format lays out what native code writes.
    struct Layout {
        uint32_t stride = 0;
        uint32_t positionOffset = 0;  // bytes
        uint32_t positionComponents = 0;
        int32_t colorOffset = -1;  // bytes; -1: no 4-byte colour
    };

    IARenderData* recordAt(int32_t iaIndex, const char* operation);
    // Record `index`'s mesh and ranges checked against the mesh (false, logged once, when they leave it).
    bool resolvePiece(size_t index, const Layout& layout, Piece* out);
    // Copies the piece's vertices into the buffer at `at` and its indices, rebased, after them; false
    // (the range given back, logged once) when an index leaves the piece's vertex range.
    bool copyPiece(size_t index, const Piece& piece, const Layout& layout, MeshBuffer* buffer,
                   const MeshBuffer::OffsetInfo& at);
    bool copyIndices(size_t index, const Piece& piece, MeshBuffer* buffer, const MeshBuffer::OffsetInfo& at);
    // Record `index` resolved, given room in the batch's buffer of this format and copied there: the
    // vertices written (null when the record is skipped or the buffer refuses the room).
    uint8_t* copyRecord(size_t index, ModelBatcher* batcher, Piece* piece);
    // Colours of copied vertices with the node's opacity (premultiplied or not, as the record's effect
    // blends), unless opacity is ignored.
    void applyOpacity(size_t index, uint8_t* vertices, uint32_t count, const Layout& layout, uint8_t opacity) const;
    void report(size_t index, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void drew(size_t index) {
        if (index < _iaDataRecords.size() && _iaDataRecords[index].reported) _iaDataRecords[index].reported = false;
    }
    static bool layoutOf(VertexFormat* format, Layout* out, const char* who);
    static void transformPositions(uint8_t* vertices, uint32_t count, const Layout& layout, const Mat4& world);
    static bool isPremultiplied(const EffectVariant* effect);

    RenderDataList* _renderDataList = nullptr;  // retained
    std::vector<IARenderData> _iaDataRecords;
    uint32_t _bytesPerVertex = 0;
    uint32_t _positionOffset = 0;  // in 4-byte words
    uint32_t _alphaOffset = 0;
    VertexFormat* _vertexFormat = nullptr;  // retained
    Layout _layout;
    bool _ignoreWorldMatrix = false;
    bool _ignoreOpacityFlag = false;
    // Where record 0's mesh entry and its arrays were when it was last copied. prefetch asks for them
    // straight from this object, without first waiting for the render data list and its entries to
    // arrive (an address gone stale only costs a useless load: prefetching never faults).
    const RenderData* _lastEntry = nullptr;
    const uint8_t* _lastVertices = nullptr;
    const uint16_t* _lastIndices = nullptr;
    uint32_t _lastVertexBytes = 0;
    // Keeps the addresses above, written only when they change (a steady frame writes nothing here).
    void rememberMesh(const RenderData* entry) {
        const uint8_t* vertices = entry->getVertices();
        const uint16_t* indices = entry->getIndices();
        const auto bytes = static_cast<uint32_t>(entry->getVertexBytes() < 0xFFFFFFFFu ? entry->getVertexBytes() : 0xFFFFFFFFu);
        if (_lastEntry != entry || _lastVertices != vertices || _lastIndices != indices || _lastVertexBytes != bytes) {
            _lastEntry = entry;
            _lastVertices = vertices;
            _lastIndices = indices;
            _lastVertexBytes = bytes;
        }
    }
};

}  // namespace renderer
}  // namespace engine
