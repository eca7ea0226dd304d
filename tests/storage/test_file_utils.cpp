// Search paths, resolution orders, the full-path cache and path helpers of the file layer.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include "StorageTestSupport.h"
#include "engine/storage/FileUtils.h"

using engine::FileUtils;
using storage_test::TempDir;
using storage_test::TestFileUtils;

namespace {

// Fixture that gives each test a fresh temporary directory and a TestFileUtils whose bundle is its
// "bundle/" subdirectory. Relative search paths therefore land inside the bundle, and no cached
// resolution carries over from one test to the next.
class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The returned path ends in a separator, because the tests build expected results as
        // bundle + "res/a.png".
        bundle = tmp.mkdir("bundle/");
        fu.reset(TestFileUtils::create(bundle));
    }
    TempDir tmp;
    std::string bundle;
    std::unique_ptr<TestFileUtils> fu;
};

}  // namespace

// For each search path in turn, every resolution order is tried before moving on to the next
// search path. For both.png, A/hd/both.png is absent and A/both.png exists, so A answers and
// B/hd/both.png is not reached. For twice.png, A/hd/ comes first within A.
TEST_F(FileUtilsTest, SearchPathsAreTheOuterLoopAndResolutionOrdersTheInner) {
    const std::string a = tmp / "A/";
    const std::string b = tmp / "B/";
    tmp.write("A/both.png", "A");
    tmp.write("B/both.png", "B");
    tmp.write("B/hd/both.png", "Bhd");
    tmp.write("A/hd/twice.png", "Ahd");
    tmp.write("A/twice.png", "A");
    tmp.write("B/only.png", "B");
    // The resolution folder goes between the name's own directory and its last component, so
    // "sub/nested.png" with order "hd" is looked for as A/sub/hd/nested.png.
    tmp.write("A/sub/hd/nested.png", "Asubhd");
    tmp.write("B/sub/nested.png", "Bsub");
    tmp.write("A/renamed.png", "A");
    fu->setSearchPaths({a, b});
    fu->setSearchResolutionsOrder({"hd", ""});
    engine::ValueMap lookup;
    lookup["old.png"] = "renamed.png";
    // The dictionary swaps the requested name for its value before the search, so "old.png" is
    // searched as "renamed.png".
    fu->setFilenameLookupDictionary(lookup);

    struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        {"both.png", a + "both.png"},           // A beats B's hd/ copy
        {"twice.png", a + "hd/twice.png"},      // hd/ beats the plain copy
        {"only.png", b + "only.png"},
        {"sub/nested.png", a + "sub/hd/nested.png"},
        {"old.png", a + "renamed.png"},         // through the lookup dictionary
        {"missing.png", ""},
        {"", ""},
    };
    // Each name is looked up twice, so both the searching path and the cached path are checked.
    // This includes the cached miss for "missing.png" and the empty name, which resolves to an
    // empty string.
    for (const auto& c : cases) {
        EXPECT_EQ(fu->fullPathForFilename(c.name), c.expected) << c.name;
        // A second lookup answers from the cache with the same result.
        EXPECT_EQ(fu->fullPathForFilename(c.name), c.expected) << c.name;
    }
}

// An absolute name is only normalized: "./" is dropped, "dir/.." folds away, and the result comes
// back although no such file exists. isFileExist still asks the disk and normalizes first, as the
// x/../x case shows.
TEST_F(FileUtilsTest, AbsoluteNamesAreNormalizedWithoutExistenceCheck) {
    EXPECT_EQ(fu->fullPathForFilename("/no/such/./dir/../file.png"), "/no/such/file.png");
    EXPECT_FALSE(fu->isFileExist("/no/such/file.png"));
    const std::string f = tmp.write("x/file.txt", "1");
    EXPECT_TRUE(fu->isFileExist(tmp / "x/../x/file.txt"));
}

