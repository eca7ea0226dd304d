// Runs the gamehost executable as a separate process on the sample bundle and on small bundles made
// here, and checks exit codes, the log and the screenshot.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/GamehostProcess.h"
#include "tests/app/MarksBundle.h"
#include "tests/network/network_fixture.h"

namespace {

using namespace gamehosttest;

// A WAV file of `seconds` of a quiet 440 Hz tone, 16-bit mono at 8 kHz.
std::string toneWav(double seconds) {
    const uint32_t rate = 8000, frames = static_cast<uint32_t>(seconds * rate), bytes = frames * 2;
    std::string wav;
    auto put = [&wav](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    wav += "RIFF";
    put(36 + bytes, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    wav += "data";
    put(bytes, 4);
    for (uint32_t i = 0; i < frames; ++i)
        put(static_cast<uint16_t>(static_cast<int16_t>(3000 * std::sin(i * 2 * M_PI * 440 / rate))), 2);
    return wav;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(GamehostTest, RunsTheSampleWithTouchesAndWritesTheScreenshot) {
    std::string dir = tempDir("sample");
    std::string touches = dir + "/touches.txt";
    writeFile(touches, "2 begin 0 10 20\n3 move 0 12 24\n4 end 0 12 24\n");
    std::string screenshot = dir + "/shot.png";
    Result result = runGamehost({"run", SAMPLE_BUNDLE, "--frames", "8", "--size", "90x160", "--scale", "2",
                                 "--screenshot", screenshot, "--touches", touches, "--writable", dir + "/docs"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("JS: sample: started at 45x80 points"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("JS: sample: touch start 0@10,20"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("JS: sample: touch move 0@12,24"), std::string::npos);
    EXPECT_NE(result.output.find("JS: sample: touch end 0@12,24"), std::string::npos);
    EXPECT_NE(result.output.find("gamehost: 8 frames"), std::string::npos);
    // V8 starts with the flags the host means and overrides none of them.
    EXPECT_EQ(result.output.find("conflicting flags"), std::string::npos) << result.output;
    // Nothing prints the built-in keys.
    EXPECT_EQ(result.output.find("3c7d9e41"), std::string::npos);
    EXPECT_EQ(result.output.find("7b2f5e0a"), std::string::npos);
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(readPngPixels(screenshot, &width, &height, &rgba));
    ASSERT_EQ(width, 90);
    ASSERT_EQ(height, 160);
    // The sample's scene: teal behind a checkered quad, and a yellow band at half alpha blended
    // over the bottom (over a white texel on the left, a red one on the right).
    struct Probe {
        int x, y;  // top row first
        int r, g, b;
    } probes[] = {
        {2, 2, 0, 128, 128},     // background
        {31, 87, 255, 255, 255},  // quad, white texel
        {58, 87, 230, 40, 40},    // quad, red texel
        {31, 55, 230, 40, 40},    // quad, red texel above the white one
        {22, 147, 128, 192, 64},  // band over white: yellow and teal halved
        {67, 147, 115, 84, 64},   // band over red
    };
    // As the screen shows it: opaque everywhere, the half-transparent band too.
    size_t translucent = 0;
    for (size_t alpha = 3; alpha < rgba.size(); alpha += 4) translucent += rgba[alpha] != 255;
    EXPECT_EQ(translucent, 0u);
    for (const Probe& p : probes) {
        const uint8_t* px = &rgba[(static_cast<size_t>(p.y) * 90 + static_cast<size_t>(p.x)) * 4];
        EXPECT_NEAR(px[0], p.r, 3) << "pixel " << p.x << "," << p.y;
        EXPECT_NEAR(px[1], p.g, 3) << "pixel " << p.x << "," << p.y;
        EXPECT_NEAR(px[2], p.b, 3) << "pixel " << p.x << "," << p.y;
    }
    EXPECT_EQ(result.output.find("Failed to invoke"), std::string::npos) << result.output;
}

TEST(GamehostTest, TheSampleDrawsItsTitleThroughTheCanvasInTheFontItShips) {
    std::string dir = tempDir("title");
    std::string screenshot = dir + "/shot.png";
    Result result = runGamehost({"run", SAMPLE_BUNDLE, "--frames", "3", "--size", "360x640", "--scale", "1",
                                 "--screenshot", screenshot, "--writable", dir + "/docs"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("JS: sample: title font DejaVu Sans"), std::string::npos) << result.output;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(readPngPixels(screenshot, &width, &height, &rgba));
    ASSERT_EQ(width, 360);
    ASSERT_EQ(height, 640);
    // The title quad spans x 36-324 and rows 50-121 (top row first); the text is centred in it, gold
    // (255, 204, 51) on teal (0, 128, 128).
    int inkLeft = width, inkRight = -1, inkTop = height, inkBottom = -1, gold = 0;
    for (int y = 0; y < 150; ++y) {  // the checkered quad starts at row 160
        for (int x = 0; x < width; ++x) {
            const uint8_t* px = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            const bool background = px[0] < 8 && std::abs(px[1] - 128) < 8 && std::abs(px[2] - 128) < 8;
            if (background) continue;
            inkLeft = std::min(inkLeft, x);
            inkRight = std::max(inkRight, x);
            inkTop = std::min(inkTop, y);
            inkBottom = std::max(inkBottom, y);
            if (px[0] > 245 && std::abs(px[1] - 204) < 10 && std::abs(px[2] - 51) < 10) ++gold;
        }
    }
    EXPECT_GT(gold, 400) << "solid title pixels";
    EXPECT_GE(inkLeft, 36);
    EXPECT_LE(inkRight, 324);
    EXPECT_GE(inkTop, 50);
    EXPECT_LE(inkBottom, 122);
    // "Table Game" in bold 120 pixels fills most of the quad's width and a third of its height.
    EXPECT_GT(inkRight - inkLeft, 200);
    EXPECT_GT(inkBottom - inkTop, 15);
    EXPECT_EQ(result.output.find("Failed to invoke"), std::string::npos) << result.output;
}

TEST(GamehostTest, ScriptsCloseAfterFinishingTheFrameAndExitWithZero) {
    std::string bundle = makeBundle("close", R"(
        var n = 0;
        requestAnimationFrame(function step() {
            n++;
            if (n === 3) { close(); console.log('after close in frame ' + n); }
            requestAnimationFrame(step);
        });
    )");
    Result result = runGamehost({"run", bundle, "--frames", "100", "--size", "20x20", "--scale", "1"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("JS: after close in frame 3"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("gamehost: 3 frames, closed by the scripts"), std::string::npos) << result.output;
}

// The run's watch for a run that presents no frames does not outlast a close the scripts asked for:
// a start-up that keeps the main thread past the watch's half a minute and then closes ends as any
// close does.
TEST(GamehostTest, AStartUpLongerThanTheNoFrameWatchThatClosesExitsWithZero) {
    std::string bundle = makeBundle("slowstart", R"(
        var until = Date.now() + 32000;
        while (Date.now() < until) {}
        close();
    )");
    Result result = runGamehost({"run", bundle, "--frames", "100", "--size", "20x20", "--scale", "1"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("gamehost: 0 frames, closed by the scripts"), std::string::npos) << result.output;
}

TEST(GamehostTest, BadBundlesAndFailingStartsGiveAClearErrorAndAnExitCode) {
    struct Case {
        std::string bundle;
        int status;
        std::string message;
    };
    std::string throwing = makeBundle("throws", "var ok = 1;\n  throw new Error('broken at start');\n");
    std::string syntax = makeBundle("syntax", "var x = ;\n");
    // Thrown inside a function the main script calls: where it was thrown.
    std::string throwingFunction = makeBundle("function", "function deal() {\n    null.cards;\n}\ndeal();\n");
    std::string noMain = makeBundle("nomain", "");
    std::string encryptedOnly = makeBundle("jsc", "");
    writeFile(encryptedOnly + "/main.jsc", "not really encrypted");
    // A failed launch ends with one line that says why, as the script's error and where it was.
    const std::vector<Case> cases = {
        {"/nonexistent/bundle", 2, "gamehost: no bundle directory at /nonexistent/bundle"},
        {noMain, 2, "gamehost: the bundle has no bootstrap script main.js"},
        {throwing, 1, "gamehost: main.js threw Error: broken at start (main.js:2:2)\n"},
        {syntax, 1, "gamehost: main.js threw SyntaxError: Unexpected token ';' (main.js:1:8)\n"},
        {throwingFunction, 1, "gamehost: main.js threw TypeError: Cannot read properties of null (reading 'cards') (main.js:2:9)\n"},
        {encryptedOnly, 1, "gamehost: main.js gave no script text (unreadable, empty, or a .jsc the script key does not open)\n"},
    };
    for (const Case& c : cases) {
        Result result = runGamehost({"run", c.bundle, "--frames", "2", "--size", "8x8", "--scale", "1"});
        EXPECT_EQ(result.status, c.status) << c.bundle << "\n" << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
    Result usage = runGamehost({"run"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.output, "gamehost: run needs a bundle directory (gamehost --help lists the options)\n");

    std::string dir = tempDir("badtouch");
    writeFile(dir + "/t.txt", "1 poke 0 1 1\n");
    Result badTouches = runGamehost({"run", SAMPLE_BUNDLE, "--touches", dir + "/t.txt"});
    EXPECT_EQ(badTouches.status, 2);
    EXPECT_NE(badTouches.output.find("line 1"), std::string::npos) << badTouches.output;
}

TEST(GamehostTest, HelpPrintsTheUsageOnStandardOutputAndAMistakeNamesItselfOnStandardError) {
    for (const char* ask : {"--help", "-h"}) {
        Result help = runGamehost({ask}, {}, true);
        EXPECT_EQ(help.status, 0) << ask << "\n" << help.output << help.errorOutput;
        EXPECT_EQ(help.output.rfind("usage: gamehost run <bundle-dir>", 0), 0u) << ask << "\n" << help.output;
        EXPECT_NE(help.output.find("\n  --window "), std::string::npos) << help.output;
        EXPECT_EQ(help.errorOutput, "");
    }

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", SAMPLE_BUNDLE, "--fullscreen"},
          std::vector<std::string>{"run", SAMPLE_BUNDLE, "--fullscreen", "--frames", "2"}}) {
        Result mistake = runGamehost(args, {}, true);
        EXPECT_EQ(mistake.status, 2);
        EXPECT_EQ(mistake.output, "");
        EXPECT_EQ(mistake.errorOutput, "gamehost: unknown option --fullscreen (gamehost --help lists the options)\n");
    }
}

TEST(GamehostTest, AGLContextThatCannotBeMadeFailsTheRun) {
    // Mesa finds no driver, so the EGL display cannot be initialised.
    Result result = runGamehost({"run", SAMPLE_BUNDLE, "--frames", "2", "--size", "8x8", "--scale", "1"},
                                {"LIBGL_DRIVERS_PATH=/nonexistent/gamehost-no-drivers"});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("gamehost: cannot create the GL context"), std::string::npos) << result.output;
}

TEST(GamehostTest, WithoutASoundDeviceSoundIsMixedIntoTheNullDeviceWithOneLineAndNoNoise) {
    std::string bundle = makeBundle("null_device", R"(
        var start = Date.now();
        var id = jsb.AudioEngine.play2d('tone.wav');
        console.log('tone id ' + id);
        if (id < 0) close();
        jsb.AudioEngine.setFinishCallback(id, function () {
            console.log('tone finished after ' + (Date.now() - start) + ' ms');
            close();
        });
    )");
    writeFile(bundle + "/tone.wav", toneWav(1.0));
    // ALSA with no PCM at all, as on a machine without a sound card.
    const std::string noCards = tempDir("null_device_alsa") + "/alsa.conf";
    writeFile(noCards, "");
    const struct {
        const char* name;
        std::vector<std::string> environment;
        bool surelyNull;  // else the machine's own device may open
    } cases[] = {
        {"ALSA without a card", {"ALSOFT_DRIVERS=alsa", "ALSA_CONFIG_PATH=" + noCards}, true},
        {"OpenAL's own choice", {"ALSOFT_DRIVERS"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame count only bounds a run whose sound never finishes.
        Result result = runGamehost({"run", bundle, "--frames", "100000", "--size", "8x8", "--scale", "1"},
                                    c.environment);
        EXPECT_EQ(result.status, 0) << result.output;
        const size_t nullLines = countOf(result.output, "sound is mixed into the null device");
        if (c.surelyNull) {
            EXPECT_EQ(nullLines, 1u) << result.output;
            EXPECT_NE(result.output.find("AudioOutput: the default sound device cannot be opened (Unknown PCM default)"),
                      std::string::npos)
                << result.output;
        } else {
            EXPECT_LE(nullLines, 1u) << result.output;
        }
        EXPECT_EQ(result.output.find("ALSA lib"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("AL lib"), std::string::npos) << result.output;
        EXPECT_EQ(countOf(result.output, "AudioOutput"), nullLines) << result.output;
        EXPECT_NE(result.output.find("JS: tone id 0"), std::string::npos) << result.output;
        // Mixed at the pace of the clock: a second of sound takes at least a second.
        const size_t finished = result.output.find("JS: tone finished after ");
        ASSERT_NE(finished, std::string::npos) << result.output;
        EXPECT_GE(std::atoi(result.output.c_str() + finished + 24), 1000) << result.output;
    }
}

TEST(GamehostTest, SettingsFileKeysAreUsedAndNeverPrinted) {
    std::string dir = tempDir("settings");
    std::string settings = dir + "/settings.conf";
    writeFile(settings, "script_key = zz-secret-key-zz\nwechat_app_secret = zz-secret-wx-zz\nbogus = zz-secret-x-zz\n");
    chmod(settings.c_str(), 0644);
    Result result = runGamehost({"run", SAMPLE_BUNDLE, "--frames", "2", "--size", "8x8", "--scale", "1"},
                                {"GAMEHOST_SETTINGS=" + settings});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("zz-secret"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("unknown setting \"bogus\""), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("readable by other users"), std::string::npos);
    EXPECT_EQ(countOf(result.output, "gamehost: 2 frames"), 1u);
}

// The settings file bounds an HTTP response body: a request whose body passes the bound fails as one
// without a response does, with a line that names the bound. The Python server on 127.0.0.1
// announces ten gigabytes and then holds its connection, or sends a body without a length.
TEST(GamehostTest, TheSettingsFileBoundsAnHttpResponseBody) {
    nettest::TestServer server;
    ASSERT_GT(server.port(), 0) << "the test server did not start";
    std::string settings = tempDir("http_bound_settings") + "/settings.conf";
    writeFile(settings, "http_max_response_bytes = 65536\n");
    chmod(settings.c_str(), 0600);
    std::string bundle = makeBundle("http_bound", "var base = '" + server.url("") + "';" + R"(
        function load(path, next) {
            var x = new XMLHttpRequest(), events = [];
            x.responseType = 'arraybuffer';
            ['onload', 'onerror'].forEach(function (e) { x[e] = function () { events.push(e); }; });
            x.onloadend = function () {
                console.log(path + ': ' + events.join() + ', status ' + x.status + ', ' +
                            (x.response ? x.response.byteLength : 0) + ' bytes');
                next();
            };
            x.open('GET', base + path);
            x.send();
        }
        load('/announce/10737418240', function () {
            load('/chunked/1000000', function () { load('/file/65536', close); });
        });
    )");
    Result result = runGamehost({"run", bundle, "--frames", "3000", "--size", "20x20", "--scale", "1"},
                                {"GAMEHOST_SETTINGS=" + settings});
    EXPECT_EQ(result.status, 0) << result.output;
    const std::vector<std::string> lines = {
        "Response failed, error buffer: the response announces a body of 10737418240 bytes, more than the "
        "bound of 65536 bytes (http_max_response_bytes)\n",
        "JS: /announce/10737418240: onerror, status 0, 0 bytes\n",
        "Response failed, error buffer: the response body passes the bound of 65536 bytes "
        "(http_max_response_bytes)\n",
        "JS: /chunked/1000000: onerror, status 0, 0 bytes\n",
        "JS: /file/65536: onload, status 200, 65536 bytes\n",
        "closed by the scripts",
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        at = result.output.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << result.output;
    }
}

TEST(GamehostTest, ABundleAndWritableFolderGivenRelativelyAreFoundByEveryReader) {
    // Run from the bundle's parent, as a user types `gamehost run mybundle`.
    std::string bundle = makeBundle("relative", R"(
        var fu = jsb.FileUtils.getInstance();
        fu.writeStringToFile('kept', fu.getWritablePath() + 'note.txt');
        console.log('note: ' + fu.getStringFromFile(fu.getWritablePath() + 'note.txt'));
        var id = jsb.AudioEngine.play2d('tone.mp3');
        jsb.AudioEngine.setFinishCallback(id, function (audioID, file) {
            console.log('tone finished: ' + file);
            close();
        });
    )");
    std::ifstream tone(std::string(AUDIO_SEEDS) + "/seed.mp3", std::ios::binary);
    std::ofstream(bundle + "/tone.mp3", std::ios::binary) << tone.rdbuf();
    const size_t slash = bundle.rfind('/');
    const std::string parent = bundle.substr(0, slash), name = bundle.substr(slash + 1);
    // The documents folder is given relatively too (a sibling of the bundle).
    const std::string documents = tempDir("relative_docs");
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(parent.c_str()), 0);
    // The frame count only bounds a run whose sound never finishes.
    Result result = runGamehost({"run", name, "--frames", "3000", "--size", "8x8", "--scale", "1", "--writable",
                                 documents.substr(documents.rfind('/') + 1)},
                                {"ALSOFT_DRIVERS=null"});
    EXPECT_EQ(chdir(previous), 0);
    std::free(previous);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("FAILED"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("JS: note: kept"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("JS: tone finished"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("closed by the scripts"), std::string::npos) << result.output;
}

TEST(GamehostTest, TheScreenshotShowsTheNativeViewsAsTheRunEndsEvenWhenItsLastFrameDidNot) {
    // The page turns red in its load handler; the game closes as soon as it hears the load
    // finished (between two frames), so no frame was presented with the finished page yet.
    std::string bundle = makeBundle("screenshot_views", R"(
        var ratio = jsb.Device.getDevicePixelRatio();
        var w = Math.round(window.innerWidth * ratio), h = Math.round(window.innerHeight * ratio);
        var web = jsb.WebView.create();
        web.setOnDidFinishLoading(function () { console.log('page finished'); close(); });
        web.setOnDidFailLoading(function (view, url) { console.log('page failed ' + url); close(); });
        web.setFrame(0, 0, w, h / 2);
        web.setVisible(true);
        web.loadHTMLString('<html><body style="margin:0;background:#fff" ' +
                           'onload="document.body.style.background=\'#f00\'"></body></html>', '');
        var gl = __gl;
        requestAnimationFrame(function step() {
            gl.viewport(0, 0, w, h);
            gl.clearColor(0, 0.5, 0, 1);
            gl.clear(0x4000);
            requestAnimationFrame(step);
        });
    )");
    std::string shot = tempDir("screenshot_views") + "/shot.png";
    Result result = runGamehost({"run", bundle, "--frames", "100000", "--size", "80x120", "--scale", "1",
                                 "--screenshot", shot});
    ASSERT_EQ(result.status, 0) << result.output;
    ASSERT_NE(result.output.find("JS: page finished"), std::string::npos) << result.output;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(readPngPixels(shot, &width, &height, &rgba));
    auto at = [&](int x, int y) { return &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4]; };
    const uint8_t* page = at(40, 30);
    EXPECT_GT(page[0], 240) << "the finished page";
    EXPECT_LT(page[1], 16);
    EXPECT_LT(page[2], 16);
    const uint8_t* game = at(40, 90);
    EXPECT_LT(game[0], 8) << "the game's frame under the views";
    EXPECT_NEAR(game[1], 128, 3);
}

TEST(GamehostTest, TapsLandOnTheMarksTheGameDrewAtEveryScale) {
    // The same screen of 120 x 200 points at each whole scale: a tap on each mark's middle (in
    // points, as the touch script gives them) reaches the game on that mark, and the screenshot has
    // the mark's colour under it.
    for (int scale : {1, 2, 3, 4}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const int pointsWide = 120, pointsHigh = 200;
        const std::string dir = tempDir("marks_" + std::to_string(scale));
        const std::string bundle = makeBundle("marks_bundle", marksMainJs());
        const int half = kMarkPoints / 2;
        const struct {
            float x, y;
        } middles[] = {{half, half},
                       {pointsWide - half, half},
                       {half, pointsHigh - half},
                       {pointsWide - half, pointsHigh - half},
                       {(pointsWide - kMarkPoints) / 2 + half, (pointsHigh - kMarkPoints) / 2 + half}};
        std::string touches;
        for (int i = 0; i < 5; ++i) {
            const std::string at = std::to_string(middles[i].x) + " " + std::to_string(middles[i].y);
            touches += std::to_string(2 + 2 * i) + " begin 0 " + at + "\n" + std::to_string(3 + 2 * i) + " end 0 " + at + "\n";
        }
        writeFile(dir + "/touches.txt", touches);
        const std::string shot = dir + "/shot.png";
        Result result = runGamehost({"run", bundle, "--frames", "14", "--size",
                                     std::to_string(pointsWide * scale) + "x" + std::to_string(pointsHigh * scale),
                                     "--scale", std::to_string(scale), "--touches", dir + "/touches.txt",
                                     "--screenshot", shot});
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("marks: drawn at 120x200 points, ratio " + std::to_string(scale)),
                  std::string::npos)
            << result.output;
        int width = 0, height = 0;
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(readPngPixels(shot, &width, &height, &rgba));
        ASSERT_EQ(width, pointsWide * scale);
        ASSERT_EQ(height, pointsHigh * scale);
        for (int i = 0; i < 5; ++i) {
            char said[96];
            snprintf(said, sizeof(said), "tap %.1f,%.1f on %s", middles[i].x, middles[i].y, kMarks[i].name);
            EXPECT_NE(result.output.find(said), std::string::npos) << said << "\n" << result.output;
            const int x = static_cast<int>(middles[i].x * scale), y = static_cast<int>(middles[i].y * scale);
            EXPECT_TRUE(isMarkColour(&rgba[(static_cast<size_t>(y) * width + x) * 4], kMarks[i]))
                << kMarks[i].name << " at pixel " << x << "," << y;
        }
    }
}

TEST(GamehostTest, AFractionalScaleIsRefusedWithOneLine) {
    // A screen's content scale is a whole number; with 1.5 the scripts would read a pixel ratio of 1
    // while the touches came in points of 1.5 pixels.
    Result result = runGamehost({"run", SAMPLE_BUNDLE, "--frames", "2", "--size", "90x160", "--scale", "1.5"});
    EXPECT_EQ(result.status, 2) << result.output;
    EXPECT_EQ(result.output,
              "gamehost: --scale wants a whole number of pixels per point from 1 to 4 (gamehost --help lists the "
              "options)\n");
}
