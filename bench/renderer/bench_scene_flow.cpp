// The render flow over script-built scenes on llvmpipe: N SimpleSprite2D of 1 x 1 pixels under one
// root (nodes in units of 128 slots, sprites in consecutive blocks sharing one of T textures), steady
// frames of RenderFlow::render (nothing changed since the last frame: the flow copies every sprite's
// vertices and indices into the batch, uploads and draws) against a plain loop writing the same
// vertices (opacity multiplied into the colours) and indices, uploading them and drawing them in one
// draw through the device. Times are CPU time of the calling thread outside GL calls, on both sides:
// llvmpipe rasterises on threads of its own, but it transforms the vertices inside the draw call on
// the calling thread, and that part swings with the machine's load (1.9 to 6.5 ms a frame seen). The
// draw is made on both sides all the same: its work (some megabytes of llvmpipe's vertices, bins and
// tiles) passes through the caches between two frames, and a side that did not draw found the scene's
// records still cached at its next iteration where the other found them gone. After each frame both
// sides evict the scene's records from the caches (SceneRecords::evict), so every frame starts with
// the records out of the caches whatever else the host runs and however large its caches are. Each
// side's whole CPU time and its part
// inside GL are reported (cpu_us_per_frame, gl_us_per_frame). The draws per
// frame must equal the minimum the textures allow. Heap allocations per frame are reported three
// ways: the calling thread's outside GL calls (the flow's own), inside GL calls (llvmpipe's) and the
// whole process's. The same frame with 64 x 64 sprites is timed to glFinish (wall time, not compared).
//
// Both sides read the same scene: each scene of N sprites in T textures is made once per process and
// kept, so that neither side gets a luckier heap layout. A sprite's records (its assembler, render
// data list, render data and script arrays) are separate allocations, each reached through the
// previous one: the flow asks for them a few sprites ahead, and so does the plain loop, as any loop
// over such records should. A loop that does not waits for each of those loads in turn whenever the
// records have left the caches (other programs on the machine share the last-level cache), and then
// took from 0.5 to 8.7 ms for 10,000 sprites while the flow took 1.7 to 3.1 ms.
// Also: building trees of N proxies under one root, each proxy's level record moving from the roots'
// level to its parent's next level.
#include <benchmark/benchmark.h>

#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/AllocationCounter.h"
#include "bench/support/Clocks.h"
#include "bench/support/GlWorld.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/Program.h"
#include "engine/gfx/Texture2D.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/gfx/VertexFormat.h"
#include "engine/platform/Application.h"
#include "engine/renderer/AssemblerSprite.h"
#include "engine/renderer/Camera.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/ForwardRenderer.h"
#include "engine/renderer/MemPool.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/RenderFlow.h"
#include "engine/renderer/Scene.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "os/egl/EglContext.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/renderer/MakeEffect.h"
#include "tests/renderer/NodeArrays.h"
#include "tests/renderer/Shaders.h"

using namespace engine;
using namespace engine::renderer;
using TypedArrayType = se::Object::TypedArrayType;

namespace {

using bench::threadSeconds;
using bench::wallSeconds;

constexpr int kTarget = 64;
constexpr uint32_t kUnitSlots = 128;

const char* const kFragment = R"(
precision mediump float;
varying vec2 v_uv;
varying vec4 v_color;
uniform sampler2D mainTexture;
void main() { gl_FragColor = v_color * texture2D(mainTexture, v_uv); }
)";

using scenetest::kNodeArrayBytes;
using scenetest::nodeArrayType;

template <typename T>
T* dataOf(se::Object* array) {
    uint8_t* data = nullptr;
    size_t length = 0;
    array->getTypedArrayData(&data, &length);
    return reinterpret_cast<T*>(data);
}

// The calling thread's CPU time spent inside GL calls, and its allocations there counted as llvmpipe's.
double g_glSeconds = 0;
int g_glDepth = 0;
double g_glStart = 0;
void enterGl() {
    bench::beginForeign();
    if (g_glDepth++ == 0) g_glStart = threadSeconds();
}
void leaveGl() {
    if (--g_glDepth == 0) g_glSeconds += threadSeconds() - g_glStart;
    bench::endForeign();
}

