// Glyph atlases: where the row packer puts glyphs, pages filling up, glyphs that can never fit, the
// shared label atlases and their keys, and what reaches the GPU (drawn and read back on llvmpipe,
// uploads counted by the GL trace).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include <string>
#include <vector>

#include "engine/gfx/Texture2D.h"
#include "engine/text/FontAtlas.h"
#include "engine/text/FontFreeType.h"
#include "engine/text/LabelLayoutInfo.h"
#include "engine/text/TTFLabelAtlasCache.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/gfx/support/Scene.h"
#include "tests/text/TextTestSupport.h"

using engine::AtlasLetter;
using engine::FontAtlas;
using engine::FontAtlasFrame;
using engine::GlyphBitmap;

namespace {

// A w x h glyph whose pixels all hold `value`.
GlyphBitmap glyph(int w, int h, uint8_t value = 200) {
    GlyphBitmap g;
    g.width = w;
    g.height = h;
    g.data.assign(static_cast<size_t>(w) * h, value);
    g.rect = engine::Rect(1, static_cast<float>(-h), static_cast<float>(w), static_cast<float>(h));
    g.xAdvance = w + 1;
    return g;
}

struct Cell {
    float x, y;
    int page;
};

// Where a placed letter's cell lies, in pixels of its page.
Cell cellOf(FontAtlas& atlas, uint32_t c) {
    const AtlasLetter* letter = atlas.findLetter(c);
    EXPECT_NE(letter, nullptr) << c;
    if (!letter) return Cell{-1, -1, -1};
    return Cell{letter->uv.origin.x * atlas.getPageWidth() + 0.5f, letter->uv.origin.y * atlas.getPageHeight() + 0.5f,
                letter->textureIndex};
}

class AtlasTest : public gfxtest::DeviceTest {};

}  // namespace

TEST_F(AtlasTest, GlyphsArePackedInRowsTwoPixelsApartAndRollOverToANewPage) {
    FontAtlas atlas(1, 64, 64, false);
    ASSERT_TRUE(atlas.init());
    // Three 20 x 10 glyphs fill a 64-pixel row twice over: 2, 24, then a new row.
    uint32_t c = 'a';
    const struct {
        float x, y;
        int page;
    } expected[] = {
        {2, 2, 0},  {24, 2, 0},  {2, 14, 0},  {24, 14, 0}, {2, 26, 0},
        {24, 26, 0}, {2, 38, 0}, {24, 38, 0}, {2, 50, 0}, {24, 50, 0},
        {2, 2, 1},  // the page is full: the glyph starts the next one
    };
    for (const auto& e : expected) {
        ASSERT_TRUE(atlas.placeGlyph(c, glyph(20, 10, static_cast<uint8_t>(c))));
        const Cell cell = cellOf(atlas, c);
        EXPECT_EQ(cell.x, e.x) << char(c);
        EXPECT_EQ(cell.y, e.y) << char(c);
        EXPECT_EQ(cell.page, e.page) << char(c);
        ++c;
    }
    EXPECT_EQ(atlas.getPageCount(), 2);
    EXPECT_EQ(atlas.getCurrentPageIndex(), 1);
    // The full page kept its pixels: glyph 'b' (24, 2) holds its value, the gap after it is empty.
    const FontAtlasFrame* full = atlas.pageAt(0);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->pixels()[2 * 64 + 24], 'b');
    EXPECT_EQ(full->pixels()[11 * 64 + 43], 'b');
    EXPECT_EQ(full->pixels()[2 * 64 + 44], 0);
    EXPECT_EQ(full->pixels()[12 * 64 + 24], 0);
    EXPECT_EQ(atlas.pageAt(1)->pixels()[2 * 64 + 2], 'k');
    EXPECT_EQ(atlas.pageAt(2), nullptr);
    EXPECT_EQ(atlas.pageAt(-1), nullptr);
    // Placing a defined letter again changes nothing.
    EXPECT_TRUE(atlas.placeGlyph('a', glyph(30, 30)));
    EXPECT_EQ(cellOf(atlas, 'a').page, 0);
}

