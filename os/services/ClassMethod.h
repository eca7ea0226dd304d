#pragma once

// Class methods of the platform's object runtime, as the reflection bridge reaches them: a method
// has a signature (one-character type encodings of its arguments and result, deduced from the C++
// function it wraps) and an invoker that reads its arguments from an invocation and stores its
// result there. A method may raise a PlatformException. Main thread only.
//
//     ClassMethod::of(&AppController::GetBatteryLv)        // float () -> "f", no arguments
//     ClassMethod::of(std::function<void(int32_t)>(...))   // a callable: "v", one "i" argument
//
// Encodings: "c" int8 (and char), "C" uint8, "s" int16, "S" uint16, "i" int32, "I" uint32, "q" int64,
// "Q" uint64, "f" float, "d" double, "B" bool, "@" object (PlatformObject, std::string), "v" void,
// "*" C string, "^v" other pointers, "{?}" other records. The signature's arguments start with the
// receiver "@" and the selector ":", as the platform counts them.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "os/services/PlatformObject.h"

namespace engine {
namespace os {

// An exception of the platform's runtime: a name and a reason.
class PlatformException : public std::exception {
public:
    PlatformException(std::string name, std::string reason) : _name(std::move(name)), _reason(std::move(reason)) {}
    const char* what() const noexcept override { return _reason.c_str(); }
    const std::string& name() const { return _name; }
    const std::string& reason() const { return _reason; }

private:
    std::string _name;
    std::string _reason;
};

struct MethodSignature {
    std::vector<std::string> argumentTypes;  // [0] "@" receiver, [1] ":" selector, then the arguments
    std::string returnType;
    size_t returnLength = 0;  // 0 for void

    size_t numberOfArguments() const { return argumentTypes.size(); }
};

// One argument or result slot, filled as its encoding says: a signed or unsigned integer, a real,
// a boolean or an object; left unset (zero or nil) when the caller gave nothing.
struct ArgumentValue {
    enum class Kind { Unset, Signed, Unsigned, Real, Boolean, Object };
    Kind kind = Kind::Unset;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    double realValue = 0.0;
    bool booleanValue = false;
    PlatformObject object;

    // Back to unset, keeping the object's storage when it holds none.
    void clear() {
        kind = Kind::Unset;
        signedValue = 0;
        unsignedValue = 0;
        realValue = 0.0;
        booleanValue = false;
        if (!object.isNil()) object = PlatformObject();
    }

