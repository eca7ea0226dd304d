// World transforms and world vertices, against values worked out by hand (the chain composes
// world = parent 2x2 x local 2x2, the local x axis at rotation + shearX scaled by scaleX and the y
// axis at rotation + 90 + shearY scaled by scaleY). Every fixture is read as JSON and as binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

#include "tests/skeletal/spine-runtime/TestSupport.h"

using namespace spine;
using spinetest::Encoding;

namespace {

struct BonePose {
    const char* name;
    float a, b, c, d, worldX, worldY;
};

void expectBone(Skeleton& skeleton, const BonePose& expected, const char* when) {
    Bone* bone = skeleton.findBone(expected.name);
    ASSERT_NE(bone, nullptr) << expected.name;
    SCOPED_TRACE(std::string(expected.name) + " " + when);
    EXPECT_NEAR(bone->getA(), expected.a, 1e-4);
    EXPECT_NEAR(bone->getB(), expected.b, 1e-4);
    EXPECT_NEAR(bone->getC(), expected.c, 1e-4);
    EXPECT_NEAR(bone->getD(), expected.d, 1e-4);
    EXPECT_NEAR(bone->getWorldX(), expected.worldX, 1e-3);
    EXPECT_NEAR(bone->getWorldY(), expected.worldY, 1e-3);
}

void expectFloats(const float* actual, std::initializer_list<float> expected, size_t stride, double tolerance) {
    size_t i = 0;
    for (auto it = expected.begin(); it != expected.end(); it += 2, ++i) {
        EXPECT_NEAR(actual[i * stride], it[0], tolerance) << "vertex " << i << " x";
        EXPECT_NEAR(actual[i * stride + 1], it[1], tolerance) << "vertex " << i << " y";
    }
}

class SpinePoseTest : public ::testing::TestWithParam<Encoding> {
protected:
    // Reads the "pose" fixture in the test's encoding into `pose`, a skeleton with its setup pose's
    // world transforms made.
    bool readPose() {
        poseData = spinetest::readFixture("pose", GetParam(), atlas);
        if (!poseData) return false;
        pose = std::make_unique<Skeleton>(poseData.get());
        pose->updateWorldTransform();
        return true;
    }

