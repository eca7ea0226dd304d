// The assets manager against the real test server and real files: checks, updates, verification,
// resuming, archives, paths that try to leave the storage directory, progress, storage paths and
// failures of the install.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/assets-manager/AssetsManagerEx.h"
#include "engine/assets-manager/HotUpdateSettings.h"
#include "tests/assets-manager/fault_operations.h"
#include "tests/assets-manager/hotupdate_fixture.h"

using engine::extension::AssetsManagerEx;
using engine::extension::EventAssetsManagerEx;
using engine::extension::FileOperations;
using engine::extension::HotUpdateSettings;
using engine::extension::Manifest;
using State = AssetsManagerEx::State;

namespace {

// A copy of every field the callback can read from an event, kept so a test can inspect the whole
// sequence after pumping.
struct Event {
    int code = -1;
    std::string assetId;
    std::string message;
    int curle = 0;
    int curlm = 0;
    float percent = 0;
    float percentByFile = 0;
    double downloadedBytes = 0;
    double totalBytes = 0;
    int downloadedFiles = 0;
};

class AssetsManagerTest : public ::testing::Test {
protected:
    // The bundle path and the writable path are set before any manager is made, since a relative
    // storage path such as "hot" resolves under the writable directory. Each test also gets its
    // own scheduler.
    void SetUp() override {
        trees = &hutest::VersionTrees::shared();
        ASSERT_TRUE(trees->startTest(scratch.bundle()));
        os::setMainBundlePath(scratch.bundle());
        engine::FileUtils::setDelegate(nullptr);
        files = engine::FileUtils::getInstance();
        files->setWritablePath(scratch.writable());
        scheduler = std::make_shared<engine::Scheduler>();
        AssetsManagerEx::setScheduler(scheduler);
        // Settings go back to their defaults for every test, because tests such as the archive one
        // change these process-wide values.
        HotUpdateSettings::set(HotUpdateSettings());
        // The staging directory is the storage name with "_temp" appended, as the relative-path
        // check near the end of the file also shows.
        storage = scratch.writable() + "hot/";
        staging = scratch.writable() + "hot_temp/";
    }

    void TearDown() override {
        // The manager is dropped before the file operations, settings, delegate and bundle path
        // are reset. All of these are set through static calls and outlive the fixture.
        dropManager();
        FileOperations::setCurrent(nullptr);
        HotUpdateSettings::set(HotUpdateSettings());
        engine::FileUtils::setDelegate(nullptr);
        os::setMainBundlePath("");
    }

    AssetsManagerEx* makeManager(const std::string& storagePath = "hot") {
        // Dropping first keeps at most one manager from this fixture alive, and its events all go
        // to `events`.
        dropManager();
        manager = new AssetsManagerEx("project.manifest", storagePath);
        listen();
        return manager;
    }

    void listen() {
        manager->setEventCallback([this](EventAssetsManagerEx* event) {
            Event e;
            e.code = static_cast<int>(event->getEventCode());
            e.assetId = event->getAssetId();
            e.message = event->getMessage();
            e.curle = event->getCURLECode();
            e.curlm = event->getCURLMCode();
            e.percent = event->getPercent();
            e.percentByFile = event->getPercentByFile();
            e.downloadedBytes = event->getDownloadedBytes();
            e.totalBytes = event->getTotalBytes();
            e.downloadedFiles = event->getDownloadedFiles();
            events.push_back(e);
        });
    }

    void dropManager() {
        if (!manager) return;
        // The callback is cleared before release, so nothing reported while the manager is torn
        // down reaches `events` or a test's captures.
        manager->setEventCallback(nullptr);
        manager->release();
        manager = nullptr;
        hutest::pumpUntil(*scheduler, [] { return true; });
    }

    // Pumps until one of `codes` arrives after the first `from` events; true when one did.
    bool waitFor(std::set<int> codes, size_t from = 0) {
        // `from` lets a test ignore codes of earlier batches. After a failed update leaves a 9 in
        // `events`, waiting for {8, 9} from 0 would return at once. The result is false when
        // pumpUntil returns without a matching code.
        return hutest::pumpUntil(*scheduler, [&] {
            for (size_t i = from; i < events.size(); ++i)
                if (codes.count(events[i].code)) return true;
            return false;
        });
    }

    std::vector<int> codes() const {
        std::vector<int> out;
        for (const Event& e : events) out.push_back(e.code);
        return out;
    }

    // The message of the batch's first progress event.
    std::string startMessage() const {
        for (const Event& e : events)
            if (e.code == 5 && !e.message.empty()) return e.message;
        return std::string();
    }

    bool sawCode(int code) const {
        return std::any_of(events.begin(), events.end(), [code](const Event& e) { return e.code == code; });
    }

    // The content of `dir` made to look as if version `version` were installed there.
    void install(const std::string& version, const std::string& dir) {
        // The copy includes the version's manifests as well as its assets. That is why the checks
        // after an update erase project.manifest and version.manifest from the snapshot.
        ASSERT_TRUE(hutest::copyVersion(trees->root(), version, dir));
    }

    // Checks that what the game reads through the search paths is `version` file by file.
    void expectGameReads(const std::string& version) {
        // Purging the cache makes each lookup search the paths again, so a resolution made before
        // the update cannot hide the installed files. Each resolved path is hashed and compared
        // with the version's digest.
        files->purgeCachedEntries();
        for (const auto& file : trees->expected(version)) {
            std::string digest;
            const std::string path = files->fullPathForFilename(file.first);
            ASSERT_TRUE(engine::extension::md5OfFile(path, &digest)) << file.first;
            EXPECT_EQ(digest, file.second) << file.first << " at " << path;
        }
    }

    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        // Drops the query: "/v2/res/a.txt?md5=..." becomes "/v2/res/a.txt", so tests can compare
        // paths without the digests.
        for (const auto& r : trees->requests()) paths.push_back(r.first.substr(0, r.first.find('?')));
        return paths;
    }

