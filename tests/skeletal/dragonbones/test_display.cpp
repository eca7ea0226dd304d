// The armature display: events filtered by listened type and delivered in the frame after they
// happen, the armature's reference on its display, a display that goes while its armature is bound,
// the root display and root space of child armatures, colour and effect.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/renderer/EffectVariant.h"
#include "tests/skeletal/dragonbones/DragonBonesFixture.h"

using namespace dragonBones;
using dbadaptertest::DragonBonesTest;

namespace {

class DisplayTest : public DragonBonesTest {};

}  // namespace

TEST_F(DisplayTest, OnlyListenedEventTypesReachTheCallback) {
    auto* display = new EngineArmatureDisplay();
    std::vector<std::string> received;
    display->setDBEventCallback([&received](EventObject* event) { received.push_back(event->name); });
    bool listenerCalled = false;
    display->addDBEventListener("start", [&listenerCalled](EventObject*) { listenerCalled = true; });
    display->addDBEventListener("complete", nullptr);
    display->removeDBEventListener("complete", nullptr);

    EventObject* event = BaseObject::takeFromPool<EventObject>();
    const std::pair<const char*, bool> cases[] = {{"start", true}, {"complete", false}, {"frameEvent", false}};
    for (const auto& c : cases) {
        event->name = c.first;
        received.clear();
        EXPECT_EQ(display->hasDBEventListener(c.first), c.second) << c.first;
        display->dispatchDBEvent(c.first, event);
        EXPECT_EQ(received.size(), c.second ? 1u : 0u) << c.first;
    }
    EXPECT_FALSE(listenerCalled);

    // Without a callback nothing happens even for a listened type.
    display->setDBEventCallback(nullptr);
    display->dispatchDBEvent("start", event);
    event->returnToPool();
    display->release();
}

TEST_F(DisplayTest, EventsArriveInTheFrameAfterTheyHappen) {
    EngineFactory* factory = heroFactory();
    EngineArmatureDisplay* display = buildHero();
    std::vector<std::pair<std::string, int>> received;  // type, frame
    int frame = 0;
    display->setDBEventCallback([&](EventObject* event) { received.push_back({event->type, frame}); });
    display->addDBEventListener(EventObject::FRAME_EVENT, nullptr);
    display->addDBEventListener(EventObject::SOUND_EVENT, nullptr);
    std::vector<std::string> managerEvents;
    EngineArmatureDisplay* manager = factory->getSoundEventManager();
    manager->addDBEventListener(EventObject::SOUND_EVENT, nullptr);
    manager->setDBEventCallback([&](EventObject* event) { managerEvents.push_back(event->name); });

    factory->add(display->getArmature());
    display->getAnimation()->play("walk", 1);
    // 30 frames per second, 1.2 animation frames per update: "step" (at 0.1 s) happens in update 3 and
    // "thud" (at 0.667 s) in update 17; each reaches the callback in the update after.
    for (frame = 1; frame <= 20; ++frame) factory->update(0.04f);
    const std::vector<std::pair<std::string, int>> expected = {{EventObject::FRAME_EVENT, 4},
                                                               {EventObject::SOUND_EVENT, 18}};
    EXPECT_EQ(received, expected);
    EXPECT_EQ(managerEvents, std::vector<std::string>{"thud"});
}

TEST_F(DisplayTest, TheArmatureHoldsOneReferenceOnItsDisplay) {
    EngineFactory* factory = heroFactory();
    EngineArmatureDisplay* display = buildHero();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->getReferenceCount(), 1u);
    display->retain();
    Armature* armature = display->getArmature();

    // dbClear from outside drops the armature's reference once and unbinds the display from it.
    display->dbClear();
    display->dbClear();
    EXPECT_EQ(display->getReferenceCount(), 1u);
    EXPECT_EQ(armature->getProxy(), nullptr);
    EXPECT_EQ(display->getArmature(), nullptr);
    armature->dispose();
    factory->update(0.0f);
    EXPECT_EQ(display->getReferenceCount(), 1u);

    // dispose: the armature goes back at the next advance and lets its display go then.
    EngineArmatureDisplay* other = buildHero();
    other->retain();
    other->dispose();
    other->dispose();
    EXPECT_EQ(other->getReferenceCount(), 2u);
    factory->update(0.0f);
    EXPECT_EQ(other->getReferenceCount(), 1u);
    other->release();
    display->release();
}

TEST_F(DisplayTest, ADisplayThatGoesWhileBoundDisposesItsArmatureSafely) {
    // The armature's own reference is the last one: the display goes while still bound. The armature's
    // later return to its pool must not reach the freed display.
    {
        SCOPED_TRACE("queued for the next advance");
        EngineFactory* factory = heroFactory();
        EngineArmatureDisplay* display = buildHero();
        Armature* armature = display->getArmature();
        factory->add(armature);
        display->release();
        EXPECT_TRUE(armature->isDisposed());
        factory->update(0.0f);
        EXPECT_TRUE(armature->isInPool());
        EngineFactory::destroyFactory();
    }
    {
        SCOPED_TRACE("returned at once, without a runtime instance");
        EngineArmatureDisplay* display = buildHero();
        Armature* armature = display->getArmature();
        EngineFactory::destroyFactory();
        display->release();
        EXPECT_TRUE(armature->isInPool());
    }
}

TEST_F(DisplayTest, RootDisplayAndRootSpaceOfChildArmatures) {
    EngineArmatureDisplay* hero = buildHero();
    Armature* armature = hero->getArmature();
    auto* weapon = slotOf(armature, "weapon");
    Armature* sword = weapon->getChildArmature();
    ASSERT_NE(sword, nullptr);
    auto* swordDisplay = static_cast<EngineArmatureDisplay*>(sword->getDisplay());

    EXPECT_EQ(hero->getRootDisplay(), hero);
    EXPECT_EQ(swordDisplay->getRootDisplay(), hero);
    const engine::Vec2 point(1.0f, 2.0f);
    const engine::Vec2 root = hero->convertToRootSpace(point);
    EXPECT_FLOAT_EQ(root.x, 1.0f);
    EXPECT_FLOAT_EQ(root.y, 2.0f);
    // The weapon slot sits on the hand at (30, 0); the sword's space has y down like the hero's.
    const engine::Vec2 inSword = swordDisplay->convertToRootSpace(point);
    EXPECT_FLOAT_EQ(inSword.x, 31.0f);
    EXPECT_FLOAT_EQ(inSword.y, 2.0f);
}

TEST_F(DisplayTest, ColourFlagsAndEffect) {
    auto* display = new EngineArmatureDisplay();
    display->setColor(engine::Color4B(255, 51, 0, 102));
    EXPECT_FLOAT_EQ(display->getColor().r, 1.0f);
    EXPECT_FLOAT_EQ(display->getColor().g, 0.2f);
    EXPECT_FLOAT_EQ(display->getColor().b, 0.0f);
    EXPECT_FLOAT_EQ(display->getColor().a, 0.4f);
    display->setBatchEnabled(true);
    display->setOpacityModifyRGB(true);
    display->setDebugBonesEnabled(true);
    EXPECT_TRUE(display->isBatchEnabled() && display->isOpacityModifyRGB() && display->isDebugBonesEnabled());

    auto* effect = new engine::renderer::EffectVariant();
    display->setEffect(effect);
    display->setEffect(effect);
    EXPECT_EQ(effect->getReferenceCount(), 2u);
    display->setEffect(nullptr);
    EXPECT_EQ(effect->getReferenceCount(), 1u);
    display->setEffect(effect);
    display->release();
    EXPECT_EQ(effect->getReferenceCount(), 1u);
    effect->release();
}
