/*
 * Replays scripted touches. parse turns text lines into steps of frame, phase and fingers, load
 * reads a bounded file first, and TouchInjector feeds the steps of one frame to a receiver. The
 * injector owns one Touch per finger that is down, from its begin step until its end or cancel
 * step. The receiver therefore gets the same pointer for a finger throughout a gesture. Steps that
 * contradict this state are logged and skipped finger by finger.
 */
#include "os/touch/Touch.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "engine/foundation/Log.h"
#include "os/files/PlatformFiles.h"

namespace engine {
namespace os {

namespace {

// Accepts only a whole decimal word within plus or minus one billion, which keeps the cast to int
// in range. "12x", "" and "5000000000" all fail.
bool parseInt(const std::string& word, int* value) {
    if (word.empty()) return false;
    // errno is reset because strtol only sets it on overflow.
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(word.c_str(), &end, 10);
    // Every byte of the word: a NUL inside it would look like the end of the C string.
    if (errno != 0 || end != word.c_str() + word.size() || parsed < -1000000000L || parsed > 1000000000L) return false;
    *value = static_cast<int>(parsed);
    return true;
}

// Rejects trailing bytes and non-finite results. Both "inf" and "1e99", which overflows float to
// infinity, fail.
bool parseFloat(const std::string& word, float* value) {
    if (word.empty()) return false;
    char* end = nullptr;
    float parsed = std::strtof(word.c_str(), &end);
    if (end != word.c_str() + word.size() || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

// Only these four lowercase words are phases.
bool parsePhase(const std::string& word, TouchPhase* phase) {
    if (word == "begin") *phase = TouchPhase::Began;
    else if (word == "move") *phase = TouchPhase::Moved;
    else if (word == "end") *phase = TouchPhase::Ended;
    else if (word == "cancel") *phase = TouchPhase::Cancelled;
    else return false;
    return true;
}

}  // namespace

bool TouchScript::parse(const std::string& text, TouchScript* script, std::string* error) {
    // Cleared first, so the steps of an earlier parse never mix in.
    script->steps.clear();
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        size_t hash = line.find('#');
        // Everything from "#" on is a comment, even after a step on the same line.
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> parts;
        for (std::string word; words >> word;) parts.push_back(word);
        if (parts.empty()) continue;
        TouchStep step;
        // A line is a frame, a phase, then groups of finger, x and y, so it needs 2 + 3n words
        // with n at least 1. "3 begin 0 10 20" has one finger, and 8 words give two. The frame
        // must not be negative.
        bool ok = parts.size() >= 5 && (parts.size() - 2) % 3 == 0 && parseInt(parts[0], &step.frame) &&
                  step.frame >= 0 && parsePhase(parts[1], &step.phase);
        for (size_t i = 2; ok && i < parts.size(); i += 3) {
            TouchStep::Finger finger;
            // The size check guarantees that i + 2 is in range.
            ok = parseInt(parts[i], &finger.finger) && parseFloat(parts[i + 1], &finger.x) &&
                 parseFloat(parts[i + 2], &finger.y);
            step.fingers.push_back(finger);
        }
        if (!ok) {
            if (error) {
                *error = "line " + std::to_string(lineNumber) +
                         ": expected \"<frame> <begin|move|end|cancel> <finger> <x> <y> ...\"";
            }
            // Steps from earlier lines are dropped, so a failed parse leaves an empty script.
            script->steps.clear();
            return false;
        }
        script->steps.push_back(std::move(step));
    }
    return true;
}

bool readInputScript(const std::string& path, std::string* text, std::string* error) {
    std::string why;
    // Reads at most kMaxInputScriptBytes.
    if (::os::readWholeFileBounded(path, kMaxInputScriptBytes, text, &why)) return true;
    if (error) *error = "cannot read " + path + ": " + why;
    return false;
}

bool TouchScript::load(const std::string& path, TouchScript* script, std::string* error) {
    std::string text;
    // parse runs only after a successful read, and `error` comes from whichever step failed.
    return readInputScript(path, &text, error) && parse(text, script, error);
}

void TouchInjector::apply(const TouchStep& step, TouchReceiver& receiver) {
    TouchSet set;
    for (const TouchStep::Finger& finger : step.fingers) {
        auto it = _fingers.find(finger.finger);
        if (step.phase == TouchPhase::Began) {
            // A second begin for a finger already down is skipped, leaving its Touch as it is.
            if (it != _fingers.end()) {
                engine::log("touches: finger %d is already down, begin skipped", finger.finger);
                continue;
            }
            auto touch = std::make_unique<Touch>();
            touch->x = finger.x;
            touch->y = finger.y;
            // press is taken only on begin; later steps change only x and y.
            touch->press = finger.press;
            set.push_back(touch.get());
            // The Touch moves into the map through its unique_ptr, but the object itself does not
            // move, so the pointer in `set` stays valid.
            _fingers.emplace(finger.finger, std::move(touch));
        } else {
            if (it == _fingers.end()) {
                engine::log("touches: finger %d is not down, step skipped", finger.finger);
                continue;
            }
            it->second->x = finger.x;
            it->second->y = finger.y;
            set.push_back(it->second.get());
        }
    }
    // No event is sent when every finger of the step was skipped.
    if (set.empty()) return;
    switch (step.phase) {
        case TouchPhase::Began: receiver.touchesBegan(set); break;
        case TouchPhase::Moved: receiver.touchesMoved(set); break;
        case TouchPhase::Ended: receiver.touchesEnded(set); break;
        case TouchPhase::Cancelled: receiver.touchesCancelled(set); break;
    }
    if (step.phase == TouchPhase::Ended || step.phase == TouchPhase::Cancelled) {
        // Erased after the receiver call, so the pointers stay valid during touchesEnded or
        // touchesCancelled and are freed right after.
        for (const TouchStep::Finger& finger : step.fingers) _fingers.erase(finger.finger);
    }
}

void TouchInjector::applyFrame(const TouchScript& script, int frame, TouchReceiver& receiver) {
    for (const TouchStep& step : script.steps) {
        // Every step of the frame is applied in script order. Steps are not indexed by frame, so
        // each call scans the whole script.
        if (step.frame == frame) apply(step, receiver);
    }
}

}  // namespace os
}  // namespace engine
