// The platform's web view: navigations put to the delegate, then finished or failed as the Python
// server on 127.0.0.1 (or the disk) answers, with TLS verified against the trust store; the
// back-forward list, reload, stop, a newer navigation replacing an older one, frames inside the
// page, and page alerts.

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "os/net/TrustStore.h"
#include "os/runloop/RunLoop.h"
#include "os/ui/WebContentView.h"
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
// "fail <code> <failing url>", "alert <message>". Decisions follow `policy` unless held.
class Recorder : public engine::os::ui::WebNavigationDelegate, public engine::os::ui::WebUIDelegate {
public:
    std::vector<std::string> lines;
    std::function<NavigationPolicy(const NavigationAction&)> policy = [](const NavigationAction&) {
        return NavigationPolicy::Allow;
    };
    std::vector<NavigationAction> actions;
    std::function<void(NavigationPolicy)> held;  // set when a decision is held back
    bool holdDecisions = false;

    void decidePolicyForNavigationAction(WebContentView&, const NavigationAction& action,
                                         std::function<void(NavigationPolicy)> handler) override {
        actions.push_back(action);
        lines.push_back("decide " + action.url + (action.mainFrame ? "" : " (frame)"));
        if (holdDecisions) held = handler;
        else handler(policy(action));
    }
    void didFinishNavigation(WebContentView& view) override { lines.push_back("finish " + view.URL()); }
    void didFailProvisionalNavigation(WebContentView&, const NavigationError& error) override {
        lines.push_back("fail " + std::to_string(error.code) + " " + error.failingURL);
    }
    void runJavaScriptAlertPanel(WebContentView&, const std::string& message, bool,
                                 std::function<void()> completion) override {
        lines.push_back("alert " + message);
        completion();
    }
    // Waits for the navigation to end (a finish or a failure after the last decision).
    bool settled(WebContentView& view) {
        return viewtest::runUntil([&] { return !view.isLoading() && engine::os::RunLoop::main().pendingCount() == 0; });
    }
};

class WebContentViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::os::RunLoop::main().clear();
        view.setNavigationDelegate(&recorder);
        view.setUIDelegate(&recorder);
    }
    void TearDown() override {
        engine::os::RunLoop::main().clear();
        engine::os::net::TrustStore::shared().setExtraCaFile("", nullptr);
    }
    std::vector<std::string> load(const std::function<void()>& start) {
        recorder.lines.clear();
        start();
        EXPECT_TRUE(recorder.settled(view));
        return recorder.lines;
    }
    Recorder recorder;
    WebContentView view;
};

}  // namespace

