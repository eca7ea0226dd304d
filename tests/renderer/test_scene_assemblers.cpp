// Render-data and sprite assemblers: records whose ranges or indices leave their meshes, positions in
// 2D and 3D formats, opacity applied from the colours scripts wrote, sprites made again after hiding,
// sliced grids and refused vertex formats.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/renderer/MeshBuffer.h"
#include "engine/renderer/ModelBatcher.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/gfx/support/Scene.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/SceneFixture.h"

using namespace engine;
using namespace engine::renderer;
using gfxtest::Rgba;
using gfxtest::Vertex;
using renderertest::countOf;
using renderertest::LogCapture;
using renderertest::Rgba8;
using scenetest::SceneTest;
using scenetest::Unit;
using testing::HasSubstr;
using TypedArrayType = se::Object::TypedArrayType;

namespace {

using gfxtest::kBlack, gfxtest::kRed, gfxtest::kGreen;

class AssemblerTest : public SceneTest {
protected:
    // Meshes of raw bytes (vertices of `stride` bytes) and 16-bit indices, one per record.
    Assembler* rawMeshes(NodeProxy* node, VertexFormat* format, const std::vector<std::vector<uint8_t>>& vertices,
                         const std::vector<std::vector<uint16_t>>& indices, EffectVariant* effect,
                         Assembler* assembler = nullptr) {
        if (!assembler) assembler = keep(new Assembler());
        assembler->setVertexFormat(format);
        auto* datas = keep(new RenderDataList());
        for (size_t i = 0; i < vertices.size(); ++i) {
            se::Object* v = typedArray(TypedArrayType::FLOAT32, vertices[i].size());
            memcpy(dataOf<uint8_t>(v), vertices[i].data(), vertices[i].size());
            se::Object* x = typedArray(TypedArrayType::UINT16, indices[i].size() * 2);
            memcpy(dataOf<uint8_t>(x), indices[i].data(), indices[i].size() * 2);
            datas->updateMesh(static_cast<uint32_t>(i), v, x);
            assembler->updateEffect(static_cast<int32_t>(i), effect);
        }
        assembler->setRenderDataList(datas);
        if (node) node->setAssembler(assembler);
        return assembler;
    }
    static std::vector<uint8_t> bytesOf(const std::vector<Vertex>& vertices) {
        std::vector<uint8_t> bytes(vertices.size() * sizeof(Vertex));
        memcpy(bytes.data(), vertices.data(), bytes.size());
        return bytes;
    }
    static std::vector<Vertex> quadVertices(float x0, float y0, float x1, float y1, Rgba8 c) {
        return {{x0, y0, 0, 0, c.r, c.g, c.b, c.a},
                {x1, y0, 1, 0, c.r, c.g, c.b, c.a},
                {x0, y1, 0, 1, c.r, c.g, c.b, c.a},
                {x1, y1, 1, 1, c.r, c.g, c.b, c.a}};
    }
    // The batcher's copy of this frame's vertices for a format.
    uint8_t* copied(VertexFormat* format) { return flow->getBatcher()->getBuffer(format)->getVertexData(); }
};

}  // namespace

