/*
 * Checks the foundation string helpers against exact expected outputs. The helpers covered are
 * printf-style formatting, strict UTF-8 to UTF-32 conversion, lenient copying of valid UTF-8, the
 * ConvertUTF routines with their cursors and result codes, and the numeric utilities atof, nextPOT
 * and gettime. Most tests run a table of inputs through one function and stream the input into the
 * failure message, so a failing row can be identified. The UTF-8 expectations are written by hand
 * or computed from the bits of the lead and continuation bytes, so they never depend on the
 * converter under test.
 */
#include "engine/foundation/ConvertUTF.h"
#include "engine/foundation/StringUtils.h"
#include "engine/foundation/Utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace StringUtils = engine::StringUtils;
namespace utils = engine::utils;

TEST(StringUtilsFormat, AppliesPrintfRules) {
    EXPECT_EQ(StringUtils::format("%s(\"%s\", '%d')", "cb", "evt", 42), "cb(\"evt\", '42')");
    // %.2f of 1.005 gives 1.00 because the double nearest 1.005 lies just below it, so rounding
    // goes down. %5s pads "ab" on the left to five characters, %-3d pads 7 on the right, and %x
    // prints 255 as lowercase ff.
    EXPECT_EQ(StringUtils::format("%.2f|%5s|%-3d|%x", 1.005, "ab", 7, 255), "1.00|   ab|7  |ff");
    EXPECT_EQ(StringUtils::format("%s", ""), "");
}

// Long output is returned whole: no cut at 102,399 characters.
TEST(StringUtilsFormat, LongOutputIsNotCut) {
    // Lengths sit on both sides of 512 and 102,400 and well beyond them. The last character is
    // made 'z' so that losing only the tail still changes the text, though the size check with the
    // length in its message fails first.
    for (size_t length : {size_t{511}, size_t{512}, size_t{102399}, size_t{102400}, size_t{200000}}) {
        std::string text(length, 'q');
        text.back() = 'z';
        std::string out = StringUtils::format("<%s>", text.c_str());
        ASSERT_EQ(out.size(), length + 2) << length;
        EXPECT_EQ(out, "<" + text + ">");
    }
}

TEST(UTF8ToUTF32, ConvertsWellFormedText) {
    // out starts non-empty so the test shows that conversion replaces its content instead of
    // appending. The input holds one-, two-, three- and four-byte sequences in that order.
    std::u32string out = U"junk";
    ASSERT_TRUE(StringUtils::UTF8ToUTF32("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", out));
    EXPECT_EQ(out, U"a\u00E9\u20AC\U0001F600");
    ASSERT_TRUE(StringUtils::UTF8ToUTF32("", out));
    EXPECT_TRUE(out.empty());
    // A zero byte is ordinary text here: the std::string built with length 3 carries it, and the
    // result keeps all three code points.
    ASSERT_TRUE(StringUtils::UTF8ToUTF32(std::string("a\0b", 3), out));
    EXPECT_EQ(out, std::u32string(U"a\0b", 3));
    // F4 8F BF BF is the highest sequence accepted and yields U+10FFFF, the top of the code space.
    ASSERT_TRUE(StringUtils::UTF8ToUTF32("\xF4\x8F\xBF\xBF", out));
    EXPECT_EQ(out, U"\U0010FFFF");
}

TEST(UTF8ToUTF32, FailsOnIllFormedInputLeavingOutUnchanged) {
    const char* bad[] = {
        "\xED\xA0\x80",        // encoded surrogate
        "ab\xE2\x82",          // truncated three-byte sequence
        "\x80",                // lone continuation byte
        "\xC0\xAF",            // overlong
        "\xE0\x80\xAF",        // overlong
        "\xF4\x90\x80\x80",    // beyond U+10FFFF
        "\xF8\x88\x80\x80\x80",// five-byte form
        "\xFF",
        "a\xC3(",              // bad continuation
    };
    for (const char* text : bad) {
        // Rejection is all or nothing: out keeps "keep" even when valid characters such as "ab" or
        // "a" precede the bad bytes.
        std::u32string out = U"keep";
        EXPECT_FALSE(StringUtils::UTF8ToUTF32(text, out)) << text;
        EXPECT_EQ(out, U"keep");
    }
}

