// What scripts can do to files: every binding that takes a path keeps to the app's folders.

#include <string>

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/scripting/manual/jsb_module_register.h"
#include "engine/storage/FileUtils.h"
#include "jsb_fixture.h"
#include "tests/storage/CreatedFilesWatch.h"

using testing::HasSubstr;

namespace {

// lstat looks at a link itself, so a link counts as existing even when it dangles; the
// link-removal check relies on that.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Reads the whole file as bytes; a file that cannot be opened gives "".
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bundle is the fixture's tree (read-only to scripts); the Documents directory (the writable
// path) and the caches are trees of their own, and `outside` stands for the rest of the disk.
class FileSandboxScriptTest : public JsbTest {
protected:
    // Everything is in place before the base SetUp runs. That includes the Documents and caches
    // folders, a secret file and a folder outside, and, in Documents, a link "out" to the outside
    // folder and "secret-link" to the secret file. These two links are the ways out that the link
    // test follows.
    void SetUp() override {
        os::setDocumentsDirectory(data.root());
        os::setCachesDirectory(caches.root());
        outside.write("secret.txt", "secret");
        outside.mkdir("dir");
        tree.write("res/a.txt", "bundle");
        data.write("saved.txt", "saved");
        ASSERT_EQ(::symlink(outside.root().c_str(), data.path("out").c_str()), 0);
        ASSERT_EQ(::symlink(outside.path("secret.txt").c_str(), data.path("secret-link").c_str()), 0);
        JsbTest::SetUp();
    }
    // The base teardown runs first, then the process-wide folder settings are cleared so no later
    // test inherits them.
    void TearDown() override {
        JsbTest::TearDown();
        os::setDocumentsDirectory("");
        os::setCachesDirectory("");
    }
    // The writable path is not set here: it follows the Documents folder, as the check that
    // getWritablePath equals data.root() shows. fu is defined again in each new context.
    void startEngine() override {
        engine()->cleanup();
        ASSERT_TRUE(jsb_register_all_modules());
        ASSERT_TRUE(engine()->start());
        eval("var fu = jsb.FileUtils.getInstance();");
    }
    static std::string lit(const std::string& text) { return jsb_js_string_literal(text); }
    // The stdout of running `code` (refusals are logged there).
    std::string logOf(const std::string& code) {
        testing::internal::CaptureStdout();
        eval(code);
        return testing::internal::GetCapturedStdout();
    }

    TempTree data;
    TempTree caches;
    TempTree outside;
};

}  // namespace

