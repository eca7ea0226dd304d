// The platform's media player: what it loads (files, file URLs and http(s) URLs from a Python
// server on 127.0.0.1, with TLS verified against the trust store) and what it refuses, the media's
// clock with play, pause, seek and rate, the end of the item, a load that a stalled server
// cannot hold up, and the player view's touches and playback controls.

#include <AL/alc.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "os/net/TrustStore.h"
#include "os/runloop/RunLoop.h"
#include "os/ui/MediaPlayer.h"
#include "tests/network/network_fixture.h"
#include "tests/ui/support/ViewTestSupport.h"

using engine::os::ui::MediaPlayer;
using Status = MediaPlayer::Status;
using Clock = std::chrono::steady_clock;

// Every picture conversion of this program goes through here: this program's sws_scale (exported,
// see CMakeLists.txt) comes ahead of libswscale's for every library it loads. The conversion is
// made once into a guarded copy of the destination to see how far libswscale writes (it writes
// whole blocks of pixels, past short rows), and under AddressSanitizer the caller's buffer must
// hold all of that. libswscale itself is not instrumented, so this is where a buffer too small for
// it shows.
namespace {
std::atomic<int> g_conversionsChecked{0};
std::atomic<int> g_conversionsPastTheBuffer{0};

using ScaleFunction = int (*)(SwsContext*, const uint8_t* const[], const int[], int, int, uint8_t* const[],
                              const int[]);
// libswscale's own sws_scale, the next definition after this program's.
ScaleFunction realScale() {
    static const auto real = reinterpret_cast<ScaleFunction>(dlsym(RTLD_NEXT, "sws_scale"));
    if (!real) {
        fprintf(stderr, "no sws_scale after the test program's: %s\n", dlerror());
        abort();
    }
    return real;
}
}  // namespace

extern "C" int sws_scale(SwsContext* c, const uint8_t* const source[], const int sourceStride[], int sliceY,
                         int sliceHeight, uint8_t* const destination[], const int destinationStride[]) {
    const ScaleFunction libswscaleScale = realScale();
    int64_t height = 0, format = -1;
    if (av_opt_get_int(c, "dsth", 0, &height) < 0 || av_opt_get_int(c, "dst_format", 0, &format) < 0 ||
        format != AV_PIX_FMT_BGRA || destinationStride[0] <= 0 || height <= 0)
        return libswscaleScale(c, source, sourceStride, sliceY, sliceHeight, destination, destinationStride);
    // Two fills, so that a byte the conversion writes is told from one it left.
    const size_t size = static_cast<size_t>(destinationStride[0]) * static_cast<size_t>(height);
    size_t written = 0;
    [[maybe_unused]] int rows = 0;  // returned where the sanitizer finds a conversion past the buffer
    for (uint8_t fill : {uint8_t{0x5a}, uint8_t{0xa5}}) {
        std::vector<uint8_t> guarded(size + 4096, fill);
        uint8_t* planes[4] = {guarded.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {destinationStride[0], 0, 0, 0};
        rows = libswscaleScale(c, source, sourceStride, sliceY, sliceHeight, planes, strides);
        size_t end = guarded.size();
        while (end > 0 && guarded[end - 1] == fill) --end;
        written = std::max(written, end);
    }
    ++g_conversionsChecked;
#if defined(__SANITIZE_ADDRESS__)
    if (__asan_region_is_poisoned(destination[0], written)) {
        ++g_conversionsPastTheBuffer;
        return rows;  // the real conversion would damage the heap
    }
#endif
    return libswscaleScale(c, source, sourceStride, sliceY, sliceHeight, destination, destinationStride);
}

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Waits for the player's status to leave Unknown (players loading side by side may be done already).
Status loaded(MediaPlayer& player) {
    if (player.status() != Status::Unknown) return player.status();
    Status seen = Status::Unknown;
    int calls = 0;
    player.setStatusObserver([&](Status status) {
        seen = status;
        ++calls;
    });
    viewtest::runUntil([&] { return calls > 0; });
    player.setStatusObserver(nullptr);
    EXPECT_EQ(calls, 1);
    return seen;
}

class MediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { engine::os::RunLoop::main().clear(); }
    void TearDown() override {
        engine::os::RunLoop::main().clear();
        engine::os::net::TrustStore::shared().setExtraCaFile("", nullptr);
        engine::os::net::TrustStore::shared().removeAllPins();
        MediaPlayer::setNetworkTimeout(15.0);
    }
};

}  // namespace

