#pragma once

// Engine cycles with the gfx classes installed, on the test process's GL context: each
// test starts the engine with the class-type registry and both gfx registration
// callbacks, and cleans it up at the end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_gfx_auto.h"
#include "engine/scripting/manual/jsb_gfx_manual.h"
#include "tests/gfx/support/GlTestContext.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/scripting/support/ScriptFixture.h"

class GfxScriptTest : public scripttest::ScriptFixture<gfxtest::GlTest, scripttest::kTestFile> {
protected:
    void SetUp() override {
        gfxtest::GlTest::SetUp();
        se::ScriptEngine* e = engine();
        e->cleanup();
        e->addBeforeInitHook([] { ClassTypeRegistry::init(); });
        e->addRegisterCallback(register_all_gfx);
        e->addRegisterCallback(register_all_gfx_manual);
        e->addAfterCleanupHook([] { ClassTypeRegistry::destroy(); });
        addRegistrations(e);
        ASSERT_TRUE(e->start());
    }
    // More registration callbacks for the engine start, after the gfx ones.
    virtual void addRegistrations(se::ScriptEngine*) {}
    void TearDown() override {
        engine()->cleanup();
        gfxtest::GlTest::TearDown();
    }

    // Evaluates code and returns what it wrote to standard error.
    static std::string evalStderr(const std::string& code, se::Value* result = nullptr) {
        testing::internal::CaptureStderr();
        se::Value v = eval(code);
        std::string err = testing::internal::GetCapturedStderr();
        if (result) *result = v;
        return err;
    }
    // The native bound to the script object a piece of code evaluates to.
    template <typename T>
    static T* nativeOf(const std::string& code) {
        se::Value v = eval(code);
        if (!v.isObject()) return nullptr;
        return static_cast<T*>(v.toObject()->getPrivateData());
    }
};