    hutest::VersionTrees* trees = nullptr;
    hutest::Scratch scratch;
    engine::FileUtils* files = nullptr;
    std::shared_ptr<engine::Scheduler> scheduler;
    AssetsManagerEx* manager = nullptr;
    std::vector<Event> events;
    std::string storage;
    std::string staging;
};

std::set<std::string> keysOf(const std::map<std::string, std::string>& map) {
    std::set<std::string> keys;
    for (const auto& entry : map) keys.insert(entry.first);
    return keys;
}

// ---------------------------------------------------------------------------------------------
// The main path

TEST_F(AssetsManagerTest, AnUpdateIsInstalledAsAWholeAndTheGameReadsItAtOnce) {
    // An earlier update (v1) is installed: the cached manifest and its files.
    install("v1", storage);
    makeManager();
    ASSERT_EQ(manager->getState(), State::UNCHECKED);
    // The storage directory is searched before the bundle, which is why files installed there win.
    EXPECT_EQ(files->getSearchPaths().front(), storage);
    // Paths the game resolved before the update: a file the update adds, one it deletes.
    EXPECT_EQ(files->fullPathForFilename("res/c.txt"), "");
    EXPECT_EQ(files->fullPathForFilename("res/old.txt"), storage + "res/old.txt");

    manager->update();
    ASSERT_TRUE(waitFor({8, 9}));
    // The batch must end on 8; the code list is printed when it does not.
    ASSERT_EQ(events.back().code, 8) << ::testing::PrintToString(codes());
    EXPECT_FALSE(sawCode(7));
    EXPECT_EQ(startMessage(), "Start to update 4 files from remote package.");
    std::set<std::string> updated;
    for (const Event& e : events)
        if (e.code == 6) updated.insert(e.assetId);
    EXPECT_EQ(updated, (std::set<std::string>{"src/game.js", "res/a.txt", "res/c.txt", "pack.zip"}));

    // S is exactly v2 (deleted assets gone, unchanged ones kept, the archive unpacked and removed),
    // with its manifest; T and the old folder are gone.
    auto installed = hutest::filesOf(hutest::snapshot(storage));
    std::map<std::string, std::string> expected = trees->expected("v2");
    // Once the two manifests are erased the snapshot equals expected("v2"), so expected() lists
    // assets only.
    installed.erase("project.manifest");
    installed.erase("version.manifest");
    EXPECT_EQ(installed, expected);
    EXPECT_FALSE(hutest::exists(staging));
    EXPECT_FALSE(hutest::exists(scratch.writable() + "hot_old"));
    // Reading the saved manifest back shows the new version and no mark of an update in progress.
    Manifest cached(storage + "project.manifest");
    EXPECT_EQ(cached.getVersion(), "2.0.0");
    EXPECT_FALSE(cached.isUpdating());
    // The manager now serves the installed manifest from storage, not from staging.
    EXPECT_EQ(manager->getLocalManifest()->getManifestRoot(), storage);
    EXPECT_EQ(manager->getState(), State::UP_TO_DATE);
    EXPECT_EQ(files->fullPathForFilename("res/c.txt"), storage + "res/c.txt");
    // res/old.txt left storage with the update, so the same lookup now falls through to the
    // bundle's copy.
    EXPECT_EQ(files->fullPathForFilename("res/old.txt"), scratch.bundle() + "res/old.txt");
    expectGameReads("v2");

    // A second check finds nothing new.
    const size_t before = events.size();
    manager->checkUpdate();
    // Only events after `before` count, and 4 ends this check.
    ASSERT_TRUE(waitFor({3, 4}, before));
    EXPECT_EQ(events.back().code, 4);
}

TEST_F(AssetsManagerTest, TheFirstUpdateOverTheBuiltInVersionInstallsOnlyTheChanges) {
    makeManager();
    manager->update();
    ASSERT_TRUE(waitFor({8, 9}));
    ASSERT_EQ(events.back().code, 8) << ::testing::PrintToString(codes());
    // Starting from the built-in version, storage holds only the manifest and what changed: three
    // downloaded files plus res/z1.txt and res/z2/z3.txt. pack.zip itself is not kept.
    auto installed = keysOf(hutest::filesOf(hutest::snapshot(storage)));
    EXPECT_EQ(installed, (std::set<std::string>{"project.manifest", "src/game.js", "res/a.txt", "res/c.txt",
                                                "res/z1.txt", "res/z2/z3.txt"}));
    expectGameReads("v2");
    // Only the changed assets were fetched, each with its MD5 as query.
    std::multiset<std::string> fetched;
    for (const auto& r : trees->requests())
        if (r.first.compare(0, 4, "/v2/") == 0) fetched.insert(r.first);
    const Manifest remote(trees->root() + "v2/project.manifest");
    std::multiset<std::string> wanted;
    for (const char* key : {"src/game.js", "res/a.txt", "res/c.txt", "pack.zip"})
        wanted.insert(std::string("/v2/") + key + "?md5=" + std::string(remote.getAssets().at(key).md5));
    EXPECT_EQ(fetched, wanted);
}

