/*
 * Implements the engine bridge over the V8 script engine and the engine's singletons; most methods
 * forward a single call. addRegisterCallback queues a closure, and the plain-function trampoline
 * runNextRegisterCallback runs the queued closures one per call, first in first out; cleanup and
 * destroy empty that queue. callScriptFunction looks a global function up by name, turns each
 * string argument into a script string (long ASCII text as an external string) and calls it,
 * reporting any throw through the engine's message handler. runScriptFiles runs files in order and
 * stops at the first that fails.
 */
#include "engine/platform/ScriptEngineBridge.h"

#include <utility>
#include <vector>

#include "engine/audio/AudioEngine.h"
#include "engine/foundation/Log.h"
#include "engine/gfx/Configuration.h"
#include "engine/gfx/StateCache.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/scripting/manual/jsb_module_loader.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_module_register.h"

namespace engine {

namespace {

// Registration callbacks of the script engine are plain functions: closures added through the
// bridge wait here, and each registration of the trampoline runs the next one, in the order added.
std::vector<std::function<bool()>>& pendingRegisterCallbacks() {
    // The vector is never deleted, so it stays usable at process exit whatever the order of static
    // destruction.
    static auto* callbacks = new std::vector<std::function<bool()>>();
    return *callbacks;
}

bool runNextRegisterCallback(se::Object*) {
    auto& callbacks = pendingRegisterCallbacks();
    if (callbacks.empty()) return true;
    // The closure is taken off the queue before it runs, so one that adds another callback sees a
    // consistent queue. An empty queue or an empty function counts as success.
    std::function<bool()> callback = std::move(callbacks.front());
    callbacks.erase(callbacks.begin());
    return callback ? callback() : true;
}

// Long ASCII text handed to the engine as an external string: the engine reads our copy instead of
// allocating a large string of its own for every call. The copy is reported to the engine as
// external memory while the string lives, so that the engine collects the strings scripts let go
// of as their copies add up: unreported, answers arriving while scripts allocate little kept every
// payload until some unrelated collection (200 KB answers held 100 MB after 500 calls).
class ExternalAscii : public v8::String::ExternalOneByteStringResource {
public:
    ExternalAscii(v8::Isolate* isolate, const std::string& text) : _isolate(isolate), _text(text) {
        // The text is copied into _text, so the caller's string may go away. The destructor
        // subtracts exactly the size added here, so the reported total returns to its earlier
        // value.
        _isolate->AdjustAmountOfExternalAllocatedMemory(static_cast<int64_t>(_text.size()));
    }
    ~ExternalAscii() override {
        _isolate->AdjustAmountOfExternalAllocatedMemory(-static_cast<int64_t>(_text.size()));
    }
    const char* data() const override { return _text.data(); }
    size_t length() const override { return _text.size(); }

private:
    v8::Isolate* _isolate;
    std::string _text;
};

// A script string of UTF-8 text.
bool newScriptString(v8::Isolate* isolate, const std::string& text, v8::Local<v8::String>* out) {
    // Texts under 4096 bytes, or with any byte of 0x80 or more, are copied by NewFromUtf8. A
    // 5000-byte ASCII text becomes external; the same text with one accented letter is copied.
    constexpr size_t kExternalFrom = 4096;
    const int length = static_cast<int>(text.size());
    if (text.size() >= kExternalFrom) {
        bool ascii = true;
        for (unsigned char c : text) {
            if (c >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii) return v8::String::NewExternalOneByte(isolate, new ExternalAscii(isolate, text)).ToLocal(out);
    }
    // The explicit length keeps any embedded NUL bytes; callers have already checked the length
    // against kMaxLength before this int cast.
    return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, length).ToLocal(out);
}

}  // namespace

void ScriptEngineBridge::createScriptEngine() { se::ScriptEngine::getInstance(); }

void ScriptEngineBridge::cleanupScriptEngine() {
    // Closures queued for the engine being cleaned are dropped, so none runs at the next start.
    pendingRegisterCallbacks().clear();
    se::ScriptEngine::getInstance()->cleanup();
}

void ScriptEngineBridge::destroyScriptEngine() {
    pendingRegisterCallbacks().clear();
    se::ScriptEngine::destroyInstance();
}

bool ScriptEngineBridge::isScriptEngineValid() { return se::ScriptEngine::getInstance()->isValid(); }

void ScriptEngineBridge::addRegisterCallback(std::function<bool()> callback) {
    pendingRegisterCallbacks().push_back(std::move(callback));
    // The trampoline is registered once per queued closure, so the number of trampoline calls
    // matches the number of closures.
    se::ScriptEngine::getInstance()->addRegisterCallback(runNextRegisterCallback);
}

bool ScriptEngineBridge::evalString(const std::string& script) {
    return se::ScriptEngine::getInstance()->evalString(script.c_str(), static_cast<ssize_t>(script.size()));
}

bool ScriptEngineBridge::callScriptFunction(const std::string& name, const std::vector<std::string>& arguments) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine->isValid()) {
        log("ScriptEngineBridge: no script engine runs; the call of %s is dropped", name.c_str());
        return false;
    }
    if (!se::scriptMayRun("a call of the script function", name.c_str())) return false;
    v8::Isolate* isolate = engine->getIsolate();
    // The handle scope frees every local made below when the call returns; the TryCatch catches
    // anything thrown by the lookup, the string creation or the call.
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = engine->getContext();
    v8::TryCatch tryCatch(isolate);
    // Reports what was thrown the way an evaluated script's error is reported.
    auto fail = [&]() {
        if (tryCatch.HasCaught()) {
            // An exception thrown from here has no message of its own yet.
            v8::Local<v8::Message> message = tryCatch.Message();
            if (message.IsEmpty()) message = v8::Exception::CreateMessage(isolate, tryCatch.Exception());
            se::ScriptEngine::onMessage(message, tryCatch.Exception());
        }
        // Every failure path returns false; something is reported only when an exception was
        // caught.
        return false;
    };
    v8::Local<v8::String> key;
    v8::Local<v8::Value> function;
    if (!v8::String::NewFromUtf8(isolate, name.data(), v8::NewStringType::kNormal, static_cast<int>(name.size()))
             .ToLocal(&key) ||
        !context->Global()->Get(context, key).ToLocal(&function)) {
        return fail();
    }
    if (!function->IsFunction()) {
        // A missing global such as foo throws ReferenceError "foo is not defined"; a global
        // holding a number throws TypeError "foo is not a function". Either is caught by tryCatch
        // and reported by fail.
        bool missing = function->IsUndefined();
        std::string message = name + (missing ? " is not defined" : " is not a function");
        v8::Local<v8::String> text =
            v8::String::NewFromUtf8(isolate, message.c_str()).FromMaybe(v8::String::Empty(isolate));
        isolate->ThrowException(missing ? v8::Exception::ReferenceError(text) : v8::Exception::TypeError(text));
        return fail();
    }
    constexpr size_t kInline = 4;
    v8::Local<v8::Value> inlineArgv[kInline];
    std::vector<v8::Local<v8::Value>> heapArgv;
    v8::Local<v8::Value>* argv = inlineArgv;
    // Up to four arguments use the stack array; six arguments, for example, use a six-element
    // vector.
    if (arguments.size() > kInline) {
        heapArgv.resize(arguments.size());
        argv = heapArgv.data();
    }
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& text = arguments[i];
        v8::Local<v8::String> value;
        // The size check comes first, so a text too long for a script string is refused before
        // newScriptString casts its length to int.
        if (text.size() > static_cast<size_t>(v8::String::kMaxLength) || !newScriptString(isolate, text, &value)) {
            log("ScriptEngineBridge: argument %zu of %s does not make a script string; the call is dropped", i,
                name.c_str());
            return fail();
        }
        argv[i] = value;
    }
    v8::Local<v8::Value> result;
    // The function is called with an undefined receiver. Its result is ignored: success means only
    // that it returned without throwing.
    if (!function.As<v8::Function>()
             ->Call(context, v8::Undefined(isolate), static_cast<int>(arguments.size()), argv)
             .ToLocal(&result)) {
        return fail();
    }
    return true;
}

