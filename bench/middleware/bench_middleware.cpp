// The middleware on llvmpipe: a particle render pass over 10,000 live particles against a plain loop
// doing the same arithmetic and writing the same quads (both upload what they wrote, indices then
// vertices); heap allocations of steady frames with emissions and deaths; runs of floats written through
// an IOBuffer against stores through a raw pointer, and growth from 1 KB to 1, 2 and 4 MB; the label's
// fill of 1,000 glyphs against a plain quad loop, and the memory of one label page. Times are CPU time of
// the calling thread (llvmpipe works on threads of its own).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/support/AllocationCounter.h"
#include "bench/support/BenchScene.h"
#include "bench/support/Clocks.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/Texture2D.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/gfx/VertexFormat.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/MiddlewareBuffer.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/ParticleSimulator.h"
#include "engine/text/LabelRenderer.h"

using namespace engine;
using namespace engine::renderer;

namespace {

using bench::threadSeconds;

constexpr int kParticles = 10000;
const std::vector<float> kUVs = {0, 1, 1, 1, 0, 0, 1, 0};

ParticleSimulator* makeSystem(float life) {
    bench::BenchScene& w = bench::benchScene();
    auto* ps = new ParticleSimulator();
    ps->bindNodeProxy(w.node);
    ps->setEffect(w.effect);
    ps->updateUVs(kUVs);
    ps->setStartColorVar(0, 0, 0, 0);
    ps->setEndColorVar(0, 0, 0, 0);
    ps->setStartColor(255, 255, 255, 255);
    ps->setEndColor(0, 0, 0, 0);
    ps->set_life(life);
    ps->set_startSize(4);
    ps->set_endSize(1);
    ps->set_speed(50);
    ps->set_angle(90);
    ps->set_radialAccel(5);
    ps->set_tangentialAccel(5);
    ps->setGravity(0, -10, 0);
    ps->onEnable();
    return ps;
}

// One render pass of the manager over 10,000 long-lived particles, no emission.
void BM_ParticleRender(benchmark::State& state) {
    ParticleSimulator* ps = makeSystem(1e6f);
    for (int i = 0; i < kParticles; ++i) ps->emitParticle(Vec3(static_cast<float>(i % 100), 0, 0));
    middleware::MiddlewareManager* manager = middleware::MiddlewareManager::getInstance();
    for (int i = 0; i < 3; ++i) manager->render(0.016f);
    for (auto _ : state) {
        const double start = threadSeconds();
        manager->render(0.016f);
        state.SetIterationTime(threadSeconds() - start);
    }
    if (manager->getMeshBuffer(5)->getVB().getCurPos() != static_cast<size_t>(kParticles) * 80) state.SkipWithError("not written");
    ps->onDisable();
    ps->release();
}
BENCHMARK(BM_ParticleRender)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same arithmetic over an array of the same records, writing the same quads and uploading them.
void BM_ParticleLoopBaseline(benchmark::State& state) {
    bench::benchScene();
    std::vector<Particle> particles(kParticles);
    for (int i = 0; i < kParticles; ++i) {
        Particle& p = particles[i];
        p.position = Vec3(0, 0, 0);
        p.startPosition = Vec3(static_cast<float>(i % 100), 0, 0);
        p.color = Color4B(255, 255, 255, 255);
        p.size = 4;
        p.timeToLive = 1e6f;
        p.direction = Vec3(0, 50, 0);
        p.radialAccel = 5;
        p.tangentialAccel = 5;
    }
    std::vector<uint8_t> vertices(kParticles * 80);
    std::vector<uint16_t> indices(kParticles * 6);
    auto* vb = new VertexBuffer();
    vb->init(DeviceGraphics::getInstance(), VertexFormat::formatPosUvColor, GL_DYNAMIC_DRAW, nullptr, 0, 65535);
    auto* ib = new IndexBuffer();
    ib->init(DeviceGraphics::getInstance(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, 512000);
    const float gravityY = -10, dt = 0.016f;
    uint64_t uploadAllocations = 0, frames = 0;
    for (auto _ : state) {
        const double start = threadSeconds();
        uint8_t* out = vertices.data();
        uint16_t* idx = indices.data();
        for (int i = 0; i < kParticles; ++i) {
            Particle& p = particles[i];
            p.timeToLive -= dt;
            float nx = 0, ny = 0, nz = 0;
            if (p.position.x != 0 || p.position.y != 0) {
                const Vec3& q = p.position;
                const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
                nx = p.position.x / len;
                ny = p.position.y / len;
                nz = p.position.z / len;
            }
            p.direction.x += (nx * p.radialAccel - ny * p.tangentialAccel) * dt;
            p.direction.y += (ny * p.radialAccel + nx * p.tangentialAccel + gravityY) * dt;
            p.direction.z += (nz * p.radialAccel + nz * p.tangentialAccel) * dt;
            p.position.x += p.direction.x * dt;
            p.position.y += p.direction.y * dt;
            p.position.z += p.direction.z * dt;
            for (int c = 0; c < 4; ++c) {
                uint8_t* channel = &p.color.r + c;
                *channel = static_cast<uint8_t>(std::min(std::max(*channel + p.colorChange[c] * dt, 0.0f), 255.0f));
            }
            p.size = std::max(p.size + p.sizeChange * dt, 0.0f);
            p.rotation += p.rotationChange * dt;
            const double x = p.position.x + p.startPosition.x, y = p.position.y + p.startPosition.y;
            const double theta = p.rotation * -0.017453292;
            const double c = std::cos(theta), s = std::sin(theta), h = p.size / 2.0;
            const double corners[4][2] = {{-h, -h}, {h, -h}, {-h, h}, {h, h}};
            for (int k = 0; k < 4; ++k) {
                const float v[4] = {static_cast<float>(corners[k][0] * c - corners[k][1] * s + x),
                                    static_cast<float>(corners[k][0] * s + corners[k][1] * c + y), kUVs[2 * k],
                                    kUVs[2 * k + 1]};
                memcpy(out, v, 16);
                memcpy(out + 16, &p.color, 4);
                out += 20;
            }
            const auto b = static_cast<uint16_t>(4 * i);
            const uint16_t q[6] = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                                   static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 3),
                                   static_cast<uint16_t>(b + 2)};
            memcpy(idx, q, sizeof q);
            idx += 6;
        }
        const uint64_t before = bench::allocations();
        ib->update(0, indices.data(), indices.size() * 2);
        vb->update(0, vertices.data(), vertices.size());
        uploadAllocations += bench::allocations() - before;
        ++frames;
        state.SetIterationTime(threadSeconds() - start);
        benchmark::DoNotOptimize(vertices.data());
    }
    state.counters["upload_allocs"] = static_cast<double>(uploadAllocations) / static_cast<double>(frames);
    vb->release();
    ib->release();
}
BENCHMARK(BM_ParticleLoopBaseline)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Steady frames with emissions and deaths: heap allocations per frame (counter "allocs").
void BM_ParticleSteadyFrameAllocations(benchmark::State& state) {
    ParticleSimulator* ps = makeSystem(0.5f);
    ps->set_emissionRate(2000);
    ps->set_totalParticles(5000);
    ps->reset();
    middleware::MiddlewareManager* manager = middleware::MiddlewareManager::getInstance();
    for (int i = 0; i < 200; ++i) manager->render(0.016f);  // past warm-up: births and deaths balance
    uint64_t allocations = 0, frames = 0;
    for (auto _ : state) {
        const uint64_t before = bench::allocations();
        manager->render(0.016f);
        allocations += bench::allocations() - before;
        ++frames;
    }
    if (ps->getParticleCount() == 0) state.SkipWithError("no particles");
    state.counters["allocs"] = static_cast<double>(allocations) / static_cast<double>(frames);
    ps->onDisable();
    ps->release();
}
BENCHMARK(BM_ParticleSteadyFrameAllocations)->Unit(benchmark::kMicrosecond);

