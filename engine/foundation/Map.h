#pragma once

#include <cstddef>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "engine/foundation/Ref.h"

namespace engine {

// A hash map (maximum load factor 1.0) from a key to a pointer to a Ref-derived object,
// owning one reference on each stored value. Engine thread only.
template <class K, class V>
class Map {
    static_assert(std::is_pointer<V>::value, "Map values are pointers");
    static_assert(std::is_convertible<V, Ref*>::value, "Map values point to Ref-derived objects");

public:
    using const_iterator = typename std::unordered_map<K, V>::const_iterator;

    Map() { _data.max_load_factor(1.0f); }
    Map(const Map& other) : _data(other._data) {
        _data.max_load_factor(1.0f);
        for (auto& entry : _data) entry.second->retain();
    }
    Map& operator=(const Map& other) {
        if (this != &other) {
            std::unordered_map<K, V> copy = other._data;
            for (auto& entry : copy) entry.second->retain();
            clear();
            _data = std::move(copy);
            _data.max_load_factor(1.0f);
        }
        return *this;
    }
    ~Map() { clear(); }

    // Stores the value under the key and retains it; a value already stored under the key is
    // released and removed first.
    void insert(const K& key, V value) {
        value->retain();
        erase(key);
        _data.emplace(key, value);
    }
    // Releases the stored value and removes the entry; nothing for an absent key.
    void erase(const K& key) {
        auto it = _data.find(key);
        if (it == _data.end()) return;
        V value = it->second;
        _data.erase(it);
        value->release();
    }
    // The stored pointer, or null when the key is absent.
    V find(const K& key) const {
        auto it = _data.find(key);
        return it == _data.end() ? nullptr : it->second;
    }
    // Releases every value once and empties the map (the map is empty before any release).
    void clear() {
        std::unordered_map<K, V> dropped;
        dropped.swap(_data);
        _data.max_load_factor(1.0f);
        for (auto& entry : dropped) entry.second->release();
    }

    size_t size() const { return _data.size(); }
    bool empty() const { return _data.empty(); }
    const_iterator begin() const { return _data.begin(); }
    const_iterator end() const { return _data.end(); }

private:
    std::unordered_map<K, V> _data;
};

}  // namespace engine
