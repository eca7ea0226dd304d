// Custom, mesh, tiled-map and 3D-particle assemblers: indices past the end of their lists, meshes whose
// data grows and shrinks, children drawn between tile pieces, particles and trails in two formats.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/MeshBuffer.h"
#include "engine/renderer/ModelBatcher.h"
#include "engine/renderer/TiledMapAssembler.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/gfx/support/Scene.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/SceneFixture.h"

using namespace engine;
using namespace engine::renderer;
using gfxtest::Rgba;
using gfxtest::Vertex;
using renderertest::LogCapture;
using renderertest::Rgba8;
using scenetest::SceneTest;
using scenetest::Unit;
using testing::HasSubstr;
using TypedArrayType = se::Object::TypedArrayType;

namespace {

using gfxtest::kBlack, gfxtest::kRed, gfxtest::kGreen, gfxtest::kBlue;

std::vector<Vertex> quadVertices(float x0, float y0, float x1, float y1, Rgba8 c) {
    return {{x0, y0, 0, 0, c.r, c.g, c.b, c.a},
            {x1, y0, 1, 0, c.r, c.g, c.b, c.a},
            {x0, y1, 0, 1, c.r, c.g, c.b, c.a},
            {x1, y1, 1, 1, c.r, c.g, c.b, c.a}};
}

std::vector<uint16_t> quadIndices(uint16_t base) {
    return {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 1), uint16_t(base + 3), uint16_t(base + 2)};
}

class CustomTest : public SceneTest {
protected:
    se::Object* floats(const std::vector<Vertex>& vertices) {
        se::Object* a = typedArray(TypedArrayType::FLOAT32, vertices.size() * sizeof(Vertex));
        memcpy(dataOf<uint8_t>(a), vertices.data(), vertices.size() * sizeof(Vertex));
        return a;
    }
    se::Object* shorts(const std::vector<uint16_t>& indices) {
        se::Object* a = typedArray(TypedArrayType::UINT16, indices.size() * 2);
        memcpy(dataOf<uint8_t>(a), indices.data(), indices.size() * 2);
        return a;
    }
};

}  // namespace

TEST_F(CustomTest, IndicesPastTheListsLogAndChangeNothing) {
    auto* custom = keep(new CustomAssembler());
    auto* mesh = keep(new MeshAssembler());
    VertexBuffer* vb = keep(gfxtest::makeVertexBuffer(gfxtest::quad(-1, -1, 1, 1)));
    LogCapture log;
    custom->updateIABuffer(0, vb, nullptr);
    custom->updateIABuffer(2, vb, nullptr);
    custom->updateIARange(3, 0, 6);
    custom->updateEffect(1, spriteEffect());
    mesh->updateIAData(4, VertexFormat::formatPosUvColor, floats(quadVertices(0, 0, 1, 1, {1, 1, 1, 1})),
                       shorts(quadIndices(0)));
    const std::string text = log.take();
    EXPECT_THAT(text, HasSubstr("CustomAssembler:updateIA index:2 is out of range"));
    EXPECT_THAT(text, HasSubstr("CustomAssembler:updateIA index:3 is out of range"));
    EXPECT_THAT(text, HasSubstr("CustomAssembler:updateEffect index:1 out of range"));
    EXPECT_THAT(text, HasSubstr("CustomAssembler:updateIA index:4 is out of range"));
    EXPECT_EQ(custom->getIACount(), 1u);
    EXPECT_EQ(custom->getEffectCount(), 0u);
    EXPECT_EQ(mesh->getIACount(), 0u);
    // Replacing an effect with itself keeps it alive.
    EffectVariant* effect = spriteEffect();
    custom->updateEffect(0, effect);
    const unsigned count = effect->getReferenceCount();
    custom->updateEffect(0, effect);
    EXPECT_EQ(effect->getReferenceCount(), count);
}

// A mesh updated with larger data grows its buffers; updated with smaller data it draws only what it holds
// now. Indices at or past its vertex count are refused.
TEST_F(CustomTest, MeshGrownThenShrunk) {
    Unit& unit = addUnit(1);
    NodeProxy* root = addNode(unit, 0);
    auto* mesh = keep(new MeshAssembler());
    mesh->updateEffect(0, spriteEffect());
    root->setAssembler(mesh);

    std::vector<Vertex> two = quadVertices(-10, -2, -6, 2, {255, 0, 0, 255});
    const std::vector<Vertex> right = quadVertices(6, -2, 10, 2, {0, 255, 0, 255});
    two.insert(two.end(), right.begin(), right.end());
    std::vector<uint16_t> both = quadIndices(0);
    const std::vector<uint16_t> second = quadIndices(4);
    both.insert(both.end(), second.begin(), second.end());

    mesh->updateIAData(0, VertexFormat::formatPosUvColor, floats(quadVertices(-10, -2, -6, 2, {255, 0, 0, 255})),
                       shorts(quadIndices(0)));
    frame(root);
    EXPECT_EQ(at(-8, 0), kRed);
    EXPECT_EQ(at(8, 0), kBlack);
    mesh->updateIAData(0, VertexFormat::formatPosUvColor, floats(two), shorts(both));
    frame(root);
    EXPECT_EQ(at(-8, 0), kRed);
    EXPECT_EQ(at(8, 0), kGreen);
    mesh->updateIAData(0, VertexFormat::formatPosUvColor, floats(quadVertices(-10, -2, -6, 2, {0, 0, 255, 255})),
                       shorts(quadIndices(0)));
    frame(root);
    EXPECT_EQ(at(-8, 0), kBlue);
    EXPECT_EQ(at(8, 0), kBlack);  // the old second quad is still in the buffers, not drawn
    EXPECT_EQ(mesh->getIA(0)->getCount(), 6);

    LogCapture log;
    mesh->updateIAData(0, VertexFormat::formatPosUvColor, floats(quadVertices(-10, -2, -6, 2, {255, 255, 255, 255})),
                       shorts(quadIndices(1)));  // names vertex 4 of 4
    EXPECT_THAT(log.take(), HasSubstr("index 4 at 4 is not below its 4 vertices"));
    frame(root);
    EXPECT_EQ(at(-8, 0), kBlue);
}

