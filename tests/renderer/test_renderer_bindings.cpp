// The renderer's script classes: registration, argument checks and messages, effect records, script
// properties (direct ones included), lifetimes across collection and restart, and frames rendered
// from scripts, checked by pixels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/renderer/Config.h"
#include "engine/gfx/RenderTargetBudget.h"
#include "engine/gfx/Texture2D.h"
#include "engine/renderer/Light.h"
#include "engine/renderer/View.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_gfx_auto.h"
#include "engine/scripting/manual/jsb_gfx_manual.h"
#include "engine/scripting/manual/jsb_record_conversions.h"
#include "engine/scripting/manual/jsb_renderer_auto.h"
#include "engine/scripting/manual/jsb_renderer_manual.h"
#include "tests/gfx/support/BudgetLimit.h"
#include "tests/gfx/support/ChildAllocationLimit.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/RenderFixture.h"
#include "tests/scripting/support/ScriptFixture.h"

using namespace engine;
using namespace engine::renderer;
using renderertest::LogCapture;
using testing::HasSubstr;
using testing::Not;

namespace {

const char* const kPrelude = R"(
var device = gfx.Device.getInstance();
var VS = 'attribute vec2 a_position; attribute vec2 a_uv0; attribute vec4 a_color;' +
         'uniform mat4 cc_matViewProj; uniform mat4 cc_matWorld;' +
         'void main() { gl_Position = cc_matViewProj * cc_matWorld * vec4(a_position, 0.0, 1.0); }';
var FS = 'precision mediump float; uniform vec4 color; void main() { gl_FragColor = color; }';
var templates = [{id: 1, name: 'flat', vert: VS, frag: FS, defines: []}];
function passRecord(stage, props) {
  return {_programName: 'flat', _stage: stage, _properties: props || {}, _defines: {}, _cullMode: 0,
          _blend: false, _blendEq: 32774, _blendSrc: 1, _blendDst: 0, _blendAlphaEq: 32774,
          _blendSrcAlpha: 1, _blendDstAlpha: 0, _blendColor: 4294967295, _depthTest: false,
          _depthWrite: false, _depthFunc: 513, _stencilFuncFront: 519, _stencilRefFront: 0,
          _stencilMaskFront: 255, _stencilFailOpFront: 7680, _stencilZFailOpFront: 7680,
          _stencilZPassOpFront: 7680, _stencilWriteMaskFront: 255, _stencilFuncBack: 519,
          _stencilRefBack: 0, _stencilMaskBack: 255, _stencilFailOpBack: 7680,
          _stencilZFailOpBack: 7680, _stencilZPassOpBack: 7680, _stencilWriteMaskBack: 255};
}
function colorEffect(stage) {
  var e = new renderer.EffectNative();
  e.init([{_name: 't', _passes: [passRecord(stage || 'opaque', {color: {name: 'color', type: 100, size: 1,
                                                                          value: new Float32Array([0, 0, 0, 1])}})]}]);
  return e;
}
function makeCamera(r, g, b, priority) {
  var c = new renderer.Camera();
  c.setType(1); c.setOrthoHeight(1); c.setNear(-1); c.setFar(1);
  c.setColor(r, g, b, 1); c.setClearFlags(7); c.setStages(['opaque', 'transparent']);
  c.setPriority(priority || 0);
  return c;
}
var forward = new renderer.ForwardRenderer();
forward.init(device, templates, null, 32, 32);
var scene = new renderer.Scene();
var camera = makeCamera(0, 0, 0);
scene.addCamera(camera);
)";

class RendererScriptTest : public scripttest::ScriptFixture<renderertest::RenderTest, scripttest::kTestFile> {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        startCycle();
        eval(kPrelude);
        jsScene = nativeOf<Scene>("scene");
        jsRenderer = nativeOf<ForwardRenderer>("forward");
    }
    void TearDown() override {
        for (Model* m : models) delete m;
        models.clear();
        engine()->cleanup();
        RenderTest::TearDown();
    }
    void startCycle() {
        se::ScriptEngine* e = engine();
        e->cleanup();
        e->addBeforeInitHook([] { ClassTypeRegistry::init(); });
        for (auto callback : {register_all_gfx, register_all_gfx_manual, register_all_renderer,
                              register_all_renderer_manual})
            e->addRegisterCallback(callback);
        e->addAfterCleanupHook([] { ClassTypeRegistry::destroy(); });
        ASSERT_TRUE(e->start());
    }
    static std::string evalStderr(const std::string& code) {
        testing::internal::CaptureStderr();
        eval(code);
        return testing::internal::GetCapturedStderr();
    }
    template <typename T>
    static T* nativeOf(const std::string& code) {
        se::Value v = eval(code);
        return v.isObject() ? static_cast<T*>(v.toObject()->getPrivateData()) : nullptr;
    }
    // A full-target quad drawn with the effect of a script object, then one frame from script.
    Model* scriptQuad(const std::string& effectCode) {
        return quad(nativeOf<EffectBase>(effectCode), -1, -1, 1, 1);
    }
    void scriptFrame() {
        for (Model* m : models) jsScene->appendModel(m);
        eval("forward.render(scene);");
    }

    Scene* jsScene = nullptr;
    ForwardRenderer* jsRenderer = nullptr;
};

}  // namespace