TEST_F(MediaPlayerTest, LoadsFilesAndRefusesWhatIsNoPlayableMedia) {
    const std::string clip = viewtest::media("clip.mp4");
    struct Case {
        const char* name;
        std::shared_ptr<MediaPlayer> player;
        Status status;
    } cases[] = {
        {"file", MediaPlayer::playerWithFile(clip), Status::ReadyToPlay},
        {"file URL", MediaPlayer::playerWithURL("file://" + clip), Status::ReadyToPlay},
        {"sound alone", MediaPlayer::playerWithFile(viewtest::media("sound.m4a")), Status::ReadyToPlay},
        {"missing file", MediaPlayer::playerWithFile(viewtest::mediaDirectory() + "/none.mp4"), Status::Failed},
        {"bytes that are no media", MediaPlayer::playerWithFile(viewtest::media("garbage.mp4")), Status::Failed},
        {"a cut file", MediaPlayer::playerWithFile(viewtest::media("cut.mp4")), Status::Failed},
        {"a scheme the player does not speak", MediaPlayer::playerWithURL("ftp://127.0.0.1/clip.mp4"), Status::Failed},
        {"a file URL of another host", MediaPlayer::playerWithURL("file://elsewhere" + clip), Status::Failed},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loaded(*c.player), c.status);
        EXPECT_EQ(c.player->status(), c.status);
        EXPECT_EQ(c.player->error().empty(), c.status == Status::ReadyToPlay) << c.player->error();
    }

    const MediaPlayer::Media& video = cases[0].player->media();
    EXPECT_TRUE(video.hasVideo);
    EXPECT_TRUE(video.hasAudio);
    EXPECT_EQ(video.width, 64);
    EXPECT_EQ(video.height, 48);
    EXPECT_NEAR(video.duration, 0.6, 0.05);
    EXPECT_NEAR(cases[0].player->duration(), 0.6, 0.05);
    const MediaPlayer::Media& sound = cases[2].player->media();
    EXPECT_FALSE(sound.hasVideo);
    EXPECT_TRUE(sound.hasAudio);
    EXPECT_NEAR(sound.duration, 0.4, 0.06);
    // A failed item has no duration and its clock stays at 0.
    EXPECT_EQ(cases[3].player->duration(), 0.0);
    cases[3].player->play();
    EXPECT_EQ(cases[3].player->currentTime(), 0.0);
}

