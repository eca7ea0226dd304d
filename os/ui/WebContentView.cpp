#include "os/ui/WebContentView.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <sstream>

#include "engine/network/CurlWorker.h"
#include "os/runloop/RunLoop.h"

namespace engine {
namespace os {
namespace ui {

// What a navigation loads; also an entry of the back-forward list.
struct WebContentView::Source {
    enum class Kind { Url, Content };
    Kind kind = Kind::Url;
    std::string url;  // what the navigation asks for; the base URL of content
    std::string content;
    std::string mimeType;
    std::string textEncoding;
};

// Pending work (decisions, loads on the network) finds the view through this; a view that went
// away leaves it null.
struct WebContentView::Token {
    WebContentView* view = nullptr;
};

namespace {

std::atomic<int64_t> g_timeoutMs{15000};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string fileUrlOfPath(const std::string& path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// The path of a file URL on this host; false when it names another host or does not decode.
bool pathOfFileUrl(const std::string& url, std::string* path) {
    std::string rest = url.substr(url.find(':') + 1);
    if (rest.compare(0, 2, "//") == 0) {
        rest = rest.substr(2);
        const size_t slash = rest.find('/');
        const std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return false;
        rest = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    }
    path->clear();
    for (size_t i = 0; i < rest.size() && rest[i] != '?' && rest[i] != '#'; ++i) {
        if (rest[i] != '%') {
            *path += rest[i];
            continue;
        }
        if (i + 2 >= rest.size() || hexValue(rest[i + 1]) < 0 || hexValue(rest[i + 2]) < 0) return false;
        *path += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
        i += 2;
    }
    return !path->empty() && path->find('\0') == std::string::npos;
}

std::string mimeTypeOfPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "html" || extension == "htm") return "text/html";
    if (extension == "txt") return "text/plain";
    if (extension == "css") return "text/css";
    if (extension == "js") return "text/javascript";
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    return "application/octet-stream";
}

NavigationError errorOfTransfer(CURLcode code, const std::string& text, const std::string& url) {
    NavigationError error;
    error.failingURL = url;
    error.description = text;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: error.code = -1001; break;
        case CURLE_UNSUPPORTED_PROTOCOL: error.code = -1002; break;
        case CURLE_COULDNT_RESOLVE_HOST: error.code = -1003; break;
        case CURLE_COULDNT_CONNECT: error.code = -1004; break;
        case CURLE_TOO_MANY_REDIRECTS: error.code = -1007; break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CONNECT_ERROR: error.code = -1202; break;
        default: error.code = -1; break;
    }
    return error;
}

// The web views' network transfers.
network::CurlWorker& worker() {
    static network::CurlWorker instance;  // stopped and joined at exit
    return instance;
}

}  // namespace

// One page from the network: the body (up to the cap), then the outcome posted to the main run loop.
class PageTransfer : public network::CurlTransfer {
public:
    using Done = std::function<void(bool ok, WebContentView::Page page, NavigationError error)>;
    explicit PageTransfer(Done done) : _done(std::move(done)) {}

    bool prepare(CURL* easy) override {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        return true;
    }
    bool onBody(const char* data, size_t length) override {
        const size_t room = WebContentView::kMaxContentBytes - std::min(WebContentView::kMaxContentBytes, _body.size());
        _body.append(data, std::min(room, length));
        return true;
    }
    void finished(CURLcode result, const std::string& errorText) override {
        WebContentView::Page page;
        NavigationError error;
        const bool ok = result == CURLE_OK;
        if (ok) {
            char* effective = nullptr;
            char* contentType = nullptr;
            long status = 0;
            curl_easy_getinfo(easy(), CURLINFO_EFFECTIVE_URL, &effective);
            curl_easy_getinfo(easy(), CURLINFO_CONTENT_TYPE, &contentType);
            curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &status);
            page.url = effective ? effective : url;
            page.statusCode = static_cast<int>(status);
            const std::string type = contentType ? contentType : "";
            page.mimeType = type.substr(0, type.find(';'));
            const size_t charset = type.find("charset=");
            if (charset != std::string::npos) page.textEncoding = type.substr(charset + 8);
            page.content = std::move(_body);
        } else {
            error = errorOfTransfer(result, errorText, url);
        }
        Done done = std::move(_done);
        RunLoop::main().post([done, ok, page, error] { done(ok, page, error); });
    }

private:
    Done _done;
    std::string _body;
};

