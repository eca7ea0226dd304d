#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/BaseObject.h"
#include "engine/skeletal/dragonbones-runtime/DragonBones.h"

namespace dragonBones {

class AnimationConfig;
class AnimationData;
class AnimationState;
class Armature;

// Plays an armature's animations: one animation state per playing animation, mixed by layer,
// weight and fade progress.
class Animation : public BaseObject {
    DRAGONBONES_POOLED_CLASS(Animation)

public:
    float timeScale = 1.0f;  // speed of every animation of the armature

    void init(Armature* armature);
    // Advances every state, applies their timelines to the armature, drops faded-out states.
    void advanceTime(float passedTime);
    // Drops every state.
    void reset();
    // Pauses the named state (empty: every state).
    void stop(const std::string& animationName = "");
    AnimationState* playConfig(AnimationConfig* animationConfig);
    // Empty name: resumes the last state, or plays the default animation. playTimes -1: the
    // data's, 0: for ever. Fades out every other state at once.
    AnimationState* play(const std::string& animationName = "", int playTimes = -1);
    // Fades the animation in over fadeInTime seconds (-1: the data's), fading out the states that
    // fadeOutMode names over the same time.
    AnimationState* fadeIn(const std::string& animationName, float fadeInTime = -1.0f, int playTimes = -1,
                           int layer = 0, const std::string& group = "",
                           FadeOutMode fadeOutMode = FadeOutMode::SameLayerAndGroup);
    AnimationState* gotoAndPlayByTime(const std::string& animationName, float time = 0.0f, int playTimes = -1);
    AnimationState* gotoAndPlayByFrame(const std::string& animationName, unsigned frame = 0, int playTimes = -1);
    AnimationState* gotoAndPlayByProgress(const std::string& animationName, float progress = 0.0f,
                                          int playTimes = -1);
    AnimationState* gotoAndStopByTime(const std::string& animationName, float time = 0.0f);
    AnimationState* gotoAndStopByFrame(const std::string& animationName, unsigned frame = 0);
    AnimationState* gotoAndStopByProgress(const std::string& animationName, float progress = 0.0f);

    AnimationState* getState(const std::string& animationName) const;
    const std::vector<AnimationState*>& getStates() const { return _animationStates; }
    bool hasAnimation(const std::string& animationName) const;
    bool isPlaying() const;
    // True when there is a state and every state not fading out has completed.
    bool isCompleted() const;
    const std::string& getLastAnimationName() const;
    AnimationState* getLastAnimationState() const { return _lastAnimationState; }
    const std::vector<std::string>& getAnimationNames() const { return _animationNames; }
    const std::map<std::string, AnimationData*>& getAnimations() const { return _animations; }
    void setAnimations(const std::map<std::string, AnimationData*>& value);
    // The animation's scratch configuration, reset, for playConfig.
    AnimationConfig* getAnimationConfig();

    // The stamp of the frame being mixed (see BlendState).
    unsigned _blendStamp = 0;
    // Only one state this frame: at full weight it poses the bones directly.
    bool _singleState = false;
    // The armature may take its bones from the cache of its one state's animation (see
    // Armature::setCacheFrameRate): no flips, no bone offsets.
    bool _cacheEligible = false;
    // Sets the draw order from a z-order key, unless a state above did this frame.
    void _applyZOrder(unsigned stamp, const void* key, const int32_t* pairs, unsigned pairCount);

protected:
    void resetForPool() override;

private:
    void _fadeOut(const AnimationConfig& config, float fadeOutTime);
    void _insertState(AnimationState* state);

    std::vector<std::string> _animationNames;
    std::vector<AnimationState*> _animationStates;  // highest layer first
    std::map<std::string, AnimationData*> _animations;
    Armature* _armature = nullptr;
    AnimationConfig* _animationConfig = nullptr;
    AnimationState* _lastAnimationState = nullptr;
    unsigned _zOrderStamp = 0;
    const void* _zOrderKey = nullptr;  // the z-order key applied last (null: setup order)
};

}  // namespace dragonBones
