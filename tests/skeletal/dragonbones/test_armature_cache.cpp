// Baked animations: frames equal to the live armature one frame time apart, lazy baking up to the
// frame asked for, switching finishing the animation baked before, the 120 s limit, segments and
// colour spans, slots whose texture was never uploaded, the caches' armatures going back to the pool
// with them, and the shared caches by key.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/gfx/Texture2D.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/skeletal/dragonbones/ArmatureCache.h"
#include "tests/skeletal/dragonbones/DragonBonesFixture.h"

using namespace dragonBones;
using dbadaptertest::DragonBonesTest;

namespace {

// "two": one image slot; "a" 10 frames and "b" 20 frames at 30 per second moving the bone, "long"
// 4000 frames (133 s).
const char* const kTwoJson = R"({
  "name": "two", "version": "5.5", "frameRate": 30,
  "armature": [{
    "name": "two", "frameRate": 30,
    "bone": [{"name": "root"}],
    "slot": [{"name": "s", "parent": "root"}],
    "skin": [{"slot": [{"name": "s", "display": [{"name": "tex"}]}]}],
    "animation": [
      {"name": "a", "duration": 10, "bone": [{"name": "root", "translateFrame": [{"duration": 10, "tweenEasing": 0}, {"duration": 0, "x": 10}]}]},
      {"name": "b", "duration": 20},
      {"name": "long", "duration": 4000}
    ]
  }]
})";

class ArmatureCacheTest : public DragonBonesTest {
protected:
    void SetUp() override {
        _native = new engine::renderer::Texture2D();
        _page = new engine::middleware::Texture2D();
        _page->setPixelsWide(128);
        _page->setPixelsHigh(128);
        _page->setNativeTexture(_native);
        EngineFactory* factory = heroFactory();
        factory->parseTextureAtlasData(dbadaptertest::kHeroAtlasJson, _page, "paged");
        factory->parseDragonBonesDataByPath(kTwoJson, "two");
        drainPool();
    }
    void TearDown() override {
        if (ArmatureCacheMgr::hasInstance()) ArmatureCacheMgr::destroyInstance();
        DragonBonesTest::TearDown();
        _page->release();
        _native->release();
    }
    static int liveArmatures() {
        int count = 0;
        for (BaseObject* object : BaseObject::getAllObjects()) {
            if (object->typeKey() == Armature::classTypeKey() && !object->isInPool()) ++count;
        }
        return count;
    }
    // A cache held by the test only.
    static ArmatureCache* cache(const char* armature, const char* key, const char* atlas = "paged") {
        auto* c = new ArmatureCache(armature, key, atlas);
        drainPool();
        return c;
    }

    engine::renderer::Texture2D* _native = nullptr;
    engine::middleware::Texture2D* _page = nullptr;
};

}  // namespace

