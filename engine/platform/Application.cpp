/*
 * Runs the process's one Application. The constructor sets up in a fixed order: global instance,
 * shared scheduler, GL view, GPU configuration, main framebuffer, script engine, dispatcher, main
 * loop, and a first resize event. The destructor tears down the bridge parts, stops the main loop,
 * and releases the view. close only stops the frames and posts the teardown to the run loop, so no
 * frame code runs while objects are destroyed. The remaining methods read the os device record or
 * call os services.
 */
#include "engine/platform/Application.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstdlib>

#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"
#include "engine/platform/EngineBridge.h"
#include "engine/platform/GLView.h"
#include "engine/platform/MainLoop.h"
#include "os/device/DeviceRecord.h"
#include "os/runloop/RunLoop.h"

namespace engine {

namespace {

// Points at the last Application constructed; only that same object's destructor clears it.
Application* g_instance = nullptr;

std::shared_ptr<Scheduler>& sharedScheduler() {
    // The heap object is never deleted, so the returned reference stays usable even while statics
    // are destroyed at exit.
    static std::shared_ptr<Scheduler>* scheduler = new std::shared_ptr<Scheduler>();  // until process exit
    return *scheduler;
}

std::function<void()>& closeHandler() {
    // Kept like the scheduler, so the handler outlives any Application and works during its
    // teardown.
    static std::function<void()>* handler = new std::function<void()>();
    return *handler;
}

}  // namespace

Application::Application(const std::string& name, int width, int height) {
    g_instance = this;
    // Replaces any earlier scheduler; getScheduler then returns this one.
    sharedScheduler() = std::make_shared<Scheduler>();
    createView(width, height);
    EngineBridge& bridge = engineBridge();
    bridge.initGpuConfiguration();
    // Without a view or context the main framebuffer stays 0. Otherwise the framebuffer bound at
    // this point is recorded as the main one.
    if (_view && _view->getContext()) {
        GLint framebuffer = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        _mainFramebuffer = framebuffer;
    }
    bridge.createScriptEngine();
    bridge.initDispatcher();
    _mainLoop = std::make_unique<MainLoop>(this);
    _viewSize = Vec2(static_cast<float>(width), static_cast<float>(height));
    bridge.dispatchResizeEvent(width, height);
}

Application::~Application() {
    EngineBridge& bridge = engineBridge();
    // The audio, dispatcher and script engine end before the main loop is stopped and destroyed.
    bridge.endAudio();
    bridge.destroyDispatcher();
    bridge.destroyScriptEngine();
    if (_mainLoop) _mainLoop->stopMainLoop();
    _mainLoop.reset();
    if (_view) {
        _view->release();
        _view = nullptr;
    }
    if (g_instance == this) g_instance = nullptr;
}

Application* Application::getInstance() { return g_instance; }

const std::shared_ptr<Scheduler>& Application::getScheduler() { return sharedScheduler(); }

void Application::getViewFormat(int* pixelFormat, int* depthFormat, int* multisamplingCount) {
    *pixelFormat = 1;
    *depthFormat = 4;
    *multisamplingCount = 0;
}

void Application::createView(int width, int height) {
    int pixelFormat = 1;
    int depthFormat = 4;
    int multisamplingCount = 0;
    getViewFormat(&pixelFormat, &depthFormat, &multisamplingCount);

    // 2 selects RGBA8 and 1 selects RGB565. Any other value is logged and falls back to RGB565.
    GLView::PixelFormat format = GLView::PixelFormat::RGB565;
    if (pixelFormat == 2) {
        format = GLView::PixelFormat::RGBA8;
    } else if (pixelFormat != 1) {
        engine::log("Unsupported pixel format is set, iOS only support RGB565 or RGBA8. Change to use RGB565");
    }
    // Any depth format outside 1 to 6, including 0, leaves 0: no depth buffer. For example 5
    // selects depth 24 with stencil 8.
    unsigned int glDepthFormat = 0;
    if (depthFormat >= 1 && depthFormat <= 3) glDepthFormat = GL_DEPTH_COMPONENT24_OES;
    else if (depthFormat == 4 || depthFormat == 5) glDepthFormat = GL_DEPTH24_STENCIL8_OES;
    else if (depthFormat == 6) glDepthFormat = GL_DEPTH_STENCIL_OES;

    GLView::Frame frame;
    frame.width = static_cast<float>(width);
    frame.height = static_cast<float>(height);
    GLView* view = GLView::viewWithFrame(frame, format, glDepthFormat, false, nullptr, multisamplingCount != 0,
                                         static_cast<unsigned int>(multisamplingCount));
    // On failure _view stays null; the constructor then skips the framebuffer query, and start
    // passes a null view.
    if (!view) return;
    view->setMultipleTouchEnabled(_multiTouch);
    // This retain is balanced by the release in the destructor.
    view->retain();
    _view = view;
}

void Application::start() {
    if (_mainLoop) _mainLoop->scheduleFirstStart(_view);
}

void Application::updateViewSize(int width, int height) {
    _viewSize = Vec2(static_cast<float>(width), static_cast<float>(height));
    engineBridge().dispatchResizeEvent(width, height);
}

void Application::setMultitouch(bool enabled) {
    // Returns early for an unchanged value, so the view is touched only on a real change.
    if (enabled == _multiTouch) return;
    _multiTouch = enabled;
    if (_view) _view->setMultipleTouchEnabled(enabled);
}

void Application::setPreferredFramesPerSecond(int fps) {
    if (_mainLoop) _mainLoop->setPreferredFPS(fps);
}

void Application::restartVM() {
    if (!_mainLoop) return;
    // Stops the frames first, so the script engine starts again on a later turn and never inside
    // the running frame.
    _mainLoop->stopMainLoop();
    _mainLoop->scheduleFirstStart(_view);
}

void Application::setCloseHandler(std::function<void()> handler) { closeHandler() = std::move(handler); }

void Application::close() {
    // One-shot: _closeRequested is never reset, so every later call does nothing.
    if (_closeRequested) return;
    _closeRequested = true;
    // Scripts call this from inside a frame (or from the launch): nothing may be torn down under
    // them. No further frame runs; the teardown waits for the next run-loop turn.
    if (_mainLoop) _mainLoop->stopMainLoop();
    // The task captures nothing and reads the handler and instance when it runs, so a handler set
    // after close still takes effect.
    os::RunLoop::main().post([] {
        if (closeHandler()) {
            closeHandler()();
            return;
        }
        delete Application::getInstance();
        std::exit(0);
    });
}

Application::LanguageType Application::languageFromTag(const std::string& tag) {
    // The code runs up to the first '-' or '_', or is the whole tag. "pt_BR" gives "pt" and so
    // PORTUGUESE. The match is case-sensitive, so "FR" gives ENGLISH, as any unknown code does.
    std::string code = tag.substr(0, tag.find_first_of("-_"));
    static const struct {
        const char* code;
        LanguageType language;
    } kLanguages[] = {
        {"zh", LanguageType::CHINESE},    {"en", LanguageType::ENGLISH},   {"fr", LanguageType::FRENCH},
        {"it", LanguageType::ITALIAN},    {"de", LanguageType::GERMAN},    {"es", LanguageType::SPANISH},
        {"nl", LanguageType::DUTCH},      {"ru", LanguageType::RUSSIAN},   {"ko", LanguageType::KOREAN},
        {"ja", LanguageType::JAPANESE},   {"hu", LanguageType::HUNGARIAN}, {"pt", LanguageType::PORTUGUESE},
        {"ar", LanguageType::ARABIC},     {"nb", LanguageType::NORWEGIAN}, {"pl", LanguageType::POLISH},
        {"tr", LanguageType::TURKISH},    {"uk", LanguageType::UKRAINIAN}, {"ro", LanguageType::ROMANIAN},
        {"bg", LanguageType::BULGARIAN},
    };
    for (const auto& entry : kLanguages) {
        if (code == entry.code) return entry.language;
    }
    return LanguageType::ENGLISH;
}

Application::LanguageType Application::getCurrentLanguage() const {
    const auto& languages = os::device().languages;
    // Only the first preferred language counts; an empty list means ENGLISH.
    return languages.empty() ? LanguageType::ENGLISH : languageFromTag(languages.front());
}

std::string Application::getCurrentLanguageCode() const {
    const auto& languages = os::device().languages;
    return languages.empty() ? std::string() : languages.front();
}

Application::Platform Application::getPlatform() const {
    const os::DeviceRecord& record = os::device();
    // IPAD needs both a record that answers the idiom and a tablet idiom; anything else is IPHONE.
    return record.answersIdiom && record.idiom == os::UserInterfaceIdiom::Tablet ? Platform::IPAD : Platform::IPHONE;
}

std::string Application::getOSVersion() const { return os::device().systemVersion; }

bool Application::openURL(const std::string& url) { return os::urlOpener().open(url); }

void Application::copyTextToClipboard(const std::string& text) { os::setPasteboardString(text); }

}  // namespace engine