// A refused call returns false and logs the path in quotes. Nothing is created, moved or removed
// outside, and the bundle, though an app folder, still takes no writes or removals.
TEST_F(FileSandboxScriptTest, WritesRenamesAndRemovesOutsideTheAppsFoldersAreRefused) {
    const std::string secret = outside.path("secret.txt");
    EXPECT_THAT(logOf("var r = fu.removeFile(" + lit(secret) + ");"),
                HasSubstr("FileUtils.removeFile: \"" + secret + "\" is outside the app's folders, refused"));
    EXPECT_FALSE(evalBool("r"));
    EXPECT_FALSE(evalBool("fu.writeStringToFile('x', " + lit(outside.path("new.txt")) + ")"));
    EXPECT_FALSE(evalBool("fu.writeDataToFile(new Uint8Array([1]), " + lit(outside.path("new.bin")) + ")"));
    EXPECT_FALSE(evalBool("fu.writeToFile({a: 1}, " + lit(outside.path("new.plist")) + ")"));
    EXPECT_FALSE(evalBool("fu.writeValueVectorToFile([1], " + lit(outside.path("vec.plist")) + ")"));
    EXPECT_FALSE(evalBool("fu.renameFile(" + lit(secret) + ", " + lit(data.path("stolen.txt")) + ")"));
    EXPECT_FALSE(evalBool("fu.renameFile(" + lit(data.path("saved.txt")) + ", " + lit(outside.path("moved.txt")) + ")"));
    // The three-argument form joins the folder with both names, so an outside folder is refused as
    // well.
    EXPECT_FALSE(evalBool("fu.renameFile(" + lit(outside.root()) + ", 'secret.txt', 'renamed.txt')"));
    EXPECT_FALSE(evalBool("fu.createDirectory(" + lit(outside.path("made")) + ")"));
    EXPECT_FALSE(evalBool("fu.removeDirectory(" + lit(outside.path("dir")) + ")"));
    // The bundle is read-only.
    EXPECT_FALSE(evalBool("fu.writeStringToFile('x', " + lit(tree.path("res/a.txt")) + ")"));
    EXPECT_FALSE(evalBool("fu.removeFile(" + lit(tree.path("res/a.txt")) + ")"));
    for (const char* name : {"new.txt", "new.bin", "new.plist", "vec.plist", "moved.txt", "renamed.txt", "made"})
        EXPECT_FALSE(exists(outside.path(name))) << name;
    EXPECT_EQ(readAll(secret), "secret");
    EXPECT_TRUE(exists(outside.path("dir")));
    EXPECT_TRUE(exists(data.path("saved.txt")));
    EXPECT_EQ(readAll(tree.path("res/a.txt")), "bundle");

    // Inside the writable directory, games work as before.
    const std::string w = "fu.getWritablePath()";
    EXPECT_EQ(evalString(w), data.root());
    EXPECT_TRUE(evalBool("fu.createDirectory(" + w + " + 'hot/dir')"));
    EXPECT_TRUE(evalBool("fu.writeStringToFile('new', " + w + " + 'hot/dir/a.txt')"));
    EXPECT_TRUE(evalBool("fu.renameFile(" + w + " + 'hot/dir/', 'a.txt', 'b.txt')"));
    EXPECT_EQ(evalString("fu.getStringFromFile(" + w + " + 'hot/dir/b.txt')"), "new");
    EXPECT_TRUE(evalBool("fu.removeFile(" + w + " + 'hot/dir/b.txt')"));
    EXPECT_TRUE(evalBool("fu.removeDirectory(" + w + " + 'hot')"));
    EXPECT_FALSE(exists(data.path("hot")));
    // The caches folder takes writes just as the writable one does.
    EXPECT_TRUE(evalBool("fu.writeStringToFile('cached', " + lit(caches.path("c.txt")) + ")"));
}

// A refused read looks like a missing file: "", null, false, -1, an empty listing or an empty map.
TEST_F(FileSandboxScriptTest, ReadsOutsideTheAppsFoldersAreRefused) {
    const std::string secret = lit(outside.path("secret.txt"));
    EXPECT_EQ(evalString("fu.getStringFromFile(" + secret + ")"), "");
    EXPECT_TRUE(evalBool("fu.getDataFromFile(" + secret + ") === null"));
    EXPECT_FALSE(evalBool("fu.isFileExist(" + secret + ")"));
    EXPECT_FALSE(evalBool("fu.isDirectoryExist(" + lit(outside.path("dir")) + ")"));
    EXPECT_EQ(evalNumber("fu.getFileSize(" + secret + ")"), -1);
    EXPECT_EQ(evalNumber("fu.listFiles(" + lit(outside.root()) + ").length"), 0);
    EXPECT_EQ(evalNumber("var all = []; fu.listFilesRecursively(" + lit(outside.root()) + ", all); all.length"), 0);
    EXPECT_EQ(evalNumber("Object.keys(fu.getValueMapFromFile(" + secret + ")).length"), 0);
    // A name that the search paths resolve outside is refused too.
    eval("fu.setSearchPaths([" + lit(tree.path("res/")) + "]);");
    // substr(1) drops the leading slash so the outside path follows eight ".." segments from res/
    // and climbs toward the root. fullPathForFilename gives "" for such a name rather than the
    // resolved path.
    const std::string climb = "'../../../../../../../../" + outside.path("secret.txt").substr(1) + "'";
    EXPECT_EQ(evalString("fu.getStringFromFile(" + climb + ")"), "");
    EXPECT_EQ(evalString("fu.fullPathForFilename(" + climb + ")"), "");

    // So is a folder that a search path and a resolution order lead to outside, where a file lookup
    // of the name finds nothing.
    eval("fu.setSearchResolutionsOrder(['ir']);");
    // Nothing named d exists outside, only dir from SetUp, so a plain lookup of the name finds
    // nothing. The refusal is still logged and the answer is false.
    const std::string dirClimb = "'../../../../../../../../" + outside.path("d").substr(1) + "'";
    const std::string refusal = logOf("var r = fu.isDirectoryExist(" + dirClimb + ");");
    EXPECT_THAT(refusal, HasSubstr("FileUtils.isDirectoryExist: \""));
    EXPECT_THAT(refusal, HasSubstr("is outside the app's folders, refused"));
    EXPECT_FALSE(evalBool("r"));
    // The resolution order is set back to [''] so the lookups below use plain names.
    eval("fu.setSearchResolutionsOrder(['']);");

    // Inside the app's folders nothing changes: levels and a.txt are found through the res/ search
    // path, and the writable folder is read directly.
    tree.mkdir("res/levels");
    EXPECT_TRUE(evalBool("fu.isDirectoryExist('levels')"));
    EXPECT_EQ(evalString("fu.getStringFromFile('a.txt')"), "bundle");
    EXPECT_EQ(evalString("fu.getStringFromFile(fu.getWritablePath() + 'saved.txt')"), "saved");
    EXPECT_TRUE(evalBool("fu.isFileExist(fu.getWritablePath() + 'saved.txt')"));
}

