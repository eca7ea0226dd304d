/*
 * Holds a script typed array from native code, rooting each held array and giving it one
 * reference. sameArray compares arrays through their script handles, so a second wrapper of the
 * held array counts as unchanged.
 */
#include "engine/renderer/ScriptArray.h"

#include "engine/foundation/Log.h"
#include "engine/scripting/jswrapper/v8/Object.h"

namespace engine {
namespace renderer {

namespace {

// One script array can reach native code through several wrappers: compare the arrays themselves.
bool sameArray(se::Object* a, se::Object* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    // Without a persistent handle there is no array to compare, so the two count as different.
    if (a->getPersistentHandle().isEmpty() || b->getPersistentHandle().isEmpty()) return false;
    // getHandle yields local handles, which need a scope to live in.
    v8::HandleScope scope(v8::Isolate::GetCurrent());
    return a->getHandle() == b->getHandle();
}

void letGo(se::Object* object) {
    if (!object) return;
    object->unroot();
    object->decRef();
}

}  // namespace

ScriptArray::ScriptArray(const ScriptArray& other) : _object(other._object), _data(other._data), _length(other._length) {
    if (_object) {
        _object->root();
        _object->incRef();
    }
}

ScriptArray& ScriptArray::operator=(const ScriptArray& other) {
    if (this == &other) return *this;
    // The new array is referenced before the old one is let go, so assigning a copy of the same
    // array never drops its count to zero.
    if (other._object) {
        other._object->root();
        other._object->incRef();
    }
    letGo(_object);
    _object = other._object;
    _data = other._data;
    _length = other._length;
    return *this;
}

ScriptArray::Result ScriptArray::hold(se::Object* array, size_t alignment, const char* what) {
    if (array && sameArray(array, _object)) return Result::kUnchanged;
    if (!array) {
        reset();
        return Result::kCleared;
    }
    uint8_t* data = nullptr;
    size_t length = 0;
    if (!array->isTypedArray() || !array->getTypedArrayData(&data, &length)) {
        engine::log("W/renderer: %s refused: the value is not a typed array", what);
        reset();
        return Result::kRefused;
    }
    // With alignment 4, a view starting at address 1002 leaves 2 and is refused.
    if (alignment > 1 && reinterpret_cast<uintptr_t>(data) % alignment != 0) {
        engine::log("W/renderer: %s refused: its view starts at a byte that is not a multiple of %zu", what,
                    alignment);
        reset();
        return Result::kRefused;
    }
    array->root();
    array->incRef();
    letGo(_object);
    _object = array;
    _data = data;
    _length = length;
    return Result::kHeld;
}

void ScriptArray::reset() {
    se::Object* old = _object;
    // Fields are emptied before letting go, so nothing run by the release sees the old array.
    _object = nullptr;
    _data = nullptr;
    _length = 0;
    letGo(old);
}

}  // namespace renderer
}  // namespace engine
