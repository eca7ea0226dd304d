#pragma once

// Limits and checks of hot update that a deployment may tune. Engine thread only: read when a
// manifest is parsed and when a batch hands work to the worker.

#include <cstdint>

namespace engine {
namespace extension {

struct HotUpdateSettings {
    // A manifest file larger than this is unreadable.
    int64_t maxManifestBytes = int64_t{32} * 1024 * 1024;
    // When set, an asset without an "md5" fails instead of being accepted unchecked.
    bool requireMd5 = false;
    // Archives: the largest entry, the sum of all entries and the number of entries unpacked.
    uint64_t maxZipEntryBytes = uint64_t{256} * 1024 * 1024;
    uint64_t maxZipTotalBytes = uint64_t{1024} * 1024 * 1024;
    uint32_t maxZipEntries = 20000;

    // The settings in force for the process.
    static const HotUpdateSettings& current();
    static void set(const HotUpdateSettings& settings);
};

}  // namespace extension
}  // namespace engine
