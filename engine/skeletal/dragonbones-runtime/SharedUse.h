#pragma once

// Pooled data that armatures use (skeleton data, texture atlases): a return to the pool asked for
// while some armature uses it happens when the last of them lets go.

#include "engine/skeletal/dragonbones-runtime/BaseObject.h"

namespace dragonBones {

class SharedUse : public BaseObject {
public:
    void retainUse() { ++_useCount; }
    void releaseUse() {
        if (_useCount == 0) return;
        if (--_useCount == 0 && _returnPending) {
            _returnPending = false;
            returnToPool();
        }
    }
    unsigned getUseCount() const { return _useCount; }

protected:
    bool _deferReturn() override {
        if (_useCount == 0) return false;
        _returnPending = true;
        return true;
    }
    // For the subclasses' reset.
    void _resetUse() {
        _useCount = 0;
        _returnPending = false;
    }

private:
    unsigned _useCount = 0;
    bool _returnPending = false;
};

}  // namespace dragonBones