// A relative search path is taken under the bundle, and the bundle root is appended as the empty
// entry. That is why top.png at the bundle root is found after res/ misses.
TEST_F(FileUtilsTest, RelativeSearchPathsResolveInsideTheBundle) {
    tmp.write("bundle/res/a.png", "a");
    tmp.write("bundle/a/c.png", "c");
    tmp.write("bundle/top.png", "t");
    tmp.write("outside.png", "o");
    fu->setSearchPaths({"res"});
    // getSearchPaths reports the resolved list: "res" gains a slash and stays relative, and ""
    // stands for the bundle root.
    EXPECT_EQ(fu->getSearchPaths(), (std::vector<std::string>{"res/", ""}));

    struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        {"a.png", bundle + "res/a.png"},
        {"top.png", bundle + "top.png"},
        {"a/b/../c.png", bundle + "a/c.png"},
        {"../outside.png", ""},      // never leaves the bundle
        {"../../outside.png", ""},
        {"a", bundle + "a"},         // a directory is a resource too
    };
    // Results are full bundle paths with ".." steps folded first. A name that would climb out of
    // the bundle resolves to empty, even though outside.png exists one level above it.
    for (const auto& c : cases) EXPECT_EQ(fu->fullPathForFilename(c.name), c.expected) << c.name;

    EXPECT_TRUE(fu->isFileExist("a.png"));
    EXPECT_FALSE(fu->isFileExist("nothing.png"));
    EXPECT_TRUE(fu->isDirectoryExist("a"));
    EXPECT_FALSE(fu->isDirectoryExist("top.png"));
    // isFileExistInternal checks a bundle-relative path directly, without the search paths, so the
    // "res/" prefix must be spelled out. A ".." that climbs out and the empty path both give
    // false.
    EXPECT_TRUE(fu->isFileExistInternal("res/a.png"));
    EXPECT_TRUE(fu->isFileExistInternal("a/b/../c.png"));
    EXPECT_FALSE(fu->isFileExistInternal("../outside.png"));
    EXPECT_FALSE(fu->isFileExistInternal(""));
}

// Resolved search paths are built from the original ones. Relative entries are prefixed with the
// default root, or kept relative when the root is empty. Every entry gets a trailing slash, and
// the root itself is appended last unless it is already listed. With root "/root" and {"rel",
// "/abs/"} this gives "/root/rel/", "/abs/", "/root/".
TEST_F(FileUtilsTest, SetSearchPathsBuildsResolvedPathsAroundTheDefaultRoot) {
    struct Case {
        std::string root;
        std::vector<std::string> given;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"/abs", "rel"}, {"/abs/", "rel/", ""}},
        {"/root", {"rel", "/abs/"}, {"/root/rel/", "/abs/", "/root/"}},
        {"/root", {"/root/"}, {"/root/"}},              // the root given as is counts
        {"/root", {""}, {"/root/"}},                     // an empty entry does not count, but is the root
    };
    for (const auto& c : cases) {
        std::unique_ptr<TestFileUtils> f(TestFileUtils::create(bundle));
        f->setDefaultResourceRootPath(c.root);
        f->setSearchPaths(c.given);
        EXPECT_EQ(f->getSearchPaths(), c.expected) << c.root;
        // The originals are kept exactly as given, slashes and empty entries included.
        EXPECT_EQ(f->getOriginalSearchPaths(), c.given);
    }

    // Changing the root rebuilds the resolved paths from the original ones.
    fu->setSearchPaths({"rel", "/abs"});
    // The root is stored with a trailing slash, and the resolved list is rebuilt from the
    // originals {"rel", "/abs"}.
    fu->setDefaultResourceRootPath("/r");
    EXPECT_EQ(fu->getDefaultResourceRootPath(), "/r/");
    EXPECT_EQ(fu->getSearchPaths(), (std::vector<std::string>{"/r/rel/", "/abs/", "/r/"}));

    // A front entry goes before everything, while an entry added at the back goes after the
    // appended root "/r/". The originals record both in the same order, without the root.
    fu->addSearchPath("front", true);
    fu->addSearchPath("/back");
    EXPECT_EQ(fu->getSearchPaths(), (std::vector<std::string>{"/r/front/", "/r/rel/", "/abs/", "/r/", "/back/"}));
    EXPECT_EQ(fu->getOriginalSearchPaths(), (std::vector<std::string>{"front", "rel", "/abs", "/back"}));

    // Resolution orders gain a trailing slash if missing, and the empty order is appended last
    // when not given, so {"hd", "sd/"} becomes "hd/", "sd/", "".
    fu->setSearchResolutionsOrder({"hd", "sd/"});
    EXPECT_EQ(fu->getSearchResolutionsOrder(), (std::vector<std::string>{"hd/", "sd/", ""}));
    fu->addSearchResolutionsOrder("ld", true);
    EXPECT_EQ(fu->getSearchResolutionsOrder(), (std::vector<std::string>{"ld/", "hd/", "sd/", ""}));
}

