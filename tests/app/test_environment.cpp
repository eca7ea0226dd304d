// The host's environment is changed only at launch, before any other thread runs: glibc's getenv
// walks the environment without a lock, and a setenv or unsetenv on another thread may free the
// array it walks (a web view's start did, and the GL driver's getenv on the engine thread read freed
// memory). Every change is seen through an interposed setenv, unsetenv, putenv and clearenv that
// records the process's thread count, on runs that start a web view, headless and in a window.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/DesktopSupport.h"
#include "tests/app/GamehostProcess.h"

namespace {

using namespace desktoptest;

// A bundle whose page loads and, once it has, closes the run.
std::string makePageBundle(const std::string& name) {
    return gamehosttest::makeBundle(name, R"(
        var web = jsb.WebView.create();
        web.setOnDidFinishLoading(function () { console.log('page finished'); close(); });
        web.setOnDidFailLoading(function (view, url) { console.log('page failed ' + url); close(); });
        web.setFrame(0, 0, 60, 60);
        web.setVisible(true);
        web.loadHTMLString('<html><body style="background:#f00">page</body></html>', '');
        requestAnimationFrame(function step() { requestAnimationFrame(step); });
    )");
}

struct Change {
    long pid = 0;
    int threads = 0;
    std::string call, name;
};

std::vector<Change> changesOf(const std::string& log, long pid) {
    std::vector<Change> changes;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Change change;
        fields >> change.pid >> change.threads >> change.call;
        std::getline(fields >> std::ws, change.name);
        if (change.pid == pid) changes.push_back(change);
    }
    return changes;
}

// The environment of a host watched by the interposer: its changes go to `log`.
std::vector<std::string> watchedEnvironment(const std::string& log) {
    // The interposer is loaded ahead of the sanitizer's runtime, which then must not insist on
    // coming first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" GAMEHOST_ENVIRONMENT_WATCH, "GAMEHOST_ENVIRONMENT_WATCH=" + log,
            "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"};
}

// Runs the host on the page bundle with `extra` arguments and environment; the changes the host
// process made to its environment, each with the threads it had then.
std::vector<Change> pageRunChanges(const std::string& name, std::vector<std::string> extra,
                                   std::vector<std::string> environment) {
    const std::string bundle = makePageBundle(name);
    const std::string log = gamehosttest::tempDir(name + "_log") + "/changes.txt";
    for (const std::string& entry : watchedEnvironment(log)) environment.push_back(entry);
    std::vector<std::string> arguments = {"run", bundle, "--size", "60x60", "--scale", "1", "--frames", "100000"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    HostProcess host(arguments, environment);
    const int status = host.waitExit();
    EXPECT_EQ(status, 0) << host.output();
    EXPECT_NE(host.output().find("JS: page finished"), std::string::npos) << host.output();
    // The page's process looks for no accessibility bus (and says nothing of one it cannot reach).
    EXPECT_EQ(host.output().find("a11y"), std::string::npos) << host.output();
    return changesOf(log, host.pid());
}

// Waits until `path` is there (it is moved into place whole); false when it did not come in time.
bool waitForFile(const std::string& path) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0) return false;
    inotify_add_watch(watch, path.substr(0, path.rfind('/')).c_str(), IN_MOVED_TO | IN_CREATE);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    bool there = false;
    while (!(there = access(path.c_str(), F_OK) == 0)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            if (read(watch, events, sizeof(events)) < 0) break;
        }
    }
    close(watch);
    return there;
}

std::string describe(const std::vector<Change>& changes) {
    std::string text;
    for (const Change& c : changes) text += c.call + " " + c.name + " with " + std::to_string(c.threads) + " threads\n";
    return text;
}

void expectOnlyAtLaunch(const std::vector<Change>& changes) {
    // The watch works: the launch's own changes are there, made by the one thread of the process.
    ASSERT_FALSE(changes.empty()) << "no change of the environment was seen at all";
    bool displaySet = false;
    std::vector<Change> late;
    for (const Change& c : changes) {
        if (c.threads != 1) late.push_back(c);
        displaySet = displaySet || (c.call == "setenv" && c.name == "DISPLAY");
    }
    EXPECT_TRUE(displaySet) << describe(changes);
    EXPECT_TRUE(late.empty()) << "changed while other threads ran:\n" << describe(late);
}

}  // namespace

TEST(ProcessEnvironmentTest, AHeadlessRunWithAWebViewChangesItsEnvironmentOnlyBeforeAnyOtherThread) {
    // A desktop startup notification to take out, and a session runtime folder to put back.
    const std::string runtime = gamehosttest::tempDir("environment_runtime");
    expectOnlyAtLaunch(pageRunChanges("environment_headless", {},
                                      {"DESKTOP_STARTUP_ID=gamehost-test", "XDG_RUNTIME_DIR=" + runtime}));
}

TEST(ProcessEnvironmentTest, AWindowRunWithAWebViewChangesItsEnvironmentOnlyBeforeAnyOtherThread) {
    if (!xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    std::unique_ptr<PrivateX> x = PrivateX::start(400, 400);
    ASSERT_NE(x, nullptr) << "Xvfb did not start";
    expectOnlyAtLaunch(pageRunChanges("environment_window", {"--window"},
                                      {"DISPLAY=" + x->name(), "DESKTOP_STARTUP_ID=gamehost-test"}));
}

TEST(ProcessEnvironmentTest, AURLOpensInTheDesktopSessionTheHostWasStartedIn) {
    // The desktop's opener stands in: it writes the environment it got, then its argument.
    const std::string bin = gamehosttest::tempDir("environment_opener_bin");
    const std::string seen = gamehosttest::tempDir("environment_opener") + "/seen.txt";
    gamehosttest::writeFile(bin + "/xdg-open", "#!/bin/sh\nenv > \"" + seen + ".part\"\necho \"url=$1\" >> \"" + seen +
                                                   ".part\"\nmv \"" + seen + ".part\" \"" + seen + "\"\n");
    chmod((bin + "/xdg-open").c_str(), 0755);
    // The page's engine has started when the URL is opened.
    const std::string bundle = gamehosttest::makeBundle("environment_opener_bundle", R"(
        var web = jsb.WebView.create();
        web.setOnDidFinishLoading(function () { jsb.openURL('https://example.com/a b'); close(); });
        web.setOnDidFailLoading(function (view, url) { console.log('page failed ' + url); close(); });
        web.loadHTMLString('<html><body>page</body></html>', '');
        requestAnimationFrame(function step() { requestAnimationFrame(step); });
    )");
    const char* path = std::getenv("PATH");
    HostProcess host({"run", bundle, "--size", "60x60", "--scale", "1", "--frames", "100000"},
                     {"PATH=" + bin + ":" + std::string(path ? path : "/usr/bin:/bin"), "DISPLAY=:4242",
                      "GAMEHOST_TEST_MARK=kept"});
    ASSERT_EQ(host.waitExit(), 0) << host.output();
    ASSERT_TRUE(waitForFile(seen)) << "the opener was not started\n" << host.output();
    std::ifstream in(seen);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("url=https://example.com/a b\n"), std::string::npos) << text;
    // The session as launched: the desktop's display, none of what the pages' processes are given.
    EXPECT_NE(text.find("\nDISPLAY=:4242\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nGAMEHOST_TEST_MARK=kept\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("NO_AT_BRIDGE"), std::string::npos) << text;
    EXPECT_EQ(text.find("WEBKIT_DISABLE_DMABUF_RENDERER"), std::string::npos) << text;
    EXPECT_EQ(text.find("WEBKIT_A11Y_BUS_ADDRESS"), std::string::npos) << text;
}
