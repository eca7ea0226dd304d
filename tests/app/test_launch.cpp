/*
 * Runs the app's launch path against a RecordingBridge that records engine calls as strings. It
 * covers the service list read from project.json, the engine bootstrap and what makes it fail, and
 * what AppController wires at launch and the start it defers to later run-loop turns. It also
 * covers byte limits taken from a settings file and the order of lifecycle calls between scripts
 * and services. LaunchFixture gives each test a 100 x 150 point screen at scale 2, a cleared run
 * loop and two registered LoggingService classes. Because LoggingService writes into the bridge's
 * own call list, script and service calls land in one sequence.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RecordingBridge.h"
#include "app/AppController.h"
#include "app/AppDelegate.h"
#include "app/SDKWrapper.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/RenderTargetBudget.h"
#include "engine/network/HttpClient.h"
#include "engine/platform/GLView.h"
#include "engine/platform/MainLoop.h"
#include "os/device/DeviceRecord.h"
#include "os/files/PlatformFiles.h"
#include "os/notify/NotificationCenter.h"
#include "os/runloop/RunLoop.h"
#include "os/services/ServiceRegistry.h"
#include "os/social/SocialService.h"
#include "os/websocket/WebSocketClient.h"

using testing_support::RecordingBridge;
namespace eos = engine::os;

namespace {

// A service that writes every lifecycle call it receives into the bridge's call list, so that the
// order between scripts and services shows in one place.
struct LoggingService : eos::Service {
    // Shared by every instance; SetUp points it at the current fixture's bridge.calls.
    static std::vector<std::string>* log;
    std::string name;
    // Returned by answers(); the pause test shows Quiet, masked to become-active and
    // resign-active, getting no background or foreground call.
    unsigned mask;
    LoggingService(std::string n, unsigned m) : name(std::move(n)), mask(m) {}
    unsigned answers() const override { return mask; }
    void applicationDidFinishLaunching(const LaunchOptions&) override { log->push_back(name + ":launch"); }
    void applicationDidBecomeActive() override { log->push_back(name + ":active"); }
    void applicationWillResignActive() override { log->push_back(name + ":resign"); }
    void applicationDidEnterBackground() override { log->push_back(name + ":background"); }
    void applicationWillEnterForeground() override { log->push_back(name + ":foreground"); }
    void applicationWillTerminate() override { log->push_back(name + ":terminate"); }
};
std::vector<std::string>* LoggingService::log = nullptr;

// Logger's mask; under it the tests show Logger hearing launch, active, resign, background,
// foreground and terminate.
constexpr unsigned kAllCalls = 0x3f;

// The file is named after the running test, so tests do not share one. std::ofstream truncates, so
// a second call in a test replaces the text.
std::string writeProject(const std::string& text) {
    std::string path = ::testing::TempDir() + "gamehost_project_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
    std::ofstream(path) << text;
    return path;
}

struct LaunchFixture : ::testing::Test {
    RecordingBridge bridge;

    // 100 x 150 points at scale 2 is the 200 x 300 pixels the delegate and view sizes are checked
    // against.
    void SetUp() override {
        eos::resetDevice();
        eos::device().screenScale = 2.0f;
        eos::device().screenWidth = 100.0f;
        eos::device().screenHeight = 150.0f;
        eos::RunLoop::main().clear();
        eos::RunLoop::main().setFiresDisplayLinks(false);
        LoggingService::log = &bridge.calls;
        // Each factory makes a new instance every time a project lists the name, so a name listed
        // twice gives two services.
        eos::ServiceRegistry::shared().registerClass("Logger", [] {
            return std::make_unique<LoggingService>("Logger", kAllCalls);
        });
        eos::ServiceRegistry::shared().registerClass("Quiet", [] {
            return std::make_unique<LoggingService>("Quiet", eos::LifecycleCall::DidBecomeActive |
                                                                 eos::LifecycleCall::WillResignActive);
        });
    }
    void TearDown() override {
        // Detaching first keeps the platform from passing further calls to a controller being torn
        // down.
        eos::PlatformApplication::shared().setDelegate(nullptr);
        // A launch left running is terminated, which clears the app delegate as the pause test
        // checks.
        if (app::AppController::appDelegate()) app::AppController{app::LaunchSettings()}.applicationWillTerminate();
        // A path that cannot be read empties the service list, as ServiceTableFromProjectJson
        // checks.
        app::SDKWrapper::getInstance()->loadSDKClass("/nonexistent/project.json");
        eos::RunLoop::main().clear();
        eos::RunLoop::main().setFiresDisplayLinks(true);
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
    }
};

}  // namespace

// Names are cut after their last dot and looked up in the registry; unknown names and non-strings
// are skipped and repeats kept. Each of the following gives no services: a value that is not an
// array, a top level that is not an object, or a file that does not parse. 200,000 balanced
// brackets parse and leave the list readable. The same depth left open fails the whole file, and a
// list nested that deep holds no strings.
TEST_F(LaunchFixture, ServiceTableFromProjectJson) {
    struct Case {
        std::string json;
        std::vector<std::string> expectedServices;
    };
    // Nesting 200,000 levels deep is read without recursing once per level.
    const std::string deep(200000, '[');
    const Case cases[] = {
        {R"({"serviceClassPath": ["com.example.sdk.Logger", "Quiet", "org.Missing", 7, "a.b.Logger"]})",
         {"Logger", "Quiet", "Logger"}},
        {R"({"other": 1})", {}},
        {R"({"serviceClassPath": "Logger"})", {}},
        {R"({"serviceClassPath": [)", {}},
        {R"([1, 2])", {}},
        {R"({"serviceClassPath": ["Quiet"], "deep": )" + deep + std::string(deep.size(), ']') + "}", {"Quiet"}},
        {R"({"serviceClassPath": ["Quiet"], "deep": )" + deep + "}", {}},
        {R"({"serviceClassPath": )" + deep + std::string(deep.size(), ']') + "}", {}},
    };
    app::SDKWrapper* wrapper = app::SDKWrapper::getInstance();
    EXPECT_EQ(wrapper, app::SDKWrapper::getInstance());
    for (const Case& c : cases) {
        wrapper->loadSDKClass(writeProject(c.json));
        std::vector<std::string> names;
        // The cast holds because every class the fixture registers makes a LoggingService.
        for (const auto& service : wrapper->sdkClasses()) names.push_back(static_cast<LoggingService*>(service.get())->name);
        // Only the first 80 characters are printed, since the deep cases run past 400,000.
        EXPECT_EQ(names, c.expectedServices) << c.json.substr(0, 80);
    }
    wrapper->loadSDKClass("/nonexistent/project.json");
    EXPECT_TRUE(wrapper->sdkClasses().empty());
    EXPECT_EQ(app::SDKWrapper::classNameOf("a.b.c"), "c");
    EXPECT_EQ(app::SDKWrapper::classNameOf("plain"), "plain");
}

// Each case sets what the bridge's start and run report. A failed start stops the bootstrap right
// there, while failed scripts still get the cleanup hook added. Either failure makes the launch
// return false. The decrypt key is the one from the settings.
TEST_F(LaunchFixture, EngineLaunchRunsTheBootstrapInOrderAndFailsOnStartOrScriptFailure) {
    app::LaunchSettings settings;
    settings.scriptKey = "key-from-settings";
    struct Case {
        bool startResult;
        bool runResult;
        bool expected;
        std::vector<std::string> expectedCalls;
    };
    const std::vector<Case> cases = {
        {true, true, true,
         {"createScriptEngine", "setScriptDecryptKey:key-from-settings", "initFileOperationDelegate",
          "setExceptionCallback", "registerAllModules", "startScriptEngine",
          "runScriptFiles jsb-adapter/jsb-builtin.js main.js", "addClassRegistryCleanupHook"}},
        {false, true, false,
         {"createScriptEngine", "setScriptDecryptKey:key-from-settings", "initFileOperationDelegate",
          "setExceptionCallback", "registerAllModules", "startScriptEngine"}},
        {true, false, false,
         {"createScriptEngine", "setScriptDecryptKey:key-from-settings", "initFileOperationDelegate",
          "setExceptionCallback", "registerAllModules", "startScriptEngine",
          "runScriptFiles jsb-adapter/jsb-builtin.js main.js", "addClassRegistryCleanupHook"}},
    };
    for (const Case& c : cases) {
        app::AppDelegate delegate(200, 300, settings);
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
        bridge.startResult = c.startResult;
        bridge.runResult = c.runResult;
        // Cleared just before the launch, so each case compares only its own launch's calls.
        bridge.calls.clear();
        EXPECT_EQ(delegate.applicationDidFinishLaunching(), c.expected);
        EXPECT_EQ(bridge.calls, c.expectedCalls);
    }
    // The exception callback only logs.
    ASSERT_TRUE(bridge.exceptionCallback);
    testing::internal::CaptureStdout();
    bridge.exceptionCallback("main.js:3", "boom", "at main.js:3");
    std::string out = testing::internal::GetCapturedStdout();
    // Location and message get a line each; the detail starts on its own line, indented.
    EXPECT_EQ(out, "\nUncaught Exception:\n - location :  main.js:3\n - msg : boom\n - detail : \n      at main.js:3\n\n");
}

TEST_F(LaunchFixture, LaunchWiresWindowKeysAndServicesThenStartsOnTheNextTurn) {
    app::SDKWrapper::getInstance()->loadSDKClass(writeProject(R"({"serviceClassPath": ["x.Logger"]})"));
    eos::RecordingSocialService social;
    eos::SocialService::setShared(&social);
    app::LaunchSettings settings;
    settings.mapKey = "map";
    settings.shareKey = "share";
    settings.wechatAppId = "wx-id";
    settings.wechatAppSecret = "wx-secret";
    settings.wechatRedirectURL = "https://redirect";
    app::AppController controller(settings);
    ASSERT_TRUE(controller.didFinishLaunching({}));
    app::AppDelegate* application = app::AppController::appDelegate();
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(bridge.calls.front(), "Logger:launch");  // services see the launch first
    // The view size is the screen in pixels (100 x 150 points times scale 2), while the view's
    // frame stays in points.
    EXPECT_FLOAT_EQ(application->getViewSize().x, 200.0f);
    EXPECT_FLOAT_EQ(application->getViewSize().y, 300.0f);
    engine::GLView* view = application->getView();
    EXPECT_EQ(controller.viewController()->view(), view);
    EXPECT_TRUE(view->isMultipleTouchEnabled());
    EXPECT_FLOAT_EQ(view->frame().width, 100.0f);
    EXPECT_TRUE(controller.window().keyAndVisible);
    EXPECT_TRUE(eos::device().statusBarHidden);
    EXPECT_EQ(eos::LocationServices::shared().apiKey(), "map");
    // The share key is set before one platform registration, stored at index 1 with the wechat id,
    // secret and redirect URL.
    EXPECT_EQ(social.calls, (std::vector<std::string>{"setAppKey", "registerPlatform:1"}));
    EXPECT_EQ(social.appKey, "share");
    EXPECT_EQ(social.registrations[1].appId, "wx-id");
    EXPECT_EQ(social.registrations[1].appSecret, "wx-secret");
    EXPECT_EQ(social.registrations[1].redirectURL, "https://redirect");
    // Cleared before the local service goes out of scope.
    eos::SocialService::setShared(nullptr);

    // Nothing engine-side has started yet: layout, then start, on the following turns.
    EXPECT_EQ(bridge.count("launch"), 0u);
    EXPECT_FALSE(view->isReady());
    // After two turns the main loop reports Running and the scripts have been run exactly once.
    eos::RunLoop::main().runOnce();
    eos::RunLoop::main().runOnce();
    EXPECT_TRUE(view->isReady());
    EXPECT_EQ(application->getMainLoop()->startState(), engine::MainLoop::StartState::Running);
    EXPECT_EQ(bridge.count("runScriptFiles jsb-adapter/jsb-builtin.js main.js"), 1u);
    // The first script evaluated gives the window its size in points, 100 x 150, not in pixels.
    EXPECT_EQ(bridge.evaluated.at(0), "window.innerWidth = 100; window.innerHeight = 150;");

    // An orientation change reaches the scripts once, though the main loop and the delegate both
    // follow it.
    eos::device().screenWidth = 150.0f;
    eos::device().screenHeight = 100.0f;
    bridge.calls.clear();
    eos::NotificationCenter::defaultCenter().post(eos::notification::kStatusBarOrientationDidChange);
    EXPECT_EQ(bridge.callsStartingWith("resize"), (std::vector<std::string>{"resize:300x200"}));
    // The view follows the turned screen at its next layout.
    eos::RunLoop::main().runOnce();
    EXPECT_EQ(view->pixelWidth(), 300);
    EXPECT_EQ(view->pixelHeight(), 200);
}

// The bounds of an HTTP response body, of a WebSocket message and of the render targets' bytes come
// from the settings file: a positive count of bytes, written in digits; anything else (an empty value,
// a sign, a space, a unit, a count past a size) is said in a line and leaves the default, as does a
// launch without it.
TEST_F(LaunchFixture, TheLaunchSetsTheBoundsOfResponseBodiesAndMessages) {
    using engine::network::HttpClient;
    namespace websocket = engine::os::websocket;
    // Each bound pairs its settings key with the setter and getter the launch should reach.
    struct Bound {
        const char* key;
        std::function<void(size_t)> set;
        std::function<size_t()> get;
    };
    const std::vector<Bound> bounds = {
        {"http_max_response_bytes", HttpClient::setMaxResponseBytes, HttpClient::maxResponseBytes},
        {"websocket_max_message_bytes", websocket::setMaxMessageSize, websocket::maxMessageSize},
        {"render_targets_max_bytes", engine::renderer::RenderTargetBudget::setLimit,
         engine::renderer::RenderTargetBudget::getLimit},
    };
    struct Case {
        const char* line;  // of the settings file; none: the key is not given
        bool taken;
        bool refused;
    };
    // 0 is refused like the other bad values, though 0 handed to the setter itself means the
    // default.
    const std::vector<Case> cases = {
        {"4096", true, false}, {nullptr, false, false}, {"", false, true},
        {"-5", false, true},   {"4k", false, true},      {"4 096", false, true},
        {"0", false, true},    {"+4096", false, true},   {"99999999999999999999999", false, true},
    };
    const std::string path = ::testing::TempDir() + "gamehost_launch_bounds.conf";
    for (const Bound& bound : bounds) {
        // Setting 0 and reading back gives the default, the value expected whenever a key is
        // refused or absent.
        bound.set(0);
        const size_t standard = bound.get();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(bound.key) + (c.line ? " = \"" + std::string(c.line) + "\"" : " not given"));
            // Refused or missing keys must end at the default, not 12345, so the launch has to
            // reset the bound each time.
            bound.set(12345);  // what an earlier launch left
            // A missing key writes an empty file; trunc clears what the previous case wrote.
            std::ofstream(path, std::ios::trunc) << (c.line ? std::string(bound.key) + " = " + c.line + "\n" : "");
            std::string problem;
            // load collects its complaint lines in problem and still returns settings the launch
            // accepts.
            app::AppController controller(app::LaunchSettings::load(path, &problem));
            ASSERT_TRUE(controller.didFinishLaunching({}));
            EXPECT_EQ(bound.get(), c.taken ? size_t{4096} : standard);
            EXPECT_EQ(problem.find(std::string("setting \"") + bound.key + "\" is not a count of bytes") !=
                          std::string::npos,
                      c.refused)
                << problem;
            // Ends this launch before the next case starts its own.
            controller.applicationWillTerminate();
        }
        // Puts the default back for the tests that follow.
        bound.set(0);
    }
    std::remove(path.c_str());
}

// The controller is the platform's delegate before launch, so state changes reach it. Starting
// from Inactive, the first move to Active resumes the scripts, then the services.
TEST_F(LaunchFixture, PauseAndResumeReachScriptsBeforeServicesAndBackgroundOnlyServices) {
    app::SDKWrapper::getInstance()->loadSDKClass(writeProject(R"({"serviceClassPath": ["Logger", "Quiet"]})"));
    app::AppController controller{app::LaunchSettings()};
    eos::PlatformApplication& platform = eos::PlatformApplication::shared();
    platform.resetState(eos::ApplicationState::Inactive);
    platform.setDelegate(&controller);
    controller.didFinishLaunching({});
    eos::RunLoop::main().runOnce();
    // Two turns start the engine, as in the launch test, so pause and resume have scripts to
    // reach.
    eos::RunLoop::main().runOnce();

    bridge.calls.clear();
    platform.transitionTo(eos::ApplicationState::Active);
    platform.transitionTo(eos::ApplicationState::Background);
    platform.transitionTo(eos::ApplicationState::Active);
    // Scripts hear resume and pause before any service. Going to Background passes through resign
    // first. Only Logger hears background and foreground, as Quiet's mask has just active and
    // resign.
    EXPECT_EQ(bridge.calls, (std::vector<std::string>{
                                "resume", "Logger:active", "Quiet:active",
                                "pause", "Logger:resign", "Quiet:resign", "Logger:background",
                                "Logger:foreground", "resume", "Logger:active", "Quiet:active"}));

    bridge.calls.clear();
    // Termination tells the services first, then drops the app delegate and destroys the script
    // engine once.
    platform.terminate();
    EXPECT_EQ(bridge.calls.front(), "Logger:terminate");
    EXPECT_EQ(app::AppController::appDelegate(), nullptr);
    EXPECT_EQ(bridge.count("destroyScriptEngine"), 1u);
}