TEST_F(AtlasTest, LettersGetTheirCellsUvAndTheGlyphsMetrics) {
    FontAtlas atlas(1, 1024, 1024, false);
    atlas.init();
    GlyphBitmap ten = glyph(10, 10);
    ten.outline = 3;
    ASSERT_TRUE(atlas.placeGlyph('x', ten));
    const AtlasLetter* letter = atlas.findLetter('x');
    ASSERT_NE(letter, nullptr);
    EXPECT_FLOAT_EQ(letter->uv.origin.x, 1.5f / 1024);
    EXPECT_FLOAT_EQ(letter->uv.origin.y, 1.5f / 1024);
    EXPECT_FLOAT_EQ(letter->uv.size.width, 11.0f / 1024);
    EXPECT_FLOAT_EQ(letter->uv.size.height, 11.0f / 1024);
    EXPECT_EQ(letter->rect.origin.y, -10);
    EXPECT_EQ(letter->xAdvance, 11);
    EXPECT_EQ(letter->outline, 3);
    EXPECT_TRUE(letter->valid);
    // A space copies nothing and still moves the cursor by the gap.
    FontAtlasFrame* page = atlas.pageAt(0);
    const int before = page->cursorX();
    ASSERT_TRUE(atlas.placeGlyph(' ', glyph(0, 0)));
    EXPECT_EQ(page->cursorX(), before + 2);
    EXPECT_EQ(cellOf(atlas, ' ').x, before);
}

TEST_F(AtlasTest, AGlyphThatCannotFitAnEmptyPageIsRefusedWithoutNewPages) {
    FontAtlas atlas(1, 1024, 1024, false);
    atlas.init();
    EXPECT_FALSE(atlas.placeGlyph('w', glyph(1023, 10)));
    EXPECT_FALSE(atlas.placeGlyph('t', glyph(10, 1021)));
    EXPECT_EQ(atlas.findLetter('w'), nullptr);
    EXPECT_EQ(atlas.getPageCount(), 1);
    // The largest glyphs that fit an empty page do, on a page of their own.
    ASSERT_TRUE(atlas.placeGlyph('a', glyph(5, 5)));
    ASSERT_TRUE(atlas.placeGlyph('W', glyph(1022, 1020)));
    EXPECT_EQ(cellOf(atlas, 'W').page, 1);
    EXPECT_EQ(atlas.getPageCount(), 2);
    // Glyphs that do not suit the page are refused too.
    GlyphBitmap colour = glyph(4, 4);
    colour.pixelMode = 3;
    EXPECT_FALSE(atlas.placeGlyph('c', colour));
    GlyphBitmap shortData = glyph(4, 4);
    shortData.data.resize(3);
    EXPECT_FALSE(atlas.placeGlyph('s', shortData));
}

TEST_F(AtlasTest, FindLetterRendersMissingGlyphsAndPlaceGlyphsReportsWhatFailed) {
    engine::FontFreeType font(texttest::fontPath("DejaVuSans.ttf"), 24);
    ASSERT_TRUE(font.loadFace());
    FontAtlas atlas(1, 1024, 1024, false);
    atlas.init();
    EXPECT_EQ(atlas.findLetter('A'), nullptr);
    const AtlasLetter* a = atlas.findLetter('A', &font);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(atlas.findLetter('A'), a);
    EXPECT_TRUE(atlas.placeGlyphs(U"Hello", &font));
    EXPECT_FALSE(atlas.placeGlyphs(U"H\u4F60i\u4F60", &font));  // no glyph for the ideograph
    EXPECT_NE(atlas.findLetter('i'), nullptr);
    EXPECT_EQ(atlas.findLetter(0x4F60, &font), nullptr);
}

TEST_F(AtlasTest, PagesReachTheGpuAsTheirDirtyRowsWhenTheTextureIsAskedFor) {
    FontAtlas atlas(1, 16, 16, false);
    engine::renderer::Texture2D* texture = nullptr;
    {
        gltrace::Recorder recorder;
        atlas.init();
        ASSERT_TRUE(atlas.placeGlyph('a', glyph(4, 3, 255)));
        ASSERT_TRUE(atlas.placeGlyph('b', glyph(2, 2, 100)));
        // Nothing reaches GL until the page is asked for its texture, which is made from the page as
        // it is then.
        EXPECT_EQ(recorded({"glTexSubImage2D", "glTexImage2D"}), std::vector<std::string>{});
        texture = atlas.pageAt(0)->getTexture();
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(recorded({"glTexSubImage2D", "glTexImage2D"}),
                  std::vector<std::string>{gltrace::call("glTexImage2D", GL_TEXTURE_2D, 0, GL_ALPHA, 16, 16, 0,
                                                         GL_ALPHA, GL_UNSIGNED_BYTE, "ptr")});
    }
    {
        gltrace::Recorder recorder;
        EXPECT_EQ(atlas.pageAt(0)->getTexture(), texture);
        EXPECT_EQ(gltrace::count("glTexSubImage2D"), 0u);  // nothing new
        ASSERT_TRUE(atlas.placeGlyph('c', glyph(9, 2, 50)));  // starts a row at y = 7
        ASSERT_TRUE(atlas.placeGlyph('d', glyph(1, 3, 50)));  // beside it: rows 7 to 9
        atlas.pageAt(0)->getTexture();
        // One upload of the rows the new glyphs touch, across the page.
        EXPECT_EQ(recorded({"glTexSubImage2D", "glTexImage2D"}),
                  std::vector<std::string>{gltrace::call("glTexSubImage2D", GL_TEXTURE_2D, 0, 0, 7, 16, 3, GL_ALPHA,
                                                         GL_UNSIGNED_BYTE, "ptr")});
    }
    // Drawn over the 16 x 16 framebuffer texel for pixel: the glyphs' alpha where they were placed.
    auto program = gfxtest::makeProgram(gfxtest::kTextureVertexShader, gfxtest::kTextureFragmentShader);
    ASSERT_NE(program, nullptr);
    engine::Color4F clear(0, 0, 0, 0);
    _device->clear(1, &clear, 1, 0);
    _device->setProgram(program);
    _device->setVertexBuffer(0, _quad);
    _device->setTexture(std::hash<std::string>{}("u_texture"), texture, 0);
    _device->setUniformFloat(std::hash<std::string>{}("u_bias"), 0);
    _device->draw(0, 6);
    // Page rows are texture rows from v = 0, which GL reads back from the bottom.
    EXPECT_EQ(gfxtest::readPixel(2, 2).a, 255);   // 'a' at (2, 2)
    EXPECT_EQ(gfxtest::readPixel(5, 4).a, 255);
    EXPECT_EQ(gfxtest::readPixel(6, 2).a, 0);     // the gap
    EXPECT_EQ(gfxtest::readPixel(8, 3).a, 100);   // 'b' at (8, 2)
    EXPECT_EQ(gfxtest::readPixel(10, 8).a, 50);   // 'c' at (2, 7)
    EXPECT_EQ(gfxtest::readPixel(13, 9).a, 50);   // 'd' at (13, 7)
    EXPECT_EQ(gfxtest::readPixel(12, 12).a, 0);
    program->release();
    prime();
}

