/*
 * Exercises the async task pool, where tasks enqueued by type run on worker threads and their
 * callbacks are posted to a scheduler, running on whichever thread calls its update. The helpers
 * pumpUntil and ready poll the scheduler or a future under a time limit, so a stuck pool fails a
 * test instead of hanging it. The tests cover singleton identity, order and thread within one
 * type, parallel work across types, and when a callback posted during a timer runs. They also
 * cover what is dropped when the pool is destroyed or the scheduler is gone, using a shared_ptr
 * token whose use_count shows whether queued closures were destroyed.
 */
#include "engine/foundation/AsyncTaskPool.h"
#include "engine/foundation/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using engine::AsyncTaskPool;
using TaskType = engine::AsyncTaskPool::TaskType;

// Updates the scheduler (as the engine thread does each frame) until the condition holds.
bool pumpUntil(engine::Scheduler& scheduler, const std::function<bool()>& condition,
               std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Posted callbacks only run inside update, so the loop must keep pumping; the 1 ms sleep
        // leaves the workers time to post.
        scheduler.update(0.0f);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

template <class T>
bool ready(std::future<T>& f, std::chrono::milliseconds limit = 5000ms) {
    // A timeout after limit returns false, so a task that never finishes fails the assertion
    // rather than blocking the test.
    return f.wait_for(limit) == std::future_status::ready;
}

// Only its address is used, as the target key of the scheduled timers; its value is never read.
int timerTarget;

}  // namespace

TEST(AsyncTaskPool, SingletonRunsTaskOnAWorkerAndCallbackOnTheEngineThread) {
    AsyncTaskPool* pool = AsyncTaskPool::getInstance();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool, AsyncTaskPool::getInstance());
    // kTaskTypeCount is one past the last type, and the pool answers null for it.
    EXPECT_EQ(pool->getThreadTasks(static_cast<TaskType>(AsyncTaskPool::kTaskTypeCount)), nullptr);
    auto scheduler = std::make_shared<engine::Scheduler>();
    // The singleton lives on after this test, so the scheduler is detached again at its end.
    pool->setScheduler(scheduler);

    const std::thread::id engineThread = std::this_thread::get_id();
    std::thread::id taskThread, callbackThread;
    int param = 42;
    void* received = nullptr;
    bool done = false;
    // Arguments run type, callback, the pointer handed to the callback, then the task itself.
    pool->enqueue(
        TaskType::UNPACK,
        [&](void* p) {
            received = p;
            callbackThread = std::this_thread::get_id();
            done = true;
        },
        &param, [&] { taskThread = std::this_thread::get_id(); });
    // done is a plain bool, which is enough here because the callback runs on this thread inside
    // update.
    EXPECT_TRUE(pumpUntil(*scheduler, [&] { return done; }));
    EXPECT_EQ(received, &param);
    EXPECT_EQ(callbackThread, engineThread);
    EXPECT_NE(taskThread, engineThread);
    pool->setScheduler(nullptr);
}

TEST(AsyncTaskPool, TasksOfOneTypeRunInOrderAndCallbacksFollowInTheSameOrder) {
    // A local pool, so its workers are joined when the test ends and do not leak into other tests.
    AsyncTaskPool pool;
    auto scheduler = std::make_shared<engine::Scheduler>();
    pool.setScheduler(scheduler);
    std::mutex mutex;
    std::vector<std::string> tasks;
    std::vector<std::thread::id> threads;
    std::vector<std::string> callbacks;
    for (int i = 0; i < 20; ++i) {
        const std::string name = std::to_string(i);
        // Callbacks run on this thread during update and need no lock; tasks run on a worker and
        // share the mutex with nothing else.
        pool.getThreadTasks(TaskType::UNPACK)
            ->enqueue([&callbacks, name](void*) { callbacks.push_back(name); }, nullptr, [&, name] {
                std::lock_guard<std::mutex> lock(mutex);
                tasks.push_back(name);
                threads.push_back(std::this_thread::get_id());
            });
    }
    ASSERT_TRUE(pumpUntil(*scheduler, [&] { return callbacks.size() == 20; }));
    EXPECT_EQ(tasks, callbacks);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(tasks[i], std::to_string(i));
    // Every task of one type ran on the same thread, so each type has a single worker here.
    for (auto& id : threads) EXPECT_EQ(id, threads.front());
}

TEST(AsyncTaskPool, DifferentTypesRunAtTheSameTime) {
    // Each task waits for the other one to have started: only possible when they run in parallel.
    // (Everything the workers touch is declared before the pool, so it outlives the workers.)
    std::promise<void> generalStarted, unpackStarted, generalDrained, unpackDrained;
    std::shared_future<void> generalFuture = generalStarted.get_future().share();
    std::shared_future<void> unpackFuture = unpackStarted.get_future().share();
    std::atomic<bool> generalSawUnpack{false}, unpackSawGeneral{false};
    AsyncTaskPool pool;
    pool.enqueue(TaskType::GENERAL, nullptr, nullptr, [&] {
        generalStarted.set_value();
        generalSawUnpack = unpackFuture.wait_for(5s) == std::future_status::ready;
    });
    pool.enqueue(TaskType::UNPACK, nullptr, nullptr, [&] {
        unpackStarted.set_value();
        unpackSawGeneral = generalFuture.wait_for(5s) == std::future_status::ready;
    });
    // These follow the blocking tasks in the same per-type queues, so their futures being ready
    // proves both first tasks ended and the atomics are set.
    pool.enqueue(TaskType::GENERAL, nullptr, nullptr, [&] { generalDrained.set_value(); });
    pool.enqueue(TaskType::UNPACK, nullptr, nullptr, [&] { unpackDrained.set_value(); });
    auto generalDrainedFuture = generalDrained.get_future();
    auto unpackDrainedFuture = unpackDrained.get_future();
    ASSERT_TRUE(ready(generalDrainedFuture));
    ASSERT_TRUE(ready(unpackDrainedFuture));
    EXPECT_TRUE(generalSawUnpack.load());
    EXPECT_TRUE(unpackSawGeneral.load());
}

