// What the native views show over the game, read back from the GL view's framebuffer after a
// present: the edit box's field, text, secure dots and confirm button in its bar; a video's
// pictures at its frame (stretched or keeping their shape), the right colour at the right time;
// a web page's rendering at its frame, following setFrame, gone when hidden, and letting the game
// through where a transparent page draws nothing. A playing video's pictures are decoded at its own
// rate however fast the game presents.

#include <GLES2/gl2.h>
#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ui/EditBox.h"
#include "os/egl/EglContext.h"
#include "os/ui/Keyboard.h"
#include "os/ui/MediaPlayer.h"
#include "os/ui/WebContentView.h"
#include "tests/ui/support/ViewScriptFixture.h"
#include "tests/ui/support/ViewTestSupport.h"

using engine::os::ui::MediaPlayer;
using engine::os::ui::PlayerView;
using engine::os::ui::WebContentView;

namespace {

struct Rgb {
    int r, g, b;
};

// Within a tolerance: pictures go through video compression and filtering.
bool near(const Rgb& c, int r, int g, int b, int tolerance = 48) {
    return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance;
}

std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

class ViewsOnScreenTest : public viewtest::ViewScriptTest {
protected:
    void SetUp() override {
        ViewScriptTest::SetUp();
        app->getView()->layoutSubviews();
        ASSERT_TRUE(app->getView()->isReady());
    }
    void TearDown() override {
        engine::EditBox::hide();
        ViewScriptTest::TearDown();
    }
    // One frame of the game (all grey), presented with the views over it.
    void presentFrame() {
        engine::GLView* view = app->getView();
        view->makeContextCurrent();
        glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebuffer());
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        view->swapBuffers();
    }
    // The same, its pixels kept.
    void present() {
        presentFrame();
        pixels = app->getView()->getContext()->readPixels();
    }
    // The colour presented at a point (in points from the top left; the middle of its 3 x 3 pixels).
    Rgb at(int x, int y) const {
        const int width = app->getView()->pixelWidth();
        const int height = app->getView()->pixelHeight();
        const size_t offset = (static_cast<size_t>(height - 1 - (y * 3 + 1)) * width + static_cast<size_t>(x * 3 + 1)) * 4;
        return Rgb{pixels[offset], pixels[offset + 1], pixels[offset + 2]};
    }
    bool grey(int x, int y) const { return near(at(x, y), 128, 128, 128, 2); }
    // The pixels of a rectangle in points, for comparing drawings.
    std::vector<uint8_t> area(int x, int y, int width, int height) const {
        std::vector<uint8_t> out;
        for (int j = y; j < y + height; ++j)
            for (int i = x; i < x + width; ++i) {
                const Rgb c = at(i, j);
                out.insert(out.end(), {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)});
            }
        return out;
    }
    // The script video `v` playing colors.mp4, shown at 300 x 150 pixels at (30, 60), loaded and
    // its first picture decoded; its player (null, with a failure, when that does not come).
    MediaPlayer* showColorClip() {
        tree.write("videos/colors.mp4", viewtest::readFile(viewtest::media("colors.mp4")));
        eval("var v = new jsb.VideoPlayer(), loaded = false;"
             "v.addEventListener('loadedmetadata', function () { loaded = true; });"
             "v.setFrame(30, 60, 300, 150); v.setVisible(true); v.setURL('videos/colors.mp4');");
        PlayerView* view = nullptr;
        if (viewtest::runUntil([&] { return evalBool("loaded"); })) view = shown<PlayerView>();
        MediaPlayer* player = view ? view->controller()->player() : nullptr;
        if (!player || !viewtest::runUntil([&] { return player->picturesShown() > 0; })) {
            ADD_FAILURE() << "the clip did not load into a shown player view";
            return nullptr;
        }
        return player;
    }
    static int darkCount(const std::vector<uint8_t>& rgb) {
        int dark = 0;
        for (size_t i = 0; i < rgb.size(); i += 3) dark += rgb[i] < 100 && rgb[i + 1] < 100 && rgb[i + 2] < 100;
        return dark;
    }

    std::vector<uint8_t> pixels;
};

}  // namespace

