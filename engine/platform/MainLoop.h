#pragma once

#include <cstdint>
#include <memory>

namespace engine {

class Application;
class GLView;
class Scheduler;
namespace os {
class DisplayLink;
}

// The frame driver: a display link on the main run loop calls doCaller once per refresh, which runs
// the scheduler, the scripts' tick, the present and the autorelease-pool drain. It also runs the
// second half of start-up (firstStart, also the restart path) and follows the activation and
// orientation notifications. Main thread only.
class MainLoop {
public:
    enum class StartState { NotStarted, WaitingForView, Running, Failed };

    // The longest frame time handed to the scheduler: a longer gap (a stall) counts as this much.
    static constexpr double kMaxFrameSeconds = 1.0;

    explicit MainLoop(Application* application);
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    void appDidBecomeActive();
    void appDidBecomeInactive();
    void statusBarOrientationChanged();

    // Second half of start-up, with the view: waits for the view to be ready (on later run-loop
    // turns), drops queued functions and timers, cleans up the script engine, resets per-engine
    // state, adds the window-size callback and runs the launch; starts the frames when it succeeds.
    void firstStart(GLView* view);
    // Runs firstStart on the next run-loop turn (while this main loop exists).
    void scheduleFirstStart(GLView* view, double delaySeconds = 0.0);
    void startMainLoop();
    void stopMainLoop();
    void setPreferredFPS(int fps);
    // One frame, for a refresh of the display link.
    void doCaller(os::DisplayLink& displayLink);

    os::DisplayLink* displayLink() const { return _displayLink.get(); }
    int fps() const { return _fps; }
    float systemVersion() const { return _systemVersion; }
    bool isAppActive() const { return _isAppActive; }
    int lastRotation() const { return _lastRotation; }
    StartState startState() const { return _startState; }
    // The seconds handed to the last frame's scheduler update and tick.
    float lastDeltaTime() const { return _lastDeltaTime; }
    uint64_t frameCount() const { return _frameCount; }

private:
    std::unique_ptr<os::DisplayLink> _displayLink;
    int _fps = 60;
    float _systemVersion = 0.0f;
    bool _isAppActive = false;
    int _lastRotation = 0;
    Application* _application = nullptr;
    std::shared_ptr<Scheduler> _scheduler;

    // Frame timing: timestamp of the previous frame's refresh (negative before the first frame after
    // a start), and whether the frames were paused since.
    double _lastTimestamp = -1.0;
    bool _pausedSinceLastFrame = false;
    float _lastDeltaTime = 0.0f;
    uint64_t _frameCount = 0;
    StartState _startState = StartState::NotStarted;
    int _startAttempts = 0;
    // A link stopped from inside its own refresh, kept until that refresh is over.
    std::unique_ptr<os::DisplayLink> _retiredLink;
    bool _inFrame = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace engine
