#pragma once

// The calling convention of every bound function, as macros and inline helpers.
//
// A bound function is `static bool name(se::State& s)`; one line below it makes the
// engine-level wrapper `name##Wrapper` (also written `SCRIPT_WRAPPER(name)`):
//
//     static bool js_Foo_add(se::State& s) {
//         SCRIPT_NATIVE_THIS(Foo, s, nativeThis);            // " : Invalid Native Object"
//         SCRIPT_REQUIRE_ARG_COUNT(s, 2);                     // "wrong number of arguments: %d, was expecting %d"
//         float a, b;
//         SCRIPT_REQUIRE_ARGS(seval_to_float(s.args()[0], &a) && seval_to_float(s.args()[1], &b));
//         s.rval().setFloat(nativeThis->add(a, b));
//         return true;
//     }
//     SCRIPT_METHOD_WRAPPER(js_Foo_add)
//
// Getters use SCRIPT_GETTER_WRAPPER, setters SCRIPT_SETTER_WRAPPER (the new value is s.args()[0],
// checked with SCRIPT_REQUIRE_NEW_VALUE), constructors SCRIPT_CONSTRUCTOR_WRAPPER (the body binds the native
// with s.thisObject()->setPrivateData; the second macro argument is the finaliser given
// to the new object, `SCRIPT_WRAPPER(js_Foo_finalize)` or nullptr), finalisers SCRIPT_FINALIZER_WRAPPER. A failing body
// makes the wrapper print "[ERROR] Failed to invoke <name>, location: <file>:<line>".
//
// Whatever script a read runs (a getter, a collection it forces), a native or a buffer's bytes the
// body took from an argument or from anything it read stays alive until the body returns
// (se::internal::CallFrame, opened by every wrapper below). That script can still end a native
// explicitly (dispose it, return it to its pool, destroy its manager): a body that took natives and
// then converts what can run script checks with SCRIPT_REQUIRE_LIVE_NATIVES, once its reads are
// done and before it uses them.
//
// When that script throws, the body's reads stop running script and the exception reaches the
// script that made the call once the body returns (the same frame). The body is to stop too: every
// SCRIPT_REQUIRE fails from then on, and no failure of the call is reported, since the script gets
// the exception itself.
//
// A body whose allocation is refused (std::bad_alloc, or a container asked for more than it can hold,
// std::length_error) never ends the host: the wrapper catches it, logs the call's location and
// "<name> : out of memory: refused", and the script that made the call gets a RangeError saying so
// (unless script of the call threw already: that exception goes on). What the body had done by then
// stays done; its locals are released as the exception leaves them. A finaliser's refusal is logged
// only, since no script is there to hear it.

#include <cstdio>
#include <new>
#include <stdexcept>

#include "engine/foundation/Log.h"
#include "engine/scripting/jswrapper/v8/Base.h"
#include "engine/scripting/jswrapper/v8/CallException.h"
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
    if (scriptExceptionPending() || !engine::QuietReports::admit()) return;
    fprintf(stderr, "[ERROR] Failed to invoke %s, location: %s:%d\n", name, file, line);
    fflush(stderr);
}

// Two writes to standard error: the location line, then the message, which ends its line (a
// newline is added to a message that has none). Like every report of a bound call, nothing is
// written inside engine::QuietReports, nor once script of the call threw.
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
void reportError(const char* file, int line, const char* function, const char* format, ...);

void reportArgc(const char* file, int line, size_t given, size_t expected);
void reportArgcVariable(const char* file, int line, size_t given);

// Logs a bound call whose allocation was refused and, unless script of the call threw already, throws
// a RangeError to the script that made it. Called inside the call's frame.
void refuseAllocation(v8::Isolate* isolate, const char* name, const char* file, int line);

// Runs a wrapper's body; a refused allocation in it (std::bad_alloc, or std::length_error from a
// container) runs `refused` instead of leaving the wrapper.
template <typename Body, typename Refused>
inline void runRefusingAllocations(Body&& body, Refused&& refused) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        refused();
    } catch (const std::length_error&) {
        refused();
    }
}

