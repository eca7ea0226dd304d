// Lifetimes that scripts can reach in the two skeletal runtimes sharing one script engine: wrappers of
// runtime objects across collections, frees and clean-ups, ownership that scripts cannot claim.
#include <gtest/gtest.h>

#include <string>

#include "engine/skeletal/dragonbones-runtime/DragonBonesHeaders.h"
#include "tests/skeletal/dragonbones/DragonBonesFixture.h"
#include "tests/skeletal/spine/SpineFixture.h"
#include "tests/skeletal/spine/SpineScriptFixture.h"

namespace {

using spinetest::HeroParts;

class SkeletalLifetimeTest : public spinetest::SpineScriptTest {
protected:
    void SetUp() override {
        SpineScriptTest::SetUp();
        se::Object* global = engine()->getGlobalObject();
        global->setProperty("DB_HERO", se::Value(std::string(dbadaptertest::kHeroJson)));
        global->setProperty("DB_ATLAS", se::Value(std::string(dbadaptertest::kHeroAtlasJson)));
    }
};

// Spine objects come and go first (the heap holds their old addresses); then DragonBones bones are
// read every frame, with a forced collection between frames and an unforced one (allocation) in the
// middle of a frame. A wrapper the collector took leaves the native-pointer map at once: a read before
// its finaliser runs gets a live script object, and its finaliser, run at the next pump, leaves alone
// the wrapper the same address was given meanwhile (a bone reused from the pool).
TEST_F(SkeletalLifetimeTest, BoneMatricesStayLiveScriptObjectsAcrossCollections) {
    spinetest::registerHero(manager(), "hero");
    eval(R"(
for (var round = 0; round < 4; round++) {
  var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'hero');
  a.setAnimation(0, 'walk', true); a.update(0.1);
  var sk = a.getSkeleton();
  sk.getBones().forEach(function (b) { b.getWorldX(); });
  sk.getSlots().forEach(function (s) { s.getColor().r; });
}
a = sk = null;
var f = dragonBones.EngineFactory.getInstance();
f.parseDragonBonesDataByPath(DB_HERO, 'hero');
var d = f.buildArmatureDisplay('hero', 'hero');
d.getAnimation().play('walk', 0);
f.add(d.armature());
var hold = [];
function liveMatrices(display) {
  return display.armature().getBones().every(function (b) {
    var m = b.getGlobalTransformMatrix();
    return m instanceof dragonBones.Matrix && typeof m.tx === 'number';
  });
}
)");
    collect();
    clearPool();
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(evalBool("f.update(1 / 30), liveMatrices(d)")) << frame;
        collect();
    }

    // Allocation makes the collector take the matrices read last; their finalisers wait for the pump.
    ASSERT_TRUE(evalBool("f.update(1 / 30), liveMatrices(d)"));
    se::Value armature = eval("d.armature()");
    auto* bone = static_cast<dragonBones::Armature*>(armature.toObject()->getPrivateData())->getBone("arm");
    ASSERT_NE(bone, nullptr);
    void* matrix = bone->getGlobalTransformMatrix();
    auto it = se::NativePtrToSeObjectMap::find(matrix);
    ASSERT_NE(it, se::NativePtrToSeObjectMap::end());
    se::Object* read = it->second;
    int rounds = 0;
    for (; rounds < 2000; ++rounds) {
        it = se::NativePtrToSeObjectMap::find(matrix);
        if (it == se::NativePtrToSeObjectMap::end() || it->second != read || read->getPersistentHandle().isEmpty()) break;
        eval("hold.push(new Array(1 << 14).fill(hold.length));");
    }
    ASSERT_LT(rounds, 2000) << "the collector never ran";
    EXPECT_TRUE(evalBool("liveMatrices(d)")) << "read after the collection, before the pump";

    // The armature goes back to the pool and its bones serve a new armature before the pump.
    eval("hold = null; d.dispose(); f.update(1 / 30);"
         "var e = f.buildArmatureDisplay('hero', 'hero');"
         "var kept = e.armature().getBones().map(function (b) { return b.getGlobalTransformMatrix(); });");
    ASSERT_TRUE(evalBool("liveMatrices(e)"));
    engine()->pumpMessageLoop();
    EXPECT_TRUE(evalBool("e.armature().getBones().every(function (b, i) { return b.getGlobalTransformMatrix() === kept[i]; })"))
        << "the wrapper of a reused bone's matrix was taken for the collected one";
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(evalBool("f.update(1 / 30), liveMatrices(e)")) << frame;
        collect();
    }
}

// An exit or restart while scripts hold track entries, skeletons and their parts: the clean-up
// finalises the animations, whose runtime frees reach no wrapper released before them.
TEST_F(SkeletalLifetimeTest, ARestartWithSpineWrappersAliveFreesEachOnce) {
    spinetest::registerHero(manager(), "hero");
    eval(R"(
var held = [];
for (var i = 0; i < 12; i++) {
  var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'hero');
  var e0 = a.setAnimation(0, 'walk', true), e1 = a.setAnimation(1, 'idle', false);
  a.update(0.05);
  var sk = a.getSkeleton();
  held.push(a, e0, e1, sk, sk.getBones(), sk.getSlots()[0].getColor(), a.getState(), e0.getAnimation());
}
)");
    start();
    EXPECT_EQ(evalString("typeof spine.SkeletonAnimation"), "function");
    spinetest::registerHero(manager(), "hero");
    eval("var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'hero');"
         " var e = a.setAnimation(0, 'walk', true); var sk = a.getSkeleton();");
    stopEngine();
}

