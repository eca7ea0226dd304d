// jsb.VideoPlayer on a real short clip: "loadedmetadata" and "suspend" with the clip's duration,
// play, pause, seek and stop through the bindings with their events, "ended" at the clip's end, a
// remote clip, events without callbacks, clips held by the game's pause (also one its "ended"
// listener plays round again), the view's rectangle at scale 3, taps through the screen's touch
// routing ("click" on the pictures; the controls' play/pause and position bar), and players
// collected with their listeners or dropped while they load. Where media may come from (the app's
// folders, for the file and every file its playlists name; remote media never reads a file), and
// what the game hears from media that cannot play, from files and from servers on 127.0.0.1.

#include <gmock/gmock.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "engine/scripting/jswrapper/v8/MappingUtils.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/scripting/manual/jsb_module_loader.h"
#include "os/touch/Touch.h"
#include "os/ui/MediaPlayer.h"
#include "tests/network/network_fixture.h"
#include "tests/ui/support/ViewScriptFixture.h"
#include "tests/ui/support/ViewTestSupport.h"

using engine::os::ui::MediaPlayer;
using engine::os::ui::PlayerView;
using engine::os::ui::Rect;
using testing::HasSubstr;

namespace {

// Every event of a player lands in `events` as its name, with "!" when `this` was not the player.
const char* const kRecorder = R"(
    var events = [];
    function record(player) {
        ['play', 'pause', 'stoped', 'ended', 'loadedmetadata', 'click', 'suspend'].forEach(function (name) {
            player.addEventListener(name, function () { events.push(name + (this === player ? '' : '!')); });
        });
        return player;
    }
)";

class VideoPlayerTest : public viewtest::ViewScriptTest {
protected:
    void SetUp() override {
        ViewScriptTest::SetUp();
        eval(kRecorder);
        tree.write("videos/clip.mp4", viewtest::readFile(viewtest::media("clip.mp4")));
    }
    std::string events() { return evalString("events.join()"); }
    bool waitForEvents(const std::string& expected) {
        return viewtest::runUntil([&] { return events() == expected; });
    }
    PlayerView* shownPlayerView() {
        for (engine::os::ui::View* view : overlay())
            if (auto* player = dynamic_cast<PlayerView*>(view)) return player;
        return nullptr;
    }
    MediaPlayer* shownPlayer() {
        PlayerView* view = shownPlayerView();
        return view ? view->controller()->player() : nullptr;
    }
};

}  // namespace

TEST_F(VideoPlayerTest, PlaysTheClipWithItsEventsThroughTheBindings) {
    eval("var v = record(new jsb.VideoPlayer()); v.setFrame(300, 150, 600, 300); v.setURL('videos/clip.mp4');");
    EXPECT_EQ(evalNumber("v.currentTime()"), 0);  // a player, not yet ready
    ASSERT_TRUE(waitForEvents("loadedmetadata,suspend"));
    EXPECT_NEAR(evalNumber("v.duration()"), 0.6, 0.05);
    PlayerView* view = shownPlayerView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frame(), (Rect{100, 50, 200, 100}));  // pixels at scale 3, in points

    // Not visible yet: play does nothing.
    eval("v.play()");
    EXPECT_EQ(events(), "loadedmetadata,suspend");
    EXPECT_EQ(shownPlayer()->rate(), 0.0f);

    eval("events = []; v.setVisible(true); v.play(); v.play();");
    EXPECT_EQ(events(), "play");
    ASSERT_TRUE(viewtest::runUntil([&] { return evalNumber("v.currentTime()") > 0.1; }));
    eval("v.pause(); v.pause();");
    EXPECT_EQ(events(), "play,pause");
    const double held = evalNumber("v.currentTime()");
    viewtest::runFor(0.05);
    EXPECT_EQ(evalNumber("v.currentTime()"), held);

    // 1.25 s of a longer clip would be 750/600; here 0.3 s is 180/600.
    eval("v.seekTo(0.3)");
    EXPECT_FLOAT_EQ(static_cast<float>(evalNumber("v.currentTime()")), 0.3f);

    // Played from 0.3, the clip ends no sooner than 0.3 s later; then it is back at the start.
    const auto start = std::chrono::steady_clock::now();
    eval("events = []; v.play()");
    ASSERT_TRUE(waitForEvents("play,ended"));
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.28);
    EXPECT_EQ(evalNumber("v.currentTime()"), 0);
    EXPECT_EQ(shownPlayer()->rate(), 0.0f);

    // Stop twice: one "stoped". Hiding pauses a playing clip.
    eval("events = []; v.stop(); v.stop(); v.play(); v.setVisible(false);");
    EXPECT_EQ(events(), "stoped,play,pause");
    EXPECT_TRUE(view->isHidden());
    EXPECT_EQ(shownPlayer()->rate(), 0.0f);
}

