// jsb.WebView on the browser engine: loads of URLs (200, 404, nobody listening), bundle files, HTML
// text and raw data reach the callbacks as the server or the disk answers; history; the
// should-start-loading veto; real pages that call the game through its scheme (the URL decoded,
// the page staying), raise alerts and run evaluated script; frames at scale 3, visibility and
// transparency; pages' pictures paused and the pages hidden while the game is paused; web views
// collected with their callbacks; pages that read no local file outside the app's folders (nor the
// settings file), however they ask; every load ending once, whatever cuts it short.

#include <gmock/gmock.h>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/scripting/jswrapper/v8/MappingUtils.h"
#include "os/files/PlatformFiles.h"
#include "os/net/TrustStore.h"
#include "os/ui/WebContentView.h"
#include "tests/app/GamehostProcess.h"
#include "tests/app/ProcessTable.h"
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
        // A load asked over one not yet under way: that one fails, and is asked nothing more.
        {"w.loadURL('" + http.url("/status/200?4?deny") + "'); w.loadURL('" + http.url("/status/200?2") + "')",
         {"fail " + http.url("/status/200?4?deny"), "ask " + http.url("/status/200?2"),
          "finish " + http.url("/status/200?2")}},
        {"w.loadHTMLString('<b>hi</b>', 'pages/')", {"ask " + bundle + "pages/", "finish " + bundle + "pages/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(run(c.code, c.events.back()), c.events);
    }

    // Vetoed: nothing loads, nothing is told of it, and the next load is the next word.
    eval("events = []; w.loadURL('" + http.url("/status/200?4?deny") + "');");
    ASSERT_TRUE(viewtest::runUntil([&] { return events().size() == 1; }));
    eval("w.loadURL('" + http.url("/status/200?2") + "');");
    ASSERT_TRUE(viewtest::runUntil([&] { return events().size() == 3; }));
    EXPECT_THAT(events(), ElementsAre("ask " + http.url("/status/200?4?deny"), "ask " + http.url("/status/200?2"),
                                      "finish " + http.url("/status/200?2")));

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
    // Stopped once it was allowed and the server keeps it waiting: it fails, before the next load's
    // word.
    eval("events = []; w.loadURL('" + http.url("/stall/100") + "');");
    ASSERT_TRUE(viewtest::runUntil([&] { return events().size() == 1; }));
    eval("w.stopLoading(); w.loadURL('" + http.url("/status/200?3") + "');");
    ASSERT_TRUE(viewtest::runUntil([&] { return events().size() == 4; }));
    EXPECT_THAT(events(), ElementsAre("ask " + http.url("/stall/100"), "fail " + http.url("/stall/100"),
                                      "ask " + http.url("/status/200?3"), "finish " + http.url("/status/200?3")));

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

// A page's pictures pause with the game (its window minimised or in the background, when no frame
// shows them): none is asked of the engine while the pause lasts, neither by the view's few a
// second nor after script run in the page, which runs on; the resume takes one at once.
TEST_F(WebViewTest, APagesPicturesPauseWithTheGame) {
    eval("var w = record(jsb.WebView.create()); w.setJavascriptInterfaceScheme('game');"
         "w.setFrame(0, 0, 90, 60); w.setVisible(true);");
    ASSERT_THAT(run("w.loadHTMLString(\"<body style='margin:0;background:#ff0000'></body>\", '')"),
                ElementsAre("ask " + std::string("file://") + os::mainBundleResourcePath(),
                            "finish " + std::string("file://") + os::mainBundleResourcePath()));
    WebContentView* view = shown<WebContentView>();
    ASSERT_NE(view, nullptr);
    auto shows = [&](uint8_t blue, uint8_t red) {
        return viewtest::runUntil([&] {
            return view->snapshot() && !view->contentsPending() && view->snapshot()->pixels[0] == blue &&
                   view->snapshot()->pixels[2] == red;
        });
    };
    ASSERT_TRUE(shows(0, 255));

    engine::EventDispatcher::dispatchOnPauseEvent();
    const uint64_t pictures = view->snapshotCount();
    // The page turns blue and, a few of the view's picture intervals later, calls the game.
    EXPECT_THAT(run("w.evaluateJS(\"document.body.style.background = '#0000ff';"
                    " setTimeout(function () { location.href = 'game://later'; }, 500);\")",
                    "js game://later"),
                ElementsAre("js game://later"));
    EXPECT_FALSE(view->contentsPending());
    EXPECT_EQ(view->snapshotCount(), pictures);

    engine::EventDispatcher::dispatchOnResumeEvent();
    EXPECT_TRUE(shows(255, 0));
}

// While the game is paused its pages are hidden as far as they can tell, as a browser's hidden tab
// is: "hidden" with its event, and no animation frames (what a page's animations run on), while
// their timers and alerts go on. A view the scripts hide and show meanwhile, and a view made
// meanwhile, stay hidden; the resume shows them all, with the event, and takes their pictures.
TEST_F(WebViewTest, APausedGamesPagesAreHiddenUntilItResumes) {
    // The page counts its animation frames and tells the game, through its scheme, what its
    // visibility is as it loads and at each change, and how many frames come within a second.
    tree.write("pages/seen.html",
               "<body style='margin:0;background:#00ff00'><script>"
               "var frames = 0, seen = [document.visibilityState + '/' + document.hidden];"
               "(function tick() { ++frames; requestAnimationFrame(tick); })();"
               "function tell(what) { location.href = 'game://' + what; }"
               "function countFrames() {"
               "  var from = frames; setTimeout(function () { tell('frames?' + (frames - from)); }, 1000); }"
               "document.addEventListener('visibilitychange', function () {"
               "  seen.push(document.visibilityState + '/' + document.hidden); tell('seen?' + seen.join(',')); });"
               "window.onload = function () { tell('seen?' + seen.join(',')); };"
               "</script></body>");
    eval("var w = record(jsb.WebView.create()); w.setJavascriptInterfaceScheme('game');"
         "w.setFrame(0, 0, 90, 60); w.setVisible(true);");
    auto told = [&](const std::string& line) {
        return viewtest::runUntil([&] {
            const std::vector<std::string> lines = events();
            return std::find(lines.begin(), lines.end(), "js game://" + line) != lines.end();
        });
    };
    // The frames a page counts within a second of its own.
    auto framesIn = [&](const std::string& view) {
        eval("events = []; " + view + ".evaluateJS('countFrames()');");
        int frames = -1;
        EXPECT_TRUE(viewtest::runUntil([&] {
            for (const std::string& line : events())
                if (line.rfind("js game://frames?", 0) == 0) frames = std::atoi(line.c_str() + 17);
            return frames >= 0;
        }));
        return frames;
    };
    eval("w.loadFile('pages/seen.html')");
    ASSERT_TRUE(told("seen?visible/false"));
    WebContentView* view = shown<WebContentView>();
    ASSERT_NE(view, nullptr);
    // Shown, the page runs its animation frames (the display's rate, on a busy machine fewer).
    EXPECT_GE(framesIn("w"), 10);

    eval("events = [];");
    engine::EventDispatcher::dispatchOnPauseEvent();
    ASSERT_TRUE(told("seen?visible/false,hidden/true"));
    // Shown and hidden by the scripts meanwhile, it stays hidden: no frame comes (one asked just
    // before it was hidden may), nor any other change. Its timers and alerts go on.
    eval("w.setVisible(false); w.setVisible(true);");
    EXPECT_LE(framesIn("w"), 1);
    testing::internal::CaptureStdout();
    eval("events = []; w.evaluateJS(\"alert('while hidden'); tell('answered')\");");
    EXPECT_TRUE(told("answered"));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("alert: \"while hidden\""));
    for (const std::string& line : events()) EXPECT_EQ(line.rfind("js game://seen?", 0), std::string::npos) << line;
    // A view made during the pause starts hidden.
    eval("events = []; var made = record(jsb.WebView.create()); made.setJavascriptInterfaceScheme('game');"
         "made.setFrame(0, 0, 90, 60); made.loadFile('pages/seen.html');");
    ASSERT_TRUE(told("seen?hidden/true")) << testing::PrintToString(events());
    EXPECT_LE(framesIn("made"), 1);

    eval("events = [];");
    engine::EventDispatcher::dispatchOnResumeEvent();
    EXPECT_TRUE(told("seen?visible/false,hidden/true,visible/false"));
    EXPECT_TRUE(told("seen?hidden/true,visible/false"));
    EXPECT_GE(framesIn("w"), 10);
    EXPECT_GE(framesIn("made"), 10);
    EXPECT_TRUE(viewtest::runUntil([&] { return view->snapshot() && !view->contentsPending(); }));
    EXPECT_EQ(view->snapshot()->pixels[1], 255);  // the page's green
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

// A tap on a page is a click: a link it follows and a button it presses go through
// should-start-loading and the game's scheme like any navigation of the page.
TEST_F(WebViewTest, TapsOnAPageGoThroughTheCallbacks) {
    tree.write("pages/b.html", "<p>b</p>");
    tree.write("pages/taps.html",
               "<body style='margin:0'>"
               "<a href='b.html' style='position:absolute;left:0;top:0;width:100px;height:40px'>b</a>"
               "<button style='position:absolute;left:0;top:60px;width:100px;height:40px'"
               " onclick=\"location.href = 'TestKey://pressed?x=%20y'\">press</button></body>");
    eval("var w = record(jsb.WebView.create()); w.setJavascriptInterfaceScheme('testkey');"
         "w.setFrame(0, 0, 600, 600); w.setVisible(true);");
    const std::string page = "file://" + os::mainBundleResourcePath() + "pages/taps.html";
    const std::string b = "file://" + os::mainBundleResourcePath() + "pages/b.html";
    ASSERT_THAT(run("w.loadFile('pages/taps.html')"), ElementsAre("ask " + page, "finish " + page));
    WebContentView* view = shown<WebContentView>();
    ASSERT_NE(view, nullptr);
    // The button (points of the view, 600 pixels at scale 3 being 200 points).
    EXPECT_EQ(view->hitTest(20, 80), view);
    eval("events = [];");
    view->touchBegan({1, 20, 80});
    view->touchEnded({1, 20, 80});
    EXPECT_TRUE(viewtest::runUntil([&] { return !events().empty(); }));
    EXPECT_THAT(events(), ElementsAre("js testkey://pressed?x= y"));
    // The link.
    eval("events = [];");
    view->touchBegan({2, 20, 20});
    view->touchEnded({2, 20, 20});
    EXPECT_TRUE(viewtest::runUntil([&] { return events().size() >= 2; }));
    EXPECT_THAT(events(), ElementsAre("ask " + b, "finish " + b));
    EXPECT_EQ(view->URL(), b);
}

namespace {

// Every file opened in a watched folder (or a watched file) from now on, by any process.
class OpenWatch {
public:
    OpenWatch() : _fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() {
        if (_fd >= 0) close(_fd);
    }
    void watch(const std::string& path) { inotify_add_watch(_fd, path.c_str(), IN_OPEN | IN_ACCESS); }
    // The names opened since the last call ("" for a watched file itself).
    std::vector<std::string> opened() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = read(_fd, buffer, sizeof(buffer));
            if (n <= 0) return names;
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                names.push_back(event->len ? event->name : "");
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    int _fd;
};

}  // namespace

// Pages read local files only inside the app's folders (the bundle, the writable folder, caches
// and temporary files), and never the settings file with the app's secrets: not by navigating
// themselves, not through frames, scripts, pictures or a script's requests, not through a redirect,
// not through the URLs and base URLs of the load calls, however the URL is written. Each refusal is
// a log line, and a navigation refused is the failure callback's. Every refusal is checked twice:
// the page or the callbacks say so, and no process opened the file.
TEST_F(WebViewTest, PagesReadNoLocalFileOutsideTheAppsFolders) {
    viewtest::TempDir outside;
    viewtest::TempDir data;
    nettest::TestServer http({}, "127.0.0.1", {"--static", data.path()});
    ASSERT_GT(http.port(), 0);
    const std::string secret = outside.path() + "/secret.html";
    const std::string settings = outside.path() + "/settings.conf";
    const std::string innerSettings = data.path() + "/gamehost-settings.conf";
    // A fake secret that scripts could read back had the file run as a script.
    std::ofstream(secret) << "<p>secret</p>";
    std::ofstream(outside.path() + "/secret.js") << "window.leaked = 'outside';";
    std::ofstream(outside.path() + "/pic.png") << "not a picture";
    std::ofstream(settings) << "script_key = 31337424242\n";
    std::ofstream(innerSettings) << "script_key = 31337424242\n";
    os::setDocumentsDirectory(data.path());
    const char* savedSettings = std::getenv("GAMEHOST_SETTINGS");
    const std::string previousSettings = savedSettings ? savedSettings : "";
    // The settings file the host reads lies in the writable folder here: the folders alone would
    // let pages read it.
    setenv("GAMEHOST_SETTINGS", innerSettings.c_str(), 1);

    const std::string bundle = "file://" + os::mainBundleResourcePath();
    const std::string file = "file://" + secret;
    // Text as a script's string literal.
    auto quoted = [](const std::string& text) {
        std::string literal = "\"";
        for (char c : text) {
            if (c == '\\' || c == '"') literal += '\\';
            if (c == '\t') {
                literal += "\\t";
                continue;
            }
            literal += c;
        }
        return literal + "\"";
    };
    // A page that reports, through the game's scheme, whether its element loaded.
    auto reporter = [](const std::string& element) {
        return "<body><script>function report(what) { location.href = 'testkey://r?' + what; }</script>" + element +
               "</body>";
    };
    auto loadsOrNot = [](const std::string& tag, const std::string& url) {
        return "<" + tag + " src=\"" + url + "\" onload=\"report('loaded')\" onerror=\"report('blocked')\"></" + tag +
               ">";
    };
    auto navigator = [](const std::string& url) {
        return "<script>window.onload = function () { setTimeout(function () { location.href = '" + url +
               "'; }, 0); };</script>";
    };
    auto fetcher = [&](const std::string& url) {
        return reporter("<script>fetch('" + url +
                        "').then(function (r) { return r.text(); }).then(function (t) { report('read'); },"
                        " function () { report('blocked'); });</script>");
    };
    auto backslashed = [](std::string path) {
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    };
    std::string climb;  // from the writable folder up to the root
    for (char c : data.path())
        if (c == '/') climb += "..\\";
    tree.write("pages/ok.js", "window.fine = 1;");
    tree.write("pages/other.html", "<p>other</p>");
    tree.write("pages/to-secret.html", navigator(file));
    tree.write("pages/to-etc.html", navigator(bundle + "../../../../../../../../../etc/passwd"));
    tree.write("pages/to-inner-settings.html", navigator("file://" + innerSettings));
    tree.write("pages/frame.html", "<iframe src=\"" + file + "\"></iframe>");
    tree.write("pages/script-settings.html", reporter(loadsOrNot("script", "file://" + settings)));
    tree.write("pages/script-ok.html", reporter(loadsOrNot("script", "ok.js")));
    std::ofstream(data.path() + "/data.js") << "window.fromData = 1;";
    tree.write("pages/script-data.html", reporter(loadsOrNot("script", "file://" + data.path() + "/data.js")));
    tree.write("pages/picture.html", reporter(loadsOrNot("img", "file://" + outside.path() + "/pic.png")));
    tree.write("pages/fetch-sibling.html", fetcher("other.html"));
    tree.write("pages/fetch-secret.html", fetcher(file));
    tree.write("pages/script-redirect.html",
               reporter(loadsOrNot("script", http.url("/redirect?to=file://" + outside.path() + "/secret.js"))));
    std::ofstream(data.path() + "/to-settings.html") << navigator("file://" + settings);
    std::ofstream(data.path() + "/network.html") << reporter(loadsOrNot("script", bundle + "pages/ok.js"));

    const struct {
        const char* name;
        std::string code;
        std::string last;  // the event that ends the case
        bool logged = true;  // the host's own refusal, said in a log line (else the browser's own rule)
    } cases[] = {
        // What a page does.
        {"a bundle page navigates to a file outside", "w.loadFile('pages/to-secret.html')", "fail " + file},
        {"a page climbs out with ..", "w.loadFile('pages/to-etc.html')", "fail file:///etc/passwd"},
        {"a page in the writable folder navigates to the settings file",
         "w.loadURL('file://" + data.path() + "/to-settings.html')", "fail file://" + settings},
        {"the settings file inside an app's folder", "w.loadFile('pages/to-inner-settings.html')",
         "fail file://" + innerSettings},
        {"a frame", "w.loadFile('pages/frame.html')", "fail " + file},
        {"a script element", "w.loadFile('pages/script-settings.html')", "js testkey://r?blocked"},
        {"a picture", "w.loadFile('pages/picture.html')", "js testkey://r?blocked"},
        {"HTML text runs a script outside",
         "w.loadHTMLString(" + quoted(reporter(loadsOrNot("script", "file://" + outside.path() + "/secret.js"))) + ", 'pages/')",
         "js testkey://r?blocked"},
        {"a script reads a file outside", "w.loadFile('pages/fetch-secret.html')", "js testkey://r?blocked", false},
        {"a script reads another bundle file (no access across file URLs)", "w.loadFile('pages/fetch-sibling.html')",
         "js testkey://r?blocked", false},
        {"a script redirected to a file", "w.loadFile('pages/script-redirect.html')", "js testkey://r?blocked"},
        {"a page from the network reads a bundle file", "w.loadURL('" + http.url("/static/network.html") + "')",
         "js testkey://r?blocked", false},
        // What the load calls are given.
        {"an http redirect to a file", "w.loadURL('" + http.url("/redirect?to=" + file) + "')", "fail " + file},
        {"a leading space", "w.loadURL(' " + file + "')", "fail " + file},
        {"a tab in the scheme", "w.loadURL(" + quoted("fi\tle://" + secret) + ")", "fail " + file},
        {"backslashes climbing out of the writable folder",
         "w.loadURL(" + quoted("file://" + backslashed(data.path()) + "\\" + climb + backslashed(secret.substr(1))) + ")",
         "fail " + file},
        {"a base URL that climbs out", "w.loadHTMLString('<p>x</p>', '../../../../../../../../../../../etc/')",
         "fail file:///etc/"},
        {"raw data at a base URL that climbs out",
         "w.loadData(new Uint8Array([104]), 'text/plain', 'UTF-8', '../../../../../../../../../../../etc/')",
         "fail file:///etc/"},
        {"a name the file layer does not find", "w.loadFile('no-such-file.html')", "fail " + bundle + "no-such-file.html"},
        // What stays allowed.
        {"a bundle script", "w.loadFile('pages/script-ok.html')", "js testkey://r?loaded", false},
        {"a script in the writable folder", "w.loadFile('pages/script-data.html')", "js testkey://r?loaded", false},
    };
    eval("var w = record(jsb.WebView.create()); w.setJavascriptInterfaceScheme('testkey');");
    OpenWatch watch;
    watch.watch(outside.path());
    watch.watch(innerSettings);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const std::vector<std::string> seen = run(c.code, c.last);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_THAT(seen, testing::Contains(c.last)) << testing::PrintToString(seen);
        for (const std::string& line : seen) {
            EXPECT_EQ(line.find("finish file://" + outside.path()), std::string::npos) << line;
            EXPECT_EQ(line.find("finish file:///etc"), std::string::npos) << line;
            EXPECT_EQ(line.find("r?read"), std::string::npos) << line;
        }
        if (c.logged) {
            EXPECT_THAT(printed, testing::AnyOf(HasSubstr("refused"), HasSubstr("not found"))) << printed;
        }
        EXPECT_THAT(watch.opened(), testing::IsEmpty());
    }
    EXPECT_FALSE(evalBool("typeof leaked !== 'undefined'"));

    os::setDocumentsDirectory("");
    if (previousSettings.empty()) unsetenv("GAMEHOST_SETTINGS");
    else setenv("GAMEHOST_SETTINGS", previousSettings.c_str(), 1);
}

