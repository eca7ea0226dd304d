#include "os/ui/BrowserEngine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/foundation/Log.h"
#include "os/files/PlatformFiles.h"

namespace engine {
namespace os {
namespace ui {

namespace {

// How long the X server may take to say which display it took.
constexpr int kXServerStartMilliseconds = 20000;
// How long the exit waits for the engine's thread to end.
constexpr auto kShutDownWait = std::chrono::seconds(20);

// Starts Xvfb on display `display`; true once it is ready (it writes the number to -displayfd
// then). False when it ends first (another server holds the number) or does not get ready in
// time. The server gets SIGTERM when the thread that started it (the engine's) ends, should the
// process die without ending it.
bool startXServerOn(int display, pid_t* server, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "no pipe for the X server";
        return false;
    }
    const std::string name = ":" + std::to_string(display);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        if (dup2(fds[1], 3) != 3) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        close_range(4, ~0U, 0);
        execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        *error = "cannot fork the X server";
        return false;
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kXServerStartMilliseconds);
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0) break;  // it ended without a display
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (text.find('\n') == std::string::npos) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        *error = "the X server (Xvfb) did not start";
        return false;
    }
    *server = pid;
    return true;
}

// Starts a private X server on a display number picked at random among many, so that servers of
// other processes starting and ending meanwhile (each removes its socket by name as it ends)
// never share a number with it.
pid_t startXServer(int* display, std::string* error) {
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> numbers(100, 30000);
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int candidate = numbers(random);
        pid_t server = -1;
        if (startXServerOn(candidate, &server, error)) {
            *display = candidate;
            return server;
        }
    }
    return -1;
}

// Whether bubblewrap can make a sandbox here (it needs user namespaces).
bool sandboxWorks() {
    gint status = -1;
    const gchar* argv[] = {"bwrap", "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "true", nullptr};
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, nullptr))
        return false;
    return g_spawn_check_wait_status(status, nullptr);
}

// Downloads are never made: a page that answers with something to save shows nothing.
void cancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

}  // namespace

struct BrowserEngine::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    enum class Phase { Starting, Running, Failed, Stopped } phase = Phase::Starting;
    std::string failure;
    std::vector<std::function<void()>> early;  // posted while the engine starts
    GMainLoop* loop = nullptr;
    bool finished = false;  // the thread's work is over
    bool begun = false;     // the thread has taken the default main context (or found it taken)
    pid_t xServer = -1;
    std::thread thread;
    std::vector<std::string> readable;  // directories the pages' sandbox may read
};

BrowserEngine& BrowserEngine::shared() {
    static BrowserEngine* engine = [] {
        auto* made = new BrowserEngine();  // lives until the process ends; its thread ends at exit
        std::atexit([] { shared().shutDown(); });
        return made;
    }();
    return *engine;
}

BrowserEngine::BrowserEngine() : _state(new State()) {
    _state->readable = {::os::mainBundleResourcePath(), ::os::documentsDirectory(), ::os::cachesDirectory()};
    _state->thread = std::thread([this] { run(); });
    // Work posted from now on must find the main context taken by the engine's thread.
    std::unique_lock<std::mutex> lock(_state->mutex);
    _state->changed.wait(lock, [this] { return _state->begun || _state->finished; });
}

bool BrowserEngine::failed() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->phase == State::Phase::Failed;
}

std::string BrowserEngine::failure() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->failure;
}

namespace {

gboolean runWork(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void dropWork(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void invoke(std::function<void()> work) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, runWork, new std::function<void()>(std::move(work)),
                               dropWork);
}

}  // namespace

bool BrowserEngine::post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    switch (_state->phase) {
        case State::Phase::Starting: _state->early.push_back(std::move(work)); return true;
        case State::Phase::Running: invoke(std::move(work)); return true;
        default: return false;
    }
}

