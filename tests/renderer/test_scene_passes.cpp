// The matrix passes through real proxies and the render flow: random 2D and 3D trees against a reference
// computed recursively, with passes large enough to be split with the worker; skew through visit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/foundation/Quaternion.h"
#include "tests/renderer/SceneFixture.h"

using namespace engine;
using namespace engine::renderer;
using scenetest::SceneTest;
using scenetest::Unit;

namespace {

class MatrixPassTest : public SceneTest {
protected:
    struct Node {
        Unit* unit;
        uint32_t slot;
        int parent;  // index into nodes, -1 for the root
        NodeProxy* proxy;
    };

    // Identity, translated, rotated, scaled: built from the library's own matrix operations.
    static Mat4 referenceLocal(const float* t, bool is3D) {
        Mat4 translation, rotation, scale, out;
        Mat4::createTranslation(Vec3(t[0], t[1], is3D ? t[2] : 0), &translation);
        Mat4::createRotation(Quaternion(t[3], t[4], t[5], t[6]), &rotation);
        Mat4::createScale(t[7], t[8], is3D ? t[9] : 1, &scale);
        Mat4::multiply(translation, rotation, &out);
        Mat4::multiply(out, scale, &out);
        return out;
    }

    void expectMatchesReference(const std::vector<Node>& nodes) {
        std::vector<Mat4> world(nodes.size());
        std::vector<uint8_t> real(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) {  // parents come before children
            const Node& n = nodes[i];
            const Mat4 local = referenceLocal(n.unit->trs + n.slot * 10, n.unit->is3D[n.slot] != 0);
            if (n.parent < 0) {
                world[i] = local;
                real[i] = n.unit->opacity[n.slot];
            } else {
                Mat4::multiply(world[static_cast<size_t>(n.parent)], local, &world[i]);
                real[i] = static_cast<uint8_t>(static_cast<float>(real[static_cast<size_t>(n.parent)]) *
                                               static_cast<float>(n.unit->opacity[n.slot]) / 255.0f);
            }
            const Mat4& got = n.unit->world[n.slot];
            for (int k = 0; k < 16; ++k) ASSERT_NEAR(got.m[k], world[i].m[k], 1e-3) << "node " << i << " element " << k;
            ASSERT_EQ(n.proxy->getRealOpacity(), real[i]) << "node " << i;
        }
    }
};

}  // namespace

