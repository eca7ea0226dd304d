// jsb.Downloader, jsb.AssetsManager, jsb.Manifest and jsb.EventAssetsManager as scripts use them,
// against the hot-update test server: tasks and their callbacks, rooting, the converters, script
// results of the verify callback and compare handle, and objects dropped or collected while work
// is under way.

#include <gtest/gtest.h>

#include "engine/assets-manager/AssetsManagerEx.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_network_manual.h"
#include "engine/scripting/manual/jsb_record_conversions.h"
#include "tests/assets-manager/hotupdate_fixture.h"
#include "tests/scripting/globals_fixture.h"

namespace {

// Script helpers that keep each target reachable from its owner through a hidden `__refs` array;
// unregister removes one occurrence, and `indexOf(...) >>> 0` turns a missing target's -1 into
// 4294967295, so splice removes nothing instead of the last element.
const char* const kNativeRefs = R"(
    jsb.registerNativeRef = function (owner, target) {
        if (!owner.__refs) Object.defineProperty(owner, '__refs', { value: [] });
        owner.__refs.push(target);
    };
    jsb.unregisterNativeRef = function (owner, target) {
        if (owner.__refs) owner.__refs.splice(owner.__refs.indexOf(target) >>> 0, 1);
    };
)";

// Fixture for the network bindings against the hot-update test server; script sees BASE (server
// root) and W (writable directory), which the tests slice off to compare relative paths.
class NetworkScriptTest : public GlobalsTest {
protected:
    // The base SetUp runs first; only then are the version trees started and the writable path
    // set.
    void SetUp() override {
        GlobalsTest::SetUp();
        trees = &hutest::VersionTrees::shared();
        // ASSERT_TRUE in a void method returns from SetUp, so a tree that fails to start stops the
        // test before any script runs.
        ASSERT_TRUE(trees->startTest(tree.root()));
        tree.mkdir("writable");
        // The trailing slash matters: storage names such as 'hot' resolve beneath this, e.g.
        // getStoragePath() is checked to equal writable/hot/.
        engine::FileUtils::getInstance()->setWritablePath(tree.path("writable/"));
        // Both values are quoted with single quotes into a script declaration.
        eval("var BASE = '" + trees->base() + "', W = '" + tree.path("writable/") + "';");
    }

    // Rebuilds the engine from cleanup: the class-type registry is created before init and
    // destroyed after cleanup, and the four register callbacks run in this order on each start.
    void startEngine() override {
        engine()->cleanup();
        engine::EventDispatcher::init();
        engine()->addBeforeInitHook([] { ClassTypeRegistry::init(); });
        engine()->addRegisterCallback(jsb_register_global_variables);
        engine()->addRegisterCallback(register_all_network);
        engine()->addRegisterCallback(register_all_network_manual);
        engine()->addRegisterCallback(register_all_extension);
        engine()->addAfterCleanupHook([] { ClassTypeRegistry::destroy(); });
        // ASSERT_TRUE here leaves startEngine on failure, so the native-ref helpers are not
        // evaluated.
        ASSERT_TRUE(engine()->start());
        // Evaluated on every startEngine, including the restart in the last test.
        eval(kNativeRefs);
    }

    // Frames (scheduler update, then the autorelease pool drained) until `condition` holds.
    bool pump(const std::function<bool()>& condition, double seconds = 90) {
        // The result tells whether the condition held before the time ran out; callers passing an
        // always-false condition use this only to run frames for a fixed time.
        return hutest::pumpUntil(*services->sched, condition, seconds);
    }
    // The condition is captured by reference; this is fine because pump evaluates it only before
    // returning.
    bool pumpUntilScript(const std::string& condition) { return pump([&] { return evalBool(condition); }); }

    // Null for any non-object result, so callers ASSERT on it before use.
    se::Object* objectOf(const std::string& expression) {
        se::Value v = eval(expression);
        return v.isObject() ? v.toObject() : nullptr;
    }

    // Where the managers stage downloads before installing; the verify test checks paths under
    // hot_temp/.
    std::string stagingPath() const { return tree.path("writable/hot_temp/"); }

    hutest::VersionTrees* trees = nullptr;
};

// ---------------------------------------------------------------------------------------------
// jsb.Downloader

