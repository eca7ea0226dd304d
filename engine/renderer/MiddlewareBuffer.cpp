/*
 * Byte buffers for middleware output. `IOBuffer` owns a raw array that grows in whole `kGrowStep`
 * steps and reports growth and fullness through callbacks. `TypedArrayPool` caches rooted script
 * typed arrays by type and rounded size, and it accepts only arrays made during the current script
 * engine run. Its cleanup and start hooks register each other so the pool empties across engine
 * restarts. `IOTypedArray` is an `IOBuffer` whose storage is such a typed array, taken from and
 * given back to the pool or made directly.
 */
#include "engine/renderer/MiddlewareBuffer.h"

#include <algorithm>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/scripting/jswrapper/v8/ScriptEngine.h"

namespace engine {
namespace middleware {

namespace {

// Whole steps of kGrowStep covering `bytes` (callers keep bytes <= kMaxBytes).
size_t roundUpToStep(size_t bytes) { return (bytes + IOBuffer::kGrowStep - 1) / IOBuffer::kGrowStep * IOBuffer::kGrowStep; }

// Used to round a requested size up to whole elements; any type not listed counts as 1 byte.
size_t elementBytes(se::Object::TypedArrayType type) {
    using T = se::Object::TypedArrayType;
    switch (type) {
        case T::INT16:
        case T::UINT16: return 2;
        case T::INT32:
        case T::UINT32:
        case T::FLOAT32: return 4;
        case T::FLOAT64: return 8;
        default: return 1;
    }
}

}  // namespace

// ---- IOBuffer ----

IOBuffer::IOBuffer(size_t size) {
    // A zero size leaves the buffer with no storage and a size of 0.
    if (size == 0) return;
    _buffer = new (std::nothrow) uint8_t[size];
    // If allocation fails, the size stays 0.
    if (_buffer) _bufferSize = size;
    else engine::log("E/middleware: out of memory making a buffer of %zu bytes", size);
}

IOBuffer::~IOBuffer() { delete[] _buffer; }

void IOBuffer::resize(size_t newLength, bool needCopy) {
    // The buffer only grows; a smaller or equal length leaves it unchanged.
    if (newLength <= _bufferSize) return;
    auto* buffer = new (std::nothrow) uint8_t[newLength];
    if (!buffer) {
        engine::log("E/middleware: out of memory growing a buffer to %zu bytes", newLength);
        return;
    }
    // When `needCopy` is false, the new storage's contents are left unset.
    if (needCopy && _bufferSize) memcpy(buffer, _buffer, _bufferSize);
    delete[] _buffer;
    _buffer = buffer;
    _bufferSize = newLength;
    // Successful growth clears any earlier out-of-range mark.
    _outOfRange = false;
}

bool IOBuffer::checkSpace(size_t size, bool needCopy) {
    // The check is written as a subtraction so that `_writePos + size` is never computed past
    // `kMaxBytes`, which could overflow.
    if (_writePos > kMaxBytes || size > kMaxBytes - _writePos) {
        engine::log("E/middleware: a buffer cannot hold %zu more bytes at position %zu", size, _writePos);
        _outOfRange = true;
        return false;
    }
    const size_t needed = _writePos + size;
    bool full = false;
    // `_maxSize` of 0 means no limit. Past the limit, the full callback runs and writing restarts
    // at 0, while `needed` keeps its earlier value for the growth check below.
    if (_maxSize > 0 && needed > _maxSize) {
        if (_fullCallback) _fullCallback();
        _writePos = 0;
        full = true;
    }
    if (needed > _bufferSize) {
        resize(roundUpToStep(needed), needCopy);
        if (_resizeCallback) _resizeCallback();
    }
    return full;
}

// ---- TypedArrayPool ----

TypedArrayPool* TypedArrayPool::getInstance() {
    // This can be null if allocation fails, and callers check for it.
    static TypedArrayPool* instance = new (std::nothrow) TypedArrayPool();  // lives for the process
    return instance;
}

TypedArrayPool::TypedArrayPool() {
    se::ScriptEngine::getInstance()->addAfterCleanupHook([this] { onEngineCleanup(); });
}

void TypedArrayPool::onEngineCleanup() {
    // Pushes are refused from now until the engine starts again.
    _allowPush = false;
    for (auto& byType : _pool)
        for (auto& bySize : byType.second)
            for (PooledArray& array : bySize.second) letGo(array);
    _pool.clear();
    // Cleanup registers the start hook and start registers the cleanup hook, so the two alternate
    // across engine restarts.
    se::ScriptEngine::getInstance()->addAfterInitHook([this] { onEngineStart(); });
}

void TypedArrayPool::onEngineStart() {
    _allowPush = true;
    se::ScriptEngine::getInstance()->addAfterCleanupHook([this] { onEngineCleanup(); });
}

PooledArray TypedArrayPool::makeArray(ArrayType type, size_t bytes) {
    PooledArray result;
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine->isValid() || engine->isInCleanup() || bytes > IOBuffer::kMaxBytes) return result;
    // A typed array holds whole elements: a size between two is rounded up, never down.
    const size_t element = elementBytes(type);
    // The size is rounded up to whole elements: 10 bytes of FLOAT32 become 12.
    bytes = (bytes + element - 1) / element * element;
    se::Object* array = se::Object::createTypedArray(type, nullptr, bytes);
    if (!array) return result;
    result.store = array->getBackingStore();
    size_t length = 0;
    // If the backing store or data cannot be read, the new array's reference is dropped and it is
    // never rooted.
    if (!result.store || !array->getTypedArrayData(&result.data, &length)) {
        array->decRef();
        return PooledArray();
    }
    // Rooting keeps the array alive against script garbage collection while native code holds it.
    array->root();
    result.array = array;
    // This records the engine run the array was made in, and `push` refuses arrays from an earlier
    // run.
    result.vmId = engine->getInitCounter();
    result.bytes = length;
    return result;
}

void TypedArrayPool::letGo(PooledArray& array) {
    if (array.array) {
        array.array->unroot();
        array.array->decRef();
    }
    array = PooledArray();
}

PooledArray TypedArrayPool::pop(ArrayType type, size_t size) {
    if (size > IOBuffer::kMaxBytes) return PooledArray();
    // A size of 0 is treated as 1 so that it still gets one whole step.
    const size_t bytes = roundUpToStep(std::max<size_t>(size, 1));
    auto byType = _pool.find(type);
    if (byType != _pool.end()) {
        auto bySize = byType->second.find(bytes);
        if (bySize != byType->second.end() && !bySize->second.empty()) {
            PooledArray array = std::move(bySize->second.back());
            bySize->second.pop_back();
            return array;
        }
    }
    return makeArray(type, bytes);
}

void TypedArrayPool::push(ArrayType type, PooledArray array) {
    if (!array) return;
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // Arrays from a stopped or earlier engine run, or those pushed after cleanup, are released
    // instead of pooled.
    if (!_allowPush || !engine->isValid() || array.vmId != engine->getInitCounter()) {
        letGo(array);
        return;
    }
    // The list is keyed by the array's actual byte length, as `makeArray` recorded it.
    std::vector<PooledArray>& list = _pool[type][array.bytes];
    for (const PooledArray& held : list) {
        if (held.array == array.array) {
            letGo(array);  // this reference only: the pooled copy keeps its own
            return;
        }
    }
    // Each list keeps at most `kMaxPerList` arrays; any extra array is released.
    if (list.size() < kMaxPerList) list.push_back(std::move(array));
    else letGo(array);
}

size_t TypedArrayPool::pooledCount(ArrayType type, size_t bytes) const {
    auto byType = _pool.find(type);
    if (byType == _pool.end()) return 0;
    auto bySize = byType->second.find(bytes);
    return bySize == byType->second.end() ? 0 : bySize->second.size();
}

// ---- IOTypedArray ----

IOTypedArray::IOTypedArray(ArrayType type, size_t size, bool usePool) : IOBuffer(0), _arrayType(type), _usePool(usePool) {
    // The base class was built with size 0, so it allocated nothing, and the buffer points into
    // the typed array.
    _typedArray = obtain(size);
    _buffer = _typedArray.data;
    _bufferSize = _typedArray.bytes;
}

IOTypedArray::~IOTypedArray() {
    giveBack(_typedArray);
    // Nulling this stops the base destructor from freeing typed-array memory.
    _buffer = nullptr;  // not ours to free
}

PooledArray IOTypedArray::obtain(size_t size) {
    if (_usePool) {
        if (TypedArrayPool* pool = TypedArrayPool::getInstance()) return pool->pop(_arrayType, size);
        // Without a pool, the result is empty, so the buffer size stays 0.
        return PooledArray();
    }
    return TypedArrayPool::makeArray(_arrayType, size);
}

void IOTypedArray::giveBack(PooledArray& array) {
    TypedArrayPool* pool = _usePool ? TypedArrayPool::getInstance() : nullptr;
    if (pool) {
        pool->push(_arrayType, std::move(array));
        // The moved-from value is reset so the member no longer refers to the pooled array.
        array = PooledArray();
    } else {
        TypedArrayPool::letGo(array);
    }
}

void IOTypedArray::resize(size_t newLength, bool needCopy) {
    if (newLength <= _bufferSize) return;
    // The new array is obtained before the old one is given back, so the contents can be copied
    // across.
    PooledArray array = obtain(newLength);
    if (!array) {
        engine::log("E/middleware: no typed array of %zu bytes could be made", newLength);
        return;
    }
    if (needCopy && _bufferSize) memcpy(array.data, _buffer, _bufferSize);
    giveBack(_typedArray);
    _typedArray = std::move(array);
    _buffer = _typedArray.data;
    _bufferSize = _typedArray.bytes;
    // Successful growth clears any earlier out-of-range mark, as in `IOBuffer::resize`.
    _outOfRange = false;
}

}  // namespace middleware
}  // namespace engine
