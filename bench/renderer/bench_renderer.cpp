// The forward renderer on llvmpipe: a frame of N quads (one shared buffer, one effect with one
// blended transparent pass, a texture and a colour, each quad with its own world matrix, re-appended
// every frame as the batcher does) against a hand-written GL loop drawing the same geometry with the
// same state and uniforms, in a 64 x 64 target. Times are CPU time of the calling thread (llvmpipe
// rasterises on threads of its own). Also program selection against a plain map look-up, and the fill
// cost of 1,000 blended sprites at 1080 x 1920 (wall time, not compared).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/AllocationCounter.h"
#include "bench/support/Clocks.h"
#include "bench/support/GlWorld.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/Program.h"
#include "engine/gfx/Texture2D.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/gfx/VertexFormat.h"
#include "engine/platform/Application.h"
#include "engine/renderer/Camera.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/ForwardRenderer.h"
#include "engine/renderer/Light.h"
#include "engine/renderer/Model.h"
#include "engine/renderer/Scene.h"
#include "os/egl/EglContext.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/renderer/MakeEffect.h"
#include "tests/renderer/Shaders.h"

using namespace engine;
using namespace engine::renderer;

namespace {

using bench::threadSeconds;
using bench::wallSeconds;

// Both sides compile this vertex source. HandFrame looks its uniforms and attributes up by name
// (cc_matWorld, cc_matViewProj, a_position, a_uv0, a_color), and glGet*Location returns -1 for any
// name the source lacks.
const char* const kVertex = renderertest::kQuadVertexShader;

// The output is the pass colour times the vertex colour times the texel. With kColor's alpha of 1,
// a white texel and vertex alpha 200, each fragment has alpha 200/255 ≈ 0.78, so the blend really
// mixes with what lies beneath.
const char* const kFragment = R"(
precision mediump float;
uniform vec4 color;
uniform sampler2D mainTexture;
varying vec2 v_uv;
varying vec4 v_color;
void main() { gl_FragColor = color * v_color * texture2D(mainTexture, v_uv); }
)";

// Four floats and four bytes make 20 bytes. HandFrame::frame relies on this, using a stride of 20
// with position at offset 0, uv at 8 and the normalised colour bytes at 16.
struct Vertex {
    float x, y, u, v;
    uint8_t r, g, b, a;
};

// Made once for the process and never freed. context is the 64 x 64 target that the renderer
// benchmarks draw into.
struct World {
    std::unique_ptr<bench::BenchApplication> app;
    std::unique_ptr<os::EglContext> context;
    DeviceGraphics* device = nullptr;
    Texture2D* texture = nullptr;
};

// The first call from any benchmark builds the GL world. HandFrame's destructor makes this context
// current again, so the device finds it current afterwards.
World& world() {
    static World* w = [] {
        auto* made = new World();
        bench::GlWorld gl = bench::makeGlWorld("bench_renderer", 64, 64);
        made->app = std::move(gl.app);
        made->context = std::move(gl.context);
        made->device = DeviceGraphics::getInstance();
        made->texture = bench::makeTexture(made->device, 4, 255);
        return made;
    }();
    return *w;
}

// One template, named "sprite". Every Pass in this file names it, and it is the only template
// given to each ForwardRenderer.
std::vector<ProgramLib::Template> templates() {
    ProgramLib::Template t;
    t.name = "sprite";
    t.vertexSource = kVertex;
    t.fragmentSource = kFragment;
    return {t};
}

// N quads of quadSize x quadHeight clip units (square when no height is given), laid out on a grid.
std::vector<Vertex> quadVertices(int n, float quadSize, float quadHeight = 0) {
    // A height of 0 or below, the default, means a square quad.
    if (quadHeight <= 0) quadHeight = quadSize;
    std::vector<Vertex> vertices;
    vertices.reserve(6 * static_cast<size_t>(n));
    // The grid has 32 columns, and rows wrap after 32 as well, so quad 1024 lands on quad 0. The
    // counts used here (100 and 1,000) stay below that.
    const int columns = 32;
    for (int i = 0; i < n; ++i) {
        // The step (2 - size) / 32 keeps the last column inside clip space. For size 0.05 the step
        // is 0.0609, column 31 starts at x0 = -1 + 31 × 0.0609 ≈ 0.889, and its x1 ≈ 0.939.
        const float x0 = -1.0f + static_cast<float>(i % columns) * (2.0f - quadSize) / columns;
        const float y0 = -1.0f + static_cast<float>((i / columns) % columns) * (2.0f - quadHeight) / columns;
        const float x1 = x0 + quadSize, y1 = y0 + quadHeight;
        // Vertex alpha 200 makes every quad translucent, so both loops pay for blending.
        const Vertex bl{x0, y0, 0, 0, 255, 255, 255, 200}, br{x1, y0, 1, 0, 255, 255, 255, 200};
        const Vertex tr{x1, y1, 1, 1, 255, 255, 255, 200}, tl{x0, y1, 0, 1, 255, 255, 255, 200};
        // Two triangles and six unindexed vertices per quad. Quad i therefore starts at vertex 6 ×
        // i, which is the start used by InputAssembler::setStart and by glDrawArrays in the hand
        // loop.
        vertices.insert(vertices.end(), {bl, br, tr, bl, tr, tl});
    }
    return vertices;
}

