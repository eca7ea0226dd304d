// The scene-assembly script classes: every class with its parent, argument counts, natives of the wrong
// kind (as arguments and as receivers), script subclasses made through `ctor`, what the render flow keeps
// alive, the camera's and light's nodes, and a frame assembled and drawn from script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/renderer/Camera.h"
#include "engine/renderer/ForwardRenderer.h"
#include "engine/renderer/Light.h"
#include "engine/renderer/MaskAssembler.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/scripting/manual/jsb_middleware_auto.h"
#include "tests/renderer/FrameSteps.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/SceneFixture.h"

using namespace engine;
using namespace engine::renderer;
using renderertest::LogCapture;
using scenetest::SceneTest;
using testing::HasSubstr;

namespace {

// Script run before each test of the fixture below. It defines the device, a forward renderer with
// one vertex-colour program named 'vc', and a scene holding one camera with an ortho height of 16.
// It also defines the render flow over those, the node pool and the vertex format, then helper
// functions and unit 0 with 8 slots, whose root proxy sits in slot 0 at the origin. The format's
// fields make 20-byte vertices: two floats of position, two of uv, then four colour bytes at byte
// 16, which is where makeSprite writes each colour.
const char* const kPrelude = R"(
var device = gfx.Device.getInstance();
var VS = 'attribute vec2 a_position; attribute vec2 a_uv0; attribute vec4 a_color;' +
         'uniform mat4 cc_matViewProj; uniform mat4 cc_matWorld; varying vec4 v_color;' +
         'void main() { gl_Position = cc_matViewProj * cc_matWorld * vec4(a_position, 0.0, 1.0); v_color = a_color; }';
var FS = 'precision mediump float; varying vec4 v_color; void main() { gl_FragColor = v_color; }';
var forward = new renderer.ForwardRenderer();
forward.init(device, [{id: 1, name: 'vc', vert: VS, frag: FS, defines: []}], null, 32, 32);
var scene = new renderer.Scene();
var camera = new renderer.Camera();
camera.setType(1); camera.setOrthoHeight(16); camera.setNear(-1); camera.setFar(1);
camera.setColor(0, 0, 0, 1); camera.setClearFlags(7); camera.setStages(['opaque']);
scene.addCamera(camera);
var flow = new renderer.RenderFlow(device, scene, forward);
var pool = new renderer.NodeMemPool();
var format = new gfx.VertexFormatNative([{name: 'a_position', type: 5126, num: 2},
                                         {name: 'a_uv0', type: 5126, num: 2},
                                         {name: 'a_color', type: 5121, num: 4, normalize: true}]);
function effect() {
  var e = new renderer.EffectNative();
  e.init([{_passes: [{_programName: 'vc', _stage: 'opaque', _properties: {}, _defines: {}, _cullMode: 0,
    _blend: false, _depthTest: false, _depthWrite: false, _stencilFuncFront: 519, _stencilRefFront: 0,
    _stencilMaskFront: 255, _stencilFailOpFront: 7680, _stencilZFailOpFront: 7680, _stencilZPassOpFront: 7680,
    _stencilWriteMaskFront: 255, _stencilFuncBack: 519, _stencilRefBack: 0, _stencilMaskBack: 255,
    _stencilFailOpBack: 7680, _stencilZFailOpBack: 7680, _stencilZPassOpBack: 7680, _stencilWriteMaskBack: 255}]}]);
  var v = new renderer.EffectVariant(e);
  v.updateHash(1);
  return v;
}
// A unit of n slots: the eleven node arrays and the two common ones, registered.
function makeUnit(id, n) {
  var u = {dirty: new Uint32Array(n), trs: new Float32Array(n * 10), local: new Float32Array(n * 16),
           world: new Float32Array(n * 16), parent: new Uint32Array(n * 2), z: new Int32Array(n),
           mask: new Uint32Array(n), opacity: new Uint8Array(n), is3D: new Uint8Array(n), node: new Uint8Array(n * 8),
           skew: new Float32Array(n * 2), common: new Uint16Array([0, 1]), signs: new Uint16Array(n * 2), id: id};
  pool.updateCommonData(id, u.common, u.signs);
  pool.updateNodeData(id, u.dirty, u.trs, u.local, u.world, u.parent, u.z, u.mask, u.opacity, u.is3D, u.node, u.skew);
  return u;
}
// A node in slot i under parent (a proxy or null) at (x, y).
function makeNode(u, i, parent, x, y) {
  u.signs[i * 2 + 1] = 1;
  u.trs.set([x, y, 0, 0, 0, 0, 1, 1, 1, 1], i * 10);
  u.opacity[i] = 255; u.mask[i] = 1; u.dirty[i] = 0x4 | 0x20 | 0x80;
  var p = new renderer.NodeProxy(u.id, i, 'id' + i, 'name' + i);
  u.parent[i * 2] = parent ? parent.unit : 0xFFFFFFFF; u.parent[i * 2 + 1] = parent ? parent.slot : 0xFFFFFFFF;
  p.unit = u.id; p.slot = i;
  p.notifyUpdateParent();
  return p;
}
// A quad sprite of one colour over [l, r] x [b, t].
function makeSprite(proxy, l, b, r, t, rgba, sprite) {
  var s = sprite || new renderer.SimpleSprite2D();
  var vertices = new Float32Array(20), bytes = new Uint8Array(vertices.buffer);
  for (var v = 0; v < 4; ++v) bytes.set(rgba, v * 20 + 16);
  var list = new renderer.RenderDataList();
  list.updateMesh(0, vertices, new Uint16Array([0, 1, 2, 1, 3, 2]));
  s.setVertexFormat(format);
  s.setRenderDataList(list);
  s.setLocalData(new Float32Array([l, b, r, t]));
  s.setDirty(new Uint32Array([3]));
  s.updateEffect(0, effect());
  if (proxy) proxy.setAssembler(s);
  return s;
}
var unit = makeUnit(0, 8);
var root = makeNode(unit, 0, null, 0, 0);
)";

