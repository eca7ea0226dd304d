#pragma once

// The platform's web view, on WebKitGTK (see BrowserEngine): pages are loaded, laid out and run by
// a real browser engine, and the view shows the engine's snapshots of them.
//
// Each navigation of the page (a load asked here, a link, a script setting a location, a frame,
// a form, history) is first put to the navigation delegate; an allowed one loads; a started one
// either finishes (the page is committed: its URL becomes the view's URL and joins the
// back-forward list) or fails, with an error that carries the failing URL, once: also when a stop,
// a load asked here or the page's navigation elsewhere cuts it short. A navigation of the page that
// the delegate turns away (the game's scheme) leaves the one under way going on.
// An HTTP error status is a page like any other: it finishes. A page's alert goes to the UI
// delegate, and the page waits until the delegate's completion runs; confirm and prompt dialogs are
// declined at once (false and null), each with a log line of the question. A page whose process
// stops answering has it ended (logged); when the page's process ends (so ended, crashed, or died
// as it started), the navigation delegate hears that it ended, and a navigation under way fails.
// A page waiting for the answer to its alert is not counted as not answering, however long the
// answer takes. When the page's process ends, or the view goes, while its alert waits, the alert's
// completion answers nothing. As many pages are open at once as the engine runs
// (BrowserEngine::pageLimit), each from its view's making: a view beyond them has none, and its
// loads fail (with a log line) until one of the others went.
//
// What a person gives the view reaches the page as the engine's own input events: a tap (a finger
// that begins and ends without moving away) is a click at that point, and makes the view the first
// responder; a finger that moves on, and the wheel, scroll the page; the first responder's text,
// input-method composition, and keys with their modifiers go to what has the page's focus (a form
// field), which selects, copies and pastes as in a browser: the pages' clipboard is the general
// pasteboard (a paste key takes the pasteboard's text, what a page copies goes to the pasteboard).
// Text as short as a person types at once is typed a key a character; longer text goes in as text,
// in pieces, at about a paste's rate, with no key events. What is given reaches the page in order.
// Every navigation a click starts goes to the navigation delegate like any other.
// A select's list of options and the choosers of file and colour inputs show through the pages'
// popup host (see PagePopups), as the phone's web view shows its pickers.
//
// The page lays out in points (its frame) and is drawn at the content scale; while the view is
// shown, its picture is taken again whenever the page may have changed (after a load, a script,
// a resize, and a few times a second), and kept only when its pixels changed. Delegates are called
// on the main run loop; every call here returns at once (the engine works on its own thread).
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/ui/View.h"

namespace engine {
namespace os {
namespace ui {

class PagePopups;
class WebContentView;
class WebPage;

enum class NavigationType { LinkActivated, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

// A navigation as its decision sees it.
struct NavigationAction {
    std::string url;  // the request's URL as the engine parsed it (scheme in lower case)
    NavigationType type = NavigationType::Other;
};

enum class NavigationPolicy { Cancel, Allow };

// Why a navigation failed, with the phone's error codes where one fits: -1 unknown, -1001 timed
// out, -1002 unsupported URL, -1003 host not found, -1004 cannot connect, -1100 file does not exist,
// -1102 no permission to read the file, -1202 server certificate untrusted, 102 frame load
// interrupted (the answer is nothing a page shows; it is not downloaded either), 103 a port the
// browser never connects to, 2 the page's process ended before the navigation did (whether or not
// its page was committed: every navigation finishes or fails), -999 cancelled (a stop or a load
// asked here, or the page's own navigation, took its place).
struct NavigationError {
    int code = -1;
    std::string description;
    std::string failingURL;  // empty when the error names none
};

class WebNavigationDelegate {
public:
    virtual ~WebNavigationDelegate() = default;
    // Answer through `decisionHandler`, once, now or later; without an answer the navigation waits.
    virtual void decidePolicyForNavigationAction(WebContentView& view, const NavigationAction& action,
                                                 std::function<void(NavigationPolicy)> decisionHandler) {
        decisionHandler(NavigationPolicy::Allow);
    }
    // A local file (a file URL) that the page, or a frame of it, loads other than by navigating
    // (a script, a picture, a style sheet, a script's request...), and the target of every redirect
    // of such a load; `pageURL` is the page's own. Answer now; true loads it.
    virtual bool shouldLoadLocalResource(WebContentView& view, const std::string& url, const std::string& pageURL) {
        return true;
    }
    virtual void didFinishNavigation(WebContentView& view) {}
    virtual void didFailProvisionalNavigation(WebContentView& view, const NavigationError& error) {}
    // The page's process ended (it crashed, or it stopped answering and was ended).
    virtual void webContentProcessDidTerminate(WebContentView& view) {}
};

class WebUIDelegate {
public:
    virtual ~WebUIDelegate() = default;
    // The page raised an alert; the page waits until `completionHandler` runs.
    virtual void runJavaScriptAlertPanel(WebContentView& view, const std::string& message,
                                         std::function<void()> completionHandler) {
        completionHandler();
    }
};

class WebContentView : public View {
public:
    // `picturesPaused`: made while the app is paused (see setPicturesPaused), its page starts hidden.
    explicit WebContentView(bool picturesPaused = false);
    // Closes the page; no delegate is called afterwards.
    ~WebContentView() override;

    // Not owned; null: none.
    void setNavigationDelegate(WebNavigationDelegate* delegate) { _navigationDelegate = delegate; }
    WebNavigationDelegate* navigationDelegate() const { return _navigationDelegate; }
    void setUIDelegate(WebUIDelegate* delegate) { _uiDelegate = delegate; }
    WebUIDelegate* uiDelegate() const { return _uiDelegate; }

