#include "engine/scripting/manual/jsb_renderer_auto.h"

#include <cstring>
#include <iterator>
#include <map>
#include <unordered_map>
#include <type_traits>
#include <new>
#include <string>
#include <vector>

#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/FrameBuffer.h"
#include "engine/gfx/Texture2D.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/gfx/VertexFormat.h"
#include "engine/renderer/Assembler.h"
#include "engine/renderer/AssemblerSprite.h"
#include "engine/renderer/Camera.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/ForwardRenderer.h"
#include "engine/renderer/Light.h"
#include "engine/renderer/MaskAssembler.h"
#include "engine/renderer/MemPool.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/ProgramLib.h"
#include "engine/renderer/RenderFlow.h"
#include "engine/renderer/Scene.h"
#include "engine/renderer/TiledMapAssembler.h"
#include "engine/renderer/View.h"
#include "engine/scripting/jswrapper/v8/Utils.h"
#include "engine/scripting/manual/jsb_gfx_auto.h"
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
using engine::renderer::Assembler;
using engine::renderer::AssemblerBase;
using engine::renderer::AssemblerSprite;
using engine::renderer::CustomAssembler;
using engine::renderer::IndexBuffer;
using engine::renderer::MaskAssembler;
using engine::renderer::MemPool;
using engine::renderer::MeshAssembler;
using engine::renderer::NodeMemPool;
using engine::renderer::NodeProxy;
using engine::renderer::Particle3DAssembler;
using engine::renderer::RenderDataList;
using engine::renderer::RenderFlow;
using engine::renderer::SimpleSprite2D;
using engine::renderer::SimpleSprite3D;
using engine::renderer::SlicedSprite2D;
using engine::renderer::SlicedSprite3D;
using engine::renderer::TiledMapAssembler;
using engine::renderer::VertexBuffer;
using engine::renderer::VertexFormat;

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
se::Class* jsb_renderer_MemPool_class = nullptr;
se::Object* jsb_renderer_MemPool_proto = nullptr;
se::Class* jsb_renderer_NodeMemPool_class = nullptr;
se::Object* jsb_renderer_NodeMemPool_proto = nullptr;
se::Class* jsb_renderer_NodeProxy_class = nullptr;
se::Object* jsb_renderer_NodeProxy_proto = nullptr;
se::Class* jsb_renderer_RenderFlow_class = nullptr;
se::Object* jsb_renderer_RenderFlow_proto = nullptr;
se::Class* jsb_renderer_AssemblerBase_class = nullptr;
se::Object* jsb_renderer_AssemblerBase_proto = nullptr;
se::Class* jsb_renderer_Assembler_class = nullptr;
se::Object* jsb_renderer_Assembler_proto = nullptr;
se::Class* jsb_renderer_RenderDataList_class = nullptr;
se::Object* jsb_renderer_RenderDataList_proto = nullptr;
se::Class* jsb_renderer_AssemblerSprite_class = nullptr;
se::Object* jsb_renderer_AssemblerSprite_proto = nullptr;
se::Class* jsb_renderer_SimpleSprite2D_class = nullptr;
se::Object* jsb_renderer_SimpleSprite2D_proto = nullptr;
se::Class* jsb_renderer_SimpleSprite3D_class = nullptr;
se::Object* jsb_renderer_SimpleSprite3D_proto = nullptr;
se::Class* jsb_renderer_SlicedSprite2D_class = nullptr;
se::Object* jsb_renderer_SlicedSprite2D_proto = nullptr;
se::Class* jsb_renderer_SlicedSprite3D_class = nullptr;
se::Object* jsb_renderer_SlicedSprite3D_proto = nullptr;
se::Class* jsb_renderer_MaskAssembler_class = nullptr;
se::Object* jsb_renderer_MaskAssembler_proto = nullptr;
se::Class* jsb_renderer_CustomAssembler_class = nullptr;
se::Object* jsb_renderer_CustomAssembler_proto = nullptr;
se::Class* jsb_renderer_MeshAssembler_class = nullptr;
se::Object* jsb_renderer_MeshAssembler_proto = nullptr;
se::Class* jsb_renderer_TiledMapAssembler_class = nullptr;
se::Object* jsb_renderer_TiledMapAssembler_proto = nullptr;
se::Class* jsb_renderer_Particle3DAssembler_class = nullptr;
se::Object* jsb_renderer_Particle3DAssembler_proto = nullptr;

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
bool parameterToSeval(const Technique::Parameter& parameter, se::Value* out) {
    se::RootedObject obj(se::Object::createPlainObject());
    if (!obj) return false;
    obj->setProperty("name", se::Value(parameter.getName()));
    obj->setProperty("type", se::Value(static_cast<int32_t>(parameter.getType())));
    obj->setProperty("count", se::Value(static_cast<int32_t>(parameter.getCount())));
    se::Value value;
    value.setNull();
    if (Technique::Parameter::isTexture(parameter.getType())) {
        if (parameter.getCount() == 1) {
            native_ptr_to_seval(parameter.getTexture(0), &value);
        } else {
            RefVector_to_seval(parameter.getTextureArray(), &value);
        }
    } else if (const void* data = parameter.getValue()) {
        const size_t count = parameter.getBytes() / 4;
        const bool integers = parameter.getType() == Technique::Parameter::Type::INT ||
                              parameter.getType() == Technique::Parameter::Type::INT2 ||
                              parameter.getType() == Technique::Parameter::Type::INT3 ||
                              parameter.getType() == Technique::Parameter::Type::INT4;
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
    auto* library = new (std::nothrow) ProgramLib(device, templates);
    SE_PRECONDITION(library, false, "Out of memory creating a program library");
    s.thisObject()->setPrivateData(library);
    se::ScriptOwnedNativePtrMap::emplace(library);
    return true;
}
SE_BIND_CTOR(js_renderer_ProgramLib_constructor, _SE(js_renderer_ProgramLib_finalize))

SE_BIND_METHOD_AUTO(js_renderer_ProgramLib_define, &ProgramLib::define)

// ---------------------------------------------------------------------------------------
// EffectBase: every pass or the pass at passIdx (-1 when left out).

static bool js_renderer_EffectBase_getProperty(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, effect);
    std::string name;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 1, &name, &passIdx)) return false;
    const Technique::Parameter* property = effect->getProperty(name, passIdx);
    if (!property) {
        s.rval().setNull();
        return true;
    }
    return parameterToSeval(*property, &s.rval());
}
SE_BIND_FUNC(js_renderer_EffectBase_getProperty)

