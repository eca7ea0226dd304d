#include "engine/scripting/manual/jsb_global.h"

#include "engine/foundation/AutoreleasePool.h"
#include "engine/scripting/manual/jsb_module_loader.h"

// The rest of the global functions (the `jsb` namespace functions, platform queries,
// `performance.now`, the image thread pool and `__gl`) are installed here by the global
// script functions module.

namespace {

se::Object* s_jsbObj = nullptr;

void clearCurrentPool() {
    if (engine::PoolManager* manager = engine::PoolManager::getInstance())
        if (engine::AutoreleasePool* pool = manager->getCurrentPool()) pool->clear();
}

}  // namespace

se::Object* jsb_get_jsb_object() { return s_jsbObj; }

bool jsb_register_global_variables(se::Object* global) {
    global->defineFunction("require", _SE(require));
    global->defineFunction("requireModule", _SE(moduleRequire));

    if (s_jsbObj) {
        s_jsbObj->decRef();
        s_jsbObj = nullptr;
    }
    se::Value jsbVal;
    if (global->getProperty("jsb", &jsbVal) && jsbVal.isObject()) {
        s_jsbObj = jsbVal.toObject();
        s_jsbObj->incRef();
    } else {
        s_jsbObj = se::Object::createPlainObject();
        if (s_jsbObj) global->setProperty("jsb", se::Value(s_jsbObj));
    }

    se::ScriptEngine::getInstance()->clearException();

    se::ScriptEngine::getInstance()->addAfterCleanupHook([] {
        clearCurrentPool();
        jsb_clear_module_cache();
        if (s_jsbObj) {
            s_jsbObj->decRef();
            s_jsbObj = nullptr;
        }
    });
    return true;
}
