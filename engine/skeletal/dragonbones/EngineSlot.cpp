#include "engine/skeletal/dragonbones/EngineSlot.h"

#include <cmath>

#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/Bone.h"

namespace dragonBones {

namespace {

// A multiplier as a byte: 0..1 maps to 0..255, truncated; values past the ends stay at them (a
// brightened slot keeps full colour instead of wrapping to dark).
uint8_t multiplierByte(float multiplier) {
    const float scaled = multiplier * 255.0f;
    if (!(scaled > 0.0f)) return 0;  // NaN too
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(scaled);
}

}  // namespace

EngineSlot* EngineSlot::parentSlot() const {
    return _armature ? static_cast<EngineSlot*>(_armature->getParent()) : nullptr;
}

void EngineSlot::_onClear() {
    Slot::_onClear();
    _worldMatrix.setIdentity();
    _worldMatrixDirty = true;
    _color = engine::Color4B();
    _localMatrix.setIdentity();
}

void EngineSlot::updateWorldMatrix() {
    if (EngineSlot* parent = parentSlot()) parent->updateWorldMatrix();
    if (_worldMatrixDirty) computeWorldMatrix();
    if (_childArmature) {
        for (Slot* slot : _childArmature->getSlots()) static_cast<EngineSlot*>(slot)->_worldMatrixDirty = true;
    }
}

void EngineSlot::computeWorldMatrix() {
    if (EngineSlot* parent = parentSlot()) {
        engine::Mat4::multiply(parent->_worldMatrix, _localMatrix, &_worldMatrix);
    } else {
        _worldMatrix = _localMatrix;
    }
    _worldMatrixDirty = false;
}

void EngineSlot::onDisplayAttached() { _visible = true; }

void EngineSlot::onDisplayDetached() { _visible = false; }

// Geometry needs the size of the texture a region is cut from, which the middleware textures give;
// until a region has one the slot has no geometry and these hooks have nothing to update.
void EngineSlot::rebuildFrameGeometry() {}

void EngineSlot::updateMeshVertices() {}

void EngineSlot::updateLocalMatrix() {
    const Matrix& g = globalTransformMatrix;
    _localMatrix.m[0] = g.a;
    _localMatrix.m[1] = g.b;
    _localMatrix.m[4] = -g.c;
    _localMatrix.m[5] = -g.d;
    if (_childArmature) {
        _localMatrix.m[12] = g.tx;
        _localMatrix.m[13] = g.ty;
    } else {
        _localMatrix.m[12] = g.tx - (g.a * _pivotX - g.c * _pivotY);
        _localMatrix.m[13] = g.ty - (g.b * _pivotX - g.d * _pivotY);
    }
    _worldMatrixDirty = true;
}

void EngineSlot::resetLocalMatrix() {
    _localMatrix.m[0] = 1.0f;
    _localMatrix.m[1] = 0.0f;
    _localMatrix.m[4] = -0.0f;
    _localMatrix.m[5] = -1.0f;
    _localMatrix.m[12] = 0.0f;
    _localMatrix.m[13] = 0.0f;
    _worldMatrixDirty = true;
}

void EngineSlot::syncVisible() { _visible = _parent ? _parent->getVisible() : _visible; }

void EngineSlot::propagateBlendMode() {
    if (!_childArmature) return;
    for (Slot* slot : _childArmature->getSlots()) {
        auto* child = static_cast<EngineSlot*>(slot);
        child->_blendMode = _blendMode;
        child->propagateBlendMode();
    }
}

void EngineSlot::updateColorBytes() {
    _color.r = multiplierByte(_colorTransform.redMultiplier);
    _color.g = multiplierByte(_colorTransform.greenMultiplier);
    _color.b = multiplierByte(_colorTransform.blueMultiplier);
    _color.a = multiplierByte(_colorTransform.alphaMultiplier);
}

}  // namespace dragonBones
