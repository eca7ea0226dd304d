/*
 * Keeps a queue of posted functions and a list of attached display links, and runs them one turn
 * at a time on the thread that owns the loop. post and postAfter append under the mutex and wake a
 * thread sleeping in runUntil; runOnce takes the due functions out under the lock and runs them
 * outside it. After the functions, runOnce fires each link whose _nextFire has come. Each
 * DisplayLink holds a pointer back to its loop, and the destructors of both sides clear that
 * pairing so neither keeps a dangling pointer.
 */
#include "os/runloop/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace engine {
namespace os {

RunLoop::RunLoop() = default;

RunLoop::~RunLoop() {
    // Links may outlive the loop; clearing their back pointer keeps a later invalidate() from
    // calling detach on a destroyed loop.
    for (DisplayLink* link : _links) link->_loop = nullptr;
}

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop();  // lives until the process ends
    return *loop;
}

double RunLoop::now() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void RunLoop::post(std::function<void()> function) { postAfter(0.0, std::move(function)); }

void RunLoop::postAfter(double seconds, std::function<void()> function) {
    if (!function) return;
    // Negative delays become 0.
    if (!(seconds > 0.0)) seconds = 0.0;  // also catches NaN
    // Due time 0 sorts before every timed task, so immediate posts run first in a turn, in posting
    // order.
    double due = seconds > 0.0 ? now() + seconds : 0.0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tasks.push_back(Task{due, _nextSequence++, std::move(function)});
    }
    _wakeUp.notify_one();
}

size_t RunLoop::pendingCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _tasks.size();
}

void RunLoop::clear() {
    std::vector<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        dropped.swap(_tasks);
    }
    // The functions are destroyed outside the lock: their captures may post again.
}

bool RunLoop::runOnce() {
    double turnStart = now();
    _dueTasks.clear();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Stable, so due and not-due tasks each keep their posting order.
        auto firstNotDue = std::stable_partition(_tasks.begin(), _tasks.end(),
                                                 [turnStart](const Task& task) { return task.due <= turnStart; });
        std::move(_tasks.begin(), firstNotDue, std::back_inserter(_dueTasks));
        _tasks.erase(_tasks.begin(), firstNotDue);
    }
    // Example: a task due at 5.0 posted as sequence 3 and a task due at 0 posted as sequence 7
    // both run this turn, sequence 7 first.
    std::sort(_dueTasks.begin(), _dueTasks.end(), [](const Task& a, const Task& b) {
        return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    });
    bool ranSomething = !_dueTasks.empty();
    // A function may run the loop again (nested turns); take the batch out first.
    std::vector<Task> batch;
    batch.swap(_dueTasks);
    for (Task& task : batch) task.function();
    batch.clear();
    // Gives the reused storage back unless a nested turn already put its own there.
    if (_dueTasks.empty()) _dueTasks.swap(batch);

    if (!_firesDisplayLinks) return ranSomething;
    _linksToFire.clear();
    double fireTime = now();
    // Collected first so that targets attaching or detaching links do not change the vector being
    // walked.
    for (DisplayLink* link : _links) {
        if (link->_nextFire <= fireTime) _linksToFire.push_back(link);
    }
    std::vector<DisplayLink*> links;
    links.swap(_linksToFire);
    for (DisplayLink* link : links) {
        // An earlier target may have invalidated or destroyed this link.
        if (!isAttached(link)) continue;
        double period = link->period();
        // Set before tick(), because the target may destroy the link.
        link->_nextFire += period;
        // A link more than a period late is rescheduled from now rather than firing repeatedly to
        // catch up. Example: period 1/60 s, _nextFire 10.0, fireTime 10.05: 10.0167 is still late,
        // so the next fire is at 10.0667.
        if (link->_nextFire <= fireTime) link->_nextFire = fireTime + period;
        link->tick(fireTime);
        ranSomething = true;
    }
    links.clear();
    if (_linksToFire.empty()) _linksToFire.swap(links);
    return ranSomething;
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    // A negative timeout counts as 0, which still runs one turn and checks done once.
    double deadline = now() + std::max(0.0, timeoutSeconds);
    for (;;) {
        runOnce();
        if (done && done()) return true;
        double current = now();
        if (current >= deadline) return false;
        uint64_t postsSeen = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Taken before computing the wait, so a post made meanwhile is caught by the check
            // below instead of being slept through.
            postsSeen = _nextSequence;
        }
        double wait = secondsUntilNextEvent(current);
        // Something is already due: run another turn without sleeping.
        if (wait == 0.0) continue;
        double limit = deadline - current;
        // Nothing waiting (negative) or due after the deadline: sleep only until the deadline,
        // unless a post wakes the loop first.
        if (wait < 0.0 || wait > limit) wait = limit;
        std::unique_lock<std::mutex> lock(_mutex);
        // A post from another thread (with or without a delay) wakes the loop to look again.
        if (_nextSequence != postsSeen) continue;
        // The predicate also absorbs spurious wakeups.
        _wakeUp.wait_for(lock, std::chrono::duration<double>(wait), [this, postsSeen] { return _nextSequence != postsSeen; });
    }
}

