// The "dragonBones" script module: its classes with their parents and functions, armatures built and
// played from scripts, the hand-written functions and properties with their messages, plain records
// copied each way, and the calls refused because they would break the runtime's ownership.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/skeletal/dragonbones/ScriptFixture.h"

using namespace dragonBones;
using dbadaptertest::DragonBonesScriptTest;
using testing::HasSubstr;

namespace {

// Adds nothing to DragonBonesScriptTest, so every helper the tests below call (eval, evalBool,
// evalNumber, evalString, evalStderr, buildHeroFromScript, drainPool, endCycle) comes from that
// fixture.
class ScriptClassesTest : public DragonBonesScriptTest {};

}  // namespace

// Checks the shape of the module rather than behaviour: each class's direct script parent, the
// classes with no parent, and that each listed function exists.
TEST_F(ScriptClassesTest, ClassesParentsAndFunctions) {
    // Each pair is checked as a direct prototype link, so a class must name its immediate parent:
    // Bone names TransformObject, and a Bone check against BaseObject would fail.
    const std::map<std::string, std::string> parents = {
        {"TextureAtlasData", "BaseObject"}, {"TextureData", "BaseObject"},  {"ArmatureData", "BaseObject"},
        {"BoneData", "BaseObject"},         {"SlotData", "BaseObject"},     {"DragonBonesData", "BaseObject"},
        {"SkinData", "BaseObject"},         {"Armature", "BaseObject"},     {"TransformObject", "BaseObject"},
        {"AnimationState", "BaseObject"},   {"Animation", "BaseObject"},    {"EventObject", "BaseObject"},
        {"Bone", "TransformObject"},        {"EngineTextureAtlasData", "TextureAtlasData"},
        {"EngineTextureData", "TextureData"}, {"EngineSlot", "Slot"},       {"EngineFactory", "BaseFactory"},
    };
    // The child's name is streamed into the failure so a broken link names its class.
    for (const auto& [child, parent] : parents) {
        EXPECT_TRUE(evalBool("Object.getPrototypeOf(dragonBones." + child + ".prototype) === dragonBones." + parent +
                             ".prototype"))
            << child;
    }
    // These classes must sit directly on Object.prototype; giving any of them a script parent
    // makes its check fail.
    for (const char* root : {"Slot", "Matrix", "Transform", "BaseObject", "BaseFactory", "WorldClock",
                             "EngineArmatureDisplay"}) {
        EXPECT_TRUE(evalBool(std::string("Object.getPrototypeOf(dragonBones.") + root +
                             ".prototype) === Object.prototype"))
            << root;
    }

    // Every function scripts call, by class (methods, then statics after a '.').
    const std::map<std::string, std::vector<std::string>> functions = {
        {"BaseObject", {"returnToPool", ".clearPool", ".setMaxCount"}},
        {"Transform", {".normalizeRadian"}},
        {"TextureAtlasData", {"addTexture", "createTexture", "getTexture"}},
        {"TextureData", {"getFrame", "getParent", "getRegion", "setFrame", "setParent", ".createRectangle"}},
        {"ArmatureData", {"addAction", "addConstraint", "getAABB", "getAnimation", "getAnimationNames", "getBone",
                          "getConstraint", "getDefaultAnimation", "getDefaultSkin", "getMesh", "getParent", "getSkin",
                          "getSlot", "getType", "getUserData", "setDefaultAnimation", "setDefaultSkin", "setParent",
                          "setType", "setUserData", "sortBones"}},
        {"BoneData", {"getParent", "getTransfrom", "getUserData", "setParent", "setUserData"}},
        {"SlotData", {"getBlendMode", "getColor", "getParent", "getUserData", "setBlendMode", "setColor", "setParent",
                      "setUserData", ".createColor", ".getDefaultColor"}},
        {"DragonBonesData",
         {"addArmature", "getArmature", "getArmatureNames", "getFrameIndices", "getUserData", "setUserData"}},
        {"SkinData", {"addDisplay", "getDisplay"}},
        {"AnimationData", {"addConstraintTimeline", "getActionTimeline", "getBoneCachedFrameIndices", "getParent",
                           "getSlotCachedFrameIndices", "getZOrderTimeline", "setActionTimeline", "setParent",
                           "setZOrderTimeline"}},
        {"Armature", {"_addBone", "_addConstraint", "_addSlot", "_bufferAction", "advanceTime", "containsPoint",
                      "dispose", "getAnimatable", "getAnimation", "getArmatureData", "getBone", "getCacheFrameRate",
                      "getClock", "getEventDispatcher", "getFlipX", "getFlipY", "getName", "getParent", "getProxy",
                      "getSlot", "intersectsSegment", "invalidUpdate", "render", "setCacheFrameRate", "setClock",
                      "setFlipX", "setFlipY", "getDisplay", "getSlots", "getBones", "getBoneByDisplay",
                      "getSlotByDisplay"}},
        {"TransformObject",
         {"getArmature", "getGlobal", "getGlobalTransformMatrix", "getOffset", "getOrigin", "updateGlobalTransform"}},
        {"AnimationState", {"addBoneMask", "advanceTime", "containsBoneMask", "fadeOut", "getAnimationData",
                            "getCurrentPlayTimes", "getCurrentTime", "getName", "getTotalTime", "init", "isCompleted",
                            "isFadeComplete", "isFadeIn", "isFadeOut", "isPlaying", "play", "removeAllBoneMask",
                            "removeBoneMask", "setCurrentTime", "stop"}},
        {"Bone", {"contains", "getBoneData", "getName", "getOffsetMode", "getParent", "getVisible", "init",
                  "invalidUpdate", "setOffsetMode", "setVisible", "update", "updateByConstraint"}},
        {"Slot", {"_setZorder", "_updateColor", "containsPoint", "getBoundingBoxData", "getChildArmature", "getName",
                  "getParent", "getSlotData", "getVisible", "intersectsSegment", "invalidUpdate", "replaceDisplayData",
                  "setChildArmature", "setRawDisplayDatas", "setVisible", "update", "updateTransformAndMatrix",
                  "getDisplay", "setDisplay"}},
        {"WorldClock", {"advanceTime", "clear", "contains", "getClock", "render", "setClock", ".getStaticClock"}},
        {"Animation", {"advanceTime", "fadeIn", "getAnimationConfig", "getAnimationNames", "getLastAnimationName",
                       "getLastAnimationState", "getState", "gotoAndPlayByFrame", "gotoAndPlayByProgress",
                       "gotoAndPlayByTime", "gotoAndStopByFrame", "gotoAndStopByProgress", "gotoAndStopByTime",
                       "hasAnimation", "init", "isCompleted", "isPlaying", "play", "playConfig", "reset", "stop"}},
        {"EventObject",
         {"getAnimationState", "getArmature", "getBone", "getData", "getSlot", ".actionDataToInstance"}},
        {"BaseFactory", {"addDragonBonesData", "addTextureAtlasData", "buildArmature", "changeSkin", "clear",
                         "getArmatureData", "getClock", "getDragonBonesData", "parseDragonBonesData",
                         "removeDragonBonesData", "removeTextureAtlasData", "replaceAnimation", "replaceDisplay",
                         "replaceSkin", "replaceSlotDisplay"}},
        {"EngineFactory", {"parseDragonBonesDataByPath", "removeDragonBonesDataByUUID", "buildArmatureDisplay",
                           "getSoundEventManager", "update", "render", "stopSchedule", "getTimeScale", "setTimeScale",
                           "add", "remove", "getDragonBones", ".getInstance", ".isInit", ".destroyFactory",
                           ".getClock"}},
        {"EngineArmatureDisplay",
         {"dbInit", "dbClear", "dbUpdate", "dbRender", "dispose", "armature", "getAnimation", "addDBEventListener",
          "removeDBEventListener", "hasDBEventListener", "dispatchDBEvent", "setDBEventCallback", "getRootDisplay",
          "convertToRootSpace", "setDebugBonesEnabled", "setColor", "setOpacityModifyRGB", "setBatchEnabled",
          "setEffect", ".create"}},
        {"EngineSlot", {"updateWorldMatrix"}},
    };
    // Iterates each class and each of its names; a failure reports the full script path that was
    // missing.
    for (const auto& [cls, names] : functions) {
        for (const std::string& name : names) {
            // A leading '.' marks a static: ".getInstance" under EngineFactory becomes
            // "dragonBones.EngineFactory.getInstance", while "update" becomes
            // "dragonBones.EngineFactory.prototype.update".
            const std::string where = name[0] == '.' ? "dragonBones." + cls + name
                                                     : "dragonBones." + cls + ".prototype." + name;
            // Only the type is tested, so a function that exists but misbehaves still passes here.
            EXPECT_TRUE(evalBool("typeof " + where + " === 'function'")) << where;
        }
    }
}

