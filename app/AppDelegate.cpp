#include "app/AppDelegate.h"

#include "engine/foundation/Log.h"
#include "engine/platform/EngineBridge.h"

namespace app {

AppDelegate::AppDelegate(int width, int height, const LaunchSettings& settings)
    : engine::Application("Table Game", width, height), _settings(settings) {}

AppDelegate::~AppDelegate() = default;

bool AppDelegate::applicationDidFinishLaunching() {
    engine::EngineBridge& bridge = engine::engineBridge();
    bridge.createScriptEngine();
    bridge.setScriptDecryptKey(_settings.scriptKey);
    bridge.initFileOperationDelegate();
    bridge.setExceptionCallback([](const char* location, const char* message, const char* stack) {
        engine::log("\nUncaught Exception:\n - location :  %s\n - msg : %s\n - detail : \n      %s\n", location,
                    message, stack);
    });
    bridge.registerAllModules();
    if (!bridge.startScriptEngine()) {
        engine::log("AppDelegate: the script engine did not start; the launch is stopped");
        return false;
    }
    bool ran = bridge.runScriptFiles({kBootstrapScripts[0], kBootstrapScripts[1]});
    bridge.addClassRegistryCleanupHook();
    if (!ran) {
        engine::log("AppDelegate: a bootstrap script failed; the launch is stopped");
        return false;
    }
    return true;
}

void AppDelegate::onPause() { engine::engineBridge().dispatchOnPauseEvent(); }

void AppDelegate::onResume() { engine::engineBridge().dispatchOnResumeEvent(); }

}  // namespace app
