#include "os/ui/BrowserEngine.h"

#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/foundation/Log.h"
#include "os/files/PlatformFiles.h"
#include "os/process/LaunchEnvironment.h"
#include "os/process/SandboxReaper.h"
#include "os/process/TerminationSignals.h"
#include "os/runloop/RunLoop.h"
#include "os/ui/OwnWindows.h"

namespace engine {
namespace os {
namespace ui {

namespace {

// How long the X server may take to say which display it took.
constexpr int kXServerStartMilliseconds = 20000;
// How long the exit waits for the engine's thread to end.
constexpr auto kShutDownWait = std::chrono::seconds(20);
// How long the exit gives the X server to end on SIGTERM before it ends it (milliseconds).
constexpr int kProcessGraceMs = 1000;
// How long one check of the pages' sandbox may take before it counts as failed by chance and its
// process is ended; the pause before the check is made again after a failure by chance, from the
// first (doubled after each) to the longest; how often a failure said before is said again.
constexpr int kSandboxCheckMs = 5000;
constexpr guint kSandboxCheckPauseMs = 100;
constexpr guint kSandboxCheckLongestPauseMs = 5000;
constexpr gint64 kSandboxCheckSayAgainMicroseconds = 60 * G_USEC_PER_SEC;
// How long the exit waits for the processes it ended to be gone (milliseconds).
constexpr int kProcessEndWaitMs = 5000;
// waitid's kind of id for a pidfd (P_PIDFD, which older headers do not name).
constexpr int kWaitForPidfd = 3;
// The most pages open at once: far below the X server's limit of clients (256), each page's process
// being one, and within what a machine runs beside the game.
constexpr int kMostPages = 32;
// Descriptors of this process a page takes (its process's connections and handles, about 6), and
// those kept for the rest of the process (its own, a window's, the game's connections).
constexpr rlim_t kDescriptorsPerPage = 8;
constexpr rlim_t kDescriptorsKept = 128;
// The module of the pages' guard, and where it is looked for: beside the build's libraries, else in
// "web-extension" beside the executable.
constexpr const char* kGuardModule = "libgamehost_web_page_guard.so";
#ifndef GAMEHOST_WEB_EXTENSION_DIR
#define GAMEHOST_WEB_EXTENSION_DIR ""
#endif

// What the launch prepared for the engine (prepareEnvironment): written once, before any other
// thread runs, and only read after. Made on first use: the launch may come from another file's
// static initialisation.
struct Preparation {
    bool prepared = false;
    pid_t owner = -1;              // the process that prepared (the only one that releases)
    int display = -1;              // the display number reserved for the private X server
    std::string displayLock;       // the reservation's lock file
    std::string displayProblem;    // why no display was reserved
    std::string sessionRuntime;    // the session's runtime folder (empty when it has none)
    std::string runtimeDirectory;  // the engine's private runtime folder (made when the engine starts)
};
Preparation& preparation() {
    static Preparation* made = new Preparation();  // kept until the process ends
    return *made;
}

// What the engine started, for its ending, kept without a lock: the ending at once reads it while
// the main thread or the engine's may hold any. Written by the engine's thread only; the process
// handles recorded stay open to the process's end (0 = none, else the handle + 1, so that the
// record is all zeros before anything runs).
constexpr size_t kMaxRecordedWebProcesses = 64;
struct EngineRecord {
    std::atomic<pid_t> thread;     // the engine's thread while it runs
    std::atomic<int> xServer;      // the X server's pidfd + 1
    std::atomic<pid_t> xServerId;  // and its process id (0 before it is there)
    std::atomic<bool> runtimeMade;  // the private runtime folder (named at launch) is there
    std::atomic<int> webProcesses[kMaxRecordedWebProcesses];  // the web processes' (and stand-ins') pidfds + 1
    // The check of the pages' sandbox under way: its process's pidfd + 1, and its process group.
    std::atomic<int> sandboxCheck;
    std::atomic<pid_t> sandboxCheckGroup;
};
EngineRecord g_record;
// The process's ending began (endingBegins).
std::atomic<bool> g_endingBegun{false};

// Records a web process for the ending (the engine's thread). Slots of processes that ended are
// taken again; with none free the process is not recorded (the ending still finds it among the
// engine's processes while it stays below them).
void recordWebProcess(int pidfd) {
    for (std::atomic<int>& slot : g_record.webProcesses) {
        const int held = slot.load() - 1;
        if (held >= 0) {
            pollfd p{held, POLLIN, 0};
            if (poll(&p, 1, 0) != 1) continue;  // still running
            slot.store(0);
            close(held);
        }
        slot.store(pidfd + 1);
        return;
    }
    close(pidfd);
}

// Raises the soft limit of descriptors to the hard one (a desktop session's soft limit is often
// 1024); how many pages it leaves room for.
int raiseDescriptorLimit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return kMostPages;
    if (files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    const rlim_t limit = files.rlim_cur;
    if (limit == RLIM_INFINITY) return kMostPages;
    const rlim_t room = limit > kDescriptorsKept ? (limit - kDescriptorsKept) / kDescriptorsPerPage : 0;
    return static_cast<int>(std::min<rlim_t>(room, kMostPages));
}

// Letters for the private runtime folder's name, which nobody can guess.
std::string randomName(std::mt19937& random, size_t length) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<size_t> pick(0, sizeof(kLetters) - 2);
    std::string name;
    for (size_t i = 0; i < length; ++i) name += kLetters[pick(random)];
    return name;
}

// Reserves a display number for the private X server, at random among many, so that servers of
// other processes starting and ending meanwhile (each removes its socket by name as it ends) never
// share it: the number's lock file, made as X servers make theirs and holding this process's id.
// Another server does not take a number whose lock names a live process; a lock left by a host
// that died is stale to them. The host's server is started on the number without a lock of its own.
bool reserveDisplay(std::mt19937& random, int* display, std::string* lockPath, std::string* error) {
    std::uniform_int_distribution<int> numbers(100, 30000);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int candidate = numbers(random);
        struct stat info {};
        if (lstat(("/tmp/.X11-unix/X" + std::to_string(candidate)).c_str(), &info) == 0) continue;
        const std::string lock = "/tmp/.X" + std::to_string(candidate) + "-lock";
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            *error = "cannot make " + lock + " (" + std::strerror(errno) + ")";
            return false;
        }
        char text[16];
        const int length = std::snprintf(text, sizeof(text), "%10ld\n", static_cast<long>(getpid()));
        const bool written = write(fd, text, static_cast<size_t>(length)) == length;
        close(fd);
        if (!written) {
            unlink(lock.c_str());
            *error = "cannot write " + lock;
            return false;
        }
        *display = candidate;
        *lockPath = lock;
        return true;
    }
    *error = "every display number tried is taken";
    return false;
}

int openProcess(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Forks a process of the engine's own (the X server, a check of the pages' sandbox) that an ending at
// once must know of. An ending at once holds the engine's thread where it is (the process's hold of
// every thread, then the engine's own): never between the fork and the process's record, where the
// process would be known to nothing that ends it (it is not one of WebKit's processes that the ending
// looks for). So every signal waits in this thread from just before the fork until the caller has
// made its record and calls release() (the destructor does too); the fork of a large process takes
// a while. The child has its signals as before, `deathSignal` when the engine's thread ends, and a
// process group of its own (set from both sides, so that it is the group's before anything ends
// it); one whose parent was gone before it began exits at once.
class RecordedFork {
public:
    explicit RecordedFork(int deathSignal) {
        sigset_t hold;
        sigfillset(&hold);
        pthread_sigmask(SIG_BLOCK, &hold, &_before);
        const pid_t parent = getpid();
        _pid = fork();
        _error = errno;
        if (_pid == 0) {
            pthread_sigmask(SIG_SETMASK, &_before, nullptr);
            prctl(PR_SET_PDEATHSIG, deathSignal);
            if (getppid() != parent) _exit(127);
            setpgid(0, 0);
        } else if (_pid > 0) {
            setpgid(_pid, _pid);
        }
    }
    ~RecordedFork() { release(); }
    RecordedFork(const RecordedFork&) = delete;
    RecordedFork& operator=(const RecordedFork&) = delete;

