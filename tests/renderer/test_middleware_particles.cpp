// The particle simulator: emission timing, the particle arithmetic read back from the shared mesh buffer,
// callbacks that change the simulator mid-frame, the live-count cap, draws merged through the render flow
// and pixels on llvmpipe; and the manager's passes with its mesh buffers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/ParticleSimulator.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/renderer/LogCapture.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/scripting/manual/jsb_middleware_auto.h"
#include "tests/renderer/SceneFixture.h"

namespace {

using engine::ParticleSimulator;
using scenetest::Unit;
using engine::middleware::MiddlewareManager;
using engine::renderer::CustomAssembler;
using engine::renderer::EffectVariant;
using engine::renderer::NodeProxy;

// The UVs are four (u, v) pairs, one per quad corner in vertex order; all eight values are needed
// for a system to draw.
const std::vector<float> kUVs = {0, 1, 1, 1, 0, 0, 1, 0};

// The layout matches the format-5 mesh buffer: x, y, u, v as floats, then RGBA bytes, 20 bytes in
// all.
struct Vertex {
    float x, y, u, v;
    uint8_t r, g, b, a;
};
static_assert(sizeof(Vertex) == 20, "format 5");

class Particles : public scenetest::SceneTest {
protected:
    // Simulators are released before the fixture tears down the scene, and the manager singleton
    // is destroyed last, so each test starts with a fresh manager.
    void TearDown() override {
        for (ParticleSimulator* ps : systems) ps->release();
        systems.clear();
        SceneTest::TearDown();
        MiddlewareManager::destroyInstance();
    }

    // A simulator bound to a node with a custom assembler, with every variance 0, enabled.
    ParticleSimulator* system(NodeProxy* node, EffectVariant* effect) {
        auto* ps = new ParticleSimulator();
        systems.push_back(ps);
        // The node gets a custom assembler; test 462 shows a system draws nothing without one, or
        // with a sprite assembler.
        auto* assembler = keep(new CustomAssembler());
        node->setAssembler(assembler);
        ps->bindNodeProxy(node);
        ps->setEffect(effect);
        ps->updateUVs(kUVs);
        ps->setStartColorVar(0, 0, 0, 0);
        ps->setEndColorVar(0, 0, 0, 0);
        ps->setStartColor(255, 255, 255, 255);
        ps->setEndColor(255, 255, 255, 255);
        // A life of 10 keeps particles alive through the short passes of most tests; an end size
        // of -1 keeps the start size.
        ps->set_life(10);
        ps->set_startSize(4);
        ps->set_endSize(-1);
        // Enabling comes last, after node, effect, UVs and colours are all set.
        ps->onEnable();
        return ps;
    }
    ParticleSimulator* system() {
        // The first call creates a unit with 64 slots; each system gets a new node whose slot is
        // the number of systems made so far.
        Unit& unit = units.empty() ? addUnit(64) : units.front();
        return system(addNode(unit, static_cast<uint32_t>(systems.size())), spriteEffect());
    }

    // One middleware render pass, as the render flow runs it.
    static void pass(float dt) { MiddlewareManager::getInstance()->render(dt); }
    // Every test reads back the format-5 mesh buffer, into which all simulators write their quads.
    static engine::middleware::MeshBuffer* mesh() { return MiddlewareManager::getInstance()->getMeshBuffer(5); }
    static const Vertex* vertices() { return reinterpret_cast<const Vertex*>(mesh()->getVB().getBuffer()); }
    // The count is bytes written divided by the 20-byte vertex size.
    static size_t vertexCount() { return mesh()->getVB().getCurPos() / 20; }
    static const uint16_t* indices() { return reinterpret_cast<const uint16_t*>(mesh()->getIB().getBuffer()); }

