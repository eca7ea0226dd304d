// Lifetimes of the "dragonBones" script objects: runtime objects (and the transforms embedded in them)
// unbound when the runtime recycles them, at the end of the frame during a collection; returns to the
// pool from scripts; event callbacks and listeners as native references of their display; the
// factory destroyed from scripts; the clean-up at the end of an engine cycle and the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/skeletal/dragonbones/ArmatureCache.h"
#include "tests/skeletal/dragonbones/ScriptFixture.h"

using namespace dragonBones;
using dbadaptertest::DragonBonesScriptTest;
using testing::HasSubstr;

namespace {

// Fixture for the script lifetime tests. Each test starts after the base setup and
// buildHeroFromScript, and reads the script globals a, d, f and data that they leave.
class ScriptLifetimesTest : public DragonBonesScriptTest {
protected:
    void SetUp() override {
        DragonBonesScriptTest::SetUp();
        buildHeroFromScript();
    }
    // Looks the native address up in the engine's native-to-script-object map. A false result
    // means only that the map has forgotten the address; the script object may still hold the
    // pointer, as the collection test shows.
    static bool isBound(const void* native) {
        return se::NativePtrToSeObjectMap::find(const_cast<void*>(native)) != se::NativePtrToSeObjectMap::end();
    }
};

}  // namespace

TEST_F(ScriptLifetimesTest, RecycledObjectsAndTheirEmbeddedValuesAreUnbound) {
    // The script keeps the slot, the bone, the bone's embedded transforms, the bone's origin and
    // the animation in variables, so each can be used after the runtime recycles the native
    // objects.
    eval("var slot = a.getSlot('body'); var bone = a.getBone('arm'); var g = bone.getGlobal();"
         "var m = bone.getGlobalTransformMatrix(); var off = bone.getOffset(); var o = bone.getOrigin();"
         "var anim = d.getAnimation();");
    Bone* bone = nativeOf<Bone>("bone");
    ASSERT_NE(bone, nullptr);
    // The embedded global transform must be bound before disposal, or the later unbound checks
    // would prove nothing.
    ASSERT_TRUE(isBound(bone->getGlobal()));

    // Disposal is followed by a zero-length update, and the unbound checks come after that update.
    eval("d.dispose(); f.update(0);");
    EXPECT_FALSE(isBound(bone));
    // The transform embedded in the bone is checked at its own address, because it has its own
    // binding separate from the bone's.
    EXPECT_FALSE(isBound(&bone->global));
    const struct {
        const char* use;
        const char* message;
    } invalid[] = {
        {"slot.getName()", "js_dragonbones_Slot_getName : Invalid Native Object"},
        {"bone.getName()", "js_dragonbones_Bone_getName : Invalid Native Object"},
        {"g.x", "js_dragonbones_Transform_get_x : Invalid Native Object"},
        {"m.tx", "js_dragonbones_Matrix_get_tx : Invalid Native Object"},
        {"off.y = 3", "js_dragonbones_Transform_set_y : Invalid Native Object"},
        {"anim.isPlaying()", "js_dragonbones_Animation_isPlaying : Invalid Native Object"},
        {"a.getSlots()", "js_dragonbones_Armature_getSlots : Invalid Native Object"},
    };
    // A semicolon is appended to each use, and its standard error output must contain the
    // binding's message. The streamed use names the failing row.
    for (const auto& c : invalid) EXPECT_THAT(evalStderr(c.use + std::string(";")), HasSubstr(c.message)) << c.use;
    // The origin belongs to the bone's data, which is still cached: it stays usable until the data goes.
    EXPECT_NEAR(evalNumber("o.x"), 10.0, 1e-6);
    // The data is still in the factory's cache here, so its script object still reads "hero".
    EXPECT_EQ(evalString("data.name"), "hero");
    // Removing the data from the factory's cache ends the data's life, and with it the life of the
    // origin it holds.
    eval("f.removeDragonBonesData('hero');");
    EXPECT_THAT(evalStderr("o.x;"), HasSubstr("Invalid Native Object"));
    EXPECT_THAT(evalStderr("data.name;"), HasSubstr("js_dragonbones_DragonBonesData_get_name : Invalid Native Object"));
}

