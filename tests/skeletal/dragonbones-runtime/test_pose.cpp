// Posing: bone matrices and the slot vertices the adapters would draw, at given times, against
// values worked out by hand (y down). Each fixture is posed from its JSON and from its binary twin.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/skeletal/dragonbones-runtime/support/DbbinEncoder.h"
#include "tests/skeletal/dragonbones-runtime/support/TestRuntime.h"

using namespace dragonBones;
using dbtest::TestFactory;
using dbtest::TestSlot;
using dbtest::worldVertices;

namespace {

constexpr float kPoseTolerance = 1e-3f;
const float kR = std::sqrt(0.5f);  // cos 45

void expectMatrix(const Matrix& m, float a, float b, float c, float d, float tx, float ty) {
    EXPECT_NEAR(m.a, a, kPoseTolerance);
    EXPECT_NEAR(m.b, b, kPoseTolerance);
    EXPECT_NEAR(m.c, c, kPoseTolerance);
    EXPECT_NEAR(m.d, d, kPoseTolerance);
    EXPECT_NEAR(m.tx, tx, kPoseTolerance);
    EXPECT_NEAR(m.ty, ty, kPoseTolerance);
}

void expectPoints(const std::vector<Point>& points, const std::vector<Point>& expected) {
    ASSERT_EQ(points.size(), expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(points[i].x, expected[i].x, kPoseTolerance) << "vertex " << i;
        EXPECT_NEAR(points[i].y, expected[i].y, kPoseTolerance) << "vertex " << i;
    }
}

// Loads a fixture as JSON (binary = false) or as its binary twin, with its atlas.
class Posed : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<TestFactory> factory = std::make_unique<TestFactory>();
    std::vector<Armature*> armatures;

    Armature* build(const std::string& skeleton, const std::string& atlas, const std::string& armature) {
        std::string bytes = dbtest::readFixture(skeleton);
        if (GetParam()) bytes = dbtest::encodeDbbin(bytes);
        if (!factory->getDragonBonesData(skeleton)) {
            EXPECT_NE(factory->parseDragonBonesData(bytes.data(), bytes.size(), skeleton), nullptr) << factory->getLastError();
            const std::string atlasText = dbtest::readFixture(atlas);
            EXPECT_NE(factory->parseTextureAtlasData(atlasText.c_str(), nullptr, skeleton), nullptr);
        }
        Armature* result = factory->buildArmature(armature, skeleton);
        EXPECT_NE(result, nullptr) << factory->getLastError();
        if (result) armatures.push_back(result);
        return result;
    }
    void TearDown() override {
        for (Armature* armature : armatures) armature->dispose();
        factory.reset();
        EXPECT_TRUE(dbtest::objectsOutsidePool().empty());
        EXPECT_EQ(dbtest::TestProxy::alive, 0);
    }
};