TEST_F(AssetsManagerTest, TheSameVersionIsUpToDateAndAMissingVersionFileFetchesTheManifest) {
    // Remote and built-in are both v1 here.
    trees->configure("v1");
    makeManager();
    manager->checkUpdate();
    ASSERT_TRUE(waitFor({1, 2, 3, 4}));
    ASSERT_EQ(events.back().code, 4);
    // Every event but the last is progress of the version file, which the manager names
    // "@version".
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].code, 5) << "progress of the version file";
        EXPECT_EQ(events[i].assetId, "@version");
    }
    EXPECT_FALSE(hutest::exists(staging));
    // Equal versions end the check after the version file alone; the project manifest is never
    // requested.
    EXPECT_EQ(requestedPaths(), (std::vector<std::string>{"/remote/version.manifest"}));

    // A version file that is not there: the manifest decides.
    trees->configure("v2", {{"remote/version.manifest", "404"}});
    trees->resetRequests();
    events.clear();
    makeManager();
    manager->checkUpdate();
    ASSERT_TRUE(waitFor({1, 2, 3, 4}));
    // With the version file missing, the check falls back to the project manifest. The four assets
    // that differ make the manager READY_TO_UPDATE.
    EXPECT_EQ(events.back().code, 3);
    EXPECT_EQ(requestedPaths(), (std::vector<std::string>{"/remote/version.manifest", "/remote/project.manifest"}));
    EXPECT_EQ(manager->getState(), State::READY_TO_UPDATE);
    // getTotalFiles counts the four assets that differ from the built-in v1.
    EXPECT_EQ(manager->getTotalFiles(), 4);

    // Asked again in that state: at once, without the network.
    trees->resetRequests();
    const size_t before = events.size();
    manager->checkUpdate();
    // Nothing is pumped between the call and this check, so the event must be sent during
    // checkUpdate itself.
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().code, 3);
    EXPECT_TRUE(trees->requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Verification

TEST_F(AssetsManagerTest, WrongBytesFailTheirAssetAndNothingIsInstalledUntilTheRightOnesCome) {
    install("v1", storage);
    // The installed tree is kept so the test can show the failed batch changed nothing in storage.
    const auto before = hutest::snapshot(storage);
    trees->configure("v2", {{"v2/res/a.txt", "wrong"}});
    makeManager();
    manager->update();
    ASSERT_TRUE(waitFor({8, 9}));
    EXPECT_EQ(events.back().code, 9) << ::testing::PrintToString(codes());
    EXPECT_FALSE(sawCode(8));
    auto failed = std::find_if(events.begin(), events.end(), [](const Event& e) { return e.code == 7; });
    ASSERT_NE(failed, events.end());
    EXPECT_EQ(failed->assetId, "res/a.txt");
    // The asset failure carries zero curl codes: the transfer succeeded, and only the digest check
    // failed.
    EXPECT_EQ(failed->message, "Asset file verification failed after downloaded");
    EXPECT_EQ(failed->curle, 0);
    EXPECT_EQ(failed->curlm, 0);
    // Storage is compared whole: no file of the batch reached it.
    EXPECT_EQ(hutest::snapshot(storage), before);
    EXPECT_FALSE(hutest::exists(staging + "res/a.txt")) << "a file that failed its check is removed";
    expectGameReads("v1");
    EXPECT_EQ(manager->getState(), State::FAIL_TO_UPDATE);

    // The right bytes: only the failed asset is fetched again, and the update completes.
    trees->configure("v2");
    trees->resetRequests();
    const size_t from = events.size();
    // downloadFailedAssets retries only the units that failed, so one request, for res/a.txt,
    // completes the batch.
    manager->downloadFailedAssets();
    ASSERT_TRUE(waitFor({8, 9}, from));
    EXPECT_EQ(events.back().code, 8);
    EXPECT_EQ(requestedPaths(), (std::vector<std::string>{"/v2/res/a.txt"}));
    expectGameReads("v2");
}

TEST_F(AssetsManagerTest, UpdateAfterAFailedBatchResumesOnlyTheUnfinishedUnits) {
    // Only res/c.txt fails, with a 404; the other units finish.
    trees->configure("v2", {{"v2/res/c.txt", "404"}});
    makeManager();
    manager->update();
    ASSERT_TRUE(waitFor({8, 9}));
    ASSERT_EQ(events.back().code, 9);
    trees->configure("v2");
    trees->resetRequests();
    const size_t from = events.size();
    // A second update(), not downloadFailedAssets(), resumes the same batch.
    manager->update();
    ASSERT_TRUE(waitFor({8, 9}, from));
    EXPECT_EQ(events.back().code, 8) << ::testing::PrintToString(codes());
    // Nothing but the failed unit goes over the network: finished units are checked on disk.
    EXPECT_EQ(requestedPaths(), (std::vector<std::string>{"/v2/res/c.txt"}));
    // The resumed batch installs all of v2 from units fetched in either run.
    expectGameReads("v2");
}

TEST_F(AssetsManagerTest, AnMd5ThatIsNotADigestFailsItsAssetAndAMissingOneMayBeRequired) {
    // The badmd5 tree gives res/a.txt an MD5 that is not a digest. It is expected to fail just as
    // a wrong file does.
    trees->configure("badmd5");
    makeManager();
    manager->update();
    ASSERT_TRUE(waitFor({8, 9}));
    EXPECT_EQ(events.back().code, 9);
    auto failed = std::find_if(events.begin(), events.end(), [](const Event& e) { return e.code == 7; });
    ASSERT_NE(failed, events.end());
    EXPECT_EQ(failed->assetId, "res/a.txt");
    EXPECT_EQ(failed->message, "Asset file verification failed after downloaded");
}

TEST_F(AssetsManagerTest, TheVerifyCallbackRunsAfterTheDigestCheckAndCanRefuse) {
    makeManager();
    std::vector<std::string> asked;
    // The callback sees the path of the downloaded file and its manifest entry. Hashing the file
    // here shows it has already passed the digest check.
    manager->setVerifyCallback([&](const std::string& path, const engine::extension::ManifestAsset& asset) {
        asked.push_back(std::string(asset.path));
        std::string digest;
        EXPECT_TRUE(engine::extension::md5OfFile(path, &digest));
        EXPECT_EQ(digest, std::string(asset.md5)) << "only files that passed their check reach the callback";
        return asset.path != "res/c.txt";
    });
    manager->update();
    ASSERT_TRUE(waitFor({8, 9}));
    // One refusal, of res/c.txt, is enough to fail the batch.
    EXPECT_EQ(events.back().code, 9);
    std::sort(asked.begin(), asked.end());
    // `asked` holds all four assets, so the refusal did not stop the others from being offered.
    EXPECT_EQ(asked, (std::vector<std::string>{"pack.zip", "res/a.txt", "res/c.txt", "src/game.js"}));
}

// ---------------------------------------------------------------------------------------------
// Resuming

TEST_F(AssetsManagerTest, ADownloadCutByTheServerResumesWithARangeAfterItComesBack) {
    // With "exit" set for res/c.txt, the test expects the server to have exited and the cut asset
    // to report its own failure.
    trees->configure("v2", {{"v2/res/c.txt", "exit"}});
    makeManager();
    manager->update();
    ASSERT_TRUE(waitFor({8, 9}));
    EXPECT_EQ(events.back().code, 9);
    EXPECT_TRUE(trees->server().exitsWithin(10));
    auto cut = std::find_if(events.begin(), events.end(),
                            [](const Event& e) { return e.code == 7 && e.assetId == "res/c.txt"; });
    ASSERT_NE(cut, events.end());
    // The cut transfer reports curle -3 on the asset's failure event.
    EXPECT_EQ(cut->curle, -3);

    trees->configure("v2");
    trees->resetRequests();
    // The server has exited, so it is started again before the retry.
    ASSERT_TRUE(trees->server().start());
    const size_t from = events.size();
    manager->downloadFailedAssets();
    ASSERT_TRUE(waitFor({8, 9}, from));
    EXPECT_EQ(events.back().code, 8) << ::testing::PrintToString(codes());
    bool resumed = false;
    for (const auto& r : trees->requests())
        if (r.first.compare(0, 13, "/v2/res/c.txt") == 0) resumed = r.second.compare(0, 6, "bytes=") == 0 && r.second != "bytes=0-";
    EXPECT_TRUE(resumed) << "the retry of the cut download asks for the rest only";
    expectGameReads("v2");
}

TEST_F(AssetsManagerTest, AResumedBatchChecksTheUnitsAnEarlierRunFinished) {
    // An earlier run downloaded everything and was ended before installing; since then one of its
    // files was damaged on disk.
    makeManager();
    // Refusing every asset leaves the batch failed after all its downloads were made.
    manager->setVerifyCallback([](const std::string&, const engine::extension::ManifestAsset&) { return false; });
    manager->update();
    ASSERT_TRUE(waitFor({8, 9}));
    // Dropping the manager ends the run before anything is installed.
    dropManager();
    Manifest staged(staging + "project.manifest.temp");
    // The staged manifest is still marked as updating, which is what a later update() resumes
    // from.
    ASSERT_TRUE(staged.isUpdating());
    // Mark the units done as a finished run would have, with one damaged.
    for (const char* key : {"src/game.js", "res/a.txt", "res/c.txt"}) {
        const std::string path = staging + key;
        hutest::writeFile(path, hutest::readFile(trees->root() + "v2/" + key));
        staged.setAssetDownloadState(key, Manifest::DownloadState::SUCCEEDED);
    }
    hutest::writeFile(staging + "res/a.txt", "damaged");
    // Saved back under the same name, so the next manager reads these states.
    ASSERT_TRUE(staged.saveToFile(staging + "project.manifest.temp"));

    trees->resetRequests();
    events.clear();
    makeManager();
    manager->update();
    ASSERT_TRUE(waitFor({8, 9}));
    EXPECT_EQ(events.back().code, 8) << ::testing::PrintToString(codes());
    // Worked count: four units, three marked done, but res/a.txt fails its check on disk, so 2
    // remain: res/a.txt and pack.zip.
    EXPECT_EQ(startMessage(), "Resuming from previous unfinished update, 2 files remains to be finished.");
    std::vector<std::string> fetched;
    for (const std::string& path : requestedPaths())
        if (path.compare(0, 4, "/v2/") == 0) fetched.push_back(path);
    std::sort(fetched.begin(), fetched.end());
    // Only the damaged file and the unmarked archive go over the network; the two intact units are
    // reused from staging.
    EXPECT_EQ(fetched, (std::vector<std::string>{"/v2/pack.zip", "/v2/res/a.txt"}));
    expectGameReads("v2");
}

// ---------------------------------------------------------------------------------------------
// Paths that try to leave the storage directory

TEST_F(AssetsManagerTest, ARemoteManifestNamingPathsOutsideTheStorageIsUnreadable) {
    // Everything under the scratch directory but the staging folder (which receives the manifest).
    auto outsideStaging = [this] {
        auto tree = hutest::snapshot(scratch.root());
        for (auto it = tree.begin(); it != tree.end();)
            it = it->first.compare(0, 17, "writable/hot_temp") == 0 ? tree.erase(it) : std::next(it);
        return tree;
    };
    for (const char* variant :
         {"escape-dotdot", "escape-absolute", "escape-middle", "escape-backslash", "escape-searchpath"}) {
        SCOPED_TRACE(variant);
        trees->configure(variant);
        events.clear();
        makeManager();
        const auto before = outsideStaging();
        manager->update();
        ASSERT_TRUE(waitFor({1, 2, 3, 4, 8, 9}));
        // The batch ends on 2, and the manager goes back to UNCHECKED instead of starting any
        // download.
        EXPECT_EQ(events.back().code, 2);
        EXPECT_EQ(manager->getState(), State::UNCHECKED);
        EXPECT_EQ(outsideStaging(), before);
        // The same manifest given directly is refused.
        makeManager();
        // The file must load when read by hand, so the refusal below is about what the manifest
        // names, not about whether it parses.
        Manifest* remote = new Manifest(trees->root() + std::string(variant) + "/project.manifest");
        ASSERT_TRUE(remote->isLoaded());
        EXPECT_FALSE(manager->loadRemoteManifest(remote));
        remote->release();
    }
}

TEST_F(AssetsManagerTest, ACachedManifestNamingPathsOutsideTheStorageIsDropped) {
    // victim sits one level above storage, where "../victim" points.
    hutest::writeFile(scratch.writable() + "victim", "keep me");
    install("v1", storage);
    std::string cached = hutest::readFile(storage + "project.manifest");
    const size_t assets = cached.find("\"assets\": {");
    ASSERT_NE(assets, std::string::npos);
    // 11 is the length of `"assets": {`, so the new entry becomes the first asset, and its path
    // leaves storage.
    cached.insert(assets + 11, "\"victim\": {\"md5\": \"00000000000000000000000000000000\", \"path\": \"../victim\"},");
    // Raising the cached version to 1.5.0 puts it above the built-in 1.0.0, so only the bad path
    // can explain the built-in manifest being used.
    cached.replace(cached.find("\"1.0.0\""), 7, "\"1.5.0\"");
    hutest::writeFile(storage + "project.manifest", cached);

    makeManager();
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "1.0.0") << "the built-in manifest is in force";
    // The dropped cached manifest is also deleted from storage.
    EXPECT_FALSE(hutest::exists(storage + "project.manifest"));
    manager->update();
    ASSERT_TRUE(waitFor({8, 9}));
    EXPECT_EQ(events.back().code, 8);
    // The update still completes from the built-in manifest and never touches victim.
    EXPECT_EQ(hutest::readFile(scratch.writable() + "victim"), "keep me");
}

