#pragma once

#include "engine/skeletal/dragonbones-runtime/BaseObject.h"
#include "engine/skeletal/dragonbones-runtime/BlendState.h"

namespace dragonBones {

class Armature;
class Bone;
class ConstraintData;

class Constraint : public BaseObject {
public:
    virtual void init(const ConstraintData* constraintData, Armature* armature) = 0;
    // Applies the constraint to the bones' global transforms.
    virtual void update() = 0;
    virtual void invalidUpdate() = 0;

    const ConstraintData* getConstraintData() const { return _constraintData; }
    Bone* getTarget() const { return _target; }
    Bone* getRoot() const { return _root; }
    Bone* getBone() const { return _bone; }

protected:
    void resetForPool() override;

public:
    const ConstraintData* _constraintData = nullptr;
    Armature* _armature = nullptr;
    Bone* _target = nullptr;
    Bone* _root = nullptr;  // the first bone of the chain (the bone itself for a chain of one)
    Bone* _bone = nullptr;  // the end bone
};

// Turns the end bone (and its parent for a chain of two) so that the end bone points at the
// target. bendPositive picks the clockwise solution of the two-bone case (y down: clockwise on
// screen); weight mixes the result with the bones' own pose.
class IKConstraint : public Constraint {
    DRAGONBONES_POOLED_CLASS(IKConstraint)

public:
    bool _bendPositive = true;
    float _weight = 1.0f;

    void init(const ConstraintData* constraintData, Armature* armature) override;
    void update() override;
    void invalidUpdate() override;

    // Mixing of the animation states (see Animation::advanceTime).
    void blend(unsigned stamp, int layer, float weight, float valueWeight, bool valueBendPositive);
    void finishBlend(unsigned stamp);

protected:
    void resetForPool() override;

private:
    // A chain of one: the end bone turns to point at the target.
    void _solveOneBone();
    // A chain of two: the parent turns to put the elbow where both bones reach the target, then
    // the end bone points at it.
    void _solveTwoBones();

    BlendState _blendState;
    float _weightChangeSum = 0.0f;  // the states' weighted changes of weight from the data's
    bool _bendPositiveSet = false;  // a state of this frame set bendPositive
    bool _animated = false;         // states changed weight or bendPositive at the last finish
};

}  // namespace dragonBones
