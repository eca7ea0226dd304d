#pragma once

// The "dragonBones" module on a real script engine: each test starts an engine cycle with the two
// DragonBones registration rows and the middleware row (and the adapter script's native-reference functions, which keep the
// targets in a hidden list of their owner, with a count for the tests), and cleans it up at the end.

#include <gtest/gtest.h>

#include <string>

#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_dragonbones_auto.h"
#include "engine/scripting/manual/jsb_dragonbones_manual.h"
#include "engine/scripting/manual/jsb_middleware_auto.h"
#include "tests/scripting/support/ScriptFixture.h"
#include "tests/skeletal/dragonbones/DragonBonesFixture.h"

namespace dbadaptertest {

inline constexpr char kScriptFile[] = "dragonbones_test.js";

class DragonBonesScriptTest : public scripttest::ScriptFixture<DragonBonesTest, kScriptFile> {
protected:
    void SetUp() override {
        startCycle();
        eval(R"(
var jsb = {
  registerNativeRef: function (owner, target) {
    if (!owner.__refs) Object.defineProperty(owner, '__refs', { value: [] });
    owner.__refs.push(target);
  },
  unregisterNativeRef: function (owner, target) {
    var at = owner.__refs ? owner.__refs.indexOf(target) : -1;
    if (at >= 0) owner.__refs.splice(at, 1);
  },
  refCount: function (owner) { return owner.__refs ? owner.__refs.length : 0; } };
var HERO = )" + quoted(kHeroJson) + R"(;
var ATLAS = )" + quoted(kHeroAtlasJson) + R"(;
)");
    }
    void TearDown() override {
        endCycle();
        DragonBonesTest::TearDown();
    }

    void startCycle() {
        se::ScriptEngine* e = engine();
        e->cleanup();
        e->addBeforeInitHook([] { ClassTypeRegistry::init(); });
        e->addRegisterCallback(register_all_middleware);
        e->addRegisterCallback(register_all_dragonbones);
        e->addRegisterCallback(register_all_dragonbones_manual);
        e->addAfterCleanupHook([] { ClassTypeRegistry::destroy(); });
        ASSERT_TRUE(e->start());
    }
    // Ends the cycle; what the clean-up printed.
    std::string endCycle() {
        testing::internal::CaptureStdout();
        stopEngine();
        return testing::internal::GetCapturedStdout();
    }

    // The hero built from script: f (the factory), data (its skeleton data), d (the display), a (its
    // armature).
    static void buildHeroFromScript() {
        eval(R"(
var f = dragonBones.EngineFactory.getInstance();
var data = f.parseDragonBonesDataByPath(HERO, 'hero');
var d = f.buildArmatureDisplay('hero', 'hero');
var a = d.armature();
)");
    }

    // Evaluates code that must succeed; what it printed on standard error.
    static std::string evalStderr(const std::string& code) {
        testing::internal::CaptureStderr();
        eval(code);
        return testing::internal::GetCapturedStderr();
    }
    template <typename T>
    static T* nativeOf(const std::string& code) {
        se::Value v = eval(code);
        return v.isObject() ? static_cast<T*>(v.toObject()->getPrivateData()) : nullptr;
    }
    static std::string quoted(const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\n') out += "\\n";
            else if (c == '\'' || c == '\\') out += std::string("\\") + c;
            else out += c;
        }
        return out + "'";
    }
};

}  // namespace dbadaptertest
