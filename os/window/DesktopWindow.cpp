#include "os/window/DesktopWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "engine/foundation/Log.h"
#include "os/runloop/RunLoop.h"
#include "os/ui/BrowserEngine.h"
#include "os/ui/OwnWindows.h"
#include "os/window/WindowPopups.h"

namespace engine {
namespace os {
namespace window {

namespace {

// How long the main thread waits for GTK's thread (which may first have to start the browser
// engine and its X server).
constexpr auto kGtkWait = std::chrono::seconds(60);
// How long a paste waits for the program that holds the selection to hand its text over.
constexpr auto kSelectionWait = std::chrono::milliseconds(2000);

// Work run on GTK's thread while the calling thread waits for it. What the work touches must be
// captured by value: should the wait give up, the work may still run later.
bool runOnGtk(std::function<void()> work, std::string* error) {
    struct Completion {
        std::mutex mutex;
        std::condition_variable changed;
        bool finished = false;
        bool dropped = false;
    };
    auto completion = std::make_shared<Completion>();
    auto finish = [completion](bool dropped) {
        std::lock_guard<std::mutex> lock(completion->mutex);
        completion->finished = true;
        completion->dropped = dropped;
        completion->changed.notify_all();
    };
    ui::BrowserEngine& engine = ui::BrowserEngine::shared();
    bool posted = engine.post(
        [work, finish] {
            work();
            finish(false);
        },
        [finish] { finish(true); });
    if (!posted) {
        if (error) *error = "GTK is not running: " + engine.failure();
        return false;
    }
    std::unique_lock<std::mutex> lock(completion->mutex);
    if (!completion->changed.wait_for(lock, kGtkWait, [&] { return completion->finished; })) {
        if (error) *error = "GTK did not answer in time";
        return false;
    }
    if (completion->dropped) {
        if (error) *error = "GTK is not running: " + engine.failure();
        return false;
    }
    return true;
}

// What GTK's thread hands to the main thread: run there while the window's owner still listens.
void deliver(const std::weak_ptr<WindowEvents>& events, std::function<void(WindowEvents&)> call) {
    RunLoop::main().post([events, call] {
        if (std::shared_ptr<WindowEvents> listening = events.lock()) call(*listening);
    });
}

// The desktop's display, opened once on GTK's thread and kept (GTK may still hold on to it through
// its settings after a window went).
GdkDisplay* desktopDisplay(const std::string& name, std::string* error) {
    static std::map<std::string, GdkDisplay*>* opened = new std::map<std::string, GdkDisplay*>();
    auto found = opened->find(name);
    if (found != opened->end()) return found->second;
    GdkDisplay* display = gdk_display_open(name.c_str());
    if (!display) {
        *error = "cannot open the display " + name;
        return nullptr;
    }
    (*opened)[name] = display;
    ui::letGoOfLeaderWhenDestroyed(display);
    return display;
}

// Errors on the EGL connection (a window gone while a frame was on its way to it) are logged, not
// fatal; those on the connection that asks the window manager about frames are answered by what
// it reads (a window named by a manager that went); the others go to the handler that was there
// before (GDK's).
Display* g_eglConnection = nullptr;
std::atomic<Display*> g_frameQueryConnection{nullptr};
XErrorHandler g_previousErrorHandler = nullptr;

int onXError(Display* display, XErrorEvent* event) {
    if (display == g_eglConnection) {
        static bool said = false;
        if (!said) engine::log("window: X error %d on the window's drawing connection", event->error_code);
        said = true;
        return 0;
    }
    if (display == g_frameQueryConnection.load()) return 0;
    return g_previousErrorHandler ? g_previousErrorHandler(display, event) : 0;
}

void installErrorHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] { g_previousErrorHandler = XSetErrorHandler(onXError); });
}

// The 32-bit items of a window's property of the given type (none when it is missing, of another
// type, or the window is gone).
std::vector<unsigned long> propertyItems(Display* display, Window window, Atom property, Atom type) {
    std::vector<unsigned long> items;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 64, False, type, &actualType, &format, &count, &remaining,
                           &data) == Success &&
        data) {
        // Xlib hands 32-bit items over as longs.
        if (actualType == type && format == 32) {
            const long* values = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < count; ++i) items.push_back(static_cast<unsigned long>(values[i]));
        }
        XFree(data);
    }
    return items;
}

}  // namespace

void watchPopupWindows(GtkWidget* popup) {
    gtk_widget_realize(popup);
    ui::closeWhenDestroyed(popup);
}

namespace {

// Whether a window manager that follows the desktop's conventions runs and says it supports `hint`.
bool managerSupports(Display* display, Atom hint) {
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    std::vector<unsigned long> checkWindow = propertyItems(display, root, check, XA_WINDOW);
    if (checkWindow.size() != 1) return false;
    // A manager that went may leave the root's property behind; its check window is gone then.
    std::vector<unsigned long> itself = propertyItems(display, static_cast<Window>(checkWindow[0]), check, XA_WINDOW);
    if (itself.size() != 1 || itself[0] != checkWindow[0]) return false;
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    for (unsigned long atom : propertyItems(display, root, supported, XA_ATOM))
        if (atom == hint) return true;
    return false;
}

bool keyForKeyval(guint keyval, ui::Key* key) {
    switch (keyval) {
        case GDK_KEY_BackSpace: *key = ui::Key::BackSpace; return true;
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete: *key = ui::Key::Delete; return true;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter: *key = ui::Key::Return; return true;
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab: *key = ui::Key::Tab; return true;
        case GDK_KEY_Escape: *key = ui::Key::Escape; return true;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left: *key = ui::Key::Left; return true;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right: *key = ui::Key::Right; return true;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up: *key = ui::Key::Up; return true;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down: *key = ui::Key::Down; return true;
        case GDK_KEY_Home:
        case GDK_KEY_KP_Home: *key = ui::Key::Home; return true;
        case GDK_KEY_End:
        case GDK_KEY_KP_End: *key = ui::Key::End; return true;
        case GDK_KEY_Insert:
        case GDK_KEY_KP_Insert: *key = ui::Key::Insert; return true;
        case GDK_KEY_Page_Up:
        case GDK_KEY_KP_Page_Up: *key = ui::Key::PageUp; return true;
        case GDK_KEY_Page_Down:
        case GDK_KEY_KP_Page_Down: *key = ui::Key::PageDown; return true;
        default: return false;
    }
}

unsigned modifiersOf(guint state) {
    unsigned modifiers = 0;
    if (state & GDK_SHIFT_MASK) modifiers |= ui::kShiftKey;
    if (state & GDK_CONTROL_MASK) modifiers |= ui::kControlKey;
    if (state & GDK_MOD1_MASK) modifiers |= ui::kAltKey;
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) modifiers |= ui::kSuperKey;
    return modifiers;
}