TEST_F(ScriptLifetimesTest, ARecycleDuringACollectionUnbindsAtTheEndOfTheFrame) {
    // The slot's script object and its native pointer are taken before disposal, so both can be
    // watched after the recycle.
    se::Value slotValue = eval("var slot = a.getSlot('body'); slot");
    ASSERT_TRUE(slotValue.isObject());
    se::Object* slotObject = slotValue.toObject();
    Slot* slot = static_cast<Slot*>(slotObject->getPrivateData());
    ASSERT_NE(slot, nullptr);
    Armature* armature = nativeOf<Armature>("a");

    // The dispose and update run while the engine reports a collection in progress. The script
    // object is then not cleared at once, and the checks below show the split.
    engine()->setGarbageCollecting(true);
    armature->dispose();
    EngineFactory::getFactory()->update(0.0f);
    engine()->setGarbageCollecting(false);
    // The address may be reused at once: the map forgets it now; the script object lets go later.
    EXPECT_FALSE(isBound(slot));
    // The script object still points at the recycled slot, even though the map no longer lists it.
    EXPECT_EQ(slotObject->getPrivateData(), slot);
    // After drainPool the script object's private pointer is null, which is the deferred half of
    // the unbind.
    drainPool();
    EXPECT_EQ(slotObject->getPrivateData(), nullptr);
    EXPECT_THAT(evalStderr("slot.getName();"), HasSubstr("Invalid Native Object"));
}

TEST_F(ScriptLifetimesTest, AReturnToThePoolFromScriptsHappensOnce) {
    TextureAtlasData* atlas = EngineFactory::getFactory()->parseTextureAtlasData(dbadaptertest::kHeroAtlasJson,
                                                                                  nullptr, "hero");
    se::Value atlasValue;
    // Wraps the native atlas in a script value so that a script can reach it. The assert stops the
    // test if the conversion fails.
    ASSERT_TRUE(rooted_native_ptr_to_seval(atlas, &atlasValue));
    engine()->getGlobalObject()->setProperty("atlas", atlasValue);
    EXPECT_TRUE(evalBool("atlas instanceof dragonBones.EngineTextureAtlasData && atlas.name === 'hero'"));
    EXPECT_TRUE(evalBool("atlas.getTexture('rot') instanceof dragonBones.EngineTextureData"));
    // The region is read from the hero atlas JSON through the script binding, as one JSON object.
    EXPECT_EQ(evalString("JSON.stringify(atlas.getTexture('rot').getRegion())"), R"({"x":64,"y":0,"width":40,"height":20})");
    EXPECT_TRUE(evalBool("atlas.getTexture('rot').getParent() === atlas"));

    // The first return of a texture made by createTexture succeeds and unbinds it. The second
    // return then finds no native object.
    eval("var t = atlas.createTexture(); t.returnToPool();");
    EXPECT_THAT(evalStderr("t.returnToPool();"), HasSubstr("js_dragonbones_BaseObject_returnToPool : Invalid Native Object"));
    // Pooled once: two takes give two objects.
    TextureData* first = BaseObject::takeFromPool<EngineTextureData>();
    TextureData* second = BaseObject::takeFromPool<EngineTextureData>();
    // Had the texture gone into the pool twice, two takes could hand out the same pointer.
    EXPECT_NE(first, second);
    // Both textures go back, so the pool holds what it held before the takes.
    first->returnToPool();
    second->returnToPool();

    // A region of another atlas is not taken over; a new one is.
    TextureAtlasData* other = EngineFactory::getFactory()->parseTextureAtlasData(dbadaptertest::kHeroAtlasJson,
                                                                                  nullptr, "other");
    se::Value otherValue;
    ASSERT_TRUE(rooted_native_ptr_to_seval(other, &otherValue));
    engine()->getGlobalObject()->setProperty("other", otherValue);
    // The region owned by the other atlas is refused. The check after it shows that atlas still
    // resolves 'tex' to its own region.
    EXPECT_THAT(evalStderr("atlas.addTexture(other.getTexture('tex'));"),
                HasSubstr("js_dragonbones_TextureAtlasData_addTexture : the region belongs to another atlas"));
    EXPECT_TRUE(evalBool("atlas.getTexture('tex').getParent() === atlas"));
    // A texture made by this atlas is accepted, and its parent becomes the atlas.
    eval("var fresh = atlas.createTexture(); atlas.addTexture(fresh);");
    EXPECT_TRUE(evalBool("fresh.getParent() === atlas && atlas.getTexture('') === fresh"));
}

