#pragma once

// Unpacking a downloaded zip archive into the directory that holds it, safely: every entry name
// is checked (no absolute name, no "..", no NUL, a backslash counts as a separator, at most 512
// bytes), links and other special entries are refused, nothing is written past an entry's
// declared size, the entry size, total size and entry count are capped, and a CRC error fails.
// The entries are unpacked into a fresh directory first and moved in only when the whole archive
// is good; then they are flushed. Any thread.

#include <cstdint>
#include <string>

namespace engine {
namespace extension {

struct ArchiveLimits {
    uint64_t maxEntryBytes = 0;
    uint64_t maxTotalBytes = 0;
    uint32_t maxEntries = 0;
};

// The longest entry name accepted, in bytes.
constexpr size_t kMaxArchiveEntryName = 512;

// Unpacks `zipPath` into its own directory, through a fresh directory made under `scratchParent`
// (which must be on the same file system). False, with the reason in `error`, when anything is
// wrong: then nothing of the archive is left behind. The archive itself is not removed.
bool decompress(const std::string& zipPath, const std::string& scratchParent, const ArchiveLimits& limits,
                   std::string* error);

// The name of the fresh directories decompress makes (followed by six characters).
extern const char* const kUnpackScratchPrefix;

}  // namespace extension
}  // namespace engine
