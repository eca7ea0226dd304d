#pragma once

// What the hot-update tests share: the version trees and their HTTP server (a Python script on
// 127.0.0.1, restartable on the same port), a scratch directory per test with an application
// bundle and a writable directory, the file layer pointed at them, a scheduler pumped like frames,
// and snapshots of directory trees by MD5.

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "engine/assets-manager/FileDigest.h"
#include "engine/assets-manager/FileOperations.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Scheduler.h"
#include "engine/storage/FileUtils.h"
#include "os/files/PlatformFiles.h"

extern char** environ;

namespace hutest {

// Where hotupdate_server.py is: this directory's tests get it from CTest, others say at build time.
inline std::string dataDir() {
#ifdef HOTUPDATE_DATA_DIR
    return HOTUPDATE_DATA_DIR;
#endif
    const char* root = std::getenv("GAMEHOST_TEST_DATA");
    return root ? root : ".";
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& data) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

inline void removeTree(const std::string& path) { engine::extension::FileOperations().remove(path); }

// Every regular file under `dir`, by path relative to it, with its MD5 (links as "link").
inline std::map<std::string, std::string> snapshot(const std::string& dir, const std::string& relative = "") {
    std::map<std::string, std::string> files;
    DIR* handle = ::opendir((dir + relative).c_str());
    if (!handle) return files;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(handle))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    ::closedir(handle);
    for (const std::string& name : names) {
        const std::string path = relative + name;
        struct stat st;
        if (::lstat((dir + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            files[path + "/"] = "dir";
            auto inner = snapshot(dir, path + "/");
            files.insert(inner.begin(), inner.end());
        } else if (S_ISREG(st.st_mode)) {
            std::string digest;
            engine::extension::md5OfFile(dir + path, &digest);
            files[path] = digest;
        } else {
            files[path] = "link";
        }
    }
    return files;
}

// Only the files of a snapshot.
inline std::map<std::string, std::string> filesOf(const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::string> files;
    for (const auto& entry : tree)
        if (entry.second != "dir") files.insert(entry);
    return files;
}

// The server of the version trees.
class HotUpdateServer {
public:
    explicit HotUpdateServer(const std::string& root) : _root(root) {}
    ~HotUpdateServer() { stop(); }

    // Starts it (on its former port when it ran before). False when it did not come up.
    bool start() {
        // The port of a server that just exited may take a moment to be free again.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (spawn()) return true;
            if (_port == 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void stop() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
            _pid = -1;
        }
    }

    // True once the server process ended by itself (a request in "exit" mode).
    bool exited() {
        if (_pid <= 0) return true;
        if (waitpid(_pid, nullptr, WNOHANG) == _pid) {
            _pid = -1;
            return true;
        }
        return false;
    }

    // True once the server process ends by itself within `seconds`: a request in "exit" mode cuts
    // its answer as the process goes, so the client may see the cut before the process is gone.
    bool exitsWithin(double seconds) {
        if (_pid <= 0) return true;
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, _pid, 0));
        if (pidfd >= 0) {
            pollfd ended{pidfd, POLLIN, 0};
            poll(&ended, 1, static_cast<int>(seconds * 1000));
            close(pidfd);
        }
        return exited();
    }

