#pragma once

// Window tests on a private X server: Xvfb started for the test, the gamehost executable run on it
// as a separate process whose output lines the test waits for, the host's window found by its title,
// real X input through the XTest extension (the pointer, keys with the modifiers held, and keys
// typed through a scratch keycode mapped to each character in turn), the display's clipboard set
// and read by another program (xclip), and the window's pixels read back from the X server.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/GamehostProcess.h"
#include "tests/app/PrivateXServer.h"

namespace desktoptest {

// Generous: a loaded machine runs the host (sanitised, on llvmpipe) slowly.
constexpr auto kWait = std::chrono::seconds(90);

// The gamehost executable running on its own, in a process group of its own as a shell runs a job
// (a signal to the group is a Ctrl+C at its terminal); its output gathered line by line.
class HostProcess {
public:
    // Runs in `workingDirectory` when one is given, with the limit of descriptors `files` when one
    // is given.
    HostProcess(std::vector<std::string> arguments, const std::vector<std::string>& environment,
                const std::string& workingDirectory = std::string(), const rlimit* files = nullptr) {
        arguments.insert(arguments.begin(), GAMEHOST_EXECUTABLE);
        int fds[2];
        if (pipe(fds) != 0) return;
        _pid = fork();
        if (_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setpgid(0, 0);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            for (const auto& entry : environment) putenv(strdup(entry.c_str()));
            if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
            if (files && setrlimit(RLIMIT_NOFILE, files) != 0) _exit(126);
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(&argument[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        const int readEnd = fds[0];
        _reader = std::thread([this, readEnd] {
            char buffer[4096];
            ssize_t n;
            while ((n = read(readEnd, buffer, sizeof(buffer))) > 0) {
                std::lock_guard<std::mutex> lock(_mutex);
                _output.append(buffer, static_cast<size_t>(n));
                _changed.notify_all();
            }
            close(readEnd);
            std::lock_guard<std::mutex> lock(_mutex);
            _ended = true;
            _changed.notify_all();
        });
    }
    ~HostProcess() {
        if (_pid > 0 && !_reaped) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        if (_reader.joinable()) _reader.join();
    }

    // Waits until the output holds `text` after position `from` (the position after it, or npos
    // when the output ended or the wait ran out first).
    size_t waitFor(const std::string& text, size_t from = 0) {
        std::unique_lock<std::mutex> lock(_mutex);
        size_t at = std::string::npos;
        _changed.wait_for(lock, kWait, [&] {
            at = _output.find(text, from);
            return at != std::string::npos || _ended;
        });
        at = _output.find(text, from);
        return at == std::string::npos ? std::string::npos : at + text.size();
    }
    // Waits for the process to end; its exit status (-1 when it did not end in time).
    int waitExit() {
        {
            std::unique_lock<std::mutex> lock(_mutex);
            if (!_changed.wait_for(lock, kWait, [&] { return _ended; })) return -1;
        }
        int status = 0;
        waitpid(_pid, &status, 0);
        _reaped = true;
        _status = status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The status waitExit took, as waitpid gave it.
    int rawStatus() const { return _status; }
    std::string output() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _output;
    }
    pid_t pid() const { return _pid; }

private:
    pid_t _pid = -1;
    bool _reaped = false;
    int _status = -1;
    std::thread _reader;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::string _output;
    bool _ended = false;
};

// X errors of the test's own requests (a window that went meanwhile) fail the checks after them,
// not the test program.
inline int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// Window tests on a private X server of 1280 x 1400 pixels (skipped where Xvfb is not installed).
class PrivateDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
        _x = PrivateX::start(1280, 1400);
        ASSERT_NE(_x, nullptr) << "Xvfb did not start";
        XSetErrorHandler(ignoreXErrors);
    }

    Display* display() { return _x->display(); }

    // Gives the window the keyboard.
    void focus(Window window) {
        XSetInputFocus(display(), window, RevertToParent, CurrentTime);
        XSync(display(), False);
    }

    std::unique_ptr<PrivateX> _x;
};

using gamehosttest::makeBundle;

// A bundle whose game asks for a photo pick with the given arguments (a JSON text) and asks once
// more when the first pick has answered; the log tells each ask and each answer.
inline std::string makeTwoPicksBundle(const std::string& name, const std::string& pickArguments) {
    return makeBundle(name, R"(
        var bridge = new JavaScriptObjCBridge();
        var asks = 0;
        function ask() {
            asks++;
            bridge.callStaticMethod('RootViewController', 'pickImg:description:', ')" + pickArguments + R"(', 0);
            console.log('pick: asked ' + asks);
        }
        function CallUploadSuccess(e) {
            console.log('pick: answered ' + e);
            if (asks === 1) ask();
        }
        ask();
        function frame() { requestAnimationFrame(frame); }
        requestAnimationFrame(frame);
    )");
}

// A photo of 6 x 5 pixels (a pattern) written as PNG into a temporary folder of its own named
// `folderName`; its path (empty when it cannot be written) and its pixels, RGBA.
inline std::string writePhoto(const std::string& folderName, std::vector<uint8_t>* rgba) {
    const std::string path = gamehosttest::tempDir(folderName) + "/photo.png";
    rgba->clear();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            rgba->insert(rgba->end(), {static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 50), 90, 255});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 6;
    image.height = 5;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba->data(), 0, nullptr) ? path : std::string();
}