// The GL context, the script engine, a forward renderer with an orthographic camera whose world units
// are pixels (world (0, 0) is the target's centre), four 4 x 4 textures and the flow.
struct World {
    std::unique_ptr<bench::BenchApplication> app;
    std::unique_ptr<os::EglContext> context;
    DeviceGraphics* device = nullptr;
    ForwardRenderer* forward = nullptr;
    Scene* scene = nullptr;
    Camera* camera = nullptr;
    RenderFlow* flow = nullptr;
    // The node registry, one for the process as scripts keep it: every tree registers its units here.
    NodeMemPool* nodes = nullptr;
    std::vector<Texture2D*> textures;
};

World& world() {
    static World* w = [] {
        auto* made = new World();
        bench::GlWorld gl = bench::makeGlWorld("bench_scene_flow", kTarget, kTarget);
        made->app = std::move(gl.app);
        made->context = std::move(gl.context);
        // Nothing is registered with the engine: only its typed arrays are used.
        se::ScriptEngine::getInstance()->start();
        if (!se::ScriptEngine::getInstance()->isValid()) {
            fprintf(stderr, "bench_scene_flow: no script engine\n");
            std::exit(1);
        }
        made->device = DeviceGraphics::getInstance();
        for (int t = 0; t < 4; ++t) made->textures.push_back(bench::makeTexture(made->device, 4, static_cast<uint8_t>(255 - t * 40)));
        ProgramLib::Template sprite;
        sprite.name = "sprite";
        sprite.vertexSource = renderertest::kQuadVertexShader;
        sprite.fragmentSource = kFragment;
        made->forward = new ForwardRenderer();
        made->forward->init(made->device, {sprite}, nullptr);
        made->scene = new Scene();
        made->camera = new Camera();
        made->camera->setType(1);
        made->camera->setOrthoHeight(kTarget / 2);
        made->camera->setNear(-1);
        made->camera->setFar(1);
        made->camera->setColor(0, 0, 0, 1);
        made->camera->setClearFlags(7);
        made->camera->setStencil(0);
        made->camera->setStages({"opaque"});
        made->scene->addCamera(made->camera);
        made->flow = new RenderFlow(made->device, made->scene, made->forward);
        made->nodes = new NodeMemPool();
        // What llvmpipe allocates inside GL calls is counted apart from the flow's own allocations.
        gltrace::setCallHooks(enterGl, leaveGl);
        return made;
    }();
    return *w;
}

// The scenes of earlier benchmarks leave typed arrays to collect: collected here, before the timing, so
// that the script engine's threads do not free them while a benchmark allocates.
void settleGarbage() { se::ScriptEngine::getInstance()->garbageCollect(); }

// One blended sprite effect per texture, each with its own hash.
EffectVariant* spriteEffect(Texture2D* texture, double hash) {
    auto* pass = new Pass("sprite", Pass::Properties(), ValueMap());
    pass->setStage("opaque");
    pass->setCullMode(0);
    pass->setBlend(true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_SRC_ALPHA,
                   GL_ONE_MINUS_SRC_ALPHA, 0xFFFFFFFF);
    pass->setProperty("mainTexture", Technique::Parameter("mainTexture", Technique::Parameter::Type::TEXTURE_2D,
                                                          static_cast<Texture*>(texture)));
    Effect* effect = renderertest::makeEffect({pass});
    auto* variant = new EffectVariant(effect);
    effect->release();
    variant->updateHash(hash);
    return variant;
}