TEST_F(NetworkScriptTest, DownloaderTasksReportToTheirCallbacksAndHoldTheObjectUntilTheyFinish) {
    // Three tasks: t1 has no identifier, t2 targets a missing file, and `refused` has an empty
    // storage path.
    eval(R"(
        var log = [], expected = -2;
        var d = new jsb.Downloader();
        d.setOnFileTaskSuccess(function (task) {
            log.push('ok ' + task.identifier + ' ' + task.requestURL.slice(BASE.length) + ' ' +
                     task.storagePath.slice(W.length) + ' ' + (this === d));
        });
        d.setOnTaskError(function (task, code, internal, text) {
            log.push('error ' + task.identifier + ' ' + code + ' ' + internal + ' ' + text);
        });
        d.setOnTaskProgress(function (task, received, total, expectedBytes) { expected = expectedBytes; });
        var t1 = d.createDownloadFileTask(BASE + 'v2/res/c.txt', W + 'c.txt');
        var t2 = d.createDownloadFileTask(BASE + 'v2/missing', W + 'm.txt', 'second');
        var refused = d.createDownloadFileTask(BASE + 'v2/res/a.txt', '', 'refused');
    )");
    // An omitted identifier comes back as an empty string, hence the leading '|'.
    EXPECT_EQ(evalString("t1.identifier + '|' + t1.requestURL.slice(BASE.length) + '|' + t1.storagePath.slice(W.length)"),
              "|v2/res/c.txt|c.txt");
    // The refused task is null, and its error was logged synchronously with code -1, before any
    // frame ran.
    EXPECT_TRUE(evalBool("refused === null"));
    EXPECT_EQ(evalString("log.join(';')"), "error refused -1 0 URL or storage path is empty.");
    se::Object* downloader = objectOf("d");
    ASSERT_NE(downloader, nullptr);
    // Each accepted task roots the downloader's script object until it finishes.
    EXPECT_EQ(downloader->rootCount(), 2u) << "once per task in flight; nothing for the refused one";

    // Three entries in all: the refused error, t1's success and t2's failure.
    ASSERT_TRUE(pumpUntilScript("log.length === 3"));
    const std::string all = evalString("log.join(';')");
    // The double space is the empty identifier: 'ok ' + '' + ' ' + path.
    EXPECT_NE(all.find("ok  v2/res/c.txt c.txt true"), std::string::npos) << all;
    // A failed transfer reports code -3, internal code 0.
    EXPECT_NE(all.find("error second -3 0 Downloader: Failed to download "), std::string::npos) << all;
    // The last progress report carries res/c.txt's expected size, 300 * 1024 = 307200 bytes.
    EXPECT_EQ(evalNumber("expected"), 300 * 1024);
    // Both tasks have finished, so neither roots the object any more.
    EXPECT_EQ(downloader->rootCount(), 0u);
    std::string digest;
    // The downloaded file must match the digest the version tree records for v2.
    ASSERT_TRUE(engine::extension::md5OfFile(tree.path("writable/c.txt"), &digest));
    EXPECT_EQ(digest, trees->expected("v2").at("res/c.txt"));

    // Without an error callback nothing is reported, and the root still goes.
    eval("d.setOnTaskError(null); d.createDownloadFileTask(BASE + 'v2/missing', W + 'm.txt', 'third');");
    // The root is taken even though no error callback is set.
    EXPECT_EQ(downloader->rootCount(), 1u);
    // With no callback to write to the log, the root count is the only sign the task ended.
    ASSERT_TRUE(pump([&] { return downloader->rootCount() == 0; }));
    EXPECT_EQ(evalNumber("log.length"), 3);

    // Once its tasks are done and nothing refers to it, the object and its downloader go.
    void* native = downloader->getPrivateData();
    ASSERT_NE(native, nullptr);
    // The downloader and both task objects are released before collecting.
    eval("d = null; t1 = null; t2 = null;");
    collect();
    // After collection, no script object is mapped to the native downloader.
    EXPECT_EQ(se::NativePtrToSeObjectMap::find(native), se::NativePtrToSeObjectMap::end());
}

