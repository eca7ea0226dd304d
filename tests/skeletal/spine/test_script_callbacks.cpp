// Listeners of spine animations and cached players doing what scripts may do while the native code
// that called them is still running: re-initialise, dispose or drop their own animation and collect,
// destroy the managers, switch to any animation, advance the animation. Each case runs in the
// script engine, from a direct call and from the middleware manager's passes (the render flow's way).
#include <gtest/gtest.h>

#include <string>

#include "engine/renderer/MiddlewareManager.h"
#include "engine/skeletal/spine/SkeletonCache.h"
#include "tests/skeletal/spine/SpineFixture.h"
#include "tests/skeletal/spine/SpineScriptFixture.h"

namespace {

using engine::middleware::MiddlewareManager;

class SpineCallbackTest : public spinetest::SpineScriptTest {
protected:
    void TearDown() override {
        SpineScriptTest::TearDown();
        MiddlewareManager::destroyInstance();
    }
};

struct CallbackCase {
    const char* name;
    // Sets the listeners up and makes them run; `heard` counts the listener calls.
    const char* run;
    // True afterwards (empty: nothing more to check).
    const char* check;
    // Said in the log (empty: nothing in particular).
    const char* logged;
};

// `a` is an animation of "hero" (walk: 0.5 s, its event "step" at 0.1 s; idle), `cached()` makes a
// player of its own cache, `mm` is the middleware manager.
const char* const kPrelude = R"(
var heard = 0, completed = '';
function animation() { var x = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(x, 'hero'); return x; }
function cached() { return new spine.SkeletonCacheAnimation('hero', false); }
var a = animation(), b = null, c = null;
var mm = middleware.MiddlewareManager.getInstance();
function frames(n) { for (var i = 0; i < n; i++) { mm.update(0.1); mm.render(0.1); } }
)";

