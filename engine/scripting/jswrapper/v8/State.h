#pragma once

// se::State: one call (native this, arguments, return value) handed to a bound function.

#include "engine/scripting/jswrapper/v8/Object.h"
#include "engine/scripting/jswrapper/v8/Value.h"

namespace se {

class State final {
public:
    // Getters and finalisers.
    explicit State(void* nativeThisObject) : _nativeThisObject(nativeThisObject) {}
    // Methods and setters.
    State(void* nativeThisObject, const ValueArray& args)
        : _nativeThisObject(nativeThisObject), _args(&args) {}
    // Constructors: the new script object, a reference taken.
    State(Object* thisObject, const ValueArray& args) : _thisObject(thisObject), _args(&args) {
        if (_thisObject) _thisObject->incRef();
    }
    ~State() {
        if (_thisObject) _thisObject->decRef();
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void* nativeThisObject() const { return _nativeThisObject; }
    const ValueArray& args() const { return _args ? *_args : EmptyValueArray; }
    // The call's script object; for a bound native the object in the native-pointer map.
    Object* thisObject() {
        if (!_thisObject && _nativeThisObject) _thisObject = Object::getObjectWithNativePtr(_nativeThisObject);
        return _thisObject;
    }
    Value& rval() { return _retVal; }

private:
    void* _nativeThisObject = nullptr;
    Object* _thisObject = nullptr;
    const ValueArray* _args = nullptr;
    Value _retVal;
};

// Every bound function takes the call state and returns true on success.
using BoundFunction = bool (*)(State& s);

}  // namespace se
