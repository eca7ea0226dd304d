// The platform's web view on the browser engine, against real pages from the Python server on
// 127.0.0.1 and from the disk: navigations put to the delegate, then finished or failed as the
// server or the disk answers (the failing URL carried), history, cancelled and stopped loads, a
// view gone while it loads; pages that run their scripts (a navigation to the game's scheme, an alert the page waits on,
// script evaluated in the page), a page that never stops running, and the page's picture; an alert
// left waiting longer than a page may go without answering, and one whose page ends meanwhile; a
// page whose process stops as it starts, one busy with a large paste of the player's, and one that
// hangs after a paste that nothing took; and, in a suite of its own, pages that wait for the check
// of their sandbox.

#include <glib.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/device/DeviceRecord.h"
#include "os/files/PlatformFiles.h"
#include "os/runloop/RunLoop.h"
#include "os/ui/BrowserEngine.h"
#include "os/ui/PagePopups.h"
#include "os/ui/WebContentView.h"
#include "tests/app/ProcessTable.h"
#include "tests/network/network_fixture.h"
#include "tests/ui/support/ViewTestSupport.h"

using engine::os::ui::NavigationAction;
using engine::os::ui::NavigationError;
using engine::os::ui::NavigationPolicy;
using engine::os::ui::NavigationType;
using engine::os::ui::WebContentView;
using testing::ElementsAre;

namespace {

// Records what the view tells its delegates, as lines: "decide <url>", "finish <url>",
// "fail <code> <failing url>", "alert <message>", "ended". Decisions follow `policy`; URLs of the
// scheme "game" are always cancelled (the page calls the game through them).
class Recorder : public engine::os::ui::WebNavigationDelegate, public engine::os::ui::WebUIDelegate {
public:
    std::vector<std::string> lines;
    std::vector<NavigationAction> actions;
    std::function<NavigationPolicy(const NavigationAction&)> policy = [](const NavigationAction&) {
        return NavigationPolicy::Allow;
    };

    void decidePolicyForNavigationAction(WebContentView&, const NavigationAction& action,
                                         std::function<void(NavigationPolicy)> handler) override {
        actions.push_back(action);
        lines.push_back("decide " + action.url);
        handler(WebContentView::schemeOf(action.url) == "game" ? NavigationPolicy::Cancel : policy(action));
    }
    void didFinishNavigation(WebContentView& view) override { lines.push_back("finish " + view.URL()); }
    void didFailProvisionalNavigation(WebContentView&, const NavigationError& error) override {
        lines.push_back("fail " + std::to_string(error.code) + " " + error.failingURL);
    }
    void webContentProcessDidTerminate(WebContentView&) override { lines.push_back("ended"); }
    void runJavaScriptAlertPanel(WebContentView&, const std::string& message,
                                 std::function<void()> completion) override {
        lines.push_back("alert " + message);
        if (holdAlerts) heldAlerts.push_back(completion);
        else completion();
    }
    // Alerts left for the test to answer (as a player leaves them up), their completions kept.
    bool holdAlerts = false;
    std::vector<std::function<void()>> heldAlerts;
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

class WebContentViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::os::RunLoop::main().clear();
        // The pages' sandbox reads the bundle: it is set before the first view starts the engine.
        os::setMainBundlePath(bundle.path() + "/");
        view = std::make_unique<WebContentView>();
        view->setNavigationDelegate(&recorder);
        view->setUIDelegate(&recorder);
    }
    void TearDown() override {
        view.reset();
        engine::os::RunLoop::main().clear();
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(bundle.path() + "/" + name) << text; }
    // Starts a navigation and waits for the line that ends it (a finish or a failure).
    std::vector<std::string> load(const std::function<void()>& start) {
        recorder.lines.clear();
        start();
        EXPECT_TRUE(viewtest::runUntil([&] {
            for (const std::string& line : recorder.lines)
                if (line.rfind("finish ", 0) == 0 || line.rfind("fail ", 0) == 0) return true;
            return false;
        }));
        return recorder.lines;
    }
    // Waits for a line.
    bool heard(const std::string& line, double seconds = 60.0) {
        return viewtest::runUntil([&] { return recorder.has(line); }, seconds);
    }
    // Shows the page `name` of `html`, 200 x 100 points, loaded and drawn (from then on its process
    // is held to answering the pictures asked of it), then taps it at (20, 15) and waits for the
    // page to tell `told` through the game's scheme.
    void showAndTap(const std::string& name, const std::string& html, const std::string& told) {
        write(name, html);
        view->setFrame(engine::os::ui::Rect{0, 0, 200, 100});
        const std::string page = "file://" + bundle.path() + "/" + name;
        ASSERT_THAT(load([&] { view->loadFileURL(bundle.path() + "/" + name); }),
                    ElementsAre("decide " + page, "finish " + page));
        ASSERT_TRUE(viewtest::runUntil([&] { return view->snapshot() && !view->contentsPending(); }));
        recorder.lines.clear();
        view->touchBegan({1, 20, 15});
        view->touchEnded({1, 20, 15});
        ASSERT_TRUE(heard("decide game://" + told)) << testing::PrintToString(recorder.lines);
    }

    viewtest::TempDir bundle;
    Recorder recorder;
    std::unique_ptr<WebContentView> view;
};

}  // namespace

// GTK and WebKit may only be called on the engine's thread: work handed over from another thread
// runs there, also when it is posted right as the engine finishes starting (the test's own suite,
// so that the engine starts in this process while the work is posted).
TEST(BrowserEngineTest, WorkFromOtherThreadsRunsOnTheEnginesThreadAlsoAsItStarts) {
    using engine::os::ui::BrowserEngine;
    BrowserEngine& browser = BrowserEngine::shared();
    // From its first moment the engine's thread holds the main context, so GLib never runs handed
    // over work on the thread that hands it over.
    const bool taken = g_main_context_acquire(nullptr);
    if (taken) g_main_context_release(nullptr);
    EXPECT_FALSE(taken) << "another thread could take the engine's main context";
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::atomic<int> ran{0};
    auto record = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
        ran.fetch_add(1);
    };
    // Posted without pause while the engine starts (queued then), and on until some has run and
    // more were posted after that.
    int posted = 0;
    int postedAfterRunning = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (postedAfterRunning < 200 && std::chrono::steady_clock::now() < deadline && !browser.failed()) {
        if (ran.load() > 0) ++postedAfterRunning;
        if (browser.post(record)) ++posted;
        if (posted % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (browser.failed()) GTEST_SKIP() << "no browser engine here: " << browser.failure();
    ASSERT_EQ(postedAfterRunning, 200) << "the engine did not start";
    ASSERT_TRUE(viewtest::runUntil([&] { return ran.load() == posted; }));
    std::lock_guard<std::mutex> lock(mutex);
    const std::thread::id engineThread = threads.front();
    EXPECT_NE(engineThread, std::this_thread::get_id());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), engineThread), static_cast<long>(threads.size()));
}

