#include "engine/audio/AudioPlayer.h"

#include <chrono>
#include <new>
#include <system_error>
#include <vector>

#include "engine/audio/AudioCache.h"
#include "engine/audio/AudioDecoder.h"
#include "engine/foundation/Log.h"

namespace engine {

namespace {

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
        alSourcei(_source, AL_BUFFER, 0);
        alSourcef(_source, AL_PITCH, 1.0f);
        alSourcef(_source, AL_GAIN, _volume);
        alSourcei(_source, AL_LOOPING, AL_FALSE);

        const bool streamed = _cache->getQueueBufferFrames() > 0;
        if (streamed) {
            alGetError();
            alGenBuffers(kQueueBufferCount, _bufferIds);
            ALenum error = alGetError();
            if (error != AL_NO_ERROR) {
                log("E/AudioPlayer (188): %s:alGenBuffers error code:%x", "bool engine::AudioPlayer::play2d()", error);
                for (ALuint& id : _bufferIds) id = 0;
                break;
            }
            for (int i = 0; i < kQueueBufferCount; ++i) {
                alBufferData(_bufferIds[i], _cache->getFormat(), _cache->getQueueBuffer(i),
                             _cache->getQueueBufferSize(i), _cache->getSampleRate());
            }
            _streamed = true;
        } else if (_loop) {
            alSourcei(_source, AL_LOOPING, AL_TRUE);
        }

        {
            std::lock_guard<std::mutex> sleepLock(_sleepMutex);
            if (_destroyed) break;
            if (streamed) {
                alSourceQueueBuffers(_source, kQueueBufferCount, _bufferIds);
                const uint64_t startFrame = static_cast<uint64_t>(kQueueBufferCount) * _cache->getQueueBufferFrames();
                try {
                    _streamingThread = new std::thread(&AudioPlayer::streamingThreadLoop, this, startFrame);
                } catch (const std::exception&) {
                    log("E/AudioPlayer: no streaming thread could be started");
                    break;
                }
            } else {
                alSourcei(_source, AL_BUFFER, static_cast<ALint>(_cache->getBufferId()));
            }
            alSourcePlay(_source);
        }

        ALenum error = alGetError();
        if (error != AL_NO_ERROR) {
            log("E/AudioPlayer (217): %s:alSourcePlay error code:%x", "bool engine::AudioPlayer::play2d()", error);
            break;
        }
        _ready = true;
        ok = true;
    } while (false);
    if (!ok) _removedByEngine = true;
    return ok;
}

void AudioPlayer::streamingThreadLoop(uint64_t startFrame) {
    AudioDecoder decoder;
    AudioCache* cache = _cache;
    do {
        if (!decoder.open(cache->getFullPath().c_str())) break;
        const uint32_t framesPerRefill = cache->getQueueBufferFrames();
        const uint32_t bytesPerFrame = decoder.getBytesPerFrame();
        const int sampleRate = static_cast<int>(decoder.getSampleRate());
        const float duration = cache->getDuration();
        std::vector<char> buffer(static_cast<size_t>(framesPerRefill) * bytesPerFrame);
        if (startFrame != 0) decoder.seek(startFrame);

        bool fileEnded = false;
        while (!_destroyed) {
            const uint64_t wakeup = _wakeupsAsked.load();
            ALint state = AL_INITIAL;  // stays so when no context is current
            alGetSourcei(_source, AL_SOURCE_STATE, &state);
            ALint processed = 0;
            alGetSourcei(_source, AL_BUFFERS_PROCESSED, &processed);
            // Every buffer the source is done with is refilled, also when it ran dry and stopped.
            for (; processed > 0; --processed) {
                if (_timeDirty.exchange(false)) {
                    decoder.seek(static_cast<uint64_t>(_currentTime.load() * sampleRate));
                } else {
                    float time = _currentTime.load() + kRefillSeconds;
                    if (time > duration) time = _loop ? 0.0f : duration;
                    _currentTime = time;
                }
                uint32_t frames = decoder.readFixedFrames(framesPerRefill, buffer.data());
                if (frames < framesPerRefill && _loop) {
                    // The loop goes on from the start in the same buffer: no gap at the wrap.
                    decoder.seek(0);
                    frames += decoder.readFixedFrames(framesPerRefill - frames, buffer.data() + frames * bytesPerFrame);
                }
                if (frames == 0) {
                    fileEnded = true;
                    break;
                }
                ALuint bufferId = 0;
                alSourceUnqueueBuffers(_source, 1, &bufferId);
                alBufferData(bufferId, cache->getFormat(), buffer.data(), static_cast<ALsizei>(frames * bytesPerFrame),
                             sampleRate);
                alSourceQueueBuffers(_source, 1, &bufferId);
            }
            // A source that ran dry before its file ended plays on with the new buffers.
            if (!fileEnded && state == AL_STOPPED && !_destroyed) alSourcePlay(_source);
            {
                std::lock_guard<std::mutex> served(_servedMutex);
                _wakeupsServed = wakeup;
            }
            _servedCondition.notify_all();

            std::unique_lock<std::mutex> lock(_sleepMutex);
            if (_destroyed || fileEnded) break;
            if (!_wakeupPending) _sleepCondition.wait_for(lock, std::chrono::milliseconds(kRefillSleepMs));
            _wakeupPending = false;
        }
    } while (false);
    decoder.close();
    {
        std::lock_guard<std::mutex> served(_servedMutex);
        _streamingThreadExited = true;
    }
    _servedCondition.notify_all();
}

uint64_t AudioPlayer::wakeupRotateThread() {
    uint64_t number = ++_wakeupsAsked;
    {
        std::lock_guard<std::mutex> lock(_sleepMutex);
        _wakeupPending = true;
    }
    _sleepCondition.notify_all();
    return number;
}

bool AudioPlayer::hasServedWakeup(uint64_t number) const {
    return _wakeupsServed.load() >= number || _streamingThreadExited.load() || !_streamed.load();
}

bool AudioPlayer::waitServedWakeup(uint64_t number, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(_servedMutex);
    return _servedCondition.wait_until(lock, deadline, [&] { return hasServedWakeup(number); });
}

void AudioPlayer::destroy() {
    if (_destroyed.exchange(true)) return;
    if (_cache && _cache->getState() != AudioCache::State::INITIAL) {
        while (!_cache->sharedFlags()->loadingFinished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    { std::lock_guard<std::mutex> playLock(_playMutex); }
    if (_streamed && _streamingThread) {
        while (!_streamingThreadExited) {
            wakeupRotateThread();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        _streamingThread->join();
        delete _streamingThread;
        _streamingThread = nullptr;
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
