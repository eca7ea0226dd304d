// The host played in a window: the gamehost executable with --window on a private Xvfb, driven by
// real X input (XTest) and read back from the X server. Each case waits for what the host prints.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/DesktopSupport.h"
#include "tests/app/GamehostProcess.h"
#include "tests/app/MarksBundle.h"
#include "tests/network/network_fixture.h"

namespace {

using namespace desktoptest;

class WindowTest : public PrivateDisplayTest {
protected:
    std::unique_ptr<HostProcess> launch(const std::string& bundle, std::vector<std::string> extra = {},
                                        std::vector<std::string> environment = {}) {
        std::vector<std::string> arguments = {"run", bundle, "--window", "--size", "180x320", "--scale", "2",
                                              "--writable", gamehosttest::tempDir("window_docs")};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        environment.push_back("DISPLAY=" + _x->name());
        environment.push_back("GTK_IM_MODULE=gtk-im-context-simple");
        return std::make_unique<HostProcess>(arguments, environment);
    }

    // The host's window once the host printed `ready` (0 when either does not come).
    Window windowAfter(HostProcess& host, const std::string& ready, const std::string& bundleName) {
        if (host.waitFor(ready) == std::string::npos) return 0;
        return findWindow(display(), "gamehost - " + bundleName);
    }

    // The window of the game of `bundle` once the host printed `ready`, given the focus (0 when either
    // does not come).
    Window windowFocusedAfter(HostProcess& host, const std::string& ready, const std::string& bundle) {
        const Window window = windowAfter(host, ready, bundle.substr(bundle.rfind('/') + 1));
        if (window != 0) focus(window);
        return window;
    }

