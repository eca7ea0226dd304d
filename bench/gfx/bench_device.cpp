// Device commit cost per draw (GL calls counted through the GL trace, time per draw) and texture upload
// of a 1024 x 1024 RGBA image with and without premultiplication, on Mesa's llvmpipe. The scene
// draws one real triangle before anything is timed (llvmpipe compiles shader variants at the first
// draw), every benchmark runs its work once untimed, and afterwards checks that GL reported no
// error and that the device counted every draw.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/Program.h"
#include "engine/gfx/Texture2D.h"
#include "engine/gfx/VertexBuffer.h"
#include "os/egl/EglContext.h"
#include "tests/gfx/support/GlTrace.h"

using namespace engine::renderer;

namespace {

const char* const kVertexShader = R"(
attribute vec2 a_position;
attribute vec2 a_uv0;
attribute vec4 a_color;
uniform mat4 u_matrix;
varying vec4 v_color;
varying vec2 v_uv;
void main() { gl_Position = u_matrix * vec4(a_position, 0.0, 1.0); v_color = a_color; v_uv = a_uv0; }
)";
const char* const kFragmentShader = R"(
precision mediump float;
uniform sampler2D u_texture;
varying vec4 v_color;
varying vec2 v_uv;
void main() { gl_FragColor = v_color * texture2D(u_texture, v_uv); }
)";

struct Scene {
    std::unique_ptr<engine::os::EglContext> context;
    DeviceGraphics* device = nullptr;
    Program* program = nullptr;
    VertexBuffer* buffer = nullptr;
    Texture2D* texture = nullptr;
};

const size_t kMatrix = std::hash<std::string>{}("u_matrix");
const size_t kSampler = std::hash<std::string>{}("u_texture");
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// One real draw of the triangle, to the end of GL's work.
void warmUp(Scene& s) {
    if (!s.program->isLinked()) return;
    s.device->setUniformMat4(kMatrix, kIdentity);
    s.device->setProgram(s.program);
    s.device->setVertexBuffer(0, s.buffer, 0);
    s.device->setTexture(kSampler, s.texture, 0);
    s.device->draw(0, 3);
    glFinish();
}

Scene& scene() {
    static Scene s = [] {
        Scene made;
        made.context = engine::os::EglContext::create(16, 16);
        if (!made.context) return made;
        made.device = DeviceGraphics::getInstance();
        made.program = new Program();
        made.program->init(made.device, kVertexShader, kFragmentShader);
        made.program->link();
        std::vector<float> vertices(3 * 5, 0.0f);
        made.buffer = new VertexBuffer();
        made.buffer->init(made.device, VertexFormat::formatPosUvColor, GL_STATIC_DRAW, vertices.data(),
                          vertices.size() * sizeof(float), 3);
        Texture::Options options;
        options.glFormat = GL_RGBA;
        made.texture = new Texture2D();
        made.texture->init(made.device, options);
        warmUp(made);
        return made;
    }();
    return s;
}

// False (and the benchmark skipped with the reason) when GL recorded an error.
bool noGLError(benchmark::State& state) {
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR) return true;
    state.SkipWithError(("GL error " + std::to_string(e)).c_str());
    return false;
}

enum class Change { None, BlendFunc, Uniform };

