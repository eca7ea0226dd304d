/*
 * Drives EventDispatcher from native code and checks what reaches scripts. Touch, tick, resize,
 * orientation, pause and resume go to handlers on jsb and to the global gameTick, and native
 * listeners registered by name receive custom events, pause and resume included. Each test
 * installs handlers with eval, dispatches from C++ and reads the recorded globals back. The checks
 * pin down object reuse (one touches array, pooled touch objects, one resize and one orientation
 * object), the caching of gameTick, listener ids, removal during dispatch, and the dropping of
 * events while the engine is cleaned up.
 */
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "jsb_fixture.h"

using engine::CustomEvent;
using engine::EventDispatcher;
using engine::TouchEvent;
using engine::TouchPoint;

namespace {

// Point i sits at (10.5 + i, 20.25 + i) with id i, so the last id in an event of three touches is
// 2.
TouchEvent makeTouches(TouchEvent::Type type, int count) {
    TouchEvent ev;
    ev.type = type;
    for (int i = 0; i < count; ++i) {
        TouchPoint t;
        t.x = 10.5f + static_cast<float>(i);
        t.y = 20.25f + static_cast<float>(i);
        t.id = i;
        ev.touches.push_back(t);
    }
    return ev;
}

}  // namespace

using EventDispatcherTest = JsbTest;

// Each call records the array and its first element, so identity across events can be compared
// afterwards, along with values read at call time.
TEST_F(EventDispatcherTest, TouchTypesReachTheirHandlersThroughOneReusedArray) {
    eval("var calls = [];"
         "['onTouchStart','onTouchMove','onTouchEnd','onTouchCancel'].forEach(function(n) {"
         "  jsb[n] = function(touches) {"
         "    calls.push({ name: n, n: touches.length, arr: touches, first: touches[0],"
         "                 id: touches[touches.length - 1].identifier,"
         "                 x: touches[0].clientX, y: touches[0].clientY,"
         "                 px: touches[0].pageX, py: touches[0].pageY });"
         "  };"
         "});");

    EventDispatcher::dispatchTouchEvent(makeTouches(TouchEvent::Type::BEGIN, 3));
    EventDispatcher::dispatchTouchEvent(makeTouches(TouchEvent::Type::MOVE, 1));
    EventDispatcher::dispatchTouchEvent(makeTouches(TouchEvent::Type::END, 2));
    EventDispatcher::dispatchTouchEvent(makeTouches(TouchEvent::Type::CANCEL, 1));

    // The name, length and last identifier are copied at call time, so an event of three touches
    // gives onTouchStart:3:2.
    EXPECT_EQ(evalString("calls.map(function(c) { return c.name + ':' + c.n + ':' + c.id; }).join(',')"),
              "onTouchStart:3:2,onTouchMove:1:0,onTouchEnd:2:1,onTouchCancel:1:0");
    // One array and one pooled object per slot, reused for every event.
    EXPECT_TRUE(evalBool("calls.every(function(c) { return c.arr === calls[0].arr && c.first === calls[0].first; })"));
    // calls[1].arr is the shared array, read after all four events, so its length is that of the
    // last event, the cancel with 1 touch.
    EXPECT_EQ(evalNumber("calls[1].arr.length"), 1);
    // clientX and pageX both carry the native x, and clientY and pageY both carry the native y.
    EXPECT_EQ(evalNumber("calls[0].x"), 10.5);
    EXPECT_EQ(evalNumber("calls[0].y"), 20.25);
    EXPECT_EQ(evalNumber("calls[0].px"), 10.5);
    EXPECT_EQ(evalNumber("calls[0].py"), 20.25);
}

