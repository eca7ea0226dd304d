// Armatures played from baked frames: the frame shown as time goes, "start", "complete" and
// "loopComplete" for each loop, time standing still, shared and private caches, and dispose (twice,
// and from inside an event callback) stopping everything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/skeletal/dragonbones/EngineArmatureCacheDisplay.h"
#include "tests/skeletal/dragonbones/DragonBonesFixture.h"

using namespace dragonBones;
using dbadaptertest::DragonBonesTest;

namespace {

// "short": 5 frames at 30 per second, a sixth of a second: about 10 baked frames.
const char* const kShortJson = R"({
  "name": "short", "version": "5.5", "frameRate": 30,
  "armature": [{
    "name": "short", "frameRate": 30,
    "bone": [{"name": "root"}],
    "animation": [{"name": "blink", "duration": 5}, {"name": "other", "duration": 5}]
  }]
})";

// Fixture whose SetUp parses kShortJson under the key "short", so every display built below can
// find its armature; a fatal failure there skips the test body.
class CacheDisplayTest : public DragonBonesTest {
protected:
    void SetUp() override {
        ASSERT_NE(EngineFactory::getFactory()->parseDragonBonesDataByPath(kShortJson, "short"), nullptr);
    }
    void TearDown() override {
        // Teardown order: the test's displays are released first, then the cache manager singleton
        // (only if one was made), then the base fixture.
        for (EngineArmatureCacheDisplay* display : displays) display->release();
        if (ArmatureCacheMgr::hasInstance()) ArmatureCacheMgr::destroyInstance();
        DragonBonesTest::TearDown();
    }
    // The share flag picks a cache shared with other displays of the same key or one of the
    // display's own, as SharedDisplaysBakeOnce shows; all three loop events are listened to.
    EngineArmatureCacheDisplay* display(bool share, const char* key = "short") {
        auto* d = new EngineArmatureCacheDisplay("short", key, "", share);
        drainPool();
        displays.push_back(d);
        for (const char* type : {"start", "complete", "loopComplete"}) d->addDBEventListener(type);
        // The display is captured so each entry records its own frame index at delivery, for
        // example "complete@9".
        d->setDBEventCallback([this, d](EventObject* event) {
            events.push_back(event->type + "@" + std::to_string(d->getCurrentFrameIndex()));
        });
        return d;
    }
    // Counts entries that begin with the type followed by "@", so count(log, "complete") over
    // {"complete@0", "loopComplete@0"} gives 1, not 2.
    static std::size_t count(const std::vector<std::string>& log, const std::string& type) {
        std::size_t n = 0;
        for (const std::string& entry : log) n += entry.compare(0, type.size() + 1, type + "@") == 0;
        return n;
    }

    std::vector<EngineArmatureCacheDisplay*> displays;
    std::vector<std::string> events;
};

}  // namespace

TEST_F(CacheDisplayTest, LoopsRaiseTheirEventsAndTheLastOneStaysOnItsLastFrame) {
    EngineArmatureCacheDisplay* d = display(false);
    d->playAnimation("blink", 2);
    // With -1, the whole animation is baked up front, so the frame count can be read before any
    // update; the range allows for rounding around the roughly ten frames.
    d->getCache()->updateToFrame("blink", -1);
    const auto n = static_cast<int32_t>(d->getCache()->getAnimationData("blink")->getFrameCount());
    ASSERT_GE(n, 9);
    ASSERT_LE(n, 11);

    // The bound of 3n updates ends the loop even if playback never reports finished; the ASSERT
    // after it catches that case.
    for (int frame = 0; frame < 3 * n && !d->isPlaybackFinished(); ++frame) {
        d->update(ArmatureCache::kFrameTime);
        EXPECT_LE(d->getCurrentFrameIndex(), n - 1);
    }
    ASSERT_TRUE(d->isPlaybackFinished());
    EXPECT_EQ(d->getCurrentFrameIndex(), n - 1);
    // Two loops give five events: "start", then a "complete" and "loopComplete" pair per loop.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], "start@0");
    EXPECT_EQ(events[1], "complete@0");  // the first loop restarts at frame 0
    EXPECT_EQ(events[2], "loopComplete@0");
    // The final loop does not wrap, so its events report the last frame.
    EXPECT_EQ(events[3], "complete@" + std::to_string(n - 1));
    EXPECT_EQ(events[4], "loopComplete@" + std::to_string(n - 1));
    // Finished: later updates raise nothing.
    for (int frame = 0; frame < n; ++frame) d->update(ArmatureCache::kFrameTime);
    EXPECT_EQ(events.size(), 5u);

    // Forever: every loop raises both, "start" only once.
    events.clear();
    // A play count of 0 loops without end; 4n updates cover at least three loops.
    d->playAnimation("blink", 0);
    for (int frame = 0; frame < 4 * n; ++frame) d->update(ArmatureCache::kFrameTime);
    EXPECT_FALSE(d->isPlaybackFinished());
    EXPECT_EQ(count(events, "start"), 1u);
    EXPECT_GE(count(events, "complete"), 3u);
    EXPECT_EQ(count(events, "complete"), count(events, "loopComplete"));

    // An unknown animation plays nothing and raises nothing.
    events.clear();
    // "fly" is not in the parsed data.
    d->playAnimation("fly", 1);
    for (int frame = 0; frame < 5; ++frame) d->update(ArmatureCache::kFrameTime);
    EXPECT_TRUE(events.empty());
}

