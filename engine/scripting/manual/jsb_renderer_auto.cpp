/*
 * Binds the native renderer classes to script and installs them in a "renderer" namespace, with
 * every parent class registered before the children that take its prototype. Most methods are
 * one-line bindings; the hand-written ones read optional trailing arguments through trailingArgs
 * and return copies of effect parameters and passes that are read completely before any script
 * object is touched. Ownership follows one of two paths. A script-owned native is recorded in
 * ScriptOwnedNativePtrMap by its constructor and deleted by its finaliser, while a
 * reference-counted native goes through a reference finaliser. Scene-assembly classes check their
 * receiver's class on every call, and assemblers get a ctor through which a script subclass
 * instance gains a native. A render flow keeps the script objects of its scene and forward
 * renderer rooted until the flow is finalised.
 */
#include "engine/scripting/manual/jsb_renderer_auto.h"

#include <cstring>
#include <iterator>
#include <map>
#include <unordered_map>
#include <type_traits>
#include <new>
#include <stdexcept>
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

// Lets the one-line bindings below turn Color3F results into script values and take a template
// list as an argument, as both BaseRenderer::init overloads do.
JSB_CONVERTER_TO(engine::Color3F, Color3F_to_seval)
JSB_CONVERTER_FROM(std::vector<ProgramLib::Template>, seval_to_std_vector_ProgramLib_Template)

se::Class* jsb_renderer_ProgramLib_class = nullptr;
// Each class and prototype pair starts null and is filled by install when register_all_renderer
// runs. The scene classes' receiver checks take the address of the class pointer, so they see the
// value installed later. A prototype still null when a child is registered gives that child no
// parent.
se::Object* jsb_renderer_ProgramLib_proto = nullptr;
// The EffectBase prototype is the parent handed to both EffectNative and EffectVariant, so it must
// be installed before either of them.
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
// AssemblerBase's prototype is the parent of both Assembler and CustomAssembler; its class pointer
// is what their receiver checks accept for AssemblerBase methods.
se::Class* jsb_renderer_AssemblerBase_class = nullptr;
se::Object* jsb_renderer_AssemblerBase_proto = nullptr;
se::Class* jsb_renderer_Assembler_class = nullptr;
se::Object* jsb_renderer_Assembler_proto = nullptr;
se::Class* jsb_renderer_RenderDataList_class = nullptr;
se::Object* jsb_renderer_RenderDataList_proto = nullptr;
se::Class* jsb_renderer_AssemblerSprite_class = nullptr;
se::Object* jsb_renderer_AssemblerSprite_proto = nullptr;
// SimpleSprite2D's prototype is the parent MaskAssembler is registered with, so its pair must be
// filled before MaskAssembler is installed.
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
    // The native pointer is the key a script constructor recorded it under, if one made it.
    void* native = s.nativeThisObject();
    auto it = se::ScriptOwnedNativePtrMap::find(native);
    // Not recorded means native code made the object, for instance a library a renderer handed
    // out, so the finaliser leaves it to that owner and still succeeds.
    if (it == se::ScriptOwnedNativePtrMap::end()) return true;
    // The entry is removed before the delete, so the map does not keep the address of freed
    // memory, which a later allocation could reuse and be mistaken for script-owned.
    se::ScriptOwnedNativePtrMap::erase(it);
    delete static_cast<T*>(native);
    return true;
}

// Arguments from `required` up to one per output; missing or undefined trailing ones keep the
// values the outputs hold. Reports and returns false on a wrong count or a failed conversion.
template <typename... T>
bool trailingArgs(se::State& s, const char* fn, size_t required, T*... outs) {
    const se::ValueArray& args = s.args();
    // Example: setBlend declares nine outputs with none required, so zero to nine arguments pass.
    // getProperty declares two outputs with one required, so one or two arguments pass, and three
    // are refused before any conversion.
    if (args.size() < required || args.size() > sizeof...(T)) {
        se::internal::reportArgcVariable(__FILE__, __LINE__, args.size());
        return false;
    }
    size_t i = 0;
    bool ok = true;
    // Each call handles the next argument index. An argument past the end or an undefined one,
    // required positions included, leaves its output as initialised. After the first failure,
    // later arguments are still counted but no longer converted.
    auto read = [&](auto* out) {
        using V = std::remove_pointer_t<decltype(out)>;
        if (ok && i < args.size() && !args[i].isUndefined()) ok = jsb_binding::Conv<V>::from(args[i], out);
        ++i;
    };
    (read(outs), ...);
    // A single report names the function whichever argument failed; outputs before the failing one
    // keep their converted values, but the caller returns without using them.
    if (!ok) se::internal::reportError(__FILE__, __LINE__, fn, "%s : Error processing arguments", fn);
    return ok;
}

// What scripts see of a shader parameter: a copy of its values, never its memory. Everything is read
// before the first property is set: setting one can run script (a setter Object.prototype has for
// its name) that replaces the effect the parameter belongs to.
bool parameterToSeval(const Technique::Parameter& parameter, se::Value* out) {
    // The name, type and count are copied into locals while only native code has run, following
    // the rule above.
    const std::string name = parameter.getName();
    const auto type = static_cast<int32_t>(parameter.getType());
    const auto count = static_cast<int32_t>(parameter.getCount());
    se::Value value;
    value.setNull();
    // A texture parameter gives its texture object when the count is one and an array of texture
    // objects otherwise.
    if (Technique::Parameter::isTexture(parameter.getType())) {
        if (parameter.getCount() == 1) {
            native_ptr_to_seval(parameter.getTexture(0), &value);
        } else {
            RefVector_to_seval(parameter.getTextureArray(), &value);
        }
    } else if (const void* data = parameter.getValue()) {
        // The value is split into 4-byte words. For example, a 12-byte vector gives three numbers
        // and an 8-byte two-integer value gives two; bytes past the last whole word are not read.
        const size_t words = parameter.getBytes() / 4;
        // Only the four integer types read their words as int32; every other type, matrices
        // included, reads them as float.
        const bool integers = parameter.getType() == Technique::Parameter::Type::INT ||
                              parameter.getType() == Technique::Parameter::Type::INT2 ||
                              parameter.getType() == Technique::Parameter::Type::INT3 ||
                              parameter.getType() == Technique::Parameter::Type::INT4;
        se::RootedObject numbers(se::Object::createArrayObject(words));
        for (size_t i = 0; i < words; ++i) {
            const auto* word = static_cast<const uint8_t*>(data) + 4 * i;
            int32_t asInt;
            float asFloat;
            // Each word is copied out with memcpy rather than through a cast, so the read needs no
            // alignment and respects type aliasing; only the copy that matches the type is used.
            memcpy(&asInt, word, 4);
            memcpy(&asFloat, word, 4);
            numbers->setArrayElement(static_cast<uint32_t>(i), integers ? se::Value(asInt) : se::Value(asFloat));
        }
        value.setObject(numbers.get(), true);
    }
    // The result object is created only after every native read is done; if creation fails, false
    // is returned and out is left untouched.
    se::RootedObject obj(se::Object::createPlainObject());
    if (!obj) return false;
    obj->setProperty("name", se::Value(name));
    obj->setProperty("type", se::Value(type));
    obj->setProperty("count", se::Value(count));
    obj->setProperty("value", value);
    out->setObject(obj.get(), true);
    return true;
}

// What scripts see of a pass: its program, stage, resolved render state and own defines, read
// before any of it is set on a script object (as for a parameter).
struct PassRecord {
    // The program name, stage, resolved states and defines are held by value, so the record stays
    // valid whatever script does while it is turned into objects.
    std::string programName;
    std::string stage;
    // One entry per state index from 0 to Pass::kStateCount - 1, in index order, each as getState
    // returns it.
    std::vector<int32_t> states;
    // A copy of the pass's defines, so later changes to the pass do not reach a record already
    // read.
    engine::ValueMap defines;
};

// Copies a pass into a PassRecord with no script call in between; getPasses reads every pass this
// way before it builds the first object.
PassRecord readPass(const Pass& pass) {
    PassRecord record;
    record.programName = pass.getProgramName();
    record.stage = pass.getStage();
    for (size_t i = 0; i < Pass::kStateCount; ++i) record.states.push_back(pass.getState(i));
    record.defines = engine::ValueMap(pass.getDefines().begin(), pass.getDefines().end());
    return record;
}

