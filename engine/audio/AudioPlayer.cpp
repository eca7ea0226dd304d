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
    if (_streamingSource) alDeleteBuffers(QUEUEBUFFER_NUM, _bufferIds);
}

bool AudioPlayer::play2d() {
    std::lock_guard<std::mutex> playLock(_play2dMutex);
    bool ok = false;
    do {
        if (!_audioCache || _audioCache->getState() != AudioCache::State::READY) {
            log("E/AudioPlayer (157): alBuffer isn't ready for play!");
            break;
        }
        alSourcei(_alSource, AL_BUFFER, 0);
        alSourcef(_alSource, AL_PITCH, 1.0f);
        alSourcef(_alSource, AL_GAIN, _volume);
        alSourcei(_alSource, AL_LOOPING, AL_FALSE);

        const bool streamed = _audioCache->getQueueBufferFrames() > 0;
        if (streamed) {
            alGetError();
            alGenBuffers(QUEUEBUFFER_NUM, _bufferIds);
            ALenum error = alGetError();
            if (error != AL_NO_ERROR) {
                log("E/AudioPlayer (188): %s:alGenBuffers error code:%x", "bool engine::AudioPlayer::play2d()", error);
                for (ALuint& id : _bufferIds) id = 0;
                break;
            }
            for (int i = 0; i < QUEUEBUFFER_NUM; ++i) {
                alBufferData(_bufferIds[i], _audioCache->getFormat(), _audioCache->getQueueBuffer(i),
                             _audioCache->getQueueBufferSize(i), _audioCache->getSampleRate());
            }
            _streamingSource = true;
        } else if (_loop) {
            alSourcei(_alSource, AL_LOOPING, AL_TRUE);
        }

        {
            std::lock_guard<std::mutex> sleepLock(_sleepMutex);
            if (_isDestroyed) break;
            if (streamed) {
                alSourceQueueBuffers(_alSource, QUEUEBUFFER_NUM, _bufferIds);
                const uint64_t startFrame = static_cast<uint64_t>(QUEUEBUFFER_NUM) * _audioCache->getQueueBufferFrames();
                try {
                    _rotateBufferThread = new std::thread(&AudioPlayer::rotateBufferThread, this, startFrame);
                } catch (const std::exception&) {
                    log("E/AudioPlayer: no streaming thread could be started");
                    break;
                }
            } else {
                alSourcei(_alSource, AL_BUFFER, static_cast<ALint>(_audioCache->getAlBufferId()));
            }
            alSourcePlay(_alSource);
        }

        ALenum error = alGetError();
        if (error != AL_NO_ERROR) {
            log("E/AudioPlayer (217): %s:alSourcePlay error code:%x", "bool engine::AudioPlayer::play2d()", error);
            break;
        }
        _ready = true;
        ok = true;
    } while (false);
    if (!ok) _removeByAudioEngine = true;
    return ok;
}

void AudioPlayer::rotateBufferThread(uint64_t startFrame) {
    AudioDecoder decoder;
    AudioCache* cache = _audioCache;
    do {
        if (!decoder.open(cache->getFullPath().c_str())) break;
        const uint32_t framesPerRefill = cache->getQueueBufferFrames();
        const uint32_t bytesPerFrame = decoder.getBytesPerFrame();
        const int sampleRate = static_cast<int>(decoder.getSampleRate());
        const float duration = cache->getDuration();
        std::vector<char> buffer(static_cast<size_t>(framesPerRefill) * bytesPerFrame);
        if (startFrame != 0) decoder.seek(startFrame);

        bool fileEnded = false;
        while (!_isDestroyed) {
            const uint64_t wakeup = _wakeupsAsked.load();
            ALint state = AL_INITIAL;  // stays so when no context is current
            alGetSourcei(_alSource, AL_SOURCE_STATE, &state);
            ALint processed = 0;
            alGetSourcei(_alSource, AL_BUFFERS_PROCESSED, &processed);
            // Every buffer the source is done with is refilled, also when it ran dry and stopped.
            for (; processed > 0; --processed) {
                if (_timeDirty.exchange(false)) {
                    decoder.seek(static_cast<uint64_t>(_currentTime.load() * sampleRate));
                } else {
                    float time = _currentTime.load() + QUEUEBUFFER_TIME_STEP;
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
                alSourceUnqueueBuffers(_alSource, 1, &bufferId);
                alBufferData(bufferId, cache->getFormat(), buffer.data(), static_cast<ALsizei>(frames * bytesPerFrame),
                             sampleRate);
                alSourceQueueBuffers(_alSource, 1, &bufferId);
            }
            // A source that ran dry before its file ended plays on with the new buffers.
            if (!fileEnded && state == AL_STOPPED && !_isDestroyed) alSourcePlay(_alSource);
            {
                std::lock_guard<std::mutex> served(_servedMutex);
                _wakeupsServed = wakeup;
            }
            _servedCondition.notify_all();

            std::unique_lock<std::mutex> lock(_sleepMutex);
            if (_isDestroyed || fileEnded) break;
            if (!_needWakeupRotateThread) _sleepCondition.wait_for(lock, std::chrono::milliseconds(kRefillSleepMs));
            _needWakeupRotateThread = false;
        }
    } while (false);
    decoder.close();
    {
        std::lock_guard<std::mutex> served(_servedMutex);
        _isRotateThreadExited = true;
    }
    _servedCondition.notify_all();
}

uint64_t AudioPlayer::wakeupRotateThread() {
    uint64_t number = ++_wakeupsAsked;
    {
        std::lock_guard<std::mutex> lock(_sleepMutex);
        _needWakeupRotateThread = true;
    }
    _sleepCondition.notify_all();
    return number;
}

bool AudioPlayer::hasServedWakeup(uint64_t number) const {
    return _wakeupsServed.load() >= number || _isRotateThreadExited.load() || !_streamingSource.load();
}

bool AudioPlayer::waitServedWakeup(uint64_t number, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(_servedMutex);
    return _servedCondition.wait_until(lock, deadline, [&] { return hasServedWakeup(number); });
}

void AudioPlayer::destroy() {
    if (_isDestroyed.exchange(true)) return;
    if (_audioCache && _audioCache->getState() != AudioCache::State::INITIAL) {
        while (!_audioCache->shared()->loadingFinished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    { std::lock_guard<std::mutex> playLock(_play2dMutex); }
    if (_streamingSource && _rotateBufferThread) {
        while (!_isRotateThreadExited) {
            wakeupRotateThread();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        _rotateBufferThread->join();
        delete _rotateBufferThread;
        _rotateBufferThread = nullptr;
    }
    alSourceStop(_alSource);
    alSourcei(_alSource, AL_BUFFER, 0);
    _removeByAudioEngine = true;
    _ready = false;
}

bool AudioPlayer::setLoop(bool loop) {
    if (_isDestroyed) return false;
    _loop = loop;
    return true;
}

bool AudioPlayer::setTime(float seconds) {
    if (_isDestroyed || !_audioCache || seconds < 0.0f || seconds >= _audioCache->getDuration()) return false;
    _currentTime = seconds;
    _timeDirty = true;
    return true;
}

}  // namespace engine
