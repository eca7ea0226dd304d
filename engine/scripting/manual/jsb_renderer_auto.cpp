#include "engine/scripting/manual/jsb_renderer_auto.h"

#include <cstring>
#include <map>
#include <type_traits>
#include <new>
#include <string>
#include <vector>

#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/FrameBuffer.h"
#include "engine/gfx/Texture2D.h"
#include "engine/renderer/Camera.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/ForwardRenderer.h"
#include "engine/renderer/Light.h"
#include "engine/renderer/ProgramLib.h"
#include "engine/renderer/Scene.h"
#include "engine/renderer/View.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/scripting/manual/jsb_global.h"
#include "engine/scripting/manual/jsb_record_conversions.h"

using engine::renderer::BaseRenderer;
using engine::renderer::Camera;
using engine::renderer::DeviceGraphics;
using engine::renderer::Effect;
using engine::renderer::EffectBase;
using engine::renderer::EffectVariant;
using engine::renderer::ForwardRenderer;
using engine::renderer::Light;
using engine::renderer::Pass;
using engine::renderer::ProgramLib;
using engine::renderer::Scene;
using engine::renderer::Technique;
using engine::renderer::Texture;
using engine::renderer::Texture2D;
using engine::renderer::View;

JSB_CONVERTER_TO(engine::Color3F, Color3F_to_seval)
JSB_CONVERTER_FROM(std::vector<ProgramLib::Template>, seval_to_std_vector_ProgramLib_Template)

se::Class* jsb_renderer_ProgramLib_class = nullptr;
se::Object* jsb_renderer_ProgramLib_proto = nullptr;
se::Class* jsb_renderer_EffectBase_class = nullptr;
se::Object* jsb_renderer_EffectBase_proto = nullptr;
se::Class* jsb_renderer_Effect_class = nullptr;
se::Object* jsb_renderer_Effect_proto = nullptr;
se::Class* jsb_renderer_EffectVariant_class = nullptr;
se::Object* jsb_renderer_EffectVariant_proto = nullptr;
se::Class* jsb_renderer_View_class = nullptr;
se::Object* jsb_renderer_View_proto = nullptr;
se::Class* jsb_renderer_Camera_class = nullptr;
se::Object* jsb_renderer_Camera_proto = nullptr;
se::Class* jsb_renderer_Light_class = nullptr;
se::Object* jsb_renderer_Light_proto = nullptr;
se::Class* jsb_renderer_Scene_class = nullptr;
se::Object* jsb_renderer_Scene_proto = nullptr;
se::Class* jsb_renderer_BaseRenderer_class = nullptr;
se::Object* jsb_renderer_BaseRenderer_proto = nullptr;
se::Class* jsb_renderer_ForwardRenderer_class = nullptr;
se::Object* jsb_renderer_ForwardRenderer_proto = nullptr;