TEST_F(ScriptLifetimesTest, ObjectsThatBelongToSomethingCannotBeReturnedFromScripts) {
    // The cache display plays walk. The event callback tries to return each event to the pool and
    // records whether it kept running after the refusal.
    eval("var cache = new dragonBones.EngineArmatureCacheDisplay('hero', 'hero', 'hero', false);"
         "cache.playAnimation('walk', 0); cache.update(0.1);"
         "var eventKept = null; d.addDBEventListener('frameEvent', function () {});"
         "d.setDBEventCallback(function (e) { e.returnToPool(); eventKept = e.type === 'frameEvent'; });"
         "d.getAnimation().play('walk', 0); f.add(a);");
    // Eight updates of 0.04 s each, 0.32 s in all, let the walk's frame event reach the callback.
    // The refusal is expected in the standard error output from these updates.
    const std::string eventLog = evalStderr("for (var i = 0; i < 8; i++) f.update(0.04);");
    EXPECT_THAT(eventLog, HasSubstr("js_dragonbones_BaseObject_returnToPool : the object belongs to the runtime"));
    EXPECT_TRUE(evalBool("eventKept === true"));
    // Each row pairs a script expression with the owner named in the refusal. It covers runtime
    // objects, data objects, atlas objects and the cache display's armature.
    const struct {
        const char* object;
        const char* owner;
    } owned[] = {
        {"a.getBone('arm')", "its armature"},
        {"d.getAnimation()", "its armature"},
        {"d.getAnimation().getState('walk')", "its armature"},
        {"a", "its display (dispose the armature instead)"},
        {"data", "a factory's cache"},
        {"f.parseTextureAtlasData(ATLAS, null, 'hero2')", "a factory's cache"},
        {"f.parseTextureAtlasData(ATLAS, null, 'hero3').getTexture('tex')", "its atlas"},
        {"data.getArmature('hero')", "its skeleton data"},
        {"data.getArmature('hero').getBone('arm')", "its armature data"},
        {"data.getArmature('hero').getSlot('glow')", "its armature data"},
        {"data.getArmature('hero').getDefaultSkin()", "its armature data"},
        {"cache.armature()", "its display (dispose the armature instead)"},
        {"cache.getAnimation()", "its armature"},
        {"cache.armature().getBone('hand')", "its armature"},
    };
    // Each expression is wrapped in parentheses, so calls such as a parse followed by getTexture
    // are returned as a whole.
    for (const auto& c : owned) {
        EXPECT_THAT(evalStderr(std::string("(") + c.object + ").returnToPool();"),
                    HasSubstr(std::string("js_dragonbones_BaseObject_returnToPool : the object belongs to ") + c.owner))
            << c.object;
    }
    // The pool is cleared after the refusals. Had any refused object gone into the pool, clearing
    // it would free an object still in use, and the checks below would fail.
    eval("dragonBones.BaseObject.clearPool();");
    // Everything still works on the objects the scripts tried to return.
    eval("for (var i = 0; i < 20; i++) { f.update(0.04); cache.update(0.04); }"
         "cache.updateAllAnimationCache(); cache.playAnimation('walk', 1); cache.update(0.5);"
         "d.getAnimation().play('walk', 0); f.update(0.04);");
    // The three names are joined as "arm" + "body" + "hero".
    EXPECT_EQ(evalString("a.getBone('arm').getName() + a.getSlot('body').getName() + data.name"), "armbodyhero");
    EXPECT_TRUE(evalBool("d.getAnimation().isPlaying() && cache.armature().getBone('hand').getName() === 'hand'"));
}

