/*
 * Parses a text script of keyboard steps, each tied to a frame number, and replays them on the
 * view that has the keyboard. parse splits the text into lines, skips blank lines and lines
 * starting with "#", and turns each remaining line into a KeyStep through parseLine; one bad line
 * empties the whole script and reports its line number. load reads a file, then parses it.
 * KeyInjector::applyFrame sends every step of a given frame, in script order, through apply to
 * View::firstResponder.
 */
#include "os/ui/KeyScript.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "engine/foundation/Log.h"
#include "os/touch/Touch.h"

namespace engine {
namespace os {
namespace ui {

namespace {

// Only these keys can be named in a script; keyName also names Insert, Page_Up and Page_Down,
// which keyNamed does not match.
constexpr Key kKeys[] = {Key::BackSpace, Key::Delete, Key::Return, Key::Tab, Key::Escape, Key::Left,
                         Key::Right,     Key::Up,     Key::Down,   Key::Home, Key::End};

// Exact, case-sensitive comparison against each keyName; *key is left unchanged when nothing
// matches.
bool keyNamed(const std::string& name, Key* key) {
    for (Key k : kKeys) {
        if (name == keyName(k)) {
            *key = k;
            return true;
        }
    }
    return false;
}

std::string keyNames() {
    std::string names;
    // Builds the list for the error message, e.g. "BackSpace, Delete, ..., End", with no separator
    // before the first name.
    for (Key k : kKeys) names += std::string(names.empty() ? "" : ", ") + keyName(k);
    return names;
}

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool isUtf8(const std::string& text) {
    // Read as unsigned so that bytes of 0x80 and above compare correctly against the ranges below.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t length = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text.
        if (i + length > n) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0u) != 0x80u) return false;
            code = (code << 6) | (s[i + k] & 0x3Fu);
        }
        // Rejects three-byte overlongs below U+0800 and surrogates, and four-byte overlongs below
        // U+10000 or values past U+10FFFF (lead F4 with a second byte of 0x90 or more).
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One line (without its end) into a step; false with the reason in `why`.
bool parseLine(const std::string& line, KeyStep* step, std::string* why) {
    // Splits off the first two blank-separated words, e.g. "  12 key Return" gives frame "12" and
    // action "key".
    size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    const size_t frameStart = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    const std::string frame = line.substr(frameStart, at - frameStart);
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(frame.c_str(), &end, 10);
    // The whole word must be consumed, so "12a" fails; errno catches long overflow, and the 0 to
    // 1e9 bound keeps the value within an int.
    if (frame.empty() || end != frame.c_str() + frame.size() || errno != 0 || parsed < 0 || parsed > 1000000000L) {
        *why = "expected a frame number first";
        return false;
    }
    step->frame = static_cast<int>(parsed);
    while (at < line.size() && isBlank(line[at])) ++at;
    const size_t actionStart = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    const std::string action = line.substr(actionStart, at - actionStart);

    if (action == "text" || action == "mark") {
        // The rest after one space, blanks and "#" included.
        step->action = action == "text" ? KeyStep::Action::Text : KeyStep::Action::Mark;
        // at rests on the blank after the action, and exactly one character is skipped, so "5 text
        // hi" types " hi"; "mark" may be empty, "text" may not.
        step->text = at < line.size() ? line.substr(at + 1) : std::string();
        if (step->action == KeyStep::Action::Text && step->text.empty()) {
            *why = "\"text\" wants the text to type after one space";
            return false;
        }
        if (!isUtf8(step->text)) {
            *why = "the text is not UTF-8";
            return false;
        }
        return true;
    }
    // The other actions take words; a "#" starts a comment.
    const size_t comment = line.find('#', at);
    std::istringstream words(line.substr(at, comment == std::string::npos ? std::string::npos : comment - at));
    std::vector<std::string> rest{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    if (action == "unmark") {
        step->action = KeyStep::Action::Unmark;
        if (!rest.empty()) {
            *why = "\"unmark\" takes nothing after it";
            return false;
        }
        return true;
    }
    if (action == "key") {
        step->action = KeyStep::Action::Key;
        if (rest.size() != 1 || !keyNamed(rest[0], &step->key)) {
            *why = "\"key\" wants one of " + keyNames();
            return false;
        }
        return true;
    }
    *why = "expected text, key, mark or unmark after the frame" + (action.empty() ? "" : ", not \"" + action + "\"");
    return false;
}

std::string describe(const KeyStep& step) {
    switch (step.action) {
        case KeyStep::Action::Text: return "text \"" + step.text + "\"";
        case KeyStep::Action::Key: return std::string("key ") + keyName(step.key);
        case KeyStep::Action::Mark: return "mark \"" + step.text + "\"";
        case KeyStep::Action::Unmark: return "unmark";
    }
    // Reached only for a value outside the enum.
    return std::string();
}

}  // namespace

const char* keyName(Key key) {
    switch (key) {
        case Key::BackSpace: return "BackSpace";
        case Key::Delete: return "Delete";
        case Key::Return: return "Return";
        case Key::Tab: return "Tab";
        case Key::Escape: return "Escape";
        case Key::Left: return "Left";
        case Key::Right: return "Right";
        case Key::Up: return "Up";
        case Key::Down: return "Down";
        case Key::Home: return "Home";
        case Key::End: return "End";
        case Key::Insert: return "Insert";
        case Key::PageUp: return "Page_Up";
        case Key::PageDown: return "Page_Down";
    }
    return "";
}

bool KeyScript::parse(const std::string& text, KeyScript* script, std::string* error) {
    // Cleared first, so a failed parse never leaves some of the steps behind.
    script->steps.clear();
    int lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        size_t newline = text.find('\n', start);
        if (newline == std::string::npos) newline = text.size();
        std::string line = text.substr(start, newline - start);
        start = newline + 1;
        ++lineNumber;
        // Lines ending in CR LF are read like lines ending in LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = 0;
        while (first < line.size() && isBlank(line[first])) ++first;
        if (first == line.size() || line[first] == '#') continue;
        KeyStep step;
        std::string why;
        if (!parseLine(line, &step, &why)) {
            // error may be null; the message then goes nowhere.
            if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
            script->steps.clear();
            return false;
        }
        script->steps.push_back(std::move(step));
    }
    return true;
}

bool KeyScript::load(const std::string& path, KeyScript* script, std::string* error) {
    std::string text;
    // parse runs only after a successful read, so a failed read leaves the script as it was.
    return readInputScript(path, &text, error) && parse(text, script, error);
}

bool KeyInjector::apply(const KeyStep& step) {
    // Looked up for each step, so a step that moves the keyboard to another view sends the later
    // steps of the same frame there.
    View* responder = View::firstResponder();
    if (!responder) {
        engine::log("keys: no view has the keyboard, %s skipped", describe(step).c_str());
        return false;
    }
    bool taken = false;
    switch (step.action) {
        case KeyStep::Action::Text: taken = responder->insertText(step.text); break;
        case KeyStep::Action::Key: taken = responder->keyPressed(step.key); break;
        case KeyStep::Action::Mark: taken = responder->setMarkedText(step.text); break;
        case KeyStep::Action::Unmark: taken = responder->unmarkText(); break;
    }
    if (!taken) engine::log("keys: the view with the keyboard did not take %s", describe(step).c_str());
    return taken;
}

void KeyInjector::applyFrame(const KeyScript& script, int frame) {
    // Scans the whole script each call; a frame without steps does nothing, and a step that is not
    // taken is only logged.
    for (const KeyStep& step : script.steps) {
        if (step.frame == frame) apply(step);
    }
}

}  // namespace ui
}  // namespace os
}  // namespace engine
