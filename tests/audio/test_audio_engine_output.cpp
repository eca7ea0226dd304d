// What comes out: each file kind mixed on the loopback device against the signal it holds, the
// volume, looping.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio/AudioEngine.h"
#include "tests/audio/AudioCases.h"
#include "tests/audio/support/AudioFixture.h"

using engine::AudioEngine;
using namespace audiotest;

namespace {

struct AudioMixTest : AudioFixture {
    // Plays the file to its end and returns the frame at which it started.
    size_t playThrough(const std::string& path, float volume = 1.0f, bool* finished = nullptr) {
        const int id = AudioEngine::play2d(path, false, volume);
        EXPECT_GE(id, 0);
        if (finished) *finished = false;
        AudioEngine::setFinishCallback(id, [finished](int, const std::string&) {
            if (finished) *finished = true;
        });
        EXPECT_TRUE(waitPlaying(id));
        const size_t start = renderedFrames();
        for (int i = 0; i < 600 && AudioEngine::getState(id) != AudioEngine::AudioState::ERROR; ++i) frame();
        frame();  // the queued finish callback
        return start;
    }
};

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace

// Each kind plays its own signal on the right channels at its own rate (OpenAL resamples to the
// output), at the level of the 16-bit reference: within 0.2 dB when lossless, 1 dB when lossy.
TEST_F(AudioMixTest, EveryKindPlaysItsSignalAtTheRightRateChannelsAndLevel) {
    struct Case {
        MediaSpec spec;
        bool lossy;
    };
    const Case cases[] = {
        {wav16("out_s16_mono_44100.wav", 0.5, 1), false},  // the references come first
        {wav16("out_s16_stereo_44100.wav", 0.5, 2), false},
        {MediaSpec{"out_u8_mono_22050.wav", 22050, 1, 0.5, "-c:a pcm_u8"}, true},
        {MediaSpec{"out_s24_stereo_48000.wav", 48000, 2, 0.5, "-c:a pcm_s24le"}, false},
        {MediaSpec{"out_f32_mono_32000.wav", 32000, 1, 0.5, "-c:a pcm_f32le"}, false},
        {wav16("out_s16_stereo_22050.wav", 0.5, 2, 22050), false},
        {MediaSpec{"out_flac_stereo_44100.flac", 44100, 2, 0.5, "-c:a flac"}, false},
        {MediaSpec{"out_vorbis_stereo_44100.ogg", 44100, 2, 0.5, "-c:a libvorbis -q:a 6"}, true},
        {MediaSpec{"out_mp3_stereo_44100.mp3", 44100, 2, 0.5, "-c:a libmp3lame -b:a 192k"}, true},
        {MediaSpec{"out_aac_stereo_44100.m4a", 44100, 2, 0.5, "-c:a aac -b:a 192k"}, true},
        {MediaSpec{"out_alac_mono_48000.caf", 48000, 1, 0.5, "-c:a alac"}, false},
    };
    double referenceGain[2][2] = {{0, 0}, {0, 0}};  // [channels - 1][output channel]
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec.name);
        const std::string path = media(c.spec);
        ASSERT_FALSE(path.empty());
        bool finished = false;
        const size_t start = playThrough(path, 1.0f, &finished);
        EXPECT_TRUE(finished);
        for (int channel = 0; channel < 2; ++channel) {
            const int source = c.spec.channels == 1 ? 0 : channel;
            auto expected = [start, source](double t) {
                const double at = t - static_cast<double>(start) / kOutputRate;
                return at < 0 ? 0.0f : signal(source, at);
            };
            const Match m = bestMatch(output, channel, start + 2205, 8820, expected, c.lossy ? 1500 : 4);
            EXPECT_GT(m.correlation, c.lossy ? 0.97 : 0.995) << "channel " << channel;
            double& reference = referenceGain[c.spec.channels - 1][channel];
            if (reference == 0) {
                reference = m.gain;
                EXPECT_GT(reference, 0.3);
            } else {
                EXPECT_NEAR(decibels(m.gain / reference), 0.0, c.lossy ? 1.0 : 0.2) << "channel " << channel;
            }
        }
        // It ends with the file: nothing audible after its length (plus the resampler's tail).
        EXPECT_NEAR(static_cast<double>(audibleEnd(output) - start) / kOutputRate, c.spec.seconds, 0.03);
    }
}

// Volumes are clamped to [0, 1]: 0.5 is 6 dB down, 1.7 plays as 1 and -0.2 as silence.
TEST_F(AudioMixTest, VolumeIsClampedAndApplied) {
    const std::string path = media(wav16("out_volume.wav", 0.3, 2));
    auto level = [&](float volume) {
        const size_t start = playThrough(path, volume);
        return rms(output, 0, start + 1000, 8000);
    };
    const double full = level(1.0f);
    ASSERT_GT(full, 0.05);
    EXPECT_NEAR(decibels(level(0.5f) / full), -6.02, 0.1);
    EXPECT_NEAR(decibels(level(1.7f) / full), 0.0, 0.05);
    EXPECT_LT(level(-0.2f), 1e-6);

    const int id = AudioEngine::play2d(path, false, 1.7f);
    EXPECT_FLOAT_EQ(AudioEngine::getVolume(id), 1.0f);
    AudioEngine::setVolume(id, -0.2f);
    EXPECT_FLOAT_EQ(AudioEngine::getVolume(id), 0.0f);
    AudioEngine::setVolume(id, 0.25f);
    ASSERT_TRUE(waitPlaying(id));
    const size_t start = renderedFrames();
    frames(0.2);
    EXPECT_NEAR(decibels(rms(output, 0, start + 1000, 6000) / full), -12.04, 0.1);
}

// A whole-file sound that loops wraps to its start without a gap until looping is turned off;
// then it ends and reports it.
TEST_F(AudioMixTest, LoopingWrapsWithoutAGapUntilTurnedOff) {
    const double length = 0.25;
    const std::string path = media(wav16("out_loop.wav", length, 1));
    const int id = AudioEngine::play2d(path, true);
    bool finished = false;
    AudioEngine::setFinishCallback(id, [&](int, const std::string&) { finished = true; });
    EXPECT_TRUE(AudioEngine::isLoop(id));
    ASSERT_TRUE(waitPlaying(id));
    const size_t start = renderedFrames();
    frames(1.0);
    auto looped = [start, length](double t) {
        const double at = t - static_cast<double>(start) / kOutputRate;
        return signal(0, std::fmod(at, length));
    };
    for (double at = 0.1; at < 0.9; at += 0.1) {
        const Match m = bestMatch(output, 0, start + static_cast<size_t>(at * kOutputRate), 2205, looped, 0);
        EXPECT_GT(m.correlation, 0.995) << "at " << at;
    }
    EXPECT_FALSE(finished);
    EXPECT_EQ(AudioEngine::getState(id), AudioEngine::AudioState::PLAYING);
    AudioEngine::setLoop(id, false);
    frames(0.4);
    EXPECT_TRUE(finished);
    EXPECT_EQ(AudioEngine::getState(id), AudioEngine::AudioState::ERROR);
}
