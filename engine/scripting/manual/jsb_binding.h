#pragma once

// One way to write a binding: a native function, method, getter or setter whose argument and
// result types have converters becomes a script function in one line, with the checks and
// messages of a hand-written body. Write a body by hand only for what these lines cannot express
// (variable argument lists, option objects read key by key, checks with messages of their own,
// results built in place), with the macros of HelperMacros.h.
//
//     JSB_BIND_METHOD(js_Foo_add, &Foo::add)          // native this, argument count, arguments, result
//     JSB_BIND_METHOD(js_Foo_area, &fooArea)          // an adaptor `float fooArea(Foo* self, ...)`
//     JSB_BIND_STATIC(js_Foo_create, &Foo::create)    // static member or free function
//     JSB_BIND_GETTER(js_Foo_get_x, &Foo::getX)       // accessors, also adaptors
//     JSB_BIND_SETTER(js_Foo_set_x, &Foo::setX)
//     JSB_BIND_METHOD_OVERLOADS(js_Foo_move, &moveBy, &Foo::moveTo)  // the one taking as many
//     JSB_BIND_STATIC_OVERLOADS(js_Foo_make, &makeEmpty, &makeSized) // arguments as the call gives
//     JSB_BIND_REF_CONSTRUCTOR(js_Foo_constructor, Foo, SCRIPT_WRAPPER(js_Foo_finalize))  // `new Foo()` for scripts
//     JSB_BIND_REF_FINALIZER(js_Foo_finalize, Foo)         // releases the script object's reference
//
// Each line defines `funcName` and its engine-level wrapper `SCRIPT_WRAPPER(funcName)`. Failures print the
// convention's lines: "<funcName> : Invalid Native Object", "wrong number of arguments: %d, was
// expecting %d" ("wrong number of arguments: %d" when no overload takes that many), "<funcName> :
// Error processing arguments" and, for setters, "<funcName> : Error processing new value"; the
// wrapper then adds "Failed to invoke <funcName>". Overloaded member functions are picked with a
// cast: static_cast<bool (Foo::*)(int32_t)>(&Foo::set); default arguments need an overload each.
//
// Converters: bool, the 8- to 64-bit integers, float, double, enums (as their underlying integer),
// std::string, const char* (results only), jsb_binding::Done (results only), engine::Data, Vec2,
// Vec3, Mat4, Value, ValueMap, ValueVector, vectors of strings, se::Value (as it is), se::Object* (an
// object as it is, null and undefined give null), pointers to bound classes (null and undefined give
// null) and jsb_binding::NonNull<T> (a bound T, null refused). A type gets its
// converter with one line at global scope, naming the converter functions:
//
//     JSB_CONVERTER(engine::Foo, seval_to_Foo, Foo_to_seval)
//     JSB_CONVERTER_FROM(engine::FooOptions, seval_to_FooOptions)  // arguments only
//     JSB_CONVERTER_TO(engine::Bar, Bar_to_seval)                  // results only
//
// Another convention (other messages, extra arguments ignored, a class-checked native this) is a
// struct derived from jsb_binding::Convention hiding the members it changes, given to the _WITH
// forms: JSB_BIND_STATIC_WITH(JSB_glClear, &glClear, WebGLConvention). One is ready:
// jsb_binding::ExtraArgumentsIgnored (at least as many arguments as the function takes).
//
// Registering a class is data: tables of se::FunctionEntry and se::PropertyEntry, then
//
//     return jsb_binding::ClassRegistration<Foo>("Foo", ns, parentProto, SCRIPT_WRAPPER(js_Foo_constructor))
//         .functions(kFooFunctions)
//         .statics(kFooStatics)
//         .finalizer(SCRIPT_WRAPPER(js_Foo_finalize))
//         .install(&jsb_Foo_class, &jsb_Foo_proto);
//
// Cost: the arguments are converted into a tuple on the stack and passed by reference; nothing is
// allocated beyond what the converters allocate, and a call costs what the hand-written body did.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/foundation/FrameTime.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/scripting/manual/jsb_global.h"

namespace jsb_binding {

// ---------------------------------------------------------------------------------------
// Converters: from(script value, native out) for arguments, to(native, script value out) for
// results.

template <typename T, typename Enable = void>
struct Conv;

}  // namespace jsb_binding

