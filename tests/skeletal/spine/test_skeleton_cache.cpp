/*
 * Tests of SkeletonCache, which bakes an animation into frames of vertex, bone and colour-span
 * data at a fixed frame time, and of SkeletonCacheAnimation, a player over such a cache. A
 * player's cache is either shared through the SkeletonCacheMgr singleton or private. The fixture
 * registers a textured "hero" whose middleware texture wraps a native one. TearDown destroys the
 * cache manager, drains the pool and clears the data manager before it releases both textures.
 * Tests compare baked frames with a live SkeletonAnimation stepped by the same frame time, and
 * check lazy baking, the 7200-frame cap, the player's listener events, queued animations and cache
 * sharing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/Texture2D.h"
#include "engine/skeletal/spine/SkeletonCache.h"
#include "engine/skeletal/spine/SkeletonCacheAnimation.h"
#include "tests/skeletal/spine/SpineFixture.h"

namespace {

using spine::SkeletonCache;
using spine::SkeletonCacheAnimation;
using spine::SkeletonCacheMgr;

class SkeletonCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        native = new engine::renderer::Texture2D();
        texture = new engine::middleware::Texture2D();
        texture->setNativeTexture(native);
        ASSERT_NE(spinetest::registerTexturedHero(spine::SkeletonDataMgr::getInstance(), "hero", texture), nullptr);
        spine::SkeletonAnimation::setGlobalTimeScale(1);
    }
    void TearDown() override {
        // Teardown order: shared caches go first, then pooled objects, then the registrations, and
        // the textures last.
        SkeletonCacheMgr::destroyInstance();
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
        spine::SkeletonDataMgr::getInstance()->clear();
        texture->release();
        native->release();
    }
    // Reads the index-th 4-byte float of the frame's byte vertex buffer through memcpy, which
    // avoids an unaligned or type-punned read. For example, index 1 reads bytes 4 to 7.
    static float floatAt(const SkeletonCache::Frame* frame, size_t index) {
        float v = 0;
        std::memcpy(&v, frame->vertexBuffer.getBuffer() + index * 4, 4);
        return v;
    }

    engine::renderer::Texture2D* native = nullptr;
    engine::middleware::Texture2D* texture = nullptr;
};

TEST_F(SkeletonCacheTest, BakedFrameIEqualsTheLivePoseAfterIPlusOneSteps) {
    auto* cache = new SkeletonCache();
    cache->initWithUUID("hero");
    // The cache and the live skeleton get the same head colour, so their colour bytes can be
    // compared.
    cache->findSlot("head")->getColor().set(1, 0.5f, 0.25f, 1);
    SkeletonCache::AnimationFrames* record = cache->buildAnimationData("walk");
    ASSERT_NE(record, nullptr);
    // Asking for frame 20 bakes frames 0 to 20, which is 21 frames.
    cache->updateToFrame("walk", 20);
    ASSERT_EQ(record->getFrameCount(), 21u);

    auto* live = new spine::SkeletonAnimation();
    live->initWithUUID("hero");
    live->findSlot("head")->getColor().set(1, 0.5f, 0.25f, 1);
    live->setAnimation(0, "walk", false);
    // Baked frame i must match the live pose after i + 1 steps of kFrameTime. Only frames 5 and 20
    // are compared.
    for (size_t i = 0; i < 21; ++i) {
        live->update(SkeletonCache::kFrameTime);
        if (i != 5 && i != 20) continue;
        const SkeletonCache::Frame* frame = record->getFrame(static_cast<int>(i));
        ASSERT_EQ(frame->segments.size(), 1u);
        float world[8];
        auto* body = static_cast<spine::RegionAttachment*>(live->findSlot("body")->getAttachment());
        // Writes the body quad's world positions from the hip bone. Its first x and y must equal
        // the frame's first two floats.
        body->computeWorldVertices(live->findBone("hip")[0], world, 0, 2);
        EXPECT_NEAR(floatAt(frame, 0), world[0], 1e-4) << i;
        EXPECT_NEAR(floatAt(frame, 1), world[1], 1e-4) << i;
        EXPECT_EQ(frame->bones.size(), 4u);
        // m[12] of bone 1's matrix is compared with the hip's world x.
        EXPECT_NEAR(frame->bones[1].m[12], live->findBone("hip")->getWorldX(), 1e-4);
        if (i == 20) {
            // The animation hides the head from 0.25 s on.
            EXPECT_EQ(frame->colorSpans.size(), 1u);
            // With the head hidden, only the body's four vertices remain in 24 floats, which is 6
            // values per vertex.
            EXPECT_EQ(frame->segments[0]->vertexFloatCount, 24);
            continue;
        }
        // The head's light colour bytes (its four vertices follow the body's).
        const uint8_t* headColour = frame->vertexBuffer.getBuffer() + 4 * 24 + 16;
        EXPECT_EQ(std::vector<int>(headColour, headColour + 4), (std::vector<int>{255, 127, 63, 255}));
        ASSERT_EQ(frame->colorSpans.size(), 2u) << "two colours, one segment";
        EXPECT_EQ(frame->colorSpans[0].vertexFloatOffset, 24);
        // 24 and 48 are the float counts after the body's quad and after the head's.
        EXPECT_EQ(frame->colorSpans[1].vertexFloatOffset, 48);
    }
    live->release();
    cache->release();
}

TEST_F(SkeletonCacheTest, FramesAreBakedLazilyAndSwitchingFinishesThePreviousAnimation) {
    auto* cache = new SkeletonCache();
    cache->initWithUUID("hero");
    SkeletonCache::AnimationFrames* walk = cache->buildAnimationData("walk");
    SkeletonCache::AnimationFrames* idle = cache->buildAnimationData("idle");
    EXPECT_EQ(cache->buildAnimationData("run"), nullptr);
    // Baking only grows up to the frame asked for, and asking for an earlier frame bakes nothing.
    cache->updateToFrame("walk", 2);
    EXPECT_EQ(walk->getFrameCount(), 3u);
    cache->updateToFrame("walk", 10);
    EXPECT_EQ(walk->getFrameCount(), 11u) << "frames 3 to 10 only";
    cache->updateToFrame("walk", 5);
    EXPECT_EQ(walk->getFrameCount(), 11u);
    EXPECT_FALSE(walk->complete);

    cache->updateToFrame("idle", 0);
    EXPECT_TRUE(walk->complete) << "walk was finished first";
    // Switching to idle first bakes walk to its end: 0.5 s at 60 frames a second is 30 frames.
    EXPECT_EQ(walk->getFrameCount(), 30u) << "0.5 s at 60 frames a second";
    EXPECT_EQ(idle->getFrameCount(), 1u);

    // updateAnimation throws away one animation's frames and clears its complete flag;
    // updateAllAnimations does the same for every animation.
    cache->updateAnimation("walk");
    EXPECT_EQ(walk->getFrameCount(), 0u);
    EXPECT_FALSE(walk->complete);
    cache->updateAllAnimations();
    EXPECT_EQ(idle->getFrameCount(), 0u);
    cache->release();
}

TEST_F(SkeletonCacheTest, AnAnimationThatNeverCompletesStopsAt7200Frames) {
    auto* cache = new SkeletonCache();
    cache->initWithUUID("hero");
    // At 500 s the animation would need 30000 frames. Baking stops at 7200, and the animation is
    // never marked complete.
    cache->findAnimation("idle")->setDuration(500);
    SkeletonCache::AnimationFrames* idle = cache->buildAnimationData("idle");
    cache->updateToFrame("idle");
    EXPECT_EQ(idle->getFrameCount(), 7200u);
    EXPECT_FALSE(idle->complete);
    cache->updateToFrame("idle", 8000);
    EXPECT_EQ(idle->getFrameCount(), 7200u) << "nothing more is baked";
    cache->release();
}

TEST_F(SkeletonCacheTest, PlayersHearStartOnceAndEndAndCompleteAtTheEnd) {
    struct Case {
        bool loop;
        float timeScale;
        int updates;
        std::string heard;
        bool finished;
    };
    // Non-looping at scale 1: 40 updates outlast the 30 frames, so end and complete come once, the
    // player is finished and it stays on frame 29. Looping with 70 updates passes the end twice,
    // so end and complete come twice and the player never finishes. At scale 0 only start is
    // heard.
    const Case cases[] = {
        {false, 1, 40, "start,end,complete", true},
        {true, 1, 70, "start,end,complete,end,complete", false},
        {false, 0, 5, "start", false},
    };
    for (const Case& c : cases) {
        auto* player = new SkeletonCacheAnimation("hero", true);
        std::string heard;
        // Builds a listener that checks the animation name and appends `what`, with a comma before
        // every entry but the first.
        auto note = [&heard](const char* what) {
            return [&heard, what](std::string name) {
                EXPECT_EQ(name, "walk");
                heard += heard.empty() ? what : std::string(",") + what;
            };
        };
        player->setStartListener(note("start"));
        player->setEndListener(note("end"));
        player->setCompleteListener(note("complete"));
        player->setTimeScale(c.timeScale);
        player->setAnimation("walk", c.loop);
        // The player advances by 1/60 s per update, the same rate its cache bakes at.
        for (int i = 0; i < c.updates; ++i) player->update(1 / 60.0f);
        EXPECT_EQ(heard, c.heard) << c.loop << c.timeScale;
        EXPECT_EQ(player->isAnimationFinished(), c.finished);
        if (c.finished) {
            EXPECT_EQ(player->getCurrentFrameIndex(), 29) << "stays on the last frame";
        }
        player->release();
    }
}

TEST_F(SkeletonCacheTest, AQueuedAnimationStartsAfterItsDelay) {
    auto* player = new SkeletonCacheAnimation("hero", false);
    std::vector<std::string> started;
    player->setStartListener([&started](std::string name) { started.push_back(name); });
    player->setAnimation("walk", false);
    // Idle is queued on walk with a 0.1 s delay.
    player->addAnimation("idle", false, 0.1f);
    int updates = 0;
    // The 100-update bound makes a broken queue fail the expectation instead of looping forever.
    while (started.size() < 2 && updates < 100) {
        player->update(1 / 60.0f);
        ++updates;
    }
    EXPECT_EQ(started, (std::vector<std::string>{"walk", "idle"}));
    // Walk reaches its last frame (29) at the 29th update, then more than 0.1 s of waiting (7 updates),
    // then idle's first update.
    EXPECT_EQ(updates, 29 + 7 + 1);
    player->release();
}

TEST_F(SkeletonCacheTest, SharedAndPrivateCachesAndUnregisteredUuids) {
    auto* a = new SkeletonCacheAnimation("hero", true);
    auto* b = new SkeletonCacheAnimation("hero", true);
    auto* c = new SkeletonCacheAnimation("hero", false);
    // Players made with true share the manager's single cache for the uuid. The player made with
    // false gets its own cache, which the manager does not count.
    EXPECT_EQ(a->getCache(), b->getCache());
    EXPECT_NE(a->getCache(), c->getCache());
    EXPECT_EQ(SkeletonCacheMgr::getInstance()->size(), 1u);
    // A new skin discards the baked frames of every player of the cache.
    a->setAnimation("walk", false);
    b->setAnimation("walk", false);
    b->update(0.1f);
    EXPECT_GT(a->getCache()->buildAnimationData("walk")->getFrameCount(), 0u);
    // The skin is changed through a, but b uses the same cache, so b's baked walk frames are gone
    // too.
    a->setSkin("default");
    EXPECT_EQ(b->getCache()->buildAnimationData("walk")->getFrameCount(), 0u);

    // For an unregistered uuid there is no cache and nothing is added to the manager. The player's
    // calls then do nothing, and it has no skeleton.
    auto* nobody = new SkeletonCacheAnimation("nobody", true);
    EXPECT_EQ(nobody->getCache(), nullptr);
    EXPECT_EQ(SkeletonCacheMgr::getInstance()->size(), 1u) << "nothing kept for an unregistered uuid";
    nobody->setAnimation("walk", true);
    nobody->update(1);
    EXPECT_EQ(nobody->getSkeleton(), nullptr);
    auto* alone = new SkeletonCacheAnimation("nobody", false);
    EXPECT_EQ(alone->getCache(), nullptr);
    for (auto* p : {a, b, c, nobody, alone}) p->release();
}

}  // namespace