WebContentView::WebContentView() : _token(std::make_shared<Token>()) {
    _token->view = this;
    setBackgroundColor(Color::white());
}

WebContentView::~WebContentView() {
    _token->view = nullptr;
    if (_transfer) worker().cancel(_transfer);
}

void WebContentView::setNetworkTimeout(double seconds) {
    g_timeoutMs = static_cast<int64_t>(std::max(0.1, seconds) * 1000.0);
}

std::string WebContentView::schemeOf(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return std::string();
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::string();
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

void WebContentView::loadRequest(const std::string& url) {
    Source source;
    source.url = url;
    navigate(source, NavigationType::Other, true, -1);
}

void WebContentView::loadFileURL(const std::string& path) { loadRequest(fileUrlOfPath(path)); }

void WebContentView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    loadData(html, "text/html", "UTF-8", baseURL);
}

void WebContentView::loadData(const std::string& bytes, const std::string& mimeType, const std::string& textEncoding,
                              const std::string& baseURL) {
    Source source;
    source.kind = Source::Kind::Content;
    source.url = baseURL.empty() ? std::string("about:blank") : baseURL;
    source.content = bytes;
    source.mimeType = mimeType;
    source.textEncoding = textEncoding;
    navigate(source, NavigationType::Other, true, -1);
}

void WebContentView::stopLoading() {
    if (_transfer) worker().cancel(_transfer);
    _transfer = 0;
    _navigation = 0;
    _loading = false;
}

void WebContentView::reload() {
    if (_historyIndex >= 0) navigate(_history[static_cast<size_t>(_historyIndex)], NavigationType::Reload, true, _historyIndex);
}

bool WebContentView::canGoBack() const { return _historyIndex > 0; }
bool WebContentView::canGoForward() const { return _historyIndex + 1 < static_cast<int>(_history.size()); }

void WebContentView::goBack() {
    if (canGoBack()) navigate(_history[static_cast<size_t>(_historyIndex - 1)], NavigationType::BackForward, true, _historyIndex - 1);
}

void WebContentView::goForward() {
    if (canGoForward()) navigate(_history[static_cast<size_t>(_historyIndex + 1)], NavigationType::BackForward, true, _historyIndex + 1);
}

void WebContentView::evaluateJavaScript(const std::string& script) { _evaluatedScripts.push_back(script); }

void WebContentView::pageNavigates(const std::string& url, bool mainFrame) {
    Source source;
    source.url = url;
    navigate(source, NavigationType::LinkActivated, mainFrame, -1);
}

void WebContentView::pageAlerts(const std::string& message, bool mainFrame, std::function<void()> dismissed) {
    if (_uiDelegate) _uiDelegate->runJavaScriptAlertPanel(*this, message, mainFrame, std::move(dismissed));
    else if (dismissed) dismissed();
}

