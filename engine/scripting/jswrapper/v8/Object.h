#pragma once

// se::Object: the native handle of one script object. It keeps a persistent handle that
// is weak unless the object is rooted, binds an optional native pointer to the script
// object and runs the native finaliser when the engine collects the script object.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/scripting/jswrapper/v8/Base.h"
#include "engine/scripting/jswrapper/v8/RefCounter.h"
#include "engine/scripting/jswrapper/v8/Value.h"

namespace se {

class Class;
class Object;

// Finaliser of a bound native: receives the native pointer.
using FinalizeFunction = void (*)(void* nativeThisObject);

// Record that ties a native pointer to a plain script object through a holder object.
struct PrivateDataRecord {
    void* nativePtr;
    Object* holder;  // the holder object carrying the record (one reference held)
};

class PersistentHandle final {
public:
    using FinalizeCallback = void (*)(void* nativeObj);

    PersistentHandle() = default;
    ~PersistentHandle();
    PersistentHandle(const PersistentHandle&) = delete;
    PersistentHandle& operator=(const PersistentHandle&) = delete;

    void init(v8::Local<v8::Object> obj, RefCounter* owner);
    v8::Persistent<v8::Object>& persistent() { return _persistent; }
    v8::Local<v8::Object> handle();
    bool isEmpty() const { return _persistent.IsEmpty(); }
    // Stores the native pointer, in internal field 0 as well when the object has fields.
    void wrap(void* nativeObj);
    static void* unwrap(v8::Local<v8::Object> obj);
    void* nativePtr() const { return _nativePtr; }
    void setFinalizeCallback(FinalizeCallback cb);
    void ref();
    void unref();
    // Drops the V8 handle without any callback (engine teardown).
    void dispose();
    // Forgets the native pointer and the finaliser (the binding was removed).
    void detachNative();

    // Runs the finalisers of objects whose script side was collected. Called by the
    // collector's second pass and at safe points; finalisers never run inside the
    // collector's first pass.
    static void runPendingFinalizers();

private:
    static void onWeakFirstPass(const v8::WeakCallbackInfo<PersistentHandle>& info);
    static void onWeakSecondPass(const v8::WeakCallbackInfo<PersistentHandle>& info);
    void makeWeak();

    int _strongRefs = 0;
    v8::Persistent<v8::Object> _persistent;
    void* _nativePtr = nullptr;
    FinalizeCallback _finalizeCallback = nullptr;
    RefCounter* _owner = nullptr;
};

class Object final : public RefCounter {
public:
    enum class TypedArrayType {
        NONE = 0,
        INT8 = 1,
        INT16 = 2,
        INT32 = 3,
        UINT8 = 4,
        UINT8_CLAMPED = 5,
        UINT16 = 6,
        UINT32 = 7,
        FLOAT32 = 8,
        FLOAT64 = 9,
    };

    // Factories: a new object with one reference owned by the caller, or null.
    static Object* createPlainObject();
    static Object* createWithHandle(Class* cls, v8::Local<v8::Object> obj);
    static Object* createObjectWithClass(Class* cls);
    static Object* createArrayObject(size_t length);
    static Object* createArrayBufferObject(const void* data, size_t byteLength);
    static Object* createTypedArray(TypedArrayType type, const void* data, size_t byteLength);
    static Object* createJSONObject(const std::string& jsonStr);
    static Object* getObjectWithNativePtr(void* ptr);

    static void setup();
    static void setIsolate(v8::Isolate* isolate);
    static void cleanup();
    // Number of live wrappers, -1 outside an engine cycle.
    static int liveObjectCount();

    bool init(Class* cls, v8::Local<v8::Object> obj);

    Class* getClass() const { return _class; }
    v8::Local<v8::Object> getHandle() { return _handle.handle(); }
    PersistentHandle& getPersistentHandle() { return _handle; }

    bool getProperty(const char* name, Value* out);
    bool setProperty(const char* name, const Value& value);
    // An accessor or a function on this object. On an object of a class (a prototype, an
    // instance) the wrapper receives a native this only from receivers of that class or of a
    // subclass; on any other object it receives none.
    bool defineProperty(const char* name, v8::AccessorNameGetterCallback getter,
                        v8::AccessorNameSetterCallback setter);
    bool defineFunction(const char* name, v8::FunctionCallback func);

