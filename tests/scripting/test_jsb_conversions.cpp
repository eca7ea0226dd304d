/*
 * Checks the converters between script values and native values. The seval_to_* functions read
 * script values into native integers, floats, strings, math records, matrices, byte buffers,
 * vectors and tagged engine::Value trees, and the *_to_seval functions build script values back.
 * Most tests call a converter directly on a value made by eval, then check its return, the output
 * it leaves and the report captured from stderr or stdout. Failed reads leave outputs emptied or
 * reset rather than half filled. Later tests cover limits on cycles, depth, value counts and
 * bytes, holes in arrays, and exceptions raised while readScriptSequence reads a list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/scripting/manual/jsb_conversions.h"
#include "tests/scripting/se_fixture.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class ConversionTest : public SeTest {
protected:
    // A fatal assertion inside a helper returns only from the helper, so a failed setProperty
    // marks the test failed while the caller carries on.
    static void setGlobal(const char* name, const se::Value& v) {
        ASSERT_TRUE(engine()->getGlobalObject()->setProperty(name, v));
    }
};

// readList(list): a bound call reading the list's elements with readScriptSequence, each element's
// "k" too when it is an object. How many elements it was handed and how the read ended are kept.
uint32_t g_visited = 0;
// Kept in globals so that, after the script call returns, the test can see how many elements were
// handed over and how the read ended.
SequenceRead g_lastRead;
// The visitor returns true for every element, so any early end comes from the read itself; reading
// "k" runs the element's getter, which may throw, and key exists only to receive it.
bool js_readList(se::State& s) {
    g_visited = 0;
    se::Value key;
    g_lastRead = readScriptSequence(s.args()[0].toObject(), kAnySequenceLength, [&](uint32_t, const se::Value& e, bool) {
        ++g_visited;
        if (e.isObject()) e.toObject()->getProperty("k", &key);
        return true;
    });
    return true;
}
SCRIPT_METHOD_WRAPPER(js_readList)

TEST_F(ConversionTest, IntegersFollowScriptWrapping) {
    // The expected result at each width for one input, and whether the reads succeed.
    struct Case {
        se::Value in;
        bool ok;
        int32_t i32;
        uint32_t u32;
        int8_t i8;
        uint8_t u8;
        uint16_t u16;
    };
    // Numbers truncate toward zero and then wrap modulo 2 to the width, as script's ToInt32 and
    // ToUint32 do. For example, -3.9 gives -3, which is 2^32 - 3 = 4294967293 as uint32 and 256 -
    // 3 = 253 as uint8; 300 gives 44 as int8; 70000 gives 70000 - 65536 = 4464 as uint16. NaN and
    // the infinities give 0 and still succeed, booleans give 0 or 1, and strings, undefined and
    // null are refused.
    const Case cases[] = {
        {se::Value(true), true, 1, 1, 1, 1, 1},
        {se::Value(false), true, 0, 0, 0, 0, 0},
        {se::Value(3.9), true, 3, 3, 3, 3, 3},
        {se::Value(-3.9), true, -3, 4294967293u, -3, 253, 65533},
        {se::Value(-1.0), true, -1, 4294967295u, -1, 255, 65535},
        {se::Value(300.0), true, 300, 300, 44, 44, 300},
        {se::Value(200.0), true, 200, 200, -56, 200, 200},
        {se::Value(70000.0), true, 70000, 70000, 112, 112, 4464},
        {se::Value(1e20), true, 1661992960, 1661992960u, 0, 0, 0},
        {se::Value(4294967301.0), true, 5, 5, 5, 5, 5},
        {se::Value(2147483648.0), true, -2147483647 - 1, 2147483648u, 0, 0, 0},
        {se::Value(kNaN), true, 0, 0, 0, 0, 0},
        {se::Value(kInf), true, 0, 0, 0, 0, 0},
        {se::Value(-kInf), true, 0, 0, 0, 0, 0},
        {se::Value("5"), false, 0, 0, 0, 0, 0},
        {se::Value(), false, 0, 0, 0, 0, 0},
        {se::Value::Null, false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.convertToString());
        // Outputs start at 99 so each expected value, 0 included, proves the converter wrote it; a
        // refused read sets 0.
        int32_t i32 = 99;
        uint32_t u32 = 99;
        int8_t i8 = 99;
        uint8_t u8 = 99;
        uint16_t u16 = 99;
        EXPECT_EQ(seval_to_int32(c.in, &i32), c.ok);
        EXPECT_EQ(seval_to_uint32(c.in, &u32), c.ok);
        EXPECT_EQ(seval_to_int8(c.in, &i8), c.ok);
        EXPECT_EQ(seval_to_uint8(c.in, &u8), c.ok);
        EXPECT_EQ(seval_to_uint16(c.in, &u16), c.ok);
        EXPECT_EQ(i32, c.i32);
        EXPECT_EQ(u32, c.u32);
        EXPECT_EQ(i8, c.i8);
        EXPECT_EQ(u8, c.u8);
        EXPECT_EQ(u16, c.u16);
    }

    // The 64-bit readers wrap the same way: -1 read unsigned is the largest uint64_t, 2^63 is the
    // smallest int64_t, and 123456789012.9 truncates to 123456789012. Unlike the 32-bit readers,
    // they refuse a boolean and set the output to 0.
    int64_t l = 1;
    uint64_t ul = 1;
    EXPECT_TRUE(seval_to_long(se::Value(-1.0), &l));
    EXPECT_EQ(l, -1);
    EXPECT_TRUE(seval_to_ulong(se::Value(-1.0), &ul));
    EXPECT_EQ(ul, std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(seval_to_long(se::Value(9223372036854775808.0), &l));
    EXPECT_EQ(l, std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(seval_to_long(se::Value(1e30), &l));  // wraps, never undefined
    EXPECT_TRUE(seval_to_long(se::Value(kNaN), &l));
    EXPECT_EQ(l, 0);
    EXPECT_TRUE(seval_to_ulong(se::Value(-kInf), &ul));
    EXPECT_EQ(ul, 0u);
    EXPECT_TRUE(seval_to_long(se::Value(123456789012.9), &l));
    EXPECT_EQ(l, 123456789012);
    EXPECT_FALSE(seval_to_long(se::Value(true), &l));
    EXPECT_EQ(l, 0);
    EXPECT_FALSE(seval_to_ulong(se::Value("1"), &ul));
}

TEST_F(ConversionTest, BooleansFloatsAndStrings) {
    // Numbers are not judged by script truthiness: 0.5 and NaN give false while 2 and -1 give
    // true, as if truncated first. Any non-empty string is true, "0" and "false" included, and
    // undefined and null are false.
    const std::pair<se::Value, bool> booleans[] = {
        {se::Value(0.5), false},  {se::Value(kNaN), false},   {se::Value(""), false},  {se::Value(), false},
        {se::Value::Null, false}, {se::Value("0"), true},     {se::Value("false"), true}, {se::Value(2.0), true},
        {se::Value(true), true},  {se::Value(-1.0), true},
    };
    for (const auto& c : booleans) {
        // Started at the opposite of the expected value so the check proves the converter wrote
        // it.
        bool b = !c.second;
        EXPECT_TRUE(seval_to_boolean(c.first, &b));
        EXPECT_EQ(b, c.second) << c.first.convertToString();
    }
    se::Value obj = eval("({})");
    bool b = false;
    EXPECT_TRUE(seval_to_boolean(obj, &b));
    EXPECT_TRUE(b);

    // NaN is refused and leaves 0, infinity is accepted as a float, and a boolean does not count
    // as a number here.
    float f = 1;
    EXPECT_FALSE(seval_to_float(se::Value(kNaN), &f));
    EXPECT_EQ(f, 0);
    EXPECT_TRUE(seval_to_float(se::Value(kInf), &f));
    EXPECT_TRUE(std::isinf(f));
    EXPECT_FALSE(seval_to_float(se::Value(true), &f));
    double d = 1;
    EXPECT_FALSE(seval_to_double(se::Value(kNaN), &d));
    EXPECT_TRUE(seval_to_double(se::Value(0.25), &d));
    EXPECT_EQ(d, 0.25);

    // Any value is read as its script string: 0.1 gives "0.1", undefined gives "undefined" and [1,
    // 2] gives "1,2".
    std::string s = "old";
    EXPECT_TRUE(seval_to_std_string(se::Value(0.1), &s));
    EXPECT_EQ(s, "0.1");
    EXPECT_TRUE(seval_to_std_string(se::Value(), &s));
    EXPECT_EQ(s, "undefined");
    EXPECT_TRUE(seval_to_std_string(eval("[1, 2]"), &s));
    EXPECT_EQ(s, "1,2");
}

TEST_F(ConversionTest, MathRecords) {
    engine::Vec2 v2(9, 9);
    EXPECT_TRUE(seval_to_Vec2(eval("({x: 1.5, y: -2})"), &v2));
    EXPECT_EQ(v2.x, 1.5f);
    EXPECT_EQ(v2.y, -2.0f);
    // A missing y fails the read and resets x to 0 rather than keeping 1.5.
    EXPECT_FALSE(seval_to_Vec2(eval("({x: 1})"), &v2));
    EXPECT_EQ(v2.x, 0.0f);
    CaptureStderr();
    // A non-object also writes a report naming the file and the converter.
    EXPECT_FALSE(seval_to_Vec2(se::Value(5.0), &v2));
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("jsb: ERROR: File "));
    EXPECT_THAT(err, HasSubstr(", Function: seval_to_Vec2\nConvert parameter to Vec2 failed!"));

    engine::Vec3 v3;
    EXPECT_TRUE(seval_to_Vec3(eval("({x: 1, y: 2, z: 3})"), &v3));
    EXPECT_EQ(v3.z, 3.0f);
    EXPECT_FALSE(seval_to_Vec3(eval("({x: 1, y: 2, z: '3'})"), &v3));
    EXPECT_EQ(v3.x, 0.0f);

    engine::Color4B c;
    // Out-of-range channels clamp to 0..255 and fractions truncate: 300 gives 255, -5 gives 0 and
    // 127.9 gives 127.
    EXPECT_TRUE(seval_to_Color4B(eval("({r: 300, g: -5, b: 127.9, a: 255})"), &c));
    EXPECT_EQ(c, engine::Color4B(255, 0, 127, 255));  // clamped, not wrapped
    CaptureStderr();
    // A missing alpha fails without any report and resets c to opaque black.
    EXPECT_FALSE(seval_to_Color4B(eval("({r: 1, g: 2, b: 3})"), &c));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(c, engine::Color4B(0, 0, 0, 255));
    CaptureStderr();
    EXPECT_FALSE(seval_to_Color4B(se::Value("red"), &c));
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Convert parameter to Color4B failed!"));
}

TEST_F(ConversionTest, Matrices) {
    engine::Mat4 m;
    EXPECT_TRUE(seval_to_Mat4(eval("new Float32Array([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16])"), &m));
    EXPECT_EQ(m.m[0], 1.0f);
    EXPECT_EQ(m.m[15], 16.0f);

    // Only exactly sixteen floats are a matrix.
    const char* refused[] = {"new Float32Array(15)", "new Float32Array(17)", "new Float64Array(8)", "new Uint8Array(64)"};
    // Float64Array(8) and Uint8Array(64) both hold 64 bytes, like sixteen floats, so byte size
    // alone does not qualify; the element type and count must both match.
    for (const char* code : refused) {
        // m[5] is set to 42 before each refusal so the check can see m reset, with m[5] back to 1
        // and m[1] at 0.
        m.m[5] = 42;
        EXPECT_FALSE(seval_to_Mat4(eval(code), &m)) << code;
        EXPECT_EQ(m.m[5], 1.0f) << code;
        EXPECT_EQ(m.m[1], 0.0f) << code;
    }

    // Builds an object with keys m00 to m15, zero-padded below ten, holding 1 to 16, so m10 is 11.
    eval("var mo = {}; for (var i = 0; i < 16; ++i) mo['m' + (i < 10 ? '0' : '') + i] = i + 1;");
    EXPECT_TRUE(seval_to_Mat4(eval("mo"), &m));
    EXPECT_EQ(m.m[10], 11.0f);
    // With one key gone the read fails and m is reset again, so m[10] is 1 rather than 11.
    EXPECT_FALSE(seval_to_Mat4(eval("delete mo.m07; mo"), &m));
    EXPECT_EQ(m.m[10], 1.0f);
    CaptureStdout();
    // A non-number element is reported on stdout with its index, 7, rather than on stderr.
    EXPECT_FALSE(seval_to_Mat4(eval("mo.m07 = 'x'; mo"), &m));
    EXPECT_EQ(GetCapturedStdout(), "7, not supported type in matrix\n");
    CaptureStderr();
    EXPECT_FALSE(seval_to_Mat4(se::Value(1.0), &m));
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Convert parameter to Matrix4 failed!"));

    // m is what the last refusal left, and it comes back as a plain Array of 16 numbers, not a
    // typed array.
    se::Value out;
    ASSERT_TRUE(Mat4_to_seval(m, &out));
    setGlobal("mat", out);
    EXPECT_EQ(evalString("Array.isArray(mat) + ':' + mat.length + ':' + mat[0] + ':' + mat[5]"), "true:16:1:1");
}

TEST_F(ConversionTest, TaggedValues) {
    engine::Value v;
    // Every script number becomes DOUBLE, 1 included; objects become MAP and null becomes NONE.
    ASSERT_TRUE(seval_to_ccvalue(eval("[1, 'a', true, {k: null}]"), &v));
    ASSERT_EQ(v.getType(), engine::Value::Type::VECTOR);
    const engine::ValueVector& vec = v.asValueVector();
    ASSERT_EQ(vec.size(), 4u);
    EXPECT_EQ(vec[0].getType(), engine::Value::Type::DOUBLE);
    EXPECT_EQ(vec[0].asDouble(), 1.0);
    EXPECT_EQ(vec[1].asString(), "a");
    EXPECT_EQ(vec[2].getType(), engine::Value::Type::BOOLEAN);
    ASSERT_EQ(vec[3].getType(), engine::Value::Type::MAP);
    EXPECT_EQ(vec[3].asValueMap().at("k").getType(), engine::Value::Type::NONE);

    engine::ValueMap map;
    map["stale"] = engine::Value(1);
    // A non-object is refused and the stale entry is cleared; undefined is accepted as an empty
    // map.
    EXPECT_FALSE(seval_to_ccvaluemap(se::Value(3.0), &map));
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(seval_to_ccvaluemap(se::Value(), &map));
    EXPECT_TRUE(map.empty());
    // Script keys come through as strings, so the key 2 is "2".
    EXPECT_TRUE(seval_to_ccvaluemap(eval("({a: 1, 2: 'two'})"), &map));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("2").asString(), "two");

    engine::ValueVector vv;
    // A plain object is not a vector, and null reads as NONE.
    EXPECT_FALSE(seval_to_ccvaluevector(eval("({})"), &vv));
    EXPECT_TRUE(seval_to_ccvalue(se::Value::Null, &v));
    EXPECT_EQ(v.getType(), engine::Value::Type::NONE);

    // Native to script.
    engine::ValueMap src;
    src["name"] = engine::Value("n");
    // The entry under the empty key does not appear among the script object's keys in the expected
    // output.
    src[""] = engine::Value(1);
    src["list"] = engine::Value(engine::ValueVector{engine::Value(1), engine::Value(2u), engine::Value(false)});
    engine::ValueMapIntKey ik;
    ik[7] = engine::Value(2.5f);
    // Integer-keyed maps become objects with string keys, so 7 is read as m.ints['7']; a NONE
    // value becomes null.
    src["ints"] = engine::Value(ik);
    src["none"] = engine::Value();
    se::Value out;
    ASSERT_TRUE(ccvaluemap_to_seval(src, &out));
    setGlobal("m", out);
    EXPECT_EQ(evalString("JSON.stringify([Object.keys(m).sort(), m.name, m.list, m.ints['7'], m.none])"),
              "[[\"ints\",\"list\",\"name\",\"none\"],\"n\",[1,2,false],2.5,null]");

    CaptureStderr();
    // A BYTE value has no script form: the report names its type number, 1, and the read fails.
    EXPECT_FALSE(ccvalue_to_seval(engine::Value(static_cast<unsigned char>(3)), &out));
    EXPECT_EQ(GetCapturedStderr(), "Could not the way to convert engine::Value::Type (1) type!");
    engine::ValueVector withByte{engine::Value(1), engine::Value(static_cast<unsigned char>(3))};
    CaptureStderr();
    // One unconvertible element fails the whole vector and leaves out undefined.
    EXPECT_FALSE(ccvaluevector_to_seval(withByte, &out));
    GetCapturedStderr();
    EXPECT_TRUE(out.isUndefined());
}

// A value that contains itself, nests deeper than 64 objects, shares members so that converting it
// would copy more than a million values, or holds more than 256 MiB of keys and strings counted
// once per use, is refused with one report and an empty result instead of recursing until the stack
// runs out, running for ever or running out of memory; an object met twice without a cycle is
// converted each time.
TEST_F(ConversionTest, TaggedValuesRefuseCyclesAndDeepNesting) {
    // nest(n) wraps 1 in n objects or arrays. shared(n) builds n levels, each holding the previous
    // level twice, so 2^n paths reach the innermost one. longText is 2^24 bytes, 16 MiB, so 16
    // uses make exactly 268435456 bytes.
    eval("function nest(n, inArray) { var v = 1; for (var i = 0; i < n; ++i) v = inArray ? [v] : {d: v}; return v; }"
         "function shared(n, inArray) { var v = inArray ? [] : {};"
         "  for (var i = 0; i < n; ++i) v = inArray ? [v, v] : {a: v, b: v}; return v; }"
         "var longText = 'x'.repeat(1 << 24);"
         "var longKey = {}; longKey['k'.repeat(1 << 24)] = 1;");
    // shared(60, true) reaches 2^60 values through sharing; 17 uses of longText, as a value or as
    // a key, hold 17 × 16777216 = 285212672 bytes; nest(65) is one level past the accepted
    // nest(64).
    struct Case {
        const char* code;
        const char* report;
    } cases[] = {
        {"var x = {a: 1}; x.self = x; x", "the value contains itself"},
        {"var y = {a: [1, {}]}; y.a[1].back = y; y", "the value contains itself"},
        {"var arr = [1]; arr.push({inner: arr}); arr", "the value contains itself"},
        {"nest(65, false)", "it is nested deeper than 64 levels"},
        {"nest(65, true)", "it is nested deeper than 64 levels"},
        {"nest(100000, false)", "it is nested deeper than 64 levels"},
        {"shared(60, true)", "it holds more than 1000000 values"},
        {"({list: new Array(17).fill(longText)})", "its keys and strings hold more than 268435456 bytes"},
        {"new Array(17).fill(longKey)", "its keys and strings hold more than 268435456 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        se::Value in = eval(c.code);
        // Starts as a number so the check sees it reset to NONE.
        engine::Value v(3);
        CaptureStderr();
        EXPECT_FALSE(seval_to_ccvalue(in, &v));
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(v.getType(), engine::Value::Type::NONE);
        EXPECT_THAT(err, HasSubstr("Function: seval_to_ccvalue\nConvert parameter to Value failed: "));
        EXPECT_THAT(err, HasSubstr(c.report));
        // No "jsb: ERROR" appears after the first character, so the captured text holds a single
        // report.
        EXPECT_EQ(err.find("jsb: ERROR", 1), std::string::npos) << "one report: " << err;
        engine::ValueMap map;
        map["stale"] = engine::Value(1);
        CaptureStderr();
        // The same input also fails through the map or the vector reader, whichever fits, and a
        // map is left without its stale entry.
        EXPECT_FALSE(in.toObject()->isArray() ? seval_to_ccvaluevector(in, &v.asValueVector())
                                              : seval_to_ccvaluemap(in, &map));
        GetCapturedStderr();
        EXPECT_TRUE(map.empty() || in.toObject()->isArray());
    }

    engine::Value v;
    // s is reached three times without a cycle, and each use is converted.
    ASSERT_TRUE(seval_to_ccvalue(eval("var s = {k: 2}; ({a: s, b: [s, s]})"), &v));
    EXPECT_EQ(v.asValueMap().at("b").asValueVector().at(1).asValueMap().at("k").asDouble(), 2.0);
    ASSERT_TRUE(seval_to_ccvalue(eval("nest(64, false)"), &v));
    ASSERT_TRUE(seval_to_ccvalue(eval("nest(64, true)"), &v));
    // Shared members within the limits are copied once per use.
    ASSERT_TRUE(seval_to_ccvalue(eval("shared(12, false)"), &v));
    const engine::Value* leaf = &v;
    // shared(12, false) starts from {}, so walking twelve levels, b and a in turn, ends at an
    // empty MAP.
    for (int i = 0; i < 12; ++i) leaf = &leaf->asValueMap().at(i % 2 ? "a" : "b");
    EXPECT_EQ(leaf->getType(), engine::Value::Type::MAP);
    EXPECT_TRUE(leaf->asValueMap().empty());
    // Fifteen uses make 251658240 bytes plus the key, which stays under the byte limit.
    ASSERT_TRUE(seval_to_ccvalue(eval("({list: new Array(15).fill(longText)})"), &v));
    EXPECT_EQ(v.asValueMap().at("list").asValueVector().at(14).asString().size(), size_t{1} << 24);
    // A failed conversion leaves nothing behind: the same object converts afterwards.
    ASSERT_TRUE(seval_to_ccvalue(eval("delete x.self; x"), &v));
    EXPECT_EQ(v.asValueMap().at("a").asDouble(), 1.0);
}

TEST_F(ConversionTest, VectorsAndBuffers) {
    std::vector<std::string> strs{"stale"};
    strs.clear();
    EXPECT_TRUE(seval_to_std_vector_string(eval("['a', 'b']"), &strs));
    EXPECT_EQ(strs, (std::vector<std::string>{"a", "b"}));
    strs.clear();
    CaptureStderr();
    // A non-string element fails the read without a report and leaves the vector empty.
    EXPECT_FALSE(seval_to_std_vector_string(eval("['a', 1]"), &strs));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(strs.empty());
    CaptureStderr();
    EXPECT_FALSE(seval_to_std_vector_string(se::Value(5.0), &strs));
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Convert parameter to vector of String failed!"));
    // One long string many times over is refused past 256 MiB in all, not copied until memory runs out.
    eval("var longText = 'x'.repeat(1 << 24);");
    strs.assign(1, "stale");
    CaptureStderr();
    // Seventeen uses of 16 MiB exceed 268435456 bytes and the stale entry is cleared; sixteen
    // uses, exactly the limit, pass, since only more than the limit is refused.
    EXPECT_FALSE(seval_to_std_vector_string(eval("new Array(17).fill(longText)"), &strs));
    EXPECT_THAT(GetCapturedStderr(),
                HasSubstr("Convert parameter to vector of String failed: its strings hold more than 268435456 bytes"));
    EXPECT_TRUE(strs.empty());
    ASSERT_TRUE(seval_to_std_vector_string(eval("new Array(16).fill(longText)"), &strs));
    EXPECT_EQ(strs.size(), 16u);

    std::vector<float> floats;
    EXPECT_TRUE(seval_to_std_vector_float(eval("[0.5, 2]"), &floats));
    EXPECT_EQ(floats, (std::vector<float>{0.5f, 2.0f}));
    floats.clear();
    // The string '2' is not read as a number.
    EXPECT_FALSE(seval_to_std_vector_float(eval("[0.5, '2']"), &floats));
    EXPECT_TRUE(floats.empty());
    CaptureStderr();
    // An object with only a length is refused with a report rather than read as empty.
    EXPECT_FALSE(seval_to_std_vector_float(eval("({length: 2})"), &floats));
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Convert parameter to vector of float failed!"));

    se::Value out;
    ASSERT_TRUE(std_vector_string_to_seval({"x", "y"}, &out));
    setGlobal("sv", out);
    EXPECT_EQ(evalString("sv.join('|')"), "x|y");

    engine::Data data;
    // The Data covers only the view: subarray(1) starts at byte 2 and spans 2 bytes, which a
    // little-endian host stores for 0x0203 as 3 then 2.
    EXPECT_TRUE(seval_to_Data(eval("new Uint16Array([1, 0x0203]).subarray(1)"), &data));
    ASSERT_EQ(data.getSize(), 2);
    EXPECT_EQ(data.getBytes()[0], 3);
    CaptureStderr();
    EXPECT_FALSE(seval_to_Data(eval("[1, 2]"), &data));
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Convert parameter to Data failed!"));

    engine::Data empty;
    // Empty Data becomes null, not an empty Uint8Array.
    ASSERT_TRUE(Data_to_seval(empty, &out));
    EXPECT_TRUE(out.isNull());
    ASSERT_TRUE(Data_to_seval(data, &out));
    EXPECT_TRUE(out.isAutoRooted());
    setGlobal("bytes", out);
    EXPECT_EQ(evalString("bytes.constructor.name + ':' + Array.from(bytes).join(',')"), "Uint8Array:3,2");
}

// A script array's length is no promise of elements: an array with holes, one whose holes its
// prototype fills (an array, or a proxy answering for every index) and a deleted element are refused
// with the converter's report at the first missing element, without sizing anything from the length
// or visiting the indices past it; the output is left empty.
TEST_F(ConversionTest, SequencesAreReadOnlyAsFarAsTheyHoldElements) {
    // holey keeps only element 0 and sets the length to n; prototypeFilled and proxyFilled make
    // the holes readable through the prototype; deleted removes the middle of three elements.
    // 4294967295 is the largest array length, so anything sized from it would be enormous.
    eval("function holey(v, n) { var a = [v]; a.length = n; return a; }"
         "function prototypeFilled(v, n) { var a = holey(v, n); Object.setPrototypeOf(a, new Array(n).fill(v));"
         "  return a; }"
         "function proxyFilled(v, n) { var a = holey(v, n);"
         "  Object.setPrototypeOf(a, new Proxy([], {get: function() { return v; }})); return a; }"
         "function deleted(v) { var a = [v, v, v]; delete a[1]; return a; }");
    struct Case {
        const char* sequence;  // of the element `v`
        const char* problem;
    } cases[] = {
        {"holey(v, 4294967295)", "element 1 of its 4294967295 is missing: a sparse sequence is refused"},
        {"holey(v, 2147483647)", "element 1 of its 2147483647 is missing: a sparse sequence is refused"},
        {"prototypeFilled(v, 100)", "element 1 of its 100 is missing: a sparse sequence is refused"},
        {"proxyFilled(v, 4294967295)", "element 1 of its 4294967295 is missing: a sparse sequence is refused"},
        {"deleted(v)", "element 1 of its 3 is missing: a sparse sequence is refused"},
    };
    // Each converter, and a tagged value nesting the list, reports element 1 as missing together
    // with the length, and its output is emptied.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence);
        std::vector<std::string> strings{"stale"};
        CaptureStderr();
        EXPECT_FALSE(seval_to_std_vector_string(eval(std::string("var v = 's';") + c.sequence), &strings));
        EXPECT_THAT(GetCapturedStderr(),
                    HasSubstr(std::string("Convert parameter to vector of String failed! (") + c.problem + ")"));
        EXPECT_TRUE(strings.empty());

        std::vector<float> floats{1};
        CaptureStderr();
        EXPECT_FALSE(seval_to_std_vector_float(eval(std::string("var v = 0.5;") + c.sequence), &floats));
        EXPECT_THAT(GetCapturedStderr(),
                    HasSubstr(std::string("Convert parameter to vector of float failed! (") + c.problem + ")"));
        EXPECT_TRUE(floats.empty());

        engine::ValueVector values{engine::Value(1)};
        CaptureStderr();
        // Every element v holds an array, yet only one report is written.
        EXPECT_FALSE(seval_to_ccvaluevector(eval(std::string("var v = {k: [1]};") + c.sequence), &values));
        std::string err = GetCapturedStderr();
        EXPECT_THAT(err, HasSubstr(std::string("Convert parameter to Value failed: ") + c.problem));
        EXPECT_EQ(err.find("jsb: ERROR", 1), std::string::npos) << "one report: " << err;
        EXPECT_TRUE(values.empty());

        // Nested inside a tagged value, the same.
        engine::Value value(3);
        CaptureStderr();
        // The list's first element, 1, converts; the nested sequence then fails the whole value,
        // leaving NONE.
        EXPECT_FALSE(seval_to_ccvalue(eval(std::string("var v = 'x'; ({list: [1, ") + c.sequence + "]})"), &value));
        EXPECT_THAT(GetCapturedStderr(), HasSubstr(std::string("Convert parameter to Value failed: ") + c.problem));
        EXPECT_EQ(value.getType(), engine::Value::Type::NONE);
    }

    // Elements the array holds itself are read, accessors included.
    std::vector<float> floats;
    // Index 2 is an own accessor property, so its getter runs and yields 3.
    ASSERT_TRUE(seval_to_std_vector_float(
        eval("var held = [1, 2]; Object.defineProperty(held, 2, {get: function() { return 3; }, enumerable: true});"
             "held"),
        &floats));
    EXPECT_EQ(floats, (std::vector<float>{1, 2, 3}));
}

// Script that throws while a list is read ends the read at once, whether it ran to read the length,
// an element or the visitor's own read of an element's key: no later element is read or handed over.
TEST_F(ConversionTest, SequencesEndAtTheFirstThrow) {
    // readList is defined globally so that the script's read() can call it inside a try.
    ASSERT_TRUE(engine()->getGlobalObject()->defineFunction("readList", SCRIPT_WRAPPER(js_readList)));
    // reads counts the calls of counted, and lazy installs a getter at one index. read() returns
    // true only when the caught exception is the very object thrown, so the native read passed it
    // on unchanged.
    eval("var reads = 0, thrown = new Error('boom');"
         "function boom() { throw thrown; }"
         "function counted() { ++reads; return 1; }"
         "function lazy(list, i, get) { Object.defineProperty(list, i, {get: get, enumerable: true}); return list; }"
         "function read(list) { reads = 0; try { readList(list); } catch (e) { return e === thrown; } return false; }");
    // In the first case element 0 throws, so nothing is handed over and the 99999 others stay
    // unread. In the second, element 1 throws and the counted getter at 2 never runs. In the
    // third, the visitor's read of element 1's k throws after two elements were handed over, and
    // element 2's k is never read. In the fourth, reading length throws before any element.
    const struct {
        const char* list;
        uint32_t visited;
    } cases[] = {
        {"lazy(new Array(100000).fill(0), 0, boom)", 0},
        {"lazy(lazy([0, 1, 2], 1, boom), 2, counted)", 1},
        {"[0, {get k() { boom(); }}, {get k() { return counted(); }}].concat(new Array(100000).fill(0))", 2},
        {"lazy({get length() { boom(); }}, 0, counted)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        CaptureStderr();
        EXPECT_TRUE(evalBool(std::string("read(") + c.list + ")"));
        // Nothing reaches stderr: the exception goes back to the script instead of being reported.
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(g_visited, c.visited);
        EXPECT_TRUE(g_lastRead.threw());
        EXPECT_EQ(evalNumber("reads"), 0);
    }
    // Caught, the exception is gone: the next read reads everything.
    EXPECT_FALSE(evalBool("read(lazy([0, 0], 1, counted))"));
    EXPECT_EQ(g_visited, 2u);
    EXPECT_EQ(g_lastRead.end, SequenceRead::End::Complete);
    EXPECT_EQ(evalNumber("reads"), 1);
}

TEST_F(ConversionTest, RecordsToScript) {
    se::Value out;
    ASSERT_TRUE(Vec2_to_seval(engine::Vec2(1, 2), &out));
    // Unlike the Data result, this object is not auto-rooted.
    EXPECT_FALSE(out.isAutoRooted());
    setGlobal("v2", out);
    ASSERT_TRUE(Vec3_to_seval(engine::Vec3(1, 2, 3), &out));
    setGlobal("v3", out);
    ASSERT_TRUE(Vec4_to_seval(engine::Vec4(1, 2, 3, 4), &out));
    setGlobal("v4", out);
    ASSERT_TRUE(Size_to_seval(engine::Size(5, 6), &out));
    setGlobal("sz", out);
    ASSERT_TRUE(Rect_to_seval(engine::Rect(1, 2, 3, 4), &out));
    setGlobal("rc", out);
    ASSERT_TRUE(Color3F_to_seval(engine::Color3F(0.5f, 0.25f, 1), &out));
    setGlobal("col", out);
    EXPECT_EQ(evalString("JSON.stringify([v2, v3, v4, sz, rc, col])"),
              "[{\"x\":1,\"y\":2},{\"x\":1,\"y\":2,\"z\":3},{\"x\":1,\"y\":2,\"z\":3,\"w\":4},"
              "{\"width\":5,\"height\":6},{\"x\":1,\"y\":2,\"width\":3,\"height\":4},{\"r\":0.5,\"g\":0.25,\"b\":1}]");
    // 4294967295 stays a positive number rather than becoming -1.
    ASSERT_TRUE(uint32_to_seval(4294967295u, &out));
    EXPECT_EQ(out.toNumber(), 4294967295.0);
    ASSERT_TRUE(int64_to_seval(-5, &out));
    EXPECT_EQ(out.toNumber(), -5.0);
}

}  // namespace
