// The host in a child process on a test bundle whose main.js drives the assets manager, restarts
// the script engine when the update is installed and then requires "src/game.js", which logs its
// version. The child is ended at each step of the install, or killed in the middle of a batch; the
// next start must find one whole version, and a resumed batch must fetch only what is unfinished.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <set>

#include "engine/assets-manager/AssetsManagerEx.h"
#include "tests/assets-manager/hotupdate_fixture.h"

using engine::extension::AssetsManagerEx;
using engine::extension::Manifest;

namespace {

const char* const kMainJs = R"(
var files = jsb.FileUtils.getInstance();
var config = JSON.parse(files.getStringFromFile('hotupdate-test.json') || '{}');
var manager = new jsb.AssetsManager('project.manifest', files.getWritablePath() + 'hot');
require('src/game.js');
if (config.tasks) manager.setMaxConcurrentTask(config.tasks);
manager.setEventCallback(function (event) {
    var code = event.getEventCode();
    console.log('hotupdate: event ' + code + ' ' + event.getAssetId());
    if (code === 8) {
        __restartVM();
    } else if (code === 0 || code === 1 || code === 2 || code === 4 || code === 9) {
        close();
    }
});
manager.update();
)";

struct ChildRun {
    int status = -1;
    std::string output;
};

// Runs the child host on `bundle`; `onLine` sees each line of its output and may ask for the child
// to be killed (SIGKILL) by returning true.
ChildRun runChild(const std::string& bundle, const std::string& writable, const std::vector<std::string>& environment,
                  const std::function<bool(const std::string&)>& onLine = nullptr) {
    int fds[2];
    ChildRun result;
    if (pipe(fds) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        setenv("ALSOFT_DRIVERS", "null", 1);
        setenv("GAMEHOST_SETTINGS", "/nonexistent/settings.conf", 1);
        for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
        std::vector<std::string> args = {HOTUPDATE_CHILD, "run", bundle, "--frames", "6000", "--size", "64x64",
                                         "--scale", "1", "--writable", writable};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string line;
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(400);
    for (;;) {
        pollfd poller{fds[0], POLLIN, 0};
        if (poll(&poller, 1, 200) <= 0) {
            if (std::chrono::steady_clock::now() > deadline && !killed) {
                kill(pid, SIGKILL);
                killed = true;
            }
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            result.output.push_back(buffer[i]);
            if (buffer[i] != '\n') {
                line.push_back(buffer[i]);
                continue;
            }
            if (!killed && onLine && onLine(line)) {
                kill(pid, SIGKILL);
                killed = true;
            }
            line.clear();
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

size_t find(const std::string& text, const std::string& part, size_t from = 0) { return text.find(part, from); }

class CrashRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        trees = &hutest::VersionTrees::shared();
        ASSERT_TRUE(trees->startTest(scratch.bundle()));
        hutest::writeFile(scratch.bundle() + "jsb-adapter/jsb-builtin.js", hutest::readFile(SAMPLE_ADAPTER));
        hutest::writeFile(scratch.bundle() + "project.json", "{\"serviceClassPath\": []}");
        hutest::writeFile(scratch.bundle() + "main.js", kMainJs);
        hutest::writeFile(scratch.bundle() + "hotupdate-test.json", "{}");
        storage = scratch.writable() + "hot/";
        staging = scratch.writable() + "hot_temp/";
    }

    void TearDown() override {
        engine::FileUtils::setDelegate(nullptr);
        os::setMainBundlePath("");
    }

    void resetStorage() {
        for (const char* dir : {"hot", "hot_temp", "hot_old"}) hutest::removeTree(scratch.writable() + dir);
    }

    // What this process finds on the storage path once a manager is made there (which repairs an
    // interrupted install): the version whose files S holds exactly, or "" when it is no version.
    std::string versionFoundAtStart() {
        os::setMainBundlePath(scratch.bundle());
        engine::FileUtils::setDelegate(nullptr);
        engine::FileUtils::getInstance()->setWritablePath(scratch.writable());
        auto scheduler = std::make_shared<engine::Scheduler>();
        AssetsManagerEx::setScheduler(scheduler);
        auto* manager = new AssetsManagerEx("project.manifest", "hot");
        const std::string version = manager->getLocalManifest()->getVersion();
        manager->release();
        hutest::pumpUntil(*scheduler, [] { return true; });
        EXPECT_FALSE(hutest::exists(scratch.writable() + "hot_old")) << "no old folder is left over";
        auto installed = hutest::filesOf(hutest::snapshot(storage));
        installed.erase("project.manifest");
        installed.erase("version.manifest");
        const std::map<std::string, std::string> versions = {{"v1", "1.0.0"}, {"v2", "2.0.0"}, {"v3", "3.0.0"}};
        for (const auto& candidate : versions)
            if (installed == trees->expected(candidate.first) && version == candidate.second) return candidate.first;
        return "";
    }

    hutest::VersionTrees* trees = nullptr;
    hutest::Scratch scratch;
    std::string storage;
    std::string staging;
};

TEST_F(CrashRecoveryTest, TheGameRestartsIntoTheUpdateItInstalled) {
    const std::string trace = scratch.root() + "trace.txt";
    ChildRun run = runChild(scratch.bundle(), scratch.writable(), {"HOTUPDATE_TRACE=" + trace});
    ASSERT_EQ(run.status, 0) << run.output;
    const size_t v1 = find(run.output, "JS: game v1");
    const size_t installed = find(run.output, "hotupdate: event 8", v1);
    const size_t v2 = find(run.output, "JS: game v2", installed);
    ASSERT_NE(v1, std::string::npos) << run.output;
    ASSERT_NE(installed, std::string::npos) << run.output;
    ASSERT_NE(v2, std::string::npos) << run.output;
    EXPECT_NE(find(run.output, "hotupdate: event 4", v2), std::string::npos) << "after the restart it is up to date";
    EXPECT_FALSE(hutest::exists(staging));
    // The game reads v2: from S where the update put a file, else from the bundle.
    for (const auto& file : trees->expected("v2")) {
        std::string digest;
        const std::string path = hutest::exists(storage + file.first) ? storage + file.first : scratch.bundle() + file.first;
        ASSERT_TRUE(engine::extension::md5OfFile(path, &digest)) << file.first;
        EXPECT_EQ(digest, file.second) << file.first;
    }
    // The steps the crash test ends the child at are all there.
    const std::string steps = hutest::readFile(trace);
    for (const char* step : {"flush " , "rename ", "remove "})
        EXPECT_NE(steps.find(step), std::string::npos) << step << " in\n" << steps;
}

TEST_F(CrashRecoveryTest, AChildEndedAtAnyInstallStepLeavesOneWholeVersion) {
    struct Case {
        const char* step;     // "<operation> <suffix>" (see hotupdate_child.cpp)
        const char* version;  // what the next start finds
        bool runAgain;        // run the host once more and see which game version it starts
    };
    const Case cases[] = {
        {"link /res/b.txt", "v1", true},
        {"flush hot_temp/project.manifest.write-*", "v1", false},
        {"rename hot_temp/project.manifest", "v1", false},
        {"remove hot_temp/project.manifest.temp", "v1", false},
        {"flush hot_temp/", "v1", false},
        {"rename hot_old/", "v1", false},
        {"rename writable/hot/", "v2", true},
        {"remove hot_old/", "v2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        resetStorage();
        ASSERT_TRUE(hutest::copyVersion(trees->root(), "v1", storage));  // v1 installed by an earlier update
        ChildRun run = runChild(scratch.bundle(), scratch.writable(), {std::string("HOTUPDATE_EXIT_AT=") + c.step});
        ASSERT_EQ(run.status, 70) << "the child did not reach the step\n" << run.output;
        EXPECT_EQ(versionFoundAtStart(), c.version);
        if (!c.runAgain) continue;
        run = runChild(scratch.bundle(), scratch.writable(), {});
        ASSERT_EQ(run.status, 0) << run.output;
        const size_t first = find(run.output, "JS: game v");
        ASSERT_NE(first, std::string::npos) << run.output;
        EXPECT_EQ(run.output.substr(first, 11), std::string("JS: game ") + c.version) << run.output;
        EXPECT_NE(find(run.output, "JS: game v2"), std::string::npos) << run.output;
        EXPECT_EQ(versionFoundAtStart(), "v2");
    }
}

TEST_F(CrashRecoveryTest, AChildKilledMidBatchLeavesV1AndTheNextRunFetchesOnlyWhatIsUnfinished) {
    // Some files are held by the server so that the batch is still running when the child is killed.
    std::map<std::string, std::string> holds;
    for (int i = 0; i < 5; ++i) holds["v3/many/f0" + std::to_string(i) + ".txt"] = "hold";
    trees->configure("v3", holds);
    hutest::writeFile(scratch.bundle() + "hotupdate-test.json", "{\"tasks\": 8}");
    int updated = 0;
    ChildRun run = runChild(scratch.bundle(), scratch.writable(), {}, [&updated](const std::string& line) {
        return line.find("hotupdate: event 6 ") != std::string::npos && ++updated >= 12;
    });
    ASSERT_EQ(run.status, 128 + SIGKILL) << run.output;
    EXPECT_EQ(hutest::snapshot(storage), (std::map<std::string, std::string>{})) << "nothing was installed";

    // What the killed run had recorded as done.
    Manifest staged(staging + "project.manifest.temp");
    ASSERT_TRUE(staged.isLoaded());
    ASSERT_TRUE(staged.isUpdating());
    std::set<std::string> done;
    for (const auto& asset : staged.getAssets())
        if (asset.second.downloadState == 2) done.insert(std::string(asset.second.path));
    EXPECT_FALSE(done.empty());

    trees->configure("v3");
    trees->resetRequests();
    hutest::writeFile(scratch.bundle() + "hotupdate-test.json", "{}");
    run = runChild(scratch.bundle(), scratch.writable(), {});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.substr(find(run.output, "JS: game v"), 11), "JS: game v1") << "the next run is v1";
    EXPECT_NE(find(run.output, "JS: game v3"), std::string::npos) << run.output;

    Manifest v1(scratch.bundle() + "project.manifest");
    Manifest v3(trees->root() + "v3/project.manifest");
    std::set<std::string> wanted;
    for (const auto& entry : v1.computeDiff(&v3))
        if (entry.second.type != Manifest::DiffType::DELETED && !done.count(std::string(entry.second.asset.path)))
            wanted.insert(std::string(entry.second.asset.path));
    std::set<std::string> fetched;
    for (const auto& request : trees->requests()) {
        const std::string path = request.first.substr(0, request.first.find('?'));
        if (path.compare(0, 4, "/v3/") == 0) fetched.insert(path.substr(4));
    }
    EXPECT_EQ(fetched, wanted);
}

}  // namespace
