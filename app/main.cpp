// The gamehost executable: runs a game bundle headless.

#include <cstdio>
#include <string>

#include "app/CommandLine.h"
#include "app/HostRunner.h"

int main(int argc, char** argv) {
    app::CommandLine commandLine;
    std::string error;
    if (!app::CommandLine::parse(argc, argv, &commandLine, &error)) {
        fprintf(stderr, "gamehost: %s\n", error.c_str());
        return 2;
    }
    return app::runHost(commandLine);
}
