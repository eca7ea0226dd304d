#pragma once

// An animated skeleton renderer: it owns a runtime animation state, advances it each frame and
// forwards the state's events (start, interrupt, end, complete, dispose and user events) to
// listeners set for every track entry or for one entry.

#include <functional>
#include <string>

#include "engine/foundation/FrameTime.h"
#include "engine/skeletal/spine/SkeletonRenderer.h"

namespace spine {

// The listeners of one track entry; kept as the entry's renderer object and freed with it.
struct TrackEntryListeners {
    std::function<void(TrackEntry*)> startListener;
    std::function<void(TrackEntry*)> interruptListener;
    std::function<void(TrackEntry*)> endListener;
    std::function<void(TrackEntry*)> disposeListener;
    std::function<void(TrackEntry*)> completeListener;
    std::function<void(TrackEntry*, Event*)> eventListener;
};

class SkeletonAnimation : public SkeletonRenderer {
public:
    using EntryListener = std::function<void(TrackEntry*)>;
    using EventListener = std::function<void(TrackEntry*, Event*)>;

    // A new animation without a skeleton, autoreleased (not initialised).
    static SkeletonAnimation* create();
    // New animations read from a file, initialised and autoreleased.
    static SkeletonAnimation* createWithJsonFile(const std::string& skeletonFile, Atlas* atlas, float scale = 1);
    static SkeletonAnimation* createWithJsonFile(const std::string& skeletonFile, const std::string& atlasFile,
                                                 float scale = 1);
    static SkeletonAnimation* createWithBinaryFile(const std::string& skeletonFile, Atlas* atlas, float scale = 1);
    static SkeletonAnimation* createWithBinaryFile(const std::string& skeletonFile, const std::string& atlasFile,
                                                   float scale = 1);
    // Multiplies the time of every animated skeleton, cached players included.
    static void setGlobalTimeScale(float scale);
    static float getGlobalTimeScale();

    SkeletonAnimation();
    // Unregisters first; no global listener hears the teardown, entry listeners do.
    ~SkeletonAnimation() override;

    // Base set-up, then a new state on the skeleton's data (none without a skeleton).
    void initialize() override;
    // Advances the state by dt x time scale x global time scale, poses the skeleton. Listeners may
    // do anything with the animation (re-initialise it, let it go); an update from inside its own
    // update is refused (a log line).
    void update(float dt) override;

    // Replaces the state by one on the data. Data another animation made is shared: the last
    // animation playing on it deletes it; other data stays the caller's. The old state's entries are
    // freed with their listener records, without events.
    void setAnimationStateData(AnimationStateData* stateData);
    void setMix(const std::string& fromAnimation, const std::string& toAnimation, float duration);
    // Null (and a log line) for an unknown animation; set also poses the skeleton at once, except
    // from inside a listener, where the pose waits for the next update.
    TrackEntry* setAnimation(int trackIndex, const std::string& name, bool loop);
    TrackEntry* addAnimation(int trackIndex, const std::string& name, bool loop, float delay = 0);
    TrackEntry* setEmptyAnimation(int trackIndex, float mixDuration);
    void setEmptyAnimations(float mixDuration);
    TrackEntry* addEmptyAnimation(int trackIndex, float mixDuration, float delay = 0);
    Animation* findAnimation(const std::string& name) const;
    TrackEntry* getCurrent(int trackIndex = 0);
    void clearTracks();
    void clearTrack(int trackIndex = 0);
    AnimationState* getState() const { return _state; }

    void setStartListener(const EntryListener& listener) { _startListener = listener; }
    void setInterruptListener(const EntryListener& listener) { _interruptListener = listener; }
    void setEndListener(const EntryListener& listener) { _endListener = listener; }
    void setDisposeListener(const EntryListener& listener) { _disposeListener = listener; }
    void setCompleteListener(const EntryListener& listener) { _completeListener = listener; }
    void setEventListener(const EventListener& listener) { _eventListener = listener; }

    void setTrackStartListener(TrackEntry* entry, const EntryListener& listener);
    void setTrackInterruptListener(TrackEntry* entry, const EntryListener& listener);
    void setTrackEndListener(TrackEntry* entry, const EntryListener& listener);
    void setTrackDisposeListener(TrackEntry* entry, const EntryListener& listener);
    void setTrackCompleteListener(TrackEntry* entry, const EntryListener& listener);
    void setTrackEventListener(TrackEntry* entry, const EventListener& listener);
    // The track listeners above take only the entries of this animation's state.

    virtual void dispatchAnimationStateEvent(TrackEntry* entry, EventType type, Event* event);
    virtual void dispatchTrackEntryEvent(TrackEntry* entry, EventType type, Event* event);

protected:
    void releaseSkeleton() override;
    void deleteState();
    void installState(AnimationStateData* data, bool ownsData);
    TrackEntryListeners* listenersOf(TrackEntry* entry);

    AnimationState* _state = nullptr;
    bool _ownsAnimationStateData = false;  // holds a use of the state's data
    EntryListener _startListener;
    EntryListener _interruptListener;
    EntryListener _endListener;
    EntryListener _disposeListener;
    EntryListener _completeListener;
    EventListener _eventListener;
    int _dispatchDepth = 0;  // listeners running
    bool _advancing = false;  // inside update
    engine::FrameTimeStep _timeStep;
    // Changes whenever the state is replaced or deleted (a re-initialisation): an operation whose
    // listeners changed it stops using what it had.
    uint32_t _stateGeneration = 0;
};

}  // namespace spine
