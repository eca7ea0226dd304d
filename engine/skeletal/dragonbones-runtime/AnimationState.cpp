/*
 * AnimationState plays one AnimationData on an Armature. init copies an AnimationConfig once. On
 * each tick, advanceTime rebuilds the per-target timeline lists if the bone mask changed, advances
 * the fade and the playhead, fires key-frame actions and loop and completion events, and then
 * calls _applyTimelines. _applyTimelines samples every timeline at the current frame and sets or
 * blends the result into bones, slots, deforms, IK constraints and z-order, weighted by weight ×
 * fade progress. Sampling looks up the key shown at each whole frame in the DragonBonesData
 * frameIndices table. Events are queued on the armature only when a listener for them exists.
 */
#include "engine/skeletal/dragonbones-runtime/AnimationState.h"

#include <climits>
#include <cmath>

#include "engine/skeletal/dragonbones-runtime/Animation.h"
#include "engine/skeletal/dragonbones-runtime/AnimationData.h"
#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/Bone.h"
#include "engine/skeletal/dragonbones-runtime/Constraint.h"
#include "engine/skeletal/dragonbones-runtime/DisplayData.h"
#include "engine/skeletal/dragonbones-runtime/DragonBonesData.h"
#include "engine/skeletal/dragonbones-runtime/EventObject.h"
#include "engine/skeletal/dragonbones-runtime/Slot.h"
#include "engine/skeletal/dragonbones-runtime/UserData.h"

namespace dragonBones {

namespace {

// The result of one sample: the key shown, the key it tweens towards (the same key when it does
// not tween), the eased progress, and the index of the shown key.
struct Sampled {
    const KeyFrame* key;
    const KeyFrame* next;
    float progress;
    unsigned index;
};

// Eased progress 0..1 through the key's tween. The quadratic tweens move from the linear
// progress towards their curve by the key's easing. Curves are sampled at (i + 1) / (n + 1) for
// n samples, with 0 at the start and 1 at the end, and read linearly in between.
inline float ease(const TimelineData& timeline, const KeyFrame& key, float progress) {
    // For the quadratic types, easing 0 gives linear progress and easing 1 gives the full curve.
    // For example, EaseInQuad at progress 0.5 with easing 1 gives 0.5 + (0.25 − 0.5) = 0.25.
    switch (key.tweenType) {
        case TweenType::Linear:
            return progress;
        case TweenType::EaseInQuad:
            return progress + (progress * progress - progress) * key.easing;
        case TweenType::EaseOutQuad:
            return progress + ((1.0f - (1.0f - progress) * (1.0f - progress)) - progress) * key.easing;
        case TweenType::EaseInOutQuad: {
            const float inOut = progress < 0.5f ? 2.0f * progress * progress
                                                : 1.0f - 2.0f * (1.0f - progress) * (1.0f - progress);
            return progress + (inOut - progress) * key.easing;
        }
        case TweenType::Curve: {
            const unsigned sampleCount = key.curveCount;
            if (sampleCount == 0) return progress;
            const float* samples = timeline.curves.data() + key.curveOffset;
            // Which stretch between samples the progress falls in, and how far along it.
            const float stretchPosition = progress * static_cast<float>(sampleCount + 1);
            const unsigned stretch = static_cast<unsigned>(stretchPosition);
            // Progress 1 lands at n + 1, which is past the last stretch.
            if (stretch >= sampleCount + 1) return 1.0f;
            const float from = stretch == 0 ? 0.0f : samples[stretch - 1];
            const float to = stretch < sampleCount ? samples[stretch] : 1.0f;
            return from + (to - from) * (stretchPosition - static_cast<float>(stretch));
        }
        case TweenType::None:
        default:
            // A key that does not tween keeps its own value.
            return 0.0f;
    }
}

// The key shown at whole frame `whole` (frame lies in [whole, whole + 1)) and the progress
// towards the next key.
inline __attribute__((always_inline)) bool sampleAt(const TimelineData& timeline, const unsigned* frameIndices,
                                                    float frame, unsigned whole, Sampled& out) {
    if (timeline.frames.empty()) return false;
    // The table maps each whole frame of this timeline, counted from frameIndicesOffset, to the
    // key shown there. FramePosition lets whole reach frameCount.
    const unsigned index = frameIndices[timeline.frameIndicesOffset + whole];
    const KeyFrame& key = timeline.frames[index];
    out.index = index;
    out.key = &key;
    if (!key.tweens) {
        // Pointing next at the key itself makes lerpValue return the key's own value.
        out.next = &key;
        out.progress = 0.0f;
        return true;
    }
    out.next = &timeline.frames[index + 1];
    // For example, a key with start 10 and duration 4 (inverse 0.25) sampled at frame 11 gives
    // 0.25. The clamp holds frames that fall just outside the key.
    float progress = (frame - key.start) * key.inverseDuration;
    if (progress < 0.0f) progress = 0.0f;
    if (progress > 1.0f) progress = 1.0f;
    // Linear progress skips the call to ease.
    out.progress = key.tweenType == TweenType::Linear ? progress : ease(timeline, key, progress);
    return true;
}

// Where the animation's frame `frame` lies, clamped to the animation.
struct FramePosition {
    float frame;
    unsigned whole;

