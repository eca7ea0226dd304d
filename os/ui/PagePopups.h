#pragma once

// The popups a page asks for, shown as the phone's web view shows its pickers: the list of a
// select's options, the file chooser of a file input and the colour chooser of a colour input.
//
// The page's WebKit view asks on the engine's thread; the request reaches the main thread, where
// the popup host (the run's window) shows it; the player's answer goes back to the page on the
// engine's thread. Without a host (a headless run) each request is cancelled at once, with a log
// line. Every request ends exactly once: with the player's answer, or as the player's cancel when
// the popup went unanswered (dismissed, closed, destroyed by another program, its window gone),
// the view went, the page closed or its process ended. WebKit's own popups are never shown: they
// would pop up over the page's offscreen window, which no one sees.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/ui/View.h"

typedef struct _WebKitWebView WebKitWebView;

namespace engine {
namespace os {
namespace ui {

// An entry of a select's list.
struct PageOption {
    std::string label;
    bool groupLabel = false;  // the label of a group of options, which cannot be picked
    bool groupChild = false;  // an option inside a group
    bool enabled = true;
    bool selected = false;
};

// Where the pages' popups show. Main thread; each answer runs once, later, on the main thread.
class PagePopupHost {
public:
    virtual ~PagePopupHost() = default;
    // The options listed under `rect` of `view` (its own points): the index of the one picked, or
    // -1 when the list was dismissed.
    virtual uint64_t showOptions(const View& view, const Rect& rect, const std::vector<PageOption>& options,
                                 std::function<void(int index)> answer) = 0;
    // The desktop's file chooser for files of `mimeTypes` (any file when there are none), one or
    // several: the chosen files' paths, none when the player cancelled.
    virtual uint64_t chooseFiles(const std::vector<std::string>& mimeTypes, bool multiple,
                                 std::function<void(const std::vector<std::string>& paths)> answer) = 0;
    // A colour chooser showing `initial`: the colour chosen, or false when the player cancelled.
    virtual uint64_t chooseColor(const Color& initial, std::function<void(bool chosen, const Color& color)> answer) = 0;
    // Takes a popup away; its answer no longer matters.
    virtual void closePopup(uint64_t popup) = 0;
};

// The host the pages' popups show through (null: none). Not owned; whoever sets it clears it
// before it goes.
void setPagePopupHost(PagePopupHost* host);
PagePopupHost* pagePopupHost();

// The popups of one page. Made on the main thread with its view, which it knows until viewGone;
// shared with the page on the engine's thread.
class PagePopups : public std::enable_shared_from_this<PagePopups> {
public:
    explicit PagePopups(View* view) : _view(view) {}

    // Main thread: the view goes. Its popups are taken away, and what the page asks from now on is
    // cancelled.
    void viewGone();

    // The engine's thread: the page's WebKit view, whose requests are heard from now on.
    void watch(WebKitWebView* web);
    // The engine's thread: the page's process ended. What it asked ends as the player's cancel,
    // and the popups still shown for it are taken away.
    void cancelAll();
    // The engine's thread: the page closes. As cancelAll, and its WebKit view is heard no more.
    void close();

private:
    enum class Kind { Options, Files, Color };
    // What the page asked for: WebKit's request (a reference held until it ends).
    struct Request {
        uint64_t id = 0;
        Kind kind = Kind::Options;
        void* object = nullptr;  // a GObject
    };

    // The engine's thread.
    uint64_t hold(Kind kind, void* object);
    // Ends the request `id` with the answer (`index` for a list, `paths` for files, `chosen` and
    // `color` for a colour; nothing picked or chosen is the cancel); nothing when it ended before.
    void finish(uint64_t id, int index, const std::vector<std::string>& paths, bool chosen, const Color& color);
    // After a colour chooser's answer: WebKit's chooser of the page ends too.
    void endColorChooser();
    // WebKit ended the request (its element lost the focus, or went): the popup shown for it is
    // taken away.
    void endedByPage(void* object);
    // WebKit's signals, which call the above.
    struct Signals;
    friend struct Signals;

    // The main thread.
    void showOptions(uint64_t id, const Rect& rect, const std::vector<PageOption>& options);
    void chooseFiles(uint64_t id, const std::vector<std::string>& mimeTypes, bool multiple);
    void chooseColor(uint64_t id, const Color& initial);
    // Whether the request `id` may show (else it is cancelled, with a log line naming `what`).
    PagePopupHost* hostFor(uint64_t id, const char* what);
    void shown(uint64_t id, uint64_t popup);
    void answered(uint64_t id);
    void takeAway(uint64_t id);
    void takeAllAway();
    // Sends `work` to the engine's thread.
    void toPage(std::function<void(PagePopups&)> work);

    // The main thread's.
    View* _view;
    std::vector<std::pair<uint64_t, uint64_t>> _shown;  // request, the host's popup
    // The engine thread's.
    WebKitWebView* _web = nullptr;
    std::vector<Request> _requests;
    uint64_t _nextRequest = 1;
};

}  // namespace ui
}  // namespace os
}  // namespace engine