// Scripts give back more uses than they took: the animations' uses stay, the data lives on under them.
TEST_F(SkeletalLifetimeTest, ReleasesFromScriptsNeverGoBelowTheHoldersUses) {
    spinetest::registerHero(manager(), "hero", {7});
    testing::internal::CaptureStderr();
    eval("var reported = [];"
         " spine.SkeletonDataMgr.getInstance().setDestroyCallback(function (i) { reported.push(i); });"
         " var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'hero');"
         " var c = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(c, 'hero');"
         " a.setAnimation(0, 'walk', true); c.setAnimation(0, 'idle', true);"
         " for (var i = 0; i < 4; i++) spine.disposeSkeletonData('hero');"
         " for (var i = 0; i < 10; i++) { a.update(1 / 30); c.update(1 / 30); }");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Spine: skeleton data \"hero\" released more often than retained; the release is ignored"),
              std::string::npos)
        << err;
    EXPECT_TRUE(manager()->hasSkeletonData("hero"));
    EXPECT_EQ(evalString("reported.join()"), "");
    EXPECT_EQ(evalString("a.findBone('neck').getData().getName()"), "neck");
    // The last holder going is the last use.
    eval("a = null; c = null;");
    collect();
    clearPool();
    EXPECT_FALSE(manager()->hasSkeletonData("hero"));
    EXPECT_EQ(evalString("reported.join()"), "7");
}

// A listener that sets an animation while another track plays the same animation: each event is
// heard once per step, however often the listener sets the animation again.
TEST_F(SkeletalLifetimeTest, AnEventListenerSettingAnimationsHearsEachEventOnce) {
    std::string json = spinetest::fixtureText("hero.json");
    const std::string from = "\"time\": 0.1, \"name\": \"step\"";
    ASSERT_NE(json.find(from), std::string::npos);
    json.replace(json.find(from), from.size(), "\"time\": 0, \"name\": \"step\"");
    HeroParts parts = spinetest::loadHero();
    delete parts.data;
    spine::SkeletonJson reader(parts.loader);
    spine::SkeletonData* data = reader.readSkeletonData(json.c_str(), json.size());
    ASSERT_NE(data, nullptr);
    manager()->setSkeletonData("hero0", data, parts.atlas, parts.loader, {});
    eval("var heard = 0; var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'hero0');"
         " a.setEventListener(function (entry, ev) {"
         "   if (++heard < 50) a.setAnimation(0, 'walk', false); });"
         " a.setAnimation(1, 'walk', true);");
    EXPECT_EQ(evalNumber("heard"), 1) << "the event of track 1 at its start";
    eval("a.update(0.05);");
    EXPECT_EQ(evalNumber("heard"), 2) << "the event of the entry the listener set, at its first step";
    eval("a.update(0.05); a.update(0.05);");
    EXPECT_EQ(evalNumber("heard"), 4);
}

// Renderers made by scripts own only what they made: a skeleton or data given to them is shared with
// its owner, which they keep alive, and let go when the owner lets it go.
TEST_F(SkeletalLifetimeTest, RenderersMadeByScriptsOwnOnlyWhatTheyMade) {
    spinetest::registerHero(manager(), "hero", {2});
    testing::internal::CaptureStdout();
    eval("var reported = [];"
         " spine.SkeletonDataMgr.getInstance().setDestroyCallback(function (i) { reported.push(i); });"
         " var Renderer = Object.getPrototypeOf(spine.SkeletonAnimation.prototype).constructor;"
         " var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'hero'); a.setAnimation(0, 'walk', true);"
         " var skeletonTaken = new Renderer(a.getSkeleton(), true, true, true);"
         " var dataTaken = new Renderer(spine.retainSkeletonData('hero'), true);"
         " var shared = new Renderer(a.getSkeleton());"
         " var later = new Renderer(); later.initWithSkeleton(a.getSkeleton(), true, false, false);"
         " spine.disposeSkeletonData('hero'); spine.disposeSkeletonData('hero');");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("js_spine_SkeletonRenderer_constructor : a renderer made by scripts does not take over what it "
                       "is given; it shares it"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("js_spine_SkeletonRenderer_initWithSkeleton : a renderer made by scripts does not take over"),
              std::string::npos)
        << log;
    EXPECT_TRUE(evalBool("skeletonTaken.getSkeleton() === a.getSkeleton() && shared.getSkeleton() === a.getSkeleton()"
                         " && later.getSkeleton() === a.getSkeleton()"
                         " && dataTaken.getSkeleton() !== a.getSkeleton() && dataTaken.findBone('neck') !== null"));
    // The renderers that took nothing over go first: the animation, its skeleton and the data live on.
    eval("skeletonTaken = null; dataTaken = null; a.update(0.1);");
    collect();
    clearPool();
    EXPECT_EQ(evalString("a.findBone('neck').getData().getName()"), "neck");
    EXPECT_EQ(evalString("reported.join()"), "");
    // The owner's script object goes while renderers still share its skeleton: they keep it alive.
    eval("a = null;");
    collect();
    clearPool();
    EXPECT_EQ(evalString("shared.findBone('neck').getData().getName()"), "neck");
    // An owner made again lets its old skeleton go: the renderers sharing it are left without one.
    eval("var b = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(b, 'hero');"
         " var s2 = new Renderer(b.getSkeleton()); spine.initSkeletonRenderer(b, 'hero');");
    EXPECT_TRUE(evalBool("s2.getSkeleton() === null && s2.findBone('neck') === null && b.findBone('neck') !== null"));
    eval("s2.setToSetupPose(); s2.updateWorldTransform(); s2.getBoundingBox(); b.update(0.1);");
    // Objects nothing owns cannot be shared.
    HeroParts loose = spinetest::loadHero();
    spine::Skeleton* skeleton = new spine::Skeleton(loose.data);
    expose("looseSkeleton", skeleton);
    expose("looseData", loose.data);
    testing::internal::CaptureStderr();
    eval("try { new Renderer(looseSkeleton, true); } catch (e) {}"
         " try { new Renderer(looseData, true); } catch (e) {}"
         " shared.initWithSkeleton(looseSkeleton, true, true, true);");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("js_spine_SkeletonRenderer_constructor : the skeleton belongs to no renderer"), std::string::npos)
        << err;
    EXPECT_NE(err.find("js_spine_SkeletonRenderer_constructor : the skeleton data is neither registered nor owned by a "
                       "renderer"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("js_spine_SkeletonRenderer_initWithSkeleton : the skeleton belongs to no renderer"),
              std::string::npos)
        << err;
    eval("shared = null; later = null; b = null; s2 = null;");
    collect();
    clearPool();
    EXPECT_EQ(evalString("reported.join()"), "2");
    delete skeleton;
    delete loose.data;
    delete loose.loader;
    delete loose.atlas;
}

}  // namespace


