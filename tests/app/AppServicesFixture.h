#pragma once

// The app's services as the game's scripts reach them: the real script engine with the reflection
// bridge and the host's engine bridge, the app's class methods registered, the game's four answer
// functions recording what they receive, the outside services replaced by their recording doubles,
// and a Python HTTP server on 127.0.0.1 (tests/app/services_server.py). Data, caches and bundle
// directories are temporary.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <ftw.h>
#include <unistd.h>

#include "app/AppController.h"
#include "app/VoiceService.h"
#include "engine/platform/ScriptEngineBridge.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/jsb_objc_bridge.h"
#include "os/audio/AudioSession.h"
#include "os/defaults/UserDefaults.h"
#include "os/device/DeviceRecord.h"
#include "os/files/PlatformFiles.h"
#include "os/http/HttpSession.h"
#include "os/photos/PhotoPicker.h"
#include "os/runloop/RunLoop.h"
#include "os/social/LocationServices.h"
#include "os/social/SocialService.h"
#include "os/social/WeChatApi.h"
#include "os/ui/UserInterface.h"
#include "tests/image/ImageFixtures.h"
#include "tests/scripting/support/ScriptFixture.h"
#include "tests/network/network_fixture.h"

namespace apptest {

namespace eos = engine::os;

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A PNG of w x h RGBA pixels in a pattern that shows any change of place or channel.
inline std::string testPng(uint32_t width, uint32_t height) {
    fixtures::Bytes rgba;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            rgba.insert(rgba.end(), {static_cast<unsigned char>(x * 30), static_cast<unsigned char>(y * 40),
                                     static_cast<unsigned char>((x + y) * 7), static_cast<unsigned char>(200 + x)});
    fixtures::Bytes png = fixtures::makePngRgba(width, height, rgba);
    return std::string(png.begin(), png.end());
}

class RecordingOpener : public eos::UrlOpener {
public:
    std::vector<std::string> urls;
    bool open(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
};

// The game's side: the answer functions push [function, event, payload, nickname] to `answers`.
constexpr const char* kGameScript = R"(
    var answers = [];
    function CallLobbyFunc(e, p) { answers.push(['CallLobbyFunc', e, p]); }
    function CallLoginFunc(e, p, n) { answers.push(['CallLoginFunc', e, p, n]); }
    function CallTableFunc(e, p) { answers.push(['CallTableFunc', e, p]); }
    function CallUploadSuccess(e) { answers.push(['CallUploadSuccess', e]); }
    var bridge = new JavaScriptObjCBridge();
    function call() { return bridge.callStaticMethod.apply(bridge, arguments); }
)";

class AppServicesTest : public scripttest::ScriptFixture<::testing::Test> {
protected:
    static void SetUpTestSuite() {
        server = new nettest::TestServer("", "", "127.0.0.1", GAMEHOST_SERVICES_SERVER);
        ASSERT_GT(server->port(), 0) << "the services test server did not start";
    }
    static void TearDownTestSuite() {
        eos::HttpSession::shared().shutdown();
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        char pattern[] = "/tmp/gamehost_services_XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        root = std::string(dir) + "/";
        os::setCachesDirectory(root + "caches");
        os::setMainBundlePath(root + "bundle");
        os::createDirectoryAtPath(root + "bundle");
        eos::UserDefaults::standard().setPath(root + "defaults.plist");
        eos::resetDevice();
        eos::setUrlOpener(&opener);
        eos::SocialService::setShared(&social);
        eos::WeChatApi::setShared(&weChat);
        eos::LocationServices::shared().setSource(&location);
        eos::AudioSession::shared().reset();
        eos::ui::shownAlerts().clear();
        eos::ui::setLocalizedStrings({});
        app::ServiceSettings settings;
        settings.locationTimeout = 0.3;
        settings.reGeocodeTimeout = 0.2;
        settings.shareImageTimeout = 2.0;
        settings.paySampleTimeout = 2.0;
        settings.uploadTimeout = 5.0;
        app::AppController::setServiceSettings(settings);
        app::AppController::setWeChatRedirectURL("https://example.com/redirect");
        app::AppController::registerClassMethods();
        engine::setEngineBridge(&bridge);
        startEngine();
    }

