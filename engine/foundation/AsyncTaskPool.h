#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>

namespace engine {

class Scheduler;

// Three worker threads, one per task type. Each runs the tasks of its type one after another,
// in order, and after each task posts the task's callback to the engine thread through the
// scheduler's function queue.
class AsyncTaskPool {
public:
    // Selects one of the three queues. The hot-update assets manager unpacks its archives on
    // UNPACK; the other two are free for any background work.
    enum class TaskType { GENERAL = 0, BACKGROUND = 1, UNPACK = 2 };
    static constexpr int kTaskTypeCount = 3;

    // Called on the engine thread with the parameter given at enqueue.
    using TaskCallBack = std::function<void(void*)>;

    // The process-wide pool, created on first call (null when it cannot be allocated) and
    // never destroyed.
    static AsyncTaskPool* getInstance();

    // The queue and worker of one task type.
    class ThreadTasks {
    public:
        explicit ThreadTasks(AsyncTaskPool* owner);
        // Drops the queued tasks and callbacks, then waits for the task in hand; its callback
        // is still posted.
        ~ThreadTasks();

        ThreadTasks(const ThreadTasks&) = delete;
        ThreadTasks& operator=(const ThreadTasks&) = delete;

        // Any thread: queues the task; after it has run, callback(callbackParam) runs on the
        // engine thread. On a stopped queue neither ever runs.
        void enqueue(const TaskCallBack& callback, void* callbackParam, const std::function<void()>& task);

    private:
        struct CallbackRecord {
            TaskCallBack callback;
            void* callbackParam;
        };

        void run();

        AsyncTaskPool* _owner;
        std::queue<std::function<void()>> _tasks;
        std::queue<CallbackRecord> _taskCallBacks;
        std::mutex _queueMutex;
        std::condition_variable _condition;
        bool _stop = false;
        std::thread _thread;  // last: started once everything above exists
    };

    // A pool of its own (the process-wide one comes from getInstance). Starts the three workers.
    AsyncTaskPool();
    // Stops the three queues (see ThreadTasks::~ThreadTasks).
    ~AsyncTaskPool();

    AsyncTaskPool(const AsyncTaskPool&) = delete;
    AsyncTaskPool& operator=(const AsyncTaskPool&) = delete;

    // The scheduler that callbacks are posted to. Only a weak reference is kept: once the
    // owner has destroyed the scheduler, callbacks of finished tasks are dropped.
    void setScheduler(const std::shared_ptr<Scheduler>& scheduler);

    // Any thread: queues the task on the worker of its type (see ThreadTasks::enqueue).
    void enqueue(TaskType type, const TaskCallBack& callback, void* callbackParam,
                 const std::function<void()>& task);

    // The queue of one task type; null for a value outside the three.
    ThreadTasks* getThreadTasks(TaskType type);

private:
    std::shared_ptr<Scheduler> lockScheduler();

    std::mutex _schedulerMutex;
    std::weak_ptr<Scheduler> _scheduler;
    // Constructed after the scheduler slot (their workers read it) and destroyed before it.
    ThreadTasks _threadTasks[kTaskTypeCount];
};

}  // namespace engine
