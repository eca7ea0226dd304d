// What one frame of the render flow does, in order: middleware update, matrices, batch start,
// middleware render, traversal, batch end, drawing; and the middleware manager's two passes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/renderer/MiddlewareManager.h"
#include "engine/renderer/ModelBatcher.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/SceneFixture.h"

using namespace engine;
using namespace engine::renderer;
using engine::middleware::IMiddleware;
using engine::middleware::MiddlewareManager;
using renderertest::LogCapture;
using scenetest::SceneTest;
using scenetest::Unit;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

std::vector<std::string> events;

// A middleware object that writes what it sees into the event list, and may act on the manager.
class Recorder : public IMiddleware {
public:
    explicit Recorder(std::string name, NodeProxy* node = nullptr) : _name(std::move(name)), _node(node) {}
    void update(float) override {
        events.push_back(_name + ".update" + (_node ? " x=" + std::to_string(static_cast<int>(_node->getWorldMatrix().m[12])) : ""));
        if (onUpdate) onUpdate();
    }
    void render(float) override {
        events.push_back(_name + ".render order=" + std::to_string(getRenderOrder()));
        if (onRender) onRender();
    }
    uint32_t getRenderOrder() const override { return _node ? _node->getRenderOrder() : order; }

    std::function<void()> onUpdate, onRender;
    uint32_t order = 0;

private:
    std::string _name;
    NodeProxy* _node;
};

// An assembler that writes its hooks into the event list, with the world matrix and the draws so far.
class RecordingAssembler : public AssemblerBase {
public:
    void handle(NodeProxy* node, ModelBatcher* batcher, Scene*) override {
        events.push_back("handle x=" + std::to_string(static_cast<int>(node->getWorldMatrix().m[12])) +
                         " walking=" + std::to_string(batcher->isWalking()) +
                         " draws=" + std::to_string(gltrace::count("glDrawElements")));
    }
    void postHandle(NodeProxy*, ModelBatcher*, Scene*) override { events.push_back("postHandle"); }
};

class FrameTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        events.clear();
    }
    void TearDown() override {
        MiddlewareManager::destroyInstance();
        SceneTest::TearDown();
    }
};

}  // namespace

TEST_F(FrameTest, OneFrameInOrder) {
    Unit& unit = addUnit(2);
    NodeProxy* root = addNode(unit, 0, nullptr, 1, 0);
    NodeProxy* drawn = addNode(unit, 1, root, 2, 0);
    sprite(drawn, -1, -1, 1, 1, {255, 255, 255, 255}, spriteEffect());
    auto* recorder = keep(new RecordingAssembler());
    root->setAssembler(recorder);
    unit.dirty[0] |= NodeFlag::POST_RENDER;
    Recorder middleware("m", drawn);
    MiddlewareManager::getInstance()->addTimer(&middleware);

    gltrace::Recorder trace;
    frame(root);
    // Update sees the matrices of before the frame, render the batch walking and the previous
    // traversal's order; the traversal sees this frame's matrices and nothing drawn yet.
    EXPECT_THAT(events, ElementsAre("m.update x=0", "m.render order=0", "handle x=1 walking=1 draws=0", "postHandle"));
    EXPECT_EQ(gltrace::count("glDrawElements"), 1u);
    EXPECT_EQ(drawn->getRenderOrder(), 1u);
    events.clear();
    gltrace::start();
    frame(root);
    EXPECT_THAT(events, ElementsAre("m.update x=3", "m.render order=1", "handle x=1 walking=1 draws=0", "postHandle"));
    EXPECT_EQ(at(3, 0), (gfxtest::Rgba{255, 255, 255, 255}));

    // Without a root nothing at all happens, not even the middleware update; an invalid root neither.
    events.clear();
    const uint64_t calls = gltrace::totalCalls();
    frame(nullptr);
    EXPECT_TRUE(events.empty());
    auto* invalid = keep(new NodeProxy(42, 0, "x", "x"));
    {
        LogCapture log;
        frame(invalid);
        frame(invalid);
        EXPECT_EQ(renderertest::countOf(log.take(), "root node proxy is invalid"), 1u);
    }
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(gltrace::totalCalls(), calls);
    MiddlewareManager::getInstance()->removeTimer(&middleware);
}

TEST_F(FrameTest, MiddlewareListChangesDuringPasses) {
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    Recorder a("a"), b("b"), c("c"), late("late");
    for (Recorder* r : {&a, &b, &c}) manager->addTimer(r);
    manager->addTimer(&a);  // registered once

    // Removing itself during update: not updated again, gone after the pass; the others still run.
    a.onUpdate = [&] {
        manager->removeTimer(&a);
        EXPECT_TRUE(manager->isUpdating());
    };
    manager->update(0);
    EXPECT_THAT(events, ElementsAre("a.update", "b.update", "c.update"));
    EXPECT_EQ(manager->getObjects(), (std::vector<IMiddleware*>{&b, &c}));

    // Added during render: rendered from the next frame on.
    events.clear();
    b.onRender = [&] { manager->addTimer(&late); };
    manager->render(0);
    EXPECT_THAT(events, ElementsAre("b.render order=0", "c.render order=0"));
    b.onRender = nullptr;
    events.clear();
    manager->render(0);
    EXPECT_THAT(events, ElementsAre("b.render order=0", "c.render order=0", "late.render order=0"));

    // Orders 3, 5, 4 sort the list for the next frame; 3, 3, 5 do not.
    b.order = 3;
    c.order = 5;
    late.order = 4;
    manager->render(0);
    EXPECT_EQ(manager->getObjects(), (std::vector<IMiddleware*>{&b, &late, &c}));
    late.order = 3;
    c.order = 5;
    manager->render(0);
    EXPECT_EQ(manager->getObjects(), (std::vector<IMiddleware*>{&b, &late, &c}));

    // Removed and added again in one pass: unregistered after it.
    c.onUpdate = [&] {
        manager->removeTimer(&c);
        manager->addTimer(&c);
    };
    manager->update(0);
    EXPECT_EQ(manager->getObjects(), (std::vector<IMiddleware*>{&b, &late}));
    EXPECT_FALSE(manager->isUpdating());
    EXPECT_FALSE(manager->isRendering());

    std::vector<int> ids;
    for (int i = 0; i < 256; ++i) ids.push_back(MiddlewareManager::generateModuleID());
    const int first = ids[0];
    for (int i = 1; i < 256; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], (first + i) % 256);
}
