#pragma once

#include <string>
#include <string_view>

namespace engine {
namespace extension {

// The MD5 digest of a regular file (a link is not followed), as 32 lower-case hex digits. False
// when it cannot be read. Any thread.
bool md5OfFile(const std::string& path, std::string* hex);

// True when `text` is 32 hex digits, either case.
bool isMd5Text(std::string_view text);

// Compares two digests without regard to case.
bool sameMd5(std::string_view a, std::string_view b);

}  // namespace extension
}  // namespace engine
