// The spine runtime on a 50-bone skeleton with 1,000 weighted mesh vertices, keys on every bone
// and two IK constraints:
// - a frame (state update, apply, world transforms, world vertices into a buffer) against a plain
//   C++ loop doing the same key interpolation, bone transforms, IK and vertex transforms;
// - loading the skeleton from JSON against rapidjson parsing the same text into a document (with
//   the iterative parser the reader uses), and from its binary form;
// - heap allocations per frame once the state runs (allocs_per_frame, expected 0).

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/AllocationCounter.h"
#include "engine/skeletal/spine-runtime/spine.h"

namespace {

using namespace spine;

constexpr float kFrame = 1.0f / 60;
constexpr int kBones = 50;
constexpr int kMeshes = 4;
constexpr int kVerticesPerMesh = 250;
constexpr float kDegRad = 3.14159265358979323846f / 180;

// ---------------------------------------------------------------------------------------------
// The skeleton, as plain data (for the baseline) and as JSON text (for the runtime).

struct Key {
    float time, a, b;
};

struct PlainBone {
    int parent;
    float x, y, rotation, length;
    std::vector<Key> rotate, translate;  // rotate: a = angle; translate: a, b = x, y
};

struct PlainIk {
    int parent, child, target;
};

struct Influence {
    int bone;
    float x, y, weight;
};

struct Model {
    std::vector<PlainBone> bones;
    std::vector<PlainIk> ik;
    // Per mesh, per vertex two influences.
    std::vector<std::vector<Influence>> meshes;
    std::string json;
};

float wave(int i, int k) { return std::sin(static_cast<float>(i * 7 + k * 3)) * 30; }

Model buildModel() {
    Model model;
    // Bone 0: root. Bones 1-2 and 3-4: two limbs (IK), 5 and 6 their targets. Bones 7-49: chains
    // of 8 hanging from the root.
    model.bones.push_back({-1, 0, 0, 0, 0, {}, {}});
    for (int limb = 0; limb < 2; ++limb) {
        model.bones.push_back({0, limb * 40.0f - 20, 0, 90, 30, {}, {}});
        model.bones.push_back({static_cast<int>(model.bones.size()) - 1, 30, 0, 0, 30, {}, {}});
    }
    model.bones.push_back({0, -10, 45, 0, 0, {}, {}});
    model.bones.push_back({0, 30, 45, 0, 0, {}, {}});
    model.ik.push_back({1, 2, 5});
    model.ik.push_back({3, 4, 6});
    while (static_cast<int>(model.bones.size()) < kBones) {
        const int index = static_cast<int>(model.bones.size());
        const bool chainStart = (index - 7) % 8 == 0;
        model.bones.push_back({chainStart ? 0 : index - 1, chainStart ? 0.0f : 12.0f, chainStart ? 5.0f : 0.0f,
                               chainStart ? (index - 7) * 8.0f : 10.0f, 12, {}, {}});
    }
    // Keys on every bone: rotation at 5 times, translation at 3, linear.
    for (int i = 0; i < kBones; ++i) {
        PlainBone& bone = model.bones[static_cast<size_t>(i)];
        for (int k = 0; k < 5; ++k) bone.rotate.push_back({k * 0.25f, wave(i, k), 0});
        // The IK children (2 and 4) keep their place at their parent's tip.
        const bool ikChild = i == 2 || i == 4;
        for (int k = 0; k < 3; ++k) {
            bone.translate.push_back({k * 0.5f, ikChild ? 0 : wave(i, k) / 10, ikChild ? 0 : wave(i + 1, k) / 10});
        }
    }
    for (int m = 0; m < kMeshes; ++m) {
        std::vector<Influence> mesh;
        for (int v = 0; v < kVerticesPerMesh; ++v) {
            const int a = 1 + (v + m * 13) % (kBones - 1), b = 1 + (v * 7 + m) % (kBones - 1);
            mesh.push_back({a, static_cast<float>(v % 10), static_cast<float>(v % 7) - 3, 0.6f});
            mesh.push_back({b, static_cast<float>(v % 5) - 2, static_cast<float>(v % 3), 0.4f});
        }
        model.meshes.push_back(mesh);
    }

    std::ostringstream json;
    json.precision(9);
    json << "{\"skeleton\":{\"hash\":\"bench\",\"spine\":\"3.8.99\"},\"bones\":[";
    for (int i = 0; i < kBones; ++i) {
        const PlainBone& bone = model.bones[static_cast<size_t>(i)];
        json << (i ? "," : "") << "{\"name\":\"b" << i << "\"";
        if (bone.parent >= 0) json << ",\"parent\":\"b" << bone.parent << "\"";
        json << ",\"x\":" << bone.x << ",\"y\":" << bone.y << ",\"rotation\":" << bone.rotation
             << ",\"length\":" << bone.length << "}";
    }
    json << "],\"slots\":[";
    for (int m = 0; m < kMeshes; ++m) json << (m ? "," : "") << "{\"name\":\"s" << m << "\",\"bone\":\"b0\",\"attachment\":\"m\"}";
    json << "],\"ik\":[";
    for (size_t k = 0; k < model.ik.size(); ++k) {
        json << (k ? "," : "") << "{\"name\":\"ik" << k << "\",\"order\":" << k << ",\"bones\":[\"b"
             << model.ik[k].parent << "\",\"b" << model.ik[k].child << "\"],\"target\":\"b" << model.ik[k].target
             << "\"}";
    }
    json << "],\"skins\":[{\"name\":\"default\",\"attachments\":{";
    for (int m = 0; m < kMeshes; ++m) {
        json << (m ? "," : "") << "\"s" << m << "\":{\"m\":{\"type\":\"mesh\",\"path\":\"skin\",\"uvs\":[";
        for (int v = 0; v < kVerticesPerMesh; ++v) {
            json << (v ? "," : "") << (v % 16) / 16.0f << "," << (v / 16) / 16.0f;
        }
        json << "],\"triangles\":[";
        for (int v = 0; v + 2 < kVerticesPerMesh; ++v) json << (v ? "," : "") << v << "," << v + 1 << "," << v + 2;
        json << "],\"hull\":3,\"vertices\":[";
        const std::vector<Influence>& mesh = model.meshes[static_cast<size_t>(m)];
        for (size_t v = 0; v < mesh.size(); v += 2) {
            json << (v ? "," : "") << "2";
            for (size_t k = v; k < v + 2; ++k) {
                json << "," << mesh[k].bone << "," << mesh[k].x << "," << mesh[k].y << "," << mesh[k].weight;
            }
        }
        json << "]}}";
    }
    json << "}}],\"animations\":{\"anim\":{\"bones\":{";
    for (int i = 0; i < kBones; ++i) {
        const PlainBone& bone = model.bones[static_cast<size_t>(i)];
        json << (i ? "," : "") << "\"b" << i << "\":{\"rotate\":[";
        for (size_t k = 0; k < bone.rotate.size(); ++k) {
            json << (k ? "," : "") << "{\"time\":" << bone.rotate[k].time << ",\"angle\":" << bone.rotate[k].a << "}";
        }
        json << "],\"translate\":[";
        for (size_t k = 0; k < bone.translate.size(); ++k) {
            json << (k ? "," : "") << "{\"time\":" << bone.translate[k].time << ",\"x\":" << bone.translate[k].a
                 << ",\"y\":" << bone.translate[k].b << "}";
        }
        json << "]}";
    }
    json << "}}}}";
    model.json = json.str();
    return model;
}

const Model& model() {
    static const Model instance = buildModel();
    return instance;
}

// ---------------------------------------------------------------------------------------------
// The runtime

const char kAtlas[] = "bench.png\nsize: 256,256\nskin\n  xy: 0, 0\n  size: 256, 256\n";

class NoTextures : public TextureLoader {
public:
    void load(AtlasPage&, const String&) override {}
    void unload(void*) override {}
};

struct Runtime {
    Runtime() : atlas(kAtlas, static_cast<int>(sizeof kAtlas - 1), "", &textures) {
        SkeletonJson json(&atlas);
        data.reset(json.readSkeletonData(model().json.c_str()));
        if (!data) return;
        skeleton = std::make_unique<Skeleton>(data.get());
        stateData = std::make_unique<AnimationStateData>(data.get());
        state = std::make_unique<AnimationState>(stateData.get());
        state->setAnimation(0, "anim", true);
        for (Slot* slot : skeleton->getSlots()) {
            meshes.push_back(static_cast<MeshAttachment*>(slot->getAttachment()));
            slots.push_back(slot);
        }
        vertices.resize(static_cast<size_t>(kMeshes * kVerticesPerMesh * 2));
    }

