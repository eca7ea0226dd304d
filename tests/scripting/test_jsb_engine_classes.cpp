/*
 * Exercises the script bindings of the engine's file layer and device queries by running
 * JavaScript against jsb.FileUtils and jsb.Device and comparing the answers with files in a
 * temporary tree or with captured stderr and stdout. EngineClassesTest restarts the script engine
 * with every module registered and binds the global `fu` to the FileUtils instance before each
 * test. The file tests share that one native instance, so the tests that write first point its
 * writable path at the tree root. FileLookupCostTest installs a counting delegate before the same
 * restart, so it can count file system checks and fill the search lists natively.
 */
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "engine/platform/Device.h"
#include "engine/scripting/manual/jsb_engine_classes.h"
#include "engine/scripting/manual/jsb_module_register.h"
#include "jsb_fixture.h"
#include "tests/storage/StorageTestSupport.h"

using testing::HasSubstr;

namespace {

// Fixture whose restart gives each test a fresh engine with the bindings loaded and `fu` already
// defined.
class EngineClassesTest : public JsbTest {
protected:
    // Cleans up the running engine, then registers every module before starting, so the jsb
    // namespace exists when the first script runs; an ASSERT failure here returns early and the
    // test body sees no engine.
    void startEngine() override {
        engine()->cleanup();
        ASSERT_TRUE(jsb_register_all_modules());
        ASSERT_TRUE(engine()->start());
        // Every script below relies on this global.
        eval("var fu = jsb.FileUtils.getInstance();");
    }
    // A JavaScript string literal of the path under the temporary tree.
    std::string lit(const std::string& rel) const { return jsb_js_string_literal(tree.path(rel)); }
};

}  // namespace

// The script object wraps the native singleton itself: its private data is the same pointer that
// engine::FileUtils::getInstance() returns.
TEST_F(EngineClassesTest, FileUtilsIsTheOneNativeSingleton) {
    EXPECT_TRUE(evalBool("fu === jsb.FileUtils.getInstance() && fu instanceof jsb.FileUtils"));
    se::Value v = eval("fu");
    ASSERT_TRUE(v.isObject());
    EXPECT_EQ(v.toObject()->getPrivateData(), engine::FileUtils::getInstance());
}

TEST_F(EngineClassesTest, ReadingAndResolvingFiles) {
    tree.write("res/a.txt", "hello");
    tree.write("res/hd/a.txt", "hello hd");
    // The length argument keeps the NUL byte; without it the string would stop before byte 0.
    tree.write("bin.dat", std::string("\x00\x01\xff", 3));
    EXPECT_TRUE(evalBool("fu.isFileExist('res/a.txt') && !fu.isFileExist('res/none.txt')"));
    EXPECT_EQ(evalString("fu.fullPathForFilename('res/a.txt')"), tree.path("res/a.txt"));
    EXPECT_EQ(evalString("fu.getStringFromFile('res/a.txt')"), "hello");
    // 0xff comes back as 255, so the bytes are read unsigned.
    EXPECT_EQ(evalString("Array.from(fu.getDataFromFile('bin.dat')).join()"), "0,1,255");
    EXPECT_TRUE(evalBool("fu.getDataFromFile('none.dat') === null"));
    // Five bytes, the length of "hello".
    EXPECT_EQ(evalNumber("fu.getFileSize('res/a.txt')"), 5);

    // With order 'hd' and path 'res', 'a.txt' is found as res/hd/a.txt before res/a.txt.
    eval("fu.setSearchResolutionsOrder(['hd']); fu.setSearchPaths(['res']);");
    // Entries gain a trailing slash, and an empty order follows 'hd/', so the plain folder is
    // still searched.
    EXPECT_EQ(evalString("fu.getSearchResolutionsOrder().join()"), "hd/,");
    // The original list keeps the text as given, without the slash or the trailing empty entry.
    EXPECT_EQ(evalString("fu.getOriginalSearchPaths().join()"), "res");
    EXPECT_EQ(evalString("fu.getStringFromFile('a.txt')"), "hello hd");
    // Dropping 'hd' and putting 'other' in front changes which a.txt wins.
    eval("fu.setSearchResolutionsOrder(['']); fu.addSearchPath('other', true);");
    // The trailing empty entry is the bundle itself.
    EXPECT_EQ(evalString("fu.getSearchPaths().join()"), "other/,res/,");
    EXPECT_EQ(evalString("fu.getStringFromFile('a.txt')"), "hello");
    // Without the second argument, paths and orders go to the back.
    eval("fu.addSearchPath('last'); fu.addSearchResolutionsOrder('sd'); fu.addSearchResolutionsOrder('xd', true);");
    // 'last/' lands after the empty bundle entry, at the very end.
    EXPECT_EQ(evalString("fu.getSearchPaths().join()"), "other/,res/,,last/");
    EXPECT_EQ(evalString("fu.getSearchResolutionsOrder().join()"), "xd/,,sd/");

    // '..' removes 'b' and '.' is dropped: a/b/../c/./d becomes a/c/d.
    EXPECT_EQ(evalString("fu.normalizePath('a/b/../c/./d')"), "a/c/d");
    EXPECT_EQ(evalString("fu.getFileDir('/x/y/z.js')"), "/x/y");
    // The extension is lower-cased and keeps its dot.
    EXPECT_EQ(evalString("fu.getFileExtension('A.PNG')"), ".png");
    EXPECT_TRUE(evalBool("fu.isAbsolutePath('/a') && !fu.isAbsolutePath('a')"));
    // The first name is resolved against the directory of the second, here 'dir/'.
    EXPECT_EQ(evalString("fu.fullPathFromRelativeFile('b.png', 'dir/a.plist')"), "dir/b.png");
}

