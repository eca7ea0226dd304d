/*
 * Sprite assemblers that write their own positions into mesh 0 before copying. Local corner
 * coordinates from a script float array become a grid of positions, which are then baked into
 * world space in the mesh itself. fillBuffers rebuilds only when needsRegeneration asks for it,
 * and regenerated then stores the matrix used and clears the positions bit; copyRecord and
 * applyOpacity then run as in Assembler, without a second transform. SimpleSprite2D does a whole
 * quad in one pass, transforming its corners straight to world space and copying four vertices and
 * six rebased indices. gridMesh checks that mesh 0 and the local data are large enough and logs a
 * shortage once.
 */
#include "engine/renderer/AssemblerSprite.h"

#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/renderer/ModelBatcher.h"
#include "engine/renderer/NodeData.h"
#include "engine/renderer/NodeProxy.h"

namespace engine {
namespace renderer {

void AssemblerSprite::setLocalData(se::Object* array) {
    // A null array keeps the current local data.
    if (!array) return;
    _localData.hold(array, 4, "sprite local data");
    // New local data may now be long enough, so a shortage can log again.
    _reportedShort = false;
}

void AssemblerSprite::regenerated(const Mat4& world) {
    // Keeps the matrix the positions were made with and marks the positions as made.
    _positionsMadeWith = world;
    _positionsMade = true;
    disableDirty(kVertexPositionsDirty);
}

uint8_t* AssemblerSprite::gridMesh(const char* who) { return gridMesh(who, gridVertices(), localFloats()); }

// For example, 4 vertices and 4 floats at stride 20 need 80 vertex bytes in mesh 0 and 16 bytes of
// local data.
uint8_t* AssemblerSprite::gridMesh(const char* who, uint32_t vertices, uint32_t floats) {
    RenderData* data = _renderDataList ? _renderDataList->getRenderData(0) : nullptr;
    const uint64_t needBytes = static_cast<uint64_t>(vertices) * _layout.stride;
    const bool meshOk = data && data->getVertices() && data->getVertexBytes() >= needBytes;
    const bool localOk = _localData.length() >= static_cast<size_t>(floats) * 4;
    if (!_vertexFormat || !meshOk || !localOk) {
        // Only the first shortage logs, naming the first of format, mesh and local data that is
        // missing.
        if (!_reportedShort) {
            engine::log("W/renderer: %s skipped: %s", who,
                        !_vertexFormat    ? "no vertex format"
                        : !meshOk ? "mesh 0 holds fewer vertices than the sprite's grid"
                                  : "its local data holds fewer floats than the sprite's grid needs");
            _reportedShort = true;
        }
        return nullptr;
    }
    // A success re-arms the log.
    if (_reportedShort) _reportedShort = false;
    // Points at the script's mesh itself, so the grid is written there and not into a copy.
    return data->getVertices();
}

void AssemblerSprite::writeGrid(uint8_t* vertices, const float* xs, const float* ys, uint32_t columns, uint32_t rows,
                                bool is3D) {
    // Vertex row × columns + column gets (xs[column], ys[row]); a 2×2 grid gives (x0,y0), (x1,y0),
    // (x0,y1), (x1,y1).
    uint8_t* p = vertices + _layout.positionOffset;
    for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t column = 0; column < columns; ++column, p += _layout.stride) {
            auto* position = reinterpret_cast<float*>(p);
            position[0] = xs[column];
            position[1] = ys[row];
            // z is zeroed only for 3D grids in 3-component formats; otherwise the z already there
            // stays.
            if (is3D && _layout.positionComponents == 3) position[2] = 0.0f;
        }
    }
}

