#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/Vec2.h"

namespace engine {

class GLView;
class MainLoop;
class Scheduler;

// The engine's application object: one per process. It creates the scheduler, the GL view, the GPU
// configuration, the script engine and the event dispatcher, and owns the main loop that drives the
// frames. It also answers the small platform services the global script functions call.
class Application {
public:
    enum class LanguageType : int32_t {
        ENGLISH = 0, CHINESE, FRENCH, ITALIAN, GERMAN, SPANISH, DUTCH, RUSSIAN, KOREAN, JAPANESE,
        HUNGARIAN, PORTUGUESE, ARABIC, NORWEGIAN, POLISH, TURKISH, UKRAINIAN, ROMANIAN, BULGARIAN
    };
    enum class Platform : int32_t { IPHONE = 4, IPAD = 5 };

    // `name` is accepted and not used; width and height are the screen size in pixels.
    Application(const std::string& name, int width, int height);
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The launch: starts the script engine and runs the bootstrap scripts. True starts the frames.
    virtual bool applicationDidFinishLaunching() { return true; }
    virtual void onPause() {}
    virtual void onResume() {}
    // Pixel format (1 RGB565, 2 RGBA8), depth format (0 none, 1-3 depth 24, 4-5 depth 24 + stencil 8,
    // 6 depth-stencil) and multisampling count of the view.
    virtual void getViewFormat(int* pixelFormat, int* depthFormat, int* multisamplingCount);

    static Application* getInstance();
    // The process's one scheduler (empty before the first application object).
    static const std::shared_ptr<Scheduler>& getScheduler();

    // Runs the second half of start-up on the next run-loop turn.
    void start();

    GLView* getView() const { return _view; }
    MainLoop* getMainLoop() const { return _mainLoop.get(); }
    const Vec2& getViewSize() const { return _viewSize; }
    void updateViewSize(int width, int height);
    void setMultitouch(bool enabled);
    int getMainFramebuffer() const { return _mainFramebuffer; }
    void setPreferredFramesPerSecond(int fps);
    // Stops the frames and starts the script engine again on the next run-loop turn.
    void restartVM();
    // Ends the application: the frame in progress finishes, then on the next run-loop turn the close
    // handler runs (by default: the application object is destroyed and the process exits with 0).
    void close();
    bool isCloseRequested() const { return _closeRequested; }
    // What close does once the frame is over. The handler owns the teardown; empty restores the default.
    static void setCloseHandler(std::function<void()> handler);

    LanguageType getCurrentLanguage() const;
    std::string getCurrentLanguageCode() const;
    Platform getPlatform() const;
    std::string getOSVersion() const;
    // Hands the URL to the desktop (never to a shell). False when it could not.
    bool openURL(const std::string& url);
    void copyTextToClipboard(const std::string& text);

    // The language code ("zh" of "zh-Hant-TW") mapped to the language list.
    static LanguageType languageFromTag(const std::string& tag);

protected:
    void createView(int width, int height);

private:
    GLView* _view = nullptr;
    std::unique_ptr<MainLoop> _mainLoop;
    int _mainFramebuffer = 0;
    bool _multiTouch = false;
    Vec2 _viewSize;
    bool _closeRequested = false;
};

}  // namespace engine