TEST_F(CacheDisplayTest, StartOncePerPlayWhileTimeStandsStill) {
    EngineArmatureCacheDisplay* d = display(false);
    // With time scale 0, updates raise "start" but never move past frame 0, so no loop ever
    // completes.
    d->setTimeScale(0.0f);
    d->playAnimation("blink", 1);
    for (int frame = 0; frame < 10; ++frame) d->update(ArmatureCache::kFrameTime);
    EXPECT_EQ(events, std::vector<std::string>{"start@0"});
    EXPECT_EQ(d->getCurrentFrameIndex(), 0);
    // Playing again raises "start" once more at the next update, even though time has not moved.
    d->playAnimation("blink", 1);
    d->update(ArmatureCache::kFrameTime);
    EXPECT_EQ(count(events, "start"), 2u);
}

TEST_F(CacheDisplayTest, SharedDisplaysBakeOnce) {
    EngineArmatureCacheDisplay* a = display(true);
    EngineArmatureCacheDisplay* b = display(true);
    EngineArmatureCacheDisplay* own = display(false);
    EXPECT_EQ(a->getCache(), b->getCache());
    EXPECT_NE(own->getCache(), a->getCache());
    a->playAnimation("blink", 1);
    b->playAnimation("blink", 1);
    // Three frame times bake some of "blink" into the shared record.
    a->update(ArmatureCache::kFrameTime * 3);
    const ArmatureCache::AnimationFrames* record = a->getCache()->getAnimationData("blink");
    const std::size_t baked = record->getFrameCount();
    const ArmatureCache::Frame* first = record->getFrame(0);
    // The same frame count and the same first-frame pointer show that b read a's baked frames
    // without baking again.
    b->update(ArmatureCache::kFrameTime * 3);
    EXPECT_EQ(record->getFrameCount(), baked);
    EXPECT_EQ(record->getFrame(0), first);
    EXPECT_EQ(b->getCurrentFrameIndex(), a->getCurrentFrameIndex());
}

TEST_F(CacheDisplayTest, DisposeStopsEverythingAlsoFromACallback) {
    auto* manager = engine::middleware::MiddlewareManager::getInstance();
    EngineArmatureCacheDisplay* d = display(false);
    ArmatureCache* cache = d->getCache();
    // The test's own reference keeps the cache alive after dispose, so its count can still be
    // checked.
    cache->retain();
    // Creating the display registers it last with the middleware manager; dispose must remove it.
    EXPECT_EQ(manager->getObjects().back(), static_cast<engine::middleware::IMiddleware*>(d));
    d->setDBEventCallback([this, d](EventObject* event) {
        events.push_back(event->type);
        // Disposing inside the first callback means only "start" is ever recorded.
        d->dispose();
    });
    d->playAnimation("blink", 1);
    d->update(ArmatureCache::kFrameTime);
    EXPECT_EQ(events, std::vector<std::string>{"start"});
    EXPECT_TRUE(d->isDisposed());
    // Only the test's reference is left: dispose dropped the display's reference on its cache.
    EXPECT_EQ(cache->getReferenceCount(), 1u);
    for (auto* object : manager->getObjects()) EXPECT_NE(object, static_cast<engine::middleware::IMiddleware*>(d));

    // Nothing runs after it; a second dispose changes nothing.
    for (int frame = 0; frame < 20; ++frame) d->update(ArmatureCache::kFrameTime);
    d->render(0.0f);
    d->playAnimation("blink", 1);
    d->beginSchedule();
    d->dispose();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(cache->getReferenceCount(), 1u);
    EXPECT_EQ(d->getArmature(), nullptr);
    // Drops the reference taken above.
    cache->release();
}
