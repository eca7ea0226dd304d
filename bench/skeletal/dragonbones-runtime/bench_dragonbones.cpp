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

#include "bench/support/AllocationCounter.h"
#include "engine/skeletal/dragonbones-runtime/DragonBonesHeaders.h"
#include "tests/skeletal/dragonbones-runtime/support/DbbinEncoder.h"

namespace {

using namespace dragonBones;

constexpr int kBones = 50;
constexpr int kChains = 7;
constexpr int kMeshes = 10;
constexpr int kGrid = 10;  // 10 x 10 vertices per mesh
constexpr int kFrames = 30;
constexpr unsigned kFrameRate = 30;
constexpr float kDt = 1.0f / 60.0f;
const float kDegRad = 3.14159265358979323846f / 180.0f;

// --- The armature, described once; JSON is written from it and the plain loop reads it. -------

struct Channel {
    float from, mid;  // values at frames 0 and 30 are `from`, at frame 15 `mid`
};

struct BoneModel {
    int parent;
    float x, y, rotation;  // degrees
    Channel tx, ty, rotate, scale;
};

struct Influence {
    int bone;
    float weight;
    float x, y;  // the vertex in the bone's bind space
};

// A mesh's skinning in the runtime's layout: its bones (in order of first use), per vertex an
// influence count and positions in that bone list; per influence weight, x, y.
struct MeshModel {
    std::vector<int> bones;
    std::vector<int32_t> index;
    std::vector<float> weights;
};

struct Model {
    std::vector<BoneModel> bones;
    std::vector<MeshModel> meshes;
    std::vector<std::vector<float>> vertices;            // per mesh: x, y pairs (bind = armature space)
    std::vector<std::vector<Influence>> influences;      // per mesh: two per vertex
};

Model makeModel() {
    Model model;
    model.bones.push_back({-1, 0, 0, 0, {0, 10}, {0, 4}, {0, 6}, {1, 1.05f}});
    for (int i = 1; i < kBones; ++i) {
        const int chain = (i - 1) / kChains, depth = (i - 1) % kChains;
        BoneModel bone;
        bone.parent = depth == 0 ? 0 : i - 1;
        bone.x = 30;
        bone.y = depth == 0 ? static_cast<float>(chain - 3) * 20 : 0;
        bone.rotation = depth == 0 ? 0 : 5;
        bone.tx = {0, static_cast<float>(5 + i % 3)};
        bone.ty = {0, static_cast<float>(i % 5 - 2)};
        bone.rotate = {0, static_cast<float>(10 + i % 7)};
        bone.scale = {1, 1.1f};
        model.bones.push_back(bone);
    }
    for (int m = 0; m < kMeshes; ++m) {
        std::vector<float> vertices;
        std::vector<Influence> influences;
        for (int v = 0; v < kGrid * kGrid; ++v) {
            vertices.push_back(static_cast<float>(10 * (v % kGrid) + 15 * m));
            vertices.push_back(static_cast<float>(10 * (v / kGrid) - 50));
            const int a = 1 + (m * 5 + v % 5) % (kBones - 1);
            const float x = vertices[vertices.size() - 2], y = vertices.back();
            influences.push_back({a, 0.7f, x, y});
            influences.push_back({model.bones[static_cast<std::size_t>(a)].parent, 0.3f, x, y});
        }
        model.vertices.push_back(vertices);
        model.influences.push_back(influences);
        MeshModel mesh;
        for (std::size_t i = 0; i < influences.size(); i += 2) {
            mesh.index.push_back(2);
            for (std::size_t j = i; j < i + 2; ++j) {
                const Influence& f = influences[j];
                std::size_t at = 0;
                while (at < mesh.bones.size() && mesh.bones[at] != f.bone) ++at;
                if (at == mesh.bones.size()) mesh.bones.push_back(f.bone);
                mesh.index.push_back(static_cast<int32_t>(at));
                mesh.weights.insert(mesh.weights.end(), {f.weight, f.x, f.y});
            }
        }
        model.meshes.push_back(mesh);
    }
    return model;
}

std::string num(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", static_cast<double>(value));
    return buffer;
}

std::string keys(const char* a, const char* b, const Channel& first, const Channel& second) {
    auto key = [&](int duration, float v1, float v2) {
        return "{\"duration\":" + std::to_string(duration) + ",\"tweenEasing\":0,\"" + a + "\":" + num(v1) +
               ",\"" + b + "\":" + num(v2) + "}";
    };
    return "[" + key(15, first.from, second.from) + "," + key(15, first.mid, second.mid) + "," +
           key(0, first.from, second.from) + "]";
}

std::string makeJson(const Model& model) {
    std::string bones, slots, skins, timelines;
    for (int i = 0; i < kBones; ++i) {
        const BoneModel& b = model.bones[static_cast<std::size_t>(i)];
        bones += std::string(i ? "," : "") + "{\"name\":\"b" + std::to_string(i) + "\"" +
                 (b.parent >= 0 ? ",\"parent\":\"b" + std::to_string(b.parent) + "\"" : std::string()) +
                 ",\"transform\":{\"x\":" + num(b.x) + ",\"y\":" + num(b.y) + ",\"skX\":" + num(b.rotation) +
                 ",\"skY\":" + num(b.rotation) + "}}";
        timelines += std::string(i ? "," : "") + "{\"name\":\"b" + std::to_string(i) + "\",\"translateFrame\":" +
                     keys("x", "y", b.tx, b.ty) + ",\"rotateFrame\":" + keys("rotate", "skew", b.rotate, {0, 0}) +
                     ",\"scaleFrame\":" + keys("x", "y", b.scale, {1, 1}) + "}";
    }
    std::string bonePose;
    for (int i = 0; i < kBones; ++i) bonePose += std::string(i ? "," : "") + std::to_string(i) + ",1,0,0,1,0,0";
    for (int m = 0; m < kMeshes; ++m) {
        const std::string name = "m" + std::to_string(m);
        slots += std::string(m ? "," : "") + "{\"name\":\"" + name + "\",\"parent\":\"b0\"}";
        std::string vertices, uvs, triangles, weights;
        const auto& v = model.vertices[static_cast<std::size_t>(m)];
        for (std::size_t i = 0; i < v.size(); ++i) {
            vertices += (i ? "," : "") + num(v[i]);
            uvs += (i ? "," : "") + num(static_cast<float>((i / 2) % kGrid) / (kGrid - 1));
        }
        for (int y = 0; y + 1 < kGrid; ++y) {
            for (int x = 0; x + 1 < kGrid; ++x) {
                const int i = y * kGrid + x;
                for (int corner : {i, i + 1, i + kGrid, i + 1, i + kGrid + 1, i + kGrid}) {
                    triangles += (triangles.empty() ? "" : ",") + std::to_string(corner);
                }
            }
        }
        const auto& inf = model.influences[static_cast<std::size_t>(m)];
        for (std::size_t i = 0; i < inf.size(); i += 2) {
            weights += std::string(i ? "," : "") + "2," + std::to_string(inf[i].bone) + "," + num(inf[i].weight) + "," +
                       std::to_string(inf[i + 1].bone) + "," + num(inf[i + 1].weight);
        }
        skins += std::string(m ? "," : "") + "{\"name\":\"" + name + "\",\"display\":[{\"type\":\"mesh\",\"name\":\"" +
                 name + "\",\"vertices\":[" + vertices + "],\"uvs\":[" + uvs + "],\"triangles\":[" + triangles +
                 "],\"weights\":[" + weights + "],\"bonePose\":[" + bonePose + "]}]}";
    }
    return "{\"name\":\"bench\",\"version\":\"5.5\",\"frameRate\":" + std::to_string(kFrameRate) +
           ",\"armature\":[{\"name\":\"rig\",\"bone\":[" + bones + "],\"slot\":[" + slots +
           "],\"skin\":[{\"name\":\"\",\"slot\":[" + skins + "]}],\"animation\":[{\"name\":\"run\",\"duration\":" +
           std::to_string(kFrames) + ",\"playTimes\":0,\"bone\":[" + timelines + "]}]}]}";
}

const Model& model() {
    static const Model value = makeModel();
    return value;
}

const std::string& json() {
    static const std::string value = makeJson(model());
    return value;
}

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
        const VerticesData* data = _deformVertices ? _deformVertices->verticesData : nullptr;
        if (data) out.resize(static_cast<std::size_t>(data->data->intArray[data->offset]) * 2);
    }
    void updateMeshVertices() override {
        const VerticesData* data = _deformVertices->verticesData;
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
        const std::vector<float>& deform = _deformVertices->vertices;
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
    Armature* makeArmature(const BuildArmaturePackage& package) override {
        Armature* armature = BaseObject::borrowObject<Armature>();
        armature->init(package.armature, nullptr, nullptr, _dragonBones);
        return armature;
    }
    Slot* makeSlot(const BuildArmaturePackage&, const SlotData* slotData, Armature* armature) override {
        auto* slot = BaseObject::borrowObject<BenchSlot>();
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
        matrices.resize(static_cast<std::size_t>(kBones));
        const float frame = time * kFrameRate;
        const int key = frame < 15 ? 0 : 1;
        const float p = (frame - static_cast<float>(key * 15)) / 15.0f;
        auto at = [&](const Channel& c) {
            const float from = key == 0 ? c.from : c.mid;
            const float to = key == 0 ? c.mid : c.from;
            return from + (to - from) * p;
        };
        for (int i = 0; i < kBones; ++i) {
            const BoneModel& b = s.bones[static_cast<std::size_t>(i)];
            const float x = b.x + at(b.tx), y = b.y + at(b.ty);
            const float rotation = (b.rotation + at(b.rotate)) * kDegRad;
            const float scale = at(b.scale);
            const float cr = std::cos(rotation), sr = std::sin(rotation);
            Matrix& m = matrices[static_cast<std::size_t>(i)];
            const float a = cr * scale, bb = sr * scale, c = -sr, d = cr;
            if (b.parent < 0) {
                m = Matrix(a, bb, c, d, x, y);
            } else {
                const Matrix& q = matrices[static_cast<std::size_t>(b.parent)];
                m.a = q.a * a + q.c * bb;
                m.b = q.b * a + q.d * bb;
                m.c = q.a * c + q.c * d;
                m.d = q.b * c + q.d * d;
                m.tx = q.a * x + q.c * y + q.tx;
                m.ty = q.b * x + q.d * y + q.ty;
            }
        }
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
        time += dt;
        const float length = static_cast<float>(kFrames) / kFrameRate;
        if (time >= length) time -= length;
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