#define JSB_CONVERTER_FROM(Type, fromFn)                                                       \
    template <>                                                                                \
    struct jsb_binding::Conv<Type> {                                                           \
        static bool from(const se::Value& v, Type* out) { return fromFn(v, out); }             \
    };

#define JSB_CONVERTER_TO(Type, toFn)                                                           \
    template <>                                                                                \
    struct jsb_binding::Conv<Type> {                                                           \
        static bool to(const Type& v, se::Value* out) { return toFn(v, out); }                 \
    };

#define JSB_CONVERTER(Type, fromFn, toFn)                                                      \
    template <>                                                                                \
    struct jsb_binding::Conv<Type> {                                                           \
        static bool from(const se::Value& v, Type* out) { return fromFn(v, out); }             \
        static bool to(const Type& v, se::Value* out) { return toFn(v, out); }                 \
    };

JSB_CONVERTER(bool, seval_to_boolean, boolean_to_seval)
JSB_CONVERTER(int8_t, seval_to_int8, int8_to_seval)
JSB_CONVERTER(uint8_t, seval_to_uint8, uint8_to_seval)
JSB_CONVERTER(int16_t, seval_to_int16, int16_to_seval)
JSB_CONVERTER(uint16_t, seval_to_uint16, uint16_to_seval)
JSB_CONVERTER(int32_t, seval_to_int32, int32_to_seval)
JSB_CONVERTER(uint32_t, seval_to_uint32, uint32_to_seval)
JSB_CONVERTER(int64_t, seval_to_long, long_to_seval)
JSB_CONVERTER(uint64_t, seval_to_ulong, ulong_to_seval)
JSB_CONVERTER(float, seval_to_float, float_to_seval)
JSB_CONVERTER(double, seval_to_double, double_to_seval)
JSB_CONVERTER(std::string, seval_to_std_string, std_string_to_seval)
JSB_CONVERTER(engine::Data, seval_to_Data, Data_to_seval)
JSB_CONVERTER(engine::Vec2, seval_to_Vec2, Vec2_to_seval)
JSB_CONVERTER(engine::Vec3, seval_to_Vec3, Vec3_to_seval)
JSB_CONVERTER(engine::Mat4, seval_to_Mat4, Mat4_to_seval)
JSB_CONVERTER(engine::Value, seval_to_ccvalue, ccvalue_to_seval)
JSB_CONVERTER(engine::ValueMap, seval_to_ccvaluemap, ccvaluemap_to_seval)
JSB_CONVERTER(engine::ValueVector, seval_to_ccvaluevector, ccvaluevector_to_seval)
JSB_CONVERTER(std::vector<std::string>, seval_to_std_vector_string, std_vector_string_to_seval)
JSB_CONVERTER_FROM(engine::Color4B, seval_to_Color4B)
JSB_CONVERTER_FROM(std::vector<float>, seval_to_std_vector_float)
JSB_CONVERTER_TO(engine::Vec4, Vec4_to_seval)
JSB_CONVERTER_TO(engine::Size, Size_to_seval)
JSB_CONVERTER_TO(engine::Rect, Rect_to_seval)

