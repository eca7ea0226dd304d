/*
 * Holds the desktop's idle off in two ways. The X screen saver is suspended or resumed at once on
 * each change. The bus side runs as a chain of asynchronous GDBus steps. apply() compares the wish
 * with what is held and starts at most one step: connect, inhibit or release. Each step's callback
 * clears its busy flag, records the outcome and calls apply() again, so a change made meanwhile is
 * picked up when the answer arrives. A refused inhibit moves _service to the next table entry;
 * running past the last stops all bus work, and the shared cancellable lets the destructor cut off
 * pending callbacks.
 */
#include "os/desktop/IdleInhibitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>

#include <utility>

#include "engine/foundation/Log.h"

namespace engine {
namespace os {
namespace desktop {

namespace {

// The session's idle inhibitors, tried in this order until one answers.
struct BusInhibitor {
    // Bus name, object path, interface, and the names of the methods that take and give back an
    // inhibition; the release takes the uint32 cookie the inhibit answered with.
    const char* name;
    const char* path;
    const char* interface;
    const char* inhibit;
    const char* release;
};
// _service indexes this table, and inhibitOnBus picks its argument shape by index, so index 0 gets
// (ss) and any other entry (susu): the order of the entries matters.
const BusInhibitor kInhibitors[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "Inhibit",
     "UnInhibit"},
    {"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager", "Inhibit", "Uninhibit"},
};
constexpr size_t kInhibitorCount = sizeof(kInhibitors) / sizeof(kInhibitors[0]);
// The flags argument of the session manager's Inhibit call, the idle kind as its name says.
constexpr guint32 kGnomeInhibitIdle = 8;
constexpr const char* kApplication = "gamehost";
constexpr const char* kReason = "The game keeps the screen on";
// Calls made while running may take 5 s; the destructor's blocking release waits only 1 s, since
// it holds up the GTK thread.
constexpr int kCallTimeoutMs = 5000;
constexpr int kReleaseWaitMs = 1000;

// A call that ended because its inhibitor went: the inhibitor must not be touched.
bool cancelled(GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

// The cancellable made here is shared by every asynchronous step and unreferenced by the
// destructor.
IdleInhibitor::IdleInhibitor(_XDisplay* x, std::string busAddress, unsigned long xWindow)
    : _x(x), _busAddress(std::move(busAddress)), _xWindow(xWindow), _cancellable(g_cancellable_new()) {
    int eventBase = 0, errorBase = 0;
    // A display without the screen-saver extension is dropped, so apply() never touches X for this
    // object.
    if (_x && !XScreenSaverQueryExtension(_x, &eventBase, &errorBase)) {
        engine::log("keep screen on: the X server has no screen-saver extension");
        _x = nullptr;
    }
    // No bus address puts _service past the table, which rules out every bus step from the start.
    if (_busAddress.empty()) _service = kInhibitorCount;
}

// Cancelling first makes every pending connect or call callback see G_IO_ERROR_CANCELLED and
// return before it touches this object.
IdleInhibitor::~IdleInhibitor() {
    g_cancellable_cancel(_cancellable);
    // Resumes the screen saver only if this client suspended it.
    if (_xSuspended) {
        XScreenSaverSuspend(_x, False);
        XFlush(_x);
    }
    if (_bus) {
        // A held inhibition is given back synchronously, since no callback could run after this;
        // the reply is discarded and a failure is ignored.
        if (_holding) {
            const BusInhibitor& inhibitor = kInhibitors[_service];
            GVariant* reply = g_dbus_connection_call_sync(_bus, inhibitor.name, inhibitor.path, inhibitor.interface,
                                                          inhibitor.release, g_variant_new("(u)", _cookie), nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, kReleaseWaitMs, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
        }
        // An inhibition still being asked for goes with the connection.
        g_dbus_connection_close_sync(_bus, nullptr, nullptr);
        g_object_unref(_bus);
    }
    g_object_unref(_cancellable);
}

// Records the wish and lets apply() reconcile; repeating the value already held starts nothing
// new.
void IdleInhibitor::setInhibited(bool inhibited) {
    _wanted = inhibited;
    apply();
}

// Example: setInhibited(true) then setInhibited(false) while the connection is pending suspends
// then resumes X at once, and connected() later calls apply() with _wanted false, so no inhibit is
// ever sent.
void IdleInhibitor::apply() {
    if (_x && _xSuspended != _wanted) {
        XScreenSaverSuspend(_x, _wanted ? True : False);
        XFlush(_x);
        _xSuspended = _wanted;
    }
    if (_connecting || _calling) return;  // what is wanted then is applied when the answer came
    // Inhibits only while an inhibitor remains to try; the connection is made on the first wish
    // and kept for every later call.
    if (_wanted && !_holding && _service < kInhibitorCount) {
        if (!_bus) {
            _connecting = true;
            // Connects as an authenticating message-bus client to the given address; the result
            // arrives in connected().
            g_dbus_connection_new_for_address(
                _busAddress.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, _cancellable, connected, this);
            return;
        }
        inhibitOnBus();
    } else if (!_wanted && _holding) {
        releaseOnBus();
    }
}

void IdleInhibitor::inhibitOnBus() {
    const BusInhibitor& inhibitor = kInhibitors[_service];
    // Index 0 takes application and reason; the session manager also takes the window id, cut to
    // 32 bits, and the flags. A reply that is not of type (u) comes back as an error.
    GVariant* arguments = _service == 0 ? g_variant_new("(ss)", kApplication, kReason)
                                        : g_variant_new("(susu)", kApplication, static_cast<guint32>(_xWindow),
                                                        kReason, kGnomeInhibitIdle);
    // Set before the call, so apply() makes no second call until answered() clears it.
    _calling = true;
    g_dbus_connection_call(_bus, inhibitor.name, inhibitor.path, inhibitor.interface, inhibitor.inhibit, arguments,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, _cancellable, inhibited,
                           this);
}

// _holding stays true until answered(), so apply() does not release twice.
void IdleInhibitor::releaseOnBus() {
    const BusInhibitor& inhibitor = kInhibitors[_service];
    _calling = true;
    g_dbus_connection_call(_bus, inhibitor.name, inhibitor.path, inhibitor.interface, inhibitor.release,
                           g_variant_new("(u)", _cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           _cancellable, released, this);
}

void IdleInhibitor::connected(GObject*, GAsyncResult* result, void* data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
    // A cancelled connect returns before touching data, since the object may already be gone.
    if (cancelled(error)) {
        g_error_free(error);
        return;
    }
    auto* self = static_cast<IdleInhibitor*>(data);
    self->_connecting = false;
    // A failed connection gives up the bus altogether by moving _service past the table; the X
    // side is not affected.
    if (!bus) {
        engine::log("keep screen on: the session bus cannot be reached (%s)", error ? error->message : "");
        if (error) g_error_free(error);
        self->_service = kInhibitorCount;
    } else {
        // Owned from here: the destructor closes and unreferences it.
        self->_bus = bus;
    }
    // Applies the latest wish, which may have changed while connecting.
    self->apply();
}

void IdleInhibitor::inhibited(GObject* source, GAsyncResult* result, void* data) {
    answered(source, result, data, true);
}

void IdleInhibitor::released(GObject* source, GAsyncResult* result, void* data) {
    answered(source, result, data, false);
}

void IdleInhibitor::answered(GObject* source, GAsyncResult* result, void* data, bool inhibiting) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) {
        g_error_free(error);
        return;
    }
    // The message is copied before the error is freed, because the logs below use it.
    const std::string why = error ? error->message : "";
    if (error) g_error_free(error);
    auto* self = static_cast<IdleInhibitor*>(data);
    self->_calling = false;
    // Read before _service can advance, so the logs name the inhibitor that answered.
    const char* name = kInhibitors[self->_service].name;
    if (inhibiting && reply) {
        // The cookie is what the release must send back.
        g_variant_get(reply, "(u)", &self->_cookie);
        self->_holding = true;
        engine::log("keep screen on: %s holds the desktop's idle off", name);
    } else if (inhibiting) {
        // Not on this bus, or it refused: the next one, if any.
        if (++self->_service == kInhibitorCount)
            engine::log("keep screen on: the session has no idle inhibitor that answers (%s: %s)", name, why.c_str());
    } else {
        // The inhibition is gone either way: one the inhibitor does not know any more holds nothing.
        self->_holding = false;
        if (reply) engine::log("keep screen on: the desktop's idle is let be");
        else engine::log("keep screen on: %s did not take the release (%s)", name, why.c_str());
    }
    if (reply) g_variant_unref(reply);
    // Starts the next step: a release if the wish went false while inhibiting, or a new inhibit if
    // it went true again while releasing.
    self->apply();
}

}  // namespace desktop
}  // namespace os
}  // namespace engine