// What a key pressed is for the views: a key known by name, or a shortcut (the key's own
// character, unshifted, with Control, Alt or Super held); nothing for the others (what they type
// comes from the input method).
bool keyStrokeOf(const GdkEventKey* event, ui::KeyStroke* press) {
    const unsigned modifiers = modifiersOf(event->state);
    ui::Key named;
    if (keyForKeyval(event->keyval, &named)) {
        *press = ui::KeyStroke(named, modifiers);
        return true;
    }
    if (!(modifiers & (ui::kControlKey | ui::kAltKey | ui::kSuperKey))) return false;
    guint unshifted = 0;
    if (!gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_window_get_display(event->window)),
                                             event->hardware_keycode, static_cast<GdkModifierType>(0), event->group,
                                             &unshifted, nullptr, nullptr, nullptr))
        unshifted = gdk_keyval_to_lower(event->keyval);
    const gunichar character = gdk_keyval_to_unicode(unshifted);
    if (character < 0x20 || character == 0x7F) return false;
    *press = ui::KeyStroke::shortcut(character, modifiers);
    return true;
}

}  // namespace

// What the input method said, in order.
struct ImEvent {
    enum class Kind { Commit, Preedit, PreeditEnd } kind;
    std::string text;
};

// The input method's answer to one key: a composition that ends in committed text is replaced by
// it in one step, so the view never sees the composition taken back to nothing first.
void simplify(std::vector<ImEvent>* events) {
    size_t lastCommit = events->size();
    for (size_t i = 0; i < events->size(); ++i)
        if ((*events)[i].kind == ImEvent::Kind::Commit) lastCommit = i;
    if (lastCommit == events->size()) return;
    std::vector<ImEvent> kept;
    for (size_t i = 0; i < events->size(); ++i) {
        const ImEvent& event = (*events)[i];
        const bool takenBack = (event.kind == ImEvent::Kind::Preedit && event.text.empty()) ||
                               event.kind == ImEvent::Kind::PreeditEnd;
        if (i < lastCommit && takenBack) continue;
        kept.push_back(event);
    }
    events->swap(kept);
}

void deliverIm(const std::weak_ptr<WindowEvents>& events, std::vector<ImEvent> batch) {
    if (batch.empty()) return;
    deliver(events, [batch](WindowEvents& e) {
        for (const ImEvent& event : batch) {
            switch (event.kind) {
                case ImEvent::Kind::Commit:
                    if (e.committed) e.committed(event.text);
                    break;
                case ImEvent::Kind::Preedit:
                    if (e.preeditChanged) e.preeditChanged(event.text);
                    break;
                case ImEvent::Kind::PreeditEnd:
                    if (e.preeditEnded) e.preeditEnded();
                    break;
            }
        }
    });
}

// The window's state on GTK's thread.
struct DesktopWindow::GtkSide {
    std::weak_ptr<WindowEvents> events;
    GtkWidget* window = nullptr;
    GtkIMContext* im = nullptr;
    int width = 0;
    int height = 0;
    bool mapped = false;
    bool minimised = false;
    bool shownTold = false;
    // Whether the game's window has the keyboard (the input method follows it).
    bool focused = false;
    bool focusGrabbed = false;  // the focus went to a grab (see onXFocus)
    // Whether the run has the desktop's focus, as last told: the game's window or a window of ours
    // over it (an alert, the photo chooser) has it. On a phone an alert or a picker over the game
    // leaves the app active; only another app taking over makes it inactive. A new window counts as
    // having it (its owner starts active), so that a game runs where nothing ever gives it the focus.
    bool activeTold = true;
    guint activeCheck = 0;
    gulong focusInHook = 0;
    gulong focusOutHook = 0;
    bool textInput = false;
    // A finger down on the window: its number, how it came down and where it was last (the
    // window's points), which its cancel carries as every other step does.
    struct Held {
        int finger = 0;
        PointerPress press;
        double x = 0.0;
        double y = 0.0;
    };
    bool mouseDown = false;
    Held mouse;  // the mouse's button (finger 0), while it is down
    std::map<GdkEventSequence*, Held> fingers;  // on the touch screen
    // The last press of the mouse's button or of a finger, for counting presses in succession.
    struct LastPress {
        bool mouse = false;
        guint32 time = 0;
        double x = 0.0;
        double y = 0.0;
        int count = 0;  // 0: none yet
    } lastPress;
    int nextFinger = 1;
    std::map<uint64_t, GtkWidget*> choosers;  // and lists of options (see popUp)
    // What the input method says while it handles a key, delivered together afterwards.
    std::vector<ImEvent>* imBatch = nullptr;
    // What the keyboard and the pointer give, told in order. A paste (a paste key, the middle
    // button) is told with the text of the selection it pastes once that is read, and what comes
    // after it waits until then: a key typed, or a tap that takes the keyboard away, reaches the
    // views after the paste as it came after it.
    struct Said {
        std::function<void()> tell;  // null: a paste
        // A paste of the primary selection at (x, y), the window's pixels (the middle button), else
        // of the clipboard by the key `press`.
        bool primary = false;
        ui::KeyStroke press = ui::KeyStroke(ui::Key::Return);
        float x = 0.0f;
        float y = 0.0f;
    };
    std::deque<Said> said;
    // The read of a selection for a paste. The owner of a selection is another program, which may
    // never answer: after kSelectionWait the paste is given up and what waits goes on. `side` is
    // cleared once the read is given up or the window went first; GTK's answer, which comes
    // however late, then only frees the read.
    struct SelectionRead {
        GtkSide* side;
        Said paste;
        unsigned long owner = 0;  // the selection's owner when it was asked (an X window)
        guint timeout = 0;
    };
    SelectionRead* reading = nullptr;
    // An owner of a selection that let a paste's wait run out. While it still holds the selection,
    // the pastes that come soon after (presses made while it was waited for, a held key's repeats)
    // are given up at once: the keyboard waits for it once. Each of them keeps it so for another
    // wait; a paste after a quiet wait asks it again, and so does one after any change of owner
    // (also the same program's window taking it again). By selection: the clipboard, the primary.
    struct SilentOwner {
        unsigned long owner = 0;  // none
        gint64 until = 0;         // g_get_monotonic_time
        bool told = false;
    };
    SilentOwner silent[2];
    GtkClipboard* ownersWatched[2] = {nullptr, nullptr};  // their changes of owner forget `silent`

