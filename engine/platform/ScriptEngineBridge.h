#pragma once

#include "engine/platform/EngineBridge.h"

namespace engine {

// The engine bridge of the real host: the V8 script engine with its module registration and script
// loader, the native-event dispatcher, the GPU configuration and the GL state cache.
class ScriptEngineBridge : public EngineBridge {
public:
    void createScriptEngine() override;
    void cleanupScriptEngine() override;
    void destroyScriptEngine() override;
    bool isScriptEngineValid() override;
    void addRegisterCallback(std::function<bool()> callback) override;
    bool evalString(const std::string& script) override;
    bool callScriptFunction(const std::string& name, const std::vector<std::string>& arguments) override;
    void pumpScriptTasks() override;

    void setScriptDecryptKey(const std::string& key) override;
    void initFileOperationDelegate() override;
    void setExceptionCallback(ExceptionCallback callback) override;
    void registerAllModules() override;
    bool startScriptEngine() override;
    bool runScriptFiles(const std::vector<std::string>& paths, std::string* failedPath) override;
    void addClassRegistryCleanupHook() override;

    void initDispatcher() override;
    void destroyDispatcher() override;
    void dispatchTouchEvent(const TouchEvent& event) override;
    void dispatchTickEvent(float dt) override;
    void dispatchResizeEvent(int width, int height) override;
    void dispatchOrientationChangeEvent(int rotation) override;
    void dispatchOnPauseEvent() override;
    void dispatchOnResumeEvent() override;

    void initGpuConfiguration() override;
    void resetGLStateCache() override;
    void endAudio() override;
    void rescheduleAudio() override;
};

}  // namespace engine
