#include "os/ui/WebContentView.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <webkit2/webkit2.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>

#include "engine/foundation/Log.h"
#include "os/device/DeviceRecord.h"
#include "os/net/TrustStore.h"
#include "os/runloop/RunLoop.h"
#include "os/ui/BrowserEngine.h"
#include "os/ui/PagePopups.h"

namespace engine {
namespace os {
namespace ui {

// The engine's answers find the view through this; a view that went away leaves it null. Main
// thread only.
struct WebContentView::Token {
    WebContentView* view = nullptr;
};

namespace {

// The engine scrolls this many pixels per unit of a smooth scroll.
constexpr double kPixelsPerScrollUnit = 40.0;
// How far (points) a finger may move and still tap.
constexpr float kTapSlop = 10.0f;
// The largest page drawn, in pixels each way: a bigger frame shows a stretched picture.
constexpr int kMaxPagePixels = 4096;
// How often a shown page's picture is taken again, for what changes by itself (milliseconds).
constexpr guint kSnapshotIntervalMs = 100;
// How long a page may keep a picture waiting before it counts as no longer answering.
std::atomic<int64_t> g_unresponsiveMicroseconds{10 * 1000 * 1000};
// How long a navigation may wait for its page (the phone's request time-out).
std::atomic<int64_t> g_loadTimeoutMicroseconds{60 * 1000 * 1000};
// How long a page may take over text the player gave it (a paste, inserted text) before it is held
// to answering again: the engine inserts a large text slowly (about 9 s a megabyte on a busy
// machine, three times that on one with five times as much to run as it has cores), and about a
// minute a megabyte is allowed. Text that may take less than the least allowance is held to the
// page's usual limit; the most text counted is the most a paste carries.
constexpr gint64 kInputMicrosecondsPerByte = 60;
constexpr gint64 kLeastInputAllowance = 100 * 1000;
constexpr size_t kMostInputBytes = size_t{16} << 20;
// The most work for a page kept while it waits to open, its load aside (only the last one waits).
constexpr size_t kMostWaitingWork = 256;
// Text a person types at once (a key, an input method's commit) is at most this many characters:
// longer text is given to a page as text, in pieces (the first this many bytes), which the page
// takes at about a paste's rate, rather than a key press and release a character, which the
// engine hands a page one after the other (a few hundred a second on a busy machine).
constexpr size_t kMostTypedKeys = 64;
constexpr size_t kFirstTextPieceBytes = 4096;
// The engine's editing command that types its argument, as text, where the page's focus is.
constexpr const char* kInsertTextCommand = "InsertText";
// The order of a decision not asked yet.
constexpr uint64_t kNoDecisionYet = UINT64_MAX;
// The failure of a navigation cut short (the phone's "cancelled").
constexpr int kCancelled = -999;

// The views by their engine page, for the questions of the pages' guard. Main thread only.
std::map<uint64_t, WebContentView*>& viewsByPage() {
    static auto* views = new std::map<uint64_t, WebContentView*>();
    return *views;
}

// The pages' clipboard (the engine display's, where their processes read and write it) kept in
// step with the general pasteboard (the desktop's clipboard in a window): what the pasteboard holds
// as a paste key reaches a page is put there first, and every copy or cut of a page goes to the
// pasteboard, also of the text it was given (the pasteboard, the desktop's clipboard, may have lost
// it since). GTK's thread.
//
// The offer holds the clipboard with a window of its own and answers for it itself, through X: GTK
// keeps one owner per selection for the whole process, whatever its display, so that a clipboard
// GTK took on the engine's display would take the desktop's clipboard from the game's window (the
// desktop's clipboard would stay ours but answer nothing). A page's copy or cut, which WebKit holds
// through GTK, is put on the desktop's clipboard again at once.
class PageClipboard {
public:
    static PageClipboard& shared() {
        static auto* clipboard = new PageClipboard();  // lives until the process ends
        return *clipboard;
    }

    // Before a paste key reaches the page of `widget`: the pasteboard's text, its Windows line ends
    // made line breaks (a page's field took none of a text with them). `taken` hears how many bytes
    // a reader took, each time the text is read (a paste that nothing takes reads nothing).
    void offer(GtkWidget* widget, const std::string& text, std::function<void(size_t)> taken) {
        _taken = std::move(taken);
        GtkClipboard* board = watched(widget);
        _offered.clear();
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                _offered += '\n';
            } else {
                _offered += text[i];
            }
        }
        if (!_window) {
            GdkWindowAttr attributes{};
            attributes.x = -1;
            attributes.y = -1;
            attributes.width = 1;
            attributes.height = 1;
            attributes.wclass = GDK_INPUT_ONLY;
            attributes.window_type = GDK_WINDOW_TOPLEVEL;
            attributes.override_redirect = TRUE;
            attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
            _window = gdk_window_new(gdk_screen_get_root_window(gtk_widget_get_screen(widget)), &attributes,
                                     GDK_WA_X | GDK_WA_Y | GDK_WA_NOREDIR);
            gdk_window_add_filter(nullptr, onXEvent, this);
        }
        Display* x = GDK_WINDOW_XDISPLAY(_window);
        const size_t largest = largestAnswer(x);
        if (_offered.size() > largest) {
            engine::log("web view: the pasteboard's text (%zu bytes) is longer than the pages' clipboard takes "
                        "(%zu bytes): the page pastes nothing",
                        _offered.size(), largest);
            _offered.clear();
        }
        const Atom clipboard =
            gdk_x11_atom_to_xatom_for_display(gtk_clipboard_get_display(board), GDK_SELECTION_CLIPBOARD);
        XSetSelectionOwner(x, clipboard, GDK_WINDOW_XID(_window), gdk_x11_get_server_time(_window));
    }
    // Before any key reaches a page: from then on what the pages copy reaches the pasteboard.
    GtkClipboard* watched(GtkWidget* widget) {
        GtkClipboard* board = gtk_clipboard_get_for_display(gtk_widget_get_display(widget), GDK_SELECTION_CLIPBOARD);
        if (_watched != board) {
            _watched = board;
            g_signal_connect(board, "owner-change", G_CALLBACK(ownerChanged), this);
        }
        return board;
    }

private:
    PageClipboard() = default;

    // The most text one answer carries (what one request to the X server may hold).
    static size_t largestAnswer(Display* x) {
        long units = XExtendedMaxRequestSize(x);
        if (units <= 0) units = XMaxRequestSize(x);
        return static_cast<size_t>(units) * 4 - 1024;
    }

    // A request for the offered text from a reader of the clipboard (WebKit, through GTK): its
    // targets, or the text as UTF-8 (by either name); any other target is refused.
    void answer(const XSelectionRequestEvent& request) {
        Display* x = request.display;
        const Atom targets = XInternAtom(x, "TARGETS", False);
        const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
        const Atom plainUtf8 = XInternAtom(x, "text/plain;charset=utf-8", False);
        // A reader of old names no property: the target's name is the property then.
        const Atom property = request.property != None ? request.property : request.target;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = x;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.target == targets) {
            const Atom offered[] = {targets, utf8, plainUtf8};
            XChangeProperty(x, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 3);
            reply.xselection.property = property;
        } else if (request.target == utf8 || request.target == plainUtf8) {
            XChangeProperty(x, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(_offered.data()), static_cast<int>(_offered.size()));
            reply.xselection.property = property;
        }
        XSendEvent(x, request.requestor, False, NoEventMask, &reply);
        XFlush(x);
        if (reply.xselection.property != None && request.target != targets && _taken) _taken(_offered.size());
    }

    static GdkFilterReturn onXEvent(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<PageClipboard*>(data);
        const XEvent* event = static_cast<const XEvent*>(native);
        // Window numbers are an X server's own: the desktop's may have one like it.
        if (event->type != SelectionRequest || !self->_window ||
            event->xany.display != GDK_WINDOW_XDISPLAY(self->_window) ||
            event->xselectionrequest.owner != GDK_WINDOW_XID(self->_window))
            return GDK_FILTER_CONTINUE;
        self->answer(event->xselectionrequest);
        return GDK_FILTER_REMOVE;
    }
    static void ownerChanged(GtkClipboard* board, GdkEvent* event, gpointer data) {
        // The clipboard as the offer left it: nothing a page did.
        auto* self = static_cast<PageClipboard*>(data);
        GdkWindow* owner = event ? event->owner_change.owner : nullptr;
        if (owner && self->_window && gdk_window_get_display(owner) == gdk_window_get_display(self->_window) &&
            gdk_x11_window_get_xid(owner) == GDK_WINDOW_XID(self->_window))
            return;
        gtk_clipboard_request_text(board, textCame, data);
    }
    static void textCame(GtkClipboard*, const gchar* text, gpointer) {
        if (!text) return;
        const std::string copied = text;
        RunLoop::main().post([copied] { setPasteboardString(copied); });
    }

    GdkWindow* _window = nullptr;  // the offer's, made with its first one; lives with the clipboard
    GtkClipboard* _watched = nullptr;
    std::string _offered;
    std::function<void(size_t)> _taken;  // of the offer
};

// Ports the browser never connects to (the fetch standard's bad ports) for the network schemes.
bool usesBlockedPort(const std::string& url) {
    static const int kBlocked[] = {1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,
                                   37,   42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,
                                   109,  110,  111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,
                                   179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,  532,  540,
                                   548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720,
                                   1723, 2049, 3659, 4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668,
                                   6669, 6679, 6697, 10080};
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    const int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss" && scheme != "ftp") return false;
    return std::find(std::begin(kBlocked), std::end(kBlocked), port) != std::end(kBlocked);
}

bool isFileURL(const std::string& url) { return WebContentView::schemeOf(url) == "file"; }

// The host of a URL as the engine parsed it; empty when it has none.
std::string hostOf(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::string();
    const char* host = g_uri_get_host(uri);
    std::string text = host ? host : "";
    g_uri_unref(uri);
    return text;
}

// The certificate and those it names as its issuers, as PEM texts.
std::vector<std::string> chainOf(GTlsCertificate* certificate) {
    std::vector<std::string> chain;
    for (GTlsCertificate* link = certificate; link; link = g_tls_certificate_get_issuer(link)) {
        gchar* pem = nullptr;
        g_object_get(link, "certificate-pem", &pem, nullptr);
        if (pem) chain.push_back(pem);
        g_free(pem);
    }
    return chain;
}

// Whether the server's chain is trusted for `host` by the host's own trust store (the system's
// roots and the settings' extra CA file), as the host's other TLS connections trust it. Main
// thread (OpenSSL keeps its errors per thread; the main thread's go at exit).
bool trustStoreAccepts(const std::vector<std::string>& pems, const std::string& url, const std::string& host) {
    engine::os::net::TrustStore& trust = engine::os::net::TrustStore::shared();
    const std::string anchors = trust.caBundlePem();
    if (anchors.empty() || pems.empty() || host.empty()) return false;  // nothing beyond the engine's roots
    if (trust.pinsUrl(url)) return false;  // a pin this engine cannot hold to
    X509_STORE* store = X509_STORE_new();
    BIO* bio = BIO_new_mem_buf(anchors.data(), static_cast<int>(anchors.size()));
    while (X509* anchor = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, anchor);
        X509_free(anchor);
    }
    BIO_free(bio);
    X509* leaf = nullptr;
    STACK_OF(X509)* chain = sk_X509_new_null();
    for (const std::string& pem : pems) {
        BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        X509* parsed = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        if (!parsed) continue;
        if (!leaf) leaf = parsed;
        else sk_X509_push(chain, parsed);
    }
    bool trusted = false;
    if (leaf) {
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        if (context && X509_STORE_CTX_init(context, store, leaf, chain) == 1) {
            X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
            X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
            if (g_hostname_is_ip_address(host.c_str())) X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
            else X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
            trusted = X509_verify_cert(context) == 1;
        }
        X509_STORE_CTX_free(context);
        X509_free(leaf);
    }
    sk_X509_pop_free(chain, X509_free);
    X509_STORE_free(store);
    ERR_clear_error();
    return trusted;
}