namespace jsb_binding {

// A type converted through another one (integer types the fixed-width names do not cover).
template <typename T, typename Via>
struct ConvVia {
    static bool from(const se::Value& v, T* out) {
        Via via{};
        const bool ok = Conv<Via>::from(v, &via);
        *out = static_cast<T>(via);
        return ok;
    }
    static bool to(T v, se::Value* out) { return Conv<Via>::to(static_cast<Via>(v), out); }
};

template <>
struct Conv<long long> : ConvVia<long long, int64_t> {};
template <>
struct Conv<unsigned long long> : ConvVia<unsigned long long, uint64_t> {};
template <typename E>
struct Conv<E, std::enable_if_t<std::is_enum<E>::value>> : ConvVia<E, std::underlying_type_t<E>> {};

// A text result; null gives null.
template <>
struct Conv<const char*> {
    static bool to(const char* v, se::Value* out) {
        if (v) out->setString(v);
        else out->setNull();
        return true;
    }
};

// The script value as it is.
template <>
struct Conv<se::Value> {
    static bool from(const se::Value& v, se::Value* out) {
        *out = v;
        return true;
    }
    static bool to(const se::Value& v, se::Value* out) {
        *out = v;
        return true;
    }
};

// A script object as it is (typed arrays handed to native code that holds them); null and
// undefined give null.
template <>
struct Conv<se::Object*> {
    static bool from(const se::Value& v, se::Object** out) {
        *out = v.isObject() ? v.toObject() : nullptr;
        return v.isObject() || v.isNullOrUndefined();
    }
};

// How a native pointer result reaches scripts: native_ptr_to_seval. A module whose natives belong to
// a runtime that disposes them specialises this for their types (the rooted form), before any use.
template <typename T, typename Enable = void>
struct PtrResult {
    template <typename P>
    static bool to(P* v, se::Value* out) { return native_ptr_to_seval(v, out); }
};

// A result that gives scripts undefined, or fails the call: a function whose work can fail returns
// `Done{false}` after logging why.
struct Done {
    bool ok = true;
};

template <>
struct Conv<Done> {
    static bool to(const Done& v, se::Value* out) {
        out->setUndefined();
        return v.ok;
    }
};

// Natives of bound classes.
template <typename T>
struct Conv<T*> {
    static bool from(const se::Value& v, T** out) { return seval_to_native_ptr(v, out); }
    static bool to(T* v, se::Value* out) { return PtrResult<std::remove_cv_t<T>>::to(v, out); }
};

// An argument that must be a bound T: null and undefined are refused.
template <typename T>
struct NonNull {
    T* ptr = nullptr;
    operator T*() const { return ptr; }
    T* operator->() const { return ptr; }
};

template <typename T>
struct Conv<NonNull<T>> {
    static bool from(const se::Value& v, NonNull<T>* out) { return seval_to_native_ptr(v, &out->ptr) && out->ptr; }
};

// A frame's time step: any Number, NaN and the infinities included, handed on as it is. The native
// that takes it uses a step that is not a finite number from 0 to an hour as 0 and says so once
// (engine::FrameTimeStep), rather than the call failing at every frame. Other kinds are refused.
struct FrameTime {
    float seconds = 0;
};

template <>
struct Conv<FrameTime> {
    static bool from(const se::Value& v, FrameTime* out) {
        out->seconds = v.isNumber() ? v.toFloat() : 0.0f;
        return v.isNumber();
    }
};

// A member `void C::step(float dt)` whose argument is a frame's time step, as a bound method:
//     JSB_BIND_METHOD(js_Foo_update, &jsb_binding::FrameStep<&Foo::update>::call)
template <auto Step>
struct FrameStep;

template <typename C, void (C::*Step)(float)>
struct FrameStep<Step> {
    static void call(C* self, FrameTime dt) { (self->*Step)(dt.seconds); }
};

// A frame's time step that scripts hand straight to an object of a runtime (a spine animation state's
// update, a DragonBones armature's advanceTime). The runtime calls the same entry itself with steps it
// has scaled (below 0 under a negative time scale), so the script's step is checked here, where it
// enters: a step a frame cannot use is taken as 0, as engine::FrameTimeStep takes it, with one line
// for each kind in each run of the scripts (the script engine started again says it afresh). One
// record for each bound entry, named as its log line begins (JSB_BIND_RUNTIME_STEP makes both).
class ScriptFrameSteps {
public:
    explicit ScriptFrameSteps(const char* entry) : _entry(entry) {}
    ScriptFrameSteps(const ScriptFrameSteps&) = delete;
    ScriptFrameSteps& operator=(const ScriptFrameSteps&) = delete;

