#pragma once

// The OpenAL backend of the audio engine: the device and context (from the platform's audio
// output), 24 sources, one decoded cache per file path and one player per live audio id. A
// repeating scheduler timer polls the players while any exist, retires finished ones, recycles
// their sources and delivers finish callbacks on the engine thread. The session handler follows
// the audio session's interruptions and the application's active state.
//
// Engine thread only, except where said.

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/audio/AudioCache.h"
#include "engine/foundation/Ref.h"

namespace engine {

class AudioPlayer;
class AudioStreamingThread;
class Scheduler;

// Detaches the OpenAL context while the audio session is interrupted and re-attaches it when
// the interruption ends, following the application's active state.
class AudioEngineSessionHandler {
public:
    AudioEngineSessionHandler();
    ~AudioEngineSessionHandler();
    AudioEngineSessionHandler(const AudioEngineSessionHandler&) = delete;
    AudioEngineSessionHandler& operator=(const AudioEngineSessionHandler&) = delete;

    // The three flags, for tests.
    static bool isInterrupted();
    static bool pauseOnResignActive();
    static bool resumeOnBecomingActive();
    static void resetFlags();

private:
    void handleInterruption(int32_t type);
    void handleWillResignActive();
    void handleDidBecomeActive();
};

class AudioEngineImpl : public Ref {
public:
    static constexpr int kSourceCount = 24;
    static constexpr float kUpdateInterval = 0.05f;

    AudioEngineImpl();
    ~AudioEngineImpl() override;

    bool init();
    AudioCache* preload(const std::string& filePath, std::function<void(bool)> callback);
    int play2d(const std::string& filePath, bool loop, float volume);
    void setVolume(int audioID, float volume);
    void setLoop(int audioID, bool loop);
    bool pause(int audioID);
    bool resume(int audioID);
    void stop(int audioID);
    void stopAll();
    float getDuration(int audioID);
    float getDurationByFile(const std::string& filePath);
    float getCurrentTime(int audioID);
    bool setCurrentTime(int audioID, float seconds);
    void setFinishCallback(int audioID, const std::function<void(int, const std::string&)>& callback);
    void uncache(const std::string& filePath);
    void uncacheAll();
    void update(float dt);

    // See AudioEngine::onSchedulerReset.
    void onSchedulerReset();

    // Any thread: when a streamed player's source has used up buffers, refills every streamed player
    // on the calling thread, as a pass of the streaming thread would, and returns when they are
    // refilled. The loopback output calls it after every render.
    void refillStreamedPlayers();

    // Tests and benchmarks.
    ALuint sourceOf(int audioID);
    AudioPlayer* playerOf(int audioID);
    size_t unusedSourceCount() const { return _unusedSources.size(); }
    ALuint sourceAt(int index) const { return _sources[index]; }
    bool isUpdateScheduled() const { return !_lazyInitLoop; }
    size_t playerCount();

    static ALCcontext* context();

private:
    void _play2d(AudioCache* cache, int audioID);
    // Runs one OpenAL control on the instance's source; false for an unknown id or an OpenAL error
    // (logged with the operation's line).
    bool sourceControl(int audioID, void (*control)(ALuint), const char* errorFormat, const char* signature);
    // Retires the player (erased under the mutex, deleted, its source back to the pool).
    void retirePlayer(std::unordered_map<int, AudioPlayer*>::iterator it);
    void scheduleUpdate();

    ALuint _sources[kSourceCount] = {};
    std::list<ALuint> _unusedSources;
    std::unordered_map<std::string, AudioCache> _audioCaches;
    std::unordered_map<int, AudioPlayer*> _players;
    std::mutex _threadMutex;
    bool _lazyInitLoop = true;
    int _currentAudioID = 0;
    std::weak_ptr<Scheduler> _scheduler;
    bool _sourcesMade = false;
    // Refills the buffers of every streamed player; stopped first when the backend goes.
    std::unique_ptr<AudioStreamingThread> _streamingThread;
};

}  // namespace engine
