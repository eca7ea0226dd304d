/*
 * Stands in for engine::EngineBridge in tests. While an instance is alive it is installed as the
 * engine's bridge, and it records each call as a text line in `calls`; touch events, tick
 * intervals, evaluated scripts and script-function calls also go into lists of their own.
 * Registration callbacks queue up until startScriptEngine runs them in order. The engine becomes
 * valid only when startResult is true and every callback returns true; cleanup or destroy makes it
 * invalid again. Tests steer the outcomes through startResult, runResult and onTick.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/platform/EngineBridge.h"
#include "engine/platform/TouchEvent.h"

namespace testing_support {

// An engine bridge that records every call as a line of text and behaves like a script engine
// enough for the shell: start runs the registration callbacks in order, cleanup invalidates.
class RecordingBridge : public engine::EngineBridge {
public:
    std::vector<std::string> calls;
    std::vector<std::string> evaluated;
    std::vector<engine::TouchEvent> touches;
    std::vector<float> ticks;
    // Set only by a successful startScriptEngine; cleanup and destroy clear it.
    bool valid = false;
    bool startResult = true;
    bool runResult = true;
    // Runs inside dispatchTickEvent after the tick is recorded, so a test can act in the middle of
    // a tick.
    std::function<void()> onTick;
    ExceptionCallback exceptionCallback;

    // Construction installs this bridge and destruction installs nullptr, so the object must
    // outlive every engine call made through it.
    RecordingBridge() { engine::setEngineBridge(this); }
    ~RecordingBridge() override { engine::setEngineBridge(nullptr); }

    // Calls whose text starts with `prefix`, in order.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const {
        std::vector<std::string> result;
        for (const auto& call : calls) {
            if (call.rfind(prefix, 0) == 0) result.push_back(call);
        }
        return result;
    }
    size_t count(const std::string& call) const {
        size_t n = 0;
        // Counts whole-line matches only, unlike callsStartingWith.
        for (const auto& c : calls) n += c == call;
        return n;
    }

    void createScriptEngine() override { calls.push_back("createScriptEngine"); }
    void cleanupScriptEngine() override {
        calls.push_back("cleanupScriptEngine");
        valid = false;
        // Dropping queued callbacks keeps them from running at the next start.
        _registerCallbacks.clear();
    }
    void destroyScriptEngine() override {
        calls.push_back("destroyScriptEngine");
        valid = false;
    }
    bool isScriptEngineValid() override { return valid; }
    void addRegisterCallback(std::function<bool()> callback) override {
        calls.push_back("addRegisterCallback");
        _registerCallbacks.push_back(std::move(callback));
    }
    bool evalString(const std::string& script) override {
        evaluated.push_back(script);
        return true;
    }
    // Calls of script functions: the name, then each argument.
    std::vector<std::vector<std::string>> scriptCalls;
    bool callScriptFunction(const std::string& name, const std::vector<std::string>& arguments) override {
        std::vector<std::string> call{name};
        call.insert(call.end(), arguments.begin(), arguments.end());
        scriptCalls.push_back(std::move(call));
        return true;
    }
    void pumpScriptTasks() override {}

    void setScriptDecryptKey(const std::string& key) override { calls.push_back("setScriptDecryptKey:" + key); }
    void initFileOperationDelegate() override { calls.push_back("initFileOperationDelegate"); }
    void setExceptionCallback(ExceptionCallback callback) override {
        calls.push_back("setExceptionCallback");
        exceptionCallback = std::move(callback);
    }
    void registerAllModules() override { calls.push_back("registerAllModules"); }
    bool startScriptEngine() override {
        calls.push_back("startScriptEngine");
        if (!startResult) return false;
        // The queue is moved out and then cleared, since a moved-from vector's state is
        // unspecified. Callbacks that register more while running add to a fresh queue, not the
        // one being walked. The first callback to return false stops the start, leaving valid
        // false and the rest of the moved list unrun.
        auto callbacks = std::move(_registerCallbacks);
        _registerCallbacks.clear();
        for (auto& callback : callbacks) {
            if (!callback()) return false;
        }
        valid = true;
        return true;
    }
    bool runScriptFiles(const std::vector<std::string>& paths, std::string* failedPath) override {
        std::string line = "runScriptFiles";
        for (const auto& path : paths) line += " " + path;
        calls.push_back(line);
        // On failure the last path is reported as the one that failed, and only when paths is
        // non-empty; a test using runResult = false must pass a non-null failedPath.
        if (!runResult && !paths.empty()) *failedPath = paths.back();
        return runResult;
    }
    void addClassRegistryCleanupHook() override { calls.push_back("addClassRegistryCleanupHook"); }

    void initDispatcher() override { calls.push_back("initDispatcher"); }
    void destroyDispatcher() override { calls.push_back("destroyDispatcher"); }
    void dispatchTouchEvent(const engine::TouchEvent& event) override {
        // The event type is recorded as its integer value.
        calls.push_back("touch:" + std::to_string(static_cast<int>(event.type)));
        touches.push_back(event);
    }
    void dispatchTickEvent(float dt) override {
        calls.push_back("tick");
        ticks.push_back(dt);
        if (onTick) onTick();
    }
    void dispatchResizeEvent(int width, int height) override {
        calls.push_back("resize:" + std::to_string(width) + "x" + std::to_string(height));
    }
    void dispatchOrientationChangeEvent(int rotation) override {
        calls.push_back("orientation:" + std::to_string(rotation));
    }
    void dispatchOnPauseEvent() override { calls.push_back("pause"); }
    void dispatchOnResumeEvent() override { calls.push_back("resume"); }

    void initGpuConfiguration() override { calls.push_back("initGpuConfiguration"); }
    void resetGLStateCache() override { calls.push_back("resetGLStateCache"); }
    void endAudio() override { calls.push_back("endAudio"); }
    void rescheduleAudio() override { calls.push_back("rescheduleAudio"); }

private:
    std::vector<std::function<bool()>> _registerCallbacks;
};

}  // namespace testing_support
