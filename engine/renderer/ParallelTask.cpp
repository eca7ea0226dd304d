#include "engine/renderer/ParallelTask.h"

#include <algorithm>
#include <chrono>

namespace engine {
namespace renderer {

ParallelTask::~ParallelTask() { stopAllTasks(); }

void ParallelTask::init(int threadNum) {
    if (threadNum < 0) threadNum = 0;
    _finished.store(false);
    _threadCount = threadNum;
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

namespace {
// How long this thread polls before it sleeps. It adapts: a wait that polling ended gives it back whole
// (ParallelTask::kSpinNanoseconds), one that ended in sleep halves it. On a quiet machine the other side
// comes within the budget and it stays whole; on a busy one, where the other side waits for a core,
// polling would only keep that core from it, and the budget falls to a few microseconds. One wait that
// polling ends is enough to poll in full again: a budget that only doubled back could stay low for good
// once a pause between bursts (a frame's end, a thread put aside once) had cut it, and every hand-over
// of a burst then went through the condition variable.
constexpr long kMinSpinNanoseconds = 2000;
thread_local long t_spinBudget = ParallelTask::kSpinNanoseconds;
}  // namespace

template <typename Ready>
bool ParallelTask::spinUntil(Ready ready) {
    // Plain polling: giving the core away between looks (sched_yield) makes a waiting side lose its
    // turn on a busy machine for far longer than a wake-up from the condition variable takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(t_spinBudget);
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) {
                t_spinBudget = kSpinNanoseconds;
                return true;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    t_spinBudget = std::max(kMinSpinNanoseconds, t_spinBudget / 2);
    return ready();
}

void ParallelTask::beginAllTasks() {
    if (!_runFlags) return;
    // Sequentially consistent on both sides: a worker that counts itself asleep after these stores
    // sees them before it waits, and one that counted itself before is seen here and notified.
    for (int i = 0; i < _threadCount; ++i) _runFlags[static_cast<size_t>(i)].store(0);
    if (_sleepingWorkers.load() == 0) return;
    std::lock_guard<std::mutex> lock(_mutex);
    _condition.notify_all();
}

bool ParallelTask::allDone() const {
    for (int i = 0; i < _threadCount; ++i) {
        if (_runFlags[static_cast<size_t>(i)].load(std::memory_order_acquire) != 1) return false;
    }
    return true;
}

void ParallelTask::waitAllTasks() {
    if (!_runFlags) return;
    if (spinUntil([this] { return allDone(); })) return;
    std::unique_lock<std::mutex> lock(_mutex);
    _ownerSleeping.store(true);
    _condition.wait(lock, [this] { return allDone(); });
    _ownerSleeping.store(false);
}

void ParallelTask::run(int tid) {
    const size_t t = static_cast<size_t>(tid);
    auto released = [this, t] { return _finished.load() || _runFlags[t].load() == 0; };
    for (;;) {
        if (!spinUntil(released)) {
            std::unique_lock<std::mutex> lock(_mutex);
            _sleepingWorkers.fetch_add(1);
            _condition.wait(lock, released);
            _sleepingWorkers.fetch_sub(1);
        }
        // A pool that is stopping runs nothing more, even when its flag was cleared to wake it.
        if (_finished.load()) return;
        for (const Task& task : _tasks[t]) task(tid);
        _runFlags[t].store(1);
        if (_ownerSleeping.load()) {
            std::lock_guard<std::mutex> lock(_mutex);
            _condition.notify_all();
        }
    }
}

void ParallelTask::stopAllTasks() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _finished.store(true);
    }
    beginAllTasks();
    for (int i = 0; i < static_cast<int>(_threads.size()); ++i) joinThread(i);
    _threads.clear();
    _tasks.clear();
    _runFlags.reset();
    _threadCount = 0;
}

void ParallelTask::joinThread(int tid) {
    if (tid < 0 || static_cast<size_t>(tid) >= _threads.size()) return;
    std::thread& thread = _threads[static_cast<size_t>(tid)];
    if (thread.joinable()) thread.join();
}

}  // namespace renderer
}  // namespace engine
