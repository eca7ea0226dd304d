/*
 * Checks how the app takes its launch settings, its command line, the scripts/run wrapper and the
 * window's fit on a screen. Settings are written to temporary files with a chosen permission mode,
 * loaded with LaunchSettings::load, and judged by the fields it fills and the text it leaves in
 * its error string. Command lines are given as argv arrays to CommandLine::parse, and
 * CommandLine::usage is scanned line by line. The wrapper script is copied into a scratch tree
 * whose setup and cmake only append a line to a marks file, so any set-up or build shows. Tables
 * of screen sizes and areas are traced through fitWindow, gamePixelsShown and pointsForPixels.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/WindowSession.h"
#include "app/LaunchSettings.h"

namespace {
// Writes `text` under gtest's temporary folder and then sets `mode`. The same `name` gives the
// same path each time, so each call overwrites the last; the loops below rely on this.
std::string writeSettings(const std::string& name, const std::string& text, mode_t mode) {
    std::string path = ::testing::TempDir() + "gamehost_" + name + ".conf";
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete before chmod and before any load reads it.
    std::ofstream(path) << text;
    // The mode matters to load: 0600 raises no complaint, while 0644 (readable by group and
    // others) draws a warning.
    chmod(path.c_str(), mode);
    return path;
}
}  // namespace

TEST(LaunchSettingsTest, FileOverridesBuiltInValuesWithoutEverPrintingThem) {
    std::string error;
    // A path that does not exist is not an error: load returns the built-in values and leaves
    // `error` empty.
    app::LaunchSettings defaults = app::LaunchSettings::load("/nonexistent/settings.conf", &error);
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(defaults.scriptKey, "3c7d9e41-f05a-7b");
    EXPECT_EQ(defaults.mapKey, "d2e8b0c4a6f19e37c5a2d80b4e6f17a3");
    EXPECT_EQ(defaults.shareKey, "e4a0c9b27d16f3a8b5e2d70c9f41a6b3");
    EXPECT_EQ(defaults.wechatAppSecret, "7b039d72fa0fa7c4ef51e4ba28168ba3");

    // Known keys, one unknown key and values that all carry the marker "s3cr3t" go into one file;
    // the last check in this block requires the marker to appear in neither the captured stdout
    // nor the error text.
    std::string path = writeSettings("private",
                                     "script_key = s3cr3t-script\nwechat_app_secret = s3cr3t-wx\n"
                                     "wechat_app_id = wx123\nmystery = s3cr3t-other\n"
                                     "trusted_ca_file = /etc/gamehost/ca.pem\nhttp_max_response_bytes = 4096\n",
                                     0600);
    // Only this load is captured, so `printed` holds whatever load itself writes to stdout.
    testing::internal::CaptureStdout();
    app::LaunchSettings settings = app::LaunchSettings::load(path, &error);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(settings.scriptKey, "s3cr3t-script");
    EXPECT_EQ(settings.wechatAppSecret, "s3cr3t-wx");
    EXPECT_EQ(settings.wechatAppId, "wx123");
    // A key the file does not name keeps its built-in value.
    EXPECT_EQ(settings.mapKey, defaults.mapKey);
    EXPECT_EQ(settings.trustedCaFile, "/etc/gamehost/ca.pem");
    EXPECT_EQ(error.find("trusted_ca_file"), std::string::npos);
    EXPECT_EQ(defaults.httpMaxResponseBytes, 0u);
    EXPECT_EQ(settings.httpMaxResponseBytes, 4096u);
    EXPECT_EQ(error.find("http_max_response_bytes"), std::string::npos);
    // The unknown key is named in the error, but its value is not, as the marker check shows.
    EXPECT_NE(error.find("mystery"), std::string::npos);
    EXPECT_EQ((printed + error).find("s3cr3t"), std::string::npos);

    // Mode 0644 does not stop the value from being taken; load only adds a warning about other
    // users.
    std::string shared = writeSettings("shared", "map_key = m\n", 0644);
    settings = app::LaunchSettings::load(shared, &error);
    EXPECT_EQ(settings.mapKey, "m");
    EXPECT_NE(error.find("readable by other users"), std::string::npos);

    std::string malformed = writeSettings("malformed", "map_key = m\nno equals sign\n", 0600);
    settings = app::LaunchSettings::load(malformed, &error);
    EXPECT_EQ(settings.mapKey, defaults.mapKey);  // nothing of a malformed file is taken
    EXPECT_NE(error.find("line 2"), std::string::npos);
}

// Text values are taken as written. "-3" and "soon" are refused by name and leave their defaults,
// while the valid keys in the same file still apply.
TEST(LaunchSettingsTest, ServiceSettingsTakePositiveNumbersAndTexts) {
    std::string error;
    std::string path = writeSettings("services",
                                     "wechat_pay_sample_url = https://pay.example.com/sample\n"
                                     "wifi_probe_host = probe.example.com\nshare_image_timeout = 2.5\n"
                                     "voice_max_bytes = 4096\nupload_timeout = -3\nlocation_timeout = soon\n"
                                     "web_page_unresponsive_timeout = 1.5\n",
                                     0600);
    app::LaunchSettings settings = app::LaunchSettings::load(path, &error);
    // A default-constructed ServiceSettings holds the built-in values that refused keys fall back
    // to.
    const app::ServiceSettings defaults;
    EXPECT_EQ(defaults.paySampleURL, "");  // none unless the deployment names one
    EXPECT_EQ(settings.services.paySampleURL, "https://pay.example.com/sample");
    EXPECT_EQ(settings.services.wifiProbeHost, "probe.example.com");
    EXPECT_EQ(settings.services.shareImageTimeout, 2.5);
    EXPECT_EQ(settings.services.voiceMaxBytes, 4096u);
    EXPECT_EQ(app::LaunchSettings().webPageUnresponsiveTimeout, 10.0);
    EXPECT_EQ(settings.webPageUnresponsiveTimeout, 1.5);
    EXPECT_EQ(settings.services.uploadTimeout, defaults.uploadTimeout);
    EXPECT_EQ(settings.services.locationTimeout, defaults.locationTimeout);
    EXPECT_NE(error.find("upload_timeout"), std::string::npos);
    EXPECT_NE(error.find("location_timeout"), std::string::npos);
    EXPECT_EQ(error.find("voice_max_bytes"), std::string::npos);
}

// Every setting that is a count of bytes is read one way: digits only, more than 0, within a size
// (the largest size written in digits is a bound a deployment may choose); every one that is a
// number of seconds another: digits with a fraction after a point, more than 0, at most a day.
// Anything else, an empty value too, is said in a line that names the key and leaves the built-in
// value.
TEST(LaunchSettingsTest, CountsOfBytesAndSecondsAreTakenAsWrittenOrSaidAndLeftAtTheirDefaults) {
    // The expected fallback for every refused value, so load without a usable value must match the
    // default constructor.
    const app::LaunchSettings defaults;
    // Exactly one of `bound` and `cap` is set. The member pointers let a single loop read a field
    // of LaunchSettings or of its `services` member.
    struct Key {
        const char* name;
        size_t app::LaunchSettings::*bound;  // one of the launch's own...
        size_t app::ServiceSettings::*cap;   // ...or of the services'
    };
    const Key byteKeys[] = {
        {"websocket_max_message_bytes", &app::LaunchSettings::websocketMaxMessageBytes, nullptr},
        {"http_max_response_bytes", &app::LaunchSettings::httpMaxResponseBytes, nullptr},
        {"render_targets_max_bytes", &app::LaunchSettings::renderTargetsMaxBytes, nullptr},
        {"share_image_max_bytes", nullptr, &app::ServiceSettings::shareImageMaxBytes},
        {"pay_sample_max_bytes", nullptr, &app::ServiceSettings::paySampleMaxBytes},
        {"upload_max_image_bytes", nullptr, &app::ServiceSettings::uploadMaxImageBytes},
        {"upload_max_response_bytes", nullptr, &app::ServiceSettings::uploadMaxResponseBytes},
        {"voice_max_bytes", nullptr, &app::ServiceSettings::voiceMaxBytes},
    };
    struct Bytes {
        const char* text;
        size_t taken;  // 0: refused
    };
    // "18446744073709551615" is 2^64-1, equal to SIZE_MAX where size_t is 64 bits; one more
    // overflows and is refused. "00", "+7", "0x10" and "4 096" fail the digits-only rule even
    // though they are numerically plain.
    const Bytes byteValues[] = {
        {"4096", 4096},       {"1", 1},
        {"18446744073709551615", SIZE_MAX},
        {"", 0},              {"0", 0},
        {"00", 0},            {"-5", 0},
        {"+7", 0},            {"1e3", 0},
        {"0x10", 0},          {"0.5", 0},
        {"4k", 0},            {"4 096", 0},
        {"18446744073709551616", 0},
        {"99999999999999999999999", 0},
    };
    for (const Key& key : byteKeys) {
        for (const Bytes& value : byteValues) {
            SCOPED_TRACE(std::string(key.name) + " = \"" + value.text + "\"");
            // Every key and value pair overwrites the same "bytes" file, so no earlier case's
            // content carries over.
            const std::string path = writeSettings("bytes", std::string(key.name) + " = " + value.text + "\n", 0600);
            std::string error;
            const app::LaunchSettings settings = app::LaunchSettings::load(path, &error);
            const size_t read = key.bound ? settings.*key.bound : settings.services.*key.cap;
            const size_t standard = key.bound ? defaults.*key.bound : defaults.services.*key.cap;
            // A `taken` of 0 means the value must be refused and the default kept; 0 can serve as
            // this marker because 0 is never an accepted count.
            EXPECT_EQ(read, value.taken ? value.taken : standard);
            // The whole sentence is matched, and it must appear exactly when the value is refused.
            // A change to load's wording must also change it here.
            EXPECT_EQ(error.find(std::string("setting \"") + key.name +
                                 "\" is not a count of bytes (digits only, more than 0, within a size); the built-in "
                                 "value is kept") != std::string::npos,
                      value.taken == 0)
                << error;
        }
    }
    struct SecondsKey {
        const char* name;
        double app::LaunchSettings::*own;
        double app::ServiceSettings::*service;
    };
    const SecondsKey secondsKeys[] = {
        {"web_page_unresponsive_timeout", &app::LaunchSettings::webPageUnresponsiveTimeout, nullptr},
        {"share_image_timeout", nullptr, &app::ServiceSettings::shareImageTimeout},
        {"pay_sample_timeout", nullptr, &app::ServiceSettings::paySampleTimeout},
        {"upload_timeout", nullptr, &app::ServiceSettings::uploadTimeout},
        {"voice_max_seconds", nullptr, &app::ServiceSettings::voiceMaxSeconds},
        {"location_timeout", nullptr, &app::ServiceSettings::locationTimeout},
        {"regeocode_timeout", nullptr, &app::ServiceSettings::reGeocodeTimeout},
    };
    struct Seconds {
        const char* text;
        double taken;  // 0: refused
    };
    // "86400" is exactly a day and is accepted; "86400.5" is refused. ".5" and "5." fail because
    // digits are needed on both sides of the point, and "inf", "nan" and "1e15" fail as well.
    const Seconds secondsValues[] = {
        {"2.5", 2.5}, {"7", 7.0},   {"0.25", 0.25}, {"86400", 86400.0}, {"", 0},      {"0", 0},
        {"0.0", 0},   {"-3", 0},    {"+7", 0},      {"1e3", 0},         {"0x10", 0},  {".5", 0},
        {"5.", 0},    {"inf", 0},   {"nan", 0},     {"86400.5", 0},     {"1e15", 0},  {"soon", 0},
        {"2,5", 0},
    };
    for (const SecondsKey& key : secondsKeys) {
        for (const Seconds& value : secondsValues) {
            SCOPED_TRACE(std::string(key.name) + " = \"" + value.text + "\"");
            const std::string path = writeSettings("seconds", std::string(key.name) + " = " + value.text + "\n", 0600);
            std::string error;
            const app::LaunchSettings settings = app::LaunchSettings::load(path, &error);
            const double read = key.own ? settings.*key.own : settings.services.*key.service;
            const double standard = key.own ? defaults.*key.own : defaults.services.*key.service;
            // The same 0 marker as for bytes; no accepted number of seconds is 0.
            EXPECT_EQ(read, value.taken != 0 ? value.taken : standard);
            EXPECT_EQ(error.find(std::string("setting \"") + key.name +
                                 "\" is not a number of seconds (digits, a fraction after a point, more than 0, at "
                                 "most a day); the built-in value is kept") != std::string::npos,
                      value.taken == 0)
                << error;
        }
    }
}

TEST(CommandLineTest, ParsesRunAndRejectsWhatItDoesNotKnow) {
    app::CommandLine line;
    std::string error;
    const char* full[] = {"gamehost", "run", "bundle", "--frames", "5", "--window", "--size", "720x1280", "--scale",
                          "2", "--screenshot", "out.png", "--writable", "w", "--touches", "t.txt", "--keys", "k.txt"};
    // The count of 18 must match the array's length. ASSERT stops the field checks from running on
    // a failed parse.
    ASSERT_TRUE(app::CommandLine::parse(18, full, &line, &error)) << error;
    EXPECT_TRUE(line.window);
    EXPECT_TRUE(line.framesGiven);
    EXPECT_EQ(line.bundleDir, "bundle");
    EXPECT_EQ(line.frames, 5);
    EXPECT_EQ(line.width, 720);
    EXPECT_EQ(line.height, 1280);
    EXPECT_EQ(line.scale, 2);
    EXPECT_EQ(line.screenshotPath, "out.png");
    EXPECT_EQ(line.writableDir, "w");
    EXPECT_EQ(line.touchesPath, "t.txt");
    EXPECT_EQ(line.keysPath, "k.txt");

    // `line` still holds the full parse, with `window` set. The defaults expected below show that
    // parse resets every field the arguments do not give, rather than keeping earlier values.
    const char* minimal[] = {"gamehost", "run", "b"};
    ASSERT_TRUE(app::CommandLine::parse(3, minimal, &line, &error));
    EXPECT_EQ(line.frames, 120);
    EXPECT_FALSE(line.framesGiven);
    EXPECT_FALSE(line.window);
    EXPECT_EQ(line.width, 1080);
    EXPECT_EQ(line.height, 1920);

    // Each entry holds the arguments and a substring the error must contain.
    const struct {
        std::vector<const char*> args;
        std::string error;  // what the message says
    } bad[] = {
        {{"gamehost"}, "no command given"},
        {{"gamehost", "walk", "b"}, "unknown command walk"},
        {{"gamehost", "run", "--frames"}, "run needs a bundle directory"},
        {{"gamehost", "run", "b", "--frames", "0"}, "--frames wants a whole number from 1"},
        {{"gamehost", "run", "b", "--frames", "2x"}, "--frames wants a whole number from 1"},
        {{"gamehost", "run", "b", "--size", "100"}, "--size wants WxH"},
        {{"gamehost", "run", "b", "--size", "0x5"}, "--size wants WxH"},
        {{"gamehost", "run", "b", "--scale", "nan"}, "--scale wants a whole number"},
        {{"gamehost", "run", "b", "--scale", "9"}, "--scale wants a whole number"},
        {{"gamehost", "run", "b", "--scale", "0"}, "--scale wants a whole number"},
        // A screen's content scale is whole: a fractional one would leave the scripts' pixel ratio,
        // their size in points and the touches at odds.
        {{"gamehost", "run", "b", "--scale", "1.5"}, "--scale wants a whole number"},
        {{"gamehost", "run", "b", "--scale", "2.0"}, "--scale wants a whole number"},
        // One rule for every number, on its exact text: digits only, no sign or space on either side.
        {{"gamehost", "run", "b", "--scale", "+2"}, "--scale wants a whole number"},
        {{"gamehost", "run", "b", "--scale", " 2"}, "--scale wants a whole number"},
        {{"gamehost", "run", "b", "--scale", "2 "}, "--scale wants a whole number"},
        {{"gamehost", "run", "b", "--size", " 1x1"}, "--size wants WxH"},
        {{"gamehost", "run", "b", "--size", "1x+1"}, "--size wants WxH"},
        {{"gamehost", "run", "b", "--size", "1 x1"}, "--size wants WxH"},
        {{"gamehost", "run", "b", "--frames", "+3"}, "--frames wants a whole number from 1"},
        {{"gamehost", "run", "b", "--frames", "\t3"}, "--frames wants a whole number from 1"},
        {{"gamehost", "run", "b", "--frames", "99999999999999999999"}, "--frames wants a whole number from 1"},
        {{"gamehost", "run", "b", "--screenshot"}, "option --screenshot needs a value"},
        {{"gamehost", "run", "b", "--colour", "red"}, "unknown option --colour"},
        // An option it does not know is named as such wherever it stands, also where a value
        // would follow it.
        {{"gamehost", "run", "b", "--fullscreen"}, "unknown option --fullscreen"},
        {{"gamehost", "run", "b", "--fullscreen", "--frames", "3"}, "unknown option --fullscreen"},
        {{"gamehost", "run", "b", "--window", "--fullscreen"}, "unknown option --fullscreen"},
    };
    // `error` is cleared first so that the previous case's message cannot satisfy this case's
    // find. `line` is reused after each failed parse.
    for (const auto& c : bad) {
        error.clear();
        EXPECT_FALSE(app::CommandLine::parse(static_cast<int>(c.args.size()), c.args.data(), &line, &error))
            << c.args.back();
        EXPECT_NE(error.find(c.error), std::string::npos) << c.args.back() << ": " << error;
    }
}

// -h or --help anywhere wins over a missing bundle or an unknown option: parse returns true with
// `help` set.
TEST(CommandLineTest, HelpAnywhereAsksForTheUsageWhichListsEveryOptionOnALineOfItsOwn) {
    const std::vector<std::vector<const char*>> asks = {
        {"gamehost", "--help"},
        {"gamehost", "run", "--help"},
        {"gamehost", "run", "b", "--frames", "5", "--help"},
        {"gamehost", "run", "b", "--fullscreen", "--help"},
        {"gamehost", "-h"},
        {"gamehost", "run", "b", "--window", "-h"},
        {"gamehost", "run", "-h"},
    };
    for (const auto& args : asks) {
        app::CommandLine line;
        std::string error;
        ASSERT_TRUE(app::CommandLine::parse(static_cast<int>(args.size()), args.data(), &line, &error)) << error;
        EXPECT_TRUE(line.help) << args.size();
    }
    const char* run[] = {"gamehost", "run", "b"};
    app::CommandLine line;
    std::string error;
    ASSERT_TRUE(app::CommandLine::parse(3, run, &line, &error));
    EXPECT_FALSE(line.help);

    // Each option must open exactly one usage line indented by two spaces. The scan finds each "\n
    // --" and compares from three characters on, past the newline and the two spaces. Because the
    // comparison is a prefix test, "--window" would also count a line that begins with a longer
    // option.
    const std::string usage = app::CommandLine::usage();
    for (const char* option : {"--frames N", "--size WxH", "--scale S", "--screenshot FILE", "--writable DIR",
                               "--touches FILE", "--keys FILE", "--window", "--help"}) {
        size_t lines = 0;
        for (size_t at = usage.find("\n  --"); at != std::string::npos; at = usage.find("\n  --", at + 1))
            lines += usage.compare(at + 3, std::strlen(option), option) == 0 ? 1 : 0;
        EXPECT_EQ(lines, 1u) << option << "\n" << usage;
    }
    // The usage ends with a newline, so printing it leaves the terminal on a fresh line.
    EXPECT_EQ(usage.back(), '\n');
}

namespace {

// The output (standard output and error) and exit status of `command` run by the shell.
struct ShellRun {
    std::string output;
    int status = -1;
};
// Runs `command` through the shell with stderr merged into the pipe, and reads until end of file.
// `status` stays -1 when popen fails or when the child did not exit normally.
ShellRun runShell(const std::string& command) {
    ShellRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
    // pclose waits for the shell and returns its wait status, which is decoded below.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Any stat failure, not only a missing file, counts as absent.
bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

// scripts/run in a copy of the project's tree whose set-up and cmake only leave a mark: the usage is
// printed before anything is set up or built, and a bundle that is no folder is refused as early.
TEST(RunScriptTest, HelpPrintsTheUsageBeforeAnySetUpOrBuild) {
    // The process id keeps concurrent test programs from sharing a tree; the tree is removed
    // before use and at the end of the test.
    const std::string root = ::testing::TempDir() + "gamehost_run_script_" + std::to_string(getpid());
    const std::string marks = root + "/marks";
    // GAMEHOST_RUN_SCRIPT is a compile-time path that is spliced into the string. examples/sample
    // is created as a real folder for the cases that name it.
    ASSERT_EQ(runShell("rm -rf '" + root + "' && mkdir -p '" + root + "/scripts' '" + root + "/bin' '" + root +
                       "/examples/sample' && cp '" GAMEHOST_RUN_SCRIPT "' '" + root + "/scripts/run'").status,
              0);
    // Both scripts only append "$0 $*" to `marks`, so the marks file exists only if the wrapper
    // ran either of them.
    for (const char* stub : {"/scripts/setup", "/bin/cmake"}) {
        std::ofstream(root + stub) << "#!/bin/sh\necho \"$0 $*\" >> '" << marks << "'\n";
        chmod((root + stub).c_str(), 0755);
    }
    struct Case {
        const char* arguments;
        int status;
        const char* says;  // a line of the output
    };
    // "--frames 5" leaves "--frames" in the bundle's place, which is refused with status 2. The
    // help cases exit 0 wherever the flag stands.
    const Case cases[] = {
        {"--help", 0, "scripts/run -h | --help"},
        {"-h", 0, "scripts/run -h | --help"},
        {"examples/sample --frames 5 --help", 0, "scripts/run -h | --help"},
        {"examples/sample -h --window", 0, "scripts/run -h | --help"},
        {"--frames 5", 2, "scripts/run: no bundle folder at '--frames'"},
        {"no-such-bundle", 2, "scripts/run: no bundle folder at 'no-such-bundle'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The temporary bin folder goes first on PATH, so the cmake found there is the one that
        // only leaves a mark.
        const ShellRun run = runShell("cd / && PATH='" + root + "/bin':\"$PATH\" '" + root + "/scripts/run' " +
                                      c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        // The wrapper's output never names the shell, for example in an error message from the
        // shell.
        EXPECT_EQ(run.output.find("bash"), std::string::npos) << run.output;
        // The marks are read only to show what ran in a failure message, then removed so the next
        // case starts without them.
        std::ifstream madeMarks(marks);
        std::stringstream made;
        made << madeMarks.rdbuf();
        EXPECT_FALSE(fileExists(marks)) << "set up or built:\n" << made.str();
        std::remove(marks.c_str());
    }
    // The usage is the script's own, every line of it.
    const ShellRun help = runShell("'" + root + "/scripts/run' --help");
    // rfind at position 0 checks that the output begins with this sentence.
    EXPECT_EQ(help.output.rfind("Sets everything up, builds the host", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("scripts/run <bundle-dir> --window"), std::string::npos) << help.output;
    // A '#' anywhere would mean that comment lines of the script were printed.
    EXPECT_EQ(help.output.find('#'), std::string::npos) << help.output;
    runShell("rm -rf '" + root + "'");
}

// WindowFit is filled in the order compared below: scale, display, width, height, gameWidth,
// gameHeight. For example, 1080x1920 at scale 3 is 360x640 points; at scale 2 the game is
// 720x1280; 1024/1280 gives a display of 0.8, so the window is 576x1024.
TEST(WindowFitTest, AWindowKeepsTheGamesPointsAndAWholeScaleAndShowsItScaledToFitTheArea) {
    const struct {
        int width, height, scale;
        int areaWidth, areaHeight;
        app::WindowFit expected;
    } cases[] = {
        {180, 320, 2, 1280, 1024, {2, 1.0f, 180, 320, 180, 320}},        // fits as asked
        {1080, 1920, 3, 1280, 1024, {2, 0.8f, 576, 1024, 720, 1280}},     // 360 x 640 points at 1.6 window pixels each
        {1080, 1920, 3, 1920, 1055, {2, 0.82421875f, 593, 1055, 720, 1280}},  // a 1080p desktop less a title bar
        {1080, 1920, 3, 1274, 968, {2, 0.75625f, 544, 968, 720, 1280}},   // 544.5 window pixels across, rounded down
        {1080, 1920, 3, 1280, 1280, {2, 1.0f, 720, 1280, 720, 1280}},     // a smaller whole scale fits exactly
        {1920, 1080, 2, 1280, 1024, {2, 0.6666667f, 1280, 720, 1920, 1080}},  // 960 x 540 points, limited by the width
        {3000, 3000, 1, 1280, 1024, {1, 0.34133333f, 1024, 1024, 3000, 3000}},  // scale 1: only the picture shrinks
        {8000, 8000, 1, 1920, 1055, {1, 0.131875f, 1055, 1055, 8000, 8000}},
        {1000, 4000, 4, 1280, 1024, {2, 0.512f, 256, 1024, 500, 2000}},
        {1001, 2000, 3, 1280, 1024, {2, 0.768f, 512, 1024, 667, 1333}},   // points that are not whole
        {600, 600, 2, 0, 0, {2, 1.0f, 600, 600, 600, 600}},             // no area to speak of: as asked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + std::to_string(c.areaWidth) +
                     "x" + std::to_string(c.areaHeight));
        const app::WindowFit fit = app::fitWindow(c.width, c.height, c.scale, c.areaWidth, c.areaHeight);
        EXPECT_EQ(fit.scale, c.expected.scale);
        EXPECT_NEAR(fit.display, c.expected.display, 1e-5);
        EXPECT_EQ(fit.width, c.expected.width);
        EXPECT_EQ(fit.height, c.expected.height);
        EXPECT_EQ(fit.gameWidth, c.expected.gameWidth);
        EXPECT_EQ(fit.gameHeight, c.expected.gameHeight);
        // The window as the fit made it shows the game at its size (after a resize and back, too);
        // another size of window keeps the game's pixels at their size on it.
        int gameWidth = 0, gameHeight = 0;
        // At the fit's own window size the game size comes back exactly. At any other size, each
        // side is window pixels divided by `display` and rounded to nearest; for example, 1152/0.8
        // gives 1440.
        app::gamePixelsShown(fit, fit.width, fit.height, &gameWidth, &gameHeight);
        EXPECT_EQ(gameWidth, c.expected.gameWidth);
        EXPECT_EQ(gameHeight, c.expected.gameHeight);
        app::gamePixelsShown(fit, fit.width * 2, fit.height + 1, &gameWidth, &gameHeight);
        EXPECT_EQ(gameWidth, static_cast<int>(std::lround(fit.width * 2 / fit.display)));
        EXPECT_EQ(gameHeight, static_cast<int>(std::lround((fit.height + 1) / fit.display)));
        // The window is bounded by the area only when an area is given; a 0x0 area means the size
        // is taken as asked.
        if (c.areaWidth > 0) {
            EXPECT_LE(fit.width, c.areaWidth);
            EXPECT_LE(fit.height, c.areaHeight);
        }
        EXPECT_LE(fit.display, 1.0f);
    }
    // The layout of the points for a window's pixels gives the pixels back, whatever the scale.
    for (float scale : {1.0f, 2.0f, 3.0f, 4.0f}) {
        for (int pixels = 1; pixels <= 2000; ++pixels) {
            const float points = app::pointsForPixels(pixels, scale);
            ASSERT_EQ(static_cast<int>(points * scale), pixels) << pixels << " at " << scale;
        }
    }
}