TEST_F(NetworkScriptTest, DownloaderConstructorsAndHints) {
    // The prototype _ctor hook runs with the hints object, or with nothing when none was given.
    eval(R"(
        var made = [];
        jsb.Downloader.prototype._ctor = function (hints) { made.push(hints ? hints.tempFileNameSuffix : 'defaults'); };
        new jsb.Downloader();
        new jsb.Downloader({countOfMaxProcessingTasks: 2, timeoutInSeconds: 10, tempFileNameSuffix: '.resume'});
    )");
    EXPECT_EQ(evalString("made.join(',')"), "defaults,.resume");
    // A hints object missing tempFileNameSuffix, and two plain numbers, both print the argument
    // error and leave an object with no native, which the next call reports as invalid.
    for (const char* bad : {"{countOfMaxProcessingTasks: 2, timeoutInSeconds: 10}", "1, 2"}) {
        testing::internal::CaptureStderr();
        eval(std::string("var broken = new jsb.Downloader(") + bad + ");");
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find("wrong number of arguments: "), std::string::npos) << bad << ": " << printed;
        testing::internal::CaptureStderr();
        eval("broken.createDownloadFileTask(BASE + 'x', W + 'x');");
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid Native Object"), std::string::npos);
    }

    struct Case {
        const char* script;
        bool ok;
        uint32_t count;
        uint32_t timeout;
        const char* suffix;
    };
    // Conversion needs all three fields, each of the right type; a count given as '2' fails, as
    // does a missing field.
    const Case cases[] = {
        {"({countOfMaxProcessingTasks: 2, timeoutInSeconds: 10, tempFileNameSuffix: '.x'})", true, 2, 10, ".x"},
        {"({countOfMaxProcessingTasks: 2, timeoutInSeconds: 10})", false, 0, 0, ""},
        {"({countOfMaxProcessingTasks: '2', timeoutInSeconds: 10, tempFileNameSuffix: '.x'})", false, 0, 0, ""},
        {"({timeoutInSeconds: 10, tempFileNameSuffix: '.x'})", false, 0, 0, ""},
    };
    // On failure, the hints are expected at 0, 0 and empty even when some fields were present, so
    // nothing partial is kept.
    for (const Case& c : cases) {
        engine::network::DownloaderHints hints;
        EXPECT_EQ(seval_to_DownloaderHints(eval(c.script), &hints), c.ok) << c.script;
        EXPECT_EQ(hints.countOfMaxProcessingTasks, c.count) << c.script;
        EXPECT_EQ(hints.timeoutInSeconds, c.timeout) << c.script;
        EXPECT_EQ(hints.tempFileNameSuffix, c.suffix) << c.script;
    }
    engine::network::DownloaderHints hints;
    // A non-object value is refused outright.
    EXPECT_FALSE(seval_to_DownloaderHints(se::Value(3), &hints));
}

// ---------------------------------------------------------------------------------------------
// jsb.AssetsManager, jsb.EventAssetsManager, jsb.Manifest

TEST_F(NetworkScriptTest, AnUpdateFromScriptWithItsEventsAndAssetRecords) {
    // Every event records its accessors and whether it and `this` point back to `am`; the verify
    // callback records the asset's fields and whether the path lies under the staging directory.
    eval(R"(
        var events = [], verified = [];
        var am = new jsb.AssetsManager('project.manifest', 'hot');
        am.setEventCallback(function (e) {
            events.push({code: e.getEventCode(), id: e.getAssetId(), message: e.getMessage(),
                         percent: e.getPercent(), byFile: e.getPercentByFile(), files: e.getTotalFiles(),
                         done: e.getDownloadedFiles(), same: e.getAssetsManagerEx() === am, self: this === am});
        });
        am.setVerifyCallback(function (path, asset) {
            verified.push(asset.path + ' ' + asset.md5.length + ' ' + asset.compressed + ' ' + asset.size + ' ' +
                          asset.downloadState + ' ' + (path === am.getStoragePath().replace('hot/', 'hot_temp/') + asset.path));
            return true;
        });
        am.update();
    )");
    // The run ends on code 8 or 9; this update must end on 8.
    ASSERT_TRUE(pumpUntilScript("events.length > 0 && [8, 9].indexOf(events[events.length - 1].code) >= 0"));
    EXPECT_EQ(evalNumber("events[events.length - 1].code"), 8);
    EXPECT_TRUE(evalBool("events.every(function (e) { return e.same && e.self; })"));
    EXPECT_TRUE(evalBool("events.every(function (e) { return e.percent >= 0 && e.percent <= 1 && e.byFile >= 0 && e.byFile <= 1; })"));
    EXPECT_EQ(evalNumber("am.getState()"), 12);
    // The storage name 'hot' is resolved under the writable path.
    EXPECT_EQ(evalString("am.getStoragePath()"), tree.path("writable/hot/"));
    EXPECT_EQ(evalString("am.getLocalManifest().getVersion()"), "2.0.0");
    // Four files in all, matching the four verified records below.
    EXPECT_EQ(evalNumber("am.getTotalFiles()"), 4);
    EXPECT_EQ(evalNumber("am.getDownloadedFiles()"), 4);
    // Sorted records: path, md5 length (32 hex characters), compressed, size, downloadState, path
    // check. Only pack.zip is compressed, and its size is read from the served file.
    EXPECT_EQ(evalString("verified.sort().join(';')"),
              "pack.zip 32 true " + std::to_string(hutest::readFile(trees->root() + "v2/pack.zip").size()) +
                  " 1 true;res/a.txt 32 false 5000 1 true;res/c.txt 32 false 307200 1 true;src/game.js 32 false 24 1 true");
}

