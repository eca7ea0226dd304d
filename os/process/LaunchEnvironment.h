#pragma once

// The process's environment as the process got it, before the host prepared it for the browser
// engine (see BrowserEngine::prepareEnvironment): the desktop's display is read from it, and the
// desktop's programs (xdg-open) are started with it, so they see the user's session and not what
// the pages' processes are given.
//
// The environment is changed only at launch, before any other thread runs: glibc's getenv walks the
// environment without a lock, and a setenv or unsetenv on another thread may free the array it
// walks.
#include <string>
#include <vector>

namespace engine {
namespace os {

class LaunchEnvironment {
public:
    // Keeps a copy of the environment as it is now. At launch, before the environment is changed
    // and before any other thread starts; later calls keep the first copy.
    static void record();
    // The kept environment, "NAME=value" each; the environment as it is now when none was kept.
    static std::vector<std::string> entries();
    // The value `name` had (empty when it was not set).
    static std::string value(const std::string& name);
};

}  // namespace os
}  // namespace engine
