/*
 * Implements the OpenAL side of the audio engine. A fixed set of kSourceCount sources is lent to
 * AudioPlayer objects, one decoded cache is kept per path, and the decoding itself is posted to
 * the engine's worker pool. play2d reserves a source and an id at once and registers a play
 * callback on the cache. When the cache is ready, _play2d starts the player and sets the record to
 * PLAYING on the engine thread. A scheduled update, which stop and stopAll also run synchronously,
 * retires finished or removed players and returns their sources. _threadMutex guards the player
 * map where callbacks or the render listener may reach it, and the session handler detaches and
 * reattaches the context around platform audio interruptions.
 */
#include "engine/audio/AudioEngineImpl.h"

#include <chrono>
#include <new>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/audio/AudioEngine.h"
#include "engine/audio/AudioPlayer.h"
#include "engine/audio/AudioStreamingThread.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"
#include "engine/platform/Application.h"
#include "engine/storage/FileUtils.h"
#include "os/audio/AudioOutput.h"
#include "os/audio/AudioSession.h"
#include "os/notify/NotificationCenter.h"

namespace engine {

namespace {

// The context taken from the audio output; the session handler uses it to reattach the context
// after an interruption.
ALCcontext* s_ALContext = nullptr;
AudioEngineSessionHandler* s_sessionHandler = nullptr;
// Lets the captureless render listener reach the backend; the destructor clears it.
AudioEngineImpl* s_liveInstance = nullptr;
// These interruption flags live at file scope so that the handler's static accessors can read
// them.
bool s_interrupted = false;
bool s_pauseOnResignActive = false;
bool s_resumeOnBecomingActive = false;

// The key the update is scheduled and unscheduled under.
constexpr const char* kUpdateKey = "AudioEngine";

bool applicationIsActive() { return os::PlatformApplication::shared().state() == os::ApplicationState::Active; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Session handler

AudioEngineSessionHandler::AudioEngineSessionHandler() {
    os::NotificationCenter& center = os::NotificationCenter::defaultCenter();
    // A notification without an interruption type is passed on as -1.
    center.addObserver(this, os::notification::kAudioSessionInterruption, [this](const os::Notification& note) {
        auto it = note.userInfo.find(os::kAudioSessionInterruptionTypeKey);
        handleInterruption(it == note.userInfo.end() ? -1 : it->second.asInt());
    });
    center.addObserver(this, os::notification::kDidBecomeActive, [this](const std::string&) { handleDidBecomeActive(); });
    center.addObserver(this, os::notification::kWillResignActive,
                       [this](const std::string&) { handleWillResignActive(); });
    // A failure to set the category is only logged, and the handler is kept either way.
    if (!os::AudioSession::shared().setCategory(os::audio_category::kAmbient)) {
        log("E/AudioEngine-inl (117): Fail to set audio session.");
    }
}

// Removes every observer that the constructor registered for this object.
AudioEngineSessionHandler::~AudioEngineSessionHandler() { os::NotificationCenter::defaultCenter().removeObserver(this); }

bool AudioEngineSessionHandler::isInterrupted() { return s_interrupted; }
bool AudioEngineSessionHandler::pauseOnResignActive() { return s_pauseOnResignActive; }
bool AudioEngineSessionHandler::resumeOnBecomingActive() { return s_resumeOnBecomingActive; }
void AudioEngineSessionHandler::resetFlags() {
    s_interrupted = false;
    s_pauseOnResignActive = false;
    s_resumeOnBecomingActive = false;
}

void AudioEngineSessionHandler::handleInterruption(int32_t type) {
    // If the interruption begins while the app is inactive, the context is detached at once. If
    // the app is active, the detach waits for the next resign-active, which handleWillResignActive
    // performs.
    if (type == static_cast<int32_t>(os::AudioSessionInterruptionType::Began)) {
        s_interrupted = true;
        if (!applicationIsActive()) {
            log("D/AudioEngine-inl (137): AVAudioSessionInterruptionTypeBegan, application != "
                "UIApplicationStateActive, alcMakeContextCurrent(nullptr)");
            alcMakeContextCurrent(nullptr);
        } else {
            log("D/AudioEngine-inl (142): AVAudioSessionInterruptionTypeBegan, application == "
                "UIApplicationStateActive, pauseOnResignActive = true");
            s_pauseOnResignActive = true;
        }
    } else if (type == static_cast<int32_t>(os::AudioSessionInterruptionType::Ended)) {
        s_interrupted = false;
        // Over: a later plain resign-active must not detach the context any more.
        s_pauseOnResignActive = false;
        // If the interruption ends while the app is inactive, the reattach waits for
        // become-active. If the app is active, the session is activated and the context made
        // current right away.
        if (!applicationIsActive()) {
            log("D/AudioEngine-inl (165): AVAudioSessionInterruptionTypeEnded, application != "
                "UIApplicationStateActive, resumeOnBecomingActive = true");
            s_resumeOnBecomingActive = true;
        } else {
            log("D/AudioEngine-inl (153): AVAudioSessionInterruptionTypeEnded, application == "
                "UIApplicationStateActive, alcMakeContextCurrent(s_ALContext)");
            os::AudioSession::shared().setActive(true);
            alcMakeContextCurrent(s_ALContext);
            log("D/AudioEngine-inl (159): AVAudioSessionInterruptionTypeEnded, director was paused, try to resume "
                "it.");
        }
    }
}

void AudioEngineSessionHandler::handleWillResignActive() {
    log("D/AudioEngine-inl (172): UIApplicationWillResignActiveNotification");
    // The context is detached only when an interruption began while the app was active. The flag
    // is cleared so that this happens only once.
    if (s_pauseOnResignActive) {
        s_pauseOnResignActive = false;
        log("D/AudioEngine-inl (176): UIApplicationWillResignActiveNotification, alcMakeContextCurrent(nullptr)");
        alcMakeContextCurrent(nullptr);
    }
}

void AudioEngineSessionHandler::handleDidBecomeActive() {
    log("D/AudioEngine-inl (182): UIApplicationDidBecomeActiveNotification");
    // The category is set again before the session is activated. The flag is already cleared, so a
    // failure here is not retried on later activations.
    if (s_resumeOnBecomingActive) {
        s_resumeOnBecomingActive = false;
        log("D/AudioEngine-inl (186): UIApplicationDidBecomeActiveNotification, alcMakeContextCurrent(s_ALContext)");
        os::AudioSession& session = os::AudioSession::shared();
        if (session.setCategory(os::audio_category::kAmbient)) {
            session.setActive(true);
            alcMakeContextCurrent(s_ALContext);
        } else {
            log("E/AudioEngine-inl (190): Fail to set audio session.");
        }
    } else if (s_interrupted) {
        log("D/AudioEngine-inl (198): Audio session is still interrupted, pause director!");
    }
}

// ---------------------------------------------------------------------------------------------
// Backend

AudioEngineImpl::AudioEngineImpl() : _streamingThread(new AudioStreamingThread()) { s_liveInstance = this; }

AudioEngineImpl::~AudioEngineImpl() {
    _streamingThread.reset();  // no refill may run once the context is gone
    // Unscheduling and removing the render listener come before the context is torn down, so no
    // update or refill runs against deleted sources.
    if (auto scheduler = _scheduler.lock()) scheduler->unschedule(kUpdateKey, this);
    os::AudioOutput& output = os::AudioOutput::shared();
    output.setRenderListener(nullptr);
    if (s_ALContext) {
        alcMakeContextCurrent(s_ALContext);  // also after an interruption detached it
        if (_sourcesMade) alDeleteSources(kSourceCount, _sources);
        // The caches are cleared while the context is current, right after the sources.
        _audioCaches.clear();
        alcMakeContextCurrent(nullptr);
        s_ALContext = nullptr;
    }
    output.close();
    // The session handler and the context pointer are file-wide, so they are released along with
    // the backend.
    delete s_sessionHandler;
    s_sessionHandler = nullptr;
    // Cleared only when it still names this object.
    if (s_liveInstance == this) s_liveInstance = nullptr;
}

ALCcontext* AudioEngineImpl::context() { return s_ALContext; }

bool AudioEngineImpl::init() {
    // The session handler is created only once across backends. A failure to open the output
    // returns false, and AudioEngine then releases this object.
    if (!s_sessionHandler) s_sessionHandler = new (std::nothrow) AudioEngineSessionHandler();
    os::AudioOutput& output = os::AudioOutput::shared();
    if (!output.open()) return false;
    s_ALContext = output.context();
    alcMakeContextCurrent(s_ALContext);

    // Clears any stale error so that the check after alGenSources reports only its own failure.
    // Until _sourcesMade is set, the destructor does not delete sources.
    alGetError();
    alGenSources(kSourceCount, _sources);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        log("E/AudioEngine-inl (286): %s:generating sources failed! error = %x", "bool engine::AudioEngineImpl::init()",
            error);
        return false;
    }
    _sourcesMade = true;
    // OpenAL Soft has no source notifications: streamed players are refilled every 75 ms, and by the
    // loopback output after each render.
    for (ALuint source : _sources) _unusedSources.push_back(source);
    output.setRenderListener([] {
        if (s_liveInstance) s_liveInstance->refillStreamedPlayers();
    });
    // Held weakly and locked at each use, so the backend never keeps the scheduler alive.
    _scheduler = Application::getScheduler();
    log("I/AudioEngine-inl (358): OpenAL was initialized successfully!");
    return true;
}

// Only the first request for a path creates its cache, in place in the map, and posts its decode;
// later requests only add their load callback. The cache pointer stays valid until uncache or
// uncacheAll erases the entry. Without FileUtils, the raw path is used as the full path.
AudioCache* AudioEngineImpl::preload(const std::string& filePath, std::function<void(bool)> callback) {
    AudioCache* cache = nullptr;
    auto it = _audioCaches.find(filePath);
    if (it != _audioCaches.end()) {
        cache = &it->second;
    } else {
        auto created = _audioCaches.emplace(std::piecewise_construct, std::forward_as_tuple(filePath), std::tuple<>());
        cache = &created.first->second;
        FileUtils* files = FileUtils::getInstance();
        cache->setFullPath(files ? files->fullPathForFilename(filePath) : filePath);
        cache->setScheduler(_scheduler);
        const unsigned id = cache->getId();
        auto ticket = std::make_shared<AudioCache::DecodeTicket>(cache->sharedFlags());
        // The task captures the cache pointer and its id, together with a ticket built from the
        // cache's shared flags.
        AudioEngine::postTask([ticket, cache, id] { ticket->run(cache, id); });
    }
    if (callback) cache->addLoadCallback(callback);
    return cache;
}

void AudioEngineImpl::scheduleUpdate() {
    // Clearing the flag stops play2d from scheduling again while the update is running; update
    // sets it back once no players are left.
    _lazyInitLoop = false;
    if (auto scheduler = _scheduler.lock()) {
        scheduler->schedule([this](float dt) { update(dt); }, this, kUpdateInterval, false, kUpdateKey);
    }
}

int AudioEngineImpl::play2d(const std::string& filePath, bool loop, float volume) {
    const char* refusal = nullptr;
    // Refuses when there is no output device or no free source. The id counter advances only on
    // success, so a refused start does not use up an id.
    if (!os::AudioOutput::shared().device()) refusal = "there is no sound output";
    else if (_unusedSources.empty()) refusal = "every source is in use";
    auto* player = refusal ? nullptr : new (std::nothrow) AudioPlayer();
    if (!player) {
        log("AudioEngine: \"%s\" cannot be played: %s", filePath.c_str(), refusal ? refusal : "no memory");
        return AudioEngine::kNoAudioID;
    }
    ALuint source = _unusedSources.front();
    _unusedSources.pop_front();
    player->_source = source;
    player->_loop = loop;
    player->_volume = volume;
    player->_streamingThread = _streamingThread.get();
    AudioCache* cache = preload(filePath, nullptr);
    player->_cache = cache;

    const int audioID = _currentAudioID;
    {
        std::lock_guard<std::mutex> lock(_threadMutex);
        // Registered under the mutex because _play2d, which runs from the cache's play callback,
        // looks players up under the same lock.
        _players[audioID] = player;
    }
    // The callback captures the id rather than the player, so a player retired before decoding
    // finishes is simply not found.
    cache->addPlayCallback([this, cache, audioID] { _play2d(cache, audioID); });

    // The update is scheduled only when it is not already running.
    if (_lazyInitLoop) scheduleUpdate();
    ++_currentAudioID;
    return audioID;
}

void AudioEngineImpl::_play2d(AudioCache* cache, int audioID) {
    // A destroyed or failed cache marks the player for removal; the next update then drops its
    // record and frees its source.
    if (cache->isDestroyed() || cache->getState() != AudioCache::State::READY) {
        log("D/AudioEngine-inl (462): AudioEngineImpl::_play2d, cache was destroyed or not ready!");
        std::lock_guard<std::mutex> lock(_threadMutex);
        auto it = _players.find(audioID);
        if (it != _players.end()) it->second->setRemovedByEngine();
        return;
    }
    std::lock_guard<std::mutex> lock(_threadMutex);
    auto it = _players.find(audioID);
    if (it == _players.end() || !it->second->play2d()) return;
    if (auto scheduler = _scheduler.lock()) {
        // The state change is posted to the engine thread, where the records live. The record may
        // be gone by then, hence the lookup.
        scheduler->performFunctionInEngineThread([audioID] {
            auto record = AudioEngine::_instanceRecords.find(audioID);
            if (record != AudioEngine::_instanceRecords.end()) record->second.state = AudioEngine::AudioState::PLAYING;
        });
    }
}

// The caller must pass a valid iterator and keep its own next iterator, because this erase
// invalidates it. The player is deleted outside the lock, and its source goes back to the free
// list.
void AudioEngineImpl::retirePlayer(std::unordered_map<int, AudioPlayer*>::iterator it) {
    AudioPlayer* player = it->second;
    const ALuint source = player->_source;
    {
        std::lock_guard<std::mutex> lock(_threadMutex);
        _players.erase(it);
    }
    delete player;
    _unusedSources.push_back(source);
}

void AudioEngineImpl::update(float) {
    for (auto it = _players.begin(); it != _players.end();) {
        const int audioID = it->first;
        AudioPlayer* player = it->second;
        ALint state = AL_INITIAL;  // stays so when no context is current
        // With no current context, for example during an interruption, the query leaves
        // AL_INITIAL, so no player counts as stopped and none is retired.
        alGetSourcei(player->_source, AL_SOURCE_STATE, &state);
        // Taken before retirePlayer invalidates the iterator.
        auto next = std::next(it);
        if (player->isRemovedByEngine()) {
            AudioEngine::removeInstanceRecord(audioID);
            retirePlayer(it);
        } else if (player->isReady() && state == AL_STOPPED &&
                   (!player->isStreamed() || player->isStreamEnded())) {
            // Played to its end (a streamed one only once the streaming thread reached the end of the file).
            std::function<void(int, const std::string&)> callback = player->_finishCallback;
            // The callback and the path are copied before the record is removed, because the
            // callback runs later on the engine thread; by then the id already has no record and
            // reads as ERROR.
            std::string filePath;
            if (callback) {
                auto record = AudioEngine::_instanceRecords.find(audioID);
                if (record != AudioEngine::_instanceRecords.end() && record->second.filePath)
                    filePath = *record->second.filePath;
            }
            AudioEngine::removeInstanceRecord(audioID);
            retirePlayer(it);
            auto scheduler = _scheduler.lock();
            if (scheduler && callback) {
                scheduler->performFunctionInEngineThread(
                    [audioID, filePath, callback] { callback(audioID, filePath); });
            }
        }
        it = next;
    }
    // With no players left, the update unschedules itself and sets the flag so that the next
    // play2d schedules it again.
    if (_players.empty()) {
        _lazyInitLoop = true;
        if (auto scheduler = _scheduler.lock()) scheduler->unschedule(kUpdateKey, this);
    }
}

void AudioEngineImpl::onSchedulerReset() {
    _lazyInitLoop = true;
    if (!_players.empty()) scheduleUpdate();
    for (auto& entry : _players) {
        // Readiness, not the OpenAL state, is taken as the sign that the player's start already
        // ran.
        if (!entry.second->isReady()) continue;
        auto record = AudioEngine::_instanceRecords.find(entry.first);
        if (record != AudioEngine::_instanceRecords.end() &&
            record->second.state == AudioEngine::AudioState::INITIALIZING) {
            record->second.state = AudioEngine::AudioState::PLAYING;
        }
    }
}

void AudioEngineImpl::setVolume(int audioID, float volume) {
    auto it = _players.find(audioID);
    if (it == _players.end()) return;
    AudioPlayer* player = it->second;
    // The volume is always stored on the player, but it is applied to the source only once the
    // player is ready.
    player->_volume = volume;
    if (player->isReady()) {
        alGetError();
        alSourcef(player->_source, AL_GAIN, volume);
        ALenum error = alGetError();
        if (error != AL_NO_ERROR) {
            log("E/AudioEngine-inl (496): %s: audio id = %d, error = %x",
                "void engine::AudioEngineImpl::setVolume(int, float)", audioID, error);
        }
    }
}

void AudioEngineImpl::setLoop(int audioID, bool loop) {
    auto it = _players.find(audioID);
    if (it == _players.end()) return;
    AudioPlayer* player = it->second;
    // A player that is not ready yet only has its flag stored. A streamed player handles looping
    // itself; any other player sets AL_LOOPING on its source.
    if (!player->isReady()) {
        player->_loop = loop;
        return;
    }
    if (player->isStreamed()) {
        player->setLoop(loop);
        return;
    }
    alGetError();
    alSourcei(player->_source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        log("E/AudioEngine-inl (520): %s: audio id = %d, error = %x", "void engine::AudioEngineImpl::setLoop(int, bool)",
            audioID, error);
    }
}

// Shared by pause and resume: the error is cleared, the control runs on the player's source, and
// false is returned for an unknown id or an OpenAL error.
bool AudioEngineImpl::sourceControl(int audioID, void (*control)(ALuint), const char* errorFormat,
                                    const char* signature) {
    auto it = _players.find(audioID);
    if (it == _players.end()) return false;
    alGetError();
    control(it->second->_source);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        log(errorFormat, signature, audioID, error);
        return false;
    }
    return true;
}

bool AudioEngineImpl::pause(int audioID) {
    return sourceControl(audioID, alSourcePause, "E/AudioEngine-inl (540): %s: audio id = %d, error = %x",
                         "bool engine::AudioEngineImpl::pause(int)");
}

bool AudioEngineImpl::resume(int audioID) {
    // alSourcePlay on a paused source continues from where it was paused.
    return sourceControl(audioID, alSourcePlay, "E/AudioEngine-inl (557): %s: audio id = %d, error = %x",
                         "bool engine::AudioEngineImpl::resume(int)");
}

void AudioEngineImpl::stop(int audioID) {
    auto it = _players.find(audioID);
    if (it == _players.end()) return;
    it->second->destroy();
    // The synchronous update removes the record and frees the source before returning, which is
    // why AudioEngine::stop looks the record up again.
    update(0.0f);
}

void AudioEngineImpl::stopAll() {
    for (auto& entry : _players) entry.second->destroy();
    // Every player is marked first, so the single update that follows retires them all.
    update(0.0f);
}

float AudioEngineImpl::getDuration(int audioID) {
    auto it = _players.find(audioID);
    // kUnknownTime until the player is ready.
    if (it == _players.end() || !it->second->isReady()) return AudioEngine::kUnknownTime;
    return it->second->_cache->getDuration();
}

float AudioEngineImpl::getDurationByFile(const std::string& filePath) {
    auto it = _audioCaches.find(filePath);
    // Example: the first call for a new path starts its decode and returns -1; a call made after
    // the cache reaches READY returns its duration.
    if (it == _audioCaches.end()) {
        preload(filePath, nullptr);
        return AudioEngine::kUnknownTime;
    }
    return it->second.getState() == AudioCache::State::READY ? it->second.getDuration() : AudioEngine::kUnknownTime;
}

float AudioEngineImpl::getCurrentTime(int audioID) {
    auto it = _players.find(audioID);
    if (it == _players.end() || !it->second->isReady()) return 0.0f;
    AudioPlayer* player = it->second;
    // A streamed player reports its own time; any other player reads AL_SEC_OFFSET. On an error
    // the value is logged and returned as it was left.
    if (player->isStreamed()) return player->getTime();
    float seconds = 0.0f;
    alGetError();
    alGetSourcef(player->_source, AL_SEC_OFFSET, &seconds);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        log("E/AudioEngine-inl (625): %s, audio id:%d,error code:%x", "float engine::AudioEngineImpl::getCurrentTime(int)",
            audioID, error);
    }
    return seconds;
}