NavigationType navigationTypeOf(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkActivated;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
        default: return NavigationType::Other;
    }
}

// Errors that are no failure to report: a load stopped or replaced by another. The network layer's
// own cancellation is not one of them (see errorCodeOf).
bool isQuietError(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
}

int errorCodeOf(const GError* error) {
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        if (error->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) return -1002;
        if (error->code == WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST) return -1100;
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        if (error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) return -1002;
        if (error->code == WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) return 103;
        // What the page cannot show (it would be a download): the phone's "frame load interrupted".
        if (error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) return 102;
    }
    if (error->domain == G_RESOLVER_ERROR) return -1003;
    if (error->domain == G_TLS_ERROR) return -1202;
    if (error->domain == G_IO_ERROR) {
        if (error->code == G_IO_ERROR_TIMED_OUT) return -1001;
        // Nobody stopped the load: the engine gave up the connection it was waiting on (its early
        // connection to the server failed its certificate check, or the server never answered).
        if (error->code == G_IO_ERROR_CANCELLED) return -1005;
        if (error->code == G_IO_ERROR_CONNECTION_REFUSED || error->code == G_IO_ERROR_HOST_UNREACHABLE ||
            error->code == G_IO_ERROR_NETWORK_UNREACHABLE)
            return -1004;
        if (error->code == G_IO_ERROR_NOT_FOUND) return -1100;
    }
    return -1;
}

// The snapshot's pixels as a picture (cairo's ARGB32 is premultiplied BGRA here).
std::shared_ptr<Picture> pictureOf(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return nullptr;
    auto picture = std::make_shared<Picture>();
    picture->width = cairo_image_surface_get_width(surface);
    picture->height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data || picture->width <= 0 || picture->height <= 0) return nullptr;
    const size_t row = static_cast<size_t>(picture->width) * 4;
    picture->pixels.resize(row * static_cast<size_t>(picture->height));
    for (int y = 0; y < picture->height; ++y)
        std::memcpy(&picture->pixels[row * static_cast<size_t>(y)], data + static_cast<ptrdiff_t>(stride) * y, row);
    if (format == CAIRO_FORMAT_RGB24)
        for (size_t i = 3; i < picture->pixels.size(); i += 4) picture->pixels[i] = 0xFF;
    return picture;
}

}  // namespace

// The page behind a WebContentView: its WebKit view in an offscreen window, on the browser
// engine's thread. Made on the main thread; everything else on the engine's thread.
class WebPage : public std::enable_shared_from_this<WebPage> {
public:
    struct Layout {
        int width = 1;  // pixels
        int height = 1;
        double zoom = 1.0;
        bool shown = true;    // its pictures are wanted
        bool visible = true;  // the page counts as visible (false while the game is paused)
        bool opaque = true;
    };

    WebPage(std::shared_ptr<WebContentView::Token> token, std::shared_ptr<PagePopups> popups)
        : _token(std::move(token)), _popups(std::move(popups)) {}

    // Runs the view's `work` for the page, in the order it came. Pages open only once the engine
    // lets them (it has checked their sandbox): until then the work waits (the last things asked,
    // a bounded number), and a load (`load`: its URL, asked for at `asked`, the monotonic clock's
    // microseconds) fails once a load's wait from its asking is over. A load or a stop
    // (`endsLoads`) takes the place of the loads that wait before it, which fail, as a load asked
    // here ends the one in progress. The page's opening and its layout wait for nothing.
    void perform(std::function<void(WebPage&)> work, const std::string& load = std::string(), gint64 asked = 0,
                 bool endsLoads = false);
    // Opens the page once pages may open, unless as many as the engine runs at once are open: then
    // it has none until a load finds room (see hasPageFor).
    void open(const Layout& layout);
    void close();
    void setLayout(const Layout& layout);

    // Loads asked for at `asked` (the monotonic clock's microseconds): their wait counts from then.
    void loadURI(const std::string& uri, gint64 asked) {
        if (!hasPageFor(uri)) return;
        startAwaited(uri, asked, [uri](WebKitWebView* view) { webkit_web_view_load_uri(view, uri.c_str()); });
    }
    void loadHTML(const std::string& html, const std::string& base, gint64 asked) {
        if (!hasPageFor(base)) return;
        startAwaited(base, asked, [html, base](WebKitWebView* view) {
            webkit_web_view_load_html(view, html.c_str(), base.c_str());
        });
    }
    void loadBytes(const std::string& bytes, const std::string& mimeType, const std::string& encoding,
                   const std::string& base, gint64 asked) {
        if (!hasPageFor(base)) return;
        startAwaited(base, asked, [bytes, mimeType, encoding, base](WebKitWebView* view) {
            GBytes* data = g_bytes_new(bytes.data(), bytes.size());
            webkit_web_view_load_bytes(view, data, mimeType.empty() ? nullptr : mimeType.c_str(),
                                       encoding.empty() ? nullptr : encoding.c_str(), base.c_str());
            g_bytes_unref(data);
        });
    }
    void stop() {
        if (!_view) return;
        interrupt();
        webkit_web_view_stop_loading(_view);
    }
    void reload() {
        if (!_view) return;
        const char* uri = webkit_web_view_get_uri(_view);
        if (!uri) {
            interrupt();
            webkit_web_view_reload(_view);
            return;
        }
        startAwaited(uri, g_get_monotonic_time(), [](WebKitWebView* view) { webkit_web_view_reload(view); });
    }
    void goBack() {
        if (!_view) return;
        goTo(webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(_view)));
    }
    void goForward() {
        if (!_view) return;
        goTo(webkit_back_forward_list_get_forward_item(webkit_web_view_get_back_forward_list(_view)));
    }
    void goTo(WebKitBackForwardListItem* item) {
        const char* uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
        if (!uri) return;  // nothing there: nothing happens
        const std::string url = uri;
        // Started again (see restartAwaited), the page is loaded as a new one: the item may be gone.
        bool first = true;
        WebKitBackForwardListItem* held = WEBKIT_BACK_FORWARD_LIST_ITEM(g_object_ref(item));
        auto going = std::shared_ptr<WebKitBackForwardListItem>(held, [](WebKitBackForwardListItem* i) {
            g_object_unref(i);
        });
        startAwaited(url, g_get_monotonic_time(), [going, url, first](WebKitWebView* view) mutable {
            if (first) webkit_web_view_go_to_back_forward_list_item(view, going.get());
            else webkit_web_view_load_uri(view, url.c_str());
            first = false;
        });
    }
    // A load asked here: the one in progress ends (it fails, unless it ended already), and the view
    // waits to hear how this one ends (see await), which `start` begins (and begins again when the
    // page's own navigation cuts it short, see restartAwaited).
    void startAwaited(const std::string& url, gint64 asked, std::function<void(WebKitWebView*)> start) {
        releaseScripts();  // asked before this load
        interrupt();
        await(url, asked);
        _awaitedStart = std::move(start);
        _awaitedStart(_view);
        // The engine names the load's URL as it parsed it from now on, in its decision too.
        const char* pending = webkit_web_view_get_uri(_view);
        _awaitedEngineURL = pending ? pending : url;
    }
    // A load asked here (or a stop) ends the one in progress: that one fails now with its URL,
    // unless it ended already; the engine's cancellation of it is no failure to report again, and
    // should it finish first (its page held up by an alert until the answer), that finish is not
    // the new load's (the engine tells the new URL by then).
    void interrupt() {
        // One whose decision the engine has not asked yet is asked nothing more of it: it was told.
        if (!_awaitedURL.empty() && !_awaitedStarted && _awaitedDecisionOrder == kNoDecisionYet)
            _toldUndecided.push_back(_awaitedEngineURL);
        if (webkit_web_view_is_loading(_view)) {
            const char* uri = webkit_web_view_get_uri(_view);
            const std::string ended = !_awaitedURL.empty() ? _awaitedEngineURL : uri ? uri : "";
            if (!ended.empty()) _interruptedURLs.push_back(ended);
            _superseded = true;
        }
        if (!_awaitedURL.empty()) cancelAwaited("a load asked after it took its place");
    }
    // The awaited navigation fails as cut short (`why`, for the log when not asked here).
    void cancelAwaited(const std::string& why) {
        const std::string url = _awaitedURL;
        fail(kCancelled, "cancelled: " + why, url, true);
    }
    // The view waits to hear how the navigation to `url` ends, from now until it is told (a
    // finish or a failure), the navigation is turned away, or another takes its place.
    // It fails as timed out unless its page is committed within a load's wait from `asked`: also
    // when the page's process never starts it (one stopped as it starts says nothing at all), and
    // whatever cut it short meanwhile.
    void await(const std::string& url, gint64 asked) {
        _awaitedURL = url;
        _awaitedEngineURL = url;
        _awaitedStarted = false;
        _awaitedAllowed = false;
        _awaitedCut = false;
        _awaitedCommitted = false;
        _awaitedRedirected = false;
        _awaitedDecisionOrder = kNoDecisionYet;
        _awaitedStart = nullptr;
        _retriedURI.clear();
        startLoadTimer(asked);
    }
    // A navigation's wait, from `asked` on.
    void startLoadTimer(gint64 asked) {
        stopLoadTimer();
        const int64_t left = g_loadTimeoutMicroseconds.load() - (g_get_monotonic_time() - asked);
        const guint ms = static_cast<guint>(std::max<int64_t>(1, left / 1000));
        _loadTimer = g_timeout_add(ms, onLoadTimeout, this);
    }
    void stopLoadTimer() {
        if (_loadTimer) g_source_remove(_loadTimer);
        _loadTimer = 0;
    }
    // Whether the awaited navigation was cut short before its page was committed without a word of
    // its end (the engine cancelled it, or dropped it before it started, for a navigation of the
    // page asked after it): a navigation turned away starts it again, one that goes ahead ends it.
    // `order`: that of the decision of the page's navigation that may have cut it short (the
    // engine drops a navigation that has not started for one asked after its own decision).
    bool awaitedCutShort(uint64_t order = kNoDecisionYet) const {
        return !_awaitedURL.empty() && !_awaitedCommitted &&
               (_awaitedCut || (_awaitedAllowed && !_awaitedStarted && order > _awaitedDecisionOrder));
    }
    // Whether the navigation the engine starts now is one ended here before it started: one of the
    // URLs ended, unless a load asked here since is of the same URL (that one starts). With no load
    // awaited (a stop), it is the ended one, however the engine still names it.
    bool startsEnded() const {
        const char* uri = webkit_web_view_get_uri(_view);
        const std::string started = uri ? uri : "";
        return (_awaitedURL.empty() || started != _awaitedEngineURL) &&
               std::find(_interruptedURLs.begin(), _interruptedURLs.end(), started) != _interruptedURLs.end();
    }
    // The awaited navigation, cut short, ends: the page's navigation to `url` took its place.
    void cutShortBy(const std::string& url) {
        engine::log("web view: %s was cut short by the page's navigation to %s", _awaitedURL.c_str(), url.c_str());
        cancelAwaited("the page's navigation took its place");
    }
    // The page's navigation that cut the awaited one short was turned away (the game's scheme, or
    // a veto): nothing else changes, so the awaited navigation goes on, started again (the engine
    // lets nothing else undo the cut), without asking its decision again, within its first wait.
    void restartAwaited() {
        if (!_awaitedStart) {
            const std::string url = _awaitedEngineURL;
            _awaitedStart = [url](WebKitWebView* view) { webkit_web_view_load_uri(view, url.c_str()); };
        }
        _awaitedCut = false;
        _awaitedStarted = false;
        _awaitedAllowed = false;
        _awaitedDecisionOrder = kNoDecisionYet;
        _retriedURI = _awaitedEngineURL;
        holdScripts();
        _awaitedStart(_view);
    }
    // Scripts asked from now wait until the load ends (see evaluate), at most kMostScriptHoldMs.
    void holdScripts() {
        if (_scriptHoldTimer) g_source_remove(_scriptHoldTimer);
        _scriptHoldTimer = g_timeout_add(kMostScriptHoldMs, onScriptHoldOver, this);
    }
    static gboolean onScriptHoldOver(gpointer self) {
        WebPage* page = static_cast<WebPage*>(self);
        page->_scriptHoldTimer = 0;
        page->releaseScripts();
        return G_SOURCE_REMOVE;
    }
    void evaluate(const std::string& script) {
        if (!_view) return;
        // While a load cut short by the page starts again, and while a committed page still loads,
        // scripts wait until the load ends: run in the page it leaves or in its page as it loads,
        // a navigation they schedule (a game that sends the page to its scheme every frame) would
        // cut the load short again or stop its page's loading before its onload runs. The last
        // ones asked wait, a bounded number, for a bounded time (a page whose part never comes).
        if (_scriptHoldTimer) {
            _heldScripts.push_back(script);
            if (_heldScripts.size() > kMostWaitingWork) {
                if (!_heldScriptsDropped)
                    engine::log("web view: a page that is loading keeps the last %zu scripts asked of it",
                                kMostWaitingWork);
                _heldScriptsDropped = true;
                _heldScripts.pop_front();
            }
            return;
        }
        // No callback: the result is not wanted (nor is a script engine in this process for it).
        webkit_web_view_evaluate_javascript(_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        takeSnapshot();  // queued behind the script in the page's process
    }
    // The scripts held while a load started again (see evaluate) run, in their order.
    void releaseScripts() {
        if (_scriptHoldTimer) g_source_remove(_scriptHoldTimer);
        _scriptHoldTimer = 0;
        std::deque<std::string> held;
        held.swap(_heldScripts);
        for (const std::string& script : held) evaluate(script);
    }
    // Input, in the view's points.
    enum class Pointer { Move, Click };
    void pointer(Pointer kind, double x, double y) {
        give([this, kind, x, y] { sendPointerInput(kind, x, y); });
    }
    void scroll(double x, double y, double deltaX, double deltaY) {
        give([this, x, y, deltaX, deltaY] { sendScroll(x, y, deltaX, deltaY); });
    }
    void focus(bool in) {
        give([this, in] { sendFocus(in); });
    }
    // A key with the modifiers of `state` held; a paste key puts `pasteboard` on the pages'
    // clipboard first.
    void key(guint keyval, guint state, bool paste, const std::string& pasteboard) {
        give([this, keyval, state, paste, pasteboard] { sendKey(keyval, std::string(), state, paste, pasteboard); });
    }
    // Text into what has the page's focus, in place of the last `replacedCharacters` characters
    // typed (a composition). Text as short as what a person types at once (a key, an input method's
    // commit) is typed a character a key (characters the keyboard has no key for too), so that the
    // page's key handlers see it; longer text (a script's) goes in as text, as a paste does, a piece
    // at a time (see sendText), with no key events. Either way it stays in order with the input
    // around it.
    void insert(const std::string& text, size_t replacedCharacters) {
        for (size_t i = 0; i < replacedCharacters; ++i) give([this] { sendKey(GDK_KEY_BackSpace); });
        if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return;
        if (static_cast<size_t>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()))) <= kMostTypedKeys) {
            for (const char* at = text.c_str(); *at; at = g_utf8_next_char(at)) {
                const gunichar character = g_utf8_get_char(at);
                const std::string typed(at, static_cast<size_t>(g_utf8_next_char(at) - at));
                const guint keyval = character == '\n' ? GDK_KEY_Return : gdk_unicode_to_keyval(character);
                give([this, keyval, typed] { sendKey(keyval, typed); });
            }
            return;
        }
        // Each piece as long as the text before it: the engine lays out what the field holds again
        // for each piece, so that the pieces take about what the whole text would at once.
        for (size_t at = 0; at < text.size();) {
            size_t end = std::min(text.size(), at + std::max(kFirstTextPieceBytes, at));
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
            const std::string piece = text.substr(at, end - at);
            give([this, piece] { sendText(piece); });
            at = end;
        }
    }