double RunLoop::secondsUntilNextEvent(double nowSeconds) const {
    double next = -1.0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const Task& task : _tasks) {
            double wait = std::max(0.0, task.due - nowSeconds);
            if (next < 0.0 || wait < next) next = wait;
        }
    }
    // _links is read without the mutex; it is touched only from the loop's thread.
    for (const DisplayLink* link : _links) {
        if (!_firesDisplayLinks) break;
        double wait = std::max(0.0, link->_nextFire - nowSeconds);
        if (next < 0.0 || wait < next) next = wait;
    }
    return next;
}

void RunLoop::attach(DisplayLink* link) {
    if (!isAttached(link)) _links.push_back(link);
}

void RunLoop::detach(DisplayLink* link) {
    _links.erase(std::remove(_links.begin(), _links.end(), link), _links.end());
}

bool RunLoop::isAttached(const DisplayLink* link) const {
    return std::find(_links.begin(), _links.end(), link) != _links.end();
}

DisplayLink::DisplayLink(Target target) : _target(std::move(target)) {}

DisplayLink::~DisplayLink() { invalidate(); }

void DisplayLink::setPreferredFramesPerSecond(int fps) {
    _preferredFps = fps;
    _useFrameInterval = false;
}

void DisplayLink::setFrameInterval(int interval) {
    _frameInterval = interval;
    _useFrameInterval = true;
}

// Examples at the maximum of 60: fps 24 gives 1/24 s; frame interval 2 gives 2/60 s; fps 0 or 75
// gives 1/60 s.
double DisplayLink::period() const {
    const double refresh = 1.0 / kMaximumFramesPerSecond;
    if (_useFrameInterval) return refresh * std::max(1, _frameInterval);
    if (_preferredFps <= 0 || _preferredFps >= kMaximumFramesPerSecond) return refresh;
    return 1.0 / _preferredFps;
}

void DisplayLink::addToRunLoop(RunLoop& loop) {
    // An invalidated link, or one already on a loop, is left as it is.
    if (!_valid || _loop) return;
    _loop = &loop;
    // Due immediately, so it fires on the loop's next turn.
    _nextFire = RunLoop::now();
    loop.attach(this);
}

void DisplayLink::invalidate() {
    _valid = false;
    if (_loop) {
        _loop->detach(this);
        _loop = nullptr;
    }
}

void DisplayLink::tick(double timestamp) {
    _timestamp = timestamp;
    // A copy, so that a target that destroys the link does not run from freed storage. Small
    // targets (a captured pointer) stay in the function's own buffer: no allocation.
    Target target = _target;
    if (target) target(*this);
}

}  // namespace os
}  // namespace engine
