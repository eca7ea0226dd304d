/*
 * Exercises engine::ThreadPool in fixed and elastic setups: task delivery with worker indexes,
 * growth when no worker is idle, shrinking after a quiet interval, invalid joinThread indexes and
 * shutdown. waitFor polls a condition against a deadline so a stuck pool fails the test instead of
 * hanging it. Gate holds tasks mid-run so the test decides when workers are busy. InspectablePool
 * exposes the pool's protected counters, done flag and shrink interval, and resize messages
 * written to stdout are captured and matched as text.
 */
#include "engine/foundation/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the condition holds.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the deadline, so one that already holds returns true even
    // with a zero limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A gate that tasks block on until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(_mutex);
        // The predicate makes spurious wakeups harmless. The 5-second limit lets blocked tasks
        // finish even if a failing test never opens the gate, so destroying the pool cannot hang.
        _cv.wait_for(lock, 5s, [this] { return _open; });
    }
    void open() {
        {
            // _open is set under the mutex so a waiter cannot test it and then miss the notify.
            // The notify comes after unlocking so woken threads do not block on the mutex right
            // away.
            std::lock_guard<std::mutex> lock(_mutex);
            _open = true;
        }
        _cv.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _open = false;
};

// Reads the pool's counters.
class InspectablePool : public engine::ThreadPool {
public:
    using engine::ThreadPool::ThreadPool;
    int idle() { return idleThreadNum(); }
    int inited() const { return _initedThreadNum; }
    const std::atomic<bool>& doneFlag() const { return _isDone; }
    void setShrinkInterval(float seconds) { _shrinkInterval = seconds; }
};

}  // namespace

TEST(ThreadPool, FixedPoolRunsEveryTaskWithItsWorkerIndexAndNeverResizes) {
    std::unique_ptr<engine::ThreadPool> pool(engine::ThreadPool::newFixedThreadPool(3));
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(pool->isFixedSize());
    std::atomic<int> ran{0};
    std::mutex indexMutex;
    std::set<int> indexes;
    // Capture lasts until after pool.reset(), so a resize message written during the run or during
    // shutdown would show up in out.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 200; ++i) {
        pool->pushTask(
            [&](int index) {
                {
                    std::lock_guard<std::mutex> lock(indexMutex);
                    indexes.insert(index);
                }
                ran.fetch_add(1);
            },
            engine::ThreadPool::TaskType::BACKGROUND);
    }
    EXPECT_TRUE(waitFor([&] { return ran.load() == 200; }));
    pool.reset();
    std::string out = testing::internal::GetCapturedStdout();
    // A fixed pool must print neither resize message. The worker indexes are checked after reset,
    // when every worker has been joined.
    EXPECT_EQ(out.find("stretch"), std::string::npos) << out;
    EXPECT_EQ(out.find("shrink"), std::string::npos) << out;
    for (int index : indexes) {
        EXPECT_GE(index, 0);
        EXPECT_LT(index, 3);
    }
}

TEST(ThreadPool, ElasticPoolStretchesByTwoWhenNoWorkerIsIdle) {
    // Constructed with (1, 4), the pool starts with exactly one initialized worker.
    InspectablePool pool(1, 4);
    EXPECT_EQ(pool.inited(), 1);
    ASSERT_TRUE(waitFor([&] { return pool.idle() == 1; }));
    Gate gate;
    std::atomic<int> ran{0};
    auto blocking = [&](int) {
        gate.wait();
        ran.fetch_add(1);
    };
    testing::internal::CaptureStdout();
    pool.pushTask(blocking);  // one idle worker: no stretch, it takes the task
    ASSERT_TRUE(waitFor([&] { return pool.idle() == 0; }));
    pool.pushTask(blocking);  // nobody idle: two more workers
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pool.inited(), 3);
    // rfind from position 0 can only match at the start, so this checks that the output begins
    // with the message. The next check finds no second "stretch" after it.
    EXPECT_EQ(out.rfind("stretch pool from 1 to 3, waste ", 0), 0u) << out;
    EXPECT_EQ(out.find("stretch", 1), std::string::npos) << out;
    gate.open();
    EXPECT_TRUE(waitFor([&] { return ran.load() == 2; }));
}