private:
    // What the player gives the page (taps, the wheel, focus, keys, text) reaches it in the order
    // given, each step once the page took the step before that it must wait for (a key, a piece of
    // text): the engine's thread hands the page one step at a time, and hears the window's events,
    // a signal, and the pages' own in between.
    void give(std::function<void()> step) {
        _input.push_back(std::move(step));
        nextInput();
    }
    void nextInput() {
        while (!_inputWaits && !_input.empty()) {
            std::function<void()> step = std::move(_input.front());
            _input.pop_front();
            if (_view && gtk_widget_get_window(GTK_WIDGET(_view))) step();
        }
    }
    // The next step waits for the page's answer to `command` (a question its process answers once
    // it took what was sent before it, in order), which `then` hears (whether the command may be
    // run, that is, what it acts on takes it); an answer that does not come (the process ended,
    // the page went) lets the next step go on, as the keys went on before.
    void afterAnswer(const char* command, std::function<void(WebPage&, bool)> then = nullptr) {
        _inputWaits = true;
        struct Asked {
            std::weak_ptr<WebPage> page;
            std::function<void(WebPage&, bool)> then;
        };
        webkit_web_view_can_execute_editing_command(
            _view, command, _snapshotCancel,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
                GError* error = nullptr;
                const bool may =
                    webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(source), result, &error);
                const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                g_clear_error(&error);
                std::shared_ptr<WebPage> page = asked->page.lock();
                if (cancelled || !page || !page->_view) return;  // closed: its input went with it
                page->_inputWaits = false;
                if (asked->then) asked->then(*page, may);
                page->nextInput();
            },
            new Asked{shared_from_this(), std::move(then)});
    }
    // A piece of typed text, as text, into what has the page's focus once the page said that it
    // takes text there (else nothing would: the piece goes nowhere, as a paste into nothing): the
    // page is excused for the while the piece may take (see playerInputTakes), and the next step
    // waits for its answer to the next question, asked behind the piece.
    void sendText(const std::string& piece) {
        afterAnswer(kInsertTextCommand, [piece](WebPage& page, bool takes) {
            if (!takes) return;
            page.playerInputTakes(piece.size());
            webkit_web_view_execute_editing_command_with_argument(page._view, kInsertTextCommand, piece.c_str());
            page.takeSnapshot();
        });
    }

    void sendPointerInput(Pointer kind, double x, double y) {
        x *= _layout.zoom;
        y *= _layout.zoom;
        sendPointer(GDK_MOTION_NOTIFY, x, y, 0);
        if (kind != Pointer::Click) return;
        sendPointer(GDK_BUTTON_PRESS, x, y, 0);
        sendPointer(GDK_BUTTON_RELEASE, x, y, GDK_BUTTON1_MASK);
    }
    void sendScroll(double x, double y, double deltaX, double deltaY) {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(_view));
        GdkEvent* event = gdk_event_new(GDK_SCROLL);
        event->scroll.window = GDK_WINDOW(g_object_ref(window));
        event->scroll.send_event = TRUE;
        event->scroll.time = eventTime();
        event->scroll.x = x * _layout.zoom;
        event->scroll.y = y * _layout.zoom;
        event->scroll.direction = GDK_SCROLL_SMOOTH;
        // The engine scrolls a line step (40 pixels) per unit.
        event->scroll.delta_x = deltaX * _layout.zoom / kPixelsPerScrollUnit;
        event->scroll.delta_y = deltaY * _layout.zoom / kPixelsPerScrollUnit;
        deliver(event, pointerDevice());
    }
    // The page's focus, told to its widget alone (the offscreen window has no focus to give).
    void sendFocus(bool in) {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(_view));
        if (in) gtk_widget_grab_focus(GTK_WIDGET(_view));
        GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
        event->focus_change.window = GDK_WINDOW(g_object_ref(window));
        event->focus_change.send_event = TRUE;
        event->focus_change.in = in;
        gdk_event_set_device(event, keyboardDevice());
        gtk_widget_send_focus_change(GTK_WIDGET(_view), event);
        gdk_event_free(event);
    }
    // A key with the modifiers of `state` held, typing `text`; a paste key puts `pasteboard` on
    // the pages' clipboard first, and the page is excused for the while it may take over it once
    // it reads it (a paste that nothing takes reads nothing). The next step waits until the page
    // took the key (the engine hands the page its release, and any key after it, only then).
    void sendKey(guint keyval, const std::string& text = std::string(), guint state = 0, bool paste = false,
                 const std::string& pasteboard = std::string()) {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(_view));
        if (paste) {
            std::weak_ptr<WebPage> weak = shared_from_this();
            PageClipboard::shared().offer(GTK_WIDGET(_view), pasteboard, [weak](size_t bytes) {
                if (std::shared_ptr<WebPage> page = weak.lock()) page->playerInputTakes(bytes);
            });
        } else {
            PageClipboard::shared().watched(GTK_WIDGET(_view));
        }
        guint16 keycode = 0;
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(_window)), keyval, &keys,
                                              &count) &&
            count > 0)
            keycode = static_cast<guint16>(keys[0].keycode);
        g_free(keys);
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->key.window = GDK_WINDOW(g_object_ref(window));
            event->key.send_event = TRUE;
            event->key.time = eventTime();
            event->key.keyval = keyval;
            event->key.state = state;
            event->key.hardware_keycode = keycode;
            event->key.string = g_strdup(text.c_str());
            event->key.length = static_cast<gint>(text.size());
            deliver(event, keyboardDevice());
        }
        afterAnswer(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    }

