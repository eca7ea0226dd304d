/*
 * Keeps one process-wide pool state, a list of every live object and a serial counter behind the
 * pooled base class. Each constructor appends the object to the live list and stores its index
 * there, so the destructor can remove it in constant time by moving the last entry into its slot.
 * returnToPool marks the object, notifies the callback, resets it, then pools it or deletes it
 * once the class's pool is full. popPooled takes from the back of a class's vector, so the most
 * recently returned object is reused first. setMaxCount and clearPool trim or empty pools, calling
 * the callback with Destroy before each delete.
 */
#include "engine/skeletal/dragonbones-runtime/BaseObject.h"

#include <unordered_map>

namespace dragonBones {

namespace {

// Applies to every class that has had no limit of its own set through setMaxCount.
constexpr unsigned kDefaultMaxCount = 3000;  // per class, unless set otherwise

struct PoolState {
    // Keyed by typeKey(); a class's vector is created on its first return, and maxCounts holds
    // only classes given their own limit.
    std::unordered_map<std::size_t, std::vector<BaseObject*>> pools;
    std::unordered_map<std::size_t, unsigned> maxCounts;
    unsigned defaultMaxCount = kDefaultMaxCount;
    bool limitsEnabled = true;
    BaseObject::RecycleCallback recycleCallback;
    unsigned nextSerialNumber = 0;
};

PoolState& state() {
    static PoolState* s = new PoolState();  // outlives every static object that might return objects
    return *s;
}

// The class's own limit when one was set, otherwise the current default.
unsigned maxCountOf(std::size_t classType) {
    PoolState& s = state();
    const auto it = s.maxCounts.find(classType);
    return it != s.maxCounts.end() ? it->second : s.defaultMaxCount;
}

// The reason reaches the callback as an int: 0 for Recycle, 1 for Destroy. With no callback set
// nothing is called.
void notify(BaseObject* object, BaseObject::RecycleReason reason) {
    if (state().recycleCallback) state().recycleCallback(object, static_cast<int>(reason));
}

}  // namespace

std::vector<BaseObject*>& BaseObject::allObjects() {
    // Never freed, like the pool state, so objects deleted during static destruction still find
    // it.
    static std::vector<BaseObject*>* list = new std::vector<BaseObject*>();
    return *list;
}

// _liveIndex records where this object sits in the live list, which the destructor needs for its
// swap-and-pop.
BaseObject::BaseObject() : serialNumber(state().nextSerialNumber++) {
    std::vector<BaseObject*>& list = allObjects();
    _liveIndex = list.size();
    list.push_back(this);
}

BaseObject::~BaseObject() {
    std::vector<BaseObject*>& list = allObjects();
    // The check skips objects whose index was invalidated by clearAllObjectsList. Example: list
    // [A, B, C] and A (index 0) is deleted: C moves to index 0, gets _liveIndex 0, and the list
    // becomes [C, B]; if this is the last entry it overwrites itself and is popped.
    if (_liveIndex < list.size() && list[_liveIndex] == this) {
        list[_liveIndex] = list.back();
        list[_liveIndex]->_liveIndex = _liveIndex;
        list.pop_back();
    }
}

void BaseObject::clearAllObjectsList() {
    std::vector<BaseObject*>& list = allObjects();
    // The maximum index fails the destructor's bounds check, so these objects later delete without
    // touching the list.
    for (BaseObject* object : list) object->_liveIndex = static_cast<std::size_t>(-1);
    list.clear();
}

void BaseObject::setMaxCount(std::size_t classType, unsigned maxCount) {
    PoolState& s = state();
    // Classtype 0 sets the default, overwrites every per-class limit already stored, and trims
    // every pool to the new count.
    if (classType == 0) {
        s.defaultMaxCount = maxCount;
        for (auto& entry : s.maxCounts) entry.second = maxCount;
        for (auto& entry : s.pools) {
            std::vector<BaseObject*> extra;
            std::vector<BaseObject*>& pool = entry.second;
            // Extras are taken from the back, so the most recently pooled objects go first, and
            // are moved out before any callback or delete runs.
            while (pool.size() > maxCount) {
                extra.push_back(pool.back());
                pool.pop_back();
            }
            for (BaseObject* object : extra) {
                notify(object, RecycleReason::Destroy);
                delete object;
            }
        }
        return;
    }
    // Stored even when the class has no pool yet, so the limit applies from its first return.
    s.maxCounts[classType] = maxCount;
    const auto it = s.pools.find(classType);
    if (it == s.pools.end()) return;
    std::vector<BaseObject*> extra;
    while (it->second.size() > maxCount) {
        extra.push_back(it->second.back());
        it->second.pop_back();
    }
    for (BaseObject* object : extra) {
        notify(object, RecycleReason::Destroy);
        delete object;
    }
}

void BaseObject::setMaxCountEnabled(bool enabled) { state().limitsEnabled = enabled; }

void BaseObject::clearPool(std::size_t classType) {
    PoolState& s = state();
    std::vector<BaseObject*> doomed;
    if (classType == 0) {
        for (auto& entry : s.pools) {
            doomed.insert(doomed.end(), entry.second.begin(), entry.second.end());
            entry.second.clear();
        }
    } else {
        const auto it = s.pools.find(classType);
        if (it != s.pools.end()) {
            // Swapping leaves the class's pool empty before any object is deleted.
            doomed.swap(it->second);
        }
    }
    for (BaseObject* object : doomed) {
        notify(object, RecycleReason::Destroy);
        delete object;
    }
}

void BaseObject::setObjectRecycleOrDestroyCallback(const RecycleCallback& callback) {
    state().recycleCallback = callback;
}

BaseObject* BaseObject::popPooled(std::size_t classType) {
    PoolState& s = state();
    const auto it = s.pools.find(classType);
    if (it == s.pools.end() || it->second.empty()) return nullptr;
    BaseObject* object = it->second.back();
    it->second.pop_back();
    // Cleared so that a later returnToPool on this object is not ignored as a double return.
    object->_isInPool = false;
    return object;
}

void BaseObject::returnToPool() {
    if (_isInPool) return;
    // An object still in use postpones its return and calls returnToPool again later.
    if (_deferReturn()) return;
    // Marked first, so that a return reached again through the reset below does nothing.
    _isInPool = true;
    notify(this, RecycleReason::Recycle);
    // The callback runs before the reset, so it sees the object's state before it is cleared.
    resetForPool();

    PoolState& s = state();
    const std::size_t classType = typeKey();
    std::vector<BaseObject*>& pool = s.pools[classType];
    // With limit 3000 and 3000 already pooled, this return deletes the object instead. Even a
    // deleted object has been reset first. With limits off every object is pooled.
    if (s.limitsEnabled && pool.size() >= maxCountOf(classType)) {
        notify(this, RecycleReason::Destroy);
        delete this;
        return;
    }
    pool.push_back(this);
}

}  // namespace dragonBones
