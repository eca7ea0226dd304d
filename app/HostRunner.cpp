#include "app/HostRunner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/AppController.h"
#include "app/AppDelegate.h"
#include "app/WindowSession.h"
#include "engine/foundation/Log.h"
#include "engine/platform/GLView.h"
#include "engine/platform/MainLoop.h"
#include "engine/platform/ScriptEngineBridge.h"
#include "os/device/DeviceRecord.h"
#include "os/egl/EglContext.h"
#include "os/files/PlatformFiles.h"
#include "os/notify/NotificationCenter.h"
#include "os/process/TerminationSignals.h"
#include "os/runloop/RunLoop.h"
#include "os/settings/SettingsFile.h"
#include "os/touch/Touch.h"
#include "os/ui/BrowserEngine.h"
#include "os/ui/KeyScript.h"

namespace app {

namespace {

bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A bootstrap script is there as itself or as its encrypted ".jsc" form.
bool hasScript(const std::string& bundle, const std::string& name) {
    if (isFile(bundle + name)) return true;
    size_t dot = name.rfind('.');
    return dot != std::string::npos && isFile(bundle + name.substr(0, dot) + ".jsc");
}

// The path taken from the working directory when it is relative. Every reader of the app's folders
// is handed the path as it is, and some look a relative name up again under the bundle.
std::string absolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return path;
    std::string absolute = std::string(cwd) + (cwd[1] == '\0' ? "" : "/") + path;
    std::free(cwd);
    return absolute;
}

void fail(const std::string& message) { fprintf(stderr, "gamehost: %s\n", message.c_str()); }

// The run's last line, for a run that fails before it launches: no signal's line comes after it.
int failed(int status, const std::string& message) {
    engine::os::TerminationSignals::runEnds(status);
    fail(message);
    return status;
}

// How long the screenshot waits for pictures the native views have on their way.
constexpr double kPicturesWaitSeconds = 5.0;

}  // namespace

