// The spine runtime on a 50-bone skeleton with 1,000 weighted mesh vertices, keys on every bone
// and two IK constraints:
// - a frame (state update, apply, world transforms, world vertices into a buffer) against a plain
//   C++ loop doing the same key interpolation, bone transforms, IK and vertex transforms;
// - loading the skeleton from JSON against rapidjson parsing the same text into a document (with
//   the iterative parser the reader uses), and from its binary form;
// - heap allocations per frame once the state runs (allocs_per_frame, expected 0).

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/skeletal/spine-runtime/BenchSkeleton.h"
#include "bench/support/AllocationCounter.h"
#include "engine/skeletal/spine-runtime/spine.h"

namespace {

using namespace spine;
using namespace spinebench;

// ---------------------------------------------------------------------------------------------
// The runtime

class NoTextures : public TextureLoader {
public:
    void load(AtlasPage&, const String&) override {}
    void unload(void*) override {}
};

// Per benchmark the constructor reads the JSON text through the atlas, then builds the skeleton,
// the state data and a state looping "anim" on track 0. If the read fails, `data` stays null and
// nothing else is built, so callers check `data` before calling frame(). Members are destroyed in
// reverse order: the state before its state data, the skeleton before the skeleton data, and all
// of these before the atlas and `textures`.
struct Runtime {
    Runtime() : atlas(kAtlas, static_cast<int>(sizeof kAtlas - 1), "", &textures) {
        SkeletonJson json(&atlas);
        data.reset(json.readSkeletonData(model().json.c_str()));
        if (!data) return;
        skeleton = std::make_unique<Skeleton>(data.get());
        stateData = std::make_unique<AnimationStateData>(data.get());
        state = std::make_unique<AnimationState>(stateData.get());
        state->setAnimation(0, "anim", true);
        // Each slot's attachment is taken as a mesh because the JSON gives all four slots the mesh
        // "m" as their setup attachment. Slot order is therefore mesh order, the same order
        // Plain::writeVertices walks.
        for (Slot* slot : skeleton->getSlots()) {
            meshes.push_back(static_cast<MeshAttachment*>(slot->getAttachment()));
            slots.push_back(slot);
        }
        // Two floats per vertex: 4 meshes x 250 vertices x 2 = 2,000, the size of Plain's
        // `vertices`, so sameVertices sees equal sizes.
        vertices.resize(static_cast<size_t>(kMeshes * kVerticesPerMesh * 2));
    }

    void frame() {
        // The order matters: update advances the track time, apply writes the keyed values into
        // the bones, and updateWorldTransform builds the world matrices, IK included.
        // computeWorldVertices reads those matrices, so it has to come last.
        state->update(kFrame);
        state->apply(*skeleton);
        skeleton->updateWorldTransform();
        float* out = vertices.data();
        for (size_t m = 0; m < meshes.size(); ++m) {
            // A stride of 2 packs x, y pairs. Moving `out` on by each mesh's world-vertices length
            // (500 floats for 250 weighted vertices) places the meshes one after another.
            meshes[m]->computeWorldVertices(*slots[m], 0, meshes[m]->getWorldVerticesLength(), out, 0, 2);
            out += meshes[m]->getWorldVerticesLength();
        }
    }

