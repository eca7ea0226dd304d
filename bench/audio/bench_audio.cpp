// Mixing cost per frame (1/60 s: 735 frames at 44,100 Hz) on the loopback device. Engine side: 24
// looping instances started with AudioEngine::play2d, each frame the scheduler update plus the
// render, after which the streaming thread refills what the streamed players used up (the render
// waits for it). OpenAL side: the same 24 sounds decoded whole into 24 buffers on 24 sources,
// each frame the render alone. The argument is how many of the 24 the engine streams (the anchor
// keeps those whole, so the ratio shows what streaming costs). Timed: process CPU time of all
// threads over the repetition's frames, so the streaming thread's refills count.

#include <AL/al.h>
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "engine/audio/AudioDecoder.h"
#include "engine/audio/AudioEngine.h"
#include "engine/audio/AudioEngineImpl.h"
#include "engine/foundation/Scheduler.h"
#include "engine/platform/Application.h"
#include "os/audio/AudioOutput.h"

namespace {

constexpr int kInstances = 24;
constexpr int kFrameSamples = 735;
constexpr int kRate = 44100;

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

// The process's CPU time over a repetition's frames, read once before the first frame and once
// after the last, the whole going to the last frame. Reading the clock is a system call (about
// 1.7 us here, varying from 1.1 to 3 us), and nearly a whole one fell inside each frame's time
// when every frame was timed apart: 6% of a frame, the same on both sides, but as erratic.
class FramesTimer {
public:
    explicit FramesTimer(benchmark::State& state) : _state(state), _start(processSeconds()) {}
    // After each frame of the loop.
    void frameDone() {
        if (++_frames < _state.max_iterations) {
            _state.SetIterationTime(0.0);
            return;
        }
        _state.SetIterationTime(processSeconds() - _start);
    }

private:
    benchmark::State& _state;
    double _start;
    benchmark::IterationCount _frames = 0;
};

// A 16-bit stereo WAV of a sine per file.
void writeWav(const std::string& path, double seconds, double frequency) {
    const uint32_t frames = static_cast<uint32_t>(seconds * kRate);
    std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
    for (uint32_t i = 0; i < frames; ++i) {
        pcm[2 * i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * frequency * i / kRate));
        pcm[2 * i + 1] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * frequency * 1.5 * i / kRate));
    }
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return;
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, file); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, file); };
    std::fwrite("RIFF", 1, 4, file);
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    std::fwrite("data", 1, 4, file);
    u32(bytes);
    std::fwrite(pcm.data(), 2, pcm.size(), file);
    std::fclose(file);
}

// Instance i's file: 1 s (whole: under 1 MiB of PCM) or, for the first `streamed`, 7 s (streamed).
const std::vector<std::string>& files(int streamed) {
    static std::vector<std::string> whole, longOnes;
    if (whole.empty()) {
        const std::string dir = "/tmp/gamehost-bench-audio";
        ::mkdir(dir.c_str(), 0755);
        for (int i = 0; i < kInstances; ++i) {
            whole.push_back(dir + "/whole_" + std::to_string(i) + ".wav");
            writeWav(whole.back(), 1.0, 220.0 + 37.0 * i);
            longOnes.push_back(dir + "/long_" + std::to_string(i) + ".wav");
            if (i < 4) writeWav(longOnes.back(), 7.0, 220.0 + 37.0 * i);
        }
    }
    static std::vector<std::string> chosen;
    chosen = whole;
    for (int i = 0; i < streamed; ++i) chosen[i] = longOnes[i];
    return chosen;
}

engine::Scheduler& scheduler() {
    struct BenchApplication : engine::Application {
        BenchApplication() : engine::Application("audio bench", 64, 64) {}
    };
    static auto* application = new BenchApplication();  // until process exit: the scheduler's owner
    (void)application;
    return *engine::Application::getScheduler();
}

bool renderFrame(std::vector<float>* out) {
    return engine::os::AudioOutput::shared().render(kFrameSamples, out->data());
}

