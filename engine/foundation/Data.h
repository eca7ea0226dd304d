#pragma once

// An owned byte buffer. The bytes live on the C heap (malloc/free), so a buffer
// can be handed to and taken from C-style decoders without copying.

#include <cstdint>

namespace engine {

class Data {
public:
    // A process-wide empty buffer.
    static const Data Null;

    Data() = default;
    Data(const Data& other);
    Data(Data&& other) noexcept;
    ~Data();

    Data& operator=(const Data& other);
    Data& operator=(Data&& other) noexcept;

    unsigned char* getBytes() const { return _bytes; }
    int64_t getSize() const { return _size; }

    // Replaces the contents with a copy of size bytes. A size of 0 or less leaves the
    // buffer empty. The source may point into this buffer's own bytes.
    void copy(const unsigned char* bytes, int64_t size);

    // Frees the current bytes and adopts the given malloc-allocated buffer without copying.
    void fastSet(unsigned char* bytes, int64_t size);

    // Gives up the buffer: returns the pointer (and the size through the out-parameter
    // when given) and forgets both. The caller frees the buffer with free().
    unsigned char* takeBuffer(int64_t* size = nullptr);

    void clear();

    // True when there are no bytes or the size is 0.
    bool isNull() const { return _bytes == nullptr || _size == 0; }

private:
    unsigned char* _bytes = nullptr;
    int64_t _size = 0;
};

}  // namespace engine
