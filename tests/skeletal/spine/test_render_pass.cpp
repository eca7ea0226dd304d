#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/skeletal/spine/AttachmentVertices.h"
#include "engine/skeletal/spine/RuntimeGlue.h"
#include "engine/skeletal/spine/SkeletonAnimation.h"
#include "engine/skeletal/spine/SkeletonCacheAnimation.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"
#include "tests/renderer/SceneFixture.h"
#include "tests/skeletal/spine/SpineFixture.h"

namespace {

using engine::middleware::MiddlewareManager;
using engine::renderer::NodeProxy;

// The hero drawn through the render flow: a quarter of its size, 10 units down, so that the body
// covers x -4..4, y -7.5..8.5 and the head x -2..2, y 2.5..10.5 (drawn over the body).
class RenderPassTest : public scenetest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        pageTexture = new engine::middleware::Texture2D();
        pageTexture->setNativeTexture(texture({255, 255, 255, 255}));
        spine::setTextureLookupCallback([this](const char*) { return pageTexture; });
        const std::string atlasText = spinetest::fixtureText("hero.atlas");
        auto* atlas = new spine::Atlas(atlasText.data(), static_cast<int>(atlasText.size()), "", &loader);
        spine::setTextureLookupCallback(nullptr);
        auto* attachmentLoader = new spine::EngineAtlasAttachmentLoader(atlas);
        spine::SkeletonJson json(attachmentLoader);
        const std::string jsonText = spinetest::fixtureText("hero.json");
        spine::SkeletonData* data = json.readSkeletonData(jsonText.c_str(), jsonText.size());
        ASSERT_NE(data, nullptr);
        spine::SkeletonDataMgr::getInstance()->setSkeletonData("hero", data, atlas, attachmentLoader, {});

        unit = &addUnit(4);
        node = addNode(*unit, 0);
        assembler = keep(new engine::renderer::CustomAssembler());
        node->setAssembler(assembler);
        animation = new spine::SkeletonAnimation();
        animation->initWithUUID("hero");
        animation->bindNodeProxy(node);
        animation->setEffect(spriteEffect());
        spine::Skeleton* skeleton = animation->getSkeleton();
        skeleton->setScaleX(0.25f);
        skeleton->setScaleY(0.25f);
        skeleton->setY(-10);
        skeleton->updateWorldTransform();
    }
    void TearDown() override {
        animation->release();
        spine::SkeletonDataMgr::getInstance()->clear();
        pageTexture->release();
        SceneTest::TearDown();
    }
    engine::middleware::MeshBuffer* mesh(int format) { return MiddlewareManager::getInstance()->getMeshBuffer(format); }
    // The bytes of vertex i of the mesh buffer (as written by the last frame).
    const uint8_t* vertex(int format, size_t i) { return mesh(format)->getVB().getBuffer() + i * format * 4; }
    const uint16_t* indices(int format) { return reinterpret_cast<const uint16_t*>(mesh(format)->getIB().getBuffer()); }

    spine::EngineTextureLoader loader;
    engine::middleware::Texture2D* pageTexture = nullptr;
    scenetest::Unit* unit = nullptr;
    NodeProxy* node = nullptr;
    engine::renderer::CustomAssembler* assembler = nullptr;
    spine::SkeletonAnimation* animation = nullptr;
};

