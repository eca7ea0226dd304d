/*
 * Covers the touch input path. TouchScript::parse turns lines of frame, phase and finger triples
 * (id, x, y) into steps. TouchInjector::applyFrame hands one frame's steps to a TouchReceiver as
 * Touch objects. readInputScript loads script text from a file, pipe or device, up to
 * kMaxInputScriptBytes. GeneratorPipe plays a shell process substitution, so the reader is also
 * tried on pipes that are long or never end.
 */
#include "os/touch/Touch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace os = engine::os;
using namespace std::string_literals;

TEST(TouchScriptTest, ParsesStepsAndRejectsBadLines) {
    os::TouchScript script;
    std::string error;
    // The format allows '#' comments at line start or end, blank lines and extra spaces between
    // words. Each step line is a frame number, a phase word, then one id-x-y triple per finger.
    ASSERT_TRUE(os::TouchScript::parse("# a tap and a drag\n\n3 begin 0 10 20  1 30.5 40\n4 move 1 31 41\n"
                                       "5 end 0 10 20 1 31 41 # both up\n6 cancel 2 0 0\n",
                                       &script, &error))
        << error;
    // The comment line and the blank line yield no steps, so four step lines give four steps.
    ASSERT_EQ(script.steps.size(), 4u);
    EXPECT_EQ(script.steps[0].frame, 3);
    EXPECT_EQ(script.steps[0].phase, os::TouchPhase::Began);
    ASSERT_EQ(script.steps[0].fingers.size(), 2u);
    EXPECT_FLOAT_EQ(script.steps[0].fingers[1].x, 30.5f);
    EXPECT_EQ(script.steps[3].phase, os::TouchPhase::Cancelled);

    // A NUL ends no word: the bytes after it belong to it.
    const std::string bad[] = {"3 tap 0 1 2",         "3 begin 0 1",        "x begin 0 1 2",
                               "-1 begin 0 1 2",      "3 begin 0 1 nan",    "3 begin 0 1 2 3",
                               "1\0zz begin 1 10 10"s, "1 begin 1 1\0junk 1"s, "1 begin 1\0 1 1"s};
    for (const std::string& line : bad) {
        std::string text = "1 begin 0 1 2\n" + line + "\n";
        EXPECT_FALSE(os::TouchScript::parse(text, &script, &error)) << line;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
        EXPECT_TRUE(script.steps.empty());
    }
}

namespace {
// Records each call as its phase plus the integer-truncated x,y of every touch, and keeps the last
// set's Touch pointers so a test can compare object identity across frames.
struct Receiver : os::TouchReceiver {
    std::vector<std::string> calls;
    std::vector<const os::Touch*> lastSet;
    void record(const char* what, const os::TouchSet& set) {
        std::string line = what;
        for (os::Touch* t : set) line += " " + std::to_string(static_cast<int>(t->x)) + "," + std::to_string(static_cast<int>(t->y));
        calls.push_back(line);
        lastSet.assign(set.begin(), set.end());
    }
    void touchesBegan(const os::TouchSet& s) override { record("began", s); }
    void touchesMoved(const os::TouchSet& s) override { record("moved", s); }
    void touchesEnded(const os::TouchSet& s) override { record("ended", s); }
    void touchesCancelled(const os::TouchSet& s) override { record("cancelled", s); }
};
}  // namespace

TEST(TouchInjectorTest, KeepsOneTouchObjectPerFingerAndSkipsFingersThatAreNotDown) {
    os::TouchScript script;
    std::string error;
    // Frame 2 moves finger 7, which never began. Frame 3 ends finger 0 twice. The expected calls
    // show the injector drops both the move of the unknown finger and the second end.
    ASSERT_TRUE(os::TouchScript::parse("1 begin 0 10 10\n2 move 0 12 14\n2 move 7 1 1\n3 end 0 12 14\n3 end 0 1 1\n",
                                       &script, &error));
    Receiver receiver;
    os::TouchInjector injector;
    injector.applyFrame(script, 1, receiver);
    const os::Touch* began = receiver.lastSet.at(0);
    injector.applyFrame(script, 2, receiver);
    EXPECT_EQ(receiver.lastSet.at(0), began);  // the same finger object moves
    injector.applyFrame(script, 3, receiver);
    EXPECT_EQ(receiver.calls, (std::vector<std::string>{"began 10,10", "moved 12,14", "ended 12,14"}));
    // Ending the only finger leaves none down.
    EXPECT_EQ(injector.fingersDown(), 0u);
}