public:
    void answer(uint64_t id, NavigationPolicy policy) {
        auto it = _decisions.find(id);
        if (it == _decisions.end()) return;
        const Decision decision = _decisionsAsked[id];
        _decisionsAsked.erase(id);
        const std::string& url = decision.url;
        if (policy == NavigationPolicy::Allow && usesBlockedPort(url)) {
            // The engine would show an empty page in its place, as if it had loaded.
            engine::log("web view: %s refused: the browser never connects to that port", url.c_str());
            webkit_policy_decision_ignore(it->second);
            fail(103, "not allowed to use restricted network port", url);
        } else if (policy == NavigationPolicy::Allow) {
            if (decision.awaited) _awaitedAllowed = true;
            // A navigation of the page goes ahead in place of the awaited one it cut short.
            if (!decision.awaited && !decision.redirect && awaitedCutShort(decision.order)) cutShortBy(url);
            webkit_policy_decision_use(it->second);
        } else {
            webkit_policy_decision_ignore(it->second);
            if (decision.redirect) _refusedHere = true;
            if (decision.awaited) {
                // Turned away before it started: the navigation asked here goes nowhere.
                if (!_awaitedStarted) {
                    _awaitedURL.clear();
                    stopLoadTimer();
                }
            } else if (!decision.redirect && awaitedCutShort(decision.order)) {
                restartAwaited();
            }
        }
        g_object_unref(it->second);
        _decisions.erase(it);
    }
    void closeDialog(uint64_t id) {
        auto it = _dialogs.find(id);
        if (it == _dialogs.end()) return;  // answered already, or its page is gone
        webkit_script_dialog_close(it->second);
        webkit_script_dialog_unref(it->second);
        _dialogs.erase(it);
        if (!excusedFromAnswering()) resumeWatch();
    }

private:
    // Runs `work` with the view on the main run loop, unless the view went away.
    void toView(std::function<void(WebContentView&)> work) {
        std::shared_ptr<WebContentView::Token> token = _token;
        RunLoop::main().post([token, work] {
            if (WebContentView* view = token->view) work(*view);
        });
    }
    // The URL and history as the engine has them now, to the view (none without a page).
    std::function<void(WebContentView&)> stateUpdate() {
        const char* uri = _view ? webkit_web_view_get_uri(_view) : nullptr;
        const std::string url = uri ? uri : "";
        const bool back = _view && webkit_web_view_can_go_back(_view);
        const bool forward = _view && webkit_web_view_can_go_forward(_view);
        const bool loading = _view && webkit_web_view_is_loading(_view);
        return [url, back, forward, loading](WebContentView& view) {
            view._url = url;
            view._canGoBack = back;
            view._canGoForward = forward;
            view._loading = loading;
        };
    }

    static guint32 eventTime() { return static_cast<guint32>(g_get_monotonic_time() / 1000); }
    GdkDevice* pointerDevice() const {
        return gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(_window)));
    }
    GdkDevice* keyboardDevice() const {
        return gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(_window)));
    }
    // Hands a made event to the page's widget as if it came from the display (straight to it: the
    // offscreen window takes no grab), then frees it.
    void deliver(GdkEvent* event, GdkDevice* device) {
        gdk_event_set_device(event, device);
        gtk_widget_event(GTK_WIDGET(_view), event);
        gdk_event_free(event);
        takeSnapshot();
    }
    void sendPointer(GdkEventType type, double x, double y, guint state) {
        GdkEvent* event = gdk_event_new(type);
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(_view));
        if (type == GDK_MOTION_NOTIFY) {
            event->motion.window = GDK_WINDOW(g_object_ref(window));
            event->motion.send_event = TRUE;
            event->motion.time = eventTime();
            event->motion.x = x;
            event->motion.y = y;
            event->motion.x_root = x;
            event->motion.y_root = y;
            event->motion.state = state;
        } else {
            event->button.window = GDK_WINDOW(g_object_ref(window));
            event->button.send_event = TRUE;
            event->button.time = eventTime();
            event->button.x = x;
            event->button.y = y;
            event->button.x_root = x;
            event->button.y_root = y;
            event->button.button = 1;
            event->button.state = state;
        }
        deliver(event, pointerDevice());
    }

    // Opens the page's view when there is room for it; whether it is open.
    bool openView();
    // Whether the page is open to load `url`; a page that cannot be (as many as the engine runs
    // are open) fails the load, with a log line.
    bool hasPageFor(const std::string& url);

    void takeSnapshot();
    void startSnapshot();
    void snapshotTaken(cairo_surface_t* surface);
    // A page whose script waits for the player's answer to its dialog is not hung: its process
    // answers nothing meanwhile (no picture either), and is held to nothing until the answer.
    bool waitsForPlayer() const { return !_dialogs.empty(); }
    // Nor is one busy with what the player gave it (a paste, text), which the engine may take long
    // over: for a while in proportion to the text (see playerInputTakes), it is held to nothing.
    bool busyWithPlayerInput() const { return _inputTimer != 0; }
    bool excusedFromAnswering() const { return waitsForPlayer() || busyWithPlayerInput(); }
    // The player gave the page `bytes` of text. Its time runs out whatever the page answers
    // meanwhile: the engine has it answer other questions (pictures) while it reads the clipboard.
    void playerInputTakes(size_t bytes);
    // The page's process must answer within the short limit, or it is ended (unless the page is
    // excused meanwhile).
    void askForAnswer();
    // Runs the work that waited for pages to open, in its order.
    void performWaiting();
    // The load of the waiting work `id` waited out its load's wait.
    void waitedTooLong(uint64_t id);
    // The dialogs were answered: the page is held to answering again, from now on.
    void resumeWatch();
    // The engine says the page does not answer: it is ended unless it answers within the limit
    // (a process still starting, within the wait of a load).
    void startGraceTimer();
    // Lets go of the dialogs of a process that ended: no answer goes to them any more.
    void dropDialogs();
    void endUnresponsiveProcess();
    void applyLayout();

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self);
    static gboolean onTlsFailed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer self);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
    static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void onResponsive(GObject*, GParamSpec*, gpointer self);
    static gboolean onSnapshotTimer(gpointer self);
    static gboolean onLoadTimeout(gpointer self);
    static gboolean onStillUnresponsive(gpointer self);
    static void onSnapshot(GObject* source, GAsyncResult* result, gpointer data);

    // `keepsCommittedURL`: the engine still names the failed navigation's URL (a load whose wait ran
    // out, failed before the engine ended it, or one cut short); the view keeps the page it had.
    void fail(int code, const std::string& description, const std::string& url, bool keepsCommittedURL = false) {
        _loadFailed = true;
        _awaitedURL.clear();
        _awaitedCut = false;
        _retriedURI.clear();
        stopLoadTimer();
        releaseScripts();
        NavigationError error;
        error.code = code;
        error.description = description;
        error.failingURL = url;
        std::function<void(WebContentView&)> update = stateUpdate();
        const std::string committed = _committedURL;
        toView([update, error, keepsCommittedURL, committed](WebContentView& view) {
            update(view);
            if (keepsCommittedURL) view._url = committed;
            view._loading = false;
            if (view._navigationDelegate) view._navigationDelegate->didFailProvisionalNavigation(view, error);
        });
    }

    std::shared_ptr<WebContentView::Token> _token;
    std::shared_ptr<PagePopups> _popups;  // its select lists and choosers
    GtkWidget* _window = nullptr;
    WebKitWebView* _view = nullptr;
    Layout _layout;
    bool _closed = false;  // its view went: it opens no more
    std::map<uint64_t, WebKitPolicyDecision*> _decisions;
    std::map<uint64_t, WebKitScriptDialog*> _dialogs;
    uint64_t _nextId = 1;
    // What each decision asked was about: its URL, whether it is the awaited navigation's own
    // (asked under the URL the engine names for it, before it started), and whether it is a
    // redirect.
    struct Decision {
        std::string url;
        uint64_t order = 0;  // in which the engine asked the decisions
        bool awaited = false;
        bool redirect = false;
    };
    std::map<uint64_t, Decision> _decisionsAsked;
    uint64_t _decisionOrder = 0;  // of the last decision the engine asked
    bool _loadFailed = false;
    bool _refusedHere = false;  // the started load's redirect or response was refused here
    std::string _committedURL;  // the URL of the page committed last (a failure commits nothing)
    // The navigation whose end the view waits to hear (see await); empty when none, and its URL as
    // the engine names it. Whether it was allowed, whether the engine has started it (else it was
    // only asked for), committed its page, redirected it, or cut it short (see awaitedCutShort);
    // how it is started (again).
    std::string _awaitedURL;
    std::string _awaitedEngineURL;
    bool _awaitedAllowed = false;
    bool _awaitedStarted = false;
    bool _awaitedCommitted = false;
    bool _awaitedCut = false;
    bool _awaitedRedirected = false;
    uint64_t _awaitedDecisionOrder = kNoDecisionYet;  // of its own decision
    std::function<void(WebKitWebView*)> _awaitedStart;
    // Loads asked here that another took the place of before the engine asked their decision
    // (see interrupt), until it asks it or a navigation starts.
    std::vector<std::string> _toldUndecided;
    // A load cut short starts again, or a committed page still loads, and the scripts asked
    // meanwhile wait for its end (see evaluate), at most this long: they wait while the timer runs.
    static constexpr guint kMostScriptHoldMs = 10000;
    guint _scriptHoldTimer = 0;
    std::deque<std::string> _heldScripts;
    bool _heldScriptsDropped = false;  // some were dropped (said once)
    // Loads asked here (or stops) ended the ones in progress (of these URLs), whose failures are
    // still to come, before the next page is committed (the engine may tell of their start first,
    // under the new URL)...
    std::vector<std::string> _interruptedURLs;
    bool _superseded = false;  // ...and which may still finish before the next load starts
    guint _loadTimer = 0;
    // A navigation started again once the trust store vouched for its server: allowed without
    // asking again (it was asked the first time).
    std::string _retriedURI;
    std::vector<std::string> _trustedHosts;
    GCancellable* _snapshotCancel = nullptr;
    bool _snapshotInFlight = false;
    bool _snapshotAgain = false;
    gint64 _snapshotStarted = 0;
    bool _processAnswered = false;  // the page's process has given a picture
    // The page's process has answered once (committed a page, given a picture, raised a dialog):
    // until then it is still starting, which takes long on a busy machine.
    bool _processHeardFrom = false;
    bool _ending = false;           // its process is being ended
    guint _graceTimer = 0;
    guint _snapshotTimer = 0;
    guint _answerTimer = 0;  // the process was asked to answer (askForAnswer)
    // The player's input that waits for the page to take what came before it (see give).
    std::deque<std::function<void()>> _input;
    bool _inputWaits = false;
    // Until it runs out (at `_inputUntil`), the page is busy with the player's input.
    guint _inputTimer = 0;
    gint64 _inputUntil = 0;
    // The view's work that waits for pages to open (see perform), each with its load's timer.
    struct Waiting {
        uint64_t id = 0;
        std::function<void(WebPage&)> work;
        std::string load;
        guint timer = 0;
    };
    std::vector<Waiting> _waiting;
    uint64_t _nextWaitingId = 1;
    bool _waitingDropped = false;  // some was dropped (said once)
    std::vector<uint8_t> _lastPixels;
    int _lastWidth = 0;
    int _lastHeight = 0;
};

