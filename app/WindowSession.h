#pragma once

#include <memory>
#include <string>

#include "app/CommandLine.h"
#include "os/photos/PhotoPicker.h"
#include "os/touch/Touch.h"
#include "os/ui/PagePopups.h"
#include "os/ui/View.h"

namespace engine {
class GLView;
namespace os {
namespace window {
class DesktopWindow;
}
namespace desktop {
class Desktop;
}
}  // namespace os
}  // namespace engine

namespace app {

// How a game of the command line's size is shown in a window on a desktop whose usable area is
// areaWidth x areaHeight pixels. The game keeps its size in points and a whole number of pixels per
// point, as a phone's screen has. When its pixels do not fit the area, the window is the largest
// that fits with the game's proportions and shows the frames scaled to it; the game then draws at
// the smallest whole scale (not above the one asked for) whose frames are at least as large as the
// window, so that no more pixels are drawn than shown and none is blown up when one can be drawn.
struct WindowFit {
    int scale = 1;         // the game's pixels per point
    float display = 1.0f;  // the window's pixels per game pixel: 1 when the game fits, less when not
    int width = 0;         // the window in pixels
    int height = 0;
    int gameWidth = 0;     // the game's pixels at `scale` (its points as its view lays them out)
    int gameHeight = 0;
};
WindowFit fitWindow(int width, int height, int scale, int areaWidth, int areaHeight);

// The game's pixels at the fit's scale that a window of width x height pixels shows, each the
// window's over the fit's display factor; the fit's own game size along a side where the window is
// as the fit made it (the fit rounds the window's pixels down, and a display factor below 1 makes
// one window pixel more than one of the game's: rounding them back may miss the game's size).
void gamePixelsShown(const WindowFit& fit, int width, int height, int* gameWidth, int* gameHeight);

// Points for `pixels` at `scale`, such that the GL view's layout (points times scale, truncated)
// gives `pixels` back.
float pointsForPixels(int pixels, float scale);

// A run played in a desktop window. Opened before the launch: it fits the window to the desktop,
// sets the device's screen to the game's and puts the GL contexts on the window's display. After
// the launch the GL view is attached: each presented frame is shown in the window (stretched by the
// fit's display factor), the window's size is the view's at that factor (a resize reaches the
// scripts as a rotation would), its visibility and focus are the
// application's state (hidden or minimised: background; unfocused: inactive), the pointer and touch
// screens are fingers, the wheel scrolls the view under it, the keyboard (through the desktop's
// input method) types into the first responder, the middle button pastes the X primary selection
// into it where it is clicked, the photo picker shows the desktop's chooser, and the pages' popups
// show over the window (a select's list under the select, the file and colour choosers).
// While it is open the app's services use the desktop's own: its clipboard, its dialogs for alerts,
// its idle inhibition for keeping the screen on, and its keyboard, which takes no room on the
// screen. Main thread only.
class WindowSession : public engine::os::ImageFileChooser, public engine::os::ui::PagePopupHost {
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

    uint64_t choose(std::function<void(const std::string& path)> answer) override;
    void close(uint64_t chooser) override;

    uint64_t showOptions(const engine::os::ui::View& view, const engine::os::ui::Rect& rect,
                         const std::vector<engine::os::ui::PageOption>& options,
                         std::function<void(int index)> answer) override;
    uint64_t chooseFiles(const std::vector<std::string>& mimeTypes, bool multiple,
                         std::function<void(const std::vector<std::string>& paths)> answer) override;
    uint64_t chooseColor(const engine::os::ui::Color& initial,
                         std::function<void(bool chosen, const engine::os::ui::Color& color)> answer) override;
    void closePopup(uint64_t popup) override;

private:
    WindowSession() = default;
    void resized(int width, int height);
    void updateState();
    // A finger's step at the window's pixel (x, y), with how it came down.
    void finger(int phase, int finger, float x, float y, int tapCount, unsigned modifiers);
    // The game's point under the window's pixel (x, y): the window shows the view's framebuffer
    // stretched over it. Positions outside the window are taken to its nearest edge.
    void pointAt(float x, float y, float* pointX, float* pointY) const;
    // Where `rect` of `view` (its own points) lies in the window's pixels.
    engine::os::ui::Rect windowRectOf(const engine::os::ui::View& view, const engine::os::ui::Rect& rect) const;
    void wheel(float x, float y, float deltaX, float deltaY);
    // The middle button at the window's pixel (x, y) with the primary selection's text.
    void pastePrimary(float x, float y, const std::string& text);
    void syncTextInput();
    void showAgain();

    WindowFit _fit;
    std::unique_ptr<engine::os::window::DesktopWindow> _window;
    std::unique_ptr<engine::os::desktop::Desktop> _desktop;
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
    engine::os::ui::Rect _textCaret;  // where it lies in the window, as the input method was told
    bool _composing = false;
    std::string _markedText;
};

}  // namespace app
