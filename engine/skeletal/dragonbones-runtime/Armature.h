#pragma once

#include <string>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/BaseObject.h"
#include "engine/skeletal/dragonbones-runtime/DragonBones.h"
#include "engine/skeletal/dragonbones-runtime/Geom.h"
#include "engine/skeletal/dragonbones-runtime/IAnimatable.h"

namespace dragonBones {

class Animation;
class AnimationData;
class ArmatureData;
class Bone;
class Constraint;
class DragonBonesData;
class EventObject;
class IArmatureProxy;
class IEventDispatcher;
class Slot;
class TextureAtlasData;

// An instance of an armature: bones, slots (in draw order), constraints and an animation.
class Armature : public BaseObject, public IAnimatable {
    DRAGONBONES_POOLED_CLASS(Armature)

public:
    // Child armatures nest at most this deep.
    static constexpr int MAX_NESTING = 8;

    bool inheritAnimation = true;  // a child armature follows its parent's animation time scale
    void* userData = nullptr;

    // proxy shows the armature (dbInit is called); display is its display object; dragonBones
    // is the runtime instance whose event queue the armature uses.
    void init(ArmatureData* armatureData, IArmatureProxy* proxy, void* display, DragonBones* dragonBones);
    // Queues the armature for its return to the pool at the runtime's next advance (at once
    // without a runtime instance). Its events not yet delivered are dropped; a slot showing it lets
    // go of it at once.
    void dispose();
    bool isDisposed() const { return _disposed; }

    // Animation, then bones and constraints, then slots (and their child armatures).
    void advanceTime(float passedTime) override;
    void render() override;
    uint32_t getRenderOrder() const override;
    WorldClock* getClock() const override { return _clock; }
    void setClock(WorldClock* value) override;

    // Marks a bone (empty: every bone) for recomputation, and with updateSlot its slots too.
    void invalidUpdate(const std::string& boneName = "", bool updateSlot = false);
    // The topmost slot whose bounding box contains the point (armature space), or null.
    Slot* containsPoint(float x, float y) const;
    // The first slot along the segment whose bounding box it crosses, or null; the points and
    // normals are those of Slot::intersectsSegment, in the armature's space.
    Slot* intersectsSegment(float startX, float startY, float endX, float endY, Point* startIntersection = nullptr,
                            Point* endIntersection = nullptr, Point* normalAngles = nullptr) const;

    Bone* getBone(const std::string& name) const;
    Bone* getBoneByDisplay(void* display) const;
    Slot* getSlot(const std::string& name) const;
    Slot* getSlotByDisplay(void* display) const;
    const std::vector<Bone*>& getBones() const { return _bones; }
    const std::vector<Slot*>& getSlots() const { return _slots; }  // in draw order
    const std::vector<Constraint*>& getConstraints() const { return _constraints; }

    bool getFlipX() const { return _flipX; }
    void setFlipX(bool value);
    bool getFlipY() const { return _flipY; }
    void setFlipY(bool value);
    unsigned getCacheFrameRate() const;
    // The bone cache rate of the armature's data and of its child armatures' (0: no cache). What
    // ArmatureData::cacheFrames refuses changes nothing.
    void setCacheFrameRate(unsigned value);
    const std::string& getName() const;
    ArmatureData* getArmatureData() const { return _armatureData; }
    Animation* getAnimation() const { return _animation; }
    IArmatureProxy* getProxy() const { return _proxy; }
    IEventDispatcher* getEventDispatcher() const;
    void* getDisplay() const { return _display; }
    // A texture the user swaps in; stored and handed back, nothing else reads it.
    void* getReplacedTexture() const { return _replacedTexture; }
    void setReplacedTexture(void* value) { _replacedTexture = value; }
    Slot* getParent() const { return _parent; }
    IAnimatable* getAnimatable() { return this; }
    DragonBones* getDragonBones() const { return _dragonBones; }

    // Building blocks used while the factory builds the armature.
    void _addBone(Bone* value);
    void _addSlot(Slot* value);
    void _addConstraint(Constraint* value);
    // Queues an action (an event object carrying its action data) to run after the update;
    // append false puts it first.
    void _bufferAction(EventObject* action, bool append);
    // Applies a z-order key: (slot index, offset) pairs over the setup order; null: setup order.
    void _sortZOrder(const int32_t* pairs, unsigned pairCount);
    // Keeps the atlas alive while the armature shows its regions.
    void _useTextureAtlas(TextureAtlasData* value);
    // Keeps data alive while the armature uses it (animations taken from other data).
    void _useDragonBonesData(DragonBonesData* value);
    // Queues an event for delivery (when someone listens for its type), or returns it.
    void _queueEvent(EventObject* value);
    // Whether an event of this type would reach anyone.
    bool _hasEventListener(const std::string& type) const;
    // The object showing the armature is going away: the armature forgets it (as its proxy and as
    // its display object) and will not call it again.
    void _detachProxy(const IArmatureProxy* proxy, const void* display);
    // The runtime instance is going away: a later dispose returns the armature at once and its
    // events are dropped.
    void _detachRuntime(const DragonBones* dragonBones) {
        if (_dragonBones == dragonBones) _dragonBones = nullptr;
    }

protected:
    void resetForPool() override;

private:
    void _sortSlots();
    void _runActions();
    void _updateBones(unsigned stamp);
    void _storeBonesInCache();
    void _updateBonesFromCache();

public:
    // Runtime state, read by bones, slots and the engine's adapters.
    bool _lockUpdate = false;
    bool _slotsDirty = false;
    bool _zOrderDirty = false;
    bool _disposed = false;
    bool _flipX = false;
    bool _flipY = false;
    int _cacheFrameIndex = -1;           // this update's cached frame (-1: no cache)
    AnimationData* _cacheData = nullptr;  // the animation whose cache it is
    bool _cacheHit = false;               // the bones come from the cache this update
    unsigned _updateStamp = 1;  // counts the updates; bones and slots compare against it
    int _nesting = 0;           // how deep this armature sits under root armatures
    std::string _textureAtlasName;  // the atlas name the armature was built with
    Slot* _parent = nullptr;

private:
    std::vector<Bone*> _bones;
    std::vector<Slot*> _slots;
    std::vector<Constraint*> _constraints;
    std::vector<EventObject*> _actions;
    std::vector<EventObject*> _runningActions;
    std::vector<Armature*> _restartedChildren;  // child armatures the running actions played or stopped
    std::vector<TextureAtlasData*> _atlases;
    std::vector<DragonBonesData*> _usedDragonBonesData;
    ArmatureData* _armatureData = nullptr;
    DragonBonesData* _data = nullptr;  // held (see DragonBonesData::retainUse)
    Animation* _animation = nullptr;
    IArmatureProxy* _proxy = nullptr;
    void* _display = nullptr;
    void* _replacedTexture = nullptr;
    DragonBones* _dragonBones = nullptr;
    WorldClock* _clock = nullptr;
    std::vector<int> _zOrderScratch;
    std::vector<char> _placedScratch;
};

}  // namespace dragonBones
