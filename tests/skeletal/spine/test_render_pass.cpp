#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/skeletal/spine/AttachUtil.h"
#include "engine/skeletal/spine/AttachmentVertices.h"
#include "engine/skeletal/spine/RuntimeGlue.h"
#include "engine/skeletal/spine/SkeletonAnimation.h"
#include "engine/skeletal/spine/SkeletonCacheAnimation.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"
#include "engine/skeletal/spine/VertexEffectDelegate.h"
#include "tests/renderer/SceneFixture.h"
#include "tests/skeletal/spine/SpineFixture.h"

namespace {

using engine::middleware::MiddlewareManager;
using engine::Mat4;
using engine::renderer::NodeProxy;

// The hero drawn through the render flow: a quarter of its size, 10 units down, so that the body
// covers x -4..4, y -7.5..8.5 and the head x -2..2, y 2.5..10.5 (drawn over the body).
class RenderPassTest : public scenetest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        pageTexture = middlewareTexture();
        hatTexture = middlewareTexture();
        spinetest::registerTextured(dataManager(), "hero", spinetest::fixtureText("hero.json"), "hero.atlas",
                                    [this](const char*) { return pageTexture; });

        unit = &addUnit(4);
        node = addNode(*unit, 0);
        assembler = keep(new engine::renderer::CustomAssembler());
        node->setAssembler(assembler);
        animation = place(new spine::SkeletonAnimation(), "hero");
    }
    void TearDown() override {
        animation->release();
        if (staged) staged->release();
        dataManager()->clear();
        pageTexture->release();
        hatTexture->release();
        SceneTest::TearDown();
    }
    static spine::SkeletonDataMgr* dataManager() { return spine::SkeletonDataMgr::getInstance(); }
    engine::middleware::Texture2D* middlewareTexture() {
        auto* t = new engine::middleware::Texture2D();
        t->setNativeTexture(texture({255, 255, 255, 255}));
        return t;
    }
    // The animation on the uuid's data, bound to the node, a quarter of its size, 10 units down.
    spine::SkeletonAnimation* place(spine::SkeletonAnimation* a, const char* uuid) {
        a->initWithUUID(uuid);
        a->bindNodeProxy(node);
        a->setEffect(spriteEffect());
        spine::Skeleton* skeleton = a->getSkeleton();
        skeleton->setScaleX(0.25f);
        skeleton->setScaleY(0.25f);
        skeleton->setY(-10);
        skeleton->updateWorldTransform();
        return a;
    }
    // The stage skeleton (fixtures/stage.json, or the text given) drawn in place of the hero: the
    // hero's body and head, and slots shown only when a test sets their attachment: "mask" clips to
    // x < 0 up to the head, "veil" lies right of the body (x 6..14), "hat" (x -2..2, y 11.5..15.5) is
    // on a second page, "cloth" is a mesh.
    spine::SkeletonAnimation* stage(const std::string& jsonText = spinetest::fixtureText("stage.json")) {
        spinetest::registerTextured(dataManager(), "stage", jsonText, "stage.atlas", [this](const char* path) {
            return std::string(path) == "hat.png" ? hatTexture : pageTexture;
        });
        animation->stopSchedule();
        staged = place(new spine::SkeletonAnimation(), "stage");
        return staged;
    }
    engine::middleware::MeshBuffer* mesh(int format) { return MiddlewareManager::getInstance()->getMeshBuffer(format); }
    // The bytes of vertex i of the mesh buffer (as written by the last frame).
    const uint8_t* vertex(int format, size_t i) { return mesh(format)->getVB().getBuffer() + i * format * 4; }
    const uint16_t* indices(int format) { return reinterpret_cast<const uint16_t*>(mesh(format)->getIB().getBuffer()); }

    engine::middleware::Texture2D* pageTexture = nullptr;
    engine::middleware::Texture2D* hatTexture = nullptr;
    scenetest::Unit* unit = nullptr;
    NodeProxy* node = nullptr;
    engine::renderer::CustomAssembler* assembler = nullptr;
    spine::SkeletonAnimation* animation = nullptr;
    spine::SkeletonAnimation* staged = nullptr;
};

