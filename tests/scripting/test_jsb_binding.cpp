#include <gtest/gtest.h>

#include <string>

#include "engine/scripting/manual/jsb_binding.h"
#include "tests/scripting/se_fixture.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

class Counter {
public:
    int32_t add(int32_t a, int32_t b) { return total += a + b; }
    const std::string& getName() const { return name; }
    void setName(const std::string& n) { name = n; }
    float getScale() const { return scale; }
    void setScale(float s) { scale = s; }
    engine::Vec2 offset(const engine::Vec2& v) const { return engine::Vec2(v.x + scale, v.y + scale); }
    Counter* self() { return this; }
    bool same(Counter* other) const { return other == this; }
    static double twice(double v) { return v * 2; }

    int32_t total = 0;
    std::string name = "counter";
    float scale = 1;
};

Counter g_counter;

SE_BIND_METHOD_AUTO(js_Counter_add, &Counter::add)
SE_BIND_METHOD_AUTO(js_Counter_offset, &Counter::offset)
SE_BIND_METHOD_AUTO(js_Counter_self, &Counter::self)
SE_BIND_METHOD_AUTO(js_Counter_same, &Counter::same)
SE_BIND_STATIC_AUTO(js_Counter_twice, &Counter::twice)
SE_BIND_GETTER_AUTO(js_Counter_get_name, &Counter::getName)
SE_BIND_SETTER_AUTO(js_Counter_set_name, &Counter::setName)
SE_BIND_GETTER_AUTO(js_Counter_get_scale, &Counter::getScale)
SE_BIND_SETTER_AUTO(js_Counter_set_scale, &Counter::setScale)

bool registerCounter(se::Object* global) {
    se::Class* cls = se::Class::create("Counter", global, nullptr, nullptr);
    static const se::FunctionEntry methods[] = {
        {"add", _SE(js_Counter_add)},
        {"offset", _SE(js_Counter_offset)},
        {"self", _SE(js_Counter_self)},
        {"same", _SE(js_Counter_same)},
    };
    static const se::PropertyEntry props[] = {
        {"name", _SE(js_Counter_get_name), _SE(js_Counter_set_name)},
        {"scale", _SE(js_Counter_get_scale), _SE(js_Counter_set_scale)},
    };
    cls->defineFunctions(methods);
    cls->defineProperties(props);
    cls->defineStaticFunction("twice", _SE(js_Counter_twice));
    cls->install();
    ClassTypeRegistry::registerClass<Counter>(cls);
    se::Value v;
    native_ptr_to_seval(&g_counter, &v);
    global->setProperty("counter", v);
    return true;
}

class AutoBindingTest : public SeTest {
protected:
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
    EXPECT_EQ(evalNumber("counter.add(2, 3); counter.add(1, 1)"), 7);
    EXPECT_EQ(evalString("counter.name"), "counter");
    EXPECT_EQ(evalString("counter.name = 'renamed'; counter.name"), "renamed");
    EXPECT_EQ(evalNumber("counter.scale = 0.5; counter.scale"), 0.5);
    EXPECT_EQ(evalString("JSON.stringify(counter.offset({x: 1, y: 2}))"), "{\"x\":1.5,\"y\":2.5}");
    EXPECT_TRUE(evalBool("counter.self() === counter && counter.same(counter) && !counter.same(null)"));
    EXPECT_EQ(evalNumber("Counter.twice(21)"), 42);
}

TEST_F(AutoBindingTest, ReportsErrorsLikeHandWrittenBindings) {
    CaptureStderr();
    EXPECT_TRUE(eval("counter.add(1)").isUndefined());
    EXPECT_TRUE(eval("counter.offset(5)").isUndefined());
    EXPECT_TRUE(eval("counter.scale = 'big'; undefined").isUndefined());
    EXPECT_TRUE(eval("Counter.prototype.add.call({}, 1, 2)").isUndefined());
    EXPECT_TRUE(eval("counter.same(5)").isUndefined());
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("): wrong number of arguments: 1, was expecting 2\n"));
    EXPECT_THAT(err, HasSubstr("Function: js_Counter_offset\njs_Counter_offset : Error processing arguments"));
    EXPECT_THAT(err, HasSubstr("js_Counter_set_scale : Error processing new value"));
    EXPECT_THAT(err, HasSubstr("js_Counter_add : Invalid Native Object"));
    EXPECT_THAT(err, HasSubstr("js_Counter_same : Error processing arguments"));
    EXPECT_THAT(err, HasSubstr("[ERROR] Failed to invoke js_Counter_add, location: "));
    EXPECT_EQ(g_counter.total, 0);
    EXPECT_EQ(g_counter.scale, 1.0f);
}

}  // namespace
