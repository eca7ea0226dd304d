#pragma once

// Animations: their timelines of key frames, and the configuration of one playback.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/BaseObject.h"
#include "engine/skeletal/dragonbones-runtime/DragonBones.h"
#include "engine/skeletal/dragonbones-runtime/Geom.h"

namespace dragonBones {

class ArmatureData;
class ConstraintData;
class DisplayData;
class UserData;

struct KeyFrame {
    uint32_t position = 0;  // in frames from the start of the animation
    uint32_t duration = 0;  // frames until the next key (the last key: until the end)
    TweenType tweenType = TweenType::None;
    float easing = 0.0f;        // strength 0..1 of the quadratic tween types
    uint32_t curveOffset = 0;   // samples in TimelineData::curves
    uint32_t curveCount = 0;
    uint32_t valueOffset = 0;   // first value in TimelineData::floats / ints
    uint32_t valueCount = 0;    // values of this key (fixed per timeline type, except z-order)
    uint32_t actionOffset = 0;  // in TimelineData::ints: indices into the armature's actions
    uint32_t actionCount = 0;
    // Set with the durations, for sampling: the position as a float, 1 / duration, and whether
    // the key tweens towards a next key at all.
    float start = 0.0f;
    float inverseDuration = 0.0f;
    bool tweens = false;
};

// Key values per type (floats unless noted):
//   bone translate: x, y (added to the setup position);
//   bone rotate: rotation, skew in radians (added; turns already unrolled, so tweens go straight);
//   bone scale: x, y (multiplying the setup scale);
//   slot display: display index (int) and the key's actions;
//   slot colour: alpha, red, green, blue multipliers (0..1), alpha, red, green, blue offsets;
//   slot deform: one x, y pair per vertex (per influence of a skinned mesh, in the bone's space);
//   IK constraint: weight, bend positive (1 or 0);
//   action: the key's actions only; z-order: (slot index, offset) pairs (ints).
class TimelineData : public BaseObject {
    DRAGONBONES_POOLED_CLASS(TimelineData)

public:
    TimelineType type = TimelineType::Action;
    float scale = 1.0f;   // speed of this timeline relative to the animation
    float offset = 0.0f;  // how far it runs ahead, as a fraction of the animation
    bool ownTime = false;  // scale or offset differ from 1 and 0 (set with the durations)
    unsigned valueCount = 0;  // values per key
    std::string target;       // bone, slot or constraint name
    const DisplayData* display = nullptr;  // deform: the mesh it deforms
    unsigned frameIndicesOffset = 0;       // in DragonBonesData::frameIndices
    std::vector<KeyFrame> frames;
    std::vector<float> floats;
    std::vector<int32_t> ints;
    std::vector<float> curves;  // eased progress samples, see TweenType::Curve

protected:
    void resetForPool() override;
};

class AnimationData : public BaseObject {
    DRAGONBONES_POOLED_CLASS(AnimationData)

public:
    unsigned frameCount = 0;  // length in frames
    unsigned playTimes = 1;   // 0: for ever
    float duration = 0.0f;    // seconds (frameCount, at least 1, / frame rate x scale)
    float scale = 1.0f;       // time scale of the data (larger: slower)
    float fadeInTime = 0.0f;
    float cacheFrameRate = 0.0f;
    std::string name;
    std::map<std::string, std::vector<TimelineData*>> boneTimelines;        // owned
    std::map<std::string, std::vector<TimelineData*>> slotTimelines;        // owned (incl. deform)
    std::map<std::string, std::vector<TimelineData*>> constraintTimelines;  // owned
    std::map<std::string, std::vector<int>> boneCachedFrameIndices;
    std::map<std::string, std::vector<int>> slotCachedFrameIndices;
    std::vector<bool> cachedFrames;  // per cached frame: whether its bone matrices are stored
    std::vector<Matrix> cachedBoneMatrices;  // per cached frame, per bone of the armature data
    TimelineData* actionTimeline = nullptr;  // owned
    TimelineData* zOrderTimeline = nullptr;  // owned
    UserData* userData = nullptr;            // owned
    ArmatureData* parent = nullptr;

    // Bytes of the bone cache at frameRate frames a second: per cached frame (both ends of the
    // animation included) the matrices of the armature's bones, the frame indices of its bones and
    // slots and the frame's flag. 0 for no cache (a rate not above 0, or no armature); infinite
    // when the frame count is out of reach.
    double cacheBytes(float frameRate) const;
    // Caches the bones at frameRate frames a second (not above 0: drops the cache). A cache larger
    // than ArmatureData::MAX_CACHE_BYTES, or one that cannot be allocated, is refused with a log
    // line: false, and the animation keeps the cache it had.
    bool cacheFrames(float frameRate);
    void addBoneTimeline(const std::string& boneName, TimelineData* value);
    void addSlotTimeline(const std::string& slotName, TimelineData* value);
    void addConstraintTimeline(const ConstraintData* constraint, TimelineData* value);
    void addConstraintTimeline(const std::string& constraintName, TimelineData* value);
    const std::vector<TimelineData*>* getBoneTimelines(const std::string& boneName) const;
    const std::vector<TimelineData*>* getSlotTimelines(const std::string& slotName) const;
    const std::vector<TimelineData*>* getConstraintTimelines(const std::string& constraintName) const;
    std::vector<int>* getBoneCachedFrameIndices(const std::string& boneName);
    std::vector<int>* getSlotCachedFrameIndices(const std::string& slotName);

    TimelineData* getActionTimeline() const { return actionTimeline; }
    void setActionTimeline(TimelineData* value);
    TimelineData* getZOrderTimeline() const { return zOrderTimeline; }
    void setZOrderTimeline(TimelineData* value);
    ArmatureData* getParent() const { return parent; }
    void setParent(ArmatureData* value) { parent = value; }

protected:
    void resetForPool() override;
};

// How to play an animation: Animation::playConfig.
class AnimationConfig : public BaseObject {
    DRAGONBONES_POOLED_CLASS(AnimationConfig)

public:
    // The time scale of a fresh configuration: the state plays at 1.
    static constexpr float UNSET_TIME_SCALE = -100.0f;

    bool timeStopsWhileFadingOut = true;  // fading-out states stop their playhead
    bool timeStopsWhileFadingIn = true;  // the new state's playhead waits until it has faded in
    FadeOutMode fadeOutMode = FadeOutMode::All;
    float fadeOutTime = -1.0f;  // -1: the fade-in time
    bool keyFrameActionsEnabled = true;
    bool additiveBlending = false;
    bool displayControl = true;
    int playTimes = -1;         // -1: the data's
    int layer = 0;
    float position = 0.0f;      // start time, seconds
    float duration = -1.0f;     // play this long from position (-1: to the end)
    float timeScale = UNSET_TIME_SCALE;
    float weight = 1.0f;
    float fadeInTime = -1.0f;   // -1: the data's
    float autoFadeOutTime = -1.0f;  // -1: no automatic fade-out after the last loop
    std::string name;           // of the state (default: the animation's)
    std::string animation;      // animation to play
    std::string group;
    std::vector<std::string> boneMask;

    void clear() { resetForPool(); }
    void copySettingsFrom(const AnimationConfig& value);
    void addBoneMask(const std::vector<std::string>& boneNames);

protected:
    void resetForPool() override;
};

}  // namespace dragonBones
