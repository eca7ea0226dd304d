/*
 * Runs submitted tasks on a set of worker threads held in numbered slots, each slot owning a
 * thread and shared abort, idle and started flags. Every worker loops: it pops from the task
 * queue, waits on the condition variable when the queue is empty, and runs each task with its slot
 * index. For elastic pools, pushTask resizes the pool before queuing. It starts workers in unused
 * slots when none is idle, and asks idle workers to end when more than the minimum are idle.
 * Stretching, shrinking and stopping all take the resize mutex; stop closes the queue, wakes every
 * worker and joins them.
 */
#include "engine/foundation/ThreadPool.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "engine/foundation/Log.h"

namespace engine {

namespace {
// Elapsed seconds as a float; used only to time stretch and shrink runs for the log.
float secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

ThreadPool* ThreadPool::newFixedThreadPool(int threadNum) {
    ThreadPool* pool = nullptr;
    try {
        // The nothrow form turns only allocation failure into a null result. An exception thrown
        // by the constructor still propagates, so a worker that cannot start is caught below.
        pool = new (std::nothrow) ThreadPool(threadNum, threadNum);
    } catch (const std::system_error& e) {
        log("ThreadPool: cannot start a fixed pool of %d threads: %s", threadNum, e.what());
        return nullptr;
    }
    // Marked after construction, so pushTask never resizes this pool.
    if (pool) pool->_isFixedSize = true;
    return pool;
}

ThreadPool::ThreadPool(int minThreadNum, int maxThreadNum)
    : _minThreadNum(std::max(minThreadNum, 0)), _maxThreadNum(std::max(maxThreadNum, 0)) {
    init();
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::init() {
    _lastShrinkTime = Clock::now();
    // The maximum is raised to the minimum. For example, (4, 2) gives 4 slots, all started at
    // once.
    _maxThreadNum = std::max(_minThreadNum, _maxThreadNum);
    _threads.resize(static_cast<size_t>(_maxThreadNum));
    _abortFlags.resize(static_cast<size_t>(_maxThreadNum));
    _idleFlags.resize(static_cast<size_t>(_maxThreadNum));
    _initedFlags.resize(static_cast<size_t>(_maxThreadNum));

    for (int i = 0; i < _maxThreadNum; ++i) {
        _idleFlags[i] = std::make_shared<std::atomic<bool>>(false);
        const bool start = i < _minThreadNum;
        // Slots beyond the minimum start aborted and unstarted; stretchPool clears the flag before
        // it starts a worker there.
        _abortFlags[i] = std::make_shared<std::atomic<bool>>(!start);
        _initedFlags[i] = std::make_shared<std::atomic<bool>>(false);
    }
    try {
        for (int i = 0; i < _minThreadNum; ++i) {
            setThread(i);
            _initedFlags[i]->store(true);
            ++_initedThreadNum;
        }
    } catch (...) {
        // Leave no running worker behind an object that is never finished.
        stop();
        // The exception leaves the constructor, so newFixedThreadPool can catch it.
        throw;
    }
}

void ThreadPool::setThread(int index) {
    std::shared_ptr<std::atomic<bool>> abortFlag = _abortFlags[index];
    // Replacing a joinable std::thread would terminate the process, so any previous worker in the
    // slot is joined first.
    if (_threads[index] && _threads[index]->joinable()) _threads[index]->join();
    _threads[index].reset();
    try {
        // The worker keeps its own shared reference to its abort flag.
        _threads[index] = std::make_unique<std::thread>([this, index, abortFlag] { workerLoop(index, abortFlag); });
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "thread constructor failed");
    }
}

int ThreadPool::idleThreadNum() {
    std::lock_guard<std::mutex> lock(_idleThreadNumMutex);
    return _idleThreadNum;
}

void ThreadPool::workerLoop(int index, std::shared_ptr<std::atomic<bool>> abortFlag) {
    std::atomic<bool>& abort = *abortFlag;
    std::atomic<bool>& idle = *_idleFlags[index];
    Task task;
    for (;;) {
        // Checked before every task: a stop or abort ends the worker after the task in hand.
        if (_isDone.load() || abort.load()) return;
        // Fast path: a queued task is taken without touching the wait mutex.
        if (!_taskQueue.pop(task)) {
            bool popped = false;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                {
                    std::lock_guard<std::mutex> idleLock(_idleThreadNumMutex);
                    // Counted idle before waiting; pushTask reads this count to decide whether to
                    // stretch or shrink.
                    ++_idleThreadNum;
                }
                idle.store(true);
                // The predicate runs under _mutex, and the pop happens inside it. A stop or an
                // abort wakes the worker without a task.
                _cv.wait(lock, [&] {
                    if (_isDone.load() || abort.load()) return true;
                    popped = _taskQueue.pop(task);
                    return popped;
                });
                idle.store(false);
                {
                    std::lock_guard<std::mutex> idleLock(_idleThreadNumMutex);
                    --_idleThreadNum;
                }
            }
            // The worker woke for a stop or an abort, not for a task, so it ends.
            if (!popped) return;
        }
        (*task.function)(index);
        // Destroys the finished task's callable, and whatever it captured, before the next wait.
        task.function.reset();
    }
}

void ThreadPool::pushTask(const std::function<void(int)>& task, TaskType type) {
    if (!_isFixedSize) {
        std::lock_guard<std::mutex> resizeLock(_resizeMutex);
        if (!_isDone.load()) {
            const int idle = idleThreadNum();
            // For example, with a minimum of 2 and 3 idle workers, an empty queue and more than 5
            // seconds since the last shrink, up to two idle workers are stopped. With no idle
            // worker, up to two more are started.
            if (idle > _minThreadNum) {
                if (_taskQueue.empty()) {
                    const Clock::time_point now = Clock::now();
                    if (std::chrono::duration<float>(now - _lastShrinkTime).count() > _shrinkInterval) {
                        tryShrinkPool();
                        _lastShrinkTime = now;
                    }
                }
            } else if (idle == 0) {
                stretchPool(_stretchStep);
            }
        }
    }

    // An allocation failure here drops the task, logs it and wakes nobody.
    std::unique_ptr<std::function<void(int)>> function(new (std::nothrow) std::function<void(int)>(task));
    if (!function) {
        log("ThreadPool: out of memory, task dropped");
        return;
    }
    _taskQueue.push(Task{type, std::move(function)});

    // Notifying under _mutex means a worker that has just found the queue empty, but has not yet
    // blocked, cannot miss this wake-up.
    std::lock_guard<std::mutex> lock(_mutex);
    _cv.notify_one();
}

void ThreadPool::stretchPool(int count) {
    const Clock::time_point start = Clock::now();
    const int oldNum = _initedThreadNum;
    int started = 0;
    for (int i = 0; i < _maxThreadNum && started < count; ++i) {
        if (_initedFlags[i]->load()) continue;
        // The abort flag is cleared first; otherwise the new worker would return at its first
        // check.
        _abortFlags[i]->store(false);
        try {
            setThread(i);
        } catch (const std::system_error& e) {
            // The slot is restored to aborted, and no further slots are tried.
            _abortFlags[i]->store(true);
            log("ThreadPool: %s", e.what());
            break;
        }
        _initedFlags[i]->store(true);
        ++_initedThreadNum;
        ++started;
    }
    if (started > 0) {
        log("stretch pool from %d to %d, waste %f seconds", oldNum, _initedThreadNum,
            static_cast<double>(secondsSince(start)));
    }
}

bool ThreadPool::tryShrinkPool() {
    log("shrink pool, _idleThreadNum = %d ", idleThreadNum());
    const Clock::time_point start = Clock::now();

    // For example, with 6 started and a minimum of 2, at most min(2, 4) = 2 workers stop.
    const int maxToStop = std::min(_shrinkStep, _initedThreadNum - _minThreadNum);
    std::vector<int> stopping;
    for (int i = 0; i < _maxThreadNum && static_cast<int>(stopping.size()) < maxToStop; ++i) {
        if (_idleFlags[i]->load()) {
            // The idle flags are read without the wait mutex, so a chosen worker may already hold
            // a task; it stops after finishing it.
            _abortFlags[i]->store(true);
            stopping.push_back(i);
        }
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _cv.notify_all();
    }
    for (int i : stopping) {
        // This join may wait for that task in hand.
        if (_threads[i] && _threads[i]->joinable()) _threads[i]->join();
        _threads[i].reset();
        _initedFlags[i]->store(false);
        --_initedThreadNum;
    }
    log("shrink %d threads, waste: %f seconds", static_cast<int>(stopping.size()),
        static_cast<double>(secondsSince(start)));
    return _initedThreadNum <= _minThreadNum;
}

void ThreadPool::stop() {
    {
        std::lock_guard<std::mutex> resizeLock(_resizeMutex);
        // A second call returns here.
        if (_isDone.load() || _isStop.load()) return;
        // Closed first: from here on no worker can take another task.
        _taskQueue.close();
        _isDone.store(true);
        _isStop.store(true);
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _cv.notify_all();
    }
    for (int i = 0; i < static_cast<int>(_threads.size()); ++i) joinThread(i);
    // Queued tasks are destroyed without being run.
    _taskQueue.clear();
    _threads.clear();
    _abortFlags.clear();
}

void ThreadPool::joinThread(int index) {
    if (index < 0 || index >= static_cast<int>(_threads.size())) {
        log("Invalid thread id %d", index);
        return;
    }
    // Only started slots are joined, and each one is uncounted exactly once.
    if (_initedFlags[index]->load() && _threads[index] && _threads[index]->joinable()) {
        _threads[index]->join();
        _initedFlags[index]->store(false);
        --_initedThreadNum;
    }
}

}  // namespace engine
