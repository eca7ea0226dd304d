/*
 * Supplies the bridge used while no host bridge is installed, the default script call, and the
 * global accessor for the bridge. engineBridge returns whatever setEngineBridge last stored, or
 * else a detached bridge that is built on first use and never freed. Every method of the detached
 * bridge does nothing, and every method that returns a bool reports false. setEngineBridge stores
 * a raw pointer, so an installed bridge must outlive its installation.
 */
#include "engine/platform/EngineBridge.h"

#include "engine/foundation/Log.h"

namespace engine {

namespace {

class DetachedEngineBridge : public EngineBridge {
public:
    void createScriptEngine() override {}
    void cleanupScriptEngine() override {}
    void destroyScriptEngine() override {}
    bool isScriptEngineValid() override { return false; }
    void addRegisterCallback(std::function<bool()>) override {}
    bool evalString(const std::string&) override { return false; }
    void pumpScriptTasks() override {}
    void setScriptDecryptKey(const std::string&) override {}
    void initFileOperationDelegate() override {}
    void setExceptionCallback(ExceptionCallback) override {}
    void registerAllModules() override {}
    bool startScriptEngine() override { return false; }
    // The first path is reported as the failed file, so a caller that logs failedPath names a real
    // file. With an empty list failedPath is not touched. With a non-empty list it must not be
    // null.
    bool runScriptFiles(const std::vector<std::string>& paths, std::string* failedPath) override {
        if (!paths.empty()) *failedPath = paths.front();
        return false;
    }
    void addClassRegistryCleanupHook() override {}
    void initDispatcher() override {}
    void destroyDispatcher() override {}
    void dispatchTouchEvent(const TouchEvent&) override {}
    void dispatchTickEvent(float) override {}
    void dispatchResizeEvent(int, int) override {}
    void dispatchOrientationChangeEvent(int) override {}
    void dispatchOnPauseEvent() override {}
    void dispatchOnResumeEvent() override {}
    void initGpuConfiguration() override {}
    void resetGLStateCache() override {}
    void endAudio() override {}
    void rescheduleAudio() override {}
};

// Null means the detached bridge answers every call.
EngineBridge* g_bridge = nullptr;

}  // namespace

// Concrete bridges override this. The default ignores the arguments, logs the dropped call and
// reports that no function ran.
bool EngineBridge::callScriptFunction(const std::string& name, const std::vector<std::string>&) {
    log("EngineBridge: no script engine; the call of %s is dropped", name.c_str());
    return false;
}

EngineBridge& engineBridge() {
    static DetachedEngineBridge* detached = new DetachedEngineBridge();
    return g_bridge ? *g_bridge : *detached;
}

void setEngineBridge(EngineBridge* bridge) { g_bridge = bridge; }

}  // namespace engine
