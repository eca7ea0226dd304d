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

}  // namespace engine