// Builds the hero armature from a script and reads its structure, data maps, animated transforms
// and child armatures back through the bindings.
TEST_F(ScriptClassesTest, ArmaturesFromScripts) {
    // The script globals used below (f, data, d and a) are the ones this fixture helper leaves
    // behind.
    buildHeroFromScript();
    EXPECT_TRUE(evalBool("data instanceof dragonBones.DragonBonesData && d instanceof dragonBones.EngineArmatureDisplay"));
    // Script identity (===) holds only if each getter hands back the one script object for its
    // native object, not a fresh wrapper per call.
    EXPECT_TRUE(evalBool("a instanceof dragonBones.Armature && a.getDisplay() === d && a.getDisplay() === d"));
    EXPECT_TRUE(evalBool("a.getProxy() === d && a.getEventDispatcher() === d && a.getAnimatable() === a"));
    // join() with no argument separates by commas; the order is the armature's own slot order, not
    // sorted.
    EXPECT_EQ(evalString("a.getSlots().map(function (s) { return s.getName(); }).join()"), "body,glow,weapon");
    EXPECT_EQ(evalString("a.getBones().map(function (b) { return b.getName(); }).join()"), "root,arm,hand");
    EXPECT_TRUE(evalBool("a.getSlots()[0] === a.getSlot('body') && a.getSlot('body') instanceof dragonBones.EngineSlot"));
    // The bones chain root, arm, hand, which is why the hand's position below builds on the arm's.
    EXPECT_TRUE(evalBool("a.getBone('hand').getParent() === a.getBone('arm')"));
    // An armature without slots gives an empty array.
    EXPECT_EQ(evalNumber("f.buildArmature('empty', 'hero').getSlots().length"), 0);

    // Data: the names of the armatures and maps of named objects.
    EXPECT_EQ(evalString("data.armatureNames.join()"), "hero,sword,empty");
    // The property and the getter must agree, in the same order.
    EXPECT_EQ(evalString("data.getArmatureNames().join()"), "hero,sword,empty");
    // The maps are plain objects keyed by name; hero has the single animation "walk".
    EXPECT_EQ(evalString("Object.keys(a.getArmatureData().animations).join()"), "walk");
    EXPECT_TRUE(evalBool("a.getArmatureData().animations.walk instanceof dragonBones.AnimationData"));
    // Sorted because only the set of names is asserted, not the map's key order.
    EXPECT_EQ(evalString("Object.keys(a.getArmatureData().bones).sort().join()"), "arm,hand,root");
    EXPECT_EQ(evalString("Object.keys(a.getArmatureData().slots).sort().join()"), "body,glow,weapon");
    EXPECT_TRUE(evalBool("a.getArmatureData().skins.default === undefined"));  // the unnamed skin is skipped
    // At 30 frames per second, 30 frames make the walk one second long, so the 0.5 s update below
    // lands halfway through it.
    EXPECT_EQ(evalNumber("a.getArmatureData().animations.walk.frameCount"), 30);
    EXPECT_EQ(evalNumber("a.getArmatureData().frameRate"), 30);

    // Playing: the animation, its states and the transforms of the bones.
    eval("var state = d.getAnimation().play('walk', 1); f.add(a); f.update(0.5);");
    // play returns the state it started; f.add(a) is what lets f.update advance this armature.
    EXPECT_TRUE(evalBool("state instanceof dragonBones.AnimationState && state.getName() === 'walk'"));
    EXPECT_TRUE(evalBool("d.getAnimation().getLastAnimationState() === state && d.getAnimation().isPlaying()"));
    // After 0.5 s the arm's global x is 25 and the hand's matrix tx is 45, i.e. the hand lies 20
    // further along x.
    EXPECT_NEAR(evalNumber("a.getBone('arm').getGlobal().x"), 25.0, 1e-3);
    EXPECT_NEAR(evalNumber("a.getBone('hand').getGlobalTransformMatrix().tx"), 45.0, 1e-3);
    // getGlobal returns the same object each time, so a script holding it sees later updates.
    EXPECT_TRUE(evalBool("a.getBone('arm').getGlobal() === a.getBone('arm').getGlobal()"));
    // The origin is the bone's pose from data, so the walk does not move it; it matches the 10
    // read from the bone data later.
    EXPECT_NEAR(evalNumber("a.getBone('arm').getOrigin().x"), 10.0, 1e-6);
    // Transforms are the native ones: writing moves the bone at the next update.
    eval("a.getBone('arm').getOffset().y = 7; a.getBone('arm').invalidUpdate(); a.advanceTime(0);");
    // invalidUpdate marks the arm dirty and advanceTime(0) recomputes it without moving the walk
    // forward, so the offset of 7 shows in the global y.
    EXPECT_NEAR(evalNumber("a.getBone('arm').getGlobal().y"), 7.0, 1e-3);
    // The expected −π is 3π less two full turns (3π − 4π).
    EXPECT_NEAR(evalNumber("dragonBones.Transform.normalizeRadian(3 * Math.PI)"), -3.14159265, 1e-5);

    // Child armatures: the slot's display and its root.
    EXPECT_TRUE(evalBool("a.getSlot('body').getDisplay() === null"));
    EXPECT_TRUE(evalBool("a.getSlot('weapon').getDisplay() instanceof dragonBones.EngineArmatureDisplay"));
    // The child's root display is the outermost display d, not the child itself.
    EXPECT_TRUE(evalBool("a.getSlot('weapon').getDisplay().getRootDisplay() === d"));
    EXPECT_EQ(evalString("a.getSlot('weapon').getDisplay().armature().getName()"), "sword");
    // The lookups accept a child's display (mapped to its slot, or to the bone that slot hangs on)
    // or a slot itself.
    EXPECT_TRUE(evalBool("a.getSlotByDisplay(a.getSlot('weapon').getDisplay()) === a.getSlot('weapon')"));
    EXPECT_TRUE(evalBool("a.getBoneByDisplay(a.getSlot('weapon').getDisplay()) === a.getBone('hand')"));
    EXPECT_TRUE(evalBool("a.getSlotByDisplay(a.getSlot('glow')) === a.getSlot('glow')"));
    // null in gives null out instead of a refusal.
    EXPECT_TRUE(evalBool("a.getBoneByDisplay(null) === null"));
    // The weapon on the hand, now at (45, 7) after half the walk and the offset (both spaces y down).
    EXPECT_NEAR(evalNumber("a.getSlot('weapon').getDisplay().convertToRootSpace({x: 1, y: 2}).x"), 46.0, 1e-3);
    // With no rotation or scale involved, converting adds the hand's position: (1 + 45, 2 + 7) =
    // (46, 9).
    EXPECT_NEAR(evalNumber("a.getSlot('weapon').getDisplay().convertToRootSpace({x: 1, y: 2}).y"), 9.0, 1e-3);
}

