#pragma once

// Carries native events into the scripts: touches, the per-frame tick, view resizes,
// orientation changes, pause and resume. Script handlers live on the script object
// `jsb` (the tick handler is the global `gameTick`); only callable handlers are
// called. A small set of script objects is reused so that frequent events allocate
// nothing after warm-up. Named custom events go to native listeners, which survive
// script-engine restarts. Engine thread only; every member is static.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The touch event the GL view builds (touches {x, y, id} in points, and the type).
#include "engine/platform/TouchEvent.h"

namespace engine {

// A named native event, followed by an argument area that senders may fill; pause and resume
// leave it zeroed.
class CustomEvent {
public:
    union Argument {
        int32_t integer;
        uint32_t unsignedInteger;
        float real;
        double doubleReal;
        bool flag;
        const char* text;
        void* pointer;
    };
    static constexpr int kArgumentCount = 10;

    CustomEvent();
    explicit CustomEvent(const std::string& eventName);
    virtual ~CustomEvent();

    std::string name;
    Argument arguments[kArgumentCount];
};

// Event names of pause and resume.
extern const char* const kPauseEventName;   // "event_on_pause"
extern const char* const kResumeEventName;  // "event_on_resume"

class EventDispatcher {
public:
    using CustomEventListener = std::function<void(const CustomEvent&)>;

    // Adds a before-cleanup hook to the script engine that runs destroy(). Engine hooks
    // run once, so this is called again at every launch and restart.
    static void init();
    // Releases the pooled script objects and forgets the cached tick function.
    static void destroy();

    static void dispatchTouchEvent(const TouchEvent& touchEvent);
    // Calls the global gameTick with the milliseconds since the script engine started;
    // the frame's delta time is not used.
    static void dispatchTickEvent(float dt);
    static void dispatchResizeEvent(int width, int height);
    static void dispatchOrientationChangeEvent(int rotation);
    // The native custom event first (even while the script engine is not valid), then
    // jsb.onPause / jsb.onResume.
    static void dispatchOnPauseEvent();
    static void dispatchOnResumeEvent();

    // Listeners of the event's name in the order they were added. A listener may add
    // or remove listeners (itself included) while it runs: removed listeners are not
    // called any more, added ones wait for the next dispatch.
    static void dispatchCustomEvent(const CustomEvent& event);
    // Returns the listener's id; ids count from 1, 0 is never issued.
    static uint32_t addCustomEventListener(const std::string& eventName, const CustomEventListener& listener);
    // Id 0, an empty name or an unknown id does nothing.
    static void removeCustomEventListener(const std::string& eventName, uint32_t listenerID);
    // Whether the game is paused: the last of the pause and resume events dispatched was the
    // pause (false before either). Set before the event's listeners run.
    static bool isGamePaused();

    // Calls the function of that name on the script object `jsb` with no arguments,
    // when the engine is valid and the property is callable.
    static void callJsbObjectFunction(const std::string& functionName);
};

}  // namespace engine
