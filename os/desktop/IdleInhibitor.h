#pragma once

// Holds the desktop's idle off while asked to: the X server's screen saver (its blanking and power
// saving with it) suspended for this client, and an inhibition taken from the session's idle
// inhibitor on D-Bus: org.freedesktop.ScreenSaver, else GNOME's session manager. Both end with the
// process in any case (the X server and the bus drop what a gone client held).
//
// GTK's thread only: the X connection is GDK's, and the bus's answers come on that thread's main
// context.

#include <cstdint>
#include <string>

struct _XDisplay;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GAsyncResult GAsyncResult;
typedef struct _GObject GObject;

namespace engine {
namespace os {
namespace desktop {

class IdleInhibitor {
public:
    // `x`: GDK's connection to the desktop's display (null: no X screen saver to hold off);
    // `busAddress`: the session bus (empty: none); `xWindow`: the game's window, for the session
    // manager.
    IdleInhibitor(_XDisplay* x, std::string busAddress, unsigned long xWindow);
    // Lets the idle be again (the bus is given a second to take the release) and closes the bus.
    ~IdleInhibitor();
    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

    void setInhibited(bool inhibited);

private:
    // Brings the X server and the bus to what is wanted, one bus call at a time.
    void apply();
    void inhibitOnBus();
    void releaseOnBus();
    static void connected(GObject* source, GAsyncResult* result, void* data);
    static void inhibited(GObject* source, GAsyncResult* result, void* data);
    static void released(GObject* source, GAsyncResult* result, void* data);
    // The bus answered the call that asked for an inhibition (`inhibiting`) or gave one back.
    static void answered(GObject* source, GAsyncResult* result, void* data, bool inhibiting);

    bool _wanted = false;
    _XDisplay* _x = nullptr;
    bool _xSuspended = false;
    std::string _busAddress;
    unsigned long _xWindow = 0;
    GDBusConnection* _bus = nullptr;
    GCancellable* _cancellable = nullptr;
    bool _connecting = false;
    bool _calling = false;
    // The inhibitor tried now (an index into the known ones); past the last: the bus has none.
    size_t _service = 0;
    bool _holding = false;  // an inhibition is held, under _cookie, from _service
    uint32_t _cookie = 0;
};

}  // namespace desktop
}  // namespace os
}  // namespace engine
