// jsb.VideoPlayer on a real short clip: "loadedmetadata" and "suspend" with the clip's duration,
// play, pause, seek and stop through the bindings with their events, "ended" at the clip's end, a
// remote clip, missing and corrupt files, events without callbacks, the view's rectangle at
// scale 3, and players collected with their listeners or dropped while they load.

#include <gmock/gmock.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/scripting/jswrapper/v8/MappingUtils.h"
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

TEST_F(VideoPlayerTest, MissingAndCorruptFilesFailWithALineAndNoEvent) {
    tree.write("videos/garbage.mp4", viewtest::readFile(viewtest::media("garbage.mp4")));
    tree.write("videos/cut.mp4", viewtest::readFile(viewtest::media("cut.mp4")));
    // A missing file leaves the player without a URL (play is ignored); the platform player takes
    // play for the others before it knows they fail, and nothing comes after.
    const std::pair<const char*, const char*> cases[] = {
        {"videos/none.mp4", ""}, {"videos/garbage.mp4", "play"}, {"videos/cut.mp4", "play"}};
    for (const auto& [file, expectedEvents] : cases) {
        SCOPED_TRACE(file);
        const uint64_t finished = MediaPlayer::loadsFinished();
        testing::internal::CaptureStdout();
        eval(std::string("events = []; var v = record(new jsb.VideoPlayer()); v.setVisible(true); v.setURL('") +
             file + "'); v.play();");
        const bool done = viewtest::runUntil([&] { return MediaPlayer::loadsFinished() > finished; });
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(done);
        EXPECT_THAT(printed, HasSubstr("Failed to load video"));
        EXPECT_EQ(events(), expectedEvents);
        EXPECT_EQ(evalNumber("v.duration()"), 0);
        EXPECT_EQ(shownPlayerView(), nullptr);
    }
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