// Covers the displayIndex property and every form of setDisplay, including the argument
// combinations the binding refuses.
TEST_F(ScriptClassesTest, SlotDisplaysFromScripts) {
    buildHeroFromScript();
    // Names kept as globals so the refusal table below can refer to them.
    eval("var body = a.getSlot('body'); var weapon = a.getSlot('weapon');");
    EXPECT_EQ(evalNumber("body.displayIndex"), 0);
    // The new index takes effect at the next advance; advanceTime(0) supplies one without moving
    // time.
    eval("body.displayIndex = 1; a.advanceTime(0);");
    EXPECT_EQ(evalNumber("body.displayIndex"), 1);
    // A non-numeric index is refused with a logged message, and the check after it shows the
    // previous value 1 is kept.
    EXPECT_THAT(evalStderr("body.displayIndex = 'one';"),
                HasSubstr("js_dragonbones_Slot_set_displayIndex : Error processing new value"));
    EXPECT_EQ(evalNumber("body.displayIndex"), 1);

    // setDisplay: the slot's own image, a child armature (or its display), null; refusals.
    const struct {
        const char* call;
        const char* message;
    } refused[] = {
        {"body.setDisplay(body, 7)", "Convert se::Value to dragonBones::DisplayType failed!"},
        {"body.setDisplay(body, 'image')", "Convert se::Value to dragonBones::DisplayType failed!"},
        {"body.setDisplay(42, 0)", "Convert se::Value to dragonBones::DBCCSprite failed!"},
        {"body.setDisplay(weapon, 0)", "Convert se::Value to dragonBones::DBCCSprite failed!"},
        {"body.setDisplay(a, 1)", "Convert se::Value to dragonBones::DBCCSprite failed!"},
        {"body.setDisplay(d, 1)", "Convert se::Value to dragonBones::DBCCSprite failed!"},
        {"body.setDisplay(weapon.getChildArmature(), 1)", "Convert se::Value to dragonBones::DBCCSprite failed!"},
        {"body.setDisplay(body, 3)", "Convert se::Value to dragonBones::DBCCSprite failed!"},
        {"body.setDisplay(body)", "wrong number of arguments: 1, was expecting 2"},
        {"weapon.setChildArmature(a)", "js_dragonbones_Slot_setChildArmature : the armature cannot be shown"},
    };
    // Each call runs on its own; the appended ';' makes it a statement, and the call is named on
    // failure.
    for (const auto& r : refused) EXPECT_THAT(evalStderr(r.call + std::string(";")), HasSubstr(r.message)) << r.call;
    // The refused setChildArmature leaves weapon's child armature where it was.
    EXPECT_TRUE(evalBool("weapon.getChildArmature().getParent() === weapon"));

    // Display type 1 with another armature's display makes that armature the slot's child once
    // advanced.
    eval("var other = f.buildArmatureDisplay('sword', 'hero'); body.setDisplay(other, 1); a.advanceTime(0);");
    EXPECT_TRUE(evalBool("body.getDisplay() === other && body.getChildArmature() === other.armature()"));
    // The adopted armature's parent becomes body, and its root display becomes d.
    EXPECT_TRUE(evalBool("other.armature().getParent() === body && other.getRootDisplay() === d"));
    // Type 0 with the slot itself switches back to its image and drops the child armature.
    eval("body.setDisplay(body, 0); a.advanceTime(0);");
    EXPECT_TRUE(evalBool("body.getDisplay() === null && body.getChildArmature() === null"));
    eval("body.setDisplay(null, 0); a.advanceTime(0);");
    // Unlike glow above, a slot showing nothing is no longer found by looking it up with itself.
    EXPECT_TRUE(evalBool("a.getSlotByDisplay(body) === null"));
}

