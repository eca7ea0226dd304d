/*
 * Reads a flat key/value settings file with a size cap, finds where it lives from environment
 * variables, and checks its permission bits. load reads the whole file first and parses it into a
 * scratch map. It copies into the caller's map only after every line has passed, so a malformed
 * file leaves the caller's values unchanged.
 */
#include "os/settings/SettingsFile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "os/files/PlatformFiles.h"

namespace engine {
namespace os {

namespace {

std::string trim(const std::string& text) {
    // Only space, tab and CR are trimmed. The CR covers CRLF files, since getline splits on LF
    // only: "  key = a \r" becomes "key = a".
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

SettingsFile::Status SettingsFile::load(const std::string& path, std::map<std::string, std::string>* values,
                                        std::string* error) {
    std::string text;
    std::string why;
    bool missing = false;
    // Only a path that does not exist is reported as Missing; every other read failure is
    // Unreadable.
    if (!::os::readWholeFileBounded(path, kMaxBytes, &text, &why, &missing)) {
        if (missing) return Status::Missing;
        if (error) *error = "cannot read " + path + ": " + why;
        return Status::Unreadable;
    }
    std::istringstream file(text);
    std::map<std::string, std::string> parsed;
    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        std::string content = trim(line);
        if (content.empty() || content[0] == '#') continue;
        size_t equals = content.find('=');
        // A line without "=" gets an empty key and fails the next check. Only the first "="
        // splits, so "a = b=c" gives key "a" and value "b=c".
        std::string key = equals == std::string::npos ? std::string() : trim(content.substr(0, equals));
        if (key.empty()) {
            if (error) *error = path + ": line " + std::to_string(lineNumber) + " is not \"key = value\"";
            return Status::Malformed;
        }
        // A repeated key overwrites the earlier one, so the last line wins; an empty value is
        // allowed.
        parsed[key] = trim(content.substr(equals + 1));
    }
    // Keys that are absent from the file keep whatever value `values` already held.
    for (auto& entry : parsed) (*values)[entry.first] = std::move(entry.second);
    return Status::Loaded;
}

std::string SettingsFile::defaultPath() {
    // An empty variable counts as unset and falls through to the next choice.
    if (const char* explicitPath = std::getenv("GAMEHOST_SETTINGS"); explicitPath && *explicitPath) return explicitPath;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        return std::string(config) + "/gamehost/settings.conf";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.config/gamehost/settings.conf";
    }
    return std::string();
}

bool SettingsFile::readableByOthers(const std::string& path) {
    struct stat info {};
    // A path that cannot be stat'ed, including a missing one, reports false.
    if (stat(path.c_str(), &info) != 0) return false;
    // Either the group or the other read bit is enough.
    return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace os
}  // namespace engine
