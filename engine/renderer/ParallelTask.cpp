#include "engine/renderer/ParallelTask.h"

namespace engine {
namespace renderer {

ParallelTask::~ParallelTask() { stopAllTasks(); }

void ParallelTask::init(int threadNum) {
    if (threadNum < 0) threadNum = 0;
    _finished.store(false);
    _threadNum = threadNum;
    _tasks.assign(static_cast<size_t>(threadNum), {});
    _runFlags.reset(new std::atomic<uint8_t>[static_cast<size_t>(threadNum)]);
    for (int i = 0; i < threadNum; ++i) _runFlags[static_cast<size_t>(i)].store(1);
    _threads.reserve(static_cast<size_t>(threadNum));
    for (int i = 0; i < threadNum; ++i) _threads.emplace_back(&ParallelTask::run, this, i);
}

void ParallelTask::pushTask(int tid, const Task& task) {
    if (tid < 0 || static_cast<size_t>(tid) >= _tasks.size()) return;
    _tasks[static_cast<size_t>(tid)].push_back(task);
}

void ParallelTask::beginAllTasks() {
    if (!_runFlags) return;
    for (int i = 0; i < _threadNum; ++i) _runFlags[static_cast<size_t>(i)].store(0, std::memory_order_release);
    std::lock_guard<std::mutex> lock(_mutex);
    _condition.notify_all();
}

bool ParallelTask::allDone() const {
    for (int i = 0; i < _threadNum; ++i) {
        if (_runFlags[static_cast<size_t>(i)].load(std::memory_order_acquire) != 1) return false;
    }
    return true;
}

void ParallelTask::waitAllTasks() {
    if (!_runFlags) return;
    std::unique_lock<std::mutex> lock(_mutex);
    _condition.wait(lock, [this] { return allDone(); });
}

void ParallelTask::run(int tid) {
    const size_t t = static_cast<size_t>(tid);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _condition.wait(lock, [this, t] {
                return _finished.load(std::memory_order_acquire) || _runFlags[t].load(std::memory_order_acquire) == 0;
            });
            // A pool that is stopping runs nothing more, even when its flag was cleared to wake it.
            if (_finished.load(std::memory_order_acquire)) return;
        }
        for (const Task& task : _tasks[t]) task(tid);
        _runFlags[t].store(1, std::memory_order_release);
        std::lock_guard<std::mutex> lock(_mutex);
        _condition.notify_all();
    }
}

void ParallelTask::stopAllTasks() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _finished.store(true, std::memory_order_release);
    }
    beginAllTasks();
    for (int i = 0; i < static_cast<int>(_threads.size()); ++i) joinThread(i);
    _threads.clear();
    _tasks.clear();
    _runFlags.reset();
    _threadNum = 0;
}

void ParallelTask::joinThread(int tid) {
    if (tid < 0 || static_cast<size_t>(tid) >= _threads.size()) return;
    std::thread& thread = _threads[static_cast<size_t>(tid)];
    if (thread.joinable()) thread.join();
}

}  // namespace renderer
}  // namespace engine
