// Bound calls whose allocation is refused: the call is refused with a line, the script that made it
// gets a RangeError, and the host goes on; the same for a finaliser and for the report of an uncaught
// error, each with a line; and buffers for script that cannot be had are a line and no object. The
// sizes of the bound calls come from script; each is beyond what the standard library will ever
// allocate, so the refusal is certain and nothing is really allocated (std::allocator throws
// std::bad_alloc above its max_size, a container std::length_error).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "tests/scripting/se_fixture.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

struct Store {
    double bytes = 0;
};

int g_storesDeleted = 0;
bool g_refuseFinalizers = false;

// What a script number asks for, in bytes: saturated at the largest size_t.
size_t bytesOf(const se::Value& v) {
    const double d = v.isNumber() ? v.toNumber() : 0;
    if (!(d > 0)) return 0;
    if (d >= 18446744073709551615.0) return SIZE_MAX;
    return static_cast<size_t>(d);
}

// `how` "allocate": the allocator is asked for the bytes (std::bad_alloc above its max_size);
// "reserve": a string is (std::length_error above its max_size).
void take(const std::string& how, size_t bytes) {
    if (how == "allocate") {
        std::allocator<char> allocator;
        char* p = allocator.allocate(bytes);
        allocator.deallocate(p, bytes);
    } else {
        std::string s;
        s.reserve(bytes);
    }
}

bool js_Store_finalize(se::State& s) {
    auto* store = static_cast<Store*>(s.nativeThisObject());
    auto it = se::ScriptOwnedNativePtrMap::find(store);
    if (it == se::ScriptOwnedNativePtrMap::end()) return true;
    se::ScriptOwnedNativePtrMap::erase(it);
    delete store;
    ++g_storesDeleted;
    if (g_refuseFinalizers) take("allocate", SIZE_MAX);
    return true;
}
SCRIPT_FINALIZER_WRAPPER(js_Store_finalize)

// new Store(how, bytes): takes the bytes before the native is made.
bool js_Store_ctor(se::State& s) {
    if (s.args().size() == 2) take(s.args()[0].toString(), bytesOf(s.args()[1]));
    auto* store = new Store();
    s.thisObject()->setPrivateData(store);
    se::ScriptOwnedNativePtrMap::emplace(store);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_Store_ctor, SCRIPT_WRAPPER(js_Store_finalize))

// store.take(how, bytes): the bytes are recorded once they were had.
bool js_Store_take(se::State& s) {
    SCRIPT_NATIVE_THIS(Store, s, store);
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    SCRIPT_REQUIRE_ARGS(s.args()[0].isString() && s.args()[1].isNumber());
    take(s.args()[0].toString(), bytesOf(s.args()[1]));
    store->bytes = s.args()[1].toNumber();
    s.rval().setNumber(store->bytes);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_Store_take)

// Store.takeAfter(fn, bytes): calls fn, then asks the allocator for the bytes.
bool js_Store_takeAfter(se::State& s) {
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    SCRIPT_REQUIRE_ARGS(s.args()[0].isObject() && s.args()[0].toObject()->isFunction());
    s.args()[0].toObject()->call(se::EmptyValueArray, nullptr);
    take("allocate", bytesOf(s.args()[1]));
    return true;
}
SCRIPT_METHOD_WRAPPER(js_Store_takeAfter)

// store.record(bytes): records the bytes without taking them.
bool js_Store_record(se::State& s) {
    SCRIPT_NATIVE_THIS(Store, s, store);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    SCRIPT_REQUIRE_ARGS(s.args()[0].isNumber());
    store->bytes = s.args()[0].toNumber();
    return true;
}
SCRIPT_METHOD_WRAPPER(js_Store_record)

// store.size: the recorded bytes; written, the allocator is asked for them first.
bool js_Store_get_size(se::State& s) {
    SCRIPT_NATIVE_THIS(Store, s, store);
    s.rval().setNumber(store->bytes);
    return true;
}
SCRIPT_GETTER_WRAPPER(js_Store_get_size)