// A record whose ranges leave its mesh, or whose indices leave its vertex range, is skipped with one log
// line however many frames it stays so; the other records draw.
TEST_F(AssemblerTest, BadRecordsAreSkippedWithOneLineEach) {
    const std::vector<uint16_t> quad = {0, 1, 2, 1, 3, 2};
    struct Case {
        const char* name;
        int meshIndex, vStart, vCount, iStart, iCount;
        std::vector<uint16_t> indices;
        const char* message;
    } cases[] = {
        {"no such mesh", 5, 0, -1, 0, -1, quad, "mesh 5 does not exist"},
        {"vertices start past the mesh", -1, 10, -1, 0, -1, quad, "range starts past its mesh"},
        {"vertices past the mesh", -1, 2, 4, 0, -1, quad, "range leaves its mesh"},
        {"negative count", -1, 0, -2, 0, -1, quad, "negative range"},
        {"indices past the mesh", -1, 0, -1, 2, 5, quad, "range leaves its mesh"},
        {"index past the vertices", -1, 0, -1, 0, -1, {0, 1, 2, 1, 4, 2}, "index 4 at 4 is outside its vertices 0+4"},
        {"index below the start", -1, 1, 3, 0, -1, {1, 2, 3, 0, 2, 3}, "index 0 at 3 is outside its vertices 1+3"},
        {"far index", -1, 0, -1, 0, -1, {0, 1, 2, 1, 65535, 2}, "index 65535"},
    };
    Unit& unit = addUnit(static_cast<uint32_t>(std::size(cases)) + 1);
    NodeProxy* root = addNode(unit, 0);
    EffectVariant* effect = spriteEffect();
    uint32_t slot = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeProxy* node = addNode(unit, slot++, root);
        Assembler* a = rawMeshes(node, VertexFormat::formatPosUvColor,
                                 {bytesOf(quadVertices(-10, -2, -4, 2, {255, 0, 0, 255})),
                                  bytesOf(quadVertices(4, -2, 10, 2, {0, 255, 0, 255}))},
                                 {c.indices, quad}, effect);
        a->updateMeshIndex(0, c.meshIndex);
        a->updateVerticesRange(0, c.vStart, c.vCount);
        a->updateIndicesRange(0, c.iStart, c.iCount);
        LogCapture log;
        frame(root);
        frame(root);
        const std::string text = log.take();
        EXPECT_EQ(countOf(text, "record 0 skipped"), 1u) << text;
        EXPECT_THAT(text, HasSubstr(c.message));
        EXPECT_EQ(at(-7, 0), kBlack);
        EXPECT_EQ(at(7, 0), kGreen);
        node->destroyImmediately();
    }
    // Record and mesh indices past 65,535 are refused, not grown into.
    auto* a = keep(new Assembler());
    auto* list = keep(new RenderDataList());
    LogCapture log;
    a->updateEffect(70000, effect);
    a->updateVerticesRange(-1, 0, 4);
    list->updateMesh(65536, nullptr, nullptr);
    const std::string text = log.take();
    EXPECT_EQ(a->getIACount(), 0u);
    EXPECT_EQ(list->size(), 0u);
    EXPECT_THAT(text, HasSubstr("record index 70000 is refused"));
    EXPECT_THAT(text, HasSubstr("record index -1 is refused"));
    EXPECT_THAT(text, HasSubstr("mesh index 65536 is refused"));
}

// Positions become world positions in the copy; a 2D format keeps the word after y (here u), a 3D format
// is transformed as points.
TEST_F(AssemblerTest, PositionsIn2DAnd3DFormats) {
    Unit& unit = addUnit(2);
    NodeProxy* root = addNode(unit, 0, nullptr, 3, 4);
    setScale(unit, 0, 2, 2, 2);
    unit.is3D[0] = 1;
    setPosition(unit, 0, 3, 4, 5);
    Assembler* flat = rawMeshes(root, VertexFormat::formatPosUvColor, {bytesOf(quadVertices(1, 1, 2, 2, {9, 9, 9, 9}))},
                                {{0, 1, 2}}, spriteEffect());
    (void)flat;
    frame(root);
    const float* v = reinterpret_cast<const float*>(copied(VertexFormat::formatPosUvColor));
    EXPECT_FLOAT_EQ(v[0], 5);  // 2 x 1 + 3
    EXPECT_FLOAT_EQ(v[1], 6);
    EXPECT_FLOAT_EQ(v[2], 0);  // u of vertex 0, untouched
    EXPECT_FLOAT_EQ(v[5], 7);  // vertex 1: x = 2 x 2 + 3
    EXPECT_FLOAT_EQ(v[7], 1);  // its u

    auto* format3 = keep(new VertexFormat({{"a_position", 3, GL_FLOAT, false}, {"a_color", 4, GL_UNSIGNED_BYTE, true}}));
    NodeProxy* deep = addNode(unit, 1, root);
    unit.is3D[1] = 1;
    const float points[2][4] = {{1, 2, 3, 0}, {-1, 0, 1, 0}};
    std::vector<uint8_t> bytes(sizeof points);
    memcpy(bytes.data(), points, sizeof points);
    rawMeshes(deep, format3, {bytes}, {{0, 1, 0}}, spriteEffect());
    frame(root);
    const float* p = reinterpret_cast<const float*>(copied(format3));
    EXPECT_FLOAT_EQ(p[0], 5);   // 2 x 1 + 3
    EXPECT_FLOAT_EQ(p[1], 8);   // 2 x 2 + 4
    EXPECT_FLOAT_EQ(p[2], 11);  // 2 x 3 + 5
    EXPECT_FLOAT_EQ(p[4], 1);
}