// Every lead byte from 0x80, with second and third bytes at the edges of the continuation range,
// against the well-formed sequences of the Unicode standard (table 3-7): lead, the range of the
// second byte, and the length; other continuation bytes are 80-BF.
TEST(UTF8ToUTF32, TakesExactlyTheWellFormedSequences) {
    // A row of the well-formed table: leads lead0..lead1 accept a second byte in second0..second1
    // and form sequences of length bytes.
    struct Form {
        unsigned lead0, lead1, second0, second1;
        int length;
    };
    const Form forms[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    // The edges sit on each side of every boundary in the table. 0x41 and 0x7F are ASCII, 0x80 and
    // 0xBF bound the continuation range, 0x8F/0x90 and 0x9F/0xA0 are the limits used by F4, F0, ED
    // and E0, and 0xC0 lies just past the range.
    const unsigned edges[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    // Leads 0x80-0xC1 and 0xF5-0xFF match no row, so form stays null and every sequence built on
    // them must be rejected.
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        const Form* form = nullptr;
        for (const Form& f : forms)
            if (lead >= f.lead0 && lead <= f.lead1) form = &f;
        for (unsigned second : edges) {
            for (unsigned third : edges) {
                // The sequence, then an ASCII letter; four-byte forms get a fourth byte 0x80.
                std::string text = {static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third)};
                // The fixed fourth byte 0x80 is a valid continuation for every four-byte row, so
                // the third byte stays the only variable.
                if (form && form->length == 4) text += '\x80';
                text += 'z';
                const bool secondOk = form && second >= form->second0 && second <= form->second1;
                const bool thirdOk = third >= 0x80 && third <= 0xBF;
                std::u32string expected;
                bool wellFormed = false;
                if (secondOk && form->length == 2) {
                    // In a two-byte form the third byte is a separate character, so it must be
                    // ASCII. For example, C3 A9 41 gives (0x03<<6)|0x29 = 0xE9, then 'A', then
                    // 'z'.
                    wellFormed = third < 0x80;  // the third byte is the next character
                    expected = {static_cast<char32_t>(((lead & 0x1F) << 6) | (second & 0x3F)), third, U'z'};
                } else if (secondOk && thirdOk && form->length == 3) {
                    wellFormed = true;
                    // Worked case: E2 82 AC gives (0x2<<12)|(0x02<<6)|0x2C = 0x2000|0x80|0x2C =
                    // 0x20AC.
                    expected = {static_cast<char32_t>(((lead & 0x0F) << 12) | ((second & 0x3F) << 6) | (third & 0x3F)),
                                U'z'};
                } else if (secondOk && thirdOk) {
                    wellFormed = true;
                    // The fourth byte 0x80 adds no bits, so only three bytes appear in the
                    // formula. For example, F0 90 80 gives (0x10<<12) = 0x10000.
                    expected = {static_cast<char32_t>(((lead & 0x07) << 18) | ((second & 0x3F) << 12) |
                                                      ((third & 0x3F) << 6)),
                                U'z'};
                }
                std::u32string out = U"keep";
                const bool converted = StringUtils::UTF8ToUTF32(text, out);
                const std::string label = std::to_string(lead) + " " + std::to_string(second) + " " + std::to_string(third);
                // ASSERT ends the test at the first mismatch, because one wrong rule would
                // otherwise fail many of the 128 × 81 combinations. The label gives lead, second
                // and third in decimal.
                ASSERT_EQ(converted, wellFormed) << label;
                EXPECT_EQ(out, wellFormed ? expected : U"keep") << label;
            }
        }
    }
}

