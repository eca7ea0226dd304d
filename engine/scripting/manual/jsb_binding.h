#pragma once

// Bindings written in one line for the common case: a native member function, static
// function, getter or setter whose argument and result types have shared converters.
//
//     SE_BIND_METHOD_AUTO(js_Foo_add, &Foo::add)         // method: this, argc, arguments, result
//     SE_BIND_STATIC_AUTO(js_Foo_create, &Foo::create)    // static or free function
//     SE_BIND_GETTER_AUTO(js_Foo_get_x, &Foo::getX)
//     SE_BIND_SETTER_AUTO(js_Foo_set_x, &Foo::setX)
//
// Each line defines the body `funcName` and its engine-level wrapper `_SE(funcName)`, with
// the same checks and messages as a hand-written body: " : Invalid Native Object",
// "wrong number of arguments: %d, was expecting %d", " : Error processing arguments" and
// " : Error processing new value". Pointer arguments and results go through
// seval_to_native_ptr and native_ptr_to_seval. Anything else is written by hand.

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/scripting/manual/jsb_conversions.h"

namespace jsb_binding {

// Converter traits: from(script value, native out) and to(native, script value out).
template <typename T, typename Enable = void>
struct Conv;

#define JSB_CONV(Type, fromFn, toFn)                                                  \
    template <>                                                                       \
    struct Conv<Type> {                                                               \
        static bool from(const se::Value& v, Type* out) { return fromFn(v, out); }    \
        static bool to(const Type& v, se::Value* out) { return toFn(v, out); }        \
    };

JSB_CONV(bool, seval_to_boolean, boolean_to_seval)
JSB_CONV(int8_t, seval_to_int8, int8_to_seval)
JSB_CONV(uint8_t, seval_to_uint8, uint8_to_seval)
JSB_CONV(int16_t, seval_to_int16, int16_to_seval)
JSB_CONV(uint16_t, seval_to_uint16, uint16_to_seval)
JSB_CONV(int32_t, seval_to_int32, int32_to_seval)
JSB_CONV(uint32_t, seval_to_uint32, uint32_to_seval)
JSB_CONV(int64_t, seval_to_long, long_to_seval)
JSB_CONV(uint64_t, seval_to_ulong, ulong_to_seval)
JSB_CONV(float, seval_to_float, float_to_seval)
JSB_CONV(double, seval_to_double, double_to_seval)
JSB_CONV(std::string, seval_to_std_string, std_string_to_seval)
JSB_CONV(engine::Vec2, seval_to_Vec2, Vec2_to_seval)
JSB_CONV(engine::Vec3, seval_to_Vec3, Vec3_to_seval)
JSB_CONV(engine::Mat4, seval_to_Mat4, Mat4_to_seval)
JSB_CONV(engine::Value, seval_to_ccvalue, ccvalue_to_seval)
JSB_CONV(engine::ValueMap, seval_to_ccvaluemap, ccvaluemap_to_seval)
JSB_CONV(engine::ValueVector, seval_to_ccvaluevector, ccvaluevector_to_seval)
JSB_CONV(std::vector<std::string>, seval_to_std_vector_string, std_vector_string_to_seval)
#undef JSB_CONV

template <>
struct Conv<engine::Color4B> {
    static bool from(const se::Value& v, engine::Color4B* out) { return seval_to_Color4B(v, out); }
};
template <>
struct Conv<std::vector<float>> {
    static bool from(const se::Value& v, std::vector<float>* out) { return seval_to_std_vector_float(v, out); }
};
template <>
struct Conv<engine::Size> {
    static bool to(const engine::Size& v, se::Value* out) { return Size_to_seval(v, out); }
};
template <>
struct Conv<engine::Rect> {
    static bool to(const engine::Rect& v, se::Value* out) { return Rect_to_seval(v, out); }
};
template <>
struct Conv<engine::Vec4> {
    static bool to(const engine::Vec4& v, se::Value* out) { return Vec4_to_seval(v, out); }
};

template <typename T>
struct Conv<T*, void> {
    static bool from(const se::Value& v, T** out) { return seval_to_native_ptr(v, out); }
    static bool to(T* v, se::Value* out) { return native_ptr_to_seval(v, out); }
};

template <typename T>
using Stored = std::remove_cv_t<std::remove_reference_t<T>>;

template <typename Tuple, size_t... I>
bool convertArgs(const se::ValueArray& args, Tuple* out, std::index_sequence<I...>) {
    (void)args;
    (void)out;
    return (Conv<std::tuple_element_t<I, Tuple>>::from(args[I], &std::get<I>(*out)) && ...);
}

template <typename R, typename Call>
bool callAndReturn(se::State& s, Call&& call) {
    if constexpr (std::is_void<R>::value) {
        call();
        return true;
    } else {
        return Conv<Stored<R>>::to(call(), &s.rval());
    }
}

template <typename Sig>
struct Traits;
template <typename C, typename R, typename... A>
struct Traits<R (C::*)(A...)> {
    using Class = C;
    using Result = R;
    using Args = std::tuple<Stored<A>...>;
    static constexpr size_t arity = sizeof...(A);
};
template <typename C, typename R, typename... A>
struct Traits<R (C::*)(A...) const> : Traits<R (C::*)(A...)> {};
template <typename R, typename... A>
struct Traits<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<Stored<A>...>;
    static constexpr size_t arity = sizeof...(A);
};