// Handlers that are absent or not functions are skipped without error on every dispatch path. A
// gameTick that was undefined or not a function is looked up again on the next tick, so a function
// assigned later counts both ticks.
TEST_F(EventDispatcherTest, HandlersThatAreMissingOrNotCallableAreSkipped) {
    // Nothing defined at all, then values of every kind that is not a function.
    auto dispatchAll = [] {
        EventDispatcher::dispatchTouchEvent(makeTouches(TouchEvent::Type::BEGIN, 1));
        EventDispatcher::dispatchTouchEvent(makeTouches(TouchEvent::Type::MOVE, 1));
        EventDispatcher::dispatchTickEvent(0.016f);
        EventDispatcher::dispatchResizeEvent(100, 200);
        EventDispatcher::dispatchOrientationChangeEvent(90);
        EventDispatcher::dispatchOnPauseEvent();
        EventDispatcher::dispatchOnResumeEvent();
    };
    dispatchAll();
    // One chained assignment sets every handler and gameTick, in turn, to a number, a string, a
    // plain object, null and true.
    for (const char* value : {"5", "'text'", "({})", "null", "true"}) {
        eval(std::string("jsb.onTouchStart = jsb.onTouchMove = jsb.onResize = jsb.onOrientationChanged ="
                         " jsb.onPause = jsb.onResume = gameTick = ") + value + ";");
        dispatchAll();
    }
    // A gameTick defined after the first ticks is found by the next one.
    eval("var ticks = 0; gameTick = function(ms) { ticks++; };");
    EventDispatcher::dispatchTickEvent(0.016f);
    EventDispatcher::dispatchTickEvent(0.016f);
    EXPECT_EQ(evalNumber("ticks"), 2);
}

// gameTick receives the time since the engine started, in milliseconds with whole microseconds,
// not the 1.0 passed to dispatchTickEvent.
TEST_F(EventDispatcherTest, TickPassesEngineMillisecondsWithMicrosecondResolution) {
    eval("var seen = []; function gameTick(ms) { seen.push(ms); }");
    const auto before = std::chrono::steady_clock::now();
    EventDispatcher::dispatchTickEvent(1.0f);
    EventDispatcher::dispatchTickEvent(1.0f);
    const auto after = std::chrono::steady_clock::now();

    const double upper = std::chrono::duration<double, std::milli>(after - engine()->getStartTime()).count();
    const double lower = std::chrono::duration<double, std::milli>(before - engine()->getStartTime()).count();
    const double first = evalNumber("seen[0]");
    const double second = evalNumber("seen[1]");
    // The lower bound is floored to a microsecond (12.3456789 ms becomes 12.345), so a value
    // rounded down to microseconds still passes; the 1e-9 terms absorb float error.
    EXPECT_GE(first, std::floor(lower * 1000) / 1000 - 1e-9);
    EXPECT_LE(second, upper + 1e-9);
    EXPECT_LE(first, second);
    // Whole microseconds.
    EXPECT_NEAR(first * 1000, std::round(first * 1000), 1e-6);
    // The tick function is cached: replacing the global does not change what is called.
    eval("gameTick = function() { seen.push('replaced'); };");
    // Once found, the function is kept: the replacement never runs, and the third entry is still a
    // number pushed by the original.
    EventDispatcher::dispatchTickEvent(1.0f);
    EXPECT_EQ(evalNumber("typeof seen[2] === 'number' ? 1 : 0"), 1);
}

TEST_F(EventDispatcherTest, ResizeAndOrientationFillTheirReusedEventObjects) {
    EventDispatcher::dispatchResizeEvent(1, 2);  // no handler yet: nothing to call
    eval("var sizes = []; jsb.onResize = function(e) { sizes.push(e); };"
         "var rotations = []; jsb.onOrientationChanged = function(e) { rotations.push(e); };");
    EventDispatcher::dispatchResizeEvent(640, 960);
    EventDispatcher::dispatchResizeEvent(960, 640);
    EventDispatcher::dispatchOrientationChangeEvent(90);
    EventDispatcher::dispatchOrientationChangeEvent(-90);
    // The same event object is passed each time, so after both resizes sizes[0] also reads
    // 960x640. A handler must copy the fields to keep earlier values.
    EXPECT_TRUE(evalBool("sizes.length === 2 && sizes[0] === sizes[1]"));
    EXPECT_EQ(evalString("sizes[1].width + 'x' + sizes[1].height"), "960x640");
    EXPECT_TRUE(evalBool("rotations.length === 2 && rotations[0] === rotations[1] && rotations[1].rotation === -90"));
}

