#pragma once

#include <memory>

#include "app/LaunchSettings.h"
#include "os/notify/NotificationCenter.h"
#include "os/services/ServiceRegistry.h"

namespace engine {
class GLView;
}

namespace app {

class AppDelegate;

// The controller whose view is the application's GL view.
class RootViewController {
public:
    // Orientation mask: portrait, landscape left and landscape right.
    static constexpr unsigned kSupportedInterfaceOrientations = 26;

    // The view is the application object's GL view; no other view is made.
    void loadView();
    engine::GLView* view() const { return _view; }
    unsigned supportedInterfaceOrientations() const { return kSupportedInterfaceOrientations; }
    bool shouldAutorotate() const { return true; }
    bool prefersStatusBarHidden() const { return true; }
    bool prefersHomeIndicatorAutoHidden() const { return true; }

private:
    engine::GLView* _view = nullptr;
};

// The window: the screen's bounds in points. Its root view controller's view is sized to it and
// laid out on the next run-loop turn.
struct Window {
    float width = 0.0f;
    float height = 0.0f;
    RootViewController* rootViewController = nullptr;
    bool keyAndVisible = false;

    void setRootViewController(RootViewController* controller);
    void makeKeyAndVisible() { keyAndVisible = true; }
    // The screen turned: the window takes its new bounds and sizes the root view to them.
    void setBounds(float newWidth, float newHeight);
};

// The application delegate of the platform: the launch, the lifecycle calls (to the engine
// application and the service classes) and the orientation handler.
class AppController : public engine::os::ApplicationDelegate {
public:
    explicit AppController(const LaunchSettings& settings);
    ~AppController() override;

    // The launch: services, window, application object, root view controller, keys, then start.
    bool didFinishLaunching(const engine::os::Service::LaunchOptions& options);

    void applicationWillResignActive() override;
    void applicationDidBecomeActive() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    // Services first, then the application object is destroyed.
    void applicationWillTerminate() override;
    void applicationDidReceiveMemoryWarning() {}
    void statusBarOrientationChanged();

    // The process's application object (null before launch and after termination).
    static AppDelegate* appDelegate();

    Window& window() { return _window; }
    RootViewController* viewController() const { return _viewController.get(); }

private:
    LaunchSettings _settings;
    Window _window;
    std::unique_ptr<RootViewController> _viewController;
};

}  // namespace app
