// The engine through the application's life: background and foreground, audio-session
// interruptions, a script restart, the end with decodes still queued, uncaching what plays, and
// files that cannot be played.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "RecordingBridge.h"
#include "engine/audio/AudioEngine.h"
#include "engine/audio/AudioEngineImpl.h"
#include "engine/audio/AudioPlayer.h"
#include "engine/platform/GLView.h"
#include "engine/platform/MainLoop.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "os/audio/AudioOutput.h"
#include "os/audio/AudioSession.h"
#include "os/notify/NotificationCenter.h"
#include "os/runloop/RunLoop.h"
#include "tests/audio/AudioCases.h"
#include "tests/audio/support/AudioFixture.h"

using engine::AudioEngine;
using engine::AudioEngineImpl;
using engine::AudioEngineSessionHandler;
using State = engine::AudioEngine::AudioState;
using namespace audiotest;
namespace os = engine::os;

namespace {

struct AudioLifecycleTest : AudioFixture {
    AudioEngineImpl* backend() { return AudioEngine::getBackend(); }
    ALint sourceState(int id) {
        ALint state = 0;
        alGetSourcei(backend()->sourceOf(id), AL_SOURCE_STATE, &state);
        return state;
    }
    void TearDown() override {
        AudioEngineSessionHandler::resetFlags();
        AudioFixture::TearDown();
    }
};

void dispatch(const char* name) { engine::EventDispatcher::dispatchCustomEvent(engine::CustomEvent(name)); }

}  // namespace

// Going to the background pauses what plays; coming back resumes only what still plays: an
// instance paused before stays paused, one paused or stopped meanwhile stays so.
TEST_F(AudioLifecycleTest, ForegroundResumesOnlyWhatStillPlays) {
    const std::string path = media(wav16("life_loop.wav", 0.2, 1));
    const int playing = AudioEngine::play2d(path, true);
    const int pausedBefore = AudioEngine::play2d(path, true);
    const int pausedDuring = AudioEngine::play2d(path, true);
    const int stoppedDuring = AudioEngine::play2d(path, true);
    for (int id : {playing, pausedBefore, pausedDuring, stoppedDuring}) ASSERT_TRUE(waitPlaying(id));
    AudioEngine::pause(pausedBefore);

    dispatch(engine::kPauseEventName);
    for (int id : {playing, pausedBefore, pausedDuring, stoppedDuring}) EXPECT_EQ(sourceState(id), AL_PAUSED) << id;
    EXPECT_EQ(AudioEngine::getState(playing), State::PLAYING);  // the records keep their state
    AudioEngine::pause(pausedDuring);
    AudioEngine::stop(stoppedDuring);

    dispatch(engine::kResumeEventName);
    EXPECT_EQ(sourceState(playing), AL_PLAYING);
    EXPECT_EQ(sourceState(pausedBefore), AL_PAUSED);
    EXPECT_EQ(sourceState(pausedDuring), AL_PAUSED);
    EXPECT_EQ(AudioEngine::getState(stoppedDuring), State::ERROR);
    EXPECT_EQ(backend()->unusedSourceCount(), 21u);
}

// Interruptions detach the OpenAL context while the application is not active and re-attach it
// when they end; one that begins and ends while active leaves nothing behind, so a later plain
// resign and become-active keep the sound.
TEST_F(AudioLifecycleTest, InterruptionsFollowTheActiveState) {
    const std::string path = media(wav16("life_loop.wav", 0.2, 1));
    ASSERT_TRUE(waitPlaying(AudioEngine::play2d(path, true)));
    ALCcontext* context = AudioEngineImpl::context();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(os::AudioSession::shared().category(), os::audio_category::kAmbient);
    auto current = [] { return alcGetCurrentContext(); };
    os::PlatformApplication& application = os::PlatformApplication::shared();
    os::AudioSession& session = os::AudioSession::shared();
    using Type = os::AudioSessionInterruptionType;

    // Began while active: nothing until the application resigns.
    session.postInterruption(Type::Began);
    EXPECT_TRUE(AudioEngineSessionHandler::isInterrupted());
    EXPECT_EQ(current(), context);
    application.transitionTo(os::ApplicationState::Inactive);
    EXPECT_EQ(current(), nullptr);
    // Ended while inactive: back when active again.
    session.postInterruption(Type::Ended);
    EXPECT_EQ(current(), nullptr);
    application.transitionTo(os::ApplicationState::Active);
    EXPECT_EQ(current(), context);
    EXPECT_GE(session.activationCount(), 1);

    // Began while inactive: detached at once; ended while active: attached at once.
    application.transitionTo(os::ApplicationState::Background);
    session.postInterruption(Type::Began);
    EXPECT_EQ(current(), nullptr);
    application.transitionTo(os::ApplicationState::Active);
    EXPECT_EQ(current(), nullptr);  // still interrupted
    session.postInterruption(Type::Ended);
    EXPECT_EQ(current(), context);

    // Began and ended while active, then a plain resign and become-active: sound stays.
    session.postInterruption(Type::Began);
    session.postInterruption(Type::Ended);
    application.transitionTo(os::ApplicationState::Inactive);
    application.transitionTo(os::ApplicationState::Active);
    EXPECT_EQ(current(), context);
    EXPECT_FALSE(AudioEngineSessionHandler::pauseOnResignActive());

    // Other types do nothing; a session that refuses the category on return says so.
    session.postInterruption(5);
    EXPECT_EQ(current(), context);
    application.transitionTo(os::ApplicationState::Inactive);
    session.postInterruption(Type::Began);
    session.postInterruption(Type::Ended);
    session.setRequestsFail(true);
    testing::internal::CaptureStdout();
    application.transitionTo(os::ApplicationState::Active);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("E/AudioEngine-inl (190): Fail to set audio session."), std::string::npos);
    EXPECT_EQ(current(), nullptr);
}

