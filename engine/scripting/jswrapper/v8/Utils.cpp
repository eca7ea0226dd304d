/*
 * Moves values between V8 and se::Value, ties native pointers to script objects, tracks what a
 * bound call holds, runs bound constructors and prints error reports to stderr. An object with
 * kInternalFieldCount fields keeps its native pointer in an internal field; any other object gets
 * a holder object of the private-data class, stored under a lazily made private key, whose
 * internal field points to a malloc'd PrivateDataRecord. s_privateDataClass must be set before
 * setPrivate can attach to such objects, and resetPrivateDataKey ends each engine cycle. CallFrame
 * keeps one shared stack of held objects plus a list of taken natives, and markLost flags frames
 * whose receiver or taken native is freed mid-call.
 */
#include "engine/scripting/jswrapper/v8/Utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/scripting/jswrapper/v8/Class.h"
#include "engine/scripting/jswrapper/v8/HelperMacros.h"
#include "engine/scripting/jswrapper/v8/MappingUtils.h"

namespace se {

namespace {
// The class of holder objects; while null, plain objects cannot carry a native pointer and
// setPrivate returns without attaching one.
Class* s_privateDataClass = nullptr;
// Count of live private-data records; at zero, getHolder skips the private lookup altogether.
size_t s_privateRecords = 0;
// Made by the first privateDataKey call and dropped by resetPrivateDataKey; held by pointer so the
// persistent handle can be reset and deleted.
v8::Persistent<v8::Private>* s_privateKey = nullptr;


// The holder object of a plain object, only when it really is one of ours.
bool getHolder(v8::Isolate* isolate, v8::Local<v8::Object> obj, v8::Local<v8::Object>* holder) {
    // No holder class or no live record means no plain object can carry a holder, so the private
    // property is not read.
    if (!s_privateDataClass || s_privateRecords == 0) return false;
    v8::Local<v8::Context> ctx = isolate->GetCurrentContext();
    v8::Local<v8::Value> v;
    if (!obj->GetPrivate(ctx, internal::privateDataKey(isolate)).ToLocal(&v) || !v->IsObject()) return false;
    v8::Local<v8::Object> h = v.As<v8::Object>();
    // Only an object of the holder class is taken, so the internal field read from it afterwards
    // is one that setPrivate wrote.
    if (Class::classOf(h) != s_privateDataClass) return false;
    *holder = h;
    return true;
}
}  // namespace

namespace internal {

// The pointer counts only while the native-pointer map still has it and its bound class is cls or
// derived from it; a native already removed from the map, or bound to an unrelated class, gives
// null.
void* nativeThisOfPlainObject(v8::Isolate* isolate, v8::Local<v8::Object> self, Class* cls) {
    void* native = getPrivate(isolate, self);
    if (!native) return nullptr;
    auto it = NativePtrToSeObjectMap::find(native);
    if (it == NativePtrToSeObjectMap::end()) return nullptr;
    Class* bound = it->second->getClass();
    return bound && bound->isKindOf(cls) ? native : nullptr;
}

void setPrivateDataClass(Class* cls) { s_privateDataClass = cls; }
Class* getPrivateDataClass() { return s_privateDataClass; }

// Each call until resetPrivateDataKey returns the same private symbol; the next call after a reset
// makes a new one for the new isolate.
v8::Local<v8::Private> privateDataKey(v8::Isolate* isolate) {
    if (!s_privateKey) {
        v8::Local<v8::String> desc =
            v8::String::NewFromUtf8Literal(isolate, "__native_private_data", v8::NewStringType::kInternalized);
        s_privateKey = new v8::Persistent<v8::Private>(isolate, v8::Private::New(isolate, desc));
    }
    return s_privateKey->Get(isolate);
}

void privateRecordCreated() { ++s_privateRecords; }
// The count never drops below zero, even if a free comes after resetPrivateDataKey zeroed it.
void privateRecordFreed() {
    if (s_privateRecords > 0) --s_privateRecords;
}

// Call when the isolate goes away: the count is zeroed because its holders went with it, and the
// key is reset before it is deleted.
void resetPrivateDataKey() {
    s_privateRecords = 0;  // every holder went with the engine cycle
    if (s_privateKey) {
        s_privateKey->Reset();
        delete s_privateKey;
        s_privateKey = nullptr;
    }
}

std::vector<ValueArray*>* ArgsHolder::s_pool = new std::vector<ValueArray*>();
size_t ArgsHolder::s_depth = 0;

std::vector<Object*>* CallFrame::s_held = new std::vector<Object*>();
std::vector<void*>* CallFrame::s_taken = new std::vector<void*>();
uint64_t CallFrame::s_losses = 0;
CallFrame* CallFrame::s_innermost = nullptr;

// The reference and the root keep the object alive while native code may use it; releaseFrom later
// drops every entry pushed above its base.
void CallFrame::hold(Object* obj) {
    obj->incRef();
    obj->root();
    s_held->push_back(obj);
}

void CallFrame::releaseFrom(size_t base) {
    // Last held, first released; releasing runs no script, so nothing is held meanwhile.
    while (s_held->size() > base) {
        Object* obj = s_held->back();
        s_held->pop_back();
        // Unrooting first means that when decRef drops the last reference, the object is already
        // unrooted.
        obj->unroot();
        obj->decRef();
    }
}

// Called when a native is freed: every open frame whose receiver it is gets flagged, and every
// taken slot with it is nulled. For example, a native that is the receiver of two frames and sits
// in one slot flags both frames, nulls the slot and adds one to s_losses.
void CallFrame::markLost(void* native) {
    bool lost = false;
    for (CallFrame* frame = s_innermost; frame; frame = frame->_outer) {
        if (frame->_receiver == native) {
            frame->_receiverLost = true;
            lost = true;
        }
    }
    for (void*& taken : *s_taken) {
        if (taken == native) {
            taken = nullptr;
            lost = true;
        }
    }
    if (lost) ++s_losses;
}

// A lost receiver outranks a lost argument; only taken slots from this frame's base upward are
// scanned, so a loss in an outer frame's slots is not reported here.
CallFrame::Loss CallFrame::findLoss() const {
    if (_receiverLost) return Loss::Receiver;
    for (size_t i = _takenBase; i < s_taken->size(); ++i) {
        if (!(*s_taken)[i]) return Loss::Argument;
    }
    return Loss::None;
}

// Adds one more argument array to the pool, with room for ten values.
void ArgsHolder::grow() {
    auto* args = new ValueArray();
    args->reserve(10);
    s_pool->push_back(args);
}

void reportError(const char* file, int line, const char* function, const char* format, ...) {
    // Nothing is printed while a script exception is pending or while QuietReports refuses.
    if (scriptExceptionPending() || !engine::QuietReports::admit()) return;
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", file, line, function);
    fflush(stderr);
    va_list args;
    va_start(args, format);
    va_list sizing;
    // The va_list is copied for the sizing pass because vsnprintf consumes it. For format "x=%d"
    // and 5 the length is 3, the string holds 3 bytes, and the second pass gets a size of 4 so the
    // terminator lands in std::string's own terminating slot.
    va_copy(sizing, args);
    const int length = vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    // A negative length, which signals a formatting error, leaves the message empty, so only the
    // newline is written.
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) vsnprintf(&message[0], message.size() + 1, format, args);
    va_end(args);
    // The message ends its line, so whatever is logged next starts a line of its own.
    if (message.empty() || message.back() != '\n') message += '\n';
    fwrite(message.data(), 1, message.size(), stderr);
    fflush(stderr);
}

void reportArgc(const char* file, int line, size_t given, size_t expected) {
    if (scriptExceptionPending() || !engine::QuietReports::admit()) return;
    // Counts are cast to int to match %d.
    fprintf(stderr, "[ERROR] (%s, %d): wrong number of arguments: %d, was expecting %d\n", file, line,
            static_cast<int>(given), static_cast<int>(expected));
    fflush(stderr);
}

void reportArgcVariable(const char* file, int line, size_t given) {
    if (scriptExceptionPending() || !engine::QuietReports::admit()) return;
    fprintf(stderr, "[ERROR] (%s, %d): wrong number of arguments: %d\n", file, line, static_cast<int>(given));
    fflush(stderr);
}

std::string utf8Of(v8::Isolate* isolate, v8::Local<v8::String> str) {
    std::string text;
    // Utf8Length gives the byte count, so the UTF-8 text is written without a terminator into a
    // string of exactly that size; an empty string returns early.
    const int length = str->Utf8Length(isolate);
    if (length <= 0) return text;
    text.resize(static_cast<size_t>(length));
    str->WriteUtf8(isolate, &text[0], length, nullptr, v8::String::NO_NULL_TERMINATION);
    return text;
}

void refuseAllocation(v8::Isolate* isolate, const char* name, const char* file, int line) {
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n%s : out of memory: refused\n", file, line, name,
            name);
    fflush(stderr);
    // Script of the call threw already: the script gets that exception.
    if (scriptExceptionPending()) return;
    // No allocation of ours here: this runs where one was just refused.
    char message[256];
    // snprintf truncates a long name so the message fits in 256 bytes.
    snprintf(message, sizeof message, "%s : out of memory: refused", name);
    v8::Local<v8::String> text;
    // If even this string cannot be made, nothing is thrown and only the stderr line remains.
    if (!v8::String::NewFromUtf8(isolate, message).ToLocal(&text)) return;
    isolate->ThrowException(v8::Exception::RangeError(text));
}