void BrowserEngine::run() {
    // Whatever way the thread ends, the exit hears that it did.
    struct Finished {
        State* state;
        ~Finished() {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->finished = true;
            state->changed.notify_all();
        }
    } finished{_state};
    // The engine's thread owns the process's default main context for its whole life. GLib runs
    // work handed over with g_main_context_invoke on the calling thread whenever that thread can
    // take the context, which another thread could while the engine started and before its loop
    // ran: GTK and WebKit were then called off this thread (WebKit aborts the process on that).
    struct MainContextOwnership {
        bool owned = g_main_context_acquire(nullptr);
        ~MainContextOwnership() {
            if (owned) g_main_context_release(nullptr);
        }
    } ownership;
    if (!ownership.owned) engine::log("web view: another thread runs the default main context; pages may not load");
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->begun = true;
        _state->changed.notify_all();
    }
    auto stopping = [this] {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _state->phase == State::Phase::Stopped;
    };
    auto fail = [this](const std::string& why) {
        engine::log("web view: the browser engine cannot start: %s", why.c_str());
        std::lock_guard<std::mutex> lock(_state->mutex);
        if (_state->phase == State::Phase::Starting) _state->phase = State::Phase::Failed;
        _state->failure = why;
        _state->early.clear();
        _state->changed.notify_all();
    };

    int display = -1;
    std::string error;
    const pid_t server = startXServer(&display, &error);
    if (server < 0) {
        fail(error);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->xServer = server;
    }
    if (stopping()) return;
    // WebKit's web processes inherit the display through the environment.
    const std::string displayName = ":" + std::to_string(display);
    setenv("DISPLAY", displayName.c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to look for
    // Pages are drawn in shared memory: no EGL display of the engine in this process, where it
    // would share (and at its end terminate) the surfaceless display the GL view draws with.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        fail("GTK cannot open the display " + displayName);
        return;
    }
    if (stopping()) return;

    _context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (sandboxWorks()) {
        webkit_web_context_set_sandbox_enabled(_context, TRUE);
        for (const std::string& directory : _state->readable) {
            if (directory.empty() || !g_file_test(directory.c_str(), G_FILE_TEST_IS_DIR)) continue;
            gchar* absolute = g_canonicalize_filename(directory.c_str(), nullptr);
            if (std::strcmp(absolute, "/") != 0) webkit_web_context_add_path_to_sandbox(_context, absolute, TRUE);
            g_free(absolute);
        }
    } else {
        engine::log("web view: bubblewrap cannot run here; pages run without a sandbox");
    }
    g_signal_connect(_context, "download-started", G_CALLBACK(cancelDownload), nullptr);

    _settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_allow_file_access_from_file_urls(_settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(_settings, FALSE);
    webkit_settings_set_enable_developer_extras(_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(_settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(_settings, FALSE);
    webkit_settings_set_enable_webgl(_settings, FALSE);
    webkit_settings_set_enable_webaudio(_settings, FALSE);
    webkit_settings_set_enable_media_stream(_settings, FALSE);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bool run = false;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        if (_state->phase == State::Phase::Starting) {
            _state->loop = loop;
            _state->phase = State::Phase::Running;
            for (std::function<void()>& work : _state->early) invoke(std::move(work));
            _state->early.clear();
            _state->changed.notify_all();
            run = true;
        }
    }
    if (run) g_main_loop_run(loop);

    // Shut down: the pages were closed by the work queued before the quit.
    g_object_unref(_settings);
    g_object_unref(_context);
    _settings = nullptr;
    _context = nullptr;
    g_main_loop_unref(loop);
}

void BrowserEngine::shutDown() {
    std::unique_lock<std::mutex> lock(_state->mutex);
    const State::Phase phase = _state->phase;
    if (phase == State::Phase::Stopped) return;
    // A start still under way stops at its next step; a running loop quits.
    _state->phase = State::Phase::Stopped;
    if (phase == State::Phase::Running) {
        GMainLoop* loop = _state->loop;
        invoke([loop] { g_main_loop_quit(loop); });
    }
    const bool ended = _state->changed.wait_for(lock, kShutDownWait, [this] { return _state->finished; });
    std::thread thread = std::move(_state->thread);
    const pid_t server = _state->xServer;
    lock.unlock();
    if (thread.joinable()) {
        if (ended) thread.join();
        else thread.detach();  // left to the process's end
    }
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
}

}  // namespace ui
}  // namespace os
}  // namespace engine

#ifdef GAMEHOST_UBSAN_SUPPRESSIONS
// Sanitizer builds: the undefined-behaviour checker reads its suppressions (see the file) before
// any option of the environment, so every run of a program with a web view has them.
extern "C" const char* __ubsan_default_options() { return "suppressions=" GAMEHOST_UBSAN_SUPPRESSIONS; }
#endif
