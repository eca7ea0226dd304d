/*
 * Builds one V8 function template per bound class, publishes its constructor on a parent object,
 * and tags each instance with its class in an internal field. Calls must come in order:
 * setIsolate, then create, then the define calls that fill the template, then install in an
 * entered context. All classes share one isolate pointer and one registry. Cleanup drops their
 * script references first and deletes the classes only after the engine's cleanup hooks.
 */
#include "engine/scripting/jswrapper/v8/Class.h"

#include <new>

#include "engine/scripting/jswrapper/v8/ScriptEngine.h"
#include "engine/scripting/jswrapper/v8/Utils.h"

namespace se {

namespace {
// Set by setIsolate before any class is made; init fails while it is null, and the other methods
// use it unchecked.
v8::Isolate* s_classIsolate = nullptr;

// Allocated and never deleted, so the registry stays valid whatever the order of static
// destruction, including inside the after-cleanup hook.
std::vector<Class*>& allClasses() {
    static auto* classes = new std::vector<Class*>();
    return *classes;
}

// Internalized, so equal names share one V8 string; an empty handle comes back when V8 cannot make
// the string, and callers treat that as failure.
v8::Local<v8::String> makeName(const char* name) {
    return v8::String::NewFromUtf8(s_classIsolate, name, v8::NewStringType::kInternalized)
        .FromMaybe(v8::Local<v8::String>());
}
}  // namespace

void Class::setIsolate(v8::Isolate* isolate) { s_classIsolate = isolate; }

// Allocation failure yields null, and a failed init deletes the half-built object, so callers get
// either null or a registered class.
Class* Class::create(const std::string& className, Object* parent, Object* parentProto, v8::FunctionCallback ctor) {
    auto* cls = new (std::nothrow) Class();
    if (cls && !cls->init(className, parent, parentProto, ctor)) {
        delete cls;
        cls = nullptr;
    }
    return cls;
}

// Used when create got no constructor callback; the data slot carries the Class from init. A plain
// call on class Foo throws "Class constructor Foo cannot be invoked without 'new'".
void Class::defaultConstructor(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* cls = static_cast<Class*>(info.Data().As<v8::External>()->Value());
    if (!info.IsConstructCall()) {
        std::string msg = "Class constructor " + cls->getName() + " cannot be invoked without 'new'";
        isolate->ThrowException(
            v8::Exception::TypeError(v8::String::NewFromUtf8(isolate, msg.c_str()).ToLocalChecked()));
        return;
    }
    // Only tags the instance; its native field stays null until a native is bound.
    initInstanceFields(info.This(), cls);
}

bool Class::init(const std::string& className, Object* parent, Object* parentProto, v8::FunctionCallback ctor) {
    if (!s_classIsolate) return false;
    v8::HandleScope scope(s_classIsolate);
    v8::Local<v8::String> name = makeName(className.c_str());
    if (name.IsEmpty()) return false;
    _name = className;
    _parent = parent;
    if (_parent) _parent->incRef();
    _parentPrototype = parentProto;
    if (_parentPrototype) {
        _parentPrototype->incRef();
        _parentClass = _parentPrototype->getClass();
    }
    _constructorCallback = ctor;
    // Every instance goes through a callback that marks it with its class, so that
    // methods can tell their own instances from any other object.
    v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(
        s_classIsolate, ctor ? ctor : defaultConstructor, v8::External::New(s_classIsolate, this),
        v8::Local<v8::Signature>(), 0, v8::ConstructorBehavior::kAllow);
    tmpl->SetClassName(name);
    tmpl->InstanceTemplate()->SetInternalFieldCount(kInternalFieldCount);
    _constructorTemplate.Reset(s_classIsolate, tmpl);
    // Registered only after every step succeeded, so cleanup never meets a half-built class.
    allClasses().push_back(this);
    return true;
}

Class::~Class() { _constructorTemplate.Reset(); }

v8::Local<v8::FunctionTemplate> Class::getConstructorTemplate() { return _constructorTemplate.Get(s_classIsolate); }

// The Class goes in as callback data, from which the wrapper resolves the native this; kThrow
// refuses `new` on the method.
bool Class::defineFunction(const char* name, v8::FunctionCallback func) {
    v8::HandleScope scope(s_classIsolate);
    v8::Local<v8::String> key = makeName(name);
    if (key.IsEmpty()) return false;
    v8::Local<v8::FunctionTemplate> fn = v8::FunctionTemplate::New(
        s_classIsolate, func, v8::External::New(s_classIsolate, this), v8::Local<v8::Signature>(), 0,
        v8::ConstructorBehavior::kThrow);
    getConstructorTemplate()->PrototypeTemplate()->Set(key, fn);
    return true;
}

bool Class::defineProperty(const char* name, v8::AccessorNameGetterCallback getter,
                           v8::AccessorNameSetterCallback setter) {
    v8::HandleScope scope(s_classIsolate);
    v8::Local<v8::String> key = makeName(name);
    if (key.IsEmpty()) return false;
    getConstructorTemplate()->PrototypeTemplate()->SetAccessor(key, getter, setter,
                                                               v8::External::New(s_classIsolate, this));
    return true;
}

bool Class::defineStaticFunction(const char* name, v8::FunctionCallback func) {
    v8::HandleScope scope(s_classIsolate);
    v8::Local<v8::String> key = makeName(name);
    if (key.IsEmpty()) return false;
    // Empty callback data, so static wrappers have no class to resolve a native this from.
    v8::Local<v8::FunctionTemplate> fn = v8::FunctionTemplate::New(
        s_classIsolate, func, v8::Local<v8::Value>(), v8::Local<v8::Signature>(), 0, v8::ConstructorBehavior::kThrow);
    getConstructorTemplate()->Set(key, fn);
    return true;
}

bool Class::defineStaticProperty(const char* name, v8::AccessorNameGetterCallback getter,
                                 v8::AccessorNameSetterCallback setter) {
    v8::HandleScope scope(s_classIsolate);
    v8::Local<v8::String> key = makeName(name);
    if (key.IsEmpty()) return false;
    getConstructorTemplate()->SetNativeDataProperty(key, getter, setter);
    return true;
}

bool Class::defineFinalizeFunction(FinalizeFunction func) {
    _finalizeFunction = func;
    return true;
}

// The call comes before && so that a failing row does not stop the loop: every row is tried, and
// any false makes the result false.
bool Class::defineFunctions(const FunctionEntry* entries, size_t count) {
    bool ok = true;
    for (size_t i = 0; i < count; ++i) ok = defineFunction(entries[i].name, entries[i].func) && ok;
    return ok;
}

bool Class::defineProperties(const PropertyEntry* entries, size_t count) {
    bool ok = true;
    for (size_t i = 0; i < count; ++i) ok = defineProperty(entries[i].name, entries[i].getter, entries[i].setter) && ok;
    return ok;
}

bool Class::defineStaticFunctions(const FunctionEntry* entries, size_t count) {
    bool ok = true;
    for (size_t i = 0; i < count; ++i) ok = defineStaticFunction(entries[i].name, entries[i].func) && ok;
    return ok;
}

// One scope and one template fetch serve the whole table; a row whose name cannot be made is
// skipped and turns the result false.
bool Class::defineStaticConstants(const ConstantEntry* entries, size_t count) {
    v8::HandleScope scope(s_classIsolate);
    v8::Local<v8::FunctionTemplate> tmpl = getConstructorTemplate();
    bool ok = true;
    for (size_t i = 0; i < count; ++i) {
        v8::Local<v8::String> key = makeName(entries[i].name);
        if (key.IsEmpty()) {
            ok = false;
            continue;
        }
        tmpl->Set(key, v8::Number::New(s_classIsolate, entries[i].value),
                  static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete));
    }
    return ok;
}