// Script that a call runs while it reads its arguments (an element's toString, a getter, the adapter's
// native-reference function) ends what the call took before: its receiver, an earlier argument, or
// the manager it is a method of; or gives the receiver's address to a new object. The call finds it
// gone and fails as for a missing native, and nothing uses the freed or reused object. What script
// ends of anything else leaves the call alone.
TEST_F(SkeletalLifetimeTest, ANativeEndedWhileACallReadsItsArgumentsIsNotUsed) {
    spinetest::registerHero(manager(), "hero");
    spinetest::registerHero(manager(), "solo");
    eval(R"(
// A list whose only element runs end() when read as a string; one whose element's getter does; the
// adapter's native-reference function running end() once.
function arg(end, value) { return [{ toString: function () { end(); return value || 'hero'; } }]; }
function later(end, value) {
  var list = [];
  Object.defineProperty(list, 0, { enumerable: true, get: function () { end(); return value; } });
  return list;
}
var keepRef = jsb.registerNativeRef;
function onNextRef(end) {
  jsb.registerNativeRef = function (owner, target) {
    jsb.registerNativeRef = keepRef;
    end();
    keepRef(owner, target);
  };
}
// A record whose x getter runs end().
function record(end) { return { get x() { end(); return 1; }, y: 2, width: 3, height: 4 }; }
var f, d, a, sp, entry, region;
function build() {
  f = dragonBones.EngineFactory.getInstance();
  f.parseDragonBonesDataByPath(DB_HERO, 'hero');
  f.parseTextureAtlasData(DB_ATLAS, null, 'hero');
  d = f.buildArmatureDisplay('hero', 'hero');
  a = d.armature();
  sp = new spine.SkeletonAnimation();
  spine.initSkeletonRenderer(sp, 'hero');
  entry = sp.setAnimation(0, 'walk', true);
  region = f.parseTextureAtlasData(DB_ATLAS, null, 'region').createTexture();
}
function drop() { d.dispose(); f.update(0.02); dragonBones.BaseObject.clearPool(); }
function reuse() { d.dispose(); f.update(0.02); f.buildArmatureDisplay('hero', 'hero'); }
function dropOther() {
  var other = f.buildArmatureDisplay('hero', 'hero');
  other.dispose(); f.update(0.02); dragonBones.BaseObject.clearPool();
}
)");
    const struct {
        const char* call;
        const char* line;  // null: the call succeeds
        const char* result;
    } cases[] = {
        {"a.getBone(arg(drop))", "js_dragonbones_Armature_getBone : Invalid Native Object", "result === undefined"},
        {"a.getBone(arg(reuse, 'arm'))", "js_dragonbones_Armature_getBone : Invalid Native Object",
         "result === undefined"},
        {"(function (slot) { slot.displayController = arg(drop); })(a.getSlot('body'))",
         "js_dragonbones_Slot_set_displayController : Invalid Native Object", "result === undefined"},
        {"f.changeSkin(a, a.getArmatureData().getDefaultSkin(), later(drop, 'glow'))",
         "js_dragonbones_BaseFactory_changeSkin : Error processing arguments", "result === undefined"},
        {"dragonBones.ArmatureCacheMgr.getInstance().buildArmatureCache("
         "arg(function () { dragonBones.ArmatureCacheMgr.destroyInstance(); }), 'hero', 'x')",
         "js_dragonbones_ArmatureCacheMgr_buildArmatureCache : Invalid Native Object", "result === undefined"},
        {"spine.SkeletonCacheMgr.getInstance().removeSkeletonCache("
         "arg(function () { spine.SkeletonCacheMgr.destroyInstance(); }))",
         "js_spine_SkeletonCacheMgr_removeSkeletonCache : Invalid Native Object", "result === undefined"},
        {"f.buildArmatureDisplay(arg(function () { dragonBones.EngineFactory.destroyFactory(); }), 'hero')",
         "js_dragonbones_EngineFactory_buildArmatureDisplay : Invalid Native Object", "result === undefined"},
        {"region.setFrame(record(function () { region.returnToPool(); }))",
         "js_dragonbones_TextureData_setFrame : Invalid Native Object", "result === undefined"},
        {"region.setFrame(record(function () { region.returnToPool(); dragonBones.BaseObject.clearPool(); }))",
         "js_dragonbones_TextureData_setFrame : Invalid Native Object", "result === undefined"},
        {"sp.getSkeleton().findBone(arg(function () { spine.initSkeletonRenderer(sp, 'hero'); }))",
         "js_spine_Skeleton_findBone : Invalid Native Object", "result === undefined"},
        {"spine.retainSkeletonData('solo').findBone("
         "arg(function () { spine.disposeSkeletonData('solo'); spine.disposeSkeletonData('solo'); }))",
         "js_spine_SkeletonData_findBone : Invalid Native Object", "result === undefined"},
        {"(onNextRef(function () { sp.clearTracks(); }), sp.setTrackEndListener(entry, function () {}))",
         "setTrackEntryListener : Error processing arguments", "result === undefined"},
        // Done with the armature before the adapter's script runs.
        {"(onNextRef(drop), a.setReplacedTexture(new middleware.Texture2D()))", nullptr, "result === undefined"},
        {"a.getBone(arg(dropOther, 'arm'))", nullptr, "result.getName() === 'arm'"},
    };
    for (const auto& c : cases) {
        eval("build();");
        if (c.line) {
            expectFailure(std::string("var result = ") + c.call + ";", c.line);
        } else {
            testing::internal::CaptureStderr();
            eval(std::string("var result = ") + c.call + ";");
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.call;
        }
        EXPECT_TRUE(evalBool(c.result)) << c.call;
    }
}

