// The desktop's own services in a window: the gamehost executable with --window on a private Xvfb,
// its clipboard read by another program (xclip), its alerts as the desktop's dialogs answered with
// real X input, keeping the screen on held by the X server's screen saver and by an idle inhibitor
// the test plays on a private session bus, and the photo pick after a failed upload.

#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/app/DesktopSupport.h"
#include "tests/network/network_fixture.h"

namespace {

using namespace desktoptest;

std::string bundleName(const std::string& bundle) { return bundle.substr(bundle.rfind('/') + 1); }

// A private session bus (dbus-daemon) with an idle inhibitor of the given kind on it, played by the
// test: it answers Inhibit with a new cookie and takes releases, and records every call.
class SessionBusInhibitor {
public:
    struct Kind {
        const char* name;  // its bus name, also its interface
        const char* path;
        const char* inhibitArguments;  // the Inhibit method's argument types
        const char* release;           // the release method's name
    };
    struct Call {
        std::string method;
        std::string application;
        uint32_t cookie = 0;  // given (Inhibit) or taken back (release)
    };

    explicit SessionBusInhibitor(const Kind& kind) : _kind(kind) {
        int fds[2];
        if (pipe(fds) != 0) return;
        _daemon = fork();
        if (_daemon == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], 3);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 2);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1) line += c;
        close(fds[0]);
        if (line.empty() || line.back() != '\n') return;
        line.pop_back();
        _address = line;
        _thread = std::thread([this] { serve(); });
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, kWait, [this] { return _ready || _failed; });
    }
    ~SessionBusInhibitor() {
        if (_thread.joinable()) {
            g_main_context_invoke(_context, +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, _loop);
            _thread.join();
        }
        if (_daemon > 0) {
            kill(_daemon, SIGTERM);
            waitpid(_daemon, nullptr, 0);
        }
    }

    bool ready() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _ready;
    }
    const std::string& address() const { return _address; }

    // Waits until `count` calls came; the calls so far.
    std::vector<Call> waitForCalls(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, kWait, [&] { return _calls.size() >= count; });
        return _calls;
    }

private:
    void serve() {
        _context = g_main_context_new();
        g_main_context_push_thread_default(_context);
        _loop = g_main_loop_new(_context, FALSE);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            _address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        const std::string xml = std::string("<node><interface name='") + _kind.name +
                                "'><method name='Inhibit'>" + arguments(_kind.inhibitArguments) +
                                "<arg type='u' direction='out'/></method><method name='" + _kind.release +
                                "'><arg type='u' direction='in'/></method></interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
        static const GDBusInterfaceVTable vtable = {methodCalled, nullptr, nullptr, {}};
        bool served = bus && node &&
                      g_dbus_connection_register_object(bus, _kind.path, node->interfaces[0], &vtable, this, nullptr,
                                                        nullptr) > 0;
        if (served) {
            GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "RequestName",
                                                          g_variant_new("(su)", _kind.name, 4u), G_VARIANT_TYPE("(u)"),
                                                          G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
            served = reply != nullptr;
            if (reply) g_variant_unref(reply);
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _ready = served;
            _failed = !served;
            _changed.notify_all();
        }
        if (served) g_main_loop_run(_loop);
        if (node) g_dbus_node_info_unref(node);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_loop_unref(_loop);
        g_main_context_pop_thread_default(_context);
        g_main_context_unref(_context);
    }

    static std::string arguments(const char* types) {
        std::string xml;
        for (const char* t = types; *t; ++t) xml += std::string("<arg type='") + *t + "' direction='in'/>";
        return xml;
    }

    static void methodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<SessionBusInhibitor*>(data);
        Call call;
        call.method = method;
        if (call.method == "Inhibit") {
            const gchar* application = nullptr;
            g_variant_get_child(parameters, 0, "&s", &application);
            call.application = application ? application : "";
            call.cookie = ++self->_nextCookie;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.cookie));
        } else {
            g_variant_get(parameters, "(u)", &call.cookie);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
        std::lock_guard<std::mutex> lock(self->_mutex);
        self->_calls.push_back(call);
        self->_changed.notify_all();
    }

    Kind _kind;
    pid_t _daemon = -1;
    std::string _address;
    std::thread _thread;
    GMainContext* _context = nullptr;
    GMainLoop* _loop = nullptr;
    uint32_t _nextCookie = 40;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _ready = false;
    bool _failed = false;
    std::vector<Call> _calls;
};