TEST_F(EngineClassesTest, WritingFilesDirectoriesAndPropertyLists) {
    // Scripts write inside the writable directory (the bundle is read-only to them).
    engine::FileUtils::getInstance()->setWritablePath(tree.root());
    // Has the trailing slash that listFiles puts on the paths it returns.
    const std::string dir = tree.path("w/");
    eval("var d = " + lit("w/") + ";");
    EXPECT_TRUE(evalBool("fu.createDirectory(d + 'sub/deeper') && fu.isDirectoryExist(d + 'sub/deeper')"));
    EXPECT_TRUE(evalBool("fu.writeStringToFile('text', d + 's.txt') && fu.getStringFromFile(d + 's.txt') === 'text'"));
    EXPECT_TRUE(evalBool("fu.writeDataToFile(new Uint8Array([7, 0, 9]), d + 'b.bin')"));
    EXPECT_EQ(evalString("Array.from(fu.getDataFromFile(d + 'b.bin')).join()"), "7,0,9");
    EXPECT_TRUE(evalBool("fu.renameFile(d + 's.txt', d + 't.txt') && fu.isFileExist(d + 't.txt')"));
    // The three-argument form renames a file inside the given directory.
    EXPECT_TRUE(evalBool("fu.renameFile(d, 't.txt', 'u.txt') && fu.isFileExist(d + 'u.txt')"));
    // Names holding '/.' are filtered out, so only b.bin, the sub/ directory (listed with its
    // slash) and u.txt remain.
    EXPECT_EQ(evalString("fu.listFiles(d).filter(function(p) { return p.indexOf('/.') < 0; }).sort().join()"),
              dir + "b.bin," + dir + "sub/," + dir + "u.txt");

    // Strings, an integer, a fraction, a boolean, a mixed array and a nested object all go into
    // one property list.
    EXPECT_TRUE(evalBool("fu.writeToFile({ name: 'x', n: 3, f: 1.5, ok: true, list: [1, 'two'], m: { k: 'v' } },"
                         " d + 'map.plist')"));
    // The integer 3 and the fraction 1.5 come back as the numbers they were, and the nested map
    // keeps its key.
    EXPECT_EQ(evalString("var m = fu.getValueMapFromFile(d + 'map.plist');"
                         "[m.name, m.n, m.f, m.ok, m.list.join('/'), m.m.k].join()"),
              "x,3,1.5,true,1/two,v");
    EXPECT_TRUE(evalBool("fu.writeValueVectorToFile([1, 'a', { b: false }], d + 'vec.plist')"));
    EXPECT_EQ(evalString("var v = fu.getValueVectorFromFile(d + 'vec.plist'); v[0] + v[1] + v[2].b"), "1afalse");
    // Parses the same text from memory, given its length.
    EXPECT_EQ(evalString("var t = fu.getStringFromFile(d + 'map.plist');"
                         "fu.getValueMapFromData(t, t.length).m.k"),
              "v");
    // A byte count beyond the text is held to the text.
    EXPECT_EQ(evalString("fu.getValueMapFromData(t, t.length + 1000).name"), "x");

    EXPECT_TRUE(evalBool("fu.removeFile(d + 'u.txt') && !fu.isFileExist(d + 'u.txt')"));
    // d still holds b.bin, the plists and sub/deeper, so the removal covers a non-empty tree.
    EXPECT_TRUE(evalBool("fu.removeDirectory(d) && !fu.isDirectoryExist(d)"));
}

