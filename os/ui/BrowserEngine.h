#pragma once

// The browser engine behind the web views: WebKitGTK on a thread of its own, drawing into a
// private virtual X server (Xvfb) that the engine starts when the first web view needs it and ends
// when the process exits. Runs without a web view start neither; the launch only reserves the
// server's display number and names the engine's runtime folder (prepareEnvironment).
//
// Everything GTK and WebKit is done on the engine's thread; other threads hand it work with post.
// Pages run in WebKit's web processes, sandboxed with bubblewrap where it can run (only the
// bundle's and the app's data directories are readable to them; pages open once that is known,
// see pagesMayOpen), with an ephemeral website-data store (nothing written to disk), no file
// access across file URLs, no plug-ins and no developer tools. Every web process carries a guard
// (WebPageGuard.c) that asks the host, through the resource policy, before any of its pages loads a
// local file.
//
// What WebKit keeps at run time (its sandbox's description of each web process) goes to a private
// runtime folder of the engine, removed as the run ends (endIfStarted; at exit in a program that
// does not end it itself); the web processes, also those still running a script that never ends,
// are ended then, and reaped with their sandboxes' processes (the process takes in, as their
// subreaper, those whose parent ends first).
// A process of the engine that dies, also as it starts (before it told WebKit its id, which WebKit
// takes for a fatal error of the whole host), ends as after a crash: its pages hear that their
// process ended, and the host goes on.
#include <cstdint>
#include <functional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;

namespace engine {
namespace os {
namespace ui {

class BrowserEngine {
public:
    // Prepares the process's environment for the engine: the display of its private X server
    // (reserved now, started with the first web view), GLib's runtime folder and what GTK and
    // WebKit's processes read. At launch, before any other thread starts (the environment is
    // never changed after); an engine of a process that did not is not started (said in a log
    // line). What the environment was stays in LaunchEnvironment.
    static void prepareEnvironment();

    // The process's engine, started on first use (the directories of the sandbox are read then).
    static BrowserEngine& shared();

    // Runs `work` on the engine's thread. False when the engine could not start (said in a log line
    // once): the work is dropped. Work posted while the engine starts waits for it; should the
    // start fail, `dropped` runs instead (on the engine's thread).
    bool post(std::function<void()> work, std::function<void()> dropped = nullptr);
    // Whether the engine could not start (no X server, no display); false while it starts.
    bool failed() const;
    // Whether the process's ending began (endingBegins) or stopped the engine: no page opens from
    // then on, and the engine's thread says nothing more of pages that could not open.
    bool stopped() const;
    // The process's ending began: the run's last line is about to be said. The pages' processes are
    // held still from then on, until the engine's ending ends them.
    static void endingBegins();
    // The run's ending, before its last line: the engine's ending (shutDown) when it started, else
    // nothing (it is not started for it). Nothing of the engine is said, or left, after that line.
    static void endIfStarted();
    // Why it failed.
    std::string failure() const;

    // Whether a page may read the local file `url`: asked on the main thread for every local file
    // a page of the view whose WebKit page is `pageId` loads other than by navigating (those go to
    // the navigation delegate), `pageURL` being the page's URL. Until it is set, nothing is read.
    using ResourcePolicy = std::function<bool(uint64_t pageId, const std::string& pageURL, const std::string& url)>;
    static void setResourcePolicy(ResourcePolicy policy);
    // Whether the web processes carry the guard that puts local files to the resource policy
    // (false when its module cannot be found: then no page may load a local file).
    bool guardsLocalFiles() const;

    // Whether pages may open (the engine's thread): the check of the pages' sandbox, made as the
    // first page is to open, answered that bubblewrap makes it (pages run in it), or that
    // bubblewrap truly cannot run here (it is not installed, or user namespaces are not available:
    // pages run without it, said in a log line). A check that fails otherwise, by chance or for a
    // reason it does not say is for good (also one that does not finish within a few seconds,
    // whose process is ended), is made again a while later, and again, a little less often each
    // time; until one answers, no page opens. What the engine does that is no page (a window's GTK)
    // neither waits for it nor has it made.
    bool pagesMayOpen() const;
    // Runs `ready` on the engine's thread once pages may open (now, when they may already; the
    // first call has the check made); never when the engine stops first.
    void whenPagesMayOpen(std::function<void()> ready);
    // What pages wait for while they may not open, for a log line (the engine's thread).
    std::string pagesWaitFor() const;

    // How many pages may be open at once (32 at most): each runs a web process of its own, a client
    // of the pages' X server that takes a few of this process's descriptors. As many as the
    // descriptors' limit leaves room for, beside what the rest of the process keeps; the engine
    // raises the soft limit to the hard one as it starts. Any thread.
    int pageLimit() const { return _pageLimit; }

    // The engine's thread only.
    WebKitWebContext* context() const { return _context; }
    WebKitSettings* settings() const { return _settings; }

    // Ends the engine's work (its thread then waits for the process's end), then its processes
    // (all at once, a page busy in a script that never ends among them) and the X server, and
    // removes its private runtime folder; returns once they are gone and reaped (the run's ending,
    // else at exit). Later calls do nothing.
    void shutDown();

private:
    BrowserEngine();
    ~BrowserEngine() = delete;
    // Ends the engine's processes and the X server and removes its folders and the launch's
    // reservation, without waiting for the engine's thread, which it holds still: the process ends
    // right after (a second termination signal, or an ending that did not come). Takes no lock and
    // allocates nothing: another thread may hold any lock.
    static void endAtOnce();
    struct State;
    void run();
    // The check of the pages' sandbox (the engine's thread): one made, its end, a failure by
    // chance (made again a while later), and the answer.
    void checkSandbox();
    void sandboxCheckEnded();
    void sandboxCheckFailed(const std::string& why);
    void sandboxChecked(bool sandboxed, const std::string& why);

    State* _state;
    int _pageLimit = 0;
    WebKitWebContext* _context = nullptr;
    WebKitSettings* _settings = nullptr;
};

}  // namespace ui
}  // namespace os
}  // namespace engine
