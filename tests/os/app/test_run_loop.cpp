/*
 * Exercises a RunLoop and a DisplayLink together. Functions are posted to a loop, sometimes with a
 * delay or from another thread, and drained by runOnce or runUntil. A DisplayLink attached with
 * addToRunLoop fires its target on that loop. Each test builds its own loop, so the tests share
 * only the clock read through RunLoop::now. Upper time bounds are loose so a descheduled test
 * still passes, while lower bounds check that nothing runs before its time.
 */
#include "os/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using engine::os::DisplayLink;
using engine::os::RunLoop;

// One turn runs only what was queued when it began. "a" posts a function, which lands behind "b"
// and waits for the second runOnce. A third runOnce finds nothing and returns false.
TEST(RunLoopTest, RunsPostedFunctionsInOrderAndDefersThosePostedDuringATurn) {
    RunLoop loop;
    std::vector<std::string> order;
    loop.post([&] {
        order.push_back("a");
        loop.post([&] { order.push_back("posted inside"); });
    });
    loop.post([&] { order.push_back("b"); });
    EXPECT_TRUE(loop.runOnce());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(loop.runOnce());
    EXPECT_EQ(order.back(), "posted inside");
    EXPECT_FALSE(loop.runOnce());
}

TEST(RunLoopTest, DelayedFunctionsWaitForTheirTimeAndRunUntilTimesOut) {
    RunLoop loop;
    bool ran = false;
    const double posted = RunLoop::now();
    loop.postAfter(0.3, [&] { ran = true; });  // long enough that a descheduled test still checks in time
    // This turn comes well before the 0.3 s delay, so the function must still be waiting.
    loop.runOnce();
    EXPECT_FALSE(ran);
    // runUntil returns true as soon as the predicate holds, long before the 5 s limit; the elapsed
    // time is then at least the delay.
    EXPECT_TRUE(loop.runUntil([&] { return ran; }, 5.0));
    EXPECT_GE(RunLoop::now() - posted, 0.3);

    double start = RunLoop::now();
    // A predicate that never holds makes runUntil return false once its limit passes. The wait
    // must be at least the 0.05 s limit and under 1 s, so the loop neither returns early nor
    // oversleeps.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 0.05));
    double waited = RunLoop::now() - start;
    EXPECT_GE(waited, 0.05);
    EXPECT_LT(waited, 1.0);
}

TEST(RunLoopTest, PostFromAnotherThreadWakesASleepingLoop) {
    RunLoop loop;
    std::atomic<bool> ran{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.post([&] { ran = true; });
    });
    double start = RunLoop::now();
    // The loop is already asleep when the post arrives 20 ms later. Finishing in under 2 s shows
    // the post woke it instead of the loop waiting out the full 5 s.
    EXPECT_TRUE(loop.runUntil([&] { return ran.load(); }, 5.0));
    EXPECT_LT(RunLoop::now() - start, 2.0);
    poster.join();
}

TEST(RunLoopTest, DelayedPostFromAnotherThreadIsNotOverslept) {
    RunLoop loop;
    std::atomic<bool> ran{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The delay starts only after the loop has gone to sleep with no deadline. The new 0.01 s
        // deadline must shorten that sleep.
        loop.postAfter(0.01, [&] { ran = true; });
    });
    double start = RunLoop::now();
    EXPECT_TRUE(loop.runUntil([&] { return ran.load(); }, 5.0));
    EXPECT_LT(RunLoop::now() - start, 2.0);
    poster.join();
}

TEST(RunLoopTest, ClearDropsWaitingFunctions) {
    RunLoop loop;
    int runs = 0;
    loop.post([&] { ++runs; });
    loop.postAfter(10.0, [&] { ++runs; });
    EXPECT_EQ(loop.pendingCount(), 2u);
    // clear drops both the immediate function and the one due in 10 s, so the next turn runs
    // neither.
    loop.clear();
    EXPECT_EQ(loop.pendingCount(), 0u);
    loop.runOnce();
    EXPECT_EQ(runs, 0);
}

TEST(DisplayLinkTest, PeriodFollowsPreferredRateOrFrameInterval) {
    struct Case {
        bool useInterval;
        int value;
        double expectedPeriod;
    };
    // Preferred rates of 60 and 30 give periods of 1/60 and 1/30, while 0 and 120 both fall back
    // to 1/60. A frame interval of n gives n/60, so 2 gives 2/60, and 0 falls back to 1/60.
    const Case cases[] = {
        {false, 60, 1.0 / 60}, {false, 30, 1.0 / 30}, {false, 0, 1.0 / 60}, {false, 120, 1.0 / 60},
        {true, 1, 1.0 / 60},   {true, 2, 2.0 / 60},   {true, 0, 1.0 / 60},
    };
    for (const Case& c : cases) {
        DisplayLink link([](DisplayLink&) {});
        if (c.useInterval) link.setFrameInterval(c.value);
        else link.setPreferredFramesPerSecond(c.value);
        // The streamed text names the failing case, since the loop shares one assertion line.
        EXPECT_DOUBLE_EQ(link.period(), c.expectedPeriod) << (c.useInterval ? "interval " : "fps ") << c.value;
    }
}

TEST(DisplayLinkTest, FiresOnTheLoopWithSteadyTimestamps) {
    RunLoop loop;
    std::vector<double> stamps;
    DisplayLink link([&](DisplayLink& l) { stamps.push_back(l.timestamp()); });
    link.addToRunLoop(loop);
    EXPECT_TRUE(loop.runUntil([&] { return stamps.size() >= 4; }, 5.0));
    // Timestamps must strictly increase from one refresh to the next.
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]);
    // Paced, not spinning: a late refresh may be followed closely by the next (the link keeps its
    // phase), but four refreshes span at least two periods.
    EXPECT_GE(stamps[3] - stamps[0], 2.0 / 60);
}

TEST(DisplayLinkTest, TargetMayInvalidateOrDestroyItsLink) {
    RunLoop loop;
    int firstTicks = 0;
    int otherTicks = 0;
    std::unique_ptr<DisplayLink> doomed;
    doomed = std::make_unique<DisplayLink>([&](DisplayLink&) {
        ++firstTicks;
        // Resetting the owner destroys the link while its own target is still running.
        doomed.reset();  // destroyed from inside its own tick
    });
    DisplayLink other([&](DisplayLink& l) {
        ++otherTicks;
        l.invalidate();
    });
    doomed->addToRunLoop(loop);
    other.addToRunLoop(loop);
    loop.runUntil([&] { return firstTicks > 0 && otherTicks > 0; }, 2.0);
    // Another 50 ms of turns shows that neither link fires again, after destruction or after
    // invalidate.
    loop.runUntil([] { return false; }, 0.05);
    EXPECT_EQ(firstTicks, 1);
    EXPECT_EQ(otherTicks, 1);
    EXPECT_FALSE(other.isValid());
}

TEST(DisplayLinkTest, HandTickDeliversTheGivenTimestamp) {
    double seen = -1;
    DisplayLink link([&](DisplayLink& l) { seen = l.timestamp(); });
    // A tick given by hand needs no run loop and reports exactly the timestamp passed in.
    link.tick(12.5);
    EXPECT_DOUBLE_EQ(seen, 12.5);
    EXPECT_DOUBLE_EQ(link.timestamp(), 12.5);
}
