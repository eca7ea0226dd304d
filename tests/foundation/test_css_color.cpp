/*
 * Checks CSSColorParser::parse on named colours, hexadecimal forms, rgb and rgba, hsl and hsla,
 * and extreme hues. Each row of a table holds a CSS string with the expected integer channels and
 * float alpha. expectColors parses each string and names it in any failure message. Input the
 * parser refuses is expected to give the default opaque black, which is why so many malformed rows
 * expect 0, 0, 0 with alpha 1.
 */
#include "engine/foundation/CSSColorParser.h"

#include <gtest/gtest.h>

#include <string>

using CSSColorParser::Color;
using CSSColorParser::parse;

namespace {

struct Case {
    const char* css;
    int r, g, b;
    float a;
};

// Takes a pointer range, so each test passes std::begin and std::end of its local array.
void expectColors(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        Color col = parse(c->css);
        EXPECT_EQ(col.r, c->r) << '"' << c->css << '"';
        EXPECT_EQ(col.g, c->g) << '"' << c->css << '"';
        EXPECT_EQ(col.b, c->b) << '"' << c->css << '"';
        EXPECT_FLOAT_EQ(col.a, c->a) << '"' << c->css << '"';
    }
}

}  // namespace

TEST(CSSColor, DefaultIsOpaqueBlack) {
    Color c;
    EXPECT_EQ(c, Color(0, 0, 0, 1.0f));
}

TEST(CSSColor, NamedColours) {
    // Names match in any letter case, and spaces anywhere are removed, even inside the word.
    // Unknown names and the empty string give opaque black.
    const Case cases[] = {
        {"red", 255, 0, 0, 1.0f},
        {"Red", 255, 0, 0, 1.0f},
        {"RED", 255, 0, 0, 1.0f},
        {"  red ", 255, 0, 0, 1.0f},
        {"r e d", 255, 0, 0, 1.0f},
        {"transparent", 0, 0, 0, 0.0f},
        {"aliceblue", 240, 248, 255, 1.0f},
        {"cornflowerblue", 100, 149, 237, 1.0f},
        {"darkgrey", 169, 169, 169, 1.0f},
        {"lightgoldenrodyellow", 250, 250, 210, 1.0f},
        {"rebeccapurple", 0, 0, 0, 1.0f},  // not a level 3 name
        {"yellowgreen", 154, 205, 50, 1.0f},
        {"notacolour", 0, 0, 0, 1.0f},
        {"", 0, 0, 0, 1.0f},
        {"red\t", 0, 0, 0, 1.0f},  // only spaces are removed
    };
    expectColors(std::begin(cases), std::end(cases));
}

TEST(CSSColor, HexadecimalForms) {
    // A three-digit form doubles each digit: f → ff = 255, 8 → 88 = 136, 0 → 00. Four or seven
    // digits, or no digits at all, give black.
    const Case cases[] = {
        {"#f80", 255, 136, 0, 1.0f},
        {"#ff8800", 255, 136, 0, 1.0f},
        {"#FF8800", 255, 136, 0, 1.0f},
        {"#Ff8800", 255, 136, 0, 1.0f},
        {"#000", 0, 0, 0, 1.0f},
        {"#123456", 0x12, 0x34, 0x56, 1.0f},
        {"#f800", 0, 0, 0, 1.0f},     // four digits
        {"#ff88001", 0, 0, 0, 1.0f},  // seven digits
        {"#", 0, 0, 0, 1.0f},
        {"#12zz56", 0, 0, 0x12, 1.0f},  // reading stops at the first non-hex digit
        {"#fg0", 0, 0, 15 * 17, 1.0f},
    };
    expectColors(std::begin(cases), std::end(cases));
}

