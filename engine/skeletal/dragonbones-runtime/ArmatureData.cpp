/*
 * Implements the pooled setup-data records of an armature (bones, slots, constraints, skins) and
 * the armature record that owns them through name maps plus ordered vectors. Adding an item under
 * a name already in use returns the older object to the pool and puts the new one in its place,
 * keeping its list position and any default pointer to it. Each resetForPool returns owned
 * children and user data to the pool and restores the field defaults, so a recycled object starts
 * empty. sortBones is meant to run once the bones are added, and cacheFrames sets one cache rate
 * for every animation, which animations added later also take.
 */
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"

#include <cstdio>

#include "engine/skeletal/dragonbones-runtime/AnimationData.h"
#include "engine/skeletal/dragonbones-runtime/DisplayData.h"
#include "engine/skeletal/dragonbones-runtime/UserData.h"

namespace dragonBones {

namespace {

// Returns every non-null value to the pool, then empties the container, so no pointer to a pooled
// object is left behind in it.
template <class T>
void returnAll(std::map<std::string, T*>& map) {
    for (auto& entry : map) {
        if (entry.second) entry.second->returnToPool();
    }
    map.clear();
}

template <class T>
void returnAll(std::vector<T*>& list) {
    for (T* value : list) {
        if (value) value->returnToPool();
    }
    list.clear();
}

// Setting the pointer it already holds does nothing; otherwise the old record goes back to the
// pool first, so the field owns at most one record. A null value just releases the old one.
void replaceUserData(UserData*& field, UserData* value) {
    if (field == value) return;
    if (field) field->returnToPool();
    field = value;
}

}  // namespace

void BoneData::setUserData(UserData* value) { replaceUserData(userData, value); }

// Owned user data is released before the pointer is cleared; parent is not owned and is only
// forgotten.
void BoneData::resetForPool() {
    if (userData) userData->returnToPool();
    inheritTranslation = inheritRotation = inheritScale = inheritReflection = true;
    length = 0.0f;
    name.clear();
    transform.identity();
    userData = nullptr;
    parent = nullptr;
}

// Shared by any slot that uses the default colour; setColor and resetForPool never delete it.
ColorTransform SlotData::DEFAULT_COLOR;

ColorTransform* SlotData::createColor() { return new (std::nothrow) ColorTransform(); }

// Deletes the colour held so far unless it is the shared default, then owns value. Passing the
// current pointer is a no-op, so it is not deleted under the caller.
void SlotData::setColor(ColorTransform* value) {
    if (color == value) return;
    if (color && color != &DEFAULT_COLOR) delete color;
    color = value;
}

void SlotData::setUserData(UserData* value) { replaceUserData(userData, value); }

void SlotData::resetForPool() {
    if (color && color != &DEFAULT_COLOR) delete color;
    if (userData) userData->returnToPool();
    blendMode = BlendMode::Normal;
    displayIndex = 0;
    zOrder = 0;
    name.clear();
    color = nullptr;
    userData = nullptr;
    parent = nullptr;
}

void ConstraintData::resetForPool() {
    order = 0;
    name.clear();
    target = nullptr;
    root = nullptr;
    bone = nullptr;
}

// The base reset runs first so the shared fields (order, name, bones) are cleared as well.
void IKConstraintData::resetForPool() {
    ConstraintData::resetForPool();
    bendPositive = true;
    weight = 1.0f;
}

// Null entries are kept too, so positions in a slot's list stay the display indices the data uses.
void SkinData::addDisplay(const std::string& slotName, DisplayData* value) {
    if (value) value->parent = this;
    displays[slotName].push_back(value);
}

// Gives the first non-null display of that name in the slot's list, or null when the slot has no
// list or no display matches.
DisplayData* SkinData::getDisplay(const std::string& slotName, const std::string& displayName) const {
    const auto it = displays.find(slotName);
    if (it == displays.end()) return nullptr;
    for (DisplayData* display : it->second) {
        if (display && display->name == displayName) return display;
    }
    return nullptr;
}

// The pointer is into the map itself; std::map insertions move no element, so it stays valid until
// that slot's entry is erased or the skin is reset.
const std::vector<DisplayData*>* SkinData::getDisplays(const std::string& slotName) const {
    const auto it = displays.find(slotName);
    return it != displays.end() ? &it->second : nullptr;
}

void SkinData::resetForPool() {
    for (auto& entry : displays) returnAll(entry.second);
    displays.clear();
    name.clear();
    parent = nullptr;
}

// Works in passes: each pass places, in data order, the bones whose parent is null or already
// placed. For data order C (parent B), B (parent A), A, pass 1 places A, pass 2 B and pass 3 C,
// giving A, B, C. A parent missing from sortedBones is never placed, so that case also ends as no
// progress and returns false.
bool ArmatureData::sortBones() {
    const std::size_t total = sortedBones.size();
    std::vector<BoneData*> sorted;
    sorted.reserve(total);
    std::vector<BoneData*> pending = sortedBones;
    std::map<const BoneData*, bool> placed;
    while (!pending.empty()) {
        std::vector<BoneData*> rest;
        for (BoneData* bone : pending) {
            if (!bone->parent || placed.count(bone->parent)) {
                placed[bone] = true;
                sorted.push_back(bone);
            } else {
                rest.push_back(bone);
            }
        }
        if (rest.size() == pending.size()) return false;  // no progress: the parents form a cycle
        pending.swap(rest);
    }
    // Swapped in only on success; a failed sort leaves sortedBones as it was.
    sortedBones.swap(sorted);
    return true;
}

// Both limits are checked before any animation changes, so a refusal leaves every cache and
// cacheFrameRate as they were.
bool ArmatureData::cacheFrames(unsigned value) {
    if (cacheFrameRate == value) return true;
    const std::string what = "armature \"" + name + "\": a bone cache of " + std::to_string(value) + " frames a second";
    if (value > DataParser::MAX_FRAME_RATE) {
        reportRefusal(what + " refused: the highest frame rate is " + std::to_string(DataParser::MAX_FRAME_RATE));
        return false;
    }
    double bytes = 0.0;
    for (const auto& entry : animations) bytes += entry.second->cacheBytes(static_cast<float>(value));
    // The sum is a double so many large caches cannot wrap around; the negated test also refuses a
    // NaN total.
    if (!(bytes <= static_cast<double>(MAX_CACHE_BYTES))) {
        char size[32];
        std::snprintf(size, sizeof size, "%.15g", bytes);
        reportRefusal(what + " refused: its animations' caches would take " + size + " bytes, more than the " +
                      std::to_string(MAX_CACHE_BYTES) + " an armature's caches may take");
        return false;
    }
    for (auto& entry : animations) {
        if (entry.second->cacheFrames(static_cast<float>(value))) continue;
        // Out of memory: no animation keeps a cache, rather than some at one rate and some at another.
        for (auto& other : animations) other.second->cacheFrames(0.0f);
        cacheFrameRate = 0;
        return false;
    }
    cacheFrameRate = value;
    return true;
}

namespace {

// Adds value under its name and at the end of the ordered list; a value of the same name takes the
// old one's place in the list, and the old one goes back to the pool. Returns whether it is new.
template <class T>
bool addNamed(std::map<std::string, T*>& map, std::vector<T*>& ordered, T* value) {
    // operator[] inserts a null entry for a new name, which the next test reads as "not yet
    // added".
    auto& entry = map[value->name];
    if (entry == value) return false;
    if (!entry) {
        entry = value;
        ordered.push_back(value);
        return true;
    }
    // Replacing keeps the old object's position: adding another bone "arm" puts it where the first
    // "arm" was in sortedBones, and the first goes back to the pool.
    for (auto& item : ordered) {
        if (item == entry) item = value;
    }
    entry->returnToPool();
    entry = value;
    return false;
}

}  // namespace

void ArmatureData::addBone(BoneData* value) {
    if (value) addNamed(bones, sortedBones, value);
}

void ArmatureData::addSlot(SlotData* value) {
    if (!value) return;
    // The list size before adding is the index the new slot takes: with three slots present it
    // gets zOrder 3. A replacing slot keeps its own zOrder.
    const int zOrder = static_cast<int>(sortedSlots.size());
    if (addNamed(slots, sortedSlots, value)) value->zOrder = zOrder;
}

void ArmatureData::addConstraint(ConstraintData* value) {
    if (!value) return;
    const int order = static_cast<int>(sortedConstraints.size());
    if (addNamed(constraints, sortedConstraints, value)) value->order = order;
}

// The first skin added becomes the default skin, and a skin replacing the default one becomes the
// new default.
void ArmatureData::addSkin(SkinData* value) {
    if (!value) return;
    value->parent = this;
    auto& entry = skins[value->name];
    if (entry == value) return;
    if (entry) {
        if (defaultSkin == entry) defaultSkin = value;
        entry->returnToPool();
    }
    entry = value;
    if (!defaultSkin) defaultSkin = value;
}

// A name enters animationNames only the first time it is added, so replacing an animation does not
// list it twice.
void ArmatureData::addAnimation(AnimationData* value) {
    if (!value) return;
    value->parent = this;
    auto& entry = animations[value->name];
    if (entry == value) return;
    if (entry) {
        if (defaultAnimation == entry) defaultAnimation = value;
        entry->returnToPool();
    } else {
        animationNames.push_back(value->name);
    }
    entry = value;
    if (!defaultAnimation) defaultAnimation = value;
    // A new animation takes the rate already set by cacheFrames, so all animations cache at the
    // same rate.
    if (cacheFrameRate > 0) value->cacheFrames(static_cast<float>(cacheFrameRate));
}

void ArmatureData::addAction(ActionData* value, bool isDefault) {
    if (!value) return;
    (isDefault ? defaultActions : actions).push_back(value);
}

BoneData* ArmatureData::getBone(const std::string& boneName) const {
    const auto it = bones.find(boneName);
    return it != bones.end() ? it->second : nullptr;
}

SlotData* ArmatureData::getSlot(const std::string& slotName) const {
    const auto it = slots.find(slotName);
    return it != slots.end() ? it->second : nullptr;
}

ConstraintData* ArmatureData::getConstraint(const std::string& constraintName) const {
    const auto it = constraints.find(constraintName);
    return it != constraints.end() ? it->second : nullptr;
}

SkinData* ArmatureData::getSkin(const std::string& skinName) const {
    const auto it = skins.find(skinName);
    return it != skins.end() ? it->second : nullptr;
}

// Null unless the skin, the slot entry and a display of that name all exist and that display is a
// mesh.
MeshDisplayData* ArmatureData::getMesh(const std::string& skinName, const std::string& slotName,
                                       const std::string& meshName) const {
    const SkinData* skin = getSkin(skinName);
    if (!skin) return nullptr;
    DisplayData* display = skin->getDisplay(slotName, meshName);
    return display && display->type == DisplayType::Mesh ? static_cast<MeshDisplayData*>(display) : nullptr;
}

AnimationData* ArmatureData::getAnimation(const std::string& animationName) const {
    const auto it = animations.find(animationName);
    return it != animations.end() ? it->second : nullptr;
}

void ArmatureData::setUserData(UserData* value) { replaceUserData(userData, value); }

// The sorted vectors only point at objects held in the maps, so they are cleared after the maps'
// objects are returned, not returned again.
void ArmatureData::resetForPool() {
    returnAll(defaultActions);
    returnAll(actions);
    returnAll(animations);
    returnAll(skins);
    returnAll(slots);
    returnAll(constraints);
    returnAll(bones);
    if (userData) userData->returnToPool();
    type = ArmatureType::Armature;
    frameRate = 0;
    cacheFrameRate = 0;
    scale = 1.0f;
    name.clear();
    aabb.clear();
    animationNames.clear();
    sortedBones.clear();
    sortedSlots.clear();
    sortedConstraints.clear();
    defaultSkin = nullptr;
    defaultAnimation = nullptr;
    userData = nullptr;
    parent = nullptr;
}

}  // namespace dragonBones
