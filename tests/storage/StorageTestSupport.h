#pragma once

// Helpers shared by the storage tests: a temporary directory tree that is removed at
// the end of the test, and file layers made for tests.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/storage/FileUtilsApple.h"
#include "os/files/PlatformFiles.h"

namespace storage_test {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/gamehost-storage-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        _path = made ? std::string(made) + "/" : std::string();
    }
    ~TempDir() {
        if (!_path.empty()) std::system(("rm -rf '" + _path + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory, ending with '/'.
    const std::string& path() const { return _path; }
    std::string operator/(const std::string& relative) const { return _path + relative; }

    // Writes a file below the directory, creating its parent directories.
    std::string write(const std::string& relative, const std::string& contents) const {
        std::string full = _path + relative;
        size_t slash = full.rfind('/');
        os::createDirectoryAtPath(full.substr(0, slash));
        std::ofstream out(full, std::ios::binary);
        out << contents;
        return full;
    }

    std::string mkdir(const std::string& relative) const {
        std::string full = _path + relative;
        os::createDirectoryAtPath(full);
        return full;
    }

private:
    std::string _path;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The concrete file layer over a test bundle directory, initialised as getInstance does.
class TestFileUtils : public engine::FileUtilsApple {
public:
    static TestFileUtils* create(const std::string& bundlePath) {
        os::setMainBundlePath(bundlePath);
        auto* fu = new TestFileUtils();
        fu->init();
        return fu;
    }
    using engine::FileUtils::isFileExistInternal;
    using engine::FileUtils::getNewFilename;
};

}  // namespace storage_test
