#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/foundation/Ref.h"

namespace engine {

// A vector of pointers to Ref-derived objects that owns one reference on each element:
// adding or copying retains, removing, clearing and destroying release.
// T is the pointer type, e.g. RefVector<renderer::Pass*>. Engine thread only.
template <class T>
class RefVector {
    static_assert(std::is_pointer<T>::value, "RefVector holds pointers");

public:
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    RefVector() = default;
    explicit RefVector(size_t capacity) { _data.reserve(capacity); }
    RefVector(const RefVector& other) : _data(other._data) { retainAll(); }
    RefVector(RefVector&& other) noexcept : _data(std::move(other._data)) { other._data.clear(); }
    ~RefVector() {
        // Checked here rather than in the class body, so that a class may hold a RefVector of a type it
        // only declares (a technique's passes, whose parameters are the technique's own nested type).
        static_assert(std::is_convertible<T, Ref*>::value, "RefVector holds pointers to Ref-derived objects");
        clear();
    }

    RefVector& operator=(const RefVector& other) {
        if (this != &other) {
            // Retain first: the other vector may hold the only reference to our elements.
            std::vector<T> copy = other._data;
            for (T object : copy) object->retain();
            clear();
            _data = std::move(copy);
        }
        return *this;
    }
    RefVector& operator=(RefVector&& other) noexcept {
        if (this != &other) {
            clear();
            _data = std::move(other._data);
            other._data.clear();
        }
        return *this;
    }

    // Appends and retains the object.
    void pushBack(T object) {
        _data.push_back(object);
        object->retain();
    }
    // Appends every element of the other vector, retaining each.
    void pushBack(const RefVector& other) {
        std::vector<T> copy = other._data;
        for (T object : copy) pushBack(object);
    }
    // Inserts before `index` and retains the object.
    void insert(size_t index, T object) {
        _data.insert(_data.begin() + static_cast<std::ptrdiff_t>(index), object);
        object->retain();
    }
    // Removes and releases the last element.
    void popBack() {
        if (_data.empty()) return;
        T last = _data.back();
        _data.pop_back();
        last->release();
    }
    // Removes and releases the element at `index`.
    void erase(size_t index) {
        if (index >= _data.size()) return;
        T object = _data[index];
        _data.erase(_data.begin() + static_cast<std::ptrdiff_t>(index));
        object->release();
    }
    // Removes and releases the first occurrence of the object.
    void eraseObject(T object) {
        auto it = std::find(_data.begin(), _data.end(), object);
        if (it == _data.end()) return;
        _data.erase(it);
        object->release();
    }
    // Releases every element once and empties the vector. The vector is empty before any
    // element is released, so a destructor that touches it sees no stale element.
    void clear() {
        std::vector<T> dropped;
        dropped.swap(_data);
        for (T object : dropped) object->release();
        // Keep the storage for reuse unless something was added meanwhile.
        if (_data.empty()) {
            dropped.clear();
            _data.swap(dropped);
        }
    }

    void reserve(size_t capacity) { _data.reserve(capacity); }
    size_t capacity() const { return _data.capacity(); }
    size_t size() const { return _data.size(); }
    bool empty() const { return _data.empty(); }

    T at(size_t index) const { return _data.at(index); }
    T operator[](size_t index) const { return _data[index]; }
    T front() const { return _data.front(); }
    T back() const { return _data.back(); }
    bool contains(T object) const { return std::find(_data.begin(), _data.end(), object) != _data.end(); }

    const_iterator begin() const { return _data.begin(); }
    const_iterator end() const { return _data.end(); }
    const_iterator cbegin() const { return _data.cbegin(); }
    const_iterator cend() const { return _data.cend(); }

    // The plain pointers, for readers that walk them (no ownership change).
    const std::vector<T>& getData() const { return _data; }

private:
    void retainAll() {
        for (T object : _data) object->retain();
    }

    std::vector<T> _data;
};

}  // namespace engine