    float usable(float seconds) {
        if (engine::FrameTimeStep::isUsable(seconds)) return seconds;
        const uint32_t run = se::ScriptEngine::getInstance()->getInitCounter();
        if (run != _run) {
            _run = run;
            _reported = engine::FrameTimeStep();
        }
        return _reported.usable(seconds, _entry);
    }

private:
    const char* _entry;
    uint32_t _run = 0;
    engine::FrameTimeStep _reported;
};

// A member `R C::step(float dt, A...)` of a runtime's class whose first argument is a frame's time
// step that scripts give, checked against `*Steps`, as a bound method.
template <auto Step, ScriptFrameSteps* Steps>
struct RuntimeFrameStep;

template <typename C, typename R, typename... A, R (C::*Step)(float, A...), ScriptFrameSteps* Steps>
struct RuntimeFrameStep<Step, Steps> {
    static R call(C* self, FrameTime dt, A... rest) { return (self->*Step)(Steps->usable(dt.seconds), rest...); }
};

// ---------------------------------------------------------------------------------------
// The convention: where a call finds its native this, and what a failure reports.

struct Site {
    const char* name;
    const char* file;
    int line;
};

struct Convention {
    // False: exactly as many arguments as the function takes; true: at least as many, the
    // others ignored.
    static constexpr bool kExtraArgumentsIgnored = false;