// Cached answers, both hits and misses, are kept until something clears the cache.
TEST_F(FileUtilsTest, CachedResolutionsStayUntilTheCacheIsCleared) {
    const std::string a = tmp / "A/";
    const std::string b = tmp / "B/";
    tmp.write("B/f.png", "B");
    fu->setSearchPaths({a, b});
    EXPECT_EQ(fu->fullPathForFilename("f.png"), b + "f.png");

    // A new first search path does not clear the cache: the old answer stays.
    tmp.write("C/f.png", "C");
    // addSearchPath keeps cached hits, so the B answer stays although C now comes first. Only
    // after the purge is C's copy found.
    fu->addSearchPath(tmp / "C", true);
    EXPECT_EQ(fu->fullPathForFilename("f.png"), b + "f.png");
    fu->purgeCachedEntries();
    EXPECT_EQ(fu->fullPathForFilename("f.png"), tmp / "C/f.png");

    // setSearchPaths clears it.
    fu->setSearchPaths({a, b});
    EXPECT_EQ(fu->fullPathForFilename("f.png"), b + "f.png");

    // A deleted file keeps resolving until the cache is purged.
    ::unlink((b + "f.png").c_str());
    EXPECT_EQ(fu->fullPathForFilename("f.png"), b + "f.png");
    fu->purgeCachedEntries();
    EXPECT_EQ(fu->fullPathForFilename("f.png"), "");

    // An unchanged resolution order keeps the cache, a changed one clears it.
    tmp.write("B/f.png", "B");
    // The purge above was followed by a cached miss, so the file rewritten directly on disk is not
    // seen.
    EXPECT_EQ(fu->fullPathForFilename("f.png"), "");  // the miss is cached
    // {""} equals the current order, so the cache stays. {"hd"} becomes "hd/", "", which differs,
    // so the cache is cleared and B/f.png is found through the empty order.
    fu->setSearchResolutionsOrder({""});
    EXPECT_EQ(fu->fullPathForFilename("f.png"), "");
    fu->setSearchResolutionsOrder({"hd"});
    EXPECT_EQ(fu->fullPathForFilename("f.png"), b + "f.png");
}

// Each case makes a change after which a cached miss is no longer used, so the second lookup
// searches again and finds the file.
TEST_F(FileUtilsTest, CachedMissesAreForgottenWhenTheyMayHaveBecomeStale) {
    const std::string a = tmp / "A/";
    tmp.mkdir("A");
    fu->setSearchPaths({a});

    struct Case {
        const char* what;
        std::function<void(const std::string& name)> makeFindable;
    } cases[] = {
        {"written through the file layer",
         [&](const std::string& name) { ASSERT_TRUE(fu->writeStringToFile("x", a + name)); }},
        {"renamed through the file layer",
         [&](const std::string& name) {
             tmp.write("elsewhere", "x");
             ASSERT_TRUE(fu->renameFile(tmp / "elsewhere", a + name));
         }},
        {"a search path was added",
         [&](const std::string& name) {
             tmp.write("D/" + name, "x");
             fu->addSearchPath(tmp / "D");
         }},
        {"a resolution order was added",
         [&](const std::string& name) {
             tmp.write("A/xd/" + name, "x");
             fu->addSearchResolutionsOrder("xd");
         }},
        {"the lookup dictionary changed",
         [&](const std::string& name) {
             tmp.write("A/target-" + name, "x");
             engine::ValueMap m;
             m[name] = "target-" + name;
             fu->setFilenameLookupDictionary(m);
         }},
        {"created elsewhere, then purged",
         [&](const std::string& name) {
             tmp.write("A/" + name, "x");
             fu->purgeCachedEntries();
         }},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A new name per case keeps one case's cached entries from answering for the next. The
        // first lookup caches a miss for that name.
        const std::string name = "late" + std::to_string(i++) + ".png";
        EXPECT_EQ(fu->fullPathForFilename(name), "") << c.what;
        c.makeFindable(name);
        EXPECT_NE(fu->fullPathForFilename(name), "") << c.what;
    }

    // A file created behind the file layer's back stays unknown until a purge.
    EXPECT_EQ(fu->fullPathForFilename("behind.png"), "");
    tmp.write("A/behind.png", "x");
    EXPECT_EQ(fu->fullPathForFilename("behind.png"), "");
}

