#pragma once

#include <functional>
#include <string>
#include <vector>

namespace engine {

struct TouchEvent;

// The one seam between the application shell and the rest of the engine: the script engine, its
// module registration and script loader, the native-event dispatcher, the GPU configuration and
// state cache, and the audio engine. The application object, its main loop, its view and the app's
// launch reach them only through this interface, so the shell can be driven by a recording stand-in
// in tests. Main thread only.
class EngineBridge {
public:
    using ExceptionCallback = std::function<void(const char* location, const char* message, const char* stack)>;

    virtual ~EngineBridge() = default;

    // Script engine singleton.
    virtual void createScriptEngine() = 0;
    virtual void cleanupScriptEngine() = 0;
    virtual void destroyScriptEngine() = 0;
    virtual bool isScriptEngineValid() = 0;
    // Adds a registration callback that runs when the engine next starts (before any added later).
    virtual void addRegisterCallback(std::function<bool()> callback) = 0;
    // Evaluates script text in the global scope (no result, no file name). False when it threw.
    virtual bool evalString(const std::string& script) = 0;
    // Calls the script global function `name` with the texts as String arguments: they reach the
    // function as data and are never evaluated. A missing or throwing function goes to the engine's
    // error path (the exception callbacks, "__errorHandler"); with no running engine the call is
    // dropped with a log line. True when the function ran and returned.
    virtual bool callScriptFunction(const std::string& name, const std::vector<std::string>& arguments);
    // Runs the engine's pending platform tasks (finalisers and the like); once per frame.
    virtual void pumpScriptTasks() = 0;

    // The launch's script set-up, in the order the launch calls them.
    virtual void setScriptDecryptKey(const std::string& key) = 0;
    virtual void initFileOperationDelegate() = 0;
    virtual void setExceptionCallback(ExceptionCallback callback) = 0;
    virtual void registerAllModules() = 0;
    virtual bool startScriptEngine() = 0;
    // Runs the files in order inside one handle scope; stops at the first that fails, whose path
    // goes to `failedPath`.
    virtual bool runScriptFiles(const std::vector<std::string>& paths, std::string* failedPath) = 0;
    // After-cleanup hook that destroys the class-type registry.
    virtual void addClassRegistryCleanupHook() = 0;

    // Native-event dispatcher.
    virtual void initDispatcher() = 0;
    virtual void destroyDispatcher() = 0;
    virtual void dispatchTouchEvent(const TouchEvent& event) = 0;
    virtual void dispatchTickEvent(float dt) = 0;
    virtual void dispatchResizeEvent(int width, int height) = 0;
    virtual void dispatchOrientationChangeEvent(int rotation) = 0;
    virtual void dispatchOnPauseEvent() = 0;
    virtual void dispatchOnResumeEvent() = 0;

    // Graphics device.
    virtual void initGpuConfiguration() = 0;
    virtual void resetGLStateCache() = 0;

    // Audio engine.
    virtual void endAudio() = 0;
    // The scheduler lost every timer and queued function (start-up, restart): the audio engine
    // schedules its update again while sounds are live.
    virtual void rescheduleAudio() = 0;
};

// The bridge in use. Until the host installs one (the script-engine bridge, or a stand-in in tests)
// it is a bridge that reaches nothing: no script engine, no events, no GPU configuration.
EngineBridge& engineBridge();
// Installs the bridge; null goes back to the one that reaches nothing. The caller keeps ownership.
void setEngineBridge(EngineBridge* bridge);

}  // namespace engine
