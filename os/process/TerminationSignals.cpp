#include "os/process/TerminationSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/foundation/Log.h"
#include "os/runloop/RunLoop.h"

namespace engine {
namespace os {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kMaxCleanUps = 8;
// What the pipe carries besides signals' numbers, which are never 0 or 255: an ending at once asked
// for from within (endAtOnce), and a close of the run's window.
constexpr unsigned char kAskedWithin = 0;
constexpr unsigned char kWindowClosed = 255;
// The run's own ending is over (the process's exit reached its last handler of ours).
constexpr unsigned char kRunEnded = 254;

int g_pipe[2] = {-1, -1};
std::atomic<int> g_received{0};
// Whether the run's last line is said (runEnds), and the status it ends with. The first signal and
// the run's last line are decided under the lock: the line a first signal writes comes before the
// run's last line, or the signal comes after that line and writes none.
std::mutex g_lastLineMutex;
std::atomic<bool> g_lastLineSaid{false};
std::atomic<int> g_runStatus{0};
std::atomic<bool> g_endingAtOnce{false};
// The ending at once's clean-ups: a slot is written before the count takes it in.
std::atomic<void (*)()> g_cleanUps[kMaxCleanUps];
std::atomic<int> g_cleanUpCount{0};
// An ending at once asked for from within (endAtOnce): its status and reason, written before the
// byte that tells the signals' thread (kAskedWithin).
std::atomic<bool> g_installed{false};
std::atomic<bool> g_askedWithin{false};
std::atomic<int> g_withinStatus{1};
char g_withinReason[256];

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : kSignals) sigaddset(&set, number);
    return set;
}

void onSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (write(g_pipe[1], &byte, 1) < 0) {
        // Nothing to do in a handler: the pipe only fills after many signals.
    }
    errno = saved;
}

}  // namespace

