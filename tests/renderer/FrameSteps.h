#pragma once

// Frame time steps that a frame cannot use, one of each kind the entries tell apart, as a script
// writes them and as the log line of an entry that takes them as 0 prints them.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tests/renderer/LogCapture.h"

namespace renderertest {

struct UnusableFrameStep {
    const char* script;
    const char* printed;
};

inline constexpr UnusableFrameStep kUnusableFrameSteps[] = {
    {"NaN", "nan"}, {"Infinity", "inf"}, {"-Infinity", "-inf"}, {"1e30", "1e+30"}, {"-0.5", "-0.5"}};

// Script code that calls `function` twice with the step.
inline std::string twice(const std::string& function, const UnusableFrameStep& step) {
    const std::string once = function + "(" + step.script + "); ";
    return once + once;
}

// For each step, `run(step)` hands it to the entries (and checks what it moved); then each entry,
// named as its log line begins ("W/spine: SkeletonAnimation::update"), has said once that it took the
// step as 0, and nothing else has said so.
template <typename Run>
void expectEachStepTakenAsZeroOnce(std::initializer_list<const char*> entries, Run run) {
    for (const UnusableFrameStep& step : kUnusableFrameSteps) {
        SCOPED_TRACE(step.script);
        LogCapture log;
        run(step);
        const std::string printed = log.take();
        for (const char* entry : entries) {
            const std::string line = std::string(entry) + ": a frame's time step of " + step.printed + " s is taken as 0";
            EXPECT_EQ(countOf(printed, line), 1u) << printed;
        }
        EXPECT_EQ(countOf(printed, "s is taken as 0"), entries.size()) << "one line, not one per frame: " << printed;
    }
}

}  // namespace renderertest