// Every test here starts with the prelude's globals already defined (device, forward, scene,
// camera, flow, pool, format, unit, root), so each test's own scripts only add nodes and
// assemblers to them.
class SceneScriptTest : public SceneTest {
protected:
    void SetUp() override {
        // The base set-up runs first because the prelude is evaluated through the fixture's eval
        // and draws into the scene it prepares.
        SceneTest::SetUp();
        eval(kPrelude);
    }
    // Binding errors are checked against what one eval prints to stderr; log lines from the engine
    // are read with LogCapture instead.
    static std::string evalStderr(const std::string& code) {
        testing::internal::CaptureStderr();
        eval(code);
        return testing::internal::GetCapturedStderr();
    }
};

}  // namespace

TEST_F(SceneScriptTest, ClassesParentsAndFunctions) {
    // A null parent means only the class itself is looked up, with no prototype-chain check.
    struct Class {
        const char* name;
        const char* parent;
    } classes[] = {
        {"MemPool", nullptr},          {"NodeMemPool", "MemPool"},        {"NodeProxy", nullptr},
        {"RenderFlow", nullptr},       {"AssemblerBase", nullptr},        {"Assembler", "AssemblerBase"},
        {"RenderDataList", nullptr},   {"AssemblerSprite", "Assembler"},  {"SimpleSprite2D", "AssemblerSprite"},
        {"SimpleSprite3D", "AssemblerSprite"}, {"SlicedSprite2D", "AssemblerSprite"},
        {"SlicedSprite3D", "AssemblerSprite"}, {"MaskAssembler", "SimpleSprite2D"},
        {"CustomAssembler", "AssemblerBase"},  {"MeshAssembler", "CustomAssembler"},
        {"TiledMapAssembler", "Assembler"},    {"Particle3DAssembler", "Assembler"},
    };
    for (const Class& c : classes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evalString(std::string("typeof renderer.") + c.name), "function");
        if (c.parent) {
            // Going through the prototype chain checks the inheritance the bindings set up, so one
            // class in the middle being wrong fails every class below it.
            EXPECT_TRUE(evalBool(std::string("renderer.") + c.name + ".prototype instanceof renderer." + c.parent));
        }
        // The rule follows the name: any class whose name contains Assembler or Sprite must have a
        // ctor on its prototype, others must not. For example AssemblerBase and MaskAssembler
        // expect a function, while RenderDataList and NodeMemPool expect undefined.
        const bool assembler = std::string(c.name).find("Assembler") != std::string::npos ||
                               std::string(c.name).find("Sprite") != std::string::npos;
        EXPECT_EQ(evalString(std::string("typeof renderer.") + c.name + ".prototype.ctor"),
                  assembler ? "function" : "undefined");
    }
    // Each function is looked up on the class named before it, so an inherited function such as
    // isDirty is checked on AssemblerBase, where the others reach it by the chain.
    for (const char* fn :
         {"NodeProxy.prototype.setAssembler", "NodeProxy.prototype.getLocalMatrix", "RenderFlow.prototype.render",
          "NodeMemPool.prototype.updateNodeData", "MemPool.prototype.removeCommonData",
          "AssemblerBase.prototype.isDirty", "Assembler.prototype.updateVerticesRange",
          "AssemblerSprite.prototype.setLocalData", "MaskAssembler.prototype.setClearSubHandle",
          "CustomAssembler.prototype.updateIABuffer", "MeshAssembler.prototype.updateIAData",
          "TiledMapAssembler.prototype.updateNodes", "Particle3DAssembler.prototype.setTrailVertexFormat",
          "RenderDataList.prototype.updateMesh", "Camera.prototype.setNode", "Camera.prototype.getNode",
          "Light.prototype.setNode"})
        EXPECT_EQ(evalString(std::string("typeof renderer.") + fn), "function") << fn;
    // Uses root from the prelude: it must be valid and its local matrix must have 16 elements.
    EXPECT_TRUE(evalBool("root.isValid() && root.getLocalMatrix().length === 16"));
}

