/*
 * Adds to the renderer's script classes the methods that take or fill plain script objects, plus
 * the stage functions. Three helpers carry the shared work. convertPoint and viewVector check the
 * arguments, call a Camera or View member through a member pointer, and write the resulting Vec3
 * into the caller's out object with returnPoint. nodeProxyOf reads a script node's `_proxy`
 * property as a NodeProxy. register_all_renderer_manual attaches functions to the prototypes of
 * the generated classes, so it has to run after they are registered; a prototype that is still
 * null is skipped silently.
 */
#include "engine/scripting/manual/jsb_renderer_manual.h"

#include <cstdint>
#include <string>
#include <vector>

#include "engine/renderer/Camera.h"
#include "engine/renderer/Config.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/Light.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/View.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/scripting/manual/jsb_gfx_auto.h"
#include "engine/scripting/manual/jsb_global.h"
#include "engine/scripting/manual/jsb_record_conversions.h"
#include "engine/scripting/manual/jsb_renderer_auto.h"

using engine::Vec3;
using engine::renderer::Camera;
using engine::renderer::Config;
using engine::renderer::Effect;
using engine::renderer::EffectBase;
using engine::renderer::Light;
using engine::renderer::NodeProxy;
using engine::renderer::Technique;
using engine::renderer::View;

