// Ctrl+C, SIGTERM and SIGHUP end a run as closing its window does: through the app's termination
// path, with exit status 128 + the first signal's number; a second signal, or an ending that does
// not come within a few seconds, ends it at once. However a run ends, every process the host started
// (web processes, their sandbox, its X server) has ended and been reaped and its private folders are
// gone by the moment its exit status is known: this test program takes in, as the processes'
// subreaper, everything a host leaves behind (a process the host did not reap comes as a zombie),
// and looks as soon as the host has exited, before taking its status.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/DesktopSupport.h"
#include "tests/app/GamehostProcess.h"
#include "tests/app/ProcessTable.h"

namespace {

using namespace desktoptest;
using gamehosttest::Process;
using gamehosttest::processes;
using gamehosttest::processesBelow;
using gamehosttest::readProcFile;

// A page that runs a script that never ends, telling the game just before it starts it. `then` runs
// in the game once told. The game says when it creates the web view.
std::string busyPageBundle(const std::string& name, const std::string& then) {
    return makeBundle(name, R"(
        console.log('creating the web view');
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

// The names of the processes below `root` but those of `except`: the live ones, and with
// `zombies` also those that ended and were not reaped. The symbolizer that the sanitizers' runtime
// starts in a test build to name a stack's frames is not the host's: it ends as the host's end
// closes its pipe, and nobody reaps it.
std::vector<std::string> descendantsOf(pid_t root, const std::vector<pid_t>& except = {}, bool zombies = false) {
    std::vector<std::string> names;
    for (const Process& p : processesBelow(root, except)) {
        if (p.name == "llvm-symbolizer") continue;
        if (p.state != 'Z') names.push_back(p.name + " (" + std::to_string(p.pid) + ")");
        else if (zombies) names.push_back(p.name + " (" + std::to_string(p.pid) + ", ended, not reaped)");
    }
    return names;
}

// The signal as the host names it.
const char* signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "?";
    }
}

// The last line of the host's output.
std::string lastLine(std::string output) {
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output.substr(output.rfind('\n') + 1);
}

// Whether `line` is the host's line "gamehost: <frames> frames<how>".
bool isEnding(const std::string& line, const std::string& how) {
    const std::string tail = " frames" + how;
    return line.rfind("gamehost: ", 0) == 0 && line.size() > 10 + tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether GTK and GLib found nothing amiss on the way: none of their warnings or critical messages.
bool gtkFoundNothingAmiss(const std::string& output) {
    return output.find("-WARNING **") == std::string::npos && output.find("-CRITICAL **") == std::string::npos;
}

// A game whose frame never returns once the page is busy, and says so every millisecond meanwhile.
const char* const kStuckSaying =
    "; requestAnimationFrame(function () { for (;;) { var t = Date.now(); while (Date.now() === t) {} "
    "console.log('game stuck'); } });";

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
                                        std::vector<std::string> extra = {}, std::vector<std::string> environment = {},
                                        const rlimit* files = nullptr) {
        // A folder of its own for each run: what one leaves behind is not taken for another's.
        _tmp = gamehosttest::tempDir(name + "_tmp" + std::to_string(++_launches));
        clock_gettime(CLOCK_REALTIME, &_launchedAt);
        std::vector<std::string> arguments = {"run", bundle, "--size", "60x60", "--scale", "1", "--frames", "100000"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // The engine's private folder goes to the temporary folder.
        environment.push_back("TMPDIR=" + _tmp);
        environment.push_back("XDG_RUNTIME_DIR=");
        return std::make_unique<HostProcess>(arguments, environment, std::string(), files);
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
        // Whatever the host left behind has come to this process, also a process it started, ended
        // and did not reap (which would otherwise go on to the system's init).
        remains.processes = descendantsOf(getpid(), {host.pid(), spare}, true);
        if (DIR* entries = opendir(_tmp.c_str())) {
            while (dirent* entry = readdir(entries))
                if (std::string(entry->d_name).rfind("gamehost-web-", 0) == 0) remains.folders.push_back(entry->d_name);
            closedir(entries);
        }
        const std::string lock = lockNaming(host.pid(), _launchedAt);
        remains.lockLeft = !lock.empty();
        if (!lock.empty()) unlink(lock.c_str());
        for (const Process& left : processes())
            if (left.parent == getpid() && left.pid != spare && left.state != 'Z') kill(left.pid, SIGKILL);
        host.waitExit();
        remains.exited = WIFEXITED(host.rawStatus());
        remains.status = WIFEXITED(host.rawStatus()) ? WEXITSTATUS(host.rawStatus()) : -1;
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return remains;
    }

    // The X lock file naming `pid` made since `since` (empty when there is none): an older one names
    // a process that had the number before.
    static std::string lockNaming(pid_t pid, const timespec& since) {
        std::string found;
        if (DIR* entries = opendir("/tmp")) {
            while (dirent* entry = readdir(entries)) {
                const std::string name = entry->d_name;
                if (name.rfind(".X", 0) != 0 || name.size() < 7 || name.compare(name.size() - 5, 5, "-lock") != 0) continue;
                struct stat info {};
                if (stat(("/tmp/" + name).c_str(), &info) != 0 || info.st_mtim.tv_sec < since.tv_sec) continue;
                std::ifstream in("/tmp/" + name);
                long holder = 0;
                if ((in >> holder) && holder == pid) found = "/tmp/" + name;
            }
            closedir(entries);
        }
        return found;
    }

    void expectNothingLeft(const Remains& remains, int status, const std::string& output) {
        EXPECT_TRUE(remains.exited) << output;
        EXPECT_EQ(remains.status, status) << output;
        EXPECT_TRUE(remains.processes.empty()) << "still running as the host exited:\n"
                                                << joined(remains.processes) << output;
        EXPECT_TRUE(remains.folders.empty()) << "left behind: " << joined(remains.folders);
        EXPECT_FALSE(remains.lockLeft) << "the X lock file naming the host is left";
    }

    // Waits until the host waits in the open of a FIFO nobody writes; false when it does not.
    static bool waitForBlockedOpen(HostProcess& host) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        const std::string wchan = "/proc/" + std::to_string(host.pid()) + "/wchan";
        while (std::chrono::steady_clock::now() < deadline) {
            if (readProcFile(wchan) == "wait_for_partner") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits until a process named `name` (as /proc shows it) runs below the host; false when none
    // comes before the host ends.
    static bool waitForDescendant(HostProcess& host, const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& running : descendantsOf(host.pid()))
                if (running.rfind(name + " (", 0) == 0) return true;
            if (kill(host.pid(), 0) != 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Waits until no process that ended is left unreaped below the host; false when one stays.
    static bool waitUntilNoZombieBelow(HostProcess& host) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            bool zombie = false;
            for (const Process& p : processesBelow(host.pid())) zombie = zombie || p.state == 'Z';
            if (!zombie) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Waits until the host says the line that ends the run ("gamehost: <frames> frames<how>"), and
    // looks at once at what runs below it then (ended processes not yet reaped too): nothing, since
    // the browser engine's ending is part of the run's and comes before that line. A process that
    // runs the host's own program is not counted: the sanitizer's leak check, which begins as the
    // process exits, runs in one. False when the line does not come.
    static bool waitForEndingLine(HostProcess& host, const std::string& how, std::vector<std::string>* below) {
        const std::string tail = " frames" + how + "\n";
        for (size_t from = 0;;) {
            const size_t end = host.waitFor(tail, from);
            if (end == std::string::npos) return false;
            below->clear();
            for (const std::string& process : descendantsOf(host.pid(), {}, true))
                if (process.rfind("gamehost (", 0) != 0) below->push_back(process);
            const std::string output = host.output();
            const size_t newline = output.rfind('\n', end - tail.size());
            const size_t start = newline == std::string::npos ? 0 : newline + 1;
            if (isEnding(output.substr(start, end - 1 - start), how)) return true;
            from = end;
        }
    }

    // Waits for the host's page to be busy; its processes are running then.
    void waitForBusyPage(HostProcess& host) {
        ASSERT_NE(host.waitFor("JS: page busy"), std::string::npos) << host.output();
        const std::vector<std::string> running = descendantsOf(host.pid());
        EXPECT_NE(joined(running).find("WebKitWebProces"), std::string::npos) << joined(running);
    }

    std::string _tmp;
    timespec _launchedAt{};
    static inline int _launches = 0;  // of the program: a repeated test makes new folders too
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
        // The last line says how the run ended, after the clean-up's.
        const std::string last = lastLine(host->output());
        EXPECT_TRUE(isEnding(last, std::string(", ended by ") + signalName(signal))) << host->output();
    }
}

TEST_F(TerminationTest, CtrlCAtTheTerminalEndsAWindowRunWithABusyPageCleanly) {
    if (!xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    std::unique_ptr<PrivateX> x = PrivateX::start(400, 400);
    ASSERT_NE(x, nullptr) << "Xvfb did not start";
    const std::string bundle = busyPageBundle("termination_window", "");
    auto host = launch(bundle, "termination_window", {"--window"}, {"DISPLAY=" + x->name()});
    waitForBusyPage(*host);
    // What the sandboxes leave to the host as it runs does not stay below it once it ended.
    EXPECT_TRUE(waitUntilNoZombieBelow(*host)) << joined(descendantsOf(host->pid(), {}, true));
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

// The run's last line is its own whenever a signal comes: once the run said how it ended (the
// browser engine's ending, which takes a while, is over by then), a signal adds no line and leaves
// the run's status, and a second one ends what is left of the process's exit at once, silently.
// The signals come as the host says its last line, as a supervisor's stop that lands just after a
// run finished does.
TEST_F(TerminationTest, SignalsAfterTheRunsLastLineAddNoLineAndLeaveItsStatus) {
    const std::string closing = busyPageBundle("termination_after_last", "; var at = frames + 5; "
                                               "requestAnimationFrame(function wait() { if (frames >= at) close(); "
                                               "else requestAnimationFrame(wait); });");
    const std::string busy = busyPageBundle("termination_after_last_busy", "");
    struct Case {
        const char* name;
        const std::string& bundle;
        int first;               // the signal that ends the run once the page is busy (0: the scripts close)
        std::vector<int> after;  // sent as the last line is said
    };
    const Case cases[] = {
        {"the scripts close, then SIGTERM", closing, 0, {SIGTERM}},
        {"SIGTERM ends the run, then SIGINT", busy, SIGTERM, {SIGINT}},
        {"the scripts close, then SIGTERM twice", closing, 0, {SIGTERM, SIGTERM}},
    };
    // In a test build the sanitizer's leak check, as the process exits, takes a while after the last
    // line: one signal lands in it. It runs in a process of its own, which a second signal's ending at
    // once may leave behind: the host runs without it where two come.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + (sanitizer && *sanitizer ? ":" : "") + "detect_leaks=0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> environment;
        if (c.after.size() > 1) environment.push_back(noLeakCheck);
        auto host = launch(c.bundle, "termination_after_last", {}, environment);
        waitForBusyPage(*host);
        if (c.first) kill(host->pid(), c.first);
        const std::string how = c.first ? std::string(", ended by ") + signalName(c.first) : ", closed by the scripts";
        std::vector<std::string> below;
        ASSERT_TRUE(waitForEndingLine(*host, how, &below)) << host->output();
        for (int signal : c.after) kill(host->pid(), signal);
        EXPECT_TRUE(below.empty()) << "still there at the run's last line:\n" << joined(below) << host->output();
        const Remains remains = remainsAtExit(*host);
        expectNothingLeft(remains, c.first ? 128 + c.first : 0, host->output());
        EXPECT_TRUE(isEnding(lastLine(host->output()), how)) << host->output();
    }
}

TEST_F(TerminationTest, ASecondCtrlCEndsARunStuckInAScriptAtOnce) {
    // The game's frame never returns once the page is busy: the run cannot end its own way. Its
    // script stops as the run ends at once: nothing is said after the line that says so.
    const std::string bundle = busyPageBundle("termination_stuck", kStuckSaying);
    auto host = launch(bundle, "termination_stuck");
    waitForBusyPage(*host);
    ASSERT_NE(host->waitFor("JS: game stuck"), std::string::npos) << host->output();
    kill(-host->pid(), SIGINT);
    ASSERT_NE(host->waitFor("gamehost: SIGINT: the run ends"), std::string::npos) << host->output();
    kill(-host->pid(), SIGINT);
    const Remains remains = remainsAtExit(*host);
    expectNothingLeft(remains, 128 + SIGINT, host->output());
    EXPECT_EQ(lastLine(host->output()), "gamehost: SIGINT again: ending at once") << host->output();
}

TEST_F(TerminationTest, OneSignalEndsARunWhoseOwnEndingDoesNotComeWithinAFewSeconds) {
    // The host waits in the open of an input script's FIFO that no program writes, before its first
    // frame, or the game's frame never returns (with a busy page): the run's own ending does not
    // come, and the run ends at once a few seconds after the signal.
    struct Case {
        const char* option;  // the input script given as a FIFO; none: the game gets stuck
    };
    const std::string stuck = busyPageBundle("termination_stuck_once", kStuckSaying);
    for (const Case& c : {Case{"--touches"}, Case{"--keys"}, Case{nullptr}}) {
        SCOPED_TRACE(c.option ? c.option : "stuck in a script");
        std::vector<std::string> extra;
        std::string fifo;
        if (c.option) {
            fifo = gamehosttest::tempDir("termination_fifos") + "/script" + c.option;
            unlink(fifo.c_str());
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
            extra = {c.option, fifo};
        }
        auto host = launch(stuck, "termination_once", extra);
        if (c.option) {
            ASSERT_TRUE(waitForBlockedOpen(*host)) << host->output();
        } else {
            waitForBusyPage(*host);
            ASSERT_NE(host->waitFor("JS: game stuck"), std::string::npos) << host->output();
        }
        kill(host->pid(), SIGTERM);
        const Remains remains = remainsAtExit(*host);
        expectNothingLeft(remains, 128 + SIGTERM, host->output());
        EXPECT_EQ(lastLine(host->output()), "gamehost: SIGTERM: the run did not end within 5 s: ending at once")
            << host->output();
        if (!fifo.empty()) unlink(fifo.c_str());
    }
}

TEST_F(TerminationTest, AWindowRunClosedWithABusyPageLeavesNothingBehind) {
    if (!xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    std::unique_ptr<PrivateX> x = PrivateX::start(400, 400);
    ASSERT_NE(x, nullptr) << "Xvfb did not start";
    const std::string bundle = busyPageBundle("termination_window_close", "");
    auto host = launch(bundle, "termination_window_close", {"--window"}, {"DISPLAY=" + x->name()});
    waitForBusyPage(*host);
    const Window window = findWindow(x->display(), "gamehost - " + bundle.substr(bundle.rfind('/') + 1));
    ASSERT_NE(window, 0u) << host->output();
    requestClose(x->display(), window);
    const Remains remains = remainsAtExit(*host, x->pid());
    expectNothingLeft(remains, 0, host->output());
    EXPECT_TRUE(isEnding(lastLine(host->output()), ", the window was closed")) << host->output();
}

TEST_F(TerminationTest, ClosingTheWindowOfARunStuckInAScriptEndsItWithinAFewSeconds) {
    if (!xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    std::unique_ptr<PrivateX> x = PrivateX::start(400, 400);
    ASSERT_NE(x, nullptr) << "Xvfb did not start";
    // The game's frame never returns once the page is busy: the close never reaches the run's loop.
    const std::string bundle = busyPageBundle("termination_window_stuck", kStuckSaying);
    auto host = launch(bundle, "termination_window_stuck", {"--window"}, {"DISPLAY=" + x->name()});
    waitForBusyPage(*host);
    ASSERT_NE(host->waitFor("JS: game stuck"), std::string::npos) << host->output();
    const Window window = findWindow(x->display(), "gamehost - " + bundle.substr(bundle.rfind('/') + 1));
    ASSERT_NE(window, 0u) << host->output();
    requestClose(x->display(), window);
    const Remains remains = remainsAtExit(*host, x->pid());
    // A close's status, and the last line says why the run ended as it did.
    expectNothingLeft(remains, 0, host->output());
    const std::string last = "gamehost: the window was closed: the run did not end within 5 s: ending at once\n";
    const std::string output = host->output();
    EXPECT_TRUE(output.size() >= last.size() && output.compare(output.size() - last.size(), last.size(), last) == 0)
        << output;
}

// A window run ends its own way, with its last line and nothing left behind, when a page's field had
// the keyboard while the edit box was open (the page goes with the engine's teardown, taking the
// keyboard with it: the box hears of it only after the teardown, when no script runs), and when
// another program destroys the window outright (XDestroyWindow, as `xdotool windowclose` does): a
// close, and no complaint of GTK's after the last line, also while the mouse's button is held down
// on the window (a finger on the game, a drag in the box), whose grab GTK then lets go of.
TEST_F(TerminationTest, AWindowRunEndsCleanlyAfterAPagesFieldHadTheKeyboardAndWhenItsWindowIsDestroyed) {
    if (!xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    // The box (a field, or with `multiple` a text view) shown once the page is up; a field across
    // the page's top tells the game when it has the focus and what it holds.
    auto bundleWithBox = [](const std::string& name, bool multiple) {
        return makeBundle(name, R"(
        jsb.onTextInput = function (name, text) { console.log('box: ' + name + ':' + text); };
        var web = jsb.WebView.create();
        web.setJavascriptInterfaceScheme('field');
        web.setOnJSCallback(function (view, url) { console.log('page: ' + url); });
        web.setOnDidFinishLoading(function () {
            jsb.showInputBox({defaultValue: 'one two three', confirmType: 'done', inputType: 'text', maxLength: 40,
                              multiple: )" + std::string(multiple ? "true" : "false") + R"(, confirmHold: false});
            console.log('box: shown');
        });
        web.setFrame(0, 0, 200, 120);
        web.setVisible(true);
        web.loadHTMLString("<body style='margin:0'><input id='f' style='position:absolute;left:0;top:0;" +
                           "width:100px;height:30px'><script>var f = document.getElementById('f');" +
                           "f.onfocus = function () { location.href = 'field://focused'; };" +
                           "f.oninput = function () { location.href = 'field://value=' + encodeURIComponent(f.value); };" +
                           "</script></body>", '');
        requestAnimationFrame(function step() { requestAnimationFrame(step); });
    )");
    };
    const std::string fieldBundle = bundleWithBox("termination_page_field", false);
    const std::string linesBundle = bundleWithBox("termination_page_lines", true);
    enum class End { Close, Signal, Destroy };
    // Where the mouse's button is held down as the run ends: nowhere, on the game (between the
    // page and the box), or dragged in the box's text; the window is 200 x 300 points at scale 1.
    enum class Held { Nothing, OnTheGame, DragInTheBox };
    struct Case {
        const char* name;
        const std::string& bundle;
        bool typeInPage;
        Held held;
        // Another program destroys the hidden window that GDK keeps for the host beside the game's
        // (the client leader, named after the program) first.
        bool leaderDestroyed;
        End end;
    };
    for (const Case& c : {Case{"a page's field had the keyboard, the window closed", fieldBundle, true, Held::Nothing,
                               false, End::Close},
                          Case{"a page's field had the keyboard, SIGTERM", fieldBundle, true, Held::Nothing, false,
                               End::Signal},
                          Case{"the window destroyed by another program", fieldBundle, false, Held::Nothing, false,
                               End::Destroy},
                          Case{"the window destroyed while the button is held on the game", fieldBundle, false,
                               Held::OnTheGame, false, End::Destroy},
                          Case{"the window destroyed while a drag is held in the multi-line box", linesBundle, false,
                               Held::DragInTheBox, false, End::Destroy},
                          Case{"the hidden window GDK keeps destroyed, then the window closed", fieldBundle, false,
                               Held::Nothing, true, End::Close}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PrivateX> x = PrivateX::start(400, 400);
        ASSERT_NE(x, nullptr) << "Xvfb did not start";
        Display* display = x->display();
        auto host = launch(c.bundle, "termination_page_field", {"--window", "--size", "200x300"},
                           {"DISPLAY=" + x->name(), "GTK_IM_MODULE=gtk-im-context-simple"});
        ASSERT_NE(host->waitFor("JS: box: shown"), std::string::npos) << host->output();
        const Window window = findWindow(display, "gamehost - " + c.bundle.substr(c.bundle.rfind('/') + 1));
        ASSERT_NE(window, 0u) << host->output();
        if (c.typeInPage) {
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            XSync(display, False);
            movePointer(display, window, 20, 15);
            pressButton(display, true);
            pressButton(display, false);
            size_t at = host->waitFor("JS: page: field://focused");
            ASSERT_NE(at, std::string::npos) << host->output();
            const KeyCode scratch = scratchKeycode(display);
            ASSERT_NE(scratch, 0);
            typeCharacter(display, scratch, 'a');
            at = host->waitFor("JS: page: field://value=a\n", at);
            ASSERT_NE(at, std::string::npos) << host->output();
        }
        switch (c.held) {
            case Held::Nothing: break;
            case Held::OnTheGame:
                movePointer(display, window, 100, 150);
                pressButton(display, true);
                // A finger on the game while the box is open closes it.
                ASSERT_NE(host->waitFor("JS: box: complete:"), std::string::npos) << host->output();
                break;
            case Held::DragInTheBox:
                // From the text's start across its first words (the box's rows are 180 to 299).
                movePointer(display, window, 10, 195);
                pressButton(display, true);
                movePointer(display, window, 60, 197);
                break;
        }
        if (c.leaderDestroyed) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display, window, XInternAtom(display, "WM_CLIENT_LEADER", False), 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &remaining, &data);
            ASSERT_TRUE(data && count == 1) << "the window names no client leader";
            const Window leader = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
            ASSERT_NE(leader, window);
            XDestroyWindow(display, leader);
            XSync(display, False);
        }
        int status = 0;
        std::string ending = ", the window was closed";
        switch (c.end) {
            case End::Close: requestClose(display, window); break;
            case End::Signal:
                kill(host->pid(), SIGTERM);
                status = 128 + SIGTERM;
                ending = ", ended by SIGTERM";
                break;
            case End::Destroy:
                XDestroyWindow(display, window);
                XSync(display, False);
                break;
        }
        const Remains remains = remainsAtExit(*host, x->pid());
        expectNothingLeft(remains, status, host->output());
        EXPECT_TRUE(isEnding(lastLine(host->output()), ending)) << host->output();
        // GTK found nothing amiss on the way, also as another program destroyed a window of ours.
        EXPECT_TRUE(gtkFoundNothingAmiss(host->output())) << host->output();
        if (HasFailure()) return;
    }
}

// Another program may destroy a window of ours over the game (XDestroyWindow, as `xdotool
// windowclose` does): the app's alert, the photo chooser, a page's alert. The dialog counts as
// dismissed, as by its close: the page's alert returns and the chooser picks nothing (the picker's
// cancel). The run goes on, also when the mouse's button was held down on the dialog (a press on its
// button, a drag in the chooser), whose grab the X server lets go of with it: the game and the page
// take the next tap, the window's close ends the run its own way with nothing left behind, and GTK
// finds nothing amiss on the way.
TEST_F(TerminationTest, ADialogDestroyedByAnotherProgramIsDismissedAndTheRunGoesOn) {
    if (!xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    const char* const tapped = "jsb.onTouchEnd = function () { console.log('game: tapped'); };";
    const char* const frames = "function frame() { requestAnimationFrame(frame); } requestAnimationFrame(frame);";
    const std::string appAlert = makeBundle("termination_dialog_alert", std::string(tapped) + R"(
        new JavaScriptObjCBridge().callStaticMethod('AppController', 'CopyClipper:', '8848');
    )" + frames);
    const std::string chooser = makeBundle("termination_dialog_chooser", std::string(tapped) + R"(
        function CallUploadSuccess(e) { console.log('pick: answered ' + e); }
        new JavaScriptObjCBridge().callStaticMethod('RootViewController', 'pickImg:description:', '{}', 0);
    )" + frames);
    // The page alerts as it loads; once its alert returns, it says so, and tells each click.
    const std::string pageAlert = makeBundle("termination_dialog_page", R"(
        var web = jsb.WebView.create();
        web.setJavascriptInterfaceScheme('views');
        web.setOnJSCallback(function (view, url) { console.log('page: ' + url); });
        web.setFrame(0, 0, 200, 300);
        web.setVisible(true);
        web.loadHTMLString("<html><body><script>alert('Leave the table?');" +
                           "location.href = 'views://alert-returned';" +
                           "document.onclick = function () { location.href = 'views://clicked'; };" +
                           "</script></body></html>", '');
    )" + std::string(frames));
    enum class Kind { AppAlert, Chooser, PageAlert };
    struct Case {
        const char* name;
        Kind kind;
        bool held;  // the mouse's button held down on the dialog (dragged a little in the chooser)
    };
    for (const Case& c : {Case{"the app's alert", Kind::AppAlert, false},
                          Case{"the app's alert, its button held", Kind::AppAlert, true},
                          Case{"the photo chooser", Kind::Chooser, false},
                          Case{"the photo chooser, a drag held in it", Kind::Chooser, true},
                          Case{"a page's alert", Kind::PageAlert, false},
                          Case{"a page's alert, its button held", Kind::PageAlert, true}}) {
        SCOPED_TRACE(c.name);
        const std::string& bundle = c.kind == Kind::AppAlert ? appAlert : c.kind == Kind::Chooser ? chooser : pageAlert;
        std::unique_ptr<PrivateX> x = PrivateX::start(1000, 800);
        ASSERT_NE(x, nullptr) << "Xvfb did not start";
        Display* display = x->display();
        XSetErrorHandler(ignoreXErrors);
        MapWatch maps(display);
        // The chooser's settings stay in the process (no desktop settings' service here).
        auto host = launch(bundle, "termination_dialog", {"--window", "--size", "200x300"},
                           {"DISPLAY=" + x->name(), "GSETTINGS_BACKEND=memory"});
        const Window window = maps.next("gamehost - " + bundle.substr(bundle.rfind('/') + 1));
        ASSERT_NE(window, 0u) << host->output();
        const Window dialog = c.kind == Kind::Chooser ? maps.next("Choose a photo") : maps.nextOver(window);
        ASSERT_NE(dialog, 0u) << host->output();
        if (c.held) {
            int width = 0, height = 0;
            windowSize(display, dialog, &width, &height);
            // Its buttons are along its bottom; the chooser's list of files fills its middle.
            const int y = c.kind == Kind::Chooser ? height / 2 : height - 20;
            movePointer(display, dialog, width / 2, y);
            pressButton(display, true);
            movePointer(display, dialog, width / 2 + 30, y + 10);
        }
        const size_t destroyedAt = host->output().size();
        XDestroyWindow(display, dialog);
        XSync(display, False);
        if (c.held) pressButton(display, false);
        ASSERT_TRUE(maps.gone(dialog));
        // Dismissed: the page's alert returns, the chooser's pick is cancelled.
        if (c.kind == Kind::PageAlert) {
            ASSERT_NE(host->waitFor("JS: page: views://alert-returned\n", destroyedAt), std::string::npos)
                << host->output();
        } else if (c.kind == Kind::Chooser) {
            ASSERT_NE(host->waitFor("\u60a8\u53d6\u6d88\u4e86\u9009\u62e9\u56fe\u7247", destroyedAt),
                      std::string::npos)  // "you cancelled the pick"
                << host->output();
        }
        // The run goes on: the next tap reaches the game, or the page.
        movePointer(display, window, 100, 150);
        pressButton(display, true);
        pressButton(display, false);
        ASSERT_NE(host->waitFor(c.kind == Kind::PageAlert ? "JS: page: views://clicked\n" : "JS: game: tapped\n",
                                destroyedAt),
                  std::string::npos)
            << host->output();
        requestClose(display, window);
        const Remains remains = remainsAtExit(*host, x->pid());
        expectNothingLeft(remains, 0, host->output());
        EXPECT_TRUE(isEnding(lastLine(host->output()), ", the window was closed")) << host->output();
        EXPECT_EQ(host->output().find("pick: answered"), std::string::npos) << host->output();
        // GTK found nothing amiss on the way.
        EXPECT_TRUE(gtkFoundNothingAmiss(host->output())) << host->output();
        if (HasFailure()) return;
    }
}

// A long text a key script types into a page's text area (a quarter of a megabyte in one line, as
// the scripts allow) reaches it whole, at about a paste's rate, while the page's reports of its
// field come on every second; the page is not ended as hung meanwhile, and a signal, during the
// typing or after it, ends the run by its own ending within the usual time.
TEST_F(TerminationTest, TextTypedIntoAPageArrivesWholeAndASignalDuringItEndsTheRunItsOwnWay) {
    // The page reports what its field holds every second (the length, and how many reports so
    // far); the game's frames wait until the field has the focus, so that the text typed at a later
    // frame finds it.
    const std::string bundle = makeBundle("termination_typing", R"(
        var ready = false, frames = 0;
        var web = jsb.WebView.create();
        web.setJavascriptInterfaceScheme('area');
        web.setOnJSCallback(function (view, url) {
            if (url === 'area://ready') ready = true;
            console.log('page: ' + url.substring(7) + ' at frame ' + frames);
        });
        web.setOnDidFailLoading(function (view, url) { console.log('page failed ' + url); });
        web.setFrame(0, 0, 60, 60);
        web.setVisible(true);
        web.loadHTMLString("<body style='margin:0'><textarea id='a' style='width:60px;height:60px'></textarea>" +
                           "<script>var a = document.getElementById('a'), reports = 0;" +
                           "a.onfocus = function () { location.href = 'area://ready'; };" +
                           "setInterval(function () { location.href = 'area://length=' + a.value.length +" +
                           " '/' + (++reports); }, 1000);" +
                           "window.onload = function () { a.focus(); };</script></body>", '');
        requestAnimationFrame(function step() {
            ++frames;
            if (!ready) for (var t = Date.now(); Date.now() - t < 100;) {}
            if (frames === 155) console.log('typing');
            requestAnimationFrame(step);
        });
    )");
    const size_t kTyped = size_t{256} << 10;
    std::string text;
    while (text.size() < kTyped) text += "word" + std::to_string(text.size() % 1000) + " ";
    text.resize(kTyped);
    const std::string keys = gamehosttest::tempDir("termination_typing_keys") + "/keys.txt";
    gamehosttest::writeFile(keys, "150 text " + text + "\n");
    // The length the page reports next, after `from` (moved past it); -1 when no report comes.
    auto reported = [](HostProcess& host, size_t* from) -> long {
        const size_t at = host.waitFor("JS: page: length=", *from);
        if (at == std::string::npos) return -1;
        *from = at;
        return std::atol(host.output().c_str() + at);
    };
    // A tap on the page makes it the view with the keyboard.
    gamehosttest::writeFile(keys + ".touches", "2 begin 0 10 10\n3 end 0 10 10\n");
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "the signal once the text is in" : "the signal during the typing");
        auto host = launch(bundle, "termination_typing", {"--touches", keys + ".touches", "--keys", keys});
        size_t at = host->waitFor("JS: page: ready at frame ");
        ASSERT_NE(at, std::string::npos) << host->output();
        ASSERT_LT(std::atoi(host->output().c_str() + at), 150) << "the page's field had the focus too late";
        // The text goes in; the reports keep coming meanwhile, a second apart.
        // The signal comes a few frames after the text was typed, or once the text is in, as the
        // reports tell, for a minute at most: then the run is ended all the same.
        if (!whole) {
            ASSERT_NE(host->waitFor("JS: typing\n", at), std::string::npos) << host->output();
        } else {
            long length = 0;
            const auto typing = std::chrono::steady_clock::now();
            auto last = typing;
            std::chrono::steady_clock::duration longestGap{};
            while (length < static_cast<long>(kTyped) &&
                   std::chrono::steady_clock::now() - typing < std::chrono::seconds(60)) {
                length = reported(*host, &at);
                if (length < 0) break;
                const auto now = std::chrono::steady_clock::now();
                longestGap = std::max(longestGap, now - last);
                last = now;
            }
            EXPECT_EQ(length, static_cast<long>(kTyped)) << host->output();
            // About a paste's rate, and the page's timer ran on meanwhile, even on a busy machine.
            EXPECT_LT(last - typing, std::chrono::seconds(30)) << host->output();
            EXPECT_LT(longestGap, std::chrono::seconds(5)) << host->output();
        }
        kill(host->pid(), SIGTERM);
        const Remains remains = remainsAtExit(*host);
        expectNothingLeft(remains, 128 + SIGTERM, host->output());
        EXPECT_TRUE(isEnding(lastLine(host->output()), ", ended by SIGTERM")) << host->output();
        EXPECT_EQ(host->output().find("does not answer"), std::string::npos) << host->output();
        EXPECT_EQ(host->output().find("stopped answering"), std::string::npos) << host->output();
        if (HasFailure()) return;
    }
}

namespace {

// Signals racing the start of a web view and the ending of the first signal. A suite of its own: its
// runs take a while.
class SignalRaceTest : public TerminationTest {};

}  // namespace

TEST_F(SignalRaceTest, TwoSignalsAMomentApartWhileTheWebViewStartsEndTheRunWithTheFirstOnesStatus) {
    // The first signal comes a while after the game creates its web view (the browser engine
    // starting its X server, GTK, its processes and their sandbox), as one of the engine's processes
    // appears below the host, or once the page is busy; the second one a moment later, as the first
    // ending runs (with a busy page, as it waits for the page's processes to end by themselves). The
    // moments are the cases': the sleeps set them, nothing waits on them.
    struct Case {
        int first, second;
        const char* process;  // the first signal as it appears, else `delayMs` after the line
        const char* line;
        int delayMs, gapMs;
    };
    const char* const created = "JS: creating the web view";
    const char* const busy = "JS: page busy";
    const Case cases[] = {
        {SIGINT, SIGINT, nullptr, created, 0, 50},
        {SIGTERM, SIGTERM, nullptr, created, 100, 100},
        {SIGHUP, SIGHUP, nullptr, created, 200, 50},
        {SIGINT, SIGTERM, nullptr, created, 350, 20},
        {SIGTERM, SIGHUP, nullptr, created, 500, 100},
        {SIGHUP, SIGINT, nullptr, created, 700, 50},
        {SIGTERM, SIGTERM, nullptr, created, 1000, 80},
        {SIGHUP, SIGHUP, nullptr, created, 1400, 20},
        {SIGINT, SIGINT, nullptr, created, 2000, 100},
        {SIGTERM, SIGTERM, "Xvfb", created, 0, 5},
        {SIGHUP, SIGHUP, "Xvfb", created, 0, 30},
        {SIGINT, SIGTERM, "WebKitNetworkPr", created, 0, 10},
        {SIGTERM, SIGTERM, "WebKitWebProces", created, 0, 0},
        {SIGHUP, SIGINT, "WebKitWebProces", created, 0, 15},
        {SIGINT, SIGHUP, "WebKitWebProces", created, 0, 40},
        {SIGTERM, SIGINT, nullptr, busy, 0, 400},
        {SIGHUP, SIGTERM, nullptr, busy, 0, 800},
    };
    const std::string bundle = busyPageBundle("termination_race", "");
    // The sanitizer's leak check as the process exits runs in a process of its own, which a second
    // signal's ending at once may leave behind: the host runs without it here.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + (sanitizer && *sanitizer ? ":" : "") + "detect_leaks=0";
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(strsignal(c.first)) + " then " + strsignal(c.second) + ", " +
                         (c.process ? std::string("as ") + c.process + " appears"
                                    : std::to_string(c.delayMs) + " ms after \"" + c.line + "\"") +
                         ", " + std::to_string(c.gapMs) + " ms apart, round " + std::to_string(round));
            auto host = launch(bundle, "termination_race", {}, {noLeakCheck});
            ASSERT_NE(host->waitFor(c.line), std::string::npos) << host->output();
            if (c.process) {
                ASSERT_TRUE(waitForDescendant(*host, c.process)) << host->output();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
            kill(host->pid(), c.first);
            // Two signals sent to a process are not always heard in the order sent: the second
            // comes once the first is.
            ASSERT_NE(host->waitFor(std::string("gamehost: ") + signalName(c.first) + ": the run ends"),
                      std::string::npos)
                << host->output();
            std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
            kill(host->pid(), c.second);
            const Remains remains = remainsAtExit(*host);
            expectNothingLeft(remains, 128 + c.first, host->output());
            if (HasFailure()) return;
        }
    }
}

namespace {

// What the host's runs hang on beyond themselves: their X servers, and the system's limits on the
// pages they run. A suite of its own: its runs take a while.
class HostResourcesTest : public TerminationTest {};

}  // namespace

// GTK cannot go on without its X server: when the pages' private server goes (headless or beside a
// window), or a window's desktop server does, the run ends at once with a last line that says which,
// exit status 1, and nothing it started left: a page busy in a script that never ends, its sandbox,
// the other X server, the private folder and the display's reservation.
TEST_F(HostResourcesTest, ARunWhoseXServerGoesEndsAtOnceWithALastLineAndLeavesNothingBehind) {
    if (!xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    struct Case {
        const char* name;
        bool window;
        bool desktopGoes;  // else the pages' server
    };
    const std::string bundle = busyPageBundle("termination_x_gone", "");
    for (const Case& c : {Case{"headless, the pages' server goes", false, false},
                          Case{"in a window, the pages' server goes", true, false},
                          Case{"in a window, the desktop's server goes", true, true}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PrivateX> desktop;
        std::vector<std::string> extra, environment;
        if (c.window) {
            desktop = PrivateX::start(400, 400);
            ASSERT_NE(desktop, nullptr) << "Xvfb did not start";
            extra = {"--window"};
            environment = {"DISPLAY=" + desktop->name()};
        }
        auto host = launch(bundle, "termination_x_gone", extra, environment);
        waitForBusyPage(*host);
        std::string expected;
        pid_t spare = -1;
        if (c.desktopGoes) {
            expected = "gamehost: the connection to the X server " + desktop->name() + " was lost: ending at once";
            desktop->crash();
        } else {
            pid_t server = -1;
            for (const Process& p : processesBelow(host->pid()))
                if (p.name == "Xvfb" && p.state != 'Z') server = p.pid;
            ASSERT_GT(server, 0) << joined(descendantsOf(host->pid()));
            // The display's reservation names the server's number.
            const std::string lock = lockNaming(host->pid(), _launchedAt);
            ASSERT_FALSE(lock.empty());
            expected = "gamehost: the web views' X server :" + lock.substr(7, lock.size() - 12) +
                       " is gone: ending at once";
            if (desktop) spare = desktop->pid();
            kill(server, SIGKILL);
        }
        const Remains remains = remainsAtExit(*host, spare);
        expectNothingLeft(remains, 1, host->output());
        std::string output = host->output();
        while (!output.empty() && output.back() == '\n') output.pop_back();
        EXPECT_EQ(output.substr(output.rfind('\n') + 1), expected) << host->output();
    }
}

// However many web views a script makes, the run goes on: the host raises its soft limit of
// descriptors to the hard one, and runs as many pages at once as the limit leaves room for (a few
// here); the loads of views beyond them fail, each with a log line, and such a view gets a page once
// others went. A run that then closes exits 0 with nothing left behind.
TEST_F(HostResourcesTest, AsManyWebViewsAsAScriptMakesLeaveTheRunGoingAndNothingBehind) {
    // `count` views each load a page; once all have answered, the views that got one go, and those
    // that did not load again.
    auto bundleOf = [](int count) {
        return makeBundle("termination_many_views_" + std::to_string(count),
                          "var count = " + std::to_string(count) + ";" + R"(
            var views = [], failed = [], failedBefore = [], answers = 0, finished = 0, round = 'first';
            function answered(i, ok) {
                if (ok) ++finished; else failed.push(i);
                if (++answers < (round === 'first' ? count : failedBefore.length)) return;
                console.log(round + ': ' + finished + ' finished, ' + failed.length + ' failed');
                if (round === 'second' || failed.length === 0) { close(); return; }
                round = 'second';
                failedBefore = failed;
                failed = []; answers = 0; finished = 0;
                requestAnimationFrame(function () {
                    for (var j = 0; j < count; ++j) if (failedBefore.indexOf(j) < 0) views[j] = null;
                    forceGC();
                    requestAnimationFrame(function () {
                        failedBefore.forEach(function (j) { views[j].loadURL('about:blank'); });
                    });
                });
            }
            function make(i) {
                var view = jsb.WebView.create();
                view.setOnDidFinishLoading(function () { answered(i, true); });
                view.setOnDidFailLoading(function () { answered(i, false); });
                view.loadURL('about:blank');
                return view;
            }
            for (var i = 0; i < count; ++i) views.push(make(i));
            requestAnimationFrame(function step() { requestAnimationFrame(step); });
        )");
    };
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    struct Case {
        const char* name;
        rlim_t soft, hard;  // the host's limit of descriptors (hard 0: the test's own)
        int views;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a low soft limit, raised to the hard one", 40, 0, 8, {"JS: first: 8 finished, 0 failed"}},
        {"a low hard limit, room for 4 pages", 160, 160, 6,
         {"web view: the descriptors' limit leaves room for 4 pages at once",
          "web view: about:blank cannot load: no page for it, 4 pages are open, as many as the host runs at once",
          "JS: first: 4 finished, 2 failed", "JS: second: 2 finished, 0 failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rlimit files{c.soft, c.hard != 0 ? c.hard : own.rlim_max};
        if (c.hard == 0 && files.rlim_max < 1024) continue;  // nothing to raise it to here
        auto host = launch(bundleOf(c.views), "termination_many_views", {}, {}, &files);
        const Remains remains = remainsAtExit(*host);
        expectNothingLeft(remains, 0, host->output());
        for (const std::string& line : c.lines) EXPECT_NE(host->output().find(line + "\n"), std::string::npos) << line;
        EXPECT_NE(host->output().find("closed by the scripts"), std::string::npos) << host->output();
    }
}

// A run with as many web views as a game makes at once (forty views, as many pages as the host runs
// at once, the others without one) ends by its own ending, once their pictures were drawn for a
// while and also when a signal or the window's close comes while the pages still start, headless or
// in a window, and also after a page's process died as it started: the last line is the run's own,
// not the bound's ending at once, nothing of the browser engine is left when it is said (its ending
// is the run's), and nothing is left at all.
TEST_F(HostResourcesTest, ARunWithManyPagesEndsByItsOwnEnding) {
    const std::string bundle = makeBundle("termination_many_pages", R"(
        var views = [], answers = 0, count = 40;
        function answered() { if (++answers === count) console.log('pages answered'); }
        for (var i = 0; i < count; ++i) {
            var view = jsb.WebView.create();
            view.setFrame(0, 0, 30, 30);
            view.setVisible(true);
            view.setOnDidFinishLoading(answered);
            view.setOnDidFailLoading(answered);
            view.loadHTMLString('<body style="background:#0f0">page ' + i + '<script>setInterval(function () {' +
                                ' document.body.textContent = Date.now(); }, 20);</script></body>', '');
            views.push(view);
        }
        console.log('views made');
        requestAnimationFrame(function step() { requestAnimationFrame(step); });
    )");
    struct Case {
        const char* name;
        const char* line;    // the end comes once it is said
        bool window;         // in a window
        bool close;          // the window's close ends the run, else SIGTERM
        bool killFirstPage;  // the first page's process is killed as it appears (it dies as it starts)
    };
    const Case cases[] = {
        {"SIGTERM once the pages answered", "JS: pages answered", false, false, false},
        {"SIGTERM while the pages start", "JS: views made", false, false, false},
        {"the window's close while the pages start", "JS: views made", true, true, false},
        {"SIGTERM while the pages start, one's process dead as it started", "JS: views made", false, false, true},
        {"SIGTERM in a window while the pages start, one's process dead as it started", "JS: views made", true, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PrivateX> x;
        std::vector<std::string> extra, environment;
        if (c.window) {
            if (!xvfbInstalled()) continue;
            x = PrivateX::start(400, 400);
            ASSERT_NE(x, nullptr) << "Xvfb did not start";
            extra = {"--window"};
            environment = {"DISPLAY=" + x->name()};
        }
        auto host = launch(bundle, "termination_many_pages", extra, environment);
        std::unique_ptr<gamehosttest::KillAsItAppears> killer;
        if (c.killFirstPage) killer = std::make_unique<gamehosttest::KillAsItAppears>(host->pid(), "WebKitWebProces");
        ASSERT_NE(host->waitFor(c.line), std::string::npos) << host->output();
        if (c.close) {
            const Window window = findWindow(x->display(), "gamehost - " + bundle.substr(bundle.rfind('/') + 1));
            ASSERT_NE(window, 0u) << host->output();
            requestClose(x->display(), window);
        } else {
            ASSERT_TRUE(waitForDescendant(*host, "WebKitWebProces")) << host->output();
            if (killer) {
                // The first page's process died before the signal; others start meanwhile.
                const auto deadline = std::chrono::steady_clock::now() + kWait;
                while (killer->killed() == 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_EQ(killer->killed(), 1) << host->output();
            }
            kill(host->pid(), SIGTERM);
        }
        const std::string how = c.close ? ", the window was closed" : ", ended by SIGTERM";
        std::vector<std::string> below;
        EXPECT_TRUE(waitForEndingLine(*host, how, &below)) << host->output();
        EXPECT_TRUE(below.empty()) << "still there at the run's last line:\n" << joined(below) << host->output();
        killer.reset();
        const Remains remains = remainsAtExit(*host, x ? x->pid() : -1);
        expectNothingLeft(remains, c.close ? 0 : 128 + SIGTERM, host->output());
        EXPECT_TRUE(isEnding(lastLine(host->output()), how)) << host->output();
    }
}

// A page's process that dies as it starts (killed at once, crashed, or picked by the kernel's memory
// killer) fails that page's load alone, with a log line: the run goes on, the other pages load, the
// view loads again, and a signal then ends the run with its status and nothing left behind. Pages'
// processes killed as they start while the scripts close leave a run that closes as any does.
TEST_F(HostResourcesTest, APageProcessThatDiesAsItStartsFailsItsLoadAndTheRunGoesOn) {
    // `count` views each load a page. Once all have answered and one failed, that one loads again;
    // with `closeAtFirst` the scripts close as the first answer comes.
    auto bundleOf = [](int count, bool closeAtFirst) {
        return makeBundle("termination_dies_as_it_starts_" + std::to_string(count),
                          "var count = " + std::to_string(count) + ", closeAtFirst = " +
                              (closeAtFirst ? "true" : "false") + ";" + R"(
            var views = [], failed = [], answers = 0, finished = 0, round = 'first';
            function answered(i, ok) {
                if (closeAtFirst) { close(); return; }
                if (ok) ++finished; else failed.push(i);
                if (++answers < (round === 'first' ? count : 1)) return;
                console.log(round + ': ' + finished + ' finished, ' + failed.length + ' failed');
                if (round === 'second' || failed.length !== 1) return;
                round = 'second';
                answers = 0; finished = 0;
                views[failed.pop()].loadHTMLString('<p>again</p>', '');
            }
            function make(i) {
                var view = jsb.WebView.create();
                view.setOnDidFinishLoading(function () { answered(i, true); });
                view.setOnDidFailLoading(function () { answered(i, false); });
                view.loadHTMLString('<p>page ' + i + '</p>', '');
                return view;
            }
            for (var i = 0; i < count; ++i) views.push(make(i));
            requestAnimationFrame(function step() { requestAnimationFrame(step); });
        )");
    };
    struct Case {
        const char* name;
        int views, killed;
        bool closeAtFirst;
        std::vector<std::string> lines;  // in order
        int signal;                      // sent once the lines came (0: none, the scripts close)
    };
    const Case cases[] = {
        {"one killed, the run goes on", 4, 1, false,
         {"failed: the page's process ended", "JS: first: 3 finished, 1 failed", "JS: second: 1 finished, 0 failed"},
         SIGTERM},
        {"every one killed, the scripts close", 8, 8, true, {"closed by the scripts"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = launch(bundleOf(c.views, c.closeAtFirst), "termination_dies_as_it_starts");
        {
            gamehosttest::KillAsItAppears killer(host->pid(), "WebKitWebProces", c.killed);
            size_t at = 0;
            for (const std::string& line : c.lines) {
                at = host->waitFor(line, at);
                ASSERT_NE(at, std::string::npos) << line << "\n" << host->output();
            }
            if (c.signal) {
                EXPECT_EQ(killer.killed(), c.killed);
            }
        }
        if (c.signal) kill(host->pid(), c.signal);
        const Remains remains = remainsAtExit(*host);
        expectNothingLeft(remains, c.signal ? 128 + c.signal : 0, host->output());
    }
}

namespace {

// Pages whose loads the host's run waits for, all of them, saying so once they are all told.
std::string sandboxCheckBundle() {
    return makeBundle("termination_sandbox_check", R"(
        var count = 4, views = [], answers = 0;
        function answered() { if (++answers === count) console.log('pages answered'); }
        for (var i = 0; i < count; ++i) {
            var view = jsb.WebView.create();
            view.setOnDidFinishLoading(answered);
            view.setOnDidFailLoading(function () { console.log('a page failed'); answered(); });
            view.loadHTMLString('<p>page ' + i + '</p>', '');
            views.push(view);
        }
        requestAnimationFrame(function step() { requestAnimationFrame(step); });
    )");
}

// A folder with a stand-in for bubblewrap, to go first on the PATH: its first `times` runs (every
// one when 0) do as `script` says, the others run `bwrap`. Without a script there is no stand-in.
std::string sandboxStandIn(const std::string& folder, const std::string& script, int times, const std::string& bwrap) {
    const std::string standIn = gamehosttest::tempDir(folder);
    if (script.empty()) return standIn;
    const std::string runs = standIn + "/runs";
    unlink(runs.c_str());
    const std::string thenBubblewrap =
        times > 0 ? "[ \"$(wc -l < '" + runs + "')\" -gt " + std::to_string(times) + " ] && exec '" + bwrap +
                        "' \"$@\"\n"
                  : std::string();
    gamehosttest::writeFile(standIn + "/bwrap",
                            "#!/bin/sh\necho run >> '" + runs + "'\n" + thenBubblewrap + script + "\n");
    EXPECT_EQ(chmod((standIn + "/bwrap").c_str(), 0700), 0);
    return standIn;
}

}  // namespace

// The host checks, as the first page is made, that bubblewrap can make the pages' sandbox.
// A check that fails by chance (its process ended by a signal, as the kernel's memory killer ends
// one; a passing error, a process or namespace limit met for the moment; a check that does not
// return, ended after a few seconds) is made again, a while later each time, however often: the
// pages wait for it and still run in the sandbox. Only where bubblewrap truly cannot run (user
// namespaces are not available, the system does not permit them, or it is not installed) do they go
// without, and the log says why.
// The check finds bubblewrap on the PATH, where a stand-in of the test's goes first.
TEST_F(HostResourcesTest, PagesRunInTheSandboxUnlessBubblewrapTrulyCannotRunHere) {
    const std::string bundle = sandboxCheckBundle();
    const std::string cannot =
        "bwrap: No permissions to creating new namespace, likely because the kernel does not allow "
        "non-privileged user namespaces.";
    const std::string again = "; it is made again, and pages wait for it";
    struct Case {
        const char* name;
        std::string script;  // what the stand-in does (none: bubblewrap is not on the PATH)
        int times;           // ...its first runs (0: every run), then it runs bubblewrap
        bool sandboxed;
        std::string line;
    };
    const Case cases[] = {
        {"the check is killed", "kill -KILL $$", 1, true,
         "web view: the check of the pages' sandbox failed (bwrap was ended by Killed)" + again},
        {"the check meets a passing limit, more often than it was ever made before",
         "echo 'bwrap: Creating new namespace failed: Resource temporarily unavailable' >&2; exit 1", 6, true,
         "web view: the check of the pages' sandbox failed (bwrap exited with status 1: bwrap: Creating new "
         "namespace failed: Resource temporarily unavailable)" + again},
        {"the check does not return", "kill -STOP $$", 1, true,
         "web view: the check of the pages' sandbox failed (bwrap did not finish within 5 s and was ended)" + again},
        {"user namespaces are not available", "echo '" + cannot + "' >&2; exit 1", 0, false,
         "web view: bubblewrap cannot run here (user namespaces are not available here: bwrap exited with status 1: " +
             cannot + "); pages run without a sandbox"},
        {"the system does not permit its namespaces",
         "echo 'bwrap: Creating new namespace failed: Operation not permitted' >&2; exit 1", 0, false,
         "web view: bubblewrap cannot run here (the system does not permit the sandbox's namespaces or mounts: bwrap "
         "exited with status 1: bwrap: Creating new namespace failed: Operation not permitted); pages run without a "
         "sandbox"},
        {"bubblewrap is not installed", "", 0, false,
         "web view: bubblewrap cannot run here (bwrap is not installed); pages run without a sandbox"},
    };
    const std::string bwrap = gamehosttest::onPath("bwrap");
    const bool works = gamehosttest::bubblewrapWorks(bwrap);
    const std::string xvfb = gamehosttest::onPath("Xvfb");
    const char* path = std::getenv("PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sandboxed && !works) {
            std::printf("bubblewrap makes no sandbox here: \"%s\" is not tried\n", c.name);
            continue;
        }
        const std::string standIn =
            sandboxStandIn("termination_sandbox_bin" + std::to_string(++_launches), c.script, c.times, bwrap);
        // Without bubblewrap, the PATH finds the X server alone.
        if (c.script.empty()) {
            ASSERT_FALSE(xvfb.empty());
            ASSERT_EQ(symlink(xvfb.c_str(), (standIn + "/Xvfb").c_str()), 0);
        }
        const std::string rest = c.script.empty() ? std::string() : ":" + std::string(path ? path : "/usr/bin:/bin");
        auto host = launch(bundle, "termination_sandbox_check", {}, {"PATH=" + standIn + rest});
        ASSERT_NE(host->waitFor("JS: pages answered"), std::string::npos) << host->output();
        const gamehosttest::PagesSandboxed pages = gamehosttest::pagesSandboxed(host->pid());
        EXPECT_GT(c.sandboxed ? pages.inside : pages.outside, 0) << joined(descendantsOf(host->pid()));
        EXPECT_EQ(c.sandboxed ? pages.outside : pages.inside, 0) << joined(descendantsOf(host->pid()));
        EXPECT_NE(host->output().find(c.line + "\n"), std::string::npos) << host->output();
        EXPECT_EQ(host->output().find("a page failed"), std::string::npos) << host->output();
        EXPECT_EQ(host->output().find(c.sandboxed ? "cannot run here" : "it is made again"), std::string::npos)
            << host->output();
        kill(host->pid(), SIGTERM);
        const Remains remains = remainsAtExit(*host);
        expectNothingLeft(remains, 128 + SIGTERM, host->output());
    }
}

// The run's ending never waits for a check of the pages' sandbox that does not return (its
// bubblewrap stopped): a SIGTERM while it hangs ends the run by its own ending, at once, and the
// check's process goes with it; no page ever ran, in the sandbox or without.
TEST_F(HostResourcesTest, TheEndingDoesNotWaitForTheSandboxsCheck) {
    const std::string standIn = sandboxStandIn("termination_sandbox_hangs", "kill -STOP $$", 0, std::string());
    const char* path = std::getenv("PATH");
    auto host = launch(sandboxCheckBundle(), "termination_sandbox_hangs", {},
                       {"PATH=" + standIn + ":" + (path ? path : "/usr/bin:/bin")});
    // The check, stopped.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    bool stopped = false;
    while (!stopped && std::chrono::steady_clock::now() < deadline && kill(host->pid(), 0) == 0) {
        for (const Process& p : processesBelow(host->pid())) stopped = stopped || (p.name == "bwrap" && p.state == 'T');
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(stopped) << host->output();
    kill(host->pid(), SIGTERM);
    const Remains remains = remainsAtExit(*host);
    expectNothingLeft(remains, 128 + SIGTERM, host->output());
    EXPECT_TRUE(isEnding(lastLine(host->output()), ", ended by SIGTERM")) << host->output();
    EXPECT_EQ(host->output().find("pages answered"), std::string::npos) << host->output();
}
