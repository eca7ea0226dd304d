#pragma once

// Writes the binary twin (.skel layout of data version 3.8) of a skeleton JSON file, for tests
// that read every fixture both ways. Written from the format notes, independently of the
// runtime's reader.

#include <string>
#include <vector>

namespace spinetest {

// The binary bytes, or an empty vector with `error` set. With nonessential, the optional data
// (colours, sizes, edges, fps, paths) is written too.
std::vector<unsigned char> encodeSkeleton(const std::string& json, bool nonessential, std::string* error);

}  // namespace spinetest
