// The engine slot's geometry: image quads and meshes with texture coordinates of their region
// (rotated regions included), mesh positions at the armature's scale before and after deforms,
// skinned meshes placed by their bones, and mesh records that do not fit their arrays.
#include <gtest/gtest.h>

#include "tests/skeletal/dragonbones/DragonBonesFixture.h"

using namespace dragonBones;
using dbadaptertest::DragonBonesTest;

namespace {

// "m": bones root and b1 (x 10) under it. Slots: img (root; images "tex" and "rot"), flat (root;
// an unskinned triangle on "rot" deformed by "dent"), skinned (root; two vertices bound to b1 alone,
// one triangle on "tex"). The atlas is the hero's: "tex" 40 x 20 at (0, 0), "rot" 40 x 20 packed
// rotated at (64, 0), so its page rectangle is 20 wide and 40 high.
const char* const kMeshJson = R"({
  "name": "m", "version": "5.5", "frameRate": 10,
  "armature": [{
    "name": "m",
    "bone": [{"name": "root"}, {"name": "b1", "parent": "root", "transform": {"x": 10}}],
    "slot": [{"name": "img", "parent": "root"}, {"name": "flat", "parent": "root"}, {"name": "skinned", "parent": "root"}],
    "skin": [{"slot": [
      {"name": "img", "display": [{"name": "tex"}, {"name": "rot"}]},
      {"name": "flat", "display": [{"type": "mesh", "name": "flat", "path": "rot",
        "vertices": [0, 0, 10, 0, 0, 5], "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2]}]},
      {"name": "skinned", "display": [{"type": "mesh", "name": "sk", "path": "tex",
        "vertices": [12, 0, 20, 4, 12, 4], "uvs": [0, 0, 1, 1, 0, 1], "triangles": [2, 1, 0],
        "weights": [1, 1, 1.0, 1, 1, 1.0, 1, 1, 1.0],
        "slotPose": [1, 0, 0, 1, 0, 0], "bonePose": [1, 1, 0, 0, 1, 10, 0]}]}
    ]}],
    "animation": [{"name": "dent", "duration": 10, "ffd": [
      {"name": "flat", "slot": "flat", "frame": [{"duration": 10, "tweenEasing": 0}, {"duration": 0, "vertices": [4, 0]}]}
    ]}]
  }]
})";

class SlotGeometryTest : public DragonBonesTest {
protected:
    Armature* build(float scale) {
        EngineFactory* factory = EngineFactory::getFactory();
        EXPECT_NE(factory->parseDragonBonesDataByPath(kMeshJson, "m", scale), nullptr);
        EXPECT_NE(factory->parseTextureAtlasData(dbadaptertest::kHeroAtlasJson, nullptr, "hero"), nullptr);
        EngineArmatureDisplay* display = factory->buildArmatureDisplay("m", "m", "", "hero");
        drainPool();
        return display ? display->getArmature() : nullptr;
    }
    static void expectVertex(const SlotVertex& v, float x, float y, float u, float w, const char* what) {
        EXPECT_FLOAT_EQ(v.x, x) << what;
        EXPECT_FLOAT_EQ(v.y, y) << what;
        EXPECT_FLOAT_EQ(v.u, u) << what;
        EXPECT_FLOAT_EQ(v.v, w) << what;
    }
};

}  // namespace

TEST_F(SlotGeometryTest, QuadsAndMeshesSampleTheirRegionRotatedOrNot) {
    Armature* armature = build(1.0f);
    ASSERT_NE(armature, nullptr);
    const float p = 1.0f / 128.0f;
    auto* img = slotOf(armature, "img");

    img->rebuildGeometry(128.0f, 128.0f);
    ASSERT_EQ(img->getVertexCount(), 4);
    ASSERT_EQ(img->getIndexCount(), 6);
    expectVertex(img->getLocalVertices()[0], 0, 0, 0, 20 * p, "tex bottom left");
    expectVertex(img->getLocalVertices()[1], 40, 0, 40 * p, 20 * p, "tex bottom right");
    expectVertex(img->getLocalVertices()[2], 0, 20, 0, 0, "tex top left");
    expectVertex(img->getLocalVertices()[3], 40, 20, 40 * p, 0, "tex top right");
    const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
    EXPECT_TRUE(std::equal(quad, quad + 6, img->getIndices()));
    // The renderers start from the local vertices' texture coordinates.
    EXPECT_FLOAT_EQ(img->getWorldVertices()[1].u, 40 * p);

    // The rotated region: every corner samples inside its page rectangle (64..84, 0..40), the
    // image's top left at the rectangle's top right.
    img->setDisplayIndex(1);
    armature->advanceTime(0.0f);
    img->rebuildGeometry(128.0f, 128.0f);
    expectVertex(img->getLocalVertices()[0], 0, 0, 64 * p, 0, "rot bottom left");
    expectVertex(img->getLocalVertices()[1], 40, 0, 64 * p, 40 * p, "rot bottom right");
    expectVertex(img->getLocalVertices()[2], 0, 20, 84 * p, 0, "rot top left");
    expectVertex(img->getLocalVertices()[3], 40, 20, 84 * p, 40 * p, "rot top right");

    // A mesh on the same rotated region maps its UVs the same way; its y is flipped up.
    auto* flat = slotOf(armature, "flat");
    flat->rebuildGeometry(128.0f, 128.0f);
    ASSERT_EQ(flat->getVertexCount(), 3);
    expectVertex(flat->getLocalVertices()[0], 0, 0, 84 * p, 0, "mesh (0, 0)");
    expectVertex(flat->getLocalVertices()[1], 10, 0, 84 * p, 40 * p, "mesh (1, 0)");
    expectVertex(flat->getLocalVertices()[2], 0, -5, 64 * p, 0, "mesh (0, 1)");
    EXPECT_EQ(flat->getLocalVertices()[2].a, 255);
    EXPECT_FLOAT_EQ(flat->getBounds().size.width, 10.0f);
    EXPECT_FLOAT_EQ(flat->getBounds().size.height, 5.0f);
    EXPECT_FLOAT_EQ(flat->getBounds().origin.y, -5.0f);
}

TEST_F(SlotGeometryTest, MeshesKeepTheArmatureScaleWhenADeformStarts) {
    Armature* armature = build(2.0f);
    ASSERT_NE(armature, nullptr);
    auto* flat = slotOf(armature, "flat");
    flat->rebuildGeometry(128.0f, 128.0f);
    EXPECT_FLOAT_EQ(flat->getLocalVertices()[1].x, 20.0f);
    EXPECT_FLOAT_EQ(flat->getLocalVertices()[2].y, -10.0f);

    // The deform starts at 0 and reaches (4 x 2, 0) on vertex 0 at its end.
    armature->getAnimation()->play("dent", 1);
    armature->advanceTime(0.01f);
    EXPECT_NEAR(flat->getLocalVertices()[1].x, 20.0f, 1e-4f);
    EXPECT_NEAR(flat->getLocalVertices()[2].y, -10.0f, 1e-4f);
    armature->advanceTime(2.0f);
    EXPECT_FLOAT_EQ(flat->getLocalVertices()[0].x, 8.0f);
    EXPECT_FLOAT_EQ(flat->getLocalVertices()[1].x, 20.0f);
}

TEST_F(SlotGeometryTest, SkinnedMeshesFollowTheirBones) {
    Armature* armature = build(1.0f);
    ASSERT_NE(armature, nullptr);
    auto* skinned = slotOf(armature, "skinned");
    skinned->rebuildGeometry(128.0f, 128.0f);
    ASSERT_EQ(skinned->getIndexCount(), 3);
    EXPECT_EQ(skinned->getIndices()[0], 2);
    // The bind pose: placed in armature space by the bone, the slot's matrix a pure y flip.
    armature->invalidUpdate();
    armature->advanceTime(0.0f);
    EXPECT_FLOAT_EQ(skinned->getLocalVertices()[1].x, 20.0f);
    EXPECT_FLOAT_EQ(skinned->getLocalVertices()[1].y, -4.0f);
    EXPECT_FLOAT_EQ(skinned->getLocalMatrix().m[5], -1.0f);

    Bone* b1 = armature->getBone("b1");
    b1->offset.x = 5.0f;
    b1->invalidUpdate();
    armature->advanceTime(0.0f);
    EXPECT_FLOAT_EQ(skinned->getLocalVertices()[0].x, 17.0f);
    EXPECT_FLOAT_EQ(skinned->getLocalVertices()[1].x, 25.0f);
    EXPECT_FLOAT_EQ(skinned->getBounds().origin.x, 17.0f);
    EXPECT_FLOAT_EQ(skinned->getBounds().size.width, 8.0f);
}

TEST_F(SlotGeometryTest, MeshRecordsOutsideTheirArraysAreNotDrawn) {
    Armature* armature = build(1.0f);
    ASSERT_NE(armature, nullptr);
    auto* flat = slotOf(armature, "flat");
    flat->rebuildGeometry(128.0f, 128.0f);
    ASSERT_EQ(flat->getVertexCount(), 3);
    DragonBonesData* data = EngineFactory::getFactory()->getDragonBonesData("m");
    const unsigned offset = static_cast<MeshDisplayData*>(
        armature->getArmatureData()->getDefaultSkin()->getDisplay("flat", "flat"))->vertices.offset;

    const struct {
        const char* what;
        unsigned entry;
        int32_t value;
    } cases[] = {
        {"index past the vertices", 4, 3},
        {"negative index", 5, -1},
        {"more vertices than floats", 0, 60000},
        {"more triangles than indices", 1, 1000000},
        {"negative vertex count", 0, -3},
        {"float offset past the end", 2, 30000},
    };
    for (const auto& c : cases) {
        const int32_t kept = data->intArray[offset + c.entry];
        data->intArray[offset + c.entry] = c.value;
        flat->rebuildGeometry(128.0f, 128.0f);
        EXPECT_EQ(flat->getVertexCount(), 0) << c.what;
        EXPECT_EQ(flat->getIndexCount(), 0) << c.what;
        data->intArray[offset + c.entry] = kept;
        flat->rebuildGeometry(128.0f, 128.0f);
        EXPECT_EQ(flat->getVertexCount(), 3) << c.what;
    }
}

TEST_F(SlotGeometryTest, SkinningStopsAtWeightRecordsOutsideTheirArrays) {
    Armature* armature = build(1.0f);
    ASSERT_NE(armature, nullptr);
    auto* skinned = slotOf(armature, "skinned");
    skinned->rebuildGeometry(128.0f, 128.0f);
    DragonBonesData* data = EngineFactory::getFactory()->getDragonBonesData("m");
    const WeightData* weight = static_cast<MeshDisplayData*>(
        armature->getArmatureData()->getDefaultSkin()->getDisplay("skinned", "sk"))->vertices.weight;
    ASSERT_NE(weight, nullptr);
    Bone* b1 = armature->getBone("b1");
    // The weight record: [0] bone count 1, [1] float offset, [2] the bone; per vertex an influence
    // count and an index into the mesh's bones: [3, 4] vertex 0, [5, 6] vertex 1, [7, 8] vertex 2.
    const struct {
        const char* what;
        unsigned entry;
        int32_t value;
        bool stops;  // the vertices keep their last positions; otherwise vertex 1 weighs nothing
    } cases[] = {
        {"influence count past the integers", 3, 1000000, true},
        {"weights past the floats", 1, 1000000, true},
        {"bone index past the mesh's bones", 6, 5, false},
        {"negative bone index", 6, -1, false},
    };
    for (const auto& c : cases) {
        b1->offset.x = 0.0f;
        b1->invalidUpdate();
        armature->advanceTime(0.0f);
        ASSERT_FLOAT_EQ(skinned->getLocalVertices()[1].x, 20.0f) << c.what;

        int32_t& entry = data->intArray[weight->offset + c.entry];
        const int32_t kept = entry;
        entry = c.value;
        b1->offset.x = 5.0f;
        b1->invalidUpdate();
        armature->advanceTime(0.0f);
        entry = kept;
        EXPECT_FLOAT_EQ(skinned->getLocalVertices()[0].x, c.stops ? 12.0f : 17.0f) << c.what;
        EXPECT_FLOAT_EQ(skinned->getLocalVertices()[1].x, c.stops ? 20.0f : 0.0f) << c.what;
        EXPECT_FLOAT_EQ(skinned->getLocalVertices()[2].x, c.stops ? 12.0f : 17.0f) << c.what;
    }
}
