// Device commit cost per draw (GL calls counted through the GL trace, time per draw) and texture upload
// of a 1024 x 1024 RGBA image with and without premultiplication, on Mesa's llvmpipe.
#include <benchmark/benchmark.h>

#include <cstdio>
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
        return made;
    }();
    return s;
}

const size_t kMatrix = std::hash<std::string>{}("u_matrix");
const size_t kSampler = std::hash<std::string>{}("u_texture");
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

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
    for (int i = 0; i < 4; ++i) drawOnce(s, i, change);  // settle the state
    glFinish();
    uint64_t calls = 0;
    for (auto _ : state) {
        const uint64_t before = gltrace::totalCalls();
        for (int i = 0; i < kDraws; ++i) drawOnce(s, i, change);
        calls += gltrace::totalCalls() - before;
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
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

void upload(benchmark::State& state, bool premultiply) {
    Scene& s = scene();
    if (!s.device) {
        state.SkipWithError("no GL context");
        return;
    }
    constexpr uint16_t kSide = 1024;
    std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31);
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
    for (auto _ : state) {
        level.image = {pixels.data(), pixels.size()};
        texture->updateImage(level);
        glFinish();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pixels.size()));
    texture->release();
}

void BM_UploadRgba1024(benchmark::State& state) { upload(state, false); }
void BM_UploadRgba1024Premultiplied(benchmark::State& state) { upload(state, true); }
BENCHMARK(BM_UploadRgba1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadRgba1024Premultiplied)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
