// Nodes attached to bones: found by name down the bone tree (into child armatures), put on their
// bones after each render, live or from baked frames, and dropped when their bone goes, also when
// another armature reuses it; debug bone lines written at each render.
#include <gtest/gtest.h>

#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/MiddlewareBuffer.h"
#include "engine/scripting/manual/jsb_dragonbones_conversions.h"
#include "engine/skeletal/dragonbones/AttachUtil.h"
#include "tests/renderer/SceneFixture.h"
#include "tests/skeletal/dragonbones/DragonBonesFixture.h"

using namespace dragonBones;
using engine::renderer::NodeProxy;
using scenetest::Unit;

namespace {

class AttachTest : public scenetest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        BaseObject::setObjectRecycleOrDestroyCallback(jsb_dragonbones_on_recycle);
        EngineFactory* factory = EngineFactory::getFactory();
        ASSERT_NE(factory->parseDragonBonesDataByPath(dbadaptertest::kHeroJson, "hero"), nullptr);
        ASSERT_NE(factory->parseTextureAtlasData(dbadaptertest::kHeroAtlasJson, nullptr, "hero"), nullptr);
    }
    void TearDown() override {
        for (AttachUtilBase* utility : utilities) utility->release();
        dbadaptertest::cleanUpDragonBones();
        BaseObject::setObjectRecycleOrDestroyCallback(nullptr);
        SceneTest::TearDown();
    }
    static Armature* buildHero() {
        EngineArmatureDisplay* display = EngineFactory::getFactory()->buildArmatureDisplay("hero", "hero");
        return display ? display->getArmature() : nullptr;
    }
    NodeProxy* node(Unit& unit, uint32_t slot, NodeProxy* parent, const char* name) {
        NodeProxy* n = addNode(unit, slot, parent);
        n->setName(name);
        return n;
    }
    template <typename T>
    T* utility() {
        auto* u = new T();
        utilities.push_back(u);
        return u;
    }
    static engine::Mat4 translation(float x, float y) {
        engine::Mat4 m;
        m.m[12] = x;
        m.m[13] = y;
        return m;
    }

    std::vector<AttachUtilBase*> utilities;
};

}  // namespace

TEST_F(AttachTest, NodesFollowTheirBonesDownTheTree) {
    Armature* armature = buildHero();
    ASSERT_NE(armature, nullptr);
    Unit& unit = addUnit(16);
    NodeProxy* armatureNode = node(unit, 0, nullptr, "hero");
    NodeProxy* tree = node(unit, 1, armatureNode, "ATTACHED_NODE_TREE");
    NodeProxy* root = node(unit, 2, tree, "ATTACHED_NODE:root");
    NodeProxy* arm = node(unit, 3, root, "ATTACHED_NODE:arm");
    NodeProxy* hand = node(unit, 4, arm, "ATTACHED_NODE:hand");
    NodeProxy* blade = node(unit, 5, hand, "ATTACHED_NODE:blade");
    // Not found: another case, and a child bone's node hung under the tree instead of its parent's.
    node(unit, 6, tree, "ATTACHED_NODE:Root");
    node(unit, 7, tree, "ATTACHED_NODE:hand");

    auto* live = utility<RealTimeAttachUtil>();
    live->associateAttachedNode(armature, armatureNode);
    // Bones: root, arm, hand, then the sword's blade (its node under the node of the hand that
    // holds the sword).
    ASSERT_EQ(live->getAttachedNodeCount(), 4u);
    const NodeProxy* expected[] = {root, arm, hand, blade};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(live->getAttachedNode(i), expected[i]) << i;

    armatureNode->updateWorldMatrix(translation(100, 50));
    live->syncAttachedNode(armatureNode);
    EXPECT_EQ(tree->getWorldMatrix().m[12], 100.0f);
    // The hand at (30, 0) in the armature; the blade at the sword's origin, in the hand node's space.
    EXPECT_FLOAT_EQ(hand->getWorldMatrix().m[12], 130.0f);
    EXPECT_FLOAT_EQ(hand->getWorldMatrix().m[13], 50.0f);
    EXPECT_FLOAT_EQ(blade->getWorldMatrix().m[12], 130.0f);
    EXPECT_TRUE(hand->isVisitEnabled());
    // 6 down in the armature (y down) is 6 down in the engine (y up).
    armature->getBone("arm")->offset.y = 6.0f;
    armature->getBone("arm")->invalidUpdate();
    armature->advanceTime(0.0f);
    live->syncAttachedNode(armatureNode);
    EXPECT_FLOAT_EQ(hand->getWorldMatrix().m[13], 44.0f);
    EXPECT_FLOAT_EQ(hand->getWorldMatrix().m[12], 130.0f);

    // A tree without the name associates nothing.
    auto* none = utility<RealTimeAttachUtil>();
    none->associateAttachedNode(armature, root);
    EXPECT_EQ(none->getAttachedNodeCount(), 0u);
    none->syncAttachedNode(root);

    // From a baked frame: nodes past the frame's bones are hidden but kept.
    ArmatureCache::Frame frame;
    frame.bones.resize(2);
    frame.bones[1].m[12] = 7.0f;
    auto* cached = utility<CacheModeAttachUtil>();
    cached->associateAttachedNode(armature, armatureNode);
    cached->syncAttachedNode(armatureNode, &frame);
    EXPECT_FLOAT_EQ(arm->getWorldMatrix().m[12], 107.0f);
    EXPECT_FALSE(hand->isVisitEnabled());
    EXPECT_EQ(cached->getAttachedNodeCount(), 4u);
}