const gfxtest::Rgba kWhite{255, 255, 255, 255};
const gfxtest::Rgba kRed{255, 0, 0, 255};
const gfxtest::Rgba kBlue{0, 0, 255, 255};
const gfxtest::Rgba kBlack{0, 0, 0, 255};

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
        if (c.tint) {
            EXPECT_EQ(std::vector<int>(v + 20, v + 24), c.dark) << c.premultiplied;
        }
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

TEST_F(RenderPassTest, PremultipliedAlphaChangesReblendTheKeptMaterials) {
    constexpr int32_t kOne = 1, kSrcAlpha = 0x0302;
    // The first material's source factor after each frame, premultiplied off, on, off again. Its
    // hash changes with premultiplied alpha alone: the renderer, which merges consecutive draws of
    // equal hashes, never draws one skeleton with another's blending.
    auto sourceFactors = [&](const std::function<void(bool)>& setPremultiplied) {
        std::vector<int32_t> factors;
        std::vector<double> hashes;
        for (const bool premultiplied : {false, true, false}) {
            setPremultiplied(premultiplied);
            frame(node);
            if (assembler->getIACount() == 0) return std::vector<int32_t>{};
            factors.push_back(assembler->getEffect(0)->getPasses().at(0)->getState(3));
            hashes.push_back(assembler->getEffect(0)->getHash());
        }
        EXPECT_NE(hashes[0], hashes[1]);
        EXPECT_EQ(hashes[0], hashes[2]);
        return factors;
    };
    const std::vector<int32_t> expected{kSrcAlpha, kOne, kSrcAlpha};
    EXPECT_EQ(sourceFactors([&](bool p) { animation->setOpacityModifyRGB(p); }), expected) << "live";

    animation->stopSchedule();
    auto* player = new spine::SkeletonCacheAnimation("hero", false);
    player->bindNodeProxy(node);
    player->setEffect(spriteEffect());
    player->setAnimation("idle", true);
    EXPECT_EQ(sourceFactors([&](bool p) { player->setOpacityModifyRGB(p); }), expected) << "baked";
    player->release();
}

TEST_F(RenderPassTest, DebugRecordsOfSlotsAndBones) {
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

// The debug buffer holds 409,600 bytes: a mesh record of 51,300 indices (two floats each) does not
// fit. The frame's records are dropped with a log line, and the next frame is judged on its own.
TEST_F(RenderPassTest, ADebugBufferThatOverflowsIsEmptiedAndJudgedAfreshNextFrame) {
    std::string json = spinetest::fixtureText("stage.json");
    std::string triangles = "[ 0, 1, 2";
    for (int i = 1; i < 17100; ++i) triangles += ", 0, 1, 2";
    const std::string small = "[ 0, 1, 2, 2, 3, 0 ]";
    json.replace(json.find(small), small.size(), triangles + " ]");
    spine::SkeletonAnimation* a = stage(json);
    a->setDebugSlotsEnabled(true);
    a->setDebugMeshEnabled(true);
    auto records = [&] {
        uint8_t* bytes = nullptr;
        size_t length = 0;
        EXPECT_TRUE(a->getDebugData()->getTypedArrayData(&bytes, &length));
        return reinterpret_cast<const float*>(bytes);
    };

    a->setAttachment("cloth", "cloth");
    testing::internal::CaptureStdout();
    frame(node);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("debug buffer has no space"), std::string::npos) << out;
    EXPECT_EQ(records()[0], 0) << "only the end record";
    EXPECT_EQ(mesh(5)->getIB().getCurPos(), (6 + 6 + 51300) * 2u) << "the mesh is still drawn";

    a->setAttachment("cloth", "");
    testing::internal::CaptureStdout();
    frame(node);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("debug buffer"), std::string::npos);
    const float* f = records();
    EXPECT_EQ(f[0], 1) << "the body's outline";
    EXPECT_EQ(f[10], 1) << "the head's";
    EXPECT_EQ(f[20], 0);
}

