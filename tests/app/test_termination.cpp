// Ctrl+C, SIGTERM and SIGHUP end a run as closing its window does: through the app's termination
// path, with exit status 128 + the signal's number; a second Ctrl+C ends it at once. However a run
// ends, every process the host started (web processes, their sandbox, its X server) has ended and
// its private folders are gone by the moment its exit status is known: this test program takes in,
// as the processes' subreaper, everything a host leaves behind, and looks as soon as the host has
// exited, before taking its status.

#include <gtest/gtest.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/DesktopSupport.h"
#include "tests/app/GamehostProcess.h"

namespace {

using namespace desktoptest;

// A page that runs a script that never ends, telling the game just before it starts it. `then` runs
// in the game once told.
std::string busyPageBundle(const std::string& name, const std::string& then) {
    return makeBundle(name, R"(
        var web = jsb.WebView.create();
        web.setJavascriptInterfaceScheme('probe');
        web.setOnJSCallback(function (view, url) { console.log('page busy');)" + then + R"( });
        web.setOnDidFailLoading(function (view, url) { console.log('page failed ' + url); });
        web.setFrame(0, 0, 60, 60);
        web.setVisible(true);
        web.loadHTMLString("<html><body style='background:#f00'>page<script>setTimeout(function () {" +
                           " location.href = 'probe://spinning'; setTimeout(function () { for (;;) {} }, 0); }, 0);" +
                           "</script></body></html>", '');
        var frames = 0;
        requestAnimationFrame(function step() { ++frames; requestAnimationFrame(step); });
    )");
}

struct Process {
    pid_t pid = 0, parent = 0;
    char state = 0;
    std::string name;
};

std::vector<Process> processes() {
    std::vector<Process> all;
    DIR* entries = opendir("/proc");
    if (!entries) return all;
    while (dirent* entry = readdir(entries)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in("/proc/" + pid + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        Process p;
        p.pid = static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
        p.name = text.substr(open + 1, close - open - 1);
        long parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %ld", &p.state, &parent) != 2) continue;
        p.parent = static_cast<pid_t>(parent);
        all.push_back(p);
    }
    closedir(entries);
    return all;
}

// The names of the live processes below `root`.
std::vector<std::string> descendantsOf(pid_t root, pid_t except = -1) {
    const std::vector<Process> all = processes();
    std::vector<pid_t> below = {root};
    std::vector<std::string> names;
    for (size_t next = 0; next < below.size(); ++next) {
        for (const Process& p : all) {
            if (p.parent != below[next] || p.pid == except) continue;
            below.push_back(p.pid);
            if (p.state != 'Z') names.push_back(p.name + " (" + std::to_string(p.pid) + ")");
        }
    }
    return names;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += item + "\n";
    return text;
}

// What is left of a host at the moment its exit status is known.
struct Remains {
    bool exited = false;      // by exit (not killed by a signal)
    int status = -1;          // its exit status
    std::vector<std::string> processes;
    std::vector<std::string> folders;  // private folders of the engine in `tmp`
    bool lockLeft = false;    // the X lock file naming the host
};

class TerminationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

    std::unique_ptr<HostProcess> launch(const std::string& bundle, const std::string& name,
                                        std::vector<std::string> extra = {}, std::vector<std::string> environment = {}) {
        _tmp = gamehosttest::tempDir(name + "_tmp");
        std::vector<std::string> arguments = {"run", bundle, "--size", "60x60", "--scale", "1", "--frames", "100000"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // The engine's private folder goes to the temporary folder.
        environment.push_back("TMPDIR=" + _tmp);
        environment.push_back("XDG_RUNTIME_DIR=");
        return std::make_unique<HostProcess>(arguments, environment);
    }

    // Waits for the host to exit and looks at once; then takes its status, and ends and reaps what
    // it left. `spare`: a process of the test's own (a desktop's X server).
    Remains remainsAtExit(HostProcess& host, pid_t spare = -1) {
        Remains remains;
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, host.pid(), 0));
        pollfd p{pidfd, POLLIN, 0};
        const bool ended = pidfd >= 0 && poll(&p, 1, static_cast<int>(kWait.count() * 1000)) == 1;
        if (pidfd >= 0) close(pidfd);
        EXPECT_TRUE(ended) << "the host did not exit\n" << host.output();
        // Whatever the host left behind has come to this process.
        remains.processes = descendantsOf(getpid(), spare);
        if (DIR* entries = opendir(_tmp.c_str())) {
            while (dirent* entry = readdir(entries))
                if (std::string(entry->d_name).rfind("gamehost-web-", 0) == 0) remains.folders.push_back(entry->d_name);
            closedir(entries);
        }
        remains.lockLeft = lockNaming(host.pid());
        for (const Process& left : processes())
            if (left.parent == getpid() && left.pid != spare && left.state != 'Z') kill(left.pid, SIGKILL);
        host.waitExit();
        remains.exited = WIFEXITED(host.rawStatus());
        remains.status = WIFEXITED(host.rawStatus()) ? WEXITSTATUS(host.rawStatus()) : -1;
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return remains;
    }