    // 0 in the child, the child's id in the parent, -1 when no process was made (error()).
    pid_t pid() const { return _pid; }
    int error() const { return _error; }
    // The signals come in again (the parent, once the process is recorded).
    void release() {
        if (_pid == 0 || _released) return;
        _released = true;
        pthread_sigmask(SIG_SETMASK, &_before, nullptr);
    }

private:
    sigset_t _before;
    pid_t _pid = -1;
    int _error = 0;
    bool _released = false;
};

// Ends the reservation of the launch (at exit, in the process that made it).
void releasePreparation() {
    if (preparation().owner != getpid() || preparation().displayLock.empty()) return;
    unlink(preparation().displayLock.c_str());
}

// Starts Xvfb on the reserved display; true once it is ready (it writes the number to -displayfd
// then). False when it ends first or does not get ready in time. The server gets SIGTERM when the
// thread that started it (the engine's) ends, should the process die without ending it. It is in a
// process group of its own: a Ctrl+C at the terminal reaches the host, which ends the server after
// the pages (GTK ends the process at once when its X server goes first).
bool startXServer(int display, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "no pipe for the X server";
        return false;
    }
    const std::string name = ":" + std::to_string(display);
    RecordedFork server(SIGTERM);
    const pid_t pid = server.pid();
    if (pid == 0) {
        if (dup2(fds[1], 3) != 3) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        close_range(4, ~0U, 0);
        execlp("Xvfb", "Xvfb", name.c_str(), "-nolock", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        server.release();
        close(fds[0]);
        *error = "cannot fork the X server";
        return false;
    }
    // Known to the ending from now on: an ending at once while the server starts ends it too.
    const int pidfd = openProcess(pid);
    g_record.xServerId.store(pid);
    if (pidfd >= 0) g_record.xServer.store(pidfd + 1);
    server.release();
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kXServerStartMilliseconds);
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0) break;  // it ended without a display
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (text.find('\n') == std::string::npos) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        *error = "the X server (Xvfb) did not start on " + name;
        return false;
    }
    return true;
}

// What one check of the pages' sandbox found: bubblewrap made one, it failed without saying that it
// never can (ended by a signal, such as the kernel's memory killer's; a process or namespace limit
// met for the moment; no memory; a check that did not finish in time; anything it does not say is
// for good), or it cannot make one here at all: it is not installed, or it says that user
// namespaces are not available. `why` says what happened otherwise.
struct SandboxCheckResult {
    enum class Outcome { Works, Passing, Cannot } outcome = Outcome::Passing;
    std::string why;
};

// Why bubblewrap can never make the sandbox here, from its own words (in the C locale), or null
// when they say no such thing: the kernel has no user namespaces, does not let users make them, or a
// security module keeps them from users; or the system does not permit the namespaces or mounts it
// makes at all (a container's policy: "Creating new namespace failed: Operation not permitted",
// "Can't mount proc ...: Operation not permitted"). A policy stays as it is for the run, unlike a
// limit met for the moment (EAGAIN, ENOMEM, ENOSPC), which is a passing failure.
const char* sandboxNeverRunsBecause(const std::string& text) {
    for (const char* never : {"does not allow non-privileged user namespaces", "does not support user namespaces",
                              "setting up uid map: Permission denied"})
        if (text.find(never) != std::string::npos) return "user namespaces are not available here";
    if (text.find("Operation not permitted") != std::string::npos)
        return "the system does not permit the sandbox's namespaces or mounts";
    return nullptr;
}

// The first line of what a process said, without its end of line (a short one).
std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (line.size() > 200) line = line.substr(0, 200) + "...";
    return line;
}

// What a check's process ended with: the errno of an exec that failed (0 when it ran), its wait
// status, what it said, and whether it was ended for taking too long.
SandboxCheckResult sandboxCheckResult(int execError, int status, const std::string& errors, bool tooLong) {
    SandboxCheckResult check;
    if (execError == ENOENT) {
        check.outcome = SandboxCheckResult::Outcome::Cannot;
        check.why = "bwrap is not installed";
        return check;
    }
    if (execError != 0) {
        check.why = std::string("bwrap could not be started: ") + std::strerror(execError);
        return check;
    }
    if (tooLong) {
        check.why = "bwrap did not finish within " + std::to_string(kSandboxCheckMs / 1000) + " s and was ended";
        return check;
    }
    const std::string said = firstLine(errors);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        check.outcome = SandboxCheckResult::Outcome::Works;
    } else if (WIFSIGNALED(status)) {
        check.why = std::string("bwrap was ended by ") + strsignal(WTERMSIG(status));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) > 128 && said.empty()) {
        // bubblewrap says so the sandbox's own process was ended by a signal.
        check.why = std::string("the sandbox's process was ended by ") + strsignal(WEXITSTATUS(status) - 128);
    } else {
        const char* never = sandboxNeverRunsBecause(said);
        check.outcome = never ? SandboxCheckResult::Outcome::Cannot : SandboxCheckResult::Outcome::Passing;
        check.why = (never ? std::string(never) + ": " : std::string()) + "bwrap exited with status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status) +
                    (said.empty() ? std::string() : ": " + said);
    }
    return check;
}

// A check of the pages' sandbox under way: bubblewrap run once as the pages' sandbox would need it
// (it needs user namespaces), in a process group of its own.
struct SandboxCheckProcess {
    pid_t pid = -1;
    int pidfd = -1;
    int errors = -1;     // what it says (its standard error), read once it ended
    int execError = -1;  // the errno of an exec that failed (an exec that works closes it)
};