namespace {

// The pages open now (the engine's thread).
int g_openPages = 0;

}  // namespace

void WebPage::perform(std::function<void(WebPage&)> work, const std::string& load, gint64 asked, bool endsLoads) {
    if (_closed) return;
    BrowserEngine& engine = BrowserEngine::shared();
    if (_waiting.empty() && engine.pagesMayOpen()) {
        work(*this);
        return;
    }
    if (_waiting.empty()) {
        std::weak_ptr<WebPage> weak = shared_from_this();
        engine.whenPagesMayOpen([weak] {
            if (std::shared_ptr<WebPage> page = weak.lock()) page->performWaiting();
        });
    }
    if (endsLoads || !load.empty()) {
        // Each fails as the load in progress does when a load or a stop is asked after it.
        std::vector<std::string> ended;
        _waiting.erase(std::remove_if(_waiting.begin(), _waiting.end(),
                                      [&ended](const Waiting& earlier) {
                                          if (earlier.load.empty()) return false;
                                          if (earlier.timer) g_source_remove(earlier.timer);
                                          ended.push_back(earlier.load);
                                          return true;
                                      }),
                       _waiting.end());
        for (const std::string& url : ended) fail(kCancelled, "cancelled: a load asked after it took its place", url);
    }
    Waiting waiting;
    waiting.id = _nextWaitingId++;
    waiting.work = std::move(work);
    waiting.load = load;
    if (!load.empty()) {
        struct Context {
            std::weak_ptr<WebPage> page;
            uint64_t id;
        };
        const int64_t left = g_loadTimeoutMicroseconds.load() - (g_get_monotonic_time() - asked);
        waiting.timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::max<int64_t>(1, left / 1000)),
            +[](gpointer data) -> gboolean {
                const Context* context = static_cast<const Context*>(data);
                if (std::shared_ptr<WebPage> page = context->page.lock()) page->waitedTooLong(context->id);
                return G_SOURCE_REMOVE;
            },
            new Context{shared_from_this(), waiting.id}, +[](gpointer data) { delete static_cast<Context*>(data); });
    }
    _waiting.push_back(std::move(waiting));
    // What a game hands a page that never opens (every frame, say) is not kept without end: the
    // oldest that is no load goes.
    if (_waiting.size() > kMostWaitingWork) {
        auto oldest =
            std::find_if(_waiting.begin(), _waiting.end(), [](const Waiting& entry) { return entry.load.empty(); });
        if (oldest != _waiting.end()) {
            if (!_waitingDropped)
                engine::log("web view: a page that waits to open keeps the last %zu things asked of it",
                            kMostWaitingWork);
            _waitingDropped = true;
            _waiting.erase(oldest);
        }
    }
}

void WebPage::performWaiting() {
    std::vector<Waiting> waiting;
    waiting.swap(_waiting);
    for (Waiting& entry : waiting)
        if (entry.timer) g_source_remove(entry.timer);
    for (Waiting& entry : waiting)
        if (!_closed) entry.work(*this);
}

void WebPage::waitedTooLong(uint64_t id) {
    auto found = std::find_if(_waiting.begin(), _waiting.end(), [id](const Waiting& entry) { return entry.id == id; });
    if (found == _waiting.end()) return;
    const std::string url = found->load;
    _waiting.erase(found);
    const std::string why = "the pages wait for " + BrowserEngine::shared().pagesWaitFor();
    engine::log("web view: %s cannot load: %s", url.c_str(), why.c_str());
    fail(-1001, why, url);
}

void WebPage::playerInputTakes(size_t bytes) {
    const gint64 allowance = static_cast<gint64>(std::min<size_t>(bytes, kMostInputBytes)) * kInputMicrosecondsPerByte;
    if (!_view || allowance < kLeastInputAllowance) return;
    const gint64 now = g_get_monotonic_time();
    if (_inputTimer && now + allowance <= _inputUntil) return;
    _inputUntil = now + allowance;
    if (_inputTimer) g_source_remove(_inputTimer);
    _inputTimer = g_timeout_add(
        static_cast<guint>(allowance / 1000),
        +[](gpointer self) -> gboolean {
            WebPage* page = static_cast<WebPage*>(self);
            page->_inputTimer = 0;
            if (!page->waitsForPlayer()) page->resumeWatch();
            return G_SOURCE_REMOVE;
        },
        this);
}

void WebPage::open(const Layout& layout) {
    _layout = layout;
    BrowserEngine& engine = BrowserEngine::shared();
    if (engine.pagesMayOpen()) {
        openView();
        return;
    }
    // Before the work that waits (see perform), which finds the page open.
    std::weak_ptr<WebPage> weak = shared_from_this();
    engine.whenPagesMayOpen([weak] {
        if (std::shared_ptr<WebPage> page = weak.lock()) page->openView();
    });
}

