// Whole files and streamed ones: the 1 MiB line, continuity across buffer rotation and the loop
// wrap, seeking at the next buffer, and a render long enough to drain the queue.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "engine/audio/AudioCache.h"
#include "engine/audio/AudioEngine.h"
#include "engine/audio/AudioEngineImpl.h"
#include "engine/audio/AudioPlayer.h"
#include "tests/audio/AudioCases.h"
#include "tests/audio/support/AudioFixture.h"

using engine::AudioEngine;
using namespace audiotest;

namespace {

struct AudioStreamingTest : AudioFixture {
    engine::AudioPlayer* player(int id) { return AudioEngine::getBackend()->playerOf(id); }

    // Every 0.1 s window of the rendered sound from `start` for `seconds` matches `expected`
    // exactly in place (lag 0): a gap, a repeat or a jump fails a window.
    void expectContinuous(size_t start, double seconds, const std::function<float(double)>& expected) {
        for (double at = 0.0; at + 0.1 <= seconds; at += 0.05) {
            const size_t from = start + static_cast<size_t>(at * kOutputRate);
            const Match left = bestMatch(output, 0, from, 2205, [&](double t) { return expected(t); }, 0);
            ASSERT_GT(left.correlation, 0.995) << "window at " << at << " s";
        }
    }
    static std::function<float(double)> fromStart(size_t start, double loopLength = 0) {
        return [start, loopLength](double t) {
            double at = t - static_cast<double>(start) / kOutputRate;
            if (loopLength > 0) at = std::fmod(at, loopLength);
            return at < 0 ? 0.0f : signal(0, at);
        };
    }
};

}  // namespace

// 5.9 s of 16-bit stereo at 44,100 Hz is just under 1 MiB of PCM and plays from one buffer;
// 5.95 s is just over and streams in three 4,410-frame buffers. Both play to the end without a
// gap and report their end once, with id and path.
TEST_F(AudioStreamingTest, WholeAndStreamedFilesPlayContinuouslyToTheirEnd) {
    struct Case {
        double seconds;
        bool streamed;
    };
    for (const Case& c : {Case{5.9, false}, Case{5.95, true}}) {
        SCOPED_TRACE(c.seconds);
        const std::string path = media(wav16(c.streamed ? "stream_595.wav" : "stream_590.wav", c.seconds));
        output.clear();
        const int id = AudioEngine::play2d(path);
        std::vector<std::pair<int, std::string>> finished;
        AudioEngine::setFinishCallback(id, [&](int audioID, const std::string& file) { finished.emplace_back(audioID, file); });
        ASSERT_TRUE(waitPlaying(id));
        engine::AudioCache* cache = player(id)->getCache();
        EXPECT_EQ(player(id)->isStreamed(), c.streamed);
        EXPECT_EQ(cache->getQueueBufferFrames(), c.streamed ? 4410u : 0u);
        EXPECT_EQ(cache->getTotalFrames(), static_cast<uint64_t>(c.seconds * 44100 + 0.5));
        EXPECT_NEAR(AudioEngine::getDuration(id), c.seconds, 1e-4);
        const size_t start = renderedFrames();
        while (finished.empty() && renderedFrames() - start < 8 * kOutputRate) frame();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0], std::make_pair(id, path));
        expectContinuous(start, c.seconds - 0.1, fromStart(start));
        EXPECT_NEAR(static_cast<double>(audibleEnd(output) - start) / kOutputRate, c.seconds, 0.002);
    }
}

// A streamed sound that loops goes on from its start in the same buffer: no gap at the wrap.
TEST_F(AudioStreamingTest, StreamedLoopWrapsWithoutAGap) {
    const double length = 5.95;
    const std::string path = media(wav16("stream_595.wav", length));
    const int id = AudioEngine::play2d(path, true);
    ASSERT_TRUE(waitPlaying(id));
    const size_t start = renderedFrames();
    frames(7.0);
    expectContinuous(start + static_cast<size_t>(5.5 * kOutputRate), 1.4, [&](double t) {
        return fromStart(start, length)(t);
    });
    EXPECT_EQ(AudioEngine::getState(id), AudioEngine::AudioState::PLAYING);
    EXPECT_LT(AudioEngine::getCurrentTime(id), 1.5f);  // wrapped to the start
}

// A seek is applied when the streaming thread next refills: within the three queued buffers the
// sound jumps to the new place; the duration itself and negative times are refused.
TEST_F(AudioStreamingTest, SetTimeIsAppliedAtTheNextBuffer) {
    const std::string path = media(wav16("stream_595.wav", 5.95));
    const int id = AudioEngine::play2d(path);
    ASSERT_TRUE(waitPlaying(id));
    const size_t start = renderedFrames();
    frames(1.0);
    EXPECT_FALSE(AudioEngine::setCurrentTime(id, AudioEngine::getDuration(id)));
    EXPECT_FALSE(AudioEngine::setCurrentTime(id, -0.5f));
    const size_t call = renderedFrames();
    ASSERT_TRUE(AudioEngine::setCurrentTime(id, 3.0f));
    frames(1.0);
    // The switch happens at a buffer boundary no later than the queue's length after the call.
    bool found = false;
    for (size_t boundary = start; boundary <= call + 3 * 4410 && !found; boundary += 4410) {
        if (boundary < call) continue;
        auto jumped = [boundary](double t) { return signal(0, 3.0 + t - static_cast<double>(boundary) / kOutputRate); };
        if (bestMatch(output, 0, boundary, 4410, jumped, 0).correlation > 0.995) {
            found = true;
            if (boundary > call) {
                EXPECT_GT(bestMatch(output, 0, call, boundary - call, fromStart(start), 0).correlation, 0.995);
            }
        }
    }
    EXPECT_TRUE(found);
    EXPECT_NEAR(AudioEngine::getCurrentTime(id), 4.0f, 0.35f);
}