// Starts a check; false when no process could be made for it (with errno).
bool startSandboxCheckProcess(SandboxCheckProcess* check) {
    int errors[2];
    int execError[2];
    if (pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    if (pipe2(execError, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        close(errors[0]);
        close(errors[1]);
        errno = error;
        return false;
    }
    // Its errors in the C locale, whatever the player's: they are read.
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0 && std::strncmp(*entry, "LANGUAGE=", 9) != 0)
            environment.push_back(*entry);
    environment.push_back("LC_ALL=C");
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    const char* const argv[] = {"bwrap", "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "true", nullptr};
    // As the X server: an ending at once knows of it (the stand-in of a bubblewrap that hangs is no
    // process the ending looks for otherwise).
    RecordedFork checkProcess(SIGKILL);
    const pid_t pid = checkProcess.pid();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        if (dup2(errors[1], 2) != 2 || dup2(execError[1], 3) != 3) _exit(127);
        fcntl(3, F_SETFD, FD_CLOEXEC);
        close_range(4, ~0U, 0);
        execvpe(argv[0], const_cast<char* const*>(argv), envp.data());
        const int error = errno;
        if (write(3, &error, sizeof(error)) < 0) _exit(127);
        _exit(127);
    }
    close(errors[1]);
    close(execError[1]);
    int pidfd = -1;
    if (pid > 0) {
        pidfd = openProcess(pid);
        if (pidfd >= 0) {
            g_record.sandboxCheckGroup.store(pid);
            g_record.sandboxCheck.store(pidfd + 1);
        }
    }
    const int openError = errno;
    checkProcess.release();
    if (pidfd < 0) {
        const int error = pid > 0 ? openError : checkProcess.error();
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(errors[0]);
        close(execError[0]);
        errno = error;
        return false;
    }
    check->pid = pid;
    check->pidfd = pidfd;
    check->errors = errors[0];
    check->execError = execError[0];
    return true;
}

// Ends what is left of the check's process group (while its first process is not reaped, the
// group's number is still its own).
void endSandboxCheckGroup(int pidfd, pid_t group) {
    siginfo_t info{};
    if (group > 0 && waitid(static_cast<idtype_t>(kWaitForPidfd), static_cast<id_t>(pidfd), &info,
                            WEXITED | WNOHANG | WNOWAIT) == 0)
        kill(-group, SIGKILL);
    syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

// Once its process ended: reaps it and reads what came of it; the check is no longer under way.
SandboxCheckResult finishSandboxCheck(SandboxCheckProcess* check, bool tooLong) {
    g_record.sandboxCheck.store(0);
    g_record.sandboxCheckGroup.store(0);
    endSandboxCheckGroup(check->pidfd, check->pid);  // what it left running (a stand-in's children)
    siginfo_t info{};
    // Another part of the process may have reaped it (a wait for any child): then how it ended is
    // not known, which is no answer.
    const bool seen =
        waitid(static_cast<idtype_t>(kWaitForPidfd), static_cast<id_t>(check->pidfd), &info, WEXITED) == 0 &&
        info.si_pid != 0;
    int status = 0;
    if (info.si_code == CLD_EXITED) status = W_EXITCODE(info.si_status, 0);
    else status = info.si_status & 0x7f;  // the signal, as a wait status
    int execError = 0;
    if (read(check->execError, &execError, sizeof(execError)) != static_cast<ssize_t>(sizeof(execError))) execError = 0;
    std::string errors;
    char buffer[1024];
    for (ssize_t n; errors.size() < 4096 && (n = read(check->errors, buffer, sizeof(buffer))) > 0;)
        errors.append(buffer, static_cast<size_t>(n));
    close(check->pidfd);
    close(check->errors);
    close(check->execError);
    *check = SandboxCheckProcess();
    if (!seen) return SandboxCheckResult{SandboxCheckResult::Outcome::Passing, "how bwrap ended could not be read"};
    return sandboxCheckResult(execError, status, errors, tooLong);
}

std::string linkTarget(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The ending of the engine's processes and folders works without allocating and without any lock:
// the ending at once runs it while another thread may hold any (the allocator's too), and the
// engine's thread is held still by then, wherever it was (see holdEngineThread).

// The decimal digits of `value` appended to `out` (of `size` bytes, kept NUL-terminated).
void appendNumber(char* out, size_t size, long value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < sizeof(digits));
    size_t length = std::strlen(out);
    while (n > 0 && length + 1 < size) out[length++] = digits[--n];
    out[length] = '\0';
}

void appendText(char* out, size_t size, const char* text) {
    size_t length = std::strlen(out);
    while (*text && length + 1 < size) out[length++] = *text++;
    out[length] = '\0';
}

// "/proc/<pid>/<entry>".
void procPath(char* out, size_t size, pid_t pid, const char* entry) {
    out[0] = '\0';
    appendText(out, size, "/proc/");
    appendNumber(out, size, pid);
    appendText(out, size, "/");
    appendText(out, size, entry);
}

bool parseNumber(const char* text, size_t length, long* value) {
    if (length == 0) return false;
    long parsed = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9' || parsed > 100000000L) return false;
        parsed = parsed * 10 + (text[i] - '0');
    }
    *value = parsed;
    return true;
}

// Room for an ending: the system's processes as read from /proc, and the engine's found among them.
struct ProcessScratch {
    static constexpr size_t kMaxProcesses = size_t{1} << 15;
    static constexpr size_t kMaxEnded = 256;
    pid_t pids[kMaxProcesses];
    pid_t parents[kMaxProcesses];
    bool ended[kMaxProcesses];  // gone but for its parent's wait (a zombie)
    size_t count = 0;
    pid_t found[kMaxEnded];
    int pidfds[kMaxEnded];
    pid_t openedIds[kMaxEnded];  // the process ids of pidfds
    size_t opened = 0;
};

// The ending at once's room, there before it is needed (nothing is allocated then).
ProcessScratch g_atOnceScratch;

// Hands the names of the entries of an open folder to visit(name), from where the folder's reading
// stands, while it answers true. Raw system calls only: nothing is allocated.
template <typename Visit>
void forEachDirectoryEntry(int directory, Visit&& visit) {
    alignas(8) char entries[4096];
    for (;;) {
        const long got = syscall(SYS_getdents64, directory, entries, sizeof(entries));
        if (got <= 0) return;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            if (!visit(entry->d_name)) return;
        }
    }
}

// The processes of the system, each with its parent (as many as there is room for).
void readProcesses(ProcessScratch& scratch) {
    scratch.count = 0;
    const int directory = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return;
    forEachDirectoryEntry(directory, [&scratch](const char* name) {
        long pid = 0;
        if (!parseNumber(name, std::strlen(name), &pid)) return true;
        char path[64];
        procPath(path, sizeof(path), static_cast<pid_t>(pid), "stat");
        const int stat = open(path, O_RDONLY | O_CLOEXEC);
        if (stat < 0) return true;
        char text[512];
        const ssize_t n = read(stat, text, sizeof(text));
        close(stat);
        if (n <= 0) return true;
        // "<pid> (<name>) <state> <parent> ...": the name may hold anything, ")" too.
        const char* end = static_cast<const char*>(memrchr(text, ')', static_cast<size_t>(n)));
        const char* stop = text + n;
        if (!end || end + 4 >= stop) return true;
        const char* parentText = end + 4;
        const char* parentEnd = parentText;
        while (parentEnd < stop && *parentEnd >= '0' && *parentEnd <= '9') ++parentEnd;
        long parent = 0;
        if (!parseNumber(parentText, static_cast<size_t>(parentEnd - parentText), &parent)) return true;
        if (scratch.count == ProcessScratch::kMaxProcesses) return false;
        scratch.pids[scratch.count] = static_cast<pid_t>(pid);
        scratch.parents[scratch.count] = static_cast<pid_t>(parent);
        scratch.ended[scratch.count] = end[2] == 'Z';
        ++scratch.count;
        return true;
    });
    close(directory);
}

bool endsWith(const char* text, size_t length, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return length >= n && std::memcmp(text + length - n, suffix, n) == 0;
}

// The program `pid` runs, NUL-terminated in `exe` (empty when it cannot be read); its length.
size_t readProgram(pid_t pid, char (&exe)[4096]) {
    char path[64];
    procPath(path, sizeof(path), pid, "exe");
    const ssize_t n = readlink(path, exe, sizeof(exe) - 1);
    const size_t length = n > 0 ? static_cast<size_t>(n) : 0;
    exe[length] = '\0';
    return length;
}

// Whether the child `pid` is one the engine started: WebKit's own processes, bubblewrap, the D-Bus
// proxy. One that has ended is known by its name (what it ran can no longer be read).
bool startedByEngine(pid_t pid, bool ended) {
    if (ended) {
        char path[64];
        procPath(path, sizeof(path), pid, "stat");
        const int stat = open(path, O_RDONLY | O_CLOEXEC);
        if (stat < 0) return false;
        char text[128];
        const ssize_t n = read(stat, text, sizeof(text) - 1);
        close(stat);
        if (n <= 0) return false;
        text[n] = '\0';
        const char* name = std::strchr(text, '(');
        if (!name) return false;
        ++name;
        return std::strncmp(name, "bwrap)", 6) == 0 || std::strncmp(name, "WebKit", 6) == 0 ||
               std::strncmp(name, "xdg-dbus-proxy)", 15) == 0;
    }
    char exe[4096];
    const size_t length = readProgram(pid, exe);
    if (length == 0) return false;
    if (std::strstr(exe, "/webkit2gtk-4.1/WebKit") != nullptr || endsWith(exe, length, "/bwrap") ||
        std::strstr(exe, "/xdg-dbus-proxy") != nullptr)
        return true;
    // A child still running this program is one forked to start one of those (or the X server)
    // that has not yet become it.
    char self[4096];
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof(self) - 1);
    return selfLength == static_cast<ssize_t>(length) && std::memcmp(self, exe, length) == 0;
}

// The engine's processes, each as a pidfd: the children of this process that it started and
// everything they started, in the pages' sandbox too, also those that ended and wait to be reaped.
// All are opened before any of them is ended, so that none is missed (a process whose parent ends
// moves to another parent).
void findEngineProcesses(ProcessScratch& scratch) {
    readProcesses(scratch);
    const pid_t self = getpid();
    size_t found = 0;
    for (size_t i = 0; i < scratch.count && found < ProcessScratch::kMaxEnded; ++i)
        if (scratch.parents[i] == self && startedByEngine(scratch.pids[i], scratch.ended[i]))
            scratch.found[found++] = scratch.pids[i];
    for (size_t next = 0; next < found; ++next) {
        for (size_t i = 0; i < scratch.count && found < ProcessScratch::kMaxEnded; ++i)
            if (scratch.parents[i] == scratch.found[next]) scratch.found[found++] = scratch.pids[i];
    }
    scratch.opened = 0;
    for (size_t i = 0; i < found; ++i) {
        const int pidfd = openProcess(scratch.found[i]);
        if (pidfd < 0) continue;
        scratch.openedIds[scratch.opened] = scratch.found[i];
        scratch.pidfds[scratch.opened++] = pidfd;
    }
}

