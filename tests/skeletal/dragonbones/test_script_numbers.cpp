// Numbers that scripts hand to the DragonBones classes and that size tables or index lists: the bone
// cache's frame rate, display indices of a slot, the data's frame rate and loops, user data ints. Each
// is checked against what it describes as the script gave it (no wrap to 32 bits first); what does not
// fit is refused with a log line and leaves the object as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/renderer/FrameSteps.h"
#include "tests/skeletal/dragonbones/ScriptFixture.h"

using dbadaptertest::DragonBonesScriptTest;
using testing::HasSubstr;

namespace {

// One bone, one animation of 32767 frames at 1 frame a second: cached at 1000 frames a second, its
// bones would take about 900 MB.
const char* const kLongJson = R"({"name": "long", "frameRate": 1, "armature": [{"name": "long",
  "bone": [{"name": "b"}], "animation": [{"name": "forever", "duration": 32767}]}]})";

// A slot of one display, which the animation "far" tells to show display 65535.
const char* const kFarJson = R"({"name": "far", "frameRate": 30, "armature": [{"name": "far",
  "bone": [{"name": "b"}], "slot": [{"name": "s", "parent": "b"}],
  "skin": [{"slot": [{"name": "s", "display": [{"name": "tex"}]}]}],
  "animation": [{"name": "far", "duration": 1, "slot": [{"name": "s", "displayFrame": [{"duration": 1, "value": 65535}]}]}]}]})";

class ScriptNumbersTest : public DragonBonesScriptTest {
protected:
    void SetUp() override {
        DragonBonesScriptTest::SetUp();
        buildHeroFromScript();
        eval(R"(
var body = a.getSlot('body');
var walk = a.getArmatureData().getAnimation('walk');
)");
    }

    // The displays a slot has (script variable `name`).
    static std::size_t displayCount(const std::string& name) {
        dragonBones::Slot* slot = nativeOf<dragonBones::Slot>(name);
        return slot ? slot->getDisplayCount() : 0;
    }

    struct Refusal {
        const char* call;
        const char* message;  // on standard error
    };
};

}  // namespace

TEST_F(ScriptNumbersTest, ACacheFrameRateIsRefusedAboveTheHighestRateOrTheArmaturesBudget) {
    eval("a.setCacheFrameRate(24);");
    EXPECT_EQ(evalNumber("a.getCacheFrameRate()"), 24);
    EXPECT_EQ(evalNumber("walk.getBoneCachedFrameIndices('arm').length"), 25) << "one second, both ends";

    const Refusal refused[] = {
        {"a.setCacheFrameRate(4294967295)", "the cache frame rate 4294967295 refused: a whole number from 0 to 1000"},
        {"a.setCacheFrameRate(-1)", "the cache frame rate -1 refused"},
        {"a.setCacheFrameRate(Math.pow(2, 50))", "the cache frame rate 1.12589990684262e+15 refused"},
        {"a.setCacheFrameRate(Math.pow(2, 32) + 24)", "the cache frame rate 4294967320 refused"},
        {"a.setCacheFrameRate(1001)", "the cache frame rate 1001 refused"},
        {"a.setCacheFrameRate(Infinity)", "the cache frame rate inf refused"},
        {"a.setCacheFrameRate(24.5)", "the cache frame rate 24.5 refused"},
        {"a.setCacheFrameRate(NaN)", "js_dragonbones_Armature_setCacheFrameRate : Error processing arguments"},
    };
    for (const Refusal& r : refused) {
        EXPECT_THAT(evalStderr(r.call + std::string(";")), HasSubstr(r.message)) << r.call;
        EXPECT_EQ(evalNumber("a.getCacheFrameRate()"), 24) << r.call;
        EXPECT_EQ(evalNumber("walk.getBoneCachedFrameIndices('arm').length"), 25) << r.call;
    }
    // The cache in use still poses the armature.
    eval("d.getAnimation().play('walk'); a.advanceTime(0.5);");
    EXPECT_NEAR(evalNumber("a.getBone('arm').getGlobal().x"), 25.0, 1e-3);

    // Within the highest rate, caches that would take more than the armature's budget.
    eval("f.parseDragonBonesDataByPath(" + quoted(kLongJson) + ", 'long'); var b = f.buildArmature('long', 'long');");
    EXPECT_THAT(evalStderr("b.setCacheFrameRate(1000);"),
                HasSubstr("DragonBones: armature \"long\": a bone cache of 1000 frames a second refused: its "
                          "animations' caches would take"));
    EXPECT_EQ(evalNumber("b.getCacheFrameRate()"), 0);
    EXPECT_TRUE(evalBool("b.getArmatureData().getAnimation('forever').getBoneCachedFrameIndices('b') === null"));
    eval("b.setCacheFrameRate(1);");
    EXPECT_EQ(evalNumber("b.getCacheFrameRate()"), 1);
    EXPECT_EQ(evalNumber("b.getArmatureData().getAnimation('forever').getBoneCachedFrameIndices('b').length"), 32768);
}

