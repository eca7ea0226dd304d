#include "bench/support/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

// The C allocation functions are replaced in the executable, so every library of the process
// (the C++ runtime, V8, Mesa, cairo, FreeType, curl, FFmpeg) allocates through them; each one
// counts and hands the work to glibc's own allocator, whose free releases the memory as usual.
// The C++ operators count once and go straight to glibc's allocator. (No <cstdlib> here: its
// declarations of the replaced functions would not match these definitions.)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {
std::atomic<uint64_t> g_allocations{0};
// Plain thread-locals of the executable: reading them allocates nothing.
thread_local uint64_t t_own = 0;
thread_local uint64_t t_foreign = 0;
thread_local int t_foreignDepth = 0;

inline void count() {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (t_foreignDepth > 0) ++t_foreign;
    else ++t_own;
}

// The blocks of the recording thread (see startRecordingBlocks), in storage of the executable's
// own: recording allocates nothing.
thread_local bool t_recording = false;
bench::HeapBlock g_recorded[bench::kMaxRecordedBlocks];
size_t g_recordedCount = 0;
bool g_recordOverflowed = false;

// Returns the block, recorded when the calling thread records.
inline void* recorded(void* p, size_t size) {
    if (t_recording && p) {
        if (g_recordedCount < bench::kMaxRecordedBlocks) {
            g_recorded[g_recordedCount++] = {p, size};
        } else {
            g_recordOverflowed = true;
        }
    }
    return p;
}

void* countedNew(std::size_t size) {
    count();
    return recorded(__libc_malloc(size ? size : 1), size);
}

void* countedAlignedNew(std::size_t size, std::align_val_t alignment) {
    count();
    return recorded(__libc_memalign(static_cast<size_t>(alignment), size ? size : 1), size);
}

bool validAlignment(size_t alignment) {
    return alignment >= sizeof(void*) && (alignment & (alignment - 1)) == 0;
}
}  // namespace

namespace bench {
uint64_t allocations() { return g_allocations.load(std::memory_order_relaxed); }
uint64_t threadAllocations() { return t_own; }
uint64_t foreignThreadAllocations() { return t_foreign; }
void beginForeign() { ++t_foreignDepth; }
void endForeign() { --t_foreignDepth; }

void startRecordingBlocks() {
    g_recordedCount = 0;
    g_recordOverflowed = false;
    t_recording = true;
}

bool stopRecordingBlocks(std::vector<HeapBlock>* blocks) {
    t_recording = false;
    blocks->assign(g_recorded, g_recorded + g_recordedCount);
    return !g_recordOverflowed;
}
}  // namespace bench

extern "C" {

void* malloc(size_t size) {
    count();
    return recorded(__libc_malloc(size), size);
}

void* calloc(size_t count_, size_t size) {
    count();
    return recorded(__libc_calloc(count_, size), count_ * size);
}

// A resize may move the block: every call that leaves a block behind counts; realloc(p, 0)
// frees and does not.
void* realloc(void* p, size_t size) {
    if (size != 0 || !p) count();
    return recorded(__libc_realloc(p, size), size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (!validAlignment(alignment)) return EINVAL;
    count();
    void* p = recorded(__libc_memalign(alignment, size), size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* aligned_alloc(size_t alignment, size_t size) {
    count();
    return recorded(__libc_memalign(alignment, size), size);
}

void* memalign(size_t alignment, size_t size) {
    count();
    return recorded(__libc_memalign(alignment, size), size);
}

}  // extern "C"

void* operator new(std::size_t size) {
    if (void* p = countedNew(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = countedNew(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedNew(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedNew(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = countedAlignedNew(size, alignment)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* p = countedAlignedNew(size, alignment)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
