// Armatures drawn through the render flow, live and from baked frames: pixels read back, the mesh
// buffer's vertices and indices, segments with their materials, colours and batching.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/renderer/AssemblerSprite.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/InputAssembler.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/Pass.h"
#include "engine/skeletal/dragonbones/EngineArmatureCacheDisplay.h"
#include "tests/renderer/SceneFixture.h"
#include "tests/skeletal/dragonbones/DragonBonesFixture.h"

using namespace dragonBones;
using engine::middleware::MiddlewareManager;
using engine::renderer::NodeProxy;

namespace {

// Two 8 x 8 squares: "left" over x -12..-4 (white), "right" over x 4..12 (red taken out, added), and
// a child armature's square over x -2..2 at half the slot's alpha, all on y -4..4.
const char* const kPairJson = R"({
  "name": "pair", "version": "5.5", "frameRate": 30,
  "armature": [
    {
      "name": "pair", "frameRate": 30,
      "bone": [{"name": "root"}, {"name": "l", "parent": "root", "transform": {"x": -8}},
               {"name": "r", "parent": "root", "transform": {"x": 8}}],
      "slot": [
        {"name": "left", "parent": "l"},
        {"name": "right", "parent": "r", "blendMode": "add", "color": {"rM": 0}},
        {"name": "inner", "parent": "root", "color": {"aM": 50}}
      ],
      "skin": [{"name": "", "slot": [
        {"name": "left", "display": [{"name": "dot"}]},
        {"name": "right", "display": [{"name": "dot"}]},
        {"name": "inner", "display": [{"type": "armature", "name": "small"}]}
      ]}],
      "animation": [{"name": "still", "duration": 10, "playTimes": 0}]
    },
    {
      "name": "small",
      "bone": [{"name": "b"}],
      "slot": [{"name": "s", "parent": "b"}],
      "skin": [{"slot": [{"name": "s", "display": [{"name": "tiny"}]}]}]
    }
  ]
})";

const char* const kPairAtlasJson = R"({
  "name": "pair", "imagePath": "pair.png", "width": 16, "height": 16,
  "SubTexture": [{"name": "dot", "x": 0, "y": 0, "width": 8, "height": 8},
                 {"name": "tiny", "x": 8, "y": 8, "width": 4, "height": 8}]
})";

class RenderTest : public scenetest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        page = new engine::middleware::Texture2D();
        page->setNativeTexture(texture({255, 255, 255, 255}));
        page->setPixelsWide(16);
        page->setPixelsHigh(16);
        EngineFactory* factory = EngineFactory::getFactory();
        ASSERT_NE(factory->parseDragonBonesDataByPath(kPairJson, "pair"), nullptr);
        ASSERT_NE(factory->parseTextureAtlasData(kPairAtlasJson, page, "pair"), nullptr);
        unit = &addUnit(4);
        node = addNode(*unit, 0);
        assembler = keep(new engine::renderer::CustomAssembler());
        node->setAssembler(assembler);
    }
    void TearDown() override {
        if (cached) cached->release();
        if (ArmatureCacheMgr::hasInstance()) ArmatureCacheMgr::destroyInstance();
        dbadaptertest::cleanUpDragonBones();
        page->release();
        SceneTest::TearDown();
    }
    EngineArmatureDisplay* live() {
        EngineFactory* factory = EngineFactory::getFactory();
        EngineArmatureDisplay* display = factory->buildArmatureDisplay("pair", "pair", "", "pair");
        EXPECT_NE(display, nullptr);
        display->bindNodeProxy(node);
        display->setEffect(spriteEffect());
        factory->add(display->getArmature());
        return display;
    }
    static engine::middleware::MeshBuffer* mesh() { return MiddlewareManager::getInstance()->getMeshBuffer(5); }
    static const uint8_t* vertex(size_t i) { return mesh()->getVB().getBuffer() + i * 20; }
    static std::vector<int> colourOf(size_t i) { return std::vector<int>(vertex(i) + 16, vertex(i) + 20); }
    static float xOf(size_t i) {
        float x = 0;
        std::memcpy(&x, vertex(i), 4);
        return x;
    }

    engine::middleware::Texture2D* page = nullptr;
    scenetest::Unit* unit = nullptr;
    NodeProxy* node = nullptr;
    engine::renderer::CustomAssembler* assembler = nullptr;
    EngineArmatureCacheDisplay* cached = nullptr;
};

}  // namespace