// 5 units and a 590-record level: both passes split between the engine thread and the worker.
TEST_F(MatrixPassTest, RandomTreesMatchTheReference) {
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> value(-3, 3);
    std::uniform_int_distribution<int> byte(100, 255);  // no subtree fades out of the visit
    for (int i = 0; i < 5; ++i) addUnit(120);
    std::vector<Node> nodes;
    auto setRandom = [&](Unit& unit, uint32_t slot) {
        float* t = unit.trs + slot * 10;
        for (int k = 0; k < 10; ++k) t[k] = value(random);
        const float n = std::sqrt(t[3] * t[3] + t[4] * t[4] + t[5] * t[5] + t[6] * t[6]);
        for (int k = 3; k < 7; ++k) t[k] /= n;
        unit.is3D[slot] = random() % 2;
        unit.opacity[slot] = static_cast<uint8_t>(byte(random));
        unit.dirty[slot] |= NodeFlag::LOCAL_TRANSFORM | NodeFlag::OPACITY;
    };
    const int total = 600;
    for (int i = 0; i < total; ++i) {
        Unit& unit = units[static_cast<size_t>(i % 5)];
        const uint32_t slot = static_cast<uint32_t>(i / 5);
        const int parent = i == 0 ? -1 : i <= 10 ? 0 : 1 + static_cast<int>(random() % 10);
        NodeProxy* proxy = addNode(unit, slot, parent < 0 ? nullptr : nodes[static_cast<size_t>(parent)].proxy);
        setRandom(unit, slot);
        nodes.push_back(Node{&unit, slot, parent, proxy});
    }
    ASSERT_GE(flow->getLevels().size(), 3u);
    ASSERT_GT(flow->getLevels()[2].size(), 499u);

    const uint64_t before = flow->getMatrixPasses().getSplitCount();
    frame(nodes[0].proxy);
    EXPECT_EQ(flow->getMatrixPasses().getSplitCount() - before, 2u);  // the local pass and level 2
    {
        SCOPED_TRACE("first frame");
        expectMatchesReference(nodes);
    }

    // Only a level-1 node moves and fades: its children follow without bits of their own.
    Node& moved = nodes[3];
    setRandom(*moved.unit, moved.slot);
    frame(nodes[0].proxy);
    {
        SCOPED_TRACE("second frame");
        expectMatchesReference(nodes);
    }
    for (const Node& n : nodes) {
        const uint32_t d = n.unit->dirty[n.slot];
        ASSERT_EQ(d & (NodeFlag::LOCAL_TRANSFORM | NodeFlag::WORLD_TRANSFORM | NodeFlag::OPACITY), 0u);
    }
    EXPECT_NE(nodes[3].unit->dirty[nodes[3].slot] & NodeFlag::WORLD_TRANSFORM_CHANGED, 0u);
    EXPECT_EQ(nodes[4].unit->dirty[nodes[4].slot] & NodeFlag::WORLD_TRANSFORM_CHANGED, 0u);

    // The same tree visited node by node, without the passes, gives the same matrices.
    for (const Node& n : nodes) {
        setRandom(*n.unit, n.slot);
        n.unit->dirty[n.slot] &= ~(NodeFlag::WORLD_TRANSFORM_CHANGED | NodeFlag::OPACITY_CHANGED);
    }
    NodeProxy::visit(nodes[0].proxy, flow->getBatcher(), scene.get());
    expectMatchesReference(nodes);
}

// A unit whose common word is 0 is left alone by the local pass, whatever its nodes ask.
TEST_F(MatrixPassTest, UnitsNotInUseAreSkipped) {
    Unit& unit = addUnit(2);
    NodeProxy* root = addNode(unit, 0, nullptr, 5, 0);
    unit.commonWords[1] = 0;
    frame(root);
    EXPECT_NE(unit.dirty[0] & NodeFlag::LOCAL_TRANSFORM, 0u);
    EXPECT_FLOAT_EQ(unit.world[0].m[12], 0);
    unit.commonWords[1] = 1;
    frame(root);
    EXPECT_FLOAT_EQ(unit.world[0].m[12], 5);
    // Common data of a unit that has no node arrays is passed over.
    Unit& commonOnly = addUnit(2, false);
    pool->updateCommonData(commonOnly.id, commonOnly.commonDirty, commonOnly.signs);
    commonOnly.signBytes[2] = 1;
    frame(root);
    EXPECT_EQ(pool->getCommonList().size(), 2u);
}

// Skew counts only when visiting: the render pass builds unskewed local matrices. A skew within 1e-6
// degrees is none.
TEST_F(MatrixPassTest, SkewAppliesThroughVisit) {
    Unit& unit = addUnit(2);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* child = addNode(unit, 1, root, 2, 0);
    unit.skew[2] = 30;  // child, x
    frame(root);
    EXPECT_FLOAT_EQ(unit.local[1].m[4], 0);
    root->switchTraverseToVisit();
    frame(root);
    EXPECT_NEAR(unit.local[1].m[4], std::tan(30 * 3.14159265f / 180), 1e-5);
    EXPECT_NEAR(unit.world[1].m[4], std::tan(30 * 3.14159265f / 180), 1e-5);
    EXPECT_FLOAT_EQ(unit.world[1].m[12], 2);

    unit.skew[2] = 0.5e-6f;
    unit.local[1].m[4] = 42;  // left as it is: no skew, no request
    frame(root);
    EXPECT_FLOAT_EQ(unit.local[1].m[4], 42);
    EXPECT_TRUE(child->isValid());
}