// Links and ".." are resolved before the check, so secret-link and out/ both count as outside.
TEST_F(FileSandboxScriptTest, LinksAndClimbsAreFollowedToWhereTheyLead) {
    const std::string w = "fu.getWritablePath()";
    EXPECT_EQ(evalString("fu.getStringFromFile(" + w + " + 'secret-link')"), "");
    EXPECT_EQ(evalString("fu.getStringFromFile(" + w + " + 'out/secret.txt')"), "");
    EXPECT_FALSE(evalBool("fu.writeStringToFile('x', " + w + " + 'out/new.txt')"));
    EXPECT_FALSE(evalBool("fu.createDirectory(" + w + " + 'out/made')"));
    EXPECT_FALSE(evalBool("fu.removeDirectory(" + w + " + 'out/')"));
    const std::string climb = "'../" + outside.path("new.txt").substr(1) + "'";
    // The path leaves the writable folder with '../..' and one more '..' before the outside path.
    EXPECT_FALSE(evalBool("fu.writeStringToFile('x', " + w + " + '../..' + " + climb + ")"));
    EXPECT_FALSE(exists(outside.path("new.txt")));
    EXPECT_FALSE(exists(outside.path("made")));
    EXPECT_TRUE(exists(outside.path("dir")));
    // Removing a link removes the link, not what it points to.
    EXPECT_TRUE(evalBool("fu.removeFile(" + w + " + 'secret-link')"));
    EXPECT_FALSE(exists(data.path("secret-link")));
    EXPECT_EQ(readAll(outside.path("secret.txt")), "secret");
    // ".." that stays inside is fine.
    data.mkdir("sub");
    EXPECT_TRUE(evalBool("fu.writeStringToFile('x', " + w + " + 'sub/../inside.txt')"));
    EXPECT_TRUE(exists(data.path("inside.txt")));
}

