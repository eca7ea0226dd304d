#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace engine {
namespace os {

class DisplayLink;

// The main thread's run loop: functions posted for the next turn or after a delay, and the display
// links attached to it. One turn runs the functions that were due when it began (in the order of
// their due time, then of posting), then fires every attached display link whose next refresh is
// due. Functions posted during a turn wait for the next one.
//
// post and postAfter may be called from any thread; everything else belongs to the thread that
// runs the loop.
class RunLoop {
public:
    using Clock = std::chrono::steady_clock;

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The process's main run loop, created on first use.
    static RunLoop& main();

    // Runs the function on the next turn.
    void post(std::function<void()> function);
    // Runs the function on the first turn at least `seconds` from now (0: the next turn).
    void postAfter(double seconds, std::function<void()> function);

    // Runs one turn. True when it ran a function or fired a display link.
    bool runOnce();
    // Runs turns, sleeping while nothing is due, until `done` answers true (checked after every
    // turn) or `timeoutSeconds` have passed. True when `done` answered true.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);

    // Number of functions waiting (due or not).
    size_t pendingCount() const;
    // Drops every waiting function without running it.
    void clear();

    // Whether turns fire the attached display links (true by default). Tests that tick display links
    // by hand turn it off.
    void setFiresDisplayLinks(bool fires) { _firesDisplayLinks = fires; }
    bool firesDisplayLinks() const { return _firesDisplayLinks; }

    // Seconds on the loop's steady clock (the time base of display-link timestamps).
    static double now();

private:
    friend class DisplayLink;
    struct Task {
        double due;
        uint64_t sequence;
        std::function<void()> function;
    };

    void attach(DisplayLink* link);
    void detach(DisplayLink* link);
    bool isAttached(const DisplayLink* link) const;
    // Seconds until something is due (0 when something is due now; a negative value when nothing waits).
    double secondsUntilNextEvent(double nowSeconds) const;

    mutable std::mutex _mutex;
    std::condition_variable _wakeUp;
    std::vector<Task> _tasks;
    uint64_t _nextSequence = 0;  // also counts posts: a sleeping loop wakes when it changes
    std::vector<DisplayLink*> _links;
    bool _firesDisplayLinks = true;
    // Storage reused by runOnce so that a turn allocates nothing once warm.
    std::vector<Task> _dueTasks;
    std::vector<DisplayLink*> _linksToFire;
};

// A display refresh source: once added to a run loop it calls its target once per refresh at the
// preferred rate, timed by the steady clock, on the loop's thread. Tests leave it detached and call
// tick() with a timestamp of their choice.
class DisplayLink {
public:
    using Target = std::function<void(DisplayLink&)>;

    // Native refresh rate of the stood-in screen.
    static constexpr int kMaximumFramesPerSecond = 60;

    explicit DisplayLink(Target target);
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    // Frames per second wanted; 0 (or more than the maximum) means the native rate.
    void setPreferredFramesPerSecond(int fps);
    int preferredFramesPerSecond() const { return _preferredFps; }
    // The older way: one frame every `interval` refreshes (values below 1 count as 1).
    void setFrameInterval(int interval);
    int frameInterval() const { return _frameInterval; }
    // Seconds between two firings for the current settings.
    double period() const;

    // Starts firing on the loop (from its next turn). A link is on at most one loop.
    void addToRunLoop(RunLoop& loop);
    // Stops firing for good: detaches from the loop. Safe to call from inside the target.
    void invalidate();
    bool isValid() const { return _valid; }

    // Timestamp (RunLoop::now() seconds) of the refresh being delivered, or of the last one.
    double timestamp() const { return _timestamp; }

    // Delivers one refresh at `timestamp` to the target. The target may invalidate the link or
    // even destroy it: nothing of the link is touched after the target returns.
    void tick(double timestamp);

private:
    friend class RunLoop;

    Target _target;
    RunLoop* _loop = nullptr;
    int _preferredFps = 0;
    int _frameInterval = 1;
    bool _useFrameInterval = false;
    bool _valid = true;
    double _timestamp = 0.0;
    double _nextFire = 0.0;
};

}  // namespace os
}  // namespace engine
