/*
 * Decodes one sound file on a worker thread, either whole into a single OpenAL buffer or as three
 * leading blocks for streaming, and then reports the outcome to waiting callbacks. The decode, the
 * destructor and queued decode tickets share a SharedFlags block: destroyed stops work, while
 * loadingFinished and skipReadDataTask release a destructor waiting for the decode. Play callbacks
 * run on the decoding thread as soon as the final state is set. Load callbacks are posted to the
 * engine thread through the scheduler, and only if the scheduler is still alive.
 */
#include "engine/audio/AudioCache.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "engine/audio/AudioDecoder.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"

namespace engine {

namespace {

// Ids start at 1 and are unique across threads because the counter is atomic and pre-incremented.
unsigned nextCacheId() {
    static std::atomic<unsigned> counter{0};
    return ++counter;
}

}  // namespace

AudioCache::DecodeTicket::~DecodeTicket() {
    // Without this, a cache whose decode was queued but dropped would wait forever in its
    // destructor for a loadingFinished flag that no one sets.
    if (!_ran) _sharedFlags->skipReadDataTask = true;
}

void AudioCache::DecodeTicket::run(AudioCache* cache, unsigned selfId) {
    if (_ran) return;
    _ran = true;
    // A cache destroyed before its turn is never touched. Setting skip here releases its
    // destructor in case it is still waiting.
    if (_sharedFlags->destroyed) {
        _sharedFlags->skipReadDataTask = true;
        return;
    }
    cache->readDataTask(selfId);
}

AudioCache::AudioCache() : _sharedFlags(std::make_shared<SharedFlags>()), _id(nextCacheId()) {}

AudioCache::~AudioCache() {
    _sharedFlags->destroyed = true;
    // Polls every 5 ms until the decode has finished or will never run. The lock below then also
    // waits out a decode that has not yet returned.
    while (!_sharedFlags->loadingFinished && !_sharedFlags->skipReadDataTask) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(_readDataTaskMutex);
    // Only a READY whole-file cache owns an OpenAL buffer. A failed decode already deleted its own
    // buffer, and a streamed cache never makes one.
    if (_state == State::READY) {
        if (_bufferId != 0xFFFFFFFFu && alIsBuffer(_bufferId)) {
            alDeleteBuffers(1, &_bufferId);
            _bufferId = 0xFFFFFFFFu;
        }
    } else {
        log("W/AudioCache (143): AudioCache (%p), id=%u, buffer isn't ready, state=%d", static_cast<void*>(this), _id,
            static_cast<int>(_state.load()));
    }
    // Streaming blocks belong to the cache even when decoding failed partway; free on a null
    // pointer does nothing.
    for (char*& buffer : _queueBuffers) {
        std::free(buffer);
        buffer = nullptr;
    }
}

void AudioCache::readDataTask(unsigned selfId) {
    std::lock_guard<std::mutex> lock(_readDataTaskMutex);
    _state = State::LOADING;
    AudioDecoder decoder;
    bool ok = false;
    do {
        if (!decoder.open(_fullPath.c_str())) break;
        const uint32_t channels = decoder.getChannelCount();
        _format = channels > 1 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
        _sampleRate = static_cast<int>(decoder.getSampleRate());
        _bytesPerFrame = decoder.getBytesPerFrame();
        const uint64_t reportedFrames = decoder.getTotalFrames();
        _totalFrames = reportedFrames;
        _duration = static_cast<float>(static_cast<double>(reportedFrames) / _sampleRate);
        uint64_t dataSize = static_cast<uint64_t>(_bytesPerFrame) * reportedFrames;

        if (dataSize > kWholeFileLimitBytes) {
            // Streamed: keep the first three blocks of 100 ms.
            _queueBufferFrames = static_cast<uint32_t>(_sampleRate * 0.1);
            if (_queueBufferFrames == 0) {
                log("E/AudioCache (283): (_queBufferFrames == 0) failed, message: _queBufferFrames == 0");
                break;
            }
            const size_t blockBytes = static_cast<size_t>(_queueBufferFrames) * _bytesPerFrame;
            bool allocated = true;
            for (int i = 0; i < kQueueBufferCount; ++i) {
                _queueBuffers[i] = static_cast<char*>(std::malloc(blockBytes));
                if (!_queueBuffers[i]) {
                    allocated = false;
                    break;
                }
                decoder.readFixedFrames(_queueBufferFrames, _queueBuffers[i]);
                _queueBufferSizes[i] = static_cast<int>(blockBytes);
            }
            if (!allocated) {
                log("E/AudioCache: %s: no memory for the streaming blocks", _fullPath.c_str());
                break;
            }
            // A streamed cache is READY without any OpenAL buffer; the player queues these blocks
            // itself.
            ok = true;
            break;
        }

        // Whole file. First what the file holds past the length it reports.
        const uint32_t readChunk =
            static_cast<uint32_t>(std::min<uint64_t>(reportedFrames, static_cast<uint64_t>(_sampleRate * 0.1 * 3)));
        // The chunk is 300 ms of frames, capped at the reported length. At 44100 Hz that is 13230
        // frames; a file reporting zero frames fails here.
        if (readChunk == 0) break;
        if (!decoder.seek(reportedFrames)) {
            log("E/AudioCache (191): (!decoder.seek(totalFrames)) failed, message: AudioDecoder::seek(%llu) error",
                static_cast<unsigned long long>(reportedFrames));
            break;
        }
        // The cap also keeps the total within INT_MAX, since alBufferData takes its size as an
        // ALsizei.
        const uint64_t maxBytes = std::min<uint64_t>(AudioDecoder::limits().maxBufferBytes, INT_MAX);
        std::vector<char> chunk(static_cast<size_t>(readChunk) * _bytesPerFrame);
        std::vector<char> extra;
        bool tooLong = false;
        for (;;) {
            uint32_t n = decoder.readFrames(readChunk, chunk.data());
            if (n == 0) break;
            // The sum counts the reported PCM too, so the whole buffer stays within maxBytes, not
            // just the extra part.
            if (dataSize + extra.size() + static_cast<uint64_t>(n) * _bytesPerFrame > maxBytes) {
                tooLong = true;
                break;
            }
            extra.insert(extra.end(), chunk.data(), chunk.data() + static_cast<size_t>(n) * _bytesPerFrame);
        }
        if (tooLong) {
            log("E/AudioCache: %s holds more sound than it reports, beyond %llu bytes of PCM", _fullPath.c_str(),
                static_cast<unsigned long long>(maxBytes));
            break;
        }
        const uint64_t extraFrames = extra.size() / _bytesPerFrame;
        if (extraFrames > 0) {
            _totalFrames = reportedFrames + extraFrames;
            dataSize = static_cast<uint64_t>(_bytesPerFrame) * _totalFrames;
        }
        if (!decoder.seek(0)) {
            log("E/AudioCache (223): (!decoder.seek(0)) failed, message: AudioDecoder::seek(0) failed!");
            break;
        }
        try {
            _pcmData.assign(static_cast<size_t>(dataSize), 0);
        } catch (...) {
            log("E/AudioCache: %s: no memory for %llu bytes of PCM", _fullPath.c_str(),
                static_cast<unsigned long long>(dataSize));
            break;
        }
        // Frames found past the reported end go at the tail of the buffer. With 1000 reported
        // frames, 50 extra and 4 bytes per frame, dataSize is 4200 and the extra bytes start at
        // offset 4000.
        if (!extra.empty()) std::memcpy(_pcmData.data() + dataSize - extra.size(), extra.data(), extra.size());

        // These destroyed checks cut a long decode short so the destructor's wait ends sooner.
        if (_sharedFlags->destroyed) break;
        uint64_t framesDecoded =
            decoder.readFixedFrames(static_cast<uint32_t>(std::min<uint64_t>(reportedFrames, readChunk)), _pcmData.data());
        if (_sharedFlags->destroyed) break;
        while (framesDecoded < reportedFrames && !_sharedFlags->destroyed) {
            const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(readChunk, reportedFrames - framesDecoded));
            uint32_t n = decoder.readFrames(want, _pcmData.data() + framesDecoded * _bytesPerFrame);
            if (n == 0) break;
            framesDecoded += n;
        }
        // A short read leaves zeros: the buffer was zero-filled.
        _framesRead = framesDecoded + extraFrames;

        // Clears any stale error, so the check after alGenBuffers reports only that call.
        alGetError();
        alGenBuffers(1, &_bufferId);
        ALenum error = alGetError();
        if (error != AL_NO_ERROR) {
            log("E/AudioCache (270): %s: attaching audio to buffer fail: %x", "void engine::AudioCache::readDataTask(unsigned int)",
                error);
            _bufferId = 0xFFFFFFFFu;
            break;
        }
        alBufferData(_bufferId, _format, _pcmData.data(), static_cast<ALsizei>(dataSize), _sampleRate);
        error = alGetError();
        if (error != AL_NO_ERROR) {
            log("E/AudioCache (270): %s: attaching audio to buffer fail: %x", "void engine::AudioCache::readDataTask(unsigned int)",
                error);
            break;
        }
        ok = true;
    } while (false);
    (void)selfId;

