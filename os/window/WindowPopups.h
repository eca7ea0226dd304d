#pragma once

// The choosers and lists the game's window shows over itself (see DesktopWindow), made on GTK's
// thread. Each maker hands the user's answer to `reply` as a call to run on the main thread (the
// first reply counts; the popup's owner sees to a popup that goes unanswered), and returns the
// popup, or null when it cannot be shown.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "os/ui/PagePopups.h"
#include "os/window/DesktopWindow.h"

namespace engine {
namespace os {
namespace window {

using PopupReply = std::function<void(std::function<void()> answer)>;

// Realizes the popup (with its toplevel) and has its destroy by another program taken as its close
// (see os/ui/OwnWindows.h): before it shows, so that no other program can know of it first.
void watchPopupWindows(GtkWidget* popup);

// The desktop's file chooser, modal over `over`: the chosen files' paths, none when cancelled.
GtkWidget* makeFileChooser(GtkWindow* over, const FileChoice& choice,
                           std::function<void(const std::vector<std::string>& paths)> answer, const PopupReply& reply);
// The desktop's colour chooser, modal over `over`, showing `initial`: the colour chosen, or false
// (with `initial`) when cancelled.
GtkWidget* makeColorChooser(GtkWindow* over, const std::string& title, const ui::Color& initial,
                            std::function<void(bool chosen, const ui::Color& color)> answer, const PopupReply& reply);
// A menu of the options under `rect` of `window` (its points), at least as wide: the index of the
// option picked, or -1 once the menu closed without one.
GtkWidget* popUpOptions(GtkWidget* window, const ui::Rect& rect, const std::vector<ui::PageOption>& options,
                        std::function<void(int index)> answer, const PopupReply& reply);

}  // namespace window
}  // namespace os
}  // namespace engine
