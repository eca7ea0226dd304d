// The app's services from the game's scripts through the reflection bridge: answers as data, the
// device and utility services, location with address, WeChat login, share, pay and re-entry URLs.

#include "tests/app/AppServicesFixture.h"

#include "app/ScriptAnswers.h"
#include "engine/platform/Device.h"
#include "engine/scripting/manual/jsb_module_loader.h"
#include "engine/storage/FileUtils.h"
#include "tests/os/app/PowerSupplyFolder.h"
#include <sys/stat.h>
#include <chrono>

using namespace apptest;
using testing::HasSubstr;
using testing::Not;

namespace {

// Texts that would end a script literal or run code if they were pasted into one.
const char* const kHostileTexts[] = {
    "plain",
    "it's",
    "say \"hi\"",
    "back\\slash",
    "two\nlines",
    "para\u2028sep",
    "');x=1;//",
    "\");x=2;//",
};

}  // namespace

// Each hostile text goes through both answer paths, the login's profile and the location's
// address. answers and x are reset on each pass, so a text that escaped a literal and ran x=1 or
// x=2 shows as x no longer undefined.
TEST_F(AppServicesTest, AnswersArriveAsDataRunNothingAndWaitForTheRunLoop) {
    for (const char* text : kHostileTexts) {
        eval("answers = []; x = undefined;");
        eos::SocialService::UserInfo info;
        info.name = text;
        info.openid = text;
        eval("call('AppController', 'sendWXLogin')");
        // The assertion needs completeNext to report success, which the sendWXLogin call just
        // above makes possible by leaving one login request waiting.
        ASSERT_TRUE(social.completeNext(info));
        // Cleared so that the size check below counts only the request made by this getAddress
        // call.
        location.requests.clear();
        eval("call('AppController', 'getAddress')");
        ASSERT_EQ(location.requests.size(), 1u);
        location.deliver(eos::Location{31.5, 121.25}, eos::ReGeocode{text});
        // The answers reach the scripts only on later turns of the run loop, so the checks wait on
        // the script's own count rather than reading it at once.
        ASSERT_TRUE(waitFor("answers.length === 2")) << text;
        // Index 3 holds the name as a plain argument. Index 2 is JSON text whose nickname field
        // must decode back to the same text, so both forms have to survive each hostile character.
        EXPECT_EQ(evalString("answers[0][3]"), text);
        EXPECT_EQ(evalString("JSON.parse(answers[0][2]).nickname"), text);
        EXPECT_EQ(evalString("JSON.parse(answers[1][2]).address"), text);
        EXPECT_TRUE(evalBool("typeof x === 'undefined'")) << text;
    }
    // A 300 KB recording arrives whole.
    std::string big(300 * 1024, 'A');
    // A quote deep in the payload would end a quoted literal early if the payload were pasted into
    // one. Reading it back at index 1000 proves it arrived as data.
    big[1000] = '\'';
    app::answerScripts(app::kCallTableFunc, {"onRecordFinish", big}, false);
    ASSERT_TRUE(waitFor("answers.length === 3"));
    // 300 * 1024 = 307200 characters, so nothing was cut on the way.
    EXPECT_EQ(evalNumber("answers[2][2].length"), big.size());
    EXPECT_EQ(evalString("answers[2][2].charAt(1000)"), "'");
}

TEST_F(AppServicesTest, LongAnswersThatScriptsLetGoAreCollectedAsTheyAddUp) {
    // Each long answer's copy is memory of the engine's strings: answers that scripts do not keep are
    // collected once their copies add up, even while scripts allocate next to nothing themselves.
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // The isolate's external memory: the measure on which this test's bounds are taken.
    auto heldByStrings = [engine] {
        v8::HeapStatistics statistics;
        engine->getIsolate()->GetHeapStatistics(&statistics);
        return statistics.external_memory();
    };
    eval("var received = 0; CallTableFunc = function (e, p) { received += p.length; };");
    // The baseline is taken right after a collection, so later readings are measured from a low
    // point.
    engine->garbageCollect();
    const size_t before = heldByStrings();
    const std::string big(4 << 20, 'A');
    // 64 answers of 4 << 20 = 4194304 bytes each.
    constexpr int kAnswers = 64;  // 256 MB in all
    size_t mostHeld = 0;
    for (int i = 0; i < kAnswers; ++i) {
        app::answerScripts(app::kCallTableFunc, {"onRecordFinish", big}, false);
        // After answer i the script has summed (i + 1) * 4194304, for example 8388608 after the
        // second. Waiting for that exact sum ensures the answer was handled before memory is read.
        ASSERT_TRUE(waitFor("received === " + std::to_string((i + 1) * big.size())));
        mostHeld = std::max(mostHeld, heldByStrings() - before);
    }
    // At least one whole copy was counted at some point, so the copies do show up in this measure.
    EXPECT_GE(mostHeld, big.size());
    // Below half of the 268435456 bytes sent, that is under 32 answers' worth. Without any
    // collection the count would have climbed toward the full total.
    EXPECT_LT(mostHeld, kAnswers * big.size() / 2);
}

