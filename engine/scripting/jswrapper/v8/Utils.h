#pragma once

// Conversions between V8 values and se::Value, and the native-pointer binding helpers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/scripting/jswrapper/v8/Base.h"
#include "engine/scripting/jswrapper/v8/Object.h"
#include "engine/scripting/jswrapper/v8/Value.h"

namespace se {

class Class;
class ScriptTryCatch;

inline void jsToSeArgs(const v8::FunctionCallbackInfo<v8::Value>& info, ValueArray* out);
// Inside a bound call, an object that native code can keep a raw pointer into is also held until
// the call returns (internal::CallFrame).
void jsToSeValue(v8::Isolate* isolate, v8::Local<v8::Value> engineValue, Value* v);
void seToJsArgs(v8::Isolate* isolate, const ValueArray& args, std::vector<v8::Local<v8::Value>>* out);
void seToJsValue(v8::Isolate* isolate, const Value& v, v8::Local<v8::Value>* out);
void setReturnValue(const Value& data, const v8::FunctionCallbackInfo<v8::Value>& callInfo);
void setReturnValue(const Value& data, const v8::PropertyCallbackInfo<v8::Value>& propertyInfo);

// The native pointer bound to a script value (internal field or holder object), or null.
void* getPrivate(v8::Isolate* isolate, v8::Local<v8::Value> value);
void setPrivate(v8::Isolate* isolate, v8::Local<v8::Object> obj, void* data, PrivateDataRecord** recordOut);
void clearPrivate(v8::Isolate* isolate, v8::Local<v8::Object> obj);
// Finaliser of a holder object: finalises the bound native, frees the record.
void privateDataFinalize(void* record);

namespace internal {

// The class of the holder objects that carry bindings of plain objects.
void setPrivateDataClass(Class* cls);
Class* getPrivateDataClass();
// The key under which plain objects keep their holder; scripts cannot reach it.
v8::Local<v8::Private> privateDataKey(v8::Isolate* isolate);
void resetPrivateDataKey();
// Records of plain-object bindings alive now; while there are none, no plain object can
// carry a binding and the holder look-up is skipped.
void privateRecordCreated();
void privateRecordFreed();

// Native pointer of a call's receiver. The call's data is the class the function was put on:
// only an instance of that class or of a subclass yields its pointer, anything else yields
// null. A function put on no class (a namespace object, a constructor's statics) has no
// native this at all.
inline void* nativeThisForCall(v8::Isolate* isolate, v8::Local<v8::Object> self, v8::Local<v8::Value> data);
// The same for a receiver without internal fields (the object of a script subclass, bound
// through its holder): its pointer only when the script object bound to it was given a
// class that is `cls` or derives from it.
void* nativeThisOfPlainObject(v8::Isolate* isolate, v8::Local<v8::Object> self, Class* cls);

// The UTF-8 text of a script string, written straight into the string returned: one copy, whose
// refused allocation throws std::bad_alloc (a bound call's wrapper refuses the call then) where the
// engine's own conversion would end the process.
std::string utf8Of(v8::Isolate* isolate, v8::Local<v8::String> str);

// jsToSeValue for a bound call's own arguments and assigned value: the call holds them itself (and
// V8 keeps them on its stack), so no frame holds them too.
void argumentToSeValue(v8::Isolate* isolate, v8::Local<v8::Value> engineValue, Value* v);

// Open from the moment a bound call's arguments are converted until the call returns. Script can
// run between two reads of one call (an element's or an option's getter, a valueOf, a toString), and
// that script can drop and collect what an earlier read gave: native code that took a native
// pointer or a buffer's bytes from it would then use freed memory. So while a frame is open, every
// object read from script that native code can keep such a pointer into (an object bound to a
// native, an array buffer or a view of one) is also held, rooted, by the innermost frame until its
// call returns: the script object stays, so its native is not finalised and its bytes stay. A
// getter that calls another binding opens that call's own frame, released when it returns; reads
// outside any bound call hold nothing.
//
// Holding a script object does not keep its native from an explicit end: that script can also
// dispose a native, return it to its pool, empty the pool or destroy a manager, and the native goes
// (or is reused for another object) while its script object lives on, unbound. So the frame watches
// the natives its call took: the receiver it was opened for and every native a conversion took from
// a script object (tookNative). When a binding ends while a frame is open (the native-pointer map
// lets go of the native), a watched entry of that native is marked lost. Once a call has converted
// its arguments, and before it uses what it took, lostNative says whether script has since ended
// its receiver or one of those natives; the one-line bindings ask it themselves, hand-written bodies
// through SCRIPT_REQUIRE_LIVE_NATIVES.
//
// When script run by the call throws, the engine keeps the exception for the script that made the
// call: it goes on from there once the call returns, with the message and stack of the place it was
// thrown. Until then nothing of this call may run script again (the engine must not, with an
// exception on its way): every se operation that would fails at once, so a reader stops at the
// element that threw and the body at its next check (exceptionPending). A bound call made by that
// script (a getter calling another binding) has a frame of its own: its exception goes back through
// the script between the two calls, which may catch it, and reaches the outer call only if it does
// not. Engine thread only.
class CallFrame final {
public:
    // A frame of a call without a receiver native (a constructor, a function of a namespace).
    CallFrame() : CallFrame(nullptr) {}
    explicit CallFrame(void* receiver)
        : _heldBase(s_held->size()), _takenBase(s_taken->size()), _lossesAtOpen(s_losses), _receiver(receiver),
          _outer(s_innermost) {
        s_innermost = this;
    }
    ~CallFrame() {
        s_innermost = _outer;
        if (s_held->size() > _heldBase) releaseFrom(_heldBase);
        if (s_taken->size() > _takenBase) s_taken->resize(_takenBase);
    }
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;