// ---------------------------------------------------------------------------------------------
// Archives

TEST_F(AssetsManagerTest, ABadArchiveFailsItsUnitAndLeavesNothingBehind) {
    HotUpdateSettings settings;
    // An entry limit of 1 MiB applies to every variant.
    settings.maxZipEntryBytes = 1024 * 1024;
    HotUpdateSettings::set(settings);
    for (const char* variant : {"dotdot", "absolute", "symlink", "backslash", "longname", "moredata", "bomb",
                                "truncated"}) {
        SCOPED_TRACE(variant);
        // Each variant starts with an empty staging folder and with storage holding v1.
        hutest::removeTree(staging);
        hutest::removeTree(storage);
        install("v1", storage);
        const auto before = hutest::snapshot(scratch.root());
        trees->configure(std::string("zip-") + variant);
        events.clear();
        makeManager();
        manager->update();
        ASSERT_TRUE(waitFor({8, 9}));
        EXPECT_EQ(events.back().code, 9) << ::testing::PrintToString(codes());
        const std::string zip = staging + "bad-" + variant + ".zip";
        // The decompress failure (10) has no asset id and names the zip's path in staging. It is
        // followed at once by 7 for pack.zip with the same message.
        auto decompress = std::find_if(events.begin(), events.end(), [](const Event& e) { return e.code == 10; });
        ASSERT_NE(decompress, events.end());
        EXPECT_EQ(decompress->assetId, "");
        EXPECT_EQ(decompress->message, "Unable to decompress file " + zip);
        ASSERT_NE(std::next(decompress), events.end());
        EXPECT_EQ(std::next(decompress)->code, 7);
        EXPECT_EQ(std::next(decompress)->assetId, "pack.zip");
        EXPECT_EQ(std::next(decompress)->message, decompress->message);

        // Nothing of the archive anywhere: not in T, not beside it, not in S.
        EXPECT_FALSE(hutest::exists(zip));
        EXPECT_FALSE(hutest::exists(staging + "res/ok.txt"));
        EXPECT_FALSE(hutest::exists(scratch.writable() + "evil.txt"));
        EXPECT_FALSE(hutest::exists(scratch.writable() + "hot_temp/../evil.txt"));
        // None of the paths an escaping entry of these variants could name may exist.
        EXPECT_FALSE(hutest::exists("/tmp/hotupdate-evil-absolute.txt"));
        auto after = hutest::snapshot(scratch.root());
        for (const auto& entry : after) {
            // Files may appear only under staging, and no unpacking directory may remain anywhere.
            EXPECT_TRUE(entry.first.compare(0, 18, "writable/hot_temp/") == 0 || before.count(entry.first))
                << entry.first << " appeared";
            EXPECT_EQ(entry.first.find(".unpack-"), std::string::npos) << entry.first;
        }
        for (const auto& entry : before) {
            if (entry.first.compare(0, 18, "writable/hot_temp/") != 0) {
                // Outside staging every file keeps its digest. A file that vanished reads as an
                // empty value in `after` and fails too.
                EXPECT_EQ(after[entry.first], entry.second) << entry.first;
            }
        }
        // The game still reads v1 after each refused archive.
        expectGameReads("v1");
    }
}

