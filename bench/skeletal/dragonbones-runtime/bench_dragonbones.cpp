// DragonBones runtime benchmarks.
// - A frame of a 50-bone armature with keys on every bone (translate, rotate, scale) and ten
//   skinned meshes of 100 vertices (two bones each): the runtime (world clock advance, animation,
//   bones, slot updates, the skinned vertices the adapter computes in its mesh hook) against a
//   plain loop doing the same key interpolation and bone and vertex transforms. Both sides end on
//   the same vertices (checked). Heap allocations per frame once running are counted.
// - Reading the same armature from JSON against rapidjson parsing the text into a document (with
//   the iterative parser the runtime uses), and from its binary twin.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "bench/skeletal/dragonbones-runtime/BenchArmature.h"
#include "bench/support/AllocationCounter.h"
#include "engine/skeletal/dragonbones-runtime/DragonBonesHeaders.h"
#include "tests/skeletal/dragonbones-runtime/support/DbbinEncoder.h"

namespace {

using namespace dragonBones;
using namespace dbbench;

// --- The vertex transforms, shared by both sides so that they do the same work. ----------------

// One function, never inlined: both sides run the same code. Skinned vertices: per vertex an influence count, then per influence an index into `matrices`;
// per influence weight, x, y (the vertex in the bone's bind space) in `weights`.
__attribute__((noinline)) void skin(int count, const int32_t* index, const float* weights, const Matrix* matrices, float* out) {
    for (int i = 0; i < count; ++i) {
        const int n = *index++;
        float x = 0, y = 0;
        for (int j = 0; j < n; ++j, weights += 3) {
            const Matrix& m = matrices[*index++];
            x += weights[0] * (m.a * weights[1] + m.c * weights[2] + m.tx);
            y += weights[0] * (m.b * weights[1] + m.d * weights[2] + m.ty);
        }
        out[i * 2] = x;
        out[i * 2 + 1] = y;
    }
}

// --- The runtime side: a slot that does what the adapter's mesh hook does. ---------------------

class BenchSlot : public Slot {
    DRAGONBONES_POOLED_CLASS(BenchSlot)

public:
    std::vector<float> out;  // x, y per vertex, armature space
    std::vector<Matrix> matrices;

protected:
    void onDisplayAttached() override {}
    void onDisplayDetached() override {}
    void rebuildFrameGeometry() override {
        const VerticesData* data = _deformVertices ? _deformVertices->meshData : nullptr;
        if (data) out.resize(static_cast<std::size_t>(data->data->intArray[data->offset]) * 2);
    }
    void updateMeshVertices() override {
        const VerticesData* data = _deformVertices->meshData;
        const WeightData* weight = data->weight;
        if (!weight) return;
        const int32_t* ints = data->data->intArray.data();
        const float* floats = data->data->floatArray.data();
        const int count = ints[data->offset];
        const float scale = _armature->getArmatureData()->scale;
        std::size_t at = weight->offset;
        const float* w = floats + ints[at + 1];
        at += 2 + static_cast<std::size_t>(ints[at]);
        // The mesh's bones' matrices side by side, the data's scale folded into them (a missing
        // bone weighs nothing).
        const std::vector<Bone*>& bones = _deformVertices->bones;
        matrices.resize(bones.size());
        for (std::size_t i = 0; i < bones.size(); ++i) {
            Matrix& m = matrices[i];
            m = bones[i] ? bones[i]->globalTransformMatrix : Matrix(0, 0, 0, 0, 0, 0);
            m.a *= scale;
            m.b *= scale;
            m.c *= scale;
            m.d *= scale;
        }
        const std::vector<float>& deform = _deformVertices->offsets;
        if (deform.empty()) {
            skin(count, ints + at, w, matrices.data(), out.data());
            return;
        }
        // Deform offsets are in the bone's space, not scaled: (scale x local + offset).
        const int32_t* index = ints + at;
        const float* offsets = deform.data();
        for (int i = 0; i < count; ++i) {
            const int n = *index++;
            float x = 0, y = 0;
            for (int j = 0; j < n; ++j, w += 3, offsets += 2) {
                const Matrix& m = matrices[static_cast<std::size_t>(*index++)];
                const float lx = w[1] + offsets[0] / scale, ly = w[2] + offsets[1] / scale;
                x += w[0] * (m.a * lx + m.c * ly + m.tx);
                y += w[0] * (m.b * lx + m.d * ly + m.ty);
            }
            out[static_cast<std::size_t>(i) * 2] = x;
            out[static_cast<std::size_t>(i) * 2 + 1] = y;
        }
    }
    void updateLocalMatrix() override {}
    void resetLocalMatrix() override {}
    void syncVisible() override {}
    void propagateBlendMode() override {}
    void updateColorBytes() override {}
};

class BenchFactory : public BaseFactory {
public:
    BenchFactory() { _dragonBones = new DragonBones(nullptr); }
    ~BenchFactory() override {
        clear(true);
        delete _dragonBones;
    }
    DragonBones* runtime() const { return _dragonBones; }

protected:
    TextureAtlasData* makeTextureAtlasData(TextureAtlasData* data, void*) override { return data; }
    Armature* makeArmature(const BuildPackage& package) override {
        Armature* armature = BaseObject::takeFromPool<Armature>();
        armature->init(package.armature, nullptr, nullptr, _dragonBones);
        return armature;
    }
    Slot* makeSlot(const BuildPackage&, const SlotData* slotData, Armature* armature) override {
        auto* slot = BaseObject::takeFromPool<BenchSlot>();
        slot->init(slotData, armature, slot, slot);
        return slot;
    }
};

// --- The plain side: the same keys, bones and vertices in flat arrays. -------------------------

struct Plain {
    std::vector<float> out;        // all meshes' vertices, x, y
    std::vector<Matrix> matrices;  // per bone
    std::vector<Matrix> meshMatrices;
    float time = 0;

