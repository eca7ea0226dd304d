/*
 * Exercises the script engine's object wrappers against a live engine from the shared fixture:
 * rooting counts, finalisers run by collection or by engine cleanup, the private binding between a
 * script object and a native pointer, own-element reads, calls, native references and typed-array
 * storage. Objects bound with bindPlain enter se::NativePtrToSeObjectMap, and the tests check its
 * size to see entries go when a finaliser runs or a binding is cleared. Tests that call cleanup
 * call init again afterwards, so the engine is running again when they finish.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/scripting/se_fixture.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Counts finaliser calls in the current test; SetUp zeroes it because these globals are shared by
// every test in the file.
int g_finalized = 0;
// The native pointer seen by the most recent finaliser, so a test can tell which binding was
// finalised.
void* g_lastFinalized = nullptr;

// Finaliser installed by bindPlain: records the call and the native pointer of the object being
// finalised, and always returns true.
bool countFinalize(se::State& s) {
    ++g_finalized;
    g_lastFinalized = s.nativeThisObject();
    return true;
}
SCRIPT_FINALIZER_WRAPPER(countFinalize)

class SeObjectTest : public SeTest {
protected:
    void SetUp() override {
        SeTest::SetUp();
        // Reset for each test, since the counters are file-level globals.
        g_finalized = 0;
        g_lastFinalized = nullptr;
    }
    // A plain script object bound to `native`, stored as global `name`; the map keeps
    // the wrapper's creation reference.
    se::Object* bindPlain(void* native, const char* name) {
        se::Object* obj = se::Object::createPlainObject();
        obj->setPrivateData(native);
        obj->setFinalizeCallback(SCRIPT_WRAPPER(countFinalize));
        // Stored as a global so the script object stays reachable until the test sets that global
        // to null from script.
        engine()->getGlobalObject()->setProperty(name, se::Value(obj));
        return obj;
    }
};

TEST_F(SeObjectTest, RootingIsCounted) {
    static int native;
    se::Object* obj = bindPlain(&native, "o");
    // Two roots need two unroots before the collector may take the object, even once no script
    // variable refers to it.
    obj->root();
    obj->root();
    obj->unroot();
    eval("o = null");
    collect();
    EXPECT_EQ(g_finalized, 0) << "rooted twice, unrooted once: still strong";
    obj->unroot();
    obj->unroot();  // at zero: nothing happens
    EXPECT_EQ(obj->rootCount(), 0u);
    collect();
    EXPECT_EQ(g_finalized, 1);
    EXPECT_EQ(g_lastFinalized, &native);
    // Finalisation also removes the native's map entry, so the map is empty again.
    EXPECT_EQ(se::NativePtrToSeObjectMap::size(), 0u);
}

TEST_F(SeObjectTest, FinaliserRunsOnceWhetherCollectedOrCleanedUp) {
    static int a, b;
    bindPlain(&a, "objA");
    bindPlain(&b, "objB");
    EXPECT_EQ(se::NativePtrToSeObjectMap::size(), 2u);
    eval("objA = null");
    // A second collection must not finalise objA again, so the count stays at one.
    collect();
    collect();
    EXPECT_EQ(g_finalized, 1);
    EXPECT_EQ(g_lastFinalized, &a);
    engine()->cleanup();  // objB is still reachable: cleanup finalises it
    EXPECT_EQ(g_finalized, 2);
    EXPECT_EQ(g_lastFinalized, &b);
    // After init, one more collection shows that objB, already finalised by cleanup, is not
    // finalised a second time.
    ASSERT_TRUE(engine()->init());
    collect();
    EXPECT_EQ(g_finalized, 2);
}

TEST_F(SeObjectTest, FinalisersOfAutomaticCollectionsRunWhenTheLoopIsPumped) {
    static int natives[64];
    for (int i = 0; i < 64; ++i) {
        // These wrappers are stored nowhere reachable, so only the collector frees them.
        se::Object* obj = se::Object::createPlainObject();
        obj->setPrivateData(&natives[i]);
        obj->setFinalizeCallback(SCRIPT_WRAPPER(countFinalize));
    }
    // Allocation pressure makes the collector run by itself; finalisers then run at
    // the next pump (or the next forced collection), never inside the collector.
    eval("var junk = []; for (var i = 0; i < 200000; ++i) junk.push({i: i}); junk = null;");
    // A forced full collection; the finalisers it queues run only when pumpMessageLoop is called
    // on the next line.
    engine()->getIsolate()->LowMemoryNotification();
    engine()->pumpMessageLoop();
    // All 64 are finalised, and each finalisation removes its map entry.
    EXPECT_EQ(g_finalized, 64);
    EXPECT_EQ(se::NativePtrToSeObjectMap::size(), 0u);
}

TEST_F(SeObjectTest, PrivateDataIsHiddenFromScripts) {
    static int native;
    se::Object* obj = bindPlain(&native, "o");
    EXPECT_EQ(obj->getPrivateData(), &native);
    // No enumerable or string-keyed property appears, and copying the object or
    // writing the old property name carries no binding.
    EXPECT_EQ(evalString("JSON.stringify(Object.getOwnPropertyNames(o)) + JSON.stringify(Object.getOwnPropertySymbols(o).length)"),
              "[]0");
    // Object.assign copies only own enumerable properties, so copy gets no hidden binding; the
    // writes to __native_private_data add ordinary properties that getPrivate must ignore.
    eval("var copy = Object.assign({}, o); o.__native_private_data = copy; copy.__native_private_data = {};");
    se::Value copy;
    ASSERT_TRUE(engine()->getGlobalObject()->getProperty("copy", &copy));
    // getPrivate reads the binding straight from the V8 handle, so null here means the copy
    // carries none.
    EXPECT_EQ(se::getPrivate(engine()->getIsolate(), copy.toObject()->getHandle()), nullptr);
    se::Value again;
    ASSERT_TRUE(engine()->getGlobalObject()->getProperty("o", &again));
    EXPECT_EQ(again.toObject(), obj) << "a bound object converts back to its own wrapper";
    EXPECT_EQ(se::getPrivate(engine()->getIsolate(), obj->getHandle()), &native);

    // clearPrivateData(true) unbinds the native and drops its map entry; after that nulling the
    // global and collecting must not call countFinalize.
    obj->clearPrivateData(true);
    EXPECT_EQ(obj->getPrivateData(), nullptr);
    EXPECT_EQ(se::NativePtrToSeObjectMap::size(), 0u);
    obj->decRef();  // the map no longer owns the creation reference
    eval("o = null");
    collect();
    EXPECT_EQ(g_finalized, 0) << "an unbound object is not finalised";
}

// Finaliser that erases its own native's map entry before the engine removes it; the test below
// checks the counts still come out right, with one entry left after the first collection.
bool eraseOwnEntry(se::State& s) {
    ++g_finalized;
    // Finalisers of some bindings remove their native's map entry themselves.
    auto it = se::NativePtrToSeObjectMap::find(s.nativeThisObject());
    // Checked with find first, so an entry that is already gone is skipped.
    if (it != se::NativePtrToSeObjectMap::end()) se::NativePtrToSeObjectMap::erase(it);
    return true;
}
SCRIPT_FINALIZER_WRAPPER(eraseOwnEntry)

TEST_F(SeObjectTest, FinaliserThatErasesItsOwnEntry) {
    static int collected, cleanedUp;
    se::Object* a = bindPlain(&collected, "a");
    // Replaces the countFinalize installed by bindPlain, so only eraseOwnEntry counts these two
    // objects.
    a->setFinalizeCallback(SCRIPT_WRAPPER(eraseOwnEntry));
    se::Object* b = bindPlain(&cleanedUp, "b");
    b->setFinalizeCallback(SCRIPT_WRAPPER(eraseOwnEntry));
    eval("a = null");
    collect();
    EXPECT_EQ(g_finalized, 1);
    EXPECT_EQ(se::NativePtrToSeObjectMap::size(), 1u);
    // b is still bound, so cleanup runs its finaliser, which erases b's entry during cleanup.
    engine()->cleanup();
    EXPECT_EQ(g_finalized, 2);
    ASSERT_TRUE(engine()->init());
}

TEST_F(SeObjectTest, HolderOfAnotherClassIsNotTrusted) {
    // Only a holder made by the engine's own holder class counts as a binding. A bound plain
    // object comes first, so that holders exist and the lookup really reaches the class check.
    static int native;
    bindPlain(&native, "bound");
    v8::Isolate* isolate = engine()->getIsolate();
    // Confirms the lookup works for a real binding before checking that look-alikes fail.
    ASSERT_EQ(se::getPrivate(isolate, eval("bound").toObject()->getHandle()), &native);

    // An instance of another class whose native pointer looks like a holder's record.
    se::Class* other = se::Class::create("NotAHolder", engine()->getGlobalObject(), nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(other->install());
    static int marker;
    // A record of the same type a holder stores, pointing at marker, so only the holder-class
    // check can keep a lookup from accepting it.
    static se::PrivateDataRecord lookalike{&marker, nullptr};
    se::Object* instance = se::Object::createObjectWithClass(other);
    ASSERT_NE(instance, nullptr);
    instance->setPrivateData(&lookalike);

    struct Case {
        const char* what;
        v8::Local<v8::Object> holder;
    };
    // Both cases put a holder that was not made by the engine's holder class under the
    // private-data key; getPrivate must return null for each.
    const Case cases[] = {
        {"an instance of another class", instance->getHandle()},
        {"a plain object", v8::Object::New(isolate)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v8::Local<v8::Object> obj = eval("({})").toObject()->getHandle();
        // Writes straight to the private-data key, bypassing setPrivateData, to plant the fake
        // holder.
        ASSERT_TRUE(obj->SetPrivate(engine()->getContext(), se::internal::privateDataKey(isolate), c.holder)
                        .FromMaybe(false));
        EXPECT_EQ(se::getPrivate(isolate, obj), nullptr);
    }
    se::Value local = eval("new Float32Array(2)");
    // A typed array created by script carries no binding, so it also gives null.
    EXPECT_EQ(se::getPrivate(isolate, local.toObject()->getHandle()), nullptr);
    // Unbinds the instance and releases the reference it was created with.
    instance->clearPrivateData();
    instance->decRef();
}

TEST_F(SeObjectTest, ObjectWithoutBindingGetsANewWrapperEachTime) {
    eval("var plain = {a: 1, 2: 3}");
    se::Value v1, v2;
    ASSERT_TRUE(engine()->getGlobalObject()->getProperty("plain", &v1));
    ASSERT_TRUE(engine()->getGlobalObject()->getProperty("plain", &v2));
    // Without a binding, each conversion to se::Object makes a new wrapper; a bound object, as in
    // PrivateDataIsHiddenFromScripts, converts back to its own wrapper.
    EXPECT_NE(v1.toObject(), v2.toObject());
    EXPECT_TRUE(v1.isAutoRooted());
    std::vector<std::string> keys;
    ASSERT_TRUE(v1.toObject()->getAllKeys(&keys));
    // Integer-like keys come first, as in script property order, so "2" precedes "a".
    EXPECT_EQ(keys, (std::vector<std::string>{"2", "a"}));
    EXPECT_EQ(v1.toObject()->toString(), "[object Object]");
    se::Value missing;
    // A missing property reads as false and leaves the out value undefined, while a present
    // property holding undefined reads as true.
    EXPECT_FALSE(v1.toObject()->getProperty("zz", &missing));
    EXPECT_TRUE(missing.isUndefined());
    eval("plain.u = undefined");
    EXPECT_TRUE(v1.toObject()->getProperty("u", &missing)) << "a property holding undefined is present";
}

TEST_F(SeObjectTest, ValueSetObjectRootsOnlyOnce) {
    se::Object* obj = se::Object::createPlainObject();
    {
        se::Value v;
        v.setObject(obj, true);
        // Setting the same object twice leaves a single root, and setting it without auto-rooting
        // removes that root.
        v.setObject(obj, true);
        EXPECT_EQ(obj->rootCount(), 1u);
        v.setObject(obj, false);
        EXPECT_EQ(obj->rootCount(), 0u);
        v.setObject(obj, true);
        se::Value copy = v;  // a copy of an auto-rooted value roots once more
        EXPECT_EQ(obj->rootCount(), 2u);
        copy.setString("x");  // letting go of the object unroots it
        EXPECT_EQ(obj->rootCount(), 1u);
        // A move hands the root over instead of adding one, and leaves the source undefined.
        se::Value moved(std::move(v));
        EXPECT_EQ(obj->rootCount(), 1u);
        EXPECT_TRUE(v.isUndefined());
    }
    // Leaving the scope unrooted the object; the creation reference remains, and decRef releases
    // it.
    EXPECT_EQ(obj->rootCount(), 0u);
    EXPECT_EQ(obj->getRefCount(), 1u);
    obj->decRef();
}

TEST_F(SeObjectTest, ArraysBuffersAndJson) {
    se::Object* arr = se::Object::createArrayObject(2);
    EXPECT_TRUE(arr->isArray());
    arr->setArrayElement(0, se::Value(1.5));
    arr->setArrayElement(1, se::Value("two"));
    uint32_t len = 0;
    ASSERT_TRUE(arr->getArrayLength(&len));
    EXPECT_EQ(len, 2u);
    se::Value el;
    ASSERT_TRUE(arr->getArrayElement(1, &el));
    EXPECT_EQ(el.toString(), "two");
    EXPECT_EQ(arr->toString(), "1.5,two");
    arr->decRef();

    uint8_t bytes[10] = {1, 2, 3};
    // Ten bytes hold two whole four-byte floats, so the array's length is 2 and the last two bytes
    // are left out.
    se::Object* f32 = se::Object::createTypedArray(se::Object::TypedArrayType::FLOAT32, bytes, sizeof(bytes));
    engine()->getGlobalObject()->setProperty("f32", se::Value(f32));
    EXPECT_EQ(evalNumber("f32.length"), 2);
    EXPECT_TRUE(f32->isTypedArray());
    f32->decRef();

    CaptureStderr();
    // Both types are refused: each call returns null and prints its own line on stderr.
    EXPECT_EQ(se::Object::createTypedArray(se::Object::TypedArrayType::UINT8_CLAMPED, nullptr, 4), nullptr);
    EXPECT_EQ(se::Object::createTypedArray(se::Object::TypedArrayType::NONE, nullptr, 4), nullptr);
    EXPECT_EQ(GetCapturedStderr(),
              "Doesn't support to create Uint8ClampedArray with Object::createTypedArray API!\n"
              "Don't pass se::Object::TypedArrayType::NONE to createTypedArray API!\n");

    se::Object* buf = se::Object::createArrayBufferObject(bytes, 3);
    EXPECT_EQ(buf->toString(), "[object ArrayBuffer]");
    uint8_t* p = nullptr;
    size_t n = 0;
    ASSERT_TRUE(buf->getArrayBufferData(&p, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(p[2], 3);
    buf->decRef();

    se::Object* json = se::Object::createJSONObject("{\"k\": [1, 2]}");
    ASSERT_NE(json, nullptr);
    se::Value k;
    ASSERT_TRUE(json->getProperty("k", &k));
    EXPECT_TRUE(k.toObject()->isArray());
    json->decRef();
    // Malformed JSON gives null rather than an object.
    EXPECT_EQ(se::Object::createJSONObject("{bad"), nullptr);
}

// Only elements the object holds itself are read: holes, indices past an array-like's elements,
// elements its prototype gives and every index of a proxy are missing, without running any script;
// an element whose getter throws fails.
TEST_F(SeObjectTest, OwnArrayElementsAreTheOnlyOnesRead) {
    // gets counts every proxy trap call, so the final check shows that reading the proxy ran no
    // script.
    eval("var gets = 0;"
         "var holey = [1, , 3];"
         "var inherited = [1]; inherited.length = 3; Object.setPrototypeOf(inherited, [7, 8, 9]);"
         "var arrayLike = {length: 4294967295, 0: 'a'};"
         "var proxy = new Proxy([5], {get: function(t, k) { ++gets; return t[k]; },"
         "  has: function() { ++gets; return true; }, getOwnPropertyDescriptor: function(t, k) { ++gets;"
         "  return Object.getOwnPropertyDescriptor(t, k); }});"
         "var accessors = Object.defineProperty([], 0, {get: function() { return 'got'; }});"
         "Object.defineProperty(accessors, 1, {get: function() { throw new Error('no'); }});"
         "var bytes = new Uint8Array([4, 5]);");
    using Read = se::Object::ElementRead;
    struct Case {
        const char* object;
        uint32_t index;
        Read read;
        const char* value;  // the element's string form when read
    } cases[] = {
        {"holey", 0, Read::Read, "1"},           {"holey", 1, Read::Missing, ""},
        {"holey", 2, Read::Read, "3"},           {"inherited", 0, Read::Read, "1"},
        {"inherited", 1, Read::Missing, ""},     {"arrayLike", 0, Read::Read, "a"},
        {"arrayLike", 1, Read::Missing, ""},     {"arrayLike", 4294967294u, Read::Missing, ""},
        {"proxy", 0, Read::Missing, ""},         {"accessors", 0, Read::Read, "got"},
        {"accessors", 1, Read::Failed, ""},      {"bytes", 1, Read::Read, "5"},
        {"bytes", 2, Read::Missing, ""},
    };
    // Each case starts element at 42, so the test can see that a Missing or Failed read leaves it
    // undefined.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.object) + "[" + std::to_string(c.index) + "]");
        se::Value object = eval(c.object);
        ASSERT_TRUE(object.isObject());
        se::Value element(42.0);
        se::EngineHandleScope scope;
        // Catches the exception from the throwing getter, so only the Failed case reports one.
        v8::TryCatch tryCatch(engine()->getIsolate());
        // For arrayLike at 4294967294, the largest index below its length of 2^32 - 1, the result
        // is still Missing because only index 0 exists.
        EXPECT_EQ(object.toObject()->getOwnArrayElement(c.index, &element), c.read);
        EXPECT_EQ(tryCatch.HasCaught(), c.read == Read::Failed);
        if (c.read == Read::Read) EXPECT_EQ(element.convertToString(), c.value);
        else EXPECT_TRUE(element.isUndefined());
    }
    EXPECT_EQ(evalNumber("gets"), 0);
}

TEST_F(SeObjectTest, CallingCollectedFunctionFails) {
    se::Object* fn;
    {
        se::Value v = eval("(function () { return 1; })");
        fn = v.toObject();
        // The extra reference keeps the wrapper alive after v leaves scope, while the script
        // function itself becomes unreachable.
        fn->incRef();
    }
    // The collection frees the function, so call returns false and prints the released message on
    // stdout.
    collect();
    CaptureStdout();
    EXPECT_FALSE(fn->call(se::EmptyValueArray, nullptr));
    EXPECT_EQ(GetCapturedStdout(), "Function object is released!\n");
    fn->decRef();
}

TEST_F(SeObjectTest, CallPassesArgumentsAndThis) {
    se::Value fn = eval("(function (a, b) { return this.base + a + b; })");
    se::Object* self = se::Object::createPlainObject();
    self->setProperty("base", se::Value(100));
    se::ValueArray args{se::Value(1), se::Value(2)};
    se::Value r;
    // self becomes this, so the result is 100 + 1 + 2 = 103.
    ASSERT_TRUE(fn.toObject()->call(args, self, &r));
    EXPECT_EQ(r.toNumber(), 103);
    self->decRef();

    se::Value thrower = eval("(function () { throw new Error('x'); })");
    CaptureStderr();
    // A function that throws makes call return false and print a report on stderr.
    EXPECT_FALSE(thrower.toObject()->call(se::EmptyValueArray, nullptr, &r));
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Invoking function"));
}

TEST_F(SeObjectTest, NativeRefsGoThroughScriptFunctions) {
    eval("var refs = []; var jsb = { registerNativeRef: function (a, b) { refs.push(['+', a, b]); },"
         " unregisterNativeRef: function (a, b) { refs.push(['-', a, b]); } };");
    se::Object* owner = se::Object::createPlainObject();
    se::Object* target = se::Object::createPlainObject();
    engine()->getGlobalObject()->setProperty("owner", se::Value(owner));
    engine()->getGlobalObject()->setProperty("target", se::Value(target));
    // Both calls go to jsb.registerNativeRef and jsb.unregisterNativeRef, which record the owner
    // and target in refs.
    EXPECT_TRUE(owner->registerNativeRef(target));
    EXPECT_TRUE(owner->unregisterNativeRef(target));
    EXPECT_TRUE(evalBool("refs.length === 2 && refs[0][0] === '+' && refs[0][1] === owner && refs[0][2] === target && refs[1][0] === '-'"));
    eval("jsb = {}");
    // Once jsb lacks the functions, registering fails.
    EXPECT_FALSE(owner->registerNativeRef(target));
    owner->decRef();
    target->decRef();
}

TEST_F(SeObjectTest, MissingNativeRefFunctionsAreReportedOncePerEngine) {
    const std::string warning = "native references are unavailable";
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        if (cycle == 1) {
            // The second cycle restarts the engine to show that each new engine reports the
            // warning again.
            stopEngine();
            ASSERT_TRUE(engine()->init());
        }
        se::Object* owner = se::Object::createPlainObject();
        se::Object* target = se::Object::createPlainObject();
        CaptureStderr();
        EXPECT_FALSE(owner->registerNativeRef(target));  // no jsb at all
        eval("var jsb = {};");
        EXPECT_FALSE(owner->registerNativeRef(target));
        EXPECT_FALSE(owner->unregisterNativeRef(target));
        const std::string err = GetCapturedStderr();
        EXPECT_THAT(err, HasSubstr("jsb.registerNativeRef is not defined: " + warning)) << err;
        // find equal to rfind means the warning appears exactly once over the three failed calls.
        EXPECT_EQ(err.find(warning), err.rfind(warning)) << "said once per engine:\n" << err;

        // With the functions there, nothing is said.
        eval("jsb.registerNativeRef = function () {}; jsb.unregisterNativeRef = function () {};");
        CaptureStderr();
        EXPECT_TRUE(owner->registerNativeRef(target));
        EXPECT_EQ(GetCapturedStderr(), "");
        owner->decRef();
        target->decRef();
    }
}

TEST_F(SeObjectTest, WrapperReleasedAfterCleanupIsHarmless) {
    se::Object* obj = se::Object::createPlainObject();
    obj->root();
    engine()->cleanup();
    // cleanup has torn down the live-object table, for which liveObjectCount reports -1; unroot
    // and decRef afterwards must still return normally.
    EXPECT_EQ(se::Object::liveObjectCount(), -1);
    obj->unroot();
    obj->decRef();  // after the live table is gone
    ASSERT_TRUE(engine()->init());
}

// Small typed arrays live inside the collector's heap; an address handed to native code
// must survive compaction.
TEST_F(SeObjectTest, TypedArrayAddressSurvivesCompaction) {
    const char flags[] = "--stress-compaction";
    // Makes collections move objects, so a stale data address would show up in the first round.
    v8::V8::SetFlagsFromString(flags, sizeof(flags) - 1);
    se::Value v = eval("var small = new Float32Array(4); small[0] = 1; small");
    se::Object* arr = v.toObject();
    // Rooted so small survives the forced collections in the loop.
    arr->root();
    uint8_t* data = nullptr;
    size_t len = 0;
    ASSERT_TRUE(arr->getTypedArrayData(&data, &len));
    // Four floats of four bytes each.
    ASSERT_EQ(len, 16u);
    for (int round = 0; round < 3; ++round) {
        // Garbage around the array so compaction has something to move.
        eval("var g = []; for (var i = 0; i < 5000; ++i) g.push(new Float32Array(2)); g = null;");
        collect();
        // Writes through the saved address and reads back from script; the last round writes 2.5 +
        // 2 = 4.5, which the copy checks after the loop.
        reinterpret_cast<float*>(data)[1] = 2.5f + static_cast<float>(round);
        EXPECT_EQ(evalNumber("small[1]"), 2.5 + round);
        EXPECT_EQ(reinterpret_cast<float*>(data)[0], 1.0f);
    }
    float copy[4] = {};
    EXPECT_EQ(arr->copyTypedArrayContents(copy, sizeof(copy)), 16u);
    EXPECT_EQ(copy[1], 4.5f);
    arr->unroot();
    // V8 flags apply to the whole process, so later tests would otherwise run with stress
    // compaction on.
    const char off[] = "--no-stress-compaction";
    v8::V8::SetFlagsFromString(off, sizeof(off) - 1);
}

}  // namespace
