// The canvas 2D context: where text lands for each alignment and baseline, the pixels handed to the
// callback, how many notifications each call makes, and how font texts find their faces.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/text/CanvasRenderingContext2D.h"
#include "engine/text/FontRegistry.h"
#include "tests/text/TextTestSupport.h"

using engine::CanvasRenderingContext2D;
using texttest::InkBox;

namespace {

// Channels are ints so that failure messages print numbers.
struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
std::ostream& operator<<(std::ostream& out, const Rgba& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// Every bitmap the canvas hands over, as copies.
class Notifications {
public:
    // Copies each handed-over bitmap into frames, so every frame keeps the pixels it had when
    // handed over. The lambda holds this, so the object must stay where it was built while the
    // canvas can still call back.
    explicit Notifications(CanvasRenderingContext2D& canvas) {
        canvas.setCanvasBufferUpdatedCallback([this](const engine::Data& data) {
            frames.emplace_back(data.getBytes(), data.getBytes() + data.getSize());
        });
    }
    // Valid only after at least one notification.
    const std::vector<uint8_t>& last() const { return frames.back(); }
    std::vector<std::vector<uint8_t>> frames;
};

// Bitmaps are row-major RGBA at four bytes per pixel; (3, 3) in an 8-wide bitmap starts at byte
// (3·8 + 3)·4 = 108.
Rgba pixel(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return Rgba{p[0], p[1], p[2], p[3]};
}

// The ink of a text drawn alone on a fresh canvas.
InkBox drawnInk(const std::string& font, const std::string& text, int width = 400, int height = 100) {
    // The 100-pixel height leaves room above and below the baseline at y 70.
    CanvasRenderingContext2D canvas(static_cast<float>(width), static_cast<float>(height));
    Notifications seen(canvas);
    canvas.set_font(font);
    canvas.fillText(text, 10, 70, 0);
    return texttest::inkBox(seen.last(), width, height);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Placement

TEST(CanvasPlacement, TextLandsWhereFreeTypesGlyphBoxesSayForEveryAlignmentAndBaseline) {
    const double size = 40;
    const std::string face = texttest::fontPath("DejaVuSans.ttf");
    const float x = 150, y = 60;
    // The pen starts at penX = x + shift · advance, so "center" with a 100-pixel advance starts at
    // 150 - 50 = 100. The baseline is at baseY = y + drop · 40, so "top" puts it at 100 and
    // "middle" at 80; "bottom" is expected on the alphabetic baseline.
    const struct {
        const char* name;
        double shift;  // of the pen's start, in text widths
    } aligns[] = {{"left", 0}, {"start", 0}, {"center", -0.5}, {"right", -1}};
    const struct {
        const char* name;
        double drop;  // of the baseline below y, in font sizes
    } baselines[] = {{"top", 1}, {"middle", 0.5}, {"alphabetic", 0}, {"bottom", 0}};
    for (const char* text : {"H", "Hg"}) {
        // The texts are ASCII, so each char widens directly to its code point.
        const texttest::TextBox expected = texttest::freeTypeTextBox(face, size, std::u32string(text, text + strlen(text)));
        for (const auto& align : aligns) {
            for (const auto& baseline : baselines) {
                SCOPED_TRACE(std::string(text) + " " + align.name + " " + baseline.name);
                CanvasRenderingContext2D canvas(300, 140);
                Notifications seen(canvas);
                canvas.set_font("40px DejaVu Sans");
                canvas.set_textAlign(align.name);
                canvas.set_textBaseline(baseline.name);
                canvas.fillText(text, x, y, 300);
                const InkBox ink = texttest::inkBox(seen.last(), 300, 140);
                ASSERT_FALSE(ink.empty);
                const double penX = x + align.shift * expected.advance;
                const double baseY = y + baseline.drop * size;
                // Ink edges are whole pixels, so the expected box is floored on the left and top,
                // ceiled on the right and bottom, and one pixel of error either way is allowed.
                EXPECT_NEAR(ink.left, std::floor(penX + expected.left), 1);
                EXPECT_NEAR(ink.right, std::ceil(penX + expected.right), 1);
                EXPECT_NEAR(ink.top, std::floor(baseY + expected.top), 1);
                EXPECT_NEAR(ink.bottom, std::ceil(baseY + expected.bottom), 1);
            }
        }
        CanvasRenderingContext2D canvas(10, 10);
        canvas.set_font("40px DejaVu Sans");
        // measureText must match FreeType's unhinted advance within half a pixel.
        EXPECT_NEAR(canvas.measureText(text).width, expected.advance, 0.5) << text;
    }
}

TEST(CanvasPlacement, MeasureAnswersTheAdvanceAndLineHeightWithoutTouchingTheBitmap) {
    CanvasRenderingContext2D canvas(50, 20);
    Notifications seen(canvas);
    canvas.set_font("20px DejaVu Sans");
    const engine::Size hello = canvas.measureText("Hello");
    const engine::Size wider = canvas.measureText("Hello, world");
    // Notifications is attached here only to show that measuring hands over no bitmap.
    EXPECT_GT(hello.width, 40);
    EXPECT_GT(wider.width, hello.width);
    // DejaVu Sans: ascender 0.928, descender 0.236 of the em.
    EXPECT_NEAR(hello.height, 20 * (0.928 + 0.236), 1.0);
    // Ill-formed bytes are skipped, the rest measured.
    EXPECT_FLOAT_EQ(canvas.measureText("Hel\xfflo").width, hello.width);
    // The canvas's own size does not matter, and nothing was handed over.
    canvas.set__width(500);
    EXPECT_FLOAT_EQ(canvas.measureText("Hello").width, hello.width);
    EXPECT_EQ(seen.frames.size(), 1u);  // only the width change
}

// ---------------------------------------------------------------------------------------
// Pixels

TEST(CanvasPixels, FillColoursArriveAsRgbaUnpremultipliedUnlessAskedOtherwise) {
    // The stored values are premultiplied and truncated. Alpha 0.5 gives 128, and red 128·128/255
    // = 64.25 becomes 64; the delivered value divides back, 64·255/128 = 127.5 becomes 127, so the
    // round trip loses one. At alpha 0.25 (64), 200 is stored as 50 and delivered as 199.
    const struct {
        const char* style;
        Rgba stored;     // premultiplied, as kept
        Rgba delivered;  // with premultiply off
    } cases[] = {
        {"#ff0000", {255, 0, 0, 255}, {255, 0, 0, 255}},
        {"#0f0", {0, 255, 0, 255}, {0, 255, 0, 255}},
        {"rgb(0, 0, 255)", {0, 0, 255, 255}, {0, 0, 255, 255}},
        {"rgba(128, 0, 0, 0.5)", {64, 0, 0, 128}, {127, 0, 0, 128}},
        {"rgba(10, 200, 30, 0.25)", {2, 50, 7, 64}, {7, 199, 27, 64}},
        {"hsl(120, 100%, 50%)", {0, 255, 0, 255}, {0, 255, 0, 255}},
        {"orange", {255, 165, 0, 255}, {255, 165, 0, 255}},
        {"transparent", {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        // Each case runs with premultiply off and on. (0, 0) and (6, 6) lie outside the filled
        // 2..5 square and must stay transparent.
        for (bool premultiply : {false, true}) {
            CanvasRenderingContext2D canvas(8, 8);
            Notifications seen(canvas);
            canvas.setPremultiply(premultiply);
            canvas.set_fillStyle(c.style);
            canvas.fillRect(2, 2, 4, 4);
            EXPECT_EQ(pixel(seen.last(), 8, 3, 3), premultiply ? c.stored : c.delivered);
            EXPECT_EQ(pixel(seen.last(), 8, 0, 0), (Rgba{0, 0, 0, 0}));
            EXPECT_EQ(pixel(seen.last(), 8, 6, 6), (Rgba{0, 0, 0, 0}));
        }
    }
}

TEST(CanvasPixels, ClearRectClearsOnlyItsRectangle) {
    const struct {
        float x, y, w, h;
        bool clearsInside;
    } cases[] = {
        {10, 10, 5, 5, true},
        {10, 10, 1, 1, true},
        {10, 10, 0.5f, 5, false},  // floored width below 1
        {10, 10, 5, 0.9f, false},
        {-5, -5, 17, 17, true},    // partly outside the bitmap
    };
    // Sizes are floored, so widths 0.5 and 0.9 clear nothing. The rectangle at -5 with size 17
    // covers 0..11, and inX and inY move the probe to (0, 0).
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        CanvasRenderingContext2D canvas(40, 40);
        Notifications seen(canvas);
        canvas.set_fillStyle("#fff");
        canvas.fillRect(0, 0, 40, 40);
        canvas.clearRect(c.x, c.y, c.w, c.h);
        // A clearRect on an existing bitmap makes no notification (see the counts test), so this
        // one-pixel fill hands over the state after the clear.
        canvas.fillRect(39, 39, 1, 1);  // hands the bitmap over
        const int inX = static_cast<int>(std::max(c.x, 0.0f)), inY = static_cast<int>(std::max(c.y, 0.0f));
        EXPECT_EQ(pixel(seen.last(), 40, inX, inY).a, c.clearsInside ? 0 : 255);
        // (30, 30) and (20, 5) are outside every case's rectangle and must stay opaque.
        EXPECT_EQ(pixel(seen.last(), 40, 30, 30).a, 255);
        EXPECT_EQ(pixel(seen.last(), 40, 20, 5).a, 255);
    }
}

TEST(CanvasPixels, StrokesUseTheLineWidthAndBeginPathStartsAnEmptyPath) {
    CanvasRenderingContext2D canvas(60, 60);
    Notifications seen(canvas);
    canvas.set_strokeStyle("#00f");
    // Width 1 by default: a horizontal line along y = 10.5 inks one row.
    canvas.moveTo(5, 10.5f);
    canvas.lineTo(55, 10.5f);
    canvas.stroke();
    // The stroke covers 10.0 to 11.0, so row 10 is fully inked and row 12 is untouched.
    EXPECT_EQ(pixel(seen.last(), 60, 30, 10), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixel(seen.last(), 60, 30, 12).a, 0);
    // A second line after beginPath, 6 wide; the first one is not stroked again at that width.
    canvas.beginPath();
    canvas.set_lineWidth(6);
    canvas.moveTo(5, 40);
    canvas.lineTo(55, 40);
    canvas.stroke();
    const InkBox secondLine = texttest::inkBox(seen.last(), 60, 60);
    // The 6-wide line around y 40 covers rows 37 to 42, so row 44 stays clear.
    EXPECT_EQ(pixel(seen.last(), 60, 30, 37), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixel(seen.last(), 60, 30, 42), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixel(seen.last(), 60, 30, 44).a, 0);
    EXPECT_EQ(pixel(seen.last(), 60, 30, 13).a, 0) << "the first line was stroked again at width 6";
    EXPECT_EQ(secondLine.top, 10);
    // strokeText outlines the glyphs: less ink than filling them.
    CanvasRenderingContext2D filled(120, 60), stroked(120, 60);
    Notifications filledSeen(filled), strokedSeen(stroked);
    for (CanvasRenderingContext2D* c : {&filled, &stroked}) c->set_font("48px DejaVu Sans");
    stroked.set_lineWidth(2);
    filled.fillText("O", 10, 50, 0);
    stroked.strokeText("O", 10, 50, 0);
    auto inked = [](const std::vector<uint8_t>& rgba) {
        size_t n = 0;
        // Counts pixels more than half opaque.
        for (size_t i = 3; i < rgba.size(); i += 4) n += rgba[i] > 128;
        return n;
    };
    EXPECT_GT(inked(strokedSeen.last()), 50u);
    EXPECT_LT(inked(strokedSeen.last()), inked(filledSeen.last()));
    // A 2-wide outline reaches one pixel past the glyph edge on each side, so the stroked box is 2
    // wider.
    EXPECT_EQ(texttest::inkBox(strokedSeen.last(), 120, 60).width(), texttest::inkBox(filledSeen.last(), 120, 60).width() + 2);
}

TEST(CanvasPixels, SizesAreTruncatedAndBadSizesLeaveASmallBitmap) {
    // Zero, negative or NaN sizes give 1 pixel in that dimension only. 40000, 1e30 or infinity in
    // either dimension give a 1×1 bitmap. 32767 is still accepted, and 64.9 is truncated to 64.
    const struct {
        float width, height;
        int bitmapWidth, bitmapHeight;
    } cases[] = {
        {0, 0, 1, 1},          {64.9f, 10, 64, 10},    {-20, 5, 1, 5},
        {NAN, 3, 1, 3},        {40000, 10, 1, 1},      {10, 1e30f, 1, 1},
        {INFINITY, 4, 1, 1},   {32767, 1, 32767, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        CanvasRenderingContext2D canvas(c.width, c.height);
        Notifications seen(canvas);
        // The fill makes the bitmap, so its size can be read and the frame checked at width ·
        // height · 4 bytes.
        canvas.fillRect(0, 0, 1, 1);
        EXPECT_EQ(canvas.getBitmapWidth(), c.bitmapWidth);
        EXPECT_EQ(canvas.getBitmapHeight(), c.bitmapHeight);
        ASSERT_FALSE(seen.frames.empty());
        EXPECT_EQ(seen.last().size(), static_cast<size_t>(c.bitmapWidth) * c.bitmapHeight * 4);
        // The property keeps what was set.
        if (!std::isnan(c.width)) {
            EXPECT_EQ(canvas.get__width(), c.width);
        }
    }
}

TEST(CanvasPixels, BadDrawingInputDrawsNothingAndLaterDrawingStillWorks) {
    CanvasRenderingContext2D canvas(20, 20);
    Notifications seen(canvas);
    // A restore with no save must leave the canvas usable for everything below.
    canvas.restore();  // without a save
    canvas.restore();
    const struct {
        const char* name;
        void (*call)(CanvasRenderingContext2D&);
    } cases[] = {
        {"fillRect at a NaN x", [](CanvasRenderingContext2D& c) { c.fillRect(NAN, 0, 5, 5); }},
        {"fillRect at an infinite y", [](CanvasRenderingContext2D& c) { c.fillRect(0, INFINITY, 5, 5); }},
        {"fillRect of an infinite width", [](CanvasRenderingContext2D& c) { c.fillRect(0, 0, INFINITY, 5); }},
        {"fillRect of a NaN height", [](CanvasRenderingContext2D& c) { c.fillRect(0, 0, 5, NAN); }},
        {"fillRect of a -infinite width", [](CanvasRenderingContext2D& c) { c.fillRect(10, 10, -INFINITY, 5); }},
        {"stroke to an infinite point with a negative width",
         [](CanvasRenderingContext2D& c) {
             c.set_lineWidth(-3);
             c.moveTo(0, 0);
             c.lineTo(INFINITY, 5);
             c.stroke();
         }},
        {"fillText in a font too large to draw",
         [](CanvasRenderingContext2D& c) {
             c.set_font("99999999px DejaVu Sans");
             c.fillText("x", 5, 15, 0);
         }},
        {"fillText at a NaN position", [](CanvasRenderingContext2D& c) { c.fillText("x", NAN, 15, 0); }},
    };
    // The same canvas runs through every case, so ink from any earlier call would show up too.
    // Each call must still hand a bitmap over, and every byte of it must be zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = seen.frames.size();
        c.call(canvas);
        ASSERT_GT(seen.frames.size(), before) << "the call hands the bitmap over";
        const std::vector<uint8_t>& bitmap = seen.last();
        EXPECT_EQ(std::count(bitmap.begin(), bitmap.end(), 0), static_cast<long>(bitmap.size())) << "nothing drawn";
    }
    // After all the bad calls, a fill inside save and restore draws in the default opaque black,
    // and (7, 7), just past the 2..5 square, stays clear.
    canvas.set_font("bold 12px DejaVu Sans");
    canvas.save();
    canvas.fillRect(2, 2, 4, 4);
    canvas.restore();
    EXPECT_EQ(pixel(seen.last(), 20, 3, 3), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(pixel(seen.last(), 20, 7, 7), (Rgba{0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------
// Notifications

TEST(CanvasNotifications, EachCallHandsOverTheBitmapAsOftenAsItShould) {
    // Each case uses a fresh 16×16 canvas. A later fillRect adds one notification and a later
    // clearRect none, so two clearRects give 1 and two fillRects give 2 + 1 = 3. Empty text,
    // measureText, and path or transform calls without a draw hand nothing over, and a null
    // callback stops notifications.
    const struct {
        const char* name;
        void (*call)(CanvasRenderingContext2D&);
        size_t notifications;
    } cases[] = {
        // The first draw makes the bitmap afresh (one, zeroed) and then draws (one more).
        {"first fillRect", [](CanvasRenderingContext2D& c) { c.fillRect(0, 0, 1, 1); }, 2},
        {"first fillText", [](CanvasRenderingContext2D& c) { c.fillText("a", 1, 8, 0); }, 2},
        {"first strokeText", [](CanvasRenderingContext2D& c) { c.strokeText("a", 1, 8, 0); }, 2},
        {"first clearRect", [](CanvasRenderingContext2D& c) { c.clearRect(0, 0, 4, 4); }, 1},
        {"stroke", [](CanvasRenderingContext2D& c) { c.lineTo(3, 3); c.stroke(); }, 1},
        {"_width 64.9", [](CanvasRenderingContext2D& c) { c.set__width(64.9f); }, 1},
        {"_height", [](CanvasRenderingContext2D& c) { c.set__height(3); }, 1},
        {"empty fillText", [](CanvasRenderingContext2D& c) { c.fillText("", 1, 8, 0); }, 0},
        {"invalid fillText", [](CanvasRenderingContext2D& c) { c.fillText("\xc3", 1, 8, 0); }, 1},
        {"measureText", [](CanvasRenderingContext2D& c) { c.measureText("abc"); }, 0},
        {"second clearRect", [](CanvasRenderingContext2D& c) { c.clearRect(0, 0, 4, 4); c.clearRect(0, 0, 4, 4); }, 1},
        {"second fillRect", [](CanvasRenderingContext2D& c) { c.fillRect(0, 0, 1, 1); c.fillRect(0, 0, 1, 1); }, 3},
        {"no-ops", [](CanvasRenderingContext2D& c) { c.rect(0, 0, 1, 1); c.fill(); c.closePath(); c.translate(1, 1); }, 0},
        {"null callback", [](CanvasRenderingContext2D& c) { c.setCanvasBufferUpdatedCallback(nullptr); c.fillRect(0, 0, 1, 1); }, 0},
    };
    for (const auto& c : cases) {
        CanvasRenderingContext2D canvas(16, 16);
        Notifications seen(canvas);
        c.call(canvas);
        EXPECT_EQ(seen.frames.size(), c.notifications) << c.name;
    }
    // The width change hands over a zeroed 64-pixel-wide bitmap at once.
    CanvasRenderingContext2D canvas(16, 16);
    Notifications seen(canvas);
    canvas.set__width(64.9f);
    ASSERT_EQ(seen.frames.size(), 1u);
    // The frame is 64·16·4 zero bytes: the width truncated from 64.9, the height unchanged.
    EXPECT_EQ(seen.last(), std::vector<uint8_t>(64 * 16 * 4, 0));
}

TEST(CanvasNotifications, ACallbackMayReplaceItselfWhileItRuns) {
    CanvasRenderingContext2D canvas(4, 4);
    int second = 0;
    std::string seen;
    const std::string name(100, 'n');  // captured by value: the callback's own storage
    // The first notification replaces the callback while it runs and then reads name from its own
    // captures, so the running closure must outlive its replacement. The first fillRect notifies
    // twice (fresh bitmap, then the fill), so the second notification reaches the new callback and
    // second ends at 1.
    canvas.setCanvasBufferUpdatedCallback([&, name](const engine::Data&) {
        canvas.setCanvasBufferUpdatedCallback([&](const engine::Data&) { ++second; });
        seen = name;  // still there after the replacement
    });
    canvas.fillRect(0, 0, 1, 1);
    EXPECT_EQ(seen, name);
    EXPECT_EQ(second, 1);
}

// ---------------------------------------------------------------------------------------
// Properties

TEST(CanvasProperties, GettersAnswerWhatWasSetAndTheInitialFieldsAreDrawnWith) {
    CanvasRenderingContext2D canvas(40, 20);
    // The defaults, before any setter runs.
    EXPECT_EQ(canvas.get_font(), "10px sans-serif");
    EXPECT_EQ(canvas.get_fillStyle(), "#000");
    EXPECT_EQ(canvas.get_textAlign(), "start");
    EXPECT_EQ(canvas.get_textBaseline(), "alphabetic");
    EXPECT_EQ(canvas.get_lineWidth(), 1.0f);
    canvas.set_fillStyle("red");
    canvas.set_strokeStyle("rgba(0,0,255,0.5)");
    canvas.set_textAlign("end");
    canvas.set_textBaseline("hanging");
    canvas.set_lineJoin("round");
    canvas.set_lineCap("square");
    canvas.set_globalCompositeOperation("lighter");
    // Getters return each string exactly as it was set.
    EXPECT_EQ(canvas.get_fillStyle(), "red");
    EXPECT_EQ(canvas.get_strokeStyle(), "rgba(0,0,255,0.5)");
    EXPECT_EQ(canvas.get_textAlign(), "end");
    EXPECT_EQ(canvas.get_textBaseline(), "hanging");
    EXPECT_EQ(canvas.get_lineJoin(), "round");
    EXPECT_EQ(canvas.get_lineCap(), "square");
    EXPECT_EQ(canvas.get_globalCompositeOperation(), "lighter");

    // Untouched, text is drawn opaque black at 10 pixels, left on the alphabetic baseline.
    CanvasRenderingContext2D fresh(60, 30);
    Notifications seen(fresh);
    fresh.fillText("Hi", 5, 20, 0);
    const InkBox ink = texttest::inkBox(seen.last(), 60, 30);
    ASSERT_FALSE(ink.empty);
    EXPECT_NEAR(ink.left, 5, 2);
    // "Hi" has no descenders, so the ink ends on the alphabetic baseline at y 20.
    EXPECT_EQ(ink.bottom, 20);
    EXPECT_NEAR(ink.height(), 8, 1);  // the cap height of 10 pixels
    int darkest = 0;
    for (int y = ink.top; y < ink.bottom; ++y) {
        for (int x = ink.left; x < ink.right; ++x) {
            const Rgba p = pixel(seen.last(), 60, x, y);
            // The default colour is black, so every inked pixel has r, g and b at 0 and only alpha
            // varies. A darkest alpha above 200 shows the strokes' cores are nearly opaque.
            EXPECT_EQ(p.r + p.g + p.b, 0);
            darkest = std::max(darkest, p.a);
        }
    }
    EXPECT_GT(darkest, 200);
    // "end" and "hanging" kept the alignment and baseline drawn with.
    CanvasRenderingContext2D kept(60, 30);
    Notifications keptSeen(kept);
    kept.set_textAlign("end");
    kept.set_textBaseline("hanging");
    kept.fillText("Hi", 5, 20, 0);
    const InkBox keptInk = texttest::inkBox(keptSeen.last(), 60, 30);
    // Ink edges identical to the default drawing are what the test requires of these two settings.
    EXPECT_EQ(keptInk.left, ink.left);
    EXPECT_EQ(keptInk.bottom, ink.bottom);
}

// ---------------------------------------------------------------------------------------
// Fonts

TEST(CanvasFonts, FontTextsFindTheirFaces) {
    CanvasRenderingContext2D canvas(10, 10);
    auto width = [&](const std::string& font, const std::string& text) {
        canvas.set_font(font);
        return canvas.measureText(text).width;
    };
    // A face counts as monospaced when four narrow and four wide letters measure the same.
    auto monospaced = [&](const std::string& font) { return width(font, "iiii") == width(font, "MMMM"); };
    const float regular = width("30px DejaVu Sans", "Hello");
    const float bold = width("bold 30px DejaVu Sans", "Hello");
    EXPECT_GT(bold, regular);
    // Bold must also ink a wider area, not only measure wider.
    EXPECT_GT(drawnInk("bold 30px DejaVu Sans", "Hello").width(), drawnInk("30px DejaVu Sans", "Hello").width());
    // "Name-Bold" as a PostScript name finds the bold face itself.
    EXPECT_FLOAT_EQ(width("30px DejaVuSans-Bold", "Hello"), bold);
    // Full names too.
    EXPECT_FLOAT_EQ(width("30px \"DejaVu Sans Bold\"", "Hello"), bold);
    // A quoted family is found without its quotes.
    EXPECT_TRUE(monospaced("30px \"DejaVu Sans Mono\""));
    EXPECT_FALSE(monospaced("30px DejaVu Sans"));
    // An unknown family (and one fontconfig would only approximate) gives the system font.
    EXPECT_FLOAT_EQ(width("30px NoSuchFace", "Hello"), regular);
    EXPECT_FLOAT_EQ(width("30px Arial", "Hello"), regular);
    // A text that does not parse gives Arial 30, which is the system font here.
    EXPECT_FLOAT_EQ(width("30pt DejaVu Sans", "Hello"), regular);
    // A family registered under another name.
    texttest::TempDir dir;
    // The copy's file name carries no family name. loadFontFamily answers the family read from the
    // file, and the face is then found under the new name.
    const std::string copy = dir.path("Mono.ttf");
    texttest::writeFile(copy, texttest::readFile(texttest::fontPath("DejaVuSansMono.ttf")));
    ASSERT_EQ(engine::loadFontFamily("CanvasTestTypewriter", "url('" + copy + "')"), "DejaVu Sans Mono");
    EXPECT_TRUE(monospaced("30px CanvasTestTypewriter"));
}

TEST(CanvasFonts, CharactersTheFaceLacksComeFromAFallbackFace) {
    // Both the generic family and a face without these characters must draw them at full size from
    // another face.
    for (const char* font : {"40px sans-serif", "40px \"DejaVu Sans Mono\""}) {
        SCOPED_TRACE(font);
        const InkBox ink = drawnInk(font, "\xe4\xbd\xa0\xe5\xa5\xbd");  // 你好
        ASSERT_FALSE(ink.empty);
        EXPECT_GT(ink.width(), 60);  // two full-width ideographs
        EXPECT_GT(ink.height(), 25);
    }
}
