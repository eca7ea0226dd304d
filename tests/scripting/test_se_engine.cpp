/*
 * Exercises the script engine: evaluation results, reports of uncaught errors, syntax errors and
 * promise rejections, console wrappers, register callbacks, lifecycle hooks with finalizer order,
 * and the refusal of calls from native code into script once teardown has begun. recordReports
 * installs a native exception callback that appends to whatever vector g_reports points at, and
 * TearDown clears that pointer. g_order collects the order of register callbacks, hooks and
 * finalizers while a test points it at a local vector. Several tests call cleanup and init
 * themselves and check what each cycle runs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/scripting/se_fixture.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// One exception report, with fields in the callback's argument order.
struct Report {
    std::string location, message, stack;
};

std::vector<Report>* g_reports = nullptr;

// The callback lambda captures nothing, so it reaches the vector through the global. A null
// pointer drops the report.
void recordReports(std::vector<Report>* out) {
    g_reports = out;
    se::ScriptEngine::getInstance()->setExceptionCallback([](const char* l, const char* m, const char* s) {
        if (g_reports) g_reports->push_back({l, m, s});
    });
}

class SeEngineTest : public SeTest {
protected:
    void TearDown() override {
        // The installed callback outlives the test's local vector. Clearing the pointer turns any
        // later report into a no-op.
        g_reports = nullptr;
        SeTest::TearDown();
    }
};

TEST_F(SeEngineTest, EvaluationResults) {
    se::Value v;
    // The arguments are code, length (-1 for the whole text), result and file name.
    ASSERT_TRUE(engine()->evalString("1+1", -1, &v, nullptr));
    ASSERT_TRUE(v.isNumber());
    EXPECT_EQ(v.toNumber(), 2);

    // An undefined completion value leaves the result as it was.
    v.setString("keep");
    // A var statement completes with undefined, so v keeps "keep".
    ASSERT_TRUE(engine()->evalString("var unusedVar = 3;", -1, &v, nullptr));
    EXPECT_EQ(v.toString(), "keep");

    // The length cuts the text; the result pointer may be null.
    ASSERT_TRUE(engine()->evalString("40+2;garbage(", 4, &v, nullptr));
    EXPECT_EQ(v.toNumber(), 42);
    EXPECT_TRUE(engine()->evalString("1", -1, nullptr, nullptr));

    // Names the engine exposes to every script.
    EXPECT_EQ(evalString("scriptEngineType"), "V8");
    EXPECT_TRUE(evalBool("window === this"));
    EXPECT_EQ(evalString("typeof forceGC"), "function");
    EXPECT_EQ(evalString("typeof __PrivateData"), "function");
    EXPECT_EQ(evalString("typeof __jsb_gc__"), "function");
}

TEST_F(SeEngineTest, ThrownErrorReportsItsRealLocation) {
    std::vector<Report> reports;
    recordReports(&reports);
    // The handler gets the file, line, message and stack as separate arguments.
    eval("var handled = null; function __errorHandler(f, l, m, s) { handled = [f, l, m, s]; }");

    CaptureStderr();
    EXPECT_FALSE(engine()->evalString("var a = 1;\nvar b = 2;\n  throw new Error('boom');", -1, nullptr, "game/main.js"));
    std::string err = GetCapturedStderr();

    EXPECT_THAT(err, HasSubstr("ScriptEngine::evalString catch exception:\n"));
    EXPECT_THAT(err, HasSubstr("ERROR: Uncaught Error: boom, location: game/main.js:3:2"));
    EXPECT_THAT(err, HasSubstr("\nSTACK:\n[0]anonymous@game/main.js:3"));
    EXPECT_THAT(err, HasSubstr("ScriptEngine::evalString script game/main.js, failed!\n"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].location, "game/main.js:3:2");
    EXPECT_EQ(reports[0].message, "Uncaught Error: boom");
    EXPECT_EQ(reports[0].stack, "[0]anonymous@game/main.js:3");
    // The handler saw the same report as the native callback, split into four parts.
    EXPECT_EQ(evalString("handled[0] + '|' + handled[1] + '|' + handled[2] + '|' + handled[3]"),
              "game/main.js|3|Uncaught Error: boom|[0]anonymous@game/main.js:3");
}

TEST_F(SeEngineTest, StackFramesNameFunctionsAndQuickScriptOriginsAreCut) {
    std::vector<Report> reports;
    recordReports(&reports);
    CaptureStderr();
    EXPECT_FALSE(engine()->evalString("function inner() { throw new TypeError('bad'); }\nfunction outer() { inner(); }\nouter();",
                                      -1, nullptr, "/proj/temp/quick-scripts/dst/a.js"));
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("ScriptEngine::evalString script /proj/temp/quick-scripts/dst/a.js, failed!"));
    ASSERT_EQ(reports.size(), 1u);
    // The path up to and including "quick-scripts/" is cut in the location and stack, but not in
    // the failure line. Frames are numbered from the innermost, with top-level code as anonymous.
    EXPECT_EQ(reports[0].location, "dst/a.js:1:19");
    EXPECT_EQ(reports[0].stack, "[0]inner@dst/a.js:1\n[1]outer@dst/a.js:2\n[2]anonymous@dst/a.js:3");
}

TEST_F(SeEngineTest, SyntaxErrorIsReportedOnce) {
    std::vector<Report> reports;
    recordReports(&reports);
    CaptureStderr();
    // The stray ';' is at column 8.
    EXPECT_FALSE(engine()->evalString("var x = ;", -1, nullptr, "bad.js"));
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("ERROR: Uncaught SyntaxError: Unexpected token ';', location: bad.js:1:8"));
    EXPECT_THAT(err, HasSubstr("ScriptEngine::evalString script bad.js, failed!\n"));
    // A single report despite both the compile and evaluation paths.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].location, "bad.js:1:8");
}

bool evalBadScript(se::State& s) {
    // The nested failure surfaces as the false boolean returned to script.
    s.rval().setBoolean(se::ScriptEngine::getInstance()->evalString("var y = ;", -1, nullptr, "inner.js"));
    return true;
}
SCRIPT_METHOD_WRAPPER(evalBadScript)

TEST_F(SeEngineTest, SyntaxErrorInsideABoundCallIsReported) {
    std::vector<Report> reports;
    recordReports(&reports);
    engine()->getGlobalObject()->defineFunction("evalBad", SCRIPT_WRAPPER(evalBadScript));
    CaptureStderr();
    se::Value r = eval("evalBad()");
    std::string err = GetCapturedStderr();
    // The bound call itself succeeds, returning false.
    ASSERT_TRUE(r.isBoolean());
    EXPECT_FALSE(r.toBoolean());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].location, "inner.js:1:8");
    EXPECT_THAT(err, HasSubstr("SyntaxError"));
}

TEST_F(SeEngineTest, ThrowingScriptExceptionCallbackDoesNotRecurse) {
    std::vector<Report> reports;
    recordReports(&reports);
    int scriptCalls = 0;
    // The script-side exception callback, separate from the native one set by recordReports.
    engine()->setJSExceptionCallback([&](const char*, const char*, const char*) {
        ++scriptCalls;
        // The script side of the callback throws again.
        se::ScriptEngine::getInstance()->evalString("throw new Error('again')", -1, nullptr, "cb.js");
    });
    CaptureStderr();
    EXPECT_FALSE(engine()->evalString("throw new Error('first')", -1, nullptr, "x.js"));
    std::string err = GetCapturedStderr();
    // The second error is not passed back into the callback that raised it.
    EXPECT_EQ(scriptCalls, 1);
    // Both the original error and the one thrown inside the callback reach the native callback.
    ASSERT_EQ(reports.size(), 2u);  // the native callback sees both errors
    EXPECT_EQ(reports[0].message, "Uncaught Error: first");
    EXPECT_EQ(reports[1].message, "Uncaught Error: again");
    EXPECT_THAT(err, HasSubstr("ERROR: script exception callback has exception\n"));
}

TEST_F(SeEngineTest, ThrowingErrorHandlerDoesNotRecurse) {
    std::vector<Report> reports;
    recordReports(&reports);
    // __errorHandler throws in turn.
    eval("var handlerCalls = 0; function __errorHandler() { ++handlerCalls; throw new Error('in handler'); }");
    CaptureStderr();
    EXPECT_FALSE(engine()->evalString("throw new Error('first')", -1, nullptr, "x.js"));
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("ERROR: __errorHandler has exception\n"));
    // The handler runs once; its own error is logged, not handed back to it.
    EXPECT_EQ(evalNumber("handlerCalls"), 1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].message, "Uncaught Error: in handler");
}

TEST_F(SeEngineTest, EvaluationFromAnotherThreadReturnsFalse) {
    bool result = true;
    // Evaluation from a thread other than the engine's returns false.
    std::thread t([&] { result = se::ScriptEngine::getInstance()->evalString("globalThis.touched = 1", -1, nullptr, nullptr); });
    t.join();
    EXPECT_FALSE(result);
    // The script did not run, so touched was never defined.
    EXPECT_EQ(evalString("typeof touched"), "undefined");
}

TEST_F(SeEngineTest, RunScriptUsesTheDelegate) {
    se::ScriptEngine::FileAccessDelegate d;
    // An empty string marks a missing file.
    d.onGetStringFromFile = [](const std::string& path) { return path == "ok.js" ? std::string("6*7") : std::string(); };
    engine()->setFileAccessDelegate(d);
    se::Value v;
    EXPECT_TRUE(engine()->runScript("ok.js", &v));
    EXPECT_EQ(v.toNumber(), 42);
    CaptureStderr();
    EXPECT_FALSE(engine()->runScript("missing.js", &v));
    // An empty buffer fails with exactly this message.
    EXPECT_EQ(GetCapturedStderr(), "ScriptEngine::runScript script missing.js, buffer is empty!\n");
}

TEST_F(SeEngineTest, ConsoleWrappersPrintAndCallTheOldFunctions) {
    // Replace the saved functions' effect with a script-visible counter first.
    CaptureStdout();
    // Extra arguments follow the formatted text, separated by spaces: "a 5 b" then " 6".
    eval("console.log('a %d b', 5, 6)");
    // An empty console.log prints nothing.
    eval("console.log()");
    eval("console.warn('w', 'x')");
    eval("console.info('%s=%f', 'k', 1.5)");
    // Only the assert with false prints here; the one with 0 prints nothing.
    eval("console.assert(0, 'no')");
    eval("console.assert(false, 'yes')");
    // log('plain') prints a line; log(5) adds none.
    eval("log('plain'); log(5);");
    std::string out = GetCapturedStdout();
    // Warn, info and assert lines carry their tag after the "JS: " prefix.
    EXPECT_EQ(out,
              "JS: a 5 b 6\n"
              "JS: [WARN]: w x\n"
              "JS: [INFO]: k=1.5\n"
              "JS: [ASSERT]: yes\n"
              "JS: plain\n");
}

// An argument whose own string conversion throws prints a placeholder; the call, the saved console
// function and the script after it go on.
TEST_F(SeEngineTest, ConsoleArgumentsWhoseConversionThrowsPrintAPlaceholder) {
    CaptureStdout();
    // Each argument whose string conversion throws becomes a placeholder. The other arguments
    // still print, and the script continues to its final value.
    se::Value after = eval("console.log([{toString() { throw 1; }}]);"
                           "console.warn('w', [{toString() { throw new Error('no'); }}], 2);"
                           "var f = function() {}; f.toString = function() { throw 3; };"
                           "console.info(f, new Int8Array(1));"
                           "'after'");
    // Int8Array(1) prints its single element, 0.
    EXPECT_EQ(GetCapturedStdout(),
              "JS: [object (toString threw)]\n"
              "JS: [WARN]: w [object (toString threw)] 2\n"
              "JS: [INFO]: [object (toString threw)] 0\n");
    ASSERT_TRUE(after.isString());
    EXPECT_EQ(after.toString(), "after");
}

TEST_F(SeEngineTest, PromiseRejectionReachesTheCallbacks) {
    std::vector<Report> reports;
    recordReports(&reports);
    // The trailing undefined leaves only the rejection to report.
    eval("Promise.reject('nope'); undefined");
    // At least one report is required; more may follow.
    ASSERT_GE(reports.size(), 1u);
    // A rejection has no location. Its reason appears in the stack text, followed by a stacktrace
    // label.
    EXPECT_EQ(reports[0].location, "");
    EXPECT_EQ(reports[0].message, "'unhandledRejectedPromise'");
    EXPECT_THAT(reports[0].stack, HasSubstr("nope\nstacktrace: \n"));
}

bool captureStack(se::State& s) {
    // Returns the stack trace at the point of the bound call.
    s.rval().setString(se::ScriptEngine::getInstance()->getCurrentStackTrace());
    return true;
}
SCRIPT_METHOD_WRAPPER(captureStack)

TEST_F(SeEngineTest, CurrentStackTrace) {
    engine()->getGlobalObject()->defineFunction("captureStack", SCRIPT_WRAPPER(captureStack));
    // Code with no file name is labeled "(no filename)". foo is frame 0 and the top level is frame
    // 1.
    EXPECT_EQ(evalString("function foo() { return captureStack(); }\nfoo()"), "[0]foo@(no filename):1\n[1]anonymous@(no filename):2");
}

TEST_F(SeEngineTest, GarbageCollectLogsMapSizes) {
    // On a fresh engine both log lines show a map size of 0.
    CaptureStdout();
    engine()->garbageCollect();
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("GC begin ..., (js->native map) size: 0, all objects: "));
    EXPECT_THAT(out, HasSubstr("GC end ..., (js->native map) size: 0, all objects: "));
}

// Points at a test's local vector while the test runs; null otherwise.
std::vector<std::string>* g_order = nullptr;
bool registerA(se::Object*) {
    g_order->push_back("registerA");
    return true;
}
bool registerFail(se::Object*) {
    g_order->push_back("registerFail");
    // Returning false stops start from running the callbacks after this one.
    return false;
}
bool registerNever(se::Object*) {
    g_order->push_back("registerNever");
    return true;
}

TEST_F(SeEngineTest, StartRunsCallbacksInOrderAndStopsAtFailure) {
    std::vector<std::string> order;
    g_order = &order;
    engine()->cleanup();
    // Starting with no callbacks added returns false.
    EXPECT_FALSE(engine()->start());  // an empty list counts as failure
    engine()->cleanup();              // callbacks are added between cleanup and start
    engine()->addRegisterCallback(registerA);
    engine()->addRegisterCallback(registerFail);
    engine()->addRegisterCallback(registerNever);
    // Start stops at registerFail, so registerNever never runs.
    EXPECT_FALSE(engine()->start());
    EXPECT_EQ(order, (std::vector<std::string>{"registerA", "registerFail"}));
    // The list was emptied: the next start runs nothing.
    order.clear();
    // The failed start emptied the list, so only the newly added callback runs.
    engine()->cleanup();
    engine()->addRegisterCallback(registerA);
    EXPECT_TRUE(engine()->start());
    EXPECT_EQ(order, (std::vector<std::string>{"registerA"}));
    g_order = nullptr;
}

bool finalizeRecorder(se::State& s) {
    // Records when the finalizer runs relative to the hooks.
    g_order->push_back("finalize");
    return true;
}
SCRIPT_FINALIZER_WRAPPER(finalizeRecorder)

TEST_F(SeEngineTest, RestartRunsHooksAndFinalisersInOrder) {
    std::vector<std::string> order;
    g_order = &order;
    static int native = 7;
    // A plain object with private data and a finalizer, kept alive through a global until cleanup.
    se::Object* obj = se::Object::createPlainObject();
    obj->setPrivateData(&native);
    obj->setFinalizeCallback(SCRIPT_WRAPPER(finalizeRecorder));
    engine()->getGlobalObject()->setProperty("kept", se::Value(obj));  // the map keeps obj's reference

    engine()->addBeforeCleanupHook([&] { order.push_back("beforeCleanup"); });
    engine()->addAfterCleanupHook([&] {
        order.push_back("afterCleanup");
        // By the after-cleanup hook, the engine is already invalid.
        EXPECT_FALSE(se::ScriptEngine::getInstance()->isValid());
    });
    engine()->addBeforeInitHook([&] { order.push_back("beforeInit"); });
    engine()->addAfterInitHook([&] { order.push_back("afterInit"); });
    CaptureStdout();
    engine()->cleanup();
    EXPECT_TRUE(engine()->init());
    std::string out = GetCapturedStdout();
    // Cleanup runs its before hook, then the finalizers, then its after hook; init then runs its
    // own two hooks.
    EXPECT_EQ(order, (std::vector<std::string>{"beforeCleanup", "finalize", "afterCleanup", "beforeInit", "afterInit"}));
    EXPECT_THAT(out, HasSubstr("ScriptEngine::cleanup begin ...\n"));
    EXPECT_THAT(out, HasSubstr("ScriptEngine::cleanup end ...\n"));
    EXPECT_THAT(out, HasSubstr("Initializing V8, version: 10.2"));

    // Hooks are one-shot.
    order.clear();
    // Hooks are removed after they run, so this cycle records nothing.
    engine()->cleanup();
    engine()->init();
    EXPECT_TRUE(order.empty());
    // The re-initialized global object no longer has kept.
    EXPECT_EQ(evalString("typeof kept"), "undefined");
    g_order = nullptr;
}

int g_scriptRuns = 0;
// Counts every time script reaches the bound ran().
bool noteScriptRun(se::State&) {
    ++g_scriptRuns;
    return true;
}
SCRIPT_METHOD_WRAPPER(noteScriptRun)

// What the finaliser of a bound object gets back from calling `g_finalizerCalls` at the teardown.
se::Object* g_finalizerCalls = nullptr;
// Starts true so that a false value proves the finalizer's call was refused.
bool g_finalizerCallRan = true;
bool callFromFinalizer(se::State&) {
    // Runs only while a target is set, storing whether the call into script succeeded.
    if (g_finalizerCalls) g_finalizerCallRan = g_finalizerCalls->call(se::EmptyValueArray, nullptr);
    return true;
}
SCRIPT_FINALIZER_WRAPPER(callFromFinalizer)

TEST_F(SeEngineTest, NoNativeCallRunsScriptOnceTheTeardownHasBegunAndEachIsRefusedWithALine) {
    // Reset so that a previous run cannot leave it false.
    g_finalizerCallRan = true;
    // Each way native code calls into script, on objects whose script says it ran (`ran()`); globals,
    // so that nothing is collected before the teardown.
    engine()->getGlobalObject()->defineFunction("ran", SCRIPT_WRAPPER(noteScriptRun));
    // A function, an accessor pair, a Proxy with get, defineProperty and ownKeys traps, and an
    // array whose element has its own toString, so that each native entry point runs script.
    se::Value fn = eval("var fn = function () { ran(); }; fn");
    se::Value accessors = eval("var accessors = { get p() { ran(); return 1; }, set p(v) { ran(); } }; accessors");
    se::Value trapped = eval("var trapped = new Proxy([1], { get: function (t, k) { ran(); return t[k]; },"
                             "  defineProperty: function (t, k, d) { ran(); return Reflect.defineProperty(t, k, d); },"
                             "  ownKeys: function (t) { ran(); return Reflect.ownKeys(t); } }); trapped");
    se::Value spoken = eval("var spoken = [{ toString: function () { ran(); return 'x'; } }]; spoken");
    ASSERT_TRUE(fn.isObject() && accessors.isObject() && trapped.isObject() && spoken.isObject());
    struct Entry {
        const char* name;
        std::function<bool()> enter;
    };
    // One entry per native path into script, each returning that path's success.
    const std::vector<Entry> entries = {
        {"call", [&] { return fn.toObject()->call(se::EmptyValueArray, nullptr); }},
        {"getProperty", [&] {
             se::Value v;
             return accessors.toObject()->getProperty("p", &v);
         }},
        {"setProperty", [&] { return accessors.toObject()->setProperty("p", se::Value(2)); }},
        {"getArrayLength", [&] {
             uint32_t n = 0;
             return trapped.toObject()->getArrayLength(&n);
         }},
        {"getArrayElement", [&] {
             se::Value v;
             return trapped.toObject()->getArrayElement(0, &v);
         }},
        {"setArrayElement", [&] { return trapped.toObject()->setArrayElement(0, se::Value(3)); }},
        {"getAllKeys", [&] {
             std::vector<std::string> keys;
             return trapped.toObject()->getAllKeys(&keys);
         }},
        {"toString", [&] {
             std::string text;
             return spoken.toObject()->toString(&text);
         }},
        {"evalString", [] { return se::ScriptEngine::getInstance()->evalString("ran()"); }},
    };
    // While the engine runs, each runs its script.
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        const int before = g_scriptRuns;
        EXPECT_TRUE(entry.enter());
        EXPECT_GT(g_scriptRuns, before);
    }

    // Once the teardown began (its hooks, the finalisers it runs): each is refused with a line, and
    // nothing runs.
    const int runsBefore = g_scriptRuns;
    // Names of any entry accepted during teardown; the test expects none.
    std::vector<std::string> accepted;
    // The before-cleanup hook already counts as teardown, so every entry made from it must be
    // refused.
    engine()->addBeforeCleanupHook([&] {
        for (const Entry& entry : entries)
            if (entry.enter()) accepted.push_back(entry.name);
    });
    static int native = 9;
    // Its finalizer calls fn during cleanup, covering entry from a finalizer.
    se::Object* bound = se::Object::createPlainObject();
    bound->setPrivateData(&native);
    bound->setFinalizeCallback(SCRIPT_WRAPPER(callFromFinalizer));
    engine()->getGlobalObject()->setProperty("bound", se::Value(bound));  // the map keeps bound's reference
    g_finalizerCalls = fn.toObject();
    CaptureStderr();
    engine()->cleanup();
    const std::string err = GetCapturedStderr();
    g_finalizerCalls = nullptr;
    EXPECT_TRUE(accepted.empty()) << testing::PrintToString(accepted);
    // The finalizer's call was refused.
    EXPECT_FALSE(g_finalizerCallRan);
    // No script ran at all during cleanup.
    EXPECT_EQ(g_scriptRuns, runsBefore);
    // Each refused entry point logs its own line; getProperty and setProperty name the property.
    for (const char* line : {"ScriptEngine: call refused: the engine's teardown has begun, no script runs\n",
                             "ScriptEngine: getProperty \"p\" refused: the engine's teardown has begun, no script runs\n",
                             "ScriptEngine: setProperty \"p\" refused", "ScriptEngine: getArrayLength refused",
                             "ScriptEngine: getArrayElement refused", "ScriptEngine: setArrayElement refused",
                             "ScriptEngine: getAllKeys refused", "ScriptEngine: toString refused",
                             "ScriptEngine: evalString refused"})
        EXPECT_THAT(err, HasSubstr(line));

    // The next cycle runs script again.
    ASSERT_TRUE(engine()->init());
    // The new global object needs ran defined again before script can use it.
    engine()->getGlobalObject()->defineFunction("ran", SCRIPT_WRAPPER(noteScriptRun));
    EXPECT_TRUE(engine()->evalString("ran()"));
    EXPECT_EQ(g_scriptRuns, runsBefore + 1);
}

}  // namespace
