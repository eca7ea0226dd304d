// The engine's slot: colour bytes (clamped), the local matrix from the runtime's transform and pivot,
// world matrices through the slot that shows a child armature, blend modes handed down to child
// armatures, visibility following the bone.
#include <gtest/gtest.h>

#include "tests/skeletal/dragonbones/DragonBonesFixture.h"

using namespace dragonBones;
using dbadaptertest::DragonBonesTest;

namespace {

class SlotTest : public DragonBonesTest {};

}  // namespace

TEST_F(SlotTest, ColourMultipliersBecomeClampedBytes) {
    EngineArmatureDisplay* display = buildHero();
    auto* body = slotOf(display->getArmature(), "body");
    // From the data: red at 50 %.
    EXPECT_EQ(body->getColor().r, 127);
    EXPECT_EQ(body->getColor().g, 255);

    const struct {
        float multiplier;
        uint8_t byte;
    } cases[] = {{1.5f, 255}, {1.0f, 255}, {0.999f, 254}, {0.5f, 127}, {0.0f, 0}, {-0.5f, 0}};
    for (const auto& c : cases) {
        ColorTransform color;
        color.redMultiplier = color.greenMultiplier = color.blueMultiplier = color.alphaMultiplier = c.multiplier;
        body->_setColor(color);
        display->getArmature()->advanceTime(0.0f);
        const engine::Color4B bytes = body->getColor();
        EXPECT_EQ(bytes.r, c.byte) << c.multiplier;
        EXPECT_EQ(bytes.g, c.byte) << c.multiplier;
        EXPECT_EQ(bytes.b, c.byte) << c.multiplier;
        EXPECT_EQ(bytes.a, c.byte) << c.multiplier;
    }
}

TEST_F(SlotTest, LocalAndWorldMatricesPutThePivotOnTheSlotOrigin) {
    EngineArmatureDisplay* display = buildHero();
    Armature* armature = display->getArmature();

    // body: the image "tex" (40 x 20, pivot in its middle) moved by x 1 on the root bone. The quad
    // (0, 0)-(40, 20) with y up lands centred on (1, 0) in the armature's space (y down).
    auto* body = slotOf(armature, "body");
    body->updateWorldMatrix();
    const float* m = body->getWorldMatrix().m;
    EXPECT_FLOAT_EQ(m[0], 1.0f);
    EXPECT_FLOAT_EQ(m[5], -1.0f);
    EXPECT_FLOAT_EQ(m[12], -19.0f);
    EXPECT_FLOAT_EQ(m[13], 10.0f);

    // weapon shows the child armature on the hand at (30, 0): no pivot.
    auto* weapon = slotOf(armature, "weapon");
    weapon->updateWorldMatrix();
    EXPECT_FLOAT_EQ(weapon->getWorldMatrix().m[12], 30.0f);
    EXPECT_FLOAT_EQ(weapon->getWorldMatrix().m[13], 0.0f);

    // bladeImg in the child armature: its local matrix (the 8 x 32 blade centred) after the weapon's,
    // which carries the child armature's space (y down like the hero's) without a flip: the blade
    // stands the same way up as the body.
    EXPECT_FLOAT_EQ(weapon->getWorldMatrix().m[5], 1.0f);
    auto* blade = slotOf(weapon->getChildArmature(), "bladeImg");
    blade->updateWorldMatrix();
    EXPECT_FLOAT_EQ(blade->getLocalMatrix().m[12], -4.0f);
    EXPECT_FLOAT_EQ(blade->getLocalMatrix().m[13], 16.0f);
    EXPECT_FLOAT_EQ(blade->getWorldMatrix().m[5], -1.0f);
    EXPECT_FLOAT_EQ(blade->getWorldMatrix().m[12], 26.0f);
    EXPECT_FLOAT_EQ(blade->getWorldMatrix().m[13], 16.0f);

    // The arm moves by 6: the weapon's next update marks the child's slots, which follow.
    armature->getBone("arm")->offset.x = 6.0f;
    armature->getBone("arm")->invalidUpdate();
    armature->advanceTime(0.0f);
    EXPECT_FALSE(blade->isWorldMatrixDirty());
    blade->updateWorldMatrix();
    EXPECT_FLOAT_EQ(weapon->getWorldMatrix().m[12], 36.0f);
    EXPECT_FLOAT_EQ(blade->getWorldMatrix().m[12], 32.0f);
}

TEST_F(SlotTest, BlendModesReachChildArmaturesAndVisibilityFollowsTheBone) {
    EngineArmatureDisplay* display = buildHero();
    Armature* armature = display->getArmature();
    auto* weapon = slotOf(armature, "weapon");
    auto* blade = slotOf(weapon->getChildArmature(), "bladeImg");
    EXPECT_EQ(slotOf(armature, "glow")->_blendMode, BlendMode::Add);
    EXPECT_EQ(blade->_blendMode, BlendMode::Normal);

    weapon->_blendMode = BlendMode::Screen;
    weapon->_blendModeDirty = true;
    armature->advanceTime(0.0f);
    EXPECT_EQ(blade->_blendMode, BlendMode::Screen);

    auto* glow = slotOf(armature, "glow");
    EXPECT_TRUE(glow->getVisible());
    armature->getBone("arm")->setVisible(false);
    armature->advanceTime(0.0f);
    EXPECT_FALSE(glow->getVisible());
    EXPECT_TRUE(slotOf(armature, "body")->getVisible());
}
