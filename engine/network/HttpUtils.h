#pragma once

// Small helpers of the HTTP code.

#include <cstddef>
#include <string>

namespace engine {
namespace network {

// True for an HTTP token (a method or a header field name): one or more visible ASCII characters,
// none of them a separator.
bool isHttpToken(const std::string& text);

// The text with control and non-ASCII bytes written as \xNN: safe to put into a log line.
std::string printable(const std::string& text);

// Asks the system to back the whole 2 MiB pages inside [data, data + size) with huge pages when
// they are first touched: a body of many megabytes then costs a few page faults instead of
// thousands. Nothing for smaller ranges or where the system has no such pages.
void adviseHugePages(void* data, size_t size);

}  // namespace network
}  // namespace engine