    FramePosition(float value, unsigned frameCount) {
        // The comparison is false for NaN, so NaN becomes 0.
        frame = value >= 0.0f ? value : 0.0f;  // NaN too
        // whole can equal frameCount at the very end of the animation.
        if (frame > static_cast<float>(frameCount)) frame = static_cast<float>(frameCount);
        whole = static_cast<unsigned>(frame);
        if (whole > frameCount) whole = frameCount;
    }
};

// The same for any timeline: one that runs at its own speed or ahead of the animation first maps
// the frame to its own.
inline __attribute__((always_inline)) bool sample(const TimelineData& timeline, const unsigned* frameIndices,
                                                  unsigned frameCount, const FramePosition& at, Sampled& out) {
    // Without a frame index table, nothing is sampled.
    if (!frameIndices) return false;
    if (!timeline.ownTime) return sampleAt(timeline, frameIndices, at.frame, at.whole, out);
    // Wrapped into the animation when the speed or the lead takes it outside.
    float ownFrame = at.frame * timeline.scale + timeline.offset * static_cast<float>(frameCount);
    if (frameCount > 0 && (ownFrame < 0.0f || ownFrame > static_cast<float>(frameCount))) {
        ownFrame = std::fmod(ownFrame, static_cast<float>(frameCount));
        // fmod keeps the sign of its first argument, so a negative result is moved up by one frame
        // count.
        if (ownFrame < 0.0f) ownFrame += static_cast<float>(frameCount);
    }
    const FramePosition own(ownFrame, frameCount);
    return sampleAt(timeline, frameIndices, own.frame, own.whole, out);
}

// Value number valueIndex of the sampled key, moved towards the next key's by the progress.
inline float lerpValue(const std::vector<float>& values, const Sampled& sampled, unsigned valueIndex) {
    // A value sits at its key's valueOffset plus valueIndex. When key and next are the same, the
    // key's value comes back unchanged.
    const float from = values[sampled.key->valueOffset + valueIndex];
    const float to = values[sampled.next->valueOffset + valueIndex];
    return from + (to - from) * sampled.progress;
}

}  // namespace

void AnimationState::init(Armature* armature, AnimationData* animationData, AnimationConfig* config) {
    // Ignored when the state is already initialised or any argument is null, so init takes effect
    // once per use from the pool.
    if (_animationData || !armature || !animationData || !config) return;
    _armature = armature;
    _animationData = animationData;
    name = config->name.empty() ? animationData->name : config->name;
    group = config->group;
    layer = config->layer;
    // A negative configured count takes the data's count. A result of 0 means the state plays for
    // ever.
    playTimes = config->playTimes < 0 ? static_cast<int>(animationData->playTimes) : config->playTimes;
    timeScale = config->timeScale == AnimationConfig::UNSET_TIME_SCALE || !std::isfinite(config->timeScale)
                    ? 1.0f
                    : config->timeScale;
    weight = config->weight;
    additiveBlending = config->additiveBlending;
    displayControl = config->displayControl;
    keyFrameActionsEnabled = config->keyFrameActionsEnabled;
    _timeStopsWhileFadingIn = config->timeStopsWhileFadingIn;
    autoFadeOutTime = config->autoFadeOutTime;
    // A fade-in time that is not positive gives fadeTotalTime 0, so the fade ends on the first
    // advance.
    fadeTotalTime = config->fadeInTime > 0.0f ? config->fadeInTime : 0.0f;
    const float length = animationData->duration;
    // fmax turns a NaN position into 0. A NaN length is caught by the finiteness test below.
    _position = std::fmin(std::fmax(config->position, 0.0f), length);
    if (!std::isfinite(_position)) _position = 0.0f;
    // For example, with length 3, position 1 and a configured duration of 1.5, _duration is min(2,
    // 1.5) = 1.5. A configured -1 keeps 2.
    _duration = length - _position;
    if (config->duration >= 0.0f && config->duration < _duration) _duration = config->duration;
    _boneMask = config->boneMask;
    const ArmatureData* armatureData = animationData->parent;
    const DragonBonesData* data = armatureData ? armatureData->parent : nullptr;
    // Left null when there is no table, in which case sample returns false for every timeline.
    _frameIndices = data && !data->frameIndices.empty() ? data->frameIndices.data() : nullptr;
    // The lists are built lazily, at the next advanceTime.
    _timelinesDirty = true;
}

bool AnimationState::isCompleted() const {
    // A state that plays for ever (playTimes 0), or one that has not advanced yet, never
    // completes.
    return _started && playTimes > 0 && _time >= _duration * static_cast<float>(playTimes);
}

namespace {

// With a finite playTimes the index is clamped to the last loop, so the final instant maps to the
// end of that loop rather than to 0. For example, with duration 2, playTimes 3 and time 6, floor
// gives 3, which is clamped to 2, and the current time is 6 − 4 = 2.
unsigned loopOf(float time, float duration, int playTimes) {
    if (duration <= 0.0f) return 0;
    float loops = std::floor(time / duration);
    if (loops < 0.0f) loops = 0.0f;
    // The cap keeps the float-to-unsigned conversion in range.
    unsigned loop = loops > 4.0e9f ? 4000000000u : static_cast<unsigned>(loops);
    if (playTimes > 0 && loop >= static_cast<unsigned>(playTimes)) loop = static_cast<unsigned>(playTimes) - 1;
    return loop;
}

}  // namespace

unsigned AnimationState::getCurrentPlayTimes() const {
    // For a zero-length state the count jumps straight from 0 to playTimes when it completes.
    if (_duration <= 0.0f) return isCompleted() ? static_cast<unsigned>(playTimes) : 0;
    const float loops = std::floor(_time / _duration);
    unsigned value = loops > 4.0e9f ? 4000000000u : static_cast<unsigned>(loops);
    // Unlike loopOf, this count may reach playTimes, because it counts finished loops rather than
    // naming the current one.
    if (playTimes > 0 && value > static_cast<unsigned>(playTimes)) value = static_cast<unsigned>(playTimes);
    return value;
}

float AnimationState::getCurrentTime() const {
    const unsigned loop = loopOf(_time, _duration, playTimes);
    return _position + (_time - static_cast<float>(loop) * _duration);
}

// value is in animation time and stays within the current loop. For example, with _position 1,
// _duration 2 and _time 5 (loop 2), a value of 2.5 gives local 1.5, so _time becomes 5.5.
void AnimationState::setCurrentTime(float value) {
    if (!std::isfinite(value)) return;
    float local = value - _position;
    if (local < 0.0f) local = 0.0f;
    if (local > _duration) local = _duration;
    const unsigned loop = loopOf(_time, _duration, playTimes);
    _time = static_cast<float>(loop) * _duration + local;
    // The next advance then fires the key actions at the new position, counting a key at that
    // position itself.
    _seeked = true;
}

void AnimationState::play() { _playing = true; }

void AnimationState::stop() { _playing = false; }

// _fadeState 1 means fading out, and phase -1 queues FADE_OUT on the next advance. The total time
// is scaled by the current progress: fading out over 0.4 from progress 0.5 takes 0.2.
void AnimationState::fadeOut(float fadeOutTime, bool stopTime) {
    if (!std::isfinite(fadeOutTime) || fadeOutTime < 0.0f) fadeOutTime = 0.0f;
    _timeStopsWhileFadingOut = stopTime;
    _fadeFrom = _fadeProgress;
    _fadeState = 1;
    _fadePhase = -1;
    _fadeTime = 0.0f;
    fadeTotalTime = fadeOutTime * _fadeFrom;
}

bool AnimationState::containsBoneMask(const std::string& boneName) const {
    // An empty mask covers every bone.
    if (_boneMask.empty()) return true;
    for (const std::string& name_ : _boneMask) {
        if (name_ == boneName) return true;
    }
    return false;
}

// boneName is added even when the armature has no such bone. Recursion adds every bone that the
// root contains, skipping duplicates, and the timeline lists are rebuilt on the next advance.
void AnimationState::addBoneMask(const std::string& boneName, bool recursive) {
    Bone* root = _armature ? _armature->getBone(boneName) : nullptr;
    auto add = [this](const std::string& value) {
        for (const std::string& existing : _boneMask) {
            if (existing == value) return;
        }
        _boneMask.push_back(value);
    };
    add(boneName);
    if (recursive && root) {
        for (Bone* bone : _armature->getBones()) {
            if (root->contains(bone)) add(bone->getName());
        }
    }
    _timelinesDirty = true;
}

// Descendants are dropped only when recursive is set and boneName names a bone of the armature.
void AnimationState::removeBoneMask(const std::string& boneName, bool recursive) {
    Bone* root = _armature ? _armature->getBone(boneName) : nullptr;
    std::vector<std::string> kept;
    for (const std::string& value : _boneMask) {
        bool drop = value == boneName;
        if (!drop && recursive && root) {
            Bone* bone = _armature->getBone(value);
            drop = bone && root->contains(bone);
        }
        if (!drop) kept.push_back(value);
    }
    _boneMask.swap(kept);
    _timelinesDirty = true;
}

void AnimationState::removeAllBoneMask() {
    _boneMask.clear();
    _timelinesDirty = true;
}

// The lists follow the armature's order of bones, slots and constraints. Within one target, a
// later timeline of the same type replaces an earlier one. When a mask is set, slots are filtered
// by their parent bone, and a slot with no parent is left out. Every deform timeline is kept as
// its own entry.
void AnimationState::_buildTimelines() {
    _boneTimelines.clear();
    _slotTimelines.clear();
    _deformTimelines.clear();
    _constraintTimelines.clear();
    _timelinesDirty = false;
    const AnimationData& data = *_animationData;
    for (Bone* bone : _armature->getBones()) {
        if (!containsBoneMask(bone->getName())) continue;
        const std::vector<TimelineData*>* list = data.getBoneTimelines(bone->getName());
        if (!list) continue;
        BoneTimelines entry{bone, nullptr, nullptr, nullptr};
        for (const TimelineData* timeline : *list) {
            if (timeline->type == TimelineType::BoneTranslate) entry.translate = timeline;
            if (timeline->type == TimelineType::BoneRotate) entry.rotate = timeline;
            if (timeline->type == TimelineType::BoneScale) entry.scale = timeline;
        }
        _boneTimelines.push_back(entry);
    }
    for (Slot* slot : _armature->getSlots()) {
        if (!_boneMask.empty() && (!slot->getParent() || !containsBoneMask(slot->getParent()->getName()))) continue;
        const std::vector<TimelineData*>* list = data.getSlotTimelines(slot->getName());
        if (!list) continue;
        // UINT_MAX stands for "no key shown yet", so the first display sample fires that key's
        // actions.
        SlotTimelines entry{slot, nullptr, nullptr, UINT_MAX};
        for (const TimelineData* timeline : *list) {
            if (timeline->type == TimelineType::SlotDisplay) entry.display = timeline;
            if (timeline->type == TimelineType::SlotColor) entry.color = timeline;
            if (timeline->type == TimelineType::SlotDeform) _deformTimelines.push_back({slot, timeline});
        }
        // A slot that has only deform timelines gets no entry here.
        if (entry.display || entry.color) _slotTimelines.push_back(entry);
    }
    for (Constraint* constraint : _armature->getConstraints()) {
        const ConstraintData* constraintData = constraint->getConstraintData();
        if (!constraintData) continue;
        const std::vector<TimelineData*>* list = data.getConstraintTimelines(constraintData->name);
        if (!list) continue;
        for (const TimelineData* timeline : *list) {
            if (timeline->type == TimelineType::IKConstraint) {
                _constraintTimelines.push_back({static_cast<IKConstraint*>(constraint), timeline});
            }
        }
    }
}

void AnimationState::_queueEvent(const char* type) {
    // With no listener, no event object is taken from the pool.
    if (!_armature->_hasEventListener(type)) return;
    EventObject* event = BaseObject::takeFromPool<EventObject>();
    if (!event) return;
    event->type = type;
    event->armature = _armature;
    event->animationState = this;
    event->time = getCurrentTime();
    _armature->_queueEvent(event);
}

void AnimationState::_fireKeyActions(const TimelineData* timeline, unsigned keyIndex, Slot* slot) {
    const KeyFrame& key = timeline->frames[keyIndex];
    const ArmatureData* armatureData = _animationData->parent;
    if (!armatureData) return;
    // The key's time in seconds. For example, duration 2 with frameCount 48 puts a key at frame 12
    // at 0.5 s.
    const float time = _animationData->frameCount > 0
                           ? _animationData->duration * static_cast<float>(key.position) / _animationData->frameCount
                           : 0.0f;
    for (uint32_t i = 0; i < key.actionCount; ++i) {
        const auto actionIndex = static_cast<std::size_t>(timeline->ints[key.actionOffset + i]);
        // Action indices outside the armature's list are skipped.
        if (actionIndex >= armatureData->actions.size()) continue;
        const ActionData* action = armatureData->actions[actionIndex];
        const bool isEvent = action->type == ActionType::Frame || action->type == ActionType::Sound;
        // Frame and sound events are dropped when nobody listens. All other actions are always
        // buffered.
        if (isEvent && !_armature->_hasEventListener(action->type == ActionType::Frame ? EventObject::FRAME_EVENT
                                                                                        : EventObject::SOUND_EVENT)) {
            continue;
        }
        EventObject* event = BaseObject::takeFromPool<EventObject>();
        if (!event) continue;
        EventObject::actionDataToInstance(action, event, _armature);
        event->armature = _armature;
        event->animationState = this;
        event->time = time;
        if (slot) event->slot = slot;
        if (isEvent) {
            _armature->_queueEvent(event);
        } else {
            _armature->_bufferAction(event, true);
        }
    }
}

// Fires the keys in the direction of travel that lie after fromFrame, up to and including toFrame;
// a key at fromFrame fires only with inclusiveStart. For example, going from 5 to 12 with keys at
// 5, 10 and 12 fires 10 and 12, and also 5 when inclusiveStart is set.
void AnimationState::_fireActions(const TimelineData* timeline, float fromFrame, float toFrame, bool inclusiveStart) {
    const std::vector<KeyFrame>& keys = timeline->frames;
    if (toFrame >= fromFrame) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto position = static_cast<float>(keys[i].position);
            if (position > toFrame) break;
            if (position > fromFrame || (inclusiveStart && position == fromFrame)) {
                _fireKeyActions(timeline, static_cast<unsigned>(i), nullptr);
            }
        }
    } else {
        // Walking backwards fires the keys in the order a reversed playhead meets them.
        for (std::size_t i = keys.size(); i-- > 0;) {
            const auto position = static_cast<float>(keys[i].position);
            if (position < toFrame) break;
            if (position < fromFrame || (inclusiveStart && position == fromFrame)) {
                _fireKeyActions(timeline, static_cast<unsigned>(i), nullptr);
            }
        }
    }
}

