/*
 * A gtest fixture that runs scripts against the WebGL-style binding on a 16 x 16 GL context. Each
 * test's SetUp stops any GL trace, creates the context, puts GL back to fresh-context defaults and
 * then starts an engine cycle that registers the binding and evaluates the prelude. TearDown
 * cleans up the engine and drains the autorelease pool. The remaining helpers record a script's GL
 * calls and stderr, force garbage collection, and read errors the way a script sees them.
 */
#pragma once

// An engine cycle with the WebGL-style binding on a 16 x 16 llvmpipe context whose framebuffer
// object plays the default framebuffer. Scripts see `gl` (= __gl), the GL constants they use
// as `GL.NAME`, and helpers that build a program and a full-screen quad.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/GL.h"
#include "engine/gfx/StateCache.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/jsb_opengl_manual.h"
#include "tests/gfx/support/GlTestContext.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/scripting/support/ScriptFixture.h"

namespace webgltest {

// Evaluated after every engine start, so each cycle re-creates gl, GL, makeProgram and setUpQuad
// in the new global object; the numbers are the standard GL/WebGL enum values scripts would
// otherwise need from the binding.
constexpr const char* kPrelude = R"JS(
var gl = __gl;
var GL = {
  DEPTH_BUFFER_BIT: 0x100, STENCIL_BUFFER_BIT: 0x400, COLOR_BUFFER_BIT: 0x4000,
  POINTS: 0, LINES: 1, TRIANGLES: 4, TRIANGLE_STRIP: 5,
  ZERO: 0, ONE: 1, SRC_ALPHA: 0x302, ONE_MINUS_SRC_ALPHA: 0x303,
  FUNC_ADD: 0x8006, FUNC_SUBTRACT: 0x800A, MIN: 0x8007,
  CONSTANT_COLOR: 0x8001, ONE_MINUS_CONSTANT_COLOR: 0x8002, CONSTANT_ALPHA: 0x8003, ONE_MINUS_CONSTANT_ALPHA: 0x8004,
  ARRAY_BUFFER: 0x8892, ELEMENT_ARRAY_BUFFER: 0x8893, STREAM_DRAW: 0x88E0, STREAM_READ: 0x88E1,
  STATIC_DRAW: 0x88E4, DYNAMIC_DRAW: 0x88E8, BUFFER_SIZE: 0x8764,
  CULL_FACE: 0x0B44, BLEND: 0x0BE2, DITHER: 0x0BD0, STENCIL_TEST: 0x0B90, DEPTH_TEST: 0x0B71,
  SCISSOR_TEST: 0x0C11, TEXTURE_2D: 0x0DE1, TEXTURE_CUBE_MAP: 0x8513, TEXTURE0: 0x84C0,
  BYTE: 0x1400, UNSIGNED_BYTE: 0x1401, SHORT: 0x1402, UNSIGNED_SHORT: 0x1403, INT: 0x1404,
  UNSIGNED_INT: 0x1405, FLOAT: 0x1406,
  ALPHA: 0x1906, RGB: 0x1907, RGBA: 0x1908, LUMINANCE: 0x1909, LUMINANCE_ALPHA: 0x190A,
  UNSIGNED_SHORT_4_4_4_4: 0x8033, UNSIGNED_SHORT_5_5_5_1: 0x8034, UNSIGNED_SHORT_5_6_5: 0x8363,
  FRAGMENT_SHADER: 0x8B30, VERTEX_SHADER: 0x8B31, COMPILE_STATUS: 0x8B81, LINK_STATUS: 0x8B82,
  SHADER_TYPE: 0x8B4F, DELETE_STATUS: 0x8B80, ACTIVE_UNIFORMS: 0x8B86, ACTIVE_ATTRIBUTES: 0x8B89,
  ATTACHED_SHADERS: 0x8B85, ACTIVE_UNIFORM_MAX_LENGTH: 0x8B87,
  NEAREST: 0x2600, LINEAR: 0x2601, TEXTURE_MAG_FILTER: 0x2800, TEXTURE_MIN_FILTER: 0x2801,
  TEXTURE_WRAP_S: 0x2802, TEXTURE_WRAP_T: 0x2803, CLAMP_TO_EDGE: 0x812F,
  FRAMEBUFFER: 0x8D40, RENDERBUFFER: 0x8D41, COLOR_ATTACHMENT0: 0x8CE0, DEPTH_ATTACHMENT: 0x8D00,
  STENCIL_ATTACHMENT: 0x8D20, DEPTH_STENCIL_ATTACHMENT: 0x821A, DEPTH_STENCIL: 0x84F9,
  RENDERBUFFER_INTERNAL_FORMAT: 0x8D44, FRAMEBUFFER_COMPLETE: 0x8CD5,
  FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE: 0x8CD0, FRAMEBUFFER_ATTACHMENT_OBJECT_NAME: 0x8CD1,
  UNPACK_ALIGNMENT: 0x0CF5, PACK_ALIGNMENT: 0x0D05, UNPACK_FLIP_Y_WEBGL: 0x9240,
  UNPACK_PREMULTIPLY_ALPHA_WEBGL: 0x9241, UNPACK_COLORSPACE_CONVERSION_WEBGL: 0x9243,
  VIEWPORT: 0x0BA2, CURRENT_PROGRAM: 0x8B8D, FRAMEBUFFER_BINDING: 0x8CA6, VERSION: 0x1F02,
  SAMPLES: 0x80A9, COMPRESSED_TEXTURE_FORMATS: 0x86A3, ARRAY_BUFFER_BINDING: 0x8894,
  TEXTURE_BINDING_2D: 0x8069, COLOR_WRITEMASK: 0x0C23, DEPTH_RANGE: 0x0B70, LINE_WIDTH: 0x0B21,
  STENCIL_WRITEMASK: 0x0B98, MAX_VERTEX_ATTRIBS: 0x8869,
  LOW_FLOAT: 0x8DF0, HIGH_FLOAT: 0x8DF2, HIGH_INT: 0x8DF5,
  CURRENT_VERTEX_ATTRIB: 0x8626, VERTEX_ATTRIB_ARRAY_POINTER: 0x8645, VERTEX_ATTRIB_ARRAY_ENABLED: 0x8622,
  VERTEX_ATTRIB_ARRAY_BUFFER_BINDING: 0x889F, VERTEX_ATTRIB_ARRAY_STRIDE: 0x8624,
  NO_ERROR: 0, INVALID_ENUM: 0x500, INVALID_VALUE: 0x501, INVALID_OPERATION: 0x502,
};

// A compiled and linked program; a_pos is attribute 0.
function makeProgram(vsSource, fsSource) {
  var vs = gl.createShader(GL.VERTEX_SHADER);
  gl.shaderSource(vs, vsSource);
  gl.compileShader(vs);
  var fs = gl.createShader(GL.FRAGMENT_SHADER);
  gl.shaderSource(fs, fsSource);
  gl.compileShader(fs);
  var p = gl.createProgram();
  gl.attachShader(p, vs);
  gl.attachShader(p, fs);
  gl.bindAttribLocation(p, 0, "a_pos");
  gl.linkProgram(p);
  return p;
}
var kVertexSource = "attribute vec2 a_pos; void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }";
var kColorSource = "precision mediump float; uniform vec4 u_color; void main() { gl_FragColor = u_color; }";

// A program that fills with u_color, in use, and a buffer with two triangles covering the
// viewport bound to attribute 0 (2 floats per vertex, 6 vertices, 48 bytes).
function setUpQuad() {
  var p = makeProgram(kVertexSource, kColorSource);
  gl.useProgram(p);
  var b = gl.createBuffer();
  gl.bindBuffer(GL.ARRAY_BUFFER, b);
  gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([-1,-1, 1,-1, 1,1, -1,-1, 1,1, -1,1]), GL.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0);
  gl.uniform4f(gl.getUniformLocation(p, "u_color"), 1, 0, 0, 1);
  return {program: p, buffer: b};
}
)JS";