// Workers resolve names while the main thread keeps switching the only search path between A and
// B. After each setSearchPaths returns, the main thread's own lookups, direct and through the
// dictionary, must give the path under the new search path. An answer computed under the old paths
// therefore must not remain cached.
TEST_F(FileUtilsTest, ResolutionsRacingWithSearchPathChangesAreNeverCachedStale) {
    const std::string a = tmp / "A/";
    const std::string b = tmp / "B/";
    tmp.write("A/f.png", "A");
    tmp.write("B/f.png", "B");
    engine::ValueMap lookup;
    lookup["g.png"] = "f.png";
    fu->setFilenameLookupDictionary(lookup);
    fu->setSearchPaths({a});

    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&] {
            while (!stop) {
                std::string p = fu->fullPathForFilename("f.png");
                std::string q = fu->fullPathForFilename("g.png");
                // Workers race with the switches, so either copy is an acceptable answer for them.
                ASSERT_TRUE(p == a + "f.png" || p == b + "f.png") << "[" << p << "]";
                ASSERT_TRUE(q == a + "f.png" || q == b + "f.png") << q;
                fu->isFileExist("f.png");
                fu->getSearchPaths();
            }
        });
    }
    int stale = 0;
    for (int i = 0; i < 2000; ++i) {
        const bool useA = i % 2 == 0;
        fu->setSearchPaths({useA ? a : b});
        // Re-installing the dictionary and adding "hd" again give more cache clears to race with.
        // Neither A/hd/ nor B/hd/ exists, so the expected path is unchanged.
        if (i % 7 == 0) fu->setFilenameLookupDictionary(lookup);
        if (i % 11 == 0) fu->addSearchResolutionsOrder("hd");
        const std::string expected = (useA ? a : b) + "f.png";
        // Stale answers are counted instead of asserted, so the loop runs all 2000 switches before
        // the workers are stopped.
        if (fu->fullPathForFilename("f.png") != expected) ++stale;
        if (fu->fullPathForFilename("g.png") != expected) ++stale;
    }
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(stale, 0);
}

// isDirectoryExist resolves relative names through the search paths and accepts only folders,
// while absolute names are normalized first.
TEST_F(FileUtilsTest, DirectoriesResolveThroughSearchPathsAndTheCache) {
    const std::string a = tmp / "A/";
    tmp.mkdir("A/levels/one");
    tmp.write("A/file.txt", "x");
    fu->setSearchPaths({a});
    EXPECT_TRUE(fu->isDirectoryExist("levels"));
    EXPECT_TRUE(fu->isDirectoryExist("levels/one"));
    EXPECT_FALSE(fu->isDirectoryExist("file.txt"));
    EXPECT_FALSE(fu->isDirectoryExist("nothing"));
    EXPECT_TRUE(fu->isDirectoryExist(a + "levels/../levels"));
    // A name first looked up (and missed) is still searched for as a directory.
    EXPECT_EQ(fu->fullPathForFilename("later"), "");
    tmp.mkdir("A/later");
    EXPECT_TRUE(fu->isDirectoryExist("later"));
}