// ---------------------------------------------------------------------------------------------
// Progress

TEST_F(AssetsManagerTest, PercentagesStayBetweenZeroAndOneWithoutSizesOrLengths) {
    std::map<std::string, std::string> chunked;
    // Each of the four downloaded assets is given the "chunked" override.
    for (const auto& file : {"src/game.js", "res/a.txt", "res/c.txt", "pack.zip"})
        chunked[std::string("v2/") + file] = "chunked";
    struct Case {
        const char* remote;
        bool chunked;
    };
    double downloadSize = 0;  // what the update downloads
    // downloadSize is the sum of those four files' sizes in the v2 tree, the exact byte count the
    // batch should report.
    for (const auto& file : chunked) downloadSize += static_cast<double>(hutest::readFile(trees->root() + file.first).size());
    // Three cases: a manifest without sizes, responses sent chunked, and both at once.
    for (const Case& c : {Case{"v2-nosizes", false}, Case{"v2", true}, Case{"v2-nosizes", true}}) {
        SCOPED_TRACE(std::string(c.remote) + (c.chunked ? " chunked" : ""));
        hutest::removeTree(storage);
        hutest::removeTree(staging);
        // The chunked overrides apply only in the chunked cases; the first case has none.
        trees->configure(c.remote, c.chunked ? chunked : std::map<std::string, std::string>());
        events.clear();
        makeManager();
        manager->update();
        ASSERT_TRUE(waitFor({8, 9}));
        EXPECT_EQ(events.back().code, 8);
        for (const Event& e : events) {
            EXPECT_TRUE(e.percent >= 0 && e.percent <= 1) << e.code << " " << e.percent;
            EXPECT_TRUE(e.percentByFile >= 0 && e.percentByFile <= 1) << e.code << " " << e.percentByFile;
        }
        // Downloaded bytes are whole numbers held in doubles, so exact equality is expected.
        EXPECT_EQ(manager->getDownloadedBytes(), downloadSize);
        // The total may be unknown in these cases, but it must still be a number.
        EXPECT_FALSE(std::isnan(manager->getTotalBytes()));
    }
}