// Color, user-data, rectangle and animation-config records are converted into and out of script
// objects each call, not shared.
TEST_F(ScriptClassesTest, RecordsAreCopiedEachWay) {
    buildHeroFromScript();
    eval("var slotData = a.getSlot('body').getSlotData();");
    // The hero data gives body a red multiplier of 0.5.
    EXPECT_NEAR(evalNumber("slotData.getColor().redMultiplier"), 0.5, 1e-6);
    EXPECT_EQ(evalNumber("dragonBones.SlotData.getDefaultColor().alphaMultiplier"), 1);
    EXPECT_EQ(evalNumber("dragonBones.SlotData.createColor().greenOffset"), 0);
    // A partial record: only the listed fields are given.
    eval("slotData.setColor({redMultiplier: 0.25, alphaOffset: 3});");
    EXPECT_NEAR(evalNumber("slotData.getColor().redMultiplier"), 0.25, 1e-6);
    // The field left out of the record reads back as 1.
    EXPECT_EQ(evalNumber("slotData.getColor().blueMultiplier"), 1);
    EXPECT_EQ(evalNumber("slotData.getColor().alphaOffset"), 3);
    // One field of the wrong type makes the whole call fail with an argument error.
    EXPECT_THAT(evalStderr("slotData.setColor({redMultiplier: 'red'});"),
                HasSubstr("js_dragonbones_SlotData_setColor : Error processing arguments"));

    eval("var bd = a.getArmatureData().getBone('arm');");
    // Bone data starts with no user data, which reads as null.
    EXPECT_TRUE(evalBool("bd.getUserData() === null"));
    eval("bd.setUserData({ints: [1, 2], floats: [0.5], strings: ['x']});");
    // The object is rebuilt from three arrays; JSON.stringify pins the key order ints, floats,
    // strings.
    EXPECT_EQ(evalString("JSON.stringify(bd.getUserData())"), R"({"ints":[1,2],"floats":[0.5],"strings":["x"]})");
    // null clears user data again.
    eval("bd.setUserData(null);");
    EXPECT_TRUE(evalBool("bd.getUserData() === null"));
    // The bone data's transform x is the same 10 seen as the arm's origin.
    EXPECT_NEAR(evalNumber("bd.getTransfrom().x"), 10.0, 1e-6);

    // A freshly created rectangle has all four fields zero.
    EXPECT_EQ(evalString("JSON.stringify(dragonBones.TextureData.createRectangle())"),
              R"({"x":0,"y":0,"width":0,"height":0})");

    // Playing from a configuration record.
    eval("var config = d.getAnimation().getAnimationConfig(); config.animation = 'walk'; config.playTimes = 3;"
         "config.timeScale = 2; var st = d.getAnimation().playConfig(config);");
    // The state takes playTimes and timeScale from the record passed to playConfig.
    EXPECT_TRUE(evalBool("st.getName() === 'walk' && st.playTimes === 3 && st.timeScale === 2"));
    EXPECT_EQ(evalNumber("d.getAnimation().getAnimationConfig().playTimes"), -1);  // a fresh configuration
    // A state fading in waits at its start unless the record says "pauseFadeIn": false.
    EXPECT_TRUE(evalBool("d.getAnimation().getAnimationConfig().pauseFadeIn === true"));
    // Two states of the same animation, both fading in over 1 s; only the second opts out of
    // pausing, and it gets its own name.
    eval("var waiting = d.getAnimation().playConfig({animation: 'walk', fadeInTime: 1});"
         "var moving = d.getAnimation().playConfig({animation: 'walk', fadeInTime: 1, pauseFadeIn: false,"
         " fadeOutMode: 0, name: 'moving'}); a.advanceTime(0.5);");
    // Held at its start by the pause, waiting has not moved after 0.5 s, while moving advanced the
    // full 0.5.
    EXPECT_NEAR(evalNumber("waiting.getCurrentTime()"), 0, 1e-6);
    EXPECT_NEAR(evalNumber("moving.getCurrentTime()"), 0.5, 1e-6);
    // An unknown animation yields null rather than a logged error.
    EXPECT_TRUE(evalBool("d.getAnimation().playConfig({animation: 'none'}) === null"));
    // A number in place of the record fails conversion.
    EXPECT_THAT(evalStderr("d.getAnimation().playConfig(5);"),
                HasSubstr("js_dragonbones_Animation_playConfig : Error processing arguments"));
}

