#pragma once

// One skeleton data file: its armatures and the arrays that hold mesh geometry.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/BaseObject.h"

namespace dragonBones {

class ArmatureData;
class UserData;

class DragonBonesData : public BaseObject {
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

    // Armatures built from this data hold it; a return to the pool asked for while some are
    // alive happens when the last of them lets go.
    void retainUse() { ++_useCount; }
    void releaseUse();
    unsigned getUseCount() const { return _useCount; }

protected:
    void _onClear() override;
    bool _deferReturn() override;

private:
    unsigned _useCount = 0;
    bool _returnPending = false;
};

}  // namespace dragonBones