void AnimationState::advanceTime(float passedTime, float cacheFrameRate) {
    (void)cacheFrameRate;
    // Nothing happens before init.
    if (!_armature || !_animationData) return;
    if (!std::isfinite(passedTime)) passedTime = 0.0f;
    if (_timelinesDirty) _buildTimelines();

    // Fade, start.
    const bool wasCompleted = isCompleted();
    // The state is fading while it is fading in or out (_fadeState not 0) or while a fade phase is
    // still open.
    const bool fading = _fadeState != 0 || _fadePhase != 0;
    // Phase -1 marks a fade begun since the last advance, so its event goes out once.
    if (fading && _fadePhase < 0) {
        _fadePhase = 0;
        _queueEvent(_fadeState > 0 ? EventObject::FADE_OUT : EventObject::FADE_IN);
    }
    if (!_started) {
        _started = true;
        // A state that starts while it is already fading out gets no START event.
        if (_fadeState <= 0) _queueEvent(EventObject::START);
    }
    if (fading) _advanceFade(passedTime);

    // Playhead.
    const float previous = _time;
    const bool seeked = _seeked;
    _seeked = false;
    // The playhead waits while the state fades in (from the advance that completes the fade it
    // moves) and, when asked, while it fades out.
    const bool timeStands = (_timeStopsWhileFadingIn && _fadeState < 0) || (_timeStopsWhileFadingOut && _fadeState > 0);
    // A negative timeScale plays backwards, and the clamp below stops the playhead at 0.
    if (_playing && !timeStands) _time += passedTime * timeScale;
    // Written as !(>=) so that NaN is reset too.
    if (!(_time >= 0.0f)) _time = 0.0f;
    // With a finite playTimes the playhead stops at the end of the last loop.
    if (playTimes > 0 && _time > _duration * static_cast<float>(playTimes)) _time = _duration * static_cast<float>(playTimes);

    const unsigned frameCount = _animationData->frameCount;
    const float length = _animationData->duration;
    auto frameOf = [&](float local) {
        // Maps time within the loop to a frame of the animation. For example, _position 0.5, local
        // 1, length 2 and frameCount 48 give 1.5 / 2 × 48 = 36.
        return length > 0.0f ? (_position + local) / length * static_cast<float>(frameCount) : 0.0f;
    };
    const unsigned previousLoop = loopOf(previous, _duration, playTimes);
    const unsigned loop = loopOf(_time, _duration, playTimes);
    const float previousFrame = frameOf(previous - static_cast<float>(previousLoop) * _duration);
    const float frame = frameOf(_time - static_cast<float>(loop) * _duration);
    // True only on the advance that completes the state.
    const bool completed = isCompleted() && !wasCompleted;

    // Key-frame actions between the last position and this one, then the loop events. A jump over
    // several loops plays the keys and the loop event once.
    const TimelineData* actions = _animationData->actionTimeline;
    const bool fireActions =
        keyFrameActionsEnabled && _fadeState <= 0 && _playing && actions && (seeked || _time != previous);
    if (loop == previousLoop) {
        if (fireActions) _fireActions(actions, previousFrame, frame, seeked);
    } else {
        // On a loop change, the old loop is played to its end and the new loop from its start
        // inclusively. A jump over several loops is therefore handled as a single wrap.
        if (fireActions) _fireActions(actions, previousFrame, frameOf(_duration), seeked);
        _queueEvent(EventObject::LOOP_COMPLETE);
        if (fireActions) _fireActions(actions, frameOf(0.0f), frame, true);
    }
    if (completed) {
        _queueEvent(EventObject::LOOP_COMPLETE);
        _queueEvent(EventObject::COMPLETE);
        // A non-negative autoFadeOutTime starts the fade-out as soon as the state completes.
        if (autoFadeOutTime >= 0.0f) fadeOut(autoFadeOutTime, true);
    }

    const float mixWeight = weight * _fadeProgress;
    // At zero weight nothing is applied, slots included.
    if (mixWeight > 0.0f) _applyTimelines(frame, mixWeight);
}

