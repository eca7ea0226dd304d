#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace engine {

// A mutual-exclusion lock for short critical sections taken far more often than they are
// contended. Taking a free lock is one atomic exchange and releasing it one store, both inline,
// with no call into the thread library.
//
// A thread that finds the lock held polls it by reading (the holder keeps its cache line) for a
// short while, then gives its core away, then sleeps in growing steps of at most
// kMaxSleepMicroseconds until it gets the lock: a holder that was preempted, or holds the lock
// for long, never has a waiter spinning on a core. It is not fair and not recursive. It is
// Lockable, so std::lock_guard and std::unique_lock take it.
class SpinLock {
public:
    static constexpr int kSpins = 128;
    static constexpr int kYields = 16;
    static constexpr int kMaxSleepMicroseconds = 128;

    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void lock() {
        if (!_locked.exchange(true, std::memory_order_acquire)) return;
        lockContended();
    }

    bool try_lock() {
        return !_locked.load(std::memory_order_relaxed) && !_locked.exchange(true, std::memory_order_acquire);
    }

    void unlock() { _locked.store(false, std::memory_order_release); }

private:
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    void lockContended() {
        for (int i = 0; i < kSpins; ++i) {
            if (try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield");
#endif
        }
        for (int i = 0; i < kYields; ++i) {
            if (try_lock()) return;
            std::this_thread::yield();
        }
        int sleepMicroseconds = 1;
        while (!try_lock()) {
            std::this_thread::sleep_for(std::chrono::microseconds(sleepMicroseconds));
            sleepMicroseconds = std::min(sleepMicroseconds * 2, kMaxSleepMicroseconds);
        }
    }

    std::atomic<bool> _locked{false};
};

}  // namespace engine
