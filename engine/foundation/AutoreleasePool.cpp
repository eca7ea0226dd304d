/*
 * Keeps autoreleased references in pools stacked on one lazily created PoolManager. Each pool
 * registers itself when constructed, releases its objects in clear(), and when destroyed clears
 * first and then unregisters itself. The manager only tracks pool pointers and never owns or
 * deletes them.
 */
#include "engine/foundation/AutoreleasePool.h"

#include <algorithm>
#include <new>

#include "engine/foundation/Ref.h"

namespace engine {

AutoreleasePool::AutoreleasePool(const std::string& name) : _name(name) {
    _managedObjects.reserve(150);
    if (PoolManager* manager = PoolManager::getInstance()) manager->push(this);
}

AutoreleasePool::~AutoreleasePool() {
    clear();
    if (PoolManager* manager = PoolManager::getInstance()) manager->remove(this);
}

void AutoreleasePool::addObject(Ref* object) { _managedObjects.push_back(object); }

void AutoreleasePool::clear() {
    std::vector<Ref*> releasing;
    // Swapping first lets release() autorelease new objects into the emptied member vector without
    // invalidating this loop's iteration.
    releasing.swap(_managedObjects);
    for (Ref* object : releasing) object->release();
}

namespace {
PoolManager* s_poolManager = nullptr;
}

PoolManager* PoolManager::getInstance() {
    if (s_poolManager) return s_poolManager;
    s_poolManager = new (std::nothrow) PoolManager();
    if (!s_poolManager) return nullptr;
    // The first pool pushes itself through getInstance(), which now answers the stored manager.
    new (std::nothrow) AutoreleasePool("autorelease pool");
    return s_poolManager;
}

PoolManager::PoolManager() { _poolStack.reserve(10); }

AutoreleasePool* PoolManager::getCurrentPool() const {
    return _poolStack.empty() ? nullptr : _poolStack.back();
}

void PoolManager::push(AutoreleasePool* pool) { _poolStack.push_back(pool); }

void PoolManager::remove(AutoreleasePool* pool) {
    auto it = std::find(_poolStack.rbegin(), _poolStack.rend(), pool);
    // Searches from the top: for [A, B, C], removing B erases only B, and a pool not on the stack
    // is ignored.
    if (it != _poolStack.rend()) _poolStack.erase(std::next(it).base());
}

}  // namespace engine
