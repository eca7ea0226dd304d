/*
 * Pooled data objects for skeletal animation. TimelineData holds one timeline's key frames and
 * their value arrays. AnimationData owns its timelines in name-keyed maps, along with an action
 * timeline, a z-order timeline and user data, and returns all of them to their pools when it is
 * reset itself. cacheFrames sizes a per-frame bone cache through cacheBytes, refuses any cache
 * above the armature limit, and builds the new arrays aside before swapping them in.
 * AnimationConfig carries the settings of one playback, and resetting it restores the sentinel
 * values that AnimationState::init reads as "take the data's".
 */
#include "engine/skeletal/dragonbones-runtime/AnimationData.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/UserData.h"

namespace dragonBones {

// Restores the in-class defaults, so a timeline taken from the pool again looks freshly
// constructed.
void TimelineData::resetForPool() {
    type = TimelineType::Action;
    scale = 1.0f;
    offset = 0.0f;
    ownTime = false;
    valueCount = 0;
    target.clear();
    display = nullptr;
    frameIndicesOffset = 0;
    frames.clear();
    floats.clear();
    ints.clear();
    curves.clear();
}

namespace {

// Each timeline in each list goes back to its pool, and the map is then emptied so that no entry
// still points at a pooled object.
void returnTimelines(std::map<std::string, std::vector<TimelineData*>>& map) {
    for (auto& entry : map) {
        for (TimelineData* timeline : entry.second) timeline->returnToPool();
    }
    map.clear();
}

// A number for a log line: whole numbers in full up to 15 digits.
std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Shared lookup behind the three getters. It returns null for a name without timelines instead of
// inserting an empty list, which is what operator[] would do.
const std::vector<TimelineData*>* findTimelines(const std::map<std::string, std::vector<TimelineData*>>& map,
                                                const std::string& name) {
    const auto it = map.find(name);
    return it != map.end() ? &it->second : nullptr;
}

}  // namespace

double AnimationData::cacheBytes(float frameRate) const {
    // The negated test also treats a NaN rate as no cache.
    if (!(frameRate > 0.0f) || !parent) return 0.0;
    // Both ends of the animation are counted. For example, 2.5 s at 24 fps gives ceil(60) = 60
    // frames plus 1, so 61. The fmax turns a negative duration into a single frame.
    const double frames = std::fmax(std::ceil(static_cast<double>(duration) * frameRate), 0.0) + 1.0;
    // An infinite duration, or a product that overflows, becomes HUGE_VAL, and that fails the
    // limit test in cacheFrames.
    if (!std::isfinite(frames)) return HUGE_VAL;
    const double bones = static_cast<double>(parent->sortedBones.size());
    const double slots = static_cast<double>(parent->sortedSlots.size());
    // The 1/8 is the bit per frame in the vector<bool> of flags. For example, 61 frames, 10 bones
    // and 4 slots give 61 × (10·sizeof(Matrix) + 14·sizeof(int) + 0.125).
    return frames * (bones * sizeof(Matrix) + (bones + slots) * sizeof(int) + 1.0 / 8.0);
}

bool AnimationData::cacheFrames(float frameRate) {
    // A rate that is not above 0 (NaN included), or a missing armature, drops the cache and still
    // counts as success.
    if (!(frameRate > 0.0f) || !parent) {
        cacheFrameRate = 0.0f;
        cachedFrames.clear();
        cachedBoneMatrices.clear();
        boneCachedFrameIndices.clear();
        slotCachedFrameIndices.clear();
        return true;
    }
    const double bytes = cacheBytes(frameRate);
    // Written as !(<=) so that a NaN byte count is refused as well.
    if (!(bytes <= static_cast<double>(ArmatureData::MAX_CACHE_BYTES))) {
        reportRefusal("animation \"" + name + "\": a bone cache of " + numberText(frameRate) +
                      " frames a second refused: it would take " + numberText(bytes) + " bytes, more than the " +
                      numberText(ArmatureData::MAX_CACHE_BYTES) + " an armature's caches may take");
        return false;
    }
    // The same frame count as in cacheBytes. It is finite here because the byte count passed the
    // limit.
    const std::size_t count =
        static_cast<std::size_t>(std::fmax(std::ceil(static_cast<double>(duration) * frameRate), 0.0)) + 1;
    // Made aside and swapped in: a cache that cannot be allocated leaves the one there was.
    try {
        std::vector<bool> frames(count, false);
        std::vector<Matrix> matrices(count * parent->sortedBones.size(), Matrix());
        std::map<std::string, std::vector<int>> boneIndices, slotIndices;
        // Every bone and slot gets count entries, each starting at -1. Two bones with the same
        // name share one entry.
        for (const BoneData* bone : parent->sortedBones) boneIndices[bone->name].assign(count, -1);
        for (const SlotData* slot : parent->sortedSlots) slotIndices[slot->name].assign(count, -1);
        // The swaps run only after every allocation above has succeeded. The old arrays end up in
        // the locals and are freed when the try block ends.
        cachedFrames.swap(frames);
        cachedBoneMatrices.swap(matrices);
        boneCachedFrameIndices.swap(boneIndices);
        slotCachedFrameIndices.swap(slotIndices);
    } catch (const std::bad_alloc&) {
        reportRefusal("animation \"" + name + "\": no memory for a bone cache of " + std::to_string(count) + " frames");
        return false;
    }
    // The rate is recorded only after the swap, so cacheFrameRate describes the arrays actually in
    // place.
    cacheFrameRate = frameRate;
    return true;
}

void AnimationData::addBoneTimeline(const std::string& boneName, TimelineData* value) {
    // A null timeline is ignored. The map owns whatever it stores, and resetForPool returns it to
    // its pool.
    if (value) boneTimelines[boneName].push_back(value);
}

void AnimationData::addSlotTimeline(const std::string& slotName, TimelineData* value) {
    if (value) slotTimelines[slotName].push_back(value);
}

void AnimationData::addConstraintTimeline(const ConstraintData* constraint, TimelineData* value) {
    // A null constraint is ignored; otherwise the call is forwarded by the constraint's name.
    if (constraint) addConstraintTimeline(constraint->name, value);
}

void AnimationData::addConstraintTimeline(const std::string& constraintName, TimelineData* value) {
    if (value) constraintTimelines[constraintName].push_back(value);
}

const std::vector<TimelineData*>* AnimationData::getBoneTimelines(const std::string& boneName) const {
    return findTimelines(boneTimelines, boneName);
}

const std::vector<TimelineData*>* AnimationData::getSlotTimelines(const std::string& slotName) const {
    return findTimelines(slotTimelines, slotName);
}

const std::vector<TimelineData*>* AnimationData::getConstraintTimelines(const std::string& constraintName) const {
    return findTimelines(constraintTimelines, constraintName);
}

// Returns a non-const pointer so that callers can fill in the indices. It returns null for a name
// that is not cached.
std::vector<int>* AnimationData::getBoneCachedFrameIndices(const std::string& boneName) {
    const auto it = boneCachedFrameIndices.find(boneName);
    return it != boneCachedFrameIndices.end() ? &it->second : nullptr;
}

std::vector<int>* AnimationData::getSlotCachedFrameIndices(const std::string& slotName) {
    const auto it = slotCachedFrameIndices.find(slotName);
    return it != slotCachedFrameIndices.end() ? &it->second : nullptr;
}

void AnimationData::setActionTimeline(TimelineData* value) {
    // Setting the same pointer again must not pool it while it is still held. A different value,
    // null included, returns the previous timeline to its pool.
    if (actionTimeline == value) return;
    if (actionTimeline) actionTimeline->returnToPool();
    actionTimeline = value;
}

void AnimationData::setZOrderTimeline(TimelineData* value) {
    if (zOrderTimeline == value) return;
    if (zOrderTimeline) zOrderTimeline->returnToPool();
    zOrderTimeline = value;
}

// Owned objects are pooled first and their pointers nulled afterwards. parent is not owned, so it
// is only cleared.
void AnimationData::resetForPool() {
    returnTimelines(boneTimelines);
    returnTimelines(slotTimelines);
    returnTimelines(constraintTimelines);
    if (actionTimeline) actionTimeline->returnToPool();
    if (zOrderTimeline) zOrderTimeline->returnToPool();
    if (userData) userData->returnToPool();
    frameCount = 0;
    playTimes = 1;
    duration = 0.0f;
    scale = 1.0f;
    fadeInTime = 0.0f;
    cacheFrameRate = 0.0f;
    name.clear();
    boneCachedFrameIndices.clear();
    slotCachedFrameIndices.clear();
    cachedFrames.clear();
    cachedBoneMatrices.clear();
    actionTimeline = nullptr;
    zOrderTimeline = nullptr;
    userData = nullptr;
    parent = nullptr;
}

void AnimationConfig::copySettingsFrom(const AnimationConfig& value) {
    timeStopsWhileFadingOut = value.timeStopsWhileFadingOut;
    timeStopsWhileFadingIn = value.timeStopsWhileFadingIn;
    fadeOutMode = value.fadeOutMode;
    fadeOutTime = value.fadeOutTime;
    keyFrameActionsEnabled = value.keyFrameActionsEnabled;
    additiveBlending = value.additiveBlending;
    displayControl = value.displayControl;
    playTimes = value.playTimes;
    layer = value.layer;
    position = value.position;
    duration = value.duration;
    timeScale = value.timeScale;
    weight = value.weight;
    fadeInTime = value.fadeInTime;
    autoFadeOutTime = value.autoFadeOutTime;
    name = value.name;
    animation = value.animation;
    group = value.group;
    boneMask = value.boneMask;
}

// Each name is checked against the mask as it grows, so duplicates inside boneNames are skipped as
// well.
void AnimationConfig::addBoneMask(const std::vector<std::string>& boneNames) {
    for (const std::string& bone : boneNames) {
        bool found = false;
        for (const std::string& existing : boneMask) found = found || existing == bone;
        if (!found) boneMask.push_back(bone);
    }
}

// The -1 values and UNSET_TIME_SCALE are sentinels that AnimationState::init replaces with the
// data's values or with defaults.
void AnimationConfig::resetForPool() {
    timeStopsWhileFadingOut = true;
    timeStopsWhileFadingIn = true;
    fadeOutMode = FadeOutMode::All;
    fadeOutTime = -1.0f;
    keyFrameActionsEnabled = true;
    additiveBlending = false;
    displayControl = true;
    playTimes = -1;
    layer = 0;
    position = 0.0f;
    duration = -1.0f;
    timeScale = UNSET_TIME_SCALE;
    weight = 1.0f;
    fadeInTime = -1.0f;
    autoFadeOutTime = -1.0f;
    name.clear();
    animation.clear();
    group.clear();
    boneMask.clear();
}

}  // namespace dragonBones
