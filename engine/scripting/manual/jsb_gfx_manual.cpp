/*
 * Adds by hand the parts of the "gfx" script namespace that scripts need beyond the generated
 * classes: clear and setUniform on the device, init, update, self and the plain fields on vertex
 * and index buffers, init on frame buffers, and a VertexFormatNative class that scripts can
 * construct. register_all_gfx_manual extends the prototypes that register_all_gfx filled, and
 * skips the block of any prototype that is still null. A buffer's init also gives the native
 * buffer a fetcher that finds the buffer's script object again through the native-to-script map
 * and reads the typed array kept in its "_data". Every argument check runs before the native call,
 * so a refused call reaches no native method.
 */
#include "engine/scripting/manual/jsb_gfx_manual.h"

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/FrameBuffer.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/RenderTarget.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/gfx/VertexFormat.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_gfx_auto.h"
#include "engine/scripting/manual/jsb_global.h"

using engine::renderer::DeviceGraphics;
using engine::renderer::FrameBuffer;
using engine::renderer::IndexBuffer;
using engine::renderer::RenderTarget;
using engine::renderer::UniformElementType;
using engine::renderer::VertexBuffer;
using engine::renderer::VertexFormat;

// Set by install in register_all_gfx_manual and null until then; the constructor and the finalizer
// are bound to this class.
se::Class* jsb_gfx_VertexFormat_class = nullptr;
se::Object* jsb_gfx_VertexFormat_proto = nullptr;

namespace {

// The bytes of a typed array argument; false for any other value.
bool typedArrayBytes(const se::Value& v, uint8_t** data, size_t* length) {
    *data = nullptr;
    *length = 0;
    // The outputs are reset first, so on false a caller sees a null pointer and zero length, never
    // stale bytes.
    if (!v.isObject() || !v.toObject()->isTypedArray()) return false;
    return v.toObject()->getTypedArrayData(data, length);
}

// The optional data argument of the buffer init functions: a typed array gives its
// bytes, null or undefined (or any value that is not an object) none; an object that
// is not a typed array is refused.
bool optionalBufferData(const se::Value& v, uint8_t** data, size_t* length) {
    *data = nullptr;
    *length = 0;
    // Null, undefined, numbers and strings all mean "no data" and succeed; only an object is
    // checked, and it must be a typed array.
    if (!v.isObject()) return true;
    return typedArrayBytes(v, data, length);
}

// Reads the typed array a buffer's script object keeps in "_data", for the renderer.
// The fetcher holds only the native buffer: it finds the script object again each
// time, so a buffer that outlives its script object answers no data.
template <typename Buffer>
engine::renderer::BufferDataFetcher scriptDataFetcher(Buffer* buffer) {
    // Captures only the native pointer, so the fetcher keeps no script object alive. Every failed
    // step returns null with *bytes left at 0.
    return [buffer](size_t* bytes) -> uint8_t* {
        *bytes = 0;
        // When the map is not valid, no lookup is tried.
        if (!se::NativePtrToSeObjectMap::isValid()) return nullptr;
        auto it = se::NativePtrToSeObjectMap::find(buffer);
        if (it == se::NativePtrToSeObjectMap::end()) return nullptr;
        se::Value data;
        uint8_t* ptr = nullptr;
        size_t length = 0;
        // A missing "_data", or one that is not a typed array, answers no data, the same as an
        // unknown buffer.
        if (!it->second->getProperty("_data", &data) || !typedArrayBytes(data, &ptr, &length)) return nullptr;
        *bytes = length;
        return ptr;
    };
}

// The product is computed in 64 bits: count is a 32-bit value widened, and unitBytes is at most 32
// bits, so it cannot wrap. For example 2^30 vertices of 4 bytes is 4294967296, which is refused,
// while 2^30 vertices of 3 bytes is 3221225472, which passes. A unit of 0 lets any count through.
bool fitsUint32(uint64_t count, uint64_t unitBytes) {
    return count * unitBytes <= std::numeric_limits<uint32_t>::max();
}

// Any other format gives 0, so fitsUint32 passes every count for it and the native init is left to
// judge the format.
uint32_t bytesPerIndex(uint16_t format) {
    switch (format) {
        case GL_UNSIGNED_BYTE: return 1;
        case GL_UNSIGNED_SHORT: return 2;
        case GL_UNSIGNED_INT: return 4;
        default: return 0;
    }
}

// The buffers' plain fields: a value that does not convert is reported with this line.
template <se::Class** Cls>
struct FieldConvention : jsb_binding::ReceiverOfClass<Cls> {
    // The class pointer is a template argument by address, so it is read at call time, after
    // install has set it. This hook only reports the failed conversion, with the file, line and
    // name of the binding site.
    static void badNewValue(const jsb_binding::Site& site) {
        se::internal::reportError(site.file, site.line, site.name, "Convert arg0 offset failed!");
    }
};

// Functions added to a prototype after its class was installed check their receiver's class.
using VertexBufferProto = jsb_binding::ReceiverOfClass<&jsb_gfx_VertexBuffer_class>;
using IndexBufferProto = jsb_binding::ReceiverOfClass<&jsb_gfx_IndexBuffer_class>;
using VertexBufferField = FieldConvention<&jsb_gfx_VertexBuffer_class>;
using IndexBufferField = FieldConvention<&jsb_gfx_IndexBuffer_class>;

}  // namespace

