#pragma once

// The process-wide audio interface scripts play sound effects and music through. It hands out
// audio ids (counted from 0, never reused; -1 means none), keeps one record per live instance,
// enforces the engine-wide instance limit and the per-profile limits, pauses what plays when the
// application goes to the background, and forwards every playback operation to its one OpenAL
// backend. Decoding runs on a pool of four worker threads.
//
// Engine thread only (postTask queues from there too).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace engine {

class AudioEngineImpl;

// A play profile: instances started under the same name share its limits.
class AudioProfile {
public:
    std::string name;
    // Most instances of this profile alive at once; 0 = no limit.
    uint32_t maxInstances = 0;
    // Least seconds between two starts; not above 0.0001 = no limit.
    double minDelay = 0.0;
};

class AudioEngine {
public:
    enum class AudioState : int32_t { ERROR = -1, INITIALIZING = 0, PLAYING = 1, PAUSED = 2 };

    static const int INVALID_AUDIO_ID = -1;
    static constexpr float TIME_UNKNOWN = -1.0f;
    static const int kDefaultMaxInstances = 24;

    static bool lazyInit();
    static void end();

    static int play2d(const std::string& filePath, bool loop = false, float volume = 1.0f,
                      const AudioProfile* profile = nullptr);
    static void setLoop(int audioID, bool loop);
    static bool isLoop(int audioID);
    static void setVolume(int audioID, float volume);
    static float getVolume(int audioID);
    static void pause(int audioID);
    static void pauseAll();
    static void resume(int audioID);
    static void resumeAll();
    static void stop(int audioID);
    static void stopAll();
    static bool setCurrentTime(int audioID, float seconds);
    static float getCurrentTime(int audioID);
    static float getDuration(int audioID);
    static float getDurationFromFile(const std::string& filePath);
    static AudioState getState(int audioID);
    static void setFinishCallback(int audioID, const std::function<void(int, const std::string&)>& callback);
    static int getMaxAudioInstance() { return _maxInstances; }
    static bool setMaxAudioInstance(int maxInstances);
    static void uncache(const std::string& filePath);
    static void uncacheAll();
    static AudioProfile* getProfile(int audioID);
    static AudioProfile* getProfile(const std::string& profileName);
    static AudioProfile* getDefaultProfile();
    static void preload(const std::string& filePath, const std::function<void(bool)>& callback = nullptr);
    static int getPlayingAudioCount();
    static void setEnabled(bool isEnabled);
    static bool isEnabled();

    // Queues a task on the worker pool (the backend decodes there).
    static void postTask(const std::function<void()>& task);

    // The scheduler lost every timer and queued function (start-up and script restart): the
    // backend schedules its update again while sounds are live, and instances whose start was
    // still on its way count as playing.
    static void onSchedulerReset();

    // The clock of the profiles' minimum delay, in seconds (tests set their own; null: the wall clock).
    using Clock = double (*)();
    static void setClock(Clock clock);

    // The backend, null before the first lazyInit and after end (tests and benchmarks).
    static AudioEngineImpl* getBackend() { return _audioEngineImpl; }

protected:
    friend class AudioEngineImpl;

    struct ProfileHelper {
        AudioProfile profile;  // first: a helper pointer is also its profile's pointer
        std::list<int> audioIDs;
        double lastPlayTime = 0.0;
    };

    struct AudioInfo {
        const std::string* filePath = nullptr;
        ProfileHelper* profileHelper = nullptr;
        float volume = 1.0f;
        bool loop = false;
        float duration = TIME_UNKNOWN;
        AudioState state = AudioState::INITIALIZING;
    };

    class AudioEngineThreadPool {
    public:
        explicit AudioEngineThreadPool(int threads = 4);
        ~AudioEngineThreadPool();
        void addTask(const std::function<void()>& task);

    private:
        void threadFunc();
        std::vector<std::thread> _workers;
        std::queue<std::function<void()>> _taskQueue;
        std::mutex _queueMutex;
        std::condition_variable _taskCondition;
        bool _stop = false;
    };

    // Drops the bookkeeping of an instance (its profile's list, its path's list, its record).
    static void removeInstanceRecord(int audioID);
    static void onEnterBackground();
    static void onEnterForeground();

    static std::unordered_map<int, AudioInfo> _audioIDInfoMap;
    static std::unordered_map<std::string, std::list<int>> _audioPathIDMap;
    static std::unordered_map<std::string, ProfileHelper> _audioPathProfileHelperMap;
    static ProfileHelper* _defaultProfileHelper;
    static AudioEngineImpl* _audioEngineImpl;
    static AudioEngineThreadPool* _threadPool;
    static int _maxInstances;
    static bool _isEnabled;
    static uint32_t _onPauseListenerID;
    static uint32_t _onResumeListenerID;
    static std::vector<int> _breakAudioID;
};

}  // namespace engine