// The host playing `bundle` in a window of 360 x 640 pixels at scale 2 on `display`, for a photo
// pick: run in the folder `photos`, where the desktop's chooser starts, since its home (a temporary
// one named `homeName`) keeps no recently used files; the chooser selects the folder's first file
// once it has listed the folder, which the host's log tells. `extra`: more of the environment.
inline std::unique_ptr<HostProcess> launchForPhotoPick(const std::string& display, const std::string& bundle,
                                                       const std::string& photos, const std::string& homeName,
                                                       const std::vector<std::string>& extra = {}) {
    const std::string home = gamehosttest::tempDir(homeName);
    for (const char* folder : {"/config", "/config/gtk-3.0", "/data"}) mkdir((home + folder).c_str(), 0700);
    gamehosttest::writeFile(home + "/config/gtk-3.0/settings.ini", "[Settings]\ngtk-recent-files-enabled=false\n");
    std::vector<std::string> environment{"DISPLAY=" + display, "GTK_IM_MODULE=gtk-im-context-simple", "HOME=" + home,
                                         "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                                         "GSETTINGS_BACKEND=memory"};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return std::make_unique<HostProcess>(
        std::vector<std::string>{"run", bundle, "--window", "--size", "360x640", "--scale", "2", "--writable",
                                 gamehosttest::tempDir(homeName + "_docs")},
        environment, photos);
}

// The top-level window whose title is `title` (0 when there is none).
inline Window findWindow(Display* display, const std::string& title) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

inline void windowOrigin(Display* display, Window window, int* x, int* y) {
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, x, y, &child);
}

inline void windowSize(Display* display, Window window, int* width, int* height) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    *width = attributes.width;
    *height = attributes.height;
}

// The pointer to (x, y) of the window, in its pixels.
inline void movePointer(Display* display, Window window, int x, int y) {
    int originX = 0, originY = 0;
    windowOrigin(display, window, &originX, &originY);
    XTestFakeMotionEvent(display, DefaultScreen(display), originX + x, originY + y, CurrentTime);
    XSync(display, False);
}

inline void pressButton(Display* display, bool down, unsigned button = 1) {
    XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
    XSync(display, False);
}

// The mouse's button pressed and let go `times` times at once at (x, y) of the window (a double or
// triple click), with the modifier keys `held` down. The X server stamps each press with its own
// time as it takes it, and takes them together, so the presses of one call fall within the
// desktop's double-click time however slowly the host reads them.
inline void clickAt(Display* display, Window window, int x, int y, int times = 1, std::initializer_list<KeySym> held = {}) {
    movePointer(display, window, x, y);
    for (KeySym modifier : held) XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), True, CurrentTime);
    for (int i = 0; i < times; ++i) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    for (KeySym modifier : held) XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), False, CurrentTime);
    XSync(display, False);
}

inline void pressKeysym(Display* display, KeySym keysym, bool withControlShift = false) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L), shift = XKeysymToKeycode(display, XK_Shift_L);
    if (withControlShift) {
        XTestFakeKeyEvent(display, control, True, CurrentTime);
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
    }
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (withControlShift) {
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
        XTestFakeKeyEvent(display, control, False, CurrentTime);
    }
    XSync(display, False);
}

// The key pressed with the modifier keys `held` (their keysyms) held down.
inline void pressKeysymWith(Display* display, std::initializer_list<KeySym> held, KeySym keysym) {
    for (KeySym modifier : held) XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), True, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    for (auto modifier = std::rbegin(held); modifier != std::rend(held); ++modifier)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *modifier), False, CurrentTime);
    XSync(display, False);
}

