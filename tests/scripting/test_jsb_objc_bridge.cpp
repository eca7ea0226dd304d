// The reflection bridge from scripts, against a test class registered with the platform's class
// lookup: every encoding with every kind of argument, the results, the result codes, and that a
// call reported failed never ran.

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "engine/scripting/manual/jsb_objc_bridge.h"
#include "jsb_fixture.h"
#include "os/services/ServiceRegistry.h"

using engine::os::ClassMethod;
using engine::os::PlatformException;
using engine::os::PlatformObject;
using testing::HasSubstr;

namespace {

// Holds, in call order, the text form of each argument a Probe method received. SetUp and every
// loop case clear it, so a case sees only its own call, and an empty vector means the method never
// ran.
std::vector<std::string> g_calls;  // what the test class's methods received

// Turns a received argument into text by its static type, chosen at compile time. Strings get
// "string:", PlatformObject gives "nil", "number <encoding>:<description>" or
// "object:<description>", and bool gives true or false. Floating types print with six decimals, so
// 0.375 becomes "0.375000". Integers are widened to long long first, so int8_t and uint8_t print
// as numbers, not characters. Anything else, such as const char*, becomes "pointer".
template <typename T>
std::string show(T value) {
    if constexpr (std::is_same<T, std::string>::value) return "string:" + value;
    else if constexpr (std::is_same<T, PlatformObject>::value)
        return value.isNil() ? "nil" : value.isNumber() ? "number " + value.encoding() + ":" + value.description()
                                                         : "object:" + value.description();
    else if constexpr (std::is_same<T, bool>::value) return value ? "true" : "false";
    else if constexpr (std::is_floating_point<T>::value) return std::to_string(value);
    else if constexpr (std::is_integral<T>::value) return std::to_string(static_cast<long long>(value));
    else return "pointer";
}

// Wraps a one-argument void lambda as a ClassMethod, so T is the type the bridge must convert the
// script value into. The lambda only records show(value), which is how the argument test sees what
// arrived.
template <typename T>
ClassMethod recorder() {
    return ClassMethod::of(std::function<void(T)>([](T value) { g_calls.push_back(show(value)); }));
}

// A plain record of two doubles, used only as the result type of Probe.point; the failure test
// expects the bridge to refuse that result type with code -1.
struct Point {
    double x, y;
};

class BridgeTest : public JsbTest {
protected:
    // Registers every Probe method in the shared registry, then lets the base fixture start the
    // engine. Only after that can the script create the single `bridge` object that every call()
    // goes through.
    void SetUp() override {
        g_calls.clear();
        auto& registry = engine::os::ServiceRegistry::shared();
        registry.registerClassMethod("Probe", "int8:", recorder<int8_t>());
        registry.registerClassMethod("Probe", "uint8:", recorder<uint8_t>());
        registry.registerClassMethod("Probe", "int16:", recorder<int16_t>());
        registry.registerClassMethod("Probe", "uint16:", recorder<uint16_t>());
        registry.registerClassMethod("Probe", "int32:", recorder<int32_t>());
        registry.registerClassMethod("Probe", "uint32:", recorder<uint32_t>());
        registry.registerClassMethod("Probe", "int64:", recorder<int64_t>());
        registry.registerClassMethod("Probe", "uint64:", recorder<uint64_t>());
        registry.registerClassMethod("Probe", "float:", recorder<float>());
        registry.registerClassMethod("Probe", "double:", recorder<double>());
        registry.registerClassMethod("Probe", "bool:", recorder<bool>());
        registry.registerClassMethod("Probe", "object:", recorder<PlatformObject>());
        registry.registerClassMethod("Probe", "text:", recorder<std::string>());
        registry.registerClassMethod("Probe", "cString:", recorder<const char*>());
        // The unary plus turns the captureless lambda into a function pointer; this gives a
        // two-argument method with a double result, used by the results test and by the
        // repeated-call test.
        registry.registerClassMethod("Probe", "add:to:", ClassMethod::of(+[](double a, double b) { return a + b; }));
        registry.registerClassMethod("Probe", "nothing", ClassMethod::of(+[] { g_calls.push_back("nothing"); }));
        registry.registerClassMethod("Probe", "charNumber", ClassMethod::of(+[] {
            g_calls.push_back("charNumber");
            // Returns a number object of encoding "c". The results test expects the script to get
            // the Number 1 from it, while boolNumber's result becomes true.
            return PlatformObject::integer(1, "c");
        }));
        registry.registerClassMethod("Probe", "boolNumber", ClassMethod::of(+[] { return PlatformObject::boolean(true); }));
        // The encoding here is two characters long; the results test expects the script to receive
        // undefined for this result.
        registry.registerClassMethod("Probe", "odd", ClassMethod::of(+[] { return PlatformObject::integer(1, "cc"); }));
        // Non-ASCII text and double quotes; the results test expects this string back unchanged.
        registry.registerClassMethod("Probe", "greeting", ClassMethod::of(+[] { return std::string("héllo \"you\""); }));
        registry.registerClassMethod("Probe", "nil", ClassMethod::of(+[] { return PlatformObject(); }));
        registry.registerClassMethod("Probe", "dictionary", ClassMethod::of(+[] {
            // After String(), the script sees a dictionary result as undefined.
            return PlatformObject::dictionary({{"a", PlatformObject::integer(1)}});
        }));
        registry.registerClassMethod("Probe", "array", ClassMethod::of(+[] {
            // An array result comes back as its description text, "(\n    1,\n    two\n)".
            return PlatformObject::array({PlatformObject::integer(1), PlatformObject::string("two")});
        }));
        registry.registerClassMethod("Probe", "yes", ClassMethod::of(+[] { return true; }));
        // 1 << 40 is 1099511627776, beyond 32 bits, so the check shows a 64-bit unsigned result
        // reaching the script exactly.
        registry.registerClassMethod("Probe", "big", ClassMethod::of(+[] { return uint64_t(1) << 40; }));
        registry.registerClassMethod("Probe", "point", ClassMethod::of(+[] {
            g_calls.push_back("point");
            return Point{1, 2};
        }));
        // Records "fail" before throwing, so the failure test can see both that the method ran and
        // that the bridge reported code -4 with "EXCEPTION THROW: bad input".
        registry.registerClassMethod("Probe", "fail:", ClassMethod::of(+[](std::string why) {
            g_calls.push_back("fail");
            throw PlatformException("NSInvalidArgumentException", why);
        }));
        // Throws an exception that is not a PlatformException and records nothing. The failure
        // test still expects code -4, with g_calls empty.
        registry.registerClassMethod("Probe", "oops", ClassMethod::of(+[] { throw std::runtime_error("plain"); }));
        JsbTest::SetUp();
        eval("var bridge = new JavaScriptObjCBridge();");
    }
    // Stops the engine through the base fixture first, then removes Probe from the shared
    // registry, so the next test's SetUp registers a fresh set.
    void TearDown() override {
        JsbTest::TearDown();
        engine::os::ServiceRegistry::shared().unregisterClass("Probe");
    }
    // Starts with a cleanup, then registers only the global variables and the bridge class. The
    // last test calls this again in the middle of the test to begin a new engine cycle.
    void startEngine() override {
        engine()->cleanup();
        engine()->addRegisterCallback(jsb_register_global_variables);
        engine()->addRegisterCallback(register_objc_bridge_class);
        ASSERT_TRUE(engine()->start());
    }