// Each listed call would leave an object owned by two armatures, data sets or the runtime at once,
// so it must log a refusal and change nothing.
TEST_F(ScriptClassesTest, CallsThatWouldBreakOwnershipAreRefused) {
    buildHeroFromScript();
    // b is a second armature built from the same data, the source of objects belonging elsewhere.
    eval("var b = f.buildArmatureDisplay('hero', 'hero').armature();");
    // An event the runtime delivered, which it returns to its pool at its next advance.
    eval("var event = null; d.addDBEventListener('start', function () {});"
         "d.setDBEventCallback(function (e) { event = e; }); d.getAnimation().play('walk'); f.add(a);"
         "f.update(0); f.update(0);");
    // ASSERT stops the test here because the last refused call needs the captured event.
    ASSERT_TRUE(evalBool("event instanceof dragonBones.EventObject"));
    const struct {
        const char* call;
        const char* message;
    } refused[] = {
        {"a._addBone(b.getBone('arm'))", "the bone belongs to another armature"},
        {"a._addBone(null)", "js_dragonbones_Armature__addBone : Error processing arguments"},
        {"a._addSlot(b.getSlot('body'))", "the slot belongs to another armature"},
        {"a.getSlot('body').setChildArmature(a)", "the armature cannot be shown by this slot"},
        {"a.getSlot('body').setChildArmature(b.getSlot('weapon').getChildArmature())",
         "the armature cannot be shown by this slot"},
        {"data.addArmature(f.parseDragonBonesDataByPath(HERO, 'second').getArmature('hero'))",
         "the armature belongs to other data"},
        {"a.getArmatureData().setDefaultSkin(f.getArmatureData('sword', 'hero').getDefaultSkin())",
         "the skin belongs to another armature"},
        // A display is bound only to the armature it is the proxy of: bound to another, it would
        // dispose an armature another display owns (see also the test below).
        {"f.buildArmatureDisplay('hero', 'hero').dbInit(a)", "the armature is not shown by this display"},
        {"new dragonBones.EngineArmatureDisplay().dbInit(a)", "the armature is not shown by this display"},
        // Data whose parent left it: the armatures built from it would stop holding the skeleton data
        // (or atlas) they use, and scripts could return it to its pool while its parent still names it.
        {"a.getArmatureData().setParent(null)", "js_dragonbones_ArmatureData_setParent : the armature belongs to its data"},
        {"a.getArmatureData().getAnimation('walk').setParent(null)",
         "js_dragonbones_AnimationData_setParent : the animation belongs to its armature"},
        {"f.parseTextureAtlasData(ATLAS, null, 'atlas').getTexture('tex').setParent(null)",
         "js_dragonbones_TextureData_setParent : the region belongs to its atlas"},
        {"a.getArmatureData().getAnimation('walk').returnToPool()",
         "js_dragonbones_BaseObject_returnToPool : the object belongs to its armature data"},
        // A buffered action goes back to the pool once it ran, while the runtime still holds the event.
        {"a._bufferAction(event, true)", "js_dragonbones_Armature__bufferAction : the event belongs to the runtime"},
    };
    // Every refusal is checked by its message; the check that follows proves the armature, its
    // data and its animation still work.
    for (const auto& r : refused) EXPECT_THAT(evalStderr(r.call + std::string(";")), HasSubstr(r.message)) << r.call;
    EXPECT_TRUE(evalBool("a.getArmatureData().getParent() === data && "
                         "a.getArmatureData().getAnimation('walk').getParent() === a.getArmatureData() && "
                         "d.getAnimation().play('walk').getName() === 'walk'"));
    // b is built from the same data: its skin is a's.
    EXPECT_EQ(evalStderr("a.getArmatureData().setDefaultSkin(b.getArmatureData().getDefaultSkin());"), "");
    // The refused _addBone and _addSlot left a with its three bones and three slots.
    EXPECT_EQ(evalNumber("a.getBones().length"), 3);
    EXPECT_EQ(evalNumber("a.getSlots().length"), 3);
    // Values without a script class give a clear failure, never an object that is not theirs.
    EXPECT_THAT(evalStderr("a.getSlot('body').getBoundingBoxData();"), testing::Not(HasSubstr("Failed")));
    // The call fails with a message naming the binding instead of returning an object of the wrong
    // class.
    EXPECT_THAT(evalStderr("f.getDragonBones();"), HasSubstr("Failed to invoke js_dragonbones_EngineFactory_getDragonBones"));
}

