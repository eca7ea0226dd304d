// Feeds arbitrary bytes to the spine runtime's atlas text reader; what it reads is posed and played.

#include <cstddef>
#include <cstdint>

#include "tests/skeletal/spine-runtime/FuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    spinetest::fuzzAtlas(data, size);
    return 0;
}
