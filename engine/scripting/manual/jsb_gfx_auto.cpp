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
#include "engine/scripting/manual/jsb_binding.h"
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

using jsb_binding::NonNull;

// A uniform or sampler name as scripts give it: its text, hashed as every uniform name is.
struct UniformName {
    size_t hash = 0;
};

bool seval_to_UniformName(const se::Value& v, UniformName* out) {
    if (!v.isString()) return false;
    out->hash = engine::renderer::hashName(v.toString());
    return true;
}

// Shader source text: script strings only (other values are refused, not turned into text).
struct SourceText {
    std::string text;
};

bool seval_to_SourceText(const se::Value& v, SourceText* out) {
    if (!v.isString()) return false;
    out->text = v.toString();
    return true;
}

}  // namespace

JSB_CONVERTER_FROM(UniformName, seval_to_UniformName)
JSB_CONVERTER_FROM(SourceText, seval_to_SourceText)

namespace {

// Every class here is reference counted: the script object holds one reference, released by its
// finaliser.

// ---------------------------------------------------------------------------------------
// GraphicsHandle

SE_BIND_REF_FINALIZER(js_gfx_GraphicsHandle_finalize, GraphicsHandle)
SE_BIND_METHOD_AUTO(js_gfx_GraphicsHandle_getHandle, &GraphicsHandle::getHandle)

const se::FunctionEntry kGraphicsHandleFunctions[] = {{"getHandle", _SE(js_gfx_GraphicsHandle_getHandle)}};

// ---------------------------------------------------------------------------------------
// IndexBuffer and VertexBuffer (init, update and the fields are added by the hand-written
// bindings)

SE_BIND_REF_FINALIZER(js_gfx_IndexBuffer_finalize, IndexBuffer)
SE_BIND_REF_CTOR(js_gfx_IndexBuffer_constructor, IndexBuffer, _SE(js_gfx_IndexBuffer_finalize))
SE_BIND_METHOD_AUTO(js_gfx_IndexBuffer_destroy, &IndexBuffer::destroy)

const se::FunctionEntry kIndexBufferFunctions[] = {{"destroy", _SE(js_gfx_IndexBuffer_destroy)}};

SE_BIND_REF_FINALIZER(js_gfx_VertexBuffer_finalize, VertexBuffer)
SE_BIND_REF_CTOR(js_gfx_VertexBuffer_constructor, VertexBuffer, _SE(js_gfx_VertexBuffer_finalize))
SE_BIND_METHOD_AUTO(js_gfx_VertexBuffer_destroy, &VertexBuffer::destroy)

const se::FunctionEntry kVertexBufferFunctions[] = {{"destroy", _SE(js_gfx_VertexBuffer_destroy)}};

// ---------------------------------------------------------------------------------------
// Device: the graphics device singleton (no script constructor; gfx.Device.getInstance()).
// clear and setUniform are added by the hand-written bindings.

SE_BIND_REF_FINALIZER(js_gfx_Device_finalize, DeviceGraphics)

static bool js_gfx_Device_getInstance(se::State& s) {
    SE_CHECK_ARGC(s, 0);
    DeviceGraphics* device = DeviceGraphics::getInstance();
    SE_PRECONDITION(device, false, "The graphics device could not be created");
    SE_PRECONDITION(native_ptr_to_seval(device, jsb_gfx_DeviceGraphics_class, &s.rval()), false,
                     "Can not hand the graphics device to scripts");
    return true;
}
SE_BIND_FUNC(js_gfx_Device_getInstance)

using BlendColorRGBA = void (DeviceGraphics::*)(uint32_t);
using BlendColorChannels = void (DeviceGraphics::*)(uint8_t, uint8_t, uint8_t, uint8_t);

// setTexture(sampler name, texture or null, unit).
void setTexture(DeviceGraphics* device, const UniformName& name, Texture* texture, int32_t unit) {
    device->setTexture(name.hash, texture, unit);
}

// draw(base, count): base is the first vertex, or the first index with an index buffer.
void draw(DeviceGraphics* device, uint32_t base, int32_t count) { device->draw(base, count); }

SE_BIND_METHOD_AUTO(js_gfx_Device_setFrameBuffer, &DeviceGraphics::setFrameBuffer)
SE_BIND_METHOD_AUTO(js_gfx_Device_setViewport, &DeviceGraphics::setViewport)
SE_BIND_METHOD_AUTO(js_gfx_Device_setScissor, &DeviceGraphics::setScissor)
SE_BIND_METHOD_AUTO(js_gfx_Device_enableBlend, &DeviceGraphics::enableBlend)
SE_BIND_METHOD_AUTO(js_gfx_Device_enableDepthTest, &DeviceGraphics::enableDepthTest)
SE_BIND_METHOD_AUTO(js_gfx_Device_enableDepthWrite, &DeviceGraphics::enableDepthWrite)
SE_BIND_METHOD_AUTO(js_gfx_Device_enableStencilTest, &DeviceGraphics::enableStencilTest)
SE_BIND_METHOD_AUTO(js_gfx_Device_setBlendFunc, &DeviceGraphics::setBlendFunc)
SE_BIND_METHOD_AUTO(js_gfx_Device_setBlendFuncSeparate, &DeviceGraphics::setBlendFuncSeparate)
SE_BIND_METHOD_AUTO(js_gfx_Device_setBlendEquation, &DeviceGraphics::setBlendEquation)
SE_BIND_METHOD_AUTO(js_gfx_Device_setBlendEquationSeparate, &DeviceGraphics::setBlendEquationSeparate)
// setBlendColor(rgba) with R in the top byte, or setBlendColor(r, g, b, a).
SE_BIND_METHOD_OVERLOADS(js_gfx_Device_setBlendColor, static_cast<BlendColorRGBA>(&DeviceGraphics::setBlendColor),
                         static_cast<BlendColorChannels>(&DeviceGraphics::setBlendColor))
SE_BIND_METHOD_AUTO(js_gfx_Device_setDepthFunc, &DeviceGraphics::setDepthFunc)
SE_BIND_METHOD_AUTO(js_gfx_Device_setStencilFunc, &DeviceGraphics::setStencilFunc)
SE_BIND_METHOD_AUTO(js_gfx_Device_setStencilFuncFront, &DeviceGraphics::setStencilFuncFront)
SE_BIND_METHOD_AUTO(js_gfx_Device_setStencilFuncBack, &DeviceGraphics::setStencilFuncBack)
SE_BIND_METHOD_AUTO(js_gfx_Device_setStencilOp, &DeviceGraphics::setStencilOp)
SE_BIND_METHOD_AUTO(js_gfx_Device_setStencilOpFront, &DeviceGraphics::setStencilOpFront)
SE_BIND_METHOD_AUTO(js_gfx_Device_setStencilOpBack, &DeviceGraphics::setStencilOpBack)
SE_BIND_METHOD_AUTO(js_gfx_Device_setCullMode, &DeviceGraphics::setCullMode)
SE_BIND_METHOD_AUTO(js_gfx_Device_setPrimitiveType, &DeviceGraphics::setPrimitiveType)
SE_BIND_METHOD_AUTO(js_gfx_Device_setIndexBuffer, &DeviceGraphics::setIndexBuffer)
SE_BIND_METHOD_AUTO(js_gfx_Device_setProgram, &DeviceGraphics::setProgram)
SE_BIND_METHOD_AUTO(js_gfx_Device_setTexture, &setTexture)
SE_BIND_METHOD_AUTO(js_gfx_Device_draw, &draw)
SE_BIND_METHOD_AUTO(js_gfx_Device_getDrawCalls, &DeviceGraphics::getDrawCalls)
SE_BIND_METHOD_AUTO(js_gfx_Device_resetDrawCalls, &DeviceGraphics::resetDrawCalls)
SE_BIND_METHOD_AUTO(js_gfx_Device_getMaxVertexTextures, &DeviceGraphics::getMaxVertexTextures)
SE_BIND_METHOD_AUTO(js_gfx_Device_getMaxFragUniforms, &DeviceGraphics::getMaxFragUniforms)
SE_BIND_METHOD_AUTO(js_gfx_Device_getMaxTextureUnits, &DeviceGraphics::getMaxTextureUnits)
SE_BIND_METHOD_AUTO(js_gfx_Device_getMaxVertexAttributes, &DeviceGraphics::getMaxVertexAttributes)
SE_BIND_METHOD_AUTO(js_gfx_Device_getMaxDrawBuffers, &DeviceGraphics::getMaxDrawBuffers)
SE_BIND_METHOD_AUTO(js_gfx_Device_getMaxColorAttachments, &DeviceGraphics::getMaxColorAttachments)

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
    SE_PRECONDITION(start >= 0, false, "%s : first vertex %d is negative", __FUNCTION__, start);
    cobj->setVertexBuffer(stream, buffer, start);
    return true;
}
SE_BIND_FUNC(js_gfx_Device_setVertexBuffer)