    static bool isOpen() { return s_innermost != nullptr; }
    // Roots `obj` and takes a reference on it until the innermost frame closes.
    static void hold(Object* obj);
    // Objects held by every open frame.
    static size_t heldCount() { return s_held->size(); }

    // A conversion of the innermost call took `native` from a script object.
    static void tookNative(void* native) {
        if (s_innermost && native) s_taken->push_back(native);
    }
    // The binding of `native` to its script object ended (the native went, or is going, or is
    // another object's now): every open frame that watches it has lost it.
    static void bindingEnded(void* native) {
        if (s_innermost && native) markLost(native);
    }

    // Whether script run by the innermost call threw.
    static bool exceptionPending() { return s_innermost && s_innermost->_threw; }
    // Told by every se operation whose script threw (the engine answered it with nothing): the
    // innermost call stops running script, unless a ScriptTryCatch of its own took the exception.
    // Outside bound calls the engine has reported the exception already.
    static void scriptThrew() {
        if (s_innermost && s_innermost->_catches == 0) s_innermost->_threw = true;
    }

    enum class Loss { None, Receiver, Argument };
    // What script run since the innermost frame opened ended of what its call took: its receiver,
    // a native a conversion took (an argument, an element, an option), or nothing.
    static Loss lostNative() {
        if (!s_innermost || s_losses == s_innermost->_lossesAtOpen) return Loss::None;
        return s_innermost->findLoss();
    }

private:
    friend class se::ScriptTryCatch;

    static void releaseFrom(size_t base);
    static void markLost(void* native);
    Loss findLoss() const;

    // Never destroyed, like the argument vectors, and reused from call to call.
    static std::vector<Object*>* s_held;
    // The natives taken by the open frames' conversions, innermost last; a lost one is null.
    static std::vector<void*>* s_taken;
    // Watched natives lost so far: a frame that opened at the same count has lost nothing.
    static uint64_t s_losses;
    static CallFrame* s_innermost;
    size_t _heldBase;
    size_t _takenBase;
    uint64_t _lossesAtOpen;
    void* _receiver;
    bool _receiverLost = false;
    bool _threw = false;
    uint32_t _catches = 0;  // ScriptTryCatch scopes open in this call
    CallFrame* _outer;
};

// Argument vectors reused across calls, one per nesting depth, so a bound call does
// not allocate for its arguments.
class ArgsHolder final {
public:
    ArgsHolder() {
        if (s_depth == s_pool->size()) grow();
        _args = (*s_pool)[s_depth++];
    }
    ~ArgsHolder() {
        _args->clear();
        --s_depth;
    }
    ArgsHolder(const ArgsHolder&) = delete;
    ArgsHolder& operator=(const ArgsHolder&) = delete;
    ValueArray& args() { return *_args; }

private:
    static void grow();
    // Never destroyed, so the vectors stay reachable to the leak checker after static destructors.
    static std::vector<ValueArray*>* s_pool;
    static size_t s_depth;
    ValueArray* _args;
};

}  // namespace internal
}  // namespace se

#include "engine/scripting/jswrapper/v8/Class.h"

namespace se {

inline void jsToSeArgs(const v8::FunctionCallbackInfo<v8::Value>& info, ValueArray* out) {
    v8::Isolate* isolate = info.GetIsolate();
    int n = info.Length();
    out->resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        v8::Local<v8::Value> arg = info[i];
        // Numbers are by far the most common argument.
        if (arg->IsNumber()) (*out)[static_cast<size_t>(i)].setNumber(arg.As<v8::Number>()->Value());
        else internal::argumentToSeValue(isolate, arg, &(*out)[static_cast<size_t>(i)]);
    }
}

namespace internal {

inline void* nativeThisForCall(v8::Isolate* isolate, v8::Local<v8::Object> self, v8::Local<v8::Value> data) {
    if (data.IsEmpty() || !data->IsExternal()) return nullptr;
    auto* cls = static_cast<Class*>(data.As<v8::External>()->Value());
    if (self->InternalFieldCount() != kInternalFieldCount) return nativeThisOfPlainObject(isolate, self, cls);
    auto* objCls = static_cast<Class*>(self->GetAlignedPointerFromInternalField(kInternalFieldClass));
    if (!objCls || !objCls->isKindOf(cls)) return nullptr;
    return self->GetAlignedPointerFromInternalField(kInternalFieldNative);
}

}  // namespace internal
}  // namespace se