// A callback that destroys the factory while the runtime delivers its events: the destruction waits
// for the end of the step.
TEST_F(ScriptLifetimesTest, DestroyFactoryInsideAnEventCallbackWaitsForTheEndOfTheStep) {
    // Both displays listen for frame events. Only d's callback destroys the factory and then
    // records whether the factory still reports itself as initialised.
    eval(R"(
var calls = 0, initInside = null;
d.addDBEventListener('frameEvent', function () {});
d.addDBEventListener('soundEvent', function () {});
d.setDBEventCallback(function (e) {
  calls++;
  dragonBones.EngineFactory.destroyFactory();
  initInside = dragonBones.EngineFactory.isInit();
});
var b = f.buildArmatureDisplay('hero', 'hero');
b.addDBEventListener('frameEvent', function () {});
b.setDBEventCallback(function () { calls++; });
d.getAnimation().play('walk', 0); b.getAnimation().play('walk', 0);
f.add(a); f.add(b.armature());
)");
    // The loop runs at most 12 frames of 0.04 s through the middleware manager, which steps the
    // factory here. It stops on the first frame after which the factory is gone.
    for (int frame = 0; frame < 12 && evalBool("dragonBones.EngineFactory.isInit()"); ++frame) {
        engine::middleware::MiddlewareManager::getInstance()->update(0.04f);
    }
    EXPECT_FALSE(evalBool("dragonBones.EngineFactory.isInit()"));
    EXPECT_TRUE(evalBool("initInside === true")) << "the factory lives until its step ends";
    // Two calls are counted: one from d's callback and one from b's, both in the step in which the
    // destruction was asked for.
    EXPECT_EQ(evalNumber("calls"), 2) << "the other armature's event of the same step still arrived";
    EXPECT_THAT(evalStderr("f.getTimeScale();"), HasSubstr("js_dragonbones_EngineFactory_getTimeScale : Invalid Native Object"));
    // The destroyed factory has left the middleware manager's object list.
    EXPECT_TRUE(engine::middleware::MiddlewareManager::getInstance()->getObjects().empty());
    // A new factory starts a new runtime.
    eval("var f2 = dragonBones.EngineFactory.getInstance(); f2.parseDragonBonesDataByPath(HERO, 'hero');"
         "var e = f2.buildArmatureDisplay('hero', 'hero'); f2.add(e.armature()); f2.update(0.1);");
    EXPECT_TRUE(evalBool("e.armature().getName() === 'hero'"));
}