// A named array with linkage rather than a literal, because a string literal cannot be a template
// argument.
inline constexpr char kScriptFile[] = "webgl_test.js";

// Each test gets a freshly reset GL state and a newly started engine with the binding registered.
class WebGLTest : public scripttest::ScriptFixture<::testing::Test, kScriptFile> {
protected:
    // Width and height of the context, viewport and scissor; setUpQuad's two triangles cover all
    // 16 x 16 = 256 pixels.
    static constexpr int kSize = 16;

    void SetUp() override {
        // Tracing stops and fakes are cleared before any GL call here, so setup is never recorded.
        gltrace::stop();
        gltrace::clearFakes();
        _context = gfxtest::glContext(kSize, kSize);
        // On a null context the assertion returns early, skipping resetGlState and startEngine,
        // which both need it.
        ASSERT_NE(_context, nullptr);
        resetGlState();
        startEngine();
    }
    void TearDown() override {
        // Cleanup comes first, so wrappers it releases are freed by the pool drain that follows.
        engine()->cleanup();
        drainPool();
        // Stopping again leaves no recording running into the next test, even if a test left one
        // on.
        gltrace::stop();
        gltrace::clearFakes();
    }

    // One engine cycle with the binding registered (cleanup first, as the application does).
    void startEngine() {
        engine()->cleanup();
        drainPool();
        // Resets the engine's state cache so cached values match the GL state resetGlState just
        // set.
        engine::gfxResetStateCache();
        // ensureGlObject runs before JSB_register_opengl, so __gl already exists when the binding
        // is registered.
        engine()->addRegisterCallback(ensureGlObject);
        engine()->addRegisterCallback(JSB_register_opengl);
        // These assertions return only from startEngine; SetUp still finishes after a failure.
        ASSERT_TRUE(engine()->start());
        ASSERT_TRUE(engine()->evalString(kPrelude));
    }