bool js_Store_set_size(se::State& s) {
    SCRIPT_NATIVE_THIS(Store, s, store);
    SCRIPT_REQUIRE_NEW_VALUE(s.args()[0].isNumber());
    take("allocate", bytesOf(s.args()[0]));
    store->bytes = s.args()[0].toNumber();
    return true;
}
SCRIPT_SETTER_WRAPPER(js_Store_set_size)

// store.text: a text of the recorded bytes' length (reserved first), answered as its length.
bool js_Store_get_text(se::State& s) {
    SCRIPT_NATIVE_THIS(Store, s, store);
    take("reserve", bytesOf(se::Value(store->bytes)));
    s.rval().setNumber(store->bytes);
    return true;
}
SCRIPT_GETTER_WRAPPER(js_Store_get_text)

bool registerStore(se::Object* global) {
    se::Class* cls = se::Class::create("Store", global, nullptr, SCRIPT_WRAPPER(js_Store_ctor));
    cls->defineFunction("take", SCRIPT_WRAPPER(js_Store_take));
    cls->defineFunction("record", SCRIPT_WRAPPER(js_Store_record));
    cls->defineProperty("size", SCRIPT_WRAPPER(js_Store_get_size), SCRIPT_WRAPPER(js_Store_set_size));
    cls->defineProperty("text", SCRIPT_WRAPPER(js_Store_get_text), nullptr);
    cls->defineStaticFunction("takeAfter", SCRIPT_WRAPPER(js_Store_takeAfter));
    cls->defineFinalizeFunction(SCRIPT_WRAPPER(js_Store_finalize));
    return cls->install();
}

class SeAllocationTest : public SeTest {
protected:
    void SetUp() override {
        g_storesDeleted = 0;
        g_refuseFinalizers = false;
        engine()->cleanup();
        engine()->addRegisterCallback(registerStore);
        ASSERT_TRUE(engine()->start());
    }
};

// 2^63 bytes: above the allocator's max_size (2^63 - 1), and above a string's.
constexpr char kHuge[] = "9223372036854775808";

TEST_F(SeAllocationTest, ARefusedAllocationRefusesTheCallWithARangeErrorAndTheHostGoesOn) {
    const struct {
        const char* call;      // evaluated with `s` a Store of 8 bytes, `t` one that records HUGE
        const char* function;  // the bound function the line and the error name
    } cases[] = {
        {"s.take('allocate', HUGE)", "js_Store_take"},
        {"s.take('reserve', HUGE)", "js_Store_take"},
        {"s.size = HUGE", "js_Store_set_size"},
        {"t.text", "js_Store_get_text"},
        {"new Store('allocate', HUGE)", "js_Store_ctor"},
        {"new Store('reserve', HUGE)", "js_Store_ctor"},
        {"Store.takeAfter(function () {}, HUGE)", "js_Store_takeAfter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        eval(std::string("var HUGE = ") + kHuge +
             "; var s = new Store(); s.take('allocate', 8); var t = new Store(); t.record(HUGE);");
        CaptureStderr();
        const std::string caught = evalString(std::string("try { ") + c.call +
                                              "; 'no error' } catch (e) { e.constructor.name + ': ' + e.message }");
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(caught, std::string("RangeError: ") + c.function + " : out of memory: refused");
        EXPECT_THAT(err, HasSubstr(std::string("Function: ") + c.function + "\n" + c.function +
                                   " : out of memory: refused\n"));
        // The object is as it was, and the next calls work.
        EXPECT_EQ(evalNumber("s.size"), 8);
        EXPECT_EQ(evalNumber("s.take('allocate', 16)"), 16);
        EXPECT_EQ(evalNumber("new Store('reserve', 4).take('reserve', 32)"), 32);
    }
}