const CallbackCase kCases[] = {
    {"the start listener re-initialises its animation while the state delivers",
     "a.setStartListener(function () { heard++; a.setStartListener(null); a.initWithUUID('hero'); });"
     " var e = a.setAnimation(0, 'walk', true);",
     "e === null && a.setAnimation(0, 'idle', true).getAnimation().getName() === 'idle'", ""},
    {"spine.initSkeletonRenderer from the start listener",
     "a.setStartListener(function () { heard++; a.setStartListener(null); spine.initSkeletonRenderer(a, 'hero'); });"
     " a.setAnimation(0, 'walk', true); a.update(0.1);",
     "a.getCurrent(0) === null", ""},
    {"the end listener re-initialises its animation, run by update",
     "a.setEndListener(function () { heard++; a.initWithUUID('hero'); });"
     " a.setAnimation(0, 'walk', false); a.addAnimation(0, 'idle', false, 0);"
     " for (var i = 0; i < 6; i++) a.update(0.2);",
     "heard === 1 && a.getCurrent(0) === null", ""},
    {"the event listener replaces the state data, run by update",
     "b = animation(); a.setEventListener(function () { heard++; a.setAnimationStateData(b.getState().getData()); });"
     " a.setAnimation(0, 'walk', true); a.setAnimation(1, 'walk', true); a.update(0.2); a.update(0.2);",
     "", ""},
    {"the complete listener disposes the data and re-initialises",
     "a.setCompleteListenerNative(function () { heard++; spine.disposeSkeletonData('hero'); a.initWithUUID('hero'); });"
     " a.setAnimation(0, 'walk', false); a.update(0.3); a.update(0.3); a.update(0.3);",
     "a.getSkeleton() === null && a.setAnimation(0, 'walk', true) === null", "no skeleton data registered"},
    {"the event listener drops its animation and collects, run by the manager",
     "a.setEventListener(function () { heard++; a = null; __jsb_gc__(); });"
     " a.setAnimation(0, 'walk', true); frames(3);",
     "a === null", ""},
    {"the dispose listener drops its animation and collects, run by the manager",
     "a.setDisposeListener(function () { heard++; a = null; __jsb_gc__(); });"
     " a.setAnimation(0, 'walk', false); a.addAnimation(0, 'idle', false, 0); frames(8);",
     "a === null", ""},
    {"a track end listener re-initialises its animation",
     "var e = a.setAnimation(0, 'walk', false);"
     " a.setTrackEndListener(e, function () { heard++; a.initWithUUID('hero'); });"
     " a.setAnimation(0, 'idle', false); a.update(0.1); a.update(0.1);",
     "a.getCurrent(0) === null", ""},
    {"a track dispose listener re-initialises its animation while the tracks are cleared",
     "var e = a.setAnimation(0, 'walk', false); a.addAnimation(0, 'idle', false, 0);"
     " a.setTrackDisposeListener(e, function () { heard++; a.initWithUUID('hero'); }); a.clearTracks();",
     "a.getCurrent(0) === null", ""},
    {"a track event listener drops its animation and collects, run by the manager",
     "var e = a.setAnimation(0, 'walk', true);"
     " a.setTrackEventListener(e, function () { heard++; a = e = null; __jsb_gc__(); }); frames(3);",
     "a === null", ""},
    {"the event listener updates its own animation",
     "a.setEventListener(function () { heard++; a.update(0.1); }); a.setAnimation(0, 'walk', true); a.update(0.2);",
     "a.getCurrent(0).getTrackTime() > 0.19 && a.getCurrent(0).getTrackTime() < 0.21",
     "an animation is not updated from inside its own update"},
    {"the event listener destroys the managers and runs the passes, run by the manager",
     "a.setEventListener(function () { heard++; middleware.MiddlewareManager.destroyInstance();"
     "   spine.SkeletonCacheMgr.destroyInstance(); mm.update(0.1); mm.render(0.1); });"
     " a.setAnimation(0, 'walk', true); frames(2);",
     "", "pass asked for during the update pass is refused"},
    {"the cached player's start listener switches to an animation its cache does not have",
     "c = cached(); c.setStartListener(function () { heard++; c.setAnimation('no-such-animation', false); });"
     " c.setAnimation('walk', false); c.update(0.1); c.update(0.1); frames(2);",
     "heard === 1", "Animation not found: no-such-animation"},
    {"the cached player's start listener drops it and collects, run by the manager",
     "c = cached(); c.setStartListener(function () { heard++; c = null; __jsb_gc__(); }); c.setAnimation('walk', false); frames(3);",
     "c === null", ""},
    {"the cached player's end listener switches animations",
     "c = cached(); c.setEndListener(function (name) { heard++; c.setAnimation('idle', true); });"
     " c.setCompleteListener(function (name) { completed += name + ' '; });"
     " c.setAnimation('walk', false); for (var i = 0; i < 40; i++) c.update(1 / 30);",
     "completed.indexOf('walk') === 0", ""},
    {"the cached player's listener updates it and destroys the cache manager",
     "var s = new spine.SkeletonCacheAnimation('hero', true);"
     " s.setStartListener(function () { heard++; s.update(0.1); spine.SkeletonCacheMgr.destroyInstance(); });"
     " s.setAnimation('walk', true); frames(3); s = null;",
     "", "a cached animation is not updated from inside its own update"},
};

TEST_F(SpineCallbackTest, ListenersMayEndWhatIsDispatchingThem) {
    for (const CallbackCase& test : kCases) {
        SCOPED_TRACE(test.name);
        // As spine.initSkeletonData registers (the caches bake the attachments' vertices), without textures.
        if (!manager()->hasSkeletonData("hero"))
            spinetest::registerTextured(manager(), "hero", spinetest::fixtureText("hero.json"), "hero.atlas",
                                        [](const char*) { return nullptr; });
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        eval(kPrelude);
        eval(test.run);
        const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_GE(evalNumber("heard"), 1);
        if (*test.check) {
            EXPECT_TRUE(evalBool(test.check)) << test.check;
        }
        if (*test.logged) {
            EXPECT_NE(log.find(test.logged), std::string::npos) << log;
        }
        // Whatever the listeners left goes, and the passes go on without it.
        eval("a = b = c = null;");
        collect();
        clearPool();
        eval("middleware.MiddlewareManager.getInstance().update(0.1); middleware.MiddlewareManager.getInstance().render(0.1);");
        EXPECT_TRUE(MiddlewareManager::getInstance()->getObjects().empty());
    }
}

// The data manager's destroy callback runs at the last use of a registration, inside whatever let it
// go: an animation's init, a cache that the cache manager releases. Each case makes the callback
// re-enter what is calling it; afterwards the managers and the animation are whole (`check`), and a
// refusal is logged.