bool WebPage::openView() {
    BrowserEngine& engine = BrowserEngine::shared();
    if (_view) return true;
    // Once the process's ending stopped the engine, the pages that were still to open do not: each
    // costs the engine's thread a while (many under load), and the ending waits for that thread.
    if (_closed || !engine.context() || engine.stopped() || g_openPages >= engine.pageLimit()) return false;
    ++g_openPages;
    _view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context(), "settings",
                                         engine.settings(), nullptr));
    _window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(_window), GTK_WIDGET(_view));
    g_signal_connect(_view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(_view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(_view, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(_view, "load-failed-with-tls-errors", G_CALLBACK(onTlsFailed), this);
    g_signal_connect(_view, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(_view, "permission-request", G_CALLBACK(onPermission), this);
    g_signal_connect(_view, "web-process-terminated", G_CALLBACK(onTerminated), this);
    g_signal_connect(_view, "notify::is-web-process-responsive", G_CALLBACK(onResponsive), this);
    _popups->watch(_view);
    _snapshotCancel = g_cancellable_new();
    const uint64_t pageId = webkit_web_view_get_page_id(_view);
    toView([pageId](WebContentView& view) {
        view._pageId = pageId;
        viewsByPage()[pageId] = &view;
    });
    applyLayout();
    return true;
}

bool WebPage::hasPageFor(const std::string& url) {
    if (openView()) return true;
    if (_closed || !BrowserEngine::shared().context() || BrowserEngine::shared().stopped()) return false;
    const int open = g_openPages;
    engine::log("web view: %s cannot load: no page for it, %d pages are open, as many as the host runs at once",
                url.c_str(), open);
    fail(-1, "no page for the view: " + std::to_string(open) + " pages are open, as many as the host runs at once",
         url);
    return false;
}

void WebPage::close() {
    _closed = true;
    _input.clear();
    _heldScripts.clear();
    if (_scriptHoldTimer) g_source_remove(_scriptHoldTimer);
    _scriptHoldTimer = 0;
    for (Waiting& waiting : _waiting)
        if (waiting.timer) g_source_remove(waiting.timer);
    _waiting.clear();
    if (!_view) return;
    --g_openPages;
    if (_snapshotTimer) g_source_remove(_snapshotTimer);
    _snapshotTimer = 0;
    if (_graceTimer) g_source_remove(_graceTimer);
    _graceTimer = 0;
    if (_answerTimer) g_source_remove(_answerTimer);
    _answerTimer = 0;
    if (_inputTimer) g_source_remove(_inputTimer);
    _inputTimer = 0;
    stopLoadTimer();
    g_cancellable_cancel(_snapshotCancel);
    g_object_unref(_snapshotCancel);
    _snapshotCancel = nullptr;
    for (auto& entry : _decisions) {
        webkit_policy_decision_ignore(entry.second);
        g_object_unref(entry.second);
    }
    _decisions.clear();
    _decisionsAsked.clear();
    dropDialogs();
    _popups->close();
    g_signal_handlers_disconnect_by_data(_view, this);
    gtk_widget_destroy(_window);
    _window = nullptr;
    _view = nullptr;
}

void WebPage::setLayout(const Layout& layout) {
    _layout = layout;
    if (_view) applyLayout();
}

void WebPage::applyLayout() {
    gtk_window_resize(GTK_WINDOW(_window), _layout.width, _layout.height);
    gtk_widget_set_size_request(GTK_WIDGET(_view), _layout.width, _layout.height);
    if (webkit_web_view_get_zoom_level(_view) != _layout.zoom) webkit_web_view_set_zoom_level(_view, _layout.zoom);
    const GdkRGBA background = _layout.opaque ? GdkRGBA{1.0, 1.0, 1.0, 1.0} : GdkRGBA{0.0, 0.0, 0.0, 0.0};
    webkit_web_view_set_background_color(_view, &background);
    // The window stays mapped, so that pages run as the phone's do whether or not the view shows
    // (a hidden page's timers would be held back); only the pictures stop. While the game is
    // paused the page's widget is hidden too: the page is a browser's hidden tab then (its
    // visibility "hidden", no animation frames, its timers slowed) until the resume shows it again.
    if (!gtk_widget_get_visible(_window)) gtk_widget_show_all(_window);
    if ((gtk_widget_get_visible(GTK_WIDGET(_view)) != FALSE) != _layout.visible) {
        if (_layout.visible) gtk_widget_show(GTK_WIDGET(_view));
        else gtk_widget_hide(GTK_WIDGET(_view));
    }
    if (_layout.shown) {
        if (!_snapshotTimer) {
            _snapshotTimer = g_timeout_add(kSnapshotIntervalMs, onSnapshotTimer, this);
            // A picture asked for before the page stopped showing has a whole while from now.
            if (_snapshotInFlight) _snapshotStarted = g_get_monotonic_time();
        }
        takeSnapshot();
    } else if (_snapshotTimer) {
        g_source_remove(_snapshotTimer);
        _snapshotTimer = 0;
    }
}

void WebPage::takeSnapshot() {
    if (!_view || !_layout.shown) return;
    if (_snapshotInFlight && _snapshotAgain) return;  // the next picture is owed already
    // One more picture is owed to the view: taken now, or after the one in flight.
    toView([](WebContentView& view) { ++view._snapshotsAsked; });
    if (_snapshotInFlight) {
        _snapshotAgain = true;
        return;
    }
    startSnapshot();
}

void WebPage::startSnapshot() {
    _snapshotInFlight = true;
    _snapshotStarted = g_get_monotonic_time();
    webkit_web_view_get_snapshot(
        _view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
        _layout.opaque ? WEBKIT_SNAPSHOT_OPTIONS_NONE : WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, _snapshotCancel,
        onSnapshot, new std::shared_ptr<WebPage>(shared_from_this()));
}

void WebPage::onSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<WebPage>> page(static_cast<std::shared_ptr<WebPage>*>(data));
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    (*page)->snapshotTaken(surface);
    if (surface) cairo_surface_destroy(surface);
}

void WebPage::snapshotTaken(cairo_surface_t* surface) {
    _snapshotInFlight = false;
    if (!_view) return;  // closed meanwhile
    std::shared_ptr<const Picture> shown;
    if (surface) {
        _processAnswered = _processHeardFrom = true;
        std::shared_ptr<Picture> picture = pictureOf(surface);
        if (picture && (picture->width != _lastWidth || picture->height != _lastHeight || picture->pixels != _lastPixels)) {
            _lastWidth = picture->width;
            _lastHeight = picture->height;
            _lastPixels = picture->pixels;
            shown = picture;
        }
    }
    // The answer (and its picture, when new) reach the view together.
    toView([shown](WebContentView& view) {
        ++view._snapshotsAnswered;
        if (!shown) return;
        view._snapshot = shown;
        ++view._snapshotCount;
    });
    if (_snapshotAgain) {
        _snapshotAgain = false;
        if (_layout.shown) startSnapshot();
        else toView([](WebContentView& view) { ++view._snapshotsAnswered; });  // no longer wanted
    }
}

gboolean WebPage::onSnapshotTimer(gpointer self) {
    WebPage* page = static_cast<WebPage*>(self);
    // Only a process that has answered before is held to it: a new one may take long to start.
    if (page->_snapshotInFlight && page->_processAnswered && !page->_ending && !page->excusedFromAnswering() &&
        g_get_monotonic_time() - page->_snapshotStarted > g_unresponsiveMicroseconds.load()) {
        page->endUnresponsiveProcess();
    }
    page->takeSnapshot();
    return G_SOURCE_CONTINUE;
}

gboolean WebPage::onStillUnresponsive(gpointer self) {
    WebPage* page = static_cast<WebPage*>(self);
    page->_graceTimer = 0;
    if (page->_view && !page->_ending && !page->excusedFromAnswering() &&
        !webkit_web_view_get_is_web_process_responsive(page->_view))
        page->endUnresponsiveProcess();
    return G_SOURCE_REMOVE;
}

void WebPage::resumeWatch() {
    if (!_view) return;
    // The picture asked for while the page waited comes once it goes on: its time starts now.
    if (_snapshotInFlight) _snapshotStarted = g_get_monotonic_time();
    // The engine may still count the page as not answering (what it sent meanwhile is answered
    // now): it has a whole while from now to catch up.
    if (_graceTimer) g_source_remove(_graceTimer);
    _graceTimer = 0;
    if (!_ending && !webkit_web_view_get_is_web_process_responsive(_view)) startGraceTimer();
}

void WebPage::startGraceTimer() {
    // A process that has not answered once is still starting: on a busy machine (many pages
    // starting at once) that takes long, and it has a load's whole wait for it.
    const int64_t limit = _processHeardFrom ? g_unresponsiveMicroseconds.load()
                                            : std::max(g_unresponsiveMicroseconds.load(), g_loadTimeoutMicroseconds.load());
    const guint ms = static_cast<guint>(limit / 1000);
    const char* uri = _view ? webkit_web_view_get_uri(_view) : nullptr;
    if (_processHeardFrom)
        engine::log("web view: the page %s does not answer; its process is ended unless it answers within %g s",
                    uri ? uri : "", ms / 1000.0);
    else
        engine::log("web view: the page %s does not answer yet: its process is still starting, and has the load's "
                    "%g s",
                    uri ? uri : "", ms / 1000.0);
    _graceTimer = g_timeout_add(ms, onStillUnresponsive, this);
}

void WebPage::dropDialogs() {
    for (auto& entry : _dialogs) {
        webkit_script_dialog_close(entry.second);
        webkit_script_dialog_unref(entry.second);
    }
    _dialogs.clear();
}

void WebPage::endUnresponsiveProcess() {
    _ending = true;
    const char* uri = webkit_web_view_get_uri(_view);
    engine::log("web view: the page %s stopped answering; its process is ended", uri ? uri : "");
    webkit_web_view_terminate_web_process(_view);
}

gboolean WebPage::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    WebPage* page = static_cast<WebPage*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // What the engine cannot show would be a download: never made.
        WebKitResponsePolicyDecision* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
            page->_refusedHere = true;
        }
        return TRUE;
    }
    WebKitNavigationAction* navigation =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
    NavigationAction action;
    action.url = uri ? uri : "";
    action.type = navigationTypeOf(webkit_navigation_action_get_navigation_type(navigation));
    // A load asked here that was told it failed (another took its place) is asked nothing more.
    auto told = std::find(page->_toldUndecided.begin(), page->_toldUndecided.end(), action.url);
    if (told != page->_toldUndecided.end() && !webkit_navigation_action_is_redirect(navigation)) {
        page->_toldUndecided.erase(told);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The awaited navigation's own decision: under its URL, while it has not started (or was cut
    // short). A navigation started again (it was asked the first time) goes ahead without asking
    // again, until it starts; a navigation of the page asked meanwhile is asked as any.
    const uint64_t order = ++page->_decisionOrder;
    const bool awaited = !page->_awaitedURL.empty() && (!page->_awaitedStarted || page->_awaitedCut) &&
                         !webkit_navigation_action_is_redirect(navigation) && action.url == page->_awaitedEngineURL;
    if (awaited) page->_awaitedDecisionOrder = order;
    if (!page->_retriedURI.empty() && page->_retriedURI == action.url) {
        if (awaited) page->_awaitedAllowed = true;
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (isFileURL(action.url) && !BrowserEngine::shared().guardsLocalFiles()) {
        // Without the guard nothing would hold a local page to the app's folders.
        engine::log("web view: %s refused: the pages' guard is missing", action.url.c_str());
        webkit_policy_decision_ignore(decision);
        page->fail(-1102, "local files cannot be guarded", action.url);
        return TRUE;
    }
    const uint64_t id = page->_nextId++;
    page->_decisions[id] = WEBKIT_POLICY_DECISION(g_object_ref(decision));
    Decision& asked = page->_decisionsAsked[id];
    asked.url = action.url;
    asked.redirect = webkit_navigation_action_is_redirect(navigation);
    asked.order = order;
    asked.awaited = awaited;
    page->toView([id, action](WebContentView& view) { view.decide(id, action); });
    return TRUE;
}

void WebPage::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    WebPage* page = static_cast<WebPage*>(self);
    if (event == WEBKIT_LOAD_STARTED && page->startsEnded()) {
        // A navigation ended here before it started (a stop, or a load asked after it) starts all
        // the same: it was told it failed, and goes no further.
        if (page->_awaitedURL.empty()) {
            const char* uri = webkit_web_view_get_uri(page->_view);
            engine::log("web view: %s, stopped before it started, goes no further", uri ? uri : "");
            webkit_web_view_stop_loading(page->_view);
        }
    } else if (event == WEBKIT_LOAD_STARTED) {
        // Another navigation starts in place of the awaited one, which was cut short: that one
        // ended without a word of the engine, and fails. (The URL the engine names as a navigation
        // starts may still be another's: the start is the awaited one's unless it was cut short.)
        const char* uri = webkit_web_view_get_uri(page->_view);
        const std::string started = uri ? uri : "";
        if (!page->_awaitedURL.empty() && page->_awaitedCut) page->cutShortBy(started);
        page->_loadFailed = false;
        page->_superseded = false;
        page->_refusedHere = false;
        page->_retriedURI.clear();
        page->_toldUndecided.clear();
        if (page->_awaitedURL.empty()) {  // the page's own navigation
            page->_awaitedURL = started;
            page->_awaitedEngineURL = started;
            page->_awaitedStart = nullptr;
        }
        page->_awaitedStarted = true;
        page->_awaitedCut = false;
        page->_awaitedCommitted = false;
        page->_awaitedRedirected = false;
        // A load asked here waits from its asking; one the page started itself from now.
        if (!page->_loadTimer) page->startLoadTimer(g_get_monotonic_time());
    } else if (event == WEBKIT_LOAD_REDIRECTED) {
        page->_awaitedRedirected = true;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        page->stopLoadTimer();
        const char* uri = webkit_web_view_get_uri(page->_view);
        page->_committedURL = uri ? uri : "";
        page->_awaitedCommitted = true;
        page->holdScripts();  // until the page has loaded (see evaluate)
        page->_interruptedURLs.clear();  // what they ended was told by now
        page->_processHeardFrom = true;  // the page's process committed it
    } else if (event == WEBKIT_LOAD_FINISHED && !page->_awaitedCut) {
        page->stopLoadTimer();  // a navigation cut short keeps its wait: it may go on
    }
    std::function<void(WebContentView&)> update = page->stateUpdate();
    if (event != WEBKIT_LOAD_FINISHED) {
        page->toView(update);
        if (event == WEBKIT_LOAD_COMMITTED) page->takeSnapshot();
        return;
    }
    // A load that failed was told so, and one cut short is told how it ends; one that a later one
    // asked here ended was told as it was: the view hears of the later one.
    if (page->_loadFailed || page->_superseded) {
        page->toView(update);
        return;
    }
    page->_awaitedURL.clear();
    // The finished page's picture is asked for first, so that the view knows it is on its way
    // when the delegate hears of the finish.
    page->takeSnapshot();
    page->releaseScripts();
    page->toView([update](WebContentView& view) {
        update(view);
        view._loading = false;
        if (view._navigationDelegate) view._navigationDelegate->didFinishNavigation(view);
    });
}

gboolean WebPage::onLoadTimeout(gpointer self) {
    WebPage* page = static_cast<WebPage*>(self);
    page->_loadTimer = 0;
    // A navigation cut short is told by its own URL; the engine names another by now.
    const char* uri = webkit_web_view_get_uri(page->_view);
    const std::string url = uri && !page->awaitedCutShort() ? uri : page->_awaitedURL;
    engine::log("web view: %s got no answer in time", url.c_str());
    page->fail(-1001, "the request timed out", url, true);
    webkit_web_view_stop_loading(page->_view);  // its own end is quiet
    // The server may be what did not answer, or the page's process (stopped or hung, also before
    // it ever answered, when the engine has no word of it): it must answer now.
    page->askForAnswer();
    return G_SOURCE_REMOVE;
}

void WebPage::askForAnswer() {
    if (!_view || _ending || _answerTimer) return;
    // A question the page's process answers at once whatever its page does, unless it is stopped
    // or busy for good (its page's script looping); nothing runs in the page.
    webkit_web_view_can_execute_editing_command(
        _view, WEBKIT_EDITING_COMMAND_COPY, _snapshotCancel,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<WebPage>> held(static_cast<std::weak_ptr<WebPage>*>(data));
            // An answer, or the engine's word that none will come (the process ended, or there is
            // none): either way nothing is left to wait for. A page gone meanwhile asks nothing.
            GError* error = nullptr;
            webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(source), result, &error);
            const bool answered = !error;
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&error);
            std::shared_ptr<WebPage> page = held->lock();
            if (cancelled || !page || !page->_view || !page->_answerTimer) return;
            g_source_remove(page->_answerTimer);
            page->_answerTimer = 0;
            if (answered) page->_processHeardFrom = true;
        },
        new std::weak_ptr<WebPage>(shared_from_this()));
    const guint ms = static_cast<guint>(std::max<int64_t>(1, g_unresponsiveMicroseconds.load() / 1000));
    _answerTimer = g_timeout_add(
        ms,
        +[](gpointer self) -> gboolean {
            WebPage* page = static_cast<WebPage*>(self);
            page->_answerTimer = 0;
            // One that waits for the player, or is busy with what the player gave it, is asked
            // nothing meanwhile; the watch takes it up again once it is not.
            if (page->_view && !page->_ending && !page->excusedFromAnswering()) page->endUnresponsiveProcess();
            return G_SOURCE_REMOVE;
        },
        this);
}

