// Node memory shared with scripts and the node proxies over it: the unit tables, arrays that are short,
// misaligned or replaced under live proxies, forged parent entries and cycles, proxies destroyed or
// collected before a frame, child order, render orders and the world values read through the TRS chain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/renderer/Scene.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/SceneFixture.h"

using namespace engine;
using namespace engine::renderer;
using renderertest::countOf;
using renderertest::LogCapture;
using scenetest::SceneTest;
using scenetest::Unit;
using testing::HasSubstr;
using TypedArrayType = se::Object::TypedArrayType;

namespace {

class NodeMemoryTest : public SceneTest {};

}  // namespace

TEST_F(NodeMemoryTest, UnitTablesAppendRefillHolesAndIgnoreIdsPastTheEnd) {
    Unit& u0 = addUnit(4);
    Unit& u1 = addUnit(4);
    EXPECT_EQ(pool->getCommonList().size(), 2u);

    // An id past the end of the table registers nothing.
    Unit& far = addUnit(4, false);
    far.id = 7;
    {
        LogCapture log;
        registerUnit(far);
        EXPECT_THAT(log.take(), HasSubstr("unit 7 cannot be registered"));
    }
    EXPECT_EQ(pool->getNodeUnit(7), nullptr);
    EXPECT_EQ(pool->getCommonUnit(7), nullptr);
    EXPECT_EQ(pool->getCommonList().size(), 2u);

    // A removed unit leaves a hole; registering its id again fills it and goes to the end of the list.
    pool->removeCommonData(u0.id);
    pool->removeNodeData(u0.id);
    EXPECT_EQ(pool->getCommonUnit(0), nullptr);
    ASSERT_EQ(pool->getCommonList().size(), 1u);
    registerUnit(u0);
    ASSERT_EQ(pool->getCommonList().size(), 2u);
    EXPECT_EQ(pool->getCommonList()[0]->unitID, u1.id);
    EXPECT_EQ(pool->getCommonList()[1]->unitID, u0.id);
    EXPECT_NE(pool->getNodeUnit(0), nullptr);

    // Registering the same arrays again keeps their cached addresses.
    const uint8_t* before = pool->getNodeUnit(1)->slot(UnitNode::kTrs).data();
    registerUnit(u1);
    EXPECT_EQ(pool->getNodeUnit(1)->slot(UnitNode::kTrs).data(), before);

    // A registry that is not the current one leaves the current one in place when it goes.
    auto* older = pool;
    pool = new NodeMemPool();
    delete older;
    EXPECT_EQ(NodeMemPool::getInstance(), pool);
}

// Proxies made or linked while no flow exists keep no record; a flow that goes lets its proxies know.
TEST_F(NodeMemoryTest, ProxiesAndFlowsComeAndGoInAnyOrder) {
    delete flow;
    flow = nullptr;
    EXPECT_EQ(RenderFlow::getInstance(), nullptr);
    Unit& unit = addUnit(3);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* child = addNode(unit, 1, root, 2, 0);
    flow = new RenderFlow(device, scene.get(), renderer, useWorker);
    // The next link brings records into the new flow.
    root->notifyUpdateParent();
    child->notifyUpdateParent();
    frame(root);
    EXPECT_FLOAT_EQ(unit.world[1].m[12], 2);
    // A second flow becomes current; the first keeps its records until it goes.
    auto* second = new RenderFlow(device, scene.get(), renderer, false);
    NodeProxy* late = addNode(unit, 2, root, 5, 0);
    EXPECT_EQ(second->getLevels()[1].size(), 1u);
    delete flow;
    flow = second;
    child->destroyImmediately();  // its record went with the first flow: nothing to remove
    late->notifyUpdateParent();
    frame(root);
    EXPECT_FLOAT_EQ(unit.world[2].m[12], 5);
}