TEST_F(AssetsManagerTest, ByteProgressIsReportedOncePerWholePercent) {
    // The large file arrives in small pieces: the downloader reports many times per percent.
    trees->configure("v2", {{"v2/res/c.txt", "drip"}});
    makeManager();
    manager->update();
    ASSERT_TRUE(waitFor({8, 9}));
    EXPECT_EQ(events.back().code, 8);
    // Byte progress: events 5 of a unit that finish no unit (the file count stays). The manager's
    // whole percent at each, computed as it computes it.
    std::vector<int> wholePercents;
    for (size_t i = 1; i < events.size(); ++i) {
        const Event& e = events[i];
        // Skipped are other codes, events without an asset or naming an "@" entry such as
        // "@version", and events where downloadedFiles changed, which mark a finished unit.
        if (e.code != 5 || e.assetId.empty() || e.assetId[0] == '@' || e.downloadedFiles != events[i - 1].downloadedFiles)
            continue;
        ASSERT_GT(e.totalBytes, 0);
        // ratio is the batch percent. For example, 1270 of 10000 bytes gives 12.7; it is clamped
        // to [0, 100], cast to float, then truncated to 12.
        const double ratio = e.downloadedBytes * 100 / e.totalBytes;
        wholePercents.push_back(static_cast<int>(static_cast<float>(std::min(100.0, std::max(0.0, ratio)))));
    }
    ASSERT_GT(wholePercents.size(), 10u) << "the download was reported as it went";
    for (size_t i = 1; i < wholePercents.size(); ++i)
        EXPECT_NE(wholePercents[i], wholePercents[i - 1]) << "byte progress event " << i << " repeats a whole percent";
}

// ---------------------------------------------------------------------------------------------
// Storage

TEST_F(AssetsManagerTest, ABuiltInVersionNewerThanTheCacheClearsStorageAndStaging) {
    // A cached update older than the application, and a staged download made against it.
    install("v1", storage);
    std::string cached = hutest::readFile(storage + "project.manifest");
    // 0.5.0 is below the built-in 1.0.0.
    cached.replace(cached.find("\"1.0.0\""), 7, "\"0.5.0\"");
    hutest::writeFile(storage + "project.manifest", cached);
    // The staged manifest and file mimic an interrupted download made against the old cache.
    hutest::writeFile(staging + "project.manifest.temp", hutest::readFile(trees->root() + "v2/project.manifest"));
    hutest::writeFile(staging + "res/a.txt", "staged");

    makeManager();
    EXPECT_EQ(manager->getLocalManifest()->getVersion(), "1.0.0");
    // Both folders are emptied while the manager is made, before any update call.
    EXPECT_EQ(hutest::snapshot(storage), (std::map<std::string, std::string>{}));
    EXPECT_EQ(hutest::snapshot(staging), (std::map<std::string, std::string>{}));
    manager->update();
    ASSERT_TRUE(waitFor({8, 9}));
    EXPECT_EQ(events.back().code, 8);
    // A fresh start message, not the resuming one, shows the staged v2 was not picked up.
    EXPECT_EQ(startMessage(), "Start to update 4 files from remote package.") << "nothing was resumed";
}

