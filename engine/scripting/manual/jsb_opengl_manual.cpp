/*
 * Binds GL calls as methods of the script's __gl object under WebGL's rules: arguments are
 * converted, and many bindings also check enums, ranges and object kinds before GL or the engine's
 * gfx state is called. A failed check sets a pending error for getError and fails the call, while
 * a bad argument count or an unconvertible argument fails it with a report only. GL objects reach
 * the script as objects of per-kind classes, each bound to a native wrapper that the finaliser
 * releases; shader objects are also kept in a registry for getAttachedShaders. JSB_register_opengl
 * must run first: it records the default framebuffer and makes those classes.
 */
#include "engine/scripting/manual/jsb_opengl_manual.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/gfx/BufferUpload.h"
#include "engine/gfx/Configuration.h"
#include "engine/gfx/GL.h"
#include "engine/gfx/RenderTargetBudget.h"
#include "engine/gfx/StateCache.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_webgl_commands.h"
#include "engine/scripting/manual/jsb_webgl_objects.h"

using jsb_webgl::WebGLObject;

namespace {

// Enum values for the unpack flags read by pixelStorei and getParameter, and for the combined
// depth-stencil attachment and storage format that framebufferRenderbuffer and renderbufferStorage
// turn into GL's own.
constexpr GLenum kUnpackFlipY = 0x9240;
constexpr GLenum kUnpackPremultiplyAlpha = 0x9241;
constexpr GLenum kUnpackColorspaceConversion = 0x9243;
constexpr GLenum kDepthStencilAttachment = 0x821A;
constexpr GLenum kDepthStencil = 0x84F9;

// Script classes of the current engine cycle, the wrapper classes indexed by kind.
se::Class* sWrapperClasses[WebGLObject::kKindCount] = {};
// Base class of the wrapper classes; kindOfClass finds it in no slot, so readWrapper and isObject
// refuse its instances as arguments.
se::Class* sObjectClass = nullptr;
// Class of the objects getActiveAttrib and getActiveUniform return; it is made without a
// finaliser, since its objects carry no wrapper.
se::Class* sActiveInfoClass = nullptr;

// The script object of each shader created through the binding, held (auto-rooted) until
// deleteShader or engine cleanup.
std::unordered_map<GLuint, se::Value>& shaderObjectRegistry() {
    // Made on first use and never destroyed, so no se::Value is torn down during static
    // destruction; the cleanup hook installed by JSB_register_opengl empties it instead.
    static auto* registry = [] {
        auto* r = new std::unordered_map<GLuint, se::Value>();
        r->max_load_factor(1.0f);
        return r;
    }();
    return *registry;
}

// ---------------------------------------------------------------------------------------
// Failure reports

#define GL_ARGC(n) SCRIPT_REQUIRE(s.args().size() == static_cast<size_t>(n), false, "Invalid number of arguments")
// A wrong argument count (GL_ARGC) or an argument that does not convert (GL_ARGS) fails the call
// with a report but sets no GL error, unlike GL_REFUSE below.
#define GL_ARGS(conversions) SCRIPT_REQUIRE((conversions), false, "Error processing arguments")
// A check of the binding: the pending error is set, GL is not called.
#define GL_REFUSE(error, ...)                           \
    do {                                                \
        jsb_webgl::setPendingGLError(error);            \
        SCRIPT_REPORT_ERROR(__VA_ARGS__);                   \
        return false;                                   \
    } while (0)
// Refuses with an empty message: the error code alone tells the script what failed, through
// getError.
#define GL_CHECK(condition, error)                                       \
    do {                                                                 \
        if (!(condition)) GL_REFUSE(error, "%s", "");                    \
    } while (0)
// "[ERROR] (<file>, <line>): <message>" on standard error.
#define GL_LOGE(...) logError(__FILE__, __LINE__, __VA_ARGS__)

// The functions written in one line report as the others do: the two messages without the
// function's name in them (the location line names it).
struct WebGLConvention : jsb_binding::Convention {
    // Both hooks leave out the expected and given counts and report at the binding's own site.
    static void wrongArgc(const jsb_binding::Site& site, size_t, size_t) {
        se::internal::reportError(site.file, site.line, site.name, "%s", "Invalid number of arguments");
    }
    static void badArguments(const jsb_binding::Site& site) {
        se::internal::reportError(site.file, site.line, site.name, "%s", "Error processing arguments");
    }
};

#if defined(__GNUC__)
// Lets GCC and Clang check each GL_LOGE format string against its arguments.
__attribute__((format(printf, 3, 4)))
#endif
void logError(const char* file, int line, const char* format, ...) {
    // Longer messages are cut by vsnprintf to 511 characters plus the terminator.
    char message[512];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    fprintf(stderr, "[ERROR] (%s, %d): %s\n", file, line, message);
    fflush(stderr);
}

// ---------------------------------------------------------------------------------------
// Argument readers

inline bool argU(const se::Value& v, uint32_t* out) { return seval_to_uint32(v, out); }
inline bool argI(const se::Value& v, int32_t* out) { return seval_to_int32(v, out); }
inline bool argF(const se::Value& v, float* out) { return seval_to_float(v, out); }
// Converts through a 16-bit read and keeps the low byte, e.g. 0x0101 gives 1; the output is
// written even when the conversion fails, which callers never use because GL_ARGS returns first.
inline bool argB(const se::Value& v, GLboolean* out) {
    uint16_t bits = 0;
    bool ok = seval_to_uint16(v, &bits);
    *out = static_cast<GLboolean>(bits & 0xFF);
    return ok;
}

// Ok covers both a wrapper of the right kind and no object at all (a null out); Bad is a
// script-level argument failure; WrongKind is a GL-level refusal.
enum class ObjectRead { Ok, Bad, WrongKind };

// Linear search over the kKindCount registered classes; -1 for a null class or for one of no
// wrapper kind, such as the WebGLObject base.
int kindOfClass(const se::Class* cls) {
    if (!cls) return -1;
    for (int k = 0; k < WebGLObject::kKindCount; ++k) {
        if (sWrapperClasses[k] == cls) return k;
    }
    return -1;
}

// The wrapper of an object argument. Undefined and null give null; an object of one of the
// wrapper classes gives its wrapper, which must be of the kind the function expects.
ObjectRead readWrapper(const se::Value& v, WebGLObject::Kind kind, WebGLObject** out) {
    *out = nullptr;
    // Null and undefined read as no wrapper; most callers then pass GL name 0 through nameOf,
    // while a few refuse or return early on it.
    if (v.isNullOrUndefined()) return ObjectRead::Ok;
    if (!v.isObject()) return ObjectRead::Bad;
    se::Object* obj = v.toObject();
    // Plain objects and objects of other classes are a conversion failure, not a GL error.
    if (kindOfClass(obj->getClass()) < 0) return ObjectRead::Bad;
    auto* wrapper = static_cast<WebGLObject*>(obj->getPrivateData());
    // A wrapper-class object with no native wrapper bound to it fails like a foreign object.
    if (!wrapper) return ObjectRead::Bad;
    // The right class family but the wrong kind, e.g. a texture passed to bindBuffer, is
    // WrongKind.
    if (wrapper->kind() != kind) return ObjectRead::WrongKind;
    *out = wrapper;
    return ObjectRead::Ok;
}

// Declares var and fills it from argument index; a Bad read fails the call like GL_ARGS, and a
// WrongKind read refuses it with GL_INVALID_OPERATION. It uses s and returns, so it only works
// inside a binding.
#define GL_OBJECT_ARG(index, KIND, var)                                                   \
    WebGLObject* var = nullptr;                                                           \
    switch (readWrapper(s.args()[index], WebGLObject::KIND, &var)) {                      \
        case ObjectRead::Ok:                                                              \
            break;                                                                        \
        case ObjectRead::Bad:                                                             \
            SCRIPT_REPORT_ERROR("Error processing arguments");                                \
            return false;                                                                 \
        case ObjectRead::WrongKind:                                                       \
            GL_REFUSE(GL_INVALID_OPERATION, "%s", "the object is of another kind");       \
    }

// GL name of a wrapper, or 0 for none, so a null argument becomes GL's name 0.
inline GLuint nameOf(const WebGLObject* w) { return w ? w->name() : 0; }

// A typed array's view or an ArrayBuffer's store. Small typed arrays (inside the script
// heap) are copied out when the caller only reads them during the call.
struct DataArg {
    // Bytes for GL: either small below or the script's own store; null when no data was given or
    // the view is empty.
    void* data = nullptr;
    // Byte length of the view or buffer, whatever its element type.
    size_t length = 0;
    // Holds a copied typed array of at most 64 bytes; aligned to 16 so the copy suits any element
    // type GL reads.
    alignas(16) uint8_t small[64];
};

// Read lets readData copy a small typed array. InPlace always yields the script's own store, which
// texImage2D and texSubImage2D need because preparePixels rewrites the pixels, and readPixels
// needs because GL writes into them.
enum class DataUse { Read, InPlace };

// A data argument in place: a typed array's view or an ArrayBuffer's store, its byte length
// in `count`. Undefined and null give no data and 0. Another object fails with a message,
// other values fail silently; the outputs are left alone on failure.
bool JSB_get_arraybufferview_dataptr(const se::Value& v, GLsizei* count, void** data) {
    // Counts as a valid empty argument: bufferData with null data or texImage2D without pixels
    // goes on with a null pointer.
    if (v.isNullOrUndefined()) {
        *count = 0;
        *data = nullptr;
        return true;
    }
    if (!v.isObject()) return false;
    se::Object* obj = v.toObject();
    uint8_t* ptr = nullptr;
    size_t length = 0;
    if (obj->isTypedArray()) {
        if (!obj->getTypedArrayData(&ptr, &length)) return false;
    } else if (obj->isArrayBuffer()) {
        if (!obj->getArrayBufferData(&ptr, &length)) return false;
    } else {
        // The reader writes a line only here, for objects of other types; non-objects such as
        // numbers fail without one.
        fprintf(stderr, "JSB_get_arraybufferview_dataptr: isn't a typed array!\n");
        fflush(stderr);
        return false;
    }
    // The length must fit GLsizei, a 32-bit signed count, so larger stores fail instead of
    // wrapping negative.
    if (length > static_cast<size_t>(INT32_MAX)) return false;
    *count = static_cast<GLsizei>(length);
    *data = ptr;
    return true;
}

// A data argument that is only read during the call: a small typed array (inside the script
// heap) is copied out rather than moved out of the heap.
bool readData(const se::Value& v, DataArg* out, DataUse use) {
    // Only the Read path may copy; InPlace callers must see the store itself, and values that are
    // not typed arrays go straight to the in-place reader.
    if (use == DataUse::Read && v.isObject() && v.toObject()->isTypedArray()) {
        v8::Local<v8::ArrayBufferView> view = v.toObject()->getHandle().As<v8::ArrayBufferView>();
        // ByteLength is the view's own length, not that of its whole buffer, e.g. 16 bytes for a
        // Float32Array of 4 elements on a 1 KB buffer.
        const size_t length = view->ByteLength();
        if (length <= sizeof out->small) {
            // CopyContents writes at most the 64 bytes given, and the length check above makes
            // sure that is all of the view.
            view->CopyContents(out->small, sizeof out->small);
            // An empty view gives null data, as the in-place path does for no data.
            out->data = length ? out->small : nullptr;
            out->length = length;
            return true;
        }
    }
    // Larger typed arrays, ArrayBuffers and every InPlace read point into the script's store.
    GLsizei count = 0;
    void* data = nullptr;
    if (!JSB_get_arraybufferview_dataptr(v, &count, &data)) return false;
    out->data = data;
    out->length = static_cast<size_t>(count);
    return true;
}

// A number-array argument as 32-bit floats or ints. Script arrays are converted element by
// element; typed arrays and ArrayBuffers are taken as raw 32-bit values whatever their type.
class GLNumberArray {
public:
    const void* data() const { return _data; }
    const GLfloat* floats() const { return static_cast<const GLfloat*>(_data); }
    const GLint* ints() const { return static_cast<const GLint*>(_data); }
    // Number of 32-bit values read, not of vectors or matrices.
    uint32_t count() const { return _count; }

    // Fills _data and _count from a script array, typed array or ArrayBuffer; false, with nothing
    // usable, for any other value, an empty one or a failed conversion.
    bool read(const se::Value& v, bool asFloats) {
        if (!v.isObject()) return false;
        se::Object* obj = v.toObject();
        // Script arrays are read element by element through readScriptSequence, whatever their
        // elements' types.
        if (obj->isArray()) {
            // The words grow with the elements really there: the array's length sizes nothing.
            uint32_t* words = reinterpret_cast<uint32_t*>(_small);
            size_t capacity = sizeof _small / 4;
            const SequenceRead read =
                readScriptSequence(obj, kAnySequenceLength, [&](uint32_t i, const se::Value& element, bool) {
                    // When the room runs out it is doubled; the callback returns false when no
                    // memory can be had. Example: 100 elements start in the 64 words of _small,
                    // move to 128 heap words at element 64, and end in _heap.
                    if (i == capacity && !(words = grow(words, &capacity))) return false;
                    // Booleans count as numbers; any other element, e.g. a string or null, becomes
                    // NaN as a float or 0 as an int rather than failing the read.
                    const bool number = element.isNumber() || element.isBoolean();
                    if (asFloats) {
                        const float f = number ? element.toFloat() : NAN;
                        memcpy(&words[i], &f, 4);
                    } else {
                        const int32_t n = number ? element.toInt32() : 0;
                        memcpy(&words[i], &n, 4);
                    }
                    return true;
                });
            // An element read that threw leaves its exception for the script, so no second message
            // is written.
            if (read.threw()) return false;  // the call's caller gets the exception
            // An incomplete read or an empty array fails, with the reader's reason when it refused
            // the sequence.
            if (read.end != SequenceRead::End::Complete || read.length == 0) {
                if (read.refused()) fprintf(stderr, "Failed to get array data (%s)\n", read.problem().c_str());
                else fprintf(stderr, "Failed to get array data\n");
                fflush(stderr);
                return false;
            }
            // words may now point into _heap after grow, or still into _small.
            _data = words;
            _count = read.length;
            return true;
        }
        // Typed arrays and ArrayBuffers are raw 32-bit words whatever their element type: an
        // 8-byte Uint8Array gives 2 values.
        size_t length = 0;
        if (obj->isTypedArray()) {
            v8::Local<v8::ArrayBufferView> view = obj->getHandle().As<v8::ArrayBufferView>();
            length = view->ByteLength();
            // An empty typed array is a failure, with a line on standard error.
            if (length == 0) return emptyTyped();
            // Views of up to 256 bytes (64 values) are copied into _small; e.g. a Float32Array of
            // 16 elements, 64 bytes, gives a count of 16.
            if (length <= sizeof _small) {
                view->CopyContents(_small, sizeof _small);
                _data = _small;
                // Bytes past the last whole word are dropped: a 10-byte view gives 2 values.
                _count = static_cast<uint32_t>(length / 4);
                return true;
            }
            uint8_t* ptr = nullptr;
            // Larger views are used where they lie, copied only if misaligned.
            if (!obj->getTypedArrayData(&ptr, &length)) return false;
            return takeInPlace(ptr, length);
        }
        // An ArrayBuffer is never copied into _small, whatever its size; it is used in place
        // unless misaligned.
        if (obj->isArrayBuffer()) {
            uint8_t* ptr = nullptr;
            if (!obj->getArrayBufferData(&ptr, &length)) return false;
            if (length == 0) return emptyTyped();
            return takeInPlace(ptr, length);
        }
        // Numbers, strings and other objects are no number array; no line is written for them.
        return false;
    }

private:
    // Reports an empty typed array or ArrayBuffer and fails the read.
    bool emptyTyped() {
        fprintf(stderr, "Failed to get typed array data\n");
        fflush(stderr);
        return false;
    }
    // Points _data at ptr or at an aligned copy; the count is length / 4, e.g. 1026 bytes give 256
    // values.
    bool takeInPlace(uint8_t* ptr, size_t length) {
        // A count that would not fit _count fails the read.
        if (length / 4 > UINT32_MAX) return false;
        // GL reads whole 32-bit values: copy a view that does not start on a 4-byte boundary.
        if (reinterpret_cast<uintptr_t>(ptr) % 4 != 0) {
            // Only the whole words are copied; a copy of more than 256 bytes needs heap storage,
            // which may fail.
            void* block = storage(length / 4 * 4);
            if (!block) return false;
            memcpy(block, ptr, length / 4 * 4);
            _data = block;
        } else {
            _data = ptr;
        }
        _count = static_cast<uint32_t>(length / 4);
        return true;
    }
    // _small when the bytes fit, else a fresh block in _heap, or null when it cannot be had.
    void* storage(size_t bytes) {
        if (bytes <= sizeof _small) return _small;
        // Any earlier heap block is freed here.
        _heap.reset(new (std::nothrow) uint8_t[bytes]);
        return _heap.get();
    }
    // Twice the room for the words filled so far, which are copied over; null when out of memory.
    uint32_t* grow(const uint32_t* words, size_t* capacity) {
        // The byte count is twice the capacity in 4-byte words, e.g. 64 words become a 512-byte
        // block.
        std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[*capacity * 2 * 4]);
        if (!bigger) return nullptr;
        memcpy(bigger.get(), words, *capacity * 4);
        // The old block, if it was _heap, is freed only after its words were copied, since words
        // may have pointed into it.
        _heap = std::move(bigger);
        *capacity *= 2;
        return reinterpret_cast<uint32_t*>(_heap.get());
    }

