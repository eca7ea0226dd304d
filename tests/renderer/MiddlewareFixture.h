#pragma once

// A GL context and a running script engine for the middleware's buffers, textures and script classes.

#include <gtest/gtest.h>

#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "tests/gfx/support/GlTestContext.h"
#include "tests/scripting/support/ScriptFixture.h"

namespace middlewaretest {

class MiddlewareTest : public scripttest::ScriptFixture<gfxtest::GlTest, scripttest::kTestFile> {
protected:
    void SetUp() override;
    void TearDown() override;
    // Ends the engine cycle and starts the next one with the same registration rows.
    void restartEngine();
    // The registration rows the engine starts with (besides the class-type registry).
    virtual void addRegistrations();
};

}  // namespace middlewaretest