INSTANTIATE_TEST_SUITE_P(JsonAndBinary, Posed, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Binary" : "Json"; });

TEST_P(Posed, SetupPoseOfABoneChainWithRotationSkewAndScale) {
    Armature* armature = build("pose_ske.json", "pose_tex.json", "chain");
    ASSERT_NE(armature, nullptr);
    expectMatrix(armature->getBone("root")->globalTransformMatrix, 1, 0, 0, 1, 10, 20);
    // arm: 30 along the root's x, turned 90 degrees (clockwise on screen, y down).
    expectMatrix(armature->getBone("arm")->globalTransformMatrix, 0, 1, -1, 0, 40, 20);
    // hand: 40 along the arm's x, scaled (2, 0.5).
    expectMatrix(armature->getBone("hand")->globalTransformMatrix, 0, 2, -0.5f, 0, 40, 60);
    // skewed: only its y axis turned by 30 degrees.
    expectMatrix(armature->getBone("skewed")->globalTransformMatrix, 1, 0, -0.5f, std::cos(30 * RADIANS_PER_DEGREE), 10, 20);
    // loose inherits neither the arm's rotation nor its scale, but its place turns with the arm:
    // 10 along the arm's x.
    expectMatrix(armature->getBone("loose")->globalTransformMatrix, 1, 0, 0, 1, 40, 30);

    Transform* global = armature->getBone("hand")->getGlobal();
    EXPECT_NEAR(global->rotation, PI / 2, kPoseTolerance);
    EXPECT_NEAR(global->scaleX, 2, kPoseTolerance);
    EXPECT_NEAR(global->scaleY, 0.5f, kPoseTolerance);
}

TEST_P(Posed, ImageCornersFollowThePivotAndTheTrimmedFrame) {
    Armature* armature = build("pose_ske.json", "pose_tex.json", "chain");
    ASSERT_NE(armature, nullptr);
    Slot* img = armature->getSlot("img");
    // Region 40 x 20, pivot (0.25, 0.75): the pivot is 10 from the left edge, 5 above the bottom.
    EXPECT_NEAR(img->_pivotX, 10, kPoseTolerance);
    EXPECT_NEAR(img->_pivotY, 5, kPoseTolerance);
    // In the hand's space the image spans x -10..30, y -15..5; the hand maps (x, y) to
    // (-0.5 y + 40, 2 x + 60). Corners: bottom-left, bottom-right, top-left, top-right.
    expectPoints(worldVertices(img), {{37.5f, 40}, {37.5f, 120}, {47.5f, 40}, {47.5f, 120}});

    // Trimmed: a 30 x 16 region cut from a 40 x 20 frame at (5, 2): the pivot stays where it is in
    // the frame, so the region's corners move by the cut.
    img->setDisplayIndex(1);
    armature->advanceTime(0);
    EXPECT_NEAR(img->_pivotX, 5, kPoseTolerance);
    EXPECT_NEAR(img->_pivotY, 3, kPoseTolerance);
    const std::vector<Point> trimmed = worldVertices(img);
    ASSERT_EQ(trimmed.size(), 4u);
    // Top-left of the region is (-5, -13) from the pivot: the hand maps it to (46.5, 50).
    EXPECT_NEAR(trimmed[2].x, 46.5f, kPoseTolerance);
    EXPECT_NEAR(trimmed[2].y, 50, kPoseTolerance);

    // A rotated region keeps its unrotated size for the pivot; the display's own offset applies.
    img->setDisplayIndex(2);
    armature->advanceTime(0);
    EXPECT_NEAR(img->_pivotX, 20, kPoseTolerance);
    EXPECT_NEAR(img->_pivotY, 10, kPoseTolerance);
    expectMatrix(img->globalTransformMatrix, 0, 2, -0.5f, 0, 41, 68);
}

TEST_P(Posed, KeysAddTranslationAndRotationAndMultiplyScale) {
    Armature* armature = build("pose_ske.json", "pose_tex.json", "chain");
    ASSERT_NE(armature, nullptr);
    armature->getAnimation()->play("move");
    armature->advanceTime(0.5f);
    // root moved 50 of its 100; arm turned 45 of its 90; hand scale x doubled at frame 5; skew +15.
    expectMatrix(armature->getBone("root")->globalTransformMatrix, 1, 0, 0, 1, 60, 20);
    expectMatrix(armature->getBone("arm")->globalTransformMatrix, -kR, kR, -kR, -kR, 90, 20);
    expectMatrix(armature->getBone("hand")->globalTransformMatrix, -4 * kR, 4 * kR, -0.5f * kR, -0.5f * kR,
                 90 - 40 * kR, 20 + 40 * kR);
    expectMatrix(armature->getBone("skewed")->globalTransformMatrix, 1, 0, -kR, kR, 60, 20);

    // The animation loops for ever: at 1.25 s it is back at 0.25 s.
    armature->advanceTime(0.75f);
    expectMatrix(armature->getBone("root")->globalTransformMatrix, 1, 0, 0, 1, 35, 20);
}

TEST_P(Posed, RotationKeysTurnTheWayTheirClockwiseValueSays) {
    Armature* armature = build("pose_ske.json", "pose_tex.json", "chain");
    ASSERT_NE(armature, nullptr);
    armature->getAnimation()->play("spin");
    armature->advanceTime(0.25f);
    // Key 0 to key 1 goes counter-clockwise: 0 to -270; halfway is -135, so the arm is at -45.
    expectMatrix(armature->getBone("arm")->globalTransformMatrix, kR, -kR, kR, kR, 40, 20);
    armature->advanceTime(0.5f);
    // Key 1 to key 2 turns 630 clockwise: halfway is -270 + 315 = 45, so the arm is at 135.
    expectMatrix(armature->getBone("arm")->globalTransformMatrix, -kR, kR, -kR, -kR, 40, 20);
}

// A key without "tweenEasing" holds its value until the next key, as one with null does: the editor
// writes 0 on every key that tweens and leaves the key out where the value holds. The face's scale
// keys (30 fps): 1 held to frame 15, tweened to 1.1 at frame 25, 1.1 to 1.1 by frame 30, then held
// at 1.1 to the last key at frame 40. Its parents are only turned and moved; the neck turns by 20
// degrees over the animation.
TEST_P(Posed, AKeyWithoutTweenEasingHoldsItsValueUnderTurnedParents) {
    struct HeldCase {
        float time;
        float scaleX;
    };
    const HeldCase cases[] = {
        {1.08f, 1.1f},          // frame 32.4: inside the hold, not 1.076 on the way to the last key's 1
        {39.5f / 30, 1.1f},     // just before the last key
        {20.0f / 30, 1.05f},    // "tweenEasing": 0 tweens: halfway from 1 to 1.1
        {27.0f / 30, 1.1f},     // between two keys of 1.1
        {10.0f / 30, 1.0f},     // the first key holds 1
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.time);
        Armature* armature = build("body_ske.json", "pose_tex.json", "body");
        ASSERT_NE(armature, nullptr);
        ASSERT_NE(armature->getAnimation()->play("angry", 1), nullptr);
        armature->advanceTime(c.time);
        Bone* face = armature->getBone("face");
        // Turned by the root's 30, the neck's -50 and the neck's key, 20 over the 40 frames.
        const float turn = (30 - 50 + 20 * (c.time * 30 / 40)) * RADIANS_PER_DEGREE;
        const Transform* global = face->getGlobal();
        EXPECT_NEAR(global->scaleX, c.scaleX, kPoseTolerance);
        EXPECT_NEAR(global->scaleY, 1, kPoseTolerance);
        EXPECT_NEAR(global->rotation, turn, kPoseTolerance);
        const Matrix& m = face->globalTransformMatrix;
        EXPECT_NEAR(m.a, c.scaleX * std::cos(turn), kPoseTolerance);
        EXPECT_NEAR(m.b, c.scaleX * std::sin(turn), kPoseTolerance);
    }
}

