#pragma once

namespace engine {

// Keeps `value` in `slot`: the new object is retained before the old one is released, so holding the
// same object again never frees it. Either may be null.
template <typename T>
void replaceRetained(T*& slot, T* value) {
    if (value == slot) return;
    if (value) value->retain();
    T* old = slot;
    slot = value;
    if (old) old->release();
}

// Holds a reference-counted object for as long as it lives: what it holds stays alive through
// script run meanwhile that drops the last other reference. Nothing is held for null, nor for an
// object whose count already reached zero (its destructor is running).
template <typename T>
class RetainScope {
public:
    explicit RetainScope(T* object) : _object(object && object->getReferenceCount() > 0 ? object : nullptr) {
        if (_object) _object->retain();
    }
    ~RetainScope() {
        if (_object) _object->release();
    }
    RetainScope(const RetainScope&) = delete;
    RetainScope& operator=(const RetainScope&) = delete;

private:
    T* _object;
};

}  // namespace engine