TEST_F(MediaPlayerTest, KeepsTheMediaClockThroughPlayPauseSeekAndRate) {
    std::shared_ptr<MediaPlayer> player = MediaPlayer::playerWithFile(viewtest::media("clip.mp4"));
    int ends = 0;
    player->setPlayedToEndObserver([&] { ++ends; });
    EXPECT_EQ(player->currentTime(), 0.0);
    EXPECT_EQ(player->duration(), 0.0);  // not known before the item is ready
    ASSERT_EQ(loaded(*player), Status::ReadyToPlay);
    const double duration = player->duration();

    // Seeks are exact and stay within the item.
    player->seek(0.25);
    EXPECT_EQ(player->currentTime(), 0.25);
    player->seek(-3.0);
    EXPECT_EQ(player->currentTime(), 0.0);
    player->seek(99.0);
    EXPECT_EQ(player->currentTime(), duration);
    player->seek(0.1);

    // Playing moves the clock; pausing holds it.
    player->play();
    EXPECT_EQ(player->rate(), 1.0f);
    viewtest::runUntil([&] { return player->currentTime() > 0.2; });
    player->pause();
    EXPECT_EQ(player->rate(), 0.0f);
    const double held = player->currentTime();
    EXPECT_GT(held, 0.2);
    viewtest::runFor(0.05);
    EXPECT_EQ(player->currentTime(), held);
    EXPECT_EQ(ends, 0);

    // From the start at rate 2 the end comes after half the duration at the soonest; the rate
    // drops to 0 there and the clock stays at the end. The sound output mixes a whole period at
    // once, so a source started just before a period is mixed has that period's worth played out
    // as the period begins: the end may come up to one period early.
    ALCint periodsPerSecond = 0;
    if (ALCcontext* output = alcGetCurrentContext())
        alcGetIntegerv(alcGetContextsDevice(output), ALC_REFRESH, 1, &periodsPerSecond);
    ASSERT_GT(periodsPerSecond, 0);
    player->seek(0.0);
    const Clock::time_point start = Clock::now();
    player->setRate(2.0f);
    ASSERT_TRUE(viewtest::runUntil([&] { return ends > 0; }));
    EXPECT_GE(secondsSince(start), duration / 2 - 1.0 / periodsPerSecond - 0.02);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_EQ(player->currentTime(), duration);
    viewtest::runFor(0.05);
    EXPECT_EQ(ends, 1);

    // A seek while playing moves the end: from 0.3 at rate 1 it comes 0.3 s later at the soonest.
    player->seek(0.3);
    const Clock::time_point again = Clock::now();
    player->play();
    ASSERT_TRUE(viewtest::runUntil([&] { return ends > 1; }));
    EXPECT_GE(secondsSince(again), duration - 0.3 - 0.02);
    EXPECT_EQ(ends, 2);
}

