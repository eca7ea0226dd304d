/*
 * Keeps the engine-thread bookkeeping for every sound started through the static interface and
 * forwards each playback call to one backend, which lazyInit builds on first use. play2d checks
 * the enabled flag, that the file exists, the engine-wide limit and the profile limits, then takes
 * an id from the backend and records it as INITIALIZING; the backend later marks it PLAYING.
 * Records leave through removeInstanceRecord, which the backend's update also calls, or are wiped
 * by stopAll. end() tears down in a fixed order: stop sounds, join the decode workers, release the
 * backend, then drop the default profile and the event listeners.
 */
#include "engine/audio/AudioEngine.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "engine/audio/AudioEngineImpl.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Utils.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/storage/FileUtils.h"

namespace engine {

// One record per id the backend accepted, whether it is starting, playing or paused; its size is
// what the engine-wide instance limit counts.
std::unordered_map<int, AudioEngine::AudioInfo> AudioEngine::_instanceRecords;
// Each record's filePath points at the key string of this map; that pointer stays valid as long as
// the entry exists, because unordered_map keeps node keys in place across rehashing.
std::unordered_map<std::string, std::list<int>> AudioEngine::_idsByPath;
// Nothing in this file erases entries, so the ProfileHelper pointers held by records stay valid.
// play2d copies the caller's profile into the entry for its name, so the last settings passed
// under a name win.
std::unordered_map<std::string, AudioEngine::ProfileHelper> AudioEngine::_profileHelpersByName;
// Created on demand by getDefaultProfile and deleted by end(); instances started without a profile
// use it when it exists.
AudioEngine::ProfileHelper* AudioEngine::_defaultProfileHelper = nullptr;
AudioEngineImpl* AudioEngine::_backend = nullptr;
AudioEngine::AudioEngineThreadPool* AudioEngine::_workerPool = nullptr;
// setMaxAudioInstance keeps this between 1 and the backend's source count.
int AudioEngine::_instanceLimit = AudioEngine::kDefaultInstanceLimit;
bool AudioEngine::_enabled = true;
uint32_t AudioEngine::_pauseListenerID = 0;
uint32_t AudioEngine::_resumeListenerID = 0;
// Ids that handleBackground paused in the backend without changing their recorded state, so that
// handleForeground can resume them.
std::vector<int> AudioEngine::_idsPausedOnBackground;

namespace {

// A function-local static, so setClock works whenever it is called; null selects utils::gettime in
// now().
AudioEngine::Clock& clock() {
    static AudioEngine::Clock current = nullptr;
    return current;
}

double now() { return clock() ? clock()() : utils::gettime(); }

AudioEngine::ProfileDeletedHandler& profileDeletedHandler() {
    static AudioEngine::ProfileDeletedHandler handler = nullptr;
    return handler;
}

}  // namespace

// Passing null restores the wall clock.
void AudioEngine::setClock(Clock clock_) { clock() = clock_; }
void AudioEngine::setProfileDeletedHandler(ProfileDeletedHandler handler) { profileDeletedHandler() = handler; }

// ---------------------------------------------------------------------------------------------
// Worker pool

AudioEngine::AudioEngineThreadPool::AudioEngineThreadPool(int threads) {
    // Stops at the first thread that cannot be started and keeps the workers already running.
    for (int i = 0; i < threads; ++i) {
        try {
            _threads.emplace_back(&AudioEngineThreadPool::workerLoop, this);
        } catch (const std::system_error&) {
            break;  // fewer workers
        }
    }
}

// The stop flag is set under the mutex so that no worker can test the wait predicate and then miss
// the notification.
AudioEngine::AudioEngineThreadPool::~AudioEngineThreadPool() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _condition.notify_all();
    for (std::thread& worker : _threads) worker.join();
    // Tasks no worker took are dropped here (a dropped decode lets its cache go).
    std::queue<std::function<void()>>().swap(_tasks);
}

