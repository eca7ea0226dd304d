/*
 * Drives Application and its MainLoop through the fake run loop, notification center and display
 * link. MainLoopFixture fixes a screen of 375 x 812 points at scale 3, stops display links from
 * firing on their own, and builds a TestApp whose launch hook records into the RecordingBridge.
 * Starting is queued: start() schedules work for a later run-loop turn, that work waits for the
 * view to be laid out, launches, and then makes a display link that tests advance by hand with
 * tick(timestamp). The bridge's call list shows the order of engine setup and teardown, and its
 * ticks list shows each frame's delta.
 */
#include "engine/platform/MainLoop.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordingBridge.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Scheduler.h"
#include "engine/platform/Application.h"
#include "engine/platform/GLView.h"
#include "os/device/DeviceRecord.h"
#include "os/notify/NotificationCenter.h"
#include "os/runloop/RunLoop.h"

using engine::Application;
using engine::MainLoop;
using testing_support::RecordingBridge;
namespace os = engine::os;

namespace {

// The launch hook counts launches, records "launch", starts the script engine through the bridge,
// and can call close() in the middle of launching. Its return value comes from launchResult, so a
// test can make the launch fail.
class TestApp : public Application {
public:
    TestApp(int width, int height, RecordingBridge& bridge) : Application("test", width, height), _bridge(bridge) {}
    bool launchResult = true;
    bool closeAtLaunch = false;
    int launches = 0;
    bool applicationDidFinishLaunching() override {
        ++launches;
        _bridge.calls.push_back("launch");
        _bridge.startScriptEngine();
        if (closeAtLaunch) close();
        return launchResult;
    }

private:
    RecordingBridge& _bridge;
};

struct MainLoopFixture : ::testing::Test {
    RecordingBridge bridge;
    std::unique_ptr<TestApp> app;

    void SetUp() override {
        os::resetDevice();
        os::device().screenScale = 3.0f;
        os::device().screenWidth = 375.0f;
        os::device().screenHeight = 812.0f;
        os::PlatformApplication::shared().resetState(os::ApplicationState::Active);
        os::RunLoop::main().clear();
        // With firing off, frames advance only through tick(), so each test chooses every frame's
        // timestamp.
        os::RunLoop::main().setFiresDisplayLinks(false);
    }
    void TearDown() override {
        // The app is destroyed before the run loop is cleared, so anything queued by its teardown
        // is removed as well.
        app.reset();
        os::RunLoop::main().clear();
        // Restores firing for tests elsewhere that share the main run loop.
        os::RunLoop::main().setFiresDisplayLinks(true);
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
    }
    // Width and height are in pixels. The frame is set in points by dividing by the scale of 3, so
    // 1125 x 2436 becomes 375 x 812.
    void makeApp(int width = 1125, int height = 2436, bool layout = true) {
        app = std::make_unique<TestApp>(width, height, bridge);
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
        // The window sizes the view to the screen in points, as the root view controller does.
        app->getView()->setFrame(engine::GLView::Frame{0, 0, width / 3.0f, height / 3.0f});
        // Without this layout the view stays not ready, which is what the waiting-start test
        // needs.
        if (layout) app->getView()->layoutSubviews();
    }
    MainLoop& loop() { return *app->getMainLoop(); }
    // One turn runs the queued start; the asserts require it to reach Running with a display link.
    void startFrames() {
        app->start();
        os::RunLoop::main().runOnce();
        ASSERT_EQ(loop().startState(), MainLoop::StartState::Running);
        ASSERT_NE(loop().displayLink(), nullptr);
    }
    void tick(double timestamp) { loop().displayLink()->tick(timestamp); }
};

}  // namespace

