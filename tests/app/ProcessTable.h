#pragma once

// The system's processes as /proc shows them now, for tests that look for what a run left behind
// or end a process of their own.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace gamehosttest {

// A small file of /proc as it reads now (empty when it cannot be read: the process is gone).
inline std::string readProcFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[1024];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

struct Process {
    pid_t pid = 0, parent = 0;
    char state = 0;  // 'Z': ended, not yet reaped
    std::string name;
};

inline std::vector<Process> processes() {
    std::vector<Process> all;
    DIR* entries = opendir("/proc");
    if (!entries) return all;
    while (dirent* entry = readdir(entries)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = readProcFile("/proc/" + pid + "/stat");
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        Process p;
        p.pid = static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
        p.name = text.substr(open + 1, close - open - 1);
        long parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %ld", &p.state, &parent) != 2) continue;
        p.parent = static_cast<pid_t>(parent);
        all.push_back(p);
    }
    closedir(entries);
    return all;
}

// The processes below `root` (ended ones too), but those of `except` and what is below them.
inline std::vector<Process> processesBelow(pid_t root, const std::vector<pid_t>& except = {}) {
    const std::vector<Process> all = processes();
    std::vector<Process> below;
    std::vector<pid_t> parents = {root};
    for (size_t next = 0; next < parents.size(); ++next) {
        for (const Process& p : all) {
            if (p.parent != parents[next] || std::find(except.begin(), except.end(), p.pid) != except.end()) continue;
            parents.push_back(p.pid);
            below.push_back(p);
        }
    }
    return below;
}

// Kills, as a crash would (SIGKILL), the first `count` processes named `name` that appear below
// `root` once it is made (none of those running then), each as soon as it is seen: a page's
// process before it has told the browser engine its id, as one killed at once is. With `signal`
// SIGSTOP, stops them instead, as a process that hangs as it starts.
class KillAsItAppears {
public:
    KillAsItAppears(pid_t root, const std::string& name, int count = 1, int signal = SIGKILL) {
        for (const Process& p : processesBelow(root)) _before.push_back(p.pid);
        _watch = std::thread([this, root, name, count, signal] {
            while (!_stop.load() && _killed.load() < count) {
                for (const Process& p : processesBelow(root)) {
                    if (_killed.load() >= count) break;  // two may appear at once: no more than asked
                    if (p.state == 'Z' || p.name != name ||
                        std::find(_before.begin(), _before.end(), p.pid) != _before.end())
                        continue;
                    _before.push_back(p.pid);
                    if (kill(p.pid, signal) == 0) ++_killed;
                }
            }
        });
    }
    ~KillAsItAppears() {
        _stop.store(true);
        _watch.join();
    }
    KillAsItAppears(const KillAsItAppears&) = delete;
    KillAsItAppears& operator=(const KillAsItAppears&) = delete;
    int killed() const { return _killed.load(); }

private:
    std::vector<pid_t> _before;
    std::atomic<bool> _stop{false};
    std::atomic<int> _killed{0};
    std::thread _watch;
};

// The pages' processes below `root`: how many run inside bubblewrap's sandbox (below a process of
// bubblewrap), and how many run without it.
struct PagesSandboxed {
    int inside = 0, outside = 0;
};
inline PagesSandboxed pagesSandboxed(pid_t root) {
    PagesSandboxed pages;
    const std::vector<Process> below = processesBelow(root);
    for (const Process& p : below) {
        if (p.state == 'Z' || p.name != "WebKitWebProces") continue;
        bool sandboxed = false;
        for (pid_t parent = p.parent; parent != root && !sandboxed;) {
            auto found = std::find_if(below.begin(), below.end(), [parent](const Process& q) { return q.pid == parent; });
            if (found == below.end()) break;
            sandboxed = found->name == "bwrap";
            parent = found->parent;
        }
        ++(sandboxed ? pages.inside : pages.outside);
    }
    return pages;
}

// The program `name` as the PATH finds it (empty when it is not installed).
inline std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "";
    for (size_t start = 0; start <= directories.size();) {
        const size_t end = std::min(directories.find(':', start), directories.size());
        const std::string candidate = directories.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::string();
}

// Whether `bwrap` makes a sandbox here, as the host checks it. The sandbox's first process, which
// this process takes in when bubblewrap ends before it, is reaped once it ended: it is not taken
// for one a host left.
inline bool bubblewrapWorks(const std::string& bwrap) {
    const bool works =
        !bwrap.empty() &&
        std::system(("'" + bwrap + "' --ro-bind / / --unshare-all --die-with-parent true >/dev/null 2>&1").c_str()) == 0;
    // Its processes end as its check does; one still here after ten seconds fails the test (it would
    // be taken for a process a host left).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (bool left = true; left;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        left = false;
        for (const Process& p : processesBelow(getpid())) left = left || p.name == "bwrap";
        if (!left) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "bubblewrap's check left a process running after 10 s";
            return works;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return works;
}

}  // namespace gamehosttest