// The capacity of a unit is the smallest number of entries any of its arrays holds: a proxy past it is
// invalid, never a read past an array's end.
TEST_F(NodeMemoryTest, EachArrayOneEntryShortLowersTheCapacity) {
    for (size_t shortSlot = 0; shortSlot < UnitNode::kCount; ++shortSlot) {
        SCOPED_TRACE(shortSlot);
        Unit& unit = addUnit(3, false);
        unit.arrays[shortSlot] = typedArray(TypedArrayType::UINT8, scenetest::kNodeArrayBytes[shortSlot] * 3 - 1);
        registerUnit(unit);
        EXPECT_EQ(pool->getNodeUnit(unit.id)->capacity(), 2u);
        NodeProxy* inside = addNode(unit, 1);
        EXPECT_TRUE(inside->isValid());
        LogCapture log;
        auto* past = keep(new NodeProxy(unit.id, 2, "past", "past"));
        EXPECT_FALSE(past->isValid());
        EXPECT_THAT(log.take(), HasSubstr("slot 2 is past the 2 slots of unit"));
    }
    // A unit that is not registered, and plain objects or misaligned views for arrays.
    {
        LogCapture log;
        auto* none = keep(new NodeProxy(999, 0, "none", "none"));
        EXPECT_FALSE(none->isValid());
        EXPECT_THAT(log.take(), HasSubstr("unit 999 is not registered"));
    }
    Unit& bad = addUnit(2, false);
    se::Object* plain = se::Object::createPlainObject();
    arrays.push_back(plain);
    bad.arrays[UnitNode::kTrs] = plain;
    {
        LogCapture log;
        registerUnit(bad);
        EXPECT_THAT(log.take(), HasSubstr("node trs array refused: the value is not a typed array"));
    }
    EXPECT_EQ(pool->getNodeUnit(bad.id)->capacity(), 0u);

    // A byte view at an odd offset: the words read from it would not be aligned.
    se::Value odd = eval("var odd = new Uint8Array(new ArrayBuffer(300), 1, 240); odd");
    bad.arrays[UnitNode::kTrs] = bad.arrays[UnitNode::kLocalMat];
    bad.arrays[UnitNode::kDirty] = odd.toObject();
    {
        LogCapture log;
        registerUnit(bad);
        EXPECT_THAT(log.take(), HasSubstr("node dirty array refused: its view starts at a byte that is not a multiple of 4"));
    }
    EXPECT_EQ(pool->getNodeUnit(bad.id)->capacity(), 0u);
}

// New arrays for a unit under live proxies: the proxies and the level records follow them, and the old
// arrays can be collected.
TEST_F(NodeMemoryTest, NewArraysUnderLiveProxiesAreFollowed) {
    Unit& unit = addUnit(4);
    NodeProxy* root = addNode(unit, 0, nullptr, 2, 3);
    NodeProxy* child = addNode(unit, 1, root, 1, 1);
    frame(root);
    EXPECT_FLOAT_EQ(unit.world[1].m[12], 3);

    // The same unit with every array new (copies of the old contents), registered again.
    Unit copy = unit;
    for (size_t i = 0; i < UnitNode::kCount; ++i) {
        se::Object* fresh = typedArray(i == UnitNode::kOpacity || i == UnitNode::kIs3D || i == UnitNode::kNode
                                           ? TypedArrayType::UINT8
                                           : i == UnitNode::kDirty || i == UnitNode::kParent ? TypedArrayType::UINT32
                                                                                             : TypedArrayType::FLOAT32,
                                       scenetest::kNodeArrayBytes[i] * 4);
        memcpy(dataOf<uint8_t>(fresh), dataOf<uint8_t>(unit.arrays[i]), scenetest::kNodeArrayBytes[i] * 4);
        copy.arrays[i] = fresh;
    }
    copy.trs = dataOf<float>(copy.arrays[UnitNode::kTrs]);
    copy.world = dataOf<Mat4>(copy.arrays[UnitNode::kWorldMat]);
    copy.dirty = dataOf<uint32_t>(copy.arrays[UnitNode::kDirty]);
    registerUnit(copy);
    // Drop our references to the old arrays and collect them: nothing may read them any more.
    for (size_t i = 0; i < UnitNode::kCount; ++i) {
        auto it = std::find(arrays.begin(), arrays.end(), unit.arrays[i]);
        (*it)->decRef();
        arrays.erase(it);
    }
    collect();

    setPosition(copy, 0, 10, 5);
    frame(root);
    EXPECT_FLOAT_EQ(copy.world[0].m[12], 10);
    EXPECT_FLOAT_EQ(copy.world[1].m[12], 11);  // the child's record reads its parent's new world matrix
    EXPECT_FLOAT_EQ(copy.world[1].m[13], 6);
    EXPECT_TRUE(child->isValid());

    // Arrays one slot shorter: the proxy of the last slot goes invalid, the rest stay.
    Unit smaller = copy;
    for (size_t i = 0; i < UnitNode::kCount; ++i) {
        smaller.arrays[i] = typedArray(i == UnitNode::kOpacity || i == UnitNode::kIs3D || i == UnitNode::kNode
                                           ? TypedArrayType::UINT8
                                           : TypedArrayType::UINT32,
                                       scenetest::kNodeArrayBytes[i] * 1);
    }
    {
        LogCapture log;
        registerUnit(smaller);
        EXPECT_THAT(log.take(), HasSubstr("slot 1 is past the 1 slots of unit 0 now"));
    }
    EXPECT_TRUE(root->isValid());
    EXPECT_FALSE(child->isValid());
    EXPECT_TRUE(root->getChildren().empty());
    frame(root);
}

