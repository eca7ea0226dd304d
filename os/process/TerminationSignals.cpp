#include "os/process/TerminationSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

int g_pipe[2] = {-1, -1};
std::atomic<int> g_received{0};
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

const char* nameOf(int number) {
    switch (number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

// Runs the clean-ups and ends the process with `status`. The main thread may be anywhere (in a
// script, in the open of a file, in the run's own ending, in the process's exit): nothing here
// waits for it.
[[noreturn]] void endAtOnce(int status) {
    g_endingAtOnce.store(true);
    for (int i = g_cleanUpCount.load() - 1; i >= 0; --i) {
        if (void (*cleanUp)() = g_cleanUps[i].load()) cleanUp();
    }
    // The children that have ended are reaped: none goes on to the system's init unwaited for.
    while (waitpid(-1, nullptr, WNOHANG | __WALL) > 0) {
    }
    _exit(status);
}

// The process's exit, once the run's own ending is over, waits for an ending at once under way:
// that ends the process itself, and the exit would otherwise cut it short (the run's ending and
// the ending at once may run side by side, each removing what the other may not yet have).
void waitForEndingAtOnce() {
    if (!g_endingAtOnce.load()) return;
    for (;;) pause();
}

void hear() {
    int first = 0;        // the first signal
    bool closed = false;  // the window was closed
    std::chrono::steady_clock::time_point deadline;
    for (;;) {
        int timeout = -1;
        if (first != 0 || closed) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd p{g_pipe[0], POLLIN, 0};
        const int ready = poll(&p, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && (first != 0 || closed)) {
            if (first != 0) {
                engine::log("gamehost: %s: the run did not end within %d s: ending at once", nameOf(first),
                            TerminationSignals::kEndingSeconds);
                endAtOnce(128 + first);
            }
            engine::log("gamehost: the window was closed: the run did not end within %d s: ending at once",
                        TerminationSignals::kEndingSeconds);
            endAtOnce(0);
        }
        unsigned char byte = 0;
        const ssize_t n = read(g_pipe[0], &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n != 1) return;
        if (byte == kWindowClosed) {
            // The bound starts with whichever came first, the close or a signal.
            if (first == 0 && !closed)
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TerminationSignals::kEndingSeconds);
            closed = true;
            continue;
        }
        if (byte == kAskedWithin) {
            engine::log("gamehost: %s: ending at once", g_withinReason);
            endAtOnce(first != 0 ? 128 + first : g_withinStatus.load());
        }
        const int number = byte;
        if (first == 0) {
            first = number;
            if (!closed)
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TerminationSignals::kEndingSeconds);
            g_received.store(number);
            engine::log("gamehost: %s: the run ends (once more to end it at once)", nameOf(number));
            RunLoop::main().post([] {});  // wakes the main thread to see it
            continue;
        }
        engine::log("gamehost: %s again: ending at once", nameOf(number));
        endAtOnce(128 + first);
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