// The same in one vertex buffer of the device.
VertexBuffer* quadBuffer(int n, float quadSize, float quadHeight = 0) {
    // count is the vertex count, 6 × n. The returned buffer is owned by the caller, and
    // RendererFrame releases it.
    const std::vector<Vertex> vertices = quadVertices(n, quadSize, quadHeight);
    auto* buffer = new VertexBuffer();
    buffer->init(world().device, VertexFormat::formatPosUvColor, GL_STATIC_DRAW, vertices.data(),
                 vertices.size() * sizeof(Vertex), static_cast<uint32_t>(vertices.size()));
    return buffer;
}

// Uploaded as the "color" uniform by the renderer's pass and by the hand loop alike.
const float kColor[4] = {1.0f, 0.5f, 0.25f, 1.0f};

// The renderer's side of the pair, and its hand-written twin.
struct RendererFrame {
    ForwardRenderer* renderer = nullptr;
    Scene scene;
    Camera* camera = nullptr;
    Effect* effect = nullptr;
    VertexBuffer* buffer = nullptr;
    std::vector<Model*> models;
    std::vector<Light*> lights;

    // Builds a renderer, an orthographic camera, one blended pass in one effect, and n models that
    // share one vertex buffer. lit adds two lights.
    RendererFrame(int n, float quadSize, bool lit, float quadHeight = 0) {
        World& w = world();
        renderer = new ForwardRenderer();
        renderer->init(w.device, templates(), nullptr);
        camera = new Camera();
        camera->setType(1);
        camera->setOrthoHeight(1);
        camera->setNear(-1);
        camera->setFar(1);
        camera->setColor(0, 0, 0, 1);
        camera->setClearFlags(1);
        camera->setStages({"opaque", "transparent"});
        scene.addCamera(camera);

        auto* pass = new Pass("sprite", Pass::Properties(), ValueMap());
        // The "transparent" stage is one of the two stages the camera lists.
        pass->setStage("transparent");
        pass->setCullMode(0);
        // Colour uses source alpha over one minus source alpha, and alpha uses one over one minus
        // source alpha. HandFrame::frame sets the same pair with glBlendFuncSeparate and
        // glBlendEquationSeparate.
        pass->setBlend(true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_ONE,
                       GL_ONE_MINUS_SRC_ALPHA, 0xFFFFFFFF);
        pass->setProperty("color", Technique::Parameter("color", Technique::Parameter::Type::COLOR4, kColor, 1));
        pass->setProperty("mainTexture", Technique::Parameter("mainTexture", Technique::Parameter::Type::TEXTURE_2D,
                                                              static_cast<Texture*>(w.texture)));
        effect = renderertest::makeEffect({pass});

        buffer = quadBuffer(n, quadSize, quadHeight);
        // One model per quad. Each input assembler is a view of six vertices of the shared buffer,
        // starting at 6 × i.
        for (int i = 0; i < n; ++i) {
            auto* model = new Model();
            InputAssembler ia;
            ia.setVertexBuffer(buffer);
            ia.setStart(6 * i);
            ia.setCount(6);
            model->copyInputAssembler(ia);
            model->bindEffect(effect);
            Mat4 m;
            // Gives every model a matrix of its own: element 12 is 0.0999 for i = 999. The
            // renderer therefore uploads a matrix per model, and HandFrame builds the same values.
            m.m[12] = 0.0001f * static_cast<float>(i);
            model->setWorldMatrix(m);
            models.push_back(model);
        }
        // The first light gets shadow type 1 at resolution 64; the second is left as constructed.
        if (lit) {
            for (int i = 0; i < 2; ++i) {
                auto* light = new Light();
                if (i == 0) {
                    light->setShadowType(1);
                    light->setShadowResolution(64);
                }
                scene.addLight(light);
                lights.push_back(light);
            }
        }
    }
    ~RendererFrame() {
        for (Model* m : models) delete m;
        for (Light* l : lights) l->release();
        scene.removeCamera(camera);
        for (Light* l : lights) scene.removeLight(l);
        camera->release();
        effect->release();
        buffer->release();
        renderer->release();
        // Empties the current autorelease pool, so objects autoreleased by these frames do not
        // build up from one benchmark to the next.
        PoolManager::getInstance()->getCurrentPool()->clear();
    }
    // Models are appended to the scene again before every render, as the header describes. Render
    // gets a delta of one sixtieth of a second.
    void frame() {
        for (Model* m : models) scene.appendModel(m);
        renderer->render(&scene, 1.0f / 60);
    }
};