// Holds still the pages' processes of the engine, also those still starting. Only those: GTK's
// thread waits for what starts them (a sandbox, the bus's proxy) and may ask the network process as
// the pages close and the engine stops; the pages' processes it only tells.
void holdPagesStill(ProcessScratch& scratch) {
    findEngineProcesses(scratch);
    for (size_t i = 0; i < scratch.opened; ++i) {
        char exe[4096];
        readProgram(scratch.openedIds[i], exe);
        if (std::strstr(exe, "/webkit2gtk-4.1/WebKitWebProcess") != nullptr)
            syscall(SYS_pidfd_send_signal, scratch.pidfds[i], SIGSTOP, nullptr, 0);
        close(scratch.pidfds[i]);
    }
}

// Waits until every process of `pidfds` has ended, `waitMs` at most; whether they all have.
bool waitEnded(const int* pidfds, size_t count, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    pollfd waiting[ProcessScratch::kMaxEnded + kMaxRecordedWebProcesses];
    size_t left = 0;
    for (size_t i = 0; i < count && left < sizeof(waiting) / sizeof(waiting[0]); ++i)
        waiting[left++] = pollfd{pidfds[i], POLLIN, 0};
    while (left > 0) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (wait.count() <= 0) return false;
        if (poll(waiting, left, static_cast<int>(wait.count())) < 0 && errno != EINTR) return false;
        size_t still = 0;
        for (size_t i = 0; i < left; ++i)
            if (!(waiting[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
                waiting[still++] = pollfd{waiting[i].fd, POLLIN, 0};
        left = still;
    }
    return true;
}

// Ends the processes of `pidfds`: those still there after `graceMs` get SIGKILL; returns once all
// are gone (a while at most). Those that were this process's children are reaped: none goes on to
// the system's init as a process that ended and was never waited for.
void endProcesses(const int* pidfds, size_t count, int graceMs) {
    if (!waitEnded(pidfds, count, graceMs)) {
        for (size_t i = 0; i < count; ++i) syscall(SYS_pidfd_send_signal, pidfds[i], SIGKILL, nullptr, 0);
        waitEnded(pidfds, count, kProcessEndWaitMs);
    }
    for (size_t i = 0; i < count; ++i) {
        siginfo_t info {};
        waitid(static_cast<idtype_t>(kWaitForPidfd), static_cast<id_t>(pidfds[i]), &info, WEXITED | WNOHANG);
    }
}

// Reaps the sandboxes of pages whose processes ended: the bubblewrap process that runs as the
// first of a sandbox's processes is left to the host when its own wrapper ends first (the host
// takes in orphans of the engine, see the constructor). Only those: the others that end are
// WebKit's children, reaped by GLib. The engine's thread.
void reapEndedSandboxes() {
    auto scratch = std::make_unique<ProcessScratch>();
    readProcesses(*scratch);
    const pid_t self = getpid();
    for (size_t i = 0; i < scratch->count; ++i) {
        if (scratch->parents[i] != self || !scratch->ended[i] || !startedByEngine(scratch->pids[i], true)) continue;
        char path[64];
        procPath(path, sizeof(path), scratch->pids[i], "status");
        const int status = open(path, O_RDONLY | O_CLOEXEC);
        if (status < 0) continue;
        char text[4096];
        const ssize_t n = read(status, text, sizeof(text) - 1);
        close(status);
        if (n <= 0) continue;
        text[n] = '\0';
        // "NSpid:\t<here>\t<in its own namespace>": the first process of a namespace of its own.
        const char* ids = std::strstr(text, "\nNSpid:");
        const char* line = ids ? ids + 7 : nullptr;
        const char* lineEnd = line ? std::strchr(line, '\n') : nullptr;
        int numbers = 0;
        for (const char* c = line; c && c < lineEnd; ++c)
            if (*c >= '0' && *c <= '9' && (c[-1] == '\t' || c[-1] == ' ')) ++numbers;
        if (numbers >= 2) waitpid(scratch->pids[i], nullptr, WNOHANG);
    }
}

// Removes the entry `name` of the folder `parent`, a folder with everything in it; links are
// removed, never followed. Whether it is gone.
bool removeTreeAt(int parent, const char* name, int depth) {
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    const int directory = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) return false;
    // Entries removed while the folder is read may make it skip others: it is read again until a
    // pass removes nothing.
    for (bool removed = true; removed && depth < 16;) {
        removed = false;
        lseek(directory, 0, SEEK_SET);
        forEachDirectoryEntry(directory, [&](const char* name) {
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
                removeTreeAt(directory, name, depth + 1))
                removed = true;
            return true;
        });
    }
    close(directory);
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

void removeTree(const char* path) {
    if (path && *path) removeTreeAt(AT_FDCWD, path, 0);
}

// Makes the engine's private runtime folder, where WebKit writes, per web process, what its
// sandbox needs (GLib's user runtime folder, which the launch pointed at it). The entries of the
// session's runtime folder (sound servers' sockets) are linked into it, so pages reach them as
// before. False when it cannot be made (another file has its name).
bool makeRuntimeDirectory(const std::string& directory, const std::string& session) {
    // Known to the ending before it is there: an ending at once may come as it is made.
    g_record.runtimeMade.store(true);
    if (directory.empty() || mkdir(directory.c_str(), 0700) != 0) {
        g_record.runtimeMade.store(false);  // another file has the name: not ours to remove
        engine::log("web view: no private runtime folder (%s)", std::strerror(errno));
        return false;
    }
    if (DIR* entries = session.empty() ? nullptr : opendir(session.c_str())) {
        while (dirent* entry = readdir(entries)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name == ".flatpak" || name.rfind("gamehost-web-", 0) == 0) continue;
            if (symlink((session + "/" + name).c_str(), (directory + "/" + name).c_str()) != 0) continue;
        }
        closedir(entries);
    }
    return true;
}

// The folder holding the pages' guard; empty when it cannot be found.
std::string guardModuleDirectory() {
    std::vector<std::string> candidates;
    if (*GAMEHOST_WEB_EXTENSION_DIR) candidates.push_back(GAMEHOST_WEB_EXTENSION_DIR);
    const std::string exe = linkTarget("/proc/self/exe");
    if (!exe.empty()) candidates.push_back(exe.substr(0, exe.rfind('/')) + "/web-extension");
    for (const std::string& directory : candidates)
        if (access((directory + "/" + kGuardModule).c_str(), R_OK) == 0) return directory;
    return std::string();
}

// Answers the local files the pages of the process's web views load (see setResourcePolicy).
std::mutex g_policyMutex;
BrowserEngine::ResourcePolicy g_resourcePolicy;

// One web process's guard: its questions, one line each, and the process itself.
struct GuardConnection {
    GSocketConnection* connection = nullptr;
    GDataInputStream* input = nullptr;
    ~GuardConnection() {
        if (input) g_object_unref(input);
        if (connection) g_object_unref(connection);
    }
};

void readQuestion(std::shared_ptr<GuardConnection> guard);

void answer(const std::shared_ptr<GuardConnection>& guard, bool allowed) {
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(guard->connection));
    g_output_stream_write_all(output, allowed ? "1\n" : "0\n", 2, nullptr, nullptr, nullptr);
}

void onQuestion(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<GuardConnection>> held(static_cast<std::shared_ptr<GuardConnection>*>(data));
    std::shared_ptr<GuardConnection> guard = *held;
    gsize length = 0;
    gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
    if (!line) return;  // the process closed its end (or is gone)
    const std::string text(line, length);
    g_free(line);
    const size_t first = text.find('\t');
    const size_t second = first == std::string::npos ? std::string::npos : text.find('\t', first + 1);
    if (second == std::string::npos) {
        answer(guard, false);
    } else {
        const uint64_t pageId = std::strtoull(text.substr(0, first).c_str(), nullptr, 10);
        const std::string pageURL = text.substr(first + 1, second - first - 1);
        const std::string url = text.substr(second + 1);
        // The views live on the main thread; the answer goes back from the engine's.
        engine::os::RunLoop::main().post([guard, pageId, pageURL, url] {
            BrowserEngine::ResourcePolicy policy;
            {
                std::lock_guard<std::mutex> lock(g_policyMutex);
                policy = g_resourcePolicy;
            }
            const bool allowed = policy && policy(pageId, pageURL, url);
            BrowserEngine::shared().post([guard, allowed] { answer(guard, allowed); });
        });
    }
    readQuestion(guard);
}