TEST_F(RendererScriptTest, ClassesFunctionsAndParents) {
    EXPECT_TRUE(evalBool("new renderer.EffectVariant() instanceof renderer.EffectBase"));
    EXPECT_TRUE(evalBool("new renderer.EffectNative() instanceof renderer.EffectBase"));
    EXPECT_TRUE(evalBool("forward instanceof renderer.Base"));
    for (const char* fn : {"renderer.Config.addStage", "renderer.addStage", "renderer.stageIDs", "renderer.stageID",
                           "renderer.Camera.prototype.screenToWorld", "renderer.View.prototype.getForward",
                           "renderer.Light.prototype.extractView", "renderer.EffectNative.prototype.init",
                           "renderer.EffectNative.prototype.self", "renderer.EffectBase.prototype.setProperty",
                           "renderer.Light.prototype.getViewPorjMatrix", "renderer.ProgramLib.prototype.define"})
        EXPECT_EQ(evalString(std::string("typeof ") + fn), "function") << fn;
    eval("renderer.addStage('script-opaque'); renderer.Config.addStage('script-transparent');");
    EXPECT_EQ(evalNumber("renderer.stageIDs(['script-transparent', 'nope'])"),
              static_cast<double>(static_cast<uint32_t>(Config::getStageID("script-transparent"))));
    EXPECT_EQ(evalNumber("renderer.stageID('never')"), -1);
    EXPECT_TRUE(evalBool("var e = new renderer.EffectNative(); e.self() === e.self() && e.self() > 0"));
    // The constructor calls a script _ctor when the object has one.
    EXPECT_TRUE(evalBool("renderer.EffectNative.prototype._ctor = function() { this.made = true; };"
                         "var made = new renderer.EffectNative().made; delete renderer.EffectNative.prototype._ctor;"
                         "made"));
}

TEST_F(RendererScriptTest, ArgumentCountsAndConversionMessages) {
    struct Case {
        const char* code;
        const char* message;
    } cases[] = {
        {"camera.screenToWorld({}, {x: 0, y: 0, z: 0}, 10)", "wrong number of arguments: 3, was expecting 4"},
        {"camera.screenToWorld({}, {x: 0, y: 0, z: 0}, 'x', 10)", "Convert arg2 failed!"},
        {"new renderer.Light().extractView(5, [])", "Convert arg0 failed!"},
        {"new renderer.Light().extractView(new renderer.View(), 5)", "Convert arg1 failed!"},
        {"new renderer.View().getForward(5)", "js_renderer_View_getForward : Convert arg0 failed!"},
        {"new renderer.View().getPosition('x')", "js_renderer_View_getPosition : Convert arg0 failed!"},
        {"camera.worldToScreen(5, {x: 0, y: 0, z: 0}, 1, 1)",
         "js_renderer_Camera_worldToScreen : Convert arg0 failed!"},
        {"colorEffect().setProperty('color', new Float32Array(4), -1)", "wrong number of arguments: 3, was expecting 4"},
        {"colorEffect().setProperty(5, 1, -1, false)", "js_renderer_EffectBase_setProperty : Name Error"},
        {"colorEffect().setProperty('color', 1, 'x', false)", "js_renderer_EffectBase_setProperty : passIdx Error"},
        {"colorEffect().setProperty('color', [1, 2, 3, 4], -1, false)", "Convert parameter to float array failed!"},
        {"new renderer.EffectNative().init(5)", "Convert Effect Asset Failed!"},
        {"forward.init(device, templates, null, 1)", "wrong number of arguments: 4, was expecting 5"},
        {"new renderer.Base().init(device)", "wrong number of arguments: 1"},
        {"colorEffect().setCullMode()", "wrong number of arguments: 0"},
        {"scene.addCamera(new renderer.Light())", "Error processing arguments"},
        {"renderer.Camera.prototype.getDepth.call(new renderer.Light())", "Invalid Native Object"},
        {"renderer.Camera.prototype.screenToWorld.call(new renderer.Light(), {}, {x:0,y:0,z:0}, 1, 1)",
         "Invalid Native Object"},
        {"new renderer.ProgramLib(device, 5)", "Convert parameter to vector of ProgramLib Template failed!"},
        {"new renderer.ProgramLib(device, [5])", "Convert parameter to ProgramLib Template failed!"},
        {"new renderer.ProgramLib(device, [{id: 'x'}])", "Convert id failed!"},
        {"new renderer.ProgramLib(device, [{id: 1, defines: 5}])", "Convert defines failed!"},
    };
    for (const Case& c : cases) EXPECT_THAT(evalStderr(c.code), HasSubstr(c.message)) << c.code;
    EXPECT_TRUE(evalBool("var out = {}; camera.worldToScreen(out, {x: 0, y: 0, z: 0}, 32, 32) === out && "
                         "out.x === 16 && out.y === 16"));
    EXPECT_TRUE(evalBool("var v = new renderer.View(), o = {}; v.getForward(o) === o && o.z === 1"));
    // Templates that fail to convert are left out; a name defined twice keeps its first sources.
    LogCapture log;
    eval("var lib = new renderer.ProgramLib(device, [5, templates[0]]); lib.define('flat', VS, FS, []);");
    EXPECT_THAT(log.take(), HasSubstr("W/renderer (194): Failed to define shader flat: already exists."));
}

// Lists whose length promises more than they hold (array-likes, arrays with holes, the largest
// lengths) are refused with their converter's report at the first missing element: nothing is sized
// from the length and no index past the elements is visited.
TEST_F(RendererScriptTest, SparseRecordListsAreRefused) {
    eval("function holey(v, n) { var a = [v]; a.length = n; return a; }"
         "function textureEffect() { var e = new renderer.EffectNative();"
         "  e.init([{_passes: [passRecord('opaque', {two: {name: 'two', type: 29, size: 2, value: []}})]}]);"
         "  return e; }");
    const char* const kHoles = "element 1 of its 4294967295 is missing: a sparse sequence is refused)";
    struct Case {
        const char* code;
        std::string message;
    } cases[] = {
        {"new renderer.ProgramLib(device, {length: 2147483647})",
         "Convert parameter to vector of ProgramLib Template failed! (element 0 of its 2147483647 is missing"},
        {"new renderer.ProgramLib(device, holey(templates[0], 4294967295))",
         std::string("Convert parameter to vector of ProgramLib Template failed! (") + kHoles},
        {"new renderer.ProgramLib(device, [{id: 1, defines: holey(1, 4294967295)}])",
         "Convert parameter to Value failed: element 1 of its 4294967295 is missing"},
        {"new renderer.EffectNative().init(holey(5, 4294967295))",
         std::string("Convert Effect Asset Failed! (") + kHoles},
        {"new renderer.EffectNative().init([{_passes: holey(7, 4294967295)}])",
         std::string("Convert Effect Pass failed! (") + kHoles},
        {"new renderer.EffectNative().init([{_passes: {length: 4294967295}}])",
         "Convert Effect Pass failed! (element 0 of its 4294967295 is missing"},
        {"new renderer.EffectNative().init([{_passes: [passRecord('opaque', {t: {name: 't', type: 29, size: 2,"
         "  value: holey(null, 4294967295)}})]}])",
         std::string("Convert Parameter val failed! (") + kHoles},
        {"textureEffect().setProperty('two', holey(null, 4294967295), -1, false)",
         std::string("Convert parameter to texture array failed! (") + kHoles},
        {"camera.setStages(holey('opaque', 4294967295))",
         std::string("Convert parameter to vector of String failed! (") + kHoles},
    };
    for (const Case& c : cases) EXPECT_THAT(evalStderr(c.code), HasSubstr(c.message)) << c.code;
    // A technique whose passes are refused is not made: the effect keeps what it had.
    eval("var kept = colorEffect(); kept.init([{_passes: holey(passRecord('transparent'), 4294967295)}]);");
    EXPECT_EQ(evalNumber("kept.getPasses().length"), 1);
    EXPECT_EQ(evalString("kept.getPasses()[0].stage"), "opaque");
}