// What a program prints on its standard output, run with the given display.
inline std::string outputOf(const std::string& command, const std::string& display) {
    std::string output;
    FILE* pipe = popen(("DISPLAY=" + display + " timeout 30 " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

// Waits until the display's clipboard (or the selection named) holds `text`, as another program
// reads it.
inline bool clipboardComes(const std::string& display, const std::string& text,
                           const std::string& selection = "clipboard") {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (outputOf("xclip -o -selection " + selection, display) != text) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // then ask the clipboard again
    }
    return true;
}

// Another program (xclip) puts `text` on the display's clipboard (or the selection named) and keeps
// it there until a program takes the selection or the display ends. Returns once the selection
// holds it (xclip's own process takes it after the command returned); false when it cannot.
inline bool setClipboard(const std::string& display, const std::string& text, const std::string& selection = "clipboard") {
    FILE* pipe = popen(("DISPLAY=" + display + " xclip -selection " + selection + " -i 2>/dev/null").c_str(), "w");
    if (!pipe) return false;
    const bool written = fwrite(text.data(), 1, text.size(), pipe) == text.size();
    return pclose(pipe) == 0 && written && clipboardComes(display, text, selection);
}

// A program that holds a selection of the display and never answers for it (one that hangs): a
// connection of its own that takes the selection, then reads nothing. Its end is the program's.
class SilentSelectionOwner {
public:
    SilentSelectionOwner(const std::string& displayName, const char* selection) {
        _display = XOpenDisplay(displayName.c_str());
        if (!_display) return;
        const Window window = XCreateSimpleWindow(_display, DefaultRootWindow(_display), 0, 0, 1, 1, 0, 0, 0);
        const Atom atom = XInternAtom(_display, selection, False);
        XSetSelectionOwner(_display, atom, window, CurrentTime);
        _owns = XGetSelectionOwner(_display, atom) == window;
    }
    ~SilentSelectionOwner() { quit(); }
    SilentSelectionOwner(const SilentSelectionOwner&) = delete;
    SilentSelectionOwner& operator=(const SilentSelectionOwner&) = delete;

    bool owns() const { return _owns; }
    void quit() {
        if (_display) XCloseDisplay(_display);
        _display = nullptr;
    }

private:
    Display* _display = nullptr;
    bool _owns = false;
};

// Watches the display for top-level windows being mapped: made before what maps them is asked for.
class MapWatch {
public:
    explicit MapWatch(Display* display) : _display(display) {
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        XSync(display, False);
    }
    ~MapWatch() { XSelectInput(_display, DefaultRootWindow(_display), NoEventMask); }

    // The next top-level window titled `title` to be mapped (0 when none is within the wait).
    Window next(const std::string& title) {
        return nextWhere([&](Window window) {
            char* name = nullptr;
            bool found = false;
            if (XFetchName(_display, window, &name) && name) {
                found = title == name;
                XFree(name);
            }
            return found;
        });
    }
    // The next top-level window to be mapped that is transient for `owner` (its dialog).
    Window nextOver(Window owner) {
        return nextWhere([&](Window window) {
            Window transientFor = 0;
            return XGetTransientForHint(_display, window, &transientFor) && transientFor == owner;
        });
    }
    // The next popup to be mapped: a window that no manager frames (override-redirect), as a menu
    // or list is, that shows something (not one of the tiny input-only windows a grab may map).
    Window nextPopup() {
        Window found = 0;
        waitEvent([&](const XEvent& event) {
            if (event.type != MapNotify || event.xmap.event != DefaultRootWindow(_display) ||
                !event.xmap.override_redirect)
                return false;
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(_display, event.xmap.window, &attributes) || attributes.c_class != InputOutput ||
                attributes.width <= 1)
                return false;
            found = event.xmap.window;
            return true;
        });
        return found;
    }
    // Waits until `window` is unmapped or destroyed; false when it is not within the wait.
    bool gone(Window window) {
        return waitEvent([&](const XEvent& event) {
            return (event.type == UnmapNotify && event.xunmap.window == window) ||
                   (event.type == DestroyNotify && event.xdestroywindow.window == window);
        });
    }

private:
    template <typename Matches>
    Window nextWhere(Matches matches) {
        Window found = 0;
        waitEvent([&](const XEvent& event) {
            if (event.type != MapNotify || event.xmap.event != DefaultRootWindow(_display)) return false;
            if (!matches(event.xmap.window)) return false;
            found = event.xmap.window;
            return true;
        });
        return found;
    }
    template <typename Wanted>
    bool waitEvent(Wanted wanted) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(_display)) {
                XEvent event;
                XNextEvent(_display, &event);
                if (wanted(event)) return true;
            }
            pollfd p{ConnectionNumber(_display), POLLIN, 0};
            poll(&p, 1, 1000);
        }
        return false;
    }

    Display* _display;
};