TEST_F(AppServicesTest, AnAnswerComesOnALaterTurnAndAMissingOrThrowingFunctionIsAnError) {
    // Never inside the call that produced it.
    eos::PlatformApplication::shared().setDelegate(nullptr);
    app::AppController controller{app::LaunchSettings()};
    controller.applicationOpenURL("wxabc://platformId=wechat", eos::OpenURLOptions{"com.other.app"});
    // Checked before any waiting: nothing may be in the scripts yet when applicationOpenURL
    // returns.
    EXPECT_EQ(answerCount(), 0u);
    ASSERT_TRUE(waitFor("answers.length === 1"));
    // An answer is recorded as the function called followed by its arguments: here the event name
    // and the flag 1.
    EXPECT_EQ(evalString("answers[0].join('|')"), "CallLobbyFunc|CheckShareFunc|1");

    // One handler removed and one that throws. Each call must end as exactly one script error,
    // neither stopping the loop nor being lost.
    eval("CallLobbyFunc = undefined; CallTableFunc = function () { throw new Error('table broke'); };");
    app::answerScripts(app::kCallLobbyFunc, {"onUpdateGPS", "{}"});
    app::answerScripts(app::kCallTableFunc, {"OnPlayFinish"});
    // The errors come in the order of the two answerScripts calls, the lobby's first, within at
    // most 5 s.
    ASSERT_TRUE(waitUntil([this] { return scriptErrors.size() == 2; }, 5.0));
    EXPECT_THAT(scriptErrors[0], HasSubstr("CallLobbyFunc is not defined"));
    EXPECT_THAT(scriptErrors[1], HasSubstr("table broke"));

    // With the engine down the answer is dropped with a line.
    stopEngine();
    Output output;
    app::answerScripts(app::kCallTableFunc, {"OnPlayFinish"});
    // The loop runs until no work is pending, for at most 2 s, so the dropped call has been
    // handled before the output is taken.
    eos::RunLoop::main().runUntil([] { return eos::RunLoop::main().pendingCount() == 0; }, 2.0);
    EXPECT_THAT(output.take(), HasSubstr("the call of CallTableFunc is dropped"));
    // The engine is brought back for the rest of the fixture.
    startEngine();
}

TEST_F(AppServicesTest, BatteryLevelIsTheMachinesRoundedToTwoDecimalsAndMinusOneWithoutABattery) {
    // The machine's power supplies: energy left of full, in millionths (a value that is no number
    // tells no level); a machine without a battery has mains only.
    devicetest::PowerSupplyFolder power(std::map<std::string, std::string>{{"AC/type", "Mains\n"}});
    // The device reads the battery from this folder, which starts with mains only.
    eos::device().powerSupplyFolder = power.path();
    // The answer is a float rounded through its text form.
    const std::pair<const char*, float> cases[] = {
        {"375000", 0.38f}, {"1000000", 1.0f}, {"4000", 0.0f}, {"0x5000", -1.0f}, {"-375000", -1.0f}, {nullptr, -1.0f}};
    for (const auto& c : cases) {
        if (c.first) {
            power.write({{"BAT0/type", "Battery\n"}, {"BAT0/energy_now", c.first}, {"BAT0/energy_full", "1000000"}});
        } else {
            // BAT0's files stay, but its type says Mains, so no battery is left.
            power.write({{"BAT0/type", "Mains\n"}});  // no battery any more
        }
        // Monitoring is switched off before each call and expected on after it, so each call turns
        // it on itself.
        eos::device().batteryMonitoringEnabled = false;
        // Compared as the float widened to double (0.38f is 0.3799999952...), so the answer must
        // carry the float's value rather than the double 0.38.
        EXPECT_EQ(evalNumber("call('AppController', 'GetBatteryLv')"), static_cast<double>(c.second))
            << (c.first ? c.first : "none");
        EXPECT_TRUE(eos::device().batteryMonitoringEnabled);
    }
}