// Builds {programName, stage, states, defines} from a record that has already been read. The only
// calls made are setters on fresh objects, so script they run cannot change the data still being
// written.
bool passToSeval(const PassRecord& pass, se::Value* out) {
    se::RootedObject obj(se::Object::createPlainObject());
    if (!obj) return false;
    obj->setProperty("programName", se::Value(pass.programName));
    obj->setProperty("stage", se::Value(pass.stage));
    // states becomes an array of the same length, with element i holding state word i.
    se::RootedObject states(se::Object::createArrayObject(pass.states.size()));
    for (size_t i = 0; i < pass.states.size(); ++i)
        states->setArrayElement(static_cast<uint32_t>(i), se::Value(pass.states[i]));
    obj->setProperty("states", se::Value(states.get()));
    se::Value definesValue;
    ccvaluemap_to_seval(pass.defines, &definesValue);
    obj->setProperty("defines", definesValue);
    out->setObject(obj.get(), true);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ProgramLib: made by a script constructor (and deleted with its script object), or handed out
// by a renderer that owns it.

static bool js_renderer_ProgramLib_finalize(se::State& s) { return deleteScriptOwned<ProgramLib>(s); }
SCRIPT_FINALIZER_WRAPPER(js_renderer_ProgramLib_finalize)

static bool js_renderer_ProgramLib_constructor(se::State& s) {
    // Exactly two arguments: the device, then the template list.
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    DeviceGraphics* device = nullptr;
    std::vector<ProgramLib::Template> templates;
    // List elements that fail to convert are dropped rather than failing the constructor; a device
    // argument that does not convert refuses it.
    SCRIPT_REQUIRE_ARGS(seval_to_native_ptr(s.args()[0], &device) &&
                  seval_to_std_vector_ProgramLib_Template(s.args()[1], &templates));
    // The nothrow form yields null on exhaustion instead of throwing, which the check below turns
    // into a script error.
    auto* library = new (std::nothrow) ProgramLib(device, templates);
    SCRIPT_REQUIRE(library, false, "Out of memory creating a program library");
    s.thisObject()->setPrivateData(library);
    // Recording the library marks it as script-owned, which is what makes
    // js_renderer_ProgramLib_finalize delete it. A library obtained from a renderer is not
    // recorded by these bindings.
    se::ScriptOwnedNativePtrMap::emplace(library);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_renderer_ProgramLib_constructor, SCRIPT_WRAPPER(js_renderer_ProgramLib_finalize))

JSB_BIND_METHOD(js_renderer_ProgramLib_define, &ProgramLib::define)

// ---------------------------------------------------------------------------------------
// EffectBase: every pass or the pass at passIdx (-1 when left out).

static bool js_renderer_EffectBase_getProperty(se::State& s) {
    // Called as getProperty(name) or getProperty(name, passIdx); a parameter the effect lacks
    // gives null rather than an error.
    SCRIPT_NATIVE_THIS(EffectBase, s, effect);
    std::string name;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 1, &name, &passIdx)) return false;
    // The pointer refers into the effect's own memory. It is only read here, and turned into a
    // copy, before the function returns.
    const Technique::Parameter* property = effect->getProperty(name, passIdx);
    if (!property) {
        s.rval().setNull();
        return true;
    }
    return parameterToSeval(*property, &s.rval());
}
SCRIPT_METHOD_WRAPPER(js_renderer_EffectBase_getProperty)

static bool js_renderer_EffectBase_getDefine(se::State& s) {
    SCRIPT_NATIVE_THIS(EffectBase, s, effect);
    std::string name;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 1, &name, &passIdx)) return false;
    // A define the effect lacks gives null; an existing one is converted into its script form.
    const engine::Value* value = effect->getDefine(name, passIdx);
    if (!value) {
        s.rval().setNull();
        return true;
    }
    return ccvalue_to_seval(*value, &s.rval());
}
SCRIPT_METHOD_WRAPPER(js_renderer_EffectBase_getDefine)

static bool js_renderer_EffectBase_define(se::State& s) {
    SCRIPT_NATIVE_THIS(EffectBase, s, effect);
    std::string name;
    engine::Value value;
    int32_t passIdx = -1;
    // Two or three arguments are accepted. Leaving out passIdx applies the define to every pass
    // through the -1 default.
    if (!trailingArgs(s, __FUNCTION__, 2, &name, &value, &passIdx)) return false;
    effect->define(name, value, passIdx);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_EffectBase_define)

static bool js_renderer_EffectBase_setCullMode(se::State& s) {
    SCRIPT_NATIVE_THIS(EffectBase, s, effect);
    // The 0 here reaches setCullMode only when the first argument is passed as undefined.
    // Otherwise the one required argument is always converted from script.
    uint16_t mode = 0;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 1, &mode, &passIdx)) return false;
    effect->setCullMode(mode, passIdx);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_EffectBase_setCullMode)

static bool js_renderer_EffectBase_setStencilTest(se::State& s) {
    SCRIPT_NATIVE_THIS(EffectBase, s, effect);
    bool enabled = false;
    int32_t passIdx = -1;
    // setStencilTest(true) turns the stencil test on for every pass; setStencilTest(true, 1) turns
    // it on for pass 1 only.
    if (!trailingArgs(s, __FUNCTION__, 1, &enabled, &passIdx)) return false;
    effect->setStencilTest(enabled, passIdx);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_EffectBase_setStencilTest)

static bool js_renderer_EffectBase_setBlend(se::State& s) {
    SCRIPT_NATIVE_THIS(EffectBase, s, effect);
    bool enabled = false;
    // With no arguments at all, setBlend turns blending off and passes these defaults. Each
    // argument given replaces the value at its position. For example, setBlend(true, eq, src, dst)
    // keeps the three alpha values, the color and passIdx -1 set here.
    uint16_t eq = 0x8006, src = 1, dst = 0, alphaEq = 0x8006, srcAlpha = 1, dstAlpha = 0;
    uint32_t color = 0xFFFFFFFF;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 0, &enabled, &eq, &src, &dst, &alphaEq, &srcAlpha, &dstAlpha, &color,
                      &passIdx))
        return false;
    effect->setBlend(enabled, eq, src, dst, alphaEq, srcAlpha, dstAlpha, color, passIdx);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_EffectBase_setBlend)

static bool js_renderer_EffectBase_setStencil(se::State& s) {
    SCRIPT_NATIVE_THIS(EffectBase, s, effect);
    // Script arguments come in the order func, ref, mask, failOp, zFailOp, zPassOp, writeMask,
    // passIdx, which differs from the order of the declarations here. Any argument left out keeps
    // its initial value.
    uint16_t func = 0x207, failOp = 0x1E00, zFailOp = 0x1E00, zPassOp = 0x1E00;
    int32_t ref = 0;
    uint8_t mask = 0xFF, writeMask = 0xFF;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 0, &func, &ref, &mask, &failOp, &zFailOp, &zPassOp, &writeMask, &passIdx))
        return false;
    effect->setStencil(func, ref, mask, failOp, zFailOp, zPassOp, writeMask, passIdx);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_EffectBase_setStencil)

static bool js_renderer_EffectBase_setDepth(se::State& s) {
    SCRIPT_NATIVE_THIS(EffectBase, s, effect);
    // Calling setDepth() with no arguments turns both depth test and depth write off and passes
    // the default function to every pass.
    bool test = false, write = false;
    uint16_t func = 0x201;
    int32_t passIdx = -1;
    if (!trailingArgs(s, __FUNCTION__, 0, &test, &write, &func, &passIdx)) return false;
    effect->setDepth(test, write, func, passIdx);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_EffectBase_setDepth)

static bool js_renderer_EffectBase_getPasses(se::State& s) {
    SCRIPT_NATIVE_THIS(EffectBase, s, effect);
    // No arguments are taken. The result is a fresh array of plain records, so changing it does
    // not change the effect.
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    // Every pass is read before the first record is made (see passToSeval).
    std::vector<PassRecord> passes;
    for (const Pass* pass : effect->getPasses()) passes.push_back(readPass(*pass));
    // The array's length is fixed by the records already read, so script run while it is being
    // filled cannot change the count.
    se::RootedObject array(se::Object::createArrayObject(passes.size()));
    for (size_t i = 0; i < passes.size(); ++i) {
        se::Value pass;
        passToSeval(passes[i], &pass);
        array->setArrayElement(static_cast<uint32_t>(i), pass);
    }
    s.rval().setObject(array.get(), true);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_renderer_EffectBase_getPasses)

// ---------------------------------------------------------------------------------------
// EffectNative (the effect asset); init and self come from the hand-written bindings.

JSB_BIND_REF_FINALIZER(js_renderer_Effect_finalize, Effect)
JSB_BIND_REF_CONSTRUCTOR(js_renderer_Effect_constructor, Effect, SCRIPT_WRAPPER(js_renderer_Effect_finalize))
JSB_BIND_METHOD(js_renderer_Effect_clear, &Effect::clear)
JSB_BIND_METHOD(js_renderer_Effect_switchTechnique, &Effect::switchTechnique)
JSB_BIND_METHOD(js_renderer_Effect_copy, &Effect::copy)

// ---------------------------------------------------------------------------------------
// EffectVariant

JSB_BIND_REF_FINALIZER(js_renderer_EffectVariant_finalize, EffectVariant)

static bool js_renderer_EffectVariant_constructor(se::State& s) {
    // Zero or one argument: new EffectVariant(effect) wraps that effect, and new EffectVariant()
    // passes null.
    Effect* effect = nullptr;
    if (!trailingArgs(s, __FUNCTION__, 0, &effect)) return false;
    // The variant is not recorded in ScriptOwnedNativePtrMap; its lifetime goes through
    // js_renderer_EffectVariant_finalize, the reference finaliser given to the constructor
    // wrapper.
    auto* variant = new (std::nothrow) EffectVariant(effect);
    SCRIPT_REQUIRE(variant, false, "Out of memory creating an effect variant");
    s.thisObject()->setPrivateData(variant);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_renderer_EffectVariant_constructor, SCRIPT_WRAPPER(js_renderer_EffectVariant_finalize))
JSB_BIND_METHOD(js_renderer_EffectVariant_setEffect, &EffectVariant::setEffect)
JSB_BIND_METHOD(js_renderer_EffectVariant_getEffect, &EffectVariant::getEffect)
JSB_BIND_METHOD(js_renderer_EffectVariant_updateHash, &EffectVariant::updateHash)
JSB_BIND_METHOD(js_renderer_EffectVariant_copy, &EffectVariant::copy)

// ---------------------------------------------------------------------------------------
// View (getForward and getPosition come from the hand-written bindings)

JSB_BIND_REF_FINALIZER(js_renderer_View_finalize, View)
JSB_BIND_REF_CONSTRUCTOR(js_renderer_View_constructor, View, SCRIPT_WRAPPER(js_renderer_View_finalize))

// ---------------------------------------------------------------------------------------
// Camera

