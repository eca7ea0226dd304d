#include "engine/foundation/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine::Scheduler;

// Distinct addresses to serve as timer targets.
int targetA, targetB, targetC;

// Records every firing of a timer as (name, dt).
struct Firings {
    std::vector<std::pair<std::string, float>> list;
    engine::SchedulerFunc record(const std::string& name) {
        return [this, name](float dt) { list.emplace_back(name, dt); };
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& f : list) out.push_back(f.first);
        return out;
    }
};

}  // namespace

TEST(SchedulerTimer, FirstUpdateOnlyArmsThenFiresPerInterval) {
    Scheduler s;
    Firings f;
    s.schedule(f.record("t"), &targetA, 0.5f, false, "t");
    s.update(0.3f);  // armed, not counted
    s.update(0.3f);  // 0.3
    EXPECT_TRUE(f.list.empty());
    s.update(0.3f);  // 0.6: fires with the interval, keeps 0.1
    ASSERT_EQ(f.list.size(), 1u);
    EXPECT_FLOAT_EQ(f.list[0].second, 0.5f);
    s.update(0.3f);  // 0.4
    EXPECT_EQ(f.list.size(), 1u);
    s.update(0.3f);  // 0.7
    EXPECT_EQ(f.list.size(), 2u);
}

TEST(SchedulerTimer, LongFrameFiresSeveralTimesWithTheNominalInterval) {
    Scheduler s;
    Firings f;
    s.schedule(f.record("t"), &targetA, 0.1f, false, "t");
    s.update(0.0f);
    s.update(0.35f);
    ASSERT_EQ(f.list.size(), 3u);
    for (auto& firing : f.list) EXPECT_FLOAT_EQ(firing.second, 0.1f);
}

TEST(SchedulerTimer, ZeroIntervalWithRepeatFiresRepeatPlusOneTimesWithFrameTime) {
    Scheduler s;
    Firings f;
    s.schedule(f.record("once-more"), &targetA, 0.0f, 2, 0.0f, false, "k");
    for (int i = 0; i < 6; ++i) s.update(0.25f);
    ASSERT_EQ(f.list.size(), 3u);
    for (auto& firing : f.list) EXPECT_FLOAT_EQ(firing.second, 0.25f);
    // The timer is gone: scheduling the key again makes a new timer with the new callback.
    s.schedule(f.record("new"), &targetA, 0.0f, false, "k");
    s.update(0.1f);
    s.update(0.1f);
    EXPECT_EQ(f.list.back().first, "new");
}

TEST(SchedulerTimer, DelayFiresFirstWithTheDelayThenPerInterval) {
    Scheduler s;
    Firings f;
    s.schedule(f.record("d"), &targetA, 0.5f, Scheduler::kRepeatForever, 1.0f, false, "d");
    s.update(0.4f);  // armed
    s.update(0.4f);
    s.update(0.4f);  // 0.8
    EXPECT_TRUE(f.list.empty());
    s.update(0.4f);  // 1.2: fires with 1.0, keeps 0.2
    ASSERT_EQ(f.list.size(), 1u);
    EXPECT_FLOAT_EQ(f.list[0].second, 1.0f);
    s.update(0.4f);  // 0.6: fires with 0.5
    ASSERT_EQ(f.list.size(), 2u);
    EXPECT_FLOAT_EQ(f.list[1].second, 0.5f);
}

TEST(SchedulerTimer, DelayedSingleShotEndsAfterTheDelayFiring) {
    Scheduler s;
    Firings f;
    s.schedule(f.record("d"), &targetA, 0.1f, 0, 0.5f, false, "d");
    for (int i = 0; i < 5; ++i) s.update(0.3f);
    EXPECT_EQ(f.list.size(), 1u);
}

