// IK, transform and path constraints, against hand-worked poses; the order in which constraints
// run; skin-required bones and constraints.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/skeletal/spine-runtime/TestSupport.h"

using namespace spine;
using spinetest::Encoding;

namespace {

class SpineConstraintTest : public ::testing::TestWithParam<Encoding> {
protected:
    spinetest::FixtureAtlas atlas;
};

// Where a bone's tip (its length along its x axis) is in world space.
void tip(Bone& bone, float& x, float& y) { bone.localToWorld(bone.getData().getLength(), 0, x, y); }

TEST_P(SpineConstraintTest, OneBoneIkAimsCompressesAndStretches) {
    auto data = spinetest::readFixture("ik", GetParam(), atlas);
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    IkConstraint* aim = skeleton.findIkConstraint("aimOne");
    ASSERT_NE(aim, nullptr);

    // The target straight above: a quarter turn, half of it at mix 0.5.
    skeleton.updateWorldTransform();
    EXPECT_NEAR(skeleton.findBone("one")->getWorldRotationX(), 90, 1e-3);
    aim->setMix(0.5f);
    skeleton.updateWorldTransform();
    EXPECT_NEAR(skeleton.findBone("one")->getWorldRotationX(), 45, 1e-3);

    // Target twice the bone's length away: stretched to reach it, y too (uniform).
    Bone* stretchy = skeleton.findBone("stretchy");
    EXPECT_NEAR(stretchy->getWorldScaleX(), 2, 1e-4);
    EXPECT_NEAR(stretchy->getWorldScaleY(), 2, 1e-4);
    float x, y;
    tip(*stretchy, x, y);
    EXPECT_NEAR(x, 20, 1e-3);
    EXPECT_NEAR(y, 50, 1e-3);

    // Target at half the length: compressed in x only.
    Bone* squashy = skeleton.findBone("squashy");
    EXPECT_NEAR(squashy->getWorldScaleX(), 0.5, 1e-4);
    EXPECT_NEAR(squashy->getWorldScaleY(), 1, 1e-4);

    // Stretch only stretches: a near target leaves the scale alone.
    skeleton.findBone("stretchTarget")->setX(5);
    skeleton.updateWorldTransform();
    EXPECT_NEAR(stretchy->getWorldScaleX(), 1, 1e-4);
}

TEST_P(SpineConstraintTest, TwoBoneIkBendsReachesAndSoftens) {
    auto data = spinetest::readFixture("ik", GetParam(), atlas);
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    skeleton.setSkin("gear");  // the limb constraint is skin-required
    IkConstraint* limb = skeleton.findIkConstraint("limb");
    Bone* thigh = skeleton.findBone("thigh");
    Bone* shin = skeleton.findBone("shin");
    Bone* target = skeleton.findBone("limbTarget");
    struct Case {
        const char* what;
        float targetX, targetY, mix, softness;
        int bend;
        bool stretch;
        float thighRotation, shinRotation, tipX, tipY;
    };
    // Limb of two 10 long bones from (0, 200). A target at (10, 210) bends it by 90 degrees.
    const Case cases[] = {
        {"bend positive", 10, 210, 1, 0, 1, false, 0, 90, 10, 210},
        {"bend negative", 10, 210, 1, 0, -1, false, 90, 0, 10, 210},
        {"half mix, positive", 10, 210, 0.5f, 0, 1, false, 0, 45, 17.07107f, 207.07107f},
        {"half mix, negative", 10, 210, 0.5f, 0, -1, false, 45, 0, 17.07107f, 207.07107f},
        {"out of reach", 40, 200, 1, 0, 1, false, 0, 0, 20, 200},
        {"stretched to reach", 30, 200, 1, 0, 1, true, 0, 0, 30, 200},
        // 2 of softness: a target 19 away (1 short of full reach) is taken as 18.875 away.
        {"softened", 19, 200, 1, 2, 1, false, -19.3106f, 19.3106f, 18.875f, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        skeleton.setBonesToSetupPose();
        target->setX(c.targetX);
        target->setY(c.targetY);
        limb->setMix(c.mix);
        limb->setSoftness(c.softness);
        limb->setBendDirection(c.bend);
        limb->setStretch(c.stretch);
        skeleton.updateWorldTransform();
        EXPECT_NEAR(thigh->getWorldRotationX(), c.thighRotation, 1e-2);
        EXPECT_NEAR(shin->getWorldRotationX(), c.shinRotation, 1e-2);
        float x, y;
        tip(*shin, x, y);
        EXPECT_NEAR(x, c.tipX, 2e-3);
        EXPECT_NEAR(y, c.tipY, 2e-3);
    }
}

TEST_P(SpineConstraintTest, SkinRequiredBonesAndConstraintsFollowTheSkin) {
    auto data = spinetest::readFixture("ik", GetParam(), atlas);
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    Bone* extra = skeleton.findBone("extra");
    IkConstraint* limb = skeleton.findIkConstraint("limb");
    skeleton.updateWorldTransform();
    // Without the skin the limb hangs straight and the extra bone is not updated.
    EXPECT_FALSE(extra->isActive());
    EXPECT_FALSE(limb->isActive());
    EXPECT_NEAR(skeleton.findBone("shin")->getWorldRotationX(), 0, 1e-4);
    EXPECT_FALSE(skeleton.getUpdateCacheList().contains(extra));

    skeleton.setSkin("gear");
    skeleton.updateWorldTransform();
    EXPECT_TRUE(extra->isActive());
    EXPECT_TRUE(limb->isActive());
    EXPECT_NEAR(skeleton.findBone("shin")->getWorldRotationX(), 90, 1e-2);
    // The extra bone hangs at the shin's tip, after the limb was solved.
    EXPECT_NEAR(extra->getWorldX(), 10, 1e-3);
    EXPECT_NEAR(extra->getWorldY(), 210, 1e-3);

    skeleton.setSkin(static_cast<Skin*>(nullptr));
    EXPECT_FALSE(extra->isActive());
}

// A transform constraint copying the rotation of a bone that an IK constraint turns sees the
// turned bone only when it runs after the IK constraint.
TEST_P(SpineConstraintTest, ConstraintsRunInTheirOrder) {
    auto data = spinetest::readFixture("ik", GetParam(), atlas);
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    skeleton.updateWorldTransform();
    EXPECT_NEAR(skeleton.findBone("follower")->getWorldRotationX(), 90, 1e-3);

    data->findIkConstraint("aimOne")->setOrder(5);
    skeleton.updateCache();
    skeleton.updateWorldTransform();
    EXPECT_NEAR(skeleton.findBone("follower")->getWorldRotationX(), 0, 1e-3);
    EXPECT_NEAR(skeleton.findBone("one")->getWorldRotationX(), 90, 1e-3);
}

TEST_P(SpineConstraintTest, TransformConstraintWorldLocalAbsoluteRelative) {
    auto data = spinetest::readFixture("transform", GetParam(), atlas);
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    struct Case {
        const char* constraint;
        float mix;  // every mix, or -1 to keep the fixture's
        float a, b, c, d, worldX, worldY;
    };
    // The target: at (10, 20), turned 90 degrees, scale (2, 3), shearY 15.
    const Case cases[] = {
        {"absWorld", 0, 1, 0, 0, 1, 0, 0},
        {"absWorld", 1, 0, -2.89778f, 2, -0.77646f, 10, 20},
        {"absWorld", 0.5f, 1.06066f, -1.58671f, 1.06066f, 1.21752f, 5, 10},
        // Offsets: 30 more degrees, 5 along the target's x axis; scale and shear untouched.
        {"offsetWorld", -1, -0.5f, -0.86603f, 0.86603f, -0.5f, 10, 30},
        {"relWorld", 0.5f, 0.86036f, -1.77402f, 1.22873f, 0.92350f, 6, 12},
        {"absLocal", 0.5f, 0.96418f, -1.68678f, 1.14907f, 1.07460f, 5.5f, 11},
        {"relLocal", 0.5f, 0.86036f, -1.77402f, 1.22873f, 0.92350f, 6, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.constraint) + " mix " + std::to_string(c.mix));
        TransformConstraint* constraint = skeleton.findTransformConstraint(c.constraint);
        ASSERT_NE(constraint, nullptr);
        skeleton.setToSetupPose();
        if (c.mix >= 0) {
            constraint->setRotateMix(c.mix);
            constraint->setTranslateMix(c.mix);
            constraint->setScaleMix(c.mix);
            constraint->setShearMix(c.mix);
        }
        skeleton.updateWorldTransform();
        Bone* bone = constraint->getBones()[0];
        EXPECT_NEAR(bone->getA(), c.a, 1e-4);
        EXPECT_NEAR(bone->getB(), c.b, 1e-4);
        EXPECT_NEAR(bone->getC(), c.c, 1e-4);
        EXPECT_NEAR(bone->getD(), c.d, 1e-4);
        EXPECT_NEAR(bone->getWorldX(), c.worldX, 1e-3);
        EXPECT_NEAR(bone->getWorldY(), c.worldY, 1e-3);
    }
}

TEST_P(SpineConstraintTest, PathConstraintAlongAStraightAndACurvedPath) {
    auto data = spinetest::readFixture("path", GetParam(), atlas);
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    skeleton.updateWorldTransform();

    // A 100 long straight path: bones 20 long, spaced by their length, from 10% of the way.
    const float along[] = {10, 30, 50};
    for (int i = 0; i < 3; ++i) {
        Bone* bone = skeleton.findBone(("b" + std::to_string(i + 1)).c_str());
        SCOPED_TRACE(bone->getData().getName().buffer());
        EXPECT_NEAR(bone->getWorldX(), along[i], 1e-2);
        EXPECT_NEAR(bone->getWorldY(), 0, 1e-3);
        EXPECT_NEAR(bone->getWorldRotationX(), 0, 1e-2);
    }

    // A closed circle of radius 50 through (50, 0), (0, 50), (-50, 0), (0, -50): a quarter of its
    // length apart the bones sit on those points, along the tangents.
    const float points[][3] = {{50, 0, 90}, {0, 50, 180}, {-50, 0, -90}, {0, -50, 0}};
    for (int i = 0; i < 4; ++i) {
        Bone* bone = skeleton.findBone(("c" + std::to_string(i + 1)).c_str());
        SCOPED_TRACE(bone->getData().getName().buffer());
        EXPECT_NEAR(bone->getWorldX(), points[i][0], 2e-2);
        EXPECT_NEAR(bone->getWorldY(), points[i][1], 2e-2);
        EXPECT_NEAR(MathUtil::wrapDegrees(bone->getWorldRotationX() - points[i][2]), 0, 0.1);
    }

    // Half the translation mix: halfway between the bone's own position and the path's.
    PathConstraint* line = skeleton.findPathConstraint("alongLine");
    line->setTranslateMix(0.5f);
    line->setPosition(50);
    data->findPathConstraint("alongLine")->setPositionMode(PositionMode_Fixed);
    skeleton.setToSetupPose();
    line->setTranslateMix(0.5f);
    line->setPosition(50);
    skeleton.updateWorldTransform();
    EXPECT_NEAR(skeleton.findBone("b1")->getWorldX(), 25, 1e-2);

    // Chain: each bone points at the next position along the path.
    data->findPathConstraint("aroundCircle")->setRotateMode(RotateMode_Chain);
    skeleton.setToSetupPose();
    skeleton.updateWorldTransform();
    Bone* c1 = skeleton.findBone("c1");
    Bone* c2 = skeleton.findBone("c2");
    EXPECT_NEAR(c1->getWorldRotationX(),
                std::atan2(c2->getWorldY() - c1->getWorldY(), c2->getWorldX() - c1->getWorldX()) * 180 / M_PI, 0.1);
}

// A position key that leaves its value out holds 0: "drive" runs the line's bones from the path's
// start at 0 s to its middle at 1 s (positions are fractions of the 100 long line).
TEST_P(SpineConstraintTest, APathPositionKeyWithoutAValueIsZero) {
    auto data = spinetest::readFixture("path", GetParam(), atlas);
    ASSERT_TRUE(data);
    Animation* drive = data->findAnimation("drive");
    ASSERT_NE(drive, nullptr);
    Skeleton skeleton(data.get());
    const struct {
        float time;
        float b1X;
    } cases[] = {{0, 0}, {0.5f, 25}, {1, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        skeleton.setToSetupPose();
        drive->apply(skeleton, 0, c.time, false, nullptr, 1, MixBlend_Setup, MixRole_Entering);
        skeleton.updateWorldTransform();
        EXPECT_NEAR(skeleton.findBone("b1")->getWorldX(), c.b1X, 1e-2);
    }
}

INSTANTIATE_TEST_SUITE_P(BothEncodings, SpineConstraintTest, ::testing::Values(Encoding::Json, Encoding::Binary),
                         [](const auto& info) { return std::string(spinetest::encodingName(info.param)); });

}  // namespace
