// The hand-written engine extras, from scripts: the property-list parser, sys.localStorage, the
// motion array, the recursive listing, the byte-order flag and jsb.onError across restarts.

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "engine/scripting/manual/jsb_module_register.h"
#include "engine/scripting/manual/jsb_plist_parser.h"
#include "engine/storage/LocalStorage.h"
#include "jsb_fixture.h"
#include "os/device/DeviceRecord.h"

using testing::HasSubstr;

namespace {

// Starts the engine with the writable path inside the test tree, so files kept there, such as the
// localStorage database jsb.sqlite, live in the tree and outlast a restart; teardown puts the
// shared state back.
class EngineManualTest : public JsbTest {
protected:
    // The writable path and MotionManager are process-wide singletons; without this reset their
    // values would reach the next test.
    void TearDown() override {
        JsbTest::TearDown();
        engine::FileUtils::getInstance()->setWritablePath("");
        engine::os::MotionManager::shared().reset();
    }
    // Calling cleanup first lets this routine serve as a restart, and the writable path is set
    // before registration and start. A failed ASSERT returns from this helper only, though it
    // still marks the test failed.
    void startEngine() override {
        engine()->cleanup();
        engine::FileUtils::getInstance()->setWritablePath(tree.root());
        ASSERT_TRUE(jsb_register_all_modules());
        ASSERT_TRUE(engine()->start());
    }
    // A restart drops the script context and its globals but leaves the tree's files, and the
    // storage and onError checks rely on both.
    void restart() { startEngine(); }

    // Standard error of evaluating `code` (which may fail).
    static std::string stderrOf(const std::string& code, se::Value* result = nullptr) {
        // The result goes to the caller's value when one is given, else to a throwaway; whether
        // the evaluation succeeded is not checked here.
        testing::internal::CaptureStderr();
        se::Value ignored;
        engine()->evalString(code.c_str(), -1, result ? result : &ignored);
        return testing::internal::GetCapturedStderr();
    }
};

std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>";
}

}  // namespace

// Texts come back verbatim, and numbers are converted (real -2.5e1 gives -25, integer " +7 " gives
// 7). A date, data, a number text that is not a plain number, or input that is not a complete
// plist makes the whole answer null, even when the rest of the dict is valid.
TEST_F(EngineManualTest, PlistTextsArriveAsTheyAreAndNothingElseParses) {
    struct Case {
        const char* name;
        std::string xml;
        const char* expected;  // JSON.stringify of the answer
    };
    // In the "key injection" case the quotes and comma stay inside the value of a, so no member
    // admin appears in the answer.
    const Case cases[] = {
        {"nesting", plist("<dict><key>a</key><string>x</string><key>b</key><array><integer>1</integer><true/>"
                          "<dict><key>c</key><real>-2.5e1</real><key>d</key><false/></dict></array></dict>"),
         R"({"a":"x","b":[1,true,{"c":-25,"d":false}]})"},
        {"empty string", plist("<dict><key>e</key><string></string></dict>"), R"({"e":""})"},
        {"quote and backslash", plist("<dict><key>k\"q</key><string>say \"hi\" \\ there</string></dict>"),
         R"({"k\"q":"say \"hi\" \\ there"})"},
        {"newline kept", plist("<dict><key>n</key><string>two\nlines</string></dict>"), R"({"n":"two\nlines"})"},
        {"key injection", plist("<dict><key>a</key><string>x\",\"admin\":\"1</string></dict>"),
         R"({"a":"x\",\"admin\":\"1"})"},
        {"number injection", plist("<dict><key>a</key><integer>1,\"admin\":true</integer></dict>"), "null"},
        {"real that is no number", plist("<dict><key>a</key><real>NaN</real></dict>"), "null"},
        {"plus and blanks", plist("<dict><key>a</key><integer> +7 </integer><key>b</key><real>0.5</real></dict>"),
         R"({"a":7,"b":0.5})"},
        {"date", plist("<dict><key>d</key><date>2020-01-01T00:00:00Z</date></dict>"), "null"},
        {"data", plist("<dict><key>d</key><data>AAEC</data></dict>"), "null"},
        {"not xml", "<plist><dict>", "null"},
        {"not a plist", "hello", "null"},
    };
    eval("var parser = jsb.PlistParser.getInstance();");
    for (const Case& c : cases) {
        // jsb_js_string_literal turns the XML, quotes and newlines included, into a valid script
        // literal.
        eval("var xml = " + jsb_js_string_literal(c.xml) + ";");
        EXPECT_EQ(evalString("JSON.stringify(parser.parse(xml))"), c.expected) << c.name;
    }
    EXPECT_TRUE(evalBool("parser === jsb.PlistParser.getInstance() && parser instanceof jsb.PlistParser"));
    EXPECT_THAT(stderrOf("parser.parse()"), HasSubstr("js_PlistParser_parse : wrong number of arguments: 0, was expecting 1"));
}

