// The WebGL-style binding against the same GL calls made directly from C++, on llvmpipe:
// - a batched command buffer of 100,000 typical commands (bind a texture, set two uniforms,
//   draw a one-pixel triangle), against the same calls from a C++ loop; and the same without the
//   draws, where GL does little and the binding's own share shows;
// - one plain script call (gl.uniform1f) per iteration of a script loop, against a raw V8
//   callback that converts the same two arguments and makes the same GL call, in the same loop.
//
// Every path runs once before it is timed (llvmpipe compiles shader variants at the first draws)
// and is checked afterwards: no GL or binding error, and the pixel or uniform its last command
// leaves behind, so a stream refused early cannot look fast.

#include <benchmark/benchmark.h>


#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// uniform1f as a bare V8 callback: the same argument checks (two numbers) and the same GL call.
void rawUniform1f(const v8::FunctionCallbackInfo<v8::Value>& info) {
    if (info.Length() != 2 || !info[0]->IsNumber() || !info[1]->IsNumber()) return;
    const double value = info[1].As<v8::Number>()->Value();
    if (std::isnan(value)) return;
    glUniform1f(static_cast<GLint>(info[0].As<v8::Number>()->Value()), static_cast<GLfloat>(value));
}

// Puts the raw callback on __gl, after the binding's own functions, so both calls have the same
// receiver.
bool registerRawUniform(se::Object* global) {
    se::Value gl;
    if (!global->getProperty("__gl", &gl) || !gl.isObject()) return false;
    v8::Isolate* isolate = se::ScriptEngine::getInstance()->getIsolate();
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> ctx = isolate->GetCurrentContext();
    v8::Local<v8::Function> fn = v8::FunctionTemplate::New(isolate, rawUniform1f)->GetFunction(ctx).ToLocalChecked();
    gl.toObject()->getHandle()->Set(ctx, v8::String::NewFromUtf8Literal(isolate, "rawUniform1f"), fn).Check();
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
// A triangle covering the one pixel at the centre of the 64 x 64 frame.
gl.bufferData(0x8892, new Float32Array([0, 0, 0.05, 0, 0, 0.05]), 0x88E4);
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
function rawUniformLoop(n) { for (var i = 0; i < n; ++i) gl.rawUniform1f(uAlpha, i); }
)JS";

constexpr int kCalls = 10000;

void eval(const char* code) { se::ScriptEngine::getInstance()->evalString(code); }

struct Env {
    std::unique_ptr<engine::os::EglContext> context;
    GLuint program = 0;
    GLuint textures[2] = {0, 0};
    GLint uColor = -1, uAlpha = -1;

    Env() {
        context = engine::os::EglContext::create(64, 64);
        if (!context) return;
        engine::gfxResetStateCache();
        se::ScriptEngine* engine = se::ScriptEngine::getInstance();
        engine->cleanup();
        engine->addRegisterCallback(jsb_register_global_variables);  // makes __gl
        engine->addRegisterCallback(JSB_register_opengl);
        engine->addRegisterCallback(registerRawUniform);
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
        engine->evalString("p._id", -1, &v);
        program = v.toUint32();
        glFinish();
    }
    bool ok() const { return context && program && uColor >= 0 && uAlpha >= 0; }
};

Env& env() {
    static Env* e = new Env();
    return *e;
}

// The error the binding or GL has recorded since the last look (gl.getError() reads both).
uint32_t scriptGLError() {
    se::Value v;
    se::ScriptEngine::getInstance()->evalString("gl.getError()", -1, &v);
    return v.isNumber() ? v.toUint32() : 0xFFFFFFFFu;
}

// The centre pixel, where every draw of the streams lands.
uint32_t centrePixel() {
    uint8_t rgba[4] = {0, 0, 0, 0};
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return uint32_t{rgba[0]} << 24 | uint32_t{rgba[1]} << 16 | uint32_t{rgba[2]} << 8 | rgba[3];
}

float alphaUniform() {
    GLfloat value = -1.0f;
    glGetUniformfv(env().program, env().uAlpha, &value);
    return value;
}

// What the last group of the streams leaves: its draw (texture 1, colour (1, 1, 0.5, 1) x 0.75) on
// a cleared frame, or the second alpha of the stream without draws.
constexpr uint32_t kLastDrawPixel = 0xBFBF60BF;

// Runs `pass` once from a cleared frame and checks what it left; false skips the benchmark with the
// reason.
template <typename Pass>
bool ranWhole(benchmark::State& state, Pass pass, bool draws) {
    if (uint32_t e = scriptGLError()) {
        state.SkipWithError(("GL error " + std::to_string(e) + " while timing").c_str());
        return false;
    }
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUniform1f(env().uAlpha, 0.0f);
    pass();
    glFinish();
    if (uint32_t e = scriptGLError()) {
        state.SkipWithError(("GL error " + std::to_string(e) + " in the checked pass").c_str());
        return false;
    }
    if (draws && centrePixel() != kLastDrawPixel) {
        char text[64];
        snprintf(text, sizeof text, "the last draw did not land: pixel %08x", centrePixel());
        state.SkipWithError(text);
        return false;
    }
    if (!draws && alphaUniform() != 0.5f) {
        state.SkipWithError("the stream did not reach its last command");
        return false;
    }
    return true;
}