const char* TerminationSignals::nameOf(int number) {
    switch (number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

namespace {

// Every other thread of the process is held still as the process ends at once, wherever it is: the
// main thread runs no more script, and no thread writes a line after the one that says how the run
// ended. A held thread may hold any lock (the allocator's, standard output's): nothing of the ending
// takes one. The signal is one of the real-time ones nothing else of the process uses.
int holdSignal() { return SIGRTMIN + 5; }
std::atomic<pid_t> g_endingThread{0};
std::atomic<int> g_heldThreads{0};
// How long the ending waits for the threads to be held (one that holds the signal back, or sleeps
// where no signal reaches it, is not waited for).
constexpr int kHoldWaitMs = 200;
// How many times the threads are looked for (a thread may start another before it is held).
constexpr int kHoldRounds = 4;
constexpr int kMaxThreads = 512;

void holdStill(int) {
    if (!g_endingAtOnce.load() || static_cast<pid_t>(syscall(SYS_gettid)) == g_endingThread.load()) return;
    g_heldThreads.fetch_add(1);
    // Other signals' handlers may still run here (the browser engine's own hold of its thread).
    for (;;) pause();
}

void installHoldStill() {
    struct sigaction action {};
    action.sa_handler = holdStill;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(holdSignal(), &action, nullptr);
}

// Holds every thread of the process but the calling one, without allocating: the threads are read
// from /proc/self/task into the stack, as many times as new ones turn up.
void holdOtherThreads() {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    const pid_t process = getpid();
    pid_t signalled[kMaxThreads];
    int count = 0;
    for (int round = 0; round < kHoldRounds; ++round) {
        const int before = count;
        const int tasks = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (tasks < 0) break;
        alignas(8) char entries[4096];
        long n;
        while ((n = syscall(SYS_getdents64, tasks, entries, sizeof(entries))) > 0) {
            for (long at = 0; at < n;) {
                struct Entry {
                    unsigned long long inode;
                    long long offset;
                    unsigned short length;
                    unsigned char type;
                    char name[1];
                };
                const Entry* entry = reinterpret_cast<const Entry*>(entries + at);
                at += entry->length;
                pid_t tid = 0;
                const char* c = entry->name;
                for (; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
                if (*c != '\0' || tid <= 0 || tid == self) continue;
                bool known = false;
                for (int i = 0; i < count && !known; ++i) known = signalled[i] == tid;
                if (known || count == kMaxThreads) continue;
                if (syscall(SYS_tgkill, process, tid, holdSignal()) == 0) signalled[count++] = tid;
            }
        }
        close(tasks);
        if (round > 0 && count == before) break;
        TerminationSignals::waitAtMost(kHoldWaitMs, [count] { return g_heldThreads.load() >= count; });
    }
}

// A line of the ending at once, written straight to standard output: the threads held may hold
// its stream's lock, and nothing here allocates.
void writeLine(const char* first, const char* second = "", const char* third = "") {
    char line[512];
    size_t length = 0;
    for (const char* part : {"gamehost: ", first, second, third, "\n"})
        for (const char* c = part; *c && length < sizeof(line); ++c) line[length++] = *c;
    for (size_t written = 0; written < length;) {
        const ssize_t n = write(STDOUT_FILENO, line + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
}

// Ends the process with `status` once every other thread is held: the line that says why is the
// run's last (none once the run said its own: `first` empty), then the clean-ups run. The main
// thread may be anywhere (in a script, in the open of a file, in the run's own ending, in the
// process's exit): nothing here waits for it.
[[noreturn]] void endAtOnce(int status, const char* first, const char* second = "", const char* third = "") {
    g_endingThread.store(static_cast<pid_t>(syscall(SYS_gettid)));
    g_endingAtOnce.store(true);
    holdOtherThreads();
    if (*first) writeLine(first, second, third);
    for (int i = g_cleanUpCount.load() - 1; i >= 0; --i) {
        if (void (*cleanUp)() = g_cleanUps[i].load()) cleanUp();
    }
    // The children that have ended are reaped: none goes on to the system's init unwaited for.
    while (waitpid(-1, nullptr, WNOHANG | __WALL) > 0) {
    }
    _exit(status);
}

// Ends the process at once without a line, once the run said its last: with the run's status.
[[noreturn]] void endAtOnceSilently() { endAtOnce(g_runStatus.load(), ""); }

// The process's exit, once the run's own ending is over, waits for an ending at once under way:
// that ends the process itself, and the exit would otherwise cut it short (the run's ending and
// the ending at once may run side by side, each removing what the other may not yet have).
//
// Otherwise the run's ending is over, and the bound on it no longer applies: what is left of the
// exit (the sanitizer's leak check in a test build) is not cut short, and its last line stays the
// run's own.
void waitForEndingAtOnce() {
    if (!g_endingAtOnce.load()) {
        // As the ending at once does, the children that have ended are reaped (a sandbox's process
        // the host took in may end after the browser engine's ending looked for it).
        while (waitpid(-1, nullptr, WNOHANG | __WALL) > 0) {
        }
        const unsigned char byte = kRunEnded;
        if (write(g_pipe[1], &byte, 1) < 0) {
            // A full pipe holds many signals already: the process ends at once.
        }
        return;
    }
    for (;;) pause();
}

void hear() {
    int first = 0;        // the first signal
    bool closed = false;  // the window was closed
    bool ended = false;   // the run's own ending is over
    bool late = false;    // a signal came after the run's last line
    std::chrono::steady_clock::time_point deadline;
    // The bound starts with whichever came first, a close or a signal (also one after the run's last
    // line: what is left of the run's exit is bounded too).
    auto startBound = [&] {
        if (first == 0 && !closed && !late)
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TerminationSignals::kEndingSeconds);
    };
    for (;;) {
        int timeout = -1;
        if ((first != 0 || closed || late) && !ended) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd p{g_pipe[0], POLLIN, 0};
        const int ready = poll(&p, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        static_assert(TerminationSignals::kEndingSeconds == 5, "the lines below name the bound");
        if (ready == 0 && (first != 0 || closed || late) && !ended) {
            // Once the run said its last line, nothing comes after it.
            if (g_lastLineSaid.load()) endAtOnceSilently();
            if (first != 0)
                endAtOnce(128 + first, TerminationSignals::nameOf(first),
                          ": the run did not end within 5 s: ending at once");
            endAtOnce(0, "the window was closed: the run did not end within 5 s: ending at once");
        }
        unsigned char byte = 0;
        const ssize_t n = read(g_pipe[0], &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n != 1) return;
        if (byte == kRunEnded) {
            ended = true;
            continue;
        }
        if (byte == kWindowClosed) {
            startBound();
            closed = true;
            continue;
        }
        if (byte == kAskedWithin) {
            if (g_lastLineSaid.load()) endAtOnceSilently();
            endAtOnce(first != 0 ? 128 + first : g_withinStatus.load(), g_withinReason, ": ending at once");
        }
        const int number = byte;
        if (first == 0 && !late) {
            // The first signal: it asks the run to end, and says so, unless the run said its last line
            // already. Then it adds no line and leaves the run's status.
            std::lock_guard<std::mutex> lock(g_lastLineMutex);
            if (!g_lastLineSaid.load()) {
                startBound();
                first = number;
                g_received.store(number);
                engine::log("gamehost: %s: the run ends (once more to end it at once)",
                            TerminationSignals::nameOf(number));
                RunLoop::main().post([] {});  // wakes the main thread to see it
                continue;
            }
            startBound();
            late = true;
            continue;
        }
        // Another signal ends the process at once: silently once the run said its last line.
        if (g_lastLineSaid.load()) endAtOnceSilently();
        endAtOnce(128 + first, TerminationSignals::nameOf(number), " again: ending at once");
    }
}

}  // namespace

void TerminationSignals::holdUntilInstalled() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void TerminationSignals::install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    const sigset_t set = terminationSet();
    if (pipe2(g_pipe, O_CLOEXEC) != 0) {
        engine::log("gamehost: no pipe for the termination signals (%s): they end the run at once",
                    std::strerror(errno));
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    // The handler never blocks: a full pipe drops the byte (the signal already asked).
    fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    // Runs after the exit handlers registered from now on (the run's own ending among them).
    std::atexit(waitForEndingAtOnce);
    installHoldStill();
    std::thread(hear).detach();
    g_installed.store(true);
    for (int number : kSignals) {
        struct sigaction previous {};
        if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(number, &action, nullptr);
    }
    // A signal that came while held is handled now.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int TerminationSignals::received() { return g_received.load(); }

int TerminationSignals::runEnds(int status) {
    std::lock_guard<std::mutex> lock(g_lastLineMutex);
    const int signal = g_received.load();
    g_runStatus.store(signal != 0 ? 128 + signal : status);
    g_lastLineSaid.store(true);
    return signal;
}

bool TerminationSignals::endAtOnce(int status, const char* reason) {
    if (!g_installed.load()) return false;
    // The first to ask says why; any other caller waits for the same end.
    if (!g_askedWithin.exchange(true)) {
        std::strncpy(g_withinReason, reason ? reason : "", sizeof(g_withinReason) - 1);
        g_withinStatus.store(status);
        const unsigned char byte = kAskedWithin;
        if (write(g_pipe[1], &byte, 1) < 0) {
            // Only after many signals: those end the run at once already.
        }
    }
    for (;;) pause();
}

void TerminationSignals::windowClosed() {
    if (g_pipe[1] < 0) return;
    const unsigned char byte = kWindowClosed;
    if (write(g_pipe[1], &byte, 1) < 0) {
        // A full pipe holds many signals already: the bound has started.
    }
}

void TerminationSignals::addImmediateCleanUp(void (*cleanUp)()) {
    const int slot = g_cleanUpCount.load();
    if (slot >= kMaxCleanUps) {
        engine::log("gamehost: too many clean-ups for the ending at once; one is left out");
        return;
    }
    g_cleanUps[slot].store(cleanUp);
    g_cleanUpCount.store(slot + 1);
}

}  // namespace os
}  // namespace engine