TEST_F(MainLoopFixture, ConstructionOrderAndTheWindowSizeInPoints) {
    makeApp();
    EXPECT_EQ(Application::getInstance(), app.get());
    EXPECT_NE(Application::getScheduler(), nullptr);
    // The resize uses the pixel size passed to the constructor.
    EXPECT_EQ(bridge.calls, (std::vector<std::string>{"initGpuConfiguration", "createScriptEngine", "initDispatcher",
                                                      "resize:1125x2436"}));
    EXPECT_EQ(app->getMainFramebuffer(), static_cast<int>(app->getView()->defaultFramebuffer()));
    EXPECT_FLOAT_EQ(app->getViewSize().x, 1125.0f);

    bridge.calls.clear();
    startFrames();
    // On start, the script engine is cleaned up and set up again before the launch hook runs.
    EXPECT_EQ(bridge.calls, (std::vector<std::string>{"rescheduleAudio", "cleanupScriptEngine", "initDispatcher", "resetGLStateCache",
                                                      "addRegisterCallback", "launch", "startScriptEngine"}));
    // The window-size callback ran first when the engine started: the size in points.
    ASSERT_EQ(bridge.evaluated.size(), 1u);
    // The script sees points: 1125 / 3 = 375 and 2436 / 3 = 812.
    EXPECT_EQ(bridge.evaluated[0], "window.innerWidth = 375; window.innerHeight = 812;");
    GLboolean depthMask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_EQ(depthMask, GL_TRUE);

    app.reset();
    EXPECT_EQ(Application::getInstance(), nullptr);
    EXPECT_EQ(bridge.callsStartingWith("endAudio").size(), 1u);
    // Teardown is expected to end with audio, then the dispatcher, then the script engine, with
    // endAudio called only once.
    auto tail = std::vector<std::string>(bridge.calls.end() - 3, bridge.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"endAudio", "destroyDispatcher", "destroyScriptEngine"}));
}

TEST_F(MainLoopFixture, FrameTimeIsTheRealTimeBetweenRefreshes) {
    makeApp();
    startFrames();
    int fired = 0;
    int owner = 0;
    Application::getScheduler()->schedule([&](float) { ++fired; }, &owner, 0.5f, false, "half-second");

    // The first refresh has no earlier one to measure from, so its delta is 0.
    tick(100.0);
    EXPECT_FLOAT_EQ(loop().lastDeltaTime(), 0.0f);
    double t = 100.0;
    // Sixty refreshes at 1/60 s span exactly one second of timestamps.
    for (int i = 0; i < 60; ++i) tick(t += 1.0 / 60);
    EXPECT_NEAR(loop().lastDeltaTime(), 1.0f / 60, 1e-4);
    // One second of refreshes fires a half-second timer twice, however short each frame's work was.
    EXPECT_EQ(fired, 2);
    // There are 61 ticks: the first with delta 0 and sixty more, and each tick presented a frame.
    ASSERT_EQ(bridge.ticks.size(), 61u);
    EXPECT_FLOAT_EQ(bridge.ticks[0], 0.0f);
    EXPECT_EQ(loop().frameCount(), 61u);
    EXPECT_EQ(app->getView()->presentedFrames(), 61u);

    // A stall counts as at most a second.
    tick(t += 30.0);
    EXPECT_FLOAT_EQ(loop().lastDeltaTime(), static_cast<float>(MainLoop::kMaxFrameSeconds));
}

TEST_F(MainLoopFixture, InactiveAppSkipsFrameWorkAndTheFirstFrameAfterIsClamped) {
    makeApp();
    startFrames();
    tick(10.0);
    // Ticks made while the application is inactive are expected to run no script tick and present
    // nothing.
    os::PlatformApplication::shared().transitionTo(os::ApplicationState::Inactive);
    EXPECT_FALSE(loop().isAppActive());
    size_t ticks = bridge.ticks.size();
    uint64_t presented = app->getView()->presentedFrames();
    tick(11.0);
    tick(12.0);
    EXPECT_EQ(bridge.ticks.size(), ticks);
    EXPECT_EQ(app->getView()->presentedFrames(), presented);

    os::PlatformApplication::shared().transitionTo(os::ApplicationState::Active);
    // The 58-second gap since the last active frame is expected to count as one frame of 1/60 s,
    // not as the gap and not as kMaxFrameSeconds.
    tick(70.0);
    EXPECT_EQ(bridge.ticks.size(), ticks + 1);
    EXPECT_NEAR(loop().lastDeltaTime(), 1.0 / 60, 1e-6);
}

