// Armatures drawn through the render flow, live and from baked frames: pixels read back, the mesh
// buffer's vertices and indices, segments with their materials, colours and batching.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/image/Image.h"
#include "engine/renderer/AssemblerSprite.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/InputAssembler.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/Pass.h"
#include "engine/skeletal/dragonbones-runtime/Slot.h"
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

// Nothing symmetric top to bottom: "strip" (4 x 8, red over blue on its page) hangs 8 above the
// origin (y -8 with the runtime's y down), the child armature "kid" (a green 4 x 4 square 3 above its
// own origin) hangs on a bone 6 below it.
const char* const kTallJson = R"({
  "name": "tall", "version": "5.5", "frameRate": 30,
  "armature": [
    {
      "name": "tall",
      "bone": [{"name": "root"}, {"name": "up", "parent": "root", "transform": {"y": -8}},
               {"name": "low", "parent": "root", "transform": {"y": 6}}],
      "slot": [{"name": "top", "parent": "up"}, {"name": "kid", "parent": "low"}],
      "skin": [{"name": "", "slot": [
        {"name": "top", "display": [{"name": "strip"}]},
        {"name": "kid", "display": [{"type": "armature", "name": "kid"}]}
      ]}],
      "animation": [{"name": "still", "duration": 2}]
    },
    {
      "name": "kid",
      "bone": [{"name": "b", "transform": {"y": -3}}],
      "slot": [{"name": "s", "parent": "b"}],
      "skin": [{"slot": [{"name": "s", "display": [{"name": "square"}]}]}]
    }
  ]
})";

const char* const kTallAtlasJson = R"({
  "name": "tall", "imagePath": "tall.png", "width": 8, "height": 8,
  "SubTexture": [{"name": "strip", "x": 0, "y": 0, "width": 4, "height": 8},
                 {"name": "square", "x": 4, "y": 0, "width": 4, "height": 4}]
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
    // A texture of width x height RGBA pixels, rows from the top, sampled nearest.
    engine::renderer::Texture2D* pixelTexture(uint8_t* pixels, int width, int height) {
        engine::renderer::Texture::Options options;
        options.images.push_back({pixels, static_cast<std::size_t>(width) * height * 4});
        options.width = static_cast<uint16_t>(width);
        options.height = static_cast<uint16_t>(height);
        options.glInternalFormat = GL_RGBA;
        options.glFormat = GL_RGBA;
        options.glType = GL_UNSIGNED_BYTE;
        options.minFilter = 0;
        options.magFilter = 0;
        auto* t = new engine::renderer::Texture2D();
        t->init(device, options);
        owned.push_back(t);
        return t;
    }
    // A middleware page over a device texture (released by the test).
    engine::middleware::Texture2D* middlewarePage(engine::renderer::Texture2D* native, int width, int height) {
        auto* t = keep(new engine::middleware::Texture2D());
        t->setNativeTexture(native);
        t->setPixelsWide(width);
        t->setPixelsHigh(height);
        return t;
    }
    // The "tall" data, its 8 x 8 page: strip red (rows 0-3) over blue (rows 4-7), the square green.
    void loadTall() {
        std::vector<uint8_t> pixels;
        for (int row = 0; row < 8; ++row) {
            for (int column = 0; column < 8; ++column) {
                const bool strip = column < 4;
                const uint8_t r = strip && row < 4 ? 255 : 0, g = !strip ? 255 : 0, b = strip && row >= 4 ? 255 : 0;
                pixels.insert(pixels.end(), {r, g, b, 255});
            }
        }
        EngineFactory* factory = EngineFactory::getFactory();
        ASSERT_NE(factory->parseDragonBonesDataByPath(kTallJson, "tall"), nullptr);
        tallTexture = pixelTexture(pixels.data(), 8, 8);
        ASSERT_NE(factory->parseTextureAtlasData(kTallAtlasJson, middlewarePage(tallTexture, 8, 8), "tall"), nullptr);
    }
    engine::renderer::Texture2D* tallTexture = nullptr;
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

    // Premultiplied alpha off again: the kept materials blend by source alpha, under another hash.
    EXPECT_EQ(assembler->getEffect(0)->getPasses().at(0)->getState(3), 1);
    const double premultipliedHash = assembler->getEffect(0)->getHash();
    cached->setOpacityModifyRGB(false);
    frame(node);
    EXPECT_EQ(assembler->getEffect(0)->getPasses().at(0)->getState(3), 0x0302);
    EXPECT_NE(assembler->getEffect(0)->getHash(), premultipliedHash);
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

