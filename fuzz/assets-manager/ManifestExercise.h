#pragma once

// What the manifest fuzz target does with one input, shared with the test that replays the seeds
// and every input the fuzzer ever failed on: two manifests parsed from the input (split at the
// first 0xFF byte), their difference both ways, search paths, path checks, resume units, states
// written back and saved, and their versions compared.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/assets-manager/FileOperations.h"
#include "engine/assets-manager/Manifest.h"

namespace manifestfuzz {

// Saves without flushing to disk: the fuzzer writes thousands of files a second.
class QuickOperations : public engine::extension::FileOperations {
public:
    bool flush(const std::string&) override { return true; }
};

inline void exercise(const uint8_t* data, size_t size) {
    using engine::extension::DownloadUnits;
    using engine::extension::Manifest;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\xff');
    const std::string first = input.substr(0, split);
    const std::string second = split == std::string::npos ? std::string("{}") : input.substr(split + 1);

    auto* a = new Manifest(first, "/root/a/");
    auto* b = new Manifest(second, "/root/b/");
    (void)a->computeDiff(b);
    (void)b->computeDiff(a);
    (void)a->getSearchPaths();
    std::string problem;
    (void)a->hasSafePaths(&problem);
    DownloadUnits units;
    a->collectResumeUnits(units, "/stage/");
    for (const auto& entry : b->getAssets()) a->setAssetDownloadState(entry.first, Manifest::DownloadState::SUCCEEDED);
    a->setUpdating(true);
    (void)a->versionEquals(b);
    (void)a->versionGreater(b);
    (void)Manifest::compareVersions(a->getVersion(), b->getVersion());
    (void)Manifest::compareVersions(first.substr(0, 64), second.substr(0, 64));

    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/manifest-fuzz-" + std::to_string(getpid()) + ".json";
    }();
    QuickOperations operations;
    if (a->isLoaded() && a->saveToFile(path, operations)) {
        auto* reread = new Manifest(path);
        (void)reread->computeDiff(a);
        reread->release();
    }
    ::unlink(path.c_str());
    a->release();
    b->release();
}

}  // namespace manifestfuzz
