// Event callbacks that do anything a script may do to what is delivering their events: play again,
// advance or render the runtime from inside, dispose or drop their display and collect, empty the
// pools and caches, destroy the managers and the factory, switch to a missing animation, or throw.
// Whatever dispatches holds what it dispatches for until the callback returns, or finds it gone and
// stops; a nested advance is refused with a log line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/skeletal/dragonbones/ScriptFixture.h"

using dbadaptertest::DragonBonesScriptTest;
using testing::HasSubstr;

namespace {

class ScriptCallbacksTest : public DragonBonesScriptTest {
protected:
    void SetUp() override {
        DragonBonesScriptTest::SetUp();
        eval(R"(
var f = dragonBones.EngineFactory.getInstance();
f.parseDragonBonesDataByPath(HERO, 'hero');
var manager = middleware.MiddlewareManager.getInstance();
var hits = 0, displays = null;
)");
    }

    struct Case {
        const char* name;
        const char* action;  // the callback's body: `this` is the display, `e` the event
        const char* drive;   // one frame
        const char* check;   // true afterwards
        const char* logged;  // on standard output or error, or null
    };

    // Runs each case on fresh displays made by `build` (which sets `displays`, calling `callback`
    // from each display's event callback), 20 frames of `drive`, then checks it.
    void runCases(const char* build, const Case* cases, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const Case& c = cases[i];
            eval(std::string("hits = 0; var callback = function (e) { hits++; ") + c.action + " };" + build);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            eval(std::string("for (var frame = 0; frame < 20; frame++) { ") + c.drive + " }");
            const std::string log = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
            EXPECT_TRUE(evalBool(c.check)) << c.name;
            if (c.logged) {
                EXPECT_THAT(log, HasSubstr(c.logged)) << c.name;
            }
            eval("displays = null; dragonBones.EngineFactory.destroyFactory(); manager = middleware.MiddlewareManager.getInstance();"
                 "f = dragonBones.EngineFactory.getInstance(); f.parseDragonBonesDataByPath(HERO, 'hero');");
            collect();
        }
    }
};

}  // namespace

TEST_F(ScriptCallbacksTest, RealTimeCallbacksMayEndOrAdvanceWhatDeliversTheirEvents) {
    const char* build = R"(
displays = [];
for (var i = 0; i < 3; i++) (function () {
  var x = f.buildArmatureDisplay('hero', 'hero');
  ['start', 'frameEvent', 'soundEvent', 'complete', 'loopComplete'].forEach(function (t) { x.addDBEventListener(t, function () {}); });
  x.setDBEventCallback(function (e) { callback.call(this, e); });
  x.getAnimation().play('walk', 1);
  f.add(x.armature());
  displays.push(x);
  var sword = x.armature().getSlot('weapon').getDisplay();
  sword.addDBEventListener('start', function () {});
  sword.setDBEventCallback(function (e) { callback.call(this, e); });
  sword.getAnimation().play('swing');
})();
)";
    const Case cases[] = {
        {"play all and advance", "displays.forEach(function (d) { d.getAnimation().play('walk', 1); }); f.update(0.05);",
         "f.update(0.04);", "hits > 3", "refused"},
        {"play all and advance, through the manager",
         "displays.forEach(function (d) { d.getAnimation().play('walk', 1); }); manager.update(0.05);",
         "manager.update(0.04);", "hits > 3", "refused"},
        // The states the events name go back to the pool, and the pool is emptied.
        {"reset the animation, then read the event's state",
         "this.getAnimation().reset(); dragonBones.BaseObject.clearPool(); if (e.animationState !== null) throw 0;",
         "f.update(0.04);", "hits > 3", nullptr},
        // The child armature, whose events of the same advance come next, goes back to its pool at once.
        {"replace the child armature",
         "var s = this.armature().getSlot('weapon'); if (s) { s.setDisplay(null, 1); dragonBones.BaseObject.clearPool(); }",
         "f.update(0.04);", "hits > 3", nullptr},
    };
    runCases(build, cases, sizeof cases / sizeof cases[0]);
}

TEST_F(ScriptCallbacksTest, CachedCallbacksMayEndOrSwitchWhatRaisesTheirEvents) {
    const char* build = R"(
displays = [];
for (var i = 0; i < 2; i++) (function () {
  var x = new dragonBones.EngineArmatureCacheDisplay('hero', 'hero', 'hero', i === 0);
  ['start', 'complete', 'loopComplete'].forEach(function (t) { x.addDBEventListener(t); });
  x.setDBEventCallback(function (e) { callback.call(this, e); });
  x.playAnimation('walk', 2);
  displays.push(x);
})();
)";
    const Case cases[] = {
        {"switch to a missing animation", "this.playAnimation('no-such-animation', 1);",
         "displays.forEach(function (d) { d.update(0.1); });", "hits === 2", "no-such-animation"},
        {"switch to a missing animation, through the manager", "this.playAnimation('no-such-animation', 1);",
         "manager.update(0.1);", "hits === 2", "no-such-animation"},
        {"advance itself", "this.update(0.1);", "displays.forEach(function (d) { d.update(0.1); });", "hits > 2", "refused"},
    };
    runCases(build, cases, sizeof cases / sizeof cases[0]);
}