TEST_F(AttachTest, NodesLeaveBonesThatGoBackToThePool) {
    Unit& unit = addUnit(8);
    NodeProxy* armatureNode = node(unit, 0, nullptr, "hero");
    NodeProxy* tree = node(unit, 1, armatureNode, "ATTACHED_NODE_TREE");
    NodeProxy* root = node(unit, 2, tree, "ATTACHED_NODE:root");
    NodeProxy* arm = node(unit, 3, root, "ATTACHED_NODE:arm");

    const struct {
        const char* what;
        bool reuse;
    } cases[] = {{"disposed", false}, {"reused by another armature", true}};
    for (const auto& c : cases) {
        Armature* armature = buildHero();
        auto* live = utility<RealTimeAttachUtil>();
        live->associateAttachedNode(armature, armatureNode);
        live->syncAttachedNode(armatureNode);
        ASSERT_TRUE(arm->isVisitEnabled()) << c.what;

        armature->dispose();
        EngineFactory::getFactory()->update(0.0f);  // the armature and its bones go back to the pool
        Armature* other = c.reuse ? buildHero() : nullptr;
        if (other) {
            ASSERT_FALSE(other->getBone("arm")->isInPool()) << c.what;
        }
        live->syncAttachedNode(armatureNode);
        EXPECT_FALSE(arm->isVisitEnabled()) << c.what;
        EXPECT_FALSE(root->isVisitEnabled()) << c.what;
        EXPECT_EQ(live->getAttachedNodeCount(), 0u) << c.what;
        if (other) other->dispose();
        EngineFactory::getFactory()->update(0.0f);
        arm->enableVisit(true);
        root->enableVisit(true);
    }
}

