#pragma once

// The general log function: one printf-formatted line on standard output.
// No level, tag or time stamp; callers put their own prefixes into the format.

#include <cstdint>
#include <optional>

namespace engine {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void log(const char* format, ...);

// While one is alive, the reports made on the calling thread (log() lines and the script bindings'
// error reports) are counted but not written.
class QuietReports final {
public:
    QuietReports();
    ~QuietReports();
    QuietReports(const QuietReports&) = delete;
    QuietReports& operator=(const QuietReports&) = delete;

    // Counts a report made now on this thread; whether it is to be written.
    static bool admit();
    // Reports made on this thread so far, written or not.
    static uint64_t made();
};

// The reports of a list whose refused elements are skipped, made once per list: the first element
// that reports a problem (or that its reader refuses) does so as usual, every later element is read
// quietly, and the list's reader ends with one line of its own when more than one was refused.
class ElementReports final {
public:
    // Reads one element through `read()`, which answers whether the element was taken.
    template <typename Read>
    bool element(Read&& read) {
        std::optional<QuietReports> quiet;
        if (_refused > 0) quiet.emplace();
        const uint64_t before = QuietReports::made();
        const bool taken = read();
        ++_read;
        if (!taken || QuietReports::made() != before) ++_refused;
        return taken;
    }
    // Elements read, and those refused or reported.
    uint32_t read() const { return _read; }
    uint32_t refused() const { return _refused; }
    // Whether elements were read quietly: the list's reader then says how many were refused.
    bool quieted() const { return _refused > 1; }

private:
    uint32_t _read = 0;
    uint32_t _refused = 0;
};

}  // namespace engine
