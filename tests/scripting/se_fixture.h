#pragma once

// A fresh engine cycle per test: init in SetUp, cleanup in TearDown. The engine
// singleton and V8 itself live for the whole process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/scripting/jswrapper/v8/SeApi.h"

class SeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine()->init()); }
    void TearDown() override {
        engine()->setExceptionCallback(nullptr);
        engine()->setJSExceptionCallback(nullptr);
        engine()->cleanup();
    }

    static se::ScriptEngine* engine() { return se::ScriptEngine::getInstance(); }

    // Evaluates code that must succeed and returns its completion value.
    static se::Value eval(const std::string& code, const char* file = nullptr) {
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
};
