/*
 * Holds one live armature and runs its update each frame. init takes an Animation from the pool
 * and holds the parent data. advanceTime then runs a fixed pipeline: the animation, a slot sort
 * when needed, the bone pose (read from the animation's bone cache or computed with the
 * constraints), the slots, and the child armatures. After that it runs the buffered Play and Stop
 * actions and notifies the proxy. The lifetime goes init, then dispose (deferred through the
 * runtime when there is one), then resetForPool; the data and atlases held with retainUse are
 * released only at the end of resetForPool.
 */
#include "engine/skeletal/dragonbones-runtime/Armature.h"

#include <algorithm>
#include <cmath>

#include "engine/skeletal/dragonbones-runtime/Animation.h"
#include "engine/skeletal/dragonbones-runtime/AnimationData.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/Bone.h"
#include "engine/skeletal/dragonbones-runtime/Constraint.h"
#include "engine/skeletal/dragonbones-runtime/DragonBonesData.h"
#include "engine/skeletal/dragonbones-runtime/EventObject.h"
#include "engine/skeletal/dragonbones-runtime/Slot.h"
#include "engine/skeletal/dragonbones-runtime/TextureAtlasData.h"
#include "engine/skeletal/dragonbones-runtime/UserData.h"
#include "engine/skeletal/dragonbones-runtime/WorldClock.h"