// The game's pause holds what plays and its resume lets it go on, without a word to the scripts
// (to them the clip still plays); a clip the scripts paused, before the game's pause or during it,
// stays paused. Three players of the 2 s clip side by side: `a` plays through, `b` is paused before,
// `c` during.
TEST_F(VideoPlayerTest, APlayingClipPausesWithTheGameAndGoesOnWhenItResumes) {
    tree.write("videos/tones.mp4", viewtest::readFile(viewtest::media("tones.mp4")));
    eval(R"(
        var seen = [];
        function watch(tag, x) {
            var p = new jsb.VideoPlayer();
            ['play', 'pause', 'stoped', 'ended'].forEach(function (name) {
                p.addEventListener(name, function () { seen.push(tag + ':' + name); });
            });
            p.setFrame(x, 0, 300, 300); p.setVisible(true); p.setURL('videos/tones.mp4');
            return p;
        }
        var a = watch('a', 0), b = watch('b', 300), c = watch('c', 600);
    )");
    // Each player's view is where its frame puts it (x / 3 points).
    auto playerAt = [&](float x) -> MediaPlayer* {
        for (engine::os::ui::View* view : overlay())
            if (auto* shown = dynamic_cast<PlayerView*>(view))
                if (shown->frame().x == x) return shown->controller()->player();
        return nullptr;
    };
    ASSERT_TRUE(viewtest::runUntil([&] { return overlay().size() == 3; }));
    MediaPlayer* a = playerAt(0);
    MediaPlayer* b = playerAt(100);
    MediaPlayer* c = playerAt(200);
    ASSERT_TRUE(a && b && c);
    eval("a.play(); b.play(); c.play();");
    ASSERT_TRUE(viewtest::runUntil([&] { return evalNumber("Math.min(a.currentTime(), b.currentTime(), c.currentTime())") > 0.05; }));
    eval("b.pause(); seen = [];");

    engine::EventDispatcher::dispatchOnPauseEvent();
    EXPECT_EQ(a->rate(), 0.0f);
    EXPECT_EQ(c->rate(), 0.0f);
    const double heldAt = evalNumber("a.currentTime()");
    // To the scripts it plays: play asks for nothing; pause and hiding pause it.
    eval("a.play(); c.pause();");
    EXPECT_EQ(evalString("seen.join()"), "c:pause");
    viewtest::runFor(0.1);
    EXPECT_EQ(evalNumber("a.currentTime()"), heldAt);
    // The pause reaches it once, however often the game tells it.
    engine::EventDispatcher::dispatchOnPauseEvent();

    engine::EventDispatcher::dispatchOnResumeEvent();
    EXPECT_EQ(a->rate(), 1.0f);
    EXPECT_EQ(b->rate(), 0.0f);
    EXPECT_EQ(c->rate(), 0.0f);
    ASSERT_TRUE(viewtest::runUntil([&] { return evalNumber("a.currentTime()") > heldAt; }));
    EXPECT_EQ(evalString("seen.join()"), "c:pause");
    // A second resume finds nothing held.
    engine::EventDispatcher::dispatchOnResumeEvent();
    EXPECT_EQ(b->rate(), 0.0f);
    EXPECT_EQ(c->rate(), 0.0f);

    // Held by the game, a clip the scripts hide is paused as any playing clip is, and stays so.
    engine::EventDispatcher::dispatchOnPauseEvent();
    eval("seen = []; a.setVisible(false);");
    engine::EventDispatcher::dispatchOnResumeEvent();
    EXPECT_EQ(evalString("seen.join()"), "a:pause");
    EXPECT_EQ(a->rate(), 0.0f);
}

