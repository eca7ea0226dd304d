#pragma once

// The platform's web view, standing in for the phone's. There is no browser engine here: the view
// keeps what it was asked to load and to evaluate, and loads http(s) URLs for real with libcurl
// (TLS verified against the platform trust store, http and https only, redirects followed), so its
// navigation delegate hears that a navigation finished or failed as the server answered. A page
// that was loaded is never laid out, run or shown: what the page would do (follow a link, navigate
// a frame, raise an alert) the tests do through pageNavigates and pageAlerts.
//
// Each navigation is first put to the navigation delegate for a decision; an allowed one starts
// loading; a started one either finishes (the page is committed: its URL becomes the view's URL
// and joins the back-forward list) or fails before it is committed, with an error that carries the
// failing URL. As on the phone, an HTTP error status is a page like any other: it finishes.
// Delegates are called on the main run loop, after the call that started the navigation returned.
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

class WebContentView;

enum class NavigationType { LinkActivated, BackForward, Reload, Other };

// A navigation as its decision sees it.
struct NavigationAction {
    std::string url;  // the request's URL as text
    NavigationType type = NavigationType::Other;
    bool mainFrame = true;  // false: a frame inside the page
};

enum class NavigationPolicy { Cancel, Allow };

// Why a navigation failed, with the phone's error codes: -1 unknown, -1001 timed out, -1002
// unsupported URL, -1003 host not found, -1004 cannot connect, -1007 too many redirects,
// -1100 file does not exist, -1202 server certificate untrusted.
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
    virtual void didFinishNavigation(WebContentView& view) {}
    virtual void didFailProvisionalNavigation(WebContentView& view, const NavigationError& error) {}
};

class WebUIDelegate {
public:
    virtual ~WebUIDelegate() = default;
    // The page raised an alert; the page waits until `completionHandler` runs.
    virtual void runJavaScriptAlertPanel(WebContentView& view, const std::string& message, bool mainFrame,
                                         std::function<void()> completionHandler) {
        completionHandler();
    }
};

class WebContentView : public View {
public:
    // What a committed page holds.
    struct Page {
        std::string url;
        int statusCode = 0;  // the HTTP status; 0 for pages that came from no server
        std::string mimeType;
        std::string textEncoding;
        std::string content;  // the bytes received (at most kMaxContentBytes of them)
    };
    static constexpr size_t kMaxContentBytes = 8 * 1024 * 1024;

    WebContentView();
    // Stops what loads; no delegate is called afterwards.
    ~WebContentView() override;

    // Not owned; null: none.
    void setNavigationDelegate(WebNavigationDelegate* delegate) { _navigationDelegate = delegate; }
    WebNavigationDelegate* navigationDelegate() const { return _navigationDelegate; }
    void setUIDelegate(WebUIDelegate* delegate) { _uiDelegate = delegate; }
    WebUIDelegate* uiDelegate() const { return _uiDelegate; }

    // A request for the URL: http(s) from the network, file URLs from the disk, "about:" URLs as
    // empty pages; anything else fails as an unsupported URL. The scheme of a URL is taken in lower
    // case, as the platform's URL parsing does.
    void loadRequest(const std::string& url);
    // The file URL of `path`.
    void loadFileURL(const std::string& path);
    // Text or bytes as the page, standing at `baseURL` ("about:blank" when empty).
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    void loadData(const std::string& bytes, const std::string& mimeType, const std::string& textEncoding,
                  const std::string& baseURL);
    // Ends the navigation in progress without a word.
    void stopLoading();
    void reload();
    bool canGoBack() const;
    bool canGoForward() const;
    void goBack();
    void goForward();
    bool isLoading() const { return _loading; }

    // Kept in order; nothing runs them.
    void evaluateJavaScript(const std::string& script);
    const std::vector<std::string>& evaluatedScripts() const { return _evaluatedScripts; }

    // The URL of the committed page; empty before the first.
    const std::string& URL() const { return _page.url; }
    const Page& page() const { return _page; }
    bool bounces() const { return _bounces; }
    void setBounces(bool bounces) { _bounces = bounces; }

    // What the page does: navigates (a link, a script setting a location, a frame inside the page)
    // and raises an alert. Tests act as the page through these.
    void pageNavigates(const std::string& url, bool mainFrame = true);
    void pageAlerts(const std::string& message, bool mainFrame, std::function<void()> dismissed);

    // How long a load may wait for the network without a byte (seconds). Loads started afterwards
    // use it.
    static void setNetworkTimeout(double seconds);

    // The scheme of a URL in lower case ("" when it has none).
    static std::string schemeOf(const std::string& url);

private:
    struct Source;
    struct Token;

    // Puts a navigation to the delegate and, when allowed, loads it.
    void navigate(const Source& source, NavigationType type, bool mainFrame, int historyIndex);
    void startLoading(const Source& source, uint64_t navigation, int historyIndex);
    void commit(uint64_t navigation, const Source& source, int historyIndex, Page page);
    void fail(uint64_t navigation, NavigationError error);

    WebNavigationDelegate* _navigationDelegate = nullptr;
    WebUIDelegate* _uiDelegate = nullptr;
    std::shared_ptr<Token> _token;  // what pending work finds the view through
    uint64_t _navigation = 0;       // the navigation in progress (0: none)
    uint64_t _nextNavigation = 1;
    uint64_t _transfer = 0;         // its network transfer (0: none)
    bool _loading = false;
    Page _page;
    std::vector<Source> _history;
    int _historyIndex = -1;
    std::vector<std::string> _evaluatedScripts;
    bool _bounces = true;
};

}  // namespace ui
}  // namespace os
}  // namespace engine
