#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "engine/storage/FileSandbox.h"
#include "engine/storage/FileUtils.h"
#include "os/files/PlatformFiles.h"
#include "tests/storage/StorageTestSupport.h"

using engine::FileSandbox;
using Access = engine::FileSandbox::Access;
using storage_test::TempDir;

namespace {

// The app's folders in a temporary tree, with a neighbour outside them:
//   bundle/ (read-only), data/ (the writable path), caches/ (with tmp/ inside), outside/.
// Links lead from the app's folders out and back.
class FileSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        tmp.write("bundle/res/a.txt", "bundle");
        tmp.write("data/saved.txt", "data");
        tmp.mkdir("caches");
        tmp.write("outside/secret.txt", "secret");
        tmp.mkdir("outside/dir");
        os::setMainBundlePath(tmp / "bundle");
        os::setDocumentsDirectory(tmp / "data");
        os::setCachesDirectory(tmp / "caches");
        os::setTemporaryDirectory("");
        engine::FileUtils::setDelegate(storage_test::TestFileUtils::create(tmp / "bundle"));
        files()->setSearchPaths({tmp / "bundle/res"});
        link(tmp / "outside/secret.txt", "data/secret-link");
        link(tmp / "outside/dir", "data/out");
        link(tmp / "data/saved.txt", "data/inside-link");
        link("..", "data/up");
        link(tmp / "outside/none.txt", "data/dangling");
        link("loop-b", "data/loop-a");
        link("loop-a", "data/loop-b");
    }
    void TearDown() override {
        engine::FileUtils::setDelegate(nullptr);
        os::setMainBundlePath("");
        os::setDocumentsDirectory("");
        os::setCachesDirectory("");
    }

    engine::FileUtils* files() { return engine::FileUtils::getInstance(); }
    void link(const std::string& target, const std::string& at) {
        ASSERT_EQ(::symlink(target.c_str(), (tmp / at).c_str()), 0) << at;
    }
    // The real path of something under the tree (the tree itself may lie behind a link).
    std::string real(const std::string& relative) { return FileSandbox::resolve(tmp / relative, true); }

    TempDir tmp;
};

struct Case {
    const char* path;  // under the tree unless absolute
    bool allowed;
};

}  // namespace

TEST_F(FileSandboxTest, ResolveFollowsLinksAndAppliesDotsInOrder) {
    EXPECT_EQ(FileSandbox::resolve(tmp / "data/secret-link", true), real("outside/secret.txt"));
    // Without the final link followed the link itself is the entry; a trailing '/' follows it.
    EXPECT_EQ(FileSandbox::resolve(tmp / "data/out", false), real("data") + "/out");
    EXPECT_EQ(FileSandbox::resolve(tmp / "data/out/", false), real("outside/dir"));
    // ".." after a link climbs from where the link leads, not from where it stands.
    EXPECT_EQ(FileSandbox::resolve(tmp / "data/out/../secret.txt", true), real("outside/secret.txt"));
    EXPECT_EQ(FileSandbox::resolve(tmp / "data/up/outside", true), real("outside"));
    // Components that do not exist yet are kept; a climb back out of them resumes following links.
    EXPECT_EQ(FileSandbox::resolve(tmp / "data/new/deeper/./x", true), real("data") + "/new/deeper/x");
    EXPECT_EQ(FileSandbox::resolve(tmp / "data/new/../out/x", true), real("outside/dir") + "/x");
    // A dangling link leads to where it points; a loop resolves to nothing.
    EXPECT_EQ(FileSandbox::resolve(tmp / "data/dangling", true), real("outside") + "/none.txt");
    EXPECT_EQ(FileSandbox::resolve(tmp / "data/loop-a", true), "");
    EXPECT_EQ(FileSandbox::resolve("", true), "");
}