    void frame() {
        state->update(kFrame);
        state->apply(*skeleton);
        skeleton->updateWorldTransform();
        float* out = vertices.data();
        for (size_t m = 0; m < meshes.size(); ++m) {
            meshes[m]->computeWorldVertices(*slots[m], 0, meshes[m]->getWorldVerticesLength(), out, 0, 2);
            out += meshes[m]->getWorldVerticesLength();
        }
    }

    NoTextures textures;
    Atlas atlas;
    std::unique_ptr<SkeletonData> data;
    std::unique_ptr<Skeleton> skeleton;
    std::unique_ptr<AnimationStateData> stateData;
    std::unique_ptr<AnimationState> state;
    std::vector<MeshAttachment*> meshes;
    std::vector<Slot*> slots;
    std::vector<float> vertices;
};

// ---------------------------------------------------------------------------------------------
// The baseline: the same work as plain loops over plain arrays.

struct Plain {
    struct World {
        float a, b, c, d, x, y;
    };

    explicit Plain(const Model& m) : model(m), world(m.bones.size()), local(m.bones.size() * 3) {
        vertices.resize(static_cast<size_t>(kMeshes * kVerticesPerMesh * 2));
    }

    static float wrap(float degrees) { return degrees - std::ceil(degrees / 360 - 0.5f) * 360; }