// Transforms each record's vertex range in its mesh in place. Ranges are checked as resolvePiece
// checks them, but bad records are skipped without a log line.
void AssemblerSprite::updateWorldVerts(const Mat4& world) {
    if (!_renderDataList || !_vertexFormat) return;
    for (size_t i = 0; i < _iaDataRecords.size(); ++i) {
        const IARenderData& record = _iaDataRecords[i];
        const int64_t meshIndex = record.meshIndex < 0 ? static_cast<int64_t>(i) : record.meshIndex;
        RenderData* data = _renderDataList->getRenderData(static_cast<size_t>(meshIndex));
        if (!data || !data->getVertices() || record.vertexStart < 0 || record.vertexCount < -1) continue;
        const uint64_t vertices = data->getVertexBytes() / _layout.stride;
        const uint64_t start = static_cast<uint64_t>(record.vertexStart);
        if (start > vertices) continue;
        const uint64_t count = record.vertexCount < 0 ? vertices - start : static_cast<uint64_t>(record.vertexCount);
        if (start + count > vertices) continue;
        transformPositions(data->getVertices() + start * _layout.stride, static_cast<uint32_t>(count), _layout, world);
    }
    disableDirty(kVertexPositionsDirty);
}

void AssemblerSprite::fillBuffers(NodeProxy* node, ModelBatcher* batcher, size_t index) {
    if (!_renderDataList || !_vertexFormat || index >= _iaDataRecords.size()) return;
    const Mat4& world = positionsMatrix(node);
    // Positions are rebuilt from local data and then baked to world space in the mesh, and
    // regenerated marks this so later frames can skip both steps.
    if (needsRegeneration(node, world)) {
        // With local data or mesh room short, nothing is rebuilt or drawn this time.
        if (!updateLocalVerts()) return;
        // When positionsMatrix returns Mat4::IDENTITY itself, the address comparison skips the
        // transform.
        if (&world != &Mat4::IDENTITY) updateWorldVerts(world);
        regenerated(world);
    }
    Piece piece;
    uint8_t* vertices = copyRecord(index, batcher, &piece);
    if (!vertices) return;
    // There is no transformPositions here, because the mesh already holds world positions.
    applyOpacity(index, vertices, piece.vertexCount, _layout, node->getRealOpacity());
    drew(index);
}

// ---- SimpleSprite2D ----