    // Points into _small, into _heap or into the script's store, and is used while this object and
    // the script's argument live.
    const void* _data = nullptr;
    uint32_t _count = 0;
    // Room for 64 values: copied typed arrays and the first words of script arrays, aligned for
    // GL's float and int reads.
    alignas(16) uint8_t _small[256];
    // Owns grown arrays and aligned copies larger than _small.
    std::unique_ptr<uint8_t[]> _heap;
};

// Named readers for GL_NUMBERS_ARG and the converters below.
bool readNumberArrayAsFloats(const se::Value& v, GLNumberArray* out) { return out->read(v, true); }
bool readNumberArrayAsInts(const se::Value& v, GLNumberArray* out) { return out->read(v, false); }

// The two readings as argument types of one-line bindings.
struct FloatNumbers : GLNumberArray {};
// Distinct types, so the one-line uniform bindings choose float or int reading by parameter type.
struct IntNumbers : GLNumberArray {};
bool seval_to_FloatNumbers(const se::Value& v, FloatNumbers* out) { return readNumberArrayAsFloats(v, out); }
bool seval_to_IntNumbers(const se::Value& v, IntNumbers* out) { return readNumberArrayAsInts(v, out); }

}  // namespace

// Gives the one-line bindings their conversion from a script value to FloatNumbers and IntNumbers,
// used by uniformFloats and uniformInts.
JSB_CONVERTER_FROM(FloatNumbers, seval_to_FloatNumbers)
JSB_CONVERTER_FROM(IntNumbers, seval_to_IntNumbers)

