/*
 * Runs one V8 engine: its lifetime, script evaluation, collection and error reports. The
 * constructor sets up the V8 platform; init() builds the isolate, context and global object,
 * replaces the console functions and runs hooks; cleanup() undoes it in reverse, and the
 * destructor shuts V8 down. init() records the engine thread, and evalString() runs only on that
 * thread. Uncaught errors, promise rejections and fatal or out-of-memory errors all reach
 * callExceptionCallback(); uncaught errors also reach the script's __errorHandler.
 * garbageCollect() and pumpMessageLoop() both end by running pending native finalisers, so
 * finalisers run only after a collection or a pumped loop.
 */
#include "engine/scripting/jswrapper/v8/ScriptEngine.h"

#include <libplatform/libplatform.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/scripting/jswrapper/v8/CallException.h"
#include "engine/scripting/jswrapper/v8/Class.h"
#include "engine/scripting/jswrapper/v8/HelperMacros.h"
#include "engine/scripting/jswrapper/v8/MappingUtils.h"
#include "engine/scripting/jswrapper/v8/Object.h"
#include "engine/scripting/jswrapper/v8/State.h"
#include "engine/scripting/jswrapper/v8/Utils.h"

namespace se {

namespace {

// Created on first getInstance() and deleted by destroyInstance(); the error callbacks reach the
// engine through it.
ScriptEngine* s_instance = nullptr;
// Depth of the stack traces captured for uncaught exceptions and by getCurrentStackTrace().
constexpr int kMaxStackFrames = 20;

// The console functions that were there before the native wrappers replaced them.
Value s_savedConsoleLog;
// Each is filled by init() before the wrapper replaces the function, called after every native
// print, and cleared by cleanup() before the isolate is disposed.
Value s_savedConsoleDebug;
Value s_savedConsoleInfo;
Value s_savedConsoleWarn;
Value s_savedConsoleError;
Value s_savedConsoleAssert;

// Empty handles and failed conversions give an empty string; the length is passed explicitly, so
// the text is kept whole.
std::string toUtf8(v8::Isolate* isolate, v8::Local<v8::Value> v) {
    if (v.IsEmpty()) return std::string();
    v8::String::Utf8Value utf8(isolate, v);
    return *utf8 ? std::string(*utf8, static_cast<size_t>(utf8.length())) : std::string();
}

// ---------------------------------------------------------------------------------------
// Console

void printConsoleArgs(State& s, const char* prefix, size_t firstIndex) {
    // Arguments before firstIndex are skipped, which lets assert leave out its condition. When
    // nothing follows firstIndex, nothing is printed.
    const ValueArray& args = s.args();
    std::string text;
    if (args.size() == firstIndex + 1) {
        // A single argument is printed as its string conversion, with no format handling.
        text = args[firstIndex].convertToString();
    } else if (args.size() > firstIndex + 1 && args.size() >= 2) {
        text = args[firstIndex].convertToString();
        // Each later argument fills the first %d, %f or %s still in the text, otherwise it is
        // appended after a space. Example: ("a %d b", 5, "x") gives "a 5 b", then "a 5 b x".
        for (size_t i = firstIndex + 1; i < args.size(); ++i) {
            // The search always starts at the front, so the first remaining specifier is the one
            // filled.
            size_t pos = text.find('%');
            if (pos != std::string::npos && pos + 1 < text.size() &&
                (text[pos + 1] == 'd' || text[pos + 1] == 'f' || text[pos + 1] == 's')) {
                text.replace(pos, 2, args[i].convertToString());
            } else {
                text += " " + args[i].convertToString();
            }
        }
    } else {
        return;
    }
    // Every line carries the "JS: " mark and the level prefix, and is flushed at once so it keeps
    // its order with stderr output.
    printf("JS: %s%s\n", prefix, text.c_str());
    fflush(stdout);
}

// Forwards the same arguments and this to the replaced console function; its result and any
// failure are ignored, and nothing happens when no function was saved.
void callSaved(const Value& saved, State& s) {
    if (saved.isObject() && saved.toObject()->isFunction()) saved.toObject()->call(s.args(), s.thisObject());
}

// Every console wrapper prints natively first and then calls the saved original. It always returns
// true, so script never sees a failure from logging.
bool consoleLog(State& s) {
    printConsoleArgs(s, "", 0);
    callSaved(s_savedConsoleLog, s);
    return true;
}
// Produces the V8 callback that SCRIPT_WRAPPER(consoleLog) names in init().
SCRIPT_METHOD_WRAPPER(consoleLog)

bool consoleDebug(State& s) {
    printConsoleArgs(s, "[DEBUG]: ", 0);
    callSaved(s_savedConsoleDebug, s);
    return true;
}
SCRIPT_METHOD_WRAPPER(consoleDebug)

bool consoleInfo(State& s) {
    printConsoleArgs(s, "[INFO]: ", 0);
    callSaved(s_savedConsoleInfo, s);
    return true;
}
SCRIPT_METHOD_WRAPPER(consoleInfo)

bool consoleWarn(State& s) {
    printConsoleArgs(s, "[WARN]: ", 0);
    callSaved(s_savedConsoleWarn, s);
    return true;
}
SCRIPT_METHOD_WRAPPER(consoleWarn)

bool consoleError(State& s) {
    printConsoleArgs(s, "[ERROR]: ", 0);
    callSaved(s_savedConsoleError, s);
    return true;
}
SCRIPT_METHOD_WRAPPER(consoleError)

bool consoleAssert(State& s) {
    const ValueArray& args = s.args();
    // Only a boolean false counts as failing: assert(0) or assert(null) prints nothing. The
    // message starts at the second argument, so assert(false) with no message prints nothing but
    // still calls the saved assert.
    if (!args.empty() && args[0].isBoolean() && !args[0].toBoolean()) {
        printConsoleArgs(s, "[ASSERT]: ", 1);
        callSaved(s_savedConsoleAssert, s);
    }
    return true;
}
SCRIPT_METHOD_WRAPPER(consoleAssert)

bool globalLog(State& s) {
    const ValueArray& args = s.args();
    // Only a string first argument is printed; other arguments are ignored.
    if (!args.empty() && args[0].isString()) {
        printf("JS: %s\n", args[0].toString().c_str());
        fflush(stdout);
    }
    return true;
}
SCRIPT_METHOD_WRAPPER(globalLog)

bool globalForceGC(State& s) {
    // Runs the same full collection as native code, pending finalisers included.
    ScriptEngine::getInstance()->garbageCollect();
    return true;
}
SCRIPT_METHOD_WRAPPER(globalForceGC)

}  // namespace

// ---------------------------------------------------------------------------------------

EngineHandleScope::EngineHandleScope() : _handleScope(v8::Isolate::GetCurrent()) {}
EngineHandleScope::~EngineHandleScope() = default;

// Creates the engine lazily. Calls from the V8 error callbacks also come through here, so after
// destroyInstance() they would create a new one.
ScriptEngine* ScriptEngine::getInstance() {
    if (!s_instance) s_instance = new ScriptEngine();
    return s_instance;
}

// Deleting runs the destructor, which cleans up the isolate and shuts V8 down.
void ScriptEngine::destroyInstance() {
    delete s_instance;
    s_instance = nullptr;
}

ScriptEngine::ScriptEngine() {
    // The platform must be initialised before flags are set and before V8::Initialize.
    _platform = v8::platform::NewDefaultPlatform(0, v8::platform::IdleTaskSupport::kDisabled,
                                                 v8::platform::InProcessStackDumping::kDisabled, nullptr);
    v8::V8::InitializePlatform(_platform.get());
    // Interpreter only; WebAssembly needs compiled code, so it is not offered to scripts either
    // (said here, where V8 would otherwise turn it off against its default and warn about it).
    const char* flags = " --expose-gc-as=__jsb_gc__ --jitless --no-expose-wasm";
    // --expose-gc-as publishes the collector as __jsb_gc__, which init() picks up for
    // garbageCollect().
    v8::V8::SetFlagsFromString(flags, strlen(flags));
    v8::V8::Initialize();
}

ScriptEngine::~ScriptEngine() {
    // The isolate must be gone before V8 and then the platform are disposed.
    cleanup();
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
    _platform.reset();
}

void ScriptEngine::runHooks(std::vector<std::function<void()>>* hooks) {
    // Hooks may add hooks of the next cycle: run a copy, then drop what ran.
    std::vector<std::function<void()>> run;
    // Swapping leaves the list empty, so each hook runs once. Hooks added while these run land in
    // the emptied list and wait for the next cycle.
    run.swap(*hooks);
    for (auto& h : run) h();
}

bool ScriptEngine::init() {
    // A second init() first tears down the previous engine, because cleanup() does nothing unless
    // the engine is valid.
    cleanup();
    printf("Initializing V8, version: %s\n", v8::V8::GetVersion());
    fflush(stdout);
    ++_initCounter;
    // evalString() refuses calls from any other thread than this one.
    _engineThread = std::this_thread::get_id();

    runHooks(&_beforeInitHooks);

    // Shared: array buffer memory that native code still holds after cleanup is freed through it.
    _allocator.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
    v8::Isolate::CreateParams params;
    // Shared with the isolate, so buffer memory still held elsewhere outlives the isolate's
    // disposal; cleanup() drops only the engine's share.
    params.array_buffer_allocator_shared = _allocator;
    _isolate = v8::Isolate::New(params);
    _isolate->Enter();
    // This outer handle scope lives until cleanup() resets it, and the handles made during init
    // belong to it.
    _handleScope.emplace(_isolate);

    _isolate->SetCaptureStackTraceForUncaughtExceptions(
        true, kMaxStackFrames,
        static_cast<v8::StackTrace::StackTraceOptions>(v8::StackTrace::kLineNumber | v8::StackTrace::kColumnOffset |
                                                       v8::StackTrace::kScriptName | v8::StackTrace::kFunctionName));
    _isolate->SetFatalErrorHandler(onFatalError);
    _isolate->SetOOMErrorHandler(onOOMError);
    // onMessage receives uncaught exceptions; evalString and reportMessage's handler call also
    // pass caught ones to the reporting path.
    _isolate->AddMessageListener(onMessage);
    _isolate->SetPromiseRejectCallback(onPromiseReject);

    v8::Local<v8::Context> context = v8::Context::New(_isolate);
    _context.Reset(_isolate, context);
    context->Enter();

    // The maps and Object's static state must exist before the first wrapper, the global object,
    // is created.
    NativePtrToSeObjectMap::init();
    ScriptOwnedNativePtrMap::init();
    Object::setup();
    Class::setIsolate(_isolate);
    Object::setIsolate(_isolate);
    _admitsScript = true;

    _globalObject = Object::createWithHandle(nullptr, context->Global());
    // Rooted so the global wrapper's handle stays strong for the whole cycle; cleanup() unroots it
    // and drops the creator's reference.
    _globalObject->root();
    // window is the global object itself, so scripts that reach globals through window find the
    // same object.
    _globalObject->setProperty("window", Value(_globalObject));

    Value consoleVal;
    if (_globalObject->getProperty("console", &consoleVal) && consoleVal.isObject()) {
        Object* console = consoleVal.toObject();
        struct {
            const char* name;
            Value* saved;
            v8::FunctionCallback fn;
        } wrappers[] = {
            {"log", &s_savedConsoleLog, SCRIPT_WRAPPER(consoleLog)},       {"debug", &s_savedConsoleDebug, SCRIPT_WRAPPER(consoleDebug)},
            {"info", &s_savedConsoleInfo, SCRIPT_WRAPPER(consoleInfo)},    {"warn", &s_savedConsoleWarn, SCRIPT_WRAPPER(consoleWarn)},
            {"error", &s_savedConsoleError, SCRIPT_WRAPPER(consoleError)}, {"assert", &s_savedConsoleAssert, SCRIPT_WRAPPER(consoleAssert)},
        };
        // Each original is read before defineFunction replaces it; a missing function leaves the
        // saved Value as the property lookup set it, and callSaved then skips it.
        for (auto& w : wrappers) {
            console->getProperty(w.name, w.saved);
            console->defineFunction(w.name, w.fn);
        }
    }

    _globalObject->setProperty("scriptEngineType", Value("V8"));
    _globalObject->defineFunction("log", SCRIPT_WRAPPER(globalLog));
    _globalObject->defineFunction("forceGC", SCRIPT_WRAPPER(globalForceGC));

    _globalObject->getProperty("__jsb_gc__", &_gcFunctionValue);
    // Without a callable __jsb_gc__, garbageCollect() falls back to the isolate's memory
    // notifications.
    _gcFunction = (_gcFunctionValue.isObject() && _gcFunctionValue.toObject()->isFunction()) ? _gcFunctionValue.toObject() : nullptr;

    // The class whose instances hold PrivateDataRecords for plain objects; their finaliser is
    // privateDataFinalize. It is registered even when creation fails, which then records null.
    Class* privateDataClass = Class::create("__PrivateData", _globalObject, nullptr, nullptr);
    if (privateDataClass) {
        privateDataClass->defineFinalizeFunction(privateDataFinalize);
        privateDataClass->setCreateProto(false);
        privateDataClass->install();
    }
    internal::setPrivateDataClass(privateDataClass);

    _isValid = true;
    // After-init hooks see a complete engine; their result does not change what init() returns.
    runHooks(&_afterInitHooks);
    return _isValid;
}

void ScriptEngine::cleanup() {
    // A no-op unless init() finished, so the destructor and a repeated init() may both call it.
    if (!_isValid) return;
    printf("ScriptEngine::cleanup begin ...\n");
    fflush(stdout);
    _isInCleanup = true;
    // From here on no native path calls into script: the hooks, the finalisers and the destructors
    // they run see the engine going, and a call of theirs into script is refused.
    _admitsScript = false;
    {
        v8::HandleScope scope(_isolate);
        // These hooks run while the isolate, context and global object still exist.
        runHooks(&_beforeCleanupHooks);

        if (_globalObject) {
            _globalObject->unroot();
            _globalObject->decRef();
            _globalObject = nullptr;
        }

        // Objects and classes are torn down before the collection, so the collection and the
        // finaliser pass after it can free what they released.
        Object::cleanup();
        Class::cleanup();
        internal::setPrivateDataClass(nullptr);
        garbageCollect();
    }
    // The collector function and the saved console functions are released while the isolate still
    // exists.
    _gcFunctionValue.setUndefined();
    _gcFunction = nullptr;
    s_savedConsoleLog.setUndefined();
    s_savedConsoleDebug.setUndefined();
    s_savedConsoleInfo.setUndefined();
    s_savedConsoleWarn.setUndefined();
    s_savedConsoleError.setUndefined();
    s_savedConsoleAssert.setUndefined();

    {
        v8::Local<v8::Context> context = _context.Get(_isolate);
        // The context is exited, and the outer handle scope reset, before the isolate it belongs
        // to is exited and disposed.
        context->Exit();
    }
    _context.Reset();
    _handleScope.reset();
    _isolate->Exit();
    _isolate->Dispose();
    _isolate = nullptr;
    // Dropped after disposal: buffer memory still held elsewhere keeps the allocator through its
    // shared ownership.
    _allocator.reset();
    Class::setIsolate(nullptr);

    _isValid = false;
    // Callbacks not yet run by start() are discarded; they must be added again for the next
    // start().
    _registrationCallbacks.clear();

    // After-cleanup hooks run with the engine already invalid and no isolate.
    runHooks(&_afterCleanupHooks);
    _isInCleanup = false;

    // The maps go last, after every finaliser and hook that might still look something up in them.
    NativePtrToSeObjectMap::destroy();
    ScriptOwnedNativePtrMap::destroy();
    printf("ScriptEngine::cleanup end ...\n");
    fflush(stdout);
}

// Fails when init() fails and also when no registration callback was queued, though the engine is
// then running.
bool ScriptEngine::start() {
    if (!init()) return false;
    _startTime = std::chrono::steady_clock::now();
    bool ok = !_registrationCallbacks.empty();
    std::vector<RegisterCallback> callbacks;
    // Taken out of the queue, so each callback runs once; after the first failure the rest are
    // dropped without running.
    callbacks.swap(_registrationCallbacks);
    for (RegisterCallback cb : callbacks) {
        if (!cb(_globalObject)) {
            ok = false;
            break;
        }
    }
    return ok;
}

void ScriptEngine::addBeforeInitHook(const std::function<void()>& hook) { _beforeInitHooks.push_back(hook); }
void ScriptEngine::addAfterInitHook(const std::function<void()>& hook) { _afterInitHooks.push_back(hook); }
void ScriptEngine::addBeforeCleanupHook(const std::function<void()>& hook) { _beforeCleanupHooks.push_back(hook); }
void ScriptEngine::addAfterCleanupHook(const std::function<void()>& hook) { _afterCleanupHooks.push_back(hook); }
void ScriptEngine::addRegisterCallback(RegisterCallback cb) { _registrationCallbacks.push_back(cb); }

v8::Local<v8::Context> ScriptEngine::getContext() const {
    // An empty handle before init() and after cleanup().
    if (_context.IsEmpty()) return v8::Local<v8::Context>();
    return _context.Get(_isolate);
}

bool ScriptEngine::evalString(const char* script, ssize_t length, Value* ret, const char* fileName) {
    static const std::thread::id kNoThread;
    std::thread::id current = std::this_thread::get_id();
    // A default thread id means init() never ran. Calls from another thread are refused because
    // the isolate was entered on the engine thread.
    if (_engineThread == kNoThread || _engineThread != current) return false;
    // Nothing runs once script of the bound call under way threw.
    if (!_isValid || !script || !scriptMayRun("evalString", fileName)) return false;

    // A negative length means a NUL-terminated script.
    if (length < 0) length = static_cast<ssize_t>(strlen(script));
    std::string displayName = fileName ? fileName : "(no filename)";
    std::string originName = displayName;
    static const char kQuickScripts[] = "/temp/quick-scripts/";
    size_t pos = displayName.find(kQuickScripts);
    // A name under the quick-scripts folder keeps only what follows it, e.g.
    // "/p/temp/quick-scripts/dst/a.js" gives the origin "dst/a.js"; messages still use the full
    // name.
    if (pos != std::string::npos) originName = displayName.substr(pos + strlen(kQuickScripts));

    v8::HandleScope scope(_isolate);
    v8::Local<v8::Context> context = _context.Get(_isolate);
    // The text ends at its first NUL byte, if one comes before the length: the engine reads it in
    // place, with no copy of our own.
    const size_t textLength = strnlen(script, static_cast<size_t>(length));
    // Checked before the cast to int, so an oversized text is refused and is never passed on as a
    // wrong length.
    if (textLength > static_cast<size_t>(v8::String::kMaxLength)) return false;
    v8::Local<v8::String> source;
    v8::Local<v8::String> origin;
    if (!v8::String::NewFromUtf8(_isolate, script, v8::NewStringType::kNormal, static_cast<int>(textLength))
             .ToLocal(&source) ||
        !v8::String::NewFromUtf8(_isolate, originName.c_str()).ToLocal(&origin))
        return false;

    // Errors of both steps are caught here and reported explicitly: the engine does not
    // report them itself when evaluation runs inside a bound call.
    v8::TryCatch tryCatch(_isolate);
    v8::ScriptOrigin scriptOrigin(_isolate, origin);
    v8::Local<v8::Script> compiled;
    // A compile error is reported with its message and location and then returns false; no part of
    // the script runs.
    if (!v8::Script::Compile(context, source, &scriptOrigin).ToLocal(&compiled)) {
        if (tryCatch.HasCaught() && !tryCatch.Message().IsEmpty()) onMessage(tryCatch.Message(), tryCatch.Exception());
        fprintf(stderr, "ScriptEngine::evalString script %s, failed!\n", displayName.c_str());
        fflush(stderr);
        return false;
    }

    v8::MaybeLocal<v8::Value> result = compiled->Run(context);
    bool ok = !result.IsEmpty();
    if (ok && ret) {
        v8::Local<v8::Value> v = result.ToLocalChecked();
        // An undefined result leaves ret as it was, so the caller cannot tell it from an untouched
        // ret.
        if (!v->IsUndefined()) jsToSeValue(_isolate, v, ret);
    }
    // A caught exception is reported even when Run produced a value; its message goes through the
    // same path as uncaught errors.
    if (tryCatch.HasCaught()) {
        fprintf(stderr, "ScriptEngine::evalString catch exception:\n");
        fflush(stderr);
        if (!tryCatch.Message().IsEmpty()) onMessage(tryCatch.Message(), tryCatch.Exception());
    }
    if (!ok) {
        fprintf(stderr, "ScriptEngine::evalString script %s, failed!\n", displayName.c_str());
        fflush(stderr);
    }
    return ok;
}

bool ScriptEngine::runScript(const std::string& path, Value* ret) {
    std::string text;
    // Without a read delegate the text stays empty, which fails just like an empty file.
    if (_fileAccessDelegate.onGetStringFromFile) text = _fileAccessDelegate.onGetStringFromFile(path);
    if (text.empty()) {
        fprintf(stderr, "ScriptEngine::runScript script %s, buffer is empty!\n", path.c_str());
        fflush(stderr);
        return false;
    }
    return evalString(text.c_str(), static_cast<ssize_t>(text.size()), ret, path.c_str());
}

void ScriptEngine::setFileAccessDelegate(const FileAccessDelegate& delegate) { _fileAccessDelegate = delegate; }

void ScriptEngine::callExceptionCallback(const char* location, const char* message, const char* stack) {
    // The native callback runs on every report, also while the script callback is running.
    if (_nativeExceptionCallback) _nativeExceptionCallback(location, message, stack);
    if (_scriptExceptionCallback) {
        // The script callback may throw, which reports here again: never recurse.
        if (_isInScriptExceptionCallback) {
            fprintf(stderr, "ERROR: script exception callback has exception\n");
            fflush(stderr);
            return;
        }
        _isInScriptExceptionCallback = true;
        _scriptExceptionCallback(location, message, stack);
        _isInScriptExceptionCallback = false;
    }
}

std::string ScriptEngine::stackTraceToString(v8::Local<v8::StackTrace> stack) {
    std::string out;
    if (stack.IsEmpty()) return out;
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    for (int i = 0, n = stack->GetFrameCount(); i < n; ++i) {
        v8::Local<v8::StackFrame> frame = stack->GetFrame(isolate, static_cast<uint32_t>(i));
        std::string fn = toUtf8(isolate, frame->GetFunctionName());
        std::string script = toUtf8(isolate, frame->GetScriptName());
        if (fn.empty()) fn = "anonymous";
        if (script.empty()) script = "(no filename)";
        if (!out.empty()) out += "\n";
        char head[32];
        snprintf(head, sizeof(head), "[%d]", i);
        char line[32];
        snprintf(line, sizeof(line), "%d", frame->GetLineNumber());
        out += head + fn + "@" + script + ":" + line;
    }
    return out;
}

std::string ScriptEngine::getCurrentStackTrace() {
    if (!_isValid) return std::string();
    v8::HandleScope scope(_isolate);
    // Captures the current script stack up to the same depth as uncaught exceptions; outside a
    // valid engine it returns an empty string.
    return stackTraceToString(v8::StackTrace::CurrentStackTrace(_isolate, kMaxStackFrames));
}

void ScriptEngine::garbageCollect() {
    int mapSize = static_cast<int>(NativePtrToSeObjectMap::size());
    // The counts before and after show what the collection freed; outside an engine cycle the live
    // count reads -1.
    printf("GC begin ..., (js->native map) size: %d, all objects: %d\n", mapSize, Object::liveObjectCount());
    fflush(stdout);
    if (_gcFunction && !_gcFunction->getPersistentHandle().isEmpty()) {
        // The collector's own function runs no script: called directly, it collects during the
        // teardown too, when no call into script passes. Not while script of the bound call under
        // way has thrown: the engine runs nothing with an exception on its way.
        if (!scriptExceptionPending()) {
            v8::HandleScope scope(_isolate);
            v8::Local<v8::Value> ignored;
            // A failed call marks the bound call as having thrown, so later script entry in the
            // same call is refused.
            if (!_gcFunction->getHandle()->CallAsFunction(getContext(), v8::Undefined(_isolate), 0, nullptr).ToLocal(&ignored))
                internal::CallFrame::scriptThrew();
        }
    } else if (_isolate) {
        // These notifications are the fallback when no collector function is exposed; they ask V8
        // to collect as much as it can.
        _isolate->ContextDisposedNotification(true);
        _isolate->IdleNotificationDeadline(_platform->MonotonicallyIncreasingTime() + 1.0);
        _isolate->LowMemoryNotification();
    }
    // Runs finalisers of objects the collection freed, outside the collector's own passes.
    PersistentHandle::runPendingFinalizers();
    mapSize = static_cast<int>(NativePtrToSeObjectMap::size());
    printf("GC end ..., (js->native map) size: %d, all objects: %d\n", mapSize, Object::liveObjectCount());
    fflush(stdout);
}

void ScriptEngine::pumpMessageLoop() {
    if (!_isolate) return;
    // Drains every queued platform task before finalisers run.
    while (v8::platform::PumpMessageLoop(_platform.get(), _isolate)) {
    }
    PersistentHandle::runPendingFinalizers();
}

// ---------------------------------------------------------------------------------------
// Error reporting

namespace {
// A report of an error or a rejection whose text could not be had: the engine called us, so nothing
// may leave here but this line.
void reportRefusedReport(const char* what) {
    fprintf(stderr, "ERROR: %s could not be reported: out of memory: refused\n", what);
    fflush(stderr);
}
}  // namespace

void ScriptEngine::onMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> data) {
    ScriptEngine* engine = getInstance();
    // Both guards are saved so a report cut short by an allocation failure leaves them as they
    // were on entry, not stuck set.
    const bool handlerWasRunning = engine->_errorHandlerRunning;
    const bool callbackWasRunning = engine->_isInScriptExceptionCallback;
    auto refused = [&] {
        engine->_errorHandlerRunning = handlerWasRunning;
        engine->_isInScriptExceptionCallback = callbackWasRunning;
        reportRefusedReport("an uncaught error");
    };
    // Only allocation and length failures from building strings are caught, so that nothing of
    // them passes back into the engine.
    try {
        reportMessage(message, data);
    } catch (const std::bad_alloc&) {
        refused();
    } catch (const std::length_error&) {
        refused();
    }
}