// A call that hands scripts what it read from natives (a list, a record, a table by name) reads it all
// before it sets anything on the script value it makes: setting may run script (a setter a prototype
// has for the index or name) that ends those natives.
TEST_F(SkeletalLifetimeTest, AResultIsReadFromItsNativesBeforeScriptCanRun) {
    eval(R"(
var f = dragonBones.EngineFactory.getInstance();
f.parseDragonBonesDataByPath(DB_HERO, 'hero');
var atlas = f.parseTextureAtlasData(DB_ATLAS, null, 'hero');
var d = f.buildArmatureDisplay('hero', 'hero'), a = d.armature(), data = a.getArmatureData();
var ended = 0;
function drop() {
  if (ended++) return;
  d.dispose(); f.update(0.02); f.removeDragonBonesData('hero'); f.removeTextureAtlasData('hero');
  dragonBones.BaseObject.clearPool();
}
// Runs drop() when `key` is set on any object that does not have it itself, for one call.
function during(proto, key, call) {
  Object.defineProperty(proto, key, { set: drop, configurable: true });
  try { return call(); } finally { delete proto[key]; }
}
)");
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"during(Array.prototype, 1, function () { return a.getBones(); })",
         "result.length === 3 && result[2] instanceof dragonBones.Bone"},
        {"during(Array.prototype, 0, function () { return data.getAnimationNames(); })", "result[0] === 'walk'"},
        {"during(Object.prototype, 'arm', function () { return data.bones; })",
         "result.root instanceof dragonBones.BoneData"},
        {"during(Object.prototype, 'x', function () { return atlas.getTexture('rot').getRegion(); })",
         "result.y === 0 && result.width === 40 && result.height === 20"},
    };
    for (const auto& c : cases) {
        eval(std::string("var result = ") + c.call + ";");
        EXPECT_TRUE(evalBool(c.result)) << c.call;
        eval("ended = 0; f.parseDragonBonesDataByPath(DB_HERO, 'hero'); atlas = f.parseTextureAtlasData(DB_ATLAS, null, 'hero');"
             " d = f.buildArmatureDisplay('hero', 'hero'); a = d.armature(); data = a.getArmatureData();");
    }
}

namespace {

// The runtime tests' skeleton with every kind of attachment, constraint and timeline, registered
// under the uuid (without textures).
void registerRig(spine::SkeletonDataMgr* manager, const std::string& uuid) {
    const std::string atlasText = spinetest::fixtureText("../../spine-runtime/fixtures/fixture.atlas");
    auto* atlas = new spine::Atlas(atlasText.data(), static_cast<int>(atlasText.size()), "", nullptr, false);
    auto* loader = new spine::AtlasAttachmentLoader(atlas);
    spine::SkeletonJson json(loader);
    const std::string jsonText = spinetest::fixtureText("../../spine-runtime/fixtures/full.json");
    spine::SkeletonData* data = json.readSkeletonData(jsonText.c_str(), jsonText.size());
    ASSERT_NE(data, nullptr) << json.getError().buffer();
    manager->setSkeletonData(uuid, data, atlas, loader, {});
}

}  // namespace

