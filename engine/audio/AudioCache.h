#pragma once

// The decoded sound of one file for the OpenAL backend: the whole file in one OpenAL buffer, or,
// when its PCM is above 1 MiB, the first 300 ms in three blocks that a streamed player queues
// before it streams the rest itself. A cache decodes once, on a worker thread, and then tells its
// play callbacks (on the decoding thread, or at once on the caller's thread when it is done
// already) and its load callbacks (always on the engine thread, through the scheduler).

#include <AL/al.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

class Scheduler;

class AudioCache {
public:
    enum class State : int32_t { INITIAL = 0, LOADING = 1, READY = 2, FAILED = 3 };

    static constexpr int kQueueBufferCount = 3;
    // PCM above this many bytes is streamed.
    static constexpr uint64_t kWholeFileLimitBytes = 1048576;

    // What the cache shares with the tasks and posted functions that may outlive it.
    struct SharedFlags {
        std::atomic<bool> destroyed{false};
        std::atomic<bool> loadingFinished{false};
        std::atomic<bool> skipReadDataTask{false};
    };

    // The decode task as it waits in a queue: run it, or drop it. A ticket dropped without having
    // run (a worker pool stopped with tasks queued) lets the cache go without waiting for it.
    class DecodeTicket {
    public:
        explicit DecodeTicket(std::shared_ptr<SharedFlags> shared) : _sharedFlags(std::move(shared)) {}
        ~DecodeTicket();
        // Runs the decode of `cache` unless it was destroyed meanwhile. Once only.
        void run(AudioCache* cache, unsigned selfId);

    private:
        std::shared_ptr<SharedFlags> _sharedFlags;
        bool _ran = false;
    };

    AudioCache();
    ~AudioCache();
    AudioCache(const AudioCache&) = delete;
    AudioCache& operator=(const AudioCache&) = delete;

    // Worker thread: decodes the file at the full path.
    void readDataTask(unsigned selfId);

    void addPlayCallback(const std::function<void()>& callback);
    // Engine thread.
    void addLoadCallback(const std::function<void(bool)>& callback);

    // Set by the backend before decoding.
    void setFullPath(const std::string& path) { _fullPath = path; }
    const std::string& getFullPath() const { return _fullPath; }
    void setScheduler(std::weak_ptr<Scheduler> scheduler) { _scheduler = std::move(scheduler); }

    State getState() const { return _state.load(); }
    bool isDestroyed() const { return _sharedFlags->destroyed.load(); }
    const std::shared_ptr<SharedFlags>& sharedFlags() const { return _sharedFlags; }
    unsigned getId() const { return _id; }

    ALenum getFormat() const { return _format; }
    int getSampleRate() const { return _sampleRate; }
    float getDuration() const { return _duration; }
    uint64_t getTotalFrames() const { return _totalFrames.load(); }
    uint64_t getFramesRead() const { return _framesRead.load(); }
    ALuint getBufferId() const { return _bufferId; }
    uint32_t getBytesPerFrame() const { return _bytesPerFrame; }
    // Streamed caches: frames per queue buffer (0 for a whole-file cache), the blocks and sizes.
    uint32_t getQueueBufferFrames() const { return _queueBufferFrames; }
    const char* getQueueBuffer(int index) const { return _queueBuffers[index]; }
    int getQueueBufferSize(int index) const { return _queueBufferSizes[index]; }

private:
    void invokingPlayCallbacks();
    void invokingLoadCallbacks();

    ALenum _format = -1;
    int _sampleRate = 0;
    float _duration = 0.0f;
    std::atomic<uint64_t> _totalFrames{0};
    std::atomic<uint64_t> _framesRead{0};
    ALuint _bufferId = 0xFFFFFFFFu;
    std::vector<char> _pcmData;
    char* _queueBuffers[kQueueBufferCount] = {nullptr, nullptr, nullptr};
    int _queueBufferSizes[kQueueBufferCount] = {0, 0, 0};
    uint32_t _queueBufferFrames = 0;
    std::mutex _playCallbackMutex;
    std::vector<std::function<void()>> _playCallbacks;
    std::vector<std::function<void(bool)>> _loadCallbacks;
    std::mutex _readDataTaskMutex;
    std::atomic<State> _state{State::INITIAL};
    // The destroyed flag, with loading finished and skip read-data task beside it.
    std::shared_ptr<SharedFlags> _sharedFlags;
    std::string _fullPath;
    unsigned _id;
    uint32_t _bytesPerFrame = 0;
    std::weak_ptr<Scheduler> _scheduler;
};

}  // namespace engine
