// The global script functions against the real application object: its answers come from the
// device record, URLs go to the URL opener as they are, the frame rate reaches the main loop and
// image results come back through the application's scheduler.

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Scheduler.h"
#include "engine/platform/Application.h"
#include "engine/platform/MainLoop.h"
#include "engine/scripting/manual/jsb_app_services.h"
#include "jsb_fixture.h"
#include "os/device/DeviceRecord.h"
#include "os/runloop/RunLoop.h"
#include "tests/image/ImageFixtures.h"
#include "tests/platform/RecordingBridge.h"

using ::testing::ElementsAre;

namespace {

class RecordingOpener : public engine::os::UrlOpener {
public:
    std::vector<std::string> urls;
    bool open(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
};

// SetUp resets the device record, installs the opener and makes the Application before the engine
// starts; TearDown stops the engine first, then frees the application, clears the main run loop
// and undoes the rest, so the next test starts from defaults.
class AppServicesTest : public JsbTest {
protected:
    void SetUp() override {
        engine::os::resetDevice();
        engine::os::setUrlOpener(&opener);
        app = std::make_unique<engine::Application>("test", 64, 64);
        JsbTest::SetUp();
    }
    void TearDown() override {
        JsbTest::TearDown();
        app.reset();
        engine::os::RunLoop::main().clear();
        engine::os::setUrlOpener(nullptr);
        engine::os::resetDevice();
    }

    // Declared before app, so destroyed after it.
    testing_support::RecordingBridge bridge;  // the application's engine calls go here
    RecordingOpener opener;
    std::unique_ptr<engine::Application> app;
};

}  // namespace

TEST_F(AppServicesTest, AnswersComeFromTheDeviceRecord) {
    engine::os::DeviceRecord& device = engine::os::device();
    device.idiom = engine::os::UserInterfaceIdiom::Tablet;
    // Tablet is expected to give 5 and Phone 4.
    EXPECT_EQ(evalNumber("__getPlatform()"), 5);
    device.idiom = engine::os::UserInterfaceIdiom::Phone;
    EXPECT_EQ(evalNumber("__getPlatform()"), 4);
    EXPECT_EQ(evalString("__getOS()"), "iOS");
    device.systemVersion = "10.3.1";
    EXPECT_EQ(evalString("__getOSVersion()"), "10.3.1");

    // Each pair is a device language tag and the short code expected from __getCurrentLanguage,
    // for example "nb-NO" gives "no"; __getCurrentLanguageCode must return the tag unchanged.
    const std::pair<const char*, const char*> languages[] = {
        {"nl-NL", "du"}, {"zh-Hant-TW", "zh"}, {"nb-NO", "no"}, {"ja", "ja"}, {"pt-BR", "pt"}, {"en-GB", "en"},
    };
    for (const auto& l : languages) {
        device.languages = {l.first};
        EXPECT_EQ(evalString("__getCurrentLanguage()"), l.second) << l.first;
        EXPECT_EQ(evalString("__getCurrentLanguageCode()"), l.first);
    }
}

TEST_F(AppServicesTest, ClipboardUrlAndFrameRateReachTheApplication) {
    eval("jsb.copyTextToClipboard('copied text')");
    EXPECT_EQ(engine::os::device().pasteboard, "copied text");

    // Quotes, a space, "$(", ")" and "|" must reach the opener byte for byte.
    eval("jsb.openURL('https://example.com/?q=\"a b\";$(id)|x')");
    EXPECT_THAT(opener.urls, ElementsAre("https://example.com/?q=\"a b\";$(id)|x"));

    eval("jsb.setPreferredFramesPerSecond(30)");
    EXPECT_EQ(app->getMainLoop()->fps(), 30);
}

TEST_F(AppServicesTest, ImageResultsComeThroughTheApplicationScheduler) {
    // Only the application's scheduler is updated below, so this equality is what lets the loop
    // deliver the callback.
    ASSERT_EQ(engine::jsb_app_services().scheduler(), engine::Application::getScheduler());
    const fixtures::Bytes png = fixtures::makePngRgba(1, 1, {1, 2, 3, 4});
    tree.write("a.png", std::string(png.begin(), png.end()));
    eval("var width = 0; jsb.loadImage('a.png', function(r) { width = r.width; });");
    // Polls with zero-time updates until the 1 x 1 PNG's width of 1 arrives or five seconds pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (evalNumber("width") == 0 && std::chrono::steady_clock::now() < deadline) {
        engine::Application::getScheduler()->update(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(evalNumber("width"), 1);
}
