// The model batcher and its mesh buffers, with draws and state calls counted by the GL trace: which
// pieces merge, the 65,535-vertex limit of a buffer pair, pooled models, custom input assemblers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/MeshBuffer.h"
#include "engine/renderer/Model.h"
#include "engine/renderer/Scene.h"
#include "engine/renderer/ModelBatcher.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/gfx/support/Scene.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/SceneFixture.h"

using namespace engine;
using namespace engine::renderer;
using gfxtest::Rgba;
using gfxtest::Vertex;
using renderertest::LogCapture;
using scenetest::SceneTest;
using scenetest::Unit;
using renderertest::Rgba8;
using testing::HasSubstr;
using TypedArrayType = se::Object::TypedArrayType;

namespace {

using gfxtest::kBlack, gfxtest::kRed, gfxtest::kGreen;

class BatchingTest : public SceneTest {
protected:
    // A render-data assembler with one mesh per record (vertices of the 20-byte format, 16-bit indices).
    Assembler* meshes(NodeProxy* node, const std::vector<std::vector<Vertex>>& vertices,
                      const std::vector<std::vector<uint16_t>>& indices, EffectVariant* effect) {
        auto* assembler = keep(new Assembler());
        assembler->setVertexFormat(VertexFormat::formatPosUvColor);
        auto* datas = keep(new RenderDataList());
        for (size_t i = 0; i < vertices.size(); ++i) {
            se::Object* v = typedArray(TypedArrayType::FLOAT32, vertices[i].size() * sizeof(Vertex));
            memcpy(dataOf<uint8_t>(v), vertices[i].data(), vertices[i].size() * sizeof(Vertex));
            se::Object* x = typedArray(TypedArrayType::UINT16, indices[i].size() * 2);
            memcpy(dataOf<uint8_t>(x), indices[i].data(), indices[i].size() * 2);
            datas->updateMesh(static_cast<uint32_t>(i), v, x);
            assembler->updateEffect(static_cast<int32_t>(i), effect);
        }
        assembler->setRenderDataList(datas);
        if (node) node->setAssembler(assembler);
        return assembler;
    }

    // Four vertices of a quad and its six indices.
    static std::vector<Vertex> quadVertices(float x0, float y0, float x1, float y1, Rgba8 c) {
        return {{x0, y0, 0, 0, c.r, c.g, c.b, c.a},
                {x1, y0, 1, 0, c.r, c.g, c.b, c.a},
                {x0, y1, 0, 1, c.r, c.g, c.b, c.a},
                {x1, y1, 1, 1, c.r, c.g, c.b, c.a}};
    }
    static std::vector<uint16_t> quadIndices(uint16_t base = 0) {
        return {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 1), uint16_t(base + 3),
                uint16_t(base + 2)};
    }

    size_t drawsOf(NodeProxy* root) {
        gltrace::Recorder trace;
        frame(root);
        return gltrace::count("glDrawElements") + gltrace::count("glDrawArrays");
    }
};

}  // namespace

