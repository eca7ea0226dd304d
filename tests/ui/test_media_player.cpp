// The platform's media player: what it loads (files, file URLs and http(s) URLs from a Python
// server on 127.0.0.1, with TLS verified against the trust store) and what it refuses, the media's
// clock with play, pause, seek and rate, the end of the item, and a load that a stalled server
// cannot hold up.

#include <gtest/gtest.h>

#include <chrono>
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
    // drops to 0 there and the clock stays at the end.
    player->seek(0.0);
    const Clock::time_point start = Clock::now();
    player->setRate(2.0f);
    ASSERT_TRUE(viewtest::runUntil([&] { return ends > 0; }));
    EXPECT_GE(secondsSince(start), duration / 2 - 0.02);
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