namespace {

// A bundle with the sample's adapter and the given main.js, under `dir`.
std::string hostBundle(const std::string& dir, const std::string& mainJs) {
    ::mkdir(dir.c_str(), 0700);
    std::ifstream adapter(std::string(SAMPLE_BUNDLE) + "/jsb-adapter/jsb-builtin.js");
    const std::string adapterText((std::istreambuf_iterator<char>(adapter)), std::istreambuf_iterator<char>());
    gamehosttest::writeFile(dir + "/jsb-adapter/jsb-builtin.js", adapterText);
    gamehosttest::writeFile(dir + "/project.json", "{\"serviceClassPath\": []}");
    gamehosttest::writeFile(dir + "/main.js", mainJs);
    return dir;
}

// The living children of this process that the browser engine starts (its own processes,
// bubblewrap, the D-Bus proxy): the host's, once this process took them in as it ended.
std::vector<std::string> engineProcessesLeft() {
    std::vector<std::string> left;
    for (const gamehosttest::Process& p : gamehosttest::processes()) {
        if (p.parent != getpid() || p.state == 'Z') continue;
        char exe[4096] = {0};
        const std::string pid = std::to_string(p.pid);
        if (readlink(("/proc/" + pid + "/exe").c_str(), exe, sizeof(exe) - 1) <= 0) continue;
        const std::string path = exe;
        if (path.find("webkit") != std::string::npos || path.find("bwrap") != std::string::npos ||
            path.find("xdg-dbus-proxy") != std::string::npos)
            left.push_back(pid + " " + path);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return left;
}

bool emptyDirectory(const std::string& path, std::string* found) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return true;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) *found += std::string(entry->d_name) + " ";
    }
    closedir(dir);
    return found->empty();
}

}  // namespace

