#include "engine/scripting/manual/jsb_gfx_auto.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/FrameBuffer.h"
#include "engine/gfx/GraphicsHandle.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/Program.h"
#include "engine/gfx/RenderBuffer.h"
#include "engine/gfx/RenderTarget.h"
#include "engine/gfx/Texture.h"
#include "engine/gfx/Texture2D.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/scripting/manual/jsb_global.h"
#include "engine/scripting/manual/jsb_record_conversions.h"

using engine::renderer::DeviceGraphics;
using engine::renderer::FrameBuffer;
using engine::renderer::GraphicsHandle;
using engine::renderer::IndexBuffer;
using engine::renderer::Program;
using engine::renderer::RenderBuffer;
using engine::renderer::RenderTarget;
using engine::renderer::Texture;
using engine::renderer::Texture2D;
using engine::renderer::VertexBuffer;

se::Class* jsb_gfx_GraphicsHandle_class = nullptr;
se::Object* jsb_gfx_GraphicsHandle_proto = nullptr;
se::Class* jsb_gfx_IndexBuffer_class = nullptr;
se::Object* jsb_gfx_IndexBuffer_proto = nullptr;
se::Class* jsb_gfx_VertexBuffer_class = nullptr;
se::Object* jsb_gfx_VertexBuffer_proto = nullptr;
se::Class* jsb_gfx_DeviceGraphics_class = nullptr;
se::Object* jsb_gfx_DeviceGraphics_proto = nullptr;
se::Class* jsb_gfx_FrameBuffer_class = nullptr;
se::Object* jsb_gfx_FrameBuffer_proto = nullptr;
se::Class* jsb_gfx_RenderTarget_class = nullptr;
se::Object* jsb_gfx_RenderTarget_proto = nullptr;
se::Class* jsb_gfx_RenderBuffer_class = nullptr;
se::Object* jsb_gfx_RenderBuffer_proto = nullptr;
se::Class* jsb_gfx_Texture_class = nullptr;
se::Object* jsb_gfx_Texture_proto = nullptr;
se::Class* jsb_gfx_Texture2D_class = nullptr;
se::Object* jsb_gfx_Texture2D_proto = nullptr;
se::Class* jsb_gfx_Program_class = nullptr;
se::Object* jsb_gfx_Program_proto = nullptr;

