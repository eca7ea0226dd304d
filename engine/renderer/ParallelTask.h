#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {
namespace renderer {

// A tiny fork-join pool: persistent worker threads, each with its own list of tasks, released all at
// once (beginAllTasks) and then waited for (waitAllTasks). A task gets its worker's index.
//
// Passes come in bursts (a frame splits several in a row): a worker that has finished keeps polling its
// flag for a short while before it sleeps on the condition variable, and the owner polls for the
// workers before it sleeps. So within a burst a cycle costs two flag writes and no system call; the
// mutex is taken, and the condition variable notified, only for a side that is really asleep.
class ParallelTask {
public:
    using Task = std::function<void(int)>;

    ParallelTask() = default;
    virtual ~ParallelTask();
    ParallelTask(const ParallelTask&) = delete;
    ParallelTask& operator=(const ParallelTask&) = delete;

    // Starts the workers, which idle until the next cycle. A failure to start a thread throws the
    // standard thread facility's error.
    void init(int threadNum);
    // Appends a task to worker tid's list; ignored for an index without worker. Not during a cycle.
    void pushTask(int tid, const Task& task);
    // Releases every worker to run its tasks once.
    void beginAllTasks();
    // Returns when every worker has finished its tasks (at once when no cycle was begun).
    void waitAllTasks();
    // Ends the pool for good: wakes the workers, which leave without running their tasks, and joins
    // them.
    void stopAllTasks();
    void joinThread(int tid);

    int getThreadCount() const { return _threadCount; }
    // Workers asleep on the condition variable, and whether the owner is (for tests).
    int getSleepingWorkerCount() const { return _sleepingWorkers.load(); }
    bool isOwnerSleeping() const { return _ownerSleeping.load(); }

    // The longest a side polls before it sleeps: each thread adapts its own budget below this, by how
    // its recent waits ended.
    static constexpr long kSpinNanoseconds = 20000;

private:
    void run(int tid);
    bool allDone() const;
    // Polls `ready` for up to kSpinNanoseconds; true when it held.
    template <typename Ready>
    static bool spinUntil(Ready ready);

    std::vector<std::vector<Task>> _tasks;
    std::vector<std::thread> _threads;
    // Per worker: 0 run requested, 1 done or idle.
    std::unique_ptr<std::atomic<uint8_t>[]> _runFlags;
    std::atomic<bool> _finished{false};
    // Workers asleep (or about to be) on the condition variable, and whether the owner is: the other
    // side takes the mutex to notify only when they are non-zero.
    std::atomic<int> _sleepingWorkers{0};
    std::atomic<bool> _ownerSleeping{false};
    int _threadCount = 0;
    std::mutex _mutex;
    std::condition_variable _condition;
};

}  // namespace renderer
}  // namespace engine
