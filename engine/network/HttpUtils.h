#pragma once

// Small text helpers of the HTTP code.

#include <string>

namespace engine {
namespace network {

// True for an HTTP token (a method or a header field name): one or more visible ASCII characters,
// none of them a separator.
bool isHttpToken(const std::string& text);

// The text with control and non-ASCII bytes written as \xNN: safe to put into a log line.
std::string printable(const std::string& text);

}  // namespace network
}  // namespace engine
