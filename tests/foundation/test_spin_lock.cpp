#include "engine/foundation/SpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// More threads than the tests' cores, so holders are preempted inside the lock and waiters go
// through every stage: polling, yielding and sleeping.
TEST(SpinLockTest, ThreadsUpdatingUnderTheLockLoseNothingAndNeverOverlap) {
    constexpr int kThreads = 8;
    constexpr int kIncrements = 20000;
    engine::SpinLock lock;
    long counter = 0;          // guarded by lock
    std::string text;          // guarded by lock: one character per update, never torn
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kIncrements; ++i) {
                std::lock_guard<engine::SpinLock> guard(lock);
                if (holders.fetch_add(1, std::memory_order_relaxed) != 0) overlaps.fetch_add(1);
                const long seen = counter;
                if (i % 64 == 0) std::this_thread::yield();  // held across a reschedule now and then
                counter = seen + 1;
                text.push_back(static_cast<char>('a' + t));
                if (text.size() > 64) text.clear();
                holders.fetch_sub(1, std::memory_order_relaxed);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kIncrements);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(SpinLockTest, AWaiterGetsALockHeldLongOnceItIsReleasedAndSeesTheHoldersWrites) {
    engine::SpinLock lock;
    std::string value;  // guarded by lock
    std::atomic<bool> waiterStarted{false};
    std::string seen;

    lock.lock();
    std::thread waiter([&] {
        waiterStarted = true;
        std::lock_guard<engine::SpinLock> guard(lock);
        seen = value;
    });
    while (!waiterStarted) std::this_thread::yield();
    // Long enough for the waiter to be past polling and yielding, sleeping between looks.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(lock.try_lock());
    value = "written while held";
    lock.unlock();
    waiter.join();
    EXPECT_EQ(seen, "written while held");

    // Released by the waiter: free again, and exclusive while held.
    ASSERT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    std::unique_lock<engine::SpinLock> guard(lock);
    EXPECT_TRUE(guard.owns_lock());
    EXPECT_FALSE(lock.try_lock());
}

}  // namespace