gboolean WebPage::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self) {
    WebPage* page = static_cast<WebPage*>(self);
    page->_loadFailed = true;
    // Stops and loads asked here told their end of the load they ended as they were asked: its
    // failure, whichever, is not told again. A failure the engine names by another URL than the
    // awaited navigation's (that one not redirected) is not the awaited one's either.
    // The engine tells a load cut short by a navigation of the page as cancelled, or, at some
    // steps of its way, as interrupted by a change of policy: only a redirect or a response (what
    // would be a download) refused here really is one.
    const bool quiet = isQuietError(error) ||
                       (g_error_matches(error, WEBKIT_POLICY_ERROR,
                                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
                        !page->_refusedHere);
    const std::string failing = uri ? uri : page->_awaitedURL;
    const bool awaitedOne = page->_awaitedRedirected || failing == page->_awaitedEngineURL;
    auto interrupted = std::find(page->_interruptedURLs.begin(), page->_interruptedURLs.end(), failing);
    if (interrupted != page->_interruptedURLs.end() && (quiet || !awaitedOne)) {
        page->_interruptedURLs.erase(interrupted);
        return TRUE;  // no error page
    }
    // A navigation already told (its page's process ended first) is not told again.
    if (page->_awaitedURL.empty()) {
        page->stopLoadTimer();
        return TRUE;
    }
    if (!quiet) {
        page->fail(errorCodeOf(error), error ? error->message : "", failing);
    } else if (failing != page->_awaitedEngineURL && isFileURL(failing) && page->_awaitedStarted &&
               !page->_awaitedCommitted) {
        // Nobody here ended it, and it went elsewhere than it started: the engine turned a local
        // file away (a server's redirect to one).
        engine::log("web view: %s refused: a page from elsewhere leads to no local file", failing.c_str());
        page->fail(-1102, "a redirect to a local file", failing);
    } else if (!awaitedOne) {
        // The cancellation of another navigation than the awaited one: nothing of it.
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        // Nobody here ended it once its page was committed (the page stopped itself): it went no further.
        page->cancelAwaited("stopped by its page");
    } else {
        // Nobody here ended it before its page was committed: the engine cancels a load for a
        // navigation of the page (one set by a script, even to the game's scheme). It is cut short,
        // not ended: how that navigation is decided tells (see answer), or what starts next, or
        // its wait.
        page->_awaitedCut = true;
    }
    return TRUE;  // no error page
}

gboolean WebPage::onTlsFailed(WebKitWebView*, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                              gpointer self) {
    WebPage* page = static_cast<WebPage*>(self);
    page->stopLoadTimer();
    page->_loadFailed = true;  // this load ends here; what follows is said below
    const std::string url = uri ? uri : "";
    const std::string host = hostOf(url);
    // The engine trusts the system's roots alone; a server the host's trust store vouches for (a CA
    // of the settings' trusted_ca_file) is trusted here too, as the host's other connections
    // trust it: its certificate is accepted for its host, and the navigation starts again.
    const bool triedBefore =
        std::find(page->_trustedHosts.begin(), page->_trustedHosts.end(), host) != page->_trustedHosts.end();
    if (triedBefore || !certificate) {
        page->fail(-1202, "the server's certificate is not trusted", url);
        return TRUE;
    }
    const std::vector<std::string> chain = chainOf(certificate);
    std::weak_ptr<WebPage> weak = page->shared_from_this();
    g_object_ref(certificate);
    auto held = std::shared_ptr<GTlsCertificate>(certificate, [](GTlsCertificate* c) {
        // Let go on the engine's thread, where it was made.
        BrowserEngine::shared().post([c] { g_object_unref(c); }, [c] { g_object_unref(c); });
    });
    RunLoop::main().post([weak, chain, url, host, held] {
        const bool trusted = trustStoreAccepts(chain, url, host);
        BrowserEngine::shared().post([weak, url, host, held, trusted] {
            std::shared_ptr<WebPage> alive = weak.lock();
            if (!alive || !alive->_view) return;
            if (!trusted) {
                alive->fail(-1202, "the server's certificate is not trusted", url);
                return;
            }
            alive->_trustedHosts.push_back(host);
            webkit_web_context_allow_tls_certificate_for_host(BrowserEngine::shared().context(), held.get(),
                                                              host.c_str());
            alive->_retriedURI = url;
            // The same navigation, started again at the server it reached.
            alive->_awaitedEngineURL = url;
            alive->_awaitedStart = [url](WebKitWebView* view) { webkit_web_view_load_uri(view, url.c_str()); };
            webkit_web_view_load_uri(alive->_view, url.c_str());
        });
    });
    return TRUE;
}

gboolean WebPage::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    WebPage* page = static_cast<WebPage*>(self);
    page->_processHeardFrom = true;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT: {
            const uint64_t id = page->_nextId++;
            page->_dialogs[id] = webkit_script_dialog_ref(dialog);
            const char* text = webkit_script_dialog_get_message(dialog);
            const std::string message = text ? text : "";
            page->toView([id, message](WebContentView& view) { view.alert(id, message); });
            return TRUE;
        }
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);  // leaving is never held up
            return TRUE;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM: {
            // As on the phone, whose web view shows alerts alone: answered at once, and said.
            const char* text = webkit_script_dialog_get_message(dialog);
            engine::log("web view: the page's confirm(\"%s\") is answered false: no dialog is shown for it",
                        text ? text : "");
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
            return TRUE;
        }
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            const char* text = webkit_script_dialog_get_message(dialog);
            const char* given = webkit_script_dialog_prompt_get_default_text(dialog);
            engine::log("web view: the page's prompt(\"%s\", \"%s\") is answered null: no dialog is shown for it",
                        text ? text : "", given ? given : "");
            return TRUE;  // no text set: null
        }
        default:
            return TRUE;
    }
}

gboolean WebPage::onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);  // no device, location or notification for pages
    return TRUE;
}

void WebPage::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    WebPage* page = static_cast<WebPage*>(self);
    page->_ending = false;  // the next load starts a new process
    page->_processAnswered = page->_processHeardFrom = false;
    // What it was asked, and what the player gave it, went with it.
    if (page->_answerTimer) g_source_remove(page->_answerTimer);
    page->_answerTimer = 0;
    if (page->_inputTimer) g_source_remove(page->_inputTimer);
    page->_inputTimer = 0;
    // Its dialogs went with it: the player's answer to them, when it comes, reaches nothing, and
    // the next process is watched from its start.
    page->dropDialogs();
    page->_popups->cancelAll();
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
        engine::log("web view: the page's process ended: it took more memory than a page may");
    else if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        engine::log("web view: the page's process ended: it crashed");
    page->toView([](WebContentView& view) {
        view._loading = false;
        if (view._navigationDelegate) view._navigationDelegate->webContentProcessDidTerminate(view);
    });
    // A navigation under way went with it: it failed, as the view is told (every navigation
    // finishes or fails).
    if (!page->_awaitedURL.empty()) {
        const std::string url = page->_awaitedURL;
        page->stopLoadTimer();
        engine::log("web view: %s failed: the page's process ended", url.c_str());
        page->fail(2, "the page's process ended", url);
    }
}

void WebPage::onResponsive(GObject*, GParamSpec*, gpointer self) {
    // The engine's own word that the page stopped answering comes early on a busy machine: the
    // process is ended only when it still does not answer a while later.
    WebPage* page = static_cast<WebPage*>(self);
    if (!page->_view) return;
    if (webkit_web_view_get_is_web_process_responsive(page->_view)) {
        page->_processHeardFrom = true;
        if (page->_graceTimer) g_source_remove(page->_graceTimer);
        page->_graceTimer = 0;
    } else if (!page->_graceTimer && !page->excusedFromAnswering() &&  // else once the player answered
               !BrowserEngine::shared().stopped()) {  // held still by the ending, which ends it
        page->startGraceTimer();
    }
}

namespace {

// What the page needs to know of the view: its size in pixels, zoom, visibility and transparency.
WebPage::Layout layoutOf(const WebContentView& view) {
    const float scale = view.contentScaleFactor();
    auto pixels = [scale](float points) {
        const long value = std::lround(static_cast<double>(points) * scale);
        return static_cast<int>(std::max(1L, std::min(static_cast<long>(kMaxPagePixels), value)));
    };
    WebPage::Layout layout;
    layout.width = pixels(view.frame().width);
    layout.height = pixels(view.frame().height);
    layout.zoom = scale;
    layout.shown = !view.isHidden() && !view.picturesPaused() && view.frame().width > 0.0f && view.frame().height > 0.0f;
    layout.visible = !view.picturesPaused();
    layout.opaque = view.isOpaque();
    return layout;
}

}  // namespace

WebContentView::WebContentView(bool picturesPaused)
    : _token(std::make_shared<Token>()),
      _popups(std::make_shared<PagePopups>(this)),
      _page(std::make_shared<WebPage>(_token, _popups)),
      _picturesPaused(picturesPaused) {
    _token->view = this;
    // The local files pages load other than by navigating are put to their view's delegate.
    static const bool policySet = [] {
        BrowserEngine::setResourcePolicy([](uint64_t pageId, const std::string& pageURL, const std::string& url) {
            auto found = viewsByPage().find(pageId);
            if (found == viewsByPage().end()) return false;  // the view is gone
            WebContentView& view = *found->second;
            return !view._navigationDelegate || view._navigationDelegate->shouldLoadLocalResource(view, url, pageURL);
        });
        return true;
    }();
    (void)policySet;
    setBackgroundColor(Color::white());
    std::shared_ptr<WebPage> page = _page;
    const WebPage::Layout layout = layoutOf(*this);
    BrowserEngine::shared().post([page, layout] { page->open(layout); });
}

WebContentView::~WebContentView() {
    _token->view = nullptr;
    _popups->viewGone();
    if (_pageId) viewsByPage().erase(_pageId);
    std::shared_ptr<WebPage> page = _page;
    BrowserEngine::shared().post([page] { page->close(); });
}

void WebContentView::setUnresponsiveSeconds(double seconds) {
    g_unresponsiveMicroseconds = static_cast<int64_t>(std::max(0.1, seconds) * 1e6);
}