TEST_F(FileSandboxTest, ReadsStayInTheBundleSearchPathsAndReadWriteFolders) {
    const Case cases[] = {
        {"bundle/res/a.txt", true},
        {"data/saved.txt", true},
        {"data/inside-link", true},
        {"caches/tmp/x", true},
        {"outside/secret.txt", false},
        {"data/secret-link", false},
        {"data/out/x", false},
        {"data/up/outside/secret.txt", false},
        {"data/../outside/secret.txt", false},
        {"bundle/../outside/secret.txt", false},
        {"/etc/hostname", false},
        {"/", false},
    };
    for (const Case& c : cases) {
        const std::string path = c.path[0] == '/' ? c.path : tmp / c.path;
        EXPECT_EQ(FileSandbox::permits(Access::READ, path, "test"), c.allowed) << c.path;
    }
    // Relative names are looked up through the search paths; one that climbs out is found there
    // and refused, one that is not found reads nothing.
    EXPECT_TRUE(FileSandbox::permits(Access::READ, "a.txt", "test"));
    EXPECT_FALSE(FileSandbox::permits(Access::READ, "../../outside/secret.txt", "test"));
    EXPECT_TRUE(FileSandbox::permits(Access::READ, "none.txt", "test"));
    // A search path outside the app's folders that native code set is readable.
    files()->addSearchPath(tmp / "outside/dir");
    EXPECT_TRUE(FileSandbox::permits(Access::READ, tmp / "outside/dir/x", "test"));
    EXPECT_FALSE(FileSandbox::permits(Access::READ, tmp / "outside/secret.txt", "test"));
}

TEST_F(FileSandboxTest, WritesAndEntryChangesStayInTheReadWriteFolders) {
    const Case writes[] = {
        {"data/new.txt", true},
        {"data/new/dir/file.txt", true},
        {"data/new/../file.txt", true},
        {"data/inside-link", true},
        {"caches/c.bin", true},
        {"caches/tmp/t.bin", true},
        {"data", true},
        {"bundle/res/a.txt", false},  // the bundle is read-only
        {"outside/new.txt", false},
        {"data/secret-link", false},
        {"data/dangling", false},  // writing would create the file it points to
        {"data/out/new.txt", false},
        {"data/new/../../outside/new.txt", false},
        {"data/up/outside/new.txt", false},
        {"data/loop-a", false},
        {"data_twin/x", false},
    };
    for (const Case& c : writes)
        EXPECT_EQ(FileSandbox::permits(Access::WRITE, tmp / c.path, "test"), c.allowed) << c.path;

    const Case entries[] = {
        {"data/saved.txt", true},
        {"data/secret-link", true},  // the link goes, its target stays
        {"data/out", true},
        {"data/out/", false},  // through the link
        {"data/out/x", false},
        {"data", false},  // a folder itself is never removed or renamed
        {"caches/tmp", true},
        {"bundle/res/a.txt", false},
        {"outside/secret.txt", false},
        {"data/..", false},
    };
    for (const Case& c : entries)
        EXPECT_EQ(FileSandbox::permits(Access::CHANGE_ENTRY, tmp / c.path, "test"), c.allowed) << c.path;

    // Relative paths count from the working directory, as the C file functions take them.
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    ASSERT_EQ(::chdir((tmp / "data").c_str()), 0);
    EXPECT_TRUE(FileSandbox::permits(Access::WRITE, "relative.txt", "test"));
    EXPECT_FALSE(FileSandbox::permits(Access::WRITE, "../outside/relative.txt", "test"));
    ASSERT_EQ(::chdir(cwd), 0);
    std::free(cwd);
}

TEST_F(FileSandboxTest, TheWritablePathIsAReadWriteFolder) {
    tmp.mkdir("outside/native");
    EXPECT_FALSE(FileSandbox::permits(Access::WRITE, tmp / "outside/native/x", "test"));
    // Native code may put the writable path anywhere; scripts then write there.
    files()->setWritablePath(tmp / "outside/native/");
    EXPECT_TRUE(FileSandbox::permits(Access::WRITE, tmp / "outside/native/x", "test"));
    EXPECT_TRUE(FileSandbox::permits(Access::WRITE, tmp / "data/x", "test"));  // Documents stays one
}