void AnimationState::_advanceFade(float passedTime) {
    const bool fadingOut = _fadeState > 0;
    // The absolute value lets negative passed time advance the fade as well.
    _fadeTime += passedTime < 0.0f ? -passedTime : passedTime;
    // For example, with a fade-in total of 0.3, a fade time of 0.15 gives progress 0.5. A fade-out
    // from 0.8 gives 0.4 at its halfway point.
    if (fadeTotalTime <= 0.0f || _fadeTime >= fadeTotalTime) {
        _fadePhase = 1;
        _fadeProgress = fadingOut ? 0.0f : 1.0f;
    } else {
        const float fadedFraction = _fadeTime / fadeTotalTime;
        _fadeProgress = fadingOut ? _fadeFrom * (1.0f - fadedFraction) : fadedFraction;
    }
    if (_fadePhase > 0) {
        _queueEvent(fadingOut ? EventObject::FADE_OUT_COMPLETE : EventObject::FADE_IN_COMPLETE);
        // A finished fade-out keeps _fadeState 1 and phase 1, so its progress stays at 0.
        if (!fadingOut) {
            _fadeState = 0;
            _fadePhase = 0;
        }
    }
}

void AnimationState::_applyTimelines(float frame, float mixWeight) {
    Animation* animation = _armature->getAnimation();
    const unsigned stamp = animation->_blendStamp;
    const unsigned frameCount = _animationData->frameCount;
    const unsigned* indices = _frameIndices;
    const FramePosition at(frame, frameCount);
    Sampled sampled;
    // A single state at full weight without additive blending sets poses directly instead of
    // blending them.
    const bool direct = animation->_singleState && mixWeight == 1.0f && !additiveBlending;

    // With a cache frame rate, the bones of a frame already cached come from the cache.
    bool cached = false;
    if (direct && animation->_cacheEligible && _fadeState == 0 && _boneMask.empty() &&
        _animationData->parent == _armature->getArmatureData() && !_animationData->cachedFrames.empty()) {
        // For example, frame 36 of 48 with duration 2 is time 1.5, which at a cache rate of 24
        // gives index 36, clamped to the cached range.
        const float time = frameCount > 0 ? at.frame * _animationData->duration / static_cast<float>(frameCount) : 0.0f;
        int index = static_cast<int>(time * _animationData->cacheFrameRate);
        const int last = static_cast<int>(_animationData->cachedFrames.size()) - 1;
        if (index > last) index = last;
        if (index < 0) index = 0;
        _armature->_cacheFrameIndex = index;
        _armature->_cacheData = _animationData;
        // The armature receives the index and the data whatever the flag says. Only a flagged
        // frame skips the bone timelines below.
        cached = _animationData->cachedFrames[static_cast<std::size_t>(index)];
        _armature->_cacheHit = cached;
    }

    if (!cached) {
        for (const BoneTimelines& entry : _boneTimelines) {
            // A transform type that has no timeline keeps its default-constructed fields.
            Transform delta;
            if (entry.translate && sample(*entry.translate, indices, frameCount, at, sampled)) {
                delta.x = lerpValue(entry.translate->floats, sampled, 0);
                delta.y = lerpValue(entry.translate->floats, sampled, 1);
            }
            if (entry.rotate && sample(*entry.rotate, indices, frameCount, at, sampled)) {
                delta.rotation = lerpValue(entry.rotate->floats, sampled, 0);
                delta.skew = lerpValue(entry.rotate->floats, sampled, 1);
            }
            if (entry.scale && sample(*entry.scale, indices, frameCount, at, sampled)) {
                delta.scaleX = lerpValue(entry.scale->floats, sampled, 0);
                delta.scaleY = lerpValue(entry.scale->floats, sampled, 1);
            }
            if (direct) {
                entry.bone->setPose(stamp, delta);
            } else {
                entry.bone->blendPose(stamp, layer, mixWeight, additiveBlending, delta);
            }
        }
    }

    // Display changes and z-order come only from states that are not fading out and that have
    // displayControl set.
    const bool controls = displayControl && _fadeState <= 0;
    for (SlotTimelines& entry : _slotTimelines) {
        Slot* slot = entry.slot;
        // The first state to set a slot's display under this blend stamp wins. A non-empty
        // displayController limits control to the state of that name.
        if (entry.display && controls && slot->_displayStamp != stamp &&
            (slot->displayController.empty() || slot->displayController == name) &&
            sample(*entry.display, indices, frameCount, at, sampled)) {
            slot->_displayStamp = stamp;
            slot->setDisplayIndex(entry.display->ints[sampled.key->valueOffset]);
            // A display key's actions fire once, when the shown key changes, not on every frame.
            if (sampled.index != entry.lastDisplayKey) {
                entry.lastDisplayKey = sampled.index;
                if (keyFrameActionsEnabled && sampled.key->actionCount > 0) {
                    _fireKeyActions(entry.display, sampled.index, slot);
                }
            }
        }
        if (entry.color && sample(*entry.color, indices, frameCount, at, sampled)) {
            float values[8];
            // Eight values: four colour multipliers, then four offsets.
            for (unsigned i = 0; i < 8; ++i) values[i] = lerpValue(entry.color->floats, sampled, i);
            slot->blendColor(stamp, layer, mixWeight, additiveBlending, values);
        }
    }

    for (const DeformTimeline& entry : _deformTimelines) {
        const DeformVertices* deform = entry.slot->_deformVertices;
        if (!deform || !deform->meshData) continue;
        const VerticesData* shown = deform->meshData;
        const VerticesData* target = &static_cast<const MeshDisplayData*>(entry.timeline->display)->vertices;
        // The timeline applies to the mesh being shown, or to a shared mesh that inherits its
        // deform from the timeline's mesh.
        const bool match = shown == target || (shown->isShared && shown->inheritDeform && shown->source == target);
        if (!match || !sample(*entry.timeline, indices, frameCount, at, sampled)) continue;
        const std::vector<float>& values = entry.timeline->floats;
        entry.slot->blendDeform(stamp, layer, mixWeight, additiveBlending, values.data() + sampled.key->valueOffset,
                                values.data() + sampled.next->valueOffset, sampled.progress,
                                entry.timeline->valueCount);
    }

    for (const ConstraintTimeline& entry : _constraintTimelines) {
        if (!sample(*entry.timeline, indices, frameCount, at, sampled)) continue;
        const float ikWeight = lerpValue(entry.timeline->floats, sampled, 0);
        // The bend direction is not interpolated; it is taken from the shown key.
        const bool bendPositive = entry.timeline->floats[sampled.key->valueOffset + 1] != 0.0f;
        entry.constraint->blend(stamp, layer, mixWeight, ikWeight, bendPositive);
    }

    const TimelineData* zOrder = _animationData->zOrderTimeline;
    if (zOrder && controls && sample(*zOrder, indices, frameCount, at, sampled)) {
        // The ints are (slot index, offset) pairs, so there are valueCount / 2 of them.
        animation->_applyZOrder(stamp, sampled.key, zOrder->ints.data() + sampled.key->valueOffset,
                                sampled.key->valueCount / 2);
    }
}

