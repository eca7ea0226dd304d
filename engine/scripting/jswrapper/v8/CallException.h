#pragma once

// What a bound call does once script that its own work runs has thrown (internal::CallFrame).

#include "engine/scripting/jswrapper/v8/Base.h"
#include "engine/scripting/jswrapper/v8/Utils.h"

namespace se {

// Whether script run by the bound call under way threw: the call is to stop, and nothing it does
// runs script any more. Always false outside bound calls.
inline bool scriptExceptionPending() { return internal::CallFrame::exceptionPending(); }

// The gate every call from native code into script passes first (a function called, a property or
// element read or written, a conversion or key listing that may run script, a script evaluated): it
// stays shut while script of the bound call under way has thrown, and from the moment the engine's
// teardown begins until its next init. Then nothing may run script (what runs at teardown runs from
// half-released state, a destructor or a finaliser, and script could revive what is going away): the
// call is refused with a log line that names `operation` (and `name`, when given). False: refused.
bool scriptMayRun(const char* operation, const char* name = nullptr);

// A v8::TryCatch for native code that runs script and deals with what it throws itself: a callback
// whose error is reported as uncaught and goes no further. A throw it catches leaves the bound call
// under way free to run script. Stack only, like the engine's own.
class ScriptTryCatch final {
public:
    explicit ScriptTryCatch(v8::Isolate* isolate);
    ~ScriptTryCatch();
    ScriptTryCatch(const ScriptTryCatch&) = delete;
    ScriptTryCatch& operator=(const ScriptTryCatch&) = delete;

    bool hasCaught() const { return _tryCatch.HasCaught(); }
    // Reports what was caught the way an uncaught script error is reported (ScriptEngine::onMessage);
    // nothing when nothing was, or the exception has no message.
    void reportCaught();

private:
    v8::TryCatch _tryCatch;
    internal::CallFrame* _call;
};

}  // namespace se