// A property list's keys that are element indices keep their digits however large the index: an
// index from 2^31 on was read as a negative number, so its property was not found and the whole
// list was refused.
TEST_F(EngineClassesTest, PropertyListKeysThatAreIndicesKeepTheirNumbers) {
    engine::FileUtils::getInstance()->setWritablePath(tree.root());
    eval("var d = " + lit("") + ";");
    // 2147483647 and 2147483648 sit on either side of 2^31, and 4294967294 is the largest array
    // index.
    for (const char* key : {"0", "2147483647", "2147483648", "3000000000", "4294967294"}) {
        SCOPED_TRACE(key);
        const std::string k = std::string("'") + key + "'";
        // The object mixes an index-like key with an ordinary one.
        eval("var o = {}; o[" + k + "] = 'v'; o.name = 'x';");
        ASSERT_TRUE(evalBool("fu.writeToFile(o, d + 'keys.plist') === true"));
        // Sorting gives "<key>,name", and the value under the index key must still read 'v'.
        EXPECT_EQ(evalString("var m = fu.getValueMapFromFile(d + 'keys.plist'); Object.keys(m).sort().join() + '=' + m[" +
                             k + "]"),
                  std::string(key) + ",name=v");
    }
}

TEST_F(EngineClassesTest, BadCallsFailWithTheBindingErrorAndAnswerUndefined) {
    // Each call breaks one binding rule; the trailing comments say which.
    const char* calls[] = {
        "fu.isFileExist()",                                  // too few arguments
        "fu.getStringFromFile('a', 'b')",                    // too many
        "fu.renameFile('a')",                                // no form takes one argument
        "fu.setSearchPaths('not an array')",                 // wrong kind
        "fu.writeDataToFile('not bytes', '/tmp/x')",         // wrong kind
        "jsb.FileUtils.prototype.isFileExist.call({}, 'a')", // not a FileUtils
        "new jsb.FileUtils().isFileExist('a')",              // no native behind it
        "jsb.FileUtils.prototype.getSearchPaths.call(jsb.PlistParser.prototype)",
    };
    for (const char* call : calls) {
        // Stderr is captured per call so each report is checked against its own call.
        testing::internal::CaptureStderr();
        // A failed binding call answers undefined instead of throwing.
        EXPECT_TRUE(evalBool(std::string("(") + call + ") === undefined")) << call;
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Failed to invoke js_engine_FileUtils_"))
            << call;
    }
}