// The host ends with nothing of it left: a page stuck in a script that never ends has its process
// (and the sandbox around it) ended with the host, and what WebKit kept at run time goes with its
// private folder; nothing lands in the user's runtime or cache folders.
TEST(WebViewHostTest, NothingOfTheHostOutlivesIt) {
    viewtest::TempDir work;
    viewtest::TempDir runtime;
    viewtest::TempDir cache;
    const std::string bundle = hostBundle(work.path() + "/bundle", R"(
        var w = jsb.WebView.create();
        w.setJavascriptInterfaceScheme('probe');
        w.setFrame(0, 0, 100, 100);
        w.setOnJSCallback(function (v, url) { console.log('page: ' + url); close(); });
        w.setOnDidFailLoading(function (v, url) { console.log('failed: ' + url); close(); });
        w.loadHTMLString("<script>setTimeout(function () { location.href = 'probe://spinning';" +
                         " setTimeout(function () { for (;;) {} }, 0); }, 0);</script>", '');
    )");
    // The host's processes come to this process when the host ends (beside those of this process's
    // own browser engine, when an earlier test started it).
    const std::vector<std::string> before = engineProcessesLeft();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const gamehosttest::Result result = gamehosttest::runGamehost(
        {"run", bundle, "--frames", "3600", "--size", "100x100", "--scale", "1", "--writable", work.path() + "/docs"},
        {"XDG_RUNTIME_DIR=" + runtime.path(), "XDG_CACHE_HOME=" + cache.path()});
    std::vector<std::string> left = engineProcessesLeft();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (const std::string& process : before) left.erase(std::remove(left.begin(), left.end(), process), left.end());
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("JS: page: probe://spinning"));
    EXPECT_THAT(left, testing::IsEmpty()) << result.output;
    std::string found;
    EXPECT_TRUE(emptyDirectory(runtime.path(), &found)) << found;
    found.clear();
    EXPECT_TRUE(emptyDirectory(cache.path() + "/.flatpak", &found)) << found;
}