void WebContentView::navigate(const Source& given, NavigationType type, bool mainFrame, int historyIndex) {
    // URLs are parsed as the platform parses them: the scheme in lower case.
    Source source = given;
    const std::string scheme = schemeOf(source.url);
    if (!scheme.empty()) source.url.replace(0, scheme.size(), scheme);
    uint64_t id = 0;
    if (mainFrame) {
        // A new navigation of the page replaces the one in progress.
        stopLoading();
        id = _nextNavigation++;
        _navigation = id;
        _loading = true;
    }
    std::shared_ptr<Token> token = _token;
    RunLoop::main().post([token, id, source, type, mainFrame, historyIndex] {
        WebContentView* view = token->view;
        if (!view || (mainFrame && view->_navigation != id)) return;
        auto answered = std::make_shared<bool>(false);
        std::function<void(NavigationPolicy)> handler = [token, id, source, mainFrame, historyIndex,
                                                         answered](NavigationPolicy policy) {
            if (*answered) return;
            *answered = true;
            WebContentView* view = token->view;
            // Frames inside the page are not loaded here: their decision is all there is.
            if (!view || !mainFrame || view->_navigation != id) return;
            if (policy == NavigationPolicy::Allow) {
                view->startLoading(source, id, historyIndex);
            } else {
                view->_navigation = 0;
                view->_loading = false;
            }
        };
        NavigationAction action;
        action.url = source.url;
        action.type = type;
        action.mainFrame = mainFrame;
        if (view->_navigationDelegate) view->_navigationDelegate->decidePolicyForNavigationAction(*view, action, handler);
        else handler(NavigationPolicy::Allow);
    });
}

void WebContentView::startLoading(const Source& source, uint64_t navigation, int historyIndex) {
    std::shared_ptr<Token> token = _token;
    auto later = [token, navigation, source, historyIndex](bool ok, Page page, NavigationError error) {
        WebContentView* view = token->view;
        if (!view) return;
        if (ok) view->commit(navigation, source, historyIndex, std::move(page));
        else view->fail(navigation, std::move(error));
    };
    auto failLater = [&later, &source](int code, const std::string& description) {
        NavigationError error;
        error.code = code;
        error.description = description;
        error.failingURL = source.url;
        RunLoop::main().post([later, error] { later(false, Page(), error); });
    };

    if (source.kind == Source::Kind::Content) {
        Page page;
        page.url = source.url;
        page.mimeType = source.mimeType;
        page.textEncoding = source.textEncoding;
        page.content = source.content.substr(0, kMaxContentBytes);
        RunLoop::main().post([later, page] { later(true, page, NavigationError()); });
        return;
    }
    const std::string scheme = schemeOf(source.url);
    if (scheme == "http" || scheme == "https") {
        auto transfer = std::make_unique<PageTransfer>(later);
        transfer->url = source.url;
        transfer->timeoutMs = g_timeoutMs;
        _transfer = worker().start(std::move(transfer));
        if (!_transfer) failLater(-1, "the network is shut down");
        return;
    }
    if (scheme == "about") {
        Page page;
        page.url = source.url;
        page.mimeType = "text/html";
        RunLoop::main().post([later, page] { later(true, page, NavigationError()); });
        return;
    }
    std::string path;
    if (scheme != "file" || !pathOfFileUrl(source.url, &path)) {
        failLater(-1002, "unsupported URL");
        return;
    }
    struct stat st;
    std::ifstream in;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        failLater(-1100, "The requested URL was not found on this server.");
        return;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    Page page;
    page.url = source.url;
    page.mimeType = mimeTypeOfPath(path);
    page.content = bytes.str().substr(0, kMaxContentBytes);
    RunLoop::main().post([later, page] { later(true, page, NavigationError()); });
}

void WebContentView::commit(uint64_t navigation, const Source& source, int historyIndex, Page page) {
    if (navigation != _navigation) return;
    _navigation = 0;
    _transfer = 0;
    _loading = false;
    _page = std::move(page);
    if (historyIndex < 0) {
        _history.resize(static_cast<size_t>(_historyIndex + 1));
        _history.push_back(source);
        _historyIndex = static_cast<int>(_history.size()) - 1;
    } else {
        _historyIndex = historyIndex;
    }
    if (_navigationDelegate) _navigationDelegate->didFinishNavigation(*this);
}

void WebContentView::fail(uint64_t navigation, NavigationError error) {
    if (navigation != _navigation) return;
    _navigation = 0;
    _transfer = 0;
    _loading = false;
    if (_navigationDelegate) _navigationDelegate->didFailProvisionalNavigation(*this, error);
}

}  // namespace ui
}  // namespace os
}  // namespace engine