// "hero" and "other" are registered with the texture indices 1 and 2, "more0" to "more3" without
// textures; `callback(fn)` sets a destroy callback that runs fn.
const char* const kReentryPrelude = R"(
var heard = 0, reported = [];
var dataMgr = spine.SkeletonDataMgr.getInstance();
function animation(uuid) { var x = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(x, uuid); return x; }
function callback(fn) { dataMgr.setDestroyCallback(function (i) { heard++; reported.push(i); fn(); }); }
var a = null, b = null, m = null;
)";

const CallbackCase kReentryCases[] = {
    {"the callback re-initialises the animation whose init lets the data go",
     "a = animation('hero'); spine.disposeSkeletonData('hero'); callback(function () { a.initWithUUID('hero'); });"
     " a.initWithUUID('other');",
     "a.findAnimation('walk') !== null && reported.join() === '1'", "initWithUUID of a renderer that is letting"},
    {"the callback re-initialises it with data that is registered",
     "a = animation('hero'); spine.disposeSkeletonData('hero');"
     " callback(function () { spine.initSkeletonRenderer(a, 'other'); });"
     " a.initWithUUID('other'); a.setAnimation(0, 'walk', true); a.update(0.1);",
     "a.getCurrent(0) !== null && reported.join() === '1'", "initWithUUID of a renderer that is letting"},
    {"the callback makes the animation share a skeleton",
     "a = animation('hero'); b = animation('other'); spine.disposeSkeletonData('hero');"
     " callback(function () { a.initWithSkeleton(b.getSkeleton(), false, false, false); }); a.initWithUUID('other');",
     "a.getSkeleton() !== b.getSkeleton() && reported.join() === '1'", "initWithSkeleton of a renderer that is letting"},
    {"the callback makes the owner of the skeleton to share let it go",
     "a = animation('hero'); b = animation('other'); var shared = b.getSkeleton(); spine.disposeSkeletonData('hero');"
     " callback(function () { b.initWithUUID('more0'); }); a.initWithSkeleton(shared, false, false, false); a.update(0.1);",
     "a.getSkeleton() === null && reported.join() === '1'", "the skeleton went while the renderer let its own go"},
    {"the callback destroys the cache manager that lets the cache go",
     "spine.SkeletonCacheMgr.getInstance().buildSkeletonCache('hero'); spine.disposeSkeletonData('hero');"
     " callback(function () { spine.SkeletonCacheMgr.destroyInstance(); }); spine.SkeletonCacheMgr.destroyInstance();",
     "reported.join() === '1'", ""},
    {"the callback removes the cache that is being removed",
     "m = spine.SkeletonCacheMgr.getInstance(); m.buildSkeletonCache('hero'); spine.disposeSkeletonData('hero');"
     " callback(function () { m.removeSkeletonCache('hero'); }); m.removeSkeletonCache('hero');",
     "reported.join() === '1'", ""},
    {"the callback builds and removes caches while one is removed",
     "m = spine.SkeletonCacheMgr.getInstance(); m.buildSkeletonCache('hero'); spine.disposeSkeletonData('hero');"
     " callback(function () { for (var i = 0; i < 4; i++) m.buildSkeletonCache('more' + i);"
     "   m.buildSkeletonCache('other'); m.removeSkeletonCache('hero'); });"
     " m.removeSkeletonCache('hero');",
     "reported.join() === '1'", ""},
};

TEST_F(SpineCallbackTest, ManagersCalledBackByTheirOwnReleasesStayWhole) {
    for (const CallbackCase& test : kReentryCases) {
        SCOPED_TRACE(test.name);
        spinetest::registerHero(manager(), "hero", {1});
        spinetest::registerHero(manager(), "other", {2});
        for (int i = 0; i < 4; ++i) spinetest::registerHero(manager(), "more" + std::to_string(i));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        eval(kReentryPrelude);
        eval(test.run);
        collect();
        clearPool();
        const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_GE(evalNumber("heard"), 1);
        EXPECT_TRUE(evalBool(test.check)) << test.check;
        if (*test.logged) {
            EXPECT_NE(log.find(test.logged), std::string::npos) << log;
        }
        EXPECT_FALSE(manager()->hasSkeletonData("hero"));
        // Everything goes: the callback is gone, the data's last holders let it go once each.
        eval("dataMgr.setDestroyCallback(null); a = b = m = null; spine.SkeletonCacheMgr.destroyInstance();");
        collect();
        clearPool();
        manager()->clear();
        EXPECT_EQ(manager()->size(), 0u);
    }
}

