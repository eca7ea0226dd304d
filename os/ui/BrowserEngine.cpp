#include "os/ui/BrowserEngine.h"

#include <fcntl.h>
#include <ftw.h>
#include <gio/gunixsocketaddress.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/foundation/Log.h"
#include "os/files/PlatformFiles.h"
#include "os/process/LaunchEnvironment.h"
#include "os/process/TerminationSignals.h"
#include "os/runloop/RunLoop.h"

namespace engine {
namespace os {
namespace ui {

namespace {

// How long the X server may take to say which display it took.
constexpr int kXServerStartMilliseconds = 20000;
// How long the exit waits for the engine's thread to end.
constexpr auto kShutDownWait = std::chrono::seconds(20);
// How long the exit gives the engine's processes to end by themselves, and the X server to end on
// SIGTERM, before it ends them (milliseconds).
constexpr int kProcessGraceMs = 1000;
// How long the exit waits for the processes it ended to be gone (milliseconds).
constexpr int kProcessEndWaitMs = 5000;
// The module of the pages' guard, and where it is looked for: beside the build's libraries, else in
// "web-extension" beside the executable.
constexpr const char* kGuardModule = "libgamehost_web_page_guard.so";
#ifndef GAMEHOST_WEB_EXTENSION_DIR
#define GAMEHOST_WEB_EXTENSION_DIR ""
#endif

// What the launch prepared for the engine (prepareEnvironment): written once, before any other
// thread runs, and only read after. Made on first use: the launch may come from another file's
// static initialisation.
struct Preparation {
    bool prepared = false;
    pid_t owner = -1;              // the process that prepared (the only one that releases)
    int display = -1;              // the display number reserved for the private X server
    std::string displayLock;       // the reservation's lock file
    std::string displayProblem;    // why no display was reserved
    std::string sessionRuntime;    // the session's runtime folder (empty when it has none)
    std::string runtimeDirectory;  // the engine's private runtime folder (made when the engine starts)
};
Preparation& preparation() {
    static Preparation* made = new Preparation();  // kept until the process ends
    return *made;
}

// Letters for the private runtime folder's name, which nobody can guess.
std::string randomName(std::mt19937& random, size_t length) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<size_t> pick(0, sizeof(kLetters) - 2);
    std::string name;
    for (size_t i = 0; i < length; ++i) name += kLetters[pick(random)];
    return name;
}

// Reserves a display number for the private X server, at random among many, so that servers of
// other processes starting and ending meanwhile (each removes its socket by name as it ends) never
// share it: the number's lock file, made as X servers make theirs and holding this process's id.
// Another server does not take a number whose lock names a live process; a lock left by a host
// that died is stale to them. The host's server is started on the number without a lock of its own.
bool reserveDisplay(std::mt19937& random, int* display, std::string* lockPath, std::string* error) {
    std::uniform_int_distribution<int> numbers(100, 30000);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int candidate = numbers(random);
        struct stat info {};
        if (lstat(("/tmp/.X11-unix/X" + std::to_string(candidate)).c_str(), &info) == 0) continue;
        const std::string lock = "/tmp/.X" + std::to_string(candidate) + "-lock";
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            *error = "cannot make " + lock + " (" + std::strerror(errno) + ")";
            return false;
        }
        char text[16];
        const int length = std::snprintf(text, sizeof(text), "%10ld\n", static_cast<long>(getpid()));
        const bool written = write(fd, text, static_cast<size_t>(length)) == length;
        close(fd);
        if (!written) {
            unlink(lock.c_str());
            *error = "cannot write " + lock;
            return false;
        }
        *display = candidate;
        *lockPath = lock;
        return true;
    }
    *error = "every display number tried is taken";
    return false;
}

// Ends the reservation of the launch (at exit, in the process that made it).
void releasePreparation() {
    if (preparation().owner != getpid() || preparation().displayLock.empty()) return;
    unlink(preparation().displayLock.c_str());
}

// Starts Xvfb on the reserved display; true once it is ready (it writes the number to -displayfd
// then). False when it ends first or does not get ready in time. The server gets SIGTERM when the
// thread that started it (the engine's) ends, should the process die without ending it. It is in a
// process group of its own: a Ctrl+C at the terminal reaches the host, which ends the server after
// the pages (GTK ends the process at once when its X server goes first).
bool startXServer(int display, pid_t* server, std::string* error) {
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
        setpgid(0, 0);
        if (dup2(fds[1], 3) != 3) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        close_range(4, ~0U, 0);
        execlp("Xvfb", "Xvfb", name.c_str(), "-nolock", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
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
        *error = "the X server (Xvfb) did not start on " + name;
        return false;
    }
    *server = pid;
    return true;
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

int openProcess(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

std::string linkTarget(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The processes of the system that are not yet gone: each with its parent.
std::vector<std::pair<pid_t, pid_t>> liveProcesses() {
    std::vector<std::pair<pid_t, pid_t>> processes;
    DIR* entries = opendir("/proc");
    if (!entries) return processes;
    while (dirent* entry = readdir(entries)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        FILE* stat = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
        if (!stat) continue;
        char text[512] = {0};
        const size_t n = std::fread(text, 1, sizeof(text) - 1, stat);
        std::fclose(stat);
        const char* end = static_cast<const char*>(memrchr(text, ')', n));
        char state = 0;
        long parent = 0;
        if (!end || std::sscanf(end + 1, " %c %ld", &state, &parent) != 2 || state == 'Z') continue;
        processes.emplace_back(static_cast<pid_t>(std::stol(pid)), static_cast<pid_t>(parent));
    }
    closedir(entries);
    return processes;
}

// The engine's processes, each as a pidfd: the children of this process that WebKit started (its
// own processes, bubblewrap, the D-Bus proxy) and everything they started, in the pages' sandbox
// too. All are opened before any of them is ended, so that none is missed (a process whose parent
// ends moves to another parent).
std::vector<int> engineProcesses() {
    const std::vector<std::pair<pid_t, pid_t>> processes = liveProcesses();
    const pid_t self = getpid();
    std::vector<pid_t> found;
    for (const auto& process : processes) {
        if (process.second != self) continue;
        const std::string exe = linkTarget("/proc/" + std::to_string(process.first) + "/exe");
        const bool webkit = exe.find("/webkit2gtk-4.1/WebKit") != std::string::npos;
        const bool helper = (exe.size() >= 6 && exe.compare(exe.size() - 6, 6, "/bwrap") == 0) ||
                            exe.find("/xdg-dbus-proxy") != std::string::npos;
        if (webkit || helper) found.push_back(process.first);
    }
    for (size_t next = 0; next < found.size(); ++next) {
        for (const auto& process : processes)
            if (process.second == found[next]) found.push_back(process.first);
    }
    std::vector<int> pidfds;
    for (pid_t pid : found) {
        const int pidfd = openProcess(pid);
        if (pidfd >= 0) pidfds.push_back(pidfd);
    }
    return pidfds;
}

// Waits until every process of `pidfds` has ended, `waitMs` at most; whether they all have.
bool waitEnded(const std::vector<int>& pidfds, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::vector<pollfd> waiting;
    for (int pidfd : pidfds) waiting.push_back(pollfd{pidfd, POLLIN, 0});
    while (!waiting.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        std::vector<pollfd> still;
        for (const pollfd& p : waiting)
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) still.push_back(pollfd{p.fd, POLLIN, 0});
        waiting.swap(still);
    }
    return true;
}

// Ends the processes of `pidfds`: those still there after `graceMs` get SIGKILL; returns once all
// are gone (a while at most).
void endProcesses(const std::vector<int>& pidfds, int graceMs) {
    if (waitEnded(pidfds, graceMs)) return;
    for (int pidfd : pidfds) syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    waitEnded(pidfds, kProcessEndWaitMs);
}

void removeTree(const std::string& path) {
    if (path.empty()) return;
    nftw(path.c_str(), [](const char* entry, const struct stat*, int, struct FTW*) { return ::remove(entry); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

// Makes the engine's private runtime folder, where WebKit writes, per web process, what its
// sandbox needs (GLib's user runtime folder, which the launch pointed at it). The entries of the
// session's runtime folder (sound servers' sockets) are linked into it, so pages reach them as
// before. False when it cannot be made (another file has its name).
bool makeRuntimeDirectory(const std::string& directory, const std::string& session) {
    if (directory.empty() || mkdir(directory.c_str(), 0700) != 0) {
        engine::log("web view: no private runtime folder (%s)", std::strerror(errno));
        return false;
    }
    if (DIR* entries = session.empty() ? nullptr : opendir(session.c_str())) {
        while (dirent* entry = readdir(entries)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name == ".flatpak" || name.rfind("gamehost-web-", 0) == 0) continue;
            if (symlink((session + "/" + name).c_str(), (directory + "/" + name).c_str()) != 0) continue;
        }
        closedir(entries);
    }
    return true;
}

// The folder holding the pages' guard; empty when it cannot be found.
std::string guardModuleDirectory() {
    std::vector<std::string> candidates;
    if (*GAMEHOST_WEB_EXTENSION_DIR) candidates.push_back(GAMEHOST_WEB_EXTENSION_DIR);
    const std::string exe = linkTarget("/proc/self/exe");
    if (!exe.empty()) candidates.push_back(exe.substr(0, exe.rfind('/')) + "/web-extension");
    for (const std::string& directory : candidates)
        if (access((directory + "/" + kGuardModule).c_str(), R_OK) == 0) return directory;
    return std::string();
}

// Answers the local files the pages of the process's web views load (see setResourcePolicy).
std::mutex g_policyMutex;
BrowserEngine::ResourcePolicy g_resourcePolicy;

// One web process's guard: its questions, one line each, and the process itself.
struct GuardConnection {
    GSocketConnection* connection = nullptr;
    GDataInputStream* input = nullptr;
    ~GuardConnection() {
        if (input) g_object_unref(input);
        if (connection) g_object_unref(connection);
    }
};

void readQuestion(std::shared_ptr<GuardConnection> guard);

void answer(const std::shared_ptr<GuardConnection>& guard, bool allowed) {
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(guard->connection));
    g_output_stream_write_all(output, allowed ? "1\n" : "0\n", 2, nullptr, nullptr, nullptr);
}

void onQuestion(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<GuardConnection>> held(static_cast<std::shared_ptr<GuardConnection>*>(data));
    std::shared_ptr<GuardConnection> guard = *held;
    gsize length = 0;
    gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
    if (!line) return;  // the process closed its end (or is gone)
    const std::string text(line, length);
    g_free(line);
    const size_t first = text.find('\t');
    const size_t second = first == std::string::npos ? std::string::npos : text.find('\t', first + 1);
    if (second == std::string::npos) {
        answer(guard, false);
    } else {
        const uint64_t pageId = std::strtoull(text.substr(0, first).c_str(), nullptr, 10);
        const std::string pageURL = text.substr(first + 1, second - first - 1);
        const std::string url = text.substr(second + 1);
        // The views live on the main thread; the answer goes back from the engine's.
        engine::os::RunLoop::main().post([guard, pageId, pageURL, url] {
            BrowserEngine::ResourcePolicy policy;
            {
                std::lock_guard<std::mutex> lock(g_policyMutex);
                policy = g_resourcePolicy;
            }
            const bool allowed = policy && policy(pageId, pageURL, url);
            BrowserEngine::shared().post([guard, allowed] { answer(guard, allowed); });
        });
    }
    readQuestion(guard);
}

void readQuestion(std::shared_ptr<GuardConnection> guard) {
    GDataInputStream* input = guard->input;
    g_data_input_stream_read_line_async(input, G_PRIORITY_DEFAULT, nullptr, onQuestion,
                                        new std::shared_ptr<GuardConnection>(std::move(guard)));
}

// Downloads are never made: a page that answers with something to save shows nothing.
void cancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

}  // namespace

namespace {

// The engine once started (for a second signal's clean-up, which must not start it).
std::atomic<BrowserEngine*> g_engine{nullptr};
// Set as the process ends at once: its threads are about to go with it.
std::atomic<bool> g_endingAtOnce{false};
XIOErrorHandler g_gdkConnectionLost = nullptr;

// GDK ends the process (_exit(1)) when a connection to an X server breaks. As the process ends at
// once, the engine's own server was ended on purpose: GTK's thread waits for the end instead of
// taking the process's exit status. Other losses (the desktop's server gone) go to GDK as before.
int onXConnectionLost(Display* display) {
    if (g_endingAtOnce.load())
        for (;;) pause();
    return g_gdkConnectionLost ? g_gdkConnectionLost(display) : 0;
}

}  // namespace

struct BrowserEngine::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    enum class Phase { Starting, Running, Failed, Stopped } phase = Phase::Starting;
    std::string failure;
    // Posted while the engine starts, with what runs should the start fail.
    std::vector<std::pair<std::function<void()>, std::function<void()>>> early;
    GMainLoop* loop = nullptr;
    bool finished = false;  // the thread's work is over
    bool begun = false;     // the thread has taken the default main context (or found it taken)
    pid_t xServer = -1;
    int xServerPidfd = -1;
    std::thread thread;
    std::vector<std::string> readable;  // directories the pages' sandbox may read
    std::string runtimeDirectory;       // the private runtime folder (removed at exit)
    bool guarded = false;               // the web processes carry the guard
    std::vector<int> webProcesses;      // pidfds of the web processes whose guards called
    GSocketService* guardService = nullptr;
};

void BrowserEngine::prepareEnvironment() {
    Preparation& prepared = preparation();
    if (prepared.prepared) return;
    LaunchEnvironment::record();
    prepared.prepared = true;
    prepared.owner = getpid();
    std::random_device seed;
    std::mt19937 random(seed());
    // The desktop's startup notification is not the pages' server's (GTK takes it from the
    // environment, and removes it, when it opens its first display).
    unsetenv("DESKTOP_STARTUP_ID");
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to look for
    // Pages are drawn in shared memory: no EGL display of the engine in this process, where it
    // would share (and at its end terminate) the surfaceless display the GL view draws with.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    // GTK and WebKit's web processes find the private X server through DISPLAY; the desktop's
    // display stays in the launch environment.
    if (reserveDisplay(random, &prepared.display, &prepared.displayLock, &prepared.displayProblem))
        setenv("DISPLAY", (":" + std::to_string(prepared.display)).c_str(), 1);
    // GLib reads its user runtime folder once: the private folder's name is given to it now and
    // the session's put back for the rest of the process (sound servers' sockets are found there).
    prepared.sessionRuntime = LaunchEnvironment::value("XDG_RUNTIME_DIR");
    const std::string base = prepared.sessionRuntime.empty() ? std::string(g_get_tmp_dir()) : prepared.sessionRuntime;
    prepared.runtimeDirectory = base + "/gamehost-web-" + randomName(random, 12);
    setenv("XDG_RUNTIME_DIR", prepared.runtimeDirectory.c_str(), 1);
    const std::string seen = g_get_user_runtime_dir();
    if (prepared.sessionRuntime.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", prepared.sessionRuntime.c_str(), 1);
    // Still the folder of the pages' guard.
    if (seen != prepared.runtimeDirectory)
        engine::log("web view: WebKit keeps its runtime files in %s (read before the launch)", seen.c_str());
    std::atexit(releasePreparation);
    TerminationSignals::addImmediateCleanUp([] { endAtOnce(); });
}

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
    g_engine.store(this);  // before its thread starts its processes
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

void BrowserEngine::setResourcePolicy(ResourcePolicy policy) {
    std::lock_guard<std::mutex> lock(g_policyMutex);
    g_resourcePolicy = std::move(policy);
}

bool BrowserEngine::guardsLocalFiles() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->guarded;
}

std::string BrowserEngine::runtimeDirectory() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->runtimeDirectory;
}

bool BrowserEngine::post(std::function<void()> work, std::function<void()> dropped) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    switch (_state->phase) {
        case State::Phase::Starting: _state->early.emplace_back(std::move(work), std::move(dropped)); return true;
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
        std::vector<std::pair<std::function<void()>, std::function<void()>>> early;
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            if (_state->phase == State::Phase::Starting) _state->phase = State::Phase::Failed;
            _state->failure = why;
            early.swap(_state->early);
            _state->changed.notify_all();
        }
        // What waited for the engine hears that it will not come.
        for (auto& work : early)
            if (work.second) work.second();
    };

    // The launch prepared the environment GTK and WebKit's processes read (prepareEnvironment).
    if (!preparation().prepared) {
        fail("the process's environment was not prepared for it at launch");
        return;
    }
    if (preparation().display < 0) {
        fail("no display for the pages: " + preparation().displayProblem);
        return;
    }
    std::string error;
    pid_t server = -1;
    if (!startXServer(preparation().display, &server, &error)) {
        fail(error);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->xServer = server;
        _state->xServerPidfd = openProcess(server);
    }
    if (stopping()) return;
    const std::string displayName = ":" + std::to_string(preparation().display);
    // Before GTK, which may read GLib's runtime folder.
    const std::string runtime =
        makeRuntimeDirectory(preparation().runtimeDirectory, preparation().sessionRuntime) ? preparation().runtimeDirectory
                                                                                            : std::string();
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->runtimeDirectory = runtime;
    }
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        fail("GTK cannot open the display " + displayName);
        return;
    }
    g_gdkConnectionLost = XSetIOErrorHandler(onXConnectionLost);
    if (stopping()) return;

    _context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The pages' guard, and the socket through which it asks (in a folder of its own that the
    // sandbox shows the web processes).
    const std::string guardDirectory = guardModuleDirectory();
    const std::string guardFolder = runtime.empty() ? std::string() : runtime + "/guard";
    bool guarded = false;
    if (guardDirectory.empty()) {
        engine::log("web view: the pages' guard (%s) is missing: pages load no local file", kGuardModule);
    } else if (!guardFolder.empty() && mkdir(guardFolder.c_str(), 0700) == 0) {
        const std::string socketPath = guardFolder + "/socket";
        GSocketAddress* address = g_unix_socket_address_new(socketPath.c_str());
        GSocketService* service = g_socket_service_new();
        GError* error = nullptr;
        if (g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
            g_signal_connect(service, "incoming", G_CALLBACK(+[](GSocketService*, GSocketConnection* connection,
                                                                 GObject*, gpointer data) -> gboolean {
                                 auto* state = static_cast<State*>(data);
                                 GCredentials* credentials =
                                     g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
                                 const pid_t pid = credentials ? g_credentials_get_unix_pid(credentials, nullptr) : -1;
                                 if (credentials) g_object_unref(credentials);
                                 const int pidfd = pid > 0 ? openProcess(pid) : -1;
                                 if (pidfd >= 0) {
                                     std::lock_guard<std::mutex> lock(state->mutex);
                                     state->webProcesses.push_back(pidfd);
                                 }
                                 auto guard = std::make_shared<GuardConnection>();
                                 guard->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
                                 guard->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
                                 readQuestion(guard);
                                 return TRUE;
                             }),
                             _state);
            g_socket_service_start(service);
            _state->guardService = service;
            webkit_web_context_set_web_extensions_directory(_context, guardDirectory.c_str());
            webkit_web_context_set_web_extensions_initialization_user_data(_context,
                                                                            g_variant_new_string(socketPath.c_str()));
            guarded = true;
        } else {
            engine::log("web view: the pages' guard has no socket (%s): pages load no local file",
                        error ? error->message : "");
            g_clear_error(&error);
            g_object_unref(service);
        }
        g_object_unref(address);
    } else {
        engine::log("web view: the pages' guard has no folder for its socket: pages load no local file");
    }
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->guarded = guarded;
    }
    if (sandboxWorks()) {
        if (guarded) {
            webkit_web_context_add_path_to_sandbox(_context, guardFolder.c_str(), TRUE);
            webkit_web_context_add_path_to_sandbox(_context, guardDirectory.c_str(), TRUE);
        }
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
    // A scroll moves the page at once (the same picture at the same frame, headless or not).
    webkit_settings_set_enable_smooth_scrolling(_settings, FALSE);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bool run = false;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        if (_state->phase == State::Phase::Starting) {
            _state->loop = loop;
            _state->phase = State::Phase::Running;
            for (auto& work : _state->early) invoke(std::move(work.first));
            _state->early.clear();
            _state->changed.notify_all();
            run = true;
        }
    }
    if (run) g_main_loop_run(loop);

    // Shut down: the pages were closed by the work queued before the quit.
    if (_state->guardService) {
        g_socket_service_stop(_state->guardService);
        g_socket_listener_close(G_SOCKET_LISTENER(_state->guardService));
        g_object_unref(_state->guardService);
        _state->guardService = nullptr;
    }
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
    endProcessesAndRuntime(kProcessGraceMs);
    {
        std::lock_guard<std::mutex> relock(_state->mutex);
        for (int pidfd : _state->webProcesses) close(pidfd);
        _state->webProcesses.clear();
        if (_state->xServerPidfd >= 0) close(_state->xServerPidfd);
        _state->xServerPidfd = -1;
    }
    if (server > 0) waitpid(server, nullptr, WNOHANG);
}