    void imSaid(ImEvent event) {
        if (imBatch) {
            imBatch->push_back(std::move(event));
            return;
        }
        std::vector<ImEvent> batch{std::move(event)};
        tellInOrder([this, batch] { deliverIm(events, batch); });
    }

    void tellInOrder(std::function<void()> tell) {
        said.push_back(Said{std::move(tell)});
        tellWhatWaits();
    }

    void tellWhatWaits() {
        while (!reading && !said.empty()) {
            Said next = std::move(said.front());
            said.pop_front();
            if (next.tell) next.tell();
            else readSelectionFor(next);
        }
    }

    // The paste is told with the selection's text once it is read (GTK may answer at once).
    void readSelectionFor(const Said& paste) {
        GdkDisplay* display = gtk_widget_get_display(window);
        const GdkAtom selection = paste.primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD;
        const unsigned long owner = XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                                                       gdk_x11_atom_to_xatom_for_display(display, selection));
        GtkClipboard* board = gtk_clipboard_get_for_display(display, selection);
        GtkClipboard*& watched = ownersWatched[paste.primary ? 1 : 0];
        if (watched != board) {
            if (watched) g_signal_handlers_disconnect_by_data(watched, this);
            watched = board;
            g_signal_connect(board, "owner-change", G_CALLBACK(onOwnerChange), this);
        }
        SilentOwner& unanswered = silent[paste.primary ? 1 : 0];
        const gint64 now = g_get_monotonic_time();
        if (owner != 0 && owner == unanswered.owner && now < unanswered.until) {
            unanswered.until = now + std::chrono::duration_cast<std::chrono::microseconds>(kSelectionWait).count();
            if (!unanswered.told)
                engine::log("window: the program that holds the %s did not answer the paste before: the paste is "
                            "given up at once, as are those that follow it soon",
                            paste.primary ? "primary selection" : "clipboard");
            unanswered.told = true;
            return;
        }
        auto* read = new SelectionRead{this, paste, owner};
        reading = read;
        read->timeout = g_timeout_add(static_cast<guint>(kSelectionWait.count()), onSelectionLate, read);
        gtk_clipboard_request_text(board, onSelectionText, read);
    }

    static void onOwnerChange(GtkClipboard* board, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        for (int i = 0; i < 2; ++i)
            if (self->ownersWatched[i] == board) self->silent[i] = SilentOwner();
    }

    static void onSelectionText(GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<SelectionRead> read(static_cast<SelectionRead*>(data));
        GtkSide* self = read->side;
        if (!self) return;
        g_source_remove(read->timeout);
        self->reading = nullptr;
        self->silent[read->paste.primary ? 1 : 0] = SilentOwner();
        const Said paste = read->paste;
        const std::string pasted = text ? text : "";
        if (paste.primary) {
            deliver(self->events, [paste, pasted](WindowEvents& e) {
                if (e.primaryPasted) e.primaryPasted(paste.x, paste.y, pasted);
            });
        } else {
            deliver(self->events, [paste, pasted](WindowEvents& e) {
                if (e.key) e.key(paste.press, pasted);
            });
        }
        self->tellWhatWaits();
    }

    static gboolean onSelectionLate(gpointer data) {
        auto* read = static_cast<SelectionRead*>(data);
        GtkSide* self = read->side;
        read->side = nullptr;
        read->timeout = 0;
        self->reading = nullptr;
        self->silent[read->paste.primary ? 1 : 0] = SilentOwner{
            read->owner,
            g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(kSelectionWait).count(),
            false};
        engine::log("window: the program that holds the %s did not answer within %lld ms: the paste is given up",
                    read->paste.primary ? "primary selection" : "clipboard",
                    static_cast<long long>(kSelectionWait.count()));
        self->tellWhatWaits();
        return G_SOURCE_REMOVE;
    }

    int scale() const { return window ? gtk_widget_get_scale_factor(window) : 1; }

    void tellShown() {
        const bool shown = mapped && !minimised;
        if (shown == shownTold) return;
        shownTold = shown;
        deliver(events, [shown](WindowEvents& e) {
            if (e.shownChanged) e.shownChanged(shown);
        });
    }

    void tellPointer(PointerPhase phase, int finger, double x, double y, const PointerPress& press) {
        settleActiveCheck();
        const float px = static_cast<float>(x * scale());
        const float py = static_cast<float>(y * scale());
        tellInOrder([this, phase, finger, px, py, press] {
            deliver(events, [phase, finger, px, py, press](WindowEvents& e) {
                if (e.pointer) e.pointer(phase, finger, px, py, press);
            });
        });
    }

    // How a press of the mouse (or a finger) at (x, y), the window's points, at the X server's
    // `time` counts: the next of a run when it follows the last one of the same kind within the
    // desktop's double-click time and distance, else the first.
    PointerPress pressAt(bool mouse, guint32 time, double x, double y, guint state) {
        gint doubleClickTime = 400, doubleClickDistance = 5;
        g_object_get(gtk_widget_get_settings(window), "gtk-double-click-time", &doubleClickTime,
                     "gtk-double-click-distance", &doubleClickDistance, nullptr);
        const bool follows = lastPress.count > 0 && lastPress.mouse == mouse &&
                             time - lastPress.time <= static_cast<guint32>(std::max(0, doubleClickTime)) &&
                             std::abs(x - lastPress.x) <= doubleClickDistance &&
                             std::abs(y - lastPress.y) <= doubleClickDistance;
        lastPress = LastPress{mouse, time, x, y, follows ? lastPress.count % 3 + 1 : 1};
        return PointerPress{lastPress.count, modifiersOf(state)};
    }

    void updateImFocus() {
        if (!im) return;
        if (textInput && focused) gtk_im_context_focus_in(im);
        else gtk_im_context_focus_out(im);
    }

    // The game's windows, on GTK's thread.
    static std::vector<GtkSide*>& games() {
        static auto* sides = new std::vector<GtkSide*>();  // GTK's thread may still run at exit
        return *sides;
    }

    // Another program may destroy the game's X window outright (XDestroyWindow, as `xdotool
    // windowclose` does). Left to GTK, the widget would go with it under the owner's feet, and the
    // game would go on with no window. It is a close: the owner hears it as one, and the widget is
    // let go here, with everything of ours that names it, so that nothing touches it again; that
    // comes before GDK hears of the destroy (see ui::whenDestroyed), which it would warn of.
    void destroyedByAnotherProgram() {
        engine::log("window: the window was destroyed by another program: the run ends as on its close");
        const std::weak_ptr<WindowEvents> listening = events;
        destroy();
        tellClose(listening);
    }

    // GTK drops the desktop's close of a window that a modal window over it holds out (an alert,
    // the photo chooser): the close of a game's window is taken before GTK handles it then, and
    // ends the run as any close does. Every other event goes to GTK as before.
    static void handleEvent(GdkEvent* event, gpointer) {
        if (event->type == GDK_DELETE) {
            for (GtkSide* side : games()) {
                if (!side->window || gtk_widget_get_window(side->window) != event->any.window) continue;
                GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(side->window)));
                if (!grab || gtk_widget_get_toplevel(grab) == side->window) break;
                onDelete(side->window, event, side);
                return;
            }
        }
        gtk_main_do_event(event);
    }

    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
        tellClose(static_cast<GtkSide*>(data)->events);
        return TRUE;  // the owner closes the window
    }

    static void tellClose(const std::weak_ptr<WindowEvents>& events) {
        if (std::shared_ptr<WindowEvents> listening = events.lock())
            if (listening->closeHeard) listening->closeHeard();
        deliver(events, [](WindowEvents& e) {
            if (e.closeRequested) e.closeRequested();
        });
    }

    static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        const int width = event->width * self->scale();
        const int height = event->height * self->scale();
        if (width != self->width || height != self->height) {
            self->width = width;
            self->height = height;
            deliver(self->events, [width, height](WindowEvents& e) {
                if (e.resized) e.resized(width, height);
            });
        }
        return FALSE;
    }

    static gboolean onMap(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        self->mapped = true;
        self->tellShown();
        return FALSE;
    }

    static gboolean onUnmap(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        self->mapped = false;
        self->cancelHeld();
        self->tellShown();
        return FALSE;
    }

    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        self->minimised = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        if (self->minimised) self->cancelHeld();
        self->tellShown();
        return FALSE;
    }

    static gboolean onFocus(GtkWidget*, GdkEventFocus* event, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        const bool focused = event->in != 0;
        if (focused == self->focused) return FALSE;
        self->focused = focused;
        // A grab that takes the keyboard (a window manager's key, another program's grab) takes the
        // window from what is down on it. The focus given to another program leaves a finger down:
        // its button is still the window's, and its release ends it where it is let go.
        if (!focused && self->focusGrabbed) self->cancelHeld();
        self->updateImFocus();
        self->checkActiveSoon();
        return FALSE;
    }

    // Whether a window of ours has the desktop's focus: the game's, or one over it. The events tell
    // it as they are handled; the X server tells where the focus is now, which covers a move between
    // our windows whose two events reach us apart (out of the one handled, into the other not yet).
    bool ownWindowActive() const {
        if (focused) return true;
        std::vector<Window> ours;
        bool active = false;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* at = toplevels; at; at = at->next) {
            GtkWindow* other = GTK_WINDOW(at->data);
            const bool over = gtk_window_get_transient_for(other) == GTK_WINDOW(window);
            if (!over && other != GTK_WINDOW(window)) continue;
            if (over && gtk_window_has_toplevel_focus(other)) active = true;
            GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(other));
            if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) ours.push_back(gdk_x11_window_get_xid(gdkWindow));
        }
        g_list_free(toplevels);
        return active || serverFocusIn(ours);
    }

    // Whether the X server has the keyboard's focus in one of `ours` or a window inside one. The
    // root, nobody and the window under the pointer are not ours: the events tell those.
    bool serverFocusIn(const std::vector<Window>& ours) const {
        GdkDisplay* gdkDisplay = gtk_widget_get_display(window);
        if (ours.empty() || !GDK_IS_X11_DISPLAY(gdkDisplay)) return false;
        Display* display = gdk_x11_display_get_xdisplay(gdkDisplay);
        gdk_x11_display_error_trap_push(gdkDisplay);
        Window at = None;
        int revertTo = 0;
        XGetInputFocus(display, &at, &revertTo);
        bool found = false;
        // A window that goes away while we look ends the walk (its query fails).
        for (int depth = 0; depth < 64 && at != None && at != PointerRoot; depth++) {
            found = std::find(ours.begin(), ours.end(), at) != ours.end();
            if (found) break;
            Window root = None, parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, at, &root, &parent, &children, &count)) break;
            if (children) XFree(children);
            if (at == root) break;
            at = parent;
        }
        gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
        return found;
    }

    // How the window's keyboard focus last went, as the X server says (GDK's focus events do not
    // tell): taken by a grab, or moved.
    static GdkFilterReturn onXFocus(GdkXEvent* raw, GdkEvent*, gpointer data) {
        const XEvent* event = static_cast<const XEvent*>(raw);
        auto* self = static_cast<GtkSide*>(data);
        if (event->type == FocusOut || event->type == FocusIn) {
            self->focusGrabbed = event->type == FocusOut && event->xfocus.mode == NotifyGrab;
        } else if (event->type == GenericEvent && event->xcookie.data) {
            // GDK takes the focus through the input extension, whose events it has read in whole.
            const auto* focus = static_cast<const XIFocusOutEvent*>(event->xcookie.data);
            if (event->xcookie.evtype == XI_FocusOut || event->xcookie.evtype == XI_FocusIn)
                self->focusGrabbed = event->xcookie.evtype == XI_FocusOut && focus->mode == XINotifyGrab;
        }
        return GDK_FILTER_CONTINUE;
    }

    // The focus moves from one window to another as two events (out of one, into the other): the
    // check runs once both are handled, so a move between our own windows tells nothing.
    void checkActiveSoon() {
        if (activeCheck || !window) return;
        activeCheck = g_idle_add(
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<GtkSide*>(data);
                self->activeCheck = 0;
                self->tellActive();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void tellActive() {
        const bool active = ownWindowActive();
        if (active == activeTold) return;
        activeTold = active;
        deliver(events, [active](WindowEvents& e) {
            if (e.focusChanged) e.focusChanged(active);
        });
    }

    // A change of the focus heard before a finger's step is told before it. GTK handles the events
    // that wait before the check's turn comes: a click that gives an unfocused window the focus
    // (the window manager moves the focus as the button goes down) would reach the views while the
    // game is still inactive, and a page, hidden from then until the resume, loses it.
    void settleActiveCheck() {
        if (!activeCheck) return;
        g_source_remove(activeCheck);
        activeCheck = 0;
        tellActive();
    }

    // Sees the focus come to or leave any window of the process; the ones on the game's display
    // matter (a dialog closing may have let go of the game's window before it loses the focus).
    static gboolean onAnyFocus(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        if (count > 0 && G_VALUE_HOLDS_OBJECT(&values[0])) {
            auto* instance = static_cast<GObject*>(g_value_get_object(&values[0]));
            if (GTK_IS_WINDOW(instance) && self->window &&
                gtk_widget_get_display(GTK_WIDGET(instance)) == gtk_widget_get_display(self->window))
                self->checkActiveSoon();
        }
        return TRUE;  // stays installed
    }

    void watchOwnWindows() {
        focusInHook = g_signal_add_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), 0, onAnyFocus,
                                                 this, nullptr);
        focusOutHook = g_signal_add_emission_hook(g_signal_lookup("focus-out-event", GTK_TYPE_WIDGET), 0,
                                                  onAnyFocus, this, nullptr);
    }

    static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        if (event->button == 2 && event->type == GDK_BUTTON_PRESS && self->textInput) {
            // The middle button pastes the primary selection where it is clicked.
            Said paste;
            paste.primary = true;
            paste.x = static_cast<float>(event->x * self->scale());
            paste.y = static_cast<float>(event->y * self->scale());
            self->said.push_back(paste);
            self->tellWhatWaits();
            return TRUE;
        }
        // A touch screen's first finger also comes as an emulated button: the touch events tell it.
        if (event->button != 1 || event->type != GDK_BUTTON_PRESS ||
            gdk_event_get_pointer_emulated(reinterpret_cast<GdkEvent*>(event)) || self->mouseDown)
            return TRUE;
        self->mouseDown = true;
        self->mouse = Held{0, self->pressAt(true, event->time, event->x, event->y, event->state), event->x, event->y};
        self->tellHeld(PointerPhase::Began, self->mouse);
        return TRUE;
    }

    static gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        if (!self->mouseDown || gdk_event_get_pointer_emulated(reinterpret_cast<GdkEvent*>(event))) return TRUE;
        self->mouse.x = event->x;
        self->mouse.y = event->y;
        self->tellHeld(PointerPhase::Moved, self->mouse);
        return TRUE;
    }

    static gboolean onButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        if (event->button != 1 || !self->mouseDown) return TRUE;
        self->mouseDown = false;
        self->mouse.x = event->x;
        self->mouse.y = event->y;
        self->tellHeld(PointerPhase::Ended, self->mouse);
        return TRUE;
    }

    void tellHeld(PointerPhase phase, const Held& held) { tellPointer(phase, held.finger, held.x, held.y, held.press); }

    // The window lost what was down on it: its pointer's grab (it was minimised or hidden, another
    // program took the grab), the keyboard's focus to a grab, or its events to a modal window of ours that came
    // up over it (an alert, the photo chooser), which takes the button's release. Each finger down
    // ends there with a cancel where it was last, as on a phone when something comes over the app;
    // what the button or the finger does after it is not told.
    void cancelHeld() {
        if (mouseDown) {
            mouseDown = false;
            tellHeld(PointerPhase::Cancelled, mouse);
        }
        for (const auto& finger : fingers) tellHeld(PointerPhase::Cancelled, finger.second);
        fingers.clear();
    }

    static gboolean onGrabBroken(GtkWidget*, GdkEventGrabBroken*, gpointer data) {
        static_cast<GtkSide*>(data)->cancelHeld();
        return FALSE;
    }

    // A GTK grab elsewhere shadows the window: a modal window came up (or went). One of ours over
    // the game, on its display, takes the events of what is down (the pages' own popups, on the
    // pages' display, do not).
    static void onGrabNotify(GtkWidget*, gboolean wasGrabbed, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        if (wasGrabbed || !self->window) return;
        GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(self->window)));
        if (grab && gtk_widget_get_display(grab) == gtk_widget_get_display(self->window)) self->cancelHeld();
    }

    static gboolean onTouch(GtkWidget*, GdkEventTouch* event, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        GdkEventSequence* sequence = event->sequence;
        switch (event->type) {
            case GDK_TOUCH_BEGIN: {
                // A tap while another finger is down is no double tap.
                if (!self->fingers.empty()) self->lastPress.count = 0;
                const Held finger{self->nextFinger++,
                                  self->pressAt(false, event->time, event->x, event->y, event->state), event->x,
                                  event->y};
                self->fingers[sequence] = finger;
                self->tellHeld(PointerPhase::Began, finger);
                break;
            }
            case GDK_TOUCH_UPDATE:
            case GDK_TOUCH_END:
            case GDK_TOUCH_CANCEL: {
                auto found = self->fingers.find(sequence);
                if (found == self->fingers.end()) break;
                found->second.x = event->x;
                found->second.y = event->y;
                const Held finger = found->second;
                PointerPhase phase = event->type == GDK_TOUCH_UPDATE ? PointerPhase::Moved
                                     : event->type == GDK_TOUCH_END  ? PointerPhase::Ended
                                                                     : PointerPhase::Cancelled;
                if (phase != PointerPhase::Moved) self->fingers.erase(found);
                self->tellHeld(phase, finger);
                break;
            }
            default: break;
        }
        return TRUE;
    }

    static gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        double dx = 0.0, dy = 0.0;
        switch (event->direction) {
            case GDK_SCROLL_UP: dy = -1.0; break;
            case GDK_SCROLL_DOWN: dy = 1.0; break;
            case GDK_SCROLL_LEFT: dx = -1.0; break;
            case GDK_SCROLL_RIGHT: dx = 1.0; break;
            case GDK_SCROLL_SMOOTH: gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy); break;
        }
        if (dx == 0.0 && dy == 0.0) return TRUE;
        const float x = static_cast<float>(event->x * self->scale());
        const float y = static_cast<float>(event->y * self->scale());
        const float fdx = static_cast<float>(dx), fdy = static_cast<float>(dy);
        deliver(self->events, [x, y, fdx, fdy](WindowEvents& e) {
            if (e.wheel) e.wheel(x, y, fdx, fdy);
        });
        return TRUE;
    }

    static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
        auto* self = static_cast<GtkSide*>(data);
        // Keys always go through the input method; the main thread hands what comes out to the
        // view holding the keyboard, if any (it knows that before this thread hears of it).
        std::vector<ImEvent> batch;
        self->imBatch = &batch;
        const bool taken = self->im && gtk_im_context_filter_keypress(self->im, event);
        self->imBatch = nullptr;
        simplify(&batch);
        if (!batch.empty()) self->tellInOrder([self, batch] { deliverIm(self->events, batch); });
        if (taken || event->type != GDK_KEY_PRESS) return TRUE;
        ui::KeyStroke press(ui::Key::Return);
        if (!keyStrokeOf(event, &press)) return TRUE;
        if (press.isPaste()) {
            Said paste;
            paste.press = press;
            self->said.push_back(paste);
            self->tellWhatWaits();
        } else {
            self->tellInOrder([self, press] {
                deliver(self->events, [press](WindowEvents& e) {
                    if (e.key) e.key(press, std::string());
                });
            });
        }
        return TRUE;
    }

    static gboolean onDraw(GtkWidget*, cairo_t*, gpointer data) {
        // The frames come from GL; GTK paints nothing of its own here.
        deliver(static_cast<GtkSide*>(data)->events, [](WindowEvents& e) {
            if (e.exposed) e.exposed();
        });
        return TRUE;
    }

    static void onCommit(GtkIMContext*, gchar* text, gpointer data) {
        std::string committed = text ? text : "";
        if (!committed.empty()) static_cast<GtkSide*>(data)->imSaid(ImEvent{ImEvent::Kind::Commit, committed});
    }

    static void onPreeditChanged(GtkIMContext* im, gpointer data) {
        gchar* text = nullptr;
        gtk_im_context_get_preedit_string(im, &text, nullptr, nullptr);
        std::string preedit = text ? text : "";
        g_free(text);
        static_cast<GtkSide*>(data)->imSaid(ImEvent{ImEvent::Kind::Preedit, preedit});
    }

    static void onPreeditEnd(GtkIMContext*, gpointer data) {
        static_cast<GtkSide*>(data)->imSaid(ImEvent{ImEvent::Kind::PreeditEnd, std::string()});
    }

    void destroy() {
        games().erase(std::remove(games().begin(), games().end(), this), games().end());
        if (reading) {
            g_source_remove(reading->timeout);
            reading->side = nullptr;  // its answer reaches nothing
        }
        reading = nullptr;
        said.clear();
        for (GtkClipboard*& watched : ownersWatched) {
            if (watched) g_signal_handlers_disconnect_by_data(watched, this);
            watched = nullptr;
        }
        if (focusInHook) g_signal_remove_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), focusInHook);
        if (focusOutHook)
            g_signal_remove_emission_hook(g_signal_lookup("focus-out-event", GTK_TYPE_WIDGET), focusOutHook);
        focusInHook = focusOutHook = 0;
        if (activeCheck) g_source_remove(activeCheck);
        activeCheck = 0;
        while (!choosers.empty()) {
            GtkWidget* chooser = choosers.begin()->second;
            choosers.erase(choosers.begin());
            gtk_widget_destroy(chooser);
        }
        if (im) {
            gtk_im_context_set_client_window(im, nullptr);
            g_object_unref(im);
            im = nullptr;
        }
        if (window) {
            g_signal_handlers_disconnect_by_data(window, this);
            if (GdkWindow* gdkWindow = gtk_widget_get_window(window)) gdk_window_remove_filter(gdkWindow, onXFocus, this);
            gtk_widget_destroy(window);
            window = nullptr;
        }
    }
};

