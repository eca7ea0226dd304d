// The gamehost executable: runs a game bundle headless or in a desktop window.

#include <cstdio>
#include <string>

#include "app/CommandLine.h"
#include "app/HostRunner.h"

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
    return app::runHost(commandLine);
}