// A writable path of '/' or one outside is ignored, and the getter keeps its value; one inside
// Documents is accepted. saveImageData takes a name relative to the writable path and refuses an
// absolute one outside.
TEST_F(FileSandboxScriptTest, TheFoldersScriptsSetAreHeldToTheAppsFolders) {
    const std::string writable = evalString("fu.getWritablePath()");
    eval("fu.setWritablePath('/');");
    EXPECT_EQ(evalString("fu.getWritablePath()"), writable);
    eval("fu.setWritablePath(" + lit(outside.root()) + ");");
    EXPECT_EQ(evalString("fu.getWritablePath()"), writable);
    // saveImageData, relative to the writable path, cannot be moved out with it.
    EXPECT_FALSE(evalBool("jsb.saveImageData(new Uint8Array(4), 1, 1, " + lit(outside.path("escape.png")) + ")"));
    EXPECT_FALSE(exists(outside.path("escape.png")));
    EXPECT_TRUE(evalBool("jsb.saveImageData(new Uint8Array(4), 1, 1, 'shot.png')"));
    EXPECT_TRUE(exists(data.path("shot.png")));
    eval("fu.setWritablePath(" + lit(data.path("sub/")) + ");");
    EXPECT_EQ(evalString("fu.getWritablePath()"), data.path("sub/"));

    // Each search-path call with an outside or climbing entry leaves the whole list unchanged,
    // even when other entries such as 'res/' are valid. The default resource root stays "".
    const std::string before = evalString("fu.getSearchPaths().join()");
    eval("fu.setSearchPaths([" + lit(outside.root()) + "]);");
    eval("fu.setSearchPaths(['res/', '../../']);");
    eval("fu.addSearchPath(" + lit(outside.root()) + ", true);");
    eval("fu.setDefaultResourceRootPath(" + lit(outside.root()) + ");");
    EXPECT_EQ(evalString("fu.getSearchPaths().join()"), before);
    EXPECT_EQ(evalString("fu.getDefaultResourceRootPath()"), "");
    EXPECT_EQ(evalString("fu.getStringFromFile('secret.txt')"), "");
    // The app's own folders are fine, and so is setting back what is there.
    eval("fu.setSearchPaths([" + lit(data.path("hot/")) + ", 'res/']);");
    // The join ends in a comma: after the two paths set, the list holds one more entry, which is
    // empty.
    EXPECT_EQ(evalString("fu.getSearchPaths().join()"), data.path("hot/") + ",res/,");
    // Setting the current list back, that empty entry included, is accepted.
    eval("fu.setSearchPaths(fu.getSearchPaths());");
    EXPECT_EQ(evalString("fu.getSearchPaths()[0]"), data.path("hot/"));
}

// A require of an outside file neither runs it (pwned stays undefined) nor returns a value, and
// requireModule behaves the same. A relative name still loads the bundle's good.js, whose value is
// 8.
TEST_F(FileSandboxScriptTest, ScriptsAreLoadedFromTheAppsFoldersOnly) {
    outside.write("evil.js", "globalThis.pwned = true; 7");
    outside.write("mod.js", "globalThis.pwned = true; module.exports = 7;");
    tree.write("good.js", "8");
    eval("var r = require(" + lit(outside.path("evil.js")) + ");");
    eval("var m = requireModule(" + lit(outside.path("mod")) + ");");
    EXPECT_TRUE(evalBool("typeof pwned === 'undefined' && r === undefined && m === undefined"));
    EXPECT_EQ(evalNumber("require('good.js')"), 8);
}

TEST_F(FileSandboxScriptTest, DownloadsAreStoredInTheReadWriteFoldersOnly) {
    eval("var d = new jsb.Downloader();");
    EXPECT_TRUE(evalBool("d.createDownloadFileTask('http://127.0.0.1:9/a', " + lit(outside.path("a.bin")) + ") === null"));
    EXPECT_TRUE(evalBool("d.createDownloadFileTask('http://127.0.0.1:9/a', fu.getWritablePath() + 'out/a.bin') === null"));
    EXPECT_TRUE(evalBool("d.createDownloadFileTask('http://127.0.0.1:9/a', 'file://' + " + lit(outside.path("a.bin")) + ") === null"));
    // The resume-data file lies beside the download: a suffix cannot move it out.
    eval("var h = new jsb.Downloader({countOfMaxProcessingTasks: 1, timeoutInSeconds: 1, tempFileNameSuffix: '/../../../.." +
         outside.path("resume") + "'});");
    // With this suffix the task is refused even for a target in the writable folder.
    EXPECT_TRUE(evalBool("h.createDownloadFileTask('http://127.0.0.1:9/a', fu.getWritablePath() + 'a.bin') === null"));
    EXPECT_FALSE(exists(outside.path("a.bin")));
}