TEST_F(ViewsOnScreenTest, TheEditBoxIsDrawnInItsBarAboveTheKeyboard) {
    present();
    EXPECT_TRUE(grey(100, 360));
    eval("jsb.showInputBox({defaultValue: 'hello', confirmType: 'done', inputType: 'text', maxLength: 20, multiple: false, confirmHold: false});");
    // The bar: 40 points along the bottom, above the 260-point keyboard (y 340 to 380).
    present();
    EXPECT_TRUE(grey(100, 339));
    EXPECT_TRUE(grey(100, 381));
    EXPECT_TRUE(near(at(0, 340), 0, 0, 0, 60)) << at(0, 340);           // the line border
    EXPECT_TRUE(near(at(200, 360), 255, 255, 255, 2)) << at(200, 360);  // the field
    EXPECT_TRUE(near(at(310, 360), 76, 179, 67, 6)) << at(310, 360);    // the green button over it
    const std::vector<uint8_t> plain = area(7, 345, 80, 30);
    EXPECT_GT(darkCount(plain), 20);  // the text, black

    // Secure entry shows dots in place of the same text; an empty field shows nothing there.
    eval("jsb.showInputBox({defaultValue: 'hello', confirmType: 'done', inputType: 'password', maxLength: 20, multiple: false, confirmHold: false});");
    present();
    const std::vector<uint8_t> secure = area(7, 345, 80, 30);
    EXPECT_GT(darkCount(secure), 20);
    EXPECT_NE(secure, plain);
    eval("jsb.showInputBox({defaultValue: '', confirmType: 'done', inputType: 'text', maxLength: 20, multiple: false, confirmHold: false});");
    present();
    EXPECT_EQ(darkCount(area(7, 345, 80, 30)), 0);

    eval("jsb.hideInputBox();");
    present();
    EXPECT_TRUE(grey(200, 360));
    EXPECT_TRUE(grey(310, 360));
}

TEST_F(ViewsOnScreenTest, AVideoShowsTheRightPictureAtTheRightTimeInItsFrame) {
    // 300 x 150 pixels at (30, 60): the points (10, 20, 100, 50).
    MediaPlayer* player = showColorClip();
    ASSERT_NE(player, nullptr);

    // Stretched to the frame: red, with the white band along the top.
    present();
    EXPECT_TRUE(near(at(60, 45), 255, 0, 0)) << at(60, 45);
    EXPECT_TRUE(near(at(60, 21), 255, 255, 255)) << at(60, 21);
    EXPECT_TRUE(grey(9, 45));
    EXPECT_TRUE(grey(111, 45));
    EXPECT_TRUE(grey(60, 19));
    EXPECT_TRUE(grey(60, 71));
    // Keeping its shape, the 4:3 picture fills the 2:1 frame and its top and bottom are cut.
    eval("v.setKeepAspectRatioEnabled(true);");
    present();
    EXPECT_TRUE(near(at(60, 21), 255, 0, 0)) << at(60, 21);
    EXPECT_TRUE(grey(60, 19));

    // Playing: green comes at 0.5 s of the media's clock, not before.
    eval("v.play();");
    ASSERT_TRUE(viewtest::runUntil([&] { return player->currentPicture().time >= 0.5; }));
    const MediaPlayer::CurrentPicture green = player->currentPicture();
    EXPECT_GE(player->currentTime() + 1e-3, green.time);
    present();
    EXPECT_TRUE(near(at(60, 45), 0, 255, 0)) << at(60, 45);
    // Paused and moved to 1.2 s: blue.
    eval("v.pause(); v.seekTo(1.2);");
    ASSERT_TRUE(viewtest::runUntil([&] {
        const double time = player->currentPicture().time;
        return time > 1.15 && time < 1.25;
    }));
    present();
    EXPECT_TRUE(near(at(60, 45), 0, 0, 255)) << at(60, 45);

    // The frame moves the picture; hidden, it is gone.
    eval("v.setFrame(600, 1200, 300, 150);");
    present();
    EXPECT_TRUE(grey(60, 45));
    EXPECT_TRUE(near(at(250, 425), 0, 0, 255)) << at(250, 425);
    eval("v.setVisible(false);");
    present();
    EXPECT_TRUE(grey(250, 425));
}