TEST_F(ArmatureCacheTest, FramesAreTheLiveArmatureOneFrameTimeApart) {
    ArmatureCache* baked = cache("hero", "hero");
    ArmatureCache::AnimationFrames* record = baked->buildAnimationData("walk");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(baked->buildAnimationData("walk"), record);
    EXPECT_EQ(baked->buildAnimationData("fly"), nullptr);

    baked->updateToFrame("walk", 10);
    ASSERT_EQ(record->getFrameCount(), 11u);
    baked->updateToFrame("walk", 4);
    EXPECT_EQ(record->getFrameCount(), 11u);
    EXPECT_EQ(record->getFrame(11), nullptr);
    EXPECT_EQ(record->getFrame(-1), nullptr);

    EngineArmatureDisplay* live = heroFactory()->buildArmatureDisplay("hero", "hero", "", "paged");
    drainPool();
    Armature* armature = live->getArmature();
    armature->getAnimation()->play("walk", 1);
    for (int frame = 0; frame <= 10; ++frame) {
        armature->advanceTime(ArmatureCache::kFrameTime);
        const ArmatureCache::Frame* baked = record->getFrame(frame);
        ASSERT_NE(baked, nullptr);
        // Bones: the hero's, then the sword's.
        ASSERT_EQ(baked->bones.size(), 4u);
        const Bone* arm = armature->getBone("arm");
        // Bones as the engine places nodes (y up): every y of the runtime's negated.
        EXPECT_FLOAT_EQ(baked->bones[1].m[12], arm->globalTransformMatrix.tx) << frame;
        EXPECT_FLOAT_EQ(baked->bones[1].m[13], -arm->globalTransformMatrix.ty) << frame;
        EXPECT_FLOAT_EQ(baked->bones[1].m[1], -arm->globalTransformMatrix.b) << frame;
        EXPECT_FLOAT_EQ(baked->bones[1].m[5], arm->globalTransformMatrix.d) << frame;
        // Vertices: each drawn slot's in order, through its world matrix, drawn with y up.
        const auto* vertices = reinterpret_cast<const SlotVertex*>(baked->vertices.getBuffer());
        std::size_t at = 0;
        for (const char* name : {"body", "glow"}) {
            auto* slot = slotOf(armature, name);
            slot->updateWorldMatrix();
            const float* m = slot->getWorldMatrix().m;
            for (int i = 0; i < slot->getVertexCount(); ++i, ++at) {
                const SlotVertex& v = slot->getLocalVertices()[i];
                EXPECT_FLOAT_EQ(vertices[at].x, m[0] * v.x + m[4] * v.y + m[12]) << frame << name << i;
                EXPECT_FLOAT_EQ(vertices[at].y, -(m[1] * v.x + m[5] * v.y + m[13])) << frame << name << i;
                EXPECT_FLOAT_EQ(vertices[at].u, v.u) << frame << name << i;
            }
        }
    }

    // body (normal), glow (add), then the sword's blade (normal again): three segments of one quad,
    // indices relative to each segment's first vertex. Colours: body red at half, the others white.
    const ArmatureCache::Frame* first = record->getFrame(0);
    ASSERT_EQ(first->segments.size(), 3u);
    const int blends[] = {0, 1, 0};
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(first->segments[j].blendMode, blends[j]);
        EXPECT_EQ(first->segments[j].indexCount, 6);
        EXPECT_EQ(first->segments[j].vertexFloatCount, 20);
        EXPECT_EQ(first->segments[j].texture, _page);
    }
    const auto* indices = reinterpret_cast<const uint16_t*>(first->indices.getBuffer());
    EXPECT_EQ(indices[7], 1);
    EXPECT_EQ(first->indices.getCurPos(), 36u);
    ASSERT_EQ(first->colorSpans.size(), 2u);
    EXPECT_FLOAT_EQ(first->colorSpans[0].color.r, 127.0f);
    EXPECT_EQ(first->colorSpans[0].vertexFloatOffset, 20);
    EXPECT_EQ(first->colorSpans[1].vertexFloatOffset, 60);
    EXPECT_EQ(reinterpret_cast<const SlotVertex*>(first->vertices.getBuffer())[0].r, 127);
    baked->release();
}

TEST_F(ArmatureCacheTest, SwitchingFinishesTheAnimationBakedBefore) {
    ArmatureCache* baked = cache("two", "two");
    ArmatureCache::AnimationFrames* a = baked->buildAnimationData("a");
    ArmatureCache::AnimationFrames* b = baked->buildAnimationData("b");
    baked->updateToFrame("a", 3);
    EXPECT_EQ(a->getFrameCount(), 4u);
    EXPECT_FALSE(a->complete);

    baked->updateToFrame("b", 0);
    EXPECT_TRUE(a->complete);
    // 10 frames at 30 per second: a third of a second, 20 frames of 1/60 s.
    EXPECT_EQ(a->getFrameCount(), 20u);
    EXPECT_EQ(b->getFrameCount(), 1u);
    // The last frame shows the end of the move.
    EXPECT_NEAR(a->getFrame(19)->bones[0].m[12], 10.0f, 1e-3f);

    // A cleared record bakes again from the start.
    baked->updateAnimation("a");
    EXPECT_EQ(a->getFrameCount(), 0u);
    EXPECT_FALSE(a->complete);
    baked->updateToFrame("a", -1);
    EXPECT_EQ(a->getFrameCount(), 20u);
    baked->updateAllAnimations();
    EXPECT_EQ(b->getFrameCount(), 0u);
    baked->release();
}

