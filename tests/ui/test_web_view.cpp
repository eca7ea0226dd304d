// jsb.WebView: loads of URLs (200, 404, nobody listening), bundle files, HTML text and raw data
// reach the callbacks as the server or the disk answers; the should-start-loading veto, also for
// URLs that do not decode; the decoded JavaScript-scheme URL; evaluation; frames at scale 3,
// visibility and transparency; web views collected with their callbacks.

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/scripting/jswrapper/v8/MappingUtils.h"
#include "os/files/PlatformFiles.h"
#include "os/ui/WebContentView.h"
#include "tests/network/network_fixture.h"
#include "tests/ui/support/ViewScriptFixture.h"
#include "tests/ui/support/ViewTestSupport.h"

using engine::os::ui::Rect;
using engine::os::ui::WebContentView;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// A web view whose callbacks record into `events`: "finish <url>", "fail <url>", "js <url>",
// "ask <url>" (should-start-loading, which allows unless the URL holds "deny").
const char* const kRecorder = R"(
    var events = [];
    function record(view) {
        view.setOnDidFinishLoading(function (v, url) { events.push('finish ' + url + (v === view ? '' : ' !')); });
        view.setOnDidFailLoading(function (v, url) { events.push('fail ' + url + (v === view ? '' : ' !')); });
        view.setOnJSCallback(function (v, url) { events.push('js ' + url + (v === view ? '' : ' !')); });
        view.setOnShouldStartLoading(function (v, url) {
            events.push('ask ' + url);
            return url.indexOf('deny') < 0;
        });
        return view;
    }
)";

class WebViewTest : public viewtest::ViewScriptTest {
protected:
    void SetUp() override {
        ViewScriptTest::SetUp();
        eval(kRecorder);
    }
    std::vector<std::string> events() {
        std::vector<std::string> lines;
        se::Value list = eval("events");
        uint32_t n = 0;
        list.toObject()->getArrayLength(&n);
        for (uint32_t i = 0; i < n; ++i) {
            se::Value line;
            list.toObject()->getArrayElement(i, &line);
            lines.push_back(line.toString());
        }
        return lines;
    }
    // Runs `code`, then waits until the view's navigation ended and its news arrived.
    std::vector<std::string> run(const std::string& code) {
        eval("events = [];" + code);
        WebContentView* view = shown<WebContentView>();
        EXPECT_NE(view, nullptr);
        EXPECT_TRUE(viewtest::runUntil([&] {
            return view && !view->isLoading() && engine::os::RunLoop::main().pendingCount() == 0;
        }));
        return events();
    }
    // A collection, then the end of the frame: natives made by create() also hold an autoreleased
    // reference until the pool is drained.
    void collectAndDrain() {
        collect();
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
    }
};

}  // namespace