// Opacity is applied to the copy from the bytes scripts wrote: a fade there and back restores the colours.
// Premultiplied effects (source factor GL_ONE) scale the colour bytes, others only set alpha.
TEST_F(AssemblerTest, OpacityFadesRoundTrip) {
    Unit& unit = addUnit(3);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* pre = addNode(unit, 1, root);
    NodeProxy* plain = addNode(unit, 2, root, 8, 0);
    SimpleSprite2D* premultiplied = sprite(pre, -2, -2, 2, 2, {200, 100, 50, 255}, spriteEffect(nullptr, true, 1));
    sprite(plain, -2, -2, 2, 2, {200, 100, 50, 255}, spriteEffect(nullptr, false, 2));
    struct Step {
        uint8_t opacity;
        Rgba8 pre, plain;
    } steps[] = {
        {255, {200, 100, 50, 255}, {200, 100, 50, 255}},
        {128, {100, 50, 25, 128}, {200, 100, 50, 128}},
        {255, {200, 100, 50, 255}, {200, 100, 50, 255}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.opacity));
        setOpacity(unit, 0, s.opacity);
        frame(root);
        const uint8_t* out = copied(VertexFormat::formatPosUvColor);
        for (int v = 0; v < 4; ++v) {
            EXPECT_EQ(0, memcmp(out + v * 20 + 16, &s.pre, 4)) << v;
            EXPECT_EQ(0, memcmp(out + (4 + v) * 20 + 16, &s.plain, 4)) << v;
        }
        // The colours scripts wrote stay as they were.
        const Rgba8 source{200, 100, 50, 255};
        EXPECT_EQ(0, memcmp(spriteVertices(premultiplied) + 16, &source, 4));
    }
    // Without passes an effect is not premultiplied; with the opacity flag ignored colours go as written.
    auto* empty = keep(new EffectVariant());
    empty->updateHash(1);
    premultiplied->updateEffect(0, empty);
    setOpacity(unit, 0, 128);
    frame(root);
    const uint8_t* out = copied(VertexFormat::formatPosUvColor);
    const Rgba8 alphaOnly{200, 100, 50, 128};
    EXPECT_EQ(0, memcmp(out + 16, &alphaOnly, 4));
    premultiplied->ignoreOpacityFlag();
    frame(root);
    const Rgba8 asWritten{200, 100, 50, 255};
    EXPECT_EQ(0, memcmp(copied(VertexFormat::formatPosUvColor) + 16, &asWritten, 4));
}

// A sprite hidden while its node moved is drawn where the node is when shown again; the positions are made
// again whenever the world matrix differs from the one they were made with.
TEST_F(AssemblerTest, HiddenMovedShownSpriteDrawsWhereItsNodeIs) {
    Unit& unit = addUnit(2);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* node = addNode(unit, 1, root, -8, 0);
    sprite(node, -2, -2, 2, 2, {255, 0, 0, 255}, spriteEffect());
    frame(root);
    EXPECT_EQ(at(-8, 0), kRed);
    unit.dirty[1] &= ~NodeFlag::RENDER;
    setPosition(unit, 1, 8, 0);
    frame(root);
    EXPECT_EQ(at(8, 0), kBlack);
    unit.dirty[1] |= NodeFlag::RENDER;
    frame(root);
    EXPECT_EQ(at(8, 0), kRed);
    EXPECT_EQ(at(-8, 0), kBlack);
}