// The hand-written loop runs in a GL context of its own, so that neither side disturbs what the other
// (or the device) holds in GL.
struct HandFrame {
    std::unique_ptr<os::EglContext> context;
    GLuint program = 0, buffer = 0, texture = 0;
    GLint worldLocation = -1, viewProjLocation = -1, colorLocation = -1, samplerLocation = -1;
    GLint position = -1, uv = -1, colorAttribute = -1;
    std::vector<Mat4> matrices;
    Mat4 viewProjMatrix;

    // Exits the process rather than skipping, since a benchmark without the hand loop has nothing
    // to compare against.
    HandFrame(int n, float quadSize) {
        context = os::EglContext::create(64, 64);
        if (!context) {
            fprintf(stderr, "bench_renderer: no GL context for the hand-written loop\n");
            std::exit(1);
        }
        // The program is linked in the hand loop's own context, which EglContext::create is
        // expected to leave current. Its objects therefore live apart from the device's.
        program = bench::linkProgram(kVertex, kFragment);
        worldLocation = glGetUniformLocation(program, "cc_matWorld");
        viewProjLocation = glGetUniformLocation(program, "cc_matViewProj");
        colorLocation = glGetUniformLocation(program, "color");
        samplerLocation = glGetUniformLocation(program, "mainTexture");
        position = glGetAttribLocation(program, "a_position");
        uv = glGetAttribLocation(program, "a_uv0");
        colorAttribute = glGetAttribLocation(program, "a_color");

        const std::vector<Vertex> vertices = quadVertices(n, quadSize);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                     GL_STATIC_DRAW);
        // A 4 x 4 white texture, so texels contribute 1 to the fragment's product.
        const std::vector<uint8_t> white(4 * 4 * 4, 255);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The same per-quad matrices as RendererFrame, element 12 being 0.0001 × i.
        for (int i = 0; i < n; ++i) {
            Mat4 m;
            m.m[12] = 0.0001f * static_cast<float>(i);
            matrices.push_back(m);
        }
        // Identity-like orthographic projection over -1..1 on every axis, so the clip-unit grid
        // from quadVertices maps straight to the 64 x 64 target.
        Mat4::createOrthographicOffCenter(-1, 1, -1, 1, -1, 1, &viewProjMatrix);
    }
    // Makes its own context current first, so the deletions apply to its own objects. It then
    // hands the world's context back, so the next benchmark's renderer runs against the context it
    // was set up in.
    ~HandFrame() {
        context->makeCurrent();
        glDeleteProgram(program);
        glDeleteBuffers(1, &buffer);
        glDeleteTextures(1, &texture);
        context.reset();
        world().context->makeCurrent();
    }
    // What the renderer's frame asks of GL, written out: viewport and clear, then the state (the
    // pass's: no culling, blending, the stencil test) and the uniforms once, then one matrix and one
    // draw per quad.
    void frame() {
        glViewport(0, 0, 64, 64);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(program);
        glDisable(GL_CULL_FACE);
        // A pass from an effect record tests the stencil (always passing, keeping the buffer).
        glEnable(GL_STENCIL_TEST);
        // Both faces are set alike, matching what a two-sided stencil state from the pass would
        // issue.
        for (GLenum face : {GL_FRONT, GL_BACK}) {
            glStencilFuncSeparate(face, GL_ALWAYS, 0, 0xFF);
            glStencilMaskSeparate(face, 0xFF);
            glStencilOpSeparate(face, GL_KEEP, GL_KEEP, GL_KEEP);
        }
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glEnableVertexAttribArray(static_cast<GLuint>(uv));
        glEnableVertexAttribArray(static_cast<GLuint>(colorAttribute));
        glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 20, nullptr);
        glVertexAttribPointer(static_cast<GLuint>(uv), 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(8));
        glVertexAttribPointer(static_cast<GLuint>(colorAttribute), 4, GL_UNSIGNED_BYTE, GL_TRUE, 20,
                              reinterpret_cast<void*>(16));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glUniform1i(samplerLocation, 0);
        glUniform4fv(colorLocation, 1, kColor);
        glUniformMatrix4fv(viewProjLocation, 1, GL_FALSE, viewProjMatrix.m);
        // One world-matrix upload and one draw per quad, so n quads give n glDrawArrays calls,
        // which is the count runFrames checks.
        for (size_t i = 0; i < matrices.size(); ++i) {
            glUniformMatrix4fv(worldLocation, 1, GL_FALSE, matrices[i].m);
            glDrawArrays(GL_TRIANGLES, static_cast<GLint>(6 * i), 6);
        }
    }
};

