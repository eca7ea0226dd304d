#pragma once

// The browser engine behind the web views: WebKitGTK on a thread of its own, drawing into a
// private virtual X server (Xvfb) that the engine starts when the first web view needs it and ends
// when the process exits. Runs without a web view start neither.
//
// Everything GTK and WebKit is done on the engine's thread; other threads hand it work with post.
// Pages run in WebKit's web processes, sandboxed with bubblewrap where it can run (only the
// bundle's and the app's data directories are readable to them), with an ephemeral website-data
// store (nothing written to disk), no file access across file URLs, no plug-ins and no developer
// tools.

#include <functional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;

namespace engine {
namespace os {
namespace ui {

class BrowserEngine {
public:
    // The process's engine, started on first use (the directories of the sandbox are read then).
    static BrowserEngine& shared();

    // Runs `work` on the engine's thread. False when the engine could not start (said in a log line
    // once): the work is dropped.
    bool post(std::function<void()> work);
    // Whether the engine could not start (no X server, no display); false while it starts.
    bool failed() const;
    // Why it failed.
    std::string failure() const;

    // The engine's thread only.
    WebKitWebContext* context() const { return _context; }
    WebKitSettings* settings() const { return _settings; }

    // Ends the engine's thread and the X server (at exit).
    void shutDown();

private:
    BrowserEngine();
    ~BrowserEngine() = delete;
    struct State;
    void run();

    State* _state;
    WebKitWebContext* _context = nullptr;
    WebKitSettings* _settings = nullptr;
};

}  // namespace ui
}  // namespace os
}  // namespace engine
