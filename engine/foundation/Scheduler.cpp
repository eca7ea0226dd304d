/*
 * Runs per-frame timers grouped by an opaque target pointer, plus a queue of functions that other
 * threads post for the engine thread. Each target has one TargetElement in a uthash table keyed by
 * its pointer, and the element's RefArray owns its timers. Scheduler::update walks the elements in
 * insertion order and calls Timer::update on each timer, which calls trigger to fire and, after
 * the last firing, calls cancel, which reaches removeTimer. Callbacks may remove timers or whole
 * targets during this walk, so a removal retains ("salvages") the running timer and defers freeing
 * the element being walked. update releases the timer and frees the element once the callback
 * returns. After the timers, the posted functions are swapped out under a mutex and run without
 * holding it.
 */
#include "engine/foundation/Scheduler.h"

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include <uthash.h>

#include "engine/foundation/Log.h"
#include "engine/foundation/RefArray.h"

namespace engine {

// One per target that has timers; kept in a hash table keyed by the target pointer that also
// keeps the elements in insertion order.
struct TargetElement {
    RefArray* timers;
    void* target;
    // The index of the timer that update is running, kept in the element so that removeTimer can
    // shift it when a slot at or before it goes away.
    int32_t timerIndex;
    // The timer inside Timer::update at this moment; null outside update's timer loop.
    Timer* currentTimer;
    // Set once a removal has taken the extra reference on currentTimer; update drops that
    // reference after the timer returns, and the flag keeps a second removal from taking another
    // one that would never be dropped.
    bool currentTimerSalvaged;
    // Only update reads it, and only the schedule call that creates the element sets it.
    bool paused;
    UT_hash_handle hh;
};

// ---------------------------------------------------------------------------------------------
// Timer

Timer::Timer(Scheduler* scheduler, float interval, uint32_t repeat, float delay)
    : _scheduler(scheduler),
      _elapsed(-1.0f),
      _runForever(repeat == Scheduler::kRepeatForever),
      _useDelay(delay > 0.0f),
      _timesExecuted(0),
      _repeat(repeat),
      _delay(delay),
      _interval(interval) {}

void Timer::update(float dt) {
    // -1 marks an unarmed timer: its first update only arms it, so the dt of that update is
    // discarded and nothing fires in it.
    if (_elapsed == -1.0f) {
        _elapsed = 0.0f;
        _timesExecuted = 0;
        return;
    }
    _elapsed += dt;

    // Example: delay 1, interval 0.5 and 1.2 s elapsed after arming: it fires once with 1, elapsed
    // drops to 0.2, and the interval loop below waits for 0.5.
    if (_useDelay) {
        if (_elapsed < _delay) return;
        trigger(_delay);
        // A callback that removed its own timer ends it here: it must not fire again.
        if (_scheduler && _scheduler->isCurrentTimerRemoved(this)) return;
        _elapsed -= _delay;
        ++_timesExecuted;
        _useDelay = false;
        // Repeat counts the firings after the first: with repeat 0, the first firing leaves
        // _timesExecuted at 1, which is above 0, so the timer cancels.
        if (!_runForever && _timesExecuted > _repeat) {
            cancel();
            return;
        }
    }

    // An interval of 0 takes all the elapsed time as one interval: the timer fires once per update
    // with everything accumulated, then _elapsed is 0 and the loop ends.
    const float interval = _interval > 0.0f ? _interval : _elapsed;
    // Example: interval 0.5 and 1.2 s elapsed fire twice with 0.5 each and carry 0.2 to the next
    // update.
    while (_elapsed >= interval) {
        trigger(interval);
        if (_scheduler && _scheduler->isCurrentTimerRemoved(this)) break;
        _elapsed -= interval;
        ++_timesExecuted;
        if (!_runForever && _timesExecuted > _repeat) {
            cancel();
            break;
        }
        if (_elapsed <= 0.0f) break;
        // Also stops once a callback has emptied or cleared the target being updated.
        if (_scheduler && _scheduler->_currentTargetSalvaged) break;
    }
}

// ---------------------------------------------------------------------------------------------
// TimerTargetCallback

TimerTargetCallback::TimerTargetCallback(Scheduler* scheduler, void* target, const SchedulerFunc& callback,
                                         const std::string& key, float interval, uint32_t repeat, float delay)
    : Timer(scheduler, interval, repeat, delay), _target(target), _callback(callback), _key(key) {}

void TimerTargetCallback::trigger(float dt) {
    // An empty callback makes the firing a no-op, but update still counts it toward repeat.
    if (!_callback) return;
    // A firing whose allocation is refused is logged and over; the timer and the others go on.
    try {
        _callback(dt);
    } catch (const std::bad_alloc&) {
        log("Scheduler: out of memory, a firing of timer '%s' was refused", _key.c_str());
    } catch (const std::length_error&) {
        log("Scheduler: out of memory, a firing of timer '%s' was refused", _key.c_str());
    }
}

void TimerTargetCallback::cancel() {
    // Goes around unschedule's guards so that a timer with an empty key or a null target
    // still ends after its last firing.
    if (_scheduler) _scheduler->removeTimer(_key, _target);
}

// ---------------------------------------------------------------------------------------------
// Scheduler

Scheduler::Scheduler() { _functionsToPerform.reserve(30); }

// Clears every target and releases its timers; the queued functions are destroyed with the
// vectors, not run.
Scheduler::~Scheduler() { unscheduleAll(); }

void Scheduler::schedule(const SchedulerFunc& callback, void* target, float interval, bool paused,
                         const std::string& key) {
    schedule(callback, target, interval, kRepeatForever, 0.0f, paused, key);
}

void Scheduler::schedule(const SchedulerFunc& callback, void* target, float interval, unsigned int repeat,
                         float delay, bool paused, const std::string& key) {
    // A target seen for the first time gets a zero-filled element (no timers, index 0, no current
    // timer); paused is recorded only here, so later schedules on the same target leave it as it
    // is.
    TargetElement* element = nullptr;
    HASH_FIND_PTR(_targetElements, &target, element);
    if (!element) {
        element = static_cast<TargetElement*>(calloc(1, sizeof(TargetElement)));
        if (!element) {
            log("Scheduler: out of memory, timer '%s' not scheduled", key.c_str());
            return;
        }
        element->target = target;
        element->paused = paused;
        HASH_ADD_PTR(_targetElements, target, element);
    }

    // A failed allocation leaves timers null, which the check below handles.
    if (!element->timers) {
        element->timers = newRefArray(10);
    } else {
        for (int64_t i = 0; i < element->timers->num; ++i) {
            auto* timer = static_cast<TimerTargetCallback*>(element->timers->arr[i]);
            // An existing key only gets the new interval: its callback, repeat and delay stay as
            // first scheduled. Keys are matched only within this target.
            if (timer && timer->getKey() == key) {
                timer->setInterval(interval);
                return;
            }
        }
        // Grown before the timer is created, so the append below has room.
        if (!refArrayEnsureExtraCapacity(element->timers, 1)) {
            log("Scheduler: out of memory, timer '%s' not scheduled", key.c_str());
            return;
        }
    }
    if (!element->timers) {
        log("Scheduler: out of memory, timer '%s' not scheduled", key.c_str());
        // The element that update is walking is never freed here, because update's loop still
        // reads it.
        if (element != _currentTarget) freeElement(element);
        return;
    }

    auto* timer = new (std::nothrow) TimerTargetCallback(this, target, callback, key, interval, repeat, delay);
    if (!timer) {
        log("Scheduler: out of memory, timer '%s' not scheduled", key.c_str());
        // The element goes only when it holds no other timer.
        if (element->timers->num == 0 && element != _currentTarget) freeElement(element);
        return;
    }
    refArrayAppendObject(element->timers, timer);
    // The append has retained the timer; after this release, the array's reference is the one that
    // keeps it alive.
    timer->release();
}

void Scheduler::unschedule(const std::string& key, void* target) {
    if (!target || key.empty()) return;
    removeTimer(key, target);
}

void Scheduler::removeTimer(const std::string& key, void* target) {
    TargetElement* element = nullptr;
    HASH_FIND_PTR(_targetElements, &target, element);
    if (!element || !element->timers) return;

    RefArray* timers = element->timers;
    for (int64_t i = 0; i < timers->num; ++i) {
        auto* timer = static_cast<TimerTargetCallback*>(timers->arr[i]);
        if (!timer || timer->getKey() != key) continue;

        // Checking the flag means a second removal of the same running timer takes no second
        // reference.
        if (timer == element->currentTimer && !element->currentTimerSalvaged) {
            // The running timer stays alive until update() is done with it.
            element->currentTimer->retain();
            element->currentTimerSalvaged = true;
        }
        // Releases the array's reference; any timer other than the running one may be destroyed
        // here.
        refArrayRemoveObjectAtIndex(timers, i, true);
        // Keeps update's loop on the right timer after the shift. If timer 2 is running, removing
        // 1 or 2 leaves the index at 1, and the loop's increment lands on the timer that moved
        // into slot 2.
        if (element->timerIndex >= i) --element->timerIndex;

        // An emptied element is freed at once, except the one update is walking: that one is only
        // marked, and update frees it after its timer loop.
        if (timers->num == 0) {
            if (_currentTarget == element) {
                _currentTargetSalvaged = true;
            } else {
                freeElement(element);
            }
        }
        // Only the first timer with the key is removed.
        return;
    }
}

void Scheduler::unscheduleAllForTarget(void* target) {
    if (!target) return;
    TargetElement* element = nullptr;
    HASH_FIND_PTR(_targetElements, &target, element);
    if (element) clearElement(element);
}

void Scheduler::clearElement(TargetElement* element) {
    if (element->timers) {
        // The same salvage as in removeTimer: the remove-all below must not drop the last
        // reference of a timer that is still running.
        if (element->currentTimer && !element->currentTimerSalvaged &&
            refArrayContainsObject(element->timers, element->currentTimer)) {
            element->currentTimer->retain();
            element->currentTimerSalvaged = true;
        }
        // The array stays allocated, so a callback may still schedule into it during this update.
        refArrayRemoveAllObjects(element->timers);
    }
    if (_currentTarget == element) {
        _currentTargetSalvaged = true;
    } else {
        freeElement(element);
    }
}

void Scheduler::unscheduleAll() {
    TargetElement* element = _targetElements;
    while (element) {
        // next is read first because clearElement frees every element except the one being
        // updated.
        auto* next = static_cast<TargetElement*>(element->hh.next);
        clearElement(element);
        element = next;
    }
}

void Scheduler::freeElement(TargetElement* element) {
    // freeRefArray releases any timers still held before the element leaves the table.
    freeRefArray(&element->timers);
    HASH_DEL(_targetElements, element);
    free(element);
}

bool Scheduler::isCurrentTimerRemoved(const Timer* timer) const {
    // True only while this timer is the one update is running and a removal has salvaged it;
    // Timer::update checks this after each trigger.
    return _currentTarget && _currentTarget->currentTimer == timer && _currentTarget->currentTimerSalvaged;
}

void Scheduler::update(float dt) {
    _updateHashLocked = true;

    for (TargetElement* element = _targetElements; element;) {
        _currentTarget = element;
        // Reset for each element, so the flag reports only removals that affect this target.
        _currentTargetSalvaged = false;

        if (!element->paused && element->timers) {
            // The bound is read again on each pass because callbacks add and remove timers.
            for (element->timerIndex = 0; element->timers && element->timerIndex < element->timers->num;
                 ++element->timerIndex) {
                element->currentTimer = static_cast<Timer*>(element->timers->arr[element->timerIndex]);
                element->currentTimerSalvaged = false;
                element->currentTimer->update(dt);
                // Drops the salvaged reference now that the timer's update has returned; the timer
                // may be destroyed here.
                if (element->currentTimerSalvaged) {
                    element->currentTimer->release();
                    element->currentTimerSalvaged = false;
                }
                element->currentTimer = nullptr;
            }
        }

        // Read after the callbacks, so any element they freed is already out of the list, and this
        // element may be freed next.
        auto* next = static_cast<TargetElement*>(element->hh.next);
        // Freed only if its emptying was deferred and no callback has scheduled a new timer on it
        // since.
        if (_currentTargetSalvaged && (!element->timers || element->timers->num == 0)) {
            freeElement(element);
        }
        element = next;
    }

    _updateHashLocked = false;
    _currentTarget = nullptr;

    // An empty queue costs no lock: a thread that posts is never kept waiting by idle updates.
    if (!_hasFunctions.load(std::memory_order_acquire)) return;

    // Take the queue out under the lock, leaving the spare (emptied, allocated) storage in its
    // place, and run the functions outside the lock: they may post again.
    std::vector<std::function<void()>> running;
    // _spareFunctions is always empty here, so running starts with its capacity and no functions.
    running.swap(_spareFunctions);
    {
        std::lock_guard<std::mutex> lock(_performMutex);
        // If the flag was set but the queue is empty, the spare storage goes back untouched.
        if (_functionsToPerform.empty()) {
            running.swap(_spareFunctions);
            return;
        }
        // The queue takes the spare's empty storage, so functions posted during the run fill it
        // for the next update.
        running.swap(_functionsToPerform);
        _hasFunctions.store(false, std::memory_order_relaxed);
    }
    for (auto& function : running) {
        // Empty functions are skipped, because calling one would throw std::bad_function_call.
        if (!function) continue;
        // A function whose allocation is refused is logged and over; the ones queued after it still run.
        try {
            function();
        } catch (const std::bad_alloc&) {
            log("Scheduler: out of memory, a function queued for the engine thread was refused");
        } catch (const std::length_error&) {
            log("Scheduler: out of memory, a function queued for the engine thread was refused");
        }
    }
    running.clear();
    // The larger of the two storages is kept as the spare. For example, a 64-slot running and a
    // 30-slot spare leave the 64 slots as the spare; the other storage is freed when running goes
    // out of scope.
    if (running.capacity() > _spareFunctions.capacity()) running.swap(_spareFunctions);
}

void Scheduler::performFunctionInEngineThread(std::function<void()> function) {
    std::lock_guard<std::mutex> lock(_performMutex);
    _functionsToPerform.push_back(std::move(function));
    // The flag is written under the lock after the push, so a post made after update took the
    // queue sets it again.
    _hasFunctions.store(true, std::memory_order_release);
}

void Scheduler::removeAllFunctionsToBePerformedInEngineThread() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(_performMutex);
        dropped.swap(_functionsToPerform);
        _hasFunctions.store(false, std::memory_order_relaxed);
    }
    // Destroyed outside the lock: what they hold may post again.
    dropped.clear();
    std::lock_guard<std::mutex> lock(_performMutex);
    // The emptied storage goes back only if nothing was posted while the lock was free; otherwise
    // it is freed with dropped.
    if (_functionsToPerform.empty()) _functionsToPerform.swap(dropped);
}

}  // namespace engine
