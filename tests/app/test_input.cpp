// Scripted input through the gamehost executable: --keys types into the edit box the scripts open
// (ASCII, Chinese, an input method's composition, the named keys), --touches fingers reach the box's
// button or close the box instead of reaching the game; bad key scripts end the run before it starts.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/GamehostProcess.h"

namespace {

using namespace gamehosttest;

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
        if (line.rfind("JS: ", 0) == 0) line.erase(0, 4);
        if (line.rfind("game: ", 0) == 0 || line.rfind("box: ", 0) == 0 || line.rfind("keys: ", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(InputTest, KeysTypeIntoTheBoxAndFingersReachTheBoxOrCloseIt) {
    const std::string bundle = makeInputBundle("input_box", kBoxBundle);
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tempDir("input_case");
        writeFile(dir + "/keys.txt", c.keys);
        writeFile(dir + "/touches.txt", c.touches);
        Result result = runGamehost({"run", bundle, "--frames", "10", "--size", "360x640", "--scale", "1",
                                     "--keys", dir + "/keys.txt", "--touches", dir + "/touches.txt", "--writable",
                                     dir + "/docs"});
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
    Result missing = runGamehost({"run", SAMPLE_BUNDLE, "--keys", dir + "/none.txt"});
    EXPECT_EQ(missing.status, 2) << missing.output;
    EXPECT_NE(missing.output.find("cannot read " + dir + "/none.txt"), std::string::npos) << missing.output;
}
