#pragma once

// The common part of bones and slots: transforms in the armature's space.

#include "engine/skeletal/dragonbones-runtime/BaseObject.h"
#include "engine/skeletal/dragonbones-runtime/Geom.h"

namespace dragonBones {

class Armature;
class Bone;

class TransformObject : public BaseObject {
public:
    Matrix globalTransformMatrix;  // relative to the armature
    Transform global;              // the same, decomposed (see updateGlobalTransform)
    Transform offset;              // set by the user; how it applies depends on the offset mode
    Transform* origin = nullptr;   // the setup transform in the data

    // Brings global up to date with globalTransformMatrix.
    void updateGlobalTransform() {
        if (_globalStale) {
            _globalStale = false;
            global.fromMatrix(globalTransformMatrix);
        }
    }
    Armature* getArmature() const { return _armature; }
    Bone* getParent() const { return _parent; }
    Matrix* getGlobalTransformMatrix() { return &globalTransformMatrix; }
    Transform* getGlobal() {
        updateGlobalTransform();
        return &global;
    }
    Transform* getOffset() { return &offset; }
    Transform* getOrigin() const { return origin; }

protected:
    void resetForPool() override {
        globalTransformMatrix.identity();
        global.identity();
        offset.identity();
        origin = nullptr;
        _globalStale = false;
        _armature = nullptr;
        _parent = nullptr;
    }

    // globalTransformMatrix changed since global was last taken from it.
    bool _globalStale = false;

public:
    // Runtime state, read by the engine's adapters.
    Armature* _armature = nullptr;
    Bone* _parent = nullptr;
};

}  // namespace dragonBones
