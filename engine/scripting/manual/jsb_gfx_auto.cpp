/*
 * Exposes the renderer's graphics objects to scripts on the global gfx namespace: index and vertex
 * buffers, frame and render buffers, textures, shader programs and the device singleton. Plain
 * members go straight through the binding macros. Small adapters reshape arguments, such as
 * hashing sampler names or taking shader text only from strings. Two device methods are
 * hand-written where arguments need count and range checks. Each class gets a finaliser that
 * releases the script object's reference, a constructor where scripts may create it, and a
 * prototype chained to its base's. register_all_gfx installs classes base-first, because each
 * derived class takes its parent's stored prototype.
 */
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

// Each class and prototype pair is filled by install in register_all_gfx. A prototype stays null
// until its class is installed, and classes installed later read it as their parent.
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
    // Only the hash is kept; the name text is not stored, and the device calls below receive just
    // this number.
    size_t hash = 0;
};

// A non-string fails the conversion instead of being coerced, so a number given as a sampler name
// is an argument error.
bool seval_to_UniformName(const se::Value& v, UniformName* out) {
    if (!v.isString()) return false;
    out->hash = engine::renderer::hashName(v.toString());
    return true;
}

// Shader source text: script strings only (other values are refused, not turned into text).
struct SourceText {
    // An owned copy of the script string, so Program::init reads text that no longer depends on
    // the script value.
    std::string text;
};

// Same refusal rule as UniformName: a number or object fails instead of being turned into source
// text.
bool seval_to_SourceText(const se::Value& v, SourceText* out) {
    if (!v.isString()) return false;
    out->text = v.toString();
    return true;
}

}  // namespace

// Registers the two converters with the binding macros. setTexture, which takes a UniformName, and
// initProgram, which takes SourceText, accept script values through them.
JSB_CONVERTER_FROM(UniformName, seval_to_UniformName)
JSB_CONVERTER_FROM(SourceText, seval_to_SourceText)

