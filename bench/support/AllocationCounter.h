#pragma once

// Counts every heap allocation of the process. Linking this library replaces malloc, calloc,
// realloc, posix_memalign, aligned_alloc, memalign and the C++ allocation operators, so a
// benchmark can report how many allocations an operation makes, the C libraries' included.
// Benchmarks only: it must not be linked into a sanitizer build (the sanitizers replace the same
// functions).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// Allocations made so far by the whole process.
uint64_t allocations();

// Allocations made so far on the calling thread outside its foreign calls (below): what the thread's own code allocated, without the work other threads (a GL driver's
// rasteriser, a script engine's collector) do meanwhile.
uint64_t threadAllocations();
// Allocations made so far on the calling thread inside its foreign calls.
uint64_t foreignThreadAllocations();

// Marks calls into a library whose allocations are its own business (a GL driver inside a draw):
// between begin and end, the calling thread's allocations count as foreign. Pairs nest.
void beginForeign();
void endForeign();
class ForeignScope {
public:
    ForeignScope() { beginForeign(); }
    ~ForeignScope() { endForeign(); }
    ForeignScope(const ForeignScope&) = delete;
    ForeignScope& operator=(const ForeignScope&) = delete;
};

// A heap block: where it starts and how many bytes were asked for.
struct HeapBlock {
    const void* address;
    size_t size;
};

// Records every block the calling thread allocates from now until stopRecordingBlocks (one thread
// records at a time; blocks made by other threads meanwhile are not recorded). For a benchmark that
// needs to know where a structure it built lies in memory, say to evict it from the caches.
void startRecordingBlocks();
// Stops recording and hands over the blocks recorded, in the order they were made; false when more
// were made than the record holds (kMaxRecordedBlocks), the first ones then handed over.
bool stopRecordingBlocks(std::vector<HeapBlock>* blocks);
constexpr size_t kMaxRecordedBlocks = size_t{1} << 21;

}  // namespace bench
