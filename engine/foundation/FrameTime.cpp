/*
 * Logs a refused frame step once per cause: each cause is one bit, and a bit already set in
 * _reported stops further lines for it.
 */
#include "engine/foundation/FrameTime.h"

#include <cmath>

#include "engine/foundation/Log.h"

namespace engine {

void FrameTimeStep::takenAsZero(float seconds, const char* entry) {
    enum : uint8_t { kNaN = 1, kPlusInfinity = 2, kMinusInfinity = 4, kNegative = 8, kTooLong = 16 };
    // Only refused steps arrive here, so a finite step that is not negative must exceed
    // kMaxSeconds.
    uint8_t cause;
    if (std::isnan(seconds)) cause = kNaN;
    else if (std::isinf(seconds)) cause = seconds > 0 ? kPlusInfinity : kMinusInfinity;
    else cause = seconds < 0 ? kNegative : kTooLong;
    if (_reported & cause) return;
    _reported |= cause;
    log("%s: a frame's time step of %g s is taken as 0: a step is a finite number of seconds from 0 to %g "
        "(said once for each kind of step refused)",
        entry, static_cast<double>(seconds), static_cast<double>(kMaxSeconds));
}

}  // namespace engine