    // The call's result as text, and what standard error and output said.
    struct Outcome {
        std::string result;
        std::string err;
        std::string out;
    };
    // Wraps the call in String(...), so any result, including undefined, comes back as script
    // text. "<threw>" means the evaluation failed or gave no string. Stderr and stdout are
    // captured around the evaluation; the aggregate's braced initialisers read stderr, then
    // stdout, in order, ending both captures.
    static Outcome call(const std::string& arguments) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        se::Value v;
        bool ok = engine()->evalString(("String(bridge.callStaticMethod(" + arguments + "))").c_str(), -1, &v);
        Outcome outcome{ok && v.isString() ? v.toString() : "<threw>", testing::internal::GetCapturedStderr(),
                        testing::internal::GetCapturedStdout()};
        return outcome;
    }
    // For example, codeLine("Probe", "int32:", -1) gives "call (Probe.int32:) failed, result code:
    // -1", which the tests match as a substring of stderr.
    static std::string codeLine(const char* cls, const char* method, int code) {
        return "call (" + std::string(cls) + "." + method + ") failed, result code: " + std::to_string(code);
    }
};

}  // namespace

// Each case calls one Probe method with one script literal. Either the method ran and recorded
// `received`, with the result undefined because every recorder is void, or it never ran and the
// bridge wrote code -1 and "Unsupported argument type".
TEST_F(BridgeTest, ArgumentsAreConvertedByTheirEncodingOrRefusedBeforeTheMethodRuns) {
    struct Case {
        const char* selector;
        const char* argument;
        const char* received;  // nullptr: refused with -1, the method never ran
    };
    // Values are truncated toward zero, then wrapped to the width. For int8, 300.7 becomes 300,
    // and 300 - 256 = 44. For uint8, -1 wraps to 255. For int16, -40000 + 65536 = 25536. For
    // uint16, 70000 - 65536 = 4464. For int32, -2.9 becomes -2. Numbers passed to object: arrive
    // as number objects of encoding "d", and undefined or null arrive as nil.
    const Case cases[] = {
        {"int8:", "300.7", "44"},                      // toward zero, then the type's width
        {"uint8:", "-1", "255"},
        {"int16:", "-40000", "25536"},
        {"uint16:", "70000", "4464"},
        {"int32:", "-2.9", "-2"},
        {"uint32:", "4294967295", "4294967295"},
        {"int64:", "-9007199254740991", "-9007199254740991"},
        {"uint64:", "9007199254740991", "9007199254740991"},
        {"float:", "0.375", "0.375000"},
        {"double:", "1e10", "10000000000.000000"},
        {"bool:", "true", "true"},
        {"object:", "2.5", "number d:2.5"},
        {"object:", "'text'", "object:text"},
        {"text:", "'text'", "string:text"},
        {"object:", "undefined", "nil"},
        {"object:", "null", "nil"},
        {"int32:", "null", "0"},
        // Refused: a Boolean where no "B" is, a String where no object is, objects and functions,
        // numbers where the encoding is no number.
        {"int32:", "true", nullptr},
        {"object:", "false", nullptr},
        {"int32:", "'5'", nullptr},
        {"double:", "'string lands in a number'", nullptr},
        {"bool:", "'yes'", nullptr},
        {"object:", "{}", nullptr},
        {"object:", "[1]", nullptr},
        {"object:", "function () {}", nullptr},
        {"cString:", "'c string'", nullptr},
        {"cString:", "1", nullptr},
    };
    // Selector and argument are streamed into every failure message, so a failing line names its
    // case.
    for (const Case& c : cases) {
        g_calls.clear();
        Outcome o = call("'Probe', '" + std::string(c.selector) + "', " + c.argument);
        if (c.received) {
            EXPECT_EQ(o.result, "undefined") << c.selector << " " << c.argument << o.err;
            EXPECT_THAT(g_calls, testing::ElementsAre(c.received)) << c.selector << " " << c.argument;
        } else {
            EXPECT_TRUE(g_calls.empty()) << c.selector << " " << c.argument << " ran";
            EXPECT_THAT(o.err, HasSubstr(codeLine("Probe", c.selector, -1))) << c.argument;
            EXPECT_THAT(o.err, HasSubstr("Failed to invoke JavaScriptObjCBridge_callStaticMethod"));
            EXPECT_THAT(o.out, HasSubstr("Unsupported argument type")) << c.argument;
        }
    }
}