    static ArgumentValue ofSigned(int64_t v) { return {Kind::Signed, v, 0, 0.0, false, {}}; }
    static ArgumentValue ofUnsigned(uint64_t v) { return {Kind::Unsigned, 0, v, 0.0, false, {}}; }
    static ArgumentValue ofReal(double v) { return {Kind::Real, 0, 0, v, false, {}}; }
    static ArgumentValue ofBoolean(bool v) { return {Kind::Boolean, 0, 0, 0.0, v, {}}; }
    static ArgumentValue ofObject(PlatformObject v) { return {Kind::Object, 0, 0, 0.0, false, std::move(v)}; }
};

// A call being prepared: the arguments after the receiver and selector (index 0 is the method's
// first argument), then the result the method stored.
struct Invocation {
    std::vector<ArgumentValue> arguments;
    ArgumentValue result;
};

namespace class_method_detail {

template <typename T, typename Enable = void>
struct Encoding {
    static const char* get() { return std::is_pointer<T>::value ? "^v" : "{?}"; }
};
#define GAMEHOST_ENCODING(Type, text)                 \
    template <>                                       \
    struct Encoding<Type> {                           \
        static const char* get() { return text; }     \
    };
GAMEHOST_ENCODING(void, "v")
GAMEHOST_ENCODING(char, "c")
GAMEHOST_ENCODING(signed char, "c")
GAMEHOST_ENCODING(unsigned char, "C")
GAMEHOST_ENCODING(short, "s")
GAMEHOST_ENCODING(unsigned short, "S")
GAMEHOST_ENCODING(int, "i")
GAMEHOST_ENCODING(unsigned int, "I")
GAMEHOST_ENCODING(long, "q")
GAMEHOST_ENCODING(unsigned long, "Q")
GAMEHOST_ENCODING(long long, "q")
GAMEHOST_ENCODING(unsigned long long, "Q")
GAMEHOST_ENCODING(float, "f")
GAMEHOST_ENCODING(double, "d")
GAMEHOST_ENCODING(bool, "B")
GAMEHOST_ENCODING(std::string, "@")
GAMEHOST_ENCODING(PlatformObject, "@")
GAMEHOST_ENCODING(const char*, "*")
#undef GAMEHOST_ENCODING

template <typename T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

// An argument slot read as the parameter's type.
template <typename T>
T read(const ArgumentValue& a) {
    if constexpr (std::is_same<T, PlatformObject>::value) {
        return a.object;
    } else if constexpr (std::is_same<T, std::string>::value) {
        // A string's text; another object by its description; nil gives the empty string.
        return a.object.isNil() ? std::string() : a.object.isString() ? a.object.text() : a.object.description();
    } else if constexpr (std::is_same<T, bool>::value) {
        if (a.kind == ArgumentValue::Kind::Boolean) return a.booleanValue;
        return a.signedValue != 0 || a.unsignedValue != 0 || a.realValue != 0.0;
    } else if constexpr (std::is_arithmetic<T>::value) {
        switch (a.kind) {
            case ArgumentValue::Kind::Signed: return static_cast<T>(a.signedValue);
            case ArgumentValue::Kind::Unsigned: return static_cast<T>(a.unsignedValue);
            case ArgumentValue::Kind::Real: return static_cast<T>(a.realValue);
            case ArgumentValue::Kind::Boolean: return static_cast<T>(a.booleanValue);
            default: return T{};
        }
    } else {
        return T{};  // an encoding the bridge never fills
    }
}

template <typename R>
ArgumentValue store(R&& value) {
    using T = Bare<R>;
    if constexpr (std::is_same<T, PlatformObject>::value) {
        return ArgumentValue::ofObject(std::forward<R>(value));
    } else if constexpr (std::is_same<T, std::string>::value) {
        return ArgumentValue::ofObject(PlatformObject::string(std::forward<R>(value)));
    } else if constexpr (std::is_same<T, bool>::value) {
        return ArgumentValue::ofBoolean(value);
    } else if constexpr (std::is_floating_point<T>::value) {
        return ArgumentValue::ofReal(value);
    } else if constexpr (std::is_integral<T>::value && std::is_signed<T>::value) {
        return ArgumentValue::ofSigned(value);
    } else if constexpr (std::is_integral<T>::value) {
        return ArgumentValue::ofUnsigned(value);
    } else {
        return ArgumentValue();  // a record: the bridge does not read it
    }
}

template <typename R, typename... A, size_t... I>
void call(const std::function<R(A...)>& f, Invocation& invocation, std::index_sequence<I...>) {
    static_assert(sizeof...(I) == sizeof...(A), "one slot per argument");
    if constexpr (std::is_void<R>::value) {
        f(read<Bare<A>>(invocation.arguments[I])...);
    } else {
        invocation.result = store(f(read<Bare<A>>(invocation.arguments[I])...));
    }
}

}  // namespace class_method_detail

class ClassMethod {
public:
    using Invoker = std::function<void(Invocation&)>;

    ClassMethod() = default;
    ClassMethod(MethodSignature signature, Invoker invoker)
        : _signature(std::move(signature)), _invoker(std::move(invoker)) {}

    template <typename R, typename... A>
    static ClassMethod of(std::function<R(A...)> function) {
        namespace d = class_method_detail;
        MethodSignature signature;
        signature.argumentTypes = {"@", ":", d::Encoding<d::Bare<A>>::get()...};
        signature.returnType = d::Encoding<d::Bare<R>>::get();
        if constexpr (!std::is_void<R>::value) signature.returnLength = sizeof(d::Bare<R>);
        return ClassMethod(std::move(signature), [function = std::move(function)](Invocation& invocation) {
            invocation.arguments.resize(sizeof...(A));
            class_method_detail::call(function, invocation, std::index_sequence_for<A...>());
        });
    }
    template <typename R, typename... A>
    static ClassMethod of(R (*function)(A...)) {
        return of(std::function<R(A...)>(function));
    }

    const MethodSignature& signature() const { return _signature; }
    // Runs the method; it may throw PlatformException.
    void invoke(Invocation& invocation) const { _invoker(invocation); }
    explicit operator bool() const { return static_cast<bool>(_invoker); }

private:
    MethodSignature _signature;
    Invoker _invoker;
};

}  // namespace os
}  // namespace engine