// Node units and proxies as a script scene layer makes them: a root in slot 0 of the tree's first
// unit and `count` children in the slots after it. The units are registered in the process's one node
// registry under the first free unit ids and removed with the tree.
class Tree {
public:
    explicit Tree(uint32_t count) : _count(count), _pool(world().nodes) {
        const uint32_t slots = count + 1;
        for (uint32_t unit = 0; unit * kUnitSlots < slots; ++unit) addUnit();
    }
    ~Tree() {
        releaseProxies();
        for (Ref* r : refs) r->release();
        for (uint32_t id : _unitIDs) {
            _pool->removeNodeData(id);
            _pool->removeCommonData(id);
        }
        for (se::Object* a : _arrays) {
            a->unroot();
            a->decRef();
        }
        PoolManager::getInstance()->getCurrentPool()->clear();
    }

    // The root, then every child linked under it.
    void build() {
        proxies.reserve(_count + 1);
        proxies.push_back(node(0, nullptr));
        for (uint32_t i = 1; i <= _count; ++i) proxies.push_back(node(i, proxies[0]));
    }
    // Lets every proxy go (children before the root); the units stay for the next build.
    void releaseProxies() {
        for (NodeProxy* p : proxies) p->clearAssembler();
        for (auto it = proxies.rbegin(); it != proxies.rend(); ++it) (*it)->release();
        proxies.clear();
    }
    NodeProxy* root() const { return proxies.empty() ? nullptr : proxies[0]; }
    void setPosition(uint32_t slot, float x, float y) {
        float* trs = _units[slot / kUnitSlots].trs + (slot % kUnitSlots) * 10;
        trs[0] = x;
        trs[1] = y;
    }
    uint8_t opacity(uint32_t slot) const { return _units[slot / kUnitSlots].opacity[slot % kUnitSlots]; }

    se::Object* typedArray(TypedArrayType type, size_t bytes) {
        std::vector<uint8_t> zeros(bytes, 0);
        se::Object* array = se::Object::createTypedArray(type, zeros.data(), bytes);
        // Rooted, as a script holding it would keep it: a collection may run while the scene is made.
        array->root();
        _arrays.push_back(array);
        return array;
    }

    std::vector<NodeProxy*> proxies;
    std::vector<Ref*> refs;

private:
    struct Unit {
        float* trs = nullptr;
        uint8_t* opacity = nullptr;
        uint32_t* dirty = nullptr;
        uint32_t* parent = nullptr;
        uint32_t* cullingMask = nullptr;
        uint8_t* signs = nullptr;
    };

