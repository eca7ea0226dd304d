// The engine's DragonBones adapters on the benchmark armature (50 bones with keys on every bone, ten
// skinned meshes of 100 vertices; see BenchArmature.h).
// - Pose and vertices: a frame of the factory's world clock with the engine's slots (animation,
//   bones, slot hooks, the skinned local vertices and their bounds) against a plain loop doing the
//   same key interpolation, bone transforms and skinning. Both end on the same vertices (checked).
// - Update and render: a middleware manager frame (the factory's update, then its render: the
//   display's vertices transformed, coloured and written with their indices into the middleware
//   mesh buffer, one material, the buffers uploaded) against the plain loop writing and uploading
//   the same vertices and indices. Thread CPU time (llvmpipe works on threads of its own).
// - Heap allocations per steady frame, live and from baked frames, apart from the GL driver's in the
//   buffer uploads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/skeletal/dragonbones-runtime/BenchArmature.h"
#include "bench/support/AllocationCounter.h"
#include "bench/support/Clocks.h"
#include "bench/support/BenchScene.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/Texture2D.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/gfx/VertexFormat.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/MiddlewareMaterial.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/skeletal/dragonbones/EngineArmatureCacheDisplay.h"
#include "engine/skeletal/dragonbones/EngineArmatureDisplay.h"
#include "engine/skeletal/dragonbones/EngineFactory.h"
#include "engine/skeletal/dragonbones/EngineSlot.h"

namespace {

using namespace dbbench;
using dragonBones::Armature;
using dragonBones::EngineArmatureCacheDisplay;
using dragonBones::EngineArmatureDisplay;
using dragonBones::EngineFactory;
using dragonBones::EngineSlot;
using dragonBones::Matrix;
using dragonBones::SlotVertex;
using engine::middleware::MiddlewareManager;
namespace renderer = engine::renderer;

constexpr int kVertices = kMeshes * kMeshVertices;
constexpr int kIndices = kMeshes * kMeshIndices;
constexpr int kPage = 256;  // the atlas page: region "m<i>" at (25 i, 0), 25 x 25

// The shared bench scene (GL context, script engine, a node proxy with its custom assembler, a sprite
// effect), the atlas page and the factory holding the armature and its atlas.
struct World {
    renderer::NodeProxy* node = nullptr;
    renderer::CustomAssembler* assembler = nullptr;
    renderer::EffectVariant* effect = nullptr;
    engine::middleware::Texture2D* page = nullptr;
};

std::string atlasJson() {
    std::string regions;
    for (int m = 0; m < kMeshes; ++m) {
        regions += std::string(m ? "," : "") + "{\"name\":\"m" + std::to_string(m) + "\",\"x\":" +
                   std::to_string(25 * m) + ",\"y\":0,\"width\":25,\"height\":25}";
    }
    return "{\"name\":\"bench\",\"imagePath\":\"bench.png\",\"width\":" + std::to_string(kPage) +
           ",\"height\":" + std::to_string(kPage) + ",\"SubTexture\":[" + regions + "]}";
}

World& world() {
    static World* w = [] {
        auto* made = new World();
        bench::BenchScene& scene = bench::benchScene();
        made->node = scene.node;
        made->assembler = scene.assembler;
        made->effect = scene.effect;
        renderer::DeviceGraphics* device = renderer::DeviceGraphics::getInstance();

        std::vector<uint8_t> pixels(4 * 4 * 4, 255);
        renderer::Texture::Options options;
        options.images.push_back({pixels.data(), pixels.size()});
        options.glInternalFormat = GL_RGBA;
        options.glFormat = GL_RGBA;
        options.width = 4;
        options.height = 4;
        auto* native = new renderer::Texture2D();
        native->init(device, options);
        made->page = new engine::middleware::Texture2D();
        made->page->setNativeTexture(native);
        native->release();
        made->page->setPixelsWide(kPage);
        made->page->setPixelsHigh(kPage);

        EngineFactory* factory = EngineFactory::getFactory();
        const std::string atlas = atlasJson();
        if (!factory->parseDragonBonesDataByPath(json(), "bench") ||
            !factory->parseTextureAtlasData(atlas.c_str(), made->page, "bench")) {
            std::fprintf(stderr, "bench_dragonbones_display: the armature or its atlas did not read\n");
            std::exit(1);
        }
        return made;
    }();
    return *w;
}

// A live armature in the factory's world clock, drawn through the world's node.
struct LiveRig {
    EngineArmatureDisplay* display = nullptr;
    Armature* armature = nullptr;

