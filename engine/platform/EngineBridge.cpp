#include "engine/platform/EngineBridge.h"

#include <functional>
#include <utility>
#include <vector>

#include "engine/scripting/jswrapper/v8/SeApi.h"

namespace engine {

namespace {

// Registration callbacks of the script engine are plain functions: the closures added through the
// bridge wait here, and one trampoline per slot runs them in the order they were added.
std::vector<std::function<bool()>>& pendingRegisterCallbacks() {
    static auto* callbacks = new std::vector<std::function<bool()>>();
    return *callbacks;
}

bool runNextRegisterCallback(se::Object*) {
    auto& callbacks = pendingRegisterCallbacks();
    if (callbacks.empty()) return true;
    std::function<bool()> callback = std::move(callbacks.front());
    callbacks.erase(callbacks.begin());
    return callback ? callback() : true;
}

// The engine's own bridge: the script engine of the `se` layer. The event dispatcher, the module
// registration and script loader, the GPU configuration and state cache and the audio engine join
// as their libraries become part of the build; until then those calls have nothing to reach.
class DefaultEngineBridge : public EngineBridge {
public:
    void createScriptEngine() override { se::ScriptEngine::getInstance(); }
    void cleanupScriptEngine() override {
        pendingRegisterCallbacks().clear();
        se::ScriptEngine::getInstance()->cleanup();
    }
    void destroyScriptEngine() override {
        pendingRegisterCallbacks().clear();
        se::ScriptEngine::destroyInstance();
    }
    bool isScriptEngineValid() override { return se::ScriptEngine::getInstance()->isValid(); }
    void addRegisterCallback(std::function<bool()> callback) override {
        pendingRegisterCallbacks().push_back(std::move(callback));
        se::ScriptEngine::getInstance()->addRegisterCallback(runNextRegisterCallback);
    }
    bool evalString(const std::string& script) override {
        return se::ScriptEngine::getInstance()->evalString(script.c_str(), static_cast<ssize_t>(script.size()));
    }
    void pumpScriptTasks() override {
        se::ScriptEngine* engine = se::ScriptEngine::getInstance();
        if (engine->isValid()) engine->pumpMessageLoop();
    }

    void setScriptDecryptKey(const std::string&) override {}
    void initFileOperationDelegate() override {}
    void setExceptionCallback(ExceptionCallback callback) override {
        se::ScriptEngine::getInstance()->setExceptionCallback(std::move(callback));
    }
    void registerAllModules() override {}
    bool startScriptEngine() override { return se::ScriptEngine::getInstance()->start(); }
    bool runScriptFiles(const std::vector<std::string>& paths) override {
        se::AutoHandleScope scope;
        for (const std::string& path : paths) {
            if (!se::ScriptEngine::getInstance()->runScript(path)) return false;
        }
        return true;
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
};

EngineBridge* g_bridge = nullptr;

}  // namespace

EngineBridge& engineBridge() {
    static DefaultEngineBridge* engineOwn = new DefaultEngineBridge();
    return g_bridge ? *g_bridge : *engineOwn;
}

void setEngineBridge(EngineBridge* bridge) { g_bridge = bridge; }

}  // namespace engine
