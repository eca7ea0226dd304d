// Manifests: reading with its defaults and limits, versions, differences, resume units, search
// paths, paths that leave the root, and saving.

#include <gtest/gtest.h>

#include "engine/assets-manager/FileOperations.h"
#include "engine/assets-manager/HotUpdateSettings.h"
#include "engine/assets-manager/Manifest.h"
#include "tests/assets-manager/fault_operations.h"
#include "tests/assets-manager/hotupdate_fixture.h"

using engine::extension::DownloadUnits;
using engine::extension::FileOperations;
using engine::extension::HotUpdateSettings;
using engine::extension::Manifest;

namespace {

class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        os::setMainBundlePath(scratch.bundle());
        engine::FileUtils::setDelegate(nullptr);
        files = engine::FileUtils::getInstance();
        files->setWritablePath(scratch.writable());
        HotUpdateSettings::set(HotUpdateSettings());
    }
    void TearDown() override {
        FileOperations::setCurrent(nullptr);
        HotUpdateSettings::set(HotUpdateSettings());
        engine::FileUtils::setDelegate(nullptr);
        os::setMainBundlePath("");
    }

    // A manifest parsed from `json`, rooted at "R/".
    static Manifest* parse(const std::string& json) { return new Manifest(json, "R/"); }

    hutest::Scratch scratch;
    engine::FileUtils* files = nullptr;
};

// Releases the manifest when the scope ends.
struct Held {
    explicit Held(Manifest* m) : m(m) {}
    ~Held() { m->release(); }
    Manifest* operator->() const { return m; }
    Manifest* m;
};