// copyValidUTF8 appends to out, which is why every case starts from "pre:". A byte that starts no
// complete valid sequence is dropped alone, and scanning resumes at the next byte.
TEST(CopyValidUTF8, DropsBytesThatStartNoSequence) {
    struct Case {
        std::string in, out;
    };
    // In the fifth case, é is kept, the stray 0x80 is dropped, and the final lone C3 is dropped
    // because nothing follows it.
    const Case cases[] = {
        {"a\xFF" "b", "ab"},
        {"x\xE2\x82\xAC", "x\xE2\x82\xAC"},    // ends with a complete three-byte sequence
        {"x\xE2\x82", "x"},                    // ends with two bytes of a three-byte sequence
        {"\xED\xA0\x80z", "z"},                // surrogate bytes dropped one by one
        {"\xC3\xA9\x80\xC3", "\xC3\xA9"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string out = "pre:";
        StringUtils::copyValidUTF8(c.in, out);
        EXPECT_EQ(out, "pre:" + c.out);
    }
}

// The expected length comes from the lead byte's bit pattern alone, with no legality check.
// Continuation bytes 0x80-0xBF report 1, and 0xF8-0xFF report 5 and 6 even though no legal
// sequence is that long.
TEST(ConvertUTF, AnnouncedLengths) {
    struct Case {
        unsigned char lead;
        int length;
    };
    const Case cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3},
                          {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5}, {0xFC, 6}, {0xFF, 6}};
    for (const Case& c : cases) EXPECT_EQ(getNumBytesForUTF8(c.lead), c.length) << int(c.lead);
}

TEST(ConvertUTF, LegalSequences) {
    struct Case {
        const char* bytes;
        int length;
        bool legal;
    };
    // The illegal rows are the overlong C1 BF and E0 9F 80, the bad continuation C2 7F, the
    // surrogate ED A0 80, the overlong F0 8F, F4 90 above U+10FFFF, and the leads F5 and F8.
    const Case cases[] = {
        {"A", 1, true},          {"\x80", 1, false},        {"\xC1\xBF", 2, false},
        {"\xC2\x80", 2, true},   {"\xC2\x7F", 2, false},    {"\xE0\x9F\x80", 3, false},
        {"\xE0\xA0\x80", 3, true}, {"\xED\x9F\xBF", 3, true}, {"\xED\xA0\x80", 3, false},
        {"\xF0\x8F\x80\x80", 4, false}, {"\xF0\x90\x80\x80", 4, true}, {"\xF4\x8F\xBF\xBF", 4, true},
        {"\xF4\x90\x80\x80", 4, false}, {"\xF5\x80\x80\x80", 4, false}, {"\xF8\x80\x80\x80\x80", 5, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isLegalUTF8(reinterpret_cast<const unsigned char*>(c.bytes), c.length), c.legal) << c.bytes;
    }
    const unsigned char euro[] = {0xE2, 0x82, 0xAC};
    EXPECT_TRUE(isLegalUTF8Sequence(euro, euro + 3));
    // With the end pointer at euro + 2 the three-byte sequence is truncated, so the same bytes are
    // rejected.
    EXPECT_FALSE(isLegalUTF8Sequence(euro, euro + 2));
}

// convertUTF8toUTF32 advances src and dst through pointer-to-pointer arguments, so after each call
// they show where conversion stopped.
TEST(ConvertUTF, ResultsAndCursors) {
    const unsigned char text[] = {'a', 0xC3, 0xA9, 0xE2, 0x82};
    char32_t out[8];

    const unsigned char* src = text;
    char32_t* dst = out;
    // 'a' and é are written, then the trailing E2 82 is incomplete, so src stops at its lead byte,
    // text + 3.
    EXPECT_EQ(convertUTF8toUTF32(&src, text + 5, &dst, out + 8, true), Utf8ConversionResult::SOURCE_EXHAUSTED);
    EXPECT_EQ(src, text + 3);  // stopped at the truncated sequence
    EXPECT_EQ(dst, out + 2);
    EXPECT_EQ(out[1], U'\u00E9');

    src = text;
    dst = out;
    // Only one output slot exists: 'a' fills it, é has no room, and src is left at é's lead byte,
    // text + 1.
    EXPECT_EQ(convertUTF8toUTF32(&src, text + 3, &dst, out + 1, true), Utf8ConversionResult::TARGET_EXHAUSTED);
    EXPECT_EQ(src, text + 1);
    EXPECT_EQ(dst, out + 1);

    const unsigned char bad[] = {'x', 0xC3, '('};
    src = bad;
    dst = out;
    // 'x' converts, then C3 followed by '(' is illegal, and src is left pointing at the C3.
    EXPECT_EQ(convertUTF8toUTF32(&src, bad + 3, &dst, out + 8, true), Utf8ConversionResult::ILLEGAL);
    EXPECT_EQ(src, bad + 1);

    src = text;
    dst = out;
    EXPECT_EQ(convertUTF8toUTF32(&src, text + 3, &dst, out + 8, false), Utf8ConversionResult::OK);
    EXPECT_EQ(dst, out + 2);
}