// Every step of a steady frame is written out here: this runs once per sprite per frame.
void SimpleSprite2D::fillBuffers(NodeProxy* node, ModelBatcher* batcher, size_t index) {
    RenderData* data = _renderDataList ? _renderDataList->getRenderData(0) : nullptr;
    uint8_t* vertices = data ? data->getVertices() : nullptr;
    const uint32_t stride = _layout.stride;
    // Mesh 0 must hold 4 vertices and the local data 4 floats (16 bytes): left, bottom, right and
    // top.
    if (!_vertexFormat || !vertices || data->getVertexBytes() < static_cast<uint64_t>(stride) * 4 ||
        _localData.length() < 16) {
        gridMesh("SimpleSprite2D", 4, 4);  // says once what is missing
        return;
    }
    if (_reportedShort) _reportedShort = false;
    // 12 bytes is the 6 uint16 indices of a quad.
    if (!data->getIndices() || data->getIndexBytes() < 12) {
        report(index, "mesh 0 holds fewer than the 6 indices of a quad");
        return;
    }
    rememberMesh(data);
    const Mat4& world = positionsMatrix(node);
    if (needsRegeneration(node, world)) {
        const float* local = reinterpret_cast<const float*>(_localData.data());
        // Corners go bottom-left, bottom-right, top-left, top-right, and only x and y are written,
        // using the same 2D transform as transformPositions.
        const float l = local[0], b = local[1], r = local[2], t = local[3];
        const float xs[4] = {l, r, l, r};
        const float ys[4] = {b, b, t, t};
        const float* m = world.m;
        uint8_t* p = vertices + _layout.positionOffset;
        // For example, l = -50, b = -50, r = 50, t = 50 translated by (100, 200) gives (50,150),
        // (150,150), (50,250) and (150,250).
        for (int v = 0; v < 4; ++v, p += stride) {
            auto* xy = reinterpret_cast<float*>(p);
            xy[0] = m[0] * xs[v] + m[4] * ys[v] + m[12];
            xy[1] = m[1] * xs[v] + m[5] * ys[v] + m[13];
        }
        regenerated(world);
    }
    MeshBuffer* buffer = batcher->getBuffer(_vertexFormat);
    if (!buffer) return;
    MeshBuffer::OffsetInfo at;
    // The batcher's current buffer takes the room at once (request would find nothing to close first).
    const bool reserved = batcher->getCurrentBuffer() == buffer ? buffer->requestStatic(4, 6, &at)
                                                                : buffer->request(4, 6, &at);
    if (!reserved) return;
    uint8_t* dst = buffer->getVertexData() + at.vertexByteOffset;
    // Four vertices of the usual 20-byte layout (position, texture coordinates, colour) in one fixed copy.
    if (stride == 20) memcpy(dst, vertices, 80);
    else memcpy(dst, vertices, static_cast<size_t>(stride) * 4);
    const uint8_t opacity = node->getRealOpacity();
    // At 255, straight and premultiplied blending both leave RGB as it is, so only alpha is set
    // and the effect's passes are not read.
    if (opacity == 255 && !_ignoreOpacityFlag && _layout.colorOffset >= 0) {
        // Full opacity sets each alpha, premultiplied or not.
        uint8_t* alpha = dst + _layout.colorOffset + 3;
        for (int v = 0; v < 4; ++v, alpha += stride) *alpha = 255;
    } else {
        applyOpacity(index, dst, 4, _layout, opacity);
    }
    uint16_t src[6];
    memcpy(src, data->getIndices(), sizeof src);
    // OR-ing the six is 4 or more only when some index is, since a value below 4 sets only the two
    // low bits.
    if ((src[0] | src[1] | src[2] | src[3] | src[4] | src[5]) >= 4) {
        // The loop stops at the first index of 4 or more, which the test above has shown exists.
        int k = 0;
        while (src[k] < 4) ++k;
        // The vertices were already copied, so the room is given back.
        buffer->rollback(at);
        report(index, "quad index %u at %d is not one of its 4 vertices", src[k], k);
        return;
    }
    uint16_t* out = buffer->getIndexData() + at.indexOffset;
    // Rebased by the quad's place in the buffer: at vertex 40, indices 0, 1, 2 become 40, 41, 42.
    for (int k = 0; k < 6; ++k) out[k] = static_cast<uint16_t>(at.vertexOffset + src[k]);
    drew(index);
}

// ---- the local grids ----

bool SimpleSprite3D::updateLocalVerts() {
    // Builds a 2×2 grid from the four floats, with z zeroed.
    uint8_t* vertices = gridMesh("SimpleSprite3D");
    if (!vertices) return false;
    const float* local = reinterpret_cast<const float*>(_localData.data());
    const float xs[2] = {local[0], local[2]};
    const float ys[2] = {local[1], local[3]};
    writeGrid(vertices, xs, ys, 2, 2, true);
    return true;
}

bool SlicedSprite2D::updateLocalVerts() {
    uint8_t* vertices = gridMesh("SlicedSprite2D");
    if (!vertices) return false;
    const float* local = reinterpret_cast<const float*>(_localData.data());
    // The local data holds 8 floats as (x, y) pairs: the even ones are the four column xs and the
    // odd ones the four row ys, making a 4×4 grid of 16 vertices.
    const float xs[4] = {local[0], local[2], local[4], local[6]};
    const float ys[4] = {local[1], local[3], local[5], local[7]};
    writeGrid(vertices, xs, ys, 4, 4, false);
    return true;
}

bool SlicedSprite3D::updateLocalVerts() {
    uint8_t* vertices = gridMesh("SlicedSprite3D");
    if (!vertices) return false;
    const float* local = reinterpret_cast<const float*>(_localData.data());
    const float xs[4] = {local[0], local[2], local[4], local[6]};
    const float ys[4] = {local[1], local[3], local[5], local[7]};
    // The same grid as SlicedSprite2D, with z zeroed.
    writeGrid(vertices, xs, ys, 4, 4, true);
    return true;
}

}  // namespace renderer
}  // namespace engine