// Wrong argument counts, natives of another class as arguments or receivers, and values that are not
// typed arrays: each refused with its message, nothing done.
TEST_F(SceneScriptTest, ArgumentCountsAndWrongKinds) {
    // other is a parentless proxy in slot 1 and sprite is a SimpleSprite2D attached to no proxy.
    // With custom and mask, they are natives of the wrong class to pass where another class is
    // expected.
    eval("var other = makeNode(unit, 1, null, 0, 0); var sprite = makeSprite(null, 0, 0, 1, 1, [1, 2, 3, 4]);"
         "var custom = new renderer.CustomAssembler(); var mask = new renderer.MaskAssembler();");
    // Each case is a single call and a substring its stderr must contain; the cases cover argument
    // counts, natives of the wrong class as arguments, natives of the wrong class as receivers
    // through call, and a second ctor.
    struct Case {
        const char* code;
        const char* message;
    } cases[] = {
        {"new renderer.NodeProxy(0, 0)", "wrong number of arguments: 2, was expecting 4"},
        {"flow.render(root)", "wrong number of arguments: 1, was expecting 3"},
        {"flow.render(root, 0, camera, 1)", "wrong number of arguments: 4, was expecting 3"},
        {"pool.updateNodeData(0)", "wrong number of arguments: 1, was expecting 12"},
        {"sprite.updateVerticesRange(0, 0)", "wrong number of arguments: 2, was expecting 3"},
        {"new renderer.RenderFlow(device, camera, forward)", "Error processing arguments"},
        {"root.setAssembler(other)", "Error processing arguments"},
        {"flow.render(sprite, 0)", "Error processing arguments"},
        {"mask.setClearSubHandle(custom)", "Error processing arguments"},
        {"custom.updateIABuffer(0, sprite, null)", "Error processing arguments"},
        {"sprite.setVertexFormat(root)", "Error processing arguments"},
        {"renderer.Assembler.prototype.updateEffect.call(root, 0, null)", "Invalid Native Object"},
        {"renderer.NodeProxy.prototype.setAssembler.call(sprite, sprite)", "Invalid Native Object"},
        {"renderer.MaskAssembler.prototype.setMaskInverted.call(sprite, true)", "Invalid Native Object"},
        {"renderer.RenderFlow.prototype.render.call(pool, root, 0)", "Invalid Native Object"},
        {"renderer.SimpleSprite2D.prototype.ctor.call(sprite)", "the object has a native object already"},
    };
    for (const Case& c : cases) EXPECT_THAT(evalStderr(c.code), HasSubstr(c.message)) << c.code;
    // The refused calls must leave both proxies valid, including root, whose setAssembler was
    // given a proxy.
    EXPECT_TRUE(evalBool("root.isValid() && other.isValid()"));

    // These three calls are not refused by the binding layer; they log instead, so their messages
    // are gathered from the log rather than from stderr.
    LogCapture log;
    // Unit 3 gets a plain object where its dirty array goes, setLocalData gets a plain array, and
    // updateMesh gets a plain object for its vertices.
    eval("pool.updateNodeData(3, {}, null, null, null, null, null, null, null, null, null, null);"
         "sprite.setLocalData([1, 2, 3, 4]); new renderer.RenderDataList().updateMesh(0, {}, new Uint16Array(3));");
    const std::string text = log.take();
    EXPECT_THAT(text, HasSubstr("unit 3 cannot be registered"));
    EXPECT_THAT(text, HasSubstr("sprite local data refused: the value is not a typed array"));
    EXPECT_THAT(text, HasSubstr("render data vertices refused: the value is not a typed array"));
}