bool DesktopWindow::screenArea(const std::string& displayName, int* width, int* height, std::string* error) {
    struct Answer {
        bool ok = false;
        int width = 0;
        int height = 0;
        std::string error;
    };
    auto answer = std::make_shared<Answer>();
    if (!runOnGtk(
            [displayName, answer] {
                GdkDisplay* display = desktopDisplay(displayName, &answer->error);
                if (!display) return;
                GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
                if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
                if (!monitor) {
                    answer->error = "the display " + displayName + " has no monitor";
                    return;
                }
                GdkRectangle area{};
                gdk_monitor_get_workarea(monitor, &area);
                const int scale = gdk_monitor_get_scale_factor(monitor);
                answer->width = area.width * scale;
                answer->height = area.height * scale;
                answer->ok = true;
            },
            error))
        return false;
    if (!answer->ok) {
        *error = answer->error;
        return false;
    }
    *width = answer->width;
    *height = answer->height;
    return true;
}

void DesktopWindow::frameSize(const std::string& displayName, int* width, int* height) {
    *width = 0;
    *height = 0;
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return;
    installErrorHandler();
    g_frameQueryConnection = display;
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    if (managerSupports(display, request)) {
        // A window never shown, whose frame the manager is asked to tell: it puts the frame's
        // left, right, top and bottom on the window as a property.
        const Window root = DefaultRootWindow(display);
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        const Window probe = XCreateWindow(display, root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                                           CWEventMask, &attributes);
        XEvent ask{};
        ask.xclient.type = ClientMessage;
        ask.xclient.window = probe;
        ask.xclient.message_type = request;
        ask.xclient.format = 32;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
        XFlush(display);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        bool told = false;
        while (!told) {
            while (!told && XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                told = event.type == PropertyNotify && event.xproperty.window == probe &&
                       event.xproperty.atom == extents && event.xproperty.state == PropertyNewValue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (told || left.count() <= 0) break;
            pollfd wait{ConnectionNumber(display), POLLIN, 0};
            poll(&wait, 1, static_cast<int>(left.count()));
        }
        std::vector<unsigned long> frame = propertyItems(display, probe, extents, XA_CARDINAL);
        if (told && frame.size() == 4) {
            // A frame is a few dozen pixels; nonsense from outside counts as none.
            constexpr unsigned long kLargestEdge = 4096;
            const bool sane = std::all_of(frame.begin(), frame.end(), [](unsigned long edge) { return edge <= kLargestEdge; });
            if (sane) {
                *width = static_cast<int>(frame[0] + frame[1]);
                *height = static_cast<int>(frame[2] + frame[3]);
            }
        }
        XDestroyWindow(display, probe);
        XSync(display, False);
    }
    g_frameQueryConnection = nullptr;
    XCloseDisplay(display);
}

std::unique_ptr<DesktopWindow> DesktopWindow::open(const std::string& displayName, const std::string& title,
                                                   int width, int height, WindowEvents events, std::string* error) {
    std::unique_ptr<DesktopWindow> made(new DesktopWindow());
    made->_events = std::make_shared<WindowEvents>(std::move(events));
    struct Answer {
        GtkSide* side = nullptr;
        unsigned long xWindow = 0;
        unsigned long visualId = 0;
        std::string error;
    };
    auto answer = std::make_shared<Answer>();
    std::weak_ptr<WindowEvents> listener = made->_events;
    if (!runOnGtk(
            [displayName, title, width, height, listener, answer] {
                GdkDisplay* display = desktopDisplay(displayName, &answer->error);
                if (!display) return;
                auto* side = new GtkSide();
                side->events = listener;
                GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
                side->window = window;
                gtk_window_set_screen(GTK_WINDOW(window), gdk_display_get_default_screen(display));
                gtk_window_set_title(GTK_WINDOW(window), title.c_str());
                const int scale = gtk_widget_get_scale_factor(window);
                gtk_window_set_default_size(GTK_WINDOW(window), width / scale, height / scale);
                gtk_widget_set_app_paintable(window, TRUE);
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                gtk_widget_set_double_buffered(window, FALSE);
                G_GNUC_END_IGNORE_DEPRECATIONS
                gtk_widget_set_can_focus(window, TRUE);
                gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                  GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                                  GDK_SMOOTH_SCROLL_MASK | GDK_TOUCH_MASK | GDK_KEY_PRESS_MASK |
                                                  GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK |
                                                  GDK_STRUCTURE_MASK | GDK_EXPOSURE_MASK);
                g_signal_connect(window, "delete-event", G_CALLBACK(GtkSide::onDelete), side);
                static bool handling = false;
                if (!handling) gdk_event_handler_set(GtkSide::handleEvent, nullptr, nullptr);
                handling = true;
                GtkSide::games().push_back(side);
                g_signal_connect(window, "configure-event", G_CALLBACK(GtkSide::onConfigure), side);
                g_signal_connect(window, "map-event", G_CALLBACK(GtkSide::onMap), side);
                g_signal_connect(window, "unmap-event", G_CALLBACK(GtkSide::onUnmap), side);
                g_signal_connect(window, "window-state-event", G_CALLBACK(GtkSide::onWindowState), side);
                g_signal_connect(window, "focus-in-event", G_CALLBACK(GtkSide::onFocus), side);
                g_signal_connect(window, "focus-out-event", G_CALLBACK(GtkSide::onFocus), side);
                side->watchOwnWindows();
                g_signal_connect(window, "button-press-event", G_CALLBACK(GtkSide::onButtonPress), side);
                g_signal_connect(window, "button-release-event", G_CALLBACK(GtkSide::onButtonRelease), side);
                g_signal_connect(window, "motion-notify-event", G_CALLBACK(GtkSide::onMotion), side);
                g_signal_connect(window, "grab-broken-event", G_CALLBACK(GtkSide::onGrabBroken), side);
                g_signal_connect(window, "grab-notify", G_CALLBACK(GtkSide::onGrabNotify), side);
                g_signal_connect(window, "touch-event", G_CALLBACK(GtkSide::onTouch), side);
                g_signal_connect(window, "scroll-event", G_CALLBACK(GtkSide::onScroll), side);
                g_signal_connect(window, "key-press-event", G_CALLBACK(GtkSide::onKey), side);
                g_signal_connect(window, "key-release-event", G_CALLBACK(GtkSide::onKey), side);
                g_signal_connect(window, "draw", G_CALLBACK(GtkSide::onDraw), side);
                gtk_widget_realize(window);
                GdkWindow* gdkWindow = gtk_widget_get_window(window);
                gdk_window_add_filter(gdkWindow, GtkSide::onXFocus, side);
                // The side is there while its window is.
                ui::whenDestroyed(gdkWindow, [side] { side->destroyedByAnotherProgram(); });
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                gdk_window_set_background_pattern(gdkWindow, nullptr);  // the X server clears nothing
                G_GNUC_END_IGNORE_DEPRECATIONS

                side->im = gtk_im_multicontext_new();
                gtk_im_context_set_client_window(side->im, gdkWindow);
                gtk_im_context_set_use_preedit(side->im, TRUE);
                g_signal_connect(side->im, "commit", G_CALLBACK(GtkSide::onCommit), side);
                g_signal_connect(side->im, "preedit-changed", G_CALLBACK(GtkSide::onPreeditChanged), side);
                g_signal_connect(side->im, "preedit-end", G_CALLBACK(GtkSide::onPreeditEnd), side);

                answer->xWindow = gdk_x11_window_get_xid(gdkWindow);
                Visual* visual = gdk_x11_visual_get_xvisual(gdk_window_get_visual(gdkWindow));
                answer->visualId = visual ? XVisualIDFromVisual(visual) : 0;
                gtk_widget_show(window);
                answer->side = side;
            },
            error))
        return nullptr;
    if (!answer->side) {
        *error = answer->error;
        return nullptr;
    }
    made->_gtk = answer->side;
    made->_xWindow = answer->xWindow;
    made->_visualId = answer->visualId;

    static Display* connection = nullptr;
    static std::string connectionName;
    if (!connection) {
        connection = XOpenDisplay(displayName.c_str());
        if (!connection) {
            *error = "cannot open the display " + displayName + " for drawing";
            return nullptr;  // the destructor closes the window
        }
        connectionName = displayName;
        g_eglConnection = connection;
        installErrorHandler();
    } else if (connectionName != displayName) {
        *error = "windows of one process share one display (" + connectionName + ")";
        return nullptr;
    }
    made->_eglConnection = connection;
    return made;
}