void BrowserEngine::endProcessesAndRuntime(int graceMs) {
    // Web processes do not end by themselves while a script runs on; nor does their sandbox.
    std::vector<int> processes = engineProcesses();
    int serverPidfd = -1;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        for (int pidfd : _state->webProcesses) {
            const int copy = dup(pidfd);
            if (copy >= 0) processes.push_back(copy);
        }
        if (_state->xServerPidfd >= 0) serverPidfd = dup(_state->xServerPidfd);
    }
    endProcesses(processes, graceMs);
    for (int pidfd : processes) close(pidfd);
    // The server removes its socket as it ends on SIGTERM.
    if (serverPidfd >= 0) {
        syscall(SYS_pidfd_send_signal, serverPidfd, SIGTERM, nullptr, 0);
        endProcesses({serverPidfd}, kProcessGraceMs);
        close(serverPidfd);
    }
    removeTree(runtimeDirectory());
}

void BrowserEngine::endAtOnce() {
    g_endingAtOnce.store(true);
    if (BrowserEngine* engine = g_engine.load()) engine->endProcessesAndRuntime(0);
    releasePreparation();
}

}  // namespace ui
}  // namespace os
}  // namespace engine

#ifdef GAMEHOST_UBSAN_SUPPRESSIONS
// Sanitizer builds: the undefined-behaviour checker reads its suppressions (see the file) before
// any option of the environment, so every run of a program with a web view has them.
extern "C" const char* __ubsan_default_options() { return "suppressions=" GAMEHOST_UBSAN_SUPPRESSIONS; }
#endif