// Copies the task into the queue under the mutex and wakes one idle worker.
void AudioEngine::AudioEngineThreadPool::queueTask(const std::function<void()>& task) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tasks.push(task);
    }
    _condition.notify_one();
}

void AudioEngine::AudioEngineThreadPool::workerLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            // The predicate covers spurious wake-ups. Once stop is set, a worker returns even when
            // tasks are still queued.
            _condition.wait(lock, [this] { return _stop || !_tasks.empty(); });
            if (_stop) return;
            task = std::move(_tasks.front());
            _tasks.pop();
        }
        // Runs outside the lock, so other workers and queueTask are not blocked by a long decode.
        task();
    }
}

// ---------------------------------------------------------------------------------------------
// Life

bool AudioEngine::lazyInit() {
    // Builds the backend only once. If init fails, the half-built backend is released and nothing
    // is stored, so the next call tries again; the pause and resume listeners are registered only
    // on success.
    if (!_backend) {
        auto* impl = new (std::nothrow) AudioEngineImpl();
        if (!impl) return false;
        if (!impl->init()) {
            impl->release();
            return false;
        }
        _backend = impl;
        _pauseListenerID =
            EventDispatcher::addCustomEventListener(kPauseEventName, [](const CustomEvent&) { handleBackground(); });
        _resumeListenerID =
            EventDispatcher::addCustomEventListener(kResumeEventName, [](const CustomEvent&) { handleForeground(); });
    }
    // The pool is made separately, so a failed allocation is retried on a later call; true is
    // returned even without a pool, and postTask checks for one.
    if (_backend && !_workerPool) _workerPool = new (std::nothrow) AudioEngineThreadPool(4);
    return true;
}

void AudioEngine::end() {
    // Runs while the backend still exists; stopAll returns at once when there is none.
    stopAll();
    // Deleting the pool before the backend is released lets a decode already running finish before
    // the backend goes.
    delete _workerPool;  // joins the workers; queued decodes are dropped
    _workerPool = nullptr;
    if (_backend) {
        _backend->release();
        _backend = nullptr;
    }
    // The handler is told before the delete, so it can let go of the profile pointer it handed
    // out.
    if (ProfileHelper* helper = _defaultProfileHelper) {
        _defaultProfileHelper = nullptr;
        if (profileDeletedHandler()) profileDeletedHandler()(&helper->profile);
        delete helper;
    }
    if (_pauseListenerID) {
        EventDispatcher::removeCustomEventListener(kPauseEventName, _pauseListenerID);
        _pauseListenerID = 0;
    }
    if (_resumeListenerID) {
        EventDispatcher::removeCustomEventListener(kResumeEventName, _resumeListenerID);
        _resumeListenerID = 0;
    }
    _idsPausedOnBackground.clear();
}

void AudioEngine::onSchedulerReset() {
    if (_backend) _backend->onSchedulerReset();
}

// Silently drops the task when neither a backend nor a pool can be made.
void AudioEngine::postTask(const std::function<void()>& task) {
    lazyInit();
    if (_backend && _workerPool) _workerPool->queueTask(task);
}

// ---------------------------------------------------------------------------------------------
// Playing

