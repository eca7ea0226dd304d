#pragma once

// A fresh engine cycle per test: init in SetUp, cleanup in TearDown. The engine
// singleton and V8 itself live for the whole process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/scripting/support/ScriptFixture.h"

class SeTest : public scripttest::ScriptFixture<::testing::Test> {
protected:
    void SetUp() override { ASSERT_TRUE(engine()->init()); }
    void TearDown() override { stopEngine(); }
};