// ---- IOBuffer ----

// 1,000,000 floats from a source array, in runs of one quad's vertex words (4 x 5): through the IOBuffer's
// batch write (one bounds check per run) and through a raw pointer, in one 4 MB pass; through the
// IOBuffer's single checked writes (watched) and a raw pointer, in 20 passes over 200 KB. Each side's
// destination is written once before timing, and its contents checked afterwards.
//
// The single checked writes are bound by their check per value on the core; over 4 MB, the raw stores
// they were compared with are bound by the bandwidth the machine's shared cache has left (8 MB through
// it per iteration), so their ratio followed the other cores' work: 4.3x on a quiet machine, 6-8x while
// builds ran. Both sides of that pair write 20 passes of 200 KB from a 200 KB source instead, all in
// the core's own cache. The batch writes and their raw stores both move data at the shared cache's
// bandwidth, and keep their one 4 MB pass.
constexpr size_t kFloats = 1000000;
constexpr size_t kPassFloats = 50000;  // the in-cache passes
constexpr size_t kRun = 20;
static_assert(kFloats % kPassFloats == 0 && kPassFloats % kRun == 0, "whole passes of whole runs");

const std::vector<float>& sourceFloats() {
    static const std::vector<float> source = [] {
        std::vector<float> values(kFloats);
        for (size_t i = 0; i < kFloats; ++i) values[i] = static_cast<float>(i) * 0.5f;
        return values;
    }();
    return source;
}

