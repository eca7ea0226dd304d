#include "os/process/SandboxReaper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace engine {
namespace os {

namespace {

// A small file of /proc read whole into `text` (cut to its size), "" when it cannot be read.
void readSmallFile(const char* path, char* text, size_t size) {
    text[0] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t length = 0;
    ssize_t n;
    while (length + 1 < size && (n = read(fd, text + length, size - 1 - length)) > 0) length += static_cast<size_t>(n);
    text[length] = '\0';
    close(fd);
}

// Whether `pid` ended (a zombie) and is the first process of a PID namespace below the host's: its
// "NSpid" names it in more than one namespace, and its number in the innermost one is 1.
bool isEndedSandbox(pid_t pid) {
    char path[64];
    char text[4096];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    readSmallFile(path, text, sizeof(text));
    // The state follows the name in parentheses, which may hold anything but ends at the last ')'.
    const char* close = std::strrchr(text, ')');
    if (!close || close[1] != ' ' || close[2] != 'Z') return false;
    std::snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    readSmallFile(path, text, sizeof(text));
    const char* line = std::strstr(text, "\nNSpid:");
    if (!line) return false;
    int numbers = 0;
    long last = 0;
    for (const char* at = line + 7; *at && *at != '\n';) {
        char* end = nullptr;
        const long number = std::strtol(at, &end, 10);
        if (end == at) break;
        ++numbers;
        last = number;
        at = end;
    }
    return numbers > 1 && last == 1;
}

}  // namespace

int reapEndedSandboxes() {
    // Every thread's children: a child is its parent thread's, and the one that takes in an orphan
    // may be any thread of the host.
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    int reaped = 0;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
        char path[300];
        std::snprintf(path, sizeof(path), "/proc/self/task/%s/children", task->d_name);
        char children[4096];
        readSmallFile(path, children, sizeof(children));
        for (const char* at = children; *at;) {
            char* end = nullptr;
            const long pid = std::strtol(at, &end, 10);
            if (end == at) break;
            at = end;
            if (pid > 0 && isEndedSandbox(static_cast<pid_t>(pid)) &&
                waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG | __WALL) == static_cast<pid_t>(pid))
                ++reaped;
        }
    }
    closedir(tasks);
    return reaped;
}

}  // namespace os
}  // namespace engine
