/*
 * Launches the engine application. The script engine is created, given its decrypt key, a file
 * delegate and an exception callback, and then started, after which the two bootstrap scripts run
 * in order. The callback keeps only the first uncaught exception raised while the bootstrap runs,
 * in a state shared with this object, so that a failed launch can name the script and what it
 * threw in launchProblem.
 */
#include "app/AppDelegate.h"

#include "engine/foundation/Log.h"
#include "engine/platform/EngineBridge.h"

namespace app {

AppDelegate::AppDelegate(int width, int height, const LaunchSettings& settings)
    : engine::Application("Table Game", width, height), _settings(settings) {}

AppDelegate::~AppDelegate() = default;

namespace {

// "Uncaught Error: boom" as the script would write it: "Error: boom".
std::string withoutUncaught(const char* message) {
    static const std::string kUncaught = "Uncaught ";
    // A null message becomes an empty string, and the prefix is removed only at the very start of
    // the text.
    std::string text = message ? message : "";
    if (text.compare(0, kUncaught.size(), kUncaught) == 0) text.erase(0, kUncaught.size());
    return text;
}

}  // namespace

bool AppDelegate::applicationDidFinishLaunching() {
    // Both are cleared so that a repeated launch reports only its own problem.
    _launchProblem.clear();
    _bootstrap->first.clear();
    engine::EngineBridge& bridge = engine::engineBridge();
    bridge.createScriptEngine();
    bridge.setScriptDecryptKey(_settings.scriptKey);
    bridge.initFileOperationDelegate();
    // The callback captures a copy of the shared pointer rather than this, so the state it writes
    // stays valid even if the engine keeps the callback after this object is gone.
    std::shared_ptr<BootstrapExceptions> bootstrap = _bootstrap;
    bridge.setExceptionCallback([bootstrap](const char* location, const char* message, const char* stack) {
        engine::log("\nUncaught Exception:\n - location :  %s\n - msg : %s\n - detail : \n      %s\n", location,
                    message, stack);
        // Exceptions outside the bootstrap window, or after the first one, are only logged.
        if (bootstrap->running && bootstrap->first.empty())
            bootstrap->first = withoutUncaught(message) + " (" + (location ? location : "") + ")";
    });
    bridge.registerAllModules();
    if (!bridge.startScriptEngine()) {
        engine::log("AppDelegate: the script engine did not start; the launch is stopped");
        _launchProblem = "the script engine did not start";
        return false;
    }
    std::string failed;
    bootstrap->running = true;
    bool ran = bridge.runScriptFiles({kBootstrapScripts[0], kBootstrapScripts[1]}, &failed);
    // Reset before the result is checked, so exceptions from later script code are not recorded as
    // bootstrap failures.
    bootstrap->running = false;
    bridge.addClassRegistryCleanupHook();
    // An empty first exception means nothing threw, so the failure is reported as missing script
    // text. Otherwise it reads, for example, "main.js threw Error: boom (main.js:2:0)".
    if (!ran) {
        engine::log("AppDelegate: a bootstrap script failed; the launch is stopped");
        // A script that ran and threw, or one whose text could not be had.
        _launchProblem = failed + (bootstrap->first.empty()
                                       ? " gave no script text (unreadable, empty, or a .jsc the script key does not open)"
                                       : " threw " + bootstrap->first);
        return false;
    }
    return true;
}

void AppDelegate::onPause() { engine::engineBridge().dispatchOnPauseEvent(); }

void AppDelegate::onResume() { engine::engineBridge().dispatchOnResumeEvent(); }

}  // namespace app