// Objects of script subclasses get their native object through `ctor`, pass the class checks, draw, and
// release it when collected.
TEST_F(SceneScriptTest, CtorSubclasses) {
    // A script subclass calls ctor itself, so the native object is made for an object whose
    // constructor is MySprite and not a binding class.
    eval("function MySprite(tag) { this.ctor(tag); }"
         "MySprite.prototype = Object.create(renderer.SimpleSprite2D.prototype);"
         "MySprite.prototype.constructor = MySprite;"
         "MySprite.prototype._ctor = function(tag) { this.tag = tag; };"
         "var mine = new MySprite('seen');"
         "makeSprite(root, -4, -4, 4, 4, [0, 255, 0, 255], mine);");
    // The tag being set shows that ctor passed its argument on to the subclass's _ctor.
    EXPECT_EQ(evalString("mine.tag"), "seen");
    EXPECT_TRUE(evalBool("mine instanceof renderer.AssemblerSprite"));
    // The sprite covers -4 to 4 around root at the origin, so after this frame the centre pixel
    // carries its green.
    eval("flow.render(root, 0);");
    EXPECT_EQ(at(0, 0), (gfxtest::Rgba{0, 255, 0, 255}));
    // Calling ctor again after the native exists is refused with the same message as in the
    // argument cases.
    EXPECT_THAT(evalStderr("mine.ctor()"), HasSubstr("the object has a native object already"));

    // A subclass of a mask: its own functions and its parents' reach the same native.
    eval("function MyMask() { this.ctor(); } MyMask.prototype = Object.create(renderer.MaskAssembler.prototype);"
         "var m = new MyMask(); m.setMaskInverted(true); m.setUseModel(false);");
    // setMaskInverted comes from MaskAssembler and setUseModel from a parent class; the getter
    // reading true shows both reached the one native.
    EXPECT_TRUE(evalBool("m.getMaskInverted()"));
    // Dropped and collected: the natives go (the leak checker would see them otherwise).
    eval("root.clearAssembler(); mine = null; m = null;");
    // After the assembler is cleared from root and both variables are dropped, nothing in script
    // refers to the two objects, so collection can release their natives.
    collect();
    eval("flow.render(root, 0);");
    // Only the camera's black clear colour remains at the centre once the sprite is gone.
    EXPECT_EQ(at(0, 0), (gfxtest::Rgba{0, 0, 0, 255}));
}

// The flow's script object keeps the scene and the forward renderer it draws with alive.
TEST_F(SceneScriptTest, TheFlowKeepsItsSceneAndRendererAlive) {
    // The scene s and the renderer r are reachable only through the flow f2 once the function
    // returns, and camera is shared with the prelude's scene.
    eval("var drawn = makeNode(unit, 2, root, 0, 0); makeSprite(drawn, -2, -2, 2, 2, [255, 0, 0, 255]);"
         "var f2 = (function() {"
         "  var s = new renderer.Scene(); s.addCamera(camera);"
         "  var r = new renderer.ForwardRenderer(); r.init(device, [{id: 1, name: 'vc', vert: VS, frag: FS, defines: []}], null, 32, 32);"
         "  return new renderer.RenderFlow(device, s, r);"
         "})();");
    // Collection here would free s and r if the flow did not keep their script objects alive.
    collect();
    // p2 has no parent, so it is the root of its own tree, drawn by f2 alone.
    eval("var p2 = makeNode(unit, 3, null, 0, 0); makeSprite(p2, -2, -2, 2, 2, [255, 0, 0, 255]); f2.render(p2, 0);");
    // Red at the centre shows f2 still drew with its scene, its camera and its renderer after the
    // collection.
    EXPECT_EQ(at(0, 0), (gfxtest::Rgba{255, 0, 0, 255}));
    eval("f2 = null;");
    // Dropping f2 lets its scene and renderer go. The frame that follows must still draw with the
    // prelude's flow and the camera that the released scene also held.
    collect();
    eval("flow.render(root, 0);");
}

