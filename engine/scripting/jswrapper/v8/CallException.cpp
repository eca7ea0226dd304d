/*
 * Guards every call from native code into script, and provides a try-catch that counts itself on
 * the innermost bound call's frame while it is alive.
 */
#include "engine/scripting/jswrapper/v8/CallException.h"

#include <cstdio>

#include "engine/scripting/jswrapper/v8/ScriptEngine.h"

namespace se {

bool scriptMayRun(const char* operation, const char* name) {
    // Refused without a log line while an exception is pending.
    if (scriptExceptionPending()) return false;
    if (ScriptEngine::getInstance()->admitsScript()) return true;
    fprintf(stderr, "ScriptEngine: %s%s%s%s refused: the engine's teardown has begun, no script runs\n", operation,
            name ? " \"" : "", name ? name : "", name ? "\"" : "");
    fflush(stderr);
    return false;
}

// Frames and catches nest on the stack, and the destructor undoes this count, so each must end in
// reverse order of creation.
ScriptTryCatch::ScriptTryCatch(v8::Isolate* isolate) : _tryCatch(isolate), _call(internal::CallFrame::s_innermost) {
    if (_call) ++_call->_catches;
}

ScriptTryCatch::~ScriptTryCatch() {
    if (_call) --_call->_catches;
}

void ScriptTryCatch::reportCaught() {
    if (!_tryCatch.HasCaught()) return;
    v8::Local<v8::Message> message = _tryCatch.Message();
    if (!message.IsEmpty()) ScriptEngine::onMessage(message, _tryCatch.Exception());
}

}  // namespace se
