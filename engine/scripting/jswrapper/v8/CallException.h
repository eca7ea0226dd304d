#pragma once

// What a bound call does once script that its own work runs has thrown.

#include <cstdint>

#include "engine/scripting/jswrapper/v8/Base.h"

namespace se {

class ScriptTryCatch;

namespace internal {

// Open around the body of every bound call (the wrappers of HelperMacros.h). Reading a script value
// can run script: a getter, a Proxy trap, an array's toString, a function the body calls. When that
// script throws, the engine keeps the exception for the script that made the call: it goes on from
// there once the call returns, with the message and stack of the place it was thrown. Until then
// nothing of this call may run script again (the engine must not, with an exception on its way):
// every se operation that would fails at once, so a reader stops at the element that threw and the
// body at its next check. A bound call made by that script (a getter calling another binding) has a
// scope of its own: its exception goes back through the script between the two calls, which may
// catch it, and reaches the outer call only if it does not. Costs the call two pointer writes; the
// engine is not asked anything. Engine thread only.
class CallExceptionScope final {
public:
    CallExceptionScope() : _outer(s_innermost) { s_innermost = this; }
    ~CallExceptionScope() { s_innermost = _outer; }
    CallExceptionScope(const CallExceptionScope&) = delete;
    CallExceptionScope& operator=(const CallExceptionScope&) = delete;

    // Whether script run by the innermost bound call threw.
    static bool pending() { return s_innermost && s_innermost->_threw; }
    // Told by every se operation whose script threw (the engine answered it with nothing): the
    // innermost bound call stops running script, unless a ScriptTryCatch of its own took the
    // exception. Outside bound calls the engine has reported the exception already.
    static void scriptThrew() {
        if (s_innermost && s_innermost->_catches == 0) s_innermost->_threw = true;
    }

private:
    friend class se::ScriptTryCatch;

    CallExceptionScope* _outer;
    uint32_t _catches = 0;  // ScriptTryCatch scopes open in this call
    bool _threw = false;
    static CallExceptionScope* s_innermost;
};

}  // namespace internal

// Whether script run by the bound call under way threw: the call is to stop, and nothing it does
// runs script any more. Always false outside bound calls.
inline bool scriptExceptionPending() { return internal::CallExceptionScope::pending(); }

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
    internal::CallExceptionScope* _call;
};

}  // namespace se