// Script results that are not booleans are taken as "no".
TEST_F(NetworkScriptTest, ScriptResultsThatAreNotAnswersCountAsNo) {
    // A verify callback that returns nothing: every asset fails its check.
    eval(R"(
        var codes = [], failures = [];
        var am = new jsb.AssetsManager('project.manifest', 'hot');
        am.setEventCallback(function (e) {
            codes.push(e.getEventCode());
            if (e.getEventCode() === 7) failures.push(e.getMessage());
        });
        am.setVerifyCallback(function (path, asset) {});
        am.update();
    )");
    // Waits for either end code; failed verification must end on 9.
    ASSERT_TRUE(pumpUntilScript("codes.indexOf(8) >= 0 || codes.indexOf(9) >= 0"));
    EXPECT_TRUE(evalBool("codes.indexOf(9) >= 0"));
    EXPECT_EQ(evalString("failures.join(';')"),
              "Asset file verification failed after downloaded;Asset file verification failed after downloaded;"
              "Asset file verification failed after downloaded;Asset file verification failed after downloaded");

    // A compare handle that returns a string compares as equal: the newer remote version is taken
    // for the same one.
    testing::internal::CaptureStderr();
    // A string from the compare handle cannot be converted to int: an error is printed and the
    // versions count as equal. Capture starts before eval because the line is printed during the
    // check.
    eval(R"(
        var checked = [];
        var other = new jsb.AssetsManager('project.manifest', 'other', function (a, b) { return 'newer'; });
        other.setEventCallback(function (e) { checked.push(e.getEventCode()); });
        other.checkUpdate();
    )");
    // Ends on either 3 or 4; the string result must lead to 4.
    ASSERT_TRUE(pumpUntilScript("checked.indexOf(3) >= 0 || checked.indexOf(4) >= 0"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("lambda function : Error processing return value with type int"),
              std::string::npos);
    EXPECT_TRUE(evalBool("checked.indexOf(4) >= 0"));
}

TEST_F(NetworkScriptTest, ManifestsFromScripts) {
    // A manifest parsed from a JSON string with root 'R/'; `e` is empty and `f` reads the built-in
    // file.
    eval(R"(
        var m = new jsb.Manifest('{"version": "1.2", "packageUrl": "http://p", "remoteManifestUrl": "http://m",' +
                                 ' "remoteVersionUrl": "http://v", "searchPaths": ["a", "b"]}', 'R/');
        var e = new jsb.Manifest();
        var f = new jsb.Manifest('project.manifest');
    )");
    EXPECT_TRUE(evalBool("m.isLoaded() && m.isVersionLoaded() && !m.isUpdating()"));
    // The package URL gains a trailing slash, and search paths come out as the root, then the
    // listed paths in reverse, each prefixed and slash-terminated: ["a","b"] gives R/,R/b/,R/a/.
    EXPECT_EQ(evalString("[m.getVersion(), m.getPackageUrl(), m.getManifestFileUrl(), m.getVersionFileUrl(), "
                         "m.getManifestRoot(), m.getSearchPaths().join(',')].join('|')"),
              "1.2|http://p/|http://m|http://v|R/|R/,R/b/,R/a/");
    eval("m.setUpdating(true);");
    EXPECT_TRUE(evalBool("m.isUpdating()"));
    EXPECT_FALSE(evalBool("e.isLoaded()"));
    EXPECT_EQ(evalString("f.getVersion()"), "1.0.0");
    eval("e.parseFile('project.manifest');");
    EXPECT_TRUE(evalBool("e.isLoaded()"));
    // A manager takes a manifest object and a storage path.
    eval("var am = new jsb.AssetsManager('', 'hot'); var loaded = am.loadLocalManifest(e, 'hot2');");
    // State 1 after a successful local load; the static create below reaches the same state.
    EXPECT_TRUE(evalBool("loaded && am.getState() === 1 && am.getLocalManifest().getVersion() === '1.0.0'"));
    EXPECT_EQ(evalString("am.getStoragePath()"), tree.path("writable/hot2/"));
    EXPECT_TRUE(evalBool("new jsb.EventAssetsManager('name', am, 3).getEventCode() === 3"));
    EXPECT_TRUE(evalBool("jsb.AssetsManager.create('project.manifest', 'hot3').getState() === 1"));
}

// ---------------------------------------------------------------------------------------------
// Lifetimes

TEST_F(NetworkScriptTest, EventsAndManagersOutliveTheirScriptObjectsSafely) {
    // An event kept after its manager's script object was collected.
    eval(R"(
        var kept = null;
        var am = new jsb.AssetsManager('project.manifest', 'hot');
        am.setEventCallback(function (e) { if (!kept) kept = e; });
        am.checkUpdate();
    )");
    // Keeps the first event the manager sends.
    ASSERT_TRUE(pumpUntilScript("kept !== null"));
    eval("am = null;");
    collect();
    // Runs frames for 0.2 s so pending work reaches the collected manager's callbacks.
    pump([] { return false; }, 0.2);
    // The kept event still reaches the manager natively after the manager's script object was
    // collected.
    EXPECT_TRUE(evalBool("kept.getAssetsManagerEx().getState() >= 0 && kept.getPercent() >= 0"));

    // A callback whose receiver was collected runs without `this`; the manager goes on meanwhile
    // (the kept event holds it).
    eval(R"(
        var seen = [];
        function handler(e) {
            if (!kept) kept = e;
            seen.push(this && typeof this.getState === 'function' ? 'manager' : 'none');
        }
        kept = null;
        var second = new jsb.AssetsManager('project.manifest', 'second');
        second.setEventCallback(handler);
        second.update();
    )");
    ASSERT_TRUE(pumpUntilScript("seen.length > 0"));
    eval("second = null;");
    collect();
    // Once the manager's script object is collected, later events call the handler with no manager
    // as `this`.
    ASSERT_TRUE(pumpUntilScript("seen[seen.length - 1] === 'none'"));
    EXPECT_EQ(evalString("seen[0]"), "manager");
}

// Managers dropped at three points: inside an event callback, while an archive waits to unpack,
// and across an engine restart.
TEST_F(NetworkScriptTest, AManagerDroppedInsideItsCallbacksOrMidUpdate) {
    // Each manager reads the built-in manifest by its full path: one that lives on (its events hold
    // it) may install and put its storage first in the search paths.
    eval("var M = '" + tree.path("project.manifest") + "';");
    // Collected inside its own event callback.
    eval(R"(
        var am = new jsb.AssetsManager(M, 'first');
        var calls = 0;
        am.setEventCallback(function (e) { if (++calls === 2) { am = null; __jsb_gc__(); __jsb_gc__(); } });
        am.update();
    )");
    ASSERT_TRUE(pumpUntilScript("calls >= 2"));
    // Frames, a collection and more frames let any queued work run against the collected manager.
    pump([] { return false; }, 0.3);
    collect();
    pump([] { return false; }, 0.3);

    // Collected while an archive waits to be unpacked: the job finishes with nobody to report to.
    eval(R"(
        var unpacking = false;
        var am2 = new jsb.AssetsManager(M, 'hot');
        am2.setVerifyCallback(function (path, asset) {
            if (asset.compressed) { unpacking = true; am2 = null; __jsb_gc__(); __jsb_gc__(); }
            return true;
        });
        am2.update();
    )");
    // Set when the compressed asset is verified, just before its unpacking.
    ASSERT_TRUE(pumpUntilScript("unpacking"));
    // The staged archive disappearing shows the unpack job finished after its manager was
    // collected.
    ASSERT_TRUE(pump([&] { return !hutest::exists(stagingPath() + "pack.zip"); }));
    pump([] { return false; }, 0.3);

    // The engine restarted in the middle of an update.
    eval(R"(
        var started = false;
        var am3 = new jsb.AssetsManager(M, 'third');
        var codes3 = [];
        am3.setEventCallback(function (e) { codes3.push(e.getEventCode()); if (e.getEventCode() === 6) started = true; });
        am3.update();
    )");
    // On timeout, the codes received so far are printed.
    ASSERT_TRUE(pumpUntilScript("started")) << evalString("codes3.join()");
    // Stops the engine while the update is in progress.
    stopEngine();
    startEngine();
    // Frames after the restart let leftover work from the old engine run.
    pump([] { return false; }, 0.5);
    // The bindings are registered again in the new engine.
    EXPECT_TRUE(evalBool("typeof jsb.AssetsManager === 'function'"));
}

}  // namespace