// Each case checks only the sign of compareVersions, which compares dotted components as numbers.
// For example, in "1.10.0" against "1.9.5" the second components give 10 > 9, so the result is
// positive even though the byte '1' sorts before '9'. Missing components count as zero. Past the
// int range a component saturates: the long run of 9s reads as 2147483647, so it ties
// "1.2147483647" and beats "1.2147483646".
TEST_F(ManifestTest, VersionsCompareByNumbersOrElseByBytes) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"1.10.0", "1.9.5", 1},
        {"2", "2.0.0.0", 0},
        {"1.0.0.0.9", "1.0.0.0", 0},  // a fifth component is ignored
        {"b1", "1.0", 1},             // no number at all: bytes, and a letter sorts after every digit
        {"", "1.0", -1},              // empty counts as all zeros
        {" 1.2", "1.2", 0},
        {"1.99999999999999999999", "1.2147483647", 0},  // saturated, not wrapped
        {"1.99999999999999999999", "1.2147483646", 1},
        {"-99999999999", "-2147483648", 0},
        {"1.2.x", "1.2", 0},
    };
    // (result > 0) - (result < 0) folds any positive result to 1 and any negative one to -1, so
    // the magnitude compareVersions returns never matters.
    for (const Case& c : cases) {
        const int result = Manifest::compareVersions(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
    Held a(parse(R"({"version": "1.0"})"));
    Held b(parse(R"({"version": "2.0"})"));
    EXPECT_FALSE(a->versionGreater(b.m));
    EXPECT_TRUE(b->versionGreaterOrEquals(a.m));
    // A compare handle decides instead, called with this manifest's version first.
    std::string first;
    // The handle records its first argument and returns the comparison swapped. With a at 1.0 and
    // b at 2.0 it computes compare("2.0", "1.0") > 0, so versionGreater reports true against the
    // numbers. first == "1.0" shows a's own version is passed first.
    auto reversed = [&first](const std::string& x, const std::string& y) {
        first = x;
        return Manifest::compareVersions(y, x);
    };
    EXPECT_TRUE(a->versionGreater(b.m, reversed));
    EXPECT_EQ(first, "1.0");

    // Equal versions: the same string and the same groups, in the same order, at the same versions.
    struct Same {
        const char* other;
        bool equal;
    };
    // versionEquals compares the version string by bytes, so "1.0.0" differs from "1.0" although
    // compareVersions calls them equal. Groups must match in name, order and version, and an extra
    // or missing group breaks equality.
    const char* base = R"({"version": "1.0", "groupVersions": {"g1": "1", "g2": "2"}})";
    const Same same[] = {
        {R"({"version": "1.0", "groupVersions": {"g1": "1", "g2": "2"}})", true},
        {R"({"version": "1.0.0", "groupVersions": {"g1": "1", "g2": "2"}})", false},  // by bytes
        {R"({"version": "1.0", "groupVersions": {"g2": "2", "g1": "1"}})", false},
        {R"({"version": "1.0", "groupVersions": {"g1": "1", "g2": "3"}})", false},
        {R"({"version": "1.0", "groupVersions": {"g1": "1"}})", false},
        {R"({"version": "1.0"})", false},
    };
    Held mine(parse(base));
    for (const Same& c : same) {
        Held other(parse(c.other));
        EXPECT_EQ(mine->versionEquals(other.m), c.equal) << c.other;
    }
}

// The JSON deliberately repeats keys, mixes wrong types and gives out-of-range sizes, so each
// getter below pins down the reader's fallback for that field.
TEST_F(ManifestTest, FieldsAndTheirDefaults) {
    Held m(parse(R"({
        "packageUrl": "http://h/p", "remoteManifestUrl": "http://h/m", "remoteVersionUrl": 5,
        "version": "1.2", "engineVersion": "e", "updating": true,
        "groupVersions": {"g1": "1", "g2": 7, "g1": "9"},
        "assets": {
            "plain": {"md5": "abc"},
            "full": {"md5": "def", "path": "p/full.bin", "compressed": true, "size": 12, "downloadState": 2},
            "fraction": {"size": 12.5},
            "huge": {"size": 3000000000},
            "notAnObject": 5,
            "twice": {"md5": 5, "md5": "later", "size": 4, "size": 9, "compressed": "yes"},
            "plain": {"md5": "second"}
        },
        "searchPaths": ["a", 5, "b/"]
    })"));
    ASSERT_TRUE(m->isLoaded());
    // A trailing slash is added to the package URL, while the non-string remoteVersionUrl reads as
    // empty.
    EXPECT_EQ(m->getPackageUrl(), "http://h/p/");
    EXPECT_EQ(m->getManifestFileUrl(), "http://h/m");
    EXPECT_EQ(m->getVersionFileUrl(), "");
    EXPECT_EQ(m->getVersion(), "1.2");
    EXPECT_EQ(m->getEngineVersion(), "e");
    EXPECT_TRUE(m->isUpdating());
    // Group names keep file order and duplicates, unlike assets, where a repeated key is read
    // once.
    EXPECT_EQ(m->getGroups(), (std::vector<std::string>{"g1", "g2", "g1"}));
    const auto& assets = m->getAssets();
    // Six assets: plain, full, fraction, huge, notAnObject and twice. The second "plain" adds no
    // entry.
    ASSERT_EQ(assets.size(), 6u);
    EXPECT_EQ(assets.at("plain").md5, "abc") << "the first of duplicate keys wins";
    EXPECT_EQ(assets.at("plain").path, "plain");
    // With no downloadState given, the state defaults to 3 and the path defaults to the key.
    EXPECT_EQ(assets.at("plain").downloadState, 3);
    EXPECT_FALSE(assets.at("plain").compressed);
    EXPECT_EQ(assets.at("full").path, "p/full.bin");
    EXPECT_TRUE(assets.at("full").compressed);
    EXPECT_EQ(assets.at("full").size, 12);
    EXPECT_EQ(assets.at("full").downloadState, 2);
    // A fractional size and a size too large for the field both read as 0 rather than being
    // rounded or truncated.
    EXPECT_EQ(assets.at("fraction").size, 0);
    EXPECT_EQ(assets.at("huge").size, 0);
    EXPECT_EQ(assets.at("notAnObject").path, "notAnObject");
    // Within an asset the first member of a name counts, even when it has the wrong type.
    EXPECT_EQ(assets.at("twice").md5, "");
    EXPECT_EQ(assets.at("twice").size, 4);
    EXPECT_FALSE(assets.at("twice").compressed);
    // The root comes first, then the string entries in reverse file order, each with a slash
    // ensured: ["a", 5, "b/"] gives "R/", "R/b/", "R/a/". The number 5 is dropped.
    EXPECT_EQ(m->getSearchPaths(), (std::vector<std::string>{"R/", "R/b/", "R/a/"}));

    // An empty package URL stays empty and gets no slash.
    Held empty(parse(R"({"packageUrl": ""})"));
    EXPECT_EQ(empty->getPackageUrl(), "");
}

// The cases are rejected for a truncated object, a trailing comma, a top-level array, text after
// the object, an embedded NUL, or nesting past the limit.
TEST_F(ManifestTest, BadDeepOrOversizedInputIsUnreadable) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    // The outer object plus 62 arrays makes 63 levels and loads. With 64 arrays it is 65 levels
    // and fails, so the limit sits between these two.
    std::string limit = "{\"a\":" + std::string(62, '[') + std::string(62, ']') + "}";  // 63 levels
    std::string over = "{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}";   // 65 levels
    struct Case {
        std::string json;
        bool loads;
    };
    const Case cases[] = {
        {"", false},
        {"{", false},
        {"{\"version\": \"1\",}", false},
        {"[1, 2]", false},
        {"{} trailing", false},
        {std::string("{\"version\": \"1\0\"}", 17), false},
        {deep, false},
        {limit, true},
        {over, false},
        {"{}", true},
    };
    for (const Case& c : cases) {
        Held m(parse(c.json));
        EXPECT_EQ(m->isLoaded(), c.loads) << c.json.substr(0, 40);
    }

    // A file above the size limit is not read at all.
    hutest::writeFile(scratch.bundle() + "big.manifest", R"({"version": "1", "pad": ")" + std::string(2000, 'x') + "\"}");
    // The padded file is a little over 2000 bytes, above 1024 but under 4096. Because the same
    // object then loads after the limit is raised, the limit is read at parse time rather than at
    // construction.
    HotUpdateSettings settings;
    settings.maxManifestBytes = 1024;
    HotUpdateSettings::set(settings);
    Held big(new Manifest("big.manifest"));
    EXPECT_FALSE(big->isLoaded());
    settings.maxManifestBytes = 4096;
    HotUpdateSettings::set(settings);
    big->parseFile("big.manifest");
    EXPECT_TRUE(big->isLoaded());
}