    // alBufferData has copied the PCM into OpenAL, so swapping with an empty vector releases the
    // capacity and not just the contents.
    std::vector<char>().swap(_pcmData);
    decoder.close();
    // A buffer generated before a later failure is removed here, which is why the destructor
    // deletes only for READY.
    if (!ok && _bufferId != 0xFFFFFFFFu && alIsBuffer(_bufferId)) {
        alDeleteBuffers(1, &_bufferId);
        _bufferId = 0xFFFFFFFFu;
    }
    // The final state is set under the play-callback mutex before the callbacks run, so that one
    // added meanwhile either joins this list or runs at once.
    {
        std::lock_guard<std::mutex> playLock(_playCallbackMutex);
        _state = ok ? State::READY : State::FAILED;
    }
    invokingPlayCallbacks();
    invokingLoadCallbacks();
    // Set last, so the destructor cannot proceed while callbacks are still being run or posted.
    _sharedFlags->loadingFinished = true;
}

void AudioCache::addPlayCallback(const std::function<void()>& callback) {
    std::lock_guard<std::mutex> lock(_playCallbackMutex);
    switch (_state.load()) {
        case State::INITIAL:
        case State::LOADING:
            _playCallbacks.push_back(callback);
            break;
        case State::READY:
        case State::FAILED:
            callback();
            break;
        default:
            log("E/AudioCache (343): Invalid state: %d", static_cast<int>(_state.load()));
            break;
    }
}