TEST_F(RenderTest, ArmaturesStandTheRightWayUpLiveAndBaked) {
    loadTall();
    const gfxtest::Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kBlack{0, 0, 0, 255};
    for (const bool baked : {false, true}) {
        SCOPED_TRACE(baked ? "baked" : "live");
        EngineArmatureDisplay* display = nullptr;
        if (baked) {
            cached = new EngineArmatureCacheDisplay("tall", "tall", "tall", false);
            cached->bindNodeProxy(node);
            cached->setEffect(spriteEffect(tallTexture));
            cached->playAnimation("still", 0);
        } else {
            display = EngineFactory::getFactory()->buildArmatureDisplay("tall", "tall", "", "tall");
            ASSERT_NE(display, nullptr);
            display->bindNodeProxy(node);
            display->setEffect(spriteEffect(tallTexture));
            EngineFactory::getFactory()->add(display->getArmature());
        }
        frame(node);
        // The strip over x -2..2, y 4..12 (8 up), its page's top rows at the top.
        EXPECT_EQ(at(0, 11), kRed);
        EXPECT_EQ(at(0, 9), kRed);
        EXPECT_EQ(at(0, 7), kBlue);
        EXPECT_EQ(at(0, 5), kBlue);
        // The child's square: 6 down, then 3 up in the child armature: y -5..-1.
        EXPECT_EQ(at(0, -2), kGreen);
        EXPECT_EQ(at(0, -4), kGreen);
        EXPECT_EQ(at(0, -8), kBlack);
        EXPECT_EQ(at(0, 2), kBlack);
        EXPECT_EQ(at(0, -11), kBlack);
        if (display) EngineFactory::getFactory()->remove(display->getArmature());
        if (cached) {
            cached->release();
            cached = nullptr;
        }
    }
}

TEST_F(RenderTest, PremultipliedAlphaKeepsTwoDisplaysOutOfOneDraw) {
    // Two batched displays of one armature on two nodes drawn one after the other: the same texture,
    // blend mode and template, premultiplied alpha on only in the second. The first's last segment and
    // the second's first would make one draw if their materials hashed alike. At half opacity over
    // black the second's left square is 128 grey with GL_ONE; blended by source alpha it would be 64.
    EngineArmatureDisplay* first = live();
    NodeProxy* other = addNode(*unit, 1, node, 0, 10);
    other->setAssembler(keep(new engine::renderer::CustomAssembler()));
    EngineFactory* factory = EngineFactory::getFactory();
    EngineArmatureDisplay* second = factory->buildArmatureDisplay("pair", "pair", "", "pair");
    ASSERT_NE(second, nullptr);
    second->bindNodeProxy(other);
    second->setEffect(first->getEffect());
    factory->add(second->getArmature());
    first->setBatchEnabled(true);
    second->setBatchEnabled(true);
    second->setOpacityModifyRGB(true);
    setOpacity(*unit, 1, 128);
    frame(node);
    ASSERT_EQ(other->getRealOpacity(), 128);
    EXPECT_EQ(at(-8, 0), (gfxtest::Rgba{255, 255, 255, 255})) << "the first";
    EXPECT_EQ(at(-8, 10), (gfxtest::Rgba{128, 128, 128, 255})) << "the second, premultiplied";
    auto* secondAssembler = static_cast<engine::renderer::CustomAssembler*>(other->getAssembler());
    EXPECT_NE(assembler->getEffect(2)->getHash(), secondAssembler->getEffect(0)->getHash());
    factory->remove(second->getArmature());
}

