#include "engine/foundation/Utils.h"

#include <sys/time.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace engine {
namespace utils {

double atof(const char* str) {
    if (!str) return 0.0;

    constexpr size_t kMaxLength = 256;
    constexpr size_t kMaxDotIndex = 247;
    constexpr size_t kMaxFractionDigits = 7;

    char buf[kMaxLength + 1];
    size_t len = strnlen(str, kMaxLength);
    memcpy(buf, str, len);
    buf[len] = '\0';

    const char* dot = strchr(buf, '.');
    if (dot && static_cast<size_t>(dot - buf) <= kMaxDotIndex) {
        // Keep up to 7 fraction digits, drop the rest of that digit run and keep
        // whatever follows it (an exponent), so "1.23456789e5" still reads the e5.
        char* keepEnd = const_cast<char*>(dot) + 1;
        size_t kept = 0;
        while (kept < kMaxFractionDigits && isdigit(static_cast<unsigned char>(*keepEnd))) {
            ++keepEnd;
            ++kept;
        }
        char* rest = keepEnd;
        while (isdigit(static_cast<unsigned char>(*rest))) ++rest;
        if (rest != keepEnd) memmove(keepEnd, rest, strlen(rest) + 1);
    }
    return std::atof(buf);
}

double gettime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

uint32_t nextPOT(uint32_t x) {
    x = x - 1;
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    return x + 1;
}

}  // namespace utils
}  // namespace engine
