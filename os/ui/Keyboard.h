#pragma once

// The on-screen keyboard: up while a view that wants it (a text field or text view) is the first
// responder. When it comes up (or the responder changes, or the screen's bounds change, while it
// is up) it posts "will show", when
// it goes down "will hide"; both carry the keyboard's end frame in their user info under
// "UIKeyboardFrameEndUserInfoKey" as a map {x, y, width, height} in screen points. The keyboard
// sits along the bottom of the screen (the device record's screen size) at its height, and ends
// just below the screen when it goes down. Main thread only.

#include <cstdint>

#include "os/ui/View.h"
#include "engine/foundation/Value.h"

namespace engine {
namespace os {

namespace notification {
constexpr const char* kKeyboardWillShow = "UIKeyboardWillShowNotification";
constexpr const char* kKeyboardWillHide = "UIKeyboardWillHideNotification";
}  // namespace notification

namespace ui {

constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";

class Keyboard {
public:
    static Keyboard& shared();

    bool isVisible() const { return _visible; }
    // Height in points: a phone's portrait keyboard with its suggestion bar unless set.
    float height() const { return _height; }
    void setHeight(float height) { _height = height; }
    // Where the keyboard is (or would be) on the screen.
    Rect frame() const;

    // The user puts the keyboard away: the first responder resigns.
    void dismiss();

    // The view that holds the first-responder role now (null: none). Called by View.
    void responderChanged(View* responder);
    // The first responder is being destroyed: the keyboard goes down, and says so ("will hide") on
    // the main run loop's next turn rather than from inside the destructor, whose owner is half
    // gone (its observers may call script, which could reach the dying view or an engine in its
    // teardown). Nothing is said when the keyboard is up again by then. Called by View.
    void responderDestroyed(View* responder);
    // The screen's bounds changed (a rotation, a window resized) and the interface has followed
    // them: a keyboard that is up tells its new frame with "will show" again, as a phone's does
    // after a rotation. A keyboard that is down says nothing.
    void screenChanged();

    // The frame a keyboard notification carries; a zero rectangle when it carries none.
    static Rect endFrame(const ValueMap& userInfo);

    static constexpr float kDefaultHeight = 260.0f;

private:
    Keyboard() = default;
    ValueMap userInfo() const;

    bool _visible = false;
    // Counts the keyboard's ups and downs, so that a "will hide" said later is said only when
    // nothing changed meanwhile.
    uint64_t _moves = 0;
    float _height = kDefaultHeight;
    View* _responder = nullptr;
};

}  // namespace ui
}  // namespace os
}  // namespace engine
