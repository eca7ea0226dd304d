#pragma once

// Script functions that a bound native object calls back (a video player's event listeners, a web
// view's loading callbacks). The function is a native reference of the object's script object:
// it lives as long as that object does, and neither it nor the object is rooted, so a script
// object that scripts dropped is collected with its callbacks. A callback of an engine that was
// cleaned up, or whose function or object was collected, calls nothing.
//
// The native side keeps a std::function made from a JsbScriptCallback; bindings find the script
// function of such a std::function again with jsb_script_function_of. When the last copy goes
// while the object still lives (a callback replaced by another), the native reference ends too.
// Engine thread only.

#include <functional>
#include <memory>
#include <utility>

#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/jsb_binding.h"

class JsbScriptCallback {
public:
    // `owner` is the script object of the native that keeps the callback; the function becomes
    // its native reference.
    JsbScriptCallback(se::Object* owner, se::Object* function);
    // Ends the native reference, unless the owner was collected or the engine is collecting or
    // cleaning up (nothing may call scripts then).
    ~JsbScriptCallback();
    JsbScriptCallback(const JsbScriptCallback&) = delete;
    JsbScriptCallback& operator=(const JsbScriptCallback&) = delete;

    se::Object* owner() const { return _owner.toObject(); }
    se::Object* function() const { return _function.toObject(); }

    // Calls the function with the owner as `this`. An exception it throws is reported as
    // uncaught and goes no further. False when nothing was called or the function threw.
    bool call(const se::ValueArray& args, se::Value* result = nullptr) const;

private:
    se::Value _owner;
    se::Value _function;
    uint32_t _engineCycle;
};

// The callable a native keeps: any signature, its arguments turned into script values by
// `Convert` (a functor `void(se::ValueArray*, Args...)`), its result from the script's by
// `Result` (a functor `R(const se::Value&, bool called)`).
template <typename Signature, typename Convert, typename Result>
struct JsbScriptFunctor;

template <typename R, typename... Args, typename Convert, typename Result>
struct JsbScriptFunctor<R(Args...), Convert, Result> {
    std::shared_ptr<JsbScriptCallback> callback;
    R operator()(Args... args) const {
        se::EngineHandleScope scope;
        se::ValueArray values;
        Convert()(&values, args...);
        se::Value result;
        const bool called = callback->call(values, &result);
        return Result()(result, called);
    }
};

// A std::function<Signature> that calls `function` for the native whose script object is
// `owner`; an empty one when `function` is not a script function or `owner` is null.
template <typename Signature, typename Convert, typename Result>
std::function<Signature> jsb_make_script_callback(se::Object* owner, const se::Value& function) {
    if (!owner || !function.isObject() || !function.toObject()->isFunction()) return nullptr;
    return JsbScriptFunctor<Signature, Convert, Result>{std::make_shared<JsbScriptCallback>(owner, function.toObject())};
}

// The script function inside a callback made by jsb_make_script_callback (null for any other).
template <typename Signature, typename Convert, typename Result>
se::Object* jsb_script_function_of(const std::function<Signature>& callable) {
    const auto* functor = callable.template target<JsbScriptFunctor<Signature, Convert, Result>>();
    return functor ? functor->callback->function() : nullptr;
}

// Common argument and result conversions.
struct JsbNoArguments {
    void operator()(se::ValueArray*) const {}
};
struct JsbNoResult {
    void operator()(const se::Value&, bool) const {}
};

// A bound argument that is a script function, or null or undefined for none (an empty value);
// anything else is refused as an argument error.
struct JsbFunctionArgument {
    se::Value function;
};
bool seval_to_JsbFunctionArgument(const se::Value& v, JsbFunctionArgument* out);
JSB_CONVERTER_FROM(JsbFunctionArgument, seval_to_JsbFunctionArgument)

// The script object bound to `native` (null when it has none), held by the value without a root.
se::Value jsb_script_object_of(void* native);
