// The WebGL-style binding against the same GL calls made directly from C++, on llvmpipe:
// - a batched command buffer of 100,000 typical commands (bind a texture, set two uniforms,
//   draw a small triangle), against the same calls from a C++ loop; and the same without the
//   draws, where GL does little and the binding's own share shows;
// - one plain script call (gl.uniform1f) per iteration of a script loop, against a bound
//   function that converts the same two arguments and does nothing, in the same loop.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/GL.h"
#include "engine/gfx/StateCache.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/scripting/manual/jsb_global.h"
#include "engine/scripting/manual/jsb_opengl_manual.h"
#include "os/egl/EglContext.h"

namespace {

constexpr int kGroups = 25000;  // four commands each

// A bound function with the argument work of uniform1f and no GL call.
bool js_bench_nop2(se::State& s) {
    if (s.args().size() != 2) return false;
    int32_t location;
    float value;
    if (!seval_to_int32(s.args()[0], &location) || !seval_to_float(s.args()[1], &value)) return false;
    benchmark::DoNotOptimize(location);
    benchmark::DoNotOptimize(value);
    return true;
}
SE_BIND_FUNC(js_bench_nop2)

bool registerBench(se::Object* global) {
    se::Value gl;
    if (!global->getProperty("__gl", &gl) || !gl.isObject()) {
        se::Object* obj = se::Object::createPlainObject();
        global->setProperty("__gl", se::Value(obj));
        obj->decRef();
    }
    se::Object* bench = se::Object::createPlainObject();
    bench->defineFunction("nop2", _SE(js_bench_nop2));
    global->setProperty("bench", se::Value(bench));
    bench->decRef();
    return true;
}

constexpr const char* kSetup = R"JS(
var gl = __gl;
function shader(type, source) { var s = gl.createShader(type); gl.shaderSource(s, source); gl.compileShader(s); return s; }
var p = gl.createProgram();
gl.attachShader(p, shader(0x8B31, "attribute vec2 a_pos; void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }"));
gl.attachShader(p, shader(0x8B30, "precision mediump float; uniform vec4 u_color; uniform float u_alpha; uniform sampler2D u_tex;" +
  " void main() { gl_FragColor = u_color * u_alpha * texture2D(u_tex, vec2(0.5)); }"));
gl.bindAttribLocation(p, 0, "a_pos");
gl.linkProgram(p);
gl.useProgram(p);
var uColor = gl.getUniformLocation(p, "u_color"), uAlpha = gl.getUniformLocation(p, "u_alpha");
var b = gl.createBuffer();
gl.bindBuffer(0x8892, b);
// A triangle of about one pixel.
gl.bufferData(0x8892, new Float32Array([0, 0, 0.02, 0, 0, 0.02]), 0x88E4);
gl.enableVertexAttribArray(0);
gl.vertexAttribPointer(0, 2, 0x1406, false, 0, 0);
var textures = [gl.createTexture(), gl.createTexture()];
textures.forEach(function (t) {
  gl.bindTexture(0x0DE1, t);
  gl.texParameteri(0x0DE1, 0x2801, 0x2600);
  gl.texImage2D(0x0DE1, 0, 0x1908, 1, 1, 0, 0x1908, 0x1401, new Uint8Array([255, 255, 255, 255]), 0);
});
var cmds = new Float32Array(GROUPS * 16);
for (var i = 0, k = 0; i < GROUPS; ++i) {
  cmds.set([6, 0x0DE1, textures[i & 1]._id,  79, uColor, 1, i & 1, 0.5, 1,  67, uAlpha, 0.75,  38, 4, 0, 3], k);
  k += 16;
}
// The same stream with a second uniform in place of the draw: the binding's own cost shows.
var state = new Float32Array(GROUPS * 15);
for (var i = 0, k = 0; i < GROUPS; ++i) {
  state.set([6, 0x0DE1, textures[i & 1]._id,  79, uColor, 1, i & 1, 0.5, 1,  67, uAlpha, 0.75,  67, uAlpha, 0.5], k);
  k += 15;
}
function uniformLoop(n) { for (var i = 0; i < n; ++i) gl.uniform1f(uAlpha, i); }
// The baseline is called on __gl too, so both calls have the same receiver.
gl.nop2 = bench.nop2;
function nopLoop(n) { for (var i = 0; i < n; ++i) gl.nop2(uAlpha, i); }
)JS";

struct Env {
    std::unique_ptr<engine::os::EglContext> context;
    GLuint textures[2] = {0, 0};
    GLint uColor = -1, uAlpha = -1;