JSB_BIND_REF_FINALIZER(js_renderer_Camera_finalize, Camera)
JSB_BIND_REF_CONSTRUCTOR(js_renderer_Camera_constructor, Camera, SCRIPT_WRAPPER(js_renderer_Camera_finalize))
JSB_BIND_METHOD(js_renderer_Camera_getDepth, &Camera::getDepth)
JSB_BIND_METHOD(js_renderer_Camera_setDepth, &Camera::setDepth)
JSB_BIND_METHOD(js_renderer_Camera_getStencil, &Camera::getStencil)
JSB_BIND_METHOD(js_renderer_Camera_setStencil, &Camera::setStencil)
JSB_BIND_METHOD(js_renderer_Camera_getCullingMask, &Camera::getCullingMask)
JSB_BIND_METHOD(js_renderer_Camera_setCullingMask, &Camera::setCullingMask)
JSB_BIND_METHOD(js_renderer_Camera_getClearFlags, &Camera::getClearFlags)
JSB_BIND_METHOD(js_renderer_Camera_setClearFlags, &Camera::setClearFlags)
JSB_BIND_METHOD(js_renderer_Camera_getType, &Camera::getType)
JSB_BIND_METHOD(js_renderer_Camera_setType, &Camera::setType)
JSB_BIND_METHOD(js_renderer_Camera_getStages, &Camera::getStages)
JSB_BIND_METHOD(js_renderer_Camera_setStages, &Camera::setStages)
JSB_BIND_METHOD(js_renderer_Camera_getFrameBuffer, &Camera::getFrameBuffer)
JSB_BIND_METHOD(js_renderer_Camera_setFrameBuffer, &Camera::setFrameBuffer)
JSB_BIND_METHOD(js_renderer_Camera_getNear, &Camera::getNear)
JSB_BIND_METHOD(js_renderer_Camera_setNear, &Camera::setNear)
JSB_BIND_METHOD(js_renderer_Camera_getFar, &Camera::getFar)
JSB_BIND_METHOD(js_renderer_Camera_setFar, &Camera::setFar)
JSB_BIND_METHOD(js_renderer_Camera_getFov, &Camera::getFov)
JSB_BIND_METHOD(js_renderer_Camera_setFov, &Camera::setFov)
JSB_BIND_METHOD(js_renderer_Camera_getOrthoHeight, &Camera::getOrthoHeight)
JSB_BIND_METHOD(js_renderer_Camera_setOrthoHeight, &Camera::setOrthoHeight)
JSB_BIND_METHOD(js_renderer_Camera_getPriority, &Camera::getPriority)
JSB_BIND_METHOD(js_renderer_Camera_setPriority, &Camera::setPriority)
JSB_BIND_METHOD(js_renderer_Camera_setColor, &Camera::setColor)
JSB_BIND_METHOD(js_renderer_Camera_setRect, &Camera::setRect)
JSB_BIND_METHOD(js_renderer_Camera_setWorldMatrix, &Camera::setWorldMatrix)

// ---------------------------------------------------------------------------------------
// Light

JSB_BIND_REF_FINALIZER(js_renderer_Light_finalize, Light)
JSB_BIND_REF_CONSTRUCTOR(js_renderer_Light_constructor, Light, SCRIPT_WRAPPER(js_renderer_Light_finalize))
JSB_BIND_METHOD(js_renderer_Light_getRange, &Light::getRange)
JSB_BIND_METHOD(js_renderer_Light_setRange, &Light::setRange)
JSB_BIND_METHOD(js_renderer_Light_getType, &Light::getType)
JSB_BIND_METHOD(js_renderer_Light_setType, &Light::setType)
JSB_BIND_METHOD(js_renderer_Light_getColor, &Light::getColor)
JSB_BIND_METHOD(js_renderer_Light_setColor, &Light::setColor)
JSB_BIND_METHOD(js_renderer_Light_getIntensity, &Light::getIntensity)
JSB_BIND_METHOD(js_renderer_Light_setIntensity, &Light::setIntensity)
JSB_BIND_METHOD(js_renderer_Light_getSpotAngle, &Light::getSpotAngle)
JSB_BIND_METHOD(js_renderer_Light_setSpotAngle, &Light::setSpotAngle)
JSB_BIND_METHOD(js_renderer_Light_getSpotExp, &Light::getSpotExp)
JSB_BIND_METHOD(js_renderer_Light_setSpotExp, &Light::setSpotExp)
JSB_BIND_METHOD(js_renderer_Light_getShadowType, &Light::getShadowType)
JSB_BIND_METHOD(js_renderer_Light_setShadowType, &Light::setShadowType)
JSB_BIND_METHOD(js_renderer_Light_getShadowResolution, &Light::getShadowResolution)
JSB_BIND_METHOD(js_renderer_Light_setShadowResolution, &Light::setShadowResolution)
JSB_BIND_METHOD(js_renderer_Light_getShadowBias, &Light::getShadowBias)
JSB_BIND_METHOD(js_renderer_Light_setShadowBias, &Light::setShadowBias)
JSB_BIND_METHOD(js_renderer_Light_getShadowDarkness, &Light::getShadowDarkness)
JSB_BIND_METHOD(js_renderer_Light_setShadowDarkness, &Light::setShadowDarkness)
JSB_BIND_METHOD(js_renderer_Light_getShadowMinDepth, &Light::getShadowMinDepth)
JSB_BIND_METHOD(js_renderer_Light_setShadowMinDepth, &Light::setShadowMinDepth)
JSB_BIND_METHOD(js_renderer_Light_getShadowMaxDepth, &Light::getShadowMaxDepth)
JSB_BIND_METHOD(js_renderer_Light_setShadowMaxDepth, &Light::setShadowMaxDepth)
JSB_BIND_METHOD(js_renderer_Light_getShadowDepthScale, &Light::getShadowDepthScale)
JSB_BIND_METHOD(js_renderer_Light_setShadowDepthScale, &Light::setShadowDepthScale)
JSB_BIND_METHOD(js_renderer_Light_getFrustumEdgeFalloff, &Light::getFrustumEdgeFalloff)
JSB_BIND_METHOD(js_renderer_Light_setFrustumEdgeFalloff, &Light::setFrustumEdgeFalloff)
JSB_BIND_METHOD(js_renderer_Light_setShadowFrustumSize, &Light::setShadowFrustumSize)
JSB_BIND_METHOD(js_renderer_Light_getShadowMap, &Light::getShadowMap)
JSB_BIND_METHOD(js_renderer_Light_getViewProjMatrix, &Light::getViewProjMatrix)
JSB_BIND_METHOD(js_renderer_Light_getWorldMatrix, &Light::getWorldMatrix)
JSB_BIND_METHOD(js_renderer_Light_setWorldMatrix, &Light::setWorldMatrix)
JSB_BIND_METHOD(js_renderer_Light_getDirectionUniform, &Light::getDirectionUniform)
JSB_BIND_METHOD(js_renderer_Light_getPositionUniform, &Light::getPositionUniform)
JSB_BIND_METHOD(js_renderer_Light_getColorUniform, &Light::getColorUniform)
JSB_BIND_METHOD(js_renderer_Light_getSpotAngleUniform, &Light::getSpotAngleUniform)
JSB_BIND_METHOD(js_renderer_Light_update, &Light::update)

// ---------------------------------------------------------------------------------------
// Scene: made by its script object and deleted with it.

static bool js_renderer_Scene_finalize(se::State& s) { return deleteScriptOwned<Scene>(s); }
SCRIPT_FINALIZER_WRAPPER(js_renderer_Scene_finalize)

static bool js_renderer_Scene_constructor(se::State& s) {
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    auto* scene = new (std::nothrow) Scene();
    SCRIPT_REQUIRE(scene, false, "Out of memory creating a scene");
    s.thisObject()->setPrivateData(scene);
    // Recorded as script-owned, so js_renderer_Scene_finalize deletes the scene when its script
    // object is collected; scenes not made here are left alone.
    se::ScriptOwnedNativePtrMap::emplace(scene);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_renderer_Scene_constructor, SCRIPT_WRAPPER(js_renderer_Scene_finalize))
JSB_BIND_METHOD(js_renderer_Scene_addCamera, &Scene::addCamera)
JSB_BIND_METHOD(js_renderer_Scene_removeCamera, &Scene::removeCamera)
JSB_BIND_METHOD(js_renderer_Scene_getCamera, &Scene::getCamera)
JSB_BIND_METHOD(js_renderer_Scene_getCameraCount, &Scene::getCameraCount)
JSB_BIND_METHOD(js_renderer_Scene_sortCameras, &Scene::sortCameras)
JSB_BIND_METHOD(js_renderer_Scene_setDebugCamera, &Scene::setDebugCamera)
JSB_BIND_METHOD(js_renderer_Scene_addLight, &Scene::addLight)
JSB_BIND_METHOD(js_renderer_Scene_removeLight, &Scene::removeLight)
JSB_BIND_METHOD(js_renderer_Scene_getLight, &Scene::getLight)
JSB_BIND_METHOD(js_renderer_Scene_getLightCount, &Scene::getLightCount)
JSB_BIND_METHOD(js_renderer_Scene_addView, &Scene::addView)
JSB_BIND_METHOD(js_renderer_Scene_removeView, &Scene::removeView)
JSB_BIND_METHOD(js_renderer_Scene_reset, &Scene::reset)

static bool js_renderer_Scene_getCameras(se::State& s) {
    SCRIPT_NATIVE_THIS(Scene, s, scene);
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    // Returns a new script array built from the scene's camera list by the RefVector conversion;
    // getLights below follows the same path for lights.
    return RefVector_to_seval(scene->getCameras(), &s.rval());
}
SCRIPT_METHOD_WRAPPER(js_renderer_Scene_getCameras)

static bool js_renderer_Scene_getLights(se::State& s) {
    SCRIPT_NATIVE_THIS(Scene, s, scene);
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    return RefVector_to_seval(scene->getLights(), &s.rval());
}
SCRIPT_METHOD_WRAPPER(js_renderer_Scene_getLights)

