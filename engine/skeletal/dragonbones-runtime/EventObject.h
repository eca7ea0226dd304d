#pragma once

// Events of playback and of key frames, and the interfaces through which they are delivered.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/skeletal/dragonbones-runtime/BaseObject.h"

namespace dragonBones {

class ActionData;
class Animation;
class AnimationState;
class Armature;
class Bone;
class Slot;
class UserData;

class EventObject : public BaseObject {
    DRAGONBONES_POOLED_CLASS(EventObject)

public:
    static const char* const START;
    static const char* const LOOP_COMPLETE;
    static const char* const COMPLETE;
    static const char* const FADE_IN;
    static const char* const FADE_IN_COMPLETE;
    static const char* const FADE_OUT;
    static const char* const FADE_OUT_COMPLETE;
    static const char* const FRAME_EVENT;
    static const char* const SOUND_EVENT;

    // Fills value from an action: its name and data, and the bone and slot of armature that the
    // action names. The type follows the action (frame event, sound event; play actions keep it).
    static void actionDataToInstance(const ActionData* data, EventObject* value, Armature* armature);

    float time = 0.0f;  // position in the animation, seconds
    std::string type;
    std::string name;
    Armature* armature = nullptr;
    Bone* bone = nullptr;
    Slot* slot = nullptr;
    AnimationState* animationState = nullptr;
    const ActionData* actionData = nullptr;
    UserData* data = nullptr;  // not owned: belongs to the action

    Armature* getArmature() const { return armature; }
    Bone* getBone() const { return bone; }
    Slot* getSlot() const { return slot; }
    AnimationState* getAnimationState() const { return animationState; }
    UserData* getData() const { return data; }

protected:
    void resetForPool() override;
};

using EventListener = std::function<void(EventObject*)>;

class IEventDispatcher {
public:
    virtual ~IEventDispatcher() = default;
    virtual bool hasDBEventListener(const std::string& type) const = 0;
    virtual void dispatchDBEvent(const std::string& type, EventObject* value) = 0;
    virtual void addDBEventListener(const std::string& type, const EventListener& listener) = 0;
    virtual void removeDBEventListener(const std::string& type, const EventListener& listener) = 0;
};

// What an armature needs of the object that shows it.
class IArmatureProxy : public IEventDispatcher {
public:
    ~IArmatureProxy() override = default;
    virtual void dbInit(Armature* armature) = 0;
    virtual void dbClear() = 0;
    virtual void dbUpdate() = 0;
    virtual void dbRender() = 0;
    virtual void dispose(bool disposeProxy = true) = 0;
    virtual Armature* getArmature() const = 0;
    virtual Animation* getAnimation() const = 0;
    // The order in which the display was drawn in the last frame; the world clock sorts by it.
    virtual uint32_t getRenderOrder() const = 0;
};

}  // namespace dragonBones
