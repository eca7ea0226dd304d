#include "os/process/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/foundation/Log.h"
#include "os/runloop/RunLoop.h"

namespace engine {
namespace os {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int g_pipe[2] = {-1, -1};
std::atomic<int> g_received{0};
std::mutex g_cleanUpMutex;
std::vector<std::function<void()>>* g_cleanUps = nullptr;  // kept until the process ends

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

void hear() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;
        const int number = byte;
        int expected = 0;
        if (g_received.compare_exchange_strong(expected, number)) {
            engine::log("gamehost: %s: the run ends (once more to end it at once)", nameOf(number));
            RunLoop::main().post([] {});  // wakes the main thread to see it
            continue;
        }
        engine::log("gamehost: %s again: ending at once", nameOf(number));
        std::vector<std::function<void()>> cleanUps;
        {
            std::lock_guard<std::mutex> lock(g_cleanUpMutex);
            if (g_cleanUps) cleanUps = *g_cleanUps;
        }
        for (auto it = cleanUps.rbegin(); it != cleanUps.rend(); ++it) (*it)();
        _exit(128 + number);
    }
}

}  // namespace

void TerminationSignals::install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    if (pipe2(g_pipe, O_CLOEXEC) != 0) {
        engine::log("gamehost: no pipe for the termination signals (%s): they end the run at once",
                    std::strerror(errno));
        return;
    }
    // The handler never blocks: a full pipe drops the byte (the signal already asked).
    fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    std::thread(hear).detach();
    for (int number : kSignals) {
        struct sigaction previous {};
        if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(number, &action, nullptr);
    }
}

int TerminationSignals::received() { return g_received.load(); }

void TerminationSignals::addImmediateCleanUp(std::function<void()> cleanUp) {
    std::lock_guard<std::mutex> lock(g_cleanUpMutex);
    if (!g_cleanUps) g_cleanUps = new std::vector<std::function<void()>>();
    g_cleanUps->push_back(std::move(cleanUp));
}

}  // namespace os
}  // namespace engine