// ---------------------------------------------------------------------------------------
// Base (the base renderer) and ForwardRenderer

JSB_BIND_REF_FINALIZER(js_renderer_BaseRenderer_finalize, BaseRenderer)
JSB_BIND_REF_CONSTRUCTOR(js_renderer_BaseRenderer_constructor, BaseRenderer, SCRIPT_WRAPPER(js_renderer_BaseRenderer_finalize))
JSB_BIND_METHOD(js_renderer_BaseRenderer_getProgramLib, &BaseRenderer::getProgramLib)

// init(device, templates) or init(device, templates, default texture).
JSB_BIND_METHOD_OVERLOADS(js_renderer_BaseRenderer_init,
                         static_cast<bool (BaseRenderer::*)(DeviceGraphics*, const std::vector<ProgramLib::Template>&)>(
                             &BaseRenderer::init),
                         static_cast<bool (BaseRenderer::*)(DeviceGraphics*, const std::vector<ProgramLib::Template>&,
                                                            engine::renderer::Texture2D*)>(&BaseRenderer::init))

JSB_BIND_REF_FINALIZER(js_renderer_ForwardRenderer_finalize, ForwardRenderer)
JSB_BIND_REF_CONSTRUCTOR(js_renderer_ForwardRenderer_constructor, ForwardRenderer, SCRIPT_WRAPPER(js_renderer_ForwardRenderer_finalize))
JSB_BIND_METHOD(js_renderer_ForwardRenderer_renderCamera, &ForwardRenderer::renderCamera)

namespace {
// init(device, templates, default texture, width, height): the size is read and not used.
bool forwardInit(ForwardRenderer* self, DeviceGraphics* device, const std::vector<ProgramLib::Template>& templates,
                 engine::renderer::Texture2D* defaultTexture, int32_t, int32_t) {
    return self->init(device, templates, defaultTexture);
}
// render(scene) renders with a delta time of 0.
void renderWithoutTime(ForwardRenderer* self, Scene* scene) { self->render(scene, 0); }
// render(scene, dt): the frame time reaches the renderer as dt.seconds, whereas renderWithoutTime
// passes 0.
void renderWithTime(ForwardRenderer* self, Scene* scene, jsb_binding::FrameTime dt) { self->render(scene, dt.seconds); }
}  // namespace

// forwardInit takes the receiver as its first parameter; the script arguments fill the other five.
JSB_BIND_METHOD(js_renderer_ForwardRenderer_init, &forwardInit)
JSB_BIND_METHOD_OVERLOADS(js_renderer_ForwardRenderer_render, &renderWithoutTime, &renderWithTime)

// ---------------------------------------------------------------------------------------
// Scene assembly. Every function checks that its receiver is of its class (or derives from it),
// so a script cannot hand one kind of native to another's function.

namespace {

// `ctor`: gives the receiver (the object of a script subclass, made without the native constructor)
// a new native object of the class, as the class's constructor would, then runs its `_ctor`. An
// object that has a native object already is refused, and so is any receiver that is not an object
// of a script subclass of the class (an instance of a bound class, a plain object, the global object).
template <typename T>
void bindFromCtorGuarded(const v8::FunctionCallbackInfo<v8::Value>& info, se::Class* cls,
                         se::FinalizeFunction finalize, const char* name) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Object> self = info.This();
    // With no installed class or no receiver there is nothing to bind, and ctor returns quietly
    // without a report.
    if (!cls || self.IsEmpty()) return;
    // A receiver that already carries a native, whether from the bound constructor or from an
    // earlier ctor call, is refused. An existing native is therefore never replaced and lost.
    if (se::getPrivate(isolate, self)) {
        se::internal::reportError(__FILE__, __LINE__, name, "%s : the object has a native object already", name);
        return;
    }
    // Example: ctor called on an object made by new renderer.Assembler() is stopped by the check
    // above, while ctor called on a plain object or the global object is stopped here.
    if (!cls->isScriptSubclassObject(self)) {
        se::internal::reportError(__FILE__, __LINE__, name, "%s : the receiver is not an object of a script subclass of %s",
                                  name, cls->getName().c_str());
        return;
    }
    // The existing script object is wrapped rather than a new one made, so the script subclass
    // instance itself becomes the native's owner.
    se::Object* obj = se::Object::createWithHandle(cls, self);
    if (!obj) return;
    // The native is default-constructed, like the class's bound constructor makes it. A failed
    // allocation drops the wrapper's reference and leaves the receiver without a native.
    T* native = new (std::nothrow) T();
    if (!native) {
        obj->decRef();
        return;
    }
    // The finaliser is set before the native is attached, so from the moment the object owns the
    // native, its collection runs the class's finaliser.
    obj->setFinalizeCallback(finalize);
    obj->setPrivateData(native);
    // The attachment is confirmed by reading it back before any script runs against the new
    // native.
    if (obj->getPrivateData() != native) {
        // Not bound: nothing owns either of them.
        native->release();
        obj->decRef();
        return;
    }
    se::internal::ArgsHolder holder;
    se::ValueArray& args = holder.args();
    // The call's own arguments are converted and passed on unchanged to _ctor.
    se::jsToSeArgs(info, &args);
    se::Value scriptCtor;
    // _ctor is called with the object as this. A missing _ctor, or one that is not a function, is
    // skipped without a report, and the native stays attached.
    if (obj->getProperty("_ctor", &scriptCtor) && scriptCtor.isObject() && scriptCtor.toObject()->isFunction())
        scriptCtor.toObject()->call(args, obj);
}

// A refused allocation is refused like any bound call's.
template <typename T>
void bindFromCtor(const v8::FunctionCallbackInfo<v8::Value>& info, se::Class* cls, se::FinalizeFunction finalize,
                  const char* name) {
    v8::Isolate* isolate = info.GetIsolate();
    // The scope releases the handles this callback creates once it returns.
    v8::HandleScope scope(isolate);
    se::internal::CallFrame frame;
    // std::bad_alloc or std::length_error thrown inside the guarded body is handed to
    // refuseAllocation instead of unwinding out of the V8 callback.
    try {
        bindFromCtorGuarded<T>(info, cls, finalize, name);
    } catch (const std::bad_alloc&) {
        se::internal::refuseAllocation(isolate, name, __FILE__, __LINE__);
    } catch (const std::length_error&) {
        se::internal::refuseAllocation(isolate, name, __FILE__, __LINE__);
    }
}

// The scene and forward renderer a flow draws with stay alive as long as the flow: their natives are
// deleted by their script objects' finalisers.
struct FlowHolds {
    // The scene's script object, rooted and given an extra reference while held; null when that
    // constructor argument was not an object.
    se::Object* scene = nullptr;
    // The forward renderer's script object, held the same way as the scene's.
    se::Object* forward = nullptr;
};
// Maps each live flow to what it holds. The RenderFlow constructor adds an entry and the
// RenderFlow finaliser removes it.
std::unordered_map<RenderFlow*, FlowHolds>& flowHolds() {
    // Allocated once and never destroyed, so finalisers that run during shutdown still find a
    // valid map.
    static auto* holds = new std::unordered_map<RenderFlow*, FlowHolds>();  // engine thread only
    return *holds;
}
// Holds a value's object in slot by rooting it and adding a reference. A non-object leaves slot
// null, which letGo later skips.
void holdObject(se::Object** slot, const se::Value& value) {
    if (!value.isObject()) return;
    *slot = value.toObject();
    (*slot)->root();
    (*slot)->incRef();
}
// Undoes holdObject: unroots the object, then drops its reference, the reverse of the order in
// which they were taken.
void letGo(se::Object* object) {
    if (!object) return;
    object->unroot();
    object->decRef();
}

}  // namespace