namespace {

// Declares var and reads argument index as floats or ints; a failed read fails the call with no GL
// error.
#define GL_NUMBERS_ARG(index, var, asFloats) \
    GLNumberArray var;                       \
    GL_ARGS((asFloats) ? readNumberArrayAsFloats(s.args()[index], &var) : readNumberArrayAsInts(s.args()[index], &var))

// ---------------------------------------------------------------------------------------
// Script objects of wrappers

// The script object bound to a wrapper, or null when it has none.
void wrapperToValue(WebGLObject* wrapper, se::Value* out) {
    // Looks the wrapper up in the native-pointer map; a wrapper not in the map gives null.
    auto it = se::NativePtrToSeObjectMap::find(wrapper);
    if (it == se::NativePtrToSeObjectMap::end()) out->setNull();
    else out->setObject(it->second);
}

// Makes the script object for a new GL name, sets it as the return value and binds a new wrapper
// to it; false when either the object or the wrapper cannot be made.
bool createObject(se::State& s, WebGLObject::Kind kind, GLuint name) {
    // Uses the class of the current cycle for the kind, set by JSB_register_opengl.
    se::Object* obj = se::Object::createObjectWithClass(sWrapperClasses[kind]);
    if (!obj) return false;
    s.rval().setObject(obj, true);
    // The _id property carries the GL name on the script side.
    obj->setProperty("_id", se::Value(name));
    WebGLObject* wrapper = jsb_webgl::createWrapper(kind, name);
    if (!wrapper) {
        obj->decRef();
        return false;
    }
    obj->setPrivateData(wrapper);  // the native-pointer map owns the creation reference now
    // Shaders are also held in the registry under their GL name, so getAttachedShaders can return
    // the same objects; a reused name replaces the earlier entry.
    if (kind == WebGLObject::SHADER) shaderObjectRegistry()[name] = se::Value(obj, true);
    return true;
}

// Finaliser of every wrapper class: unregisters a shader and lets the wrapper go.
bool JSB_WebGLObject_finalize(se::State& s) {
    auto* wrapper = static_cast<WebGLObject*>(s.nativeThisObject());
    // An object whose wrapper was never bound, e.g. when createWrapper failed, has nothing to
    // release.
    if (!wrapper) return true;
    // Runs with the engine's garbage-collecting flag set (the finaliser wrapper sets it).
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (wrapper->kind() == WebGLObject::SHADER) {
        auto& registry = shaderObjectRegistry();
        auto it = registry.find(wrapper->name());
        auto mine = se::NativePtrToSeObjectMap::find(wrapper);
        // Only the entry holding this wrapper's own object is erased, so a newer shader given the
        // same GL name keeps its entry.
        if (it != registry.end() && mine != se::NativePtrToSeObjectMap::end() && it->second.isObject() &&
            it->second.toObject() == mine->second) {
            registry.erase(it);
        }
    }
    if (engine->isInCleanup()) wrapper->release();
    else wrapper->autorelease();
    return true;
}
// Produces the wrapper that makeClass installs as the finaliser of each wrapper class.
SCRIPT_FINALIZER_WRAPPER(JSB_WebGLObject_finalize)

// ---------------------------------------------------------------------------------------
// Pixel data

bool isPixelFormat(GLenum format) {
    // The five unsized formats these texture bindings accept; anything else is GL_INVALID_ENUM
    // before GL is called.
    return format == GL_ALPHA || format == GL_RGB || format == GL_RGBA || format == GL_LUMINANCE ||
           format == GL_LUMINANCE_ALPHA;
}

// The four pixel types accepted; floating-point and other types are refused.
bool isPixelType(GLenum type) {
    return type == GL_UNSIGNED_BYTE || type == GL_UNSIGNED_SHORT_4_4_4_4 || type == GL_UNSIGNED_SHORT_5_5_5_1 ||
           type == GL_UNSIGNED_SHORT_5_6_5;
}

// The only row alignments GL accepts for pixel storage.
bool isAlignment(int32_t a) { return a == 1 || a == 2 || a == 4 || a == 8; }

// The largest alignment a row of that many bytes meets.
int alignmentForRow(int64_t rowBytes) {
    // Checked from the largest down: a 16-byte row gives 8, 12 gives 4, 6 gives 2 and 9 gives 1; a
    // 0-byte row gives 8.
    if (rowBytes % 8 == 0) return 8;
    if (rowBytes % 4 == 0) return 4;
    if (rowBytes % 2 != 0) return 1;
    return 2;
}

// Applies the unpack flags flip-Y and premultiply-alpha in place to rows `stride` bytes apart.
void preparePixels(GLenum format, GLenum type, int32_t width, int32_t height, size_t bpp, size_t stride,
                   uint8_t* pixels) {
    // The flags are read from the engine's gfx state, which JSB_glPixelStorei passes its values
    // to.
    const bool flip = engine::gfxGetUnpackFlipY();
    const bool premultiply = engine::gfxGetUnpackPremultiplyAlpha();
    // Nothing to do without pixels, for an empty image or when both flags are off.
    if (!pixels || width <= 0 || height <= 0 || (!flip && !premultiply)) return;
    // Only the pixels of a row are touched, not the padding up to stride: e.g. width 3 at 3 bytes
    // per pixel gives 9 bytes of a 12-byte stride.
    const size_t rowBytes = static_cast<size_t>(width) * bpp;
    if (flip) engine::gfxFlipRows(pixels, rowBytes, stride, height);  // without memory: left as it is
    if (premultiply) {
        // Premultiplies each row on its own, since rows lie stride bytes apart and may have
        // padding between them.
        for (int32_t i = 0; i < height; ++i) {
            uint8_t* row = pixels + static_cast<size_t>(i) * stride;
            engine::gfxPremultiplyPixels(row, row, format, type, width, 1);
        }
    }
}

// Common part of texImage2D and texSubImage2D: checks the pixel arguments, prepares the
// pixels and sets the unpack alignment. Returns 0, or the error to report with `message`.
GLenum prepareUpload(int32_t width, int32_t height, GLenum format, GLenum type, DataArg& pixels,
                     uint32_t alignmentArg, char (&message)[128]) {
    // Empty unless a failure below writes a message, so GL_REFUSE always has a terminated string.
    message[0] = '\0';
    // Checked here as well, since texSubImage2D has no checks of its own before this.
    if (!isPixelFormat(format) || !isPixelType(type)) return GL_INVALID_ENUM;
    if (width < 0 || height < 0) return GL_INVALID_VALUE;
    const size_t bpp = jsb_webgl::bytesPerPixel(format, type);
    int alignment;
    // An alignment of 0 from the script asks for one derived from the row; any other value must be
    // 1, 2, 4 or 8.
    if (alignmentArg != 0) {
        if (!isAlignment(static_cast<int32_t>(alignmentArg))) return GL_INVALID_VALUE;
        alignment = static_cast<int>(alignmentArg);
    } else {
        // E.g. width 3 in GL_RGB and GL_UNSIGNED_BYTE: 9 bytes a row, alignment 1.
        alignment = alignmentForRow(static_cast<int64_t>(width) * static_cast<int64_t>(bpp));
    }
    // Without pixels there is nothing to measure or prepare.
    if (pixels.data) {
        // A negative size is refused, as is a buffer shorter than the image.
        const int64_t needed = jsb_webgl::imageByteSize(width, height, bpp, alignment);
        if (needed < 0 || static_cast<uint64_t>(needed) > pixels.length) {
            snprintf(message, sizeof message, "pixel data of %zu bytes is shorter than the %lld bytes of the image",
                     pixels.length, static_cast<long long>(needed));
            return GL_INVALID_OPERATION;
        }
        const int64_t row = static_cast<int64_t>(width) * static_cast<int64_t>(bpp);
        // Rows start on multiples of the alignment: a 9-byte row at alignment 4 lies 12 bytes from
        // the next.
        const size_t stride = static_cast<size_t>((row + alignment - 1) / alignment * alignment);
        // The pixels are the script's own store (InPlace), so the flip and premultiply stay in its
        // buffer after the call.
        preparePixels(format, type, width, height, bpp, stride, static_cast<uint8_t*>(pixels.data));
    }
    // Set on every accepted upload, with or without pixels, so the GL call that follows reads rows
    // as measured here.
    engine::gfxPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    return 0;
}

// Runs prepareUpload and refuses with its error and message; message is declared in its own scope.
#define GL_PREPARE_UPLOAD(width, height, format, type, pixels, alignment)                             \
    do {                                                                                           \
        char message[128];                                                                         \
        if (GLenum e = prepareUpload(width, height, format, type, pixels, alignment, message)) GL_REFUSE(e, "%s", message); \
    } while (0)

// Storage made without pixels is a render target (see TargetAllocation): one past the render-target
// budget is refused as WebGL refuses storage it cannot have, GL_OUT_OF_MEMORY, without calling GL.
// After GL's call, an image GL had no memory for is said in a line and refused; any other error GL
// gave is left for getError, as GL leaves it.
#define GL_TARGET_ALLOCATION(var, what, kind, target, level, width, height, bytes)                           \
    jsb_webgl::TargetAllocation var(jsb_webgl::WebGLObject::kind, target, level, width, height, bytes);       \
    if (!var.allowed()) {                                                                                   \
        GL_REFUSE(GL_OUT_OF_MEMORY, "%s of %lld x %lld pixels is refused: %s", what,                         \
                  static_cast<long long>(width), static_cast<long long>(height), var.refusal().c_str());    \
    }                                                                                                       \
    var.begin()
// Ends a GL_TARGET_ALLOCATION: a GL out-of-memory error fails the call with a line, and any other
// error is kept pending for getError.
#define GL_TARGET_MADE(var, what, width, height)                                                            \
    do {                                                                                                    \
        const GLenum e = var.finish();                                                                      \
        if (e == GL_OUT_OF_MEMORY) {                                                                        \
            GL_REFUSE(e, "%s of %lld x %lld pixels could not be had from GL (GL_OUT_OF_MEMORY)", what,       \
                      static_cast<long long>(width), static_cast<long long>(height));                       \
        }                                                                                                   \
        if (e != GL_NO_ERROR) jsb_webgl::setPendingGLError(e);                                              \
    } while (0)

// ---------------------------------------------------------------------------------------
// State

JSB_BIND_STATIC_WITH(JSB_glActiveTexture, &engine::gfxActiveTexture, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glBlendColor, &glBlendColor, WebGLConvention)

bool isBlendEquation(GLenum mode) {
    // The three blend equations; no others are accepted.
    return mode == GL_FUNC_ADD || mode == GL_FUNC_SUBTRACT || mode == GL_FUNC_REVERSE_SUBTRACT;
}

bool JSB_glBlendEquation(se::State& s) {
    GL_ARGC(1);
    uint32_t mode;
    GL_ARGS(argU(s.args()[0], &mode));
    GL_CHECK(isBlendEquation(mode), GL_INVALID_ENUM);
    glBlendEquation(mode);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glBlendEquation)

bool JSB_glBlendEquationSeparate(se::State& s) {
    GL_ARGC(2);
    uint32_t rgb, alpha;
    GL_ARGS(argU(s.args()[0], &rgb) && argU(s.args()[1], &alpha));
    GL_CHECK(isBlendEquation(rgb), GL_INVALID_ENUM);
    GL_CHECK(isBlendEquation(alpha), GL_INVALID_ENUM);
    glBlendEquationSeparate(rgb, alpha);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glBlendEquationSeparate)

// Constant colour may not be combined with constant alpha.
bool blendFactorsCompatible(GLenum a, GLenum b) {
    // Refuses exactly the pairs that mix a constant-colour factor with a constant-alpha factor, in
    // either order; e.g. GL_CONSTANT_COLOR with GL_ONE_MINUS_CONSTANT_ALPHA is
    // GL_INVALID_OPERATION.
    auto isColor = [](GLenum f) { return f == GL_CONSTANT_COLOR || f == GL_ONE_MINUS_CONSTANT_COLOR; };
    auto isAlpha = [](GLenum f) { return f == GL_CONSTANT_ALPHA || f == GL_ONE_MINUS_CONSTANT_ALPHA; };
    return !((isColor(a) && isAlpha(b)) || (isAlpha(a) && isColor(b)));
}

bool JSB_glBlendFunc(se::State& s) {
    GL_ARGC(2);
    uint32_t sf, df;
    GL_ARGS(argU(s.args()[0], &sf) && argU(s.args()[1], &df));
    GL_CHECK(blendFactorsCompatible(sf, df), GL_INVALID_OPERATION);
    glBlendFunc(sf, df);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glBlendFunc)

bool JSB_glBlendFuncSeparate(se::State& s) {
    GL_ARGC(4);
    uint32_t srcRGB, dstRGB, srcAlpha, dstAlpha;
    const auto& args = s.args();
    GL_ARGS(argU(args[0], &srcRGB) && argU(args[1], &dstRGB) && argU(args[2], &srcAlpha) && argU(args[3], &dstAlpha));
    GL_CHECK(blendFactorsCompatible(srcRGB, dstRGB), GL_INVALID_OPERATION);
    glBlendFuncSeparate(srcRGB, dstRGB, srcAlpha, dstAlpha);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glBlendFuncSeparate)

JSB_BIND_STATIC_WITH(JSB_glClear, &glClear, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glClearColor, &glClearColor, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glClearDepthf, &glClearDepthf, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glClearStencil, &glClearStencil, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glColorMask, &glColorMask, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glCullFace, &glCullFace, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glDepthFunc, &glDepthFunc, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glDisable, &glDisable, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glFrontFace, &glFrontFace, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glStencilMask, &glStencilMask, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glGenerateMipmap, &glGenerateMipmap, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glEnableVertexAttribArray, &engine::gfxEnableVertexAttribArray, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glDisableVertexAttribArray, &engine::gfxDisableVertexAttribArray, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glDepthMask, &glDepthMask, WebGLConvention)

bool JSB_glDepthRangef(se::State& s) {
    GL_ARGC(2);
    float zNear, zFar;
    GL_ARGS(argF(s.args()[0], &zNear) && argF(s.args()[1], &zFar));
    // zNear above zFar is refused; equal values pass, e.g. depthRange(0.5, 0.5).
    GL_CHECK(zNear <= zFar, GL_INVALID_OPERATION);
    glDepthRangef(zNear, zFar);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glDepthRangef)

bool isEnableCap(GLenum cap) {
    // The nine capabilities enable accepts; others, e.g. GL_DEPTH_WRITEMASK, are GL_INVALID_ENUM.
    switch (cap) {
        case GL_CULL_FACE:
        case GL_DEPTH_TEST:
        case GL_STENCIL_TEST:
        case GL_DITHER:
        case GL_BLEND:
        case GL_SCISSOR_TEST:
        case GL_POLYGON_OFFSET_FILL:
        case GL_SAMPLE_ALPHA_TO_COVERAGE:
        case GL_SAMPLE_COVERAGE:
            return true;
        default:
            return false;
    }
}

bool JSB_glEnable(se::State& s) {
    GL_ARGC(1);
    // Null and undefined are GL_INVALID_ENUM here rather than going through argU.
    GL_CHECK(!s.args()[0].isNullOrUndefined(), GL_INVALID_ENUM);
    uint32_t cap;
    GL_ARGS(argU(s.args()[0], &cap));
    GL_CHECK(isEnableCap(cap), GL_INVALID_ENUM);
    glEnable(cap);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glEnable)

JSB_BIND_STATIC_WITH(JSB_glFinish, &glFinish, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glFlush, &glFlush, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glHint, &glHint, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glLineWidth, &glLineWidth, WebGLConvention)

bool JSB_glPixelStorei(se::State& s) {
    GL_ARGC(2);
    GL_CHECK(!s.args()[0].isNullOrUndefined(), GL_INVALID_ENUM);
    uint32_t pname;
    int32_t param;
    GL_ARGS(argU(s.args()[0], &pname) && argI(s.args()[1], &param));
    // The three unpack flags and the two alignments are the only parameters; the values are not
    // checked here.
    GL_CHECK(pname == kUnpackFlipY || pname == kUnpackPremultiplyAlpha || pname == kUnpackColorspaceConversion ||
                 pname == GL_UNPACK_ALIGNMENT || pname == GL_PACK_ALIGNMENT,
             GL_INVALID_ENUM);
    // The engine's gfx state takes the value, which preparePixels and getParameter read back for
    // the flags.
    engine::gfxPixelStorei(pname, param);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glPixelStorei)

JSB_BIND_STATIC_WITH(JSB_glPolygonOffset, &glPolygonOffset, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glSampleCoverage, &glSampleCoverage, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glScissor, &engine::gfxScissor, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glViewport, &engine::gfxViewport, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glStencilFunc, &glStencilFunc, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glStencilFuncSeparate, &glStencilFuncSeparate, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glStencilMaskSeparate, &glStencilMaskSeparate, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glStencilOp, &glStencilOp, WebGLConvention)

JSB_BIND_STATIC_WITH(JSB_glStencilOpSeparate, &glStencilOpSeparate, WebGLConvention)

// ---------------------------------------------------------------------------------------
// Objects, shaders and programs

bool JSB_glCreateBuffer(se::State& s) {
    GL_ARGC(0);
    GLuint name = 0;
    // The name from glGenBuffers is handed to createObject, as for framebuffers, renderbuffers and
    // textures.
    glGenBuffers(1, &name);
    return createObject(s, WebGLObject::BUFFER, name);
}
SCRIPT_METHOD_WRAPPER(JSB_glCreateBuffer)

bool JSB_glCreateFramebuffer(se::State& s) {
    GL_ARGC(0);
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    return createObject(s, WebGLObject::FRAMEBUFFER, name);
}
SCRIPT_METHOD_WRAPPER(JSB_glCreateFramebuffer)

bool JSB_glCreateProgram(se::State& s) {
    GL_ARGC(0);
    // glCreateProgram gives the name at once, with no separate generation step.
    return createObject(s, WebGLObject::PROGRAM, glCreateProgram());
}
SCRIPT_METHOD_WRAPPER(JSB_glCreateProgram)

bool JSB_glCreateRenderbuffer(se::State& s) {
    GL_ARGC(0);
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    return createObject(s, WebGLObject::RENDERBUFFER, name);
}
SCRIPT_METHOD_WRAPPER(JSB_glCreateRenderbuffer)

bool JSB_glCreateShader(se::State& s) {
    GL_ARGC(1);
    uint32_t type;
    GL_ARGS(argU(s.args()[0], &type));
    // The type is checked before glCreateShader, so a refused type makes neither a shader nor a
    // script object.
    GL_CHECK(type == GL_FRAGMENT_SHADER || type == GL_VERTEX_SHADER, GL_INVALID_ENUM);
    return createObject(s, WebGLObject::SHADER, glCreateShader(type));
}
SCRIPT_METHOD_WRAPPER(JSB_glCreateShader)

bool JSB_glCreateTexture(se::State& s) {
    GL_ARGC(0);
    GLuint name = 0;
    glGenTextures(1, &name);
    return createObject(s, WebGLObject::TEXTURE, name);
}
SCRIPT_METHOD_WRAPPER(JSB_glCreateTexture)

#define GL_DELETE_FUNCTION(jsbName, KIND)      \
    bool jsbName(se::State& s) {               \
        GL_ARGC(1);                            \
        GL_OBJECT_ARG(0, KIND, wrapper);       \
        jsb_webgl::deleteWrapper(wrapper);     \
        return true;                           \
    }                                          \
    SCRIPT_METHOD_WRAPPER(jsbName)

GL_DELETE_FUNCTION(JSB_glDeleteBuffer, BUFFER)
GL_DELETE_FUNCTION(JSB_glDeleteFramebuffer, FRAMEBUFFER)
GL_DELETE_FUNCTION(JSB_glDeleteProgram, PROGRAM)
GL_DELETE_FUNCTION(JSB_glDeleteRenderbuffer, RENDERBUFFER)
GL_DELETE_FUNCTION(JSB_glDeleteTextures, TEXTURE)

bool JSB_glDeleteShader(se::State& s) {
    GL_ARGC(1);
    GL_OBJECT_ARG(0, SHADER, wrapper);
    // Null deletes nothing; the registry and any wrapper are left alone.
    if (!wrapper) return true;
    auto& registry = shaderObjectRegistry();
    auto it = registry.find(wrapper->name());
    // Erased only if the entry holds this very wrapper's object, so another shader under a reused
    // GL name keeps its entry.
    if (it != registry.end() && it->second.isObject() && it->second.toObject()->getPrivateData() == wrapper) {
        registry.erase(it);
    }
    // Deletion goes through the wrapper, as for the other kinds.
    jsb_webgl::deleteWrapper(wrapper);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glDeleteShader)

bool JSB_glBindBuffer(se::State& s) {
    GL_ARGC(2);
    uint32_t target;
    GL_ARGS(argU(s.args()[0], &target));
    GL_OBJECT_ARG(1, BUFFER, buffer);
    // Goes through engine::gfxBindBuffer rather than GL directly; the target is left for GL to
    // check.
    engine::gfxBindBuffer(target, nameOf(buffer));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glBindBuffer)

bool JSB_glBindFramebuffer(se::State& s) {
    GL_ARGC(2);
    uint32_t target;
    GL_ARGS(argU(s.args()[0], &target));
    GL_OBJECT_ARG(1, FRAMEBUFFER, framebuffer);
    // The object is read before the target is checked, so a wrong-kind object gives
    // GL_INVALID_OPERATION even with a bad target.
    GL_CHECK(target == GL_FRAMEBUFFER, GL_INVALID_ENUM);
    // Null is passed as 0; getParameter later reports the recorded default framebuffer as null.
    jsb_webgl::bindFramebufferOrDefault(framebuffer ? framebuffer->name() : 0);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glBindFramebuffer)

bool JSB_glBindRenderbuffer(se::State& s) {
    GL_ARGC(2);
    uint32_t target;
    GL_ARGS(argU(s.args()[0], &target));
    GL_OBJECT_ARG(1, RENDERBUFFER, renderbuffer);
    // The target is left for GL to check.
    glBindRenderbuffer(target, nameOf(renderbuffer));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glBindRenderbuffer)

bool JSB_glBindTexture(se::State& s) {
    GL_ARGC(2);
    uint32_t target;
    GL_ARGS(argU(s.args()[0], &target));
    GL_OBJECT_ARG(1, TEXTURE, texture);
    // Only 2D and cube-map targets, checked after the object is read, as bindFramebuffer does.
    GL_CHECK(target == GL_TEXTURE_2D || target == GL_TEXTURE_CUBE_MAP, GL_INVALID_ENUM);
    engine::gfxBindTexture(target, nameOf(texture));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glBindTexture)

bool JSB_glFramebufferRenderbuffer(se::State& s) {
    GL_ARGC(4);
    uint32_t target, attachment, rbTarget;
    const auto& args = s.args();
    GL_ARGS(argU(args[0], &target) && argU(args[1], &attachment) && argU(args[2], &rbTarget));
    GL_OBJECT_ARG(3, RENDERBUFFER, renderbuffer);
    GL_CHECK(target == GL_FRAMEBUFFER, GL_INVALID_ENUM);
    GL_CHECK(attachment == GL_COLOR_ATTACHMENT0 || attachment == GL_DEPTH_ATTACHMENT ||
                 attachment == GL_STENCIL_ATTACHMENT || attachment == kDepthStencilAttachment,
             GL_INVALID_ENUM);
    // The combined attachment becomes two GL attachments of the same renderbuffer, depth then
    // stencil; null detaches both.
    if (attachment == kDepthStencilAttachment) {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, rbTarget, nameOf(renderbuffer));
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, rbTarget, nameOf(renderbuffer));
    } else {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, rbTarget, nameOf(renderbuffer));
    }
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glFramebufferRenderbuffer)

bool JSB_glFramebufferTexture2D(se::State& s) {
    GL_ARGC(5);
    uint32_t target, attachment, textarget;
    int32_t level;
    const auto& args = s.args();
    GL_ARGS(argU(args[0], &target) && argU(args[1], &attachment) && argU(args[2], &textarget));
    GL_OBJECT_ARG(3, TEXTURE, texture);
    GL_ARGS(argI(args[4], &level));
    GL_CHECK(target == GL_FRAMEBUFFER, GL_INVALID_ENUM);
    GL_CHECK(attachment == GL_COLOR_ATTACHMENT0 || attachment == GL_DEPTH_ATTACHMENT ||
                 attachment == GL_STENCIL_ATTACHMENT,
             GL_INVALID_ENUM);
    // Only level 0 may be attached, so GL is given a literal 0.
    GL_CHECK(level == 0, GL_INVALID_VALUE);
    // textarget goes to GL unchecked; GL reports a wrong one.
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, textarget, nameOf(texture), 0);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glFramebufferTexture2D)

bool JSB_glRenderbufferStorage(se::State& s) {
    GL_ARGC(4);
    uint32_t target, format;
    int32_t width, height;
    const auto& args = s.args();
    GL_ARGS(argU(args[0], &target) && argU(args[1], &format) && argI(args[2], &width) && argI(args[3], &height));
    // The script's depth-stencil format becomes the packed 24-bit depth, 8-bit stencil format GL
    // knows.
    if (format == kDepthStencil) format = GL_DEPTH24_STENCIL8_OES;
    // Budget bytes use sizes clamped at 0, so a negative width is measured as empty and left for
    // GL to refuse.
    GL_TARGET_ALLOCATION(allocation, "renderbufferStorage: a renderbuffer", RENDERBUFFER, target, 0, width, height,
                         engine::renderer::RenderTargetBudget::renderBufferBytes(format, std::max(width, 0),
                                                                                 std::max(height, 0)));
    // The GL call must sit between GL_TARGET_ALLOCATION and GL_TARGET_MADE, which read its
    // outcome.
    glRenderbufferStorage(target, format, width, height);
    GL_TARGET_MADE(allocation, "renderbufferStorage: a renderbuffer", width, height);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glRenderbufferStorage)