DesktopWindow::~DesktopWindow() {
    _events.reset();  // nothing more reaches the owner
    if (!_gtk) return;
    GtkSide* side = _gtk;
    _gtk = nullptr;
    std::string error;
    if (!runOnGtk(
            [side] {
                side->destroy();
                delete side;
            },
            &error)) {
        engine::log("window: the window could not be closed: %s", error.c_str());
    }
}

void DesktopWindow::setTextInput(bool on, const ui::Rect& caret) {
    if (!_gtk) return;
    GtkSide* side = _gtk;
    ui::BrowserEngine::shared().post([side, on, caret] {
        if (!side->im) return;
        const bool changed = side->textInput != on;
        side->textInput = on;
        if (on) {
            const int scale = side->scale();
            GdkRectangle area{static_cast<int>(caret.x / scale), static_cast<int>(caret.y / scale),
                              static_cast<int>(caret.width / scale), static_cast<int>(caret.height / scale)};
            gtk_im_context_set_cursor_location(side->im, &area);
        } else if (changed) {
            gtk_im_context_reset(side->im);
        }
        if (changed) side->updateImFocus();
    });
}

uint64_t DesktopWindow::popUp(std::function<GtkWidget*(GtkSide& side, const Reply& reply)> make,
                              std::function<void()> cancel) {
    const uint64_t id = _nextChooser++;
    // The answer runs on the main thread, once: after a choice, a cancel, or the popup going away.
    auto answered = std::make_shared<bool>(false);
    Reply reply = [answered](std::function<void()> answer) {
        RunLoop::main().post([answered, answer] {
            if (*answered) return;
            *answered = true;
            answer();
        });
    };
    if (!_gtk) {
        reply(cancel);
        return id;
    }
    GtkSide* side = _gtk;
    bool posted = ui::BrowserEngine::shared().post(
        [side, id, make, reply, cancel] {
            GtkWidget* popup = side->window ? make(*side, reply) : nullptr;
            if (!popup) {
                reply(cancel);
                return;
            }
            side->choosers[id] = popup;
            // However it goes (answered, taken away, destroyed by another program, with the window):
            // unanswered, it is a cancel.
            struct Gone {
                GtkSide* side;
                uint64_t id;
                Reply reply;
                std::function<void()> cancel;
            };
            g_signal_connect_data(popup, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                      auto* gone = static_cast<Gone*>(data);
                                      gone->side->choosers.erase(gone->id);
                                      gone->reply(gone->cancel);
                                  }),
                                  new Gone{side, id, reply, cancel},
                                  +[](gpointer data, GClosure*) { delete static_cast<Gone*>(data); },
                                  static_cast<GConnectFlags>(0));
        },
        [reply, cancel] { reply(cancel); });
    if (!posted) reply(cancel);
    return id;
}

