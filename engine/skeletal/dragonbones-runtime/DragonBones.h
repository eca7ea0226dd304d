#pragma once

// Shared enumerations of the runtime and the runtime instance: the event queue and the world clock
// that advances and renders every armature put into it.

#include <string>
#include <vector>

namespace dragonBones {

class BaseObject;
class EventObject;
class IEventDispatcher;
class WorldClock;
class Armature;

enum class ArmatureType { Armature = 0, MovieClip = 1, Stage = 2 };
// How a bone's user offset applies: left out, added to the animated pose, or in place of the whole
// local transform.
enum class OffsetMode { Ignored = 0, AddedToPose = 1, ReplacesPose = 2 };
enum class DisplayType { Image = 0, Armature = 1, Mesh = 2, BoundingBox = 3 };
enum class BoundingBoxType { Rectangle = 0, Ellipse = 1, Polygon = 2 };
// 0 play an animation, 1 stop at the start of an animation, 10 frame event, 11 sound event.
enum class ActionType { Play = 0, Stop = 1, Frame = 10, Sound = 11 };
enum class BlendMode {
    Normal = 0,
    Add = 1,
    Alpha = 2,
    Darken = 3,
    Difference = 4,
    Erase = 5,
    HardLight = 6,
    Invert = 7,
    Layer = 8,
    Lighten = 9,
    Multiply = 10,
    Overlay = 11,
    Screen = 12,
    Subtract = 13
};
enum class TweenType { None = 0, Linear = 1, Curve = 2, EaseInQuad = 3, EaseOutQuad = 4, EaseInOutQuad = 5 };
enum class TimelineType {
    Action = 0,
    ZOrder = 1,
    BoneTranslate = 11,
    BoneRotate = 12,
    BoneScale = 13,
    SlotDisplay = 20,
    SlotColor = 21,
    SlotDeform = 22,
    IKConstraint = 30
};
// Which states a fade-in fades out: none, those of its layer, of its group, of both, all of them, or
// all of them unless the animation is already playing (then that state is kept and returned).
enum class FadeOutMode { None = 0, SameLayer = 1, SameGroup = 2, SameLayerAndGroup = 3, All = 4, AllUnlessPlaying = 5 };

// Writes one line "DragonBones: <message>" on standard error: what the runtime refused and why.
void reportRefusal(const std::string& message);

class DragonBones {
public:
    // Version of the data this runtime writes into its own objects.
    static const char* const VERSION;

    // eventManager receives the "soundEvent" events of every armature (may be null).
    explicit DragonBones(IEventDispatcher* eventManager);
    ~DragonBones();
    DragonBones(const DragonBones&) = delete;
    DragonBones& operator=(const DragonBones&) = delete;

    // 1. returns the events delivered by the previous advance to the pool;
    // 2. delivers the events queued since then to the armatures still alive (sound events also
    //    to the event manager);
    // 3. returns the objects queued for return (disposed armatures) to the pool;
    // 4. advances the world clock by passedTime (times its time scale).
    // Not re-entrant: asked for while it runs (by a listener of the events it delivers), it does
    // nothing and returns false, since the outer advance is still walking its lists.
    bool advanceTime(float passedTime);
    // Has the world clock render every armature it holds.
    void render();

    // Queues an event for delivery at the next advance.
    void bufferEvent(EventObject* value);
    // Queues an object for its return to the pool at the next advance.
    void bufferObject(BaseObject* object);
    // An armature or an animation state goes back to its pool now: the events still queued, being
    // delivered or handed out forget it (an armature with its bones, slots, states and action data),
    // so that nothing reaches it through them once the pool reuses or deletes it.
    void forgetEventReferences(const BaseObject* object);

    WorldClock* getClock() const { return _clock; }
    IEventDispatcher* getEventManager() const { return _eventManager; }

private:
    std::vector<EventObject*> _events;
    std::vector<EventObject*> _delivering;
    std::vector<EventObject*> _delivered;
    std::vector<BaseObject*> _objects;
    std::vector<BaseObject*> _returning;
    WorldClock* _clock;
    IEventDispatcher* _eventManager;
    bool _advancing = false;
};

}  // namespace dragonBones