// The manifest root is the directory of the file, here "dir/".
TEST_F(ManifestTest, ReloadingClearsWhatTheLastLoadRead) {
    hutest::writeFile(scratch.bundle() + "dir/project.manifest",
                      R"({"version": "3", "packageUrl": "http://p/", "assets": {"a": {}}, "searchPaths": ["s"]})");
    Held m(new Manifest("dir/project.manifest"));
    ASSERT_TRUE(m->isLoaded());
    EXPECT_EQ(m->getManifestRoot(), "dir/");
    // A failed parse clears the version, the assets and both loaded flags, but keeps the package
    // URL and the root.
    m->parseFile("missing.manifest");
    EXPECT_FALSE(m->isLoaded());
    EXPECT_FALSE(m->isVersionLoaded());
    EXPECT_EQ(m->getVersion(), "");
    EXPECT_TRUE(m->getAssets().empty());
    EXPECT_EQ(m->getPackageUrl(), "http://p/") << "the package URL and root survive a reload";
    // Reading only the version file sets isVersionLoaded without isLoaded and brings in no assets.
    m->parseVersionFile("dir/project.manifest");
    EXPECT_TRUE(m->isVersionLoaded());
    EXPECT_FALSE(m->isLoaded());
    EXPECT_TRUE(m->getAssets().empty());
}

// Assets are matched by key and differ by md5. "same" keeps its digest, so it is absent from the
// three entries. A MODIFIED entry carries the new manifest's asset.
TEST_F(ManifestTest, DifferencesByKeyAndDigest) {
    Held oldOne(parse(R"({"assets": {"same": {"md5": "1"}, "changed": {"md5": "2"}, "gone": {"md5": "3"}}})"));
    Held newOne(parse(R"({"assets": {"same": {"md5": "1"}, "changed": {"md5": "9", "path": "new/path"},
                                     "added": {"md5": "4"}}})"));
    const auto diff = oldOne->computeDiff(newOne.m);
    ASSERT_EQ(diff.size(), 3u);
    EXPECT_EQ(diff.at("changed").type, Manifest::DiffType::MODIFIED);
    EXPECT_EQ(diff.at("changed").asset.path, "new/path") << "the new manifest's asset";
    EXPECT_EQ(diff.at("gone").type, Manifest::DiffType::DELETED);
    EXPECT_EQ(diff.at("added").type, Manifest::DiffType::ADDED);
}

