#pragma once

// The sound output of the process: one OpenAL device and its context.
//
// By default the device is the system's default output; where none can be opened (no sound card,
// no sound server) it is the null device instead, which mixes at the pace of the clock and
// discards what it mixes, with one log line that says so. Tests and benchmarks ask for a loopback
// device instead (float stereo at 44,100 Hz unless told otherwise): nothing is mixed until the
// caller renders, on its own thread, so audio time advances only by what it renders and source
// states, processed buffers and ends are the same on every run. After each render the render
// listener runs (the audio engine wakes its streaming thread there and waits until it has
// refilled), because OpenAL Soft tells nobody when a source has used up a buffer.
//
// Main thread only, except that `render` may run on any one thread at a time.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <AL/alc.h>

namespace engine {
namespace os {

class AudioOutput {
public:
    enum class Mode { Default, Loopback };

    static AudioOutput& shared();

    // At launch, before any other thread runs (the environment is never changed later): OpenAL
    // Soft is told to keep its own error lines to itself, as the output says what failed in one
    // line. A user's own ALSOFT_LOGLEVEL is kept.
    static void prepareEnvironment();

    // Which device the next `open` makes. The loopback rate is in frames per second.
    void setMode(Mode mode, int loopbackRate = 44100);
    Mode mode() const { return _mode; }
    int loopbackRate() const { return _loopbackRate; }

    // Opens the device and creates its context (not made current). False, with a log line, when
    // the device or context cannot be made (in Default mode: not even the null device's); nothing
    // stays open then. Already open: true.
    bool open();
    // Destroys the context (making no context current first when it is current) and closes the
    // device. The close observers run first, while the context is still there.
    void close();
    // What runs just before the device closes: whoever made sources or buffers in the context lets
    // go of them (making the context current for it if need be). Keyed by `owner` for removal.
    void addCloseObserver(const void* owner, std::function<void()> observer);
    void removeCloseObserver(const void* owner);
    bool isOpen() const { return _device != nullptr; }

    ALCdevice* device() const { return _device; }
    ALCcontext* context() const { return _context; }

    // Loopback only: mixes `frames` stereo frames into `out` (2 × frames floats, interleaved; null
    // discards them), then runs the render listener. False when no loopback device is open.
    bool render(int frames, float* out = nullptr);
    // What runs after every render, on the rendering thread. Empty removes it.
    void setRenderListener(std::function<void()> listener);

private:
    AudioOutput() = default;

    // A loopback device mixing float stereo at `rate` and its context; false when either cannot
    // be made (`what` names the device in the log line then).
    bool openLoopback(int rate, const char* what);
    // Mixes `frames` into `out` (or into scratch memory when it is null) on the open loopback device.
    void mix(int frames, float* out);
    // The null device's thread: mixes what the clock says has played since it started, a few
    // milliseconds at a time, until told to stop.
    void runNullMixer();
    void stopNullMixer();

    Mode _mode = Mode::Default;
    int _loopbackRate = 44100;
    ALCdevice* _device = nullptr;
    ALCcontext* _context = nullptr;
    std::mutex _listenerMutex;
    std::function<void()> _renderListener;
    std::vector<std::pair<const void*, std::function<void()>>> _closeObservers;
    void* _renderSamples = nullptr;  // alcRenderSamplesSOFT of the open loopback device
    std::thread _nullMixer;  // runs while the null device stands in for the default one
    std::mutex _nullMutex;
    std::condition_variable _nullWake;
    bool _nullStop = false;
};

}  // namespace os
}  // namespace engine