// A clip asked to play while the game is paused plays for the scripts ("play", no second one
// later) but starts only when the game resumes: `a` was loading when the game paused, `b` was made
// during the pause, `c` is asked to play and then paused by the scripts during it, and stays paused.
// `d`, a file that is no video, is asked to play while it loads: it stops when it fails, and is then
// a stopped clip like any other, not one the game holds.
TEST_F(VideoPlayerTest, AClipAskedToPlayWhileTheGameIsPausedStartsWhenItResumes) {
    tree.write("videos/tones.mp4", viewtest::readFile(viewtest::media("tones.mp4")));
    tree.write("videos/text.mp4", "This is a text file, not a video.\n");
    eval(R"(
        var seen = [];
        function watch(tag, x, url) {
            var p = new jsb.VideoPlayer();
            ['play', 'pause', 'stoped', 'ended', 'loadedmetadata'].forEach(function (name) {
                p.addEventListener(name, function () { seen.push(tag + ':' + name); });
            });
            p.setFrame(x, 0, 300, 300); p.setVisible(true); p.setURL(url || 'videos/tones.mp4');
            return p;
        }
        var a = watch('a', 0);
    )");
    engine::EventDispatcher::dispatchOnPauseEvent();
    eval("var b = watch('b', 300), c = watch('c', 600);");
    ASSERT_TRUE(viewtest::runUntil([&] { return evalNumber("seen.length") == 3; }));
    auto playerAt = [&](float x) -> MediaPlayer* {
        for (engine::os::ui::View* view : overlay())
            if (auto* shown = dynamic_cast<PlayerView*>(view))
                if (shown->frame().x == x) return shown->controller()->player();
        return nullptr;
    };
    MediaPlayer* a = playerAt(0);
    MediaPlayer* b = playerAt(100);
    MediaPlayer* c = playerAt(200);
    ASSERT_TRUE(a && b && c);

    eval("seen = []; var d = watch('d', 900, 'videos/text.mp4'); d.play();");
    ASSERT_TRUE(viewtest::runUntil([&] { return evalString("seen.join()") == "d:play,d:stoped"; }));
    testing::internal::CaptureStdout();
    eval("d.pause(); d.play();");
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("the video failed to load, play refused"));
    EXPECT_EQ(evalString("seen.join()"), "d:play,d:stoped");

    eval("seen = []; a.play(); b.play(); c.play(); a.play(); c.pause();");
    EXPECT_EQ(evalString("seen.join()"), "a:play,b:play,c:play,c:pause");
    for (MediaPlayer* player : {a, b, c}) EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_EQ(evalNumber("a.currentTime() + b.currentTime()"), 0);

    engine::EventDispatcher::dispatchOnResumeEvent();
    EXPECT_EQ(a->rate(), 1.0f);
    EXPECT_EQ(b->rate(), 1.0f);
    EXPECT_EQ(c->rate(), 0.0f);
    ASSERT_TRUE(viewtest::runUntil([&] { return evalNumber("Math.min(a.currentTime(), b.currentTime())") > 0.05; }));
    EXPECT_EQ(evalString("seen.join()"), "a:play,b:play,c:play,c:pause");
    EXPECT_EQ(evalNumber("c.currentTime()"), 0);
    EXPECT_EQ(evalNumber("d.currentTime()"), 0);
}

