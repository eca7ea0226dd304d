// Atlases and their middleware textures: region frames cut from the page texture (rotated regions
// turned), a texture swap reaching every region, slots drawing from their region's texture with
// geometry sized by it, atlases found and removed by the real texture index, and skeleton data
// that does not read leaving a log line.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "engine/renderer/MiddlewareTexture.h"
#include "tests/skeletal/dragonbones/DragonBonesFixture.h"

using namespace dragonBones;
using dbadaptertest::DragonBonesTest;
using engine::middleware::SpriteFrame;
using engine::middleware::Texture2D;
using ::testing::HasSubstr;

namespace {

class AtlasTextureTest : public DragonBonesTest {
protected:
    void TearDown() override {
        DragonBonesTest::TearDown();
        for (Texture2D* texture : _textures) texture->release();
    }
    // A texture of w x h pixels with the real texture index; held by the test.
    Texture2D* texture(int w, int h, int index = 0) {
        auto* t = new Texture2D();
        t->setPixelsWide(w);
        t->setPixelsHigh(h);
        t->setRealTextureIndex(index);
        _textures.push_back(t);
        return t;
    }
    static EngineTextureAtlasData* heroAtlas(EngineFactory* factory, Texture2D* texture, const char* name = "hero") {
        auto* atlas = static_cast<EngineTextureAtlasData*>(
            factory->parseTextureAtlasData(dbadaptertest::kHeroAtlasJson, texture, name));
        drainPool();
        return atlas;
    }
    static SpriteFrame* frameOf(EngineTextureAtlasData* atlas, const char* region) {
        return static_cast<EngineTextureData*>(atlas->getTexture(region))->getSpriteFrame();
    }

private:
    std::vector<Texture2D*> _textures;
};

}  // namespace

TEST_F(AtlasTextureTest, RegionsGetFramesOfTheAtlasTexture) {
    Texture2D* page = texture(128, 128);
    EngineTextureAtlasData* atlas = heroAtlas(EngineFactory::getFactory(), page);
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(atlas->getRenderTexture(), page);

    const struct {
        const char* region;
        float x, y, w, h;
        bool rotated;
    } cases[] = {{"tex", 0, 0, 40, 20, false}, {"rot", 64, 0, 20, 40, true}, {"blade", 0, 32, 8, 32, false}};
    for (const auto& c : cases) {
        SpriteFrame* frame = frameOf(atlas, c.region);
        ASSERT_NE(frame, nullptr) << c.region;
        EXPECT_EQ(frame->getTexture(), page) << c.region;
        EXPECT_FLOAT_EQ(frame->getRect().origin.x, c.x) << c.region;
        EXPECT_FLOAT_EQ(frame->getRect().origin.y, c.y) << c.region;
        EXPECT_FLOAT_EQ(frame->getRect().size.width, c.w) << c.region;
        EXPECT_FLOAT_EQ(frame->getRect().size.height, c.h) << c.region;
        EXPECT_FLOAT_EQ(frame->getUntrimmedSize().width, c.w) << c.region;
        EXPECT_EQ(frame->isRotated(), c.rotated) << c.region;
    }

    // The same texture again keeps the frames; another one replaces every region's frame; null
    // drops them and the texture's reference.
    SpriteFrame* before = frameOf(atlas, "tex");
    atlas->setRenderTexture(page);
    EXPECT_EQ(frameOf(atlas, "tex"), before);
    Texture2D* other = texture(256, 256);
    atlas->setRenderTexture(other);
    for (const auto& c : cases) EXPECT_EQ(frameOf(atlas, c.region)->getTexture(), other) << c.region;
    EXPECT_EQ(page->getReferenceCount(), 1u);
    atlas->setRenderTexture(nullptr);
    for (const auto& c : cases) EXPECT_EQ(frameOf(atlas, c.region), nullptr) << c.region;
    drainPool();
    EXPECT_EQ(other->getReferenceCount(), 1u);
}

