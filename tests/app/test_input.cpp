// Scripted input through the gamehost executable: --keys types into the edit box the scripts open
// (ASCII, Chinese, an input method's composition, the named keys, a NUL), --touches fingers reach the
// box's button or close the box instead of reaching the game, also from a pipe; bad key scripts and
// files that cannot be scripts (endless, a directory, a NUL inside a number) end the run before it
// starts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/GamehostProcess.h"

namespace {

using namespace gamehosttest;
using namespace std::string_literals;

// Logs every touch the game hears and every edit-box event, and opens a one-line box at start. At
// 360 x 640 points the box lies above the keyboard (260 points) from y 340 to 380, its confirm
// button at its right end, from x 300.
const char* const kBoxBundle = R"(
    function describe(touches) {
        var parts = [];
        for (var i = 0; i < touches.length; i++)
            parts.push(touches[i].identifier + '@' + Math.round(touches[i].clientX) + ',' +
                       Math.round(touches[i].clientY));
        return parts.join(' ');
    }
    ['Start', 'Move', 'End', 'Cancel'].forEach(function (name) {
        jsb['onTouch' + name] = function (touches) {
            console.log('game: touch ' + name.toLowerCase() + ' ' + describe(touches));
        };
    });
    jsb.onTextInput = function (name, text) { console.log('box: ' + name + ' [' + text + ']'); };
    jsb.showInputBox({defaultValue: '', confirmType: 'done', inputType: 'text', maxLength: 40,
                      multiple: false, confirmHold: false});
)";

// Builds a bundle in its own temp directory from three files: the sample bundle's adapter script
// copied unchanged, a project.json whose empty serviceClassPath loads no services, and the given
// main.js.
std::string makeInputBundle(const std::string& name, const std::string& mainJs) {
    std::string dir = tempDir(name);
    std::ifstream adapter(std::string(SAMPLE_BUNDLE) + "/jsb-adapter/jsb-builtin.js");
    std::string adapterText((std::istreambuf_iterator<char>(adapter)), std::istreambuf_iterator<char>());
    writeFile(dir + "/jsb-adapter/jsb-builtin.js", adapterText);
    writeFile(dir + "/project.json", "{\"serviceClassPath\": []}");
    writeFile(dir + "/main.js", mainJs);
    return dir;
}

