/*
 * Pool resets: custom data empties its lists, and an action returns its owned custom data to the
 * pool first.
 */
#include "engine/skeletal/dragonbones-runtime/UserData.h"

namespace dragonBones {

void UserData::resetForPool() {
    ints.clear();
    floats.clear();
    strings.clear();
}

void ActionData::resetForPool() {
    if (data) data->returnToPool();
    type = ActionType::Play;
    name.clear();
    bone = nullptr;
    slot = nullptr;
    data = nullptr;
}

}  // namespace dragonBones
