/*
 * Drives the game's frames and the second half of start-up on the main thread. The constructor
 * records the starting state and subscribes to the activation and status-bar orientation
 * notifications. It must be followed by scheduleFirstStart or firstStart, which retry on later
 * run-loop turns until the view is ready, then reset the engine and run the launch. Only when the
 * launch succeeds does startMainLoop make the display link whose refreshes call doCaller.
 * doCaller, stopMainLoop and the destructor share _inFrame and _retiredLink, so a link stopped
 * during its own refresh outlives that refresh.
 */
#include "engine/platform/MainLoop.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"
#include "engine/platform/Application.h"
#include "engine/platform/Device.h"
#include "engine/platform/EngineBridge.h"
#include "engine/platform/GLView.h"
#include "os/device/DeviceRecord.h"
#include "os/notify/NotificationCenter.h"
#include "os/runloop/RunLoop.h"

namespace engine {

namespace {

// Gives the rotation number compared with _lastRotation and sent to scripts: upside-down portrait
// 2, landscape left 1, landscape right 3, and any other orientation, portrait included, 0.
int rotationForDeviceOrientation(os::DeviceOrientation orientation) {
    switch (orientation) {
        case os::DeviceOrientation::PortraitUpsideDown: return 2;
        case os::DeviceOrientation::LandscapeLeft: return 1;
        case os::DeviceOrientation::LandscapeRight: return 3;
        default: return 0;
    }
}

// Retries of a start that waits for its view: the first ones on the very next turns, later ones
// once per refresh, so that waiting does not spin the processor.
constexpr int kImmediateStartRetries = 3;

}  // namespace

MainLoop::MainLoop(Application* application) : _application(application) {
    _fps = 60;
    // strtof reads only the leading number, so "10.3.1" gives 10.3; a string with no leading
    // number gives 0, which makes startMainLoop take the frame-interval path.
    _systemVersion = std::strtof(os::device().systemVersion.c_str(), nullptr);
    _scheduler = Application::getScheduler();
    _lastRotation = Device::getDeviceRotation();
    _isAppActive = os::PlatformApplication::shared().state() == os::ApplicationState::Active;
    os::NotificationCenter& center = os::NotificationCenter::defaultCenter();
    // Each observer is registered under this and captures this, so the destructor's removeObserver
    // must run before the loop goes away.
    center.addObserver(this, os::notification::kDidBecomeActive, [this](const std::string&) { appDidBecomeActive(); });
    center.addObserver(this, os::notification::kWillResignActive,
                       [this](const std::string&) { appDidBecomeInactive(); });
    os::device().generatingOrientationNotifications = true;
    center.addObserver(this, os::notification::kStatusBarOrientationDidChange,
                       [this](const std::string&) { statusBarOrientationChanged(); });
}

MainLoop::~MainLoop() {
    // Observers go first so that no notification reaches a loop that is being torn down; only then
    // is the link stopped and any retired link freed.
    os::NotificationCenter::defaultCenter().removeObserver(this);
    stopMainLoop();
    _retiredLink.reset();
}

void MainLoop::appDidBecomeActive() { _isAppActive = true; }

void MainLoop::appDidBecomeInactive() {
    _isAppActive = false;
    // Marks the pause so that the first frame after it counts at most one refresh period rather
    // than the whole time spent inactive.
    _pausedSinceLastFrame = true;
}

void MainLoop::statusBarOrientationChanged() {
    const os::DeviceRecord& record = os::device();
    int rotation = rotationForDeviceOrientation(record.orientation);
    EngineBridge& bridge = engineBridge();
    // Scripts hear only of real changes: from 0 to LandscapeLeft sends 1 once, and a second
    // notification with the same orientation sends nothing.
    if (rotation != _lastRotation) {
        bridge.dispatchOrientationChangeEvent(rotation);
        _lastRotation = rotation;
    }
    float scale = record.screenScale;
    // The view size is updated on every notification, even when the rotation did not change. It is
    // in pixels: 375 by 667 points at scale 2 give 750 by 1334.
    int width = static_cast<int>(record.screenWidth * scale);
    int height = static_cast<int>(record.screenHeight * scale);
    _application->updateViewSize(width, height);
}

void MainLoop::scheduleFirstStart(GLView* view, double delaySeconds) {
    // _alive is owned by this loop, so the weak pointer expires when the loop is destroyed, and a
    // turn posted earlier then does nothing.
    std::weak_ptr<bool> alive = _alive;
    // The attempt count restarts only when a wait begins; retries posted by firstStart keep
    // counting.
    if (_startState != StartState::WaitingForView) _startAttempts = 0;
    _startState = StartState::WaitingForView;
    os::RunLoop::main().postAfter(delaySeconds, [this, alive, view] {
        if (alive.expired()) return;
        firstStart(view);
    });
}

void MainLoop::firstStart(GLView* view) {
    if (!view || !view->isReady()) {
        if (!view || view->hasFailed()) {
            engine::log("MainLoop: the GL view could not be made ready; start-up stopped");
            _startState = StartState::Failed;
            return;
        }
        ++_startAttempts;
        // Attempts 1 to 3 retry on the very next turn; from attempt 4 on, each retry waits 1/60 s.
        scheduleFirstStart(view, _startAttempts <= kImmediateStartRetries ? 0.0 : 1.0 / 60.0);
        return;
    }

    // The local copy keeps the scheduler alive through both calls.
    std::shared_ptr<Scheduler> scheduler = _scheduler;
    scheduler->removeAllFunctionsToBePerformedInEngineThread();
    scheduler->unscheduleAll();

    EngineBridge& bridge = engineBridge();
    bridge.rescheduleAudio();
    bridge.cleanupScriptEngine();
    PoolManager::getInstance()->getCurrentPool()->clear();
    bridge.initDispatcher();
    bridge.resetGLStateCache();

    Application* application = _application;
    // The closure captures the application, not this loop. Worked example: a 750 by 1334 view at
    // ratio 2 sets innerWidth 375 and innerHeight 667; a ratio of 0 or below is taken as 1.
    bridge.addRegisterCallback([application] {
        float ratio = static_cast<float>(Device::getDevicePixelRatio());
        if (ratio <= 0.0f) ratio = 1.0f;
        const Vec2& size = application->getViewSize();
        char script[200];
        snprintf(script, sizeof(script), "window.innerWidth = %d; window.innerHeight = %d;",
                 static_cast<int>(size.x / ratio), static_cast<int>(size.y / ratio));
        engineBridge().evalString(script);
        glDepthMask(GL_TRUE);
        return true;
    });

    if (_application->applicationDidFinishLaunching()) {
        _startState = StartState::Running;
        // A close asked for during the launch still leaves the state Running, but no link is made.
        if (!_application->isCloseRequested()) startMainLoop();
    } else {
        _startState = StartState::Failed;
        engine::log("MainLoop: the launch failed; no frame will run");
    }
}

void MainLoop::startMainLoop() {
    // Any existing link is stopped first, so at most one link drives frames.
    stopMainLoop();
    _displayLink = std::make_unique<os::DisplayLink>([this](os::DisplayLink& link) { doCaller(link); });
    if (_systemVersion >= 10.0f) {
        _displayLink->setPreferredFramesPerSecond(_fps);
    } else {
        // The interval counts refreshes: 30 fps gives 2, 45 gives 1 by integer division, and above
        // 60 it gives 0.
        _displayLink->setFrameInterval(_fps == 0 ? 0 : 60 / _fps);
    }
    // A negative timestamp makes the first frame after each start count 0 seconds.
    _lastTimestamp = -1.0;
    _displayLink->addToRunLoop(os::RunLoop::main());
}

void MainLoop::stopMainLoop() {
    if (!_displayLink) return;
    _displayLink->invalidate();
    if (_inFrame) {
        // Stopped from inside a refresh of this very link: keep it alive until the refresh is over.
        _retiredLink = std::move(_displayLink);
    } else {
        _displayLink.reset();
    }
}

void MainLoop::setPreferredFPS(int fps) {
    // Setting the rate rebuilds the link, and with it the frame timing.
    _fps = fps;
    startMainLoop();
}

void MainLoop::doCaller(os::DisplayLink& displayLink) {
    // No frame after a close was asked for (the launch may have asked, before the frames started).
    if (!_isAppActive || _application->isCloseRequested()) return;
    // While set, a stopMainLoop called from the scheduler or the tick retires the link instead of
    // destroying it under its own callback.
    _inFrame = true;
    GLView* view = _application->getView();
    if (view) view->makeContextCurrent();

    // The frame time is the real time since the previous refresh: 0 for the first frame after a
    // start, at most one refresh period for the first frame after a pause, at most
    // kMaxFrameSeconds after a stall.
    double timestamp = displayLink.timestamp();
    double seconds = 0.0;
    if (_lastTimestamp >= 0.0) {
        // Worked example: previous 10.0, now 10.5, after a pause with a period of 1/60 gives about
        // 0.0167 s; a 3 s stall gives 1.0; a timestamp that went backwards gives 0.
        seconds = std::max(0.0, timestamp - _lastTimestamp);
        if (_pausedSinceLastFrame) seconds = std::min(seconds, displayLink.period());
        seconds = std::min(seconds, kMaxFrameSeconds);
    }
    _lastTimestamp = timestamp;
    _pausedSinceLastFrame = false;
    _lastDeltaTime = static_cast<float>(seconds);

    EngineBridge& bridge = engineBridge();
    // The scheduler and the scripts' tick draw before the present. The pool is drained only after
    // the present, and queued script tasks run last.
    _scheduler->update(_lastDeltaTime);
    bridge.dispatchTickEvent(_lastDeltaTime);
    if (view) view->swapBuffers();
    PoolManager::getInstance()->getCurrentPool()->clear();
    bridge.pumpScriptTasks();
    ++_frameCount;
    _inFrame = false;
    // The refresh is over, so a link retired during it can now be freed.
    _retiredLink.reset();
}

}  // namespace engine
