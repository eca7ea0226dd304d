/*
 * Keeps one malloc-allocated block and its size in step: copies duplicate the bytes through
 * copy(), moves and takeBuffer hand the pointer over and leave the source as (null, 0), and
 * clear() and the destructor free it.
 */
#include "engine/foundation/Data.h"

#include <cstdlib>
#include <cstring>

namespace engine {

const Data Data::Null;

// _bytes is still null here, so copy() frees nothing; if malloc fails the new object is simply
// empty.
Data::Data(const Data& other) { copy(other._bytes, other._size); }

Data::Data(Data&& other) noexcept : _bytes(other._bytes), _size(other._size) {
    other._bytes = nullptr;
    other._size = 0;
}

Data::~Data() { clear(); }

Data& Data::operator=(const Data& other) {
    if (this != &other) copy(other._bytes, other._size);
    return *this;
}

Data& Data::operator=(Data&& other) noexcept {
    if (this != &other) {
        clear();
        _bytes = other._bytes;
        _size = other._size;
        other._bytes = nullptr;
        other._size = 0;
    }
    return *this;
}

void Data::copy(const unsigned char* bytes, int64_t size) {
    // The new block is filled before the old one is freed, so a source inside the
    // current buffer stays readable while it is copied.
    unsigned char* fresh = nullptr;
    if (bytes && size > 0) {
        fresh = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
        if (fresh) memcpy(fresh, bytes, static_cast<size_t>(size));
    }
    free(_bytes);
    _bytes = fresh;
    // Example: copy(p, 0) or a failed malloc frees the old block and leaves (null, 0).
    _size = fresh ? size : 0;
}

void Data::fastSet(unsigned char* bytes, int64_t size) {
    // Adopting the block already held must not free it.
    if (bytes != _bytes) free(_bytes);
    _bytes = bytes;
    _size = bytes && size > 0 ? size : 0;
}

unsigned char* Data::takeBuffer(int64_t* size) {
    unsigned char* bytes = _bytes;
    if (size) *size = _size;
    _bytes = nullptr;
    _size = 0;
    return bytes;
}

void Data::clear() {
    free(_bytes);
    _bytes = nullptr;
    _size = 0;
}

}  // namespace engine
