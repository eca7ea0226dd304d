#pragma once

// One skeleton data file: its armatures and the arrays that hold mesh geometry.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/SharedUse.h"

namespace dragonBones {

class ArmatureData;
class UserData;

class DragonBonesData : public SharedUse {
    DRAGONBONES_POOLED_CLASS(DragonBonesData)

public:
    bool autoSearch = false;
    unsigned frameRate = 24;
    std::string version;
    std::string name;
    std::vector<std::string> armatureNames;
    std::map<std::string, ArmatureData*> armatures;  // owned
    // Mesh, weight and polygon records (see VerticesData and WeightData) and their floats.
    std::vector<int32_t> intArray;
    std::vector<float> floatArray;
    // Per timeline, frameCount + 1 entries: the key shown at each whole frame.
    std::vector<unsigned> frameIndices;
    UserData* userData = nullptr;  // owned

    void addArmature(ArmatureData* value);
    ArmatureData* getArmature(const std::string& armatureName) const;
    const std::vector<std::string>& getArmatureNames() const { return armatureNames; }
    std::vector<unsigned>* getFrameIndices() { return &frameIndices; }
    UserData* getUserData() const { return userData; }
    void setUserData(UserData* value);

protected:
    void resetForPool() override;
};

}  // namespace dragonBones
