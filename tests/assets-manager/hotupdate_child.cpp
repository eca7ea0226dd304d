// `gamehost run` for the crash tests: the same host, with the install's file operations recorded
// and, when asked, the process ended at one of them as a crash would end it.
//
//   HOTUPDATE_TRACE=<file>              appends every install step to the file
//   HOTUPDATE_EXIT_AT="<operation> <suffix>"  exits (status 70) just before the first step of that
//                                       operation whose line ends with the suffix

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/CommandLine.h"
#include "app/HostRunner.h"
#include "engine/assets-manager/FileOperations.h"
#include "tests/assets-manager/fault_operations.h"

int main(int argc, char** argv) {
    hutest::FaultyOperations operations;
    if (const char* trace = std::getenv("HOTUPDATE_TRACE")) operations.traceFile = trace;
    if (const char* at = std::getenv("HOTUPDATE_EXIT_AT")) {
        const std::string exitAt = at;
        const size_t space = exitAt.find(' ');
        if (space != std::string::npos)
            operations.actAt(hutest::FaultyOperations::Action::EXIT, exitAt.substr(0, space), exitAt.substr(space + 1));
    }
    engine::extension::FileOperations::setCurrent(&operations);

    app::CommandLine commandLine;
    std::string error;
    if (!app::CommandLine::parse(argc, argv, &commandLine, &error)) {
        fprintf(stderr, "hotupdate_child: %s\n", error.c_str());
        return 2;
    }
    const int status = app::runHost(commandLine);
    engine::extension::FileOperations::setCurrent(nullptr);
    return status;
}
