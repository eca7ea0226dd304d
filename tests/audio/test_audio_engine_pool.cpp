// Bookkeeping: sources and ids, the engine and profile limits, states, finish callbacks and the
// update timer.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/audio/AudioEngine.h"
#include "engine/audio/AudioEngineImpl.h"
#include "tests/audio/AudioCases.h"
#include "tests/audio/support/AudioFixture.h"

using engine::AudioEngine;
using engine::AudioProfile;
using State = engine::AudioEngine::AudioState;
using namespace audiotest;

namespace {

struct AudioPoolTest : AudioFixture {
    engine::AudioEngineImpl* backend() { return AudioEngine::getBackend(); }
    std::string shortSound() { return media(wav16("pool_short.wav", 0.1, 1)); }
    // Renders and updates until no instance is left.
    // Decoding runs on workers, so on a loaded machine an instance may start many frames late.
    void playOut() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (AudioEngine::getPlayingAudioCount() > 0 && std::chrono::steady_clock::now() < deadline) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static std::string captured(const std::function<void()>& body) {
        testing::internal::CaptureStdout();
        body();
        return testing::internal::GetCapturedStdout();
    }

    static double s_now;
    static double testClock() { return s_now; }
};
double AudioPoolTest::s_now = 0;

}  // namespace

// Sources go out in generation order and come back to the end of the pool; ids count on and are
// never handed out again; the 25th instance is refused with its line.
TEST_F(AudioPoolTest, SourcesCycleInOrderIdsCountOnAndTheLimitRefusesWithALine) {
    const std::string path = shortSound();
    std::vector<int> ids;
    for (int i = 0; i < 23; ++i) ids.push_back(AudioEngine::play2d(path));
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(ids[i], i);
        EXPECT_EQ(backend()->sourceOf(ids[i]), backend()->sourceAt(i));
    }
    playOut();
    EXPECT_EQ(backend()->unusedSourceCount(), 24u);
    // The one source never used is at the front; the returned ones follow it.
    const int next = AudioEngine::play2d(path);
    EXPECT_EQ(next, 23);
    EXPECT_EQ(backend()->sourceOf(next), backend()->sourceAt(23));
    playOut();

    ids.clear();
    for (int i = 0; i < 24; ++i) ids.push_back(AudioEngine::play2d(path));
    EXPECT_EQ(ids.front(), 24);
    EXPECT_EQ(ids.back(), 47);
    int refused = 0;
    const std::string log = captured([&] { refused = AudioEngine::play2d(path); });
    EXPECT_EQ(refused, -1);
    EXPECT_NE(log.find("Fail to play " + path + " cause by limited max instance of AudioEngine"), std::string::npos);
    AudioEngine::stop(ids[5]);
    EXPECT_EQ(AudioEngine::getState(ids[5]), State::ERROR);
    EXPECT_EQ(AudioEngine::play2d(path), 48);  // a stopped id is never reused
}

TEST_F(AudioPoolTest, TheInstanceLimitTakesOneToTwentyFour) {
    const std::string path = shortSound();
    for (int bad : {0, 25, -3}) {
        EXPECT_FALSE(AudioEngine::setMaxAudioInstance(bad)) << bad;
        EXPECT_EQ(AudioEngine::getMaxAudioInstance(), 24);
    }
    ASSERT_TRUE(AudioEngine::setMaxAudioInstance(2));
    EXPECT_GE(AudioEngine::play2d(path), 0);
    EXPECT_GE(AudioEngine::play2d(path), 0);
    EXPECT_EQ(AudioEngine::play2d(path), -1);
    ASSERT_TRUE(AudioEngine::setMaxAudioInstance(24));
    EXPECT_GE(AudioEngine::play2d(path), 0);
}

// A profile limits its own live instances and the time between its starts; profiles of one name
// share a helper (the later one's values win); once the default profile exists it governs the
// calls without a profile.
TEST_F(AudioPoolTest, ProfilesLimitInstancesAndDelaysAndShareByName) {
    const std::string path = shortSound();
    AudioEngine::setClock(&AudioPoolTest::testClock);
    s_now = 1000.0;

    AudioProfile two;
    two.name = "chips";
    two.maxInstances = 2;
    EXPECT_GE(AudioEngine::play2d(path, false, 1.0f, &two), 0);
    const int second = AudioEngine::play2d(path, false, 1.0f, &two);
    EXPECT_GE(second, 0);
    std::string log = captured([&] { EXPECT_EQ(AudioEngine::play2d(path, false, 1.0f, &two), -1); });
    EXPECT_NE(log.find("cause by limited max instance of AudioProfile"), std::string::npos);
    EXPECT_EQ(AudioEngine::getProfile(second), AudioEngine::getProfile("chips"));
    EXPECT_EQ(AudioEngine::getProfile("chips")->maxInstances, 2u);

    AudioProfile same;
    same.name = "chips";
    same.maxInstances = 3;
    EXPECT_GE(AudioEngine::play2d(path, false, 1.0f, &same), 0);  // copies 3 over 2
    EXPECT_EQ(AudioEngine::getProfile("chips")->maxInstances, 3u);
    EXPECT_EQ(AudioEngine::getProfile("nothing"), nullptr);

    AudioProfile spaced;
    spaced.name = "deal";
    spaced.minDelay = 0.5;
    EXPECT_GE(AudioEngine::play2d(path, false, 1.0f, &spaced), 0);
    s_now += 0.3;
    log = captured([&] { EXPECT_EQ(AudioEngine::play2d(path, false, 1.0f, &spaced), -1); });
    EXPECT_NE(log.find("cause by limited minimum delay"), std::string::npos);
    s_now += 0.3;
    EXPECT_GE(AudioEngine::play2d(path, false, 1.0f, &spaced), 0);

    const int plain = AudioEngine::play2d(path);
    EXPECT_EQ(AudioEngine::getProfile(plain), nullptr);
    AudioProfile* defaults = AudioEngine::getDefaultProfile();
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults, AudioEngine::getDefaultProfile());
    defaults->maxInstances = 1;
    const int counted = AudioEngine::play2d(path);
    EXPECT_GE(counted, 0);
    EXPECT_EQ(AudioEngine::getProfile(counted), defaults);
    EXPECT_EQ(AudioEngine::play2d(path), -1);
    EXPECT_EQ(AudioEngine::play2d(path, false, 1.0f, defaults), -1);  // its own profile: the same helper
}