    static bool lockNaming(pid_t pid) {
        bool found = false;
        if (DIR* entries = opendir("/tmp")) {
            while (dirent* entry = readdir(entries)) {
                const std::string name = entry->d_name;
                if (name.rfind(".X", 0) != 0 || name.size() < 7 || name.compare(name.size() - 5, 5, "-lock") != 0) continue;
                std::ifstream in("/tmp/" + name);
                long holder = 0;
                found = found || ((in >> holder) && holder == pid);
            }
            closedir(entries);
        }
        return found;
    }

    void expectNothingLeft(const Remains& remains, int status, const std::string& output) {
        EXPECT_TRUE(remains.exited) << output;
        EXPECT_EQ(remains.status, status) << output;
        EXPECT_TRUE(remains.processes.empty()) << "still running as the host exited:\n" << joined(remains.processes);
        EXPECT_TRUE(remains.folders.empty()) << "left behind: " << joined(remains.folders);
        EXPECT_FALSE(remains.lockLeft) << "the X lock file naming the host is left";
    }

    // Waits for the host's page to be busy; its processes are running then.
    void waitForBusyPage(HostProcess& host) {
        ASSERT_NE(host.waitFor("JS: page busy"), std::string::npos) << host.output();
        const std::vector<std::string> running = descendantsOf(host.pid());
        EXPECT_NE(joined(running).find("WebKitWebProces"), std::string::npos) << joined(running);
    }

    std::string _tmp;
};

}  // namespace

TEST_F(TerminationTest, EachSignalEndsARunWithABusyPageThroughItsTerminationPath) {
    const std::string bundle = busyPageBundle("termination_busy", "");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        auto host = launch(bundle, "termination_signal_" + std::to_string(signal));
        waitForBusyPage(*host);
        kill(host->pid(), signal);
        const Remains remains = remainsAtExit(*host);
        expectNothingLeft(remains, 128 + signal, host->output());
        // The app's termination ran: the script engine was cleaned up, no screenshot was asked for
        // and no failure is said.
        EXPECT_NE(host->output().find("ScriptEngine::cleanup end"), std::string::npos) << host->output();
        EXPECT_EQ(host->output().find("timed out"), std::string::npos) << host->output();
    }
}

TEST_F(TerminationTest, CtrlCAtTheTerminalEndsAWindowRunWithABusyPageCleanly) {
    if (!xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    std::unique_ptr<PrivateX> x = PrivateX::start(400, 400);
    ASSERT_NE(x, nullptr) << "Xvfb did not start";
    const std::string bundle = busyPageBundle("termination_window", "");
    auto host = launch(bundle, "termination_window", {"--window"}, {"DISPLAY=" + x->name()});
    waitForBusyPage(*host);
    // The terminal signals the whole job: the host and every process of its group.
    kill(-host->pid(), SIGINT);
    const Remains remains = remainsAtExit(*host, x->pid());
    expectNothingLeft(remains, 128 + SIGINT, host->output());
    EXPECT_NE(host->output().find("ScriptEngine::cleanup end"), std::string::npos) << host->output();
}

TEST_F(TerminationTest, ARunTheScriptsCloseWithABusyPageLeavesNothingBehind) {
    const std::string bundle = busyPageBundle("termination_close", "; var at = frames + 5; "
                                              "requestAnimationFrame(function wait() { if (frames >= at) close(); "
                                              "else requestAnimationFrame(wait); });");
    auto host = launch(bundle, "termination_close");
    waitForBusyPage(*host);
    const Remains remains = remainsAtExit(*host);
    expectNothingLeft(remains, 0, host->output());
    EXPECT_NE(host->output().find("closed by the scripts"), std::string::npos) << host->output();
}

TEST_F(TerminationTest, ASecondCtrlCEndsARunStuckInAScriptAtOnce) {
    // The game's frame never returns once the page is busy: the run cannot end its own way.
    const std::string bundle = busyPageBundle(
        "termination_stuck", "; requestAnimationFrame(function () { console.log('game stuck'); for (;;) {} });");
    auto host = launch(bundle, "termination_stuck");
    waitForBusyPage(*host);
    ASSERT_NE(host->waitFor("JS: game stuck"), std::string::npos) << host->output();
    kill(-host->pid(), SIGINT);
    ASSERT_NE(host->waitFor("gamehost: SIGINT: the run ends"), std::string::npos) << host->output();
    kill(-host->pid(), SIGINT);
    const Remains remains = remainsAtExit(*host);
    expectNothingLeft(remains, 128 + SIGINT, host->output());
    EXPECT_NE(host->output().find("gamehost: SIGINT again: ending at once"), std::string::npos) << host->output();
}