    void addUnit() {
        uint32_t id = 0;
        while (_pool->getCommonUnit(id) || _pool->getNodeUnit(id)) ++id;
        _unitIDs.push_back(id);
        se::Object* a[UnitNode::kCount];
        for (size_t i = 0; i < UnitNode::kCount; ++i) a[i] = typedArray(nodeArrayType(i), kNodeArrayBytes[i] * kUnitSlots);
        se::Object* common = typedArray(TypedArrayType::UINT16, 4);
        se::Object* signs = typedArray(TypedArrayType::UINT16, NodeBytes::kSigns * kUnitSlots);
        dataOf<uint16_t>(common)[1] = 1;
        Unit u;
        u.trs = dataOf<float>(a[UnitNode::kTrs]);
        u.opacity = dataOf<uint8_t>(a[UnitNode::kOpacity]);
        u.dirty = dataOf<uint32_t>(a[UnitNode::kDirty]);
        u.parent = dataOf<uint32_t>(a[UnitNode::kParent]);
        u.cullingMask = dataOf<uint32_t>(a[UnitNode::kCullingMask]);
        u.signs = dataOf<uint8_t>(signs);
        _units.push_back(u);
        _pool->updateCommonData(id, common, signs);
        _pool->updateNodeData(id, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
    }

    NodeProxy* node(uint32_t slotNumber, NodeProxy* parent) {
        Unit& unit = _units[slotNumber / kUnitSlots];
        const uint32_t id = _unitIDs[slotNumber / kUnitSlots], slot = slotNumber % kUnitSlots;
        unit.signs[slot * NodeBytes::kSigns + 2] = 1;
        const float identity[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
        memcpy(unit.trs + slot * 10, identity, sizeof identity);
        unit.opacity[slot] = 255;
        unit.cullingMask[slot] = 1;
        unit.dirty[slot] = NodeFlag::LOCAL_TRANSFORM | NodeFlag::OPACITY | NodeFlag::RENDER;
        auto* proxy = new NodeProxy(id, slot, "n", "node");
        unit.parent[slot * 2] = parent ? parent->getUnitID() : kNoParent;
        unit.parent[slot * 2 + 1] = parent ? parent->getIndex() : kNoParent;
        proxy->notifyUpdateParent();
        return proxy;
    }

    uint32_t _count;
    NodeMemPool* _pool;
    std::vector<uint32_t> _unitIDs;
    std::vector<Unit> _units;
    std::vector<se::Object*> _arrays;
};

// The cache lines of a scene's records: every heap block made while the scene was made (its units'
// arrays, proxies, assemblers, render data, effects, the script engine's records of its arrays),
// merged into runs of whole lines. evict() writes each line back to memory if it changed and drops
// it from every cache of the machine, so the next frame meets the records as a game's frame does,
// after its scripts and the driver have run. That is the same work whatever the size of the caches.
// The records used to be pushed out by writing over 48 MB: more than the last-level cache one core
// of an AMD EPYC uses (32 MB), but the virtual machines this is measured on report 480 to 510 MB of
// last-level cache, and where the host's cores do share that much, most records stayed cached
// through those writes (and writing over a multiple of 500 MB after every frame would take a hundred
// times longer than the frame). The blocks of temporaries freed meanwhile are flushed too: they are
// still the process's heap memory (nothing is trimmed, see ProcessSetup.h), a few lines more.
class SceneRecords {
public:
    void take(const std::vector<bench::HeapBlock>& blocks) {
        std::vector<std::pair<uintptr_t, uintptr_t>> lines;
        lines.reserve(blocks.size());
        for (const bench::HeapBlock& block : blocks) {
            // A block from a mapping of its own (64 MiB and more, see ProcessSetup.cpp) may be
            // unmapped by now; no record is that large.
            if (block.size >= kOwnMapping) continue;
            const auto start = reinterpret_cast<uintptr_t>(block.address);
            lines.emplace_back(start & ~(kLine - 1), (start + std::max<size_t>(block.size, 1) + kLine - 1) & ~(kLine - 1));
        }
        std::sort(lines.begin(), lines.end());
        _runs.clear();
        for (const auto& run : lines) {
            if (!_runs.empty() && run.first <= _runs.back().second) {
                _runs.back().second = std::max(_runs.back().second, run.second);
            } else {
                _runs.push_back(run);
            }
        }
        _bytes = 0;
        for (const auto& run : _runs) _bytes += run.second - run.first;
    }

    void evict() const {
#if defined(__x86_64__) || defined(__i386__)
        static const bool optimised = [] {  // CPUID leaf 7: EBX bit 23 is CLFLUSHOPT
            unsigned a = 0, b = 0, c = 0, d = 0;
            return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 23)) != 0;
        }();
        if (optimised) {
            flushOptimised();
        } else {
            for (const auto& run : _runs)
                for (uintptr_t line = run.first; line < run.second; line += kLine) _mm_clflush(reinterpret_cast<void*>(line));
        }
        _mm_mfence();  // every line is out before the frame starts
#elif defined(__aarch64__)
        for (const auto& run : _runs)
            for (uintptr_t line = run.first; line < run.second; line += kLine) asm volatile("dc civac, %0" : : "r"(line) : "memory");
        asm volatile("dsb ish" : : : "memory");
#else
#error "no cache-line flush for this processor"
#endif
    }

    size_t bytes() const { return _bytes; }

private:
    static constexpr uintptr_t kLine = 64;
    static constexpr size_t kOwnMapping = size_t{64} << 20;

#if defined(__x86_64__) || defined(__i386__)
    __attribute__((target("clflushopt"))) void flushOptimised() const {
        for (const auto& run : _runs)
            for (uintptr_t line = run.first; line < run.second; line += kLine) _mm_clflushopt(reinterpret_cast<void*>(line));
    }
#endif