TEST_F(WebContentViewTest, NavigationsFinishOrFailAsTheServerOrTheDiskAnswers) {
    viewtest::TempDir dir;
    nettest::TestCertificates certificates(dir.path());
    ASSERT_TRUE(certificates.ok());
    write("a.html", "<p>a</p>");
    nettest::TestServer http({}, "127.0.0.1", {"--static", bundle.path(), "--silent"});
    nettest::TestServer https(certificates.pem("server"), certificates.key("server"));
    ASSERT_GT(http.port(1), 0);
    ASSERT_GT(https.port(), 0);
    write("page one.html", "<p>one</p>");
    const std::string page = "file://" + bundle.path() + "/page%20one.html";
    const std::string missing = "file://" + bundle.path() + "/none.html";
    const std::string refused = "http://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/";
    const std::string redirect = http.url("/redirect?to=/static/a.html");
    // The untrusted server is reached through a redirect: a load straight to it races the engine's
    // early connection to the server, and when that connection fails its certificate check first,
    // the load only hears that the connection it waited on was given up (the case after it).
    const std::string untrusted = http.url("/redirect?to=" + https.https("/file/3"));
    const std::string silent = http.https("/", 1);

    const struct {
        const char* name;
        std::function<void()> start;
        std::vector<std::string> lines;
        // What the engine may report instead, where either answer is the failure the case wants.
        std::vector<std::string> otherLines = {};
    } cases[] = {
        {"200", [&] { view->loadRequest(http.url("/static/a.html")); },
         {"decide " + http.url("/static/a.html"), "finish " + http.url("/static/a.html")}},
        {"bytes no page shows (nor are they saved)", [&] { view->loadRequest(http.url("/file/10")); },
         {"decide " + http.url("/file/10"), "fail 102 " + http.url("/file/10")}},
        {"404 is a page too", [&] { view->loadRequest(http.url("/status/404")); },
         {"decide " + http.url("/status/404"), "finish " + http.url("/status/404")}},
        {"a redirect is decided again and ends at its target", [&] { view->loadRequest(redirect); },
         {"decide " + redirect, "decide " + http.url("/static/a.html"), "finish " + http.url("/static/a.html")}},
        {"nobody listening", [&] { view->loadRequest(refused); }, {"decide " + refused, "fail -1004 " + refused}},
        {"https from a CA nobody trusts", [&] { view->loadRequest(untrusted); },
         {"decide " + untrusted, "decide " + https.https("/file/3"), "fail -1202 " + https.https("/file/3")}},
        // The engine gives up its early connection (the load then ends "lost") or, on a busy machine,
        // the load's own wait runs out first ("timed out"): either way the game hears of the failure.
        {"a server that takes the connection and never answers: the engine gives it up, and says so",
         [&] { view->loadRequest(silent); }, {"decide " + silent, "fail -1005 " + silent},
         {"decide " + silent, "fail -1001 " + silent}},
        {"a file", [&] { view->loadFileURL(bundle.path() + "/page one.html"); }, {"decide " + page, "finish " + page}},
        {"a missing file", [&] { view->loadFileURL(bundle.path() + "/none.html"); },
         {"decide " + missing, "fail -1100 " + missing}},
        {"HTML text", [&] { view->loadHTMLString("<b>hi</b>", "about:blank"); },
         {"decide about:blank", "finish about:blank"}},
        {"bytes", [&] { view->loadData("plain", "text/plain", "UTF-8", page); }, {"decide " + page, "finish " + page}},
        // Last, since the load's wait stays short for it: the wait runs out while the engine still
        // names the URL it was trying, and the view keeps the page it had.
        {"a server that never answers within the load's wait",
         [&] {
             WebContentView::setLoadTimeoutSeconds(0.5);
             view->loadRequest(silent);
         },
         {"decide " + silent, "fail -1001 " + silent}, {"decide " + silent, "fail -1005 " + silent}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = view->URL();
        const std::vector<std::string> lines = load(c.start);
        if (c.otherLines.empty() || lines != c.otherLines) {
            EXPECT_EQ(lines, c.lines);
        }
        if (c.lines.back().rfind("fail", 0) == 0) {
            EXPECT_EQ(view->URL(), before);  // a failure commits nothing
        }
    }
    WebContentView::setLoadTimeoutSeconds(60);
}

TEST_F(WebContentViewTest, HistoryCancelledAndStoppedLoads) {
    for (const char* name : {"a.html", "b.html", "c.html"}) write(name, std::string("<p>") + name + "</p>");
    nettest::TestServer http({}, "127.0.0.1", {"--static", bundle.path()});
    ASSERT_GT(http.port(), 0);
    const std::string a = http.url("/static/a.html"), b = http.url("/static/b.html"), c = http.url("/static/c.html");
    EXPECT_FALSE(view->canGoBack());
    load([&] { view->loadRequest(a); });
    load([&] { view->loadRequest(b); });
    load([&] { view->loadRequest(c); });
    EXPECT_TRUE(view->canGoBack());
    EXPECT_FALSE(view->canGoForward());
    EXPECT_THAT(load([&] { view->goBack(); }), ElementsAre("decide " + b, "finish " + b));
    EXPECT_EQ(recorder.actions.back().type, NavigationType::BackForward);
    EXPECT_THAT(load([&] { view->goBack(); }), ElementsAre("decide " + a, "finish " + a));
    EXPECT_FALSE(view->canGoBack());
    EXPECT_TRUE(view->canGoForward());
    EXPECT_THAT(load([&] { view->goForward(); }), ElementsAre("decide " + b, "finish " + b));
    EXPECT_THAT(load([&] { view->reload(); }), ElementsAre("decide " + b, "finish " + b));
    EXPECT_EQ(recorder.actions.back().type, NavigationType::Reload);
    EXPECT_EQ(view->URL(), b);

    // A cancelled navigation loads nothing: the next load is the next word.
    recorder.policy = [](const NavigationAction& action) {
        return action.url.find("deny") == std::string::npos ? NavigationPolicy::Allow : NavigationPolicy::Cancel;
    };
    recorder.lines.clear();
    view->loadRequest(a + "?deny");
    ASSERT_TRUE(heard("decide " + a + "?deny"));
    EXPECT_THAT(load([&] { view->loadRequest(c); }), ElementsAre("decide " + c, "finish " + c));
    EXPECT_EQ(view->URL(), c);

    // Stopped once allowed while the server keeps it waiting: it fails as cancelled, once.
    recorder.lines.clear();
    view->loadRequest(http.url("/stall/100"));
    ASSERT_TRUE(heard("decide " + http.url("/stall/100")));
    view->stopLoading();
    EXPECT_FALSE(view->isLoading());
    EXPECT_TRUE(heard("fail -999 " + http.url("/stall/100")));
    EXPECT_THAT(load([&] { view->loadRequest(a); }), ElementsAre("decide " + a, "finish " + a));

    // Stopped right after it is allowed: the engine starts it all the same, and it goes no further.
    // It fails once, and the next load is the next word.
    const std::string stopped = http.url("/stall/100?stopped");
    recorder.policy = [&](const NavigationAction& action) {
        if (action.url == stopped) engine::os::RunLoop::main().post([&] { view->stopLoading(); });
        return NavigationPolicy::Allow;
    };
    recorder.lines.clear();
    viewtest::Printed printed;
    view->loadRequest(stopped);
    ASSERT_TRUE(heard("fail -999 " + stopped));
    ASSERT_TRUE(viewtest::runUntil([&] { return printed.has(stopped + ", stopped before it started"); }));
    EXPECT_THAT(load([&] { view->loadRequest(c); }), ElementsAre("decide " + c, "finish " + c));

    // A view gone while it loads hears nothing more (by the next page of the first view, it would
    // have spoken).
    Recorder other;
    {
        WebContentView doomed;
        doomed.setNavigationDelegate(&other);
        doomed.loadRequest(http.url("/stall/1000"));
        ASSERT_TRUE(viewtest::runUntil([&] { return !other.lines.empty(); }));  // decided; the transfer runs
    }
    load([&] { view->loadRequest(b); });
    EXPECT_THAT(other.lines, ElementsAre("decide " + http.url("/stall/1000")));
}

TEST_F(WebContentViewTest, PagesRunTheirScriptsAndAreDrawn) {
    // A page that calls the game once loaded, raises an alert and calls again once the alert was
    // answered.
    write("page.html",
          "<body style='margin:0;background:#ff0000'><script>"
          "window.onload = function () { setTimeout(function () {"
          "  location.href = 'game://call?msg=hello%20world';"
          "  setTimeout(function () { alert('hi'); location.href = 'game://after-alert'; }, 0);"
          "}, 0); };"
          "</script></body>");
    view->setContentScaleFactor(2.0f);
    view->setFrame(engine::os::ui::Rect{0, 0, 40, 30});
    const std::string page = "file://" + bundle.path() + "/page.html";
    view->loadFileURL(bundle.path() + "/page.html");
    ASSERT_TRUE(heard("decide game://after-alert")) << testing::PrintToString(recorder.lines);
    EXPECT_THAT(recorder.lines, ElementsAre("decide " + page, "finish " + page, "decide game://call?msg=hello%20world",
                                            "alert hi", "decide game://after-alert"));
    EXPECT_EQ(view->URL(), page);  // the game's scheme never navigates

    // Script evaluated in the page runs there and keeps what it set.
    view->evaluateJavaScript("window.marker = 6 * 7;");
    view->evaluateJavaScript("location.href = 'game://marker?' + window.marker;");
    EXPECT_TRUE(heard("decide game://marker?42"));

    // The page's picture: its red background at the frame's size in pixels.
    ASSERT_TRUE(viewtest::runUntil([&] { return view->snapshot() != nullptr; }));
    std::shared_ptr<const engine::os::ui::Picture> picture = view->snapshot();
    EXPECT_EQ(picture->width, 80);
    EXPECT_EQ(picture->height, 60);
    const uint8_t* middle = &picture->pixels[(30 * 80 + 40) * 4];
    EXPECT_THAT(std::vector<int>(middle, middle + 4), ElementsAre(0, 0, 255, 255));  // BGRA
    // A change made by script shows in a later picture.
    view->evaluateJavaScript("document.body.style.background = '#0000ff';");
    ASSERT_TRUE(viewtest::runUntil([&] { return view->snapshot() && view->snapshot()->pixels[0] == 255; }));
    EXPECT_EQ(view->snapshot()->pixels[2], 0);

    // A page that never stops running has its process ended; the game's loop turns meanwhile.
    WebContentView::setUnresponsiveSeconds(2.0);
    recorder.lines.clear();
    view->loadHTMLString("<script>setTimeout(function () { for (;;) {} }, 0);</script>", "about:blank");
    EXPECT_TRUE(heard("ended", 60.0));
    WebContentView::setUnresponsiveSeconds(10.0);
    // The view loads again afterwards.
    EXPECT_THAT(load([&] { view->loadHTMLString("<p>back</p>", "about:blank"); }),
                ElementsAre("decide about:blank", "finish about:blank"));
}

// What a person gives the view reaches the page: a tap on a field focuses it and makes the view the
// first responder, whose text (also non-ASCII, and an input method's composition) and keys the
// field takes; the wheel and a finger that moves on scroll the page (and click nothing); a tap on a
// link follows it, through the navigation delegate.
TEST_F(WebContentViewTest, TapsTypingAndScrollingReachThePage) {
    write("b.html", "<p>b</p>");
    write("input.html",
          "<body style='margin:0;height:3000px'>"
          "<a id='link' href='b.html' style='position:absolute;left:0;top:0;width:100px;height:40px'>b</a>"
          "<input id='field' style='position:absolute;left:0;top:60px;width:150px;height:30px'>"
          "<script>"
          "var field = document.getElementById('field');"
          "field.onfocus = function () { location.href = 'game://focused'; };"
          "field.oninput = function () { location.href = 'game://value?' + encodeURIComponent(field.value); };"
          "window.onscroll = function () { location.href = 'game://scroll?' + Math.round(window.scrollY); };"
          "</script></body>");
    view->setContentScaleFactor(2.0f);
    view->setFrame(engine::os::ui::Rect{0, 0, 200, 200});
    const std::string page = "file://" + bundle.path() + "/input.html";
    ASSERT_THAT(load([&] { view->loadFileURL(bundle.path() + "/input.html"); }), ElementsAre("decide " + page, "finish " + page));
    EXPECT_TRUE(view->takesTouches());
    EXPECT_EQ(view->hitTest(20, 75), view.get());
    EXPECT_FALSE(view->insertText("lost"));  // not the first responder yet

    // A tap on the field.
    recorder.lines.clear();
    view->touchBegan({1, 20, 75});
    view->touchEnded({1, 20, 75});
    EXPECT_TRUE(view->isFirstResponder());
    ASSERT_TRUE(heard("decide game://focused")) << testing::PrintToString(recorder.lines);
    const struct {
        const char* name;
        std::function<void()> give;
        std::string value;  // the field's value then, encoded as the page reports it
    } typing[] = {
        {"text", [&] { view->insertText("h\xC3\xA9llo "); }, "h%C3%A9llo%20"},
        {"a composition", [&] { view->setMarkedText("n"); }, "h%C3%A9llo%20n"},
        {"the composition replaced", [&] { view->setMarkedText("\xE4\xBD\xA0"); }, "h%C3%A9llo%20%E4%BD%A0"},
        {"kept, then text after it",
         [&] {
             view->unmarkText();
             view->insertText("!");
         },
         "h%C3%A9llo%20%E4%BD%A0!"},
        {"a key", [&] { view->keyPressed(engine::os::ui::Key::BackSpace); }, "h%C3%A9llo%20%E4%BD%A0"},
        {"the cursor moves", [&] {
             view->keyPressed(engine::os::ui::Key::Left);
             view->insertText("<");
         }, "h%C3%A9llo%20%3C%E4%BD%A0"},
    };
    for (const auto& step : typing) {
        SCOPED_TRACE(step.name);
        recorder.lines.clear();
        step.give();
        EXPECT_TRUE(heard("decide game://value?" + step.value)) << testing::PrintToString(recorder.lines);
    }

    // The wheel, then a finger moving up 100 points: the page moves down its content each time (by
    // the engine's own scroll steps), and nothing is clicked.
    auto scrolledBeyond = [&](int offset) {
        return viewtest::runUntil([&] {
            for (const std::string& line : recorder.lines)
                if (line.rfind("decide game://scroll?", 0) == 0 && std::stoi(line.substr(21)) > offset) return true;
            return false;
        });
    };
    recorder.lines.clear();
    EXPECT_TRUE(view->scrollBy(100, 150, 0, 120));
    EXPECT_TRUE(scrolledBeyond(60)) << testing::PrintToString(recorder.lines);
    const int wheeled = std::stoi(recorder.lines.back().substr(21));
    recorder.lines.clear();
    view->touchBegan({2, 100, 180});
    view->touchMoved({2, 100, 130});
    view->touchMoved({2, 100, 80});
    view->touchEnded({2, 100, 80});
    EXPECT_TRUE(scrolledBeyond(wheeled + 50)) << testing::PrintToString(recorder.lines);
    for (const std::string& line : recorder.lines) EXPECT_EQ(line.find("b.html"), std::string::npos) << line;

    // Back at the top, a tap on the link follows it.
    recorder.lines.clear();
    view->evaluateJavaScript("window.scrollTo(0, 0);");
    ASSERT_TRUE(heard("decide game://scroll?0"));
    const std::string b = "file://" + bundle.path() + "/b.html";
    EXPECT_THAT(load([&] {
                    view->touchBegan({3, 20, 20});
                    view->touchEnded({3, 20, 20});
                }),
                ElementsAre("decide " + b, "finish " + b));
    EXPECT_EQ(recorder.actions.back().type, NavigationType::LinkActivated);
    EXPECT_EQ(view->URL(), b);
}

// Keys reach the page with their modifiers, so that its fields select, copy and paste as in a
// browser: a paste key takes the general pasteboard's text, and what the page copies or cuts goes
// to the pasteboard.
TEST_F(WebContentViewTest, KeysReachAFieldWithTheirModifiersAndItsClipboardIsThePasteboard) {
    using engine::os::ui::Key;
    using engine::os::ui::KeyStroke;
    using engine::os::ui::kControlKey;
    using engine::os::ui::kShiftKey;
    ASSERT_NO_FATAL_FAILURE(showAndTap(
        "field.html",
        "<body style='margin:0'><input id='field' style='position:absolute;left:0;top:0;width:150px;height:30px'>"
        "<script>"
        "var field = document.getElementById('field');"
        "field.onfocus = function () { location.href = 'game://focused'; };"
        "field.oninput = function () { location.href = 'game://value?' + encodeURIComponent(field.value); };"
        "</script></body>",
        "focused"));

    auto control = [](char32_t letter) { return KeyStroke::shortcut(letter, kControlKey); };
    engine::os::device().pasteboard = "\xE4\xBD\xA0 pasted";
    const struct {
        const char* name;
        std::vector<KeyStroke> keys;
        std::string typed;  // after the keys
        std::string value;  // the field's value then, encoded as the page reports it
    } steps[] = {
        {"typed", {}, "ab", "ab"},
        {"Ctrl+A: what is typed next replaces all", {control(U'a')}, "x", "x"},
        {"Shift+Home selects back to the start", {KeyStroke(Key::Home, kShiftKey)}, "w", "w"},
        {"Ctrl+V pastes the pasteboard", {control(U'v')}, "", "w%E4%BD%A0%20pasted"},
        {"Shift+Left selects a character, Ctrl+X cuts it", {KeyStroke(Key::Left, kShiftKey), control(U'x')}, "",
         "w%E4%BD%A0%20paste"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        recorder.lines.clear();
        for (const KeyStroke& key : step.keys) EXPECT_TRUE(view->keyPressed(key));
        if (!step.typed.empty()) view->insertText(step.typed);
        EXPECT_TRUE(heard("decide game://value?" + step.value)) << testing::PrintToString(recorder.lines);
    }
    // The cut went to the pasteboard; a copy of all does too, and Shift+Insert pastes it back.
    EXPECT_TRUE(viewtest::runUntil([] { return engine::os::device().pasteboard == "d"; }))
        << engine::os::device().pasteboard;
    EXPECT_TRUE(view->keyPressed(control(U'a')));
    EXPECT_TRUE(view->keyPressed(control(U'c')));
    EXPECT_TRUE(viewtest::runUntil([] { return engine::os::device().pasteboard == "w\xE4\xBD\xA0 paste"; }))
        << engine::os::device().pasteboard;
    recorder.lines.clear();
    EXPECT_TRUE(view->keyPressed(KeyStroke(Key::End)));
    EXPECT_TRUE(view->keyPressed(KeyStroke(Key::Insert, kShiftKey)));
    EXPECT_TRUE(heard("decide game://value?w%E4%BD%A0%20pastew%E4%BD%A0%20paste"))
        << testing::PrintToString(recorder.lines);

    // What the page cuts reaches the pasteboard also when it is the text pasted there last: the
    // pasteboard may have lost it since (the desktop's clipboard's owner quit).
    engine::os::device().pasteboard = "MOVE";
    recorder.lines.clear();
    EXPECT_TRUE(view->keyPressed(control(U'a')));
    EXPECT_TRUE(view->keyPressed(control(U'v')));
    EXPECT_TRUE(heard("decide game://value?MOVE")) << testing::PrintToString(recorder.lines);
    engine::os::device().pasteboard.clear();
    recorder.lines.clear();
    EXPECT_TRUE(view->keyPressed(control(U'a')));
    EXPECT_TRUE(view->keyPressed(control(U'x')));
    EXPECT_TRUE(heard("decide game://value?")) << testing::PrintToString(recorder.lines);
    EXPECT_TRUE(viewtest::runUntil([] { return engine::os::device().pasteboard == "MOVE"; }))
        << engine::os::device().pasteboard;
    engine::os::device().pasteboard.clear();
}

// Typed text reaches a page's field in order with the keys around it: text as short as a person
// types at once a key a character (the page's key handlers see each), longer text (a script's) as
// text, whole, with no key events.
TEST_F(WebContentViewTest, TypedTextReachesAFieldInOrderLongTextAsText) {
    ASSERT_NO_FATAL_FAILURE(showAndTap(
        "area.html",
        "<body style='margin:0'><textarea id='area' style='position:absolute;left:0;top:0;width:150px;height:60px'>"
        "</textarea><script>var area = document.getElementById('area'), keys = 0;"
        "area.onfocus = function () { location.href = 'game://focused'; };"
        "area.onkeydown = function () { ++keys; };"
        "area.oninput = function () { location.href = 'game://value?' + keys + '/' + area.value.length + '/' +"
        " encodeURIComponent(area.value.slice(-3)); };</script></body>",
        "focused"));
    std::string text;
    while (text.size() < 100000) text += "w\xC3\xB6rd ";
    const struct {
        const char* name;
        std::function<void()> give;
        std::string value;  // keys seen / the field's length / its last three characters, as reported
    } steps[] = {
        {"short text: its keys", [&] { view->insertText("ab"); }, "2/2/ab"},
        {"long text, then a key and short text after it",
         [&] {
             view->insertText(text);
             view->keyPressed(engine::os::ui::Key::BackSpace);
             view->insertText("!");
         },
         "4/" + std::to_string(2 + g_utf8_strlen(text.c_str(), -1)) + "/rd!"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        recorder.lines.clear();
        step.give();
        EXPECT_TRUE(heard("decide game://value?" + step.value)) << testing::PrintToString(recorder.lines);
    }
}

namespace {

// How long a page may go without answering, for one test (10 s again after it).
struct UnresponsiveLimit {
    explicit UnresponsiveLimit(double seconds) { WebContentView::setUnresponsiveSeconds(seconds); }
    ~UnresponsiveLimit() { WebContentView::setUnresponsiveSeconds(10.0); }
};

// Ends the browser engine's page processes below this process, as a crash would (SIGKILL); how
// many there were.
int killPageProcesses() {
    int killed = 0;
    for (const gamehosttest::Process& p : gamehosttest::processesBelow(getpid()))
        if (p.state != 'Z' && p.name.rfind("WebKitWebProces", 0) == 0 && kill(p.pid, SIGKILL) == 0) ++killed;
    return killed;
}

}  // namespace

// A page waits for the answer to its alert as long as the player takes, longer than a page may go
// without answering: neither the view's watch over the pictures it asks of a shown page nor the
// engine's own word that a page stopped answering (the tap that raised the alert and the input
// given meanwhile, which the engine expects answered) ends its process. Once answered it goes on;
// when it then hangs, it is ended as any page is (also one that hangs before answering that input).
TEST_F(WebContentViewTest, APageWaitingForItsAlertIsNotEndedAndGoesOnOnceAnswered) {
    // A tap on the page raises the alert; what it does once answered is its file's.
    const std::string script =
        "<body style='margin:0;height:100px;background:#00ff00'><script>"
        "document.body.onclick = function () { alert('wait'); after(); };</script><script>";
    write("hang.html", script + "function after() { location.href = 'game://answered';"
                                " setTimeout(function () { for (;;) {} }, 0); }</script></body>");
    write("on.html", script + "function after() { location.href = 'game://answered'; }</script></body>");
    write("spin.html", script + "function after() { for (;;) {} }</script></body>");
    const UnresponsiveLimit limit(1.0);
    recorder.holdAlerts = true;
    view->setFrame(engine::os::ui::Rect{0, 0, 120, 80});
    const struct {
        const char* name;
        bool hidden;  // no pictures are asked of it
        const char* file;
        bool goesOn, endedAfter;
    } cases[] = {
        {"shown, its pictures wait; then it hangs", false, "hang.html", true, true},
        {"hidden, its input waits", true, "on.html", true, false},
        {"hidden, its input waits; then it hangs before answering it", true, "spin.html", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->setHidden(c.hidden);
        const std::string page = "file://" + bundle.path() + "/" + c.file;
        ASSERT_THAT(load([&] { view->loadRequest(page); }), ElementsAre("decide " + page, "finish " + page));
        // A picture of it came (so that its process is held to answering) where one is asked.
        if (!c.hidden) {
            ASSERT_TRUE(viewtest::runUntil([&] { return view->snapshot() && !view->contentsPending(); }));
        }
        recorder.heldAlerts.clear();
        view->touchBegan({1, 20, 15});
        view->touchEnded({1, 20, 15});
        ASSERT_TRUE(heard("alert wait")) << testing::PrintToString(recorder.lines);
        ASSERT_EQ(recorder.heldAlerts.size(), 1u);
        view->scrollBy(20, 15, 0, 10);
        view->keyPressed(engine::os::ui::Key::Down);
        // Several times the limit, and beyond the engine's own wait for input to be answered.
        viewtest::runFor(5.0);
        ASSERT_FALSE(recorder.has("ended")) << testing::PrintToString(recorder.lines);
        recorder.heldAlerts.front()();
        if (c.goesOn) {
            EXPECT_TRUE(heard("decide game://answered")) << testing::PrintToString(recorder.lines);
        }
        if (c.endedAfter) {
            EXPECT_TRUE(heard("ended", 30.0)) << testing::PrintToString(recorder.lines);
        }
    }
}

// An alert whose page's process ends while it waits answers nothing when it is answered at last,
// and the next page is watched as any (one that hangs is ended); nor does an alert whose view went
// answer anything.
TEST_F(WebContentViewTest, AnAlertLeftWaitingAnswersNothingOnceItsPageIsGone) {
    write("alert.html",
          "<body><script>window.onload = function () { setTimeout(function () {"
          "  alert('wait'); location.href = 'game://answered';"
          "}, 0); };</script></body>");
    const UnresponsiveLimit limit(1.0);
    recorder.holdAlerts = true;
    view->setFrame(engine::os::ui::Rect{0, 0, 60, 40});
    view->loadFileURL(bundle.path() + "/alert.html");
    ASSERT_TRUE(heard("alert wait")) << testing::PrintToString(recorder.lines);
    ASSERT_GT(killPageProcesses(), 0);
    ASSERT_TRUE(heard("ended")) << testing::PrintToString(recorder.lines);

    // The next page, in a new process, hangs once drawn while the old alert is still up: it is ended.
    const uint64_t pictures = view->snapshotCount();
    ASSERT_THAT(load([&] { view->loadHTMLString("<p>next</p>", "about:blank"); }),
                ElementsAre("decide about:blank", "finish about:blank"));
    ASSERT_TRUE(viewtest::runUntil([&] { return view->snapshotCount() > pictures && !view->contentsPending(); }));
    view->evaluateJavaScript("setTimeout(function () { for (;;) {} }, 0);");
    ASSERT_TRUE(heard("ended", 30.0)) << testing::PrintToString(recorder.lines);
    // The old alert answered at last reaches nothing; the view loads on.
    recorder.heldAlerts.front()();
    EXPECT_THAT(load([&] { view->loadHTMLString("<p>back</p>", "about:blank"); }),
                ElementsAre("decide about:blank", "finish about:blank"));
    EXPECT_FALSE(recorder.has("decide game://answered"));

    // An alert whose view goes while it waits.
    recorder.lines.clear();
    recorder.heldAlerts.clear();
    view->loadFileURL(bundle.path() + "/alert.html");
    ASSERT_TRUE(heard("alert wait")) << testing::PrintToString(recorder.lines);
    view.reset();
    viewtest::runFor(0.5);
    recorder.heldAlerts.front()();
    viewtest::runFor(0.5);
    EXPECT_FALSE(recorder.has("decide game://answered"));
}

// A load asked for while the page's alert waits for the player (the page's own load held up by it)
// is told once, as its own: the page's load, which it cut short, fails as it is asked, and its end
// as the alert is answered is not told as the new one's.
TEST_F(WebContentViewTest, ALoadBesideAnAlertIsToldOnce) {
    write("alert.html", "<body><script>alert('wait'); location.href = 'game://answered';</script></body>");
    write("second.html", "<p>second</p>");
    write("third.html", "<p>third</p>");
    recorder.holdAlerts = true;
    view->setFrame(engine::os::ui::Rect{0, 0, 60, 40});
    const std::string first = "file://" + bundle.path() + "/alert.html";
    const std::string second = "file://" + bundle.path() + "/second.html";
    const std::string third = "file://" + bundle.path() + "/third.html";
    view->loadFileURL(bundle.path() + "/alert.html");
    ASSERT_TRUE(heard("alert wait")) << testing::PrintToString(recorder.lines);
    recorder.lines.clear();
    view->loadFileURL(bundle.path() + "/second.html");
    recorder.heldAlerts.front()();
    ASSERT_TRUE(heard("finish " + second)) << testing::PrintToString(recorder.lines);
    // What else the answer brings comes before the next page's news.
    view->loadFileURL(bundle.path() + "/third.html");
    ASSERT_TRUE(heard("finish " + third)) << testing::PrintToString(recorder.lines);
    // The page's call to the game's scheme after its alert may reach the game before the new load
    // takes its place, or not, as the page's process takes the answer and the load in its order.
    std::vector<std::string> loads = recorder.lines;
    loads.erase(std::remove(loads.begin(), loads.end(), "decide game://answered"), loads.end());
    EXPECT_THAT(loads, ElementsAre("fail -999 " + first, "decide " + second, "finish " + second, "decide " + third,
                                   "finish " + third));
}

// A page's confirm and prompt show nothing: they are answered false and null at once, and the log
// says what was asked and answered.
TEST_F(WebContentViewTest, AConfirmOrAPromptIsAnsweredAtOnceAndSaid) {
    write("ask.html",
          "<body><script>var sure = confirm('Leave the table?'); var name = prompt('Your name?', 'guest');"
          "location.href = 'game://answers?' + sure + '&' + name;</script></body>");
    testing::internal::CaptureStdout();
    view->loadFileURL(bundle.path() + "/ask.html");
    const bool answered = heard("decide game://answers?false&null");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(answered) << testing::PrintToString(recorder.lines);
    EXPECT_THAT(printed, testing::HasSubstr("web view: the page's confirm(\"Leave the table?\") is answered false"));
    EXPECT_THAT(printed,
                testing::HasSubstr("web view: the page's prompt(\"Your name?\", \"guest\") is answered null"));
}

namespace {

// A page with a select of three options across its top, a button, a file input taking text files
// (several) and a colour input under it, in points; it tells of every change and click.
const char* const kPopupsPage =
    "<body style='margin:0'>"
    "<select id='s' style='position:absolute;left:0;top:0;width:100px;height:30px'>"
    "<option>one</option><option>two</option><option>three</option></select>"
    "<button id='b' style='position:absolute;left:0;top:40px;width:100px;height:30px'>b</button>"
    "<input id='f' type='file' accept='text/plain' multiple style='position:absolute;left:0;top:80px;width:150px;"
    "height:30px'><input id='c' type='color' value='#010203' style='position:absolute;left:0;top:120px;width:60px;"
    "height:30px'><script>"
    "function tell(what) { location.href = 'game://' + what; }"
    "var s = document.getElementById('s'), f = document.getElementById('f'), c = document.getElementById('c');"
    "s.onchange = function () { tell('change?' + s.value); };"
    "document.getElementById('b').onclick = function () { tell('button'); };"
    "f.onchange = function () { var r = new FileReader();"
    "  r.onload = function () { tell('files?' + f.files.length + '&' + f.files[0].name + '&' + r.result); };"
    "  r.readAsText(f.files[0]); };"
    "f.addEventListener('cancel', function () { tell('files-cancelled'); });"
    "c.onchange = function () { tell('colour?' + encodeURIComponent(c.value)); };"
    "</script></body>";

// A popup host that keeps what it is asked to show, for the test to answer.
class PopupRecorder : public engine::os::ui::PagePopupHost {
public:
    struct Shown {
        uint64_t id = 0;
        std::string kind;  // "options", "files" or "colour"
        engine::os::ui::Rect rect;
        std::vector<engine::os::ui::PageOption> options;
        std::vector<std::string> mimeTypes;
        bool multiple = false;
        engine::os::ui::Color initial;
        std::function<void(int)> pick;
        std::function<void(const std::vector<std::string>&)> choose;
        std::function<void(bool, const engine::os::ui::Color&)> chooseColour;
    };
    std::vector<Shown> shown;
    std::vector<uint64_t> closed;

    PopupRecorder() { engine::os::ui::setPagePopupHost(this); }
    ~PopupRecorder() override { engine::os::ui::setPagePopupHost(nullptr); }

    uint64_t showOptions(const engine::os::ui::View&, const engine::os::ui::Rect& rect,
                         const std::vector<engine::os::ui::PageOption>& options, std::function<void(int)> answer) override {
        Shown s = next("options");
        s.rect = rect;
        s.options = options;
        s.pick = answer;
        shown.push_back(s);
        return s.id;
    }
    uint64_t chooseFiles(const std::vector<std::string>& mimeTypes, bool multiple,
                         std::function<void(const std::vector<std::string>&)> answer) override {
        Shown s = next("files");
        s.mimeTypes = mimeTypes;
        s.multiple = multiple;
        s.choose = answer;
        shown.push_back(s);
        return s.id;
    }
    uint64_t chooseColor(const engine::os::ui::Color& initial,
                         std::function<void(bool, const engine::os::ui::Color&)> answer) override {
        Shown s = next("colour");
        s.initial = initial;
        s.chooseColour = answer;
        shown.push_back(s);
        return s.id;
    }
    void closePopup(uint64_t popup) override { closed.push_back(popup); }
    bool wasClosed(uint64_t popup) const { return std::find(closed.begin(), closed.end(), popup) != closed.end(); }

private:
    Shown next(const std::string& kind) {
        Shown s;
        s.id = shown.size() + 100;
        s.kind = kind;
        return s;
    }
};

}  // namespace

// Without a window (a headless run) a select's list and the file and colour choosers are cancelled
// at once, each with a log line; the page goes on, and the next tap reaches it.
TEST_F(WebContentViewTest, WithoutAWindowAPagesListAndChoosersAreCancelledWithALineAndTheNextTapIsHeard) {
    write("popups.html", kPopupsPage);
    view->setFrame(engine::os::ui::Rect{0, 0, 200, 200});
    const std::string page = "file://" + bundle.path() + "/popups.html";
    ASSERT_THAT(load([&] { view->loadFileURL(bundle.path() + "/popups.html"); }),
                ElementsAre("decide " + page, "finish " + page));
    viewtest::Printed printed;
    const struct {
        const char* what;
        float x, y;
        const char* line;
    } popups[] = {
        {"the select", 50, 15, "web view: the page's list of options is cancelled: there is no window to show it in"},
        {"the file input", 50, 95, "web view: the page's file chooser is cancelled: there is no window to show it in"},
        {"the colour input", 30, 135,
         "web view: the page's colour chooser is cancelled: there is no window to show it in"},
    };
    int finger = 1;
    for (const auto& popup : popups) {
        SCOPED_TRACE(popup.what);
        recorder.lines.clear();
        view->touchBegan({finger, popup.x, popup.y});
        view->touchEnded({finger++, popup.x, popup.y});
        EXPECT_TRUE(viewtest::runUntil([&] { return printed.has(popup.line); })) << printed.text();
        view->touchBegan({finger, 50, 55});
        view->touchEnded({finger++, 50, 55});
        EXPECT_TRUE(heard("decide game://button")) << testing::PrintToString(recorder.lines);
    }
    for (const std::string& line : recorder.lines)
        EXPECT_TRUE(line.find("change") == std::string::npos && line.find("colour") == std::string::npos) << line;
}

// With a popup host, the page's list and choosers show through it: the list with the select's
// options and rectangle, the file chooser with the input's types, the colour chooser with its
// colour; the answers reach the page (a file outside the app's folders, chosen by the player, is
// the page's to read). A list the page takes away itself (its select loses the focus), a chooser
// whose page's process ends, and one whose view goes are taken away from the host, and their late
// answers reach nothing.
TEST_F(WebContentViewTest, APagesListAndChoosersShowThroughThePopupHostAndTheirAnswersReachThePage) {
    write("popups.html", kPopupsPage);
    viewtest::TempDir elsewhere;
    std::ofstream(elsewhere.path() + "/note.txt") << "hello";
    PopupRecorder host;
    view->setContentScaleFactor(2.0f);
    view->setFrame(engine::os::ui::Rect{0, 0, 200, 200});
    const std::string page = "file://" + bundle.path() + "/popups.html";
    ASSERT_THAT(load([&] { view->loadFileURL(bundle.path() + "/popups.html"); }),
                ElementsAre("decide " + page, "finish " + page));
    int finger = 1;
    auto tap = [&](float x, float y) {
        view->touchBegan({finger, x, y});
        view->touchEnded({finger++, x, y});
    };
    auto shows = [&](size_t count) { return viewtest::runUntil([&] { return host.shown.size() == count; }); };

    // The select's list: its options, the first selected, under the select's rectangle (points).
    tap(50, 15);
    ASSERT_TRUE(shows(1));
    const PopupRecorder::Shown list = host.shown[0];
    EXPECT_EQ(list.kind, "options");
    ASSERT_EQ(list.options.size(), 3u);
    EXPECT_EQ(list.options[1].label, "two");
    EXPECT_TRUE(list.options[0].selected && !list.options[1].selected && list.options[2].enabled);
    EXPECT_NEAR(list.rect.x, 0.0f, 1.0f);
    EXPECT_NEAR(list.rect.y, 0.0f, 1.0f);
    EXPECT_NEAR(list.rect.width, 100.0f, 1.0f);
    EXPECT_NEAR(list.rect.height, 30.0f, 1.0f);
    list.pick(1);
    ASSERT_TRUE(heard("decide game://change?two")) << testing::PrintToString(recorder.lines);
    tap(50, 55);
    ASSERT_TRUE(heard("decide game://button")) << testing::PrintToString(recorder.lines);

    // The file chooser: text files, several; the player's file is read by the page. Then cancelled.
    tap(50, 95);
    ASSERT_TRUE(shows(2));
    EXPECT_EQ(host.shown[1].kind, "files");
    EXPECT_THAT(host.shown[1].mimeTypes, ElementsAre("text/plain"));
    EXPECT_TRUE(host.shown[1].multiple);
    host.shown[1].choose({elsewhere.path() + "/note.txt"});
    ASSERT_TRUE(heard("decide game://files?1&note.txt&hello")) << testing::PrintToString(recorder.lines);
    tap(50, 95);
    ASSERT_TRUE(shows(3));
    host.shown[2].choose({});
    ASSERT_TRUE(heard("decide game://files-cancelled")) << testing::PrintToString(recorder.lines);

    // The colour chooser, showing the input's colour; the colour chosen reaches the page.
    tap(30, 135);
    ASSERT_TRUE(shows(4));
    EXPECT_EQ(host.shown[3].kind, "colour");
    EXPECT_NEAR(host.shown[3].initial.red, 1.0f / 255, 1e-3f);
    EXPECT_NEAR(host.shown[3].initial.blue, 3.0f / 255, 1e-3f);
    host.shown[3].chooseColour(true, engine::os::ui::Color{1.0f, 0.0f, 0.0f, 1.0f});
    ASSERT_TRUE(heard("decide game://colour?%23ff0000")) << testing::PrintToString(recorder.lines);
    EXPECT_TRUE(host.closed.empty());

    // The page takes the focus from the select while its list shows: the list is taken away, and
    // its late answer changes nothing; the next tap is heard.
    tap(50, 15);
    ASSERT_TRUE(shows(5));
    view->evaluateJavaScript("s.blur();");
    ASSERT_TRUE(viewtest::runUntil([&] { return host.wasClosed(host.shown[4].id); }));
    host.shown[4].pick(2);
    recorder.lines.clear();
    tap(50, 55);
    ASSERT_TRUE(heard("decide game://button")) << testing::PrintToString(recorder.lines);
    EXPECT_FALSE(recorder.has("decide game://change?three"));

    // The page's process ends while the colour chooser shows: taken away.
    tap(30, 135);
    ASSERT_TRUE(shows(6));
    ASSERT_GT(killPageProcesses(), 0);
    ASSERT_TRUE(heard("ended")) << testing::PrintToString(recorder.lines);
    ASSERT_TRUE(viewtest::runUntil([&] { return host.wasClosed(host.shown[5].id); }));
    host.shown[5].chooseColour(true, engine::os::ui::Color{0.0f, 1.0f, 0.0f, 1.0f});

    // The view goes while the file chooser shows: taken away; its late answer reaches nothing.
    ASSERT_THAT(load([&] { view->loadFileURL(bundle.path() + "/popups.html"); }),
                ElementsAre("decide " + page, "finish " + page));
    tap(50, 95);
    ASSERT_TRUE(shows(7));
    view.reset();
    EXPECT_TRUE(host.wasClosed(host.shown[6].id));
    host.shown[6].choose({elsewhere.path() + "/note.txt"});
    viewtest::runFor(0.5);
}

// Every navigation finishes or fails, also when the page's process ends before it does: one killed
// as it starts (which the host survives), one ended because its page's script loops as the page
// loads, one that crashes while its page waits for the server. The view hears that the process
// ended and that the navigation failed with its URL, and loads again afterwards.
TEST_F(WebContentViewTest, ANavigationWhosePagesProcessEndsFails) {
    nettest::TestServer http;
    ASSERT_GT(http.port(), 0);
    const UnresponsiveLimit limit(1.0);
    view->setFrame(engine::os::ui::Rect{0, 0, 60, 40});
    std::unique_ptr<gamehosttest::KillAsItAppears> killer;
    const struct {
        const char* name;
        std::function<void()> start;  // asks for the navigation
        std::function<void()> end;    // then ends its process, unless the host does
        std::string url;
    } cases[] = {
        {"its process is killed as it starts",
         [&] {
             // A new view's first load starts its page's process.
             view = std::make_unique<WebContentView>();
             view->setNavigationDelegate(&recorder);
             view->setUIDelegate(&recorder);
             view->setFrame(engine::os::ui::Rect{0, 0, 60, 40});
             killer = std::make_unique<gamehosttest::KillAsItAppears>(getpid(), "WebKitWebProces");
             view->loadHTMLString("<p>never</p>", "about:blank");
         },
         [&] { ASSERT_TRUE(viewtest::runUntil([&] { return killer->killed() == 1; })); },
         "about:blank"},
        {"its page's script loops as the page loads",
         [&] { view->loadHTMLString("<p>busy</p><script>for (;;) {}</script>", "http://127.0.0.1/busy"); }, [] {},
         "http://127.0.0.1/busy"},
        {"it crashes while its page waits for the server", [&] { view->loadRequest(http.url("/stall/100")); },
         [&] {
             ASSERT_TRUE(heard("decide " + http.url("/stall/100")));
             ASSERT_TRUE(viewtest::runUntil([&] { return killPageProcesses() > 0; }));
         },
         http.url("/stall/100")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.lines.clear();
        c.start();
        c.end();
        ASSERT_TRUE(heard("fail 2 " + c.url)) << testing::PrintToString(recorder.lines);
        EXPECT_TRUE(recorder.has("ended")) << testing::PrintToString(recorder.lines);
        EXPECT_FALSE(recorder.has("finish " + c.url)) << testing::PrintToString(recorder.lines);
        killer.reset();
        EXPECT_THAT(load([&] { view->loadHTMLString("<p>back</p>", "about:blank"); }),
                    ElementsAre("decide about:blank", "finish about:blank"));
    }
}

// A page whose process is still starting (it has answered nothing yet: no page committed, no
// picture) is not ended when the engine says it does not answer, after the short while a page that
// answered before has: starting many pages at once on a busy machine takes long, and it has the
// load's whole wait. Once its process goes on, the page loads.
TEST_F(WebContentViewTest, APageStillStartingHasTheLoadsWaitBeforeItIsEndedAsNotAnswering) {
    nettest::TestServer http;
    ASSERT_GT(http.port(), 0);
    const UnresponsiveLimit limit(1.0);
    WebContentView::setLoadTimeoutSeconds(60);
    viewtest::Printed printed;
    // A new view's first load starts its page's process; hidden, no picture is asked of it. The page
    // waits for the server until the test opens its gate.
    std::vector<pid_t> before;
    for (const gamehosttest::Process& p : gamehosttest::processesBelow(getpid())) before.push_back(p.pid);
    view = std::make_unique<WebContentView>();
    view->setNavigationDelegate(&recorder);
    view->setUIDelegate(&recorder);
    view->setFrame(engine::os::ui::Rect{0, 0, 60, 40});
    view->setHidden(true);
    recorder.lines.clear();
    const std::string page = http.url("/gate/start");
    view->loadRequest(page);
    ASSERT_TRUE(heard("decide " + page));
    // Its process, up (it asked for the page) and held stopped before it answered anything.
    ASSERT_TRUE(viewtest::runUntil([&] { return http.get("/stats").find("/gate/start") != std::string::npos; }));
    std::vector<pid_t> stopped;
    ASSERT_TRUE(viewtest::runUntil([&] {
        for (const gamehosttest::Process& p : gamehosttest::processesBelow(getpid(), before))
            if (p.name.rfind("WebKitWebProces", 0) == 0 && kill(p.pid, SIGSTOP) == 0) stopped.push_back(p.pid);
        return !stopped.empty();
    }));
    // Input, which the engine expects answered soon (a tap, then a key): it says the page does not
    // answer.
    view->touchBegan({1, 10, 10});
    view->touchEnded({1, 10, 10});
    view->keyPressed(engine::os::ui::Key::Down);
    ASSERT_TRUE(viewtest::runUntil([&] { return printed.has("does not answer"); }, 30.0)) << printed.text();
    EXPECT_THAT(printed.text(), testing::HasSubstr("does not answer yet: its process is still starting, and has the "
                                                   "load's 60 s"));
    // Well past the limit of a page that answered before, it is still there.
    viewtest::runFor(3.0);
    EXPECT_FALSE(recorder.has("ended")) << testing::PrintToString(recorder.lines);
    for (pid_t pid : stopped) kill(pid, SIGCONT);
    http.get("/open/start");
    EXPECT_TRUE(heard("finish " + page)) << testing::PrintToString(recorder.lines);
    EXPECT_FALSE(recorder.has("ended")) << testing::PrintToString(recorder.lines);
}

// A page whose process stops as it starts, before it answers anything (the engine has no word of it
// at all, not even that it does not answer), fails its load once the load's wait from its asking
// is over, and its process, which does not answer then either, is ended; the view loads again.
TEST_F(WebContentViewTest, APageWhoseProcessStopsAsItStartsFailsItsLoadInTimeAndItsProcessIsEnded) {
    const UnresponsiveLimit limit(1.0);
    WebContentView::setLoadTimeoutSeconds(3);
    viewtest::Printed printed;
    // A new view's first load starts its page's process.
    view = std::make_unique<WebContentView>();
    view->setNavigationDelegate(&recorder);
    view->setUIDelegate(&recorder);
    view->setFrame(engine::os::ui::Rect{0, 0, 60, 40});
    recorder.lines.clear();
    {
        gamehosttest::KillAsItAppears stopper(getpid(), "WebKitWebProces", 1, SIGSTOP);
        view->loadHTMLString("<p>never</p>", "about:blank");
        ASSERT_TRUE(viewtest::runUntil([&] { return stopper.killed() == 1; }));
        EXPECT_TRUE(heard("fail -1001 about:blank", 30.0)) << testing::PrintToString(recorder.lines) << printed.text();
        EXPECT_TRUE(heard("ended", 30.0)) << testing::PrintToString(recorder.lines) << printed.text();
    }
    WebContentView::setLoadTimeoutSeconds(60);
    EXPECT_TRUE(viewtest::runUntil([&] {
        return printed.has("web view: about:blank got no answer in time\n") &&
               printed.has("web view: the page about:blank stopped answering; its process is ended\n");
    })) << printed.text();
    EXPECT_FALSE(recorder.has("finish about:blank")) << testing::PrintToString(recorder.lines);
    EXPECT_THAT(load([&] { view->loadHTMLString("<p>back</p>", "about:blank"); }),
                ElementsAre("decide about:blank", "finish about:blank"));
}

// A page busy with a large text the player pasted (which the engine inserts slowly, a few seconds
// for a quarter of a megabyte on a busy machine, and which this page's own input handler takes two
// seconds over) is not a hung page, though it gives no picture meanwhile, and it keeps the text; a
// page that then hangs is ended as any is. A paste that nothing takes excuses nothing, however large
// the pasteboard: the player clicked the page's plain text (no field has the focus) and pressed
// Ctrl+V, and the page then hangs by its own bug: it is ended on the usual while, not on the while
// a paste of that size would have.
TEST_F(WebContentViewTest, APageBusyWithThePlayersPasteIsNotEndedAndOneThatHangsAfterItOrAfterOneNothingTookIs) {
    using engine::os::ui::KeyStroke;
    using engine::os::ui::kControlKey;
    const UnresponsiveLimit limit(1.0);
    ASSERT_NO_FATAL_FAILURE(showAndTap(
        "area.html",
        "<body style='margin:0'><textarea id='area' style='position:absolute;left:0;top:0;width:150px;height:60px'>"
        "</textarea><script>var area = document.getElementById('area');"
        "area.onfocus = function () { location.href = 'game://focused'; };"
        "area.oninput = function () {"
        "  for (var until = Date.now() + 2000; Date.now() < until;) {}"
        "  location.href = 'game://length?' + area.value.length; };"
        "</script></body>",
        "focused"));
    std::string text;
    while (text.size() < (size_t{256} << 10)) text += "line " + std::to_string(text.size()) + " of the pasted text\n";
    text.resize(size_t{256} << 10);
    engine::os::device().pasteboard = text;
    recorder.lines.clear();
    EXPECT_TRUE(view->keyPressed(KeyStroke::shortcut(U'v', kControlKey)));
    EXPECT_TRUE(heard("decide game://length?" + std::to_string(text.size()))) << testing::PrintToString(recorder.lines);
    EXPECT_FALSE(recorder.has("ended")) << testing::PrintToString(recorder.lines);
    engine::os::device().pasteboard.clear();
    view->evaluateJavaScript("setTimeout(function () { for (;;) {} }, 0);");
    EXPECT_TRUE(heard("ended", 60.0)) << testing::PrintToString(recorder.lines);

    ASSERT_NO_FATAL_FAILURE(showAndTap(
        "text.html",
        "<body style='margin:0'><p style='position:absolute;left:0;top:0;width:150px;height:60px'>plain text</p>"
        "<script>document.onclick = function () { location.href = 'game://clicked'; };"
        "document.onpaste = function () { location.href = 'game://paste'; };</script></body>",
        "clicked"));
    // Two megabytes would excuse the page for two minutes.
    engine::os::device().pasteboard = std::string(size_t{2} << 20, 'x');
    EXPECT_TRUE(view->keyPressed(KeyStroke::shortcut(U'v', kControlKey)));
    // The paste reached the page, which took nothing of it.
    ASSERT_TRUE(heard("decide game://paste")) << testing::PrintToString(recorder.lines);
    engine::os::device().pasteboard.clear();
    view->evaluateJavaScript("setTimeout(function () { for (;;) {} }, 0);");
    EXPECT_TRUE(heard("ended", 30.0)) << testing::PrintToString(recorder.lines);
}

// The pages' sandbox is checked as the first page is made, in this process: the suite's own,
// so that the engine starts here, with a stand-in for bubblewrap first on the PATH that does as the
// test says (fails as at a process limit, hangs, or runs bubblewrap). Failures by chance never turn
// the sandbox off, however many: no page opens meanwhile (what is asked of it waits, within a
// bound), and a load fails once its wait is over, saying why; a check that does not return is ended
// and made again; once one answers, pages run in the sandbox.
TEST(PagesSandboxCheckTest, PagesWaitForTheirSandboxsCheckWhichFailuresByChanceNeverTurnOff) {
    const std::string bwrap = gamehosttest::onPath("bwrap");
    if (!gamehosttest::bubblewrapWorks(bwrap)) GTEST_SKIP() << "bubblewrap makes no sandbox here";
    for (const gamehosttest::Process& p : gamehosttest::processesBelow(getpid()))
        if (p.name == "Xvfb")
            GTEST_SKIP() << "the browser engine started before this suite (run it in a process of its own)";
    viewtest::TempDir standIn;
    const std::string modeFile = standIn.path() + "/mode";
    auto setMode = [&](const char* mode) {
        std::ofstream(modeFile + ".new") << mode;
        ASSERT_EQ(std::rename((modeFile + ".new").c_str(), modeFile.c_str()), 0);
    };
    auto checks = [&] {
        std::ifstream runs(standIn.path() + "/runs");
        return static_cast<int>(
            std::count(std::istreambuf_iterator<char>(runs), std::istreambuf_iterator<char>(), '\n'));
    };
    setMode("fail");
    std::ofstream(standIn.path() + "/bwrap")
        << "#!/bin/sh\n"
        << "echo run >> '" << standIn.path() << "/runs'\n"
        << "case \"$(cat '" << modeFile << "')\" in\n"
        << "fail) echo 'bwrap: Creating new namespace failed: Resource temporarily unavailable' >&2; exit 1 ;;\n"
        << "hang) kill -STOP $$ ;;\n"
        << "*) exec '" << bwrap << "' \"$@\" ;;\n"
        << "esac\n";
    ASSERT_EQ(chmod((standIn.path() + "/bwrap").c_str(), 0700), 0);
    const char* path = std::getenv("PATH");
    setenv("PATH", (standIn.path() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);

    engine::os::RunLoop::main().clear();
    viewtest::TempDir bundle;
    os::setMainBundlePath(bundle.path() + "/");
    WebContentView::setLoadTimeoutSeconds(3);
    viewtest::Printed printed;
    Recorder recorder;
    auto view = std::make_unique<WebContentView>();
    view->setNavigationDelegate(&recorder);
    view->setFrame(engine::os::ui::Rect{0, 0, 60, 40});
    // The engine has started, and its first check failed.
    ASSERT_TRUE(viewtest::runUntil([&] { return printed.has("web view: the check of the pages' sandbox failed"); }))
        << printed.text();
    view->loadHTMLString("<p>waits</p>", "about:blank");
    // More checks than were ever made before pages went without the sandbox, and the load's wait.
    EXPECT_TRUE(viewtest::runUntil([&] { return recorder.has("fail -1001 about:blank") && checks() > 5; }))
        << testing::PrintToString(recorder.lines) << printed.text();
    EXPECT_TRUE(printed.has("web view: the check of the pages' sandbox failed (bwrap exited with status 1: bwrap: "
                            "Creating new namespace failed: Resource temporarily unavailable); it is made again, and "
                            "pages wait for it\n"))
        << printed.text();
    EXPECT_TRUE(viewtest::runUntil([&] {
        return printed.has("web view: about:blank cannot load: the pages wait for the check of their sandbox, which "
                           "failed ");
    })) << printed.text();
    EXPECT_EQ(gamehosttest::pagesSandboxed(getpid()).outside, 0);
    EXPECT_EQ(gamehosttest::pagesSandboxed(getpid()).inside, 0);
    // What is asked of a page meanwhile, every frame say, is kept within a bound.
    for (int i = 0; i < 300; ++i) view->evaluateJavaScript("window.asked = " + std::to_string(i) + ";");
    EXPECT_TRUE(viewtest::runUntil(
        [&] { return printed.has("web view: a page that waits to open keeps the last 256 things asked of it\n"); }))
        << printed.text();

    // A check that hangs: ended in a while, and made again.
    setMode("hang");
    EXPECT_TRUE(viewtest::runUntil([&] { return printed.has("(bwrap did not finish within 5 s and was ended)"); }))
        << printed.text();
    EXPECT_TRUE(viewtest::runUntil([&] {
        for (const gamehosttest::Process& p : gamehosttest::processesBelow(getpid()))
            if (p.name == "bwrap" && p.state == 'T') return false;
        return true;
    })) << "a check that hung is left";

    // The next check comes within a few seconds, well within a load's usual wait.
    setMode("work");
    WebContentView::setLoadTimeoutSeconds(60);
    recorder.lines.clear();
    view->loadHTMLString("<p>sandboxed</p>", "about:blank");
    EXPECT_TRUE(viewtest::runUntil([&] { return recorder.has("finish about:blank"); })) << printed.text();
    EXPECT_TRUE(viewtest::runUntil([&] { return printed.has("web view: the pages' sandbox works (its check made "); }))
        << printed.text();
    EXPECT_FALSE(printed.has("pages run without a sandbox")) << printed.text();
    const gamehosttest::PagesSandboxed pages = gamehosttest::pagesSandboxed(getpid());
    EXPECT_GT(pages.inside, 0);
    EXPECT_EQ(pages.outside, 0);
    view.reset();
    engine::os::RunLoop::main().clear();
}

// The process's ending holds the pages' processes still from its start: their scripts and drawing
// take none of a loaded machine's time from the rest of the ending (forty pages kept a window's run
// past its bound). Pages closed meanwhile wait for none of them, and they end with the engine. In a
// process of its own: the ending is the process's.
TEST(BrowserEngineEndingTest, PagesAreHeldStillOnceTheEndingBeginsAndEndWithTheEngine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            using engine::os::ui::BrowserEngine;
            auto pages = [] {
                std::vector<gamehosttest::Process> found;
                for (const gamehosttest::Process& p : gamehosttest::processesBelow(getpid()))
                    if (p.state != 'Z' && p.name == "WebKitWebProces") found.push_back(p);
                return found;
            };
            // The engine's ending comes first on every way out: nothing is left behind held still.
            auto end = [](int status, const char* line) {
                BrowserEngine::endIfStarted();
                std::fprintf(stderr, "%s\n", line);
                _exit(status);
            };
            viewtest::TempDir bundle;
            os::setMainBundlePath(bundle.path() + "/");
            std::vector<std::unique_ptr<WebContentView>> views;
            for (int i = 0; i < 3; ++i) {
                views.push_back(std::make_unique<WebContentView>());
                views.back()->setFrame(engine::os::ui::Rect{0, 0, 60, 30});
                views.back()->loadHTMLString("<body>0</body><script>var n = 0; setInterval(function () {"
                                             " document.body.textContent = ++n; }, 20);</script>",
                                             "");
            }
            const bool drawn = viewtest::runUntil([&] {
                return std::all_of(views.begin(), views.end(), [](const auto& v) { return v->snapshot() != nullptr; });
            });
            if (!drawn) end(2, "the pages were not drawn");
            const size_t running = pages().size();
            if (running == 0) end(3, "no page's process runs");
            BrowserEngine::endingBegins();
            auto held = [&] {
                const std::vector<gamehosttest::Process> found = pages();
                return found.size() == running &&
                       std::all_of(found.begin(), found.end(), [](const gamehosttest::Process& p) { return p.state == 'T'; });
            };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!held() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!held()) end(4, "the pages' processes still run once the ending began");
            std::fprintf(stderr, "pages held still\n");
            views.clear();
            BrowserEngine::endIfStarted();
            if (!pages().empty()) end(5, "pages' processes are left after the engine's ending");
            end(0, "pages ended");
        },
        ::testing::ExitedWithCode(0), "pages held still\n(.|\n)*pages ended\n");
}