namespace {

// Natives without reference counting: deleted only when a script constructor made them.
template <typename T>
bool deleteScriptOwned(se::State& s) {
    void* native = s.nativeThisObject();
    auto it = se::ScriptOwnedNativePtrMap::find(native);
    if (it == se::ScriptOwnedNativePtrMap::end()) return true;
    se::ScriptOwnedNativePtrMap::erase(it);
    delete static_cast<T*>(native);
    return true;
}

// Arguments from `required` up to one per output; missing or undefined trailing ones keep the
// values the outputs hold. Reports and returns false on a wrong count or a failed conversion.
template <typename... T>
bool trailingArgs(se::State& s, const char* fn, size_t required, T*... outs) {
    const se::ValueArray& args = s.args();
    if (args.size() < required || args.size() > sizeof...(T)) {
        se::internal::reportArgcVariable(__FILE__, __LINE__, args.size());
        return false;
    }
    size_t i = 0;
    bool ok = true;
    auto read = [&](auto* out) {
        using V = std::remove_pointer_t<decltype(out)>;
        if (ok && i < args.size() && !args[i].isUndefined()) ok = jsb_binding::Conv<V>::from(args[i], out);
        ++i;
    };
    (read(outs), ...);
    if (!ok) se::internal::reportError(__FILE__, __LINE__, fn, "%s : Error processing arguments", fn);
    return ok;
}

// What scripts see of a shader parameter: a copy of its values, never its memory.
bool parameterToSeval(const Technique::Parameter& p, se::Value* out) {
    se::RootedObject obj(se::Object::createPlainObject());
    if (!obj) return false;
    obj->setProperty("name", se::Value(p.getName()));
    obj->setProperty("type", se::Value(static_cast<int32_t>(p.getType())));
    obj->setProperty("count", se::Value(static_cast<int32_t>(p.getCount())));
    se::Value value;
    value.setNull();
    if (Technique::Parameter::isTexture(p.getType())) {
        if (p.getCount() == 1) {
            native_ptr_to_seval(p.getTexture(0), &value);
        } else {
            RefVector_to_seval(p.getTextureArray(), &value);
        }
    } else if (const void* data = p.getValue()) {
        const size_t count = p.getBytes() / 4;
        const bool integers = p.getType() == Technique::Parameter::Type::INT ||
                              p.getType() == Technique::Parameter::Type::INT2 ||
                              p.getType() == Technique::Parameter::Type::INT3 ||
                              p.getType() == Technique::Parameter::Type::INT4;
        se::RootedObject numbers(se::Object::createArrayObject(count));
        for (size_t i = 0; i < count; ++i) {
            const auto* word = static_cast<const uint8_t*>(data) + 4 * i;
            int32_t asInt;
            float asFloat;
            memcpy(&asInt, word, 4);
            memcpy(&asFloat, word, 4);
            numbers->setArrayElement(static_cast<uint32_t>(i), integers ? se::Value(asInt) : se::Value(asFloat));
        }
        value.setObject(numbers.get(), true);
    }
    obj->setProperty("value", value);
    out->setObject(obj.get(), true);
    return true;
}

// What scripts see of a pass: its program, stage, resolved render state and own defines.
bool passToSeval(const Pass& pass, se::Value* out) {
    se::RootedObject obj(se::Object::createPlainObject());
    if (!obj) return false;
    obj->setProperty("programName", se::Value(pass.getProgramName()));
    obj->setProperty("stage", se::Value(pass.getStage()));
    se::RootedObject states(se::Object::createArrayObject(Pass::kStateCount));
    for (size_t i = 0; i < Pass::kStateCount; ++i)
        states->setArrayElement(static_cast<uint32_t>(i), se::Value(pass.getState(i)));
    obj->setProperty("states", se::Value(states.get()));
    engine::ValueMap defines(pass.getDefines().begin(), pass.getDefines().end());
    se::Value definesValue;
    ccvaluemap_to_seval(defines, &definesValue);
    obj->setProperty("defines", definesValue);
    out->setObject(obj.get(), true);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ProgramLib: made by a script constructor (and deleted with its script object), or handed out
// by a renderer that owns it.

static bool js_renderer_ProgramLib_finalize(se::State& s) { return deleteScriptOwned<ProgramLib>(s); }
SE_BIND_FINALIZE_FUNC(js_renderer_ProgramLib_finalize)

static bool js_renderer_ProgramLib_constructor(se::State& s) {
    SE_CHECK_ARGC(s, 2);
    DeviceGraphics* device = nullptr;
    std::vector<ProgramLib::Template> templates;
    SE_CHECK_ARGS(seval_to_native_ptr(s.args()[0], &device) &&
                  seval_to_std_vector_ProgramLib_Template(s.args()[1], &templates));
    auto* cobj = new (std::nothrow) ProgramLib(device, templates);
    SE_PRECONDITION2(cobj, false, "Out of memory creating a program library");
    s.thisObject()->setPrivateData(cobj);
    se::ScriptOwnedNativePtrMap::emplace(cobj);
    return true;
}
SE_BIND_CTOR(js_renderer_ProgramLib_constructor, _SE(js_renderer_ProgramLib_finalize))

SE_BIND_METHOD_AUTO(js_renderer_ProgramLib_define, &ProgramLib::define)

// ---------------------------------------------------------------------------------------
// EffectBase: every pass or the pass at passIdx (-1 when left out).

static bool js_renderer_EffectBase_getProperty(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, cobj);
    std::string name;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 1, &name, &passIdx)) return false;
    const Technique::Parameter* p = cobj->getProperty(name, passIdx);
    if (!p) {
        s.rval().setNull();
        return true;
    }
    return parameterToSeval(*p, &s.rval());
}
SE_BIND_FUNC(js_renderer_EffectBase_getProperty)

static bool js_renderer_EffectBase_getDefine(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, cobj);
    std::string name;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 1, &name, &passIdx)) return false;
    const engine::Value* value = cobj->getDefine(name, passIdx);
    if (!value) {
        s.rval().setNull();
        return true;
    }
    return ccvalue_to_seval(*value, &s.rval());
}
SE_BIND_FUNC(js_renderer_EffectBase_getDefine)

static bool js_renderer_EffectBase_define(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, cobj);
    std::string name;
    engine::Value value;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 2, &name, &value, &passIdx)) return false;
    cobj->define(name, value, passIdx);
    return true;
}
SE_BIND_FUNC(js_renderer_EffectBase_define)

static bool js_renderer_EffectBase_setCullMode(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, cobj);
    uint16_t mode = 0;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 1, &mode, &passIdx)) return false;
    cobj->setCullMode(mode, passIdx);
    return true;
}
SE_BIND_FUNC(js_renderer_EffectBase_setCullMode)