uint64_t DesktopWindow::chooseImage(const std::string& title, std::function<void(const std::string& path)> answer) {
    FileChoice choice;
    choice.title = title;
    choice.filterName = "Images";
    choice.mimeTypes = {"image/png", "image/jpeg", "image/webp", "image/tiff"};
    choice.patterns = {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.tif", "*.tiff"};
    choice.logName = "photo picker";
    return chooseFiles(choice, [answer](const std::vector<std::string>& paths) {
        answer(paths.empty() ? std::string() : paths.front());
    });
}

uint64_t DesktopWindow::chooseFiles(const FileChoice& choice,
                                    std::function<void(const std::vector<std::string>& paths)> answer) {
    return popUp([choice, answer](GtkSide& side, const Reply& reply) {
        return makeFileChooser(GTK_WINDOW(side.window), choice, answer, reply);
    }, [answer] { answer({}); });
}

uint64_t DesktopWindow::chooseColor(const std::string& title, const ui::Color& initial,
                                    std::function<void(bool chosen, const ui::Color& color)> answer) {
    return popUp([title, initial, answer](GtkSide& side, const Reply& reply) {
        return makeColorChooser(GTK_WINDOW(side.window), title, initial, answer, reply);
    }, [answer, initial] { answer(false, initial); });
}

uint64_t DesktopWindow::showOptions(const ui::Rect& rect, const std::vector<ui::PageOption>& options,
                                    std::function<void(int index)> answer) {
    return popUp([rect, options, answer](GtkSide& side, const Reply& reply) {
        const int scale = side.scale();
        return popUpOptions(side.window, ui::Rect{rect.x / scale, rect.y / scale, rect.width / scale, rect.height / scale},
                            options, answer, reply);
    }, [answer] { answer(-1); });
}

void DesktopWindow::closeChooser(uint64_t chooser) {
    if (!_gtk) return;
    GtkSide* side = _gtk;
    ui::BrowserEngine::shared().post([side, chooser] {
        auto found = side->choosers.find(chooser);
        if (found == side->choosers.end()) return;
        GtkWidget* dialog = found->second;
        side->choosers.erase(found);
        gtk_widget_destroy(dialog);
    });
}

}  // namespace window
}  // namespace os
}  // namespace engine
