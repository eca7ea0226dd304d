// Source generation of program variants: define block, integer defines, loop unrolling. The scanners
// are checked against std::regex running the same expressions on short inputs.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/renderer/ShaderSource.h"
#include "tests/renderer/LogCapture.h"

using namespace engine;
using namespace engine::renderer;
using renderertest::LogCapture;

namespace {

// The expressions as regular expressions, for short inputs only (std::regex recurses per character).
std::string regexSubstitute(std::string text, const Pass::Defines& integers) {
    // Each name is applied as a pattern, one after another in the table's iteration order, so a
    // later name sees the text left by earlier replacements; only names without metacharacters
    // give the literal matching the scanner is expected to do.
    for (const auto& entry : integers) text = std::regex_replace(text, std::regex(entry.first), entry.second.asString());
    return text;
}

std::string regexUnroll(const std::string& text) {
    static const std::regex loop(R"(#pragma for (\w+) in range\(\s*(\d+)\s*,\s*(\d+)\s*\)([\s\S]+?)#pragma endFor)");
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), loop), end; it != end; ++it) {
        const std::smatch& m = *it;
        // Text between matches is kept as it is, so malformed headers and loops without an end
        // pass through untouched.
        out.append(last, m[0].first);
        const int begin = std::stoi(m[2].str());
        const int stop = std::stoi(m[3].str());
        const std::regex var("\\{" + m[1].str() + "\\}");
        // An end not above the begin runs no iteration, so reversed and empty ranges vanish; for
        // example range(0,2) over "a{i}" appends "a0a1".
        for (int i = begin; i < stop; ++i) out += std::regex_replace(m[4].str(), var, std::to_string(i));
        // Scanning resumes after the whole match, so a loop's text is never scanned again for
        // another loop.
        last = m[0].second;
    }
    out.append(last, text.cend());
    return out;
}

}  // namespace

TEST(ShaderSource, DefineBlockLaterTablesWinAndNamesAscend) {
    Pass::Defines ancestor{{"SHADOW", Value(true)}, {"ZED", Value(true)}};
    Pass::Defines pass{{"SHADOW", Value(false)}, {"ALPHA", Value(2.5)}};
    Pass::Defines renderer{{"CC_NUM_LIGHTS", Value(2)}, {"NEG", Value(-1)}};
    const std::string block = shader::defineBlock({&ancestor, &pass, &renderer});
    // The expectation shows the pass table's false overriding the ancestor's true, -1 written as
    // its unsigned 32-bit value, 2.5 cut to 2, and booleans as 1 and 0.
    EXPECT_EQ(block,
              "#define CC_NUM_LIGHTS 2\n"
              "#define NEG 4294967295\n"
              "#define ALPHA 2\n"
              "#define SHADOW 0\n"
              "#define ZED 1\n"
              "\n");
    // No tables still give the closing empty line.
    EXPECT_EQ(shader::defineBlock({}), "\n");
}

TEST(ShaderSource, IntegerDefinesAreWrittenIntoTheText) {
    Pass::Defines pass{{"N", Value(true)}, {"COUNT", Value(3)}};
    Pass::Defines renderer{{"N", Value(5u)}, {"LOW", Value(-1)}, {"F", Value(2.0f)}};
    // Matches anywhere, also inside longer words, one name after the other in ascending order (N
    // has been replaced inside ONE by the time ONE would be); floats and booleans stay.
    Pass::Defines more{{"ONE", Value(1)}};
    const std::string out = shader::substituteIntegerDefines("a[COUNT]; N; MY_N; LOW; F; COUNTS; ONE",
                                                             {&more, &pass, &renderer});
    // N takes the renderer's 5u over the pass's true; LOW keeps its sign here, unlike in the
    // define block; COUNTS becomes 3S because matching ignores word boundaries.
    EXPECT_EQ(out, "a[3]; 5; MY_5; -1; F; 3S; O5E");

    // A boolean nearest value does not hide an integer of the same name further back.
    Pass::Defines early{{"K", Value(4)}};
    Pass::Defines late{{"K", Value(true)}};
    // The boolean in the later table is skipped when looking for an integer value of K.
    EXPECT_EQ(shader::substituteIntegerDefines("K", {&early, &late}), "4");
}

// A define name used to be a regular expression: one with metacharacters threw.
TEST(ShaderSource, DefineNamesMatchLiterally) {
    Pass::Defines defines{{"A.B", Value(1)}, {"(X", Value(2)}, {"[", Value(3)}, {"", Value(9)}};
    // "A.B" does not match "AxB", and "[[" holds two matches of "[", hence "33".
    EXPECT_EQ(shader::substituteIntegerDefines("A.B AxB (X [ [[", {&defines}), "1 AxB 2 3 33");
}