inline void invokeMethod(const v8::FunctionCallbackInfo<v8::Value>& info, BoundFunction fn,
                         const char* name, const char* file, int line) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::HandleScope scope(isolate);
    void* nativeThis = nativeThisForCall(isolate, info.This(), info.Data());
    CallFrame frame(nativeThis);
    runRefusingAllocations([&] {
        ArgsHolder holder;
        ValueArray& args = holder.args();
        jsToSeArgs(info, &args);
        State state(nativeThis, args);
        if (!fn(state)) reportInvokeFailure(name, file, line);
        // Numbers are the common result: set them without leaving this function.
        if (state.rval().isNumber()) info.GetReturnValue().Set(state.rval().toNumber());
        else setReturnValue(state.rval(), info);
    }, [&] { refuseAllocation(isolate, name, file, line); });
}

inline void invokeGetter(const v8::PropertyCallbackInfo<v8::Value>& info, BoundFunction fn,
                         const char* name, const char* file, int line) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::HandleScope scope(isolate);
    void* nativeThis = nativeThisForCall(isolate, info.This(), info.Data());
    CallFrame frame(nativeThis);
    runRefusingAllocations([&] {
        State state(nativeThis);
        if (!fn(state)) reportInvokeFailure(name, file, line);
        if (state.rval().isNumber()) info.GetReturnValue().Set(state.rval().toNumber());
        else setReturnValue(state.rval(), info);
    }, [&] { refuseAllocation(isolate, name, file, line); });
}

inline void invokeSetter(v8::Local<v8::Value> value, const v8::PropertyCallbackInfo<void>& info,
                         BoundFunction fn, const char* name, const char* file, int line) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::HandleScope scope(isolate);
    void* nativeThis = nativeThisForCall(isolate, info.This(), info.Data());
    CallFrame frame(nativeThis);
    runRefusingAllocations([&] {
        ArgsHolder holder;
        ValueArray& args = holder.args();
        args.emplace_back();
        argumentToSeValue(isolate, value, &args[0]);
        State state(nativeThis, args);
        if (!fn(state)) reportInvokeFailure(name, file, line);
    }, [&] { refuseAllocation(isolate, name, file, line); });
}

void invokeConstructor(const v8::FunctionCallbackInfo<v8::Value>& info, BoundFunction fn,
                       FinalizeFunction finalizeFunction, const char* name, const char* file, int line);

// A finaliser's refused allocation: logged, nothing thrown.
void reportFinalizerAllocation(const char* name, const char* file, int line);

inline void invokeFinalizer(void* nativeThisObject, BoundFunction fn, const char* name, const char* file, int line) {
    if (!nativeThisObject) return;
    ScriptEngine* engine = ScriptEngine::getInstance();
    bool wasCollecting = engine->isGarbageCollecting();
    engine->setGarbageCollecting(true);
    runRefusingAllocations([&] {
        State state(nativeThisObject);
        fn(state);
    }, [&] { reportFinalizerAllocation(name, file, line); });
    engine->setGarbageCollecting(wasCollecting);
}

}  // namespace internal
}  // namespace se

#define SCRIPT_WRAPPER(name) name##Wrapper

#define SCRIPT_DECLARE_METHOD_WRAPPER(funcName) void funcName##Wrapper(const v8::FunctionCallbackInfo<v8::Value>& callInfo)

#define SCRIPT_METHOD_WRAPPER(funcName)                                                               \
    void funcName##Wrapper(const v8::FunctionCallbackInfo<v8::Value>& callInfo) {            \
        ::se::internal::invokeMethod(callInfo, funcName, #funcName, __FILE__, __LINE__);       \
    }