bool AudioEngineImpl::setCurrentTime(int audioID, float seconds) {
    auto it = _players.find(audioID);
    if (it == _players.end() || !it->second->isReady()) return false;
    AudioPlayer* player = it->second;
    if (player->isStreamed()) return player->setTime(seconds);
    AudioCache* cache = player->_cache;
    // An offset beyond the decoded part is refused. Example: at 44100 Hz, 2 s needs 88200 frames;
    // with 50000 of 100000 frames read, it fails. Once every frame is read, the offset goes
    // straight to OpenAL.
    if (cache->getFramesRead() != cache->getTotalFrames() &&
        static_cast<double>(cache->getSampleRate()) * seconds > static_cast<double>(cache->getFramesRead())) {
        log("E/AudioEngine-inl (653): %s: audio id = %d", "bool engine::AudioEngineImpl::setCurrentTime(int, float)",
            audioID);
        return false;
    }
    alGetError();
    alSourcef(player->_source, AL_SEC_OFFSET, seconds);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        log("E/AudioEngine-inl (661): %s: audio id = %d, error = %x",
            "bool engine::AudioEngineImpl::setCurrentTime(int, float)", audioID, error);
        return false;  // OpenAL refused the offset
    }
    return true;
}

void AudioEngineImpl::setFinishCallback(int audioID, const std::function<void(int, const std::string&)>& callback) {
    auto it = _players.find(audioID);
    // Used only when update sees the sound play to its end; stop does not call it.
    if (it != _players.end()) it->second->_finishCallback = callback;
}