// Prints the same report as refuseAllocation but throws nothing into script.
void reportFinalizerAllocation(const char* name, const char* file, int line) {
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n%s : out of memory: refused\n", file, line, name,
            name);
    fflush(stderr);
}

void invokeConstructor(const v8::FunctionCallbackInfo<v8::Value>& info, BoundFunction fn,
                       FinalizeFunction finalizeFunction, const char* name, const char* file, int line) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::HandleScope scope(isolate);
    // The class comes from the External stored as the constructor function's data.
    auto* cls = static_cast<Class*>(info.Data().As<v8::External>()->Value());
    if (!info.IsConstructCall()) {
        std::string msg = "Class constructor " + cls->getName() + " cannot be invoked without 'new'";
        isolate->ThrowException(v8::Exception::TypeError(
            v8::String::NewFromUtf8(isolate, msg.c_str()).ToLocalChecked()));
        return;
    }
    v8::Local<v8::Object> self = info.This();
    // Instance fields are set on the new object before any native code or argument conversion
    // runs.
    Class::initInstanceFields(self, cls);
    // The frame is open for the whole construction, so objects converted from the arguments are
    // held until it closes.
    CallFrame frame;
    Object* thisObj = nullptr;
    // The second lambda runs if an allocation inside the first is refused.
    runRefusingAllocations([&] {
        ArgsHolder holder;
        ValueArray& args = holder.args();
        jsToSeArgs(info, &args);
        thisObj = Object::createWithHandle(cls, self);
        if (!thisObj) return;
        thisObj->setFinalizeCallback(finalizeFunction);
        {
            // State takes its own reference and drops it at the end of this block, before _ctor
            // runs.
            State state(thisObj, args);
            if (!fn(state)) reportInvokeFailure(name, file, line);
        }
        Value ctorVal;
        // A script function stored as _ctor on the new object then runs with the same arguments
        // and the new object as this.
        if (thisObj->getProperty("_ctor", &ctorVal) && ctorVal.isObject() && ctorVal.toObject()->isFunction())
            ctorVal.toObject()->call(args, thisObj);
    }, [&] { refuseAllocation(isolate, name, file, line); });
    if (!thisObj) return;
    // The native-pointer map owns the creation reference of a bound object; an object
    // the body left unbound has no owner for it, so it goes now.
    void* bound = thisObj->getPrivateData();
    auto it = bound ? NativePtrToSeObjectMap::find(bound) : NativePtrToSeObjectMap::end();
    // For example, a body that bound a native p to this object leaves the map's entry pointing to
    // thisObj, so the reference stays; a body that bound nothing, or whose map entry points to
    // another object, gives its reference up here.
    if (it == NativePtrToSeObjectMap::end() || it->second != thisObj) thisObj->decRef();
}

}  // namespace internal

