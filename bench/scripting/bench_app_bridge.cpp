// The app's way in and out of scripts.
//
// In: a reflection-bridge call from a script loop to a registered class method taking two numbers
// and answering one, against a plain bound function that takes the same four arguments (the two
// names as strings and the two numbers) and does the same work. Each iteration runs kCalls calls.
//
// Out: a native answer reaching a script function as data (the function called with the event name
// and the payload as String arguments) against evaluating the one-line script that carries the same
// payload inside a string literal, for a 64-byte and a 200 KB payload.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/scripting/ScriptLoop.h"
#include "engine/platform/ScriptEngineBridge.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_objc_bridge.h"
#include "os/services/ServiceRegistry.h"

namespace {

constexpr int kCalls = 10000;

double add(double a, double b) { return a + b + 0.5; }

// The same work through a plain bound function of four arguments.
bool js_plainCall(se::State& s) {
    SCRIPT_REQUIRE_ARG_COUNT(s, 4);
    std::string className, methodName;
    double a, b;
    SCRIPT_REQUIRE_ARGS(seval_to_std_string(s.args()[0], &className) && seval_to_std_string(s.args()[1], &methodName) &&
                  seval_to_double(s.args()[2], &a) && seval_to_double(s.args()[3], &b));
    s.rval().setNumber(add(a, b));
    return true;
}
SCRIPT_METHOD_WRAPPER(js_plainCall)

bool registerBench(se::Object* global) {
    register_objc_bridge_class(global);
    global->defineFunction("plainCall", SCRIPT_WRAPPER(js_plainCall));
    se::ScriptEngine::getInstance()->evalString(
        "var bridge = new JavaScriptObjCBridge(); var received = 0;"
        "function CallTableFunc(event, payload) { received += payload.length; }");
    return true;
}

engine::ScriptEngineBridge g_bridge;

void startEngine() {
    static bool started = false;
    if (started) return;
    started = true;
    engine::os::ServiceRegistry::shared().registerClassMethod("BenchMath", "add:to:",
                                                              engine::os::ClassMethod::of(&add));
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->addRegisterCallback(registerBench);
    engine->start();
}

void runLoop(benchmark::State& state, const char* body) {
    startEngine();
    benchsupport::runScriptLoop(state, body, kCalls, (kCalls - 1.0) * kCalls / 2 + 1.5 * kCalls);
}

void BM_BridgeStaticMethod(benchmark::State& state) {
    runLoop(state, "s += bridge.callStaticMethod('BenchMath', 'add:to:', i, 1);");
}
void BM_PlainBoundFourArguments(benchmark::State& state) {
    runLoop(state, "s += plainCall('BenchMath', 'add:to:', i, 1);");
}
BENCHMARK(BM_BridgeStaticMethod);
BENCHMARK(BM_PlainBoundFourArguments);

// A payload of the size asked for: JSON-like text without quotes of either kind.
std::string payload(size_t size) {
    std::string text;
    while (text.size() < size) text += "{key:1,abc:xyz}";
    text.resize(size);
    return text;
}

double receivedSoFar() {
    se::Value v;
    se::ScriptEngine::getInstance()->evalString("received", -1, &v);
    return v.isNumber() ? v.toNumber() : -1;
}

// Answers of a total size the engine collects several times over (its external-memory limit is 64 MB).
constexpr double kWarmUpBytes = 256.0 * 1024 * 1024;

void BM_AnswerAsData(benchmark::State& state) {
    startEngine();
    const std::vector<std::string> arguments = {"onRecordFinish", payload(static_cast<size_t>(state.range(0)))};
    // A long answer's copy lives until the engine collects its string, once the copies add up past the
    // engine's limit: until the process has held that much once, every copy lands on fresh pages (a
    // page fault and zero-filling per 4 KB, several times the call's own cost), so the first
    // repetition ran up to eight times slower than the next ones. Every repetition starts after
    // enough answers that the memory they take is the process's own already.
    const int warmUp = std::max(100, static_cast<int>(kWarmUpBytes / static_cast<double>(state.range(0))));
    for (int i = 0; i < warmUp; ++i) g_bridge.callScriptFunction("CallTableFunc", arguments);
    double before = receivedSoFar();
    benchsupport::collectBeforeTiming();
    for (auto _ : state) g_bridge.callScriptFunction("CallTableFunc", arguments);
    if (receivedSoFar() - before != static_cast<double>(state.iterations()) * state.range(0))
        state.SkipWithError("not every answer arrived");
}

void BM_AnswerEvaluated(benchmark::State& state) {
    startEngine();
    const std::string line = "CallTableFunc(\"onRecordFinish\",'" + payload(static_cast<size_t>(state.range(0))) + "');";
    double before = receivedSoFar();
    benchsupport::collectBeforeTiming();
    for (auto _ : state) g_bridge.evalString(line);
    if (receivedSoFar() - before != static_cast<double>(state.iterations()) * state.range(0))
        state.SkipWithError("not every answer arrived");
}
BENCHMARK(BM_AnswerAsData)->Arg(64)->Arg(200 * 1024);
BENCHMARK(BM_AnswerEvaluated)->Arg(64)->Arg(200 * 1024);

}  // namespace

BENCHMARK_MAIN();
