/*
 * Tests the conversions between native pointers and script values. Each test starts a fresh engine
 * whose register callback installs three classes and records each one in ClassTypeRegistry: Shape
 * and Circle, which are reference counted and whose finaliser releases them, and Record, a plain
 * struct that exposes getId. native_ptr_to_seval and its rooted form wrap a pointer, reusing the
 * object found in NativePtrToSeObjectMap. seval_to_native_ptr checks the bound class before
 * unwrapping, and the container converters build arrays. Shape::alive counts live shapes so the
 * tests can see when a finaliser's release destroyed one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scripting/manual/jsb_conversions.h"
#include "tests/scripting/se_fixture.h"

namespace {

// A reference-counted base and subclass, a plain record, and a type nobody registers.
struct Shape : engine::Ref {
    // The count of live Shape objects, subclasses included, used to see when the last reference
    // was dropped.
    static int alive;
    Shape() { ++alive; }
    ~Shape() override { --alive; }
};
int Shape::alive = 0;
struct Circle : Shape {};
// Derives from Ref, but no class is registered for it.
struct Unregistered : engine::Ref {};
// Not reference counted, so converting it takes no reference.
struct Record {
    int id = 0;
};

// Set by registerTypes on each engine start and compared with the class of converted objects.
se::Class* g_shapeClass = nullptr;
se::Class* g_circleClass = nullptr;
se::Class* g_recordClass = nullptr;

// Releases the reference taken when the pointer was handed to scripts; Shape and Circle share this
// finaliser.
bool js_Shape_finalize(se::State& s) {
    static_cast<Shape*>(s.nativeThisObject())->release();
    return true;
}
SCRIPT_FINALIZER_WRAPPER(js_Shape_finalize)

bool js_Record_getId(se::State& s) {
    // rec is the native Record bound to this.
    SCRIPT_NATIVE_THIS(Record, s, rec);
    s.rval().setInt32(rec->id);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_Record_getId)

bool registerTypes(se::Object* global) {
    g_shapeClass = se::Class::create("Shape", global, nullptr, nullptr);
    g_shapeClass->defineFinalizeFunction(SCRIPT_WRAPPER(js_Shape_finalize));
    g_shapeClass->install();
    // Registering links the native type to the installed class so that conversions can find it.
    ClassTypeRegistry::registerClass<Shape>(g_shapeClass);

    // Circle's prototype chains to Shape's, which makes instanceof Shape hold for circles.
    g_circleClass = se::Class::create("Circle", global, g_shapeClass->getProto(), nullptr);
    g_circleClass->defineFinalizeFunction(SCRIPT_WRAPPER(js_Shape_finalize));
    g_circleClass->install();
    ClassTypeRegistry::registerClass<Circle>(g_circleClass);

    g_recordClass = se::Class::create("Record", global, nullptr, nullptr);
    g_recordClass->defineFunction("getId", SCRIPT_WRAPPER(js_Record_getId));
    g_recordClass->install();
    ClassTypeRegistry::registerClass<Record>(g_recordClass);
    return true;
}

class NativePtrTest : public SeTest {
protected:
    void SetUp() override {
        // Ends the fixture's default engine so that the hooks below take part in the next start.
        engine()->cleanup();
        // The registry is created before each start and destroyed after each cleanup;
        // registerTypes fills it.
        engine()->addBeforeInitHook([] { ClassTypeRegistry::init(); });
        engine()->addAfterCleanupHook([] { ClassTypeRegistry::destroy(); });
        engine()->addRegisterCallback(registerTypes);
        ASSERT_TRUE(engine()->start());
    }
};

TEST_F(NativePtrTest, SamePointerGivesSameObjectAndRetainsOnce) {
    auto* shape = new Shape();
    se::Value v1, v2;
    bool cached = true;
    // The first conversion creates a new object and retains the shape once, so the count goes from
    // 1 to 2.
    ASSERT_TRUE(native_ptr_to_seval(shape, &v1, &cached));
    EXPECT_FALSE(cached);
    EXPECT_TRUE(v1.isAutoRooted());
    EXPECT_EQ(shape->getReferenceCount(), 2u);
    // The second conversion finds the mapped object: cached is true and no second retain happens.
    ASSERT_TRUE(native_ptr_to_seval(shape, &v2, &cached));
    EXPECT_TRUE(cached);
    EXPECT_EQ(v1.toObject(), v2.toObject());
    EXPECT_EQ(shape->getReferenceCount(), 2u);
    EXPECT_EQ(v1.toObject()->getClass(), g_shapeClass);
    shape->release();  // native code lets go; the script object keeps it alive
    v1.setUndefined();
    v2.setUndefined();
    EXPECT_EQ(Shape::alive, 1);
    // With no value holding it, collection runs the finaliser, which drops the last reference.
    collect();
    EXPECT_EQ(Shape::alive, 0) << "the finaliser released the reference taken for the script";
    // The finalised object has also left the pointer map.
    EXPECT_EQ(se::NativePtrToSeObjectMap::size(), 0u);
}

TEST_F(NativePtrTest, NullUnregisteredAndSubclass) {
    se::Value v(1.0);
    // A null pointer converts successfully to null.
    ASSERT_TRUE(native_ptr_to_seval(static_cast<Shape*>(nullptr), &v));
    EXPECT_TRUE(v.isNull());

    Unregistered unregistered;
    v.setNumber(1);
    // With no class for the type, conversion fails, the value is set to undefined and nothing is
    // retained.
    EXPECT_FALSE(native_ptr_to_seval(&unregistered, &v));
    EXPECT_TRUE(v.isUndefined());
    EXPECT_EQ(unregistered.getReferenceCount(), 1u);

    // A circle handed out as a shape is still a circle to scripts.
    Shape* asBase = new Circle();
    // The class follows the object's dynamic type, not the static Shape* type.
    ASSERT_TRUE(native_ptr_to_seval(asBase, &v));
    EXPECT_EQ(v.toObject()->getClass(), g_circleClass);
    ASSERT_TRUE(engine()->getGlobalObject()->setProperty("c", v));
    EXPECT_TRUE(evalBool("c instanceof Circle && c instanceof Shape"));
    // Drops the native reference; the script object still holds its own.
    asBase->release();
}

TEST_F(NativePtrTest, ScriptValueToNativePointerChecksTheClass) {
    Record rec;
    rec.id = 7;
    se::Value v;
    ASSERT_TRUE(native_ptr_to_seval(&rec, &v));  // plain form: no retain, auto-rooted value
    EXPECT_TRUE(v.isAutoRooted());
    ASSERT_TRUE(engine()->getGlobalObject()->setProperty("rec", v));
    EXPECT_EQ(evalNumber("rec.getId()"), 7);

    // Non-null sentinels show that each call writes its output, even when it fails.
    Record* out = reinterpret_cast<Record*>(1);
    EXPECT_TRUE(seval_to_native_ptr(v, &out));
    EXPECT_EQ(out, &rec);
    const Record* constOut = nullptr;
    EXPECT_TRUE(seval_to_native_ptr(v, &constOut));
    EXPECT_EQ(constOut, &rec);

    Shape* shapeOut = reinterpret_cast<Shape*>(1);
    EXPECT_FALSE(seval_to_native_ptr(v, &shapeOut)) << "a Record is not a Shape";
    // A failed class check writes null.
    EXPECT_EQ(shapeOut, nullptr);

    auto* circle = new Circle();
    se::Value cv;
    native_ptr_to_seval(circle, &cv);
    EXPECT_TRUE(seval_to_native_ptr(cv, &shapeOut)) << "a Circle is a Shape";
    EXPECT_EQ(shapeOut, circle);
    Circle* circleOut = nullptr;
    se::Value sv;
    auto* shape = new Shape();
    native_ptr_to_seval(shape, &sv);
    EXPECT_FALSE(seval_to_native_ptr(sv, &circleOut)) << "a Shape is not a Circle";

    // A type that no class stands for takes no bound object at all.
    struct Unregistered {};
    // This local Unregistered shadows the outer struct, and neither has a registered class.
    Unregistered* unregisteredOut = reinterpret_cast<Unregistered*>(1);
    EXPECT_FALSE(seval_to_native_ptr(v, &unregisteredOut)) << "no class is registered for the type";
    EXPECT_EQ(unregisteredOut, nullptr);
    EXPECT_FALSE(seval_to_native_ptr(cv, &unregisteredOut));
    // Null converts to null for any pointer type.
    EXPECT_TRUE(seval_to_native_ptr(se::Value::Null, &unregisteredOut));

    // A number is not an object, so conversion fails.
    EXPECT_FALSE(seval_to_native_ptr(se::Value(3.0), &out));
    // Undefined, like null, succeeds and gives a null pointer.
    EXPECT_TRUE(seval_to_native_ptr(se::Value(), &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(seval_to_native_ptr(se::Value::Null, &out));
    EXPECT_FALSE(seval_to_native_ptr(eval("({})"), &out)) << "a script object without a native binding";
    // Drops the native references; the script objects keep theirs until they are collected.
    circle->release();
    shape->release();
}

TEST_F(NativePtrTest, RootedFormStaysUntilUnrooted) {
    Record rec;
    {
        se::Value v;
        // The rooted form roots the object instead of the value.
        ASSERT_TRUE(rooted_native_ptr_to_seval(&rec, &v));
        EXPECT_FALSE(v.isAutoRooted());
        EXPECT_TRUE(v.toObject()->isRooted());
    }
    // The object survives collection after its value is gone, because it is still rooted and
    // mapped.
    collect();
    auto it = se::NativePtrToSeObjectMap::find(&rec);
    ASSERT_NE(it, se::NativePtrToSeObjectMap::end());
    // Once unrooted, the next collection finalises the object and removes its map entry.
    it->second->unroot();
    collect();
    EXPECT_EQ(se::NativePtrToSeObjectMap::find(&rec), se::NativePtrToSeObjectMap::end());
}

// Provides only size() and a const operator[], the only access these tests give
// spine_Vector_to_seval.
struct SpineLikeVector {
    std::vector<Record*> items;
    size_t size() const { return items.size(); }
    Record* const& operator[](size_t i) const { return items[i]; }
};

TEST_F(NativePtrTest, ContainersToArrays) {
    Record a, b;
    a.id = 1;
    b.id = 2;
    SpineLikeVector vec{{&a, &b}};
    se::Value out;
    // Each Record pointer becomes its bound object, so getId works on every array element.
    ASSERT_TRUE(spine_Vector_to_seval(vec, &out));
    // The array value is not auto-rooted, unlike the single objects above.
    EXPECT_FALSE(out.isAutoRooted());
    ASSERT_TRUE(engine()->getGlobalObject()->setProperty("recs", out));
    EXPECT_EQ(evalString("recs.map(function (r) { return r.getId(); }).join(',')"), "1,2");

    SpineLikeVector empty;
    // An empty container still gives an array.
    ASSERT_TRUE(spine_Vector_to_seval(empty, &out));
    EXPECT_TRUE(out.toObject()->isArray());

    std::vector<unsigned short> shorts{3, 4};
    // Number elements convert to numbers.
    ASSERT_TRUE(spine_Vector_to_seval(shorts, &out));
    ASSERT_TRUE(engine()->getGlobalObject()->setProperty("shorts", out));
    EXPECT_EQ(evalString("shorts.join(',')"), "3,4");

    Unregistered u;
    std::vector<Unregistered*> bad{&u};
    // One unconvertible element fails the whole conversion and leaves the value undefined.
    EXPECT_FALSE(spine_Vector_to_seval(bad, &out));
    EXPECT_TRUE(out.isUndefined());

    engine::RefVector<Shape*> shapes;
    auto* s1 = new Shape();
    shapes.pushBack(s1);
    // The vector now holds the only reference.
    s1->release();
    ASSERT_TRUE(RefVector_to_seval(shapes, &out));
    EXPECT_TRUE(out.isAutoRooted());
    // The script object's retain makes two: one for the vector and one for the script.
    EXPECT_EQ(s1->getReferenceCount(), 2u);
}

}  // namespace