TEST_F(AttachTest, EachRenderPutsNodesOnBonesAndWritesDebugBones) {
    Armature* armature = buildHero();
    ASSERT_NE(armature, nullptr);
    auto* display = static_cast<EngineArmatureDisplay*>(armature->getDisplay());
    Unit& unit = addUnit(4);
    NodeProxy* armatureNode = node(unit, 0, nullptr, "hero");
    NodeProxy* tree = node(unit, 1, armatureNode, "ATTACHED_NODE_TREE");
    NodeProxy* root = node(unit, 2, tree, "ATTACHED_NODE:root");
    NodeProxy* arm = node(unit, 3, root, "ATTACHED_NODE:arm");
    auto* assembler = keep(new engine::renderer::CustomAssembler());
    armatureNode->setAssembler(assembler);
    display->bindNodeProxy(armatureNode);
    display->setEffect(spriteEffect());
    display->setDebugBonesEnabled(true);
    auto* live = utility<RealTimeAttachUtil>();
    live->associateAttachedNode(armature, armatureNode);
    display->setAttachUtil(live);
    EngineFactory::getFactory()->add(armature);
    armatureNode->updateWorldMatrix(translation(100, 0));

    // Outside the middleware manager's render nothing is written.
    display->dbRender();
    EXPECT_EQ(display->getDebugBuffer(), nullptr);

    engine::middleware::MiddlewareManager::getInstance()->render(0.0f);
    ASSERT_NE(display->getDebugBuffer(), nullptr);
    const auto* lines = reinterpret_cast<const float*>(display->getDebugBuffer()->getBuffer());
    // root (length 0) and arm (length 2) are drawn 5 long, the hand 20.
    const float expected[] = {12, 0, 0, 5, 0, 10, 0, 15, 0, 30, 0, 50, 0};
    for (std::size_t i = 0; i < 13; ++i) EXPECT_FLOAT_EQ(lines[i], expected[i]) << i;
    EXPECT_FLOAT_EQ(arm->getWorldMatrix().m[12], 110.0f);
    EXPECT_EQ(display->getRenderOrder(), armatureNode->getRenderOrder());
}

TEST_F(AttachTest, DebugBonesThatDoNotFitTheBufferReportNoneAndLog) {
    // 409,600 bytes hold the count and 4 floats for each of 25,599 bones, not for 25,600.
    Unit& unit = addUnit(1);
    NodeProxy* armatureNode = node(unit, 0, nullptr, "big");
    armatureNode->setAssembler(keep(new engine::renderer::CustomAssembler()));
    EngineFactory* factory = EngineFactory::getFactory();
    const char* const kTooLarge =
        "Dragonbones debug data is too large,debug buffer has no space to put in it!!!!!!!!!!\n"
        "You can adjust MAX_DEBUG_BUFFER_SIZE in MiddlewareMacro\n";
    for (const int bones : {25599, 25600}) {
        const std::string name = "big" + std::to_string(bones);
        std::string json = R"({"name": ")" + name + R"(", "version": "5.5", "armature": [{"name": ")" + name +
                           R"(", "bone": [{"name": "b0"})";
        for (int i = 1; i < bones; ++i) json += R"(,{"name": "b)" + std::to_string(i) + R"(", "parent": "b0"})";
        json += "]}]}";
        ASSERT_NE(factory->parseDragonBonesDataByPath(json, name), nullptr);
        EngineArmatureDisplay* display = factory->buildArmatureDisplay(name, name);
        ASSERT_NE(display, nullptr);
        display->bindNodeProxy(armatureNode);
        display->setEffect(spriteEffect());
        display->setDebugBonesEnabled(true);
        factory->add(display->getArmature());
        for (int frame = 0; frame < 2; ++frame) {
            // Element 0 holds the float count, or 0 when the bones did not fit (also after a frame
            // that left something there).
            if (display->getDebugBuffer()) display->getDebugBuffer()->writeFloat32(0, 7.0f);
            testing::internal::CaptureStdout();
            engine::middleware::MiddlewareManager::getInstance()->render(0.0f);
            const std::string log = testing::internal::GetCapturedStdout();
            ASSERT_NE(display->getDebugBuffer(), nullptr);
            const float count = reinterpret_cast<const float*>(display->getDebugBuffer()->getBuffer())[0];
            if (bones == 25599) {
                EXPECT_FLOAT_EQ(count, 4.0f * bones) << frame;
                EXPECT_EQ(log, "") << frame;
            } else {
                EXPECT_FLOAT_EQ(count, 0.0f) << frame;
                EXPECT_EQ(log, kTooLarge) << frame;
            }
        }
        factory->remove(display->getArmature());
        display->dispose();
    }
}
