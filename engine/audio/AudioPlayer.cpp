/*
 * Starts, streams and tears down one player. play2d sets the source up under _playMutex and either
 * attaches the cache's whole buffer or fills three queue buffers from the cache and hands the
 * player to the streaming thread. From then on refillProcessedBuffers runs on that thread and
 * decodes into each buffer the source has finished with. destroy waits for the cache's loading and
 * for a play2d in progress. It then takes the player off the streaming thread before closing the
 * decoder, and stops and detaches the source.
 */
#include "engine/audio/AudioPlayer.h"

#include <chrono>
#include <thread>

#include "engine/audio/AudioCache.h"
#include "engine/audio/AudioStreamingThread.h"
#include "engine/foundation/Log.h"

namespace engine {

namespace {

// Ids start at 1 and come from one atomic counter, so players made on any thread get distinct ids.
unsigned nextPlayerId() {
    static std::atomic<unsigned> counter{0};
    return ++counter;
}

}  // namespace

AudioPlayer::AudioPlayer() : _id(nextPlayerId()) {}

AudioPlayer::~AudioPlayer() {
    destroy();
    if (_streamed) alDeleteBuffers(kQueueBufferCount, _bufferIds);
}

bool AudioPlayer::play2d() {
    std::lock_guard<std::mutex> playLock(_playMutex);
    bool ok = false;
    do {
        if (!_cache || _cache->getState() != AudioCache::State::READY) {
            log("E/AudioPlayer (157): alBuffer isn't ready for play!");
            break;
        }
        // Detaching first drops whatever buffer or queue a recycled source still holds.
        alSourcei(_source, AL_BUFFER, 0);
        alSourcef(_source, AL_PITCH, 1.0f);
        alSourcef(_source, AL_GAIN, _volume);
        alSourcei(_source, AL_LOOPING, AL_FALSE);

        // A cache with queue-buffer frames is streamed; zero frames means the whole file is in one
        // buffer.
        const bool streamed = _cache->getQueueBufferFrames() > 0;
        if (streamed) {
            // Clears an older error so the check below reports only alGenBuffers.
            alGetError();
            alGenBuffers(kQueueBufferCount, _bufferIds);
            ALenum error = alGetError();
            if (error != AL_NO_ERROR) {
                log("E/AudioPlayer (188): %s:alGenBuffers error code:%x", "bool engine::AudioPlayer::play2d()", error);
                for (ALuint& id : _bufferIds) id = 0;
                break;
            }
            // The three buffers take the PCM the cache already holds, so playback starts without
            // waiting on the decoder.
            for (int i = 0; i < kQueueBufferCount; ++i) {
                alBufferData(_bufferIds[i], _cache->getFormat(), _cache->getQueueBuffer(i),
                             _cache->getQueueBufferSize(i), _cache->getSampleRate());
            }
            _streamed = true;
        } else if (_loop) {
            // Only a whole-file buffer loops in OpenAL; a streamed loop is made by seeking in
            // refillProcessedBuffers.
            alSourcei(_source, AL_LOOPING, AL_TRUE);
        }

        // destroy sets _destroyed and then waits on _playMutex, so a start that races it gives up
        // before touching the source's queue.
        if (_destroyed) break;
        if (streamed) {
            alSourceQueueBuffers(_source, kQueueBufferCount, _bufferIds);
        } else {
            alSourcei(_source, AL_BUFFER, static_cast<ALint>(_cache->getBufferId()));
        }
        alSourcePlay(_source);

        // One read covers the whole setup, because OpenAL keeps the first error since the last
        // read.
        ALenum error = alGetError();
        if (error != AL_NO_ERROR) {
            log("E/AudioPlayer (217): %s:alSourcePlay error code:%x", "bool engine::AudioPlayer::play2d()", error);
            break;
        }
        if (streamed) {
            // Served only once it plays: a recycled source is still stopped before alSourcePlay, and a
            // stopped source counts every queued buffer as processed.
            _startFrame = static_cast<uint64_t>(kQueueBufferCount) * _cache->getQueueBufferFrames();
            if (!_streamingThread || !_streamingThread->add(this)) {
                log("E/AudioPlayer: no streaming thread could be started");
                // Stopping the source keeps its three buffers from playing with nothing left to
                // refill them.
                alSourceStop(_source);
                break;
            }
        }
        _ready = true;
        ok = true;
    } while (false);
    // A failed start sets the removed-by-engine flag, as destroy does.
    if (!ok) _removedByEngine = true;
    return ok;
}

bool AudioPlayer::refillProcessedBuffers(std::vector<char>* pcm) {
    if (_destroyed) return true;  // destroy lets go of it
    AudioCache* cache = _cache;
    // The decoder is opened on the streaming thread at the first call only; a file that cannot be
    // opened ends the stream.
    if (!_decoderTried) {
        _decoderTried = true;
        if (!_decoder.open(cache->getFullPath().c_str())) {
            endStream();
            return false;
        }
        if (_startFrame != 0) _decoder.seek(_startFrame);
    }
    const uint32_t framesPerRefill = cache->getQueueBufferFrames();
    const uint32_t bytesPerFrame = _decoder.getBytesPerFrame();
    const int sampleRate = static_cast<int>(_decoder.getSampleRate());
    const float duration = cache->getDuration();
    // The shared buffer only grows. For example, 4410 frames at 4 bytes per frame needs 17640
    // bytes.
    if (pcm->size() < static_cast<size_t>(framesPerRefill) * bytesPerFrame)
        pcm->resize(static_cast<size_t>(framesPerRefill) * bytesPerFrame);
    char* buffer = pcm->data();

    ALint state = AL_INITIAL;  // stays so when no context is current
    alGetSourcei(_source, AL_SOURCE_STATE, &state);
    ALint processed = 0;
    alGetSourcei(_source, AL_BUFFERS_PROCESSED, &processed);
    bool fileEnded = false;
    // Every buffer the source is done with is refilled, also when it ran dry and stopped.
    for (; processed > 0; --processed) {
        // A pending setTime seek is applied here and keeps the requested time. Otherwise the time
        // advances 0.1 s per buffer. With a duration of 2.05 and a time of 2.0, the sum 2.1
        // becomes 0 when looping and 2.05 when not.
        if (_timeDirty.exchange(false)) {
            _decoder.seek(static_cast<uint64_t>(_currentTime.load() * sampleRate));
        } else {
            float time = _currentTime.load() + kRefillSeconds;
            if (time > duration) time = _loop ? 0.0f : duration;
            _currentTime = time;
        }
        uint32_t frames = _decoder.readFixedFrames(framesPerRefill, buffer);
        if (frames < framesPerRefill && _loop) {
            // The loop goes on from the start in the same buffer: no gap at the wrap.
            _decoder.seek(0);
            // The rest is written after the bytes already read. For example, 1000 of 4410 frames
            // at 4 bytes per frame puts 3410 frames from the start at offset 4000.
            frames += _decoder.readFixedFrames(framesPerRefill - frames, buffer + frames * bytesPerFrame);
        }
        // Zero frames means the file ended without looping; that processed buffer stays
        // unrefilled.
        if (frames == 0) {
            fileEnded = true;
            break;
        }
        ALuint bufferId = 0;
        // Unqueuing one buffer and queuing it again at the back keeps the play order.
        alSourceUnqueueBuffers(_source, 1, &bufferId);
        alBufferData(bufferId, cache->getFormat(), buffer, static_cast<ALsizei>(frames * bytesPerFrame), sampleRate);
        alSourceQueueBuffers(_source, 1, &bufferId);
    }
    if (fileEnded) {
        endStream();
        return false;
    }
    // A source that ran dry before its file ended plays on with the new buffers.
    if (state == AL_STOPPED && !_destroyed) alSourcePlay(_source);
    return true;
}

void AudioPlayer::endStream() {
    _decoder.close();
    _streamEnded = true;
}

void AudioPlayer::wakeupRotateThread() {
    if (_streamingThread) _streamingThread->wakeup();
}

void AudioPlayer::destroy() {
    // The exchange lets only the first call go on; the destructor calls it too.
    if (_destroyed.exchange(true)) return;
    if (_cache && _cache->getState() != AudioCache::State::INITIAL) {
        while (!_cache->sharedFlags()->loadingFinished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    { std::lock_guard<std::mutex> playLock(_playMutex); }
    // The empty lock just above waits out a play2d in progress.
    if (_streamed && _streamingThread) {
        _streamingThread->remove(this);  // returns once no refill of this player runs
        // The decoder is closed only after remove returns, since a pass may still be reading from
        // it.
        _decoder.close();
    }
    alSourceStop(_source);
    alSourcei(_source, AL_BUFFER, 0);
    _removedByEngine = true;
    _ready = false;
}

bool AudioPlayer::setLoop(bool loop) {
    if (_destroyed) return false;
    _loop = loop;
    return true;
}

bool AudioPlayer::setTime(float seconds) {
    if (_destroyed || !_cache || seconds < 0.0f || seconds >= _cache->getDuration()) return false;
    _currentTime = seconds;
    _timeDirty = true;
    return true;
}

}  // namespace engine