TEST_F(BatchingTest, PiecesMergeWhileHashMaskAndModelModeAllow) {
    struct Case {
        const char* name;
        double secondHash;
        uint32_t secondMask;
        bool secondUsesModel;
        size_t draws;
    } cases[] = {
        {"same hash and mask", 1, 1, false, 1},
        {"model mode", 1, 1, true, 2},
        {"other culling mask", 1, 3, false, 2},
        {"other hash", 2, 1, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit& unit = addUnit(3);
        NodeProxy* root = addNode(unit, 0);
        NodeProxy* a = addNode(unit, 1, root, -6, 0);
        NodeProxy* b = addNode(unit, 2, root, 6, 0);
        sprite(a, -2, -2, 2, 2, {255, 0, 0, 255}, spriteEffect(nullptr, false, 1));
        SimpleSprite2D* second = sprite(b, -2, -2, 2, 2, {0, 255, 0, 255}, spriteEffect(nullptr, false, c.secondHash));
        second->setUseModel(c.secondUsesModel);
        unit.cullingMask[2] = c.secondMask;
        EXPECT_EQ(drawsOf(root), c.draws);
        EXPECT_EQ(at(-6, 0), kRed);
        EXPECT_EQ(at(6, 0), kGreen);  // in model mode the positions stay local: drawn once, at the node
        EXPECT_EQ(flow->getBatcher()->getModelCount(), c.draws);
        unit.commonWords[1] = 0;
    }
}

// A batch in model mode keeps its own node (whose world matrix it draws with), whatever the batch before it
// was; the vertex formats that key the mesh buffers are kept by the batcher.
TEST_F(BatchingTest, ModelModeBatchesKeepTheirNodeAndFormatsStayAlive) {
    Unit& unit = addUnit(3);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* flat = addNode(unit, 1, root, -6, 0);
    NodeProxy* modelled = addNode(unit, 2, root, 6, 0);
    sprite(flat, -1, -1, 1, 1, {255, 0, 0, 255}, spriteEffect(nullptr, false, 1));
    auto* format = new VertexFormat({{"a_position", 2, GL_FLOAT, false}, {"a_uv0", 2, GL_FLOAT, false},
                                     {"a_color", 4, GL_UNSIGNED_BYTE, true}});
    SimpleSprite2D* second = sprite(modelled, -1, -1, 1, 1, {0, 255, 0, 255}, spriteEffect(nullptr, false, 1));
    second->setVertexFormat(format);
    second->setUseModel(true);
    frame(root);  // matrices
    ModelBatcher* batcher = flow->getBatcher();
    batcher->startBatch();
    NodeProxy::render(root, batcher, scene.get());
    batcher->terminateBatch();
    ASSERT_EQ(scene->getModels().size(), 2u);
    EXPECT_EQ(scene->getModels()[0]->getNode(), nullptr);
    EXPECT_EQ(scene->getModels()[1]->getNode(), modelled);
    EXPECT_FLOAT_EQ(scene->getModels()[1]->getWorldMatrix().m[12], 6);
    scene->clearModels();

    // Our references go; the batcher keeps the format its buffer is filed under (the map, the mesh buffer
    // and its GL vertex buffer each hold one).
    second->setVertexFormat(VertexFormat::formatPosUvColor);
    format->release();
    EXPECT_EQ(format->getReferenceCount(), 3u);
    frame(root);
    EXPECT_EQ(at(6, 0), kGreen);
}

// A hundred merged sprites cost one draw and the GL calls of one sprite: no state call between the pieces.
TEST_F(BatchingTest, MergedPiecesAddNoGlCalls) {
    Unit& unit = addUnit(101);
    NodeProxy* root = addNode(unit, 0);
    EffectVariant* effect = spriteEffect();
    NodeProxy* first = addNode(unit, 1, root, 0, 0);
    sprite(first, -1, -1, 1, 1, {255, 255, 255, 255}, effect);
    frame(root);  // programs made, buffers grown
    // The calls from the clear to the draw: state, uniforms, the draw.
    auto drawCalls = [] {
        std::vector<std::string> names = gltrace::names();
        auto clear = std::find(names.begin(), names.end(), "glClearColor");
        return std::vector<std::string>(clear, names.end());
    };
    std::vector<std::string> one;
    {
        gltrace::Recorder trace;
        frame(root);
        one = drawCalls();
    }
    for (uint32_t i = 2; i <= 100; ++i) sprite(addNode(unit, i, root, 0.1f * i - 5, 0), -1, -1, 1, 1, {255, 255, 255, 255}, effect);
    frame(root);
    gltrace::Recorder trace;
    frame(root);
    EXPECT_EQ(drawCalls(), one);
    EXPECT_EQ(gltrace::count("glDrawElements"), 1u);
}

// The 65,536th vertex of a frame goes to a second buffer pair: two draws, both pieces right.
TEST_F(BatchingTest, VertexPast65535StartsASecondPair) {
    Unit& unit = addUnit(2);
    NodeProxy* root = addNode(unit, 0);
    struct Case {
        size_t filler;  // vertices drawn by nothing, ahead of the two quads
        size_t draws;
    } cases[] = {{65535 - 8, 1}, {65536 - 8, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filler);
        std::vector<Vertex> big = quadVertices(-10, -2, -6, 2, {255, 0, 0, 255});
        big.resize(c.filler + 4, Vertex{1000, 1000, 0, 0, 0, 0, 0, 0});
        NodeProxy* node = addNode(unit, 1, root);
        Assembler* a = meshes(node, {big, quadVertices(6, -2, 10, 2, {0, 255, 0, 255})}, {quadIndices(), quadIndices()},
                              spriteEffect());
        (void)a;
        EXPECT_EQ(drawsOf(root), c.draws);
        EXPECT_EQ(at(-8, 0), kRed);
        EXPECT_EQ(at(8, 0), kGreen);
        MeshBuffer* buffer = flow->getBatcher()->getBuffer(VertexFormat::formatPosUvColor);
        EXPECT_EQ(buffer->getBufferPos(), c.draws - 1);
        node->destroyImmediately();
    }
}

// Mesh buffer requests: the switch at the limit, growth by doubling, refusals with a log line.
TEST_F(BatchingTest, MeshBufferRequests) {
    ModelBatcher* batcher = flow->getBatcher();
    batcher->startBatch();
    MeshBuffer* buffer = batcher->getBuffer(VertexFormat::formatPosUvColor);
    MeshBuffer::OffsetInfo at;
    ASSERT_TRUE(buffer->request(65450, 6, &at));
    ASSERT_TRUE(buffer->request(85, 6, &at));  // exactly 65,535: same pair
    EXPECT_EQ(buffer->getBufferPos(), 0u);
    EXPECT_EQ(at.vertexOffset, 65450u);
    ASSERT_TRUE(buffer->request(1, 3, &at));
    EXPECT_EQ(buffer->getBufferPos(), 1u);
    EXPECT_EQ(at.vertexOffset, 0u);
    EXPECT_EQ(at.vertexByteOffset, 0u);
    EXPECT_EQ(at.indexOffset, 0u);

    buffer->reset();
    EXPECT_EQ(buffer->getBufferPos(), 0u);
    EXPECT_EQ(buffer->getByteOffset(), 0u);

    MeshBuffer* fresh = batcher->getBuffer(VertexFormat::formatPosUvColorColor0);  // 24-byte vertices
    const size_t words = fresh->getVertexDataCapacity();
    ASSERT_TRUE(fresh->request(static_cast<uint32_t>(words * 4 / 24) + 1, 0, &at));  // one vertex over: doubled once
    EXPECT_EQ(fresh->getVertexDataCapacity(), words * 2);
    const size_t indices = fresh->getIndexDataCapacity();
    ASSERT_TRUE(fresh->request(3, static_cast<uint32_t>(indices * 5), &at));  // five times: doubled three times
    EXPECT_EQ(fresh->getIndexDataCapacity(), indices * 8);

    {
        LogCapture log;
        EXPECT_FALSE(buffer->request(65536, 6, &at));
        EXPECT_THAT(log.take(), HasSubstr("a piece of 65536 vertices is refused"));
    }
    auto* wide = keep(new VertexFormat({{"a_position", 2, GL_FLOAT, false}, {"a_wide", 20000, GL_FLOAT, false}}));
    MeshBuffer* large = batcher->getBuffer(wide);
    {
        LogCapture log;
        EXPECT_FALSE(large->request(60000, 0, &at));  // 60,000 x 80,008 bytes
        EXPECT_THAT(log.take(), HasSubstr("its size passes 32 bits"));
    }
    batcher->terminateBatch();
}

// More batches than pooled models: the pool grows and later frames reuse it.
TEST_F(BatchingTest, ModelPoolGrowsOnceAndIsReused) {
    Unit& unit = addUnit(21);
    NodeProxy* root = addNode(unit, 0);
    for (uint32_t i = 1; i <= 20; ++i)
        sprite(addNode(unit, i, root, static_cast<float>(i) - 10, 0), 0, 0, 1, 1, {255, 255, 255, 255},
               spriteEffect(nullptr, false, i % 2));
    EXPECT_EQ(drawsOf(root), 20u);
    EXPECT_EQ(flow->getBatcher()->getModelPoolSize(), 20u);
    EXPECT_EQ(drawsOf(root), 20u);
    EXPECT_EQ(flow->getBatcher()->getModelPoolSize(), 20u);
    EXPECT_TRUE(scene->getModels().empty());  // the scene keeps none of them between frames
}

// Custom input assemblers: input assembler 0 continuing the batch's range in the same buffers extends it;
// input assemblers 1 and up always start a batch; a count of -1 draws the rest of the index buffer.
// Switching between custom and render-data pieces closes the pending batch of the other kind.
TEST_F(BatchingTest, CustomInputAssemblersMergeByRange) {
    std::vector<Vertex> v = quadVertices(-8, -2, -4, 2, {255, 0, 0, 255});
    const std::vector<Vertex> right = quadVertices(4, -2, 8, 2, {0, 255, 0, 255});
    v.insert(v.end(), right.begin(), right.end());
    std::vector<uint16_t> ix = quadIndices(0);
    const std::vector<uint16_t> second = quadIndices(4);
    ix.insert(ix.end(), second.begin(), second.end());
    VertexBuffer* vb = keep(gfxtest::makeVertexBuffer(v));
    auto* ib = keep(new IndexBuffer());
    ib->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, ix.data(), ix.size() * 2, static_cast<uint32_t>(ix.size()));

    Unit& unit = addUnit(4);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* n1 = addNode(unit, 1, root);
    NodeProxy* n2 = addNode(unit, 2, root);
    EffectVariant* effect = spriteEffect();
    auto* c1 = keep(new CustomAssembler());
    c1->updateIABuffer(0, vb, ib);
    c1->updateIARange(0, 0, 6);
    c1->updateEffect(0, effect);
    n1->setAssembler(c1);
    auto* c2 = keep(new CustomAssembler());
    c2->updateIABuffer(0, vb, ib);
    c2->updateIARange(0, 6, -1);  // the rest of the index buffer
    c2->updateEffect(0, effect);
    n2->setAssembler(c2);
    EXPECT_EQ(drawsOf(root), 1u);
    EXPECT_EQ(at(-6, 0), kRed);
    EXPECT_EQ(at(6, 0), kGreen);

    c2->updateIARange(0, 7, -1);  // no longer continues the range
    EXPECT_EQ(drawsOf(root), 2u);
    c2->updateIARange(0, 6, -1);
    c1->updateIABuffer(1, vb, ib);  // a second input assembler always starts its own batch
    c1->updateIARange(1, 6, 6);
    c1->updateEffect(1, effect);
    EXPECT_EQ(drawsOf(root), 3u);

    // A sprite between them closes the custom batch, and the custom one closes the sprite's.
    NodeProxy* n3 = addNode(unit, 3, root, 0, 8);
    sprite(n3, -1, -1, 1, 1, {0, 0, 255, 255}, effect);
    unit.zOrder[3] = -1;
    unit.dirty[0] |= NodeFlag::REORDER_CHILDREN;
    c1->reset();  // nothing in use: getIA(0) is null until the next update
    EXPECT_EQ(c1->getIA(0), nullptr);
    c1->updateIABuffer(0, vb, ib);
    c1->updateIARange(0, 0, 6);
    EXPECT_EQ(drawsOf(root), 2u);  // the sprite's batch, closed by c1; then c1 and c2 merged
    EXPECT_EQ(at(0, 8), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(at(-6, 0), kRed);
    EXPECT_EQ(at(6, 0), kGreen);
}
