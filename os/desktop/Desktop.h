#pragma once

// The desktop's services for a run played in a window on an X display: its clipboard and modal
// dialogs through GTK, and its idle held off through the X server's screen-saver extension and the
// session's idle inhibitor on D-Bus (org.freedesktop.ScreenSaver, else GNOME's session manager).
//
// GTK runs on the browser engine's thread (as for the window), so everything GTK, X and D-Bus here
// is done there; the constructor, the services and the destructor are called on the main thread.

#include <memory>
#include <string>

#include "os/desktop/DesktopServices.h"

namespace engine {
namespace os {
namespace desktop {

class Desktop : public DesktopServices {
public:
    // For the game's window `xWindow` on the display `displayName`, which the dialogs are shown
    // over; a dialog without a title of its own is titled `untitled`. The session bus is the one
    // DBUS_SESSION_BUS_ADDRESS names, else the session's socket in XDG_RUNTIME_DIR; none is started.
    Desktop(const std::string& displayName, unsigned long xWindow, const std::string& untitled);
    // Takes the dialogs away unanswered, gives up the idle inhibition, and hands the clipboard's
    // text to the desktop's clipboard manager where there is one.
    ~Desktop() override;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    void setClipboardText(const std::string& text) override;
    void showDialog(const Dialog& dialog, std::function<void(size_t button)> pressed) override;
    void setIdleInhibited(bool inhibited) override;

private:
    struct GtkSide;
    GtkSide* _gtk;  // used on GTK's thread only
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace desktop
}  // namespace os
}  // namespace engine
