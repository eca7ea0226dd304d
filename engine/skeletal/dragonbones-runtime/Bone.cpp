#include "engine/skeletal/dragonbones-runtime/Bone.h"

#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/Slot.h"

namespace dragonBones {

namespace {

const std::string kNoBoneName;

// Empties a sum of pose deltas (see addWeightedDelta).
void clearPoseSum(Transform& sum) {
    sum.x = sum.y = sum.skew = sum.rotation = 0.0f;
    sum.scaleX = sum.scaleY = 0.0f;
}

// Adds weight x delta to sum. A scale delta is a factor: the sum holds its difference from 1.
void addWeightedDelta(Transform& sum, const Transform& delta, float weight) {
    sum.x += delta.x * weight;
    sum.y += delta.y * weight;
    sum.rotation += delta.rotation * weight;
    sum.skew += delta.skew * weight;
    sum.scaleX += (delta.scaleX - 1.0f) * weight;
    sum.scaleY += (delta.scaleY - 1.0f) * weight;
}

}  // namespace

void Bone::init(const BoneData* boneData, Armature* armature) {
    if (_boneData || !boneData || !armature) return;
    _boneData = boneData;
    _armature = armature;
    origin = const_cast<Transform*>(&boneData->transform);
    _parent = boneData->parent ? armature->getBone(boneData->parent->name) : nullptr;
    armature->_addBone(this);
    _transformDirty = true;
}

const std::string& Bone::getName() const { return _boneData ? _boneData->name : kNoBoneName; }

void Bone::update(int cacheFrameIndex) {
    (void)cacheFrameIndex;
    const unsigned stamp = _armature->_updateStamp;
    if (_transformDirty || (_parent && _parent->_updatedStamp == stamp)) {
        _transformDirty = false;
        _composeGlobalTransformMatrix();
        _updatedStamp = stamp;
    }
}

void Bone::_composeGlobalTransformMatrix() {
    // 1. The local transform: the setup transform (origin) with the animation's pose applied,
    //    and the user's offset as the offset mode says.
    Transform local;
    const Transform& setup = *origin;
    if (offsetMode == OffsetMode::ReplacesPose) {
        local = offset;
    } else {
        local.x = setup.x + animationPose.x;
        local.y = setup.y + animationPose.y;
        local.rotation = setup.rotation + animationPose.rotation;
        local.skew = setup.skew + animationPose.skew;
        local.scaleX = setup.scaleX * animationPose.scaleX;
        local.scaleY = setup.scaleY * animationPose.scaleY;
        if (offsetMode == OffsetMode::AddedToPose) {
            local.x += offset.x;
            local.y += offset.y;
            local.rotation += offset.rotation;
            local.skew += offset.skew;
            local.scaleX *= offset.scaleX;
            local.scaleY *= offset.scaleY;
        }
    }

    // 2. Its matrix, in the parent's space.
    Matrix& matrix = globalTransformMatrix;
    const BoneData& boneData = *_boneData;
    local.toMatrix(matrix);

    // 3. Into the armature's space.
    if (!_parent) {
        // A root bone: the armature's flips mirror it.
        if (_armature->_flipX) {
            matrix.a = -matrix.a;
            matrix.c = -matrix.c;
            matrix.tx = -matrix.tx;
        }
        if (_armature->_flipY) {
            matrix.b = -matrix.b;
            matrix.d = -matrix.d;
            matrix.ty = -matrix.ty;
        }
    } else if (boneData.inheritTranslation && boneData.inheritRotation && boneData.inheritScale &&
               boneData.inheritReflection) {
        matrix.premultiply(_parent->globalTransformMatrix);
    } else {
        // Partial inheritance. The bone's axes take only the parts of the parent's global
        // transform that the flags keep: without the rotation, the parent's scales along the
        // armature's axes; without the scale, the parent's rotation alone (neither its scales nor
        // its skew). Its place still follows the parent's whole matrix.
        _parent->updateGlobalTransform();
        Transform inherited = _parent->global;
        if (!boneData.inheritReflection && inherited.scaleY < 0.0f) {
            // The mirrored y axis written as the opposite direction with a positive scale.
            inherited.scaleY = -inherited.scaleY;
            inherited.skew = Transform::normalizeRadian(inherited.skew + PI);
        }
        if (!boneData.inheritRotation) {
            inherited.rotation = 0.0f;
            inherited.skew = 0.0f;
        }
        if (!boneData.inheritScale) {
            inherited.scaleX = 1.0f;
            inherited.scaleY = inherited.scaleY < 0.0f ? -1.0f : 1.0f;
            inherited.skew = 0.0f;
        }
        Matrix inheritedAxes;
        inherited.toMatrix(inheritedAxes);
        inheritedAxes.tx = inheritedAxes.ty = 0.0f;
        matrix.premultiply(inheritedAxes);
        if (boneData.inheritTranslation) {
            // The bone's place in its parent's space, through the parent's whole matrix.
            const Matrix& parentMatrix = _parent->globalTransformMatrix;
            matrix.tx = parentMatrix.a * local.x + parentMatrix.c * local.y + parentMatrix.tx;
            matrix.ty = parentMatrix.b * local.x + parentMatrix.d * local.y + parentMatrix.ty;
        } else {
            // The bone stays at its own position in the armature's space.
            matrix.tx = _armature->_flipX ? -local.x : local.x;
            matrix.ty = _armature->_flipY ? -local.y : local.y;
        }
    }

    // 4. global is decomposed from the new matrix when it is next asked for.
    _globalStale = true;
}

void Bone::updateByConstraint() {
    _globalStale = true;
    if (_armature) _updatedStamp = _armature->_updateStamp;
}

void Bone::invalidUpdate() { _transformDirty = true; }

bool Bone::contains(const Bone* value) const {
    if (!value) return false;
    if (value == this) return true;
    for (const Bone* ancestor = value->_parent; ancestor; ancestor = ancestor->_parent) {
        if (ancestor == this) return true;
    }
    return false;
}

void Bone::setVisible(bool value) {
    if (_visible == value) return;
    _visible = value;
    if (!_armature) return;
    for (Slot* slot : _armature->getSlots()) {
        if (slot->getParent() == this) slot->_visibleDirty = true;
    }
}

void Bone::blendPose(unsigned stamp, int layer, float weight, bool additive, const Transform& delta) {
    if (additive) {
        // Additive states are summed at their own weights, outside the layers.
        if (_additivePoseStamp != stamp) {
            _additivePoseStamp = stamp;
            clearPoseSum(_additivePoseSum);
        }
        if (weight > 0.0f) addWeightedDelta(_additivePoseSum, delta, weight);
        return;
    }
    const bool firstOfFrame = !_poseBlend.touched(stamp);
    const float effectiveWeight = _poseBlend.contribute(stamp, layer, weight);
    if (firstOfFrame) clearPoseSum(_weightedPoseSum);
    if (effectiveWeight > 0.0f) addWeightedDelta(_weightedPoseSum, delta, effectiveWeight);
}

void Bone::finishBlend(unsigned stamp) {
    if (_directPoseStamp == stamp) return;  // set by setPose
    // 1. The weighted sum, scaled back when the weights add up to more than 1 (no state: the
    //    identity pose).
    Transform pose;
    if (_poseBlend.touched(stamp)) {
        const float normalizer = _poseBlend.normalizer();
        pose.x = _weightedPoseSum.x * normalizer;
        pose.y = _weightedPoseSum.y * normalizer;
        pose.rotation = _weightedPoseSum.rotation * normalizer;
        pose.skew = _weightedPoseSum.skew * normalizer;
        pose.scaleX = 1.0f + _weightedPoseSum.scaleX * normalizer;
        pose.scaleY = 1.0f + _weightedPoseSum.scaleY * normalizer;
    }
    // 2. The additive states on top.
    if (_additivePoseStamp == stamp) {
        pose.x += _additivePoseSum.x;
        pose.y += _additivePoseSum.y;
        pose.rotation += _additivePoseSum.rotation;
        pose.skew += _additivePoseSum.skew;
        pose.scaleX += _additivePoseSum.scaleX;
        pose.scaleY += _additivePoseSum.scaleY;
    }
    if (pose != animationPose) {
        animationPose = pose;
        _transformDirty = true;
    }
}

void Bone::resetForPool() {
    TransformObject::resetForPool();
    offsetMode = OffsetMode::AddedToPose;
    animationPose.identity();
    _transformDirty = false;
    _visible = true;
    _updatedStamp = 0;
    _constraintPass = 0;
    _boneData = nullptr;
    _poseBlend = BlendState();
    clearPoseSum(_weightedPoseSum);
    clearPoseSum(_additivePoseSum);
    _additivePoseStamp = 0;
    _directPoseStamp = 0;
}

}  // namespace dragonBones