    bool isFunction();
    bool isArray();
    bool isTypedArray();
    bool isArrayBuffer();
    bool getArrayLength(uint32_t* length);
    bool getArrayElement(uint32_t index, Value* out);
    // Element `index` only when the object holds it itself. Missing (out undefined) for a hole of a
    // sparse array, an index an array-like's length claims but the object lacks, an element only its
    // prototypes would give, and any index of a proxy: the test runs no script. Failed when reading a
    // held element throws.
    enum class ElementRead { Read, Missing, Failed };
    ElementRead getOwnArrayElement(uint32_t index, Value* out);
    // Makes `value` the object's own element `index` without calling any setter (no script runs for
    // an array or a plain object); false when the object refuses it (frozen, not extensible).
    bool setArrayElement(uint32_t index, const Value& value);
    bool getAllKeys(std::vector<std::string>* keys);

    // Address of the view's first byte and its length. The address stays valid while
    // the array lives: small arrays are moved out of the collector's heap for it.
    bool getTypedArrayData(uint8_t** ptr, size_t* length);
    bool getArrayBufferData(uint8_t** ptr, size_t* length);
    // The memory under a typed array or an array buffer, shared: it stays valid while held, even after
    // the object is collected or the engine has cleaned up. Null for anything else.
    std::shared_ptr<v8::BackingStore> getBackingStore();
    // Copies up to `capacity` bytes of a typed array's view into `dest` and returns the
    // number copied; the cheap way to read data once during a call.
    size_t copyTypedArrayContents(void* dest, size_t capacity);
    // The element type of a typed array; NONE for anything else (Uint8ClampedArray included).
    TypedArrayType getTypedArrayType();

    // Text of the object. A conversion that runs script (an array's, a function's) and throws gives a
    // placeholder text: the exception goes no further.
    std::string toString();
    // The same where a throw is to stop the caller: false when the object's conversion threw (the
    // exception is then the bound call's, see scriptExceptionPending) or one had already.
    bool toString(std::string* out);

    bool call(const ValueArray& args, Object* thisObject, Value* rval = nullptr);

    void setPrivateData(void* data);
    void* getPrivateData();
    void clearPrivateData(bool clearMapping = true);
    void setFinalizeCallback(FinalizeFunction finalizeFunction) { _finalizeFunction = finalizeFunction; }

    void root();
    void unroot();
    bool isRooted() const { return _rootCount > 0; }
    uint32_t rootCount() const { return _rootCount; }

    bool registerNativeRef(Object* target);
    bool unregisterNativeRef(Object* target);

    // The finaliser run for every collected object (and by engine cleanup).
    static void finalizeNativeObject(void* nativeObj);

private:
    Object();
    ~Object() override;
    bool callNativeRef(const char* fnName, Object* target);
    static void freePrivateRecord(Object* owner);
    // The wrapper whose native pointer a collected handle carried (with its finalise callback),
    // taken out of the native-pointer map at once; null when the map holds another wrapper for the
    // pointer or none (unbound, or bound anew, before the collection).
    static Object* retireCollected(PersistentHandle::FinalizeCallback cb, void* nativePtr, RefCounter* owner);
    // The deferred finaliser of a retired wrapper.
    static void finalizeRetired(PersistentHandle::FinalizeCallback cb, void* nativePtr, Object* retired);
    // Runs the wrapper's own finaliser, else its class's, and drops the binding and the map's reference.
    static void finalizeBound(Object* obj, void* nativeObj);

    friend class PersistentHandle;
    friend void privateDataFinalize(void* record);

    Class* _class = nullptr;
    PersistentHandle _handle;
    uint32_t _rootCount = 0;
    void* _privateData = nullptr;
    FinalizeFunction _finalizeFunction = nullptr;
    PrivateDataRecord* _privateRecord = nullptr;
};

// Holds one new object rooted for a scope and releases it (taking over the creator's
// reference) when the scope ends.
class RootedObject final {
public:
    explicit RootedObject(Object* obj) : _handle(obj) {
        if (_handle) _handle->root();
    }
    ~RootedObject() {
        if (_handle) {
            _handle->unroot();
            _handle->decRef();
        }
    }
    RootedObject(const RootedObject&) = delete;
    RootedObject& operator=(const RootedObject&) = delete;
    Object* get() const { return _handle; }
    Object* operator->() const { return _handle; }
    explicit operator bool() const { return _handle != nullptr; }

private:
    Object* _handle;
};

}  // namespace se