void ScriptEngineBridge::pumpScriptTasks() {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // Queued tasks run only while the engine is valid, so a pump before start or after cleanup
    // does nothing.
    if (engine->isValid()) engine->pumpMessageLoop();
}

void ScriptEngineBridge::setScriptDecryptKey(const std::string& key) { jsb_set_script_decrypt_key(key); }

void ScriptEngineBridge::initFileOperationDelegate() { jsb_init_file_operation_delegate(); }

void ScriptEngineBridge::setExceptionCallback(ExceptionCallback callback) {
    se::ScriptEngine::getInstance()->setExceptionCallback(std::move(callback));
}

void ScriptEngineBridge::registerAllModules() { jsb_register_all_modules(); }

bool ScriptEngineBridge::startScriptEngine() { return se::ScriptEngine::getInstance()->start(); }

bool ScriptEngineBridge::runScriptFiles(const std::vector<std::string>& paths, std::string* failedPath) {
    // One engine handle scope covers all the files. The first file that fails is written to
    // failedPath, and the files after it are not run.
    se::EngineHandleScope scope;
    for (const std::string& path : paths) {
        if (!jsb_run_script_file(path)) {
            *failedPath = path;
            return false;
        }
    }
    return true;
}

void ScriptEngineBridge::addClassRegistryCleanupHook() {
    // The hook runs after each engine cleanup and destroys the class-type registry along with it.
    se::ScriptEngine::getInstance()->addAfterCleanupHook([] { ClassTypeRegistry::destroy(); });
}

void ScriptEngineBridge::initDispatcher() { EventDispatcher::init(); }
void ScriptEngineBridge::destroyDispatcher() { EventDispatcher::destroy(); }
void ScriptEngineBridge::dispatchTouchEvent(const TouchEvent& event) { EventDispatcher::dispatchTouchEvent(event); }
void ScriptEngineBridge::dispatchTickEvent(float dt) { EventDispatcher::dispatchTickEvent(dt); }
void ScriptEngineBridge::dispatchResizeEvent(int width, int height) {
    EventDispatcher::dispatchResizeEvent(width, height);
}
void ScriptEngineBridge::dispatchOrientationChangeEvent(int rotation) {
    EventDispatcher::dispatchOrientationChangeEvent(rotation);
}
void ScriptEngineBridge::dispatchOnPauseEvent() { EventDispatcher::dispatchOnPauseEvent(); }
void ScriptEngineBridge::dispatchOnResumeEvent() { EventDispatcher::dispatchOnResumeEvent(); }

void ScriptEngineBridge::initGpuConfiguration() { Configuration::getInstance(); }
void ScriptEngineBridge::resetGLStateCache() { gfxResetStateCache(); }

void ScriptEngineBridge::endAudio() { AudioEngine::end(); }
void ScriptEngineBridge::rescheduleAudio() { AudioEngine::onSchedulerReset(); }

}  // namespace engine