struct Site {
    const char* name;
    const char* file;
    int line;
};

// Checks the argument count, converts the arguments and calls `call(arguments...)`, setting the
// script result from what it returns; `badArgs` says what failed to convert.
template <typename Tr, typename Call>
inline bool convertAndCall(se::State& s, const Site& site, const char* badArgs, Call&& call) {
    const se::ValueArray& args = s.args();
    if (args.size() != Tr::arity) {
        se::internal::reportArgc(site.file, site.line, args.size(), Tr::arity);
        return false;
    }
    typename Tr::Args converted;
    if (!convertArgs(args, &converted, std::make_index_sequence<Tr::arity>())) {
        se::internal::reportError(site.file, site.line, site.name, "%s : %s", site.name, badArgs);
        return false;
    }
    return callAndReturn<typename Tr::Result>(
        s, [&]() -> decltype(auto) { return std::apply(std::forward<Call>(call), converted); });
}

template <auto M>
bool invokeMember(se::State& s, const Site& site, const char* badArgs) {
    using Tr = Traits<decltype(M)>;
    using C = typename Tr::Class;
    auto* cobj = static_cast<C*>(s.nativeThisObject());
    if (!cobj) {
        se::internal::reportError(site.file, site.line, site.name, "%s : Invalid Native Object", site.name);
        return false;
    }
    return convertAndCall<Tr>(s, site, badArgs, [&](auto&... a) -> decltype(auto) { return (cobj->*M)(a...); });
}

template <auto F>
bool invokeStatic(se::State& s, const Site& site) {
    return convertAndCall<Traits<decltype(F)>>(s, site, "Error processing arguments",
                                               [&](auto&... a) -> decltype(auto) { return F(a...); });
}

}  // namespace jsb_binding

// One bound function: a native callback with its call site, made into a script entry by `bind`.
#define JSB_BIND_AUTO_WITH_SITE(funcName, bind, ...)                                                \
    static bool funcName(se::State& s) {                                                            \
        static const ::jsb_binding::Site site{#funcName, __FILE__, __LINE__};                      \
        return __VA_ARGS__;                                                                         \
    }                                                                                               \
    bind(funcName)

#define SE_BIND_METHOD_AUTO(funcName, method) \
    JSB_BIND_AUTO_WITH_SITE(funcName, SE_BIND_FUNC, \
                            ::jsb_binding::invokeMember<method>(s, site, "Error processing arguments"))

#define SE_BIND_STATIC_AUTO(funcName, function) \
    JSB_BIND_AUTO_WITH_SITE(funcName, SE_BIND_FUNC, ::jsb_binding::invokeStatic<function>(s, site))

#define SE_BIND_GETTER_AUTO(funcName, getter) \
    JSB_BIND_AUTO_WITH_SITE(funcName, SE_BIND_PROP_GET, \
                            ::jsb_binding::invokeMember<getter>(s, site, "Error processing arguments"))

#define SE_BIND_SETTER_AUTO(funcName, setter) \
    JSB_BIND_AUTO_WITH_SITE(funcName, SE_BIND_PROP_SET, \
                            ::jsb_binding::invokeMember<setter>(s, site, "Error processing new value"))