TEST_F(MainLoopFixture, PreferredFramesPerSecondByRateOrFrameInterval) {
    struct Case {
        const char* version;
        int fps;
        int expectedFps;       // checked on 10 and later
        int expectedInterval;  // checked before 10
    };
    // On 10 and later the rate passes through unchanged. Before 10 the rows fit an interval of 60
    // / fps rounded down: 30 gives 2, 45 gives 1, and 0 gives 0.
    const Case cases[] = {
        {"12.4", 30, 30, 0}, {"12.4", 0, 0, 0}, {"9.3", 30, 0, 2}, {"9.3", 45, 0, 1}, {"9.3", 0, 0, 0},
    };
    for (const Case& c : cases) {
        os::device().systemVersion = c.version;
        makeApp();
        // Frames are stopped: setting the rate starts the display link at once.
        EXPECT_EQ(loop().displayLink(), nullptr);
        app->setPreferredFramesPerSecond(c.fps);
        ASSERT_NE(loop().displayLink(), nullptr);
        // The version string is compared as a number, so "9.3" falls in the frame-interval branch.
        if (loop().systemVersion() >= 10.0f) {
            EXPECT_EQ(loop().displayLink()->preferredFramesPerSecond(), c.expectedFps) << c.version << " " << c.fps;
        } else {
            EXPECT_EQ(loop().displayLink()->frameInterval(), c.expectedInterval) << c.version << " " << c.fps;
        }
        app.reset();
    }
}

TEST_F(MainLoopFixture, StartWaitsForTheViewAndStopsWhenTheViewFailed) {
    makeApp(1125, 2436, false);
    app->start();
    os::RunLoop::main().runOnce();
    os::RunLoop::main().runOnce();
    // Without a layout the start stays waiting over two turns and never launches.
    EXPECT_EQ(loop().startState(), MainLoop::StartState::WaitingForView);
    EXPECT_EQ(bridge.count("launch"), 0u);
    app->getView()->layoutSubviews();
    // The wait is bounded by 2 seconds, so a start that never leaves waiting fails the test
    // instead of hanging it.
    os::RunLoop::main().runUntil([&] { return loop().startState() != MainLoop::StartState::WaitingForView; }, 2.0);
    EXPECT_EQ(loop().startState(), MainLoop::StartState::Running);
    app.reset();
    bridge.calls.clear();

    makeApp(1125, 2436, false);
    // A frame of 0 x 0 makes the view fail. A start made afterwards is expected to end Failed,
    // leave nothing queued and never launch.
    app->getView()->setFrame(engine::GLView::Frame{0, 0, 0, 0});
    app->getView()->layoutSubviews();
    ASSERT_TRUE(app->getView()->hasFailed());
    app->start();
    os::RunLoop::main().runUntil([&] { return loop().startState() != MainLoop::StartState::WaitingForView; }, 2.0);
    EXPECT_EQ(loop().startState(), MainLoop::StartState::Failed);
    EXPECT_EQ(os::RunLoop::main().pendingCount(), 0u);  // no retry left behind
    EXPECT_EQ(bridge.count("launch"), 0u);
}

TEST_F(MainLoopFixture, FailedLaunchRunsNoFrames) {
    makeApp();
    // A launch that returns false ends the start as Failed, with no display link.
    app->launchResult = false;
    app->start();
    os::RunLoop::main().runOnce();
    EXPECT_EQ(loop().startState(), MainLoop::StartState::Failed);
    EXPECT_EQ(loop().displayLink(), nullptr);
}

