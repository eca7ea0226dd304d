#include "engine/platform/ScriptEngineBridge.h"

#include <utility>
#include <vector>

#include "engine/audio/AudioEngine.h"
#include "engine/gfx/Configuration.h"
#include "engine/gfx/StateCache.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/scripting/manual/jsb_module_loader.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_module_register.h"

namespace engine {

namespace {

// Registration callbacks of the script engine are plain functions: closures added through the
// bridge wait here, and each registration of the trampoline runs the next one, in the order added.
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

}  // namespace

void ScriptEngineBridge::createScriptEngine() { se::ScriptEngine::getInstance(); }

void ScriptEngineBridge::cleanupScriptEngine() {
    pendingRegisterCallbacks().clear();
    se::ScriptEngine::getInstance()->cleanup();
}

void ScriptEngineBridge::destroyScriptEngine() {
    pendingRegisterCallbacks().clear();
    se::ScriptEngine::destroyInstance();
}

bool ScriptEngineBridge::isScriptEngineValid() { return se::ScriptEngine::getInstance()->isValid(); }

void ScriptEngineBridge::addRegisterCallback(std::function<bool()> callback) {
    pendingRegisterCallbacks().push_back(std::move(callback));
    se::ScriptEngine::getInstance()->addRegisterCallback(runNextRegisterCallback);
}

bool ScriptEngineBridge::evalString(const std::string& script) {
    return se::ScriptEngine::getInstance()->evalString(script.c_str(), static_cast<ssize_t>(script.size()));
}

void ScriptEngineBridge::pumpScriptTasks() {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (engine->isValid()) engine->pumpMessageLoop();
}

void ScriptEngineBridge::setScriptDecryptKey(const std::string& key) { jsb_set_script_decrypt_key(key); }

void ScriptEngineBridge::initFileOperationDelegate() { jsb_init_file_operation_delegate(); }

void ScriptEngineBridge::setExceptionCallback(ExceptionCallback callback) {
    se::ScriptEngine::getInstance()->setExceptionCallback(std::move(callback));
}

void ScriptEngineBridge::registerAllModules() { jsb_register_all_modules(); }

bool ScriptEngineBridge::startScriptEngine() { return se::ScriptEngine::getInstance()->start(); }

bool ScriptEngineBridge::runScriptFiles(const std::vector<std::string>& paths) {
    se::AutoHandleScope scope;
    for (const std::string& path : paths) {
        if (!jsb_run_script_file(path)) return false;
    }
    return true;
}

void ScriptEngineBridge::addClassRegistryCleanupHook() {
    se::ScriptEngine::getInstance()->addAfterCleanupHook([] { ClassTypeRegistry::destroy(); });
}

void ScriptEngineBridge::initDispatcher() { EventDispatcher::init(); }
void ScriptEngineBridge::destroyDispatcher() { EventDispatcher::destroy(); }
void ScriptEngineBridge::dispatchTouchEvent(const TouchEvent& event) { EventDispatcher::dispatchTouchEvent(event); }
void ScriptEngineBridge::dispatchTickEvent(float dt) { EventDispatcher::dispatchTickEvent(dt); }
void ScriptEngineBridge::dispatchResizeEvent(int width, int height) {
    EventDispatcher::dispatchResizeEvent(width, height);
}
void ScriptEngineBridge::dispatchOrientationChangeEvent(int rotation) {
    EventDispatcher::dispatchOrientationChangeEvent(rotation);
}
void ScriptEngineBridge::dispatchOnPauseEvent() { EventDispatcher::dispatchOnPauseEvent(); }
void ScriptEngineBridge::dispatchOnResumeEvent() { EventDispatcher::dispatchOnResumeEvent(); }

void ScriptEngineBridge::initGpuConfiguration() { Configuration::getInstance(); }
void ScriptEngineBridge::resetGLStateCache() { gfxResetStateCache(); }

void ScriptEngineBridge::endAudio() { AudioEngine::end(); }
void ScriptEngineBridge::rescheduleAudio() { AudioEngine::onSchedulerReset(); }

}  // namespace engine