// Every case must leave stderr empty. The two checks after the loop use typeof and === because
// String() alone cannot tell the Number 1 or Boolean true from their text.
TEST_F(BridgeTest, ResultsComeBackByTheirEncoding) {
    struct Case {
        const char* selector;
        const char* expected;
    };
    const Case cases[] = {
        {"'add:to:', 2, 0.5", "2.5"},
        {"'charNumber'", "1"},  // a number object of "c" is a Number, not a Boolean
        {"'boolNumber'", "true"},
        {"'odd'", "undefined"},
        {"'greeting'", "héllo \"you\""},
        {"'nil'", "undefined"},
        {"'dictionary'", "undefined"},
        {"'array'", "(\n    1,\n    two\n)"},
        {"'yes'", "true"},
        {"'big'", "1099511627776"},
        {"'nothing'", "undefined"},
    };
    for (const Case& c : cases) {
        Outcome o = call("'Probe', " + std::string(c.selector));
        EXPECT_EQ(o.result, c.expected) << c.selector << o.err;
        EXPECT_EQ(o.err, "") << c.selector;
    }
    EXPECT_TRUE(evalBool("typeof bridge.callStaticMethod('Probe', 'charNumber') === 'number'"));
    EXPECT_TRUE(evalBool("bridge.callStaticMethod('Probe', 'yes') === true"));
}