namespace dragonBones {

namespace {
// A named object, so getName can return a reference when no armature data is set.
const std::string kNoArmatureName;
}

void Armature::init(ArmatureData* armatureData, IArmatureProxy* proxy, void* display, DragonBones* dragonBones) {
    // init runs once per pooled life: a second call while data is set is ignored, as is null data.
    // The parent data held here is released through the copy kept in resetForPool.
    if (_armatureData || !armatureData) return;
    _armatureData = armatureData;
    _proxy = proxy;
    _display = display;
    _dragonBones = dragonBones;
    _data = armatureData->parent;
    if (_data) _data->retainUse();
    _animation = BaseObject::takeFromPool<Animation>();
    if (_animation) _animation->init(this);
    if (_proxy) _proxy->dbInit(this);
}

void Armature::dispose() {
    // Repeated calls are ignored through _disposed, and so is an armature that was never
    // initialised.
    if (_disposed || !_armatureData) return;
    _disposed = true;
    // A slot showing it stops at once: it would return the armature a second time.
    if (_parent) {
        _parent->_forgetChildArmature(this);
        _parent = nullptr;
    }
    // Leaving the clock means it no longer advances this armature while the return is pending.
    if (_clock) setClock(nullptr);
    // With a runtime the return is deferred; otherwise returnToPool runs resetForPool at once.
    if (_dragonBones) {
        _dragonBones->bufferObject(this);
    } else {
        returnToPool();
    }
}

void Armature::advanceTime(float passedTime) {
    // _lockUpdate makes a nested call during this armature's own update return at once. A
    // non-finite delta becomes 0, so NaN or infinity never reaches the animation.
    if (_lockUpdate || !_armatureData || _disposed || !_animation) return;
    if (!std::isfinite(passedTime)) passedTime = 0.0f;
    _lockUpdate = true;
    // The stamp skips 0 when it wraps: 4294967295 + 1 gives 0, which is then set to 1.
    if (++_updateStamp == 0) _updateStamp = 1;
    const unsigned stamp = _updateStamp;

    _animation->advanceTime(passedTime);
    // Slots are re-sorted before they update, so the loops below and the proxy see the current
    // draw order.
    if (_slotsDirty) _sortSlots();

    // A cache hit copies the bone matrices. Otherwise the bones are computed, and stored when this
    // frame has a cache slot.
    if (_cacheHit) {
        _updateBonesFromCache();
    } else {
        _updateBones(stamp);
        if (_cacheData && _cacheFrameIndex >= 0) _storeBonesInCache();
    }

    for (Slot* slot : _slots) slot->update(_cacheFrameIndex);

    // Child armatures move with their parent, at its animation speed when they inherit it.
    for (Slot* slot : _slots) {
        Armature* child = slot->_childArmature;
        if (!child) continue;
        // For example, a parent timeScale of 2 and passedTime 0.016 give an inheriting child
        // 0.032.
        child->advanceTime(child->inheritAnimation ? passedTime * _animation->timeScale : passedTime);
    }

    _lockUpdate = false;
    _runActions();
    // dbUpdate is skipped when the armature was disposed during this update.
    if (_proxy && !_disposed) _proxy->dbUpdate();
}

void Armature::_updateBones(unsigned stamp) {
    // A constraint rewrote its bones' matrices last time: they start again from their own pose.
    for (Constraint* constraint : _constraints) {
        if (constraint->_root) constraint->_root->_transformDirty = true;
        if (constraint->_bone) constraint->_bone->_transformDirty = true;
    }
    // Every bone computes its own pose first, before any constraint runs.
    for (Bone* bone : _bones) bone->update(_cacheFrameIndex);

    // Constraints move their bones after the plain pass; the bones below them follow.
    unsigned pass = 0;
    for (Constraint* constraint : _constraints) {
        constraint->update();
        Bone* root = constraint->_root;
        Bone* end = constraint->_bone;
        if (!root || !end) continue;
        ++pass;
        root->_constraintPass = end->_constraintPass = pass;
        for (Bone* bone : _bones) {
            if (bone == root || bone == end || !bone->_parent) continue;
            if (bone->_parent->_constraintPass == pass) {
                bone->_composeGlobalTransformMatrix();
                bone->_constraintPass = pass;
                bone->_updatedStamp = stamp;
            }
        }
    }
}

void Armature::_storeBonesInCache() {
    AnimationData& data = *_cacheData;
    const std::size_t count = _bones.size();
    const auto frame = static_cast<std::size_t>(_cacheFrameIndex);
    // The matrices are stored flat, frame by frame: with 10 bones, frame 3 fills entries 30 to 39.
    // Nothing is stored when the frame or its block lies outside the buffers.
    if (frame >= data.cachedFrames.size() || (frame + 1) * count > data.cachedBoneMatrices.size()) return;
    for (std::size_t i = 0; i < count; ++i) {
        data.cachedBoneMatrices[frame * count + i] = _bones[i]->globalTransformMatrix;
        if (std::vector<int>* indices = data.getBoneCachedFrameIndices(_bones[i]->getName())) {
            // Each bone's own per-frame index list records where its matrix sits in the flat
            // buffer.
            if (frame < indices->size()) (*indices)[frame] = static_cast<int>(frame * count + i);
        }
    }
    // Set only after all matrices are written, marking the frame as filled.
    data.cachedFrames[frame] = true;
}

void Armature::_updateBonesFromCache() {
    const std::size_t count = _bones.size();
    // Reads the same flat layout that _storeBonesInCache writes: frame times bone count, plus the
    // bone index.
    const Matrix* cached = _cacheData->cachedBoneMatrices.data() + static_cast<std::size_t>(_cacheFrameIndex) * count;
    for (std::size_t i = 0; i < count; ++i) {
        Bone* bone = _bones[i];
        bone->globalTransformMatrix = cached[i];
        bone->updateByConstraint();  // marks it moved for its slots
        bone->_transformDirty = true;  // recomputed once the cache is left
    }
}

void Armature::render() {
    if (_proxy) _proxy->dbRender();
}

// Without a proxy the order is 0.
uint32_t Armature::getRenderOrder() const { return _proxy ? _proxy->getRenderOrder() : 0; }

void Armature::setClock(WorldClock* value) {
    // _clock is updated before remove and add are called. So if either calls setClock back with
    // the same clock, this early return ends the recursion.
    if (_clock == value) return;
    WorldClock* old = _clock;
    _clock = value;
    if (old) old->remove(this);
    if (value) value->add(this);
}

void Armature::invalidUpdate(const std::string& boneName, bool updateSlot) {
    for (Bone* bone : _bones) {
        // An empty name matches every bone. Each matched bone scans all slots for its children.
        if (!boneName.empty() && bone->getName() != boneName) continue;
        bone->invalidUpdate();
        if (!updateSlot) continue;
        for (Slot* slot : _slots) {
            if (slot->getParent() == bone) slot->invalidUpdate();
        }
    }
}

Slot* Armature::containsPoint(float x, float y) const {
    // _slots is in draw order, so the last slot drawn is on top; scanning from the end returns the
    // topmost hit.
    for (auto it = _slots.rbegin(); it != _slots.rend(); ++it) {
        if ((*it)->containsPoint(x, y)) return *it;
    }
    return nullptr;
}

Slot* Armature::intersectsSegment(float startX, float startY, float endX, float endY, Point* startIntersection,
                                  Point* endIntersection, Point* normalAngles) const {
    Slot* nearest = nullptr;
    float nearestSquaredDistance = 0.0f;
    Point slotStartIntersection, slotEndIntersection, slotNormalAngles;
    for (Slot* slot : _slots) {
        // A result of 0 or less counts as no hit.
        if (slot->intersectsSegment(startX, startY, endX, endY, &slotStartIntersection, &slotEndIntersection,
                                    &slotNormalAngles) <= 0) {
            continue;
        }
        const float squaredDistance = (slotStartIntersection.x - startX) * (slotStartIntersection.x - startX) +
                                      (slotStartIntersection.y - startY) * (slotStartIntersection.y - startY);
        // The nearest hit is measured by the squared distance from the segment start to the slot's
        // entry point. On a tie the earlier slot is kept, and the output points are written only
        // when a new nearest slot is found.
        if (nearest && squaredDistance >= nearestSquaredDistance) continue;
        nearest = slot;
        nearestSquaredDistance = squaredDistance;
        if (startIntersection) *startIntersection = slotStartIntersection;
        if (endIntersection) *endIntersection = slotEndIntersection;
        if (normalAngles) *normalAngles = slotNormalAngles;
    }
    return nearest;
}

Bone* Armature::getBone(const std::string& name) const {
    for (Bone* bone : _bones) {
        if (bone->getName() == name) return bone;
    }
    return nullptr;
}

Bone* Armature::getBoneByDisplay(void* display) const {
    Slot* slot = getSlotByDisplay(display);
    return slot ? slot->getParent() : nullptr;
}

Slot* Armature::getSlot(const std::string& name) const {
    for (Slot* slot : _slots) {
        if (slot->getName() == name) return slot;
    }
    return nullptr;
}

Slot* Armature::getSlotByDisplay(void* display) const {
    // A null display returns at once, so slots that show nothing never match.
    if (!display) return nullptr;
    for (Slot* slot : _slots) {
        if (slot->getDisplay() == display) return slot;
    }
    return nullptr;
}

void Armature::setFlipX(bool value) {
    if (_flipX == value) return;
    _flipX = value;
    // Flipping changes every bone's transform, so all bones are invalidated.
    invalidUpdate();
}

void Armature::setFlipY(bool value) {
    if (_flipY == value) return;
    _flipY = value;
    invalidUpdate();
}

unsigned Armature::getCacheFrameRate() const { return _armatureData ? _armatureData->cacheFrameRate : 0; }

void Armature::setCacheFrameRate(unsigned value) {
    if (!_armatureData || _armatureData->cacheFrameRate == value) return;
    if (!_armatureData->cacheFrames(value)) return;  // refused (said why): nothing changed below either
    // Child armatures follow only after this armature's data has accepted the rate.
    for (Slot* slot : _slots) {
        if (Armature* child = slot->getChildArmature()) child->setCacheFrameRate(value);
    }
}

const std::string& Armature::getName() const { return _armatureData ? _armatureData->name : kNoArmatureName; }

IEventDispatcher* Armature::getEventDispatcher() const { return _proxy; }

void Armature::_addBone(Bone* value) {
    // Duplicates are ignored; the search is linear.
    for (Bone* bone : _bones) {
        if (bone == value) return;
    }
    _bones.push_back(value);
}

void Armature::_addSlot(Slot* value) {
    for (Slot* slot : _slots) {
        if (slot == value) return;
    }
    _slots.push_back(value);
    // Added slots are sorted at the next advance.
    _slotsDirty = true;
}

void Armature::_addConstraint(Constraint* value) {
    for (Constraint* constraint : _constraints) {
        if (constraint == value) return;
    }
    _constraints.push_back(value);
}

void Armature::_bufferAction(EventObject* action, bool append) {
    if (!action) return;
    if (append) {
        _actions.push_back(action);
    } else {
        // append false puts the action first, so it runs before those already queued.
        _actions.insert(_actions.begin(), action);
    }
}

void Armature::_runActions() {
    if (_actions.empty()) return;
    // Swapping gives actions buffered while these run a place in _actions for the next update,
    // leaving the vector being iterated untouched.
    _runningActions.swap(_actions);
    _restartedChildren.clear();
    for (EventObject* action : _runningActions) {
        const ActionData* data = action->actionData;
        // Only Play and Stop act here. Every action, whatever its type, is returned to the pool
        // below.
        if (data && !_disposed && (data->type == ActionType::Play || data->type == ActionType::Stop)) {
            // An action naming a slot (or raised by a slot's display key) drives the child armature
            // the slot shows.
            Armature* target = this;
            // A slot carried by the event object wins; otherwise the slot named in the action data
            // is looked up by name.
            Slot* slot = action->slot ? action->slot : (data->slot ? getSlot(data->slot->name) : nullptr);
            // A slot without a child armature leaves target null, so the action does nothing.
            if (slot) target = slot->getChildArmature();
            if (target && target->getAnimation()) {
                if (data->type == ActionType::Play) {
                    target->getAnimation()->play(data->name);
                } else {
                    // Stop shows the named animation's first pose, at time 0.
                    target->getAnimation()->gotoAndStopByTime(data->name, 0.0f);
                }
                // Each child is listed once, however many actions touched it.
                if (target != this &&
                    std::find(_restartedChildren.begin(), _restartedChildren.end(), target) == _restartedChildren.end()) {
                    _restartedChildren.push_back(target);
                }
            }
        }
        action->returnToPool();
    }
    _runningActions.clear();
    // The child armatures advanced before these actions ran: those the actions started or stopped
    // take the pose of their new animation now, so that this update shows each child where its
    // animation is.
    for (Armature* child : _restartedChildren) {
        // This skips a child that a running action disposed or moved off this armature's slots.
        // advanceTime(0) recomputes its pose without moving its time.
        if (!_disposed && !child->_disposed && child->_parent && child->_parent->getArmature() == this) {
            child->advanceTime(0.0f);
        }
    }
    _restartedChildren.clear();
}

void Armature::_sortZOrder(const int32_t* pairs, unsigned pairCount) {
    // Slots in setup order are the first _slots.size() entries of the data's sorted slots.
    const std::vector<SlotData*>& setup = _armatureData->sortedSlots;
    const int count = static_cast<int>(setup.size());
    _zOrderScratch.assign(static_cast<std::size_t>(count), -1);  // position -> setup index
    if (pairs) {
        std::vector<int>& order = _zOrderScratch;
        // A moved slot takes its new place unless an earlier pair took it; the others fill the
        // free places in setup order.
        std::vector<char>& placed = _placedScratch;
        placed.assign(static_cast<std::size_t>(count), 0);
        // Pairs with an index or target out of range are skipped. So is a pair whose target is
        // already taken or whose slot is already placed; that slot then falls back to the
        // free-place fill.
        for (unsigned i = 0; i < pairCount; ++i) {
            const int slotIndex = pairs[i * 2];
            const int target = slotIndex + pairs[i * 2 + 1];
            if (slotIndex < 0 || slotIndex >= count || target < 0 || target >= count) continue;
            if (order[static_cast<std::size_t>(target)] >= 0 || placed[static_cast<std::size_t>(slotIndex)]) continue;
            order[static_cast<std::size_t>(target)] = slotIndex;
            placed[static_cast<std::size_t>(slotIndex)] = 1;
        }
        int next = 0;
        // Example with 4 slots and the pair (1, +2): slot 1 takes place 3. The others fill the
        // free places in setup order, giving the order [0, 2, 3, 1].
        for (int position = 0; position < count; ++position) {
            if (order[static_cast<std::size_t>(position)] >= 0) continue;
            while (next < count && placed[static_cast<std::size_t>(next)]) ++next;
            // Once every slot is placed, the remaining places stay -1 and are skipped below.
            if (next >= count) break;
            order[static_cast<std::size_t>(position)] = next++;
        }
        for (int position = 0; position < count; ++position) {
            const int index = order[static_cast<std::size_t>(position)];
            if (index < 0) continue;
            for (Slot* slot : _slots) {
                // Slots are matched to setup indices through their slot data, by a linear scan per
                // place.
                if (slot->getSlotData() == setup[static_cast<std::size_t>(index)]) slot->_setZorder(position);
            }
        }
    } else {
        // Null pairs put each slot back at the z-order in its data.
        for (Slot* slot : _slots) slot->_setZorder(slot->getSlotData()->zOrder);
    }
}

void Armature::_sortSlots() {
    // Insertion sort: the order changes little between frames, and nothing is allocated.
    for (std::size_t i = 1; i < _slots.size(); ++i) {
        Slot* slot = _slots[i];
        std::size_t j = i;
        // The strict comparison keeps slots with equal z-order in their current relative order.
        while (j > 0 && _slots[j - 1]->_zOrder > slot->_zOrder) {
            _slots[j] = _slots[j - 1];
            --j;
        }
        _slots[j] = slot;
    }
    _slotsDirty = false;
}

void Armature::_useTextureAtlas(TextureAtlasData* value) {
    if (!value) return;
    for (TextureAtlasData* atlas : _atlases) {
        if (atlas == value) return;
    }
    // Each distinct atlas is held once and released in resetForPool.
    value->retainUse();
    _atlases.push_back(value);
}

void Armature::_useDragonBonesData(DragonBonesData* value) {
    // The armature's own data is skipped because init already holds it.
    if (!value || value == _data) return;
    for (DragonBonesData* data : _usedDragonBonesData) {
        if (data == value) return;
    }
    value->retainUse();
    _usedDragonBonesData.push_back(value);
}

bool Armature::_hasEventListener(const std::string& type) const {
    if (_proxy && _proxy->hasDBEventListener(type)) return true;
    // Sound events can also reach the runtime's event manager when the proxy does not listen for
    // them.
    if (type == EventObject::SOUND_EVENT && _dragonBones) {
        IEventDispatcher* manager = _dragonBones->getEventManager();
        return manager && manager->hasDBEventListener(type);
    }
    return false;
}

void Armature::_queueEvent(EventObject* value) {
    if (!value) return;
    // Without a runtime, or once disposed, the event goes straight back to the pool.
    if (_dragonBones && !_disposed) {
        _dragonBones->bufferEvent(value);
    } else {
        value->returnToPool();
    }
}

void Armature::_detachProxy(const IArmatureProxy* proxy, const void* display) {
    // Each pointer is cleared only when it matches, so a call for an earlier proxy or display
    // leaves a newer one in place.
    if (proxy && _proxy == proxy) _proxy = nullptr;
    if (display && _display == display) _display = nullptr;
}

void Armature::resetForPool() {
    // Pending events that point at this armature are dropped first, before its parts are returned.
    if (_dragonBones) _dragonBones->forgetEventReferences(this);
    // Returned by another owner than the slot showing it (the slot lets go of its children before
    // returning them).
    if (_parent) _parent->_forgetChildArmature(this);
    if (_clock) setClock(nullptr);
    for (Slot* slot : _slots) slot->returnToPool();
    for (Constraint* constraint : _constraints) constraint->returnToPool();
    for (Bone* bone : _bones) bone->returnToPool();
    if (_animation) _animation->returnToPool();
    // Actions still queued and never run are returned here as well.
    for (EventObject* action : _actions) action->returnToPool();

    // The proxy, data and reference lists are copied before the fields are reset, so that they can
    // be released at the end.
    IArmatureProxy* proxy = _proxy;
    // Kept from init: a clean-up may have reset the armature data already.
    DragonBonesData* data = _data;
    std::vector<TextureAtlasData*> atlases;
    atlases.swap(_atlases);
    std::vector<DragonBonesData*> usedData;
    usedData.swap(_usedDragonBonesData);

    inheritAnimation = true;
    userData = nullptr;
    _lockUpdate = false;
    _slotsDirty = false;
    _zOrderDirty = false;
    _disposed = false;
    _flipX = false;
    _flipY = false;
    _cacheFrameIndex = -1;
    _updateStamp = 1;
    _nesting = 0;
    _textureAtlasName.clear();
    _parent = nullptr;
    _bones.clear();
    _slots.clear();
    _constraints.clear();
    _actions.clear();
    _runningActions.clear();
    _restartedChildren.clear();
    _armatureData = nullptr;
    _data = nullptr;
    _animation = nullptr;
    _proxy = nullptr;
    _display = nullptr;
    _replacedTexture = nullptr;
    _dragonBones = nullptr;
    _clock = nullptr;

    // Last: these may return the data to the pool, or let the proxy go.
    for (TextureAtlasData* atlas : atlases) atlas->releaseUse();
    for (DragonBonesData* other : usedData) other->releaseUse();
    if (data) data->releaseUse();
    if (proxy) proxy->dbClear();
}

}  // namespace dragonBones
