#pragma once

// se::ScriptEngine: owns the V8 platform, isolate, context and global object; runs the
// module registration callbacks, evaluates scripts, reports script errors and drives
// garbage collection. Engine thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/scripting/jswrapper/v8/Base.h"
#include "engine/scripting/jswrapper/v8/Value.h"

namespace se {

class Object;
class Class;

class ScriptEngine final {
public:
    using RegisterCallback = bool (*)(Object* global);
    using ExceptionCallback = std::function<void(const char* location, const char* message, const char* stack)>;

    struct FileAccessDelegate {
        std::function<void(const std::string&, const std::function<void(const uint8_t*, size_t)>&)> onGetDataFromFile;
        std::function<std::string(const std::string&)> onGetStringFromFile;
        std::function<bool(const std::string&)> onCheckFileExists;
        std::function<std::string(const std::string&)> onGetFullPath;
    };

    static ScriptEngine* getInstance();
    static void destroyInstance();

    bool init();
    bool start();
    void cleanup();

    void addBeforeInitHook(const std::function<void()>& hook);
    void addAfterInitHook(const std::function<void()>& hook);
    void addBeforeCleanupHook(const std::function<void()>& hook);
    void addAfterCleanupHook(const std::function<void()>& hook);
    void addRegisterCallback(RegisterCallback cb);

    bool evalString(const char* script, ssize_t length = -1, Value* ret = nullptr, const char* fileName = nullptr);
    bool runScript(const std::string& path, Value* ret = nullptr);

    void setFileAccessDelegate(const FileAccessDelegate& delegate);
    const FileAccessDelegate& getFileAccessDelegate() const { return _fileAccessDelegate; }

    void setExceptionCallback(const ExceptionCallback& cb) { _nativeExceptionCallback = cb; }
    void setJSExceptionCallback(const ExceptionCallback& cb) { _scriptExceptionCallback = cb; }
    void callExceptionCallback(const char* location, const char* message, const char* stack);
    void clearException() {}

    std::string getCurrentStackTrace();
    static std::string stackTraceToString(v8::Local<v8::StackTrace> stack);

    Object* getGlobalObject() const { return _globalObject; }
    v8::Local<v8::Context> getContext() const;
    v8::Isolate* getIsolate() const { return _isolate; }
    bool isValid() const { return _isValid; }
    bool isInCleanup() const { return _isInCleanup; }
    // Whether native code may call into script: from init's making of the context until cleanup
    // begins. Every native-to-script call asks it (se::scriptMayRun).
    bool admitsScript() const { return _admitsScript; }
    bool isGarbageCollecting() const { return _isGarbageCollecting; }
    void setGarbageCollecting(bool v) { _isGarbageCollecting = v; }
    uint32_t getInitCounter() const { return _initCounter; }
    std::chrono::steady_clock::time_point getStartTime() const { return _startTime; }

    void garbageCollect();
    // Runs the platform's pending foreground tasks for the isolate (the finalisers of
    // objects the collector found on its own, among others) without waiting. The frame
    // loop calls it once per frame.
    void pumpMessageLoop();

    static void onFatalError(const char* location, const char* message);
    static void onOOMError(const char* location, bool isHeapOom);
    static void onMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> data);
    static void onPromiseReject(v8::PromiseRejectMessage msg);

private:
    ScriptEngine();
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    static void runHooks(std::vector<std::function<void()>>* hooks);
    // The bodies of onMessage and onPromiseReject, which keep a refused allocation of theirs from
    // reaching the engine.
    static void reportMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> data);
    static void reportPromiseReject(v8::PromiseRejectMessage msg);

    std::chrono::steady_clock::time_point _startTime;
    std::vector<RegisterCallback> _registrationCallbacks;
    std::vector<std::function<void()>> _beforeInitHooks;
    std::vector<std::function<void()>> _afterInitHooks;
    std::vector<std::function<void()>> _beforeCleanupHooks;
    std::vector<std::function<void()>> _afterCleanupHooks;
    v8::Persistent<v8::Context> _context;
    std::unique_ptr<v8::Platform> _platform;
    v8::Isolate* _isolate = nullptr;
    std::shared_ptr<v8::ArrayBuffer::Allocator> _allocator;  // let go at cleanup; stores may hold it longer
    std::optional<v8::HandleScope> _handleScope;  // open from init to cleanup
    Object* _globalObject = nullptr;
    Value _gcFunctionValue;
    Object* _gcFunction = nullptr;
    FileAccessDelegate _fileAccessDelegate;
    ExceptionCallback _nativeExceptionCallback;
    ExceptionCallback _scriptExceptionCallback;
    std::thread::id _engineThread;
    uint32_t _initCounter = 0;
    bool _isValid = false;
    bool _isGarbageCollecting = false;
    bool _isInCleanup = false;
    bool _admitsScript = false;
    bool _errorHandlerRunning = false;
    bool _isInScriptExceptionCallback = false;
};

}  // namespace se
