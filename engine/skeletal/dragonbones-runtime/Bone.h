#pragma once

#include <string>

#include "engine/skeletal/dragonbones-runtime/BlendState.h"
#include "engine/skeletal/dragonbones-runtime/DragonBones.h"
#include "engine/skeletal/dragonbones-runtime/TransformObject.h"

namespace dragonBones {

class BoneData;

// A bone of an armature. Its local transform is the setup transform with the animation's
// values applied (translation and rotation added, scale multiplied) and the user's offset.
class Bone : public TransformObject {
    DRAGONBONES_POOLED_CLASS(Bone)

public:
    OffsetMode offsetMode = OffsetMode::AddedToPose;
    // What the animation adds to the setup transform: x, y, rotation and skew are added, scaleX
    // and scaleY multiply.
    Transform animationPose;

    void init(const BoneData* boneData, Armature* armature);
    // Recomputes the global transform when this bone, its parent or the armature changed.
    void update(int cacheFrameIndex);
    // Recomputes the global transform after a constraint changed it (keeps globalTransformMatrix,
    // refreshes global and marks the children).
    void updateByConstraint();
    // Marks the bone for recomputation at the next update.
    void invalidUpdate();
    // Whether value is this bone or one of its descendants.
    bool contains(const Bone* value) const;

    const BoneData* getBoneData() const { return _boneData; }
    const std::string& getName() const;
    int getOffsetMode() const { return static_cast<int>(offsetMode); }
    void setOffsetMode(int value) {
        offsetMode = static_cast<OffsetMode>(value);
        invalidUpdate();
    }
    bool getVisible() const { return _visible; }
    void setVisible(bool value);

    // Mixing of the animation states into animationPose (see Animation::advanceTime).
    void blendPose(unsigned stamp, int layer, float weight, bool additive, const Transform& delta);
    // The one state at full weight: its values are the pose, no mixing needed.
    void setPose(unsigned stamp, const Transform& delta) {
        _directPoseStamp = stamp;
        if (delta != animationPose) {
            animationPose = delta;
            _transformDirty = true;
        }
    }
    void finishBlend(unsigned stamp);

    // Composes globalTransformMatrix from the local transform and the parent's global matrix.
    void _composeGlobalTransformMatrix();

protected:
    void resetForPool() override;

public:
    // Runtime state, read by the armature and the engine's adapters.
    bool _transformDirty = false;
    bool _visible = true;
    unsigned _updatedStamp = 0;  // the armature update that last recomputed this bone
    unsigned _constraintPass = 0;  // the constraint pass that last moved this bone
    const BoneData* _boneData = nullptr;

private:
    BlendState _poseBlend;
    Transform _weightedPoseSum;   // weighted deltas; scale fields hold (scale - 1)
    Transform _additivePoseSum;   // additive deltas, the same way
    unsigned _additivePoseStamp = 0;  // the frame _additivePoseSum was summed for
    unsigned _directPoseStamp = 0;    // the frame setPose set the pose for
};

}  // namespace dragonBones