// Native listeners are told first: at pause they read "0:0" and at resume "1:0", so the script
// handlers had not yet run. While the engine is down the listeners still fire and find it invalid.
// After removal, a further pause adds no entry.
TEST_F(EventDispatcherTest, PauseAndResumeTellNativeListenersBeforeTheScripts) {
    eval("var pauses = 0, resumes = 0; jsb.onPause = function() { pauses++; };"
         "jsb.onResume = function() { resumes++; };");
    std::vector<std::string> log;
    auto record = [&log](const CustomEvent& ev) {
        se::Value v;
        const bool valid = engine()->isValid();
        if (valid) engine()->evalString("pauses + ':' + resumes", -1, &v);
        log.push_back(ev.name + "@" + (valid ? v.toString() : std::string("invalid")));
    };
    const uint32_t pauseId = EventDispatcher::addCustomEventListener(engine::kPauseEventName, record);
    const uint32_t resumeId = EventDispatcher::addCustomEventListener(engine::kResumeEventName, record);

    EventDispatcher::dispatchOnPauseEvent();
    EventDispatcher::dispatchOnResumeEvent();
    // One pause and one resume give 1 * 10 + 1 = 11.
    EXPECT_EQ(evalNumber("pauses * 10 + resumes"), 11);

    // While the engine is down only the native listeners hear of it.
    engine()->cleanup();
    EventDispatcher::dispatchOnPauseEvent();
    EventDispatcher::dispatchOnResumeEvent();
    startEngine();

    EventDispatcher::removeCustomEventListener(engine::kPauseEventName, pauseId);
    EventDispatcher::removeCustomEventListener(engine::kResumeEventName, resumeId);
    EventDispatcher::dispatchOnPauseEvent();

    EXPECT_EQ(log, (std::vector<std::string>{"event_on_pause@0:0", "event_on_resume@1:0", "event_on_pause@invalid",
                                             "event_on_resume@invalid"}));
}

// Ids are nonzero and consecutive, and a new CustomEvent has zeroed arguments. Listeners run in
// the order they were added, and removal needs the right name and id together.
TEST_F(EventDispatcherTest, CustomListenerIdsAndRemoval) {
    std::vector<int> calls;
    const uint32_t a = EventDispatcher::addCustomEventListener("ev", [&](const CustomEvent&) { calls.push_back(1); });
    const uint32_t b = EventDispatcher::addCustomEventListener("ev", [&](const CustomEvent&) { calls.push_back(2); });
    EXPECT_NE(a, 0u);
    EXPECT_EQ(b, a + 1);

    CustomEvent ev("ev");
    EXPECT_EQ(ev.arguments[0].integer, 0);
    EXPECT_EQ(ev.arguments[CustomEvent::kArgumentCount - 1].pointer, nullptr);
    EventDispatcher::dispatchCustomEvent(ev);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    // Id 0, an empty name, an unknown id and the wrong name change nothing.
    EventDispatcher::removeCustomEventListener("ev", 0);
    EventDispatcher::removeCustomEventListener("", a);
    EventDispatcher::removeCustomEventListener("ev", b + 1000);
    EventDispatcher::removeCustomEventListener("other", a);
    calls.clear();
    EventDispatcher::dispatchCustomEvent(ev);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    EventDispatcher::removeCustomEventListener("ev", a);
    EventDispatcher::removeCustomEventListener("ev", b);
    calls.clear();
    EventDispatcher::dispatchCustomEvent(ev);
    // A name with no listeners is dispatched without effect.
    EventDispatcher::dispatchCustomEvent(CustomEvent("never-added"));
    EXPECT_TRUE(calls.empty());
}