TEST_F(SceneScriptTest, CameraAndLightNodes) {
    // The camera and light are given the script node, not the proxy: setNode reads its _proxy, and
    // getNode answers through the proxy's _owner, which points back to the node.
    eval("var light = new renderer.Light(); var cam = new renderer.Camera();"
         "var owner = {_proxy: makeNode(unit, 4, null, 3, 4)}; owner._proxy._owner = owner;");
    EXPECT_TRUE(evalBool("cam.getNode() === null"));
    // The frame computes slot 4's world matrix, which the position check below reads.
    eval("cam.setNode(owner); light.setNode(owner); flow.render(root, 0);");
    EXPECT_TRUE(evalBool("cam.getNode() === owner"));
    auto* cam = static_cast<Camera*>(eval("cam").toObject()->getPrivateData());
    auto* light = static_cast<Light*>(eval("light").toObject()->getPrivateData());
    ASSERT_NE(cam->getNode(), nullptr);
    // Both natives hold the same proxy because both were given the same owner.
    EXPECT_EQ(cam->getNode(), light->getNode());
    Vec3 position;
    cam->getNode()->getWorldPosition(&position);
    // Expects 3 and 4, the x and y given to makeNode for slot 4.
    EXPECT_FLOAT_EQ(position.x, 3);
    EXPECT_FLOAT_EQ(position.y, 4);
    // The refused cases are a node with no _proxy, a _proxy that is not a proxy, a number, and no
    // argument at all.
    struct Case {
        const char* code;
        const char* message;
    } cases[] = {
        {"cam.setNode({})", "js_renderer_Camera_setNode : Cannot find node proxy form Node"},
        {"cam.setNode({_proxy: cam})", "js_renderer_Camera_setNode : Invalid Node Proxy"},
        {"light.setNode(5)", "js_renderer_Light_setNode : Cannot find node proxy form Node"},
        {"light.setNode({_proxy: new renderer.SimpleSprite2D()})", "js_renderer_Light_setNode : Invalid Node Proxy"},
        {"cam.setNode()", "wrong number of arguments: 0, was expecting 1"},
    };
    for (const Case& c : cases) EXPECT_THAT(evalStderr(c.code), HasSubstr(c.message)) << c.code;
    // None of the refused calls may replace the node set before them.
    EXPECT_TRUE(evalBool("cam.getNode() === owner"));
    // A proxy whose script object has no owner answers undefined.
    eval("var bare = makeNode(unit, 5, null, 0, 0); cam.setNode({_proxy: bare});");
    EXPECT_TRUE(evalBool("cam.getNode() === undefined"));
}