TEST_F(ViewsOnScreenTest, AVideoIsDecodedAtItsOwnRateWhileTheGamePresentsFaster) {
    MediaPlayer* player = showColorClip();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->picturesShown(), 1u);  // the first picture, before the clock runs

    // The clip's 15 pictures lie 0.1 s apart from 0 s. At half speed they come 5 a second, while the
    // game presents back to back: every frame shows the view, and no picture is decoded before the
    // clock reaches it.
    eval("v.play();");
    player->setRate(0.5f);
    int frames = 0;
    const auto start = std::chrono::steady_clock::now();
    while (player->currentPicture().time < 1.35 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        presentFrame();
        ++frames;
        const uint64_t decoded = player->picturesShown();
        const double clock = player->currentTime();  // read after: the clock only moves on
        ASSERT_LE(decoded, static_cast<uint64_t>(std::floor(clock * 10.0 + 0.02)) + 1)
            << "at " << clock << " s of the clip, frame " << frames;
    }
    ASSERT_GE(player->currentPicture().time, 1.35) << "the last picture never came";
    // Each picture exactly once: not one per presented frame, none skipped.
    EXPECT_EQ(player->picturesShown(), 15u) << frames << " frames presented";
}

TEST_F(ViewsOnScreenTest, AWebPageIsDrawnAtItsFrame) {
    // 300 x 150 pixels at (300, 600): the points (100, 200, 100, 50).
    eval("var w = jsb.WebView.create(); w.setFrame(300, 600, 300, 150);"
         "w.loadHTMLString(\"<body style='margin:0;background:#00ff00'></body>\", '');");
    WebContentView* view = shown<WebContentView>();
    ASSERT_NE(view, nullptr);
    auto pageIs = [&](int blue, int green, int red, int alpha) {
        std::shared_ptr<const engine::os::ui::Picture> picture = view->snapshot();
        return picture && picture->pixels[0] == blue && picture->pixels[1] == green && picture->pixels[2] == red &&
               picture->pixels[3] == alpha;
    };
    ASSERT_TRUE(viewtest::runUntil([&] { return pageIs(0, 255, 0, 255); }));
    EXPECT_EQ(view->snapshot()->width, 300);  // drawn at the GL view's scale
    EXPECT_EQ(view->snapshot()->height, 150);
    present();
    EXPECT_TRUE(near(at(150, 225), 0, 255, 0, 2)) << at(150, 225);
    EXPECT_TRUE(near(at(100, 200), 0, 255, 0, 2)) << at(100, 200);
    EXPECT_TRUE(grey(99, 225));
    EXPECT_TRUE(grey(200, 225));
    EXPECT_TRUE(grey(150, 250));

    eval("w.setFrame(0, 0, 300, 150);");
    present();
    EXPECT_TRUE(near(at(50, 25), 0, 255, 0, 2)) << at(50, 25);
    EXPECT_TRUE(grey(150, 225));
    eval("w.setVisible(false);");
    present();
    EXPECT_TRUE(grey(50, 25));

    // A transparent view over a page without a background: the game shows through.
    eval("w.setVisible(true); w.setBackgroundTransparent(true); w.evaluateJS(\"document.body.style.background = 'transparent'\");");
    ASSERT_TRUE(viewtest::runUntil([&] { return pageIs(0, 0, 0, 0); }));
    present();
    EXPECT_TRUE(grey(50, 25));
}
