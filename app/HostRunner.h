#pragma once

#include "app/CommandLine.h"

namespace app {

// Runs the host headless on a bundle as the command line says: launch, frames until the count is
// reached or the scripts close, touches from the touch script between frames, the last presented
// frame written as a PNG, teardown. Returns the process's exit code: 0 after a normal run or a close
// by the scripts; 1 when the GL context cannot be made, the launch fails (script engine or a
// bootstrap script) or the run times out or the screenshot cannot be written; 2 for bad input (no
// bundle, no bootstrap script, a bad touch script); 128 + the signal's number when Ctrl+C, SIGTERM
// or SIGHUP ended the run (see TerminationSignals; no screenshot then). Errors go to standard
// error, one line each. The teardown ends the window and the browser engine (its pages' processes,
// X server and folders) before the run's last line, which says how it ended; nothing is said after
// it.
int runHost(const CommandLine& commandLine);

}  // namespace app
