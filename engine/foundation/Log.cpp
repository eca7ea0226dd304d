#include "engine/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace engine {

namespace {
// The calling thread's quiet scopes and the reports it made.
struct ReportState {
    uint32_t quietScopes = 0;
    uint64_t made = 0;
};
thread_local ReportState t_reports;
}  // namespace

QuietReports::QuietReports() { ++t_reports.quietScopes; }
QuietReports::~QuietReports() { --t_reports.quietScopes; }

bool QuietReports::admit() {
    ++t_reports.made;
    return t_reports.quietScopes == 0;
}

uint64_t QuietReports::made() { return t_reports.made; }

void log(const char* format, ...) {
    if (!QuietReports::admit()) return;
    constexpr size_t kStartSize = 16 * 1024;
    constexpr size_t kLimit = size_t{1} << 30;
    for (size_t size = kStartSize; size <= kLimit; size *= 2) {
        char* buf = new (std::nothrow) char[size];
        if (!buf) return;
        // Every attempt formats from a fresh copy of the arguments: a va_list is consumed by use.
        va_list args;
        va_start(args, format);
        int n = vsnprintf(buf, size - 3, format, args);
        va_end(args);
        if (n < 0) {
            delete[] buf;
            continue;
        }
        size_t len = static_cast<size_t>(n) < size - 4 ? static_cast<size_t>(n) : size - 4;
        buf[len] = '\n';
        fwrite(buf, 1, len + 1, stdout);
        fflush(stdout);
        delete[] buf;
        return;
    }
}

}  // namespace engine
