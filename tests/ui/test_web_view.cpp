// jsb.WebView on the browser engine: loads of URLs (200, 404, nobody listening), bundle files, HTML
// text and raw data reach the callbacks as the server or the disk answers; history; the
// should-start-loading veto; real pages that call the game through its scheme (the URL decoded,
// the page staying), raise alerts and run evaluated script; frames at scale 3, visibility and
// transparency; web views collected with their callbacks.

#include <gmock/gmock.h>

#include <algorithm>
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
const char* const kWebViewRecorder = R"(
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
        eval(kWebViewRecorder);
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
    // Runs `code`, then waits for the event that ends its navigation: a finish or a failure, or
    // `last` when given.
    std::vector<std::string> run(const std::string& code, const std::string& last = "") {
        eval("events = [];" + code);
        EXPECT_NE(shown<WebContentView>(), nullptr);
        EXPECT_TRUE(viewtest::runUntil([&] {
            for (const std::string& line : events())
                if (last.empty() ? line.rfind("finish ", 0) == 0 || line.rfind("fail ", 0) == 0 : line == last)
                    return true;
            return false;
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
    ASSERT_NE(shown<WebContentView>(), nullptr);

    const struct {
        std::string code;
        std::vector<std::string> events;
    } cases[] = {
        {"w.loadURL('" + http.url("/status/200?4") + "')", {"ask " + http.url("/status/200?4"), "finish " + http.url("/status/200?4")}},
        {"w.loadURL('" + http.url("/status/404") + "')",
         {"ask " + http.url("/status/404"), "finish " + http.url("/status/404")}},
        {"w.loadURL('" + refused + "')", {"ask " + refused, "fail " + refused}},
        {"w.loadFile('pages/a.html')", {"ask " + bundle + "pages/a.html", "finish " + bundle + "pages/a.html"}},
        {"w.loadHTMLString('<b>hi</b>', 'pages/')", {"ask " + bundle + "pages/", "finish " + bundle + "pages/"}},
        // Vetoed: nothing loads, and the next load is the next word.
        {"w.loadURL('" + http.url("/status/200?4?deny") + "'); w.loadURL('" + http.url("/status/200?2") + "')",
         {"ask " + http.url("/status/200?4?deny"), "ask " + http.url("/status/200?2"), "finish " + http.url("/status/200?2")}},
        {"w.loadHTMLString('<b>hi</b>', 'pages/')", {"ask " + bundle + "pages/", "finish " + bundle + "pages/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(run(c.code), c.events);
    }

    // History through the bindings.
    run("w.loadFile('pages/a.html')");
    run("w.loadURL('" + http.url("/status/200?1") + "')");
    EXPECT_TRUE(evalBool("w.canGoBack()"));
    EXPECT_FALSE(evalBool("w.canGoForward()"));
    EXPECT_THAT(run("w.goBack()"), ElementsAre("ask " + bundle + "pages/a.html", "finish " + bundle + "pages/a.html"));
    EXPECT_TRUE(evalBool("w.canGoForward()"));
    EXPECT_THAT(run("w.goForward()"),
                ElementsAre("ask " + http.url("/status/200?1"), "finish " + http.url("/status/200?1")));
    EXPECT_THAT(run("w.reload()"), ElementsAre("ask " + http.url("/status/200?1"), "finish " + http.url("/status/200?1")));
    // Stopped once it was allowed and the server keeps it waiting: no word about it before the
    // next load's.
    eval("events = []; w.loadURL('" + http.url("/stall/100") + "');");
    ASSERT_TRUE(viewtest::runUntil([&] { return events().size() == 1; }));
    eval("w.stopLoading(); w.loadURL('" + http.url("/status/200?3") + "');");
    ASSERT_TRUE(viewtest::runUntil([&] { return events().size() == 3; }));
    EXPECT_THAT(events(), ElementsAre("ask " + http.url("/stall/100"), "ask " + http.url("/status/200?3"),
                                      "finish " + http.url("/status/200?3")));

    // Without a should-start-loading callback every navigation goes ahead.
    EXPECT_EQ(evalString("typeof w.getOnShouldStartLoading()"), "function");
    eval("w.setOnShouldStartLoading(null)");
    EXPECT_TRUE(eval("w.getOnShouldStartLoading()").isNull());
    EXPECT_THAT(run("w.loadURL('" + http.url("/status/200?4?deny") + "')"), ElementsAre("finish " + http.url("/status/200?4?deny")));
}

TEST_F(WebViewTest, RealPagesCallTheGameRaiseAlertsAndRunEvaluatedScript) {
    // The page navigates to the game's scheme (in another case than the game wrote it) with a
    // percent-encoded query, then raises an alert and, once it is answered, calls the game again;
    // then it tries a navigation the veto refuses.
    tree.write("pages/call.html",
               "<body><script>"
               "window.onload = function () { setTimeout(function () {"
               "  location.href = 'TestKey://call?msg=hello%20world&who=%E4%BD%A0';"
               "  setTimeout(function () {"
               "    alert('hi there'); location.href = 'testkey://answered';"
               "    setTimeout(function () { location.href = 'about:blank#deny'; }, 0);"
               "  }, 0);"
               "}, 0); };"
               "</script></body>");
    const std::string page = "file://" + os::mainBundleResourcePath() + "pages/call.html";
    eval("var w = record(jsb.WebView.create()); w.setJavascriptInterfaceScheme('testkey');");
    testing::internal::CaptureStdout();
    const std::vector<std::string> seen = run("w.loadFile('pages/call.html')", "ask about:blank#deny");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_THAT(seen, ElementsAre("ask " + page, "finish " + page, "js testkey://call?msg=hello world&who=\xE4\xBD\xA0",
                                  "js testkey://answered", "ask about:blank#deny"));
    EXPECT_THAT(printed, HasSubstr("alert: \"hi there\" \"\" [Ok]"));
    WebContentView* view = shown<WebContentView>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->URL(), page);  // neither the game's scheme nor the vetoed URL navigated

    // Evaluated script runs in the page and keeps what it set; the page reports it through the
    // game's scheme.
    eval("w.evaluateJS('window.marker = 6 * 7;'); w.evaluateJS(\"location.href = 'testkey://m?v=' + window.marker\");");
    EXPECT_TRUE(viewtest::runUntil([&] {
        const std::vector<std::string> lines = events();
        return std::find(lines.begin(), lines.end(), "js testkey://m?v=42") != lines.end();
    }));
}

TEST_F(WebViewTest, FramesVisibilityAndTransparency) {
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
    eval("w.setVisible(true); w.setBackgroundTransparent(false);");
    EXPECT_FALSE(view->isHidden());
    EXPECT_TRUE(view->isOpaque());
    EXPECT_EQ(view->backgroundColor(), engine::os::ui::Color::white());
    EXPECT_EQ(view->contentScaleFactor(), 3.0f);  // the page is drawn at the GL view's scale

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
    // Another view's load to the end: by then the gone one would have spoken.
    eval("var other = record(new jsb.WebView()); other.loadURL('" + http.url("/status/200?2") + "');");
    ASSERT_TRUE(viewtest::runUntil([&] { return events().size() == 3; }));
    EXPECT_THAT(events(), ElementsAre("ask " + http.url("/stall/1000"), "ask " + http.url("/status/200?2"),
                                      "finish " + http.url("/status/200?2")));
    eval("other = null;");
    collectAndDrain();

    // A restart while a view loads: nothing reaches the next engine.
    eval("var kept = record(new jsb.WebView()); kept.loadURL('" + http.url("/status/200?3") + "');");
    stopEngine();
    startEngine();
    eval(kWebViewRecorder);
    EXPECT_TRUE(overlay().empty());
    // A load of the new engine to its end: the old view's news, had it any, came before.
    eval("var next = record(new jsb.WebView());");
    EXPECT_THAT(run("next.loadURL('" + http.url("/status/200?4") + "')"),
                ElementsAre("ask " + http.url("/status/200?4"), "finish " + http.url("/status/200?4")));
}