// Script of the call threw before the allocation was refused: the script gets its own error.
TEST_F(SeAllocationTest, AnErrorTheCallsScriptThrewFirstIsWhatTheScriptGets) {
    CaptureStderr();
    const std::string caught = evalString(std::string("try { Store.takeAfter(function () { throw new Error('first'); }, ") +
                                          kHuge + "); 'no error' } catch (e) { e.constructor.name + ': ' + e.message }");
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(caught, "Error: first");
    EXPECT_THAT(err, HasSubstr("js_Store_takeAfter : out of memory: refused"));
    EXPECT_EQ(evalNumber("new Store().take('allocate', 3)"), 3);
}

// A finaliser has no script to throw to: its refusal is a line, and the collection goes on.
TEST_F(SeAllocationTest, AFinalisersRefusedAllocationIsLoggedAndTheCollectionGoesOn) {
    eval("(function () { for (var i = 0; i < 3; ++i) new Store(); })();");
    g_refuseFinalizers = true;
    CaptureStderr();
    collect();
    const std::string err = GetCapturedStderr();
    g_refuseFinalizers = false;
    EXPECT_EQ(g_storesDeleted, 3);
    EXPECT_THAT(err, HasSubstr("Function: js_Store_finalize\njs_Store_finalize : out of memory: refused\n"));
    EXPECT_FALSE(engine()->isGarbageCollecting());
    EXPECT_EQ(evalNumber("new Store().take('allocate', 5)"), 5);
}

// The report of an uncaught error whose own allocation is refused is a line, and the next error is
// reported as usual.
TEST_F(SeAllocationTest, AnUncaughtErrorWhoseReportIsRefusedMemoryIsALineAndTheNextIsReported) {
    int reports = 0;
    bool refuse = true;
    engine()->setExceptionCallback([&](const char*, const char*, const char*) {
        ++reports;
        if (refuse) throw std::bad_alloc();
    });
    CaptureStderr();
    EXPECT_FALSE(engine()->evalString("throw new Error('first')"));
    refuse = false;
    EXPECT_FALSE(engine()->evalString("throw new Error('second')"));
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(reports, 2);
    EXPECT_THAT(err, HasSubstr("ERROR: an uncaught error could not be reported: out of memory: refused"));
    EXPECT_THAT(err, HasSubstr("Uncaught Error: second"));
}

// Buffers native code hands to script are allocated by the host: one it cannot have, or a view longer
// than the engine can index, is a line and no object, where the engine would end the process.
TEST_F(SeAllocationTest, ABufferForScriptThatCannotBeHadIsALineAndNoObject) {
    const struct {
        const char* name;
        se::Object* (*make)();
        const char* line;
    } cases[] = {
        {"an array buffer of 2 TiB", [] { return se::Object::createArrayBufferObject(nullptr, size_t{1} << 41); },
         "se::Object::createArrayBufferObject: a buffer of 2199023255552 bytes could not be allocated"},
        {"a Uint8Array of 2^32 + 1 elements",
         [] { return se::Object::createTypedArray(se::Object::TypedArrayType::UINT8, nullptr, (size_t{1} << 32) + 1); },
         "se::Object::createTypedArray: a buffer of 4294967297 bytes is longer than a typed array can be"},
        {"a Float64Array of 2^35 elements",
         [] { return se::Object::createTypedArray(se::Object::TypedArrayType::FLOAT64, nullptr, size_t{1} << 38); },
         "se::Object::createTypedArray: a buffer of 274877906944 bytes is longer than a typed array can be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureStderr();
        se::Object* made = c.make();
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(made, nullptr);
        if (made) made->decRef();
        EXPECT_THAT(err, HasSubstr(c.line));
    }
    // What can be had still is.
    se::Object* small = se::Object::createTypedArray(se::Object::TypedArrayType::FLOAT32, nullptr, 16);
    ASSERT_NE(small, nullptr);
    uint8_t* bytes = nullptr;
    size_t length = 0;
    ASSERT_TRUE(small->getTypedArrayData(&bytes, &length));
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(bytes[15], 0);
    small->decRef();
}

}  // namespace
