#pragma once

#include <cstdint>

namespace engine {

class Ref;

// A small growable C array of Ref pointers that owns one reference on each held object.
// Allocated with malloc; `num` never exceeds `max` (callers grow first with
// refArrayEnsureExtraCapacity). Engine thread only.
struct RefArray {
    int64_t num;
    int64_t max;
    Ref** arr;
};

// The untyped twin: slots of void*, holding no references.
struct PointerArray {
    int64_t num;
    int64_t max;
    void** arr;
};

// A new array with room for `capacity` objects (7 when 0), slots zero-filled;
// null when memory is short.
RefArray* newRefArray(int64_t capacity);
// Doubles the capacity until `extra` more objects fit. False when memory is short;
// the array is then left as it was.
bool refArrayEnsureExtraCapacity(RefArray* array, int64_t extra);
// Retains the object and stores it at the end. Does not grow: false (nothing stored,
// nothing retained) when the array is full.
bool refArrayAppendObject(RefArray* array, Ref* object);
// True when one of the held slots is exactly this object.
bool refArrayContainsObject(const RefArray* array, const Ref* object);
// Removes the slot at `index`, moving the later slots down; releases its object when
// `releaseObj` is set. The array is consistent again before the object is released, so a
// destructor that touches the array sees no stale slot. An index outside the held
// slots does nothing.
void refArrayRemoveObjectAtIndex(RefArray* array, int64_t index, bool releaseObj);
// Releases the objects from the last to the first; the slots stay allocated.
void refArrayRemoveAllObjects(RefArray* array);
// Removes all objects, frees the array and sets *array to null. Does nothing for null.
void freeRefArray(RefArray** array);

// A new untyped array with room for `capacity` pointers (7 when 0), slots not cleared;
// null when memory is short.
PointerArray* newPointerArray(int64_t capacity);
// Frees the slots and the header and sets *array to null. Does nothing for null.
void freePointerArray(PointerArray** array);

}  // namespace engine