    // A window manager whose work area, 1280 x 1000 pixels, is smaller than the desktop, with frames
    // of 3, 3, 28 and 4 pixels (null when it does not start).
    std::unique_ptr<TestWindowManager> startManagerOfSmallWorkArea() {
        return TestWindowManager::start(_x->name(), XRectangle{0, 0, 1280, 1000}, {3, 3, 28, 4});
    }
};

bool isTeal(const uint8_t* p) { return p[0] < 8 && std::abs(p[1] - 128) < 4 && std::abs(p[2] - 128) < 4; }

TEST_F(WindowTest, ThePointerDragsOnTheGameInPointsAndClosingTheWindowEndsTheRun) {
    auto host = launch(SAMPLE_BUNDLE);
    Window window = windowAfter(*host, "sample: first frame", "sample");
    ASSERT_NE(window, 0u) << host->output();
    int width = 0, height = 0;
    windowSize(display(), window, &width, &height);
    EXPECT_EQ(width, 180);
    EXPECT_EQ(height, 320);

    // Window pixels at scale 2: the script hears points.
    // Each step is seen before the next: the desktop merges the pointer's moves between frames.
    movePointer(display(), window, 40, 60);
    pressButton(display(), true);
    size_t at = host->waitFor("sample: touch start 0@20,30");
    ASSERT_NE(at, std::string::npos) << host->output();
    movePointer(display(), window, 60, 100);
    at = host->waitFor("sample: touch move 0@30,50", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    movePointer(display(), window, 70, 121);
    at = host->waitFor("sample: touch move 0@35,61", at);  // 60.5 rounded
    ASSERT_NE(at, std::string::npos) << host->output();
    pressButton(display(), false);
    at = host->waitFor("sample: touch end 0@35,61", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    // The pointer moving without a button is no finger.
    clickAt(display(), window, 90, 150);
    at = host->waitFor("sample: touch end 0@45,75", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_EQ(host->output().find("touch move 0@45,75"), std::string::npos) << host->output();

    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
    EXPECT_NE(host->output().find("gamehost: "), std::string::npos) << host->output();
    EXPECT_EQ(findWindow(display(), "gamehost - sample"), 0u);
}

TEST_F(WindowTest, ResizingTheWindowResizesTheGameAndItsFramebuffer) {
    auto host = launch(SAMPLE_BUNDLE);
    Window window = windowAfter(*host, "sample: first frame", "sample");
    ASSERT_NE(window, 0u) << host->output();
    XResizeWindow(display(), window, 240, 400);
    XSync(display(), False);
    size_t at = host->waitFor("sample: resized to 240x400 pixels");
    ASSERT_NE(at, std::string::npos) << host->output();
    // A frame drawn after the resize: the frame count the sample prints every 60 frames.
    at = host->waitFor(" frames, ", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    // The game heard of the change once.
    const std::string output = host->output();
    EXPECT_EQ(output.find("sample: resized to"), output.rfind("sample: resized to")) << output;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb = windowPixels(display(), window, &width, &height);
    ASSERT_EQ(width, 240);
    ASSERT_EQ(height, 400);
    // The sample's scene laid out for 240 x 400 pixels: the quad from 20% to 80% across and 25% to
    // 65% down, the band from 80% to 95% down, teal elsewhere.
    const struct {
        float x, y;
        bool teal;
    } probes[] = {{0.02f, 0.02f, true},  {0.98f, 0.7f, true},  {0.1f, 0.4f, true},   {0.3f, 0.3f, false},
                  {0.7f, 0.6f, false},   {0.5f, 0.9f, false},  {0.05f, 0.9f, false}, {0.5f, 0.98f, true},
                  {0.85f, 0.5f, true}};
    for (const auto& probe : probes) {
        const int x = static_cast<int>(probe.x * width), y = static_cast<int>(probe.y * height);
        EXPECT_EQ(isTeal(pixelAt(rgb, width, x, y)), probe.teal) << "at " << x << "," << y;
    }
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

TEST_F(WindowTest, AWindowFittedToTheDesktopResizedAndBackGivesTheGameItsSizeBack) {
    auto manager = startManagerOfSmallWorkArea();
    ASSERT_NE(manager, nullptr);
    // A phone's 1080 x 1920 pixels at scale 3 do not fit: the window is 544 x 968 pixels, showing the
    // game's 360 x 640 points at scale 2.
    auto host = launch(SAMPLE_BUNDLE, {"--size", "1080x1920", "--scale", "3"});
    Window window = windowAfter(*host, "sample: first frame", "sample");
    ASSERT_NE(window, 0u) << host->output();
    int width = 0, height = 0;
    windowSize(display(), window, &width, &height);
    ASSERT_EQ(width, 544);
    ASSERT_EQ(height, 968);
    // What the game hears of the next resize after `*at` (empty when it hears none in time).
    auto nextSize = [&](size_t* at) {
        *at = host->waitFor("sample: resized to ", *at);
        if (*at == std::string::npos) return std::string();
        const std::string output = host->output();
        return output.substr(*at, output.find(' ', *at) - *at);
    };
    // As large as the work area lets it be (a maximise), then the size it had (a restore).
    size_t at = host->waitFor("sample: first frame");
    XResizeWindow(display(), window, 1274, 968);
    XSync(display(), False);
    const std::string maximised = nextSize(&at);
    ASSERT_FALSE(maximised.empty()) << host->output();
    EXPECT_NE(maximised, "720x1280") << host->output();
    XResizeWindow(display(), window, 544, 968);
    XSync(display(), False);
    EXPECT_EQ(nextSize(&at), "720x1280") << host->output();
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

// Where the window shows each of the game's marks: the middle of the pixels of its colour. False
// until all five show.
bool findMarks(Display* display, Window window, int middles[5][2]) {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb = windowPixels(display, window, &width, &height);
    if (rgb.empty()) return false;
    for (int i = 0; i < 5; ++i) {
        long sumX = 0, sumY = 0, count = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (!gamehosttest::isMarkColour(pixelAt(rgb, width, x, y), gamehosttest::kMarks[i])) continue;
                sumX += x;
                sumY += y;
                ++count;
            }
        }
        if (count < 16) return false;
        middles[i][0] = static_cast<int>(sumX / count);
        middles[i][1] = static_cast<int>(sumY / count);
    }
    return true;
}

// A tap (press and release) at the window's pixel (x, y), or a press there and a release after the
// pointer went to the root's (releaseRootX, releaseRootY); what the game said of the finger:
// the text after "tap " and after "release " up to the end of their lines (empty when it said
// nothing in time).
std::pair<std::string, std::string> tapAndTell(HostProcess& host, Display* display, Window window, int x, int y,
                                               size_t* from, int releaseRootX = -1, int releaseRootY = -1) {
    movePointer(display, window, x, y);
    pressButton(display, true);
    if (releaseRootX >= 0) {
        XTestFakeMotionEvent(display, DefaultScreen(display), releaseRootX, releaseRootY, CurrentTime);
        XSync(display, False);
    }
    pressButton(display, false);
    const size_t tap = host.waitFor("tap ", *from);
    if (tap == std::string::npos) return {};
    const size_t release = host.waitFor("release ", tap);
    if (release == std::string::npos) return {};
    const std::string output = host.output();
    *from = release;
    return {output.substr(tap, output.find('\n', tap) - tap), output.substr(release, output.find('\n', release) - release)};
}

TEST_F(WindowTest, TapsOnTheCornersAndTheCentreLandWhereTheGameDrewThemInAWindowFittedToTheDesktop) {
    const std::string bundle = makeBundle("window_marks", gamehosttest::marksMainJs());
    const std::string name = bundle.substr(bundle.rfind('/') + 1);
    const struct {
        const char* what;
        bool manager;  // under a window manager whose work area is 1280 x 1000 and whose frame takes 6 x 32
        const char* size;
        const char* scale;
        int width, height;  // of the window
        const char* told;   // what the log says of the fit
        int pointsWide, pointsHigh;
    } cases[] = {
        {"a phone's screen under a window manager", true, "1080x1920", "3", 544, 968,
         "1080x1920 pixels do not fit the desktop's 1274x968; the window is 544x968 pixels, showing the game's "
         "360x640 points drawn at scale 2 at 0.76 of their size",
         360, 640},
        {"a screen of more points than the display has pixels", false, "1200x2000", "1", 840, 1400,
         "1200x2000 pixels do not fit the desktop's 1280x1400; the window is 840x1400 pixels, showing the game's "
         "1200x2000 points drawn at scale 1 at 0.70 of their size",
         1200, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TestWindowManager> manager;
        if (c.manager) {
            manager = startManagerOfSmallWorkArea();
            ASSERT_NE(manager, nullptr);
        }
        auto host = launch(bundle, {"--size", c.size, "--scale", c.scale});
        Window window = windowAfter(*host, "marks: drawn", name);
        ASSERT_NE(window, 0u) << host->output();
        // The window fits the area with its frame, as chosen, and the game keeps its points.
        EXPECT_NE(host->output().find(c.told), std::string::npos) << host->output();
        EXPECT_NE(host->output().find("marks: drawn at " + std::to_string(c.pointsWide) + "x" +
                                      std::to_string(c.pointsHigh) + " points"),
                  std::string::npos)
            << host->output();
        int width = 0, height = 0;
        windowSize(display(), window, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);

        int middles[5][2];
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        bool shown = false;
        while (!(shown = findMarks(display(), window, middles)) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // then look at the pixels again
        }
        ASSERT_TRUE(shown) << host->output();
        size_t at = 0;
        for (int i = 0; i < 5; ++i) {
            const auto said = tapAndTell(*host, display(), window, middles[i][0], middles[i][1], &at);
            const std::string on = std::string(" on ") + gamehosttest::kMarks[i].name;
            EXPECT_NE(said.first.find(on), std::string::npos) << "tap " << said.first << "\n" << host->output();
            EXPECT_NE(said.second.find(on), std::string::npos) << "release " << said.second;
        }
        // A finger dragged from the centre beyond the window's bottom right corner (or its right edge
        // where the window is as high as the display) stays on the screen: at its corner.
        int originX = 0, originY = 0;
        windowOrigin(display(), window, &originX, &originY);
        const auto dragged = tapAndTell(*host, display(), window, middles[4][0], middles[4][1], &at,
                                        std::min(originX + width + 100, 1279), std::min(originY + height + 100, 1399));
        EXPECT_NE(dragged.first.find(" on centre"), std::string::npos) << dragged.first;
        EXPECT_NE(dragged.second.find(" on bottom-right"), std::string::npos) << dragged.second;

        requestClose(display(), window);
        EXPECT_EQ(host->waitExit(), 0) << host->output();
    }
}

TEST_F(WindowTest, HidingAndLosingFocusPauseTheGameAndShowingOrFocusingResumesIt) {
    auto host = launch(SAMPLE_BUNDLE);
    Window window = windowAfter(*host, "sample: first frame", "sample");
    ASSERT_NE(window, 0u) << host->output();
    size_t at = 0;
    XUnmapWindow(display(), window);
    XSync(display(), False);
    at = host->waitFor("sample: paused", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    XMapWindow(display(), window);
    XSync(display(), False);
    at = host->waitFor("sample: resumed", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    // The frames go on once shown again.
    at = host->waitFor(" frames, ", at);
    ASSERT_NE(at, std::string::npos) << host->output();

    focus(window);
    focus(DefaultRootWindow(display()));
    at = host->waitFor("sample: paused", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    focus(window);
    at = host->waitFor("sample: resumed", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

// A game that tells each step of its fingers as "touch <phase> <identifier>@<x>,<y>" (points,
// rounded) and its resumes; its first finger down runs `raise` (a script).
std::string fingersTellingGameJs(const std::string& raise) {
    return R"(
        function describe(touches) {
            var parts = [];
            for (var i = 0; i < touches.length; i++) {
                var t = touches[i];
                parts.push(t.identifier + '@' + Math.round(t.clientX) + ',' + Math.round(t.clientY));
            }
            return parts.join(' ');
        }
        var raised = false;
        jsb.onTouchStart = function (touches) {
            console.log('touch start ' + describe(touches));
            if (raised) return;
            raised = true;
            )" + raise + R"(
        };
        jsb.onTouchMove = function (touches) { console.log('touch move ' + describe(touches)); };
        jsb.onTouchEnd = function (touches) { console.log('touch end ' + describe(touches)); };
        jsb.onTouchCancel = function (touches) { console.log('touch cancel ' + describe(touches)); };
        jsb.onPause = function () { console.log('game: paused'); };
        jsb.onResume = function () { console.log('game: resumed'); };
        console.log('game: ready');
        function frame() { requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )";
}

// What the game told of its fingers, each step without its "touch " and followed by "|".
std::string touchSteps(HostProcess& host) {
    std::string steps;
    const std::string output = host.output(), told = "JS: touch ";
    for (size_t line = output.find(told); line != std::string::npos; line = output.find(told, line + 1))
        steps += output.substr(line + told.size(), output.find('\n', line) - line - told.size()) + "|";
    return steps;
}

TEST_F(WindowTest, AFingerHeldAsADialogComesUpOrTheWindowLosesThePointerIsCancelledWhereItWasAndTheNextTapIsWhole) {
    enum class Cut { Alert, Chooser, Minimise, KeyboardGrab, FocusElsewhere };
    const struct {
        const char* what;
        Cut cut;
        const char* raise;  // what the game does as the button goes down
        const char* heard;  // the finger's steps, up to its cancel or its end
    } cases[] = {
        {"the app's alert comes up over the press", Cut::Alert,
         "new JavaScriptObjCBridge().callStaticMethod('AppController', 'CopyClipper:', '8848');",
         "start 0@100,200|cancel 0@100,200|"},
        {"the photo chooser comes up over the press", Cut::Chooser,
         "new JavaScriptObjCBridge().callStaticMethod('RootViewController', 'pickImg:description:', '{}', 0);",
         "start 0@100,200|cancel 0@100,200|"},
        {"the window is minimised under the held button", Cut::Minimise, "",
         "start 0@100,200|move 0@150,230|cancel 0@150,230|"},
        {"another program grabs the keyboard, as a window manager's key does", Cut::KeyboardGrab, "",
         "start 0@100,200|move 0@150,230|cancel 0@150,230|"},
        // The button is still the window's: the finger goes on and ends where it is let go.
        {"another program is given the focus", Cut::FocusElsewhere, "",
         "start 0@100,200|move 0@150,230|move 0@160,300|end 0@160,300|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bundle = makeBundle("window_finger_cut", fingersTellingGameJs(c.raise));
        MapWatch maps(display());
        // 180 x 320 points; the chooser's settings stay in the process.
        auto host = launch(bundle, {"--size", "360x640"}, {"GSETTINGS_BACKEND=memory"});
        const Window window = windowFocusedAfter(*host, "game: ready", bundle);
        ASSERT_NE(window, 0u) << host->output();
        int originX = 0, originY = 0;
        windowOrigin(display(), window, &originX, &originY);
        // The button goes down at (100, 200) points; the dialog comes up over it, or it is dragged
        // to (150, 230) and the window loses it.
        movePointer(display(), window, 200, 400);
        pressButton(display(), true);
        size_t at = host->waitFor("touch start 0@100,200\n");
        ASSERT_NE(at, std::string::npos) << host->output();
        Window dialog = 0, other = 0;
        if (c.cut == Cut::Alert || c.cut == Cut::Chooser) {
            dialog = c.cut == Cut::Alert ? maps.nextOver(window) : maps.next("Choose a photo");
            ASSERT_NE(dialog, 0u) << host->output();
        } else {
            movePointer(display(), window, 300, 460);
            at = host->waitFor("touch move 0@150,230\n", at);
            ASSERT_NE(at, std::string::npos) << host->output();
            if (c.cut == Cut::Minimise) {
                XUnmapWindow(display(), window);
            } else if (c.cut == Cut::KeyboardGrab) {
                ASSERT_EQ(XGrabKeyboard(display(), DefaultRootWindow(display()), False, GrabModeAsync, GrabModeAsync,
                                        CurrentTime),
                          GrabSuccess);
            } else {
                other = XCreateSimpleWindow(display(), DefaultRootWindow(display()), 1000, 1000, 40, 40, 0, 0, 0);
                XMapWindow(display(), other);
                XSync(display(), False);
                focus(other);
            }
            XSync(display(), False);
        }
        const std::string heard = c.heard;
        if (c.cut == Cut::FocusElsewhere) {
            // The game heard that it lost the focus before the button goes on.
            at = host->waitFor("game: paused\n", at);
        } else {
            const size_t cancel = heard.rfind("cancel");
            at = host->waitFor("touch " + heard.substr(cancel, heard.size() - 1 - cancel) + "\n", at);
        }
        ASSERT_NE(at, std::string::npos) << host->output();
        // The button comes up elsewhere, and the pointer goes on with none held.
        XTestFakeMotionEvent(display(), DefaultScreen(display()), originX + 320, originY + 600, CurrentTime);
        pressButton(display(), false);
        XTestFakeMotionEvent(display(), DefaultScreen(display()), originX + 40, originY + 40, CurrentTime);
        XSync(display(), False);
        // The game has the window back.
        switch (c.cut) {
            case Cut::Alert:
            case Cut::Chooser:
                focus(dialog);
                pressKeysym(display(), c.cut == Cut::Alert ? XK_Return : XK_Escape);
                ASSERT_TRUE(maps.gone(dialog)) << host->output();
                break;
            case Cut::Minimise:
                XMapWindow(display(), window);
                XSync(display(), False);
                break;
            case Cut::KeyboardGrab:
                XUngrabKeyboard(display(), CurrentTime);
                XSync(display(), False);
                break;
            case Cut::FocusElsewhere:
                at = host->waitFor("touch end 0@160,300\n", at);
                ASSERT_NE(at, std::string::npos) << host->output();
                XDestroyWindow(display(), other);
                XSync(display(), False);
                break;
        }
        focus(window);
        if (c.cut == Cut::Minimise) {
            at = host->waitFor("game: resumed\n", at);
            ASSERT_NE(at, std::string::npos) << host->output();
        }
        // A tap at (50, 60) points is a whole one.
        clickAt(display(), window, 100, 120);
        at = host->waitFor("touch end 0@50,60\n", at);
        ASSERT_NE(at, std::string::npos) << host->output();
        EXPECT_EQ(touchSteps(*host), std::string(c.heard) + "start 0@50,60|end 0@50,60|") << host->output();
        requestClose(display(), window);
        EXPECT_EQ(host->waitExit(), 0) << host->output();
        if (HasFailure()) return;
    }
}

// A window hidden (as minimised) as soon as it shows, before the game's view was first laid out:
// nothing is laid out while hidden, and the game starts once the window is shown again.
TEST_F(WindowTest, AWindowHiddenAsSoonAsItShowsStartsTheGameOnceShownAgain) {
    MapWatch maps(display());
    auto host = launch(SAMPLE_BUNDLE);
    const Window window = maps.next("gamehost - sample");
    ASSERT_NE(window, 0u) << host->output();
    XUnmapWindow(display(), window);
    XSync(display(), False);
    // The host's launch is still under way as the window shows: it hears of the hide first.
    size_t at = host->waitFor("window: hidden before the game's first frame; the game starts once the window is shown");
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_EQ(host->output().find("sample: first frame"), std::string::npos) << host->output();
    XMapWindow(display(), window);
    XSync(display(), False);
    at = host->waitFor("sample: first frame", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    // Frames run and show: a frame count the sample prints every 60 frames, then its teal.
    at = host->waitFor(" frames, ", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    int width = 0, height = 0;
    std::vector<uint8_t> rgb = windowPixels(display(), window, &width, &height);
    ASSERT_GT(width, 4);
    EXPECT_TRUE(isTeal(pixelAt(rgb, width, 2, 2)));
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

TEST_F(WindowTest, TheWindowShowsWhatTheHeadlessScreenshotShows) {
    const std::string shot = gamehosttest::tempDir("window_shot") + "/headless.png";
    gamehosttest::Result headless = gamehosttest::runGamehost(
        {"run", SAMPLE_BUNDLE, "--frames", "70", "--size", "180x320", "--scale", "2", "--screenshot", shot},
        {"DISPLAY="});
    ASSERT_EQ(headless.status, 0) << headless.output;
    int shotWidth = 0, shotHeight = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(gamehosttest::readPngPixels(shot, &shotWidth, &shotHeight, &rgba));

    // The sample's scene is the same from its first frame on; the window is read at frame 60.
    auto host = launch(SAMPLE_BUNDLE);
    Window window = windowAfter(*host, "sample: 60 frames", "sample");
    ASSERT_NE(window, 0u) << host->output();
    int width = 0, height = 0;
    std::vector<uint8_t> rgb = windowPixels(display(), window, &width, &height);
    ASSERT_EQ(width, shotWidth);
    ASSERT_EQ(height, shotHeight);
    int differing = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* w = pixelAt(rgb, width, x, y);
            const uint8_t* s = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            if (std::abs(w[0] - s[0]) > 1 || std::abs(w[1] - s[1]) > 1 || std::abs(w[2] - s[2]) > 1) ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

// A game that shows an empty single-line edit box of `maxLength` at once, logs its events ("box:
// input:<text>") and keeps drawing frames.
std::string editBoxGameJs(int maxLength) {
    return R"(
        jsb.onTextInput = function (name, text) { console.log('box: ' + name + ':' + text); };
        jsb.showInputBox({defaultValue: '', confirmType: 'done', inputType: 'text', maxLength: )" +
           std::to_string(maxLength) + R"(,
                          multiple: false, confirmHold: false});
        console.log('box: shown');
        function frame() { requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )";
}

TEST_F(WindowTest, TheKeyboardTypesIntoTheEditBoxThroughTheInputMethod) {
    const std::string bundle = makeBundle("window_box", editBoxGameJs(40));
    // A phone's 375 x 667 points at scale 2: the box, 40 points high, lies on the desktop's keyboard,
    // which takes no room: along the bottom of the window.
    auto host = launch(bundle, {"--size", "750x1334"});
    Window window = windowFocusedAfter(*host, "box: shown", bundle);
    ASSERT_NE(window, 0u) << host->output();
    const KeyCode scratch = scratchKeycode(display());
    ASSERT_NE(scratch, 0);

    // One character at a time, each seen by the box before the next.
    std::string typed;
    size_t at = 0;
    for (uint32_t c : codePoints("ab\u00e9\u4e2d\u6587")) {
        typeCharacter(display(), scratch, c);
        const size_t before = typed.size();
        typed += std::string(u8"ab\u00e9\u4e2d\u6587").substr(before, c < 0x80 ? 1 : c < 0x800 ? 2 : 3);
        at = host->waitFor("box: input:" + typed + "\n", at);
        ASSERT_NE(at, std::string::npos) << host->output();
    }
    // A composition (the input method's hexadecimal entry): nothing is typed until it commits.
    pressKeysym(display(), XK_u, true);
    for (KeySym digit : {XK_4, XK_e, XK_2, XK_d}) pressKeysym(display(), digit);
    pressKeysym(display(), XK_space);
    typed += u8"\u4e2d";
    at = host->waitFor("box: input:" + typed + "\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    pressKeysym(display(), XK_BackSpace);
    typed = typed.substr(0, typed.size() - 3);
    at = host->waitFor("box: input:" + typed + "\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    // A tap on the confirm button, the box's right 60 points: "confirm", then "complete".
    const int buttonX = (375 - 30) * 2, buttonY = (667 - 20) * 2;
    clickAt(display(), window, buttonX, buttonY);
    at = host->waitFor("box: complete:" + typed + "\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();

    // Every event in order, and nothing of the composition typed.
    std::string events;
    const std::string output = host->output();
    for (size_t line = output.find("box: "); line != std::string::npos; line = output.find("box: ", line + 1)) {
        events += output.substr(line + 5, output.find('\n', line) - line - 5) + "|";
    }
    EXPECT_EQ(events, std::string(u8"shown|input:a|input:ab|input:ab\u00e9|input:ab\u00e9\u4e2d|"
                                  u8"input:ab\u00e9\u4e2d\u6587|input:ab\u00e9\u4e2d\u6587\u4e2d|"
                                  u8"input:ab\u00e9\u4e2d\u6587|confirm:ab\u00e9\u4e2d\u6587|"
                                  u8"complete:ab\u00e9\u4e2d\u6587|"));
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

// Where the window shows the edit box's bar: its white rows (most of a row white: the field, its
// text and the green confirm button at its right end leave the rest), and the right end of the
// button's green. Rows and columns are -1 when none is seen.
struct Bar {
    int top = -1, bottom = -1, greenRight = -1;
};

Bar barInWindow(Display* display, Window window, int* width, int* height) {
    Bar bar;
    std::vector<uint8_t> rgb = windowPixels(display, window, width, height);
    if (rgb.empty()) return bar;
    for (int y = 0; y < *height; ++y) {
        int white = 0;
        for (int x = 0; x < *width; ++x) {
            const uint8_t* p = pixelAt(rgb, *width, x, y);
            if (p[0] > 235 && p[1] > 235 && p[2] > 235) ++white;
            if (p[1] > p[0] + 60 && p[1] > p[2] + 60) bar.greenRight = std::max(bar.greenRight, x);
        }
        if (white * 2 < *width) continue;
        if (bar.top < 0) bar.top = y;
        bar.bottom = y;
    }
    return bar;
}

TEST_F(WindowTest, TheEditBoxStaysAlongTheBottomOfTheWindowAfterEveryResize) {
    // The game clears its frames to grey; the box shows over them.
    const std::string bundle = makeBundle("window_box_resize", R"(
        jsb.onTextInput = function (name, text) { console.log('box: ' + name + ':' + text); };
        var ratio = jsb.Device.getDevicePixelRatio();
        var pixels = { width: window.innerWidth * ratio, height: window.innerHeight * ratio };
        jsb.onResize = function (event) {
            pixels = { width: event.width, height: event.height };
            console.log('box game: resized to ' + event.width + 'x' + event.height);
        };
        jsb.showInputBox({defaultValue: 'ab', confirmType: 'done', inputType: 'text', maxLength: 40,
                          multiple: false, confirmHold: false});
        console.log('box: shown');
        var gl = __gl, ticks = 0;
        function frame() {
            gl.viewport(0, 0, pixels.width, pixels.height);
            gl.clearColor(0.2, 0.2, 0.2, 1);
            gl.clear(0x4000);
            console.log('tick ' + (++ticks));
            requestAnimationFrame(frame);
        }
        requestAnimationFrame(frame);
    )");
    const std::string name = bundle.substr(bundle.rfind('/') + 1);
    const struct {
        const char* what;
        bool manager;  // under a window manager whose work area is 1280 x 1000: the game is scaled down
        const char* size;
        const char* scale;
        float pixelsPerPoint;  // of the window
        std::vector<std::pair<int, int>> resizes;
    } cases[] = {
        {"made lower, then higher and wider", false, "593x1055", "1", 1.0f, {{593, 700}, {593, 800}, {700, 1100}}},
        {"a small window enlarged", false, "360x400", "2", 2.0f, {{360, 900}, {500, 1000}}},
        {"scaled down to fit the desktop", true, "1080x1920", "3", 968.0f / 640.0f, {{544, 700}, {600, 900}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TestWindowManager> manager;
        if (c.manager) {
            manager = startManagerOfSmallWorkArea();
            ASSERT_NE(manager, nullptr);
        }
        auto host = launch(bundle, {"--size", c.size, "--scale", c.scale});
        Window window = windowAfter(*host, "box: shown", name);
        ASSERT_NE(window, 0u) << host->output();
        const int barPixels = static_cast<int>(40 * c.pixelsPerPoint);
        // Frame by frame until the bar lies along the bottom of the window as it is now, as wide as
        // it: its 40 points of rows end at the last row, and its button's green at the last column.
        auto waitForBar = [&](size_t from, const std::string& when) {
            int width = 0, height = 0;
            Bar bar;
            const auto deadline = std::chrono::steady_clock::now() + kWait;
            for (size_t at = host->waitFor("tick ", from);
                 at != std::string::npos && std::chrono::steady_clock::now() < deadline; at = host->waitFor("tick ", at)) {
                bar = barInWindow(display(), window, &width, &height);
                if (std::abs(bar.bottom - (height - 1)) <= 2 && std::abs(bar.top - (height - barPixels)) <= 3 &&
                    std::abs(bar.greenRight - (width - 1)) <= 3)
                    return at;
            }
            ADD_FAILURE() << when << ": the bar is at rows " << bar.top << " to " << bar.bottom << ", its green ends at "
                          << bar.greenRight << " in a window of " << width << "x" << height << "\n"
                          << host->output();
            return std::string::npos;
        };
        size_t at = waitForBar(0, "shown");
        ASSERT_NE(at, std::string::npos);
        for (const auto& size : c.resizes) {
            const std::string when = "resized to " + std::to_string(size.first) + "x" + std::to_string(size.second);
            XResizeWindow(display(), window, static_cast<unsigned>(size.first), static_cast<unsigned>(size.second));
            XSync(display(), False);
            at = host->waitFor("box game: resized to ", at);
            ASSERT_NE(at, std::string::npos) << when << "\n" << host->output();
            at = waitForBar(at, when);
            ASSERT_NE(at, std::string::npos);
        }
        // No resize closed the box.
        EXPECT_EQ(host->output().find("box: complete"), std::string::npos) << host->output();
        requestClose(display(), window);
        EXPECT_EQ(host->waitExit(), 0) << host->output();
    }
}

TEST_F(WindowTest, TheEditBoxPastesTheDesktopsClipboardAndSelectsCopiesAndCuts) {
    const std::string bundle = makeBundle("window_box_paste", editBoxGameJs(12));
    auto host = launch(bundle);
    Window window = windowFocusedAfter(*host, "box: shown", bundle);
    ASSERT_NE(window, 0u) << host->output();
    const KeyCode scratch = scratchKeycode(display());
    ASSERT_NE(scratch, 0);
    const std::string clip = "clip \u4f60\u597d";  // 7 units
    ASSERT_TRUE(setClipboard(_x->name(), clip));

    // Ctrl+V, and a key typed right after it: the paste comes first.
    pressKeysymWith(display(), {XK_Control_L}, XK_v);
    typeCharacter(display(), scratch, '!');
    size_t at = host->waitFor("box: input:" + clip + "!\n");
    ASSERT_NE(at, std::string::npos) << host->output();
    // Shift+Insert: the box keeps its 12 units.
    pressKeysymWith(display(), {XK_Shift_L}, XK_Insert);
    at = host->waitFor("box: input:" + clip + "!clip\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    // Ctrl+A, Ctrl+X: the box is empty, the desktop's clipboard has its text.
    pressKeysymWith(display(), {XK_Control_L}, XK_a);
    pressKeysymWith(display(), {XK_Control_L}, XK_x);
    at = host->waitFor("box: input:\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_TRUE(clipboardComes(_x->name(), clip + "!clip"));
    // Typed, Ctrl+A, Ctrl+C: copied, the box as it was.
    typeCharacter(display(), scratch, 'z');
    at = host->waitFor("box: input:z\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    pressKeysymWith(display(), {XK_Control_L}, XK_a);
    pressKeysymWith(display(), {XK_Control_L}, XK_c);
    EXPECT_TRUE(clipboardComes(_x->name(), "z"));
    // With another program's text on the clipboard each time: Shift+Delete cuts (Ctrl+V pastes the
    // cut back), Ctrl+Insert copies.
    ASSERT_TRUE(setClipboard(_x->name(), "Q"));
    pressKeysymWith(display(), {XK_Shift_L}, XK_Delete);
    at = host->waitFor("box: input:\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_TRUE(clipboardComes(_x->name(), "z"));
    pressKeysymWith(display(), {XK_Control_L}, XK_v);
    at = host->waitFor("box: input:z\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    ASSERT_TRUE(setClipboard(_x->name(), "Q"));
    pressKeysymWith(display(), {XK_Control_L}, XK_a);
    pressKeysymWith(display(), {XK_Control_L}, XK_Insert);
    EXPECT_TRUE(clipboardComes(_x->name(), "z"));

    std::string events;
    const std::string output = host->output();
    for (size_t line = output.find("box: "); line != std::string::npos; line = output.find("box: ", line + 1))
        events += output.substr(line + 5, output.find('\n', line) - line - 5) + "|";
    EXPECT_EQ(events, "shown|input:" + clip + "|input:" + clip + "!|input:" + clip +
                          "!clip|input:|input:z|input:|input:z|");
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

// The edit box's events in the host's output, each followed by "|".
std::string boxEvents(HostProcess& host) {
    std::string events;
    const std::string output = host.output();
    for (size_t line = output.find("box: "); line != std::string::npos; line = output.find("box: ", line + 1))
        events += output.substr(line + 5, output.find('\n', line) - line - 5) + "|";
    return events;
}

TEST_F(WindowTest, APasteFromAClipboardOwnerThatNeverAnswersIsGivenUpAndWhatCameAfterItGoesOnInOrder) {
    const std::string bundle = makeBundle("window_box_silent_owner", editBoxGameJs(40));
    auto host = launch(bundle);
    Window window = windowFocusedAfter(*host, "box: shown", bundle);
    ASSERT_NE(window, 0u) << host->output();
    const std::string givenUp = "the paste is given up";

    // Two pastes from a program that holds the clipboard and hangs, a key typed after each (the
    // keyboard's own keys: they are pressed before the host reads the first).
    auto silent = std::make_unique<SilentSelectionOwner>(_x->name(), "CLIPBOARD");
    ASSERT_TRUE(silent->owns());
    pressKeysymWith(display(), {XK_Control_L}, XK_v);
    pressKeysym(display(), XK_a);
    pressKeysymWith(display(), {XK_Control_L}, XK_v);
    pressKeysym(display(), XK_b);
    size_t at = host->waitFor("box: input:ab\n");
    ASSERT_NE(at, std::string::npos) << host->output();
    // Each paste was given up, with a line, before the key after it was typed.
    std::string output = host->output();
    const size_t firstGivenUp = output.find(givenUp);
    ASSERT_NE(firstGivenUp, std::string::npos) << output;
    EXPECT_LT(firstGivenUp, output.find("box: input:a\n")) << output;
    EXPECT_LT(output.find(givenUp, firstGivenUp + 1), output.find("box: input:ab\n")) << output;

    // It quits; a program that answers has the clipboard: its paste comes.
    silent.reset();
    ASSERT_TRUE(setClipboard(_x->name(), "ok"));
    pressKeysymWith(display(), {XK_Control_L}, XK_v);
    at = host->waitFor("box: input:abok\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();

    // Another that hangs: a key, then a tap on the game that closes the box, both after the paste.
    silent = std::make_unique<SilentSelectionOwner>(_x->name(), "CLIPBOARD");
    ASSERT_TRUE(silent->owns());
    pressKeysymWith(display(), {XK_Control_L}, XK_v);
    pressKeysym(display(), XK_c);
    clickAt(display(), window, 90, 100);
    at = host->waitFor("box: complete:", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_EQ(boxEvents(*host), "shown|input:a|input:ab|input:abok|input:abokc|complete:abokc|");
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

TEST_F(WindowTest, RepeatedPastesFromAClipboardOwnerThatNeverAnswersHoldTheKeyboardForOneWaitOnly) {
    const std::string bundle = makeBundle("window_box_repeated_pastes", editBoxGameJs(40));
    auto host = launch(bundle);
    Window window = windowFocusedAfter(*host, "box: shown", bundle);
    ASSERT_NE(window, 0u) << host->output();
    // The host gives a paste up, with a line, when the clipboard's owner has not answered within
    // its wait. The key typed after the pastes reaches the box after one such wait, not one per
    // paste (five, or as many as the held key repeated, some 25 a second once it has been down for
    // less than a second): the lines that come before it are counted, not the time it took, which
    // a loaded machine stretches.
    const std::string waitRanOut = "did not answer within";
    const KeyCode control = XKeysymToKeycode(display(), XK_Control_L), v = XKeysymToKeycode(display(), XK_v);
    const struct {
        const char* what;
        // Held: V stays down until the host has given the first paste up, a wait in which the X
        // server repeats it many times (as a player's held key).
        bool held;
        KeySym after;
        const char* box;
    } cases[] = {
        {"Ctrl+V pressed five times", false, XK_a, "a"},
        {"Ctrl+V held until the first paste is given up", true, XK_b, "ab"},
    };
    size_t at = 0;
    for (const auto& c : cases) {
        // A program of its own for each: one that has failed no paste yet.
        SilentSelectionOwner silent(_x->name(), "CLIPBOARD");
        ASSERT_TRUE(silent.owns());
        const size_t from = at;
        XTestFakeKeyEvent(display(), control, True, CurrentTime);
        if (c.held) {
            XTestFakeKeyEvent(display(), v, True, CurrentTime);
            XSync(display(), False);
            const size_t givenUp = host->waitFor(waitRanOut, at);
            XTestFakeKeyEvent(display(), v, False, CurrentTime);
            XTestFakeKeyEvent(display(), control, False, CurrentTime);
            XSync(display(), False);
            ASSERT_NE(givenUp, std::string::npos) << host->output();
        } else {
            for (int i = 0; i < 5; ++i) {
                XTestFakeKeyEvent(display(), v, True, CurrentTime);
                XTestFakeKeyEvent(display(), v, False, CurrentTime);
            }
            XTestFakeKeyEvent(display(), control, False, CurrentTime);
            XSync(display(), False);
        }
        pressKeysym(display(), c.after);
        at = host->waitFor(std::string("box: input:") + c.box + "\n", at);
        ASSERT_NE(at, std::string::npos) << c.what << "\n" << host->output();
        const std::string output = host->output().substr(from, at - from);
        int waits = 0;
        for (size_t line = output.find(waitRanOut); line != std::string::npos; line = output.find(waitRanOut, line + 1))
            ++waits;
        EXPECT_EQ(waits, 1) << c.what << "\n" << host->output();
    }
    EXPECT_EQ(boxEvents(*host), "shown|input:a|input:ab|");
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

TEST_F(WindowTest, TheEditBoxSelectsWithShiftWorksByWordsWithCtrlKeepsToOneLineAndPastesThePrimaryOnAMiddleClick) {
    const std::string bundle = makeBundle("window_box_habits", editBoxGameJs(40));
    // 300 points wide: the box's text never scrolls.
    auto host = launch(bundle, {"--size", "600x320"});
    Window window = windowFocusedAfter(*host, "box: shown", bundle);
    ASSERT_NE(window, 0u) << host->output();
    const KeyCode scratch = scratchKeycode(display());
    ASSERT_NE(scratch, 0);
    size_t at = 0;
    // Each step seen by the box before the next: what the box holds then.
    auto seen = [&](const std::string& text) {
        at = host->waitFor("box: input:" + text + "\n", at);
        return at != std::string::npos;
    };
    std::string typed;
    for (char c : std::string("hello")) {
        typeCharacter(display(), scratch, static_cast<uint32_t>(c));
        ASSERT_TRUE(seen(typed += c)) << host->output();
    }
    // Shift+Home selects back to the start: what is typed replaces it.
    pressKeysymWith(display(), {XK_Shift_L}, XK_Home);
    typeCharacter(display(), scratch, 'x');
    ASSERT_TRUE(seen("x")) << host->output();
    // Pasted line breaks become spaces.
    ASSERT_TRUE(setClipboard(_x->name(), "one\ntwo\r\nthree"));
    pressKeysymWith(display(), {XK_Control_L}, XK_v);
    ASSERT_TRUE(seen("xone two three")) << host->output();
    // Ctrl+BackSpace removes a word; Ctrl+Left goes to the start of the one before.
    pressKeysymWith(display(), {XK_Control_L}, XK_BackSpace);
    ASSERT_TRUE(seen("xone two ")) << host->output();
    pressKeysymWith(display(), {XK_Control_L}, XK_Left);
    typeCharacter(display(), scratch, '<');
    ASSERT_TRUE(seen("xone <two ")) << host->output();
    // The middle button at the box's left end pastes the primary selection there.
    ASSERT_TRUE(setClipboard(_x->name(), "P\nQ", "primary"));
    movePointer(display(), window, 4, 300);
    pressButton(display(), true, 2);
    pressButton(display(), false, 2);
    ASSERT_TRUE(seen("P Qxone <two ")) << host->output();
    // Nothing else reached the box or the game.
    EXPECT_EQ(boxEvents(*host), "shown|input:h|input:he|input:hel|input:hell|input:hello|input:x|input:xone two three|"
                                "input:xone two |input:xone <two |input:P Qxone <two |");
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

// A game that shows an edit box holding `text` at once (multi-line or not), logs its events with
// the box's text as JSON ("box: input:"a\nb"") and a tick each frame.
std::string editBoxHoldingGameJs(const std::string& text, bool multiple) {
    return R"(
        jsb.onTextInput = function (name, text) { console.log('box: ' + name + ':' + JSON.stringify(text)); };
        jsb.showInputBox({defaultValue: )" +
           std::string(multiple ? "Array.from({length: 20}, function (_, i) { return 'line ' + i; }).join('\\n')"
                                : "'" + text + "'") +
           R"(, confirmType: 'done', inputType: 'text', maxLength: 400, multiple: )" + (multiple ? "true" : "false") +
           R"(, confirmHold: false});
        console.log('box: shown');
        var ticks = 0;
        function frame() { console.log('tick ' + ticks++); requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )";
}

// The columns of the window's rows top..bottom that hold dark ink, in runs that gaps of more than
// `gap` columns part (words, at a text's size): their first and last columns.
std::vector<std::pair<int, int>> inkRuns(Display* display, Window window, int top, int bottom, int left, int right,
                                         int gap) {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb = windowPixels(display, window, &width, &height);
    std::vector<std::pair<int, int>> runs;
    if (rgb.empty() || bottom >= height || right >= width) return runs;
    for (int x = left; x <= right; ++x) {
        bool dark = false;
        for (int y = top; y <= bottom && !dark; ++y) {
            const uint8_t* p = pixelAt(rgb, width, x, y);
            dark = p[0] < 100 && p[1] < 100 && p[2] < 100;
        }
        if (!dark) continue;
        if (!runs.empty() && x - runs.back().second <= gap + 1) runs.back().second = x;
        else runs.push_back({x, x});
    }
    return runs;
}

TEST_F(WindowTest, TheMouseSelectsInTheEditBoxByWordLineDragAndShiftClickAndTypingReplacesTheSelection) {
    const std::string bundle = makeBundle("window_box_mouse", editBoxHoldingGameJs("alpha beta gamma", false));
    // 300 x 160 points: the box along the bottom 40 (window rows 240-319), its text left of the
    // confirm button's 60 points.
    auto host = launch(bundle, {"--size", "600x320"});
    Window window = windowFocusedAfter(*host, "box: shown", bundle);
    ASSERT_NE(window, 0u) << host->output();
    const KeyCode scratch = scratchKeycode(display());
    ASSERT_NE(scratch, 0);
    // The three words as the window shows them, once it does.
    std::vector<std::pair<int, int>> words;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (size_t at = host->waitFor("tick "); words.size() != 3; at = host->waitFor("tick ", at)) {
        ASSERT_NE(at, std::string::npos) << host->output();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << words.size() << " words seen";
        words = inkRuns(display(), window, 262, 298, 6, 470, 6);
    }
    const int middle = 280;
    const auto &alpha = words[0], &beta = words[1], &gamma = words[2];
    ASSERT_TRUE(setClipboard(_x->name(), "alpha beta gamma"));
    size_t at = 0;
    // "X" typed replaces what the step selected: the box then holds `text`; then the box holds its
    // words again (select all, paste).
    auto typedGives = [&](const std::string& text) {
        typeCharacter(display(), scratch, 'X');
        at = host->waitFor("box: input:\"" + text + "\"\n", at);
        if (at == std::string::npos) return false;
        pressKeysymWith(display(), {XK_Control_L}, XK_a);
        pressKeysymWith(display(), {XK_Control_L}, XK_v);
        at = host->waitFor("box: input:\"alpha beta gamma\"\n", at);
        return at != std::string::npos;
    };
    // A double-click selects the word.
    clickAt(display(), window, (beta.first + beta.second) / 2, middle, 2);
    ASSERT_TRUE(typedGives("alpha X gamma")) << host->output();
    // A triple-click selects the line: all of the field.
    clickAt(display(), window, (gamma.first + gamma.second) / 2, middle, 3);
    ASSERT_TRUE(typedGives("X")) << host->output();
    // A drag selects what it passes: from before "alpha" to after "beta".
    movePointer(display(), window, alpha.first - 2, middle);
    pressButton(display(), true);
    movePointer(display(), window, (alpha.second + beta.first) / 2, middle + 3);
    movePointer(display(), window, beta.second + 1, middle);
    pressButton(display(), false);
    ASSERT_TRUE(typedGives("X gamma")) << host->output();
    // A click at the start of "beta", then Shift+click after "gamma".
    clickAt(display(), window, beta.first, middle);
    clickAt(display(), window, gamma.second + 2, middle, 1, {XK_Shift_L});
    ASSERT_TRUE(typedGives("alpha X")) << host->output();
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

// The lines of the box's text as the last "input" event before `at` told it (JSON's "\n" parts them).
std::vector<std::string> boxLines(HostProcess& host, size_t at) {
    const std::string output = host.output().substr(0, at);
    const size_t start = output.rfind("box: input:\"");
    std::vector<std::string> lines;
    if (start == std::string::npos) return lines;
    const std::string text = output.substr(start + 12, output.find("\"\n", start) - start - 12);
    for (size_t from = 0;;) {
        const size_t end = text.find("\\n", from);
        lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 2;
    }
    return lines;
}

// Types `c` with the scratch key and waits for the box's "input" event that follows `*at`; the box's
// lines as it told them (none when no event came), `*at` moved past the event.
std::vector<std::string> typedIntoBox(Display* display, HostProcess& host, KeyCode scratch, char c, size_t* at) {
    typeCharacter(display, scratch, static_cast<uint32_t>(c));
    *at = host.waitFor("box: input:", *at);
    if (*at != std::string::npos) *at = host.waitFor("\"\n", *at);
    return *at == std::string::npos ? std::vector<std::string>() : boxLines(host, *at);
}

// The line of `lines` that holds `text`; -1 when none does.
int lineHolding(const std::vector<std::string>& lines, const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

TEST_F(WindowTest, TheMultiLineBoxScrollsByTheWheelThePageKeysAndADragAndCtrlHomeAndEndGoToTheTextsEnds) {
    const std::string bundle = makeBundle("window_box_lines", editBoxHoldingGameJs("", true));
    // 300 x 320 points: the box along the bottom 120 (window rows 400-639), 20 lines of which the
    // last few show.
    auto host = launch(bundle, {"--size", "600x640"});
    Window window = windowFocusedAfter(*host, "box: shown", bundle);
    ASSERT_NE(window, 0u) << host->output();
    const KeyCode scratch = scratchKeycode(display());
    ASSERT_NE(scratch, 0);
    ASSERT_NE(host->waitFor("tick "), std::string::npos) << host->output();
    size_t at = 0;
    // `c` typed; the box's lines after it.
    auto typed = [&](char c) { return typedIntoBox(display(), *host, scratch, c, &at); };
    // The wheel over the box scrolls up to its first line, where a click puts the caret.
    movePointer(display(), window, 200, 520);
    for (int step = 0; step < 12; ++step) {
        XTestFakeButtonEvent(display(), 4, True, CurrentTime);
        XTestFakeButtonEvent(display(), 4, False, CurrentTime);
    }
    XSync(display(), False);
    clickAt(display(), window, 18, 426);
    std::vector<std::string> lines = typed('A');
    ASSERT_EQ(lines.size(), 20u) << host->output();
    EXPECT_EQ(lines[0], "Aline 0") << host->output();
    // Page Down moves the caret a page (the box's 104 points of text: five lines or so), Page Up
    // back.
    pressKeysym(display(), XK_Page_Down);
    lines = typed('P');
    const int paged = lineHolding(lines, "P");
    EXPECT_GE(paged, 4) << host->output();
    EXPECT_LE(paged, 6) << host->output();
    pressKeysym(display(), XK_Page_Up);
    lines = typed('U');
    EXPECT_EQ(lineHolding(lines, "U"), 0) << host->output();
    // Ctrl+End and Ctrl+Home go to the ends of the whole text.
    pressKeysymWith(display(), {XK_Control_L}, XK_End);
    lines = typed('E');
    ASSERT_EQ(lines.size(), 20u) << host->output();
    EXPECT_EQ(lines[19], "line 19E") << host->output();
    pressKeysymWith(display(), {XK_Control_L}, XK_Home);
    lines = typed('H');
    EXPECT_EQ(lines[0].substr(0, 2), "HA") << host->output();
    // The last lines show again (Ctrl+End); a drag from the box's middle line to far above its top
    // selects up to a line that did not show, which the box scrolls to.
    pressKeysymWith(display(), {XK_Control_L}, XK_End);
    movePointer(display(), window, 60, 520);
    pressButton(display(), true);
    movePointer(display(), window, 62, 420);
    movePointer(display(), window, 60, 200);
    pressButton(display(), false);
    lines = typed('S');
    const int selectedFrom = lineHolding(lines, "S");
    EXPECT_GE(selectedFrom, 0) << host->output();
    EXPECT_LT(selectedFrom, 12) << host->output();
    EXPECT_LT(lines.size(), 16u) << host->output();
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

// The longest run of dark pixels along one of the window's rows top..bottom, between the columns
// left and right.
int longestDarkRow(Display* display, Window window, int top, int bottom, int left, int right) {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb = windowPixels(display, window, &width, &height);
    int longest = 0;
    if (rgb.empty() || bottom >= height || right >= width) return longest;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left, run = 0; x <= right; ++x) {
            const uint8_t* p = pixelAt(rgb, width, x, y);
            run = p[0] < 100 && p[1] < 100 && p[2] < 100 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

TEST_F(WindowTest, TheMultiLineBoxScrollsOnUnderADragHeldPastTheWindowsEdgeAndKeepsItsScrollThroughAResize) {
    // 300 lines, each of which wraps in a box narrower than the first one; line 20 is a row of
    // blocks, the mark that shows once the text has scrolled that far. The game tells of its
    // resizes, the box's events with its text as JSON, and each frame.
    const std::string bundle = makeBundle("window_box_scrolling", R"(
        jsb.onTextInput = function (name, text) { console.log('box: ' + name + ':' + JSON.stringify(text)); };
        jsb.onResize = function (event) { console.log('box game: resized to ' + event.width + 'x' + event.height); };
        var lines = Array.from({length: 300}, function (_, i) {
            return i === 20 ? '\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588' : 'line ' + i + ' of the text';
        });
        jsb.showInputBox({defaultValue: lines.join('\n'), confirmType: 'done', inputType: 'text', maxLength: 40000,
                          multiple: true, confirmHold: false});
        console.log('box: shown');
        var ticks = 0;
        function frame() { console.log('tick ' + ticks++); requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )");
    // 300 x 320 points: the box along the bottom 120 (window rows 400-639), its text between
    // insets of 8 points (rows 416-623) left of the confirm button's 60 (columns 16-463).
    auto host = launch(bundle, {"--size", "600x640"});
    Window window = windowFocusedAfter(*host, "box: shown", bundle);
    ASSERT_NE(window, 0u) << host->output();
    const KeyCode scratch = scratchKeycode(display());
    ASSERT_NE(scratch, 0);
    size_t at = 0;
    // `c` typed; the box's lines after it.
    auto typed = [&](char c) { return typedIntoBox(display(), *host, scratch, c, &at); };

    // From the text's start the button goes down on its second line and the pointer leaves the
    // window below its bottom edge, where it is held still: frame by frame until the mark shows in
    // the box (the blocks' run of ink along a row, some 160 columns, is longer than any letters',
    // and shorter than the text's area, dark all over before the box shows).
    pressKeysymWith(display(), {XK_Control_L}, XK_Home);
    movePointer(display(), window, 40, 460);
    pressButton(display(), true);
    int originX = 0, originY = 0;
    windowOrigin(display(), window, &originX, &originY);
    XTestFakeMotionEvent(display(), DefaultScreen(display()), originX + 40, originY + 700, CurrentTime);
    XSync(display(), False);
    bool marked = false;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (at = host->waitFor("tick "); at != std::string::npos && !marked && std::chrono::steady_clock::now() < deadline;
         at = host->waitFor("tick ", at))
        marked = std::abs(longestDarkRow(display(), window, 416, 623, 16, 463) - 160) < 80;
    pressButton(display(), false);
    ASSERT_TRUE(marked) << host->output();
    // What the drag selected goes for what is typed: from the second line past the mark.
    const std::vector<std::string> selected = typed('X');
    EXPECT_EQ(lineHolding(selected, "X"), 1) << host->output();
    EXPECT_EQ(std::count(selected.begin(), selected.end(), "line 15 of the text"), 0) << host->output();
    EXPECT_EQ(std::count(selected.begin(), selected.end(), "line 299 of the text"), 1) << host->output();
    // Let go, it selects no more: a while later what is typed goes after the X.
    for (int frames = 0; frames < 20 && at != std::string::npos; ++frames) at = host->waitFor("tick ", at);
    std::vector<std::string> expected = selected;
    expected[1].insert(expected[1].find('X') + 1, "Y");
    EXPECT_EQ(typed('Y'), expected);

    // Ten steps of the wheel back from the end (where the caret goes), then a click at the start of
    // the top row: the line a letter typed there goes into.
    auto scrolledBack = [&] {
        pressKeysymWith(display(), {XK_Control_L}, XK_End);
        movePointer(display(), window, 200, 520);
        for (int step = 0; step < 10; ++step) {
            XTestFakeButtonEvent(display(), 4, True, CurrentTime);
            XTestFakeButtonEvent(display(), 4, False, CurrentTime);
        }
        XSync(display(), False);
    };
    auto topLineTyped = [&](char c) {
        clickAt(display(), window, 18, 418);
        return lineHolding(typed(c), std::string(1, c));
    };
    scrolledBack();
    const int top = topLineTyped('A');
    ASSERT_GT(top, 150) << host->output();
    ASSERT_LT(top, 280) << host->output();
    // The same again; then the window (and the box) narrower, its lines wrapped anew: the same line
    // at the top.
    scrolledBack();
    XResizeWindow(display(), window, 400, 640);
    XSync(display(), False);
    at = host->waitFor("box game: resized to 400x640", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_EQ(topLineTyped('B'), top) << host->output();
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

TEST_F(WindowTest, ADragHeldPastTheMultiLineBoxsEdgeEndsAsAnAlertTakesItsReleaseAndNothingScrollsOrSelectsAfter) {
    // 300 lines, the box scrolled to their end; the game raises the app's alert once the file
    // "alert-now" is in its writable folder, which it looks for every frame.
    const std::string docs = gamehosttest::tempDir("window_box_alert_docs");
    const std::string bundle = makeBundle("window_box_alert", R"(
        jsb.onTextInput = function (name, text) { console.log('box: ' + name + ':' + JSON.stringify(text)); };
        var lines = Array.from({length: 300}, function (_, i) { return 'line ' + i + ' of the text'; });
        jsb.showInputBox({defaultValue: lines.join('\n'), confirmType: 'done', inputType: 'text', maxLength: 40000,
                          multiple: true, confirmHold: false});
        console.log('box: shown');
        var files = jsb.FileUtils.getInstance(), folder = files.getWritablePath(), raised = false, ticks = 0;
        if (folder[folder.length - 1] !== '/') folder += '/';
        function frame() {
            console.log('tick ' + ticks++);
            if (!raised && files.isFileExist(folder + 'alert-now')) {
                raised = true;
                new JavaScriptObjCBridge().callStaticMethod('AppController', 'CopyClipper:', '8848');
            }
            requestAnimationFrame(frame);
        }
        requestAnimationFrame(frame);
    )");
    // 300 x 320 points: the box along the bottom 120 (window rows 400-639), its text between insets
    // of 8 points (rows 416-623).
    auto host = launch(bundle, {"--size", "600x640", "--writable", docs});
    Window window = windowFocusedAfter(*host, "box: shown", bundle);
    ASSERT_NE(window, 0u) << host->output();
    const KeyCode scratch = scratchKeycode(display());
    ASSERT_NE(scratch, 0);
    // The box as the window shows it after the next frame that follows `*at`.
    auto boxAfterFrame = [&](size_t* at) {
        *at = host->waitFor("tick ", *at);
        int width = 0, height = 0;
        const std::vector<uint8_t> rgb = windowPixels(display(), window, &width, &height);
        if (*at == std::string::npos || height != 640) return std::vector<uint8_t>();
        return std::vector<uint8_t>(rgb.begin() + static_cast<ptrdiff_t>(400 * width * 3), rgb.end());
    };
    size_t at = host->waitFor("tick ");
    const std::vector<uint8_t> unselected = boxAfterFrame(&at);
    ASSERT_FALSE(unselected.empty()) << host->output();
    // From the last line to just above the box's top edge, held there: the text scrolls on, selecting,
    // and the alert comes up.
    movePointer(display(), window, 40, 600);
    pressButton(display(), true);
    movePointer(display(), window, 40, 390);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (boxAfterFrame(&at) == unselected) {
        ASSERT_NE(at, std::string::npos) << host->output();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the drag selects nothing";
    }
    ASSERT_NE(at, std::string::npos) << host->output();
    MapWatch maps(display());
    gamehosttest::writeFile(docs + "/alert-now", "");
    const Window dialog = maps.nextOver(window);
    ASSERT_NE(dialog, 0u) << host->output();
    // The button comes up on the alert, which is answered with Return.
    pressButton(display(), false);
    focus(dialog);
    pressKeysym(display(), XK_Return);
    ASSERT_TRUE(maps.gone(dialog)) << host->output();
    focus(window);
    // The box stays as the alert left it, a while later too, also as the pointer moves over it with
    // no button held: from the second frame that begins from now on.
    at = host->output().size();
    boxAfterFrame(&at);
    const std::vector<uint8_t> left = boxAfterFrame(&at);
    ASSERT_FALSE(left.empty()) << host->output();
    for (int frames = 0; frames < 20 && at != std::string::npos; ++frames) at = host->waitFor("tick ", at);
    EXPECT_TRUE(boxAfterFrame(&at) == left) << "the box scrolls or selects by itself";
    movePointer(display(), window, 200, 500);
    movePointer(display(), window, 210, 610);
    for (int frames = 0; frames < 10 && at != std::string::npos; ++frames) at = host->waitFor("tick ", at);
    EXPECT_TRUE(boxAfterFrame(&at) == left) << "the pointer selects with no button held";
    // "X" typed replaces what the drag had selected: from the top line that showed to where the
    // button went down on the last line.
    const std::vector<std::string> lines = typedIntoBox(display(), *host, scratch, 'X', &at);
    const int x = lineHolding(lines, "X");
    ASSERT_GT(x, 0) << host->output();
    ASSERT_EQ(lines.size(), static_cast<size_t>(x) + 1) << host->output();
    for (int i = 0; i < x; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i) + " of the text");
    const std::string& joined = lines[x];
    const std::string from = "line " + std::to_string(x) + " of the text";
    EXPECT_EQ(from.rfind(joined.substr(0, joined.find('X')), 0), 0u) << joined;
    EXPECT_NE(joined.find("299 of the text", joined.find('X')), std::string::npos) << joined;
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

TEST_F(WindowTest, KeysReachAPagesFieldWithTheirModifiersAndItsClipboardIsTheDesktops) {
    // A field across the top of a page that covers the window; the page tells the game of every
    // change of the field's value.
    const std::string bundle = makeBundle("window_page_keys", R"(
        var web = jsb.WebView.create();
        web.setJavascriptInterfaceScheme('field');
        web.setOnJSCallback(function (view, url) { console.log('page: ' + url); });
        web.setOnDidFinishLoading(function () { console.log('page: loaded'); });
        web.setFrame(0, 0, 180, 320);
        web.setVisible(true);
        web.loadHTMLString("<body style='margin:0'><input id='f' style='position:absolute;left:0;top:0;" +
                           "width:80px;height:30px'><script>var f = document.getElementById('f');" +
                           "f.onfocus = function () { location.href = 'field://focused'; };" +
                           "f.oninput = function () { location.href = 'field://value=' + encodeURIComponent(f.value); };" +
                           "</script></body>", '');
        function frame() { requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )");
    auto host = launch(bundle);
    Window window = windowFocusedAfter(*host, "page: loaded", bundle);
    ASSERT_NE(window, 0u) << host->output();
    const KeyCode scratch = scratchKeycode(display());
    ASSERT_NE(scratch, 0);
    // A tap on the field.
    clickAt(display(), window, 20, 20);
    size_t at = host->waitFor("page: field://focused");
    ASSERT_NE(at, std::string::npos) << host->output();

    // One character at a time (the scratch key types one), each seen before the next: the field's
    // value then.
    auto type = [&](char c, const std::string& value) {
        typeCharacter(display(), scratch, static_cast<uint32_t>(c));
        at = host->waitFor("page: field://value=" + value + "\n", at);
        return at != std::string::npos;
    };
    ASSERT_TRUE(type('a', "a") && type('b', "ab")) << host->output();
    // Ctrl+A selects all: what is typed next replaces it.
    pressKeysymWith(display(), {XK_Control_L}, XK_a);
    ASSERT_TRUE(type('x', "x")) << host->output();
    // Shift+Home selects back to the start.
    ASSERT_TRUE(type('y', "xy") && type('z', "xyz")) << host->output();
    pressKeysymWith(display(), {XK_Shift_L}, XK_Home);
    ASSERT_TRUE(type('w', "w")) << host->output();
    // Ctrl+V pastes the desktop's clipboard.
    ASSERT_TRUE(setClipboard(_x->name(), "clip"));
    pressKeysymWith(display(), {XK_Control_L}, XK_v);
    at = host->waitFor("page: field://value=wclip\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    // Ctrl+A, Ctrl+C: the desktop's clipboard has the field's text.
    pressKeysymWith(display(), {XK_Control_L}, XK_a);
    pressKeysymWith(display(), {XK_Control_L}, XK_c);
    EXPECT_TRUE(clipboardComes(_x->name(), "wclip"));
    // A Windows line end pastes over the selection as a line break does: as a space.
    const struct {
        const char* pasted;
        const char* value;
    } lineEnds[] = {{"one\r\ntwo", "one two"}, {"a\nb", "a b"}};
    for (const auto& c : lineEnds) {
        ASSERT_TRUE(setClipboard(_x->name(), c.pasted));
        pressKeysymWith(display(), {XK_Control_L}, XK_a);
        pressKeysymWith(display(), {XK_Control_L}, XK_v);
        at = host->waitFor(std::string("page: field://value=") + c.value + "\n", at);
        ASSERT_NE(at, std::string::npos) << c.value << "\n" << host->output();
    }
    // Text another program copied, pasted and cut in the page, stays on the clipboard after that
    // program quits: the host holds it.
    ASSERT_TRUE(setClipboard(_x->name(), "MOVE"));
    const Atom clipboard = XInternAtom(display(), "CLIPBOARD", False);
    const Window other = XGetSelectionOwner(display(), clipboard);
    ASSERT_NE(other, static_cast<Window>(None));
    pressKeysymWith(display(), {XK_Control_L}, XK_a);
    pressKeysymWith(display(), {XK_Control_L}, XK_v);
    at = host->waitFor("page: field://value=MOVE\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    pressKeysymWith(display(), {XK_Control_L}, XK_a);
    pressKeysymWith(display(), {XK_Control_L}, XK_x);
    at = host->waitFor("page: field://value=\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    XKillClient(display(), other);
    XSync(display(), False);
    EXPECT_TRUE(clipboardComes(_x->name(), "MOVE"));
    EXPECT_NE(XGetSelectionOwner(display(), clipboard), other);
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

TEST_F(WindowTest, PastesIntoAPageLeaveTheDesktopsClipboardAsItWas) {
    // A page over the top of the game (its points are two of the window's pixels), with a field
    // and a text area below it, clear of the edit box; the page tells the game of every focus and
    // change. Once it has loaded, the edit box shows "abc".
    const std::string bundle = makeBundle("window_page_pastes", R"(
        var web = jsb.WebView.create();
        web.setJavascriptInterfaceScheme('field');
        web.setOnJSCallback(function (view, url) { console.log('page: ' + url); });
        web.setOnDidFinishLoading(function () {
            jsb.onTextInput = function (name, text) { console.log('box: ' + name + ':' + text); };
            jsb.showInputBox({defaultValue: 'abc', confirmType: 'done', inputType: 'text', maxLength: 40,
                              multiple: false, confirmHold: false});
            console.log('box: shown');
        });
        web.setFrame(0, 0, 180, 220);
        web.setVisible(true);
        web.loadHTMLString("<body style='margin:0'><input id='f' style='position:absolute;left:0;top:0;" +
                           "width:80px;height:30px'><textarea id='t' style='position:absolute;left:0;top:40px;" +
                           "width:80px;height:60px'></textarea><script>" +
                           "var f = document.getElementById('f'), t = document.getElementById('t');" +
                           "f.onfocus = function () { location.href = 'field://field-focused'; };" +
                           "t.onfocus = function () { location.href = 'field://area-focused'; };" +
                           "f.oninput = function () { location.href = 'field://field=' + encodeURIComponent(f.value); };" +
                           "t.oninput = function () { location.href = 'field://area=' + encodeURIComponent(t.value); };" +
                           "</script></body>", '');
        function frame() { requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )");
    auto host = launch(bundle);
    Window window = windowFocusedAfter(*host, "box: shown", bundle);
    ASSERT_NE(window, 0u) << host->output();
    const KeyCode scratch = scratchKeycode(display());
    ASSERT_NE(scratch, 0);
    size_t at = 0;
    auto tap = [&](int x, int y, const std::string& focused) {
        clickAt(display(), window, x, y);
        at = host->waitFor("page: field://" + focused + "\n", at);
        return at != std::string::npos;
    };
    // Into the text area, over all it holds: the clipboard's text pasted twice, and after each
    // paste the desktop's clipboard still has it (as another program reads it).
    auto pasteTwiceIntoTheArea = [&](const std::string& clip) {
        if (!tap(40, 140, "area-focused")) return false;
        pressKeysymWith(display(), {XK_Control_L}, XK_a);
        for (const std::string& area : {clip, clip + clip}) {
            pressKeysymWith(display(), {XK_Control_L}, XK_v);
            at = host->waitFor("page: field://area=" + area + "\n", at);
            if (at == std::string::npos) return false;
            EXPECT_EQ(outputOf("xclip -o -selection clipboard", _x->name()), clip) << area;
        }
        return true;
    };

    // Copied in the edit box (Ctrl+A, Ctrl+C).
    pressKeysymWith(display(), {XK_Control_L}, XK_a);
    pressKeysymWith(display(), {XK_Control_L}, XK_c);
    ASSERT_TRUE(clipboardComes(_x->name(), "abc"));
    ASSERT_TRUE(pasteTwiceIntoTheArea("abc")) << host->output();
    // Copied in the page's field.
    ASSERT_TRUE(tap(20, 20, "field-focused")) << host->output();
    for (const std::string typed : {"x", "xy", "xyz"}) {
        typeCharacter(display(), scratch, static_cast<uint32_t>(typed.back()));
        at = host->waitFor("page: field://field=" + typed + "\n", at);
        ASSERT_NE(at, std::string::npos) << host->output();
    }
    pressKeysymWith(display(), {XK_Control_L}, XK_a);
    pressKeysymWith(display(), {XK_Control_L}, XK_c);
    ASSERT_TRUE(clipboardComes(_x->name(), "xyz"));
    ASSERT_TRUE(pasteTwiceIntoTheArea("xyz")) << host->output();
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

TEST_F(WindowTest, TheFirstClickIntoAnUnfocusedWindowReachesWhatIsUnderItPageOrNot) {
    // A page over the top of the game (its points are two of the window's pixels) with a field and a
    // text area that tell the game of their focus and what they hold; the game tells of its pause,
    // its resume and a finger on it.
    const std::string bundle = makeBundle("window_first_click", R"(
        var web = jsb.WebView.create();
        web.setJavascriptInterfaceScheme('field');
        web.setOnJSCallback(function (view, url) { console.log('page: ' + url); });
        web.setOnDidFinishLoading(function () { console.log('page: loaded'); });
        web.setFrame(0, 0, 180, 220);
        web.setVisible(true);
        web.loadHTMLString("<body style='margin:0'><input id='f' style='position:absolute;left:0;top:0;" +
                           "width:80px;height:30px'><textarea id='t' style='position:absolute;left:0;top:40px;" +
                           "width:80px;height:60px'></textarea><script>" +
                           "var f = document.getElementById('f'), t = document.getElementById('t');" +
                           "f.onfocus = function () { location.href = 'field://field-focused'; };" +
                           "t.onfocus = function () { location.href = 'field://area-focused'; };" +
                           "f.oninput = function () { location.href = 'field://field=' + encodeURIComponent(f.value); };" +
                           "t.oninput = function () { location.href = 'field://area=' + encodeURIComponent(t.value); };" +
                           "</script></body>", '');
        jsb.onPause = function () { console.log('game: paused'); };
        jsb.onResume = function () { console.log('game: resumed'); };
        jsb.onTouchStart = function () { console.log('game: touch start'); };
        function frame() { requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )");
    auto host = launch(bundle);
    Window window = windowFocusedAfter(*host, "page: loaded", bundle);
    ASSERT_NE(window, 0u) << host->output();
    const KeyCode scratch = scratchKeycode(display());
    ASSERT_NE(scratch, 0);
    // The field has the page's focus and holds "a".
    clickAt(display(), window, 20, 20);
    size_t at = host->waitFor("page: field://field-focused\n");
    ASSERT_NE(at, std::string::npos) << host->output();
    typeCharacter(display(), scratch, 'a');
    at = host->waitFor("page: field://field=a\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();

    // Another program's window, which takes the desktop's focus before each click.
    const Window other = XCreateSimpleWindow(display(), DefaultRootWindow(display()), 1000, 1000, 40, 40, 0, 0, 0);
    XMapWindow(display(), other);
    XSync(display(), False);
    // A click-to-focus window manager gives the window the focus as its button goes down, before
    // the window hears of the press; one that does not hold the press back may give it before the
    // button comes up. Each click goes to what lies under it, which then has the keyboard.
    const struct {
        const char* what;
        bool focusBeforePress;
        int x, y;
        const char* heard;
        char typed;  // 0: nothing is typed
        const char* value;
    } clicks[] = {
        {"into the text area, focused as the button goes down", true, 40, 140, "page: field://area-focused\n", 'c',
         "page: field://area=c\n"},
        {"into the field, focused before the button comes up", false, 120, 20, "page: field://field-focused\n", 'd',
         "page: field://field=ad\n"},
        {"on the game", true, 90, 280, "game: touch start\n", 0, nullptr},
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.what);
        focus(other);
        at = host->waitFor("game: paused\n", at);
        ASSERT_NE(at, std::string::npos) << host->output();
        movePointer(display(), window, click.x, click.y);
        if (click.focusBeforePress) focus(window);
        pressButton(display(), true);
        if (!click.focusBeforePress) focus(window);
        pressButton(display(), false);
        const size_t heard = host->waitFor(click.heard, at), resumed = host->waitFor("game: resumed\n", at);
        ASSERT_NE(heard, std::string::npos) << host->output();
        ASSERT_NE(resumed, std::string::npos) << host->output();
        at = std::max(heard, resumed);
        if (!click.typed) continue;
        typeCharacter(display(), scratch, static_cast<uint32_t>(click.typed));
        at = host->waitFor(click.value, at);
        ASSERT_NE(at, std::string::npos) << host->output();
    }
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

// A bundle's page in the window, over the game: the web view's frame 140 x 200 pixels at (20, 40),
// a link across its top (yellow) on a tall blue page with a green block from 140 CSS pixels (points)
// down, the linked page magenta. Every frame prints a tick.
std::string makePageBundle(const std::string& name) {
    const std::string bundle = makeBundle(name, R"(
        var web = jsb.WebView.create();
        web.setOnShouldStartLoading(function (view, url) { console.log('page: ask ' + url); return true; });
        web.setOnDidFinishLoading(function (view, url) { console.log('page: finish ' + url); });
        web.setOnDidFailLoading(function (view, url) { console.log('page: fail ' + url); });
        web.setFrame(20, 40, 140, 200);
        web.setVisible(true);
        web.loadFile('pages/a.html');
        jsb.onTouchStart = function () { console.log('game: touch start'); };
        jsb.onTouchEnd = function () { console.log('game: touch end'); };
        var ticks = 0;
        function frame() { console.log('tick ' + (++ticks)); requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )");
    gamehosttest::writeFile(bundle + "/pages/a.html",
                            "<html><body style='margin:0;background:#2040c0;height:2000px'>"
                            "<a href='b.html' style='display:block;position:absolute;left:0;top:0;width:100%;"
                            "height:30px;background:#e0e020'>b</a><div style='position:absolute;left:0;top:140px;"
                            "width:100%;height:400px;background:#20c040'></div></body></html>");
    gamehosttest::writeFile(bundle + "/pages/b.html",
                            "<html><body style='margin:0;background:#c81ea0'>b</body></html>");
    return bundle;
}

TEST_F(WindowTest, AClickOnALinkInAPageFollowsItThroughTheCallbacksAndTheWindowShowsTheNewPage) {
    const std::string bundle = makePageBundle("window_link");
    const std::string name = bundle.substr(bundle.rfind('/') + 1);
    auto host = launch(bundle);
    Window window = windowAfter(*host, "page: finish ", name);
    ASSERT_NE(window, 0u) << host->output();
    const std::string pages = "file://" + bundle + "/pages/";
    ASSERT_NE(host->output().find("page: finish " + pages + "a.html"), std::string::npos) << host->output();

    // The page shows: the link's yellow at the top of the view, blue below it.
    const int linkX = 60, linkY = 50;  // 20 points into the view, 5 down: on the link
    size_t at = waitForColour(*host, display(), window, linkX, linkY, 0xe0, 0xe0, 0x20, 0);
    ASSERT_NE(at, std::string::npos) << host->output();
    at = waitForColour(*host, display(), window, 90, 200, 0x20, 0x40, 0xc0, at);
    ASSERT_NE(at, std::string::npos) << host->output();

    // A click on the link: asked for, loaded, and the new page shows where the old one was.
    clickAt(display(), window, linkX, linkY);
    at = host->waitFor("page: ask " + pages + "b.html\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    at = host->waitFor("page: finish " + pages + "b.html\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    at = waitForColour(*host, display(), window, 90, 200, 0xc8, 0x1e, 0xa0, at);
    ASSERT_NE(at, std::string::npos) << host->output();
    int width = 0, height = 0;
    std::vector<uint8_t> rgb = windowPixels(display(), window, &width, &height);
    EXPECT_TRUE(looksLike(pixelAt(rgb, width, linkX, linkY), 0xc8, 0x1e, 0xa0));
    // The game heard nothing of the click.
    EXPECT_EQ(host->output().find("game: touch"), std::string::npos) << host->output();

    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

TEST_F(WindowTest, TheWheelOverAPageScrollsThePage) {
    const std::string bundle = makePageBundle("window_wheel");
    const std::string name = bundle.substr(bundle.rfind('/') + 1);
    auto host = launch(bundle);
    Window window = windowAfter(*host, "page: finish ", name);
    ASSERT_NE(window, 0u) << host->output();
    // 80 points down the view: the page's blue, until two steps of the wheel (40 points each) bring
    // the green block up to it; two steps back, blue again.
    const int probeX = 90, probeY = 200;
    size_t at = waitForColour(*host, display(), window, probeX, probeY, 0x20, 0x40, 0xc0, 0);
    ASSERT_NE(at, std::string::npos) << host->output();
    movePointer(display(), window, probeX, probeY);
    for (unsigned button : {5u, 5u}) {
        XTestFakeButtonEvent(display(), button, True, CurrentTime);
        XTestFakeButtonEvent(display(), button, False, CurrentTime);
    }
    XSync(display(), False);
    at = waitForColour(*host, display(), window, probeX, probeY, 0x20, 0xc0, 0x40, at);
    ASSERT_NE(at, std::string::npos) << host->output();
    for (unsigned button : {4u, 4u}) {
        XTestFakeButtonEvent(display(), button, True, CurrentTime);
        XTestFakeButtonEvent(display(), button, False, CurrentTime);
    }
    XSync(display(), False);
    at = waitForColour(*host, display(), window, probeX, probeY, 0x20, 0x40, 0xc0, at);
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_EQ(host->output().find("game: touch"), std::string::npos) << host->output();
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

TEST_F(WindowTest, ATapOnTheVideoIsItsClickAndItsButtonPlaysIt) {
    // The clip in a view of 70 x 60 points at (10, 20): its controls' strip is the bottom 20 points,
    // the play button the strip's first 20.
    const std::string bundle = makeBundle("window_video", R"(
        var video = new jsb.VideoPlayer();
        ['click', 'play', 'pause', 'suspend'].forEach(function (name) {
            video.addEventListener(name, function () { console.log('video: ' + name); });
        });
        video.setFrame(20, 40, 140, 120);
        video.setVisible(true);
        video.setURL('videos/intro.mp4');
        jsb.onTouchStart = function () { console.log('game: touch start'); };
        function frame() { requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )");
    {
        std::ifstream clip(std::string(VIEWS_BUNDLE) + "/videos/intro.mp4", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(clip)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        gamehosttest::writeFile(bundle + "/videos/intro.mp4", bytes);
    }
    const std::string name = bundle.substr(bundle.rfind('/') + 1);
    auto host = launch(bundle);
    Window window = windowAfter(*host, "video: suspend", name);
    ASSERT_NE(window, 0u) << host->output();
    const struct {
        const char* what;
        int x, y;  // window pixels
        const char* event;
    } taps[] = {
        {"the pictures", 90, 70, "video: click\n"},
        {"the play button", 40, 140, "video: play\n"},
    };
    size_t at = host->output().size();
    for (const auto& tap : taps) {
        SCOPED_TRACE(tap.what);
        clickAt(display(), window, tap.x, tap.y);
        at = host->waitFor(tap.event, at);
        ASSERT_NE(at, std::string::npos) << host->output();
    }
    const std::string output = host->output();
    EXPECT_EQ(output.find("video: click"), output.rfind("video: click")) << output;  // one click only
    EXPECT_EQ(output.find("game: touch"), std::string::npos) << output;
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

// The pixels of a PNG's bytes, RGBA (empty when they are no PNG).
std::vector<uint8_t> pngPixels(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> rgba;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return rgba;
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) rgba.clear();
    png_image_free(&image);
    return rgba;
}

std::string unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST_F(WindowTest, ThePhotoPickShowsTheDesktopsChooserWhosePickOrCancelAnswers) {
    nettest::TestServer server("", "", "127.0.0.1", GAMEHOST_SERVICES_SERVER);
    ASSERT_GT(server.port(), 0) << "the services test server did not start";
    // The photo, in a folder of its own.
    std::vector<uint8_t> rgba;
    const std::string photo = writePhoto("window_photos", &rgba);
    ASSERT_FALSE(photo.empty());
    const std::string photos = photo.substr(0, photo.rfind('/'));

    // The game asks for a photo to upload, and once more when the first pick has answered.
    const std::string bundle = makeTwoPicksBundle(
        "window_pick", "{\"uid\": \"u-1\", \"URL\": \"" + server.url("/upload") + "\"}");
    const std::string name = bundle.substr(bundle.rfind('/') + 1);
    MapWatch maps(display());
    auto host = launchForPhotoPick(_x->name(), bundle, photos, "window_pick_home");

    // The chooser over the window, the photo selected in it: Return opens it.
    Window chooser = maps.next("Choose a photo");
    ASSERT_NE(chooser, 0u) << host->output();
    size_t at = host->waitFor("pick: asked 1");
    ASSERT_NE(at, std::string::npos) << host->output();
    at = host->waitFor("photo picker: " + photo + " is selected\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    focus(chooser);
    pressKeysym(display(), XK_Return);
    at = host->waitFor("pick: answered OnPhotoPickEnd", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_NE(host->output().find("file://" + photo + "\n"), std::string::npos) << host->output();
    // The upload carries the photo's pixels.
    ASSERT_NE(host->waitFor("--->ok", at), std::string::npos) << host->output();
    const std::string uploads = server.get("/uploads");
    const size_t file = uploads.find("\"name\": \"file\"");
    ASSERT_NE(file, std::string::npos) << uploads;
    const size_t hex = uploads.find("\"hex\": \"", file);
    ASSERT_NE(hex, std::string::npos) << uploads;
    EXPECT_EQ(pngPixels(unhex(uploads.substr(hex + 8, uploads.find('"', hex + 8) - hex - 8))), rgba);

    // The second chooser, cancelled with Escape: the picker's cancel, no answer to the game.
    at = host->waitFor("pick: asked 2", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    at = cancelNextChooser(display(), maps, *host, at);
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_EQ(host->output().find("pick: answered", at), std::string::npos) << host->output();

    Window window = findWindow(display(), "gamehost - " + name);
    ASSERT_NE(window, 0u);
    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
}

}  // namespace

namespace {

using namespace desktoptest;

// A page over the whole game (its points are two of the window's pixels): a select of three options
// across its top, a button, a file input and a colour input under it; it tells the game of every
// change and click. Run in a folder of its own that holds one text file, where the desktop's file
// chooser starts (see launchForPhotoPick); every frame prints a tick.
class PagePopupsTest : public PrivateDisplayTest {
protected:
    void SetUp() override {
        PrivateDisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        _folder = gamehosttest::tempDir("window_popups_files");
        gamehosttest::writeFile(_folder + "/note.txt", "hello");
        _bundle = makeBundle("window_popups", R"(
            var web = jsb.WebView.create();
            web.setJavascriptInterfaceScheme('page');
            web.setOnJSCallback(function (view, url) { console.log('page: ' + url); });
            web.setOnDidFinishLoading(function () { console.log('page: loaded'); });
            web.setFrame(0, 0, 360, 640);
            web.setVisible(true);
            web.loadHTMLString("<body style='margin:0'>" +
                "<select id='s' style='position:absolute;left:0;top:0;width:100px;height:30px'>" +
                "<option>one</option><option>two</option><option>three</option></select>" +
                "<button id='b' style='position:absolute;left:0;top:40px;width:100px;height:30px'>b</button>" +
                "<input id='f' type='file' style='position:absolute;left:0;top:80px;width:150px;height:30px'>" +
                "<input id='c' type='color' value='#010203' style='position:absolute;left:0;top:120px;" +
                "width:60px;height:30px'><script>" +
                "function tell(what) { location.href = 'page://' + what; }" +
                "var s = document.getElementById('s'), f = document.getElementById('f');" +
                "var c = document.getElementById('c');" +
                "s.onchange = function () { tell('change=' + s.value); };" +
                "document.getElementById('b').onclick = function () { tell('button'); };" +
                "f.onchange = function () { var r = new FileReader();" +
                "  r.onload = function () { tell('file=' + encodeURIComponent(f.files[0].name + ':' + r.result)); };" +
                "  r.readAsText(f.files[0]); };" +
                "f.addEventListener('cancel', function () { tell('file-cancelled'); });" +
                "c.onchange = function () { tell('colour=' + encodeURIComponent(c.value)); };" +
                "</script></body>", '');
            var ticks = 0;
            function frame() { console.log('tick ' + (++ticks)); requestAnimationFrame(frame); }
            requestAnimationFrame(frame);
        )");
    }

    // The host on the bundle, and its window once the page has loaded (0 when either does not
    // come).
    std::unique_ptr<HostProcess> start(Window* window) {
        auto host = launchForPhotoPick(_x->name(), _bundle, _folder, "window_popups_home");
        *window = 0;
        if (host->waitFor("page: loaded") == std::string::npos) return host;
        *window = findWindow(display(), "gamehost - " + _bundle.substr(_bundle.rfind('/') + 1));
        if (*window) focus(*window);
        return host;
    }

    // How the host ended: its exit status and what it wrote, less the one leak that GLib makes of a
    // run that showed the desktop's file chooser. GLib keeps the names it hands out (quarks) in a
    // table of 2048 that it allocates as the process starts (16 KiB) and, on purpose, never frees
    // once it moves them to a larger table; the file chooser's types take the count past 2048. The
    // function that allocates it is internal to GLib (no symbol), and GLib has no frame pointers, so
    // the report's stack is malloc and g_malloc alone, which no suppression could tell from any other
    // leak of GLib's memory. The report is taken out here only when it is exactly that, and the only
    // one: any other leak still fails the run.
    struct Ended {
        int status;
        std::string output;
    };
    static Ended ended(HostProcess& host) {
        Ended end{host.waitExit(), host.output()};
        static const std::regex kQuarkTable(
            R"(=+\n==[0-9]+==ERROR: LeakSanitizer: detected memory leaks\n\n)"
            R"(Direct leak of 16384 byte\(s\) in 1 object\(s\) allocated from:\n)"
            R"( +#0 0x[0-9a-f]+ in malloc [^\n]*\n)"
            R"( +#1 0x[0-9a-f]+ in g_malloc \([^\n]*/libglib-2\.0\.so\.0\+0x[0-9a-f]+\)[^\n]*\n\n)"
            R"(SUMMARY: AddressSanitizer: 16384 byte\(s\) leaked in 1 allocation\(s\)\.\n)");
        const size_t report = end.output.rfind("\n\n=");
        if (end.status == 1 && report != std::string::npos &&
            std::regex_match(end.output.begin() + report + 2, end.output.end(), kQuarkTable)) {
            end.status = 0;
            end.output.resize(report + 1);
        }
        return end;
    }

    // Where the page's elements are, in the window's pixels.
    static constexpr int kSelectX = 100, kSelectY = 30;
    static constexpr int kButtonX = 100, kButtonY = 110;
    static constexpr int kFileX = 100, kFileY = 190;
    static constexpr int kColourX = 60, kColourY = 270;

    std::string _folder;
    std::string _bundle;
};

// Whether GTK and GLib said nothing on standard error of something going wrong under them.
bool saysNoGtkWarning(const std::string& output) { return output.find(" **: ") == std::string::npos; }

TEST_F(PagePopupsTest, ASelectsListShowsUnderItTakesTheMouseAndTheKeysAndNoClickIsLost) {
    MapWatch maps(display());
    Window window = 0;
    auto host = start(&window);
    ASSERT_NE(window, 0u) << host->output();
    int windowX = 0, windowY = 0;
    windowOrigin(display(), window, &windowX, &windowY);

    // A click on the select: its list shows under it, as wide, over the window.
    clickAt(display(), window, kSelectX, kSelectY);
    Window list = maps.nextPopup();
    ASSERT_NE(list, 0u) << host->output();
    XWindowAttributes shown{};
    ASSERT_TRUE(XGetWindowAttributes(display(), list, &shown));
    EXPECT_NEAR(shown.x, windowX, 4);
    EXPECT_NEAR(shown.y, windowY + 60, 4);  // the select's bottom, 30 points down
    EXPECT_GE(shown.width, 196);            // the select's 100 points
    size_t at = host->waitFor("window: the list of options is shown\n");
    ASSERT_NE(at, std::string::npos) << host->output();
    // A click on its middle option picks "two"; the next click, on the button, reaches the page.
    clickAt(display(), list, shown.width / 2, shown.height / 2);
    at = host->waitFor("page: page://change=two\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_TRUE(maps.gone(list));
    clickAt(display(), window, kButtonX, kButtonY);
    at = host->waitFor("page: page://button\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();

    // The keys: the list opens on the option picked, Down goes to the next, Return picks it.
    clickAt(display(), window, kSelectX, kSelectY);
    list = maps.nextPopup();
    ASSERT_NE(list, 0u) << host->output();
    pressKeysym(display(), XK_Down);
    pressKeysym(display(), XK_Return);
    at = host->waitFor("page: page://change=three\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();

    // Dismissed by a click elsewhere, or destroyed by another program: nothing changes, and the
    // next click reaches the page.
    const struct {
        const char* how;
        bool destroyed;
    } dismissals[] = {{"a click elsewhere", false}, {"destroyed", true}};
    for (const auto& dismissal : dismissals) {
        SCOPED_TRACE(dismissal.how);
        clickAt(display(), window, kSelectX, kSelectY);
        list = maps.nextPopup();
        ASSERT_NE(list, 0u) << host->output();
        if (dismissal.destroyed) {
            XDestroyWindow(display(), list);
            XSync(display(), False);
        } else {
            clickAt(display(), window, 300, 600);
        }
        EXPECT_TRUE(maps.gone(list));
        clickAt(display(), window, kButtonX, kButtonY);
        const size_t clicked = host->waitFor("page: page://button\n", at);
        ASSERT_NE(clicked, std::string::npos) << host->output();
        EXPECT_EQ(host->output().find("page: page://change", at), std::string::npos) << host->output();
        at = clicked;
    }

    requestClose(display(), window);
    EXPECT_EQ(host->waitExit(), 0) << host->output();
    // Nothing went wrong under GTK, also as another program destroyed the list.
    EXPECT_TRUE(saysNoGtkWarning(host->output())) << host->output();
}

TEST_F(PagePopupsTest, AFileInputOpensTheDesktopsChooserAndAColourInputAColourChooserOverTheWindow) {
    MapWatch maps(display());
    Window window = 0;
    auto host = start(&window);
    ASSERT_NE(window, 0u) << host->output();

    // A click on the element at (x, y) brings up the chooser titled `title` over the window (0 when
    // it does not come), which is given the keyboard.
    auto opens = [&](int x, int y, const char* title) {
        clickAt(display(), window, x, y);
        const Window shown = maps.next(title);
        Window over = 0;
        EXPECT_TRUE(shown && XGetTransientForHint(display(), shown, &over) && over == window) << title;
        if (shown) focus(shown);
        return shown;
    };
    // A click on the page's button, heard after `from` (the position after it, npos when not).
    auto buttonHeard = [&](size_t from) {
        clickAt(display(), window, kButtonX, kButtonY);
        return host->waitFor("page: page://button\n", from);
    };

    // The file chooser, the folder's file selected in it: Return opens it, and the page reads it.
    Window chooser = opens(kFileX, kFileY, "Choose a file");
    ASSERT_NE(chooser, 0u) << host->output();
    size_t at = host->waitFor("web view: " + _folder + "/note.txt is selected\n");
    ASSERT_NE(at, std::string::npos) << host->output();
    pressKeysym(display(), XK_Return);
    at = host->waitFor("page: page://file=note.txt:hello\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    // Again, cancelled: the page hears it, and its next click.
    ASSERT_NE(opens(kFileX, kFileY, "Choose a file"), 0u) << host->output();
    pressKeysym(display(), XK_Escape);
    at = host->waitFor("page: page://file-cancelled\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    at = buttonHeard(at);
    ASSERT_NE(at, std::string::npos) << host->output();

    // The colour chooser, cancelled: the page keeps its colour. A click on the input at once (the
    // page's focus still on it) opens it again, as every click does; a colour of its palette chosen
    // with the keys (the next one, selected, then taken) reaches the page. Once more at once,
    // cancelled again: the page hears its next click, and no other colour.
    chooser = opens(kColourX, kColourY, "Choose a colour");
    ASSERT_NE(chooser, 0u) << host->output();
    at = host->waitFor("window: the colour chooser is shown\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    pressKeysym(display(), XK_Escape);
    ASSERT_TRUE(maps.gone(chooser));
    chooser = opens(kColourX, kColourY, "Choose a colour");
    ASSERT_NE(chooser, 0u) << host->output();
    at = host->waitFor("window: the colour chooser is shown\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    pressKeysym(display(), XK_Right);
    pressKeysym(display(), XK_Return);
    pressKeysym(display(), XK_Return);
    at = host->waitFor("page: page://colour=#", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_EQ(host->output().find("page: page://colour=#010203"), std::string::npos) << host->output();
    ASSERT_TRUE(maps.gone(chooser));
    chooser = opens(kColourX, kColourY, "Choose a colour");
    ASSERT_NE(chooser, 0u) << host->output();
    pressKeysym(display(), XK_Escape);
    EXPECT_TRUE(maps.gone(chooser));
    ASSERT_NE(buttonHeard(at), std::string::npos) << host->output();
    EXPECT_EQ(host->output().find("page: page://colour", at), std::string::npos) << host->output();

    requestClose(display(), window);
    const Ended end = ended(*host);
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_TRUE(saysNoGtkWarning(end.output)) << end.output;
}

TEST_F(PagePopupsTest, ClosingTheWindowOrASignalWhileAPopupShowsEndsTheRunCleanly) {
    const struct {
        const char* what;
        int x, y;
        const char* title;  // the chooser's; null: the select's list
        bool bySignal;
        const char* lastLine;
    } cases[] = {
        {"the select's list, the window closed", kSelectX, kSelectY, nullptr, false, "the window was closed\n"},
        {"the file chooser, the window closed", kFileX, kFileY, "Choose a file", false, "the window was closed\n"},
        {"the colour chooser, the window closed", kColourX, kColourY, "Choose a colour", false,
         "the window was closed\n"},
        {"the select's list, SIGTERM", kSelectX, kSelectY, nullptr, true, "ended by SIGTERM\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MapWatch maps(display());
        Window window = 0;
        auto host = start(&window);
        ASSERT_NE(window, 0u) << host->output();
        clickAt(display(), window, c.x, c.y);
        const Window popup = c.title ? maps.next(c.title) : maps.nextPopup();
        ASSERT_NE(popup, 0u) << host->output();
        if (c.bySignal) kill(host->pid(), SIGTERM);
        else requestClose(display(), window);
        const Ended end = ended(*host);
        const std::string& output = end.output;
        EXPECT_EQ(end.status, c.bySignal ? 128 + SIGTERM : 0) << output;
        const size_t last = output.rfind("gamehost: ");
        ASSERT_NE(last, std::string::npos) << output;
        EXPECT_EQ(output.find('\n', last) + 1, output.size()) << output;  // the host's own line is the last
        EXPECT_NE(output.find(c.lastLine, last), std::string::npos) << output;
        EXPECT_TRUE(saysNoGtkWarning(output)) << output;
    }
}

}  // namespace