void WebContentView::setLoadTimeoutSeconds(double seconds) {
    g_loadTimeoutMicroseconds = static_cast<int64_t>(std::max(0.1, seconds) * 1e6);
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

std::string WebContentView::fileURLOfPath(const std::string& given) {
    static const char* const kHex = "0123456789ABCDEF";
    // A relative path is taken from the working directory (a bundle given as "examples/x").
    std::string path = given;
    if (path.empty() || path[0] != '/') {
        gchar* absolute = g_canonicalize_filename(given.c_str(), nullptr);
        path = absolute;
        if (!given.empty() && given.back() == '/' && path.back() != '/') path += '/';
        g_free(absolute);
    }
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

namespace {

// Hands `work` to the page on the engine's thread (see WebPage::perform); false when there is no
// engine.
bool send(const std::shared_ptr<WebPage>& page, std::function<void(WebPage&)> work, bool endsLoads = false) {
    return BrowserEngine::shared().post(
        [page, work, endsLoads] { page->perform(work, std::string(), 0, endsLoads); });
}

}  // namespace

void WebContentView::sendLoad(std::function<void(WebPage&)> work, const std::string& url) {
    _loading = true;
    std::shared_ptr<Token> token = _token;
    // The engine could not start (now, or while the load waited for it): the load fails.
    auto noEngine = [token, url] {
        RunLoop::main().post([token, url] {
            WebContentView* view = token->view;
            if (!view) return;
            view->_loading = false;
            NavigationError error;
            error.description = "no browser engine: " + BrowserEngine::shared().failure();
            error.failingURL = url;
            engine::log("web view: %s cannot load: %s", url.c_str(), error.description.c_str());
            if (view->_navigationDelegate) view->_navigationDelegate->didFailProvisionalNavigation(*view, error);
        });
    };
    std::shared_ptr<WebPage> page = _page;
    const gint64 asked = g_get_monotonic_time();
    if (!BrowserEngine::shared().post([page, work, url, asked] { page->perform(work, url, asked); }, noEngine))
        noEngine();
}

void WebContentView::loadRequest(const std::string& url) {
    const gint64 asked = g_get_monotonic_time();
    sendLoad([url, asked](WebPage& page) { page.loadURI(url, asked); }, url);
}

void WebContentView::loadFileURL(const std::string& path) { loadRequest(fileURLOfPath(path)); }

void WebContentView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    const std::string base = baseURL.empty() ? std::string("about:blank") : baseURL;
    const gint64 asked = g_get_monotonic_time();
    sendLoad([html, base, asked](WebPage& page) { page.loadHTML(html, base, asked); }, base);
}

void WebContentView::loadData(const std::string& bytes, const std::string& mimeType, const std::string& textEncoding,
                              const std::string& baseURL) {
    const std::string base = baseURL.empty() ? std::string("about:blank") : baseURL;
    const gint64 asked = g_get_monotonic_time();
    sendLoad([bytes, mimeType, textEncoding, base, asked](WebPage& page) {
        page.loadBytes(bytes, mimeType, textEncoding, base, asked);
    }, base);
}

void WebContentView::stopLoading() {
    _loading = false;
    send(_page, [](WebPage& page) { page.stop(); }, true);
}

void WebContentView::reload() {
    send(_page, [](WebPage& page) { page.reload(); });
}

void WebContentView::goBack() {
    send(_page, [](WebPage& page) { page.goBack(); });
}

void WebContentView::goForward() {
    send(_page, [](WebPage& page) { page.goForward(); });
}

void WebContentView::evaluateJavaScript(const std::string& script) {
    send(_page, [script](WebPage& page) { page.evaluate(script); });
}

void WebContentView::touchBegan(const ViewTouch& touch) {
    if (_finger >= 0) return;  // one finger works the page
    _finger = touch.finger;
    _touchStart = touch;
    _touchLast = touch;
    _scrolling = false;
    becomeFirstResponder();
    const double x = touch.x, y = touch.y;
    send(_page, [x, y](WebPage& page) { page.pointer(WebPage::Pointer::Move, x, y); });
}

void WebContentView::touchMoved(const ViewTouch& touch) {
    if (touch.finger != _finger) return;
    if (!_scrolling && std::hypot(touch.x - _touchStart.x, touch.y - _touchStart.y) > kTapSlop) {
        _scrolling = true;
        _touchLast = _touchStart;
    }
    if (!_scrolling) return;
    // The content follows the finger.
    scrollBy(touch.x, touch.y, _touchLast.x - touch.x, _touchLast.y - touch.y);
    _touchLast = touch;
}

void WebContentView::touchEnded(const ViewTouch& touch) {
    if (touch.finger != _finger) return;
    _finger = -1;
    if (_scrolling) return;
    const double x = _touchStart.x, y = _touchStart.y;
    send(_page, [x, y](WebPage& page) { page.pointer(WebPage::Pointer::Click, x, y); });
}

void WebContentView::touchCancelled(const ViewTouch& touch) {
    if (touch.finger == _finger) _finger = -1;
}

bool WebContentView::scrollBy(float x, float y, float deltaX, float deltaY) {
    const double px = x, py = y, dx = deltaX, dy = deltaY;
    return send(_page, [px, py, dx, dy](WebPage& page) { page.scroll(px, py, dx, dy); });
}

namespace {

size_t characterCount(const std::string& text) {
    const glong count = g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)
                            ? g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()))
                            : static_cast<glong>(text.size());
    return static_cast<size_t>(count);
}

}  // namespace

bool WebContentView::insertText(const std::string& text) {
    if (!isFirstResponder()) return false;
    const size_t replaced = characterCount(_markedText);
    _markedText.clear();
    return send(_page, [text, replaced](WebPage& page) { page.insert(text, replaced); });
}

bool WebContentView::setMarkedText(const std::string& text) {
    if (!isFirstResponder()) return false;
    // The composition stands in the field as typed text until the next one replaces it.
    const size_t replaced = characterCount(_markedText);
    _markedText = text;
    return send(_page, [text, replaced](WebPage& page) { page.insert(text, replaced); });
}

bool WebContentView::unmarkText() {
    if (!isFirstResponder()) return false;
    _markedText.clear();  // it stays as typed
    return true;
}

namespace {

// The engine's key and modifier state for a key pressed: a shortcut is its letter's key, which
// with Shift held gives the shifted letter, as the desktop's keyboard gives it.
guint keyvalOf(const KeyStroke& press) {
    if (press.character != 0) {
        const guint keyval = gdk_unicode_to_keyval(press.character);
        return (press.modifiers & kShiftKey) ? gdk_keyval_to_upper(keyval) : keyval;
    }
    switch (press.key) {
        case Key::BackSpace: return GDK_KEY_BackSpace;
        case Key::Delete: return GDK_KEY_Delete;
        case Key::Return: return GDK_KEY_Return;
        case Key::Tab: return GDK_KEY_Tab;
        case Key::Escape: return GDK_KEY_Escape;
        case Key::Left: return GDK_KEY_Left;
        case Key::Right: return GDK_KEY_Right;
        case Key::Up: return GDK_KEY_Up;
        case Key::Down: return GDK_KEY_Down;
        case Key::Home: return GDK_KEY_Home;
        case Key::End: return GDK_KEY_End;
        case Key::Insert: return GDK_KEY_Insert;
        case Key::PageUp: return GDK_KEY_Page_Up;
        case Key::PageDown: return GDK_KEY_Page_Down;
    }
    return GDK_KEY_VoidSymbol;
}

guint stateOf(const KeyStroke& press) {
    guint state = 0;
    if (press.modifiers & kShiftKey) state |= GDK_SHIFT_MASK;
    if (press.modifiers & kControlKey) state |= GDK_CONTROL_MASK;
    if (press.modifiers & kAltKey) state |= GDK_MOD1_MASK;
    if (press.modifiers & kSuperKey) state |= GDK_SUPER_MASK | GDK_MOD4_MASK;
    return state;
}

}  // namespace

bool WebContentView::keyPressed(const KeyStroke& press) {
    if (!isFirstResponder()) return false;
    const guint keyval = keyvalOf(press);
    const guint state = stateOf(press);
    _markedText.clear();
    const bool paste = press.isPaste();
    const std::string pasteboard = paste ? device().pasteboard : std::string();
    return send(_page, [keyval, state, paste, pasteboard](WebPage& page) {
        page.key(keyval, state, paste, pasteboard);
    });
}

void WebContentView::didBecomeFirstResponder() {
    send(_page, [](WebPage& page) { page.focus(true); });
}

void WebContentView::didResignFirstResponder() {
    _markedText.clear();
    send(_page, [](WebPage& page) { page.focus(false); });
}

void WebContentView::setContentScaleFactor(float scale) {
    if (!(scale > 0.0f) || scale == _scale) return;
    _scale = scale;
    sendLayout();
}

void WebContentView::setFrame(const Rect& frame) {
    if (frame == this->frame()) return;
    View::setFrame(frame);
    sendLayout();
}

void WebContentView::setHidden(bool hidden) {
    if (hidden == isHidden()) return;
    View::setHidden(hidden);
    sendLayout();
}

void WebContentView::setPicturesPaused(bool paused) {
    if (paused == _picturesPaused) return;
    _picturesPaused = paused;
    sendLayout();
}

void WebContentView::setOpaque(bool opaque) {
    if (opaque == isOpaque()) return;
    View::setOpaque(opaque);
    sendLayout();
}

void WebContentView::sendLayout() {
    // Not held back while pages wait to open: the layout is the page's as soon as it opens.
    const WebPage::Layout layout = layoutOf(*this);
    std::shared_ptr<WebPage> page = _page;
    BrowserEngine::shared().post([page, layout] { page->setLayout(layout); });
}

ViewContents WebContentView::contents(float scale) {
    setContentScaleFactor(scale);
    ViewContents contents;
    contents.picture = _snapshot;
    contents.rect = Rect{0.0f, 0.0f, frame().width, frame().height};
    return contents;
}

void WebContentView::decide(uint64_t decision, const NavigationAction& action) {
    std::shared_ptr<WebPage> page = _page;
    auto answered = std::make_shared<bool>(false);
    std::function<void(NavigationPolicy)> handler = [page, decision, answered](NavigationPolicy policy) {
        if (*answered) return;
        *answered = true;
        send(page, [decision, policy](WebPage& p) { p.answer(decision, policy); });
    };
    if (_navigationDelegate) _navigationDelegate->decidePolicyForNavigationAction(*this, action, handler);
    else handler(NavigationPolicy::Allow);
}

void WebContentView::alert(uint64_t dialog, const std::string& message) {
    // The answer may come long after the view and its page went (a dialog the player leaves up):
    // then it reaches nothing, and holds nothing of the page meanwhile.
    std::weak_ptr<WebPage> page = _page;
    auto answered = std::make_shared<bool>(false);
    std::function<void()> completion = [page, dialog, answered] {
        if (*answered) return;
        *answered = true;
        if (std::shared_ptr<WebPage> alive = page.lock()) send(alive, [dialog](WebPage& p) { p.closeDialog(dialog); });
    };
    if (_uiDelegate) _uiDelegate->runJavaScriptAlertPanel(*this, message, completion);
    else completion();
}

}  // namespace ui
}  // namespace os
}  // namespace engine
