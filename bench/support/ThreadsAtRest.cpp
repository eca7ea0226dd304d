#include "bench/support/ThreadsAtRest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/support/Clocks.h"

namespace {

// The scheduling state letter of one thread ('R' running or ready, 'S' sleeping...), 0 when it
// cannot be read (the thread has ended meanwhile).
char threadState(int task, const char* name) {
    const int fd = openat(task, (std::string(name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[512];
    const ssize_t length = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (length <= 0) return 0;
    text[length] = '\0';
    // "tid (name) S ...": the name may hold spaces and parentheses, so the state follows the last ')'.
    const char* end = std::strrchr(text, ')');
    return end && end[1] == ' ' ? end[2] : 0;
}

// Whether every thread of the process but the caller is at rest; -1 when /proc cannot be read.
int othersAtRest(pid_t self) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    bool resting = true;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == self) continue;
        const char state = threadState(dirfd(tasks), entry->d_name);
        if (state == 'R' || state == 'W') {
            resting = false;
            break;
        }
    }
    closedir(tasks);
    return resting ? 1 : 0;
}

}  // namespace

namespace bench {

bool waitForOtherThreadsAtRest(double seconds) {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    const double deadline = wallSeconds() + seconds;
    for (;;) {
        const int resting = othersAtRest(self);
        if (resting != 0) return resting > 0;
        if (wallSeconds() > deadline) return false;
    }
}

}  // namespace bench