TEST_F(MainLoopFixture, CloseDuringTheLaunchStartsNoFrames) {
    int closes = 0;
    Application::setCloseHandler([&] { ++closes; });
    makeApp();
    // close() is called inside the launch. Frames never start, and the close handler runs one turn
    // later.
    app->closeAtLaunch = true;
    app->start();
    os::RunLoop::main().runOnce();
    EXPECT_EQ(loop().displayLink(), nullptr);
    EXPECT_EQ(closes, 0);  // the teardown waits for the next turn
    os::RunLoop::main().runOnce();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(bridge.ticks.size(), 0u);
    Application::setCloseHandler(nullptr);
}

TEST_F(MainLoopFixture, RestartDropsQueuedFunctionsAndTimersThenLaunchesAgain) {
    makeApp();
    startFrames();
    tick(1.0);
    tick(1.1);
    int queued = 0, timers = 0, owner = 0;
    // An interval of 0 makes this timer fire on every frame.
    Application::getScheduler()->schedule([&](float) { ++timers; }, &owner, 0.0f, false, "every frame");
    // Asked for from a script, in the middle of a frame, after a worker queued a function.
    bridge.onTick = [&] {
        bridge.onTick = nullptr;
        Application::getScheduler()->performFunctionInEngineThread([&] { ++queued; });
        // The restart is requested inside the frame's script tick.
        app->restartVM();
    };
    tick(1.2);
    EXPECT_EQ(loop().displayLink(), nullptr);  // frames stop
    // Ticks at 1.0 and 1.1 and the frame that requested the restart each presented a frame.
    EXPECT_EQ(app->getView()->presentedFrames(), 3u);  // the frame itself finished
    bridge.calls.clear();
    // The restart runs on this turn and repeats the start sequence, launching a second time.
    os::RunLoop::main().runOnce();
    EXPECT_EQ(bridge.calls, (std::vector<std::string>{"rescheduleAudio", "cleanupScriptEngine", "initDispatcher", "resetGLStateCache",
                                                      "addRegisterCallback", "launch", "startScriptEngine"}));
    EXPECT_EQ(app->launches, 2);
    ASSERT_NE(loop().displayLink(), nullptr);
    int timersBefore = timers;
    tick(5.0);
    // Neither the function queued before the restart nor the timer survives it, and delta time
    // starts again from 0.
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(timers, timersBefore);  // the timer is gone
    EXPECT_FLOAT_EQ(loop().lastDeltaTime(), 0.0f);  // a new start begins at 0 again
}

TEST_F(MainLoopFixture, OrientationChangesSendRotationWhenItChangesAndAlwaysAResize) {
    makeApp();
    startFrames();
    struct Case {
        os::DeviceOrientation orientation;
        float width, height;
        std::vector<std::string> expected;
    };
    // FaceUp sends only a resize. Each of the others is expected to send its rotation value, then
    // a resize in pixels.
    const std::vector<Case> cases = {
        {os::DeviceOrientation::FaceUp, 375, 812, {"resize:1125x2436"}},
        {os::DeviceOrientation::LandscapeLeft, 812, 375, {"orientation:1", "resize:2436x1125"}},
        {os::DeviceOrientation::LandscapeRight, 812, 375, {"orientation:3", "resize:2436x1125"}},
        {os::DeviceOrientation::PortraitUpsideDown, 375, 812, {"orientation:2", "resize:1125x2436"}},
        {os::DeviceOrientation::Unknown, 375, 812, {"orientation:0", "resize:1125x2436"}},
    };
    for (const Case& c : cases) {
        os::device().orientation = c.orientation;
        os::device().screenWidth = c.width;
        os::device().screenHeight = c.height;
        bridge.calls.clear();
        os::NotificationCenter::defaultCenter().post(os::notification::kStatusBarOrientationDidChange);
        EXPECT_EQ(bridge.calls, c.expected);
        // The view size in pixels is the screen size in points times 3.
        EXPECT_FLOAT_EQ(app->getViewSize().x, c.width * 3);
    }
}