TEST_F(FileUtilsTest, DirectoriesUnderBundleSearchPaths) {
    tmp.mkdir("bundle/res/levels/hd");
    tmp.mkdir("bundle/res/res/stages");  // the search path applied twice
    tmp.mkdir("bundle/res/stages");
    fu->setSearchPaths({"res"});
    fu->setSearchResolutionsOrder({"hd"});
    struct Case {
        const char* path;
        std::string expected;
    } cases[] = {
        {"levels/", bundle + "res/levels/hd/"},  // search path + path + resolution order
        {"levels", bundle + "res/levels"},
        {"stages", bundle + "res/stages"},
        {"res/stages", bundle + "res/res/stages"},
        {"nothing", ""},
    };
    // With search path "res" and order "hd", a name ending in a slash gets the order appended, so
    // "levels/" finds res/levels/hd/, while "levels" does not. "res/stages" finds res/res/stages
    // because the search path goes in front of the name and "res/" is tried before the bundle root
    // entry.
    for (const auto& c : cases) {
        EXPECT_EQ(fu->fullPathForDirectory(c.path), c.expected) << c.path;
        EXPECT_EQ(fu->isDirectoryExist(c.path), !c.expected.empty()) << c.path;
    }
    // A folder made after a lookup missed it is found.
    EXPECT_FALSE(fu->isDirectoryExist("later"));
    tmp.mkdir("bundle/res/later");
    EXPECT_TRUE(fu->isDirectoryExist("later"));
}

// Each case starts from paths {"a", "b"} and order {""}. Adding an entry that is already listed,
// with or without its slash, does not list it twice, and adding it at the front moves it there.
TEST_F(FileUtilsTest, EachSearchPathAndResolutionOrderIsListedOnce) {
    using Paths = std::vector<std::string>;
    struct Case {
        const char* what;
        std::function<void()> change;
        Paths paths;
        Paths originals;
        Paths orders;
    } cases[] = {
        {"a path added again at the back", [&] { fu->addSearchPath("a"); }, {"a/", "b/", ""}, {"a", "b"}, {""}},
        {"the same with its slash", [&] { fu->addSearchPath("b/"); }, {"a/", "b/", ""}, {"a", "b"}, {""}},
        {"the root added", [&] { fu->addSearchPath(""); }, {"a/", "b/", ""}, {"a", "b"}, {""}},
        {"a path added again at the front", [&] { fu->addSearchPath("b", true); }, {"b/", "a/", ""}, {"b", "a"},
         {""}},
        {"a path given twice",
         [&] { fu->setSearchPaths({"c", "a", "c/", "c"}); },
         {"c/", "a/", ""},
         {"c", "a", "c/"},
         {""}},
        {"an order added again",
         [&] {
             // "hd" goes after the already present empty order, and the next two calls are then
             // both duplicates.
             fu->addSearchResolutionsOrder("hd");
             fu->addSearchResolutionsOrder("hd/");
             fu->addSearchResolutionsOrder("");
         },
         {"a/", "b/", ""},
         {"a", "b"},
         {"", "hd/"}},
        {"an order added again at the front",
         [&] {
             fu->addSearchResolutionsOrder("hd");
             // The second call moves "hd/" ahead of the empty order instead of adding a copy.
             fu->addSearchResolutionsOrder("hd", true);
         },
         {"a/", "b/", ""},
         {"a", "b"},
         {"hd/", ""}},
        {"an order given twice", [&] { fu->setSearchResolutionsOrder({"hd", "sd", "hd/", "", ""}); },
         {"a/", "b/", ""}, {"a", "b"}, {"hd/", "sd/", ""}},
    };
    // Resetting both lists before each case keeps the cases independent.
    for (const auto& c : cases) {
        fu->setSearchPaths({"a", "b"});
        fu->setSearchResolutionsOrder({""});
        c.change();
        EXPECT_EQ(fu->getSearchPaths(), c.paths) << c.what;
        EXPECT_EQ(fu->getOriginalSearchPaths(), c.originals) << c.what;
        EXPECT_EQ(fu->getSearchResolutionsOrder(), c.orders) << c.what;
    }
}