int AudioEngine::play2d(const std::string& filePath, bool loop, float volume, const AudioProfile* profile) {
    // The do-while(false) lets every refusal break out to the single return, which leaves
    // kNoAudioID.
    int audioID = kNoAudioID;
    do {
        if (!_enabled) break;
        if (!lazyInit()) {
            log("AudioEngine: \"%s\" cannot be played: there is no sound output", filePath.c_str());
            break;
        }
        FileUtils* files = FileUtils::getInstance();
        if (!files || !files->isFileExist(filePath)) {
            log("AudioEngine: \"%s\" cannot be played: no such file", filePath.c_str());
            break;
        }

        // The default helper is used unless a different profile is passed. Passing the default
        // profile's own address keeps the default helper. Two profile objects with the same name
        // share one helper, including its id list and last start time.
        ProfileHelper* helper = _defaultProfileHelper;
        if (profile && (!helper || profile != &helper->profile)) {
            helper = &_profileHelpersByName[profile->name];
            helper->profile = *profile;
        }
        // Counts every record, including instances still INITIALIZING or PAUSED, and is checked
        // before the profile limits.
        if (static_cast<int>(_instanceRecords.size()) >= _instanceLimit) {
            log("Fail to play %s cause by limited max instance of AudioEngine", filePath.c_str());
            break;
        }
        if (helper) {
            // Example: with maxInstances 2 and two ids already in the helper's list, a third start
            // is refused.
            if (helper->profile.maxInstances != 0 && helper->audioIDs.size() >= helper->profile.maxInstances) {
                log("Fail to play %s cause by limited max instance of AudioProfile", filePath.c_str());
                break;
            }
            // Example: minDelay 0.5, last start 10.0 and now 10.3 gives 0.3 ≤ 0.5, so the start is
            // refused. A lastStartTime of 0 means the helper never started a sound, and the check
            // is skipped.
            if (helper->profile.minDelay > 0.0001 && helper->lastStartTime > 0.0001 &&
                now() - helper->lastStartTime <= helper->profile.minDelay) {
                log("Fail to play %s cause by limited minimum delay", filePath.c_str());
                break;
            }
        }
        // Clamps to [0, 1]; 1.5 becomes 1.0 and -0.2 becomes 0.0.
        volume = std::max(0.0f, std::min(1.0f, volume));

        audioID = _backend->play2d(filePath, loop, volume);
        if (audioID == kNoAudioID) break;

        // The path entry is looked up again after push_back so that the record can point at the
        // map's own key string.
        _idsByPath[filePath].push_back(audioID);
        auto path = _idsByPath.find(filePath);
        // The new record starts as INITIALIZING; the backend's _play2d sets it to PLAYING once the
        // cache is decoded and the source starts.
        AudioInfo& info = _instanceRecords[audioID];
        info.volume = volume;
        info.loop = loop;
        info.filePath = &path->first;
        if (helper) {
            // The delay clock and the helper's list change only for a start the backend accepted.
            helper->lastStartTime = now();
            helper->audioIDs.push_back(audioID);
        }
        info.profileHelper = helper;
    } while (false);
    return audioID;
}

// Unknown ids are ignored, and the backend is called only when the loop flag actually changes.
void AudioEngine::setLoop(int audioID, bool loop) {
    auto it = _instanceRecords.find(audioID);
    if (it != _instanceRecords.end() && it->second.loop != loop) {
        _backend->setLoop(audioID, loop);
        it->second.loop = loop;
    }
}

void AudioEngine::setVolume(int audioID, float volume) {
    auto it = _instanceRecords.find(audioID);
    if (it == _instanceRecords.end()) return;
    // Clamps before comparing, so asking for 2.0 when the volume is already 1.0 does nothing.
    volume = std::max(0.0f, std::min(1.0f, volume));
    if (it->second.volume != volume) {
        _backend->setVolume(audioID, volume);
        it->second.volume = volume;
    }
}

void AudioEngine::pause(int audioID) {
    auto it = _instanceRecords.find(audioID);
    // Only PLAYING instances pause; one still INITIALIZING is not paused.
    if (it != _instanceRecords.end() && it->second.state == AudioState::PLAYING) {
        _backend->pause(audioID);
        it->second.state = AudioState::PAUSED;
    }
}

// Same rule as pause, applied to every record.
void AudioEngine::pauseAll() {
    for (auto& entry : _instanceRecords) {
        if (entry.second.state == AudioState::PLAYING) {
            _backend->pause(entry.first);
            entry.second.state = AudioState::PAUSED;
        }
    }
}

void AudioEngine::resume(int audioID) {
    auto it = _instanceRecords.find(audioID);
    // Only PAUSED instances resume.
    if (it != _instanceRecords.end() && it->second.state == AudioState::PAUSED) {
        _backend->resume(audioID);
        it->second.state = AudioState::PLAYING;
    }
}

