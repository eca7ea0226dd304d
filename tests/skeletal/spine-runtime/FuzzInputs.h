#pragma once

// What the fuzz targets do with one input, shared with the tests that replay every seed and every
// input a fuzz run ever failed on. Each reads the input and, when it is readable, poses and plays
// what it describes; nothing may crash, hang or leak.

#include <cstddef>
#include <cstdint>

namespace spinetest {

void fuzzSkeletonJson(const uint8_t* data, size_t size);
void fuzzSkeletonBinary(const uint8_t* data, size_t size);
void fuzzAtlas(const uint8_t* data, size_t size);

}  // namespace spinetest