void readQuestion(std::shared_ptr<GuardConnection> guard) {
    GDataInputStream* input = guard->input;
    g_data_input_stream_read_line_async(input, G_PRIORITY_DEFAULT, nullptr, onQuestion,
                                        new std::shared_ptr<GuardConnection>(std::move(guard)));
}

// A process the engine starts tells it its id first thing, through a socket of its own: one byte
// whose sender's credentials the kernel adds. WebKit reads it once the socket is readable, and ends
// this whole process (a trap) when it finds the socket closed with nothing in it: the process died
// as it started (killed, crashed, picked by the kernel's memory killer). The engine's main loop
// polls through pollForProcessesThatDied, which puts in place of such a socket one from which a
// stand-in process of the host says its own id, as the process that died would have: WebKit then
// finds that process's connection closed as after any crash, and its pages hear that their
// process ended.
GPollFunc g_systemPoll = nullptr;

// Whether `fd` is such a socket, closed by its process before it said its id.
bool isSilentIdSocket(int fd) {
    int value = 0;
    socklen_t length = sizeof(value);
    if (getsockopt(fd, SOL_SOCKET, SO_PASSCRED, &value, &length) != 0 || value == 0) return false;
    length = sizeof(value);
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_UNIX) return false;
    length = sizeof(value);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_SEQPACKET) return false;
    char byte = 0;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Puts in place of the socket `fd` one from which a stand-in process says its id. The stand-in
// holds nothing else of the host, ends once WebKit let go of the socket (or with the host's
// engine's thread), and is reaped by the engine's loop. False when it could not be made.
bool standInAt(int fd) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const int on = 1;
    setsockopt(pair[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    const pid_t parent = getpid();
    const pid_t standIn = fork();
    if (standIn == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        const int own = pair[1];
        if (own > 3) close_range(3, static_cast<unsigned>(own - 1), 0);
        close_range(static_cast<unsigned>(own + 1), ~0U, 0);
        const char said = 0;
        if (send(own, &said, 1, MSG_NOSIGNAL) == 1) {
            for (;;) {
                char byte = 0;
                const ssize_t got = read(own, &byte, 1);
                if (got == 0 || (got < 0 && errno != EINTR)) break;
            }
        }
        _exit(0);
    }
    close(pair[1]);
    if (standIn < 0) {
        close(pair[0]);
        return false;
    }
    // The ending ends it with the web processes: it would otherwise last until WebKit let go of the
    // socket, the process's exit (it is not known by its program, which is the host's own).
    const int pidfd = openProcess(standIn);
    if (pidfd >= 0) recordWebProcess(pidfd);
    // As WebKit made its own: read without blocking, not inherited.
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(pair[0], F_SETFL, status);
    const int given = dup3(pair[0], fd, O_CLOEXEC);
    close(pair[0]);
    g_child_watch_add(standIn, [](GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }, nullptr);
    return given == fd;
}

// Puts in place of the socket `fd` one that never becomes readable: WebKit waits on for an id that
// does not come, and its page hears nothing. As the process ends, when the ending ends that page
// anyway: a stand-in's fork takes a while in a large process, and holds every other thread's
// allocations meanwhile (the run's teardown among them). False when it could not be done.
bool silenceAt(int fd) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(pair[0], F_SETFL, status);
    const int given = dup3(pair[0], fd, O_CLOEXEC);
    close(pair[0]);
    // The other end stays open to the process's end: the socket never reads as closed.
    return given == fd;
}

gint pollForProcessesThatDied(GPollFD* fds, guint count, gint timeout) {
    const gint ready = g_systemPoll(fds, count, timeout);
    if (ready <= 0) return ready;
    gint left = ready;
    for (guint i = 0; i < count; ++i) {
        if (!(fds[i].revents & (G_IO_IN | G_IO_HUP)) || !isSilentIdSocket(fds[i].fd)) continue;
        if (g_endingBegun.load() && silenceAt(fds[i].fd)) {
            fds[i].revents = 0;
            --left;
            continue;
        }
        if (!standInAt(fds[i].fd)) {
            engine::log("web view: a process of the browser engine ended as it started, and no stand-in could be made "
                        "for it (%s)", std::strerror(errno));
            continue;
        }
        engine::log("web view: a process of the browser engine ended as it started; its pages are told it ended");
        // Readable once the stand-in has said its id.
        fds[i].revents = 0;
        --left;
    }
    return left;
}

// Downloads are never made: a page that answers with something to save shows nothing.
void cancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

}  // namespace

namespace {

// The engine once started (for a second signal's clean-up, which must not start it).
std::atomic<BrowserEngine*> g_engine{nullptr};
// Set as the process ends at once: its threads are about to go with it.
std::atomic<bool> g_endingAtOnce{false};
XIOErrorHandler g_gdkConnectionLost = nullptr;
// GTK's connection to the pages' X server (the engine's own).
std::atomic<Display*> g_pagesDisplay{nullptr};

// GDK ends the process (_exit(1)) when a connection to an X server breaks: GTK cannot go on without
// it. As the process ends at once, the engine's own server was ended on purpose: GTK's thread waits
// for the end instead of taking the process's exit status. Another loss (the pages' server gone, or
// the desktop's under a window) ends the run at once too, with a last line that says which and
// exit status 1: what the host started ends and its folders and reservation go, as after a second
// signal. Without the termination signals' thread (a program other than the host), GDK's exit.
int onXConnectionLost(Display* display) {
    if (g_endingAtOnce.load())
        for (;;) pause();
    const char* name = DisplayString(display);
    char reason[192];
    if (display == g_pagesDisplay.load())
        std::snprintf(reason, sizeof(reason), "the web views' X server %s is gone", name ? name : "");
    else
        std::snprintf(reason, sizeof(reason), "the connection to the X server %s was lost", name ? name : "");
    TerminationSignals::endAtOnce(1, reason);
    return g_gdkConnectionLost ? g_gdkConnectionLost(display) : 0;
}

// The engine's thread is held still while the process ends at once: the processes ended under it
// and the X server gone, GTK and WebKit would otherwise end the process first with a status of
// their own (a sandbox ended as WebKit reads its process id is a fatal error to it, a lost X
// connection GDK's exit with 1) or start more. Held wherever it is, it may hold any lock; nothing
// of the ending takes one.
int holdSignal() { return SIGRTMIN + 4; }
std::atomic<bool> g_engineThreadHeld{false};
// How long the ending waits for the engine's thread to be held.
constexpr int kHoldWaitMs = 500;
// How often the sandboxes' processes that ended below the host are reaped.
constexpr guint kSandboxReapSeconds = 2;
// How many times the ending looks for the engine's processes at most.
constexpr int kEndingRounds = 4;

void holdStill(int) {
    // Only the engine's thread, and only as the process ends at once (the signal sent from
    // elsewhere does nothing).
    if (!g_endingAtOnce.load() || static_cast<pid_t>(syscall(SYS_gettid)) != g_record.thread.load()) return;
    g_engineThreadHeld.store(true);
    for (;;) pause();  // every signal is held back here: none wakes it
}

void installHoldStill() {
    struct sigaction action {};
    action.sa_handler = holdStill;
    sigfillset(&action.sa_mask);
    sigaction(holdSignal(), &action, nullptr);
}

void holdEngineThread() {
    const pid_t thread = g_record.thread.load();
    if (thread <= 0 || syscall(SYS_tgkill, getpid(), thread, holdSignal()) != 0) return;
    TerminationSignals::waitAtMost(kHoldWaitMs, [] { return g_engineThreadHeld.load(); });
}

// Ends what the engine started: its processes, the pages' own among them (all at once, with SIGKILL,
// and waited for together), then the X server, and removes the runtime folder and the X server's
// socket should it be left. Reads only the record and the launch's preparation: the at-once ending
// and the exit's may run at once.
void endEngine(ProcessScratch& scratch) {
    // A check of the pages' sandbox under way, and what it started: it may hang (stopped, or its
    // sandbox hung), and a stand-in for bubblewrap is no process of the engine that is looked for.
    const int check = g_record.sandboxCheck.load() - 1;
    if (check >= 0) {
        endSandboxCheckGroup(check, g_record.sandboxCheckGroup.load());
        endProcesses(&check, 1, 0);
    }
    // A process may start another as it is ended (a sandbox's wrapper its first process): the
    // engine's processes are looked for again until none is left.
    for (int round = 0; round < kEndingRounds; ++round) {
        findEngineProcesses(scratch);
        if (round > 0 && scratch.opened == 0) break;
        int ending[ProcessScratch::kMaxEnded + kMaxRecordedWebProcesses];
        size_t count = 0;
        for (size_t i = 0; i < scratch.opened; ++i) ending[count++] = scratch.pidfds[i];
        // Web processes do not end by themselves while a script runs on; nor does their sandbox.
        if (round == 0) {
            for (const std::atomic<int>& slot : g_record.webProcesses) {
                const int pidfd = slot.load() - 1;
                if (pidfd >= 0) ending[count++] = pidfd;
            }
        }
        endProcesses(ending, count, 0);
        for (size_t i = 0; i < scratch.opened; ++i) close(scratch.pidfds[i]);
    }
    // What the server runs below it (the shell that compiles its keymap as it starts) ends first: left
    // to end by itself after the server, it ends after the ending's last look, a process the host
    // (its subreaper then) never reaps.
    const int server = g_record.xServer.load() - 1;
    if (server >= 0) {
        readProcesses(scratch);
        size_t found = 0;
        const pid_t serverId = g_record.xServerId.load();
        for (size_t next = 0; serverId > 0 && next <= found; ++next) {
            const pid_t parent = next == 0 ? serverId : scratch.found[next - 1];
            for (size_t i = 0; i < scratch.count && found < ProcessScratch::kMaxEnded; ++i)
                if (scratch.parents[i] == parent) scratch.found[found++] = scratch.pids[i];
        }
        scratch.opened = 0;
        for (size_t i = 0; i < found; ++i) {
            const int pidfd = openProcess(scratch.found[i]);
            if (pidfd >= 0) scratch.pidfds[scratch.opened++] = pidfd;
        }
        endProcesses(scratch.pidfds, scratch.opened, 0);
        for (size_t i = 0; i < scratch.opened; ++i) close(scratch.pidfds[i]);
    }
    // The server removes its socket as it ends on SIGTERM.
    if (server >= 0) {
        syscall(SYS_pidfd_send_signal, server, SIGTERM, nullptr, 0);
        endProcesses(&server, 1, kProcessGraceMs);
    }
    if (preparation().display >= 0) {
        // The display is still reserved: a socket left under its number is the server's.
        char socketPath[64] = "/tmp/.X11-unix/X";
        appendNumber(socketPath, sizeof(socketPath), preparation().display);
        unlink(socketPath);
    }
    if (g_record.runtimeMade.load()) removeTree(preparation().runtimeDirectory.c_str());
}

}  // namespace

