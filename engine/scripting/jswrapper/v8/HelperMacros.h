#pragma once

// The calling convention of every bound function, as macros and inline helpers.
//
// A bound function is `static bool name(se::State& s)`; one line below it makes the
// engine-level wrapper `name##Wrapper` (also written `_SE(name)`):
//
//     static bool js_Foo_add(se::State& s) {
//         SE_NATIVE_THIS(Foo, s, cobj);            // " : Invalid Native Object"
//         SE_CHECK_ARGC(s, 2);                     // "wrong number of arguments: %d, was expecting %d"
//         float a, b;
//         SE_CHECK_ARGS(seval_to_float(s.args()[0], &a) && seval_to_float(s.args()[1], &b));
//         s.rval().setFloat(cobj->add(a, b));
//         return true;
//     }
//     SE_BIND_FUNC(js_Foo_add)
//
// Getters use SE_BIND_PROP_GET, setters SE_BIND_PROP_SET (the new value is s.args()[0],
// checked with SE_CHECK_NEW_VALUE), constructors SE_BIND_CTOR (the body binds the native
// with s.thisObject()->setPrivateData; the second macro argument is the finaliser given
// to the new object, `_SE(js_Foo_finalize)` or nullptr), finalisers SE_BIND_FINALIZE_FUNC. A failing body
// makes the wrapper print "[ERROR] Failed to invoke <name>, location: <file>:<line>".

#include <cstdio>

#include "engine/scripting/jswrapper/v8/Base.h"
#include "engine/scripting/jswrapper/v8/Class.h"
#include "engine/scripting/jswrapper/v8/MappingUtils.h"
#include "engine/scripting/jswrapper/v8/Object.h"
#include "engine/scripting/jswrapper/v8/ScriptEngine.h"
#include "engine/scripting/jswrapper/v8/State.h"
#include "engine/scripting/jswrapper/v8/Utils.h"
#include "engine/scripting/jswrapper/v8/Value.h"

namespace se {
namespace internal {

inline void reportInvokeFailure(const char* name, const char* file, int line) {
    fprintf(stderr, "[ERROR] Failed to invoke %s, location: %s:%d\n", name, file, line);
    fflush(stderr);
}

// Two writes to standard error: the location line, then the message without a newline.
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
void reportError(const char* file, int line, const char* function, const char* format, ...);

void reportArgc(const char* file, int line, size_t given, size_t expected);
void reportArgcVariable(const char* file, int line, size_t given);

inline void invokeMethod(const v8::FunctionCallbackInfo<v8::Value>& info, BoundFunction fn,
                         const char* name, const char* file, int line) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::HandleScope scope(isolate);
    ArgsHolder holder;
    ValueArray& args = holder.args();
    jsToSeArgs(info, &args);
    void* nativeThis = nativeThisForCall(isolate, info.This(), info.Data());
    State state(nativeThis, args);
    if (!fn(state)) reportInvokeFailure(name, file, line);
    // Numbers are the common result: set them without leaving this function.
    if (state.rval().isNumber()) info.GetReturnValue().Set(state.rval().toNumber());
    else setReturnValue(state.rval(), info);
}

inline void invokeGetter(const v8::PropertyCallbackInfo<v8::Value>& info, BoundFunction fn,
                         const char* name, const char* file, int line) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::HandleScope scope(isolate);
    void* nativeThis = nativeThisForCall(isolate, info.This(), info.Data());
    State state(nativeThis);
    if (!fn(state)) reportInvokeFailure(name, file, line);
    if (state.rval().isNumber()) info.GetReturnValue().Set(state.rval().toNumber());
    else setReturnValue(state.rval(), info);
}

inline void invokeSetter(v8::Local<v8::Value> value, const v8::PropertyCallbackInfo<void>& info,
                         BoundFunction fn, const char* name, const char* file, int line) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::HandleScope scope(isolate);
    ArgsHolder holder;
    ValueArray& args = holder.args();
    args.emplace_back();
    jsToSeValue(isolate, value, &args[0]);
    void* nativeThis = nativeThisForCall(isolate, info.This(), info.Data());
    State state(nativeThis, args);
    if (!fn(state)) reportInvokeFailure(name, file, line);
}