// ---------------------------------------------------------------------------------------
// The label atlas cache

TEST_F(AtlasTest, LabelsShareAnAtlasPerWholeSizeDistanceFieldChoiceAndFontFile) {
    auto* cache = engine::TTFLabelAtlasCache::getInstance();
    const std::string path = texttest::fontPath("DejaVuSans.ttf");
    engine::LabelLayoutInfo plain, bold, outlined;
    bold.bold = true;
    outlined.outlineSize = 2;
    auto a = cache->load(path, 24.7f, &plain);
    auto b = cache->load(path, 24.2f, &plain);
    auto c = cache->load(path, 24.0f, &bold);
    auto d = cache->load(path, 24.0f, &outlined);
    auto e = cache->load(path, 25.0f, &plain);
    ASSERT_TRUE(a && b && c && d && e);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->getFontSize(), 24.0f);
    EXPECT_FALSE(a->usesDistanceField());
    EXPECT_NE(c, a);
    EXPECT_TRUE(c->usesDistanceField());
    EXPECT_EQ(c, d);  // outline and bold both mean distance fields
    EXPECT_NE(e, a);
    EXPECT_EQ(cache->load(path, 24, nullptr), a);

    // Two fonts whose paths agree in their first 600 characters get atlases of their own.
    texttest::TempDir dir;
    std::string deep = dir.dir();
    for (int i = 0; i < 3; ++i) {
        deep += "/" + std::string(200, static_cast<char>('p' + i));
        mkdir(deep.c_str(), 0700);
    }
    const std::string font = texttest::readFile(path);
    texttest::writeFile(deep + "/one.ttf", font);
    texttest::writeFile(deep + "/two.ttf", texttest::readFile(texttest::fontPath("DejaVuSansMono.ttf")));
    auto one = cache->load(deep + "/one.ttf", 24, &plain);
    auto two = cache->load(deep + "/two.ttf", 24, &plain);
    ASSERT_TRUE(one && two);
    EXPECT_NE(one, two);
    EXPECT_EQ(one->getFont()->getTextKerning(U"AV") != nullptr, true);  // DejaVu Sans kerns
    EXPECT_EQ(two->getFont()->getTextKerning(U"AV"), nullptr);          // the mono face does not
    EXPECT_EQ(engine::TTFLabelAtlasCache::keyFor("/f.ttf", 24, true), "s:24/sdf:1/p:/f.ttf");

    // Once no label holds an atlas, the next load starts a fresh one.
    ASSERT_NE(a->getFontAtlas()->findLetter('Q', a->getFont()), nullptr);
    a.reset();
    b.reset();
    auto again = cache->load(path, 24, &plain);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getFontAtlas()->findLetter('Q'), nullptr);

    // Sizes a font does not open at, and fonts that do not load, give nothing.
    for (float size : {0.5f, 1025.0f, NAN, INFINITY, -3.0f}) EXPECT_EQ(cache->load(path, size, &plain), nullptr) << size;
    EXPECT_EQ(cache->load(dir.path("none.ttf"), 24, &plain), nullptr);
}
