#include "engine/ui/WebView.h"

#include <memory>
#include <new>

#include "engine/foundation/StringUtils.h"
#include "engine/storage/FileUtils.h"
#include "engine/ui/NativeViewHost.h"
#include "os/files/PlatformFiles.h"
#include "os/ui/UserInterface.h"
#include "os/ui/WebContentView.h"

namespace engine {

namespace ui = os::ui;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text with its percent-encoding removed; false when a '%' starts no escape or the bytes it
// gives are no UTF-8.
bool removePercentEncoding(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
        *out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    std::u32string decoded;
    return StringUtils::UTF8ToUTF32(*out, decoded);
}

// A file URL of the bundle's resource directory joined with `base` (a relative URL, as it is).
std::string bundleBaseURL(const std::string& base) {
    std::string url = ui::WebContentView::fileURLOfPath(::os::mainBundleResourcePath());
    if (!base.empty()) url += base.front() == '/' ? base.substr(1) : base;
    return url;
}

}  // namespace

// The platform side of a web view: it owns the system web view (made on first need and laid over
// the GL view) and is its navigation and UI delegate.
class UIWebViewWrapper final : public ui::WebNavigationDelegate, public ui::WebUIDelegate {
public:
    using Callback = std::function<void(const std::string&)>;

    ~UIWebViewWrapper() override {
        if (!_uiWebView) return;
        _uiWebView->setUIDelegate(nullptr);
        _uiWebView->setNavigationDelegate(nullptr);
        _uiWebView->removeFromSuperview();
        _uiWebView.reset();
        _jsScheme.clear();
    }

    std::function<bool(const std::string&)> shouldStartLoading;
    Callback didFinishLoading;
    Callback didFailLoading;
    Callback onJsCallback;

    void setupWebView() {
        if (!_uiWebView) {
            _uiWebView.reset(new ui::WebContentView());
            _uiWebView->setContentScaleFactor(nativeViewScale());
            _uiWebView->setUIDelegate(this);
            _uiWebView->setNavigationDelegate(this);
        }
        if (!_uiWebView->superview())
            if (ui::View* parent = nativeViewParent()) parent->addSubview(_uiWebView.get());
    }

    void setJavascriptInterfaceScheme(const std::string& scheme) { _jsScheme = scheme; }

    void setFrame(float x, float y, float width, float height) {
        if (!_uiWebView) setupWebView();
        const ui::Rect frame{x, y, width, height};
        if (_uiWebView->frame() != frame) _uiWebView->setFrame(frame);
    }

    void loadData(const std::string& bytes, const std::string& mimeType, const std::string& encoding,
                  const std::string& baseURL) {
        if (!_uiWebView) setupWebView();  // as its sister loads do
        _uiWebView->loadData(bytes, mimeType, encoding, bundleBaseURL(baseURL));
    }
    void loadHTMLString(const std::string& html, const std::string& baseURL) {
        if (!_uiWebView) setupWebView();
        _uiWebView->loadHTMLString(html, bundleBaseURL(baseURL));
    }
    void loadUrl(const std::string& url) {
        if (!_uiWebView) setupWebView();
        _uiWebView->loadRequest(url);
    }
    void loadFile(const std::string& path) {
        if (!_uiWebView) setupWebView();
        _uiWebView->loadFileURL(path);
    }
    void stopLoading() {
        if (_uiWebView) _uiWebView->stopLoading();
    }
    void reload() {
        if (_uiWebView) _uiWebView->reload();
    }
    bool canGoBack() const { return _uiWebView && _uiWebView->canGoBack(); }
    bool canGoForward() const { return _uiWebView && _uiWebView->canGoForward(); }
    void goBack() {
        if (_uiWebView) _uiWebView->goBack();
    }
    void goForward() {
        if (_uiWebView) _uiWebView->goForward();
    }
    void evaluateJS(const std::string& script) {
        if (!_uiWebView) setupWebView();
        _uiWebView->evaluateJavaScript(script);
    }
    void setScalesPageToFit(bool) {}
    void setVisible(bool visible) {
        if (_uiWebView) _uiWebView->setHidden(!visible);
    }
    void setBounces(bool bounces) {
        if (_uiWebView) _uiWebView->setBounces(bounces);
    }
    void setBackgroundTransparent(bool transparent) {
        if (!_uiWebView) setupWebView();
        _uiWebView->setOpaque(!transparent);
        _uiWebView->setBackgroundColor(transparent ? ui::Color::clear() : ui::Color::white());
    }

    void decidePolicyForNavigationAction(ui::WebContentView&, const ui::NavigationAction& action,
                                         std::function<void(ui::NavigationPolicy)> decisionHandler) override {
        const std::string& url = action.url;
        // A URL whose percent-encoding does not decode is still put to the veto, as it is.
        std::string decoded;
        const std::string& text = removePercentEncoding(url, &decoded) ? decoded : url;
        if (!_jsScheme.empty() && ui::WebContentView::schemeOf(url) == _jsScheme) {
            if (onJsCallback) onJsCallback(text);
            decisionHandler(ui::NavigationPolicy::Cancel);
            return;
        }
        const bool allow = !shouldStartLoading || shouldStartLoading(text);
        decisionHandler(allow ? ui::NavigationPolicy::Allow : ui::NavigationPolicy::Cancel);
    }

