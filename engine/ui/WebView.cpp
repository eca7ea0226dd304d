#include "engine/ui/WebView.h"

#include <cctype>
#include <memory>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/foundation/StringUtils.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/storage/FileSandbox.h"
#include "engine/storage/FileUtils.h"
#include "engine/storage/UrlParser.h"
#include "engine/ui/NativeViewHost.h"
#include "os/files/PlatformFiles.h"
#include "os/settings/SettingsFile.h"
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

// The URL a base URL text stands for: an absolute URL as it is, other text relative to the file URL
// of the bundle's resource directory (resolved as the browser resolves it).
std::string bundleBaseURL(const std::string& base) {
    const std::string bundle = ui::WebContentView::fileURLOfPath(::os::mainBundleResourcePath());
    ParsedUrl absolute;
    if (!base.empty() && parseUrl(base, nullptr, &absolute)) return base;
    ParsedUrl bundleURL;
    ParsedUrl resolved;
    if (!parseUrl(bundle, nullptr, &bundleURL)) return bundle;
    // A leading '/' stays inside the bundle, as it always did.
    const std::string relative = !base.empty() && (base.front() == '/' || base.front() == '\\') ? base.substr(1) : base;
    if (!parseUrl(relative, &bundleURL, &resolved)) return bundle;
    return resolved.href();
}

bool isSchemeOf(const std::string& url, const char* scheme) {
    return ui::WebContentView::schemeOf(url) == scheme;
}

// Whether a page may read the local file at `url` (as the browser parsed it): inside the app's
// folders, and never the settings file with the app's secrets. A refusal is logged.
bool pageMayRead(const std::string& url) {
    if (!FileSandbox::permitsUrl(FileSandbox::Access::READ, url, "WebView")) return false;
    ParsedUrl parsed;
    const std::string settings = engine::os::SettingsFile::defaultPath();
    if (settings.empty() || !parseUrl(url, nullptr, &parsed)) return true;
    const std::string target = FileSandbox::resolve(parsed.filePath(), true);
    if (target.empty() || target != FileSandbox::resolve(settings, true)) return true;
    log("WebView: \"%s\" is the settings file, refused", url.c_str());
    return false;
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
            _uiWebView.reset(new ui::WebContentView(_pausedWithGame));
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
    void loadFile(const std::string& name, const std::string& path) {
        if (!_uiWebView) setupWebView();
        if (path.empty()) {
            // Nothing found under that name: nothing to show (an empty path is no file).
            const std::string url = bundleBaseURL(name);
            log("WebView.loadFile: \"%s\" not found", name.c_str());
            if (didFailLoading) didFailLoading(url);
            return;
        }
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
    // The game's pause (no frame is drawn until it resumes) takes no picture of the page and hides
    // it from the page, which runs on as a browser's hidden tab; its resume shows it again and
    // takes a picture at once.
    void setPausedWithGame(bool paused) {
        _pausedWithGame = paused;
        if (_uiWebView) _uiWebView->setPicturesPaused(paused);
    }
    void setBackgroundTransparent(bool transparent) {
        if (!_uiWebView) setupWebView();
        _uiWebView->setOpaque(!transparent);
        _uiWebView->setBackgroundColor(transparent ? ui::Color::clear() : ui::Color::white());
    }

    void decidePolicyForNavigationAction(ui::WebContentView&, const ui::NavigationAction& action,
                                         std::function<void(ui::NavigationPolicy)> decisionHandler) override {
        // The URL as the browser parsed it and will load it (its scheme in lower case).
        const std::string& url = action.url;
        std::string scheme = _jsScheme;
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!scheme.empty() && ui::WebContentView::schemeOf(url) == scheme) {
            // The game's scheme: the JavaScript callback hears the URL decoded (one whose
            // percent-encoding does not decode, as it is), and nothing navigates.
            std::string decoded;
            if (onJsCallback) onJsCallback(removePercentEncoding(url, &decoded) ? decoded : url);
            decisionHandler(ui::NavigationPolicy::Cancel);
            return;
        }
        if (isSchemeOf(url, "file") && !pageMayRead(url)) {
            decisionHandler(ui::NavigationPolicy::Cancel);
            if (didFailLoading) didFailLoading(url);
            return;
        }
        const bool allow = !shouldStartLoading || shouldStartLoading(url);
        decisionHandler(allow ? ui::NavigationPolicy::Allow : ui::NavigationPolicy::Cancel);
    }

    // What a page loads from local files besides its navigations: a page from the network reads
    // none; a local one reads what the app's folders hold.
    bool shouldLoadLocalResource(ui::WebContentView&, const std::string& url, const std::string& pageURL) override {
        if (!isSchemeOf(pageURL, "file") && !isSchemeOf(pageURL, "about") && !isSchemeOf(pageURL, "data")) {
            log("WebView: \"%s\" refused: the page %s reads no local file", url.c_str(), pageURL.c_str());
            return false;
        }
        return pageMayRead(url);
    }

    void didFinishNavigation(ui::WebContentView& view) override {
        if (didFinishLoading) didFinishLoading(view.URL());
    }

    void didFailProvisionalNavigation(ui::WebContentView&, const ui::NavigationError& error) override {
        if (didFailLoading && !error.failingURL.empty()) didFailLoading(error.failingURL);
    }

    // The page's alert: its message as the title and one button, "Ok", whose press answers the page.
    // Where no one can press it (no desktop to show it on), it is pressed as soon as it is shown.
    void runJavaScriptAlertPanel(ui::WebContentView&, const std::string& message,
                                 std::function<void()> completionHandler) override {
        ui::Alert alert{message, std::string(), {"Ok"}, this, [completionHandler](size_t) { completionHandler(); }};
        if (!ui::showAlert(alert)) completionHandler();
    }

private:
    std::unique_ptr<ui::WebContentView> _uiWebView;
    std::string _jsScheme;
    bool _pausedWithGame = false;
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
        _pauseListenerID = EventDispatcher::addCustomEventListener(
            kPauseEventName, [this](const CustomEvent&) { _wrapper->setPausedWithGame(true); });
        _resumeListenerID = EventDispatcher::addCustomEventListener(
            kResumeEventName, [this](const CustomEvent&) { _wrapper->setPausedWithGame(false); });
        // Made while the game is paused: it heard no pause, and is paused until the resume.
        _wrapper->setPausedWithGame(EventDispatcher::isGamePaused());
    }
    virtual ~WebViewImpl() {
        EventDispatcher::removeCustomEventListener(kPauseEventName, _pauseListenerID);
        EventDispatcher::removeCustomEventListener(kResumeEventName, _resumeListenerID);
    }

    virtual void setVisible(bool visible) { _wrapper->setVisible(visible); }
    virtual void setFrame(float x, float y, float width, float height) {
        const float scale = nativeViewScale();
        _wrapper->setFrame(x / scale, y / scale, width / scale, height / scale);
    }

    UIWebViewWrapper& wrapper() { return *_wrapper; }

private:
    std::unique_ptr<UIWebViewWrapper> _wrapper;
    WebView* _webView;
    uint32_t _pauseListenerID = 0;
    uint32_t _resumeListenerID = 0;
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
    _impl->wrapper().loadFile(fileName, files && !fileName.empty() ? files->fullPathForFilename(fileName) : std::string());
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