// Keys and values are stored as strings: 5 as "5", {a: 1} as "[object Object]" and key 7 as "7".
// key(1) gives "object", the second item set. An index past the end or below zero gives "", and a
// missing item gives null.
TEST_F(EngineManualTest, LocalStorageKeepsForcedStringsAcrossARestart) {
    eval("sys.localStorage.clear();"
         "sys.localStorage.setItem('five', 5);"
         "sys.localStorage.setItem('object', {a: 1});"
         "sys.localStorage.setItem(7, 'seven');");
    EXPECT_EQ(evalString("sys.localStorage.getItem('five')"), "5");
    EXPECT_EQ(evalString("sys.localStorage.getItem('object')"), "[object Object]");
    EXPECT_EQ(evalString("sys.localStorage.getItem('7')"), "seven");
    EXPECT_TRUE(evalBool("sys.localStorage.getItem('none') === null"));
    EXPECT_EQ(evalNumber("sys.localStorage.length"), 3);
    EXPECT_EQ(evalString("sys.localStorage.key(1)"), "object");
    EXPECT_EQ(evalString("sys.localStorage.key(3)"), "");
    EXPECT_EQ(evalString("sys.localStorage.key(-1)"), "");
    EXPECT_THAT(stderrOf("sys.localStorage.key('x')"), HasSubstr("JSB_localStorageKey : Error processing arguments"));
    EXPECT_THAT(stderrOf("sys.localStorage.setItem('only key')"), HasSubstr("Invalid number of arguments"));

    // The new context reads the same database file, so "five" is still there, and removeItem and
    // clear act on that file.
    restart();
    EXPECT_EQ(evalString("sys.localStorage.getItem('five')"), "5");
    eval("sys.localStorage.removeItem('five');");
    EXPECT_EQ(evalNumber("sys.localStorage.length"), 2);
    eval("sys.localStorage.clear();");
    EXPECT_EQ(evalNumber("sys.localStorage.length"), 0);
}

TEST_F(EngineManualTest, LocalStorageWritesThatFailFailTheCall) {
    // A database file that is no database: the store cannot be opened, every write is refused.
    engine()->cleanup();
    tree.write("jsb.sqlite", std::string(4096, 'x'));
    startEngine();
    se::Value result;
    // Each refused write shows up on stderr as a failed invoke, while getItem still answers null.
    const std::string err = stderrOf("var r = sys.localStorage.setItem('k', 'v'); r", &result);
    EXPECT_THAT(err, HasSubstr("Failed to invoke JSB_localStorageSetItem"));
    EXPECT_THAT(stderrOf("sys.localStorage.removeItem('k')"), HasSubstr("Failed to invoke JSB_localStorageRemoveItem"));
    EXPECT_THAT(stderrOf("sys.localStorage.clear()"), HasSubstr("Failed to invoke JSB_localStorageClear"));
    EXPECT_TRUE(evalBool("sys.localStorage.getItem('k') === null"));
}