TEST_F(AtlasTextureTest, SlotsDrawFromTheirRegionsTexture) {
    EngineFactory* factory = EngineFactory::getFactory();
    ASSERT_NE(factory->parseDragonBonesDataByPath(dbadaptertest::kHeroJson, "hero"), nullptr);
    // Without a texture the regions have no frames: slots have no texture and no geometry.
    heroAtlas(factory, nullptr, "bare");
    EngineArmatureDisplay* bare = factory->buildArmatureDisplay("hero", "hero", "", "bare");
    drainPool();
    auto* bareBody = slotOf(bare->getArmature(), "body");
    EXPECT_EQ(bareBody->getTexture(), nullptr);
    EXPECT_EQ(bareBody->getVertexCount(), 0);

    Texture2D* page = texture(128, 256);
    EngineTextureAtlasData* atlas = heroAtlas(factory, page, "hero");
    EngineArmatureDisplay* display = factory->buildArmatureDisplay("hero", "hero", "", "hero");
    drainPool();
    auto* body = slotOf(display->getArmature(), "body");
    EXPECT_EQ(body->getTexture(), page);
    ASSERT_EQ(body->getVertexCount(), 4);
    // "tex" (40 x 20 at the origin) over a 128 x 256 page.
    EXPECT_FLOAT_EQ(body->getLocalVertices()[1].u, 40.0f / 128.0f);
    EXPECT_FLOAT_EQ(body->getLocalVertices()[1].v, 20.0f / 256.0f);

    // A texture swap: the next display refresh rebuilds from the new texture.
    Texture2D* bigger = texture(256, 256);
    atlas->setRenderTexture(bigger);
    EXPECT_EQ(body->getTexture(), bigger);
    body->setDisplayIndex(1);
    body->setDisplayIndex(0);
    display->getArmature()->advanceTime(0.0f);
    EXPECT_FLOAT_EQ(body->getLocalVertices()[1].u, 40.0f / 256.0f);
}

TEST_F(AtlasTextureTest, AtlasesByRealTextureIndex) {
    EngineFactory* factory = EngineFactory::getFactory();
    EngineTextureAtlasData* first = heroAtlas(factory, texture(128, 128, 3), "pages");
    EngineTextureAtlasData* second = heroAtlas(factory, texture(128, 128, 4), "pages");
    EngineTextureAtlasData* bare = heroAtlas(factory, nullptr, "pages");
    ASSERT_NE(first, second);
    ASSERT_NE(bare, nullptr);

    const struct {
        const char* name;
        int index;
        TextureAtlasData* found;
    } cases[] = {{"pages", 3, first}, {"pages", 4, second}, {"pages", 0, nullptr}, {"pages", 5, nullptr},
                 {"unknown", 3, nullptr}};
    for (const auto& c : cases) EXPECT_EQ(factory->getTextureAtlasDataByIndex(c.name, c.index), c.found) << c.index;

    factory->removeTextureAtlasDataByIndex("unknown", 3);
    factory->removeTextureAtlasDataByIndex("pages", 3);
    EXPECT_EQ(factory->getTextureAtlasDataByIndex("pages", 3), nullptr);
    EXPECT_EQ(factory->getTextureAtlasDataByIndex("pages", 4), second);
    EXPECT_EQ(factory->getTextureAtlasData("pages")->size(), 2u);

    // A name whose last atlas goes is gone; removed atlases stay alive (not pooled).
    heroAtlas(factory, texture(64, 64, 7), "single");
    factory->removeTextureAtlasDataByIndex("single", 7);
    EXPECT_EQ(factory->getTextureAtlasData("single"), nullptr);
    EXPECT_FALSE(first->isInPool());
    first->returnToPool();
}

TEST_F(AtlasTextureTest, DataThatDoesNotReadLeavesALogLine) {
    EngineFactory* factory = EngineFactory::getFactory();
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not JSON", "{\"armature\": ["},
        {"a bone index out of range", std::string(dbadaptertest::kHeroJson).replace(
                                          std::string(dbadaptertest::kHeroJson).find("\"parent\": \"root\", \"length\": 2"),
                                          16, "\"parent\": \"nope\"")},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(factory->parseDragonBonesDataByPath(c.text, "broken"), nullptr) << c.what;
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_THAT(out, HasSubstr("\"broken\" not read")) << c.what;
    }
    EXPECT_EQ(factory->getDragonBonesData("broken"), nullptr);
}