// A frame assembled in script: units, proxies, a sprite, a mask and a custom assembler, drawn by the flow.
TEST_F(SceneScriptTest, AFrameFromScript) {
    // Two sprites of 4 by 4 at -8 and 8, in slots 1 and 2 under root.
    eval("var a = makeNode(unit, 1, root, -8, 0); makeSprite(a, -2, -2, 2, 2, [255, 0, 0, 255]);"
         "var b = makeNode(unit, 2, root, 8, 0); makeSprite(b, -2, -2, 2, 2, [0, 0, 255, 255]);"
         "flow.render(root, 0);");
    EXPECT_EQ(at(-8, 0), (gfxtest::Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(8, 0), (gfxtest::Rgba{0, 0, 255, 255}));
    // Moved and faded from script, drawn again without any other call.
    eval("unit.trs[10] = -4; unit.dirty[1] |= 0x4; flow.render(root, 0, camera);");
    EXPECT_EQ(at(-4, 0), (gfxtest::Rgba{255, 0, 0, 255}));
    // The old position now shows only the clear colour.
    EXPECT_EQ(at(-8, 0), (gfxtest::Rgba{0, 0, 0, 255}));
    // Destroyed from script: gone from the next frame; the proxy's calls do nothing.
    eval("b.destroyImmediately(); b.setAssembler(new renderer.SimpleSprite2D()); b.notifyUpdateParent();"
         "flow.render(root, 0);");
    EXPECT_EQ(at(8, 0), (gfxtest::Rgba{0, 0, 0, 255}));
    EXPECT_FALSE(evalBool("b.isValid()"));
}

// A mask retains its sub-handles: one that leads back to the mask (itself, or masks whose sub-handles
// reach it) would keep them all alive for ever once scripts let go of them, so it is refused with a log
// line and the mask keeps what it had; masks sharing a sub-handle are no cycle.
TEST_F(SceneScriptTest, MaskSubHandlesThatLeadBackToTheMaskAreRefused) {
    struct Case {
        const char* setup;
        // The link is evaluated on its own so that only its log output and its effect on the
        // reference count are measured.
        const char* link;    // the last call
        const char* target;  // the mask the link would have retained
        bool refused;
    } cases[] = {
        {"", "m1.setRenderSubHandle(m1)", "m1", true},
        {"", "m1.setClearSubHandle(m1)", "m1", true},
        {"m1.setRenderSubHandle(m2);", "m2.setRenderSubHandle(m1)", "m1", true},
        {"m1.setClearSubHandle(m2); m2.setRenderSubHandle(m3);", "m3.setClearSubHandle(m1)", "m1", true},
        {"m1.setRenderSubHandle(m3); m2.setRenderSubHandle(m3); m1.setClearSubHandle(m2);",
         "m2.setClearSubHandle(m3)", "m3", false},
    };
    // Reads a global variable by name, converts it to its MaskAssembler native, and returns that
    // native's reference count, or 0 after a failed conversion.
    auto countOf = [&](const char* name) {
        se::Value value;
        engine()->getGlobalObject()->getProperty(name, &value);
        MaskAssembler* mask = nullptr;
        EXPECT_TRUE(seval_to_native_ptr(value, &mask) && mask) << name;
        return mask ? mask->getReferenceCount() : 0u;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setup) + c.link);
        eval(std::string("var m1 = new renderer.MaskAssembler(), m2 = new renderer.MaskAssembler(),"
                         " m3 = new renderer.MaskAssembler();") + c.setup);
        // Recorded after the case's setup links, so only the change made by the link is compared.
        const unsigned before = countOf(c.target);
        LogCapture log;
        eval(c.link);
        const std::string printed = log.take();
        EXPECT_EQ(printed.find("leads back to this mask, it is refused") != std::string::npos, c.refused) << printed;
        // An accepted link retains the target once more. A refused one leaves its count as it was,
        // which also shows that the mask kept its earlier sub-handle.
        EXPECT_EQ(countOf(c.target), c.refused ? before : before + 1);
        // Every link is dropped so that the masks of this case hold no references to each other
        // when the next case reassigns m1 to m3.
        eval("m1.setRenderSubHandle(null); m1.setClearSubHandle(null); m2.setRenderSubHandle(null);"
             "m2.setClearSubHandle(null); m3.setRenderSubHandle(null); m3.setClearSubHandle(null);");
    }
}

