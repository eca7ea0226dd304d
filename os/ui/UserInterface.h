#pragma once

// The user-interface services the app's native code uses: alerts (recorded and logged, and shown as
// the desktop's dialogs where the run has a desktop), localised strings, and the application's windows with their levels, through
// which the frontmost view controller is found. Main thread only.
//
// View controllers are known here only by identity (a pointer the app gives).

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace engine {
namespace os {
namespace ui {

// An alert as it is shown: title, message, button titles and the delegate given; `clicked` runs with
// the index of the button the user pressed (once, on the main thread), where a user can press one.
struct Alert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
    const void* delegate = nullptr;
    std::function<void(size_t button)> clicked;
};

// Shows an alert: recorded in `shownAlerts` and logged, and, where the run has a desktop, shown as
// its modal dialog over the game. True when it is shown to a user, whose press of a button then
// answers through `clicked`; false when it is only logged (no one will press a button).
bool showAlert(const Alert& alert);
std::vector<Alert>& shownAlerts();

// The text of `key` in the installed string table; the key itself when there is no table or the
// table has no such key.
std::string localizedString(const std::string& key);
// Installs a table (an empty one removes it).
void setLocalizedStrings(std::map<std::string, std::string> table);

constexpr int kWindowLevelNormal = 0;
constexpr int kWindowLevelAlert = 2000;

// A window: its level, its root view controller, and the view controller that is the next
// responder of its first subview (null when that responder is no view controller).
struct Window {
    int level = kWindowLevelNormal;
    void* rootViewController = nullptr;
    void* firstSubviewController = nullptr;
};

class Windows {
public:
    static Windows& shared();

    // Windows in the order the application made them.
    void add(Window* window);
    void remove(Window* window);
    void makeKey(Window* window);
    Window* keyWindow() const { return _key; }
    const std::vector<Window*>& all() const { return _windows; }

    // The view controller to present from: the key window, or, when its level is not normal, the
    // first window whose level is (the key window when none is); then that window's first subview's
    // controller when it has one, else its root view controller. Null without windows.
    void* currentViewController() const;

private:
    std::vector<Window*> _windows;
    Window* _key = nullptr;
};

}  // namespace ui
}  // namespace os
}  // namespace engine