// The same groups made straight on GL: a texture, two uniforms and `last(e)` per group.
template <typename Last>
void directGroups(Last last) {
    Env& e = env();
    for (int i = 0; i < kGroups; ++i) {
        glBindTexture(GL_TEXTURE_2D, e.textures[i & 1]);
        glUniform4f(e.uColor, 1.0f, static_cast<float>(i & 1), 0.5f, 1.0f);
        glUniform1f(e.uAlpha, 0.75f);
        last(e);
    }
}

// The first streams of a process run slower (shader variants compiled at the first draws, the
// rasteriser's memory growing): both kinds run a few times before the first benchmark times
// anything.
void warmUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    for (int i = 0; i < 3; ++i) {
        eval("gl._flushCommands(cmds.length, cmds, 0)");
        directGroups([](Env&) { glDrawArrays(GL_TRIANGLES, 0, 3); });
        glFinish();
    }
}

// Times `pass` (one whole stream, to the end of GL's work) after one untimed run, then checks a
// further run.
template <typename Pass>
void timeStream(benchmark::State& state, Pass pass, bool draws) {
    if (!env().ok()) return state.SkipWithError("no GL context or script setup");
    warmUpOnce();
    pass();
    glFinish();
    for (auto _ : state) {
        pass();
        glFinish();
    }
    if (!ranWhole(state, pass, draws)) return;
    state.SetItemsProcessed(state.iterations() * kGroups * 4);
}

void BM_FlushCommands100k(benchmark::State& state) {
    timeStream(state, [] { eval("gl._flushCommands(cmds.length, cmds, 0)"); }, true);
}
BENCHMARK(BM_FlushCommands100k)->Unit(benchmark::kMillisecond);

void BM_DirectGL100k(benchmark::State& state) {
    timeStream(state, [] { directGroups([](Env&) { glDrawArrays(GL_TRIANGLES, 0, 3); }); }, true);
}
BENCHMARK(BM_DirectGL100k)->Unit(benchmark::kMillisecond);

void BM_FlushStateCommands100k(benchmark::State& state) {
    timeStream(state, [] { eval("gl._flushCommands(state.length, state, 0)"); }, false);
}
BENCHMARK(BM_FlushStateCommands100k)->Unit(benchmark::kMillisecond);

void BM_DirectStateCalls100k(benchmark::State& state) {
    timeStream(state, [] { directGroups([](Env& e) { glUniform1f(e.uAlpha, 0.5f); }); }, false);
}
BENCHMARK(BM_DirectStateCalls100k)->Unit(benchmark::kMillisecond);

// Runs `call` kCalls times per iteration, each setting u_alpha to its index, after one untimed
// run and a full collection of the script heap (the collections the timed calls trigger then
// come at the same points in every repetition); then checks that the last value arrived.
template <typename Calls>
void timeUniformCalls(benchmark::State& state, Calls calls) {
    if (!env().ok()) return state.SkipWithError("no GL context or script setup");
    warmUpOnce();
    calls();
    se::ScriptEngine::getInstance()->garbageCollect();
    for (auto _ : state) calls();
    glFinish();
    if (uint32_t e = scriptGLError()) return state.SkipWithError(("GL error " + std::to_string(e)).c_str());
    if (alphaUniform() != static_cast<float>(kCalls - 1)) return state.SkipWithError("the last call did not arrive");
    state.SetItemsProcessed(state.iterations() * kCalls);
}

const std::string kUniformLoop = "uniformLoop(" + std::to_string(kCalls) + ")";
const std::string kRawUniformLoop = "rawUniformLoop(" + std::to_string(kCalls) + ")";

void BM_ScriptUniform1f(benchmark::State& state) {
    timeUniformCalls(state, [] { eval(kUniformLoop.c_str()); });
}
BENCHMARK(BM_ScriptUniform1f)->Unit(benchmark::kMicrosecond);

void BM_ScriptRawUniform1f(benchmark::State& state) {
    timeUniformCalls(state, [] { eval(kRawUniformLoop.c_str()); });
}
BENCHMARK(BM_ScriptRawUniform1f)->Unit(benchmark::kMicrosecond);

// For scale: the same calls from C++.
void BM_DirectUniform1f(benchmark::State& state) {
    timeUniformCalls(state, [] {
        for (int i = 0; i < kCalls; ++i) glUniform1f(env().uAlpha, static_cast<float>(i));
    });
}
BENCHMARK(BM_DirectUniform1f)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
