#pragma once

// The desktop's own services, where a run has a desktop to show things on (a run in a window): its
// clipboard, its modal dialogs and its idle inhibition. Headless runs have none, and the services
// keep their stand-ins: the pasteboard is the device record's text, alerts are log lines, and
// keeping the screen on is the idle-timer flag alone.
//
// The services are asked on the main thread; what the desktop answers (a dialog's button) comes
// back on the main run loop.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace engine {
namespace os {

class DesktopServices {
public:
    // What a dialog shows: a title (may be empty), a message (may be empty) and its buttons.
    struct Dialog {
        std::string title;
        std::string message;
        std::vector<std::string> buttons;
    };

    virtual ~DesktopServices() = default;

    // Puts the text on the desktop's clipboard, where other programs paste it from.
    virtual void setClipboardText(const std::string& text) = 0;
    // Shows a modal dialog over the game. `pressed` runs once, on the main run loop, with the index
    // of the button the user pressed (closing the dialog presses its first button); it never runs
    // when the desktop goes first.
    virtual void showDialog(const Dialog& dialog, std::function<void(size_t button)> pressed) = 0;
    // Holds the desktop's idle (its screen saver, blanking and power saving) off, or lets it be.
    virtual void setIdleInhibited(bool inhibited) = 0;
};

// The run's desktop; null without one.
DesktopServices* desktopServices();
// Installs the desktop (null: none). Not owned; whoever installs it removes it before it goes.
void setDesktopServices(DesktopServices* desktop);

}  // namespace os
}  // namespace engine