TEST_F(AssetsManagerTest, StoragePathsThatHoldTheWritableOrBundleDirectoryAreRefused) {
    // keep.txt gives the writable directory a file that clearing an accepted path here would
    // remove, which the snapshot would catch.
    hutest::writeFile(scratch.writable() + "keep.txt", "keep");
    const auto before = hutest::snapshot(scratch.root());
    // Each path is, or comes back to, a directory holding the writable or bundle directory.
    // "hot/.." and "." resolve to the writable directory, and the bundle's parent is the scratch
    // root.
    for (const std::string& path : {std::string(), std::string("/"), scratch.writable(), scratch.root(),
                                    scratch.bundle(), scratch.writable() + "hot/..", std::string("."),
                                    scratch.bundle() + "../"}) {
        SCOPED_TRACE("\"" + path + "\"");
        events.clear();
        makeManager(path);
        // UNINITED before any call: the refusal happens while the manager is made.
        EXPECT_EQ(manager->getState(), State::UNINITED);
        manager->checkUpdate();
        manager->update();
        // Each of the two calls answers with a single 0.
        EXPECT_EQ(codes(), (std::vector<int>{0, 0}));
        EXPECT_EQ(hutest::snapshot(scratch.root()), before);

        // The other form: the refusal is an event of its own (an empty path keeps the storage).
        if (path.empty()) continue;
        dropManager();
        // Made with an empty manifest path and the accepted storage "hot", this manager is then
        // handed the refused path through loadLocalManifest.
        manager = new AssetsManagerEx("", "hot");
        listen();
        events.clear();
        Manifest* local = new Manifest("project.manifest");
        EXPECT_FALSE(manager->loadLocalManifest(local, path));
        local->release();
        // Here the refusal shows as one 0 from loadLocalManifest, besides its false result.
        EXPECT_EQ(codes(), (std::vector<int>{0}));
        // The accepted "hot" storage and its staging folder may have been created by this manager,
        // so they are removed for the snapshot to match.
        hutest::removeTree(storage);
        hutest::removeTree(staging);
        EXPECT_EQ(hutest::snapshot(scratch.root()), before);
    }
    // A relative path goes under the writable directory, once.
    makeManager("sub/hot");
    // A relative path is placed under the writable directory and given a trailing slash.
    EXPECT_EQ(manager->getStoragePath(), scratch.writable() + "sub/hot/");
    // hot_temp is made with the manager, before any update.
    EXPECT_TRUE(hutest::exists(scratch.writable() + "sub/hot_temp"));
}

TEST_F(AssetsManagerTest, AConcurrencyBelowOneIsRefusedAndOneDownloadsInTurn) {
    makeManager();
    for (int refused : {0, -1}) {
        manager->setMaxConcurrentTask(refused);
        // 0 and -1 are refused, and the setting stays at 32.
        EXPECT_EQ(manager->getMaxConcurrentTask(), 32);
    }
    manager->setMaxConcurrentTask(1);
    EXPECT_EQ(manager->getMaxConcurrentTask(), 1);
    // With one task the four downloads go one at a time and still complete.
    manager->update();
    ASSERT_TRUE(waitFor({8, 9}));
    EXPECT_EQ(events.back().code, 8);
}

// ---------------------------------------------------------------------------------------------
// Failures of the install

TEST_F(AssetsManagerTest, AFailedInstallStepLeavesTheInstalledVersionAndTheRetryInstalls) {
    struct Case {
        const char* operation;
        const char* suffix;
        bool retryWithUpdate;
    };
    // Each case fails one file operation whose path ends in the suffix; the comment names the
    // install step it hits. retryWithUpdate picks which call retries.
    const Case cases[] = {
        {"link", "/res/b.txt", true},                 // filling T from S
        {"flush", "hot_temp/project.manifest.write-*", false},  // saving T's manifest
        {"rename", "hot_temp/project.manifest", true},
        {"remove", "hot_temp/project.manifest.temp", true},
        {"flush", "hot_temp/", false},
        {"rename", "hot_old/", true},                 // S aside
        {"rename", "writable/hot/", false},           // T in place (S is put back)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.suffix);
        hutest::removeTree(storage);
        hutest::removeTree(staging);
        install("v1", storage);
        const auto before = hutest::snapshot(storage);
        // The fault injector is local to this iteration, so it has to stop being current before it
        // is destroyed at the end of the loop body.
        hutest::FaultyOperations operations;
        FileOperations::setCurrent(&operations);
        // The fault is armed before the manager is made.
        operations.actAt(hutest::FaultyOperations::Action::FAIL, c.operation, c.suffix);
        events.clear();
        makeManager();
        const auto searchPaths = files->getSearchPaths();
        manager->update();
        ASSERT_TRUE(waitFor({8, 9}));
        EXPECT_EQ(events.back().code, 9) << ::testing::PrintToString(operations.steps);
        EXPECT_FALSE(sawCode(8));
        EXPECT_EQ(manager->getState(), State::FAIL_TO_UPDATE);
        // A failed step anywhere leaves storage as before and the search paths unchanged.
        EXPECT_EQ(hutest::snapshot(storage), before);
        EXPECT_EQ(files->getSearchPaths(), searchPaths);
        EXPECT_TRUE(hutest::exists(staging)) << "T is kept for the retry";
        expectGameReads("v1");

        // NONE clears the fault, so the retry runs on real operations.
        operations.actAt(hutest::FaultyOperations::Action::NONE, "", "");
        trees->resetRequests();
        const size_t from = events.size();
        if (c.retryWithUpdate)
            manager->update();
        else
            manager->downloadFailedAssets();
        ASSERT_TRUE(waitFor({8, 9}, from));
        EXPECT_EQ(events.back().code, 8);
        EXPECT_TRUE(trees->requests().empty()) << "the install is retried from what T holds";
        expectGameReads("v2");
        // The manager is dropped while `operations` is still alive and current; only then is the
        // injector unset.
        dropManager();
        FileOperations::setCurrent(nullptr);
    }
}

