#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {
namespace os {

// What a finger came down as, the same for its whole life: its tap count (taps in quick succession
// at about the same place: 1, 2 for a double tap or double-click, 3 for a triple), whether it is the
// mouse's button rather than a finger on the screen, and the modifier keys held as it came down
// (os/ui/View.h's KeyModifier bits).
struct TouchPress {
    int tapCount = 1;
    bool pointer = false;
    unsigned modifiers = 0;
};

// One finger on the screen as the platform tracks it: the same object from its start to its end or
// cancel, so views tell fingers apart by address. The location is in its view, in points, origin top
// left.
struct Touch {
    float x = 0.0f;
    float y = 0.0f;
    TouchPress press{};
};

using TouchSet = std::vector<Touch*>;

// What receives touches: the view the fingers are on.
class TouchReceiver {
public:
    virtual ~TouchReceiver() = default;
    virtual void touchesBegan(const TouchSet& touches) = 0;
    virtual void touchesMoved(const TouchSet& touches) = 0;
    virtual void touchesEnded(const TouchSet& touches) = 0;
    virtual void touchesCancelled(const TouchSet& touches) = 0;
};

enum class TouchPhase { Began, Moved, Ended, Cancelled };

// One line of a touch script: at a frame, a phase for some fingers at some points (and, for a
// finger that begins, what it comes down as; a script's fingers are single taps on the screen).
struct TouchStep {
    struct Finger {
        int finger = 0;
        float x = 0.0f;
        float y = 0.0f;
        TouchPress press{};
    };
    int frame = 0;
    TouchPhase phase = TouchPhase::Began;
    std::vector<Finger> fingers;
};

// The most an input script (touches, keys) may hold: a long session of lines is far less.
constexpr size_t kMaxInputScriptBytes = size_t{4} << 20;

// The whole text of an input script file (touches, keys), read to its end: a regular file, a pipe
// or a device. False with "cannot read <path>: <why>" in `error` when it cannot be opened or read,
// is a directory, or holds more than kMaxInputScriptBytes.
bool readInputScript(const std::string& path, std::string* text, std::string* error);

// A touch script: text lines "<frame> <begin|move|end|cancel> <finger> <x> <y> [<finger> <x> <y>...]"
// (finger: any integer naming a finger; x, y: points), blank lines and "#" comments allowed, steps
// in file order. Parsing stops at the first bad line with a message naming it.
struct TouchScript {
    std::vector<TouchStep> steps;

    static bool parse(const std::string& text, TouchScript* script, std::string* error);
    static bool load(const std::string& path, TouchScript* script, std::string* error);
};

// Feeds touch steps to a receiver as the platform would: a finger's Touch object is made at its
// "begin", updated by "move", and dropped after its "end" or "cancel". A move, end or cancel of a
// finger that is not down, or a begin of one that is, is skipped with a log line.
class TouchInjector {
public:
    void apply(const TouchStep& step, TouchReceiver& receiver);
    // Applies every step of the script for that frame, in order.
    void applyFrame(const TouchScript& script, int frame, TouchReceiver& receiver);
    size_t fingersDown() const { return _fingers.size(); }

private:
    std::map<int, std::unique_ptr<Touch>> _fingers;
};

}  // namespace os
}  // namespace engine
