// Unpacking downloaded archives: what lands where, the limits, and that a refused archive leaves
// nothing behind. (Archives with bad names, links, lying sizes and damage go through the whole
// manager in test_assets_manager.cpp.)

#include <gtest/gtest.h>
#include <zip.h>

#include "engine/assets-manager/ArchiveUnpacker.h"
#include "tests/assets-manager/hotupdate_fixture.h"

using engine::extension::ArchiveLimits;
using engine::extension::decompress;

namespace {

// An entry name of `length` bytes in components short enough for the file system.
std::string longName(size_t length) {
    // The three parts add up to `length`: 200 + 1 + 200 + 1 + (length - 402). So longName(512)
    // ends in 110 'o' bytes and longName(513) in 111. `length` must be at least 402, because the
    // last count is a size_t.
    return std::string(200, 'n') + "/" + std::string(200, 'm') + "/" + std::string(length - 402, 'o');
}

// Writes a zip archive of (name, data) pairs.
bool makeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    bool ok = true;
    for (const auto& entry : entries) {
        zip_fileinfo info{};
        // Every entry is deflated at the default level with the zip64 flag set. Once `ok` is
        // false, the short-circuit skips the writes of later entries. A name ending in '/' with
        // empty data, such as "dir/", makes a directory entry.
        ok = ok && zipOpenNewFileInZip64(zip, entry.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                         Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, entry.second.data(), static_cast<unsigned>(entry.second.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // The archive is closed even after a failed entry, so the handle is not left open. The result
    // is true only when both the entries and the close succeeded.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // existing.txt lets one test see an entry replace a file, and another see an entry that
        // needs that name to be a directory.
        target = scratch.writable() + "T/pack/";
        hutest::writeFile(target + "existing.txt", "old");
        // The limits are sized for the cases below: 1 MiB per entry, 2 MiB in all, 10 entries.
        limits.maxEntryBytes = 1 << 20;
        limits.maxTotalBytes = 1 << 21;
        limits.maxEntries = 10;
    }

    hutest::Scratch scratch;
    std::string target;
    ArchiveLimits limits;
};

TEST_F(ArchiveTest, EntriesLandBesideTheArchiveAndReplaceWhatWasThere) {
    const std::string zip = target + "a.zip";
    ASSERT_TRUE(makeZip(zip, {{"dir/", ""}, {"dir/x.txt", "x"}, {"existing.txt", "new"}, {"./y.txt", "y"},
                              {longName(512), "longest name"}}));
    std::string error;
    // The destination given is T/, yet the checks below read from T/pack/, the directory the
    // archive itself sits in.
    ASSERT_TRUE(decompress(zip, scratch.writable() + "T/", limits, &error)) << error;
    EXPECT_EQ(hutest::readFile(target + "dir/x.txt"), "x");
    EXPECT_EQ(hutest::readFile(target + "existing.txt"), "new");
    EXPECT_EQ(hutest::readFile(target + "y.txt"), "y");
    EXPECT_EQ(hutest::readFile(target + longName(512)), "longest name");
    // The scratch directory is gone; the archive itself is the caller's.
    for (const auto& entry : hutest::snapshot(scratch.writable() + "T/"))
        EXPECT_EQ(entry.first.find(".unpack-"), std::string::npos) << entry.first;
    EXPECT_TRUE(hutest::exists(zip));
}

TEST_F(ArchiveTest, LimitsAndConflictsRefuseTheWholeArchive) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    std::vector<std::pair<std::string, std::string>> many;
    // Eleven one-byte entries, one past maxEntries.
    for (int i = 0; i < 11; ++i) many.emplace_back("f" + std::to_string(i), "x");
    // big.bin is one byte over the 1 MiB entry limit. In "too large in all", a.bin and b.bin are
    // each within that limit and together reach exactly 2 MiB, so c.bin takes the total one byte
    // past it. longName(513) is one byte longer than the 512-byte name the first test unpacks.
    const Case cases[] = {
        {"too many entries", many},
        {"an entry too large", {{"ok.txt", "ok"}, {"big.bin", std::string((1 << 20) + 1, 'b')}}},
        {"too large in all", {{"a.bin", std::string(1 << 20, 'a')}, {"b.bin", std::string(1 << 20, 'b')},
                              {"c.bin", "c"}}},
        {"a name too long", {{"ok.txt", "ok"}, {longName(513), "x"}}},
        {"the same entry twice", {{"ok.txt", "ok"}, {"twice.txt", "1"}, {"twice.txt", "2"}}},
        {"a directory where a file is", {{"ok.txt", "ok"}, {"existing.txt/inner.txt", "x"}}},
        {"not an archive", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string zip = target + "bad.zip";
        hutest::removeTree(zip);
        // An empty entry list selects a short text file in place of an archive.
        if (c.entries.empty()) {
            hutest::writeFile(zip, "PK not really");
        } else {
            ASSERT_TRUE(makeZip(zip, c.entries));
        }
        // The whole scratch root is compared, so a partly written entry, a changed existing.txt, a
        // leftover unpacking directory or a removed bad.zip would each show up.
        const auto before = hutest::snapshot(scratch.root());
        std::string error;
        EXPECT_FALSE(decompress(zip, scratch.writable() + "T/", limits, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(hutest::snapshot(scratch.root()), before) << error;
    }
}

}  // namespace
