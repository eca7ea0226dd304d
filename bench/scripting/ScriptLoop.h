#pragma once

// A script loop for binding benchmarks: each iteration evaluates one function whose loop runs
// `body` `calls` times, adding to `s`, and returns `s`. The final sum must come out as `expected`,
// so a call that failed cannot look fast. Each repetition starts from a collected heap (see
// collectBeforeTiming).

#include <benchmark/benchmark.h>

#include <string>

#include "engine/scripting/jswrapper/v8/SeApi.h"

namespace benchsupport {

// A full collection of the script engine's heap, before a repetition's timing: the collections
// the timed loop triggers then come at the same points in every repetition, instead of wherever
// the garbage of earlier repetitions and benchmarks left the heap. (A repetition of a few dozen
// iterations that happened to hold one more full collection took up to 20 times as long.)
inline void collectBeforeTiming() { se::ScriptEngine::getInstance()->garbageCollect(); }

inline void runScriptLoop(benchmark::State& state, const char* body, int calls, double expected) {
    const std::string code = "(function () { var s = 0; for (var i = 0; i < " + std::to_string(calls) + "; ++i) { " +
                             body + " } return s; })()";
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    se::Value r;
    collectBeforeTiming();
    for (auto _ : state) {
        engine->evalString(code.c_str(), -1, &r);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * calls);
    engine->pumpMessageLoop();
    if (!r.isNumber() || r.toNumber() != expected) state.SkipWithError("the loop's calls did not all succeed");
}

}  // namespace benchsupport
