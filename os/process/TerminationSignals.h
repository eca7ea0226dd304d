#pragma once

// Ctrl+C (SIGINT), SIGTERM and SIGHUP end a run as closing its window does: the first of them asks
// the run to end (the main run loop wakes up, and the run goes through the app's termination path:
// audio and views closed, the browser engine's processes ended and its private folders removed),
// and the process exits with 128 + the signal's number. A second one ends the process at once,
// after the clean-ups registered for that (which end what the process started and remove its
// private folders without waiting for the main thread, which may be stuck in a script).
//
// The handlers only write the signal's number to a pipe; a thread of its own reads it.
#include <functional>

namespace engine {
namespace os {

class TerminationSignals {
public:
    // Installs the handlers and starts the thread that hears them. At launch, after the
    // environment is prepared (the thread is the process's second). A signal the process was
    // started ignoring (SIGHUP under nohup) stays ignored. Later calls do nothing.
    static void install();
    // The signal that asked the run to end; 0 while none has.
    static int received();
    // Adds a clean-up that a second signal runs, on the signals' thread, before the process ends.
    static void addImmediateCleanUp(std::function<void()> cleanUp);
};

}  // namespace os
}  // namespace engine