// The callback records whether this is d, the event type and name, and whether the event names a
// and the arm bone. It keeps the frame event and then throws.
TEST_F(ScriptLifetimesTest, EventsReachTheCallbackWithTheDisplayAsThis) {
    eval(R"(
var log = [], listenerCalls = 0, kept = null;
d.addDBEventListener('frameEvent', function () { listenerCalls++; });
d.addDBEventListener('soundEvent', function () { listenerCalls++; });
d.setDBEventCallback(function (e) {
  log.push([this === d, e.type, e.name, e.getArmature() === a, e.bone === a.getBone('arm')].join());
  if (e.type === 'frameEvent') { kept = e; throw new Error('thrown by a listener'); }
});
d.getAnimation().play('walk', 1);
f.add(a);
)");
    // Both the script and the engine exception callbacks append their message here, so the thrown
    // error is caught whichever path reports it.
    std::string reported;
    auto report = [&reported](const char*, const char* message, const char*) { reported += message; };
    engine()->setJSExceptionCallback(report);
    engine()->setExceptionCallback(report);
    // Eighteen updates of 0.04 s, 0.72 s in all, are expected to deliver the single walk's frame
    // event and sound event.
    for (int frame = 0; frame < 18; ++frame) eval("f.update(0.04);");
    // The sound event's bone is not the arm bone, so its last field is false.
    EXPECT_EQ(evalString("log.join(';')"), "true,frameEvent,step,true,true;true,soundEvent,thud,true,false");
    // The registered listener functions never run: the events go only to the callback.
    EXPECT_EQ(evalNumber("listenerCalls"), 0);
    EXPECT_THAT(reported, HasSubstr("thrown by a listener"));
    // An event object lives until the advance after the one that delivered it.
    EXPECT_THAT(evalStderr("kept.name;"), HasSubstr("js_dragonbones_EventObject_get_name : Invalid Native Object"));
}

// A callback's error is reported and goes no further: the other armature's event of the same step
// still arrives, and the step's own call ends as usual.
TEST_F(ScriptLifetimesTest, ACallbackThatThrowsLeavesTheRestOfItsStepAlone) {
    // listen registers a frame event listener and a callback that logs the display's name and may
    // throw. It then plays walk once and adds the armature to the factory.
    eval(R"(
var log = [];
function listen(display, name, throws) {
  display.addDBEventListener('frameEvent', function () {});
  display.setDBEventCallback(function (e) {
    log.push(name);
    if (throws) throw new Error('thrown by a listener');
  });
  display.getAnimation().play('walk', 1);
  f.add(display.armature());
}
listen(d, 'first', true);
listen(f.buildArmatureDisplay('hero', 'hero'), 'second', false);
)");
    std::string reported;
    engine()->setExceptionCallback([&reported](const char*, const char* message, const char*) { reported += message; });
    testing::internal::CaptureStderr();
    // The try/catch shows whether any exception escaped f.update. caught stays null when none did.
    const bool stepsEnded = evalBool("var caught = null;"
                                     "try { for (var i = 0; i < 6; ++i) f.update(0.04); } catch (e) { caught = e; }"
                                     "caught === null");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(stepsEnded);
    EXPECT_EQ(evalString("log.join()"), "first,second");
    EXPECT_THAT(reported, HasSubstr("thrown by a listener"));
}

TEST_F(ScriptLifetimesTest, ListenersAndTheCallbackAreNativeReferencesOfTheDisplay) {
    eval("var fn = function () {}; d.addDBEventListener('start', fn); d.addDBEventListener('complete', fn);");
    // The same function registered for two event types counts as two native references.
    EXPECT_EQ(evalNumber("jsb.refCount(d)"), 2);
    EXPECT_TRUE(evalBool("d.hasDBEventListener('start')"));
    eval("d.removeDBEventListener('start', fn);");
    EXPECT_EQ(evalNumber("jsb.refCount(d)"), 1);
    EXPECT_FALSE(evalBool("d.hasDBEventListener('start')"));
    eval("d.setDBEventCallback(function () {});");
    // Setting the callback adds one reference, taking the count from 1 to 2.
    EXPECT_EQ(evalNumber("jsb.refCount(d)"), 2);

    // A display whose script object is collected drops its callback with it; its armature plays on.
    eval(R"(
var hits = 0;
(function () {
  var lost = f.buildArmatureDisplay('hero', 'hero');
  lost.addDBEventListener('frameEvent', function () {});
  lost.setDBEventCallback(function () { hits++; });
  lost.getAnimation().play('walk');
  f.add(lost.armature());
})();
)");
    // Only the lost display's armature was added to the clock in this test, so it is the single
    // animatable.
    auto* clock = EngineFactory::getClock();
    ASSERT_EQ(clock->getAnimatables().size(), 1u);
    // The native display is reached through the armature, because the script no longer holds any
    // variable for it.
    auto* lost = static_cast<EngineArmatureDisplay*>(static_cast<Armature*>(clock->getAnimatables()[0])->getDisplay());
    // Once collected, the display's address no longer has a script object.
    collect();
    EXPECT_FALSE(isBound(lost));
    for (int frame = 0; frame < 10; ++frame) eval("f.update(0.04);");
    EXPECT_EQ(evalNumber("hits"), 0);
    // Ten updates of 0.04 s, 0.4 s in all, have moved the walk state past 0.3 s even though the
    // callback is gone.
    EXPECT_GT(lost->getArmature()->getAnimation()->getState("walk")->getCurrentTime(), 0.3f);
}

