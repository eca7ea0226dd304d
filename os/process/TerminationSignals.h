#pragma once

// Ctrl+C (SIGINT), SIGTERM and SIGHUP end a run as closing its window does: the first of them asks
// the run to end (the main run loop wakes up, and the run goes through the app's termination path:
// audio and views closed, the browser engine's processes ended and its private folders removed),
// and the process exits with 128 + that signal's number. A second one, of any of the three, ends
// the process at once, and so does an ending that has not come kEndingSeconds after the first (the
// main thread stuck in a script, waiting in the open of a FIFO nobody writes, or the ending itself
// stalled): the clean-ups registered for that run first (they end what the process started and
// remove its private folders without waiting for the main thread), then the process exits, also
// with 128 + the first signal's number. Ended at once, the process first holds every other thread
// still, wherever it is (no script runs after, and no thread writes after its last line, the one
// that says why).
//
// The close of the run's window is bounded the same way: its ending too is ended at once when it
// has not come kEndingSeconds after the close, with the exit status of a close, 0 (or 128 + the
// number of a signal that came meanwhile).
//
// The run's last line, the one that says how it ended, is its own (runEnds): once it is said, a
// signal adds no line and leaves the run's status, and a second one ends the process at once
// silently, with that status; so does the bound, which goes on while the process's exit runs the
// handlers the run registered. Once the exit is past them (install's own handler runs last among
// them), what is left of it is not cut short.
//
// The handlers only write the signal's number to a pipe; a thread of its own reads it.

#include <time.h>

#include <chrono>

namespace engine {
namespace os {

class TerminationSignals {
public:
    // How long the run's own ending may take after the first signal before it is ended at once.
    static constexpr int kEndingSeconds = 5;

    // Holds the three signals back on the calling thread (and the threads it starts) until
    // install: at launch, before anything is made that a signal's default action would leave
    // behind (the browser engine's reservation of its display).
    static void holdUntilInstalled();
    // Installs the handlers and starts the thread that hears them, then lets held signals in. At
    // launch, after the environment is prepared (the thread is the process's second), before what
    // registers exit handlers that the ending at once also does: the process's exit, after those,
    // waits for an ending at once under way rather than cut it short. A signal the process was
    // started ignoring (SIGHUP under nohup) stays ignored. Later calls do nothing.
    static void install();
    // The signal that asked the run to end; 0 while none has.
    static int received();
    // The run's own ending is over and its last line comes next: the signal that asked the run to
    // end (0 when none did), which that line names and whose status is the run's; else the run
    // ends with `status`. From now on a signal adds no line (see above). Main thread, once.
    static int runEnds(int status);
    // A signal's name as the run's lines say it: "SIGINT", "SIGTERM", "SIGHUP".
    static const char* nameOf(int number);
    // The run's window was closed: starts the bound on the run's ending (the run itself hears of
    // the close through its window). From any thread, also while the main thread is busy; nothing
    // before install, or when a signal or an earlier close started the bound already.
    static void windowClosed();
    // Adds a clean-up that the ending at once runs, on the signals' thread, before the process
    // ends, the last added first. It may run while any other thread holds any lock, and must take
    // none (not even the allocator's). At launch; at most a few.
    static void addImmediateCleanUp(void (*cleanUp)());
    // Ends the process at once, as a second signal does, for a thread that cannot go on (GTK's,
    // whose X server went): the line "gamehost: <reason>: ending at once", then the clean-ups on the
    // signals' thread, then the exit with `status` (128 + the first signal's number when a signal
    // already asked the run to end; once the run said its last line, no line and the run's status). The calling thread waits for the end: this never returns,
    // unless the handlers are not installed (false, at once: the caller ends the process its own
    // way). Takes no lock.
    static bool endAtOnce(int status, const char* reason);
    // Waits until `done()` answers true, `milliseconds` at most by the clock, sleeping a millisecond
    // at a time; whether it did. A count of sleeps bounds nothing on a loaded machine, which
    // stretches each many times over. Allocates nothing and takes no lock: for the ending at once.
    template <typename Done>
    static bool waitAtMost(int milliseconds, Done&& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            const timespec millisecond{0, 1000000};
            nanosleep(&millisecond, nullptr);
        }
    }
};

}  // namespace os
}  // namespace engine