// Fraction digits past the seventh are cut, not rounded: -0.99999999 becomes -0.9999999, not -1.0.
// Text with no leading number gives 0.
TEST(UtilsAtof, KeepsAtMostSevenFractionDigits) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"1.23456789", 1.2345678},
        {"3.14159265", 3.1415926},
        {"-0.99999999", -0.9999999},
        {"42", 42.0},
        {"123456789012", 123456789012.0},
        {"2.5", 2.5},
        {"abc", 0.0},
        {"", 0.0},
        {"1.5e3", 1500.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(utils::atof(c.text), c.value) << c.text;
    EXPECT_EQ(utils::atof(nullptr), 0.0);
    // Only the first 256 characters are read.
    std::string longDigits(300, '1');
    // Only the first 256 characters are read, so the result must equal the standard atof of
    // exactly those characters.
    EXPECT_DOUBLE_EQ(utils::atof(longDigits.c_str()), std::atof(longDigits.substr(0, 256).c_str()));
    // A dot beyond index 247 is not cut at.
    std::string lateDot = std::string(250, '0') + "1.123";
    // 250 zeros and then '1' put the dot at index 251. Its three fraction digits are within the
    // seven kept, so the value reads whole.
    EXPECT_DOUBLE_EQ(utils::atof(lateDot.c_str()), 1.123);
}

// An exponent after a long fraction still counts.
TEST(UtilsAtof, ExponentAfterLongFractionIsKept) {
    struct Case {
        const char* text;
        double value;
    };
    // The cut applies to the fraction only, and the exponent still scales the result. For example,
    // 1.23456789e5 keeps 1.2345678, then scales it by 10^5 to 123456.78.
    const Case cases[] = {
        {"1.23456789e5", 123456.78},
        {"1.2345678912E-3", 0.0012345678},
        {"-6.02214076e+23", -6.0221407e23},
        {"2.00000000001e2", 200.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(utils::atof(c.text), c.value) << c.text;
}

TEST(UtilsNextPOT, SmallestPowerOfTwoAtLeastX) {
    struct Case {
        uint32_t x, pot;
    };
    // 0 maps to 0. Inputs above 0x80000000 have no power of two at or above them in 32 bits, so
    // the expected result is 0.
    const Case cases[] = {{0, 0},         {1, 1},           {2, 2},          {3, 4},
                          {5, 8},         {8, 8},           {1025, 2048},    {0x80000000u, 0x80000000u},
                          {0x80000001u, 0}, {0xFFFFFFFFu, 0}};
    for (const Case& c : cases) EXPECT_EQ(utils::nextPOT(c.x), c.pot) << c.x;
}

TEST(UtilsGettime, IsWallClockSeconds) {
    // Loose bounds: the wall clock may be stepped while the test runs.
    double now = utils::gettime();
    // 1.5e9 is a floor that any current clock value in seconds exceeds. The 60-second tolerance
    // against time(nullptr) shows both clocks use the same epoch and unit.
    EXPECT_GT(now, 1.5e9);
    EXPECT_LT(std::fabs(now - static_cast<double>(time(nullptr))), 60.0);
}