bool Class::install() {
    v8::HandleScope scope(s_classIsolate);
    v8::Local<v8::FunctionTemplate> tmpl = getConstructorTemplate();
    // Inheritance is set here, not in init, and must precede GetFunction, which instantiates the
    // template.
    if (_parentPrototype && _parentClass) tmpl->Inherit(_parentClass->getConstructorTemplate());

    v8::Local<v8::Context> ctx = s_classIsolate->GetCurrentContext();
    v8::Local<v8::Function> ctor;
    if (!tmpl->GetFunction(ctx).ToLocal(&ctor)) return false;
    // With no parent object the constructor has nowhere to go, so install fails.
    if (!_parent) return false;
    v8::Local<v8::Object> parent = _parent->getHandle();
    if (parent.IsEmpty() || !parent->Set(ctx, makeName(_name.c_str()), ctor).FromMaybe(false)) return false;

    v8::Local<v8::Value> proto;
    // Read from the live constructor, so the wrapper wraps the object script actually sees.
    if (!ctor->Get(ctx, makeName("prototype")).ToLocal(&proto) || !proto->IsObject()) return false;
    if (_createPrototype) {
        _prototype = Object::createWithHandle(this, proto.As<v8::Object>());
        // Rooted so GC keeps it while the class lives; destroy unroots and releases it.
        if (_prototype) _prototype->root();
    }
    return true;
}