    LiveRig() {
        World& w = world();
        EngineFactory* factory = EngineFactory::getFactory();
        display = factory->buildArmatureDisplay("rig", "bench", "", "bench");
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
        if (!display) return;
        armature = display->getArmature();
        display->bindNodeProxy(w.node);
        display->setEffect(w.effect);
        factory->add(armature);
        armature->getAnimation()->play("run");
    }
    ~LiveRig() {
        if (!armature) return;
        EngineFactory::getFactory()->remove(armature);
        display->dispose();
        EngineFactory::getFactory()->update(0);
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
    }
    float time() const { return armature->getAnimation()->getLastAnimationState()->getCurrentTime(); }
};

// The plain side: the bones posed from the keys, then per mesh its bones' matrices gathered and its
// vertices skinned into local vertices (y flipped) with their bounds, as the engine's slot keeps them.
struct PlainSlots {
    std::vector<Matrix> matrices;  // per bone
    std::vector<Matrix> meshMatrices;
    std::vector<SlotVertex> local = std::vector<SlotVertex>(kVertices);
    float bounds[kMeshes][4] = {};
    float time = 0;

    PlainSlots() {
        // Texture coordinates stay as set once, like the slot's.
        for (int m = 0; m < kMeshes; ++m) {
            for (int v = 0; v < kMeshVertices; ++v) {
                local[static_cast<size_t>(m * kMeshVertices + v)].u = static_cast<float>(v % kGrid) / (kGrid - 1);
                local[static_cast<size_t>(m * kMeshVertices + v)].v = static_cast<float>(v % kGrid) / (kGrid - 1);
            }
        }
    }

    __attribute__((noinline)) void pose() {
        poseBones(time, matrices);
        const Model& s = model();
        for (int mesh = 0; mesh < kMeshes; ++mesh) {
            const MeshModel& m = s.meshes[static_cast<size_t>(mesh)];
            meshMatrices.resize(m.bones.size());
            for (size_t i = 0; i < m.bones.size(); ++i) meshMatrices[i] = matrices[static_cast<size_t>(m.bones[i])];
            const int32_t* index = m.index.data();
            const float* w = m.weights.data();
            SlotVertex* out = local.data() + mesh * kMeshVertices;
            float minX = 0, minY = 0, maxX = 0, maxY = 0;
            for (int i = 0; i < kMeshVertices; ++i) {
                const int n = *index++;
                float x = 0, y = 0;
                for (int j = 0; j < n; ++j, w += 3) {
                    const Matrix& b = meshMatrices[static_cast<size_t>(*index++)];
                    x += w[0] * (b.a * w[1] + b.c * w[2] + b.tx);
                    y += w[0] * (b.b * w[1] + b.d * w[2] + b.ty);
                }
                out[i].x = x;
                out[i].y = -y;
                if (i == 0) {
                    minX = maxX = x;
                    minY = maxY = -y;
                } else {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, -y);
                    maxY = std::max(maxY, -y);
                }
            }
            bounds[mesh][0] = minX;
            bounds[mesh][1] = minY;
            bounds[mesh][2] = maxX - minX;
            bounds[mesh][3] = maxY - minY;
        }
    }

    void advance(float dt) {
        time = advanceLoop(time, dt);
        pose();
    }
};

// The engine slots' local vertices against the plain loop's at the rig's current time.
bool sameVertices(const LiveRig& rig) {
    PlainSlots plain;
    plain.time = rig.time();
    plain.pose();
    size_t at = 0;
    for (dragonBones::Slot* base : rig.armature->getSlots()) {
        auto* slot = static_cast<EngineSlot*>(base);
        if (slot->getVertexCount() != kMeshVertices) return false;
        for (int i = 0; i < kMeshVertices; ++i, ++at) {
            const SlotVertex& got = slot->getLocalVertices()[i];
            if (std::fabs(got.x - plain.local[at].x) > 0.05f || std::fabs(got.y - plain.local[at].y) > 0.05f) return false;
        }
    }
    return at == static_cast<size_t>(kVertices);
}