    template <typename T>
    static T* nativeThis(se::State& s) {
        return static_cast<T*>(s.nativeThisObject());
    }
    static void invalidNative(const Site& site) {
        se::internal::reportError(site.file, site.line, site.name, "%s : Invalid Native Object", site.name);
    }
    static void wrongArgc(const Site& site, size_t given, size_t expected) {
        se::internal::reportArgc(site.file, site.line, given, expected);
    }
    // No overload takes `given` arguments.
    static void wrongArgcOfOverloads(const Site& site, size_t given) {
        se::internal::reportArgcVariable(site.file, site.line, given);
    }
    static void badArguments(const Site& site) {
        se::internal::reportError(site.file, site.line, site.name, "%s : Error processing arguments", site.name);
    }
    static void badNewValue(const Site& site) {
        se::internal::reportError(site.file, site.line, site.name, "%s : Error processing new value", site.name);
    }
};

// Functions that take at least their arguments and ignore any further ones.
struct ExtraArgumentsIgnored : Convention {
    static constexpr bool kExtraArgumentsIgnored = true;
};

// The native object of a call's receiver when the receiver is an object of `cls` (or of a class
// derived from it) that holds it; null for any other receiver: a script cannot hand one kind of
// native object to another's function.
template <typename T>
T* nativeThisOfClass(se::State& s, se::Class* cls) {
    se::Object* obj = s.thisObject();
    void* native = s.nativeThisObject();
    if (!native || !obj || !cls || !obj->getClass() || !obj->getClass()->isKindOf(cls)) return nullptr;
    if (obj->getPrivateData() != native) return nullptr;
    return static_cast<T*>(native);
}

// Functions whose receiver must be an object of the class `*Cls` names, as nativeThisOfClass checks.
template <se::Class** Cls>
struct ReceiverOfClass : Convention {
    template <typename T>
    static T* nativeThis(se::State& s) {
        return nativeThisOfClass<T>(s, *Cls);
    }
};

// ---------------------------------------------------------------------------------------
// Signatures

template <typename T>
using Stored = std::remove_cv_t<std::remove_reference_t<T>>;

template <typename R, typename... A>
struct Signature {
    using Result = R;
    using Args = std::tuple<Stored<A>...>;
    static constexpr size_t arity = sizeof...(A);
};

// Static members and free functions.
template <typename F>
struct StaticTraits;
template <typename R, typename... A>
struct StaticTraits<R (*)(A...)> : Signature<R, A...> {};
template <typename R, typename... A>
struct StaticTraits<R (*)(A...) noexcept> : Signature<R, A...> {};

// Member functions, and adaptors: free functions whose first parameter is the native this.
template <typename F>
struct MethodTraits;
template <typename C, typename R, typename... A>
struct MethodTraits<R (C::*)(A...)> : Signature<R, A...> {
    using Class = C;
};
template <typename C, typename R, typename... A>
struct MethodTraits<R (C::*)(A...) const> : MethodTraits<R (C::*)(A...)> {};
template <typename C, typename R, typename... A>
struct MethodTraits<R (C::*)(A...) noexcept> : MethodTraits<R (C::*)(A...)> {};
template <typename C, typename R, typename... A>
struct MethodTraits<R (C::*)(A...) const noexcept> : MethodTraits<R (C::*)(A...)> {};
template <typename C, typename R, typename... A>
struct MethodTraits<R (*)(C*, A...)> : Signature<R, A...> {
    using Class = C;
};

// ---------------------------------------------------------------------------------------
// Calls

template <typename Tuple, size_t... I>
bool convertArgs(const se::ValueArray& args, Tuple* out, std::index_sequence<I...>) {
    (void)args;
    (void)out;
    return (Conv<std::tuple_element_t<I, Tuple>>::from(args[I], &std::get<I>(*out)) && ...);
}

// Failures are the rare path: the hints keep the successful call straight.
#define JSB_BINDING_LIKELY(x) __builtin_expect(!!(x), 1)

template <typename Cv>
bool argcFits(const Site& site, size_t given, size_t arity) {
    if (JSB_BINDING_LIKELY(Cv::kExtraArgumentsIgnored ? given >= arity : given == arity)) return true;
    Cv::wrongArgc(site, given, arity);
    return false;
}

// Converts the arguments (their count already checked), calls `call(arguments...)` and sets the
// script result from what it returns. A conversion can run script (a toString, a getter) that ends
// the receiver or a native an earlier conversion took: the call then fails as for a missing native
// or a bad argument rather than use it.
template <typename Cv, typename Tr, bool kSetter, typename Call>
bool convertAndCall(se::State& s, const Site& site, Call&& call) {
    typename Tr::Args converted;
    // A converter that ran script which threw stops the call, whatever it answered.
    bool argumentsUsable = convertArgs(s.args(), &converted, std::make_index_sequence<Tr::arity>()) &&
                           !se::scriptExceptionPending();
    if (JSB_BINDING_LIKELY(argumentsUsable)) {
        const se::internal::CallFrame::Loss loss = se::internal::CallFrame::lostNative();
        if (!JSB_BINDING_LIKELY(loss == se::internal::CallFrame::Loss::None)) {
            if (loss == se::internal::CallFrame::Loss::Receiver) {
                Cv::invalidNative(site);
                return false;
            }
            argumentsUsable = false;
        }
    }
    if (!JSB_BINDING_LIKELY(argumentsUsable)) {
        if (kSetter) Cv::badNewValue(site);
        else Cv::badArguments(site);
        return false;
    }
    if constexpr (std::is_void<typename Tr::Result>::value) {
        std::apply(call, converted);
        return true;
    } else {
        return Conv<Stored<typename Tr::Result>>::to(std::apply(call, converted), &s.rval());
    }
}

template <typename Cv, auto M, bool kSetter>
bool callMember(se::State& s, const Site& site, typename MethodTraits<decltype(M)>::Class* self) {
    using Tr = MethodTraits<decltype(M)>;
    return convertAndCall<Cv, Tr, kSetter>(
        s, site, [self](auto&... a) -> decltype(auto) { return std::invoke(M, self, a...); });
}

template <typename Cv, auto M, bool kSetter>
bool invokeMember(se::State& s, const Site& site) {
    using Tr = MethodTraits<decltype(M)>;
    auto* self = Cv::template nativeThis<typename Tr::Class>(s);
    if (!JSB_BINDING_LIKELY(self)) {
        Cv::invalidNative(site);
        return false;
    }
    if (!argcFits<Cv>(site, s.args().size(), Tr::arity)) return false;
    return callMember<Cv, M, kSetter>(s, site, self);
}

template <typename Cv, auto F>
bool callStatic(se::State& s, const Site& site) {
    return convertAndCall<Cv, StaticTraits<decltype(F)>, false>(
        s, site, [](auto&... a) -> decltype(auto) { return F(a...); });
}

template <typename Cv, auto F>
bool invokeStatic(se::State& s, const Site& site) {
    if (!argcFits<Cv>(site, s.args().size(), StaticTraits<decltype(F)>::arity)) return false;
    return callStatic<Cv, F>(s, site);
}

// Overloads: the first candidate taking exactly the given number of arguments.
template <typename Cv, auto First, auto... Rest>
bool invokeMemberOverloads(se::State& s, const Site& site) {
    using Class = typename MethodTraits<decltype(First)>::Class;
    static_assert((std::is_same<Class, typename MethodTraits<decltype(Rest)>::Class>::value && ...),
                  "overloads of one method share its class");
    auto* self = Cv::template nativeThis<Class>(s);
    if (!self) {
        Cv::invalidNative(site);
        return false;
    }
    const size_t argc = s.args().size();
    bool found = false;
    bool ok = false;
    auto attempt = [&](auto candidate) {
        using C = decltype(candidate);
        if (found || MethodTraits<typename C::value_type>::arity != argc) return;
        found = true;
        ok = callMember<Cv, C::value, false>(s, site, self);
    };
    attempt(std::integral_constant<decltype(First), First>());
    (attempt(std::integral_constant<decltype(Rest), Rest>()), ...);
    if (!found) Cv::wrongArgcOfOverloads(site, argc);
    return ok;
}

template <typename Cv, auto First, auto... Rest>
bool invokeStaticOverloads(se::State& s, const Site& site) {
    const size_t argc = s.args().size();
    bool found = false;
    bool ok = false;
    auto attempt = [&](auto candidate) {
        using C = decltype(candidate);
        if (found || StaticTraits<typename C::value_type>::arity != argc) return;
        found = true;
        ok = callStatic<Cv, C::value>(s, site);
    };
    attempt(std::integral_constant<decltype(First), First>());
    (attempt(std::integral_constant<decltype(Rest), Rest>()), ...);
    if (!found) Cv::wrongArgcOfOverloads(site, argc);
    return ok;
}

// ---------------------------------------------------------------------------------------
// Reference-counted natives owned by their script objects

// Constructor body: a new T bound to the new script object, which holds its one reference.
template <typename T>
bool constructRef(se::State& s) {
    T* nativeThis = new (std::nothrow) T();
    SCRIPT_REQUIRE(nativeThis, false, "Out of memory creating a native object");
    s.thisObject()->setPrivateData(nativeThis);
    return true;
}

// Finaliser body: the script object's reference is released.
template <typename T>
bool releaseRef(se::State& s) {
    if (auto* nativeThis = static_cast<T*>(s.nativeThisObject())) nativeThis->release();
    return true;
}

// ---------------------------------------------------------------------------------------
// Class registration

template <typename T>
class ClassRegistration {
public:
    // The class `name` on the namespace object `ns`, deriving from the class of `parentProto`
    // (null: none), made by `ctor` (null: scripts cannot construct it).
    ClassRegistration(const char* name, se::Object* ns, se::Object* parentProto = nullptr,
                      v8::FunctionCallback ctor = nullptr)
        : _name(name), _scriptClass(se::Class::create(name, ns, parentProto, ctor)) {}