TEST_F(MediaPlayerTest, LoadsOverHttpAndHttpsWithTheCertificateVerified) {
    viewtest::TempDir certificatesDir;
    nettest::TestCertificates certificates(certificatesDir.path());
    ASSERT_TRUE(certificates.ok());
    const std::vector<std::string> staticFiles = {"--static", viewtest::mediaDirectory()};
    viewtest::media("clip.mp4");
    nettest::TestServer http({}, "127.0.0.1", staticFiles);
    nettest::TestServer https({{certificates.pem("server"), certificates.key("server")},
                               {certificates.pem("other-name"), certificates.key("other-name")}},
                              "127.0.0.1", staticFiles);
    ASSERT_GT(http.port(), 0);
    ASSERT_GT(https.port(1), 0);
    const std::string refused = "http://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/static/clip.mp4";

    struct Case {
        const char* name;
        std::string url;
        const char* trustedCa;  // extra CA file of the trust store ("" none)
        Status status;
    } cases[] = {
        {"http", http.url("/static/clip.mp4"), "", Status::ReadyToPlay},
        {"http, a page that is no media", http.url("/status/404"), "", Status::Failed},
        {"http, a missing file", http.url("/static/none.mp4"), "", Status::Failed},
        {"http, nobody listening", refused, "", Status::Failed},
        {"https, a CA the store does not trust", https.https("/static/clip.mp4"), "", Status::Failed},
        {"https, its CA trusted", https.https("/static/clip.mp4"), "ca1", Status::ReadyToPlay},
        {"https, a certificate for another name", https.https("/static/clip.mp4", 1), "ca1", Status::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(engine::os::net::TrustStore::shared().setExtraCaFile(
            *c.trustedCa ? certificates.pem(c.trustedCa) : std::string(), &error))
            << error;
        std::shared_ptr<MediaPlayer> player = MediaPlayer::playerWithURL(c.url);
        EXPECT_EQ(loaded(*player), c.status) << player->error();
        if (c.status == Status::ReadyToPlay) {
            EXPECT_NEAR(player->duration(), 0.6, 0.05);
        }
    }

    // A pinned origin cannot be checked by this player: it refuses rather than trust the roots.
    engine::os::net::TrustStore::shared().setExtraCaFile(certificates.pem("ca1"), nullptr);
    engine::os::net::TrustStore::shared().setPin("127.0.0.1", https.port(), nettest::readFile(certificates.path("ca1.der")));
    std::shared_ptr<MediaPlayer> pinned = MediaPlayer::playerWithURL(https.https("/static/clip.mp4"));
    EXPECT_EQ(loaded(*pinned), Status::Failed);
}

TEST_F(MediaPlayerTest, AStalledServerHoldsUpNeitherTheLoadNorThePlayersEnd) {
    nettest::TestServer http;
    ASSERT_GT(http.port(), 0);
    // The server sends headers and half a body, then nothing for 10 s.
    MediaPlayer::setNetworkTimeout(0.5);
    Clock::time_point start = Clock::now();
    std::shared_ptr<MediaPlayer> timedOut = MediaPlayer::playerWithURL(http.url("/stall/100000"));
    EXPECT_EQ(loaded(*timedOut), Status::Failed);
    EXPECT_LT(secondsSince(start), 9.0);

    MediaPlayer::setNetworkTimeout(30.0);
    std::shared_ptr<MediaPlayer> dropped = MediaPlayer::playerWithURL(http.url("/stall/100000"));
    viewtest::runFor(0.2);
    start = Clock::now();
    dropped.reset();  // interrupts the load and waits for its thread
    EXPECT_LT(secondsSince(start), 5.0);
}

TEST_F(MediaPlayerTest, TinyPicturesComeOutWholeWithNothingWrittenPastThem) {
    // libswscale converts whole blocks of pixels: pictures this small, and odd widths, are where a
    // conversion into a buffer of the picture's own size writes past it (ASan sees the heap damage).
    struct Case {
        const char* name;
        int width;
        int height;
    } cases[] = {
        {"tiny-1x1-yuv444p.mp4", 1, 1},  {"tiny-2x2-yuv420p.mp4", 2, 2},   {"tiny-3x3-yuv444p.mp4", 3, 3},
        {"tiny-5x2-yuv444p.mp4", 5, 2},  {"tiny-17x9-yuv444p.mp4", 17, 9}, {"tiny-6x4-yuv420p.mp4", 6, 4},
    };
    const int checkedBefore = g_conversionsChecked;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<MediaPlayer> player = MediaPlayer::playerWithFile(viewtest::media(c.name));
        int ends = 0;
        player->setPlayedToEndObserver([&] { ++ends; });
        ASSERT_EQ(loaded(*player), Status::ReadyToPlay) << player->error();
        EXPECT_EQ(player->media().width, c.width);
        EXPECT_EQ(player->media().height, c.height);
        // Every picture of the clip (ten) is decoded and converted as the clock passes it.
        player->setRate(4.0f);
        ASSERT_TRUE(viewtest::runUntil([&] { return ends > 0 && player->picturesShown() >= 10; }));
        const std::shared_ptr<const engine::os::ui::Picture> picture = player->currentPicture().picture;
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->width, c.width);
        ASSERT_EQ(picture->height, c.height);
        ASSERT_EQ(picture->pixels.size(), static_cast<size_t>(c.width * c.height * 4));
        for (size_t i = 0; i < picture->pixels.size(); i += 4) {
            SCOPED_TRACE(i / 4);
            EXPECT_LT(picture->pixels[i], 40);       // blue
            EXPECT_LT(picture->pixels[i + 1], 40);   // green
            EXPECT_GT(picture->pixels[i + 2], 215);  // red
            EXPECT_EQ(picture->pixels[i + 3], 255);
        }
    }
    EXPECT_GE(g_conversionsChecked - checkedBefore, 60);
    EXPECT_EQ(g_conversionsPastTheBuffer, 0);
}