// A restart clears the scheduler: the update timer comes back while sounds live, so finished
// sounds are retired and their sources reused; an instance whose start was still queued counts
// as playing.
TEST_F(AudioLifecycleTest, ARestartKeepsSoundsRetiredAndPlaying) {
    struct AudioBridge : testing_support::RecordingBridge {
        void endAudio() override { AudioEngine::end(); }
        void rescheduleAudio() override { AudioEngine::onSchedulerReset(); }
    } bridge;
    os::RunLoop::main().clear();
    os::RunLoop::main().setFiresDisplayLinks(false);
    app.reset();
    app = std::make_unique<TestApplication>();
    app->getView()->setFrame(engine::GLView::Frame{0, 0, 64, 64});
    app->getView()->layoutSubviews();
    app->start();
    os::RunLoop::main().runOnce();
    ASSERT_EQ(app->getMainLoop()->startState(), engine::MainLoop::StartState::Running);

    const std::string shortPath = media(wav16("life_short.wav", 0.2, 1));
    const std::string loopPath = media(wav16("life_loop.wav", 0.2, 1));
    const int shortId = AudioEngine::play2d(shortPath);
    int finished = 0;
    AudioEngine::setFinishCallback(shortId, [&](int, const std::string&) { ++finished; });
    const int loopId = AudioEngine::play2d(loopPath, true);
    ASSERT_TRUE(waitPlaying(shortId) && waitPlaying(loopId));
    const int late = AudioEngine::play2d(loopPath, true);
    // Started, but the news of it still waits in the scheduler's queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!backend()->playerOf(late)->isReady() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(AudioEngine::getState(late), State::INITIALIZING);

    app->restartVM();
    os::RunLoop::main().runOnce();
    ASSERT_EQ(app->getMainLoop()->startState(), engine::MainLoop::StartState::Running);
    EXPECT_TRUE(backend()->isUpdateScheduled());
    EXPECT_EQ(AudioEngine::getState(late), State::PLAYING);
    frames(0.5);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(AudioEngine::getState(shortId), State::ERROR);
    EXPECT_EQ(AudioEngine::getState(loopId), State::PLAYING);
    EXPECT_EQ(backend()->unusedSourceCount(), 22u);
    app.reset();  // the application's end ends the audio engine through the bridge
    EXPECT_EQ(AudioEngine::getBackend(), nullptr);
    os::RunLoop::main().clear();
    os::RunLoop::main().setFiresDisplayLinks(true);
}

