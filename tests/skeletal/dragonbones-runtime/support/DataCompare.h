#pragma once

// Compares two skeleton data objects field by field (floats within a tolerance): the check that
// the JSON and the binary reader give the same data.

#include <string>

#include "engine/skeletal/dragonbones-runtime/DragonBonesHeaders.h"

namespace dbtest {

// Empty when equal, else the first differences found ("armature a, bone b: length 1 vs 2").
std::string compareData(const dragonBones::DragonBonesData& a, const dragonBones::DragonBonesData& b);

}  // namespace dbtest
