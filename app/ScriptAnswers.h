#pragma once

// How the app's services answer the game's scripts: a call of one of the game's global functions
// with the event name and the payload as String arguments. The texts reach the function as data,
// whatever they hold (quotes, backslashes, line breaks, script text), and are never evaluated.
// The call runs on a later turn of the main run loop, never inside the call that produced the
// answer. With no running script engine the answer is dropped with a log line; a missing or
// throwing function goes to the engine's error path. Main thread only.

#include <string>
#include <utility>
#include <vector>

namespace app {

// The game's global functions the answers call.
constexpr const char* kCallLobbyFunc = "CallLobbyFunc";
constexpr const char* kCallLoginFunc = "CallLoginFunc";
constexpr const char* kCallTableFunc = "CallTableFunc";
constexpr const char* kCallUploadSuccess = "CallUploadSuccess";

// Posts the call of `function` with `arguments`. The log line names the call ("~~~~~~~~~~~~~" and
// the call as text) unless `logLine` is false.
void answerScripts(const std::string& function, std::vector<std::string> arguments, bool logLine = true);

// A JSON object whose values are all strings, keys in the given order.
std::string jsonObjectOfStrings(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace app
