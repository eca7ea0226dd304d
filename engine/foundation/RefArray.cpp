/*
 * Fixed-size C arrays of pointers in malloc memory. A RefArray holds one reference on each entry:
 * it retains on append and releases on removal. A PointerArray only stores raw pointers. Capacity
 * grows only through refArrayEnsureExtraCapacity, and appending fails when the array is full.
 */
#include "engine/foundation/RefArray.h"

#include <cstdlib>
#include <cstring>

#include "engine/foundation/Ref.h"

namespace engine {

namespace {
constexpr int64_t kDefaultCapacity = 7;
// Limits the slot count so that slot bytes and every doubling of the capacity stay within int64.
constexpr int64_t kMaxSlots = INT64_MAX / 2 / static_cast<int64_t>(sizeof(void*));

// A new, empty array of `capacity` slots (0: the default), the slots from `allocateSlots(n)`;
// nullptr for a capacity out of range or without memory.
template <typename Array, typename Allocate>
Array* newSlotArray(int64_t capacity, Allocate allocateSlots) {
    // A capacity of 0 means the default of 7 slots.
    if (capacity == 0) capacity = kDefaultCapacity;
    if (capacity < 0 || capacity > kMaxSlots) return nullptr;
    auto* array = static_cast<Array*>(malloc(sizeof(Array)));
    if (!array) return nullptr;
    array->arr = static_cast<decltype(array->arr)>(allocateSlots(static_cast<size_t>(capacity)));
    if (!array->arr) {
        free(array);
        return nullptr;
    }
    array->num = 0;
    array->max = capacity;
    return array;
}
}  // namespace

RefArray* newRefArray(int64_t capacity) {
    // calloc starts every slot null; the pointer array's malloc leaves its slots unset.
    return newSlotArray<RefArray>(capacity, [](size_t n) { return calloc(n, sizeof(Ref*)); });
}

bool refArrayEnsureExtraCapacity(RefArray* array, int64_t extra) {
    // This check keeps num + extra from overflowing.
    if (extra < 0 || array->num > kMaxSlots - extra) return false;
    int64_t newMax = array->max;
    // Doubles until the count fits. Example: max 7, num 7, extra 2 gives 14.
    while (newMax < array->num + extra) {
        if (newMax > kMaxSlots / 2) return false;
        newMax *= 2;
    }
    // When the capacity already fits, the slots are not reallocated.
    if (newMax == array->max) return true;
    auto* slots = static_cast<Ref**>(realloc(array->arr, static_cast<size_t>(newMax) * sizeof(Ref*)));
    if (!slots) return false;
    array->arr = slots;
    array->max = newMax;
    return true;
}

bool refArrayAppendObject(RefArray* array, Ref* object) {
    // Appending never grows the array; callers reserve room first.
    if (array->num >= array->max) return false;
    object->retain();
    array->arr[array->num] = object;
    ++array->num;
    return true;
}

bool refArrayContainsObject(const RefArray* array, const Ref* object) {
    for (int64_t i = 0; i < array->num; ++i) {
        if (array->arr[i] == object) return true;
    }
    return false;
}

void refArrayRemoveObjectAtIndex(RefArray* array, int64_t index, bool releaseObj) {
    if (index < 0 || index >= array->num) return;
    Ref* object = array->arr[index];
    // The entry leaves the array before release(), so the array is already consistent when a
    // destructor runs.
    --array->num;
    int64_t remaining = array->num - index;
    if (remaining > 0) {
        memmove(&array->arr[index], &array->arr[index + 1], static_cast<size_t>(remaining) * sizeof(Ref*));
    }
    // The slot left free at the end is nulled.
    array->arr[array->num] = nullptr;
    if (releaseObj && object) object->release();
}

void refArrayRemoveAllObjects(RefArray* array) {
    // Empties from the end, nulling each slot before its release.
    while (array->num > 0) {
        --array->num;
        Ref* object = array->arr[array->num];
        array->arr[array->num] = nullptr;
        if (object) object->release();
    }
}

// Takes the caller's pointer by address so it can set it to null.
void freeRefArray(RefArray** array) {
    if (!array || !*array) return;
    RefArray* held = *array;
    refArrayRemoveAllObjects(held);
    free(held->arr);
    free(held);
    *array = nullptr;
}

PointerArray* newPointerArray(int64_t capacity) {
    return newSlotArray<PointerArray>(capacity, [](size_t n) { return malloc(n * sizeof(void*)); });
}

// Frees only the storage: a pointer array holds no references to release.
void freePointerArray(PointerArray** array) {
    if (!array || !*array) return;
    free((*array)->arr);
    free(*array);
    *array = nullptr;
}

}  // namespace engine