TEST_P(Posed, ACacheFrameRateReusesTheBonesOfFramesAlreadyPosed) {
    Armature* armature = build("pose_ske.json", "pose_tex.json", "chain");
    ASSERT_NE(armature, nullptr);
    armature->setCacheFrameRate(10);
    EXPECT_EQ(armature->getCacheFrameRate(), 10u);
    AnimationData* move = armature->getArmatureData()->getAnimation("move");
    ASSERT_EQ(move->cachedFrames.size(), 11u) << "one second at 10 frames a second, both ends";
    armature->getAnimation()->play("move");
    armature->advanceTime(0.5f);
    expectMatrix(armature->getBone("root")->globalTransformMatrix, 1, 0, 0, 1, 60, 20);
    EXPECT_TRUE(move->cachedFrames[5]);
    ASSERT_NE(move->getBoneCachedFrameIndices("root"), nullptr);
    const int stored = (*move->getBoneCachedFrameIndices("root"))[5];
    ASSERT_GE(stored, 0);

    // Frame 5 again comes from the cache: a changed entry shows.
    move->cachedBoneMatrices[static_cast<std::size_t>(stored)].tx = 999;
    armature->getAnimation()->gotoAndPlayByTime("move", 0.5f);
    armature->advanceTime(0);  // the replaced state leaves; with two states nothing is cached
    EXPECT_NEAR(armature->getBone("root")->globalTransformMatrix.tx, 60, kPoseTolerance);
    armature->advanceTime(0);
    EXPECT_NEAR(armature->getBone("root")->globalTransformMatrix.tx, 999, kPoseTolerance);
    expectMatrix(armature->getBone("hand")->globalTransformMatrix, -4 * kR, 4 * kR, -0.5f * kR, -0.5f * kR,
                 90 - 40 * kR, 20 + 40 * kR);
    // A flipped armature does not use the cache, and leaving the cache poses the bones again.
    armature->setFlipX(true);
    armature->advanceTime(0);
    EXPECT_NEAR(armature->getBone("root")->globalTransformMatrix.tx, -60, kPoseTolerance);
    armature->setFlipX(false);
    armature->setCacheFrameRate(0);
    armature->advanceTime(0);
    EXPECT_NEAR(armature->getBone("root")->globalTransformMatrix.tx, 60, kPoseTolerance);
    EXPECT_TRUE(move->cachedFrames.empty());
}

