#include "os/ui/OwnWindows.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/render.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Xlib's hook for an error code on one connection, which its extensions set (declared in
// <X11/Xlibint.h>, whose macros do not go with C++'s headers).
extern "C" Bool (*XESetWireToError(Display* display, int errorNumber,
                                   Bool (*proc)(Display*, XErrorEvent*, xError*)))(Display*, XErrorEvent*, xError*);

namespace engine {
namespace os {
namespace ui {

namespace {

// The errors are taken out where Xlib turns each error of a connection into its own form, which
// sees them all: the process's handler is not asked while one of GDK's error traps is pushed, and
// such a trap may read the error of an earlier request of GDK's. Nothing is said of them: they may
// come as late as the run's last line.
using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);

struct Hooks {
    std::mutex mutex;
    // The hook each error code of a connection had before, asked for every error not taken out.
    std::map<std::pair<Display*, int>, WireToError> previous;
};

Hooks& hooks() {
    static auto* installed = new Hooks();  // GTK's thread may still run at exit
    return *installed;
}

// Whether the connection made the resource `id`: the X server gives each connection a range of
// identifiers of its own for what it makes (windows, pixmaps...), a base and the mask of the bits
// the connection fills in, in the set-up it answers the connection's opening with. A window of ours
// that GDK has let go of, or has not heard of yet (one its toolkit or WebKit made), has its number
// from that range too.
bool madeBy(Display* display, XID id) {
    const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(display));
    return setup && (id & ~static_cast<XID>(setup->resource_id_mask)) == setup->resource_id_base;
}

Bool onWireError(Display* display, XErrorEvent* event, xError* wire) {
    if (madeBy(display, event->resourceid)) return False;
    WireToError previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(hooks().mutex);
        auto found = hooks().previous.find({display, event->error_code});
        if (found != hooks().previous.end()) previous = found->second;
    }
    return previous ? previous(display, event, wire) : True;
}

void watch(GdkDisplay* gdkDisplay) {
    if (!GDK_IS_X11_DISPLAY(gdkDisplay)) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    {
        std::lock_guard<std::mutex> lock(hooks().mutex);
        if (hooks().previous.count({display, BadWindow})) return;
    }
    // A window, or what is drawn into it: the pictures that cairo makes of a window go with it, and
    // the pixmaps and graphics contexts made for a window that went meanwhile were never made.
    std::vector<int> codes{BadWindow, BadDrawable, BadPixmap, BadGC};
    int renderRequest = 0, renderEvents = 0, renderErrors = 0;
    if (XQueryExtension(display, RENDER_NAME, &renderRequest, &renderEvents, &renderErrors))
        codes.push_back(renderErrors + BadPicture);
    // Xlib locks the connection to set a hook, and holds it as it asks one: never under our lock.
    for (int code : codes) {
        const WireToError previous = XESetWireToError(display, code, onWireError);
        std::lock_guard<std::mutex> lock(hooks().mutex);
        hooks().previous[{display, code}] = previous;
    }
    // A connection opened later may have the same address.
    g_signal_connect(gdkDisplay, "closed", G_CALLBACK(+[](GdkDisplay*, gboolean, gpointer closed) {
                         std::lock_guard<std::mutex> lock(hooks().mutex);
                         auto& previous = hooks().previous;
                         for (auto it = previous.begin(); it != previous.end();)
                             it = it->first.first == static_cast<Display*>(closed) ? previous.erase(it) : std::next(it);
                     }),
                     display);
}

// A window of ours that another program destroyed, and the X server's word of it.
struct DestroyedWindow {
    GdkWindow* window;  // held
    XEvent destroyed;
};

// What runs once the window is found destroyed, kept with the window.
const char* const kClosedKey = "gamehost-closed-when-destroyed";

// Runs once GDK is done with the X events at hand: a widget let go of from inside a filter takes its
// window's other filters from under GDK as it runs them. Until then GDK takes the window for a live
// one (what it asks of it fails, and is dropped above); so its owner lets it go as after any close
// (a popup's animations and their frame clock, its grabs), and GDK then hears of the destroy of a
// window it let go of already, and only forgets it.
gboolean closeDestroyedWindow(gpointer data) {
    std::unique_ptr<DestroyedWindow> destroyed(static_cast<DestroyedWindow*>(data));
    GdkWindow* window = destroyed->window;
    // Unless its owner let it go meanwhile (a popup's answer came first, or the run's end took it).
    if (!gdk_window_is_destroyed(window))
        if (auto* closed = static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(window), kClosedKey)))
            (*closed)();
    XPutBackEvent(destroyed->destroyed.xany.display, &destroyed->destroyed);
    g_object_unref(window);
    return G_SOURCE_REMOVE;
}

GdkFilterReturn onWatchedWindowEvent(GdkXEvent* raw, GdkEvent*, gpointer data) {
    const XEvent* event = static_cast<const XEvent*>(raw);
    GdkWindow* window = GDK_WINDOW(data);
    if (event->type != DestroyNotify || event->xdestroywindow.window != gdk_x11_window_get_xid(window))
        return GDK_FILTER_CONTINUE;
    auto* destroyed = new DestroyedWindow{GDK_WINDOW(g_object_ref(window)), *event};
    g_idle_add_full(G_PRIORITY_HIGH, closeDestroyedWindow, destroyed, nullptr);
    return GDK_FILTER_REMOVE;  // until then
}

// The window a popup shows in: a dialog's own, a menu's toplevel's.
GdkWindow* windowOf(GtkWidget* popup) { return gtk_widget_get_window(gtk_widget_get_toplevel(popup)); }

}  // namespace

void dropErrorsAboutOwnWindows() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    GdkDisplayManager* manager = gdk_display_manager_get();
    GSList* displays = gdk_display_manager_list_displays(manager);
    for (GSList* item = displays; item; item = item->next) watch(GDK_DISPLAY(item->data));
    g_slist_free(displays);
    g_signal_connect(manager, "display-opened",
                     G_CALLBACK(+[](GdkDisplayManager*, GdkDisplay* opened, gpointer) { watch(opened); }), nullptr);
}

void whenDestroyed(GdkWindow* window, std::function<void()> closed) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return;
    const bool watched = g_object_get_data(G_OBJECT(window), kClosedKey) != nullptr;
    g_object_set_data_full(G_OBJECT(window), kClosedKey, new std::function<void()>(std::move(closed)),
                           +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // The filter goes with the window, however its owner lets it go.
    if (!watched) gdk_window_add_filter(window, onWatchedWindowEvent, window);
}

void closeWhenDestroyed(GtkWidget* popup) {
    // The popup is there while its window is.
    whenDestroyed(windowOf(popup), [popup] {
        if (gtk_widget_in_destruction(popup)) return;
        if (GTK_IS_DIALOG(popup))
            gtk_dialog_response(GTK_DIALOG(popup), GTK_RESPONSE_DELETE_EVENT);
        else
            gtk_widget_destroy(popup);  // a menu: taken down, nothing picked
    });
}

void letGoOfLeaderWhenDestroyed(GdkDisplay* display) {
    GdkWindow* leader = gdk_display_get_default_group(display);
    // GDK's display keeps its reference, which the destroy would drop, until it closes.
    whenDestroyed(leader, [leader] { gdk_window_destroy(GDK_WINDOW(g_object_ref(leader))); });
}

}  // namespace ui
}  // namespace os
}  // namespace engine
