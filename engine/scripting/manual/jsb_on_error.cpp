/*
 * Gives scripts jsb.onError(fn). The function is stored as a rooted, referenced object and
 * installed as the engine's script-exception callback, which calls it with location, message and
 * stack. Only one callback is held at a time. It is released when replaced, or by the engine's
 * before-cleanup hook.
 */
#include "engine/scripting/manual/jsb_on_error.h"

#include "engine/scripting/manual/jsb_global.h"

namespace {

se::Object* g_callback = nullptr;  // rooted while installed

void releaseCallback() {
    // The engine callback is removed first, so the lambda holding the raw pointer can no longer
    // run once the reference is dropped.
    se::ScriptEngine::getInstance()->setJSExceptionCallback(nullptr);
    if (!g_callback) return;
    se::Object* callback = g_callback;
    g_callback = nullptr;
    callback->unroot();
    callback->decRef();
}

static bool js_se_setExceptionCallback(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1 || !args[0].isObject() || !args[0].toObject()->isFunction()) {
        SCRIPT_REPORT_ERROR("expect 1 arguments of Function type, %d provided", static_cast<int>(args.size()));
        return false;
    }
    se::Object* callback = args[0].toObject();
    // The new function is held before the old one is released, so passing the same function again
    // never drops its count to zero in between.
    callback->incRef();
    callback->root();
    releaseCallback();
    g_callback = callback;
    se::ScriptEngine::getInstance()->setJSExceptionCallback(
        [callback](const char* location, const char* message, const char* stack) {
            se::ValueArray arguments;
            arguments.emplace_back(location);
            arguments.emplace_back(message);
            arguments.emplace_back(stack);
            callback->call(arguments, nullptr);
        });
    return true;
}
SCRIPT_METHOD_WRAPPER(js_se_setExceptionCallback)

}  // namespace

bool jsb_register_on_error(se::Object* global) {
    se::Value holder;
    se::Object* jsb = jsb_get_or_create_namespace(global, "jsb", &holder);
    jsb->defineFunction("onError", SCRIPT_WRAPPER(js_se_setExceptionCallback));
    // Runs releaseCallback before engine cleanup, so the rooted function is freed while the engine
    // still exists.
    se::ScriptEngine::getInstance()->addBeforeCleanupHook(releaseCallback);
    return true;
}