TEST_F(RenderTest, TheArmatureIsDrawnThroughTheRenderFlow) {
    live();
    frame(node);
    EXPECT_EQ(at(-8, 0), (gfxtest::Rgba{255, 255, 255, 255})) << "left";
    EXPECT_EQ(at(8, 0), (gfxtest::Rgba{0, 255, 255, 255})) << "right, red taken out";
    EXPECT_EQ(at(-6, 6), (gfxtest::Rgba{0, 0, 0, 255})) << "nothing above";

    // left | right (new blend mode) | the child's square (normal again): three segments.
    ASSERT_EQ(assembler->getIACount(), 3u);
    EXPECT_EQ(assembler->getIA(0)->getStart(), 0);
    EXPECT_EQ(assembler->getIA(0)->getCount(), 6);
    EXPECT_EQ(assembler->getIA(1)->getStart(), 6);
    EXPECT_EQ(assembler->getIA(2)->getStart(), 12);
    EXPECT_EQ(mesh()->getVB().getCurPos(), 12u * 20);
    const auto* idx = reinterpret_cast<const uint16_t*>(mesh()->getIB().getBuffer());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(idx[6 + i], idx[i] + 4) << "the second quad's indices follow its vertices";
    EXPECT_FLOAT_EQ(std::min(xOf(0), xOf(2)), -12.0f);
    EXPECT_EQ(colourOf(8), (std::vector<int>{255, 255, 255, 127})) << "the child's alpha: slot alpha x parent";

    // Additive blending on the second material, source alpha on the first.
    EXPECT_NE(assembler->getEffect(0)->getHash(), assembler->getEffect(1)->getHash());
}

TEST_F(RenderTest, ColoursFollowNodeColourOpacityAndPremultipliedAlpha) {
    struct Case {
        bool premultiplied;
        uint8_t opacity;
        std::vector<int> left, child;
    };
    // Display colour (1, 128/255, 1); the child's slot alpha 127. Bytes are truncated: at opacity 128
    // the child's alpha is 128 x 127 / 255 = 63.75 -> 63, premultiplied colour x 0.25.
    const Case cases[] = {
        {false, 255, {255, 128, 255, 255}, {255, 128, 255, 127}},
        {false, 128, {255, 128, 255, 128}, {255, 128, 255, 63}},
        {true, 128, {128, 64, 128, 128}, {63, 31, 63, 63}},
    };
    EngineArmatureDisplay* display = live();
    display->setColor(engine::Color4B(255, 128, 255, 255));
    for (const Case& c : cases) {
        display->setOpacityModifyRGB(c.premultiplied);
        setOpacity(*unit, 0, c.opacity);
        frame(node);
        EXPECT_EQ(colourOf(0), c.left) << c.premultiplied << int(c.opacity);
        EXPECT_EQ(colourOf(8), c.child) << c.premultiplied << int(c.opacity);
    }
}

TEST_F(RenderTest, BatchingPutsTheNodeMatrixIntoTheVertices) {
    EngineArmatureDisplay* display = live();
    setPosition(*unit, 0, 3, 0);
    for (bool batch : {false, true}) {
        display->setBatchEnabled(batch);
        frame(node);
        EXPECT_EQ(assembler->getUseModel(), !batch);
        EXPECT_FLOAT_EQ(std::min(xOf(0), xOf(2)), batch ? -9.0f : -12.0f) << batch;
        EXPECT_EQ(at(-2, 0), (gfxtest::Rgba{255, 255, 255, 255})) << "the left square moved with the node " << batch;
        EXPECT_EQ(at(-10, 0), (gfxtest::Rgba{0, 0, 0, 255})) << batch;
    }
}

