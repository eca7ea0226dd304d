// FreeType glyphs: bitmaps copied by their real pitch, distance fields on shapes whose distances are
// known, kerning, missing characters, size limits and faces with unusual character maps.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/text/DistanceField.h"
#include "engine/text/FontFreeType.h"
#include "tests/text/TextTestSupport.h"

using engine::FontFreeType;
using engine::GlyphBitmap;

namespace {

std::unique_ptr<FontFreeType> openFont(const std::string& path, float size) {
    auto font = std::make_unique<FontFreeType>(path, size);
    EXPECT_TRUE(font->loadFace()) << path;
    return font;
}

}  // namespace

TEST(GlyphCoverage, RowsAreReadByTheirPitchAndNarrowGreysWidened) {
    // Three rows of five pixels in each storage FreeType may hand over.
    const std::vector<uint8_t> expected = {
        0, 255, 0, 255, 0,  //
        255, 255, 255, 255, 255,  //
        0, 0, 0, 0, 255,
    };
    struct Case {
        const char* name;
        unsigned char mode;
        int pitch;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"grey, rows padded to 8", FT_PIXEL_MODE_GRAY, 8,
         {0, 255, 0, 255, 0, 9, 9, 9, 255, 255, 255, 255, 255, 9, 9, 9, 0, 0, 0, 0, 255, 9, 9, 9}},
        {"grey, bottom row first", FT_PIXEL_MODE_GRAY, -5,
         {0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 255, 0, 255, 0}},
        {"mono", FT_PIXEL_MODE_MONO, 2, {0b01010000, 0xff, 0b11111000, 0xff, 0b00001000, 0xff}},
        {"grey 2 bits", FT_PIXEL_MODE_GRAY2, 2, {0b00110011, 0b00000000, 0xff, 0b11000000, 0, 0b11000000}},
        {"grey 4 bits", FT_PIXEL_MODE_GRAY4, 3, {0x0f, 0x0f, 0x00, 0xff, 0xff, 0xf0, 0x00, 0x00, 0xf0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        FT_Bitmap bitmap{};
        bitmap.rows = 3;
        bitmap.width = 5;
        bitmap.pitch = c.pitch;
        bitmap.pixel_mode = c.mode;
        bitmap.buffer = bytes.data();
        std::vector<uint8_t> coverage;
        ASSERT_TRUE(engine::copyGlyphCoverage(bitmap, &coverage));
        EXPECT_EQ(coverage, expected);
    }
    for (unsigned char mode : {FT_PIXEL_MODE_LCD, FT_PIXEL_MODE_LCD_V, FT_PIXEL_MODE_BGRA}) {
        std::vector<uint8_t> bytes(64, 1);
        FT_Bitmap bitmap{};
        bitmap.rows = 2;
        bitmap.width = 3;
        bitmap.pitch = 16;
        bitmap.pixel_mode = mode;
        bitmap.buffer = bytes.data();
        std::vector<uint8_t> coverage = {7};
        EXPECT_FALSE(engine::copyGlyphCoverage(bitmap, &coverage)) << int(mode);
        EXPECT_EQ(coverage, std::vector<uint8_t>{7});
    }
}

TEST(DistanceField, MarginsAreAFifthOfTheLongerSideAndAtLeastThree) {
    const struct {
        int w, h, margin;
    } cases[] = {{20, 30, 6}, {10, 12, 3}, {0, 0, 3}, {19, 19, 3}, {20, 20, 4}, {100, 50, 20}};
    for (const auto& c : cases) EXPECT_EQ(engine::distanceFieldMargin(c.w, c.h), c.margin) << c.w << "x" << c.h;
}

TEST(DistanceField, EdgesAre128AndEightPixelsAwayReachTheEnds) {
    // A vertical edge through the middle of column 20: full to its left, empty to its right.
    const int w = 40, h = 20;
    std::vector<uint8_t> coverage(w * h, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < 20; ++x) coverage[y * w + x] = 255;
        coverage[y * w + 20] = 128;
    }
    const int m = 3;
    const std::vector<uint8_t> field = engine::makeDistanceField(coverage.data(), w, h, m);
    ASSERT_EQ(field.size(), static_cast<size_t>((w + 2 * m) * (h + 2 * m)));
    auto at = [&](int x, int y) { return static_cast<int>(field[(y + m) * (w + 2 * m) + x + m]); };
    const int row = h / 2;
    EXPECT_EQ(at(20, row), 128);
    EXPECT_NEAR(at(24, row), 128 - 4 * 16, 2);  // four pixels outside
    EXPECT_NEAR(at(16, row), 128 + 4 * 16, 2);  // four inside
    EXPECT_EQ(at(28, row), 0);                  // eight outside
    EXPECT_EQ(at(36, row), 0);
    EXPECT_EQ(at(12, row), 255);                // eight inside
    // The margin is empty: three pixels left of the hard edge of column 0 lie 2.5 pixels outside it
    // (distances run to the middle of the edge pixel's boundary).
    EXPECT_NEAR(at(-3, row), 128 - 40, 3);
    // A lone filled square: its centre is far inside, far corners far outside.
    std::vector<uint8_t> square(40 * 40, 0);
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x) square[y * 40 + x] = 255;
    const std::vector<uint8_t> squareField = engine::makeDistanceField(square.data(), 40, 40, 8);
    auto sq = [&](int x, int y) { return static_cast<int>(squareField[(y + 8) * 56 + x + 8]); };
    EXPECT_EQ(sq(20, 20), 255);
    EXPECT_EQ(sq(-8, -8), 0);
    EXPECT_NEAR(sq(29, 20), 128 + 8, 10);  // the last full column, half a pixel inside
    EXPECT_NEAR(sq(30, 20), 128 - 8, 10);  // the first empty one, half a pixel outside
}

