// Feeds arbitrary bytes to one of the DragonBones readers (chosen when building: skeleton JSON,
// binary skeleton data or texture atlas JSON); whatever reads is built and played.

#include <cstddef>
#include <cstdint>

#include "tests/skeletal/dragonbones-runtime/support/Exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dbtest::exercise(reinterpret_cast<const char*>(data), size, dbtest::InputKind::DRAGONBONES_FUZZ_KIND);
    return 0;
}
