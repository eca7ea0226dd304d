/*
 * Checks the shared AudioOutput in two modes. In Loopback the test renders mixed frames itself and
 * watches OpenAL source state advance. In Default it opens OpenAL Soft's null driver. The fixture
 * clears the listener, closes the device and restores Default mode after each test, because every
 * test uses the same shared object.
 */
#include "os/audio/AudioOutput.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace os = engine::os;

namespace {

struct AudioOutputTest : ::testing::Test {
    os::AudioOutput& output = os::AudioOutput::shared();
    void TearDown() override {
        output.setRenderListener(nullptr);
        output.close();
        output.setMode(os::AudioOutput::Mode::Default);
    }
};

}  // namespace

// The loopback device mixes only when rendered, on the caller's thread: a source's buffer is used
// up exactly by the frames rendered, and the listener runs after each render.
TEST_F(AudioOutputTest, LoopbackMixesOnlyWhatIsRenderedAndThenRunsTheListener) {
    // The loopback rate matches the buffer's 44100 Hz, so frames rendered and samples consumed
    // line up one to one.
    output.setMode(os::AudioOutput::Mode::Loopback, 44100);
    ASSERT_TRUE(output.open());
    ASSERT_NE(output.device(), nullptr);
    ASSERT_TRUE(alcMakeContextCurrent(output.context()));

    // 4410 mono samples are 0.1 s at 44100 Hz.
    std::vector<short> pcm(4410);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>(16000 * std::sin(i * 0.0627));
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    // The size is in bytes: two per 16-bit sample.
    alBufferData(buffer, AL_FORMAT_MONO16, pcm.data(), static_cast<ALsizei>(pcm.size() * 2), 44100);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcePlay(source);

    int listened = 0;
    output.setRenderListener([&] { ++listened; });
    // Two floats per frame for stereo output, for 4000 frames.
    std::vector<float> out(2 * 4000);
    ASSERT_TRUE(output.render(4000, out.data()));
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);  // 4,000 of 4,410 frames mixed
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f);
    // 1000 more frames pass the 410 still left, so the source has stopped. The listener ran once
    // per render, twice in all.
    ASSERT_TRUE(output.render(1000));
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);
    EXPECT_EQ(listened, 2);

    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
}

TEST_F(AudioOutputTest, DefaultDeviceOpensTheNullDriverAndCannotBeRendered) {
    // OpenAL Soft reads ALSOFT_DRIVERS to pick its backend; "null" opens without real audio
    // hardware.
    setenv("ALSOFT_DRIVERS", "null", 1);
    output.setMode(os::AudioOutput::Mode::Default);
    ASSERT_TRUE(output.open());
    EXPECT_NE(output.context(), nullptr);
    // Only a loopback device can be rendered; render on the default device returns false.
    EXPECT_FALSE(output.render(100));
    output.close();
    EXPECT_FALSE(output.isOpen());
}