TEST_F(ScriptNumbersTest, ADisplayGoesIntoTheSlotsDisplaysOrOnePastTheLast) {
    ASSERT_EQ(displayCount("body"), 2u);
    const Refusal refused[] = {
        {"body.replaceDisplayData(null, 2147483647)",
         "js_dragonbones_Slot_replaceDisplayData : the display index 2147483647 refused: a whole number from -1 to 2"},
        {"body.replaceDisplayData(null, 4294967295)", "the display index 4294967295 refused"},
        {"body.replaceDisplayData(null, Math.pow(2, 50))", "the display index 1.12589990684262e+15 refused"},
        {"body.replaceDisplayData(null, 3)", "the display index 3 refused"},
        {"body.replaceDisplayData(null, -2)", "the display index -2 refused"},
        {"body.replaceDisplayData(null, 1.5)", "the display index 1.5 refused"},
        {"body.replaceDisplayData(null, -Infinity)", "the display index -inf refused"},
        {"body.displayIndex = 2147483647", "js_dragonbones_Slot_set_displayIndex : the display index 2147483647 refused"},
        {"body.displayIndex = Math.pow(2, 32) + 1", "the display index 4294967297 refused"},
        {"body.displayIndex = -2", "the display index -2 refused"},
        {"body.displayIndex = 3", "the display index 3 refused"},
        {"f.replaceDisplay(body, null, 2147483647)", "js_dragonbones_BaseFactory_replaceDisplay : the display index 2147483647"},
        {"f.replaceDisplay(body, null, 3)", "js_dragonbones_BaseFactory_replaceDisplay : the display index 3"},
        {"f.replaceSlotDisplay('hero', 'hero', 'body', 'tex', body, 2147483647)",
         "js_dragonbones_BaseFactory_replaceSlotDisplay : the display index 2147483647"},
    };
    for (const Refusal& r : refused) {
        EXPECT_THAT(evalStderr(r.call + std::string(";")), HasSubstr(r.message)) << r.call;
        EXPECT_EQ(displayCount("body"), 2u) << r.call;
        EXPECT_EQ(evalNumber("body.displayIndex"), 0) << r.call;
    }
    EXPECT_THAT(evalStderr("var replaced = f.replaceSlotDisplay('hero', 'hero', 'body', 'tex', body, 3);"),
                HasSubstr("js_dragonbones_BaseFactory_replaceSlotDisplay : the display index 3 refused"));
    EXPECT_TRUE(evalBool("replaced === false"));

    // One past the last: the list grows by one, each time.
    eval("body.replaceDisplayData(null, 2);");
    EXPECT_EQ(displayCount("body"), 3u);
    eval("body.displayIndex = 3; body.setDisplay(body, 0); a.advanceTime(0);");
    EXPECT_EQ(displayCount("body"), 4u);
    EXPECT_TRUE(evalBool("body.displayIndex === 3 && body.getDisplay() === null"));
    eval("body.displayIndex = -1; a.advanceTime(0);");
    EXPECT_EQ(evalNumber("body.displayIndex"), -1);

    // A display index the data sets far beyond the list: what would put a display there is refused.
    eval("f.parseDragonBonesDataByPath(" + quoted(kFarJson) +
         ", 'far'); var far = f.buildArmature('far', 'far'); var s = far.getSlot('s');"
         "far.getAnimation().play('far'); far.advanceTime(0);");
    ASSERT_EQ(evalNumber("s.displayIndex"), 65535);
    const Refusal refusedAtTheShownIndex[] = {
        {"s.setDisplay(s, 0)", "DragonBones: slot \"s\": a display at display index 65535 refused: the slot has 1 displays"},
        {"s.replaceDisplayData(null)", "DragonBones: slot \"s\": display data at display index 65535 refused"},
        {"s.replaceDisplayData(null, -1)", "DragonBones: slot \"s\": display data at display index 65535 refused"},
        {"f.replaceDisplay(s, null)", "DragonBones: slot \"s\": a display at display index 65535 refused"},
    };
    for (const Refusal& r : refusedAtTheShownIndex) {
        EXPECT_THAT(evalStderr(r.call + std::string(";")), HasSubstr(r.message)) << r.call;
        EXPECT_EQ(displayCount("s"), 1u) << r.call;
    }
}