namespace {

// Every class here is reference counted: the script object holds one reference, released by its
// finaliser.

// ---------------------------------------------------------------------------------------
// GraphicsHandle

JSB_BIND_REF_FINALIZER(js_gfx_GraphicsHandle_finalize, GraphicsHandle)
JSB_BIND_METHOD(js_gfx_GraphicsHandle_getHandle, &GraphicsHandle::getHandle)

const se::FunctionEntry kGraphicsHandleFunctions[] = {{"getHandle", SCRIPT_WRAPPER(js_gfx_GraphicsHandle_getHandle)}};

// ---------------------------------------------------------------------------------------
// IndexBuffer and VertexBuffer (init, update and the fields are added by the hand-written
// bindings)

JSB_BIND_REF_FINALIZER(js_gfx_IndexBuffer_finalize, IndexBuffer)
JSB_BIND_REF_CONSTRUCTOR(js_gfx_IndexBuffer_constructor, IndexBuffer, SCRIPT_WRAPPER(js_gfx_IndexBuffer_finalize))
JSB_BIND_METHOD(js_gfx_IndexBuffer_destroy, &IndexBuffer::destroy)

const se::FunctionEntry kIndexBufferFunctions[] = {{"destroy", SCRIPT_WRAPPER(js_gfx_IndexBuffer_destroy)}};

// As with IndexBuffer, the finaliser is declared first because the constructor macro refers to its
// wrapper.
JSB_BIND_REF_FINALIZER(js_gfx_VertexBuffer_finalize, VertexBuffer)
JSB_BIND_REF_CONSTRUCTOR(js_gfx_VertexBuffer_constructor, VertexBuffer, SCRIPT_WRAPPER(js_gfx_VertexBuffer_finalize))
JSB_BIND_METHOD(js_gfx_VertexBuffer_destroy, &VertexBuffer::destroy)

const se::FunctionEntry kVertexBufferFunctions[] = {{"destroy", SCRIPT_WRAPPER(js_gfx_VertexBuffer_destroy)}};

// ---------------------------------------------------------------------------------------
// Device: the graphics device singleton (no script constructor; gfx.Device.getInstance()).
// clear and setUniform are added by the hand-written bindings.

JSB_BIND_REF_FINALIZER(js_gfx_Device_finalize, DeviceGraphics)

static bool js_gfx_Device_getInstance(se::State& s) {
    // getInstance takes no arguments, and any extra argument is an error rather than ignored.
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    DeviceGraphics* device = DeviceGraphics::getInstance();
    // Wrapping uses jsb_gfx_DeviceGraphics_class, so register_all_gfx must already have run. A
    // null device, or a failed wrap, fails the call with its message.
    SCRIPT_REQUIRE(device, false, "The graphics device could not be created");
    SCRIPT_REQUIRE(native_ptr_to_seval(device, jsb_gfx_DeviceGraphics_class, &s.rval()), false,
                     "Can not hand the graphics device to scripts");
    return true;
}
SCRIPT_METHOD_WRAPPER(js_gfx_Device_getInstance)

using BlendColorRGBA = void (DeviceGraphics::*)(uint32_t);
using BlendColorChannels = void (DeviceGraphics::*)(uint8_t, uint8_t, uint8_t, uint8_t);

// setTexture(sampler name, texture or null, unit).
void setTexture(DeviceGraphics* device, const UniformName& name, Texture* texture, int32_t unit) {
    // The converter has already hashed the name, so the device receives name.hash and never the
    // text.
    device->setTexture(name.hash, texture, unit);
}

// draw(base, count): base is the first vertex, or the first index with an index buffer.
void draw(DeviceGraphics* device, uint32_t base, int32_t count) { device->draw(base, count); }

// In this run of one-to-one bindings, setBlendColor needs static_cast to a member-pointer type.
// The name is overloaded, so a bare &DeviceGraphics::setBlendColor would be ambiguous.
JSB_BIND_METHOD(js_gfx_Device_setFrameBuffer, &DeviceGraphics::setFrameBuffer)
JSB_BIND_METHOD(js_gfx_Device_setViewport, &DeviceGraphics::setViewport)
JSB_BIND_METHOD(js_gfx_Device_setScissor, &DeviceGraphics::setScissor)
JSB_BIND_METHOD(js_gfx_Device_enableBlend, &DeviceGraphics::enableBlend)
JSB_BIND_METHOD(js_gfx_Device_enableDepthTest, &DeviceGraphics::enableDepthTest)
JSB_BIND_METHOD(js_gfx_Device_enableDepthWrite, &DeviceGraphics::enableDepthWrite)
JSB_BIND_METHOD(js_gfx_Device_enableStencilTest, &DeviceGraphics::enableStencilTest)
JSB_BIND_METHOD(js_gfx_Device_setBlendFunc, &DeviceGraphics::setBlendFunc)
JSB_BIND_METHOD(js_gfx_Device_setBlendFuncSeparate, &DeviceGraphics::setBlendFuncSeparate)
JSB_BIND_METHOD(js_gfx_Device_setBlendEquation, &DeviceGraphics::setBlendEquation)
JSB_BIND_METHOD(js_gfx_Device_setBlendEquationSeparate, &DeviceGraphics::setBlendEquationSeparate)
// setBlendColor(rgba) with R in the top byte, or setBlendColor(r, g, b, a).
JSB_BIND_METHOD_OVERLOADS(js_gfx_Device_setBlendColor, static_cast<BlendColorRGBA>(&DeviceGraphics::setBlendColor),
                         static_cast<BlendColorChannels>(&DeviceGraphics::setBlendColor))
JSB_BIND_METHOD(js_gfx_Device_setDepthFunc, &DeviceGraphics::setDepthFunc)
JSB_BIND_METHOD(js_gfx_Device_setStencilFunc, &DeviceGraphics::setStencilFunc)
JSB_BIND_METHOD(js_gfx_Device_setStencilFuncFront, &DeviceGraphics::setStencilFuncFront)
JSB_BIND_METHOD(js_gfx_Device_setStencilFuncBack, &DeviceGraphics::setStencilFuncBack)
JSB_BIND_METHOD(js_gfx_Device_setStencilOp, &DeviceGraphics::setStencilOp)
JSB_BIND_METHOD(js_gfx_Device_setStencilOpFront, &DeviceGraphics::setStencilOpFront)
JSB_BIND_METHOD(js_gfx_Device_setStencilOpBack, &DeviceGraphics::setStencilOpBack)
JSB_BIND_METHOD(js_gfx_Device_setCullMode, &DeviceGraphics::setCullMode)
JSB_BIND_METHOD(js_gfx_Device_setPrimitiveType, &DeviceGraphics::setPrimitiveType)
JSB_BIND_METHOD(js_gfx_Device_setIndexBuffer, &DeviceGraphics::setIndexBuffer)
JSB_BIND_METHOD(js_gfx_Device_setProgram, &DeviceGraphics::setProgram)
JSB_BIND_METHOD(js_gfx_Device_setTexture, &setTexture)
JSB_BIND_METHOD(js_gfx_Device_draw, &draw)
JSB_BIND_METHOD(js_gfx_Device_getDrawCalls, &DeviceGraphics::getDrawCalls)
JSB_BIND_METHOD(js_gfx_Device_resetDrawCalls, &DeviceGraphics::resetDrawCalls)
JSB_BIND_METHOD(js_gfx_Device_getMaxVertexTextures, &DeviceGraphics::getMaxVertexTextures)
JSB_BIND_METHOD(js_gfx_Device_getMaxFragUniforms, &DeviceGraphics::getMaxFragUniforms)
JSB_BIND_METHOD(js_gfx_Device_getMaxTextureUnits, &DeviceGraphics::getMaxTextureUnits)
JSB_BIND_METHOD(js_gfx_Device_getMaxVertexAttributes, &DeviceGraphics::getMaxVertexAttributes)
JSB_BIND_METHOD(js_gfx_Device_getMaxDrawBuffers, &DeviceGraphics::getMaxDrawBuffers)
JSB_BIND_METHOD(js_gfx_Device_getMaxColorAttachments, &DeviceGraphics::getMaxColorAttachments)

// setVertexBuffer(stream, buffer[, first vertex]); a null buffer empties the stream.
static bool js_gfx_Device_setVertexBuffer(se::State& s) {
    // Hand-written because the third argument is optional and must be checked for sign before
    // reaching the device.
    SCRIPT_NATIVE_THIS(DeviceGraphics, s, nativeThis);
    const se::ValueArray& args = s.args();
    // Only two or three arguments are accepted, and start keeps 0 when the third is absent. For
    // example, (0, vb) binds stream 0 from vertex 0, (1, vb, 4) binds stream 1 from vertex 4, and
    // (1, vb, -1) is refused below.
    if (args.size() != 2 && args.size() != 3) SCRIPT_REFUSE_ARG_COUNT(s);
    int32_t stream = 0;
    int32_t start = 0;
    VertexBuffer* buffer = nullptr;
    // The conversions run left to right and stop at the first failure. args[2] is read only when
    // it is present.
    SCRIPT_REQUIRE_ARGS(seval_to_int32(args[0], &stream) && seval_to_native_ptr(args[1], &buffer) &&
                  (args.size() == 2 || seval_to_int32(args[2], &start)));
    // The first vertex becomes a byte offset into the buffer: it cannot lie before the start.
    SCRIPT_REQUIRE(start >= 0, false, "%s : first vertex %d is negative", __FUNCTION__, start);
    nativeThis->setVertexBuffer(stream, buffer, start);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_gfx_Device_setVertexBuffer)

// setTextureArray(sampler name, array of textures, array of units).
static bool js_gfx_Device_setTextureArray(se::State& s) {
    // Both arrays are validated, measured, bounded and fully converted before the device is
    // called, so a bad entry leaves the device's texture state as it was.
    SCRIPT_NATIVE_THIS(DeviceGraphics, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 3);
    UniformName name;
    SCRIPT_REQUIRE_ARGS(seval_to_UniformName(s.args()[0], &name));
    const se::Value& texturesValue = s.args()[1];
    const se::Value& unitsValue = s.args()[2];
    SCRIPT_REQUIRE_ARGS(texturesValue.isObject() && texturesValue.toObject()->isArray() && unitsValue.isObject() &&
                  unitsValue.toObject()->isArray());
    uint32_t textureCount = 0;
    uint32_t unitCount = 0;
    SCRIPT_REQUIRE_ARGS(texturesValue.toObject()->getArrayLength(&textureCount) &&
                  unitsValue.toObject()->getArrayLength(&unitCount));
    // More entries than any device has units are refused before anything is read.
    const uint32_t limit = static_cast<uint32_t>(std::max(nativeThis->getMaxTextureUnits(), 0));
    // limit clamps a negative unit count to 0. For example, with 16 units, 3 textures and 3 units
    // pass, while 20 textures fail here before any element is read. A device reporting -1 units
    // gives a limit of 0, so only empty arrays pass.
    SCRIPT_REQUIRE(textureCount <= limit && unitCount <= limit, false,
                     "%s : %u textures and %u units given, the device has %u units", __FUNCTION__, textureCount,
                     unitCount, limit);
    std::vector<Texture*> textures;
    const SequenceRead texturesRead =
        readScriptSequence(texturesValue.toObject(), limit, [&](uint32_t, const se::Value& item, bool fetched) {
            // Returning false for a hole (fetched is false) or for a value that is not a texture
            // stops the read, and the End::Complete check then fails the call.
            Texture* texture = nullptr;
            if (!fetched || !seval_to_native_ptr(item, &texture)) return false;
            textures.push_back(texture);
            return true;
        });
    // The textures must read completely before units are read, so a bad texture array fails
    // without touching the units array.
    SCRIPT_REQUIRE_ARGS(texturesRead.end == SequenceRead::End::Complete);
    std::vector<int32_t> units;
    const SequenceRead unitsRead =
        readScriptSequence(unitsValue.toObject(), limit, [&](uint32_t, const se::Value& item, bool fetched) {
            int32_t unit = 0;
            // isNumber is checked first, so a string or boolean entry is refused instead of being
            // converted to an integer.
            if (!fetched || !item.isNumber() || !seval_to_int32(item, &unit)) return false;
            units.push_back(unit);
            return true;
        });
    SCRIPT_REQUIRE_ARGS(unitsRead.end == SequenceRead::End::Complete);
    // Reached only once both vectors hold every converted entry. The sampler goes to the device as
    // its hash.
    nativeThis->setTextureArray(name.hash, textures, units);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_gfx_Device_setTextureArray)

const se::FunctionEntry kDeviceFunctions[] = {
    {"setFrameBuffer", SCRIPT_WRAPPER(js_gfx_Device_setFrameBuffer)},
    {"setViewport", SCRIPT_WRAPPER(js_gfx_Device_setViewport)},
    {"setScissor", SCRIPT_WRAPPER(js_gfx_Device_setScissor)},
    {"enableBlend", SCRIPT_WRAPPER(js_gfx_Device_enableBlend)},
    {"enableDepthTest", SCRIPT_WRAPPER(js_gfx_Device_enableDepthTest)},
    {"enableDepthWrite", SCRIPT_WRAPPER(js_gfx_Device_enableDepthWrite)},
    {"enableStencilTest", SCRIPT_WRAPPER(js_gfx_Device_enableStencilTest)},
    {"setBlendFunc", SCRIPT_WRAPPER(js_gfx_Device_setBlendFunc)},
    {"setBlendFuncSeparate", SCRIPT_WRAPPER(js_gfx_Device_setBlendFuncSeparate)},
    {"setBlendEquation", SCRIPT_WRAPPER(js_gfx_Device_setBlendEquation)},
    {"setBlendEquationSeparate", SCRIPT_WRAPPER(js_gfx_Device_setBlendEquationSeparate)},
    {"setBlendColor", SCRIPT_WRAPPER(js_gfx_Device_setBlendColor)},
    {"setDepthFunc", SCRIPT_WRAPPER(js_gfx_Device_setDepthFunc)},
    {"setStencilFunc", SCRIPT_WRAPPER(js_gfx_Device_setStencilFunc)},
    {"setStencilFuncFront", SCRIPT_WRAPPER(js_gfx_Device_setStencilFuncFront)},
    {"setStencilFuncBack", SCRIPT_WRAPPER(js_gfx_Device_setStencilFuncBack)},
    {"setStencilOp", SCRIPT_WRAPPER(js_gfx_Device_setStencilOp)},
    {"setStencilOpFront", SCRIPT_WRAPPER(js_gfx_Device_setStencilOpFront)},
    {"setStencilOpBack", SCRIPT_WRAPPER(js_gfx_Device_setStencilOpBack)},
    {"setCullMode", SCRIPT_WRAPPER(js_gfx_Device_setCullMode)},
    {"setPrimitiveType", SCRIPT_WRAPPER(js_gfx_Device_setPrimitiveType)},
    {"setVertexBuffer", SCRIPT_WRAPPER(js_gfx_Device_setVertexBuffer)},
    {"setIndexBuffer", SCRIPT_WRAPPER(js_gfx_Device_setIndexBuffer)},
    {"setProgram", SCRIPT_WRAPPER(js_gfx_Device_setProgram)},
    {"setTexture", SCRIPT_WRAPPER(js_gfx_Device_setTexture)},
    {"setTextureArray", SCRIPT_WRAPPER(js_gfx_Device_setTextureArray)},
    {"draw", SCRIPT_WRAPPER(js_gfx_Device_draw)},
    {"getDrawCalls", SCRIPT_WRAPPER(js_gfx_Device_getDrawCalls)},
    {"resetDrawCalls", SCRIPT_WRAPPER(js_gfx_Device_resetDrawCalls)},
    {"getMaxVertexTextures", SCRIPT_WRAPPER(js_gfx_Device_getMaxVertexTextures)},
    {"getMaxFragUniforms", SCRIPT_WRAPPER(js_gfx_Device_getMaxFragUniforms)},
    {"getMaxTextureUnits", SCRIPT_WRAPPER(js_gfx_Device_getMaxTextureUnits)},
    {"getMaxVertexAttributes", SCRIPT_WRAPPER(js_gfx_Device_getMaxVertexAttributes)},
    {"getMaxDrawBuffers", SCRIPT_WRAPPER(js_gfx_Device_getMaxDrawBuffers)},
    {"getMaxColorAttachments", SCRIPT_WRAPPER(js_gfx_Device_getMaxColorAttachments)},
};
// getInstance is the only static here. Device has no constructor, so scripts reach the device only
// through it.
const se::FunctionEntry kDeviceStatics[] = {{"getInstance", SCRIPT_WRAPPER(js_gfx_Device_getInstance)}};

// ---------------------------------------------------------------------------------------
// FrameBuffer (init with its options object is added by the hand-written bindings)

JSB_BIND_REF_FINALIZER(js_gfx_FrameBuffer_finalize, FrameBuffer)
JSB_BIND_REF_CONSTRUCTOR(js_gfx_FrameBuffer_constructor, FrameBuffer, SCRIPT_WRAPPER(js_gfx_FrameBuffer_finalize))
JSB_BIND_METHOD(js_gfx_FrameBuffer_getWidth, &FrameBuffer::getWidth)
JSB_BIND_METHOD(js_gfx_FrameBuffer_getHeight, &FrameBuffer::getHeight)
JSB_BIND_METHOD(js_gfx_FrameBuffer_destroy, &FrameBuffer::destroy)

const se::FunctionEntry kFrameBufferFunctions[] = {
    {"getWidth", SCRIPT_WRAPPER(js_gfx_FrameBuffer_getWidth)},
    {"getHeight", SCRIPT_WRAPPER(js_gfx_FrameBuffer_getHeight)},
    {"destroy", SCRIPT_WRAPPER(js_gfx_FrameBuffer_destroy)},
};

// ---------------------------------------------------------------------------------------
// RenderTarget: the base of textures and render buffers, nothing of its own.

JSB_BIND_REF_FINALIZER(js_gfx_RenderTarget_finalize, RenderTarget)

// ---------------------------------------------------------------------------------------
// RenderBuffer

JSB_BIND_REF_FINALIZER(js_gfx_RenderBuffer_finalize, RenderBuffer)
JSB_BIND_REF_CONSTRUCTOR(js_gfx_RenderBuffer_constructor, RenderBuffer, SCRIPT_WRAPPER(js_gfx_RenderBuffer_finalize))

// init(device, format, width, height) -> bool.
bool initRenderBuffer(RenderBuffer* buffer, NonNull<DeviceGraphics> device, GLenum format, uint16_t width,
                      uint16_t height) {
    // Adapter so the script's init returns the native bool. The device parameter is
    // NonNull<DeviceGraphics>, whereas Program's init below takes a plain pointer.
    return buffer->init(device, format, width, height);
}
JSB_BIND_METHOD(js_gfx_RenderBuffer_init, &initRenderBuffer)

const se::FunctionEntry kRenderBufferFunctions[] = {{"init", SCRIPT_WRAPPER(js_gfx_RenderBuffer_init)}};

// ---------------------------------------------------------------------------------------
// Texture: the base of textures (no script constructor).

JSB_BIND_REF_FINALIZER(js_gfx_Texture_finalize, Texture)
JSB_BIND_METHOD(js_gfx_Texture_getWidth, &Texture::getWidth)
JSB_BIND_METHOD(js_gfx_Texture_getHeight, &Texture::getHeight)
JSB_BIND_METHOD(js_gfx_Texture_getTarget, &Texture::getTarget)
JSB_BIND_METHOD(js_gfx_Texture_isAlphaAtlas, &Texture::isAlphaAtlas)
JSB_BIND_METHOD(js_gfx_Texture_setAlphaAtlas, &Texture::setAlphaAtlas)

const se::FunctionEntry kTextureFunctions[] = {
    {"getWidth", SCRIPT_WRAPPER(js_gfx_Texture_getWidth)},
    {"getHeight", SCRIPT_WRAPPER(js_gfx_Texture_getHeight)},
    {"getTarget", SCRIPT_WRAPPER(js_gfx_Texture_getTarget)},
    {"isAlphaAtlas", SCRIPT_WRAPPER(js_gfx_Texture_isAlphaAtlas)},
    {"setAlphaAtlas", SCRIPT_WRAPPER(js_gfx_Texture_setAlphaAtlas)},
};

// ---------------------------------------------------------------------------------------
// Texture2D

JSB_BIND_REF_FINALIZER(js_gfx_Texture2D_finalize, Texture2D)
JSB_BIND_REF_CONSTRUCTOR(js_gfx_Texture2D_constructor, Texture2D, SCRIPT_WRAPPER(js_gfx_Texture2D_finalize))

// init(device, options) -> bool.
bool initTexture2D(Texture2D* texture, NonNull<DeviceGraphics> device, Texture::Options& options) {
    // options arrive already converted to Texture::Options and are handed by reference to
    // texture->init, along with the device.
    return texture->init(device, options);
}
JSB_BIND_METHOD(js_gfx_Texture2D_init, &initTexture2D)
JSB_BIND_METHOD(js_gfx_Texture2D_update, &Texture2D::update)
JSB_BIND_METHOD(js_gfx_Texture2D_updateImage, &Texture2D::updateImage)
JSB_BIND_METHOD(js_gfx_Texture2D_updateSubImage, &Texture2D::updateSubImage)

const se::FunctionEntry kTexture2DFunctions[] = {
    {"init", SCRIPT_WRAPPER(js_gfx_Texture2D_init)},
    {"update", SCRIPT_WRAPPER(js_gfx_Texture2D_update)},
    {"updateImage", SCRIPT_WRAPPER(js_gfx_Texture2D_updateImage)},
    {"updateSubImage", SCRIPT_WRAPPER(js_gfx_Texture2D_updateSubImage)},
};

// ---------------------------------------------------------------------------------------
// Program

JSB_BIND_REF_FINALIZER(js_gfx_Program_finalize, Program)
JSB_BIND_REF_CONSTRUCTOR(js_gfx_Program_constructor, Program, SCRIPT_WRAPPER(js_gfx_Program_finalize))

// init(device, vertex source, fragment source) -> bool.
bool initProgram(Program* program, DeviceGraphics* device, const SourceText& vertex, const SourceText& fragment) {
    // Both sources must be script strings because of SourceText, and init receives the copied text
    // of each.
    return program->init(device, vertex.text, fragment.text);
}
JSB_BIND_METHOD(js_gfx_Program_init, &initProgram)
JSB_BIND_METHOD(js_gfx_Program_link, &Program::link)
JSB_BIND_METHOD(js_gfx_Program_getID, &Program::getID)

const se::FunctionEntry kProgramFunctions[] = {
    {"init", SCRIPT_WRAPPER(js_gfx_Program_init)},
    {"link", SCRIPT_WRAPPER(js_gfx_Program_link)},
    {"getID", SCRIPT_WRAPPER(js_gfx_Program_getID)},
};

// ---------------------------------------------------------------------------------------
// Registration: each class on the namespace "gfx", with the scripts' `extend`.

template <typename T>
jsb_binding::ClassRegistration<T> gfxClass(const char* name, se::Object* ns, se::Object* parentProto,
                                           v8::FunctionCallback ctor, se::FinalizeFunction finalize) {
    // Bundles the settings every gfx class shares: parent prototype, constructor (nullptr for
    // classes scripts cannot create), finaliser, and extendable on gfx. Callers chain functions,
    // statics and install on the returned value.
    jsb_binding::ClassRegistration<T> registration(name, ns, parentProto, ctor);
    registration.finalizer(finalize).extendable("gfx");
    return registration;
}

}  // namespace

