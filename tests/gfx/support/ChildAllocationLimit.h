#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/gfx/support/BudgetLimit.h"

// Whether this build's allocator is AddressSanitizer's, whose options can refuse large allocations.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GAMEHOST_TEST_ALLOCATOR_LIMITS 1
#endif
#endif
#if !defined(GAMEHOST_TEST_ALLOCATOR_LIMITS) && defined(__SANITIZE_ADDRESS__)
#define GAMEHOST_TEST_ALLOCATOR_LIMITS 1
#endif

namespace gfxtest {

// While it lives, child processes started from this one (the death tests of the "threadsafe" style,
// which run the test again from the start) have every single allocation above `megabytes` refused
// with null, as a machine out of memory refuses it: GL's driver then answers GL_OUT_OF_MEMORY for a
// texture, buffer or render buffer larger than that, without the test allocating it.
class ChildAllocationLimit {
public:
    explicit ChildAllocationLimit(int megabytes) {
        const char* options = getenv("ASAN_OPTIONS");
        if (options) _saved = options;
        _had = options != nullptr;
        std::string limited = _saved + (_saved.empty() ? "" : ":") +
                              "allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(megabytes);
        setenv("ASAN_OPTIONS", limited.c_str(), 1);
    }
    ~ChildAllocationLimit() {
        if (_had) {
            setenv("ASAN_OPTIONS", _saved.c_str(), 1);
        } else {
            unsetenv("ASAN_OPTIONS");
        }
    }
    ChildAllocationLimit(const ChildAllocationLimit&) = delete;
    ChildAllocationLimit& operator=(const ChildAllocationLimit&) = delete;

private:
    std::string _saved;
    bool _had = false;
};

// Runs `body` again in a child process whose allocations above 64 MiB are refused (see above), with a
// render-target budget of 1 GiB so that GL is asked for targets larger than that, and expects the
// child to find what it checks (`body` answers true) and to write what `pattern` matches to standard
// error. Skipped in a build without the sanitizer's allocator.
inline void expectInChildWithoutLargeAllocations(const std::function<bool()>& body, const std::string& pattern) {
#if !defined(GAMEHOST_TEST_ALLOCATOR_LIMITS)
    (void)body;
    (void)pattern;
    GTEST_SKIP() << "needs the sanitizer build, whose allocator can refuse large allocations";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildAllocationLimit limit(64);
    EXPECT_EXIT(
        {
            BudgetLimit budget(uint64_t{1} << 30);
            const bool found = body();
            fflush(stdout);
            fflush(stderr);
            _exit(found ? 0 : 1);
        },
        testing::ExitedWithCode(0), pattern);
#endif
}

}  // namespace gfxtest