TEST_F(ScriptLifetimesTest, DestroyFactoryFromScripts) {
    // The script makes a second factory g and takes the clock before the destruction, so both can
    // be used afterwards.
    eval(R"(
var g = new dragonBones.EngineFactory();
g.parseDragonBonesDataByPath(HERO, 'hero');
var clock = dragonBones.EngineFactory.getClock();
d.getAnimation().play('walk');
f.add(a);
dragonBones.EngineFactory.destroyFactory();
)");
    EXPECT_FALSE(evalBool("dragonBones.EngineFactory.isInit()"));
    // The destroyed factory left the middleware manager: the next frame does not reach it.
    EXPECT_TRUE(engine::middleware::MiddlewareManager::getInstance()->getObjects().empty());
    // This update runs with no factory in the manager's list.
    engine::middleware::MiddlewareManager::getInstance()->update(0.1f);
    EXPECT_THAT(evalStderr("f.getTimeScale();"), HasSubstr("js_dragonbones_EngineFactory_getTimeScale : Invalid Native Object"));
    EXPECT_THAT(evalStderr("clock.advanceTime(1);"), HasSubstr("js_dragonbones_WorldClock_advanceTime : Invalid Native Object"));
    // The failed build's standard error output is captured and then dropped.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(evalBool("g.buildArmatureDisplay('hero', 'hero') === null"));
    testing::internal::GetCapturedStderr();
    // The armature built before still plays by hand and goes at once.
    eval("a.advanceTime(0.1); d.dispose();");
    EXPECT_TRUE(evalBool("d.armature() === null"));

    // The next factory makes a new runtime instance, which the script's own factory uses too.
    eval("var f2 = dragonBones.EngineFactory.getInstance(); var e = g.buildArmatureDisplay('hero', 'hero');");
    EXPECT_TRUE(evalBool("f2 !== f && e !== null && e.armature().getName() === 'hero'"));
    eval("f2.add(e.armature()); f2.update(0.1); f2.render(0.1);");
    // After f2's add, update and render, the middleware manager lists one object.
    EXPECT_EQ(engine::middleware::MiddlewareManager::getInstance()->getObjects().size(), 1u);
}