TEST_F(WebViewTest, LoadsReachTheCallbacksAsTheServerOrTheDiskAnswers) {
    nettest::TestServer http;
    ASSERT_GT(http.port(), 0);
    tree.write("pages/a.html", "<p>a</p>");
    const std::string bundle = "file://" + os::mainBundleResourcePath();
    const std::string refused = "http://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/";

    // Raw data first: it makes the view like the other loads do.
    eval("var w = record(jsb.WebView.create());");
    EXPECT_TRUE(overlay().empty());
    EXPECT_THAT(run("w.loadData(new Uint8Array([104, 105]), 'text/plain', 'UTF-8', 'pages/');"),
                ElementsAre("ask " + bundle + "pages/", "finish " + bundle + "pages/"));
    WebContentView* view = shown<WebContentView>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->page().content, "hi");
    EXPECT_EQ(view->page().mimeType, "text/plain");

    const struct {
        std::string code;
        std::vector<std::string> events;
    } cases[] = {
        {"w.loadURL('" + http.url("/file/4") + "')", {"ask " + http.url("/file/4"), "finish " + http.url("/file/4")}},
        {"w.loadURL('" + http.url("/status/404") + "')",
         {"ask " + http.url("/status/404"), "finish " + http.url("/status/404")}},
        {"w.loadURL('" + refused + "')", {"ask " + refused, "fail " + refused}},
        {"w.loadFile('pages/a.html')", {"ask " + bundle + "pages/a.html", "finish " + bundle + "pages/a.html"}},
        {"w.loadHTMLString('<b>hi</b>', 'pages/')", {"ask " + bundle + "pages/", "finish " + bundle + "pages/"}},
        {"w.loadURL('" + http.url("/file/4?deny") + "')", {"ask " + http.url("/file/4?deny")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(run(c.code), c.events);
    }
    EXPECT_EQ(view->page().content, "<b>hi</b>");

    // History through the bindings.
    EXPECT_TRUE(evalBool("w.canGoBack()"));
    EXPECT_FALSE(evalBool("w.canGoForward()"));
    EXPECT_THAT(run("w.goBack()"), ElementsAre("ask " + bundle + "pages/a.html", "finish " + bundle + "pages/a.html"));
    EXPECT_TRUE(evalBool("w.canGoForward()"));
    EXPECT_THAT(run("w.goForward()"), ElementsAre("ask " + bundle + "pages/", "finish " + bundle + "pages/"));
    EXPECT_THAT(run("w.reload()"), ElementsAre("ask " + bundle + "pages/", "finish " + bundle + "pages/"));
    // Stopped once it was allowed and the server keeps it waiting: no word after.
    eval("events = []; w.loadURL('" + http.url("/stall/100") + "');");
    ASSERT_TRUE(viewtest::runUntil([&] { return events().size() == 1; }));
    eval("w.stopLoading()");
    viewtest::runFor(0.2);
    EXPECT_THAT(events(), ElementsAre("ask " + http.url("/stall/100")));

    // Without a should-start-loading callback every navigation goes ahead.
    EXPECT_EQ(evalString("typeof w.getOnShouldStartLoading()"), "function");
    eval("w.setOnShouldStartLoading(null)");
    EXPECT_TRUE(eval("w.getOnShouldStartLoading()").isNull());
    EXPECT_THAT(run("w.loadURL('" + http.url("/file/4?deny") + "')"), ElementsAre("finish " + http.url("/file/4?deny")));
}

TEST_F(WebViewTest, TheVetoSeesEveryNavigationAndTheJavaScriptSchemeCallsTheGame) {
    eval("var w = record(new jsb.WebView()); w.setJavascriptInterfaceScheme('testkey');"
         "w.loadHTMLString('<p>page</p>', '');");
    WebContentView* view = shown<WebContentView>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(viewtest::runUntil([&] { return !view->isLoading(); }));
    const std::string page = view->URL();

    const struct {
        const char* url;
        bool mainFrame;
        std::vector<std::string> events;
    } cases[] = {
        // Decoded for the veto; a URL that does not decode goes to it as it is.
        {"about:blank#a%20b", true, {"ask about:blank#a b", "finish about:blank#a%20b"}},
        {"about:deny%20me", true, {"ask about:deny me"}},
        {"about:deny%zz", true, {"ask about:deny%zz"}},
        {"about:deny%E4%BD", true, {"ask about:deny%E4%BD"}},  // bytes that are no UTF-8
        {"about:blank", false, {"ask about:blank"}},           // a frame inside the page is asked too
        // The game's scheme reaches the JavaScript callback decoded, from any frame; the page stays.
        {"testkey://call?msg=hello%20world&who=%E4%BD%A0", true, {"js testkey://call?msg=hello world&who=\xE4\xBD\xA0"}},
        {"TestKey://call?x=1", false, {"js testkey://call?x=1"}},
        {"testkey://bad%zz", true, {"js testkey://bad%zz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        eval("events = []");
        view->pageNavigates(c.url, c.mainFrame);
        ASSERT_TRUE(viewtest::runUntil([&] {
            return !view->isLoading() && engine::os::RunLoop::main().pendingCount() == 0;
        }));
        EXPECT_EQ(events(), c.events);
    }
    EXPECT_EQ(view->URL(), "about:blank#a%20b");

    // A veto that throws or answers nothing useful: a throw is reported and vetoes nothing, an
    // undefined answer is false.
    eval("w.setOnShouldStartLoading(function () { throw new Error('veto failed'); });");
    view->pageNavigates("about:thrown");
    ASSERT_TRUE(viewtest::runUntil([&] { return view->URL() == "about:thrown"; }));
    eval("events = []; w.setOnShouldStartLoading(function (v, url) { events.push('ask ' + url); });");
    view->pageNavigates("about:undefined");
    viewtest::runUntil([&] { return !view->isLoading() && engine::os::RunLoop::main().pendingCount() == 0; });
    EXPECT_THAT(events(), ElementsAre("ask about:undefined"));
    EXPECT_EQ(view->URL(), "about:thrown");
}

TEST_F(WebViewTest, FramesVisibilityTransparencyAndEvaluation) {
    eval("var w = jsb.WebView.create(); w.setVisible(false); w.setBounces(false); w.stopLoading(); w.goBack();");
    EXPECT_TRUE(overlay().empty());  // nothing made a web view yet
    EXPECT_FALSE(evalBool("w.canGoBack()"));
    eval("w.setFrame(300, 600, 900, 300)");
    WebContentView* view = shown<WebContentView>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frame(), (Rect{100, 200, 300, 100}));
    EXPECT_TRUE(view->isOpaque());
    eval("w.setVisible(false); w.setBounces(false); w.setBackgroundTransparent(true); w.setScalesPageToFit(true);");
    EXPECT_TRUE(view->isHidden());
    EXPECT_FALSE(view->bounces());
    EXPECT_FALSE(view->isOpaque());
    EXPECT_EQ(view->backgroundColor(), engine::os::ui::Color::clear());
    eval("w.setVisible(true); w.setBackgroundTransparent(false); w.evaluateJS('game.ready(1)'); w.evaluateJS('x = 2');");
    EXPECT_FALSE(view->isHidden());
    EXPECT_TRUE(view->isOpaque());
    EXPECT_EQ(view->backgroundColor(), engine::os::ui::Color::white());
    EXPECT_THAT(view->evaluatedScripts(), ElementsAre("game.ready(1)", "x = 2"));

    // Evaluation alone makes the view too.
    eval("var e = jsb.WebView.create(); e.evaluateJS('1');");
    EXPECT_EQ(overlay().size(), 2u);
    // Wrong arguments are refused with the binding's lines.
    testing::internal::CaptureStderr();
    eval("w.setOnDidFinishLoading(5); w.loadURL();");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_THAT(printed, HasSubstr("js_webview_WebView_setOnDidFinishLoading : Error processing arguments"));
    EXPECT_THAT(printed, HasSubstr("wrong number of arguments: 0, was expecting 1"));
}

TEST_F(WebViewTest, WebViewsAreCollectedWithTheirCallbacksAlsoWhileTheyLoad) {
    nettest::TestServer http;
    ASSERT_GT(http.port(), 0);
    const size_t bound = se::NativePtrToSeObjectMap::size();
    // Callbacks close over their view: were they roots, it could never go.
    eval("(function () { var w = record(jsb.WebView.create()); w.loadHTMLString('x', ''); })();");
    ASSERT_TRUE(viewtest::runUntil([&] { return events().size() == 2; }));
    ASSERT_EQ(overlay().size(), 1u);
    collectAndDrain();
    EXPECT_EQ(se::NativePtrToSeObjectMap::size(), bound);
    EXPECT_TRUE(overlay().empty());

    eval("events = []; (function () { record(new jsb.WebView()).loadURL('" + http.url("/stall/1000") + "'); })();");
    ASSERT_TRUE(viewtest::runUntil([&] { return events().size() == 1; }));  // asked; the load runs
    collectAndDrain();
    EXPECT_TRUE(overlay().empty());
    viewtest::runFor(0.2);
    EXPECT_EQ(events().size(), 1u);

    // A restart while a view loads: nothing reaches the next engine.
    eval("var kept = record(new jsb.WebView()); kept.loadURL('" + http.url("/file/3") + "');");
    stopEngine();
    startEngine();
    eval(kRecorder);
    viewtest::runFor(0.3);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(overlay().empty());
}