    void didFinishNavigation(ui::WebContentView& view) override {
        if (didFinishLoading) didFinishLoading(view.URL());
    }

    void didFailProvisionalNavigation(ui::WebContentView&, const ui::NavigationError& error) override {
        if (didFailLoading && !error.failingURL.empty()) didFailLoading(error.failingURL);
    }

    // The page's alert: its message as the title and one button, "Ok", which answers the page. No
    // one is there to press it on this host, so it is pressed as soon as the alert is shown.
    void runJavaScriptAlertPanel(ui::WebContentView&, const std::string& message,
                                 std::function<void()> completionHandler) override {
        ui::showAlert(ui::Alert{message, std::string(), {"Ok"}, this});
        completionHandler();
    }

private:
    std::unique_ptr<ui::WebContentView> _uiWebView;
    std::string _jsScheme;
};

// Connects the engine's web view to the platform wrapper.
class WebViewImpl {
public:
    explicit WebViewImpl(WebView* webView) : _wrapper(new UIWebViewWrapper()), _webView(webView) {
        _wrapper->shouldStartLoading = [this](const std::string& url) {
            WebView::ShouldStartLoading callback = _webView->getOnShouldStartLoading();
            return callback ? callback(_webView, url) : true;
        };
        _wrapper->didFinishLoading = [this](const std::string& url) {
            if (WebView::Callback callback = _webView->getOnDidFinishLoading()) callback(_webView, url);
        };
        _wrapper->didFailLoading = [this](const std::string& url) {
            if (WebView::Callback callback = _webView->getOnDidFailLoading()) callback(_webView, url);
        };
        _wrapper->onJsCallback = [this](const std::string& url) {
            if (WebView::Callback callback = _webView->getOnJSCallback()) callback(_webView, url);
        };
    }
    virtual ~WebViewImpl() = default;

    virtual void setVisible(bool visible) { _wrapper->setVisible(visible); }
    virtual void setFrame(float x, float y, float width, float height) {
        const float scale = nativeViewScale();
        _wrapper->setFrame(x / scale, y / scale, width / scale, height / scale);
    }

    UIWebViewWrapper& wrapper() { return *_wrapper; }

private:
    std::unique_ptr<UIWebViewWrapper> _wrapper;
    WebView* _webView;
};

WebView* WebView::create() {
    auto* view = new (std::nothrow) WebView();
    if (view) view->autorelease();
    return view;
}

WebView::WebView() : _impl(new WebViewImpl(this)) {}

WebView::~WebView() { delete _impl; }

void WebView::setVisible(bool visible) { _impl->setVisible(visible); }
void WebView::setFrame(float x, float y, float width, float height) { _impl->setFrame(x, y, width, height); }
void WebView::setBackgroundTransparent(bool transparent) { _impl->wrapper().setBackgroundTransparent(transparent); }
void WebView::setJavascriptInterfaceScheme(const std::string& scheme) {
    _impl->wrapper().setJavascriptInterfaceScheme(scheme);
}

void WebView::loadData(const Data& data, const std::string& mimeType, const std::string& encoding,
                       const std::string& baseURL) {
    const std::string bytes(reinterpret_cast<const char*>(data.getBytes()),
                            data.getBytes() ? static_cast<size_t>(data.getSize()) : 0);
    _impl->wrapper().loadData(bytes, mimeType, encoding, baseURL);
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    _impl->wrapper().loadHTMLString(html, baseURL);
}
void WebView::loadURL(const std::string& url) { _impl->wrapper().loadUrl(url); }
void WebView::loadFile(const std::string& fileName) {
    FileUtils* files = FileUtils::getInstance();
    _impl->wrapper().loadFile(files ? files->fullPathForFilename(fileName) : std::string());
}
void WebView::stopLoading() { _impl->wrapper().stopLoading(); }
void WebView::reload() { _impl->wrapper().reload(); }
bool WebView::canGoBack() { return _impl->wrapper().canGoBack(); }
bool WebView::canGoForward() { return _impl->wrapper().canGoForward(); }
void WebView::goBack() { _impl->wrapper().goBack(); }
void WebView::goForward() { _impl->wrapper().goForward(); }
void WebView::evaluateJS(const std::string& js) { _impl->wrapper().evaluateJS(js); }
void WebView::setScalesPageToFit(bool scalesPageToFit) { _impl->wrapper().setScalesPageToFit(scalesPageToFit); }
void WebView::setBounces(bool bounces) { _impl->wrapper().setBounces(bounces); }

}  // namespace engine