TEST_F(ScriptLifetimesTest, TheCleanUpReturnsEveryObjectAndTheNextStartWorks) {
    // b plays while d is disposed. The bones array keeps script objects of a's bones, and one
    // armature cache is built, so the clean-up has all of these to handle.
    eval("var b = f.buildArmatureDisplay('hero', 'hero'); b.getAnimation().play('walk'); f.add(b.armature());"
         "f.update(0.1); d.dispose(); var bones = a.getBones();"
         "var caches = dragonBones.ArmatureCacheMgr.getInstance(); caches.buildArmatureCache('hero', 'hero', '');");
    ASSERT_TRUE(ArmatureCacheMgr::hasInstance());
    ASSERT_EQ(ArmatureCacheMgr::getInstance()->getCacheCount(), 1u);
    // endCycle returns the clean-up's log text.
    const std::string log = endCycle();
    // The shared caches went first, their armatures with them.
    EXPECT_FALSE(ArmatureCacheMgr::hasInstance());
    EXPECT_THAT(log, HasSubstr("Starting to cleanup dragonbones object, count: "));
    EXPECT_THAT(log, HasSubstr("After cleanup, dragonbones object remained count: 0\n"));
    EXPECT_THAT(log, testing::Not(HasSubstr("Leak dragonbones object")));
    // No base object is left after the clean-up.
    EXPECT_TRUE(BaseObject::getAllObjects().empty());
    EXPECT_FALSE(EngineFactory::isInit());

    startCycle();
    // The next cycle redeclares f and d and builds again from the hero JSON.
    eval("var f = dragonBones.EngineFactory.getInstance(); f.parseDragonBonesDataByPath(" + quoted(dbadaptertest::kHeroJson) +
         ", 'hero'); var d = f.buildArmatureDisplay('hero', 'hero');");
    // The display of the slot at index 2 is a child armature named "sword".
    EXPECT_EQ(evalString("d.armature().getSlots()[2].getDisplay().armature().getName()"), "sword");
    eval("dragonBones.ArmatureCacheMgr.getInstance().buildArmatureCache('hero', 'hero', '');"
         "dragonBones.ArmatureCacheMgr.getInstance().removeArmatureCache('he');");
    EXPECT_EQ(ArmatureCacheMgr::getInstance()->getCacheCount(), 0u);
    // The comma expression makes the script yield true whatever destroyInstance returns.
    EXPECT_TRUE(evalBool("dragonBones.ArmatureCacheMgr.destroyInstance(), true"));
    EXPECT_FALSE(ArmatureCacheMgr::hasInstance());
    // A cycle without DragonBones objects cleans up silently.
    eval("d.dispose(); f.update(0); dragonBones.EngineFactory.destroyFactory(); f = d = null;");
    DragonBonesTest::cleanUp();
    // The log of this cycle's end does not contain the word "dragonbones".
    EXPECT_EQ(endCycle().find("dragonbones"), std::string::npos);
}