TEST_P(Posed, FlippingMirrorsTheWholeArmature) {
    Armature* armature = build("pose_ske.json", "pose_tex.json", "chain");
    ASSERT_NE(armature, nullptr);
    armature->setFlipX(true);
    armature->advanceTime(0);
    expectMatrix(armature->getBone("root")->globalTransformMatrix, -1, 0, 0, 1, -10, 20);
    expectMatrix(armature->getBone("arm")->globalTransformMatrix, 0, 1, 1, 0, -40, 20);
    armature->setFlipY(true);
    armature->advanceTime(0);
    expectMatrix(armature->getBone("root")->globalTransformMatrix, -1, 0, 0, -1, -10, -20);
    EXPECT_TRUE(armature->getFlipX() && armature->getFlipY());
}

TEST_P(Posed, ASkinnedMeshFollowsItsTwoBones) {
    Armature* armature = build("mesh_ske.json", "mesh_tex.json", "rig");
    ASSERT_NE(armature, nullptr);
    Slot* skin = armature->getSlot("skin");
    // Bind pose equals the setup pose here: the vertices sit where they were drawn.
    expectPoints(worldVertices(skin), {{0, 0}, {100, 0}, {200, 0}});

    armature->getAnimation()->play("bend");
    armature->advanceTime(0.5f);
    // b2 turned from 90 to 135 degrees about (100, 0); vertex 2 is 100 along b2's x axis at bind
    // time, i.e. (0, -100) in b2's bind space; vertex 1 is half b1, half b2.
    expectPoints(worldVertices(skin), {{0, 0}, {100, 0}, {100 + 100 * kR, 100 * kR}});
    armature->advanceTime(0.5f);
    expectPoints(worldVertices(skin), {{0, 0}, {100, 0}, {100, 100}});
}

TEST_P(Posed, DeformKeysMoveMeshVerticesAndCarryOverToASharedMesh) {
    Armature* armature = build("mesh_ske.json", "mesh_tex.json", "rig");
    ASSERT_NE(armature, nullptr);
    armature->getAnimation()->play("deform");
    armature->advanceTime(0.4f);
    // Skinned: (0, 4) in the slot's space at bind time, added at vertex 2.
    expectPoints(worldVertices(armature->getSlot("skin")), {{0, 0}, {100, 0}, {200, 4}});
    // Plain mesh on b1, shifted 5 by its display transform; vertex 0 deformed by (1.8, 1.8).
    Slot* flag = armature->getSlot("flag");
    expectPoints(worldVertices(flag), {{6.8f, 1.8f}, {15, 0}, {5, 10}});
    armature->advanceTime(0.2f);
    EXPECT_EQ(flag->getDisplayIndex(), 1) << "the display key switched to the shared mesh";
    EXPECT_EQ(flag->_displayData->name, "flagCopy");
    expectPoints(worldVertices(flag), {{7.2f, 2.2f}, {15, 0}, {5, 10}});
}