void AudioCache::addLoadCallback(const std::function<void(bool)>& callback) {
    // Takes no lock; it relies on being called on the engine thread, where the posted invocation
    // also drains this list.
    switch (_state.load()) {
        case State::INITIAL:
        case State::LOADING:
            _loadCallbacks.push_back(callback);
            break;
        case State::READY:
            callback(true);
            break;
        case State::FAILED:
            callback(false);
            break;
        default:
            log("E/AudioCache (377): Invalid state: %d", static_cast<int>(_state.load()));
            break;
    }
}

void AudioCache::invokingPlayCallbacks() {
    std::lock_guard<std::mutex> lock(_playCallbackMutex);
    for (auto& callback : _playCallbacks) callback();
    _playCallbacks.clear();
}

void AudioCache::invokingLoadCallbacks() {
    // If the cache is destroyed or the scheduler is gone, nothing is posted, and waiting load
    // callbacks are never called.
    if (_sharedFlags->destroyed) return;
    std::shared_ptr<Scheduler> scheduler = _scheduler.lock();
    if (!scheduler) return;
    std::shared_ptr<SharedFlags> shared = _sharedFlags;
    AudioCache* self = this;
    // The lambda holds its own reference to the flags so it can check destroyed after the cache is
    // gone. It dereferences self only when that flag is still clear.
    scheduler->performFunctionInEngineThread([shared, self] {
        if (shared->destroyed) return;
        const bool ready = self->_state == State::READY;
        std::vector<std::function<void(bool)>> callbacks;
        // Swapping into a local list empties the member before any callback runs.
        callbacks.swap(self->_loadCallbacks);
        for (auto& callback : callbacks) callback(ready);
    });
}

}  // namespace engine