static bool js_renderer_EffectBase_setStencilTest(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, cobj);
    bool enabled = false;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 1, &enabled, &passIdx)) return false;
    cobj->setStencilTest(enabled, passIdx);
    return true;
}
SE_BIND_FUNC(js_renderer_EffectBase_setStencilTest)

static bool js_renderer_EffectBase_setBlend(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, cobj);
    bool enabled = false;
    uint16_t eq = 0x8006, src = 1, dst = 0, alphaEq = 0x8006, srcAlpha = 1, dstAlpha = 0;
    uint32_t color = 0xFFFFFFFF;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 0, &enabled, &eq, &src, &dst, &alphaEq, &srcAlpha, &dstAlpha, &color,
                      &passIdx))
        return false;
    cobj->setBlend(enabled, eq, src, dst, alphaEq, srcAlpha, dstAlpha, color, passIdx);
    return true;
}
SE_BIND_FUNC(js_renderer_EffectBase_setBlend)

static bool js_renderer_EffectBase_setStencil(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, cobj);
    uint16_t func = 0x207, failOp = 0x1E00, zFailOp = 0x1E00, zPassOp = 0x1E00;
    int32_t ref = 0;
    uint8_t mask = 0xFF, writeMask = 0xFF;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 0, &func, &ref, &mask, &failOp, &zFailOp, &zPassOp, &writeMask, &passIdx))
        return false;
    cobj->setStencil(func, ref, mask, failOp, zFailOp, zPassOp, writeMask, passIdx);
    return true;
}
SE_BIND_FUNC(js_renderer_EffectBase_setStencil)

static bool js_renderer_EffectBase_setDepth(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, cobj);
    bool test = false, write = false;
    uint16_t func = 0x201;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 0, &test, &write, &func, &passIdx)) return false;
    cobj->setDepth(test, write, func, passIdx);
    return true;
}
SE_BIND_FUNC(js_renderer_EffectBase_setDepth)

static bool js_renderer_EffectBase_getPasses(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, cobj);
    SE_CHECK_ARGC(s, 0);
    const engine::RefVector<Pass*>& passes = cobj->getPasses();
    se::RootedObject array(se::Object::createArrayObject(passes.size()));
    for (size_t i = 0; i < passes.size(); ++i) {
        se::Value pass;
        passToSeval(*passes[i], &pass);
        array->setArrayElement(static_cast<uint32_t>(i), pass);
    }
    s.rval().setObject(array.get(), true);
    return true;
}
SE_BIND_FUNC(js_renderer_EffectBase_getPasses)

// ---------------------------------------------------------------------------------------
// EffectNative (the effect asset); init and self come from the hand-written bindings.

SE_BIND_REF_FINALIZER(js_renderer_Effect_finalize, Effect)
SE_BIND_REF_CTOR(js_renderer_Effect_constructor, Effect, _SE(js_renderer_Effect_finalize))
SE_BIND_METHOD_AUTO(js_renderer_Effect_clear, &Effect::clear)
SE_BIND_METHOD_AUTO(js_renderer_Effect_switchTechnique, &Effect::switchTechnique)
SE_BIND_METHOD_AUTO(js_renderer_Effect_copy, &Effect::copy)

// ---------------------------------------------------------------------------------------
// EffectVariant

SE_BIND_REF_FINALIZER(js_renderer_EffectVariant_finalize, EffectVariant)

static bool js_renderer_EffectVariant_constructor(se::State& s) {
    Effect* effect = nullptr;
    if (!trailingArgs(s, __FUNCTION__, 0, &effect)) return false;
    auto* cobj = new (std::nothrow) EffectVariant(effect);
    SE_PRECONDITION2(cobj, false, "Out of memory creating an effect variant");
    s.thisObject()->setPrivateData(cobj);
    return true;
}
SE_BIND_CTOR(js_renderer_EffectVariant_constructor, _SE(js_renderer_EffectVariant_finalize))
SE_BIND_METHOD_AUTO(js_renderer_EffectVariant_setEffect, &EffectVariant::setEffect)
SE_BIND_METHOD_AUTO(js_renderer_EffectVariant_getEffect, &EffectVariant::getEffect)
SE_BIND_METHOD_AUTO(js_renderer_EffectVariant_updateHash, &EffectVariant::updateHash)
SE_BIND_METHOD_AUTO(js_renderer_EffectVariant_copy, &EffectVariant::copy)

// ---------------------------------------------------------------------------------------
// View (getForward and getPosition come from the hand-written bindings)

SE_BIND_REF_FINALIZER(js_renderer_View_finalize, View)
SE_BIND_REF_CTOR(js_renderer_View_constructor, View, _SE(js_renderer_View_finalize))

// ---------------------------------------------------------------------------------------
// Camera