double level(const std::vector<float>& out) {
    double sum = 0;
    for (float v : out) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / out.size());
}

void BM_EngineFrame(benchmark::State& state) {
    const int streamed = static_cast<int>(state.range(0));
    engine::os::AudioOutput::shared().setMode(engine::os::AudioOutput::Mode::Loopback, kRate);
    engine::Scheduler& sched = scheduler();
    std::vector<int> ids;
    for (const std::string& path : files(streamed)) ids.push_back(engine::AudioEngine::play2d(path, true));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto allPlaying = [&] {
        for (int id : ids)
            if (engine::AudioEngine::getState(id) != engine::AudioEngine::AudioState::PLAYING) return false;
        return true;
    };
    while (!allPlaying() && std::chrono::steady_clock::now() < deadline) {
        sched.update(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!allPlaying()) {
        state.SkipWithError("the 24 instances did not start");
        engine::AudioEngine::end();
        return;
    }
    std::vector<float> out(2 * kFrameSamples);
    for (int i = 0; i < 30; ++i) {  // warm up: every streamed player has rotated its buffers
        sched.update(1.0f / 60.0f);
        renderFrame(&out);
    }
    FramesTimer timer(state);
    for (auto _ : state) {
        sched.update(1.0f / 60.0f);
        renderFrame(&out);
        timer.frameDone();
    }
    // Every source still plays: a streamed one that ran dry would have stopped.
    int sourcesPlaying = 0;
    for (int id : ids) {
        ALint sourceState = 0;
        alGetSourcei(engine::AudioEngine::getBackend()->sourceOf(id), AL_SOURCE_STATE, &sourceState);
        sourcesPlaying += sourceState == AL_PLAYING;
    }
    if (!allPlaying() || sourcesPlaying != kInstances || level(out) < 1e-3)
        state.SkipWithError("the instances stopped playing");
    engine::AudioEngine::end();
}
BENCHMARK(BM_EngineFrame)->Arg(0)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_OpenALFrame(benchmark::State& state) {
    const int streamed = static_cast<int>(state.range(0));
    engine::os::AudioOutput& output = engine::os::AudioOutput::shared();
    output.setMode(engine::os::AudioOutput::Mode::Loopback, kRate);
    if (!output.open()) {
        state.SkipWithError("no loopback device");
        return;
    }
    alcMakeContextCurrent(output.context());
    ALuint buffers[kInstances] = {};
    ALuint sources[kInstances] = {};
    alGenBuffers(kInstances, buffers);
    alGenSources(kInstances, sources);
    const std::vector<std::string>& paths = files(streamed);
    for (int i = 0; i < kInstances; ++i) {
        engine::AudioDecoder decoder;
        if (!decoder.open(paths[i].c_str())) {
            state.SkipWithError("a file did not decode");
            return;
        }
        std::vector<char> pcm(decoder.getTotalFrames() * decoder.getBytesPerFrame());
        decoder.readFixedFrames(static_cast<uint32_t>(decoder.getTotalFrames()), pcm.data());
        alBufferData(buffers[i], AL_FORMAT_STEREO16, pcm.data(), static_cast<ALsizei>(pcm.size()), kRate);
        alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffers[i]));
        alSourcei(sources[i], AL_LOOPING, AL_TRUE);
        alSourcePlay(sources[i]);
    }
    std::vector<float> out(2 * kFrameSamples);
    for (int i = 0; i < 30; ++i) renderFrame(&out);
    FramesTimer timer(state);
    for (auto _ : state) {
        renderFrame(&out);
        timer.frameDone();
    }
    ALint playing = 0;
    for (ALuint source : sources) {
        ALint sourceState = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &sourceState);
        playing += sourceState == AL_PLAYING;
    }
    if (playing != kInstances || level(out) < 1e-3) state.SkipWithError("the sources stopped playing");
    alDeleteSources(kInstances, sources);
    alDeleteBuffers(kInstances, buffers);
    output.close();
}
BENCHMARK(BM_OpenALFrame)->Arg(0)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