// ---------------------------------------------------------------------------------------

bool register_all_gfx(se::Object* global) {
    // Same pattern as for jsb: an object-valued global gfx is reused, and otherwise a plain object
    // is created and stored under that name.
    se::Value nsVal;
    if (!global->getProperty("gfx", &nsVal) || !nsVal.isObject()) {
        se::RootedObject created(se::Object::createPlainObject());
        nsVal.setObject(created.get(), true);
        global->setProperty("gfx", nsVal);
    }
    se::Object* ns = nsVal.toObject();

    // Installed first because IndexBuffer, VertexBuffer, FrameBuffer, RenderTarget and Program
    // take its prototype as their parent. A parent prototype passed before its install would still
    // be null.
    gfxClass<GraphicsHandle>("GraphicsHandle", ns, nullptr, nullptr, SCRIPT_WRAPPER(js_gfx_GraphicsHandle_finalize))
        .functions(kGraphicsHandleFunctions)
        .install(&jsb_gfx_GraphicsHandle_class, &jsb_gfx_GraphicsHandle_proto);
    gfxClass<IndexBuffer>("IndexBuffer", ns, jsb_gfx_GraphicsHandle_proto, SCRIPT_WRAPPER(js_gfx_IndexBuffer_constructor),
                          SCRIPT_WRAPPER(js_gfx_IndexBuffer_finalize))
        .functions(kIndexBufferFunctions)
        .install(&jsb_gfx_IndexBuffer_class, &jsb_gfx_IndexBuffer_proto);
    gfxClass<VertexBuffer>("VertexBuffer", ns, jsb_gfx_GraphicsHandle_proto, SCRIPT_WRAPPER(js_gfx_VertexBuffer_constructor),
                           SCRIPT_WRAPPER(js_gfx_VertexBuffer_finalize))
        .functions(kVertexBufferFunctions)
        .install(&jsb_gfx_VertexBuffer_class, &jsb_gfx_VertexBuffer_proto);
    // Device has no parent and no constructor, and it is the only class here with statics.
    gfxClass<DeviceGraphics>("Device", ns, nullptr, nullptr, SCRIPT_WRAPPER(js_gfx_Device_finalize))
        .functions(kDeviceFunctions)
        .statics(kDeviceStatics)
        .install(&jsb_gfx_DeviceGraphics_class, &jsb_gfx_DeviceGraphics_proto);
    gfxClass<FrameBuffer>("FrameBuffer", ns, jsb_gfx_GraphicsHandle_proto, SCRIPT_WRAPPER(js_gfx_FrameBuffer_constructor),
                          SCRIPT_WRAPPER(js_gfx_FrameBuffer_finalize))
        .functions(kFrameBufferFunctions)
        .install(&jsb_gfx_FrameBuffer_class, &jsb_gfx_FrameBuffer_proto);
    // RenderTarget gets no functions and no constructor. It is the parent of RenderBuffer and
    // Texture, so it must be installed before both.
    gfxClass<RenderTarget>("RenderTarget", ns, jsb_gfx_GraphicsHandle_proto, nullptr,
                           SCRIPT_WRAPPER(js_gfx_RenderTarget_finalize))
        .install(&jsb_gfx_RenderTarget_class, &jsb_gfx_RenderTarget_proto);
    gfxClass<RenderBuffer>("RenderBuffer", ns, jsb_gfx_RenderTarget_proto, SCRIPT_WRAPPER(js_gfx_RenderBuffer_constructor),
                           SCRIPT_WRAPPER(js_gfx_RenderBuffer_finalize))
        .functions(kRenderBufferFunctions)
        .install(&jsb_gfx_RenderBuffer_class, &jsb_gfx_RenderBuffer_proto);
    // Texture must precede Texture2D for the same reason, giving the chain Texture2D, Texture,
    // RenderTarget, GraphicsHandle.
    gfxClass<Texture>("Texture", ns, jsb_gfx_RenderTarget_proto, nullptr, SCRIPT_WRAPPER(js_gfx_Texture_finalize))
        .functions(kTextureFunctions)
        .install(&jsb_gfx_Texture_class, &jsb_gfx_Texture_proto);
    gfxClass<Texture2D>("Texture2D", ns, jsb_gfx_Texture_proto, SCRIPT_WRAPPER(js_gfx_Texture2D_constructor),
                        SCRIPT_WRAPPER(js_gfx_Texture2D_finalize))
        .functions(kTexture2DFunctions)
        .install(&jsb_gfx_Texture2D_class, &jsb_gfx_Texture2D_proto);
    gfxClass<Program>("Program", ns, jsb_gfx_GraphicsHandle_proto, SCRIPT_WRAPPER(js_gfx_Program_constructor),
                      SCRIPT_WRAPPER(js_gfx_Program_finalize))
        .functions(kProgramFunctions)
        .install(&jsb_gfx_Program_class, &jsb_gfx_Program_proto);
    // Returns true whatever each install returned.
    return true;
}
