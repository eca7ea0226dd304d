#pragma once

// Files that only the user may read (mode 0600), such as the cookie files.

#include <string>

namespace engine {
namespace os {
namespace net {

// Replaces the file at `path` with `content` through a private temporary file beside it that is
// renamed over it once every byte was written: readers see the old file or the new one, and the
// file is never readable by others. False on any failure (the old file is then left as it was).
bool writePrivateFile(const std::string& path, const std::string& content);

}  // namespace net
}  // namespace os
}  // namespace engine