// Every lookup checks each pair of a search path and a resolution order at most once, whether the
// search paths lie in the bundle (relative) or in the writable directory (absolute).
TEST(FileUtilsCost, ALookupChecksEachPairOfSearchPathAndResolutionOrderOnce) {
    // The test counts checks through takeChecks for every lookup kind. With 8 search paths plus
    // the explicit empty entry, and 5 orders plus the appended empty one, there are 9 × 6 = 54
    // pairs.
    TempDir tmp;
    std::unique_ptr<storage_test::CountingFileUtils> fu(storage_test::CountingFileUtils::create(tmp.mkdir("bundle/")));
    const std::string writable = tmp.mkdir("w/");
    std::vector<std::string> bundlePaths, writablePaths;
    for (int i = 0; i < 4; ++i) {
        bundlePaths.push_back("p" + std::to_string(i));
        writablePaths.push_back(writable + "p" + std::to_string(i));
    }
    // The empty entry is the bundle itself.
    const std::vector<std::string> bundleLast = {writablePaths[0], bundlePaths[0], writablePaths[1], bundlePaths[1],
                                                 writablePaths[2], bundlePaths[2], writablePaths[3], "", bundlePaths[3]};
    // The two lists put the bundle root entry at different places. One ends with a bundle path and
    // the other with a writable path, so the last pair lies in the bundle in one round and in the
    // writable directory in the other. The explicit "" keeps the root from being appended again,
    // so both lists hold 9 entries.
    const std::vector<std::string> writableLast = {bundlePaths[0], writablePaths[0], bundlePaths[1], "",
                                                   writablePaths[1], bundlePaths[2], writablePaths[2], bundlePaths[3],
                                                   writablePaths[3]};
    fu->setSearchResolutionsOrder({"r0", "r1", "r2", "r3", "r4"});
    const size_t pairs = 9 * 6;
    fu->budget = pairs + 1;

    struct Lookup {
        const char* what;
        std::function<bool(const std::string& name)> finds;
        size_t checksOfTheFind;  // after its lookup: listFiles checks that it found a folder
    } lookups[] = {
        {"fullPathForFilename", [&](const std::string& name) { return !fu->fullPathForFilename(name).empty(); }, 0},
        {"isFileExist", [&](const std::string& name) { return fu->isFileExist(name); }, 0},
        {"isDirectoryExist", [&](const std::string& name) { return fu->isDirectoryExist(name); }, 0},
        {"listFiles", [&](const std::string& name) { return !fu->listFiles(name).empty(); }, 1},
    };
    int round = 0;
    for (const auto& searchPaths : {bundleLast, writableLast}) {
        fu->setSearchPaths(searchPaths);
        ASSERT_EQ(fu->getSearchPaths().size() * fu->getSearchResolutionsOrder().size(), pairs);
        // Found through the last pair: the last search path with the empty order.
        const std::string last = fu->getSearchPaths().back();
        const std::string found = "found" + std::to_string(round++);
        // For an absolute search path, the tmp prefix is cut off to give a path relative to tmp,
        // while a relative one lies under bundle/. The name is made a folder holding in.txt, so
        // every lookup kind, listFiles included, can find it.
        tmp.write((last[0] == '/' ? last.substr(tmp.path().size()) : "bundle/" + last) + found + "/in.txt", "x");
        for (const auto& lookup : lookups) {
            SCOPED_TRACE(std::string(lookup.what) + " with the last search path " + last);
            fu->purgeCachedEntries();
            // The first takeChecks discards the checks made so far, so each later call measures
            // one lookup.
            fu->takeChecks();
            EXPECT_FALSE(lookup.finds("missing"));
            // A miss tries each of the 54 pairs once.
            EXPECT_EQ(fu->takeChecks(), pairs);
            EXPECT_TRUE(lookup.finds(found));
            // The find succeeds only at the last pair, so it also costs every pair, and listFiles
            // adds one more check.
            EXPECT_EQ(fu->takeChecks(), pairs + lookup.checksOfTheFind);
            // Found again through the cache.
            EXPECT_TRUE(lookup.finds(found));
            // After the purge at the top of this lookup kind, the found name is now cached.
            EXPECT_LE(fu->takeChecks(), 1u);
        }
    }
}