// Runs frames with the thread's CPU time as the iteration time; reports GL calls and heap allocations
// per frame (counted over the timed frames) and uniform uploads per frame (one recorded frame).
template <typename Frame>
void runFrames(benchmark::State& state, Frame& f, uint32_t expectedDraws) {
    f.frame();  // warm up: the first draw compiles the shader variant
    glFinish();
    // These accumulate over the timed frames only and are divided by frames at the end.
    uint64_t calls = 0, allocations = 0, frames = 0;
    for (auto _ : state) {
        // The counters and the thread clock bracket only f.frame(), so glFinish and the
        // bookkeeping stay out of both.
        const uint64_t callsBefore = gltrace::totalCalls();
        const uint64_t allocsBefore = bench::allocations();
        const double start = threadSeconds();
        f.frame();
        const double elapsed = threadSeconds() - start;
        allocations += bench::allocations() - allocsBefore;
        calls += gltrace::totalCalls() - callsBefore;
        ++frames;
        // Reported as the iteration time because the benchmarks use UseManualTime. Thread CPU time
        // leaves out llvmpipe's rasteriser threads.
        state.SetIterationTime(elapsed);
        // The rasteriser's queue is drained outside the timed part, so frames do not pile up.
        glFinish();
    }
    // One frame traced by call name after the timed loop. Names starting with glUniform count as
    // uploads (rfind at 0 is a prefix test), and glDrawArrays calls count as draws.
    gltrace::start();
    f.frame();
    gltrace::stop();
    size_t uploads = 0, draws = 0;
    for (const std::string& name : gltrace::names()) {
        if (name.rfind("glUniform", 0) == 0) ++uploads;
        if (name == "glDrawArrays") ++draws;
    }
    // A draw count other than one per quad marks the run as failed rather than reporting a time
    // for a different amount of work.
    if (draws != expectedDraws) state.SkipWithError("the frame did not draw every quad");
    state.counters["gl_calls_per_frame"] = static_cast<double>(calls) / static_cast<double>(frames);
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
    state.counters["uploads_per_frame"] = static_cast<double>(uploads);
}

void BM_ForwardRendererFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Quads 0.05 clip units wide. With 1,000 quads there are 31.25 rows of 32, so no two grid
    // slots coincide.
    RendererFrame f(n, 0.05f, false);
    runFrames(state, f, static_cast<uint32_t>(n));
}
BENCHMARK(BM_ForwardRendererFrame)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_HandWrittenGlFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    HandFrame f(n, 0.05f);
    runFrames(state, f, static_cast<uint32_t>(n));
}
BENCHMARK(BM_HandWrittenGlFrame)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Two lights, the first casting shadows: a shadow view more and the light uniforms.
void BM_ForwardRendererFrameTwoLights(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Same frame as BM_ForwardRendererFrame, so the difference measures the lights alone.
    RendererFrame f(n, 0.05f, true);
    runFrames(state, f, static_cast<uint32_t>(n));
}
BENCHMARK(BM_ForwardRendererFrameTwoLights)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- Program selection ----

struct Selection {
    ForwardRenderer* renderer = nullptr;
    std::vector<Pass*> passes;  // 8 variants of one template
    std::unordered_map<size_t, Program*> map;
    std::vector<size_t> keys;