    template <size_t N>
    ClassRegistration& functions(const se::FunctionEntry (&entries)[N]) {
        if (_scriptClass) _scriptClass->defineFunctions(entries);
        return *this;
    }
    ClassRegistration& functions(const se::FunctionEntry* entries, size_t count) {
        if (_scriptClass) _scriptClass->defineFunctions(entries, count);
        return *this;
    }
    template <size_t N>
    ClassRegistration& properties(const se::PropertyEntry (&entries)[N]) {
        if (_scriptClass) _scriptClass->defineProperties(entries);
        return *this;
    }
    template <size_t N>
    ClassRegistration& statics(const se::FunctionEntry (&entries)[N]) {
        if (_scriptClass) _scriptClass->defineStaticFunctions(entries);
        return *this;
    }
    ClassRegistration& finalizer(se::FinalizeFunction finalize) {
        if (_scriptClass) _scriptClass->defineFinalizeFunction(finalize);
        return *this;
    }
    // After install, the class gets the scripts' `extend` (jsb_copy_class_extend) from the
    // namespace named `nsName`.
    ClassRegistration& extendable(const char* nsName) {
        _extendNamespace = nsName;
        return *this;
    }

    // Installs the class, enters it in the class-type registry for T and keeps the class and its
    // prototype in the binding's two globals. False when the class could not be made.
    bool install(se::Class** classOut, se::Object** protoOut) {
        if (!_scriptClass) return false;
        _scriptClass->install();
        if (_extendNamespace) jsb_copy_class_extend(_extendNamespace, _name);
        ClassTypeRegistry::registerClass<T>(_scriptClass);
        *classOut = _scriptClass;
        *protoOut = _scriptClass->getProto();
        se::ScriptEngine::getInstance()->clearException();
        return true;
    }

private:
    const char* _name;
    se::Class* _scriptClass;
    const char* _extendNamespace = nullptr;
};

}  // namespace jsb_binding

