#pragma once

// What a bound call does once script that its own work runs has thrown (internal::CallFrame).

#include "engine/scripting/jswrapper/v8/Base.h"
#include "engine/scripting/jswrapper/v8/Utils.h"

namespace se {

// Whether script run by the bound call under way threw: the call is to stop, and nothing it does
// runs script any more. Always false outside bound calls.
inline bool scriptExceptionPending() { return internal::CallFrame::exceptionPending(); }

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