    // The GL state a fresh context has, for tests that share one context (the framebuffer's own
    // attachments come back with gfxtest::glContext).
    void resetGlState() {
        // The 8 stays if the query writes nothing.
        GLint units = 8;
        glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
        // The loop counts down so unit 0 is bound last and ends active, as in a fresh context;
        // with 8 units it visits 7 through 0.
        for (GLint unit = units - 1; unit >= 0; --unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        }
        GLint attributes = 16;
        glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
        // The array buffer is unbound first, so every attribute pointer reset below records buffer
        // 0.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        for (GLint i = 0; i < attributes; ++i) {
            glDisableVertexAttribArray(i);
            glVertexAttribPointer(i, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
            // Each attribute is disabled, its pointer set to 4 floats at offset 0, and its current
            // value set to (0, 0, 0, 1), the defaults of a new context.
            glVertexAttrib4f(i, 0, 0, 0, 1);
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glUseProgram(0);
        for (GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST, GL_CULL_FACE,
                           GL_POLYGON_OFFSET_FILL, GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_COVERAGE})
            glDisable(cap);
        // Dithering is the one capability that starts enabled.
        glEnable(GL_DITHER);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ZERO);
        glBlendColor(0, 0, 0, 0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 0);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LESS);
        glDepthRangef(0, 1);
        glClearDepthf(1);
        glStencilFunc(GL_ALWAYS, 0, ~0u);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        glStencilMask(~0u);
        glClearStencil(0);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        glLineWidth(1);
        glPolygonOffset(0, 0);
        glSampleCoverage(1, GL_FALSE);
        glHint(GL_GENERATE_MIPMAP_HINT, GL_DONT_CARE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // The context's framebuffer object stands in for the default framebuffer, so it is bound
        // in place of 0.
        glBindFramebuffer(GL_FRAMEBUFFER, _context->framebuffer());
        glViewport(0, 0, kSize, kSize);
        glScissor(0, 0, kSize, kSize);
        // Reading until GL_NO_ERROR empties every queued error flag, so a test starts with none.
        while (glGetError() != GL_NO_ERROR) {
        }
    }

    // The global functions' registration makes `__gl`; this stands in for it where it is absent.
    static bool ensureGlObject(se::Object* global) {
        se::Value v;
        if (global->getProperty("__gl", &v) && v.isObject()) return true;
        se::Object* gl = se::Object::createPlainObject();
        global->setProperty("__gl", se::Value(gl));
        gl->decRef();
        return true;
    }

    // Clears the current autorelease pool, freeing whatever was released since the last drain.
    static void drainPool() { engine::PoolManager::getInstance()->getCurrentPool()->clear(); }
    // A full collection; wrappers released by finalisers go at the pool drain (end of frame).
    static void collect() {
        // Evaluated as script, so a failure asserts here and the drain below is skipped.
        ASSERT_TRUE(engine()->evalString("__jsb_gc__(); __jsb_gc__();"));
        drainPool();
    }

    // Runs code with its GL calls recorded (gltrace::calls() afterwards); what it wrote to standard
    // error.
    static std::string evalRecorded(const std::string& code) {
        // Tracing starts before stderr capture and stops after it ends, so every GL call made by
        // the code is recorded.
        gltrace::start();
        testing::internal::CaptureStderr();
        eval(code);
        const std::string err = testing::internal::GetCapturedStderr();
        gltrace::stop();
        return err;
    }

    // The error a script sees next (then GL's own, until both are clear).
    static unsigned glError() { return static_cast<unsigned>(evalNumber("gl.getError()")); }
    static unsigned clearErrors() {
        // The first error is kept for the caller. Up to 8 further reads then run until one returns
        // 0. For example, a first read of INVALID_ENUM (0x500) followed by 0 stops after one more
        // read and returns 0x500.
        unsigned first = glError();
        for (int i = 0; i < 8 && glError() != 0; ++i) {
        }
        return first;
    }

    // Null until SetUp; resetGlState dereferences it to bind the framebuffer.
    engine::os::EglContext* _context = nullptr;
};

}  // namespace webgltest