void AudioEngine::resumeAll() {
    for (auto& entry : _instanceRecords) {
        if (entry.second.state == AudioState::PAUSED) {
            _backend->resume(entry.first);
            entry.second.state = AudioState::PLAYING;
        }
    }
}

// Pauses backend sources but leaves the recorded state PLAYING, so that handleForeground can tell
// which ones the script still wants playing.
void AudioEngine::handleBackground() {
    for (auto& entry : _instanceRecords) {
        if (entry.second.state == AudioState::PLAYING) {
            _backend->pause(entry.first);
            _idsPausedOnBackground.push_back(entry.first);
        }
    }
}

void AudioEngine::handleForeground() {
    // Only what still plays: an instance the script paused or stopped meanwhile stays so.
    for (int audioID : _idsPausedOnBackground) {
        // The _backend check keeps this a no-op once end() has released the backend.
        auto it = _instanceRecords.find(audioID);
        if (it != _instanceRecords.end() && it->second.state == AudioState::PLAYING && _backend)
            _backend->resume(audioID);
    }
    _idsPausedOnBackground.clear();
}

void AudioEngine::stop(int audioID) {
    if (_instanceRecords.find(audioID) == _instanceRecords.end()) return;
    _backend->stop(audioID);
    removeInstanceRecord(audioID);  // looked up again: the backend may have dropped it already
}

// A missing id is a no-op. The id is taken out of the profile list and the path list before the
// record itself is erased.
void AudioEngine::removeInstanceRecord(int audioID) {
    auto it = _instanceRecords.find(audioID);
    if (it == _instanceRecords.end()) return;
    if (it->second.profileHelper) it->second.profileHelper->audioIDs.remove(audioID);
    if (it->second.filePath) _idsByPath[*it->second.filePath].remove(audioID);
    _instanceRecords.erase(it);
}

void AudioEngine::stopAll() {
    if (!_backend) return;
    // The backend's stopAll updates synchronously and may already drop records; the steps below
    // clear whatever is left.
    _backend->stopAll();
    for (auto& entry : _instanceRecords) {
        // Profile lists are trimmed id by id because their helpers outlive the instances, while
        // the path lists and records are cleared wholesale.
        if (entry.second.profileHelper) entry.second.profileHelper->audioIDs.remove(entry.first);
    }
    _idsByPath.clear();
    _instanceRecords.clear();
}

void AudioEngine::uncache(const std::string& filePath) {
    auto path = _idsByPath.find(filePath);
    if (path != _idsByPath.end()) {
        // A copy: stopping runs the backend's update, which edits the path's list and drops records.
        const std::vector<int> ids(path->second.begin(), path->second.end());
        for (int audioID : ids) {
            if (_backend) _backend->stop(audioID);
            removeInstanceRecord(audioID);
        }
        // The path entry goes only after its records, so no record is left pointing at a freed key
        // string.
        _idsByPath.erase(filePath);
    }
    // The backend's cache for the path is dropped even when no instance was using it.
    if (_backend) _backend->uncache(filePath);
}

void AudioEngine::uncacheAll() {
    if (!_backend) return;
    // Stops every player first, so that no player still refers to a cache that is about to be
    // cleared.
    stopAll();
    _backend->uncacheAll();
}

// ---------------------------------------------------------------------------------------------
// Queries

float AudioEngine::getDuration(int audioID) {
    // Asks the backend only once it has a value: while the backend still reports kUnknownTime, the
    // next call asks again.
    auto it = _instanceRecords.find(audioID);
    if (it == _instanceRecords.end() || it->second.state == AudioState::INITIALIZING) return kUnknownTime;
    if (it->second.duration == kUnknownTime) it->second.duration = _backend->getDuration(audioID);
    return it->second.duration;
}

float AudioEngine::getDurationFromFile(const std::string& filePath) {
    // For a path the backend has not seen, this starts a decode and returns kUnknownTime; a later
    // call can return the real duration.
    lazyInit();
    return _backend ? _backend->getDurationByFile(filePath) : kUnknownTime;
}