TEST(AsyncTaskPool, CallbackPostedDuringTheTimerPhaseRunsInThatUpdateAfterTimers) {
    std::promise<void> next;
    AsyncTaskPool pool;
    auto scheduler = std::make_shared<engine::Scheduler>();
    pool.setScheduler(scheduler);
    std::vector<std::string> order;
    bool timerTimedOut = false;
    scheduler->schedule(
        [&](float) {
            order.push_back("timer");
            pool.enqueue(TaskType::UNPACK, [&](void*) { order.push_back("callback"); }, nullptr, [] {});
            // The worker posts a task's callback before it takes the next task of the type.
            auto nextStarted = next.get_future();
            // This second task can only start after the worker finished the first one and posted
            // its callback, so the callback is queued while the timer still runs.
            pool.enqueue(TaskType::UNPACK, nullptr, nullptr, [&] { next.set_value(); });
            timerTimedOut = !ready(nextStarted);
            order.push_back("timer end");
        },
        &timerTarget, 0.0f, 0, 0.0f, false, "t");
    scheduler->schedule([&](float) { order.push_back("second timer"); }, &timerTarget, 0.0f, 0, 0.0f, false, "u");
    scheduler->update(0.0f);  // arms
    scheduler->update(0.1f);
    EXPECT_FALSE(timerTimedOut);
    // The callback was posted during the timer phase yet runs after every timer of that update,
    // including the one scheduled after it.
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "timer end", "second timer", "callback"}));
}

TEST(AsyncTaskPool, StoppedQueueDropsTasksAndCallbacks) {
    auto pool = std::make_unique<AsyncTaskPool>();
    auto scheduler = std::make_shared<engine::Scheduler>();
    pool->setScheduler(scheduler);
    std::promise<void> started;
    auto startedFuture = started.get_future();
    std::promise<void> release;
    std::shared_future<void> releaseFuture = release.get_future().share();
    std::atomic<int> ran{0};
    std::atomic<int> callbacks{0};
    // Each queued task and callback captures the token, so use_count falls back to 1 only once all
    // those closures are destroyed.
    auto token = std::make_shared<int>(0);
    pool->enqueue(
        TaskType::GENERAL, [&](void*) { callbacks.fetch_add(1); }, nullptr,
        [&] {
            started.set_value();
            // The worker holds this task until release, keeping the three later tasks queued while
            // destruction starts.
            releaseFuture.wait_for(5s);
        });
    ASSERT_TRUE(ready(startedFuture));
    for (int i = 0; i < 3; ++i) {
        pool->enqueue(
            TaskType::GENERAL, [&callbacks, token](void*) { callbacks.fetch_add(1); }, nullptr,
            [&ran, token] { ran.fetch_add(1); });
    }
    // The destructor blocks joining the worker, which waits on release, so it runs on another
    // thread while this one checks the token.
    std::thread destroyer([&] { pool.reset(); });
    // The queued tasks are dropped as soon as the destructor starts; then let the task in hand end.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (token.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(token.use_count(), 1);
    release.set_value();
    destroyer.join();
    // The scheduler is still alive, so this update runs the callback posted by the task that was
    // in hand.
    scheduler->update(0.0f);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(callbacks.load(), 1);  // the task in hand still posted its callback
}

// Regression: the pool used to reach the scheduler through the application object even after
// that was gone. It now holds the scheduler weakly and drops callbacks once it is destroyed.
TEST(AsyncTaskPool, CallbackIsDroppedWhenTheSchedulerIsGone) {
    std::promise<void> started, release, drained;
    auto startedFuture = started.get_future();
    std::shared_future<void> releaseFuture = release.get_future().share();
    AsyncTaskPool pool;
    auto scheduler = std::make_shared<engine::Scheduler>();
    pool.setScheduler(scheduler);
    auto token = std::make_shared<int>(0);
    bool callbackRan = false;
    pool.enqueue(
        TaskType::UNPACK, [&callbackRan, token](void*) { callbackRan = true; }, nullptr,
        [&] {
            started.set_value();
            releaseFuture.wait_for(5s);
        });
    ASSERT_TRUE(ready(startedFuture));
    // Only the test held the scheduler, so this destroys it while the worker is still inside the
    // task.
    scheduler.reset();  // the application goes away while the task runs
    release.set_value();
    auto drainedFuture = drained.get_future();
    // Same type, same worker: when this runs, the first task has ended and its callback has been
    // handled.
    pool.enqueue(TaskType::UNPACK, nullptr, nullptr, [&] { drained.set_value(); });
    ASSERT_TRUE(ready(drainedFuture));
    EXPECT_FALSE(callbackRan);
    EXPECT_EQ(token.use_count(), 1);  // the dropped callback was destroyed
}
