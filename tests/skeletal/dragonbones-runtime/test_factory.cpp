// The factory: the build and its hooks, skins and the replace operations, the lifetime of data
// shared with live armatures, disposal, and a full clean-up of the pools.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/skeletal/dragonbones-runtime/support/TestRuntime.h"

using namespace dragonBones;
using dbtest::TestFactory;
using dbtest::TestProxy;

namespace {

// Tolerance for bone positions read in world space.
constexpr float kFactoryTolerance = 1e-3f;

// Each test starts with the "pose" and "mesh" skeletons and their atlases loaded under those
// names, and ends by resetting the factory and checking that nothing is left outside the pool and
// no proxy is alive.
class Factory : public ::testing::Test {
protected:
    std::unique_ptr<TestFactory> factory = std::make_unique<TestFactory>();

    void SetUp() override {
        factory->load("pose_ske.json", "pose_tex.json");
        factory->load("mesh_ske.json", "mesh_tex.json");
        ASSERT_NE(factory->getDragonBonesData("pose"), nullptr);
        ASSERT_NE(factory->getDragonBonesData("mesh"), nullptr);
    }
    void TearDown() override {
        factory.reset();
        EXPECT_TRUE(dbtest::objectsOutsidePool().empty());
        EXPECT_EQ(TestProxy::alive, 0);
    }
    // Disposal only queues the armature, so the zero advance is what returns it to the pool before
    // the test's next check.
    void finish(Armature* armature) {
        if (armature) armature->dispose();
        factory->dragonBones()->advanceTime(0);
    }
    // The name of the shown display data, or "-" when the slot shows nothing, so both cases
    // compare as strings.
    static std::string shown(Slot* slot) { return slot->_displayData ? slot->_displayData->name : std::string("-"); }
};

TEST_F(Factory, BuildingCallsTheHooksInOrderAndPosesOnce) {
    // Cleared so only this build's hooks are compared. The child armature "sword" in slot "weapon"
    // gets its hooks after that slot's, then its own slot "bladeImg".
    factory->hookCalls.clear();
    Armature* rig = factory->buildArmature("rig", "mesh");
    ASSERT_NE(rig, nullptr);
    EXPECT_EQ(factory->hookCalls, (std::vector<std::string>{"armature:rig", "slot:skin", "slot:flag", "slot:hit",
                                                            "slot:weapon", "armature:sword", "slot:bladeImg"}));
    EXPECT_EQ(rig->getBones().size(), 6u);
    EXPECT_EQ(rig->getSlots().size(), 4u);
    EXPECT_EQ(rig->getConstraints().size(), 1u);
    EXPECT_EQ(factory->proxyOf(rig)->updates, 1) << "one advance by 0";
    EXPECT_EQ(rig->getClock(), nullptr) << "built armatures are not in the clock";
    EXPECT_EQ(rig->getProxy()->getArmature(), rig);
    EXPECT_EQ(rig->getDisplay(), rig->getProxy());
    EXPECT_EQ(rig->getSlot("flag")->_textureData->name, "flagTex") << "regions come from the atlas of the data's name";

    // Lookups by display object.
    Slot* weapon = rig->getSlot("weapon");
    EXPECT_EQ(rig->getSlotByDisplay(weapon->getDisplay()), weapon);
    // The bone of a display is the parent bone of the slot that shows it, here b2.
    EXPECT_EQ(rig->getBoneByDisplay(weapon->getDisplay()), rig->getBone("b2"));
    EXPECT_EQ(rig->getSlotByDisplay(nullptr), nullptr);

    // The replaced texture is kept for the caller and read by nothing else.
    int texture = 0;
    // An int's address serves as an opaque pointer, only stored and read back.
    rig->setReplacedTexture(&texture);
    EXPECT_EQ(rig->getReplacedTexture(), &texture);
    finish(rig);
}

TEST_F(Factory, UnknownNamesFailAndSkinsFallBackToTheDefaultSkin) {
    EXPECT_EQ(factory->buildArmature("nope", "pose"), nullptr);
    EXPECT_NE(factory->getLastError().find("nope"), std::string::npos);
    EXPECT_EQ(factory->buildArmature("chain", "nope"), nullptr) << "a named data is not searched elsewhere";
    factory->autoSearch = true;
    Armature* found = factory->buildArmature("chain", "nope");
    EXPECT_NE(found, nullptr) << "unless auto search is on";
    finish(found);
    factory->autoSearch = false;

    // The third argument picks the skin.
    Armature* alt = factory->buildArmature("chain", "pose", "alt");
    ASSERT_NE(alt, nullptr);
    EXPECT_EQ(shown(alt->getSlot("img")), "rot") << "the alt skin's display";
    ASSERT_NE(alt->getSlot("mark")->getRawDisplayDataList(), nullptr)
        << "a slot the skin lacks keeps the default skin's";
    EXPECT_EQ(alt->getSlot("mark")->getRawDisplayDataList()->size(), 1u);
    finish(alt);

    // The fourth argument names the texture atlas to take regions from.
    Armature* other = factory->buildArmature("chain", "pose", "", "elsewhere");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->getSlot("img")->_textureData, nullptr) << "no atlas of that name";
    finish(other);
}