namespace {

// An object whose memory native code can point into: the bytes of an array buffer or of a view.
bool isBufferObject(v8::Local<v8::Object> obj) {
    return obj->IsArrayBufferView() || obj->IsArrayBuffer() || obj->IsSharedArrayBuffer();
}

// The conversion of jsToSeValue; with `forCall`, inside a bound call an object native code can keep
// a pointer into (bound to a native, or a buffer) is held by the call's frame too.
void convertValue(v8::Isolate* isolate, v8::Local<v8::Value> engineValue, Value* v, bool forCall) {
    // Each branch checks one primitive type; an object that matches none of them falls through to
    // the object branch.
    if (engineValue->IsNumber()) {
        v->setNumber(engineValue.As<v8::Number>()->Value());
    } else if (engineValue->IsUndefined()) {
        v->setUndefined();
    } else if (engineValue->IsNull()) {
        v->setNull();
    } else if (engineValue->IsString()) {
        v->setString(internal::utf8Of(isolate, engineValue.As<v8::String>()));
    } else if (engineValue->IsBoolean()) {
        v->setBoolean(engineValue.As<v8::Boolean>()->Value());
    } else if (engineValue->IsObject()) {
        v8::Local<v8::Object> jsobj = engineValue.As<v8::Object>();
        void* nativePtr = getPrivate(isolate, jsobj);
        // Holding applies only to jsToSeValue while a CallFrame is open; argumentToSeValue never
        // holds.
        const bool held = forCall && internal::CallFrame::isOpen();
        if (nativePtr) {
            auto it = NativePtrToSeObjectMap::find(nativePtr);
            if (it != NativePtrToSeObjectMap::end()) {
                v->setObject(it->second, true);
                if (held) internal::CallFrame::hold(it->second);
                return;
            }
        }
        // A script object with no map entry gets a fresh wrapper, and its creation reference is
        // dropped once it is stored in v and, if needed, held by the frame.
        Object* obj = Object::createWithHandle(nullptr, jsobj);
        v->setObject(obj, true);
        if (obj) {
            // A plain object with neither a native pointer nor buffer memory is not held by the
            // frame.
            if (held && (nativePtr || isBufferObject(jsobj))) internal::CallFrame::hold(obj);
            obj->decRef();
        }
    }
    // Symbols and big integers leave the value unchanged.
}

}  // namespace

