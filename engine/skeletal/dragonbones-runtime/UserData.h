#pragma once

// Custom data attached by the editor to armatures, bones, slots, skins and actions, and the
// actions of key frames and child armatures.

#include <string>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/BaseObject.h"
#include "engine/skeletal/dragonbones-runtime/DragonBones.h"

namespace dragonBones {

class BoneData;
class SlotData;

class UserData : public BaseObject {
    DRAGONBONES_POOLED_CLASS(UserData)

public:
    std::vector<int> ints;
    std::vector<float> floats;
    std::vector<std::string> strings;

    void addInt(int value) { ints.push_back(value); }
    void addFloat(float value) { floats.push_back(value); }
    void addString(const std::string& value) { strings.push_back(value); }
    int getInt(unsigned index = 0) const { return index < ints.size() ? ints[index] : 0; }
    float getFloat(unsigned index = 0) const { return index < floats.size() ? floats[index] : 0.0f; }
    std::string getString(unsigned index = 0) const { return index < strings.size() ? strings[index] : std::string(); }

protected:
    void resetForPool() override;
};

class ActionData : public BaseObject {
    DRAGONBONES_POOLED_CLASS(ActionData)

public:
    ActionType type = ActionType::Play;
    std::string name;             // animation name (play, stop) or event name
    const BoneData* bone = nullptr;
    const SlotData* slot = nullptr;
    UserData* data = nullptr;     // owned

protected:
    void resetForPool() override;
};

}  // namespace dragonBones