    Env() {
        context = engine::os::EglContext::create(64, 64);
        if (!context) return;
        engine::gfxResetStateCache();
        se::ScriptEngine* engine = se::ScriptEngine::getInstance();
        engine->cleanup();
        engine->addRegisterCallback(jsb_register_global_variables);  // makes __gl
        engine->addRegisterCallback(registerBench);
        engine->addRegisterCallback(JSB_register_opengl);
        if (!engine->start()) return;
        std::string setup = "var GROUPS = " + std::to_string(kGroups) + ";" + kSetup;
        engine->evalString(setup.c_str());
        se::Value v;
        engine->evalString("textures[0]._id", -1, &v);
        textures[0] = v.toUint32();
        engine->evalString("textures[1]._id", -1, &v);
        textures[1] = v.toUint32();
        engine->evalString("uColor", -1, &v);
        uColor = v.toInt32();
        engine->evalString("uAlpha", -1, &v);
        uAlpha = v.toInt32();
        glFinish();
    }
    bool ok() const { return context && uColor >= 0 && uAlpha >= 0; }
};

Env& env() {
    static Env* e = new Env();
    return *e;
}

void eval(const char* code) { se::ScriptEngine::getInstance()->evalString(code); }

// Runs one script flush of a prepared command array per iteration, to the end of GL's work.
void flushEach(benchmark::State& state, const char* code, bool checkGlError) {
    if (!env().ok()) return state.SkipWithError("no GL context or script setup");
    for (auto _ : state) {
        eval(code);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kGroups * 4);
    if (checkGlError && glGetError() != GL_NO_ERROR) state.SkipWithError("GL error");
}

void BM_FlushCommands100k(benchmark::State& state) {
    flushEach(state, "gl._flushCommands(cmds.length, cmds, 0)", true);
}
BENCHMARK(BM_FlushCommands100k)->Unit(benchmark::kMillisecond);

// The same groups made straight on GL: a texture, two uniforms and `last(e)` per group.
template <typename Last>
void directEach(benchmark::State& state, Last last) {
    Env& e = env();
    if (!e.ok()) return state.SkipWithError("no GL context or script setup");
    for (auto _ : state) {
        for (int i = 0; i < kGroups; ++i) {
            glBindTexture(GL_TEXTURE_2D, e.textures[i & 1]);
            glUniform4f(e.uColor, 1.0f, static_cast<float>(i & 1), 0.5f, 1.0f);
            glUniform1f(e.uAlpha, 0.75f);
            last(e);
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kGroups * 4);
}

void BM_DirectGL100k(benchmark::State& state) {
    directEach(state, [](Env&) { glDrawArrays(GL_TRIANGLES, 0, 3); });
}
BENCHMARK(BM_DirectGL100k)->Unit(benchmark::kMillisecond);

void BM_FlushStateCommands100k(benchmark::State& state) {
    flushEach(state, "gl._flushCommands(state.length, state, 0)", false);
}
BENCHMARK(BM_FlushStateCommands100k)->Unit(benchmark::kMillisecond);

void BM_DirectStateCalls100k(benchmark::State& state) {
    directEach(state, [](Env& e) { glUniform1f(e.uAlpha, 0.5f); });
}
BENCHMARK(BM_DirectStateCalls100k)->Unit(benchmark::kMillisecond);

constexpr int kCalls = 10000;

// Runs the script function `loop` (which makes n calls) with n = kCalls per iteration.
void scriptLoop(benchmark::State& state, const char* loop) {
    if (!env().ok()) return state.SkipWithError("no GL context or script setup");
    std::string code = std::string(loop) + "(" + std::to_string(kCalls) + ")";
    for (auto _ : state) eval(code.c_str());
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_ScriptUniform1f(benchmark::State& state) { scriptLoop(state, "uniformLoop"); }
BENCHMARK(BM_ScriptUniform1f)->Unit(benchmark::kMicrosecond);

void BM_ScriptBoundCallBaseline(benchmark::State& state) { scriptLoop(state, "nopLoop"); }
BENCHMARK(BM_ScriptBoundCallBaseline)->Unit(benchmark::kMicrosecond);

void BM_DirectUniform1f(benchmark::State& state) {
    Env& e = env();
    if (!e.ok()) return state.SkipWithError("no GL context or script setup");
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) glUniform1f(e.uAlpha, static_cast<float>(i));
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_DirectUniform1f)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