// Removing a unit (or the whole registry) leaves its proxies invalid; frames and collection after it
// read nothing of the released arrays.
TEST_F(NodeMemoryTest, RemovedUnitsInvalidateTheirProxies) {
    Unit& a = addUnit(2);
    Unit& b = addUnit(2);
    NodeProxy* root = addNode(a, 0);
    NodeProxy* child = addNode(b, 0, root, 4, 0);
    NodeProxy* grandchild = addNode(a, 1, child, 1, 0);
    sprite(grandchild, -1, -1, 1, 1, {255, 0, 0, 255}, spriteEffect());
    frame(root);
    EXPECT_EQ(at(5, 0), (gfxtest::Rgba{255, 0, 0, 255}));

    pool->removeNodeData(b.id);
    pool->removeCommonData(b.id);
    EXPECT_FALSE(child->isValid());
    EXPECT_TRUE(grandchild->isValid());
    EXPECT_TRUE(root->getChildren().empty());
    collect();
    frame(root);
    EXPECT_EQ(at(5, 0), (gfxtest::Rgba{0, 0, 0, 255}));
    // The grandchild's record reads no values of its invalid parent; as a root it draws where it is.
    setPosition(a, 1, 1, 0);
    frame(grandchild);
    EXPECT_EQ(at(1, 0), (gfxtest::Rgba{255, 0, 0, 255}));

    // Every operation of an invalid proxy does nothing.
    child->setAssembler(nullptr);
    child->notifyUpdateParent();
    child->updateLocalMatrix();
    EXPECT_EQ(child->getDirtyWord(), 0u);

    delete pool;
    pool = nullptr;
    EXPECT_FALSE(root->isValid());
    EXPECT_FALSE(grandchild->isValid());
    EXPECT_EQ(NodeMemPool::getInstance(), nullptr);
    frame(root);
    pool = new NodeMemPool();
}

// Parent entries are script memory: a forged one never reaches a proxy the registry does not list.
TEST_F(NodeMemoryTest, ForgedParentEntriesAndCyclesLeaveTheProxyWithoutParent) {
    Unit& unit = addUnit(4);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* a = addNode(unit, 1, root);
    NodeProxy* b = addNode(unit, 2, a);
    struct Case {
        uint32_t unit, slot;
        const char* message;
    } cases[] = {
        {55, 0, "names no live node"},  // no such unit
        {0, 40, "names no live node"},  // past the unit's slots
        {0, 3, "names no live node"},   // an empty slot
        {0, 1, "would close a cycle"},  // its own slot
        {0, 2, "would close a cycle"},  // its child
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        setParentEntry(unit, 1, root);
        a->notifyUpdateParent();
        ASSERT_EQ(a->getParent(), root);
        unit.parent[2] = c.unit;
        unit.parent[3] = c.slot;
        LogCapture log;
        a->notifyUpdateParent();
        EXPECT_THAT(log.take(), HasSubstr(c.message));
        EXPECT_EQ(a->getParent(), nullptr);
        EXPECT_EQ(a->getLevel(), 0);
        EXPECT_EQ(b->getLevel(), 1);
        frame(root);
        frame(a);
    }
    // A destroyed proxy leaves the table: a later parent entry naming its slot finds nobody.
    a->destroyImmediately();
    setParentEntry(unit, 2, a);
    unit.parent[4] = 0;
    unit.parent[5] = 1;
    LogCapture log;
    b->notifyUpdateParent();
    EXPECT_THAT(log.take(), HasSubstr("names no live node"));
}