    std::vector<ParticleSimulator*> systems;
};

TEST_F(Particles, EmissionFollowsTheRateTheTotalAndTheFrameCap) {
    struct Case {
        const char* what;
        float rate;
        int64_t total;
        float dt;
        std::vector<uint32_t> counts;  // live particles after each frame
    } cases[] = {
        {"rate 10 at dt 0.05 counts 0.0333 a frame", 10, 100, 0.05f, {0, 0, 0, 1, 1, 1, 2}},
        {"total 5 at rate 1000", 1000, 5, 0.0333f, {5, 5, 5}},
        {"negative rate", -10, 100, 0.0333f, {0, 0, 0, 0, 0}},
        {"negative rate, unbounded total", -1000, -1, 0.0333f, {0, 0, 0}},
        {"rate 0", 0, 100, 0.0333f, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParticleSimulator* ps = system();
        ps->set_emissionRate(c.rate);
        // The total caps all emission: at rate 1000 a frame would emit 33, but only 5 ever appear.
        // A negative total sets no cap, yet a negative rate still emits nothing.
        ps->set_totalParticles(c.total);
        // reset is called after the settings so the run starts from zero elapsed time and zero
        // particles.
        ps->reset();
        std::vector<uint32_t> counts;
        for (size_t i = 0; i < c.counts.size(); ++i) {
            pass(c.dt);
            counts.push_back(ps->getParticleCount());
        }
        EXPECT_EQ(counts, c.counts);
        // Disabling each case's system stops it from being updated in later cases' passes.
        ps->onDisable();
    }
}

// Each row removes one thing the system needs after one particle exists. With life 0.05, two
// frames would already have killed an aged particle, so a count of 1 after five passes shows
// nothing aged.
TEST_F(Particles, NothingIsDrawnOrAgedWithoutEverythingItNeeds) {
    Unit& unit = addUnit(8);
    EffectVariant* effect = spriteEffect();
    struct Case {
        const char* what;
        void (*spoil)(ParticleSimulator* ps, NodeProxy* node);
    } cases[] = {
        {"seven texture coordinates", [](ParticleSimulator* ps, NodeProxy*) { ps->updateUVs({0, 0, 1, 0, 0, 1, 1}); }},
        {"no effect", [](ParticleSimulator* ps, NodeProxy*) { ps->setEffect(nullptr); }},
        {"no node", [](ParticleSimulator* ps, NodeProxy*) { ps->bindNodeProxy(nullptr); }},
        {"no assembler", [](ParticleSimulator*, NodeProxy* node) { node->clearAssembler(); }},
        {"a sprite assembler", [](ParticleSimulator*, NodeProxy* node) {
             node->setAssembler(new engine::renderer::SimpleSprite2D());
             node->getAssembler()->release();
         }},
        {"a destroyed node", [](ParticleSimulator*, NodeProxy* node) { node->destroyImmediately(); }},
    };
    // Each row gets its own node slot, so earlier spoiled nodes do not affect later rows.
    uint32_t slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NodeProxy* node = addNode(unit, slot++);
        ParticleSimulator* ps = system(node, effect);
        ps->set_life(0.05f);
        ps->emitParticle(engine::Vec3(0, 0, 0));
        c.spoil(ps, node);
        for (int i = 0; i < 5; ++i) pass(0.0333f);
        EXPECT_EQ(ps->getParticleCount(), 1u) << "it did not age";
        EXPECT_EQ(vertexCount(), 0u);
        ps->onDisable();
    }
}

// The single particle sits at the origin, so corner 0 is (-w/2, -h/2) and corner 3 is (w/2, h/2)
// of its quad after the last frame.
TEST_F(Particles, ParticleArithmeticMatchesTheRecordedCorners) {
    struct Case {
        const char* what;
        void (*setup)(ParticleSimulator* ps);
        int frames;
        // Corners 0 and 3 (x, y) and the colour after the last frame.
        float x0, y0, x3, y3;
        uint8_t r, a;
    } cases[] = {
        {"end size -1 keeps the start size", [](ParticleSimulator*) {}, 5, -2, -2, 2, 2, 255, 255},
        {"end size 0 shrinks over the life", [](ParticleSimulator* ps) {
             // Five frames are 0.1665 s, half of 0.333, so the size is halfway from 4 to 0: 2, and
             // the corners are ±1.
             ps->set_endSize(0);
             ps->set_life(0.333f);
         }, 5, -1, -1, 1, 1, 255, 255},
        {"aspect 2: ten wide, five high", [](ParticleSimulator* ps) {
             ps->set_startSize(10);
             ps->set_aspectRatio(2);
         }, 1, -5, -2.5f, 5, 2.5f, 255, 255},
        {"aspect 0.5: five wide, ten high", [](ParticleSimulator* ps) {
             ps->set_startSize(10);
             ps->set_aspectRatio(0.5f);
         }, 1, -2.5f, -5, 2.5f, 5, 255, 255},
        {"+20 a second truncates away", [](ParticleSimulator* ps) {
             ps->setStartColor(0, 0, 0, 0);
             // Colour moves 20 * 0.0333 = 0.666 a frame; the stored byte is truncated each frame,
             // so it never leaves 0.
             ps->set_life(12.75f);  // 255 / 12.75 = 20 a second
         }, 10, -2, -2, 2, 2, 0, 0},
        {"-300 a second loses 10 a frame (9.99 truncated)", [](ParticleSimulator* ps) {
             ps->setEndColor(0, 0, 0, 0);
             // 255 / 0.85 = 300 a second, or 9.99 a frame. 255 - 9.99 = 245.01 is stored as 245,
             // and 245 - 9.99 = 235.01 as 235.
             ps->set_life(0.85f);
         }, 2, -2, -2, 2, 2, 235, 235},
        {"gravity at the origin: no radial or tangential push", [](ParticleSimulator* ps) {
             // The particle is at the source position, so it has no direction to push along, and
             // radial and tangential acceleration move nothing.
             ps->set_radialAccel(100);
             ps->set_tangentialAccel(100);
         }, 4, -2, -2, 2, 2, 255, 255},
        {"radius mode, end radius -1 keeps the radius", [](ParticleSimulator* ps) {
             ps->set_emitterMode(1);
             ps->set_startRadius(5);
             // With a radius of 5 the quad is centred at x = -5: corners from -7 to -3, y from -2
             // to 2.
             ps->set_endRadius(-1);
         }, 4, -7, -2, -3, 2, 255, 255},
        {"spin 90 turns the quad clockwise", [](ParticleSimulator* ps) {
             ps->set_startSpin(90);
             ps->set_endSpin(90);
             ps->set_startSize(2);
             // A 1-by-2 quad turned 90 degrees puts corner 0 at (-1, 0.5) and corner 3 at (1,
             // -0.5).
             ps->set_aspectRatio(0.5f);  // 1 wide, 2 high: turned, 2 wide and 1 high
         }, 1, -1, 0.5f, 1, -0.5f, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParticleSimulator* ps = system();
        c.setup(ps);
        ps->emitParticle(engine::Vec3(0, 0, 0));
        for (int i = 0; i < c.frames; ++i) pass(0.0333f);
        ASSERT_EQ(vertexCount(), 4u);
        const Vertex* v = vertices();
        EXPECT_NEAR(v[0].x, c.x0, 1e-3);
        EXPECT_NEAR(v[0].y, c.y0, 1e-3);
        EXPECT_NEAR(v[3].x, c.x3, 1e-3);
        EXPECT_NEAR(v[3].y, c.y3, 1e-3);
        EXPECT_EQ(v[0].r, c.r);
        EXPECT_EQ(v[3].a, c.a);
        for (int k = 0; k < 4; ++k) {
            // The UVs are copied unchanged to each corner.
            EXPECT_EQ(v[k].u, kUVs[2 * k]);
            EXPECT_EQ(v[k].v, kUVs[2 * k + 1]);
        }
        const std::vector<uint16_t> quad(indices(), indices() + 6);
        // Each quad is drawn as the two triangles 0-1-2 and 1-3-2.
        EXPECT_EQ(quad, (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
        ps->onDisable();
        // Disabling and resetting leaves no particle or registration for the next row's system.
        ps->reset();
    }
}

TEST_F(Particles, GravityMovesParticlesAwayFromTheEmitterAndTheRangeCoversThem) {
    ParticleSimulator* ps = system();
    ps->setSourcePos(1, 0, 0);
    ps->set_radialAccel(30);
    // Size 0 puts all four corners at the particle's position, so v[0] and v[4] give the two
    // particles' x.
    ps->set_startSize(0);
    ps->emitParticle(engine::Vec3(0, 0, 0));
    ps->emitParticle(engine::Vec3(0, 0, 0));
    pass(0.0333f);
    const Vertex* v = vertices();
    // dir = 30 x dt, pos = 1 + dir x dt.
    const float expected = 1 + 30 * 0.0333f * 0.0333f;
    EXPECT_NEAR(v[0].x, expected, 1e-5);
    EXPECT_NEAR(v[4].x, expected, 1e-5);
    ASSERT_EQ(vertexCount(), 8u);
    const std::vector<uint16_t> quads(indices(), indices() + 12);
    // The second quad's indices are offset by its first vertex, 4.
    EXPECT_EQ(quads, (std::vector<uint16_t>{0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6}));
}

// The duration is 0.05, so the stop callback first fires on the second pass (elapsed 0.0666) and
// again on the third, until stop() is called.
TEST_F(Particles, StopAndFinishedCallbacksAndTheirChangesMidFrame) {
    ParticleSimulator* ps = system();
    ps->set_emissionRate(100);
    ps->set_totalParticles(3);
    ps->set_duration(0.05f);
    ps->set_life(0.1f);
    int stops = 0, finished = 0;
    ps->setStopCallback([&] { ++stops; });
    ps->setFinishedCallback([&] { ++finished; });
    ps->reset();
    pass(0.0333f);
    EXPECT_EQ(stops, 0);
    pass(0.0333f);  // elapsed 0.0666 > 0.05
    pass(0.0333f);
    EXPECT_EQ(stops, 2) << "called every frame until stop";
    ps->stop();
    for (int i = 0; i < 10; ++i) pass(0.0333f);
    EXPECT_EQ(stops, 2);
    // Particles live 0.1 s, so within ten more passes the last dies, and the finished callback
    // runs exactly once.
    EXPECT_EQ(finished, 1) << "once, when the last particle died";
    EXPECT_TRUE(ps->isFinished());

    // Callbacks that pull out what the frame draws with: nothing is written, nothing breaks.
    struct Case {
        const char* what;
        void (*change)(ParticleSimulator* ps);
    } cases[] = {
        {"unbinds the node", [](ParticleSimulator* s) { s->bindNodeProxy(nullptr); }},
        {"clears the texture coordinates", [](ParticleSimulator* s) { s->updateUVs({}); }},
        {"drops the effect", [](ParticleSimulator* s) { s->setEffect(nullptr); }},
        {"resets the system", [](ParticleSimulator* s) { s->reset(); }},
        {"disables it", [](ParticleSimulator* s) { s->onDisable(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row's system passes its 0.01 duration on the first pass, so its stop callback
        // changes it in the middle of its own update.
        ParticleSimulator* other = system();
        other->set_emissionRate(1000);
        other->set_totalParticles(4);
        other->set_duration(0.01f);
        auto change = c.change;
        other->setStopCallback([other, change] { change(other); });
        other->reset();
        pass(0.0333f);
        pass(0.0333f);
        other->onDisable();
    }
    // The current autorelease pool is drained before the test ends.
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
}

TEST_F(Particles, LiveCountIsCappedSoIndicesNeverWrap) {
    ParticleSimulator* ps = system();
    // With this rate and a total of 20000, the first pass would exceed the live cap. The cap holds
    // the count at kMaxLiveParticles and logs one line over both passes.
    ps->set_emissionRate(1e9f);
    ps->set_totalParticles(20000);
    ps->set_startSize(0);
    ps->reset();
    renderertest::LogCapture log;
    pass(0.0333f);
    pass(0.0333f);
    const std::string out = log.take();
    EXPECT_EQ(ps->getParticleCount(), ParticleSimulator::kMaxLiveParticles);
    EXPECT_EQ(renderertest::countOf(out, "live particles at most"), 1u) << out;
    const size_t vertices = vertexCount();
    EXPECT_EQ(vertices, ParticleSimulator::kMaxLiveParticles * 4);
    uint16_t largest = 0;
    const uint16_t* idx = indices();
    // Every index must be below the vertex count. The largest being 65535 means the last quad's
    // top vertex, 4 * kMaxLiveParticles - 1, is exactly the last value a uint16 holds.
    for (size_t i = 0; i < ParticleSimulator::kMaxLiveParticles * 6; ++i) largest = std::max(largest, idx[i]);
    EXPECT_LT(largest, vertices);
    EXPECT_EQ(largest, 65535);
}

TEST_F(Particles, AFullVertexBufferMovesTheSystemToTheNextPair) {
    ParticleSimulator* first = system();
    ParticleSimulator* second = system();
    first->set_startSize(0);
    second->set_startSize(0);
    // 10000 zero-size quads make 40000 vertices per system; together 80000 exceeds 65535, so the
    // second system moves to pair 1.
    for (int i = 0; i < 10000; ++i) first->emitParticle(engine::Vec3(0, 0, 0));
    for (int i = 0; i < 10000; ++i) second->emitParticle(engine::Vec3(0, 0, 0));
    pass(0.0333f);
    EXPECT_EQ(mesh()->getBufferPos(), 1u);
    EXPECT_EQ(vertexCount(), 40000u) << "the second system alone, in pair 1";
    // The second system's indices restart at 0 because they address pair 1's own vertices.
    EXPECT_EQ(indices()[0], 0) << "its indices start at the pair's first vertex";
}

class ParticleFrames : public Particles {
protected:
    // The render flow's worker is turned off for these few nodes.
    ParticleFrames() { useWorker = false; }  // a few nodes: the flow's worker has nothing to split

    // The draws of one frame of the flow over `root`.
    size_t drawFrame(NodeProxy* root, float dt = 0.0333f) {
        // Only the frame's own GL calls are counted, so the result is that frame's draw count.
        gltrace::Recorder recorder;
        flow->render(root, dt, nullptr);
        return gltrace::count("glDrawElements");
    }
};

TEST_F(ParticleFrames, SystemsConsecutiveInTreeOrderMergeOnceTheManagerHasSorted) {
    Unit& unit = addUnit(8);
    NodeProxy* root = addNode(unit, 0);
    EffectVariant* effect = spriteEffect();
    NodeProxy* nodes[3];
    for (uint32_t i = 0; i < 3; ++i) nodes[i] = addNode(unit, i + 1, root, -8.0f + 8 * i, 0);
    // Registered in reverse tree order.
    ParticleSimulator* ps[3];
    // Registering in reverse tree order makes the first frames draw out of order, so draws cannot
    // merge until the manager has sorted.
    for (int i = 2; i >= 0; --i) {
        ps[i] = system(nodes[i], effect);
        ps[i]->set_startSize(4);
        ps[i]->setStartColor(255, 0, 0, 255);
        ps[i]->setEndColor(255, 0, 0, 255);
        ps[i]->emitParticle(engine::Vec3(-8.0f + 8 * i, 0, 0));  // at its node
    }
    std::vector<size_t> draws;
    for (int frame = 0; frame < 4; ++frame) draws.push_back(drawFrame(root));
    // Render orders come from the previous traversal, so the sort lands a frame late: frame 0
    // draws separately, and by frame 2 the three systems merge into one draw.
    EXPECT_EQ(draws[2], 1u) << "orders come from the previous traversal; the sort takes effect a frame later";
    EXPECT_EQ(draws[3], 1u);
    EXPECT_GT(draws[0], 1u);
    // Each system's quad sits at its node: red at -8, 0 and 8, the clear colour between.
    for (float x : {-8.0f, 0.0f, 8.0f}) EXPECT_EQ(at(x, 0).r, 255) << x;
    EXPECT_EQ(at(-4, 0).r, 0);
    EXPECT_EQ(at(4, 0).r, 0);
}

TEST_F(ParticleFrames, BothBufferPairsDrawTheirParticles) {
    Unit& unit = addUnit(8);
    NodeProxy* root = addNode(unit, 0);
    EffectVariant* effect = spriteEffect();
    NodeProxy* left = addNode(unit, 1, root, -8, 0);
    NodeProxy* right = addNode(unit, 2, root, 8, 0);
    ParticleSimulator* a = system(left, effect);
    ParticleSimulator* b = system(right, effect);
    for (ParticleSimulator* ps : {a, b}) {
        ps->setStartColor(0, 255, 0, 255);
        ps->setEndColor(0, 255, 0, 255);
        ps->set_startSize(2);
    }
    // 10,000 quads each: 80,000 vertices, so the right system lands in pair 1 at vertex 0.
    for (int i = 0; i < 10000; ++i) a->emitParticle(engine::Vec3(-8, 0, 0));
    for (int i = 0; i < 10000; ++i) b->emitParticle(engine::Vec3(8, 0, 0));
    // One untraced frame runs first; the checks are on the second frame.
    drawFrame(root);
    gltrace::Recorder recorder;
    flow->render(root, 0.0333f, nullptr);
    EXPECT_EQ(mesh()->getBufferPos(), 1u);
    EXPECT_EQ(gltrace::count("glDrawElements"), 2u) << "one draw per pair";
    size_t indexUploads = 0, vertexUploads = 0;
    for (const gltrace::Call& call : gltrace::calls()) {
        if (call.name != "glBufferSubData" && call.name != "glBufferData") continue;
        // 34963 is GL_ELEMENT_ARRAY_BUFFER and 34962 GL_ARRAY_BUFFER; vertex uploads are counted
        // only when their offset argument is 0.
        if (call.args.rfind("34963", 0) == 0) ++indexUploads;
        if (call.args.rfind("34962", 0) == 0 && call.args.find(", 0, ") != std::string::npos) ++vertexUploads;
    }
    EXPECT_EQ(indexUploads, 2u) << "one index upload per pair";
    EXPECT_GE(vertexUploads, 2u);
    EXPECT_EQ(at(-8, 0).g, 255);
    EXPECT_EQ(at(8, 0).g, 255);
    EXPECT_EQ(at(0, 0).g, 0);
}

// ---- Script classes ----

class ParticleScripts : public Particles {
protected:
    void SetUp() override {
        Particles::SetUp();
        se::Object* global = engine()->getGlobalObject();
        // The middleware and particle classes are registered on the global object so the scripts
        // below can construct them.
        ASSERT_TRUE(register_all_middleware(global));
        ASSERT_TRUE(register_all_particle(global));
    }
    static std::string stderrOf(const std::string& code) {
        testing::internal::CaptureStderr();
        // The try wrapper keeps a thrown error from escaping; the test reads the binding's message
        // from the captured stderr.
        engine()->evalString(("try { " + code + "; } catch (e) {}").c_str());
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(ParticleScripts, SettingsRoundTripAndCallbacksSeeTheirSystem) {
    eval(R"(
        var ps = new middleware.ParticleSimulator();
        ps.emissionRate = 12.5; ps.life = 0.01; ps.positionType = 2; ps.emitterMode = 1;
        ps.totalParticles = 4294967297; ps.rotationIsDir = true; ps.aspectRatio = 0.5;
        ps.updateUVs([0, 1, 1, 1, 0, 0, 1, 0]);
        ps.setGravity(1, 2, 3); ps.setStartColor(1, 2, 3, 4);
        ps.emitParticle({x: 1, y: 2, z: 0});
        var calls = [];
        ps.setFinishedCallback(function () { calls.push(this === ps); });
        ps.setStopCallback(5);  // not a function: cleared
    )");
    EXPECT_EQ(evalNumber("ps.emissionRate"), 12.5);
    EXPECT_EQ(evalNumber("ps.positionType * 10 + ps.emitterMode"), 21.0);
    // 4294967297 is 2^32 + 1, so as an unsigned 32-bit number it reads back as 1.
    EXPECT_EQ(evalNumber("ps.totalParticles"), 1.0) << "read back as an unsigned 32-bit number";
    // The system was never enabled from script, so active() is false.
    EXPECT_TRUE(evalBool("ps.rotationIsDir && !ps.active()"));
    EXPECT_EQ(evalNumber("ps.getParticleCount()"), 1.0);

    // Drive it natively: the finished callback runs with the system as this.
    se::Value psVal;
    engine()->getGlobalObject()->getProperty("ps", &psVal);
    ParticleSimulator* native = nullptr;
    ASSERT_TRUE(seval_to_native_ptr(psVal, &native));
    Unit& unit = addUnit(2);
    NodeProxy* node = addNode(unit, 0);
    node->setAssembler(keep(new CustomAssembler()));
    native->bindNodeProxy(node);
    native->setEffect(spriteEffect());
    native->onEnable();
    eval("ps.stop();");
    // The life is 0.01, so the one particle dies in the first pass; after stop() nothing more is
    // emitted, and finished fires once with `this` bound to ps.
    for (int i = 0; i < 3; ++i) pass(2);
    EXPECT_EQ(evalString("JSON.stringify(calls)"), "[true]");

    // A system whose callbacks close over it is still collected.
    eval("ps.onDisable(); ps = null;");
    native = nullptr;
    // The callbacks close over `other`, so system and closures form a cycle held only by
    // themselves; the live-object count must still drop once the pool is drained and collection
    // runs.
    eval(R"((function () {
        var other = new middleware.ParticleSimulator();
        other.setStopCallback(function () { other.stop(); });
        other.setFinishedCallback(function () { other.reset(); });
    })();)");
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
    const int before = se::Object::liveObjectCount();
    // Collection runs twice before the live-object count is compared.
    collect();
    collect();
    EXPECT_LT(se::Object::liveObjectCount(), before);
}

TEST_F(ParticleScripts, BadArgumentsAreRefusedWithTheirMessages) {
    struct Case {
        const char* code;
        const char* message;
    } cases[] = {
        {"new middleware.ParticleSimulator().setGravity(1, 2)", "wrong number of arguments: 2, was expecting 3"},
        {"new middleware.ParticleSimulator().bindNodeProxy(new middleware.Texture2D())", "Error processing arguments"},
        {"new middleware.ParticleSimulator().setEffect({})", "Error processing arguments"},
        {"new middleware.ParticleSimulator().updateUVs(5)", "Error processing arguments"},
        {"new middleware.ParticleSimulator().emitParticle('x')", "Error processing arguments"},
        {"new middleware.ParticleSimulator().setFinishedCallback()", "wrong number of arguments: 0, was expecting 1"},
        {"middleware.ParticleSimulator.prototype.reset.call(new middleware.Texture2D())", "Invalid Native Object"},
        {"Object.getOwnPropertyDescriptor(middleware.ParticleSimulator.prototype, 'life').get.call({})",
         "Invalid Native Object"},
        {"new middleware.ParticleSimulator().life = 'much'", "Error processing new value"},
        {"middleware.MiddlewareManager.getInstance().render()", "wrong number of arguments: 0, was expecting 1"},
        {"middleware.MiddlewareManager.prototype.update.call(new middleware.ParticleSimulator(), 1)",
         "Invalid Native Object"},
    };
    for (const Case& c : cases) {
        // Each row's call must fail with its message on stderr, not with an uncaught error.
        const std::string out = stderrOf(c.code);
        EXPECT_NE(out.find(c.message), std::string::npos) << c.code << "\n" << out;
    }
    // _ctor runs once the native is attached; the manager's statics work and its object dies with it.
    eval(R"(
        middleware.ParticleSimulator.prototype._ctor = function () { this.lifeAtCtor = this.life; this.life = 3; };
        var made = new middleware.ParticleSimulator();
        delete middleware.ParticleSimulator.prototype._ctor;
        var m = middleware.MiddlewareManager.getInstance();
        m.update(0.1); m.render(0.1);
        var same = m === middleware.MiddlewareManager.getInstance();
        var id = middleware.MiddlewareManager.generateModuleID();
        middleware.MiddlewareManager.destroyInstance();
    )");
    EXPECT_EQ(evalNumber("made.lifeAtCtor * 10 + made.life"), 3.0);
    EXPECT_TRUE(evalBool("same"));
    // After destroyInstance the script's handle no longer reaches a native manager.
    EXPECT_NE(stderrOf("m.update(0.1)").find("Invalid Native Object"), std::string::npos)
        << "the destroyed manager is out of reach";
}

// A float setting is a finite number: NaN is refused as a bad value, an infinity (or a number past what a
// float holds) with a log line naming the setting, and the system keeps the value it had.
TEST_F(ParticleScripts, SettingsThatAreNotFiniteAreRefused) {
    // Known finite values are set first, so each refused row can be checked against the value it
    // must keep.
    eval("var ps = new middleware.ParticleSimulator(); ps.life = 2; ps.lifeVar = 0.5; ps.emissionRate = 10;"
         "ps.startSize = 4; ps.aspectRatio = 2; ps.speed = 3;");
    struct Case {
        const char* setting;
        const char* value;
        const char* kept;
        // The values 1e39 and -1e300 are finite doubles but overflow a float, so they are logged
        // as inf and -inf.
        const char* printed;  // the log line's value; null: refused by the conversion, without a line
    } cases[] = {
        {"life", "Infinity", "2", "inf"},          {"lifeVar", "-Infinity", "0.5", "-inf"},
        {"emissionRate", "1e39", "10", "inf"},     {"startSize", "-1e300", "4", "-inf"},
        {"aspectRatio", "Infinity", "2", "inf"},   {"speed", "NaN", "3", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " = " + c.value);
        renderertest::LogCapture log;
        const std::string errors = stderrOf(std::string("ps.") + c.setting + " = " + c.value);
        const std::string printed = log.take();
        // Whatever the refusal path, the setting keeps its earlier value.
        EXPECT_EQ(evalNumber(std::string("ps.") + c.setting), std::stod(c.kept));
        if (c.printed) {
            EXPECT_NE(printed.find(std::string("W/particle: ParticleSimulator.") + c.setting + " = " + c.printed +
                                   " refused: a setting is a finite number"),
                      std::string::npos)
                << printed;
        } else {
            EXPECT_NE(errors.find("Error processing new value"), std::string::npos) << errors;
        }
    }
    // Finite values are taken as they are, negative and huge ones too.
    eval("ps.life = -1; ps.emissionRate = 3e38;");
    EXPECT_EQ(evalNumber("ps.life"), -1.0);
    // 3e38 fits a float, so it is stored and read back as its float rounding.
    EXPECT_EQ(evalNumber("ps.emissionRate"), static_cast<double>(3e38f));
}

// ---- The manager ----

class Recording : public engine::middleware::IMiddleware {
public:
    // All recorders share one log, so the order of entries is the order the manager called them.
    std::vector<std::string>* log;
    std::string name;
    // The manager sorts render passes by this value.
    uint32_t order = 0;
    std::function<void()> onUpdate, onRender;
    void update(float) override {
        log->push_back("u" + name);
        if (onUpdate) onUpdate();
    }
    void render(float) override {
        log->push_back("r" + name);
        if (onRender) onRender();
    }
    uint32_t getRenderOrder() const override { return order; }
};

// Changes made during a pass are applied when it ends. a's self-removal still lets b update, and
// the render skips a. c, added during b's render, first runs in the next update.
TEST(MiddlewareManagerPasses, ListsChangedDuringAPassTakeEffectAtItsEnd) {
    std::vector<std::string> log;
    Recording a, b, c;
    for (auto* r : {&a, &b, &c}) r->log = &log;
    a.name = "a";
    b.name = "b";
    c.name = "c";
    MiddlewareManager* m = MiddlewareManager::getInstance();
    m->addTimer(&a);
    m->addTimer(&b);
    a.onUpdate = [&] { m->removeTimer(&a); };
    b.onRender = [&] { m->addTimer(&c); };
    m->update(0);
    m->render(0);
    m->update(0);
    EXPECT_EQ(log, (std::vector<std::string>{"ua", "ub", "rb", "ub", "uc"}));

    // Orders 3, 5, 4: sorted for the next frame.
    log.clear();
    // b's hook is cleared so c is not added a second time.
    b.onRender = nullptr;
    m->addTimer(&a);
    a.onUpdate = nullptr;
    b.order = 3;
    c.order = 5;
    a.order = 4;
    // The first render runs in registration order, b, c, a. The second runs sorted by order: b 3,
    // a 4, c 5.
    m->render(0);
    m->render(0);
    EXPECT_EQ(log, (std::vector<std::string>{"rb", "rc", "ra", "rb", "ra", "rc"}));

    // Remove then add in one pass: unregistered after it.
    log.clear();
    // A removal and an add of the same recorder in one pass leave it pending removal. It is
    // skipped in that pass and gone afterwards, so a never renders.
    b.onRender = [&] {
        m->removeTimer(&a);
        m->addTimer(&a);
    };
    m->render(0);
    b.onRender = nullptr;
    m->render(0);
    EXPECT_EQ(log, (std::vector<std::string>{"rb", "rc", "rb", "rc"})) << "pending removal: skipped, then gone";

    // Destroying the manager from inside a pass is refused.
    renderertest::LogCapture capture;
    // c runs last in the pass, so the destroy request comes mid-pass. It is refused and logged,
    // and the manager remains the same instance.
    c.onRender = [&] { MiddlewareManager::destroyInstance(); };
    m->render(0);
    EXPECT_EQ(MiddlewareManager::getInstance(), m);
    EXPECT_NE(capture.take().find("cannot be destroyed during its render pass"), std::string::npos);
    c.onRender = nullptr;
    MiddlewareManager::destroyInstance();
}

}  // namespace
