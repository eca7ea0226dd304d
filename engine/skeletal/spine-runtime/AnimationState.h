#pragma once

// Playing animations on tracks: queueing, crossfading (mixing) from one animation to the next,
// layering tracks, and the events of each track entry's life.

#include <cstddef>
#include <functional>
#include <map>
#include <utility>

#include "engine/skeletal/spine-runtime/Animation.h"
#include "engine/skeletal/spine-runtime/Extension.h"
#include "engine/skeletal/spine-runtime/RendererObjectHolder.h"
#include "engine/skeletal/spine-runtime/SpineString.h"
#include "engine/skeletal/spine-runtime/Vector.h"

namespace spine {

class AnimationState;
class Skeleton;
class SkeletonData;
class TrackEntry;

// Events of a track entry, in the numbering listeners receive.
enum EventType {
    EventType_Start = 0,
    EventType_Interrupt,
    EventType_End,
    EventType_Complete,
    EventType_Dispose,
    EventType_Event
};

// Receives the state, the event type, the entry and (for EventType_Event) the event.
using AnimationStateListener = std::function<void(AnimationState*, EventType, TrackEntry*, Event*)>;

// Mix (crossfade) durations: one per (from, to) pair, else the default.
class AnimationStateData : public ExtensionAllocated {
public:
    explicit AnimationStateData(SkeletonData* skeletonData);

    SkeletonData* getSkeletonData() { return _skeletonData; }
    float getDefaultMix() const { return _defaultMix; }
    void setDefaultMix(float v) { _defaultMix = v; }
    // By animation names; unknown names are logged and ignored.
    void setMix(const String& fromName, const String& toName, float duration);
    void setMix(Animation* from, Animation* to, float duration);
    float getMix(Animation* from, Animation* to);

private:
    SkeletonData* _skeletonData;
    float _defaultMix = 0;
    std::map<std::pair<Animation*, Animation*>, float> _mixes;
};

// One animation played on a track: its timing, mixing and listener. Entries are created by the
// state and freed by it after their dispose event was delivered.
class TrackEntry : public ExtensionAllocated, public RendererObjectHolder {
    friend class AnimationState;

public:
    TrackEntry();

    int getTrackIndex() const { return _trackIndex; }
    Animation* getAnimation() { return _animation; }
    bool getLoop() const { return _loop; }
    void setLoop(bool v) { _loop = v; }
    // When this entry mixes in, the previous entry keeps its pose (no mixing out) until the mix
    // is done.
    bool getHoldPrevious() const { return _holdPrevious; }
    void setHoldPrevious(bool v) { _holdPrevious = v; }
    // Seconds to wait (scaled by the previous entry's time scale) before this entry starts.
    float getDelay() const { return _delay; }
    void setDelay(float v) { _delay = v; }
    // Seconds this entry has played, scaled by its time scale.
    float getTrackTime() const { return _trackTime; }
    void setTrackTime(float v) { _trackTime = v; }
    // Track time at which the track is cleared (when nothing is queued).
    float getTrackEnd() const { return _trackEnd; }
    void setTrackEnd(float v) { _trackEnd = v; }
    float getAnimationStart() const { return _animationStart; }
    void setAnimationStart(float v) { _animationStart = v; }
    float getAnimationEnd() const { return _animationEnd; }
    void setAnimationEnd(float v) { _animationEnd = v; }
    float getAnimationLast() const { return _animationLast; }
    void setAnimationLast(float v) {
        _animationLast = v;
        _pendingAnimationLast = v;
    }
    // The animation time the track time corresponds to (wrapped when looping).
    float getAnimationTime();
    float getTimeScale() const { return _timeScale; }
    void setTimeScale(float v) { _timeScale = v; }
    float getAlpha() const { return _alpha; }
    void setAlpha(float v) { _alpha = v; }
    // While mixing out, events / attachment keys / draw-order keys apply only while
    // mixTime / mixDuration is below the threshold.
    float getEventThreshold() const { return _eventThreshold; }
    void setEventThreshold(float v) { _eventThreshold = v; }
    float getAttachmentThreshold() const { return _attachmentThreshold; }
    void setAttachmentThreshold(float v) { _attachmentThreshold = v; }
    float getDrawOrderThreshold() const { return _drawOrderThreshold; }
    void setDrawOrderThreshold(float v) { _drawOrderThreshold = v; }
    TrackEntry* getNext() { return _next; }
    // Whether at least one loop (or the whole animation) has played.
    bool isComplete();
    float getMixTime() const { return _mixTime; }
    void setMixTime(float v) { _mixTime = v; }
    float getMixDuration() const { return _mixDuration; }
    void setMixDuration(float v) { _mixDuration = v; }
    MixBlend getMixBlend() const { return _mixBlend; }
    void setMixBlend(MixBlend v) { _mixBlend = v; }
    TrackEntry* getMixingFrom() { return _mixingFrom; }
    TrackEntry* getMixingTo() { return _mixingTo; }
    // Forgets the rotation directions taken while mixing (mixing then starts along the shortest
    // way again).
    void resetRotationDirections() { _rotationDirections.clear(); }