TEST(ThreadPool, ElasticPoolShrinksIdleWorkersAfterTheQuietInterval) {
    InspectablePool pool(1, 4);
    // A 50 ms interval is shorter than the 60 ms sleep below, so the three idle workers have been
    // quiet long enough.
    pool.setShrinkInterval(0.05f);
    ASSERT_TRUE(waitFor([&] { return pool.idle() == 1; }));
    Gate gate;
    std::atomic<int> ran{0};
    testing::internal::CaptureStdout();
    pool.pushTask([&](int) { gate.wait(); });
    ASSERT_TRUE(waitFor([&] { return pool.idle() == 0; }));
    pool.pushTask([&](int) { gate.wait(); });
    gate.open();
    // One original worker plus the two added by the stretch are all idle once the gate opens.
    ASSERT_TRUE(waitFor([&] { return pool.idle() == 3; }));
    std::this_thread::sleep_for(60ms);
    pool.pushTask([&](int) { ran.fetch_add(1); });
    std::string out = testing::internal::GetCapturedStdout();
    // By the time this push returns, the test expects the shrink to have happened: three idle
    // workers reported, two removed, leaving the initial one.
    EXPECT_EQ(pool.inited(), 1);
    EXPECT_NE(out.find("shrink pool, _idleThreadNum = 3 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("shrink 2 threads, waste: "), std::string::npos) << out;
    EXPECT_TRUE(waitFor([&] { return ran.load() == 1; }));  // the remaining worker still serves
}

TEST(ThreadPool, JoinThreadRejectsAnInvalidIndex) {
    std::unique_ptr<engine::ThreadPool> pool(engine::ThreadPool::newFixedThreadPool(1));
    ASSERT_NE(pool, nullptr);
    testing::internal::CaptureStdout();
    // A one-worker pool has only index 0, so -1 and 1 are both rejected with a message and nothing
    // is joined.
    pool->joinThread(-1);
    pool->joinThread(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid thread id -1\nInvalid thread id 1\n");
}

// Regression: stopping used to let the workers run every task still queued. Each worker
// completes the task in hand; the queued tasks are dropped (destroyed, never run).
TEST(ThreadPool, DestroyingAPoolFinishesTasksInHandAndDropsQueuedOnes) {
    // All three workers are taken by gated tasks, so the ten pushed next stay queued.
    auto pool = std::make_unique<InspectablePool>(3, 3);
    const std::atomic<bool>& stopped = pool->doneFlag();
    Gate gate;
    std::atomic<int> inHand{0}, finished{0}, queuedRan{0};
    // Each queued task holds a copy of token. A use count of 1 at the end proves every copy was
    // destroyed.
    auto token = std::make_shared<int>(0);
    for (int i = 0; i < 3; ++i) {
        pool->pushTask([&](int) {
            inHand.fetch_add(1);
            gate.wait();
            finished.fetch_add(1);
        });
    }
    ASSERT_TRUE(waitFor([&] { return inHand.load() == 3; }));
    for (int i = 0; i < 10; ++i) pool->pushTask([&queuedRan, token](int) { queuedRan.fetch_add(1); });

    // Destruction blocks until the tasks in hand finish, so it runs on another thread while this
    // one opens the gate. Waiting for the done flag first ensures that the released workers see
    // the stop before they could take a queued task.
    std::thread destroyer([&] { pool.reset(); });
    ASSERT_TRUE(waitFor([&] { return stopped.load(); }));
    gate.open();
    destroyer.join();
    EXPECT_EQ(finished.load(), 3);
    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_EQ(token.use_count(), 1);  // the dropped tasks were destroyed
}

TEST(ThreadPool, TasksPushedAfterStopNeverRunAndStopRunsOnce) {
    std::unique_ptr<engine::ThreadPool> pool(engine::ThreadPool::newFixedThreadPool(2));
    ASSERT_NE(pool, nullptr);
    std::atomic<int> ran{0};
    auto token = std::make_shared<int>(0);
    pool->stop();
    pool->pushTask([&ran, token](int) { ran.fetch_add(1); });
    // The second stop must have no further effect. The sleep gives workers time to run the late
    // task if they were going to.
    pool->stop();
    std::this_thread::sleep_for(5ms);
    pool.reset();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(token.use_count(), 1);
}
