#pragma once

// The general log function: one printf-formatted line on standard output.
// No level, tag or time stamp; callers put their own prefixes into the format.

namespace engine {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void log(const char* format, ...);

}  // namespace engine