// kFloats in passes of `floats` (the buffer reset before each).
template <typename Write>
void ioBufferFloats(benchmark::State& state, size_t floats, Write write) {
    const float* source = sourceFloats().data();
    middleware::IOBuffer buffer(floats * 4);
    write(buffer, source, floats);  // pages touched before timing
    for (auto _ : state) {
        for (size_t pass = 0; pass < kFloats / floats; ++pass) {
            buffer.reset();
            write(buffer, source, floats);
            benchmark::DoNotOptimize(buffer.getBuffer());
            benchmark::ClobberMemory();
        }
    }
    const bool written = !buffer.isOutRange() && buffer.getCurPos() == floats * 4;
    if (!written || memcmp(buffer.getBuffer(), source, floats * 4) != 0) state.SkipWithError("not written");
}

void BM_IOBufferWriteFloats(benchmark::State& state) {
    ioBufferFloats(state, kFloats, [](middleware::IOBuffer& buffer, const float* source, size_t floats) {
        for (size_t r = 0; r < floats; r += kRun) buffer.writeFloats(source + r, kRun);
    });
}
BENCHMARK(BM_IOBufferWriteFloats)->Unit(benchmark::kMicrosecond);

void BM_IOBufferWriteFloat32Each(benchmark::State& state) {
    ioBufferFloats(state, kPassFloats, [](middleware::IOBuffer& buffer, const float* source, size_t floats) {
        for (size_t r = 0; r < floats; r += kRun)
            for (size_t k = 0; k < kRun; ++k) buffer.writeFloat32(source[r + k]);
    });
}
BENCHMARK(BM_IOBufferWriteFloat32Each)->Unit(benchmark::kMicrosecond);

void rawPointerStores(benchmark::State& state, size_t floats) {
    const float* source = sourceFloats().data();
    std::vector<float> buffer(floats);
    auto write = [&] {
        float* out = buffer.data();
        for (size_t r = 0; r < floats; r += kRun)
            for (size_t k = 0; k < kRun; ++k) *out++ = source[r + k];
    };
    write();
    for (auto _ : state) {
        for (size_t pass = 0; pass < kFloats / floats; ++pass) {
            write();
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
        }
    }
    if (memcmp(buffer.data(), source, floats * 4) != 0) state.SkipWithError("not written");
}

void BM_RawPointerStores(benchmark::State& state) { rawPointerStores(state, kFloats); }
BENCHMARK(BM_RawPointerStores)->Unit(benchmark::kMicrosecond);

void BM_RawPointerStoresInCache(benchmark::State& state) { rawPointerStores(state, kPassFloats); }
BENCHMARK(BM_RawPointerStoresInCache)->Unit(benchmark::kMicrosecond);

// Growth in 80-byte writes from 1 KB to the argument's size (checkSpace keeping contents): buffers grow
// in 1 KB steps, so every step copies the whole buffer and the bytes copied grow with the square of the
// size (8 MB would copy about 32 GB). Reported: time and MB copied, for 1, 2 and 4 MB.
void BM_IOBufferGrowth(benchmark::State& state) {
    const size_t target = static_cast<size_t>(state.range(0)) << 10;
    uint8_t record[80] = {};
    size_t copied = 0;
    for (auto _ : state) {
        middleware::IOBuffer buffer(1024);
        size_t capacity = buffer.getCapacity();
        copied = 0;
        while (buffer.getCurPos() + 80 <= target) {
            buffer.checkSpace(80, true);
            if (buffer.getCapacity() != capacity) {
                copied += capacity;
                capacity = buffer.getCapacity();
            }
            buffer.writeBytes(record, 80);
        }
        benchmark::DoNotOptimize(buffer.getBuffer());
        if (buffer.isOutRange() || buffer.getCurPos() + 80 <= target) state.SkipWithError("not grown");
    }
    state.counters["MB_copied"] = static_cast<double>(copied) / (1 << 20);
}
BENCHMARK(BM_IOBufferGrowth)->Arg(1024)->Arg(2048)->Arg(4096)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// ---- Label fill ----

