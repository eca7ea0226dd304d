#include "engine/skeletal/dragonbones-runtime/Bone.h"

#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/Slot.h"

namespace dragonBones {

namespace {

const std::string kEmpty;

void zeroDelta(Transform& t) {
    t.x = t.y = t.skew = t.rotation = 0.0f;
    t.scaleX = t.scaleY = 0.0f;
}

void addDelta(Transform& sum, const Transform& delta, float weight) {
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

const std::string& Bone::getName() const { return _boneData ? _boneData->name : kEmpty; }

void Bone::update(int cacheFrameIndex) {
    (void)cacheFrameIndex;
    const unsigned stamp = _armature->_updateStamp;
    if (_transformDirty || (_parent && _parent->_updatedStamp == stamp)) {
        _transformDirty = false;
        _updateGlobal();
        _updatedStamp = stamp;
    }
}

void Bone::_updateGlobal() {
    Transform local;
    const Transform& o = *origin;
    if (offsetMode == OffsetMode::Override) {
        local = offset;
    } else {
        local.x = o.x + animationPose.x;
        local.y = o.y + animationPose.y;
        local.rotation = o.rotation + animationPose.rotation;
        local.skew = o.skew + animationPose.skew;
        local.scaleX = o.scaleX * animationPose.scaleX;
        local.scaleY = o.scaleY * animationPose.scaleY;
        if (offsetMode == OffsetMode::Additive) {
            local.x += offset.x;
            local.y += offset.y;
            local.rotation += offset.rotation;
            local.skew += offset.skew;
            local.scaleX *= offset.scaleX;
            local.scaleY *= offset.scaleY;
        }
    }

    Matrix& m = globalTransformMatrix;
    const BoneData& data = *_boneData;
    local.toMatrix(m);
    if (!_parent) {
        if (_armature->_flipX) {
            m.a = -m.a;
            m.c = -m.c;
            m.tx = -m.tx;
        }
        if (_armature->_flipY) {
            m.b = -m.b;
            m.d = -m.d;
            m.ty = -m.ty;
        }
    } else if (data.inheritTranslation && data.inheritRotation && data.inheritScale && data.inheritReflection) {
        m.premultiply(_parent->globalTransformMatrix);
    } else {
        // Partial inheritance: the parent's global transform without the parts not inherited.
        _parent->updateGlobalTransform();
        Transform p = _parent->global;
        if (!data.inheritReflection && p.scaleY < 0.0f) {
            p.scaleY = -p.scaleY;
            p.skew = Transform::normalizeRadian(p.skew + PI);
        }
        if (!data.inheritRotation) {
            p.rotation = 0.0f;
            p.skew = 0.0f;
        }
        if (!data.inheritScale) {
            p.scaleX = 1.0f;
            p.scaleY = p.scaleY < 0.0f ? -1.0f : 1.0f;
        }
        Matrix pm;
        p.toMatrix(pm);
        m.premultiply(pm);
        if (!data.inheritTranslation) {
            // The bone stays at its own position in the armature's space.
            m.tx = _armature->_flipX ? -local.x : local.x;
            m.ty = _armature->_flipY ? -local.y : local.y;
        }
    }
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
        if (_additiveStamp != stamp) {
            _additiveStamp = stamp;
            zeroDelta(_additiveSum);
        }
        if (weight > 0.0f) addDelta(_additiveSum, delta, weight);
        return;
    }
    const bool fresh = !_blend.touched(stamp);
    const float effective = _blend.contribute(stamp, layer, weight);
    if (fresh) zeroDelta(_blendSum);
    if (effective > 0.0f) addDelta(_blendSum, delta, effective);
}

void Bone::finishBlend(unsigned stamp) {
    if (_directStamp == stamp) return;  // set by setPose
    Transform pose;
    if (_blend.touched(stamp)) {
        const float n = _blend.normalizer();
        pose.x = _blendSum.x * n;
        pose.y = _blendSum.y * n;
        pose.rotation = _blendSum.rotation * n;
        pose.skew = _blendSum.skew * n;
        pose.scaleX = 1.0f + _blendSum.scaleX * n;
        pose.scaleY = 1.0f + _blendSum.scaleY * n;
    }
    if (_additiveStamp == stamp) {
        pose.x += _additiveSum.x;
        pose.y += _additiveSum.y;
        pose.rotation += _additiveSum.rotation;
        pose.skew += _additiveSum.skew;
        pose.scaleX += _additiveSum.scaleX;
        pose.scaleY += _additiveSum.scaleY;
    }
    if (pose != animationPose) {
        animationPose = pose;
        _transformDirty = true;
    }
}

void Bone::_onClear() {
    TransformObject::_onClear();
    offsetMode = OffsetMode::Additive;
    animationPose.identity();
    _transformDirty = false;
    _visible = true;
    _cachedFrameIndex = -1;
    _updatedStamp = 0;
    _constraintPass = 0;
    _boneData = nullptr;
    _blend = BlendState();
    zeroDelta(_blendSum);
    zeroDelta(_additiveSum);
    _additiveStamp = 0;
    _directStamp = 0;
}

}  // namespace dragonBones
