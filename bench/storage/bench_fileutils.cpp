// Name resolution through five search paths: a cached hit, a repeated miss (cached
// too), a miss that searches every time, and one unordered_map lookup of the same
// string as the yardstick (bare, and handing out a copy of the found path as a
// by-value cache must). Goals: a repeated miss costs no more than a hit, and a hit
// (which returns the path by value, under the cache's lock) stays within 1.5x of the
// lookup that copies the found path; the bare lookup is watched beside it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "engine/storage/FileUtilsApple.h"
#include "os/files/PlatformFiles.h"

namespace {

const char* kHitName = "textures/characters/hero_idle.png";
const char* kMissName = "textures/characters/hero_missing.png";

class BenchFileUtils : public engine::FileUtilsApple {
public:
    BenchFileUtils() { init(); }
};

struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/gamehost-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        root += "/";
        std::vector<std::string> searchPaths;
        for (int i = 0; i < 5; ++i) {
            std::string dir = root + "pack" + std::to_string(i) + "/";
            os::createDirectoryAtPath(dir + "textures/characters");
            searchPaths.push_back(dir);
        }
        // The file lives in the last search path, so a first lookup tries all five.
        std::ofstream(searchPaths.back() + kHitName) << "png";
        os::setMainBundlePath(root);
        fu = std::make_unique<BenchFileUtils>();
        fu->setSearchPaths(searchPaths);
    }
    ~Fixture() { std::system(("rm -rf '" + root + "'").c_str()); }

    std::string root;
    std::unique_ptr<BenchFileUtils> fu;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_FullPathCachedHit(benchmark::State& state) {
    auto& fu = *fixture().fu;
    const std::string name = kHitName;
    if (fu.fullPathForFilename(name).empty()) state.SkipWithError("hit not found");
    for (auto _ : state) benchmark::DoNotOptimize(fu.fullPathForFilename(name));
}
BENCHMARK(BM_FullPathCachedHit);

void BM_FullPathRepeatedMiss(benchmark::State& state) {
    auto& fu = *fixture().fu;
    const std::string name = kMissName;
    if (!fu.fullPathForFilename(name).empty()) state.SkipWithError("miss found");
    for (auto _ : state) benchmark::DoNotOptimize(fu.fullPathForFilename(name));
}
BENCHMARK(BM_FullPathRepeatedMiss);

// For scale: a miss that searches all five paths every time.
void BM_FullPathUncachedMiss(benchmark::State& state) {
    auto& fu = *fixture().fu;
    const std::string name = kMissName;
    for (auto _ : state) {
        fu.purgeCachedEntries();
        benchmark::DoNotOptimize(fu.fullPathForFilename(name));
    }
}
BENCHMARK(BM_FullPathUncachedMiss);

// A map of the kind the cache uses, holding the hit's path and the miss.
std::unordered_map<std::string, std::string> yardstickMap() {
    std::unordered_map<std::string, std::string> map;
    map.max_load_factor(1.0f);
    map[kHitName] = fixture().root + "pack4/" + kHitName;
    map[kMissName] = "";
    return map;
}

// The yardstick: one lookup of the same string in a map of the same kind.
void BM_UnorderedMapLookup(benchmark::State& state) {
    std::unordered_map<std::string, std::string> map = yardstickMap();
    const std::string name = kHitName;
    for (auto _ : state) {
        auto it = map.find(name);
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_UnorderedMapLookup);

// The same lookup handing out a copy of the found path, as a by-value cache must.
void BM_UnorderedMapLookupAndCopy(benchmark::State& state) {
    std::unordered_map<std::string, std::string> map = yardstickMap();
    const std::string name = kHitName;
    for (auto _ : state) {
        std::string path = map.find(name)->second;
        benchmark::DoNotOptimize(path);
    }
}
BENCHMARK(BM_UnorderedMapLookupAndCopy);

}  // namespace

BENCHMARK_MAIN();