#define SCRIPT_GETTER_WRAPPER(funcName)                                                           \
    void funcName##Wrapper(v8::Local<v8::Name> /*property*/,                                \
                            const v8::PropertyCallbackInfo<v8::Value>& propertyInfo) {             \
        ::se::internal::invokeGetter(propertyInfo, funcName, #funcName, __FILE__, __LINE__);       \
    }

#define SCRIPT_SETTER_WRAPPER(funcName)                                                            \
    void funcName##Wrapper(v8::Local<v8::Name> /*property*/, v8::Local<v8::Value> assignedValue,   \
                            const v8::PropertyCallbackInfo<void>& propertyInfo) {                   \
        ::se::internal::invokeSetter(assignedValue, propertyInfo, funcName, #funcName, __FILE__, __LINE__); \
    }

#define SCRIPT_CONSTRUCTOR_WRAPPER(funcName, finalizeFunction)                                                              \
    void funcName##Wrapper(const v8::FunctionCallbackInfo<v8::Value>& callInfo) {                       \
        ::se::internal::invokeConstructor(callInfo, funcName, finalizeFunction, #funcName, __FILE__, __LINE__); \
    }

#define SCRIPT_FINALIZER_WRAPPER(funcName)                                                     \
    void funcName##Wrapper(void* nativeThisObject) {                                       \
        ::se::internal::invokeFinalizer(nativeThisObject, funcName, #funcName, __FILE__, __LINE__); \
    }

// "jsb: ERROR: File <file>: Line: <line>, Function: <function>" then the message.
#define SCRIPT_REPORT_ERROR(...) ::se::internal::reportError(__FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)

// Fails also once script run by the bound call threw (the report is then left out).
#define SCRIPT_REQUIRE(condition, failResult, ...)                     \
    do {                                                               \
        if (!(condition) || ::se::scriptExceptionPending()) {          \
            SCRIPT_REPORT_ERROR(__VA_ARGS__);                          \
            return failResult;                                         \
        }                                                              \
    } while (0)

// The call's native this as Type*; a call without one reports " : Invalid Native Object".
#define SCRIPT_NATIVE_THIS(Type, state, var)                                                      \
    auto* var = static_cast<Type*>((state).nativeThisObject());                             \
    SCRIPT_REQUIRE(var, false, "%s : Invalid Native Object", __FUNCTION__)

// Exactly `expected` arguments, else "[ERROR] (<file>, <line>): wrong number of arguments: ...".
#define SCRIPT_REQUIRE_ARG_COUNT(state, expected)                                                         \
    do {                                                                                       \
        if ((state).args().size() != static_cast<size_t>(expected)) {                          \
            ::se::internal::reportArgc(__FILE__, __LINE__, (state).args().size(), (expected)); \
            return false;                                                                      \
        }                                                                                      \
    } while (0)

// For functions that accept several counts: reports only the count given.
#define SCRIPT_REFUSE_ARG_COUNT(state)                                                      \
    do {                                                                                    \
        ::se::internal::reportArgcVariable(__FILE__, __LINE__, (state).args().size());      \
        return false;                                                                       \
    } while (0)

#define SCRIPT_REQUIRE_ARGS(conversions) \
    SCRIPT_REQUIRE((conversions), false, "%s : Error processing arguments", __FUNCTION__)

#define SCRIPT_REQUIRE_NEW_VALUE(conversions) \
    SCRIPT_REQUIRE((conversions), false, "%s : Error processing new value", __FUNCTION__)

// After a body's reads, before it uses what it took: when the script they ran ended the call's
// receiver, " : Invalid Native Object"; when it ended a native taken from an argument (or from
// anything the body read), " : Error processing arguments"; the body then fails.
#define SCRIPT_REQUIRE_LIVE_NATIVES()                                                                  \
    do {                                                                                               \
        const auto loss_ = ::se::internal::CallFrame::lostNative();                                    \
        SCRIPT_REQUIRE(loss_ != ::se::internal::CallFrame::Loss::Receiver, false,                      \
                       "%s : Invalid Native Object", __FUNCTION__);                                    \
        SCRIPT_REQUIRE(loss_ != ::se::internal::CallFrame::Loss::Argument, false,                      \
                       "%s : Error processing arguments", __FUNCTION__);                               \
    } while (0)