void ScriptEngine::reportMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> /*data*/) {
    ScriptEngine* engine = getInstance();
    v8::Isolate* isolate = engine->_isolate;
    // Nothing is reported after the isolate is gone or for an empty message.
    if (!isolate || message.IsEmpty()) return;
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();

    Value msgVal;
    jsToSeValue(isolate, message->Get(), &msgVal);
    Value resourceNameVal;
    jsToSeValue(isolate, message->GetScriptResourceName(), &resourceNameVal);
    // Line numbers count from 1; the start column from 0, as the engine reports them.
    Value lineVal(static_cast<int32_t>(message->GetLineNumber(context).FromMaybe(0)));
    Value columnVal(static_cast<int32_t>(message->GetStartColumn(context).FromMaybe(0)));

    std::string msgText = msgVal.convertToString();
    std::string location =
        resourceNameVal.convertToString() + ":" + lineVal.convertToString() + ":" + columnVal.convertToString();
    std::string errorStr = msgText + ", location: " + location;
    std::string stackStr = stackTraceToString(message->GetStackTrace());
    if (!stackStr.empty()) {
        // A line of 0 means no line was known: the location passed to the callbacks then points to
        // the stack, while the printed text keeps the numbers.
        if (lineVal.toInt32() == 0) location = "(see stack)";
        errorStr += "\nSTACK:\n" + stackStr;
    }
    fprintf(stderr, "ERROR: %s\n", errorStr.c_str());
    fflush(stderr);

    // The callbacks get the location, the message alone and the stack.
    engine->callExceptionCallback(location.c_str(), msgText.c_str(), stackStr.c_str());

    // An error raised while __errorHandler runs is printed here and handled no further, so a
    // throwing handler cannot recurse.
    if (engine->_errorHandlerRunning) {
        fprintf(stderr, "ERROR: __errorHandler has exception\n");
        fflush(stderr);
        return;
    }
    engine->_errorHandlerRunning = true;
    Object* global = engine->_globalObject;
    Value handler;
    if (global && global->getProperty("__errorHandler", &handler) && handler.isObject() &&
        handler.toObject()->isFunction()) {
        // The handler gets, in order, the resource name, line, message and stack text.
        ValueArray args;
        args.push_back(resourceNameVal);
        args.push_back(lineVal);
        args.push_back(msgVal);
        args.emplace_back(stackStr);
        // The handler's own error is reported here, once, under the guard above.
        ScriptTryCatch handlerTry(isolate);
        if (!handler.toObject()->call(args, global)) handlerTry.reportCaught();
    }
    engine->_errorHandlerRunning = false;
}