// A sliced sprite's 4 x 4 grid from x0..x3, y0..y3; local data shorter than the grid skips the sprite.
TEST_F(AssemblerTest, SlicedGridAndShortData) {
    Unit& unit = addUnit(2);
    NodeProxy* root = addNode(unit, 0);
    auto* sliced = keep(new SlicedSprite2D());
    std::vector<uint8_t> vertices(16 * 20, 0);
    std::vector<uint16_t> indices = {0, 1, 4, 5, 10, 15};
    rawMeshes(root, VertexFormat::formatPosUvColor, {vertices}, {indices}, spriteEffect(), sliced);
    se::Object* local = typedArray(TypedArrayType::FLOAT32, 32);
    const float xy[8] = {0, 0, 10, 10, 90, 40, 100, 50};
    memcpy(dataOf<float>(local), xy, sizeof xy);
    sliced->setLocalData(local);
    sliced->setDirty(typedArray(TypedArrayType::UINT32, 4));
    frame(root);
    const float* made = reinterpret_cast<const float*>(spriteVertices(sliced));
    EXPECT_FLOAT_EQ(made[5 * 5], 10);
    EXPECT_FLOAT_EQ(made[5 * 5 + 1], 10);
    EXPECT_FLOAT_EQ(made[15 * 5], 100);
    EXPECT_FLOAT_EQ(made[15 * 5 + 1], 50);

    // The grid goes to where the format puts positions, here after a colour.
    auto* colourFirst = keep(new VertexFormat({{"a_color", 4, GL_UNSIGNED_BYTE, true}, {"a_position", 2, GL_FLOAT, false},
                                               {"a_uv0", 2, GL_FLOAT, false}}));
    sliced->setVertexFormat(colourFirst);
    sliced->enableDirty(AssemblerBase::kVertexPositionsDirty);
    frame(root);
    EXPECT_FLOAT_EQ(made[5 * 5 + 1], 10);  // x of vertex 5, one word in
    EXPECT_FLOAT_EQ(made[15 * 5 + 1], 100);
    EXPECT_FLOAT_EQ(made[15 * 5 + 2], 50);

    se::Object* shortLocal = typedArray(TypedArrayType::FLOAT32, 28);
    sliced->setLocalData(shortLocal);
    sliced->enableDirty(AssemblerBase::kVertexPositionsDirty);
    LogCapture log;
    frame(root);
    frame(root);
    EXPECT_EQ(countOf(log.take(), "SlicedSprite2D skipped: its local data holds fewer floats"), 1u);
}

// A quad's indices must name its 4 vertices; its mesh must hold the quad.
TEST_F(AssemblerTest, SimpleSpriteChecksItsQuad) {
    Unit& unit = addUnit(2);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* node = addNode(unit, 1, root);
    SimpleSprite2D* s = sprite(node, -2, -2, 2, 2, {255, 0, 0, 255}, spriteEffect());
    uint16_t* indices = const_cast<uint16_t*>(s->getRenderDataList()->getRenderData(0)->getIndices());
    indices[4] = 4;
    {
        LogCapture log;
        frame(root);
        frame(root);
        EXPECT_EQ(countOf(log.take(), "quad index 4 at 4 is not one of its 4 vertices"), 1u);
    }
    EXPECT_EQ(at(0, 0), kBlack);
    indices[4] = 3;
    frame(root);
    EXPECT_EQ(at(0, 0), kRed);

    RenderData* data = s->getRenderDataList()->getRenderData(0);
    data->setVertices(typedArray(TypedArrayType::FLOAT32, 3 * 20));  // three vertices
    LogCapture log;
    frame(root);
    EXPECT_THAT(log.take(), HasSubstr("mesh 0 holds fewer vertices than the sprite's grid"));
}