// Binds a member behind a receiver check that is given the class pointer's address, so the check
// reads the class installed at registration time.
#define SCENE_METHOD(funcName, method, Type) \
    JSB_BIND_METHOD_WITH(funcName, method, jsb_binding::ReceiverOfClass<&jsb_renderer_##Type##_class>)

// Defines the ctor callback for Type, which attaches a new native to a script subclass instance
// through bindFromCtor.
#define SCENE_CTOR(Type)                                                                                \
    static void js_renderer_##Type##_ctor(const v8::FunctionCallbackInfo<v8::Value>& info) {           \
        bindFromCtor<Type>(info, jsb_renderer_##Type##_class, SCRIPT_WRAPPER(js_renderer_##Type##_finalize),      \
                           "js_renderer_" #Type "_ctor");                                              \
    }

// For reference-counted scene classes, emits the finaliser, the bound constructor and ctor, in
// that order, since the latter two name the finaliser.
#define SCENE_REF_CLASS(Type)                                                           \
    JSB_BIND_REF_FINALIZER(js_renderer_##Type##_finalize, Type)                          \
    JSB_BIND_REF_CONSTRUCTOR(js_renderer_##Type##_constructor, Type, SCRIPT_WRAPPER(js_renderer_##Type##_finalize)) \
    SCENE_CTOR(Type)

// ---- MemPool and NodeMemPool: natives their script objects delete ----

static bool js_renderer_MemPool_finalize(se::State& s) { return deleteScriptOwned<MemPool>(s); }
SCRIPT_FINALIZER_WRAPPER(js_renderer_MemPool_finalize)
static bool js_renderer_NodeMemPool_finalize(se::State& s) { return deleteScriptOwned<NodeMemPool>(s); }
SCRIPT_FINALIZER_WRAPPER(js_renderer_NodeMemPool_finalize)

template <typename T>
static bool constructScriptOwned(se::State& s) {
    // Shared by MemPool and NodeMemPool. It takes zero arguments, default-constructs the pool and
    // records it in ScriptOwnedNativePtrMap, so the matching finaliser deletes it.
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    auto* pool = new (std::nothrow) T();
    SCRIPT_REQUIRE(pool, false, "Out of memory creating a memory pool");
    s.thisObject()->setPrivateData(pool);
    se::ScriptOwnedNativePtrMap::emplace(pool);
    return true;
}
static bool js_renderer_MemPool_constructor(se::State& s) { return constructScriptOwned<MemPool>(s); }
SCRIPT_CONSTRUCTOR_WRAPPER(js_renderer_MemPool_constructor, SCRIPT_WRAPPER(js_renderer_MemPool_finalize))
static bool js_renderer_NodeMemPool_constructor(se::State& s) { return constructScriptOwned<NodeMemPool>(s); }
SCRIPT_CONSTRUCTOR_WRAPPER(js_renderer_NodeMemPool_constructor, SCRIPT_WRAPPER(js_renderer_NodeMemPool_finalize))

SCENE_METHOD(js_renderer_MemPool_updateCommonData, &MemPool::updateCommonData, MemPool)
SCENE_METHOD(js_renderer_MemPool_removeCommonData, &MemPool::removeCommonData, MemPool)
SCENE_METHOD(js_renderer_NodeMemPool_updateNodeData, &NodeMemPool::updateNodeData, NodeMemPool)
SCENE_METHOD(js_renderer_NodeMemPool_removeNodeData, &NodeMemPool::removeNodeData, NodeMemPool)

// ---- NodeProxy ----

JSB_BIND_REF_FINALIZER(js_renderer_NodeProxy_finalize, NodeProxy)

static bool js_renderer_NodeProxy_constructor(se::State& s) {
    // Exactly four arguments: unit id, index, id and name, in that order. All four must convert,
    // or the constructor fails before allocating.
    SCRIPT_REQUIRE_ARG_COUNT(s, 4);
    uint32_t unitID = 0, index = 0;
    std::string id, name;
    SCRIPT_REQUIRE_ARGS(seval_to_uint32(s.args()[0], &unitID) && seval_to_uint32(s.args()[1], &index) &&
                  seval_to_std_string(s.args()[2], &id) && seval_to_std_string(s.args()[3], &name));
    auto* proxy = new (std::nothrow) NodeProxy(unitID, index, id, name);
    SCRIPT_REQUIRE(proxy, false, "Out of memory creating a node proxy");
    // The proxy is not recorded as script-owned; it goes through the reference finaliser given to
    // its constructor wrapper.
    s.thisObject()->setPrivateData(proxy);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_renderer_NodeProxy_constructor, SCRIPT_WRAPPER(js_renderer_NodeProxy_finalize))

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
    // The native is read once; its address serves both as the ownership key and as the key of its
    // holds.
    auto* flow = static_cast<RenderFlow*>(s.nativeThisObject());
    auto it = se::ScriptOwnedNativePtrMap::find(flow);
    // Only flows made by the script constructor are recorded, and only those flows ever had holds,
    // so an unrecorded flow needs nothing released.
    if (it == se::ScriptOwnedNativePtrMap::end()) return true;
    se::ScriptOwnedNativePtrMap::erase(it);
    // The flow is deleted before the scene and renderer objects are let go, so the flow never
    // outlives what it draws with.
    delete flow;
    // The pointer value is not dereferenced again; it only serves as the key the constructor
    // stored the holds under.
    auto held = flowHolds().find(flow);
    if (held != flowHolds().end()) {
        // The holds are copied and the entry erased before letGo runs, so the map no longer
        // carries this entry while the references are dropped.
        FlowHolds holds = held->second;
        flowHolds().erase(held);
        letGo(holds.scene);
        letGo(holds.forward);
    }
    return true;
}
SCRIPT_FINALIZER_WRAPPER(js_renderer_RenderFlow_finalize)

static bool js_renderer_RenderFlow_constructor(se::State& s) {
    // Exactly three arguments: device, scene and forward renderer, each converted to its native
    // pointer before anything is allocated.
    SCRIPT_REQUIRE_ARG_COUNT(s, 3);
    DeviceGraphics* device = nullptr;
    Scene* scene = nullptr;
    ForwardRenderer* forward = nullptr;
    SCRIPT_REQUIRE_ARGS(seval_to_native_ptr(s.args()[0], &device) && seval_to_native_ptr(s.args()[1], &scene) &&
                  seval_to_native_ptr(s.args()[2], &forward));
    auto* flow = new (std::nothrow) RenderFlow(device, scene, forward);
    SCRIPT_REQUIRE(flow, false, "Out of memory creating a render flow");
    s.thisObject()->setPrivateData(flow);
    // Recorded as script-owned, so js_renderer_RenderFlow_finalize deletes the flow and releases
    // its holds.
    se::ScriptOwnedNativePtrMap::emplace(flow);
    FlowHolds holds;
    // Holding the argument values, rather than the natives, keeps those script objects from being
    // collected while the flow may still render with them.
    holdObject(&holds.scene, s.args()[1]);
    holdObject(&holds.forward, s.args()[2]);
    // operator[] creates the entry for this flow, or overwrites one left under the same key.
    flowHolds()[flow] = holds;
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_renderer_RenderFlow_constructor, SCRIPT_WRAPPER(js_renderer_RenderFlow_finalize))

namespace {
// render(root, dt) has no camera, so the flow is given nullptr for it.
void renderWithRoot(RenderFlow* flow, NodeProxy* root, jsb_binding::FrameTime dt) {
    flow->render(root, dt.seconds, nullptr);
}
void renderWithCamera(RenderFlow* flow, NodeProxy* root, jsb_binding::FrameTime dt, Camera* camera) {
    flow->render(root, dt.seconds, camera);
}
}  // namespace

// render(root, dt) or render(root, dt, camera); other counts report the three it takes.
static bool js_renderer_RenderFlow_render(se::State& s) {
    // Static, so the report site is built once; it names this function and the place it is
    // defined.
    static const jsb_binding::Site site{"js_renderer_RenderFlow_render", __FILE__, __LINE__};
    using Cv = jsb_binding::ReceiverOfClass<&jsb_renderer_RenderFlow_class>;
    // The receiver must be a RenderFlow object or an object of a class derived from it; anything
    // else is reported as an invalid native and the call fails.
    RenderFlow* flow = Cv::nativeThis<RenderFlow>(s);
    if (!flow) {
        Cv::invalidNative(site);
        return false;
    }
    // The argument count picks the overload, and each overload then converts its own arguments.
    if (s.args().size() == 2) return jsb_binding::callMember<Cv, &renderWithRoot, false>(s, site, flow);
    if (s.args().size() == 3) return jsb_binding::callMember<Cv, &renderWithCamera, false>(s, site, flow);
    // Any other count, for example one or four arguments, is reported against the largest accepted
    // count, three.
    Cv::wrongArgc(site, s.args().size(), 3);
    return false;
}
SCRIPT_METHOD_WRAPPER(js_renderer_RenderFlow_render)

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

JSB_BIND_REF_FINALIZER(js_renderer_RenderDataList_finalize, RenderDataList)
JSB_BIND_REF_CONSTRUCTOR(js_renderer_RenderDataList_constructor, RenderDataList, SCRIPT_WRAPPER(js_renderer_RenderDataList_finalize))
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
    // A null parentProto registers the class without a parent. Otherwise it inherits from that
    // prototype, so callers must pass a prototype that is already installed.
    jsb_binding::ClassRegistration<T>(name, ns, parentProto, ctor)
        .functions(functions, count)
        .finalizer(finalize)
        .extendable("renderer")
        .install(cls, proto);
    // ctor is added only for classes given one, which are the assemblers, and only when install
    // produced a prototype.
    if (scriptCtor && *proto) (*proto)->defineFunction("ctor", scriptCtor);
}

void registerSceneClasses(se::Object* ns) {
    // MemPool goes first because NodeMemPool takes its prototype as parent.
    static const se::FunctionEntry kMemPool[] = {
        {"updateCommonData", SCRIPT_WRAPPER(js_renderer_MemPool_updateCommonData)},
        {"removeCommonData", SCRIPT_WRAPPER(js_renderer_MemPool_removeCommonData)},
    };
    registerSceneClass<MemPool>("MemPool", ns, nullptr, SCRIPT_WRAPPER(js_renderer_MemPool_constructor),
                                SCRIPT_WRAPPER(js_renderer_MemPool_finalize), kMemPool, std::size(kMemPool), nullptr, &jsb_renderer_MemPool_class,
                                &jsb_renderer_MemPool_proto);

    static const se::FunctionEntry kNodeMemPool[] = {
        {"updateNodeData", SCRIPT_WRAPPER(js_renderer_NodeMemPool_updateNodeData)},
        {"removeNodeData", SCRIPT_WRAPPER(js_renderer_NodeMemPool_removeNodeData)},
    };
    registerSceneClass<NodeMemPool>("NodeMemPool", ns, jsb_renderer_MemPool_proto,
                                    SCRIPT_WRAPPER(js_renderer_NodeMemPool_constructor), SCRIPT_WRAPPER(js_renderer_NodeMemPool_finalize),
                                    kNodeMemPool, std::size(kNodeMemPool), nullptr, &jsb_renderer_NodeMemPool_class,
                                    &jsb_renderer_NodeMemPool_proto);

    static const se::FunctionEntry kNodeProxy[] = {
        {"enableVisit", SCRIPT_WRAPPER(js_renderer_NodeProxy_enableVisit)},
        {"disableVisit", SCRIPT_WRAPPER(js_renderer_NodeProxy_disableVisit)},
        {"switchTraverseToRender", SCRIPT_WRAPPER(js_renderer_NodeProxy_switchTraverseToRender)},
        {"switchTraverseToVisit", SCRIPT_WRAPPER(js_renderer_NodeProxy_switchTraverseToVisit)},
        {"notifyUpdateParent", SCRIPT_WRAPPER(js_renderer_NodeProxy_notifyUpdateParent)},
        {"destroyImmediately", SCRIPT_WRAPPER(js_renderer_NodeProxy_destroyImmediately)},
        {"isValid", SCRIPT_WRAPPER(js_renderer_NodeProxy_isValid)},
        {"getLocalMatrix", SCRIPT_WRAPPER(js_renderer_NodeProxy_getLocalMatrix)},
        {"setName", SCRIPT_WRAPPER(js_renderer_NodeProxy_setName)},
        {"setAssembler", SCRIPT_WRAPPER(js_renderer_NodeProxy_setAssembler)},
        {"clearAssembler", SCRIPT_WRAPPER(js_renderer_NodeProxy_clearAssembler)},
    };
    registerSceneClass<NodeProxy>("NodeProxy", ns, nullptr, SCRIPT_WRAPPER(js_renderer_NodeProxy_constructor),
                                  SCRIPT_WRAPPER(js_renderer_NodeProxy_finalize), kNodeProxy, std::size(kNodeProxy), nullptr,
                                  &jsb_renderer_NodeProxy_class, &jsb_renderer_NodeProxy_proto);

    // render is RenderFlow's only method and takes two or three arguments.
    static const se::FunctionEntry kRenderFlow[] = {{"render", SCRIPT_WRAPPER(js_renderer_RenderFlow_render)}};
    registerSceneClass<RenderFlow>("RenderFlow", ns, nullptr, SCRIPT_WRAPPER(js_renderer_RenderFlow_constructor),
                                   SCRIPT_WRAPPER(js_renderer_RenderFlow_finalize), kRenderFlow, std::size(kRenderFlow), nullptr,
                                   &jsb_renderer_RenderFlow_class, &jsb_renderer_RenderFlow_proto);

    // AssemblerBase is registered before Assembler and CustomAssembler, which take its prototype.
    static const se::FunctionEntry kAssemblerBase[] = {
        {"setDirty", SCRIPT_WRAPPER(js_renderer_AssemblerBase_setDirty)},
        {"isDirty", SCRIPT_WRAPPER(js_renderer_AssemblerBase_isDirty)},
        {"disableDirty", SCRIPT_WRAPPER(js_renderer_AssemblerBase_disableDirty)},
        {"setUseModel", SCRIPT_WRAPPER(js_renderer_AssemblerBase_setUseModel)},
        {"reset", SCRIPT_WRAPPER(js_renderer_AssemblerBase_reset)},
    };
    registerSceneClass<AssemblerBase>("AssemblerBase", ns, nullptr, SCRIPT_WRAPPER(js_renderer_AssemblerBase_constructor),
                                      SCRIPT_WRAPPER(js_renderer_AssemblerBase_finalize), kAssemblerBase, std::size(kAssemblerBase),
                                      js_renderer_AssemblerBase_ctor, &jsb_renderer_AssemblerBase_class,
                                      &jsb_renderer_AssemblerBase_proto);

    static const se::FunctionEntry kAssembler[] = {
        {"setRenderDataList", SCRIPT_WRAPPER(js_renderer_Assembler_setRenderDataList)},
        {"setVertexFormat", SCRIPT_WRAPPER(js_renderer_Assembler_setVertexFormat)},
        {"updateMeshIndex", SCRIPT_WRAPPER(js_renderer_Assembler_updateMeshIndex)},
        {"updateVerticesRange", SCRIPT_WRAPPER(js_renderer_Assembler_updateVerticesRange)},
        {"updateIndicesRange", SCRIPT_WRAPPER(js_renderer_Assembler_updateIndicesRange)},
        {"updateEffect", SCRIPT_WRAPPER(js_renderer_Assembler_updateEffect)},
        {"ignoreWorldMatrix", SCRIPT_WRAPPER(js_renderer_Assembler_ignoreWorldMatrix)},
        {"ignoreOpacityFlag", SCRIPT_WRAPPER(js_renderer_Assembler_ignoreOpacityFlag)},
        {"isIgnoreOpacityFlag", SCRIPT_WRAPPER(js_renderer_Assembler_isIgnoreOpacityFlag)},
    };
    // Assembler's prototype is needed later by AssemblerSprite, TiledMapAssembler and
    // Particle3DAssembler.
    registerSceneClass<Assembler>("Assembler", ns, jsb_renderer_AssemblerBase_proto,
                                  SCRIPT_WRAPPER(js_renderer_Assembler_constructor), SCRIPT_WRAPPER(js_renderer_Assembler_finalize),
                                  kAssembler, std::size(kAssembler), js_renderer_Assembler_ctor, &jsb_renderer_Assembler_class,
                                  &jsb_renderer_Assembler_proto);

    static const se::FunctionEntry kRenderDataList[] = {
        {"updateMesh", SCRIPT_WRAPPER(js_renderer_RenderDataList_updateMesh)},
        {"clear", SCRIPT_WRAPPER(js_renderer_RenderDataList_clear)},
    };
    registerSceneClass<RenderDataList>("RenderDataList", ns, nullptr, SCRIPT_WRAPPER(js_renderer_RenderDataList_constructor),
                                       SCRIPT_WRAPPER(js_renderer_RenderDataList_finalize), kRenderDataList, std::size(kRenderDataList), nullptr,
                                       &jsb_renderer_RenderDataList_class, &jsb_renderer_RenderDataList_proto);

    static const se::FunctionEntry kAssemblerSprite[] = {
        {"setLocalData", SCRIPT_WRAPPER(js_renderer_AssemblerSprite_setLocalData)},
    };
    // Each of the four sprites below takes AssemblerSprite's prototype, so AssemblerSprite must
    // already be installed.
    registerSceneClass<AssemblerSprite>("AssemblerSprite", ns, jsb_renderer_Assembler_proto,
                                        SCRIPT_WRAPPER(js_renderer_AssemblerSprite_constructor),
                                        SCRIPT_WRAPPER(js_renderer_AssemblerSprite_finalize), kAssemblerSprite, std::size(kAssemblerSprite),
                                        js_renderer_AssemblerSprite_ctor, &jsb_renderer_AssemblerSprite_class,
                                        &jsb_renderer_AssemblerSprite_proto);

    // The four sprites have constructors only (and `ctor`).
    registerSceneClass<SimpleSprite2D>("SimpleSprite2D", ns, jsb_renderer_AssemblerSprite_proto,
                                       SCRIPT_WRAPPER(js_renderer_SimpleSprite2D_constructor),
                                       SCRIPT_WRAPPER(js_renderer_SimpleSprite2D_finalize), nullptr, 0, js_renderer_SimpleSprite2D_ctor,
                                       &jsb_renderer_SimpleSprite2D_class, &jsb_renderer_SimpleSprite2D_proto);
    registerSceneClass<SimpleSprite3D>("SimpleSprite3D", ns, jsb_renderer_AssemblerSprite_proto,
                                       SCRIPT_WRAPPER(js_renderer_SimpleSprite3D_constructor),
                                       SCRIPT_WRAPPER(js_renderer_SimpleSprite3D_finalize), nullptr, 0, js_renderer_SimpleSprite3D_ctor,
                                       &jsb_renderer_SimpleSprite3D_class, &jsb_renderer_SimpleSprite3D_proto);
    registerSceneClass<SlicedSprite2D>("SlicedSprite2D", ns, jsb_renderer_AssemblerSprite_proto,
                                       SCRIPT_WRAPPER(js_renderer_SlicedSprite2D_constructor),
                                       SCRIPT_WRAPPER(js_renderer_SlicedSprite2D_finalize), nullptr, 0, js_renderer_SlicedSprite2D_ctor,
                                       &jsb_renderer_SlicedSprite2D_class, &jsb_renderer_SlicedSprite2D_proto);
    registerSceneClass<SlicedSprite3D>("SlicedSprite3D", ns, jsb_renderer_AssemblerSprite_proto,
                                       SCRIPT_WRAPPER(js_renderer_SlicedSprite3D_constructor),
                                       SCRIPT_WRAPPER(js_renderer_SlicedSprite3D_finalize), nullptr, 0, js_renderer_SlicedSprite3D_ctor,
                                       &jsb_renderer_SlicedSprite3D_class, &jsb_renderer_SlicedSprite3D_proto);

    static const se::FunctionEntry kMask[] = {
        {"setMaskInverted", SCRIPT_WRAPPER(js_renderer_MaskAssembler_setMaskInverted)},
        {"getMaskInverted", SCRIPT_WRAPPER(js_renderer_MaskAssembler_getMaskInverted)},
        {"setImageStencil", SCRIPT_WRAPPER(js_renderer_MaskAssembler_setImageStencil)},
        {"setRenderSubHandle", SCRIPT_WRAPPER(js_renderer_MaskAssembler_setRenderSubHandle)},
        {"setClearSubHandle", SCRIPT_WRAPPER(js_renderer_MaskAssembler_setClearSubHandle)},
    };
    // MaskAssembler derives from SimpleSprite2D, so it is registered after the sprites.
    registerSceneClass<MaskAssembler>("MaskAssembler", ns, jsb_renderer_SimpleSprite2D_proto,
                                      SCRIPT_WRAPPER(js_renderer_MaskAssembler_constructor),
                                      SCRIPT_WRAPPER(js_renderer_MaskAssembler_finalize), kMask, std::size(kMask), js_renderer_MaskAssembler_ctor,
                                      &jsb_renderer_MaskAssembler_class, &jsb_renderer_MaskAssembler_proto);

    static const se::FunctionEntry kCustom[] = {
        {"updateIABuffer", SCRIPT_WRAPPER(js_renderer_CustomAssembler_updateIABuffer)},
        {"updateEffect", SCRIPT_WRAPPER(js_renderer_CustomAssembler_updateEffect)},
        {"clearEffect", SCRIPT_WRAPPER(js_renderer_CustomAssembler_clearEffect)},
    };
    // CustomAssembler takes AssemblerBase's prototype directly, not Assembler's, so Assembler's
    // methods are not on it.
    registerSceneClass<CustomAssembler>("CustomAssembler", ns, jsb_renderer_AssemblerBase_proto,
                                        SCRIPT_WRAPPER(js_renderer_CustomAssembler_constructor),
                                        SCRIPT_WRAPPER(js_renderer_CustomAssembler_finalize), kCustom, std::size(kCustom),
                                        js_renderer_CustomAssembler_ctor, &jsb_renderer_CustomAssembler_class,
                                        &jsb_renderer_CustomAssembler_proto);

    static const se::FunctionEntry kMesh[] = {
        {"setNode", SCRIPT_WRAPPER(js_renderer_MeshAssembler_setNode)},
        {"updateIAData", SCRIPT_WRAPPER(js_renderer_MeshAssembler_updateIAData)},
    };
    // MeshAssembler derives from CustomAssembler and must follow it.
    registerSceneClass<MeshAssembler>("MeshAssembler", ns, jsb_renderer_CustomAssembler_proto,
                                      SCRIPT_WRAPPER(js_renderer_MeshAssembler_constructor),
                                      SCRIPT_WRAPPER(js_renderer_MeshAssembler_finalize), kMesh, std::size(kMesh), js_renderer_MeshAssembler_ctor,
                                      &jsb_renderer_MeshAssembler_class, &jsb_renderer_MeshAssembler_proto);

    static const se::FunctionEntry kTiled[] = {
        {"updateNodes", SCRIPT_WRAPPER(js_renderer_TiledMapAssembler_updateNodes)},
        {"clearNodes", SCRIPT_WRAPPER(js_renderer_TiledMapAssembler_clearNodes)},
    };
    registerSceneClass<TiledMapAssembler>("TiledMapAssembler", ns, jsb_renderer_Assembler_proto,
                                          SCRIPT_WRAPPER(js_renderer_TiledMapAssembler_constructor),
                                          SCRIPT_WRAPPER(js_renderer_TiledMapAssembler_finalize), kTiled, std::size(kTiled),
                                          js_renderer_TiledMapAssembler_ctor, &jsb_renderer_TiledMapAssembler_class,
                                          &jsb_renderer_TiledMapAssembler_proto);

    static const se::FunctionEntry kParticle[] = {
        {"setParticleSpace", SCRIPT_WRAPPER(js_renderer_Particle3DAssembler_setParticleSpace)},
        {"setTrailSpace", SCRIPT_WRAPPER(js_renderer_Particle3DAssembler_setTrailSpace)},
        {"setTrailModuleEnable", SCRIPT_WRAPPER(js_renderer_Particle3DAssembler_setTrailModuleEnable)},
        {"setTrailVertexFormat", SCRIPT_WRAPPER(js_renderer_Particle3DAssembler_setTrailVertexFormat)},
    };
    registerSceneClass<Particle3DAssembler>("Particle3DAssembler", ns, jsb_renderer_Assembler_proto,
                                            SCRIPT_WRAPPER(js_renderer_Particle3DAssembler_constructor),
                                            SCRIPT_WRAPPER(js_renderer_Particle3DAssembler_finalize), kParticle, std::size(kParticle),
                                            js_renderer_Particle3DAssembler_ctor,
                                            &jsb_renderer_Particle3DAssembler_class,
                                            &jsb_renderer_Particle3DAssembler_proto);
}

}  // namespace

