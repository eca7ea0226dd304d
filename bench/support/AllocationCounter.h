#pragma once

// Counts every heap allocation of the process. Linking this library replaces the global
// allocation operators, so a benchmark can report how many allocations an operation makes.

#include <cstdint>

namespace bench {

// Allocations made so far by the whole process.
uint64_t allocations();

}  // namespace bench