// A simple sprite copies its whole quad in any vertex layout: every byte as scripts wrote it, but the
// positions made at the layout's position offset and the alpha (when the layout has a colour) set to the
// node's opacity, at full opacity and below; its six indices follow, rebased. Indices short of a quad
// skip the sprite with one line.
TEST_F(AssemblerTest, SimpleSpriteCopiesItsQuadInAnyLayout) {
    struct Layout {
        const char* name;
        std::vector<VertexFormat::Info> infos;
        uint32_t stride, position;
        int colour;  // byte offset, -1: none
    } layouts[] = {
        {"position, uv, colour", {{"a_position", 2, GL_FLOAT, false}, {"a_uv0", 2, GL_FLOAT, false},
                                  {"a_color", 4, GL_UNSIGNED_BYTE, true}}, 20, 0, 16},
        {"colour first, one float more", {{"a_color", 4, GL_UNSIGNED_BYTE, true}, {"a_position", 2, GL_FLOAT, false},
                                          {"a_uv0", 2, GL_FLOAT, false}, {"a_extra", 1, GL_FLOAT, false}}, 24, 4, 0},
        {"no colour", {{"a_position", 2, GL_FLOAT, false}, {"a_uv0", 2, GL_FLOAT, false}}, 16, 0, -1},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Unit& unit = addUnit(2);
        NodeProxy* root = addNode(unit, 0);
        NodeProxy* node = addNode(unit, 1, root, 3, 1);
        auto* format = keep(new VertexFormat(layout.infos));
        ASSERT_EQ(format->getBytes(), layout.stride);
        std::vector<uint8_t> written(4 * layout.stride);
        for (size_t k = 0; k < written.size(); ++k) written[k] = static_cast<uint8_t>(k * 7 + 1);
        auto* quad = keep(new SimpleSprite2D());
        rawMeshes(node, format, {written}, {{0, 1, 2, 1, 3, 2}}, spriteEffect(), quad);
        se::Object* local = typedArray(TypedArrayType::FLOAT32, 16);
        const float lbrt[4] = {-2, -2, 2, 2};
        memcpy(dataOf<float>(local), lbrt, sizeof lbrt);
        quad->setLocalData(local);
        quad->setDirty(typedArray(TypedArrayType::UINT32, 4));
        for (uint8_t opacity : {255, 128}) {
            SCOPED_TRACE(static_cast<int>(opacity));
            setOpacity(unit, 1, opacity);
            frame(root);
            std::vector<uint8_t> expected = written;
            const float corners[4][2] = {{1, -1}, {5, -1}, {1, 3}, {5, 3}};
            for (uint32_t v = 0; v < 4; ++v) {
                memcpy(&expected[v * layout.stride + layout.position], corners[v], 8);
                if (layout.colour >= 0) expected[v * layout.stride + static_cast<uint32_t>(layout.colour) + 3] = opacity;
            }
            ASSERT_EQ(0, memcmp(copied(format), expected.data(), expected.size()));
            const uint16_t* indices = flow->getBatcher()->getBuffer(format)->getIndexData();
            EXPECT_EQ(std::vector<uint16_t>(indices, indices + 6), (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
        }
    }

    Unit& unit = addUnit(2);
    NodeProxy* root = addNode(unit, 0);
    NodeProxy* node = addNode(unit, 1, root);
    SimpleSprite2D* s = sprite(node, -2, -2, 2, 2, {255, 0, 0, 255}, spriteEffect());
    s->getRenderDataList()->getRenderData(0)->setIndices(typedArray(TypedArrayType::UINT16, 10));
    LogCapture log;
    frame(root);
    frame(root);
    EXPECT_EQ(countOf(log.take(), "mesh 0 holds fewer than the 6 indices of a quad"), 1u);
    EXPECT_EQ(at(0, 0), kBlack);
}

TEST_F(AssemblerTest, VertexFormatsWithoutAUsablePositionAreRefused) {
    struct Case {
        const char* name;
        std::vector<VertexFormat::Info> infos;
        const char* message;
    } cases[] = {
        {"no position", {{"a_uv0", 2, GL_FLOAT, false}}, "needs an \"a_position\" of 2 or 3 floats"},
        {"four floats", {{"a_position", 4, GL_FLOAT, false}}, "needs an \"a_position\" of 2 or 3 floats"},
        {"bytes", {{"a_position", 2, GL_UNSIGNED_BYTE, false}}, "needs an \"a_position\" of 2 or 3 floats"},
        {"unaligned", {{"a_flag", 2, GL_UNSIGNED_BYTE, false}, {"a_position", 2, GL_FLOAT, false}},
         "needs an \"a_position\" of 2 or 3 floats at a 4-byte offset"},
        {"odd size", {{"a_position", 2, GL_FLOAT, false}, {"a_flag", 1, GL_UNSIGNED_BYTE, false}},
         "is not a multiple of 4 bytes"},
    };
    auto* assembler = keep(new Assembler());
    assembler->setVertexFormat(VertexFormat::formatPosUvColor);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* format = keep(new VertexFormat(c.infos));
        LogCapture log;
        assembler->setVertexFormat(format);
        EXPECT_THAT(log.take(), HasSubstr(c.message));
        EXPECT_EQ(assembler->getVertexFormat(), VertexFormat::formatPosUvColor);
    }
}
