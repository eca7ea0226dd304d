#pragma once

// The pooled base of every runtime object. Each class keeps a pool of its own, keyed by a type
// key (the address of a static copy of the class name). Taking from the pool gives the last pooled
// object of the class or makes a new one; returning resets the object and pools it, or deletes it
// once the class's pool holds its maximum count.

#include <cstddef>
#include <functional>
#include <new>
#include <vector>

namespace dragonBones {

// Declares the type key of a pooled class. Use inside the class body.
#define DRAGONBONES_POOLED_CLASS(CLASS)                                       \
public:                                                                       \
    static std::size_t classTypeKey() {                                       \
        static const char* const name = #CLASS;                               \
        return reinterpret_cast<std::size_t>(&name);                          \
    }                                                                         \
    std::size_t typeKey() const override { return classTypeKey(); }           \
                                                                              \
private:

class BaseObject {
public:
    // Why the recycle-or-destroy hook is called.
    enum class RecycleReason { Recycle = 0, Destroy = 1 };
    using RecycleCallback = std::function<void(BaseObject*, int reason)>;

    // A pooled object of class T, or null when it cannot be allocated.
    template <class T>
    static T* takeFromPool() {
        if (BaseObject* pooled = popPooled(T::classTypeKey())) return static_cast<T*>(pooled);
        T* object = new (std::nothrow) T();
        if (object) static_cast<BaseObject*>(object)->resetForPool();
        return object;
    }

    // Per-class limit of pooled objects (classType 0: every class, also those set before).
    static void setMaxCount(std::size_t classType, unsigned maxCount);
    // Turns the limits off (every returned object is pooled) or on again.
    static void setMaxCountEnabled(bool enabled);
    // Deletes the pooled objects of one class (classType 0: of every class).
    static void clearPool(std::size_t classType = 0);
    // Every object constructed and not yet deleted, pooled ones included.
    static const std::vector<BaseObject*>& getAllObjects() { return allObjects(); }
    // Empties the list above without touching the objects (after a final clean-up).
    static void clearAllObjectsList();
    // Called with (object, reason) whenever an object is returned to its pool or deleted.
    static void setObjectRecycleOrDestroyCallback(const RecycleCallback& callback);

    // A number unique to this object for the life of the process.
    const unsigned serialNumber;

    virtual ~BaseObject();
    virtual std::size_t typeKey() const = 0;

    // Resets the object and pools it (or deletes it past the pool's limit). Returning an object
    // that is already pooled does nothing.
    void returnToPool();
    bool isInPool() const { return _isInPool; }

protected:
    BaseObject();
    // The pooled object's reset: every field back to its initial state, releasing what the object
    // owns.
    virtual void resetForPool() = 0;
    // An object still in use may postpone its return; it calls returnToPool again later.
    virtual bool _deferReturn() { return false; }

private:
    static BaseObject* popPooled(std::size_t classType);
    static std::vector<BaseObject*>& allObjects();

    bool _isInPool = false;
    std::size_t _liveIndex = 0;
};

}  // namespace dragonBones