    // Declared before `atlas`, so it is already built when the atlas constructor takes its
    // address.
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

void BM_RuntimeFrame(benchmark::State& state) {
    Runtime runtime;
    if (!runtime.data) {
        state.SkipWithError("the benchmark skeleton could not be read");
        return;
    }
    Plain check(model());
    // 90 frames at 1/60 s is 1.5 s, past the end of the 1 s loop (the last keys sit at time 1).
    // The check therefore covers the runtime's wrap against Plain's fmod.
    for (int i = 0; i < 90; ++i) {
        runtime.frame();
        check.frame();
    }
    if (!sameVertices(runtime.vertices, check.vertices)) {
        state.SkipWithError("the runtime and the plain loop disagree");
        return;
    }
    // The count covers only the timed loop. Dividing by the iteration count gives an average per
    // frame.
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
    // The baseline needs no check of its own, because BM_RuntimeFrame compares the two sides.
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
    // The atlas is built outside the loop, so only the skeleton read is timed. Each iteration
    // builds a fresh reader and frees the data it read, and that freeing is timed too.
    Atlas atlas(kAtlas, static_cast<int>(sizeof kAtlas - 1), "", &textures);
    const std::string& json = model().json;
    for (auto _ : state) {
        SkeletonJson reader(&atlas);
        std::unique_ptr<SkeletonData> data(reader.readSkeletonData(json.c_str(), json.size()));
        // A bone count below 50 means the read stopped early.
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
        // A fresh document each iteration, like the fresh reader in BM_LoadJson, so allocating and
        // freeing the tree is timed on both sides.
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
    // Seven bits per byte, lowest first, with the high bit set while more bytes follow. For
    // example, 300 gives 0xAC, 0x02.
    void varint(uint32_t v) {
        while (v >= 0x80) {
            byte(static_cast<int>((v & 0x7F) | 0x80));
            v >>= 7;
        }
        byte(static_cast<int>(v));
    }
    // The float's IEEE bits, written most significant byte first.
    void number(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<int>((bits >> shift) & 0xFF));
    }
    void integer(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<int>((v >> shift) & 0xFF));
    }
    // The count written is the length plus one, and the characters follow with no terminator. For
    // example, "bench" gives 6, then five bytes.
    void string(const std::string& s) {
        varint(static_cast<uint32_t>(s.size() + 1));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
};

// The fields must come in exactly the order SkeletonBinary reads them. Any extra or missing field
// shifts everything after it, and the read fails or yields wrong data.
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
        // The root has no parent field; every other bone writes its parent's index.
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
        // String-table references here count from 1: 1 is "m" and 2 is "skin".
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
        // The same UVs as the JSON: u = (v % 16) / 16 and v = (v / 16) / 16.
        out.varint(kVerticesPerMesh);
        for (int v = 0; v < kVerticesPerMesh; ++v) {
            out.number((v % 16) / 16.0f);
            out.number((v / 16) / 16.0f);
        }
        // 248 triangles (v, v+1, v+2) for 250 vertices, so 744 indices, each written as two bytes,
        // high byte first.
        out.varint((kVerticesPerMesh - 2) * 3);
        for (int v = 0; v + 2 < kVerticesPerMesh; ++v) {
            for (int k = 0; k < 3; ++k) {
                out.byte((v + k) >> 8);
                out.byte((v + k) & 0xFF);
            }
        }
        out.byte(1);  // weighted
        const std::vector<Influence>& mesh = m.meshes[static_cast<size_t>(s)];
        // Two influences per vertex (bone, x, y, weight), matching the JSON's weighted "vertices".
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
    // Each bone has two timelines, a rotate timeline (type byte 0) and a translate timeline (type
    // byte 1). A zero byte follows every key but the last.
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
    // The animation's remaining timeline groups are all empty.
    for (int i = 0; i < 6; ++i) out.varint(0);  // IK, transform, path, deform, draw order, events
    return out.bytes;
}

void BM_LoadBinary(benchmark::State& state) {
    NoTextures textures;
    Atlas atlas(kAtlas, static_cast<int>(sizeof kAtlas - 1), "", &textures);
    // The bytes are built once, outside the timed loop.
    const std::vector<unsigned char> bytes = binaryModel();
    for (auto _ : state) {
        SkeletonBinary reader(&atlas);
        std::unique_ptr<SkeletonData> data(reader.readSkeletonData(bytes.data(), static_cast<int>(bytes.size())));
        if (!data || data->getBones().size() != kBones) {
            // The reader's own error text is reported when it set one.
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
