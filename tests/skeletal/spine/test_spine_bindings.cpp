/*
 * Tests of the script bindings of the spine namespace, run through the SpineScriptTest fixture's
 * eval helpers, garbage collector and pool. They check the class tree scripts see, that each
 * runtime object keeps one wrapper which is unbound when the native object is freed, and how
 * retainSkeletonData and disposeSkeletonData count uses. The destroy callback and entry listeners
 * are held back while the collector runs, and the destroy callback is delivered at the next pool
 * drain. The tests also cover listeners held by an animation's script object and loading data from
 * JSON and atlas text with script-given textures. SpineNumberTest feeds lengths, indices, time
 * scales and steps from scripts and checks that bad values are refused or taken as zero, with a
 * log, while play() runs every reader of that state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/scripting/manual/jsb_module_register.h"
#include "engine/scripting/manual/jsb_spine_conversions.h"
#include "engine/gfx/Texture2D.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/skeletal/spine/AttachmentVertices.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"
#include "tests/renderer/FrameSteps.h"
#include "tests/skeletal/spine/SpineScriptFixture.h"
#include "tests/skeletal/spine/SpineFixture.h"

namespace {

using spine::SkeletonDataMgr;

using SpineBindingTest = spinetest::SpineScriptTest;


TEST_F(SpineBindingTest, TheNamespaceHoldsTheAdapterAndRuntimeClassesWithTheirParents) {
    // Every adapter function and class the bindings add must exist as a function on the namespace.
    EXPECT_EQ(evalString("[typeof spine.VertexEffectDelegate, typeof spine.SkeletonDataMgr,"
                         " typeof spine.TrackEntry, typeof spine.Bone.isYDown, typeof spine.initSkeletonRenderer,"
                         " typeof spine.retainSkeletonData, typeof spine.disposeSkeletonData].join()"),
              "function,function,function,function,function,function,function");
    // Each class's prototype chain must reach its runtime parent: mesh under vertex attachment,
    // scale under translate timeline, spacing under position timeline, and swirl under vertex
    // effect.
    EXPECT_TRUE(evalBool("Object.getPrototypeOf(spine.MeshAttachment.prototype) === spine.VertexAttachment.prototype"
                         " && Object.getPrototypeOf(spine.ScaleTimeline.prototype) === spine.TranslateTimeline.prototype"
                         " && Object.getPrototypeOf(spine.PathConstraintSpacingTimeline.prototype) ==="
                         "    spine.PathConstraintPositionTimeline.prototype"
                         " && Object.getPrototypeOf(spine.SwirlVertexEffect.prototype) === spine.VertexEffect.prototype"));
    // The name "Skeleton" ends as the runtime's skeleton class; the renderer's class stays the parent
    // of SkeletonAnimation.
    EXPECT_TRUE(evalBool("typeof spine.Skeleton.prototype.getRootBone === 'function'"
                         " && typeof Object.getPrototypeOf(spine.SkeletonAnimation.prototype).initWithUUID === 'function'"
                         " && Object.getPrototypeOf(spine.CacheModeAttachUtil.prototype) === spine.AttachUtilBase.prototype"));
}

TEST_F(SpineBindingTest, RuntimeObjectsKeepOneWrapperOfTheirDynamicClass) {
    spine::SkeletonData* data = spinetest::registerHero(manager(), "hero");
    ASSERT_NE(data, nullptr);
    // Retaining the same data twice gives back the same wrapper object, which is an instance of
    // its dynamic class.
    EXPECT_TRUE(evalBool("var d = spine.retainSkeletonData('hero'); d instanceof spine.SkeletonData"
                         " && d === spine.retainSkeletonData('hero')"));
    // Bones come back in index order, each with its own index.
    EXPECT_EQ(evalString("d.getBones().map(function (b) { return b.getName() + ':' + b.getIndex(); }).join()"),
              "root:0,hip:1,neck:2,tail:3");
    EXPECT_TRUE(evalBool("d.findBone('neck').getParent() === d.findBone('hip')"));
    EXPECT_TRUE(evalBool("d.findSlot('head').getBoneData() === d.findBone('neck') && d.findSlot('x') === null"));
    // Slot index 1 is the head slot, so its default-skin attachment is wrapped as a
    // RegionAttachment.
    EXPECT_TRUE(evalBool("d.getDefaultSkin().getAttachment(1, 'head') instanceof spine.RegionAttachment"));
    // Timelines come as their own classes; an empty attachment name is null.
    EXPECT_EQ(evalString("var t = d.findAnimation('walk').getTimelines().filter(function (t) {"
                         "  return t instanceof spine.AttachmentTimeline; })[0];"
                         " JSON.stringify(t.getAttachmentNames())"),
              "[\"head\",null]");
    EXPECT_EQ(evalString("var names = []; d.getDefaultSkin().findNamesForSlot(0, names); names.join()"), "body");
    // Enumerations are checked.
    expectFailure("d.findBone('hip').setTransformMode(9)", "Error processing arguments");
    EXPECT_EQ(evalNumber("var b = d.findBone('hip'); b.setTransformMode(2); b.getTransformMode()"), 2);
    // The script retained twice, so two releases give back exactly what it took.
    manager()->releaseSkeletonData("hero");
    manager()->releaseSkeletonData("hero");
}

TEST_F(SpineBindingTest, FreeingARuntimeObjectUnbindsItsWrapperAndThoseOfItsEmbeddedValues) {
    spine::SkeletonData* data = spinetest::registerHero(manager(), "hero");
    ASSERT_NE(data, nullptr);
    auto* skeleton = new spine::Skeleton(data);
    // A skeleton made natively is handed to the script as the global "sk".
    expose("sk", skeleton);
    spine::Slot* slot = skeleton->findSlot("body");
    spine::Color* color = &slot->getColor();
    EXPECT_NEAR(evalNumber("var slot = sk.findSlot('body'); var c = slot.getColor(); c.r = 0.5;"
                           " var dark = slot.getDarkColor(); c.r"),
                0.5, 1e-6);
    EXPECT_FLOAT_EQ(color->r, 0.5f);
    ASSERT_NE(se::NativePtrToSeObjectMap::find(color), se::NativePtrToSeObjectMap::end());

    // Deleting the skeleton frees its slots. The wrapper map then finds neither the slot nor the
    // colour embedded in it, so wrappers of embedded values are unbound along with their owner.
    delete skeleton;
    EXPECT_EQ(se::NativePtrToSeObjectMap::find(color), se::NativePtrToSeObjectMap::end())
        << "the colour lives inside the freed slot";
    EXPECT_EQ(se::NativePtrToSeObjectMap::find(slot), se::NativePtrToSeObjectMap::end());
    // The wrappers no longer reach freed memory.
    expectFailure("c.r", "js_spine_Color_get_r : Invalid Native Object");
    expectFailure("dark.g", "js_spine_Color_get_g : Invalid Native Object");
    expectFailure("slot.getData()", "js_spine_Slot_getData : Invalid Native Object");

    // A new object at any address gets a wrapper of its own.
    auto* again = new spine::Skeleton(data);
    expose("sk2", again);
    // The new skeleton may reuse freed addresses. Its slot must still get a fresh wrapper rather
    // than the stale one, and its colour must carry the setup value 1, not the 0.5 written
    // earlier.
    EXPECT_TRUE(evalBool("sk2.findSlot('body') !== slot && sk2.findSlot('body').getColor().r === 1"));
    delete again;
    // Collects the dead wrappers and drains the pool before the registration's use is given back.
    collect();
    clearPool();
    manager()->releaseSkeletonData("hero");
}

TEST_F(SpineBindingTest, AnEffectReplacedInItsDelegateUnbindsItsWrapper) {
    // initJitter replaces the swirl effect. getSwirlVertexEffect then gives null, which joins as
    // an empty field, and the returned jitter is the delegate's current effect.
    EXPECT_EQ(evalString("var v = new spine.VertexEffectDelegate(); var s = v.initSwirlWithPow(10, 2.9);"
                         " s.setAngle(45); var j = v.initJitter(1, 2);"
                         " [v.getEffectType(), v.getSwirlVertexEffect(), j.getJitterY(),"
                         "  v.getJitterVertexEffect() === j, v.getVertexEffect() === j].join()"),
              "jitter,,2,true,true");
    // The replaced swirl's wrapper is unbound, so calling into it fails.
    expectFailure("s.getAngle()", "js_spine_SwirlVertexEffect_getAngle : Invalid Native Object");
    // clear resets the effect type to "none", and the current effect becomes null.
    EXPECT_EQ(evalString("v.clear(); [v.getEffectType(), v.getVertexEffect()].join()"), "none,");
}

TEST_F(SpineBindingTest, RetainAndDisposeCountUsesAndReportTexturesOnceAtTheEnd) {
    // {3, 1, 3} are the indices the destroy callback receives, in this order, when this
    // registration's data is freed.
    spinetest::registerHero(manager(), "hero", {3, 1, 3});
    // The retain and dispose of "nobody" do nothing. One retain and one dispose of "hero" cancel
    // out, leaving the registration's own use, so nothing is reported yet.
    EXPECT_EQ(evalString("var reported = [];"
                         " spine.SkeletonDataMgr.getInstance().setDestroyCallback(function (i) { reported.push(i); });"
                         " spine.retainSkeletonData('hero'); spine.retainSkeletonData('nobody');"
                         " spine.disposeSkeletonData('nobody'); spine.disposeSkeletonData('hero');"
                         " reported.join()"),
              "");
    EXPECT_TRUE(manager()->hasSkeletonData("hero"));
    collect();  // the callback stays alive while the manager holds it
    // This dispose gives back the registration's own use. The data is freed, and the callback gets
    // the indices in their order.
    EXPECT_EQ(evalString("spine.disposeSkeletonData('hero'); reported.join()"), "3,1,3");
    EXPECT_FALSE(manager()->hasSkeletonData("hero"));

    // Argument checks.
    expectFailure("spine.retainSkeletonData()", "wrong number of arguments: 0, was expecting 1");
    expectFailure("spine.retainSkeletonData(1)", "js_register_spine_retainSkeletonData: Invalid uuid content!");
    expectFailure("spine.disposeSkeletonData('a', 'b')", "wrong number of arguments: 2, was expecting 1");
    expectFailure("spine.disposeSkeletonData({})", "js_register_spine_disposeSkeletonData: Invalid uuid content!");
}

TEST_F(SpineBindingTest, AManagerMadeByScriptKeepsItsCallbackAsANativeReference) {
    // Afterwards the global `mgr` is the only script reference to the new manager. The collection
    // then checks that its callback stays alive through the native side.
    eval("var m = new spine.SkeletonDataMgr(); var calls = [];"
         " m.setDestroyCallback(function (i) { calls.push(i); }); globalThis.mgr = m; m = null;");
    collect();
    se::Value held;
    ASSERT_TRUE(engine()->getGlobalObject()->getProperty("mgr", &held));
    spine::SkeletonDataMgr* own = nullptr;
    // Converts the script wrapper back to the native manager, which must be a different object
    // from the singleton.
    ASSERT_TRUE(seval_to_native_ptr(held, &own));
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own, manager());
    // The registration's own release on this manager frees its data and reports index 5 through
    // the script callback.
    spinetest::registerHero(own, "hero", {5});
    own->releaseSkeletonData("hero");
    EXPECT_EQ(evalString("calls.join()"), "5") << "the callback survived the collection with its owner";
    EXPECT_FALSE(manager()->hasSkeletonData("hero")) << "the managers are independent";
    eval("globalThis.mgr = null;");
    collect();
}

TEST_F(SpineBindingTest, AReleaseInsideAFinaliserCallsTheScriptLaterWithTheIndices) {
    spinetest::registerHero(manager(), "hero", {3, 1, 3});
    eval("var reported = [];"
         " spine.SkeletonDataMgr.getInstance().setDestroyCallback(function (i) { reported.push(i); });");
    // Drains the pool before the collector flag is set, so nothing already pending gets mixed into
    // the check.
    clearPool();
    // The release runs as if inside the garbage collector. The data is freed, but the script
    // callback is put off instead of running there.
    engine()->setGarbageCollecting(true);
    manager()->releaseSkeletonData("hero");
    engine()->setGarbageCollecting(false);
    EXPECT_EQ(evalString("reported.join()"), "") << "no script runs inside the collector";
    // The next pool drain delivers the callback that was put off, with all three indices.
    clearPool();
    EXPECT_EQ(evalString("reported.join()"), "3,1,3");
}

TEST_F(SpineBindingTest, ARestartForgetsTheOldScriptsCallbackAndRegistrations) {
    spine::SkeletonData* data = spinetest::registerHero(manager(), "hero", {4});
    spinetest::registerHero(manager(), "other", {6});
    // A native holder takes a use of "hero" that outlives the restart.
    spine::SkeletonDataInfo* held = manager()->retainSkeletonDataInfo("hero");
    eval("var reported = [];"
         " spine.SkeletonDataMgr.getInstance().setDestroyCallback(function (i) { reported.push(i); });");
    start();
    EXPECT_FALSE(manager()->hasSkeletonData("hero"));
    EXPECT_FALSE(manager()->hasSkeletonData("other"));
    EXPECT_EQ(held->getSkeletonData(), data) << "a holder keeps its data";
    manager()->releaseSkeletonDataInfo("hero", held);
    // The bindings are registered again after the restart.
    EXPECT_EQ(evalString("typeof spine.initSkeletonRenderer"), "function");
}

TEST_F(SpineBindingTest, InitSkeletonRendererBuildsOnRegisteredDataOnly) {
    spinetest::registerHero(manager(), "hero", {3});
    // Init on an unregistered uuid leaves the skeleton null, which joins as an empty field. Init
    // on "hero" then builds the skeleton, the bones and the state.
    EXPECT_EQ(evalString("var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'nobody');"
                         " var before = a.getSkeleton(); spine.initSkeletonRenderer(a, 'hero');"
                         " [before, a.getSkeleton() instanceof spine.Skeleton, a.findBone('neck').getData().getName(),"
                         "  a.getState() instanceof spine.AnimationState].join()"),
              ",true,neck,true");
    // null and a plain object are not renderers, and one argument is too few.
    expectFailure("spine.initSkeletonRenderer(null, 'hero')", "js_register_spine_initSkeletonRenderer : Error processing arguments");
    expectFailure("spine.initSkeletonRenderer({}, 'hero')", "js_register_spine_initSkeletonRenderer : Error processing arguments");
    expectFailure("spine.initSkeletonRenderer(a)", "wrong number of arguments: 1, was expecting 2");
    // The renderer constructors and the animation's own set-up.
    EXPECT_EQ(evalString("var Renderer = Object.getPrototypeOf(spine.SkeletonAnimation.prototype).constructor;"
                         " var r = new Renderer(a.getSkeleton()); [r.getSkeleton() === a.getSkeleton(),"
                         " r.getTimeScale(), r.setAttachment('head', 'nope'), r.setAttachment('head', '')].join()"),
              "true,1,false,true");
    eval("r = null;");  // the renderer shares the animation's skeleton: it goes first
    collect();
    eval("a = null;");
    collect();
    clearPool();
}

TEST_F(SpineBindingTest, ScriptListenersLiveWithTheirAnimationAndHearTheRuntimeObjects) {
    spinetest::registerHero(manager(), "hero");
    // The complete listener is set through setCompleteListenerNative. The track end listener
    // belongs only to walk's entry e.
    eval("var heard = []; var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'hero');"
         " a.setStartListener(function (e) { heard.push('start:' + e.getAnimation().getName()); });"
         " a.setEventListener(function (e, ev) { heard.push('event:' + ev.getData().getName() + ':' + ev.getIntValue()); });"
         " a.setCompleteListenerNative(function (e) { heard.push('complete'); });"
         " var e = a.setAnimation(0, 'walk', false);"
         " a.setTrackEndListener(e, function (entry) { heard.push('entry end:' + (entry === e)); });");
    collect();  // the listeners are held by the animation's script object only
    // Forty steps end walk. Setting idle and two 0.01 s steps finish the mix, so walk's entry ends
    // and its listener gets the same wrapper, e.
    eval("for (var i = 0; i < 40; i++) a.update(1 / 60); a.setAnimation(0, 'idle', false); a.update(0.01); a.update(0.01);");
    // The walk's "step" event carries the integer value 1.
    EXPECT_EQ(evalString("heard.join()"), "start:walk,event:step:1,complete,start:idle,entry end:true");
    // A null entry and a listener that is not a function are both refused while the arguments are
    // converted.
    expectFailure("a.setTrackEndListener(null, function () {})", "Error processing arguments");
    expectFailure("a.setEndListener(5)", "Error processing arguments");
    eval("a = null; e = null;");
    collect();
    clearPool();
}

TEST_F(SpineBindingTest, AnAnimationCollectedWithEntryListenersCallsNoScriptAndReportsTexturesLater) {
    // The destroy callback will receive 3, 1, 3. onEnd is a global function, so it is still alive
    // after the animation is gone.
    spinetest::registerHero(manager(), "hero", {3, 1, 3});
    // The listener outlives its animation (a global function).
    eval("var reported = []; var ended = 0; function onEnd() { ended++; }"
         " spine.SkeletonDataMgr.getInstance().setDestroyCallback(function (i) { reported.push(i); });"
         " (function () { var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'hero');"
         "   var e = a.setAnimation(0, 'walk', true);"
         "   a.setTrackEndListener(e, onEnd); a.setTrackDisposeListener(e, onEnd); })();"
         " spine.disposeSkeletonData('hero');");
    EXPECT_TRUE(manager()->hasSkeletonData("hero")) << "the animation holds a use";
    // The pool drain and then the collection free the animation inside the collector. Its use was
    // the last one, so the data is freed there too.
    clearPool();
    collect();
    EXPECT_FALSE(manager()->hasSkeletonData("hero"));
    EXPECT_EQ(evalNumber("ended"), 0) << "no entry listener runs inside the collector";
    EXPECT_EQ(evalString("reported.join()"), "") << "nor the destroy callback";
    // The next pool drain delivers the destroy callback that was held back.
    clearPool();
    EXPECT_EQ(evalString("reported.join()"), "3,1,3");
    EXPECT_EQ(evalNumber("ended"), 0) << "the entry listeners were skipped, not put off";
}

// Skeleton data loaded by scripts: JSON text on atlas text, pages given middleware textures.
class SpineDataLoadTest : public SpineBindingTest {
protected:
    // tex is a 64 x 64 texture with real texture index 5. Its parameter callback records each call
    // as a row of index, min filter, mag filter, wrap s and wrap t. bare is never given a native
    // texture. Both textures and the fixture texts are put on the script global object.
    void SetUp() override {
        SpineBindingTest::SetUp();
        native = new engine::renderer::Texture2D();
        texture = new engine::middleware::Texture2D();
        texture->setNativeTexture(native);
        texture->setRealTextureIndex(5);
        texture->setPixelsWide(64);
        texture->setPixelsHigh(64);
        texture->setTexParamCallback([this](int index, uint32_t minFilter, uint32_t magFilter, uint32_t s, uint32_t t) {
            params.push_back({static_cast<uint32_t>(index), minFilter, magFilter, s, t});
        });
        bare = new engine::middleware::Texture2D();
        se::Object* global = engine()->getGlobalObject();
        se::Value v;
        ASSERT_TRUE(native_ptr_to_seval(texture, &v));
        global->setProperty("tex", v);
        ASSERT_TRUE(native_ptr_to_seval(bare, &v));
        global->setProperty("bare", v);
        global->setProperty("heroJson", se::Value(spinetest::fixtureText("hero.json")));
        global->setProperty("heroAtlas", se::Value(spinetest::fixtureText("hero.atlas")));
    }
    void TearDown() override {
        // The base teardown runs first, and only then are the textures released.
        SpineBindingTest::TearDown();
        texture->release();
        bare->release();
        native->release();
    }

    engine::renderer::Texture2D* native = nullptr;
    engine::middleware::Texture2D* texture = nullptr;
    engine::middleware::Texture2D* bare = nullptr;
    std::vector<std::vector<uint32_t>> params;
};

TEST_F(SpineDataLoadTest, PagesGetTheirTexturesAndTheDataIsRegisteredOnce) {
    const unsigned before = texture->getReferenceCount();
    EXPECT_TRUE(evalBool("var reported = [];"
                         " spine.SkeletonDataMgr.getInstance().setDestroyCallback(function (i) { reported.push(i); });"
                         " var d = spine.initSkeletonData('hero', heroJson, heroAtlas, { 'hero.png': tex }, 1);"
                         " d instanceof spine.SkeletonData && d.findBone('neck') !== null"));
    // After loading, three more holders keep the texture: the atlas page and both region
    // attachments.
    EXPECT_EQ(texture->getReferenceCount(), before + 3) << "the atlas page and both attachments hold the texture";
    ASSERT_EQ(params.size(), 1u);
    // The page's parameters are set once, starting with tex's real texture index 5.
    EXPECT_EQ(params[0], (std::vector<uint32_t>{5, 0x2601, 0x2601, 0x812F, 0x812F}));

    spine::SkeletonData* data = manager()->retainSkeletonData("hero");
    ASSERT_NE(data, nullptr);
    spine::Attachment* head = data->getDefaultSkin()->getAttachment(1, "head");
    ASSERT_NE(head, nullptr);
    // A region attachment's renderer object is its AttachmentVertices. It holds the page's texture
    // and one quad of 4 vertices and 6 indices.
    auto* vertices = static_cast<spine::AttachmentVertices*>(static_cast<spine::RegionAttachment*>(head)->getRendererObject());
    ASSERT_NE(vertices, nullptr);
    EXPECT_EQ(vertices->texture, texture);
    EXPECT_EQ(vertices->triangles->vertexCount, 4);
    EXPECT_EQ(vertices->triangles->indexCount, 6);
    EXPECT_FLOAT_EQ(vertices->triangles->vertices[2].u, 0.5f) << "the head fills the page's left half";
    manager()->releaseSkeletonData("hero");

    // The same uuid again reads nothing else and takes one more use.
    EXPECT_TRUE(evalBool("spine.initSkeletonData('hero', 'not json', '', 5, NaN) === d"));
    // Two inits mean two uses. The first dispose leaves one, and the second frees the data and
    // reports the texture's real index 5.
    EXPECT_EQ(evalString("spine.disposeSkeletonData('hero'); reported.join()"), "");
    EXPECT_EQ(evalString("spine.disposeSkeletonData('hero'); reported.join()"), "5");
    // With the data freed, the texture's count is back where it started.
    EXPECT_EQ(texture->getReferenceCount(), before) << "the atlas let its texture go";
}

TEST_F(SpineDataLoadTest, BadArgumentsAndUnreadableDataRegisterNothing) {
    const unsigned before = texture->getReferenceCount();
    // Each refusal names the bad argument: 3 and {} are not textures, bare has no native texture,
    // NaN is no scale, and the json, atlas and uuid must be strings. None of them registers
    // "hero".
    expectFailure("spine.initSkeletonData('hero', heroJson, heroAtlas, { 'hero.png': 3 }, 1)",
                  "js_register_spine_initSkeletonData: Invalid textures!");
    expectFailure("spine.initSkeletonData('hero', heroJson, heroAtlas, { 'hero.png': {} }, 1)",
                  "js_register_spine_initSkeletonData: Invalid textures!");
    expectFailure("spine.initSkeletonData('hero', heroJson, heroAtlas, { 'hero.png': bare }, 1)",
                  "js_register_spine_initSkeletonData: Invalid textures!");
    expectFailure("spine.initSkeletonData('hero', heroJson, heroAtlas, {}, NaN)",
                  "js_register_spine_initSkeletonData: Invalid scale!");
    expectFailure("spine.initSkeletonData('hero', 1, heroAtlas, {}, 1)", "js_register_spine_initSkeletonData: Invalid json path!");
    expectFailure("spine.initSkeletonData('hero', heroJson, null, {}, 1)",
                  "js_register_spine_initSkeletonData: Invalid atlas content!");
    expectFailure("spine.initSkeletonData(3, heroJson, heroAtlas, {}, 1)",
                  "js_register_spine_initSkeletonData: Invalid uuid content!");
    expectFailure("spine.initSkeletonData('hero')", "wrong number of arguments: 1, was expecting 5");
    EXPECT_FALSE(manager()->hasSkeletonData("hero"));

    // Unreadable data: nothing is returned or registered, the uuid and the reason are logged.
    for (const char* source : {"'{\"bones\": [ {\"name\": 3'", "'missing.skel'", "'hero.SKEL'", "heroJson.slice(0, 200)"}) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(eval(std::string("spine.initSkeletonData('bad', ") + source + ", heroAtlas, { 'hero.png': tex }, 1)")
                        .isUndefined())
            << source;
        const std::string out = testing::internal::GetCapturedStdout();
        // The log line on stdout names the uuid before the reason.
        EXPECT_NE(out.find("spine.initSkeletonData: bad: "), std::string::npos) << source << "\n" << out;
        EXPECT_FALSE(manager()->hasSkeletonData("bad")) << source;
    }
    // A hostile atlas: no pages, so the skeleton's regions are not found.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(eval("spine.initSkeletonData('bad', heroJson, '\\u0000size: -5,x\\nfilter: ???\\n\\n\\n:', "
                     "{ 'hero.png': tex }, 1)")
                    .isUndefined());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("spine.initSkeletonData: bad: "), std::string::npos);
    EXPECT_FALSE(manager()->hasSkeletonData("bad"));
    // Nothing that failed to load is left holding the texture.
    EXPECT_EQ(texture->getReferenceCount(), before) << "nothing holds the texture";
}

TEST_F(SpineDataLoadTest, CachedPlayersFromScriptHearAnimationNames) {
    // The script player reports animation names to its listeners and exposes the runtime's bones.
    EXPECT_EQ(evalString("spine.initSkeletonData('hero', heroJson, heroAtlas, { 'hero.png': tex }, 1);"
                         " var heard = []; var p = new spine.SkeletonCacheAnimation('hero', true);"
                         " p.setStartListener(function (name) { heard.push('start:' + name); });"
                         " p.setCompleteListener(function (name) { heard.push('complete:' + name); });"
                         " p.setAnimation('walk', false);"
                         " for (var i = 0; i < 40; i++) p.update(1 / 60);"
                         " [heard.join(), p.findBone('neck').getData().getName()].join('|')"),
              "start:walk,complete:walk|neck");
    // The cache manager's singleton keeps one wrapper, and buildSkeletonCache returns nothing to
    // scripts.
    EXPECT_TRUE(evalBool("spine.SkeletonCacheMgr.getInstance() === spine.SkeletonCacheMgr.getInstance()"
                         " && spine.SkeletonCacheMgr.getInstance().buildSkeletonCache('hero') === undefined"));
    expectFailure("new spine.SkeletonCacheAnimation('hero')", "wrong number of arguments: 1, was expecting 2");
    // A player on an unregistered uuid does nothing.
    EXPECT_TRUE(evalBool("var q = new spine.SkeletonCacheAnimation('nobody', false); q.setAnimation('walk', true);"
                         " q.update(1); q.getSkeleton() === null"));
    // The players' wrappers are collected and the pool drained before the data's last use is
    // disposed.
    eval("p = null; q = null;");
    collect();
    clearPool();
    eval("spine.disposeSkeletonData('hero');");
}

TEST_F(SpineDataLoadTest, MipmapFiltersNeverReachMagnification) {
    struct Case {
        const char* filter;
        uint32_t minFilter, magFilter;
    };
    // Each row gives an atlas filter pair and the expected min and mag values. Every mipmap filter
    // named for magnification is recorded as 0x2601, the value the plain row beside it uses, never
    // a mipmap value.
    const Case cases[] = {
        {"MipMap,MipMap", 0x2703, 0x2601},
        {"MipMapNearestNearest,Nearest", 0x2700, 0x2600},
        {"MipMapLinearNearest,MipMapNearestLinear", 0x2701, 0x2601},
        {"Nearest,MipMapLinearLinear", 0x2600, 0x2601},
    };
    for (const Case& c : cases) {
        params.clear();
        // Head and body regions like the hero's, with only the filter line changing from case to
        // case.
        const std::string atlas = "\nhero.png\nsize: 64,64\nformat: RGBA8888\nfilter: " + std::string(c.filter) +
                                  "\nrepeat: xy\nhead\n  rotate: false\n  xy: 0, 0\n  size: 32, 32\n"
                                  "  orig: 32, 32\n  offset: 0, 0\n  index: -1\nbody\n  rotate: false\n"
                                  "  xy: 32, 0\n  size: 32, 64\n  orig: 32, 64\n  offset: 0, 0\n  index: -1\n";
        engine()->getGlobalObject()->setProperty("filtered", se::Value(atlas));
        // Each case registers and then disposes "f", so the next case loads afresh and records
        // exactly one row.
        eval("spine.initSkeletonData('f', heroJson, filtered, { 'hero.png': tex }, 1); spine.disposeSkeletonData('f');");
        ASSERT_EQ(params.size(), 1u) << c.filter;
        EXPECT_EQ(params[0][1], c.minFilter) << c.filter;
        EXPECT_EQ(params[0][2], c.magFilter) << c.filter;
        // The atlas's "repeat: xy" gives the same wrap value for s on every case.
        EXPECT_EQ(params[0][3], 0x2901u) << "repeat";
    }
}

// Numbers scripts hand to runtime objects. A length or an index names something the receiver holds
// (vertex data, the slots or bones of its skeleton data, a timeline's curves, an animation state's
// tracks) and is refused when it does not fit, a time scale is refused outside its bounds: logged, and
// the receiver stays as it was. Every reader of what the rows give then runs (the bounds, the
// animation, the cached player baking its frames with the clipping), whatever was given.
class SpineNumberTest : public SpineBindingTest {
protected:
    void SetUp() override {
        SpineBindingTest::SetUp();
        se::Object* global = engine()->getGlobalObject();
        // The rig and hero texts are read from fixture files, and the prelude later loads them
        // from these globals.
        global->setProperty("RIG_JSON", se::Value(spinetest::fixtureText("../../spine-runtime/fixtures/full.json")));
        global->setProperty("RIG_ATLAS", se::Value(spinetest::fixtureText("../../spine-runtime/fixtures/fixture.atlas")));
        global->setProperty("HERO_JSON", se::Value(spinetest::fixtureText("hero.json")));
        global->setProperty("HERO_ATLAS", se::Value(spinetest::fixtureText("hero.atlas")));
    }
};

// The rig (every kind of attachment, animation "all" keying each kind of timeline) with an animation
// `a` and a cached player `c` on it; `keys`, a timeline of 76 keys whose curves are all Bezier curves.
const char* const kNumbersPrelude = R"(
spine.initSkeletonData('rig', RIG_JSON, RIG_ATLAS, {}, 1);
var a = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(a, 'rig');
var c = new spine.SkeletonCacheAnimation('rig', false), completed = 0;
c.setCompleteListener(function () { completed++; });
var data = a.getSkeleton().getData(), skin = data.getDefaultSkin();
function own(slot, name) { return skin.getAttachment(data.findSlotIndex(slot), name); }
var mesh = own('arm', 'armMesh'), clip = own('clip', 'clip'), box = own('bbox', 'hitbox');
function timeline(kind) {
  return data.findAnimation('all').getTimelines().filter(function (t) { return t instanceof kind; })[0];
}
var many = JSON.parse(HERO_JSON), translate = many.animations.walk.bones.hip.translate = [];
for (var i = 0; i < 76; i++) translate.push({time: i / 100, x: i, curve: [0.25, 0, 0.75, 1]});
spine.initSkeletonData('many', JSON.stringify(many), HERO_ATLAS, {}, 1);
var keys = spine.retainSkeletonData('many').findAnimation('walk').getTimelines()
    .filter(function (t) { return t instanceof spine.TranslateTimeline; })[0];
// Multiplied by the 19 values of a curve, this index wraps around 2^64 to 1408: the third value of
// curve 74, the last, whose 19 values end at 1424.
var wrapped = Number((2n ** 64n + 1408n) / 19n);
function play() {
  a.getBoundingBox();
  a.setAnimation(0, 'all', true); a.update(0.3); a.update(0.3);
  c.setAnimation('all', true); c.update(0.1); c.update(0.1);
}
)";

TEST_F(SpineNumberTest, NumbersAScriptGivesAreCheckedAgainstWhatTheyDescribe) {
    // An empty check means there is nothing to verify after the call.
    const struct {
        const char* call;
        const char* refusal;  // null: taken
        const char* check;    // true after the call and play()
    } cases[] = {
        // A vertex attachment's length counts values of its vertex data.
        {"mesh.setWorldVerticesLength(300000000)",
         "js_spine_VertexAttachment_setWorldVerticesLength : a length of 300000000 values is more than the 8 of",
         "mesh.getWorldVerticesLength() === 8 && a.getBoundingBox().width > 0"},
        {"clip.setWorldVerticesLength(Math.pow(2, 50))", "a length of 1125899906842624 values is more than the 6 of",
         "clip.getWorldVerticesLength() === 6"},
        {"box.setWorldVerticesLength(-1)", "a length of 18446744073709551615 values is more than the 8 of",
         "box.getWorldVerticesLength() === 8"},
        {"mesh.setWorldVerticesLength(10)", "a length of 10 values is more than the 8 of",
         "mesh.getWorldVerticesLength() === 8"},
        {"mesh.setWorldVerticesLength(4); clip.setWorldVerticesLength(0)", nullptr,
         "mesh.getWorldVerticesLength() === 4 && clip.getWorldVerticesLength() === 0"},
        // Timelines name slots and bones of their skeleton data (7 slots, 7 bones).
        {"timeline(spine.ColorTimeline).setSlotIndex(2147483647)",
         "js_spine_ColorTimeline_setSlotIndex : slot index 2147483647 is out of range: its skeleton data's slot list has 7",
         "timeline(spine.ColorTimeline).getSlotIndex() === 0"},
        {"timeline(spine.TwoColorTimeline).setSlotIndex(-1)", "js_spine_TwoColorTimeline_setSlotIndex : slot index -1",
         "timeline(spine.TwoColorTimeline).getSlotIndex() === 0"},
        {"timeline(spine.AttachmentTimeline).setSlotIndex(7)", "js_spine_AttachmentTimeline_setSlotIndex : slot index 7",
         "timeline(spine.AttachmentTimeline).getSlotIndex() === 0"},
        {"timeline(spine.DeformTimeline).setSlotIndex(4294967295)", "js_spine_DeformTimeline_setSlotIndex : slot index -1",
         "timeline(spine.DeformTimeline).getSlotIndex() === 1"},
        {"timeline(spine.RotateTimeline).setBoneIndex(Math.pow(2, 31) - 1)",
         "js_spine_RotateTimeline_setBoneIndex : bone index 2147483647 is out of range: its skeleton data's bone list has 7",
         "timeline(spine.RotateTimeline).getBoneIndex() === 1"},
        {"timeline(spine.ColorTimeline).setSlotIndex(6); timeline(spine.RotateTimeline).setBoneIndex(6)", nullptr,
         "timeline(spine.ColorTimeline).getSlotIndex() === 6 && timeline(spine.RotateTimeline).getBoneIndex() === 6"},
        // A skin keeps its entries by its skeleton data's slot indices.
        {"skin.setAttachment(65535, 'extra', own('body', 'body'))",
         "js_spine_Skin_setAttachment : slot index 65535 is out of range: its skeleton data's slot list has 7",
         "skin.getAttachment(65535, 'extra') === null"},
        // A curve runs from each key but the last; an index is compared before it is multiplied.
        {"keys.setCurve(wrapped, 0.5, 0.5, 0.5, 0.5)", "setCurve: key index 970881267037344896 has no curve (76 keys",
         "keys.getCurveType(74) === 2"},
        {"var percent = keys.getCurvePercent(wrapped, 0.5)", nullptr, "percent === 0.5"},
        {"keys.setStepped(75)", "setStepped: key index 75 has no curve", "keys.getCurveType(75) === 0"},
        {"keys.setLinear(74)", nullptr, "keys.getCurveType(74) === 0"},
        // Tracks: a negative index is one the state refuses.
        {"a.setAnimation(-1, 'all', true)", "setAnimation: track index -1 is out of range (0 to 999)", ""},
        {"a.addEmptyAnimation(-5, 0.1, 0)", "addEmptyAnimation: track index -5 is out of range", ""},
        // Time scales are finite, from -1000 to 1000.
        {"a.setTimeScale(Infinity)", "js_spine_SkeletonRenderer_setTimeScale : a time scale of inf is refused",
         "a.getTimeScale() === 1"},
        {"c.setTimeScale(1001)", "js_spine_SkeletonCacheAnimation_setTimeScale : a time scale of 1001 is refused",
         "c.getTimeScale() === 1"},
        {"spine.SkeletonAnimation.setGlobalTimeScale(-1e6)",
         "js_spine_SkeletonAnimation_setGlobalTimeScale : a time scale of -1e+06 is refused", ""},
        {"a.getState().setTimeScale(Math.pow(2, 50))", "js_spine_AnimationState_setTimeScale : a time scale of",
         "a.getState().getTimeScale() === 1"},
        {"var e = a.setAnimation(1, 'all', true); e.setTimeScale(-Infinity)",
         "js_spine_TrackEntry_setTimeScale : a time scale of -inf is refused", "e.getTimeScale() === 1"},
        {"a.setTimeScale(-2); c.setTimeScale(1000)", nullptr, "a.getTimeScale() === -2 && c.getTimeScale() === 1000"},
        // Times and steps of any size: the readers cope. (A frame's step beyond an hour is taken as 0: the
        // longest one takes the cached player past the last frame a cache ever bakes.)
        {"var e = a.setAnimation(0, 'all', false); e.setAnimationLast(Infinity); a.update(0.1)", nullptr,
         "a.getCurrent(0) !== null"},
        {"c.setAnimation('all', true); c.update(3600)", nullptr, "completed === 1"},
    };
    // Every case starts from a fresh prelude and runs its call and play() with stderr captured. A
    // refused call must log its refusal text. A call that is taken must log no invoke failure and
    // nothing out of range.
    for (const auto& c : cases) {
        eval(kNumbersPrelude);
        testing::internal::CaptureStderr();
        eval(std::string(c.call) + "; play();");
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.refusal) {
            EXPECT_NE(err.find(c.refusal), std::string::npos) << c.call << "\n" << err;
        } else {
            EXPECT_EQ(err.find("Failed to invoke"), std::string::npos) << c.call << "\n" << err;
            EXPECT_EQ(err.find("out of range"), std::string::npos) << c.call << "\n" << err;
        }
        // c.check is never null, so testing its first character is enough to skip empty checks.
        if (*c.check) {
            EXPECT_TRUE(evalBool(c.check)) << c.call << ": " << c.check;
        }
        // The global time scale is put back. "rig" is disposed once; "many" is disposed twice, for
        // its init and for the prelude's retainSkeletonData. The globals are nulled so the
        // collector frees their wrappers. An empty manager afterwards shows that no case leaked a
        // use.
        eval("spine.SkeletonAnimation.setGlobalTimeScale(1); spine.disposeSkeletonData('rig');"
             " spine.disposeSkeletonData('many'); spine.disposeSkeletonData('many');"
             " a = c = e = data = skin = mesh = clip = box = keys = null;");
        collect();
        clearPool();
        EXPECT_EQ(manager()->size(), 0u) << c.call;
    }
}

// A frame's time step that is not a finite number of seconds from 0 to an hour is taken as 0 by an
// animation's update and a cached player's, each saying so once for each cause: the track does not move,
// and the next ordinary step moves it as before.
TEST_F(SpineNumberTest, FrameTimeStepsThatAreNotNumbersAreTakenAsZero) {
    eval(kNumbersPrelude);
    // Both the animation and the player get a running track before the bad steps, so there is a
    // time to compare.
    eval("a.setAnimation(0, 'all', true); a.update(0.1); c.setAnimation('all', true); c.update(0.1);");
    using renderertest::twice;
    renderertest::expectEachStepTakenAsZeroOnce(
        {"W/spine: SkeletonAnimation::update", "W/spine: SkeletonCacheAnimation::update"}, [](const auto& step) {
            EXPECT_TRUE(evalBool("var before = a.getCurrent(0).getTrackTime(); " + twice("a.update", step) +
                                 twice("c.update", step) + "a.getCurrent(0).getTrackTime() === before"));
        });
    // After the bad steps, an ordinary 0.25 s step moves the track by 0.25 as before.
    EXPECT_NEAR(evalNumber("a.update(0.25); a.getCurrent(0).getTrackTime() - before"), 0.25, 1e-6);
}

// The runtime's own steps that scripts call, an animation state's update and a skeleton's, take a step
// that is not a finite number of seconds from 0 to an hour as 0 as well, each saying so once for each
// cause. The animation calls the same entries with its own steps, which its negative time scale makes
// negative: those are not the script's, and go through as before.
TEST_F(SpineNumberTest, TheRuntimesOwnStepsThatAreNotNumbersAreTakenAsZero) {
    eval(kNumbersPrelude);
    eval("var state = a.getState(), skeleton = a.getSkeleton(); a.setAnimation(0, 'all', true);"
         "state.update(1); skeleton.update(0.1);");
    using renderertest::twice;
    renderertest::expectEachStepTakenAsZeroOnce(
        {"W/spine: AnimationState::update", "W/spine: Skeleton::update"}, [](const auto& step) {
            // With time scale -1, the animation's own 0.05 s step becomes negative and moves the
            // track back. That step is let through because it comes from the animation, not from
            // the script.
            EXPECT_TRUE(evalBool("var back = a.getCurrent(0).getTrackTime();"
                                 "a.setTimeScale(-1); a.update(0.05); a.setTimeScale(1);"
                                 "a.getCurrent(0).getTrackTime() < back"))
                << "the animation's own step, made negative by its time scale";
            EXPECT_TRUE(evalBool("var track = a.getCurrent(0).getTrackTime(), time = skeleton.getTime(); " +
                                 twice("state.update", step) + twice("skeleton.update", step) +
                                 "a.getCurrent(0).getTrackTime() === track && skeleton.getTime() === time"));
        });
    // `track` and `time` are globals from the lambda's last run. A plain 0.25 s step moves each by
    // 0.25.
    EXPECT_NEAR(evalNumber("state.update(0.25); a.getCurrent(0).getTrackTime() - track"), 0.25, 1e-6);
    EXPECT_NEAR(evalNumber("skeleton.update(0.25); skeleton.getTime() - time"), 0.25, 1e-6);
}

// The string converters of the runtime's strings.
TEST_F(SpineBindingTest, StringVectorsTakeOnlyStringsAndGiveNullForEmptyOnes) {
    spine::Vector<spine::String> names;
    // An empty string is accepted as an element, so all three names are kept.
    EXPECT_TRUE(seval_to_spine_Vector_String(eval("['a', '', 'c']"), &names));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(std::string(names[2].buffer()), "c");
    // Any element that is not a string fails the whole conversion.
    EXPECT_FALSE(seval_to_spine_Vector_String(eval("['a', 2]"), &names));
    EXPECT_EQ(names.size(), 0u) << "a failing element empties the vector";
    // A script's array length is no size to reserve: a sparse array of 2^32 - 1 holes is refused
    // at its first hole, not met with a 64 GiB reservation.
    EXPECT_FALSE(seval_to_spine_Vector_String(eval("var sparse = []; sparse.length = 4294967295; sparse"), &names));
    EXPECT_EQ(names.size(), 0u);

    // An empty runtime String comes out as null in the script array.
    spine::Vector<spine::String> out;
    out.add(spine::String("x"));
    out.add(spine::String());
    se::Value v;
    ASSERT_TRUE(spine_Vector_String_to_seval(out, &v));
    engine()->getGlobalObject()->setProperty("out", v);
    EXPECT_EQ(evalString("JSON.stringify(out)"), "[\"x\",null]");

    spine::String s;
    // A number is taken as its decimal text.
    EXPECT_TRUE(seval_to_spine_String(eval("12"), &s));
    EXPECT_EQ(std::string(s.buffer()), "12");
}

}  // namespace
