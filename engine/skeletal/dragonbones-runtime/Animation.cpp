/*
 * Plays an armature's animations through pooled AnimationState objects kept highest layer first.
 * play, fadeIn and the goto calls fill one scratch AnimationConfig and go through playConfig,
 * which fades out existing states by the config's fadeOutMode and inserts a new state. Each
 * advanceTime scales the time, takes a new blend stamp, advances every state, removes faded-out
 * ones, then lets bones, slots and constraints finish blending under that stamp. init must come
 * first; without an armature, advanceTime and playConfig do nothing.
 */
#include "engine/skeletal/dragonbones-runtime/Animation.h"

#include "engine/skeletal/dragonbones-runtime/AnimationData.h"
#include "engine/skeletal/dragonbones-runtime/AnimationState.h"
#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/Bone.h"
#include "engine/skeletal/dragonbones-runtime/Constraint.h"
#include "engine/skeletal/dragonbones-runtime/Slot.h"

namespace dragonBones {

namespace {
// Returned by reference from getLastAnimationName, so it must outlive every call.
const std::string kNoAnimationName;
}

void Animation::init(Armature* armature) {
    // Runs once: a second init or a null armature is ignored.
    if (_armature || !armature) return;
    _armature = armature;
    _animationConfig = BaseObject::takeFromPool<AnimationConfig>();
    if (armature->getArmatureData()) setAnimations(armature->getArmatureData()->animations);
}

void Animation::setAnimations(const std::map<std::string, AnimationData*>& value) {
    // Assigning the map to itself would otherwise reset the states for nothing.
    if (&value == &_animations) return;
    // Existing states point at the previous animation data, so they all go back to the pool.
    reset();
    _animations = value;
    _animationNames.clear();
    // Names in data order where the data gives one, then the rest.
    const ArmatureData* data = _armature ? _armature->getArmatureData() : nullptr;
    // Example: data order ["walk","run"], map keys idle, run, walk gives ["walk","run","idle"];
    // data names absent from the map are skipped.
    if (data) {
        for (const std::string& name : data->animationNames) {
            if (_animations.count(name)) _animationNames.push_back(name);
        }
    }
    for (const auto& entry : _animations) {
        bool listed = false;
        for (const std::string& name : _animationNames) listed = listed || name == entry.first;
        if (!listed) _animationNames.push_back(entry.first);
    }
}

void Animation::advanceTime(float passedTime) {
    if (!_armature) return;
    passedTime *= timeScale;
    // Zero is skipped when the counter wraps, so a mixed frame's stamp never equals the 0 that
    // resetForPool sets.
    if (++_blendStamp == 0) _blendStamp = 1;
    const unsigned stamp = _blendStamp;
    // Counted before faded-out states are removed below, so a state leaving this frame still
    // counts.
    _singleState = _animationStates.size() == 1;
    // Cleared every frame so only this frame's states can mark a cache hit.
    _armature->_cacheFrameIndex = -1;
    _armature->_cacheData = nullptr;
    _armature->_cacheHit = false;
    // Caching needs one state, a cache frame rate, no flip, and every bone in AddedToPose mode
    // with an identity offset.
    _cacheEligible = _singleState && _armature->getCacheFrameRate() > 0 && !_armature->_flipX && !_armature->_flipY;
    if (_cacheEligible) {
        static const Transform identity;
        for (const Bone* bone : _armature->getBones()) {
            if (bone->offsetMode != OffsetMode::AddedToPose || bone->offset != identity) {
                _cacheEligible = false;
                break;
            }
        }
    }

    // States advance in list order, highest layer first.
    for (std::size_t i = 0; i < _animationStates.size(); ++i) {
        _animationStates[i]->advanceTime(passedTime, 0.0f);
    }

    // States that have faded out leave; they go back to the pool at the runtime's next advance,
    // after the events that name them were delivered.
    std::size_t out = 0;
    // In-place compaction keeps the order of the states that stay.
    for (std::size_t i = 0; i < _animationStates.size(); ++i) {
        AnimationState* state = _animationStates[i];
        if (state->isFadeOut() && state->getFadeProgress() <= 0.0f && state->_fadeOutEnded()) {
            if (_lastAnimationState == state) _lastAnimationState = nullptr;
            // With a DragonBones runtime the state is buffered and pooled later; without one it is
            // pooled now.
            if (DragonBones* dragonBones = _armature->getDragonBones()) {
                dragonBones->bufferObject(state);
            } else {
                state->returnToPool();
            }
            continue;
        }
        _animationStates[out++] = state;
    }
    _animationStates.resize(out);

    // Bones served from the cache skip blending; slots and constraints always finish under this
    // stamp.
    if (!_armature->_cacheHit) {
        for (Bone* bone : _armature->getBones()) bone->finishBlend(stamp);
    }
    for (Slot* slot : _armature->getSlots()) slot->finishBlend(stamp);
    for (Constraint* constraint : _armature->getConstraints()) {
        static_cast<IKConstraint*>(constraint)->finishBlend(stamp);
    }
    // No state set a z-order this frame but one was applied before, so the setup order comes back.
    if (_zOrderStamp != stamp && _zOrderKey) {
        _zOrderKey = nullptr;
        _armature->_sortZOrder(nullptr, 0);
    }
}

// The first call per stamp wins, which is the highest-layer state since states advance in that
// order; the same key as last time skips the sort.
void Animation::_applyZOrder(unsigned stamp, const void* key, const int32_t* pairs, unsigned pairCount) {
    if (_zOrderStamp == stamp) return;  // a state above already set the order
    _zOrderStamp = stamp;
    if (_zOrderKey == key) return;
    _zOrderKey = key;
    _armature->_sortZOrder(pairCount ? pairs : nullptr, pairCount);
}

void Animation::reset() {
    // Unlike advanceTime, states return to the pool at once, not buffered.
    for (AnimationState* state : _animationStates) state->returnToPool();
    _animationStates.clear();
    _lastAnimationState = nullptr;
}

// Empty name stops every state; otherwise only the state getState picks.
void Animation::stop(const std::string& animationName) {
    if (animationName.empty()) {
        for (AnimationState* state : _animationStates) state->stop();
        return;
    }
    if (AnimationState* state = getState(animationName)) state->stop();
}

// AllUnlessPlaying fades everything here: playConfig has already returned early when the animation
// was playing. States already fading keep their own fade.
void Animation::_fadeOut(const AnimationConfig& config, float fadeOutTime) {
    for (AnimationState* state : _animationStates) {
        bool match = false;
        switch (config.fadeOutMode) {
            case FadeOutMode::None:
                break;
            case FadeOutMode::SameLayer:
                match = state->layer == config.layer;
                break;
            case FadeOutMode::SameGroup:
                match = state->group == config.group;
                break;
            case FadeOutMode::SameLayerAndGroup:
                match = state->layer == config.layer && state->group == config.group;
                break;
            case FadeOutMode::All:
            case FadeOutMode::AllUnlessPlaying:
                match = true;
                break;
        }
        if (match && !state->isFadeOut()) state->fadeOut(fadeOutTime, config.timeStopsWhileFadingOut);
    }
}

// Example: layers [2,1,1,0] and a new layer-1 state gives at 3, after both layer-1 states and
// before layer 0.
void Animation::_insertState(AnimationState* state) {
    // Highest layer first; a new state goes after the states of its layer.
    std::size_t at = 0;
    while (at < _animationStates.size() && _animationStates[at]->layer >= state->layer) ++at;
    _animationStates.insert(_animationStates.begin() + static_cast<std::ptrdiff_t>(at), state);
}

// Null when there is no armature or config, the name is unknown, its data is null, or the pool
// gives no state.
AnimationState* Animation::playConfig(AnimationConfig* animationConfig) {
    if (!_armature || !animationConfig) return nullptr;
    const auto it = _animations.find(animationConfig->animation);
    if (it == _animations.end() || !it->second) return nullptr;
    AnimationData* data = it->second;

    // The same animation already playing, not fading, is returned as is, without a restart.
    if (animationConfig->fadeOutMode == FadeOutMode::AllUnlessPlaying) {
        for (AnimationState* state : _animationStates) {
            if (state->getAnimationData() == data && !state->isFadeOut()) return state;
        }
    }
    // Example: fadeInTime -1 with data 0.3 gives 0.3; fadeOutTime -1 then also gives 0.3.
    const float fadeInTime = animationConfig->fadeInTime < 0.0f ? data->fadeInTime : animationConfig->fadeInTime;
    const float fadeOutTime = animationConfig->fadeOutTime < 0.0f ? fadeInTime : animationConfig->fadeOutTime;
    // Fading runs before the new state is inserted, so the new state is never faded by its own
    // play.
    _fadeOut(*animationConfig, fadeOutTime);

    AnimationState* state = BaseObject::takeFromPool<AnimationState>();
    if (!state) return nullptr;
    state->init(_armature, data, animationConfig);
    // A negative fade-in time is clamped to 0.
    state->fadeTotalTime = fadeInTime > 0.0f ? fadeInTime : 0.0f;
    _insertState(state);
    _lastAnimationState = state;
    return state;
}

AnimationState* Animation::play(const std::string& animationName, int playTimes) {
    std::string name = animationName;
    if (name.empty()) {
        // A paused or running last state that has not completed is resumed instead of restarted.
        if (_lastAnimationState && !_lastAnimationState->isCompleted()) {
            _lastAnimationState->play();
            return _lastAnimationState;
        }
        const ArmatureData* data = _armature ? _armature->getArmatureData() : nullptr;
        if (!data || !data->defaultAnimation) return nullptr;
        name = data->defaultAnimation->name;
    }
    // The shared config is cleared first, so layer and group fall back to the config's defaults.
    AnimationConfig* config = getAnimationConfig();
    config->animation = name;
    config->playTimes = playTimes;
    config->fadeInTime = 0.0f;
    // Fade-in 0 and mode All: every other state starts fading out with a time of 0.
    config->fadeOutMode = FadeOutMode::All;
    return playConfig(config);
}

AnimationState* Animation::fadeIn(const std::string& animationName, float fadeInTime, int playTimes, int layer,
                                  const std::string& group, FadeOutMode fadeOutMode) {
    // fadeInTime goes through unchanged; a negative value makes playConfig use the data's.
    AnimationConfig* config = getAnimationConfig();
    config->animation = animationName;
    config->fadeInTime = fadeInTime;
    config->playTimes = playTimes;
    config->layer = layer;
    config->group = group;
    config->fadeOutMode = fadeOutMode;
    return playConfig(config);
}

AnimationState* Animation::gotoAndPlayByTime(const std::string& animationName, float time, int playTimes) {
    // Goes through play, so every other state fades out regardless of layer.
    AnimationState* state = play(animationName, playTimes);
    if (state) state->setCurrentTime(time);
    return state;
}

AnimationState* Animation::gotoAndPlayByFrame(const std::string& animationName, unsigned frame, int playTimes) {
    const auto it = _animations.find(animationName);
    if (it == _animations.end()) return nullptr;
    const AnimationData* data = it->second;
    // Example: duration 2 s, 40 frames, frame 10 gives 0.5 s; zero frames gives time 0.
    const float time = data->frameCount > 0 ? data->duration * static_cast<float>(frame) / data->frameCount : 0.0f;
    return gotoAndPlayByTime(animationName, time, playTimes);
}

AnimationState* Animation::gotoAndPlayByProgress(const std::string& animationName, float progress, int playTimes) {
    const auto it = _animations.find(animationName);
    if (it == _animations.end()) return nullptr;
    // Example: progress 0.5 of 2 s gives 1 s; progress is not clamped.
    return gotoAndPlayByTime(animationName, it->second->duration * progress, playTimes);
}

AnimationState* Animation::gotoAndStopByTime(const std::string& animationName, float time) {
    // Plays once, then stops at the requested time.
    AnimationState* state = gotoAndPlayByTime(animationName, time, 1);
    if (state) state->stop();
    return state;
}

AnimationState* Animation::gotoAndStopByFrame(const std::string& animationName, unsigned frame) {
    AnimationState* state = gotoAndPlayByFrame(animationName, frame, 1);
    if (state) state->stop();
    return state;
}

AnimationState* Animation::gotoAndStopByProgress(const std::string& animationName, float progress) {
    AnimationState* state = gotoAndPlayByProgress(animationName, progress, 1);
    if (state) state->stop();
    return state;
}

// Searches from the end, matching the state's name; a state not fading out wins, else the first
// fading one found.
AnimationState* Animation::getState(const std::string& animationName) const {
    AnimationState* fading = nullptr;
    for (auto it = _animationStates.rbegin(); it != _animationStates.rend(); ++it) {
        if ((*it)->name != animationName) continue;
        if (!(*it)->isFadeOut()) return *it;
        if (!fading) fading = *it;
    }
    return fading;
}

bool Animation::hasAnimation(const std::string& animationName) const { return _animations.count(animationName) > 0; }

bool Animation::isPlaying() const {
    for (const AnimationState* state : _animationStates) {
        if (state->isPlaying()) return true;
    }
    return false;
}

// Fading states are ignored; with no other state the result is false.
bool Animation::isCompleted() const {
    bool any = false;
    for (const AnimationState* state : _animationStates) {
        if (state->isFadeOut()) continue;
        if (!state->isCompleted()) return false;
        any = true;
    }
    return any;
}

const std::string& Animation::getLastAnimationName() const {
    return _lastAnimationState ? _lastAnimationState->name : kNoAnimationName;
}

// The pool may give null, which callers then pass to playConfig, which returns null.
AnimationConfig* Animation::getAnimationConfig() {
    if (!_animationConfig) _animationConfig = BaseObject::takeFromPool<AnimationConfig>();
    if (_animationConfig) _animationConfig->clear();
    return _animationConfig;
}

// States return to the pool directly and every field goes back to its default so the object can be
// reused.
void Animation::resetForPool() {
    for (AnimationState* state : _animationStates) state->returnToPool();
    if (_animationConfig) _animationConfig->returnToPool();
    timeScale = 1.0f;
    _blendStamp = 0;
    _zOrderStamp = 0;
    _zOrderKey = nullptr;
    _animationNames.clear();
    _animationStates.clear();
    _animations.clear();
    _armature = nullptr;
    _animationConfig = nullptr;
    _lastAnimationState = nullptr;
}

}  // namespace dragonBones