// ---------------------------------------------------------------------------------------
// Device

// clear({color: [r, g, b, a], depth, stencil}): the keys present choose the buffers.
static bool js_gfx_DeviceGraphics_clear(se::State& s) {
    // A receiver that is not a device of this class fails here with "Invalid Native Object",
    // before any option is read.
    JSB_GFX_NATIVE_THIS(DeviceGraphics, jsb_gfx_DeviceGraphics_class, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    SCRIPT_REQUIRE_ARGS(s.args()[0].isObject());
    se::Object* options = s.args()[0].toObject();

    // These defaults are used when a key is read but its value has the wrong type. The flag bits
    // are 1 for color, 2 for depth and 4 for stencil. For example, {depth: 0.5} gives flags 2 and
    // depth 0.5, and {color: [1, 0, 0, 1], stencil: 3} gives flags 5.
    engine::Color4F color(0, 0, 0, 1);
    double depth = 1;
    int32_t stencil = 0;
    uint8_t flags = 0;
    se::Value value;

    if (options->getProperty("color", &value)) {
        flags |= 1;
        if (value.isObject() && value.toObject()->isArray()) {
            se::Object* arr = value.toObject();
            uint32_t length = 0;
            // An array whose length is not 4 keeps the whole default color, and a non-number
            // element keeps only its own component. Bit 1 stays set in both cases.
            if (arr->getArrayLength(&length) && length == 4) {
                float* components[4] = {&color.r, &color.g, &color.b, &color.a};
                se::Value item;
                for (uint32_t i = 0; i < 4; ++i) {
                    if (arr->getArrayElement(i, &item) && item.isNumber()) *components[i] = item.toFloat();
                }
            }
        } else {
            // The error is reported and the call goes on, with bit 1 set and the default color.
            SCRIPT_REPORT_ERROR("Invalid clear color flag!\n");
        }
    }
    if (options->getProperty("depth", &value)) {
        flags |= 2;
        if (value.isNumber()) depth = value.toNumber();
    }
    if (options->getProperty("stencil", &value)) {
        flags |= 4;
        // toInt32 follows the script conversion, so a fractional stencil is truncated.
        if (value.isNumber()) stencil = value.toInt32();
    }
    // A getter that threw left its option and every later one unread: nothing is cleared.
    if (se::scriptExceptionPending()) return false;
    nativeThis->clear(flags, &color, depth, stencil);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_gfx_DeviceGraphics_clear)

// setUniform(name, value): a Number as one float, a Boolean as one int, a typed array of
// 32-bit floats or integers as its elements; any other value stores nothing.
static bool js_gfx_DeviceGraphics_setUniform(se::State& s) {
    JSB_GFX_NATIVE_THIS(DeviceGraphics, jsb_gfx_DeviceGraphics_class, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    std::string name;
    // Uniforms are addressed by the hash of their name, not by the string.
    SCRIPT_REQUIRE(seval_to_std_string(s.args()[0], &name), false, "Convert uniform name failed!");
    const size_t hash = engine::renderer::hashName(name);
    const se::Value& value = s.args()[1];

    // A Number is always stored as one float, even when it has an integer value: setUniform("n",
    // 3) stores 3.0f. A Boolean becomes the int 0 or 1.
    if (value.isNumber()) {
        nativeThis->setUniformFloat(hash, value.toFloat());
    } else if (value.isBoolean()) {
        nativeThis->setUniformInt(hash, value.toBoolean() ? 1 : 0);
    } else if (value.isObject() && value.toObject()->isTypedArray()) {
        se::Object* arr = value.toObject();
        UniformElementType elementType = UniformElementType::FLOAT;
        // Float32Array gives FLOAT, and Int32Array and Uint32Array give INT. Every other kind,
        // such as Float64Array or Uint8Array, is refused with an error.
        switch (arr->getTypedArrayType()) {
            case se::Object::TypedArrayType::FLOAT32:
                elementType = UniformElementType::FLOAT;
                break;
            case se::Object::TypedArrayType::INT32:
            case se::Object::TypedArrayType::UINT32:
                elementType = UniformElementType::INT;
                break;
            default:
                SCRIPT_REPORT_ERROR("Uniform %s: a typed array value must hold 32-bit floats or integers", name.c_str());
                return false;
        }
        uint8_t* data = nullptr;
        size_t length = 0;
        SCRIPT_REQUIRE(arr->getTypedArrayData(&data, &length), false, "get typed array data failed!");
        // The count is the byte length over 4, one per 32-bit element. A 16-element Float32Array
        // has 64 bytes, so its count is 16.
        nativeThis->setUniform(hash, data, length, elementType, length / 4);
    }
    // Strings, null, undefined and plain objects reach this point having stored nothing, and the
    // call still succeeds.
    return true;
}
SCRIPT_METHOD_WRAPPER(js_gfx_DeviceGraphics_setUniform)

// ---------------------------------------------------------------------------------------
// VertexBuffer and IndexBuffer

// init(device, format, usage, data, numVertices).
static bool js_gfx_VertexBuffer_init(se::State& s) {
    JSB_GFX_NATIVE_THIS(VertexBuffer, jsb_gfx_VertexBuffer_class, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 5);
    const se::ValueArray& args = s.args();
    DeviceGraphics* device = nullptr;
    VertexFormat* format = nullptr;
    uint16_t usage = 0;
    uint32_t numVertices = 0;
    // The device argument must convert to a native device pointer, and that pointer must be
    // non-null.
    SCRIPT_REQUIRE_ARGS(seval_to_native_ptr(args[0], &device) && device);
    SCRIPT_REQUIRE(seval_to_native_ptr(args[1], &format) && format, false,
                     "%s : arg1 isn't a native vertex format!", __FUNCTION__);
    SCRIPT_REQUIRE_ARGS(seval_to_uint16(args[2], &usage));
    uint8_t* data = nullptr;
    size_t length = 0;
    // A non-object data argument means no initial bytes; an object that is not a typed array
    // refuses the call.
    SCRIPT_REQUIRE(optionalBufferData(args[3], &data, &length), false, "%s : arg3 isn't a typed array!",
                     __FUNCTION__);
    SCRIPT_REQUIRE_ARGS(seval_to_uint32(args[4], &numVertices));
    // The largest store is the count times the format's bytes per vertex. For example, 200000000
    // vertices of 32 bytes is 6.4e9 bytes, which is over 4294967295, so the call is refused before
    // init.
    SCRIPT_REQUIRE(fitsUint32(numVertices, format->getBytes()), false,
                     "%s : %u vertices of %u bytes exceed the largest buffer", __FUNCTION__, numVertices,
                     format->getBytes());

    // A store larger than any buffer may have is refused with its own line.
    if (!nativeThis->init(device, format, usage, data, length, numVertices)) return false;
    // The fetcher is set only after a successful init, and each successful init replaces the
    // previous one; a failed init leaves the old fetcher in place.
    nativeThis->setDataFetcher(scriptDataFetcher(nativeThis));
    return true;
}
SCRIPT_METHOD_WRAPPER(js_gfx_VertexBuffer_init)

// init(device, format, usage, data, numIndices).
static bool js_gfx_IndexBuffer_init(se::State& s) {
    JSB_GFX_NATIVE_THIS(IndexBuffer, jsb_gfx_IndexBuffer_class, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 5);
    const se::ValueArray& args = s.args();
    DeviceGraphics* device = nullptr;
    uint16_t format = 0;
    uint16_t usage = 0;
    uint32_t numIndices = 0;
    // Device, format and usage are checked as one condition, so any of them failing gives the same
    // argument error.
    SCRIPT_REQUIRE_ARGS(seval_to_native_ptr(args[0], &device) && device && seval_to_uint16(args[1], &format) &&
                  seval_to_uint16(args[2], &usage));
    uint8_t* data = nullptr;
    size_t length = 0;
    SCRIPT_REQUIRE(optionalBufferData(args[3], &data, &length), false, "%s : arg3 isn't a typed array!",
                     __FUNCTION__);
    SCRIPT_REQUIRE_ARGS(seval_to_uint32(args[4], &numIndices));
    // Index bytes come from the GL format code, so for an unknown format the check passes every
    // count (see bytesPerIndex).
    SCRIPT_REQUIRE(fitsUint32(numIndices, bytesPerIndex(format)), false, "%s : %u indices exceed the largest buffer",
                     __FUNCTION__, numIndices);

    if (!nativeThis->init(device, format, usage, data, length, numIndices)) return false;
    // As for vertex buffers, the fetcher is set only after a successful init.
    nativeThis->setDataFetcher(scriptDataFetcher(nativeThis));
    return true;
}
SCRIPT_METHOD_WRAPPER(js_gfx_IndexBuffer_init)

// update(byte offset, typed array), on vertex and index buffers alike.
static bool js_gfx_VertexBuffer_update(se::State& s) {
    // One function serves both prototypes. The vertex buffer class is tried first, and the index
    // buffer class only when the receiver is not a vertex buffer.
    VertexBuffer* vb = jsb_binding::nativeThisOfClass<VertexBuffer>(s, jsb_gfx_VertexBuffer_class);
    IndexBuffer* ib = vb ? nullptr : jsb_binding::nativeThisOfClass<IndexBuffer>(s, jsb_gfx_IndexBuffer_class);
    SCRIPT_REQUIRE(vb || ib, false, "%s : Invalid Native Object", __FUNCTION__);
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    uint32_t offset = 0;
    // The offset is in bytes and must convert to a uint32.
    SCRIPT_REQUIRE(seval_to_uint32(s.args()[0], &offset), false, "Convert arg0 offset failed!");
    const se::Value& typedArray = s.args()[1];
    SCRIPT_REQUIRE(typedArray.isObject(), false, "arg1 isn't an object!");
    SCRIPT_REQUIRE(typedArray.toObject()->isTypedArray(), false, "arg1 isn't a typed array!");
    uint8_t* data = nullptr;
    size_t length = 0;
    // The whole typed array is passed, with its byte length, to the native update along with the
    // offset.
    SCRIPT_REQUIRE(typedArray.toObject()->getTypedArrayData(&data, &length), false, "get typed array data failed!");
    if (vb) {
        vb->update(offset, data, length);
    } else {
        ib->update(offset, data, length);
    }
    return true;
}
SCRIPT_METHOD_WRAPPER(js_gfx_VertexBuffer_update)

// "self": the native object's address, as a Number.
template <typename T>
double addressOf(T* native) {
    // The address is returned as a double, which holds it exactly only while it is below 2^53.
    return static_cast<double>(reinterpret_cast<uintptr_t>(native));
}
// The receiver convention checks the class of this before addressOf is called.
JSB_BIND_METHOD_WITH(js_gfx_VertexBuffer_self, &addressOf<VertexBuffer>, VertexBufferProto)
JSB_BIND_METHOD_WITH(js_gfx_IndexBuffer_self, &addressOf<IndexBuffer>, IndexBufferProto)

// "_format" of a vertex buffer is set from a script vertex format, whose "_nativeObj"
// is the VertexFormatNative object; reading it gives undefined.
static bool js_gfx_VertexBuffer_getFormat(se::State& s) { return true; }
// The getter sets no return value, so scripts read undefined.
SCRIPT_GETTER_WRAPPER(js_gfx_VertexBuffer_getFormat)

static bool js_gfx_VertexBuffer_setFormat(se::State& s) {
    JSB_GFX_NATIVE_THIS(VertexBuffer, jsb_gfx_VertexBuffer_class, s, nativeThis);
    const se::Value& value = s.args()[0];
    se::Value nativeObj;
    VertexFormat* format = nullptr;
    // The value must be an object whose "_nativeObj" converts to a non-null vertex format.
    // Anything else reports an error and leaves the buffer's format unchanged.
    SCRIPT_REQUIRE(value.isObject() && value.toObject()->getProperty("_nativeObj", &nativeObj) &&
                         seval_to_native_ptr(nativeObj, &format) && format,
                     false, "%s : the value has no native vertex format", __FUNCTION__);
    nativeThis->setFormat(format);
    return true;
}
SCRIPT_SETTER_WRAPPER(js_gfx_VertexBuffer_setFormat)

// Plain fields: the setter writes the field and nothing else.
JSB_BIND_GETTER_WITH(js_gfx_VertexBuffer_getUsage, &VertexBuffer::getUsage, VertexBufferField)
JSB_BIND_SETTER_WITH(js_gfx_VertexBuffer_setUsage, &VertexBuffer::setUsage, VertexBufferField)
JSB_BIND_GETTER_WITH(js_gfx_VertexBuffer_getBytes, &VertexBuffer::getBytes, VertexBufferField)
JSB_BIND_SETTER_WITH(js_gfx_VertexBuffer_setBytes, &VertexBuffer::setBytes, VertexBufferField)
JSB_BIND_GETTER_WITH(js_gfx_VertexBuffer_getNumVertices, &VertexBuffer::getCount, VertexBufferField)
JSB_BIND_SETTER_WITH(js_gfx_VertexBuffer_setNumVertices, &VertexBuffer::setCount, VertexBufferField)
JSB_BIND_GETTER_WITH(js_gfx_IndexBuffer_getFormat, &IndexBuffer::getFormat, IndexBufferField)
JSB_BIND_SETTER_WITH(js_gfx_IndexBuffer_setFormat, &IndexBuffer::setFormat, IndexBufferField)
JSB_BIND_GETTER_WITH(js_gfx_IndexBuffer_getUsage, &IndexBuffer::getUsage, IndexBufferField)
JSB_BIND_SETTER_WITH(js_gfx_IndexBuffer_setUsage, &IndexBuffer::setUsage, IndexBufferField)
JSB_BIND_GETTER_WITH(js_gfx_IndexBuffer_getBytesPerIndex, &IndexBuffer::getBytesPerIndex, IndexBufferField)
JSB_BIND_SETTER_WITH(js_gfx_IndexBuffer_setBytesPerIndex, &IndexBuffer::setBytesPerIndex, IndexBufferField)
JSB_BIND_GETTER_WITH(js_gfx_IndexBuffer_getBytes, &IndexBuffer::getBytes, IndexBufferField)
JSB_BIND_SETTER_WITH(js_gfx_IndexBuffer_setBytes, &IndexBuffer::setBytes, IndexBufferField)
JSB_BIND_GETTER_WITH(js_gfx_IndexBuffer_getNumIndices, &IndexBuffer::getCount, IndexBufferField)
JSB_BIND_SETTER_WITH(js_gfx_IndexBuffer_setNumIndices, &IndexBuffer::setCount, IndexBufferField)

// ---------------------------------------------------------------------------------------
// FrameBuffer

namespace {

// A render target from an options value: false for anything but a live texture or
// render buffer.
bool renderTargetOf(const se::Value& v, RenderTarget** out) {
    *out = nullptr;
    // Null, undefined and objects without a native render target all give false and leave out
    // null.
    return v.isObject() && seval_to_native_ptr(v, out) && *out;
}

}  // namespace

// init(device, width, height, {colors: [targets], depth, stencil, depthStencil}) -> bool.
// Every target is checked before anything reaches GL.
static bool js_gfx_FrameBuffer_init(se::State& s) {
    JSB_GFX_NATIVE_THIS(FrameBuffer, jsb_gfx_FrameBuffer_class, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 4);
    const se::ValueArray& args = s.args();
    DeviceGraphics* device = nullptr;
    uint16_t width = 0, height = 0;
    SCRIPT_REQUIRE(seval_to_native_ptr(args[0], &device) && device && seval_to_uint16(args[1], &width) &&
                         seval_to_uint16(args[2], &height),
                     false, "js_gfx_FrameBuffer_init : Error processing arguments");
    // The options argument must be an object; non-object values are refused here.
    SCRIPT_REQUIRE(args[3].isObject(), false, "options argument isn't an object!");
    se::Object* options = args[3].toObject();

    std::vector<RenderTarget*> colors;
    bool hasColors = false;
    se::Value value;
    // A "colors" value that is not an array is ignored, and the color buffers are then left as
    // they were. A read or conversion failure on an element stops the read at that element.
    if (options->getProperty("colors", &value) && value.isObject() && value.toObject()->isArray()) {
        hasColors = true;
        const SequenceRead read = readScriptSequence(
            value.toObject(), static_cast<uint32_t>(FrameBuffer::kMaxColorBuffers),
            [&](uint32_t, const se::Value& item, bool fetched) {
                RenderTarget* target = nullptr;
                if (!fetched || !renderTargetOf(item, &target)) return false;
                colors.push_back(target);
                return true;
            });
        // Too many targets is checked first, so a long array is reported by its length, not by a
        // bad element inside it.
        SCRIPT_REQUIRE(read.end != SequenceRead::End::TooLong, false,
                         "%s : %u colour targets given, at most %zu are supported", __FUNCTION__, read.length,
                         FrameBuffer::kMaxColorBuffers);
        // Any other incomplete read is reported at the index where the read ended.
        SCRIPT_REQUIRE(read.end == SequenceRead::End::Complete, false, "%s : colors[%u] isn't a render target!",
                         __FUNCTION__, read.index);
    }
    const char* const kSingleKeys[] = {"depth", "stencil", "depthStencil"};
    RenderTarget* singles[3] = {nullptr, nullptr, nullptr};
    bool hasSingle[3] = {false, false, false};
    for (size_t i = 0; i < 3; ++i) {
        // A key whose value is not an object, such as null or undefined, is skipped, and that
        // attachment is left untouched. An object that is not a target refuses the whole call
        // before init.
        if (options->getProperty(kSingleKeys[i], &value) && value.isObject()) {
            hasSingle[i] = true;
            SCRIPT_REQUIRE(renderTargetOf(value, &singles[i]), false, "%s : %s isn't a render target!",
                             __FUNCTION__, kSingleKeys[i]);
        }
    }

    // A getter that threw left its option and every later one unread: the buffer is left as it was.
    if (se::scriptExceptionPending()) return false;
    // The script receives init's result. The attachments below are set whatever that result is, in
    // the order colors, depth, stencil, depthStencil.
    s.rval().setBoolean(nativeThis->init(device, width, height));
    if (hasColors) nativeThis->setColorBuffers(colors);
    if (hasSingle[0]) nativeThis->setDepthBuffer(singles[0]);
    if (hasSingle[1]) nativeThis->setStencilBuffer(singles[1]);
    if (hasSingle[2]) nativeThis->setDepthStencilBuffer(singles[2]);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_gfx_FrameBuffer_init)

// ---------------------------------------------------------------------------------------
// VertexFormatNative

JSB_BIND_REF_FINALIZER(js_gfx_VertexFormat_finalize, VertexFormat)

// new gfx.VertexFormatNative([{name, type, num, normalize}, ...]).
static bool js_gfx_VertexFormat_constructor(se::State& s) {
    const se::ValueArray& args = s.args();
    // Exactly one argument is accepted, the array of attribute descriptions.
    if (args.size() != 1) SCRIPT_REFUSE_ARG_COUNT(s);
    SCRIPT_REQUIRE_ARGS(args[0].isObject() && args[0].toObject()->isArray());
    std::vector<VertexFormat::Info> infos;
    se::Value field;
    VertexFormat::Info info;
    const SequenceRead read =
        readScriptSequence(args[0].toObject(), kAnySequenceLength, [&](uint32_t, const se::Value& item, bool fetched) {
            // Holes and non-object elements are skipped without stopping the read.
            if (!fetched || !item.isObject()) return true;
            se::Object* desc = item.toObject();
            // The info is reset for each element, so a missing key or one that fails to convert
            // keeps the default Info value. It lives outside the lambda so that, after a stop, it
            // still holds the element that stopped the read.
            info = VertexFormat::Info();
            if (desc->getProperty("name", &field)) seval_to_std_string(field, &info.name);
            if (desc->getProperty("type", &field)) seval_to_uint16(field, &info.type);
            if (desc->getProperty("num", &field)) seval_to_uint32(field, &info.num);
            if (desc->getProperty("normalize", &field)) seval_to_boolean(field, &info.normalize);
            // A vertex attribute has 1 to 4 components.
            if (info.num < 1 || info.num > 4) return false;
            infos.push_back(info);
            return true;
        });
    // A stop by the component rule is checked first so its message can name the element; any other
    // bad end is reported by the generic check after it.
    SCRIPT_REQUIRE(read.end != SequenceRead::End::Stopped, false,
                     "%s : element %s has %u components, a vertex attribute has 1 to 4", __FUNCTION__,
                     info.name.c_str(), info.num);
    SCRIPT_REQUIRE_USABLE_SEQUENCE(read, false, "js_gfx_VertexFormat_constructor : Error processing arguments");
    // Allocation uses nothrow, so a failure gives null and a script error rather than an
    // exception.
    auto* format = new (std::nothrow) VertexFormat(infos);
    SCRIPT_REQUIRE(format, false, "Out of memory creating a vertex format");
    // The script object holds the format as private data, and the finalizer bound at install is
    // what deals with it when the object is collected.
    s.thisObject()->setPrivateData(format);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_gfx_VertexFormat_constructor, SCRIPT_WRAPPER(js_gfx_VertexFormat_finalize))

// ---------------------------------------------------------------------------------------

bool register_all_gfx_manual(se::Object* global) {
    se::Value nsVal;
    // An existing "gfx" that is not an object is replaced with a new plain object; an existing
    // object is reused as it is.
    if (!global->getProperty("gfx", &nsVal) || !nsVal.isObject()) {
        // The rooted handle keeps the new object alive until it is stored on the global.
        se::RootedObject created(se::Object::createPlainObject());
        nsVal.setObject(created.get(), true);
        global->setProperty("gfx", nsVal);
    }
    se::Object* ns = nsVal.toObject();

    jsb_binding::ClassRegistration<VertexFormat>("VertexFormatNative", ns, nullptr, SCRIPT_WRAPPER(js_gfx_VertexFormat_constructor))
        .finalizer(SCRIPT_WRAPPER(js_gfx_VertexFormat_finalize))
        .extendable("gfx")
        .install(&jsb_gfx_VertexFormat_class, &jsb_gfx_VertexFormat_proto);

    // Each block runs only when register_all_gfx has already filled that prototype; otherwise its
    // functions are not added.
    if (se::Object* proto = jsb_gfx_DeviceGraphics_proto) {
        proto->defineFunction("clear", SCRIPT_WRAPPER(js_gfx_DeviceGraphics_clear));
        proto->defineFunction("setUniform", SCRIPT_WRAPPER(js_gfx_DeviceGraphics_setUniform));
    }
    if (se::Object* proto = jsb_gfx_VertexBuffer_proto) {
        proto->defineFunction("init", SCRIPT_WRAPPER(js_gfx_VertexBuffer_init));
        proto->defineFunction("update", SCRIPT_WRAPPER(js_gfx_VertexBuffer_update));
        proto->defineProperty("_format", SCRIPT_WRAPPER(js_gfx_VertexBuffer_getFormat), SCRIPT_WRAPPER(js_gfx_VertexBuffer_setFormat));
        proto->defineProperty("_usage", SCRIPT_WRAPPER(js_gfx_VertexBuffer_getUsage), SCRIPT_WRAPPER(js_gfx_VertexBuffer_setUsage));
        proto->defineProperty("_bytes", SCRIPT_WRAPPER(js_gfx_VertexBuffer_getBytes), SCRIPT_WRAPPER(js_gfx_VertexBuffer_setBytes));
        proto->defineProperty("_numVertices", SCRIPT_WRAPPER(js_gfx_VertexBuffer_getNumVertices),
                              SCRIPT_WRAPPER(js_gfx_VertexBuffer_setNumVertices));
        proto->defineFunction("self", SCRIPT_WRAPPER(js_gfx_VertexBuffer_self));
    }
    if (se::Object* proto = jsb_gfx_IndexBuffer_proto) {
        proto->defineFunction("init", SCRIPT_WRAPPER(js_gfx_IndexBuffer_init));
        // Index buffers share the vertex buffer's update, which detects the receiver's class at
        // call time.
        proto->defineFunction("update", SCRIPT_WRAPPER(js_gfx_VertexBuffer_update));
        proto->defineProperty("_format", SCRIPT_WRAPPER(js_gfx_IndexBuffer_getFormat), SCRIPT_WRAPPER(js_gfx_IndexBuffer_setFormat));
        proto->defineProperty("_usage", SCRIPT_WRAPPER(js_gfx_IndexBuffer_getUsage), SCRIPT_WRAPPER(js_gfx_IndexBuffer_setUsage));
        proto->defineProperty("_bytesPerIndex", SCRIPT_WRAPPER(js_gfx_IndexBuffer_getBytesPerIndex),
                              SCRIPT_WRAPPER(js_gfx_IndexBuffer_setBytesPerIndex));
        proto->defineProperty("_bytes", SCRIPT_WRAPPER(js_gfx_IndexBuffer_getBytes), SCRIPT_WRAPPER(js_gfx_IndexBuffer_setBytes));
        proto->defineProperty("_numIndices", SCRIPT_WRAPPER(js_gfx_IndexBuffer_getNumIndices),
                              SCRIPT_WRAPPER(js_gfx_IndexBuffer_setNumIndices));
        proto->defineFunction("self", SCRIPT_WRAPPER(js_gfx_IndexBuffer_self));
    }
    if (se::Object* proto = jsb_gfx_FrameBuffer_proto) {
        proto->defineFunction("init", SCRIPT_WRAPPER(js_gfx_FrameBuffer_init));
    }
    // Any exception left pending by the calls above is cleared, and the function returns true in
    // every case.
    se::ScriptEngine::getInstance()->clearException();
    return true;
}