    bool spawn() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string script = dataDir() + "/hotupdate_server.py";
        const std::string port = std::to_string(_port);
        std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                                   const_cast<char*>("serve"), const_cast<char*>(_root.c_str()),
                                   const_cast<char*>(port.c_str()), nullptr};
        if (posix_spawnp(&_pid, "python3", &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string line;
        char c;
        while (_pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        if (line.compare(0, 5, "PORT ") == 0) {
            _port = std::atoi(line.c_str() + 5);
            return true;
        }
        if (_pid > 0) waitpid(_pid, nullptr, 0);
        _pid = -1;
        return false;
    }

    int port() const { return _port; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(_port) + "/"; }

private:
    std::string _root;
    pid_t _pid = -1;
    int _port = 0;
};

// The version trees, built once per test program, and the server over them.
class VersionTrees {
public:
    static VersionTrees& shared() {
        static VersionTrees* trees = new VersionTrees();
        return *trees;
    }

    bool ok() const { return _ok; }
    const std::string& root() const { return _root; }
    HotUpdateServer& server() { return *_server; }
    std::string base() const { return _server->base(); }

    // What a version holds once installed: path -> MD5.
    std::map<std::string, std::string> expected(const std::string& version) const {
        std::map<std::string, std::string> files;
        rapidjson::Document doc;
        doc.Parse(readFile(_root + "expected.json").c_str());
        if (!doc.IsObject() || !doc.HasMember(version.c_str())) return files;
        for (auto& m : doc[version.c_str()].GetObject()) files[m.name.GetString()] = m.value.GetString();
        return files;
    }

    // Requests since the last reset: (path with query, Range header or "-").
    std::vector<std::pair<std::string, std::string>> requests() const {
        std::vector<std::pair<std::string, std::string>> lines;
        std::istringstream in(readFile(_root + "requests.log"));
        std::string line;
        while (std::getline(in, line)) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos) lines.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        }
        return lines;
    }

    // The remote version the server offers, and per-path modes ({"v2/res/a.txt", "wrong"}).
    void configure(const std::string& remote, const std::map<std::string, std::string>& modes = {}) {
        std::string json = "{\"alias\": {\"remote\": \"" + remote + "\"}, \"modes\": {";
        bool first = true;
        for (const auto& mode : modes) {
            json += std::string(first ? "" : ", ") + "\"" + mode.first + "\": \"" + mode.second + "\"";
            first = false;
        }
        json += "}}";
        writeFile(_root + "control.json", json);
    }

    void resetRequests() { writeFile(_root + "requests.log", ""); }

    // Makes sure the server runs (after a test made it exit).
    bool ensureServing() { return _server->exited() ? _server->start() : true; }

    // The start of every test: the server up and offering v2 with no special modes, the request
    // log emptied, and v1 copied into `bundle` as the built-in version.
    bool startTest(const std::string& bundle);

private:
    VersionTrees() {
        char pattern[] = "/tmp/gamehost_hotupdate_trees_XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (!dir) return;
        _root = std::string(dir) + "/";
        _server = std::make_unique<HotUpdateServer>(_root);
        writeFile(_root + "control.json", "{}");
        _ok = _server->start() &&
              run("python3 " + dataDir() + "/hotupdate_server.py build " + _root + " " + _server->base());
        std::atexit([] { VersionTrees::shared().cleanUp(); });
    }

    void cleanUp() {
        _server->stop();
        removeTree(_root);
    }

    std::string _root;
    std::unique_ptr<HotUpdateServer> _server;
    bool _ok = false;
};

// Runs scheduler updates (and drains the autorelease pool, as a frame does) until `done` holds or
// `seconds` pass. Fast when idle: it returns as soon as the condition holds.
inline bool pumpUntil(engine::Scheduler& scheduler, const std::function<bool()>& done, double seconds = 90) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        scheduler.update(0.016f);
        if (engine::PoolManager* pools = engine::PoolManager::getInstance()) pools->getCurrentPool()->clear();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A scratch directory per test: bundle/ (the built-in version v1 and its manifest) and writable/.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/gamehost_hotupdate_XXXXXX";
        const char* dir = mkdtemp(pattern);
        _root = dir ? std::string(dir) + "/" : std::string();
        ::mkdir(bundle().c_str(), 0755);
        ::mkdir(writable().c_str(), 0755);
    }
    ~Scratch() {
        if (!_root.empty()) removeTree(_root);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& root() const { return _root; }
    std::string bundle() const { return _root + "bundle/"; }
    std::string writable() const { return _root + "writable/"; }

private:
    std::string _root;
};

// Copies a version's files and manifest into `dir` (the built-in content of a bundle).
inline bool copyVersion(const std::string& trees, const std::string& version, const std::string& dir) {
    return run("cp -r " + trees + version + "/. " + dir);
}

inline bool VersionTrees::startTest(const std::string& bundle) {
    if (!ok() || !ensureServing()) return false;
    configure("v2");
    resetRequests();
    return copyVersion(_root, "v1", bundle);
}

}  // namespace hutest