    // Pose at `time` seconds into the looping animation.
    __attribute__((noinline)) void pose() {
        const Model& s = model();
        poseBones(time, matrices);
        out.resize(static_cast<std::size_t>(kMeshes * kGrid * kGrid) * 2);
        // Each mesh gathers its bones' matrices, then skins its vertices (as the slot does).
        for (int mesh = 0; mesh < kMeshes; ++mesh) {
            const MeshModel& m = s.meshes[static_cast<std::size_t>(mesh)];
            meshMatrices.resize(m.bones.size());
            for (std::size_t i = 0; i < m.bones.size(); ++i) meshMatrices[i] = matrices[static_cast<std::size_t>(m.bones[i])];
            skin(kGrid * kGrid, m.index.data(), m.weights.data(), meshMatrices.data(),
                 out.data() + static_cast<std::size_t>(mesh * kGrid * kGrid) * 2);
        }
    }

    void advance(float dt) {
        time = advanceLoop(time, dt);
        pose();
    }
};

struct Rig {
    std::unique_ptr<BenchFactory> factory = std::make_unique<BenchFactory>();
    Armature* armature = nullptr;

    Rig() {
        factory->parseDragonBonesData(json().data(), json().size(), "bench");
        armature = factory->buildArmature("rig", "bench");
        if (!armature) return;
        factory->getClock()->add(armature);
        armature->getAnimation()->play("run");
    }
    ~Rig() {
        if (armature) armature->dispose();
        factory->runtime()->advanceTime(0);
    }
    // The slots' vertices, in slot order, like Plain::out.
    std::vector<float> vertices() const {
        std::vector<float> all;
        for (Slot* slot : armature->getSlots()) {
            const auto& out = static_cast<BenchSlot*>(slot)->out;
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }
};

void BM_DragonBonesFrame(benchmark::State& state) {
    Rig rig;
    if (!rig.armature) {
        state.SkipWithError("the armature did not build");
        return;
    }
    for (int i = 0; i < 120; ++i) rig.factory->runtime()->advanceTime(kDt);  // warm up, reach steady state
    const uint64_t before = bench::allocations();
    for (auto _ : state) rig.factory->runtime()->advanceTime(kDt);
    const uint64_t made = bench::allocations() - before;
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * kMeshes * kGrid * kGrid);

    // The runtime's vertices against the plain loop's at the same time.
    Plain plain;
    plain.time = rig.armature->getAnimation()->getLastAnimationState()->getCurrentTime();
    plain.pose();
    const std::vector<float> got = rig.vertices();
    if (got.size() != plain.out.size()) {
        state.SkipWithError("vertex counts differ");
        return;
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::fabs(got[i] - plain.out[i]) > 0.05f) {
            state.SkipWithError("the runtime and the plain loop disagree");
            return;
        }
    }
}
BENCHMARK(BM_DragonBonesFrame);

void BM_PlainFrame(benchmark::State& state) {
    Plain plain;
    for (int i = 0; i < 120; ++i) plain.advance(kDt);
    for (auto _ : state) {
        plain.advance(kDt);
        benchmark::DoNotOptimize(plain.out.data());
    }
    state.SetItemsProcessed(state.iterations() * kMeshes * kGrid * kGrid);
}
BENCHMARK(BM_PlainFrame);

void BM_ParseJson(benchmark::State& state) {
    JSONDataParser parser;
    for (auto _ : state) {
        DragonBonesData* data = parser.parseDragonBonesData(json().data(), json().size());
        if (!data) {
            state.SkipWithError(parser.getLastError().c_str());
            return;
        }
        benchmark::DoNotOptimize(data->intArray.data());
        data->returnToPool();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json().size()));
}
BENCHMARK(BM_ParseJson);

void BM_RapidJsonDocument(benchmark::State& state) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseIterativeFlag>(json().data(), json().size());
        if (document.HasParseError()) {
            state.SkipWithError("rapidjson failed");
            return;
        }
        benchmark::DoNotOptimize(&document);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json().size()));
}
BENCHMARK(BM_RapidJsonDocument);

void BM_ParseDbbin(benchmark::State& state) {
    const std::string binary = dbtest::encodeDbbin(json());
    BinaryDataParser parser;
    for (auto _ : state) {
        DragonBonesData* data = parser.parseDragonBonesData(binary.data(), binary.size());
        if (!data) {
            state.SkipWithError(parser.getLastError().c_str());
            return;
        }
        benchmark::DoNotOptimize(data->intArray.data());
        data->returnToPool();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(binary.size()));
}
BENCHMARK(BM_ParseDbbin);

}  // namespace

BENCHMARK_MAIN();