    // The key interval holding t, by binary search, and the value between its keys.
    static void sample(const std::vector<Key>& keys, float t, float& a, float& b, bool angle) {
        if (t >= keys.back().time) {
            a = keys.back().a;
            b = keys.back().b;
            return;
        }
        size_t lo = 1, hi = keys.size() - 1;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (keys[mid].time > t) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        const Key& p = keys[lo - 1];
        const Key& n = keys[lo];
        const float f = (t - p.time) / (n.time - p.time);
        a = angle ? p.a + wrap(n.a - p.a) * f : p.a + (n.a - p.a) * f;
        b = p.b + (n.b - p.b) * f;
    }

    void pose(size_t i, float x, float y, float rotation) {
        const float rx = rotation * kDegRad, ry = (rotation + 90) * kDegRad;
        const float la = std::cos(rx), lb = std::cos(ry), lc = std::sin(rx), ld = std::sin(ry);
        const int parent = model.bones[i].parent;
        World& w = world[i];
        if (parent < 0) {
            w = {la, lb, lc, ld, x, y};
            return;
        }
        const World& p = world[static_cast<size_t>(parent)];
        w = {p.a * la + p.b * lc, p.a * lb + p.b * ld, p.c * la + p.d * lc, p.c * lb + p.d * ld,
             p.a * x + p.b * y + p.x, p.c * x + p.d * y + p.y};
    }

    void frame() {
        time += kFrame;
        const float t = std::fmod(time, 1.0f);
        for (size_t i = 0; i < model.bones.size(); ++i) {
            const PlainBone& bone = model.bones[i];
            float angle, unused, dx, dy;
            sample(bone.rotate, t, angle, unused, true);
            sample(bone.translate, t, dx, dy, false);
            local[i * 3] = bone.x + dx;
            local[i * 3 + 1] = bone.y + dy;
            local[i * 3 + 2] = bone.rotation + angle;
            pose(i, local[i * 3], local[i * 3 + 1], local[i * 3 + 2]);
        }
        // Two-bone IK by the law of cosines (bones of length 30, child at (30, 0), bend positive).
        for (const PlainIk& ik : model.ik) {
            const size_t parent = static_cast<size_t>(ik.parent), child = static_cast<size_t>(ik.child);
            const World& pp = world[static_cast<size_t>(model.bones[parent].parent)];
            const World& target = world[static_cast<size_t>(ik.target)];
            const float id = 1 / (pp.a * pp.d - pp.b * pp.c);
            const float wx = target.x - pp.x, wy = target.y - pp.y;
            const float tx = (wx * pp.d - wy * pp.b) * id - local[parent * 3];
            const float ty = (wy * pp.a - wx * pp.c) * id - local[parent * 3 + 1];
            const float l1 = model.bones[parent].length, l2 = model.bones[child].length;
            float cos = (tx * tx + ty * ty - l1 * l1 - l2 * l2) / (2 * l1 * l2);
            cos = cos < -1 ? -1 : (cos > 1 ? 1 : cos);
            const float a2 = std::acos(cos);
            const float a = l1 + l2 * cos, b = l2 * std::sin(a2);
            const float a1 = std::atan2(ty * a - tx * b, tx * a + ty * b);
            pose(parent, local[parent * 3], local[parent * 3 + 1], a1 / kDegRad);
            pose(child, local[child * 3], local[child * 3 + 1], a2 / kDegRad);
        }
        float* out = vertices.data();
        for (const std::vector<Influence>& mesh : model.meshes) {
            for (size_t v = 0; v < mesh.size(); v += 2, out += 2) {
                float x = 0, y = 0;
                for (size_t k = v; k < v + 2; ++k) {
                    const Influence& in = mesh[k];
                    const World& w = world[static_cast<size_t>(in.bone)];
                    x += (in.x * w.a + in.y * w.b + w.x) * in.weight;
                    y += (in.x * w.c + in.y * w.d + w.y) * in.weight;
                }
                out[0] = x;
                out[1] = y;
            }
        }
    }

