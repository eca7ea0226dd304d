// Cost of one bound call from script: a bound method taking two numbers and returning
// one, against a raw V8 FunctionTemplate callback doing the same native work, both
// called from the same kind of script loop in the same run. Also: handing an already
// bound native pointer back to scripts, and converting an object argument.
//
// Each benchmark iteration runs a script loop of kCalls calls; the reported time per
// item is the time per call, loop included. BM_ScriptLoopOnly measures the loop doing the
// same arithmetic with no call at all, so (bound - loop) / (raw - loop) is the binding's own
// ratio; BM_ScriptFunctionCall is the same loop calling a plain script function.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/scripting/ScriptLoop.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_conversions.h"

namespace {

constexpr int kCalls = 10000;

struct Adder {
    double bias = 0.5;
    double add(double a, double b) const { return a + b + bias; }
};

Adder g_adder;
se::Class* g_adderClass = nullptr;

bool js_Adder_add(se::State& s) {
    SCRIPT_NATIVE_THIS(Adder, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    double a, b;
    SCRIPT_REQUIRE_ARGS(seval_to_double(s.args()[0], &a) && seval_to_double(s.args()[1], &b));
    s.rval().setNumber(nativeThis->add(a, b));
    return true;
}
SCRIPT_METHOD_WRAPPER(js_Adder_add)

// The same method through the one-line binding.
JSB_BIND_METHOD(js_Adder_addAuto, &Adder::add)

bool js_Adder_self(se::State& s) {
    SCRIPT_NATIVE_THIS(Adder, s, nativeThis);
    return native_ptr_to_seval(nativeThis, &s.rval());
}
SCRIPT_METHOD_WRAPPER(js_Adder_self)

bool js_Adder_takeObject(se::State& s) {
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    SCRIPT_REQUIRE_ARGS(s.args()[0].isObject());
    s.rval().setBoolean(true);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_Adder_takeObject)

// The same native work through a bare callback: native this from internal field 0,
// two numbers in, one out.
void rawAdd(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* self = static_cast<Adder*>(info.This()->GetAlignedPointerFromInternalField(0));
    if (!self || info.Length() != 2 || !info[0]->IsNumber() || !info[1]->IsNumber()) return;
    info.GetReturnValue().Set(self->add(info[0].As<v8::Number>()->Value(), info[1].As<v8::Number>()->Value()));
}

bool registerBench(se::Object* global) {
    g_adderClass = se::Class::create("Adder", global, nullptr, nullptr);
    g_adderClass->defineFunction("add", SCRIPT_WRAPPER(js_Adder_add));
    g_adderClass->defineFunction("addAuto", SCRIPT_WRAPPER(js_Adder_addAuto));
    g_adderClass->defineFunction("self", SCRIPT_WRAPPER(js_Adder_self));
    g_adderClass->defineFunction("takeObject", SCRIPT_WRAPPER(js_Adder_takeObject));
    g_adderClass->install();
    ClassTypeRegistry::registerClass<Adder>(g_adderClass);

    se::Value bound;
    native_ptr_to_seval(&g_adder, &bound);
    global->setProperty("bound", bound);

    v8::Isolate* isolate = se::ScriptEngine::getInstance()->getIsolate();
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> ctx = isolate->GetCurrentContext();
    v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(isolate);
    tmpl->InstanceTemplate()->SetInternalFieldCount(1);
    tmpl->PrototypeTemplate()->Set(isolate, "add", v8::FunctionTemplate::New(isolate, rawAdd));
    v8::Local<v8::Object> raw = tmpl->GetFunction(ctx).ToLocalChecked()->NewInstance(ctx).ToLocalChecked();
    raw->SetAlignedPointerInInternalField(0, &g_adder);
    global->getHandle()->Set(ctx, v8::String::NewFromUtf8Literal(isolate, "raw"), raw).Check();

    se::ScriptEngine::getInstance()->evalString(
        "var scriptAdder = { bias: 0.5, add: function (a, b) { return a + b + this.bias; } };"
        "var plainArg = { k: 1 };");
    return true;
}

void startEngine() {
    static bool started = false;
    if (started) return;
    started = true;
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->addBeforeInitHook([] { ClassTypeRegistry::init(); });
    engine->addRegisterCallback(registerBench);
    engine->start();
}

// Runs the loop body kCalls times per iteration; the loop's sum must come out as `expected`.
void runLoop(benchmark::State& state, const char* body, double expected) {
    startEngine();
    benchsupport::runScriptLoop(state, body, kCalls, expected);
}

// The sum of add(i, 1) over the loop, and the count of calls answering true.
constexpr double kAddSum = (kCalls - 1.0) * kCalls / 2 + 1.5 * kCalls;
constexpr double kAllTrue = kCalls;

void BM_ScriptLoopOnly(benchmark::State& state) { runLoop(state, "s += i + 1 + 0.5;", kAddSum); }
void BM_ScriptFunctionCall(benchmark::State& state) { runLoop(state, "s += scriptAdder.add(i, 1);", kAddSum); }
void BM_RawCallback(benchmark::State& state) { runLoop(state, "s += raw.add(i, 1);", kAddSum); }
void BM_BoundMethod(benchmark::State& state) { runLoop(state, "s += bound.add(i, 1);", kAddSum); }
void BM_AutoBoundMethod(benchmark::State& state) { runLoop(state, "s += bound.addAuto(i, 1);", kAddSum); }
void BM_NativePtrToSevalCached(benchmark::State& state) {
    runLoop(state, "s += bound.self() === bound ? 1 : 0;", kAllTrue);
}
void BM_ObjectArgument(benchmark::State& state) { runLoop(state, "s += bound.takeObject(plainArg) ? 1 : 0;", kAllTrue); }

BENCHMARK(BM_ScriptLoopOnly);
BENCHMARK(BM_ScriptFunctionCall);
BENCHMARK(BM_RawCallback);
BENCHMARK(BM_BoundMethod);
BENCHMARK(BM_AutoBoundMethod);
BENCHMARK(BM_NativePtrToSevalCached);
BENCHMARK(BM_ObjectArgument);

// native_ptr_to_seval of an already bound pointer, called from native code.
void BM_NativePtrToSevalNative(benchmark::State& state) {
    startEngine();
    for (auto _ : state) {
        se::Value v;
        native_ptr_to_seval(&g_adder, &v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_NativePtrToSevalNative);

}  // namespace

BENCHMARK_MAIN();
