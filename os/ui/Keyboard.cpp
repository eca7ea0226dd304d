/*
 * Tracks whether the on-screen keyboard is up from what View reports about the first responder,
 * and posts "will show" or "will hide" with its end frame. responderChanged and responderDestroyed
 * flip _visible and bump _moves; userInfo packs frame() into the map that endFrame reads back. A
 * deferred hide is dropped if _moves changed before it runs.
 */
#include "os/ui/Keyboard.h"

#include "os/device/DeviceRecord.h"
#include "os/notify/NotificationCenter.h"
#include "os/runloop/RunLoop.h"

namespace engine {
namespace os {
namespace ui {

Keyboard& Keyboard::shared() {
    static auto* keyboard = new Keyboard();  // lives until the process ends
    return *keyboard;
}

Rect Keyboard::frame() const {
    const DeviceRecord& record = device();
    return Rect{0.0f, record.screenHeight - _height, record.screenWidth, _height};
}

ValueMap Keyboard::userInfo() const {
    Rect end = frame();
    // With a screen height of 800 and a height of 260, y goes from 540 to 800, just below the
    // screen.
    if (!_visible) end.y += end.height;  // going down: it ends below the screen
    ValueMap rect;
    rect["x"] = Value(end.x);
    rect["y"] = Value(end.y);
    rect["width"] = Value(end.width);
    rect["height"] = Value(end.height);
    ValueMap info;
    info[kKeyboardFrameEndUserInfoKey] = Value(rect);
    return info;
}

Rect Keyboard::endFrame(const ValueMap& userInfo) {
    auto it = userInfo.find(kKeyboardFrameEndUserInfoKey);
    // A missing or non-map entry gives a zero rectangle; any missing field reads as 0.
    if (it == userInfo.end() || it->second.getType() != Value::Type::MAP) return Rect{};
    const ValueMap& rect = it->second.asValueMap();
    auto read = [&rect](const char* key) {
        auto field = rect.find(key);
        return field == rect.end() ? 0.0f : field->second.asFloat();
    };
    return Rect{read("x"), read("y"), read("width"), read("height")};
}

void Keyboard::dismiss() {
    if (View* responder = View::firstResponder())
        if (responder->wantsKeyboard()) responder->resignFirstResponder();
}

void Keyboard::responderChanged(View* responder) {
    const bool wanted = responder && responder->wantsKeyboard();
    const bool changed = responder != _responder;
    _responder = wanted ? responder : nullptr;
    // A different wanting view taking over while the keyboard is up posts "will show" again.
    if (wanted && (!_visible || changed)) {
        _visible = true;
        ++_moves;
        NotificationCenter::defaultCenter().post(notification::kKeyboardWillShow, userInfo());
    } else if (!wanted && _visible) {
        _visible = false;
        ++_moves;
        NotificationCenter::defaultCenter().post(notification::kKeyboardWillHide, userInfo());
    }
}

void Keyboard::responderDestroyed(View* responder) {
    if (responder == _responder) _responder = nullptr;
    if (!_visible) return;
    _visible = false;
    // The info is built now, while _visible is false, so it carries the below-screen frame.
    const uint64_t moves = ++_moves;
    const ValueMap info = userInfo();
    // Capturing this holds because shared() never frees the keyboard; any move before this runs
    // changes _moves and silences the hide.
    RunLoop::main().post([this, moves, info] {
        if (_moves == moves) NotificationCenter::defaultCenter().post(notification::kKeyboardWillHide, info);
    });
}

void Keyboard::screenChanged() {
    if (_visible) NotificationCenter::defaultCenter().post(notification::kKeyboardWillShow, userInfo());
}

}  // namespace ui
}  // namespace os
}  // namespace engine