// ---------------------------------------------------------------------------------------
// The one-line forms

// One bound function: a body with its call site, made into a script entry by `bind`.
#define JSB_BIND_AUTO_WITH_SITE(funcName, bind, ...)                                               \
    static bool funcName(se::State& s) {                                                           \
        static const ::jsb_binding::Site site{#funcName, __FILE__, __LINE__};                     \
        return __VA_ARGS__;                                                                        \
    }                                                                                              \
    bind(funcName)

#define JSB_BIND_METHOD_WITH(funcName, method, Cv) \
    JSB_BIND_AUTO_WITH_SITE(funcName, SCRIPT_METHOD_WRAPPER, ::jsb_binding::invokeMember<Cv, method, false>(s, site))
#define JSB_BIND_STATIC_WITH(funcName, function, Cv) \
    JSB_BIND_AUTO_WITH_SITE(funcName, SCRIPT_METHOD_WRAPPER, ::jsb_binding::invokeStatic<Cv, function>(s, site))
#define JSB_BIND_GETTER_WITH(funcName, getter, Cv) \
    JSB_BIND_AUTO_WITH_SITE(funcName, SCRIPT_GETTER_WRAPPER, ::jsb_binding::invokeMember<Cv, getter, false>(s, site))
#define JSB_BIND_SETTER_WITH(funcName, setter, Cv) \
    JSB_BIND_AUTO_WITH_SITE(funcName, SCRIPT_SETTER_WRAPPER, ::jsb_binding::invokeMember<Cv, setter, true>(s, site))

#define JSB_BIND_METHOD(funcName, method) JSB_BIND_METHOD_WITH(funcName, method, ::jsb_binding::Convention)
// A runtime's member `step(float dt, ...)` that scripts call with a frame's time step, checked where it
// enters (jsb_binding::RuntimeFrameStep); `entry` begins its log line: "W/spine: AnimationState::update".
#define JSB_BIND_RUNTIME_STEP(funcName, method, entry)                                  \
    static ::jsb_binding::ScriptFrameSteps funcName##_steps(entry);                     \
    using funcName##_step = ::jsb_binding::RuntimeFrameStep<method, &funcName##_steps>; \
    JSB_BIND_METHOD(funcName, &funcName##_step::call)
#define JSB_BIND_STATIC(funcName, function) JSB_BIND_STATIC_WITH(funcName, function, ::jsb_binding::Convention)
#define JSB_BIND_GETTER(funcName, getter) JSB_BIND_GETTER_WITH(funcName, getter, ::jsb_binding::Convention)
#define JSB_BIND_SETTER(funcName, setter) JSB_BIND_SETTER_WITH(funcName, setter, ::jsb_binding::Convention)

#define JSB_BIND_METHOD_OVERLOADS(funcName, ...)                 \
    JSB_BIND_AUTO_WITH_SITE(funcName, SCRIPT_METHOD_WRAPPER,             \
                            ::jsb_binding::invokeMemberOverloads<::jsb_binding::Convention, __VA_ARGS__>(s, site))
#define JSB_BIND_STATIC_OVERLOADS(funcName, ...)                 \
    JSB_BIND_AUTO_WITH_SITE(funcName, SCRIPT_METHOD_WRAPPER,             \
                            ::jsb_binding::invokeStaticOverloads<::jsb_binding::Convention, __VA_ARGS__>(s, site))

#define JSB_BIND_REF_CONSTRUCTOR(funcName, Type, finalizeCb)                                   \
    static bool funcName(se::State& s) { return ::jsb_binding::constructRef<Type>(s); } \
    SCRIPT_CONSTRUCTOR_WRAPPER(funcName, finalizeCb)

#define JSB_BIND_REF_FINALIZER(funcName, Type)                                        \
    static bool funcName(se::State& s) { return ::jsb_binding::releaseRef<Type>(s); } \
    SCRIPT_FINALIZER_WRAPPER(funcName)
