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

    int getThreadCount() const { return _threadNum; }

private:
    void run(int tid);
    bool allDone() const;

    std::vector<std::vector<Task>> _tasks;
    std::vector<std::thread> _threads;
    // Per worker: 0 run requested, 1 done or idle.
    std::unique_ptr<std::atomic<uint8_t>[]> _runFlags;
    std::atomic<bool> _finished{false};
    int _threadNum = 0;
    std::mutex _mutex;
    std::condition_variable _condition;
};

}  // namespace renderer
}  // namespace engine