TEST_F(RenderTest, EachBlendModeDrawsWithItsFactors) {
    EngineArmatureDisplay* display = live();
    Slot* right = display->getArmature()->getSlot("right");
    constexpr int32_t kOne = 1, kSrcAlpha = 0x0302, kOneMinusSrcAlpha = 0x0303, kOneMinusSrcColor = 0x0301,
                      kDstColor = 0x0306;
    const struct {
        BlendMode mode;
        bool premultiplied;
        int32_t src, dst;
    } cases[] = {
        {BlendMode::Screen, false, kOne, kOneMinusSrcColor},
        {BlendMode::Screen, true, kOne, kOneMinusSrcColor},
        {BlendMode::Multiply, false, kDstColor, kOneMinusSrcAlpha},
        {BlendMode::Multiply, true, kDstColor, kOneMinusSrcAlpha},
        {BlendMode::Add, false, kSrcAlpha, kOne},
        {BlendMode::Add, true, kOne, kOne},
        {BlendMode::Overlay, false, kSrcAlpha, kOneMinusSrcAlpha},
        {BlendMode::Overlay, true, kOne, kOneMinusSrcAlpha},
    };
    for (const auto& c : cases) {
        right->_blendMode = c.mode;
        display->setOpacityModifyRGB(c.premultiplied);
        frame(node);
        ASSERT_EQ(assembler->getIACount(), 3u) << static_cast<int>(c.mode);
        // Material 1 draws the right square; the left one blends normally.
        const engine::renderer::Pass* pass = assembler->getEffect(1)->getPasses().at(0);
        EXPECT_EQ(pass->getState(3), c.src) << static_cast<int>(c.mode) << " " << c.premultiplied;
        EXPECT_EQ(pass->getState(4), c.dst) << static_cast<int>(c.mode) << " " << c.premultiplied;
        EXPECT_EQ(assembler->getEffect(0)->getPasses().at(0)->getState(3), c.premultiplied ? kOne : kSrcAlpha);
    }
}

TEST_F(RenderTest, OnlyACustomAssemblerReceivesGeometry) {
    for (const bool baked : {false, true}) {
        EngineArmatureDisplay* display = nullptr;
        if (baked) {
            cached = new EngineArmatureCacheDisplay("pair", "pair", "pair", false);
            cached->bindNodeProxy(node);
            cached->setEffect(spriteEffect());
            cached->playAnimation("still", 0);
        } else {
            display = live();
        }
        auto* other = sprite(node, -1, -1, 1, 1, {0, 0, 255, 255}, spriteEffect());
        frame(node);
        EXPECT_EQ(mesh()->getVB().getCurPos(), 0u) << baked;
        EXPECT_EQ(at(-8, 0), (gfxtest::Rgba{0, 0, 0, 255})) << baked;
        EXPECT_EQ(node->getAssembler(), other) << baked;
        if (display) EngineFactory::getFactory()->remove(display->getArmature());
        node->setAssembler(assembler);
    }
}

TEST_F(RenderTest, ANewTemplateReachesTheMaterialsMadeFromTheOldOne) {
    EngineArmatureDisplay* display = live();
    frame(node);
    engine::renderer::EffectVariant* first = assembler->getEffect(0);
    const double hash = first->getHash();
    // A template hash far outside 32 bits is reduced, never undefined.
    engine::renderer::EffectVariant* other = spriteEffect(nullptr, false, 3 + 4294967296.0 * 5);
    display->setEffect(other);
    frame(node);
    EXPECT_EQ(assembler->getEffect(0), first) << "the variant is kept and copied again";
    EXPECT_EQ(first->getEffect(), other->getEffect());
    EXPECT_DOUBLE_EQ(first->getHash() - hash, (3.0 - 1.0) * 33554432.0);
}

TEST_F(RenderTest, ABakedFrameIsDrawnLikeTheLiveArmature) {
    cached = new EngineArmatureCacheDisplay("pair", "pair", "pair", false);
    cached->bindNodeProxy(node);
    cached->setEffect(spriteEffect());
    cached->playAnimation("still", 0);
    setOpacity(*unit, 0, 128);
    cached->setOpacityModifyRGB(true);
    frame(node);
    EXPECT_EQ(at(-8, 0), (gfxtest::Rgba{128, 128, 128, 255})) << "left, premultiplied at half opacity";
    EXPECT_EQ(at(8, 0), (gfxtest::Rgba{0, 128, 128, 255})) << "right, added";
    ASSERT_EQ(assembler->getIACount(), 3u);
    EXPECT_EQ(assembler->getIA(1)->getStart(), 6);
    EXPECT_EQ(colourOf(0), (std::vector<int>{128, 128, 128, 128}));
    EXPECT_EQ(colourOf(8), (std::vector<int>{63, 63, 63, 63})) << "the child's span";

    // Premultiplied alpha off again: the kept materials blend by source alpha.
    EXPECT_EQ(assembler->getEffect(0)->getPasses().at(0)->getState(3), 1);
    cached->setOpacityModifyRGB(false);
    frame(node);
    EXPECT_EQ(assembler->getEffect(0)->getPasses().at(0)->getState(3), 0x0302);
    EXPECT_EQ(at(-8, 0), (gfxtest::Rgba{128, 128, 128, 191})) << "left, half transparent";
}

