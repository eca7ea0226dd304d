#include "engine/skeletal/spine/SkeletonAnimation.h"

#include <cstddef>
#include <unordered_map>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Retain.h"

namespace spine {

namespace {

float g_globalTimeScale = 1;

// The state data that animations made, with the number of animations whose state plays on it (one
// may play on another's, setAnimationStateData): the last of them deletes it.
std::unordered_map<AnimationStateData*, int>& stateDataUses() {
    static auto* uses = new std::unordered_map<AnimationStateData*, int>();
    return *uses;
}

// A use of data made by an animation (`made`: just now); false for data no animation made.
bool useStateData(AnimationStateData* data, bool made) {
    if (made) {
        stateDataUses()[data] = 1;
        return true;
    }
    auto it = stateDataUses().find(data);
    if (it == stateDataUses().end()) return false;
    ++it->second;
    return true;
}

void releaseStateData(AnimationStateData* data) {
    auto it = stateDataUses().find(data);
    if (it == stateDataUses().end() || --it->second > 0) return;
    stateDataUses().erase(it);
    delete data;
}

void deleteListeners(void* record) { delete static_cast<TrackEntryListeners*>(record); }

// Counts the listeners running.
class DispatchScope {
public:
    explicit DispatchScope(int& depth) : _depth(depth) { ++_depth; }
    ~DispatchScope() { --_depth; }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

private:
    int& _depth;
};

// Keeps an animation alive while it dispatches or advances: a listener may drop the last reference
// to it (its script object collected). Nothing is held while its destructor runs (the count is 0
// then): the events of its teardown still reach entry listeners.
using SelfHold = engine::RetainScope<engine::Ref>;

// A track index as the state takes it: a negative one is one the state refuses, with its log line.
size_t trackOf(int trackIndex) { return static_cast<size_t>(static_cast<std::ptrdiff_t>(trackIndex)); }

// Whether the entry is still one of the track's (current, mixed from or queued): a listener run by
// an operation may have freed the entry the operation returns.
bool onTrack(AnimationState* state, size_t trackIndex, const TrackEntry* entry) {
    TrackEntry* current = state->getCurrent(trackIndex);
    for (TrackEntry* e = current; e; e = e->getMixingFrom()) {
        if (e == entry) return true;
    }
    for (TrackEntry* e = current ? current->getNext() : nullptr; e; e = e->getNext()) {
        if (e == entry) return true;
    }
    return false;
}

template <typename Init>
SkeletonAnimation* createInitialised(Init init) {
    auto* animation = new SkeletonAnimation();
    init(animation);
    animation->autorelease();
    return animation;
}

}  // namespace

SkeletonAnimation* SkeletonAnimation::create() {
    auto* animation = new SkeletonAnimation();
    animation->autorelease();
    return animation;
}

SkeletonAnimation* SkeletonAnimation::createWithJsonFile(const std::string& skeletonFile, Atlas* atlas, float scale) {
    return createInitialised([&](SkeletonAnimation* a) { a->initWithJsonFile(skeletonFile, atlas, scale); });
}

SkeletonAnimation* SkeletonAnimation::createWithJsonFile(const std::string& skeletonFile, const std::string& atlasFile,
                                                         float scale) {
    return createInitialised([&](SkeletonAnimation* a) { a->initWithJsonFile(skeletonFile, atlasFile, scale); });
}

SkeletonAnimation* SkeletonAnimation::createWithBinaryFile(const std::string& skeletonFile, Atlas* atlas, float scale) {
    return createInitialised([&](SkeletonAnimation* a) { a->initWithBinaryFile(skeletonFile, atlas, scale); });
}

SkeletonAnimation* SkeletonAnimation::createWithBinaryFile(const std::string& skeletonFile,
                                                           const std::string& atlasFile, float scale) {
    return createInitialised([&](SkeletonAnimation* a) { a->initWithBinaryFile(skeletonFile, atlasFile, scale); });
}

void SkeletonAnimation::setGlobalTimeScale(float scale) { g_globalTimeScale = scale; }

float SkeletonAnimation::getGlobalTimeScale() { return g_globalTimeScale; }

SkeletonAnimation::SkeletonAnimation() = default;

SkeletonAnimation::~SkeletonAnimation() {
    leaveManager();
    _startListener = nullptr;
    _interruptListener = nullptr;
    _endListener = nullptr;
    _disposeListener = nullptr;
    _completeListener = nullptr;
    _eventListener = nullptr;
    if (_state) _state->clearTracks();
    deleteState();
}

void SkeletonAnimation::deleteState() {
    if (!_state) return;
    ++_stateGeneration;
    AnimationStateData* data = _ownsAnimationStateData ? _state->getData() : nullptr;
    // Entries go with the state, without events; their listener records with them.
    delete _state;
    _state = nullptr;
    _ownsAnimationStateData = false;
    if (data) releaseStateData(data);
}

void SkeletonAnimation::releaseSkeleton() {
    deleteState();
    SkeletonRenderer::releaseSkeleton();
}

void SkeletonAnimation::installState(AnimationStateData* data, bool ownsData) {
    // The use comes first: the data may be the one of the state that goes.
    const bool used = useStateData(data, ownsData);
    deleteState();
    ++_stateGeneration;
    _ownsAnimationStateData = used;
    _state = new AnimationState(data);
    _state->setRendererObject(this);
    _state->setListener([this](AnimationState*, EventType type, TrackEntry* entry, Event* event) {
        SelfHold hold(this);
        DispatchScope scope(_dispatchDepth);
        dispatchAnimationStateEvent(entry, type, event);
    });
}

void SkeletonAnimation::initialize() {
    SkeletonRenderer::initialize();
    if (_skeleton) installState(new AnimationStateData(_skeleton->getData()), true);
}

void SkeletonAnimation::update(float dt) {
    if (!_skeleton || _paused) return;
    if (_advancing) {
        logLine("Spine: an animation is not updated from inside its own update (a listener's update is refused)");
        return;
    }
    SelfHold hold(this);
    _advancing = true;
    const float t = _timeStep.usable(dt, "W/spine: SkeletonAnimation::update") * _timeScale * g_globalTimeScale;
    if (_ownsSkeleton) _skeleton->update(t);
    // The listeners that the state's update and apply run may re-initialise this animation (a new
    // skeleton and state, or none): what was being advanced is gone, and the step ends there.
    const uint32_t generation = _stateGeneration;
    if (_state) {
        _state->update(t);
        if (generation == _stateGeneration) _state->apply(*_skeleton);
        if (generation == _stateGeneration) _skeleton->updateWorldTransform();
    }
    _advancing = false;
}

void SkeletonAnimation::setAnimationStateData(AnimationStateData* stateData) {
    if (!stateData) return;
    installState(stateData, false);
}

void SkeletonAnimation::setMix(const std::string& fromAnimation, const std::string& toAnimation, float duration) {
    if (_state) _state->getData()->setMix(String(fromAnimation), String(toAnimation), duration);
}

TrackEntry* SkeletonAnimation::setAnimation(int trackIndex, const std::string& name, bool loop) {
    if (!_skeleton || !_state) return nullptr;
    Animation* animation = _skeleton->getData()->findAnimation(String(name));
    if (!animation) {
        logLine("Spine: Animation not found: %s", name.c_str());
        return nullptr;
    }
    SelfHold hold(this);
    const uint32_t generation = _stateGeneration;
    TrackEntry* entry = _state->setAnimation(trackOf(trackIndex), animation, loop);
    // A listener that re-initialised this animation took the state and its entries with it.
    if (generation != _stateGeneration) return nullptr;
    // Applying from inside a listener would raise the events of this step again (the other tracks'
    // included), and a listener that answers them by setting an animation would never stop: there
    // the pose waits for the next update, which raises each event once.
    if (_dispatchDepth == 0 && entry) {
        _state->apply(*_skeleton);
        // The listeners of the events applied may have cleared the track or gone further.
        if (generation != _stateGeneration || !onTrack(_state, trackOf(trackIndex), entry)) return nullptr;
    }
    return entry;
}

TrackEntry* SkeletonAnimation::addAnimation(int trackIndex, const std::string& name, bool loop, float delay) {
    if (!_skeleton || !_state) return nullptr;
    Animation* animation = _skeleton->getData()->findAnimation(String(name));
    if (!animation) {
        logLine("Spine: Animation not found: %s", name.c_str());
        return nullptr;
    }
    return _state->addAnimation(trackOf(trackIndex), animation, loop, delay);
}

TrackEntry* SkeletonAnimation::setEmptyAnimation(int trackIndex, float mixDuration) {
    return _state ? _state->setEmptyAnimation(trackOf(trackIndex), mixDuration) : nullptr;
}

void SkeletonAnimation::setEmptyAnimations(float mixDuration) {
    if (_state) _state->setEmptyAnimations(mixDuration);
}

TrackEntry* SkeletonAnimation::addEmptyAnimation(int trackIndex, float mixDuration, float delay) {
    return _state ? _state->addEmptyAnimation(trackOf(trackIndex), mixDuration, delay) : nullptr;
}

Animation* SkeletonAnimation::findAnimation(const std::string& name) const {
    return _skeleton ? _skeleton->getData()->findAnimation(String(name)) : nullptr;
}

TrackEntry* SkeletonAnimation::getCurrent(int trackIndex) {
    return _state ? _state->getCurrent(trackOf(trackIndex)) : nullptr;
}

void SkeletonAnimation::clearTracks() {
    if (_state) _state->clearTracks();
}

void SkeletonAnimation::clearTrack(int trackIndex) {
    if (_state) _state->clearTrack(trackOf(trackIndex));
}

TrackEntryListeners* SkeletonAnimation::listenersOf(TrackEntry* entry) {
    // Only the entries of this animation's state: another's may outlive this animation.
    if (!entry || !_state || entry->getAnimationState() != _state) return nullptr;
    if (!entry->getRendererObject()) {
        entry->setRendererObject(new TrackEntryListeners(), &deleteListeners);
        entry->setListener([this](AnimationState*, EventType type, TrackEntry* e, Event* event) {
            SelfHold hold(this);
            const uint32_t generation = _stateGeneration;
            {
                DispatchScope scope(_dispatchDepth);
                dispatchTrackEntryEvent(e, type, event);
            }
            // The record goes with the entry's dispose event, unless the entry went with the state
            // (the listener re-initialised this animation).
            if (type == EventType_Dispose && generation == _stateGeneration && e->getRendererObject())
                e->setRendererObject(nullptr);
        });
    }
    return static_cast<TrackEntryListeners*>(entry->getRendererObject());
}

void SkeletonAnimation::setTrackStartListener(TrackEntry* entry, const EntryListener& listener) {
    if (TrackEntryListeners* l = listenersOf(entry)) l->startListener = listener;
}

void SkeletonAnimation::setTrackInterruptListener(TrackEntry* entry, const EntryListener& listener) {
    if (TrackEntryListeners* l = listenersOf(entry)) l->interruptListener = listener;
}

void SkeletonAnimation::setTrackEndListener(TrackEntry* entry, const EntryListener& listener) {
    if (TrackEntryListeners* l = listenersOf(entry)) l->endListener = listener;
}

void SkeletonAnimation::setTrackDisposeListener(TrackEntry* entry, const EntryListener& listener) {
    if (TrackEntryListeners* l = listenersOf(entry)) l->disposeListener = listener;
}

void SkeletonAnimation::setTrackCompleteListener(TrackEntry* entry, const EntryListener& listener) {
    if (TrackEntryListeners* l = listenersOf(entry)) l->completeListener = listener;
}

void SkeletonAnimation::setTrackEventListener(TrackEntry* entry, const EventListener& listener) {
    if (TrackEntryListeners* l = listenersOf(entry)) l->eventListener = listener;
}

namespace {

// The listener of the event type among the six (copied: a listener may replace itself).
void dispatch(const SkeletonAnimation::EntryListener& start, const SkeletonAnimation::EntryListener& interrupt,
              const SkeletonAnimation::EntryListener& end, const SkeletonAnimation::EntryListener& dispose,
              const SkeletonAnimation::EntryListener& complete, const SkeletonAnimation::EventListener& eventListener,
              TrackEntry* entry, EventType type, Event* event) {
    const SkeletonAnimation::EntryListener* listener = nullptr;
    switch (type) {
        case EventType_Start: listener = &start; break;
        case EventType_Interrupt: listener = &interrupt; break;
        case EventType_End: listener = &end; break;
        case EventType_Complete: listener = &complete; break;
        case EventType_Dispose: listener = &dispose; break;
        case EventType_Event:
            if (eventListener) {
                SkeletonAnimation::EventListener copy = eventListener;
                copy(entry, event);
            }
            return;
        default: return;
    }
    if (*listener) {
        SkeletonAnimation::EntryListener copy = *listener;
        copy(entry);
    }
}

}  // namespace

void SkeletonAnimation::dispatchAnimationStateEvent(TrackEntry* entry, EventType type, Event* event) {
    dispatch(_startListener, _interruptListener, _endListener, _disposeListener, _completeListener, _eventListener,
             entry, type, event);
}

void SkeletonAnimation::dispatchTrackEntryEvent(TrackEntry* entry, EventType type, Event* event) {
    auto* l = entry ? static_cast<TrackEntryListeners*>(entry->getRendererObject()) : nullptr;
    if (!l) return;
    dispatch(l->startListener, l->interruptListener, l->endListener, l->disposeListener, l->completeListener,
             l->eventListener, entry, type, event);
}

}  // namespace spine
