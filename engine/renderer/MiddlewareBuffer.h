#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/scripting/jswrapper/v8/Object.h"

namespace v8 {
class BackingStore;
}

namespace engine {
namespace middleware {

// A growable byte buffer that middleware renderers write vertices and indices through every frame.
// Writes past the end are dropped and set the out-of-range flag instead of overflowing. Writers make
// room first with checkSpace, which grows the buffer in 1 KB steps and, when a maximum size is set,
// calls the "full" callback and starts again at position 0 when the data would not fit under it.
class IOBuffer {
public:
    using Callback = std::function<void()>;

    // Growth steps and the largest size a buffer grows to (GL sizes are signed 32-bit).
    static constexpr size_t kGrowStep = 1024;
    static constexpr size_t kMaxBytes = size_t(1) << 30;

    explicit IOBuffer(size_t size = 0);
    virtual ~IOBuffer();
    IOBuffer(const IOBuffer&) = delete;
    IOBuffer& operator=(const IOBuffer&) = delete;

    // Grows to newLength bytes (nothing when it is not larger), keeping the contents when needCopy.
    // The write position is kept; the out-of-range flag is cleared.
    virtual void resize(size_t newLength, bool needCopy);

    // Makes room for `size` more bytes at the write position; see the class comment. Returns true when
    // the full callback ran (the write position is then 0). A request that would pass kMaxBytes is
    // refused: nothing changes but the out-of-range flag, and a log line.
    bool checkSpace(size_t size, bool needCopy = false);

    // Typed writes at the write position, which they advance.
    void writeFloat32(float value) { writeValue(value); }
    void writeUint32(uint32_t value) { writeValue(value); }
    void writeUint16(uint16_t value) { writeValue(value); }

    // Runs of values at the write position (vertices, quads' indices, bytes) with one bounds check for the
    // whole run: either every value is written and the position moves past them (true), or, when the run
    // does not fit, nothing is written and the out-of-range flag is set (false). T is any plain record
    // (float, uint16_t, a vertex struct); the buffer needs no alignment.
    template <typename T>
    bool writeArray(const T* values, size_t count) {
        static_assert(std::is_trivially_copyable<T>::value, "plain records only");
        if (count > (_bufferSize - _writePos) / sizeof(T)) {
            _outOfRange = true;
            return false;
        }
        if (count) memcpy(_buffer + _writePos, values, count * sizeof(T));
        _writePos += count * sizeof(T);
        return true;
    }
    bool writeFloats(const float* values, size_t count) { return writeArray(values, count); }
    bool writeUint16s(const uint16_t* values, size_t count) { return writeArray(values, count); }
    bool writeBytes(const void* data, size_t size) { return writeArray(static_cast<const uint8_t*>(data), size); }
    // Typed writes at a byte position; the write position does not move.
    void writeFloat32(size_t pos, float value) { writeValueAt(pos, value); }
    void writeUint32(size_t pos, uint32_t value) { writeValueAt(pos, value); }
    void writeUint16(size_t pos, uint16_t value) { writeValueAt(pos, value); }

    // Moves the write position; a position past the end sets the out-of-range flag instead.
    void setCurPos(size_t pos) {
        if (pos > _bufferSize) _outOfRange = true;
        else _writePos = pos;
    }
    void move(size_t size) { setCurPos(size <= _bufferSize - _writePos ? _writePos + size : _bufferSize + 1); }

