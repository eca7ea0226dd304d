/*
 * Wraps a std::vector and forwards each call to it. Iteration and equality use the underlying
 * vector, so two arrays compare equal when their elements match in order, whatever their
 * capacities.
 */
#pragma once

// The runtime's growable array. clear() and setSize() keep the capacity, so arrays reused every
// frame stop allocating once they have reached their largest size.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace spine {

template <typename T>
class Vector {
public:
    Vector() = default;

    size_t size() const { return _items.size(); }
    bool isEmpty() const { return _items.empty(); }
    size_t getCapacity() const { return _items.capacity(); }

    T& operator[](size_t index) { return _items[index]; }
    const T& operator[](size_t index) const { return _items[index]; }

    T* buffer() { return _items.data(); }
    const T* buffer() const { return _items.data(); }

    void add(const T& item) { _items.push_back(item); }
    void addAll(const Vector<T>& other) { _items.insert(_items.end(), other._items.begin(), other._items.end()); }
    void clear() { _items.clear(); }
    void ensureCapacity(size_t capacity) {
        // Asks for more room only when the request exceeds the current capacity; a smaller request
        // changes nothing.
        if (capacity > _items.capacity()) _items.reserve(capacity);
    }
    // Growing appends copies of fill; shrinking drops elements from the end.
    void setSize(size_t size, const T& fill = T()) { _items.resize(size, fill); }
    // Later elements shift down one place, so their indices drop by one; index must be below
    // size().
    void removeAt(size_t index) { _items.erase(_items.begin() + static_cast<std::ptrdiff_t>(index)); }
    bool contains(const T& item) const { return std::find(_items.begin(), _items.end(), item) != _items.end(); }
    int indexOf(const T& item) const {
        auto it = std::find(_items.begin(), _items.end(), item);
        // Gives the position of the first match, or -1 when absent; e.g. {4, 7, 7}.indexOf(7) is
        // 1.
        return it == _items.end() ? -1 : static_cast<int>(it - _items.begin());
    }
    // The array must not be empty.
    T& last() { return _items.back(); }

    typename std::vector<T>::iterator begin() { return _items.begin(); }
    typename std::vector<T>::iterator end() { return _items.end(); }
    typename std::vector<T>::const_iterator begin() const { return _items.begin(); }
    typename std::vector<T>::const_iterator end() const { return _items.end(); }

    friend bool operator==(const Vector& a, const Vector& b) { return a._items == b._items; }
    friend bool operator!=(const Vector& a, const Vector& b) { return a._items != b._items; }

private:
    std::vector<T> _items;
};

}  // namespace spine
