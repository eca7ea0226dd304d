/*
 * Checks that engine::log writes printf-style formatted text to stdout with a newline appended,
 * and that it cuts a message to 16380 characters before that newline.
 */
#include "engine/foundation/Log.h"

#include <gtest/gtest.h>

#include <string>

TEST(Log, LongMessageIsCutAt16380Characters) {
    std::string msg(20000, 'x');
    testing::internal::CaptureStdout();
    engine::log("%s", msg.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.size(), 16381u);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find_first_not_of('x'), 16380u);
}

TEST(Log, FormatsArgumentsAndAppendsNewline) {
    testing::internal::CaptureStdout();
    engine::log("a=%d b=%s", 7, "z");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a=7 b=z\n");
}