// A runtime object keeps only objects of its own: an animation, skin, attachment, constraint target,
// deform or parent attachment, end slot or state data handed to it must be of its skeleton data (bones
// and slots of its skeleton). Another owner's is refused, so that when that owner lets it go (a
// renderer initialised again, its data disposed) nothing still uses it; the owner's own are taken.
TEST_F(SkeletalLifetimeTest, ARuntimeObjectRefusesToKeepAnotherOwnersObjects) {
    // X is the owner of what is handed over: `o` (another skeleton's) or `a` (the receiver's own).
    const struct {
        const char* call;
        const char* refusal;
    } cases[] = {
        {"a.getState().setAnimation(0, X.findAnimation('all'), true)",
         "js_spine_AnimationState_setAnimation : an animation of another skeleton data is refused"},
        {"a.getState().addAnimation(1, X.findAnimation('all'), true, 0)",
         "js_spine_AnimationState_addAnimation : an animation of another skeleton data is refused"},
        {"a.getState().getData().setMix(X.findAnimation('all'), X.findAnimation('all'), 0.2)",
         "js_spine_AnimationStateData_setMix : an animation of another skeleton data is refused"},
        {"a.setAnimationStateData(X.getState().getData())",
         "js_spine_SkeletonAnimation_setAnimationStateData : state data of another skeleton data is refused"},
        {"a.getSkeleton().setSkin(X.getSkeleton().getData().findSkin('red'))",
         "js_spine_Skeleton_setSkin : a skin of another skeleton data is refused"},
        {"a.getSkeleton().getData().setDefaultSkin(X.getSkeleton().getData().findSkin('red'))",
         "js_spine_SkeletonData_setDefaultSkin : a skin of another skeleton data is refused"},
        {"a.findSlot('arm').setAttachment(X.getSkeleton().getAttachment('arm', 'armMesh'))",
         "js_spine_Slot_setAttachment : an attachment of another skeleton data is refused"},
        {"skin('blue').setAttachment(0, 'body', X.getSkeleton().getAttachment('body', 'body'))",
         "js_spine_Skin_setAttachment : an attachment of another skeleton data is refused"},
        {"skin('blue').addSkin(X.getSkeleton().getData().findSkin('red'))",
         "js_spine_Skin_addSkin : a skin of another skeleton data is refused"},
        {"skin('blue').copySkin(X.getSkeleton().getData().findSkin('red'))",
         "js_spine_Skin_copySkin : a skin of another skeleton data is refused"},
        {"a.getSkeleton().findIkConstraint('armIk').setTarget(X.findBone('gun'))",
         "js_spine_IkConstraint_setTarget : a bone of another skeleton is refused"},
        {"a.getSkeleton().findTransformConstraint('follow').setTarget(X.findBone('hip'))",
         "js_spine_TransformConstraint_setTarget : a bone of another skeleton is refused"},
        {"a.getSkeleton().findPathConstraint('ropePath').setTarget(X.findSlot('rope'))",
         "js_spine_PathConstraint_setTarget : a slot of another skeleton is refused"},
        {"a.getSkeleton().getData().findIkConstraint('armIk').setTarget(X.getSkeleton().getData().findBone('gun'))",
         "js_spine_IkConstraintData_setTarget : a bone of another skeleton data is refused"},
        {"a.getSkeleton().getData().findPathConstraint('ropePath')"
         ".setTarget(X.getSkeleton().getData().findSlot('rope'))",
         "js_spine_PathConstraintData_setTarget : a slot of another skeleton data is refused"},
        {"a.getSkeleton().getAttachment('clip', 'clip').setEndSlot(X.getSkeleton().getData().findSlot('point'))",
         "js_spine_ClippingAttachment_setEndSlot : a slot of another skeleton data is refused"},
        {"mesh(a).setDeformAttachment(mesh(X))",
         "js_spine_VertexAttachment_setDeformAttachment : an attachment of another skeleton data is refused"},
        {"mesh(X).copyTo(mesh(a))",
         "js_spine_VertexAttachment_copyTo : an attachment of another skeleton data is refused"},
        {"mesh(a).setParentMesh(mesh(X))",
         "js_spine_MeshAttachment_setParentMesh : a mesh of another skeleton data is refused"},
        {"deformTimeline().setAttachment(mesh(X))",
         "js_spine_DeformTimeline_setAttachment : an attachment of another skeleton data is refused"},
        {"a.setTrackEndListener(X.setAnimation(2, 'all', false), function () {})",
         "setTrackEntryListener : a track entry of another animation is refused"},
        {"eventKeys().setFrame(0, X.findAnimation('all').getTimelines().filter(isEventKeys)[0].getEvents()[2])",
         "js_spine_EventTimeline_setFrame : an event of another skeleton data is refused"},
    };
    eval(R"(
function skin(name) { return a.getSkeleton().getData().findSkin(name); }
function mesh(owner) { return owner.getSkeleton().getAttachment('arm', 'armMesh'); }
// An attachment of the receiver's data, whatever its skeleton's skin.
function own(slot, name) {
  var data = a.getSkeleton().getData();
  return data.findSkin('default').getAttachment(data.findSlotIndex(slot), name);
}
function deformTimeline() {
  return a.findAnimation('all').getTimelines().filter(function (t) { return t instanceof spine.DeformTimeline; })[0];
}
function isEventKeys(t) { return t instanceof spine.EventTimeline; }
function eventKeys() { return a.findAnimation('all').getTimelines().filter(isEventKeys)[0]; }
// Everything the receiver keeps, used once the other owner let go of its objects.
function useAll() {
  a.setAnimation(0, 'all', true); a.update(0.2);
  a.getSkeleton().getData().getSkins().forEach(function (s) { a.getSkeleton().setSkin(s); a.update(0.1); });
  a.setMix('all', 'all', 0.1); a.addAnimation(0, 'all', false, 0); a.update(0.3);
  var n = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(n, 'mine');
  n.getSkeleton().setSkin('red'); n.setAnimation(0, 'all', true); n.update(0.1);
  var m = own('arm', 'armMesh'), parent = m.getParentMesh(), end = own('clip', 'clip').getEndSlot();
  return [m.getDeformAttachment().getName(), parent ? parent.getName() : '', end ? end.getName() : '',
          deformTimeline().getAttachment().getName(),
          eventKeys().getEvents().map(function (e) { return e.getData().getName(); }).join(' ')].join();
}
)");
    for (const auto& c : cases) {
        for (const char* owner : {"o", "a"}) {
            registerRig(manager(), "mine");
            registerRig(manager(), "theirs");
            eval("var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'mine');"
                 " var o = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(o, 'theirs');");
            std::string call = c.call;
            for (size_t at; (at = call.find('X')) != std::string::npos;) call.replace(at, 1, owner);
            testing::internal::CaptureStderr();
            eval(call + ";");
            const std::string err = testing::internal::GetCapturedStderr();
            if (owner[0] == 'o') {
                EXPECT_NE(err.find(c.refusal), std::string::npos) << call << "\n" << err;
            } else {
                EXPECT_EQ(err.find("is refused"), std::string::npos) << call << "\n" << err;
            }
            // The other owner lets its skeleton and its data go; the receiver goes on.
            eval("o.initWithUUID('mine'); spine.disposeSkeletonData('theirs'); o = null;");
            collect();
            clearPool();
            ASSERT_FALSE(manager()->hasSkeletonData("theirs")) << call;
            EXPECT_FALSE(evalString("useAll()").empty()) << call;
            eval("a = null;");
            collect();
            clearPool();
            manager()->clear();
        }
    }
}

