#pragma once

#include <string>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/BaseObject.h"
#include "engine/skeletal/dragonbones-runtime/DragonBones.h"

namespace dragonBones {

class AnimationConfig;
class AnimationData;
class Armature;
class Bone;
class DisplayData;
class IKConstraint;
class Slot;
class TimelineData;

// One playing animation.
class AnimationState : public BaseObject {
    DRAGONBONES_POOLED_CLASS(AnimationState)

public:
    bool keyFrameActionsEnabled = true;  // key-frame actions and events run
    bool additiveBlending = false;   // added over the other states, outside the layer weights
    bool displayControl = true;      // may change slot displays and the draw order
    int playTimes = 1;               // 0: for ever
    int layer = 0;
    float timeScale = 1.0f;
    float weight = 1.0f;
    float autoFadeOutTime = -1.0f;   // -1: no fade-out after the last loop, else its time
    float fadeTotalTime = 0.0f;
    std::string name;
    std::string group;

    void init(Armature* armature, AnimationData* animationData, AnimationConfig* animationConfig);
    // Moves the fade and the playhead, queues the events, applies the timelines to the armature.
    void advanceTime(float passedTime, float cacheFrameRate);
    void play();
    void stop();
    // Fades the state out over fadeOutTime (scaled by how far it had faded in); the animation
    // drops it once it is out. With stopTime its time stands still meanwhile.
    void fadeOut(float fadeOutTime, bool stopTime = true);

    bool containsBoneMask(const std::string& boneName) const;
    // Restricts the state to the named bone (and, recursive, its descendants) and their slots.
    void addBoneMask(const std::string& boneName, bool recursive = true);
    void removeBoneMask(const std::string& boneName, bool recursive = true);
    void removeAllBoneMask();

    bool isFadeIn() const { return _fadeState < 0; }
    bool isFadeOut() const { return _fadeState > 0; }
    bool isFadeComplete() const { return _fadeState == 0; }
    bool isPlaying() const { return _playing && !isCompleted(); }
    bool isCompleted() const;
    unsigned getCurrentPlayTimes() const;
    float getTotalTime() const { return _duration; }
    float getCurrentTime() const;
    void setCurrentTime(float value);
    const std::string& getName() const { return name; }
    AnimationData* getAnimationData() const { return _animationData; }
    float getFadeProgress() const { return _fadeProgress; }
    bool _fadeOutEnded() const { return _fadeState > 0 && _fadePhase > 0; }

protected:
    void resetForPool() override;

private:
    struct BoneTimelines {
        Bone* bone;
        const TimelineData* translate;
        const TimelineData* rotate;
        const TimelineData* scale;
    };
    struct SlotTimelines {
        Slot* slot;
        const TimelineData* display;
        const TimelineData* color;
        unsigned lastDisplayKey;
    };
    struct DeformTimeline {
        Slot* slot;
        const TimelineData* timeline;
    };
    struct ConstraintTimeline {
        IKConstraint* constraint;
        const TimelineData* timeline;
    };

    void _buildTimelines();
    void _advanceFade(float passedTime);
    void _queueEvent(const char* type);
    void _fireActions(const TimelineData* timeline, float fromFrame, float toFrame, bool inclusiveStart);
    void _fireKeyActions(const TimelineData* timeline, unsigned keyIndex, Slot* slot);
    void _applyTimelines(float frame, float mixWeight);

    bool _playing = true;
    bool _started = false;
    bool _seeked = true;  // the next advance fires the keys at its starting position too
    bool _timelinesDirty = true;
    bool _timeStopsWhileFadingIn = true;
    bool _timeStopsWhileFadingOut = false;
    int _fadeState = -1;     // -1 fading in, 0 faded in, 1 fading out
    int _fadePhase = -1;     // -1 not begun, 0 running, 1 ended
    float _fadeTime = 0.0f;
    float _fadeProgress = 0.0f;
    float _fadeFrom = 0.0f;  // progress when the fade-out began
    float _position = 0.0f;  // start of the played range in the animation, seconds
    float _duration = 0.0f;  // length of the played range, seconds
    float _time = 0.0f;      // played time from the start of the range, over all loops
    std::vector<std::string> _boneMask;
    AnimationData* _animationData = nullptr;
    Armature* _armature = nullptr;
    const unsigned* _frameIndices = nullptr;
    std::vector<BoneTimelines> _boneTimelines;
    std::vector<SlotTimelines> _slotTimelines;
    std::vector<DeformTimeline> _deformTimelines;
    std::vector<ConstraintTimeline> _constraintTimelines;
};

}  // namespace dragonBones