void jsToSeValue(v8::Isolate* isolate, v8::Local<v8::Value> engineValue, Value* v) {
    convertValue(isolate, engineValue, v, true);
}

void internal::argumentToSeValue(v8::Isolate* isolate, v8::Local<v8::Value> engineValue, Value* v) {
    convertValue(isolate, engineValue, v, false);
}

void seToJsArgs(v8::Isolate* isolate, const ValueArray& args, std::vector<v8::Local<v8::Value>>* out) {
    // Values are appended, so out keeps anything it already held.
    out->reserve(10);
    for (const auto& a : args) {
        v8::Local<v8::Value> engineValue;
        seToJsValue(isolate, a, &engineValue);
        out->push_back(engineValue);
    }
}

void seToJsValue(v8::Isolate* isolate, const Value& v, v8::Local<v8::Value>* out) {
    switch (v.getType()) {
        case Value::Type::Number: *out = v8::Number::New(isolate, v.toNumber()); break;
        case Value::Type::String: {
            // The whole string: a NUL byte inside it is a character like any other.
            const std::string& text = v.toString();
            // The length is passed explicitly so the whole string is used; if V8 refuses it, for
            // example when it is too long, the result is undefined.
            v8::MaybeLocal<v8::String> str = v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                                                     static_cast<int>(text.size()));
            if (!str.IsEmpty()) *out = str.ToLocalChecked();
            else *out = v8::Undefined(isolate);
            break;
        }
        case Value::Type::Boolean: *out = v8::Boolean::New(isolate, v.toBoolean()); break;
        case Value::Type::Object: *out = v.toObject()->getHandle(); break;
        case Value::Type::Null: *out = v8::Null(isolate); break;
        default: *out = v8::Undefined(isolate); break;
    }
}

namespace {
// The body of both forms of setReturnValue: the function call's and the property call's.
template <typename CallInfo>
void setCallReturnValue(const Value& data, const CallInfo& callInfo) {
    // Numbers, booleans, null and undefined go straight to the return value; strings and objects
    // go through seToJsValue, and an empty result becomes undefined.
    switch (data.getType()) {
        case Value::Type::Number: callInfo.GetReturnValue().Set(data.toNumber()); break;
        case Value::Type::Boolean: callInfo.GetReturnValue().Set(data.toBoolean()); break;
        case Value::Type::Null: callInfo.GetReturnValue().SetNull(); break;
        case Value::Type::Undefined: callInfo.GetReturnValue().SetUndefined(); break;
        default: {
            v8::Local<v8::Value> v;
            seToJsValue(callInfo.GetIsolate(), data, &v);
            if (v.IsEmpty()) callInfo.GetReturnValue().SetUndefined();
            else callInfo.GetReturnValue().Set(v);
            break;
        }
    }
}
}  // namespace

