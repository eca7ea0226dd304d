#pragma once

// Reads bytes as skeleton data (JSON or binary, by content) or as atlas JSON and, when they read,
// builds every armature and plays every animation a little, computing every slot's vertices the
// way the engine's adapters do. Shared by the fuzz targets and the test that replays their inputs.

#include <cstddef>

namespace dbtest {

enum class InputKind { Skeleton, Binary, Atlas };

// Whether the bytes were read. Never crashes, hangs or leaks on any input.
bool exercise(const char* data, std::size_t size, InputKind kind);

}  // namespace dbtest