// ---------------------------------------------------------------------------------------

bool register_all_renderer(se::Object* global) {
    // holder receives the namespace value from the lookup; ns is the object that every class below
    // is installed on.
    se::Value holder;
    se::Object* ns = jsb_get_or_create_namespace(global, "renderer", &holder);

    static const se::FunctionEntry kProgramLib[] = {{"define", SCRIPT_WRAPPER(js_renderer_ProgramLib_define)}};
    // ProgramLib has no parent. Its finaliser deletes only the libraries a script constructed.
    jsb_binding::ClassRegistration<ProgramLib>("ProgramLib", ns, nullptr, SCRIPT_WRAPPER(js_renderer_ProgramLib_constructor))
        .functions(kProgramLib)
        .finalizer(SCRIPT_WRAPPER(js_renderer_ProgramLib_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_ProgramLib_class, &jsb_renderer_ProgramLib_proto);

    // Each of these methods except getPasses takes an optional pass index as its last argument.
    static const se::FunctionEntry kEffectBase[] = {
        {"getProperty", SCRIPT_WRAPPER(js_renderer_EffectBase_getProperty)},
        {"setStencilTest", SCRIPT_WRAPPER(js_renderer_EffectBase_setStencilTest)},
        {"getDefine", SCRIPT_WRAPPER(js_renderer_EffectBase_getDefine)},
        {"setCullMode", SCRIPT_WRAPPER(js_renderer_EffectBase_setCullMode)},
        {"setBlend", SCRIPT_WRAPPER(js_renderer_EffectBase_setBlend)},
        {"setStencil", SCRIPT_WRAPPER(js_renderer_EffectBase_setStencil)},
        {"getPasses", SCRIPT_WRAPPER(js_renderer_EffectBase_getPasses)},
        {"setDepth", SCRIPT_WRAPPER(js_renderer_EffectBase_setDepth)},
        {"define", SCRIPT_WRAPPER(js_renderer_EffectBase_define)},
    };
    // EffectBase passes a null constructor and sets no finaliser. Its prototype carries the
    // methods that EffectNative and EffectVariant inherit.
    jsb_binding::ClassRegistration<EffectBase>("EffectBase", ns, nullptr, nullptr)
        .functions(kEffectBase)
        .extendable("renderer")
        .install(&jsb_renderer_EffectBase_class, &jsb_renderer_EffectBase_proto);

    static const se::FunctionEntry kEffect[] = {
        {"clear", SCRIPT_WRAPPER(js_renderer_Effect_clear)},
        {"switchTechnique", SCRIPT_WRAPPER(js_renderer_Effect_switchTechnique)},
        {"copy", SCRIPT_WRAPPER(js_renderer_Effect_copy)},
    };
    // The native Effect class appears to scripts as EffectNative, with EffectBase's prototype,
    // installed just above, as its parent.
    jsb_binding::ClassRegistration<Effect>(
        "EffectNative", ns, jsb_renderer_EffectBase_proto, SCRIPT_WRAPPER(js_renderer_Effect_constructor))
        .functions(kEffect)
        .finalizer(SCRIPT_WRAPPER(js_renderer_Effect_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_Effect_class, &jsb_renderer_Effect_proto);

    static const se::FunctionEntry kEffectVariant[] = {
        {"setEffect", SCRIPT_WRAPPER(js_renderer_EffectVariant_setEffect)},
        {"updateHash", SCRIPT_WRAPPER(js_renderer_EffectVariant_updateHash)},
        {"copy", SCRIPT_WRAPPER(js_renderer_EffectVariant_copy)},
        {"getEffect", SCRIPT_WRAPPER(js_renderer_EffectVariant_getEffect)},
    };
    jsb_binding::ClassRegistration<EffectVariant>(
        "EffectVariant", ns, jsb_renderer_EffectBase_proto, SCRIPT_WRAPPER(js_renderer_EffectVariant_constructor))
        .functions(kEffectVariant)
        .finalizer(SCRIPT_WRAPPER(js_renderer_EffectVariant_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_EffectVariant_class, &jsb_renderer_EffectVariant_proto);

    // View is given only its constructor and finaliser here.
    jsb_binding::ClassRegistration<View>("View", ns, nullptr, SCRIPT_WRAPPER(js_renderer_View_constructor))
        .finalizer(SCRIPT_WRAPPER(js_renderer_View_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_View_class, &jsb_renderer_View_proto);

    static const se::FunctionEntry kCamera[] = {
        {"getDepth", SCRIPT_WRAPPER(js_renderer_Camera_getDepth)},
        {"setDepth", SCRIPT_WRAPPER(js_renderer_Camera_setDepth)},
        {"getStencil", SCRIPT_WRAPPER(js_renderer_Camera_getStencil)},
        {"setStencil", SCRIPT_WRAPPER(js_renderer_Camera_setStencil)},
        {"getCullingMask", SCRIPT_WRAPPER(js_renderer_Camera_getCullingMask)},
        {"setCullingMask", SCRIPT_WRAPPER(js_renderer_Camera_setCullingMask)},
        {"getClearFlags", SCRIPT_WRAPPER(js_renderer_Camera_getClearFlags)},
        {"setClearFlags", SCRIPT_WRAPPER(js_renderer_Camera_setClearFlags)},
        {"getType", SCRIPT_WRAPPER(js_renderer_Camera_getType)},
        {"setType", SCRIPT_WRAPPER(js_renderer_Camera_setType)},
        {"getStages", SCRIPT_WRAPPER(js_renderer_Camera_getStages)},
        {"setStages", SCRIPT_WRAPPER(js_renderer_Camera_setStages)},
        {"getFrameBuffer", SCRIPT_WRAPPER(js_renderer_Camera_getFrameBuffer)},
        {"setFrameBuffer", SCRIPT_WRAPPER(js_renderer_Camera_setFrameBuffer)},
        {"getNear", SCRIPT_WRAPPER(js_renderer_Camera_getNear)},
        {"setNear", SCRIPT_WRAPPER(js_renderer_Camera_setNear)},
        {"getFar", SCRIPT_WRAPPER(js_renderer_Camera_getFar)},
        {"setFar", SCRIPT_WRAPPER(js_renderer_Camera_setFar)},
        {"getFov", SCRIPT_WRAPPER(js_renderer_Camera_getFov)},
        {"setFov", SCRIPT_WRAPPER(js_renderer_Camera_setFov)},
        {"getOrthoHeight", SCRIPT_WRAPPER(js_renderer_Camera_getOrthoHeight)},
        {"setOrthoHeight", SCRIPT_WRAPPER(js_renderer_Camera_setOrthoHeight)},
        {"getPriority", SCRIPT_WRAPPER(js_renderer_Camera_getPriority)},
        {"setPriority", SCRIPT_WRAPPER(js_renderer_Camera_setPriority)},
        {"setColor", SCRIPT_WRAPPER(js_renderer_Camera_setColor)},
        {"setRect", SCRIPT_WRAPPER(js_renderer_Camera_setRect)},
        {"setWorldMatrix", SCRIPT_WRAPPER(js_renderer_Camera_setWorldMatrix)},
    };
    jsb_binding::ClassRegistration<Camera>("Camera", ns, nullptr, SCRIPT_WRAPPER(js_renderer_Camera_constructor))
        .functions(kCamera)
        .finalizer(SCRIPT_WRAPPER(js_renderer_Camera_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_Camera_class, &jsb_renderer_Camera_proto);

    // getViewProjMatrix and getViewPorjMatrix both map to one binding, so scripts may call either
    // name.
    static const se::FunctionEntry kLight[] = {
        {"getRange", SCRIPT_WRAPPER(js_renderer_Light_getRange)},
        {"setRange", SCRIPT_WRAPPER(js_renderer_Light_setRange)},
        {"getType", SCRIPT_WRAPPER(js_renderer_Light_getType)},
        {"setType", SCRIPT_WRAPPER(js_renderer_Light_setType)},
        {"getColor", SCRIPT_WRAPPER(js_renderer_Light_getColor)},
        {"setColor", SCRIPT_WRAPPER(js_renderer_Light_setColor)},
        {"getIntensity", SCRIPT_WRAPPER(js_renderer_Light_getIntensity)},
        {"setIntensity", SCRIPT_WRAPPER(js_renderer_Light_setIntensity)},
        {"getSpotAngle", SCRIPT_WRAPPER(js_renderer_Light_getSpotAngle)},
        {"setSpotAngle", SCRIPT_WRAPPER(js_renderer_Light_setSpotAngle)},
        {"getSpotExp", SCRIPT_WRAPPER(js_renderer_Light_getSpotExp)},
        {"setSpotExp", SCRIPT_WRAPPER(js_renderer_Light_setSpotExp)},
        {"getShadowType", SCRIPT_WRAPPER(js_renderer_Light_getShadowType)},
        {"setShadowType", SCRIPT_WRAPPER(js_renderer_Light_setShadowType)},
        {"getShadowResolution", SCRIPT_WRAPPER(js_renderer_Light_getShadowResolution)},
        {"setShadowResolution", SCRIPT_WRAPPER(js_renderer_Light_setShadowResolution)},
        {"getShadowBias", SCRIPT_WRAPPER(js_renderer_Light_getShadowBias)},
        {"setShadowBias", SCRIPT_WRAPPER(js_renderer_Light_setShadowBias)},
        {"getShadowDarkness", SCRIPT_WRAPPER(js_renderer_Light_getShadowDarkness)},
        {"setShadowDarkness", SCRIPT_WRAPPER(js_renderer_Light_setShadowDarkness)},
        {"getShadowMinDepth", SCRIPT_WRAPPER(js_renderer_Light_getShadowMinDepth)},
        {"setShadowMinDepth", SCRIPT_WRAPPER(js_renderer_Light_setShadowMinDepth)},
        {"getShadowMaxDepth", SCRIPT_WRAPPER(js_renderer_Light_getShadowMaxDepth)},
        {"setShadowMaxDepth", SCRIPT_WRAPPER(js_renderer_Light_setShadowMaxDepth)},
        {"getShadowDepthScale", SCRIPT_WRAPPER(js_renderer_Light_getShadowDepthScale)},
        {"setShadowDepthScale", SCRIPT_WRAPPER(js_renderer_Light_setShadowDepthScale)},
        {"getFrustumEdgeFalloff", SCRIPT_WRAPPER(js_renderer_Light_getFrustumEdgeFalloff)},
        {"setFrustumEdgeFalloff", SCRIPT_WRAPPER(js_renderer_Light_setFrustumEdgeFalloff)},
        {"setShadowFrustumSize", SCRIPT_WRAPPER(js_renderer_Light_setShadowFrustumSize)},
        {"getShadowMap", SCRIPT_WRAPPER(js_renderer_Light_getShadowMap)},
        {"getViewProjMatrix", SCRIPT_WRAPPER(js_renderer_Light_getViewProjMatrix)},
        {"getViewPorjMatrix", SCRIPT_WRAPPER(js_renderer_Light_getViewProjMatrix)},
        {"getWorldMatrix", SCRIPT_WRAPPER(js_renderer_Light_getWorldMatrix)},
        {"setWorldMatrix", SCRIPT_WRAPPER(js_renderer_Light_setWorldMatrix)},
        {"getDirectionUniform", SCRIPT_WRAPPER(js_renderer_Light_getDirectionUniform)},
        {"getPositionUniform", SCRIPT_WRAPPER(js_renderer_Light_getPositionUniform)},
        {"getColorUniform", SCRIPT_WRAPPER(js_renderer_Light_getColorUniform)},
        {"getSpotAngleUniform", SCRIPT_WRAPPER(js_renderer_Light_getSpotAngleUniform)},
        {"update", SCRIPT_WRAPPER(js_renderer_Light_update)},
    };
    jsb_binding::ClassRegistration<Light>("Light", ns, nullptr, SCRIPT_WRAPPER(js_renderer_Light_constructor))
        .functions(kLight)
        .finalizer(SCRIPT_WRAPPER(js_renderer_Light_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_Light_class, &jsb_renderer_Light_proto);

    static const se::FunctionEntry kScene[] = {
        {"addCamera", SCRIPT_WRAPPER(js_renderer_Scene_addCamera)},
        {"removeCamera", SCRIPT_WRAPPER(js_renderer_Scene_removeCamera)},
        {"getCamera", SCRIPT_WRAPPER(js_renderer_Scene_getCamera)},
        {"getCameraCount", SCRIPT_WRAPPER(js_renderer_Scene_getCameraCount)},
        {"getCameras", SCRIPT_WRAPPER(js_renderer_Scene_getCameras)},
        {"sortCameras", SCRIPT_WRAPPER(js_renderer_Scene_sortCameras)},
        {"setDebugCamera", SCRIPT_WRAPPER(js_renderer_Scene_setDebugCamera)},
        {"addLight", SCRIPT_WRAPPER(js_renderer_Scene_addLight)},
        {"removeLight", SCRIPT_WRAPPER(js_renderer_Scene_removeLight)},
        {"getLight", SCRIPT_WRAPPER(js_renderer_Scene_getLight)},
        {"getLightCount", SCRIPT_WRAPPER(js_renderer_Scene_getLightCount)},
        {"getLights", SCRIPT_WRAPPER(js_renderer_Scene_getLights)},
        {"addView", SCRIPT_WRAPPER(js_renderer_Scene_addView)},
        {"removeView", SCRIPT_WRAPPER(js_renderer_Scene_removeView)},
        {"reset", SCRIPT_WRAPPER(js_renderer_Scene_reset)},
    };
    jsb_binding::ClassRegistration<Scene>("Scene", ns, nullptr, SCRIPT_WRAPPER(js_renderer_Scene_constructor))
        .functions(kScene)
        .finalizer(SCRIPT_WRAPPER(js_renderer_Scene_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_Scene_class, &jsb_renderer_Scene_proto);

    static const se::FunctionEntry kBase[] = {
        {"getProgramLib", SCRIPT_WRAPPER(js_renderer_BaseRenderer_getProgramLib)},
        {"init", SCRIPT_WRAPPER(js_renderer_BaseRenderer_init)},
    };
    // BaseRenderer appears to scripts as Base. ForwardRenderer below takes its prototype, so Base
    // must come first.
    jsb_binding::ClassRegistration<BaseRenderer>("Base", ns, nullptr, SCRIPT_WRAPPER(js_renderer_BaseRenderer_constructor))
        .functions(kBase)
        .finalizer(SCRIPT_WRAPPER(js_renderer_BaseRenderer_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_BaseRenderer_class, &jsb_renderer_BaseRenderer_proto);

    static const se::FunctionEntry kForward[] = {
        {"init", SCRIPT_WRAPPER(js_renderer_ForwardRenderer_init)},
        {"render", SCRIPT_WRAPPER(js_renderer_ForwardRenderer_render)},
        {"renderCamera", SCRIPT_WRAPPER(js_renderer_ForwardRenderer_renderCamera)},
    };
    jsb_binding::ClassRegistration<ForwardRenderer>(
        "ForwardRenderer", ns, jsb_renderer_BaseRenderer_proto, SCRIPT_WRAPPER(js_renderer_ForwardRenderer_constructor))
        .functions(kForward)
        .finalizer(SCRIPT_WRAPPER(js_renderer_ForwardRenderer_finalize))
        .extendable("renderer")
        .install(&jsb_renderer_ForwardRenderer_class, &jsb_renderer_ForwardRenderer_proto);

    // The scene classes go last. None of them takes a prototype installed above, so their order
    // relative to the effect and renderer classes does not matter.
    registerSceneClasses(ns);
    // Returns true on every path.
    return true;
}
