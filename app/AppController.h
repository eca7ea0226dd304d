#pragma once

#include <memory>
#include <string>

#include "app/LaunchSettings.h"
#include "os/notify/NotificationCenter.h"
#include "os/photos/PhotoPicker.h"
#include "os/services/ServiceRegistry.h"
#include "os/social/WeChatApi.h"
#include "os/ui/UserInterface.h"

namespace engine {
class GLView;
}

namespace app {

class AppDelegate;

// The controller whose view is the application's GL view. Its class method `pickImg:description:`
// lets scripts pick a photo and upload it; a controller of its own then drives the picker.
class RootViewController : public engine::os::PhotoPickerDelegate {
public:
    // Stores the upload parameters (JSON text) as the user default "jsonDic" and presents the photo
    // picker. The scripts hear "OnPhotoPickEnd" once a photo is picked; the upload follows.
    static void pickImg(const std::string& json, const engine::os::PlatformObject& unused);
    // The view controller to present from.
    static void* getCurrentVC();

    // Orientation mask: portrait, landscape left and landscape right.
    static constexpr unsigned kSupportedInterfaceOrientations = 26;

    // The view is the application object's GL view; no other view is made.
    void loadView();
    engine::GLView* view() const { return _view; }
    unsigned supportedInterfaceOrientations() const { return kSupportedInterfaceOrientations; }
    bool shouldAutorotate() const { return true; }
    bool prefersStatusBarHidden() const { return true; }
    bool prefersHomeIndicatorAutoHidden() const { return true; }

    void imagePickerControllerDidFinishPickingMediaWithInfo(engine::os::PhotoPicker& picker,
                                                            const engine::os::PickedMedia& media) override;
    void imagePickerControllerDidCancel(engine::os::PhotoPicker& picker) override;

private:
    // Presents the picker with this controller as its delegate.
    void aaa(std::unique_ptr<engine::os::PhotoPicker> picker);
    // The picker is gone and no upload runs: this controller ends.
    void finish();

    engine::GLView* _view = nullptr;
    std::unique_ptr<engine::os::PhotoPicker> _picker;
    bool _uploading = false;
};

// The window: the screen's bounds in points. Its root view controller's view is sized to it and
// laid out on the next run-loop turn.
struct Window {
    float width = 0.0f;
    float height = 0.0f;
    RootViewController* rootViewController = nullptr;
    bool keyAndVisible = false;

    void setRootViewController(RootViewController* controller);
    // Becomes the key window of the platform's window list.
    void makeKeyAndVisible();
    // The screen turned: the window takes its new bounds and sizes the root view to them.
    void setBounds(float newWidth, float newHeight);
    ~Window();

    engine::os::ui::Window platformWindow;  // this window in the platform's window list
};

class VoiceService;

// The application delegate of the platform: the launch, the lifecycle calls (to the engine
// application and the service classes), the orientation handler, re-entry URLs, and the app's
// services for scripts as class methods the reflection bridge reaches by name (registered by
// registerClassMethods). Services that finish later answer through ScriptAnswers.
class AppController : public engine::os::ApplicationDelegate, public engine::os::WeChatDelegate {
public:
    explicit AppController(const LaunchSettings& settings);
    ~AppController() override;

    // Registers the class methods of AppController, RootViewController and WXApiRequestHandler with
    // the platform's class lookup, under their selectors.
    static void registerClassMethods();
    // The service settings the class methods use (the launch sets them from the settings file).
    static const ServiceSettings& serviceSettings();
    static void setServiceSettings(const ServiceSettings& settings);
    // The redirect URL registered with the social-share service (from the launch settings).
    static void setWeChatRedirectURL(const std::string& url);

    // Device and utility services.
    static float GetBatteryLv();
    static void getAddress();
    static void getAddressInLobby();
    static void CopyClipper(const std::string& text);
    static void OpenUrl(const std::string& url);
    static std::string isWifi();
    static void initSDK(const std::string& appId, const std::string& appSecret, const std::string& shareKey,
                        const std::string& mapKey);

    // WeChat login, share and pay.
    static void sendWXLogin();
    static void WXShareTex(const std::string& pathOrURL, const engine::os::PlatformObject& timeline);
    static void WXSharetitle(const std::string& title, const std::string& description, const std::string& url,
                             const engine::os::PlatformObject& timeline);
    static void WXPay(const std::string& order);
    void onResp(const engine::os::WeChatResponse& response) override;
    bool applicationOpenURL(const std::string& url, const engine::os::OpenURLOptions& options) override;
    bool applicationOpenURL(const std::string& url, const std::string& sourceApplication,
                            const std::string& annotation) override;

    // Voice messages, on the one voice service the app owns.
    static void startRecord();
    static std::string stopRecord(const engine::os::PlatformObject& unused);
    static void playVoice(const std::string& base64);
    static VoiceService& voiceService();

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