struct BrowserEngine::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    enum class Phase { Starting, Running, Failed, Stopped } phase = Phase::Starting;
    std::string failure;
    // Posted while the engine starts, with what runs should the start fail.
    std::vector<std::pair<std::function<void()>, std::function<void()>>> early;
    GMainLoop* loop = nullptr;
    bool finished = false;  // the thread's work is over
    bool begun = false;     // the thread has taken the default main context (or found it taken)
    std::thread thread;
    std::vector<std::string> readable;  // directories the pages' sandbox may read
    bool guarded = false;               // the web processes carry the guard
    GSocketService* guardService = nullptr;
    // The pages' sandbox, on the engine's thread only: whether pages may open (its check
    // answered), what waits for that, and the folders of the guard it shows the web processes.
    bool pagesMayOpen = false;
    std::vector<std::function<void()>> waitingForPages;
    std::string guardFolder;
    std::string guardDirectory;
    // Its check: the one under way (none: no pid), how many were made and how many failed, its time
    // running out and whether it ran out, the pause before the next one after a failure by chance,
    // and the last failure (and the last one said, and when).
    SandboxCheckProcess check;
    int checks = 0;
    int checkFailures = 0;
    guint checkTooLong = 0;
    bool checkTookTooLong = false;
    guint checkPauseMs = kSandboxCheckPauseMs;
    std::string checkFailure;
    std::string checkFailureSaid;
    gint64 checkFailureSaidAt = 0;
};

void BrowserEngine::prepareEnvironment() {
    Preparation& prepared = preparation();
    if (prepared.prepared) return;
    LaunchEnvironment::record();
    prepared.prepared = true;
    prepared.owner = getpid();
    std::random_device seed;
    std::mt19937 random(seed());
    // The desktop's startup notification is not the pages' server's (GTK takes it from the
    // environment, and removes it, when it opens its first display).
    unsetenv("DESKTOP_STARTUP_ID");
    // No accessibility bus to look for, here or in the pages' processes (which said on every run
    // that they could not reach one): the pages are pictures in the game's frame.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
    // Pages are drawn in shared memory: no EGL display of the engine in this process, where it
    // would share (and at its end terminate) the surfaceless display the GL view draws with.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    // GTK and WebKit's web processes find the private X server through DISPLAY; the desktop's
    // display stays in the launch environment.
    if (reserveDisplay(random, &prepared.display, &prepared.displayLock, &prepared.displayProblem))
        setenv("DISPLAY", (":" + std::to_string(prepared.display)).c_str(), 1);
    // GLib reads its user runtime folder once: the private folder's name is given to it now and
    // the session's put back for the rest of the process (sound servers' sockets are found there).
    prepared.sessionRuntime = LaunchEnvironment::value("XDG_RUNTIME_DIR");
    const std::string base = prepared.sessionRuntime.empty() ? std::string(g_get_tmp_dir()) : prepared.sessionRuntime;
    prepared.runtimeDirectory = base + "/gamehost-web-" + randomName(random, 12);
    setenv("XDG_RUNTIME_DIR", prepared.runtimeDirectory.c_str(), 1);
    const std::string seen = g_get_user_runtime_dir();
    if (prepared.sessionRuntime.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", prepared.sessionRuntime.c_str(), 1);
    // Still the folder of the pages' guard.
    if (seen != prepared.runtimeDirectory)
        engine::log("web view: WebKit keeps its runtime files in %s (read before the launch)", seen.c_str());
    std::atexit(releasePreparation);
    installHoldStill();
    TerminationSignals::addImmediateCleanUp(endAtOnce);
}

BrowserEngine& BrowserEngine::shared() {
    static BrowserEngine* engine = [] {
        auto* made = new BrowserEngine();  // lives until the process ends; its thread ends at exit
        std::atexit([] { shared().shutDown(); });
        return made;
    }();
    return *engine;
}

BrowserEngine::BrowserEngine() : _state(new State()) {
    _state->readable = {::os::mainBundleResourcePath(), ::os::documentsDirectory(), ::os::cachesDirectory()};
    g_engine.store(this);  // before its thread starts its processes
    // A page's sandbox is two bubblewrap processes, and the outer one may end without waiting for
    // the inner one: the host takes such orphans in (rather than the system's init), so that the
    // ending reaps them before the host's own exit is known.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    _pageLimit = raiseDescriptorLimit();
    if (_pageLimit < kMostPages)
        engine::log("web view: the descriptors' limit leaves room for %d pages at once", _pageLimit);
    _state->thread = std::thread([this] {
        run();
        // The thread does not end: its end takes down WebKit's run loop of the thread, which can
        // wait forever for a lock held by a thread that hands it a message from a page's process
        // and waits for that run loop in turn (the process's exit then hung joining it). It waits
        // for the process's end instead, holding nothing.
        for (;;) pause();
    });
    // Work posted from now on must find the main context taken by the engine's thread.
    std::unique_lock<std::mutex> lock(_state->mutex);
    _state->changed.wait(lock, [this] { return _state->begun || _state->finished; });
}

bool BrowserEngine::failed() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->phase == State::Phase::Failed;
}

void BrowserEngine::endingBegins() {
    g_endingBegun.store(true);
    // The pages' processes are held still until the engine's ending ends them: forty pages starting
    // (each in its sandbox), running their scripts and drawing took the loaded machine's time from
    // the run's own ending (the scripts' cleanup, the window's teardown, GTK's thread), which kept
    // it past its bound in a window, where more pages have opened by the time a run ends.
    if (!g_engine.load()) return;
    auto scratch = std::make_unique<ProcessScratch>();
    holdPagesStill(*scratch);
}

