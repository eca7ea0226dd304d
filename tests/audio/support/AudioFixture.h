#pragma once

// The audio engine on the loopback device, with an application object for its scheduler and the
// test media directory as the search path. Frames are what the host's frame loop does for audio:
// the scheduler update, then 1/60 s of mixing (735 frames at 44,100 Hz); every rendered frame is
// kept for analysis. Also the analysis of what was rendered against the test signal.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioEngine.h"
#include "engine/foundation/Scheduler.h"
#include "engine/platform/Application.h"

namespace audiotest {

constexpr int kOutputRate = 44100;
constexpr int kFrameSamples = 735;

class TestApplication : public engine::Application {
public:
    TestApplication() : engine::Application("audio test", 64, 64) {}
};

class AudioFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    engine::Scheduler& scheduler();
    // One frame: the scheduler update, then `samples` frames rendered.
    void frame(int samples = kFrameSamples);
    // `seconds` of frames.
    void frames(double seconds);
    // Renders without a scheduler update.
    void render(int samples);
    // Scheduler updates, without rendering, until `done` (at most 20 s: decoding runs on workers).
    bool waitFor(const std::function<bool()>& done);
    // The same with updates that advance no time: only queued functions run, no timer fires.
    bool waitForQueued(const std::function<bool()>& done);
    bool waitPlaying(int audioID);
    // Frames rendered so far.
    size_t renderedFrames() const { return output.size() / 2; }

    std::unique_ptr<TestApplication> app;
    std::vector<float> output;  // interleaved stereo
};

// The best match of one rendered channel against an expected signal over a range of lags.
struct Match {
    double correlation = 0;  // normalised, 1 = same shape
    int lag = 0;             // rendered frame = expected frame + lag
    double gain = 0;         // least-squares amplitude of rendered against expected
};
// `expected(t)` is sampled at the output rate for rendered frames [from, from + count).
Match bestMatch(const std::vector<float>& output, int channel, size_t from, size_t count,
                const std::function<float(double)>& expected, int maxLag);
// Root mean square of one channel over a range of frames.
double rms(const std::vector<float>& output, int channel, size_t from, size_t count);
// Frames from `from` on until the last one louder than `threshold` (either channel), plus one.
size_t audibleEnd(const std::vector<float>& output, float threshold = 1e-3f);

}  // namespace audiotest