bool AudioEngine::setCurrentTime(int audioID, float seconds) {
    auto it = _instanceRecords.find(audioID);
    // Unknown ids and instances not yet started return false without reaching the backend.
    if (it == _instanceRecords.end() || it->second.state == AudioState::INITIALIZING) return false;
    return _backend->setCurrentTime(audioID, seconds);
}

float AudioEngine::getCurrentTime(int audioID) {
    auto it = _instanceRecords.find(audioID);
    if (it == _instanceRecords.end() || it->second.state == AudioState::INITIALIZING) return 0.0f;
    return _backend->getCurrentTime(audioID);
}

void AudioEngine::setFinishCallback(int audioID, const std::function<void(int, const std::string&)>& callback) {
    // The callback is stored on the backend's player; it runs only when the sound plays to its
    // end.
    if (_instanceRecords.find(audioID) != _instanceRecords.end()) _backend->setFinishCallback(audioID, callback);
}

bool AudioEngine::setMaxAudioInstance(int maxInstances) {
    // Example: 0 or any value above AudioEngineImpl::kSourceCount is refused, and the limit stays
    // as it was.
    if (maxInstances > 0 && maxInstances <= AudioEngineImpl::kSourceCount) {
        _instanceLimit = maxInstances;
        return true;
    }
    return false;
}

bool AudioEngine::isLoop(int audioID) {
    auto it = _instanceRecords.find(audioID);
    if (it != _instanceRecords.end()) return it->second.loop;
    log("AudioEngine::isLoop-->The audio instance %d is non-existent", audioID);
    return false;
}

float AudioEngine::getVolume(int audioID) {
    auto it = _instanceRecords.find(audioID);
    if (it != _instanceRecords.end()) return it->second.volume;
    log("AudioEngine::getVolume-->The audio instance %d is non-existent", audioID);
    return 0.0f;
}

AudioEngine::AudioState AudioEngine::getState(int audioID) {
    auto it = _instanceRecords.find(audioID);
    // A stopped or finished id has no record, so it reads as ERROR.
    return it != _instanceRecords.end() ? it->second.state : AudioState::ERROR;
}

AudioProfile* AudioEngine::getProfile(int audioID) {
    auto it = _instanceRecords.find(audioID);
    // Null when the instance was started with neither a default profile nor an explicit profile.
    if (it == _instanceRecords.end() || !it->second.profileHelper) return nullptr;
    return &it->second.profileHelper->profile;
}

AudioProfile* AudioEngine::getDefaultProfile() {
    // Created lazily; null only when the allocation fails.
    if (!_defaultProfileHelper) _defaultProfileHelper = new (std::nothrow) ProfileHelper();
    return _defaultProfileHelper ? &_defaultProfileHelper->profile : nullptr;
}

AudioProfile* AudioEngine::getProfile(const std::string& profileName) {
    // Only names passed to play2d through a profile are found here.
    auto it = _profileHelpersByName.find(profileName);
    return it != _profileHelpersByName.end() ? &it->second.profile : nullptr;
}

void AudioEngine::preload(const std::string& filePath, const std::function<void(bool)>& callback) {
    if (!_enabled) {
        if (callback) callback(false);
        return;
    }
    lazyInit();
    // When no backend can be made, this returns without calling the callback.
    if (!_backend) return;
    FileUtils* files = FileUtils::getInstance();
    if (!files || !files->isFileExist(filePath)) {
        if (callback) callback(false);
        return;
    }
    _backend->preload(filePath, callback);
}

// Counts every record, including instances still INITIALIZING or PAUSED.
int AudioEngine::getPlayingAudioCount() { return static_cast<int>(_instanceRecords.size()); }

void AudioEngine::setEnabled(bool isEnabled) {
    if (_enabled == isEnabled) return;
    _enabled = isEnabled;
    // Disabling stops every instance; enabling again restarts nothing.
    if (!_enabled) stopAll();
}

bool AudioEngine::isEnabled() { return _enabled; }

}  // namespace engine
