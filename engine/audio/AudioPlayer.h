#pragma once

// Plays one audio instance on one OpenAL source. A whole-file cache is played by attaching its
// buffer; a streamed cache by queuing three buffers that the backend's streaming thread refills,
// 100 ms of PCM at a time from a decoder of the player's own, as OpenAL finishes with each.
//
// OpenAL Soft tells nobody when a source has used up a buffer: the streaming thread looks every
// 75 ms, or sooner when woken (the loopback device wakes it after a render that used buffers up).

#include <AL/al.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/AudioDecoder.h"

namespace engine {

class AudioCache;
class AudioEngineImpl;
class AudioStreamingThread;

class AudioPlayer {
public:
    static constexpr int kQueueBufferCount = 3;
    // Playback counted per refilled buffer.
    static constexpr float kRefillSeconds = 0.1f;

    AudioPlayer();
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Starts the source; the cache must be ready. Runs on the decoding worker or the engine thread.
    bool play2d();
    // Stops and detaches; waits for a decode or start in progress and for a refill of this player.
    void destroy();
    bool setLoop(bool loop);
    // A seek the streaming thread applies at its next refill: 0 <= seconds < duration.
    bool setTime(float seconds);
    float getTime() const { return _currentTime.load(); }
    // Any thread: wakes the streaming thread, which then serves every streamed player.
    void wakeupRotateThread();

    // Streaming thread: refills each buffer the source has finished with, from the stream's
    // decoder (opened at the first call), through `pcm`; restarts a source that ran dry. False
    // once the stream has ended (the file played out, or it cannot be read): the thread then lets
    // go of the player.
    bool refillProcessedBuffers(std::vector<char>* pcm);

    AudioCache* getCache() const { return _cache; }
    bool isDestroyed() const { return _destroyed.load(); }
    bool isRemovedByEngine() const { return _removedByEngine.load(); }
    void setRemovedByEngine() { _removedByEngine = true; }
    bool isReady() const { return _ready.load(); }
    bool isStreamed() const { return _streamed.load(); }
    // Streamed: the streaming thread has served this player for the last time (the file played
    // out, or it could not go on).
    bool isStreamEnded() const { return _streamEnded.load(); }
    unsigned getId() const { return _id; }

private:
    friend class AudioEngineImpl;  // sets the cache, volume, loop, finish callback, source and thread

    // Streaming thread: closes the stream's decoder and marks the stream ended.
    void endStream();

    AudioCache* _cache = nullptr;
    float _volume = 1.0f;
    std::atomic<bool> _loop{false};
    std::function<void(int, const std::string&)> _finishCallback;
    std::atomic<bool> _destroyed{false};
    std::atomic<bool> _removedByEngine{false};
    std::atomic<bool> _ready{false};
    ALuint _source = 0;
    std::atomic<float> _currentTime{0.0f};
    std::atomic<bool> _streamed{false};
    ALuint _bufferIds[kQueueBufferCount] = {0, 0, 0};
    // The backend's: serves this player from a successful start until its stream ends or destroy.
    AudioStreamingThread* _streamingThread = nullptr;
    std::atomic<bool> _timeDirty{false};
    std::atomic<bool> _streamEnded{false};
    std::mutex _playMutex;
    unsigned _id;

    // The stream as the streaming thread reads it: only that thread touches these once the player
    // has been added to it.
    AudioDecoder _decoder;
    bool _decoderTried = false;
    uint64_t _startFrame = 0;
};

}  // namespace engine