// A new instance is INITIALIZING (no duration, time 0) until its source starts; the finish
// callback comes inside a scheduler update, after the timers, on the engine thread, with the id
// and path; a stopped one gets none; the update timer runs only while instances exist.
TEST_F(AudioPoolTest, StatesFinishCallbacksAndTheTimer) {
    const std::string path = media(wav16("pool_state.wav", 0.3, 2));
    const int id = AudioEngine::play2d(path);
    EXPECT_EQ(AudioEngine::getState(id), State::INITIALIZING);
    EXPECT_EQ(AudioEngine::getDuration(id), -1.0f);
    EXPECT_EQ(AudioEngine::getCurrentTime(id), 0.0f);
    EXPECT_FALSE(AudioEngine::setCurrentTime(id, 0.1f));
    EXPECT_TRUE(backend()->isUpdateScheduled());

    bool inUpdate = false;
    bool timerRan = false;
    std::vector<std::string> calls;
    const std::thread::id engineThread = std::this_thread::get_id();
    int owner = 0;
    scheduler().schedule([&](float) { timerRan = true; }, &owner, 0.0f, false, "test timer");
    AudioEngine::setFinishCallback(id, [&](int audioID, const std::string& file) {
        EXPECT_TRUE(inUpdate);
        EXPECT_TRUE(timerRan);
        EXPECT_EQ(std::this_thread::get_id(), engineThread);
        calls.push_back(std::to_string(audioID) + " " + file);
    });
    ASSERT_TRUE(waitPlaying(id));
    EXPECT_NEAR(AudioEngine::getDuration(id), 0.3, 1e-4);
    EXPECT_TRUE(AudioEngine::setCurrentTime(id, 0.1f));
    EXPECT_FALSE(AudioEngine::setCurrentTime(id, 10.0f));  // OpenAL refuses the offset
    render(2205);
    EXPECT_NEAR(AudioEngine::getCurrentTime(id), 0.15f, 0.01f);

    const int stopped = AudioEngine::play2d(path);
    bool stoppedCalled = false;
    AudioEngine::setFinishCallback(stopped, [&](int, const std::string&) { stoppedCalled = true; });
    ASSERT_TRUE(waitPlaying(stopped));
    AudioEngine::stop(stopped);

    for (int i = 0; i < 60 && calls.empty(); ++i) {
        timerRan = false;
        render(kFrameSamples);
        inUpdate = true;
        scheduler().update(1.0f / 60.0f);
        inUpdate = false;
    }
    EXPECT_EQ(calls, (std::vector<std::string>{std::to_string(id) + " " + path}));
    frames(0.2);
    EXPECT_FALSE(stoppedCalled);
    EXPECT_FALSE(backend()->isUpdateScheduled());
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
    scheduler().unscheduleAllForTarget(&owner);

    const int again = AudioEngine::play2d(path);
    EXPECT_TRUE(backend()->isUpdateScheduled());
    AudioEngine::stop(again);
    EXPECT_FALSE(backend()->isUpdateScheduled());
}

// Pause and resume follow the state: only a playing instance pauses, only a paused one resumes;
// pauseAll and resumeAll take every one; a disabled engine refuses to play and preload.
TEST_F(AudioPoolTest, PauseResumeAndEnabled) {
    const std::string path = media(wav16("pool_loop.wav", 0.2, 1));
    const int a = AudioEngine::play2d(path, true);
    const int b = AudioEngine::play2d(path, true);
    ASSERT_TRUE(waitPlaying(a) && waitPlaying(b));
    AudioEngine::pause(a);
    EXPECT_EQ(AudioEngine::getState(a), State::PAUSED);
    size_t start = renderedFrames();
    frames(0.1);
    ALint state = 0;
    alGetSourcei(backend()->sourceOf(a), AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PAUSED);
    AudioEngine::pauseAll();
    EXPECT_EQ(AudioEngine::getState(b), State::PAUSED);
    start = renderedFrames();
    frames(0.1);
    EXPECT_LT(rms(output, 0, start, 4000), 1e-6);
    AudioEngine::resume(a);
    EXPECT_EQ(AudioEngine::getState(a), State::PLAYING);
    AudioEngine::resumeAll();
    EXPECT_EQ(AudioEngine::getState(b), State::PLAYING);
    start = renderedFrames();
    frames(0.1);
    EXPECT_GT(rms(output, 0, start, 4000), 0.1);

    AudioEngine::setEnabled(false);
    EXPECT_FALSE(AudioEngine::isEnabled());
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
    EXPECT_EQ(AudioEngine::play2d(path), -1);
    int answer = -1;
    AudioEngine::preload(path, [&](bool ok) { answer = ok; });
    EXPECT_EQ(answer, 0);
    AudioEngine::setEnabled(true);
    EXPECT_GE(AudioEngine::play2d(path), 0);
}
