#pragma once

#include <cstdlib>
#include <string>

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

}  // namespace gfxtest