TEST_F(RenderPassTest, MeshRecordsHoldTheTrianglesCorners) {
    spine::SkeletonAnimation* a = stage();
    a->setAttachment("cloth", "cloth");
    a->setDebugMeshEnabled(true);
    frame(node);
    uint8_t* bytes = nullptr;
    size_t length = 0;
    ASSERT_TRUE(a->getDebugData()->getTypedArrayData(&bytes, &length));
    const auto* f = reinterpret_cast<const float*>(bytes);
    ASSERT_EQ(f[0], 2);
    ASSERT_EQ(f[1], 12) << "six corners of x, y";
    // Triangles 0, 1, 2 and 2, 3, 0 of the corners hip (0, -7.5) + (+-16, -10 or -30) / 4.
    const float corners[12] = {-4, -10, 4, -10, 4, -15, 4, -15, -4, -15, -4, -10};
    for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(f[2 + i], corners[i], 1e-4) << i;
    EXPECT_EQ(f[14], 0);
}

// A slot that took room in the vertex buffer and was then dropped (clipped away entirely) after the
// buffer switched to its next GL pair: the next slot, of the same texture and blend mode, must not
// extend the segment of the previous pair.
TEST_F(RenderPassTest, ASlotDroppedAfterTheVertexBufferFilledStillEndsTheSegment) {
    spine::SkeletonAnimation* a = stage();
    a->setAttachment("mask", "mask");
    a->findSlot("head")->getColor().set(1, 0, 0, 1);
    a->setSlotsRange(-1, 1);
    frame(node);
    const size_t bodyBytes = mesh(5)->getVB().getCurPos();
    ASSERT_GT(bodyBytes, 0u) << "the body's left half";
    a->setSlotsRange(-1, -1);
    ASSERT_TRUE(a->setAttachment("veil", "veil"));

    engine::middleware::IOBuffer& vb = mesh(5)->getVB();
    const size_t maxSize = vb.getMaxSize();
    vb.setMaxSize(bodyBytes + 40);  // the body fits; the veil's four vertices do not after it
    frame(node);
    vb.setMaxSize(maxSize);
    ASSERT_EQ(mesh(5)->getBufferPos(), 1u) << "the veil's room was taken in the next pair";
    ASSERT_EQ(assembler->getIACount(), 2u);
    EXPECT_EQ(assembler->getIA(0)->getVertexBuffer(), mesh(5)->getGLVB(0));
    EXPECT_EQ(assembler->getIA(1)->getVertexBuffer(), mesh(5)->getGLVB(1));
    EXPECT_EQ(assembler->getIA(1)->getIndexBuffer(), mesh(5)->getGLIB(1));
    EXPECT_EQ(assembler->getIA(1)->getStart(), 0);
    EXPECT_EQ(at(-2, -5), kWhite) << "the body, from the first pair";
    EXPECT_EQ(at(-1, 6), kRed) << "the head, from the second";
}

