#pragma once

// se::Class: a native constructor, finaliser, methods and accessors made into a script
// class under a namespace object.

#include <string>
#include <vector>

#include "engine/scripting/jswrapper/v8/Base.h"
#include "engine/scripting/jswrapper/v8/Object.h"

namespace se {

// Table rows for installing many members with one call.
struct FunctionEntry {
    const char* name;
    v8::FunctionCallback func;
};
struct PropertyEntry {
    const char* name;
    v8::AccessorNameGetterCallback getter;
    v8::AccessorNameSetterCallback setter;
};
struct ConstantEntry {
    const char* name;
    double value;
};

class Class final {
public:
    static Class* create(const std::string& className, Object* parent, Object* parentProto,
                         v8::FunctionCallback ctor);

    // Methods and accessors receive a native this only from instances of this class or of a
    // subclass; static functions and properties receive none.
    bool defineFunction(const char* name, v8::FunctionCallback func);
    bool defineProperty(const char* name, v8::AccessorNameGetterCallback getter,
                        v8::AccessorNameSetterCallback setter);
    bool defineStaticFunction(const char* name, v8::FunctionCallback func);
    bool defineStaticProperty(const char* name, v8::AccessorNameGetterCallback getter,
                              v8::AccessorNameSetterCallback setter);
    bool defineFinalizeFunction(FinalizeFunction func);

    // Table forms; every row goes through the single definitions above. Constants are
    // read-only numbers on the constructor.
    bool defineFunctions(const FunctionEntry* entries, size_t count);
    bool defineProperties(const PropertyEntry* entries, size_t count);
    bool defineStaticFunctions(const FunctionEntry* entries, size_t count);
    bool defineStaticConstants(const ConstantEntry* entries, size_t count);
    template <size_t N>
    bool defineFunctions(const FunctionEntry (&e)[N]) { return defineFunctions(e, N); }
    template <size_t N>
    bool defineProperties(const PropertyEntry (&e)[N]) { return defineProperties(e, N); }
    template <size_t N>
    bool defineStaticFunctions(const FunctionEntry (&e)[N]) { return defineStaticFunctions(e, N); }
    template <size_t N>
    bool defineStaticConstants(const ConstantEntry (&e)[N]) { return defineStaticConstants(e, N); }

    void setCreateProto(bool createProto) { _createPrototype = createProto; }
    bool install();

    Object* getProto() const { return _prototype; }
    FinalizeFunction getFinalizeFunction() const { return _finalizeFunction; }
    const std::string& getName() const { return _name; }
    Class* getParentClass() const { return _parentClass; }
    // True when this class is `other` or derives from it.
    bool isKindOf(const Class* other) const {
        for (const Class* c = this; c; c = c->_parentClass)
            if (c == other) return true;
        return false;
    }

    v8::Local<v8::Object> newInstanceHandle();
    v8::Local<v8::FunctionTemplate> getConstructorTemplate();

    void destroy();
    static void cleanup();
    static void setIsolate(v8::Isolate* isolate);

    // True for an object of a script subclass of this class: an object made by script (not an
    // instance of any bound class, not a proxy) whose prototype chain holds this class's prototype.
    bool isScriptSubclassObject(v8::Local<v8::Object> obj);

    // The class that made an object (null when it is not an instance of a bound class).
    static Class* classOf(v8::Local<v8::Object> obj);
    // Marks a fresh instance as made by `cls`, with no native bound yet.
    static void initInstanceFields(v8::Local<v8::Object> obj, Class* cls);

private:
    Class() = default;
    ~Class();
    bool init(const std::string& className, Object* parent, Object* parentProto,
              v8::FunctionCallback ctor);

    static void defaultConstructor(const v8::FunctionCallbackInfo<v8::Value>& info);

    std::string _name;
    Object* _parent = nullptr;
    Object* _parentPrototype = nullptr;
    Object* _prototype = nullptr;
    v8::FunctionCallback _constructorCallback = nullptr;
    v8::Persistent<v8::FunctionTemplate> _constructorTemplate;
    FinalizeFunction _finalizeFunction = nullptr;
    bool _createPrototype = true;
    Class* _parentClass = nullptr;
};

}  // namespace se