// During dispatch, a listener removed before its turn is skipped (victim), and a listener may
// remove itself and still finish. One added meanwhile waits for the next dispatch. The guard on
// later stops the second listener from adding more than one.
TEST_F(EventDispatcherTest, ListenersMayRemoveThemselvesAndOthersWhileDispatching) {
    std::vector<std::string> calls;
    uint32_t self = 0, victim = 0, later = 0;
    // The first listener removes itself and the third; it owns a string so that running
    // on after its own removal would touch freed memory.
    std::string tag = "self";
    self = EventDispatcher::addCustomEventListener("ev", [&calls, &victim, &self, tag](const CustomEvent&) {
        EventDispatcher::removeCustomEventListener("ev", self);
        EventDispatcher::removeCustomEventListener("ev", victim);
        calls.push_back(tag);
    });
    EventDispatcher::addCustomEventListener("ev", [&](const CustomEvent&) {
        calls.push_back("second");
        if (!later)
            later = EventDispatcher::addCustomEventListener("ev", [&](const CustomEvent&) { calls.push_back("later"); });
    });
    victim = EventDispatcher::addCustomEventListener("ev", [&](const CustomEvent&) { calls.push_back("victim"); });

    EventDispatcher::dispatchCustomEvent(CustomEvent("ev"));
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "second"}));
    calls.clear();
    EventDispatcher::dispatchCustomEvent(CustomEvent("ev"));
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "later"}));
}

// Events sent between cleanup and start reach no script and leave nothing behind: in the new cycle
// n is 1 + identifier 0 = 1.
TEST_F(EventDispatcherTest, EventsDuringARestartAreDroppedAndTheNextCycleStartsFresh) {
    eval("var n = 0; jsb.onTouchStart = function(t) { n += t.length; globalThis.kept = t; };");
    EventDispatcher::dispatchTouchEvent(makeTouches(TouchEvent::Type::BEGIN, 2));
    EXPECT_EQ(evalNumber("n"), 2);

    engine()->cleanup();
    EventDispatcher::dispatchTouchEvent(makeTouches(TouchEvent::Type::BEGIN, 2));
    EventDispatcher::dispatchTickEvent(0.0f);
    EventDispatcher::dispatchResizeEvent(1, 1);
    EventDispatcher::dispatchOrientationChangeEvent(0);
    EventDispatcher::callJsbObjectFunction("onPause");
    startEngine();

    eval("var n = 0; jsb.onTouchStart = function(t) { n += t.length + t[0].identifier; };");
    EventDispatcher::dispatchTouchEvent(makeTouches(TouchEvent::Type::BEGIN, 1));
    EXPECT_EQ(evalNumber("n"), 1);

    // destroy() outside the hook (the application's destructor) is safe at any time.
    EventDispatcher::destroy();
    EventDispatcher::destroy();
    // After two destroy calls in a row, a dispatch still reaches the handler and takes n from 1 to
    // 2.
    EventDispatcher::dispatchTouchEvent(makeTouches(TouchEvent::Type::BEGIN, 1));
    EXPECT_EQ(evalNumber("n"), 2);
}

// Only a function is called, and with no arguments, so hits is 0 + 1 = 1; the non-function and the
// missing name are skipped.
TEST_F(EventDispatcherTest, CallJsbObjectFunctionCallsOnlyFunctions) {
    eval("var hits = 0; jsb.custom = function() { hits += arguments.length + 1; }; jsb.notFn = 3;");
    EventDispatcher::callJsbObjectFunction("custom");
    EventDispatcher::callJsbObjectFunction("notFn");
    EventDispatcher::callJsbObjectFunction("missing");
    EXPECT_EQ(evalNumber("hits"), 1);
}
