#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/Ref.h"

namespace engine {

class Scheduler;
struct TargetElement;

// A timer callback, called with the elapsed interval in seconds.
using SchedulerFunc = std::function<void(float)>;

// A timer of the scheduler: armed on its first update, then fires after its delay and per
// interval until it has fired repeat + 1 times (forever with Scheduler::kRepeatForever).
class Timer : public Ref {
public:
    // Advances the timer by dt seconds and fires it as often as the elapsed time allows.
    void update(float dt);
    virtual void trigger(float dt) = 0;
    virtual void cancel() = 0;

    float getInterval() const { return _interval; }
    void setInterval(float interval) { _interval = interval; }

protected:
    // Unarmed until its first update; uses the delay when it is above 0 and runs forever when
    // repeat is Scheduler::kRepeatForever.
    Timer(Scheduler* scheduler, float interval, uint32_t repeat, float delay);

    Scheduler* _scheduler = nullptr;
    float _elapsed = -1.0f;  // -1: not yet armed
    bool _runForever = false;
    bool _useDelay = false;
    uint32_t _timesExecuted = 0;
    uint32_t _repeat = 0;  // further firings after the first
    float _delay = 0.0f;
    float _interval = 0.0f;  // 0: every update
};

// A timer that calls a callback and belongs to a (target, key) pair.
class TimerTargetCallback : public Timer {
public:
    TimerTargetCallback(Scheduler* scheduler, void* target, const SchedulerFunc& callback, const std::string& key,
                        float interval, uint32_t repeat, float delay);

    void trigger(float dt) override;
    // Removes the timer from its scheduler.
    void cancel() override;

    const SchedulerFunc& getCallback() const { return _callback; }
    const std::string& getKey() const { return _key; }
    void* getTarget() const { return _target; }

private:
    void* _target = nullptr;
    SchedulerFunc _callback;
    std::string _key;
};

// Per-frame timers grouped by an opaque target pointer and told apart by a key, plus the
// queue of functions that any thread may post to run on the engine thread.
// Everything but performFunctionInEngineThread belongs to the engine thread.
class Scheduler {
public:
    // The repeat value that means forever.
    static constexpr uint32_t kRepeatForever = 0xFFFFFFFEu;

    Scheduler();
    ~Scheduler();

    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // The frame step: every timer first, then the functions posted before the queue was taken.
    void update(float dt);

    // Adds the timer `key` on `target`, or when it exists only changes its interval.
    // It fires every `interval` seconds (0: every update) after `delay`, repeat + 1 times in all.
    // `paused` applies when the target gets its first timer; a paused target never runs.
    void schedule(const SchedulerFunc& callback, void* target, float interval, unsigned int repeat,
                  float delay, bool paused, const std::string& key);
    // The same, repeating forever without delay.
    void schedule(const SchedulerFunc& callback, void* target, float interval, bool paused,
                  const std::string& key);

    // Removes the timer `key` of `target`; nothing for a null target, an empty key or an
    // unknown timer. Safe inside a timer callback.
    void unschedule(const std::string& key, void* target);
    // Removes every timer of `target`; nothing for a null or unknown target. Safe inside a timer
    // callback.
    void unscheduleAllForTarget(void* target);
    // Removes every timer of every target.
    void unscheduleAll();

    // Any thread: queues the function to run on the engine thread in the next update. A function
    // handed over (an rvalue) goes to the queue as it is, what it holds (and the heap block holding
    // that) never copied.
    void performFunctionInEngineThread(std::function<void()> function);
    // Drops every queued function without running it.
    void removeAllFunctionsToBePerformedInEngineThread();

private:
    friend class Timer;
    friend class TimerTargetCallback;

    // unschedule without its guards: a timer that ends after its last firing may have an
    // empty key or a null target.
    void removeTimer(const std::string& key, void* target);
    // Removes every timer of the element; the element goes at once unless it is being updated.
    void clearElement(TargetElement* element);
    // Takes the element out of the table and frees it with its timer array.
    void freeElement(TargetElement* element);
    bool isCurrentTimerRemoved(const Timer* timer) const;

    // The target elements, keyed by target and kept in insertion order; null when empty.
    TargetElement* _targetElements = nullptr;
    TargetElement* _currentTarget = nullptr;
    bool _currentTargetSalvaged = false;
    bool _updateHashLocked = false;

    std::vector<std::function<void()>> _functionsToPerform;
    std::mutex _performMutex;
    // Whether _functionsToPerform may hold functions; written under the lock.
    std::atomic<bool> _hasFunctions{false};
    // Emptied storage kept between updates, so that draining the queue allocates nothing.
    std::vector<std::function<void()>> _spareFunctions;
};

}  // namespace engine
