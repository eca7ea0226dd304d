/*
 * Pins down engine::Value, a tagged value holding nothing, a scalar, a string, a vector, a
 * string-keyed map or an int-keyed map. The tests cover the type each constructor and assignment
 * chooses, how each accessor converts, the text form, equality, deep copies, assignment from the
 * value's own parts, and moves. Most tests are tables run in a loop, with SCOPED_TRACE naming a
 * failing row by its text and type number. Conversions must leave the stored type and text as they
 * were.
 */
#include "engine/foundation/Value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

using engine::Value;
using engine::ValueMap;
using engine::ValueMapIntKey;
using engine::ValueVector;
using Type = engine::Value::Type;

TEST(Value, ConstructorsSetTheType) {
    EXPECT_EQ(Value().getType(), Type::NONE);
    EXPECT_EQ(Value(static_cast<unsigned char>(7)).getType(), Type::BYTE);
    EXPECT_EQ(Value(7).getType(), Type::INTEGER);
    EXPECT_EQ(Value(7u).getType(), Type::UNSIGNED);
    EXPECT_EQ(Value(7.0f).getType(), Type::FLOAT);
    EXPECT_EQ(Value(7.0).getType(), Type::DOUBLE);
    EXPECT_EQ(Value(true).getType(), Type::BOOLEAN);
    EXPECT_EQ(Value("x").getType(), Type::STRING);
    EXPECT_EQ(Value(std::string("x")).getType(), Type::STRING);
    EXPECT_EQ(Value(ValueVector{}).getType(), Type::VECTOR);
    EXPECT_EQ(Value(ValueMap{}).getType(), Type::MAP);
    EXPECT_EQ(Value(ValueMapIntKey{}).getType(), Type::INT_KEY_MAP);
    // The traces print the type as a number, and this check fixes INT_KEY_MAP at 10.
    EXPECT_EQ(static_cast<int>(Type::INT_KEY_MAP), 10);

    const char* none = nullptr;
    // A null char pointer gives an empty STRING, not NONE.
    Value fromNull(none);
    EXPECT_EQ(fromNull.getType(), Type::STRING);
    EXPECT_EQ(fromNull.asString(), "");
    EXPECT_TRUE(Value::Null.isNull());
}

TEST(Value, ConversionsFromScalars) {
    struct Case {
        Value v;
        unsigned char b;
        int i;
        unsigned int u;
        double d;
        bool flag;
    };
    // Bytes keep the low eight bits: 300 gives 300 - 256 = 44. -3.99 truncates toward zero to -3,
    // giving 253 as a byte but 0 as unsigned. NONE and every container convert to zero and false.
    const Case cases[] = {
        {Value(static_cast<unsigned char>(200)), 200, 200, 200u, 200.0, true},
        {Value(300), 44, 300, 300u, 300.0, true},
        {Value(-1), 255, -1, 0xFFFFFFFFu, -1.0, true},
        {Value(0xFFFFFFFFu), 255, -1, 0xFFFFFFFFu, 4294967295.0, true},
        {Value(3.99), 3, 3, 3u, 3.99, true},
        {Value(-3.99), 253, -3, 0u, -3.99, true},
        {Value(2.5f), 2, 2, 2u, 2.5, true},
        {Value(0.0), 0, 0, 0u, 0.0, false},
        {Value(true), 1, 1, 1u, 1.0, true},
        {Value(false), 0, 0, 0u, 0.0, false},
        {Value(), 0, 0, 0u, 0.0, false},
        {Value(ValueVector{Value(1)}), 0, 0, 0u, 0.0, false},
        {Value(ValueMap{{"a", Value(1)}}), 0, 0, 0u, 0.0, false},
        {Value(ValueMapIntKey{{1, Value(1)}}), 0, 0, 0u, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v.asString() + " type " + std::to_string(static_cast<int>(c.v.getType())));
        EXPECT_EQ(c.v.asByte(), c.b);
        EXPECT_EQ(c.v.asInt(), c.i);
        EXPECT_EQ(c.v.asUnsignedInt(), c.u);
        EXPECT_DOUBLE_EQ(c.v.asDouble(), c.d);
        EXPECT_FLOAT_EQ(c.v.asFloat(), static_cast<float>(c.d));
        EXPECT_EQ(c.v.asBool(), c.flag);
    }
}