    const Model& model;
    std::vector<World> world;
    std::vector<float> local;
    std::vector<float> vertices;
    float time = 0;
};

// Both sides must produce the same vertices: the work compared is the same.
bool sameVertices(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::fabs(a[i] - b[i]) > 0.05f) return false;
    }
    return true;
}

void BM_RuntimeFrame(benchmark::State& state) {
    Runtime runtime;
    if (!runtime.data) {
        state.SkipWithError("the benchmark skeleton could not be read");
        return;
    }
    Plain check(model());
    for (int i = 0; i < 90; ++i) {
        runtime.frame();
        check.frame();
    }
    if (!sameVertices(runtime.vertices, check.vertices)) {
        state.SkipWithError("the runtime and the plain loop disagree");
        return;
    }
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        runtime.frame();
        benchmark::DoNotOptimize(runtime.vertices.data());
    }
    const uint64_t made = bench::allocations() - before;
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * kMeshes * kVerticesPerMesh);
}
BENCHMARK(BM_RuntimeFrame);

void BM_PlainLoopFrame(benchmark::State& state) {
    Plain plain(model());
    for (int i = 0; i < 90; ++i) plain.frame();
    for (auto _ : state) {
        plain.frame();
        benchmark::DoNotOptimize(plain.vertices.data());
    }
    state.SetItemsProcessed(state.iterations() * kMeshes * kVerticesPerMesh);
}
BENCHMARK(BM_PlainLoopFrame);

// ---------------------------------------------------------------------------------------------
// Loading