// A long list whose elements are refused one by one is reported once: the first refused element's
// report, then one line with how many were refused, however many there are.
TEST_F(RendererScriptTest, ListsRefusedElementByElementAreReportedOnce) {
    eval("var n = 100000;"
         "function many(value) { return new Array(n).fill(value); }"
         "function badProperties(value) { var p = {}; for (var i = 0; i < n; ++i) p['p' + i] = value; return p; }"
         "var badValue = {name: 'b', type: 13, value: [1]};"
         "var tooLong = {name: 'l', type: 13, value: new Float32Array(1024)};"
         "function passWithBadProperty() { return passRecord('opaque', {b: badValue}); }");
    const struct {
        const char* code;
        const char* first;  // the first refused element's report
        const char* count;  // the list's own line
    } cases[] = {
        {"new renderer.ProgramLib(device, many(5));", "Convert parameter to ProgramLib Template failed!",
         "100000 of its 100000 templates were refused"},
        {"new renderer.ProgramLib(device, many({id: 'x'}));", "Convert id failed!",
         "100000 of its 100000 templates were refused"},
        {"new renderer.ProgramLib(device, many(templates[0]));", "Failed to define shader flat: already exists.",
         "99999 of 100000 shader templates were not defined"},
        {"new renderer.EffectNative().init([{_passes: [passRecord('opaque', badProperties(badValue))]}]);",
         "Convert Parameter val failed!", "100000 of its 100000 properties were refused"},
        {"new renderer.EffectNative().init([{_passes: [passRecord('opaque', badProperties(tooLong))]}]);",
         "Parameter l refused: 1024 values, at most 255 fit", "100000 of its 100000 properties were refused"},
        {"n = 20000; new renderer.EffectNative().init([{_passes: many(passWithBadProperty())}]);",
         "Convert Parameter val failed!", "20000 of its 20000 passes reported problems"},
        {"n = 20000; new renderer.EffectNative().init(many({_passes: [passWithBadProperty()]}));",
         "Convert Parameter val failed!", "20000 of its 20000 techniques reported problems"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        LogCapture log;
        testing::internal::CaptureStderr();
        eval(std::string("n = 100000; ") + c.code);
        const std::string written = testing::internal::GetCapturedStderr() + log.take();
        EXPECT_EQ(renderertest::countOf(written, c.first), 1u);
        EXPECT_THAT(written, HasSubstr(c.count));
        EXPECT_LE(renderertest::countOf(written, "\n"), 6u) << written.substr(0, 2000);
    }
}

// A getter that throws while a list is read ends the read there: the next element's getter ran with
// the exception still pending, and when it logged, the engine aborted. In a child process, so that
// an abort fails the test instead of ending the run.
TEST_F(RendererScriptTest, AGetterThatThrowsEndsTheListItIsReadFrom) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            eval("var k = 0, caught = null;"
                 "var t = {get id() { k++; console.log('id read ' + k); if (k === 1) throw new Error('first'); return 7; }};"
                 "try { new renderer.ProgramLib(device, [t, t]); } catch (e) { caught = e; }");
            _exit(evalBool("k === 1 && caught instanceof Error && caught.message === 'first'") ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Script that throws while a record is converted (a getter, a Proxy trap, an array's toString, a
// list's length) stops the conversion at once: the caller's catch gets the script's own error, no
// later key or element is read, the call does nothing with what it read so far (no GL call), and it
// reports nothing of its own.
TEST_F(RendererScriptTest, AThrowWhileReadingARecordStopsItAndReachesTheCaller) {
    eval("var thrown, caught, after;"
         "function boom() { thrown = new Error('boom'); throw thrown; }"
         // Reads after the throw are counted.
         "function later() { if (thrown !== undefined) ++after; }"
         "function counted(target) { return new Proxy(target, {get: function (t, k) { later(); return t[k]; }}); }"
         // A list whose first element's read throws and whose second is counted.
         "function lazy(second) { var a = [];"
         "  Object.defineProperty(a, 0, {get: boom, enumerable: true});"
         "  Object.defineProperty(a, 1, {get: function () { later(); return second; }, enumerable: true});"
         "  return a; }"
         "function attempt(f) { thrown = undefined; caught = undefined; after = 0;"
         "  try { f(); } catch (e) { caught = e; }"
         "  return thrown !== undefined && caught === thrown && after === 0; }"
         "var template = {id: 1, name: 'flat', vert: VS, frag: FS, defines: []};"
         "function twoTextures() { var e = new renderer.EffectNative();"
         "  e.init([{_passes: [passRecord('opaque', {two: {name: 'two', type: 29, size: 2, value: []}})]}]);"
         "  return e; }"
         "var texture = new gfx.Texture2D();"
         "texture.init(device, {width: 4, height: 4, glInternalFormat: 6408, glFormat: 6408, glType: 5121});");
    const struct {
        const char* what;
        const char* code;
    } cases[] = {
        {"a template's getter", "new renderer.ProgramLib(device, [{get id() { boom(); }}, counted(template)])"},
        {"a template list's element", "new renderer.ProgramLib(device, lazy(template))"},
        {"a template's name through its toString",
         "new renderer.ProgramLib(device, [{id: 1, name: [{toString: boom}], get vert() { later(); return VS; }}])"},
        {"a template's define list", "new renderer.ProgramLib(device, [{id: 1, defines: lazy(1)}, counted(template)])"},
        {"a Proxy's has trap", "new renderer.ProgramLib(device, [new Proxy({}, {has: boom}), counted(template)])"},
        {"a Proxy's get trap", "new renderer.ProgramLib(device, [new Proxy({id: 1}, {get: boom}), counted(template)])"},
        {"a technique list's element", "new renderer.EffectNative().init(lazy({_passes: []}))"},
        {"a technique's passes", "new renderer.EffectNative().init([{get _passes() { boom(); }}, counted({_passes: []})])"},
        {"a pass list's length",
         "new renderer.EffectNative().init([{_passes: {get length() { boom(); }}}, counted({_passes: []})])"},
        {"a pass list's element", "new renderer.EffectNative().init([{_passes: lazy(passRecord('opaque'))}])"},
        {"a pass's key", "new renderer.EffectNative().init([{_passes: [counted({get _properties() { boom(); }}),"
                         "  counted(passRecord('opaque'))]}])"},
        {"a pass's defines, through a Proxy's ownKeys trap",
         "var p = passRecord('opaque'); p._defines = new Proxy({}, {ownKeys: boom});"
         "new renderer.EffectNative().init([{_passes: [counted(p), counted(passRecord('opaque'))]}])"},
        {"a pass's properties, through a Proxy's getOwnPropertyDescriptor trap",
         "new renderer.EffectNative().init([{_passes: [passRecord('opaque',"
         "  new Proxy({a: {}}, {getOwnPropertyDescriptor: boom})), counted(passRecord('opaque'))]}])"},
        {"a property record's key",
         "new renderer.EffectNative().init([{_passes: [passRecord('opaque', {a: {get name() { boom(); }},"
         "  b: counted({name: 'b', type: 13, value: 1})})]}])"},
        {"a property record's texture list",
         "new renderer.EffectNative().init([{_passes: [passRecord('opaque', {t: {name: 't', type: 29, size: 2,"
         "  value: lazy(texture)}, u: counted({name: 'u', type: 13, value: 1})})]}])"},
        {"a texture list set as a property", "twoTextures().setProperty('two', lazy(texture), -1, false)"},
        {"a list of stage names", "camera.setStages(lazy('opaque'))"},
        {"a texture's images", "new gfx.Texture2D().init(device, counted({images: lazy(new Uint8Array(64)),"
                               "  width: 4, height: 4}))"},
        {"a texture's options", "new gfx.Texture2D().init(device, {get genMipmaps() { boom(); },"
                                "  get width() { later(); return 4; }})"},
        {"an image update's options", "texture.updateImage({get image() { boom(); }, get width() { later(); return 4; }})"},
        {"a result's setter", "camera.worldToScreen({set x(v) { boom(); }, set y(v) { later(); }}, {x: 0, y: 0, z: 0}, 32, 32)"},
        {"a clear's options", "device.clear({color: [0, 0, 1, 1], get depth() { boom(); }, get stencil() { later(); }})"},
        {"a frame buffer's options",
         "new gfx.FrameBuffer().init(device, 4, 4, {get colors() { boom(); }, get depth() { later(); }})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        testing::internal::CaptureStderr();
        gltrace::start();
        const bool stopped = evalBool(std::string("attempt(function () { ") + c.code + "; })");
        gltrace::stop();
        const std::string written = testing::internal::GetCapturedStderr() + log.take();
        EXPECT_TRUE(stopped) << c.code;
        EXPECT_EQ(written, "");
        EXPECT_EQ(gltrace::names(), std::vector<std::string>());
    }
}

// A bound call made by a getter has its exception to itself: the getter may catch it and the outer
// call goes on; if it does not, it is the outer call's. And once a script has caught an exception,
// the next call reads everything again.
TEST_F(RendererScriptTest, ExceptionsOfNestedCallsReachOnlyTheirCallers) {
    eval("var reads = 0, innerCaught = null;"
         "function failingInner() { new renderer.ProgramLib(device, [{get id() { throw new Error('inner'); }}]); }"
         "function template(name, inner) {"
         "  return {get id() { ++reads; if (inner) inner(); return 1; }, name: name, vert: VS, frag: FS, defines: []}; }");
    // Caught by the getter: the outer library gets both templates.
    eval("var lib = new renderer.ProgramLib(device, [template('a', function () {"
         "  try { failingInner(); } catch (e) { innerCaught = e; } }), template('b')]);");
    EXPECT_TRUE(evalBool("reads === 2 && innerCaught.message === 'inner'"));
    LogCapture log;
    eval("lib.define('a', VS, FS, []); lib.define('b', VS, FS, []);");
    EXPECT_EQ(renderertest::countOf(log.take(), "already exists"), 2u);
    // A failing inner call that throws nothing leaves the outer one alone.
    EXPECT_TRUE(evalBool("reads = 0; new renderer.ProgramLib(device, [template('c', function () { camera.setStages(5); }),"
                         "  template('d')]) instanceof renderer.ProgramLib && reads === 2"));
    // Not caught by the getter: the outer call stops and its caller gets the inner call's error.
    EXPECT_TRUE(evalBool("reads = 0; var outer = null;"
                         "try { new renderer.ProgramLib(device, [template('e', failingInner), template('f')]); }"
                         "catch (e) { outer = e; }"
                         "outer instanceof Error && outer.message === 'inner' && reads === 1"));
    // The script caught it: nothing of it is left for the next call.
    EXPECT_TRUE(evalBool("reads = 0; new renderer.ProgramLib(device, [template('g'), template('h')]) instanceof "
                         "renderer.ProgramLib && reads === 2"));
}

// An exception that nothing catches is reported where the script threw it, not where the bound call
// that read the getter was made.
TEST_F(RendererScriptTest, AnUncaughtThrowIsReportedWhereTheScriptThrewIt) {
    std::string location, message;
    engine()->setExceptionCallback([&](const char* where, const char* what, const char*) {
        location = where;
        message = what;
    });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine()->evalString("var t = {get id() {\n"
                                      "  throw new Error('from the getter'); }};\n"
                                      "new renderer.ProgramLib(device, [t, t]);",
                                      -1, nullptr, "thrower.js"));
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_THAT(message, HasSubstr("from the getter"));
    EXPECT_THAT(written, HasSubstr("location: thrower.js:2:")) << written;
    EXPECT_THAT(written, Not(HasSubstr("Failed to invoke")));
}

TEST_F(RendererScriptTest, EffectRecordsBuildTechniquesAndPasses) {
    eval("var e = new renderer.EffectNative();"
         "e.init([5, {_name: 'a', _passes: [7, passRecord('opaque'), passRecord('transparent')]}, 'skip']);");
    EXPECT_EQ(evalNumber("e.getPasses().length"), 2);
    EXPECT_EQ(evalString("e.getPasses()[1].stage"), "transparent");

    // A technique without passes fails the whole record; the effect keeps what it had.
    EXPECT_THAT(evalStderr("e.init([{_passes: [passRecord('opaque')]}, {_name: 'none'}])"),
                HasSubstr("Effect Technique Create Failed!"));
    EXPECT_EQ(evalNumber("e.getPasses().length"), 2);

    // A record without some render-state keys: their defaults, and the stencil test on.
    eval("var r = passRecord('opaque'); delete r._stencilFuncFront; delete r._cullMode; delete r._blendColor;"
         "e.init([{_passes: [r]}]); var states = e.getPasses()[0].states;");
    EXPECT_EQ(evalNumber("states[12]"), 1);
    EXPECT_EQ(evalNumber("states[13]"), 0x207);
    EXPECT_EQ(evalNumber("states[0]"), 0x405);
    EXPECT_EQ(evalNumber("states[8]"), -1);
}

// Records of the wrong kind, handed to the converters directly: each says which record it could not
// read and gives nothing.
TEST_F(RendererScriptTest, RecordsOfTheWrongKindAreReported) {
    const se::Value number(5.0);
    Technique* technique = nullptr;
    Pass::Properties properties;
    Technique::Parameter parameter;
    const struct {
        const char* record;
        std::function<bool()> convert;
        const char* message;
    } cases[] = {
        {"technique", [&] { return seval_to_EffectTechnique(number, &technique); }, "Convert Effect Technique failed!"},
        {"properties", [&] { return seval_to_EffectProperty(number, &properties); },
         "Convert parameter to EffectProperty failed!"},
        {"parameter", [&] { return seval_to_TechniqueParameter(number, &parameter); },
         "Convert parameter to TechniqueParameter failed!"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(c.convert()) << c.record;
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.message)) << c.record;
    }
    EXPECT_EQ(technique, nullptr);
    EXPECT_TRUE(properties.empty());
    EXPECT_EQ(parameter.getType(), Technique::Parameter::Type::UNKNOWN);
}

TEST_F(RendererScriptTest, PropertyRecords) {
    eval("var tex = new gfx.Texture2D(); tex.init(device, {width: 2, height: 2, images: [], glInternalFormat: 6408, glFormat: 6408, glType: 5121});"
         "var e = new renderer.EffectNative();"
         "e.init([{_passes: [passRecord('opaque', {"
         "  f: {name: 'f', type: 13, value: 2.5},"
         "  c: {name: 'c', type: 100, size: 1, value: 0.5},"
         "  m: {name: 'm', type: 26, size: 1, value: new Float32Array(16).fill(3)},"
         "  i: {name: 'i', type: 7, size: 1, value: new Int32Array([1, 2, 3, 4, 5, 6]).buffer},"
         "  t: tex,"
         "  one: {name: 'one', type: 29, size: 1, value: [tex, tex]},"
         "  two: {name: 'two', type: 29, size: 2, value: [tex, tex]},"
         "  skipped: 5"
         "})]}]);"
         "function prop(n) { return e.getProperty(n); }");
    EXPECT_TRUE(evalBool("JSON.stringify(prop('f').value) === '[2.5]'"));
    // One Number fills the first element of a four-float colour; the rest is 0.
    EXPECT_TRUE(evalBool("JSON.stringify(prop('c').value) === '[0.5,0,0,0]'"));
    // Typed arrays and ArrayBuffers give their bytes whatever the size.
    EXPECT_EQ(evalNumber("prop('m').value.length"), 16);
    EXPECT_EQ(evalNumber("prop('m').count"), 1);
    EXPECT_TRUE(evalBool("JSON.stringify(prop('i').value) === '[1,2,3,4,5,6]' && prop('i').count === 2"));
    EXPECT_TRUE(evalBool("prop('t').value === tex && prop('t').type === 29"));
    EXPECT_TRUE(evalBool("prop('one').value === tex && prop('one').count === 1"));
    EXPECT_TRUE(evalBool("prop('two').count === 2 && prop('two').value[1] === tex"));
    EXPECT_TRUE(evalBool("prop('skipped') === null"));

    EXPECT_THAT(evalStderr("e.init([{_passes: [passRecord('opaque', {bad: {type: 13, value: [1]}})]}]);"),
                HasSubstr("Convert Parameter val failed!"));
    EXPECT_TRUE(evalBool("prop('bad').type === 0"));  // a failed record still enters, empty

    LogCapture log;
    eval("e.init([{_passes: [passRecord('opaque', {big: {type: 13, value: new Float32Array(300)}})]}]);");
    EXPECT_THAT(log.take(), HasSubstr("refused"));
    EXPECT_TRUE(evalBool("prop('big').value === null"));
}

TEST_F(RendererScriptTest, SetPropertyByTheExistingType) {
    eval("var e = colorEffect();");
    eval("e.setProperty('color', new Float32Array([1, 0, 0, 1]), -1, false);");
    EXPECT_TRUE(evalBool("JSON.stringify(e.getProperty('color').value) === '[1,0,0,1]'"));
    EXPECT_TRUE(evalBool("e.setProperty('unknown', 1, -1, false) === undefined"));
    LogCapture log;
    eval("e.setProperty('color', new Float32Array([0, 1, 0, 1]), 7, false);");
    EXPECT_THAT(log.take(), HasSubstr("EffectBase::setProperty error passIdx [7]"));
    EXPECT_TRUE(evalBool("JSON.stringify(e.getProperty('color').value) === '[1,0,0,1]'"));
    // A variant's own property leaves the effect's.
    eval("var v = new renderer.EffectVariant(e); v.setProperty('color', new Float32Array([0, 0, 1, 1]), 0, false);");
    EXPECT_TRUE(evalBool("JSON.stringify(v.getProperty('color').value) === '[0,0,1,1]'"));
    EXPECT_TRUE(evalBool("JSON.stringify(e.getProperty('color').value) === '[1,0,0,1]'"));
    EXPECT_TRUE(evalBool("v.getEffect() === e"));
}

// Textures read from a list stay alive until the call that read them returns, whatever a later
// element's getter drops and collects; the effect then holds them as long as it lives.
TEST_F(RendererScriptTest, TexturesOfAListSurviveCollectionsByLaterGetters) {
    eval("function gc() { __jsb_gc__(); __jsb_gc__(); __jsb_gc__(); }"
         "function lazy(arr, i, make) { Object.defineProperty(arr, i, {get: make, enumerable: true, configurable: true}); }"
         "function newTexture() { var t = new gfx.Texture2D();"
         "  t.init(device, {width: 4, height: 4, glInternalFormat: 6408, glFormat: 6408, glType: 5121}); return t; }"
         "function texturesThenCollect() { var a = []; lazy(a, 0, newTexture); lazy(a, 1, function () { gc(); return null; });"
         "  return a; }"
         "var e = new renderer.EffectNative();");
    const struct {
        const char* what;
        const char* code;
    } cases[] = {
        {"a property record's value list",
         "e.init([{_passes: [passRecord('opaque', {two: {name: 'two', type: 29, value: texturesThenCollect()}})]}]);"},
        {"a texture list set on an existing property",
         "e.setProperty('two', texturesThenCollect(), -1, false);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(evalStderr(c.code), Not(HasSubstr("Failed to invoke")));
        collect();
        EXPECT_TRUE(evalBool("var p = e.getProperty('two'); p.count === 2 && p.value[0] instanceof gfx.Texture2D && "
                             "p.value[0].getWidth() === 4 && p.value[1] === null"));
    }
}

// A direct colour is the script's array itself: writes reach GL at the next frame, with no call. The
// address must also survive compaction.
TEST_F(RendererScriptTest, DirectColoursFollowTheScriptArray) {
    const char on[] = "--stress-compaction";
    v8::V8::SetFlagsFromString(on, sizeof(on) - 1);
    eval("var fx = colorEffect(); var rgba = new Float32Array([1, 0, 0, 1]);"
         "fx.setProperty('color', rgba, -1, true);");
    scriptQuad("fx");
    scriptFrame();
    EXPECT_EQ(pixel(16, 16), (gfxtest::Rgba{255, 0, 0, 255}));
    for (int round = 0; round < 2; ++round) {
        eval("var g = []; for (var i = 0; i < 5000; ++i) g.push(new Float32Array(2)); g = null;");
        collect();
        eval(round == 0 ? "rgba[0] = 0; rgba[1] = 1;" : "rgba[1] = 0; rgba[2] = 1;");
        scriptFrame();
        EXPECT_EQ(pixel(16, 16), round == 0 ? (gfxtest::Rgba{0, 255, 0, 255}) : (gfxtest::Rgba{0, 0, 255, 255}));
    }
    const char off[] = "--no-stress-compaction";
    v8::V8::SetFlagsFromString(off, sizeof(off) - 1);
}

// A variant kept its effect's passes without holding them: once the effect's script object was
// collected, the variant drew through freed passes.
TEST_F(RendererScriptTest, VariantDrawsAfterItsEffectIsCollected) {
    eval("var fx = colorEffect(); fx.setProperty('color', new Float32Array([0, 1, 0, 1]), -1, false);"
         "var variant = new renderer.EffectVariant(fx); fx = null;");
    scriptQuad("variant");
    collect();
    collect();
    scriptFrame();
    EXPECT_EQ(pixel(16, 16), (gfxtest::Rgba{0, 255, 0, 255}));
}

// The library belongs to its renderer: once the renderer goes (or makes a new one), the library's
// script object is unbound and its calls fail cleanly.
TEST_F(RendererScriptTest, LibraryObjectsOutlivingTheirRendererAreUnbound) {
    eval("var r = new renderer.ForwardRenderer(); r.init(device, templates, null, 1, 1); var lib = r.getProgramLib();");
    EXPECT_TRUE(evalBool("lib === r.getProgramLib()"));
    eval("r.init(device, templates, null, 1, 1);");
    EXPECT_THAT(evalStderr("lib.define('x', VS, FS, [])"), HasSubstr("Invalid Native Object"));
    // The same when the library goes while the call reads its own arguments.
    eval("lib = r.getProgramLib();");
    EXPECT_THAT(evalStderr("lib.define([{toString: function () { r.init(device, templates, null, 1, 1); return 'x'; }}],"
                           " VS, FS, [])"),
                HasSubstr("js_renderer_ProgramLib_define : Invalid Native Object"));
    eval("lib = r.getProgramLib(); r = null;");
    collect();
    collect();
    EXPECT_THAT(evalStderr("lib.define('x', VS, FS, [])"), HasSubstr("Invalid Native Object"));
    // A library made by script belongs to its script object.
    eval("var own = new renderer.ProgramLib(device, templates); own.define('y', VS, FS, []); own = null;");
    collect();
}

// A pass or a parameter handed to scripts is read whole before its record is filled: filling may run
// script (a setter Object.prototype has for a field's name) that replaces the effect's passes.
TEST_F(RendererScriptTest, RecordsAreReadBeforeScriptCanReplaceTheirEffect) {
    // The frame ends after each effect is made: its technique then lives only as long as the effect has it.
    const auto endFrame = [] { PoolManager::getInstance()->getCurrentPool()->clear(); };
    eval("var fx = colorEffect();"
         "function during(key, call) {"
         "  Object.defineProperty(Object.prototype, key, { configurable: true, set: function () {"
         "    fx.init([{_name: 't', _passes: [passRecord('transparent')]}]); } });"
         "  try { return call(); } finally { delete Object.prototype[key]; } }");
    endFrame();
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"during('programName', function () { return fx.getPasses(); })",
         "result.length === 1 && result[0].stage === 'opaque' && result[0].states.length > 0"},
        {"during('name', function () { return fx.getProperty('color'); })",
         "result.type === 100 && result.count === 1 && result.value[3] === 1"},
    };
    for (const auto& c : cases) {
        eval(std::string("var result = ") + c.call + ";");
        EXPECT_TRUE(evalBool(c.result)) << c.call;
        eval("fx = colorEffect();");
        endFrame();
    }
}

// A texture list's getters run before the call picks the passes it sets: a getter that clears the
// effect, gives it new techniques or gives a variant another effect frees the passes the call
// would otherwise have kept, and the call sets the passes there are once the list is read.
TEST_F(RendererScriptTest, ATextureListsGettersMayReplaceThePassesBeingSet) {
    const auto endFrame = [] { PoolManager::getInstance()->getCurrentPool()->clear(); };
    eval("function withTexture() { return [{_passes: [passRecord('opaque', {tex: {name: 'tex', type: 29, value: null}}),"
         "                                             passRecord('opaque', {tex: {name: 'tex', type: 29, value: null}})]}]; }"
         "function texture() { var t = new gfx.Texture2D();"
         "  t.init(device, {width: 4, height: 4, glInternalFormat: 6408, glFormat: 6408, glType: 5121}); return t; }"
         "function listThat(act) { var a = [texture()];"
         "  Object.defineProperty(a, 1, {get: function () { act(); return texture(); }, enumerable: true});"
         "  return a; }");
    const struct {
        const char* what;
        const char* target;
        const char* act;
        const char* after;
    } cases[] = {
        {"an effect cleared", "e", "e.clear()", "e.getPasses().length === 0 && e.getProperty('tex') === null"},
        {"an effect given new techniques", "e", "e.init(withTexture())",
         "e.getPasses().length === 2 && e.getProperty('tex', 1).count === 2"},
        {"a variant given no effect", "v", "v.setEffect(null)", "v.getPasses().length === 0"},
        {"a variant given another effect", "v", "o = new renderer.EffectNative(); o.init(withTexture()); v.setEffect(o)",
         "v.getPasses().length === 2 && v.getProperty('tex', 0).count === 2 && o.getProperty('tex').count === 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        eval("var o = null, e = new renderer.EffectNative(); e.init(withTexture()); var v = new renderer.EffectVariant(e);");
        endFrame();
        EXPECT_THAT(evalStderr(std::string(c.target) + ".setProperty('tex', listThat(function () { " + c.act +
                               "; }), -1, false);"),
                    Not(HasSubstr("Failed to invoke")));
        endFrame();
        collect();
        EXPECT_TRUE(evalBool(c.after));
    }
}

// Direct parameters kept past a restart hold no memory of the old engine: they draw with no value.
TEST_F(RendererScriptTest, RestartWithDirectParametersAlive) {
    eval("var fx = colorEffect(); fx.setProperty('color', new Float32Array([1, 1, 1, 1]), -1, true);");
    auto* effect = nativeOf<Effect>("fx");
    effect->retain();
    owned.push_back(effect);
    quad(effect, -1, -1, 1, 1);
    engine()->cleanup();
    startCycle();
    eval(kPrelude);
    jsScene = nativeOf<Scene>("scene");
    scriptFrame();
    EXPECT_EQ(pixel(16, 16), (gfxtest::Rgba{0, 0, 0, 255}));
    Technique::Parameter copy = *effect->getProperty("color");
    EXPECT_EQ(copy.getValue(), nullptr);
}

TEST_F(RendererScriptTest, TwoCamerasClearInPriorityOrder) {
    eval("var red = makeCamera(1, 0, 0, 2); var green = makeCamera(0, 1, 0, 1);"
         "scene.removeCamera(camera); scene.addCamera(red); scene.addCamera(green);"
         "red.setRect(0.5, 0, 0.5, 1); red.setClearFlags(0);");
    eval("var fx = colorEffect(); fx.setProperty('color', new Float32Array([0, 0, 1, 1]), -1, false);");
    scriptQuad("fx");
    scriptFrame();
    // green clears everything first; red (priority 2) then draws the quad into its right half only.
    EXPECT_EQ(pixel(8, 16), (gfxtest::Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixel(24, 16), (gfxtest::Rgba{0, 0, 255, 255}));
    eval("green.setRect(0, 0, 0.5, 1); red.setClearFlags(1);");
    scriptFrame();
    EXPECT_EQ(pixel(8, 16), (gfxtest::Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixel(24, 16), (gfxtest::Rgba{0, 0, 255, 255}));
    EXPECT_EQ(evalNumber("scene.getCameras()[0].getPriority()"), 1);
    EXPECT_TRUE(evalBool("scene.getCamera(5) === null"));
}

// A shadow map side GL cannot give (beyond its largest texture or render buffer, or none at all) is
// refused with a line, and the light keeps the resolution it had: its next update makes that map.
TEST_F(RendererScriptTest, AShadowResolutionGlCannotGiveIsRefusedAndTheLightKeepsItsOwn) {
    GLint textureSide = 0, renderBufferSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSide);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderBufferSide);
    const uint32_t largest = static_cast<uint32_t>(std::min(std::min(textureSide, renderBufferSide), 0xFFFF));
    ASSERT_GT(largest, 64u);
    eval("var light = new renderer.Light(); light.setShadowType(1); light.setShadowResolution(64);");
    for (uint64_t side : {uint64_t{0}, uint64_t{largest} + 1, uint64_t{65536}, uint64_t{70000}, uint64_t{4294967295}}) {
        SCOPED_TRACE(side);
        LogCapture log;
        EXPECT_EQ(evalNumber("light.setShadowResolution(" + std::to_string(side) + "); light.getShadowResolution()"), 64);
        EXPECT_THAT(log.take(), HasSubstr("E/renderer: Light: a shadow map of " + std::to_string(side) + " x " +
                                          std::to_string(side) + " pixels is refused: a side is 1 to " +
                                          std::to_string(largest) + " pixels"));
    }
    eval("light.update(device)");
    Light* light = nativeOf<Light>("light");
    ASSERT_NE(light, nullptr);
    ASSERT_NE(light->getShadowMap(), nullptr);
    EXPECT_EQ(light->getShadowMap()->getWidth(), 64);
    // The largest side GL gives is taken.
    EXPECT_EQ(evalNumber("light.setShadowResolution(" + std::to_string(largest) + "); light.getShadowResolution()"),
              static_cast<double>(largest));
}

// Shadow maps hold their bytes (a 32 x 32 map and its depth buffer: 6144) against the render-target
// budget, here one map and a half. A light whose map would pass it is refused with one line, not one
// a frame, and draws as a light without shadows: no shadow view, not a shadow light, shadow type 0 in
// the defines. A resolution as large as GL gives is refused before anything is made. A light whose
// shadows go off gives its bytes back, and the refused light gets its map once its resolution
// changes again.
TEST_F(RendererScriptTest, ShadowMapsPastTheRenderTargetBudgetAreRefusedAndTheLightDrawsWithoutItsShadow) {
    constexpr uint64_t kMapBytes = 32 * 32 * 4 + 32 * 32 * 2;
    gfxtest::BudgetLimit budget(kMapBytes + kMapBytes / 2);
    const std::string limit = std::to_string(budget.held + kMapBytes + kMapBytes / 2);
    eval("function shadowLight() { var l = new renderer.Light(); l.setShadowType(1); l.setShadowResolution(32);"
         "  scene.addLight(l); return l; }"
         "var first = shadowLight(), second = shadowLight();");
    {
        LogCapture log;
        for (int i = 0; i < 3; ++i) scriptFrame();
        EXPECT_EQ(renderertest::countOf(
                      log.take(), "E/renderer: Light: a shadow map of 32 x 32 pixels (6144 bytes) is refused: render "
                                  "targets would hold " + std::to_string(budget.held + 2 * kMapBytes) +
                                      " bytes, more than their budget of " + limit +
                                      " bytes (render_targets_max_bytes); the light draws without its shadow\n"),
                  1u);
    }
    // Looked at natively: a script object of a map would keep it (and its bytes) until collected.
    Light* first = nativeOf<Light>("first");
    Light* second = nativeOf<Light>("second");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->getShadowMap(), nullptr);
    EXPECT_EQ(second->getShadowMap(), nullptr);
    EXPECT_TRUE(evalBool("second.getShadowMap() === null"));
    EXPECT_EQ(RenderTargetBudget::getUsedBytes(), budget.held + kMapBytes);
    ASSERT_EQ(jsRenderer->getViewCount(), 2u);  // the first light's shadow view, then the camera's
    EXPECT_EQ(jsRenderer->getView(0)->shadowLight, first);
    EXPECT_EQ(jsRenderer->getView(1)->frameBuffer, nullptr);
    EXPECT_EQ(jsRenderer->getShadowLights().size(), 1u);
    EXPECT_EQ(jsRenderer->getDefines().at("CC_NUM_SHADOW_LIGHTS").asInt(), 1);
    EXPECT_EQ(jsRenderer->getDefines().at("CC_SHADOW_0_TYPE").asInt(), 1);
    EXPECT_EQ(jsRenderer->getDefines().at("CC_SHADOW_1_TYPE").asInt(), 0);
    EXPECT_EQ(jsRenderer->getDefinesKeyText(), "0,1;0,0;2,1");

    // GL's largest side: refused by its bytes, nothing made.
    GLint textureSide = 0, renderBufferSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSide);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderBufferSide);
    const uint64_t largest = static_cast<uint64_t>(std::min(std::min(textureSide, renderBufferSide), 0xFFFF));
    {
        LogCapture log;
        eval("second.setShadowResolution(" + std::to_string(largest) + ");");
        scriptFrame();
        EXPECT_THAT(log.take(), HasSubstr("E/renderer: Light: a shadow map of " + std::to_string(largest) + " x " +
                                          std::to_string(largest) + " pixels (" +
                                          std::to_string(largest * largest * 6) + " bytes) is refused"));
    }
    EXPECT_EQ(second->getShadowMap(), nullptr);
    EXPECT_EQ(RenderTargetBudget::getUsedBytes(), budget.held + kMapBytes);

    eval("first.setShadowType(0);");
    scriptFrame();
    EXPECT_EQ(first->getShadowMap(), nullptr);
    EXPECT_EQ(RenderTargetBudget::getUsedBytes(), budget.held);
    eval("second.setShadowResolution(32);");
    scriptFrame();
    EXPECT_NE(second->getShadowMap(), nullptr);
    EXPECT_EQ(jsRenderer->getDefinesKeyText(), "0,1;0,0;2,1");
    EXPECT_EQ(jsRenderer->getView(0)->shadowLight, second);
}

