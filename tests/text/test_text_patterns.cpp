// The canvas font text and the font source url: what the scanners find, including the corner cases
// of the patterns they stand for, and script text long enough to overflow a recursive matcher.

#include <gtest/gtest.h>

#include <string>

#include "engine/text/TextPatterns.h"

using engine::CanvasFontText;

TEST(CanvasFontTextScanner, FindsBoldSizeAndFamilyAsThePatternDoes) {
    const struct {
        std::string text;
        bool matches;
        bool bold;
        std::string size;
        std::string family;
    } cases[] = {
        {"10px sans-serif", true, false, "10", "sans-serif"},
        {"bold 24px Helvetica", true, true, "24", "Helvetica"},
        {"bold24px Helvetica", true, true, "24", "Helvetica"},
        {"italic 24px X", true, false, "24", "X"},
        {"bold italic 24px X", true, false, "24", "X"},  // "bold" must come right before the size
        {"24.5px Arial", true, false, "24.5", "Arial"},
        {"24.px Arial", false, false, "", ""},           // a point without digits
        {"1.5.5px a", true, false, "5.5", "a"},          // the first position that matches
        {"24pt Arial", false, false, "", ""},
        {"24px", false, false, "", ""},
        {"24px  ", false, false, "", ""},
        {"24pxArial", false, false, "", ""},             // no space before the family
        {"24px My_Font-2 extra", true, false, "24", "My_Font-2"},
        {"24px \"DejaVu Sans Mono\"", true, false, "24", "DejaVu Sans Mono"},
        {"24px \"DejaVu Sans\" bold", false, false, "", ""},  // a quoted family ends the text
        {"24px 'Single'", false, false, "", ""},
        {"24px \"\"", false, false, "", ""},
        {"xbold 12px a", true, true, "12", "a"},
        {"bold  \t 12px\tb", true, true, "12", "b"},
        {"", false, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CanvasFontText found;
        found.family = "untouched";
        ASSERT_EQ(engine::parseCanvasFontText(c.text, &found), c.matches);
        if (!c.matches) {
            EXPECT_EQ(found.family, "untouched");
            continue;
        }
        EXPECT_EQ(found.bold, c.bold);
        EXPECT_EQ(found.size, c.size);
        EXPECT_EQ(found.family, c.family);
    }
}

TEST(FontSourceScanner, FindsThePathInsideSingleQuotedUrl) {
    const struct {
        std::string source;
        std::string path;
    } cases[] = {
        {"url('fonts/A.ttf')", "fonts/A.ttf"},
        {"url('fonts/A.ttf') format('truetype')", "fonts/A.ttf"},
        {"url(  '  fonts/A.ttf  '  )", "fonts/A.ttf"},
        {"url(\n'fonts/A.ttf'\n)", "fonts/A.ttf"},
        {"local(x), url('b.otf')", "b.otf"},
        {"url('my font.ttf')", "my font.ttf"},
        {"url('a.ttf') url('b.ttf')", "a.ttf"},
        {"url('a'b.ttf')", "a'b.ttf"},             // the shortest path that closes
        {"url('a.ttf' ) , url('b.ttf')", "a.ttf"},
        {"url(\"fonts/A.ttf\")", ""},                // double quotes do not count
        {"url(fonts/A.ttf)", ""},
        {"url('fonts/\nA.ttf')", ""},                // a path never spans a line end
        {"url('a.ttf'", ""},
        {"url('a.ttf\n') url('c.ttf')", "a.ttf"},   // spaces before the quote may be line ends
        {"url('a\nb.ttf') url('c.ttf')", "c.ttf"},
        {"url('')", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::fontSourcePath(c.source), c.path) << c.source;
}

TEST(TextScanners, LongScriptTextIsScannedWithoutRecursion) {
    // Long enough to overflow the stack of a matcher that recurses per character, and shaped so that
    // a naive rescan from every start would take quadratic time.
    const std::string digits(2000000, '7');
    CanvasFontText found;
    EXPECT_FALSE(engine::parseCanvasFontText(digits, &found));
    EXPECT_TRUE(engine::parseCanvasFontText(digits + "px Big", &found));
    EXPECT_EQ(found.size.size(), digits.size());
    EXPECT_EQ(found.family, "Big");
    EXPECT_TRUE(engine::parseCanvasFontText("12px \"" + std::string(500000, 'a') + "\"", &found));

    std::string manyOpenings;
    for (int i = 0; i < 100000; ++i) manyOpenings += "url('x ";
    EXPECT_EQ(engine::fontSourcePath(manyOpenings), "");
    // The first url( takes everything up to the only quote that closes, without the space before it.
    EXPECT_EQ(engine::fontSourcePath(manyOpenings + "' )"), manyOpenings.substr(5, manyOpenings.size() - 6));
    const std::string spaces(1000000, ' ');
    EXPECT_EQ(engine::fontSourcePath("url('a" + spaces + "b')"), "a" + spaces + "b");
}
