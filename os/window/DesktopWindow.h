#pragma once

// A window on the desktop's X display for the game to be played in: a GTK 3 toplevel whose X
// window the GL view's context draws into with EGL, and whose events (size, visibility, focus, the
// pointer, touch screens, the wheel, the keyboard through an input-method context, the close
// button) reach the main thread as calls of WindowEvents. It also shows the desktop's file chooser
// for images.
//
// GTK is single-threaded and the browser engine's thread already runs it (for the web views), so
// everything GTK here runs on that thread too, on a display of its own (the desktop's, not the
// engine's private one); what the window hears is posted to the main run loop. The X connection
// the EGL display uses is a separate one, used on the main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/ui/PagePopups.h"
#include "os/ui/View.h"

typedef struct _GtkWidget GtkWidget;

namespace engine {
namespace os {
namespace window {

enum class PointerPhase { Began, Moved, Ended, Cancelled };

// How a finger came down: its place in a run of presses in quick succession at about the same spot
// (within the desktop's double-click time and distance: 1, 2 for a double-click or double tap, 3
// for a triple, then 1 again), and the modifier keys held (ui::KeyModifier bits).
struct PointerPress {
    int count = 1;
    unsigned modifiers = 0;
};

// What the window tells, on the main thread (all but closeHeard). Sizes and positions are in the window's
// pixels (the drawable's), origin top left. Fingers: the mouse's left button is finger 0; each
// finger on a touch screen gets a number of its own for as long as it is down.
struct WindowEvents {
    std::function<void(int width, int height)> resized;
    // Mapped and not minimised, or not.
    std::function<void(bool shown)> shownChanged;
    // The desktop's focus came to the run or left it: to the game's window or a window of ours over
    // it (an alert, the photo chooser), from all of them. A move between them tells nothing.
    std::function<void(bool focused)> focusChanged;
    // The close button (or the desktop's close): the window stays until its owner closes it.
    std::function<void()> closeRequested;
    // The same close, heard on GTK's thread as it comes, before closeRequested is on its way: for
    // what must hear of it while the main thread is busy. It must return at once.
    std::function<void()> closeHeard;
    // Part of the window must be drawn again (it was covered, or shown anew).
    std::function<void()> exposed;
    // A finger's steps; `press` tells how it came down (the same for all its steps). A finger ends
    // with its release, or with a cancel where it was last once the window loses it (minimised or
    // hidden, its grab or the keyboard's focus taken by a grab, a modal window of ours come up over it).
    std::function<void(PointerPhase phase, int finger, float x, float y, const PointerPress& press)> pointer;
    // The wheel at (x, y) by (deltaX, deltaY) wheel steps (positive: right and down).
    std::function<void(float x, float y, float deltaX, float deltaY)> wheel;
    // Keyboard, while text input is on: text typed or committed by the input method, the input
    // method's composition (empty when it was taken back), its end, and the keys known by name and
    // the shortcuts (a key that types, with Control, Alt or Super), with the modifiers held. A paste
    // key (KeyStroke::isPaste) comes with the text the desktop's clipboard held when it was pressed
    // (empty when it held none), read before anything typed or tapped after it is told; other keys
    // with none. A paste whose clipboard's owner does not hand its text over within two seconds is
    // given up, with a log line: the key is not told, and what came after it goes on.
    std::function<void(const std::string& text)> committed;
    std::function<void(const std::string& text)> preeditChanged;
    std::function<void()> preeditEnded;
    std::function<void(const ui::KeyStroke& press, const std::string& clipboard)> key;
    // The middle button pressed at (x, y) while text input is on, with the text of the X primary
    // selection (read, and given up, as a paste key's clipboard).
    std::function<void(float x, float y, const std::string& text)> primaryPasted;
};

// What a file chooser offers: files of the filter's MIME types and name patterns (any file when
// it has none), one or several. Its log lines ("... the file chooser is shown", "... <path> is
// selected") begin with `logName`.
struct FileChoice {
    std::string title;
    std::string filterName;
    std::vector<std::string> mimeTypes;
    std::vector<std::string> patterns;
    bool multiple = false;
    std::string logName;
};

class DesktopWindow {
public:
    // The display's usable area (its primary monitor's work area) in pixels. False, with the reason,
    // when GTK cannot open the display.
    static bool screenArea(const std::string& displayName, int* width, int* height, std::string* error);

    // What a window manager's frame (title bar, borders) adds to a window's width and height, in
    // pixels, as the manager tells before the window is shown; 0 x 0 when there is no manager that
    // tells (or it does not answer within a second).
    static void frameSize(const std::string& displayName, int* width, int* height);

    // Opens a resizable window of width x height pixels on the display and waits until it is
    // realised. Null, with the reason, when it cannot be made.
    static std::unique_ptr<DesktopWindow> open(const std::string& displayName, const std::string& title, int width,
                                               int height, WindowEvents events, std::string* error);
    // Closes the window (and a file chooser it shows) and waits until GTK let them go.
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // The X window and its visual, for a window surface.
    unsigned long xWindow() const { return _xWindow; }
    unsigned long visualId() const { return _visualId; }
    // An Xlib connection (Display*) to the window's display for EGL: opened by the first window,
    // kept for the rest of the process, used on the main thread only.
    void* eglConnection() const { return _eglConnection; }

    // Text input on or off (a view holds the keyboard); `caret` is where the input method may put
    // its candidates, in pixels. Off takes back what the input method was composing.
    void setTextInput(bool on, const ui::Rect& caret);

    // Shows the desktop's file chooser for an image over the window. `answer` runs once on the main
    // thread with the chosen file's path, or an empty path when the user cancelled. Returns a number
    // that closeChooser takes.
    uint64_t chooseImage(const std::string& title, std::function<void(const std::string& path)> answer);
    // The same for the files `choice` offers: `answer` has the chosen files' paths, none when the
    // user cancelled.
    uint64_t chooseFiles(const FileChoice& choice, std::function<void(const std::vector<std::string>& paths)> answer);
    // The desktop's colour chooser over the window, showing `initial`: `answer` runs once on the
    // main thread with the colour chosen, or false when the user cancelled.
    uint64_t chooseColor(const std::string& title, const ui::Color& initial,
                         std::function<void(bool chosen, const ui::Color& color)> answer);
    // A list of options as a menu under `rect` (the window's pixels), at least as wide, the selected
    // option highlighted: the mouse or the keys pick one. `answer` runs once on the main thread
    // with the index of the option picked, or -1 when the list was dismissed.
    uint64_t showOptions(const ui::Rect& rect, const std::vector<ui::PageOption>& options,
                         std::function<void(int index)> answer);
    // Takes a chooser or a list away unanswered.
    void closeChooser(uint64_t chooser);

private:
    struct GtkSide;
    DesktopWindow() = default;
    // A chooser or list over the window, whose number closeChooser takes: `make` builds it on GTK's
    // thread and hands its answer to `reply`, a call to run on the main thread. The first reply
    // runs, once; a popup that goes unanswered (closed, destroyed, or never made) runs `cancel`.
    using Reply = std::function<void(std::function<void()> answer)>;
    uint64_t popUp(std::function<GtkWidget*(GtkSide& side, const Reply& reply)> make, std::function<void()> cancel);

    GtkSide* _gtk = nullptr;  // lives on GTK's thread
    std::shared_ptr<WindowEvents> _events;
    unsigned long _xWindow = 0;
    unsigned long _visualId = 0;
    void* _eglConnection = nullptr;
    uint64_t _nextChooser = 1;
};

}  // namespace window
}  // namespace os
}  // namespace engine
