#pragma once

// The reflection bridge: scripts call a class method of the app by class and method name,
//
//     new JavaScriptObjCBridge().callStaticMethod("AppController", "OpenUrl:", "https://...")
//
// and get its result back. Only the classes and selectors registered with the platform's class
// lookup (os/services) are reachable. Arguments are converted by the method's type encodings: a
// Number to the integer or real type it names (or a number object for "@"), a Boolean only for "B",
// a String only for "@", undefined and null as nil or zero. Every argument and the result type are
// checked before the method runs, so a call reported failed never ran. A platform exception raised
// by the method is caught here (code -4); nothing is thrown through script frames. Engine thread
// only.
//
// Result codes: 0 success; -1 an argument or result the bridge does not convert; -2 a name that is
// not valid UTF-8, or an argument count the method does not take; -3 no such class method; -4 a
// platform exception; -5 no such class.

#include <string>

#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "os/services/PlatformObject.h"

class JavaScriptObjCBridge {
public:
    class CallInfo {
    public:
        CallInfo(std::string className, std::string methodName)
            : _className(std::move(className)), _methodName(std::move(methodName)) {}

        // Runs the call with all of the script's arguments (the two names included). False with the
        // result code set when it failed; `result` is the method's converted result.
        bool execute(const se::ValueArray& args, se::Value& result);
        int getResultCode() const { return _resultCode; }

        // The script value of a returned object: nil undefined, a number by its encoding (a Boolean
        // for "B"), a string its text, a dictionary undefined, anything else its description.
        static se::Value platformObjectToSeval(const engine::os::PlatformObject& object);

    private:
        int _resultCode = 0;
        std::string _className;
        std::string _methodName;
    };
};

// Registration callback (module row 14): the script class "JavaScriptObjCBridge" with
// `callStaticMethod`. True.
bool register_objc_bridge_class(se::Object* global);
