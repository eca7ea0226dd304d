#pragma once

// The skeleton of the spine benchmarks: 50 bones (a root, two IK limbs with their targets, chains
// of 8), keys on every bone, four weighted meshes of 250 vertices (1,000 in all), as plain data, as
// JSON text and as an atlas of one page; and the plain loops doing the same work as the runtime:
// key interpolation, bone transforms, two-bone IK and weighted vertices.

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace spinebench {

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

inline float wave(int i, int k) { return std::sin(static_cast<float>(i * 7 + k * 3)) * 30; }

inline Model buildModel() {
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

inline const Model& model() {
    static const Model instance = buildModel();
    return instance;
}

// One page, one region ("skin") that every mesh maps.
constexpr char kAtlas[] = "bench.png\nsize: 256,256\nskin\n  xy: 0, 0\n  size: 256, 256\n";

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

    // Bones and vertices of the next frame; the vertices into `vertices` (x, y pairs).
    void frame() {
        animate();
        writeVertices(vertices.data(), 2);
    }

    // The bones of the next frame: keys, world transforms, IK.
    void animate() {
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
    }

    // The world positions of the meshes' vertices, in mesh order, `strideFloats` floats apart.
    void writeVertices(float* out, size_t strideFloats) const {
        for (const std::vector<Influence>& mesh : model.meshes) {
            for (size_t v = 0; v < mesh.size(); v += 2, out += strideFloats) {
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
inline bool sameVertices(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::fabs(a[i] - b[i]) > 0.05f) return false;
    }
    return true;
}

}  // namespace spinebench
