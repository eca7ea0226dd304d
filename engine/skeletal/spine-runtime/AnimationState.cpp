#include "engine/skeletal/spine-runtime/AnimationState.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/skeletal/spine-runtime/MathUtil.h"
#include "engine/skeletal/spine-runtime/Skeleton.h"
#include "engine/skeletal/spine-runtime/SkeletonData.h"

namespace spine {

namespace {

// How each timeline of an entry mixes (see computeTimelineModesOf).
enum TimelineMode {
    // Another entry keys the property first: mix from the current pose.
    Subsequent = 0,
    // This entry keys the property first: mix from the setup pose.
    First,
    // The next entry keys the property too: hold this entry's value while it mixes in.
    Hold,
    // Like Hold, but fading out as an entry further on (which lacks the property) mixes in.
    HoldFading
};

const Vector<Timeline*> kNoTimelines;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mix durations

AnimationStateData::AnimationStateData(SkeletonData* skeletonData) : _skeletonData(skeletonData) {}

void AnimationStateData::setMix(const String& fromName, const String& toName, float duration) {
    Animation* from = _skeletonData ? _skeletonData->findAnimation(fromName) : nullptr;
    Animation* to = _skeletonData ? _skeletonData->findAnimation(toName) : nullptr;
    if (!from || !to) {
        logLine("setMix: animation not found: %s", (!from ? fromName : toName).buffer());
        return;
    }
    setMix(from, to, duration);
}

void AnimationStateData::setMix(Animation* from, Animation* to, float duration) {
    if (!from || !to) return;
    _mixes[std::make_pair(from, to)] = duration;
}

float AnimationStateData::getMix(Animation* from, Animation* to) {
    auto it = _mixes.find(std::make_pair(from, to));
    return it != _mixes.end() ? it->second : _defaultMix;
}

// ---------------------------------------------------------------------------------------------
// Track entries

TrackEntry::TrackEntry() = default;

float TrackEntry::getAnimationTime() {
    if (_loop) {
        const float duration = _animationEnd - _animationStart;
        if (duration == 0) return _animationStart;
        return std::fmod(_trackTime, duration) + _animationStart;
    }
    return MathUtil::min(_trackTime + _animationStart, _animationEnd);
}

bool TrackEntry::isComplete() { return _trackTime >= _animationEnd - _animationStart; }

// ---------------------------------------------------------------------------------------------
// State

AnimationState::AnimationState(AnimationStateData* data) : _data(data), _emptyAnimation("<empty>", kNoTimelines, 0) {}

AnimationState::~AnimationState() {
    // A listener deleted the state while a drain delivered to it: the drain stops there.
    if (_deliveryAlive) *_deliveryAlive = false;
    // Every live entry is reachable from the tracks (current, queued, mixing) or waits in the
    // event queue for its end or dispose.
    Vector<TrackEntry*> entries;
    Vector<TrackEntry*> pending;
    for (TrackEntry* entry : _tracks) {
        if (entry) pending.add(entry);
    }
    for (const QueuedEvent& queued : _queue) pending.add(queued.entry);
    for (TrackEntry* entry : _disposed) pending.add(entry);
    dropQueued(_queue.size());
    while (!pending.isEmpty()) {
        TrackEntry* entry = pending.last();
        pending.removeAt(pending.size() - 1);
        if (!entry || entries.contains(entry)) continue;
        entries.add(entry);
        pending.add(entry->_next);
        pending.add(entry->_mixingFrom);
    }
    for (TrackEntry* entry : entries) delete entry;
}

bool AnimationState::checkTrack(size_t trackIndex, const char* operation) {
    if (trackIndex < static_cast<size_t>(MaxTracks)) return true;
    logLine("%s: track index %lld is out of range (0 to %d)", operation,
            static_cast<long long>(static_cast<ptrdiff_t>(trackIndex)), MaxTracks - 1);
    return false;
}

void AnimationState::update(float delta) {
    delta *= _timeScale;
    for (size_t i = 0; i < _tracks.size(); ++i) {
        TrackEntry* current = _tracks[i];
        if (!current) continue;

        current->_animationLast = current->_pendingAnimationLast;
        current->_trackLast = current->_pendingTrackLast;
        float currentDelta = delta * current->_timeScale;

        if (current->_delay > 0) {
            current->_delay -= currentDelta;
            if (current->_delay > 0) continue;
            currentDelta = -current->_delay;
            current->_delay = 0;
        }

        TrackEntry* next = current->_next;
        if (next) {
            // The next entry starts once its delay has passed, keeping the time left over.
            const float nextTime = current->_trackLast - next->_delay;
            if (nextTime >= 0) {
                next->_delay = 0;
                next->_trackTime +=
                    current->_timeScale == 0 ? 0 : (nextTime / current->_timeScale + delta) * next->_timeScale;
                current->_trackTime += currentDelta;
                makeCurrent(i, next, true);
                while (next->_mixingFrom) {
                    next->_mixTime += delta;
                    next = next->_mixingFrom;
                }
                continue;
            }
        } else if (current->_trackLast >= current->_trackEnd && !current->_mixingFrom) {
            // Past the track end with nothing queued and nothing mixing: the track is cleared.
            _tracks[i] = nullptr;
            queue(EventType_End, current);
            disposeQueuedAfter(current);
            continue;
        }

        if (current->_mixingFrom && advanceMixingChain(current, delta)) {
            // Every entry mixed from has finished.
            TrackEntry* from = current->_mixingFrom;
            current->_mixingFrom = nullptr;
            if (from) from->_mixingTo = nullptr;
            while (from) {
                queue(EventType_End, from);
                from = from->_mixingFrom;
            }
        }
        current->_trackTime += currentDelta;
    }
    drain();
}

// Advances the entries mixed from (deepest first) and drops those whose mix is done; true when
// the whole chain is done.
bool AnimationState::advanceMixingChain(TrackEntry* to, float delta) {
    _mixingChain.clear();
    for (TrackEntry* entry = to; entry; entry = entry->_mixingFrom) _mixingChain.add(entry);
    bool finished = true;
    for (size_t k = _mixingChain.size() - 1; k-- > 0;) {
        TrackEntry* current = _mixingChain[k];
        TrackEntry* from = _mixingChain[k + 1];
        from->_animationLast = from->_pendingAnimationLast;
        from->_trackLast = from->_pendingTrackLast;
        // mixTime > 0: the entry mixed from was applied at least once.
        if (current->_mixTime > 0 && current->_mixTime >= current->_mixDuration) {
            // totalAlpha == 0: nothing of it shows any more (a zero mix duration takes one frame).
            if (from->_appliedAlpha == 0 || current->_mixDuration == 0) {
                current->_mixingFrom = from->_mixingFrom;
                if (from->_mixingFrom) from->_mixingFrom->_mixingTo = current;
                current->_alphaAtInterrupt = from->_alphaAtInterrupt;
                queue(EventType_End, from);
            }
            continue;  // `finished` carries over from the deeper entries
        }
        from->_trackTime += delta * from->_timeScale;
        current->_mixTime += delta;
        finished = false;
    }
    return finished;
}

bool AnimationState::apply(Skeleton& skeleton) {
    if (_timelineModesStale) computeTimelineModes();
    bool applied = false;
    for (size_t i = 0; i < _tracks.size(); ++i) {
        TrackEntry* current = _tracks[i];
        if (!current || current->_delay > 0) continue;
        applied = true;

        // Track 0 poses from the setup pose; higher tracks layer as their entry says.
        const MixBlend blend = i == 0 ? MixBlend_First : current->_mixBlend;

        float mix = current->_alpha;
        if (current->_mixingFrom) {
            mix *= applyMixingChain(current, skeleton, blend);
        } else if (current->_trackTime >= current->_trackEnd && !current->_next) {
            mix = 0;  // the last application before the track is cleared: back to setup
        }

        const float animationLast = current->_animationLast, animationTime = current->getAnimationTime();
        Vector<Timeline*>& timelines = current->_animation->getTimelines();
        const size_t timelineCount = timelines.size();
        if ((i == 0 && mix == 1) || blend == MixBlend_Add) {
            for (Timeline* timeline : timelines) {
                timeline->apply(skeleton, animationLast, animationTime, &_events, mix, blend, MixRole_Entering);
            }
        } else {
            if (current->_timelineMode.size() != timelineCount) computeTimelineModes();
            Vector<int>& timelineMode = current->_timelineMode;
            const bool firstFrame = current->_rotationDirections.size() != timelineCount * 2;
            if (firstFrame) current->_rotationDirections.setSize(timelineCount * 2, 0);
            Vector<float>& rotationDirections = current->_rotationDirections;
            for (size_t ii = 0; ii < timelineCount; ++ii) {
                Timeline* timeline = timelines[ii];
                const MixBlend timelineBlend = timelineMode[ii] == Subsequent ? blend : MixBlend_Setup;
                if (timeline->getType() == TimelineType_Rotate) {
                    applyMixedRotation(static_cast<RotateTimeline*>(timeline), skeleton, animationTime, mix,
                                       timelineBlend, rotationDirections, ii * 2, firstFrame);
                } else {
                    timeline->apply(skeleton, animationLast, animationTime, &_events, mix, timelineBlend,
                                    MixRole_Entering);
                }
            }
        }
        queuePassedEvents(current, animationTime);
        _events.clear();
        current->_pendingAnimationLast = animationTime;
        current->_pendingTrackLast = current->_trackTime;
    }
    drain();
    return applied;
}

// Applies the entries mixed from, deepest first; returns the mix of the newest (how far `to`
// has mixed in).
float AnimationState::applyMixingChain(TrackEntry* to, Skeleton& skeleton, MixBlend trackBlend) {
    _mixingChain.clear();
    for (TrackEntry* entry = to; entry; entry = entry->_mixingFrom) _mixingChain.add(entry);
    float mix = 1;
    for (size_t k = _mixingChain.size() - 1; k-- > 0;) {
        TrackEntry* current = _mixingChain[k];
        TrackEntry* from = _mixingChain[k + 1];
        MixBlend blend = trackBlend;
        if (current->_mixDuration == 0) {
            mix = 1;
            if (blend == MixBlend_First) blend = MixBlend_Setup;  // a single frame: from the setup pose
        } else {
            mix = MathUtil::min(1, current->_mixTime / current->_mixDuration);
            if (blend != MixBlend_First) blend = from->_mixBlend;
        }

        Vector<Event*>* events = mix < from->_eventThreshold ? &_events : nullptr;
        const bool attachments = mix < from->_attachmentThreshold;
        const bool drawOrder = mix < from->_drawOrderThreshold;
        const float animationLast = from->_animationLast, animationTime = from->getAnimationTime();
        Vector<Timeline*>& timelines = from->_animation->getTimelines();
        const size_t timelineCount = timelines.size();
        const float heldAlpha = from->_alpha * current->_alphaAtInterrupt, mixedAlpha = heldAlpha * (1 - mix);

        if (blend == MixBlend_Add) {
            for (Timeline* timeline : timelines) {
                timeline->apply(skeleton, animationLast, animationTime, events, mixedAlpha, blend, MixRole_Leaving);
            }
        } else {
            if (from->_timelineMode.size() != timelineCount) computeTimelineModes();
            Vector<int>& timelineMode = from->_timelineMode;
            Vector<TrackEntry*>& holdFadedBy = from->_timelineHoldFadedBy;
            const bool firstFrame = from->_rotationDirections.size() != timelineCount * 2;
            if (firstFrame) from->_rotationDirections.setSize(timelineCount * 2, 0);
            Vector<float>& rotationDirections = from->_rotationDirections;
            from->_appliedAlpha = 0;
            for (size_t i = 0; i < timelineCount; ++i) {
                Timeline* timeline = timelines[i];
                const TimelineType type = timeline->getType();
                MixRole role = MixRole_Leaving;
                MixBlend timelineBlend;
                float alpha;
                switch (timelineMode[i]) {
                    case Subsequent:
                        if (!attachments && type == TimelineType_Attachment) continue;
                        if (!drawOrder && type == TimelineType_DrawOrder) continue;
                        timelineBlend = blend;
                        alpha = mixedAlpha;
                        break;
                    case First:
                        timelineBlend = MixBlend_Setup;
                        alpha = mixedAlpha;
                        break;
                    case Hold:
                        timelineBlend = MixBlend_Setup;
                        alpha = heldAlpha;
                        break;
                    default: {
                        timelineBlend = MixBlend_Setup;
                        TrackEntry* fadedBy = holdFadedBy[i];
                        const float faded = fadedBy && fadedBy->_mixDuration > 0
                                                ? 1 - fadedBy->_mixTime / fadedBy->_mixDuration
                                                : 0;
                        alpha = heldAlpha * MathUtil::max(0, faded);
                        break;
                    }
                }
                from->_appliedAlpha += alpha;
                if (type == TimelineType_Rotate) {
                    applyMixedRotation(static_cast<RotateTimeline*>(timeline), skeleton, animationTime, alpha,
                                       timelineBlend, rotationDirections, i * 2, firstFrame);
                } else {
                    if (timelineBlend == MixBlend_Setup) {
                        if (type == TimelineType_Attachment) {
                            if (attachments) role = MixRole_Entering;
                        } else if (type == TimelineType_DrawOrder) {
                            if (drawOrder) role = MixRole_Entering;
                        }
                    }
                    timeline->apply(skeleton, animationLast, animationTime, events, alpha, timelineBlend, role);
                }
            }
        }
        if (current->_mixDuration > 0) queuePassedEvents(from, animationTime);
        _events.clear();
        from->_pendingAnimationLast = animationTime;
        from->_pendingTrackLast = from->_trackTime;
    }
    return mix;
}

// Mixes a rotation the way it started: the direction taken on the first frame is kept while the
// keyed and current rotations cross each other, so a mix never flips around.
void AnimationState::applyMixedRotation(RotateTimeline* timeline, Skeleton& skeleton, float time, float alpha,
                                        MixBlend blend, Vector<float>& rotationDirections, size_t i,
                                        bool firstFrame) {
    if (firstFrame) rotationDirections[i] = 0;
    if (alpha == 1) {
        timeline->apply(skeleton, 0, time, nullptr, 1, blend, MixRole_Entering);
        return;
    }
    const int boneIndex = timeline->getBoneIndex();
    if (boneIndex < 0 || static_cast<size_t>(boneIndex) >= skeleton.getBones().size()) return;
    Bone* bone = skeleton.getBones()[static_cast<size_t>(boneIndex)];
    if (!bone->isActive()) return;
    Vector<float>& frames = timeline->getFrames();
    const float setupRotation = bone->getData().getRotation();
    float fromRotation, toRotation;
    if (!(time >= frames[0])) {
        if (blend == MixBlend_Setup) {
            bone->setRotation(setupRotation);
            return;
        }
        if (blend != MixBlend_First) return;
        fromRotation = bone->getRotation();
        toRotation = setupRotation;
    } else {
        fromRotation = blend == MixBlend_Setup ? setupRotation : bone->getRotation();
        const size_t last = frames.size() - RotateTimeline::Entries;
        if (time >= frames[last]) {
            toRotation = setupRotation + frames[last + RotateTimeline::Rotation];
        } else {
            const size_t frame = Timeline::binarySearch(frames, time, RotateTimeline::Entries);
            const size_t earlier = frame - RotateTimeline::Entries;
            const float earlierRotation = frames[earlier + RotateTimeline::Rotation];
            const float frameTime = frames[frame], earlierTime = frames[earlier];
            const float fraction = frameTime > earlierTime ? (time - earlierTime) / (frameTime - earlierTime) : 0;
            const float percent = timeline->getCurvePercent(frame / RotateTimeline::Entries - 1, fraction);
            const float keyTurn = MathUtil::wrapDegrees(frames[frame + RotateTimeline::Rotation] - earlierRotation);
            toRotation = MathUtil::wrapDegrees(earlierRotation + keyTurn * percent + setupRotation);
        }
    }

    // The turn made: the shortest one, unless the previous frames turned the other way round and
    // the two rotations only crossed (rotationDirections keeps the turn and the shortest turn).
    float turn;
    const float shortestTurn = MathUtil::wrapDegrees(toRotation - fromRotation);
    if (shortestTurn == 0) {
        turn = rotationDirections[i];
    } else {
        float previousTurn, previousShortestTurn;
        if (firstFrame) {
            previousTurn = 0;
            previousShortestTurn = shortestTurn;
        } else {
            previousTurn = rotationDirections[i];
            previousShortestTurn = rotationDirections[i + 1];
        }
        const bool shortestPositive = shortestTurn > 0;
        bool turnPositive = previousTurn >= 0;
        // A cross at 0 (not at 180) after a full turn is a loop.
        if (MathUtil::sign(previousShortestTurn) != MathUtil::sign(shortestTurn) &&
            MathUtil::abs(previousShortestTurn) <= 90) {
            if (MathUtil::abs(previousTurn) > 180) previousTurn += 360 * MathUtil::sign(previousTurn);
            turnPositive = shortestPositive;
        }
        // Whole turns stay in previousTurn.
        turn = shortestTurn + previousTurn - std::fmod(previousTurn, 360.0f);
        if (turnPositive != shortestPositive) turn += 360 * MathUtil::sign(previousTurn);
        rotationDirections[i] = turn;
    }
    rotationDirections[i + 1] = shortestTurn;
    bone->setRotation(MathUtil::wrapDegrees(fromRotation + turn * alpha));
}

// Queues the events fired by the last application and, between them, complete when a loop
// ended or the animation reached its end.
void AnimationState::queuePassedEvents(TrackEntry* entry, float animationTime) {
    const float animationStart = entry->_animationStart, animationEnd = entry->_animationEnd;
    const float duration = animationEnd - animationStart;
    const float trackLastWrapped = duration != 0 ? std::fmod(entry->_trackLast, duration) : entry->_trackLast;

    // Events before the end of the loop come before complete.
    size_t i = 0;
    const size_t n = _events.size();
    for (; i < n; ++i) {
        Event* event = _events[i];
        if (event->getTime() < trackLastWrapped) break;
        if (event->getTime() > animationEnd) continue;  // outside the played part of the animation
        queue(EventType_Event, entry, event);
    }

    bool complete;
    if (entry->_loop) {
        complete = duration == 0 || trackLastWrapped > std::fmod(entry->_trackTime, duration);
    } else {
        complete = animationTime >= animationEnd && entry->_animationLast < animationEnd;
    }
    if (complete) queue(EventType_Complete, entry);

    for (; i < n; ++i) {
        Event* event = _events[i];
        if (event->getTime() < animationStart) continue;
        queue(EventType_Event, entry, event);
    }
}

void AnimationState::clearTracks() {
    const bool wasDisabled = _deliveryHeld;
    _deliveryHeld = true;
    for (size_t i = 0; i < _tracks.size(); ++i) clearTrack(i);
    _tracks.clear();
    _deliveryHeld = wasDisabled;
    drain();
}

void AnimationState::clearTrack(size_t trackIndex) {
    if (trackIndex >= _tracks.size()) {
        if (trackIndex >= static_cast<size_t>(MaxTracks)) checkTrack(trackIndex, "clearTrack");
        return;
    }
    TrackEntry* current = _tracks[trackIndex];
    if (!current) return;
    queue(EventType_End, current);
    disposeQueuedAfter(current);
    TrackEntry* entry = current;
    while (TrackEntry* from = entry->_mixingFrom) {
        queue(EventType_End, from);
        entry->_mixingFrom = nullptr;
        entry->_mixingTo = nullptr;
        entry = from;
    }
    _tracks[trackIndex] = nullptr;
    drain();
}

TrackEntry* AnimationState::setAnimation(size_t trackIndex, const String& animationName, bool loop) {
    Animation* animation = _data && _data->getSkeletonData() ? _data->getSkeletonData()->findAnimation(animationName)
                                                             : nullptr;
    if (!animation) {
        logLine("setAnimation: animation not found: %s", animationName.buffer());
        return nullptr;
    }
    return setAnimation(trackIndex, animation, loop);
}

TrackEntry* AnimationState::setAnimation(size_t trackIndex, Animation* animation, bool loop) {
    if (!animation) {
        logLine("setAnimation: no animation given");
        return nullptr;
    }
    if (!checkTrack(trackIndex, "setAnimation")) return nullptr;
    bool interrupt = true;
    TrackEntry* current = trackOrGrow(trackIndex);
    if (current) {
        if (current->_pendingTrackLast == -1) {
            // Never applied: replace it instead of mixing from it.
            _tracks[trackIndex] = current->_mixingFrom;
            queue(EventType_Interrupt, current);
            queue(EventType_End, current);
            disposeQueuedAfter(current);
            current = current->_mixingFrom;
            interrupt = false;
        } else {
            disposeQueuedAfter(current);
        }
    }
    TrackEntry* entry = newTrackEntry(trackIndex, animation, loop, current);
    makeCurrent(trackIndex, entry, interrupt);
    return drainKeeping(entry);
}

TrackEntry* AnimationState::addAnimation(size_t trackIndex, const String& animationName, bool loop, float delay) {
    Animation* animation = _data && _data->getSkeletonData() ? _data->getSkeletonData()->findAnimation(animationName)
                                                             : nullptr;
    if (!animation) {
        logLine("addAnimation: animation not found: %s", animationName.buffer());
        return nullptr;
    }
    return addAnimation(trackIndex, animation, loop, delay);
}

TrackEntry* AnimationState::addAnimation(size_t trackIndex, Animation* animation, bool loop, float delay) {
    if (!animation) {
        logLine("addAnimation: no animation given");
        return nullptr;
    }
    if (!checkTrack(trackIndex, "addAnimation")) return nullptr;
    return queueEntry(trackIndex, animation, loop, delay, nullptr);
}

// Queues after the track's last entry. With a delay <= 0 the entry starts `delay` seconds after
// the moment its mix must begin to end with the previous entry's animation (its next loop end
// when looping).
TrackEntry* AnimationState::queueEntry(size_t trackIndex, Animation* animation, bool loop, float delay,
                                       const float* mixDuration) {
    TrackEntry* last = trackOrGrow(trackIndex);
    if (last) {
        while (last->_next) last = last->_next;
    }
    TrackEntry* entry = newTrackEntry(trackIndex, animation, loop, last);
    if (mixDuration) entry->_mixDuration = *mixDuration;
    if (last && delay <= 0) {
        const float duration = last->_animationEnd - last->_animationStart;
        if (duration != 0) {
            if (last->_loop) {
                delay += duration * (1 + std::floor(last->_trackTime / duration));
            } else {
                delay += MathUtil::max(duration, last->_trackTime);
            }
            delay -= entry->_mixDuration;
        } else {
            delay = last->_trackTime;
        }
    }
    entry->_delay = delay;
    if (last) {
        last->_next = entry;
        return entry;
    }
    makeCurrent(trackIndex, entry, true);
    return drainKeeping(entry);
}

TrackEntry* AnimationState::setEmptyAnimation(size_t trackIndex, float mixDuration) {
    if (!checkTrack(trackIndex, "setEmptyAnimation")) return nullptr;
    TrackEntry* entry = setAnimation(trackIndex, &_emptyAnimation, false);
    if (entry) {
        entry->_mixDuration = mixDuration;
        entry->_trackEnd = mixDuration;
    }
    return entry;
}

TrackEntry* AnimationState::addEmptyAnimation(size_t trackIndex, float mixDuration, float delay) {
    if (!checkTrack(trackIndex, "addEmptyAnimation")) return nullptr;
    TrackEntry* entry = queueEntry(trackIndex, &_emptyAnimation, false, delay, &mixDuration);
    if (entry) entry->_trackEnd = mixDuration;
    return entry;
}

void AnimationState::setEmptyAnimations(float mixDuration) {
    const bool wasDisabled = _deliveryHeld;
    _deliveryHeld = true;
    for (size_t i = 0; i < _tracks.size(); ++i) {
        if (_tracks[i]) setEmptyAnimation(i, mixDuration);
    }
    _deliveryHeld = wasDisabled;
    drain();
}

TrackEntry* AnimationState::getCurrent(size_t trackIndex) {
    if (trackIndex >= _tracks.size()) {
        if (trackIndex >= static_cast<size_t>(MaxTracks)) checkTrack(trackIndex, "getCurrent");
        return nullptr;
    }
    return _tracks[trackIndex];
}

void AnimationState::disableQueue() { _queueDisabled = true; }

void AnimationState::enableQueue() {
    _queueDisabled = false;
    drain();
}

TrackEntry* AnimationState::trackOrGrow(size_t index) {
    if (index < _tracks.size()) return _tracks[index];
    _tracks.setSize(index + 1, nullptr);
    return nullptr;
}

TrackEntry* AnimationState::newTrackEntry(size_t trackIndex, Animation* animation, bool loop, TrackEntry* last) {
    auto* entry = new TrackEntry();
    entry->_state = this;
    entry->_trackIndex = static_cast<int>(trackIndex);
    entry->_animation = animation;
    entry->_loop = loop;
    entry->_animationEnd = animation->getDuration();
    entry->_trackEnd = FLT_MAX;
    entry->_mixDuration = last && _data ? _data->getMix(last->_animation, animation) : 0;
    return entry;
}

void AnimationState::makeCurrent(size_t index, TrackEntry* current, bool interrupt) {
    TrackEntry* from = trackOrGrow(index);
    _tracks[index] = current;
    if (from) {
        if (interrupt) queue(EventType_Interrupt, from);
        current->_mixingFrom = from;
        from->_mixingTo = current;
        current->_mixTime = 0;
        // An entry interrupted while it was still mixing in keeps showing only as much as it had.
        if (from->_mixingFrom && from->_mixDuration > 0) {
            current->_alphaAtInterrupt *= MathUtil::min(1, from->_mixTime / from->_mixDuration);
        }
        from->_rotationDirections.clear();
    }
    queue(EventType_Start, current);
}

void AnimationState::disposeQueuedAfter(TrackEntry* entry) {
    for (TrackEntry* next = entry->_next; next; next = next->_next) queue(EventType_Dispose, next);
    entry->_next = nullptr;
}

void AnimationState::computeTimelineModes() {
    _timelineModesStale = false;
    _claimedProperties.clear();
    for (TrackEntry* entry : _tracks) {
        if (!entry) continue;
        while (entry->_mixingFrom) entry = entry->_mixingFrom;
        do {
            if (!entry->_mixingTo || entry->_mixBlend != MixBlend_Add) computeTimelineModesOf(entry);
            entry = entry->_mixingTo;
        } while (entry);
    }
}

// Oldest entries claim their properties first. An entry mixing out holds a property (instead of
// fading it toward the setup pose) when the entry mixing in keys it too, so a crossfade between
// two poses never dips through the setup pose.
void AnimationState::computeTimelineModesOf(TrackEntry* entry) {
    TrackEntry* to = entry->_mixingTo;
    Vector<Timeline*>& timelines = entry->_animation->getTimelines();
    const size_t timelineCount = timelines.size();
    Vector<int>& timelineMode = entry->_timelineMode;
    timelineMode.setSize(timelineCount, Subsequent);
    Vector<TrackEntry*>& holdFadedBy = entry->_timelineHoldFadedBy;
    holdFadedBy.clear();
    holdFadedBy.setSize(timelineCount, nullptr);

    if (to && to->_holdPrevious) {
        for (size_t i = 0; i < timelineCount; ++i) {
            claimProperty(timelines[i]->getPropertyId());
            timelineMode[i] = Hold;
        }
        return;
    }

    for (size_t i = 0; i < timelineCount; ++i) {
        Timeline* timeline = timelines[i];
        const int id = timeline->getPropertyId();
        if (!claimProperty(id)) {
            timelineMode[i] = Subsequent;
            continue;
        }
        const TimelineType type = timeline->getType();
        if (!to || type == TimelineType_Attachment || type == TimelineType_DrawOrder || type == TimelineType_Event ||
            !to->_animation->hasTimeline(id)) {
            timelineMode[i] = First;
            continue;
        }
        timelineMode[i] = Hold;
        for (TrackEntry* next = to->_mixingTo; next; next = next->_mixingTo) {
            if (next->_animation->hasTimeline(id)) continue;
            if (entry->_mixDuration > 0) {
                timelineMode[i] = HoldFading;
                holdFadedBy[i] = next;
            }
            break;
        }
    }
}

// Adds the id to the set of claimed properties; false when it was already there.
bool AnimationState::claimProperty(int id) {
    auto it = std::lower_bound(_claimedProperties.begin(), _claimedProperties.end(), id);
    if (it != _claimedProperties.end() && *it == id) return false;
    const size_t at = static_cast<size_t>(it - _claimedProperties.begin());
    _claimedProperties.add(id);
    for (size_t i = _claimedProperties.size() - 1; i > at; --i) _claimedProperties[i] = _claimedProperties[i - 1];
    _claimedProperties[at] = id;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Event queue

void AnimationState::queue(EventType type, TrackEntry* entry, Event* event) {
    if (event) event->reference();
    _queue.add(QueuedEvent{type, entry, event});
    if (type == EventType_Start || type == EventType_End) _timelineModesStale = true;
}

void AnimationState::dropQueued(size_t count) {
    // Out of the queue first: an event let go may be the last of its timeline's, and what its
    // deletion runs (the dispose hook) finds the queue whole.
    Vector<Event*> events;
    for (size_t i = 0; i < count; ++i) {
        if (_queue[i].event) events.add(_queue[i].event);
    }
    if (count >= _queue.size()) {
        _queue.clear();
    } else {
        for (size_t i = 0; i < count; ++i) _queue.removeAt(0);
    }
    for (Event* event : events) Event::release(event);
}

TrackEntry* AnimationState::drainKeeping(TrackEntry* result) {
    TrackEntry** saved = _resultSlot;
    _resultSlot = &result;
    if (!drain()) return nullptr;  // the state went, and its entries with it
    _resultSlot = saved;
    return result;
}

// Delivers the queued events in order. Listeners may call any operation of the state: what they
// queue is delivered by this same loop, never from a nested one. Entries are freed after the
// loop, once their dispose event was delivered. A listener may also delete the state itself (its
// owner re-initialised or collected): the loop then stops at once and false tells the caller,
// which must not touch the state either.
bool AnimationState::drain() {
    if (_deliveryHeld || _queueDisabled) return true;
    _deliveryHeld = true;
    bool alive = true;
    _deliveryAlive = &alive;
    size_t delivered = 0;
    for (; delivered < _queue.size() && !_queueDisabled; ++delivered) {
        const QueuedEvent queued = _queue[delivered];
        if (!deliver(queued, alive)) return false;
    }
    _deliveryAlive = nullptr;
    // A listener that disabled the queue leaves the rest for enableQueue().
    dropQueued(delivered);
    for (TrackEntry* entry : _disposed) {
        if (_resultSlot && *_resultSlot == entry) *_resultSlot = nullptr;
        delete entry;
    }
    _disposed.clear();
    _deliveryHeld = false;
    return true;
}

bool AnimationState::deliver(const QueuedEvent& queued, const bool& alive) {
    TrackEntry* entry = queued.entry;
    // Each listener runs as a copy (it may replace itself), and once it returns nothing is touched
    // unless the state is still there.
    auto notify = [this, entry, &alive](EventType type, Event* event) {
        if (entry->_listener) {
            const AnimationStateListener listener = entry->_listener;
            listener(this, type, entry, event);
            if (!alive) return false;
        }
        if (_listener) {
            const AnimationStateListener listener = _listener;
            listener(this, type, entry, event);
        }
        return alive;
    };
    switch (queued.type) {
        case EventType_Start:
        case EventType_Interrupt:
        case EventType_Complete:
            return notify(queued.type, nullptr);
        case EventType_End:
            if (!notify(EventType_End, nullptr) || !notify(EventType_Dispose, nullptr)) return false;
            _disposed.add(entry);
            return true;
        case EventType_Dispose:
            if (!notify(EventType_Dispose, nullptr)) return false;
            _disposed.add(entry);
            return true;
        case EventType_Event:
            return notify(EventType_Event, queued.event);
    }
    return true;
}

}  // namespace spine