void ScriptEngine::onPromiseReject(v8::PromiseRejectMessage msg) {
    ScriptEngine* engine = getInstance();
    // Only the callback guard is restored here; promise reports never enter __errorHandler.
    const bool callbackWasRunning = engine->_isInScriptExceptionCallback;
    auto refused = [&] {
        engine->_isInScriptExceptionCallback = callbackWasRunning;
        reportRefusedReport("a promise's rejection");
    };
    try {
        reportPromiseReject(msg);
    } catch (const std::bad_alloc&) {
        refused();
    } catch (const std::length_error&) {
        refused();
    }
}

void ScriptEngine::reportPromiseReject(v8::PromiseRejectMessage msg) {
    ScriptEngine* engine = getInstance();
    v8::Isolate* isolate = engine->_isolate;
    if (!isolate) return;
    v8::HandleScope scope(isolate);
    const char* event;
    // Maps the event to a quoted name for the callback; any other value gets the invalid label.
    switch (static_cast<int>(msg.GetEvent())) {
        case 0: event = "'unhandledRejectedPromise'"; break;
        case 1: event = "'handlerAddedAfterPromiseRejected'"; break;
        case 2: event = "'rejectAfterPromiseResolved'"; break;
        case 3: event = "'resolveAfterPromiseResolved'"; break;
        default: event = "[invalidatePromiseEvent]"; break;
    }
    std::string text;
    v8::Local<v8::Value> value = msg.GetValue();
    if (!value.IsEmpty()) {
        Value v;
        jsToSeValue(isolate, value, &v);
        text += v.convertToString() + "\n";
    }
    // The stack is the current script stack at the time of the rejection event, not the stack of
    // the rejected value.
    text += "stacktrace: \n" + engine->getCurrentStackTrace() + "\n";
    // Passed with an empty location; the message is the event name, and the details go in the
    // stack text.
    engine->callExceptionCallback("", event, text.c_str());
}

void ScriptEngine::onFatalError(const char* location, const char* message) {
    // Null location or message pointers are printed and passed on as empty strings.
    fprintf(stderr, "[FATAL ERROR] location: %s, message: %s\n", location ? location : "", message ? message : "");
    fflush(stderr);
    getInstance()->callExceptionCallback(location ? location : "", message ? message : "", "(no stack information)");
}

void ScriptEngine::onOOMError(const char* location, bool isHeapOom) {
    // Only the heap flag is known here, so the message carries it and the stack is a placeholder.
    std::string msg = std::string("is heap out of memory: ") + (isHeapOom ? "true" : "false");
    fprintf(stderr, "[OOM ERROR] location: %s, %s\n", location ? location : "", msg.c_str());
    fflush(stderr);
    getInstance()->callExceptionCallback(location ? location : "", msg.c_str(), "(no stack information)");
}

}  // namespace se
