/*
 * Takes the page's option menus, file choosers and colour choosers away from WebKit and shows them
 * through the registered PagePopupHost instead. Each request is referenced and given an id in
 * `_requests` where WebKit's signals run, then posted to the main run loop, where the host shows
 * it and `_shown` pairs the id with the host's popup. The host's answer goes back through toPage
 * to finish, which hands it to WebKit and releases the reference. When the page ends a request
 * first, endedByPage drops it and posts takeAway so the main side closes the popup.
 */
#include "os/ui/PagePopups.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "engine/foundation/Log.h"
#include "os/runloop/RunLoop.h"
#include "os/ui/BrowserEngine.h"

namespace engine {
namespace os {
namespace ui {

namespace {

// The one host for every page's popups; while it is null, hostFor cancels each request instead of
// showing it.
PagePopupHost* g_host = nullptr;

}  // namespace

void setPagePopupHost(PagePopupHost* host) { g_host = host; }

PagePopupHost* pagePopupHost() { return g_host; }

// Each signal takes the request over (WebKit's own popup would show over the offscreen window, and
// warns that it cannot) and sends it to the main thread.
struct PagePopups::Signals {
    static gboolean optionMenu(WebKitWebView* web, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle* rectangle,
                               gpointer data) {
        auto* self = static_cast<PagePopups*>(data);
        std::vector<PageOption> options;
        const guint count = webkit_option_menu_get_n_items(menu);
        for (guint i = 0; i < count; ++i) {
            WebKitOptionMenuItem* item = webkit_option_menu_get_item(menu, i);
            const char* label = webkit_option_menu_item_get_label(item);
            PageOption option;
            option.label = label ? label : "";
            option.groupLabel = webkit_option_menu_item_is_group_label(item);
            option.groupChild = webkit_option_menu_item_is_group_child(item);
            option.enabled = webkit_option_menu_item_is_enabled(item);
            option.selected = webkit_option_menu_item_is_selected(item);
            options.push_back(option);
        }
        // The select's rectangle in the page's pixels: the view's points at the page's zoom.
        const double zoom = webkit_web_view_get_zoom_level(web) > 0.0 ? webkit_web_view_get_zoom_level(web) : 1.0;
        // A zoom level of 0 or below is taken as 1, so nothing is divided by zero; at zoom 2, a
        // rectangle at x 200 gives x 100.
        const Rect rect{static_cast<float>(rectangle->x / zoom), static_cast<float>(rectangle->y / zoom),
                        static_cast<float>(rectangle->width / zoom), static_cast<float>(rectangle->height / zoom)};
        // The reference taken here keeps the menu alive after the signal returns, until finish or
        // endedByPage releases it.
        const uint64_t id = self->hold(Kind::Options, menu);
        // The page may close the menu itself, for instance when the select goes away; the handler
        // is found again by its data in finish and endedByPage.
        g_signal_connect(menu, "close", G_CALLBACK(+[](WebKitOptionMenu* closed, gpointer popups) {
                             static_cast<PagePopups*>(popups)->endedByPage(closed);
                         }),
                         data);
        // The shared pointer keeps this object alive until the posted work runs, so the object
        // must be owned by a shared_ptr.
        std::shared_ptr<PagePopups> popups = self->shared_from_this();
        RunLoop::main().post([popups, id, rect, options] { popups->showOptions(id, rect, options); });
        // TRUE tells WebKit the signal was handled, so it shows no popup of its own.
        return TRUE;
    }

    static gboolean fileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
        auto* self = static_cast<PagePopups*>(data);
        std::vector<std::string> mimeTypes;
        // A request without MIME types leaves the list empty.
        if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request))
            for (const gchar* const* type = types; *type; ++type) mimeTypes.push_back(*type);
        const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
        // No end by the page is watched for here: only finish, directly or through cancelAll, ends
        // a file request.
        const uint64_t id = self->hold(Kind::Files, request);
        std::shared_ptr<PagePopups> popups = self->shared_from_this();
        RunLoop::main().post([popups, id, mimeTypes, multiple] { popups->chooseFiles(id, mimeTypes, multiple); });
        return TRUE;
    }

    static gboolean colorChooser(WebKitWebView*, WebKitColorChooserRequest* request, gpointer data) {
        auto* self = static_cast<PagePopups*>(data);
        GdkRGBA rgba{};
        webkit_color_chooser_request_get_rgba(request, &rgba);
        const Color initial{static_cast<float>(rgba.red), static_cast<float>(rgba.green),
                            static_cast<float>(rgba.blue), static_cast<float>(rgba.alpha)};
        const uint64_t id = self->hold(Kind::Color, request);
        g_signal_connect(request, "finished", G_CALLBACK(+[](WebKitColorChooserRequest* ended, gpointer popups) {
                             static_cast<PagePopups*>(popups)->endedByPage(ended);
                         }),
                         data);
        std::shared_ptr<PagePopups> popups = self->shared_from_this();
        RunLoop::main().post([popups, id, initial] { popups->chooseColor(id, initial); });
        return TRUE;
    }
};