TEST_P(Posed, IKTurnsTheChainTowardsItsTarget) {
    Armature* armature = build("mesh_ske.json", "mesh_tex.json", "rig");
    ASSERT_NE(armature, nullptr);
    // upper at (0, 200), both bones 50 long, target at (50, 250): bending clockwise puts the elbow
    // at (50, 200), straight along x, and the lower bone points down at the target.
    expectMatrix(armature->getBone("upper")->globalTransformMatrix, 1, 0, 0, 1, 0, 200);
    expectMatrix(armature->getBone("lower")->globalTransformMatrix, 0, 1, -1, 0, 50, 200);

    // The timeline bends the other way (elbow at (0, 250)), then drops the weight to 0.
    armature->getAnimation()->play("ikAnim");
    armature->advanceTime(0.2f);
    expectMatrix(armature->getBone("upper")->globalTransformMatrix, 0, 1, -1, 0, 0, 200);
    expectMatrix(armature->getBone("lower")->globalTransformMatrix, 1, 0, 0, 1, 0, 250);
    armature->advanceTime(0.6f);
    const float c = std::cos(-30 * RADIANS_PER_DEGREE), s = std::sin(-30 * RADIANS_PER_DEGREE);
    expectMatrix(armature->getBone("upper")->globalTransformMatrix, c, s, -s, c, 0, 200);
    expectMatrix(armature->getBone("lower")->globalTransformMatrix, c, s, -s, c, 50 * c, 200 + 50 * s);
}

TEST_P(Posed, AChildArmaturePlaysItsDefaultActionInsideItsSlot) {
    Armature* armature = build("mesh_ske.json", "mesh_tex.json", "rig");
    ASSERT_NE(armature, nullptr);
    Slot* weapon = armature->getSlot("weapon");
    Armature* sword = weapon->getChildArmature();
    ASSERT_NE(sword, nullptr);
    EXPECT_EQ(sword->getParent(), weapon);
    EXPECT_EQ(weapon->getDisplay(), sword->getDisplay());
    EXPECT_EQ(sword->getAnimation()->getLastAnimationName(), "swing") << "the default action";

    armature->advanceTime(0.5f);
    const Bone* blade = sword->getBone("blade");
    expectMatrix(blade->globalTransformMatrix, 1, 0, 0, 1, 5, 0);
    // The adapter places the child's vertices through the slot that shows it: b2 at (100, 0),
    // turned 90 degrees, takes (5, 0) to (100, 5).
    Matrix placed = blade->globalTransformMatrix;
    placed.premultiply(weapon->globalTransformMatrix);
    expectMatrix(placed, 0, 1, -1, 0, 100, 5);
    // The blade image: region 8 x 32 centred on the blade.
    std::vector<Point> corners = worldVertices(sword->getSlot("bladeImg"));
    ASSERT_EQ(corners.size(), 4u);
    EXPECT_NEAR(corners[0].x, 1, kPoseTolerance);
    EXPECT_NEAR(corners[0].y, 16, kPoseTolerance);
}