TEST_F(Factory, ReplacingDisplaysAndSkins) {
    Armature* chain = factory->buildArmature("chain", "pose");
    ASSERT_NE(chain, nullptr);
    Slot* img = chain->getSlot("img");
    EXPECT_EQ(shown(img), "tex");
    // Puts the data's "turned" display at index 0 of img. The zero advance refreshes _displayData
    // and _textureData.
    EXPECT_TRUE(factory->replaceSlotDisplay("pose", "chain", "img", "turned", img, 0));
    chain->advanceTime(0);
    EXPECT_EQ(shown(img), "turned");
    EXPECT_EQ(img->_textureData->name, "rot");
    EXPECT_FALSE(factory->replaceSlotDisplay("pose", "chain", "img", "missing", img, 0));

    // A display of another data: a child armature built into the slot.
    DisplayData* sword = factory->getArmatureData("rig", "mesh")->defaultSkin->getDisplay("weapon", "sword");
    // A display from the "mesh" data at index 1. Once index 1 is shown and an advance runs, a
    // child armature is built for it.
    factory->replaceDisplay(img, sword, 1);
    img->setDisplayIndex(1);
    chain->advanceTime(0);
    ASSERT_NE(img->getChildArmature(), nullptr);
    EXPECT_EQ(img->getChildArmature()->getName(), "sword");
    EXPECT_EQ(img->getChildArmature()->getParent(), img);
    // Putting null at the shown index removes the child armature and leaves no display.
    factory->replaceDisplay(img, nullptr, 1);
    chain->advanceTime(0);
    EXPECT_EQ(img->getChildArmature(), nullptr) << "the child armature went back to the pool";
    EXPECT_EQ(img->getDisplay(), nullptr);

    SkinData* alt = factory->getArmatureData("chain", "pose")->getSkin("alt");
    ASSERT_NE(alt, nullptr);
    // The name list excludes img, so it keeps "turned".
    EXPECT_TRUE(factory->changeSkin(chain, alt, {"img"}));
    img->setDisplayIndex(0);
    chain->advanceTime(0);
    EXPECT_EQ(shown(img), "turned") << "excluded from the change";
    EXPECT_TRUE(factory->changeSkin(chain, alt));
    chain->advanceTime(0);
    EXPECT_EQ(shown(img), "rot");
    EXPECT_EQ(shown(chain->getSlot("mark")), "-") << "index -1 still";
    EXPECT_NE(chain->getSlot("mark")->getRawDisplayDataList(), nullptr) << "change keeps slots the skin lacks";
    // With override on, slots the skin lacks lose their display list.
    EXPECT_TRUE(factory->replaceSkin(chain, alt, true));
    EXPECT_EQ(chain->getSlot("mark")->getRawDisplayDataList(), nullptr) << "override empties them";
    finish(chain);
}

TEST_F(Factory, ReplaceAnimationPlaysAnotherArmaturesAnimations) {
    const std::string tween = dbtest::readFixture("tween_ske.json");
    ASSERT_NE(factory->parseDragonBonesData(tween.c_str()), nullptr);
    Armature* chain = factory->buildArmature("chain", "pose");
    ASSERT_NE(chain, nullptr);
    // false adds the tween armature's animations to the chain's own. The override call after it
    // replaces them.
    EXPECT_TRUE(factory->replaceAnimation(chain, factory->getArmatureData("dot", "tween"), false));
    EXPECT_TRUE(chain->getAnimation()->hasAnimation("move")) << "added to the armature's own";
    EXPECT_TRUE(factory->replaceAnimation(chain, factory->getArmatureData("dot", "tween")));
    EXPECT_FALSE(chain->getAnimation()->hasAnimation("move")) << "override: only the new ones";

    // The tween data stays alive while the armature plays its animations.
    DragonBonesData* data = factory->getDragonBonesData("tween");
    // Removed from the factory while chain still plays its animations, so it is not yet returned.
    factory->removeDragonBonesData("tween");
    EXPECT_FALSE(data->isInPool());
    chain->getAnimation()->gotoAndStopByTime("linear", 0.5f);
    chain->advanceTime(0);
    EXPECT_NEAR(chain->getBone("root")->globalTransformMatrix.tx, 60, kFactoryTolerance) << "setup 10 plus 50";
    finish(chain);
    EXPECT_TRUE(data->isInPool()) << "returned after the last armature using it";
}