namespace {

// The editor's real export (samples/dragonbones/SOURCES.md), its page decoded from the PNG.
class ExportTest : public RenderTest {
protected:
    static std::string samplePath(const std::string& name) {
        const char* root = std::getenv("GAMEHOST_TEST_DATA");
        return std::string(root ? root : ".") + "/../samples/dragonbones/" + name;
    }
    static std::string readSample(const std::string& name) {
        std::ifstream in(samplePath(name), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    void SetUp() override {
        RenderTest::SetUp();
        const std::string png = readSample("mecha_1002_101d_show_tex.png");
        ASSERT_TRUE(image.initWithImageData(reinterpret_cast<const unsigned char*>(png.data()),
                                            static_cast<int64_t>(png.size())));
        ASSERT_EQ(image.getWidth(), 1024);
        ASSERT_EQ(image.getHeight(), 512);
        mechaTexture = pixelTexture(image.getData(), 1024, 512);
        mechaPage = middlewarePage(mechaTexture, 1024, 512);
        EngineFactory* factory = EngineFactory::getFactory();
        ASSERT_NE(factory->parseTextureAtlasData(readSample("mecha_1002_101d_show_tex.json").c_str(), mechaPage, "mecha"),
                  nullptr);
        // The same data as a game loads it: the binary file by its path, the JSON as text.
        ASSERT_NE(factory->parseDragonBonesDataByPath(samplePath("mecha_1002_101d_show_ske.dbbin"), "mechaBinary"),
                  nullptr);
        ASSERT_NE(factory->parseDragonBonesDataByPath(readSample("mecha_1002_101d_show_ske.json"), "mechaJson"), nullptr);
    }
    EngineArmatureDisplay* mecha(const char* data) {
        EngineArmatureDisplay* display =
            EngineFactory::getFactory()->buildArmatureDisplay("mecha_1002_101d", data, "", "mecha");
        EXPECT_NE(display, nullptr);
        if (!display) return nullptr;
        display->bindNodeProxy(node);
        display->setEffect(spriteEffect(mechaTexture));
        EngineFactory::getFactory()->add(display->getArmature());
        shown.push_back(display);
        return display;
    }
    void TearDown() override {
        for (EngineArmatureDisplay* display : shown) EngineFactory::getFactory()->remove(display->getArmature());
        RenderTest::TearDown();
    }
    // The page's colour at a pixel, over black as source-alpha blending draws it.
    gfxtest::Rgba pageColour(int x, int y) const {
        const uint8_t* p = image.getData() + (static_cast<std::size_t>(y) * 1024 + x) * 4;
        return {p[0] * p[3] / 255, p[1] * p[3] / 255, p[2] * p[3] / 255, 255};
    }
    // Where a region drawn by a slot should land: its top-left, top-right and bottom-left corners in
    // the root armature's space (y down) through the slots' transforms (outermost first), the image
    // centred on the slot (a trimmed region placed inside its frame: frameX, frameY <= 0).
    struct Region {
        int x, y, width, height, frameX, frameY, frameWidth, frameHeight;
    };
    struct Corners {
        Point topLeft, topRight, bottomLeft;
    };
    static Corners cornersOf(const Region& r, const std::vector<const Matrix*>& transforms) {
        const float left = -r.frameWidth / 2.0f - r.frameX, top = -r.frameHeight / 2.0f - r.frameY;
        Point points[3] = {{left, top}, {left + r.width, top}, {left, top + r.height}};
        for (Point& p : points) {
            for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) {
                const Matrix& m = **it;
                p = Point(m.a * p.x + m.c * p.y + m.tx, m.b * p.x + m.d * p.y + m.ty);
            }
        }
        return {points[0], points[1], points[2]};
    }
    // Draws the armature at scale s with the region's centre at the middle of the target, then
    // compares each pixel well inside the region with the page pixel it shows: right way up and
    // turned upside down. Returns the share of pixels that match each way.
    std::pair<double, double> compareWithPage(const Region& r, const Corners& c, float s) {
        const float cx = (c.topRight.x + c.bottomLeft.x) / 2, cy = (c.topRight.y + c.bottomLeft.y) / 2;
        // Engine space has y up: the armature point (x, y) is drawn at (x, -y) x s + position.
        const float px = -s * cx, py = s * cy;
        setScale(*unit, 0, s, s);
        setPosition(*unit, 0, px, py);
        frame(node);
        const float ax = c.topRight.x - c.topLeft.x, ay = c.topRight.y - c.topLeft.y;
        const float bx = c.bottomLeft.x - c.topLeft.x, by = c.bottomLeft.y - c.topLeft.y;
        const float det = ax * by - ay * bx;
        int inside = 0, upright = 0, flipped = 0;
        for (int j = 0; j < kTarget; ++j) {
            for (int i = 0; i < kTarget; ++i) {
                const float x = (i - 16 + 0.5f - px) / s, y = -(j - 16 + 0.5f - py) / s;
                const float dx = x - c.topLeft.x, dy = y - c.topLeft.y;
                const float u = (dx * by - dy * bx) / det, v = (ax * dy - ay * dx) / det;
                if (u < 0.05f || u > 0.95f || v < 0.05f || v > 0.95f) continue;
                ++inside;
                const gfxtest::Rgba drawn = pixel(i, j);
                const int column = r.x + static_cast<int>(u * r.width);
                const auto close = [&](const gfxtest::Rgba& expected) { return gfxtest::near(drawn, expected, 24); };
                upright += close(pageColour(column, r.y + static_cast<int>(v * r.height)));
                flipped += close(pageColour(column, r.y + static_cast<int>((1 - v) * r.height)));
            }
        }
        EXPECT_GT(inside, 100);
        return {inside ? double(upright) / inside : 0, inside ? double(flipped) / inside : 0};
    }

    engine::Image image;
    engine::renderer::Texture2D* mechaTexture = nullptr;
    engine::middleware::Texture2D* mechaPage = nullptr;
    std::vector<EngineArmatureDisplay*> shown;
};

}  // namespace

TEST_F(ExportTest, TheExportIsDrawnInsideItsBoundingBox) {
    // Scale 0.045: the box (x -370..287, y -442..26 with y down) fits the 32 x 32 target.
    const float s = 0.045f, px = 2, py = -12;
    for (const char* data : {"mechaBinary", "mechaJson"}) {
        SCOPED_TRACE(data);
        EngineArmatureDisplay* display = mecha(data);
        ASSERT_NE(display, nullptr);
        setScale(*unit, 0, s, s);
        setPosition(*unit, 0, px, py);
        frame(node);
        const Rectangle& box = display->getArmature()->getArmatureData()->aabb;
        // The box in the target (y up), a pixel of slack around it.
        const float left = px + s * box.x - 1, right = px + s * (box.x + box.width) + 1;
        const float bottom = py - s * (box.y + box.height) - 1, top = py - s * box.y + 1;
        int drawn = 0, outside = 0;
        for (int j = 0; j < kTarget; ++j) {
            for (int i = 0; i < kTarget; ++i) {
                const gfxtest::Rgba p = pixel(i, j);
                if (p.r == 0 && p.g == 0 && p.b == 0) continue;
                ++drawn;
                const float x = i - 16 + 0.5f, y = j - 16 + 0.5f;
                outside += x < left || x > right || y < bottom || y > top;
            }
        }
        EXPECT_GT(drawn, 150) << "the mecha covers a good part of its box";
        EXPECT_EQ(outside, 0);
        EngineFactory::getFactory()->remove(display->getArmature());
        shown.pop_back();
    }
}

TEST_F(ExportTest, ASlotShowsItsAtlasRegionTheRightWayUp) {
    EngineArmatureDisplay* display = mecha("mechaBinary");
    ASSERT_NE(display, nullptr);
    Armature* armature = display->getArmature();
    // Only the left forearm (117 x 106 at (306, 191) on the page), at scale 0.2.
    for (Slot* slot : armature->getSlots()) {
        if (slot->getName() != "forearm_l") slot->setDisplayIndex(-1);
    }
    armature->advanceTime(0);
    const Region forearm{306, 191, 117, 106, 0, 0, 117, 106};
    const auto shares = compareWithPage(forearm, cornersOf(forearm, {&armature->getSlot("forearm_l")->globalTransformMatrix}), 0.2f);
    EXPECT_GT(shares.first, 0.9) << "right way up";
    EXPECT_LT(shares.second, 0.7) << "the region is not symmetric top to bottom";
}

TEST_F(ExportTest, AChildArmatureShowsItsRegionTheRightWayUpInItsSlot) {
    EngineArmatureDisplay* display = mecha("mechaBinary");
    ASSERT_NE(display, nullptr);
    Armature* armature = display->getArmature();
    // Only the right hand's weapon: a child armature whose one slot shows a 554 x 136 region cut from
    // a 554 x 140 frame, its bone 12 down (y down) from the child armature's origin.
    for (Slot* slot : armature->getSlots()) {
        if (slot->getName() != "weapon_hand_r") slot->setDisplayIndex(-1);
    }
    armature->advanceTime(0);
    Slot* holder = armature->getSlot("weapon_hand_r");
    ASSERT_NE(holder->getChildArmature(), nullptr);
    Slot* blade = holder->getChildArmature()->getSlots().at(0);
    const Region weapon{1, 304, 554, 136, 0, 0, 554, 140};
    const auto shares = compareWithPage(
        weapon, cornersOf(weapon, {&holder->globalTransformMatrix, &blade->globalTransformMatrix}), 0.055f);
    EXPECT_GT(shares.first, 0.9) << "right way up";
    EXPECT_LT(shares.second, 0.7) << "the region is not symmetric top to bottom";
}