TEST_F(RenderPassTest, TheSkeletonIsDrawnThroughTheRenderFlow) {
    animation->findSlot("head")->getColor().set(1, 0, 0, 1);
    frame(node);
    EXPECT_EQ(at(0, -5), (gfxtest::Rgba{255, 255, 255, 255})) << "body";
    EXPECT_EQ(at(0, 6), (gfxtest::Rgba{255, 0, 0, 255})) << "head over the body";
    EXPECT_EQ(at(10, 0), (gfxtest::Rgba{0, 0, 0, 255})) << "nothing beside the skeleton";

    // One material for both slots (same texture and blend mode); 8 vertices, the head's indices
    // after the body's four vertices.
    ASSERT_EQ(assembler->getIACount(), 1u);
    EXPECT_EQ(assembler->getIA(0)->getStart(), 0);
    EXPECT_EQ(assembler->getIA(0)->getCount(), 12);
    EXPECT_EQ(mesh(5)->getVB().getCurPos(), 8u * 20);
    const uint16_t* idx = indices(5);
    EXPECT_EQ(std::vector<uint16_t>(idx, idx + 12), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));
    float x = 0;
    std::memcpy(&x, vertex(5, 0), 4);
    EXPECT_FLOAT_EQ(x, -4) << "world position of the body's first corner";
    const uint8_t* headColor = vertex(5, 4) + 16;
    EXPECT_EQ(std::vector<int>(headColor, headColor + 4), (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(RenderPassTest, ABakedFrameIsDrawnWhereTheLiveSkeletonWas) {
    animation->findSlot("head")->getColor().set(1, 0, 0, 1);
    animation->stopSchedule();
    // A private cache of the same data, at the same place (the baked frames are in skeleton space).
    auto* player = new spine::SkeletonCacheAnimation("hero", false);
    spine::Skeleton* skeleton = player->getSkeleton();
    ASSERT_NE(skeleton, nullptr);
    skeleton->setScaleX(0.25f);
    skeleton->setScaleY(0.25f);
    skeleton->setY(-10);
    skeleton->findSlot("head")->getColor().set(1, 0, 0, 1);
    player->bindNodeProxy(node);
    player->setEffect(spriteEffect());
    player->setAnimation("idle", true);
    frame(node);
    EXPECT_EQ(at(0, -5), (gfxtest::Rgba{255, 255, 255, 255})) << "body";
    EXPECT_EQ(at(0, 6), (gfxtest::Rgba{255, 0, 0, 255})) << "head";
    EXPECT_EQ(at(10, 0), (gfxtest::Rgba{0, 0, 0, 255}));
    EXPECT_EQ(assembler->getIACount(), 1u);
    player->release();
}

TEST_F(RenderPassTest, ColoursFollowTintOpacityAndPremultipliedAlpha) {
    struct Case {
        bool tint, premultiplied;
        uint8_t opacity;
        std::vector<int> light, dark;  // of the body's first vertex (dark only with tint)
    };
    // Slot colour white, dark (0, 0, 0) on the body; node colour (1, 0.5, 1).
    const Case cases[] = {
        {false, false, 255, {255, 128, 255, 255}, {}},
        {false, true, 128, {128, 64, 128, 128}, {}},
        {true, false, 255, {255, 128, 255, 255}, {0, 0, 0, 0}},
        {true, true, 255, {255, 128, 255, 255}, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        animation->setUseTint(c.tint);
        animation->setOpacityModifyRGB(c.premultiplied);
        animation->setColor(engine::Color4B(255, 128, 255, 255));
        setOpacity(*unit, 0, c.opacity);
        frame(node);
        const int format = c.tint ? 6 : 5;
        const uint8_t* v = vertex(format, 0);
        EXPECT_EQ(std::vector<int>(v + 16, v + 20), c.light) << c.tint << c.premultiplied << int(c.opacity);
        if (c.tint) EXPECT_EQ(std::vector<int>(v + 20, v + 24), c.dark) << c.premultiplied;
    }
}

TEST_F(RenderPassTest, BlendModesSlotRangesAndTemplateChangesMakeMaterials) {
    animation->getSkeleton()->getData()->findSlot("head")->setBlendMode(spine::BlendMode_Additive);
    frame(node);
    ASSERT_EQ(assembler->getIACount(), 2u) << "a new blend mode starts a new material";
    EXPECT_EQ(assembler->getIA(1)->getStart(), 6);
    engine::renderer::EffectVariant* first = assembler->getEffect(0);
    const double hash = first->getHash();

    // Only the head (slot 1): start -1 with an end draws from the first slot.
    animation->setSlotsRange(1, 1);
    frame(node);
    EXPECT_EQ(assembler->getIACount(), 1u);
    EXPECT_EQ(mesh(5)->getVB().getCurPos(), 4u * 20);
    animation->setSlotsRange(-1, 0);
    frame(node);
    EXPECT_EQ(assembler->getIACount(), 1u);
    EXPECT_EQ(mesh(5)->getVB().getCurPos(), 4u * 20) << "the body only";
    animation->setSlotsRange(-1, -1);

    // A new template reaches the materials made from the old one.
    engine::renderer::EffectVariant* other = spriteEffect(nullptr, false, 3);
    animation->setEffect(other);
    frame(node);
    EXPECT_NE(assembler->getEffect(0)->getHash(), hash) << "the template's hash is part of the material's";
    EXPECT_EQ(assembler->getEffect(0), first) << "the variant is kept and copied again";
    EXPECT_EQ(assembler->getEffect(0)->getEffect(), other->getEffect());
}

TEST_F(RenderPassTest, DebugRecordsAndTheirOverflow) {
    animation->setDebugSlotsEnabled(true);
    animation->setDebugBonesEnabled(true);
    frame(node);
    se::Object* array = animation->getDebugData();
    ASSERT_NE(array, nullptr);
    uint8_t* bytes = nullptr;
    size_t length = 0;
    ASSERT_TRUE(array->getTypedArrayData(&bytes, &length));
    const auto* f = reinterpret_cast<const float*>(bytes);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[1], 8);
    EXPECT_EQ(f[10], 1) << "the head's outline";
    EXPECT_EQ(f[20], 3) << "then the bones";
    EXPECT_EQ(f[21], 16);
    EXPECT_EQ(f[22 + 16], 0) << "and the end record";

    animation->stopSchedule();
    EXPECT_EQ(f[0], 0) << "stopping empties the records";
}

}  // namespace