// Unbound from its armature by a script (dbInit with null, then dbClear), a display was deleted with
// its script object while the armature still pointed at it: the armature's return to its pool at the
// engine's cleanup then called the freed display.
TEST_F(ScriptClassesTest, ADisplayStaysBoundToItsOwnArmature) {
    // Builds d and its armature a, the pair the test then tries to unbind.
    buildHeroFromScript();
    drainPool();  // the frame's end: the display is held by its script object and its armature only
    // dbInit(null) must be refused; dbClear runs after it.
    EXPECT_THAT(evalStderr("d.dbInit(null); d.dbClear();"), HasSubstr("the armature is not shown by this display"));
    // The display drops its armature, yet a keeps its three bones, so the armature was not
    // disposed with it.
    EXPECT_TRUE(evalBool("d.armature() === null && a.getBones().length === 3"));
    // endCycle returns the logged text of the cleanup, which must report no leak.
    EXPECT_THAT(endCycle(), testing::Not(HasSubstr("Leak dragonbones object")));
}

// Parses an atlas around a script-made texture, then covers atlas lookup by name and index,
// removal and the armature's replaced texture.
TEST_F(ScriptClassesTest, AtlasTexturesFromScripts) {
    eval(R"(
var f = dragonBones.EngineFactory.getInstance();
var tex = new middleware.Texture2D();
tex.setPixelsWide(128); tex.setPixelsHigh(128); tex.setRealTextureIndex(2);
var atlas = f.parseTextureAtlasData(ATLAS, tex);
f.parseDragonBonesDataByPath(HERO, 'hero');
var d = f.buildArmatureDisplay('hero', 'hero', '', 'hero');
var a = d.armature();
)");
    // Two arguments: the atlas's own name and scale 1.
    EXPECT_TRUE(evalBool("atlas instanceof dragonBones.EngineTextureAtlasData"));
    // The atlas keeps and returns the very Texture2D passed in.
    EXPECT_TRUE(evalBool("atlas.getRenderTexture() === tex"));
    // Lookup by name and the texture's real index, set to 2 above, finds the atlas under its own
    // name; index 3 finds nothing.
    EXPECT_TRUE(evalBool("f.getTextureAtlasDataByIndex('hero', 2) === atlas"));
    EXPECT_TRUE(evalBool("f.getTextureAtlasDataByIndex('hero', 3) === null"));
    // body's texture resolves to tex through the atlas named by buildArmatureDisplay's fourth
    // argument.
    EXPECT_TRUE(evalBool("a.getSlot('body').getTexture() === tex"));
    // With a name and scale given, the atlas is registered under "named" at index 2, until removed
    // by that name and index.
    EXPECT_TRUE(evalBool("f.parseTextureAtlasData(ATLAS, tex, 'named', 0.5) instanceof dragonBones.TextureAtlasData"));
    EXPECT_TRUE(evalBool("f.getTextureAtlasDataByIndex('named', 2) !== null"));
    eval("f.removeTextureAtlasDataByIndex('named', 2);");
    EXPECT_TRUE(evalBool("f.getTextureAtlasDataByIndex('named', 2) === null"));

    // The replaced texture comes back as the same script object, kept alive by the armature's.
    EXPECT_TRUE(evalBool("a.getReplacedTexture() === null"));
    eval("a.setReplacedTexture(tex);");
    EXPECT_TRUE(evalBool("a.getReplacedTexture() === tex"));
    // jsb.refCount(a) reads 1 before and after the replacement, so setting a texture leaves that
    // count unchanged.
    EXPECT_EQ(evalNumber("jsb.refCount(a)"), 1);
    eval("var other = new middleware.Texture2D(); a.setReplacedTexture(other);");
    EXPECT_EQ(evalNumber("jsb.refCount(a)"), 1);
    EXPECT_TRUE(evalBool("a.getReplacedTexture() === other"));

    // A plain object is not a texture, so argument conversion fails; the try keeps any thrown
    // error inside the script.
    EXPECT_THAT(evalStderr("try { f.parseTextureAtlasData(ATLAS, {}); } catch (e) {}"),
                HasSubstr("Error processing arguments"));
    // An atlas is not accepted as the replaced texture either.
    EXPECT_THAT(evalStderr("try { a.setReplacedTexture(atlas); } catch (e) {}"),
                HasSubstr("js_dragonbones_Armature_setReplacedTexture"));
}

