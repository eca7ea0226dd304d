/*
 * Checks the engine's colour types: the named constants must be compile-time values, default
 * construction must give all-zero components, byte colours must convert to floats channel by
 * channel, float inequality must compare every component exactly, and each named colour must agree
 * across the three-byte, four-byte and float forms.
 */
#include <gtest/gtest.h>

#include "engine/foundation/Color.h"

using engine::Color3B;
using engine::Color3F;
using engine::Color4B;
using engine::Color4F;

// The constants are fixed at compile time, so they are valid before any
// static constructor of the process runs.
static_assert(Color4B::WHITE.r == 255 && Color4B::WHITE.a == 255, "constant-initialised");
static_assert(Color4F::WHITE.g == 1.0f && Color4F::WHITE.a == 1.0f, "constant-initialised");
static_assert(Color3B::WHITE.b == 255, "constant-initialised");

TEST(Color, Defaults) {
    const Color4B b;
    EXPECT_EQ(b, Color4B(0, 0, 0, 0));
    const Color4F f;
    // Color4F is compared through operator!= in this file, so equality is written as EXPECT_FALSE
    // of !=.
    EXPECT_FALSE(f != Color4F(0, 0, 0, 0));
    const Color3B c;
    EXPECT_EQ(c, Color3B(0, 0, 0));
    // The integer 1 converts to 1.0f, so all three components are exact and EXPECT_EQ can be used.
    const Color3F c3(0.25f, 0.5f, 1);
    EXPECT_EQ(c3.r, 0.25f);
    EXPECT_EQ(c3.g, 0.5f);
    EXPECT_EQ(c3.b, 1.0f);
}

// Each case pairs byte channels with the expected float, which is the byte divided by 255. For
// example 51 / 255 = 0.2 and 128 / 255 ≈ 0.50196, so 0 and 255 map exactly to 0 and 1.
TEST(Color, FloatFromBytes) {
    struct Case {
        Color4B in;
        Color4F out;
    } cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{255, 255, 255, 255}, {1, 1, 1, 1}},
        {{51, 102, 204, 255}, {0.2f, 0.4f, 0.8f, 1}},
        {{1, 128, 254, 0}, {1 / 255.0f, 128 / 255.0f, 254 / 255.0f, 0}},
    };
    for (const auto& c : cases) {
        // EXPECT_FLOAT_EQ accepts a difference of a few units in the last place, so 51 / 255
        // computed in float still matches the literal 0.2f.
        const Color4F f(c.in);
        EXPECT_FLOAT_EQ(f.r, c.out.r);
        EXPECT_FLOAT_EQ(f.g, c.out.g);
        EXPECT_FLOAT_EQ(f.b, c.out.b);
        EXPECT_FLOAT_EQ(f.a, c.out.a);
    }
}

TEST(Color, InequalityIsExactPerComponent) {
    const Color4F base(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_FALSE(base != Color4F(0.1f, 0.2f, 0.3f, 0.4f));
    // Near 0.4 one float step is about 3e-8, so adding 1e-7f moves each component by several steps
    // and gives a different value. != must report that difference, which shows it applies no
    // tolerance.
    const float tiny = 1e-7f;
    const Color4F changed[] = {
        {0.1f + tiny, 0.2f, 0.3f, 0.4f},
        {0.1f, 0.2f + tiny, 0.3f, 0.4f},
        {0.1f, 0.2f, 0.3f + tiny, 0.4f},
        {0.1f, 0.2f, 0.3f, 0.4f + tiny},
    };
    for (const Color4F& c : changed) {
        // Both operand orders are checked, for each of the four components in turn.
        EXPECT_TRUE(base != c);
        EXPECT_TRUE(c != base);
    }
}

TEST(Color, NamedConstants) {
    struct Case {
        Color3B c3;
        Color4B c4;
        Color4F cf;
        Color3B bytes;
        float r, g, b;
    } cases[] = {
        {Color3B::WHITE, Color4B::WHITE, Color4F::WHITE, {255, 255, 255}, 1, 1, 1},
        {Color3B::YELLOW, Color4B::YELLOW, Color4F::YELLOW, {255, 255, 0}, 1, 1, 0},
        {Color3B::GREEN, Color4B::GREEN, Color4F::GREEN, {0, 255, 0}, 0, 1, 0},
        {Color3B::BLUE, Color4B::BLUE, Color4F::BLUE, {0, 0, 255}, 0, 0, 1},
        {Color3B::RED, Color4B::RED, Color4F::RED, {255, 0, 0}, 1, 0, 0},
        {Color3B::MAGENTA, Color4B::MAGENTA, Color4F::MAGENTA, {255, 0, 255}, 1, 0, 1},
        {Color3B::BLACK, Color4B::BLACK, Color4F::BLACK, {0, 0, 0}, 0, 0, 0},
        {Color3B::ORANGE, Color4B::ORANGE, Color4F::ORANGE, {255, 127, 0}, 1, 0.5f, 0},
        {Color3B::GRAY, Color4B::GRAY, Color4F::GRAY, {166, 166, 166}, 0.65f, 0.65f, 0.65f},
    };
    // The byte forms must equal the row's bytes, and the four-byte form must have alpha 255. The
    // float form is compared exactly with the row's literals, not with bytes / 255: orange has
    // green byte 127 but float 0.5, and gray has bytes 166 but floats 0.65.
    for (const auto& c : cases) {
        EXPECT_EQ(c.c3, c.bytes);
        EXPECT_EQ(c.c4, Color4B(c.bytes.r, c.bytes.g, c.bytes.b, 255));
        EXPECT_FALSE(c.cf != Color4F(c.r, c.g, c.b, 1));
    }
}