TEST(SchedulerTimer, SchedulingAnExistingKeyOnlyChangesItsInterval) {
    Scheduler s;
    Firings f;
    s.schedule(f.record("first"), &targetA, 1.0f, false, "k");
    s.schedule(f.record("second"), &targetA, 0.1f, false, "k");
    s.update(0.0f);
    s.update(0.15f);
    EXPECT_EQ(f.names(), std::vector<std::string>{"first"});
    // The same key on another target is another timer.
    s.schedule(f.record("other"), &targetB, 0.0f, false, "k");
    s.update(0.0f);
    s.update(0.1f);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"first", "first", "other"}));
}

TEST(SchedulerTimer, TargetsRunInFirstScheduledOrderAndTimersInArrayOrder) {
    Scheduler s;
    Firings f;
    s.schedule(f.record("B1"), &targetB, 0.0f, false, "1");
    s.schedule(f.record("A1"), &targetA, 0.0f, false, "1");
    s.schedule(f.record("B2"), &targetB, 0.0f, false, "2");
    s.schedule(f.record("C1"), &targetC, 0.0f, true, "1");  // paused target: never runs
    s.schedule(f.record("C2"), &targetC, 0.0f, false, "2");  // an existing element keeps its pause
    s.update(0.0f);
    s.update(0.1f);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"B1", "B2", "A1"}));
}

TEST(SchedulerTimer, UnscheduleIgnoresNullTargetEmptyKeyAndUnknownTimers) {
    Scheduler s;
    Firings f;
    s.schedule(f.record("t"), &targetA, 0.0f, false, "t");
    s.unschedule("t", nullptr);
    s.unschedule("", &targetA);
    s.unschedule("x", &targetA);
    s.unschedule("t", &targetB);
    s.unscheduleAllForTarget(nullptr);
    s.unscheduleAllForTarget(&targetB);
    s.update(0.0f);
    s.update(0.1f);
    EXPECT_EQ(f.list.size(), 1u);
    s.unschedule("t", &targetA);
    s.update(0.1f);
    EXPECT_EQ(f.list.size(), 1u);
}

TEST(SchedulerTimer, CallbackUnschedulingItsOwnTimerLetsTheNextTimerRun) {
    Scheduler s;
    Firings f;
    s.schedule(
        [&](float) {
            f.list.emplace_back("self", 0.0f);
            s.unschedule("self", &targetA);
        },
        &targetA, 0.0f, false, "self");
    s.schedule(f.record("next"), &targetA, 0.0f, false, "next");
    s.update(0.0f);
    s.update(0.1f);
    s.update(0.1f);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"self", "next", "next"}));
}

// A timer removed by its own callback used to keep firing for the rest of a long frame.
TEST(SchedulerTimer, TimerUnscheduledByItsCallbackDoesNotFireAgainInALongFrame) {
    Scheduler s;
    int fired = 0;
    s.schedule(
        [&](float) {
            ++fired;
            s.unschedule("self", &targetA);
        },
        &targetA, 0.1f, false, "self");
    s.schedule([](float) {}, &targetA, 0.0f, false, "keep");  // the target stays alive
    s.update(0.0f);
    s.update(1.0f);
    EXPECT_EQ(fired, 1);
}

TEST(SchedulerTimer, CallbackUnschedulingItsTargetEndsTheTargetAndRemovesIt) {
    Scheduler s;
    Firings f;
    s.schedule(
        [&](float) {
            f.list.emplace_back("A1", 0.0f);
            s.unscheduleAllForTarget(&targetA);
        },
        &targetA, 0.1f, false, "1");
    s.schedule(f.record("A2"), &targetA, 0.0f, false, "2");
    s.schedule(f.record("B1"), &targetB, 0.0f, false, "1");
    s.update(0.0f);
    s.update(0.5f);  // A1 fires once only, A2 never: the target's loop ends at once
    EXPECT_EQ(f.names(), (std::vector<std::string>{"A1", "B1"}));
    // The element was removed: a new first timer creates it again with the new pause state.
    s.schedule(f.record("A3"), &targetA, 0.0f, true, "3");
    s.update(0.1f);
    s.update(0.1f);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"A1", "B1", "B1", "B1"}));
}

