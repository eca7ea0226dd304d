#pragma once

// The engine's slot: the runtime's slot plus what drawing needs of it, kept up to date through the
// runtime's hooks: the slot colour as four bytes, a local matrix from the runtime's transform and
// pivot, and a world matrix composed through the slots that show child armatures. Matrices map the
// slot's own space (y up) into the root armature's space.

#include "engine/foundation/Color.h"
#include "engine/foundation/Mat4.h"
#include "engine/skeletal/dragonbones-runtime/Slot.h"

namespace dragonBones {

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

protected:
    void _onClear() override;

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

    engine::Mat4 _worldMatrix;
    bool _worldMatrixDirty = true;
    engine::Color4B _color;
    engine::Mat4 _localMatrix;
};

}  // namespace dragonBones