// A proxy destroyed (or collected without being destroyed) leaves no record behind, and the frames after
// it read nothing of it. Records are removed through their owner, also when another proxy shares the slot.
TEST_F(NodeMemoryTest, DestroyedAndCollectedProxiesLeaveNoRecords) {
    Unit& unit = addUnit(4);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* child = addNode(unit, 1, root);
    sprite(child, -2, -2, 2, 2, {0, 255, 0, 255}, spriteEffect());
    frame(root);
    EXPECT_EQ(at(0, 0), (gfxtest::Rgba{0, 255, 0, 255}));

    child->destroyImmediately();
    EXPECT_FALSE(child->isValid());
    EXPECT_EQ(child->getAssembler(), nullptr);
    EXPECT_EQ(child->getLevel(), -1);
    child->setAssembler(sprite(nullptr, 0, 0, 1, 1, {1, 1, 1, 1}, spriteEffect()));  // does nothing
    EXPECT_EQ(child->getAssembler(), nullptr);
    frame(root);
    EXPECT_EQ(at(0, 0), (gfxtest::Rgba{0, 0, 0, 255}));

    // Two proxies over one slot, the second listed first: unlinking and releasing the other one removes
    // its own record only.
    NodeProxy* second = addNode(unit, 2, root, 3, 3);
    auto* first = new NodeProxy(unit.id, 2, "first", "first");
    setParentEntry(unit, 2, root);  // the constructor cleared the entry
    first->notifyUpdateParent();
    EXPECT_EQ(first->getParent(), root);
    EXPECT_EQ(second->getParent(), root);
    auto countRecords = [this] {
        size_t n = 0;
        for (const auto& level : flow->getLevels()) n += level.size();
        return n;
    };
    const size_t records = countRecords();
    unit.parent[4] = kNoParent;
    unit.parent[5] = kNoParent;
    first->notifyUpdateParent();
    first->release();
    EXPECT_EQ(countRecords(), records - 1);
    bool secondListed = false;
    for (const auto& level : flow->getLevels())
        for (const LevelRecord& r : level) secondListed = secondListed || r.owner == second;
    EXPECT_TRUE(secondListed);
    setParentEntry(unit, 2, root);
    frame(root);
    EXPECT_FLOAT_EQ(unit.world[2].m[12], 3);
}

// Children sort by z-order, ties keep their list order; a node of opacity 0 or with visiting off still
// takes a render order but its children are not reached.
TEST_F(NodeMemoryTest, ChildOrderRenderOrdersAndSkippedSubtrees) {
    Unit& unit = addUnit(8);
    NodeProxy* root = addNode(unit, 0);
    const int32_t z[] = {3, -1, 0, 3, 0};
    std::vector<NodeProxy*> children;
    for (int i = 0; i < 5; ++i) {
        children.push_back(addNode(unit, static_cast<uint32_t>(i + 1), root));
        unit.zOrder[i + 1] = z[i];
    }
    unit.dirty[0] |= NodeFlag::REORDER_CHILDREN;
    frame(root);
    const std::vector<NodeProxy*> expected = {children[1], children[2], children[4], children[0], children[3]};
    EXPECT_EQ(root->getChildren(), expected);
    EXPECT_EQ(unit.dirty[0] & NodeFlag::REORDER_CHILDREN, 0u);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i]->getRenderOrder(), i + 1);

    NodeProxy* hidden = addNode(unit, 6, children[1]);
    NodeProxy* below = addNode(unit, 7, hidden);
    setOpacity(unit, 6, 0);
    frame(root);
    EXPECT_EQ(hidden->getRealOpacity(), 0);
    const uint32_t belowOrder = below->getRenderOrder();
    frame(root);
    EXPECT_EQ(below->getRenderOrder(), belowOrder);  // not reached
    EXPECT_EQ(hidden->getRenderOrder(), 2u);

    setOpacity(unit, 6, 255);
    hidden->disableVisit();
    frame(root);
    EXPECT_EQ(hidden->getRenderOrder(), 2u);
    EXPECT_EQ(children[2]->getRenderOrder(), 3u);  // the skipped node consumed its value
    EXPECT_EQ(below->getRenderOrder(), belowOrder);
}

