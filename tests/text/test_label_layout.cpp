// Label layout: line breaks and skipped characters, alignment of lines, the overflow modes (shrink,
// clamp with cut quads, hidden lines), underlines, lines below the baseline, the scale and kerning.
// Most cases use square test glyphs placed into the label's atlas beforehand, so the arithmetic is
// exact; the rest use DejaVu Sans's own glyphs.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/text/FontAtlas.h"
#include "engine/text/FontFreeType.h"
#include "engine/text/LabelLayout.h"
#include "engine/text/LabelLayoutInfo.h"
#include "engine/text/TTFLabelAtlasCache.h"
#include "tests/gfx/support/GlTestContext.h"
#include "tests/text/TextTestSupport.h"

using engine::GlyphQuad;
using engine::LabelLayoutInfo;
using engine::LabelLine;
using engine::Rect;

namespace {

// Test glyphs, at characters DejaVu Sans has no glyph for: 30 x 30 boxes standing on the baseline
// advancing 30, and a 120-wide one.
const char* const kBox = "\xe4\xb8\x80";      // U+4E00
const char* const kWideBox = "\xe4\xb8\x81";  // U+4E01
const char* const kMissing = "\xe4\xbd\xa0";  // U+4F60, left missing

std::string repeat(const char* s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Where a quad ends up: its area moved by its line's translate.
Rect placed(const LabelLine& line, const GlyphQuad& q) {
    return Rect(q.area.origin.x + line.translate.x, q.area.origin.y + line.translate.y, q.area.size.width,
                q.area.size.height);
}

class LayoutTest : public gfxtest::GlTest {
protected:
    // A layout of DejaVu Sans at `size` (atlas size `atlasSize` when given) with the test glyphs.
    void start(float size = 30, float atlasSize = 0) {
        ASSERT_TRUE(layout.init(texttest::fontPath("DejaVuSans.ttf"), "", &info, size, atlasSize));
        engine::FontAtlas* atlas = layout.getAtlas()->getFontAtlas();
        addBox(atlas, 0x4E00, 30);
        addBox(atlas, 0x4E01, 120);
    }
    static void addBox(engine::FontAtlas* atlas, uint32_t c, int width) {
        engine::GlyphBitmap g;
        g.width = width;
        g.height = 30;
        g.data.assign(static_cast<size_t>(width) * 30, 255);
        g.rect = Rect(0, -30, static_cast<float>(width), 30);
        g.xAdvance = width;
        ASSERT_TRUE(atlas->placeGlyph(c, g));
    }
    const std::vector<LabelLine>& lay(const std::string& text) {
        layout.setString(text, true);
        return layout.getLines();
    }
    std::vector<size_t> quadCounts() const {
        std::vector<size_t> counts;
        for (const LabelLine& line : layout.getLines()) counts.push_back(line.quads.size());
        return counts;
    }

    LabelLayoutInfo info;
    engine::LabelLayout layout;
};

}  // namespace

TEST_F(LayoutTest, LinesBreakAtLineFeedsAndAtTheBoxWidthWhenAsked) {
    start();
    const struct {
        std::string text;
        int8_t overflow;
        bool wrap;
        std::vector<size_t> quads;  // per line
    } cases[] = {
        {"ab\rc", LabelLayoutInfo::kOverflowNone, false, {3}},
        {"ab\nc", LabelLayoutInfo::kOverflowNone, false, {2, 1}},
        {"a\n\nb\n", LabelLayoutInfo::kOverflowNone, false, {1, 0, 1, 0}},
        {std::string("a") + kMissing + "b", LabelLayoutInfo::kOverflowNone, false, {2}},
        {"", LabelLayoutInfo::kOverflowNone, false, {0}},
        {repeat(kBox, 4), LabelLayoutInfo::kClamp, true, {3, 1}},
        {repeat(kBox, 7), LabelLayoutInfo::kResizeHeight, false, {3, 3, 1}},
        {repeat(kBox, 4), LabelLayoutInfo::kClamp, false, {4}},
        {repeat(kBox, 4), LabelLayoutInfo::kOverflowNone, true, {4}},
        {kWideBox, LabelLayoutInfo::kClamp, true, {0, 1}},  // wider than the box: an empty first line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        info.overflow = c.overflow;
        info.wrap = c.wrap;
        info.width = 100.9f;  // only the integer part counts
        info.height = 400;
        lay(c.text);
        EXPECT_EQ(quadCounts(), c.quads);
    }
    // A carriage return puts the pen back: the c lands on the a.
    info.overflow = LabelLayoutInfo::kOverflowNone;
    const auto& crLines = lay("ab\rc");
    EXPECT_EQ(crLines[0].quads[2].area.origin.x, crLines[0].quads[0].area.origin.x);
    // A missing character does not move the pen.
    const float bAfterA = lay("ab")[0].quads[1].area.origin.x;
    EXPECT_EQ(lay(std::string("a") + kMissing + "b")[0].quads[1].area.origin.x, bAfterA);
    // The glyph after a break starts the new line at the pen's start (resize-height mode leaves the
    // areas as laid out; clamp moves them into the box).
    info.overflow = LabelLayoutInfo::kResizeHeight;
    const auto& wrapped = lay(repeat(kBox, 4));
    EXPECT_EQ(wrapped[1].quads[0].area.origin.x, 0);
    EXPECT_EQ(wrapped[0].quads[2].area.origin.x, 60);
}

TEST_F(LayoutTest, LinesAlignLeftCentreOrRightWithEachOther) {
    start();
    info.lineHeight = 40;
    const std::string text = repeat(kBox, 3) + "\n" + kBox;  // 90 and 30 wide
    for (int8_t halign : {LabelLayoutInfo::kLeft, LabelLayoutInfo::kCenter, LabelLayoutInfo::kRight}) {
        SCOPED_TRACE(int(halign));
        info.halign = halign;
        const auto& lines = lay(text);
        ASSERT_EQ(lines.size(), 2u);
        auto left = [&](int j) { return lines[j].minX + lines[j].translate.x; };
        auto right = [&](int j) { return lines[j].maxX + lines[j].translate.x; };
        if (halign == LabelLayoutInfo::kLeft) {
            EXPECT_FLOAT_EQ(left(0), left(1));
        } else if (halign == LabelLayoutInfo::kCenter) {
            EXPECT_FLOAT_EQ(left(0) + right(0), left(1) + right(1));
        } else {
            EXPECT_FLOAT_EQ(right(0), right(1));
        }
        // The second line sits one line height below the first.
        EXPECT_FLOAT_EQ(lines[0].minY + lines[0].translate.y - (lines[1].minY + lines[1].translate.y), 40);
    }
}

TEST_F(LayoutTest, ShrinkScalesTextDownToTheBoxAndHidesEverythingWithoutABox) {
    start();
    info.overflow = LabelLayoutInfo::kShrink;
    info.width = 60;
    info.height = 100;
    lay(repeat(kBox, 4));  // 120 wide
    EXPECT_FLOAT_EQ(layout.getShrinkScale(), 0.5f);
    lay(kBox);
    EXPECT_FLOAT_EQ(layout.getShrinkScale(), 1.0f);
    for (float width : {0.0f, 0.5f}) {
        info.width = width;
        for (const LabelLine& line : lay(repeat(kBox, 2))) {
            EXPECT_TRUE(line.hidden) << width;
            EXPECT_FALSE(std::isnan(line.translate.x) || std::isnan(line.translate.y)) << width;
        }
    }
}

TEST_F(LayoutTest, ClampCutsQuadsAtTheBoxAndHidesLinesOutsideIt) {
    start();
    info.overflow = LabelLayoutInfo::kClamp;
    info.width = 45;
    info.height = 100;
    info.anchorX = 0;
    info.anchorY = 0;
    info.halign = LabelLayoutInfo::kLeft;
    const auto& lines = lay(repeat(kBox, 2));
    ASSERT_EQ(lines.size(), 1u);
    const LabelLine& line = lines[0];
    EXPECT_EQ(line.translate.x, 0);  // moved into the areas
    EXPECT_EQ(line.translate.y, 0);
    const engine::AtlasLetter* box = layout.getAtlas()->getFontAtlas()->findLetter(0x4E00);
    const GlyphQuad& inside = line.quads[0];
    const GlyphQuad& cut = line.quads[1];
    EXPECT_FALSE(inside.ignored);
    EXPECT_EQ(inside.area.origin.x, 0);
    EXPECT_EQ(inside.area.size.width, 30);
    EXPECT_EQ(inside.uv.size.width, box->uv.size.width);
    // The second box straddles x = 45: its inner half stays, with half its uv width.
    EXPECT_EQ(cut.area.origin.x, 30);
    EXPECT_EQ(cut.area.size.width, 15);
    EXPECT_EQ(cut.area.size.height, 30);
    EXPECT_FLOAT_EQ(cut.uv.origin.x, box->uv.origin.x);
    EXPECT_FLOAT_EQ(cut.uv.size.width, box->uv.size.width / 2);
    EXPECT_FLOAT_EQ(cut.uv.size.height, box->uv.size.height);
    // Top-aligned lines 200 apart in a box 100 high: the second lies wholly below it.
    info.valign = LabelLayoutInfo::kTop;
    info.lineHeight = 200;
    const auto& two = lay(std::string(kBox) + "\n" + kBox);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_FALSE(two[0].hidden);
    EXPECT_TRUE(two[1].hidden);
    EXPECT_EQ(two[0].quads[0].area.getMaxY(), 100);
    // A box lower than the glyph cuts it vertically.
    info.lineHeight = 0;
    info.height = 40;
    info.valign = LabelLayoutInfo::kBottom;
    info.anchorY = 0.5f;
    const GlyphQuad& low = lay(kBox)[0].quads[0];
    EXPECT_FLOAT_EQ(low.area.origin.y, -20);
    EXPECT_FLOAT_EQ(low.area.size.height, 30);
    info.height = 20;
    const GlyphQuad& shortened = lay(kBox)[0].quads[0];
    EXPECT_FLOAT_EQ(shortened.area.size.height, 20);
    EXPECT_FLOAT_EQ(shortened.uv.size.height, box->uv.size.height * 2 / 3);
    // The top third is cut away: v, which runs down the glyph, starts a third further.
    EXPECT_FLOAT_EQ(shortened.uv.origin.y, box->uv.origin.y + box->uv.size.height / 3);
}

TEST_F(LayoutTest, UnderlinesAreThreeQuadsCutFromTheUnderscoreOnLinesWithGlyphs) {
    start();
    info.underline = true;
    const auto& lines = lay("ab\n\nc");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(quadCounts(), (std::vector<size_t>{5, 0, 4}));
    const engine::AtlasLetter* underscore = layout.getAtlas()->getFontAtlas()->findLetter('_');
    ASSERT_NE(underscore, nullptr);
    const float capWidth = 0.3f * underscore->rect.size.width;
    const auto& q = lines[0].quads;
    const GlyphQuad &left = q[2], &middle = q[3], &right = q[4];
    const float lineLeft = q[0].area.origin.x;
    const float lineRight = q[1].area.getMaxX();
    EXPECT_FLOAT_EQ(left.area.origin.x, lineLeft);
    EXPECT_FLOAT_EQ(left.area.size.width, capWidth);
    EXPECT_FLOAT_EQ(middle.area.origin.x, lineLeft + capWidth);
    EXPECT_FLOAT_EQ(right.area.getMaxX(), lineRight);
    EXPECT_FLOAT_EQ(right.area.size.width, capWidth);
    EXPECT_FLOAT_EQ(middle.area.getMaxX(), right.area.origin.x);
    for (const GlyphQuad* part : {&left, &middle, &right}) {
        EXPECT_EQ(part->area.origin.y, left.area.origin.y);
        EXPECT_EQ(part->area.size.height, underscore->rect.size.height);
        EXPECT_EQ(part->textureIndex, underscore->textureIndex);
    }
    EXPECT_FLOAT_EQ(left.uv.size.width, 0.3f * underscore->uv.size.width);
    EXPECT_FLOAT_EQ(middle.uv.origin.x, underscore->uv.origin.x + 0.3f * underscore->uv.size.width);
    EXPECT_FLOAT_EQ(middle.uv.size.width, 0.4f * underscore->uv.size.width);
    EXPECT_FLOAT_EQ(right.uv.origin.x, underscore->uv.origin.x + 0.70000005f * underscore->uv.size.width);
}

TEST_F(LayoutTest, ALineBelowTheBaselineIsCentredOnItself) {
    start();
    // An underscore lies wholly below the baseline; its line is still centred on the anchor.
    for (const char* text : {"_", "__", ","}) {
        const auto& lines = lay(text);
        ASSERT_EQ(lines.size(), 1u);
        const Rect r = placed(lines[0], lines[0].quads[0]);
        if (text[0] == '_') {
            EXPECT_LT(lines[0].maxY, 0) << text;
        }
        EXPECT_NEAR(r.getMinY() + r.getMaxY(), 0, 1e-4) << text;
    }
}

TEST_F(LayoutTest, MiddleAlignedTextSitsOnItsOwnHeightWhateverTheBoxHeight) {
    start();
    info.valign = LabelLayoutInfo::kMiddle;
    info.anchorY = 0;
    for (float height : {0.0f, 100.0f, 37.0f}) {
        info.height = height;  // not used without overflow
        const auto& lines = lay(kBox);
        EXPECT_NEAR(placed(lines[0], lines[0].quads[0]).getMinY(), 0, 1e-4) << height;
    }
    info.anchorY = 1;
    const auto& lines = lay(kBox);
    EXPECT_NEAR(placed(lines[0], lines[0].quads[0]).getMaxY(), 0, 1e-4);
}

TEST_F(LayoutTest, GlyphsScaleFromTheAtlasSizeAndKern) {
    // Laid out at 12 from a 24-pixel atlas: half the 24-pixel glyphs.
    start(12, 24);
    EXPECT_FLOAT_EQ(layout.getScale(), 0.5f);
    EXPECT_FLOAT_EQ(layout.getAtlas()->getFontSize(), 24);
    const float boxWidth = lay(kBox)[0].quads[0].area.size.width;
    EXPECT_FLOAT_EQ(boxWidth, 15);
    const int kern = layout.getAtlas()->getFont()->getKerning('A', 'V');
    ASSERT_LT(kern, 0);
    const float kerned = lay("AV")[0].quads[1].area.origin.x;
    layout.setKerningEnabled(false);
    const float plain = lay("AV")[0].quads[1].area.origin.x;
    EXPECT_FLOAT_EQ(kerned - plain, 0.5f * kern);
    // Spacing is added after every glyph, unscaled.
    info.spaceX = 7;
    EXPECT_FLOAT_EQ(lay("AV")[0].quads[1].area.origin.x, plain + 7);
}

TEST_F(LayoutTest, AFontThatDoesNotOpenAtTheSizeLaysNothingOut) {
    for (float size : {0.5f, 2000.0f, NAN}) {
        engine::LabelLayout bad;
        EXPECT_FALSE(bad.init(texttest::fontPath("DejaVuSans.ttf"), "text", &info, size, 0)) << size;
        EXPECT_TRUE(bad.isInitialised());
        EXPECT_FALSE(bad.relayout());
        EXPECT_TRUE(bad.getLines().empty());
    }
    engine::LabelLayout missing;
    EXPECT_FALSE(missing.init("/nonexistent/font.ttf", "text", &info, 24, 0));
    // Text that is not valid UTF-8 loses its bad bytes only.
    start();
    EXPECT_EQ(quadCounts().size(), 1u);
    lay("a\xff" "b");
    EXPECT_EQ(quadCounts(), std::vector<size_t>{2});
}
