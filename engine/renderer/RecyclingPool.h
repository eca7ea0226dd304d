#pragma once

#include <cstddef>
#include <vector>

#include "engine/foundation/Log.h"

namespace engine {
namespace renderer {

// Per-frame records handed out in order and taken back all at once, so that a frame of steady size
// allocates nothing. The pool owns its objects and grows by doubling when it runs out.
template <typename T>
class RecyclingPool {
public:
    using Creator = T* (*)();

    RecyclingPool(Creator creator, size_t size) : _creator(creator) { grow(size); }
    ~RecyclingPool() {
        for (T* object : _objects) delete object;
    }
    RecyclingPool(const RecyclingPool&) = delete;
    RecyclingPool& operator=(const RecyclingPool&) = delete;

    // The next object, as its previous user left it.
    T* add() {
        if (_count == _objects.size()) grow(_objects.empty() ? 1 : _objects.size());
        return _objects[_count++];
    }
    void reset() { _count = 0; }
    size_t getLength() const { return _count; }
    size_t getCapacity() const { return _objects.size(); }
    // Object index when it is in use; null (logged) otherwise.
    T* getData(size_t index) const {
        if (index < _count) return _objects[index];
        engine::log("W/renderer (66): Failed to get data %zu, index not found.\n", index);
        return nullptr;
    }

private:
    void grow(size_t extra) {
        _objects.reserve(_objects.size() + extra);
        for (size_t i = 0; i < extra; ++i) _objects.push_back(_creator());
    }

    size_t _count = 0;
    Creator _creator;
    std::vector<T*> _objects;
};

}  // namespace renderer
}  // namespace engine