// A dictionary file is installed only when its metadata map holds version 1, given as integer or
// string; other versions, no metadata, or metadata that is not a map are ignored.
TEST_F(FileUtilsTest, FilenameLookupDictionaryLoadsOnlyVersionOne) {
    const std::string a = tmp / "A/";
    fu->setSearchPaths({a});
    tmp.write("A/target.png", "x");
    auto plist = [](const std::string& metadata) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + metadata +
               "<key>filenames</key><dict><key>alias.png</key><string>target.png</string></dict>"
               "</dict></plist>";
    };
    struct Case {
        const char* what;
        std::string metadata;
        bool installs;
    } cases[] = {
        {"version 1", "<key>metadata</key><dict><key>version</key><integer>1</integer></dict>", true},
        {"version 1 as text", "<key>metadata</key><dict><key>version</key><string>1</string></dict>", true},
        {"version 2", "<key>metadata</key><dict><key>version</key><integer>2</integer></dict>", false},
        {"no metadata", "", false},
        {"metadata not a map", "<key>metadata</key><string>1</string>", false},
    };
    // The dictionary is emptied before each case, so an earlier install cannot make alias.png
    // resolve.
    for (const auto& c : cases) {
        fu->setFilenameLookupDictionary(engine::ValueMap());
        tmp.write("A/lookup.plist", plist(c.metadata));
        fu->loadFilenameLookupDictionaryFromFile("lookup.plist");
        EXPECT_EQ(fu->fullPathForFilename("alias.png"), c.installs ? a + "target.png" : "") << c.what;
    }
    fu->loadFilenameLookupDictionaryFromFile("no-such.plist");  // nothing happens
}

// A ".." step removes the component before it only when that component is a whole name preceded by
// a slash. So "a/b/../c" folds "/b/..", while "a/../b", "../a" and "/.." stay as they are.
TEST(FileUtilsPaths, NormalizePath) {
    TempDir tmp;
    std::unique_ptr<TestFileUtils> fu(TestFileUtils::create(tmp.path()));
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a/b/../c", "a/c"},
        {"/a/../b", "/b"},
        {"../a", "../a"},
        {"a/../b", "a/../b"},
        {"/a/b/../../c", "/c"},
        {"/a/./b", "/a/b"},
        {"/a/././b", "/a/./b"},  // non-overlapping replacement leaves one behind
        {"/a/b/.", "/a/b"},
        {"/a/b/..", "/a"},
        {"/..", "/.."},
        {"/x/file..png", "/x/file..png"},      // two dots inside a name are no parent step
        {"/x/y/..hidden/z", "/x/y/..hidden/z"},
        {"/x/y../z", "/x/y../z"},
        {"/x/a..b/../c", "/x/c"},
        {"/x/y/.../z", "/x/y/.../z"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fu->normalizePath(c.in), c.out) << c.in;
}

TEST(FileUtilsPaths, ExtensionDirectoryAndRelativeFile) {
    TempDir tmp;
    std::unique_ptr<TestFileUtils> fu(TestFileUtils::create(tmp.path()));
    // The extension is everything from the last dot, even across a directory separator, and it is
    // lowercased.
    EXPECT_EQ(fu->getFileExtension("dir.x/file"), ".x/file");
    EXPECT_EQ(fu->getFileExtension("A.PNG"), ".png");
    EXPECT_EQ(fu->getFileExtension("noext"), "");
    // getFileDir normalizes before dropping the last component, and it gives "" for a name without
    // a slash.
    EXPECT_EQ(fu->getFileDir("/a/b/../c/file.png"), "/a/c");
    EXPECT_EQ(fu->getFileDir("file.png"), "");
    // The part after the last slash of the second argument is replaced by the name. With no slash
    // there, the name comes back alone.
    EXPECT_EQ(fu->fullPathFromRelativeFile("b.png", "/x/y/a.plist"), "/x/y/b.png");
    EXPECT_EQ(fu->fullPathFromRelativeFile("b.png", "a.plist"), "b.png");
    EXPECT_TRUE(fu->isAbsolutePath("/a"));
    EXPECT_FALSE(fu->isAbsolutePath("a"));
    EXPECT_FALSE(fu->isAbsolutePath(""));
}