    // A request for the URL (http(s) from the network, file URLs from the disk, and whatever else
    // the engine loads).
    void loadRequest(const std::string& url);
    // The file URL of `path`.
    void loadFileURL(const std::string& path);
    // Text or bytes as the page, standing at `baseURL` ("about:blank" when empty).
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    void loadData(const std::string& bytes, const std::string& mimeType, const std::string& textEncoding,
                  const std::string& baseURL);
    // Ends the navigation in progress: it fails as cancelled, as one does that a load asked here
    // takes the place of.
    void stopLoading();
    void reload();
    // As the engine last told (before any answer: false).
    bool canGoBack() const { return _canGoBack; }
    bool canGoForward() const { return _canGoForward; }
    void goBack();
    void goForward();
    bool isLoading() const { return _loading; }

    // Runs the script in the page; the result is not collected.
    void evaluateJavaScript(const std::string& script);

    // The URL of the committed page; empty before the first.
    const std::string& URL() const { return _url; }
    bool bounces() const { return _bounces; }
    void setBounces(bool bounces) { _bounces = bounces; }

    // While the pictures are paused (the app draws no frame, its window minimised or in the
    // background) no picture of the page is taken, as while the view is hidden, and the page is
    // hidden as far as it can tell, as a browser's hidden tab is: its visibility is "hidden" (with
    // its visibilitychange event), it gets no animation frames (its animations stand still) and
    // its timers may be slowed; its loads, scripts and alerts go on. Once they go on, the page is
    // visible again and a picture is taken at once, and again a few times a second while it shows.
    void setPicturesPaused(bool paused);
    bool picturesPaused() const { return _picturesPaused; }

    // Pixels per point the page is drawn at (1 until set).
    void setContentScaleFactor(float scale);
    float contentScaleFactor() const { return _scale; }

    // Input, in the view's own points.
    bool takesTouches() const override { return true; }
    void touchBegan(const ViewTouch& touch) override;
    void touchMoved(const ViewTouch& touch) override;
    void touchEnded(const ViewTouch& touch) override;
    void touchCancelled(const ViewTouch& touch) override;
    bool scrollBy(float x, float y, float deltaX, float deltaY) override;
    bool insertText(const std::string& text) override;
    bool setMarkedText(const std::string& text) override;
    bool unmarkText() override;
    bool keyPressed(const KeyStroke& press) override;
    bool canBecomeFirstResponder() const override { return true; }
    bool wantsKeyboard() const override { return true; }

    void setFrame(const Rect& frame) override;
    void setHidden(bool hidden) override;
    // A view that is not opaque lets the game show where the page draws no background.
    void setOpaque(bool opaque) override;

    // The page's picture as last taken (null before the first), `frame` large.
    ViewContents contents(float scale) override;
    std::shared_ptr<const Picture> snapshot() const { return _snapshot; }
    // Pictures taken that differed from the one before.
    uint64_t snapshotCount() const { return _snapshotCount; }
    // A picture asked of the engine has not come back yet.
    bool contentsPending() const override { return _snapshotsAnswered != _snapshotsAsked; }

    // How long a shown page may keep its picture waiting (or the engine's word that it answers
    // again) before its process counts as no longer answering and is ended (10 s unless set); the
    // time its alert waits for an answer does not count. Any thread.
    static void setUnresponsiveSeconds(double seconds);
    // How long a navigation may go without an answer (from its start until its page is committed)
    // before it fails as timed out (60 s unless set). Any thread.
    static void setLoadTimeoutSeconds(double seconds);

    // The scheme of a URL in lower case ("" when it has none).
    static std::string schemeOf(const std::string& url);
    // The file URL of a path (percent-encoded; a relative path is taken from the working directory).
    static std::string fileURLOfPath(const std::string& path);

private:
    friend class WebPage;
    struct Token;

    // Sends the page's size, scale, visibility and transparency to the engine.
    void sendLayout();
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;
    // Sends `work` to the page; a load that cannot even start (no engine) fails with `url`.
    void sendLoad(std::function<void(WebPage&)> work, const std::string& url);

    // From the engine (on the main run loop).
    void decide(uint64_t decision, const NavigationAction& action);
    void alert(uint64_t dialog, const std::string& message);

    WebNavigationDelegate* _navigationDelegate = nullptr;
    WebUIDelegate* _uiDelegate = nullptr;
    std::shared_ptr<Token> _token;  // how the engine's answers find the view
    uint64_t _pageId = 0;           // the engine's page (0 until known)
    std::shared_ptr<PagePopups> _popups;  // what the page shows over itself (see PagePopups)
    std::shared_ptr<WebPage> _page;  // lives on the engine's thread
    std::string _url;
    bool _loading = false;
    bool _canGoBack = false;
    bool _canGoForward = false;
    bool _bounces = true;
    bool _picturesPaused = false;
    float _scale = 1.0f;
    std::shared_ptr<const Picture> _snapshot;
    uint64_t _snapshotCount = 0;
    // The finger on the page (-1: none), where it began and was last, and whether it scrolls.
    int _finger = -1;
    ViewTouch _touchStart;
    ViewTouch _touchLast;
    bool _scrolling = false;
    std::string _markedText;  // the composition shown in the page
    uint64_t _snapshotsAsked = 0;     // pictures the engine was asked for...
    uint64_t _snapshotsAnswered = 0;  // ...and those it answered (with a picture or without)
};

}  // namespace ui
}  // namespace os
}  // namespace engine
