#include "os/desktop/Desktop.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "engine/foundation/Log.h"
#include "os/desktop/IdleInhibitor.h"
#include "os/runloop/RunLoop.h"
#include "os/ui/BrowserEngine.h"
#include "os/ui/OwnWindows.h"

namespace engine {
namespace os {
namespace desktop {

namespace {

// The session bus: the one the environment names, else the session's own socket. Never one that
// would have to be started.
std::string sessionBusAddress() {
    const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named && *named) return named;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::string();
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::string();
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

// Text GTK can show: UTF-8, with anything else replaced.
std::string validText(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result = valid;
    g_free(valid);
    return result;
}

// A button's title as a label: underscores stay underscores (no mnemonics).
std::string buttonLabel(const std::string& title) {
    std::string label;
    for (char c : validText(title)) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

}  // namespace

// The desktop's state on GTK's thread.
struct Desktop::GtkSide {
    std::string displayName;
    unsigned long xWindow = 0;
    std::string untitled;
    std::string busAddress;
    std::set<GtkWidget*> dialogs;
    IdleInhibitor* idle = nullptr;

    // The game's window (null when it is gone).
    GtkWindow* window() const {
        GtkWindow* found = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item && !found; item = item->next) {
            GtkWidget* widget = GTK_WIDGET(item->data);
            GdkWindow* gdkWindow = gtk_widget_get_window(widget);
            if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow) || gdk_x11_window_get_xid(gdkWindow) != xWindow) continue;
            // Window numbers are the X server's: the browser engine's own display has its own.
            if (displayName == gdk_display_get_name(gtk_widget_get_display(widget))) found = GTK_WINDOW(widget);
        }
        g_list_free(toplevels);
        return found;
    }

    GtkClipboard* clipboard() const {
        GtkWindow* game = window();
        return game ? gtk_clipboard_get_for_display(gtk_widget_get_display(GTK_WIDGET(game)), GDK_SELECTION_CLIPBOARD)
                    : nullptr;
    }

    void destroy() {
        while (!dialogs.empty()) gtk_widget_destroy(*dialogs.begin());  // unanswered
        delete idle;
        idle = nullptr;
        // The text outlives the run where a clipboard manager takes it.
        if (GtkClipboard* board = clipboard()) gtk_clipboard_store(board);
    }
};

Desktop::Desktop(const std::string& displayName, unsigned long xWindow, const std::string& untitled)
    : _gtk(new GtkSide{displayName, xWindow, untitled, sessionBusAddress(), {}, nullptr}) {}

Desktop::~Desktop() {
    _alive.reset();  // no answer reaches the main thread any more
    GtkSide* side = _gtk;
    // When GTK no longer runs, what it held goes with the process.
    ui::BrowserEngine::shared().post(
        [side] {
            side->destroy();
            delete side;
        },
        [side] { delete side; });
}

void Desktop::setClipboardText(const std::string& text) {
    GtkSide* side = _gtk;
    ui::BrowserEngine::shared().post([side, text] {
        GtkClipboard* board = side->clipboard();
        if (!board) {
            engine::log("clipboard: the game's window is gone; nothing is copied");
            return;
        }
        const std::string valid = validText(text);
        gtk_clipboard_set_text(board, valid.data(), static_cast<gint>(valid.size()));
        gtk_clipboard_set_can_store(board, nullptr, 0);
    });
}

void Desktop::showDialog(const Dialog& dialog, std::function<void(size_t button)> pressed) {
    GtkSide* side = _gtk;
    std::weak_ptr<bool> alive = _alive;
    // The answer runs on the main thread while the desktop is there.
    auto answer = [alive, pressed](size_t button) {
        RunLoop::main().post([alive, pressed, button] {
            if (!alive.expired() && pressed) pressed(button);
        });
    };
    ui::BrowserEngine::shared().post([side, dialog, answer] {
        GtkWindow* game = side->window();
        // The title leads when there is one, the message under it; otherwise the message alone.
        const std::string primary = validText(dialog.title.empty() ? dialog.message : dialog.title);
        GtkWidget* shown = gtk_message_dialog_new(game, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                  GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", primary.c_str());
        if (!dialog.title.empty() && !dialog.message.empty()) {
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(shown), "%s", validText(dialog.message).c_str());
        }
        gtk_window_set_title(GTK_WINDOW(shown), validText(dialog.title.empty() ? side->untitled : dialog.title).c_str());
        for (size_t i = 0; i < dialog.buttons.size(); ++i)
            gtk_dialog_add_button(GTK_DIALOG(shown), buttonLabel(dialog.buttons[i]).c_str(), static_cast<gint>(i));
        if (!dialog.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(shown), 0);

        struct Response {
            GtkSide* side;
            bool hasButtons;
            std::function<void(size_t)> answer;
        };
        auto* response = new Response{side, !dialog.buttons.empty(), answer};
        g_signal_connect_data(
            shown, "response", G_CALLBACK(+[](GtkDialog* pressedDialog, gint code, gpointer data) {
                auto* r = static_cast<Response*>(data);
                // A button's number, or the dialog closed otherwise (Escape, the desktop's close):
                // then it is its first button, the one an alert of one button has.
                if (code >= 0) r->answer(static_cast<size_t>(code));
                else if (r->hasButtons) r->answer(0);
                gtk_widget_destroy(GTK_WIDGET(pressedDialog));
            }),
            response, +[](gpointer data, GClosure*) { delete static_cast<Response*>(data); },
            static_cast<GConnectFlags>(0));
        side->dialogs.insert(shown);
        g_signal_connect(shown, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer data) {
                             static_cast<GtkSide*>(data)->dialogs.erase(gone);
                         }),
                         side);
        gtk_widget_show(shown);
        ui::closeWhenDestroyed(shown);
    });
}

void Desktop::setIdleInhibited(bool inhibited) {
    GtkSide* side = _gtk;
    ui::BrowserEngine::shared().post([side, inhibited] {
        if (!side->idle) {
            GtkWindow* game = side->window();
            GdkDisplay* display = game ? gtk_widget_get_display(GTK_WIDGET(game)) : nullptr;
            side->idle = new IdleInhibitor(display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display)
                                                                                  : nullptr,
                                           side->busAddress, side->xWindow);
        }
        side->idle->setInhibited(inhibited);
    });
}

}  // namespace desktop
}  // namespace os
}  // namespace engine