// A frame's time step that is not a finite number of seconds from 0 to an hour is taken as 0, through
// the render flow, the middleware manager's passes and the forward renderer, with one log line for each
// cause and entry. A particle system whose colours never change (0 times an infinite step is NaN) runs
// those frames as frames of 0 s, and the frames after them as a system that only had frames of 0 s does.
TEST_F(SceneScriptTest, FrameTimeStepsThatAreNotNumbersAreTakenAsZero) {
    se::Object* global = engine()->getGlobalObject();
    // The middleware and particle bindings are not part of the prelude; the script below needs
    // middleware.ParticleSimulator and MiddlewareManager from them.
    ASSERT_TRUE(register_all_middleware(global));
    ASSERT_TRUE(register_all_particle(global));
    // run destroys the manager instance first, so each run starts from a fresh manager and a fresh
    // system. Its result is the live count after two frames of the given step, then the count
    // after three frames of 20 ms through the flow.
    eval(R"(
        var leaf = makeNode(unit, 1, root, 0, 0);
        leaf.setAssembler(new renderer.CustomAssembler());
        // One live particle of 50 ms and an emission of 100 a second, in white from start to end.
        function system() {
          var ps = new middleware.ParticleSimulator();
          ps.bindNodeProxy(leaf); ps.setEffect(effect()); ps.updateUVs([0, 1, 1, 1, 0, 0, 1, 0]);
          ps.setStartColorVar(0, 0, 0, 0); ps.setEndColorVar(0, 0, 0, 0);
          ps.setStartColor(255, 255, 255, 255); ps.setEndColor(255, 255, 255, 255);
          ps.life = 0.05; ps.emissionRate = 100; ps.totalParticles = 100; ps.startSize = 4; ps.endSize = -1;
          ps.reset(); ps.emitParticle({x: 0, y: 0, z: 0}); ps.onEnable();
          return ps;
        }
        // Two frames of the step through an entry, the live count, three frames of 20 ms, the live count.
        function run(frame, step) {
          middleware.MiddlewareManager.destroyInstance();
          var ps = system();
          frame(step); frame(step);
          var counts = [ps.getParticleCount()];
          for (var i = 0; i < 3; ++i) flow.render(root, 0.02);
          counts.push(ps.getParticleCount());
          ps.onDisable();
          return counts.join(' ');
        }
        var manager = function () { return middleware.MiddlewareManager.getInstance(); };
        var entries = {
          flow: function (step) { flow.render(root, step); },
          managerRender: function (step) { manager().render(step); },
          managerUpdate: function (step) { manager().update(step); },
          forward: function (step) { forward.render(scene, step); },
        };
    )");
    struct Entry {
        const char* name;
        const char* line;
    } entries[] = {
        {"flow", "W/renderer: RenderFlow::render"},
        {"managerRender", "W/middleware: MiddlewareManager::render"},
        {"managerUpdate", "W/middleware: MiddlewareManager::update"},
        {"forward", "W/renderer: ForwardRenderer::render"},
    };
    for (const Entry& entry : entries) {
        // The run call is left open so that the step text can be appended before the closing
        // parenthesis.
        const std::string run = std::string("run(entries.") + entry.name + ", ";
        const std::string expected = evalString(run + "0)");
        // With steps of 0, the particle emitted in system() neither ages nor is joined by others,
        // so the first count is 1.
        EXPECT_EQ(expected.rfind("1 ", 0), 0u) << expected << ": frames of 0 s age and emit nothing";
        // Three frames of 20 ms pass the 50 ms life at 100 emissions a second, so the second count
        // cannot stay 1.
        EXPECT_NE(expected, "1 1") << "frames of 20 ms emit";
        SCOPED_TRACE(entry.name);
        // For each step that the helper gives, the run must end with exactly the counts of a step
        // of 0; the entry's warning prefix is passed along with it.
        renderertest::expectEachStepTakenAsZeroOnce({entry.line}, [&](const auto& step) {
            EXPECT_EQ(evalString(run + step.script + ")"), expected);
        });
    }
    // The forward renderer's clock (the shaders' cc_time) went on through frames of 0 s only.
    auto* forward = static_cast<ForwardRenderer*>(eval("forward").toObject()->getPrivateData());
    // Both clock values must still be finite after every entry has been given the refused steps.
    EXPECT_TRUE(std::isfinite(forward->getTime()[0]) && std::isfinite(forward->getTime()[1]));
    // The manager outlives the scripts otherwise, so it is destroyed before the next test.
    engine::middleware::MiddlewareManager::destroyInstance();
}

// A camera's rectangle becomes the viewport's whole pixels. One with a part that is not finite is
// refused with a log line, and the camera draws where it drew; a finite one past the int range draws
// with a viewport held at the range's ends.
TEST_F(SceneScriptTest, CameraRectanglesAreFiniteAndTheirViewportsFitAnInt) {
    // A green sprite at the centre drawn with the default rectangle gives the picture that refused
    // rectangles must leave unchanged.
    eval("var a = makeNode(unit, 1, root, 0, 0); makeSprite(a, -2, -2, 2, 2, [0, 255, 0, 255]); flow.render(root, 0);");
    const gfxtest::Rgba green{0, 255, 0, 255};
    ASSERT_EQ(at(0, 0), green);
    // Each rectangle here is expected to log a Camera::setRect warning and to leave the centre
    // drawn as before.
    for (const char* rect : {"Infinity, 0, 1, 1", "0, -Infinity, 1, 1", "0, 0, Infinity, 1", "0, 0, 1, -1e300"}) {
        SCOPED_TRACE(rect);
        LogCapture log;
        eval(std::string("camera.setRect(") + rect + "); flow.render(root, 0);");
        EXPECT_THAT(log.take(), HasSubstr("W/renderer: Camera::setRect("));
        EXPECT_EQ(at(0, 0), green);
    }
    // A width of 1e30 and a height of -1e30 are finite but past the int range. After that frame,
    // the rectangle is set back to the whole target and the centre must be green again.
    eval("camera.setRect(0, 0, 1e30, -1e30); flow.render(root, 0); camera.setRect(0, 0, 1, 1); flow.render(root, 0);");
    EXPECT_EQ(at(0, 0), green);
}