// An animation's track listeners run as that animation's: an entry of another animation's state is
// refused, so an animation collected leaves no listener behind on the entries of one that goes on.
TEST_F(SkeletalLifetimeTest, TrackListenersTakeOnlyTheEntriesOfTheirOwnState) {
    spinetest::registerHero(manager(), "hero");
    eval("var heard = [];"
         " var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'hero');"
         " var b = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(b, 'hero');"
         " var entry = b.setAnimation(0, 'walk', false);");
    expectFailure("a.setTrackEndListener(entry, function () { heard.push('a'); });",
                  "setTrackEntryListener : a track entry of another animation is refused");
    eval("b.setTrackEndListener(entry, function () { heard.push('b'); }); a = null;");
    collect();
    clearPool();
    eval("b.update(0.3); b.update(0.6); b.setAnimation(0, 'idle', false); b.update(0.1); b.update(0.1);");
    EXPECT_EQ(evalString("heard.join()"), "b");
}

// State data that animations share lives until the last of them lets it go, its mixes with it: one
// animation made again (or playing on its own state's data once more) leaves the others' state whole.
TEST_F(SkeletalLifetimeTest, StateDataSharedByAnimationsLivesUntilTheLastLetsItGo) {
    spinetest::registerHero(manager(), "hero");
    eval("var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'hero');"
         " var b = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(b, 'hero');"
         " b.setMix('walk', 'idle', 0.25);"
         " a.setAnimationStateData(b.getState().getData());"
         " b.initWithUUID('hero'); a.setAnimationStateData(a.getState().getData());"
         " a.setMix('walk', 'walk', 0.2); a.setAnimation(0, 'walk', true); a.update(0.1);"
         " var mixing = a.setAnimation(0, 'idle', true); a.update(0.1);");
    EXPECT_EQ(evalNumber("mixing.getMixDuration()"), 0.25);
    EXPECT_EQ(evalNumber("b.getState().getData().getMix(b.findAnimation('walk'), b.findAnimation('idle'))"), 0);
    eval("b = null;");
    collect();
    clearPool();
    eval("a.update(0.1); a.setMix('idle', 'walk', 0.1);");
}

