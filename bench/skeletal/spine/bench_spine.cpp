// Spine skeletons drawn by the engine on llvmpipe, on the runtime benchmark's skeleton (50 bones with
// keys on every bone, two IK constraints, four weighted meshes of 250 vertices):
// - a frame through the middleware manager's update and render passes (state update, apply, world
//   transforms, then vertices, colours and indices into the middleware mesh buffer and their upload)
//   against a plain loop doing the same key interpolation, bone, IK and vertex transforms and writing
//   and uploading the same vertices and indices;
// - the same frame of a cached player (baked frames copied into the mesh buffer), reported only;
// - heap allocations per steady frame of both: all of them (allocs_per_frame), those of the GL
//   driver's two uploads alone (upload_allocs) and the rest (engine_allocs_per_frame, expected 0).
// Times are CPU time of the calling thread (llvmpipe works on threads of its own).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/skeletal/spine-runtime/BenchSkeleton.h"
#include "bench/support/AllocationCounter.h"
#include "bench/support/BenchScene.h"
#include "bench/support/Clocks.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/Texture2D.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/gfx/VertexFormat.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/skeletal/spine/RuntimeGlue.h"
#include "engine/skeletal/spine/SkeletonAnimation.h"
#include "engine/skeletal/spine/SkeletonCacheAnimation.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"

namespace {

using bench::threadSeconds;
using engine::middleware::MiddlewareManager;
using namespace spinebench;

constexpr size_t kVertices = static_cast<size_t>(kMeshes * kVerticesPerMesh);
constexpr size_t kIndicesPerMesh = static_cast<size_t>((kVerticesPerMesh - 2) * 3);
constexpr size_t kIndices = kIndicesPerMesh * kMeshes;
constexpr size_t kStride = 20;  // x, y, u, v, colour

// The skeleton registered under "bench" with its page on a 2 x 2 white texture, once.
bool registerSkeleton() {
    static const bool registered = [] {
        bench::benchScene();
        std::vector<uint8_t> pixels(16, 255);
        engine::renderer::Texture::Options options;
        options.images.push_back({pixels.data(), pixels.size()});
        options.width = 2;
        options.height = 2;
        options.glInternalFormat = GL_RGBA;
        options.glFormat = GL_RGBA;
        options.glType = GL_UNSIGNED_BYTE;
        auto* native = new engine::renderer::Texture2D();
        native->init(engine::renderer::DeviceGraphics::getInstance(), options);
        auto* page = new engine::middleware::Texture2D();
        page->setNativeTexture(native);
        static spine::EngineTextureLoader textures;
        spine::setTextureLookupCallback([page](const char*) { return page; });
        auto* atlas = new spine::Atlas(kAtlas, static_cast<int>(sizeof kAtlas - 1), "", &textures);
        spine::setTextureLookupCallback(nullptr);
        auto* loader = new spine::EngineAtlasAttachmentLoader(atlas);
        spine::SkeletonJson json(loader);
        spine::SkeletonData* data = json.readSkeletonData(model().json.c_str());
        if (!data) return false;
        spine::SkeletonDataMgr::getInstance()->setSkeletonData("bench", data, atlas, loader, {});
        return true;
    }();
    return registered;
}

// What a frame left in the middleware buffer: every vertex and index, the positions where the
// plain loop puts them after as many frames.
bool meshBufferHoldsTheFrame(int frames, bool comparePositions) {
    engine::middleware::MeshBuffer* mesh = MiddlewareManager::getInstance()->getMeshBuffer(5);
    if (mesh->getVB().getCurPos() != kVertices * kStride || mesh->getIB().getCurPos() != kIndices * 2) return false;
    if (!comparePositions) return true;
    Plain plain(model());
    for (int i = 0; i < frames; ++i) plain.frame();
    std::vector<float> written(kVertices * 2);
    for (size_t v = 0; v < kVertices; ++v) std::memcpy(&written[v * 2], mesh->getVB().getBuffer() + v * kStride, 8);
    return sameVertices(written, plain.vertices);
}

// Steady frames of the manager's two passes: thread CPU time per frame and allocations per frame.
void runFrames(benchmark::State& state) {
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        const double start = threadSeconds();
        manager->update(kFrame);
        manager->render(kFrame);
        state.SetIterationTime(threadSeconds() - start);
    }
    const double perFrame =
        static_cast<double>(bench::allocations() - before) / static_cast<double>(state.iterations());
    // The GL driver allocates in each upload (the plain loop's frames show the same): the uploads of
    // the frame's buffers alone, and what is left for the engine.
    engine::middleware::MeshBuffer* mesh = manager->getMeshBuffer(5);
    constexpr int kUploads = 100;
    const uint64_t beforeUploads = bench::allocations();
    for (int i = 0; i < kUploads; ++i) {
        mesh->uploadIB();
        mesh->uploadVB();
    }
    const double uploads = static_cast<double>(bench::allocations() - beforeUploads) / kUploads;
    state.counters["allocs_per_frame"] = benchmark::Counter(perFrame);
    state.counters["upload_allocs"] = benchmark::Counter(uploads);
    state.counters["engine_allocs_per_frame"] = benchmark::Counter(perFrame - uploads);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kVertices));
}