void BM_LoadJson(benchmark::State& state) {
    NoTextures textures;
    Atlas atlas(kAtlas, static_cast<int>(sizeof kAtlas - 1), "", &textures);
    const std::string& json = model().json;
    for (auto _ : state) {
        SkeletonJson reader(&atlas);
        std::unique_ptr<SkeletonData> data(reader.readSkeletonData(json.c_str(), json.size()));
        if (!data || data->getBones().size() != kBones) {
            state.SkipWithError("the skeleton could not be read");
            return;
        }
        benchmark::DoNotOptimize(data.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_LoadJson);

void BM_RapidjsonParse(benchmark::State& state) {
    const std::string& json = model().json;
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
        if (document.HasParseError() || document["bones"].Size() != kBones) {
            state.SkipWithError("the text could not be parsed");
            return;
        }
        benchmark::DoNotOptimize(&document);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_RapidjsonParse);

// The binary form, written from the data read (bones, slots, IK, the skin's meshes, the keys).
class BinaryWriter {
public:
    std::vector<unsigned char> bytes;
    void byte(int v) { bytes.push_back(static_cast<unsigned char>(v)); }
    void varint(uint32_t v) {
        while (v >= 0x80) {
            byte(static_cast<int>((v & 0x7F) | 0x80));
            v >>= 7;
        }
        byte(static_cast<int>(v));
    }
    void number(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<int>((bits >> shift) & 0xFF));
    }
    void integer(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<int>((v >> shift) & 0xFF));
    }
    void string(const std::string& s) {
        varint(static_cast<uint32_t>(s.size() + 1));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
};

std::vector<unsigned char> binaryModel() {
    const Model& m = model();
    BinaryWriter out;
    out.string("bench");
    out.string("3.8.99");
    for (int i = 0; i < 4; ++i) out.number(0);
    out.byte(0);
    out.varint(2);  // string table: "m", "skin"
    out.string("m");
    out.string("skin");
    out.varint(kBones);
    for (int i = 0; i < kBones; ++i) {
        const PlainBone& bone = m.bones[static_cast<size_t>(i)];
        out.string("b" + std::to_string(i));
        if (i > 0) out.varint(static_cast<uint32_t>(bone.parent));
        for (float v : {bone.rotation, bone.x, bone.y, 1.0f, 1.0f, 0.0f, 0.0f, bone.length}) out.number(v);
        out.varint(0);
        out.byte(0);
    }
    out.varint(kMeshes);
    for (int s = 0; s < kMeshes; ++s) {
        out.string("s" + std::to_string(s));
        out.varint(0);
        out.integer(0xFFFFFFFF);
        out.integer(0xFFFFFFFF);
        out.varint(1);  // attachment "m"
        out.varint(0);
    }
    out.varint(static_cast<uint32_t>(m.ik.size()));
    for (size_t k = 0; k < m.ik.size(); ++k) {
        out.string("ik" + std::to_string(k));
        out.varint(static_cast<uint32_t>(k));
        out.byte(0);
        out.varint(2);
        out.varint(static_cast<uint32_t>(m.ik[k].parent));
        out.varint(static_cast<uint32_t>(m.ik[k].child));
        out.varint(static_cast<uint32_t>(m.ik[k].target));
        out.number(1);
        out.number(0);
        out.byte(1);
        out.byte(0);
        out.byte(0);
        out.byte(0);
    }
    out.varint(0);  // transform
    out.varint(0);  // path
    out.varint(kMeshes);  // default skin slots
    for (int s = 0; s < kMeshes; ++s) {
        out.varint(static_cast<uint32_t>(s));
        out.varint(1);
        out.varint(1);  // placeholder "m"
        out.varint(0);  // name: the placeholder
        out.byte(2);    // mesh
        out.varint(2);  // path "skin"
        out.integer(0xFFFFFFFF);
        out.varint(kVerticesPerMesh);
        for (int v = 0; v < kVerticesPerMesh; ++v) {
            out.number((v % 16) / 16.0f);
            out.number((v / 16) / 16.0f);
        }
        out.varint((kVerticesPerMesh - 2) * 3);
        for (int v = 0; v + 2 < kVerticesPerMesh; ++v) {
            for (int k = 0; k < 3; ++k) {
                out.byte((v + k) >> 8);
                out.byte((v + k) & 0xFF);
            }
        }
        out.byte(1);  // weighted
        const std::vector<Influence>& mesh = m.meshes[static_cast<size_t>(s)];
        for (size_t v = 0; v < mesh.size(); v += 2) {
            out.varint(2);
            for (size_t k = v; k < v + 2; ++k) {
                out.varint(static_cast<uint32_t>(mesh[k].bone));
                out.number(mesh[k].x);
                out.number(mesh[k].y);
                out.number(mesh[k].weight);
            }
        }
        out.varint(3);  // hull
    }
    out.varint(0);  // named skins
    out.varint(0);  // events
    out.varint(1);  // animations
    out.string("anim");
    out.varint(0);  // slot timelines
    out.varint(kBones);
    for (int i = 0; i < kBones; ++i) {
        const PlainBone& bone = m.bones[static_cast<size_t>(i)];
        out.varint(static_cast<uint32_t>(i));
        out.varint(2);
        out.byte(0);
        out.varint(static_cast<uint32_t>(bone.rotate.size()));
        for (size_t k = 0; k < bone.rotate.size(); ++k) {
            out.number(bone.rotate[k].time);
            out.number(bone.rotate[k].a);
            if (k + 1 < bone.rotate.size()) out.byte(0);
        }
        out.byte(1);
        out.varint(static_cast<uint32_t>(bone.translate.size()));
        for (size_t k = 0; k < bone.translate.size(); ++k) {
            out.number(bone.translate[k].time);
            out.number(bone.translate[k].a);
            out.number(bone.translate[k].b);
            if (k + 1 < bone.translate.size()) out.byte(0);
        }
    }
    for (int i = 0; i < 6; ++i) out.varint(0);  // IK, transform, path, deform, draw order, events
    return out.bytes;
}

void BM_LoadBinary(benchmark::State& state) {
    NoTextures textures;
    Atlas atlas(kAtlas, static_cast<int>(sizeof kAtlas - 1), "", &textures);
    const std::vector<unsigned char> bytes = binaryModel();
    for (auto _ : state) {
        SkeletonBinary reader(&atlas);
        std::unique_ptr<SkeletonData> data(reader.readSkeletonData(bytes.data(), static_cast<int>(bytes.size())));
        if (!data || data->getBones().size() != kBones) {
            state.SkipWithError(reader.getError().isEmpty() ? "the skeleton could not be read" : reader.getError().buffer());
            return;
        }
        benchmark::DoNotOptimize(data.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_LoadBinary);

}  // namespace

BENCHMARK_MAIN();
