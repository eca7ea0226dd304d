// The media player's sound, heard on OpenAL Soft's loopback device: a clip whose tone changes from
// 440 Hz to 880 Hz at 1 s plays the first tone before the change and the second after, is silent
// while paused, follows seeks and ends with its pictures; the clock is the sound's, and the
// pictures shown follow it within 40 ms.
//
// The loopback device mixes only what the test renders, so sound time passes only by rendering:
// before each block the test waits (on the player's own report) until the player has queued the
// block's sound, so that the output never runs dry and every rendered frame is the media's next.

#include <gtest/gtest.h>

#include <AL/alc.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "os/audio/AudioOutput.h"
#include "os/runloop/RunLoop.h"
#include "os/ui/MediaPlayer.h"
#include "tests/ui/support/ViewTestSupport.h"

using engine::os::AudioOutput;
using engine::os::ui::MediaPlayer;
using Status = MediaPlayer::Status;

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = kRate / 20;  // 50 ms
constexpr double kBlockSeconds = static_cast<double>(kBlock) / kRate;

// The power of `frequency` in one channel of interleaved stereo (Goertzel).
double power(const std::vector<float>& stereo, double frequency) {
    const double w = 2.0 * M_PI * frequency / kRate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < stereo.size(); i += 2) {
        const double s0 = stereo[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double rms(const std::vector<float>& stereo) {
    double sum = 0.0;
    for (float v : stereo) sum += static_cast<double>(v) * v;
    return stereo.empty() ? 0.0 : std::sqrt(sum / stereo.size());
}

// Which tone a block holds: 440, 880, or 0 when it holds neither clearly (or is silent).
int tone(const std::vector<float>& block) {
    if (rms(block) < 0.01) return 0;
    const double low = power(block, 440.0);
    const double high = power(block, 880.0);
    if (low > 20.0 * high) return 440;
    if (high > 20.0 * low) return 880;
    return 0;
}

// One rendered block and where the player's clock stood before and after it.
struct Block {
    double from = 0.0;
    double to = 0.0;
    std::vector<float> samples;
};

class VideoSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::os::RunLoop::main().clear();
        AudioOutput::shared().close();  // a default output of another test
        AudioOutput::shared().setMode(AudioOutput::Mode::Loopback, kRate);
        ASSERT_TRUE(AudioOutput::shared().open());
        alcMakeContextCurrent(AudioOutput::shared().context());
    }
    void TearDown() override {
        player.reset();
        alcMakeContextCurrent(nullptr);
        AudioOutput::shared().close();
        AudioOutput::shared().setMode(AudioOutput::Mode::Default);
        engine::os::RunLoop::main().clear();
    }

    void load(const std::string& name) {
        player = MediaPlayer::playerWithFile(viewtest::media(name));
        player->setPlayedToEndObserver([this] { ++ends; });
        ASSERT_TRUE(viewtest::runUntil([&] { return player->status() != Status::Unknown; }));
        ASSERT_EQ(player->status(), Status::ReadyToPlay) << player->error();
        ASSERT_TRUE(player->media().hasAudio);
    }

    // Waits until the player has queued a block's sound (or all that is left of it), then renders
    // the block.
    Block render() {
        const bool queued = viewtest::runUntil([&] {
            const MediaPlayer::SoundState sound = player->soundState();
            return !sound.leads || sound.queued >= kBlockSeconds ||
                   player->currentTime() + sound.queued >= player->duration() - 1e-3;
        });
        EXPECT_TRUE(queued) << "the player queued no sound";
        Block block;
        block.from = player->currentTime();
        block.samples.resize(2 * kBlock);
        EXPECT_TRUE(AudioOutput::shared().render(kBlock, block.samples.data()));
        block.to = player->currentTime();
        engine::os::RunLoop::main().runUntil([] { return false; }, 0.0);
        return block;
    }

    std::shared_ptr<MediaPlayer> player;
    int ends = 0;
};

}  // namespace