TEST_F(WebContentViewTest, NavigationsFinishOrFailAsTheServerAnswers) {
    viewtest::TempDir dir;
    nettest::TestCertificates certificates(dir.path());
    ASSERT_TRUE(certificates.ok());
    nettest::TestServer http;
    nettest::TestServer https(certificates.pem("server"), certificates.key("server"));
    ASSERT_GT(http.port(), 0);
    ASSERT_GT(https.port(), 0);
    const std::string page = dir.path() + "/page one.html";
    std::ofstream(page) << "<p>one</p>";
    const std::string refused = "http://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/";
    const std::string redirect = http.url("/redirect?to=/file/5");

    struct Case {
        const char* name;
        std::function<void()> start;
        std::vector<std::string> lines;
        int status;  // of the committed page (-1: none committed)
    } cases[] = {
        {"200", [&] { view.loadRequest(http.url("/file/10")); },
         {"decide " + http.url("/file/10"), "finish " + http.url("/file/10")}, 200},
        {"404 is a page too", [&] { view.loadRequest(http.url("/status/404")); },
         {"decide " + http.url("/status/404"), "finish " + http.url("/status/404")}, 404},
        {"a redirect ends at its target", [&] { view.loadRequest(redirect); },
         {"decide " + redirect, "finish " + http.url("/file/5")}, 200},
        {"nobody listening", [&] { view.loadRequest(refused); }, {"decide " + refused, "fail -1004 " + refused}, -1},
        {"https from a CA nobody trusts", [&] { view.loadRequest(https.https("/file/3")); },
         {"decide " + https.https("/file/3"), "fail -1202 " + https.https("/file/3")}, -1},
        {"a file", [&] { view.loadFileURL(page); },
         {"decide file://" + dir.path() + "/page%20one.html", "finish file://" + dir.path() + "/page%20one.html"}, 0},
        {"a missing file", [&] { view.loadFileURL(dir.path() + "/none.html"); },
         {"decide file://" + dir.path() + "/none.html", "fail -1100 file://" + dir.path() + "/none.html"}, -1},
        {"HTML text", [&] { view.loadHTMLString("<b>hi</b>", "file:///base/"); },
         {"decide file:///base/", "finish file:///base/"}, 0},
        {"a scheme nothing loads", [&] { view.loadRequest("gopher://127.0.0.1/x"); },
         {"decide gopher://127.0.0.1/x", "fail -1002 gopher://127.0.0.1/x"}, -1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WebContentView::Page before = view.page();
        EXPECT_EQ(load(c.start), c.lines);
        if (c.status >= 0) {
            EXPECT_EQ(view.page().statusCode, c.status);
        } else {
            EXPECT_EQ(view.URL(), before.url);  // a failure commits nothing
        }
    }

    load([&] { view.loadRequest(http.url("/file/10")); });
    const nettest::Bytes served = nettest::pattern(0, 10);
    EXPECT_EQ(view.page().content, std::string(served.begin(), served.end()));
    load([&] { view.loadFileURL(page); });
    EXPECT_EQ(view.page().content, "<p>one</p>");
    EXPECT_EQ(view.page().mimeType, "text/html");

    // Once the CA is trusted, the same https page loads.
    ASSERT_TRUE(engine::os::net::TrustStore::shared().setExtraCaFile(certificates.pem("ca1"), nullptr));
    EXPECT_THAT(load([&] { view.loadRequest(https.https("/file/3")); }),
                ElementsAre("decide " + https.https("/file/3"), "finish " + https.https("/file/3")));
}

TEST_F(WebContentViewTest, HistoryDecisionsStopAndFrames) {
    const auto a = [&] { view.loadHTMLString("a", "about:a"); };
    EXPECT_FALSE(view.canGoBack());
    load(a);
    load([&] { view.loadHTMLString("b", "about:b"); });
    load([&] { view.loadHTMLString("c", "about:c"); });
    EXPECT_TRUE(view.canGoBack());
    EXPECT_FALSE(view.canGoForward());
    EXPECT_THAT(load([&] { view.goBack(); }), ElementsAre("decide about:b", "finish about:b"));
    EXPECT_EQ(recorder.actions.back().type, NavigationType::BackForward);
    EXPECT_THAT(load([&] { view.goBack(); }), ElementsAre("decide about:a", "finish about:a"));
    EXPECT_FALSE(view.canGoBack());
    EXPECT_TRUE(view.canGoForward());
    EXPECT_THAT(load([&] { view.reload(); }), ElementsAre("decide about:a", "finish about:a"));
    EXPECT_EQ(recorder.actions.back().type, NavigationType::Reload);
    // A new page drops what lay ahead.
    load([&] { view.loadHTMLString("d", "about:d"); });
    EXPECT_FALSE(view.canGoForward());
    EXPECT_EQ(view.page().content, "d");

    // A cancelled navigation loads nothing; a page's own navigation is a link.
    recorder.policy = [](const NavigationAction& action) {
        return action.url.find("no") == std::string::npos ? NavigationPolicy::Allow : NavigationPolicy::Cancel;
    };
    EXPECT_THAT(load([&] { view.pageNavigates("about:no"); }), ElementsAre("decide about:no"));
    EXPECT_EQ(recorder.actions.back().type, NavigationType::LinkActivated);
    EXPECT_EQ(view.URL(), "about:d");
    // Frames inside the page are decided and nothing more.
    EXPECT_THAT(load([&] { view.pageNavigates("about:blank", false); }), ElementsAre("decide about:blank (frame)"));
    EXPECT_EQ(view.URL(), "about:d");

    // A newer navigation replaces one still waiting for its decision; stop ends one without a word.
    recorder.holdDecisions = true;
    recorder.lines.clear();
    view.loadHTMLString("e", "about:e");
    viewtest::runUntil([&] { return recorder.held != nullptr; });
    std::function<void(NavigationPolicy)> stale = recorder.held;
    recorder.held = nullptr;
    view.loadHTMLString("f", "about:f");
    viewtest::runUntil([&] { return recorder.held != nullptr; });
    stale(NavigationPolicy::Allow);
    recorder.held(NavigationPolicy::Allow);
    EXPECT_TRUE(recorder.settled(view));
    EXPECT_THAT(recorder.lines, ElementsAre("decide about:e", "decide about:f", "finish about:f"));
    recorder.holdDecisions = false;
    recorder.lines.clear();
    view.loadHTMLString("g", "about:g");
    view.stopLoading();
    EXPECT_FALSE(view.isLoading());
    viewtest::runFor(0.05);
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_EQ(view.URL(), "about:f");

    // Alerts reach the UI delegate; the page goes on once it is dismissed.
    bool dismissed = false;
    view.pageAlerts("hello", true, [&] { dismissed = true; });
    EXPECT_THAT(recorder.lines, ElementsAre("alert hello"));
    EXPECT_TRUE(dismissed);
}

TEST_F(WebContentViewTest, AViewGoneWhileItLoadsHearsNothingMore) {
    nettest::TestServer http;
    ASSERT_GT(http.port(), 0);
    Recorder other;
    {
        WebContentView doomed;
        doomed.setNavigationDelegate(&other);
        doomed.loadRequest(http.url("/stall/1000"));
        viewtest::runUntil([&] { return !other.lines.empty(); });  // decided; the transfer runs
    }
    viewtest::runFor(0.2);
    EXPECT_THAT(other.lines, ElementsAre("decide " + http.url("/stall/1000")));
}