TEST(CSSColor, RgbAndRgba) {
    // Percentages are scaled to 255 and rounded (50% → 127.5 → 128), while plain numbers are
    // truncated (12.9 → 12). Both are clamped to 0..255: 300 → 255 and -5 → 0, and a value too
    // large for an int still becomes 255. rgb needs exactly three parameters and rgba exactly
    // four. Alpha is clamped to 0..1 and may be given as a percentage.
    const Case cases[] = {
        {"rgb(255, 0, 0)", 255, 0, 0, 1.0f},
        {"rgb(100%,0%,0%)", 255, 0, 0, 1.0f},
        {"rgb(50%,0%,0%)", 128, 0, 0, 1.0f},
        {"rgb(300,-5,0)", 255, 0, 0, 1.0f},
        {"rgb(12.9,0,0)", 12, 0, 0, 1.0f},
        {"RGB(1,2,3)", 1, 2, 3, 1.0f},
        {"rgb(1,2)", 0, 0, 0, 1.0f},
        {"rgb(1,2,3,0.5)", 0, 0, 0, 1.0f},
        {"rgb(1,2,3,)", 1, 2, 3, 1.0f},  // a final ',' adds no parameter
        {"rgb(1,,3)", 1, 0, 3, 1.0f},    // an empty piece counts
        {"rgb(255,0,0)x", 0, 0, 0, 1.0f},
        {"rgb(255,0,0", 0, 0, 0, 1.0f},
        {"rgb255,0,0)", 0, 0, 0, 1.0f},
        {"rgbx(1,2,3)", 0, 0, 0, 1.0f},
        {"rgba(0,0,255,0.5)", 0, 0, 255, 0.5f},
        {"rgba(0,0,255,50%)", 0, 0, 255, 0.5f},
        {"rgba(0,0,255,2)", 0, 0, 255, 1.0f},
        {"rgba(0,0,255,-1)", 0, 0, 255, 0.0f},
        {"rgba(0,0,255)", 0, 0, 0, 1.0f},
        {"rgba(99999999999999999999,0,0,1)", 255, 0, 0, 1.0f},
    };
    expectColors(std::begin(cases), std::end(cases));
}

TEST(CSSColor, HslAndHsla) {
    // Hue wraps every 360 degrees, so 480 and -240 both land on 120, which is green. A lightness
    // of 50% with no saturation gives 127.5, rounded to 128. hsl needs exactly three parameters
    // and hsla exactly four.
    const Case cases[] = {
        {"hsl(120,100%,50%)", 0, 255, 0, 1.0f},
        {"hsl(480,100%,50%)", 0, 255, 0, 1.0f},
        {"hsl(-240,100%,50%)", 0, 255, 0, 1.0f},
        {"hsl(0,100%,50%)", 255, 0, 0, 1.0f},
        {"hsl(240,100%,50%)", 0, 0, 255, 1.0f},
        {"hsl(0,0%,100%)", 255, 255, 255, 1.0f},
        {"hsl(0,0%,50%)", 128, 128, 128, 1.0f},
        {"hsl(60,100%,25%)", 128, 128, 0, 1.0f},
        {"hsla(240,100%,50%,0.25)", 0, 0, 255, 0.25f},
        {"hsla(240,100%,50%,25%)", 0, 0, 255, 0.25f},
        {"hsla(240,100%,50%)", 0, 0, 0, 1.0f},
        {"hsl(240,100%,50%,1)", 0, 0, 0, 1.0f},
    };
    expectColors(std::begin(cases), std::end(cases));
}

// Hues of any size, infinite or not a number end quickly with a colour.
TEST(CSSColor, ExtremeHuesFinish) {
    // 1e30, both infinities and NaN all give red, the colour for hue 0, as does 1080 = 3 × 360.
    // 1200 leaves 120 after wrapping and gives green.
    const Case cases[] = {
        {"hsl(1e30,100%,50%)", 255, 0, 0, 1.0f},
        {"hsl(-1e30,100%,50%)", 255, 0, 0, 1.0f},
        {"hsl(inf,100%,50%)", 255, 0, 0, 1.0f},
        {"hsl(-inf,100%,50%)", 255, 0, 0, 1.0f},
        {"hsl(nan,100%,50%)", 255, 0, 0, 1.0f},
        {"hsl(1080,100%,50%)", 255, 0, 0, 1.0f},
        {"hsl(1200,100%,50%)", 0, 255, 0, 1.0f},
    };
    expectColors(std::begin(cases), std::end(cases));
}