namespace {

// Writes x, y and z into a script object and makes it the result.
void returnPoint(se::State& s, se::Object* out, const Vec3& point) {
    // The out object belongs to the caller. It is filled in place and also returned, so a script
    // can pass one object to many calls and read the fields from either the object or the result.
    out->setProperty("x", se::Value(point.x));
    out->setProperty("y", se::Value(point.y));
    out->setProperty("z", se::Value(point.z));
    s.rval().setObject(out);
}

using CameraConversion = Vec3* (Camera::*)(Vec3*, const Vec3&, int, int);

// screenToWorld and worldToScreen: (out, point, width, height).
bool convertPoint(se::State& s, const char* fn, CameraConversion conversion) {
    JSB_GFX_NATIVE_THIS(Camera, jsb_renderer_Camera_class, s, camera);
    SCRIPT_REQUIRE_ARG_COUNT(s, 4);
    const se::ValueArray& args = s.args();
    Vec3 point;
    int32_t width = 0, height = 0;
    // This only checks that arg0 is an object: its x, y and z are overwritten afterwards, so any
    // object will do.
    SCRIPT_REQUIRE(args[0].isObject(), false, "%s : Convert arg0 failed!", fn);
    SCRIPT_REQUIRE(seval_to_Vec3(args[1], &point), false, "%s : Convert arg1 failed!", fn);
    // The isNumber test refuses every non-number value before conversion, whatever seval_to_int32
    // itself would accept.
    SCRIPT_REQUIRE(args[2].isNumber() && seval_to_int32(args[2], &width), false, "%s : Convert arg2 failed!", fn);
    SCRIPT_REQUIRE(args[3].isNumber() && seval_to_int32(args[3], &height), false, "%s : Convert arg3 failed!", fn);
    // The conversion writes into result, and its returned pointer is not used. For example,
    // worldToScreen(out, p, 800, 600) passes 800 and 600 as the width and height, and out.x, out.y
    // and out.z receive the camera's converted coordinates.
    Vec3 result;
    (camera->*conversion)(&result, point, width, height);
    returnPoint(s, args[0].toObject(), result);
    return true;
}

// The node proxy of a script node: its `_proxy` property. Reports with the function's own messages.
bool nodeProxyOf(const se::Value& node, const char* fn, NodeProxy** out) {
    se::Value proxy;
    // Three failures share one message: a node that is not an object, a node whose `_proxy` cannot
    // be read, and a `_proxy` that is undefined.
    SCRIPT_REQUIRE(node.isObject() && node.toObject()->getProperty("_proxy", &proxy) && !proxy.isUndefined(), false,
                     "%s : Cannot find node proxy form Node", fn);
    // A `_proxy` that does not convert to a native pointer, or converts to null, is reported
    // separately as an invalid proxy.
    SCRIPT_REQUIRE(seval_to_native_ptr(proxy, out) && *out, false, "%s : Invalid Node Proxy", fn);
    return true;
}

// getForward(out) and getPosition(out).
bool viewVector(se::State& s, const char* fn, void (View::*read)(Vec3*) const) {
    JSB_GFX_NATIVE_THIS(View, jsb_renderer_View_class, s, view);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    SCRIPT_REQUIRE(s.args()[0].isObject(), false, "%s : Convert arg0 failed!", fn);
    Vec3 vector;
    (view->*read)(&vector);
    returnPoint(s, s.args()[0].toObject(), vector);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Camera

static bool js_renderer_Camera_screenToWorld(se::State& s) {
    return convertPoint(s, __FUNCTION__, &Camera::screenToWorld);
}
SCRIPT_METHOD_WRAPPER(js_renderer_Camera_screenToWorld)

static bool js_renderer_Camera_worldToScreen(se::State& s) {
    return convertPoint(s, __FUNCTION__, &Camera::worldToScreen);
}
SCRIPT_METHOD_WRAPPER(js_renderer_Camera_worldToScreen)

static bool js_renderer_Camera_setNode(se::State& s) {
    JSB_GFX_NATIVE_THIS(Camera, jsb_renderer_Camera_class, s, camera);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    NodeProxy* proxy = nullptr;
    // On failure nodeProxyOf has already reported the error, so this only returns false, and the
    // camera keeps its previous node.
    if (!nodeProxyOf(s.args()[0], "js_renderer_Camera_setNode", &proxy)) return false;
    camera->setNode(proxy);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_Camera_setNode)

// The script node whose proxy the camera follows (the proxy's object's `_owner`); null without one.
static bool js_renderer_Camera_getNode(se::State& s) {
    JSB_GFX_NATIVE_THIS(Camera, jsb_renderer_Camera_class, s, camera);
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    // dynamic_cast yields null both when the camera has no node and when its node is not a
    // NodeProxy; both cases give null to the script.
    auto* proxy = dynamic_cast<NodeProxy*>(camera->getNode());
    if (!proxy) {
        s.rval().setNull();
        return true;
    }
    se::Value proxyValue;
    // The proxy must already have a script object. A failed lookup, or one that gives a
    // non-object, is reported as an invalid proxy.
    SCRIPT_REQUIRE(native_ptr_to_seval(proxy, &proxyValue) && proxyValue.isObject(), false,
                     "js_renderer_Camera_getNode : Invalid Node Proxy");
    // The script result is whatever `_owner` holds. getProperty's own result is ignored, so the
    // call returns true either way.
    proxyValue.toObject()->getProperty("_owner", &s.rval());
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_Camera_getNode)

// ---------------------------------------------------------------------------------------
// Light

static bool js_renderer_Light_extractView(se::State& s) {
    JSB_GFX_NATIVE_THIS(Light, jsb_renderer_Light_class, s, light);
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    View* view = nullptr;
    std::vector<std::string> stages;
    // The view must convert to a non-null native pointer, and the stage names must convert to a
    // vector of strings; either failure leaves the light untouched.
    SCRIPT_REQUIRE(seval_to_native_ptr(s.args()[0], &view) && view, false, "Convert arg0 failed!");
    SCRIPT_REQUIRE(seval_to_std_vector_string(s.args()[1], &stages), false, "Convert arg1 failed!");
    light->extractView(view, stages);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_Light_extractView)

static bool js_renderer_Light_setNode(se::State& s) {
    JSB_GFX_NATIVE_THIS(Light, jsb_renderer_Light_class, s, light);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    NodeProxy* proxy = nullptr;
    // Same node lookup as Camera.setNode: a missing or invalid proxy leaves the light's node
    // unchanged.
    if (!nodeProxyOf(s.args()[0], "js_renderer_Light_setNode", &proxy)) return false;
    light->setNode(proxy);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_Light_setNode)

// ---------------------------------------------------------------------------------------
// View

static bool js_renderer_View_getForward(se::State& s) { return viewVector(s, __FUNCTION__, &View::getForward); }
SCRIPT_METHOD_WRAPPER(js_renderer_View_getForward)

static bool js_renderer_View_getPosition(se::State& s) { return viewVector(s, __FUNCTION__, &View::getPosition); }
SCRIPT_METHOD_WRAPPER(js_renderer_View_getPosition)

// ---------------------------------------------------------------------------------------
// Stages

JSB_BIND_STATIC(js_renderer_addStage, &Config::addStage)
JSB_BIND_STATIC(js_renderer_stageIDs, &Config::getStageIDs)
JSB_BIND_STATIC(js_renderer_stageID, &Config::getStageID)

// ---------------------------------------------------------------------------------------
// EffectNative and EffectBase

// The native effect's address as a number: one per effect, stable while it lives.
static bool js_renderer_Effect_self(se::State& s) {
    JSB_GFX_NATIVE_THIS(Effect, jsb_renderer_Effect_class, s, effect);
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    // Converting uintptr_t to double is exact as long as the address fits in 53 bits, so equal
    // numbers then mean the same effect. The number is for comparison; it carries no other meaning
    // to scripts.
    s.rval().setNumber(static_cast<double>(reinterpret_cast<uintptr_t>(effect)));
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_Effect_self)

// init(effect record): the techniques replace the effect's only when the whole record converts.
static bool js_renderer_Effect_init(se::State& s) {
    JSB_GFX_NATIVE_THIS(Effect, jsb_renderer_Effect_class, s, effect);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    engine::RefVector<Technique*> techniques;
    SCRIPT_REQUIRE(seval_to_EffectAsset(s.args()[0], &techniques), false,
                     "js_renderer_Effect_init : Error processing arguments");
    effect->init(techniques);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_Effect_init)

// setProperty(name, value, passIdx, directly): passIdx undefined means every pass.
static bool js_renderer_EffectBase_setProperty(se::State& s) {
    JSB_GFX_NATIVE_THIS(EffectBase, jsb_renderer_EffectBase_class, s, effect);
    SCRIPT_REQUIRE_ARG_COUNT(s, 4);
    const se::ValueArray& args = s.args();
    std::string name;
    // -1 stands for every pass. It stays -1 when args[2] is undefined, because the conversion is
    // then never attempted.
    int32_t passIdx = -1;
    bool directly = false;
    SCRIPT_REQUIRE(args[0].isString() && seval_to_std_string(args[0], &name), false,
                     "js_renderer_EffectBase_setProperty : Name Error");
    SCRIPT_REQUIRE(args[2].isUndefined() || seval_to_int32(args[2], &passIdx), false,
                     "js_renderer_EffectBase_setProperty : passIdx Error");
    // The conversion's result is ignored. Since directly starts false, a fourth argument that
    // cannot be read means false.
    seval_to_boolean(args[3], &directly);
    // The value in args[1] is not checked here. seval_to_Effect_setProperty receives it with the
    // name, pass and flag, and its failure is the only error reported for the value.
    SCRIPT_REQUIRE(seval_to_Effect_setProperty(name, args[1], effect, passIdx, directly), false,
                     "js_renderer_EffectBase_setProperty : Error processing arguments");
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_EffectBase_setProperty)

bool register_all_renderer_manual(se::Object* global) {
    se::Value holder;
    se::Object* ns = jsb_get_or_create_namespace(global, "renderer", &holder);

    // The class Config: no constructor, the static addStage; recorded for the native type.
    se::Class* config = se::Class::create("Config", ns, nullptr, nullptr);
    // If class creation fails, Config is skipped and the remaining registration still runs.
    if (config) {
        config->defineStaticFunction("addStage", SCRIPT_WRAPPER(js_renderer_addStage));
        config->install();
        ClassTypeRegistry::registerClass<Config>(config);
    }

    // The functions on the prototypes of the generated classes.
    struct PrototypeFunction {
        se::Object* proto;
        const char* name;
        v8::FunctionCallback fn;
    } prototypeFunctions[] = {
        {jsb_renderer_Camera_proto, "screenToWorld", SCRIPT_WRAPPER(js_renderer_Camera_screenToWorld)},
        {jsb_renderer_Camera_proto, "worldToScreen", SCRIPT_WRAPPER(js_renderer_Camera_worldToScreen)},
        {jsb_renderer_Camera_proto, "setNode", SCRIPT_WRAPPER(js_renderer_Camera_setNode)},
        {jsb_renderer_Camera_proto, "getNode", SCRIPT_WRAPPER(js_renderer_Camera_getNode)},
        {jsb_renderer_Light_proto, "extractView", SCRIPT_WRAPPER(js_renderer_Light_extractView)},
        {jsb_renderer_Light_proto, "setNode", SCRIPT_WRAPPER(js_renderer_Light_setNode)},
        {jsb_renderer_View_proto, "getForward", SCRIPT_WRAPPER(js_renderer_View_getForward)},
        {jsb_renderer_View_proto, "getPosition", SCRIPT_WRAPPER(js_renderer_View_getPosition)},
        {jsb_renderer_Effect_proto, "self", SCRIPT_WRAPPER(js_renderer_Effect_self)},
        {jsb_renderer_Effect_proto, "init", SCRIPT_WRAPPER(js_renderer_Effect_init)},
        {jsb_renderer_EffectBase_proto, "setProperty", SCRIPT_WRAPPER(js_renderer_EffectBase_setProperty)},
    };
    // A null prototype means that generated class is not registered in this engine cycle. Its
    // functions are skipped rather than failing the whole registration.
    for (const PrototypeFunction& entry : prototypeFunctions)
        if (entry.proto) entry.proto->defineFunction(entry.name, entry.fn);

    // The stage functions on renderer itself.
    ns->defineFunction("addStage", SCRIPT_WRAPPER(js_renderer_addStage));
    ns->defineFunction("stageIDs", SCRIPT_WRAPPER(js_renderer_stageIDs));
    ns->defineFunction("stageID", SCRIPT_WRAPPER(js_renderer_stageID));
    // Any exception left behind by the definitions above is cleared, and registration reports
    // success regardless.
    se::ScriptEngine::getInstance()->clearException();
    return true;
}
