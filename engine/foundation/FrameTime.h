#pragma once

// The time step of one frame, in seconds, as a caller hands it to what a frame advances (a render
// flow, the middleware manager, a particle system, an animation's update).

#include <cstdint>

namespace engine {

// What one entry that takes frame time steps keeps: the steps it cannot use that it has reported.
// A finite step from 0 to kMaxSeconds is used as it is; NaN, an infinity, a negative step or a longer
// one is taken as 0 (a frame that moves nothing), and the entry says so in one log line the first time
// each of those five causes reaches it, not at every frame. A usable step costs two comparisons.
class FrameTimeStep {
public:
    // An hour: no frame is longer, and any later arithmetic on a step (times scales of up to a
    // thousand, frame counts) stays far inside what a float and an int hold.
    static constexpr float kMaxSeconds = 3600.0f;

    // Whether a step is used as it is.
    static bool isUsable(float seconds) { return seconds >= 0.0f && seconds <= kMaxSeconds; }  // NaN fails both

    // `entry` begins the log line: a level letter, a tag and the function, "W/renderer: RenderFlow::render".
    float usable(float seconds, const char* entry) {
        if (isUsable(seconds)) return seconds;
        takenAsZero(seconds, entry);
        return 0.0f;
    }

private:
    void takenAsZero(float seconds, const char* entry);

    uint8_t _reported = 0;  // one bit per cause
};

}  // namespace engine
