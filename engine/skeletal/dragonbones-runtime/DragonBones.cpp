/*
 * Runs the runtime's per-frame cycle. Events queued by armatures are handed to their proxies at
 * the start of the next advanceTime, objects queued for return go back to their pools, and then
 * the WorldClock advances. A delivered event lives on in _delivered until the following advance,
 * so listeners may read it until then. forgetEventReferences clears pointers in queued events to
 * an object being released. The destructor returns whatever is still queued and detaches the
 * armatures still alive.
 */
#include "engine/skeletal/dragonbones-runtime/DragonBones.h"

#include <cstdio>
#include <unordered_set>

#include "engine/skeletal/dragonbones-runtime/AnimationState.h"
#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/EventObject.h"
#include "engine/skeletal/dragonbones-runtime/WorldClock.h"

namespace dragonBones {

const char* const DragonBones::VERSION = "5.5";

// Writes the message to stderr with a fixed prefix and has no other effect.
void reportRefusal(const std::string& message) { std::fprintf(stderr, "DragonBones: %s\n", message.c_str()); }

// The clock is owned and deleted in the destructor; the event manager is not deleted here.
DragonBones::DragonBones(IEventDispatcher* eventManager)
    : _clock(new WorldClock()), _eventManager(eventManager) {}

DragonBones::~DragonBones() {
    // A clean-up may have emptied the pools (deleting everything) before the runtime goes: only
    // objects still alive are returned.
    const std::vector<BaseObject*>& all = BaseObject::getAllObjects();
    // A set gives one lookup per queued object instead of a scan of all objects each time.
    const std::unordered_set<BaseObject*> alive(all.begin(), all.end());
    auto release = [&alive](BaseObject* object) {
        // Objects already in a pool are skipped so that none is returned twice.
        if (alive.count(object) && !object->isInPool()) object->returnToPool();
    };
    for (EventObject* event : _delivered) release(event);
    for (EventObject* event : _events) release(event);
    for (BaseObject* object : _objects) release(object);
    _delivered.clear();
    _events.clear();
    _objects.clear();
    // Armatures still in use forget this instance instead of reaching it once it is gone.
    for (BaseObject* object : BaseObject::getAllObjects()) {
        if (object->typeKey() == Armature::classTypeKey()) static_cast<Armature*>(object)->_detachRuntime(this);
    }
    delete _clock;
}

bool DragonBones::advanceTime(float passedTime) {
    // A call made from inside a listener or the clock returns false and does nothing, so the
    // queues are never walked twice at once.
    if (_advancing) return false;
    _advancing = true;
    // The events handed out by the previous advance end their life here.
    for (EventObject* event : _delivered) event->returnToPool();
    _delivered.clear();

    // Listeners may queue more events or dispose armatures while they run: work on a copy.
    _delivering.swap(_events);
    for (EventObject* event : _delivering) {
        Armature* armature = event->armature;
        // Events of a disposed or pooled armature are not dispatched, but they still move to
        // _delivered and are freed on the next advance.
        if (armature && !armature->isDisposed() && !armature->isInPool()) {
            if (IArmatureProxy* proxy = armature->getProxy()) proxy->dispatchDBEvent(event->type, event);
            // Sound events also reach the runtime-wide manager when one was given.
            if (_eventManager && event->type == EventObject::SOUND_EVENT) {
                _eventManager->dispatchDBEvent(event->type, event);
            }
        }
        _delivered.push_back(event);
    }
    _delivering.clear();

    // Objects queued while these are being returned land in the fresh _objects and are returned on
    // the next advance.
    _returning.swap(_objects);
    for (BaseObject* object : _returning) object->returnToPool();
    _returning.clear();

    // The clock advances after delivery, so events its armatures queue now are dispatched on the
    // next call.
    _clock->advanceTime(passedTime);
    _advancing = false;
    return true;
}

void DragonBones::render() { _clock->render(); }

void DragonBones::bufferEvent(EventObject* value) {
    if (value) _events.push_back(value);
}

// A match on armature clears every pointer of the event, since its bone, slot, state and data
// belong to that armature; otherwise only a matching animation state is cleared. All three queues
// are searched.
void DragonBones::forgetEventReferences(const BaseObject* object) {
    if (!object) return;
    auto forget = [object](std::vector<EventObject*>& events) {
        for (EventObject* event : events) {
            if (event->armature == object) {
                event->armature = nullptr;
                event->bone = nullptr;
                event->slot = nullptr;
                event->animationState = nullptr;
                event->actionData = nullptr;
                event->data = nullptr;
            } else if (event->animationState == object) {
                event->animationState = nullptr;
            }
        }
    };
    forget(_events);
    forget(_delivering);
    forget(_delivered);
}

void DragonBones::bufferObject(BaseObject* object) {
    if (!object) return;
    // The linear scan keeps an object from being queued, and so returned, twice.
    for (BaseObject* queued : _objects) {
        if (queued == object) return;
    }
    _objects.push_back(object);
}

}  // namespace dragonBones
