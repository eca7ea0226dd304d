#include "engine/skeletal/dragonbones-runtime/Constraint.h"

#include <cmath>

#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/Bone.h"

namespace dragonBones {

void Constraint::_onClear() {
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
    const auto* ik = static_cast<const IKConstraintData*>(constraintData);
    _scaleEnabled = ik->scaleEnabled;
    _bendPositive = ik->bendPositive;
    _weight = ik->weight;
    armature->_addConstraint(this);
}

void IKConstraint::update() {
    if (!_target || !_bone || !_root || _weight <= 0.0f) return;
    if (_root == _bone || _bone->_parent != _root) {
        _computeA();
    } else {
        _computeB();
    }
}

void IKConstraint::invalidUpdate() {
    if (_bone) _bone->invalidUpdate();
    if (_root) _root->invalidUpdate();
}

namespace {

// Turns bone about its own origin so that its x axis points at (x, y), by weight.
void aim(Bone& bone, float x, float y, float weight) {
    bone.updateGlobalTransform();
    Transform& g = bone.global;
    const float want = std::atan2(y - g.y, x - g.x);
    g.rotation += Transform::normalizeRadian(want - g.rotation) * weight;
    g.toMatrix(bone.globalTransformMatrix);
    bone.updateByConstraint();
}

}  // namespace

void IKConstraint::_computeA() {
    const Matrix& t = _target->globalTransformMatrix;
    aim(*_bone, t.tx, t.ty, _weight);
}

void IKConstraint::_computeB() {
    Bone& parent = *_root;
    Bone& child = *_bone;
    const float tx = _target->globalTransformMatrix.tx;
    const float ty = _target->globalTransformMatrix.ty;
    const float px = parent.globalTransformMatrix.tx;
    const float py = parent.globalTransformMatrix.ty;
    const float cx = child.globalTransformMatrix.tx;
    const float cy = child.globalTransformMatrix.ty;
    child.updateGlobalTransform();
    const float l1 = std::sqrt((cx - px) * (cx - px) + (cy - py) * (cy - py));
    const float l2 = child.getBoneData()->length * std::fabs(child.global.scaleX);
    const float dx = tx - px;
    const float dy = ty - py;
    float d = std::sqrt(dx * dx + dy * dy);
    if (l1 <= 0.0f || l2 <= 0.0f || d <= 0.0f) {
        _computeA();
        return;
    }
    // Law of cosines on the triangle parent - elbow - target; an unreachable target straightens
    // the chain towards it.
    d = std::fmin(std::fmax(d, std::fabs(l1 - l2)), l1 + l2);
    float cosA = (l1 * l1 + d * d - l2 * l2) / (2.0f * l1 * d);
    cosA = std::fmin(1.0f, std::fmax(-1.0f, cosA));
    const float a = std::acos(cosA);
    const float base = std::atan2(dy, dx);
    // The elbow lies on the side that makes the bend from parent to child turn clockwise (y
    // down) for bendPositive.
    const float elbow = _bendPositive ? base - a : base + a;
    const float current = std::atan2(cy - py, cx - px);

    parent.updateGlobalTransform();
    Transform& g = parent.global;
    g.rotation += Transform::normalizeRadian(elbow - current) * _weight;
    g.toMatrix(parent.globalTransformMatrix);
    parent.updateByConstraint();

    child._composeGlobalTransformMatrix();  // follows the moved parent
    aim(child, tx, ty, _weight);
}

void IKConstraint::blend(unsigned stamp, int layer, float weight, float valueWeight, bool valueBendPositive) {
    const bool fresh = !_blendState.touched(stamp);
    const float effective = _blendState.contribute(stamp, layer, weight);
    if (fresh) {
        _weightSum = 0.0f;
        _bendSet = false;
    }
    if (effective <= 0.0f) return;
    const auto* data = static_cast<const IKConstraintData*>(_constraintData);
    _weightSum += (valueWeight - data->weight) * effective;
    if (!_bendSet) {
        _bendSet = true;
        _bendPositive = valueBendPositive;
    }
}

void IKConstraint::finishBlend(unsigned stamp) {
    const auto* data = static_cast<const IKConstraintData*>(_constraintData);
    if (!data) return;
    if (_blendState.touched(stamp)) {
        _weight = data->weight + _weightSum * _blendState.normalizer();
        if (!_bendSet) _bendPositive = data->bendPositive;
        _animated = true;
    } else if (_animated) {
        _animated = false;
        _weight = data->weight;
        _bendPositive = data->bendPositive;
    }
}

void IKConstraint::_onClear() {
    Constraint::_onClear();
    _scaleEnabled = false;
    _bendPositive = true;
    _weight = 1.0f;
    _blendState = BlendState();
    _weightSum = 0.0f;
    _bendSet = false;
    _animated = false;
}

}  // namespace dragonBones