class DesktopServicesTest : public PrivateDisplayTest {
protected:
    std::unique_ptr<HostProcess> launch(const std::string& bundle, std::vector<std::string> environment = {}) {
        environment.push_back("DISPLAY=" + _x->name());
        environment.push_back("GTK_IM_MODULE=gtk-im-context-simple");
        return std::make_unique<HostProcess>(
            std::vector<std::string>{"run", bundle, "--window", "--size", "180x320", "--scale", "2", "--writable",
                                     gamehosttest::tempDir("desktop_docs")},
            environment);
    }

    // A window's title as the desktop shows it (UTF-8).
    std::string titleOf(Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(display(), window, XInternAtom(display(), "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(display(), "UTF8_STRING", False), &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            title.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        return title;
    }

    void tap(Window window, int x, int y) {
        movePointer(display(), window, x, y);
        pressButton(display(), true);
        pressButton(display(), false);
    }

    void close(HostProcess& host, const std::string& bundle) {
        Window window = findWindow(display(), "gamehost - " + bundleName(bundle));
        ASSERT_NE(window, 0u) << host.output();
        requestClose(display(), window);
        EXPECT_EQ(host.waitExit(), 0) << host.output();
    }
};

TEST_F(DesktopServicesTest, ACopyGoesToTheDesktopsClipboardAndItsAlertIsADialogOverTheGame) {
    // The room number through the app's copy service, then a later copy through the engine's.
    const std::string bundle = makeBundle("desktop_copy", R"(
        var bridge = new JavaScriptObjCBridge();
        bridge.callStaticMethod('AppController', 'CopyClipper:', '房间号 8848');
        console.log('copy: copied');
        jsb.onTouchEnd = function () {
            jsb.copyTextToClipboard('second copy');
            console.log('copy: copied again');
        };
        function frame() { requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )");
    MapWatch maps(display());
    auto host = launch(bundle);
    size_t at = host->waitFor("copy: copied\n");
    ASSERT_NE(at, std::string::npos) << host->output();
    Window window = findWindow(display(), "gamehost - " + bundleName(bundle));
    ASSERT_NE(window, 0u) << host->output();

    // The alert over the game, without a title of its own: the game's.
    Window dialog = maps.nextOver(window);
    ASSERT_NE(dialog, 0u) << host->output();
    EXPECT_EQ(titleOf(dialog), "gamehost - " + bundleName(bundle));
    EXPECT_NE(host->output().find("alert: \"\" \"复制成功\" [确定]"), std::string::npos) << host->output();
    // Another program pastes the text.
    EXPECT_EQ(outputOf("xclip -o -selection clipboard", _x->name()), "房间号 8848");

    // Its one button closes it; then the game has the input again.
    focus(dialog);
    pressKeysym(display(), XK_Return);
    ASSERT_TRUE(maps.gone(dialog)) << host->output();
    focus(window);
    tap(window, 90, 160);
    at = host->waitFor("copy: copied again\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_EQ(outputOf("xclip -o -selection clipboard", _x->name()), "second copy");
    close(*host, bundle);
}

TEST_F(DesktopServicesTest, AnAlertWithTheFocusLeavesTheGameActiveAsOnAPhone) {
    // The copy's alert comes up at launch; the game logs its frames, pauses and resumes.
    const std::string bundle = makeBundle("desktop_alert_focus", R"(
        jsb.onPause = function () { console.log('game: paused'); };
        jsb.onResume = function () { console.log('game: resumed'); };
        new JavaScriptObjCBridge().callStaticMethod('AppController', 'CopyClipper:', '8848');
        function frame() { console.log('tick'); requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )");
    MapWatch maps(display());
    auto host = launch(bundle);
    Window window = maps.next("gamehost - " + bundleName(bundle));
    ASSERT_NE(window, 0u) << host->output();
    Window dialog = maps.nextOver(window);
    ASSERT_NE(dialog, 0u) << host->output();
    // Frames run while the game's window has the focus; another program's focus pauses the game.
    size_t mark = host->output().size();
    focus(window);
    ASSERT_NE(host->waitFor("tick\n", mark), std::string::npos) << host->output();
    mark = host->output().size();
    focus(DefaultRootWindow(display()));
    ASSERT_NE(host->waitFor("game: paused\n", mark), std::string::npos) << host->output();
    // The focus on the alert over the game is the app's: it resumes, and frames run.
    mark = host->output().size();
    focus(dialog);
    const size_t resumed = host->waitFor("game: resumed\n", mark);
    ASSERT_NE(resumed, std::string::npos) << host->output();
    ASSERT_NE(host->waitFor("tick\n", resumed), std::string::npos) << host->output();
    // From the alert back to the game and to the alert again: still the app's focus all along.
    mark = host->output().size();
    focus(window);
    focus(dialog);
    ASSERT_NE(host->waitFor("tick\n", host->output().size()), std::string::npos) << host->output();
    // Leaving the alert for another program pauses the game again.
    focus(DefaultRootWindow(display()));
    const size_t paused = host->waitFor("game: paused\n", mark);
    ASSERT_NE(paused, std::string::npos) << host->output();
    EXPECT_EQ(host->output().find("game: resumed\n", mark), std::string::npos) << "paused between our windows\n"
                                                                                 << host->output();
    focus(dialog);
    ASSERT_NE(host->waitFor("game: resumed\n", paused), std::string::npos) << host->output();
    pressKeysym(display(), XK_Return);
    ASSERT_TRUE(maps.gone(dialog)) << host->output();
    close(*host, bundle);
}

TEST_F(DesktopServicesTest, APagesAlertWaitsForItsOkButton) {
    // The page alerts, then tells the game through the JavaScript scheme that its alert returned.
    const std::string bundle = makeBundle("desktop_page_alert", R"(
        var web = jsb.WebView.create();
        web.setJavascriptInterfaceScheme('views');
        web.setOnJSCallback(function (view, url) { console.log('page: ' + url); });
        web.setFrame(20, 40, 140, 200);
        web.setVisible(true);
        web.loadFile('pages/alert.html');
        var ticks = 0;
        function frame() { console.log('tick ' + (++ticks)); requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )");
    gamehosttest::writeFile(bundle + "/pages/alert.html",
                            "<html><head><meta charset='utf-8'></head><body><script>alert('牌局将在 5 分钟后开始'); "
                            "location.href = 'views://alert-returned';</script></body></html>");
    MapWatch maps(display());
    auto host = launch(bundle);
    // The game's window comes first, then the dialog over it.
    Window window = maps.next("gamehost - " + bundleName(bundle));
    ASSERT_NE(window, 0u) << host->output();
    Window dialog = maps.nextOver(window);
    ASSERT_NE(dialog, 0u) << host->output();
    // The page's message is the dialog's title; the page waits on it.
    EXPECT_EQ(titleOf(dialog), "牌局将在 5 分钟后开始");
    EXPECT_NE(host->output().find("alert: \"牌局将在 5 分钟后开始\" \"\" [Ok]"), std::string::npos) << host->output();
    // The page waits on it while the game goes on for a while (here 30 frames).
    size_t at = host->output().size();
    for (int frame = 0; frame < 30 && at != std::string::npos; ++frame) at = host->waitFor("tick ", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_EQ(host->output().find("page: views://alert-returned"), std::string::npos) << host->output();

    focus(dialog);
    pressKeysym(display(), XK_Return);
    ASSERT_TRUE(maps.gone(dialog)) << host->output();
    EXPECT_NE(host->waitFor("page: views://alert-returned\n"), std::string::npos) << host->output();
    close(*host, bundle);
}

// A page's alert left up longer than a page may go without answering (1 s here, through the
// settings file): the page is waiting for the player, not hung; the Ok pressed at last lets it go
// on. When it then hangs for real, its process is ended.
TEST_F(DesktopServicesTest, APagesAlertAnsweredAfterTheUnresponsiveLimitLetsThePageGoOn) {
    // The game tells each frame, what the page calls it with, and when the page's alert has waited
    // 3 s by the host's clock.
    const std::string bundle = makeBundle("desktop_slow_alert", R"(
        var web = jsb.WebView.create();
        web.setJavascriptInterfaceScheme('views');
        var alertedAt = 0, told = false;
        web.setOnJSCallback(function (view, url) {
            console.log('page: ' + url);
            if (url === 'views://alerting') alertedAt = Date.now();
        });
        web.setFrame(20, 40, 140, 200);
        web.setVisible(true);
        web.loadFile('pages/alert.html');
        var ticks = 0;
        function frame() {
            console.log('tick ' + (++ticks));
            if (alertedAt && !told && Date.now() - alertedAt > 3000) {
                told = true;
                console.log('game: the alert waited 3 s');
            }
            requestAnimationFrame(frame);
        }
        requestAnimationFrame(frame);
    )");
    // A tap on the page raises its alert; once answered, the page calls the game and then spins.
    gamehosttest::writeFile(bundle + "/pages/alert.html",
                            "<html><head><meta charset='utf-8'></head>"
                            "<body style='margin:0;height:100%;background:#c81ea0'><script>"
                            "document.body.onclick = function () {"
                            "  location.href = 'views://alerting';"
                            "  setTimeout(function () {"
                            "    alert('请稍候'); location.href = 'views://alert-returned';"
                            "    setTimeout(function () { for (;;) {} }, 0);"
                            "  }, 0);"
                            "};</script></body></html>");
    const std::string settings = gamehosttest::tempDir("desktop_slow_alert_settings") + "/settings.conf";
    gamehosttest::writeFile(settings, "web_page_unresponsive_timeout = 1\n");
    ASSERT_EQ(chmod(settings.c_str(), 0600), 0);
    MapWatch maps(display());
    auto host = launch(bundle, {"GAMEHOST_SETTINGS=" + settings});
    Window window = maps.next("gamehost - " + bundleName(bundle));
    ASSERT_NE(window, 0u) << host->output();
    // The page is drawn (its process has answered), then tapped.
    size_t at = waitForColour(*host, display(), window, 90, 140, 0xc8, 0x1e, 0xa0, 0);
    ASSERT_NE(at, std::string::npos) << host->output();
    tap(window, 90, 140);
    Window dialog = maps.nextOver(window);
    ASSERT_NE(dialog, 0u) << host->output();
    EXPECT_EQ(titleOf(dialog), "请稍候");
    at = host->waitFor("game: the alert waited 3 s\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    ASSERT_EQ(host->output().find("stopped answering"), std::string::npos) << host->output();

    focus(dialog);
    pressKeysym(display(), XK_Return);
    ASSERT_TRUE(maps.gone(dialog)) << host->output();
    at = host->waitFor("page: views://alert-returned\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    EXPECT_NE(host->waitFor("stopped answering; its process is ended", at), std::string::npos) << host->output();
    close(*host, bundle);
}

// The desktop's close of the game's window while a modal window of ours waits over it ends the run
// as any close does, with a close's status: the dialog goes with the window, and a game that no
// longer gives the main thread back is ended a few seconds after the close.
TEST_F(DesktopServicesTest, ClosingTheWindowWhileADialogWaitsOverItEndsTheRun) {
    struct Case {
        const char* name;
        const char* raise;        // the game's script that raises the dialog
        const char* dialogTitle;  // the dialog's title; null: it is over the game's window
        const char* lastLine;     // the run's last line
    };
    const char* const pageAlert = R"(
        var web = jsb.WebView.create();
        web.setFrame(20, 40, 140, 200);
        web.setVisible(true);
        web.loadHTMLString("<html><body><script>alert('等一下');</script></body></html>", '');
        function frame() { requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )";
    const char* const stuckAfterTheAppsAlert = R"(
        new JavaScriptObjCBridge().callStaticMethod('AppController', 'CopyClipper:', '8848');
        requestAnimationFrame(function () { console.log('game stuck'); for (;;) {} });
    )";
    const char* const photoChooser = R"(
        new JavaScriptObjCBridge().callStaticMethod('RootViewController', 'pickImg:description:', '{}', 0);
        function frame() { requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )";
    const Case cases[] = {
        {"a page's alert", pageAlert, nullptr, "gamehost: "},
        {"the app's alert, the game then stuck in a script", stuckAfterTheAppsAlert, nullptr,
         "gamehost: the window was closed: the run did not end within 5 s: ending at once"},
        {"the photo chooser", photoChooser, "Choose a photo", "gamehost: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bundle = makeBundle("desktop_close_dialog", c.raise);
        MapWatch maps(display());
        // The chooser's settings stay in the process (no desktop settings' service here).
        auto host = launch(bundle, {"GSETTINGS_BACKEND=memory"});
        const Window window = maps.next("gamehost - " + bundleName(bundle));
        ASSERT_NE(window, 0u) << host->output();
        const Window dialog = c.dialogTitle ? maps.next(c.dialogTitle) : maps.nextOver(window);
        ASSERT_NE(dialog, 0u) << host->output();
        requestClose(display(), window);
        EXPECT_EQ(host->waitExit(), 0) << host->output();
        EXPECT_EQ(findWindow(display(), "gamehost - " + bundleName(bundle)), 0u);
        EXPECT_TRUE(maps.gone(dialog)) << host->output();
        std::string output = host->output();
        while (!output.empty() && output.back() == '\n') output.pop_back();
        EXPECT_EQ(output.substr(output.rfind('\n') + 1).rfind(c.lastLine, 0), 0u) << output;
        if (HasFailure()) return;
    }
}

// The X server's screen saver: whether it is on (waits at most `seconds` for it to come on).
bool screenSaverComesOn(Display* display, int eventBase, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == eventBase + ScreenSaverNotify &&
                reinterpret_cast<XScreenSaverNotifyEvent*>(&event)->state == ScreenSaverOn)
                return true;
        }
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, 100);
    }
    return false;
}

TEST_F(DesktopServicesTest, KeepingTheScreenOnHoldsTheDesktopsIdleOffUntilItIsLetGo) {
    const SessionBusInhibitor::Kind kinds[] = {
        {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "ss", "UnInhibit"},
        {"org.gnome.SessionManager", "/org/gnome/SessionManager", "susu", "Uninhibit"},
    };
    int eventBase = 0, errorBase = 0;
    ASSERT_TRUE(XScreenSaverQueryExtension(display(), &eventBase, &errorBase));
    XScreenSaverSelectInput(display(), DefaultRootWindow(display()), ScreenSaverNotifyMask);
    // The game keeps the screen on from its start, and lets it go at a tap.
    const std::string bundle = makeBundle("desktop_keep_on", R"(
        jsb.Device.setKeepScreenOn(true);
        console.log('screen: kept on');
        jsb.onTouchEnd = function () {
            jsb.Device.setKeepScreenOn(false);
            console.log('screen: let go');
        };
        function frame() { requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )");
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        SessionBusInhibitor inhibitor(kind);
        ASSERT_TRUE(inhibitor.ready()) << "the session bus or its inhibitor did not start";
        XSetScreenSaver(display(), 0, 0, DontPreferBlanking, AllowExposures);
        XForceScreenSaver(display(), ScreenSaverReset);
        auto host = launch(bundle, {"DBUS_SESSION_BUS_ADDRESS=" + inhibitor.address()});
        std::vector<SessionBusInhibitor::Call> calls = inhibitor.waitForCalls(1);
        ASSERT_EQ(calls.size(), 1u) << host->output();
        EXPECT_EQ(calls[0].method, "Inhibit");
        EXPECT_EQ(calls[0].application, "gamehost");

        // The X server's saver, due a second after the last input, stays off while the screen is
        // kept on.
        XSetScreenSaver(display(), 1, 0, DontPreferBlanking, AllowExposures);
        XForceScreenSaver(display(), ScreenSaverReset);
        XSync(display(), False);
        EXPECT_FALSE(screenSaverComesOn(display(), eventBase, 3.0));

        // Let go: the inhibition is given back, and the saver comes on when due.
        Window window = findWindow(display(), "gamehost - " + bundleName(bundle));
        ASSERT_NE(window, 0u) << host->output();
        tap(window, 90, 160);
        calls = inhibitor.waitForCalls(2);
        ASSERT_EQ(calls.size(), 2u) << host->output();
        EXPECT_EQ(calls[1].method, kind.release);
        EXPECT_EQ(calls[1].cookie, calls[0].cookie);
        EXPECT_TRUE(screenSaverComesOn(display(), eventBase, std::chrono::duration<double>(kWait).count()));
        XSetScreenSaver(display(), 0, 0, DontPreferBlanking, AllowExposures);
        XForceScreenSaver(display(), ScreenSaverReset);
        close(*host, bundle);
    }
}

TEST_F(DesktopServicesTest, APickWhoseUploadFailsEndsAndTheNextPickWorks) {
    nettest::TestServer server("", "", "127.0.0.1", GAMEHOST_SERVICES_SERVER);
    ASSERT_GT(server.port(), 0) << "the services test server did not start";
    std::vector<uint8_t> rgba;
    const std::string photo = writePhoto("desktop_photos", &rgba);
    ASSERT_FALSE(photo.empty());
    // The first upload goes to a server that fails; once the first pick is answered the game asks
    // again, while that upload still runs.
    const std::string bundle = makeTwoPicksBundle(
        "desktop_pick", "{\"URL\": \"" + server.url("/upload?status=500") + "\"}");
    MapWatch maps(display());
    auto host = launchForPhotoPick(_x->name(), bundle, photo.substr(0, photo.rfind('/')), "desktop_pick_home");

    Window chooser = maps.next("Choose a photo");
    ASSERT_NE(chooser, 0u) << host->output();
    size_t at = host->waitFor("photo picker: " + photo + " is selected\n");
    ASSERT_NE(at, std::string::npos) << host->output();
    focus(chooser);
    pressKeysym(display(), XK_Return);
    at = host->waitFor("pick: answered OnPhotoPickEnd", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    // The upload fails; the chooser has closed with the pick, so the pick ends with it.
    at = host->waitFor("服务器的错误原因:", at);
    ASSERT_NE(at, std::string::npos) << host->output();
    at = host->waitFor("photo picker: the picker is dismissed\n", at);
    ASSERT_NE(at, std::string::npos) << host->output();

    // The next pick's chooser stays up through that, and its cancel is the picker's.
    ASSERT_NE(host->waitFor("pick: asked 2"), std::string::npos) << host->output();
    at = cancelNextChooser(display(), maps, *host, at);
    ASSERT_NE(at, std::string::npos) << host->output();
    close(*host, bundle);
}

}  // namespace