TEST(SchedulerTimer, CallbackMayScheduleUnscheduleOthersAndClearEverything) {
    Scheduler s;
    Firings f;
    s.schedule(
        [&](float) {
            f.list.emplace_back("A", 0.0f);
            s.unscheduleAllForTarget(&targetB);                   // a later target, freed at once
            s.schedule(f.record("C"), &targetC, 0.0f, false, "c");  // a new target, visited this frame
            s.schedule(f.record("A+"), &targetA, 0.0f, false, "more");
        },
        &targetA, 0.0f, 0, 0.0f, false, "a");
    s.schedule(f.record("B"), &targetB, 0.0f, false, "b");
    s.update(0.0f);
    s.update(0.1f);
    // The new timers were only armed this frame.
    EXPECT_EQ(f.names(), std::vector<std::string>{"A"});
    s.update(0.1f);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"A", "A+", "C"}));
    s.schedule(
        [&](float) {
            f.list.emplace_back("all", 0.0f);
            s.unscheduleAll();
        },
        &targetB, 0.0f, false, "all");
    s.update(0.1f);  // A+ and C fire, then B's timer is armed
    s.update(0.1f);  // A+, C, then "all" clears everything
    s.update(0.1f);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"A", "A+", "C", "A+", "C", "A+", "C", "all"}));
}

// Timers without a usable key or target still end after their last firing and are released.
TEST(SchedulerTimer, EmptyKeyAndNullTargetTimersEndAndAreReleased) {
    auto token = std::make_shared<int>(0);
    int fired = 0;
    {
        Scheduler s;
        s.schedule([&fired, token](float) { ++fired; }, nullptr, 0.0f, 0, 0.0f, false, "");
        s.schedule([&fired, token](float) { ++fired; }, &targetA, 0.0f, 1, 0.0f, false, "");
        s.schedule([token](float) {}, nullptr, 1.0f, false, "forever");
        for (int i = 0; i < 5; ++i) s.update(0.1f);
        EXPECT_EQ(fired, 3);
        EXPECT_EQ(token.use_count(), 2);  // only the forever timer is left
    }
    EXPECT_EQ(token.use_count(), 1);  // the destructor released it
}

TEST(SchedulerQueue, FunctionsRunAfterTimersInPostingOrder) {
    Scheduler s;
    std::vector<std::string> order;
    s.performFunctionInEngineThread([&] { order.push_back("f1"); });
    s.schedule(
        [&](float) {
            order.push_back("timer");
            // Posted by another thread during the timer phase: runs in this same update.
            std::thread([&] { s.performFunctionInEngineThread([&] { order.push_back("worker"); }); }).join();
        },
        &targetA, 0.0f, false, "t");
    s.performFunctionInEngineThread([&] {
        order.push_back("f2");
        // Posted by a queued function: waits for the next update.
        s.performFunctionInEngineThread([&] { order.push_back("later"); });
    });
    s.update(0.0f);  // arms the timer, runs f1, f2
    EXPECT_EQ(order, (std::vector<std::string>{"f1", "f2"}));
    s.update(0.1f);
    EXPECT_EQ(order, (std::vector<std::string>{"f1", "f2", "timer", "later", "worker"}));
}