// What the "ended" listener does to the clip stands: played round again, it is a playing clip like
// any other, which the game's pause holds and its resume lets go on (the scripts hear no "pause");
// a seek before that play keeps its point; a stop is a stop, which a second one does not repeat.
TEST_F(VideoPlayerTest, WhatTheEndedListenerDoesStands) {
    eval("var v = record(new jsb.VideoPlayer()); v.setVisible(true); v.setURL('videos/clip.mp4');");
    ASSERT_TRUE(waitForEvents("loadedmetadata,suspend"));
    MediaPlayer* player = shownPlayer();
    ASSERT_NE(player, nullptr);
    const struct {
        const char* what;
        const char* listener;  // run in the "ended" listener
        const char* events;    // heard from the play at 0.4 s on
        bool plays;            // the clip plays once the listener returned
        double from;           // ...from at least this point
    } cases[] = {
        {"played round again", "v.play();", "play,ended,play", true, 0.0},
        {"seeked, then played", "v.seekTo(0.3); v.play();", "play,ended,play", true, 0.3},
        {"stopped", "v.stop();", "play,ended,stoped", false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        eval(std::string("v.stop(); v.addEventListener('ended', function () { events.push('ended'); ") + c.listener +
             " }); events = []; v.seekTo(0.4); v.play();");
        ASSERT_TRUE(waitForEvents(c.events)) << events();
        EXPECT_EQ(player->rate(), c.plays ? 1.0f : 0.0f);
        EXPECT_GE(evalNumber("v.currentTime()"), c.from);
        if (!c.plays) {
            eval("v.stop();");
            EXPECT_EQ(events(), c.events);
            continue;
        }
        // The clip's next end is 0.3 s away at the least: the pause and the resume come before it.
        engine::EventDispatcher::dispatchOnPauseEvent();
        EXPECT_EQ(player->rate(), 0.0f);
        const double held = evalNumber("v.currentTime()");
        engine::EventDispatcher::dispatchOnResumeEvent();
        EXPECT_EQ(player->rate(), 1.0f);
        EXPECT_TRUE(viewtest::runUntil([&] { return evalNumber("v.currentTime()") > held || events() != c.events; }));
        EXPECT_EQ(events().rfind(c.events, 0), 0u) << events();
        EXPECT_EQ(events().find("pause"), std::string::npos) << events();
    }
}

// The view's rectangle (100, 50, 200, 100) in points; its controls' strip is the bottom third,
// the button the strip's first 33 points, the bar from 42 to 183.
TEST_F(VideoPlayerTest, ATapOnTheVideoIsAClickAndItsControlsPlayPauseAndSeek) {
    eval("var v = record(new jsb.VideoPlayer()); v.setFrame(300, 150, 600, 300); v.setVisible(true);"
         "v.setURL('videos/clip.mp4');");
    ASSERT_TRUE(waitForEvents("loadedmetadata,suspend"));
    PlayerView* view = shownPlayerView();
    ASSERT_NE(view, nullptr);
    // Fingers come down on the screen (the GL view's points): one on the video goes to its view.
    EXPECT_EQ(app->getView()->overlay().hitTest(200, 80), view);
    auto tap = [&](float x, float y) {
        engine::os::Touch finger{100 + x, 50 + y};
        app->getView()->touchInput().touchesBegan({&finger});
        app->getView()->touchInput().touchesEnded({&finger});
    };
    struct Case {
        const char* what;
        float x, y;
        const char* events;
    } cases[] = {
        {"the pictures", 100, 30, "click"},
        {"the button, paused", 15, 85, "play"},
        {"the button, playing", 15, 85, "pause"},
        {"the bar's middle", 112.5f, 85, ""},
        {"the pictures again", 150, 10, "click"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eval("events = []");
        tap(c.x, c.y);
        EXPECT_EQ(events(), c.events);
    }
    // The bar's middle is the clip's middle, in whole 1/600 s.
    EXPECT_NEAR(evalNumber("v.currentTime()"), evalNumber("v.duration()") / 2, 2.0 / 600);
    EXPECT_EQ(shownPlayer()->rate(), 0.0f);
}

// The controls' picture of a frame the scripts make as wide as they like: drawn at scale 3 up to
// 4096 pixels across, at a smaller scale that keeps its shapes beyond (stretched over the strip),
// and not at all where that scale leaves the strip no pixel high. A frame two billion pixels wide
// once asked for a picture of 800 GB. The frames are 300 pixels high: a strip of 33.3 points.
TEST_F(VideoPlayerTest, TheControlsOfAFrameWiderThanAnyScreenAreDrawnWithinBounds) {
    eval("var v = record(new jsb.VideoPlayer()); v.setVisible(true); v.setURL('videos/clip.mp4');");
    ASSERT_TRUE(waitForEvents("loadedmetadata,suspend"));
    PlayerView* view = shownPlayerView();
    ASSERT_NE(view, nullptr);
    struct Case {
        const char* what;
        int width;  // of the frame, in the scripts' pixels
        int pictureWidth, pictureHeight;  // 0: no picture
    } cases[] = {
        {"as wide as the screen", 1080, 1080, 100},
        {"4096 points, drawn at one pixel a point", 12288, 4096, 33},
        {"two billion pixels", 2000000000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eval("v.setFrame(0, 0, " + std::to_string(c.width) + ", 300)");
        const float points = view->frame().width;
        ASSERT_FLOAT_EQ(points, c.width / 3.0f);
        const engine::os::ui::ViewContents contents = view->controller()->controlsView().contents(3.0f);
        if (c.pictureWidth == 0) {
            EXPECT_EQ(contents.picture, nullptr);
            continue;
        }
        ASSERT_NE(contents.picture, nullptr);
        EXPECT_EQ(contents.picture->width, c.pictureWidth);
        EXPECT_EQ(contents.picture->height, c.pictureHeight);
        EXPECT_EQ(contents.rect, (Rect{0, 100 - 100.0f / 3, points, 100.0f / 3}));
        // The paused button's triangle, at the middle of the button's square.
        const int middle = contents.picture->height / 2;
        const uint8_t* pixel = &contents.picture->pixels[(static_cast<size_t>(middle) * contents.picture->width + middle) * 4];
        EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{255, 255, 255, 255}));
    }
}

// A frame side that whole points in an int cannot hold, or a time whose 1/600 s steps 64 bits cannot
// count, is refused with a line, the player left as it was (the conversion to whole steps or points
// made any value for them, a negative side or the clip's start).
TEST_F(VideoPlayerTest, AFrameOrATimeBeyondWhatThePlayerHoldsIsRefused) {
    eval("var v = record(new jsb.VideoPlayer()); v.setFrame(300, 150, 600, 300); v.setVisible(true);"
         "v.setURL('videos/clip.mp4');");
    ASSERT_TRUE(waitForEvents("loadedmetadata,suspend"));
    PlayerView* view = shownPlayerView();
    ASSERT_NE(view, nullptr);
    struct Case {
        const char* call;
        const char* line;
    } cases[] = {
        {"v.setFrame(0, 0, 1e30, 300)", "VideoPlayer: setFrame(0, 0, 1e+30, 300) refused"},
        {"v.setFrame(Infinity, 150, 600, 300)", "VideoPlayer: setFrame(inf, 150, 600, 300) refused"},
        {"v.setFrame(300, -1e10, 600, 300)", "VideoPlayer: setFrame(300, -1e+10, 600, 300) refused"},
        {"v.seekTo(Infinity)", "VideoPlayer: seekTo(inf) refused"},
        {"v.seekTo(-1e20)", "VideoPlayer: seekTo(-1e+20) refused"},
        {"v.seekTo(1e17)", "VideoPlayer: seekTo(1e+17) refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        eval("v.setFrame(300, 150, 600, 300); v.seekTo(0.3)");
        ASSERT_FLOAT_EQ(static_cast<float>(evalNumber("v.currentTime()")), 0.3f);
        testing::internal::CaptureStdout();
        eval(c.call);
        EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(c.line));
        EXPECT_EQ(view->frame(), (Rect{100, 50, 200, 100}));
        EXPECT_FLOAT_EQ(static_cast<float>(evalNumber("v.currentTime()")), 0.3f);
    }
}

TEST_F(VideoPlayerTest, ARemoteClipAndANewUrlKeepTheLastRectangle) {
    nettest::TestServer http({}, "127.0.0.1", {"--static", viewtest::mediaDirectory()});
    ASSERT_GT(http.port(), 0);
    eval("var v = record(new jsb.VideoPlayer()); v.setVisible(true); v.setURL('videos/clip.mp4');");
    ASSERT_TRUE(waitForEvents("loadedmetadata,suspend"));
    eval("v.setFrame(30, 60, 90, 120); v.setKeepAspectRatioEnabled(true); v.setFullScreenEnabled(true);");

    // A new URL: the old player stops ("stoped"), a new view takes the last rectangle and settings.
    eval("events = []; v.setURL('" + http.url("/static/clip.mp4") + "');");
    EXPECT_EQ(events(), "stoped");
    EXPECT_EQ(shownPlayerView(), nullptr);  // the old view left; the new one comes when ready
    ASSERT_TRUE(waitForEvents("stoped,loadedmetadata,suspend"));
    PlayerView* view = shownPlayerView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(overlay().size(), 1u);
    EXPECT_EQ(view->frame(), (Rect{10, 20, 30, 40}));
    EXPECT_EQ(view->controller()->videoGravity(), engine::os::ui::VideoGravity::ResizeAspectFill);
    EXPECT_TRUE(view->controller()->showsPlaybackControls());
    EXPECT_FALSE(view->isHidden());  // full screen changes nothing here
    EXPECT_TRUE(evalBool("v.isKeepAspectRatioEnabled()"));
    EXPECT_NEAR(evalNumber("v.duration()"), 0.6, 0.05);
    eval("v.setKeepAspectRatioEnabled(false)");
    EXPECT_EQ(view->controller()->videoGravity(), engine::os::ui::VideoGravity::Resize);
}


TEST_F(VideoPlayerTest, EventsWithoutCallbacksDoNothing) {
    eval("var v = new jsb.VideoPlayer(); var clicks = 0;");
    // No listener at all, codes outside the table, a listener removed again: nothing happens.
    EXPECT_TRUE(eval("v.onPlayEvent(5); v.onPlayEvent(7); v.onPlayEvent(-1); v.onPlayEvent(0)").isUndefined());
    eval("v.addEventListener('click', function () { clicks++; }); v.onPlayEvent(5); v.onPlayEvent(5);");
    EXPECT_EQ(evalNumber("clicks"), 2);
    eval("v.addEventListener('click', null); v.onPlayEvent(5);");
    EXPECT_EQ(evalNumber("clicks"), 2);
    // Replacing a listener lets go of the old one: the player holds only its current listeners.
    eval("v.addEventListener('click', function () { clicks += 10; });"
         "v.addEventListener('click', function () { clicks += 100; }); v.onPlayEvent(5);");
    EXPECT_EQ(evalNumber("clicks"), 102);
    EXPECT_EQ(evalNumber("v.__refs.length"), 1);
    // A listener that throws is reported; the call goes on.
    eval("v.addEventListener('pause', function () { throw new Error('listener failed'); });");
    EXPECT_TRUE(eval("v.onPlayEvent(1); 'after'").isString());
    // Arguments that are no function are refused.
    testing::internal::CaptureStderr();
    eval("v.addEventListener('play', 3)");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Error processing arguments"));
}

TEST_F(VideoPlayerTest, PlayersAreCollectedWithTheirListenersAndWhileTheyLoad) {
    const size_t bound = se::NativePtrToSeObjectMap::size();
    // Listeners that close over their player: were they roots, the player could never go.
    eval("(function () { var v = record(new jsb.VideoPlayer()); v.setURL('videos/clip.mp4'); })();");
    ASSERT_TRUE(waitForEvents("loadedmetadata,suspend"));
    ASSERT_NE(shownPlayerView(), nullptr);
    collect();
    EXPECT_EQ(se::NativePtrToSeObjectMap::size(), bound);
    EXPECT_TRUE(overlay().empty());

    // Dropped while its file loads: the load ends without a word.
    eval("events = []; (function () { record(new jsb.VideoPlayer()).setURL('videos/clip.mp4'); })();");
    collect();
    EXPECT_EQ(se::NativePtrToSeObjectMap::size(), bound);
    viewtest::runFor(0.3);
    EXPECT_EQ(events(), "");

    // A restart while a player loads: its events never reach the next engine.
    eval("var kept = record(new jsb.VideoPlayer()); kept.setURL('videos/clip.mp4');");
    stopEngine();
    startEngine();
    eval(kRecorder);
    viewtest::runFor(0.3);
    EXPECT_EQ(events(), "");
    EXPECT_TRUE(overlay().empty());
}

namespace {

// A media playlist of one 0.6 s segment at `segment`, after the lines of `before` (a key).
std::string playlist(const std::string& segment, const std::string& before = "") {
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n" + before +
           "#EXTINF:0.6,\n" + segment + "\n#EXT-X-ENDLIST\n";
}
// A master playlist naming one variant playlist.
std::string masterPlaylist(const std::string& variant) {
    return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n" + variant + "\n";
}

// The bundle is the fixture's tree; the writable folder (Documents) and the caches are trees of
// their own, and `outside` stands for the rest of the disk (the same segment and clip lie there).
class VideoSourceTest : public VideoPlayerTest {
protected:
    void SetUp() override {
        os::setDocumentsDirectory(data.root());
        os::setCachesDirectory(caches.root());
        VideoPlayerTest::SetUp();
        const std::string segment = viewtest::readFile(viewtest::media("segment.ts"));
        outside.write("segment.ts", segment);
        outside.write("clip.mp4", viewtest::readFile(viewtest::media("clip.mp4")));
        outside.write("key.ts", "0123456789abcdef");  // named as media, which playlists may read
        outside.write("variant.m3u8", playlist(outside.path("segment.ts")));
        data.write("segment.ts", segment);
        tree.write("videos/segment.ts", segment);
        ASSERT_EQ(::symlink(outside.root().c_str(), data.path("out").c_str()), 0);
    }
    void TearDown() override {
        VideoPlayerTest::TearDown();
        os::setDocumentsDirectory("");
        os::setCachesDirectory("");
        MediaPlayer::setLoadTimeout(60.0);
        MediaPlayer::setNetworkTimeout(15.0);
    }

    // The relative way from the writable folder to `path` (both under /tmp).
    std::string fromData(const std::string& path) const { return "../" + path.substr(std::string("/tmp/").size()); }

    TempTree data;
    TempTree caches;
    TempTree outside;
};

}  // namespace

TEST_F(VideoSourceTest, EveryFileAVideoReadsLiesInTheAppsFoldersAndAFailureReachesTheGame) {
    // A server of this test's media: a playlist naming a file URL, one naming its segment over
    // http, and a port that takes connections and never answers.
    viewtest::TempDir served;
    nettest::TestServer http({}, "127.0.0.1", {"--static", served.path(), "--silent"});
    ASSERT_GT(http.port(), 0);
    viewtest::TempDir certificatesDir;
    nettest::TestCertificates certificates(certificatesDir.path());
    ASSERT_TRUE(certificates.ok());
    nettest::TestServer selfSigned(certificates.pem("self-signed"), certificates.key("self-signed"));
    ASSERT_GT(selfSigned.port(), 0);
    std::ofstream(served.path() + "/files.m3u8") << playlist("file://" + tree.path("videos/segment.ts"));
    std::ofstream(served.path() + "/remote.m3u8") << playlist(http.url("/static/segment.ts"));
    std::ofstream(served.path() + "/segment.ts") << viewtest::readFile(viewtest::media("segment.ts"));

    data.write("beside.m3u8", playlist("segment.ts"));
    data.write("climb.m3u8", playlist(fromData(outside.path("segment.ts"))));
    data.write("absolute.m3u8", playlist(outside.path("segment.ts")));
    data.write("file-url.m3u8", playlist("file://" + outside.path("segment.ts")));
    data.write("link.m3u8", playlist("out/segment.ts"));
    data.write("nested.m3u8", masterPlaylist(outside.path("variant.m3u8")));
    data.write("key.m3u8", playlist("segment.ts", "#EXT-X-KEY:METHOD=AES-128,URI=\"" + outside.path("key.ts") + "\"\n"));
    data.write("http-segment.m3u8", playlist(http.url("/static/segment.ts")));
    tree.write("videos/bundle.m3u8", playlist(tree.path("videos/segment.ts")));
    tree.write("videos/empty.mp4", "");
    tree.write("videos/text.mp4", "This is a text file, not a video.\n");
    for (const char* name : {"clip.webm", "clip.avi", "vp9.mp4", "cut.mp4", "garbage.mp4"})
        tree.write(std::string("videos/") + name, viewtest::readFile(viewtest::media(name)));
    const std::string silent = "http://127.0.0.1:" + std::to_string(http.port(1)) + "/clip.mp4";
    const std::string refused = "http://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/clip.mp4";

    const char* const kPlays = "play,loadedmetadata,suspend";
    const char* const kFails = "play,stoped";   // play was asked while it loaded; then it stopped
    const char* const kNoURL = "stoped";        // refused or not found: nothing to play at all
    const char* const kPlaylistRefusal = "is outside the app's folders, refused";
    // A failure names the video: its URL, the full path of its file, or the name no file was found
    // for.
    auto failed = [](const std::string& video) { return "Failed to load video \"" + video + "\""; };
    struct Case {
        const char* name;
        std::string url;
        const char* events;
        std::string line;  // what the log must say
    } cases[] = {
        // What the app's folders hold plays, playlists included.
        {"a playlist in the writable folder, its segment beside it", data.path("beside.m3u8"), kPlays, ""},
        {"a bundle playlist naming its segment by its full path", "videos/bundle.m3u8", kPlays, ""},
        {"a remote playlist naming its segment over http", http.url("/static/remote.m3u8"), kPlays, ""},
        // The URL itself.
        {"a file outside", outside.path("clip.mp4"), kNoURL,
         "VideoPlayer.setURL: \"" + outside.path("clip.mp4") + "\" " + kPlaylistRefusal},
        {"a file URL outside", "file://" + outside.path("clip.mp4"), kNoURL,
         "VideoPlayer.setURL: \"" + outside.path("clip.mp4") + "\" " + kPlaylistRefusal},
        // What a playlist names.
        {"a segment up and out", data.path("climb.m3u8"), kFails, kPlaylistRefusal},
        {"a segment by an absolute path", data.path("absolute.m3u8"), kFails,
         "VideoPlayer: \"" + outside.path("segment.ts") + "\" " + kPlaylistRefusal},
        {"a segment by a file URL", data.path("file-url.m3u8"), kFails, kPlaylistRefusal},
        {"a segment through a link in the writable folder", data.path("link.m3u8"), kFails, kPlaylistRefusal},
        {"a variant playlist outside", data.path("nested.m3u8"), kFails,
         "VideoPlayer: \"" + outside.path("variant.m3u8") + "\" " + kPlaylistRefusal},
        {"a key outside", data.path("key.m3u8"), kFails,
         "VideoPlayer: \"" + outside.path("key.ts") + "\" " + kPlaylistRefusal},
        {"a local playlist naming an http segment", data.path("http-segment.m3u8"), kFails, "may not read"},
        // Remote media reads no file, not even the bundle's.
        {"a remote playlist naming a file URL", http.url("/static/files.m3u8"), kFails, "may not read"},
        {"a redirect to a file URL", http.url("/redirect?to=file://" + tree.path("videos/clip.mp4")), kFails,
         failed(http.url("/redirect?to=file://" + tree.path("videos/clip.mp4")))},
        // Media that cannot play.
        {"WebM", "videos/clip.webm", kFails, failed(tree.path("videos/clip.webm"))},
        {"AVI", "videos/clip.avi", kFails, failed(tree.path("videos/clip.avi"))},
        {"VP9 pictures in MP4", "videos/vp9.mp4", kFails, failed(tree.path("videos/vp9.mp4"))},
        {"a truncated file", "videos/cut.mp4", kFails, failed(tree.path("videos/cut.mp4"))},
        {"a text file named .mp4", "videos/text.mp4", kFails, failed(tree.path("videos/text.mp4"))},
        {"an empty file", "videos/empty.mp4", kFails, failed(tree.path("videos/empty.mp4"))},
        {"bytes that are no media", "videos/garbage.mp4", kFails, failed(tree.path("videos/garbage.mp4"))},
        {"a missing file", "videos/none.mp4", kNoURL, failed("videos/none.mp4")},
        {"a scheme the player does not speak", "ftp://127.0.0.1/clip.mp4", kFails, failed("ftp://127.0.0.1/clip.mp4")},
        {"a self-signed https server", selfSigned.https("/file/1000"), kFails, failed(selfSigned.https("/file/1000"))},
        {"a refused port", refused, kFails, failed(refused)},
        {"a page that is no media", http.url("/status/404"), kFails, failed(http.url("/status/404"))},
        {"a server that never answers", silent, kFails, failed(silent)},
    };
    // A load without an answer gives up at its time-out, long before the network's own one.
    MediaPlayer::setLoadTimeout(1.0);
    MediaPlayer::setNetworkTimeout(30.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStdout();
        eval("events = []; var v = record(new jsb.VideoPlayer()); v.setVisible(true); v.setURL(" +
             jsb_js_string_literal(c.url) + "); v.play();");
        const bool done = viewtest::runUntil([&] {
            const std::string seen = events();
            return seen.find("stoped") != std::string::npos || seen.find("suspend") != std::string::npos;
        });
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(done) << events();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
        EXPECT_EQ(events(), c.events) << printed;
        if (!c.line.empty()) {
            EXPECT_THAT(printed, HasSubstr(c.line));
        }
        if (std::string(c.events) == kPlays) {
            EXPECT_GT(evalNumber("v.duration()"), 0.5);
            EXPECT_THAT(printed, testing::Not(HasSubstr("refused")));
            EXPECT_NE(shownPlayerView(), nullptr);
        } else {
            EXPECT_EQ(evalNumber("v.duration()"), 0);
            EXPECT_EQ(shownPlayerView(), nullptr);
            // A player that failed does not play: no "play", and nothing after it.
            testing::internal::CaptureStdout();
            eval("events = []; v.play(); v.pause(); v.stop();");
            const std::string refusal = testing::internal::GetCapturedStdout();
            EXPECT_EQ(events(), "");
            if (std::string(c.events) == kFails) {
                EXPECT_THAT(refusal, HasSubstr("play refused"));
            }
        }
        eval("v.stop(); v = null;");
        collect();  // its view leaves the GL view
        ASSERT_TRUE(overlay().empty());
    }
}