TEST(Value, ConversionsFromStrings) {
    struct Case {
        const char* text;
        unsigned char b;
        int i;
        unsigned int u;
        double d;
        bool flag;
    };
    // Numbers are read from the leading text after spaces, and trailing junk is ignored. asBool is
    // false only for exactly "0" or "false", so "FALSE", "00" and "" are true. Eleven nines
    // saturate int and unsigned, and the double keeps seven fraction digits, as in utils::atof.
    const Case cases[] = {
        {" 42abc", 42, 42, 42u, 42.0, true},
        {"abc", 0, 0, 0u, 0.0, true},
        {"", 0, 0, 0u, 0.0, true},
        {"0", 0, 0, 0u, 0.0, false},
        {"false", 0, 0, 0u, 0.0, false},
        {"FALSE", 0, 0, 0u, 0.0, true},
        {"False", 0, 0, 0u, 0.0, true},
        {"00", 0, 0, 0u, 0.0, true},
        {"-7", 249, -7, 0xFFFFFFF9u, -7.0, true},
        {"300", 44, 300, 300u, 300.0, true},
        {"3.14159265", 3, 3, 3u, 3.1415926, true},
        {"99999999999", 255, INT_MAX, UINT_MAX, 99999999999.0, true},
        {"-99999999999", 0, INT_MIN, UINT_MAX, -99999999999.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        Value v(c.text);
        EXPECT_EQ(v.asByte(), c.b);
        EXPECT_EQ(v.asInt(), c.i);
        EXPECT_EQ(v.asUnsignedInt(), c.u);
        EXPECT_DOUBLE_EQ(v.asDouble(), c.d);
        EXPECT_EQ(v.asBool(), c.flag);
        EXPECT_EQ(v.getType(), Type::STRING);  // conversions never change the value
        EXPECT_EQ(v.asString(), c.text);
    }
}

// Non-finite and out-of-range numbers convert to the nearest limit; NaN gives 0.
TEST(Value, ConversionOfNonFiniteAndOutOfRangeNumbersSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Value v;
        int i;
        unsigned int u;
        unsigned char b;
    };
    // For 3e9 and 5e9 the byte is the low eight bits of the whole number, 00 in both, not of the
    // saturated int or unsigned. Values beyond 64 bits, such as 1e20 and inf, give 0xFF.
    const Case cases[] = {
        {Value(nan), 0, 0u, 0},
        {Value(static_cast<float>(nan)), 0, 0u, 0},
        {Value(inf), INT_MAX, UINT_MAX, 0xFF},
        {Value(-inf), INT_MIN, 0u, 0},
        {Value(static_cast<float>(inf)), INT_MAX, UINT_MAX, 0xFF},
        {Value(1e20), INT_MAX, UINT_MAX, 0xFF},
        {Value(-1e20f), INT_MIN, 0u, 0},
        {Value(3e9), INT_MAX, 3000000000u, 0x00},  // 3e9 is 0xB2D05E00
        {Value(5e9), INT_MAX, UINT_MAX, 0x00},  // 5e9 is 0x12A05F200
        {Value(300.7f), 300, 300u, 44},
        {Value(-0.5), 0, 0u, 0},
        {Value(2147483647.9), INT_MAX, 2147483647u, 0xFF},
        {Value(-2147483648.9), INT_MIN, 0u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v.asString());
        EXPECT_EQ(c.v.asInt(), c.i);
        EXPECT_EQ(c.v.asUnsignedInt(), c.u);
        EXPECT_EQ(c.v.asByte(), c.b);
    }
    // 1e300 is beyond float's range, so asFloat gives infinity, whether the value is stored as a
    // double or as text.
    EXPECT_TRUE(std::isinf(Value(1e300).asFloat()));
    EXPECT_TRUE(std::isinf(Value("1e300").asFloat()));
}