    Selection() {
        World& w = world();
        renderer = new ForwardRenderer();
        renderer->init(w.device, templates(), nullptr);
        for (int i = 0; i < 8; ++i) {
            auto* pass = new Pass("sprite", Pass::Properties(), ValueMap());
            pass->define("VARIANT", Value(i));
            passes.push_back(pass);
            std::vector<const Pass::Defines*> tables;
            // The renderer's defines key is the starting value that extractDefines extends with
            // the pass's own defines. The renderer's table goes last in the list.
            size_t key = renderer->getDefinesKey();
            pass->extractDefines(key, tables);
            tables.push_back(&renderer->getDefines());
            Program* program = renderer->getProgramLib()->getProgram(pass->getHashName(), key, tables);
            keys.push_back(ProgramLib::programKey(pass->getHashName(), key));
            map.emplace(keys.back(), program);
        }
    }
};

// Built on first use and kept for the process, shared by the three selection benchmarks.
Selection& selection() {
    static Selection* s = new Selection();
    return *s;
}

void BM_ProgramLibGetProgram(benchmark::State& state) {
    Selection& s = selection();
    // Keys and define tables are computed before the loop, so only getProgram is timed.
    std::vector<size_t> definesKeys;
    std::vector<std::vector<const Pass::Defines*>> tables(8);
    for (size_t i = 0; i < 8; ++i) {
        size_t key = s.renderer->getDefinesKey();
        s.passes[i]->extractDefines(key, tables[i]);
        tables[i].push_back(&s.renderer->getDefines());
        definesKeys.push_back(key);
    }
    // passes[0]'s hash name is used for every variant; only the key and tables change with i.
    const size_t hash = s.passes[0]->getHashName();
    ProgramLib* lib = s.renderer->getProgramLib();
    size_t i = 0;
    for (auto _ : state) {
        Program* p = lib->getProgram(hash, definesKeys[i], tables[i]);
        benchmark::DoNotOptimize(p);
        // Masking with 7 cycles i through 0 to 7, because there are exactly eight variants.
        i = (i + 1) & 7;
    }
}
BENCHMARK(BM_ProgramLibGetProgram);

// The floor for selection: one unordered_map find on a precomputed key.
void BM_MapFindProgram(benchmark::State& state) {
    Selection& s = selection();
    size_t i = 0;
    for (auto _ : state) {
        auto it = s.map.find(s.keys[i]);
        benchmark::DoNotOptimize(it->second);
        i = (i + 1) & 7;
    }
}
BENCHMARK(BM_MapFindProgram);

// Per pass, as the renderer draws: the defines walk, then the look-up.
void BM_PassProgramSelection(benchmark::State& state) {
    Selection& s = selection();
    ProgramLib* lib = s.renderer->getProgramLib();
    std::vector<const Pass::Defines*> tables;
    size_t i = 0;
    for (auto _ : state) {
        // Cleared each iteration, because extractDefines appends to the vector.
        tables.clear();
        size_t key = s.renderer->getDefinesKey();
        Pass* pass = s.passes[i];
        pass->extractDefines(key, tables);
        tables.push_back(&s.renderer->getDefines());
        Program* p = lib->getProgram(pass->getHashName(), key, tables);
        benchmark::DoNotOptimize(p);
        i = (i + 1) & 7;
    }
}
BENCHMARK(BM_PassProgramSelection);

// ---- Fill: 1,000 blended 64 x 64 sprites at 1080 x 1920, wall time up to glFinish ----

void BM_FillBlendedSprites(benchmark::State& state) {
    World& w = world();
    // Both the GL surface and the app's view size change, and they are set back to 64 x 64 after
    // the inner scope. That ends the RendererFrame first, so its objects go while the large target
    // is still in place.
    w.context->resize(1080, 1920);
    w.app->updateViewSize(1080, 1920);
    {
        // 64 x 64 pixels in clip units.
        RendererFrame f(1000, 2.0f * 64 / 1080, false, 2.0f * 64 / 1920);
        // A warm-up frame, drained before timing starts.
        f.frame();
        glFinish();
        for (auto _ : state) {
            const double start = wallSeconds();
            f.frame();
            glFinish();
            // Wall time up to glFinish, because llvmpipe rasterises on threads of its own that the
            // thread clock would miss.
            state.SetIterationTime(wallSeconds() - start);
        }
    }
    w.context->resize(64, 64);
    w.app->updateViewSize(64, 64);
}
BENCHMARK(BM_FillBlendedSprites)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