// Lists are read only as far as they hold elements: a list with holes (here with the largest length an
// array can have) is refused with its converter's report, and the call changes nothing.
TEST_F(EngineClassesTest, ListsWithHolesAreRefused) {
    engine::FileUtils::getInstance()->setWritablePath(tree.root());
    // holey sets only element 0 and then the length, so element 1 onward are holes; 4294967295 is
    // the largest length an array can have.
    eval("function holey(v, n) { var a = [v]; a.length = n; return a; } fu.setSearchPaths(['kept']);"
         "var d = " + lit("") + ";");
    const struct {
        const char* call;
        const char* report;
    } cases[] = {
        {"fu.setSearchPaths(holey('res', 4294967295))",
         "Convert parameter to vector of String failed! (element 1 of its 4294967295 is missing: a sparse sequence "
         "is refused)"},
        {"fu.writeValueVectorToFile(holey(1, 4294967295), d + 'holey.plist')",
         "Convert parameter to Value failed: element 1 of its 4294967295 is missing: a sparse sequence is refused"},
        {"fu.writeToFile({list: holey('x', 4294967295)}, d + 'holey.plist')",
         "Convert parameter to Value failed: element 1 of its 4294967295 is missing: a sparse sequence is refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        testing::internal::CaptureStderr();
        // Each refused call answers undefined.
        EXPECT_TRUE(evalBool(std::string("(") + c.call + ") === undefined"));
        const std::string err = testing::internal::GetCapturedStderr();
        // The converter's report names the first missing element and the length.
        EXPECT_THAT(err, HasSubstr(c.report));
        EXPECT_THAT(err, HasSubstr("Failed to invoke js_engine_FileUtils_"));
    }
    // The earlier setSearchPaths(['kept']) survives the refused one.
    EXPECT_EQ(evalString("fu.getOriginalSearchPaths().join()"), "kept");
    // The refused writes never created the file.
    EXPECT_FALSE(evalBool("fu.isFileExist(d + 'holey.plist')"));
}

namespace {

// The file layer counts the file system's checks of its lookups.
class FileLookupCostTest : public EngineClassesTest {
protected:
    // The delegate is set before the base restart, so the engine starts with the counting layer in
    // place.
    void startEngine() override {
        files = storage_test::CountingFileUtils::create(tree.root());
        engine::FileUtils::setDelegate(files);
        EngineClassesTest::startEngine();
    }
    // Refusals of list changes are logged to stdout, which this captures around one script.
    std::string logOf(const std::string& code) {
        testing::internal::CaptureStdout();
        eval(code);
        return testing::internal::GetCapturedStdout();
    }
    storage_test::CountingFileUtils* files = nullptr;  // the singleton's, deleted at the end
};

}  // namespace

TEST_F(FileLookupCostTest, ALookupChecksEachPairOfSearchPathAndResolutionOrderOnce) {
    // Each new path and order goes to the back of its list.
    eval("for (var i = 0; i < 100; i++) { fu.addSearchPath('p' + i); fu.addSearchResolutionsOrder('r' + i); }");
    ASSERT_EQ(evalNumber("fu.getSearchPaths().length"), 101);  // and the bundle
    ASSERT_EQ(evalNumber("fu.getSearchResolutionsOrder().length"), 101);  // and no sub-folder
    // 101 paths times 101 orders gives 10201 pairs.
    const size_t pairs = 101 * 101;
    files->budget = pairs;
    // Found through the last pair: the last search path and the last resolution order.
    tree.mkdir("p99/foundr99");
    tree.write("p99/r99/found.txt", "x");
    const struct {
        const char* call;
        bool answer;
    } cases[] = {
        {"fu.isDirectoryExist('no-such-dir')", false},
        {"fu.isFileExist('no-such-file')", false},
        {"fu.fullPathForFilename('no-such-name') !== ''", false},
        {"fu.isDirectoryExist('found')", true},
        {"fu.isFileExist('found.txt')", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Clears the count left over from setup so only this lookup is counted.
        files->takeChecks();
        EXPECT_EQ(evalBool(c.call), c.answer);
        // A miss and a hit through the last pair both cost exactly one check per pair.
        EXPECT_EQ(files->takeChecks(), pairs);
    }
}

// The search paths and the resolution orders hold at most 128 entries each: a change past that is
// refused with a log line, and the lists stay as they were.
TEST_F(FileLookupCostTest, TheListsRefuseEntriesPastTheirBound) {
    // The lists are filled natively, without the sandbox's check of every search path.
    std::vector<std::string> paths, orders;
    // 127 entries, which with the entry already in each list makes 128, the bound.
    for (int i = 1; i < 128; ++i) {
        paths.push_back("p" + std::to_string(i));
        orders.push_back("r" + std::to_string(i));
    }
    const std::string root = tree.path("root/");
    // The same 127 entries as JavaScript arrays, for the calls that should fail or pass.
    eval("var root = " + jsb_js_string_literal(root) + "; var paths = [], orders = [];"
         "for (var i = 1; i < 128; i++) { paths.push('p' + i); orders.push('r' + i); }");
    const struct {
        const char* what;
        std::function<void()> fill;  // up to the bound
        const char* refused;         // one past it
        const char* line;
        const char* unchanged;
        const char* allowed;
    } cases[] = {
        {"a search path added",
         [&] {
             // Appended natively one at a time, each to the back.
             for (const auto& path : paths) files->addSearchPath(path);
         },
         "fu.addSearchPath('extra', true);",
         "FileUtils: search path \"extra/\" refused: there are 128 already, the most there may be",
         "fu.getSearchPaths().length === 128 && fu.getSearchPaths()[0] === ''",
         "fu.addSearchPath('p5', true); fu.getSearchPaths()[0] === 'p5/'"},
        {"search paths set", [&] { files->setSearchPaths(paths); }, "fu.setSearchPaths(paths.concat(['extra']));",
         "FileUtils: 129 search paths refused: the most there may be is 128",
         "fu.getSearchPaths().length === 128 && fu.getSearchPaths()[127] === ''",
         "fu.setSearchPaths(paths.concat(['p1/'])); fu.getSearchPaths().length === 128"},
        {"a resolution order added",
         [&] {
             for (const auto& order : orders) files->addSearchResolutionsOrder(order);
         },
         "fu.addSearchResolutionsOrder('extra', true);",
         "FileUtils: resolution order \"extra/\" refused: there are 128 already, the most there may be",
         "fu.getSearchResolutionsOrder().length === 128 && fu.getSearchResolutionsOrder()[0] === ''",
         "fu.addSearchResolutionsOrder('r5', true); fu.getSearchResolutionsOrder()[0] === 'r5/'"},
        {"resolution orders set", [&] { files->setSearchResolutionsOrder(orders); },
         "fu.setSearchResolutionsOrder(orders.concat(['extra']));",
         "FileUtils: 129 resolution orders refused: the most there may be is 128",
         "fu.getSearchResolutionsOrder().length === 128 && fu.getSearchResolutionsOrder()[0] === 'r1/'",
         "fu.setSearchResolutionsOrder(orders.concat(['r1', ''])); fu.getSearchResolutionsOrder().length === 128"},
        // Under the root, 'x' and the root's 'x' are one search path; without it they are two.
        {"a default root whose search paths would be more",
         [&] {
             // Sets the root first so the next search paths are resolved under it.
             files->setDefaultResourceRootPath(root);
             std::vector<std::string> list{"x", root + "x"};
             list.insert(list.end(), paths.begin(), paths.end() - 1);
             // "x", the root's "x" and 126 more: the first two fold into one, giving 127 plus the
             // empty entry, 128.
             files->setSearchPaths(list);
         },
         "fu.setDefaultResourceRootPath('');",
         "FileUtils: default resource root \"\" refused: the search paths under it would be 129, the most there "
         "may be is 128",
         "fu.getDefaultResourceRootPath() === root && fu.getSearchPaths().length === 128",
         "fu.setSearchPaths(['x']); fu.setDefaultResourceRootPath(''); fu.getDefaultResourceRootPath() === ''"},
    };
    // Each case starts from empty search paths, no root and the single empty order, then fills to
    // the bound.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        files->setSearchPaths({});
        files->setDefaultResourceRootPath("");
        files->setSearchResolutionsOrder({""});
        c.fill();
        // Checks that the fill reached the bound before trying one more.
        ASSERT_TRUE(evalBool(c.unchanged));
        EXPECT_THAT(logOf(c.refused), HasSubstr(c.line));
        // The refused call left the list exactly as it was.
        EXPECT_TRUE(evalBool(c.unchanged));
        // An entry already in the list does not count again: 'p5', 'p1/' or 'r1' with '' keep the
        // length at 128.
        EXPECT_TRUE(evalBool(c.allowed));
    }
}

TEST_F(EngineClassesTest, DeviceAnswersItsQueriesAndRefusesBadCalls) {
    // Only the types of the answers are checked, since their values depend on the host.
    EXPECT_TRUE(evalBool("typeof jsb.Device.getDPI() === 'number' && typeof jsb.Device.getDeviceModel() === 'string'"));
    // The safe-area edge comes back as an object with four keys in this order.
    EXPECT_EQ(evalString("Object.keys(jsb.Device.getSafeAreaEdge()).join()"), "x,y,z,w");
    // The script value must match the native answer.
    EXPECT_EQ(evalNumber("jsb.Device.getNetworkType()"), static_cast<double>(engine::Device::getNetworkType()));
    // The setters answer undefined.
    EXPECT_TRUE(evalBool("jsb.Device.setKeepScreenOn(true) === undefined && jsb.Device.vibrate(0.5) === undefined"));

    const struct {
        const char* call;
        const char* message;
    } bad[] = {
        {"jsb.Device.getDPI(1)", "wrong number of arguments: 1, was expecting 0"},
        {"jsb.Device.vibrate()", "wrong number of arguments: 0, was expecting 1"},
        {"jsb.Device.vibrate('long')", "js_engine_Device_vibrate : Error processing arguments"},
        {"jsb.Device.setAccelerometerInterval(NaN)", "js_engine_Device_setAccelerometerInterval : Error processing"},
    };
    // Each bad call must answer undefined, give its own message, and the generic report naming the
    // Device binding.
    for (const auto& c : bad) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(evalBool(std::string("(") + c.call + ") === undefined")) << c.call;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, HasSubstr(c.message)) << c.call;
        EXPECT_THAT(err, HasSubstr("Failed to invoke js_engine_Device_")) << c.call;
    }
}