namespace {

// A pipe that a thread of the test writes, as a generator writes the pipe of "--touches <(...)":
// `path()` names the read end the way the shell does. The writer writes `text` (again and again
// when `endless`) until the reader goes, then closes its end.
class GeneratorPipe {
public:
    GeneratorPipe(std::string text, bool endless) {
        // O_CLOEXEC keeps both ends out of any program started by exec. On failure the descriptors
        // stay -1 and no writer thread starts, which the destructor allows for.
        if (pipe2(_fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        _writer = std::thread([this, text = std::move(text), endless] {
            // A reader that went is an error of the write, not a signal to the whole program.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            // The signal mask is per thread, so only the writer thread stops receiving SIGPIPE;
            // its failed write then returns an error instead.
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            bool readerThere = true;
            do {
                // Partial writes resume from `at`. A write that returns 0 or -1 marks the reader
                // as gone and ends both loops.
                for (size_t at = 0; readerThere && at < text.size();) {
                    const ssize_t wrote = write(_fds[1], text.data() + at, text.size() - at);
                    readerThere = wrote > 0;
                    if (readerThere) at += static_cast<size_t>(wrote);
                }
            } while (endless && readerThere);
            // Closing the write end gives the reader end of file once the buffered data is read.
            close(_fds[1]);
        });
    }
    ~GeneratorPipe() {
        if (_fds[0] >= 0) close(_fds[0]);  // the writer of an endless pipe stops here
        // Joining after the close lets an endless writer see its failed write and return.
        if (_writer.joinable()) _writer.join();
    }
    // /dev/fd/N opens the same pipe through this process's own descriptor table, so the path only
    // works inside this process.
    std::string path() const { return "/dev/fd/" + std::to_string(_fds[0]); }

private:
    int _fds[2] = {-1, -1};
    std::thread _writer;
};

}  // namespace

TEST(InputScriptFileTest, ReadsFilesAndPipesToTheirEndWithinALimitAndRefusesTheRest) {
    // The process id keeps the directory apart from runs of other processes.
    const std::string dir = testing::TempDir() + "input_script_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // A unique_ptr with a custom deleter acts as a scope guard, so the directory is removed even
    // when an ASSERT returns early.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removeDir(
        &dir, [](const std::string* made) { std::filesystem::remove_all(*made); });
    // Exactly kMaxInputScriptBytes bytes is accepted; over-limit.txt adds one newline to go one
    // byte past it.
    const std::string atLimit(os::kMaxInputScriptBytes, '\n');
    std::ofstream(dir + "/tap.txt") << "1 begin 0 1 1\n";
    std::ofstream(dir + "/at-limit.txt") << atLimit;
    std::ofstream(dir + "/over-limit.txt") << atLimit << '\n';
    std::string lines;  // several times what a pipe holds at once
    // Each line is at least 13 bytes, so 20000 lines are at least 260,000 bytes. The writer blocks
    // on a full pipe until the reader drains it.
    for (int i = 0; i < 20000; ++i) lines += std::to_string(i) + " move 0 1 1\n";
    GeneratorPipe generator(lines, false);
    // 64 KiB of newlines rewritten forever until the read end closes.
    GeneratorPipe endless(std::string(64 * 1024, '\n'), true);

    const struct {
        const char* name;
        std::string path;
        std::string says;  // after "cannot read <path>"; empty when the file is read
        const std::string* text;
    } cases[] = {
        {"a file", dir + "/tap.txt", "", nullptr},
        {"a file as long as the limit", dir + "/at-limit.txt", "", &atLimit},
        {"a generator's pipe", generator.path(), "", &lines},
        {"a file one byte longer", dir + "/over-limit.txt", ": longer than 4 MiB", nullptr},
        {"an endless pipe", endless.path(), ": longer than 4 MiB", nullptr},
        {"an endless device", "/dev/zero", ": longer than 4 MiB", nullptr},
        {"a directory", dir, ": a directory", nullptr},
        {"nothing", dir + "/none.txt", ": No such file or directory", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "untouched";
        std::string error;
        const bool read = os::readInputScript(c.path, &text, &error);
        if (c.says.empty()) {
            ASSERT_TRUE(read) << error;
            // A null text pointer means the expected content is the one line of tap.txt.
            EXPECT_TRUE(text == (c.text ? *c.text : "1 begin 0 1 1\n")) << text.size() << " bytes";
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, "cannot read " + c.path + c.says);
            // A failed read leaves the caller's string as it was.
            EXPECT_TRUE(text == "untouched") << text.size() << " bytes";
        }
    }
}