// Live and from baked frames.
TEST_F(RenderPassTest, ClippingKeepsWhatTheMaskCoversUpToItsEndSlot) {
    spine::SkeletonAnimation* live = stage();
    for (bool cached : {false, true}) {
        spine::SkeletonCacheAnimation* player = nullptr;
        spine::Skeleton* skeleton = live->getSkeleton();
        if (cached) {
            live->stopSchedule();
            player = new spine::SkeletonCacheAnimation("stage", false);
            skeleton = player->getSkeleton();
            skeleton->setScaleX(0.25f);
            skeleton->setScaleY(0.25f);
            skeleton->setY(-10);
            player->bindNodeProxy(node);
            player->setEffect(spriteEffect());
        }
        skeleton->findSlot("head")->getColor().set(1, 0, 0, 1);
        skeleton->findSlot("hat")->getColor().set(0, 0, 1, 1);
        for (const char* slot : {"hat", "mask"}) {
            ASSERT_TRUE(player ? player->setAttachment(slot, slot) : live->setAttachment(slot, slot)) << slot;
        }
        if (player) player->setAnimation("still", true);
        frame(node);
        EXPECT_EQ(at(-2, -5), kWhite) << cached;
        EXPECT_EQ(at(2, -5), kBlack) << cached << ": the body's right half is clipped away";
        EXPECT_EQ(at(-1, 6), kRed) << cached;
        EXPECT_EQ(at(1, 6), kBlack) << cached << ": so is the head's";
        EXPECT_EQ(at(1, 13), kBlue) << cached << ": the hat comes after the mask's end slot";
        if (player) {
            player->release();
            continue;
        }
        const auto* v = reinterpret_cast<const float*>(mesh(5)->getVB().getBuffer());
        const size_t vertices = mesh(5)->getVB().getCurPos() / 20;
        ASSERT_GT(vertices, 4u);
        for (size_t i = 0; i + 4 < vertices; ++i) EXPECT_LE(v[i * 5], 1e-4f) << "clipped vertex " << i;
        EXPECT_NEAR(v[(vertices - 1) * 5], 2, 1e-4) << "the hat's last corner, unclipped";
    }
}

TEST_F(RenderPassTest, ASecondPageIsASecondTextureAndSegment) {
    spine::SkeletonAnimation* a = stage();
    a->findSlot("hat")->getColor().set(0, 0, 1, 1);
    ASSERT_TRUE(a->setAttachment("hat", "hat"));
    frame(node);
    ASSERT_EQ(assembler->getIACount(), 2u);
    EXPECT_EQ(assembler->getIA(0)->getCount(), 12) << "body and head share the first page";
    EXPECT_EQ(assembler->getIA(1)->getStart(), 12);
    EXPECT_EQ(assembler->getIA(1)->getCount(), 6);
    EXPECT_NE(assembler->getEffect(0)->getHash(), assembler->getEffect(1)->getHash());
    EXPECT_EQ(at(0, 13), kBlue);
    EXPECT_EQ(at(0, -5), kWhite);
}

// A swirl of 180 degrees around world (0, 0) with a radius far beyond the skeleton turns it half
// round: the red head comes below the centre, the body's top above it. Both vertex formats.
TEST_F(RenderPassTest, VertexEffectsMoveTheVerticesTheRendererWrites) {
    auto* delegate = new spine::VertexEffectDelegate();
    spine::SwirlVertexEffect* swirl = delegate->initSwirlWithPow(1000, 2);
    swirl->setAngle(180);
    swirl->setCenterY(10);  // from the skeleton's origin at (0, -10)
    animation->setVertexEffectDelegate(delegate);
    delegate->release();
    animation->findSlot("head")->getColor().set(1, 0, 0, 1);
    for (bool tint : {false, true}) {
        animation->setUseTint(tint);
        frame(node);
        EXPECT_EQ(at(0, -6), kRed) << tint;
        EXPECT_EQ(at(0, 6), kWhite) << tint;
        EXPECT_EQ(at(0, -12), kBlack) << tint;
        const uint8_t* head = vertex(tint ? 6 : 5, 4);
        EXPECT_EQ(std::vector<int>(head + 16, head + 20), (std::vector<int>{255, 0, 0, 255})) << tint;
    }
}

// In batch mode the vertices are written in world space and drawn without a model matrix; otherwise
// in the node's space with it. Either way the skeleton shows where the node is (x + 5).
TEST_F(RenderPassTest, BatchModeWritesWorldPositions) {
    struct Case {
        bool batch;
        float firstX;  // the body's first corner in the vertex buffer
    };
    setPosition(*unit, 0, 5, 0);
    for (const Case& c : {Case{false, -4}, Case{true, 1}}) {
        animation->setBatchEnabled(c.batch);
        frame(node);
        float x = 0;
        std::memcpy(&x, vertex(5, 0), 4);
        EXPECT_FLOAT_EQ(x, c.firstX) << c.batch;
        EXPECT_EQ(assembler->getUseModel(), !c.batch);
        EXPECT_EQ(at(2, -5), kWhite) << c.batch;
        EXPECT_EQ(at(-2, -5), kBlack) << c.batch;
    }
}

