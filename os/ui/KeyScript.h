#pragma once

#include <string>
#include <vector>

#include "os/ui/View.h"

namespace engine {
namespace os {
namespace ui {

// One line of a key script: at a frame, text typed, a named key pressed, an input method's
// composition shown, or that composition kept as typed text.
struct KeyStep {
    enum class Action { Text, Key, Mark, Unmark };
    int frame = 0;
    Action action = Action::Text;
    std::string text;  // Text and Mark: UTF-8
    Key key = Key::Return;  // Key
};

// A key script: text lines
//   "<frame> text <text>"   types the text: the whole rest of the line after one space, as it is
//   "<frame> key <name>"    presses a key: BackSpace, Delete, Return, Tab, Escape, Left, Right, Up,
//                           Down, Home or End
//   "<frame> mark <text>"   the input method composes the text (the rest of the line, maybe empty)
//   "<frame> unmark"        the input method keeps its composition as typed text
// Blank lines and lines whose first character (after blanks) is "#" are left out; "key" and
// "unmark" lines may end in a "#" comment. Steps in file order. Parsing stops at the first bad line
// with a message naming it.
struct KeyScript {
    std::vector<KeyStep> steps;

    static bool parse(const std::string& text, KeyScript* script, std::string* error);
    static bool load(const std::string& path, KeyScript* script, std::string* error);
};

// The name of a key as a key script writes it.
const char* keyName(Key key);

// Sends key steps to the view that has the keyboard, View::firstResponder(). A step while no view
// has it, or that the view does not take, is a log line.
class KeyInjector {
public:
    // Whether the first responder took the step.
    bool apply(const KeyStep& step);
    // Applies every step of the script for that frame, in order.
    void applyFrame(const KeyScript& script, int frame);
};

}  // namespace ui
}  // namespace os
}  // namespace engine