static bool js_renderer_EffectBase_getDefine(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, effect);
    std::string name;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 1, &name, &passIdx)) return false;
    const engine::Value* value = effect->getDefine(name, passIdx);
    if (!value) {
        s.rval().setNull();
        return true;
    }
    return ccvalue_to_seval(*value, &s.rval());
}
SE_BIND_FUNC(js_renderer_EffectBase_getDefine)

static bool js_renderer_EffectBase_define(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, effect);
    std::string name;
    engine::Value value;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 2, &name, &value, &passIdx)) return false;
    effect->define(name, value, passIdx);
    return true;
}
SE_BIND_FUNC(js_renderer_EffectBase_define)

static bool js_renderer_EffectBase_setCullMode(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, effect);
    uint16_t mode = 0;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 1, &mode, &passIdx)) return false;
    effect->setCullMode(mode, passIdx);
    return true;
}
SE_BIND_FUNC(js_renderer_EffectBase_setCullMode)

static bool js_renderer_EffectBase_setStencilTest(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, effect);
    bool enabled = false;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 1, &enabled, &passIdx)) return false;
    effect->setStencilTest(enabled, passIdx);
    return true;
}
SE_BIND_FUNC(js_renderer_EffectBase_setStencilTest)

static bool js_renderer_EffectBase_setBlend(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, effect);
    bool enabled = false;
    uint16_t eq = 0x8006, src = 1, dst = 0, alphaEq = 0x8006, srcAlpha = 1, dstAlpha = 0;
    uint32_t color = 0xFFFFFFFF;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 0, &enabled, &eq, &src, &dst, &alphaEq, &srcAlpha, &dstAlpha, &color,
                      &passIdx))
        return false;
    effect->setBlend(enabled, eq, src, dst, alphaEq, srcAlpha, dstAlpha, color, passIdx);
    return true;
}
SE_BIND_FUNC(js_renderer_EffectBase_setBlend)

static bool js_renderer_EffectBase_setStencil(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, effect);
    uint16_t func = 0x207, failOp = 0x1E00, zFailOp = 0x1E00, zPassOp = 0x1E00;
    int32_t ref = 0;
    uint8_t mask = 0xFF, writeMask = 0xFF;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 0, &func, &ref, &mask, &failOp, &zFailOp, &zPassOp, &writeMask, &passIdx))
        return false;
    effect->setStencil(func, ref, mask, failOp, zFailOp, zPassOp, writeMask, passIdx);
    return true;
}
SE_BIND_FUNC(js_renderer_EffectBase_setStencil)

static bool js_renderer_EffectBase_setDepth(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, effect);
    bool test = false, write = false;
    uint16_t func = 0x201;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 0, &test, &write, &func, &passIdx)) return false;
    effect->setDepth(test, write, func, passIdx);
    return true;
}
SE_BIND_FUNC(js_renderer_EffectBase_setDepth)

static bool js_renderer_EffectBase_getPasses(se::State& s) {
    SE_NATIVE_THIS(EffectBase, s, effect);
    SE_CHECK_ARGC(s, 0);
    const engine::RefVector<Pass*>& passes = effect->getPasses();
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
    auto* variant = new (std::nothrow) EffectVariant(effect);
    SE_PRECONDITION(variant, false, "Out of memory creating an effect variant");
    s.thisObject()->setPrivateData(variant);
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
    auto* scene = new (std::nothrow) Scene();
    SE_PRECONDITION(scene, false, "Out of memory creating a scene");
    s.thisObject()->setPrivateData(scene);
    se::ScriptOwnedNativePtrMap::emplace(scene);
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
    SE_NATIVE_THIS(Scene, s, scene);
    SE_CHECK_ARGC(s, 0);
    return RefVector_to_seval(scene->getCameras(), &s.rval());
}
SE_BIND_FUNC(js_renderer_Scene_getCameras)