TEST_F(AppServicesTest, WifiIsReachabilityViaWifiOfTheProbedHostAndNothingElse) {
    std::vector<std::string> probed;
    uint32_t flags = 0;
    // A reachability target whose flags are fixed when it is built and always read successfully.
    struct Fixed : eos::ReachabilityTarget {
        uint32_t flags;
        explicit Fixed(uint32_t f) : flags(f) {}
        bool readFlags(uint32_t* out) override {
            *out = flags;
            return true;
        }
    };
    eos::setReachabilityHostFactory([&](const std::string& host) {
        probed.push_back(host);
        return std::make_unique<Fixed>(flags);
    });
    namespace r = eos::reachability;
    // Reachable alone counts as wifi. Through WWAN, unreachable, or needing a connection does not,
    // unless the connection is made on traffic.
    const std::pair<uint32_t, const char*> cases[] = {
        {r::kReachable, "1"},
        {r::kReachable | r::kIsWWAN, "0"},
        {0, "0"},
        {r::kReachable | r::kConnectionRequired, "0"},
        {r::kReachable | r::kConnectionRequired | r::kConnectionOnTraffic, "1"},
    };
    for (const auto& c : cases) {
        flags = c.first;
        EXPECT_EQ(evalString("call('AppController', 'isWifi')"), c.second) << c.first;
    }
    // Only the last probe is checked; it must be the host named by the service settings.
    EXPECT_EQ(probed.back(), app::AppController::serviceSettings().wifiProbeHost);
}

TEST_F(AppServicesTest, ClipboardAlertAndOpeningUrls) {
    eval("call('AppController', 'CopyClipper:', '房间号 8848')");
    EXPECT_EQ(eos::device().pasteboard, "房间号 8848");
    ASSERT_EQ(eos::ui::shownAlerts().size(), 1u);
    // The alert has an empty title; only its message and its one button carry text.
    EXPECT_EQ(eos::ui::shownAlerts()[0].title, "");
    EXPECT_EQ(eos::ui::shownAlerts()[0].message, "复制成功");
    EXPECT_THAT(eos::ui::shownAlerts()[0].buttons, testing::ElementsAre("确定"));
    // With a localized string for the message's key, the next alert shows the translation. It is
    // read at index 1, so alerts accumulate across calls.
    eos::ui::setLocalizedStrings({{"复制成功", "Copied"}});
    eval("call('AppController', 'CopyClipper:', 'x')");
    EXPECT_EQ(eos::ui::shownAlerts()[1].message, "Copied");

    eval("call('AppController', 'OpenUrl:', 'https://example.com/a b?q=1;rm -rf /')");
    eval("call('AppController', 'OpenUrl:', 'not a url')");
    // Only the first call opens anything. Its text is passed on exactly as given, space and
    // semicolon included, while 'not a url' is not opened at all.
    EXPECT_THAT(opener.urls, testing::ElementsAre("https://example.com/a b?q=1;rm -rf /"));
}

TEST_F(AppServicesTest, KeysGivenToInitSdkReachTheServicesAndNeverTheLogOrADisk) {
    Output output;
    eval("call('AppController', 'initSDK:weiXinSecret:vantaKey:quillKey:', 'wx-app-7', 'SECRET-wx', 'SECRET-share',"
         " 'SECRET-map')");
    const std::string printed = output.take();
    // Every secret given starts with SECRET, so one substring check covers all three.
    EXPECT_THAT(printed, Not(HasSubstr("SECRET")));
    EXPECT_EQ(eos::LocationServices::shared().apiKey(), "SECRET-map");
    EXPECT_EQ(social.appKey, "SECRET-share");
    ASSERT_EQ(social.registrations.count(eos::SocialService::kPlatformWeChat), 1u);
    // The first argument is the app id and the second is WeChat's secret. The share and map keys
    // go to the other two services.
    EXPECT_EQ(social.registrations[1].appId, "wx-app-7");
    EXPECT_EQ(social.registrations[1].appSecret, "SECRET-wx");
    // The redirect URL is not among the arguments given to initSDK.
    EXPECT_EQ(social.registrations[1].redirectURL, "https://example.com/redirect");
    // Nothing secret may be written into the defaults file either.
    EXPECT_THAT(readAll(root + "defaults.plist"), Not(HasSubstr("SECRET")));
}

