// The gamehost executable: runs a game bundle headless or in a desktop window.

#include <cstdio>
#include <string>

#include "app/CommandLine.h"
#include "app/HostRunner.h"
#include "os/audio/AudioOutput.h"
#include "os/process/TerminationSignals.h"
#include "os/ui/BrowserEngine.h"

int main(int argc, char** argv) {
    app::CommandLine commandLine;
    std::string error;
    if (!app::CommandLine::parse(argc, argv, &commandLine, &error)) {
        fprintf(stderr, "gamehost: %s (gamehost --help lists the options)\n", error.c_str());
        return 2;
    }
    if (commandLine.help) {
        fputs(app::CommandLine::usage(), stdout);
        return 0;
    }
    // A signal from here on ends the run through its termination path, also one that comes while
    // the launch prepares what the path ends.
    engine::os::TerminationSignals::holdUntilInstalled();
    // Before anything starts a thread: the environment is never changed after.
    engine::os::ui::BrowserEngine::prepareEnvironment();
    engine::os::AudioOutput::prepareEnvironment();
    // Ctrl+C, SIGTERM and SIGHUP end the run through its termination path.
    engine::os::TerminationSignals::install();
    return app::runHost(commandLine);
}
