// Stencil masks, checked by pixels: a mask clips its children and not what follows it, nests, inverts,
// uses its own sprite as the shape, survives more levels than the stencil has bits, pops only what it
// pushed, and one effect draws clipped inside a mask and whole outside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "engine/renderer/MaskAssembler.h"
#include "engine/renderer/StencilManager.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/SceneFixture.h"

using namespace engine;
using namespace engine::renderer;
using gfxtest::Rgba;
using renderertest::countOf;
using renderertest::LogCapture;
using scenetest::SceneTest;
using scenetest::Unit;
using testing::HasSubstr;

namespace {

using gfxtest::kBlack, gfxtest::kRed, gfxtest::kGreen;

class MaskTest : public SceneTest {
protected:
    // A mask node under `parent` whose shape is [l, r] x [b, t] in its space: drawn by a render sub-handle,
    // or by the mask's own sprite with image stencil. The clearing geometry covers the whole target.
    MaskAssembler* mask(NodeProxy* node, float l, float b, float r, float t, bool inverted = false,
                        bool imageStencil = false, bool clear = true) {
        auto* m = keep(new MaskAssembler());
        if (imageStencil) {
            // The mask's own quad is the shape: built like a sprite.
            SimpleSprite2D* shape = sprite(nullptr, l, b, r, t, {255, 255, 255, 255}, maskEffect);
            m->setVertexFormat(shape->getVertexFormat());
            m->setRenderDataList(shape->getRenderDataList());
            se::Object* local = typedArray(se::Object::TypedArrayType::FLOAT32, 16);
            const float lbrt[4] = {l, b, r, t};
            memcpy(dataOf<float>(local), lbrt, sizeof lbrt);
            m->setLocalData(local);
            m->updateEffect(0, maskEffect);
            m->setImageStencil(true);
        } else {
            m->setRenderSubHandle(sprite(nullptr, l, b, r, t, {255, 255, 255, 255}, maskEffect));
        }
        if (clear) m->setClearSubHandle(sprite(nullptr, -40, -40, 40, 40, {255, 255, 255, 255}, maskEffect));
        m->setMaskInverted(inverted);
        node->setAssembler(m);
        unitOf(node).dirty[node->getIndex()] |= NodeFlag::POST_RENDER;
        return m;
    }
    void SetUp() override {
        SceneTest::SetUp();
        camera->setClearFlags(7);  // colour, depth and stencil every frame
        maskEffect = spriteEffect(nullptr, false, 99);
        red = spriteEffect(nullptr, false, 1);
    }
    EffectVariant* maskEffect = nullptr;
    EffectVariant* red = nullptr;
};

}  // namespace

// One effect is used inside the mask and by the sibling after it: each draw gets its own batch's state.
TEST_F(MaskTest, ChildrenAreClippedLaterSiblingsAreNot) {
    Unit& unit = addUnit(4);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* m = addNode(unit, 1, root);
    mask(m, -4, -4, 4, 4);
    sprite(addNode(unit, 2, m), -12, -12, 12, 12, {255, 0, 0, 255}, red);
    sprite(addNode(unit, 3, root), 8, -12, 12, -8, {0, 255, 0, 255}, red);
    frame(root);
    EXPECT_EQ(at(0, 0), kRed);
    EXPECT_EQ(at(-3.5f, 3.5f), kRed);
    EXPECT_EQ(at(6, 0), kBlack);
    EXPECT_EQ(at(-10, 10), kBlack);
    EXPECT_EQ(at(10, -10), kGreen);
    frame(root);  // the same again in the next frame
    EXPECT_EQ(at(0, 0), kRed);
    EXPECT_EQ(at(10, -10), kGreen);
    EXPECT_EQ(StencilManager::getInstance()->getLevelCount(), 0u);
}

TEST_F(MaskTest, NestedAndInvertedMasks) {
    Unit& unit = addUnit(7);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* outer = addNode(unit, 1, root);
    mask(outer, -8, -8, 0, 8);  // the left half
    NodeProxy* inner = addNode(unit, 2, outer);
    mask(inner, -4, -4, 4, 4);
    sprite(addNode(unit, 3, inner), -12, -12, 12, 12, {255, 0, 0, 255}, red);
    frame(root);
    EXPECT_EQ(at(-2, 0), kRed);
    EXPECT_EQ(at(2, 0), kBlack);
    EXPECT_EQ(at(-6, 0), kBlack);

    // Inverted: the children draw outside the shape.
    NodeProxy* root2 = addNode(unit, 4);
    NodeProxy* inv = addNode(unit, 5, root2);
    mask(inv, -4, -4, 4, 4, true);
    sprite(addNode(unit, 6, inv), -12, -12, 12, 12, {255, 0, 0, 255}, red);
    frame(root2);
    EXPECT_EQ(at(0, 0), kBlack);
    EXPECT_EQ(at(8, 0), kRed);
    EXPECT_EQ(at(-8, -8), kRed);
}

TEST_F(MaskTest, ImageStencilUsesTheMasksOwnSprite) {
    Unit& unit = addUnit(3);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* m = addNode(unit, 1, root, 4, 0);
    mask(m, -2, -2, 2, 2, false, true);
    sprite(addNode(unit, 2, m), -20, -20, 20, 20, {255, 0, 0, 255}, red);
    frame(root);
    EXPECT_EQ(at(4, 0), kRed);
    EXPECT_EQ(at(0, 0), kBlack);
    EXPECT_EQ(at(7, 0), kBlack);
}

