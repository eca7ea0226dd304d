/*
 * Checks se::Value on its own, with no engine fixture: null C strings, the integer readers at and
 * past their ranges, number-to-text formatting that matches script number printing, the text of
 * the other kinds, and copy, move and reset.
 */
#include "engine/scripting/jswrapper/v8/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(SeValue, NullCStringGivesNullNotEmptyString) {
    se::Value v(static_cast<const char*>(nullptr));
    EXPECT_TRUE(v.isNull());
    v.setString("x");
    v.setString(static_cast<const char*>(nullptr));
    EXPECT_TRUE(v.isNull());
}

TEST(SeValue, NumberReaders) {
    struct Case {
        double in;
        int32_t i32;
        uint32_t u32;
        uint8_t u8;
        int8_t i8;
        uint16_t u16;
        int16_t i16;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The 32-bit readers truncate and saturate: 1e20 and infinity give the type's maximum,
    // negatives give 0 unsigned, and NaN gives 0. The 8- and 16-bit readers keep the low bits of
    // that 32-bit result: 300 gives 300 - 256 = 44, and -3 gives 256 - 3 = 253 or 65536 - 3 =
    // 65533.
    const Case cases[] = {
        {3.9, 3, 3, 3, 3, 3, 3},
        {-3.9, -3, 0, 253, -3, 65533, -3},
        {1e20, 2147483647, 4294967295u, 255, -1, 65535, -1},
        {-1e20, -2147483647 - 1, 0, 0, 0, 0, 0},
        {300, 300, 300, 44, 44, 300, 300},
        {-1, -1, 0, 255, -1, 65535, -1},
        {nan, 0, 0, 0, 0, 0, 0},
        {inf, 2147483647, 4294967295u, 255, -1, 65535, -1},
        {-inf, -2147483647 - 1, 0, 0, 0, 0, 0},
        {4294967296.0, 2147483647, 4294967295u, 255, -1, 65535, -1},
    };
    for (const Case& c : cases) {
        se::Value v(c.in);
        SCOPED_TRACE(c.in);
        EXPECT_EQ(v.toInt32(), c.i32);
        EXPECT_EQ(v.toUint32(), c.u32);
        EXPECT_EQ(v.toUint8(), c.u8);
        EXPECT_EQ(v.toInt8(), c.i8);
        EXPECT_EQ(v.toUint16(), c.u16);
        EXPECT_EQ(v.toInt16(), c.i16);
    }
    // The 64-bit readers saturate at the int64 and uint64 limits, give 0 for negatives in toUlong
    // and for NaN, and drop fractions.
    EXPECT_EQ(se::Value(1e30).toLong(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(se::Value(-1e30).toLong(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(se::Value(-5.0).toUlong(), 0u);
    EXPECT_EQ(se::Value(1e30).toUlong(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(se::Value(nan).toLong(), 0);
    EXPECT_EQ(se::Value(123456789012.7).toLong(), 123456789012);
    // Non-numbers also read as numbers: true is 1, and undefined and null are 0.
    EXPECT_EQ(se::Value(true).toNumber(), 1.0);
    EXPECT_EQ(se::Value().toNumber(), 0.0);
    EXPECT_EQ(se::Value::Null.toNumber(), 0.0);
}

TEST(SeValue, NumberTextFollowsScriptNumberToString) {
    // Exponent form starts at 1e21 and below 1e-6, and the shortest digits that round-trip are
    // printed, as 0.1 + 0.2 shows.
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},
        {1, "1"},
        {-0.0, "0"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {123.456, "123.456"},
        {-2.5, "-2.5"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {123456789012345680000.0, "123456789012345680000"},
        {0.000001, "0.000001"},
        {0.0000001, "1e-7"},
        {1.5e-10, "1.5e-10"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.1 + 0.2, "0.30000000000000004"},
        {100, "100"},
        {4294967295.0, "4294967295"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(se::Value(c.first).convertToString(), c.second);
    }
}

TEST(SeValue, TextOfOtherKinds) {
    EXPECT_EQ(se::Value().convertToString(), "undefined");
    EXPECT_EQ(se::Value::Null.convertToString(), "null");
    EXPECT_EQ(se::Value(true).convertToString(), "true");
    EXPECT_EQ(se::Value(false).convertToString(), "false");
    EXPECT_EQ(se::Value("abc").convertToString(), "abc");
}

TEST(SeValue, CopyMoveAndReset) {
    se::Value a("hello");
    se::Value b(a);
    EXPECT_EQ(b.toString(), "hello");
    se::Value c(std::move(a));
    // Moving leaves the source undefined.
    EXPECT_TRUE(a.isUndefined());
    EXPECT_EQ(c.toString(), "hello");
    se::Value& itself = c;
    c = itself;  // self-assignment keeps the value
    EXPECT_EQ(c.toString(), "hello");
    c.setNumber(2);
    EXPECT_TRUE(c.isNumber());
    EXPECT_EQ(c.toNumber(), 2);
    c.setString(std::string("x"));
    c.setBoolean(true);
    EXPECT_TRUE(c.toBoolean());
    // A boolean value reports no auto-root.
    EXPECT_FALSE(c.isAutoRooted());
}

TEST(SeValue, EmptyValueArrayIsEmpty) { EXPECT_TRUE(se::EmptyValueArray.empty()); }

}  // namespace