void BrowserEngine::endIfStarted() {
    if (BrowserEngine* engine = g_engine.load()) engine->shutDown();
}

bool BrowserEngine::stopped() const {
    if (g_endingBegun.load()) return true;
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->phase == State::Phase::Stopped;
}

std::string BrowserEngine::failure() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->failure;
}

namespace {

// Work handed to the engine's thread by other threads runs in the order handed, a short while at
// each turn of the thread's loop: the window's events (its close among them) and the pages' own are
// heard in between, however much was handed at once. Forty pages opening at once take seconds on a
// loaded machine, and the window's close was heard only once they all had opened.
struct HandedWork {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool scheduled = false;  // a turn of the loop will run the queue
};
HandedWork& handedWork() {
    static HandedWork* made = new HandedWork();  // kept until the process ends
    return *made;
}
constexpr auto kHandedWorkSlice = std::chrono::milliseconds(20);

gboolean runHandedWork(gpointer) {
    HandedWork& handed = handedWork();
    const auto until = std::chrono::steady_clock::now() + kHandedWorkSlice;
    do {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(handed.mutex);
            if (handed.queue.empty()) {
                handed.scheduled = false;
                return G_SOURCE_REMOVE;
            }
            work = std::move(handed.queue.front());
            handed.queue.pop_front();
        }
        work();
    } while (std::chrono::steady_clock::now() < until);
    return G_SOURCE_CONTINUE;
}

void invoke(std::function<void()> work) {
    // The engine's own thread runs it at once, as GLib's invoke does on the loop's thread.
    if (g_main_context_is_owner(nullptr)) {
        work();
        return;
    }
    HandedWork& handed = handedWork();
    std::lock_guard<std::mutex> lock(handed.mutex);
    handed.queue.push_back(std::move(work));
    if (handed.scheduled) return;
    handed.scheduled = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runHandedWork, nullptr, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace

void BrowserEngine::setResourcePolicy(ResourcePolicy policy) {
    std::lock_guard<std::mutex> lock(g_policyMutex);
    g_resourcePolicy = std::move(policy);
}

bool BrowserEngine::guardsLocalFiles() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->guarded;
}

bool BrowserEngine::post(std::function<void()> work, std::function<void()> dropped) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    switch (_state->phase) {
        case State::Phase::Starting: _state->early.emplace_back(std::move(work), std::move(dropped)); return true;
        case State::Phase::Running: invoke(std::move(work)); return true;
        default: return false;
    }
}

