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

    static const int kNoAudioID = -1;
    static constexpr float kUnknownTime = -1.0f;
    static const int kDefaultInstanceLimit = 24;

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
    static int getMaxAudioInstance() { return _instanceLimit; }
    static bool setMaxAudioInstance(int maxInstances);
    static void uncache(const std::string& filePath);
    static void uncacheAll();
    static AudioProfile* getProfile(int audioID);
    static AudioProfile* getProfile(const std::string& profileName);
    static AudioProfile* getDefaultProfile();
    // Told of the default profile just before end() deletes it, so that whatever handed it out (the
    // script binding) lets go of it. Null: nobody is told.
    using ProfileDeletedHandler = void (*)(AudioProfile* profile);
    static void setProfileDeletedHandler(ProfileDeletedHandler handler);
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
    static AudioEngineImpl* getBackend() { return _backend; }

protected:
    friend class AudioEngineImpl;

    struct ProfileHelper {
        AudioProfile profile;  // first: a helper pointer is also its profile's pointer
        std::list<int> audioIDs;
        double lastStartTime = 0.0;
    };

    struct AudioInfo {
        const std::string* filePath = nullptr;
        ProfileHelper* profileHelper = nullptr;
        float volume = 1.0f;
        bool loop = false;
        float duration = kUnknownTime;
        AudioState state = AudioState::INITIALIZING;
    };

    class AudioEngineThreadPool {
    public:
        explicit AudioEngineThreadPool(int threads = 4);
        ~AudioEngineThreadPool();
        void queueTask(const std::function<void()>& task);

    private:
        void workerLoop();
        std::vector<std::thread> _threads;
        std::queue<std::function<void()>> _tasks;
        std::mutex _mutex;
        std::condition_variable _condition;
        bool _stop = false;
    };

    // Drops the bookkeeping of an instance (its profile's list, its path's list, its record).
    static void removeInstanceRecord(int audioID);
    static void handleBackground();
    static void handleForeground();

    static std::unordered_map<int, AudioInfo> _instanceRecords;
    static std::unordered_map<std::string, std::list<int>> _idsByPath;
    static std::unordered_map<std::string, ProfileHelper> _profileHelpersByName;
    static ProfileHelper* _defaultProfileHelper;
    static AudioEngineImpl* _backend;
    static AudioEngineThreadPool* _workerPool;
    static int _instanceLimit;
    static bool _enabled;
    static uint32_t _pauseListenerID;
    static uint32_t _resumeListenerID;
    static std::vector<int> _idsPausedOnBackground;
};

}  // namespace engine