static bool js_renderer_Scene_getLights(se::State& s) {
    SE_NATIVE_THIS(Scene, s, scene);
    SE_CHECK_ARGC(s, 0);
    return RefVector_to_seval(scene->getLights(), &s.rval());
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
// Scene assembly. Every function checks that its receiver is of its class (or derives from it),
// so a script cannot hand one kind of native to another's function.

namespace {

template <se::Class** Cls>
struct Checked : jsb_binding::Convention {
    template <typename T>
    static T* nativeThis(se::State& s) {
        return jsb_gfx_native_this<T>(s, *Cls);
    }
};

// `ctor`: gives the receiver (the object of a script subclass, made without the native constructor)
// a new native object of the class, as the class's constructor would, then runs its `_ctor`. An
// object that has a native object already is refused, and so is any receiver that is not an object
// of a script subclass of the class (an instance of a bound class, a plain object, the global object).
template <typename T>
void bindFromCtor(const v8::FunctionCallbackInfo<v8::Value>& info, se::Class* cls, se::FinalizeFunction finalize,
                  const char* name) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::HandleScope scope(isolate);
    v8::Local<v8::Object> self = info.This();
    if (!cls || self.IsEmpty()) return;
    if (se::getPrivate(isolate, self)) {
        se::internal::reportError(__FILE__, __LINE__, name, "%s : the object has a native object already", name);
        return;
    }
    if (!cls->isScriptSubclassObject(self)) {
        se::internal::reportError(__FILE__, __LINE__, name, "%s : the receiver is not an object of a script subclass of %s",
                                  name, cls->getName().c_str());
        return;
    }
    se::Object* obj = se::Object::createWithHandle(cls, self);
    if (!obj) return;
    T* native = new (std::nothrow) T();
    if (!native) {
        obj->decRef();
        return;
    }
    obj->setFinalizeCallback(finalize);
    obj->setPrivateData(native);
    if (obj->getPrivateData() != native) {
        // Not bound: nothing owns either of them.
        native->release();
        obj->decRef();
        return;
    }
    se::internal::ArgsHolder holder;
    se::ValueArray& args = holder.args();
    se::jsToSeArgs(info, &args);
    se::Value scriptCtor;
    if (obj->getProperty("_ctor", &scriptCtor) && scriptCtor.isObject() && scriptCtor.toObject()->isFunction())
        scriptCtor.toObject()->call(args, obj);
}

// The scene and forward renderer a flow draws with stay alive as long as the flow: their natives are
// deleted by their script objects' finalisers.
struct FlowHolds {
    se::Object* scene = nullptr;
    se::Object* forward = nullptr;
};
std::unordered_map<RenderFlow*, FlowHolds>& flowHolds() {
    static auto* holds = new std::unordered_map<RenderFlow*, FlowHolds>();  // engine thread only
    return *holds;
}
void holdObject(se::Object** slot, const se::Value& value) {
    if (!value.isObject()) return;
    *slot = value.toObject();
    (*slot)->root();
    (*slot)->incRef();
}
void letGo(se::Object* object) {
    if (!object) return;
    object->unroot();
    object->decRef();
}

}  // namespace