// The editor's own export (samples/dragonbones), posed from its JSON and from its binary twin:
// every bone leaves out its parent's scale, so each one's place follows its parent's whole
// matrix while its axes add only the parent's turn. Its child armature's "idle" has no frames and
// lasts one frame (0.04 s at 25 fps).
TEST(PosedExport, TheEditorsExportPosesAsItsEditorMeansIt) {
    const char* const exportFile = "../../samples/dragonbones/mecha_1002_101d_show_ske";
    for (const char* extension : {".json", ".dbbin"}) {
        SCOPED_TRACE(extension);
        TestFactory factory;
        ASSERT_NE(factory.load(std::string(exportFile) + extension), nullptr) << factory.getLastError();
        Armature* mecha = factory.buildArmature("mecha_1002_101d", "mecha_1002_101d_show");
        ASSERT_NE(mecha, nullptr) << factory.getLastError();
        Armature* weapon = mecha->getSlot("weapon_hand_r")->getChildArmature();
        ASSERT_NE(weapon, nullptr);
        AnimationState* still = weapon->getAnimation()->getLastAnimationState();
        ASSERT_NE(still, nullptr) << "the child's default action plays its idle";
        EXPECT_NEAR(still->getTotalTime(), 0.04f, 1e-6);

        AnimationState* idle = mecha->getAnimation()->play("idle", 1);
        ASSERT_NE(idle, nullptr);
        mecha->advanceTime(0.0f);
        EXPECT_NEAR(mecha->getBone("thigh_1_r")->globalTransformMatrix.tx, -81.350f, 2e-3);
        mecha->advanceTime(0.02f);
        EXPECT_NEAR(still->getCurrentTime(), 0.02f, 1e-6);
        EXPECT_FALSE(still->isCompleted());
        // 37 % of the 3.2 s of "idle".
        mecha->advanceTime(0.37f * idle->getTotalTime() - 0.02f);
        EXPECT_NEAR(mecha->getBone("foot_r")->globalTransformMatrix.ty, -52.388f, 2e-3);
        EXPECT_NEAR(still->getCurrentTime(), 0.04f, 1e-6);
        EXPECT_TRUE(still->isCompleted());
        mecha->dispose();
        factory.dragonBones()->advanceTime(0.0f);
    }
    EXPECT_TRUE(dbtest::objectsOutsidePool().empty());
}

TEST_P(Posed, AColourKeyAndAZOrderKeyReachTheSlots) {
    Armature* armature = build("mesh_ske.json", "mesh_tex.json", "rig");
    ASSERT_NE(armature, nullptr);
    auto* flag = static_cast<TestSlot*>(armature->getSlot("flag"));
    const int before = flag->colorUpdates;
    armature->getAnimation()->play("tint");
    armature->advanceTime(0.5f);
    EXPECT_NEAR(flag->_colorTransform.alphaMultiplier, 0.75f, kPoseTolerance);
    EXPECT_NEAR(flag->_colorTransform.redMultiplier, 0.5f, kPoseTolerance);
    EXPECT_NEAR(flag->_colorTransform.greenMultiplier, 1.0f, kPoseTolerance);
    EXPECT_EQ(flag->colorUpdates, before + 1) << "the colour hook runs once per change";
    armature->getAnimation()->stop();
    armature->advanceTime(0.1f);
    EXPECT_EQ(flag->colorUpdates, before + 1) << "an unchanged colour runs no hook";

    auto names = [&] {
        std::vector<std::string> result;
        for (Slot* slot : armature->getSlots()) result.push_back(slot->getName());
        return result;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"skin", "flag", "hit", "weapon"}));
    armature->getAnimation()->play("shuffle");
    armature->advanceTime(0.2f);
    EXPECT_EQ(names(), (std::vector<std::string>{"flag", "hit", "skin", "weapon"})) << "slot 0 moved down by 2";
    armature->advanceTime(0.4f);
    EXPECT_EQ(names(), (std::vector<std::string>{"skin", "flag", "hit", "weapon"})) << "an empty key: setup order";
}

