/*
 * Drives the audio engine's loopback output frame by frame for tests and measures what it
 * rendered. SetUp puts the output in loopback mode, resets the platform application state and the
 * audio session, creates the application that supplies the scheduler, and points file lookup at
 * the media directory. frame and frames pair a scheduler update with rendering, appending
 * interleaved stereo floats to output, while waitFor and waitForQueued only update the scheduler.
 * bestMatch, rms and audibleEnd then read that buffer, counting in frames of two samples.
 */
#include "tests/audio/support/AudioFixture.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Scheduler.h"
#include "engine/storage/FileUtils.h"
#include "os/audio/AudioOutput.h"
#include "os/audio/AudioSession.h"
#include "os/notify/NotificationCenter.h"
#include "tests/audio/support/AudioMedia.h"

namespace audiotest {

void AudioFixture::SetUp() {
    engine::os::AudioOutput::shared().setMode(engine::os::AudioOutput::Mode::Loopback, kOutputRate);
    engine::os::PlatformApplication::shared().resetState(engine::os::ApplicationState::Active);
    engine::os::AudioSession::shared().reset();
    app = std::make_unique<TestApplication>();
    engine::FileUtils* files = engine::FileUtils::getInstance();
    // Plain file names used by the tests resolve in the media directory, and the cache is purged
    // so lookups cached by an earlier test are not reused.
    files->setSearchPaths({mediaDirectory() + "/"});
    files->setSearchResolutionsOrder({""});
    files->purgeCachedEntries();
}

void AudioFixture::TearDown() {
    engine::AudioEngine::end();
    engine::AudioEngine::setClock(nullptr);
    app.reset();
    // Objects left in the current pool are cleared so none carry over into the next test.
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
}

engine::Scheduler& AudioFixture::scheduler() { return *engine::Application::getScheduler(); }

void AudioFixture::render(int samples) {
    const size_t old = output.size();
    // Two floats per frame, since output holds interleaved stereo; the new samples are written
    // after those already kept.
    output.resize(old + 2 * static_cast<size_t>(samples));
    ASSERT_TRUE(engine::os::AudioOutput::shared().render(samples, output.data() + old));
}

void AudioFixture::frame(int samples) {
    scheduler().update(1.0f / 60.0f);
    render(samples);
}

void AudioFixture::frames(double seconds) {
    // Rounded to the nearest whole frame at 60 per second: 0.5 s gives 30 frames of 735 rendered
    // frames each, 22,050 in all.
    const int count = static_cast<int>(seconds * 60.0 + 0.5);
    for (int i = 0; i < count; ++i) frame();
}

bool AudioFixture::waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // generous: decoding competes with a loaded machine
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        const auto now = std::chrono::steady_clock::now();
        // Each update advances the scheduler by the real time since the previous one, so timers
        // fire as they would while the host runs.
        scheduler().update(std::chrono::duration<float>(now - last).count());  // real time passes
        last = now;
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

bool AudioFixture::waitForQueued(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // generous: decoding competes with a loaded machine
    while (std::chrono::steady_clock::now() < deadline) {
        scheduler().update(0.0f);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

bool AudioFixture::waitPlaying(int audioID) {
    return waitFor([audioID] {
        return engine::AudioEngine::getState(audioID) == engine::AudioEngine::AudioState::PLAYING;
    });
}

Match bestMatch(const std::vector<float>& output, int channel, size_t from, size_t count,
                const std::function<float(double)>& expected, int maxLag) {
    Match best;
    // The reference reaches maxLag frames past each end of the range so every lag can index it;
    // expected frames before time zero count as silence.
    std::vector<double> reference(count + 2 * static_cast<size_t>(maxLag));
    for (size_t i = 0; i < reference.size(); ++i) {
        const double frame = static_cast<double>(from) + static_cast<double>(i) - maxLag;
        reference[i] = frame < 0 ? 0.0 : expected(frame / kOutputRate);
    }
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double dot = 0, rr = 0, ee = 0;
        for (size_t i = 0; i < count; ++i) {
            const size_t at = from + i;
            if (2 * at + channel >= output.size()) break;
            const double r = output[2 * at + channel];
            // Reference index i + maxLag - lag is expected frame from + i - lag, so lag 3 compares
            // rendered frame from + i with the expected frame three frames earlier.
            const double e = reference[i + static_cast<size_t>(maxLag - lag)];
            dot += r * e;
            rr += r * r;
            ee += e * e;
        }
        // The correlation is zero when either side is silent, so a silent output never counts as a
        // match.
        const double correlation = rr > 0 && ee > 0 ? dot / std::sqrt(rr * ee) : 0.0;
        if (correlation > best.correlation) {
            best.correlation = correlation;
            best.lag = lag;
            best.gain = ee > 0 ? dot / ee : 0.0;
        }
    }
    return best;
}

double rms(const std::vector<float>& output, int channel, size_t from, size_t count) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < from + count && 2 * i + channel < output.size(); ++i, ++n)
        sum += static_cast<double>(output[2 * i + channel]) * output[2 * i + channel];
    // Only frames actually present in output are counted, so a range past its end averages fewer
    // frames, and an empty one gives 0.
    return n ? std::sqrt(sum / n) : 0.0;
}

size_t audibleEnd(const std::vector<float>& output, float threshold) {
    for (size_t i = output.size(); i > 0; --i) {
        // Scanning samples from the end, index 5 (the right channel of frame 2) gives 3; a buffer
        // with nothing above the threshold gives 0.
        if (std::fabs(output[i - 1]) > threshold) return (i - 1) / 2 + 1;
    }
    return 0;
}

}  // namespace audiotest