TEST(ShaderSource, LoopsUnroll) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"three copies", "#pragma for i in range(0, 3)\n a[{i}] = b;\n#pragma endFor",
         "\n a[0] = b;\n\n a[1] = b;\n\n a[2] = b;\n"},
        {"spaces around numbers", "x#pragma for k in range( 1 ,\t2\n)[{k}{k}]#pragma endFory", "x[11]y"},
        {"empty range", "a#pragma for i in range(2, 2) body #pragma endForb", "ab"},
        {"reversed range", "a#pragma for i in range(3, 1) body #pragma endForb", "ab"},
        {"non-digit bound stays", "#pragma for i in range(0, N) x #pragma endFor",
         "#pragma for i in range(0, N) x #pragma endFor"},
        {"no end stays", "#pragma for i in range(0, 2) x", "#pragma for i in range(0, 2) x"},
        {"body needs a character", "#pragma for i in range(0, 2)#pragma endFor z #pragma endFor",
         "#pragma endFor z #pragma endFor z "},
        {"body ends at the first end", "#pragma for i in range(0,2){i}#pragma endFor{i}#pragma endFor",
         "01{i}#pragma endFor"},
        {"two loops", "#pragma for i in range(0,2)a{i}#pragma endFor-#pragma for j in range(5,6)b{j}#pragma endFor",
         "a0a1-b5"},
        {"other variables stay", "#pragma for i in range(0,1){i}{j}{ i}#pragma endFor", "0{j}{ i}"},
        {"bad header then good", "#pragma for  i in range(0,1)x#pragma endFor#pragma for i in range(0,1)y#pragma endFor",
         "#pragma for  i in range(0,1)x#pragma endFory"},
    };
    for (const Case& c : cases) {
        // Both the scanner and the regular-expression helper must give the same output for every
        // case.
        EXPECT_EQ(shader::unrollLoops(c.in), c.out) << c.name;
        EXPECT_EQ(regexUnroll(c.in), c.out) << c.name << " (regex)";
    }
}

// Bounds past the int range take the negative-bound message; the loop expands to nothing.
TEST(ShaderSource, OverflowingBoundsAreReported) {
    // These bounds only go to unrollLoops: std::stoi in regexUnroll would throw std::out_of_range
    // on them.
    for (const std::string bounds : {"0, 99999999999", "2147483648, 2147483649", "0, 2147483648"}) {
        LogCapture log;
        EXPECT_EQ(shader::unrollLoops("a#pragma for i in range(" + bounds + ") x #pragma endForb"), "ab") << bounds;
        EXPECT_NE(log.take().find("E/renderer (139): Unroll For Loops Error: begin and end of range must be an int num."),
                  std::string::npos)
            << bounds;
    }
    LogCapture log;
    const std::string huge = "#pragma for i in range(0, 2147483647) a long body #pragma endFor";
    // The text is the loop alone, so refusing the expansion leaves an empty string.
    EXPECT_EQ(shader::unrollLoops(huge), "");
    EXPECT_NE(log.take().find("would expand to more than"), std::string::npos);
}

TEST(ShaderSource, ScannersAgreeWithRegularExpressionsOnShortInputs) {
    const std::vector<std::string> pieces = {"#pragma for ", "i", "k1", " in range(", "0", "3", "12", ",", " ",
                                             ")",            "{i}", "{k1}", "#pragma endFor", "\n", "(", "x",
                                             "#pragma ",     "for", "N", "{"};
    // A fixed seed keeps the 3000 random texts the same on each run.
    std::mt19937 random(20240613);
    // The boolean x is left alone by the substitution, so the reference below gets only the
    // integer entries.
    Pass::Defines defines{{"N", Value(4)}, {"k1", Value(7)}, {"x", Value(true)}};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 14);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        ASSERT_EQ(shader::unrollLoops(text), regexUnroll(text)) << text;
        Pass::Defines integers{{"N", Value(4)}, {"k1", Value(7)}};
        ASSERT_EQ(shader::substituteIntegerDefines(text, {&defines}), regexSubstitute(text, integers)) << text;
    }
}

TEST(ShaderSource, LongBodiesNeedNoRecursion) {
    const std::string body(200000, 'x');
    const std::string out = shader::unrollLoops("#pragma for i in range(0, 2)" + body + "{i}#pragma endFor");
    // Each of the two copies is the body plus its one-digit index, so 2 × 200001 characters; the
    // helper is not used here because std::regex would recurse once per body character.
    EXPECT_EQ(out.size(), 2 * (body.size() + 1));
    EXPECT_EQ(out.back(), '1');
}