TEST_F(RenderTest, ASlotThatSwitchesBufferPairsOpensASegment) {
    EngineArmatureDisplay* display = live();
    // Every square blends normally: one texture, one blend mode, so only a pair switch breaks them.
    display->getArmature()->getSlot("right")->_blendMode = BlendMode::Normal;
    struct Segment {
        int32_t start, count;
        std::size_t pair;
    };
    const struct {
        std::size_t maxVertexBytes;  // 0: the mesh buffer's own limit
        std::vector<Segment> segments;
    } cases[] = {
        {0, {{0, 18, 0}}},
        {160, {{0, 12, 0}, {0, 6, 1}}},  // left and right fill the pair, the child's square starts the next
        {80, {{0, 6, 0}, {0, 6, 1}, {0, 6, 2}}},
    };
    engine::middleware::IOBuffer& vb = mesh()->getVB();
    const std::size_t ownLimit = vb.getMaxSize();
    for (const auto& c : cases) {
        vb.setMaxSize(c.maxVertexBytes ? c.maxVertexBytes : ownLimit);
        frame(node);
        vb.setMaxSize(ownLimit);
        ASSERT_EQ(assembler->getIACount(), c.segments.size()) << c.maxVertexBytes;
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            const engine::renderer::InputAssembler* ia = assembler->getIA(i);
            EXPECT_EQ(ia->getStart(), c.segments[i].start) << c.maxVertexBytes << " segment " << i;
            EXPECT_EQ(ia->getCount(), c.segments[i].count) << c.maxVertexBytes << " segment " << i;
            EXPECT_EQ(ia->getVertexBuffer(), mesh()->getGLVB(c.segments[i].pair)) << c.maxVertexBytes << " segment " << i;
            EXPECT_EQ(ia->getIndexBuffer(), mesh()->getGLIB(c.segments[i].pair)) << c.maxVertexBytes << " segment " << i;
        }
        // Each pair was uploaded before the next one began: every square shows.
        EXPECT_EQ(at(-8, 0), (gfxtest::Rgba{255, 255, 255, 255})) << c.maxVertexBytes;
        EXPECT_EQ(at(8, 0), (gfxtest::Rgba{0, 255, 255, 255})) << c.maxVertexBytes;
        EXPECT_EQ(at(0, 0), (gfxtest::Rgba{127, 127, 127, 191})) << c.maxVertexBytes;
    }
}

TEST_F(RenderTest, ABakedSegmentWhoseTextureHasNoGlTextureIsSkipped) {
    cached = new EngineArmatureCacheDisplay("pair", "pair", "pair", false);
    cached->bindNodeProxy(node);
    cached->setEffect(spriteEffect());
    cached->playAnimation("still", 0);
    frame(node);
    ArmatureCache::AnimationFrames* record = cached->getCache()->getAnimationData("still");
    ASSERT_NE(record, nullptr);
    ASSERT_GT(record->getFrameCount(), 0u);
    // The right square's segment now refers to a texture that was never uploaded.
    auto* bare = new engine::middleware::Texture2D();
    for (std::size_t i = 0; i < record->getFrameCount(); ++i) {
        ASSERT_EQ(record->getFrame(static_cast<int64_t>(i))->segments.size(), 3u);
        record->getFrame(static_cast<int64_t>(i))->segments[1].setTexture(bare);
    }
    bare->release();
    frame(node);
    EXPECT_EQ(at(-8, 0), (gfxtest::Rgba{255, 255, 255, 255})) << "left";
    EXPECT_EQ(at(8, 0), (gfxtest::Rgba{0, 0, 0, 255})) << "right, skipped";
    EXPECT_EQ(at(0, 0), (gfxtest::Rgba{127, 127, 127, 191})) << "the child's square";
    // The child's segment takes the next material and follows the left square's vertices.
    ASSERT_EQ(assembler->getIACount(), 2u);
    EXPECT_EQ(assembler->getIA(1)->getStart(), 6);
    EXPECT_EQ(assembler->getIA(1)->getCount(), 6);
    EXPECT_EQ(mesh()->getVB().getCurPos(), 8u * 20);
    const auto* idx = reinterpret_cast<const uint16_t*>(mesh()->getIB().getBuffer());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(idx[6 + i], idx[i] + 4) << i;
}