// A cache display built straight from a script, with its event callback, argument checking and
// repeated dispose.
TEST_F(ScriptClassesTest, CachedDisplaysFromScripts) {
    eval(R"(
var f = dragonBones.EngineFactory.getInstance();
f.parseDragonBonesDataByPath(HERO, 'hero');
var c = new dragonBones.EngineArmatureCacheDisplay('hero', 'hero', '', true);
var got = [];
c.addDBEventListener('start');
c.setDBEventCallback(function (e) { got.push(this === c, e.type); });
c.playAnimation('walk', 1);
c.update(1 / 60);
)");
    // The callback runs with this set to the cache display; the one listener added takes only a
    // type.
    EXPECT_EQ(evalString("got.join()"), "true,start");
    EXPECT_EQ(evalString("c.armature().getName()"), "hero");
    // Script-side, c is counted once.
    EXPECT_EQ(evalNumber("jsb.refCount(c)"), 1);
    // One argument is too few for the constructor.
    EXPECT_THAT(evalStderr("try { new dragonBones.EngineArmatureCacheDisplay('hero'); } catch (e) {}"),
                HasSubstr("wrong number of arguments"));
    // A second dispose is tolerated, and an update after dispose delivers no further event, so got
    // stays unchanged.
    eval("c.dispose(); c.dispose(); c.update(1 / 60);");
    EXPECT_EQ(evalString("got.join()"), "true,start");
}