TEST_F(AppServicesTest, LocationAnswersOncePerRequestAndErrorsAreNoSuccess) {
    // Found, with an address.
    eval("call('AppController', 'getAddress')");
    ASSERT_EQ(location.requests.size(), 1u);
    // Each request asks for an address with the position, at an accuracy of 100.
    EXPECT_TRUE(location.requests[0].withReGeocode);
    EXPECT_EQ(location.requests[0].desiredAccuracy, 100.0);
    location.deliver(eos::Location{31.230416, 121.473701}, eos::ReGeocode{"上海市黄浦区"});
    ASSERT_TRUE(waitFor("answers.length === 1"));
    EXPECT_EQ(evalString("answers[0][1]"), "onUpdateGPS");
    // Every field is text, false and 0 included. The coordinates are written with six decimals,
    // and longitude comes before latitude.
    EXPECT_EQ(evalString("answers[0][2]"), "{\"berror\":\"false\",\"longitude\":\"121.473701\",\"latitude\":\"31.230416\","
                                    "\"code\":\"0\",\"address\":\"上海市黄浦区\",\"msg\":\"success\"}");

    // Found without an address; then failed with no position: an error, not success at 0,0.
    eval("call('AppController', 'getAddressInLobby')");
    location.deliver(eos::Location{1, 2});
    ASSERT_TRUE(waitFor("answers.length === 2"));
    // A position without an address answers the text "(null)", not a JSON null or an empty field.
    EXPECT_EQ(evalString("JSON.parse(answers[1][2]).address"), "(null)");
    eval("call('AppController', 'getAddress')");
    location.fail(7, "network down");
    ASSERT_TRUE(waitFor("answers.length === 3"));
    // A failure answers berror "true", with the error's code and message as text.
    EXPECT_EQ(evalString("var a = JSON.parse(answers[2][2]); [a.berror, a.code, a.msg].join('|')"), "true|7|network down");

    // Cancelled (code 2): nothing. Unanswered: a time-out error, once, even if the answer comes late.
    eval("call('AppController', 'getAddress')");
    // A cancel answers nothing, so the count stays at 3 until the next request times out and
    // becomes answer 4.
    location.fail(eos::kLocationErrorCancelled, "cancelled");
    eval("call('AppController', 'getAddress')");
    ASSERT_TRUE(waitFor("answers.length === 4", 10.0));
    EXPECT_EQ(evalString("JSON.parse(answers[3][2]).code"), std::to_string(eos::kLocationErrorTimedOut));
    // deliver reports false because no request is waiting any more: the timed-out one was answered
    // once and was not kept.
    EXPECT_FALSE(location.deliver(eos::Location{3, 4}));

    // Two requests in a row: two answers. With no position source on the host: an error on the next turn.
    eval("call('AppController', 'getAddress'); call('AppController', 'getAddress');");
    location.deliver(eos::Location{5, 6});
    location.deliver(eos::Location{7, 8});
    ASSERT_TRUE(waitFor("answers.length === 6"));
    // Two requests in a row are answered in order, each with its own position: 5 first, then 7.
    EXPECT_EQ(evalString("JSON.parse(answers[4][2]).latitude + ',' + JSON.parse(answers[5][2]).latitude"),
              "5.000000,7.000000");
    // With the source removed, the request is answered with a locate failure and does not wait for
    // a position.
    eos::LocationServices::shared().setSource(nullptr);
    eval("call('AppController', 'getAddress')");
    ASSERT_TRUE(waitFor("answers.length === 7"));
    EXPECT_EQ(evalString("JSON.parse(answers[6][2]).code"), std::to_string(eos::kLocationErrorLocateFailed));
    eval("var before = answers.length;");
    // The condition is never true, so the loop runs the full 0.6 s. No timer left by the requests
    // above may add an eighth answer.
    eos::RunLoop::main().runUntil([] { return false; }, 0.6);  // past every time-out
    EXPECT_EQ(answerCount(), 7u);
}

