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

}  // namespace bench