// Without an X server to draw in (none on the PATH) the browser engine cannot start: a load
// waiting for it fails, and the scripts hear so.
TEST(WebViewHostTest, ALoadThatCannotStartFails) {
    viewtest::TempDir work;
    viewtest::TempDir emptyPath;
    const std::string bundle = hostBundle(work.path() + "/bundle", R"(
        var w = jsb.WebView.create();
        w.setOnDidFinishLoading(function (v, url) { console.log('finished: ' + url); close(); });
        w.setOnDidFailLoading(function (v, url) { console.log('failed: ' + url); close(); });
        w.loadURL('about:blank');
    )");
    const gamehosttest::Result result = gamehosttest::runGamehost(
        {"run", bundle, "--frames", "3600", "--size", "100x100", "--scale", "1", "--writable", work.path() + "/docs"},
        {"PATH=" + emptyPath.path()});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("JS: failed: about:blank"));
    EXPECT_THAT(result.output, HasSubstr("closed by the scripts"));
}

// The callbacks see the URL the browser will load, as it parsed it (only the game's scheme hears
// it decoded, and its scheme matches in any case); a load that gets no answer, one to a port the
// browser never uses, and one that cannot start fail; an absolute base URL stands as it is.
TEST_F(WebViewTest, CallbacksSeeWhatTheBrowserLoadsAndLoadsThatGoNowhereFail) {
    nettest::TestServer http({}, "127.0.0.1", std::vector<std::string>{"--silent"});
    ASSERT_GT(http.port(1), 0);
    const std::string port = std::to_string(http.port());
    const std::string silent = "http://127.0.0.1:" + std::to_string(http.port(1)) + "/";
    const std::string disguised = "http://good.example%2F@127.0.0.1:" + port + "/status/200";
    auto navigator = [](const std::string& url) {
        return "<script>window.onload = function () { setTimeout(function () { location.href = '" + url +
               "'; }, 0); };</script>";
    };
    tree.write("pages/disguised.html", navigator(disguised));
    tree.write("pages/scheme.html", navigator("MyGame://hello%20there?a=%E4%BD%A0"));
    const std::string base = http.url("/status/200?base");
    WebContentView::setLoadTimeoutSeconds(3);
    const struct {
        const char* name;
        std::string code;
        std::string last;
        std::string seen;  // a line the case must show
    } cases[] = {
        {"the veto sees the host the browser connects to", "w.loadFile('pages/disguised.html')", "ask " + disguised,
         "ask " + disguised},
        {"the game's scheme, written in another case", "w.setJavascriptInterfaceScheme('MyGame'); w.loadFile('pages/scheme.html')",
         "js mygame://hello there?a=\xE4\xBD\xA0", "js mygame://hello there?a=\xE4\xBD\xA0"},
        {"no answer", "w.loadURL('" + silent + "')", "fail " + silent, "ask " + silent},
        {"a port the browser never uses", "w.loadURL('http://127.0.0.1:6000/')", "fail http://127.0.0.1:6000/",
         "fail http://127.0.0.1:6000/"},
        {"port 1", "w.loadURL('http://127.0.0.1:1/x')", "fail http://127.0.0.1:1/x", "fail http://127.0.0.1:1/x"},
        {"an absolute base URL", "w.loadHTMLString('<b>x</b>', '" + base + "')", "finish " + base, "ask " + base},
    };
    eval("var w = record(jsb.WebView.create());");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> seen = run(c.code, c.last);
        EXPECT_THAT(seen, testing::Contains(c.seen)) << testing::PrintToString(seen);
        for (const std::string& line : seen) EXPECT_EQ(line.find("finish about:blank"), std::string::npos);
        eval("w.stopLoading()");
    }
    WebContentView::setLoadTimeoutSeconds(60);
}

