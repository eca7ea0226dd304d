#pragma once

// Web content in a native web view laid over the GL view, at a rectangle scripts give in pixels.
// Scripts load a URL, a bundle file, an HTML string or raw data, navigate, evaluate script text in
// the page, and hear of navigations through four callbacks: should-start-loading (may veto),
// did-finish-loading, did-fail-loading, and the JavaScript callback through which a page calls
// the game by navigating to a URL of the JavaScript-interface scheme. Main thread only.

#include <functional>
#include <string>

#include "engine/foundation/Data.h"
#include "engine/foundation/Ref.h"

namespace engine {

class WebView;
class WebViewImpl;

class WebView : public Ref {
public:
    using ShouldStartLoading = std::function<bool(WebView*, const std::string&)>;
    using Callback = std::function<void(WebView*, const std::string&)>;

    // A new web view, autoreleased; null when it cannot be made.
    static WebView* create();

    WebView();
    ~WebView() override;

    virtual void setVisible(bool visible);
    // The rectangle in pixels.
    virtual void setFrame(float x, float y, float width, float height);
    virtual void setBackgroundTransparent(bool transparent);

    // The scheme (without ':') of the URLs through which pages call the JavaScript callback.
    void setJavascriptInterfaceScheme(const std::string& scheme);
    // Bytes with their MIME type and text encoding, standing at `baseURL` inside the bundle.
    void loadData(const Data& data, const std::string& mimeType, const std::string& encoding,
                  const std::string& baseURL);
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    void loadURL(const std::string& url);
    // A file found through the search paths.
    void loadFile(const std::string& fileName);
    void stopLoading();
    void reload();
    bool canGoBack();
    bool canGoForward();
    void goBack();
    void goForward();
    // Script text run in the page; the result is not collected.
    void evaluateJS(const std::string& js);
    // Has no effect on this platform.
    void setScalesPageToFit(bool scalesPageToFit);
    void setBounces(bool bounces);

    void setOnShouldStartLoading(const ShouldStartLoading& callback) { _onShouldStartLoading = callback; }
    void setOnDidFinishLoading(const Callback& callback) { _onDidFinishLoading = callback; }
    void setOnDidFailLoading(const Callback& callback) { _onDidFailLoading = callback; }
    void setOnJSCallback(const Callback& callback) { _onJSCallback = callback; }
    ShouldStartLoading getOnShouldStartLoading() const { return _onShouldStartLoading; }
    Callback getOnDidFinishLoading() const { return _onDidFinishLoading; }
    Callback getOnDidFailLoading() const { return _onDidFailLoading; }
    Callback getOnJSCallback() const { return _onJSCallback; }

private:
    ShouldStartLoading _onShouldStartLoading;
    Callback _onDidFinishLoading;
    Callback _onDidFailLoading;
    Callback _onJSCallback;
    WebViewImpl* _impl;
};

}  // namespace engine
