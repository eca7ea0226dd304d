#pragma once

#include <string>
#include <vector>

namespace engine {

class Ref;

// Holds references handed over by Ref::autorelease and drops them all in clear().
// The pool does not retain: adding an object transfers one existing reference to the pool.
class AutoreleasePool {
public:
    // Creates an empty pool and makes it the manager's current pool.
    explicit AutoreleasePool(const std::string& name);
    // Releases what is still held and leaves the manager's stack.
    ~AutoreleasePool();

    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

    // Appends the object; the same object may be added more than once.
    void addObject(Ref* object);
    // Releases every held object once, in the order added. Objects autoreleased while this
    // runs (from a destructor, say) are kept for the next clear.
    void clear();

    const std::string& getName() const { return _name; }

private:
    std::vector<Ref*> _managedObjects;
    std::string _name;
};

// The stack of autorelease pools; the current pool is the last one pushed.
// One process-wide instance, created on first use together with the pool
// "autorelease pool", and never destroyed. Engine thread only.
class PoolManager {
public:
    // The single manager, created on first call; null only when it cannot be allocated.
    static PoolManager* getInstance();

    AutoreleasePool* getCurrentPool() const;
    void push(AutoreleasePool* pool);

private:
    friend class AutoreleasePool;

    PoolManager();
    ~PoolManager() = default;
    // Takes the pool off the stack (a pool that is destroyed).
    void remove(AutoreleasePool* pool);

    std::vector<AutoreleasePool*> _poolStack;
};

}  // namespace engine
