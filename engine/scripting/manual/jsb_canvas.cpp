/*
 * Exposes the native CanvasGradient and CanvasRenderingContext2D classes to script, plus extra
 * accessors and functions on the context's prototype. Each script constructor allocates its native
 * object with nothrow new, records it in se::ScriptOwnedNativePtrMap and attaches it as the script
 * object's private data; the finaliser deletes it only while that record exists. The two register
 * functions install each class into the given namespace and save its class and prototype in the
 * globals below. jsb_register_canvas_manual reads the saved context prototype, so it must run
 * after js_register_engine_CanvasRenderingContext2D.
 */
#include "engine/scripting/manual/jsb_canvas.h"

#include <new>

#include "engine/scripting/manual/jsb_binding.h"
#include "engine/text/CanvasRenderingContext2D.h"

using engine::CanvasGradient;
using engine::CanvasRenderingContext2D;

// Filled by install() during registration and null until then; jsb_register_canvas_manual reads
// the context prototype from here.
se::Class* jsb_CanvasGradient_class = nullptr;
se::Object* jsb_CanvasGradient_proto = nullptr;
se::Class* jsb_CanvasRenderingContext2D_class = nullptr;
se::Object* jsb_CanvasRenderingContext2D_proto = nullptr;

namespace {

// Both classes are made by their script constructors and owned by their script objects: the
// finaliser deletes what a constructor made.
template <typename T>
bool deleteScriptOwned(se::State& s) {
    // A native pointer with no record in the map was not made by these constructors, so the
    // finaliser leaves it alone and still reports success.
    void* native = s.nativeThisObject();
    auto owned = se::ScriptOwnedNativePtrMap::find(native);
    if (owned == se::ScriptOwnedNativePtrMap::end()) return true;
    // The record is erased before the delete, so the map never holds an address that has already
    // been freed.
    se::ScriptOwnedNativePtrMap::erase(owned);
    delete static_cast<T*>(native);
    return true;
}

template <typename T>
bool bindScriptOwned(se::State& s, T* native) {
    // Nothrow new yields null on allocation failure; the check returns false before anything is
    // recorded or attached to the script object.
    SCRIPT_REQUIRE(native, false, "Out of memory creating a native object");
    // The pointer is recorded before it is attached, so the finaliser will recognise it and delete
    // it.
    se::ScriptOwnedNativePtrMap::emplace(native);
    s.thisObject()->setPrivateData(native);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CanvasGradient

static bool js_engine_CanvasGradient_finalize(se::State& s) { return deleteScriptOwned<CanvasGradient>(s); }
SCRIPT_FINALIZER_WRAPPER(js_engine_CanvasGradient_finalize)

static bool js_engine_CanvasGradient_constructor(se::State& s) {
    // The gradient takes no constructor arguments; any other count is rejected before allocation.
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    return bindScriptOwned(s, new (std::nothrow) CanvasGradient());
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_engine_CanvasGradient_constructor, SCRIPT_WRAPPER(js_engine_CanvasGradient_finalize))

JSB_BIND_METHOD(js_engine_CanvasGradient_addColorStop, &CanvasGradient::addColorStop)

bool js_register_engine_CanvasGradient(se::Object* ns) {
    // addColorStop is the only method exposed on CanvasGradient.
    static const se::FunctionEntry kMethods[] = {{"addColorStop", SCRIPT_WRAPPER(js_engine_CanvasGradient_addColorStop)}};
    return jsb_binding::ClassRegistration<CanvasGradient>("CanvasGradient", ns, nullptr,
                                                          SCRIPT_WRAPPER(js_engine_CanvasGradient_constructor))
        .functions(kMethods)
        .finalizer(SCRIPT_WRAPPER(js_engine_CanvasGradient_finalize))
        .extendable("jsb")
        .install(&jsb_CanvasGradient_class, &jsb_CanvasGradient_proto);
}

// ---------------------------------------------------------------------------------------
// CanvasRenderingContext2D

static bool js_engine_CanvasRenderingContext2D_finalize(se::State& s) {
    return deleteScriptOwned<CanvasRenderingContext2D>(s);
}
SCRIPT_FINALIZER_WRAPPER(js_engine_CanvasRenderingContext2D_finalize)

// new jsb.CanvasRenderingContext2D(width, height)
static bool js_engine_CanvasRenderingContext2D_constructor(se::State& s) {
    // Exactly two arguments, and both must convert to float; new jsb.CanvasRenderingContext2D(300,
    // 150) builds a native context with width 300 and height 150.
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    float width = 0, height = 0;
    SCRIPT_REQUIRE_ARGS(seval_to_float(s.args()[0], &width) && seval_to_float(s.args()[1], &height));
    return bindScriptOwned(s, new (std::nothrow) CanvasRenderingContext2D(width, height));
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_engine_CanvasRenderingContext2D_constructor, SCRIPT_WRAPPER(js_engine_CanvasRenderingContext2D_finalize))

#define CANVAS_METHOD(name) JSB_BIND_METHOD(js_engine_CanvasRenderingContext2D_##name, &CanvasRenderingContext2D::name)
CANVAS_METHOD(fillText)
CANVAS_METHOD(strokeText)
CANVAS_METHOD(measureText)
CANVAS_METHOD(fillRect)
CANVAS_METHOD(clearRect)
CANVAS_METHOD(rect)
CANVAS_METHOD(beginPath)
CANVAS_METHOD(closePath)
CANVAS_METHOD(moveTo)
CANVAS_METHOD(lineTo)
CANVAS_METHOD(fill)
CANVAS_METHOD(stroke)
CANVAS_METHOD(save)
CANVAS_METHOD(restore)
CANVAS_METHOD(createLinearGradient)
CANVAS_METHOD(setPremultiply)
CANVAS_METHOD(_fillImageData)
CANVAS_METHOD(translate)
CANVAS_METHOD(scale)
CANVAS_METHOD(rotate)
CANVAS_METHOD(transform)
CANVAS_METHOD(setTransform)
#undef CANVAS_METHOD

bool js_register_engine_CanvasRenderingContext2D(se::Object* ns) {
// ROW stringizes the name, so each script-visible name equals the native method name. It also
// names the wrapper js_engine_CanvasRenderingContext2D_<name>, so every row needs a matching
// CANVAS_METHOD line above.
#define ROW(name) {#name, SCRIPT_WRAPPER(js_engine_CanvasRenderingContext2D_##name)}
    static const se::FunctionEntry kMethods[] = {
        ROW(fillText),  ROW(strokeText), ROW(measureText), ROW(fillRect),  ROW(clearRect),
        ROW(rect),      ROW(beginPath),  ROW(closePath),   ROW(moveTo),    ROW(lineTo),
        ROW(fill),      ROW(stroke),     ROW(save),        ROW(restore),   ROW(createLinearGradient),
        ROW(setPremultiply), ROW(_fillImageData), ROW(translate), ROW(scale), ROW(rotate),
        ROW(transform), ROW(setTransform),
    };
#undef ROW
    return jsb_binding::ClassRegistration<CanvasRenderingContext2D>(
               "CanvasRenderingContext2D", ns, nullptr, SCRIPT_WRAPPER(js_engine_CanvasRenderingContext2D_constructor))
        .functions(kMethods)
        .finalizer(SCRIPT_WRAPPER(js_engine_CanvasRenderingContext2D_finalize))
        .extendable("jsb")
        .install(&jsb_CanvasRenderingContext2D_class, &jsb_CanvasRenderingContext2D_proto);
}

// ---------------------------------------------------------------------------------------
// Hand-written extras on the context's prototype.

namespace {

// The accessors' messages name them by the fixed texts "js_#cls_get_#property" and
// "js_#cls_set_#property", and a new value that does not convert is an argument error.
struct CanvasGetterConvention : jsb_binding::Convention {
    // Reports with the literal text "js_#cls_get_#property"; the #cls and #property inside the
    // string are never expanded.
    static void invalidNative(const jsb_binding::Site& site) {
        se::internal::reportError(site.file, site.line, site.name,
                                  "js_#cls_get_#property : Invalid Native Object");
    }
};
struct CanvasSetterConvention : jsb_binding::Convention {
    static void invalidNative(const jsb_binding::Site& site) {
        se::internal::reportError(site.file, site.line, site.name,
                                  "js_#cls_set_#property : Invalid Native Object");
    }
    // Used when a value assigned from script cannot be converted to the setter's parameter type,
    // and reported as an argument-processing error.
    static void badNewValue(const jsb_binding::Site& site) {
        se::internal::reportError(site.file, site.line, site.name,
                                  "js_#cls_set_#property : Error processing arguments");
    }
};

}  // namespace

// Getters read the fields, setters call the native setter.
#define CANVAS_ACCESSOR(property)                                                                            \
    JSB_BIND_GETTER_WITH(js_cls_get_##property, &CanvasRenderingContext2D::get_##property,               \
                             CanvasGetterConvention)                                                         \
    JSB_BIND_SETTER_WITH(js_cls_set_##property, &CanvasRenderingContext2D::set_##property,               \
                             CanvasSetterConvention)
// Each line defines the wrapper pair js_cls_get_<property> and js_cls_set_<property>; the ROW
// table in jsb_register_canvas_manual refers to them by those exact names.
CANVAS_ACCESSOR(_width)
CANVAS_ACCESSOR(_height)
CANVAS_ACCESSOR(lineWidth)
CANVAS_ACCESSOR(lineJoin)
CANVAS_ACCESSOR(lineCap)
CANVAS_ACCESSOR(font)
CANVAS_ACCESSOR(textAlign)
CANVAS_ACCESSOR(textBaseline)
CANVAS_ACCESSOR(fillStyle)
CANVAS_ACCESSOR(strokeStyle)
CANVAS_ACCESSOR(globalCompositeOperation)
#undef CANVAS_ACCESSOR

// _setCanvasBufferUpdatedCallback(fn): fn receives each new bitmap as a Uint8Array of r, g, b, a rows,
// with the canvas as `this`. The canvas object keeps fn alive (a native reference); the callback
// itself holds neither rooted, so it never keeps the canvas alive. Anything but a function turns the
// notifications off.
static bool js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback(se::State& s) {
    // The native canvas is resolved before the argument count is checked, so a call on an object
    // without a native fails first.
    SCRIPT_NATIVE_THIS(CanvasRenderingContext2D, s, canvas);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    const se::Value& fnValue = s.args()[0];
    // Only a function installs a callback; any other value, such as null or a number, takes the
    // else branch.
    if (fnValue.isObject() && fnValue.toObject()->isFunction()) {
        se::Object* canvasObject = s.thisObject();
        se::Value thisValue;
        // If there is no this object, no native reference is registered and the callback is
        // invoked with a null this.
        if (canvasObject) {
            canvasObject->registerNativeRef(fnValue.toObject());
            thisValue.setObject(canvasObject);
        }
        // fn and thisValue are captured by value, so each later notification uses the function
        // given at this call.
        se::Value fn(fnValue.toObject());
        canvas->setCanvasBufferUpdatedCallback([thisValue, fn](const engine::Data& data) {
            // The callback runs from native drawing code, so it opens its own handle scope for the
            // values it creates.
            se::EngineHandleScope scope;
            // An error thrown by the callback is reported as uncaught and goes no further: the drawing
            // call that notified completes.
            se::ScriptTryCatch tryCatch(v8::Isolate::GetCurrent());
            se::ValueArray args;
            // The single argument slot is created first and then filled by converting the bitmap
            // Data into a script value.
            args.emplace_back();
            Data_to_seval(data, &args[0]);
            se::Object* self = thisValue.isObject() ? thisValue.toObject() : nullptr;
            // call() returns false when the script function fails, and the caught error is then
            // reported instead of propagating.
            if (!fn.toObject()->call(args, self)) tryCatch.reportCaught();
        });
    } else {
        // Passing nullptr clears any callback set earlier.
        canvas->setCanvasBufferUpdatedCallback(nullptr);
    }
    return true;
}
SCRIPT_METHOD_WRAPPER(js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback)

JSB_BIND_METHOD(js_CanvasRenderingContext2D_setPremultiply, &CanvasRenderingContext2D::setPremultiply)

bool jsb_register_canvas_manual() {
    // Null here means js_register_engine_CanvasRenderingContext2D has not run; registration then
    // fails without touching anything.
    se::Object* proto = jsb_CanvasRenderingContext2D_proto;
    SCRIPT_REQUIRE(proto, false, "jsb.CanvasRenderingContext2D is not registered");
#define ROW(property) {#property, SCRIPT_WRAPPER(js_cls_get_##property), SCRIPT_WRAPPER(js_cls_set_##property)}
    static const se::PropertyEntry kAccessors[] = {
        ROW(_width),     ROW(_height),       ROW(lineWidth), ROW(lineJoin),    ROW(lineCap),
        ROW(font),       ROW(textAlign),     ROW(textBaseline), ROW(fillStyle), ROW(strokeStyle),
        ROW(globalCompositeOperation),
    };
#undef ROW
    // Each property gets both a getter and a setter, so every one of these accessors is assignable
    // from script.
    for (const se::PropertyEntry& entry : kAccessors) proto->defineProperty(entry.name, entry.getter, entry.setter);
    proto->defineFunction("_setCanvasBufferUpdatedCallback",
                          SCRIPT_WRAPPER(js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback));
    // _setPremultiply wraps the same native setPremultiply that the registered method table
    // already exposes as setPremultiply.
    proto->defineFunction("_setPremultiply", SCRIPT_WRAPPER(js_CanvasRenderingContext2D_setPremultiply));
    // Any exception still pending on the engine is dropped before success is returned, so it
    // cannot surface in later script code.
    se::ScriptEngine::getInstance()->clearException();
    return true;
}
