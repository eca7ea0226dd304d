#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace engine {
namespace os {

// A small settings file: "key = value" lines, blank lines and lines starting with "#" ignored,
// spaces around key and value trimmed. Values are never logged: they may be secrets.
class SettingsFile {
public:
    enum class Status { Loaded, Missing, Unreadable, Malformed };

    // The most a settings file may hold: a few keys need far less, and a path that names something
    // endless (a device, a FIFO) must not grow the host.
    static constexpr size_t kMaxBytes = size_t{1} << 20;

    // Reads the file into `values` (later lines win). Missing: no such file, `values` untouched.
    // Unreadable: it cannot be read, is a directory or is longer than kMaxBytes; `error` says which.
    // Malformed: a line without "=" or with an empty key; `error` names the line, `values` untouched.
    static Status load(const std::string& path, std::map<std::string, std::string>* values, std::string* error);

    // Where the host looks: $GAMEHOST_SETTINGS when set, else $XDG_CONFIG_HOME/gamehost/settings.conf,
    // else $HOME/.config/gamehost/settings.conf ("" when none of these is set).
    static std::string defaultPath();

    // Whether users other than the owner may read the file (it should be private).
    static bool readableByOthers(const std::string& path);
};

}  // namespace os
}  // namespace engine
