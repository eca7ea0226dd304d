#pragma once

#include <memory>
#include <string>

#include "app/CommandLine.h"
#include "os/photos/PhotoPicker.h"
#include "os/touch/Touch.h"

namespace engine {
class GLView;
namespace os {
namespace ui {
class View;
}
namespace window {
class DesktopWindow;
}
}  // namespace os
}  // namespace engine

namespace app {

// How a window of the command line's size fits the screen: the scale it is shown at and its size
// in pixels. The game's size in points stays; when the window would not fit the screen's usable
// area, the scale shrinks until it does (never below 1).
struct WindowFit {
    float scale = 1.0f;
    int width = 0;
    int height = 0;
};
WindowFit fitWindow(int width, int height, float scale, int screenWidth, int screenHeight);

// Points for `pixels` at `scale`, such that the GL view's layout (points times scale, truncated)
// gives `pixels` back.
float pointsForPixels(int pixels, float scale);

// A run played in a desktop window. Opened before the launch: it fits the window to the screen,
// sets the device's screen to it and puts the GL contexts on the window's display. After the launch
// the GL view is attached: each presented frame is shown in the window, the window's size is the
// view's (a resize reaches the scripts as a rotation would), its visibility and focus are the
// application's state (hidden or minimised: background; unfocused: inactive), the pointer and touch
// screens are fingers, the wheel scrolls the view under it, the keyboard (through the desktop's
// input method) types into the first responder, and the photo picker shows the desktop's chooser.
// Main thread only.
class WindowSession : public engine::os::ImageFileChooser {
public:
    // Null, with the reason, when there is no display or the window cannot be made.
    static std::unique_ptr<WindowSession> open(const CommandLine& commandLine, std::string* error);
    ~WindowSession() override;

    // Shows the view's frames in the window; fingers go to `touches` (the view, or what hands
    // touches out to the native views and the view). False, with the reason, when EGL cannot draw
    // to the window.
    bool attach(engine::GLView* view, engine::os::TouchReceiver* touches, std::string* error);
    // Stops showing frames (before the view goes).
    void detach();
    // After each present of the view: shows the frame in the window.
    void framePresented();
    // Whether the user closed the window.
    bool closeRequested() const { return _closeRequested; }

    // The scale the window shows the game at (pixels per point).
    float scale() const { return _fit.scale; }

    uint64_t choose(std::function<void(const std::string& path)> answer) override;
    void close(uint64_t chooser) override;

private:
    WindowSession() = default;
    void resized(int width, int height);
    void updateState();
    void finger(int phase, int finger, float x, float y);
    void wheel(float x, float y, float deltaX, float deltaY);
    void syncTextInput();
    void showAgain();

    WindowFit _fit;
    std::unique_ptr<engine::os::window::DesktopWindow> _window;
    engine::GLView* _view = nullptr;
    engine::os::TouchReceiver* _touches = nullptr;
    engine::os::TouchInjector _injector;
    int _pixelWidth = 0;
    int _pixelHeight = 0;
    bool _shown = true;
    bool _focused = true;
    bool _closeRequested = false;
    bool _layoutWhenShown = false;
    bool _shownOnce = false;
    // The first responder the input method was last told of, and whether it composes.
    engine::os::ui::View* _textResponder = nullptr;
    bool _composing = false;
    std::string _markedText;
};

}  // namespace app
