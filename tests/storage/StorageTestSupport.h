#pragma once

// Helpers shared by the storage tests: a temporary directory tree that is removed at
// the end of the test, and file layers made for tests.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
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
    template <class Layer = TestFileUtils>
    static Layer* create(const std::string& bundlePath) {
        os::setMainBundlePath(bundlePath);
        auto* fu = new Layer();
        fu->init();
        return fu;
    }
    using engine::FileUtils::isFileExistInternal;
    using engine::FileUtils::getNewFilename;
};

// The concrete file layer counting the file system's checks that its lookups make: every one goes
// through isFileExistInternal or isDirectoryExistInternal. A check past `budget` answers that the
// path is there, so a lookup that checks too much ends at its next check instead of running on.
class CountingFileUtils : public TestFileUtils {
public:
    static CountingFileUtils* create(const std::string& bundlePath) {
        return TestFileUtils::create<CountingFileUtils>(bundlePath);
    }
    // The checks made since the last call.
    size_t takeChecks() { return checks.exchange(0); }

    size_t budget = SIZE_MAX;

protected:
    bool isFileExistInternal(const std::string& path) const override {
        return spend() || FileUtilsApple::isFileExistInternal(path);
    }
    bool isDirectoryExistInternal(const std::string& path) const override {
        return spend() || FileUtilsApple::isDirectoryExistInternal(path);
    }

private:
    bool spend() const { return ++checks > budget; }
    mutable std::atomic<size_t> checks{0};
};

}  // namespace storage_test