TEST_F(ArmatureCacheTest, BakingStopsAfter120Seconds) {
    ArmatureCache* baked = cache("two", "two");
    ArmatureCache::AnimationFrames* record = baked->buildAnimationData("long");
    baked->updateToFrame("long", -1);
    EXPECT_FALSE(record->complete);
    EXPECT_GT(record->totalTime, 120.0f);
    EXPECT_GE(record->getFrameCount(), 7200u);
    EXPECT_LE(record->getFrameCount(), 7202u);
    const std::size_t count = record->getFrameCount();
    baked->updateToFrame("long", 100000);
    EXPECT_EQ(record->getFrameCount(), count);
    baked->release();
}

TEST_F(ArmatureCacheTest, SlotsWithoutAnUploadedTextureAreNotBaked) {
    // "hero" holds the atlas without a texture; "bare" one whose texture has no device texture.
    auto* bare = new engine::middleware::Texture2D();
    EngineFactory::getFactory()->parseTextureAtlasData(dbadaptertest::kHeroAtlasJson, bare, "bare");
    for (const char* atlas : {"hero", "bare"}) {
        ArmatureCache* baked = cache("hero", "hero", atlas);
        ArmatureCache::AnimationFrames* record = baked->buildAnimationData("walk");
        baked->updateToFrame("walk", 0);
        ASSERT_EQ(record->getFrameCount(), 1u) << atlas;
        EXPECT_TRUE(record->getFrame(0)->segments.empty()) << atlas;
        EXPECT_EQ(record->getFrame(0)->vertices.getCurPos(), 0u) << atlas;
        EXPECT_EQ(record->getFrame(0)->bones.size(), 4u) << atlas;
        baked->release();
    }
    drainPool();
    bare->release();
}

TEST_F(ArmatureCacheTest, CachesTakeTheirArmaturesAlongAndAreSharedByKey) {
    // Once the cache goes, its armature (and its child) go back to the pool at the next advance.
    ArmatureCache* baked = cache("hero", "hero");
    ASSERT_NE(baked->getArmature(), nullptr);
    EXPECT_EQ(liveArmatures(), 2);
    baked->release();
    EngineFactory::getFactory()->update(0.0f);
    EXPECT_EQ(liveArmatures(), 0);

    // A failed build bakes nothing.
    ArmatureCache* unknown = cache("nobody", "hero");
    EXPECT_EQ(unknown->buildAnimationData("walk"), nullptr);
    unknown->updateToFrame("walk", 3);
    unknown->release();

    ArmatureCacheMgr* caches = ArmatureCacheMgr::getInstance();
    ArmatureCache* shared = caches->buildArmatureCache("hero", "hero", "paged");
    EXPECT_EQ(caches->buildArmatureCache("two", "hero", "other"), shared);
    EXPECT_EQ(shared->getArmature()->getName(), "hero");
    caches->buildArmatureCache("hero", "hero2", "paged");
    caches->buildArmatureCache("two", "two", "paged");
    drainPool();
    EXPECT_EQ(caches->getCacheCount(), 3u);
    caches->removeArmatureCache("hero");
    EXPECT_EQ(caches->getCacheCount(), 1u);
    caches->removeArmatureCache("");
    EXPECT_EQ(caches->getCacheCount(), 0u);
    EngineFactory::getFactory()->update(0.0f);
    EXPECT_EQ(liveArmatures(), 0);
}