bool JSB_glAttachShader(se::State& s) {
    GL_ARGC(2);
    GL_OBJECT_ARG(0, PROGRAM, program);
    GL_OBJECT_ARG(1, SHADER, shader);
    // Null for either side sends name 0 to GL, which answers with an error of its own.
    glAttachShader(nameOf(program), nameOf(shader));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glAttachShader)

bool JSB_glDetachShader(se::State& s) {
    GL_ARGC(2);
    GL_OBJECT_ARG(0, PROGRAM, program);
    GL_OBJECT_ARG(1, SHADER, shader);
    glDetachShader(nameOf(program), nameOf(shader));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glDetachShader)

bool JSB_glBindAttribLocation(se::State& s) {
    GL_ARGC(3);
    GL_OBJECT_ARG(0, PROGRAM, program);
    uint32_t index;
    std::string name;
    // The attribute index is not checked here.
    GL_ARGS(argU(s.args()[1], &index) && seval_to_std_string(s.args()[2], &name));
    glBindAttribLocation(nameOf(program), index, name.c_str());
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glBindAttribLocation)

bool JSB_glShaderSource(se::State& s) {
    GL_ARGC(2);
    GL_OBJECT_ARG(0, SHADER, shader);
    std::string source;
    GL_ARGS(seval_to_std_string(s.args()[1], &source));
    // One null-terminated string, hence the null length array.
    const GLchar* text = source.c_str();
    glShaderSource(nameOf(shader), 1, &text, nullptr);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glShaderSource)

#define GL_OBJECT_FUNCTION(jsbName, KIND, glCall) \
    bool jsbName(se::State& s) {                  \
        GL_ARGC(1);                               \
        GL_OBJECT_ARG(0, KIND, object);           \
        glCall(nameOf(object));                   \
        return true;                              \
    }                                             \
    SCRIPT_METHOD_WRAPPER(jsbName)

GL_OBJECT_FUNCTION(JSB_glCompileShader, SHADER, glCompileShader)
GL_OBJECT_FUNCTION(JSB_glLinkProgram, PROGRAM, glLinkProgram)
GL_OBJECT_FUNCTION(JSB_glUseProgram, PROGRAM, glUseProgram)
GL_OBJECT_FUNCTION(JSB_glValidateProgram, PROGRAM, glValidateProgram)

JSB_BIND_STATIC_WITH(JSB_glReleaseShaderCompiler, &glReleaseShaderCompiler, WebGLConvention)

// ---------------------------------------------------------------------------------------
// Buffers and textures

bool JSB_glBufferData(se::State& s) {
    GL_ARGC(3);
    uint32_t target, usage;
    const auto& args = s.args();
    GL_ARGS(argU(args[0], &target));
    DataArg data;
    int64_t size = 0;
    // A number is a size with no data, so GL makes an uninitialised store of that many bytes;
    // anything else is data read with DataUse::Read, its byte length the size.
    if (args[1].isNumber()) {
        int32_t n;
        GL_ARGS(argI(args[1], &n));
        size = n;
    } else {
        GL_ARGS(readData(args[1], &data, DataUse::Read));
        size = static_cast<int64_t>(data.length);
    }
    GL_ARGS(argU(args[2], &usage));
    GL_CHECK(target == GL_ARRAY_BUFFER || target == GL_ELEMENT_ARRAY_BUFFER, GL_INVALID_ENUM);
    GL_CHECK(usage == GL_STREAM_DRAW || usage == GL_STATIC_DRAW || usage == GL_DYNAMIC_DRAW, GL_INVALID_ENUM);
    // A store larger than any buffer may have is answered as WebGL answers a store it cannot hold; the
    // buffer keeps its store.
    if (size > static_cast<int64_t>(engine::renderer::kMaxBufferStoreBytes)) {
        GL_REFUSE(GL_OUT_OF_MEMORY, "a buffer store of %lld bytes is refused: a buffer holds at most %u bytes",
                  static_cast<long long>(size), engine::renderer::kMaxBufferStoreBytes);
    }
    // Precedes glBufferData so the glGetError right after it reads this call's outcome.
    jsb_webgl::setAsideEarlierGLError();
    // Negative sizes reach GL, which answers them with GL_INVALID_VALUE; that error is made
    // pending below.
    glBufferData(target, static_cast<GLsizeiptr>(size), data.data, usage);
    const GLenum error = glGetError();
    // Only a non-negative size is recorded, even when GL reported another error.
    if (size >= 0) jsb_webgl::noteBufferData(target, size, data.data);
    // Out of memory fails the call with a line as well as the pending error.
    if (error == GL_OUT_OF_MEMORY) {
        GL_REFUSE(error, "bufferData: a store of %lld bytes could not be had from GL (GL_OUT_OF_MEMORY)",
                  static_cast<long long>(size));
    }
    // Any other error is left for getError, as GL leaves it.
    if (error != GL_NO_ERROR) jsb_webgl::setPendingGLError(error);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glBufferData)

bool JSB_glBufferSubData(se::State& s) {
    GL_ARGC(3);
    uint32_t target;
    int32_t offset;
    DataArg data;
    const auto& args = s.args();
    // Small typed arrays are copied (Read), so data.data may point into data's own bytes.
    GL_ARGS(argU(args[0], &target) && argI(args[1], &offset) && readData(args[2], &data, DataUse::Read));
    glBufferSubData(target, offset, static_cast<GLsizeiptr>(data.length), data.data);
    // Recorded whether or not GL accepted the update.
    jsb_webgl::noteBufferSubData(target, offset, static_cast<int64_t>(data.length), data.data);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glBufferSubData)

bool JSB_glTexImage2D(se::State& s) {
    GL_ARGC(10);
    uint32_t target, format, type, alignment;
    int32_t level, internalformat, width, height, border;
    DataArg pixels;
    const auto& args = s.args();
    // pixels are read InPlace because prepareUpload may flip and premultiply them where they lie.
    GL_ARGS(argU(args[0], &target) && argI(args[1], &level) && argI(args[2], &internalformat) &&
            argI(args[3], &width) && argI(args[4], &height) && argI(args[5], &border) && argU(args[6], &format) &&
            argU(args[7], &type) && readData(args[8], &pixels, DataUse::InPlace) && argU(args[9], &alignment));
    GL_CHECK(isPixelFormat(format), GL_INVALID_ENUM);
    GL_CHECK(isPixelType(type), GL_INVALID_ENUM);
    // internalformat must be the same enum as format, e.g. GL_RGBA with GL_RGBA.
    GL_CHECK(static_cast<uint32_t>(internalformat) == format, GL_INVALID_OPERATION);
    // An image with pixels holds none of the budget: its bytes came from the script's own memory.
    GL_TARGET_ALLOCATION(allocation, "texImage2D: an image", TEXTURE, target, level, width, height,
                         pixels.data ? 0
                                     : engine::renderer::RenderTargetBudget::textureBytes(
                                           format, type, std::max(width, 0), std::max(height, 0)));
    // Runs after the allocation has begun; pixel checks, preparation and the unpack alignment come
    // last before GL.
    GL_PREPARE_UPLOAD(width, height, format, type, pixels, alignment);
    glTexImage2D(target, level, internalformat, width, height, border, format, type, pixels.data);
    GL_TARGET_MADE(allocation, "texImage2D: an image", width, height);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glTexImage2D)

bool JSB_glTexSubImage2D(se::State& s) {
    GL_ARGC(10);
    uint32_t target, format, type, alignment;
    int32_t level, xoffset, yoffset, width, height;
    DataArg pixels;
    const auto& args = s.args();
    GL_ARGS(argU(args[0], &target) && argI(args[1], &level) && argI(args[2], &xoffset) && argI(args[3], &yoffset) &&
            argI(args[4], &width) && argI(args[5], &height) && argU(args[6], &format) && argU(args[7], &type) &&
            readData(args[8], &pixels, DataUse::InPlace) && argU(args[9], &alignment));
    // The only checks before GL are prepareUpload's; no budget is taken here.
    GL_PREPARE_UPLOAD(width, height, format, type, pixels, alignment);
    glTexSubImage2D(target, level, xoffset, yoffset, width, height, format, type, pixels.data);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glTexSubImage2D)

bool JSB_glCompressedTexImage2D(se::State& s) {
    GL_ARGC(7);
    uint32_t target, internalformat;
    int32_t level, width, height, border;
    DataArg data;
    const auto& args = s.args();
    GL_ARGS(argU(args[0], &target) && argI(args[1], &level) && argU(args[2], &internalformat) &&
            argI(args[3], &width) && argI(args[4], &height) && argI(args[5], &border) &&
            readData(args[6], &data, DataUse::InPlace));
    GL_CHECK(data.length <= static_cast<size_t>(INT32_MAX), GL_INVALID_VALUE);
    glCompressedTexImage2D(target, level, internalformat, width, height, border, static_cast<GLsizei>(data.length),
                           data.data);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glCompressedTexImage2D)

bool JSB_glCompressedTexSubImage2D(se::State& s) {
    GL_ARGC(9);
    uint32_t target, format;
    int32_t level, xoffset, yoffset, width, height, imageSize;
    DataArg data;
    const auto& args = s.args();
    GL_ARGS(argU(args[0], &target) && argI(args[1], &level) && argI(args[2], &xoffset) && argI(args[3], &yoffset) &&
            argI(args[4], &width) && argI(args[5], &height) && argU(args[6], &format) && argI(args[7], &imageSize) &&
            readData(args[8], &data, DataUse::InPlace));
    // GL reads imageSize bytes: they must all be there.
    GL_CHECK(imageSize >= 0 && static_cast<size_t>(imageSize) <= data.length, GL_INVALID_VALUE);
    glCompressedTexSubImage2D(target, level, xoffset, yoffset, width, height, format, imageSize, data.data);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glCompressedTexSubImage2D)

bool JSB_glCopyTexImage2D(se::State& s) {
    GL_ARGC(8);
    uint32_t target, internalformat;
    int32_t level, x, y, width, height, border;
    const auto& args = s.args();
    GL_ARGS(argU(args[0], &target) && argI(args[1], &level) && argU(args[2], &internalformat) && argI(args[3], &x) &&
            argI(args[4], &y) && argI(args[5], &width) && argI(args[6], &height) && argI(args[7], &border));
    // copyTexImage2D takes the same five formats; its budget is counted with GL_UNSIGNED_BYTE
    // components.
    GL_CHECK(isPixelFormat(internalformat), GL_INVALID_ENUM);
    GL_TARGET_ALLOCATION(allocation, "copyTexImage2D: an image", TEXTURE, target, level, width, height,
                         engine::renderer::RenderTargetBudget::textureBytes(internalformat, GL_UNSIGNED_BYTE,
                                                                            std::max(width, 0), std::max(height, 0)));
    glCopyTexImage2D(target, level, internalformat, x, y, width, height, border);
    GL_TARGET_MADE(allocation, "copyTexImage2D: an image", width, height);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glCopyTexImage2D)

JSB_BIND_STATIC_WITH(JSB_glCopyTexSubImage2D, &glCopyTexSubImage2D, WebGLConvention)

bool isTexParameterTarget(GLenum target) { return target == GL_TEXTURE_2D || target == GL_TEXTURE_CUBE_MAP; }
// Only the filters and the S and T wrap modes.
bool isTexParameterName(GLenum pname) {
    return pname == GL_TEXTURE_MAG_FILTER || pname == GL_TEXTURE_MIN_FILTER || pname == GL_TEXTURE_WRAP_S ||
           pname == GL_TEXTURE_WRAP_T;
}

bool JSB_glTexParameterf(se::State& s) {
    GL_ARGC(3);
    uint32_t target, pname;
    float param;
    GL_ARGS(argU(s.args()[0], &target) && argU(s.args()[1], &pname) && argF(s.args()[2], &param));
    // Target and name are checked; the value is left for GL.
    GL_CHECK(isTexParameterTarget(target), GL_INVALID_ENUM);
    GL_CHECK(isTexParameterName(pname), GL_INVALID_ENUM);
    glTexParameterf(target, pname, param);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glTexParameterf)

bool JSB_glTexParameteri(se::State& s) {
    GL_ARGC(3);
    uint32_t target, pname;
    int32_t param;
    GL_ARGS(argU(s.args()[0], &target) && argU(s.args()[1], &pname) && argI(s.args()[2], &param));
    GL_CHECK(isTexParameterTarget(target), GL_INVALID_ENUM);
    GL_CHECK(isTexParameterName(pname), GL_INVALID_ENUM);
    glTexParameteri(target, pname, param);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glTexParameteri)

bool JSB_glReadPixels(se::State& s) {
    GL_ARGC(7);
    int32_t x, y, width, height;
    uint32_t format, type;
    DataArg pixels;
    const auto& args = s.args();
    GL_ARGS(argI(args[0], &x) && argI(args[1], &y) && argI(args[2], &width) && argI(args[3], &height) &&
            argU(args[4], &format) && argU(args[5], &type) && readData(args[6], &pixels, DataUse::InPlace));
    // readPixels accepts three formats; the luminance ones are refused here.
    GL_CHECK(format == GL_ALPHA || format == GL_RGB || format == GL_RGBA, GL_INVALID_ENUM);
    const size_t bpp = jsb_webgl::bytesPerPixel(format, type);
    // A type with no size for the format gives 0 bytes per pixel and GL_INVALID_ENUM.
    GL_CHECK(bpp != 0, GL_INVALID_ENUM);
    GL_CHECK(width >= 0 && height >= 0, GL_INVALID_VALUE);
    GLint alignment = 4;
    // The pack alignment is taken from GL, or 4 if the query writes nothing.
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    const int64_t needed = jsb_webgl::imageByteSize(width, height, bpp, alignment);
    // A zero-sized read passes with any buffer, even none; otherwise the buffer must hold every
    // byte GL will write, padding included.
    if (needed > 0 && (!pixels.data || static_cast<uint64_t>(needed) > pixels.length)) {
        GL_REFUSE(GL_INVALID_OPERATION, "a buffer of %zu bytes cannot hold the %lld bytes read", pixels.length,
                  static_cast<long long>(needed));
    }
    glReadPixels(x, y, width, height, format, type, pixels.data);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glReadPixels)

// ---------------------------------------------------------------------------------------
// Drawing

bool hasCurrentProgram() {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    // Program names start at 1, so 0 means none in use.
    return program >= 1;
}

bool JSB_glDrawArrays(se::State& s) {
    GL_ARGC(3);
    uint32_t mode;
    int32_t first, count;
    GL_ARGS(argU(s.args()[0], &mode) && argI(s.args()[1], &first) && argI(s.args()[2], &count));
    // first is checked here, count by checkDrawArrays.
    GL_CHECK(first >= 0, GL_INVALID_VALUE);
    // Without a program in use GL is not called.
    GL_CHECK(hasCurrentProgram(), GL_INVALID_OPERATION);
    // checkDrawArrays returns 0 to allow the draw, or the error to set along with its reason,
    // which may be null.
    if (GLenum e = jsb_webgl::checkDrawArrays(first, count)) {
        const char* reason = jsb_webgl::lastDrawCheckReason();
        GL_REFUSE(e, "%s", reason ? reason : "");
    }
    glDrawArrays(mode, first, count);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glDrawArrays)