// The table's strings live in its manifest's arena; copies of its assets must not.
TEST_F(ManifestTest, AssetsCopiedOutOfTheTableOutliveTheirManifests) {
    // Keys, digest and path are long enough that they cannot sit in a short inline buffer, so the
    // reads after both releases must come from storage the copies own.
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    const std::string path = "res/a/path/longer/than/a/short/string.png";
    Manifest* oldOne = parse(R"({"assets": {"res/kept-under-a-long-key.png": {"md5": ")" + md5 + R"(", "path": ")" +
                             path + R"("}}})");
    Manifest* newOne = parse(R"({"assets": {"res/added-under-a-long-key.png": {"md5": ")" + md5 + R"("}}})");
    engine::extension::ManifestAsset copied = oldOne->getAssets().at("res/kept-under-a-long-key.png");
    engine::extension::ManifestAsset assigned;
    // Copy assignment is checked separately from the copy construction above.
    assigned = newOne->getAssets().at("res/added-under-a-long-key.png");
    // The diff is taken before the releases, so its assets must outlive their manifests too.
    const auto diff = oldOne->computeDiff(newOne);
    oldOne->release();
    newOne->release();
    EXPECT_EQ(copied.md5, md5.c_str());
    EXPECT_EQ(copied.path, path.c_str());
    EXPECT_EQ(assigned.path, "res/added-under-a-long-key.png") << "the path defaults to the key";
    ASSERT_EQ(diff.size(), 2u);
    EXPECT_EQ(diff.at("res/kept-under-a-long-key.png").asset.path, path.c_str());
    EXPECT_EQ(diff.at("res/added-under-a-long-key.png").asset.md5, md5.c_str());
}

TEST_F(ManifestTest, ResumeUnitsComeWithTheirDigestAndStayUnderTheStagingDirectory) {
    Held m(parse(R"({"packageUrl": "http://h/v2", "assets": {
        "queued": {"md5": "aa", "path": "x/q.txt", "downloadState": 0, "size": 7},
        "running": {"md5": "bb", "downloadState": 1},
        "done": {"md5": "cc", "downloadState": 2},
        "unrecorded": {"md5": "dd"},
        "escaping": {"md5": "ee", "path": "../out", "downloadState": 0}}})"));
    // Only states 0 and 1 become units. "done" (2), "unrecorded" (default 3) and "escaping" (path
    // leaves the root) are skipped, leaving two.
    DownloadUnits units;
    m->collectResumeUnits(units, "/s/T/");
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units.at("queued").srcUrl, "http://h/v2/x/q.txt?md5=aa");
    EXPECT_EQ(units.at("queued").storagePath, "/s/T/x/q.txt");
    EXPECT_EQ(units.at("queued").size, 7);
    EXPECT_EQ(units.at("running").srcUrl, "http://h/v2/running?md5=bb");
}

// A path is rejected when it is empty, absolute with either slash, contains a NUL, or has a ".."
// component under either separator. The same rules apply to search paths. "./a//b" passes, and
// problem is filled exactly when a check fails.
TEST_F(ManifestTest, PathsThatLeaveTheRootAreFound) {
    const std::string nul("a\0b", 3);
    struct Case {
        std::string assetPath;
        std::string searchPath;
        bool safe;
    };
    const Case cases[] = {
        {"ok/file.txt", "ok/", true},   {"./a//b", "", true},          {"", "ok", false},
        {"/abs", "ok", false},          {"..", "ok", false},           {"a/../b", "ok", false},
        {"a\\..\\..\\b", "ok", false},  {"\\abs", "ok", false},         {nul, "ok", false},
        {"ok", "../../", false},        {"ok", "/etc/", false},         {"ok", "a\\..\\..", false},
    };
    for (const Case& c : cases) {
        std::string json = "{\"assets\": {\"k\": {\"path\": \"";
        for (char ch : c.assetPath) json += ch == '\\' ? std::string("\\\\") : ch == '\0' ? std::string("\\u0000") : std::string(1, ch);
        json += "\"}}, \"searchPaths\": [\"";
        for (char ch : c.searchPath) json += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        json += "\"]}";
        Held m(parse(json));
        ASSERT_TRUE(m->isLoaded()) << json;
        std::string problem;
        EXPECT_EQ(m->hasSafePaths(&problem), c.safe) << json;
        EXPECT_EQ(problem.empty(), c.safe) << json;
    }
}