// A keycode that types nothing, for mapping one character after another to it.
inline KeyCode scratchKeycode(Display* display) {
    int low = 0, high = 0;
    XDisplayKeycodes(display, &low, &high);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &perCode);
    KeyCode found = 0;
    for (int code = high; code >= low && !found; --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            if (map[(code - low) * perCode + i] != NoSymbol) empty = false;
        if (empty) found = static_cast<KeyCode>(code);
    }
    XFree(map);
    return found;
}

// Types one character (a Unicode code point) on the scratch keycode.
inline void typeCharacter(Display* display, KeyCode scratch, uint32_t codePoint) {
    KeySym keysym = codePoint < 0x100 ? static_cast<KeySym>(codePoint) : static_cast<KeySym>(0x01000000 | codePoint);
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(display, scratch, 2, both, 1);
    XSync(display, False);
    XTestFakeKeyEvent(display, scratch, True, CurrentTime);
    XTestFakeKeyEvent(display, scratch, False, CurrentTime);
    XSync(display, False);
}

inline std::vector<uint32_t> codePoints(const std::string& utf8) {
    std::vector<uint32_t> points;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t point = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < length && i + k < utf8.size(); ++k) point = (point << 6) | (utf8[i + k] & 0x3F);
        points.push_back(point);
        i += static_cast<size_t>(length);
    }
    return points;
}

// Cancels the next photo chooser to be shown, with Escape as a user would: the position in the
// host's output after its picker said so (from `at`), npos when the chooser or that line did not come.
inline size_t cancelNextChooser(Display* display, MapWatch& maps, HostProcess& host, size_t at) {
    const Window chooser = maps.next("Choose a photo");
    if (!chooser) return std::string::npos;
    XSetInputFocus(display, chooser, RevertToParent, CurrentTime);
    pressKeysym(display, XK_Escape);
    return host.waitFor("\u60a8\u53d6\u6d88\u4e86\u9009\u62e9\u56fe\u7247", at);  // "you cancelled the pick"
}

// Asks the window to close, as a desktop's close button does.
inline void requestClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

// The window's pixels as RGB rows, top row first.
inline std::vector<uint8_t> windowPixels(Display* display, Window window, int* width, int* height) {
    windowSize(display, window, width, height);
    std::vector<uint8_t> rgb;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(*width), static_cast<unsigned>(*height),
                              AllPlanes, ZPixmap);
    if (!image) return rgb;
    rgb.reserve(static_cast<size_t>(*width) * *height * 3);
    for (int y = 0; y < *height; ++y) {
        for (int x = 0; x < *width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            rgb.push_back(static_cast<uint8_t>((pixel & image->red_mask) >> 16));
            rgb.push_back(static_cast<uint8_t>((pixel & image->green_mask) >> 8));
            rgb.push_back(static_cast<uint8_t>(pixel & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return rgb;
}

// The pixel (x, y) of RGB rows.
inline const uint8_t* pixelAt(const std::vector<uint8_t>& rgb, int width, int x, int y) {
    return &rgb[(static_cast<size_t>(y) * width + x) * 3];
}

// Within a few steps of the colour: a page's picture is scaled onto the view.
inline bool looksLike(const uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) < 12 && std::abs(p[1] - g) < 12 && std::abs(p[2] - b) < 12;
}

// Waits frame by frame (each "tick" line the bundle prints) until the window's pixel (x, y) is
// near the colour; the position after the tick it was seen at, npos when it was not seen in time.
inline size_t waitForColour(HostProcess& host, Display* display, Window window, int x, int y, int r, int g, int b,
                            size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (size_t at = host.waitFor("tick ", from); at != std::string::npos && std::chrono::steady_clock::now() < deadline;
         at = host.waitFor("tick ", at)) {
        int width = 0, height = 0;
        std::vector<uint8_t> rgb = windowPixels(display, window, &width, &height);
        if (x < width && y < height && !rgb.empty() && looksLike(pixelAt(rgb, width, x, y), r, g, b)) return at;
    }
    return std::string::npos;
}

// A window manager as small as the tests need, on a connection and a thread of its own. By the
// desktop's conventions it tells the usable work area and the frame it puts around windows (it
// draws none), answers a window's question about that frame before the window is shown, shows the
// windows asked to be shown inside their frames, and keeps a window and its frame within the work
// area as a real manager does: one asked to be larger is squeezed. X errors must be ignored by the
// program (a window may go while the manager handles it).
class TestWindowManager {
public:
    struct Frame {
        long left, right, top, bottom;
    };

    static std::unique_ptr<TestWindowManager> start(const std::string& displayName, const XRectangle& workArea,
                                                    const Frame& frame) {
        std::unique_ptr<TestWindowManager> manager(new TestWindowManager());
        manager->_workArea = workArea;
        manager->_frame = frame;
        Display* display = XOpenDisplay(displayName.c_str());
        if (!display) return nullptr;
        manager->_display = display;
        const Window root = DefaultRootWindow(display);
        XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
        manager->_check = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        for (Window on : {root, manager->_check})
            XChangeProperty(display, on, check, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&manager->_check), 1);
        const char* names[] = {"_NET_SUPPORTING_WM_CHECK", "_NET_WORKAREA",        "_NET_CURRENT_DESKTOP",
                               "_NET_NUMBER_OF_DESKTOPS",  "_NET_FRAME_EXTENTS",   "_NET_REQUEST_FRAME_EXTENTS"};
        Atom supported[6];
        for (int i = 0; i < 6; ++i) supported[i] = XInternAtom(display, names[i], False);
        XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(supported), 6);
        const long desktops = 1, current = 0;
        XChangeProperty(display, root, XInternAtom(display, "_NET_NUMBER_OF_DESKTOPS", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&desktops), 1);
        XChangeProperty(display, root, XInternAtom(display, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&current), 1);
        const long area[4] = {workArea.x, workArea.y, workArea.width, workArea.height};
        XChangeProperty(display, root, XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(area), 4);
        XSync(display, False);
        manager->_thread = std::thread([raw = manager.get()] { raw->run(); });
        return manager;
    }

    ~TestWindowManager() {
        _stop = true;
        if (_thread.joinable()) _thread.join();
        if (_display) {
            const Window root = DefaultRootWindow(_display);
            for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_WORKAREA",
                                     "_NET_NUMBER_OF_DESKTOPS", "_NET_CURRENT_DESKTOP"})
                XDeleteProperty(_display, root, XInternAtom(_display, name, False));
            XDestroyWindow(_display, _check);
            XCloseDisplay(_display);
        }
    }