TEST(FontFreeTypeGlyphs, PlainAndDistanceFieldGlyphsHaveTheirBoxes) {
    auto font = openFont(texttest::fontPath("DejaVuSans.ttf"), 24);
    // Ascender 1901 and descender -483 of 2048 units at 24 pixels, rounded outwards: 23 + 6.
    EXPECT_EQ(font->getLineHeight(), 29);
    const std::shared_ptr<GlyphBitmap> plain = font->renderGlyph('H', false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->pixelMode, 1);
    EXPECT_EQ(plain->outline, 0);
    EXPECT_GT(plain->width, 10);
    EXPECT_GT(plain->height, 15);
    EXPECT_EQ(plain->data.size(), static_cast<size_t>(plain->width * plain->height));
    EXPECT_GT(plain->xAdvance, plain->width);
    EXPECT_LT(plain->rect.origin.y, -15);  // the top bearing, y down
    EXPECT_NEAR(plain->rect.size.width, plain->width, 1);
    int ink = 0;
    for (uint8_t v : plain->data) ink += v > 128;
    EXPECT_GT(ink, 40);

    const std::shared_ptr<GlyphBitmap> field = font->renderGlyph('H', true);
    ASSERT_TRUE(field);
    const int m = engine::distanceFieldMargin(plain->width, plain->height);
    EXPECT_EQ(field->outline, m);
    EXPECT_EQ(field->width, plain->width + 2 * m);
    EXPECT_EQ(field->height, plain->height + 2 * m);
    EXPECT_EQ(field->data.size(), static_cast<size_t>(field->width * field->height));
    EXPECT_EQ(field->rect.origin.x, plain->rect.origin.x);
    EXPECT_EQ(field->rect.size.width, plain->rect.size.width + 2 * m);
    EXPECT_EQ(field->xAdvance, plain->xAdvance);
    EXPECT_LT(field->data[0], 128);  // the corner of the margin is outside

    // A space has no pixels but advances.
    const std::shared_ptr<GlyphBitmap> space = font->renderGlyph(' ', false);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->width * space->height, 0);
    EXPECT_GT(space->xAdvance, 0);
}

