// What one frame of the render flow does, in order: middleware update, matrices, batch start,
// middleware render, traversal, batch end, drawing; and the middleware manager's two passes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/Ref.h"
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

// A reference-counted recorder, which writes its deletion into the event list.
class CountedRecorder : public Recorder, public engine::Ref {
public:
    explicit CountedRecorder(const std::string& name) : Recorder(name), _label(name) {}
    ~CountedRecorder() override { events.push_back(_label + " deleted"); }

private:
    std::string _label;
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

// What an object's update or render runs (script, in the game) may let go of any object, the one
// visited included, or ask for a pass: objects visited stay until their visit is over, objects
// deleted are not visited again, and a pass within a pass is refused.
TEST_F(FrameTest, MiddlewareObjectsEndedDuringPasses) {
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    Recorder first("first");
    auto* updated = new CountedRecorder("u");
    auto* plain = new Recorder("plain");
    auto* rendered = new CountedRecorder("r");
    for (IMiddleware* object : std::vector<IMiddleware*>{&first, updated, plain, rendered}) manager->addTimer(object);

    first.onUpdate = [&] { delete plain; };
    updated->onUpdate = [&] {
        updated->release();
        events.push_back("u let go");
    };
    manager->update(0);
    EXPECT_THAT(events, ElementsAre("first.update", "u.update", "u let go", "u deleted", "r.update"));
    EXPECT_EQ(manager->getObjects(), (std::vector<IMiddleware*>{&first, rendered}));

    // Its render order is read before it goes.
    events.clear();
    first.onUpdate = nullptr;
    rendered->order = 7;
    rendered->onRender = [&] { rendered->release(); };
    manager->render(0);
    EXPECT_THAT(events, ElementsAre("first.render order=0", "r.render order=7", "r deleted"));
    EXPECT_EQ(manager->getObjects(), (std::vector<IMiddleware*>{&first}));

    events.clear();
    first.onUpdate = first.onRender = [&] {
        manager->update(0);
        manager->render(0);
    };
    {
        LogCapture log;
        manager->update(0);
        manager->render(0);
        const std::string text = log.take();
        EXPECT_EQ(renderertest::countOf(text, "pass asked for during the update pass is refused"), 2u) << text;
        EXPECT_EQ(renderertest::countOf(text, "pass asked for during the render pass is refused"), 2u) << text;
    }
    EXPECT_THAT(events, ElementsAre("first.update", "first.render order=0"));
    EXPECT_FALSE(manager->isUpdating());
    EXPECT_FALSE(manager->isRendering());
    manager->removeTimer(&first);
}

// What the middleware runs during a frame asks for a frame of the same flow (refused) or ends the
// root (nothing of it is traversed then).
TEST_F(FrameTest, MiddlewareEndsTheFrameItRunsIn) {
    Recorder middleware("m");
    MiddlewareManager::getInstance()->addTimer(&middleware);
    enum Case { kFrameAgain, kEndInUpdate, kEndInRender };
    for (Case which : {kFrameAgain, kEndInUpdate, kEndInRender}) {
        SCOPED_TRACE(which);
        events.clear();
        Unit& unit = addUnit(1);
        NodeProxy* root = addNode(unit, 0, nullptr, 1, 0);
        root->setAssembler(keep(new RecordingAssembler()));
        std::function<void()> act = [&] {
            events.push_back(which == kFrameAgain ? "frame" : "root ended");
            if (which == kFrameAgain) frame(root);
            else root->destroyImmediately();
        };
        middleware.onUpdate = which == kEndInRender ? nullptr : act;
        middleware.onRender = which == kEndInRender ? act : nullptr;
        LogCapture log;
        frame(root);
        const std::string text = log.take();
        EXPECT_EQ(renderertest::countOf(text, "a frame asked for while this flow draws one is refused"),
                  which == kFrameAgain ? 1u : 0u);
        if (which == kFrameAgain) {
            EXPECT_THAT(events, ElementsAre("m.update", "frame", "m.render order=0", HasSubstr("handle")));
        } else {
            EXPECT_THAT(events, testing::Not(testing::Contains(HasSubstr("handle"))));
            EXPECT_EQ(events.back(), "root ended");
        }
    }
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