// The hip node of the attached tree is put where the hip bone is by each render, live and from
// baked frames (the node tree alone would leave it at its parent's place, y 0).
TEST_F(RenderPassTest, AttachedNodesFollowTheirBonesAtEachRender) {
    NodeProxy* tree = addNode(*unit, 1, node);
    tree->setName("ATTACHED_NODE_TREE");
    NodeProxy* rootNode = addNode(*unit, 2, tree);
    rootNode->setName("ATTACHED_NODE:root");
    NodeProxy* hipNode = addNode(*unit, 3, rootNode);
    hipNode->setName("ATTACHED_NODE:hip");
    const Mat4& hip = hipNode->getWorldMatrix();
    for (bool cached : {false, true}) {
        spine::SkeletonCacheAnimation* player = nullptr;
        if (cached) {
            animation->stopSchedule();
            player = new spine::SkeletonCacheAnimation("hero", false);
            player->getSkeleton()->setScaleX(0.25f);
            player->getSkeleton()->setScaleY(0.25f);
            player->getSkeleton()->setY(-10);
            player->bindNodeProxy(node);
            player->setEffect(spriteEffect());
            player->setAnimation("idle", true);
            auto* util = new spine::CacheModeAttachUtil();
            util->associateAttachedNode(player->getSkeleton(), node);
            player->setAttachUtil(util);
            util->release();
        } else {
            auto* util = new spine::RealTimeAttachUtil();
            util->associateAttachedNode(animation->getSkeleton(), node);
            animation->setAttachUtil(util);
            util->release();
        }
        setPosition(*unit, 0, 5, 0);
        frame(node);
        EXPECT_FLOAT_EQ(hip.m[12], 5) << cached;
        EXPECT_FLOAT_EQ(hip.m[13], -7.5f) << cached;
        setPosition(*unit, 0, 8, 0);
        frame(node);
        EXPECT_FLOAT_EQ(hip.m[12], 8) << cached;
        EXPECT_FLOAT_EQ(hip.m[13], -7.5f) << cached;
        if (player) {
            player->release();
        } else {
            animation->findBone("hip")->setX(20);
            frame(node);
            EXPECT_FLOAT_EQ(hip.m[12], 13) << "8 + 20 / 4, after the update pass";
        }
    }
}

// Atlases read without textures (outside spine.initSkeletonData): their slots are not drawn, and
// each atlas is logged once however many renderers and caches draw from it.
TEST_F(RenderPassTest, SlotsOnPagesWithoutTextureAreSkippedAndLoggedOncePerAtlas) {
    animation->stopSchedule();
    const std::string hero = spinetest::fixtureText("hero.json");
    spinetest::registerTextured(dataManager(), "bare", hero, "hero.atlas", nullptr);
    spinetest::registerTextured(dataManager(), "bare too", hero, "hero.atlas", nullptr);
    spine::SkeletonAnimation* drawers[] = {place(new spine::SkeletonAnimation(), "bare"),
                                           place(new spine::SkeletonAnimation(), "bare"),
                                           place(new spine::SkeletonAnimation(), "bare too")};
    auto* player = new spine::SkeletonCacheAnimation("bare", false);
    player->bindNodeProxy(node);
    player->setEffect(spriteEffect());
    player->setAnimation("idle", true);
    testing::internal::CaptureStdout();
    frame(node);
    frame(node);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t pos = out.find("has no texture"); pos != std::string::npos; pos = out.find("has no texture", pos + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << out;
    EXPECT_EQ(mesh(5)->getVB().getCurPos(), 0u);
    EXPECT_EQ(at(0, -5), kBlack);
    player->release();
    for (spine::SkeletonAnimation* a : drawers) a->release();
}

}  // namespace
