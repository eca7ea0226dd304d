/*
 * Builds the benchmark armature's description once and derives both sides from it: makeModel fills
 * the bones, per-mesh vertices, two-bone influences and the runtime-layout skinning tables;
 * makeJson writes the skeleton JSON from that same model; poseBones replays the keys and composes
 * world matrices the way the plain loop needs. model() and json() cache their results in
 * function-local statics, so json() builds the model first if nothing has yet. advanceLoop keeps
 * the clock inside the one-second loop shared by the JSON animation and poseBones.
 */
#include "bench/skeletal/dragonbones-runtime/BenchArmature.h"

#include <cmath>
#include <cstdio>

namespace dbbench {

using dragonBones::Matrix;

namespace {

const float kDegRad = 3.14159265358979323846f / 180.0f;

// Bone 0 is the root; bones 1..49 form seven chains of seven, so every parent index is lower than
// its child's, which poseBones relies on.
Model makeModel() {
    Model model;
    model.bones.push_back({-1, 0, 0, 0, {0, 10}, {0, 4}, {0, 6}, {1, 1.05f}});
    for (int i = 1; i < kBones; ++i) {
        // For i = 8: chain 1, depth 0, so the bone hangs off the root at y = (1 - 3) * 20 = -40; i
        // = 9 then hangs off bone 8.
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
        for (int v = 0; v < kMeshVertices; ++v) {
            // Vertices sit on a 10-unit grid, each mesh shifted 15 units further along x.
            vertices.push_back(static_cast<float>(10 * (v % kGrid) + 15 * m));
            vertices.push_back(static_cast<float>(10 * (v / kGrid) - 50));
            // The main bone cycles over five bones per mesh; for m = 0, v = 0 it is bone 1, whose
            // parent (the root) takes the 0.3 share.
            const int a = 1 + (m * 5 + v % 5) % (kBones - 1);
            const float x = vertices[vertices.size() - 2], y = vertices.back();
            // Bind space equals armature space here because makeJson writes an identity bonePose
            // for every bone.
            influences.push_back({a, 0.7f, x, y});
            influences.push_back({model.bones[static_cast<std::size_t>(a)].parent, 0.3f, x, y});
        }
        model.vertices.push_back(vertices);
        model.influences.push_back(influences);
        MeshModel mesh;
        // Influences come in pairs per vertex, so each vertex gets count 2 followed by two
        // positions in mesh.bones.
        for (std::size_t i = 0; i < influences.size(); i += 2) {
            mesh.index.push_back(2);
            for (std::size_t j = i; j < i + 2; ++j) {
                const Influence& f = influences[j];
                std::size_t at = 0;
                while (at < mesh.bones.size() && mesh.bones[at] != f.bone) ++at;
                // A bone gets a mesh-local slot on first use; later uses reuse it.
                if (at == mesh.bones.size()) mesh.bones.push_back(f.bone);
                mesh.index.push_back(static_cast<int32_t>(at));
                mesh.weights.insert(mesh.weights.end(), {f.weight, f.x, f.y});
            }
        }
        model.meshes.push_back(mesh);
    }
    return model;
}

// Six significant digits keep the JSON short while holding the float values the model uses.
std::string num(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", static_cast<double>(value));
    return buffer;
}

// Three keys: 15 frames from `from` to `mid`, 15 back, then a zero-length closing key at `from`;
// tweenEasing 0 gives the linear tweens poseBones reproduces.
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
        // Rotation keys leave skew at 0, and only the x scale animates, matching poseBones, which
        // scales just a and b.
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
                // Two triangles per grid cell; 81 cells give 486 indices, kMeshIndices.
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
    // playTimes 0 makes "run" loop, and duration kFrames at kFrameRate gives the same one-second
    // length advanceLoop wraps on.
    return "{\"name\":\"bench\",\"version\":\"5.5\",\"frameRate\":" + std::to_string(kFrameRate) +
           ",\"armature\":[{\"name\":\"rig\",\"bone\":[" + bones + "],\"slot\":[" + slots +
           "],\"skin\":[{\"name\":\"\",\"slot\":[" + skins + "]}],\"animation\":[{\"name\":\"run\",\"duration\":" +
           std::to_string(kFrames) + ",\"playTimes\":0,\"bone\":[" + timelines + "]}]}]}";
}

}  // namespace

const Model& model() {
    static const Model value = makeModel();
    return value;
}

const std::string& json() {
    static const std::string value = makeJson(model());
    return value;
}

void poseBones(float time, std::vector<Matrix>& matrices) {
    const Model& s = model();
    matrices.resize(static_cast<std::size_t>(kBones));
    // At time 0.75 s: frame 22.5, key 1, p = 0.5, so each channel is halfway from `mid` back to
    // `from`.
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
        // Scale multiplies only the first column, as an x scale does.
        const float a = cr * scale, bb = sr * scale, c = -sr, d = cr;
        if (b.parent < 0) {
            m = Matrix(a, bb, c, d, x, y);
        } else {
            // The parent's matrix is already final because parents precede children in the bone
            // list.
            const Matrix& q = matrices[static_cast<std::size_t>(b.parent)];
            m.a = q.a * a + q.c * bb;
            m.b = q.b * a + q.d * bb;
            m.c = q.a * c + q.c * d;
            m.d = q.b * c + q.d * d;
            m.tx = q.a * x + q.c * y + q.tx;
            m.ty = q.b * x + q.d * y + q.ty;
        }
    }
}

float advanceLoop(float time, float dt) {
    time += dt;
    const float length = static_cast<float>(kFrames) / kFrameRate;
    // Only one length is subtracted: 0.99 + 1/60 becomes about 0.0067.
    if (time >= length) time -= length;
    return time;
}

}  // namespace dbbench