// Nine and thirty-three nested masks: the levels past eight have no stencil bit (logged once, however
// many frames) and are computed without shifting past 31 bits; the deepest child still draws where the
// first eight shapes all are.
TEST_F(MaskTest, MoreLevelsThanStencilBits) {
    for (int levels : {9, 33}) {
        SCOPED_TRACE(levels);
        Unit& unit = addUnit(static_cast<uint32_t>(levels) + 2);
        NodeProxy* root = addNode(unit, 0);
        NodeProxy* parent = root;
        for (int i = 0; i < levels; ++i) {
            parent = addNode(unit, static_cast<uint32_t>(i + 1), parent);
            // Shapes shrink from the right: the eighth ends at x = 8, later ones would clip further.
            const float right = i < 8 ? 15.0f - static_cast<float>(i) : -10.0f;
            mask(parent, -12, -12, right, 12);
        }
        sprite(addNode(unit, static_cast<uint32_t>(levels + 1), parent), -16, -16, 16, 16, {255, 0, 0, 255}, red);
        LogCapture log;
        frame(root);
        frame(root);
        EXPECT_EQ(countOf(log.take(), "StencilManager:pushMask _maxLevel:8 is out of range"), 1u);
        EXPECT_EQ(at(0, 0), kRed);     // inside the first eight shapes; the ninth does not clip
        EXPECT_EQ(at(10, 0), kBlack);  // outside the eighth
        unit.commonWords[1] = 0;
        // Frames without the overflow end the episode: the next one is reported again.
        StencilManager::getInstance()->reset();
        StencilManager::getInstance()->reset();
    }
}

// A mask node that does not draw (RENDER off) but still carries POST_RENDER pushed nothing, so it pops
// nothing: the outer mask keeps clipping what follows inside it.
TEST_F(MaskTest, PostRenderWithoutRenderPopsNothing) {
    Unit& unit = addUnit(5);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* outer = addNode(unit, 1, root);
    mask(outer, -4, -4, 4, 4);
    NodeProxy* idle = addNode(unit, 2, outer);
    mask(idle, -16, -16, 16, 16);
    unit.dirty[2] &= ~NodeFlag::RENDER;
    sprite(addNode(unit, 3, outer), -12, -12, 12, 12, {255, 0, 0, 255}, red);
    frame(root);
    EXPECT_EQ(at(0, 0), kRed);
    EXPECT_EQ(at(8, 0), kBlack);
}

TEST_F(MaskTest, AMaskWithoutClearSubHandleLogsOnce) {
    Unit& unit = addUnit(3);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* m = addNode(unit, 1, root);
    mask(m, -4, -4, 4, 4, false, false, false);
    sprite(addNode(unit, 2, m), -12, -12, 12, 12, {255, 0, 0, 255}, red);
    LogCapture log;
    frame(root);
    frame(root);
    EXPECT_EQ(countOf(log.take(), "MaskAssembler has no clear sub-handle"), 1u);
    EXPECT_EQ(at(0, 0), kRed);  // the camera cleared the stencil this frame
    EXPECT_EQ(at(8, 0), kBlack);
}

// The state each stage gives a closing batch.
TEST_F(MaskTest, StencilStatesOfTheStages) {
    StencilManager* s = StencilManager::getInstance();
    s->reset();
    EXPECT_EQ(s->currentRecord().mode, StencilRecord::Mode::Off);
    struct Expect {
        uint16_t func;
        int32_t ref;
        uint8_t mask;
        uint16_t failOp;
        uint8_t writeMask;
    };
    auto check = [&](const Expect& e) {
        StencilRecord r = s->currentRecord();
        EXPECT_EQ(r.mode, StencilRecord::Mode::On);
        EXPECT_EQ(r.func, e.func);
        EXPECT_EQ(r.ref, e.ref);
        EXPECT_EQ(r.mask, e.mask);
        EXPECT_EQ(r.failOp, e.failOp);
        EXPECT_EQ(r.zFailOp, GL_KEEP);
        EXPECT_EQ(r.zPassOp, GL_KEEP);
        EXPECT_EQ(r.writeMask, e.writeMask);
    };
    s->pushMask(false);
    s->clear();
    check({GL_NEVER, 1, 1, GL_ZERO, 1});
    s->enterLevel();
    check({GL_NEVER, 1, 1, GL_REPLACE, 1});
    s->enableMask();
    check({GL_EQUAL, 1, 1, GL_KEEP, 1});
    s->pushMask(true);
    s->clear();
    check({GL_NEVER, 2, 2, GL_REPLACE, 2});
    s->enterLevel();
    check({GL_NEVER, 2, 2, GL_ZERO, 2});
    s->enableMask();
    check({GL_EQUAL, 3, 3, GL_KEEP, 2});
    s->exitMask();
    EXPECT_EQ(s->getStage(), StencilManager::ENABLED);
    s->exitMask();
    EXPECT_EQ(s->currentRecord().mode, StencilRecord::Mode::Off);
    LogCapture log;
    s->exitMask();
    EXPECT_THAT(log.take(), HasSubstr("StencilManager:exitMask _maskStack:0 size is 0"));
    s->reset();
}