TEST_F(FileSandboxTest, SearchPathsMustLieInReadableFolders) {
    const Case cases[] = {
        {"res/", true},  // relative: in the bundle
        {"", true},
        {"../outside/", false},
        {"../../", false},
    };
    for (const Case& c : cases) EXPECT_EQ(FileSandbox::permitsSearchPath(c.path, "test"), c.allowed) << c.path;
    EXPECT_TRUE(FileSandbox::permitsSearchPath(tmp / "data/hotupdate/", "test"));
    EXPECT_TRUE(FileSandbox::permitsSearchPath(tmp / "bundle/res/", "test"));
    EXPECT_FALSE(FileSandbox::permitsSearchPath(tmp / "outside/", "test"));
    EXPECT_FALSE(FileSandbox::permitsSearchPath(tmp / "data/out/", "test"));
    EXPECT_FALSE(FileSandbox::permitsSearchPath("/", "test"));
}

TEST_F(FileSandboxTest, FileUrlsAreTheirPaths) {
    const std::string outside = tmp / "outside/secret.txt";
    const std::string saved = tmp / "data/saved.txt";
    std::string escaped = outside;
    escaped.replace(escaped.find("outside"), 1, "%6F");  // "%6Futside"
    const Case cases[] = {
        {"http://example.com/a.mp4", true},
        {"https://example.com/a.mp4", true},
    };
    for (const Case& c : cases) EXPECT_EQ(FileSandbox::permitsUrl(Access::READ, c.path, "test"), c.allowed) << c.path;
    EXPECT_TRUE(FileSandbox::permitsUrl(Access::READ, "file://" + saved, "test"));
    EXPECT_TRUE(FileSandbox::permitsUrl(Access::READ, "FILE://localhost" + saved + "?x#y", "test"));
    EXPECT_FALSE(FileSandbox::permitsUrl(Access::READ, "file://" + outside, "test"));
    EXPECT_FALSE(FileSandbox::permitsUrl(Access::READ, "file:" + outside, "test"));
    EXPECT_FALSE(FileSandbox::permitsUrl(Access::READ, "file://" + escaped, "test"));
    EXPECT_FALSE(FileSandbox::permitsUrl(Access::READ, "file://other-host" + saved, "test"));
    EXPECT_FALSE(FileSandbox::permitsUrl(Access::READ, outside, "test"));
    EXPECT_TRUE(FileSandbox::permitsUrl(Access::READ, saved, "test"));
}

// A file URL is checked as the browser will load it: the browser strips spaces around the text,
// drops tabs and newlines in it, reads '\' as '/', lower-cases the scheme, applies "." and ".."
// (also percent-encoded) and drops "localhost".
TEST_F(FileSandboxTest, FileUrlsAreCheckedAsTheBrowserParsesThem) {
    const std::string outside = tmp / "outside/secret.txt";
    const std::string saved = tmp / "data/saved.txt";
    auto backslashed = [](std::string path) {
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    };
    const struct {
        std::string url;
        bool allowed;
    } cases[] = {
        {" file://" + outside, false},
        {"\n\tfile://" + outside + " ", false},
        {"fi\tle://" + outside, false},
        {"fi\nle://" + outside, false},
        {"file://" + tmp / "data" + "/..\\outside\\secret.txt", false},
        {"file://" + tmp / "data" + "/.%2E/outside/secret.txt", false},
        {"file://" + tmp / "data" + "/%2e%2e%2Foutside%2Fsecret.txt", false},
        {"file://" + saved + "/../../outside/secret.txt", false},
        {"file:\\\\localhost" + backslashed(saved), true},
        {"file:\\\\localhost" + backslashed(outside), false},
        {"FILE://LocalHost" + saved, true},
        {" file://" + saved + "\n", true},
        {"file:" + saved, true},
        {"file://127.0.0.1" + saved, false},
        {"file://exa mple" + saved, false},  // no URL, and a file URL all the same
        {"file://" + tmp / "data" + "/%00/saved.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSandbox::permitsUrl(Access::READ, c.url, "test"), c.allowed) << c.url;
}