SE_BIND_REF_FINALIZER(js_renderer_Camera_finalize, Camera)
SE_BIND_REF_CTOR(js_renderer_Camera_constructor, Camera, _SE(js_renderer_Camera_finalize))
SE_BIND_METHOD_AUTO(js_renderer_Camera_getDepth, &Camera::getDepth)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setDepth, &Camera::setDepth)
SE_BIND_METHOD_AUTO(js_renderer_Camera_getStencil, &Camera::getStencil)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setStencil, &Camera::setStencil)
SE_BIND_METHOD_AUTO(js_renderer_Camera_getCullingMask, &Camera::getCullingMask)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setCullingMask, &Camera::setCullingMask)
SE_BIND_METHOD_AUTO(js_renderer_Camera_getClearFlags, &Camera::getClearFlags)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setClearFlags, &Camera::setClearFlags)
SE_BIND_METHOD_AUTO(js_renderer_Camera_getType, &Camera::getType)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setType, &Camera::setType)
SE_BIND_METHOD_AUTO(js_renderer_Camera_getStages, &Camera::getStages)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setStages, &Camera::setStages)
SE_BIND_METHOD_AUTO(js_renderer_Camera_getFrameBuffer, &Camera::getFrameBuffer)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setFrameBuffer, &Camera::setFrameBuffer)
SE_BIND_METHOD_AUTO(js_renderer_Camera_getNear, &Camera::getNear)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setNear, &Camera::setNear)
SE_BIND_METHOD_AUTO(js_renderer_Camera_getFar, &Camera::getFar)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setFar, &Camera::setFar)
SE_BIND_METHOD_AUTO(js_renderer_Camera_getFov, &Camera::getFov)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setFov, &Camera::setFov)
SE_BIND_METHOD_AUTO(js_renderer_Camera_getOrthoHeight, &Camera::getOrthoHeight)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setOrthoHeight, &Camera::setOrthoHeight)
SE_BIND_METHOD_AUTO(js_renderer_Camera_getPriority, &Camera::getPriority)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setPriority, &Camera::setPriority)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setColor, &Camera::setColor)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setRect, &Camera::setRect)
SE_BIND_METHOD_AUTO(js_renderer_Camera_setWorldMatrix, &Camera::setWorldMatrix)

// ---------------------------------------------------------------------------------------
// Light

SE_BIND_REF_FINALIZER(js_renderer_Light_finalize, Light)
SE_BIND_REF_CTOR(js_renderer_Light_constructor, Light, _SE(js_renderer_Light_finalize))
SE_BIND_METHOD_AUTO(js_renderer_Light_getRange, &Light::getRange)
SE_BIND_METHOD_AUTO(js_renderer_Light_setRange, &Light::setRange)
SE_BIND_METHOD_AUTO(js_renderer_Light_getType, &Light::getType)
SE_BIND_METHOD_AUTO(js_renderer_Light_setType, &Light::setType)
SE_BIND_METHOD_AUTO(js_renderer_Light_getColor, &Light::getColor)
SE_BIND_METHOD_AUTO(js_renderer_Light_setColor, &Light::setColor)
SE_BIND_METHOD_AUTO(js_renderer_Light_getIntensity, &Light::getIntensity)
SE_BIND_METHOD_AUTO(js_renderer_Light_setIntensity, &Light::setIntensity)
SE_BIND_METHOD_AUTO(js_renderer_Light_getSpotAngle, &Light::getSpotAngle)
SE_BIND_METHOD_AUTO(js_renderer_Light_setSpotAngle, &Light::setSpotAngle)
SE_BIND_METHOD_AUTO(js_renderer_Light_getSpotExp, &Light::getSpotExp)
SE_BIND_METHOD_AUTO(js_renderer_Light_setSpotExp, &Light::setSpotExp)
SE_BIND_METHOD_AUTO(js_renderer_Light_getShadowType, &Light::getShadowType)
SE_BIND_METHOD_AUTO(js_renderer_Light_setShadowType, &Light::setShadowType)
SE_BIND_METHOD_AUTO(js_renderer_Light_getShadowResolution, &Light::getShadowResolution)
SE_BIND_METHOD_AUTO(js_renderer_Light_setShadowResolution, &Light::setShadowResolution)
SE_BIND_METHOD_AUTO(js_renderer_Light_getShadowBias, &Light::getShadowBias)
SE_BIND_METHOD_AUTO(js_renderer_Light_setShadowBias, &Light::setShadowBias)
SE_BIND_METHOD_AUTO(js_renderer_Light_getShadowDarkness, &Light::getShadowDarkness)
SE_BIND_METHOD_AUTO(js_renderer_Light_setShadowDarkness, &Light::setShadowDarkness)
SE_BIND_METHOD_AUTO(js_renderer_Light_getShadowMinDepth, &Light::getShadowMinDepth)
SE_BIND_METHOD_AUTO(js_renderer_Light_setShadowMinDepth, &Light::setShadowMinDepth)
SE_BIND_METHOD_AUTO(js_renderer_Light_getShadowMaxDepth, &Light::getShadowMaxDepth)
SE_BIND_METHOD_AUTO(js_renderer_Light_setShadowMaxDepth, &Light::setShadowMaxDepth)
SE_BIND_METHOD_AUTO(js_renderer_Light_getShadowDepthScale, &Light::getShadowDepthScale)
SE_BIND_METHOD_AUTO(js_renderer_Light_setShadowDepthScale, &Light::setShadowDepthScale)
SE_BIND_METHOD_AUTO(js_renderer_Light_getFrustumEdgeFalloff, &Light::getFrustumEdgeFalloff)
SE_BIND_METHOD_AUTO(js_renderer_Light_setFrustumEdgeFalloff, &Light::setFrustumEdgeFalloff)
SE_BIND_METHOD_AUTO(js_renderer_Light_setShadowFrustumSize, &Light::setShadowFrustumSize)
SE_BIND_METHOD_AUTO(js_renderer_Light_getShadowMap, &Light::getShadowMap)
SE_BIND_METHOD_AUTO(js_renderer_Light_getViewProjMatrix, &Light::getViewProjMatrix)
SE_BIND_METHOD_AUTO(js_renderer_Light_getWorldMatrix, &Light::getWorldMatrix)
SE_BIND_METHOD_AUTO(js_renderer_Light_setWorldMatrix, &Light::setWorldMatrix)
SE_BIND_METHOD_AUTO(js_renderer_Light_getDirectionUniform, &Light::getDirectionUniform)
SE_BIND_METHOD_AUTO(js_renderer_Light_getPositionUniform, &Light::getPositionUniform)
SE_BIND_METHOD_AUTO(js_renderer_Light_getColorUniform, &Light::getColorUniform)
SE_BIND_METHOD_AUTO(js_renderer_Light_getSpotAngleUniform, &Light::getSpotAngleUniform)
SE_BIND_METHOD_AUTO(js_renderer_Light_update, &Light::update)