// A shadow map GL has no memory for (in a child process whose allocator refuses anything above 64
// MiB, where GL's driver takes texture memory from): said in a line, the light is left without it
// and draws without its shadow; the frames go on, with no shadow view to clear or draw.
TEST_F(RendererScriptTest, AShadowMapGlHasNoMemoryForLeavesTheLightWithoutItsShadow) {
    gfxtest::expectInChildWithoutLargeAllocations(
        [this] {
            eval("var light = new renderer.Light(); light.setShadowType(1); light.setShadowResolution(8192);"
                 "scene.addLight(light);");
            LogCapture log;
            for (int i = 0; i < 3; ++i) scriptFrame();
            const std::string written = log.take();
            Light* light = nativeOf<Light>("light");
            fprintf(stderr, "%s\n", written.c_str());
            return light && !light->getShadowFrameBuffer() && !light->getShadowMap() &&
                   jsRenderer->getViewCount() == 1 && jsRenderer->getShadowLights().size() == 0 &&
                   renderertest::countOf(written, "E/renderer: Light: the shadow map of 8192 x 8192 pixels could not "
                                                  "be made; the light draws without its shadow") == 1;
        },
        "Texture level 0 of 8192 x 8192 pixels could not be had from GL \\(GL_OUT_OF_MEMORY\\)");
}
