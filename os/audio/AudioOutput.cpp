#include "os/audio/AudioOutput.h"

#include <AL/alext.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/Log.h"

namespace engine {
namespace os {

namespace {

// The null device mixes float stereo at this rate.
constexpr int kNullDeviceRate = 44100;
// After a stall (a stopped or starved process) the null device mixes at most this many frames at
// once and skips the rest, as a real device would have gone without them.
constexpr int64_t kNullDeviceMaxCatchUp = kNullDeviceRate / 10;

// ALSA prints why a device cannot be opened to standard error, several lines for one missing card.
// While the default device opens, its messages come here instead and the first, the reason, is
// kept for the one line that says what happened.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format,
                                  ...);
using SetAlsaErrorHandler = int (*)(AlsaErrorHandler handler);

std::mutex g_alsaReasonMutex;
std::string g_alsaReason;

void keepFirstAlsaError(const char*, int, const char*, int, const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    std::lock_guard<std::mutex> lock(g_alsaReasonMutex);
    if (g_alsaReason.empty()) g_alsaReason = text;
}

class AlsaErrorsKept {
public:
    AlsaErrorsKept() {
        // The library OpenAL Soft loads for its ALSA driver, loaded once and kept: where it is not
        // installed nothing prints through it.
        static void* const library = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
        _setHandler = library ? reinterpret_cast<SetAlsaErrorHandler>(dlsym(library, "snd_lib_error_set_handler"))
                              : nullptr;
        std::lock_guard<std::mutex> lock(g_alsaReasonMutex);
        g_alsaReason.clear();
        if (_setHandler) _setHandler(keepFirstAlsaError);
    }
    ~AlsaErrorsKept() {
        if (_setHandler) _setHandler(nullptr);  // ALSA's own printing again
    }
    AlsaErrorsKept(const AlsaErrorsKept&) = delete;
    AlsaErrorsKept& operator=(const AlsaErrorsKept&) = delete;

    std::string reason() const {
        std::lock_guard<std::mutex> lock(g_alsaReasonMutex);
        return g_alsaReason;
    }

private:
    SetAlsaErrorHandler _setHandler = nullptr;
};

}  // namespace

// OpenAL Soft prints its own errors to standard error (the default device it could not open among
// them) unless ALSOFT_LOGLEVEL says otherwise; the host says itself what failed. OpenAL reads the
// variable once, at its first call.
void AudioOutput::prepareEnvironment() { setenv("ALSOFT_LOGLEVEL", "0", 0); }

AudioOutput& AudioOutput::shared() {
    static AudioOutput* output = new AudioOutput();  // lives until the process ends
    return *output;
}

void AudioOutput::setMode(Mode mode, int loopbackRate) {
    _mode = mode;
    _loopbackRate = loopbackRate > 0 ? loopbackRate : 44100;
}

bool AudioOutput::open() {
    if (_device) return true;
    if (_mode == Mode::Loopback) return openLoopback(_loopbackRate, "the loopback device");

    std::string reason;
    {
        AlsaErrorsKept alsa;
        _device = alcOpenDevice(nullptr);
        reason = alsa.reason();
    }
    if (_device) {
        _context = alcCreateContext(_device, nullptr);
        if (_context) return true;
        char error[64];
        snprintf(error, sizeof(error), "no context on it, error %x", static_cast<unsigned>(alcGetError(_device)));
        reason = error;
        alcCloseDevice(_device);
        _device = nullptr;
    }
    const std::string why = reason.empty() ? std::string() : " (" + reason + ")";
    if (!openLoopback(kNullDeviceRate, "the null device")) {
        engine::log("AudioOutput: the default sound device cannot be opened%s", why.c_str());
        return false;
    }
    engine::log("AudioOutput: the default sound device cannot be opened%s; sound is mixed into the null device",
                why.c_str());
    _nullStop = false;
    _nullMixer = std::thread([this] { runNullMixer(); });
    // A device still open as the process exits stops mixing before OpenAL is torn down.
    static const bool stopsAtExit = std::atexit([] { AudioOutput::shared().stopNullMixer(); }) == 0;
    (void)stopsAtExit;
    return true;
}

bool AudioOutput::openLoopback(int rate, const char* what) {
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
        engine::log("AudioOutput: this OpenAL has no loopback device");
        return false;
    }
    auto openLoopbackDevice =
        reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto isSupported =
        reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
    _renderSamples = reinterpret_cast<void*>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    _device = openLoopbackDevice && isSupported && _renderSamples ? openLoopbackDevice(nullptr) : nullptr;
    if (!_device) {
        engine::log("AudioOutput: %s cannot be opened", what);
        _renderSamples = nullptr;
        return false;
    }
    if (!isSupported(_device, rate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
        engine::log("AudioOutput: %s cannot mix float stereo at %d Hz", what, rate);
        alcCloseDevice(_device);
        _device = nullptr;
        _renderSamples = nullptr;
        return false;
    }
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, rate, 0};
    _context = alcCreateContext(_device, attributes);
    if (!_context) {
        engine::log("AudioOutput: no context on %s, error %x", what, alcGetError(_device));
        alcCloseDevice(_device);
        _device = nullptr;
        _renderSamples = nullptr;
        return false;
    }
    return true;
}

