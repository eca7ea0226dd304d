/*
 * Tests how the attach utilities tie named nodes to the hero's bones and move them. The fixture
 * loads the hero, computes its world transform and makes a unit of eight nodes. Each test builds a
 * tree under a skeleton node, associates it with the skeleton, then syncs. Association finds the
 * child named ATTACHED_NODE_TREE and, below it, ATTACHED_NODE:<bone> nodes nested as their bones
 * are, listed by bone order. Syncing puts each node at its bone's place within the skeleton node's
 * world matrix, either from the live skeleton or, in cache mode, from a frame's bone matrices.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/renderer/NodeProxy.h"
#include "engine/skeletal/spine/AttachUtil.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"
#include "tests/renderer/SceneFixture.h"
#include "tests/skeletal/spine/SpineFixture.h"

namespace {

using engine::Mat4;
using engine::renderer::NodeProxy;

// The hero's bones are root, hip (under root), neck (under hip) and tail (under root, at (3, 1)).
class AttachUtilTest : public scenetest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        parts = spinetest::loadHero();
        ASSERT_NE(parts.data, nullptr);
        skeleton = new spine::Skeleton(parts.data);
        // World transforms must be computed before any sync reads bone positions; a test that
        // moves a bone has to call this again.
        skeleton->updateWorldTransform();
        unit = &addUnit(8);
    }
    void TearDown() override {
        // Deleted in reverse order of creation: the skeleton uses the data, and both the data's
        // attachments and the loader refer to the atlas.
        delete skeleton;
        delete parts.data;
        delete parts.loader;
        delete parts.atlas;
        SceneTest::TearDown();
    }
    NodeProxy* node(uint32_t slot, NodeProxy* parent, const char* name) {
        NodeProxy* n = addNode(*unit, slot, parent);
        n->setName(name);
        return n;
    }
    static Mat4 translation(float x, float y) {
        Mat4 m = Mat4::IDENTITY;
        // The tests read the translation back from elements 12 and 13 of the world matrices.
        m.m[12] = x;
        m.m[13] = y;
        return m;
    }

    spinetest::HeroParts parts;
    spine::Skeleton* skeleton = nullptr;
    scenetest::Unit* unit = nullptr;
};

TEST_F(AttachUtilTest, BoneNodesFollowTheirBonesAndMissingOnesKeepTheirIndex) {
    NodeProxy* skeletonNode = node(0, nullptr, "skeleton");
    NodeProxy* tree = node(1, skeletonNode, "ATTACHED_NODE_TREE");
    NodeProxy* rootNode = node(2, tree, "ATTACHED_NODE:root");
    // No hip node: the neck node under the root node is under the wrong parent and is not found.
    node(3, rootNode, "ATTACHED_NODE:neck");
    NodeProxy* tailNode = node(4, rootNode, "ATTACHED_NODE:tail");

    auto* util = new spine::RealTimeAttachUtil();
    util->associateAttachedNode(skeleton, skeletonNode);
    EXPECT_EQ(util->getAttachedRoot(), tree);
    // Entries follow bone order root, hip, neck, tail; the missing hip and the unreached neck
    // leave null gaps, so the tail keeps index 3.
    EXPECT_EQ(util->getAttachedNodes(), (std::vector<NodeProxy*>{rootNode, nullptr, nullptr, tailNode}));

    skeletonNode->updateWorldMatrix(translation(5, 7));
    util->syncAttachedNode(skeletonNode, skeleton);
    EXPECT_FLOAT_EQ(tree->getWorldMatrix().m[12], 5);
    // The tail bone at (3, 1) plus the skeleton node's (5, 7) gives (8, 8).
    EXPECT_FLOAT_EQ(tailNode->getWorldMatrix().m[12], 8);
    EXPECT_FLOAT_EQ(tailNode->getWorldMatrix().m[13], 8);
    skeleton->findBone("tail")->setX(10);
    skeleton->updateWorldTransform();
    util->syncAttachedNode(skeletonNode, skeleton);
    // Moving the tail bone to x 10 gives 5 + 10 = 15, once the world transform is recomputed.
    EXPECT_FLOAT_EQ(tailNode->getWorldMatrix().m[12], 15);

    // A destroyed node is dropped and the trailing empty entries go.
    tailNode->destroyImmediately();
    util->syncAttachedNode(skeletonNode, skeleton);
    EXPECT_EQ(util->getAttachedNodes(), std::vector<NodeProxy*>{rootNode});
    // A destroyed root drops only the root.
    tree->destroyImmediately();
    util->syncAttachedNode(skeletonNode, skeleton);
    EXPECT_EQ(util->getAttachedRoot(), nullptr);
    EXPECT_EQ(util->getAttachedNodes(), std::vector<NodeProxy*>{rootNode});
    util->release();
}

TEST_F(AttachUtilTest, NothingIsFoundWithoutATreeOrASkeleton) {
    NodeProxy* skeletonNode = node(0, nullptr, "skeleton");
    NodeProxy* other = node(1, skeletonNode, "SOMETHING_ELSE");
    node(2, other, "ATTACHED_NODE:root");
    auto* util = new spine::RealTimeAttachUtil();
    util->associateAttachedNode(skeleton, skeletonNode);
    EXPECT_EQ(util->getAttachedRoot(), nullptr);
    EXPECT_TRUE(util->getAttachedNodes().empty());
    // A null skeleton, and null arguments to sync, must find nothing and change nothing.
    util->associateAttachedNode(nullptr, skeletonNode);
    util->syncAttachedNode(skeletonNode, skeleton);
    util->syncAttachedNode(nullptr, nullptr);
    EXPECT_EQ(util->getAttachedRoot(), nullptr);
    util->release();
}

TEST_F(AttachUtilTest, CacheModeHidesNodesPastTheFramesBonesAndShowsThemAgain) {
    NodeProxy* skeletonNode = node(0, nullptr, "skeleton");
    NodeProxy* tree = node(1, skeletonNode, "ATTACHED_NODE_TREE");
    NodeProxy* rootNode = node(2, tree, "ATTACHED_NODE:root");
    NodeProxy* tailNode = node(3, rootNode, "ATTACHED_NODE:tail");
    auto* util = new spine::CacheModeAttachUtil();
    util->associateAttachedNode(skeleton, skeletonNode);

    skeletonNode->updateWorldMatrix(translation(1, 0));
    spine::SkeletonCache::Frame frame;
    // One matrix per bone in bone order, so frame index i matches entry i of the attached node
    // list.
    for (spine::Bone* bone : skeleton->getBones()) frame.bones.push_back(spine::boneMatrix(*bone));
    const spine::SkeletonCache::Frame emptyFrame;
    util->syncAttachedNode(skeletonNode, frame);
    EXPECT_TRUE(tailNode->isVisitEnabled());
    // The tail's x of 3 plus the skeleton node's 1.
    EXPECT_FLOAT_EQ(tailNode->getWorldMatrix().m[12], 4);

    // An empty frame has fewer bones than the list has entries, so each node past the frame's bone
    // count is hidden rather than dropped.
    util->syncAttachedNode(skeletonNode, emptyFrame);
    EXPECT_FALSE(tailNode->isVisitEnabled());
    EXPECT_FALSE(rootNode->isVisitEnabled());
    EXPECT_EQ(util->getAttachedNodes().size(), 4u) << "hidden nodes are kept";
    util->syncAttachedNode(skeletonNode, frame);
    EXPECT_TRUE(tailNode->isVisitEnabled());
    util->release();
}

}  // namespace
