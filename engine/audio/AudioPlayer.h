#pragma once

// Plays one audio instance on one OpenAL source. A whole-file cache is played by attaching its
// buffer; a streamed cache by queuing three buffers and running a streaming thread that refills
// each buffer OpenAL has finished with, 100 ms of PCM at a time, from a decoder of its own.
//
// OpenAL Soft tells nobody when a source has used up a buffer: the streaming thread looks every
// 75 ms, or sooner when woken (the loopback device wakes it after every render).

#include <AL/al.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace engine {

class AudioCache;

class AudioPlayer {
public:
    static constexpr int kQueueBufferCount = 3;
    static constexpr float kRefillSeconds = 0.1f;
    static constexpr int kRefillSleepMs = 75;

    AudioPlayer();
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Starts the source; the cache must be ready. Runs on the decoding worker or the engine thread.
    bool play2d();
    // Stops and detaches; waits for a decode or start in progress and for the streaming thread.
    void destroy();
    bool setLoop(bool loop);
    // A seek the streaming thread applies at its next refill: 0 <= seconds < duration.
    bool setTime(float seconds);
    float getTime() const { return _currentTime.load(); }
    // Any thread: wakes the streaming thread and returns the wake-up's number.
    uint64_t wakeupRotateThread();
    // True once the streaming thread has run a whole refill pass that started after wake-up
    // `number`, or has ended.
    bool hasServedWakeup(uint64_t number) const;
    // Waits until hasServedWakeup(number) or the deadline; its answer.
    bool waitServedWakeup(uint64_t number, std::chrono::steady_clock::time_point deadline);

    // Set by the backend before start.
    AudioCache* _cache = nullptr;
    float _volume = 1.0f;
    std::atomic<bool> _loop{false};
    std::function<void(int, const std::string&)> _finishCallback;
    ALuint _source = 0;

    bool isDestroyed() const { return _destroyed.load(); }
    bool isRemovedByEngine() const { return _removedByEngine.load(); }
    void setRemovedByEngine() { _removedByEngine = true; }
    bool isReady() const { return _ready.load(); }
    bool isStreamed() const { return _streamed.load(); }
    // Streamed: the streaming thread has ended (the file played out, or it could not go on).
    bool isStreamingThreadExited() const { return _streamingThreadExited.load(); }
    unsigned getId() const { return _id; }

private:
    void streamingThreadLoop(uint64_t startFrame);

    std::atomic<bool> _destroyed{false};
    std::atomic<bool> _removedByEngine{false};
    std::atomic<bool> _ready{false};
    std::atomic<float> _currentTime{0.0f};
    std::atomic<bool> _streamed{false};
    ALuint _bufferIds[kQueueBufferCount] = {0, 0, 0};
    std::thread* _streamingThread = nullptr;
    std::condition_variable _sleepCondition;
    std::mutex _sleepMutex;
    std::atomic<bool> _timeDirty{false};
    std::atomic<bool> _streamingThreadExited{false};
    std::atomic<bool> _wakeupPending{false};
    std::mutex _playMutex;
    // Wake-ups asked for and the last one a finished refill pass has served.
    std::atomic<uint64_t> _wakeupsAsked{0};
    std::atomic<uint64_t> _wakeupsServed{0};
    std::mutex _servedMutex;
    std::condition_variable _servedCondition;
    unsigned _id;
};

}  // namespace engine