void setReturnValue(const Value& data, const v8::FunctionCallbackInfo<v8::Value>& callInfo) {
    setCallReturnValue(data, callInfo);
}
void setReturnValue(const Value& data, const v8::PropertyCallbackInfo<v8::Value>& propertyInfo) {
    setCallReturnValue(data, propertyInfo);
}

void* getPrivate(v8::Isolate* isolate, v8::Local<v8::Value> value) {
    if (value.IsEmpty() || !value->IsObject()) return nullptr;
    v8::Local<v8::Object> obj = value.As<v8::Object>();
    int fields = obj->InternalFieldCount();
    // An object with exactly kInternalFieldCount fields keeps the pointer directly; any other
    // object is looked up through its holder.
    if (fields == kInternalFieldCount) return obj->GetAlignedPointerFromInternalField(kInternalFieldNative);
    v8::Local<v8::Object> holder;
    if (!getHolder(isolate, obj, &holder)) return nullptr;
    auto* rec = static_cast<PrivateDataRecord*>(holder->GetAlignedPointerFromInternalField(kInternalFieldNative));
    return rec ? rec->nativePtr : nullptr;
}

void setPrivate(v8::Isolate* isolate, v8::Local<v8::Object> obj, void* data, PrivateDataRecord** recordOut) {
    // recordOut stays null unless the holder path succeeds.
    if (recordOut) *recordOut = nullptr;
    if (obj->InternalFieldCount() == kInternalFieldCount) {
        obj->SetAlignedPointerInInternalField(kInternalFieldNative, data);
        return;
    }
    Class* cls = s_privateDataClass;
    if (!cls) return;
    Object* holder = Object::createObjectWithClass(cls);
    if (!holder) return;
    // On allocation failure the holder made just above is released and nothing is attached.
    auto* rec = static_cast<PrivateDataRecord*>(malloc(sizeof(PrivateDataRecord)));
    if (!rec) {
        holder->decRef();
        return;
    }
    rec->nativePtr = data;
    rec->holder = holder;
    // The finaliser is set before the record is wrapped into the holder.
    holder->getPersistentHandle().setFinalizeCallback(privateDataFinalize);
    holder->getPersistentHandle().wrap(rec);
    v8::Local<v8::Context> ctx = isolate->GetCurrentContext();
    if (obj->SetPrivate(ctx, internal::privateDataKey(isolate), holder->getHandle()).FromMaybe(false)) {
        internal::privateRecordCreated();
        if (recordOut) *recordOut = rec;
    } else {
        // On failure the record is detached first, so the holder's collection never sees the
        // memory freed just after.
        holder->getPersistentHandle().detachNative();
        holder->decRef();
        free(rec);
    }
}

void clearPrivate(v8::Isolate* isolate, v8::Local<v8::Object> obj) {
    if (obj->InternalFieldCount() == kInternalFieldCount) {
        obj->SetAlignedPointerInInternalField(kInternalFieldNative, nullptr);
        return;
    }
    v8::Local<v8::Object> holder;
    if (!getHolder(isolate, obj, &holder)) return;
    auto* rec = static_cast<PrivateDataRecord*>(holder->GetAlignedPointerFromInternalField(kInternalFieldNative));
    // The field is cleared before the record is freed, so nothing reads a freed record through the
    // holder.
    holder->SetAlignedPointerInInternalField(kInternalFieldNative, nullptr);
    if (rec) {
        // The holder may outlive this call in the script heap: it no longer carries the
        // record or a finaliser, so its collection touches nothing.
        Object* holderObj = rec->holder;
        holderObj->getPersistentHandle().detachNative();
        free(rec);
        internal::privateRecordFreed();
        holderObj->decRef();
    }
    (void)obj->DeletePrivate(isolate->GetCurrentContext(), internal::privateDataKey(isolate));
}

}  // namespace se