TEST(Value, AsString) {
    struct Case {
        Value v;
        const char* text;
    };
    // Floats print with seven decimals and doubles with sixteen. A byte prints as its character,
    // so 65 gives "A", and NONE and containers give empty text.
    const Case cases[] = {
        {Value(1.5f), "1.5000000"},
        {Value(1.5), "1.5000000000000000"},
        {Value(-2), "-2"},
        {Value(4000000000u), "4000000000"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(static_cast<unsigned char>(65)), "A"},
        {Value(), ""},
        {Value(ValueVector{Value(1)}), ""},
        {Value(ValueMap{{"k", Value(1)}}), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.v.asString(), c.text);
    // 1e300 prints as 301 integer digits, a dot and 16 decimals, which makes 301 + 17 characters.
    EXPECT_EQ(Value(1e300).asString().size(), 301u + 17u);  // no cut on long output
}

TEST(Value, Equality) {
    struct Case {
        Value a, b;
        bool equal;
    };
    // Values of different numeric types never compare equal, even at the same number. From these
    // rows the float tolerance lies between 1e-8 and 1e-6, and the double tolerance between 1e-17
    // and 1e-10.
    const Case cases[] = {
        {Value(1), Value(1u), false},
        {Value(1), Value(1.0), false},
        {Value(1.0f), Value(1.0), false},
        {Value(), Value(), true},
        {Value(5), Value(5), true},
        {Value(5u), Value(6u), false},
        {Value(static_cast<unsigned char>(3)), Value(static_cast<unsigned char>(3)), true},
        {Value(true), Value(true), true},
        {Value(true), Value(false), false},
        {Value(0.0f), Value(1e-8f), true},
        {Value(0.0f), Value(1e-6f), false},
        {Value(100.0f), Value(100.0f + 1e-5f), false},  // tolerance is absolute
        {Value(0.0), Value(1e-17), true},
        {Value(0.0), Value(1e-10), false},
        {Value("ab"), Value("ab"), true},
        {Value("ab"), Value("abc"), false},
        {Value(std::string("a\0b", 3)), Value(std::string("a\0c", 3)), false},
        {Value(ValueVector{Value(1), Value("x")}), Value(ValueVector{Value(1), Value("x")}), true},
        {Value(ValueVector{Value(1)}), Value(ValueVector{Value(1), Value(2)}), false},
        {Value(ValueVector{Value(1)}), Value(ValueVector{Value(2)}), false},
        {Value(ValueMap{{"a", Value(1)}}), Value(ValueMap{{"a", Value(1)}}), true},
        {Value(ValueMap{{"a", Value(1)}}), Value(ValueMap{{"a", Value(2)}}), false},
        {Value(ValueMap{{"a", Value(1)}}), Value(ValueMap{{"b", Value(1)}}), false},
        {Value(ValueMapIntKey{{1, Value("x")}}), Value(ValueMapIntKey{{1, Value("x")}}), true},
        {Value(ValueMapIntKey{{1, Value("x")}}), Value(ValueMapIntKey{{2, Value("x")}}), false},
        {Value(ValueMap{}), Value(ValueMapIntKey{}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.asString() + " vs " + c.b.asString());
        EXPECT_EQ(c.a == c.b, c.equal);
        // Each pair is compared both ways, and != is checked as the exact negation of ==.
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
    Value nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(nan == nan);  // the same object
}

// A map is equal to another only with the same keys: a subset is not enough.
TEST(Value, MapEqualityRequiresEqualSizes) {
    Value empty(ValueMap{});
    Value one(ValueMap{{"a", Value(1)}});
    Value two(ValueMap{{"a", Value(1)}, {"b", Value(2)}});
    // Both orders are tested because a subset check passes one way: every key of empty is in one.
    EXPECT_NE(empty, one);
    EXPECT_NE(one, empty);
    EXPECT_NE(one, two);
    EXPECT_NE(two, one);
    Value emptyInt(ValueMapIntKey{});
    Value someInt(ValueMapIntKey{{1, Value(1)}});
    EXPECT_NE(emptyInt, someInt);
    EXPECT_NE(someInt, emptyInt);
}

TEST(Value, ScalarAssignmentRetypes) {
    Value v(ValueMap{{"a", Value(1)}});
    v = 5;  // frees the map (the leak checker would notice otherwise)
    EXPECT_EQ(v.getType(), Type::INTEGER);
    EXPECT_EQ(v.asInt(), 5);
    v = 6u;
    EXPECT_EQ(v.getType(), Type::UNSIGNED);
    v = 1.5;
    EXPECT_EQ(v.getType(), Type::DOUBLE);
    v = 1.5f;
    EXPECT_EQ(v.getType(), Type::FLOAT);
    v = true;
    EXPECT_EQ(v.getType(), Type::BOOLEAN);
    v = std::string("s");
    EXPECT_EQ(v.getType(), Type::STRING);
    v = "text";  // a literal stays text, not a bool
    EXPECT_EQ(v.getType(), Type::STRING);
    EXPECT_EQ(v.asString(), "text");
    v = static_cast<unsigned char>(9);
    EXPECT_EQ(v.getType(), Type::BYTE);
    v.clear();
    EXPECT_EQ(v.getType(), Type::NONE);
}

TEST(Value, CopiesAreDeep) {
    // The nested vector is changed through the copy too, so the test also shows that the inner
    // container was copied, not shared.
    Value src(ValueMap{{"a", Value(1)}, {"v", Value(ValueVector{Value("x")})}});
    Value copy(src);
    copy.asValueMap()["a"] = 2;
    copy.asValueMap()["v"].asValueVector().push_back(Value(3));
    EXPECT_EQ(src.asValueMap().at("a").asInt(), 1);
    EXPECT_EQ(src.asValueMap().at("v").asValueVector().size(), 1u);

    Value assigned;
    assigned = src;
    assigned.asValueMap().erase("a");
    EXPECT_EQ(src.asValueMap().size(), 2u);
}

// Copy assignment over a container of the same type replaces the contents.
TEST(Value, CopyAssignmentOfSameTypeContainerReplaces) {
    const Value source(ValueMap{{"both", Value(2)}, {"new", Value(3)}});
    Value target(ValueMap{{"old", Value(1)}, {"both", Value(1)}});
    // "both" takes the source's value and "old" disappears, so assignment replaces the contents
    // and does not merge them.
    target = source;
    EXPECT_EQ(target.asValueMap().size(), 2u);
    EXPECT_EQ(target.asValueMap().at("both").asInt(), 2);
    EXPECT_EQ(target.asValueMap().count("old"), 0u);

    Value vec(ValueVector{Value(1), Value(2), Value(3)});
    const Value shorter(ValueVector{Value(9)});
    vec = shorter;
    ASSERT_EQ(vec.asValueVector().size(), 1u);
    EXPECT_EQ(vec.asValueVector()[0].asInt(), 9);

    Value ik(ValueMapIntKey{{1, Value(1)}});
    const Value otherIk(ValueMapIntKey{{2, Value(2)}});
    ik = otherIk;
    EXPECT_EQ(ik, otherIk);
}

TEST(Value, AssignmentFromOwnElementIsSafe) {
    // Each case assigns from storage that the target itself owns, so the new content must be taken
    // before the old content is released.
    Value v(ValueVector{Value("inner"), Value(2)});
    v = v.asValueVector()[0];  // copy of an element of itself
    EXPECT_EQ(v.getType(), Type::STRING);
    EXPECT_EQ(v.asString(), "inner");

    Value m(ValueMap{{"k", Value(ValueMap{{"x", Value(1)}})}});
    m = std::move(m.asValueMap()["k"]);  // move of an element of itself
    EXPECT_EQ(m, Value(ValueMap{{"x", Value(1)}}));

    Value keyed(ValueMap{{"key", Value(1)}});
    // The source string is a key inside the map being replaced.
    keyed = keyed.asValueMap().begin()->first;  // text owned by the map itself
    EXPECT_EQ(keyed.asString(), "key");

    Value self(ValueVector{Value(1)});
    Value& alias = self;
    // Self-assignment through a reference must leave the vector intact.
    self = alias;
    EXPECT_EQ(self.asValueVector().size(), 1u);
}

TEST(Value, MoveLeavesSourceNone) {
    Value a(ValueVector{Value(1)});
    // A moved-from Value becomes NONE, and move assignment also retypes the target, turning c from
    // STRING into VECTOR.
    Value b(std::move(a));
    EXPECT_EQ(a.getType(), Type::NONE);
    EXPECT_EQ(b.asValueVector().size(), 1u);
    Value c("x");
    c = std::move(b);
    EXPECT_EQ(b.getType(), Type::NONE);
    EXPECT_EQ(c.getType(), Type::VECTOR);
}

TEST(Value, ContainerAccessorsOnOtherTypes) {
    const Value i(3);
    // Const access to a non-container returns an empty container and does not change the type.
    EXPECT_TRUE(i.asValueVector().empty());
    EXPECT_TRUE(i.asValueMap().empty());
    EXPECT_TRUE(i.asIntKeyMap().empty());

    Value v;
    v.asValueMap()["a"] = 1;  // a NONE value becomes a map on mutable access
    EXPECT_EQ(v.getType(), Type::MAP);
    EXPECT_EQ(v.asValueMap().size(), 1u);
    // Mutable access to a different container type retypes the value: the map becomes an int-keyed
    // map that holds only key 4, with "a" not carried over.
    v.asIntKeyMap()[4] = "four";
    EXPECT_EQ(v.getType(), Type::INT_KEY_MAP);
    EXPECT_EQ(v.asIntKeyMap().size(), 1u);
}