void AudioOutput::runNullMixer() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    int64_t mixed = 0;  // frames since the start
    std::unique_lock<std::mutex> lock(_nullMutex);
    while (!_nullStop) {
        _nullWake.wait_for(lock, std::chrono::milliseconds(10));
        if (_nullStop) break;
        const int64_t elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        const int64_t due = elapsed * kNullDeviceRate / 1000000;
        mixed = std::max(mixed, due - kNullDeviceMaxCatchUp);
        lock.unlock();
        while (mixed < due) {
            const int frames = static_cast<int>(std::min<int64_t>(due - mixed, 4096));
            mix(frames, nullptr);
            mixed += frames;
        }
        lock.lock();
    }
}

void AudioOutput::stopNullMixer() {
    if (!_nullMixer.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(_nullMutex);
        _nullStop = true;
    }
    _nullWake.notify_all();
    _nullMixer.join();
}

void AudioOutput::addCloseObserver(const void* owner, std::function<void()> observer) {
    _closeObservers.emplace_back(owner, std::move(observer));
}

void AudioOutput::removeCloseObserver(const void* owner) {
    for (auto it = _closeObservers.begin(); it != _closeObservers.end();)
        it = it->first == owner ? _closeObservers.erase(it) : it + 1;
}

void AudioOutput::close() {
    stopNullMixer();
    if (_context) {
        // A copy: an observer may remove itself.
        const auto observers = _closeObservers;
        for (const auto& observer : observers) observer.second();
        if (alcGetCurrentContext() == _context) alcMakeContextCurrent(nullptr);
        alcDestroyContext(_context);
        _context = nullptr;
    }
    if (_device) {
        alcCloseDevice(_device);
        _device = nullptr;
    }
    _renderSamples = nullptr;
}

void AudioOutput::mix(int frames, float* out) {
    auto renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(_renderSamples);
    if (out) {
        renderSamples(_device, out, frames);
    } else {
        static thread_local std::vector<float> scratch;
        scratch.resize(static_cast<size_t>(frames) * 2);
        renderSamples(_device, scratch.data(), frames);
    }
}

bool AudioOutput::render(int frames, float* out) {
    if (!_device || _mode != Mode::Loopback || !_renderSamples || frames < 0) return false;
    mix(frames, out);
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(_listenerMutex);
        listener = _renderListener;
    }
    if (listener) listener();
    return true;
}

void AudioOutput::setRenderListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(_listenerMutex);
    _renderListener = std::move(listener);
}

}  // namespace os
}  // namespace engine
