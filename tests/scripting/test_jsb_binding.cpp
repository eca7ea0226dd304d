/*
 * Exercises bindings generated by the JSB_BIND_* macros against a small native Counter and a
 * reference-counted Token. Each SetUp resets the global g_counter and restarts the script engine,
 * with hooks that create and destroy the ClassTypeRegistry around it. It also registers
 * registerCounter, which installs the Counter class, exposes g_counter to scripts as the global
 * counter, and installs Token, storing its class and prototype in two globals. The tests evaluate
 * script, then check the converted results, the native state left behind, and the stderr messages
 * written when arguments, counts or the native this are wrong.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/Ref.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "tests/scripting/se_fixture.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Auto is 7 rather than 2, so a round trip through the mode property shows the enum passing as its
// raw integer.
enum class Mode : int32_t { Off = 0, On = 1, Auto = 7 };

class Counter {
public:
    // Adds both arguments to the running total and returns the new total: add(2, 3) then add(1, 1)
    // gives 5, then 7.
    int32_t add(int32_t a, int32_t b) { return total += a + b; }
    const std::string& getName() const { return name; }
    void setName(const std::string& n) { name = n; }
    float getScale() const { return scale; }
    void setScale(float s) { scale = s; }
    // Shifts both coordinates by scale: with scale 0.5, {x: 1, y: 2} becomes {x: 1.5, y: 2.5}.
    engine::Vec2 offset(const engine::Vec2& v) const { return engine::Vec2(v.x + scale, v.y + scale); }
    // Returns the pointer that backs the script object, so the binding has to hand back that same
    // object for counter.self() === counter to hold.
    Counter* self() { return this; }
    bool same(Counter* other) const { return other == this; }
    static double twice(double v) { return v * 2; }
    Mode getMode() const { return mode; }
    void setMode(Mode m) { mode = m; }
    // Encodes the position as x * 100 + y and stores it in total: moveTo(3, 4) is 304.
    int32_t moveTo(int32_t x, int32_t y) { return total = x * 100 + y; }

    int32_t total = 0;
    std::string name = "counter";
    float scale = 1;
    Mode mode = Mode::Off;
};

// The single native instance scripts see as counter; SetUp assigns it a fresh Counter so totals
// and modes don't carry over between tests.
Counter g_counter;

// Adaptors and free functions.
int32_t moveBy(Counter* self, int32_t delta) { return self->total += delta; }
int32_t sumOfNone() { return 0; }
int32_t sumOfTwo(int32_t a, int32_t b) { return a + b; }
// Returns nullptr for 0, which reaches script as null rather than as an empty string.
const char* label(int32_t n) { return n ? "some" : nullptr; }
// Hands back the script value as received, so object identity and undefined both survive the round
// trip.
se::Value echo(const se::Value& v) { return v; }
// Sums the bytes one by one: a Uint8Array of 1, 2 and 250 gives 253.
double dataSum(const engine::Data& d) {
    double sum = 0;
    for (int64_t i = 0; i < d.getSize(); ++i) sum += d.getBytes()[i];
    return sum;
}
// Takes a NonNull<Counter>, so a null argument is refused with "Error processing arguments" before
// this body runs.
bool isTheCounter(jsb_binding::NonNull<Counter> c) { return c.ptr == &g_counter; }

// A convention of its own: other messages, extra arguments ignored.
struct LooseConvention : jsb_binding::Convention {
    // Lets looseTwice(4, 'ignored', {}) run on its first argument and drop the rest.
    static constexpr bool kExtraArgumentsIgnored = true;
    // Both counts are ignored, so messages under this convention never include "was expecting".
    static void wrongArgc(const jsb_binding::Site& site, size_t, size_t) {
        se::internal::reportError(site.file, site.line, site.name, "Invalid number of arguments");
    }
    static void badArguments(const jsb_binding::Site& site) {
        se::internal::reportError(site.file, site.line, site.name, "Error processing arguments");
    }
};

// A reference-counted class that scripts construct.
class Token : public engine::Ref {
public:
    // live counts the Token instances alive, so a test can see when collection has released the
    // native object.
    Token() { ++live; }
    ~Token() override { --live; }
    int32_t id() const { return 7; }
    static int live;
};
int Token::live = 0;
// Filled by install() in registerCounter.
se::Class* g_tokenClass = nullptr;
se::Object* g_tokenProto = nullptr;

// Each line defines a bound function, named by its first argument, for the callables after it. A
// free function taking Counter* first, like moveBy, serves as a method that receives the native
// this there. The OVERLOADS forms take several callables and pick one by argument count, and the
// WITH form takes a convention.
JSB_BIND_METHOD(js_Counter_add, &Counter::add)
JSB_BIND_METHOD(js_Counter_offset, &Counter::offset)
JSB_BIND_METHOD(js_Counter_self, &Counter::self)
JSB_BIND_METHOD(js_Counter_same, &Counter::same)
JSB_BIND_STATIC(js_Counter_twice, &Counter::twice)
JSB_BIND_GETTER(js_Counter_get_name, &Counter::getName)
JSB_BIND_SETTER(js_Counter_set_name, &Counter::setName)
JSB_BIND_GETTER(js_Counter_get_scale, &Counter::getScale)
JSB_BIND_SETTER(js_Counter_set_scale, &Counter::setScale)
JSB_BIND_GETTER(js_Counter_get_mode, &Counter::getMode)
JSB_BIND_SETTER(js_Counter_set_mode, &Counter::setMode)
JSB_BIND_METHOD(js_Counter_moveBy, &moveBy)
JSB_BIND_METHOD_OVERLOADS(js_Counter_move, &moveBy, &Counter::moveTo)
JSB_BIND_STATIC_OVERLOADS(js_Counter_sum, &sumOfNone, &sumOfTwo)
JSB_BIND_STATIC(js_Counter_label, &label)
JSB_BIND_STATIC(js_Counter_echo, &echo)
JSB_BIND_STATIC(js_Counter_dataSum, &dataSum)
JSB_BIND_STATIC(js_Counter_isTheCounter, &isTheCounter)
JSB_BIND_STATIC_WITH(js_Counter_looseTwice, &Counter::twice, LooseConvention)

JSB_BIND_REF_FINALIZER(js_Token_finalize, Token)
JSB_BIND_REF_CONSTRUCTOR(js_Token_constructor, Token, SCRIPT_WRAPPER(js_Token_finalize))
JSB_BIND_METHOD(js_Token_id, &Token::id)

bool registerCounter(se::Object* global) {
    se::Class* cls = se::Class::create("Counter", global, nullptr, nullptr);
    static const se::FunctionEntry methods[] = {
        {"add", SCRIPT_WRAPPER(js_Counter_add)},
        {"offset", SCRIPT_WRAPPER(js_Counter_offset)},
        {"self", SCRIPT_WRAPPER(js_Counter_self)},
        {"same", SCRIPT_WRAPPER(js_Counter_same)},
        {"moveBy", SCRIPT_WRAPPER(js_Counter_moveBy)},
        {"move", SCRIPT_WRAPPER(js_Counter_move)},
    };
    static const se::PropertyEntry props[] = {
        {"name", SCRIPT_WRAPPER(js_Counter_get_name), SCRIPT_WRAPPER(js_Counter_set_name)},
        {"scale", SCRIPT_WRAPPER(js_Counter_get_scale), SCRIPT_WRAPPER(js_Counter_set_scale)},
        {"mode", SCRIPT_WRAPPER(js_Counter_get_mode), SCRIPT_WRAPPER(js_Counter_set_mode)},
    };
    static const se::FunctionEntry statics[] = {
        {"twice", SCRIPT_WRAPPER(js_Counter_twice)},
        {"sum", SCRIPT_WRAPPER(js_Counter_sum)},
        {"label", SCRIPT_WRAPPER(js_Counter_label)},
        {"echo", SCRIPT_WRAPPER(js_Counter_echo)},
        {"dataSum", SCRIPT_WRAPPER(js_Counter_dataSum)},
        {"isTheCounter", SCRIPT_WRAPPER(js_Counter_isTheCounter)},
        {"looseTwice", SCRIPT_WRAPPER(js_Counter_looseTwice)},
    };
    cls->defineFunctions(methods);
    cls->defineProperties(props);
    cls->defineStaticFunctions(statics);
    cls->install();
    // Ties the native type Counter to the installed class before native_ptr_to_seval wraps
    // &g_counter below.
    ClassTypeRegistry::registerClass<Counter>(cls);
    se::Value v;
    native_ptr_to_seval(&g_counter, &v);
    global->setProperty("counter", v);

    static const se::FunctionEntry tokenMethods[] = {{"id", SCRIPT_WRAPPER(js_Token_id)}};
    // The callback's result is that of installing Token, which also writes the class and prototype
    // into the two globals.
    return jsb_binding::ClassRegistration<Token>("Token", global, nullptr, SCRIPT_WRAPPER(js_Token_constructor))
        .functions(tokenMethods)
        .finalizer(SCRIPT_WRAPPER(js_Token_finalize))
        .install(&g_tokenClass, &g_tokenProto);
}

class AutoBindingTest : public SeTest {
protected:
    // The engine is cleaned up first so the hooks and register callback added here apply to the
    // start that follows; the registry is created before init and destroyed after cleanup.
    void SetUp() override {
        g_counter = Counter();
        engine()->cleanup();
        engine()->addBeforeInitHook([] { ClassTypeRegistry::init(); });
        engine()->addAfterCleanupHook([] { ClassTypeRegistry::destroy(); });
        engine()->addRegisterCallback(registerCounter);
        ASSERT_TRUE(engine()->start());
    }
};

TEST_F(AutoBindingTest, ConvertsArgumentsAndResults) {
    // Calls within one test share g_counter: after add(2, 3) and add(1, 1) total is 7, which
    // moveBy(5) below raises to 12.
    EXPECT_EQ(evalNumber("counter.add(2, 3); counter.add(1, 1)"), 7);
    EXPECT_EQ(evalString("counter.name"), "counter");
    EXPECT_EQ(evalString("counter.name = 'renamed'; counter.name"), "renamed");
    EXPECT_EQ(evalNumber("counter.scale = 0.5; counter.scale"), 0.5);
    EXPECT_EQ(evalString("JSON.stringify(counter.offset({x: 1, y: 2}))"), "{\"x\":1.5,\"y\":2.5}");
    EXPECT_TRUE(evalBool("counter.self() === counter && counter.same(counter) && !counter.same(null)"));
    EXPECT_EQ(evalNumber("Counter.twice(21)"), 42);
    // An adaptor taking the native this first; overloads chosen by the argument count.
    EXPECT_EQ(evalNumber("counter.moveBy(5)"), 12);
    // Two arguments choose moveTo, 3 * 100 + 4 = 304; one argument chooses moveBy, 304 - 4 = 300.
    EXPECT_EQ(evalNumber("counter.move(3, 4)"), 304);
    EXPECT_EQ(evalNumber("counter.move(-4)"), 300);
    // sum() resolves to sumOfNone for 0, and sum(20, 22) resolves to sumOfTwo for 42.
    EXPECT_EQ(evalNumber("Counter.sum() + Counter.sum(20, 22)"), 42);
    // Enums as their integer, text results (null for none), script values as they are, bytes.
    EXPECT_EQ(evalNumber("counter.mode = 7; counter.mode"), 7);
    // The integer 7 reached the native setter as Mode::Auto.
    EXPECT_EQ(g_counter.mode, Mode::Auto);
    EXPECT_EQ(evalString("Counter.label(1)"), "some");
    EXPECT_TRUE(evalBool("Counter.label(0) === null"));
    EXPECT_TRUE(evalBool("var o = {}; Counter.echo(o) === o && Counter.echo(undefined) === undefined"));
    EXPECT_EQ(evalNumber("Counter.dataSum(new Uint8Array([1, 2, 250]))"), 253);
    EXPECT_TRUE(evalBool("Counter.isTheCounter(counter)"));
}

TEST_F(AutoBindingTest, ReportsErrorsLikeHandWrittenBindings) {
    // Each bad call evaluates to undefined and writes its report to stderr; the last checks show
    // that none of them reached add or the scale setter.
    CaptureStderr();
    EXPECT_TRUE(eval("counter.add(1)").isUndefined());
    EXPECT_TRUE(eval("counter.offset(5)").isUndefined());
    EXPECT_TRUE(eval("counter.scale = 'big'; undefined").isUndefined());
    // A plain object as this has no native Counter behind it, reported as "Invalid Native Object".
    EXPECT_TRUE(eval("Counter.prototype.add.call({}, 1, 2)").isUndefined());
    EXPECT_TRUE(eval("counter.same(5)").isUndefined());
    std::string err = GetCapturedStderr();
    // The count report gives both the count received and the count expected.
    EXPECT_THAT(err, HasSubstr("): wrong number of arguments: 1, was expecting 2\n"));
    EXPECT_THAT(err, HasSubstr("Function: js_Counter_offset\njs_Counter_offset : Error processing arguments"));
    EXPECT_THAT(err, HasSubstr("js_Counter_set_scale : Error processing new value"));
    EXPECT_THAT(err, HasSubstr("js_Counter_add : Invalid Native Object"));
    EXPECT_THAT(err, HasSubstr("js_Counter_same : Error processing arguments"));
    EXPECT_THAT(err, HasSubstr("[ERROR] Failed to invoke js_Counter_add, location: "));
    EXPECT_EQ(g_counter.total, 0);
    EXPECT_EQ(g_counter.scale, 1.0f);
}

TEST_F(AutoBindingTest, ReportsOverloadAndNonNullFailures) {
    // move(1, 2, 3) and sum(1) match no overload's argument count, so the report gives only the
    // count received; move('far', 1) matches moveTo's count, but its first argument doesn't
    // convert.
    CaptureStderr();
    EXPECT_TRUE(eval("counter.move(1, 2, 3)").isUndefined());
    EXPECT_TRUE(eval("Counter.sum(1)").isUndefined());
    EXPECT_TRUE(eval("counter.move('far', 1)").isUndefined());
    // One argument selects moveBy, but {} has no native Counter to pass as its first parameter.
    EXPECT_TRUE(eval("Counter.prototype.move.call({}, 1)").isUndefined());
    EXPECT_TRUE(eval("Counter.isTheCounter(null)").isUndefined());
    // A string is not taken as an enum value, so mode stays Off.
    EXPECT_TRUE(eval("counter.mode = 'on'; undefined").isUndefined());
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("): wrong number of arguments: 3\n"));
    EXPECT_THAT(err, HasSubstr("): wrong number of arguments: 1\n"));
    EXPECT_THAT(err, HasSubstr("js_Counter_move : Error processing arguments"));
    EXPECT_THAT(err, HasSubstr("js_Counter_move : Invalid Native Object"));
    EXPECT_THAT(err, HasSubstr("js_Counter_isTheCounter : Error processing arguments"));
    EXPECT_THAT(err, HasSubstr("js_Counter_set_mode : Error processing new value"));
    EXPECT_THAT(err, HasSubstr("[ERROR] Failed to invoke js_Counter_sum, location: "));
    EXPECT_EQ(g_counter.total, 0);
    EXPECT_EQ(g_counter.mode, Mode::Off);
}

TEST_F(AutoBindingTest, AConventionChangesMessagesAndTheArgumentCount) {
    // Under LooseConvention the extra arguments are dropped and 4 doubles to 8; too few or
    // unconvertible arguments are then reported with the convention's own texts.
    EXPECT_EQ(evalNumber("Counter.looseTwice(4, 'ignored', {})"), 8);
    CaptureStderr();
    EXPECT_TRUE(eval("Counter.looseTwice()").isUndefined());
    EXPECT_TRUE(eval("Counter.looseTwice('x')").isUndefined());
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Function: js_Counter_looseTwice\nInvalid number of arguments"));
    EXPECT_THAT(err, HasSubstr("Function: js_Counter_looseTwice\nError processing arguments"));
    EXPECT_THAT(err, Not(HasSubstr("was expecting")));
}

TEST_F(AutoBindingTest, ScriptsConstructReferenceCountedClassesAndCollectionReleasesThem) {
    // live is static and outlives each test, so it is zeroed before counting.
    Token::live = 0;
    // The class stored by install() is the one the registry finds for Token.
    EXPECT_EQ(g_tokenClass, ClassTypeRegistry::findStaticClass<Token>());
    ASSERT_NE(g_tokenProto, nullptr);
    EXPECT_TRUE(evalBool("var t = new Token(); t instanceof Token && t.id() === 7"));
    EXPECT_EQ(Token::live, 1);
    // Dropping the only script reference and collecting runs the finalizer, which releases the
    // native Token and brings live back to 0.
    eval("t = null;");
    collect();
    EXPECT_EQ(Token::live, 0);
}

}  // namespace
