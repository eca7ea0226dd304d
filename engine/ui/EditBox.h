#pragma once

// The native edit box: a single-line text field, or a multi-line text view, with a confirm button,
// laid along the bottom of the GL view and held above the keyboard while it is up. Every change
// of its text, the confirm button and the end of editing reach the script function
// `jsb.onTextInput` as ("input", text), ("confirm", text) and ("complete", text). While the box is
// shown the GL view delivers no touch starts: a touch start on the game closes the box instead.
// Main thread only.

#include <cstdint>
#include <string>

namespace engine {

// The options of the box, each taken from the script property of the same name.
struct EditBoxShowInfo {
    std::string defaultValue;
    std::string confirmType;  // the return key and the confirm button's title: "done", "next", ...
    std::string inputType;    // "password", "email", "number", "url", "text"
    int32_t maxLength = 0;    // UTF-16 units; a negative length never cuts
    int32_t originX = 0;      // the box's rectangle: not used, the box always sits above the keyboard
    int32_t originY = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool confirmHold = false;  // the confirm button leaves the box open
    bool multiple = false;     // a text view instead of a text field
};

class EditBox {
public:
    using ShowInfo = EditBoxShowInfo;

    // Shows the box (made on first use, then reused) with the options' text and opens the keyboard.
    static void show(const ShowInfo& info);
    // Takes the box off the screen, puts the keyboard away and lets touch starts through again.
    static void hide();
    // Does nothing here: the box's place follows the keyboard.
    static void updateRect(int32_t x, int32_t y, int32_t width, int32_t height);

    // Sends "complete" with the box's text, then hides it: the return key of the text field, a
    // touch start on the game, the confirm button without hold, the keyboard going down.
    static void completeAndHide();
};

}  // namespace engine