// A timer's firing or a queued function whose allocation is refused is a line; the update goes on
// with everything after it, and the timer keeps firing.
TEST(SchedulerQueue, RefusedAllocationsEndOnlyTheirOwnFiringOrFunction) {
    Scheduler s;
    std::vector<std::string> order;
    int firings = 0;
    s.schedule(
        [&](float) {
            if (++firings == 1) throw std::bad_alloc();
            order.push_back("timer");
        },
        &targetA, 0.0f, false, "hungry");
    s.schedule([&](float) { order.push_back("next timer"); }, &targetA, 0.0f, false, "next");
    s.performFunctionInEngineThread([] { throw std::bad_alloc(); });
    s.performFunctionInEngineThread([] { std::string().reserve(std::string().max_size() + 1); });
    s.performFunctionInEngineThread([&] { order.push_back("function"); });
    testing::internal::CaptureStdout();
    s.update(0.0f);  // arms the timers, runs the functions
    s.update(0.1f);
    s.update(0.1f);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(order, (std::vector<std::string>{"function", "next timer", "timer", "next timer"}));
    EXPECT_NE(out.find("Scheduler: out of memory, a firing of timer 'hungry' was refused\n"), std::string::npos) << out;
    const std::string functionLine = "Scheduler: out of memory, a function queued for the engine thread was refused\n";
    const size_t first = out.find(functionLine);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(functionLine, first + 1), std::string::npos) << out;
}

TEST(SchedulerQueue, RemoveAllDropsQueuedFunctionsWithoutRunningThem) {
    Scheduler s;
    auto token = std::make_shared<int>(0);
    int ran = 0;
    s.performFunctionInEngineThread([&ran, token] { ++ran; });
    s.performFunctionInEngineThread([&ran, token] { ++ran; });
    s.removeAllFunctionsToBePerformedInEngineThread();
    EXPECT_EQ(token.use_count(), 1);
    s.update(0.0f);
    EXPECT_EQ(ran, 0);
    s.performFunctionInEngineThread([&ran] { ++ran; });
    s.update(0.0f);
    EXPECT_EQ(ran, 1);
}

// A function handed over (an rvalue std::function) goes to the queue as it is: what it holds is
// neither copied on the way in nor while it waits, and is let go once it has run. A network thread
// hands over a function holding a whole message for every message it reads.
TEST(SchedulerQueue, FunctionHandedOverIsQueuedWithoutACopy) {
    struct Held {
        int* copies;
        explicit Held(int* counter) : copies(counter) {}
        Held(const Held& other) : copies(other.copies) { ++*copies; }
        Held(Held&& other) noexcept : copies(other.copies) {}
    };
    Scheduler s;
    int copies = 0;
    int ran = 0;
    auto token = std::make_shared<int>(0);
    std::function<void()> function = [held = Held(&copies), token, &ran] { ++ran; };
    ASSERT_EQ(copies, 0);
    s.performFunctionInEngineThread(std::move(function));
    s.performFunctionInEngineThread([held = Held(&copies), &ran] { ++ran; });  // a temporary, too
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(token.use_count(), 2);
    s.update(0.0f);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(token.use_count(), 1);  // the queued function is gone once it has run

    // A function passed as an lvalue is copied, and the caller's stays as it was.
    std::function<void()> kept = [held = Held(&copies), &ran] { ++ran; };
    s.performFunctionInEngineThread(kept);
    EXPECT_EQ(copies, 1);
    s.update(0.0f);
    kept();
    EXPECT_EQ(ran, 4);
}

// Many threads post while the engine thread updates. Every function runs exactly once, in
// posting order per thread. The queue is only touched under its lock (the emptiness test
// used to read the vector unlocked while a poster could be growing it).
TEST(SchedulerQueue, ConcurrentPostersStress) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 3000;
    Scheduler s;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> finished{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                s.performFunctionInEngineThread([&seen, t, i] { seen[t].push_back(i); });
                if (i % 512 == 0) std::this_thread::yield();
            }
            finished.fetch_add(1);
        });
    }
    auto total = [&] {
        size_t n = 0;
        for (auto& v : seen) n += v.size();
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int updates = 0;
    while ((finished.load() < kThreads || total() < size_t{kThreads} * kPerThread) &&
           std::chrono::steady_clock::now() < deadline) {
        s.update(0.016f);
        ++updates;
    }
    for (auto& p : posters) p.join();
    s.update(0.016f);
    EXPECT_GT(updates, 1);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t{kPerThread}) << "thread " << t;
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}