// `this` is the data of all three handlers, which lets close disconnect them together.
void PagePopups::watch(WebKitWebView* web) {
    _web = web;
    g_signal_connect(web, "show-option-menu", G_CALLBACK(Signals::optionMenu), this);
    g_signal_connect(web, "run-file-chooser", G_CALLBACK(Signals::fileChooser), this);
    g_signal_connect(web, "run-color-chooser", G_CALLBACK(Signals::colorChooser), this);
}

// Ids are handed out in increasing order; both sides name a request by its id rather than by the
// WebKit object.
uint64_t PagePopups::hold(Kind kind, void* object) {
    Request request;
    request.id = _nextRequest++;
    request.kind = kind;
    request.object = g_object_ref(object);
    _requests.push_back(request);
    return request.id;
}

// An id that is not found has already ended, because the page closed it or cancelAll finished it,
// so a late answer does nothing.
void PagePopups::finish(uint64_t id, int index, const std::vector<std::string>& paths, bool chosen,
                        const Color& color) {
    auto found = std::find_if(_requests.begin(), _requests.end(), [id](const Request& r) { return r.id == id; });
    if (found == _requests.end()) return;  // it ended before
    // Copied before erasing, since erasing invalidates `found`.
    const Request request = *found;
    _requests.erase(found);
    // Its end is ours: WebKit's word of it is not heard as the page's.
    g_signal_handlers_disconnect_by_data(request.object, this);
    switch (request.kind) {
        case Kind::Options: {
            WebKitOptionMenu* menu = WEBKIT_OPTION_MENU(request.object);
            // An index of -1 or past the last item activates nothing, so the menu closes with its
            // selection unchanged.
            if (index >= 0 && static_cast<guint>(index) < webkit_option_menu_get_n_items(menu))
                webkit_option_menu_activate_item(menu, static_cast<guint>(index));
            webkit_option_menu_close(menu);
            break;
        }
        case Kind::Files: {
            WebKitFileChooserRequest* files = WEBKIT_FILE_CHOOSER_REQUEST(request.object);
            if (paths.empty()) {
                webkit_file_chooser_request_cancel(files);
                break;
            }
            // A page that takes one file gets the first.
            const size_t taken = webkit_file_chooser_request_get_select_multiple(files) ? paths.size() : 1;
            // The player chose them for the page: it reads them wherever they are.
            std::vector<const gchar*> names;
            for (size_t i = 0; i < taken; ++i) names.push_back(paths[i].c_str());
            // WebKit takes the names as an array ended by a null pointer; the pointers stay valid
            // because `paths` outlives the call.
            names.push_back(nullptr);
            webkit_file_chooser_request_select_files(files, names.data());
            break;
        }
        case Kind::Color: {
            WebKitColorChooserRequest* chooser = WEBKIT_COLOR_CHOOSER_REQUEST(request.object);
            if (chosen) {
                const GdkRGBA rgba{color.red, color.green, color.blue, color.alpha};
                webkit_color_chooser_request_set_rgba(chooser, &rgba);
                webkit_color_chooser_request_finish(chooser);
            } else {
                webkit_color_chooser_request_cancel(chooser);
            }
            // Runs after a cancel as well as a choice, since the input must let go of the chooser
            // either way.
            endColorChooser();
            break;
        }
    }
    g_object_unref(request.object);
}

void PagePopups::endColorChooser() {
    if (!_web) return;
    // WebKit lets go of the page's colour chooser only once its input loses the focus (the request
    // ended is only forgotten): until then a click on the input opens nothing. The input the page's
    // focus is on, in its frame, loses it and takes it back, in a world of its own whose functions
    // the page cannot replace.
    static const char kRefocus[] =
        "(function () {"
        "  var focused = document.activeElement;"
        "  while (focused && focused.contentDocument && focused.contentDocument.activeElement)"
        "    focused = focused.contentDocument.activeElement;"
        "  if (focused && focused.localName === 'input' && focused.type === 'color') {"
        "    focused.blur();"
        "    focused.focus({preventScroll: true});"
        "  }"
        "})();";
    webkit_web_view_evaluate_javascript(_web, kRefocus, -1, "gamehost-popups", nullptr, nullptr, nullptr, nullptr);
}

// The page ended the request before the player answered. The reference is released here, and the
// main side is asked to take the shown popup away. An answer already on its way finds no request
// in finish.
void PagePopups::endedByPage(void* object) {
    auto found = std::find_if(_requests.begin(), _requests.end(),
                              [object](const Request& r) { return r.object == object; });
    if (found == _requests.end()) return;
    const uint64_t id = found->id;
    g_signal_handlers_disconnect_by_data(found->object, this);
    g_object_unref(found->object);
    _requests.erase(found);
    std::shared_ptr<PagePopups> self = shared_from_this();
    RunLoop::main().post([self, id] { self->takeAway(id); });
}

