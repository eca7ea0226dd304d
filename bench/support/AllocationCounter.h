#pragma once

// Counts every heap allocation of the process. Linking this library replaces malloc, calloc,
// realloc, posix_memalign, aligned_alloc, memalign and the C++ allocation operators, so a
// benchmark can report how many allocations an operation makes, the C libraries' included.
// Benchmarks only: it must not be linked into a sanitizer build (the sanitizers replace the same
// functions).

#include <cstdint>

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

}  // namespace bench