// An event key replaced while the animation state still holds its event for the listeners (the keys
// one update fired) reaches them whole: the state holds each event it queued until it has handed it
// on, and lets it go then. The rig's animation "all" keys "hit" (3, "ouch") at 0.1 s, "hit" (-7,
// "again") at 0.2 s and "sound" at 0.3 s.
TEST_F(SpineCallbackTest, EventKeysReplacedByAListenerReachItsListenersWhole) {
    se::Object* global = engine()->getGlobalObject();
    global->setProperty("RIG_JSON", se::Value(spinetest::fixtureText("../../spine-runtime/fixtures/full.json")));
    global->setProperty("RIG_ATLAS", se::Value(spinetest::fixtureText("../../spine-runtime/fixtures/fixture.atlas")));
    eval("spine.initSkeletonData('rig', RIG_JSON, RIG_ATLAS, {}, 1);"
         " var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'rig');"
         " var keys = a.findAnimation('all').getTimelines().filter(function (t) {"
         "   return t instanceof spine.EventTimeline; })[0];"
         " var first = keys.getEvents()[0], heard = [], kept = [];"
         " function hear(event) { kept.push(event);"
         "   heard.push([event.getData().getName(), event.getIntValue(), event.getStringValue()].join(':')); }"
         // The global listener of the first key replaces the two keys after it, already fired.
         " a.setEventListener(function (entry, event) { hear(event);"
         "   if (heard.length === 1) { keys.setFrame(1, first); keys.setFrame(2, first); } });"
         " var e = a.setAnimation(0, 'all', false);"
         " a.setTrackEventListener(e, function (entry, event) { event.getData().getName(); });"
         " a.update(0.5);");
    EXPECT_EQ(evalString("heard.join()"), "hit:3:ouch,hit:-7:again,sound:0:");
    // Handed on, the events replaced went; the keys play their new events.
    expectFailure("kept[2].getIntValue()", "js_spine_Event_getIntValue : Invalid Native Object");
    EXPECT_EQ(evalString("heard = []; a.setEventListener(function (entry, event) { hear(event); });"
                         " a.setAnimation(0, 'all', false); a.update(0.5); heard.join()"),
              "hit:3:ouch,hit:3:ouch,hit:3:ouch");
    eval("spine.disposeSkeletonData('rig'); a = e = keys = first = kept = null;");
    collect();
    clearPool();
    EXPECT_FALSE(manager()->hasSkeletonData("rig"));
}

// A dying animation's teardown still tells its track listeners (its count is zero then). A listener
// there that would share its skeleton is refused: nothing takes a reference on an object whose count
// reached zero. Its teardown runs outside the collector: at the autorelease drain after a renderer
// sharing it lets it go.
TEST_F(SpineCallbackTest, ADyingAnimationsListenersCannotKeepIt) {
    spinetest::registerHero(manager(), "hero");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    eval("var heard = 0;"
         " function animation() { var x = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(x, 'hero'); return x; }"
         " var a = animation(), b = new spine.SkeletonAnimation(), c = new spine.SkeletonAnimation(), sk = a.getSkeleton();"
         " var e = a.setAnimation(0, 'walk', true);"
         // The listeners outlive the animation's script object (kept by the game's own code).
         " var onEnd = function () { heard++; b.initWithSkeleton(sk, false, false, false); b.setAnimation(0, 'walk', true); };"
         " var onDispose = function () { heard++; b.initWithSkeleton(sk, false, false, false); };"
         " a.setTrackEndListener(e, onEnd); a.setTrackDisposeListener(e, onDispose);"
         " c.initWithSkeleton(sk, false, false, false); a = e = null;");
    collect();
    eval("c.initWithUUID('hero');");  // c lets a go: released at the drain
    clearPool();
    const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(evalNumber("heard"), 2);
    EXPECT_TRUE(evalBool("b.getSkeleton() === null")) << log;
    EXPECT_NE(log.find("initWithSkeleton is refused: the renderer that owns the skeleton is being destroyed"),
              std::string::npos)
        << log;
    // b goes as any renderer does, and the passes go on.
    eval("b.initWithUUID('hero'); b.update(0.1); b = c = sk = null;");
    collect();
    clearPool();
    MiddlewareManager::getInstance()->update(0.1f);
    EXPECT_TRUE(MiddlewareManager::getInstance()->getObjects().empty());
}

}  // namespace