// The checked indices put acceleration at 0 to 2, gravity at 3 to 5 and rotation rate at 6 to 8.
// The first two are multiplied by 9.80665 (0.5 gives 4.903, -1 gives -9.807), and a rotation rate
// of 1.0 becomes 57.29578, the degrees in one radian.
TEST_F(EngineManualTest, MotionValuesComeInOneArrayRefreshedByEveryCall) {
    engine::os::MotionManager& motion = engine::os::MotionManager::shared();
    motion.deviceMotionAvailable = true;
    motion.latestDeviceMotion.userAcceleration[0] = 0.5;
    motion.latestDeviceMotion.gravity[2] = -1.0;
    motion.latestDeviceMotion.rotationRate[1] = 1.0;
    // m1 is a slice copy because every call refills and returns the same array: after the value
    // change, a2 === a1 and a2[0] is 0.
    eval("var m1 = jsb.Device.getDeviceMotionValue().slice(); var a1 = jsb.Device.getDeviceMotionValue();");
    EXPECT_EQ(evalNumber("a1.length"), 9);
    EXPECT_NEAR(evalNumber("m1[0]"), 0.5 * 9.80665, 1e-3);
    EXPECT_NEAR(evalNumber("m1[5]"), -9.80665, 1e-3);
    EXPECT_NEAR(evalNumber("m1[7]"), 57.29578, 1e-3);
    motion.latestDeviceMotion.userAcceleration[0] = 0.0;
    EXPECT_TRUE(evalBool("var a2 = jsb.Device.getDeviceMotionValue(); a2 === a1 && a2[0] === 0"));
    // A fresh engine still returns a nine-element array.
    restart();
    EXPECT_EQ(evalNumber("jsb.Device.getDeviceMotionValue().length"), 9);
}

// out starts with four stale entries and ends with three, so the array is emptied before it is
// filled. It then holds the two files and the subfolder with a trailing slash, in no fixed order,
// hence the sort.
TEST_F(EngineManualTest, ListingFillsTheArrayAndRefusesAnythingElse) {
    tree.write("dir/a.txt", "a");
    tree.write("dir/sub/b.txt", "b");
    eval("var dir = " + jsb_js_string_literal(tree.path("dir")) + "; var out = ['stale', 'stale', 'stale', 'stale'];"
         "jsb.FileUtils.getInstance().listFilesRecursively(dir, out);");
    EXPECT_EQ(evalNumber("out.length"), 3);
    EXPECT_EQ(evalString("out.slice().sort().join()"),
              tree.path("dir/a.txt") + "," + tree.path("dir/sub/") + "," + tree.path("dir/sub/b.txt"));
    se::Value result;
    // A plain object as the second argument fails the call, and a missing second argument fails
    // the arity check.
    const std::string err =
        stderrOf("var o = {}; jsb.FileUtils.getInstance().listFilesRecursively(dir, o)", &result);
    EXPECT_THAT(err, HasSubstr("js_engine_FileUtils_listFilesRecursively : 2nd argument should be an Array"));
    EXPECT_THAT(err, HasSubstr("Failed to invoke js_engine_FileUtils_listFilesRecursively"));
    EXPECT_THAT(stderrOf("jsb.FileUtils.getInstance().listFilesRecursively(dir)"),
                HasSubstr("wrong number of arguments: 1, was expecting 2"));
    EXPECT_TRUE(evalBool("jsb.__isLittleEndian__ === true"));
}

// The second registration replaces the first. The handler gets its first and third arguments as
// strings and the message prefixed with "Uncaught".
TEST_F(EngineManualTest, OnErrorHoldsOneFunctionForOneEngineCycle) {
    EXPECT_THAT(stderrOf("jsb.onError(5)"), HasSubstr("expect 1 arguments of Function type, 1 provided"));

    eval("var seen = []; jsb.onError(function (l, m, s) { seen.push('first:' + m); });"
         "jsb.onError(function (l, m, s) { seen.push('second:' + m + ':' + typeof l + typeof s); });");
    collect();  // the replaced function may go now
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine()->evalString("throw new Error('boom')"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(evalString("seen.join('|')"), "second:Uncaught Error: boom:stringstring");

    // After a restart no function of the old cycle is called: an error reaches only the native log.
    restart();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // stdout is captured to check that no "released" line appears when an error is raised after
    // the restart; seen is undefined because the old globals are gone.
    EXPECT_FALSE(engine()->evalString("throw new Error('after restart')"));
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_THAT(out, testing::Not(HasSubstr("released")));
    EXPECT_TRUE(evalBool("typeof seen === 'undefined'"));
    // A function set in the new cycle is called.
    eval("var again = []; jsb.onError(function (l, m) { again.push(m); });");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine()->evalString("throw new Error('again')"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(evalString("again.join()"), "Uncaught Error: again");
}
