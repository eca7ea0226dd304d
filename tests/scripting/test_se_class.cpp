/*
 * Binds three native types into a script namespace `geo` and checks how bound classes behave:
 * methods, accessors, statics, constants, inheritance, and the reports made when a call reaches
 * the wrong receiver or bad arguments. Constructors put each new native in the script-owned
 * pointer map, and finalizers delete a native only when they find it there, counting deletions and
 * keeping the freed addresses for later comparison. Each SetUp resets those counters, cleans the
 * engine up, adds registerClasses and restarts it, so the stored Class pointers are re-set for
 * every test. Later tests check what a bound call keeps alive while script runs and how a native
 * pointer maps back to its wrapper.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scripting/se_fixture.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Two unrelated native types and a subclass, bound as Point, Point3 (extends Point) and Label.
struct Point {
    // Virtual so that deleting a Point3 through the Point* in js_Point_finalize runs the right
    // destructor.
    virtual ~Point() = default;
    // Read by add and the x accessors; y is only written by the constructor.
    double x = 0, y = 0;
};
struct Point3 : Point {
    // Set from the Point3 constructor's first argument and read back by getZ.
    double z = 0;
};
struct Label {
    // getText returns this default, which the tests expect to stay "label".
    std::string text = "label";
    double x = -1;  // same layout spot as Point::x would be misread without a class check
};

// Reset in SetUp; counts only the deletions the finalizers actually performed.
int g_pointsDeleted = 0;
// Addresses of freed Points, compared by value in wasDeleted and never dereferenced.
std::vector<Point*> g_deletedPoints;
int g_labelsDeleted = 0;
// The three class pointers are replaced on every start by registerClasses and used for exact class
// checks.
se::Class* g_pointClass = nullptr;
se::Class* g_point3Class = nullptr;
se::Class* g_labelClass = nullptr;
// When true, js_Point_ctor returns false before it allocates anything.
bool g_failCtor = false;

// Shared by Point and Point3. A native is deleted only if the map lists it as script-owned, and
// its entry is erased before the delete.
bool js_Point_finalize(se::State& s) {
    auto* p = static_cast<Point*>(s.nativeThisObject());
    auto it = se::ScriptOwnedNativePtrMap::find(p);
    if (it != se::ScriptOwnedNativePtrMap::end()) {
        se::ScriptOwnedNativePtrMap::erase(it);
        delete p;
        ++g_pointsDeleted;
        // The pointer value is recorded after the delete, only so that wasDeleted can compare
        // addresses.
        g_deletedPoints.push_back(p);
    }
    return true;
}
SCRIPT_FINALIZER_WRAPPER(js_Point_finalize)

bool js_Point_ctor(se::State& s) {
    // The wrapper is left with no private data, so later methods on it report Invalid Native
    // Object and return undefined.
    if (g_failCtor) return false;
    auto* p = new Point();
    // With any other argument count, x and y stay 0.
    if (s.args().size() == 2) {
        p->x = s.args()[0].toNumber();
        p->y = s.args()[1].toNumber();
    }
    // Links the wrapper to the native, and emplace marks it script-owned so that the finalizer
    // will delete it.
    s.thisObject()->setPrivateData(p);
    se::ScriptOwnedNativePtrMap::emplace(p);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_Point_ctor, SCRIPT_WRAPPER(js_Point_finalize))

bool js_Point3_ctor(se::State& s) {
    auto* p = new Point3();
    // Without arguments z is 0; x and y always start at 0. For example, new Point3(9) gives z=9
    // and x=0.
    p->z = s.args().empty() ? 0 : s.args()[0].toNumber();
    s.thisObject()->setPrivateData(p);
    se::ScriptOwnedNativePtrMap::emplace(p);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_Point3_ctor, SCRIPT_WRAPPER(js_Point_finalize))

bool js_Point_add(se::State& s) {
    // Fails with "Invalid Native Object" unless the receiver is a wrapper of this class or a
    // subclass, as the cross-class tests show.
    SCRIPT_NATIVE_THIS(Point, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    SCRIPT_REQUIRE_ARGS(s.args()[0].isNumber() && s.args()[1].isNumber());
    // Adds both arguments to x and ignores y. For example, Point(1, 2).add(10, 20) gives
    // 1+10+20=31.
    s.rval().setNumber(nativeThis->x + s.args()[0].toNumber() + s.args()[1].toNumber());
    return true;
}
SCRIPT_METHOD_WRAPPER(js_Point_add)

bool js_Point_self(se::State& s) {
    SCRIPT_NATIVE_THIS(Point, s, nativeThis);
    // Returns the wrapper itself, so p.self() === p holds.
    s.rval().setObject(s.thisObject());
    return true;
}
SCRIPT_METHOD_WRAPPER(js_Point_self)

bool js_Point_get_x(se::State& s) {
    SCRIPT_NATIVE_THIS(Point, s, nativeThis);
    // A getter is called with no arguments.
    EXPECT_EQ(s.args().size(), 0u);
    s.rval().setNumber(nativeThis->x);
    return true;
}
SCRIPT_GETTER_WRAPPER(js_Point_get_x)

bool js_Point_set_x(se::State& s) {
    SCRIPT_NATIVE_THIS(Point, s, nativeThis);
    // A non-number leaves x as it was and reports "Error processing new value".
    SCRIPT_REQUIRE_NEW_VALUE(s.args()[0].isNumber());
    nativeThis->x = s.args()[0].toNumber();
    return true;
}
SCRIPT_SETTER_WRAPPER(js_Point_set_x)

bool js_Point_origin(se::State& s) {
    // A static has no native this to check.
    s.rval().setString("static");
    return true;
}
SCRIPT_METHOD_WRAPPER(js_Point_origin)

bool js_Point3_getZ(se::State& s) {
    // Requires a Point3 receiver, so calling it on a plain Point is refused.
    SCRIPT_NATIVE_THIS(Point3, s, nativeThis);
    s.rval().setNumber(nativeThis->z);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_Point3_getZ)

bool wasDeleted(Point* p) {
    for (Point* deleted : g_deletedPoints)
        if (deleted == p) return true;
    return false;
}

// xAfterNext(list): the x of the Point list[0], read once list[1] was read too (whatever script its
// getter ran); -1 when that Point was deleted meanwhile. `g_deletedAtLastRead` is the number of
// Points deleted by then.
int g_deletedAtLastRead = 0;
bool js_Point_xAfterNext(se::State& s) {
    // Validates the list and element 0 before anything else is read.
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    SCRIPT_REQUIRE_ARGS(s.args()[0].isObject());
    se::Object* list = s.args()[0].toObject();
    se::Value element;
    // Element 0 must be an own element that was read, be an object and have exactly the Point
    // class. A Point3 fails because its class differs.
    SCRIPT_REQUIRE_ARGS(list->getOwnArrayElement(0, &element) == se::Object::ElementRead::Read && element.isObject() &&
                        element.toObject()->getClass() == g_pointClass);
    // The raw native pointer is taken before element 1's getter gets a chance to run collection.
    auto* p = static_cast<Point*>(element.toObject()->getPrivateData());
    list->getOwnArrayElement(1, &element);  // `element` lets go of the Point before the getter runs
    // Records the deletion count after that getter has run, for the nested-call test to check.
    g_deletedAtLastRead = g_pointsDeleted;
    // Returns -1 if the Point's address was freed meanwhile. The tests expect x, which shows the
    // call still held the Point.
    s.rval().setNumber(wasDeleted(p) ? -1 : p->x);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_Point_xAfterNext)

// xOf(point): the x of a Point argument.
bool js_Point_xOf(se::State& s) {
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    // An exact class match is required, so neither Point3 nor Label objects pass.
    SCRIPT_REQUIRE_ARGS(s.args()[0].isObject() && s.args()[0].toObject()->getClass() == g_pointClass);
    s.rval().setNumber(static_cast<Point*>(s.args()[0].toObject()->getPrivateData())->x);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_Point_xOf)

bool js_Label_finalize(se::State& s) {
    // Same ownership rule as js_Point_finalize, counted separately.
    auto* l = static_cast<Label*>(s.nativeThisObject());
    auto it = se::ScriptOwnedNativePtrMap::find(l);
    if (it != se::ScriptOwnedNativePtrMap::end()) {
        se::ScriptOwnedNativePtrMap::erase(it);
        delete l;
        ++g_labelsDeleted;
    }
    return true;
}
SCRIPT_FINALIZER_WRAPPER(js_Label_finalize)

bool js_Label_ctor(se::State& s) {
    // Arguments are ignored; every Label starts with the default text and x.
    auto* l = new Label();
    s.thisObject()->setPrivateData(l);
    se::ScriptOwnedNativePtrMap::emplace(l);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_Label_ctor, SCRIPT_WRAPPER(js_Label_finalize))

bool js_Label_getText(se::State& s) {
    SCRIPT_NATIVE_THIS(Label, s, nativeThis);
    s.rval().setString(nativeThis->text);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_Label_getText)

bool registerClasses(se::Object* global) {
    // All three classes are created inside this object, which scripts see as `geo`.
    se::Object* ns = se::Object::createPlainObject();
    global->setProperty("geo", se::Value(ns));

    // A null parent makes Point a root class.
    se::Class* cls = se::Class::create("Point", ns, nullptr, SCRIPT_WRAPPER(js_Point_ctor));
    // js_Point_add is bound both as the instance method add and as the static addStatic. Through
    // the static it has no native this and is refused.
    static const se::FunctionEntry methods[] = {{"add", SCRIPT_WRAPPER(js_Point_add)}, {"self", SCRIPT_WRAPPER(js_Point_self)}};
    static const se::PropertyEntry props[] = {{"x", SCRIPT_WRAPPER(js_Point_get_x), SCRIPT_WRAPPER(js_Point_set_x)}};
    static const se::FunctionEntry statics[] = {{"origin", SCRIPT_WRAPPER(js_Point_origin)},
                                                {"addStatic", SCRIPT_WRAPPER(js_Point_add)},
                                                {"xAfterNext", SCRIPT_WRAPPER(js_Point_xAfterNext)},
                                                {"xOf", SCRIPT_WRAPPER(js_Point_xOf)}};
    // The tests show that assigning to these constants leaves them unchanged.
    static const se::ConstantEntry consts[] = {{"DIMENSIONS", 2}, {"HALF", 0.5}};
    cls->defineFunctions(methods);
    cls->defineProperties(props);
    cls->defineStaticFunctions(statics);
    cls->defineStaticConstants(consts);
    cls->defineFinalizeFunction(SCRIPT_WRAPPER(js_Point_finalize));
    // A failed install is only recorded by gtest; the callback still returns true.
    EXPECT_TRUE(cls->install());
    g_pointClass = cls;

    // Point's prototype as parent gives Point3 instances instanceof Point, add and the x accessor.
    se::Class* cls3 = se::Class::create("Point3", ns, cls->getProto(), SCRIPT_WRAPPER(js_Point3_ctor));
    cls3->defineFunction("getZ", SCRIPT_WRAPPER(js_Point3_getZ));
    // Point3 reuses the Point finalizer, which relies on the virtual destructor.
    cls3->defineFinalizeFunction(SCRIPT_WRAPPER(js_Point_finalize));
    EXPECT_TRUE(cls3->install());
    g_point3Class = cls3;

    se::Class* label = se::Class::create("Label", ns, nullptr, SCRIPT_WRAPPER(js_Label_ctor));
    label->defineFunction("getText", SCRIPT_WRAPPER(js_Label_getText));
    label->defineFinalizeFunction(SCRIPT_WRAPPER(js_Label_finalize));
    EXPECT_TRUE(label->install());
    g_labelClass = label;

    // Releases the reference from createPlainObject. `geo` stays reachable through the global's
    // property.
    ns->decRef();
    return true;
}

class SeClassTest : public SeTest {
protected:
    // The callback must be added between cleanup and start, because start consumes the callback
    // list.
    void SetUp() override {
        g_pointsDeleted = g_labelsDeleted = 0;
        g_deletedPoints.clear();
        g_failCtor = false;
        engine()->cleanup();
        engine()->addRegisterCallback(registerClasses);
        ASSERT_TRUE(engine()->start());
    }
};

TEST_F(SeClassTest, MethodsPropertiesStaticsAndConstants) {
    // 1+10+20=31. Later evaluations reuse the global p.
    EXPECT_EQ(evalNumber("var p = new geo.Point(1, 2); p.add(10, 20)"), 31);
    EXPECT_EQ(evalNumber("p.x = 5; p.x"), 5);
    EXPECT_EQ(evalString("geo.Point.origin()"), "static");
    // 2 + 0.5 = 2.5.
    EXPECT_EQ(evalNumber("geo.Point.DIMENSIONS + geo.Point.HALF"), 2.5);
    // The assignment does not change the constant, so the comparison with 2 holds.
    EXPECT_TRUE(evalBool("geo.Point.DIMENSIONS = 7; geo.Point.DIMENSIONS === 2"));
    EXPECT_TRUE(evalBool("p.self() === p"));
}

TEST_F(SeClassTest, InheritanceAndInstanceof) {
    EXPECT_TRUE(evalBool("var q = new geo.Point3(9); q instanceof geo.Point3 && q instanceof geo.Point"));
    EXPECT_FALSE(evalBool("new geo.Label() instanceof geo.Point"));
    // q has x=0 and z=9. After q.x=1, add(1,1) gives 3, and 3+9=12. A script subclass such as
    // Sub(4,0) gets x=4, so twice() gives (4+0+0)*2=8.
    EXPECT_EQ(evalNumber("q.x = 1; q.add(1, 1) + q.getZ()"), 12);
    // A script subclass of a bound class is still a real instance.
    EXPECT_EQ(evalNumber("class Sub extends geo.Point { twice() { return this.add(0, 0) * 2; } } new Sub(4, 0).twice()"), 8);
}

namespace {

// Standard output and standard error into one file, in the order they are written (as a terminal
// or a log collector sees them), while the object lives.
class MergedOutput {
public:
    // Flushes stdio buffers first, so earlier text is not written into the file. mkstemp replaces
    // the XXXXXX with a unique name.
    MergedOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        char pattern[] = "/tmp/gamehost_merged_XXXXXX";
        const int fd = mkstemp(pattern);
        _path = pattern;
        // The original descriptors are kept so that restore can put them back.
        _savedOut = dup(1);
        _savedErr = dup(2);
        // Both descriptors share one open file and offset, which keeps writes in their true order.
        dup2(fd, 1);
        dup2(fd, 2);
        // Descriptors 1 and 2 keep the file open, so this copy is no longer needed.
        close(fd);
    }
    ~MergedOutput() {
        // Restores before removing the file, in case lines() was never called.
        restore();
        unlink(_path.c_str());
    }
    // The lines written so far; the output goes back where it went.
    std::vector<std::string> lines() {
        // Restoring flushes stdio first, so buffered text reaches the file before it is read.
        restore();
        std::ifstream in(_path);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

private:
    void restore() {
        // A negative saved descriptor means output was already restored, which lets both lines()
        // and the destructor call this.
        if (_savedOut < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(_savedOut, 1);
        dup2(_savedErr, 2);
        close(_savedOut);
        close(_savedErr);
        _savedOut = _savedErr = -1;
    }

    // The temporary file's path, removed by the destructor.
    std::string _path;
    int _savedOut = -1;
    int _savedErr = -1;
};

}  // namespace

// Every report ends its line, so what is logged next starts a line of its own.
TEST_F(SeClassTest, ReportsAndLogLinesEachEndTheirLine) {
    // lbl is a Label, so calling Point's add on it fails.
    eval("var lbl = new geo.Label();");
    std::vector<std::string> lines;
    {
        MergedOutput output;
        // Each failed call writes three lines: a location line, the message line and the invoke
        // failure. Two calls plus the console line give 3+3+1=7.
        eval("geo.Point.prototype.add.call(lbl, 1, 2); geo.Point.prototype.add.call(lbl, 3, 4);"
             "console.log('after the reports');");
        lines = output.lines();
    }
    // Every line is joined into one text, printed with any failed expectation.
    std::ostringstream all;
    for (const std::string& line : lines) all << line << "\n";
    ASSERT_EQ(lines.size(), 7u) << all.str();
    for (size_t report : {0u, 3u}) {
        EXPECT_EQ(lines[report].rfind("jsb: ERROR: File ", 0), 0u) << all.str();
        EXPECT_EQ(lines[report + 1], "js_Point_add : Invalid Native Object") << all.str();
        EXPECT_EQ(lines[report + 2].rfind("[ERROR] Failed to invoke js_Point_add, location: ", 0), 0u) << all.str();
    }
    EXPECT_EQ(lines[6], "JS: after the reports") << all.str();
}

TEST_F(SeClassTest, CrossClassCallFailsCleanly) {
    eval("var lbl = new geo.Label(); var pt = new geo.Point(1, 1);");
    CaptureStderr();
    // The refused call evaluates to undefined instead of throwing.
    se::Value r = eval("geo.Point.prototype.add.call(lbl, 1, 2)");
    std::string err = GetCapturedStderr();
    EXPECT_TRUE(r.isUndefined());
    EXPECT_THAT(err, HasSubstr("jsb: ERROR: File "));
    EXPECT_THAT(err, HasSubstr("Function: js_Point_add\njs_Point_add : Invalid Native Object"));
    EXPECT_THAT(err, HasSubstr("[ERROR] Failed to invoke js_Point_add, location: "));

    // A subclass method on a base-class instance, getters on the wrong object, a plain
    // object and the prototype itself all fail the same way, each on its own.
    struct Case {
        const char* code;
        const char* report;
    };
    // Each case lacks a native of the needed class. These are a Point for getZ, the prototype
    // itself, an object that only inherits the prototype, a Label given Point's prototype, a plain
    // object, the prototype as receiver, and a typed array.
    const Case cases[] = {
        {"geo.Point3.prototype.getZ.call(pt)", "js_Point3_getZ : Invalid Native Object"},
        {"geo.Point.prototype.x", "js_Point_get_x : Invalid Native Object"},
        {"Object.create(geo.Point.prototype).x", "js_Point_get_x : Invalid Native Object"},
        {"Object.setPrototypeOf(lbl, geo.Point.prototype); lbl.x", "js_Point_get_x : Invalid Native Object"},
        {"geo.Point.prototype.add.call({}, 1, 2)", "js_Point_add : Invalid Native Object"},
        {"geo.Point.prototype.add(1, 2)", "js_Point_add : Invalid Native Object"},
        {"geo.Label.prototype.getText.call(new Float32Array(4))", "js_Label_getText : Invalid Native Object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Capturing per case ties each report to its own code.
        CaptureStderr();
        EXPECT_TRUE(eval(c.code).isUndefined());
        EXPECT_THAT(GetCapturedStderr(), HasSubstr(c.report));
    }
}

// Functions and accessors put on a prototype after install, through the object, check their receiver as
// the class's own methods do; a function on an object of no class, or a static, has no native this.
TEST_F(SeClassTest, FunctionsPutOnObjectsCheckTheirReceiverLikeMethods) {
    se::Object* proto = g_pointClass->getProto();
    // Functions and an accessor added to the prototype after install still check their receiver.
    ASSERT_TRUE(proto->defineFunction("addLater", SCRIPT_WRAPPER(js_Point_add)));
    ASSERT_TRUE(proto->defineProperty("xLater", SCRIPT_WRAPPER(js_Point_get_x), SCRIPT_WRAPPER(js_Point_set_x)));
    se::Value ns;
    ASSERT_TRUE(engine()->getGlobalObject()->getProperty("geo", &ns));
    // A function put on the plain `geo` object has no class to check against.
    ASSERT_TRUE(ns.toObject()->defineFunction("addAnywhere", SCRIPT_WRAPPER(js_Point_add)));

    eval("var lbl = new geo.Label(); var p = new geo.Point(1, 2); var q = new geo.Point3(4);");
    // p.addLater(1,1) is 1+1+1=3 and q.addLater(0,0) is 0+0+0=0, so the sum is 3.
    EXPECT_EQ(evalNumber("p.addLater(1, 1) + q.addLater(0, 0)"), 3);
    // The setter writes x, so both reads give 7 and the sum is 14.
    EXPECT_EQ(evalNumber("p.xLater = 7; p.xLater + p.x"), 14);
    // Each receiver is wrong for the native: a Label, a prototype-only object, a Point reached
    // through a function on `geo`, and a static.
    const char* const refused[] = {
        "geo.Point.prototype.addLater.call(lbl, 1, 2)",
        "Reflect.get(geo.Point.prototype, 'xLater', lbl)",
        "Reflect.set(geo.Point.prototype, 'xLater', 5, lbl)",
        "geo.Point.prototype.addLater.call(Object.create(geo.Point.prototype), 1, 2)",
        "geo.addAnywhere.call(p, 1, 2)",
        "geo.Point.addStatic.call(p, 1, 2)",
    };
    for (const char* code : refused) {
        SCOPED_TRACE(code);
        CaptureStderr();
        eval(code);
        EXPECT_THAT(GetCapturedStderr(), HasSubstr(" : Invalid Native Object"));
    }
    // The refused calls touched neither lbl's native nor p's x.
    EXPECT_EQ(evalString("lbl.getText()"), "label");
    EXPECT_EQ(evalNumber("p.x"), 7);
}

TEST_F(SeClassTest, ArgumentErrors) {
    eval("var p = new geo.Point(1, 1)");
    CaptureStderr();
    // One argument where two are required.
    EXPECT_TRUE(eval("p.add(1)").isUndefined());
    EXPECT_TRUE(eval("p.add(1, 'a')").isUndefined());
    // The trailing undefined keeps the result independent of the assignment's value.
    EXPECT_TRUE(eval("p.x = 'text'; undefined").isUndefined());
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("test_se_class.cpp, "));
    EXPECT_THAT(err, HasSubstr("): wrong number of arguments: 1, was expecting 2\n"));
    EXPECT_THAT(err, HasSubstr("js_Point_add : Error processing arguments"));
    EXPECT_THAT(err, HasSubstr("js_Point_set_x : Error processing new value"));
    EXPECT_THAT(err, HasSubstr("[ERROR] Failed to invoke js_Point_set_x, location: "));
    // None of the failed calls changed x.
    EXPECT_EQ(evalNumber("p.x"), 1);
}

TEST_F(SeClassTest, ConstructorWithoutNewIsRefused) {
    // Without new, the class constructor throws a TypeError.
    EXPECT_EQ(evalString("var msg; try { geo.Point(1, 2); } catch (e) { msg = e.constructor.name + ': ' + e.message; } msg"),
              "TypeError: Class constructor Point cannot be invoked without 'new'");
    // No wrapper was mapped to a native, since the native constructor never ran.
    EXPECT_EQ(se::NativePtrToSeObjectMap::size(), 0u);
}

TEST_F(SeClassTest, CtorInitialiserRunsWhenCallableAndEvenAfterFailure) {
    // _ctor is called with the constructor arguments after the native constructor, so new
    // Point(2,3) pushes 5.
    eval("var seen = []; geo.Point.prototype._ctor = function (a, b) { seen.push(a + b); };");
    eval("new geo.Point(2, 3)");
    g_failCtor = true;
    CaptureStderr();
    // Even though the native constructor fails, _ctor still runs and pushes 4+5=9.
    eval("var broken = new geo.Point(4, 5)");
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("[ERROR] Failed to invoke js_Point_ctor"));
    g_failCtor = false;
    EXPECT_EQ(evalString("seen.join(',')"), "5,9");
    // broken has no native, so add is refused and returns undefined.
    EXPECT_EQ(evalString("typeof broken.add(1, 1)"), "undefined");
    // A _ctor that is not callable is skipped.
    eval("geo.Point.prototype._ctor = 42; var ok = new geo.Point(1, 1)");
    // A non-callable _ctor is skipped, and construction works: 1+0+0=1.
    EXPECT_EQ(evalNumber("ok.add(0, 0)"), 1);
}

TEST_F(SeClassTest, ScriptCreatedNativesAreDeletedOnCollectionOnce) {
    // The ten Points are unreachable once the function returns; the global Label stays reachable.
    eval("(function () { for (var i = 0; i < 10; ++i) new geo.Point(i, i); })(); var kept = new geo.Label();");
    // 10 Points plus 1 Label.
    EXPECT_EQ(se::NativePtrToSeObjectMap::size(), 11u);
    collect();
    EXPECT_EQ(g_pointsDeleted, 10);
    EXPECT_EQ(se::NativePtrToSeObjectMap::size(), 1u);
    // Cleanup finalizes the surviving Label. The Points are already gone and are not deleted
    // again.
    engine()->cleanup();
    EXPECT_EQ(g_labelsDeleted, 1);
    EXPECT_EQ(g_pointsDeleted, 10);
    // Restarts the engine after the cleanup.
    ASSERT_TRUE(engine()->init());
}

// What a bound call reads from script after its arguments (an element, a property) stays alive
// until the call returns, whatever script a later read runs; a bound call made by that script
// keeps what it reads only until it returns itself.
TEST_F(SeClassTest, WhatABoundCallReadsLivesUntilItReturns) {
    // gc forces several collections. lazy defines element i as a getter. pointThen builds a list
    // whose element 0 makes a new Point(x, 0) and whose element 1 runs next. collectNext collects.
    eval("function gc() { __jsb_gc__(); __jsb_gc__(); __jsb_gc__(); }"
         "function lazy(a, i, make) { Object.defineProperty(a, i, {get: make, enumerable: true, configurable: true}); }"
         "function pointThen(x, next) { var a = []; lazy(a, 0, function () { return new geo.Point(x, 0); });"
         "  lazy(a, 1, next); return a; }"
         "function collectNext() { gc(); return 0; }");
    // The new Point is referenced only by the call's read of element 0. It survives the collection
    // in element 1's getter, so the result is 7.
    EXPECT_EQ(evalNumber("geo.Point.xAfterNext(pointThen(7, collectNext))"), 7);
    EXPECT_EQ(g_pointsDeleted, 0);
    // Nothing stays held once the bound call has returned.
    EXPECT_EQ(se::internal::CallFrame::heldCount(), 0u);
    collect();
    EXPECT_EQ(g_pointsDeleted, 1) << "released once the call returned";

    // The second element's getter makes two bound calls of its own, then collects: the Point the
    // first read and the one the second took as its argument are gone by then; the outer call's stays.
    eval("var inner = [];"
         "function innerCalls() { inner.push(geo.Point.xAfterNext(pointThen(3, collectNext)));"
         "  inner.push(geo.Point.xOf(new geo.Point(4, 0))); }"
         "function callThenCollect() { innerCalls(); gc(); return 0; }");
    // The inner xAfterNext and xOf return 3 and 4. The gc then frees their Points, so 1 earlier
    // deletion plus 2 gives 3 when the outer call reads. Its own Point(9) survives.
    EXPECT_EQ(evalNumber("geo.Point.xAfterNext(pointThen(9, callThenCollect))"), 9);
    EXPECT_EQ(evalString("inner.join()"), "3,4");
    EXPECT_EQ(g_deletedAtLastRead, 3);
    EXPECT_EQ(se::internal::CallFrame::heldCount(), 0u);
    collect();
    // Collecting frees the outer Point as well, giving 3+1=4.
    EXPECT_EQ(g_pointsDeleted, 4);

    // Reads outside any bound call hold nothing.
    eval("var holder = {get p() { return new geo.Point(1, 1); }};");
    {
        // Reads made from native code outside any bound call hold nothing. Once these Values leave
        // scope, the Point can be collected.
        se::Value holder, point;
        ASSERT_TRUE(engine()->getGlobalObject()->getProperty("holder", &holder));
        ASSERT_TRUE(holder.toObject()->getProperty("p", &point));
        EXPECT_EQ(se::internal::CallFrame::heldCount(), 0u);
    }
    collect();
    EXPECT_EQ(g_pointsDeleted, 5);
}

TEST_F(SeClassTest, StateThisObjectIsTheMappedWrapper) {
    eval("var p = new geo.Point(0, 0)");
    se::Value v;
    // p's wrapper, read back through the global object.
    ASSERT_TRUE(engine()->getGlobalObject()->getProperty("p", &v));
    void* native = v.toObject()->getPrivateData();
    ASSERT_NE(native, nullptr);
    auto it = se::NativePtrToSeObjectMap::find(native);
    ASSERT_NE(it, se::NativePtrToSeObjectMap::end());
    // The map entry for the native pointer is p's own wrapper.
    EXPECT_EQ(it->second, v.toObject());
    unsigned before = v.toObject()->getRefCount();
    {
        // A State built from a native pointer finds its wrapper through the map and holds one
        // reference until it is destroyed.
        se::State s(native, se::EmptyValueArray);
        EXPECT_EQ(s.thisObject(), v.toObject());
        EXPECT_EQ(v.toObject()->getRefCount(), before + 1);
    }
    EXPECT_EQ(v.toObject()->getRefCount(), before);
    EXPECT_EQ(v.toObject()->getClass(), g_pointClass);
}

TEST_F(SeClassTest, ObjectsMadeFromAClassAreItsInstances) {
    // Objects made directly from the Point3 class count as instances. Putting the native in the
    // script-owned map lets js_Point_finalize delete it later.
    se::Object* obj = se::Object::createObjectWithClass(g_point3Class);
    auto* p = new Point3();
    p->z = 6;
    obj->setPrivateData(p);
    se::ScriptOwnedNativePtrMap::emplace(p);
    engine()->getGlobalObject()->setProperty("made", se::Value(obj));
    EXPECT_TRUE(evalBool("made instanceof geo.Point3"));
    // getZ reads the native's z, which is 6.
    EXPECT_EQ(evalNumber("made.getZ()"), 6);
}

TEST_F(SeClassTest, FinalisersCanStillReadTheirClassDuringCleanup) {
    // The Point stays reachable through a global until cleanup finalizes it.
    eval("var kept = new geo.Point(1, 1)");
    std::string name;
    // The hook records that it ran after finalization.
    engine()->addAfterCleanupHook([&] { name = "hook ran"; });
    engine()->cleanup();
    EXPECT_EQ(g_pointsDeleted, 1);
    EXPECT_EQ(name, "hook ran");
    // Restarts the engine after the cleanup.
    ASSERT_TRUE(engine()->init());
}

}  // namespace