TEST_F(ManifestTest, SearchPathsGoInFrontOfTheFileLayersOnce) {
    files->setSearchPaths({"/base/"});
    std::vector<std::string> expected = files->getSearchPaths();
    // "../../escape" leaves the root, so prependSearchPaths skips it.
    Held m(parse(R"({"searchPaths": ["a", "b/", "../../escape"]})"));
    m->prependSearchPaths();
    // Entries go in file order, then the root, in front of the existing paths. This is not the
    // order getSearchPaths returns for the manifest itself.
    expected.insert(expected.begin(), {"R/a/", "R/b/", "R/"});
    EXPECT_EQ(files->getSearchPaths(), expected);
    // With the root present and no entries, the file layer is left alone.
    Held bare(parse("{}"));
    bare->prependSearchPaths();
    EXPECT_EQ(files->getSearchPaths(), expected);
}

TEST_F(ManifestTest, StatesAreWrittenBackAndSavedWholeOrNotAtAll) {
    // "b" starts with a non-numeric state, "x", which the state set below replaces.
    Held m(parse(R"({"version": "1", "assets": {"a": {"md5": "1"}, "b": {"md5": "2", "downloadState": "x"}}})"));
    m->setAssetDownloadState("a", Manifest::DownloadState::SUCCEEDED);
    m->setAssetDownloadState("b", Manifest::DownloadState::DOWNLOADING);
    m->setAssetDownloadState("missing", Manifest::DownloadState::SUCCEEDED);
    m->setUpdating(true);
    const std::string path = scratch.writable() + "project.manifest";
    // The file is written whole, ends in a newline, uses four-space indentation, and reads back
    // with the states and the updating flag that were set.
    ASSERT_TRUE(m->saveToFile(path));
    const std::string saved = hutest::readFile(path);
    EXPECT_EQ(saved.back(), '\n');
    EXPECT_NE(saved.find("\n    \"version\""), std::string::npos) << "four-space indentation";
    Held reread(new Manifest(path));
    ASSERT_TRUE(reread->isLoaded());
    EXPECT_TRUE(reread->isUpdating());
    EXPECT_EQ(reread->getAssets().at("a").downloadState, 2);
    EXPECT_EQ(reread->getAssets().at("b").downloadState, 1);

    // A save that fails at any step keeps the old file and leaves nothing beside it.
    m->setUpdating(false);
    // FaultyOperations fails the flush or the rename of the ".write-*" temporary. Each time
    // saveToFile returns false, the file keeps its earlier bytes, and the single entry in the
    // writable directory shows no temporary is left.
    for (const char* operation : {"flush", "rename"}) {
        hutest::FaultyOperations faulty;
        faulty.actAt(hutest::FaultyOperations::Action::FAIL, operation, ".write-*");
        EXPECT_FALSE(m->saveToFile(path, faulty)) << operation;
        EXPECT_EQ(hutest::readFile(path), saved) << operation;
        EXPECT_EQ(hutest::snapshot(scratch.writable()).size(), 1u) << operation;
    }
    // A missing parent directory also makes the save fail.
    EXPECT_FALSE(m->saveToFile(scratch.writable() + "no/such/dir/project.manifest"));
}

}  // namespace

// The fuzzer's seeds, and every input it ever failed on (kept in corpus/), run through what the
// fuzz target does with them.
#include <dirent.h>

#include "fuzz/assets-manager/ManifestExercise.h"

namespace {

// A missing seeds or corpus directory is skipped, and entries starting with '.' (including "." and
// "..") are ignored. The final count check keeps an empty or missing data directory from passing
// silently.
TEST_F(ManifestTest, FuzzSeedsAndFormerFailuresReplay) {
    size_t replayed = 0;
    for (const char* dir : {"seeds", "corpus"}) {
        const std::string path = hutest::dataDir() + "/" + dir + "/";
        DIR* handle = ::opendir(path.c_str());
        if (!handle) continue;
        while (const dirent* entry = ::readdir(handle)) {
            if (entry->d_name[0] == '.') continue;
            const std::string data = hutest::readFile(path + entry->d_name);
            SCOPED_TRACE(entry->d_name);
            // SCOPED_TRACE names the input file in any failure reported while it runs.
            manifestfuzz::exercise(reinterpret_cast<const uint8_t*>(data.data()), data.size());
            ++replayed;
        }
        ::closedir(handle);
    }
    EXPECT_GE(replayed, 5u);
}

}  // namespace