constexpr int kGlyphs = 1000;

struct Glyphs {
    std::vector<Rect> areas, uvs;
    Glyphs() {
        for (int i = 0; i < kGlyphs; ++i) {
            areas.emplace_back(static_cast<float>(i % 80) * 7, static_cast<float>(i / 80) * 12, 6, 11);
            uvs.emplace_back(static_cast<float>(i % 32) / 32, 0, 1.0f / 32, 1.0f / 32);
        }
    }
};

// The fill's share of a label's render: its quads into the page mesh, indices, both uploads and the
// input assembler (layout excluded).
void BM_LabelFill(benchmark::State& state) {
    bench::benchScene();
    Glyphs glyphs;
    auto* texture = new Texture2D();
    auto* assembler = new CustomAssembler();
    TextRenderGroup group;
    const Color4B white(255, 255, 255, 255);
    for (auto _ : state) {
        const double start = threadSeconds();
        group.reset();
        assembler->reset();
        group.reserve(texture, kGlyphs);
        for (int i = 0; i < kGlyphs; ++i) group.addAtlasQuad(texture, glyphs.areas[i], glyphs.uvs[i], white, false);
        group.fillAssembler(assembler, 0, nullptr);
        state.SetIterationTime(threadSeconds() - start);
    }
    if (assembler->getIACount() != 1 || assembler->getIA(0)->getCount() != kGlyphs * 6) state.SkipWithError("not filled");
    size_t bytes = 0;
    for (const auto& item : group.getItems())
        bytes += item->getMeshBuffer()->getVB().getCapacity() + item->getMeshBuffer()->getIB().getCapacity();
    state.counters["page_KB"] = static_cast<double>(bytes) / 1024;  // CPU copy; GL holds as much again
    assembler->release();
    texture->release();
}
BENCHMARK(BM_LabelFill)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LabelQuadLoop(benchmark::State& state) {
    bench::benchScene();
    Glyphs glyphs;
    std::vector<uint8_t> vertices(kGlyphs * 80);
    std::vector<uint16_t> indices(kGlyphs * 6);
    auto* vb = new VertexBuffer();
    vb->init(DeviceGraphics::getInstance(), VertexFormat::formatPosUvColor, GL_DYNAMIC_DRAW, nullptr, 0, kGlyphs * 4);
    auto* ib = new IndexBuffer();
    ib->init(DeviceGraphics::getInstance(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, kGlyphs * 6);
    const Color4B white(255, 255, 255, 255);
    for (auto _ : state) {
        const double start = threadSeconds();
        uint8_t* out = vertices.data();
        for (int i = 0; i < kGlyphs; ++i) {
            const Rect& a = glyphs.areas[i];
            const Rect& t = glyphs.uvs[i];
            const float v[4][4] = {{a.getMinX(), a.getMaxY(), t.getMinX(), t.getMinY()},
                                   {a.getMaxX(), a.getMaxY(), t.getMaxX(), t.getMinY()},
                                   {a.getMinX(), a.getMinY(), t.getMinX(), t.getMaxY()},
                                   {a.getMaxX(), a.getMinY(), t.getMaxX(), t.getMaxY()}};
            for (int k = 0; k < 4; ++k) {
                memcpy(out, v[k], 16);
                memcpy(out + 16, &white, 4);
                out += 20;
            }
            const auto b = static_cast<uint16_t>(4 * i);
            const uint16_t q[6] = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                                   static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 3),
                                   static_cast<uint16_t>(b + 2)};
            memcpy(indices.data() + 6 * i, q, sizeof q);
        }
        ib->update(0, indices.data(), indices.size() * 2);
        vb->update(0, vertices.data(), vertices.size());
        state.SetIterationTime(threadSeconds() - start);
    }
    vb->release();
    ib->release();
}
BENCHMARK(BM_LabelQuadLoop)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