TEST_F(VideoSoundTest, TheToneChangesOnTimeIsSilentWhilePausedAndFollowsSeeksToTheEnd) {
    ASSERT_NO_FATAL_FAILURE(load("tones.mp4"));
    player->play();

    // Playing: every block is 50 ms of the media, heard in order. Blocks wholly before the change
    // hold the first tone, blocks wholly after it the second.
    std::vector<Block> blocks;
    auto playFor = [&](double seconds) {
        for (double played = 0.0; played < seconds - 1e-6 && ends == 0; played += kBlockSeconds) {
            blocks.push_back(render());
            const Block& b = blocks.back();
            if (b.to < player->duration() - 0.05) {
                EXPECT_EQ(ends, 0) << "the end came before the sound's, at " << b.to;
            }
            if (b.from + kBlockSeconds < player->duration() - 0.01) {
                EXPECT_NEAR(b.to - b.from, kBlockSeconds, 2e-3) << "the clock is not the sound's, at " << b.from;
            }
        }
    };
    playFor(0.8);
    const double pausedAt = player->currentTime();
    EXPECT_NEAR(pausedAt, 0.8, 0.03);

    // Paused: silence, and the clock holds.
    player->pause();
    for (int i = 0; i < 4; ++i) {
        Block silent = render();
        EXPECT_LT(rms(silent.samples), 1e-3) << "sound while paused";
        EXPECT_EQ(silent.to, pausedAt);
    }

    // Played on, through the change, to the end: the sound plays out and the item ends there.
    player->play();
    playFor(2.0);
    // The output plays on (as a device does) until the item ends.
    ASSERT_TRUE(viewtest::runUntil([&] {
        if (ends == 0) render();
        return ends > 0;
    }));
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_EQ(player->currentTime(), player->duration());
    EXPECT_LT(rms(render().samples), 1e-3) << "sound after the end";

    int before = 0, after = 0;
    for (const Block& b : blocks) {
        if (b.to < 0.95) {
            ++before;
            EXPECT_EQ(tone(b.samples), 440) << "block at " << b.from;
        } else if (b.from > 1.05 && b.to < player->duration() - 0.05) {
            ++after;
            EXPECT_EQ(tone(b.samples), 880) << "block at " << b.from;
        }
    }
    EXPECT_GE(before, 12);
    EXPECT_GE(after, 12);

    // Seeks move the sound: to 0.3 s the first tone again, to 1.4 s the second, at once.
    struct Case {
        double to;
        int tone;
    } seeks[] = {{0.3, 440}, {1.4, 880}, {0.5, 440}};
    for (const Case& c : seeks) {
        SCOPED_TRACE(c.to);
        player->seek(c.to);
        player->play();
        const Block first = render();
        EXPECT_NEAR(first.from, c.to, 1e-3);
        EXPECT_EQ(tone(first.samples), c.tone);
        const Block second = render();
        EXPECT_EQ(tone(second.samples), c.tone);
        player->pause();
    }
}

TEST_F(VideoSoundTest, ThePicturesShownFollowTheSoundsClock) {
    ASSERT_NO_FATAL_FAILURE(load("tones.mp4"));
    player->play();

    // The sound is held (nothing rendered): the clock holds with it, and no later picture shows
    // however long the wall clock runs on.
    const bool ranAhead = viewtest::runUntil(
        [&] { return player->currentPicture().time > player->currentTime() + 1e-3; }, 0.3);
    EXPECT_FALSE(ranAhead) << "a picture for " << player->currentPicture().time << " s at " << player->currentTime();
    EXPECT_NEAR(player->currentTime(), 0.0, 1e-3);

    // As the sound plays, the picture shown is the one for its clock: never ahead of it, and no
    // more than 40 ms behind once the player has had its turn.
    for (int step = 0; step < 30; ++step) {
        render();
        const double clock = player->currentTime();
        ASSERT_TRUE(viewtest::runUntil([&] {
            const double shown = player->currentPicture().time;
            return shown <= clock + 1e-3 && shown >= clock - 0.04 - 1e-3;
        })) << "at " << clock << " the picture shown is for " << player->currentPicture().time;
        EXPECT_LE(player->currentPicture().time, player->currentTime() + 1e-3);
    }
    EXPECT_GT(player->currentTime(), 1.4);
}

// The output closing under a playing video (the audio engine ending): the video plays on without
// sound, on its own clock, to its end.
TEST_F(VideoSoundTest, AVideoWhoseOutputClosesPlaysOnWithoutSound) {
    ASSERT_NO_FATAL_FAILURE(load("tones.mp4"));
    player->play();
    for (int i = 0; i < 4; ++i) render();
    const double heard = player->currentTime();
    EXPECT_NEAR(heard, 0.2, 0.01);
    alcMakeContextCurrent(nullptr);
    AudioOutput::shared().close();
    EXPECT_FALSE(player->soundState().leads);
    EXPECT_GE(player->currentTime(), heard);
    ASSERT_TRUE(viewtest::runUntil([&] { return ends > 0; }));
    EXPECT_EQ(player->currentTime(), player->duration());
}