    void setListener(const AnimationStateListener& listener) { _listener = listener; }
    const AnimationStateListener& getListener() const { return _listener; }
    // The state that made the entry (and frees it).
    AnimationState* getAnimationState() const { return _state; }

private:
    AnimationState* _state = nullptr;
    int _trackIndex = 0;
    Animation* _animation = nullptr;
    TrackEntry* _next = nullptr;
    TrackEntry* _mixingFrom = nullptr;
    TrackEntry* _mixingTo = nullptr;
    bool _loop = false, _holdPrevious = false;
    float _eventThreshold = 0, _attachmentThreshold = 0, _drawOrderThreshold = 0;
    float _animationStart = 0, _animationEnd = 0, _animationLast = -1, _pendingAnimationLast = -1;
    float _delay = 0, _trackTime = 0, _trackLast = -1, _pendingTrackLast = -1, _trackEnd = 0, _timeScale = 1;
    float _alpha = 1, _mixTime = 0, _mixDuration = 0, _alphaAtInterrupt = 1, _appliedAlpha = 0;
    MixBlend _mixBlend = MixBlend_Replace;
    Vector<int> _timelineMode;
    Vector<TrackEntry*> _timelineHoldFadedBy;
    Vector<float> _rotationDirections;
    AnimationStateListener _listener;
};

class AnimationState : public ExtensionAllocated, public RendererObjectHolder {
public:
    // Tracks at or above this index are refused.
    static constexpr int MaxTracks = 1000;

    explicit AnimationState(AnimationStateData* data);
    // Frees every entry without delivering events. Listeners may delete the state they hear: the
    // operation that delivered the event returns at once (an entry it returns is null).
    ~AnimationState() override;

    // Advances every track by delta seconds (times the state's and entries' time scales),
    // switching to queued entries and finishing mixes.
    void update(float delta);
    // Poses the skeleton from every track; false when no track had an entry to apply.
    bool apply(Skeleton& skeleton);

    // Ends every track's entries at once (the pose stays as it is).
    void clearTracks();
    void clearTrack(size_t trackIndex);
    // Plays the animation on the track now, mixing from the current entry (which is interrupted)
    // and dropping anything queued. Null (and a log line) for a bad track index or animation.
    TrackEntry* setAnimation(size_t trackIndex, Animation* animation, bool loop);
    TrackEntry* setAnimation(size_t trackIndex, const String& animationName, bool loop);
    // Queues the animation after the track's last entry. A delay <= 0 counts from the end of the
    // previous entry's animation minus the mix duration.
    TrackEntry* addAnimation(size_t trackIndex, Animation* animation, bool loop, float delay);
    TrackEntry* addAnimation(size_t trackIndex, const String& animationName, bool loop, float delay);
    // Mixes the track to the setup pose over mixDuration.
    TrackEntry* setEmptyAnimation(size_t trackIndex, float mixDuration);
    TrackEntry* addEmptyAnimation(size_t trackIndex, float mixDuration, float delay);
    void setEmptyAnimations(float mixDuration);
    TrackEntry* getCurrent(size_t trackIndex);

    AnimationStateData* getData() { return _data; }
    Vector<TrackEntry*>& getTracks() { return _tracks; }
    float getTimeScale() const { return _timeScale; }
    void setTimeScale(float v) { _timeScale = v; }
    void setListener(const AnimationStateListener& listener) { _listener = listener; }

    // While disabled, events are kept and delivered once the queue is enabled and drained again.
    void disableQueue();
    void enableQueue();

private:
    struct QueuedEvent {
        EventType type;
        TrackEntry* entry;
        Event* event;
    };

    bool checkTrack(size_t trackIndex, const char* operation);
    // The current entry of the track; the track list grows to hold the index (a new track: null).
    TrackEntry* trackOrGrow(size_t index);
    TrackEntry* newTrackEntry(size_t trackIndex, Animation* animation, bool loop, TrackEntry* last);
    TrackEntry* queueEntry(size_t trackIndex, Animation* animation, bool loop, float delay, const float* mixDuration);
    // Drains the queue; `result` becomes null when the drain freed that entry.
    TrackEntry* drainKeeping(TrackEntry* result);
    void makeCurrent(size_t index, TrackEntry* current, bool interrupt);
    void disposeQueuedAfter(TrackEntry* entry);
    bool advanceMixingChain(TrackEntry* to, float delta);
    float applyMixingChain(TrackEntry* to, Skeleton& skeleton, MixBlend blend);
    void applyMixedRotation(RotateTimeline* timeline, Skeleton& skeleton, float time, float alpha, MixBlend blend,
                            Vector<float>& rotationDirections, size_t i, bool firstFrame);
    void queuePassedEvents(TrackEntry* entry, float animationTime);
    void computeTimelineModes();
    void computeTimelineModesOf(TrackEntry* entry);
    bool claimProperty(int id);

    // The queue holds each event it hands on, until dropQueued takes it out with those before it.
    void queue(EventType type, TrackEntry* entry, Event* event = nullptr);
    void dropQueued(size_t count);
    // False when a listener deleted the state.
    bool drain();
    bool deliver(const QueuedEvent& queued, const bool& alive);

    AnimationStateData* _data;
    Animation _emptyAnimation;
    Vector<TrackEntry*> _tracks;
    Vector<Event*> _events;
    Vector<QueuedEvent> _queue;
    Vector<TrackEntry*> _disposed;
    TrackEntry** _resultSlot = nullptr;
    bool* _deliveryAlive = nullptr;  // while a drain delivers: cleared by the destructor
    Vector<TrackEntry*> _mixingChain;
    Vector<int> _claimedProperties;
    bool _deliveryHeld = false;
    bool _queueDisabled = false;
    bool _timelineModesStale = false;
    float _timeScale = 1;
    AnimationStateListener _listener;
};

}  // namespace spine