void AnimationState::resetForPool() {
    // Events still referring to this state are forgotten before it returns to the pool.
    if (DragonBones* dragonBones = _armature ? _armature->getDragonBones() : nullptr) dragonBones->forgetEventReferences(this);
    keyFrameActionsEnabled = true;
    additiveBlending = false;
    displayControl = true;
    playTimes = 1;
    layer = 0;
    timeScale = 1.0f;
    weight = 1.0f;
    autoFadeOutTime = -1.0f;
    fadeTotalTime = 0.0f;
    name.clear();
    group.clear();
    _playing = true;
    _started = false;
    // The first advance then fires the keys at the start inclusively.
    _seeked = true;
    _timelinesDirty = true;
    _timeStopsWhileFadingIn = true;
    _timeStopsWhileFadingOut = false;
    // A fresh state fades in, and phase -1 queues FADE_IN on its first advance.
    _fadeState = -1;
    _fadePhase = -1;
    _fadeTime = 0.0f;
    _fadeProgress = 0.0f;
    _fadeFrom = 0.0f;
    _position = 0.0f;
    _duration = 0.0f;
    _time = 0.0f;
    _boneMask.clear();
    _animationData = nullptr;
    _armature = nullptr;
    _frameIndices = nullptr;
    _boneTimelines.clear();
    _slotTimelines.clear();
    _deformTimelines.clear();
    _constraintTimelines.clear();
}

}  // namespace dragonBones