namespace {

// An argument that must name a live native object of type T (null and undefined are refused).
template <typename T>
bool requiredNative(const se::Value& v, T** out) {
    return seval_to_native_ptr(v, out) && *out != nullptr;
}

// A uniform or sampler name as scripts give it: its text, hashed as every uniform name is.
bool nameHashOf(const se::Value& v, size_t* out) {
    if (!v.isString()) return false;
    *out = engine::renderer::hashName(v.toString());
    return true;
}

// Every class here is reference counted: the script object holds one reference.
template <typename T>
void releaseNative(se::State& s) {
    if (auto* cobj = static_cast<T*>(s.nativeThisObject())) cobj->release();
}

template <typename T>
bool constructNative(se::State& s) {
    T* cobj = new (std::nothrow) T();
    SE_PRECONDITION2(cobj, false, "Out of memory creating a native object");
    s.thisObject()->setPrivateData(cobj);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// GraphicsHandle

static bool js_gfx_GraphicsHandle_finalize(se::State& s) {
    releaseNative<GraphicsHandle>(s);
    return true;
}
SE_BIND_FINALIZE_FUNC(js_gfx_GraphicsHandle_finalize)

static bool js_gfx_GraphicsHandle_getHandle(se::State& s) {
    SE_NATIVE_THIS(GraphicsHandle, s, cobj);
    SE_CHECK_ARGC(s, 0);
    s.rval().setUint32(cobj->getHandle());
    return true;
}
SE_BIND_FUNC(js_gfx_GraphicsHandle_getHandle)

static bool js_register_gfx_GraphicsHandle(se::Object* ns) {
    se::Class* cls = se::Class::create("GraphicsHandle", ns, nullptr, nullptr);
    if (!cls) return false;
    static const se::FunctionEntry kFunctions[] = {{"getHandle", _SE(js_gfx_GraphicsHandle_getHandle)}};
    cls->defineFunctions(kFunctions);
    cls->defineFinalizeFunction(_SE(js_gfx_GraphicsHandle_finalize));
    cls->install();
    jsb_copy_class_extend("gfx", "GraphicsHandle");
    ClassTypeRegistry::registerClass<GraphicsHandle>(cls);
    jsb_gfx_GraphicsHandle_class = cls;
    jsb_gfx_GraphicsHandle_proto = cls->getProto();
    return true;
}

// ---------------------------------------------------------------------------------------
// IndexBuffer (init, update and the fields are added by the hand-written bindings)

static bool js_gfx_IndexBuffer_finalize(se::State& s) {
    releaseNative<IndexBuffer>(s);
    return true;
}
SE_BIND_FINALIZE_FUNC(js_gfx_IndexBuffer_finalize)

static bool js_gfx_IndexBuffer_constructor(se::State& s) { return constructNative<IndexBuffer>(s); }
SE_BIND_CTOR(js_gfx_IndexBuffer_constructor, _SE(js_gfx_IndexBuffer_finalize))

static bool js_gfx_IndexBuffer_destroy(se::State& s) {
    SE_NATIVE_THIS(IndexBuffer, s, cobj);
    SE_CHECK_ARGC(s, 0);
    cobj->destroy();
    return true;
}
SE_BIND_FUNC(js_gfx_IndexBuffer_destroy)

static bool js_register_gfx_IndexBuffer(se::Object* ns) {
    se::Class* cls = se::Class::create("IndexBuffer", ns, jsb_gfx_GraphicsHandle_proto,
                                       _SE(js_gfx_IndexBuffer_constructor));
    if (!cls) return false;
    static const se::FunctionEntry kFunctions[] = {{"destroy", _SE(js_gfx_IndexBuffer_destroy)}};
    cls->defineFunctions(kFunctions);
    cls->defineFinalizeFunction(_SE(js_gfx_IndexBuffer_finalize));
    cls->install();
    jsb_copy_class_extend("gfx", "IndexBuffer");
    ClassTypeRegistry::registerClass<IndexBuffer>(cls);
    jsb_gfx_IndexBuffer_class = cls;
    jsb_gfx_IndexBuffer_proto = cls->getProto();
    return true;
}

// ---------------------------------------------------------------------------------------
// VertexBuffer (init, update and the fields are added by the hand-written bindings)

static bool js_gfx_VertexBuffer_finalize(se::State& s) {
    releaseNative<VertexBuffer>(s);
    return true;
}
SE_BIND_FINALIZE_FUNC(js_gfx_VertexBuffer_finalize)

static bool js_gfx_VertexBuffer_constructor(se::State& s) { return constructNative<VertexBuffer>(s); }
SE_BIND_CTOR(js_gfx_VertexBuffer_constructor, _SE(js_gfx_VertexBuffer_finalize))

static bool js_gfx_VertexBuffer_destroy(se::State& s) {
    SE_NATIVE_THIS(VertexBuffer, s, cobj);
    SE_CHECK_ARGC(s, 0);
    cobj->destroy();
    return true;
}
SE_BIND_FUNC(js_gfx_VertexBuffer_destroy)

static bool js_register_gfx_VertexBuffer(se::Object* ns) {
    se::Class* cls = se::Class::create("VertexBuffer", ns, jsb_gfx_GraphicsHandle_proto,
                                       _SE(js_gfx_VertexBuffer_constructor));
    if (!cls) return false;
    static const se::FunctionEntry kFunctions[] = {{"destroy", _SE(js_gfx_VertexBuffer_destroy)}};
    cls->defineFunctions(kFunctions);
    cls->defineFinalizeFunction(_SE(js_gfx_VertexBuffer_finalize));
    cls->install();
    jsb_copy_class_extend("gfx", "VertexBuffer");
    ClassTypeRegistry::registerClass<VertexBuffer>(cls);
    jsb_gfx_VertexBuffer_class = cls;
    jsb_gfx_VertexBuffer_proto = cls->getProto();
    return true;
}

// ---------------------------------------------------------------------------------------
// Device: the graphics device singleton (no script constructor; gfx.Device.getInstance()).
// clear and setUniform are added by the hand-written bindings.

static bool js_gfx_Device_finalize(se::State& s) {
    releaseNative<DeviceGraphics>(s);
    return true;
}
SE_BIND_FINALIZE_FUNC(js_gfx_Device_finalize)

static bool js_gfx_Device_getInstance(se::State& s) {
    SE_CHECK_ARGC(s, 0);
    DeviceGraphics* device = DeviceGraphics::getInstance();
    SE_PRECONDITION2(device, false, "The graphics device could not be created");
    SE_PRECONDITION2(native_ptr_to_seval(device, jsb_gfx_DeviceGraphics_class, &s.rval()), false,
                     "Can not hand the graphics device to scripts");
    return true;
}
SE_BIND_FUNC(js_gfx_Device_getInstance)

static bool js_gfx_Device_setFrameBuffer(se::State& s) {
    SE_NATIVE_THIS(DeviceGraphics, s, cobj);
    SE_CHECK_ARGC(s, 1);
    FrameBuffer* fb = nullptr;
    SE_CHECK_ARGS(seval_to_native_ptr(s.args()[0], &fb));
    cobj->setFrameBuffer(fb);
    return true;
}
SE_BIND_FUNC(js_gfx_Device_setFrameBuffer)

// Four int32 arguments to a device setter.
#define JSB_GFX_DEVICE_RECT(fnName, method)                                                          \
    static bool fnName(se::State& s) {                                                               \
        SE_NATIVE_THIS(DeviceGraphics, s, cobj);                                                     \
        SE_CHECK_ARGC(s, 4);                                                                         \
        int32_t a[4] = {0, 0, 0, 0};                                                                 \
        SE_CHECK_ARGS(seval_to_int32(s.args()[0], &a[0]) && seval_to_int32(s.args()[1], &a[1]) &&   \
                      seval_to_int32(s.args()[2], &a[2]) && seval_to_int32(s.args()[3], &a[3]));     \
        cobj->method(a[0], a[1], a[2], a[3]);                                                        \
        return true;                                                                                 \
    }                                                                                                \
    SE_BIND_FUNC(fnName)

JSB_GFX_DEVICE_RECT(js_gfx_Device_setViewport, setViewport)
JSB_GFX_DEVICE_RECT(js_gfx_Device_setScissor, setScissor)

// Device functions without arguments.
#define JSB_GFX_DEVICE_NOARG(fnName, method) \
    static bool fnName(se::State& s) {       \
        SE_NATIVE_THIS(DeviceGraphics, s, cobj); \
        SE_CHECK_ARGC(s, 0);                 \
        cobj->method();                      \
        return true;                         \
    }                                        \
    SE_BIND_FUNC(fnName)

JSB_GFX_DEVICE_NOARG(js_gfx_Device_enableBlend, enableBlend)
JSB_GFX_DEVICE_NOARG(js_gfx_Device_enableDepthTest, enableDepthTest)
JSB_GFX_DEVICE_NOARG(js_gfx_Device_enableDepthWrite, enableDepthWrite)
JSB_GFX_DEVICE_NOARG(js_gfx_Device_enableStencilTest, enableStencilTest)
JSB_GFX_DEVICE_NOARG(js_gfx_Device_resetDrawCalls, resetDrawCalls)

// Device functions taking N GL enumerations (16-bit).
#define JSB_GFX_DEVICE_ENUMS(fnName, method, n)                                   \
    static bool fnName(se::State& s) {                                            \
        SE_NATIVE_THIS(DeviceGraphics, s, cobj);                                  \
        SE_CHECK_ARGC(s, n);                                                      \
        uint16_t e[4] = {0, 0, 0, 0};                                             \
        bool ok = true;                                                           \
        for (size_t i = 0; i < (n); ++i) ok = seval_to_uint16(s.args()[i], &e[i]) && ok; \
        SE_CHECK_ARGS(ok);                                                        \
        callEnums<n>(cobj, &DeviceGraphics::method, e);                           \
        return true;                                                              \
    }                                                                             \
    SE_BIND_FUNC(fnName)

namespace {
template <size_t N, typename Fn>
void callEnums(DeviceGraphics* d, Fn fn, const uint16_t* e) {
    if constexpr (N == 1) (d->*fn)(e[0]);
    else if constexpr (N == 2) (d->*fn)(e[0], e[1]);
    else if constexpr (N == 4) (d->*fn)(e[0], e[1], e[2], e[3]);
}
}  // namespace

JSB_GFX_DEVICE_ENUMS(js_gfx_Device_setBlendFunc, setBlendFunc, 2)
JSB_GFX_DEVICE_ENUMS(js_gfx_Device_setBlendFuncSeparate, setBlendFuncSeparate, 4)
JSB_GFX_DEVICE_ENUMS(js_gfx_Device_setBlendEquation, setBlendEquation, 1)
JSB_GFX_DEVICE_ENUMS(js_gfx_Device_setBlendEquationSeparate, setBlendEquationSeparate, 2)
JSB_GFX_DEVICE_ENUMS(js_gfx_Device_setDepthFunc, setDepthFunc, 1)
JSB_GFX_DEVICE_ENUMS(js_gfx_Device_setCullMode, setCullMode, 1)
JSB_GFX_DEVICE_ENUMS(js_gfx_Device_setPrimitiveType, setPrimitiveType, 1)

// setBlendColor(rgba) with R in the top byte, or setBlendColor(r, g, b, a).
static bool js_gfx_Device_setBlendColor(se::State& s) {
    SE_NATIVE_THIS(DeviceGraphics, s, cobj);
    const se::ValueArray& args = s.args();
    if (args.size() == 1) {
        uint32_t rgba = 0;
        SE_CHECK_ARGS(seval_to_uint32(args[0], &rgba));
        cobj->setBlendColor(rgba);
        return true;
    }
    if (args.size() == 4) {
        uint8_t c[4] = {0, 0, 0, 0};
        SE_CHECK_ARGS(seval_to_uint8(args[0], &c[0]) && seval_to_uint8(args[1], &c[1]) &&
                      seval_to_uint8(args[2], &c[2]) && seval_to_uint8(args[3], &c[3]));
        cobj->setBlendColor(c[0], c[1], c[2], c[3]);
        return true;
    }
    SE_REPORT_ARGC_VARIABLE(s);
}
SE_BIND_FUNC(js_gfx_Device_setBlendColor)

// Stencil functions: func, ref, mask.
#define JSB_GFX_DEVICE_STENCIL_FUNC(fnName, method)                                              \
    static bool fnName(se::State& s) {                                                           \
        SE_NATIVE_THIS(DeviceGraphics, s, cobj);                                                 \
        SE_CHECK_ARGC(s, 3);                                                                     \
        uint16_t func = 0;                                                                       \
        int32_t ref = 0;                                                                         \
        uint32_t mask = 0;                                                                       \
        SE_CHECK_ARGS(seval_to_uint16(s.args()[0], &func) && seval_to_int32(s.args()[1], &ref) && \
                      seval_to_uint32(s.args()[2], &mask));                                      \
        cobj->method(func, ref, mask);                                                           \
        return true;                                                                             \
    }                                                                                            \
    SE_BIND_FUNC(fnName)

JSB_GFX_DEVICE_STENCIL_FUNC(js_gfx_Device_setStencilFunc, setStencilFunc)
JSB_GFX_DEVICE_STENCIL_FUNC(js_gfx_Device_setStencilFuncFront, setStencilFuncFront)
JSB_GFX_DEVICE_STENCIL_FUNC(js_gfx_Device_setStencilFuncBack, setStencilFuncBack)

// Stencil operations: fail, depth-fail, pass, write mask.
#define JSB_GFX_DEVICE_STENCIL_OP(fnName, method)                                                       \
    static bool fnName(se::State& s) {                                                                  \
        SE_NATIVE_THIS(DeviceGraphics, s, cobj);                                                        \
        SE_CHECK_ARGC(s, 4);                                                                            \
        uint16_t fail = 0, zFail = 0, zPass = 0;                                                        \
        uint32_t writeMask = 0;                                                                         \
        SE_CHECK_ARGS(seval_to_uint16(s.args()[0], &fail) && seval_to_uint16(s.args()[1], &zFail) &&    \
                      seval_to_uint16(s.args()[2], &zPass) && seval_to_uint32(s.args()[3], &writeMask)); \
        cobj->method(fail, zFail, zPass, writeMask);                                                    \
        return true;                                                                                    \
    }                                                                                                   \
    SE_BIND_FUNC(fnName)

JSB_GFX_DEVICE_STENCIL_OP(js_gfx_Device_setStencilOp, setStencilOp)
JSB_GFX_DEVICE_STENCIL_OP(js_gfx_Device_setStencilOpFront, setStencilOpFront)
JSB_GFX_DEVICE_STENCIL_OP(js_gfx_Device_setStencilOpBack, setStencilOpBack)

// setVertexBuffer(stream, buffer[, first vertex]); a null buffer empties the stream.
static bool js_gfx_Device_setVertexBuffer(se::State& s) {
    SE_NATIVE_THIS(DeviceGraphics, s, cobj);
    const se::ValueArray& args = s.args();
    if (args.size() != 2 && args.size() != 3) SE_REPORT_ARGC_VARIABLE(s);
    int32_t stream = 0;
    int32_t start = 0;
    VertexBuffer* buffer = nullptr;
    SE_CHECK_ARGS(seval_to_int32(args[0], &stream) && seval_to_native_ptr(args[1], &buffer) &&
                  (args.size() == 2 || seval_to_int32(args[2], &start)));
    // The first vertex becomes a byte offset into the buffer: it cannot lie before the start.
    SE_PRECONDITION2(start >= 0, false, "%s : first vertex %d is negative", __FUNCTION__, start);
    cobj->setVertexBuffer(stream, buffer, start);
    return true;
}
SE_BIND_FUNC(js_gfx_Device_setVertexBuffer)

static bool js_gfx_Device_setIndexBuffer(se::State& s) {
    SE_NATIVE_THIS(DeviceGraphics, s, cobj);
    SE_CHECK_ARGC(s, 1);
    IndexBuffer* buffer = nullptr;
    SE_CHECK_ARGS(seval_to_native_ptr(s.args()[0], &buffer));
    cobj->setIndexBuffer(buffer);
    return true;
}
SE_BIND_FUNC(js_gfx_Device_setIndexBuffer)

static bool js_gfx_Device_setProgram(se::State& s) {
    SE_NATIVE_THIS(DeviceGraphics, s, cobj);
    SE_CHECK_ARGC(s, 1);
    Program* program = nullptr;
    SE_CHECK_ARGS(seval_to_native_ptr(s.args()[0], &program));
    cobj->setProgram(program);
    return true;
}
SE_BIND_FUNC(js_gfx_Device_setProgram)

// setTexture(sampler name, texture or null, unit).
static bool js_gfx_Device_setTexture(se::State& s) {
    SE_NATIVE_THIS(DeviceGraphics, s, cobj);
    SE_CHECK_ARGC(s, 3);
    size_t hash = 0;
    Texture* texture = nullptr;
    int32_t unit = 0;
    SE_CHECK_ARGS(nameHashOf(s.args()[0], &hash) && seval_to_native_ptr(s.args()[1], &texture) &&
                  seval_to_int32(s.args()[2], &unit));
    cobj->setTexture(hash, texture, unit);
    return true;
}
SE_BIND_FUNC(js_gfx_Device_setTexture)

// setTextureArray(sampler name, array of textures, array of units).
static bool js_gfx_Device_setTextureArray(se::State& s) {
    SE_NATIVE_THIS(DeviceGraphics, s, cobj);
    SE_CHECK_ARGC(s, 3);
    size_t hash = 0;
    SE_CHECK_ARGS(nameHashOf(s.args()[0], &hash));
    const se::Value& texturesValue = s.args()[1];
    const se::Value& unitsValue = s.args()[2];
    SE_CHECK_ARGS(texturesValue.isObject() && texturesValue.toObject()->isArray() && unitsValue.isObject() &&
                  unitsValue.toObject()->isArray());
    uint32_t textureCount = 0;
    uint32_t unitCount = 0;
    SE_CHECK_ARGS(texturesValue.toObject()->getArrayLength(&textureCount) &&
                  unitsValue.toObject()->getArrayLength(&unitCount));
    // More entries than any device has units are refused before anything is read.
    const uint32_t limit = static_cast<uint32_t>(std::max(cobj->getMaxTextureUnits(), 0));
    SE_PRECONDITION2(textureCount <= limit && unitCount <= limit, false,
                     "%s : %u textures and %u units given, the device has %u units", __FUNCTION__, textureCount,
                     unitCount, limit);
    std::vector<Texture*> textures(textureCount, nullptr);
    std::vector<int32_t> units(unitCount, 0);
    se::Value item;
    for (uint32_t i = 0; i < textureCount; ++i) {
        SE_CHECK_ARGS(texturesValue.toObject()->getArrayElement(i, &item) &&
                      seval_to_native_ptr(item, &textures[i]));
    }
    for (uint32_t i = 0; i < unitCount; ++i) {
        SE_CHECK_ARGS(unitsValue.toObject()->getArrayElement(i, &item) && item.isNumber() &&
                      seval_to_int32(item, &units[i]));
    }
    cobj->setTextureArray(hash, textures, units);
    return true;
}
SE_BIND_FUNC(js_gfx_Device_setTextureArray)

// draw(base, count): base is the first vertex, or the first index with an index buffer.
static bool js_gfx_Device_draw(se::State& s) {
    SE_NATIVE_THIS(DeviceGraphics, s, cobj);
    SE_CHECK_ARGC(s, 2);
    uint32_t base = 0;
    int32_t count = 0;
    SE_CHECK_ARGS(seval_to_uint32(s.args()[0], &base) && seval_to_int32(s.args()[1], &count));
    cobj->draw(base, count);
    return true;
}
SE_BIND_FUNC(js_gfx_Device_draw)

// Device getters answering one number.
#define JSB_GFX_DEVICE_GETTER(fnName, method) \
    static bool fnName(se::State& s) {        \
        SE_NATIVE_THIS(DeviceGraphics, s, cobj); \
        SE_CHECK_ARGC(s, 0);                  \
        s.rval().setNumber(static_cast<double>(cobj->method())); \
        return true;                          \
    }                                         \
    SE_BIND_FUNC(fnName)

JSB_GFX_DEVICE_GETTER(js_gfx_Device_getDrawCalls, getDrawCalls)
JSB_GFX_DEVICE_GETTER(js_gfx_Device_getMaxVertexTextures, getMaxVertexTextures)
JSB_GFX_DEVICE_GETTER(js_gfx_Device_getMaxFragUniforms, getMaxFragUniforms)
JSB_GFX_DEVICE_GETTER(js_gfx_Device_getMaxTextureUnits, getMaxTextureUnits)
JSB_GFX_DEVICE_GETTER(js_gfx_Device_getMaxVertexAttributes, getMaxVertexAttributes)
JSB_GFX_DEVICE_GETTER(js_gfx_Device_getMaxDrawBuffers, getMaxDrawBuffers)
JSB_GFX_DEVICE_GETTER(js_gfx_Device_getMaxColorAttachments, getMaxColorAttachments)

static bool js_register_gfx_Device(se::Object* ns) {
    se::Class* cls = se::Class::create("Device", ns, nullptr, nullptr);
    if (!cls) return false;
    static const se::FunctionEntry kFunctions[] = {
        {"setFrameBuffer", _SE(js_gfx_Device_setFrameBuffer)},
        {"setViewport", _SE(js_gfx_Device_setViewport)},
        {"setScissor", _SE(js_gfx_Device_setScissor)},
        {"enableBlend", _SE(js_gfx_Device_enableBlend)},
        {"enableDepthTest", _SE(js_gfx_Device_enableDepthTest)},
        {"enableDepthWrite", _SE(js_gfx_Device_enableDepthWrite)},
        {"enableStencilTest", _SE(js_gfx_Device_enableStencilTest)},
        {"setBlendFunc", _SE(js_gfx_Device_setBlendFunc)},
        {"setBlendFuncSeparate", _SE(js_gfx_Device_setBlendFuncSeparate)},
        {"setBlendEquation", _SE(js_gfx_Device_setBlendEquation)},
        {"setBlendEquationSeparate", _SE(js_gfx_Device_setBlendEquationSeparate)},
        {"setBlendColor", _SE(js_gfx_Device_setBlendColor)},
        {"setDepthFunc", _SE(js_gfx_Device_setDepthFunc)},
        {"setStencilFunc", _SE(js_gfx_Device_setStencilFunc)},
        {"setStencilFuncFront", _SE(js_gfx_Device_setStencilFuncFront)},
        {"setStencilFuncBack", _SE(js_gfx_Device_setStencilFuncBack)},
        {"setStencilOp", _SE(js_gfx_Device_setStencilOp)},
        {"setStencilOpFront", _SE(js_gfx_Device_setStencilOpFront)},
        {"setStencilOpBack", _SE(js_gfx_Device_setStencilOpBack)},
        {"setCullMode", _SE(js_gfx_Device_setCullMode)},
        {"setPrimitiveType", _SE(js_gfx_Device_setPrimitiveType)},
        {"setVertexBuffer", _SE(js_gfx_Device_setVertexBuffer)},
        {"setIndexBuffer", _SE(js_gfx_Device_setIndexBuffer)},
        {"setProgram", _SE(js_gfx_Device_setProgram)},
        {"setTexture", _SE(js_gfx_Device_setTexture)},
        {"setTextureArray", _SE(js_gfx_Device_setTextureArray)},
        {"draw", _SE(js_gfx_Device_draw)},
        {"getDrawCalls", _SE(js_gfx_Device_getDrawCalls)},
        {"resetDrawCalls", _SE(js_gfx_Device_resetDrawCalls)},
        {"getMaxVertexTextures", _SE(js_gfx_Device_getMaxVertexTextures)},
        {"getMaxFragUniforms", _SE(js_gfx_Device_getMaxFragUniforms)},
        {"getMaxTextureUnits", _SE(js_gfx_Device_getMaxTextureUnits)},
        {"getMaxVertexAttributes", _SE(js_gfx_Device_getMaxVertexAttributes)},
        {"getMaxDrawBuffers", _SE(js_gfx_Device_getMaxDrawBuffers)},
        {"getMaxColorAttachments", _SE(js_gfx_Device_getMaxColorAttachments)},
    };
    static const se::FunctionEntry kStatics[] = {{"getInstance", _SE(js_gfx_Device_getInstance)}};
    cls->defineFunctions(kFunctions);
    cls->defineStaticFunctions(kStatics);
    cls->defineFinalizeFunction(_SE(js_gfx_Device_finalize));
    cls->install();
    jsb_copy_class_extend("gfx", "Device");
    ClassTypeRegistry::registerClass<DeviceGraphics>(cls);
    jsb_gfx_DeviceGraphics_class = cls;
    jsb_gfx_DeviceGraphics_proto = cls->getProto();
    return true;
}

// ---------------------------------------------------------------------------------------
// FrameBuffer (init with its options object is added by the hand-written bindings)

static bool js_gfx_FrameBuffer_finalize(se::State& s) {
    releaseNative<FrameBuffer>(s);
    return true;
}
SE_BIND_FINALIZE_FUNC(js_gfx_FrameBuffer_finalize)

static bool js_gfx_FrameBuffer_constructor(se::State& s) { return constructNative<FrameBuffer>(s); }
SE_BIND_CTOR(js_gfx_FrameBuffer_constructor, _SE(js_gfx_FrameBuffer_finalize))

static bool js_gfx_FrameBuffer_getWidth(se::State& s) {
    SE_NATIVE_THIS(FrameBuffer, s, cobj);
    SE_CHECK_ARGC(s, 0);
    s.rval().setUint16(cobj->getWidth());
    return true;
}
SE_BIND_FUNC(js_gfx_FrameBuffer_getWidth)

static bool js_gfx_FrameBuffer_getHeight(se::State& s) {
    SE_NATIVE_THIS(FrameBuffer, s, cobj);
    SE_CHECK_ARGC(s, 0);
    s.rval().setUint16(cobj->getHeight());
    return true;
}
SE_BIND_FUNC(js_gfx_FrameBuffer_getHeight)

static bool js_gfx_FrameBuffer_destroy(se::State& s) {
    SE_NATIVE_THIS(FrameBuffer, s, cobj);
    SE_CHECK_ARGC(s, 0);
    cobj->destroy();
    return true;
}
SE_BIND_FUNC(js_gfx_FrameBuffer_destroy)

static bool js_register_gfx_FrameBuffer(se::Object* ns) {
    se::Class* cls = se::Class::create("FrameBuffer", ns, jsb_gfx_GraphicsHandle_proto,
                                       _SE(js_gfx_FrameBuffer_constructor));
    if (!cls) return false;
    static const se::FunctionEntry kFunctions[] = {
        {"getWidth", _SE(js_gfx_FrameBuffer_getWidth)},
        {"getHeight", _SE(js_gfx_FrameBuffer_getHeight)},
        {"destroy", _SE(js_gfx_FrameBuffer_destroy)},
    };
    cls->defineFunctions(kFunctions);
    cls->defineFinalizeFunction(_SE(js_gfx_FrameBuffer_finalize));
    cls->install();
    jsb_copy_class_extend("gfx", "FrameBuffer");
    ClassTypeRegistry::registerClass<FrameBuffer>(cls);
    jsb_gfx_FrameBuffer_class = cls;
    jsb_gfx_FrameBuffer_proto = cls->getProto();
    return true;
}

// ---------------------------------------------------------------------------------------
// RenderTarget: the base of textures and render buffers, nothing of its own.

static bool js_gfx_RenderTarget_finalize(se::State& s) {
    releaseNative<RenderTarget>(s);
    return true;
}
SE_BIND_FINALIZE_FUNC(js_gfx_RenderTarget_finalize)

static bool js_register_gfx_RenderTarget(se::Object* ns) {
    se::Class* cls = se::Class::create("RenderTarget", ns, jsb_gfx_GraphicsHandle_proto, nullptr);
    if (!cls) return false;
    cls->defineFinalizeFunction(_SE(js_gfx_RenderTarget_finalize));
    cls->install();
    jsb_copy_class_extend("gfx", "RenderTarget");
    ClassTypeRegistry::registerClass<RenderTarget>(cls);
    jsb_gfx_RenderTarget_class = cls;
    jsb_gfx_RenderTarget_proto = cls->getProto();
    return true;
}

// ---------------------------------------------------------------------------------------
// RenderBuffer

static bool js_gfx_RenderBuffer_finalize(se::State& s) {
    releaseNative<RenderBuffer>(s);
    return true;
}
SE_BIND_FINALIZE_FUNC(js_gfx_RenderBuffer_finalize)

static bool js_gfx_RenderBuffer_constructor(se::State& s) { return constructNative<RenderBuffer>(s); }
SE_BIND_CTOR(js_gfx_RenderBuffer_constructor, _SE(js_gfx_RenderBuffer_finalize))

// init(device, format, width, height) -> bool.
static bool js_gfx_RenderBuffer_init(se::State& s) {
    SE_NATIVE_THIS(RenderBuffer, s, cobj);
    SE_CHECK_ARGC(s, 4);
    DeviceGraphics* device = nullptr;
    uint32_t format = 0;
    uint16_t width = 0, height = 0;
    SE_CHECK_ARGS(requiredNative(s.args()[0], &device) && seval_to_uint32(s.args()[1], &format) &&
                  seval_to_uint16(s.args()[2], &width) && seval_to_uint16(s.args()[3], &height));
    s.rval().setBoolean(cobj->init(device, format, width, height));
    return true;
}
SE_BIND_FUNC(js_gfx_RenderBuffer_init)

static bool js_register_gfx_RenderBuffer(se::Object* ns) {
    se::Class* cls = se::Class::create("RenderBuffer", ns, jsb_gfx_RenderTarget_proto,
                                       _SE(js_gfx_RenderBuffer_constructor));
    if (!cls) return false;
    static const se::FunctionEntry kFunctions[] = {{"init", _SE(js_gfx_RenderBuffer_init)}};
    cls->defineFunctions(kFunctions);
    cls->defineFinalizeFunction(_SE(js_gfx_RenderBuffer_finalize));
    cls->install();
    jsb_copy_class_extend("gfx", "RenderBuffer");
    ClassTypeRegistry::registerClass<RenderBuffer>(cls);
    jsb_gfx_RenderBuffer_class = cls;
    jsb_gfx_RenderBuffer_proto = cls->getProto();
    return true;
}

// ---------------------------------------------------------------------------------------
// Texture: the base of textures (no script constructor).

static bool js_gfx_Texture_finalize(se::State& s) {
    releaseNative<Texture>(s);
    return true;
}
SE_BIND_FINALIZE_FUNC(js_gfx_Texture_finalize)

static bool js_gfx_Texture_getWidth(se::State& s) {
    SE_NATIVE_THIS(Texture, s, cobj);
    SE_CHECK_ARGC(s, 0);
    s.rval().setUint16(cobj->getWidth());
    return true;
}
SE_BIND_FUNC(js_gfx_Texture_getWidth)

static bool js_gfx_Texture_getHeight(se::State& s) {
    SE_NATIVE_THIS(Texture, s, cobj);
    SE_CHECK_ARGC(s, 0);
    s.rval().setUint16(cobj->getHeight());
    return true;
}
SE_BIND_FUNC(js_gfx_Texture_getHeight)

static bool js_gfx_Texture_getTarget(se::State& s) {
    SE_NATIVE_THIS(Texture, s, cobj);
    SE_CHECK_ARGC(s, 0);
    s.rval().setUint32(cobj->getTarget());
    return true;
}
SE_BIND_FUNC(js_gfx_Texture_getTarget)

static bool js_gfx_Texture_isAlphaAtlas(se::State& s) {
    SE_NATIVE_THIS(Texture, s, cobj);
    SE_CHECK_ARGC(s, 0);
    s.rval().setBoolean(cobj->isAlphaAtlas());
    return true;
}
SE_BIND_FUNC(js_gfx_Texture_isAlphaAtlas)

static bool js_gfx_Texture_setAlphaAtlas(se::State& s) {
    SE_NATIVE_THIS(Texture, s, cobj);
    SE_CHECK_ARGC(s, 1);
    bool value = false;
    SE_CHECK_ARGS(seval_to_boolean(s.args()[0], &value));
    cobj->setAlphaAtlas(value);
    return true;
}
SE_BIND_FUNC(js_gfx_Texture_setAlphaAtlas)

static bool js_register_gfx_Texture(se::Object* ns) {
    se::Class* cls = se::Class::create("Texture", ns, jsb_gfx_RenderTarget_proto, nullptr);
    if (!cls) return false;
    static const se::FunctionEntry kFunctions[] = {
        {"getWidth", _SE(js_gfx_Texture_getWidth)},
        {"getHeight", _SE(js_gfx_Texture_getHeight)},
        {"getTarget", _SE(js_gfx_Texture_getTarget)},
        {"isAlphaAtlas", _SE(js_gfx_Texture_isAlphaAtlas)},
        {"setAlphaAtlas", _SE(js_gfx_Texture_setAlphaAtlas)},
    };
    cls->defineFunctions(kFunctions);
    cls->defineFinalizeFunction(_SE(js_gfx_Texture_finalize));
    cls->install();
    jsb_copy_class_extend("gfx", "Texture");
    ClassTypeRegistry::registerClass<Texture>(cls);
    jsb_gfx_Texture_class = cls;
    jsb_gfx_Texture_proto = cls->getProto();
    return true;
}

// ---------------------------------------------------------------------------------------
// Texture2D

static bool js_gfx_Texture2D_finalize(se::State& s) {
    releaseNative<Texture2D>(s);
    return true;
}
SE_BIND_FINALIZE_FUNC(js_gfx_Texture2D_finalize)

static bool js_gfx_Texture2D_constructor(se::State& s) { return constructNative<Texture2D>(s); }
SE_BIND_CTOR(js_gfx_Texture2D_constructor, _SE(js_gfx_Texture2D_finalize))

// init(device, options) -> bool.
static bool js_gfx_Texture2D_init(se::State& s) {
    SE_NATIVE_THIS(Texture2D, s, cobj);
    SE_CHECK_ARGC(s, 2);
    DeviceGraphics* device = nullptr;
    Texture::Options options;
    SE_CHECK_ARGS(requiredNative(s.args()[0], &device) && seval_to_TextureOptions(s.args()[1], &options));
    s.rval().setBoolean(cobj->init(device, options));
    return true;
}
SE_BIND_FUNC(js_gfx_Texture2D_init)

static bool js_gfx_Texture2D_update(se::State& s) {
    SE_NATIVE_THIS(Texture2D, s, cobj);
    SE_CHECK_ARGC(s, 1);
    Texture::Options options;
    SE_CHECK_ARGS(seval_to_TextureOptions(s.args()[0], &options));
    cobj->update(options);
    return true;
}
SE_BIND_FUNC(js_gfx_Texture2D_update)

static bool js_gfx_Texture2D_updateImage(se::State& s) {
    SE_NATIVE_THIS(Texture2D, s, cobj);
    SE_CHECK_ARGC(s, 1);
    Texture::ImageOption option;
    SE_CHECK_ARGS(seval_to_TextureImageOption(s.args()[0], &option));
    cobj->updateImage(option);
    return true;
}
SE_BIND_FUNC(js_gfx_Texture2D_updateImage)

static bool js_gfx_Texture2D_updateSubImage(se::State& s) {
    SE_NATIVE_THIS(Texture2D, s, cobj);
    SE_CHECK_ARGC(s, 1);
    Texture::SubImageOption option;
    SE_CHECK_ARGS(seval_to_TextureSubImageOption(s.args()[0], &option));
    cobj->updateSubImage(option);
    return true;
}
SE_BIND_FUNC(js_gfx_Texture2D_updateSubImage)

static bool js_register_gfx_Texture2D(se::Object* ns) {
    se::Class* cls = se::Class::create("Texture2D", ns, jsb_gfx_Texture_proto, _SE(js_gfx_Texture2D_constructor));
    if (!cls) return false;
    static const se::FunctionEntry kFunctions[] = {
        {"init", _SE(js_gfx_Texture2D_init)},
        {"update", _SE(js_gfx_Texture2D_update)},
        {"updateImage", _SE(js_gfx_Texture2D_updateImage)},
        {"updateSubImage", _SE(js_gfx_Texture2D_updateSubImage)},
    };
    cls->defineFunctions(kFunctions);
    cls->defineFinalizeFunction(_SE(js_gfx_Texture2D_finalize));
    cls->install();
    jsb_copy_class_extend("gfx", "Texture2D");
    ClassTypeRegistry::registerClass<Texture2D>(cls);
    jsb_gfx_Texture2D_class = cls;
    jsb_gfx_Texture2D_proto = cls->getProto();
    return true;
}

// ---------------------------------------------------------------------------------------
// Program

static bool js_gfx_Program_finalize(se::State& s) {
    releaseNative<Program>(s);
    return true;
}
SE_BIND_FINALIZE_FUNC(js_gfx_Program_finalize)

static bool js_gfx_Program_constructor(se::State& s) { return constructNative<Program>(s); }
SE_BIND_CTOR(js_gfx_Program_constructor, _SE(js_gfx_Program_finalize))

// init(device, vertex source, fragment source) -> bool.
static bool js_gfx_Program_init(se::State& s) {
    SE_NATIVE_THIS(Program, s, cobj);
    SE_CHECK_ARGC(s, 3);
    DeviceGraphics* device = nullptr;
    SE_CHECK_ARGS(seval_to_native_ptr(s.args()[0], &device) && s.args()[1].isString() && s.args()[2].isString());
    s.rval().setBoolean(cobj->init(device, s.args()[1].toString(), s.args()[2].toString()));
    return true;
}
SE_BIND_FUNC(js_gfx_Program_init)

static bool js_gfx_Program_link(se::State& s) {
    SE_NATIVE_THIS(Program, s, cobj);
    SE_CHECK_ARGC(s, 0);
    cobj->link();
    return true;
}
SE_BIND_FUNC(js_gfx_Program_link)

static bool js_gfx_Program_getID(se::State& s) {
    SE_NATIVE_THIS(Program, s, cobj);
    SE_CHECK_ARGC(s, 0);
    s.rval().setUint32(cobj->getID());
    return true;
}
SE_BIND_FUNC(js_gfx_Program_getID)

static bool js_register_gfx_Program(se::Object* ns) {
    se::Class* cls = se::Class::create("Program", ns, jsb_gfx_GraphicsHandle_proto, _SE(js_gfx_Program_constructor));
    if (!cls) return false;
    static const se::FunctionEntry kFunctions[] = {
        {"init", _SE(js_gfx_Program_init)},
        {"link", _SE(js_gfx_Program_link)},
        {"getID", _SE(js_gfx_Program_getID)},
    };
    cls->defineFunctions(kFunctions);
    cls->defineFinalizeFunction(_SE(js_gfx_Program_finalize));
    cls->install();
    jsb_copy_class_extend("gfx", "Program");
    ClassTypeRegistry::registerClass<Program>(cls);
    jsb_gfx_Program_class = cls;
    jsb_gfx_Program_proto = cls->getProto();
    return true;
}

// ---------------------------------------------------------------------------------------

bool register_all_gfx(se::Object* global) {
    se::Value nsVal;
    if (!global->getProperty("gfx", &nsVal) || !nsVal.isObject()) {
        se::RootedObject created(se::Object::createPlainObject());
        nsVal.setObject(created.get(), true);
        global->setProperty("gfx", nsVal);
    }
    se::Object* ns = nsVal.toObject();

    js_register_gfx_GraphicsHandle(ns);
    js_register_gfx_IndexBuffer(ns);
    js_register_gfx_VertexBuffer(ns);
    js_register_gfx_Device(ns);
    js_register_gfx_FrameBuffer(ns);
    js_register_gfx_RenderTarget(ns);
    js_register_gfx_RenderBuffer(ns);
    js_register_gfx_Texture(ns);
    js_register_gfx_Texture2D(ns);
    js_register_gfx_Program(ns);
    se::ScriptEngine::getInstance()->clearException();
    return true;
}
