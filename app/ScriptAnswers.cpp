/*
 * Hands answers to the game's scripts by posting a script-function call onto the main run loop.
 * Also builds JSON objects of strings for their payloads.
 */
#include "app/ScriptAnswers.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/foundation/Log.h"
#include "engine/platform/EngineBridge.h"
#include "os/runloop/RunLoop.h"

namespace app {

void answerScripts(const std::string& function, std::vector<std::string> arguments, bool logLine) {
    if (logLine) {
        std::string text = function + "(";
        for (size_t i = 0; i < arguments.size(); ++i) {
            // The second argument is logged in single quotes and the rest in double quotes. For
            // example, ("F", {"a","b","c"}) logs F("a",'b',"c"). The quoting only affects the log.
            const char* quote = i == 1 ? "'" : "\"";
            text += (i ? "," : "") + std::string(quote) + arguments[i] + quote;
        }
        engine::log("~~~~~~~~~~~~~%s);", text.c_str());
    }
    // The arguments are moved into the posted task, so they outlive this call.
    engine::os::RunLoop::main().post([function, arguments = std::move(arguments)] {
        engine::engineBridge().callScriptFunction(function, arguments);
    });
}

// The writer escapes each key and value, and explicit lengths keep embedded NULs. Duplicate keys
// are written as given.
std::string jsonObjectOfStrings(const std::vector<std::pair<std::string, std::string>>& entries) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& entry : entries) {
        writer.Key(entry.first.data(), static_cast<rapidjson::SizeType>(entry.first.size()));
        writer.String(entry.second.data(), static_cast<rapidjson::SizeType>(entry.second.size()));
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace app