TEST_F(Factory, DataRemovedWhileArmaturesLiveIsReturnedAfterTheLastOfThem) {
    // Two armatures from the same data and atlas, to check that the data is returned only after
    // the second is finished.
    Armature* first = factory->buildArmature("rig", "mesh");
    Armature* second = factory->buildArmature("rig", "mesh");
    ASSERT_TRUE(first && second);
    DragonBonesData* data = factory->getDragonBonesData("mesh");
    TextureAtlasData* atlas = factory->getTextureAtlasData("mesh")->front();
    factory->removeDragonBonesData("mesh");
    factory->removeTextureAtlasData("mesh");
    EXPECT_EQ(factory->getDragonBonesData("mesh"), nullptr);
    EXPECT_FALSE(data->isInPool());
    EXPECT_FALSE(atlas->isInPool()) << "its regions are still shown";
    first->getAnimation()->play("bend");
    first->advanceTime(0.5f);
    finish(first);
    EXPECT_FALSE(data->isInPool());
    finish(second);
    EXPECT_TRUE(data->isInPool());
    EXPECT_TRUE(atlas->isInPool());

    // clear(false) only forgets.
    DragonBonesData* pose = factory->getDragonBonesData("pose");
    TextureAtlasData* poseAtlas = factory->getTextureAtlasData("pose")->front();
    // The data and atlas are only forgotten, so the test returns them itself to keep TearDown's
    // pool check passing.
    factory->clear(false);
    EXPECT_TRUE(factory->getSkeletonDataCache().empty());
    EXPECT_FALSE(pose->isInPool());
    pose->returnToPool();
    poseAtlas->returnToPool();
}

TEST_F(Factory, DisposingThroughTheProxyReturnsEverythingAtTheNextAdvance) {
    Armature* rig = factory->buildArmature("rig", "mesh");
    ASSERT_NE(rig, nullptr);
    Armature* sword = rig->getSlot("weapon")->getChildArmature();
    Bone* bone = rig->getBone("b1");
    const int proxies = TestProxy::alive;
    // Disposing through the proxy queues the armature as dispose does. The second dispose after it
    // still leads to a single return.
    rig->getProxy()->dispose(true);
    EXPECT_FALSE(rig->isInPool()) << "queued until the next advance";
    rig->dispose();  // twice: still one return
    factory->dragonBones()->advanceTime(0);
    EXPECT_TRUE(rig->isInPool());
    EXPECT_TRUE(sword->isInPool());
    EXPECT_TRUE(bone->isInPool());
    // Two proxies: the rig's and its child armature "sword"'s.
    EXPECT_EQ(TestProxy::alive, proxies - 2) << "both proxies cleared once";
}

TEST_F(Factory, AFullCleanUpLeavesNoObjectAlive) {
    // What the script engine's clean-up does with live armatures and data still around.
    Armature* rig = factory->buildArmature("rig", "mesh");
    Armature* chain = factory->buildArmature("chain", "pose");
    ASSERT_TRUE(rig && chain);
    factory->getClock()->add(rig);
    // A listener with no callback, only so a START event is queued and left waiting.
    rig->getProxy()->addDBEventListener(EventObject::START, nullptr);
    rig->getAnimation()->play("bend");
    factory->dragonBones()->advanceTime(0.1f);  // an event waits for delivery
    chain->dispose();                           // an armature waits for its return

    BaseObject::setMaxCountEnabled(false);
    // A copy of the live list, walked while objects are returned. The isInPool check keeps
    // anything already pooled from being returned twice.
    const std::vector<BaseObject*> live = BaseObject::getAllObjects();
    for (BaseObject* object : live) {
        if (!object->isInPool()) object->returnToPool();
    }
    BaseObject::clearPool();
    BaseObject::setMaxCountEnabled(true);
    EXPECT_TRUE(BaseObject::getAllObjects().empty());
    // The event manager's proxy is the only one not tied to an armature.
    EXPECT_EQ(TestProxy::alive, 1) << "only the factory's event manager";
    factory->clear(false);
    // The factory goes last, after every pooled object has been cleared.
    factory.reset();  // the runtime instance goes last and touches nothing deleted
}

}  // namespace