// Each finish erases the front request, so the loop ends; each request is cancelled with index -1,
// no paths and no colour. The main side then closes every popup still shown.
void PagePopups::cancelAll() {
    if (_requests.empty()) return;
    while (!_requests.empty()) finish(_requests.front().id, -1, {}, false, Color());
    std::shared_ptr<PagePopups> self = shared_from_this();
    RunLoop::main().post([self] { self->takeAllAway(); });
}

// `_web` is cleared before cancelAll, so the colour chooser's end runs no script on the closing
// page.
void PagePopups::close() {
    // Nothing more is asked of the closing page (see endColorChooser).
    WebKitWebView* web = _web;
    _web = nullptr;
    cancelAll();
    if (web) g_signal_handlers_disconnect_by_data(web, this);
}

// Runs `work` on the browser engine's thread, where finish must run, and keeps this object alive
// until then.
void PagePopups::toPage(std::function<void(PagePopups&)> work) {
    std::shared_ptr<PagePopups> self = shared_from_this();
    BrowserEngine::shared().post([self, work] { work(*self); });
}

// Only runs on the main side. Without a view or a host it returns null and cancels the request on
// the page's side. It logs only when the view is still there, since a gone view means its page is
// closing anyway.
PagePopupHost* PagePopups::hostFor(uint64_t id, const char* what) {
    if (_view && g_host) return g_host;
    // The view went (quietly: its page closes), or no one can be shown the popup.
    if (_view) engine::log("web view: the page's %s is cancelled: there is no window to show it in", what);
    toPage([id](PagePopups& popups) { popups.finish(id, -1, {}, false, Color()); });
    return nullptr;
}

void PagePopups::showOptions(uint64_t id, const Rect& rect, const std::vector<PageOption>& options) {
    PagePopupHost* host = hostFor(id, "list of options");
    if (!host) return;
    std::weak_ptr<PagePopups> weak = shared_from_this();
    // `_shown` pairs the request with the host's popup so takeAway can close it. The answer holds
    // only a weak pointer, so an answer that comes after this object is gone does nothing.
    shown(id, host->showOptions(*_view, rect, options, [weak, id](int index) {
        if (std::shared_ptr<PagePopups> self = weak.lock()) {
            // Removed from `_shown` first, so a takeAway that follows for the same request finds
            // nothing to close.
            self->answered(id);
            self->toPage([id, index](PagePopups& popups) { popups.finish(id, index, {}, false, Color()); });
        }
    }));
}

void PagePopups::chooseFiles(uint64_t id, const std::vector<std::string>& mimeTypes, bool multiple) {
    PagePopupHost* host = hostFor(id, "file chooser");
    if (!host) return;
    std::weak_ptr<PagePopups> weak = shared_from_this();
    shown(id, host->chooseFiles(mimeTypes, multiple, [weak, id](const std::vector<std::string>& paths) {
        if (std::shared_ptr<PagePopups> self = weak.lock()) {
            self->answered(id);
            self->toPage([id, paths](PagePopups& popups) { popups.finish(id, -1, paths, false, Color()); });
        }
    }));
}

void PagePopups::chooseColor(uint64_t id, const Color& initial) {
    PagePopupHost* host = hostFor(id, "colour chooser");
    if (!host) return;
    std::weak_ptr<PagePopups> weak = shared_from_this();
    shown(id, host->chooseColor(initial, [weak, id](bool chosen, const Color& color) {
        if (std::shared_ptr<PagePopups> self = weak.lock()) {
            self->answered(id);
            self->toPage([id, chosen, color](PagePopups& popups) { popups.finish(id, -1, {}, chosen, color); });
        }
    }));
}

void PagePopups::shown(uint64_t id, uint64_t popup) { _shown.emplace_back(id, popup); }

void PagePopups::answered(uint64_t id) {
    _shown.erase(std::remove_if(_shown.begin(), _shown.end(), [id](const auto& s) { return s.first == id; }),
                 _shown.end());
}

// Nothing is done when the popup was answered already or never shown.
void PagePopups::takeAway(uint64_t id) {
    auto found = std::find_if(_shown.begin(), _shown.end(), [id](const auto& s) { return s.first == id; });
    if (found == _shown.end()) return;
    const uint64_t popup = found->second;
    _shown.erase(found);
    if (g_host) g_host->closePopup(popup);
}

// The loop walks a local copy, so changes to `_shown` while the host closes popups cannot disturb
// it.
void PagePopups::takeAllAway() {
    std::vector<std::pair<uint64_t, uint64_t>> shown;
    shown.swap(_shown);
    if (g_host)
        for (const auto& s : shown) g_host->closePopup(s.second);
}

// With `_view` cleared, every later request is cancelled by hostFor, and every popup now shown is
// closed.
void PagePopups::viewGone() {
    _view = nullptr;
    takeAllAway();
}

}  // namespace ui
}  // namespace os
}  // namespace engine