// The attachment a slot shows lives while it is shown, whatever its skin does meanwhile; scripts take
// no part in an attachment's references.
TEST_F(SkeletalLifetimeTest, AnAttachmentLivesWhileASlotShowsIt) {
    const struct {
        const char* call;
        const char* refusal;  // null: taken
    } cases[] = {
        {"skin.removeAttachment(1, 'head')", nullptr},
        {"skin.setAttachment(1, 'head', skin.getAttachment(0, 'body'))", nullptr},
        {"skin.setAttachment(1, 'head', null)", nullptr},
        {"shown.dereference()", "js_spine_Attachment_dereference : an attachment's references belong to its skins"},
        {"shown.reference()", "js_spine_Attachment_reference : an attachment's references belong to its skins"},
    };
    for (const auto& c : cases) {
        spinetest::registerHero(manager(), "hero");
        eval("var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'hero');"
             " var skin = a.getSkeleton().getData().getDefaultSkin(), shown = a.findSlot('head').getAttachment();"
             " var height = a.getBoundingBox().height;");
        testing::internal::CaptureStderr();
        eval(std::string(c.call) + "; skin.removeAttachment(1, 'head');");
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.refusal) {
            EXPECT_NE(err.find(c.refusal), std::string::npos) << c.call << "\n" << err;
        } else {
            EXPECT_EQ(err, "") << c.call;
        }
        EXPECT_EQ(evalString("a.findSlot('head').getAttachment().getName()"), "head") << c.call;
        EXPECT_TRUE(evalBool("a.getBoundingBox().height === height")) << c.call;
        // Shown no more, it goes: the data holds one reference less.
        eval("a.findSlot('head').setAttachment(null); a.setAnimation(0, 'walk', true); a.update(0.1);"
             " spine.disposeSkeletonData('hero'); a = skin = shown = null;");
        collect();
        clearPool();
        EXPECT_FALSE(manager()->hasSkeletonData("hero"));
    }
}

namespace {

// The rig (every kind of attachment; a linked mesh in the skins "red" and "blue" whose parent is the
// default skin's "armMesh", which the animation "all" deforms) loaded as spine.initSkeletonData does,
// without textures, with a renderer `a` on it and names for its attachments.
const char* const kRigScript = R"(
spine.initSkeletonData('rig', RIG_JSON, RIG_ATLAS, {}, 1);
var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'rig');
var data = a.getSkeleton().getData();
var arm = data.findSlotIndex('arm'), gun = data.findSlotIndex('gunSlot');
var def = data.getDefaultSkin(), red = data.findSkin('red'), blue = data.findSkin('blue');
var mesh = def.getAttachment(arm, 'armMesh'), linked = red.getAttachment(arm, 'armMesh');
var blueArm = blue.getAttachment(arm, 'armMesh');
var timeline = data.findAnimation('all').getTimelines().filter(function (t) { return t instanceof spine.DeformTimeline; })[0];
a.findSlot('arm').setAttachment(null); a.findSlot('body').setAttachment(null);
)";

class SpineAttachmentHoldTest : public SkeletalLifetimeTest {
protected:
    void SetUp() override {
        SkeletalLifetimeTest::SetUp();
        se::Object* global = engine()->getGlobalObject();
        global->setProperty("RIG_JSON", se::Value(spinetest::fixtureText("../../spine-runtime/fixtures/full.json")));
        global->setProperty("RIG_ATLAS", se::Value(spinetest::fixtureText("../../spine-runtime/fixtures/fixture.atlas")));
    }
    // Lets go of the rig and everything made on it.
    void endRig() {
        eval("spine.disposeSkeletonData('rig'); a = c = data = def = red = blue = mesh = linked = blueArm = timeline = null;"
             " made = null;");
        collect();
        clearPool();
        EXPECT_FALSE(manager()->hasSkeletonData("rig"));
    }
};

}  // namespace

// Whoever names an attachment holds it: a linked mesh its parent and deform attachment, a deform
// timeline its attachment, a copy (and so a copied skin) the vertices it shares with its original. An
// attachment its skin lets go of lives on while any of them names it, and is drawn from what it shares.
TEST_F(SpineAttachmentHoldTest, AnAttachmentLivesWhileAnythingNamesIt) {
    const struct {
        const char* before;  // run before the skins let go (`made` keeps what it makes)
        const char* drop;    // what the skins let go of
        const char* use;     // run after the collection: its last value
        const char* expected;
    } cases[] = {
        {"", "def.removeAttachment(arm, 'armMesh')", "linked.getParentMesh().getName()", "armMesh"},
        {"", "def.removeAttachment(arm, 'armMesh')", "'' + linked.getDeformAttachment().getVertices().length", "8"},
        {"", "def.removeAttachment(arm, 'armMesh')", "timeline.getAttachment().getName()", "armMesh"},
        {"", "def.removeAttachment(arm, 'armMesh')", "linked.copy().getParentMesh().getName()", "armMesh"},
        {"", "def.removeAttachment(arm, 'armMesh')", "linked.newLinkedMesh().getDeformAttachment().getName()",
         "armMesh"},
        {"", "def.removeAttachment(arm, 'armMesh')",
         "blue.copySkin(red); '' + blue.getAttachment(arm, 'armMesh').getParentMesh().getWorldVerticesLength()", "8"},
        // The animation keys the mesh its skin let go of; the linked mesh shown is deformed by them.
        {"", "def.removeAttachment(arm, 'armMesh')",
         "a.getSkeleton().setSkin('red'); a.setAnimation(0, 'all', true); a.update(0.25);"
         " a.findSlot('arm').getAttachment().getName() + ':' + a.findSlot('arm').getDeform().length",
         "redArm:8"},
        // Copies made by the script hold what they name.
        {"var made = [mesh.copy(), mesh.newLinkedMesh()];", "def.removeAttachment(arm, 'armMesh')",
         "made[0].getDeformAttachment().getName() + made[1].getParentMesh().getTriangles().length", "armMesh6"},
        // A cached player shows a skin of copies (the default skin's region, the red skin's linked mesh);
        // the originals go, and the bakes draw the copies from the vertices they share.
        {"var c = new spine.SkeletonCacheAnimation('rig', false); blue.copySkin(def); blue.copySkin(red);"
         " c.setSkin('blue');",
         "def.removeAttachment(data.findSlotIndex('body'), 'body'); red.removeAttachment(arm, 'armMesh');"
         " linked = null;",
         "c.setAnimation('all', true); c.update(0.1); c.update(0.6);"
         " c.getSkeleton().findSlot('arm').getAttachment().getName()",
         "redArm"},
    };
    for (const auto& c : cases) {
        eval(kRigScript);
        eval(std::string("var c = null, made = null; ") + c.before);
        eval(std::string(c.drop) + "; mesh = null;");
        collect();
        clearPool();
        EXPECT_EQ(evalString(c.use), c.expected) << c.use;
        endRig();
    }
}