int runHost(const CommandLine& commandLine) {
    if (!isDirectory(commandLine.bundleDir)) {
        return failed(2, "no bundle directory at " + commandLine.bundleDir);
    }
    std::string bundle = absolutePath(commandLine.bundleDir);
    if (bundle.back() != '/') bundle += '/';
    for (const char* script : AppDelegate::kBootstrapScripts) {
        if (!hasScript(bundle, script)) {
            return failed(2, std::string("the bundle has no bootstrap script ") + script);
        }
    }
    engine::os::TouchScript touches;
    if (!commandLine.touchesPath.empty()) {
        std::string error;
        if (!engine::os::TouchScript::load(commandLine.touchesPath, &touches, &error)) {
            return failed(2, "touch script " + commandLine.touchesPath + ": " + error);
        }
    }
    engine::os::ui::KeyScript keys;
    if (!commandLine.keysPath.empty()) {
        std::string error;
        if (!engine::os::ui::KeyScript::load(commandLine.keysPath, &keys, &error)) {
            return failed(2, "key script " + commandLine.keysPath + ": " + error);
        }
    }

    std::string settingsProblem;
    LaunchSettings settings = LaunchSettings::load(engine::os::SettingsFile::defaultPath(), &settingsProblem);
    if (!settingsProblem.empty()) engine::log("gamehost: settings: %s", settingsProblem.c_str());

    engine::os::DeviceRecord& device = engine::os::device();
    device.screenScale = commandLine.scale;
    device.screenWidth = static_cast<float>(commandLine.width) / commandLine.scale;
    device.screenHeight = static_cast<float>(commandLine.height) / commandLine.scale;
    os::setMainBundlePath(bundle);
    if (!commandLine.writableDir.empty()) os::setDocumentsDirectory(absolutePath(commandLine.writableDir));
    std::unique_ptr<WindowSession> window;
    if (commandLine.window) {
        std::string error;
        window = WindowSession::open(commandLine, &error);
        if (!window) {
            // GTK's thread is the browser engine's, which may have started for the window.
            engine::os::ui::BrowserEngine::endIfStarted();
            return failed(1, "cannot open the window: " + error);
        }
    }

    engine::ScriptEngineBridge bridge;
    engine::setEngineBridge(&bridge);
    // A close the scripts ask for ends the run's loop below, which sees it through the application's
    // isCloseRequested; not the process.
    engine::Application::setCloseHandler([] {});

    engine::os::PlatformApplication& platform = engine::os::PlatformApplication::shared();
    platform.resetState(engine::os::ApplicationState::Inactive);
    AppController controller(settings);
    platform.setDelegate(&controller);
    controller.didFinishLaunching({});

    auto teardown = [&] {
        // The process ends with the run: the GL context goes with it rather than being taken apart
        // first, which kept the run's ending past its bound with many native views.
        engine::os::EglContext::leaveContextsToProcessExit();
        // Pages still to open do not: the engine's thread would spend the ending's bound on them,
        // and say after the run's last line that some could not.
        engine::os::ui::BrowserEngine::endingBegins();
        if (window) window->detach();
        platform.terminate();
        platform.setDelegate(nullptr);
        engine::Application::setCloseHandler(nullptr);
        engine::setEngineBridge(nullptr);
        engine::os::RunLoop::main().clear();
        // The window goes (its side on GTK's thread, the engine's), then the browser engine ends: its
        // pages' processes, the X server and the private folders are gone before the run's last
        // line, and nothing of them is said after it.
        window.reset();
        engine::os::ui::BrowserEngine::endIfStarted();
    };

    AppDelegate* application = AppController::appDelegate();
    engine::GLView* view = application ? application->getView() : nullptr;
    if (!view || !view->getContext()) {
        teardown();
        return failed(1, "cannot create the GL context");
    }
    std::string windowError;
    if (window && !window->attach(view, &view->touchInput(), &windowError)) {
        teardown();
        return failed(1, windowError);
    }
    // The screenshot is what the screen would show next: the game's last frame with the native
    // views as they are when the run ends.
    if (!commandLine.screenshotPath.empty()) view->setKeepsGameFrame(true);
    engine::os::TouchInjector injector;
    engine::os::ui::KeyInjector typist;
    view->setAfterPresentHook([&](engine::GLView& presented) {
        const int frame = static_cast<int>(presented.presentedFrames());
        injector.applyFrame(touches, frame, presented.touchInput());
        typist.applyFrame(keys, frame);
        if (window) window->framePresented();
    });
    platform.transitionTo(engine::os::ApplicationState::Active);

    engine::MainLoop* mainLoop = application->getMainLoop();
    // A window runs until it is closed, unless a number of frames was asked for.
    const uint64_t frames = window && !commandLine.framesGiven ? UINT64_MAX : static_cast<uint64_t>(commandLine.frames);
    // A close the scripts asked for counts from the moment they asked: its handler waits for a
    // run-loop turn that a run past its watch would not give it.
    auto closedByScripts = [&] { return application->isCloseRequested(); };
    auto done = [&] {
        return closedByScripts() || view->presentedFrames() >= frames || (window && window->closeRequested()) ||
               engine::os::TerminationSignals::received() != 0 ||
               mainLoop->startState() == engine::MainLoop::StartState::Failed;
    };
    // The run gives up when no frame has been presented for half a minute: a slow (or loaded)
    // machine makes every frame slower, a hung run presents none. A window hidden or unfocused
    // presents none either, and waits.
    const double idleTimeout = window ? 1.0e9 : 30.0;
    bool finished = false;
    for (uint64_t presented = view->presentedFrames();; presented = view->presentedFrames()) {
        finished = engine::os::RunLoop::main().runUntil(
            [&] { return done() || view->presentedFrames() != presented; }, idleTimeout);
        if (!finished || done()) break;
    }
    // A run whose scripts asked to close (or that reached its end otherwise) while the main thread
    // was busy past the watch's limit, a long start-up say, finished all the same.
    finished = done();

    // The line that says how the run ended is its last: it comes after the teardown's own lines.
    int status = 0;
    std::string failure;
    if (engine::os::TerminationSignals::received() != 0) {
        // Ended as the window's close ends it, without the screenshot of a run that did not finish.
    } else if (mainLoop->startState() == engine::MainLoop::StartState::Failed) {
        const std::string& problem = application->launchProblem();
        failure = view->hasFailed() ? "the GL view could not be made ready"
                                    : problem.empty() ? "the launch failed" : problem;
        status = 1;
    } else if (!finished) {
        failure = "timed out after " + std::to_string(view->presentedFrames()) + " frames";
        status = 1;
    } else if (!commandLine.screenshotPath.empty()) {
        // No frame after the last one; the pictures the native views have on their way come first
        // (a page's snapshot taken as it finished loading), for a few seconds at most.
        mainLoop->stopMainLoop();
        engine::os::RunLoop::main().runUntil([&] { return !view->viewPicturesPending(); }, kPicturesWaitSeconds);
        view->drawScreen();
        if (view->presentedFrames() == 0 || !view->getContext()->writePng(commandLine.screenshotPath)) {
            failure = "cannot write the screenshot " + commandLine.screenshotPath;
            status = 1;
        }
    }
    const unsigned long long presented = view->presentedFrames();
    const bool closed = closedByScripts();
    const bool windowClosed = window && window->closeRequested();
    view->setAfterPresentHook(nullptr);
    teardown();
    // A signal, also one that came as the run ended, is the run's end; one that comes after this
    // adds no line.
    if (const int signal = engine::os::TerminationSignals::runEnds(status)) {
        engine::log("gamehost: %llu frames, ended by %s", presented, engine::os::TerminationSignals::nameOf(signal));
        return 128 + signal;
    }
    if (status != 0) {
        fail(failure);
        return status;
    }
    engine::log("gamehost: %llu frames%s", presented,
                closed ? ", closed by the scripts" : windowClosed ? ", the window was closed" : "");
    return status;
}

}  // namespace app