// On success the relative part is joined under the root with one separator, "./" and doubled
// slashes are dropped, and a trailing slash is kept. Absolute paths, embedded NULs, climbing out,
// and anything that ends at the root itself ("", ".", "a/..") are refused.
TEST(FileUtilsPaths, JoinPathUnderRootRefusesToLeaveTheRoot) {
    struct Case {
        const char* root;
        std::string relative;
        bool ok;
        const char* joined;
    } cases[] = {
        {"/r", "a/b.txt", true, "/r/a/b.txt"},
        {"/r/", "./a//b.txt", true, "/r/a/b.txt"},
        {"/r/", "dir/", true, "/r/dir/"},
        {"/r/", "file..png", true, "/r/file..png"},
        {"/r/", "..hidden", true, "/r/..hidden"},
        {"/r/", "../x", false, ""},
        {"/r/", "a/../../x", false, ""},
        {"/r/", "a/..", false, ""},
        {"/r/", "/etc/passwd", false, ""},
        {"/r/", "", false, ""},
        {"/r/", ".", false, ""},
        {"/r/", std::string("a\0b", 3), false, ""},
    };
    for (const auto& c : cases) {
        // The sentinel shows that a refused join leaves out untouched.
        std::string out = "unchanged";
        EXPECT_EQ(engine::joinPathUnderRoot(c.root, c.relative, &out), c.ok) << c.relative;
        EXPECT_EQ(out, c.ok ? std::string(c.joined) : "unchanged") << c.relative;
    }
}

TEST(FileUtilsSingleton, GetInstanceCreatesOnceAndSetDelegateReplaces) {
    TempDir tmp;
    os::setMainBundlePath(tmp.path());
    // With the main bundle path set, the first getInstance creates the instance and later calls
    // return the same pointer, with one empty search path and one empty order.
    FileUtils* first = FileUtils::getInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(FileUtils::getInstance(), first);
    EXPECT_EQ(first->getSearchPaths(), (std::vector<std::string>{""}));
    EXPECT_EQ(first->getSearchResolutionsOrder(), (std::vector<std::string>{""}));

    TestFileUtils* replacement = TestFileUtils::create(tmp.path());
    // After setDelegate, getInstance returns the delegate instead of the first instance.
    FileUtils::setDelegate(replacement);
    EXPECT_EQ(FileUtils::getInstance(), replacement);
    FileUtils::setDelegate(nullptr);
}

TEST(FileUtilsSingleton, WritablePathIsTheSettingOrTheDocumentsDirectory) {
    TempDir tmp;
    std::unique_ptr<TestFileUtils> fu(TestFileUtils::create(tmp.path()));
    // The documents directory comes back with a trailing slash and exists afterwards.
    os::setDocumentsDirectory(tmp / "docs");
    EXPECT_EQ(fu->getWritablePath(), tmp / "docs/");
    EXPECT_TRUE(fu->isDirectoryExist(tmp / "docs/"));
    fu->setWritablePath(tmp / "custom");
    EXPECT_EQ(fu->getWritablePath(), tmp / "custom");  // exactly as given
    // Emptying the setting lets os::documentsDirectory fall back to its default, checked below.
    os::setDocumentsDirectory("");

    // The default is the per-user data directory of the app.
    std::string saved = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", (tmp / "xdg").c_str(), 1);
    // The default is XDG_DATA_HOME plus the app folder with a trailing slash, and that folder is
    // created.
    EXPECT_EQ(os::documentsDirectory(), tmp / "xdg/gamehost/");
    EXPECT_TRUE(fu->isDirectoryExist(tmp / "xdg/gamehost"));
    if (saved.empty()) {
        unsetenv("XDG_DATA_HOME");
    } else {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    }
}
