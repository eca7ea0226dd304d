#pragma once

#include <cstddef>
#include <cstdint>

namespace se {
class Object;
}

namespace engine {
namespace renderer {

// A script typed array held by native code: rooted and referenced while held, with the address of its
// first byte and its byte length cached so that native code reads and writes it in place. Its backing
// store does not move while it is held.
class ScriptArray {
public:
    ScriptArray() = default;
    ~ScriptArray() { reset(); }
    // A copy holds the same array again (rooted and referenced once more).
    ScriptArray(const ScriptArray& other);
    ScriptArray& operator=(const ScriptArray& other);

    enum class Result {
        kUnchanged,  // the same array again: nothing happens, the address is not read again
        kHeld,       // the array is held now
        kCleared,    // null given: nothing is held
        kRefused,    // not a typed array, or its address does not suit the elements: nothing is held
    };

    // Holds `array`; the array held before is let go. An array whose first byte is not a multiple of
    // `alignment` (the size of the elements native code reads from it) is refused with a log line
    // naming `what`, and so is anything that is not a typed array.
    Result hold(se::Object* array, size_t alignment, const char* what);
    // Lets the array go; address and length become empty.
    void reset();

    se::Object* object() const { return _object; }
    uint8_t* data() const { return _data; }
    size_t length() const { return _length; }
    // Whole elements of `bytes` each.
    size_t count(size_t bytes) const { return bytes ? _length / bytes : 0; }

private:
    se::Object* _object = nullptr;
    uint8_t* _data = nullptr;
    size_t _length = 0;
};

}  // namespace renderer
}  // namespace engine
