#pragma once

// The "spine" script module on a real script engine: each test starts an engine cycle with every
// module registered (and the adapter script's native-reference functions, which keep the targets in a
// hidden list of their owner) and cleans it up at the end, with the skeleton data registry emptied.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/scripting/manual/jsb_module_register.h"
#include "engine/scripting/manual/jsb_spine_conversions.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"
#include "tests/scripting/support/ScriptFixture.h"

namespace spinetest {

class SpineScriptTest : public scripttest::ScriptFixture<::testing::Test, scripttest::kTestFile> {
protected:
    void SetUp() override { start(); }
    void TearDown() override {
        stopEngine();
        clearPool();
        manager()->clear();
    }

    static void start() {
        engine()->cleanup();
        engine::EventDispatcher::init();
        ASSERT_TRUE(jsb_register_all_modules());
        ASSERT_TRUE(engine()->start());
        // The script side of native references, as a bundle's adapter provides it.
        eval("jsb.registerNativeRef = function (owner, target) {"
             "  if (!owner.__refs) Object.defineProperty(owner, '__refs', { value: [] });"
             "  owner.__refs.push(target); };"
             "jsb.unregisterNativeRef = function (owner, target) {"
             "  var at = owner.__refs ? owner.__refs.indexOf(target) : -1;"
             "  if (at >= 0) owner.__refs.splice(at, 1); };");
    }
    // Runs code whose native call fails: it logs the line and the failed invocation.
    static void expectFailure(const std::string& code, const std::string& line) {
        testing::internal::CaptureStderr();
        eval(code);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(line), std::string::npos) << code << "\n" << err;
        EXPECT_NE(err.find("Failed to invoke"), std::string::npos) << code << "\n" << err;
    }
    static spine::SkeletonDataMgr* manager() { return spine::SkeletonDataMgr::getInstance(); }
    static void clearPool() { engine::PoolManager::getInstance()->getCurrentPool()->clear(); }

    // Hands a runtime object to the scripts as a global.
    template <typename T>
    static void expose(const char* name, T* object) {
        se::Value v;
        ASSERT_TRUE(jsb_spine::toSeval(object, &v));
        engine()->getGlobalObject()->setProperty(name, v);
    }
};

}  // namespace spinetest