// Every load the game asks for ends in one finish or one failure with its URL, whatever cuts it
// short. A navigation of the page to the game's scheme reaches the game and changes nothing else,
// whenever it comes (as the load is asked, every frame of the game's, or while the server
// holds the load): the load goes on and finishes, and the page's own later calls reach the game. A
// stop, a new load or the page's navigation elsewhere ends it: it fails. Nothing takes the bundle's
// page for one from elsewhere.
TEST_F(WebViewTest, EveryLoadEndsOnceWhateverCutsItShort) {
    nettest::TestServer http({}, "127.0.0.1", {"--static", os::mainBundleResourcePath()});
    ASSERT_GT(http.port(), 0);
    // The page calls the game as it loads and then on a timer (of which a navigation the game sets
    // in the page at the same time takes the place).
    tree.write("pages/calls.html", "<body><script>window.onload = function () { location.href = 'views://onload';"
                                   " setInterval(function () { location.href = 'views://timer'; }, 200); };"
                                   "</script></body>");
    const std::string page = "file://" + os::mainBundleResourcePath() + "pages/calls.html";
    const std::string elsewhere = http.url("/static/pages/calls.html?elsewhere");
    const std::string scheme = "w.evaluateJS(\"location.href = 'views://ev?30'\")";
    const struct {
        const char* name;
        std::string gate;   // the server holds the load until this gate opens (none: the bundle's page)
        std::string start;  // starts the load (with the gate's URL, when there is one, as `url`)
        std::string cut;    // once the load waits for its server, or every frame when `everyTurn`
        bool everyTurn;
        std::vector<std::string> ends;  // the finishes and failures told, in order
        std::vector<std::string> calls;  // what reaches the game through its scheme, besides `cut`'s
    } cases[] = {
        {"the game's scheme as the load is asked", "", "w.loadFile('pages/calls.html');" + scheme, "", false,
         {"finish " + page}, {"js views://ev?30", "js views://onload", "js views://timer"}},
        {"the game's scheme every frame", "", "w.loadFile('pages/calls.html')", scheme, true, {"finish " + page},
         {"js views://timer"}},
        {"the game's scheme while the server holds the load", "scheme", "w.loadURL(url)", scheme, false,
         {"finish " + http.url("/gate/scheme?page=pages/calls.html")},
         {"js views://ev?30", "js views://onload", "js views://timer"}},
        {"a stop", "stop", "w.loadURL(url)", "w.stopLoading()", false,
         {"fail " + http.url("/gate/stop?page=pages/calls.html")}, {}},
        {"a new load", "new", "w.loadURL(url)", "w.loadFile('pages/calls.html')", false,
         {"fail " + http.url("/gate/new?page=pages/calls.html"), "finish " + page},
         {"js views://onload", "js views://timer"}},
        {"the page's own navigation", "away", "w.loadURL(url)",
         "w.evaluateJS(\"location.href = '" + elsewhere + "'\")", false,
         {"fail " + http.url("/gate/away?page=pages/calls.html"), "finish " + elsewhere},
         {"js views://onload", "js views://timer"}},
    };
    eval("var w = record(jsb.WebView.create()); w.setJavascriptInterfaceScheme('views');");
    viewtest::Printed printed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = c.gate.empty() ? "" : http.url("/gate/" + c.gate + "?page=pages/calls.html");
        eval("events = []; var url = '" + url + "';" + c.start);
        auto ended = [&] {
            std::vector<std::string> lines;
            for (const std::string& line : events())
                if (line.rfind("finish ", 0) == 0 || line.rfind("fail ", 0) == 0) lines.push_back(line);
            return lines;
        };
        if (!c.gate.empty()) {
            // The server has the request: the browser waits for its answer.
            ASSERT_TRUE(
                viewtest::runUntil([&] { return http.get("/stats").find("/gate/" + c.gate) != std::string::npos; }));
            eval(c.cut);
            if (c.cut == scheme) {
                ASSERT_TRUE(viewtest::runUntil([&] {
                    const std::vector<std::string> lines = events();
                    return std::find(lines.begin(), lines.end(), "js views://ev?30") != lines.end();
                }));
            }
            http.get("/open/" + c.gate);
        }
        // A game's frames come about sixty a second.
        auto lastTurn = std::chrono::steady_clock::now();
        ASSERT_TRUE(viewtest::runUntil([&] {
            if (c.everyTurn && ended().empty() &&
                std::chrono::steady_clock::now() - lastTurn >= std::chrono::milliseconds(16)) {
                lastTurn = std::chrono::steady_clock::now();
                eval(c.cut);
            }
            const std::vector<std::string> lines = events();
            for (const std::string& call : c.calls)
                if (std::find(lines.begin(), lines.end(), call) == lines.end()) return false;
            return ended().size() >= c.ends.size();
        })) << testing::PrintToString(events());
        // Another load to its end: by then a second word of the case's load would have come.
        eval("w.loadHTMLString('<p>next</p>', 'pages/')");
        ASSERT_TRUE(viewtest::runUntil([&] { return ended().size() > c.ends.size(); }))
            << testing::PrintToString(events());
        std::vector<std::string> ends = ended();
        ends.pop_back();
        EXPECT_EQ(ends, c.ends) << testing::PrintToString(events());
    }
    EXPECT_FALSE(printed.has("leads to no local file")) << printed.text();

    // Cut short with nothing after it (the page stops its load itself), a load keeps its wait, and
    // fails once that is over.
    WebContentView::setLoadTimeoutSeconds(5);
    const std::string never = http.url("/gate/never");
    eval("events = []; w.loadURL('" + never + "');");
    ASSERT_TRUE(viewtest::runUntil([&] { return http.get("/stats").find("/gate/never") != std::string::npos; }));
    eval("w.evaluateJS('window.stop()')");
    EXPECT_TRUE(viewtest::runUntil([&] { return events().size() >= 2; })) << testing::PrintToString(events());
    WebContentView::setLoadTimeoutSeconds(60);
    EXPECT_THAT(events(), ElementsAre("ask " + never, "fail " + never));
}

