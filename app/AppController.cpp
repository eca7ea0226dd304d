/*
 * Drives the app's launch and lifecycle. didFinishLaunching creates the engine application object
 * at the screen's pixel size and hangs its GL view under the window through the root view
 * controller. It then applies the launch settings to the network, render and web-view limits and
 * to the location and social services, and starts the application only after all of that. The
 * process-wide application pointer is set there and cleared on termination, and the pause, resume
 * and orientation handlers check it for null. On a rotation the window and view take the new point
 * bounds, and the application hears of a new pixel size only when it differs from the current one.
 */
#include "app/AppController.h"

#include "app/AppDelegate.h"
#include "app/SDKWrapper.h"
#include "engine/platform/GLView.h"
#include "os/device/DeviceRecord.h"
#include "engine/foundation/Log.h"
#include "engine/gfx/RenderTargetBudget.h"
#include "engine/network/HttpClient.h"
#include "os/net/TrustStore.h"
#include "os/ui/Keyboard.h"
#include "os/websocket/WebSocketClient.h"
#include "os/social/SocialService.h"
#include "os/ui/WebContentView.h"

namespace app {

namespace {
// The single application object of the process: created by didFinishLaunching, deleted and nulled
// by applicationWillTerminate, and read elsewhere through AppController::appDelegate().
AppDelegate* g_appDelegate = nullptr;
}  // namespace

// Before launch, or after termination, the pointer is null and the view stays null, so
// Window::setRootViewController then skips the sizing step.
void RootViewController::loadView() {
    AppDelegate* application = AppController::appDelegate();
    _view = application ? application->getView() : nullptr;
}

// The controller is stored before loadView is called, so the view it finds is sized to the
// window's current bounds in points. A null controller clears both pointers and stops there.
void Window::setRootViewController(RootViewController* controller) {
    rootViewController = controller;
    platformWindow.rootViewController = controller;
    if (!controller) return;
    controller->loadView();
    if (engine::GLView* view = controller->view()) {
        view->setFrame(engine::GLView::Frame{0.0f, 0.0f, width, height});
        view->setNeedsLayout();
    }
}

void Window::makeKeyAndVisible() {
    keyAndVisible = true;
    engine::os::ui::Windows::shared().makeKey(&platformWindow);
}

// Takes the platform window out of the shared window list, so that list never keeps the address of
// a destroyed member.
Window::~Window() { engine::os::ui::Windows::shared().remove(&platformWindow); }

// The bounds are stored even when there is no view yet, so a root view set later is sized from
// them in setRootViewController.
void Window::setBounds(float newWidth, float newHeight) {
    width = newWidth;
    height = newHeight;
    engine::GLView* view = rootViewController ? rootViewController->view() : nullptr;
    if (!view) return;
    view->setFrame(engine::GLView::Frame{0.0f, 0.0f, width, height});
    view->setNeedsLayout();
}

AppController::AppController(const LaunchSettings& settings) : _settings(settings) {}

// Removes the orientation observer added in didFinishLaunching, whose lambda captures this.
AppController::~AppController() { engine::os::NotificationCenter::defaultCenter().removeObserver(this); }

AppDelegate* AppController::appDelegate() { return g_appDelegate; }

bool AppController::didFinishLaunching(const engine::os::Service::LaunchOptions& options) {
    SDKWrapper::getInstance()->applicationDidFinishLaunching(options);

    engine::os::DeviceRecord& device = engine::os::device();
    float scale = device.screenScale;
    // The window works in points, while the application gets pixels (points times scale,
    // truncated). For example, 375 x 667 points at scale 2.0 gives 750 x 1334.
    _window.width = device.screenWidth;
    _window.height = device.screenHeight;

    int width = static_cast<int>(device.screenWidth * scale);
    int height = static_cast<int>(device.screenHeight * scale);
    g_appDelegate = new AppDelegate(width, height, _settings);
    g_appDelegate->setMultitouch(true);

    // The application object must exist before this step, because loadView reads its view through
    // appDelegate(); otherwise the window would get a null view.
    _viewController = std::make_unique<RootViewController>();
    _window.setRootViewController(_viewController.get());
    _window.makeKeyAndVisible();
    device.statusBarHidden = true;

    // Rotations arrive through statusBarOrientationChanged; the destructor removes this observer
    // again.
    engine::os::NotificationCenter::defaultCenter().addObserver(
        this, engine::os::notification::kStatusBarOrientationDidChange,
        [this](const std::string&) { statusBarOrientationChanged(); });

    // An empty path leaves the trust store as it is. A refused file is only logged, and the launch
    // goes on.
    if (!_settings.trustedCaFile.empty()) {
        std::string error;
        if (!engine::os::net::TrustStore::shared().setExtraCaFile(_settings.trustedCaFile, &error)) {
            engine::log("gamehost: trusted_ca_file: %s", error.c_str());
        }
    }

    // The settings read the bounds (a bound not given, or refused there, is 0: the default).
    engine::os::websocket::setMaxMessageSize(_settings.websocketMaxMessageBytes);
    engine::network::HttpClient::setMaxResponseBytes(_settings.httpMaxResponseBytes);
    engine::renderer::RenderTargetBudget::setLimit(_settings.renderTargetsMaxBytes);

    engine::os::ui::WebContentView::setUnresponsiveSeconds(_settings.webPageUnresponsiveTimeout);
    // The static service settings and redirect URL are stored before the class methods are
    // registered; those methods read them whenever scripts call.
    setServiceSettings(_settings.services);
    setWeChatRedirectURL(_settings.wechatRedirectURL);
    registerClassMethods();

    // These keys come from the launch settings; scripts can replace them later through initSDK.
    engine::os::LocationServices::shared().setApiKey(_settings.mapKey);
    engine::os::SocialService& social = engine::os::SocialService::shared();
    social.setAppKey(_settings.shareKey);
    social.registerPlatform(engine::os::SocialService::kPlatformWeChat, _settings.wechatAppId,
                            _settings.wechatAppSecret, _settings.wechatRedirectURL);

    // start runs last, once every limit, key and registration above is in place.
    g_appDelegate->start();
    return true;
}

void AppController::applicationWillResignActive() {
    // Guarded because lifecycle calls can arrive while the pointer is null, before launch or after
    // termination.
    if (g_appDelegate) g_appDelegate->onPause();
    SDKWrapper::getInstance()->applicationWillResignActive();
}

void AppController::applicationDidBecomeActive() {
    if (g_appDelegate) g_appDelegate->onResume();
    SDKWrapper::getInstance()->applicationDidBecomeActive();
}

void AppController::applicationDidEnterBackground() { SDKWrapper::getInstance()->applicationDidEnterBackground(); }

void AppController::applicationWillEnterForeground() { SDKWrapper::getInstance()->applicationWillEnterForeground(); }

// The SDK wrapper hears first, then the application object is deleted and nulled, so later
// lifecycle or orientation calls find null and do nothing.
void AppController::applicationWillTerminate() {
    SDKWrapper::getInstance()->applicationWillTerminate();
    delete g_appDelegate;
    g_appDelegate = nullptr;
}

void AppController::statusBarOrientationChanged() {
    if (!g_appDelegate) return;
    const engine::os::DeviceRecord& device = engine::os::device();
    // The interface turned with the screen: the window and the GL view follow its bounds, and the
    // keyboard, when it is up, tells where it is now (what lies above it moves with it).
    _window.setBounds(device.screenWidth, device.screenHeight);
    engine::os::ui::Keyboard::shared().screenChanged();
    float scale = device.screenScale;
    const int width = static_cast<int>(device.screenWidth * scale);
    const int height = static_cast<int>(device.screenHeight * scale);
    // The main loop hears the same notification and has told the scripts of this size already:
    // they hear of each change once.
    const engine::Vec2& current = g_appDelegate->getViewSize();
    // Compares whole pixels, with both sides truncated. For example, a current size of 750.0 x
    // 1334.0 against 750 x 1334 returns here without a second update.
    if (static_cast<int>(current.x) == width && static_cast<int>(current.y) == height) return;
    g_appDelegate->updateViewSize(width, height);
}

}  // namespace app
