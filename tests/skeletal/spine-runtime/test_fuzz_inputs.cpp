// The fuzz targets' seeds and every input a fuzz run failed on (kept in fuzz/<kind>/corpus) go
// through the same reading, posing and playing as in the fuzz runs.

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/skeletal/spine-runtime/FuzzInputs.h"
#include "tests/skeletal/spine-runtime/TestSupport.h"

namespace {

// Builds "dir/name" for each entry whose name does not start with '.', which drops "." and "..". A
// directory that cannot be opened yields an empty list instead of an error. The order is whatever
// readdir gives.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            if (entry->d_name[0] != '.') files.push_back(dir + "/" + entry->d_name);
        }
        closedir(d);
    }
    return files;
}

// Feeds every file in "seeds" and then in "corpus" to `run`, capturing and dropping stderr so
// logged errors stay out of the output. Only seeds are counted, so an empty or absent seed
// directory fails the minimum while an empty corpus passes.
void replay(const char* kind, void (*run)(const uint8_t*, size_t), size_t minimumSeeds) {
    size_t seeds = 0;
    for (const char* part : {"seeds", "corpus"}) {
        for (const std::string& path : filesIn(spinetest::dataPath(std::string("fuzz/") + kind + "/" + part))) {
            SCOPED_TRACE(path);
            const std::string bytes = spinetest::readText(path);
            ::testing::internal::CaptureStderr();
            run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ::testing::internal::GetCapturedStderr();
            if (std::string(part) == "seeds") ++seeds;
        }
    }
    EXPECT_GE(seeds, minimumSeeds);
}

TEST(SpineFuzzInputsTest, SkeletonJsonSeedsAndFailures) { replay("json", spinetest::fuzzSkeletonJson, 7); }
TEST(SpineFuzzInputsTest, SkeletonBinarySeedsAndFailures) { replay("binary", spinetest::fuzzSkeletonBinary, 7); }
TEST(SpineFuzzInputsTest, AtlasSeedsAndFailures) { replay("atlas", spinetest::fuzzAtlas, 1); }

}  // namespace