#define SCENE_METHOD(funcName, method, Type) \
    SE_BIND_METHOD_AUTO_WITH(funcName, method, Checked<&jsb_renderer_##Type##_class>)

#define SCENE_CTOR(Type)                                                                                \
    static void js_renderer_##Type##_ctor(const v8::FunctionCallbackInfo<v8::Value>& info) {           \
        bindFromCtor<Type>(info, jsb_renderer_##Type##_class, _SE(js_renderer_##Type##_finalize),      \
                           "js_renderer_" #Type "_ctor");                                              \
    }

#define SCENE_REF_CLASS(Type)                                                           \
    SE_BIND_REF_FINALIZER(js_renderer_##Type##_finalize, Type)                          \
    SE_BIND_REF_CTOR(js_renderer_##Type##_constructor, Type, _SE(js_renderer_##Type##_finalize)) \
    SCENE_CTOR(Type)

// ---- MemPool and NodeMemPool: natives their script objects delete ----

static bool js_renderer_MemPool_finalize(se::State& s) { return deleteScriptOwned<MemPool>(s); }
SE_BIND_FINALIZE_FUNC(js_renderer_MemPool_finalize)
static bool js_renderer_NodeMemPool_finalize(se::State& s) { return deleteScriptOwned<NodeMemPool>(s); }
SE_BIND_FINALIZE_FUNC(js_renderer_NodeMemPool_finalize)

template <typename T>
static bool constructScriptOwned(se::State& s) {
    SE_CHECK_ARGC(s, 0);
    auto* pool = new (std::nothrow) T();
    SE_PRECONDITION(pool, false, "Out of memory creating a memory pool");
    s.thisObject()->setPrivateData(pool);
    se::ScriptOwnedNativePtrMap::emplace(pool);
    return true;
}
static bool js_renderer_MemPool_constructor(se::State& s) { return constructScriptOwned<MemPool>(s); }
SE_BIND_CTOR(js_renderer_MemPool_constructor, _SE(js_renderer_MemPool_finalize))
static bool js_renderer_NodeMemPool_constructor(se::State& s) { return constructScriptOwned<NodeMemPool>(s); }
SE_BIND_CTOR(js_renderer_NodeMemPool_constructor, _SE(js_renderer_NodeMemPool_finalize))

SCENE_METHOD(js_renderer_MemPool_updateCommonData, &MemPool::updateCommonData, MemPool)
SCENE_METHOD(js_renderer_MemPool_removeCommonData, &MemPool::removeCommonData, MemPool)
SCENE_METHOD(js_renderer_NodeMemPool_updateNodeData, &NodeMemPool::updateNodeData, NodeMemPool)
SCENE_METHOD(js_renderer_NodeMemPool_removeNodeData, &NodeMemPool::removeNodeData, NodeMemPool)

// ---- NodeProxy ----

SE_BIND_REF_FINALIZER(js_renderer_NodeProxy_finalize, NodeProxy)

static bool js_renderer_NodeProxy_constructor(se::State& s) {
    SE_CHECK_ARGC(s, 4);
    uint32_t unitID = 0, index = 0;
    std::string id, name;
    SE_CHECK_ARGS(seval_to_uint32(s.args()[0], &unitID) && seval_to_uint32(s.args()[1], &index) &&
                  seval_to_std_string(s.args()[2], &id) && seval_to_std_string(s.args()[3], &name));
    auto* proxy = new (std::nothrow) NodeProxy(unitID, index, id, name);
    SE_PRECONDITION(proxy, false, "Out of memory creating a node proxy");
    s.thisObject()->setPrivateData(proxy);
    return true;
}
SE_BIND_CTOR(js_renderer_NodeProxy_constructor, _SE(js_renderer_NodeProxy_finalize))

SCENE_METHOD(js_renderer_NodeProxy_enableVisit, &NodeProxy::enableVisit, NodeProxy)
SCENE_METHOD(js_renderer_NodeProxy_disableVisit, &NodeProxy::disableVisit, NodeProxy)
SCENE_METHOD(js_renderer_NodeProxy_switchTraverseToRender, &NodeProxy::switchTraverseToRender, NodeProxy)
SCENE_METHOD(js_renderer_NodeProxy_switchTraverseToVisit, &NodeProxy::switchTraverseToVisit, NodeProxy)
SCENE_METHOD(js_renderer_NodeProxy_notifyUpdateParent, &NodeProxy::notifyUpdateParent, NodeProxy)
SCENE_METHOD(js_renderer_NodeProxy_destroyImmediately, &NodeProxy::destroyImmediately, NodeProxy)
SCENE_METHOD(js_renderer_NodeProxy_isValid, &NodeProxy::isValid, NodeProxy)
SCENE_METHOD(js_renderer_NodeProxy_getLocalMatrix, &NodeProxy::getLocalMatrix, NodeProxy)
SCENE_METHOD(js_renderer_NodeProxy_setName, &NodeProxy::setName, NodeProxy)
SCENE_METHOD(js_renderer_NodeProxy_setAssembler, &NodeProxy::setAssembler, NodeProxy)
SCENE_METHOD(js_renderer_NodeProxy_clearAssembler, &NodeProxy::clearAssembler, NodeProxy)

// ---- RenderFlow: a native its script object deletes ----

static bool js_renderer_RenderFlow_finalize(se::State& s) {
    auto* flow = static_cast<RenderFlow*>(s.nativeThisObject());
    auto it = se::ScriptOwnedNativePtrMap::find(flow);
    if (it == se::ScriptOwnedNativePtrMap::end()) return true;
    se::ScriptOwnedNativePtrMap::erase(it);
    delete flow;
    auto held = flowHolds().find(flow);
    if (held != flowHolds().end()) {
        FlowHolds holds = held->second;
        flowHolds().erase(held);
        letGo(holds.scene);
        letGo(holds.forward);
    }
    return true;
}
SE_BIND_FINALIZE_FUNC(js_renderer_RenderFlow_finalize)

static bool js_renderer_RenderFlow_constructor(se::State& s) {
    SE_CHECK_ARGC(s, 3);
    DeviceGraphics* device = nullptr;
    Scene* scene = nullptr;
    ForwardRenderer* forward = nullptr;
    SE_CHECK_ARGS(seval_to_native_ptr(s.args()[0], &device) && seval_to_native_ptr(s.args()[1], &scene) &&
                  seval_to_native_ptr(s.args()[2], &forward));
    auto* flow = new (std::nothrow) RenderFlow(device, scene, forward);
    SE_PRECONDITION(flow, false, "Out of memory creating a render flow");
    s.thisObject()->setPrivateData(flow);
    se::ScriptOwnedNativePtrMap::emplace(flow);
    FlowHolds holds;
    holdObject(&holds.scene, s.args()[1]);
    holdObject(&holds.forward, s.args()[2]);
    flowHolds()[flow] = holds;
    return true;
}
SE_BIND_CTOR(js_renderer_RenderFlow_constructor, _SE(js_renderer_RenderFlow_finalize))

namespace {
void renderWithRoot(RenderFlow* flow, NodeProxy* root, float dt) { flow->render(root, dt, nullptr); }
void renderWithCamera(RenderFlow* flow, NodeProxy* root, float dt, Camera* camera) { flow->render(root, dt, camera); }
}  // namespace

// render(root, dt) or render(root, dt, camera); other counts report the three it takes.
static bool js_renderer_RenderFlow_render(se::State& s) {
    static const jsb_binding::Site site{"js_renderer_RenderFlow_render", __FILE__, __LINE__};
    using Cv = Checked<&jsb_renderer_RenderFlow_class>;
    RenderFlow* flow = Cv::nativeThis<RenderFlow>(s);
    if (!flow) {
        Cv::invalidNative(site);
        return false;
    }
    if (s.args().size() == 2) return jsb_binding::callMember<Cv, &renderWithRoot, false>(s, site, flow);
    if (s.args().size() == 3) return jsb_binding::callMember<Cv, &renderWithCamera, false>(s, site, flow);
    Cv::wrongArgc(site, s.args().size(), 3);
    return false;
}
SE_BIND_FUNC(js_renderer_RenderFlow_render)

// ---- assemblers ----

SCENE_REF_CLASS(AssemblerBase)
SCENE_METHOD(js_renderer_AssemblerBase_setDirty, &AssemblerBase::setDirty, AssemblerBase)
SCENE_METHOD(js_renderer_AssemblerBase_isDirty, &AssemblerBase::isDirty, AssemblerBase)
SCENE_METHOD(js_renderer_AssemblerBase_disableDirty, &AssemblerBase::disableDirty, AssemblerBase)
SCENE_METHOD(js_renderer_AssemblerBase_setUseModel, &AssemblerBase::setUseModel, AssemblerBase)
SCENE_METHOD(js_renderer_AssemblerBase_reset, &AssemblerBase::reset, AssemblerBase)

SCENE_REF_CLASS(Assembler)
SCENE_METHOD(js_renderer_Assembler_setRenderDataList, &Assembler::setRenderDataList, Assembler)
SCENE_METHOD(js_renderer_Assembler_setVertexFormat, &Assembler::setVertexFormat, Assembler)
SCENE_METHOD(js_renderer_Assembler_updateMeshIndex, &Assembler::updateMeshIndex, Assembler)
SCENE_METHOD(js_renderer_Assembler_updateVerticesRange, &Assembler::updateVerticesRange, Assembler)
SCENE_METHOD(js_renderer_Assembler_updateIndicesRange, &Assembler::updateIndicesRange, Assembler)
SCENE_METHOD(js_renderer_Assembler_updateEffect,
             static_cast<void (Assembler::*)(int32_t, EffectVariant*)>(&Assembler::updateEffect), Assembler)
SCENE_METHOD(js_renderer_Assembler_ignoreWorldMatrix, &Assembler::ignoreWorldMatrix, Assembler)
SCENE_METHOD(js_renderer_Assembler_ignoreOpacityFlag, &Assembler::ignoreOpacityFlag, Assembler)
SCENE_METHOD(js_renderer_Assembler_isIgnoreOpacityFlag, &Assembler::isIgnoreOpacityFlag, Assembler)

SE_BIND_REF_FINALIZER(js_renderer_RenderDataList_finalize, RenderDataList)
SE_BIND_REF_CTOR(js_renderer_RenderDataList_constructor, RenderDataList, _SE(js_renderer_RenderDataList_finalize))
SCENE_METHOD(js_renderer_RenderDataList_updateMesh, &RenderDataList::updateMesh, RenderDataList)
SCENE_METHOD(js_renderer_RenderDataList_clear, &RenderDataList::clear, RenderDataList)

SCENE_REF_CLASS(AssemblerSprite)
SCENE_METHOD(js_renderer_AssemblerSprite_setLocalData, &AssemblerSprite::setLocalData, AssemblerSprite)
SCENE_REF_CLASS(SimpleSprite2D)
SCENE_REF_CLASS(SimpleSprite3D)
SCENE_REF_CLASS(SlicedSprite2D)
SCENE_REF_CLASS(SlicedSprite3D)

SCENE_REF_CLASS(MaskAssembler)
SCENE_METHOD(js_renderer_MaskAssembler_setMaskInverted, &MaskAssembler::setMaskInverted, MaskAssembler)
SCENE_METHOD(js_renderer_MaskAssembler_getMaskInverted, &MaskAssembler::getMaskInverted, MaskAssembler)
SCENE_METHOD(js_renderer_MaskAssembler_setImageStencil, &MaskAssembler::setImageStencil, MaskAssembler)
SCENE_METHOD(js_renderer_MaskAssembler_setRenderSubHandle, &MaskAssembler::setRenderSubHandle, MaskAssembler)
SCENE_METHOD(js_renderer_MaskAssembler_setClearSubHandle, &MaskAssembler::setClearSubHandle, MaskAssembler)

SCENE_REF_CLASS(CustomAssembler)
SCENE_METHOD(js_renderer_CustomAssembler_updateIABuffer, &CustomAssembler::updateIABuffer, CustomAssembler)
SCENE_METHOD(js_renderer_CustomAssembler_updateEffect, &CustomAssembler::updateEffect, CustomAssembler)
SCENE_METHOD(js_renderer_CustomAssembler_clearEffect, &CustomAssembler::clearEffect, CustomAssembler)

SCENE_REF_CLASS(MeshAssembler)
SCENE_METHOD(js_renderer_MeshAssembler_setNode, &MeshAssembler::setNode, MeshAssembler)
SCENE_METHOD(js_renderer_MeshAssembler_updateIAData, &MeshAssembler::updateIAData, MeshAssembler)

SCENE_REF_CLASS(TiledMapAssembler)
SCENE_METHOD(js_renderer_TiledMapAssembler_updateNodes, &TiledMapAssembler::updateNodes, TiledMapAssembler)
SCENE_METHOD(js_renderer_TiledMapAssembler_clearNodes, &TiledMapAssembler::clearNodes, TiledMapAssembler)

SCENE_REF_CLASS(Particle3DAssembler)
SCENE_METHOD(js_renderer_Particle3DAssembler_setParticleSpace, &Particle3DAssembler::setParticleSpace,
             Particle3DAssembler)
SCENE_METHOD(js_renderer_Particle3DAssembler_setTrailSpace, &Particle3DAssembler::setTrailSpace, Particle3DAssembler)
SCENE_METHOD(js_renderer_Particle3DAssembler_setTrailModuleEnable, &Particle3DAssembler::setTrailModuleEnable,
             Particle3DAssembler)
SCENE_METHOD(js_renderer_Particle3DAssembler_setTrailVertexFormat, &Particle3DAssembler::setTrailVertexFormat,
             Particle3DAssembler)

namespace {

// One class of the scene: functions (plus `ctor` for assemblers), parent, finaliser.
template <typename T>
void registerSceneClass(const char* name, se::Object* ns, se::Object* parentProto, v8::FunctionCallback ctor,
                        se::FinalizeFunction finalize, const se::FunctionEntry* functions, size_t count,
                        v8::FunctionCallback scriptCtor, se::Class** cls, se::Object** proto) {
    jsb_binding::ClassRegistration<T>(name, ns, parentProto, ctor)
        .functions(functions, count)
        .finalizer(finalize)
        .extendable("renderer")
        .install(cls, proto);
    if (scriptCtor && *proto) (*proto)->defineFunction("ctor", scriptCtor);
}

void registerSceneClasses(se::Object* ns) {
    static const se::FunctionEntry kMemPool[] = {
        {"updateCommonData", _SE(js_renderer_MemPool_updateCommonData)},
        {"removeCommonData", _SE(js_renderer_MemPool_removeCommonData)},
    };
    registerSceneClass<MemPool>("MemPool", ns, nullptr, _SE(js_renderer_MemPool_constructor),
                                _SE(js_renderer_MemPool_finalize), kMemPool, std::size(kMemPool), nullptr, &jsb_renderer_MemPool_class,
                                &jsb_renderer_MemPool_proto);

    static const se::FunctionEntry kNodeMemPool[] = {
        {"updateNodeData", _SE(js_renderer_NodeMemPool_updateNodeData)},
        {"removeNodeData", _SE(js_renderer_NodeMemPool_removeNodeData)},
    };
    registerSceneClass<NodeMemPool>("NodeMemPool", ns, jsb_renderer_MemPool_proto,
                                    _SE(js_renderer_NodeMemPool_constructor), _SE(js_renderer_NodeMemPool_finalize),
                                    kNodeMemPool, std::size(kNodeMemPool), nullptr, &jsb_renderer_NodeMemPool_class,
                                    &jsb_renderer_NodeMemPool_proto);

    static const se::FunctionEntry kNodeProxy[] = {
        {"enableVisit", _SE(js_renderer_NodeProxy_enableVisit)},
        {"disableVisit", _SE(js_renderer_NodeProxy_disableVisit)},
        {"switchTraverseToRender", _SE(js_renderer_NodeProxy_switchTraverseToRender)},
        {"switchTraverseToVisit", _SE(js_renderer_NodeProxy_switchTraverseToVisit)},
        {"notifyUpdateParent", _SE(js_renderer_NodeProxy_notifyUpdateParent)},
        {"destroyImmediately", _SE(js_renderer_NodeProxy_destroyImmediately)},
        {"isValid", _SE(js_renderer_NodeProxy_isValid)},
        {"getLocalMatrix", _SE(js_renderer_NodeProxy_getLocalMatrix)},
        {"setName", _SE(js_renderer_NodeProxy_setName)},
        {"setAssembler", _SE(js_renderer_NodeProxy_setAssembler)},
        {"clearAssembler", _SE(js_renderer_NodeProxy_clearAssembler)},
    };
    registerSceneClass<NodeProxy>("NodeProxy", ns, nullptr, _SE(js_renderer_NodeProxy_constructor),
                                  _SE(js_renderer_NodeProxy_finalize), kNodeProxy, std::size(kNodeProxy), nullptr,
                                  &jsb_renderer_NodeProxy_class, &jsb_renderer_NodeProxy_proto);

    static const se::FunctionEntry kRenderFlow[] = {{"render", _SE(js_renderer_RenderFlow_render)}};
    registerSceneClass<RenderFlow>("RenderFlow", ns, nullptr, _SE(js_renderer_RenderFlow_constructor),
                                   _SE(js_renderer_RenderFlow_finalize), kRenderFlow, std::size(kRenderFlow), nullptr,
                                   &jsb_renderer_RenderFlow_class, &jsb_renderer_RenderFlow_proto);

    static const se::FunctionEntry kAssemblerBase[] = {
        {"setDirty", _SE(js_renderer_AssemblerBase_setDirty)},
        {"isDirty", _SE(js_renderer_AssemblerBase_isDirty)},
        {"disableDirty", _SE(js_renderer_AssemblerBase_disableDirty)},
        {"setUseModel", _SE(js_renderer_AssemblerBase_setUseModel)},
        {"reset", _SE(js_renderer_AssemblerBase_reset)},
    };
    registerSceneClass<AssemblerBase>("AssemblerBase", ns, nullptr, _SE(js_renderer_AssemblerBase_constructor),
                                      _SE(js_renderer_AssemblerBase_finalize), kAssemblerBase, std::size(kAssemblerBase),
                                      js_renderer_AssemblerBase_ctor, &jsb_renderer_AssemblerBase_class,
                                      &jsb_renderer_AssemblerBase_proto);

    static const se::FunctionEntry kAssembler[] = {
        {"setRenderDataList", _SE(js_renderer_Assembler_setRenderDataList)},
        {"setVertexFormat", _SE(js_renderer_Assembler_setVertexFormat)},
        {"updateMeshIndex", _SE(js_renderer_Assembler_updateMeshIndex)},
        {"updateVerticesRange", _SE(js_renderer_Assembler_updateVerticesRange)},
        {"updateIndicesRange", _SE(js_renderer_Assembler_updateIndicesRange)},
        {"updateEffect", _SE(js_renderer_Assembler_updateEffect)},
        {"ignoreWorldMatrix", _SE(js_renderer_Assembler_ignoreWorldMatrix)},
        {"ignoreOpacityFlag", _SE(js_renderer_Assembler_ignoreOpacityFlag)},
        {"isIgnoreOpacityFlag", _SE(js_renderer_Assembler_isIgnoreOpacityFlag)},
    };
    registerSceneClass<Assembler>("Assembler", ns, jsb_renderer_AssemblerBase_proto,
                                  _SE(js_renderer_Assembler_constructor), _SE(js_renderer_Assembler_finalize),
                                  kAssembler, std::size(kAssembler), js_renderer_Assembler_ctor, &jsb_renderer_Assembler_class,
                                  &jsb_renderer_Assembler_proto);

    static const se::FunctionEntry kRenderDataList[] = {
        {"updateMesh", _SE(js_renderer_RenderDataList_updateMesh)},
        {"clear", _SE(js_renderer_RenderDataList_clear)},
    };
    registerSceneClass<RenderDataList>("RenderDataList", ns, nullptr, _SE(js_renderer_RenderDataList_constructor),
                                       _SE(js_renderer_RenderDataList_finalize), kRenderDataList, std::size(kRenderDataList), nullptr,
                                       &jsb_renderer_RenderDataList_class, &jsb_renderer_RenderDataList_proto);

    static const se::FunctionEntry kAssemblerSprite[] = {
        {"setLocalData", _SE(js_renderer_AssemblerSprite_setLocalData)},
    };
    registerSceneClass<AssemblerSprite>("AssemblerSprite", ns, jsb_renderer_Assembler_proto,
                                        _SE(js_renderer_AssemblerSprite_constructor),
                                        _SE(js_renderer_AssemblerSprite_finalize), kAssemblerSprite, std::size(kAssemblerSprite),
                                        js_renderer_AssemblerSprite_ctor, &jsb_renderer_AssemblerSprite_class,
                                        &jsb_renderer_AssemblerSprite_proto);

    // The four sprites have constructors only (and `ctor`).
    registerSceneClass<SimpleSprite2D>("SimpleSprite2D", ns, jsb_renderer_AssemblerSprite_proto,
                                       _SE(js_renderer_SimpleSprite2D_constructor),
                                       _SE(js_renderer_SimpleSprite2D_finalize), nullptr, 0, js_renderer_SimpleSprite2D_ctor,
                                       &jsb_renderer_SimpleSprite2D_class, &jsb_renderer_SimpleSprite2D_proto);
    registerSceneClass<SimpleSprite3D>("SimpleSprite3D", ns, jsb_renderer_AssemblerSprite_proto,
                                       _SE(js_renderer_SimpleSprite3D_constructor),
                                       _SE(js_renderer_SimpleSprite3D_finalize), nullptr, 0, js_renderer_SimpleSprite3D_ctor,
                                       &jsb_renderer_SimpleSprite3D_class, &jsb_renderer_SimpleSprite3D_proto);
    registerSceneClass<SlicedSprite2D>("SlicedSprite2D", ns, jsb_renderer_AssemblerSprite_proto,
                                       _SE(js_renderer_SlicedSprite2D_constructor),
                                       _SE(js_renderer_SlicedSprite2D_finalize), nullptr, 0, js_renderer_SlicedSprite2D_ctor,
                                       &jsb_renderer_SlicedSprite2D_class, &jsb_renderer_SlicedSprite2D_proto);
    registerSceneClass<SlicedSprite3D>("SlicedSprite3D", ns, jsb_renderer_AssemblerSprite_proto,
                                       _SE(js_renderer_SlicedSprite3D_constructor),
                                       _SE(js_renderer_SlicedSprite3D_finalize), nullptr, 0, js_renderer_SlicedSprite3D_ctor,
                                       &jsb_renderer_SlicedSprite3D_class, &jsb_renderer_SlicedSprite3D_proto);

    static const se::FunctionEntry kMask[] = {
        {"setMaskInverted", _SE(js_renderer_MaskAssembler_setMaskInverted)},
        {"getMaskInverted", _SE(js_renderer_MaskAssembler_getMaskInverted)},
        {"setImageStencil", _SE(js_renderer_MaskAssembler_setImageStencil)},
        {"setRenderSubHandle", _SE(js_renderer_MaskAssembler_setRenderSubHandle)},
        {"setClearSubHandle", _SE(js_renderer_MaskAssembler_setClearSubHandle)},
    };
    registerSceneClass<MaskAssembler>("MaskAssembler", ns, jsb_renderer_SimpleSprite2D_proto,
                                      _SE(js_renderer_MaskAssembler_constructor),
                                      _SE(js_renderer_MaskAssembler_finalize), kMask, std::size(kMask), js_renderer_MaskAssembler_ctor,
                                      &jsb_renderer_MaskAssembler_class, &jsb_renderer_MaskAssembler_proto);

    static const se::FunctionEntry kCustom[] = {
        {"updateIABuffer", _SE(js_renderer_CustomAssembler_updateIABuffer)},
        {"updateEffect", _SE(js_renderer_CustomAssembler_updateEffect)},
        {"clearEffect", _SE(js_renderer_CustomAssembler_clearEffect)},
    };
    registerSceneClass<CustomAssembler>("CustomAssembler", ns, jsb_renderer_AssemblerBase_proto,
                                        _SE(js_renderer_CustomAssembler_constructor),
                                        _SE(js_renderer_CustomAssembler_finalize), kCustom, std::size(kCustom),
                                        js_renderer_CustomAssembler_ctor, &jsb_renderer_CustomAssembler_class,
                                        &jsb_renderer_CustomAssembler_proto);

    static const se::FunctionEntry kMesh[] = {
        {"setNode", _SE(js_renderer_MeshAssembler_setNode)},
        {"updateIAData", _SE(js_renderer_MeshAssembler_updateIAData)},
    };
    registerSceneClass<MeshAssembler>("MeshAssembler", ns, jsb_renderer_CustomAssembler_proto,
                                      _SE(js_renderer_MeshAssembler_constructor),
                                      _SE(js_renderer_MeshAssembler_finalize), kMesh, std::size(kMesh), js_renderer_MeshAssembler_ctor,
                                      &jsb_renderer_MeshAssembler_class, &jsb_renderer_MeshAssembler_proto);

    static const se::FunctionEntry kTiled[] = {
        {"updateNodes", _SE(js_renderer_TiledMapAssembler_updateNodes)},
        {"clearNodes", _SE(js_renderer_TiledMapAssembler_clearNodes)},
    };
    registerSceneClass<TiledMapAssembler>("TiledMapAssembler", ns, jsb_renderer_Assembler_proto,
                                          _SE(js_renderer_TiledMapAssembler_constructor),
                                          _SE(js_renderer_TiledMapAssembler_finalize), kTiled, std::size(kTiled),
                                          js_renderer_TiledMapAssembler_ctor, &jsb_renderer_TiledMapAssembler_class,
                                          &jsb_renderer_TiledMapAssembler_proto);

    static const se::FunctionEntry kParticle[] = {
        {"setParticleSpace", _SE(js_renderer_Particle3DAssembler_setParticleSpace)},
        {"setTrailSpace", _SE(js_renderer_Particle3DAssembler_setTrailSpace)},
        {"setTrailModuleEnable", _SE(js_renderer_Particle3DAssembler_setTrailModuleEnable)},
        {"setTrailVertexFormat", _SE(js_renderer_Particle3DAssembler_setTrailVertexFormat)},
    };
    registerSceneClass<Particle3DAssembler>("Particle3DAssembler", ns, jsb_renderer_Assembler_proto,
                                            _SE(js_renderer_Particle3DAssembler_constructor),
                                            _SE(js_renderer_Particle3DAssembler_finalize), kParticle, std::size(kParticle),
                                            js_renderer_Particle3DAssembler_ctor,
                                            &jsb_renderer_Particle3DAssembler_class,
                                            &jsb_renderer_Particle3DAssembler_proto);
}

}  // namespace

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

    registerSceneClasses(ns);
    return true;
}