// AudioEngine::uncache stops the path's players before this erase.
void AudioEngineImpl::uncache(const std::string& filePath) { _audioCaches.erase(filePath); }

void AudioEngineImpl::uncacheAll() { _audioCaches.clear(); }

void AudioEngineImpl::refillStreamedPlayers() {
    // Only a source that used up a buffer has anything to refill, as with a buffers-processed
    // notification (one that ran dry and stopped counts every queued buffer as processed); one
    // pass serves every streamed player.
    {
        // The mutex is held while _players is scanned. serveNow runs only after the lock is
        // released, and only when some streamed player has a processed buffer.
        std::lock_guard<std::mutex> lock(_threadMutex);
        bool due = false;
        for (auto& entry : _players) {
            AudioPlayer* player = entry.second;
            if (!player->isStreamed() || !player->isReady() || player->isStreamEnded()) continue;
            ALint processed = 0;
            alGetSourcei(player->_source, AL_BUFFERS_PROCESSED, &processed);
            if (processed > 0) {
                due = true;
                break;
            }
        }
        if (!due || !_streamingThread) return;
    }
    _streamingThread->serveNow();
}

ALuint AudioEngineImpl::sourceOf(int audioID) {
    auto it = _players.find(audioID);
    // Returns 0 for an unknown id.
    return it == _players.end() ? 0 : it->second->_source;
}

AudioPlayer* AudioEngineImpl::playerOf(int audioID) {
    auto it = _players.find(audioID);
    return it == _players.end() ? nullptr : it->second;
}

// Counts players still waiting for their cache as well as those that are playing.
size_t AudioEngineImpl::playerCount() { return _players.size(); }

}  // namespace engine