namespace {

using engine::os::ui::PlayerViewController;
using engine::os::ui::Rect;
using engine::os::ui::ViewTouch;

// A premultiplied BGRA pixel of a picture.
struct Pixel {
    int blue, green, red, alpha;
};
Pixel pixelAt(const engine::os::ui::Picture& picture, int x, int y) {
    const uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4];
    return Pixel{p[0], p[1], p[2], p[3]};
}
bool isWhite(const Pixel& p) { return p.blue == 255 && p.green == 255 && p.red == 255 && p.alpha == 255; }

// The controller's actions, as text in the order they came.
std::vector<std::string> g_actions;
PlayerViewController::Actions recordingActions() {
    PlayerViewController::Actions actions;
    actions.tapped = [] { g_actions.push_back("tap"); };
    actions.playPauseTapped = [] { g_actions.push_back("play/pause"); };
    actions.seekDragged = [](double seconds) {
        char text[32];
        std::snprintf(text, sizeof(text), "seek %.2f", seconds);
        g_actions.push_back(text);
    };
    return actions;
}

}  // namespace

// A player view of 200 x 120 points: the controls' strip is its bottom 40 points, the button its
// first 40, the bar from 50 to 180. Paused, the controls show and take the touches that fall on
// them; anything else is a tap on the pictures.
TEST_F(MediaPlayerTest, TouchesWorkTheControlsOrTapThePictures) {
    std::shared_ptr<MediaPlayer> player = MediaPlayer::playerWithFile(viewtest::media("colors.mp4"));
    ASSERT_EQ(loaded(*player), Status::ReadyToPlay);
    ASSERT_NEAR(player->duration(), 1.5, 0.01);
    PlayerViewController controller;
    controller.view().setFrame(Rect{10, 20, 200, 120});
    controller.setPlayer(player);
    controller.setActions(recordingActions());
    EXPECT_EQ(controller.view().hitTest(20, 100), &controller.view()) << "the view, not its controls, takes touches";
    EXPECT_TRUE(controller.controlsShown());

    struct Touch {
        char phase;  // b(egan), m(oved), e(nded), c(ancelled)
        int finger;
        float x, y;
    };
    struct Case {
        const char* what;
        std::vector<Touch> touches;
        std::vector<std::string> actions;
    } cases[] = {
        {"a tap on the pictures", {{'b', 1, 100, 40}, {'e', 1, 102, 41}}, {"tap"}},
        {"a tap on the button", {{'b', 1, 20, 100}, {'e', 1, 22, 98}}, {"play/pause"}},
        {"the button pressed and let go off it", {{'b', 1, 20, 100}, {'m', 1, 100, 40}, {'e', 1, 100, 40}}, {}},
        {"a tap on the bar's middle", {{'b', 1, 115, 100}, {'e', 1, 115, 100}}, {"seek 0.75", "seek 0.75"}},
        {"a drag along the bar, past its end",
         {{'b', 1, 50, 95}, {'m', 1, 102, 60}, {'e', 1, 400, 60}},
         {"seek 0.00", "seek 0.60", "seek 1.50"}},
        {"a tap that leaves the view", {{'b', 1, 100, 40}, {'e', 1, 300, 40}}, {}},
        {"a cancelled tap", {{'b', 1, 100, 40}, {'c', 1, 100, 40}, {'e', 1, 100, 40}}, {}},
        {"a second finger while the first is down", {{'b', 1, 100, 40}, {'b', 2, 20, 100}, {'e', 2, 20, 100}, {'e', 1, 100, 40}},
         {"tap"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_actions.clear();
        for (const Touch& t : c.touches) {
            const ViewTouch touch{t.finger, t.x, t.y};
            if (t.phase == 'b') controller.view().touchBegan(touch);
            if (t.phase == 'm') controller.view().touchMoved(touch);
            if (t.phase == 'e') controller.view().touchEnded(touch);
            if (t.phase == 'c') controller.view().touchCancelled(touch);
        }
        EXPECT_EQ(g_actions, c.actions);
    }

    // Playing, untouched for a while: the controls are away, and a touch where the button was is a
    // tap on the pictures that brings them back.
    PlayerViewController fresh;
    fresh.view().setFrame(Rect{0, 0, 200, 120});
    fresh.setPlayer(player);
    fresh.setActions(recordingActions());
    player->setRate(0.2f);  // 7.5 s to its end
    EXPECT_FALSE(fresh.controlsShown());
    g_actions.clear();
    fresh.view().touchBegan(ViewTouch{1, 20, 100});
    fresh.view().touchEnded(ViewTouch{1, 20, 100});
    EXPECT_TRUE(fresh.controlsShown());
    fresh.view().touchBegan(ViewTouch{1, 20, 100});
    fresh.view().touchEnded(ViewTouch{1, 20, 100});
    EXPECT_EQ(g_actions, (std::vector<std::string>{"tap", "play/pause"}));
    // They go a few seconds after the last touch while the player plays.
    EXPECT_TRUE(viewtest::runUntil([&] { return !fresh.controlsShown() || player->rate() == 0.0f; }, 30.0));
    EXPECT_FALSE(fresh.controlsShown());
    player->pause();
    g_actions.clear();
}

// The controls' picture, at 2 pixels a point: the strip along the bottom, the button's face (a
// triangle while paused, two bars while playing) and the bar's knob where the clock is.
TEST_F(MediaPlayerTest, TheControlsShowTheButtonsFaceAndWhereTheClockIs) {
    std::shared_ptr<MediaPlayer> player = MediaPlayer::playerWithFile(viewtest::media("colors.mp4"));
    ASSERT_EQ(loaded(*player), Status::ReadyToPlay);
    PlayerViewController controller;
    controller.view().setFrame(Rect{0, 0, 200, 120});
    controller.setPlayer(player);

    engine::os::ui::ViewContents paused = controller.controlsView().contents(2.0f);
    ASSERT_NE(paused.picture, nullptr);
    EXPECT_EQ(paused.rect, (Rect{0, 80, 200, 40}));
    ASSERT_EQ(paused.picture->width, 400);
    ASSERT_EQ(paused.picture->height, 80);
    EXPECT_TRUE(isWhite(pixelAt(*paused.picture, 40, 40))) << "the triangle's middle";
    EXPECT_EQ(pixelAt(*paused.picture, 70, 10).alpha, 140) << "the strip";
    // At 0 the knob is at the bar's start (x 100) and the middle of the bar (x 230) is unplayed.
    EXPECT_TRUE(isWhite(pixelAt(*paused.picture, 100, 40)));
    EXPECT_EQ(pixelAt(*paused.picture, 230, 40).red, 150);

    player->seek(0.75);
    engine::os::ui::ViewContents middle = controller.controlsView().contents(2.0f);
    ASSERT_NE(middle.picture, nullptr);
    EXPECT_TRUE(isWhite(pixelAt(*middle.picture, 230, 40))) << "the knob at the middle";
    EXPECT_TRUE(isWhite(pixelAt(*middle.picture, 160, 40))) << "played";
    EXPECT_EQ(pixelAt(*middle.picture, 300, 40).red, 150) << "not played";

    // Playing, just touched: two bars, with the strip between them.
    player->play();
    controller.view().touchBegan(ViewTouch{1, 100, 40});
    controller.view().touchCancelled(ViewTouch{1, 100, 40});
    engine::os::ui::ViewContents playing = controller.controlsView().contents(2.0f);
    ASSERT_NE(playing.picture, nullptr);
    EXPECT_EQ(pixelAt(*playing.picture, 40, 40).alpha, 140) << "between the bars";
    EXPECT_TRUE(isWhite(pixelAt(*playing.picture, 30, 40))) << "the left bar";
    player->pause();

    // Controls the scripts' player does not show draw nothing.
    controller.setShowsPlaybackControls(false);
    EXPECT_EQ(controller.controlsView().contents(2.0f).picture, nullptr);
}
