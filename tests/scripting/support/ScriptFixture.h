#pragma once

// What every script-engine fixture gives its tests: the engine, evaluation of code that must
// succeed (as a value, a number, a boolean or a string), a forced collection and the common
// end of an engine cycle. `Base` is the test class the fixture builds on; `File` names the
// code evaluated (nullptr: the engine's own default name).

#include <gtest/gtest.h>

#include <string>

#include "engine/scripting/jswrapper/v8/SeApi.h"

namespace scripttest {

template <typename Base, const char* File = nullptr>
class ScriptFixture : public Base {
protected:
    static se::ScriptEngine* engine() { return se::ScriptEngine::getInstance(); }

    // Evaluates code that must succeed and returns its completion value.
    static se::Value eval(const std::string& code, const char* file = File) {
        se::Value v;
        EXPECT_TRUE(engine()->evalString(code.c_str(), -1, &v, file)) << code;
        return v;
    }
    static double evalNumber(const std::string& code) {
        se::Value v = eval(code);
        EXPECT_TRUE(v.isNumber()) << code;
        return v.isNumber() ? v.toNumber() : -1;
    }
    static bool evalBool(const std::string& code) {
        se::Value v = eval(code);
        EXPECT_TRUE(v.isBoolean()) << code;
        return v.isBoolean() && v.toBoolean();
    }
    static std::string evalString(const std::string& code) {
        se::Value v = eval(code);
        EXPECT_TRUE(v.isString()) << code;
        return v.isString() ? v.toString() : std::string();
    }
    // A full, forced collection from script; finalisers have run when it returns.
    static void collect() { ASSERT_TRUE(engine()->evalString("__jsb_gc__(); __jsb_gc__();")); }

    // Ends the engine cycle, dropping the exception callbacks a test may have set.
    static void stopEngine() {
        engine()->setExceptionCallback(nullptr);
        engine()->setJSExceptionCallback(nullptr);
        engine()->cleanup();
    }
};

// The name most fixtures give the code they evaluate.
inline constexpr char kTestFile[] = "test.js";

}  // namespace scripttest