// Toggling the RENDER bit between frames asks the assembler once per toggle to refresh its colours.
TEST_F(NodeMemoryTest, RenderBitTogglesMarkTheAssemblersColours) {
    Unit& unit = addUnit(1);
    NodeProxy* root = addNode(unit, 0);
    SimpleSprite2D* s = sprite(root, -1, -1, 1, 1, {255, 255, 255, 255}, spriteEffect());
    frame(root);
    EXPECT_FALSE(s->isDirty(AssemblerBase::kVertexColorsDirty));
    frame(root);
    EXPECT_FALSE(s->isDirty(AssemblerBase::kVertexColorsDirty));
    unit.dirty[0] &= ~NodeFlag::RENDER;
    frame(root);
    EXPECT_TRUE(s->isDirty(AssemblerBase::kVertexColorsDirty));
    s->disableDirty(AssemblerBase::kVertexColorsDirty);
    frame(root);
    EXPECT_FALSE(s->isDirty(AssemblerBase::kVertexColorsDirty));
    unit.dirty[0] |= NodeFlag::RENDER;
    frame(root);  // marked by the toggle, answered by the commit
    EXPECT_FALSE(s->isDirty(AssemblerBase::kVertexColorsDirty));
    EXPECT_EQ(at(0, 0), (gfxtest::Rgba{255, 255, 255, 255}));
}

// World position, rotation and the rotation-translation matrix from the TRS chain agree with the
// matrices the passes compute (without scale in the rotation-translation).
TEST_F(NodeMemoryTest, WorldValuesFromTheTrsChain) {
    Unit& unit = addUnit(3);
    unit.is3D[0] = unit.is3D[1] = unit.is3D[2] = 1;
    NodeProxy* root = addNode(unit, 0, nullptr, 1, 2);
    NodeProxy* mid = addNode(unit, 1, root, 3, 0);
    NodeProxy* leaf = addNode(unit, 2, mid, 0, 1);
    unit.is3D[0] = unit.is3D[1] = unit.is3D[2] = 1;
    const float s = std::sqrt(0.5f);
    float* trs0 = unit.trs;
    trs0[5] = s;  // 90 degrees about z
    trs0[6] = s;
    setScale(unit, 0, 2, 2, 2);
    float* trs1 = unit.trs + 10;
    trs1[3] = s;  // 90 degrees about x
    trs1[6] = s;
    trs1[2] = 5;
    unit.trs[22] = 7;
    unit.dirty[1] |= NodeFlag::LOCAL_TRANSFORM;
    unit.dirty[2] |= NodeFlag::LOCAL_TRANSFORM;
    frame(root);

    Vec3 position;
    leaf->getWorldPosition(&position);
    const Mat4& world = unit.world[2];
    EXPECT_NEAR(position.x, world.m[12], 1e-4);
    EXPECT_NEAR(position.y, world.m[13], 1e-4);
    EXPECT_NEAR(position.z, world.m[14], 1e-4);

    Mat4 rt;
    leaf->getWorldRT(&rt);
    for (int c = 0; c < 3; ++c) {
        // The world matrix's columns are the RT's scaled by the root's scale (2).
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(world.m[c * 4 + r], 2 * rt.m[c * 4 + r], 1e-4) << c << r;
    }
    EXPECT_NEAR(rt.m[12], position.x, 1e-5);
    Quaternion q;
    leaf->getWorldRotation(&q);
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1, 1e-5);
}