// One draw as the renderer issues it: blend, depth, program, buffer, texture; count 0 keeps the cost on
// the state commit rather than on rasterisation.
void drawOnce(Scene& s, int i, Change change) {
    DeviceGraphics* d = s.device;
    d->enableBlend();
    d->setBlendFunc(GL_SRC_ALPHA, change == Change::BlendFunc && (i & 1) ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    d->enableDepthTest();
    d->setDepthFunc(GL_LEQUAL);
    d->setProgram(s.program);
    d->setVertexBuffer(0, s.buffer, 0);
    d->setTexture(kSampler, s.texture, 0);
    if (change == Change::Uniform) d->setUniformMat4(kMatrix, kIdentity);
    d->draw(0, 0);
}

void drawBatch(benchmark::State& state, Change change) {
    Scene& s = scene();
    if (!s.device || !s.program->isLinked()) {
        state.SkipWithError("no GL context");
        return;
    }
    constexpr int kDraws = 10000;
    s.device->setUniformMat4(kMatrix, kIdentity);
    for (int i = 0; i < kDraws; ++i) drawOnce(s, i, change);  // settle the state, untimed
    glFinish();
    glGetError();
    uint64_t calls = 0;
    const uint32_t drawsBefore = s.device->getDrawCalls();
    for (auto _ : state) {
        const uint64_t before = gltrace::totalCalls();
        for (int i = 0; i < kDraws; ++i) drawOnce(s, i, change);
        calls += gltrace::totalCalls() - before;
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
    }
    if (!noGLError(state)) return;
    if (s.device->getDrawCalls() - drawsBefore != static_cast<uint32_t>(state.iterations() * kDraws)) {
        state.SkipWithError("the device did not count every draw");
        return;
    }
    const double draws = static_cast<double>(state.iterations()) * kDraws;
    state.counters["gl_calls_per_draw"] = static_cast<double>(calls) / draws;
    state.counters["time_per_draw"] = benchmark::Counter(draws, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DrawUnchangedState(benchmark::State& state) { drawBatch(state, Change::None); }
void BM_DrawOneChangedStateEach(benchmark::State& state) { drawBatch(state, Change::BlendFunc); }
void BM_DrawUniformStoredEach(benchmark::State& state) { drawBatch(state, Change::Uniform); }
BENCHMARK(BM_DrawUnchangedState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawOneChangedStateEach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawUniformStoredEach)->Unit(benchmark::kMillisecond);

// Reads texel (1, 0) back through a framebuffer and compares it with the uploaded pixel.
bool texelArrived(benchmark::State& state, Texture2D* texture, const uint8_t* pixels, bool premultiplied) {
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->getHandle(), 0);
    uint8_t texel[4] = {0, 0, 0, 0};
    glReadPixels(1, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &fb);
    const uint8_t* want = pixels + 4;
    bool same = texel[3] == want[3];
    for (int c = 0; c < 3; ++c) {
        const int expected = premultiplied ? want[c] * want[3] / 255 : want[c];
        same = same && std::abs(texel[c] - expected) <= 1;
    }
    if (!same) state.SkipWithError("the uploaded pixels did not arrive");
    return same;
}

void upload(benchmark::State& state, bool premultiply) {
    Scene& s = scene();
    if (!s.device) {
        state.SkipWithError("no GL context");
        return;
    }
    constexpr uint16_t kSide = 1024;
    // Premultiplication works in place: every upload starts from the same pixels, restored
    // outside the timing.
    std::vector<uint8_t> original(static_cast<size_t>(kSide) * kSide * 4);
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 31);
    std::vector<uint8_t> pixels = original;
    Texture::Options options;
    options.width = kSide;
    options.height = kSide;
    options.glFormat = GL_RGBA;
    auto* texture = new Texture2D();
    texture->init(s.device, options);
    Texture::ImageOption level;
    level.width = kSide;
    level.height = kSide;
    level.premultiplyAlpha = premultiply;
    level.image = {pixels.data(), pixels.size()};
    texture->updateImage(level);  // untimed
    glFinish();
    glGetError();
    for (auto _ : state) {
        state.PauseTiming();
        if (premultiply) pixels = original;
        state.ResumeTiming();
        level.image = {pixels.data(), pixels.size()};
        texture->updateImage(level);
        glFinish();
    }
    const bool ok = noGLError(state) && texelArrived(state, texture, original.data(), premultiply);
    texture->release();
    if (!ok) return;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pixels.size()));
}

void BM_UploadRgba1024(benchmark::State& state) { upload(state, false); }
void BM_UploadRgba1024Premultiplied(benchmark::State& state) { upload(state, true); }
BENCHMARK(BM_UploadRgba1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadRgba1024Premultiplied)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