v8::Local<v8::Object> Class::newInstanceHandle() {
    // Escapable, so the new object survives this scope; an empty handle means creation failed.
    v8::EscapableHandleScope scope(s_classIsolate);
    v8::Local<v8::Object> obj;
    if (!getConstructorTemplate()->InstanceTemplate()->NewInstance(s_classIsolate->GetCurrentContext()).ToLocal(&obj))
        return v8::Local<v8::Object>();
    initInstanceFields(obj, this);
    return scope.Escape(obj);
}

void Class::initInstanceFields(v8::Local<v8::Object> obj, Class* cls) {
    if (obj->InternalFieldCount() != kInternalFieldCount) return;
    obj->SetAlignedPointerInInternalField(kInternalFieldNative, nullptr);
    obj->SetAlignedPointerInInternalField(kInternalFieldClass, cls);
}

bool Class::isScriptSubclassObject(v8::Local<v8::Object> obj) {
    if (obj.IsEmpty() || !_prototype || _prototype->getPersistentHandle().isEmpty()) return false;
    // Bound instances, recognised by their field count, are excluded, and so are proxies; only
    // plain script objects walk the chain.
    if (obj->IsProxy() || obj->InternalFieldCount() == kInternalFieldCount) return false;
    v8::HandleScope scope(s_classIsolate);
    v8::Local<v8::Object> proto = _prototype->getHandle();
    // Script can build long chains: the walk is bounded.
    constexpr int kMaxChain = 1024;
    // For script class Bar extends Foo, new Bar() has the chain Bar.prototype then Foo.prototype,
    // so Foo's prototype matches on the second step.
    v8::Local<v8::Value> link = obj->GetPrototype();
    for (int i = 0; i < kMaxChain && link->IsObject(); ++i) {
        v8::Local<v8::Object> linkObj = link.As<v8::Object>();
        if (linkObj == proto) return true;
        if (linkObj->IsProxy()) return false;
        link = linkObj->GetPrototype();
    }
    return false;
}

Class* Class::classOf(v8::Local<v8::Object> obj) {
    // The field count alone decides whether the object counts as a bound instance.
    if (obj->InternalFieldCount() != kInternalFieldCount) return nullptr;
    return static_cast<Class*>(obj->GetAlignedPointerFromInternalField(kInternalFieldClass));
}

// Drops every script-side reference but keeps the C++ object for finalisers still to run; each
// pointer is nulled, so a second call does nothing.
void Class::destroy() {
    if (_parent) _parent->decRef();
    _parent = nullptr;
    if (_prototype) {
        _prototype->unroot();
        _prototype->decRef();
    }
    _prototype = nullptr;
    if (_parentPrototype) _parentPrototype->decRef();
    _parentPrototype = nullptr;
    _constructorTemplate.Reset();
}

void Class::cleanup() {
    for (Class* cls : allClasses()) cls->destroy();
    // The classes themselves stay until cleanup has run every finaliser.
    ScriptEngine::getInstance()->addAfterCleanupHook([] {
        for (Class* cls : allClasses()) delete cls;
        allClasses().clear();
    });
}

}  // namespace se
