#pragma once

#include <cstring>

#include "engine/foundation/Mat4.h"
#include "engine/renderer/Assembler.h"
#include "engine/renderer/NodeData.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/ScriptArray.h"

namespace engine {
namespace renderer {

// Render-data assemblers for sprites whose geometry is a fixed grid of vertices made from a few local
// coordinates (a typed array scripts write). Positions are made into the meshes themselves, in world
// space (local space when the batch keeps a model matrix or the world matrix is ignored), and only when
// something changed: the positions-dirty bit, the node's changed bits, or a world matrix other than the
// one the positions were made with (a sprite hidden while its node moved is right when shown again).
class AssemblerSprite : public Assembler {
public:
    AssemblerSprite() = default;
    ~AssemblerSprite() override = default;

    void fillBuffers(NodeProxy* node, ModelBatcher* batcher, size_t index) override;

    virtual void setLocalData(se::Object* array);
    // Transforms every record's vertex range in place and clears the positions-dirty bit.
    virtual void updateWorldVerts(const Mat4& world);
    // Writes the local grid into mesh 0; false (logged) when the local data or mesh 0 is too short.
    virtual bool updateLocalVerts() { return true; }

protected:
    // Vertices of the grid and floats of local data it needs.
    virtual uint32_t gridVertices() const { return 0; }
    virtual uint32_t localFloats() const { return 0; }
    // The regeneration condition, from the node's dirty word and the world matrix to use.
    bool needsRegeneration(NodeProxy* node, const Mat4& world) const {
        constexpr uint32_t kChanged = NodeFlag::WORLD_TRANSFORM_CHANGED | NodeFlag::OPACITY_CHANGED;
        return isDirty(kVertexPositionsDirty) || (node->getDirtyWord() & kChanged) != 0 || !_positionsMade ||
               !sameBytes(_positionsMadeWith, world);
    }
    void regenerated(const Mat4& world);
    // The world matrix positions are made with: the node's, or identity when they stay local.
    const Mat4& positionsMatrix(NodeProxy* node) const {
        return _useModel || _ignoreWorldMatrix ? Mat4::IDENTITY : node->getWorldMatrix();
    }
    // Whether two matrices hold the same bytes (as memcmp would find), in eight 64-bit comparisons.
    // Each word is loaded where it lies (no copy of either matrix on the stack first).
    static bool sameBytes(const Mat4& a, const Mat4& b) {
        const auto* p = reinterpret_cast<const unsigned char*>(a.m);
        const auto* q = reinterpret_cast<const unsigned char*>(b.m);
        uint64_t difference = 0;
        for (int k = 0; k < 8; ++k) {
            uint64_t x, y;
            memcpy(&x, p + 8 * k, 8);
            memcpy(&y, q + 8 * k, 8);
            difference |= x ^ y;
        }
        return difference == 0;
    }
    // Mesh 0's vertices when it holds the grid and the local data covers it (logged once otherwise).
    uint8_t* gridMesh(const char* who);
    uint8_t* gridMesh(const char* who, uint32_t vertices, uint32_t floats);
    // Writes the grid points (x, y) of column-major corner lists into mesh 0.
    void writeGrid(uint8_t* vertices, const float* xs, const float* ys, uint32_t columns, uint32_t rows, bool is3D);

    // The two flags first: they take the room left at the end of the assembler's fields, so that the
    // whole object stays within the five lines a traversal asks for ahead.
    bool _positionsMade = false;
    bool _reportedShort = false;
    ScriptArray _localData;
    Mat4 _positionsMadeWith;
};

// A quad: l, b, r, t; its own fast copy of 4 vertices and 6 indices from mesh 0.
class SimpleSprite2D : public AssemblerSprite {
public:
    void fillBuffers(NodeProxy* node, ModelBatcher* batcher, size_t index) override;

protected:
    uint32_t gridVertices() const override { return 4; }
    uint32_t localFloats() const override { return 4; }
};

// A quad with z = 0.
class SimpleSprite3D : public AssemblerSprite {
public:
    bool updateLocalVerts() override;

protected:
    uint32_t gridVertices() const override { return 4; }
    uint32_t localFloats() const override { return 4; }
};

// A 4 x 4 grid for nine-slice sprites: x0..x3, y0..y3 as (x, y) pairs, vertex 4 x row + column.
class SlicedSprite2D : public AssemblerSprite {
public:
    bool updateLocalVerts() override;

protected:
    uint32_t gridVertices() const override { return 16; }
    uint32_t localFloats() const override { return 8; }
};

class SlicedSprite3D : public SlicedSprite2D {
public:
    bool updateLocalVerts() override;
};

}  // namespace renderer
}  // namespace engine