// setTextureArray(sampler name, array of textures, array of units).
static bool js_gfx_Device_setTextureArray(se::State& s) {
    SE_NATIVE_THIS(DeviceGraphics, s, cobj);
    SE_CHECK_ARGC(s, 3);
    UniformName name;
    SE_CHECK_ARGS(seval_to_UniformName(s.args()[0], &name));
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
    SE_PRECONDITION(textureCount <= limit && unitCount <= limit, false,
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
    cobj->setTextureArray(name.hash, textures, units);
    return true;
}
SE_BIND_FUNC(js_gfx_Device_setTextureArray)

const se::FunctionEntry kDeviceFunctions[] = {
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
const se::FunctionEntry kDeviceStatics[] = {{"getInstance", _SE(js_gfx_Device_getInstance)}};

// ---------------------------------------------------------------------------------------
// FrameBuffer (init with its options object is added by the hand-written bindings)

SE_BIND_REF_FINALIZER(js_gfx_FrameBuffer_finalize, FrameBuffer)
SE_BIND_REF_CTOR(js_gfx_FrameBuffer_constructor, FrameBuffer, _SE(js_gfx_FrameBuffer_finalize))
SE_BIND_METHOD_AUTO(js_gfx_FrameBuffer_getWidth, &FrameBuffer::getWidth)
SE_BIND_METHOD_AUTO(js_gfx_FrameBuffer_getHeight, &FrameBuffer::getHeight)
SE_BIND_METHOD_AUTO(js_gfx_FrameBuffer_destroy, &FrameBuffer::destroy)

const se::FunctionEntry kFrameBufferFunctions[] = {
    {"getWidth", _SE(js_gfx_FrameBuffer_getWidth)},
    {"getHeight", _SE(js_gfx_FrameBuffer_getHeight)},
    {"destroy", _SE(js_gfx_FrameBuffer_destroy)},
};

// ---------------------------------------------------------------------------------------
// RenderTarget: the base of textures and render buffers, nothing of its own.

SE_BIND_REF_FINALIZER(js_gfx_RenderTarget_finalize, RenderTarget)

// ---------------------------------------------------------------------------------------
// RenderBuffer

SE_BIND_REF_FINALIZER(js_gfx_RenderBuffer_finalize, RenderBuffer)
SE_BIND_REF_CTOR(js_gfx_RenderBuffer_constructor, RenderBuffer, _SE(js_gfx_RenderBuffer_finalize))

// init(device, format, width, height) -> bool.
bool initRenderBuffer(RenderBuffer* buffer, NonNull<DeviceGraphics> device, GLenum format, uint16_t width,
                      uint16_t height) {
    return buffer->init(device, format, width, height);
}
SE_BIND_METHOD_AUTO(js_gfx_RenderBuffer_init, &initRenderBuffer)

const se::FunctionEntry kRenderBufferFunctions[] = {{"init", _SE(js_gfx_RenderBuffer_init)}};

// ---------------------------------------------------------------------------------------
// Texture: the base of textures (no script constructor).

SE_BIND_REF_FINALIZER(js_gfx_Texture_finalize, Texture)
SE_BIND_METHOD_AUTO(js_gfx_Texture_getWidth, &Texture::getWidth)
SE_BIND_METHOD_AUTO(js_gfx_Texture_getHeight, &Texture::getHeight)
SE_BIND_METHOD_AUTO(js_gfx_Texture_getTarget, &Texture::getTarget)
SE_BIND_METHOD_AUTO(js_gfx_Texture_isAlphaAtlas, &Texture::isAlphaAtlas)
SE_BIND_METHOD_AUTO(js_gfx_Texture_setAlphaAtlas, &Texture::setAlphaAtlas)

const se::FunctionEntry kTextureFunctions[] = {
    {"getWidth", _SE(js_gfx_Texture_getWidth)},
    {"getHeight", _SE(js_gfx_Texture_getHeight)},
    {"getTarget", _SE(js_gfx_Texture_getTarget)},
    {"isAlphaAtlas", _SE(js_gfx_Texture_isAlphaAtlas)},
    {"setAlphaAtlas", _SE(js_gfx_Texture_setAlphaAtlas)},
};

// ---------------------------------------------------------------------------------------
// Texture2D

SE_BIND_REF_FINALIZER(js_gfx_Texture2D_finalize, Texture2D)
SE_BIND_REF_CTOR(js_gfx_Texture2D_constructor, Texture2D, _SE(js_gfx_Texture2D_finalize))

// init(device, options) -> bool.
bool initTexture2D(Texture2D* texture, NonNull<DeviceGraphics> device, Texture::Options& options) {
    return texture->init(device, options);
}
SE_BIND_METHOD_AUTO(js_gfx_Texture2D_init, &initTexture2D)
SE_BIND_METHOD_AUTO(js_gfx_Texture2D_update, &Texture2D::update)
SE_BIND_METHOD_AUTO(js_gfx_Texture2D_updateImage, &Texture2D::updateImage)
SE_BIND_METHOD_AUTO(js_gfx_Texture2D_updateSubImage, &Texture2D::updateSubImage)

const se::FunctionEntry kTexture2DFunctions[] = {
    {"init", _SE(js_gfx_Texture2D_init)},
    {"update", _SE(js_gfx_Texture2D_update)},
    {"updateImage", _SE(js_gfx_Texture2D_updateImage)},
    {"updateSubImage", _SE(js_gfx_Texture2D_updateSubImage)},
};

// ---------------------------------------------------------------------------------------
// Program

SE_BIND_REF_FINALIZER(js_gfx_Program_finalize, Program)
SE_BIND_REF_CTOR(js_gfx_Program_constructor, Program, _SE(js_gfx_Program_finalize))

// init(device, vertex source, fragment source) -> bool.
bool initProgram(Program* program, DeviceGraphics* device, const SourceText& vertex, const SourceText& fragment) {
    return program->init(device, vertex.text, fragment.text);
}
SE_BIND_METHOD_AUTO(js_gfx_Program_init, &initProgram)
SE_BIND_METHOD_AUTO(js_gfx_Program_link, &Program::link)
SE_BIND_METHOD_AUTO(js_gfx_Program_getID, &Program::getID)

const se::FunctionEntry kProgramFunctions[] = {
    {"init", _SE(js_gfx_Program_init)},
    {"link", _SE(js_gfx_Program_link)},
    {"getID", _SE(js_gfx_Program_getID)},
};

// ---------------------------------------------------------------------------------------
// Registration: each class on the namespace "gfx", with the scripts' `extend`.

template <typename T>
jsb_binding::ClassRegistration<T> gfxClass(const char* name, se::Object* ns, se::Object* parentProto,
                                           v8::FunctionCallback ctor, se::FinalizeFunction finalize) {
    jsb_binding::ClassRegistration<T> registration(name, ns, parentProto, ctor);
    registration.finalizer(finalize).extendable("gfx");
    return registration;
}

}  // namespace

// ---------------------------------------------------------------------------------------

bool register_all_gfx(se::Object* global) {
    se::Value nsVal;
    if (!global->getProperty("gfx", &nsVal) || !nsVal.isObject()) {
        se::RootedObject created(se::Object::createPlainObject());
        nsVal.setObject(created.get(), true);
        global->setProperty("gfx", nsVal);
    }
    se::Object* ns = nsVal.toObject();

    gfxClass<GraphicsHandle>("GraphicsHandle", ns, nullptr, nullptr, _SE(js_gfx_GraphicsHandle_finalize))
        .functions(kGraphicsHandleFunctions)
        .install(&jsb_gfx_GraphicsHandle_class, &jsb_gfx_GraphicsHandle_proto);
    gfxClass<IndexBuffer>("IndexBuffer", ns, jsb_gfx_GraphicsHandle_proto, _SE(js_gfx_IndexBuffer_constructor),
                          _SE(js_gfx_IndexBuffer_finalize))
        .functions(kIndexBufferFunctions)
        .install(&jsb_gfx_IndexBuffer_class, &jsb_gfx_IndexBuffer_proto);
    gfxClass<VertexBuffer>("VertexBuffer", ns, jsb_gfx_GraphicsHandle_proto, _SE(js_gfx_VertexBuffer_constructor),
                           _SE(js_gfx_VertexBuffer_finalize))
        .functions(kVertexBufferFunctions)
        .install(&jsb_gfx_VertexBuffer_class, &jsb_gfx_VertexBuffer_proto);
    gfxClass<DeviceGraphics>("Device", ns, nullptr, nullptr, _SE(js_gfx_Device_finalize))
        .functions(kDeviceFunctions)
        .statics(kDeviceStatics)
        .install(&jsb_gfx_DeviceGraphics_class, &jsb_gfx_DeviceGraphics_proto);
    gfxClass<FrameBuffer>("FrameBuffer", ns, jsb_gfx_GraphicsHandle_proto, _SE(js_gfx_FrameBuffer_constructor),
                          _SE(js_gfx_FrameBuffer_finalize))
        .functions(kFrameBufferFunctions)
        .install(&jsb_gfx_FrameBuffer_class, &jsb_gfx_FrameBuffer_proto);
    gfxClass<RenderTarget>("RenderTarget", ns, jsb_gfx_GraphicsHandle_proto, nullptr,
                           _SE(js_gfx_RenderTarget_finalize))
        .install(&jsb_gfx_RenderTarget_class, &jsb_gfx_RenderTarget_proto);
    gfxClass<RenderBuffer>("RenderBuffer", ns, jsb_gfx_RenderTarget_proto, _SE(js_gfx_RenderBuffer_constructor),
                           _SE(js_gfx_RenderBuffer_finalize))
        .functions(kRenderBufferFunctions)
        .install(&jsb_gfx_RenderBuffer_class, &jsb_gfx_RenderBuffer_proto);
    gfxClass<Texture>("Texture", ns, jsb_gfx_RenderTarget_proto, nullptr, _SE(js_gfx_Texture_finalize))
        .functions(kTextureFunctions)
        .install(&jsb_gfx_Texture_class, &jsb_gfx_Texture_proto);
    gfxClass<Texture2D>("Texture2D", ns, jsb_gfx_Texture_proto, _SE(js_gfx_Texture2D_constructor),
                        _SE(js_gfx_Texture2D_finalize))
        .functions(kTexture2DFunctions)
        .install(&jsb_gfx_Texture2D_class, &jsb_gfx_Texture2D_proto);
    gfxClass<Program>("Program", ns, jsb_gfx_GraphicsHandle_proto, _SE(js_gfx_Program_constructor),
                      _SE(js_gfx_Program_finalize))
        .functions(kProgramFunctions)
        .install(&jsb_gfx_Program_class, &jsb_gfx_Program_proto);
    return true;
}