// A server whose certificate comes from the settings' extra CA file is trusted by pages as by the
// host's other connections; without that CA it is not.
TEST_F(WebViewTest, PagesTrustTheSettingsCaFile) {
    viewtest::TempDir dir;
    nettest::TestCertificates certificates(dir.path());
    ASSERT_TRUE(certificates.ok());
    nettest::TestServer https(certificates.pem("server"), certificates.key("server"));
    nettest::TestServer http;
    ASSERT_GT(https.port(), 0);
    ASSERT_GT(http.port(), 0);
    auto& trust = engine::os::net::TrustStore::shared();
    eval("var w = record(jsb.WebView.create());");
    // The server is reached through a redirect: a load straight to it races the engine's early
    // connection to it, whose failed check leaves the load only a connection given up.
    const std::string first = https.https("/status/200?first");
    const std::string toFirst = http.url("/redirect?to=" + first);
    EXPECT_THAT(run("w.loadURL('" + toFirst + "')"), ElementsAre("ask " + toFirst, "ask " + first, "fail " + first));
    std::string error;
    ASSERT_TRUE(trust.setExtraCaFile(certificates.pem("ca1"), &error)) << error;
    const std::string second = https.https("/status/200?second");
    const std::string toSecond = http.url("/redirect?to=" + second);
    EXPECT_THAT(run("w.loadURL('" + toSecond + "')"), ElementsAre("ask " + toSecond, "ask " + second, "finish " + second));
    trust.setExtraCaFile("", nullptr);
}
