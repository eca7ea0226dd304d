#pragma once

// The engine's slot: the runtime's slot plus what drawing needs of it, kept up to date through the
// runtime's hooks: the slot colour as four bytes, a local matrix from the runtime's transform and
// pivot, and a world matrix composed through the slots that show child armatures. Matrices map the
// slot's own space (y up) into the root armature's space (y down, as the runtime's); a slot that
// shows a child armature maps that armature's space (y down) into its own armature's.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/foundation/Geometry.h"
#include "engine/foundation/Mat4.h"
#include "engine/skeletal/dragonbones-runtime/Slot.h"

namespace engine {
namespace middleware {
class Texture2D;
}
}  // namespace engine

namespace dragonBones {

// The engine's y axis points up, the runtime's down: what the adapters draw or place has every y
// negated. A bone's global transform as a matrix of the engine: from the bone's space to the
// armature's, both with y up.
void boneMatrixOf(const Matrix& global, engine::Mat4* out);
// A slot's world matrix (into the root armature's space, y down) as the engine draws it: every y it
// gives negated.
void negateY(engine::Mat4* matrix);

// The vertex every DragonBones adapter writes: position (y up), texture coordinate, colour bytes.
struct SlotVertex {
    float x = 0.0f, y = 0.0f, u, v;
    uint8_t r = 0, g = 0, b = 0, a = 0;
};
static_assert(sizeof(SlotVertex) == 20, "the 20-byte middleware vertex");

class EngineSlot : public Slot {
    DRAGONBONES_POOLED_CLASS(EngineSlot)

public:
    // Brings the world matrix up to date: the slots showing the armature's ancestors first; a slot
    // showing a child armature marks that armature's slots for recomputation afterwards.
    void updateWorldMatrix();
    // world = parent slot's world x local (local alone in a root armature); clears the dirty flag.
    void computeWorldMatrix();

    const engine::Mat4& getWorldMatrix() const { return _worldMatrix; }
    const engine::Mat4& getLocalMatrix() const { return _localMatrix; }
    bool isWorldMatrixDirty() const { return _worldMatrixDirty; }
    // The colour multipliers as bytes (0..255 each).
    const engine::Color4B& getColor() const { return _color; }

    // The middleware texture of the shown region's frame, or null.
    engine::middleware::Texture2D* getTexture() const;

    // Rebuilds the geometry of the shown image or mesh for its region, cut from a page of tw x th
    // pixels: what the frame rebuild does with the size of the region's texture. Nothing without
    // texture data or a display.
    void rebuildGeometry(float tw, float th);

    // The geometry: local vertices (slot space, y up), the same with world positions (filled by the
    // renderers), 16-bit indices, and the extent of a mesh's local vertices.
    int32_t getVertexCount() const { return _vertexCount; }
    int32_t getIndexCount() const { return _indexCount; }
    const SlotVertex* getLocalVertices() const { return _localVertices.get(); }
    SlotVertex* getWorldVertices() { return _worldVertices.get(); }
    const uint16_t* getIndices() const { return _indices.get(); }
    const engine::Rect& getBounds() const { return _bounds; }

protected:
    void resetForPool() override;

    void onDisplayAttached() override;
    void onDisplayDetached() override;
    void rebuildFrameGeometry() override;
    void updateMeshVertices() override;
    void updateLocalMatrix() override;
    void resetLocalMatrix() override;
    void syncVisible() override;
    void propagateBlendMode() override;
    void updateColorBytes() override;

private:
    // The slot that shows this slot's armature, or null in a root armature.
    EngineSlot* parentSlot() const;
    // Room for vertexCount vertices and indexCount indices: arrays too small are replaced (contents
    // lost); the counts are set, also when they shrink.
    void resizeGeometry(int32_t vertexCount, int32_t indexCount);
    bool showsMesh() const;
    // The mesh record of the shown mesh, or null (also when it does not fit its arrays): [0] vertices, [1] triangles, [2] float offset...
    const int32_t* meshRecord(const float** floats, bool checkTriangles = true) const;

    engine::Mat4 _worldMatrix;
    bool _worldMatrixDirty = true;
    std::unique_ptr<SlotVertex[]> _localVertices;
    std::unique_ptr<uint16_t[]> _indices;
    int32_t _vertexCount = 0;
    int32_t _indexCount = 0;
    std::unique_ptr<SlotVertex[]> _worldVertices;
    engine::Color4B _color;
    engine::Rect _bounds;
    engine::Mat4 _localMatrix;
    int32_t _vertexCapacity = 0;  // vertices the arrays hold
    int32_t _indexCapacity = 0;
    std::vector<Matrix> _boneMatrices;  // scratch of the skinning: the mesh's bones' matrices
};

}  // namespace dragonBones
