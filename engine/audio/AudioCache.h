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

    static constexpr int QUEUEBUFFER_NUM = 3;
    // PCM above this many bytes is streamed.
    static constexpr uint64_t kWholeFileLimitBytes = 1048576;

    // What the cache shares with the tasks and posted functions that may outlive it.
    struct Shared {
        std::atomic<bool> destroyed{false};
        std::atomic<bool> loadingFinished{false};
        std::atomic<bool> skipReadDataTask{false};
    };

    // The decode task as it waits in a queue: run it, or drop it. A ticket dropped without having
    // run (a worker pool stopped with tasks queued) lets the cache go without waiting for it.
    class DecodeTicket {
    public:
        explicit DecodeTicket(std::shared_ptr<Shared> shared) : _shared(std::move(shared)) {}
        ~DecodeTicket();
        // Runs the decode of `cache` unless it was destroyed meanwhile. Once only.
        void run(AudioCache* cache, unsigned selfId);

    private:
        std::shared_ptr<Shared> _shared;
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
    bool isDestroyed() const { return _shared->destroyed.load(); }
    const std::shared_ptr<Shared>& shared() const { return _shared; }
    unsigned getId() const { return _id; }

    ALenum getFormat() const { return _format; }
    int getSampleRate() const { return _sampleRate; }
    float getDuration() const { return _duration; }
    uint64_t getTotalFrames() const { return _totalFrames.load(); }
    uint64_t getFramesRead() const { return _framesRead.load(); }
    ALuint getAlBufferId() const { return _alBufferId; }
    uint32_t getBytesPerFrame() const { return _bytesPerFrame; }
    // Streamed caches: frames per queue buffer (0 for a whole-file cache), the blocks and sizes.
    uint32_t getQueueBufferFrames() const { return _queBufferFrames; }
    const char* getQueueBuffer(int index) const { return _queBuffers[index]; }
    int getQueueBufferSize(int index) const { return _queBufferSize[index]; }

private:
    void invokingPlayCallbacks();
    void invokingLoadCallbacks();
    // The end of every decode: final state, play callbacks, load callbacks.
    void finishLoading();

    ALenum _format = -1;
    int _sampleRate = 0;
    float _duration = 0.0f;
    std::atomic<uint64_t> _totalFrames{0};
    std::atomic<uint64_t> _framesRead{0};
    uint32_t _bytesPerFrame = 0;
    ALuint _alBufferId = 0xFFFFFFFFu;
    std::vector<char> _pcmData;
    char* _queBuffers[QUEUEBUFFER_NUM] = {nullptr, nullptr, nullptr};
    int _queBufferSize[QUEUEBUFFER_NUM] = {0, 0, 0};
    uint32_t _queBufferFrames = 0;

    std::mutex _playCallbackMutex;
    std::vector<std::function<void()>> _playCallbacks;
    std::vector<std::function<void(bool)>> _loadCallbacks;
    std::mutex _readDataTaskMutex;
    std::atomic<State> _state{State::INITIAL};
    std::shared_ptr<Shared> _shared;
    std::string _fullPath;
    unsigned _id;
    std::weak_ptr<Scheduler> _scheduler;
};

}  // namespace engine