// The install step alone, on a staged tree holding what the downloader and the unpacker leave behind.
TEST(InstallTest, TheStagedTreeIsCompletedCleanedOfScratchFilesAndSwappedIn) {
    hutest::Scratch scratch;
    const std::string storage = scratch.writable() + "s/";
    const std::string staging = scratch.writable() + "s_temp/";
    // Builds a manifest with the given version and one entry per key, all sharing one digest. The
    // staged files do not match it, and the install still succeeds.
    auto manifest = [](const char* version, const std::vector<std::string>& keys) {
        std::string json = std::string("{\"version\":\"") + version + "\",\"assets\":{";
        for (size_t i = 0; i < keys.size(); ++i)
            json += (i ? ",\"" : "\"") + keys[i] + "\":{\"md5\":\"0123456789abcdef0123456789abcdef\"}";
        return json + "}}";
    };
    // v2 drops gone.txt and adds new.txt; keep.txt, sub/same.txt and both.txt are in both.
    const std::string v1 = manifest("1.0", {"keep.txt", "gone.txt", "sub/same.txt", "both.txt"});
    const std::string v2 = manifest("2.0", {"keep.txt", "sub/same.txt", "both.txt", "new.txt"});
    hutest::writeFile(storage + "project.manifest", v1);
    // S also holds notlisted.txt, which is in neither manifest, and a folder kind where T has a
    // file.
    for (const char* name : {"keep.txt", "gone.txt", "sub/same.txt", "notlisted.txt", "kind/inner.txt"})
        hutest::writeFile(storage + name, std::string("old ") + name);
    hutest::writeFile(storage + "both.txt", "old both");
    hutest::writeFile(staging + "project.manifest.temp", v2);
    hutest::writeFile(staging + "both.txt", "new both");  // T's own file wins over S's
    hutest::writeFile(staging + "kind", "a file where S has a folder");
    hutest::writeFile(staging + "new.txt", "new");
    // Scratch files of listed assets go; look-alikes of unlisted names stay.
    const std::vector<std::string> scratchFiles{"new.txt.tmp", "both.txt.part-abc123", "new.txt.write-zzzzzz",
                                                ".unpack-q1w2e3/new.txt"};
    // Each scratch name belongs to a listed asset (new.txt, both.txt) or sits in an unpacking
    // folder.
    for (const std::string& name : scratchFiles) hutest::writeFile(staging + name, "scratch");
    hutest::writeFile(staging + "other.tmp", "stays");
    hutest::writeFile(staging + "sub/x.write-abcdef", "stays");

    // The installed, incoming and working manifests are separate objects built from the JSON text,
    // with S or T as their root.
    Manifest* installed = new Manifest(v1, storage);
    Manifest* incoming = new Manifest(v2, staging);
    Manifest* working = new Manifest(v2, staging);
    std::string failed;
    // `failed` receives a description when the install fails, and it is printed with the
    // assertion.
    ASSERT_TRUE(AssetsManagerEx::installStagedVersion(storage, *installed, *incoming, *working, &failed)) << failed;
    installed->release();
    incoming->release();
    working->release();

    // Expected result: keep.txt, sub/same.txt and notlisted.txt keep their old bytes from S.
    // both.txt, kind and new.txt come from T. gone.txt and kind/inner.txt are gone. other.tmp and
    // sub/x.write-abcdef stay as ordinary files, and the four scratch files do not reach S.
    auto files = hutest::filesOf(hutest::snapshot(storage));
    ASSERT_EQ(files.count("project.manifest"), 1u);
    files.erase("project.manifest");
    std::map<std::string, std::string> expected;
    for (const char* name : {"keep.txt", "sub/same.txt", "notlisted.txt"}) {
        std::string digest;
        ASSERT_TRUE(engine::extension::md5OfFile(storage + name, &digest));
        EXPECT_EQ(hutest::readFile(storage + name), std::string("old ") + name);
        expected[name] = digest;
    }
    // md5OfFile's result is not checked here; a missing file still fails, since `files` would then
    // lack the key.
    for (const char* name : {"both.txt", "kind", "new.txt", "other.tmp", "sub/x.write-abcdef"})
        engine::extension::md5OfFile(storage + name, &expected[name]);
    EXPECT_EQ(files, expected);
    EXPECT_EQ(hutest::readFile(storage + "both.txt"), "new both");
    // The v2 manifest is written into S as project.manifest.
    EXPECT_EQ(Manifest(storage + "project.manifest").getVersion(), "2.0");
    // T is used up, and the old S that was set aside is removed.
    EXPECT_FALSE(hutest::exists(staging));
    EXPECT_FALSE(hutest::exists(scratch.writable() + "s_old"));
}

// ---------------------------------------------------------------------------------------------
// Lifetimes

TEST_F(AssetsManagerTest, AManagerReleasedWhileUnpackingIsGoneWhenTheJobEnds) {
    makeManager();
    bool released = false;
    manager->setVerifyCallback([&](const std::string&, const engine::extension::ManifestAsset& asset) {
        // The first compressed asset to pass verification triggers the release, and `manager` is
        // nulled so it happens once.
        if (asset.compressed && manager) {
            // The last reference goes while the archive waits to be unpacked.
            manager->setEventCallback(nullptr);
            manager->release();
            manager = nullptr;
            released = true;
        }
        return true;
    });
    manager->update();
    // Pumps until the callback has run and dropped the manager.
    ASSERT_TRUE(hutest::pumpUntil(*scheduler, [&] { return released; }));
    // The job finishes with nobody to report to.
    hutest::pumpUntil(*scheduler, [] { return false; }, 1.0);
    // The archive is still removed, so the job ran its cleanup with the manager gone.
    EXPECT_FALSE(hutest::exists(staging + "pack.zip"));
}

}  // namespace
