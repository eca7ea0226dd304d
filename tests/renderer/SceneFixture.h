#pragma once

// Scenes assembled the way scripts assemble them: node units of typed arrays registered with a node
// registry, node proxies over their slots, sprite assemblers, and frames of a render flow drawn by the
// forward renderer on the test GL context. The camera maps world units to pixels: world (0, 0) is the
// centre of the 32 x 32 target, x and y run from -16 to 16.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/renderer/AssemblerSprite.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/MemPool.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/RenderFlow.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "tests/renderer/NodeArrays.h"
#include "tests/renderer/RenderFixture.h"
#include "tests/scripting/support/ScriptFixture.h"

namespace scenetest {

using renderertest::Rgba8;

// A registered unit and the addresses of its arrays.
struct Unit {
    uint32_t id = 0;
    uint32_t capacity = 0;
    se::Object* arrays[engine::renderer::UnitNode::kCount] = {};
    se::Object* commonDirty = nullptr;
    se::Object* signs = nullptr;
    uint32_t* dirty = nullptr;
    float* trs = nullptr;
    engine::Mat4* local = nullptr;
    engine::Mat4* world = nullptr;
    uint32_t* parent = nullptr;
    int32_t* zOrder = nullptr;
    uint32_t* cullingMask = nullptr;
    uint8_t* opacity = nullptr;
    uint8_t* is3D = nullptr;
    float* skew = nullptr;
    uint16_t* commonWords = nullptr;
    uint8_t* signBytes = nullptr;
};

class SceneTest : public scripttest::ScriptFixture<renderertest::RenderTest, scripttest::kTestFile> {
protected:
    void SetUp() override;
    void TearDown() override;

    // A zeroed typed array, kept alive until the test ends.
    se::Object* typedArray(se::Object::TypedArrayType type, size_t bytes);
    template <typename T>
    static T* dataOf(se::Object* array) {
        uint8_t* data = nullptr;
        size_t length = 0;
        array->getTypedArrayData(&data, &length);
        return reinterpret_cast<T*>(data);
    }

    // A unit of `capacity` slots registered with the node registry (common and node arrays); with
    // `register` false, the arrays are made but not registered.
    Unit& addUnit(uint32_t capacity, bool registerIt = true);
    // Registers (again) the unit's arrays as they are.
    void registerUnit(const Unit& unit);
    // Fills slot `slot`: in use, identity rotation, scale 1, opacity 255, position (x, y), the RENDER bit
    // and the request bits; a proxy over it linked under `parent` (null: a root).
    engine::renderer::NodeProxy* addNode(Unit& unit, uint32_t slot, engine::renderer::NodeProxy* parent = nullptr,
                                         float x = 0, float y = 0);
    static void setPosition(Unit& unit, uint32_t slot, float x, float y, float z = 0);
    static void setScale(Unit& unit, uint32_t slot, float sx, float sy, float sz = 1);
    static void setParentEntry(Unit& unit, uint32_t slot, const engine::renderer::NodeProxy* parent);
    static void setOpacity(Unit& unit, uint32_t slot, uint8_t opacity);
    static Unit* unitOf(std::deque<Unit>& units, const engine::renderer::NodeProxy* node);
    Unit& unitOf(const engine::renderer::NodeProxy* node) { return *unitOf(units, node); }

    // An effect variant of the "sprite" program in the opaque stage: alpha blending (premultiplied:
    // source factor GL_ONE), a texture when given, and the hash the batcher compares.
    engine::renderer::EffectVariant* spriteEffect(engine::renderer::Texture2D* texture = nullptr,
                                                  bool premultiplied = false, double hash = 1);
    // A SimpleSprite2D over [l, r] x [b, t] in the node's space, of one colour, bound to the node.
    engine::renderer::SimpleSprite2D* sprite(engine::renderer::NodeProxy* node, float l, float b, float r, float t,
                                             Rgba8 color, engine::renderer::EffectVariant* effect);
    // The mesh-0 vertex array of a sprite made by `sprite` (20-byte vertices).
    static uint8_t* spriteVertices(engine::renderer::Assembler* assembler);

    void frame(engine::renderer::NodeProxy* root, engine::renderer::Camera* onlyCamera = nullptr);
    // The pixel over a world point.
    static gfxtest::Rgba at(float x, float y) { return pixel(static_cast<int>(x + 16), static_cast<int>(y + 16)); }

    // Keeps a reference-counted object until the test ends (the caller's reference goes to the test).
    template <typename T>
    T* keep(T* object) {
        kept.push_back(object);
        return object;
    }

    engine::renderer::NodeMemPool* pool = nullptr;
    engine::renderer::RenderFlow* flow = nullptr;
    std::deque<Unit> units;
    std::vector<engine::Ref*> kept;
    std::vector<se::Object*> arrays;
    bool useWorker = true;
};

}  // namespace scenetest
