// The gfx classes driven from scripts: device state, clears and draws, buffers,
// textures, frame buffers and vertex formats, checked with read-back pixels and the GL
// call trace; and the argument checks that keep bad script data away from GL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/RenderTargetBudget.h"
#include "engine/gfx/FrameBuffer.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/StateCache.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/gfx/VertexFormat.h"
#include "engine/scripting/manual/jsb_module_register.h"
#include "engine/scripting/manual/jsb_opengl_manual.h"
#include "tests/gfx/support/BudgetLimit.h"
#include "tests/gfx/support/ChildAllocationLimit.h"
#include "tests/renderer/LogCapture.h"
#include "tests/scripting/gfx_fixture.h"

using engine::renderer::FrameBuffer;
using engine::renderer::VertexBuffer;
using engine::renderer::VertexFormat;
using gfxtest::readPixel;
using gfxtest::Rgba;
using gltrace::call;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

// Shaders, a vertex format of 2D positions and helpers every test below uses.
const char* const kPrelude = R"(
var device = gfx.Device.getInstance();
var VS = 'attribute vec2 a_position; attribute vec2 a_uv0; varying vec2 v_uv;' +
         'void main() { v_uv = a_uv0; gl_Position = vec4(a_position, 0.0, 1.0); }';
var FS_COLOR = 'precision mediump float; uniform vec4 u_color; varying vec2 v_uv;' +
               'void main() { gl_FragColor = u_color; }';
var FS_TEXTURE = 'precision mediump float; uniform sampler2D u_texture; varying vec2 v_uv;' +
                 'void main() { gl_FragColor = texture2D(u_texture, v_uv); }';
function makeProgram(fs) { var p = new gfx.Program(); p.init(device, VS, fs); p.link(); return p; }
var fmt = new gfx.VertexFormatNative([{name: 'a_position', type: 5126, num: 2}, {name: 'a_uv0', type: 5126, num: 2}]);
// Two counter-clockwise triangles over [x0, x1] x [y0, y1], uv 0-1.
function quad(x0, y0, x1, y1) {
  return new Float32Array([x0, y0, 0, 0,  x1, y0, 1, 0,  x1, y1, 1, 1,
                           x0, y0, 0, 0,  x1, y1, 1, 1,  x0, y1, 0, 1]);
}
function makeVB(data) {
  var vb = new gfx.VertexBuffer();
  vb.init(device, fmt, 35044 /* STATIC_DRAW */, data, data.length / 4);
  vb._data = data;
  return vb;
}
function drawWith(program, vb, count) {
  device.setViewport(0, 0, 16, 16);
  device.setVertexBuffer(0, vb);
  device.setProgram(program);
  device.draw(0, count);
}
var colorProgram = makeProgram(FS_COLOR);
var fullScreen = makeVB(quad(-1, -1, 1, 1));
)";

class GfxBindingTest : public GfxScriptTest {
protected:
    void SetUp() override {
        GfxScriptTest::SetUp();
        if (HasFatalFailure()) return;
        eval(kPrelude);
        eval("device.clear({color: [0, 0, 0, 0], depth: 1, stencil: 0})");
    }
};

TEST_F(GfxBindingTest, ClassesAreInstalledInTheGfxNamespace) {
    EXPECT_TRUE(evalBool(
        "['GraphicsHandle', 'IndexBuffer', 'VertexBuffer', 'Device', 'FrameBuffer', 'RenderTarget', "
        "'RenderBuffer', 'Texture', 'Texture2D', 'Program', 'VertexFormatNative']"
        ".every(function (n) { return typeof gfx[n] === 'function'; })"));
    EXPECT_TRUE(evalBool(
        "var t = new gfx.Texture2D(); t instanceof gfx.Texture && t instanceof gfx.RenderTarget && "
        "t instanceof gfx.GraphicsHandle && new gfx.RenderBuffer() instanceof gfx.RenderTarget && "
        "new gfx.VertexBuffer() instanceof gfx.GraphicsHandle"));
    // The device is one object, handed out again as the same script object.
    EXPECT_TRUE(evalBool("gfx.Device.getInstance() === device && device instanceof gfx.Device"));
    EXPECT_EQ(nativeOf<engine::renderer::DeviceGraphics>("device"), engine::renderer::DeviceGraphics::getInstance());
    EXPECT_EQ(evalNumber("device.getMaxDrawBuffers()"), 1);
    EXPECT_GE(evalNumber("device.getMaxTextureUnits()"), 8);
}

