/*
 * Exposes Texture2D, MiddlewareManager and ParticleSimulator to scripts under "middleware". Most
 * members are generated by binding macros whose receiver check reads the class pointers below,
 * which each class's install fills in. A few members are written out by hand. The callback setters
 * keep the script function as a property of the receiver's script object and hand the native an
 * unrooted copy. destroyInstance also detaches the manager's script object. Registration builds
 * static function tables and installs each class.
 */
#include "engine/scripting/manual/jsb_middleware_auto.h"

#include <new>

#include "engine/gfx/Texture2D.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/ParticleSimulator.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/scripting/manual/jsb_global.h"

using engine::ParticleSimulator;
using engine::middleware::MiddlewareManager;
using engine::middleware::Texture2D;

// install writes these in the registration functions. ReceiverOfClass takes their address as a
// template argument, so it reads the current value at call time.
se::Class* jsb_middleware_Texture2D_class = nullptr;
se::Object* jsb_middleware_Texture2D_proto = nullptr;
se::Class* jsb_middleware_MiddlewareManager_class = nullptr;
se::Object* jsb_middleware_MiddlewareManager_proto = nullptr;
se::Class* jsb_middleware_ParticleSimulator_class = nullptr;
se::Object* jsb_middleware_ParticleSimulator_proto = nullptr;

namespace {

// {minFilter, magFilter, wrapS, wrapT}: GL values; a missing key is refused.
bool seval_to_TexParams(const se::Value& v, Texture2D::TexParams* out) {
    // All four keys must exist and convert; the first failure refuses the whole object and leaves
    // earlier fields written. For example, {minFilter: 1, magFilter: 2, wrapS: 3} sets three
    // fields and then fails on wrapT.
    if (!v.isObject()) return false;
    se::Object* obj = v.toObject();
    const char* keys[] = {"minFilter", "magFilter", "wrapS", "wrapT"};
    uint32_t* fields[] = {&out->minFilter, &out->magFilter, &out->wrapS, &out->wrapT};
    for (size_t i = 0; i < 4; ++i) {
        se::Value value;
        if (!obj->getProperty(keys[i], &value) || !seval_to_uint32(value, fields[i])) return false;
    }
    return true;
}

// Calls a script callback from native code: an error it throws is reported as uncaught and goes no
// further. Nothing happens while the engine is gone or collecting.
void callBack(const se::Value& fn, const se::ValueArray& args, se::Object* self) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // No script runs while the engine is invalid or collecting garbage, or when fn is not an
    // object; the call is then silently skipped.
    if (!engine->isValid() || engine->isGarbageCollecting() || !fn.isObject()) return;
    se::EngineHandleScope scope;
    // The TryCatch stops an exception from reaching the native caller; reportCaught reports it as
    // uncaught instead.
    se::ScriptTryCatch tryCatch(v8::Isolate::GetCurrent());
    if (!fn.toObject()->call(args, self)) tryCatch.reportCaught();
}

// Stores `fn` as a callback of the native through `set`: the receiver's script object keeps fn under
// `key`, and the callback calls it with that object as this, holding neither rooted. Anything but a
// function clears the callback.
template <typename Set>
void setScriptCallback(se::State& s, const char* key, Set set) {
    se::Object* self = s.thisObject();
    const se::Value& fnVal = s.args()[0];
    if (!fnVal.isObject() || !fnVal.toObject()->isFunction()) {
        self->setProperty(key, se::Value::Undefined);
        set(nullptr);
        return;
    }
    // The property keeps fn reachable for as long as the receiver's script object lives; the
    // lambda's copies depend on that.
    self->setProperty(key, fnVal);
    se::Value fn(fnVal.toObject());
    se::Value thisVal(self);
    set([fn, thisVal] {
        // One empty argument list is shared by every no-argument callback.
        static const se::ValueArray kNoArgs;
        callBack(fn, kNoArgs, thisVal.toObject());
    });
}

}  // namespace