TEST_P(Posed, BoundingBoxesAnswerHitTests) {
    Armature* armature = build("mesh_ske.json", "mesh_tex.json", "rig");
    ASSERT_NE(armature, nullptr);
    Slot* hit = armature->getSlot("hit");
    ASSERT_NE(hit->getBoundingBoxData(), nullptr);
    EXPECT_EQ(hit->getDisplay(), nullptr) << "a bounding box is never drawn";
    EXPECT_TRUE(hit->containsPoint(9, 4));
    EXPECT_FALSE(hit->containsPoint(11, 0));
    EXPECT_EQ(armature->containsPoint(9, 4), hit);
    EXPECT_EQ(armature->containsPoint(-30, 0), nullptr);

    Point a, b, normals;
    EXPECT_EQ(hit->intersectsSegment(-20, 0, 20, 0, &a, &b, &normals), 2);
    EXPECT_NEAR(a.x, -10, kPoseTolerance);
    EXPECT_NEAR(b.x, 10, kPoseTolerance);
    EXPECT_NEAR(std::fabs(normals.x), PI, kPoseTolerance) << "the left side faces left";
    EXPECT_NEAR(normals.y, 0, kPoseTolerance);
    EXPECT_EQ(armature->intersectsSegment(-20, 0, 20, 0), hit);
    EXPECT_EQ(hit->intersectsSegment(-20, 20, 20, 20), 0);

    hit->setDisplayIndex(1);  // ellipse 20 x 10
    armature->advanceTime(0);
    EXPECT_TRUE(hit->containsPoint(9, 0));
    EXPECT_FALSE(hit->containsPoint(9, 4));
    EXPECT_EQ(hit->intersectsSegment(0, -20, 0, 20, &a, &b), 2);
    EXPECT_NEAR(a.y, -5, kPoseTolerance);

    hit->setDisplayIndex(2);  // the square (0, 0) - (10, 10)
    armature->advanceTime(0);
    EXPECT_TRUE(hit->containsPoint(5, 5));
    EXPECT_FALSE(hit->containsPoint(-1, 5));
}

TEST_P(Posed, HooksRunInTheOrderTheAdaptersExpect) {
    Armature* armature = build("mesh_ske.json", "mesh_tex.json", "rig");
    ASSERT_NE(armature, nullptr);
    auto hooks = [&](const char* slot) { return static_cast<TestSlot*>(armature->getSlot(slot))->hooks; };
    EXPECT_EQ(hooks("flag"), (std::vector<std::string>{"attached", "rebuild", "visible", "blend", "color", "mesh", "matrix"}));
    EXPECT_EQ(hooks("skin"), (std::vector<std::string>{"attached", "rebuild", "visible", "blend", "color", "mesh"}))
        << "a skinned mesh is placed by its bones, not by the slot's matrix";
    EXPECT_EQ(hooks("hit"), (std::vector<std::string>{"attached"})) << "nothing shown, nothing to do";

    auto* flag = static_cast<TestSlot*>(armature->getSlot("flag"));
    flag->hooks.clear();
    armature->advanceTime(0.1f);
    EXPECT_TRUE(flag->hooks.empty()) << "nothing moved";
    armature->getBone("b1")->offset.x = 3;
    armature->getBone("b1")->invalidUpdate();
    armature->advanceTime(0);
    EXPECT_EQ(flag->hooks, (std::vector<std::string>{"matrix"}));
    flag->hooks.clear();
    armature->getBone("b1")->setVisible(false);
    armature->advanceTime(0);
    EXPECT_EQ(flag->hooks, (std::vector<std::string>{"visible"}));
    EXPECT_FALSE(flag->getVisible());
}

TEST_P(Posed, ADisplayIndexOutsideTheListShowsNothing) {
    Armature* armature = build("pose_ske.json", "pose_tex.json", "chain");
    ASSERT_NE(armature, nullptr);
    Slot* img = armature->getSlot("img");
    for (int index : {7, -1, 3}) {
        img->setDisplayIndex(index);
        armature->advanceTime(0);
        EXPECT_EQ(img->getDisplay(), nullptr) << index;
        EXPECT_EQ(img->_textureData, nullptr) << index;
        EXPECT_TRUE(worldVertices(img).empty()) << index;
    }
    img->setDisplayIndex(0);
    armature->advanceTime(0);
    EXPECT_EQ(img->getDisplay(), img);
    EXPECT_EQ(worldVertices(img).size(), 4u);
}

}  // namespace