// ---------------------------------------------------------------------------------------
// Scene: made by its script object and deleted with it.

static bool js_renderer_Scene_finalize(se::State& s) { return deleteScriptOwned<Scene>(s); }
SE_BIND_FINALIZE_FUNC(js_renderer_Scene_finalize)

static bool js_renderer_Scene_constructor(se::State& s) {
    SE_CHECK_ARGC(s, 0);
    auto* cobj = new (std::nothrow) Scene();
    SE_PRECONDITION2(cobj, false, "Out of memory creating a scene");
    s.thisObject()->setPrivateData(cobj);
    se::ScriptOwnedNativePtrMap::emplace(cobj);
    return true;
}
SE_BIND_CTOR(js_renderer_Scene_constructor, _SE(js_renderer_Scene_finalize))
SE_BIND_METHOD_AUTO(js_renderer_Scene_addCamera, &Scene::addCamera)
SE_BIND_METHOD_AUTO(js_renderer_Scene_removeCamera, &Scene::removeCamera)
SE_BIND_METHOD_AUTO(js_renderer_Scene_getCamera, &Scene::getCamera)
SE_BIND_METHOD_AUTO(js_renderer_Scene_getCameraCount, &Scene::getCameraCount)
SE_BIND_METHOD_AUTO(js_renderer_Scene_sortCameras, &Scene::sortCameras)
SE_BIND_METHOD_AUTO(js_renderer_Scene_setDebugCamera, &Scene::setDebugCamera)
SE_BIND_METHOD_AUTO(js_renderer_Scene_addLight, &Scene::addLight)
SE_BIND_METHOD_AUTO(js_renderer_Scene_removeLight, &Scene::removeLight)
SE_BIND_METHOD_AUTO(js_renderer_Scene_getLight, &Scene::getLight)
SE_BIND_METHOD_AUTO(js_renderer_Scene_getLightCount, &Scene::getLightCount)
SE_BIND_METHOD_AUTO(js_renderer_Scene_addView, &Scene::addView)
SE_BIND_METHOD_AUTO(js_renderer_Scene_removeView, &Scene::removeView)
SE_BIND_METHOD_AUTO(js_renderer_Scene_reset, &Scene::reset)

static bool js_renderer_Scene_getCameras(se::State& s) {
    SE_NATIVE_THIS(Scene, s, cobj);
    SE_CHECK_ARGC(s, 0);
    return RefVector_to_seval(cobj->getCameras(), &s.rval());
}
SE_BIND_FUNC(js_renderer_Scene_getCameras)