// A file written in a folder's place would be made beside it first: for the writable folder
// itself, in its parent, outside the app's folders.
TEST_F(FileSandboxScriptTest, AFolderIsRefusedAsAFileTarget) {
    data.mkdir("shots");
    // writable is the Documents path without its trailing slash. slash splits it into the parent
    // folder and its own name, the two places the watches observe.
    const std::string writable = data.root().substr(0, data.root().size() - 1);
    const size_t slash = writable.rfind('/');
    CreatedFilesWatch inParent(writable.substr(0, slash));
    CreatedFilesWatch inWritable(writable);
    ASSERT_TRUE(inParent.ok() && inWritable.ok());
    eval("var pixels = new Uint8Array(4);"
         "var d = new jsb.Downloader({countOfMaxProcessingTasks: 1, timeoutInSeconds: 1, tempFileNameSuffix: ''});");
    const std::string save = "jsb.saveImageData(pixels, 1, 1, ";
    // null !== turns the task into a boolean, so r is false when the call is refused.
    const std::string download = "null !== d.createDownloadFileTask('http://127.0.0.1:9/a', ";
    // Both calls are tried on four folder targets: the writable folder with and without its slash,
    // and shots by relative and by absolute path. Each must log the refusal and return false.
    for (const std::string& call : {save, download}) {
        for (const std::string& target :
             {lit(writable), lit(data.root()), std::string("'shots'"), lit(data.path("shots"))}) {
            SCOPED_TRACE(call + target);
            EXPECT_THAT(logOf("var r = " + call + target + ");"), HasSubstr("is a folder, not a file, refused"));
            EXPECT_FALSE(evalBool("r"));
        }
    }
    // No entry under the writable folder's name appears in the parent, and none named shots
    // appears in the writable folder.
    EXPECT_THAT(inParent.created(writable.substr(slash + 1)), testing::IsEmpty());
    EXPECT_THAT(inWritable.created("shots"), testing::IsEmpty());
    // Files inside the folder are fine.
    EXPECT_TRUE(evalBool(save + "'shots/in.png')"));
    EXPECT_TRUE(exists(data.path("shots/in.png")));
}

TEST_F(FileSandboxScriptTest, AssetsManagerStorageIsHeldToTheReadWriteFolders) {
    // The manager creates its storage and staging directories and removes "<path>_old".
    outside.write("store_old/keep.txt", "keep");
    // An outside storage path creates no folders, leaves store_old as it was and leaves
    // getStoragePath empty.
    eval("var am = new jsb.AssetsManager('', " + lit(outside.path("store")) + ");");
    EXPECT_FALSE(exists(outside.path("store")));
    EXPECT_FALSE(exists(outside.path("store_temp")));
    EXPECT_EQ(readAll(outside.path("store_old/keep.txt")), "keep");
    EXPECT_EQ(evalString("am.getStoragePath()"), "");
    // A storage directory that is a folder's direct child would put its siblings outside it.
    eval("var c = jsb.AssetsManager.create('', " + lit(caches.root()) + ");");
    // The sibling checked is the caches path without its slash, plus _temp.
    EXPECT_FALSE(exists(caches.root().substr(0, caches.root().size() - 1) + "_temp"));
    // Loading a local manifest into an outside storage path fails and creates nothing.
    EXPECT_FALSE(evalBool("am.loadLocalManifest(new jsb.Manifest('{\"version\": \"1\"}', ''), " +
                          lit(outside.path("store")) + ")"));
    EXPECT_FALSE(exists(outside.path("store")));
    // A manifest whose root lies outside is not read; one outside is not parsed.
    eval("var mf = new jsb.Manifest('{\"version\": \"1\", \"searchPaths\": [\"x\"]}', " + lit(outside.root()) + ");");
    EXPECT_FALSE(evalBool("mf.isLoaded()"));
    outside.write("project.manifest", "{\"version\": \"1\"}");
    EXPECT_FALSE(evalBool("new jsb.Manifest(" + lit(outside.path("project.manifest")) + ").isLoaded()"));

    // A relative storage name is placed under the writable path, where both hot and hot_temp are
    // created.
    eval("var ok = new jsb.AssetsManager('', 'hot');");
    EXPECT_EQ(evalString("ok.getStoragePath()"), data.path("hot/"));
    EXPECT_TRUE(exists(data.path("hot")));
    EXPECT_TRUE(exists(data.path("hot_temp")));
}