// A copy or linked mesh made for a script belongs to its script object: collected, it lets go of what
// it held (the leak checker sees any that stays).
TEST_F(SpineAttachmentHoldTest, AttachmentsMadeForAScriptGoWithTheirScriptObjects) {
    eval(kRigScript);
    eval("var before = mesh.getRefCount();"
         " function own(slot, name) { return def.getAttachment(data.findSlotIndex(slot), name); }"
         " var made = [mesh.copy(), mesh.newLinkedMesh(), linked.copy(),"
         "  own('body', 'body').copy(), own('bbox', 'hitbox').copy(), own('clip', 'clip').copy(),"
         "  own('rope', 'rope').copy(), own('point', 'muzzle').copy()];");
    // A copy of the mesh holds it as its deform attachment; a linked mesh as its parent too.
    EXPECT_EQ(evalNumber("mesh.getRefCount() - before"), 5);
    EXPECT_TRUE(evalBool("made[0] instanceof spine.MeshAttachment && made[3] instanceof spine.RegionAttachment"
                         " && made[7] instanceof spine.PointAttachment && made[1].getParentMesh() === mesh"
                         " && made[2].getName() === 'redArm'"));
    eval("made = null;");
    collect();
    clearPool();
    EXPECT_EQ(evalNumber("mesh.getRefCount() - before"), 0);
    // Kept past their skeleton data, they still hold what they name (and name no slot of the data
    // gone); the engine's clean-up lets them go.
    eval("var kept = mesh.newLinkedMesh(), clipCopy = own('clip', 'clip').copy();");
    endRig();
    EXPECT_EQ(evalString("kept.getParentMesh().getName() + kept.getDeformAttachment().getTriangles().length"), "armMesh6");
    EXPECT_TRUE(evalBool("clipCopy.getEndSlot() === null && clipCopy.getDeformAttachment().getName() === 'clip'"));
}

// Holds never form a loop: a parent or deform attachment that is the receiver or holds it is refused
// (it would keep both alive for ever), and nothing changes.
TEST_F(SpineAttachmentHoldTest, ALinkLeadingBackToItsAttachmentIsRefused) {
    const struct {
        const char* call;
        const char* refusal;  // null: taken
    } cases[] = {
        {"mesh.setParentMesh(mesh)", "spine: mesh armMesh: parent mesh armMesh is this mesh or holds it: refused"},
        {"mesh.setParentMesh(linked)", "spine: mesh armMesh: parent mesh redArm is this mesh or holds it: refused"},
        {"mesh.setDeformAttachment(linked)", "spine: attachment armMesh: deform attachment redArm holds it: refused"},
        {"blueArm.copyTo(mesh)", "spine: attachment armMesh: deform attachment armMesh holds it: refused"},
        {"var box = def.getAttachment(data.findSlotIndex('bbox'), 'hitbox'),"
         " clip = def.getAttachment(data.findSlotIndex('clip'), 'clip');"
         " box.setDeformAttachment(clip); clip.setDeformAttachment(box)",
         "spine: attachment clip: deform attachment hitbox holds it: refused"},
        {"linked.setParentMesh(blueArm); linked.setDeformAttachment(null)", nullptr},
        {"mesh.setDeformAttachment(mesh); linked.copyTo(blueArm)", nullptr},
    };
    for (const auto& c : cases) {
        eval(kRigScript);
        eval("var counts = [mesh, linked, blueArm].map(function (m) { return m.getRefCount(); }).join();");
        testing::internal::CaptureStderr();
        eval(std::string(c.call) + ";");
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.refusal) {
            EXPECT_NE(err.find(c.refusal), std::string::npos) << c.call << "\n" << err;
            EXPECT_NE(err.find("Failed to invoke"), std::string::npos) << c.call << "\n" << err;
            EXPECT_EQ(evalString("[mesh, linked, blueArm].map(function (m) { return m.getRefCount(); }).join()"),
                      evalString("counts"))
                << c.call;
        } else {
            EXPECT_EQ(err.find("refused"), std::string::npos) << c.call << "\n" << err;
        }
        endRig();
    }
}