TEST_F(MainLoopFixture, DestroyingTheApplicationStopsObservingAndDropsPendingStarts) {
    makeApp();
    app->start();
    // The app is destroyed while its start is still queued, and its active-state observer must be
    // gone.
    app.reset();
    EXPECT_EQ(os::NotificationCenter::defaultCenter().observerCount(os::notification::kDidBecomeActive), 0u);
    os::RunLoop::main().runOnce();  // the pending start finds no main loop and does nothing
    EXPECT_EQ(bridge.count("launch"), 0u);
}

TEST_F(MainLoopFixture, ApplicationServicesAnswerFromTheDevice) {
    makeApp();
    struct Case {
        const char* tag;
        Application::LanguageType expected;
    };
    // A region or script suffix, or an underscore in place of a hyphen, still gives the base
    // language. "sv" and "" are expected to give ENGLISH.
    const Case cases[] = {
        {"zh-Hant-TW", Application::LanguageType::CHINESE}, {"nb-NO", Application::LanguageType::NORWEGIAN},
        {"sv", Application::LanguageType::ENGLISH},         {"pt_BR", Application::LanguageType::PORTUGUESE},
        {"bg", Application::LanguageType::BULGARIAN},       {"", Application::LanguageType::ENGLISH},
    };
    for (const Case& c : cases) {
        os::device().languages = {c.tag, "en"};
        EXPECT_EQ(app->getCurrentLanguage(), c.expected) << c.tag;
        // The code is the first tag, returned unchanged.
        EXPECT_EQ(app->getCurrentLanguageCode(), c.tag);
    }
    os::device().idiom = os::UserInterfaceIdiom::Tablet;
    EXPECT_EQ(app->getPlatform(), Application::Platform::IPAD);
    os::device().answersIdiom = false;
    // When the idiom is not answered, the platform is expected to be IPHONE even though it is set
    // to Tablet.
    EXPECT_EQ(app->getPlatform(), Application::Platform::IPHONE);
    os::device().systemVersion = "13.1";
    EXPECT_EQ(app->getOSVersion(), "13.1");
    app->copyTextToClipboard("copied");
    EXPECT_EQ(os::device().pasteboard, "copied");
}

namespace {
// Records each URL and accepts every one.
struct RecordingOpener : os::UrlOpener {
    std::vector<std::string> opened;
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
};
}  // namespace

TEST_F(MainLoopFixture, OpenUrlGoesToTheOpenerAndTheDefaultOpenerRefusesNonUrls) {
    makeApp();
    RecordingOpener opener;
    os::setUrlOpener(&opener);
    // The URL reaches the opener unchanged, including ;, $ and ( ).
    EXPECT_TRUE(app->openURL("https://example.com/?q=a;b&c=$(id)"));
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://example.com/?q=a;b&c=$(id)"}));
    os::setUrlOpener(nullptr);
    // With no opener set, the default one rejects a string that is not a URL.
    EXPECT_FALSE(app->openURL("; touch /tmp/gamehost-should-not-exist"));
}

// Close: the frame finishes, then the application is torn down and the process exits with 0.
TEST_F(MainLoopFixture, CloseFromAScriptFinishesTheFrameThenExitsWithZero) {
    // The threadsafe style runs the child as a new run of the test binary, so the app is built
    // inside the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            makeApp();
            startFrames();
            app->getView()->setAfterPresentHook([](engine::GLView&) { fprintf(stderr, "presented\n"); });
            bridge.onTick = [&] {
                // close() returns inside the tick, so the frame still goes on to present. The
                // expected stderr order is tick returned, then presented, then frame over, and the
                // process then exits with 0 during runUntil, before "still running" and exit(3).
                app->close();
                fprintf(stderr, "tick returned\n");
            };
            tick(1.0);
            EXPECT_EQ(loop().displayLink(), nullptr);
            app.release();  // owned by the close path from here on
            fprintf(stderr, "frame over\n");
            os::RunLoop::main().runUntil([] { return false; }, 5.0);
            fprintf(stderr, "still running\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "tick returned\npresented\nframe over\n");
}
