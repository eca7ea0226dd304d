#include "app/WindowSession.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Log.h"
#include "engine/platform/GLView.h"
#include "os/desktop/Desktop.h"
#include "os/device/DeviceRecord.h"
#include "os/egl/EglContext.h"
#include "os/notify/NotificationCenter.h"
#include "os/process/LaunchEnvironment.h"
#include "os/process/TerminationSignals.h"
#include "os/ui/Keyboard.h"
#include "os/ui/View.h"
#include "os/window/DesktopWindow.h"

namespace app {

namespace {

using engine::os::ApplicationState;
using engine::os::PlatformApplication;
using engine::os::ui::View;

// How far one step of the wheel scrolls, in points.
constexpr float kWheelStepPoints = 40.0f;

// Where a view's origin lies in the coordinates of the view at the top of its hierarchy.
void originOf(const View* view, float* x, float* y) {
    *x = 0.0f;
    *y = 0.0f;
    for (const View* v = view; v; v = v->superview()) {
        *x += v->frame().x;
        *y += v->frame().y;
    }
}

std::string bundleName(const std::string& path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

WindowFit fitWindow(int width, int height, int scale, int areaWidth, int areaHeight) {
    WindowFit fit{scale, 1.0f, width, height, width, height};
    if ((width <= areaWidth && height <= areaHeight) || areaWidth < 1 || areaHeight < 1 || scale < 1) return fit;
    const double pointsWide = static_cast<double>(width) / scale;
    const double pointsHigh = static_cast<double>(height) / scale;
    // The window's pixels per point: the most that keeps the whole game inside the area.
    const double fitting = std::min(areaWidth / pointsWide, areaHeight / pointsHigh);
    constexpr double kSlack = 1e-6;  // a whole number computed in floating point stays whole
    fit.scale = std::max(1, std::min(scale, static_cast<int>(std::ceil(fitting - kSlack))));
    fit.display = static_cast<float>(fitting / fit.scale);
    fit.width = std::max(1, std::min(areaWidth, static_cast<int>(std::floor(pointsWide * fitting + kSlack))));
    fit.height = std::max(1, std::min(areaHeight, static_cast<int>(std::floor(pointsHigh * fitting + kSlack))));
    // The game's points at the scale it is drawn at, as its view lays them out.
    const float drawnAt = static_cast<float>(fit.scale);
    fit.gameWidth = static_cast<int>(pointsForPixels(width, static_cast<float>(scale)) * drawnAt);
    fit.gameHeight = static_cast<int>(pointsForPixels(height, static_cast<float>(scale)) * drawnAt);
    return fit;
}

void gamePixelsShown(const WindowFit& fit, int width, int height, int* gameWidth, int* gameHeight) {
    auto shown = [&fit](int window, int fitted, int game) {
        if (window == fitted && game > 0) return game;
        return std::max(1, static_cast<int>(std::lround(window / fit.display)));
    };
    *gameWidth = shown(width, fit.width, fit.gameWidth);
    *gameHeight = shown(height, fit.height, fit.gameHeight);
}

float pointsForPixels(int pixels, float scale) {
    float points = static_cast<float>(pixels) / scale;
    while (static_cast<int>(points * scale) < pixels) points = std::nextafter(points, INFINITY);
    return points;
}

std::unique_ptr<WindowSession> WindowSession::open(const CommandLine& commandLine, std::string* error) {
    // The desktop's display as the host was started on it (the process's own DISPLAY names the
    // pages' private server).
    const std::string display = engine::os::LaunchEnvironment::value("DISPLAY");
    if (display.empty()) {
        *error = "a window needs an X display, and DISPLAY is not set";
        return nullptr;
    }
    int areaWidth = 0, areaHeight = 0;
    if (!engine::os::window::DesktopWindow::screenArea(display, &areaWidth, &areaHeight, error)) return nullptr;
    // A window manager's frame (title bar, borders) takes its share of the area too.
    int frameWidth = 0, frameHeight = 0;
    engine::os::window::DesktopWindow::frameSize(display, &frameWidth, &frameHeight);
    const int usableWidth = areaWidth - frameWidth, usableHeight = areaHeight - frameHeight;

    std::unique_ptr<WindowSession> session(new WindowSession());
    WindowSession* self = session.get();
    self->_fit = fitWindow(commandLine.width, commandLine.height, commandLine.scale, usableWidth, usableHeight);
    self->_pixelWidth = self->_fit.width;
    self->_pixelHeight = self->_fit.height;
    const float pointsWide = pointsForPixels(commandLine.width, static_cast<float>(commandLine.scale));
    const float pointsHigh = pointsForPixels(commandLine.height, static_cast<float>(commandLine.scale));
    if (self->_fit.width != commandLine.width || self->_fit.height != commandLine.height) {
        engine::log("gamehost: %dx%d pixels do not fit the desktop's %dx%d; the window is %dx%d pixels, showing the "
                    "game's %gx%g points drawn at scale %d at %.2f of their size",
                    commandLine.width, commandLine.height, usableWidth, usableHeight, self->_fit.width,
                    self->_fit.height, static_cast<double>(pointsWide), static_cast<double>(pointsHigh),
                    self->_fit.scale, static_cast<double>(self->_fit.display));
    }
    // The game keeps its size in points, at the scale it is drawn at.
    engine::os::DeviceRecord& device = engine::os::device();
    device.screenScale = static_cast<float>(self->_fit.scale);
    device.screenWidth = pointsWide;
    device.screenHeight = pointsHigh;

    engine::os::window::WindowEvents events;
    events.resized = [self](int width, int height) { self->resized(width, height); };
    events.shownChanged = [self](bool shown) {
        self->_shown = shown;
        self->updateState();
    };
    events.focusChanged = [self](bool focused) {
        self->_focused = focused;
        self->updateState();
    };
    events.closeRequested = [self] { self->_closeRequested = true; };
    // A close ends the run as a signal does: also one whose scripts never give the main thread back.
    events.closeHeard = [] { engine::os::TerminationSignals::windowClosed(); };
    events.exposed = [self] { self->showAgain(); };
    events.pointer = [self](engine::os::window::PointerPhase phase, int finger, float x, float y,
                            const engine::os::window::PointerPress& press) {
        self->finger(static_cast<int>(phase), finger, x, y, press.count, press.modifiers);
    };
    events.wheel = [self](float x, float y, float dx, float dy) { self->wheel(x, y, dx, dy); };
    events.committed = [self](const std::string& text) {
        // Committed text takes the place of a composition in progress.
        self->_composing = false;
        self->_markedText.clear();
        if (View* responder = View::firstResponder()) responder->insertText(text);
    };
    events.preeditChanged = [self](const std::string& text) {
        View* responder = View::firstResponder();
        if (!responder || (text.empty() && !self->_composing)) return;
        responder->setMarkedText(text);
        self->_composing = true;
        self->_markedText = text;
    };
    events.preeditEnded = [self] {
        View* responder = View::firstResponder();
        // The composition in place is kept as typed.
        if (responder && self->_composing && !self->_markedText.empty()) responder->unmarkText();
        self->_composing = false;
        self->_markedText.clear();
    };
    events.key = [](const engine::os::ui::KeyStroke& press, const std::string& clipboard) {
        // The general pasteboard is the desktop's clipboard: a paste takes what it holds now.
        if (press.isPaste()) engine::os::device().pasteboard = clipboard;
        if (View* responder = View::firstResponder()) responder->keyPressed(press);
    };
    events.primaryPasted = [self](float x, float y, const std::string& text) { self->pastePrimary(x, y, text); };

    const std::string title = "gamehost - " + bundleName(commandLine.bundleDir);
    self->_window = engine::os::window::DesktopWindow::open(display, title, self->_fit.width, self->_fit.height,
                                                            std::move(events), error);
    if (!self->_window) return nullptr;
    if (!engine::os::EglContext::useXDisplay(self->_window->eglConnection())) {
        *error = "EGL cannot draw to windows on " + display;
        return nullptr;
    }
    engine::os::PhotoPicker::setFileChooser(self);
    engine::os::ui::setPagePopupHost(self);
    self->_desktop = std::make_unique<engine::os::desktop::Desktop>(display, self->_window->xWindow(), title);
    engine::os::setDesktopServices(self->_desktop.get());
    if (device.idleTimerDisabled) self->_desktop->setIdleInhibited(true);
    // The desktop's keyboard is its own and covers nothing of the window.
    engine::os::ui::Keyboard::shared().setHeight(0.0f);
    return session;
}

WindowSession::~WindowSession() {
    if (engine::os::PhotoPicker::fileChooser() == this) engine::os::PhotoPicker::setFileChooser(nullptr);
    if (engine::os::ui::pagePopupHost() == this) engine::os::ui::setPagePopupHost(nullptr);
    if (_desktop) {
        if (engine::os::desktopServices() == _desktop.get()) engine::os::setDesktopServices(nullptr);
        engine::os::ui::Keyboard::shared().setHeight(engine::os::ui::Keyboard::kDefaultHeight);
        _desktop.reset();
    }
    detach();
    _window.reset();
}

bool WindowSession::attach(engine::GLView* view, engine::os::TouchReceiver* touches, std::string* error) {
    engine::os::EglContext* context = view ? view->getContext() : nullptr;
    if (!context || !context->attachWindow(_window->xWindow(), _window->visualId())) {
        *error = "the GL view cannot draw to the window";
        return false;
    }
    _view = view;
    _touches = touches;
    return true;
}

void WindowSession::detach() {
    if (_view && _view->getContext()) _view->getContext()->detachWindow();
    _view = nullptr;
    _touches = nullptr;
}

void WindowSession::framePresented() {
    if (!_view) return;
    engine::os::EglContext* context = _view->getContext();
    if (context && context->presentToWindow()) _shownOnce = true;
    syncTextInput();
}

void WindowSession::showAgain() {
    // While frames run the next one shows anyway; otherwise the last frame is shown again.
    if (!_view || !_shownOnce || !_view->isReady()) return;
    if (PlatformApplication::shared().state() != ApplicationState::Inactive) return;
    _view->makeContextCurrent();
    _view->getContext()->presentToWindow();
}

void WindowSession::resized(int width, int height) {
    if (width == _pixelWidth && height == _pixelHeight) return;
    _pixelWidth = width;
    _pixelHeight = height;
    // The game's pixels keep their size on the window.
    int gameWidth = 0, gameHeight = 0;
    gamePixelsShown(_fit, width, height, &gameWidth, &gameHeight);
    engine::os::DeviceRecord& device = engine::os::device();
    device.screenWidth = pointsForPixels(gameWidth, static_cast<float>(_fit.scale));
    device.screenHeight = pointsForPixels(gameHeight, static_cast<float>(_fit.scale));
    // The screen's bounds changed as with a rotation: the window, the view's layout and the
    // scripts' resize follow the same path.
    engine::os::NotificationCenter::defaultCenter().post(engine::os::notification::kStatusBarOrientationDidChange);
    if (PlatformApplication::shared().state() == ApplicationState::Background) _layoutWhenShown = true;
}

void WindowSession::updateState() {
    const ApplicationState target =
        !_shown ? ApplicationState::Background : _focused ? ApplicationState::Active : ApplicationState::Inactive;
    PlatformApplication& platform = PlatformApplication::shared();
    if (platform.state() == target) return;
    platform.transitionTo(target);
    if (!_view) return;
    // The view is laid out only outside the background, and the game starts once it is: a window
    // hidden or minimised before the view's first layout is laid out when it is shown again.
    if (target == ApplicationState::Background) {
        if (!_view->isReady() && !_view->hasFailed() && !_layoutWhenShown) {
            _layoutWhenShown = true;
            engine::log("window: hidden before the game's first frame; the game starts once the window is shown");
        }
        return;
    }
    // A size that came while in the background, or a first layout put off there, is laid out now.
    if (_layoutWhenShown) {
        _layoutWhenShown = false;
        _view->setNeedsLayout();
    }
}

void WindowSession::pointAt(float x, float y, float* pointX, float* pointY) const {
    // What the window shows now: the framebuffer as last laid out, stretched over the window as it
    // is (the two differ by the display factor, and for a moment while a resize is under way).
    float gameWidth = static_cast<float>(_pixelWidth) / _fit.display;
    float gameHeight = static_cast<float>(_pixelHeight) / _fit.display;
    if (_view && _view->pixelWidth() > 0 && _view->pixelHeight() > 0) {
        gameWidth = static_cast<float>(_view->pixelWidth());
        gameHeight = static_cast<float>(_view->pixelHeight());
    }
    // A finger never leaves the screen: a drag held on beyond the window's edge stays at it.
    x = std::max(0.0f, std::min(x, static_cast<float>(_pixelWidth - 1)));
    y = std::max(0.0f, std::min(y, static_cast<float>(_pixelHeight - 1)));
    *pointX = x * gameWidth / static_cast<float>(_pixelWidth) / static_cast<float>(_fit.scale);
    *pointY = y * gameHeight / static_cast<float>(_pixelHeight) / static_cast<float>(_fit.scale);
}

void WindowSession::finger(int phase, int finger, float x, float y, int tapCount, unsigned modifiers) {
    if (!_touches) return;
    engine::os::TouchStep step;
    step.phase = static_cast<engine::os::TouchPhase>(phase);
    float pointX = 0.0f, pointY = 0.0f;
    pointAt(x, y, &pointX, &pointY);
    // The window's finger 0 is the mouse's button.
    step.fingers.push_back(engine::os::TouchStep::Finger{finger, pointX, pointY, {tapCount, finger == 0, modifiers}});
    _injector.apply(step, *_touches);
    syncTextInput();
}

void WindowSession::wheel(float x, float y, float deltaX, float deltaY) {
    if (!_view) return;
    float pointX = 0.0f, pointY = 0.0f;
    pointAt(x, y, &pointX, &pointY);
    // The view under it, else the nearest view around that one that scrolls (a text view under its
    // confirm button).
    for (View* target = _view->overlay().hitTest(pointX, pointY); target; target = target->superview()) {
        float originX = 0.0f, originY = 0.0f;
        originOf(target, &originX, &originY);
        if (target->scrollBy(pointX - originX, pointY - originY, deltaX * kWheelStepPoints, deltaY * kWheelStepPoints))
            return;
    }
}

void WindowSession::pastePrimary(float x, float y, const std::string& text) {
    if (!_view || text.empty()) return;
    float pointX = 0.0f, pointY = 0.0f;
    pointAt(x, y, &pointX, &pointY);
    // Into the view holding the keyboard, where it was clicked; a click elsewhere pastes nothing.
    View* target = _view->overlay().hitTest(pointX, pointY);
    if (!target || target != View::firstResponder()) return;
    float originX = 0.0f, originY = 0.0f;
    originOf(target, &originX, &originY);
    target->pasteAt(pointX - originX, pointY - originY, text);
}

void WindowSession::syncTextInput() {
    View* responder = View::firstResponder();
    engine::os::ui::Rect caret;
    if (responder)
        caret = windowRectOf(*responder, engine::os::ui::Rect{0.0f, 0.0f, responder->frame().width,
                                                              responder->frame().height});
    // The input method's candidates follow the responder, also when it moved (a resize).
    if (responder == _textResponder && caret == _textCaret) return;
    if (responder != _textResponder) {
        _composing = false;
        _markedText.clear();
    }
    _textResponder = responder;
    _textCaret = caret;
    _window->setTextInput(responder != nullptr, caret);
}

uint64_t WindowSession::choose(std::function<void(const std::string& path)> answer) {
    return _window->chooseImage("Choose a photo", std::move(answer));
}

void WindowSession::close(uint64_t chooser) { _window->closeChooser(chooser); }

engine::os::ui::Rect WindowSession::windowRectOf(const View& view, const engine::os::ui::Rect& rect) const {
    // Points to the window's pixels.
    const float pixelsPerPoint = static_cast<float>(_fit.scale) * _fit.display;
    float x = 0.0f, y = 0.0f;
    originOf(&view, &x, &y);
    return engine::os::ui::Rect{(x + rect.x) * pixelsPerPoint, (y + rect.y) * pixelsPerPoint,
                                rect.width * pixelsPerPoint, rect.height * pixelsPerPoint};
}

uint64_t WindowSession::showOptions(const View& view, const engine::os::ui::Rect& rect,
                                    const std::vector<engine::os::ui::PageOption>& options,
                                    std::function<void(int index)> answer) {
    return _window->showOptions(windowRectOf(view, rect), options, std::move(answer));
}

uint64_t WindowSession::chooseFiles(const std::vector<std::string>& mimeTypes, bool multiple,
                                    std::function<void(const std::vector<std::string>& paths)> answer) {
    // The files the player chooses are the page's to read, wherever they are: that is what the
    // player chose them for (the page names no path of its own).
    engine::os::window::FileChoice choice;
    choice.title = multiple ? "Choose files" : "Choose a file";
    choice.filterName = "Files the page takes";
    choice.mimeTypes = mimeTypes;
    choice.multiple = multiple;
    choice.logName = "web view";
    return _window->chooseFiles(choice, std::move(answer));
}

uint64_t WindowSession::chooseColor(const engine::os::ui::Color& initial,
                                    std::function<void(bool chosen, const engine::os::ui::Color& color)> answer) {
    return _window->chooseColor("Choose a colour", initial, std::move(answer));
}

void WindowSession::closePopup(uint64_t popup) { _window->closeChooser(popup); }

}  // namespace app