TEST(FontFreeTypeGlyphs, ACharacterWithoutAGlyphGivesNothing) {
    auto font = openFont(texttest::fontPath("DejaVuSans.ttf"), 24);
    for (uint32_t c : {0x4F60u, 0xE000u, 0x10FFFFu, 0x110000u}) {
        EXPECT_FALSE(font->renderGlyph(c, false)) << std::hex << c;
        EXPECT_FALSE(font->renderGlyph(c, true)) << std::hex << c;
    }
    FontFreeType unopened(texttest::fontPath("DejaVuSans.ttf"), 24);
    EXPECT_FALSE(unopened.renderGlyph('A', false));
    EXPECT_EQ(unopened.getTextKerning(U"AV"), nullptr);
}

TEST(FontFreeTypeGlyphs, KerningComesFromTheFacesTable) {
    auto sans = openFont(texttest::fontPath("DejaVuSans.ttf"), 24);
    EXPECT_LT(sans->getKerning('A', 'V'), 0);
    EXPECT_EQ(sans->getKerning('A', 0x4F60), 0);
    const auto kerning = sans->getTextKerning(U"AVA");
    ASSERT_NE(kerning, nullptr);
    ASSERT_EQ(kerning->size(), 3u);
    EXPECT_EQ((*kerning)[0], 0);
    EXPECT_EQ((*kerning)[1], sans->getKerning('A', 'V'));
    EXPECT_EQ((*kerning)[2], sans->getKerning('V', 'A'));
    const auto one = sans->getTextKerning(U"A");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(*one, std::vector<int>{0});
    auto mono = openFont(texttest::fontPath("DejaVuSansMono.ttf"), 24);
    EXPECT_EQ(mono->getTextKerning(U"AV"), nullptr);
    EXPECT_EQ(mono->getKerning('A', 'V'), 0);
}

TEST(FontFreeTypeFaces, SizesOutsideOneTo1024PixelsAreRefused) {
    const struct {
        float size;
        bool opens;
    } cases[] = {{1, true},       {24.7f, true},    {1024, true},   {0.99f, false}, {0, false},
                 {-24, false},    {1024.5f, false}, {1e30f, false}, {NAN, false},   {INFINITY, false}};
    for (const auto& c : cases) {
        FontFreeType font(texttest::fontPath("DejaVuSans.ttf"), c.size);
        EXPECT_EQ(font.loadFace(), c.opens) << c.size;
        EXPECT_EQ(static_cast<bool>(font.renderGlyph('A', false)), c.opens) << c.size;
    }
}

TEST(FontFreeTypeFaces, FacesLoadWithAnyKnownCharacterMapAndNotWithout) {
    texttest::TempDir dir;
    const std::string original = texttest::readFile(texttest::fontPath("DejaVuSans.ttf"));
    // Every map renamed to Microsoft Symbol: the face is still used through that map.
    texttest::writeFile(dir.path("symbol.ttf"), texttest::withCmapIds(original, 3, 0));
    FontFreeType symbol(dir.path("symbol.ttf"), 24);
    ASSERT_TRUE(symbol.loadFace());
    EXPECT_EQ(symbol.getEncoding(), FT_ENCODING_MS_SYMBOL);
    EXPECT_TRUE(symbol.renderGlyph('A', false));
    // Every map of an encoding FreeType does not know, and no glyph names to make one from: nothing to
    // select.
    texttest::writeFile(dir.path("unknown.ttf"), texttest::withoutGlyphNames(texttest::withCmapIds(original, 3, 99)));
    FontFreeType unknown(dir.path("unknown.ttf"), 24);
    EXPECT_FALSE(unknown.loadFace());
    // Not a font, and no file.
    texttest::writeFile(dir.path("corrupt.ttf"), std::string(4096, 'x'));
    FontFreeType corrupt(dir.path("corrupt.ttf"), 24);
    EXPECT_FALSE(corrupt.loadFace());
    FontFreeType missing(dir.path("missing.ttf"), 24);
    EXPECT_FALSE(missing.loadFace());
}