    std::vector<std::pair<uintptr_t, uintptr_t>> _runs;
    size_t _bytes = 0;
};

// N sprites of `size` pixels on a grid over the target, in T blocks of consecutive sprites, each
// block with its own texture and effect.
struct SpriteScene {
    SpriteScene(uint32_t n, uint32_t textures, float size) : tree(n), count(n) {
        tree.build();
        for (uint32_t t = 0; t < textures; ++t) {
            effects.push_back(spriteEffect(world().textures[t], t + 1));
            tree.refs.push_back(effects.back());
        }
        const uint32_t perBlock = (n + textures - 1) / textures;
        for (uint32_t i = 0; i < n; ++i) {
            const float x = static_cast<float>(i % 60) - 30, y = static_cast<float>((i / 60) % 60) - 30;
            tree.setPosition(i + 1, x, y);
            sprite(tree.proxies[i + 1], size, effects[i / perBlock]);
        }
    }

    void sprite(NodeProxy* node, float size, EffectVariant* effect) {
        auto* assembler = new SimpleSprite2D();
        tree.refs.push_back(assembler);
        assembler->setVertexFormat(VertexFormat::formatPosUvColor);
        auto* datas = new RenderDataList();
        tree.refs.push_back(datas);
        se::Object* vertices = tree.typedArray(TypedArrayType::FLOAT32, 4 * 20);
        se::Object* indices = tree.typedArray(TypedArrayType::UINT16, 12);
        uint8_t* v = dataOf<uint8_t>(vertices);
        const float uvs[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        const uint8_t rgba[4] = {255, 200, 100, 255};
        for (int i = 0; i < 4; ++i) {
            memcpy(v + i * 20 + 8, uvs[i], 8);
            memcpy(v + i * 20 + 16, rgba, 4);
        }
        const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
        memcpy(dataOf<uint16_t>(indices), quad, sizeof quad);
        datas->updateMesh(0, vertices, indices);
        assembler->setRenderDataList(datas);
        se::Object* local = tree.typedArray(TypedArrayType::FLOAT32, 16);
        float* lbrt = dataOf<float>(local);
        lbrt[0] = 0;
        lbrt[1] = 0;
        lbrt[2] = size;
        lbrt[3] = size;
        assembler->setLocalData(local);
        se::Object* dirty = tree.typedArray(TypedArrayType::UINT32, 4);
        dataOf<uint32_t>(dirty)[0] = AssemblerBase::kVertexColorsDirty | AssemblerBase::kVertexPositionsDirty;
        assembler->setDirty(dirty);
        assembler->updateEffect(0, effect);
        node->setAssembler(assembler);
        sprites.push_back(assembler);
    }

    void frame() { world().flow->render(tree.root(), 0, nullptr); }

    // Whether the flow placed the sprites: each world matrix moves its sprite to its grid position, and
    // the first vertex of its mesh is there in world space.
    bool placed() const {
        for (uint32_t i : {0u, count / 2, count - 1}) {
            const float x = static_cast<float>(i % 60) - 30, y = static_cast<float>((i / 60) % 60) - 30;
            const Mat4& m = tree.proxies[i + 1]->getWorldMatrix();
            const float* v = reinterpret_cast<const float*>(sprites[i]->getRenderDataList()->getRenderData(0)->getVertices());
            if (m.m[0] != 1 || m.m[12] != x || m.m[13] != y || v[0] != x || v[1] != y) return false;
        }
        return true;
    }

    Tree tree;
    uint32_t count;
    std::vector<EffectVariant*> effects;
    std::vector<SimpleSprite2D*> sprites;
    SceneRecords records;
};

// A scene made with its records noted (see SceneRecords).
std::unique_ptr<SpriteScene> recordedScene(uint32_t n, uint32_t textures) {
    bench::startRecordingBlocks();
    auto scene = std::make_unique<SpriteScene>(n, textures, 1.0f);
    std::vector<bench::HeapBlock> blocks;
    if (!bench::stopRecordingBlocks(&blocks)) {
        fprintf(stderr, "bench_scene_flow: the scene of %u sprites made more than %zu blocks\n", n, bench::kMaxRecordedBlocks);
        std::exit(1);
    }
    scene->records.take(blocks);
    if (scene->records.bytes() == 0) {
        // Nothing would be evicted, and the frames would find the records cached.
        fprintf(stderr, "bench_scene_flow: no block of the scene of %u sprites was recorded\n", n);
        std::exit(1);
    }
    return scene;
}

// The scene of N sprites in T textures, kept for the process. Every scene the benchmarks use is
// made at the first call, always in the same order, so that their layout in the heap does not
// depend on which benchmark the random interleaving ran first.
SpriteScene& sharedScene(uint32_t n, uint32_t textures) {
    using Scenes = std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<SpriteScene>>;
    static Scenes* scenes = [] {
        auto* made = new Scenes();
        for (const auto& shape : {std::make_pair(10000u, 1u), std::make_pair(10000u, 4u), std::make_pair(20000u, 1u)})
            (*made)[shape] = recordedScene(shape.first, shape.second);
        settleGarbage();
        return made;
    }();
    std::unique_ptr<SpriteScene>& scene = (*scenes)[{n, textures}];
    if (!scene) {
        scene = recordedScene(n, textures);
        settleGarbage();
    }
    return *scene;
}

// The fewest draws: one per texture block, and one more wherever a batch reaches 65,535 vertices.
uint32_t minimumDraws(uint32_t n, uint32_t textures) {
    const uint32_t perBlock = (n + textures - 1) / textures;
    uint32_t draws = 0;
    for (uint32_t left = n; left > 0;) {
        const uint32_t block = left < perBlock ? left : perBlock;
        draws += (block * 4 + 65535 - 1) / 65535;
        left -= block;
    }
    return draws;
}

void BM_SpriteFrame(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0)), textures = static_cast<uint32_t>(state.range(1));
    SpriteScene& s = sharedScene(n, textures);
    DeviceGraphics* device = world().device;
    // Warm up: the first frame compiles the shader variant and makes every sprite's vertices.
    s.frame();
    s.frame();
    glFinish();
    s.records.evict();  // the first timed frame starts as every other does
    uint64_t own = 0, driver = 0, process = 0, frames = 0, draws = 0;
    double glTime = 0, cpuTime = 0;
    for (auto _ : state) {
        device->resetDrawCalls();
        const uint64_t ownBefore = bench::threadAllocations(), driverBefore = bench::foreignThreadAllocations();
        const uint64_t processBefore = bench::allocations();
        const double glBefore = g_glSeconds;
        const double start = threadSeconds();
        s.frame();
        const double elapsed = threadSeconds() - start, inGl = g_glSeconds - glBefore;
        cpuTime += elapsed;
        glTime += inGl;
        own += bench::threadAllocations() - ownBefore;
        driver += bench::foreignThreadAllocations() - driverBefore;
        process += bench::allocations() - processBefore;
        draws += device->getDrawCalls();
        ++frames;
        state.SetIterationTime(elapsed - inGl);
        glFinish();
        s.records.evict();
    }
    if (draws != frames * minimumDraws(n, textures)) state.SkipWithError("the frames did not draw in the fewest draws");
    if (!s.placed()) state.SkipWithError("the sprites are not where their nodes place them");
    state.counters["draws_per_frame"] = static_cast<double>(draws) / static_cast<double>(frames);
    const auto perFrame = [&](uint64_t count) { return static_cast<double>(count) / static_cast<double>(frames); };
    state.counters["allocs_per_frame"] = perFrame(own);
    state.counters["cpu_us_per_frame"] = cpuTime * 1e6 / static_cast<double>(frames);
    state.counters["gl_us_per_frame"] = glTime * 1e6 / static_cast<double>(frames);
    state.counters["driver_allocs_per_frame"] = perFrame(driver);
    state.counters["process_allocs_per_frame"] = perFrame(process);
    state.counters["evicted_kb"] = static_cast<double>(s.records.bytes()) / 1024.0;
}
BENCHMARK(BM_SpriteFrame)
    ->Args({10000, 1})
    ->Args({10000, 4})
    ->Args({20000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The quads the plain loop uploads, drawn through the device as the flow's frame draws its batch: the
// target cleared, one blended draw of every quad with the sprite shaders and the first texture, in the
// camera's pixel units. llvmpipe's work for the draw (the vertices transformed, the quads binned and
// rasterised) goes through the caches between two iterations on both sides.
class QuadDraw {
public:
    explicit QuadDraw(uint32_t quads) : _quads(quads), _device(world().device) {
        _program = new Program();
        _program->init(_device, renderertest::kQuadVertexShader, kFragment);
        _program->link();
        _viewProjection.m[0] = 2.0f / kTarget;
        _viewProjection.m[5] = 2.0f / kTarget;
    }
    ~QuadDraw() { _program->release(); }
    QuadDraw(const QuadDraw&) = delete;
    QuadDraw& operator=(const QuadDraw&) = delete;

    void run(VertexBuffer* vertices, IndexBuffer* indices) {
        static const size_t kViewProjection = hashName("cc_matViewProj"), kWorld = hashName("cc_matWorld"),
                            kTexture = hashName("mainTexture");
        const Color4F black{0, 0, 0, 1};
        _device->setFrameBuffer(nullptr);
        _device->setViewport(0, 0, kTarget, kTarget);
        _device->clear(7, &black, 1, 0);
        _device->enableBlend();
        _device->setBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        _device->setProgram(_program);
        _device->setVertexBuffer(0, vertices, 0);
        _device->setIndexBuffer(indices);
        _device->setTexture(kTexture, world().textures[0], 0);
        _device->setUniformMat4(kViewProjection, _viewProjection.m);
        _device->setUniformMat4(kWorld, Mat4::IDENTITY.m);
        _device->draw(0, static_cast<int32_t>(_quads * 6));
    }

private:
    uint32_t _quads;
    DeviceGraphics* _device;
    Program* _program = nullptr;
    Mat4 _viewProjection;
};

// The same vertices and indices written by a plain loop from the sprites' own arrays (those of the
// scene the flow draws): positions and uvs copied, the node's opacity multiplied into the colour
// bytes, indices offset, both uploaded. Each sprite's records are asked for ahead, one link further
// per sprite: the assembler five sprites ahead, its render data list four, the render data three,
// the arrays two.
void BM_PlainSpriteLoop(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    SpriteScene& s = sharedScene(n, 1);
    s.frame();
    glFinish();
    std::vector<uint8_t> vertices(static_cast<size_t>(n) * 80);
    std::vector<uint16_t> indices(static_cast<size_t>(n) * 6);
    // The device's own buffers (as the flow's mesh buffers are), so that the device's record of what
    // is bound stays true for the frames of later benchmarks.
    auto* vertexBuffer = new VertexBuffer();
    vertexBuffer->init(world().device, VertexFormat::formatPosUvColor, GL_DYNAMIC_DRAW, vertices.data(),
                       vertices.size(), n * 4);
    auto* indexBuffer = new IndexBuffer();
    indexBuffer->init(world().device, GL_UNSIGNED_SHORT, GL_DYNAMIC_DRAW, indices.data(), indices.size() * 2,
                      n * 6);
    QuadDraw draw(n);
    DeviceGraphics* device = world().device;
    glGetError();
    s.records.evict();  // the first timed frame starts as every other does
    uint64_t draws = 0;
    uint64_t checksum = 0;
    double glTime = 0, cpuTime = 0;
    for (auto _ : state) {
        const double glBefore = g_glSeconds;
        const double start = threadSeconds();
        uint8_t* out = vertices.data();
        uint16_t* outIndices = indices.data();
        uint32_t vertexStart = 0;
        const std::vector<SimpleSprite2D*>& sprites = s.sprites;
        for (uint32_t i = 0; i < n; ++i) {
            if (i + 5 < n) __builtin_prefetch(sprites[i + 5]);
            if (i + 4 < n) __builtin_prefetch(sprites[i + 4]->getRenderDataList());
            if (i + 3 < n) __builtin_prefetch(sprites[i + 3]->getRenderDataList()->firstData());
            if (i + 2 < n) sprites[i + 2]->getRenderDataList()->firstData()->prefetchArrays();
            RenderData* data = sprites[i]->getRenderDataList()->getRenderData(0);
            const uint8_t* in = data->getVertices();
            const uint16_t* inIndices = reinterpret_cast<const uint16_t*>(data->getIndices());
            const uint32_t opacity = s.tree.opacity(i + 1);
            for (int v = 0; v < 4; ++v) {
                memcpy(out, in, 16);
                for (int c = 0; c < 4; ++c) out[16 + c] = static_cast<uint8_t>(in[16 + c] * opacity / 255);
                out += 20;
                in += 20;
            }
            for (int k = 0; k < 6; ++k) *outIndices++ = static_cast<uint16_t>(inIndices[k] + vertexStart);
            vertexStart += 4;
        }
        vertexBuffer->update(0, vertices.data(), vertices.size());
        indexBuffer->update(0, indices.data(), indices.size() * 2);
        // As each flow frame does, the quads are drawn.
        device->resetDrawCalls();
        draw.run(vertexBuffer, indexBuffer);
        draws += device->getDrawCalls();
        const double elapsed = threadSeconds() - start, inGl = g_glSeconds - glBefore;
        cpuTime += elapsed;
        glTime += inGl;
        state.SetIterationTime(elapsed - inGl);
        // As after each flow frame: GL's queue is drained and the scene's records evicted, outside
        // the timed part.
        glFinish();
        s.records.evict();
        checksum += indices.back() + vertices[vertices.size() - 1];
        benchmark::DoNotOptimize(checksum);
    }
    vertexBuffer->release();
    indexBuffer->release();
    if (checksum == 0) state.SkipWithError("the loop wrote nothing");
    if (draws != static_cast<uint64_t>(state.iterations()) || glGetError() != GL_NO_ERROR) state.SkipWithError("the quads were not drawn");
    if (!s.placed()) state.SkipWithError("the sprites are not where their nodes place them");
    const auto frames = static_cast<double>(state.iterations());
    state.counters["cpu_us_per_frame"] = cpuTime * 1e6 / frames;
    state.counters["gl_us_per_frame"] = glTime * 1e6 / frames;
}
BENCHMARK(BM_PlainSpriteLoop)->Arg(10000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Pixel time: 10,000 sprites of 64 x 64 pixels (each covering the whole target), to glFinish.
void BM_SpriteFramePixels(benchmark::State& state) {
    SpriteScene s(10000, 1, kTarget);
    s.frame();
    glFinish();
    for (auto _ : state) {
        const double start = wallSeconds();
        s.frame();
        glFinish();
        state.SetIterationTime(wallSeconds() - start);
    }
}
BENCHMARK(BM_SpriteFramePixels)->UseManualTime()->Unit(benchmark::kMillisecond);

// Building a tree of N proxies under one root (the units are made once, before the timing, as a
// scene layer keeps them; the proxies are released after each build, outside the timing).
void BM_BuildProxyTree(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    Tree tree(n);
    settleGarbage();
    size_t built = 0;
    for (auto _ : state) {
        tree.build();
        state.PauseTiming();
        // Every child is linked under the root.
        built += tree.root()->getChildren().size();
        tree.releaseProxies();
        state.ResumeTiming();
    }
    if (built != static_cast<size_t>(state.iterations()) * n) state.SkipWithError("the trees were not built");
}
BENCHMARK(BM_BuildProxyTree)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
