#include "engine/skeletal/dragonbones-runtime/Constraint.h"

#include <cmath>

#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/Bone.h"

namespace dragonBones {

void Constraint::resetForPool() {
    _constraintData = nullptr;
    _armature = nullptr;
    _target = nullptr;
    _root = nullptr;
    _bone = nullptr;
}

void IKConstraint::init(const ConstraintData* constraintData, Armature* armature) {
    if (_constraintData || !constraintData || !armature) return;
    _constraintData = constraintData;
    _armature = armature;
    _target = constraintData->target ? armature->getBone(constraintData->target->name) : nullptr;
    _bone = constraintData->bone ? armature->getBone(constraintData->bone->name) : nullptr;
    _root = constraintData->root ? armature->getBone(constraintData->root->name) : _bone;
    const auto* ikData = static_cast<const IKConstraintData*>(constraintData);
    _bendPositive = ikData->bendPositive;
    _weight = ikData->weight;
    armature->_addConstraint(this);
}

void IKConstraint::update() {
    if (!_target || !_bone || !_root || _weight <= 0.0f) return;
    if (_root == _bone || _bone->_parent != _root) {
        _solveOneBone();
    } else {
        _solveTwoBones();
    }
}

void IKConstraint::invalidUpdate() {
    if (_bone) _bone->invalidUpdate();
    if (_root) _root->invalidUpdate();
}

namespace {

// Turns bone about its own origin so that its x axis points at (targetX, targetY), by weight.
void turnTowards(Bone& bone, float targetX, float targetY, float weight) {
    bone.updateGlobalTransform();
    Transform& global = bone.global;
    const float targetAngle = std::atan2(targetY - global.y, targetX - global.x);
    global.rotation += Transform::normalizeRadian(targetAngle - global.rotation) * weight;
    global.toMatrix(bone.globalTransformMatrix);
    bone.updateByConstraint();
}

}  // namespace

void IKConstraint::_solveOneBone() {
    const Matrix& target = _target->globalTransformMatrix;
    turnTowards(*_bone, target.tx, target.ty, _weight);
}

void IKConstraint::_solveTwoBones() {
    Bone& parentBone = *_root;
    Bone& childBone = *_bone;
    const float targetX = _target->globalTransformMatrix.tx;
    const float targetY = _target->globalTransformMatrix.ty;
    const float parentX = parentBone.globalTransformMatrix.tx;
    const float parentY = parentBone.globalTransformMatrix.ty;
    const float childX = childBone.globalTransformMatrix.tx;
    const float childY = childBone.globalTransformMatrix.ty;
    childBone.updateGlobalTransform();

    // 1. The triangle's sides: parent to elbow (the child's origin), elbow to the child's tip,
    //    parent to target. A side of length 0 leaves only the end bone to turn.
    const float parentLength =
        std::sqrt((childX - parentX) * (childX - parentX) + (childY - parentY) * (childY - parentY));
    const float childLength = childBone.getBoneData()->length * std::fabs(childBone.global.scaleX);
    const float toTargetX = targetX - parentX;
    const float toTargetY = targetY - parentY;
    float targetDistance = std::sqrt(toTargetX * toTargetX + toTargetY * toTargetY);
    if (parentLength <= 0.0f || childLength <= 0.0f || targetDistance <= 0.0f) {
        _solveOneBone();
        return;
    }

    // 2. The angle at the parent between the target and the elbow, by the law of cosines; an
    //    unreachable target straightens the chain towards it.
    targetDistance = std::fmin(std::fmax(targetDistance, std::fabs(parentLength - childLength)),
                               parentLength + childLength);
    float cosParentAngle = (parentLength * parentLength + targetDistance * targetDistance -
                            childLength * childLength) /
                           (2.0f * parentLength * targetDistance);
    cosParentAngle = std::fmin(1.0f, std::fmax(-1.0f, cosParentAngle));
    const float parentAngle = std::acos(cosParentAngle);

    // 3. The direction of the elbow from the parent: on the side that makes the bend from parent
    //    to child turn clockwise (y down) for bendPositive.
    const float targetAngle = std::atan2(toTargetY, toTargetX);
    const float elbowAngle = _bendPositive ? targetAngle - parentAngle : targetAngle + parentAngle;
    const float currentElbowAngle = std::atan2(childY - parentY, childX - parentX);

    // 4. The parent turns the elbow there, by weight.
    parentBone.updateGlobalTransform();
    Transform& parentGlobal = parentBone.global;
    parentGlobal.rotation += Transform::normalizeRadian(elbowAngle - currentElbowAngle) * _weight;
    parentGlobal.toMatrix(parentBone.globalTransformMatrix);
    parentBone.updateByConstraint();

    // 5. The child follows the moved parent and points at the target.
    childBone._composeGlobalTransformMatrix();
    turnTowards(childBone, targetX, targetY, _weight);
}

void IKConstraint::blend(unsigned stamp, int layer, float weight, float valueWeight, bool valueBendPositive) {
    const bool firstOfFrame = !_blendState.touched(stamp);
    const float effectiveWeight = _blendState.contribute(stamp, layer, weight);
    if (firstOfFrame) {
        _weightChangeSum = 0.0f;
        _bendPositiveSet = false;
    }
    if (effectiveWeight <= 0.0f) return;
    const auto* ikData = static_cast<const IKConstraintData*>(_constraintData);
    _weightChangeSum += (valueWeight - ikData->weight) * effectiveWeight;
    // bendPositive does not mix: the first state that reaches the constraint decides it.
    if (!_bendPositiveSet) {
        _bendPositiveSet = true;
        _bendPositive = valueBendPositive;
    }
}

void IKConstraint::finishBlend(unsigned stamp) {
    const auto* ikData = static_cast<const IKConstraintData*>(_constraintData);
    if (!ikData) return;
    if (_blendState.touched(stamp)) {
        _weight = ikData->weight + _weightChangeSum * _blendState.normalizer();
        if (!_bendPositiveSet) _bendPositive = ikData->bendPositive;
        _animated = true;
    } else if (_animated) {
        // No state reaches the constraint any more: back to the data's values.
        _animated = false;
        _weight = ikData->weight;
        _bendPositive = ikData->bendPositive;
    }
}

void IKConstraint::resetForPool() {
    Constraint::resetForPool();
    _bendPositive = true;
    _weight = 1.0f;
    _blendState = BlendState();
    _weightChangeSum = 0.0f;
    _bendPositiveSet = false;
    _animated = false;
}

}  // namespace dragonBones