bool JSB_glDrawElements(se::State& s) {
    GL_ARGC(4);
    uint32_t mode, type;
    int32_t count, offset = 0;
    const auto& args = s.args();
    GL_ARGS(argU(args[0], &mode) && argI(args[1], &count) && argU(args[2], &type));
    // Only a number is read as the offset; null, undefined or an object leave it 0.
    if (args[3].isNumber()) GL_ARGS(argI(args[3], &offset));
    GL_CHECK(type == GL_UNSIGNED_BYTE || type == GL_UNSIGNED_SHORT, GL_INVALID_ENUM);
    GL_CHECK(offset >= 0 && count >= 0, GL_INVALID_VALUE);
    // Offsets into a short index buffer must be even: offset 3 with GL_UNSIGNED_SHORT is
    // GL_INVALID_OPERATION.
    GL_CHECK(offset % (type == GL_UNSIGNED_SHORT ? 2 : 1) == 0, GL_INVALID_OPERATION);
    GL_CHECK(hasCurrentProgram(), GL_INVALID_OPERATION);
    if (GLenum e = jsb_webgl::checkDrawElements(count, type, offset)) {
        const char* reason = jsb_webgl::lastDrawCheckReason();
        GL_REFUSE(e, "%s", reason ? reason : "");
    }
    // The offset is passed as a pointer value, GL's form for an offset into the bound element
    // buffer.
    glDrawElements(mode, count, type, reinterpret_cast<const void*>(static_cast<intptr_t>(offset)));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glDrawElements)

// ---------------------------------------------------------------------------------------
// Uniforms and vertex attributes

JSB_BIND_STATIC_WITH(JSB_glUniform1f, &glUniform1f, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform2f, &glUniform2f, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform3f, &glUniform3f, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform4f, &glUniform4f, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform1i, &glUniform1i, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform2i, &glUniform2i, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform3i, &glUniform3i, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform4i, &glUniform4i, WebGLConvention)

// uniform[1234][fi]v(location, values): as many vectors as the values fill.
template <void (*Upload)(GLint, GLsizei, const GLfloat*), GLsizei N>
void uniformFloats(GLint location, const FloatNumbers& values) {
    // Whole vectors only: 7 values to uniform3fv give 2 vectors and the seventh is left out; fewer
    // than N values give a count of 0.
    Upload(location, static_cast<GLsizei>(values.count() / N), values.floats());
}
// The int form of uniformFloats, reading the values as GLint.
template <void (*Upload)(GLint, GLsizei, const GLint*), GLsizei N>
void uniformInts(GLint location, const IntNumbers& values) {
    Upload(location, static_cast<GLsizei>(values.count() / N), values.ints());
}

// Each size is bound through the template, so the uniformNfv bindings differ only in N and the GL
// upload.
JSB_BIND_STATIC_WITH(JSB_glUniform1fv, (&uniformFloats<&glUniform1fv, 1>), WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform2fv, (&uniformFloats<&glUniform2fv, 2>), WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform3fv, (&uniformFloats<&glUniform3fv, 3>), WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform4fv, (&uniformFloats<&glUniform4fv, 4>), WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform1iv, (&uniformInts<&glUniform1iv, 1>), WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform2iv, (&uniformInts<&glUniform2iv, 2>), WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform3iv, (&uniformInts<&glUniform3iv, 3>), WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glUniform4iv, (&uniformInts<&glUniform4iv, 4>), WebGLConvention)

#define GL_UNIFORM_MATRIX(jsbName, n, glCall)                                       \
    bool jsbName(se::State& s) {                                                    \
        GL_ARGC(3);                                                                 \
        int32_t location;                                                           \
        GLboolean transpose;                                                        \
        GL_ARGS(argI(s.args()[0], &location) && argB(s.args()[1], &transpose));     \
        GL_NUMBERS_ARG(2, values, true);                                            \
        GL_CHECK(transpose == GL_FALSE, GL_INVALID_VALUE);                          \
        GL_CHECK(values.count() % (n) == 0, GL_INVALID_VALUE);                      \
        glCall(location, static_cast<GLsizei>(values.count() / (n)), GL_FALSE, values.floats()); \
        return true;                                                                \
    }                                                                               \
    SCRIPT_METHOD_WRAPPER(jsbName)

GL_UNIFORM_MATRIX(JSB_glUniformMatrix2fv, 4, glUniformMatrix2fv)
GL_UNIFORM_MATRIX(JSB_glUniformMatrix3fv, 9, glUniformMatrix3fv)
GL_UNIFORM_MATRIX(JSB_glUniformMatrix4fv, 16, glUniformMatrix4fv)

JSB_BIND_STATIC_WITH(JSB_glVertexAttrib1f, &glVertexAttrib1f, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glVertexAttrib2f, &glVertexAttrib2f, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glVertexAttrib3f, &glVertexAttrib3f, WebGLConvention)
JSB_BIND_STATIC_WITH(JSB_glVertexAttrib4f, &glVertexAttrib4f, WebGLConvention)

#define GL_VERTEX_ATTRIB_V(jsbName, n, glCall)                                     \
    bool jsbName(se::State& s) {                                                   \
        GL_ARGC(2);                                                                \
        uint32_t index;                                                            \
        GL_ARGS(argU(s.args()[0], &index));                                        \
        GL_NUMBERS_ARG(1, values, true);                                           \
        /* GL reads n values whatever the array holds. */                          \
        GL_CHECK(values.count() >= (n), GL_INVALID_VALUE);                         \
        glCall(index, values.floats());                                            \
        return true;                                                               \
    }                                                                              \
    SCRIPT_METHOD_WRAPPER(jsbName)

GL_VERTEX_ATTRIB_V(JSB_glVertexAttrib1fv, 1u, glVertexAttrib1fv)
GL_VERTEX_ATTRIB_V(JSB_glVertexAttrib2fv, 2u, glVertexAttrib2fv)
GL_VERTEX_ATTRIB_V(JSB_glVertexAttrib3fv, 3u, glVertexAttrib3fv)
GL_VERTEX_ATTRIB_V(JSB_glVertexAttrib4fv, 4u, glVertexAttrib4fv)

bool JSB_glVertexAttribPointer(se::State& s) {
    GL_ARGC(6);
    uint32_t index, type;
    int32_t size, stride, offset;
    GLboolean normalized;
    const auto& args = s.args();
    GL_ARGS(argU(args[0], &index) && argI(args[1], &size) && argU(args[2], &type) && argB(args[3], &normalized) &&
            argI(args[4], &stride) && argI(args[5], &offset));
    // Only the five listed types pass.
    GL_CHECK(type == GL_BYTE || type == GL_UNSIGNED_BYTE || type == GL_SHORT || type == GL_UNSIGNED_SHORT ||
                 type == GL_FLOAT,
             GL_INVALID_ENUM);
    // A stride of 0 means tightly packed in GL; above 255 is GL_INVALID_VALUE.
    GL_CHECK(stride >= 0 && stride <= 255, GL_INVALID_VALUE);
    GL_CHECK(offset >= 0, GL_INVALID_VALUE);
    // Stride and offset must be multiples of the type's size: GL_FLOAT with stride 12 and offset 6
    // is refused, while byte types take any value.
    if (type == GL_SHORT || type == GL_UNSIGNED_SHORT) {
        GL_CHECK(stride % 2 == 0 && offset % 2 == 0, GL_INVALID_OPERATION);
    } else if (type == GL_FLOAT) {
        GL_CHECK(stride % 4 == 0 && offset % 4 == 0, GL_INVALID_OPERATION);
    }
    // The offset is passed as a pointer into the bound array buffer, through the engine's gfx
    // state.
    engine::gfxVertexAttribPointer(index, size, type, normalized, stride,
                                   reinterpret_cast<const void*>(static_cast<intptr_t>(offset)));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glVertexAttribPointer)

// ---------------------------------------------------------------------------------------
// Queries

JSB_BIND_STATIC_WITH(JSB_glGetError, &jsb_webgl::takeGLError, WebGLConvention)

bool JSB_glCheckFramebufferStatus(se::State& s) {
    // 0 is the answer when the call fails, including for a wrong target.
    s.rval().setUint32(0);
    GL_ARGC(1);
    uint32_t target;
    GL_ARGS(argU(s.args()[0], &target));
    GL_CHECK(target == GL_FRAMEBUFFER, GL_INVALID_ENUM);
    // GL_FRAMEBUFFER is passed as the only target accepted.
    s.rval().setUint32(glCheckFramebufferStatus(GL_FRAMEBUFFER));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glCheckFramebufferStatus)

void setTypedArray(se::Value* out, se::Object::TypedArrayType type, const void* data, size_t bytes) {
    // A typed array of the given bytes, or null when it cannot be made.
    se::Object* arr = se::Object::createTypedArray(type, data, bytes);
    if (!arr) {
        out->setNull();
        return;
    }
    // The value takes its own hold before the creation reference is dropped.
    out->setObject(arr, true);
    arr->decRef();
}

// A script array of booleans, true for each non-zero GL value.
void setBooleanArray(se::Value* out, const GLint* values, size_t count) {
    se::Object* arr = se::Object::createArrayObject(count);
    if (!arr) {
        out->setNull();
        return;
    }
    out->setObject(arr, true);
    for (size_t i = 0; i < count; ++i) arr->setArrayElement(static_cast<uint32_t>(i), se::Value(values[i] != 0));
    arr->decRef();
}

// The script object of the wrapper registered under the bound name of `pname`: null for
// no name, left unset for a name the binding did not create.
void boundObjectParameter(se::State& s, GLenum pname, WebGLObject::Kind kind) {
    GLint name = 0;
    glGetIntegerv(pname, &name);
    // No binding and the recorded default framebuffer both read as null.
    if (name < 1 || (kind == WebGLObject::FRAMEBUFFER && static_cast<GLuint>(name) == jsb_webgl::defaultFramebufferName())) {
        s.rval().setNull();
        return;
    }
    WebGLObject* wrapper = jsb_webgl::findWrapper(kind, static_cast<GLuint>(name));
    // A name with no wrapper, made outside the binding, leaves the return value as it was.
    if (wrapper) wrapperToValue(wrapper, &s.rval());
}

bool JSB_glGetParameter(se::State& s) {
    const auto& args = s.args();
    // getParameter reports its own failures with GL_LOGE instead of the binding's messages; extra
    // arguments are ignored.
    if (args.empty()) {
        GL_LOGE("Wrong argument count passed to gl.getParameter, expected: %d, get: %d", 1, 0);
        return false;
    }
    // A value other than a number or boolean becomes 0, which falls to the default case.
    GLenum pname = static_cast<GLenum>(args[0].isNumber() || args[0].isBoolean() ? args[0].toInt32() : 0);
    se::Value& result = s.rval();
    // Each case group fixes the script type of the answer: float, boolean, int, unsigned, string,
    // typed array, boolean array or object.
    switch (pname) {
        case GL_LINE_WIDTH:
        case GL_DEPTH_CLEAR_VALUE:
        case GL_POLYGON_OFFSET_UNITS:
        case GL_POLYGON_OFFSET_FACTOR:
        case GL_SAMPLE_COVERAGE_VALUE: {
            GLfloat v = 0;
            glGetFloatv(pname, &v);
            result.setFloat(v);
            break;
        }
        case GL_CULL_FACE:
        case GL_DEPTH_TEST:
        case GL_DEPTH_WRITEMASK:
        case GL_STENCIL_TEST:
        case GL_DITHER:
        case GL_BLEND:
        case GL_SCISSOR_TEST:
        case GL_POLYGON_OFFSET_FILL:
        case GL_SAMPLE_COVERAGE_INVERT: {
            GLboolean v = GL_FALSE;
            glGetBooleanv(pname, &v);
            result.setBoolean(v != GL_FALSE);
            break;
        }
        case GL_CULL_FACE_MODE:
        case GL_FRONT_FACE:
        case GL_DEPTH_FUNC:
        case GL_STENCIL_CLEAR_VALUE:
        case GL_STENCIL_FUNC:
        case GL_STENCIL_FAIL:
        case GL_STENCIL_PASS_DEPTH_FAIL:
        case GL_STENCIL_PASS_DEPTH_PASS:
        case GL_STENCIL_REF:
        case GL_UNPACK_ALIGNMENT:
        case GL_MAX_TEXTURE_SIZE:
        case GL_STENCIL_BITS:
        case GL_BLEND_EQUATION_RGB:
        case GL_BLEND_DST_RGB:
        case GL_BLEND_SRC_RGB:
        case GL_BLEND_DST_ALPHA:
        case GL_BLEND_SRC_ALPHA:
        case GL_GENERATE_MIPMAP_HINT:
        case GL_ACTIVE_TEXTURE:
        case GL_MAX_RENDERBUFFER_SIZE:
        case GL_MAX_CUBE_MAP_TEXTURE_SIZE:
        case GL_NUM_COMPRESSED_TEXTURE_FORMATS:
        case GL_STENCIL_BACK_FUNC:
        case GL_STENCIL_BACK_FAIL:
        case GL_STENCIL_BACK_PASS_DEPTH_FAIL:
        case GL_STENCIL_BACK_PASS_DEPTH_PASS:
        case GL_BLEND_EQUATION_ALPHA:
        case GL_MAX_VERTEX_ATTRIBS:
        case GL_MAX_TEXTURE_IMAGE_UNITS:
        case GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS:
        case GL_STENCIL_BACK_REF:
        case GL_MAX_VERTEX_UNIFORM_VECTORS:
        case GL_MAX_VARYING_VECTORS:
        case GL_MAX_FRAGMENT_UNIFORM_VECTORS: {
            GLint v = 0;
            glGetIntegerv(pname, &v);
            result.setInt32(v);
            break;
        }
        // Masks come back unsigned: all bits set, -1 from glGetIntegerv, reads 4294967295.
        case GL_STENCIL_VALUE_MASK:
        case GL_STENCIL_WRITEMASK:
        case GL_STENCIL_BACK_VALUE_MASK:
        case GL_STENCIL_BACK_WRITEMASK: {
            GLint v = 0;
            glGetIntegerv(pname, &v);
            result.setUint32(static_cast<uint32_t>(v));
            break;
        }
        // A null string from GL gives null.
        case GL_VENDOR:
        case GL_RENDERER:
        case GL_VERSION:
        case GL_SHADING_LANGUAGE_VERSION: {
            const GLubyte* text = glGetString(pname);
            if (text) result.setString(reinterpret_cast<const char*>(text));
            else result.setNull();
            break;
        }
        case GL_DEPTH_RANGE:
        case GL_ALIASED_POINT_SIZE_RANGE:
        case GL_ALIASED_LINE_WIDTH_RANGE: {
            GLfloat v[2] = {0, 0};
            glGetFloatv(pname, v);
            setTypedArray(&result, se::Object::TypedArrayType::FLOAT32, v, sizeof v);
            break;
        }
        case GL_COLOR_CLEAR_VALUE:
        case GL_BLEND_COLOR: {
            GLfloat v[4] = {0, 0, 0, 0};
            glGetFloatv(pname, v);
            setTypedArray(&result, se::Object::TypedArrayType::FLOAT32, v, sizeof v);
            break;
        }
        // Queried as floats and returned as an Int32Array of 4 values, or 2 for the viewport
        // limits.
        case GL_VIEWPORT:
        case GL_SCISSOR_BOX:
        case GL_MAX_VIEWPORT_DIMS: {
            GLfloat v[4] = {0, 0, 0, 0};
            glGetFloatv(pname, v);
            const size_t n = pname == GL_MAX_VIEWPORT_DIMS ? 2 : 4;
            int32_t ints[4];
            // Each float is truncated toward zero.
            for (size_t i = 0; i < n; ++i) ints[i] = static_cast<int32_t>(v[i]);
            setTypedArray(&result, se::Object::TypedArrayType::INT32, ints, n * sizeof(int32_t));
            break;
        }
        // Four booleans, one per channel, as a script array rather than a typed array.
        case GL_COLOR_WRITEMASK: {
            GLint v[4] = {0, 0, 0, 0};
            glGetIntegerv(pname, v);
            setBooleanArray(&result, v, 4);
            break;
        }
        // Always an empty Float32Array; GL is not asked.
        case GL_COMPRESSED_TEXTURE_FORMATS:
            setTypedArray(&result, se::Object::TypedArrayType::FLOAT32, nullptr, 0);
            break;
        case GL_TEXTURE_BINDING_2D:
        case GL_TEXTURE_BINDING_CUBE_MAP:
            boundObjectParameter(s, pname, WebGLObject::TEXTURE);
            break;
        case GL_ARRAY_BUFFER_BINDING:
        case GL_ELEMENT_ARRAY_BUFFER_BINDING:
            boundObjectParameter(s, pname, WebGLObject::BUFFER);
            break;
        case GL_CURRENT_PROGRAM:
            boundObjectParameter(s, pname, WebGLObject::PROGRAM);
            break;
        case GL_FRAMEBUFFER_BINDING:
            boundObjectParameter(s, pname, WebGLObject::FRAMEBUFFER);
            break;
        case GL_RENDERBUFFER_BINDING:
            boundObjectParameter(s, pname, WebGLObject::RENDERBUFFER);
            break;
        // The unpack flags come from engine state, not GL; colorspace conversion always reads
        // false.
        case kUnpackFlipY:
            result.setBoolean(engine::gfxGetUnpackFlipY());
            break;
        case kUnpackPremultiplyAlpha:
            result.setBoolean(engine::gfxGetUnpackPremultiplyAlpha());
            break;
        case kUnpackColorspaceConversion:
            result.setBoolean(false);
            break;
        // Unknown names are logged to standard output and give null, with no GL error set.
        default:
            printf("glGetIntegerv: pname: 0x%x\n", pname);
            fflush(stdout);
            result.setNull();
            break;
    }
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetParameter)