// Children listed for piece 2 draw between pieces 1 and 2; those listed for the piece count after the last
// piece; neither is drawn again by the traversal.
TEST_F(CustomTest, TiledMapDrawsChildrenBetweenPieces) {
    Unit& unit = addUnit(4);
    NodeProxy* root = addNode(unit, 0);
    auto* tiles = keep(new TiledMapAssembler());
    tiles->setVertexFormat(VertexFormat::formatPosUvColor);
    auto* datas = keep(new RenderDataList());
    const float xs[3] = {-12, -4, 4};
    for (int i = 0; i < 3; ++i) {
        datas->updateMesh(static_cast<uint32_t>(i), floats(quadVertices(xs[i], -4, xs[i] + 8, 4, {255, 0, 0, 255})),
                          shorts(quadIndices(0)));
        tiles->updateEffect(i, spriteEffect(nullptr, false, 1));
    }
    tiles->setRenderDataList(datas);
    root->setAssembler(tiles);
    // A child over pieces 1 and 2 (x -2..6), and one over piece 2's right end (x 10..14).
    NodeProxy* between = addNode(unit, 1, root, 2, 0);
    sprite(between, -4, -2, 4, 2, {0, 255, 0, 255}, spriteEffect(nullptr, false, 2));
    NodeProxy* after = addNode(unit, 2, root, 12, 0);
    sprite(after, -2, -2, 2, 2, {0, 0, 255, 255}, spriteEffect(nullptr, false, 2));
    NodeProxy* plain = addNode(unit, 3, root, 0, 8);
    sprite(plain, -1, -1, 1, 1, {255, 255, 255, 255}, spriteEffect(nullptr, false, 1));
    tiles->updateNodes(2, {"n0_1", "missing"});
    tiles->updateNodes(3, {"n0_2"});

    gltrace::Recorder trace;
    frame(root);
    EXPECT_EQ(at(-2, 0), kGreen);  // over piece 1
    EXPECT_EQ(at(5, 0), kRed);     // piece 2 over the child
    EXPECT_EQ(at(11, 0), kBlue);   // after the last piece
    EXPECT_EQ(at(0, 8), (Rgba{255, 255, 255, 255}));
    // Pieces 0-1, the green child, piece 2, the blue child, the plain child: five batches, nothing twice.
    EXPECT_EQ(gltrace::count("glDrawElements"), 5u);
    EXPECT_FALSE(between->isVisitEnabled());

    tiles->clearNodes(2);
    between->enableVisit(true);
    gltrace::start();
    frame(root);
    EXPECT_EQ(at(5, 0), kGreen);  // drawn by the traversal, after the tiles
    EXPECT_EQ(at(-2, 0), kGreen);
}

// Record 0 is particles in the main format, the others trails in the trail format, both copied as they
// are (no transform).
TEST_F(CustomTest, ParticlesAndTrailsInTwoFormats) {
    Unit& unit = addUnit(1);
    NodeProxy* root = addNode(unit, 0, nullptr, 5, 5);
    auto* particles = keep(new Particle3DAssembler());
    particles->setVertexFormat(VertexFormat::formatPosUvColor);
    particles->setTrailVertexFormat(VertexFormat::formatPosUvColorColor0);
    auto* datas = keep(new RenderDataList());
    datas->updateMesh(0, floats(quadVertices(-2, -2, 2, 2, {255, 0, 0, 255})), shorts(quadIndices(0)));
    se::Object* trail = typedArray(TypedArrayType::FLOAT32, 4 * 24);
    const float corners[4][2] = {{8, -14}, {12, -14}, {8, -10}, {12, -10}};
    for (int v = 0; v < 4; ++v) {
        memcpy(dataOf<uint8_t>(trail) + v * 24, corners[v], 8);
        const uint8_t colors[8] = {0, 255, 0, 255, 0, 0, 0, 0};
        memcpy(dataOf<uint8_t>(trail) + v * 24 + 16, colors, 8);
    }
    datas->updateMesh(1, trail, shorts(quadIndices(0)));
    particles->setRenderDataList(datas);
    particles->updateEffect(0, spriteEffect());
    particles->updateEffect(1, spriteEffect());
    root->setAssembler(particles);
    frame(root);
    EXPECT_EQ(at(0, 0), kRed);  // where the data says, not at the node
    EXPECT_EQ(at(5, 5), kBlack);
    const float* trailCopy =
        reinterpret_cast<const float*>(flow->getBatcher()->getBuffer(VertexFormat::formatPosUvColorColor0)->getVertexData());
    EXPECT_FLOAT_EQ(trailCopy[0], 8);
    EXPECT_FLOAT_EQ(trailCopy[1], -14);
}