// Binds the player to the bench node, plays `warmUp` frames, checks what the last one wrote, times
// steady frames; then unregisters and releases the player.
template <typename Player>
void measure(benchmark::State& state, Player* player, int warmUp, bool comparePositions) {
    bench::BenchScene& scene = bench::benchScene();
    player->bindNodeProxy(scene.node);
    player->setEffect(scene.effect);
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    for (int i = 0; i < warmUp; ++i) {
        manager->update(kFrame);
        manager->render(kFrame);
    }
    if (!meshBufferHoldsTheFrame(warmUp, comparePositions)) {
        state.SkipWithError("the frame is not in the mesh buffer as the plain loop writes it");
    } else {
        runFrames(state);
    }
    player->stopSchedule();
    player->release();
}

void BM_SkeletonFrame(benchmark::State& state) {
    if (!registerSkeleton()) {
        state.SkipWithError("the benchmark skeleton could not be read");
        return;
    }
    auto* animation = new spine::SkeletonAnimation();
    animation->initWithUUID("bench");
    animation->setAnimation(0, "anim", true);
    measure(state, animation, 90, true);
}
BENCHMARK(BM_SkeletonFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CachedSkeletonFrame(benchmark::State& state) {
    if (!registerSkeleton()) {
        state.SkipWithError("the benchmark skeleton could not be read");
        return;
    }
    auto* player = new spine::SkeletonCacheAnimation("bench", false);
    player->setAnimation("anim", true);
    // Two loops of the one-second animation: every frame is baked.
    measure(state, player, 120, false);
}
BENCHMARK(BM_CachedSkeletonFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The plain loop: the same bones and vertices, written with their texture coordinates and colour
// into the same 20-byte vertices, the meshes' indices moved past the earlier meshes' vertices, and
// both uploaded into GL buffers of the middleware's sizes.
void BM_PlainRenderFrame(benchmark::State& state) {
    bench::benchScene();
    engine::renderer::DeviceGraphics* device = engine::renderer::DeviceGraphics::getInstance();
    Plain plain(model());
    // Per mesh vertex: its texture coordinates; per mesh: its triangles (as the skeleton's JSON has them).
    std::vector<float> uvs;
    for (int v = 0; v < kVerticesPerMesh; ++v) {
        uvs.push_back((v % 16) / 16.0f);
        uvs.push_back((v / 16) / 16.0f);
    }
    std::vector<uint16_t> triangles;
    for (int v = 0; v + 2 < kVerticesPerMesh; ++v) {
        for (int k = 0; k < 3; ++k) triangles.push_back(static_cast<uint16_t>(v + k));
    }
    std::vector<uint8_t> vertices(kVertices * kStride);
    std::vector<uint16_t> indices(kIndices);
    auto* vb = new engine::renderer::VertexBuffer();
    vb->init(device, engine::renderer::VertexFormat::formatPosUvColor, GL_DYNAMIC_DRAW, nullptr, 0,
             engine::middleware::MeshBuffer::kMaxVertices);
    auto* ib = new engine::renderer::IndexBuffer();
    ib->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0,
             static_cast<uint32_t>(engine::middleware::MeshBuffer::kDefaultIndexBytes / 2));
    const uint8_t white[4] = {255, 255, 255, 255};
    auto frame = [&] {
        plain.animate();
        uint8_t* out = vertices.data();
        uint16_t* idx = indices.data();
        for (int m = 0; m < kMeshes; ++m) {
            const size_t first = static_cast<size_t>(m * kVerticesPerMesh);
            for (size_t v = 0; v < static_cast<size_t>(kVerticesPerMesh); ++v) {
                uint8_t* vertex = out + (first + v) * kStride;
                std::memcpy(vertex + 8, &uvs[v * 2], 8);
                std::memcpy(vertex + 16, white, 4);
            }
            for (size_t i = 0; i < kIndicesPerMesh; ++i) *idx++ = static_cast<uint16_t>(triangles[i] + first);
        }
        plain.writeVertices(reinterpret_cast<float*>(out), kStride / 4);
        ib->update(0, indices.data(), kIndices * 2);
        vb->update(0, vertices.data(), kVertices * kStride);
    };
    for (int i = 0; i < 90; ++i) frame();
    float x = 0;
    std::memcpy(&x, vertices.data() + (kVertices - 1) * kStride, 4);
    if (!std::isfinite(x) || indices.back() != kVertices - 1) state.SkipWithError("the plain frame was not written");
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        const double start = threadSeconds();
        frame();
        state.SetIterationTime(threadSeconds() - start);
    }
    // The GL driver's own (the uploads), for comparison with the engine's frames.
    state.counters["allocs_per_frame"] = benchmark::Counter(static_cast<double>(bench::allocations() - before) /
                                                            static_cast<double>(state.iterations()));
    benchmark::DoNotOptimize(vertices.data());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kVertices));
    vb->release();
    ib->release();
}
BENCHMARK(BM_PlainRenderFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
