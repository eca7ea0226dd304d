// The fuzz targets' seeds and every input they ever failed on (kept in <kind>/corpus): each must
// read or fail cleanly, play without fault, and leave nothing outside the pool.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/skeletal/dragonbones-runtime/support/Exercise.h"
#include "tests/skeletal/dragonbones-runtime/support/TestRuntime.h"

namespace {

// Pairs a test-data directory name with the input kind its files are passed to exercise as.
struct Kind {
    const char* directory;
    dbtest::InputKind kind;
};

TEST(FuzzInputs, SeedsReadAndRegressionInputsFailCleanly) {
    const Kind kinds[] = {{"json", dbtest::InputKind::Skeleton},
                          {"dbbin", dbtest::InputKind::Binary},
                          {"atlas", dbtest::InputKind::Atlas}};
    int seeds = 0;
    for (const Kind& kind : kinds) {
        // Each kind is read from both its seeds and its corpus folder; a folder that does not
        // exist is skipped rather than failed.
        for (const char* folder : {"seeds", "corpus"}) {
            const std::filesystem::path dir = dbtest::testDataPath(std::string(kind.directory) + "/" + folder);
            if (!std::filesystem::is_directory(dir)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                if (!entry.is_regular_file()) continue;
                SCOPED_TRACE(entry.path().string());
                // The whole file is read in binary mode into one string, so zero bytes and line
                // endings reach exercise unchanged.
                std::ifstream in(entry.path(), std::ios::binary);
                std::ostringstream bytes;
                bytes << in.rdbuf();
                const std::string data = bytes.str();
                // Only seeds must read; a corpus input may be rejected, but every input of either
                // folder must leave objectsOutsidePool empty.
                const bool read = dbtest::exercise(data.data(), data.size(), kind.kind);
                if (std::string(folder) == "seeds") {
                    EXPECT_TRUE(read) << "a seed that does not read teaches the fuzzer little";
                    ++seeds;
                }
                EXPECT_TRUE(dbtest::objectsOutsidePool().empty());
            }
        }
    }
    // Because missing folders are skipped silently, this count keeps the test from passing while
    // it found almost no seeds.
    EXPECT_GE(seeds, 3);
}

}  // namespace
