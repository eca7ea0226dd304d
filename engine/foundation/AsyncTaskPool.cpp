/*
 * Gives each task type its own ThreadTasks: a FIFO queue and a worker started in its constructor.
 * enqueue pushes a task and its callback record under one mutex, so the two queues stay paired in
 * order. The worker pops one pair, runs the task without the lock, then posts the callback through
 * the pool's weakly held scheduler. Destruction stops each worker, drops whatever was still queued
 * and joins the thread.
 */
#include "engine/foundation/AsyncTaskPool.h"

#include <new>
#include <utility>

#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"

namespace engine {

AsyncTaskPool* AsyncTaskPool::getInstance() {
    // A function-local static, made once on first call; nothrow new leaves it null when allocation
    // fails, and it is never deleted.
    static AsyncTaskPool* instance = new (std::nothrow) AsyncTaskPool();
    return instance;
}

// Array positions follow the TaskType values 0, 1 and 2.
AsyncTaskPool::AsyncTaskPool() : _threadTasks{ThreadTasks(this), ThreadTasks(this), ThreadTasks(this)} {}

AsyncTaskPool::~AsyncTaskPool() = default;

void AsyncTaskPool::setScheduler(const std::shared_ptr<Scheduler>& scheduler) {
    std::lock_guard<std::mutex> lock(_schedulerMutex);
    _scheduler = scheduler;
}

std::shared_ptr<Scheduler> AsyncTaskPool::lockScheduler() {
    std::lock_guard<std::mutex> lock(_schedulerMutex);
    // Locked because setScheduler may replace the pointer while a worker reads it.
    return _scheduler.lock();
}

void AsyncTaskPool::enqueue(TaskType type, const TaskCallBack& callback, void* callbackParam,
                            const std::function<void()>& task) {
    ThreadTasks* tasks = getThreadTasks(type);
    if (!tasks) {
        log("AsyncTaskPool: unknown task type %d, task dropped", static_cast<int>(type));
        return;
    }
    tasks->enqueue(callback, callbackParam, task);
}

AsyncTaskPool::ThreadTasks* AsyncTaskPool::getThreadTasks(TaskType type) {
    const int index = static_cast<int>(type);
    // Guards against a cast enum value outside the three queues.
    if (index < 0 || index >= kTaskTypeCount) return nullptr;
    return &_threadTasks[index];
}

AsyncTaskPool::ThreadTasks::ThreadTasks(AsyncTaskPool* owner) : _owner(owner) {
    _thread = std::thread([this] { run(); });
}

AsyncTaskPool::ThreadTasks::~ThreadTasks() {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _stop = true;
        // Swapping with empty queues drops every pending task and callback at once.
        std::queue<std::function<void()>>().swap(_tasks);
        std::queue<CallbackRecord>().swap(_taskCallBacks);
    }
    _condition.notify_all();
    if (_thread.joinable()) _thread.join();
}

void AsyncTaskPool::ThreadTasks::enqueue(const TaskCallBack& callback, void* callbackParam,
                                         const std::function<void()>& task) {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        // After stop, a task is dropped without running and its callback is never posted.
        if (_stop) return;
        _tasks.push(task);
        _taskCallBacks.push(CallbackRecord{callback, callbackParam});
    }
    _condition.notify_one();
}

void AsyncTaskPool::ThreadTasks::run() {
    for (;;) {
        std::function<void()> task;
        CallbackRecord callback;
        {
            std::unique_lock<std::mutex> lock(_queueMutex);
            _condition.wait(lock, [this] { return _stop || !_tasks.empty(); });
            // The destructor empties the queue with _stop, so the worker returns on its next wake.
            if (_stop && _tasks.empty()) return;
            task = std::move(_tasks.front());
            _tasks.pop();
            callback = std::move(_taskCallBacks.front());
            _taskCallBacks.pop();
        }

        // An empty task is skipped, but its callback is still posted.
        if (task) task();

        if (!callback.callback) continue;
        // The scheduler belongs to the application; when it is gone the callback is dropped.
        std::shared_ptr<Scheduler> scheduler = _owner->lockScheduler();
        if (!scheduler) continue;
        // The callback is moved into the posted lambda and called with its saved parameter on the
        // engine thread.
        scheduler->performFunctionInEngineThread(
            [cb = std::move(callback.callback), param = callback.callbackParam] { cb(param); });
    }
}

}  // namespace engine
