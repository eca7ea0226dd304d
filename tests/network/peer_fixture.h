#pragma once

// Node test peers (ws and the socket.io servers) for the WebSocket and socket.io tests: each a node
// script of tests/network/peers run with the npm packages that the test setup installed
// (network_peers_install) under GAMEHOST_TEST_PEERS, listening on 127.0.0.1 and printing its port.
// Also a frame loop for the engine side: a scheduler updated like the application's, the
// autorelease pool drained after each update.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Scheduler.h"

extern char** environ;

namespace peertest {

inline std::string peersDir() { return GAMEHOST_TEST_PEERS; }

inline std::string scriptPath(const std::string& script) { return std::string(GAMEHOST_PEER_SCRIPTS) + "/" + script; }

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A node server from tests/network/peers, running while the object lives.
class NodePeer {
public:
    // `peer`: the installed folder ("ws8", "sio17", ...); `script` in tests/network/peers.
    NodePeer(const std::string& peer, const std::string& script, const std::vector<std::string>& args = {})
        : _peer(peer) {
        const std::string modules = peersDir() + "/" + peer + "/node_modules";
        struct stat info;
        if (stat(modules.c_str(), &info) != 0) {
            _error = "the test peer " + peer + " is not installed (" + modules +
                     " is missing): run the setup test network_peers_install";
            return;
        }
        char logPattern[] = "/tmp/gamehost_peer_XXXXXX";
        const int logFd = mkstemp(logPattern);
        _log = logPattern;
        int fds[2];
        if (pipe(fds) != 0) {
            _error = "pipe failed";
            return;
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::string(*e).compare(0, 10, "NODE_PATH=") != 0) env.emplace_back(*e);
        }
        env.push_back("NODE_PATH=" + modules);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::vector<std::string> argvText = {"node", scriptPath(script)};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argvText) argv.push_back(&a[0]);
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (logFd >= 0) posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawnp(&_pid, "node", &actions, nullptr, argv.data(), envp.data()) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (logFd >= 0) close(logFd);
        if (_pid <= 0) {
            close(fds[0]);
            _error = "node could not be started for the test peer " + peer;
            return;
        }
        // The port line; a loaded machine may take a while to start node.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c;
            if (read(fds[0], &c, 1) != 1) break;
            if (c == '\n') break;
            line += c;
        }
        close(fds[0]);
        if (line.compare(0, 5, "PORT ") == 0) _port = std::atoi(line.c_str() + 5);
        if (_port <= 0) {
            _error = "the test peer " + peer + " (" + script + ") did not start: " + readAll(_log);
            stop();
        }
    }

    ~NodePeer() {
        stop();
        if (!_log.empty()) unlink(_log.c_str());
    }

    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    bool ok() const { return _port > 0; }
    const std::string& error() const { return _error; }
    int port() const { return _port; }
    std::string url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(_port) + path;
    }

    // Ends the server at once, connections dropped without a word.
    void kill() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
            _pid = -1;
        }
    }

    // GET of a plain path of the server (its statistics).
    std::string get(const std::string& path) const {
        std::string body;
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url("http", path).c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
            static_cast<std::string*>(u)->append(d, s * n);
            return s * n;
        });
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        return body;
    }

private:
    void stop() {
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
            _pid = -1;
        }
    }

    std::string _peer;
    std::string _error;
    std::string _log;
    pid_t _pid = -1;
    int _port = 0;
};

// The application's frames, as far as the network objects see them.
class FrameLoop {
public:
    std::shared_ptr<engine::Scheduler> scheduler = std::make_shared<engine::Scheduler>();
    // True only while an update runs: events must arrive inside one.
    static bool& inUpdate() {
        static bool flag = false;
        return flag;
    }

    void frame(float dt = 0.016f) {
        inUpdate() = true;
        scheduler->update(dt);
        inUpdate() = false;
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
    }

    // Frames until the condition holds; false after `seconds` (generous: a loaded machine).
    bool until(const std::function<bool()>& condition, double seconds = 20.0) {
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        while (!condition()) {
            const auto now = std::chrono::steady_clock::now();
            if (now - start > std::chrono::duration<double>(seconds)) return false;
            frame(std::chrono::duration<float>(now - last).count());
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Frames for a while, with real elapsed time.
    void run(double seconds) {
        until([] { return false; }, seconds);
    }
};

}  // namespace peertest

#define ASSERT_PEER(peer) ASSERT_TRUE((peer).ok()) << (peer).error()