bool JSB_glGetSupportedExtensions(se::State& s) {
    GL_ARGC(0);
    // The GL extension string is split into names and the compressed-texture ones renamed;
    // extensions the engine's configuration supports are added at the end.
    const char* text = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    std::string all = text ? text : "";
    se::Object* arr = se::Object::createArrayObject(0);
    if (!arr) return false;
    s.rval().setObject(arr, true);
    arr->decRef();
    uint32_t index = 0;
    // Appends at the next index, so the array stays dense.
    auto append = [&](const std::string& name) { arr->setArrayElement(index++, se::Value(name)); };
    size_t start = 0;
    // Pieces run up to a space or comma; after the last one start moves past the end and the loop
    // stops. E.g. A B,,C gives A, B and C, the empty piece skipped.
    while (start <= all.size()) {
        size_t end = all.find_first_of(" ,", start);
        if (end == std::string::npos) end = all.size();
        std::string piece = all.substr(start, end - start);
        if (!piece.empty()) {
            // Three GL names become the WebGL names scripts look for; the rest are passed as they
            // are.
            if (piece == "GL_EXT_texture_compression_s3tc") append("WEBGL_compressed_texture_s3tc");
            else if (piece == "GL_OES_compressed_ETC1_RGB8_texture") append("WEBGL_compressed_texture_etc1");
            else if (piece == "GL_IMG_texture_compression_pvrtc") append("WEBGL_compressed_texture_pvrtc");
            else append(piece);
        }
        start = end + 1;
    }
    // Without a configuration nothing is added.
    engine::Configuration* config = engine::Configuration::getInstance();
    if (config) {
        if (config->supportsFloatTexture()) append("OES_texture_float");
        if (config->supportsETC2()) append("WEBGL_compressed_texture_etc");
        if (config->supportsStandardDerivatives()) append("OES_standard_derivatives");
    }
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetSupportedExtensions)

bool JSB_glGetShaderPrecisionFormat(se::State& s) {
    const auto& args = s.args();
    // At least two arguments; more are ignored. Failures report through GL_LOGE and set no GL
    // error.
    if (args.size() < 2) {
        GL_LOGE("wrong number of arguments: %d, was expecting at least %d", static_cast<int>(args.size()), 2);
        return false;
    }
    uint32_t shaderType, precisionType;
    SCRIPT_REQUIRE(argU(args[0], &shaderType), false, "Convert shadertype failed!");
    SCRIPT_REQUIRE(argU(args[1], &precisionType), false, "Convert precisiontype failed!");
    if (shaderType != GL_FRAGMENT_SHADER && shaderType != GL_VERTEX_SHADER) {
        GL_LOGE("Unsupported shadertype: %u", shaderType);
        return false;
    }
    // Accepts the six precision enums from GL_LOW_FLOAT to GL_HIGH_INT, which lie in one
    // contiguous range with the three float ones first.
    if (precisionType < GL_LOW_FLOAT || precisionType > GL_HIGH_INT) {
        GL_LOGE("Unsupported precisiontype: %u", precisionType);
        return false;
    }
    const bool isFloat = precisionType <= GL_HIGH_FLOAT;
    se::Object* obj = se::Object::createPlainObject();
    if (!obj) return false;
    s.rval().setObject(obj, true);
    obj->decRef();
    // Fixed values for every float precision and for every int precision, whatever the shader
    // type; GL is not asked.
    obj->setProperty("rangeMin", se::Value(isFloat ? 127 : 31));
    obj->setProperty("rangeMax", se::Value(isFloat ? 127 : 30));
    obj->setProperty("precision", se::Value(isFloat ? 23 : 0));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetShaderPrecisionFormat)

bool JSB_glGetShaderParameter(se::State& s) {
    // Null is the answer whenever the call fails.
    s.rval().setNull();
    GL_ARGC(2);
    GL_OBJECT_ARG(0, SHADER, shader);
    uint32_t pname;
    // A null shader is an argument failure here, not a GL error.
    GL_ARGS(shader && argU(s.args()[1], &pname));
    GLint v = 0;
    glGetShaderiv(shader->name(), pname, &v);
    // The two status names give booleans, every other name an int.
    if (pname == GL_DELETE_STATUS || pname == GL_COMPILE_STATUS) s.rval().setBoolean(v != 0);
    else s.rval().setInt32(v);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetShaderParameter)

bool JSB_glGetProgramParameter(se::State& s) {
    s.rval().setNull();
    GL_ARGC(2);
    GL_OBJECT_ARG(0, PROGRAM, program);
    uint32_t pname;
    GL_ARGS(program && argU(s.args()[1], &pname));
    GLint v = 0;
    switch (pname) {
        case GL_ATTACHED_SHADERS:
        case GL_ACTIVE_UNIFORMS:
        case GL_ACTIVE_ATTRIBUTES:
            glGetProgramiv(program->name(), pname, &v);
            s.rval().setInt32(v);
            break;
        case GL_DELETE_STATUS:
        case GL_LINK_STATUS:
        case GL_VALIDATE_STATUS:
            glGetProgramiv(program->name(), pname, &v);
            // Status names read as booleans.
            s.rval().setBoolean(v > 0);
            break;
        // Other names, e.g. GL_INFO_LOG_LENGTH, leave the answer null without calling GL.
        default:
            break;
    }
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetProgramParameter)

// The info log or source of a program or shader; empty when GL has none or reports an error.
template <typename GetLength, typename GetText>
std::string readGLText(GLuint name, GLenum lengthName, GetLength getLength, GetText getText) {
    // GL's length counts the terminator, so 1 is the smallest non-empty answer.
    GLint length = 0;
    getLength(name, lengthName, &length);
    // This glGetError takes whatever GL error is pending, not only this query's, and gives empty
    // text for it.
    if (glGetError() != GL_NO_ERROR || length < 1) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    getText(name, length, nullptr, &text[0]);
    // Cuts at the first NUL, dropping the terminator GL wrote: a length of 12 gives at most 11
    // characters.
    text.resize(strnlen(text.c_str(), text.size()));
    return text;
}

bool JSB_glGetProgramInfoLog(se::State& s) {
    s.rval().setNull();
    GL_ARGC(1);
    GL_OBJECT_ARG(0, PROGRAM, program);
    // A null program reads as name 0; GL's error then gives an empty string.
    s.rval().setString(readGLText(nameOf(program), GL_INFO_LOG_LENGTH, glGetProgramiv, glGetProgramInfoLog));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetProgramInfoLog)

bool JSB_glGetShaderInfoLog(se::State& s) {
    s.rval().setNull();
    GL_ARGC(1);
    GL_OBJECT_ARG(0, SHADER, shader);
    s.rval().setString(readGLText(nameOf(shader), GL_INFO_LOG_LENGTH, glGetShaderiv, glGetShaderInfoLog));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetShaderInfoLog)

bool JSB_glGetShaderSource(se::State& s) {
    s.rval().setNull();
    GL_ARGC(1);
    GL_OBJECT_ARG(0, SHADER, shader);
    s.rval().setString(readGLText(nameOf(shader), GL_SHADER_SOURCE_LENGTH, glGetShaderiv, glGetShaderSource));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetShaderSource)

template <typename GetActive>
bool getActiveInfo(se::State& s, GLenum maxLengthName, GetActive getActive) {
    GL_ARGC(2);
    GL_OBJECT_ARG(0, PROGRAM, program);
    int32_t index;
    GL_ARGS(argI(s.args()[1], &index));
    // Null is the answer from here on unless an object is made below.
    s.rval().setNull();
    GL_CHECK(index >= 0, GL_INVALID_VALUE);
    GLint maxLength = 0;
    glGetProgramiv(nameOf(program), maxLengthName, &maxLength);
    // Room for maxLength characters, at least 1, plus one spare byte so the name stays terminated.
    std::vector<GLchar> name(static_cast<size_t>(std::max(maxLength, 1)) + 1, '\0');
    // -1 marks a size and type GL never wrote, e.g. for an index past the last active item.
    GLint size = -1;
    GLenum type = static_cast<GLenum>(-1);
    getActive(nameOf(program), static_cast<GLuint>(index), static_cast<GLsizei>(name.size() - 1), nullptr, &size,
              &type, name.data());
    // GL wrote nothing, so the answer stays null.
    if (size == -1 || type == static_cast<GLenum>(-1)) return true;
    se::Object* info = se::Object::createObjectWithClass(sActiveInfoClass);
    if (!info) return false;
    s.rval().setObject(info, true);
    info->decRef();
    info->setProperty("size", se::Value(static_cast<int32_t>(size)));
    info->setProperty("type", se::Value(static_cast<int32_t>(type)));
    info->setProperty("name", se::Value(std::string(name.data())));
    return true;
}

bool JSB_glGetActiveAttrib(se::State& s) {
    return getActiveInfo(s, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, glGetActiveAttrib);
}
SCRIPT_METHOD_WRAPPER(JSB_glGetActiveAttrib)

bool JSB_glGetActiveUniform(se::State& s) {
    return getActiveInfo(s, GL_ACTIVE_UNIFORM_MAX_LENGTH, glGetActiveUniform);
}
SCRIPT_METHOD_WRAPPER(JSB_glGetActiveUniform)

bool JSB_glGetAttachedShaders(se::State& s) {
    s.rval().setNull();
    GL_ARGC(1);
    GL_OBJECT_ARG(0, PROGRAM, program);
    GLint count = 0;
    glGetProgramiv(nameOf(program), GL_ATTACHED_SHADERS, &count);
    // A GL error from the count query fails the call with that error pending.
    if (GLenum e = glGetError()) {
        // GL's error was taken by the query: hand it on to the script.
        GL_REFUSE(e, "%s", "");
    }
    // A negative count is treated as none.
    count = std::max(count, 0);
    std::vector<GLuint> names(static_cast<size_t>(count), 0);
    GLsizei written = 0;
    // GL is not asked for names when there are none.
    if (count > 0) glGetAttachedShaders(nameOf(program), count, &written, names.data());
    se::Object* arr = se::Object::createArrayObject(static_cast<size_t>(count));
    if (!arr) return false;
    s.rval().setObject(arr, true);
    arr->decRef();
    // Only shaders the registry holds, made through createShader, are returned; they keep their
    // order and fill the array from index 0.
    auto& registry = shaderObjectRegistry();
    uint32_t next = 0;
    // Bounded by both what GL wrote and the room it was given.
    for (GLsizei i = 0; i < std::min<GLsizei>(written, count); ++i) {
        auto it = registry.find(names[static_cast<size_t>(i)]);
        if (it != registry.end()) arr->setArrayElement(next++, it->second);
    }
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetAttachedShaders)

bool JSB_glGetAttribLocation(se::State& s) {
    GL_ARGC(2);
    GL_OBJECT_ARG(0, PROGRAM, program);
    std::string name;
    GL_ARGS(seval_to_std_string(s.args()[1], &name));
    // GL's answer is returned as it is, -1 for an unknown name.
    s.rval().setInt32(glGetAttribLocation(nameOf(program), name.c_str()));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetAttribLocation)

bool JSB_glGetUniformLocation(se::State& s) {
    s.rval().setNull();
    GL_ARGC(2);
    GL_OBJECT_ARG(0, PROGRAM, program);
    std::string name;
    GL_ARGS(seval_to_std_string(s.args()[1], &name));
    GLint location = glGetUniformLocation(nameOf(program), name.c_str());
    // No location gives null; a location is handed over as a plain int.
    if (location >= 0) s.rval().setInt32(location);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetUniformLocation)