// Lets the bound setTexParameters take a script object, converting it through seval_to_TexParams.
JSB_CONVERTER_FROM(Texture2D::TexParams, seval_to_TexParams)

#define MIDDLEWARE_METHOD(funcName, method, Type) \
    JSB_BIND_METHOD_WITH(funcName, method, jsb_binding::ReceiverOfClass<&jsb_middleware_##Type##_class>)

// ---- Texture2D ----

JSB_BIND_REF_FINALIZER(js_middleware_Texture2D_finalize, Texture2D)
JSB_BIND_REF_CONSTRUCTOR(js_middleware_Texture2D_constructor, Texture2D, SCRIPT_WRAPPER(js_middleware_Texture2D_finalize))
MIDDLEWARE_METHOD(js_middleware_Texture2D_getPixelsWide, &Texture2D::getPixelsWide, Texture2D)
MIDDLEWARE_METHOD(js_middleware_Texture2D_getPixelsHigh, &Texture2D::getPixelsHigh, Texture2D)
MIDDLEWARE_METHOD(js_middleware_Texture2D_setPixelsWide, &Texture2D::setPixelsWide, Texture2D)
MIDDLEWARE_METHOD(js_middleware_Texture2D_setPixelsHigh, &Texture2D::setPixelsHigh, Texture2D)
MIDDLEWARE_METHOD(js_middleware_Texture2D_getRealTextureIndex, &Texture2D::getRealTextureIndex, Texture2D)
MIDDLEWARE_METHOD(js_middleware_Texture2D_setRealTextureIndex, &Texture2D::setRealTextureIndex, Texture2D)
MIDDLEWARE_METHOD(js_middleware_Texture2D_setTexParameters, &Texture2D::setTexParameters, Texture2D)
MIDDLEWARE_METHOD(js_middleware_Texture2D_getNativeTexture, &Texture2D::getNativeTexture, Texture2D)
MIDDLEWARE_METHOD(js_middleware_Texture2D_setNativeTexture, &Texture2D::setNativeTexture, Texture2D)

// setTexParamCallback(fn): fn gets the five integers. The texture's script object keeps fn (a hidden
// property), and the native callback holds it without a root, so a closure over the texture does not
// keep the texture alive. Anything but a function clears the callback.
static bool js_middleware_Texture2D_setTexParamCallback(se::State& s) {
    // Built once; names this function in the receiver and argument-count error reports.
    static const jsb_binding::Site site{"js_middleware_Texture2D_setTexParamCallback", __FILE__, __LINE__};
    using Cv = jsb_binding::ReceiverOfClass<&jsb_middleware_Texture2D_class>;
    auto* nativeThis = Cv::nativeThis<Texture2D>(s);
    if (!nativeThis) {
        Cv::invalidNative(site);
        return false;
    }
    // The count is checked against 1 under the receiver's convention, which reports a mismatch;
    // the call then fails.
    if (!jsb_binding::argcFits<Cv>(site, s.args().size(), 1)) return false;
    const se::Value& fnVal = s.args()[0];
    // A non-function clears both the hidden property and the native callback, and still succeeds.
    if (!fnVal.isObject() || !fnVal.toObject()->isFunction()) {
        s.thisObject()->setProperty("__texParamCallback", se::Value::Undefined);
        nativeThis->setTexParamCallback(nullptr);
        return true;
    }
    s.thisObject()->setProperty("__texParamCallback", fnVal);
    se::Value fn(fnVal.toObject());
    // Only fn is captured, not the texture's script object, so the function is called with no
    // this.
    nativeThis->setTexParamCallback([fn](int index, uint32_t minFilter, uint32_t magFilter, uint32_t wrapS, uint32_t wrapT) {
        se::ValueArray args;
        args.reserve(5);
        args.emplace_back(index);
        args.emplace_back(minFilter);
        args.emplace_back(magFilter);
        args.emplace_back(wrapS);
        args.emplace_back(wrapT);
        // callBack does nothing once the engine is invalid, so a callback fired during teardown is
        // dropped.
        callBack(fn, args, nullptr);
    });
    return true;
}
SCRIPT_METHOD_WRAPPER(js_middleware_Texture2D_setTexParamCallback)

// ---- MiddlewareManager: the process-wide manager, never made by scripts ----

namespace {

// destroyInstance: the manager's script object no longer reaches the deleted native.
void destroyManager() {
    // The address is taken first so that the wrapper can be found after the native is gone.
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    MiddlewareManager::destroyInstance();
    // The wrapper is left attached here, because its native pointer is still live.
    if (MiddlewareManager::getInstance() == manager) return;  // refused during a pass (logged)
    // There is no entry when scripts never obtained the manager, so there is nothing to detach.
    auto it = se::NativePtrToSeObjectMap::find(manager);
    if (it == se::NativePtrToSeObjectMap::end()) return;
    se::Object* object = it->second;
    // The private data is cleared before decRef, so if the release frees the wrapper, the wrapper
    // no longer refers to the deleted manager.
    object->clearPrivateData();  // erases the map entry, which held the wrapper's creation reference
    object->decRef();
}

}  // namespace

// The script's destroyInstance is bound to destroyManager, not to
// MiddlewareManager::destroyInstance, so that the wrapper is detached as well.
JSB_BIND_STATIC(js_middleware_MiddlewareManager_getInstance, &MiddlewareManager::getInstance)
JSB_BIND_STATIC(js_middleware_MiddlewareManager_destroyInstance, &destroyManager)
JSB_BIND_STATIC(js_middleware_MiddlewareManager_generateModuleID, &MiddlewareManager::generateModuleID)
MIDDLEWARE_METHOD(js_middleware_MiddlewareManager_update, &jsb_binding::FrameStep<&MiddlewareManager::update>::call,
                  MiddlewareManager)
MIDDLEWARE_METHOD(js_middleware_MiddlewareManager_render, &jsb_binding::FrameStep<&MiddlewareManager::render>::call,
                  MiddlewareManager)

// ---- ParticleSimulator ----

JSB_BIND_REF_FINALIZER(js_middleware_ParticleSimulator_finalize, ParticleSimulator)
JSB_BIND_REF_CONSTRUCTOR(js_middleware_ParticleSimulator_constructor, ParticleSimulator,
                 SCRIPT_WRAPPER(js_middleware_ParticleSimulator_finalize))

namespace {
using ParticleReceiver = jsb_binding::ReceiverOfClass<&jsb_middleware_ParticleSimulator_class>;
}  // namespace

// Expands to a getter/setter pair over get_<name>/set_<name>. The field argument is unused, so the
// hand-written rows pass _.
#define PARTICLE_ACCESSORS(name, field) \
    JSB_BIND_GETTER_WITH(js_middleware_ParticleSimulator_get_##name, &ParticleSimulator::get_##name, ParticleReceiver) \
    JSB_BIND_SETTER_WITH(js_middleware_ParticleSimulator_set_##name, &ParticleSimulator::set_##name, ParticleReceiver)
// The X-macro applies the accessors to every float setting; the four non-float settings follow by
// hand and must match the property rows in register_all_particle.
ENGINE_PARTICLE_FLOAT_SETTINGS(PARTICLE_ACCESSORS)
PARTICLE_ACCESSORS(positionType, _)
PARTICLE_ACCESSORS(emitterMode, _)
PARTICLE_ACCESSORS(totalParticles, _)
PARTICLE_ACCESSORS(rotationIsDir, _)
#undef PARTICLE_ACCESSORS

#define PARTICLE_METHOD(name) \
    MIDDLEWARE_METHOD(js_middleware_ParticleSimulator_##name, &ParticleSimulator::name, ParticleSimulator)
PARTICLE_METHOD(setGravity)
MIDDLEWARE_METHOD(js_middleware_ParticleSimulator_render, &jsb_binding::FrameStep<&ParticleSimulator::render>::call,
                  ParticleSimulator)
PARTICLE_METHOD(setSourcePos)
PARTICLE_METHOD(onEnable)
PARTICLE_METHOD(setEffect)
PARTICLE_METHOD(setPosVar)
PARTICLE_METHOD(setEndColorVar)
PARTICLE_METHOD(getParticleCount)
PARTICLE_METHOD(setStartColorVar)
PARTICLE_METHOD(emitParticle)
PARTICLE_METHOD(stop)
MIDDLEWARE_METHOD(js_middleware_ParticleSimulator_update, &jsb_binding::FrameStep<&ParticleSimulator::update>::call,
                  ParticleSimulator)
PARTICLE_METHOD(active)
PARTICLE_METHOD(updateUVs)
PARTICLE_METHOD(setStartColor)
PARTICLE_METHOD(reset)
PARTICLE_METHOD(onDisable)
PARTICLE_METHOD(bindNodeProxy)
PARTICLE_METHOD(setEndColor)
#undef PARTICLE_METHOD

#define PARTICLE_CALLBACK_SETTER(name, key)                                                                  \
    static bool js_middleware_ParticleSimulator_##name(se::State& s) {                                       \
        static const jsb_binding::Site site{"js_middleware_ParticleSimulator_" #name, __FILE__, __LINE__};   \
        using Cv = ParticleReceiver;                                                                         \
        auto* nativeThis = Cv::nativeThis<ParticleSimulator>(s);                                             \
        if (!nativeThis) {                                                                                   \
            Cv::invalidNative(site);                                                                         \
            return false;                                                                                    \
        }                                                                                                    \
        if (!jsb_binding::argcFits<Cv>(site, s.args().size(), 1)) return false;                              \
        setScriptCallback(s, key, [nativeThis](std::function<void()> cb) { nativeThis->name(std::move(cb)); }); \
        return true;                                                                                         \
    }                                                                                                        \
    SCRIPT_METHOD_WRAPPER(js_middleware_ParticleSimulator_##name)
PARTICLE_CALLBACK_SETTER(setFinishedCallback, "__finishedCallback")
PARTICLE_CALLBACK_SETTER(setStopCallback, "__stopCallback")
#undef PARTICLE_CALLBACK_SETTER

// The script functions, in the class's order.
#define PARTICLE_FUNCTIONS(X)                                                                                \
    X(setGravity) X(render) X(setSourcePos) X(onEnable) X(setEffect) X(setPosVar) X(setEndColorVar)         \
    X(getParticleCount) X(setStartColorVar) X(emitParticle) X(stop) X(update) X(active) X(updateUVs)        \
    X(setStartColor) X(reset) X(onDisable) X(bindNodeProxy) X(setEndColor) X(setFinishedCallback)           \
    X(setStopCallback)

bool register_all_middleware(se::Object* global) {
    // The namespace value is returned through holder, and ns points at its object; holder stays in
    // scope for the whole registration.
    se::Value holder;
    se::Object* ns = jsb_get_or_create_namespace(global, "middleware", &holder);

    // The table is static, so the entries outlive this call.
    static const se::FunctionEntry kTexture2D[] = {
        {"getPixelsWide", SCRIPT_WRAPPER(js_middleware_Texture2D_getPixelsWide)},
        {"getPixelsHigh", SCRIPT_WRAPPER(js_middleware_Texture2D_getPixelsHigh)},
        {"setPixelsWide", SCRIPT_WRAPPER(js_middleware_Texture2D_setPixelsWide)},
        {"setPixelsHigh", SCRIPT_WRAPPER(js_middleware_Texture2D_setPixelsHigh)},
        {"getRealTextureIndex", SCRIPT_WRAPPER(js_middleware_Texture2D_getRealTextureIndex)},
        {"setRealTextureIndex", SCRIPT_WRAPPER(js_middleware_Texture2D_setRealTextureIndex)},
        {"setTexParamCallback", SCRIPT_WRAPPER(js_middleware_Texture2D_setTexParamCallback)},
        {"setTexParameters", SCRIPT_WRAPPER(js_middleware_Texture2D_setTexParameters)},
        {"getNativeTexture", SCRIPT_WRAPPER(js_middleware_Texture2D_getNativeTexture)},
        {"setNativeTexture", SCRIPT_WRAPPER(js_middleware_Texture2D_setNativeTexture)},
    };
    // The constructor and finalizer make Texture2D creatable from scripts. install then fills the
    // class and prototype pointers that the receiver checks read.
    jsb_binding::ClassRegistration<Texture2D>("Texture2D", ns, nullptr, SCRIPT_WRAPPER(js_middleware_Texture2D_constructor))
        .functions(kTexture2D)
        .finalizer(SCRIPT_WRAPPER(js_middleware_Texture2D_finalize))
        .install(&jsb_middleware_Texture2D_class, &jsb_middleware_Texture2D_proto);

    // MiddlewareManager is registered with no constructor, so scripts reach it only through
    // getInstance.
    static const se::FunctionEntry kManagerStatics[] = {
        {"getInstance", SCRIPT_WRAPPER(js_middleware_MiddlewareManager_getInstance)},
        {"destroyInstance", SCRIPT_WRAPPER(js_middleware_MiddlewareManager_destroyInstance)},
        {"generateModuleID", SCRIPT_WRAPPER(js_middleware_MiddlewareManager_generateModuleID)},
    };
    static const se::FunctionEntry kManager[] = {
        {"update", SCRIPT_WRAPPER(js_middleware_MiddlewareManager_update)},
        {"render", SCRIPT_WRAPPER(js_middleware_MiddlewareManager_render)},
    };
    // The result of install is the function's result.
    return jsb_binding::ClassRegistration<MiddlewareManager>("MiddlewareManager", ns, nullptr, nullptr)
        .functions(kManager)
        .statics(kManagerStatics)
        .install(&jsb_middleware_MiddlewareManager_class, &jsb_middleware_MiddlewareManager_proto);
}

// This is the same namespace as register_all_middleware; either may run first because the
// namespace is taken or created.
bool register_all_particle(se::Object* global) {
    se::Value holder;
    se::Object* ns = jsb_get_or_create_namespace(global, "middleware", &holder);
#define PARTICLE_PROPERTY_ROW(name, field) \
    {#name, SCRIPT_WRAPPER(js_middleware_ParticleSimulator_get_##name), SCRIPT_WRAPPER(js_middleware_ParticleSimulator_set_##name)},
    // Each row names wrapper functions generated by PARTICLE_ACCESSORS above, so a setting without
    // accessors does not compile.
    static const se::PropertyEntry kProperties[] = {
        ENGINE_PARTICLE_FLOAT_SETTINGS(PARTICLE_PROPERTY_ROW)
        PARTICLE_PROPERTY_ROW(positionType, _) PARTICLE_PROPERTY_ROW(emitterMode, _)
        PARTICLE_PROPERTY_ROW(totalParticles, _) PARTICLE_PROPERTY_ROW(rotationIsDir, _)
    };
#undef PARTICLE_PROPERTY_ROW
// Each listed name needs a js_middleware_ParticleSimulator_<name> defined above, including the two
// callback setters.
#define PARTICLE_FUNCTION_ROW(name) {#name, SCRIPT_WRAPPER(js_middleware_ParticleSimulator_##name)},
    static const se::FunctionEntry kFunctions[] = {PARTICLE_FUNCTIONS(PARTICLE_FUNCTION_ROW)};
#undef PARTICLE_FUNCTION_ROW
    return jsb_binding::ClassRegistration<ParticleSimulator>("ParticleSimulator", ns, nullptr,
                                                              SCRIPT_WRAPPER(js_middleware_ParticleSimulator_constructor))
        .functions(kFunctions)
        .properties(kProperties)
        .finalizer(SCRIPT_WRAPPER(js_middleware_ParticleSimulator_finalize))
        .install(&jsb_middleware_ParticleSimulator_class, &jsb_middleware_ParticleSimulator_proto);
}