// One render longer than the queue (0.4 s against 0.3 s queued) drains the source, which OpenAL
// stops: the streaming thread refills and restarts it, and the sound plays on to its real end.
TEST_F(AudioStreamingTest, ASourceThatRanDryPlaysOnToTheEnd) {
    const double length = 5.95;
    const std::string path = media(wav16("stream_595.wav", length));
    const int id = AudioEngine::play2d(path);
    int finished = 0;
    AudioEngine::setFinishCallback(id, [&](int, const std::string&) { ++finished; });
    ASSERT_TRUE(waitPlaying(id));
    const size_t start = renderedFrames();
    frames(0.5);
    render(static_cast<int>(0.4 * kOutputRate));
    const size_t afterStall = renderedFrames();
    frames(0.2);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(AudioEngine::getState(id), AudioEngine::AudioState::PLAYING);
    while (finished == 0 && renderedFrames() - start < 9 * kOutputRate) frame();
    EXPECT_EQ(finished, 1);
    // Everything after the stall is sound until the file's end: the stall cost silence, not sound.
    size_t audible = 0;
    for (size_t at = start; at + 2205 <= renderedFrames(); at += 2205) audible += rms(output, 0, at, 2205) > 0.05 ? 2205 : 0;
    EXPECT_NEAR(static_cast<double>(audible) / kOutputRate, length, 0.1);
    EXPECT_GT(static_cast<double>(audibleEnd(output) - afterStall) / kOutputRate, length - 0.9 - 0.3);
}

// Several streamed sounds at once are refilled by one thread between them: starting three more
// adds no thread to the process, and four started together from one file at a quarter of the
// volume mix, for longer than the file, into the signal at the level of one sound alone (a sound
// that ran dry would lower it for a while).
TEST_F(AudioStreamingTest, OneThreadRefillsEveryStreamedSound) {
    const double length = 5.95;
    const std::string path = media(wav16("stream_595.wav", length));
    auto threadCount = [] {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += entry.exists();
        return count;
    };
    const int first = AudioEngine::play2d(path, true);
    ASSERT_TRUE(waitPlaying(first));
    const size_t firstStart = renderedFrames();
    frames(0.5);  // the first sound has rotated its buffers: its streaming has begun
    const size_t threadsWithOne = threadCount();
    const double level = bestMatch(output, 0, firstStart + 4410, 2205, fromStart(firstStart), 0).gain;
    ASSERT_GT(level, 0.1);
    AudioEngine::stop(first);

    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(AudioEngine::play2d(path, true, 0.25f));
    for (int id : ids) ASSERT_TRUE(waitPlaying(id));
    const size_t start = renderedFrames();
    frames(length + 0.5);
    EXPECT_EQ(threadCount(), threadsWithOne);
    for (double at = 0.0; at + 0.1 <= length + 0.4; at += 0.05) {
        const size_t from = start + static_cast<size_t>(at * kOutputRate);
        const Match window = bestMatch(output, 0, from, 2205, fromStart(start, length), 0);
        ASSERT_GT(window.correlation, 0.995) << "window at " << at << " s";
        ASSERT_NEAR(window.gain, level, 0.02 * level) << "window at " << at << " s";
    }
    for (int id : ids) EXPECT_EQ(AudioEngine::getState(id), AudioEngine::AudioState::PLAYING);
}

// Seeks and loop changes while the thread streams, and sounds stopped while their file decodes,
// many times over: nothing may crash, race or leak (this runs under the sanitizers).
TEST_F(AudioStreamingTest, SeeksLoopChangesAndStopsWhileStreamingOrDecoding) {
    const std::string path = media(wav16("stream_595.wav", 5.95));
    std::mt19937 random(7);
    const int id = AudioEngine::play2d(path, true);
    ASSERT_TRUE(waitPlaying(id));
    for (int i = 0; i < 200; ++i) {
        if (i % 3 == 0) AudioEngine::setCurrentTime(id, std::uniform_real_distribution<float>(0.0f, 5.9f)(random));
        if (i % 7 == 0) AudioEngine::setLoop(id, !AudioEngine::isLoop(id));
        AudioEngine::setLoop(id, true);
        render(std::uniform_int_distribution<int>(64, 6000)(random));
        if (i % 10 == 0) scheduler().update(0.05f);
    }
    EXPECT_EQ(AudioEngine::getState(id), AudioEngine::AudioState::PLAYING);
    for (int i = 0; i < 30; ++i) {
        const int other = AudioEngine::play2d(path);
        ASSERT_GE(other, 0);
        if (i % 2) render(512);
        AudioEngine::stop(other);
        if (i % 5 == 0) AudioEngine::uncache(path);  // also stops `id`
    }
    AudioEngine::stopAll();
    EXPECT_EQ(AudioEngine::getBackend()->unusedSourceCount(), 24u);
}