bool JSB_glGetUniformfv(se::State& s) {
    s.rval().setNull();
    GL_ARGC(2);
    const auto& args = s.args();
    // Null or undefined in either argument is an argument failure before the program is read.
    GL_ARGS(!args[0].isNullOrUndefined() && !args[1].isNullOrUndefined());
    GL_OBJECT_ARG(0, PROGRAM, program);
    uint32_t location;
    GL_ARGS(argU(args[1], &location));
    const GLuint p = nameOf(program);
    // The uniform's type is found by asking GL for each active uniform's location and matching it.
    GLint active = 0, maxLength = 0;
    glGetProgramiv(p, GL_ACTIVE_UNIFORMS, &active);
    glGetProgramiv(p, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    // maxLength plus one, so a program with no uniforms still has room for the terminator.
    std::vector<GLchar> name(static_cast<size_t>(std::max(maxLength, 0)) + 1, '\0');
    GLint type = -1;
    for (GLint i = 0; i < active; ++i) {
        GLint size = 0;
        GLenum t = 0;
        name[0] = '\0';
        glGetActiveUniform(p, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), nullptr, &size, &t,
                           name.data());
        // A match on the uniform's own name, which for arrays names the first element.
        if (glGetUniformLocation(p, name.data()) == static_cast<GLint>(location)) {
            type = static_cast<GLint>(t);
            break;
        }
        // GL names an array by its first element; the other elements have locations of their own.
        std::string base(name.data());
        // For an array name ending in [0], each later element is tried: lights[0] of size 3 leads
        // to lights[1] and lights[2].
        if (size > 1 && base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0) {
            base.resize(base.size() - 3);
            for (GLint k = 1; k < size && type < 0; ++k) {
                const std::string element = base + "[" + std::to_string(k) + "]";
                if (glGetUniformLocation(p, element.c_str()) == static_cast<GLint>(location)) type = static_cast<GLint>(t);
            }
            if (type >= 0) break;
        }
    }
    // From here type is -1 when no uniform matched, which the default case refuses.
    const GLint loc = static_cast<GLint>(location);
    // 16 floats are room for a 4x4 matrix, the largest value read.
    GLfloat f[16] = {0};
    GLint iv[4] = {0};
    switch (type) {
        case GL_FLOAT:
            glGetUniformfv(p, loc, f);
            s.rval().setFloat(f[0]);
            break;
        case GL_INT:
        case GL_SAMPLER_2D:
        case GL_SAMPLER_CUBE:
            glGetUniformiv(p, loc, iv);
            s.rval().setInt32(iv[0]);
            break;
        case GL_BOOL:
            glGetUniformiv(p, loc, iv);
            s.rval().setBoolean(iv[0] != 0);
            break;
        case GL_FLOAT_VEC2:
        case GL_FLOAT_VEC3:
        case GL_FLOAT_VEC4:
        case GL_FLOAT_MAT2:
        case GL_FLOAT_MAT3:
        case GL_FLOAT_MAT4: {
            // Values per type: 2, 3 and 4 for vectors, 4, 9 and 16 for matrices.
            const size_t n = type == GL_FLOAT_VEC2 ? 2 : type == GL_FLOAT_VEC3 ? 3 : type == GL_FLOAT_VEC4 ? 4
                           : type == GL_FLOAT_MAT2 ? 4 : type == GL_FLOAT_MAT3 ? 9 : 16;
            glGetUniformfv(p, loc, f);
            setTypedArray(&s.rval(), se::Object::TypedArrayType::FLOAT32, f, n * sizeof(GLfloat));
            break;
        }
        case GL_INT_VEC2:
        case GL_INT_VEC3:
        case GL_INT_VEC4: {
            const size_t n = type == GL_INT_VEC2 ? 2 : type == GL_INT_VEC3 ? 3 : 4;
            glGetUniformiv(p, loc, iv);
            setTypedArray(&s.rval(), se::Object::TypedArrayType::INT32, iv, n * sizeof(GLint));
            break;
        }
        case GL_BOOL_VEC2:
        case GL_BOOL_VEC3:
        case GL_BOOL_VEC4: {
            const size_t n = type == GL_BOOL_VEC2 ? 2 : type == GL_BOOL_VEC3 ? 3 : 4;
            glGetUniformiv(p, loc, iv);
            setBooleanArray(&s.rval(), iv, n);
            break;
        }
        // Unsupported and unmatched uniforms are logged and fail the call without a GL error.
        default:
            GL_LOGE("glGetUniformfv: Uniform Type (%d) not supported", type);
            return false;
    }
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetUniformfv)

bool JSB_glGetVertexAttrib(se::State& s) {
    GL_ARGC(2);
    uint32_t index, pname;
    GL_ARGS(argU(s.args()[0], &index) && argU(s.args()[1], &pname));
    // The answer type follows the parameter: typed array, wrapper object, boolean or int.
    switch (pname) {
        case GL_CURRENT_VERTEX_ATTRIB: {
            GLfloat v[4] = {0, 0, 0, 0};
            glGetVertexAttribfv(index, pname, v);
            setTypedArray(&s.rval(), se::Object::TypedArrayType::FLOAT32, v, sizeof v);
            break;
        }
        case GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING: {
            GLint name = 0;
            glGetVertexAttribiv(index, pname, &name);
            // A buffer name the binding did not make, or none, gives null.
            WebGLObject* wrapper = name > 0 ? jsb_webgl::findWrapper(WebGLObject::BUFFER, static_cast<GLuint>(name)) : nullptr;
            if (wrapper) wrapperToValue(wrapper, &s.rval());
            else s.rval().setNull();
            break;
        }
        case GL_VERTEX_ATTRIB_ARRAY_ENABLED:
        case GL_VERTEX_ATTRIB_ARRAY_NORMALIZED: {
            GLint v = 0;
            glGetVertexAttribiv(index, pname, &v);
            s.rval().setBoolean(v != 0);
            break;
        }
        // Other names are passed to GL and the int it writes is returned; 0 if it writes nothing.
        default: {
            GLint v = 0;
            glGetVertexAttribiv(index, pname, &v);
            s.rval().setInt32(v);
            break;
        }
    }
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetVertexAttrib)

bool JSB_glGetVertexAttribOffset(se::State& s) {
    GL_ARGC(2);
    uint32_t index, pname;
    GL_ARGS(argU(s.args()[0], &index) && argU(s.args()[1], &pname));
    // Any other name returns nothing; only the pointer parameter is answered.
    if (pname != GL_VERTEX_ATTRIB_ARRAY_POINTER) return true;
    void* pointer = nullptr;
    glGetVertexAttribPointerv(index, pname, &pointer);
    // The pointer set by vertexAttribPointer holds a byte offset, returned as a number.
    s.rval().setNumber(static_cast<double>(reinterpret_cast<uintptr_t>(pointer)));
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetVertexAttribOffset)

bool JSB_glGetTexParameterfv(se::State& s) {
    // Its messages name the binding itself, unlike the GL_ARGC and GL_ARGS messages.
    SCRIPT_REQUIRE(s.args().size() == 2, false, "JSB_glGetTexParameterfv: Invalid number of arguments");
    uint32_t target, pname;
    SCRIPT_REQUIRE(argU(s.args()[0], &target) && argU(s.args()[1], &pname), false,
                     "JSB_glGetTexParameterfv: Error processing arguments");
    // Target and name are both checked before GL, with one GL_INVALID_ENUM for either.
    GL_CHECK(isTexParameterTarget(target) && isTexParameterName(pname), GL_INVALID_ENUM);
    GLfloat v = 0;
    glGetTexParameterfv(target, pname, &v);
    s.rval().setFloat(v);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetTexParameterfv)

bool JSB_glGetFramebufferAttachmentParameter(se::State& s) {
    GL_ARGC(3);
    uint32_t target, attachment, pname;
    GL_ARGS(argU(s.args()[0], &target) && argU(s.args()[1], &attachment) && argU(s.args()[2], &pname));
    GL_CHECK(target == GL_FRAMEBUFFER, GL_INVALID_ENUM);
    // Accepts the contiguous range of attachment parameter names from object type to cube-map
    // face.
    GL_CHECK(pname >= GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE && pname <= GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE,
             GL_INVALID_ENUM);
    GLint v = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, pname, &v);
    // Every accepted name but the object name is returned as GL's int.
    if (pname != GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) {
        s.rval().setInt32(v);
        return true;
    }
    // The object's name is read first, its type second, to choose the wrapper kind.
    GLint objectType = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &objectType);
    // No attachment, or a type other than texture or renderbuffer, gives null.
    if (objectType != GL_TEXTURE && objectType != GL_RENDERBUFFER) {
        s.rval().setNull();
        return true;
    }
    WebGLObject* wrapper = jsb_webgl::findWrapper(
        objectType == GL_TEXTURE ? WebGLObject::TEXTURE : WebGLObject::RENDERBUFFER, static_cast<GLuint>(v));
    // A name with no wrapper is returned as the raw int.
    if (wrapper) wrapperToValue(wrapper, &s.rval());
    else s.rval().setInt32(v);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glGetFramebufferAttachmentParameter)

template <typename Get>
bool getObjectParameter(se::State& s, Get get) {
    // Shared by getBufferParameter and getRenderbufferParameter; target and name go to GL
    // unchecked.
    GL_ARGC(2);
    uint32_t target;
    int32_t pname;
    GL_ARGS(argU(s.args()[0], &target) && argI(s.args()[1], &pname));
    // -1 marks a value GL did not write, e.g. after an error; it and any other negative answer
    // become null.
    GLint v = -1;
    get(target, static_cast<GLenum>(pname), &v);
    if (v < 0) s.rval().setNull();
    else s.rval().setInt32(v);
    return true;
}

bool JSB_glGetBufferParameter(se::State& s) { return getObjectParameter(s, glGetBufferParameteriv); }
SCRIPT_METHOD_WRAPPER(JSB_glGetBufferParameter)

bool JSB_glGetRenderbufferParameter(se::State& s) { return getObjectParameter(s, glGetRenderbufferParameteriv); }
SCRIPT_METHOD_WRAPPER(JSB_glGetRenderbufferParameter)

// False for undefined, null and objects of another class; else GL's answer for the name.
template <typename IsFunction>
bool isObject(se::State& s, WebGLObject::Kind kind, IsFunction is) {
    // Answers false for null, undefined and a wrapper of another kind; other objects are argument
    // failures.
    GL_ARGC(1);
    s.rval().setBoolean(false);
    const se::Value& v = s.args()[0];
    if (v.isNullOrUndefined()) return true;
    GL_ARGS(v.isObject());
    const int k = kindOfClass(v.toObject()->getClass());
    GL_ARGS(k >= 0);
    // A wrapper of another kind is false, not an error.
    if (k != kind) return true;
    auto* wrapper = static_cast<WebGLObject*>(v.toObject()->getPrivateData());
    // A deleted framebuffer names the default framebuffer, which is no object of the script's.
    s.rval().setBoolean(wrapper && wrapper->hasName() && is(wrapper->name()) == GL_TRUE);
    return true;
}

#define GL_IS_FUNCTION(jsbName, KIND, glCall)                                \
    bool jsbName(se::State& s) { return isObject(s, WebGLObject::KIND, glCall); } \
    SCRIPT_METHOD_WRAPPER(jsbName)

GL_IS_FUNCTION(JSB_glIsBuffer, BUFFER, glIsBuffer)
GL_IS_FUNCTION(JSB_glIsFramebuffer, FRAMEBUFFER, glIsFramebuffer)
GL_IS_FUNCTION(JSB_glIsProgram, PROGRAM, glIsProgram)
GL_IS_FUNCTION(JSB_glIsRenderbuffer, RENDERBUFFER, glIsRenderbuffer)
GL_IS_FUNCTION(JSB_glIsShader, SHADER, glIsShader)
GL_IS_FUNCTION(JSB_glIsTexture, TEXTURE, glIsTexture)

bool isEnabled(GLenum cap) { return glIsEnabled(cap) == GL_TRUE; }
// Compared against GL_TRUE, so the script gets a boolean.
JSB_BIND_STATIC_WITH(JSB_glIsEnabled, &isEnabled, WebGLConvention)

// ---------------------------------------------------------------------------------------
// Batched commands

bool JSB_glFlushCommand(se::State& s) {
    // Runs a batch of GL commands the script packed into a float buffer.
    const auto& args = s.args();
    SCRIPT_REQUIRE(args.size() == 3, false, "Invalid number of arguments");
    uint32_t length;
    // length tells runCommandBuffer how much of the buffer to run; the buffer's own size goes with
    // it as elements.
    SCRIPT_REQUIRE(argU(args[0], &length), false, "arg0 isn't a number!");
    const float* buffer = nullptr;
    size_t elements = 0;
    std::unique_ptr<float[]> aligned;
    const se::Value& data = args[1];
    // A typed array or ArrayBuffer is read as floats; null and undefined give no buffer and 0
    // elements.
    if (data.isObject()) {
        se::Object* obj = data.toObject();
        uint8_t* ptr = nullptr;
        size_t bytes = 0;
        bool ok = false;
        if (obj->isTypedArray()) ok = obj->getTypedArrayData(&ptr, &bytes);
        else if (obj->isArrayBuffer()) ok = obj->getArrayBufferData(&ptr, &bytes);
        else {
            fprintf(stderr, "JSB_get_arraybufferview_dataptr: isn't a typed array!\n");
            fflush(stderr);
        }
        SCRIPT_REQUIRE(ok, false, "Convert arg1 as typed array failed!");
        // Whole floats only: 10 bytes give 2 elements.
        elements = bytes / sizeof(float);
        // A view not on a float boundary is copied to an aligned block first.
        if (reinterpret_cast<uintptr_t>(ptr) % alignof(float) != 0 && elements > 0) {
            aligned.reset(new (std::nothrow) float[elements]);
            SCRIPT_REQUIRE(aligned, false, "Convert arg1 as typed array failed!");
            memcpy(aligned.get(), ptr, elements * sizeof(float));
            buffer = aligned.get();
        } else {
            buffer = reinterpret_cast<const float*>(ptr);
        }
    } else {
        SCRIPT_REQUIRE(data.isNullOrUndefined(), false, "Convert arg1 as typed array failed!");
    }
    uint32_t unused;
    // The third argument must be a number, but its value is not used.
    SCRIPT_REQUIRE(argU(args[2], &unused), false, "arg2 isn't a number!");
    jsb_webgl::CommandRunStatus status;
    // A failed run fails the call with the runner's message.
    SCRIPT_REQUIRE(jsb_webgl::runCommandBuffer(buffer, elements, length, &status), false, "%s", status.message);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_glFlushCommand)

// ---------------------------------------------------------------------------------------
// Registration

se::Class* makeClass(const char* name, se::Object* global, se::Object* parentProto, bool finalizer) {
    // Makes and installs a class on global; null if creation fails, which leaves its slot null.
    se::Class* cls = se::Class::create(name, global, parentProto, nullptr);
    if (!cls) return nullptr;
    // Only the wrapper classes get the finaliser, since only their objects carry wrappers.
    if (finalizer) cls->defineFinalizeFunction(SCRIPT_WRAPPER(JSB_WebGLObject_finalize));
    cls->install();
    return cls;
}