TEST_F(BridgeTest, FailedCallsNameTheirCodeAndNeverRun) {
    struct Case {
        const char* arguments;
        const char* cls;
        const char* method;
        int code;
        const char* ran;  // what g_calls holds afterwards
    };
    const Case cases[] = {
        {"'Nobody', 'nothing'", "Nobody", "nothing", -5, ""},
        {"'Probe', 'missing:'", "Probe", "missing:", -3, ""},
        {"'Probe', ''", "Probe", "", -3, ""},
        {"'Probe', 'int32:'", "Probe", "int32:", -2, ""},         // one argument short
        {"'Probe', 'nothing', 1", "Probe", "nothing", -2, ""},    // one too many
        {"'Probe', 'point'", "Probe", "point", -1, ""},           // a record result is refused first
        {"'Probe', 'fail:', 'bad input'", "Probe", "fail:", -4, "fail"},
        {"'Probe', 'oops'", "Probe", "oops", -4, ""},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        Outcome o = call(c.arguments);
        EXPECT_EQ(o.result, "undefined") << c.arguments;
        EXPECT_THAT(o.err, HasSubstr(codeLine(c.cls, c.method, c.code))) << c.arguments;
        std::string ran;
        for (const auto& s : g_calls) ran += s;
        EXPECT_EQ(ran, c.ran) << c.arguments;
    }
    // Each stdout message needs its own call(), because every call() captures and ends its own
    // output.
    EXPECT_THAT(call("'Probe', 'missing:'").out, HasSubstr("Probe.missing: method isn't found!"));
    EXPECT_THAT(call("'Probe', 'point'").out, HasSubstr("not support return type = {?}"));
    EXPECT_THAT(call("'Probe', 'fail:', 'bad input'").out, HasSubstr("EXCEPTION THROW: bad input"));
    EXPECT_THAT(call("'Probe', 'fail:', {}").out, HasSubstr("Unsupported argument type, se::Value::Type: 5"));
    // Names that are not well-formed UTF-8 (a lone surrogate) make no platform string.
    EXPECT_THAT(call("'Probe\\ud800', 'nothing'").err, HasSubstr("result code: -2"));
    // With only a class name, the call is refused on the argument count, before any lookup.
    EXPECT_THAT(call("'Probe'").err, HasSubstr("wrong number of arguments: 1, was expecting >=2"));
}

// Summing i from 0 to 99 through one bridge object gives 99 * 100 / 2 = 4950, so the object keeps
// working across many calls.
TEST_F(BridgeTest, OneObjectServesAnyNumberOfCallsAndEveryCycleHasTheClass) {
    EXPECT_EQ(evalNumber("var sum = 0; for (var i = 0; i < 100; ++i) sum = bridge.callStaticMethod('Probe', 'add:to:', sum, i); sum"),
              4950);
    // A script initialiser runs when it is a function and is ignored otherwise.
    EXPECT_EQ(evalString("JavaScriptObjCBridge.prototype._ctor = function (a) { this.made = a; };"
                         "var b = new JavaScriptObjCBridge('x'); delete JavaScriptObjCBridge.prototype._ctor; b.made"),
              "x");
    // A _ctor that is a number is skipped: construction succeeds, and the call still gives 1 + 2 =
    // 3.
    EXPECT_EQ(evalNumber("JavaScriptObjCBridge.prototype._ctor = 5; var c = new JavaScriptObjCBridge();"
                         "c.callStaticMethod('Probe', 'add:to:', 1, 2)"),
              3);
    // A new engine cycle; the next line can construct a bridge only because startEngine registers
    // the class again.
    startEngine();
    collect();
    EXPECT_EQ(evalNumber("new JavaScriptObjCBridge().callStaticMethod('Probe', 'add:to:', 40, 2)"), 42);
    // Methods registered later are found: the lookup happens on every call.
    engine::os::ServiceRegistry::shared().registerClassMethod("Probe", "later", ClassMethod::of(+[] { return 7; }));
    // `later` was registered after the object's class was installed, yet it is found, giving 7.
    EXPECT_EQ(evalNumber("new JavaScriptObjCBridge().callStaticMethod('Probe', 'later')"), 7);
}
