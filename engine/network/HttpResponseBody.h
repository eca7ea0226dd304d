#pragma once

// The memory of response bodies: the bytes a transfer receives, and the copies of them that
// scripts are given.
//
// Memory that the system hands out fresh costs a page fault per page and a zero fill before the
// first byte lands in it; for a body of many megabytes that costs more than receiving it. Blocks
// of a megabyte and more are therefore kept when freed, up to a bound, and handed out again with
// their pages in place. Smaller ones come from the C++ heap, which keeps them warm on its own.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace engine {
namespace network {

class BodyBlockCache {
public:
    // Blocks of this size and more come from the cache.
    static constexpr size_t kLargeBlock = size_t{1} << 20;
    // At most this many bytes of freed blocks are kept: twice what the script engine lets grow
    // outside its heap between two collections (64 MiB), so that what one collection frees at
    // once (bodies of requests and the array buffers copied from them) is kept whole.
    static constexpr size_t kMaxCachedBytes = size_t{128} << 20;

    // Any thread. A block of at least `size` bytes (kLargeBlock or more): the smallest kept one
    // that is large enough, else fresh memory that asks for huge pages. Null when the system has
    // no memory to give.
    static void* take(size_t size);
    // Any thread. Takes back a block that take gave: kept for the next take, the blocks freed
    // longest ago giving way when the bound is reached, or given back to the system.
    static void give(void* block);

    // The bytes of the blocks kept for reuse; the number of blocks handed out and not given back.
    static size_t cachedBytes();
    static size_t blocksOut();
    // Gives every kept block back to the system.
    static void trim();
};

// The allocator of body bytes: large allocations go through the cache.
template <typename T>
struct BodyAllocator {
    using value_type = T;

    BodyAllocator() = default;
    template <typename U>
    BodyAllocator(const BodyAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = count * sizeof(T);
        if (bytes < BodyBlockCache::kLargeBlock) return static_cast<T*>(::operator new(bytes));
        void* block = BodyBlockCache::take(bytes);
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* data, size_t count) noexcept {
        if (count * sizeof(T) < BodyBlockCache::kLargeBlock) {
            ::operator delete(data);
        } else {
            BodyBlockCache::give(data);
        }
    }

    // The bytes a body grows by are left unset rather than zeroed: a body grows (resize) only
    // right before the bytes that fill it are copied in, so that arriving bytes are written once,
    // with the C library's copy. Copies and values given go in as usual.
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) {
            ::new (static_cast<void*>(place)) U;
        } else {
            ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
        }
    }

    template <typename U>
    bool operator==(const BodyAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const BodyAllocator<U>&) const noexcept {
        return false;
    }
};

// A body as received, moved from the transfer to the response and on to whoever takes it.
using BodyBytes = std::vector<char, BodyAllocator<char>>;

}  // namespace network
}  // namespace engine