void invokeConstructor(const v8::FunctionCallbackInfo<v8::Value>& info, BoundFunction fn,
                       FinalizeFunction finalizeFunction, const char* name, const char* file, int line);

inline void invokeFinalizer(void* nativeThisObject, BoundFunction fn) {
    if (!nativeThisObject) return;
    ScriptEngine* engine = ScriptEngine::getInstance();
    bool wasCollecting = engine->isGarbageCollecting();
    engine->setGarbageCollecting(true);
    {
        State state(nativeThisObject);
        fn(state);
    }
    engine->setGarbageCollecting(wasCollecting);
}

}  // namespace internal
}  // namespace se

#define _SE(name) name##Wrapper

#define SE_DECLARE_FUNC(funcName) void funcName##Wrapper(const v8::FunctionCallbackInfo<v8::Value>& v8args)

#define SE_BIND_FUNC(funcName)                                                               \
    void funcName##Wrapper(const v8::FunctionCallbackInfo<v8::Value>& v8args) {            \
        ::se::internal::invokeMethod(v8args, funcName, #funcName, __FILE__, __LINE__);       \
    }

#define SE_BIND_PROP_GET(funcName)                                                           \
    void funcName##Wrapper(v8::Local<v8::Name> /*property*/,                                \
                            const v8::PropertyCallbackInfo<v8::Value>& v8info) {             \
        ::se::internal::invokeGetter(v8info, funcName, #funcName, __FILE__, __LINE__);       \
    }

#define SE_BIND_PROP_SET(funcName)                                                            \
    void funcName##Wrapper(v8::Local<v8::Name> /*property*/, v8::Local<v8::Value> v8value,   \
                            const v8::PropertyCallbackInfo<void>& v8info) {                   \
        ::se::internal::invokeSetter(v8value, v8info, funcName, #funcName, __FILE__, __LINE__); \
    }

#define SE_BIND_CTOR(funcName, finalizeFunction)                                                              \
    void funcName##Wrapper(const v8::FunctionCallbackInfo<v8::Value>& v8args) {                       \
        ::se::internal::invokeConstructor(v8args, funcName, finalizeFunction, #funcName, __FILE__, __LINE__); \
    }

#define SE_BIND_FINALIZE_FUNC(funcName)                                                     \
    void funcName##Wrapper(void* nativeThisObject) {                                       \
        ::se::internal::invokeFinalizer(nativeThisObject, funcName);                        \
    }

// "jsb: ERROR: File <file>: Line: <line>, Function: <function>" then the message.
#define SE_REPORT_ERROR(...) ::se::internal::reportError(__FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)

#define SE_PRECONDITION(condition, ret_value, ...) \
    do {                                            \
        if (!(condition)) {                         \
            SE_REPORT_ERROR(__VA_ARGS__);           \
            return ret_value;                       \
        }                                           \
    } while (0)

// The call's native this as Type*; a call without one reports " : Invalid Native Object".
#define SE_NATIVE_THIS(Type, state, var)                                                      \
    auto* var = static_cast<Type*>((state).nativeThisObject());                             \
    SE_PRECONDITION(var, false, "%s : Invalid Native Object", __FUNCTION__)

// Exactly `expected` arguments, else "[ERROR] (<file>, <line>): wrong number of arguments: ...".
#define SE_CHECK_ARGC(state, expected)                                                         \
    do {                                                                                       \
        if ((state).args().size() != static_cast<size_t>(expected)) {                          \
            ::se::internal::reportArgc(__FILE__, __LINE__, (state).args().size(), (expected)); \
            return false;                                                                      \
        }                                                                                      \
    } while (0)

// For functions that accept several counts: reports only the count given.
#define SE_REPORT_ARGC_VARIABLE(state)                                                      \
    do {                                                                                    \
        ::se::internal::reportArgcVariable(__FILE__, __LINE__, (state).args().size());      \
        return false;                                                                       \
    } while (0)

#define SE_CHECK_ARGS(conversions) \
    SE_PRECONDITION((conversions), false, "%s : Error processing arguments", __FUNCTION__)

#define SE_CHECK_NEW_VALUE(conversions) \
    SE_PRECONDITION((conversions), false, "%s : Error processing new value", __FUNCTION__)
