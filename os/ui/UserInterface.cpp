/*
 * Keeps the process-wide UI state in heap objects that are never freed: the record of shown
 * alerts, the localised string table and the window registry with its key window. showAlert logs
 * and records every alert, then hands it to the desktop's dialog when one exists.
 */
#include "os/ui/UserInterface.h"

#include <algorithm>

#include "engine/foundation/Log.h"
#include "os/desktop/DesktopServices.h"

namespace engine {
namespace os {
namespace ui {

namespace {

std::map<std::string, std::string>& table() {
    static auto* strings = new std::map<std::string, std::string>();  // lives until the process ends
    return *strings;
}

}  // namespace

bool showAlert(const Alert& alert) {
    std::string buttons;
    // Joins titles with ", ", so {"OK", "Cancel"} logs as [OK, Cancel].
    for (const std::string& button : alert.buttons) buttons += (buttons.empty() ? "" : ", ") + button;
    engine::log("alert: \"%s\" \"%s\" [%s]", alert.title.c_str(), alert.message.c_str(), buttons.c_str());
    // Recorded before the desktop check, so alerts are kept even in runs without a desktop.
    shownAlerts().push_back(alert);
    DesktopServices* desktop = desktopServices();
    if (!desktop) return false;
    // The callback is copied so the dialog's handler needs nothing from `alert` after return.
    std::function<void(size_t)> clicked = alert.clicked;
    desktop->showDialog(DesktopServices::Dialog{alert.title, alert.message, alert.buttons}, [clicked](size_t button) {
        if (clicked) clicked(button);
    });
    return true;
}

std::vector<Alert>& shownAlerts() {
    static auto* alerts = new std::vector<Alert>();  // lives until the process ends
    return *alerts;
}

std::string localizedString(const std::string& key) {
    auto it = table().find(key);
    return it == table().end() ? key : it->second;
}

// Replaces the whole table; keys from an earlier table are gone.
void setLocalizedStrings(std::map<std::string, std::string> strings) { table() = std::move(strings); }

Windows& Windows::shared() {
    static Windows* windows = new Windows();  // lives until the process ends
    return *windows;
}

void Windows::add(Window* window) {
    // Null and repeated windows are ignored, so the first add fixes each window's order.
    if (window && std::find(_windows.begin(), _windows.end(), window) == _windows.end()) _windows.push_back(window);
}

void Windows::remove(Window* window) {
    _windows.erase(std::remove(_windows.begin(), _windows.end(), window), _windows.end());
    // Removing the key window leaves no key window.
    if (_key == window) _key = nullptr;
}

void Windows::makeKey(Window* window) {
    add(window);
    _key = window;
}

void* Windows::currentViewController() const {
    Window* window = _key;
    // A non-normal key window yields the first normal window in add order; without one the key
    // window is used.
    if (window && window->level != kWindowLevelNormal) {
        for (Window* candidate : _windows) {
            if (candidate->level == kWindowLevelNormal) {
                window = candidate;
                break;
            }
        }
    }
    if (!window) return nullptr;
    return window->firstSubviewController ? window->firstSubviewController : window->rootViewController;
}

}  // namespace ui
}  // namespace os
}  // namespace engine
