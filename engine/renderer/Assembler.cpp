/*
 * Turns script-filled meshes into batch geometry. RenderDataList holds mesh entries by index, each
 * a vertex and an index typed array, and Assembler keeps per-record descriptions (mesh, vertex
 * range, index range, effect) that the update calls set. At batching, fillBuffers runs per record:
 * resolvePiece checks the record against its mesh, copyRecord takes room in the batcher's buffer
 * for the vertex format and copies the vertices and rebased indices, and then positions are
 * transformed and opacity applied on that copy. setVertexFormat must succeed before anything is
 * copied, because its Layout drives every stride and offset. A faulty record is logged once
 * through report and given back; prefetch reuses record 0's addresses, which copyRecord remembers.
 */
#include "engine/renderer/Assembler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/Vec3.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/ModelBatcher.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/Retain.h"

namespace engine {
namespace renderer {

// ---- RenderData ----

void RenderData::setVertices(se::Object* array) {
    // A null array leaves the held vertices in place; hold is given a 4-byte alignment so float
    // positions can be read straight from the bytes.
    if (array) _vertices.hold(array, 4, "render data vertices");
}

void RenderData::setIndices(se::Object* array) {
    // Indices are read as uint16_t, hence the 2-byte alignment.
    if (array) _indices.hold(array, 2, "render data indices");
}

void RenderData::clear() {
    _vertices.reset();
    _indices.reset();
}

// ---- RenderDataList ----

void RenderDataList::updateMesh(uint32_t index, se::Object* vertices, se::Object* indices) {
    // Index 65,535 is the last one accepted, so a stray large value cannot grow the list past
    // 65,536 entries.
    if (index > kMaxIndex) {
        engine::log("W/renderer: RenderDataList::updateMesh: mesh index %u is refused, at most %u", index, kMaxIndex);
        return;
    }
    // Entries that are skipped over stay without arrays, and resolvePiece counts 0 vertices and 0
    // indices for them.
    if (index >= _entries.size()) _entries.resize(static_cast<size_t>(index) + 1);
    // A null argument keeps the array the entry already held, so one array can be swapped without
    // touching the other.
    _entries[index].setVertices(vertices);
    _entries[index].setIndices(indices);
}

void RenderDataList::clear() {
    for (RenderData& data : _entries) data.clear();
    _entries.clear();
}

// ---- Assembler ----

Assembler::~Assembler() {
    // reset drops the effect each record retains; the list and the format are then replaced with
    // null.
    reset();
    replaceRetained(_renderDataList, static_cast<RenderDataList*>(nullptr));
    replaceRetained(_vertexFormat, static_cast<VertexFormat*>(nullptr));
}

void Assembler::handle(NodeProxy* node, ModelBatcher* batcher, Scene*) {
    // Only hands this assembler and the node's culling mask to the batcher; no vertices are copied
    // here.
    batcher->commit(node, this, node->getCullingMask());
}

void Assembler::prefetch() const {
    AssemblerBase::prefetch();
    if (_renderDataList) __builtin_prefetch(_renderDataList);
    if (!_iaDataRecords.empty()) __builtin_prefetch(_iaDataRecords.data());
    if (_lastEntry) {
        // Record 0 was copied before: its mesh entry (both lines of one that straddles two, the index
        // array's address lying in the second) and its arrays are asked for too.
        __builtin_prefetch(_lastEntry);
        __builtin_prefetch(reinterpret_cast<const char*>(_lastEntry + 1) - 1);
        if (_lastVertices) {
            // The lines of the first 256 bytes (a sprite's quad is 80), its last byte's line included.
            const uint32_t bytes = _lastVertexBytes < 256 ? _lastVertexBytes : 256;
            // For example, 80 bytes asks for offsets 0 and 64 and then byte 79; 200 bytes asks for
            // 0, 64, 128 and 192 and then byte 199.
            for (uint32_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(_lastVertices + offset);
            if (bytes > 0) __builtin_prefetch(_lastVertices + bytes - 1);
        }
        if (_lastIndices) __builtin_prefetch(_lastIndices);
    }
}

void Assembler::reset() {
    // Each record's effect is released before the records are dropped, so no retain outlives its
    // record.
    for (IARenderData& record : _iaDataRecords) replaceRetained(record.effect, static_cast<EffectVariant*>(nullptr));
    _iaDataRecords.clear();
}

// A null list makes fillBuffers return at once and resolvePiece find no mesh.
void Assembler::setRenderDataList(RenderDataList* list) { replaceRetained(_renderDataList, list); }

// Reads a_position and a_color into a Layout; out is not written when the format is refused. For
// example, a 20-byte vertex with 2 position floats at offset 0 and 4 colour bytes at 16 gives
// stride 20, positionOffset 0, 2 components and colorOffset 16.
bool Assembler::layoutOf(VertexFormat* format, Layout* out, const char* who) {
    const VertexFormat::Element* position = format->getElement(std::string("a_position"));
    const uint32_t stride = format->getBytes();
    // A 4-byte-aligned position and stride let positions be read and written as floats in the
    // copied bytes.
    if (!position || position->type != GL_FLOAT || (position->num != 2 && position->num != 3) ||
        position->offset % 4 != 0) {
        engine::log("W/renderer: %s: the vertex format is refused, it needs an \"a_position\" of 2 or 3 floats at a "
                    "4-byte offset",
                    who);
        return false;
    }
    // A zero stride would divide by zero when resolvePiece counts vertices.
    if (stride == 0 || stride % 4 != 0) {
        engine::log("W/renderer: %s: the vertex format is refused, its vertex size %u is not a multiple of 4 bytes",
                    who, stride);
        return false;
    }
    out->stride = stride;
    out->positionOffset = position->offset;
    out->positionComponents = position->num;
    const VertexFormat::Element* color = format->getElement(std::string("a_color"));
    // A colour that is not 4 unsigned bytes, or that would run past the end of the vertex, gets
    // -1, and applyOpacity then leaves colours alone.
    out->colorOffset = color && color->type == GL_UNSIGNED_BYTE && color->num == 4 && color->offset + 4 <= stride
                           ? static_cast<int32_t>(color->offset)
                           : -1;
    return true;
}

void Assembler::setVertexFormat(VertexFormat* format) {
    if (format == _vertexFormat) return;
    Layout layout;
    // A refused format changes nothing, and the old format and layout stay. Null passes through
    // with the default Layout of stride 0, and fillBuffers then returns early.
    if (format && !layoutOf(format, &layout, "Assembler::setVertexFormat")) return;
    replaceRetained(_vertexFormat, format);
    _layout = layout;
    _bytesPerVertex = layout.stride;
    // _positionOffset counts 4-byte words, so a byte offset of 8 gives 2.
    _positionOffset = layout.positionOffset / 4;
    // This is the alpha byte: a colour at byte 16 gives 19, and 0 stands for no colour.
    _alphaOffset = layout.colorOffset >= 0 ? static_cast<uint32_t>(layout.colorOffset) + 3 : 0;
}

Assembler::IARenderData* Assembler::recordAt(int32_t iaIndex, const char* operation) {
    // Refusing indices past 65,535 keeps a stray value from growing the vector without bound.
    if (iaIndex < 0 || iaIndex > kMaxRecordIndex) {
        engine::log("W/renderer: Assembler::%s: record index %d is refused, records go from 0 to %d", operation,
                    iaIndex, kMaxRecordIndex);
        return nullptr;
    }
    // New records start from the defaults: their own mesh index, whole-mesh ranges and no effect.
    if (static_cast<size_t>(iaIndex) >= _iaDataRecords.size()) _iaDataRecords.resize(static_cast<size_t>(iaIndex) + 1);
    IARenderData* record = &_iaDataRecords[static_cast<size_t>(iaIndex)];
    // Every change clears reported, so a record that is still wrong after the change logs again.
    record->reported = false;
    return record;
}

void Assembler::updateMeshIndex(int32_t iaIndex, int32_t meshIndex) {
    if (IARenderData* record = recordAt(iaIndex, "updateMeshIndex")) record->meshIndex = meshIndex;
}

void Assembler::updateIndicesRange(int32_t iaIndex, int32_t start, int32_t count) {
    if (IARenderData* record = recordAt(iaIndex, "updateIndicesRange")) {
        record->indexStart = start;
        record->indexCount = count;
    }
}

void Assembler::updateVerticesRange(int32_t iaIndex, int32_t start, int32_t count) {
    if (IARenderData* record = recordAt(iaIndex, "updateVerticesRange")) {
        record->vertexStart = start;
        record->vertexCount = count;
        // A new vertex range raises the colours bit in the shared dirty word.
        enableDirty(kVertexColorsDirty);
    }
}

void Assembler::updateEffect(int32_t iaIndex, EffectVariant* effect) {
    if (IARenderData* record = recordAt(iaIndex, "updateEffect")) replaceRetained(record->effect, effect);
}

// A record's fault is logged once until recordAt or drew clears reported; an index with no record
// logs every time. vsnprintf cuts the message at 255 characters.
void Assembler::report(size_t index, const char* format, ...) {
    if (index < _iaDataRecords.size()) {
        if (_iaDataRecords[index].reported) return;
        _iaDataRecords[index].reported = true;
    }
    char message[256];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    engine::log("W/renderer: record %zu skipped: %s", index, message);
}

bool Assembler::resolvePiece(size_t index, const Layout& layout, Piece* out) {
    const IARenderData& record = _iaDataRecords[index];
    // A meshIndex of -1 picks the mesh with the record's own index, so record 3 uses mesh 3.
    const int64_t meshIndex = record.meshIndex < 0 ? static_cast<int64_t>(index) : record.meshIndex;
    RenderData* data = _renderDataList ? _renderDataList->getRenderData(static_cast<size_t>(meshIndex)) : nullptr;
    if (!data) {
        report(index, "mesh %lld does not exist", static_cast<long long>(meshIndex));
        return false;
    }
    // Only whole vertices count: 100 bytes and 110 bytes at stride 20 both give 5. A missing array
    // counts as 0.
    const uint64_t vertices = data->getVertices() ? data->getVertexBytes() / layout.stride : 0;
    const uint64_t indices = data->getIndices() ? data->getIndexBytes() / 2 : 0;
    // A count of -1 means the rest of the mesh; anything lower, or a negative start, is refused.
    if (record.vertexStart < 0 || record.vertexCount < -1 || record.indexStart < 0 || record.indexCount < -1) {
        report(index, "negative range (vertices %d, %d; indices %d, %d)", record.vertexStart, record.vertexCount,
               record.indexStart, record.indexCount);
        return false;
    }
    const uint64_t vertexStart = static_cast<uint64_t>(record.vertexStart);
    const uint64_t indexStart = static_cast<uint64_t>(record.indexStart);
    // A start equal to the count passes, and with a count of -1 it gives an empty piece.
    if (vertexStart > vertices || indexStart > indices) {
        report(index, "range starts past its mesh (vertex %llu of %llu, index %llu of %llu)",
               static_cast<unsigned long long>(vertexStart), static_cast<unsigned long long>(vertices),
               static_cast<unsigned long long>(indexStart), static_cast<unsigned long long>(indices));
        return false;
    }
    // For example, 10 vertices with start 4 and count -1 gives 6.
    const uint64_t vertexCount = record.vertexCount < 0 ? vertices - vertexStart : static_cast<uint64_t>(record.vertexCount);
    const uint64_t indexCount = record.indexCount < 0 ? indices - indexStart : static_cast<uint64_t>(record.indexCount);
    // These sums cannot wrap in 64 bits, since each part came from a 32-bit value.
    if (vertexStart + vertexCount > vertices || indexStart + indexCount > indices) {
        report(index, "range leaves its mesh (vertices %llu+%llu of %llu, indices %llu+%llu of %llu)",
               static_cast<unsigned long long>(vertexStart), static_cast<unsigned long long>(vertexCount),
               static_cast<unsigned long long>(vertices), static_cast<unsigned long long>(indexStart),
               static_cast<unsigned long long>(indexCount), static_cast<unsigned long long>(indices));
        return false;
    }
    // Pieces past MeshBuffer::kMaxVertices are refused before any room is requested.
    if (vertexCount > MeshBuffer::kMaxVertices) {
        report(index, "%llu vertices in one piece, at most %u fit", static_cast<unsigned long long>(vertexCount),
               MeshBuffer::kMaxVertices);
        return false;
    }
    out->data = data;
    out->vertexStart = static_cast<uint32_t>(vertexStart);
    out->vertexCount = static_cast<uint32_t>(vertexCount);
    out->indexStart = static_cast<uint32_t>(indexStart);
    out->indexCount = static_cast<uint32_t>(indexCount);
    return true;
}

// Rebases each index from the mesh's numbering to the buffer's: with vertexStart 4 and the piece
// placed at buffer vertex 100, index 6 becomes 102.
bool Assembler::copyIndices(size_t index, const Piece& piece, MeshBuffer* buffer, const MeshBuffer::OffsetInfo& at) {
    const uint16_t* src = piece.data->getIndices() + piece.indexStart;
    uint16_t* dst = buffer->getIndexData() + at.indexOffset;
    for (uint32_t k = 0; k < piece.indexCount; ++k) {
        // Below the start wraps around to a large number: one comparison checks both ends.
        const uint32_t relative = static_cast<uint32_t>(src[k]) - piece.vertexStart;
        if (relative >= piece.vertexCount) {
            // The vertices are already in the buffer, so the room is given back before the fault
            // is logged.
            buffer->rollback(at);
            report(index, "index %u at %u is outside its vertices %u+%u", src[k], piece.indexStart + k, piece.vertexStart,
                   piece.vertexCount);
            return false;
        }
        dst[k] = static_cast<uint16_t>(at.vertexOffset + relative);
    }
    return true;
}

bool Assembler::copyPiece(size_t index, const Piece& piece, const Layout& layout, MeshBuffer* buffer,
                          const MeshBuffer::OffsetInfo& at) {
    // Vertices are copied byte for byte before any index is checked, and a bad index rolls the
    // whole piece back.
    memcpy(buffer->getVertexData() + at.vertexByteOffset,
           piece.data->getVertices() + static_cast<size_t>(piece.vertexStart) * layout.stride,
           static_cast<size_t>(piece.vertexCount) * layout.stride);
    return copyIndices(index, piece, buffer, at);
}

// Three-component positions go through Vec3::transformByMat4. Two-component ones use m[0], m[4],
// m[12] for x and m[1], m[5], m[13] for y, which is the full transform with z taken as 0.
void Assembler::transformPositions(uint8_t* vertices, uint32_t count, const Layout& layout, const Mat4& world) {
    const float* m = world.m;
    uint8_t* p = vertices + layout.positionOffset;
    if (layout.positionComponents == 3) {
        for (uint32_t v = 0; v < count; ++v, p += layout.stride) {
            auto* xyz = reinterpret_cast<float*>(p);
            Vec3 out;
            Vec3::transformByMat4(&out, Vec3(xyz[0], xyz[1], xyz[2]), world);
            xyz[0] = out.x;
            xyz[1] = out.y;
            xyz[2] = out.z;
        }
    } else if (layout.positionComponents == 2) {
        for (uint32_t v = 0; v < count; ++v, p += layout.stride) {
            auto* xy = reinterpret_cast<float*>(p);
            const float x = xy[0], y = xy[1];
            xy[0] = m[0] * x + m[4] * y + m[12];
            xy[1] = m[1] * x + m[5] * y + m[13];
        }
    }
}

// Only the first pass counts: its state 3 equal to GL_ONE means premultiplied.
bool Assembler::isPremultiplied(const EffectVariant* effect) {
    if (!effect) return false;
    const RefVector<Pass*>& passes = effect->getPasses();
    // An effect without passes is not premultiplied.
    return !passes.empty() && passes[0]->getState(3) == GL_ONE;
}

void Assembler::applyOpacity(size_t index, uint8_t* vertices, uint32_t count, const Layout& layout,
                             uint8_t opacity) const {
    // Nothing is written when opacity is ignored or the format has no 4-byte colour.
    if (_ignoreOpacityFlag || layout.colorOffset < 0) return;
    uint8_t* c = vertices + layout.colorOffset;
    // At full opacity, or with a straight-alpha effect, only alpha is set and RGB stays as scripts
    // wrote it.
    if (opacity == 255 || !isPremultiplied(getEffect(index))) {
        for (uint32_t v = 0; v < count; ++v, c += layout.stride) c[3] = opacity;
        return;
    }
    // Premultiplied RGB is scaled and truncated: at opacity 100, a channel of 200 becomes 200 ×
    // 0.392 = 78.4, stored as 78.
    const double scale = opacity / 255.0;
    for (uint32_t v = 0; v < count; ++v, c += layout.stride) {
        c[0] = static_cast<uint8_t>(c[0] * scale);
        c[1] = static_cast<uint8_t>(c[1] * scale);
        c[2] = static_cast<uint8_t>(c[2] * scale);
        c[3] = opacity;
    }
}

void Assembler::updateOpacity(size_t index, uint8_t) {
    // Colours are given the opacity as they are copied, from the bytes scripts wrote; here only the
    // request is answered.
    if (!_vertexFormat || !_renderDataList || index >= _iaDataRecords.size()) return;
    // Only the bit is cleared; the node's opacity reaches the vertices through applyOpacity on
    // each copy in fillBuffers.
    disableDirty(kVertexColorsDirty);
}

// The piece is resolved before room is requested, so a faulty record takes no room. Record 0's
// mesh is remembered for prefetch even when the buffer then refuses.
uint8_t* Assembler::copyRecord(size_t index, ModelBatcher* batcher, Piece* piece) {
    if (!resolvePiece(index, _layout, piece)) return nullptr;
    if (index == 0) rememberMesh(piece->data);
    MeshBuffer* buffer = batcher->getBuffer(_vertexFormat);
    MeshBuffer::OffsetInfo at;
    if (!buffer || !buffer->request(piece->vertexCount, piece->indexCount, &at)) return nullptr;
    if (!copyPiece(index, *piece, _layout, buffer, at)) return nullptr;
    // Points into the batch buffer's copy, which the caller transforms and colours; the script's
    // arrays are not changed.
    return buffer->getVertexData() + at.vertexByteOffset;
}

void Assembler::fillBuffers(NodeProxy* node, ModelBatcher* batcher, size_t index) {
    if (!_renderDataList || !_vertexFormat || index >= _iaDataRecords.size()) return;
    Piece piece;
    uint8_t* vertices = copyRecord(index, batcher, &piece);
    if (!vertices) return;
    // Model-mode batches keep the node's matrix as their model matrix, so positions stay local;
    // ignoreWorldMatrix also leaves them as written.
    if (!_useModel && !_ignoreWorldMatrix) transformPositions(vertices, piece.vertexCount, _layout, node->getWorldMatrix());
    applyOpacity(index, vertices, piece.vertexCount, _layout, node->getRealOpacity());
    // A record that drew clears its reported flag, so a later fault logs again.
    drew(index);
}

}  // namespace renderer
}  // namespace engine