private:
    TestWindowManager() = default;

    void setFrameExtents(Window window) {
        const long extents[4] = {_frame.left, _frame.right, _frame.top, _frame.bottom};
        XChangeProperty(_display, window, XInternAtom(_display, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(extents), 4);
    }

    // The largest a window may be so that it and its frame stay within the work area.
    int widest() const { return std::max(1, static_cast<int>(_workArea.width - _frame.left - _frame.right)); }
    int highest() const { return std::max(1, static_cast<int>(_workArea.height - _frame.top - _frame.bottom)); }

    void run() {
        const Atom request = XInternAtom(_display, "_NET_REQUEST_FRAME_EXTENTS", False);
        while (!_stop) {
            while (XPending(_display)) {
                XEvent event;
                XNextEvent(_display, &event);
                if (event.type == MapRequest) {
                    const Window window = event.xmaprequest.window;
                    XWindowAttributes attributes{};
                    XGetWindowAttributes(_display, window, &attributes);
                    setFrameExtents(window);
                    XMoveResizeWindow(_display, window, _workArea.x + _frame.left, _workArea.y + _frame.top,
                                      static_cast<unsigned>(std::min(attributes.width, widest())),
                                      static_cast<unsigned>(std::min(attributes.height, highest())));
                    XMapWindow(_display, window);
                } else if (event.type == ConfigureRequest) {
                    const XConfigureRequestEvent& asked = event.xconfigurerequest;
                    XWindowChanges changes{};
                    changes.x = asked.x;
                    changes.y = asked.y;
                    changes.width = std::min(asked.width, widest());
                    changes.height = std::min(asked.height, highest());
                    changes.border_width = asked.border_width;
                    changes.sibling = asked.above;
                    changes.stack_mode = asked.detail;
                    XConfigureWindow(_display, asked.window, static_cast<unsigned>(asked.value_mask), &changes);
                } else if (event.type == ClientMessage && event.xclient.message_type == request) {
                    setFrameExtents(event.xclient.window);
                }
                XFlush(_display);
            }
            pollfd ready{ConnectionNumber(_display), POLLIN, 0};
            poll(&ready, 1, 50);
        }
    }

    Display* _display = nullptr;
    Window _check = 0;
    XRectangle _workArea{};
    Frame _frame{};
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

}  // namespace desktoptest
