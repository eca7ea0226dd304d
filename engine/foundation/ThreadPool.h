#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

// Runs tasks on worker threads. A fixed pool keeps its threads for its whole life; an elastic
// pool starts more threads when a task arrives and no worker is idle, and stops idle ones after
// a quiet interval. Tasks receive the index of the worker running them. Tasks still queued when
// the pool stops are dropped; each worker finishes the task in hand first.
class ThreadPool {
public:
    // Stored with each task; the pool never reads it.
    enum class TaskType { GENERAL = 0, BACKGROUND = 1 };

    // A fixed pool of n threads; null when it cannot be created. The caller owns it.
    static ThreadPool* newFixedThreadPool(int threadNum);

    // An elastic pool; starts minThreadNum workers at once. Throws std::system_error
    // ("thread constructor failed") when a worker cannot be started.
    ThreadPool(int minThreadNum, int maxThreadNum);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Any thread: queues the task and wakes a worker.
    void pushTask(const std::function<void(int)>& task, TaskType type = TaskType::GENERAL);
    // Ends every worker after its task in hand and drops the queued tasks. Runs once.
    void stop();
    // Joins the worker of one slot.
    void joinThread(int index);

    int getMinThreadNum() const { return _minThreadNum; }
    int getMaxThreadNum() const { return _maxThreadNum; }
    bool isFixedSize() const { return _isFixedSize; }

protected:
    using Clock = std::chrono::steady_clock;

    struct Task {
        TaskType type;
        std::unique_ptr<std::function<void(int)>> function;
    };

    // Queue of tasks; every operation locks for itself alone. Once closed (the pool stops),
    // nothing can be taken out any more, so no task queued at stop starts afterwards.
    class TaskQueue {
    public:
        void push(Task&& task) {
            std::lock_guard<std::mutex> lock(_mutex);
            _queue.push_back(std::move(task));
        }
        bool pop(Task& task) {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_closed || _queue.empty()) return false;
            task = std::move(_queue.front());
            _queue.pop_front();
            return true;
        }
        void close() {
            std::lock_guard<std::mutex> lock(_mutex);
            _closed = true;
        }
        // Destroys every queued task without running it.
        void clear() {
            std::deque<Task> dropped;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                dropped.swap(_queue);
            }
        }
        bool empty() {
            std::lock_guard<std::mutex> lock(_mutex);
            return _queue.empty();
        }
        size_t size() {
            std::lock_guard<std::mutex> lock(_mutex);
            return _queue.size();
        }

    private:
        std::deque<Task> _queue;
        std::mutex _mutex;
        bool _closed = false;
    };

    void init();
    void setThread(int index);
    void workerLoop(int index, std::shared_ptr<std::atomic<bool>> abortFlag);
    void stretchPool(int count);
    bool tryShrinkPool();
    int idleThreadNum();

    std::vector<std::unique_ptr<std::thread>> _threads;
    std::vector<std::shared_ptr<std::atomic<bool>>> _abortFlags;
    std::vector<std::shared_ptr<std::atomic<bool>>> _idleFlags;
    std::vector<std::shared_ptr<std::atomic<bool>>> _initedFlags;

    TaskQueue _taskQueue;
    std::atomic<bool> _isDone{false};
    std::atomic<bool> _isStop{false};

    int _idleThreadNum = 0;
    std::mutex _idleThreadNumMutex;

    std::mutex _mutex;
    std::condition_variable _cv;

    int32_t _minThreadNum;
    int32_t _maxThreadNum;
    int32_t _initedThreadNum = 0;

    Clock::time_point _lastShrinkTime;
    float _shrinkInterval = 5.0f;
    int _stretchStep = 2;
    int _shrinkStep = 2;
    bool _isFixedSize = false;

    // Serialises stretching, shrinking and stopping, which start and join threads and may be
    // reached from several pushing threads at once.
    std::mutex _resizeMutex;
};

}  // namespace engine
