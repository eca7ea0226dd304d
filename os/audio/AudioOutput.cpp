#include "os/audio/AudioOutput.h"

#include <AL/alext.h>

#include <utility>
#include <vector>

#include "engine/foundation/Log.h"

namespace engine {
namespace os {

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
    if (_mode == Mode::Default) {
        _device = alcOpenDevice(nullptr);
        if (!_device) {
            engine::log("AudioOutput: the default sound device cannot be opened");
            return false;
        }
        _context = alcCreateContext(_device, nullptr);
    } else {
        if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
            engine::log("AudioOutput: this OpenAL has no loopback device");
            return false;
        }
        auto openLoopback =
            reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        auto isSupported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
            alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
        _renderSamples = reinterpret_cast<void*>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        _device = openLoopback && isSupported && _renderSamples ? openLoopback(nullptr) : nullptr;
        if (!_device) {
            engine::log("AudioOutput: the loopback device cannot be opened");
            return false;
        }
        if (!isSupported(_device, _loopbackRate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
            engine::log("AudioOutput: the loopback device cannot mix float stereo at %d Hz", _loopbackRate);
            alcCloseDevice(_device);
            _device = nullptr;
            return false;
        }
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                     ALC_FREQUENCY, _loopbackRate, 0};
        _context = alcCreateContext(_device, attributes);
    }
    if (!_context) {
        engine::log("AudioOutput: no context on the sound device, error %x", alcGetError(_device));
        alcCloseDevice(_device);
        _device = nullptr;
        return false;
    }
    return true;
}

void AudioOutput::addCloseObserver(const void* owner, std::function<void()> observer) {
    _closeObservers.emplace_back(owner, std::move(observer));
}

void AudioOutput::removeCloseObserver(const void* owner) {
    for (auto it = _closeObservers.begin(); it != _closeObservers.end();)
        it = it->first == owner ? _closeObservers.erase(it) : it + 1;
}

void AudioOutput::close() {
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

bool AudioOutput::render(int frames, float* out) {
    if (!_device || _mode != Mode::Loopback || !_renderSamples || frames < 0) return false;
    auto renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(_renderSamples);
    if (out) {
        renderSamples(_device, out, frames);
    } else {
        static thread_local std::vector<float> scratch;
        scratch.resize(static_cast<size_t>(frames) * 2);
        renderSamples(_device, scratch.data(), frames);
    }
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
