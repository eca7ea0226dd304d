#include "engine/scripting/jswrapper/v8/Object.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/scripting/jswrapper/v8/CallException.h"
#include "engine/scripting/jswrapper/v8/Class.h"
#include "engine/scripting/jswrapper/v8/MappingUtils.h"
#include "engine/scripting/jswrapper/v8/ScriptEngine.h"
#include "engine/scripting/jswrapper/v8/Utils.h"

namespace se {

namespace {

using LiveObjectMap = std::unordered_map<Object*, void*>;
LiveObjectMap* s_liveObjects = nullptr;
v8::Isolate* s_isolate = nullptr;

struct PendingFinalize {
    PersistentHandle::FinalizeCallback cb;
    void* nativePtr;
    RefCounter* owner;
    Object* retired;  // the wrapper taken out of the map for this collection, or null
};

std::vector<PendingFinalize>& pendingFinalizers() {
    static auto* pending = new std::vector<PendingFinalize>();
    return *pending;
}

// The text of an object whose own string conversion threw.
constexpr char kUnconvertibleObjectText[] = "[object (toString threw)]";

v8::Local<v8::String> makeKey(const char* name) {
    return v8::String::NewFromUtf8(s_isolate, name, v8::NewStringType::kNormal).FromMaybe(v8::Local<v8::String>());
}

// For an engine call that can run script and answered nothing: that script threw (or the run is
// being terminated). The bound call under way stops running script; false, for the caller to return.
bool scriptThrew() {
    internal::CallFrame::scriptThrew();
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// PersistentHandle

PersistentHandle::~PersistentHandle() {
    if (!_persistent.IsEmpty()) _persistent.Reset();
}

void PersistentHandle::init(v8::Local<v8::Object> obj, RefCounter* owner) {
    if (!_persistent.IsEmpty()) _persistent.Reset();
    _persistent.Reset(obj->GetIsolate(), obj);
    _owner = owner;
    _strongRefs = 0;
    makeWeak();
}

v8::Local<v8::Object> PersistentHandle::handle() {
    if (_persistent.IsEmpty()) return v8::Local<v8::Object>();
    return _persistent.Get(s_isolate);
}

void PersistentHandle::wrap(void* nativeObj) {
    _nativePtr = nativeObj;
    if (!_persistent.IsEmpty()) {
        v8::HandleScope scope(s_isolate);
        v8::Local<v8::Object> obj = handle();
        if (obj->InternalFieldCount() == kInternalFieldCount)
            obj->SetAlignedPointerInInternalField(kInternalFieldNative, nativeObj);
        if (_strongRefs == 0) makeWeak();
    }
}

void* PersistentHandle::unwrap(v8::Local<v8::Object> obj) {
    if (obj->InternalFieldCount() != kInternalFieldCount) return nullptr;
    return obj->GetAlignedPointerFromInternalField(kInternalFieldNative);
}

void PersistentHandle::setFinalizeCallback(FinalizeCallback cb) {
    _finalizeCallback = cb;
    if (_strongRefs == 0 && !_persistent.IsEmpty()) makeWeak();
}

void PersistentHandle::ref() {
    if (_strongRefs++ == 0 && !_persistent.IsEmpty()) _persistent.ClearWeak();
}

void PersistentHandle::unref() {
    if (_strongRefs == 0) return;
    if (--_strongRefs == 0 && !_persistent.IsEmpty()) makeWeak();
}

void PersistentHandle::dispose() {
    if (!_persistent.IsEmpty()) _persistent.Reset();
    _strongRefs = 0;
}

void PersistentHandle::detachNative() {
    _nativePtr = nullptr;
    _finalizeCallback = nullptr;
    if (_strongRefs == 0 && !_persistent.IsEmpty()) makeWeak();
}

void PersistentHandle::makeWeak() {
    // Only handles with something to finalise get a callback; the others are simply
    // emptied by the collector.
    if (_nativePtr && _finalizeCallback && _owner)
        _persistent.SetWeak(this, onWeakFirstPass, v8::WeakCallbackType::kParameter);
    else
        _persistent.SetWeak();
}

void PersistentHandle::onWeakFirstPass(const v8::WeakCallbackInfo<PersistentHandle>& info) {
    // Inside the collector: only drop the handle, take the collected wrapper out of the
    // native-pointer map and queue the rest. An unforced collection runs the rest only at the
    // next pump: until then the pointer must not give out the dead wrapper, and whatever the
    // pointer is bound to by then (an address reused by another object) is not this wrapper's.
    PersistentHandle* self = info.GetParameter();
    self->_persistent.Reset();
    self->_owner->incRef();
    Object* retired = Object::retireCollected(self->_finalizeCallback, self->_nativePtr, self->_owner);
    pendingFinalizers().push_back({self->_finalizeCallback, self->_nativePtr, self->_owner, retired});
    info.SetSecondPassCallback(onWeakSecondPass);
}

void PersistentHandle::onWeakSecondPass(const v8::WeakCallbackInfo<PersistentHandle>&) { runPendingFinalizers(); }

void PersistentHandle::runPendingFinalizers() {
    auto& pending = pendingFinalizers();
    while (!pending.empty()) {
        std::vector<PendingFinalize> batch;
        batch.swap(pending);
        for (auto& p : batch) {
            Object::finalizeRetired(p.cb, p.nativePtr, p.retired);
            p.owner->decRef();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Object: factories

Object::Object() = default;

Object::~Object() {
    if (_rootCount > 0) _handle.unref();
    // Wrappers released after engine cleanup find no table.
    if (s_liveObjects) s_liveObjects->erase(this);
}

Object* Object::createPlainObject() {
    if (!s_isolate) return nullptr;
    v8::HandleScope scope(s_isolate);
    return createWithHandle(nullptr, v8::Object::New(s_isolate));
}

Object* Object::createWithHandle(Class* cls, v8::Local<v8::Object> obj) {
    if (obj.IsEmpty()) return nullptr;
    auto* o = new (std::nothrow) Object();
    if (!o) return nullptr;
    o->init(cls, obj);
    return o;
}

Object* Object::createObjectWithClass(Class* cls) {
    if (!cls || !s_isolate) return nullptr;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Object> obj = cls->newInstanceHandle();
    if (obj.IsEmpty()) return nullptr;
    return createWithHandle(cls, obj);
}

Object* Object::createArrayObject(size_t length) {
    if (!s_isolate) return nullptr;
    v8::HandleScope scope(s_isolate);
    return createWithHandle(nullptr, v8::Array::New(s_isolate, static_cast<int>(length)));
}

namespace {
void freeBackingStore(void* data, size_t, void*) { free(data); }

// Reports a buffer for script that was not made; null, for the caller to return.
Object* refuseBuffer(const char* what, size_t byteLength, const char* why) {
    fprintf(stderr, "[ERROR] se::Object::%s: a buffer of %zu bytes %s\n", what, byteLength, why);
    fflush(stderr);
    return nullptr;
}

// A new array buffer holding a copy of data (zeros without data). The bytes are allocated here, not
// by the engine, which ends the process when it cannot have them: an allocation refused here gives
// an empty handle, for the caller to report.
v8::Local<v8::ArrayBuffer> newArrayBuffer(const void* data, size_t byteLength) {
    void* bytes = nullptr;
    if (byteLength > 0) {
        bytes = data ? malloc(byteLength) : calloc(byteLength, 1);
        if (!bytes) return v8::Local<v8::ArrayBuffer>();
        if (data) memcpy(bytes, data, byteLength);
    }
    std::unique_ptr<v8::BackingStore> store =
        v8::ArrayBuffer::NewBackingStore(bytes, byteLength, freeBackingStore, nullptr);
    return v8::ArrayBuffer::New(s_isolate, std::move(store));
}
}  // namespace

Object* Object::createArrayBufferObject(const void* data, size_t byteLength) {
    if (!s_isolate) return nullptr;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::ArrayBuffer> buf = newArrayBuffer(data, byteLength);
    if (buf.IsEmpty()) return refuseBuffer("createArrayBufferObject", byteLength, "could not be allocated");
    return createWithHandle(nullptr, buf);
}

Object* Object::createTypedArray(TypedArrayType type, const void* data, size_t byteLength) {
    if (type == TypedArrayType::NONE) {
        fprintf(stderr, "Don't pass se::Object::TypedArrayType::NONE to createTypedArray API!\n");
        fflush(stderr);
        return nullptr;
    }
    if (type == TypedArrayType::UINT8_CLAMPED) {
        fprintf(stderr, "Doesn't support to create Uint8ClampedArray with Object::createTypedArray API!\n");
        fflush(stderr);
        return nullptr;
    }
    if (!s_isolate) return nullptr;
    size_t elementSize = 1;
    switch (type) {
        case TypedArrayType::INT16:
        case TypedArrayType::UINT16: elementSize = 2; break;
        case TypedArrayType::INT32:
        case TypedArrayType::UINT32:
        case TypedArrayType::FLOAT32: elementSize = 4; break;
        case TypedArrayType::FLOAT64: elementSize = 8; break;
        default: break;
    }
    // The engine ends the process for a view longer than it can index.
    if (byteLength / elementSize > v8::TypedArray::kMaxLength)
        return refuseBuffer("createTypedArray", byteLength, "is longer than a typed array can be");
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::ArrayBuffer> buf = newArrayBuffer(data, byteLength);
    if (buf.IsEmpty()) return refuseBuffer("createTypedArray", byteLength, "could not be allocated");
    const size_t length = byteLength / elementSize;
    v8::Local<v8::Object> arr;
    switch (type) {
        case TypedArrayType::INT8: arr = v8::Int8Array::New(buf, 0, length); break;
        case TypedArrayType::INT16: arr = v8::Int16Array::New(buf, 0, length); break;
        case TypedArrayType::INT32: arr = v8::Int32Array::New(buf, 0, length); break;
        case TypedArrayType::UINT8: arr = v8::Uint8Array::New(buf, 0, length); break;
        case TypedArrayType::UINT16: arr = v8::Uint16Array::New(buf, 0, length); break;
        case TypedArrayType::UINT32: arr = v8::Uint32Array::New(buf, 0, length); break;
        case TypedArrayType::FLOAT32: arr = v8::Float32Array::New(buf, 0, length); break;
        case TypedArrayType::FLOAT64: arr = v8::Float64Array::New(buf, 0, length); break;
        default: return nullptr;
    }
    return createWithHandle(nullptr, arr);
}

Object* Object::createJSONObject(const std::string& jsonStr) {
    if (!s_isolate) return nullptr;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Context> ctx = s_isolate->GetCurrentContext();
    v8::Local<v8::String> str;
    if (!v8::String::NewFromUtf8(s_isolate, jsonStr.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(jsonStr.size()))
             .ToLocal(&str))
        return nullptr;
    v8::TryCatch tryCatch(s_isolate);
    v8::Local<v8::Value> parsed;
    if (!v8::JSON::Parse(ctx, str).ToLocal(&parsed) || !parsed->IsObject()) return nullptr;
    return createWithHandle(nullptr, parsed.As<v8::Object>());
}

Object* Object::getObjectWithNativePtr(void* ptr) {
    auto it = NativePtrToSeObjectMap::find(ptr);
    if (it == NativePtrToSeObjectMap::end()) return nullptr;
    it->second->incRef();
    return it->second;
}

// ---------------------------------------------------------------------------------------
// Object: setup and teardown

void Object::setup() {
    if (!s_liveObjects) {
        s_liveObjects = new (std::nothrow) LiveObjectMap();
        if (s_liveObjects) s_liveObjects->max_load_factor(1.0f);
    }
}

void Object::setIsolate(v8::Isolate* isolate) { s_isolate = isolate; }

int Object::liveObjectCount() { return s_liveObjects ? static_cast<int>(s_liveObjects->size()) : -1; }

void Object::freePrivateRecord(Object* owner) {
    PrivateDataRecord* rec = owner->_privateRecord;
    if (!rec) return;
    owner->_privateRecord = nullptr;
    Object* holder = rec->holder;
    holder->_handle.detachNative();
    if (!holder->_handle.isEmpty() && s_isolate) {
        v8::HandleScope scope(s_isolate);
        holder->getHandle()->SetAlignedPointerInInternalField(kInternalFieldNative, nullptr);
    }
    free(rec);
    internal::privateRecordFreed();
    holder->decRef();
}

void Object::cleanup() {
    // Objects already collected but not yet finalised go first, the normal way.
    PersistentHandle::runPendingFinalizers();

    // Finalise everything still bound. The map is emptied first, and each wrapper keeps the
    // reference its entry held until its own turn: what a finaliser frees (runtime objects
    // whose free hooks look their wrappers up) finds no entry, so nothing reaches a wrapper
    // released earlier in the walk, and no wrapper is released twice.
    std::vector<std::pair<void*, Object*>> bound(NativePtrToSeObjectMap::instance().begin(),
                                                 NativePtrToSeObjectMap::instance().end());
    NativePtrToSeObjectMap::clear();
    for (auto& [nativePtr, obj] : bound) {
        FinalizeFunction f = obj->_finalizeFunction ? obj->_finalizeFunction : (obj->_class ? obj->_class->getFinalizeFunction() : nullptr);
        if (f) f(nativePtr);
        freePrivateRecord(obj);
        obj->_privateData = nullptr;
        obj->_handle.detachNative();
        obj->decRef();
    }
    NativePtrToSeObjectMap::clear();
    ScriptOwnedNativePtrMap::clear();

    if (s_liveObjects) {
        for (auto& e : *s_liveObjects) {
            e.first->_handle.dispose();
            e.first->_rootCount = 0;
        }
        delete s_liveObjects;
        s_liveObjects = nullptr;
    }
    internal::resetPrivateDataKey();
    s_isolate = nullptr;
}

// ---------------------------------------------------------------------------------------
// Object: per object

bool Object::init(Class* cls, v8::Local<v8::Object> obj) {
    _class = cls;
    _handle.init(obj, this);
    _handle.setFinalizeCallback(finalizeNativeObject);
    if (s_liveObjects) s_liveObjects->emplace(this, nullptr);
    return true;
}

bool Object::getProperty(const char* name, Value* out) {
    out->setUndefined();
    if (_handle.isEmpty() || !scriptMayRun("getProperty", name)) return false;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Context> ctx = s_isolate->GetCurrentContext();
    v8::Local<v8::String> key = makeKey(name);
    if (key.IsEmpty()) return false;
    v8::Local<v8::Object> obj = _handle.handle();
    bool has = false;
    if (!obj->Has(ctx, key).To(&has)) return scriptThrew();
    if (!has) return false;
    v8::Local<v8::Value> v;
    if (!obj->Get(ctx, key).ToLocal(&v)) return scriptThrew();
    jsToSeValue(s_isolate, v, out);
    return true;
}

bool Object::setProperty(const char* name, const Value& value) {
    if (_handle.isEmpty() || !scriptMayRun("setProperty", name)) return false;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::String> key = makeKey(name);
    v8::Local<v8::Value> v;
    seToJsValue(s_isolate, value, &v);
    bool set = false;
    // A setter that threw: the script gets its exception, not the line below.
    if (!key.IsEmpty() && !v.IsEmpty() && !_handle.handle()->Set(s_isolate->GetCurrentContext(), key, v).To(&set))
        return scriptThrew();
    if (!set) {
        printf("ERROR: %s, Set return nothing ...\n", "setProperty");
        fflush(stdout);
        return false;
    }
    return true;
}

namespace {
// The data every wrapper of a function or accessor put on `cls` receives: the class its
// receiver must be of. Objects of no class give no data, and their functions no native this.
v8::Local<v8::Value> receiverClassData(Class* cls) {
    if (!cls) return v8::Local<v8::Value>();
    return v8::External::New(s_isolate, cls);
}
}  // namespace

bool Object::defineProperty(const char* name, v8::AccessorNameGetterCallback getter,
                            v8::AccessorNameSetterCallback setter) {
    if (_handle.isEmpty()) return false;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::String> key = makeKey(name);
    if (key.IsEmpty()) return false;
    return _handle.handle()
        ->SetAccessor(s_isolate->GetCurrentContext(), key, getter, setter, receiverClassData(_class))
        .FromMaybe(false);
}

bool Object::defineFunction(const char* name, v8::FunctionCallback func) {
    if (_handle.isEmpty() || !scriptMayRun("defineFunction", name)) return false;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Context> ctx = s_isolate->GetCurrentContext();
    v8::Local<v8::String> key = makeKey(name);
    v8::Local<v8::Function> fn;
    if (key.IsEmpty() || !v8::Function::New(ctx, func, receiverClassData(_class)).ToLocal(&fn)) return false;
    fn->SetName(key);
    bool set = false;
    if (!_handle.handle()->Set(ctx, key, fn).To(&set)) return scriptThrew();
    return set;
}

bool Object::isFunction() {
    if (_handle.isEmpty()) return false;
    v8::HandleScope scope(s_isolate);
    return _handle.handle()->IsCallable();
}
bool Object::isArray() {
    if (_handle.isEmpty()) return false;
    v8::HandleScope scope(s_isolate);
    return _handle.handle()->IsArray();
}
bool Object::isTypedArray() {
    if (_handle.isEmpty()) return false;
    v8::HandleScope scope(s_isolate);
    return _handle.handle()->IsTypedArray();
}
bool Object::isArrayBuffer() {
    if (_handle.isEmpty()) return false;
    v8::HandleScope scope(s_isolate);
    return _handle.handle()->IsArrayBuffer();
}

bool Object::getArrayLength(uint32_t* length) {
    *length = 0;
    if (_handle.isEmpty() || !scriptMayRun("getArrayLength")) return false;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Object> obj = _handle.handle();
    if (obj->IsArray()) {
        *length = obj.As<v8::Array>()->Length();
        return true;
    }
    v8::Local<v8::Context> ctx = s_isolate->GetCurrentContext();
    v8::Local<v8::Value> v;
    if (!obj->Get(ctx, makeKey("length")).ToLocal(&v)) return scriptThrew();
    if (!v->IsNumber()) return false;
    *length = v->Uint32Value(ctx).FromMaybe(0);
    return true;
}

bool Object::getArrayElement(uint32_t index, Value* out) {
    if (_handle.isEmpty() || !scriptMayRun("getArrayElement")) return false;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Value> v;
    if (!_handle.handle()->Get(s_isolate->GetCurrentContext(), index).ToLocal(&v)) return scriptThrew();
    jsToSeValue(s_isolate, v, out);
    return true;
}

Object::ElementRead Object::getOwnArrayElement(uint32_t index, Value* out) {
    out->setUndefined();
    if (_handle.isEmpty() || !scriptMayRun("getOwnArrayElement")) return ElementRead::Failed;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Context> ctx = s_isolate->GetCurrentContext();
    v8::Local<v8::Object> obj = _handle.handle();
    bool held = false;
    if (!obj->HasRealIndexedProperty(ctx, index).To(&held)) {
        scriptThrew();
        return ElementRead::Failed;
    }
    if (!held) return ElementRead::Missing;
    v8::Local<v8::Value> v;
    if (!obj->Get(ctx, index).ToLocal(&v)) {
        scriptThrew();
        return ElementRead::Failed;
    }
    jsToSeValue(s_isolate, v, out);
    return ElementRead::Read;
}

bool Object::setArrayElement(uint32_t index, const Value& value) {
    if (_handle.isEmpty() || !scriptMayRun("setArrayElement")) return false;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Value> v;
    seToJsValue(s_isolate, value, &v);
    if (v.IsEmpty()) return false;
    // Defined, as an array literal's elements are: a setter a prototype has for the index is not
    // called, so native code filling an array from what it holds runs no script meanwhile (a Proxy's
    // trap still can, and may throw).
    bool set = false;
    if (!_handle.handle()->CreateDataProperty(s_isolate->GetCurrentContext(), index, v).To(&set)) return scriptThrew();
    return set;
}

bool Object::getAllKeys(std::vector<std::string>* keys) {
    if (_handle.isEmpty() || !scriptMayRun("getAllKeys")) return false;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Context> ctx = s_isolate->GetCurrentContext();
    v8::Local<v8::Array> names;
    auto filter = static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS);
    if (!_handle.handle()
             ->GetOwnPropertyNames(ctx, filter, v8::KeyConversionMode::kKeepNumbers)
             .ToLocal(&names))
        return scriptThrew();
    for (uint32_t i = 0, n = names->Length(); i < n; ++i) {
        v8::Local<v8::Value> key;
        if (!names->Get(ctx, i).ToLocal(&key)) {
            keys->clear();
            return scriptThrew();
        }
        if (key->IsString()) {
            keys->push_back(internal::utf8Of(s_isolate, key.As<v8::String>()));
        } else if (key->IsNumber()) {
            // An element's index, up to 2^32 - 2: its own digits, which the object's property is named by.
            char buf[32];
            snprintf(buf, sizeof(buf), "%u", key->Uint32Value(ctx).FromMaybe(0));
            keys->emplace_back(buf);
        }
    }
    return true;
}

bool Object::getTypedArrayData(uint8_t** ptr, size_t* length) {
    *ptr = nullptr;
    *length = 0;
    if (_handle.isEmpty()) return false;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::TypedArray> arr = _handle.handle().As<v8::TypedArray>();
    // Asking for the buffer moves a small array's bytes out of the collector's heap,
    // so the address below stays put for as long as the array lives.
    v8::Local<v8::ArrayBuffer> buf = arr->Buffer();
    *ptr = static_cast<uint8_t*>(buf->Data()) + arr->ByteOffset();
    *length = arr->ByteLength();
    return true;
}

bool Object::getArrayBufferData(uint8_t** ptr, size_t* length) {
    *ptr = nullptr;
    *length = 0;
    if (_handle.isEmpty()) return false;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::ArrayBuffer> buf = _handle.handle().As<v8::ArrayBuffer>();
    *ptr = static_cast<uint8_t*>(buf->Data());
    *length = buf->ByteLength();
    return true;
}

std::shared_ptr<v8::BackingStore> Object::getBackingStore() {
    if (_handle.isEmpty()) return nullptr;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Object> obj = _handle.handle();
    if (obj->IsArrayBuffer()) return obj.As<v8::ArrayBuffer>()->GetBackingStore();
    if (obj->IsArrayBufferView()) return obj.As<v8::ArrayBufferView>()->Buffer()->GetBackingStore();
    return nullptr;
}

size_t Object::copyTypedArrayContents(void* dest, size_t capacity) {
    if (_handle.isEmpty()) return 0;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Object> obj = _handle.handle();
    if (!obj->IsArrayBufferView()) return 0;
    return obj.As<v8::ArrayBufferView>()->CopyContents(dest, capacity);
}

Object::TypedArrayType Object::getTypedArrayType() {
    if (_handle.isEmpty()) return TypedArrayType::NONE;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Object> obj = _handle.handle();
    if (obj->IsInt8Array()) return TypedArrayType::INT8;
    if (obj->IsInt16Array()) return TypedArrayType::INT16;
    if (obj->IsInt32Array()) return TypedArrayType::INT32;
    if (obj->IsUint8Array()) return TypedArrayType::UINT8;
    if (obj->IsUint16Array()) return TypedArrayType::UINT16;
    if (obj->IsUint32Array()) return TypedArrayType::UINT32;
    if (obj->IsFloat32Array()) return TypedArrayType::FLOAT32;
    if (obj->IsFloat64Array()) return TypedArrayType::FLOAT64;
    return TypedArrayType::NONE;
}

namespace {
// Whether the object's text comes from the engine's own conversion, which runs script (an element's
// or a function's own toString); the text of anything else is fixed.
bool convertsByScript(v8::Local<v8::Object> obj) { return obj->IsFunction() || obj->IsArray() || obj->IsTypedArray(); }

std::string fixedText(v8::Local<v8::Object> obj) {
    return obj->IsArrayBuffer() ? "[object ArrayBuffer]" : "[object Object]";
}

std::string utf8Text(v8::Local<v8::String> str) { return internal::utf8Of(s_isolate, str); }
}  // namespace

std::string Object::toString() {
    if (_handle.isEmpty()) return "[object Object]";
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Object> obj = _handle.handle();
    if (!convertsByScript(obj)) return fixedText(obj);
    if (scriptExceptionPending()) return kUnconvertibleObjectText;
    if (!scriptMayRun("toString")) return fixedText(obj);
    // The exception of a conversion that throws stays here, so the caller goes on with no exception
    // pending.
    v8::TryCatch tryCatch(s_isolate);
    v8::Local<v8::String> str;
    if (obj->ToString(s_isolate->GetCurrentContext()).ToLocal(&str)) return utf8Text(str);
    return kUnconvertibleObjectText;
}

bool Object::toString(std::string* out) {
    out->clear();
    if (_handle.isEmpty()) {
        *out = "[object Object]";
        return true;
    }
    if (scriptExceptionPending()) return false;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Object> obj = _handle.handle();
    if (!convertsByScript(obj)) {
        *out = fixedText(obj);
        return true;
    }
    if (!scriptMayRun("toString")) return false;
    v8::Local<v8::String> str;
    if (!obj->ToString(s_isolate->GetCurrentContext()).ToLocal(&str)) return scriptThrew();
    *out = utf8Text(str);
    return true;
}

bool Object::call(const ValueArray& args, Object* thisObject, Value* rval) {
    // Nothing runs once script of the bound call under way threw, nor once the teardown began.
    if (!scriptMayRun("call")) return false;
    if (_handle.isEmpty()) {
        printf("Function object is released!\n");
        fflush(stdout);
        return false;
    }
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Context> ctx = s_isolate->GetCurrentContext();
    // A few arguments (every per-frame call) are converted on the stack, so a call allocates nothing.
    constexpr size_t kInlineArgs = 8;
    v8::Local<v8::Value> inlineArgv[kInlineArgs];
    std::vector<v8::Local<v8::Value>> heapArgv;
    v8::Local<v8::Value>* argvData = inlineArgv;
    if (args.size() <= kInlineArgs) {
        for (size_t i = 0; i < args.size(); ++i) seToJsValue(s_isolate, args[i], &inlineArgv[i]);
    } else {
        seToJsArgs(s_isolate, args, &heapArgv);
        argvData = heapArgv.data();
    }
    const size_t argc = args.size();
    v8::Local<v8::Value> thisValue = v8::Undefined(s_isolate);
    if (thisObject) {
        if (thisObject->_handle.isEmpty()) {
            printf("This object is released!\n");
            fflush(stdout);
            return false;
        }
        thisValue = thisObject->getHandle();
    }
    for (size_t i = 0; i < argc; ++i) {
        if (argvData[i].IsEmpty()) {
            printf("%s argv[%d] is released!\n", "call", static_cast<int>(i));
            fflush(stdout);
            return false;
        }
    }
    v8::Local<v8::Value> result;
    if (_handle.handle()->CallAsFunction(ctx, thisValue, static_cast<int>(argc), argvData).ToLocal(&result)) {
        if (rval) jsToSeValue(s_isolate, result, rval);
        return true;
    }
    fprintf(stderr, "[ERROR] (%s, %d): Invoking function (%p) failed!\n", __FILE__, __LINE__, static_cast<void*>(this));
    fflush(stderr);
    ScriptEngine::getInstance()->clearException();
    return scriptThrew();
}

void Object::setPrivateData(void* data) {
    if (_handle.isEmpty() || !data) return;
    v8::HandleScope scope(s_isolate);
    v8::Local<v8::Object> obj = _handle.handle();
    if (obj->InternalFieldCount() == kInternalFieldCount) {
        _handle.wrap(data);  // field 0, and the pointer the finaliser receives
    } else {
        setPrivate(s_isolate, obj, data, &_privateRecord);
        if (!_privateRecord) return;
    }
    NativePtrToSeObjectMap::emplace(data, this);
    _privateData = data;
}

void* Object::getPrivateData() {
    if (!_privateData && !_handle.isEmpty()) {
        v8::HandleScope scope(s_isolate);
        _privateData = getPrivate(s_isolate, _handle.handle());
    }
    return _privateData;
}

void Object::clearPrivateData(bool clearMapping) {
    if (!_privateData) return;
    if (clearMapping) {
        auto it = NativePtrToSeObjectMap::find(_privateData);
        if (it != NativePtrToSeObjectMap::end() && it->second == this) NativePtrToSeObjectMap::erase(it);
    }
    if (!_handle.isEmpty()) {
        v8::HandleScope scope(s_isolate);
        clearPrivate(s_isolate, _handle.handle());
        _privateRecord = nullptr;  // freed with its holder's binding
    } else {
        freePrivateRecord(this);
    }
    _handle.detachNative();
    _privateData = nullptr;
}

void Object::root() {
    if (_rootCount == 0) _handle.ref();
    ++_rootCount;
}

void Object::unroot() {
    if (_rootCount == 0) return;
    if (--_rootCount == 0) _handle.unref();
}

namespace {

// Said once per engine cycle: without the script side's functions, nothing keeps alive what native
// code holds only through a native reference.
void warnNativeRefsUnavailable(const char* fnName) {
    static uint32_t warnedEngineCycle = 0;
    const uint32_t engineCycle = ScriptEngine::getInstance()->getInitCounter();
    if (warnedEngineCycle == engineCycle) return;
    warnedEngineCycle = engineCycle;
    fprintf(stderr,
            "[WARN] jsb.%s is not defined: native references are unavailable, so callbacks that native "
            "objects hold only through them (canvas buffer, hot-update and downloader callbacks) can be "
            "collected while still set and are then never called\n",
            fnName);
}

}  // namespace

bool Object::callNativeRef(const char* fnName, Object* target) {
    Object* global = ScriptEngine::getInstance()->getGlobalObject();
    if (!global || !target || scriptExceptionPending()) return false;
    Value jsb;
    Value fn;
    if (!global->getProperty("jsb", &jsb) || !jsb.isObject() || !jsb.toObject()->getProperty(fnName, &fn) ||
        !fn.isObject()) {
        if (!scriptExceptionPending()) warnNativeRefsUnavailable(fnName);
        return false;
    }
    ValueArray args;
    args.emplace_back(this);
    args.emplace_back(target);
    fn.toObject()->call(args, global);
    return true;
}

bool Object::registerNativeRef(Object* target) { return callNativeRef("registerNativeRef", target); }
bool Object::unregisterNativeRef(Object* target) { return callNativeRef("unregisterNativeRef", target); }

void Object::finalizeNativeObject(void* nativeObj) {
    if (!nativeObj) return;
    auto it = NativePtrToSeObjectMap::find(nativeObj);
    if (it == NativePtrToSeObjectMap::end()) return;
    finalizeBound(it->second, nativeObj);
}

void Object::finalizeBound(Object* obj, void* nativeObj) {
    FinalizeFunction f = obj->_finalizeFunction ? obj->_finalizeFunction : (obj->_class ? obj->_class->getFinalizeFunction() : nullptr);
    if (f) f(nativeObj);
    // The finaliser may have edited the map: erase only an entry that is still ours.
    auto it = NativePtrToSeObjectMap::find(nativeObj);
    if (it != NativePtrToSeObjectMap::end() && it->second == obj) NativePtrToSeObjectMap::erase(it);
    obj->_privateData = nullptr;
    obj->_handle.detachNative();
    obj->decRef();
}

Object* Object::retireCollected(PersistentHandle::FinalizeCallback cb, void* nativePtr, RefCounter* owner) {
    if (!nativePtr) return nullptr;
    Object* bound = nullptr;
    void* key = nativePtr;
    if (cb == finalizeNativeObject) {
        auto it = NativePtrToSeObjectMap::find(nativePtr);
        if (it != NativePtrToSeObjectMap::end() && it->second == owner) bound = it->second;
    } else if (cb == privateDataFinalize) {
        // A holder: the wrapper bound through its record, when it still carries the record.
        auto* rec = static_cast<PrivateDataRecord*>(nativePtr);
        key = rec->nativePtr;
        auto it = NativePtrToSeObjectMap::find(key);
        if (it != NativePtrToSeObjectMap::end() && it->second->_privateRecord == rec) bound = it->second;
    }
    if (bound) NativePtrToSeObjectMap::erase(key);
    return bound;
}

void Object::finalizeRetired(PersistentHandle::FinalizeCallback cb, void* nativePtr, Object* retired) {
    if (cb == finalizeNativeObject) {
        // Unbound (or bound to another wrapper) before the collection: nothing of this wrapper's.
        if (retired) finalizeBound(retired, nativePtr);
        return;
    }
    if (cb == privateDataFinalize) {
        // Not retired: the record stays with the wrapper that still carries it, which frees it.
        if (!retired) return;
        auto* rec = static_cast<PrivateDataRecord*>(nativePtr);
        if (retired->_privateRecord == rec) retired->_privateRecord = nullptr;
        Object* holder = rec->holder;
        void* data = rec->nativePtr;
        holder->_handle.detachNative();
        free(rec);
        internal::privateRecordFreed();
        finalizeBound(retired, data);
        holder->decRef();
        return;
    }
    if (cb) cb(nativePtr);
}

void privateDataFinalize(void* record) {
    auto* rec = static_cast<PrivateDataRecord*>(record);
    if (!rec) return;
    auto it = NativePtrToSeObjectMap::find(rec->nativePtr);
    if (it != NativePtrToSeObjectMap::end() && it->second->_privateRecord == rec) it->second->_privateRecord = nullptr;
    Object* holder = rec->holder;
    void* data = rec->nativePtr;
    holder->_handle.detachNative();
    free(rec);
    internal::privateRecordFreed();
    Object::finalizeNativeObject(data);
    holder->decRef();
}

}  // namespace se
