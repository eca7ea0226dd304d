#pragma once

#include <memory>
#include <string>

#include "app/LaunchSettings.h"
#include "engine/platform/Application.h"

namespace app {

// The engine application of this app: its launch starts the script engine and runs the bootstrap
// scripts; pause and resume go to the scripts through the event dispatcher.
class AppDelegate : public engine::Application {
public:
    // The scripts the launch runs, in order.
    static constexpr const char* kBootstrapScripts[] = {"jsb-adapter/jsb-builtin.js", "main.js"};

    AppDelegate(int width, int height, const LaunchSettings& settings);
    ~AppDelegate() override;

    // False, with a log line, when the script engine does not start or a bootstrap script fails:
    // no frame runs then.
    bool applicationDidFinishLaunching() override;
    void onPause() override;
    void onResume() override;

    // Why the last launch stopped, for the one line a failed run ends with: "main.js threw Error:
    // boom (main.js:2:0)", "main.js gave no script text (...)", "the script engine did not start"; empty
    // after a launch that went through.
    const std::string& launchProblem() const { return _launchProblem; }

private:
    LaunchSettings _settings;
    std::string _launchProblem;
    // While the bootstrap scripts run: the first exception nobody caught, as "<message> (<location>)".
    // Shared with the exception callback, which the script engine may keep past this object.
    struct BootstrapExceptions {
        bool running = false;
        std::string first;
    };
    std::shared_ptr<BootstrapExceptions> _bootstrap = std::make_shared<BootstrapExceptions>();
};

}  // namespace app
