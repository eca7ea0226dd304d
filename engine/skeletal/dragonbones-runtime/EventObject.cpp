/*
 * Defines the event type names and fills events from action data. Resetting for the pool clears
 * every field, so a reused event carries nothing from its last use.
 */
#include "engine/skeletal/dragonbones-runtime/EventObject.h"

#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/UserData.h"

namespace dragonBones {

const char* const EventObject::START = "start";
const char* const EventObject::LOOP_COMPLETE = "loopComplete";
const char* const EventObject::COMPLETE = "complete";
const char* const EventObject::FADE_IN = "fadeIn";
const char* const EventObject::FADE_IN_COMPLETE = "fadeInComplete";
const char* const EventObject::FADE_OUT = "fadeOut";
const char* const EventObject::FADE_OUT_COMPLETE = "fadeOutComplete";
const char* const EventObject::FRAME_EVENT = "frameEvent";
const char* const EventObject::SOUND_EVENT = "soundEvent";

void EventObject::actionDataToInstance(const ActionData* data, EventObject* value, Armature* armature) {
    // A null action or event leaves the event untouched. Play and stop actions leave type as it
    // was, so the caller sets it beforehand.
    if (!data || !value) return;
    if (data->type == ActionType::Frame) {
        value->type = FRAME_EVENT;
    } else if (data->type == ActionType::Sound) {
        value->type = SOUND_EVENT;
    }
    value->name = data->name;
    value->actionData = data;
    value->data = data->data;
    // The bone and slot are looked up by name in the armature instance, so the event points at
    // that armature's runtime Bone and Slot, not at the shared data. Without an armature, both
    // stay null.
    value->bone = data->bone && armature ? armature->getBone(data->bone->name) : nullptr;
    value->slot = data->slot && armature ? armature->getSlot(data->slot->name) : nullptr;
}

void EventObject::resetForPool() {
    time = 0.0f;
    type.clear();
    name.clear();
    armature = nullptr;
    bone = nullptr;
    slot = nullptr;
    animationState = nullptr;
    actionData = nullptr;
    data = nullptr;
}

}  // namespace dragonBones
