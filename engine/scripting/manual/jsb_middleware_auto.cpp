#include "engine/scripting/manual/jsb_middleware_auto.h"

#include <new>

#include "engine/gfx/Texture2D.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/scripting/manual/jsb_global.h"

using engine::middleware::Texture2D;

se::Class* jsb_middleware_Texture2D_class = nullptr;
se::Object* jsb_middleware_Texture2D_proto = nullptr;
se::Class* jsb_middleware_MiddlewareManager_class = nullptr;
se::Object* jsb_middleware_MiddlewareManager_proto = nullptr;
se::Class* jsb_middleware_ParticleSimulator_class = nullptr;
se::Object* jsb_middleware_ParticleSimulator_proto = nullptr;

namespace {

// The receiver must be an object of the class (or of one derived from it).
template <se::Class** Cls>
struct Checked : jsb_binding::Convention {
    template <typename T>
    static T* nativeThis(se::State& s) {
        se::Object* obj = s.thisObject();
        void* native = s.nativeThisObject();
        if (!native || !obj || !*Cls || !obj->getClass() || !obj->getClass()->isKindOf(*Cls)) return nullptr;
        return static_cast<T*>(native);
    }
};

// {minFilter, magFilter, wrapS, wrapT}: GL values; a missing key is refused.
bool seval_to_TexParams(const se::Value& v, Texture2D::TexParams* out) {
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
    if (!engine->isValid() || engine->isGarbageCollecting() || !fn.isObject()) return;
    se::AutoHandleScope scope;
    v8::TryCatch tryCatch(v8::Isolate::GetCurrent());
    if (!fn.toObject()->call(args, self) && tryCatch.HasCaught() && !tryCatch.Message().IsEmpty())
        se::ScriptEngine::onMessage(tryCatch.Message(), tryCatch.Exception());
}

}  // namespace

JSB_CONVERTER_FROM(Texture2D::TexParams, seval_to_TexParams)

#define MIDDLEWARE_METHOD(funcName, method, Type) \
    SE_BIND_METHOD_AUTO_WITH(funcName, method, Checked<&jsb_middleware_##Type##_class>)

// ---- Texture2D ----

SE_BIND_REF_FINALIZER(js_middleware_Texture2D_finalize, Texture2D)
SE_BIND_REF_CTOR(js_middleware_Texture2D_constructor, Texture2D, _SE(js_middleware_Texture2D_finalize))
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
    static const jsb_binding::Site site{"js_middleware_Texture2D_setTexParamCallback", __FILE__, __LINE__};
    using Cv = Checked<&jsb_middleware_Texture2D_class>;
    auto* cobj = Cv::nativeThis<Texture2D>(s);
    if (!cobj) {
        Cv::invalidNative(site);
        return false;
    }
    if (!jsb_binding::argcFits<Cv>(site, s.args().size(), 1)) return false;
    const se::Value& fnVal = s.args()[0];
    if (!fnVal.isObject() || !fnVal.toObject()->isFunction()) {
        s.thisObject()->setProperty("__texParamCallback", se::Value::Undefined);
        cobj->setTexParamCallback(nullptr);
        return true;
    }
    s.thisObject()->setProperty("__texParamCallback", fnVal);
    se::Value fn(fnVal.toObject());
    cobj->setTexParamCallback([fn](int index, uint32_t minFilter, uint32_t magFilter, uint32_t wrapS, uint32_t wrapT) {
        se::ValueArray args;
        args.reserve(5);
        args.emplace_back(index);
        args.emplace_back(minFilter);
        args.emplace_back(magFilter);
        args.emplace_back(wrapS);
        args.emplace_back(wrapT);
        callBack(fn, args, nullptr);
    });
    return true;
}
SE_BIND_FUNC(js_middleware_Texture2D_setTexParamCallback)

bool register_all_middleware(se::Object* global) {
    se::Value holder;
    se::Object* ns = jsb_get_or_create_namespace(global, "middleware", &holder);

    static const se::FunctionEntry kTexture2D[] = {
        {"getPixelsWide", _SE(js_middleware_Texture2D_getPixelsWide)},
        {"getPixelsHigh", _SE(js_middleware_Texture2D_getPixelsHigh)},
        {"setPixelsWide", _SE(js_middleware_Texture2D_setPixelsWide)},
        {"setPixelsHigh", _SE(js_middleware_Texture2D_setPixelsHigh)},
        {"getRealTextureIndex", _SE(js_middleware_Texture2D_getRealTextureIndex)},
        {"setRealTextureIndex", _SE(js_middleware_Texture2D_setRealTextureIndex)},
        {"setTexParamCallback", _SE(js_middleware_Texture2D_setTexParamCallback)},
        {"setTexParameters", _SE(js_middleware_Texture2D_setTexParameters)},
        {"getNativeTexture", _SE(js_middleware_Texture2D_getNativeTexture)},
        {"setNativeTexture", _SE(js_middleware_Texture2D_setNativeTexture)},
    };
    jsb_binding::ClassRegistration<Texture2D>("Texture2D", ns, nullptr, _SE(js_middleware_Texture2D_constructor))
        .functions(kTexture2D)
        .finalizer(_SE(js_middleware_Texture2D_finalize))
        .install(&jsb_middleware_Texture2D_class, &jsb_middleware_Texture2D_proto);
    return true;
}

bool register_all_particle(se::Object* global) {
    (void)global;
    return true;
}
