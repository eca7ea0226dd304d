#include "os/touch/Touch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace os = engine::os;

TEST(TouchScriptTest, ParsesStepsAndRejectsBadLines) {
    os::TouchScript script;
    std::string error;
    ASSERT_TRUE(os::TouchScript::parse("# a tap and a drag\n\n3 begin 0 10 20  1 30.5 40\n4 move 1 31 41\n"
                                       "5 end 0 10 20 1 31 41 # both up\n6 cancel 2 0 0\n",
                                       &script, &error))
        << error;
    ASSERT_EQ(script.steps.size(), 4u);
    EXPECT_EQ(script.steps[0].frame, 3);
    EXPECT_EQ(script.steps[0].phase, os::TouchPhase::Began);
    ASSERT_EQ(script.steps[0].fingers.size(), 2u);
    EXPECT_FLOAT_EQ(script.steps[0].fingers[1].x, 30.5f);
    EXPECT_EQ(script.steps[3].phase, os::TouchPhase::Cancelled);

    const char* bad[] = {"3 tap 0 1 2", "3 begin 0 1", "x begin 0 1 2", "-1 begin 0 1 2", "3 begin 0 1 nan",
                         "3 begin 0 1 2 3"};
    for (const char* line : bad) {
        std::string text = std::string("1 begin 0 1 2\n") + line + "\n";
        EXPECT_FALSE(os::TouchScript::parse(text, &script, &error)) << line;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
        EXPECT_TRUE(script.steps.empty());
    }
}

namespace {
struct Receiver : os::TouchReceiver {
    std::vector<std::string> calls;
    std::vector<const os::Touch*> lastSet;
    void record(const char* what, const os::TouchSet& set) {
        std::string line = what;
        for (os::Touch* t : set) line += " " + std::to_string(static_cast<int>(t->x)) + "," + std::to_string(static_cast<int>(t->y));
        calls.push_back(line);
        lastSet.assign(set.begin(), set.end());
    }
    void touchesBegan(const os::TouchSet& s) override { record("began", s); }
    void touchesMoved(const os::TouchSet& s) override { record("moved", s); }
    void touchesEnded(const os::TouchSet& s) override { record("ended", s); }
    void touchesCancelled(const os::TouchSet& s) override { record("cancelled", s); }
};
}  // namespace

TEST(TouchInjectorTest, KeepsOneTouchObjectPerFingerAndSkipsFingersThatAreNotDown) {
    os::TouchScript script;
    std::string error;
    ASSERT_TRUE(os::TouchScript::parse("1 begin 0 10 10\n2 move 0 12 14\n2 move 7 1 1\n3 end 0 12 14\n3 end 0 1 1\n",
                                       &script, &error));
    Receiver receiver;
    os::TouchInjector injector;
    injector.applyFrame(script, 1, receiver);
    const os::Touch* began = receiver.lastSet.at(0);
    injector.applyFrame(script, 2, receiver);
    EXPECT_EQ(receiver.lastSet.at(0), began);  // the same finger object moves
    injector.applyFrame(script, 3, receiver);
    EXPECT_EQ(receiver.calls, (std::vector<std::string>{"began 10,10", "moved 12,14", "ended 12,14"}));
    EXPECT_EQ(injector.fingersDown(), 0u);
}
