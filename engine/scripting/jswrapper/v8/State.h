#pragma once

// se::State: one call (native this, arguments, return value) handed to a bound function.

#include "engine/scripting/jswrapper/v8/Object.h"
#include "engine/scripting/jswrapper/v8/Value.h"

namespace se {

class State final {
public:
    // Getters and finalisers.
    explicit State(void* nativeThisObject) : _nativeThis(nativeThisObject) {}
    // Methods and setters.
    State(void* nativeThisObject, const ValueArray& args)
        : _nativeThis(nativeThisObject), _args(&args) {}
    // Constructors: the new script object, a reference taken.
    State(Object* thisObject, const ValueArray& args) : _thisObject(thisObject), _args(&args) {
        if (_thisObject) _thisObject->incRef();
    }
    ~State() {
        if (_thisObject) _thisObject->decRef();
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void* nativeThisObject() const { return _nativeThis; }
    const ValueArray& args() const { return _args ? *_args : EmptyValueArray; }
    // The call's script object; for a bound native the object in the native-pointer map.
    Object* thisObject() {
        if (!_thisObject && _nativeThis) _thisObject = Object::getObjectWithNativePtr(_nativeThis);
        return _thisObject;
    }
    Value& rval() { return _returnValue; }

private:
    void* _nativeThis = nullptr;
    Object* _thisObject = nullptr;
    const ValueArray* _args = nullptr;
    Value _returnValue;
};

// Every bound function takes the call state and returns true on success.
using BoundFunction = bool (*)(State& s);

}  // namespace se