static bool js_renderer_Scene_getLights(se::State& s) {
    SE_NATIVE_THIS(Scene, s, cobj);
    SE_CHECK_ARGC(s, 0);
    return RefVector_to_seval(cobj->getLights(), &s.rval());
}
SE_BIND_FUNC(js_renderer_Scene_getLights)

// ---------------------------------------------------------------------------------------
// Base (the base renderer) and ForwardRenderer

SE_BIND_REF_FINALIZER(js_renderer_BaseRenderer_finalize, BaseRenderer)
SE_BIND_REF_CTOR(js_renderer_BaseRenderer_constructor, BaseRenderer, _SE(js_renderer_BaseRenderer_finalize))
SE_BIND_METHOD_AUTO(js_renderer_BaseRenderer_getProgramLib, &BaseRenderer::getProgramLib)

// init(device, templates) or init(device, templates, default texture).
SE_BIND_METHOD_OVERLOADS(js_renderer_BaseRenderer_init,
                         static_cast<bool (BaseRenderer::*)(DeviceGraphics*, const std::vector<ProgramLib::Template>&)>(
                             &BaseRenderer::init),
                         static_cast<bool (BaseRenderer::*)(DeviceGraphics*, const std::vector<ProgramLib::Template>&,
                                                            Texture2D*)>(&BaseRenderer::init))

SE_BIND_REF_FINALIZER(js_renderer_ForwardRenderer_finalize, ForwardRenderer)
SE_BIND_REF_CTOR(js_renderer_ForwardRenderer_constructor, ForwardRenderer, _SE(js_renderer_ForwardRenderer_finalize))
SE_BIND_METHOD_AUTO(js_renderer_ForwardRenderer_renderCamera, &ForwardRenderer::renderCamera)

namespace {
// init(device, templates, default texture, width, height): the size is read and not used.
bool forwardInit(ForwardRenderer* self, DeviceGraphics* device, const std::vector<ProgramLib::Template>& templates,
                 Texture2D* defaultTexture, int32_t, int32_t) {
    return self->init(device, templates, defaultTexture);
}
// render(scene) renders with a delta time of 0.
void renderWithoutTime(ForwardRenderer* self, Scene* scene) { self->render(scene, 0); }
void renderWithTime(ForwardRenderer* self, Scene* scene, float dt) { self->render(scene, dt); }
}  // namespace

SE_BIND_METHOD_AUTO(js_renderer_ForwardRenderer_init, &forwardInit)
SE_BIND_METHOD_OVERLOADS(js_renderer_ForwardRenderer_render, &renderWithoutTime, &renderWithTime)

// ---------------------------------------------------------------------------------------

