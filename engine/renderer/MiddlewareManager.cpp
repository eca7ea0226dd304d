/*
 * Keeps the process-wide list of middleware objects and runs the update and render passes over it.
 * Both passes capture the list length first, skip empty or pending-removal slots, and hold each
 * reference-counted object during its call. Deletion during a pass nulls the object's slot through
 * forget, and removeTimer queues the object in _pendingRemovals. applyPendingRemovals clears both
 * once the pass flag drops. Render also rewinds the shared mesh buffers before the objects write
 * and uploads them after.
 */
#include "engine/renderer/MiddlewareManager.h"

#include <algorithm>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/foundation/Ref.h"
#include "engine/foundation/Retain.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"

namespace engine {
namespace middleware {

// Read by the IMiddleware destructor, so it must be null once the manager is gone.
MiddlewareManager* MiddlewareManager::_instance = nullptr;

IMiddleware::~IMiddleware() {
    // Objects can outlive the manager, so this is skipped when there is none.
    if (MiddlewareManager::_instance) MiddlewareManager::_instance->forget(this);
}

namespace {

// Holds a reference-counted object for one visit of a pass.
using VisitHold = engine::RetainScope<engine::Ref>;

}  // namespace

MiddlewareManager::MiddlewareManager() {
    _updateList.reserve(64);
    _pendingRemovals.reserve(16);
}

MiddlewareManager::~MiddlewareManager() {
    // Only the mesh buffers are owned; registered objects are left alone.
    for (auto& entry : _meshBuffers) delete entry.second;
}

MiddlewareManager* MiddlewareManager::getInstance() {
    // Can return null when allocation fails.
    if (!_instance) _instance = new (std::nothrow) MiddlewareManager();
    return _instance;
}

void MiddlewareManager::destroyInstance() {
    if (_instance && (_instance->_updating || _instance->_rendering)) {
        engine::log("E/middleware: the middleware manager cannot be destroyed during its %s pass",
                    _instance->_updating ? "update" : "render");
        return;
    }
    delete _instance;
    _instance = nullptr;
}

// The uint8_t counter wraps, so the call after 255 gives 0.
uint8_t MiddlewareManager::generateModuleID() {
    static uint8_t next = 0;
    return ++next;
}

namespace {
template <typename T>
void eraseFirst(std::vector<T*>& list, const T* object) {
    auto it = std::find(list.begin(), list.end(), object);
    if (it != list.end()) list.erase(it);
}
}  // namespace

void MiddlewareManager::addTimer(IMiddleware* object) {
    if (!object) return;
    // A re-add during a pass also lands here, so the next line is what keeps it registered.
    if (std::find(_updateList.begin(), _updateList.end(), object) != _updateList.end()) return;
    // This cancels a removeTimer made earlier in the same pass.
    eraseFirst(_pendingRemovals, object);
    _updateList.push_back(object);
}

void MiddlewareManager::forget(const IMiddleware* object) {
    _pendingRemovals.erase(std::remove(_pendingRemovals.begin(), _pendingRemovals.end(), object),
                           _pendingRemovals.end());
    // During a pass, slots are nulled rather than erased so the running loop's indices stay valid.
    if (_updating || _rendering) {
        std::replace(_updateList.begin(), _updateList.end(), const_cast<IMiddleware*>(object),
                     static_cast<IMiddleware*>(nullptr));
    } else {
        _updateList.erase(std::remove(_updateList.begin(), _updateList.end(), object), _updateList.end());
    }
}

bool MiddlewareManager::beginPass(const char* pass) {
    if (_updating || _rendering) {
        engine::log("E/middleware: the middleware %s pass asked for during the %s pass is refused", pass,
                    _updating ? "update" : "render");
        return false;
    }
    return true;
}

void MiddlewareManager::removeTimer(IMiddleware* object) {
    if (!object) return;
    if (_updating || _rendering) {
        // Queued removals take effect in applyPendingRemovals; until then the pass skips the
        // object.
        _pendingRemovals.push_back(object);
        return;
    }
    eraseFirst(_updateList, object);
}

bool MiddlewareManager::isPendingRemoval(const IMiddleware* object) const {
    return std::find(_pendingRemovals.begin(), _pendingRemovals.end(), object) != _pendingRemovals.end();
}

void MiddlewareManager::applyPendingRemovals() {
    // Nulls from objects deleted during the pass go first, then queued removals.
    _updateList.erase(std::remove(_updateList.begin(), _updateList.end(), nullptr), _updateList.end());
    for (IMiddleware* object : _pendingRemovals) eraseFirst(_updateList, object);
    _pendingRemovals.clear();
}

void MiddlewareManager::update(float dt) {
    if (!beginPass("update")) return;
    dt = _timeStep.usable(dt, "W/middleware: MiddlewareManager::update");
    _updating = true;
    // Objects added by a call during the pass sit past count and wait for the next pass.
    const size_t count = _updateList.size();
    for (size_t i = 0; i < count && i < _updateList.size(); ++i) {
        IMiddleware* object = _updateList[i];
        if (!object || isPendingRemoval(object)) continue;
        // Non-Ref objects cast to null and are not held.
        VisitHold hold(dynamic_cast<engine::Ref*>(object));
        object->update(dt);
    }
    _updating = false;
    applyPendingRemovals();
}

void MiddlewareManager::render(float dt) {
    if (!beginPass("render")) return;
    dt = _timeStep.usable(dt, "W/middleware: MiddlewareManager::render");
    // Rewinds every mesh buffer to pair 0 before any object writes into it.
    resetBuffers();
    _rendering = true;
    const size_t count = _updateList.size();
    uint32_t maxOrder = 0;
    bool needsSort = false;
    for (size_t i = 0; i < count && i < _updateList.size(); ++i) {
        IMiddleware* object = _updateList[i];
        if (!object || isPendingRemoval(object)) continue;
        uint32_t order;
        {
            // The hold lasts until the order is read, so the object cannot be deleted before then.
            VisitHold hold(dynamic_cast<engine::Ref*>(object));
            object->render(dt);
            // A deleted object leaves the list (its slot emptied); a held one cannot be deleted.
            if (_updateList[i] != object) continue;
            order = object->getRenderOrder();
        }
        // Example: orders 3 then 1 give 1 < 3, so the list is sorted after the pass.
        if (order < maxOrder) needsSort = true;
        maxOrder = std::max(maxOrder, order);
    }
    _rendering = false;
    uploadBuffers();
    applyPendingRemovals();
    // Sorting follows applyPendingRemovals, so the comparator never sees a null slot.
    if (needsSort) {
        std::sort(_updateList.begin(), _updateList.end(), [](const IMiddleware* a, const IMiddleware* b) {
            return a->getRenderOrder() < b->getRenderOrder();
        });
    }
}

MeshBuffer* MiddlewareManager::getMeshBuffer(int format) {
    auto it = _meshBuffers.find(format);
    if (it != _meshBuffers.end()) return it->second;
    // A failed allocation is not cached, so the next request tries again.
    auto* buffer = new (std::nothrow) MeshBuffer(format);
    if (buffer) _meshBuffers.emplace(format, buffer);
    return buffer;
}

void MiddlewareManager::resetBuffers() {
    for (auto& entry : _meshBuffers) entry.second->reset();
}

void MiddlewareManager::uploadBuffers() {
    for (auto& entry : _meshBuffers) {
        // Indices go up before vertices for each buffer.
        entry.second->uploadIB();
        entry.second->uploadVB();
    }
}

}  // namespace middleware
}  // namespace engine