    void TearDown() override {
        // Whatever is still due (answers, time-outs, players) runs out before the doubles go.
        eos::RunLoop::main().runUntil([] { return eos::LocationServices::shared().pendingCount() == 0; }, 5.0);
        eos::RunLoop::main().runUntil([] { return false; }, 0.05);
        while (!eos::PhotoPicker::presented().empty()) eos::PhotoPicker::cancel();
        eos::RunLoop::main().clear();
        stopEngine();
        engine::setEngineBridge(nullptr);
        eos::LocationServices::shared().setSource(nullptr);
        eos::WeChatApi::setShared(nullptr);
        eos::SocialService::setShared(nullptr);
        eos::setUrlOpener(nullptr);
        eos::setReachabilityHostFactory(nullptr);
        eos::resetDevice();
        eos::UserDefaults::standard().setPath("");
        os::setCachesDirectory("");
        os::setMainBundlePath("");
        nftw(root.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }

    void startEngine() {
        se::ScriptEngine* engine = se::ScriptEngine::getInstance();
        engine->cleanup();
        engine->addRegisterCallback(register_objc_bridge_class);
        ASSERT_TRUE(engine->start());
        engine->setExceptionCallback([this](const char*, const char* message, const char*) {
            scriptErrors.push_back(message);
        });
        ASSERT_TRUE(engine->evalString(kGameScript));
    }

    // Turns the main run loop until the script condition holds (at most `seconds`).
    static bool waitFor(const std::string& condition, double seconds = 20.0) {
        return waitUntil([&] { return evalBool(condition); }, seconds);
    }
    // Turns the main run loop until the native condition holds (at most `seconds`), looking at least
    // every 10 ms: other threads change what it looks at without waking the loop.
    static bool waitUntil(const std::function<bool()>& condition, double seconds = 20.0) {
        const double deadline = eos::RunLoop::now() + seconds;
        while (!condition()) {
            if (eos::RunLoop::now() >= deadline) return false;
            eos::RunLoop::main().runUntil(condition, 0.01);
        }
        return true;
    }
    static size_t answerCount() { return static_cast<size_t>(evalNumber("answers.length")); }

    std::string root;
    static nettest::TestServer* server;
    engine::ScriptEngineBridge bridge;
    RecordingOpener opener;
    eos::RecordingSocialService social;
    eos::RecordingWeChatApi weChat;
    eos::RecordingLocationSource location;
    std::vector<std::string> scriptErrors;
};

inline nettest::TestServer* AppServicesTest::server = nullptr;

// Standard output and error while the object lives.
class Output {
public:
    Output() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    ~Output() { take(); }
    std::string take() {
        if (!_taken) {
            _taken = true;
            _text = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        }
        return _text;
    }

private:
    bool _taken = false;
    std::string _text;
};

// Standard output (where the host logs) into a file while the object lives, readable at any time.
class LogFile {
public:
    LogFile() {
        std::fflush(stdout);
        char pattern[] = "/tmp/gamehost_log_XXXXXX";
        _fd = mkstemp(pattern);
        _path = pattern;
        _saved = dup(STDOUT_FILENO);
        dup2(_fd, STDOUT_FILENO);
    }
    ~LogFile() {
        std::fflush(stdout);
        dup2(_saved, STDOUT_FILENO);
        close(_saved);
        close(_fd);
        std::remove(_path.c_str());
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    std::string text() const {
        std::fflush(stdout);
        return readAll(_path);
    }
    bool contains(const std::string& what) const { return text().find(what) != std::string::npos; }

private:
    int _fd = -1;
    int _saved = -1;
    std::string _path;
};

}  // namespace apptest