    void reset() {
        _writePos = 0;
        _readPos = 0;
    }
    size_t getCurPos() const { return _writePos; }
    uint8_t* getBuffer() const { return _buffer; }
    uint8_t* getWritePointer() const { return _buffer + _writePos; }
    size_t getCapacity() const { return _bufferSize; }
    bool isOutRange() const { return _outOfRange; }
    void setOutRange(bool outRange) { _outOfRange = outRange; }
    size_t getMaxSize() const { return _maxSize; }
    void setMaxSize(size_t maxSize) { _maxSize = maxSize; }
    void setFullCallback(Callback callback) { _fullCallback = std::move(callback); }
    void setResizeCallback(Callback callback) { _resizeCallback = std::move(callback); }

protected:
    // Stores through a pointer of the value's own type (alignment 1): unlike a byte copy, such a store
    // cannot change the buffer's own fields, so a loop of writes keeps them in registers.
    template <typename T>
    struct Unaligned {
        typedef T type __attribute__((aligned(1)));
    };
    template <typename T>
    void writeValue(T value) {
        if (sizeof(T) > _bufferSize - _writePos) {
            _outOfRange = true;
            return;
        }
        *reinterpret_cast<typename Unaligned<T>::type*>(_buffer + _writePos) = value;
        _writePos += sizeof(T);
    }
    template <typename T>
    void writeValueAt(size_t pos, T value) {
        if (pos > _bufferSize || sizeof(T) > _bufferSize - pos) {
            _outOfRange = true;
            return;
        }
        *reinterpret_cast<typename Unaligned<T>::type*>(_buffer + pos) = value;
    }

    uint8_t* _buffer = nullptr;  // owned by IOBuffer; a typed array's storage in IOTypedArray
    size_t _bufferSize = 0;
    size_t _writePos = 0;
    size_t _readPos = 0;
    bool _outOfRange = false;
    size_t _maxSize = 0;
    Callback _fullCallback;
    Callback _resizeCallback;
};

// A script typed array with the memory it was created on: the array object (referenced and rooted
// while the engine runs) and its backing store, which stays valid after the script engine has cleaned
// up, so native code may go on writing into it.
struct PooledArray {
    se::Object* array = nullptr;
    std::shared_ptr<v8::BackingStore> store;
    uint8_t* data = nullptr;
    size_t bytes = 0;
    uint32_t vmId = 0;  // the script engine cycle it was made in

    explicit operator bool() const { return data != nullptr; }
};

// Recycles script typed arrays by element type and byte length, so that growing buffers do not make
// new script objects each time. Arrays are kept while the script engine runs; at its cleanup they are
// let go and pushes are refused until the next start.
class TypedArrayPool {
public:
    using ArrayType = se::Object::TypedArrayType;
    static constexpr size_t kMaxPerList = 50;

    static TypedArrayPool* getInstance();

    // An array of at least `size` bytes (rounded up to a multiple of 1 KB), from the pool when one of
    // that type and length is there, else new. Empty when no script engine runs or the type cannot be
    // made.
    PooledArray pop(ArrayType type, size_t size);
    // Takes the array back (its own byte length decides the list), or lets it go when the list is full,
    // the array is pooled already, or pushes are refused.
    void push(ArrayType type, PooledArray array);

    // Arrays held per (type, byte length).
    size_t pooledCount(ArrayType type, size_t bytes) const;
    bool pushAllowed() const { return _allowPush; }

    // Makes a rooted array outside the pool (empty when it cannot).
    static PooledArray makeArray(ArrayType type, size_t bytes);
    // Unroots and releases the array (its backing store lives on while someone holds it).
    static void letGo(PooledArray& array);

private:
    TypedArrayPool();
    void onEngineCleanup();
    void onEngineStart();

    std::map<ArrayType, std::map<size_t, std::vector<PooledArray>>> _pool;
    bool _allowPush = true;
};

// An IOBuffer whose bytes are a script typed array, so that scripts can read what native code wrote.
class IOTypedArray : public IOBuffer {
public:
    using ArrayType = se::Object::TypedArrayType;

    IOTypedArray(ArrayType type, size_t size, bool usePool = false);
    ~IOTypedArray() override;

    void resize(size_t newLength, bool needCopy) override;
    // The script typed array (null when none could be made).
    se::Object* getTypeArray() const { return _typedArray.array; }

private:
    PooledArray obtain(size_t size);
    void giveBack(PooledArray& array);

    ArrayType _arrayType;
    bool _usePool;
    PooledArray _typedArray;
};

}  // namespace middleware
}  // namespace engine
