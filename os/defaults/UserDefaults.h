#pragma once

// The user defaults of the app: named values (strings, numbers, dictionaries, arrays) kept in a
// property list in the app's data directory, read on first use and written atomically after every
// change, readable by its owner only (mode 600). Main thread only.

#include <string>

#include "os/services/PlatformObject.h"

namespace engine {
namespace os {

class UserDefaults {
public:
    static UserDefaults& standard();

    // The file: by default "UserDefaults.plist" in the documents directory. Setting another path
    // forgets what was read; the next use reads the new file.
    void setPath(const std::string& path);
    std::string path() const;

    // The value, or nil.
    PlatformObject objectForKey(const std::string& key);
    // Stores the value (nil removes the key) and writes the file. False, with a log line, when the
    // file cannot be written (the value is kept in memory).
    bool setObject(const std::string& key, const PlatformObject& value);
    bool removeObject(const std::string& key) { return setObject(key, PlatformObject()); }

private:
    UserDefaults() = default;
    void load();
    bool save();

    std::string _path;
    bool _loaded = false;
    PlatformObject _values = PlatformObject::dictionary({});
};

}  // namespace os
}  // namespace engine
