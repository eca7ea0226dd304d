#include "engine/skeletal/dragonbones-runtime/UserData.h"

namespace dragonBones {

void UserData::_onClear() {
    ints.clear();
    floats.clear();
    strings.clear();
}

void ActionData::_onClear() {
    if (data) data->returnToPool();
    type = ActionType::Play;
    name.clear();
    bone = nullptr;
    slot = nullptr;
    data = nullptr;
}

}  // namespace dragonBones
