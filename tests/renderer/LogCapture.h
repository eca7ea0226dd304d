/*
 * Captures standard output for as long as an object lives, using googletest's capture calls, and
 * counts how often a string appears in captured text.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace renderertest {

// Standard output (where the engine logs) while the object lives.
class LogCapture {
public:
    LogCapture() { testing::internal::CaptureStdout(); }
    ~LogCapture() {
        // Ends a capture that `take` never ended, so that the next capture can begin.
        if (!_taken) testing::internal::GetCapturedStdout();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string take() {
        _taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool _taken = false;
};

inline size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Matches never overlap because the search resumes after each match, so "aa" is counted once
    // in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace renderertest
