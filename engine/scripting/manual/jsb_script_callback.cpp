/*
 * Implements JsbScriptCallback, which ties a script function to its owner's script object as a
 * native reference, plus two small conversions for bindings. The constructor records the engine's
 * init counter. The destructor and call compare it so that references from an earlier engine cycle
 * are never touched.
 */
#include "engine/scripting/manual/jsb_script_callback.h"

JsbScriptCallback::JsbScriptCallback(se::Object* owner, se::Object* function)
    : _owner(owner), _function(function), _engineCycle(se::ScriptEngine::getInstance()->getInitCounter()) {
    owner->registerNativeRef(function);
}

JsbScriptCallback::~JsbScriptCallback() {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // The owner's native references may only be changed in the same live cycle, outside cleanup
    // and garbage collection. Otherwise the reference is left to end with its engine.
    if (!engine->isValid() || engine->getInitCounter() != _engineCycle || engine->isInCleanup() || engine->isGarbageCollecting())
        return;
    if (_owner.toObject()->getPersistentHandle().isEmpty()) return;
    _owner.toObject()->unregisterNativeRef(_function.toObject());
}

bool JsbScriptCallback::call(const se::ValueArray& args, se::Value* result) const {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine->isValid() || engine->getInitCounter() != _engineCycle || engine->isInCleanup()) return false;
    se::Object* owner = _owner.toObject();
    se::Object* function = _function.toObject();
    // A collected owner or function shows up as an empty persistent handle; nothing is called
    // then.
    if (owner->getPersistentHandle().isEmpty() || function->getPersistentHandle().isEmpty()) return false;
    se::EngineHandleScope scope;
    se::ScriptTryCatch tryCatch(engine->getIsolate());
    if (function->call(args, owner, result)) return true;
    tryCatch.reportCaught();
    return false;
}


bool seval_to_JsbFunctionArgument(const se::Value& v, JsbFunctionArgument* out) {
    if (v.isNullOrUndefined()) {
        out->function.setUndefined();
        return true;
    }
    if (!v.isObject() || !v.toObject()->isFunction()) return false;
    out->function = v;
    return true;
}

se::Value jsb_script_object_of(void* native) {
    se::Value value;
    if (se::Object* object = se::Object::getObjectWithNativePtr(native)) {
        value.setObject(object);
        object->decRef();  // the value holds its own reference
    }
    return value;
}