bool register_all_renderer(se::Object* global) {
    se::Value holder;
    se::Object* ns = jsb_get_or_create_namespace(global, "renderer", &holder);

    static const se::FunctionEntry kProgramLib[] = {{"define", _SE(js_renderer_ProgramLib_define)}};
    jsb_binding::ClassRegistration<ProgramLib>("ProgramLib", ns, nullptr, _SE(js_renderer_ProgramLib_constructor))
        .functions(kProgramLib)
        .finalizer(_SE(js_renderer_ProgramLib_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_ProgramLib_class, &jsb_renderer_ProgramLib_proto);

    static const se::FunctionEntry kEffectBase[] = {
        {"getProperty", _SE(js_renderer_EffectBase_getProperty)},
        {"setStencilTest", _SE(js_renderer_EffectBase_setStencilTest)},
        {"getDefine", _SE(js_renderer_EffectBase_getDefine)},
        {"setCullMode", _SE(js_renderer_EffectBase_setCullMode)},
        {"setBlend", _SE(js_renderer_EffectBase_setBlend)},
        {"setStencil", _SE(js_renderer_EffectBase_setStencil)},
        {"getPasses", _SE(js_renderer_EffectBase_getPasses)},
        {"setDepth", _SE(js_renderer_EffectBase_setDepth)},
        {"define", _SE(js_renderer_EffectBase_define)},
    };
    jsb_binding::ClassRegistration<EffectBase>("EffectBase", ns, nullptr, nullptr)
        .functions(kEffectBase)
        .extendable("renderer")
        .install(&jsb_renderer_EffectBase_class, &jsb_renderer_EffectBase_proto);

    static const se::FunctionEntry kEffect[] = {
        {"clear", _SE(js_renderer_Effect_clear)},
        {"switchTechnique", _SE(js_renderer_Effect_switchTechnique)},
        {"copy", _SE(js_renderer_Effect_copy)},
    };
    jsb_binding::ClassRegistration<Effect>(
        "EffectNative", ns, jsb_renderer_EffectBase_proto, _SE(js_renderer_Effect_constructor))
        .functions(kEffect)
        .finalizer(_SE(js_renderer_Effect_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_Effect_class, &jsb_renderer_Effect_proto);

    static const se::FunctionEntry kEffectVariant[] = {
        {"setEffect", _SE(js_renderer_EffectVariant_setEffect)},
        {"updateHash", _SE(js_renderer_EffectVariant_updateHash)},
        {"copy", _SE(js_renderer_EffectVariant_copy)},
        {"getEffect", _SE(js_renderer_EffectVariant_getEffect)},
    };
    jsb_binding::ClassRegistration<EffectVariant>(
        "EffectVariant", ns, jsb_renderer_EffectBase_proto, _SE(js_renderer_EffectVariant_constructor))
        .functions(kEffectVariant)
        .finalizer(_SE(js_renderer_EffectVariant_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_EffectVariant_class, &jsb_renderer_EffectVariant_proto);

    jsb_binding::ClassRegistration<View>("View", ns, nullptr, _SE(js_renderer_View_constructor))
        .finalizer(_SE(js_renderer_View_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_View_class, &jsb_renderer_View_proto);

    static const se::FunctionEntry kCamera[] = {
        {"getDepth", _SE(js_renderer_Camera_getDepth)},
        {"setDepth", _SE(js_renderer_Camera_setDepth)},
        {"getStencil", _SE(js_renderer_Camera_getStencil)},
        {"setStencil", _SE(js_renderer_Camera_setStencil)},
        {"getCullingMask", _SE(js_renderer_Camera_getCullingMask)},
        {"setCullingMask", _SE(js_renderer_Camera_setCullingMask)},
        {"getClearFlags", _SE(js_renderer_Camera_getClearFlags)},
        {"setClearFlags", _SE(js_renderer_Camera_setClearFlags)},
        {"getType", _SE(js_renderer_Camera_getType)},
        {"setType", _SE(js_renderer_Camera_setType)},
        {"getStages", _SE(js_renderer_Camera_getStages)},
        {"setStages", _SE(js_renderer_Camera_setStages)},
        {"getFrameBuffer", _SE(js_renderer_Camera_getFrameBuffer)},
        {"setFrameBuffer", _SE(js_renderer_Camera_setFrameBuffer)},
        {"getNear", _SE(js_renderer_Camera_getNear)},
        {"setNear", _SE(js_renderer_Camera_setNear)},
        {"getFar", _SE(js_renderer_Camera_getFar)},
        {"setFar", _SE(js_renderer_Camera_setFar)},
        {"getFov", _SE(js_renderer_Camera_getFov)},
        {"setFov", _SE(js_renderer_Camera_setFov)},
        {"getOrthoHeight", _SE(js_renderer_Camera_getOrthoHeight)},
        {"setOrthoHeight", _SE(js_renderer_Camera_setOrthoHeight)},
        {"getPriority", _SE(js_renderer_Camera_getPriority)},
        {"setPriority", _SE(js_renderer_Camera_setPriority)},
        {"setColor", _SE(js_renderer_Camera_setColor)},
        {"setRect", _SE(js_renderer_Camera_setRect)},
        {"setWorldMatrix", _SE(js_renderer_Camera_setWorldMatrix)},
    };
    jsb_binding::ClassRegistration<Camera>("Camera", ns, nullptr, _SE(js_renderer_Camera_constructor))
        .functions(kCamera)
        .finalizer(_SE(js_renderer_Camera_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_Camera_class, &jsb_renderer_Camera_proto);

    static const se::FunctionEntry kLight[] = {
        {"getRange", _SE(js_renderer_Light_getRange)},
        {"setRange", _SE(js_renderer_Light_setRange)},
        {"getType", _SE(js_renderer_Light_getType)},
        {"setType", _SE(js_renderer_Light_setType)},
        {"getColor", _SE(js_renderer_Light_getColor)},
        {"setColor", _SE(js_renderer_Light_setColor)},
        {"getIntensity", _SE(js_renderer_Light_getIntensity)},
        {"setIntensity", _SE(js_renderer_Light_setIntensity)},
        {"getSpotAngle", _SE(js_renderer_Light_getSpotAngle)},
        {"setSpotAngle", _SE(js_renderer_Light_setSpotAngle)},
        {"getSpotExp", _SE(js_renderer_Light_getSpotExp)},
        {"setSpotExp", _SE(js_renderer_Light_setSpotExp)},
        {"getShadowType", _SE(js_renderer_Light_getShadowType)},
        {"setShadowType", _SE(js_renderer_Light_setShadowType)},
        {"getShadowResolution", _SE(js_renderer_Light_getShadowResolution)},
        {"setShadowResolution", _SE(js_renderer_Light_setShadowResolution)},
        {"getShadowBias", _SE(js_renderer_Light_getShadowBias)},
        {"setShadowBias", _SE(js_renderer_Light_setShadowBias)},
        {"getShadowDarkness", _SE(js_renderer_Light_getShadowDarkness)},
        {"setShadowDarkness", _SE(js_renderer_Light_setShadowDarkness)},
        {"getShadowMinDepth", _SE(js_renderer_Light_getShadowMinDepth)},
        {"setShadowMinDepth", _SE(js_renderer_Light_setShadowMinDepth)},
        {"getShadowMaxDepth", _SE(js_renderer_Light_getShadowMaxDepth)},
        {"setShadowMaxDepth", _SE(js_renderer_Light_setShadowMaxDepth)},
        {"getShadowDepthScale", _SE(js_renderer_Light_getShadowDepthScale)},
        {"setShadowDepthScale", _SE(js_renderer_Light_setShadowDepthScale)},
        {"getFrustumEdgeFalloff", _SE(js_renderer_Light_getFrustumEdgeFalloff)},
        {"setFrustumEdgeFalloff", _SE(js_renderer_Light_setFrustumEdgeFalloff)},
        {"setShadowFrustumSize", _SE(js_renderer_Light_setShadowFrustumSize)},
        {"getShadowMap", _SE(js_renderer_Light_getShadowMap)},
        {"getViewProjMatrix", _SE(js_renderer_Light_getViewProjMatrix)},
        {"getViewPorjMatrix", _SE(js_renderer_Light_getViewProjMatrix)},
        {"getWorldMatrix", _SE(js_renderer_Light_getWorldMatrix)},
        {"setWorldMatrix", _SE(js_renderer_Light_setWorldMatrix)},
        {"getDirectionUniform", _SE(js_renderer_Light_getDirectionUniform)},
        {"getPositionUniform", _SE(js_renderer_Light_getPositionUniform)},
        {"getColorUniform", _SE(js_renderer_Light_getColorUniform)},
        {"getSpotAngleUniform", _SE(js_renderer_Light_getSpotAngleUniform)},
        {"update", _SE(js_renderer_Light_update)},
    };
    jsb_binding::ClassRegistration<Light>("Light", ns, nullptr, _SE(js_renderer_Light_constructor))
        .functions(kLight)
        .finalizer(_SE(js_renderer_Light_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_Light_class, &jsb_renderer_Light_proto);

    static const se::FunctionEntry kScene[] = {
        {"addCamera", _SE(js_renderer_Scene_addCamera)},
        {"removeCamera", _SE(js_renderer_Scene_removeCamera)},
        {"getCamera", _SE(js_renderer_Scene_getCamera)},
        {"getCameraCount", _SE(js_renderer_Scene_getCameraCount)},
        {"getCameras", _SE(js_renderer_Scene_getCameras)},
        {"sortCameras", _SE(js_renderer_Scene_sortCameras)},
        {"setDebugCamera", _SE(js_renderer_Scene_setDebugCamera)},
        {"addLight", _SE(js_renderer_Scene_addLight)},
        {"removeLight", _SE(js_renderer_Scene_removeLight)},
        {"getLight", _SE(js_renderer_Scene_getLight)},
        {"getLightCount", _SE(js_renderer_Scene_getLightCount)},
        {"getLights", _SE(js_renderer_Scene_getLights)},
        {"addView", _SE(js_renderer_Scene_addView)},
        {"removeView", _SE(js_renderer_Scene_removeView)},
        {"reset", _SE(js_renderer_Scene_reset)},
    };
    jsb_binding::ClassRegistration<Scene>("Scene", ns, nullptr, _SE(js_renderer_Scene_constructor))
        .functions(kScene)
        .finalizer(_SE(js_renderer_Scene_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_Scene_class, &jsb_renderer_Scene_proto);

    static const se::FunctionEntry kBase[] = {
        {"getProgramLib", _SE(js_renderer_BaseRenderer_getProgramLib)},
        {"init", _SE(js_renderer_BaseRenderer_init)},
    };
    jsb_binding::ClassRegistration<BaseRenderer>("Base", ns, nullptr, _SE(js_renderer_BaseRenderer_constructor))
        .functions(kBase)
        .finalizer(_SE(js_renderer_BaseRenderer_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_BaseRenderer_class, &jsb_renderer_BaseRenderer_proto);

    static const se::FunctionEntry kForward[] = {
        {"init", _SE(js_renderer_ForwardRenderer_init)},
        {"render", _SE(js_renderer_ForwardRenderer_render)},
        {"renderCamera", _SE(js_renderer_ForwardRenderer_renderCamera)},
    };
    jsb_binding::ClassRegistration<ForwardRenderer>(
        "ForwardRenderer", ns, jsb_renderer_BaseRenderer_proto, _SE(js_renderer_ForwardRenderer_constructor))
        .functions(kForward)
        .finalizer(_SE(js_renderer_ForwardRenderer_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_ForwardRenderer_class, &jsb_renderer_ForwardRenderer_proto);

    return true;
}
