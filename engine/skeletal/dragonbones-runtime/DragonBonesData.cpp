/*
 * Keeps one skeleton data set's armatures by name, with their names in the order first added, and
 * its user data. When the data is reset, every armature in the map and the user data go back to
 * the pool.
 */
#include "engine/skeletal/dragonbones-runtime/DragonBonesData.h"

#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/UserData.h"

namespace dragonBones {

void DragonBonesData::addArmature(ArmatureData* value) {
    if (!value) return;
    value->parent = this;
    // operator[] creates an empty entry for a new name. An armature already stored under the name
    // is returned to the pool and replaced, and the name keeps its first place in armatureNames.
    auto& entry = armatures[value->name];
    if (entry == value) return;
    if (entry) {
        entry->returnToPool();
    } else {
        armatureNames.push_back(value->name);
    }
    entry = value;
}

ArmatureData* DragonBonesData::getArmature(const std::string& armatureName) const {
    const auto it = armatures.find(armatureName);
    return it != armatures.end() ? it->second : nullptr;
}

void DragonBonesData::setUserData(UserData* value) {
    if (userData == value) return;
    if (userData) userData->returnToPool();
    userData = value;
}

void DragonBonesData::resetForPool() {
    for (auto& entry : armatures) entry.second->returnToPool();
    if (userData) userData->returnToPool();
    autoSearch = false;
    frameRate = 24;
    version.clear();
    name.clear();
    armatureNames.clear();
    armatures.clear();
    intArray.clear();
    floatArray.clear();
    frameIndices.clear();
    userData = nullptr;
    _resetUse();
}

}  // namespace dragonBones
