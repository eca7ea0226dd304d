#pragma once

// The armature the DragonBones benchmarks run: 50 bones in seven chains of seven under a root, keys
// on every bone (translate, rotate, scale; a 30-frame loop at 30 frames per second, linear tweens),
// and ten skinned meshes of 10 x 10 vertices, each vertex weighted on two bones. It is described
// once: the skeleton JSON is written from the description and the plain loops read it.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/DragonBonesHeaders.h"

namespace dbbench {

constexpr int kBones = 50;
constexpr int kChains = 7;
constexpr int kMeshes = 10;
constexpr int kGrid = 10;  // 10 x 10 vertices per mesh
constexpr int kMeshVertices = kGrid * kGrid;
constexpr int kMeshIndices = (kGrid - 1) * (kGrid - 1) * 6;
constexpr int kFrames = 30;
constexpr unsigned kFrameRate = 30;
constexpr float kDt = 1.0f / 60.0f;

struct Channel {
    float from, mid;  // values at frames 0 and 30 are `from`, at frame 15 `mid`
};

struct BoneModel {
    int parent;
    float x, y, rotation;  // degrees
    Channel tx, ty, rotate, scale;
};

// A mesh's skinning in the runtime's layout: its bones (in order of first use), per vertex an
// influence count and positions in that bone list; per influence weight, x, y (the vertex in the
// bone's bind space).
struct MeshModel {
    std::vector<int> bones;
    std::vector<int32_t> index;
    std::vector<float> weights;
};

struct Influence {
    int bone;
    float weight;
    float x, y;  // the vertex in the bone's bind space
};

struct Model {
    std::vector<BoneModel> bones;
    std::vector<MeshModel> meshes;
    std::vector<std::vector<float>> vertices;        // per mesh: x, y pairs (bind = armature space)
    std::vector<std::vector<Influence>> influences;  // per mesh: two per vertex
};

const Model& model();
// The skeleton JSON: armature "rig", slots "m0".."m9" showing meshes of the same names, animation "run".
const std::string& json();

// The bones' world matrices at `time` seconds into the loop (the runtime's composition: parent x
// local, rotation and scale from the keys).
void poseBones(float time, std::vector<dragonBones::Matrix>& matrices);

// Seconds into the loop after advancing `time` by dt.
float advanceLoop(float time, float dt);

}  // namespace dbbench