// What a native keeps of an object handed to it is its own, held, or found gone: a child armature
// disposed by another hand leaves its slot, a data object's parent from another owner and an event's
// armature from scripts are refused, and a replaced texture stays while the armature has it. Each case lets the other owner free what it
// handed over (and empties the pools), then plays the armatures.
TEST_F(ScriptLifetimesTest, NativesKeepNothingThatAnotherOwnerFrees) {
    // freeOther updates, removes the "other" data and atlas from the factory and clears the pool.
    // It then builds and advances a fresh hero display and advances a.
    eval(R"(
var atlas = f.parseTextureAtlasData(ATLAS, null, 'hero');
var other = f.parseDragonBonesDataByPath(HERO.replace('"name": "hero", "version"', '"name": "other", "version"'), 'other');
var otherAtlas = f.parseTextureAtlasData(ATLAS, null, 'other');
var hero = data.getArmature('hero');
function freeOther() {
  f.update(0);
  f.removeDragonBonesData('other');
  f.removeTextureAtlasData('other');
  dragonBones.BaseObject.clearPool();
  var x = f.buildArmatureDisplay('hero', 'hero');
  x.getAnimation().play('walk');
  x.armature().advanceTime(0.1);
  a.advanceTime(0.1);
}
)");
    // Each case has a name, the script to run, a check that must be true afterwards, and an
    // optional refusal message.
    const struct {
        const char* name;
        const char* code;
        const char* check;    // true afterwards
        const char* refusal;  // on standard error, or null
    } cases[] = {
        {"child armature disposed", "a.getSlot('weapon').getChildArmature().dispose(); freeOther();",
         "a.getSlot('weapon').getChildArmature() === null", nullptr},
        {"child armature's display disposed", "a.getSlot('weapon').getDisplay().dispose(); freeOther();",
         "a.getSlot('weapon').getChildArmature() === null", nullptr},
        {"another display's armature shown, that display disposed",
         "var b = f.buildArmatureDisplay('hero', 'hero'); a.getSlot('body').setChildArmature(b.armature()); b.dispose(); freeOther();",
         "a.getSlot('body').getChildArmature() === null", nullptr},
        {"region moved to another atlas", "atlas.getTexture('tex').setParent(otherAtlas); freeOther();",
         "atlas.getTexture('tex').getParent() === atlas", "js_dragonbones_TextureData_setParent : the region belongs to another atlas"},
        {"bone under another armature's bone", "hero.getBone('arm').parent = other.getArmature('hero').getBone('root'); freeOther();",
         "hero.getBone('arm').parent === hero.getBone('root')", "js_dragonbones_BoneData_setParent : the parent is"},
        {"bone under its own child", "hero.getBone('root').setParent(hero.getBone('hand')); freeOther();",
         "hero.getBone('root').parent === null", "js_dragonbones_BoneData_setParent : the parent is"},
        {"slot on another armature's bone", "hero.getSlot('body').parent = other.getArmature('hero').getBone('root'); freeOther();",
         "hero.getSlot('body').parent === hero.getBone('root')", "js_dragonbones_SlotData_setParent : the bone belongs to another armature"},
        {"armature moved to other data", "hero.setParent(other); freeOther();", "hero.getParent() === data",
         "js_dragonbones_ArmatureData_setParent : the armature belongs to other data"},
        {"animation moved to another armature", "hero.getAnimation('walk').setParent(other.getArmature('hero')); freeOther(); d.getAnimation().play('walk'); a.advanceTime(0.1);",
         "hero.getAnimation('walk').getParent() === hero", "js_dragonbones_AnimationData_setParent : the animation belongs to another armature"},
        // A cached display's one event object lives as long as the display.
        {"event naming another display's armature",
         "var kept = null, b = f.buildArmatureDisplay('hero', 'hero');"
         "var c = new dragonBones.EngineArmatureCacheDisplay('hero', 'hero', 'hero', false); c.addDBEventListener('start');"
         "c.setDBEventCallback(function (e) { kept = e; e.armature = b.armature(); }); c.playAnimation('walk', 1); c.update(0.1);"
         "b.dispose(); freeOther();",
         "kept.armature === null", "js_dragonbones_EventObject_set_armature : what an event names is set by the runtime"},
        // An adapter whose native references keep nothing: the texture's script object is collected.
        {"replaced texture", "var keep = jsb.registerNativeRef; jsb.registerNativeRef = function () {};"
         "(function () { var t = new middleware.Texture2D(); t.setPixelsWide(77); a.setReplacedTexture(t); })();"
         "jsb.registerNativeRef = keep; __jsb_gc__();",
         "a.getReplacedTexture() !== null && a.getReplacedTexture().getPixelsWide() === 77", nullptr},
    };
    // Each case first rebuilds other, otherAtlas, d and a, because the case before it freed or
    // disposed them.
    for (const auto& c : cases) {
        eval("other = f.parseDragonBonesDataByPath(HERO.replace('\"name\": \"hero\", \"version\"', '\"name\": \"other\", \"version\"'), 'other');"
             "otherAtlas = f.parseTextureAtlasData(ATLAS, null, 'other'); d = f.buildArmatureDisplay('hero', 'hero'); a = d.armature();");
        // Only the case's own standard error output is searched for the refusal.
        const std::string log = evalStderr(c.code);
        EXPECT_TRUE(evalBool(c.check)) << c.name;
        // A case with a null refusal checks only its condition.
        if (c.refusal) {
            EXPECT_THAT(log, HasSubstr(c.refusal)) << c.name;
        }
    }
}