TEST_F(AppServicesTest, WeChatLoginAnswersTheProfileKeepsTheOpenidAndLogsNoToken) {
    Output output;
    eval("call('AppController', 'sendWXLogin')");
    ASSERT_EQ(social.pendingRequests(), 1u);
    // The login asks the social service for the user's info; the service logs that request as this
    // text.
    EXPECT_EQ(social.calls.back(), "getUserInfo:1");
    eos::SocialService::UserInfo info;
    info.uid = "union-1";
    info.openid = "open-1";
    info.accessToken = "TOKEN-access";
    info.refreshToken = "TOKEN-refresh";
    info.name = "小明";
    info.iconURL = "https://img.example.com/a.png";
    info.gender = "1";
    // Every token starts with TOKEN, including the one inside the raw response, so one check on
    // the output covers them all.
    info.originalResponse = {{"access_token", "TOKEN-raw"}};
    social.completeNext(info);
    ASSERT_TRUE(waitFor("answers.length === 1"));
    EXPECT_THAT(output.take(), Not(HasSubstr("TOKEN")));
    EXPECT_EQ(evalString("answers[0][1]"), "onWXCode");
    // Only five fields reach the scripts, with the uid as unionid. No token and nothing from the
    // raw response is included.
    EXPECT_EQ(evalString("answers[0][2]"), "{\"headimgurl\":\"https://img.example.com/a.png\",\"sex\":\"1\","
                                    "\"unionid\":\"union-1\",\"openid\":\"open-1\",\"nickname\":\"小明\"}");
    EXPECT_EQ(evalString("answers[0][3]"), "小明");
    EXPECT_EQ(eos::UserDefaults::standard().objectForKey("openid").text(), "open-1");
    eos::UserDefaults::standard().setPath(root + "defaults.plist");  // read back from the file
    EXPECT_EQ(eos::UserDefaults::standard().objectForKey("openid").text(), "open-1");
    struct stat st {};
    // The defaults file exists on disk, and its permission bits are read and write for the owner
    // only.
    ASSERT_EQ(stat((root + "defaults.plist").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A failed login answers nothing.
    eval("call('AppController', 'sendWXLogin')");
    // A second argument makes the completion a failure with that message.
    social.completeNext(info, "cancelled by the user");
    // Running 0.1 s gives a late answer time to arrive before the count is checked.
    eos::RunLoop::main().runUntil([] { return false; }, 0.1);
    EXPECT_EQ(answerCount(), 1u);
}

TEST_F(AppServicesTest, SharesGoToWeChatWithTheirSceneAndBoundedDownloads) {
    // A picture from the server, to the timeline; the flag as a number or as text.
    const std::string png = testPng(8, 6);
    writeAll(root + "pic.png", png);
    const std::string cached = os::cachesDirectory() + "pic.png";  // made when missing
    writeAll(cached, png);
    // A picture fetched from the server is shared byte for byte as the PNG, with flag 1 meaning
    // the timeline.
    eval("call('AppController', 'WXShareTex:IsTimeLine:', '" + server->url("/file?path=" + root + "pic.png") + "', 1)");
    // The flag as the text '1' counts like the number 1.
    eval("call('AppController', 'WXShareTex:IsTimeLine:', '" + cached + "', '1')");
    // A flag of 2, being neither form of 1, shares to the session.
    eval("call('AppController', 'WXShareTex:IsTimeLine:', '" + cached + "', 2)");
    ASSERT_EQ(weChat.shareRequests.size(), 3u);
    EXPECT_EQ(weChat.shareRequests[0].scene, eos::kSceneTimeline);
    EXPECT_EQ(weChat.shareRequests[0].message.imageBytes, png);
    EXPECT_EQ(weChat.shareRequests[1].scene, eos::kSceneTimeline);
    EXPECT_EQ(weChat.shareRequests[1].message.imageBytes.substr(0, 3), "\xff\xd8\xff");  // a JPEG of the file
    EXPECT_EQ(weChat.shareRequests[2].scene, eos::kSceneSession);
    EXPECT_FALSE(weChat.shareRequests[0].textMode);
    // A file outside the app's folders is not read: the request goes without a picture.
    eval("call('AppController', 'WXShareTex:IsTimeLine:', '" + root + "pic.png', 0)");
    ASSERT_EQ(weChat.shareRequests.size(), 4u);
    EXPECT_EQ(weChat.shareRequests[3].message.imageBytes, "");
    // The refused request is removed, so the three bounded downloads below fill indices 3 to 5.
    weChat.shareRequests.erase(weChat.shareRequests.begin() + 3);

    // A slow server, a server that sends too much, a scheme that is no web: the wait is bounded and
    // the request goes without a picture.
    app::ServiceSettings settings = app::AppController::serviceSettings();
    settings.shareImageTimeout = 0.5;
    settings.shareImageMaxBytes = 1000;
    app::AppController::setServiceSettings(settings);
    const std::string slow = server->url("/text?body=late&delay=5000");
    const auto started = std::chrono::steady_clock::now();
    eval("call('AppController', 'WXShareTex:IsTimeLine:', '" + slow + "', 0)");
    // The server waits 5000 ms against a 0.5 s limit; finishing under 4 s shows the share did not
    // wait for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // 5000 bytes against the 1000-byte cap set above.
    eval("call('AppController', 'WXShareTex:IsTimeLine:', '" + server->url("/bytes/5000") + "', 0)");
    eval("call('AppController', 'WXShareTex:IsTimeLine:', 'httpx://127.0.0.1/x', 0)");
    ASSERT_EQ(weChat.shareRequests.size(), 6u);
    for (size_t i = 3; i < 6; ++i) EXPECT_EQ(weChat.shareRequests[i].message.imageBytes, "") << i;

    // A web page with the bundle's thumbnail.
    writeAll(root + "bundle/icon-40.png", "thumb bytes");
    eval("call('AppController', 'WXSharetitle:description:url:IsTimeLine:', '牌局', 'come', 'https://g.example.com/r/1', 1)");
    ASSERT_EQ(weChat.shareRequests.size(), 7u);
    const eos::MediaMessage& page = weChat.shareRequests[6].message;
    EXPECT_EQ(page.title, "牌局");
    EXPECT_EQ(page.description, "come");
    EXPECT_EQ(page.pageURL, "https://g.example.com/r/1");
    EXPECT_EQ(page.thumbnail, "thumb bytes");
    EXPECT_EQ(weChat.shareRequests[6].scene, eos::kSceneTimeline);
}

// A relative image path is a name the file layer looks up in the app's folders, never one taken
// from the working directory (here a folder outside the app's folders that holds pic.png).
TEST_F(AppServicesTest, RelativeImagePathsToShareAreLookedUpInTheAppsFolders) {
    const std::string png = testPng(8, 6);
    writeAll(root + "pic.png", png);
    writeAll(root + "bundle/share.png", png);
    // The file layer reads the bundle path when it is made: a new one for this test's bundle.
    engine::FileUtils::setDelegate(nullptr);
    // getcwd with a null buffer allocates the path; it is freed after the directory is restored.
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    // Moving into root puts pic.png in the working directory, so any lookup there would find it.
    ASSERT_EQ(chdir(root.c_str()), 0);
    struct Case {
        const char* path;
        const char* refusal;  // null: shared
    };
    const Case cases[] = {
        {"share.png", nullptr},
        {"pic.png", "WXShareTex: no image file \"pic.png\" in the app's folders, refused"},
        {"./pic.png", "WXShareTex: no image file \"./pic.png\" in the app's folders, refused"},
        {"../pic.png", "WXShareTex: no image file \"../pic.png\" in the app's folders, refused"},
        {"no-such.png", "WXShareTex: no image file \"no-such.png\" in the app's folders, refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        weChat.shareRequests.clear();
        Output output;
        eval(std::string("call('AppController', 'WXShareTex:IsTimeLine:', '") + c.path + "', 0)");
        const std::string printed = output.take();
        // Refused or not, exactly one share request goes out; a refusal only leaves it without a
        // picture.
        ASSERT_EQ(weChat.shareRequests.size(), 1u);
        if (c.refusal) {
            EXPECT_EQ(weChat.shareRequests[0].message.imageBytes, "");
            EXPECT_THAT(printed, HasSubstr(c.refusal));
        } else {
            EXPECT_EQ(weChat.shareRequests[0].message.imageBytes.substr(0, 3), "\xff\xd8\xff");
        }
    }
    EXPECT_EQ(chdir(previous), 0);
    std::free(previous);
    // Reset again after the directory is restored, so the next use makes a new file layer.
    engine::FileUtils::setDelegate(nullptr);
}

TEST_F(AppServicesTest, PayOrdersBecomeRequestsAndResponsesBecomeAlerts) {
    struct Case {
        const char* order;
        bool sent;
    };
    const Case cases[] = {
        {R"({"retcode":0,"partnerid":"p1","prepayid":"wx201","noncestr":"n0","timestamp":"1700000000",)"
         R"("package":"Sign=WXPay","sign":"S1","appid":"wxa"})", true},
        {R"({"partnerid":"p2","timestamp":4294967297,"package":"x"})", true},
        {R"({"retcode":1,"partnerid":"p3"})", false},
        {R"({"retcode":"2"})", false},
        {"not json", false},
        {"[1,2]", false},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        // The order is turned into a script string literal so that its own quotes stay inside it.
        eval("call('AppController', 'WXPay:', " + jsb_js_string_literal(c.order) + ")");
        // The bool adds 1 only for sent cases, giving 2 after all six.
        expected += c.sent;
        EXPECT_EQ(weChat.payRequests.size(), expected) << c.order;
    }
    ASSERT_EQ(weChat.payRequests.size(), 2u);
    const eos::PayRequest& first = weChat.payRequests[0];
    EXPECT_EQ(first.partnerId, "p1");
    EXPECT_EQ(first.prepayId, "wx201");
    EXPECT_EQ(first.nonce, "n0");
    EXPECT_EQ(first.timeStamp, 1700000000u);
    EXPECT_EQ(first.package, "Sign=WXPay");
    EXPECT_EQ(first.sign, "S1");
    // 4294967297 is 2^32 + 1; kept to 32 bits it leaves 1.
    EXPECT_EQ(weChat.payRequests[1].timeStamp, 1u);  // unsigned 32 bits

    // Pay responses come with a re-entry URL from WeChat and end as alerts; others are ignored.
    app::AppController controller{app::LaunchSettings()};
    eos::WeChatResponse ok{eos::WeChatResponse::Kind::Pay, 0, ""};
    eos::WeChatResponse failed{eos::WeChatResponse::Kind::Pay, -2, "user cancelled"};
    eos::WeChatResponse shared{eos::WeChatResponse::Kind::SendMessage, 0, ""};
    weChat.responses = {ok, failed, shared};
    // One re-entry URL carries three responses. The two pay responses become two alerts, and the
    // SendMessage response adds none.
    EXPECT_TRUE(controller.applicationOpenURL("wxapp://pay/?returnKey=1", eos::OpenURLOptions{"com.tencent.xin"}));
    ASSERT_EQ(eos::ui::shownAlerts().size(), 2u);
    EXPECT_EQ(eos::ui::shownAlerts()[0].title, "支付结果");
    EXPECT_EQ(eos::ui::shownAlerts()[0].message, "支付结果：成功！");
    // The alert's delegate is the controller, so its button press goes back to it.
    EXPECT_EQ(eos::ui::shownAlerts()[0].delegate, &controller);
    EXPECT_THAT(eos::ui::shownAlerts()[0].buttons, testing::ElementsAre("OK"));
    EXPECT_EQ(eos::ui::shownAlerts()[1].message, "支付结果：失败");
}

TEST_F(AppServicesTest, ReEntryUrlsAreRoutedAndEveryOtherReturnChecksAShare) {
    app::AppController controller{app::LaunchSettings()};
    eos::PlatformApplication::shared().setDelegate(&controller);
    struct Case {
        const char* url;
        const char* source;
        bool weChatHandles;
        bool answer;      // the delegate's answer
        bool checkShare;  // "CheckShareFunc" sent
        size_t weChatCalls;
    };
    // A pay URL from WeChat's app never sends CheckShareFunc, handled or not, while the same URL
    // from another app does. Alipay's URL is answered without asking WeChat.
    const Case cases[] = {
        {"alipay://safepay/?x=1", "com.alipay.iphoneclient", true, true, false, 0},
        {"wxabc://pay/?ret=0", "com.tencent.xin", true, true, false, 1},
        {"wxabc://pay/?ret=0", "com.tencent.xin", false, false, false, 1},
        {"wxabc://platformId=wechat", "com.tencent.xin", true, true, true, 1},
        {"wxabc://pay/?ret=0", "com.evil.app", false, false, true, 1},
        {"game://open?room=1", "", false, false, true, 1},
    };
    for (const Case& c : cases) {
        weChat.handledURLs.clear();
        weChat.handlesURLs = c.weChatHandles;
        eval("answers = []");
        EXPECT_EQ(eos::PlatformApplication::shared().openURL(c.url, c.source), c.answer) << c.url << " " << c.source;
        EXPECT_EQ(weChat.handledURLs.size(), c.weChatCalls) << c.url;
        // Pending work is drained so that any CheckShareFunc answer has arrived before it is
        // counted.
        eos::RunLoop::main().runUntil([] { return eos::RunLoop::main().pendingCount() == 0; }, 2.0);
        EXPECT_EQ(answerCount(), c.checkShare ? 1u : 0u) << c.url << " " << c.source;
    }
    // Six cases, six URLs: the social service is offered each one, including those it does not
    // take.
    EXPECT_EQ(social.openedURLs.size(), std::size(cases));  // the social service sees every URL first

    // The older delegate method: the social service's URL, else WeChat's answer; never the scripts.
    eval("answers = []");
    social.consumeURLs = true;
    weChat.handledURLs.clear();
    // Once the social service takes the URL, WeChat is never asked.
    EXPECT_TRUE(controller.applicationOpenURL("umeng://x", "com.tencent.xin", ""));
    EXPECT_TRUE(weChat.handledURLs.empty());
    social.consumeURLs = false;
    weChat.handlesURLs = false;
    EXPECT_FALSE(controller.applicationOpenURL("wxabc://pay/", "com.tencent.xin", ""));
    weChat.handlesURLs = true;
    EXPECT_TRUE(controller.applicationOpenURL("wxabc://pay/", "com.tencent.xin", ""));
    eos::RunLoop::main().runUntil([] { return false; }, 0.1);
    EXPECT_EQ(answerCount(), 0u);
    // The controller lives on the stack; the delegate is cleared before the controller goes out of
    // scope.
    eos::PlatformApplication::shared().setDelegate(nullptr);
}

TEST_F(AppServicesTest, TheSamplePayOrderAnswersFromItsEndpointOnly) {
    auto jump = [] { return evalString("call('WXApiRequestHandler', 'jumpToBizPay')"); };
    auto requests = [] {
        std::string list = server->get("/requests");
        size_t count = 0;
        // Every path in the server's log starts with a quote and a slash. Entries of the log
        // request itself, the 10 characters "\"/requests", are not counted.
        for (size_t at = list.find("\"/"); at != std::string::npos; at = list.find("\"/", at + 1)) {
            count += list.compare(at, 10, "\"/requests") != 0;
        }
        return count;
    };
    const size_t requestsBefore = requests();
    EXPECT_EQ(jump(), "服务器返回错误");  // no endpoint: no request at all
    EXPECT_EQ(requests(), requestsBefore);

    app::ServiceSettings settings = app::AppController::serviceSettings();
    // settings is captured by reference, so each call changes only the URL and the 0.5 s time-out
    // and installs the whole copy.
    auto endpoint = [&](const std::string& body, int delay = 0) {
        settings.paySampleURL = server->url("/text?body=" + body + (delay ? "&delay=" + std::to_string(delay) : ""));
        settings.paySampleTimeout = 0.5;
        app::AppController::setServiceSettings(settings);
    };
    endpoint("");
    EXPECT_EQ(jump(), "服务器返回错误");
    // A 3000 ms delay against the 0.5 s time-out ends as the same server error.
    endpoint("late", 3000);
    EXPECT_EQ(jump(), "服务器返回错误");
    endpoint("not%20json");
    EXPECT_EQ(jump(), "服务器返回错误，未获取到json对象");
    endpoint("%7B%22retcode%22%3A-1%2C%22retmsg%22%3A%22sold%20out%22%7D");  // {"retcode":-1,"retmsg":"sold out"}
    EXPECT_EQ(jump(), "sold out");
    EXPECT_TRUE(weChat.payRequests.empty());
    endpoint("%7B%22retcode%22%3A0%2C%22partnerid%22%3A%22p9%22%2C%22timestamp%22%3A12%7D");
    // An empty answer means the order was sent: exactly one pay request, with its partner and
    // timestamp.
    EXPECT_EQ(jump(), "");
    ASSERT_EQ(weChat.payRequests.size(), 1u);
    EXPECT_EQ(weChat.payRequests[0].partnerId, "p9");
    EXPECT_EQ(weChat.payRequests[0].timeStamp, 12u);
}

TEST_F(AppServicesTest, TheHttpPackageSpeaksOnlyHttpAndHttpsAlsoWhenRedirected) {
    writeAll(root + "local.txt", "local secret");
    eos::HttpSession& http = eos::HttpSession::shared();
    std::string body, error;
    // The last two arguments are the time-out in seconds and a byte cap, 100 here. The loop uses
    // 5, which the 10-byte body "0123456789" exceeds.
    EXPECT_TRUE(http.getSync(server->url("/text?body=ok"), 5.0, 100, &body, &error)) << error;
    EXPECT_EQ(body, "ok");
    const std::string refused[] = {
        "file://" + root + "local.txt",
        server->url("/redirect?to=file://" + root + "local.txt"),
        "ftp://127.0.0.1/x",
        server->url("/text?body=0123456789"),  // over the 5-byte cap
        server->url("/status-that-is-missing"),
    };
    for (const std::string& url : refused) {
        body.clear();
        EXPECT_FALSE(http.getSync(url, 5.0, 5, &body, &error)) << url;
        // A refused request must not leave any of the local file's text in body, even in part.
        EXPECT_EQ(body.find("secret"), std::string::npos) << url;
    }
    bool failed = false;
    // Posting to a file URL may only end through the failure callback; the success callback fails
    // the test.
    http.postMultipart("file://" + root + "local.txt", {}, eos::HttpSession::FilePart{"file", "a", "text/plain", "x"},
                       eos::HttpSession::defaultAcceptedContentTypes(), 5.0, 1000,
                       [](const std::string&) { ADD_FAILURE() << "a file URL was posted to"; },
                       [&](const eos::HttpSession::Failure&) { failed = true; });
    // The failure may arrive on a later turn, so the test waits up to 10 s for it.
    EXPECT_TRUE(waitUntil([&] { return failed; }, 10.0));
}