TEST_F(ScriptNumbersTest, TheDatasRatesCountsAndIntsAreTakenAsTheReadersTakeThem) {
    const Refusal refused[] = {
        {"a.getArmatureData().frameRate = 0",
         "js_dragonbones_ArmatureData_set_frameRate : the frame rate 0 refused: a whole number from 1 to 1000"},
        {"a.getArmatureData().frameRate = 1001", "the frame rate 1001 refused"},
        {"a.getArmatureData().frameRate = 4294967295", "the frame rate 4294967295 refused"},
        {"a.getArmatureData().frameRate = Math.pow(2, 32) + 30", "the frame rate 4294967326 refused"},
        {"a.getArmatureData().frameRate = 30.5", "the frame rate 30.5 refused"},
        {"walk.playTimes = -1",
         "js_dragonbones_AnimationData_set_playTimes : the play count -1 refused: a whole number from 0 to 2147483647"},
        {"walk.playTimes = 2147483648", "the play count 2147483648 refused"},
        {"walk.playTimes = Math.pow(2, 32) + 2", "the play count 4294967298 refused"},
        {"walk.playTimes = Infinity", "the play count inf refused"},
        {"a.getArmatureData().setUserData({ints: [2147483648]})", "js_dragonbones_ArmatureData_setUserData : Error processing arguments"},
        {"a.getArmatureData().setUserData({ints: [-2147483649]})", "js_dragonbones_ArmatureData_setUserData : Error processing arguments"},
        {"a.getArmatureData().setUserData({ints: [1.5]})", "js_dragonbones_ArmatureData_setUserData : Error processing arguments"},
        {"a.getArmatureData().setUserData({ints: [NaN]})", "js_dragonbones_ArmatureData_setUserData : Error processing arguments"},
        {"a.getArmatureData().setUserData({ints: [1, Infinity]})", "js_dragonbones_ArmatureData_setUserData : Error processing arguments"},
    };
    eval("a.getArmatureData().setUserData({ints: [-2147483648, 2147483647], floats: [0.5], strings: ['x']});");
    const std::string userData = R"({"ints":[-2147483648,2147483647],"floats":[0.5],"strings":["x"]})";
    EXPECT_EQ(evalString("JSON.stringify(a.getArmatureData().getUserData())"), userData);
    for (const Refusal& r : refused) {
        EXPECT_THAT(evalStderr(r.call + std::string(";")), HasSubstr(r.message)) << r.call;
        EXPECT_EQ(evalNumber("a.getArmatureData().frameRate"), 30) << r.call;
        EXPECT_EQ(evalNumber("walk.playTimes"), 2) << r.call;
        EXPECT_EQ(evalString("JSON.stringify(a.getArmatureData().getUserData())"), userData) << r.call;
    }
    eval("a.getArmatureData().frameRate = 60; walk.playTimes = 0;");
    EXPECT_EQ(evalNumber("a.getArmatureData().frameRate"), 60);
    EXPECT_EQ(evalNumber("walk.playTimes"), 0);
    EXPECT_EQ(evalNumber("d.getAnimation().play('walk').playTimes"), 0) << "for ever";
}

// A frame's time step that is not a finite number of seconds from 0 to an hour is taken as 0 by the
// factory's update and a cached display's, each saying so once for each cause: the animation does not
// move, and the next ordinary step moves it as before.
TEST_F(ScriptNumbersTest, FrameTimeStepsThatAreNotNumbersAreTakenAsZero) {
    eval("f.add(a); var walking = d.getAnimation().play('walk'); f.update(0.1);"
         "var c = new dragonBones.EngineArmatureCacheDisplay('hero', 'hero', 'hero', false);"
         "c.playAnimation('walk', 0); c.update(0.1);");
    using renderertest::twice;
    renderertest::expectEachStepTakenAsZeroOnce(
        {"W/dragonbones: EngineFactory::update", "W/dragonbones: EngineArmatureCacheDisplay::update"},
        [](const auto& step) {
            EXPECT_TRUE(evalBool("var before = walking.getCurrentTime(); " + twice("f.update", step) +
                                 twice("c.update", step) + "walking.getCurrentTime() === before"));
        });
    EXPECT_NEAR(evalNumber("f.update(0.25); walking.getCurrentTime() - before"), 0.25, 1e-5);
}

// The runtime's own advances that scripts call, an armature's, its animation's, an animation state's and
// the clock's, take such a step as 0 as well, each saying so once for each cause, where they let it
// through or took it as 0 without a word. The runtime calls the same entries with its own steps, which
// a negative time scale makes negative: those are not the script's, and go through as before.
TEST_F(ScriptNumbersTest, TheRuntimesOwnAdvancesThatAreNotNumbersAreTakenAsZero) {
    eval("var clock = dragonBones.EngineFactory.getClock(), animation = d.getAnimation();"
         "f.add(a); var walking = animation.play('walk'); a.advanceTime(0.5);");
    using renderertest::twice;
    renderertest::expectEachStepTakenAsZeroOnce(
        {"W/dragonbones: Armature::advanceTime", "W/dragonbones: Animation::advanceTime",
         "W/dragonbones: AnimationState::advanceTime", "W/dragonbones: WorldClock::advanceTime"},
        [](const auto& step) {
            EXPECT_TRUE(evalBool("var back = walking.getCurrentTime();"
                                 "animation.timeScale = -1; f.update(0.05); animation.timeScale = 1;"
                                 "walking.getCurrentTime() < back"))
                << "the runtime's own step, made negative by the time scale";
            const std::string stateStep = std::string("walking.advanceTime(") + step.script + ", 0); ";
            EXPECT_TRUE(evalBool("var before = walking.getCurrentTime(); " +
                                 twice("a.advanceTime", step) + twice("animation.advanceTime", step) + stateStep +
                                 stateStep + twice("clock.advanceTime", step) + "walking.getCurrentTime() === before"));
        });
    EXPECT_NEAR(evalNumber("a.advanceTime(0.25); walking.getCurrentTime() - before"), 0.25, 1e-5);
}