void BM_EngineSlotsFrame(benchmark::State& state) {
    LiveRig rig;
    if (!rig.armature) {
        state.SkipWithError("the armature did not build");
        return;
    }
    EngineFactory* factory = EngineFactory::getFactory();
    for (int i = 0; i < 120; ++i) factory->update(kDt);  // warm up, reach steady state
    const uint64_t before = bench::allocations();
    for (auto _ : state) factory->update(kDt);
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(bench::allocations() - before) /
                                                  static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * kVertices);
    if (!sameVertices(rig)) state.SkipWithError("the engine slots and the plain loop disagree");
}
BENCHMARK(BM_EngineSlotsFrame);

void BM_PlainSlotsFrame(benchmark::State& state) {
    PlainSlots plain;
    for (int i = 0; i < 120; ++i) plain.advance(kDt);
    for (auto _ : state) {
        plain.advance(kDt);
        benchmark::DoNotOptimize(plain.local.data());
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_PlainSlotsFrame);

// The mesh buffer holds the whole armature once, in one segment of the page's texture.
bool drawnOnce() {
    engine::middleware::MeshBuffer* mesh = MiddlewareManager::getInstance()->getMeshBuffer(5);
    const World& w = world();
    return mesh->getVB().getCurPos() == static_cast<size_t>(kVertices) * 20 &&
           mesh->getIB().getCurPos() == static_cast<size_t>(kIndices) * 2 && w.assembler->getIACount() == 1 &&
           w.assembler->getIA(0)->getCount() == kIndices;
}

void BM_UpdateAndRender(benchmark::State& state) {
    LiveRig rig;
    if (!rig.armature) {
        state.SkipWithError("the armature did not build");
        return;
    }
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    for (int i = 0; i < 120; ++i) {
        manager->update(kDt);
        manager->render(kDt);
    }
    for (auto _ : state) {
        const double start = bench::threadSeconds();
        manager->update(kDt);
        manager->render(kDt);
        state.SetIterationTime(bench::threadSeconds() - start);
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
    if (!drawnOnce()) state.SkipWithError("the armature was not written into the mesh buffer");
    else if (!sameVertices(rig)) state.SkipWithError("the engine slots and the plain loop disagree");
}
BENCHMARK(BM_UpdateAndRender)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The plain loop's frame and then what the display writes: per mesh its vertices transformed by the
// slot's matrix and coloured, copied after the previous ones, its indices offset by its first
// vertex; both uploaded into GL buffers of the mesh buffer's sizes.
void BM_PlainUpdateAndRender(benchmark::State& state) {
    const World& w = world();
    PlainSlots plain;
    std::vector<uint16_t> triangles;
    for (int y = 0; y + 1 < kGrid; ++y) {
        for (int x = 0; x + 1 < kGrid; ++x) {
            const int i = y * kGrid + x;
            for (int corner : {i, i + 1, i + kGrid, i + 1, i + kGrid + 1, i + kGrid})
                triangles.push_back(static_cast<uint16_t>(corner));
        }
    }
    std::vector<SlotVertex> worldVertices(kMeshVertices);
    std::vector<uint8_t> vertices(static_cast<size_t>(kVertices) * 20);
    std::vector<uint16_t> indices(kIndices);
    renderer::DeviceGraphics* device = renderer::DeviceGraphics::getInstance();
    auto* vb = new renderer::VertexBuffer();
    vb->init(device, renderer::VertexFormat::formatPosUvColor, GL_DYNAMIC_DRAW, nullptr, 0,
             engine::middleware::MeshBuffer::kMaxVertices);
    auto* ib = new renderer::IndexBuffer();
    ib->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0,
             engine::middleware::MeshBuffer::kDefaultIndexBytes / 2);
    const engine::Mat4 slotMatrix;  // a skinned mesh's slot matrix: identity
    auto frame = [&] {
        plain.advance(kDt);
        const float alpha = static_cast<float>(w.node->getRealOpacity()) / 255.0f * 255.0f;
        const uint8_t r = engine::renderer::middleware::colorByte(255.0f), a = engine::renderer::middleware::colorByte(alpha);
        uint8_t* out = vertices.data();
        uint16_t* idx = indices.data();
        for (int mesh = 0; mesh < kMeshes; ++mesh) {
            const SlotVertex* local = plain.local.data() + mesh * kMeshVertices;
            const float* m = slotMatrix.m;
            for (int i = 0; i < kMeshVertices; ++i) {
                const float x = local[i].x, y = local[i].y;
                SlotVertex& v = worldVertices[static_cast<size_t>(i)];
                v.x = m[0] * x + m[4] * y + m[12];
                v.y = m[1] * x + m[5] * y + m[13];
                v.r = v.g = v.b = r;
                v.a = a;
            }
            std::memcpy(out, worldVertices.data(), kMeshVertices * sizeof(SlotVertex));
            out += kMeshVertices * sizeof(SlotVertex);
            const auto offset = static_cast<uint16_t>(mesh * kMeshVertices);
            for (int i = 0; i < kMeshIndices; ++i) *idx++ = static_cast<uint16_t>(triangles[static_cast<size_t>(i)] + offset);
        }
        ib->update(0, indices.data(), indices.size() * 2);
        vb->update(0, vertices.data(), vertices.size());
    };
    for (int i = 0; i < 120; ++i) frame();
    for (auto _ : state) {
        const double start = bench::threadSeconds();
        frame();
        state.SetIterationTime(bench::threadSeconds() - start);
        benchmark::DoNotOptimize(vertices.data());
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
    vb->release();
    ib->release();
}
BENCHMARK(BM_PlainUpdateAndRender)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Heap allocations of steady middleware frames (update and render): counter "allocs" per frame. The
// GL driver allocates in buffer uploads (the plain loop's uploads do too): "upload_allocs" counts those
// of uploading the same buffers again after each frame, "own_allocs" is the difference.
template <typename Frame>
void countAllocations(benchmark::State& state, Frame frame) {
    for (int i = 0; i < 200; ++i) frame();  // past warm-up (and, baked, past the whole animation)
    engine::middleware::MeshBuffer* mesh = MiddlewareManager::getInstance()->getMeshBuffer(5);
    uint64_t allocations = 0, uploads = 0;
    for (auto _ : state) {
        const uint64_t before = bench::allocations();
        frame();
        const uint64_t after = bench::allocations();
        mesh->uploadIB();
        mesh->uploadVB();
        allocations += after - before;
        uploads += bench::allocations() - after;
    }
    const auto frames = static_cast<double>(state.iterations());
    state.counters["allocs"] = static_cast<double>(allocations) / frames;
    state.counters["upload_allocs"] = static_cast<double>(uploads) / frames;
    state.counters["own_allocs"] = (static_cast<double>(allocations) - static_cast<double>(uploads)) / frames;
}

void managerFrame() {
    MiddlewareManager::getInstance()->update(kDt);
    MiddlewareManager::getInstance()->render(kDt);
}

void BM_LiveFrameAllocations(benchmark::State& state) {
    LiveRig rig;
    if (!rig.armature) {
        state.SkipWithError("the armature did not build");
        return;
    }
    countAllocations(state, managerFrame);
    if (!drawnOnce()) state.SkipWithError("the armature was not written into the mesh buffer");
}
BENCHMARK(BM_LiveFrameAllocations)->Unit(benchmark::kMicrosecond);

void BM_CachedFrameAllocations(benchmark::State& state) {
    World& w = world();
    auto* cached = new EngineArmatureCacheDisplay("rig", "bench", "bench", false);
    cached->bindNodeProxy(w.node);
    cached->setEffect(w.effect);
    cached->playAnimation("run", 0);
    countAllocations(state, managerFrame);
    const auto* record = cached->getCache() ? cached->getCache()->getAnimationData("run") : nullptr;
    if (!record || !record->complete) state.SkipWithError("the animation was not baked to its end");
    else if (!drawnOnce()) state.SkipWithError("the baked frame was not written into the mesh buffer");
    cached->dispose();
    cached->release();
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
}
BENCHMARK(BM_CachedFrameAllocations)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