// The functions set on __gl, by script name.
const se::FunctionEntry kGLFunctions[] = {
    {"activeTexture", SCRIPT_WRAPPER(JSB_glActiveTexture)},
    {"attachShader", SCRIPT_WRAPPER(JSB_glAttachShader)},
    {"bindAttribLocation", SCRIPT_WRAPPER(JSB_glBindAttribLocation)},
    {"bindBuffer", SCRIPT_WRAPPER(JSB_glBindBuffer)},
    {"bindFramebuffer", SCRIPT_WRAPPER(JSB_glBindFramebuffer)},
    {"bindRenderbuffer", SCRIPT_WRAPPER(JSB_glBindRenderbuffer)},
    {"bindTexture", SCRIPT_WRAPPER(JSB_glBindTexture)},
    {"blendColor", SCRIPT_WRAPPER(JSB_glBlendColor)},
    {"blendEquation", SCRIPT_WRAPPER(JSB_glBlendEquation)},
    {"blendEquationSeparate", SCRIPT_WRAPPER(JSB_glBlendEquationSeparate)},
    {"blendFunc", SCRIPT_WRAPPER(JSB_glBlendFunc)},
    {"blendFuncSeparate", SCRIPT_WRAPPER(JSB_glBlendFuncSeparate)},
    {"bufferData", SCRIPT_WRAPPER(JSB_glBufferData)},
    {"bufferSubData", SCRIPT_WRAPPER(JSB_glBufferSubData)},
    {"checkFramebufferStatus", SCRIPT_WRAPPER(JSB_glCheckFramebufferStatus)},
    {"clear", SCRIPT_WRAPPER(JSB_glClear)},
    {"clearColor", SCRIPT_WRAPPER(JSB_glClearColor)},
    {"clearDepth", SCRIPT_WRAPPER(JSB_glClearDepthf)},
    {"clearStencil", SCRIPT_WRAPPER(JSB_glClearStencil)},
    {"colorMask", SCRIPT_WRAPPER(JSB_glColorMask)},
    {"compileShader", SCRIPT_WRAPPER(JSB_glCompileShader)},
    {"compressedTexImage2D", SCRIPT_WRAPPER(JSB_glCompressedTexImage2D)},
    {"compressedTexSubImage2D", SCRIPT_WRAPPER(JSB_glCompressedTexSubImage2D)},
    {"copyTexImage2D", SCRIPT_WRAPPER(JSB_glCopyTexImage2D)},
    {"copyTexSubImage2D", SCRIPT_WRAPPER(JSB_glCopyTexSubImage2D)},
    {"createBuffer", SCRIPT_WRAPPER(JSB_glCreateBuffer)},
    {"createFramebuffer", SCRIPT_WRAPPER(JSB_glCreateFramebuffer)},
    {"createProgram", SCRIPT_WRAPPER(JSB_glCreateProgram)},
    {"createRenderbuffer", SCRIPT_WRAPPER(JSB_glCreateRenderbuffer)},
    {"createShader", SCRIPT_WRAPPER(JSB_glCreateShader)},
    {"createTexture", SCRIPT_WRAPPER(JSB_glCreateTexture)},
    {"cullFace", SCRIPT_WRAPPER(JSB_glCullFace)},
    {"deleteBuffer", SCRIPT_WRAPPER(JSB_glDeleteBuffer)},
    {"deleteFramebuffer", SCRIPT_WRAPPER(JSB_glDeleteFramebuffer)},
    {"deleteProgram", SCRIPT_WRAPPER(JSB_glDeleteProgram)},
    {"deleteRenderbuffer", SCRIPT_WRAPPER(JSB_glDeleteRenderbuffer)},
    {"deleteShader", SCRIPT_WRAPPER(JSB_glDeleteShader)},
    {"deleteTexture", SCRIPT_WRAPPER(JSB_glDeleteTextures)},
    {"depthFunc", SCRIPT_WRAPPER(JSB_glDepthFunc)},
    {"depthMask", SCRIPT_WRAPPER(JSB_glDepthMask)},
    {"depthRange", SCRIPT_WRAPPER(JSB_glDepthRangef)},
    {"detachShader", SCRIPT_WRAPPER(JSB_glDetachShader)},
    {"disable", SCRIPT_WRAPPER(JSB_glDisable)},
    {"disableVertexAttribArray", SCRIPT_WRAPPER(JSB_glDisableVertexAttribArray)},
    {"drawArrays", SCRIPT_WRAPPER(JSB_glDrawArrays)},
    {"drawElements", SCRIPT_WRAPPER(JSB_glDrawElements)},
    {"enable", SCRIPT_WRAPPER(JSB_glEnable)},
    {"enableVertexAttribArray", SCRIPT_WRAPPER(JSB_glEnableVertexAttribArray)},
    {"finish", SCRIPT_WRAPPER(JSB_glFinish)},
    {"flush", SCRIPT_WRAPPER(JSB_glFlush)},
    {"framebufferRenderbuffer", SCRIPT_WRAPPER(JSB_glFramebufferRenderbuffer)},
    {"framebufferTexture2D", SCRIPT_WRAPPER(JSB_glFramebufferTexture2D)},
    {"frontFace", SCRIPT_WRAPPER(JSB_glFrontFace)},
    {"generateMipmap", SCRIPT_WRAPPER(JSB_glGenerateMipmap)},
    {"getActiveAttrib", SCRIPT_WRAPPER(JSB_glGetActiveAttrib)},
    {"getActiveUniform", SCRIPT_WRAPPER(JSB_glGetActiveUniform)},
    {"getAttachedShaders", SCRIPT_WRAPPER(JSB_glGetAttachedShaders)},
    {"getAttribLocation", SCRIPT_WRAPPER(JSB_glGetAttribLocation)},
    {"getBufferParameter", SCRIPT_WRAPPER(JSB_glGetBufferParameter)},
    {"getError", SCRIPT_WRAPPER(JSB_glGetError)},
    {"getFramebufferAttachmentParameter", SCRIPT_WRAPPER(JSB_glGetFramebufferAttachmentParameter)},
    {"getParameter", SCRIPT_WRAPPER(JSB_glGetParameter)},
    {"getProgramInfoLog", SCRIPT_WRAPPER(JSB_glGetProgramInfoLog)},
    {"getProgramParameter", SCRIPT_WRAPPER(JSB_glGetProgramParameter)},
    {"getRenderbufferParameter", SCRIPT_WRAPPER(JSB_glGetRenderbufferParameter)},
    {"getShaderInfoLog", SCRIPT_WRAPPER(JSB_glGetShaderInfoLog)},
    {"getShaderParameter", SCRIPT_WRAPPER(JSB_glGetShaderParameter)},
    {"getShaderPrecisionFormat", SCRIPT_WRAPPER(JSB_glGetShaderPrecisionFormat)},
    {"getShaderSource", SCRIPT_WRAPPER(JSB_glGetShaderSource)},
    {"getSupportedExtensions", SCRIPT_WRAPPER(JSB_glGetSupportedExtensions)},
    {"getTexParameter", SCRIPT_WRAPPER(JSB_glGetTexParameterfv)},
    {"getUniform", SCRIPT_WRAPPER(JSB_glGetUniformfv)},
    {"getUniformLocation", SCRIPT_WRAPPER(JSB_glGetUniformLocation)},
    {"getVertexAttrib", SCRIPT_WRAPPER(JSB_glGetVertexAttrib)},
    {"getVertexAttribOffset", SCRIPT_WRAPPER(JSB_glGetVertexAttribOffset)},
    {"hint", SCRIPT_WRAPPER(JSB_glHint)},
    {"isBuffer", SCRIPT_WRAPPER(JSB_glIsBuffer)},
    {"isEnabled", SCRIPT_WRAPPER(JSB_glIsEnabled)},
    {"isFramebuffer", SCRIPT_WRAPPER(JSB_glIsFramebuffer)},
    {"isProgram", SCRIPT_WRAPPER(JSB_glIsProgram)},
    {"isRenderbuffer", SCRIPT_WRAPPER(JSB_glIsRenderbuffer)},
    {"isShader", SCRIPT_WRAPPER(JSB_glIsShader)},
    {"isTexture", SCRIPT_WRAPPER(JSB_glIsTexture)},
    {"lineWidth", SCRIPT_WRAPPER(JSB_glLineWidth)},
    {"linkProgram", SCRIPT_WRAPPER(JSB_glLinkProgram)},
    {"pixelStorei", SCRIPT_WRAPPER(JSB_glPixelStorei)},
    {"polygonOffset", SCRIPT_WRAPPER(JSB_glPolygonOffset)},
    {"readPixels", SCRIPT_WRAPPER(JSB_glReadPixels)},
    {"releaseShaderCompiler", SCRIPT_WRAPPER(JSB_glReleaseShaderCompiler)},
    {"renderbufferStorage", SCRIPT_WRAPPER(JSB_glRenderbufferStorage)},
    {"sampleCoverage", SCRIPT_WRAPPER(JSB_glSampleCoverage)},
    {"scissor", SCRIPT_WRAPPER(JSB_glScissor)},
    {"shaderSource", SCRIPT_WRAPPER(JSB_glShaderSource)},
    {"stencilFunc", SCRIPT_WRAPPER(JSB_glStencilFunc)},
    {"stencilFuncSeparate", SCRIPT_WRAPPER(JSB_glStencilFuncSeparate)},
    {"stencilMask", SCRIPT_WRAPPER(JSB_glStencilMask)},
    {"stencilMaskSeparate", SCRIPT_WRAPPER(JSB_glStencilMaskSeparate)},
    {"stencilOp", SCRIPT_WRAPPER(JSB_glStencilOp)},
    {"stencilOpSeparate", SCRIPT_WRAPPER(JSB_glStencilOpSeparate)},
    {"texImage2D", SCRIPT_WRAPPER(JSB_glTexImage2D)},
    {"texParameterf", SCRIPT_WRAPPER(JSB_glTexParameterf)},
    {"texParameteri", SCRIPT_WRAPPER(JSB_glTexParameteri)},
    {"texSubImage2D", SCRIPT_WRAPPER(JSB_glTexSubImage2D)},
    {"uniform1f", SCRIPT_WRAPPER(JSB_glUniform1f)},
    {"uniform1fv", SCRIPT_WRAPPER(JSB_glUniform1fv)},
    {"uniform1i", SCRIPT_WRAPPER(JSB_glUniform1i)},
    {"uniform1iv", SCRIPT_WRAPPER(JSB_glUniform1iv)},
    {"uniform2f", SCRIPT_WRAPPER(JSB_glUniform2f)},
    {"uniform2fv", SCRIPT_WRAPPER(JSB_glUniform2fv)},
    {"uniform2i", SCRIPT_WRAPPER(JSB_glUniform2i)},
    {"uniform2iv", SCRIPT_WRAPPER(JSB_glUniform2iv)},
    {"uniform3f", SCRIPT_WRAPPER(JSB_glUniform3f)},
    {"uniform3fv", SCRIPT_WRAPPER(JSB_glUniform3fv)},
    {"uniform3i", SCRIPT_WRAPPER(JSB_glUniform3i)},
    {"uniform3iv", SCRIPT_WRAPPER(JSB_glUniform3iv)},
    {"uniform4f", SCRIPT_WRAPPER(JSB_glUniform4f)},
    {"uniform4fv", SCRIPT_WRAPPER(JSB_glUniform4fv)},
    {"uniform4i", SCRIPT_WRAPPER(JSB_glUniform4i)},
    {"uniform4iv", SCRIPT_WRAPPER(JSB_glUniform4iv)},
    {"uniformMatrix2fv", SCRIPT_WRAPPER(JSB_glUniformMatrix2fv)},
    {"uniformMatrix3fv", SCRIPT_WRAPPER(JSB_glUniformMatrix3fv)},
    {"uniformMatrix4fv", SCRIPT_WRAPPER(JSB_glUniformMatrix4fv)},
    {"useProgram", SCRIPT_WRAPPER(JSB_glUseProgram)},
    {"validateProgram", SCRIPT_WRAPPER(JSB_glValidateProgram)},
    {"vertexAttrib1f", SCRIPT_WRAPPER(JSB_glVertexAttrib1f)},
    {"vertexAttrib1fv", SCRIPT_WRAPPER(JSB_glVertexAttrib1fv)},
    {"vertexAttrib2f", SCRIPT_WRAPPER(JSB_glVertexAttrib2f)},
    {"vertexAttrib2fv", SCRIPT_WRAPPER(JSB_glVertexAttrib2fv)},
    {"vertexAttrib3f", SCRIPT_WRAPPER(JSB_glVertexAttrib3f)},
    {"vertexAttrib3fv", SCRIPT_WRAPPER(JSB_glVertexAttrib3fv)},
    {"vertexAttrib4f", SCRIPT_WRAPPER(JSB_glVertexAttrib4f)},
    {"vertexAttrib4fv", SCRIPT_WRAPPER(JSB_glVertexAttrib4fv)},
    {"vertexAttribPointer", SCRIPT_WRAPPER(JSB_glVertexAttribPointer)},
    {"viewport", SCRIPT_WRAPPER(JSB_glViewport)},
    {"_flushCommands", SCRIPT_WRAPPER(JSB_glFlushCommand)},
};
// Fails the build when an entry is added or removed without updating the count.
static_assert(sizeof kGLFunctions / sizeof kGLFunctions[0] == 135, "__gl carries 135 functions");

}  // namespace

// Must run before any createObject or readWrapper call, since both use the classes made here.
bool JSB_register_opengl(se::Object* global) {
    // The framebuffer bound now is recorded as the default, which getParameter reports as null.
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    jsb_webgl::setDefaultFramebufferName(static_cast<GLuint>(std::max(framebuffer, 0)));

    // The base class comes first, since every wrapper class extends its prototype; without it they
    // get no parent.
    sObjectClass = makeClass("WebGLObject", global, nullptr, false);
    se::Object* proto = sObjectClass ? sObjectClass->getProto() : nullptr;
    // Each class fills its kind's slot, which kindOfClass and createObject look up.
    sWrapperClasses[WebGLObject::TEXTURE] = makeClass("WebGLTexture", global, proto, true);
    sWrapperClasses[WebGLObject::PROGRAM] = makeClass("WebGLProgram", global, proto, true);
    sWrapperClasses[WebGLObject::BUFFER] = makeClass("WebGLBuffer", global, proto, true);
    sWrapperClasses[WebGLObject::RENDERBUFFER] = makeClass("WebGLRenderbuffer", global, proto, true);
    sWrapperClasses[WebGLObject::FRAMEBUFFER] = makeClass("WebGLFramebuffer", global, proto, true);
    sWrapperClasses[WebGLObject::SHADER] = makeClass("WebGLShader", global, proto, true);
    // Not derived from WebGLObject, so its objects are never taken as wrappers.
    sActiveInfoClass = makeClass("WebGLActiveInfo", global, nullptr, false);

    se::Value glValue;
    // Without __gl the classes stay installed but no function is defined, and registration still
    // reports success.
    if (!global->getProperty("__gl", &glValue) || !glValue.isObject()) {
        fprintf(stderr, "JSB_register_opengl: the global object has no __gl object\n");
        fflush(stderr);
        return true;
    }
    se::Object* gl = glValue.toObject();
    // Defines all 135 functions.
    for (const se::FunctionEntry& entry : kGLFunctions) gl->defineFunction(entry.name, entry.func);

    // Empties the shader registry before engine cleanup, letting go of the held shader objects so
    // none is kept into the next engine cycle.
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] { shaderObjectRegistry().clear(); });
    return true;
}