// The lines of the run's output that tell what the game and the box heard and what the key script
// could not type, in order, without the "JS: " of script lines.
std::vector<std::string> inputHeard(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // rfind at position 0 only tests the start, so a "JS: " later in a line stays.
        if (line.rfind("JS: ", 0) == 0) line.erase(0, 4);
        // Every other line is dropped, so only the game, box and keys lines are compared, in the
        // order printed.
        if (line.rfind("game: ", 0) == 0 || line.rfind("box: ", 0) == 0 || line.rfind("keys: ", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(InputTest, KeysTypeIntoTheBoxAndFingersReachTheBoxOrCloseIt) {
    const std::string bundle = makeInputBundle("input_box", kBoxBundle);
    // One run per case; heard is every kept output line in order. In the first case the first line
    // is a comment, while the # inside the frame 2 text is typed, as are both spaces. BackSpace
    // removes the last character whole, not one byte of it. Left puts the cursor before the
    // remaining character, so the comma lands there. After Return completes the box, the frame 7
    // text finds no view and is reported.
    const struct {
        const char* name;
        std::string keys;
        std::string touches;
        std::vector<std::string> heard;
    } cases[] = {
        {"ASCII and Chinese, the keys, then Return",
         "# frame 1 is the first one presented\n"
         "2 text Hi  there # so\n"
         "3 text \xe4\xbd\xa0\xe5\xa5\xbd\n"
         "4 key BackSpace\n"
         "5 key Left\n"
         "5 text ,\n"
         "6 key Return\n"
         "7 text late\n",
         "",
         {"box: input [Hi  there # so]", "box: input [Hi  there # so\xe4\xbd\xa0\xe5\xa5\xbd]",
          "box: input [Hi  there # so\xe4\xbd\xa0]", "box: input [Hi  there # so,\xe4\xbd\xa0]",
          "box: complete [Hi  there # so,\xe4\xbd\xa0]", "keys: no view has the keyboard, text \"late\" skipped"}},
        {"an input method composes, then keeps it",
         "2 mark ni\n3 mark \xe4\xbd\xa0\n4 unmark\n5 key Return\n",
         "",
         {"box: input [\xe4\xbd\xa0]", "box: complete [\xe4\xbd\xa0]"}},
        {"a tap on the confirm button",
         "2 text ok\n",
         "3 begin 0 330 360\n4 move 0 331 361\n5 end 0 331 361\n",
         {"box: input [ok]", "box: confirm [ok]", "box: complete [ok]"}},
        {"a tap on the box's text keeps it open",
         "2 text ok\n4 text !\n",
         "3 begin 0 200 360\n3 end 0 200 360\n",
         {"box: input [ok]", "box: input [ok!]"}},
        {"a finger on the game closes the box, the next one reaches the game",
         "2 text ok\n",
         "3 begin 0 100 100\n4 move 0 110 110\n5 end 0 110 110\n6 begin 1 50 60\n7 end 1 50 60\n",
         {"box: input [ok]", "box: complete [ok]", "game: touch start 0@50,60", "game: touch end 0@50,60"}},
    };
    // (330, 360) and its move stay on the confirm button, so lifting confirms and completes. (200,
    // 360) is on the text, which keeps the box open for the frame 4 text. (100, 100) is off the
    // box, so it closes it and its move and end never reach the game. The next finger does reach
    // the game, heard as identifier 0 though the script says 1. Marked text is never heard; unmark
    // commits it as one input.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tempDir("input_case");
        writeFile(dir + "/keys.txt", c.keys);
        writeFile(dir + "/touches.txt", c.touches);
        // Scale 1 makes points and pixels equal, so the scripts' coordinates are the points
        // kBoxBundle's geometry is given in.
        Result result = runGamehost({"run", bundle, "--frames", "10", "--size", "360x640", "--scale", "1",
                                     "--keys", dir + "/keys.txt", "--touches", dir + "/touches.txt", "--writable",
                                     dir + "/docs"});
        // An ASSERT inside the loop ends the whole test at the first failing run, skipping later
        // cases.
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(inputHeard(result.output), c.heard) << result.output;
    }
}

TEST(InputTest, ABadKeyScriptEndsTheRunBeforeItStarts) {
    const std::string dir = tempDir("input_bad");
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {"2 text fine\n3 key Enter\n", "line 2: \"key\" wants one of BackSpace"},
        {"# types\n\n4 press a\n", "line 3: expected text, key, mark or unmark after the frame, not \"press\""},
        {"later text a\n", "line 1: expected a frame number first"},
        {"2 text \xff\xfe\n", "line 1: the text is not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        writeFile(dir + "/keys.txt", c.text);
        Result result = runGamehost({"run", SAMPLE_BUNDLE, "--frames", "2", "--size", "8x8", "--scale", "1", "--keys",
                                     dir + "/keys.txt", "--writable", dir + "/docs"});
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_NE(result.output.find("gamehost: key script " + dir + "/keys.txt: " + c.says), std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.find("sample: started"), std::string::npos) << result.output;  // never ran
    }
    // A missing file also gives status 2 and a read error, even with no frame count or size given.
    Result missing = runGamehost({"run", SAMPLE_BUNDLE, "--keys", dir + "/none.txt"});
    EXPECT_EQ(missing.status, 2) << missing.output;
    EXPECT_NE(missing.output.find("cannot read " + dir + "/none.txt"), std::string::npos) << missing.output;
}

TEST(InputTest, AnEndlessFileADirectoryOrANulInANumberEndsTheRunBeforeItStarts) {
    const std::string dir = tempDir("input_unusable");
    // says is the start of the single expected line; for the touch NUL cases it goes only up to
    // the line number.
    const struct {
        const char* option;
        std::string path;
        std::string text;  // written to the path when not empty
        std::string says;
    } cases[] = {
        {"--touches", "/dev/zero", "", "touch script /dev/zero: cannot read /dev/zero: longer than 4 MiB"},
        {"--keys", "/dev/zero", "", "key script /dev/zero: cannot read /dev/zero: longer than 4 MiB"},
        {"--touches", dir, "", "touch script " + dir + ": cannot read " + dir + ": a directory"},
        {"--keys", dir, "", "key script " + dir + ": cannot read " + dir + ": a directory"},
        {"--touches", dir + "/frame.txt", "1\0zz begin 1 10 10\n"s, "touch script " + dir + "/frame.txt: line 1: "},
        {"--touches", dir + "/x.txt", "1 begin 1 10 10\n2 move 1 1\0junk 1\n"s,
         "touch script " + dir + "/x.txt: line 2: "},
        {"--keys", dir + "/frame-keys.txt", "1\0zz text a\n"s,
         "key script " + dir + "/frame-keys.txt: line 1: expected a frame number first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The s suffix makes those texts std::string literals that keep the NUL and the bytes
        // after it. /dev/zero and the directory are read where they are.
        if (!c.text.empty()) writeFile(c.path, c.text);
        Result result = runGamehost({"run", SAMPLE_BUNDLE, "--frames", "2", "--size", "8x8", "--scale", "1",
                                     c.option, c.path, "--writable", dir + "/docs"});
        EXPECT_EQ(result.status, 2) << result.output;
        // One line, naming the file.
        EXPECT_EQ(result.output.rfind("gamehost: " + c.says, 0), 0u) << result.output;
        // The first newline being the last character means the output is exactly one line.
        EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
    }
}

TEST(InputTest, TouchesFromAPipeReachTheGame) {
    // As "--touches <(generator)" hands them: a pipe, named by its descriptor, that has no size.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // Only the read end loses close-on-exec, so a process started by exec keeps just that end.
    // Were the write end kept too, that process would hold a writer and never read end of file.
    ASSERT_EQ(fcntl(fds[0], F_SETFD, 0), 0);  // the run reads it; the writing end stays here
    const std::string touches = "2 begin 0 10 20\n3 end 0 10 20\n";
    // The short script fits in the pipe's buffer, so it is written whole before any reader exists.
    ASSERT_EQ(write(fds[1], touches.data(), touches.size()), static_cast<ssize_t>(touches.size()));
    // Closing the write end lets the reader see end of file after the two lines.
    close(fds[1]);
    const std::string dir = tempDir("input_pipe");
    // At scale 2 the game still hears 10,20, so touch coordinates are in points, not pixels.
    Result result = runGamehost({"run", SAMPLE_BUNDLE, "--frames", "5", "--size", "90x160", "--scale", "2",
                                 "--touches", "/dev/fd/" + std::to_string(fds[0]), "--writable", dir + "/docs"});
    close(fds[0]);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("sample: touch start 0@10,20"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("sample: touch end 0@10,20"), std::string::npos) << result.output;
}

TEST(InputTest, ANulTypedIntoTheBoxIsShownAndTheScriptsHearIt) {
    const std::string bundle = makeInputBundle("input_nul", R"(
        jsb.onTextInput = function (name, text) { console.log('box: ' + name + ' ' + JSON.stringify(text)); };
        jsb.showInputBox({defaultValue: '', confirmType: 'done', inputType: 'text', maxLength: 40,
                          multiple: true, confirmHold: false});
    )");
    const std::string dir = tempDir("input_nul_case");
    // Frame 2 types a, NUL, b. Home moves the cursor to the start without an event. Frame 4
    // inserts c and a NUL there, giving c NUL a NUL b.
    writeFile(dir + "/keys.txt", "2 text a\0b\n3 key Home\n4 text c\0\n"s);
    Result result = runGamehost({"run", bundle, "--frames", "6", "--size", "360x640", "--scale", "1", "--keys",
                                 dir + "/keys.txt", "--writable", dir + "/docs"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(inputHeard(result.output),
              (std::vector<std::string>{R"(box: input "a\u0000b")", R"(box: input "c\u0000a\u0000b")"}))
        << result.output;
    // No output line mentions Pango, so the text with NULs raised nothing from that library.
    EXPECT_EQ(result.output.find("Pango"), std::string::npos) << result.output;
}
