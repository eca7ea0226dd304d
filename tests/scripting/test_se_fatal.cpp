// Fatal and out-of-memory errors end the process: each runs in a child process that
// starts its own engine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "tests/scripting/se_fixture.h"

namespace {

class SeFatalTest : public SeTest {
protected:
    void SetUp() override {
        // A fresh process per death test: V8's threads do not survive a plain fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        SeTest::SetUp();
    }
};

void markCallback() {
    se::ScriptEngine::getInstance()->setExceptionCallback([](const char* location, const char* message, const char* stack) {
        fprintf(stderr, "CALLBACK<%s|%s|%s>\n", location, message, stack);
        fflush(stderr);
    });
}

TEST_F(SeFatalTest, FatalErrorReachesTheHandlerAndCallbacks) {
    EXPECT_DEATH(
        {
            markCallback();
            v8::MaybeLocal<v8::Value>().ToLocalChecked();
            _exit(3);
        },
        "\\[FATAL ERROR\\] location: v8::ToLocalChecked, message: Empty MaybeLocal\\.\n"
        "CALLBACK<v8::ToLocalChecked\\|Empty MaybeLocal\\.\\|\\(no stack information\\)>");
}

TEST_F(SeFatalTest, OutOfMemoryReachesTheHandlerAndCallbacks) {
    EXPECT_DEATH(
        {
            const char flags[] = "--max-old-space-size=16 --max-semi-space-size=1";
            v8::V8::SetFlagsFromString(flags, sizeof(flags) - 1);
            engine()->cleanup();
            engine()->init();
            markCallback();
            engine()->evalString("var a = []; for (;;) a.push(new Array(10000).fill(1.5));");
            _exit(3);
        },
        "\\[OOM ERROR\\] location: .*, is heap out of memory: true\n"
        "CALLBACK<.*\\|is heap out of memory: true\\|\\(no stack information\\)>");
}

}  // namespace
