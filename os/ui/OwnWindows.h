#pragma once

// Another program may destroy any X window of ours at any moment (XDestroyWindow, as `xdotool
// windowclose` does): the game's window, a dialog over it (an alert, the photo chooser), a window
// GTK or WebKit keeps for the pages. What GDK asks of such a window before it has heard of its end
// fails then (the place of a pointer whose button held the window's grab, a grab, the focus, a
// picture drawn into it), and GDK ends the process at an X error it did not expect. Here those
// errors are taken out, and a window so destroyed is let go of before GDK hears of it (a dialog or
// menu closed as the desktop's close would), so that GDK does not warn of it.
//
// GTK's thread only.

#include <functional>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GdkWindow GdkWindow;
typedef struct _GtkWidget GtkWidget;

namespace engine {
namespace os {
namespace ui {

// Once GTK is initialised: every GDK display's X connection, also those opened later, drops the
// errors about a window, drawable, pixmap, graphics context or picture (RENDER's) that it made
// itself and that is gone (with a window, or never made for one that went); the window's end
// reaches its owner through GDK. Other errors go on to GDK as before.
void dropErrorsAboutOwnWindows();

// The destroy of the realized `window` by another program runs `closed`, which lets the window go
// (its widget destroyed, or the window itself). That comes before GDK handles the destroy, while
// the window is still one to GDK: GTK lets go of it as after any close (a popup's animations and
// their frame clock, its grabs), rather than of a window GDK already dropped, and nothing is said
// of it. Nothing runs when the window's owner let it go first. A later call for the same window
// replaces `closed`.
void whenDestroyed(GdkWindow* window, std::function<void()> closed);

// The destroy of the realized `popup`'s window by another program is its close: a dialog gets the
// response GTK_RESPONSE_DELETE_EVENT, as from Escape or the desktop's close button, and a menu is
// taken down as by a click elsewhere; whatever answers that takes the popup away (see whenDestroyed).
void closeWhenDestroyed(GtkWidget* popup);

// The hidden window GDK keeps beside the toplevels of `display` (the client leader, which names
// them to the window manager as one program's), destroyed by another program, is let go of as GDK
// would (see whenDestroyed). The toplevels go on naming it; what GDK asks of it fails, and is
// dropped.
void letGoOfLeaderWhenDestroyed(GdkDisplay* display);

}  // namespace ui
}  // namespace os
}  // namespace engine