    spinetest::FixtureAtlas atlas;
    std::unique_ptr<SkeletonData> poseData;
    std::unique_ptr<Skeleton> pose;
};

// A 3-bone chain with rotation, non-uniform scale and shear, a region on the middle bone and a
// mesh weighted to the middle and last bones, at setup and along an animation keying rotation,
// translation, scale and shear.
TEST_P(SpinePoseTest, ChainRegionAndWeightedMeshAlongAnAnimation) {
    auto data = spinetest::readFixture("pose", GetParam(), atlas);
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    Animation* move = data->findAnimation("move");
    ASSERT_NE(move, nullptr);
    EXPECT_FLOAT_EQ(move->getDuration(), 1);

    struct Case {
        float time;
        BonePose root, upper, lower;
        std::initializer_list<float> mesh, head;
    };
    const Case cases[] = {
        {0,
         {"root", 0, -1, 2, 0, 10, 20},
         {"upper", 1, -1, 0, 3.46410f, 10, 30},
         {"lower", -0.12279f, -1.41421f, 1.41881f, 2.44949f, 19, 33.46410f},
         {21.14947f, 9.85401f, 25, 12.67949f, 11.31499f, 52.80562f, 11.11761f, 35.47269f},
         {19.14359f, -63.03332f, -24.56922f, 32.96668f, -1.14359f, 143.81793f, 42.56922f, 47.81793f}},
        {0.5f,
         {"root", 0, -1, 2, 0, 10, 20},
         {"upper", 0.70711f, -1.93185f, 1.41421f, 1.03528f, 10, 30},
         {"lower", -1.08901f, -1.39952f, 1.15196f, -0.20096f, -0.64377f, 62.60124f},
         {18.45160f, 38.45502f, 26.73033f, 38.96575f, -13.08642f, 67.35625f, 2.52175f, 46.35169f},
         {49.35774f, -22.85350f, -15.49301f, -16.79050f, -38.12043f, 94.72201f, 26.73033f, 88.65901f}},
        {1,
         {"root", 0, -1, 2, 0, 10, 20},
         {"upper", 0, -1.73205f, 2, -2, 10, 30},
         {"lower", -1.67303f, -0.61237f, -1.41421f, -1.41421f, -26.37307f, 28},
         {6.03969f, 44.60660f, 18.66025f, 60, -37.80009f, 13.85786f, -9.19352f, 31.30330f},
         {56.51666f, 48.28719f, 8.51666f, -39.13844f, -46.90897f, 7.71281f, 1.09103f, 95.13844f}},
    };
    for (const Case& c : cases) {
        const std::string when = "at t=" + std::to_string(c.time);
        SCOPED_TRACE(when);
        skeleton.setToSetupPose();
        move->apply(skeleton, -1, c.time, false, nullptr, 1, MixBlend_Setup, MixRole_Entering);
        skeleton.updateWorldTransform();
        expectBone(skeleton, c.root, when.c_str());
        expectBone(skeleton, c.upper, when.c_str());
        expectBone(skeleton, c.lower, when.c_str());

        Slot* meshSlot = skeleton.findSlot("mesh");
        auto* mesh = dynamic_cast<MeshAttachment*>(meshSlot->getAttachment());
        ASSERT_NE(mesh, nullptr);
        // Strided output, as renderers write x, y into their vertex records.
        float vertices[4 * 5];
        mesh->computeWorldVertices(*meshSlot, 0, mesh->getWorldVerticesLength(), vertices, 0, 5);
        expectFloats(vertices, c.mesh, 5, 2e-3);

        Slot* headSlot = skeleton.findSlot("head");
        auto* head = dynamic_cast<RegionAttachment*>(headSlot->getAttachment());
        ASSERT_NE(head, nullptr);
        float corners[8];
        head->computeWorldVertices(headSlot->getBone(), corners, 0, 2);
        expectFloats(corners, c.head, 2, 2e-3);
    }
}

// Deform offsets of a weighted mesh move each influence's bind position in its bone's space: an
// offset of (k, 0) on influence k moves a vertex by the weighted sum of k times its bones' x axes.
TEST_P(SpinePoseTest, DeformOffsetsOfAWeightedMesh) {
    ASSERT_TRUE(readPose());
    Skeleton& skeleton = *pose;
    Slot* slot = skeleton.findSlot("mesh");
    auto* mesh = static_cast<MeshAttachment*>(slot->getAttachment());
    float plain[8], deformed[8];
    mesh->computeWorldVertices(*slot, plain);
    ASSERT_EQ(mesh->getDeformLength(), 12u);  // six influences
    for (int k = 1; k <= 6; ++k) {
        slot->getDeform().add(static_cast<float>(k));
        slot->getDeform().add(0);
    }
    mesh->computeWorldVertices(*slot, deformed);
    Bone* upper = skeleton.findBone("upper");
    Bone* lower = skeleton.findBone("lower");
    // Influences in order: v0 upper 0.5, lower 0.5; v1 upper 1; v2 lower 1; v3 upper 0.25, lower 0.75.
    const float upperShare[4] = {0.5f * 1, 1 * 3, 0, 0.25f * 5};
    const float lowerShare[4] = {0.5f * 2, 0, 1 * 4, 0.75f * 6};
    for (int v = 0; v < 4; ++v) {
        EXPECT_NEAR(deformed[v * 2] - plain[v * 2], upperShare[v] * upper->getA() + lowerShare[v] * lower->getA(), 1e-3);
        EXPECT_NEAR(deformed[v * 2 + 1] - plain[v * 2 + 1],
                    upperShare[v] * upper->getC() + lowerShare[v] * lower->getC(), 1e-3);
    }
    // A deform of the wrong length is not used.
    slot->getDeform().add(5);
    float ignored[8];
    mesh->computeWorldVertices(*slot, ignored);
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(ignored[i], plain[i]);
}

// What a vertex attachment's data holds is counted as the data is set: world vertices come from the
// whole vertices there only, whatever length was given, and an influence naming a bone the skeleton
// does not have adds nothing (the sanitizers report any read past the data or the bones).
TEST_P(SpinePoseTest, VertexDataIsCountedAsItIsSet) {
    ASSERT_TRUE(readPose());
    Skeleton& skeleton = *pose;
    Slot* slot = skeleton.findSlot("mesh");
    auto* mesh = static_cast<MeshAttachment*>(slot->getAttachment());
    ASSERT_EQ(mesh->getDataVerticesLength(), 8u);
    float whole[8];
    mesh->computeWorldVertices(*slot, whole);
    // Influences: v0 (count at 0) upper, lower; v1 (at 3) upper; v2 (at 5) lower; v3 (at 7) upper, lower.
    using Change = void (*)(Vector<int>& bones, Vector<float>& bind);
    const struct {
        const char* what;
        Change change;
        size_t length;          // values counted
        bool vertex1BoneMissing;  // vertex 1's one influence names no bone of the skeleton
    } cases[] = {
        {"whole", [](Vector<int>&, Vector<float>&) {}, 8, false},
        {"the last bind value missing", [](Vector<int>&, Vector<float>& bind) { bind.setSize(17); }, 6, false},
        {"the last bone index missing", [](Vector<int>& bones, Vector<float>&) { bones.setSize(9); }, 6, false},
        {"a count past the bone indices", [](Vector<int>& bones, Vector<float>&) { bones[7] = 3; }, 6, false},
        {"a negative count", [](Vector<int>& bones, Vector<float>&) { bones[5] = -1; }, 4, false},
        {"plain, with an odd value", [](Vector<int>& bones, Vector<float>& bind) { bones.clear(); bind.setSize(7); },
         6, false},
        {"a bone past the skeleton's", [](Vector<int>& bones, Vector<float>&) { bones[4] = 99; }, 8, true},
        {"a negative bone", [](Vector<int>& bones, Vector<float>&) { bones[4] = -1; }, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Vector<int> bones = mesh->getBones();
        Vector<float> bind = mesh->getVertices();
        c.change(bones, bind);
        MeshAttachment probe("probe");
        probe.setWorldVerticesLength(8);
        probe.setVertexData(bones, bind);
        EXPECT_EQ(probe.getDataVerticesLength(), c.length);
        EXPECT_EQ(probe.getCheckedWorldVerticesLength(), c.length);
        float out[8];
        std::fill(std::begin(out), std::end(out), 1234.0f);
        probe.computeWorldVertices(*slot, 0, 8, out, 0, 2);
        const Bone& bone = slot->getBone();
        for (size_t i = 0; i < 8; i += 2) {
            if (i >= c.length) {
                EXPECT_EQ(out[i], 1234.0f) << "vertex " << i / 2 << " is not whole";
                EXPECT_EQ(out[i + 1], 1234.0f) << "vertex " << i / 2 << " is not whole";
            } else if (bones.isEmpty()) {
                EXPECT_FLOAT_EQ(out[i], bind[i] * bone.getA() + bind[i + 1] * bone.getB() + bone.getWorldX());
                EXPECT_FLOAT_EQ(out[i + 1], bind[i] * bone.getC() + bind[i + 1] * bone.getD() + bone.getWorldY());
            } else {
                const bool boneMissing = c.vertex1BoneMissing && i == 2;
                EXPECT_FLOAT_EQ(out[i], boneMissing ? 0.0f : whole[i]) << "vertex " << i / 2;
                EXPECT_FLOAT_EQ(out[i + 1], boneMissing ? 0.0f : whole[i + 1]) << "vertex " << i / 2;
            }
        }
        // A shorter length set later is the one read.
        probe.setWorldVerticesLength(2);
        EXPECT_EQ(probe.getCheckedWorldVerticesLength(), 2u);
    }
}

// A region packed rotated and with its transparent edges stripped: the rectangle of the original
// size is centred on the attachment's position and the packed part sits at the offset.
TEST_P(SpinePoseTest, StrippedRotatedRegionCornersAndTextureCoordinates) {
    ASSERT_TRUE(readPose());
    Skeleton& skeleton = *pose;
    Slot* slot = skeleton.findSlot("body");
    auto* body = dynamic_cast<RegionAttachment*>(slot->getAttachment());
    ASSERT_NE(body, nullptr);

    // 50 x 90 original, 40 x 80 packed at offset (4, 6): corners (-21, -39) .. (19, 41) in the
    // bone's space, then the root's [0 -1; 2 0] and (10, 20).
    float corners[8];
    body->computeWorldVertices(slot->getBone(), corners, 0, 2);
    expectFloats(corners, {49, -22, -31, -22, -31, 58, 49, 58}, 2, 1e-4);

    // Page rectangle (64, 0) 80 x 40 of 256 x 128; turned, the image's top left is the
    // rectangle's bottom left.
    Vector<float>& uvs = body->getUVs();
    expectFloats(uvs.buffer(), {0.5625f, 0.3125f, 0.25f, 0.3125f, 0.25f, 0, 0.5625f, 0}, 2, 1e-6);
    auto* region = static_cast<AtlasRegion*>(body->getRendererObject());
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->name, "body");
}

// Each inheritance mode under a rotated parent with a reflecting scale of 2 (scaleX -2).
TEST_P(SpinePoseTest, EveryTransformMode) {
    auto data = spinetest::readFixture("modes", GetParam(), atlas);
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    skeleton.updateWorldTransform();
    const BonePose cases[] = {
        // Parent 2x2 times the local 2x2.
        {"normal", -2.81908f, -0.68404f, -1.02606f, 1.87939f, 90.80385f, 53.92820f},
        // The local 2x2 alone.
        {"onlyTranslation", 1.47721f, -0.17365f, 0.26047f, 0.98481f, 90.80385f, 53.92820f},
        // The parent's scale (2) without its rotation or reflection.
        {"noRotationOrReflection", 2.95442f, -0.34730f, 0.52094f, 1.96962f, 90.80385f, 53.92820f},
        // x along the parent's image of the bone's direction (200 degrees), unit scale, y axis
        // reflected with the parent (110 degrees).
        {"noScale", -1.40954f, -0.34202f, -0.51303f, 0.93969f, 90.80385f, 53.92820f},
        // The same without the reflection (y axis at 290 degrees).
        {"noScaleOrReflection", -1.40954f, 0.34202f, -0.51303f, -0.93969f, 90.80385f, 53.92820f},
    };
    for (const BonePose& c : cases) expectBone(skeleton, c, "setup");
}

// The skeleton's placement works as the root's parent: position, scale (flip) and y down.
TEST_P(SpinePoseTest, SkeletonPlacementFlipAndYDown) {
    auto data = spinetest::readFixture("pose", GetParam(), atlas);
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    skeleton.setPosition(100, 200);
    skeleton.setScaleX(-1);
    skeleton.updateWorldTransform();
    expectBone(skeleton, {"root", 0, 1, 2, 0, 90, 220}, "flipped");
    // The child's offset (5, 0) goes through the root's flipped 2x2.
    expectBone(skeleton, {"upper", -1, 1, 0, 3.46410f, 90, 230}, "flipped");

    skeleton.setScaleX(1);
    Bone::setYDown(true);
    skeleton.updateWorldTransform();
    Bone::setYDown(false);
    expectBone(skeleton, {"root", 0, -1, -2, 0, 110, 180}, "y down");
}

// Local and world conversions of a posed bone, and the applied transform recovered from the world
// transform.
TEST_P(SpinePoseTest, LocalWorldConversionsAndAppliedTransform) {
    ASSERT_TRUE(readPose());
    Skeleton& skeleton = *pose;
    Bone* lower = skeleton.findBone("lower");
    float wx, wy, lx, ly;
    lower->localToWorld(3, -2, wx, wy);
    lower->worldToLocal(wx, wy, lx, ly);
    EXPECT_NEAR(lx, 3, 1e-4);
    EXPECT_NEAR(ly, -2, 1e-4);
    EXPECT_NEAR(lower->getWorldRotationX(), std::atan2(lower->getC(), lower->getA()) * 180 / M_PI, 1e-3);
    EXPECT_NEAR(lower->getWorldScaleY(), std::hypot(lower->getB(), lower->getD()), 1e-4);

    // Applied values recomputed from the world transform are the local ones (shearX folds into
    // rotation, the rest comes back as it was).
    lower->updateAppliedTransform();
    EXPECT_NEAR(lower->getAX(), 10, 1e-3);
    EXPECT_NEAR(lower->getAY(), 1, 1e-3);
    EXPECT_NEAR(lower->getAppliedRotation(), 55, 1e-3);
    EXPECT_NEAR(lower->getAScaleX(), 0.5, 1e-4);
    EXPECT_NEAR(lower->getAShearY(), -10, 1e-3);

    // Posing every bone from its recovered applied values gives the same world transforms.
    for (Bone* bone : skeleton.getBones()) {
        const float a = bone->getA(), b = bone->getB(), c = bone->getC(), d = bone->getD();
        const float x = bone->getWorldX(), y = bone->getWorldY();
        bone->updateAppliedTransform();
        bone->updateWorldTransform(bone->getAX(), bone->getAY(), bone->getAppliedRotation(), bone->getAScaleX(),
                                   bone->getAScaleY(), bone->getAShearX(), bone->getAShearY());
        SCOPED_TRACE(bone->getData().getName().buffer());
        EXPECT_NEAR(bone->getA(), a, 1e-4);
        EXPECT_NEAR(bone->getB(), b, 1e-4);
        EXPECT_NEAR(bone->getC(), c, 1e-4);
        EXPECT_NEAR(bone->getD(), d, 1e-4);
        EXPECT_NEAR(bone->getWorldX(), x, 1e-3);
        EXPECT_NEAR(bone->getWorldY(), y, 1e-3);
    }

    // Rotating the world transform by 90 degrees turns the bone's x axis.
    const float before = lower->getWorldRotationX();
    lower->rotateWorld(90);
    EXPECT_NEAR(MathUtil::wrapDegrees(lower->getWorldRotationX() - before), 90, 1e-3);
    EXPECT_FALSE(lower->isAppliedValid());
}

INSTANTIATE_TEST_SUITE_P(BothEncodings, SpinePoseTest, ::testing::Values(Encoding::Json, Encoding::Binary),
                         [](const auto& info) { return std::string(spinetest::encodingName(info.param)); });

}  // namespace