// The end stops the worker pool with decodes still queued: those caches are let go without
// waiting for a decode that will never run.
TEST_F(AudioLifecycleTest, EndWithDecodesQueuedReturns) {
    const std::string source = readFile(media(wav16("life_queued.wav", 0.5, 2)));
    ASSERT_TRUE(AudioEngine::lazyInit());
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<int> blocked{0};
    for (int i = 0; i < 4; ++i) {
        AudioEngine::postTask([&] {
            ++blocked;
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [&] { return open; });
        });
    }
    for (int i = 0; i < 6; ++i) {
        const std::string name = mediaDirectory() + "/life_queued_" + std::to_string(i) + ".wav";
        writeFile(name, source);
        AudioEngine::preload(name, [](bool) {});
        EXPECT_GE(AudioEngine::play2d(name), 0);
    }
    while (blocked < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto ended = std::async(std::launch::async, [] { AudioEngine::end(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    released.notify_all();
    if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "AudioEngine::end waits for decodes that will never run";
        std::_Exit(1);
    }
    EXPECT_EQ(AudioEngine::getBackend(), nullptr);
}

// Uncaching a file stops every instance started from it, at once, and frees its cache.
TEST_F(AudioLifecycleTest, UncacheStopsEveryInstanceOfTheFile) {
    const std::string path = media(wav16("life_loop.wav", 0.2, 1));
    const std::string other = media(wav16("life_short.wav", 0.2, 1));
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(AudioEngine::play2d(path, true));
    const int kept = AudioEngine::play2d(other, true);
    for (int id : ids) ASSERT_TRUE(waitPlaying(id));
    frames(0.1);
    AudioEngine::uncache(path);
    for (int id : ids) EXPECT_EQ(AudioEngine::getState(id), State::ERROR);
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 1);
    EXPECT_NE(AudioEngine::getState(kept), State::ERROR);
    EXPECT_EQ(backend()->unusedSourceCount(), 23u);
    EXPECT_GE(AudioEngine::play2d(path), 0);  // decoded again
    AudioEngine::uncacheAll();
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
}

// Files that cannot be played: a missing one is refused at once; one that fails to decode still
// gives an id, which stays INITIALIZING and is retired without a finish callback, its source
// back in the pool; preload answers false and the duration stays unknown. A truncated file
// plays what it holds. Several instances started while the file decodes are all retired.
TEST_F(AudioLifecycleTest, BadFilesFailCleanly) {
    const std::string dir = mediaDirectory();
    writeFile(dir + "/bad_text.mp3", "no sound here, only words\n");
    const std::string wav = readFile(media(wav16("bad_source.wav", 0.5, 2)));
    writeFile(dir + "/bad_truncated.wav", wav.substr(0, wav.size() / 2));
    const std::string m4a = readFile(media(MediaSpec{"bad_source.m4a", 44100, 2, 0.5, "-c:a aac"}));
    writeFile(dir + "/bad_truncated.m4a", m4a.substr(0, m4a.size() / 2));
    const std::string flac = readFile(media(MediaSpec{"bad_source.flac", 44100, 2, 0.2, "-c:a flac"}));
    std::string huge = flac;
    huge[21] = static_cast<char>((huge[21] & 0xF0) | 0x01);  // claims 2^32 more samples
    writeFile(dir + "/bad_huge.flac", huge);
    media(MediaSpec{"bad_three.wav", 44100, 3, 0.2, "-c:a pcm_s16le"});

    struct Case {
        const char* name;
        bool exists;
        bool plays;
    };
    const Case cases[] = {
        {"bad_missing.wav", false, false}, {"bad_three.wav", true, false},    {"bad_text.mp3", true, false},
        {"bad_huge.flac", true, false},    {"bad_truncated.m4a", true, false}, {"bad_truncated.wav", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        int preloaded = -1;
        AudioEngine::preload(path, [&](bool ok) { preloaded = ok; });
        std::vector<int> ids;
        for (int i = 0; i < 3; ++i) ids.push_back(AudioEngine::play2d(path));
        int finished = 0;
        for (int id : ids) AudioEngine::setFinishCallback(id, [&](int, const std::string&) { ++finished; });
        if (!c.exists) {
            EXPECT_EQ(preloaded, 0);
            for (int id : ids) EXPECT_EQ(id, -1);
            EXPECT_EQ(AudioEngine::getDurationFromFile(path), -1.0f);
            continue;
        }
        for (int id : ids) EXPECT_GE(id, 0);
        ASSERT_TRUE(waitForQueued([&] { return preloaded != -1; }));
        EXPECT_EQ(preloaded, c.plays ? 1 : 0);
        if (!c.plays) {
            for (int id : ids) EXPECT_EQ(AudioEngine::getState(id), State::INITIALIZING);
            scheduler().update(engine::AudioEngineImpl::kUpdateInterval);
            for (int id : ids) EXPECT_EQ(AudioEngine::getState(id), State::ERROR) << "retired by the update";
            EXPECT_EQ(AudioEngine::getDurationFromFile(path), -1.0f);
        } else {
            EXPECT_NEAR(AudioEngine::getDurationFromFile(path), 0.25f, 0.01f);  // what it holds
        }
        for (int i = 0; i < 120 && AudioEngine::getPlayingAudioCount() > 0; ++i) frame();
        frame();
        EXPECT_EQ(finished, c.plays ? 3 : 0);
        EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
        EXPECT_EQ(backend()->unusedSourceCount(), 24u);
    }
}

// Without the loopback device: the default output (OpenAL Soft's null driver here) mixes in real
// time on its own thread and the sound ends by itself.
TEST_F(AudioLifecycleTest, TheDefaultDevicePlaysInRealTime) {
    AudioEngine::end();
    os::AudioOutput::shared().setMode(os::AudioOutput::Mode::Default);
    const std::string path = media(wav16("life_real.wav", 0.2, 1));
    const int id = AudioEngine::play2d(path);
    ASSERT_GE(id, 0);
    bool finished = false;
    AudioEngine::setFinishCallback(id, [&](int audioID, const std::string& file) {
        finished = audioID == id && file == path;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor([&] { return finished; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(180));
}