void BrowserEngine::run() {
    // The ending at once holds this thread still while it runs.
    g_record.thread.store(static_cast<pid_t>(syscall(SYS_gettid)));
    // One that began before the thread was known to it sent no hold, and has looked for the
    // engine's processes already: the thread holds itself still before it starts any (the ending
    // sets its flag before it looks for the thread, the thread is known before it looks at the flag,
    // so one of the two sees the other).
    if (g_endingAtOnce.load()) holdStill(0);
    // Whatever way the thread ends, the exit hears that it did.
    struct Finished {
        State* state;
        ~Finished() {
            g_record.thread.store(0);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->finished = true;
            state->changed.notify_all();
        }
    } finished{_state};

    // The engine's thread owns the process's default main context for its whole life. GLib runs
    // work handed over with g_main_context_invoke on the calling thread whenever that thread can
    // take the context, which another thread could while the engine started and before its loop
    // ran: GTK and WebKit were then called off this thread (WebKit aborts the process on that).
    struct MainContextOwnership {
        bool owned = g_main_context_acquire(nullptr);
        ~MainContextOwnership() {
            if (owned) g_main_context_release(nullptr);
        }
    } ownership;
    if (!ownership.owned) engine::log("web view: another thread runs the default main context; pages may not load");
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->begun = true;
        _state->changed.notify_all();
    }
    auto stopping = [this] {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _state->phase == State::Phase::Stopped;
    };
    auto fail = [this](const std::string& why) {
        engine::log("web view: the browser engine cannot start: %s", why.c_str());
        std::vector<std::pair<std::function<void()>, std::function<void()>>> early;
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            if (_state->phase == State::Phase::Starting) _state->phase = State::Phase::Failed;
            _state->failure = why;
            early.swap(_state->early);
            _state->changed.notify_all();
        }
        // What waited for the engine hears that it will not come.
        for (auto& work : early)
            if (work.second) work.second();
    };

    // The launch prepared the environment GTK and WebKit's processes read (prepareEnvironment).
    if (!preparation().prepared) {
        fail("the process's environment was not prepared for it at launch");
        return;
    }
    if (preparation().display < 0) {
        fail("no display for the pages: " + preparation().displayProblem);
        return;
    }
    std::string error;
    if (!startXServer(preparation().display, &error)) {
        fail(error);
        return;
    }
    if (stopping()) return;
    const std::string displayName = ":" + std::to_string(preparation().display);
    // Before GTK, which may read GLib's runtime folder.
    const std::string runtime =
        makeRuntimeDirectory(preparation().runtimeDirectory, preparation().sessionRuntime) ? preparation().runtimeDirectory
                                                                                            : std::string();
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        fail("GTK cannot open the display " + displayName);
        return;
    }
    g_pagesDisplay.store(gdk_x11_display_get_xdisplay(gdk_display_get_default()));
    g_gdkConnectionLost = XSetIOErrorHandler(onXConnectionLost);
    dropErrorsAboutOwnWindows();
    if (stopping()) return;

    _context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The pages' guard, and the socket through which it asks (in a folder of its own that the
    // sandbox shows the web processes).
    const std::string guardDirectory = guardModuleDirectory();
    const std::string guardFolder = runtime.empty() ? std::string() : runtime + "/guard";
    bool guarded = false;
    if (guardDirectory.empty()) {
        engine::log("web view: the pages' guard (%s) is missing: pages load no local file", kGuardModule);
    } else if (!guardFolder.empty() && mkdir(guardFolder.c_str(), 0700) == 0) {
        const std::string socketPath = guardFolder + "/socket";
        GSocketAddress* address = g_unix_socket_address_new(socketPath.c_str());
        GSocketService* service = g_socket_service_new();
        GError* error = nullptr;
        if (g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
            g_signal_connect(service, "incoming", G_CALLBACK(+[](GSocketService*, GSocketConnection* connection,
                                                                 GObject*, gpointer) -> gboolean {
                                 GCredentials* credentials =
                                     g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
                                 const pid_t pid = credentials ? g_credentials_get_unix_pid(credentials, nullptr) : -1;
                                 if (credentials) g_object_unref(credentials);
                                 const int pidfd = pid > 0 ? openProcess(pid) : -1;
                                 if (pidfd >= 0) recordWebProcess(pidfd);
                                 auto guard = std::make_shared<GuardConnection>();
                                 guard->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
                                 guard->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
                                 readQuestion(guard);
                                 return TRUE;
                             }),
                             nullptr);
            g_socket_service_start(service);
            _state->guardService = service;
            webkit_web_context_set_web_extensions_directory(_context, guardDirectory.c_str());
            webkit_web_context_set_web_extensions_initialization_user_data(_context,
                                                                            g_variant_new_string(socketPath.c_str()));
            guarded = true;
        } else {
            engine::log("web view: the pages' guard has no socket (%s): pages load no local file",
                        error ? error->message : "");
            g_clear_error(&error);
            g_object_unref(service);
        }
        g_object_unref(address);
    } else {
        engine::log("web view: the pages' guard has no folder for its socket: pages load no local file");
    }
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->guarded = guarded;
    }
    // Pages open once the check of their sandbox answers (see checkSandbox).
    _state->guardFolder = guarded ? guardFolder : std::string();
    _state->guardDirectory = guarded ? guardDirectory : std::string();
    g_signal_connect(_context, "download-started", G_CALLBACK(cancelDownload), nullptr);

    _settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_allow_file_access_from_file_urls(_settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(_settings, FALSE);
    webkit_settings_set_enable_developer_extras(_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(_settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(_settings, FALSE);
    webkit_settings_set_enable_webgl(_settings, FALSE);
    webkit_settings_set_enable_webaudio(_settings, FALSE);
    webkit_settings_set_enable_media_stream(_settings, FALSE);
    // A scroll moves the page at once (the same picture at the same frame, headless or not).
    webkit_settings_set_enable_smooth_scrolling(_settings, FALSE);

    // A process of the engine that dies as it starts must not end the host (see standInAt).
    g_systemPoll = g_main_context_get_poll_func(nullptr);
    g_main_context_set_poll_func(nullptr, pollForProcessesThatDied);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bool run = false;
    std::vector<std::pair<std::function<void()>, std::function<void()>>> early;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        if (_state->phase == State::Phase::Starting) {
            _state->loop = loop;
            _state->phase = State::Phase::Running;
            early.swap(_state->early);
            _state->changed.notify_all();
            run = true;
        }
    }
    // The work that waited runs here, before the loop and so before any posted since, and without
    // the state's lock: it may post, and GTK may block in it (its X server gone).
    for (auto& work : early) invoke(std::move(work.first));
    early.clear();
    // What the pages' sandboxes leave to the host is reaped as the run goes (see the constructor).
    const guint reaping = g_timeout_add_seconds(
        kSandboxReapSeconds, +[](gpointer) -> gboolean {
            reapEndedSandboxes();
            return G_SOURCE_CONTINUE;
        },
        nullptr);
    if (run) g_main_loop_run(loop);
    g_source_remove(reaping);

    // Shut down: the pages were closed by the work queued before the quit.
    if (_state->guardService) {
        g_socket_service_stop(_state->guardService);
        g_socket_listener_close(G_SOCKET_LISTENER(_state->guardService));
        g_object_unref(_state->guardService);
        _state->guardService = nullptr;
    }
    g_object_unref(_settings);
    g_object_unref(_context);
    _settings = nullptr;
    _context = nullptr;
    g_main_loop_unref(loop);
}

bool BrowserEngine::pagesMayOpen() const { return _state->pagesMayOpen; }

void BrowserEngine::whenPagesMayOpen(std::function<void()> ready) {
    if (_state->pagesMayOpen) {
        ready();
        return;
    }
    _state->waitingForPages.push_back(std::move(ready));
    // The pages' sandbox is checked once a page is to open, while the engine runs: what is no page
    // (a window's GTK) neither waits for it nor has it run, and the ending never waits for a check
    // that does not return.
    if (_state->checks == 0) checkSandbox();
}

std::string BrowserEngine::pagesWaitFor() const {
    if (_state->checkFailures == 0) return "the check of their sandbox, under way";
    return "the check of their sandbox, which failed " + std::to_string(_state->checkFailures) +
           (_state->checkFailures == 1 ? " time" : " times") + " (the last: " + _state->checkFailure + ")";
}

void BrowserEngine::checkSandbox() {
    State& state = *_state;
    if (stopped()) return;  // the ending waits for no check
    ++state.checks;
    state.checkTookTooLong = false;
    if (!startSandboxCheckProcess(&state.check)) {
        sandboxCheckFailed(std::string("no process for it: ") + std::strerror(errno));
        return;
    }
    g_unix_fd_add(
        state.check.pidfd, G_IO_IN,
        +[](gint, GIOCondition, gpointer self) -> gboolean {
            // Gone before its process handle is closed.
            g_source_destroy(g_main_current_source());
            static_cast<BrowserEngine*>(self)->sandboxCheckEnded();
            return G_SOURCE_REMOVE;
        },
        this);
    // One that does not return in time (its bubblewrap stopped, its sandbox hung) is ended, and
    // counts as a failure by chance.
    state.checkTooLong = g_timeout_add(
        kSandboxCheckMs,
        +[](gpointer self) -> gboolean {
            State& state = *static_cast<BrowserEngine*>(self)->_state;
            state.checkTooLong = 0;
            state.checkTookTooLong = true;
            if (state.check.pidfd >= 0) endSandboxCheckGroup(state.check.pidfd, state.check.pid);
            return G_SOURCE_REMOVE;
        },
        this);
}

void BrowserEngine::sandboxCheckEnded() {
    State& state = *_state;
    if (state.checkTooLong) g_source_remove(state.checkTooLong);
    state.checkTooLong = 0;
    const SandboxCheckResult result = finishSandboxCheck(&state.check, state.checkTookTooLong);
    switch (result.outcome) {
        case SandboxCheckResult::Outcome::Works: sandboxChecked(true, std::string()); break;
        case SandboxCheckResult::Outcome::Cannot: sandboxChecked(false, result.why); break;
        case SandboxCheckResult::Outcome::Passing: sandboxCheckFailed(result.why); break;
    }
}

void BrowserEngine::sandboxCheckFailed(const std::string& why) {
    State& state = *_state;
    ++state.checkFailures;
    state.checkFailure = why;
    // Said once, and again a while later while it goes on (a check made every few seconds).
    const gint64 now = g_get_monotonic_time();
    if (why != state.checkFailureSaid || now - state.checkFailureSaidAt >= kSandboxCheckSayAgainMicroseconds) {
        engine::log("web view: the check of the pages' sandbox failed (%s); it is made again, and pages wait for it",
                    why.c_str());
        state.checkFailureSaid = why;
        state.checkFailureSaidAt = now;
    }
    if (stopped()) return;
    g_timeout_add(
        state.checkPauseMs,
        +[](gpointer self) -> gboolean {
            static_cast<BrowserEngine*>(self)->checkSandbox();
            return G_SOURCE_REMOVE;
        },
        this);
    state.checkPauseMs = std::min(state.checkPauseMs * 2, kSandboxCheckLongestPauseMs);
}

void BrowserEngine::sandboxChecked(bool sandboxed, const std::string& why) {
    State& state = *_state;
    if (sandboxed) {
        if (!state.guardFolder.empty()) {
            webkit_web_context_add_path_to_sandbox(_context, state.guardFolder.c_str(), TRUE);
            webkit_web_context_add_path_to_sandbox(_context, state.guardDirectory.c_str(), TRUE);
        }
        webkit_web_context_set_sandbox_enabled(_context, TRUE);
        for (const std::string& directory : state.readable) {
            if (directory.empty() || !g_file_test(directory.c_str(), G_FILE_TEST_IS_DIR)) continue;
            gchar* absolute = g_canonicalize_filename(directory.c_str(), nullptr);
            if (std::strcmp(absolute, "/") != 0) webkit_web_context_add_path_to_sandbox(_context, absolute, TRUE);
            g_free(absolute);
        }
        if (state.checks > 1) engine::log("web view: the pages' sandbox works (its check made %d times)", state.checks);
    } else {
        engine::log("web view: bubblewrap cannot run here (%s); pages run without a sandbox", why.c_str());
    }
    state.pagesMayOpen = true;
    std::vector<std::function<void()>> waiting;
    waiting.swap(state.waitingForPages);
    for (std::function<void()>& ready : waiting) ready();
}

void BrowserEngine::shutDown() {
    std::unique_lock<std::mutex> lock(_state->mutex);
    const State::Phase phase = _state->phase;
    if (phase == State::Phase::Stopped) return;
    // A start still under way stops at its next step; a running loop quits.
    _state->phase = State::Phase::Stopped;
    if (phase == State::Phase::Running) {
        GMainLoop* loop = _state->loop;
        invoke([loop] { g_main_loop_quit(loop); });
    }
    // The thread itself stays until the process's end (see the constructor).
    _state->changed.wait_for(lock, kShutDownWait, [this] { return _state->finished; });
    std::thread thread = std::move(_state->thread);
    lock.unlock();
    if (thread.joinable()) thread.detach();
    // The pages were closed, and nothing of theirs is kept (no website data on disk): their
    // processes, as every other of the engine's, are ended at once, all together, and waited for
    // together. A page busy in a script would not end by itself, and forty pages' processes under
    // load take long to: the run's own ending stays well within its bound.
    auto scratch = std::make_unique<ProcessScratch>();
    endEngine(*scratch);
}

void BrowserEngine::endAtOnce() {
    g_endingAtOnce.store(true);
    if (g_engine.load()) {
        holdEngineThread();
        endEngine(g_atOnceScratch);
    }
    releasePreparation();
}

}  // namespace ui
}  // namespace os
}  // namespace engine

#ifdef GAMEHOST_UBSAN_SUPPRESSIONS
// Sanitizer builds: the undefined-behaviour checker reads its suppressions (see the file) before
// any option of the environment, so every run of a program with a web view has them.
extern "C" const char* __ubsan_default_options() { return "suppressions=" GAMEHOST_UBSAN_SUPPRESSIONS; }
#endif