TEST_F(GfxBindingTest, ClearTakesTheBuffersItsKeysName) {
    struct Case {
        const char* options;
        Rgba pixel;
        std::vector<std::string> calls;  // the clear calls sent
        const char* report;
    };
    const Case cases[] = {
        {"{color: [1, 0, 0, 1]}", {255, 0, 0, 255}, {call("glClearColor", 1.0, 0.0, 0.0, 1.0), call("glClear", 0x4000)}, ""},
        // Three components: the colour flag is set, the colour stays (0, 0, 0, 1).
        {"{color: [0, 1, 0]}", {0, 0, 0, 255}, {call("glClearColor", 0.0, 0.0, 0.0, 1.0), call("glClear", 0x4000)}, ""},
        {"{color: [0, 'x', 1, 0.5]}", {0, 0, 255, 128}, {call("glClearColor", 0.0, 0.0, 1.0, 0.5), call("glClear", 0x4000)}, ""},
        {"{color: 5}", {0, 0, 0, 255}, {call("glClearColor", 0.0, 0.0, 0.0, 1.0), call("glClear", 0x4000)},
         "Invalid clear color flag!"},
        {"{color: undefined}", {0, 0, 0, 255}, {call("glClearColor", 0.0, 0.0, 0.0, 1.0), call("glClear", 0x4000)},
         "Invalid clear color flag!"},
        // Depth only: the colour buffer keeps the red of the first clear.
        {"{depth: 0.5}", {255, 0, 0, 255}, {call("glClearDepthf", 0.5), call("glClear", 0x100)}, ""},
        {"{stencil: 3.7}", {255, 0, 0, 255}, {call("glClearStencil", 3), call("glClear", 0x400)}, ""},
        {"{}", {255, 0, 0, 255}, {call("glClear", 0)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        eval("device.clear({color: [1, 0, 0, 1]})");
        gltrace::Recorder recorder;
        std::string err = evalStderr(std::string("device.clear(") + c.options + ")");
        gltrace::stop();
        std::vector<std::string> clears;
        for (const auto& t : gltrace::texts())
            if (t.rfind("glClear", 0) == 0) clears.push_back(t);
        EXPECT_EQ(clears, c.calls);
        EXPECT_EQ(readPixel(8, 8), c.pixel);
        if (*c.report) {
            EXPECT_THAT(err, HasSubstr(c.report));
        } else {
            EXPECT_THAT(err, IsEmpty());
        }
    }
}

TEST_F(GfxBindingTest, DrawsWithStateBuffersAndUniformsFromScript) {
    eval(R"(
        device.setUniform('u_color', new Float32Array([0, 1, 0, 1]));
        drawWith(colorProgram, makeVB(quad(-1, -1, 0, 1)), 6);  // left half green
        device.setUniform('u_color', new Float32Array([1, 1, 1, 1]));
        device.enableBlend();
        device.setBlendFunc(0x0306 /* DST_COLOR */, 0 /* ZERO */);
        var ib = new gfx.IndexBuffer();
        ib.init(device, 5123 /* UNSIGNED_SHORT */, 35044, new Uint16Array([0, 1, 2, 0, 2, 3]), 6);
        var corners = new Float32Array([0, -1, 0, 0,  1, -1, 1, 0,  1, 1, 1, 1,  0, 1, 0, 1]);
        var vb = new gfx.VertexBuffer();
        vb.init(device, fmt, 35044, corners, 4);
        device.setIndexBuffer(ib);
        device.setUniform('u_color', new Float32Array([1, 0, 1, 1]));
        drawWith(colorProgram, vb, 6);  // right half magenta, multiplied onto black
    )");
    EXPECT_EQ(readPixel(3, 8), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(readPixel(12, 8), (Rgba{0, 0, 0, 0}));
    eval(R"(
        device.setIndexBuffer(ib);
        drawWith(colorProgram, vb, 6);  // no blending now: magenta
    )");
    EXPECT_EQ(readPixel(12, 8), (Rgba{255, 0, 255, 255}));
    EXPECT_EQ(readPixel(3, 8), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(evalNumber("device.getDrawCalls() > 0 ? (device.resetDrawCalls(), device.getDrawCalls()) : -1"), 0);
}

TEST_F(GfxBindingTest, TexturesUploadAndUpdateRegions) {
    // 2 x 2 texels, bottom row first: red, green / blue, white.
    eval(R"(
        var tex = new gfx.Texture2D();
        var ok = tex.init(device, {width: 2, height: 2, glInternalFormat: 6408, glFormat: 6408, glType: 5121,
                                   minFilter: 0, magFilter: 0, mipFilter: 255,
                                   images: [new Uint8Array([255, 0, 0, 255,  0, 255, 0, 255,
                                                            0, 0, 255, 255,  255, 255, 255, 255])]});
        var textureProgram = makeProgram(FS_TEXTURE);
        function drawTexture() { device.setTexture('u_texture', tex, 0); drawWith(textureProgram, fullScreen, 6); }
        drawTexture();
    )");
    EXPECT_TRUE(evalBool("ok && tex.getWidth() === 2 && tex.getTarget() === 3553"));
    EXPECT_EQ(readPixel(2, 2), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(readPixel(13, 2), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(readPixel(2, 13), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(readPixel(13, 13), (Rgba{255, 255, 255, 255}));

    // Texel (1, 1) becomes yellow through a sub-image record.
    eval(R"(
        var sub = new Uint32Array(9);
        sub.set([1, 1, 1, 1, 0, 0, 0, 4]);
        new Uint8Array(sub.buffer, 32).set([255, 255, 0, 255]);
        tex.updateSubImage(sub);
        drawTexture();
    )");
    EXPECT_EQ(readPixel(13, 13), (Rgba{255, 255, 0, 255}));

    // A record whose header claims more bytes than it holds never reaches GL.
    gltrace::Recorder recorder;
    std::string err = evalStderr(R"(
        var bad = new Uint32Array(9);
        bad.set([0, 0, 2, 2, 0, 0, 0, 16]);
        tex.updateSubImage(bad);
    )");
    gltrace::stop();
    EXPECT_THAT(err, HasSubstr("declares 16 image bytes"));
    EXPECT_THAT(err, HasSubstr("Failed to invoke js_gfx_Texture2D_updateSubImage"));
    EXPECT_EQ(gltrace::count("glTexSubImage2D"), 0u);

    // A whole level replaced through an image record.
    eval(R"(
        tex.updateImage({image: new Uint8Array(16).fill(128), width: 2, height: 2, level: 0});
        drawTexture();
    )");
    EXPECT_TRUE(gfxtest::near(readPixel(2, 2), Rgba{128, 128, 128, 128}, 1));
}

TEST_F(GfxBindingTest, FrameBuffersDrawIntoTheirTargets) {
    eval(R"(
        var target = new gfx.Texture2D();
        target.init(device, {width: 4, height: 4, glFormat: 6408, glInternalFormat: 6408});
        var depth = new gfx.RenderBuffer();
        var depthOk = depth.init(device, 0x81A5 /* DEPTH_COMPONENT16 */, 4, 4);
        var fb = new gfx.FrameBuffer();
        var fbOk = fb.init(device, 4, 4, {colors: [target], depth: depth, stencil: null});
        device.setFrameBuffer(fb);
        device.clear({color: [0, 0, 1, 1], depth: 1});
    )");
    EXPECT_TRUE(evalBool("depthOk && fbOk && fb.getWidth() === 4 && fb.getHeight() === 4"));
    auto* fb = nativeOf<FrameBuffer>("fb");
    ASSERT_NE(fb, nullptr);
    ASSERT_EQ(fb->getColorBuffers().size(), 1u);
    EXPECT_EQ(static_cast<void*>(fb->getColorBuffers()[0]), nativeOf<void>("target"));
    EXPECT_EQ(static_cast<void*>(fb->getDepthBuffer()), nativeOf<void>("depth"));
    EXPECT_EQ(fb->getStencilBuffer(), nullptr);
    EXPECT_EQ(readPixel(1, 1), (Rgba{0, 0, 255, 255}));  // read from the frame buffer's texture
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), fb->getHandle());
    EXPECT_EQ(evalNumber("fb.getHandle()"), fb->getHandle());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    GLint attached = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &attached);
    EXPECT_EQ(static_cast<double>(attached), evalNumber("depth.getHandle()"));

    // Back on the default framebuffer, the frame buffer's texture is drawn to the screen.
    eval(R"(
        device.setFrameBuffer(null);
        device.setTexture('u_texture', target, 0);
        drawWith(makeProgram(FS_TEXTURE), fullScreen, 6);
    )");
    EXPECT_EQ(readPixel(8, 8), (Rgba{0, 0, 255, 255}));

    // Destroying a bound frame buffer puts the device back on the default framebuffer.
    eval("device.setFrameBuffer(fb); fb.destroy(); device.clear({color: [1, 0, 0, 1]});");
    EXPECT_EQ(readPixel(8, 8), (Rgba{255, 0, 0, 255}));
}

// A draw reads only vertices and indices that the buffers' GL stores hold, counting each stream's
// first vertex; anything else is refused with a log line and never reaches GL, however large.
TEST_F(GfxBindingTest, DrawsReadOnlyWhatTheBuffersHold) {
    eval(R"(
        function drawFrom(vb, first, base, count) {
          device.setViewport(0, 0, 16, 16);
          device.setVertexBuffer(0, vb, first);
          device.setProgram(colorProgram);
          device.draw(base, count);
        }
        var shorts = new gfx.IndexBuffer();
        shorts.init(device, 5123 /* UNSIGNED_SHORT */, 35044, new Uint16Array([0, 1, 2, 3, 4, 5]), 6);
        var bytes = new gfx.IndexBuffer();
        bytes.init(device, 5121 /* UNSIGNED_BYTE */, 35044, new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7]), 8);
        var beyond = new gfx.IndexBuffer();
        beyond.init(device, 5123, 35044, new Uint16Array([0, 1, 6]), 3);
        var pending = new gfx.IndexBuffer();
        pending.init(device, 5123, 35044, null, 6);
        var gone = makeVB(quad(-1, -1, 1, 1));
        gone.destroy();
        var lying = makeVB(quad(-1, -1, 1, 1));
        lying._bytes = 1 << 20;
        lying._numVertices = 1 << 16;
    )");
    struct Case {
        const char* code;
        bool drawn;
    };
    const Case cases[] = {
        {"drawFrom(fullScreen, 0, 0, 6)", true},
        {"drawFrom(fullScreen, 0, 5, 1)", true},
        {"drawFrom(fullScreen, 0, 0, 0)", true},
        {"drawFrom(fullScreen, 0, 0, 7)", false},
        {"drawFrom(fullScreen, 0, 6, 1)", false},
        {"drawFrom(fullScreen, 0, 0, 1e8)", false},
        {"drawFrom(fullScreen, 0, 1e15, 1)", false},
        {"drawFrom(fullScreen, 0, 0, -1)", false},
        // The stream's first vertex counts.
        {"drawFrom(fullScreen, 2, 0, 4)", true},
        {"drawFrom(fullScreen, 2, 0, 5)", false},
        // What GL holds counts, not what the script-visible fields say.
        {"drawFrom(lying, 0, 0, 6)", true},
        {"drawFrom(lying, 0, 0, 1000)", false},
        {"drawFrom(gone, 0, 0, 3)", false},
        {"device.setProgram(colorProgram); device.draw(0, 3)", false},
        // Indexed: the indices inside the index buffer, every index inside the vertices.
        {"device.setIndexBuffer(shorts); drawFrom(fullScreen, 0, 0, 6)", true},
        {"device.setIndexBuffer(shorts); drawFrom(fullScreen, 0, 3, 3)", true},
        {"device.setIndexBuffer(shorts); drawFrom(fullScreen, 0, 1, 6)", false},
        {"device.setIndexBuffer(shorts); drawFrom(fullScreen, 1, 0, 6)", false},
        {"device.setIndexBuffer(shorts); drawFrom(fullScreen, 0, 0, 1e8)", false},
        {"device.setIndexBuffer(bytes); drawFrom(fullScreen, 0, 0, 6)", true},
        {"device.setIndexBuffer(bytes); drawFrom(fullScreen, 0, 0, 7)", false},
        {"device.setIndexBuffer(beyond); drawFrom(fullScreen, 0, 0, 2)", true},
        {"device.setIndexBuffer(beyond); drawFrom(fullScreen, 0, 0, 3)", false},
        {"device.setIndexBuffer(pending); drawFrom(fullScreen, 0, 0, 3)", false},
        // The index fields a script can change are read as the draw reads them.
        {"shorts._format = 5125; device.setIndexBuffer(shorts); drawFrom(fullScreen, 0, 0, 3)", false},
        {"shorts._format = 5123; shorts._bytesPerIndex = 1000; device.setIndexBuffer(shorts);"
         "drawFrom(fullScreen, 0, 1, 1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        testing::internal::CaptureStdout();
        gltrace::Recorder recorder;
        eval(c.code);
        gltrace::stop();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(gltrace::count("glDrawArrays") + gltrace::count("glDrawElements"), c.drawn ? 1u : 0u);
        if (c.drawn) {
            EXPECT_THAT(out, testing::Not(HasSubstr("Can not draw")));
        } else {
            EXPECT_THAT(out, HasSubstr("W/renderer: Can not draw"));
        }
    }
    // A refused draw leaves nothing behind for the next one.
    eval("device.setUniform('u_color', new Float32Array([0, 1, 0, 1])); drawWith(colorProgram, fullScreen, 6)");
    EXPECT_EQ(readPixel(8, 8), (Rgba{0, 255, 0, 255}));
}

// Bad arguments fail with the binding's error and leave GL alone.
TEST_F(GfxBindingTest, BadArgumentsNeverReachTheDevice) {
    eval(R"(
        var vb = new gfx.VertexBuffer();
        var ib = new gfx.IndexBuffer();
        var fb = new gfx.FrameBuffer();
        var tex = new gfx.Texture2D();
        var ready = new gfx.VertexBuffer();
        ready.init(device, fmt, 35044, null, 4);
        function holey(v, n) { var a = [v]; a.length = n; return a; }
        // An array whose hole only its prototype fills: reading past its own elements would run the
        // prototype's getters.
        function protoFilled(v, n) {
            var a = holey(v, n), proto = Object.create(Array.prototype);
            for (var i = 1; i < n; ++i) proto[i] = v;
            Object.setPrototypeOf(a, proto);
            return a;
        }
    )");
    struct Case {
        const char* code;
        const char* report;
        const char* untouched;  // a GL function that must not have been called
    };
    const Case cases[] = {
        // Frame buffer targets: null, or anything but a texture or render buffer.
        {"fb.init(device, 4, 4, {colors: [null]})", "colors[0] isn't a render target!", "glGenFramebuffers"},
        {"fb.init(device, 4, 4, {colors: [tex, vb]})", "colors[1] isn't a render target!", "glGenFramebuffers"},
        {"fb.init(device, 4, 4, {colors: [{}]})", "colors[0] isn't a render target!", "glGenFramebuffers"},
        {"fb.init(device, 4, 4, {depth: ib})", "depth isn't a render target!", "glGenFramebuffers"},
        {"fb.init(device, 4, 4, {colors: new Array(17).fill(tex)})", "17 colour targets given", "glGenFramebuffers"},
        {"fb.init(device, 4, 4, {colors: protoFilled(tex, 2)})", "colors[1] isn't a render target!", "glGenFramebuffers"},
        {"fb.init(device, 4, 4, 5)", "options argument isn't an object!", "glGenFramebuffers"},
        {"fb.init(device, 4, 4)", "wrong number of arguments: 3, was expecting 4", "glGenFramebuffers"},
        {"fb.init(null, 4, 4, {})", "js_gfx_FrameBuffer_init : Error processing arguments", "glGenFramebuffers"},
        // Buffer data: a typed array or nothing.
        {"vb.init(device, fmt, 35044, [0, 0, 1, 1], 1)", "arg3 isn't a typed array!", "glGenBuffers"},
        {"vb.init(device, fmt, 35044, new ArrayBuffer(16), 1)", "arg3 isn't a typed array!", "glGenBuffers"},
        {"ib.init(device, 5123, 35044, {length: 2}, 2)", "arg3 isn't a typed array!", "glGenBuffers"},
        // The vertex format: a native one.
        {"vb.init(device, null, 35044, null, 1)", "arg1 isn't a native vertex format!", "glGenBuffers"},
        {"vb.init(device, {_nativeObj: fmt}, 35044, null, 1)", "arg1 isn't a native vertex format!", "glGenBuffers"},
        {"vb.init(device, tex, 35044, null, 1)", "arg1 isn't a native vertex format!", "glGenBuffers"},
        {"vb.init(tex, fmt, 35044, null, 1)", "Error processing arguments", "glGenBuffers"},
        // Counts and sizes.
        {"vb.init(device, fmt, 35044, null)", "wrong number of arguments: 4, was expecting 5", "glGenBuffers"},
        {"vb.init(device, fmt, 35044, null, 0x10000000)", "exceed the largest buffer", "glGenBuffers"},
        {"ib.init(device, 5125, 35044, null, 0x40000000)", "exceed the largest buffer", "glGenBuffers"},
        {"ready.update(0, [1, 2])", "arg1 isn't a typed array!", "glBufferSubData"},
        {"ready.update(0, 7)", "arg1 isn't an object!", "glBufferSubData"},
        {"ready.update('x', new Float32Array(2))", "Convert arg0 offset failed!", "glBufferSubData"},
        {"ready.update(0)", "wrong number of arguments: 1, was expecting 2", "glBufferSubData"},
        // Receivers of another class.
        {"gfx.VertexBuffer.prototype.init.call(ib, device, fmt, 35044, null, 1)", "Invalid Native Object",
         "glGenBuffers"},
        {"gfx.VertexBuffer.prototype.update.call(tex, 0, new Uint8Array(4))", "Invalid Native Object",
         "glBufferSubData"},
        {"device.clear.call(fb, {color: [1, 1, 1, 1]})", "Invalid Native Object", "glClear"},
        {"device.clear.call({}, {color: [1, 1, 1, 1]})", "Invalid Native Object", "glClear"},
        {"device.clear(5)", "Error processing arguments", "glClear"},
        {"gfx.Texture2D.prototype.init.call(fb, device, {})", "Invalid Native Object", "glGenTextures"},
        // Object arguments of the wrong class.
        {"device.setFrameBuffer(tex)", "Error processing arguments", "glBindFramebuffer"},
        {"device.setVertexBuffer(0, ib)", "Error processing arguments", "glVertexAttribPointer"},
        {"device.setVertexBuffer(0, ready, -4); device.setProgram(colorProgram); device.draw(0, 3)",
         "first vertex -4 is negative", "glVertexAttribPointer"},
        {"tex.init(vb, {})", "Error processing arguments", "glGenTextures"},
        {"tex.init(null, {})", "js_gfx_Texture2D_init : Error processing arguments", "glGenTextures"},
        // Texture images: one per mip level, as many as the array holds.
        {"tex.init(device, {width: 4, height: 4, images: holey(null, 3)})",
         "Convert parameter to TextureOption failed! (element 1 of its 3 is missing: a sparse sequence is refused)",
         "glGenTextures"},
        {"tex.init(device, {width: 4, height: 4, images: holey(null, 4294967295)})",
         "Convert parameter to TextureOption failed! (its length 4294967295 is more than the 16 it can use)",
         "glGenTextures"},
        {"tex.init(device, {width: 4, height: 4, images: new Array(17).fill(null)})",
         "Convert parameter to TextureOption failed! (its length 17 is more than the 16 it can use)", "glGenTextures"},
        {"new gfx.RenderBuffer().init(null, 0x8D48, 4, 4)", "js_gfx_RenderBuffer_init : Error processing arguments",
         "glGenRenderbuffers"},
        {"new gfx.Program().init(device, 5, 'void main() {}')", "js_gfx_Program_init : Error processing arguments",
         "glCreateShader"},
        {"device.setTexture(5, tex, 0)", "js_gfx_Device_setTexture : Error processing arguments", "glBindTexture"},
        {"device.setBlendColor(1, 2)", "wrong number of arguments: 2\n", "glBlendColor"},
        {"device.setBlendColor(1, 2, 'x', 4)", "js_gfx_Device_setBlendColor : Error processing arguments",
         "glBlendColor"},
        {"device.setTextureArray('u', [tex], [1e9])", "", "glBindTexture"},
        {"device.setTextureArray('u', [vb], [0])", "Error processing arguments", "glBindTexture"},
        {"device.setTextureArray('u', new Array(1000).fill(tex), [0])", "1000 textures", "glBindTexture"},
        {"device.setTextureArray('u', protoFilled(tex, 2), [0, 1])", "Error processing arguments", "glBindTexture"},
        {"device.setTextureArray('u', [tex, tex], protoFilled(0, 2))", "Error processing arguments", "glBindTexture"},
        {"device.setUniform('u_color', new Float64Array(4))", "must hold 32-bit floats or integers", "glUniform4fv"},
        {"device.setUniform('u_color')", "wrong number of arguments: 1, was expecting 2", "glUniform4fv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        gltrace::Recorder recorder;
        se::Value result;
        std::string err = evalStderr(c.code, &result);
        gltrace::stop();
        if (*c.report) {
            EXPECT_THAT(err, HasSubstr(c.report));
            EXPECT_THAT(err, HasSubstr("[ERROR] Failed to invoke"));
            EXPECT_TRUE(result.isUndefined());
        }
        EXPECT_EQ(gltrace::count(c.untouched), 0u);
    }
    // Nothing was half-initialised by the refused calls.
    EXPECT_EQ(nativeOf<FrameBuffer>("fb")->getHandle(), 0u);
    EXPECT_EQ(nativeOf<VertexBuffer>("vb")->getHandle(), 0u);
    EXPECT_EQ(nativeOf<VertexBuffer>("vb")->getFormat(), nullptr);
}

// A buffer store larger than any buffer may have (256 MiB), however it is asked for (the count given to
// init, the bytes field set before the first upload, data that would grow the store), is refused with a
// line: GL is not asked for it, no copy of it is made, and the buffer stays as it was.
TEST_F(GfxBindingTest, BufferStoresLargerThanABufferMayHaveAreRefused) {
    eval(R"(
        var ib = new gfx.IndexBuffer();
        var vb = new gfx.VertexBuffer();
        var pendingIb = new gfx.IndexBuffer();
        pendingIb.init(device, 5123, 35044, null, 6);
        var readyVb = makeVB(quad(-1, -1, 1, 1));
    )");
    const struct {
        const char* code;
        const char* line;
        bool failsTheCall;  // init reports its failure; update logs only
        const char* unchanged;  // true afterwards
    } cases[] = {
        {"ib.init(device, 5121, 35044, null, 0x10000001)",
         "E/renderer: An index buffer store of 268435457 bytes is refused: a buffer holds at most 268435456 bytes",
         true, "ib._bytes === 0 && ib._numIndices === 0 && ib._bytesPerIndex === 0"},
        {"ib.init(device, 5125, 35044, null, 0x3FFFFFFF)", "An index buffer store of 4294967292 bytes is refused", true,
         "ib._bytes === 0 && ib._format === 5123"},
        {"vb.init(device, fmt, 35044, null, 16777217)", "A vertex buffer store of 268435472 bytes is refused", true,
         "vb._bytes === 0 && vb._numVertices === 0"},
        {"pendingIb._bytes = 0xFFFFFFFF; pendingIb.update(0, new Uint16Array([1, 2]))",
         "An index buffer store of 4294967295 bytes is refused", false, "pendingIb._numIndices === 6"},
        {"readyVb.update(0, new Uint8Array(268435457))", "A vertex buffer store of 268435457 bytes is refused", false,
         "readyVb._bytes === 96 && readyVb._numVertices === 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        gltrace::Recorder recorder;
        testing::internal::CaptureStdout();
        const std::string err = evalStderr(c.code);
        const std::string out = testing::internal::GetCapturedStdout();
        gltrace::stop();
        EXPECT_THAT(out, HasSubstr(c.line));
        if (c.failsTheCall) {
            EXPECT_THAT(err, HasSubstr("[ERROR] Failed to invoke"));
        }
        EXPECT_EQ(gltrace::count("glGenBuffers"), 0u);
        EXPECT_EQ(gltrace::count("glBufferData"), 0u);
        EXPECT_EQ(gltrace::count("glBufferSubData"), 0u);
        EXPECT_TRUE(evalBool(c.unchanged));
    }
    EXPECT_EQ(nativeOf<VertexBuffer>("vb")->getHandle(), 0u);
    // The pending store is made once its size fits; the buffer that kept its store still draws.
    eval("pendingIb._bytes = 12; pendingIb.update(0, new Uint16Array([0, 1, 2, 0, 2, 5]))");
    uint32_t largest = 0;
    EXPECT_TRUE(nativeOf<engine::renderer::IndexBuffer>("pendingIb")->getLargestIndex(GL_UNSIGNED_SHORT, 0, 6, &largest));
    EXPECT_EQ(largest, 5u);
    eval("device.setUniform('u_color', new Float32Array([0, 1, 0, 1])); drawWith(colorProgram, readyVb, 6)");
    EXPECT_EQ(readPixel(8, 8), (Rgba{0, 255, 0, 255}));
}

// Render targets scripts make hold their bytes against the render-target budget (here 64 x 64 RGBA
// and 64 x 64 of 16-bit depth): a texture level made without pixels, a render buffer. Past it, init
// or update is refused with one line before GL is asked, and the target keeps its size. Textures
// made from pixels do not count; a target set up again keeps its GL object, and one collected gives
// its bytes back.
TEST_F(GfxBindingTest, RenderTargetsPastTheBudgetAreRefusedAndKeepTheirSize) {
    gfxtest::BudgetLimit budget(64 * 64 * 4 + 64 * 64 * 2);
    using engine::renderer::RenderTargetBudget;
    EXPECT_TRUE(evalBool(R"(
        var target = new gfx.Texture2D();
        var depth = new gfx.RenderBuffer();
        target.init(device, {width: 64, height: 64, glFormat: 6408, glInternalFormat: 6408}) &&
            depth.init(device, 0x81A5 /* DEPTH_COMPONENT16 */, 64, 64);
    )"));
    EXPECT_EQ(RenderTargetBudget::getUsedBytes(), budget.held + 64 * 64 * 6);
    const std::string limit = std::to_string(budget.held + 64 * 64 * 6);
    const struct {
        const char* code;
        const char* gl;  // the call GL is not asked for
        std::string line;
        const char* after;  // true afterwards
    } cases[] = {
        {"target.update({width: 128, height: 128, glFormat: 6408, glInternalFormat: 6408, images: [null]})",
         "glTexImage2D",
         "E/renderer: A texture of 128 x 128 pixels (65536 bytes) is refused: render targets would hold " +
             std::to_string(budget.held + 65536 + 64 * 64 * 2) + " bytes, more than their budget of " + limit +
             " bytes (render_targets_max_bytes); the texture keeps its size of 64 x 64\n",
         "target.getWidth() === 64 && target.getHeight() === 64"},
        {"target.updateImage({width: 65, height: 64, level: 0})", "glTexImage2D",
         "E/renderer: A texture of 65 x 64 pixels (16640 bytes) is refused", "target.getWidth() === 64"},
        {"var again = target.init(device, {width: 4096, height: 4096, glFormat: 6408, glInternalFormat: 6408})",
         "glTexImage2D", "E/renderer: A texture of 4096 x 4096 pixels (67108864 bytes) is refused",
         "again === false && target.getWidth() === 64 && target.getHandle() !== 0"},
        {"var grown = depth.init(device, 0x81A5, 64, 65)", "glRenderbufferStorage",
         "E/renderer: A render buffer of 64 x 65 pixels (8320 bytes) is refused: render targets would hold " +
             std::to_string(budget.held + 64 * 64 * 4 + 8320) + " bytes, more than their budget of " + limit +
             " bytes (render_targets_max_bytes); the render buffer keeps its size of 64 x 64\n",
         "grown === false"},
        {"var fresh = new gfx.RenderBuffer(); var freshMade = fresh.init(device, 0x8056 /* RGBA4 */, 1, 1)",
         "glRenderbufferStorage", "E/renderer: A render buffer of 1 x 1 pixels (2 bytes) is refused",
         "freshMade === false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        gltrace::Recorder recorder;
        testing::internal::CaptureStdout();
        eval(c.code);
        const std::string out = testing::internal::GetCapturedStdout();
        gltrace::stop();
        EXPECT_EQ(renderertest::countOf(out, c.line), 1u) << out;
        EXPECT_EQ(gltrace::count(c.gl), 0u);
        EXPECT_TRUE(evalBool(c.after));
        EXPECT_EQ(RenderTargetBudget::getUsedBytes(), budget.held + 64 * 64 * 6);
    }
    GLint width = 0;
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(evalNumber("depth.getHandle()")));
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &width);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EXPECT_EQ(width, 64);

    // Set up again smaller, a target keeps its GL object (a new one left the old behind) and holds
    // only its new size.
    EXPECT_TRUE(evalBool("var names = [target.getHandle(), depth.getHandle()];"
                         "target.init(device, {width: 32, height: 32, glFormat: 6408, glInternalFormat: 6408}) &&"
                         "depth.init(device, 0x81A5, 32, 32) &&"
                         "target.getHandle() === names[0] && depth.getHandle() === names[1]"));
    EXPECT_EQ(RenderTargetBudget::getUsedBytes(), budget.held + 32 * 32 * 6);

    // Pixels from the script hold nothing; targets that go give their bytes back.
    EXPECT_TRUE(evalBool("new gfx.Texture2D().init(device, {width: 128, height: 128, glFormat: 6408,"
                         " glInternalFormat: 6408, images: [new Uint8Array(128 * 128 * 4)]})"));
    EXPECT_EQ(RenderTargetBudget::getUsedBytes(), budget.held + 32 * 32 * 6);
    eval("target = null; depth = null;");
    collect();
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
    EXPECT_EQ(RenderTargetBudget::getUsedBytes(), budget.held);
    EXPECT_TRUE(evalBool("fresh.init(device, 0x8056, 64, 64) && fresh.getHandle() !== 0"));
}

// A frame buffer GL finds incomplete (a depth render buffer where colour goes) is bound but never
// cleared or drawn into; the device says so once, not at every bind, and again when it is found
// incomplete anew after being complete.
TEST_F(GfxBindingTest, AnIncompleteFrameBufferIsNeitherClearedNorDrawnInto) {
    eval(R"(
        var notColor = new gfx.RenderBuffer();
        notColor.init(device, 0x81A5 /* DEPTH_COMPONENT16 */, 4, 4);
        var broken = new gfx.FrameBuffer();
        broken.init(device, 4, 4, {colors: [notColor]});
        device.setUniform('u_color', new Float32Array([0, 1, 0, 1]));
    )");
    testing::internal::CaptureStdout();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        gltrace::Recorder recorder;
        eval("device.setFrameBuffer(broken); device.clear({color: [1, 0, 0, 1], depth: 1});"
             "drawWith(colorProgram, fullScreen, 6); device.setFrameBuffer(null);");
        gltrace::stop();
        EXPECT_EQ(gltrace::count("glClear"), 0u);
        EXPECT_EQ(gltrace::count("glDrawArrays"), 0u);
        EXPECT_EQ(gltrace::count("glCheckFramebufferStatus"), 1u);
    }
    // Back on the default framebuffer, clears and draws reach GL.
    eval("device.clear({color: [0, 0, 0, 1]}); drawWith(colorProgram, fullScreen, 6);");
    EXPECT_EQ(readPixel(8, 8), (Rgba{0, 255, 0, 255}));
    // Made complete, then incomplete again: said again.
    eval(R"(
        var color = new gfx.Texture2D();
        color.init(device, {width: 4, height: 4, glFormat: 6408, glInternalFormat: 6408});
        broken.init(device, 4, 4, {colors: [color]});
        device.setFrameBuffer(broken); device.setFrameBuffer(null);
        broken.init(device, 4, 4, {colors: [notColor]});
        device.setFrameBuffer(broken); device.setFrameBuffer(null);
    )");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(renderertest::countOf(out, "E/renderer (117): Framebuffer status error: 0x8cd6\n"), 2u) << out;
}

// A frame buffer stays bound while its targets are given other storage or replaced: a texture set up
// again with no pixels to hold, a render buffer made anew with none, a depth buffer put where colour
// goes. The device attaches and checks it again before it next clears or draws, so that nothing
// reaches GL while it is incomplete, and clears and draws do again once it is mended. A frame buffer
// set up again keeps its GL frame buffer.
TEST_F(GfxBindingTest, AFrameBufferWhoseTargetsChangeWhileItIsBoundIsCheckedAgain) {
    eval(R"(
        function sized(side) {
          return {width: side, height: side, glFormat: 6408, glInternalFormat: 6408, images: [null]};
        }
        var color = new gfx.Texture2D(), depth = new gfx.RenderBuffer(), fb = new gfx.FrameBuffer();
        color.init(device, sized(4));
        depth.init(device, 0x81A5 /* DEPTH_COMPONENT16 */, 4, 4);
        fb.init(device, 4, 4, {colors: [color], depth: depth});
        var handle = fb.getHandle();
        device.setUniform('u_color', new Float32Array([0, 1, 0, 1]));
        device.setFrameBuffer(fb);
    )");
    // The clears and draws of one clear and one draw that reach GL.
    auto clearsAndDraws = [] {
        gltrace::Recorder recorder;
        eval("device.clear({color: [1, 0, 0, 1], depth: 1}); drawWith(colorProgram, fullScreen, 6);");
        gltrace::stop();
        return gltrace::count("glClear") + gltrace::count("glDrawArrays");
    };
    ASSERT_EQ(clearsAndDraws(), 2u);
    const struct {
        const char* breaks;
        const char* mends;
    } cases[] = {
        {"color.update(sized(0))", "color.update(sized(4))"},
        {"color.updateImage({level: 0, width: 0, height: 0})", "color.updateImage({level: 0, width: 4, height: 4})"},
        {"depth.init(device, 0x81A5, 0, 0)", "depth.init(device, 0x81A5, 4, 4)"},
        {"fb.init(device, 4, 4, {colors: [depth]})", "fb.init(device, 4, 4, {colors: [color], depth: depth})"},
    };
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.breaks);
        eval(std::string(c.breaks) + ";");
        EXPECT_EQ(clearsAndDraws(), 0u);
        eval(std::string(c.mends) + ";");
        EXPECT_EQ(clearsAndDraws(), 2u);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(renderertest::countOf(out, "E/renderer (117): Framebuffer status error: 0x8cd6\n"), 4u) << out;
    EXPECT_TRUE(evalBool("fb.getHandle() === handle"));
    eval("device.setFrameBuffer(null);");
}

// GL_OUT_OF_MEMORY, provoked in a child process whose allocator refuses anything above 64 MiB (GL's
// driver takes its texture, render buffer and buffer memory from it): a 256 MiB texture made without
// pixels, a 128 MiB depth buffer and a 200 MiB vertex buffer are each said in a line and refused, and
// a frame buffer made of them is bound, cleared and drawn into without a crash (nothing reaches GL).
TEST_F(GfxBindingTest, MemoryGlCannotGiveIsSaidAndRefused) {
    gfxtest::expectInChildWithoutLargeAllocations(
        [] {
            testing::internal::CaptureStdout();
            bool found = evalBool(R"(
                var big = new gfx.Texture2D();
                var madeBig = big.init(device, {width: 8192, height: 8192, glFormat: 6408, glInternalFormat: 6408});
                var deep = new gfx.RenderBuffer();
                var madeDeep = deep.init(device, 0x81A5, 8192, 8192);
                var wide = new gfx.VertexBuffer();
                wide.init(device, fmt, 35044, null, 200 * 1024 * 1024 / 16);
                var fb = new gfx.FrameBuffer();
                fb.init(device, 8192, 8192, {colors: [big], depth: deep});
                device.setFrameBuffer(fb);
                device.clear({color: [1, 0, 0, 1], depth: 1});
                drawWith(colorProgram, fullScreen, 6);
                device.setFrameBuffer(null);
                drawWith(colorProgram, wide, 6);
                madeBig === false && madeDeep === false;
            )");
            const std::string out = testing::internal::GetCapturedStdout();
            for (const char* line :
                 {"E/renderer: Texture level 0 of 8192 x 8192 pixels could not be had from GL (GL_OUT_OF_MEMORY)",
                  "E/renderer: A render buffer of 8192 x 8192 pixels (format 0x81a5) could not be had from GL",
                  "E/renderer: A buffer store of 209715200 bytes could not be had from GL (GL_OUT_OF_MEMORY); the "
                  "buffer holds 0 bytes",
                  "E/renderer (117): Framebuffer status error: 0x8cd6"}) {
                if (out.find(line) != std::string::npos) continue;
                fprintf(stderr, "missing: %s\n", line);
                found = false;
            }
            fprintf(stderr, "%s\n", out.c_str());
            return found;
        },
        "");
}

// Typed-array uniforms keep their element type and their element count: an int
// uniform set from an Int32Array reads as that int, and an array uniform gets every
// element the array holds.
TEST_F(GfxBindingTest, TypedArrayUniformsKeepElementTypeAndCount) {
    eval(R"(
        var pickProgram = makeProgram(
            'precision mediump float; uniform vec4 u_colors[2]; uniform int u_pick;' +
            'void main() { gl_FragColor = u_pick == 1 ? u_colors[1] : u_colors[0]; }');
        device.setUniform('u_colors', new Float32Array([1, 0, 0, 1,  0, 1, 0, 1]));
        device.setUniform('u_pick', new Int32Array([1]));
    )");
    gltrace::Recorder recorder;
    eval("drawWith(pickProgram, fullScreen, 6)");
    gltrace::stop();
    EXPECT_EQ(readPixel(8, 8), (Rgba{0, 255, 0, 255}));
    bool sentTwo = false;
    for (const auto& c : gltrace::calls())
        if (c.name == "glUniform4fv") sentTwo = c.args.find(", 2, ") != std::string::npos;
    EXPECT_TRUE(sentTwo) << testing::PrintToString(gltrace::texts());

    // Numbers go as floats, Booleans as ints; a value of another kind stores nothing.
    eval("device.setUniform('u_pick', false); drawWith(pickProgram, fullScreen, 6)");
    EXPECT_EQ(readPixel(8, 8), (Rgba{255, 0, 0, 255}));
    se::Value result;
    std::string err = evalStderr("device.setUniform('u_pick', 'one')", &result);
    EXPECT_THAT(err, IsEmpty());
    eval("device.setUniform('u_pick', true); drawWith(pickProgram, fullScreen, 6)");
    EXPECT_EQ(readPixel(8, 8), (Rgba{0, 255, 0, 255}));
    eval("device.setUniform('u_color', 0.5); device.setUniform('u_color', new Float32Array([0, 0, 1, 1]));"
         "drawWith(colorProgram, fullScreen, 6)");
    EXPECT_EQ(readPixel(8, 8), (Rgba{0, 0, 255, 255}));
}

TEST_F(GfxBindingTest, VertexFormatsLayOutTheirElements) {
    eval(R"(
        var f = new gfx.VertexFormatNative([{name: 'a_position', type: 5126, num: 2},
                                            {name: 'a_color', type: 5121, num: 4, normalize: true},
                                            7,
                                            {name: 'a_uv0', type: 5126, num: 2}]);
    )");
    auto* format = nativeOf<VertexFormat>("f");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->getBytes(), 20u);
    ASSERT_NE(format->getElement("a_color"), nullptr);
    EXPECT_TRUE(format->getElement("a_color")->normalize);
    EXPECT_EQ(format->getElement("a_color")->offset, 8u);
    ASSERT_NE(format->getElement("a_uv0"), nullptr);
    EXPECT_FALSE(format->getElement("a_uv0")->normalize);
    EXPECT_EQ(format->getElement("a_uv0")->offset, 12u);

    // Another argument count builds nothing; the script initialiser still runs.
    se::Value made;
    std::string err = evalStderr(
        "gfx.VertexFormatNative.prototype._ctor = function () { this.ran = arguments.length; };"
        "var g = new gfx.VertexFormatNative(); delete gfx.VertexFormatNative.prototype._ctor; g",
        &made);
    EXPECT_THAT(err, HasSubstr("wrong number of arguments: 0"));
    ASSERT_TRUE(made.isObject());
    EXPECT_EQ(made.toObject()->getPrivateData(), nullptr);
    EXPECT_EQ(evalNumber("g.ran"), 0);

    // A vertex attribute has 1 to 4 components.
    err = evalStderr("var h = new gfx.VertexFormatNative([{name: 'a_big', type: 5126, num: 5}]); h", &made);
    EXPECT_THAT(err, HasSubstr("a vertex attribute has 1 to 4"));
    EXPECT_EQ(made.toObject()->getPrivateData(), nullptr);

    // Elements are read only as far as the list holds them: a list with holes is refused.
    err = evalStderr("var s = [{name: 'a_position', type: 5126, num: 2}]; s.length = 4294967295;"
                     "new gfx.VertexFormatNative(s)",
                     &made);
    EXPECT_THAT(err, HasSubstr("js_gfx_VertexFormat_constructor : Error processing arguments (element 1 of its "
                               "4294967295 is missing: a sparse sequence is refused)"));
    ASSERT_TRUE(made.isObject());
    EXPECT_EQ(made.toObject()->getPrivateData(), nullptr);
}

TEST_F(GfxBindingTest, BufferFieldsAndTheScriptData) {
    eval(R"(
        var data = new Float32Array(quad(-1, -1, 1, 1));
        var vb = makeVB(data);
        var ib = new gfx.IndexBuffer();
        ib.init(device, 5125 /* UNSIGNED_INT */, 35048 /* DYNAMIC_DRAW */, null, 6);
        ib._data = new Uint32Array([0, 1, 2]);
    )");
    EXPECT_TRUE(evalBool("vb._usage === 35044 && vb._bytes === 96 && vb._numVertices === 6"));
    EXPECT_TRUE(evalBool("ib._format === 5125 && ib._usage === 35048 && ib._bytesPerIndex === 4 && "
                         "ib._bytes === 24 && ib._numIndices === 6"));
    EXPECT_TRUE(evalBool("vb._numVertices = 3; ib._numIndices = 2; vb._numVertices === 3 && ib._numIndices === 2"));
    std::string err = evalStderr("vb._usage = 'fast'");
    EXPECT_THAT(err, HasSubstr("Convert arg0 offset failed!"));
    EXPECT_TRUE(evalBool("vb._usage === 35044"));
    EXPECT_TRUE(evalBool("vb._format === undefined"));  // set only

    auto* vb = nativeOf<VertexBuffer>("vb");
    ASSERT_NE(vb, nullptr);
    // The GL store holds what the script uploaded.
    GLint storeBytes = 0;
    engine::gfxBindBuffer(GL_ARRAY_BUFFER, vb->getHandle());
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &storeBytes);
    engine::gfxBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(storeBytes, 96);
    EXPECT_EQ(evalNumber("vb.self()"), static_cast<double>(reinterpret_cast<uintptr_t>(vb)));
    // Functions and fields added to the prototypes check their count and their receiver's class.
    const struct {
        const char* code;
        const char* report;
    } refused[] = {
        {"vb.self(1)", "wrong number of arguments: 1, was expecting 0"},
        {"gfx.VertexBuffer.prototype.self.call(ib)", "js_gfx_VertexBuffer_self : Invalid Native Object"},
        // A vertex buffer given the index buffers' prototype.
        {"var other = Object.setPrototypeOf(new gfx.VertexBuffer(), gfx.IndexBuffer.prototype); other._bytes",
         "js_gfx_IndexBuffer_getBytes : Invalid Native Object"},
        {"other._bytes = 4; undefined", "js_gfx_IndexBuffer_setBytes : Invalid Native Object"},
    };
    for (const auto& c : refused) {
        se::Value result;
        err = evalStderr(c.code, &result);
        EXPECT_THAT(err, HasSubstr(c.report)) << c.code;
        EXPECT_TRUE(result.isUndefined()) << c.code;
    }
    EXPECT_TRUE(evalBool("ib._bytes === 24"));

    // "_format" takes a script vertex format's native object, and nothing else.
    eval("vb._format = {_nativeObj: new gfx.VertexFormatNative([{name: 'a_position', type: 5126, num: 3}])}");
    EXPECT_EQ(vb->getFormat()->getBytes(), 12u);
    err = evalStderr("vb._format = {_nativeObj: {}}; vb._format = null");
    EXPECT_THAT(err, HasSubstr("the value has no native vertex format"));
    EXPECT_EQ(vb->getFormat()->getBytes(), 12u);

    // The renderer reads the script's bytes through the fetcher.
    size_t bytes = 0;
    ASSERT_TRUE(vb->getDataFetcher());
    uint8_t* p = vb->getDataFetcher()(&bytes);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(bytes, 96u);
    eval("vb._data = null");
    EXPECT_EQ(vb->getDataFetcher()(&bytes), nullptr);
    EXPECT_EQ(bytes, 0u);
    auto* ib = nativeOf<engine::renderer::IndexBuffer>("ib");
    ASSERT_NE(ib, nullptr);
    EXPECT_NE(ib->getDataFetcher()(&bytes), nullptr);
    EXPECT_EQ(bytes, 12u);

    // Updates go to the buffer's store; the index buffer's first update creates its pending store
    // with the indices in place.
    gltrace::Recorder recorder;
    eval("vb.update(16, new Float32Array(4)); ib.update(4, new Uint32Array([5, 6]))");
    gltrace::stop();
    EXPECT_EQ(gltrace::count("glBufferSubData"), 1u);
    EXPECT_EQ(gltrace::count("glBufferData"), 1u);
    uint32_t largest = 0;
    EXPECT_TRUE(ib->getLargestIndex(GL_UNSIGNED_INT, 4, 2, &largest));
    EXPECT_EQ(largest, 6u);
}

TEST_F(GfxBindingTest, CollectedObjectsReleaseTheirGlObjects) {
    eval(R"(
        (function () {
            var t = new gfx.Texture2D();
            t.init(device, {width: 2, height: 2});
            var b = new gfx.VertexBuffer();
            b.init(device, fmt, 35044, null, 2);
            var f = new gfx.FrameBuffer();
            f.init(device, 2, 2, {colors: [t]});
        })();
    )");
    gltrace::Recorder recorder;
    collect();
    gltrace::stop();
    EXPECT_EQ(gltrace::count("glDeleteTextures"), 1u);
    EXPECT_EQ(gltrace::count("glDeleteBuffers"), 1u);
    EXPECT_EQ(gltrace::count("glDeleteFramebuffers"), 1u);
}

// A binding that reads several values from script runs script between the reads (a getter of an
// element or of an option): what it read first (a render target, a texture, an image's bytes) stays
// alive until it returns, whatever that script drops and collects.
TEST_F(GfxBindingTest, WhatACallReadSurvivesCollectionsByItsLaterGetters) {
    eval(R"(
        function gc() { __jsb_gc__(); __jsb_gc__(); __jsb_gc__(); }
        function lazy(arr, i, make) { Object.defineProperty(arr, i, {get: make, enumerable: true, configurable: true}); }
        function lazyList(make) { var a = []; lazy(a, 0, make); return a; }
        function newTexture() {
          var t = new gfx.Texture2D();
          t.init(device, {width: 4, height: 4, glInternalFormat: 6408, glFormat: 6408, glType: 5121});
          return t;
        }
        function newPixels(value) { return function () { return new Uint8Array(64 * 64 * 4).fill(value); }; }
        var textureProgram = makeProgram(FS_TEXTURE);
        function drawTexture(t) { device.setTexture('u_texture', t, 0); drawWith(textureProgram, fullScreen, 6); }
        var uploaded = new gfx.Texture2D();
    )");
    const struct {
        const char* what;
        const char* code;
        Rgba pixel;  // of `uploaded` drawn after the call, when it uploads
    } cases[] = {
        {"a colour target, then a depth getter",
         "var fb = new gfx.FrameBuffer(); fb.init(device, 16, 16, {colors: lazyList(function () {"
         "  var rb = new gfx.RenderBuffer(); rb.init(device, 0x8056, 16, 16); return rb; }),"
         "  get depth() { gc(); return undefined; }});",
         {}},
        {"a texture array, then a unit's getter",
         "device.setTextureArray('u_texture', lazyList(newTexture), lazyList(function () { gc(); return 0; }));", {}},
        {"a texture's images, then its width getter",
         "uploaded.init(device, {images: lazyList(newPixels(7)), get width() { gc(); return 64; }, height: 64,"
         "  glInternalFormat: 6408, glFormat: 6408, glType: 5121, minFilter: 0, magFilter: 0, mipFilter: 255});",
         {7, 7, 7, 7}},
        {"an update's images, then its width getter",
         "uploaded.update({images: lazyList(newPixels(9)), get width() { gc(); return 64; }, height: 64,"
         "  glInternalFormat: 6408, glFormat: 6408, glType: 5121, minFilter: 0, magFilter: 0, mipFilter: 255});",
         {9, 9, 9, 9}},
        {"an image record's bytes, then its width getter",
         "uploaded.updateImage({get image() { return newPixels(11)(); }, get width() { gc(); return 64; }, height: 64,"
         "  level: 0});",
         {11, 11, 11, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err = evalStderr(c.code);
        EXPECT_THAT(err, Not(HasSubstr("Failed to invoke")));
        if (c.pixel.a) {
            eval("drawTexture(uploaded);");
            EXPECT_EQ(readPixel(8, 8), c.pixel);
        }
    }
    // The frame buffer holds the render buffer it was given, alive once the call's hold is gone.
    collect();
    auto* fb = nativeOf<FrameBuffer>("fb");
    ASSERT_NE(fb, nullptr);
    ASSERT_EQ(fb->getColorBuffers().size(), 1u);
    ASSERT_NE(fb->getColorBuffers()[0], nullptr);
    EXPECT_EQ(fb->getColorBuffers()[0]->getReferenceCount(), 1u);
}

// Rows 10 and 11 of the module list install the classes and the hand-written functions,
// again at every engine start, with the vertex format class in the fresh registry.
TEST_F(GfxScriptTest, TheModuleListInstallsTheGfxBindingsAtEveryStart) {
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        engine()->cleanup();
        ASSERT_TRUE(jsb_register_all_modules());
        ASSERT_TRUE(engine()->start());
        EXPECT_TRUE(evalBool(
            "typeof gfx.Device.getInstance === 'function' && typeof gfx.Device.prototype.clear === 'function' && "
            "typeof gfx.VertexBuffer.prototype.init === 'function' && "
            "typeof gfx.FrameBuffer.prototype.init === 'function' && typeof gfx.VertexFormatNative === 'function'"));
        EXPECT_EQ(ClassTypeRegistry::findStaticClass<VertexFormat>(), jsb_gfx_VertexFormat_class);
        EXPECT_EQ(ClassTypeRegistry::findStaticClass<engine::renderer::DeviceGraphics>(), jsb_gfx_DeviceGraphics_class);
        eval("gfx.Device.getInstance().clear({color: [0, 1, 0, 1]})");
        EXPECT_EQ(readPixel(4, 4), (Rgba{0, 255, 0, 255}));
    }
}

// With the scripts' class helper present at registration, every gfx class gets its
// "extend" (at a normal start the helper does not exist yet and nothing changes).
bool defineScriptClassHelper(se::Object*) {
    return se::ScriptEngine::getInstance()->evalString("var cc = {Class: {extend: function () {}}};");
}

TEST_F(GfxScriptTest, ClassesTakeTheScriptExtendWhenItExists) {
    EXPECT_TRUE(evalBool("gfx.Texture2D.extend === undefined"));
    engine()->cleanup();
    engine()->addBeforeInitHook([] { ClassTypeRegistry::init(); });
    engine()->addRegisterCallback(defineScriptClassHelper);
    engine()->addRegisterCallback(register_all_gfx);
    engine()->addRegisterCallback(register_all_gfx_manual);
    engine()->addAfterCleanupHook([] { ClassTypeRegistry::destroy(); });
    ASSERT_TRUE(engine()->start());
    EXPECT_TRUE(evalBool("['GraphicsHandle', 'Device', 'Texture2D', 'Program', 'VertexFormatNative']"
                         ".every(function (n) { return gfx[n].extend === cc.Class.extend; })"));
}

// The gfx classes next to the WebGL-style binding, which shares GL's vertex arrays with the device.
class GfxAndGlTest : public GfxBindingTest {
protected:
    void addRegistrations(se::ScriptEngine* e) override {
        e->addRegisterCallback([](se::Object* global) {
            se::Object* gl = se::Object::createPlainObject();
            global->setProperty("__gl", se::Value(gl));
            gl->decRef();
            return true;
        });
        e->addRegisterCallback(JSB_register_opengl);
    }
    static bool arrayEnabled(GLint index) {
        GLint enabled = GL_FALSE;
        glGetVertexAttribiv(static_cast<GLuint>(index), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        return enabled == GL_TRUE;
    }
    static GLint arrayBuffer(GLint index) {
        GLint buffer = -1;
        glGetVertexAttribiv(static_cast<GLuint>(index), GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        return buffer;
    }
};

// Arrays that scripts enabled through `__gl` read client memory when no buffer is behind them: a
// device draw turns every array but its own off first (a count of 0 commits the state and reads
// nothing, so the arrays can be looked at before anything is read).
TEST_F(GfxAndGlTest, ArraysLeftByTheGlBindingAreTurnedOffBeforeADeviceDraw) {
    eval(R"(
        var extraProgram = new gfx.Program();
        extraProgram.init(device, 'attribute vec2 a_position; attribute vec4 a_extra;' +
                                  'void main() { gl_Position = vec4(a_position, 0.0, 1.0 + a_extra.x); }', FS_COLOR);
        extraProgram.link();
        // An array with no buffer behind it, at offset 4096.
        function strayArray(index) {
          __gl.bindBuffer(0x8892 /* ARRAY_BUFFER */, null);
          __gl.vertexAttribPointer(index, 4, 0x1406 /* FLOAT */, false, 0, 4096);
          __gl.enableVertexAttribArray(index);
        }
        device.setUniform('u_color', new Float32Array([0, 1, 0, 1]));
    )");
    const GLint extra = glGetAttribLocation(nativeOf<engine::renderer::Program>("extraProgram")->getHandle(), "a_extra");
    ASSERT_GE(extra, 0);
    ASSERT_LT(extra, 15);
    const GLint unused = 15;  // no attribute of the program sits there
    eval("strayArray(" + std::to_string(extra) + "); strayArray(" + std::to_string(unused) + ")");
    ASSERT_TRUE(arrayEnabled(extra));
    ASSERT_EQ(arrayBuffer(extra), 0);
    ASSERT_TRUE(arrayEnabled(unused));

    testing::internal::CaptureStdout();
    eval("drawWith(extraProgram, fullScreen, 0)");
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(arrayEnabled(extra)) << "an array of the program's attribute the buffer lacks";
    ASSERT_FALSE(arrayEnabled(unused)) << "an array no attribute of the program reads";
    testing::internal::CaptureStdout();
    eval("drawWith(extraProgram, fullScreen, 6)");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readPixel(8, 8), (Rgba{0, 255, 0, 255}));

    // The device's own array, pointed elsewhere by `__gl` between two identical draws, is set up again.
    const GLint position = glGetAttribLocation(nativeOf<engine::renderer::Program>("colorProgram")->getHandle(),
                                               "a_position");
    ASSERT_GE(position, 0);
    eval("device.clear({color: [0, 0, 0, 0]}); drawWith(colorProgram, fullScreen, 0); strayArray(" +
         std::to_string(position) + ")");
    ASSERT_EQ(arrayBuffer(position), 0);
    eval("drawWith(colorProgram, fullScreen, 0)");
    ASSERT_EQ(arrayBuffer(position), static_cast<GLint>(nativeOf<VertexBuffer>("fullScreen")->getHandle()));
    eval("drawWith(colorProgram, fullScreen, 6)");
    EXPECT_EQ(readPixel(8, 8), (Rgba{0, 255, 0, 255}));
}

}  // namespace
