// libFuzzer target over hot-update manifests (see ManifestExercise.h).

#include <cstddef>
#include <cstdint>

#include "fuzz/assets-manager/ManifestExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    manifestfuzz::exercise(data, size);
    return 0;
}
