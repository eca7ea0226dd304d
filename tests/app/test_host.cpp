// The shell on the real script engine: launch from a temporary bundle, frames, touches, resize,
// orientation, pause and resume, restart and termination, with the scripts observed from native code.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/AppController.h"
#include "app/AppDelegate.h"
#include "app/SDKWrapper.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Scheduler.h"
#include "engine/gfx/GL.h"
#include "engine/platform/GLView.h"
#include "engine/platform/MainLoop.h"
#include "engine/platform/ScriptEngineBridge.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/storage/FileUtils.h"
#include "os/device/DeviceRecord.h"
#include "os/files/PlatformFiles.h"
#include "os/notify/NotificationCenter.h"
#include "os/runloop/RunLoop.h"
#include "os/services/ServiceRegistry.h"

namespace eos = engine::os;

namespace {

// Runs the expression in the engine's current global scope and returns its string form, or
// "<threw>" whenever evalString reports failure, so a script error shows up as that text in a
// failed expectation rather than as a crash.
std::string js(const std::string& expression) {
    se::Value value;
    if (!se::ScriptEngine::getInstance()->evalString(expression.c_str(), -1, &value)) return "<threw>";
    return value.convertToString();
}

// A service that leaves a mark in the scripts' event list when it hears of pause and resume.
struct MarkingService : eos::Service {
    // Names, as one bit mask, the two lifecycle calls this service answers: resigning active and
    // becoming active.
    unsigned answers() const override {
        return eos::LifecycleCall::WillResignActive | eos::LifecycleCall::DidBecomeActive;
    }
    // Pushes into the scripts' global events array, so main.js must already have run; otherwise js
    // returns "<threw>" and no mark is left.
    void applicationWillResignActive() override { js("events.push('service:resign')"); }
    void applicationDidBecomeActive() override { js("events.push('service:active')"); }
};

// Creates the parent directory with mkdir -p before writing, because the bundle's nested folders
// do not exist yet; the ASSERT returns from this function early, so on failure the file is never
// written.
void write(const std::string& path, const std::string& text) {
    std::string dir = path.substr(0, path.rfind('/'));
    std::string command = "mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ofstream(path) << text;
}

}  // namespace

TEST(HostTest, RunsTheBundleThroughLaunchFramesEventsRestartAndTermination) {
    // The path ends with a slash so the bundle's files can be appended directly, and the process
    // id keeps it apart from the directory of any other running test process.
    std::string bundle = ::testing::TempDir() + "gamehost_host_" + std::to_string(getpid()) + "/";
    // The builtin script defines shared and starts order; main.js reading shared shows both
    // scripts ran, in this order and in one global scope.
    write(bundle + "jsb-adapter/jsb-builtin.js", "var shared = 'from builtin';\nvar order = ['builtin'];\n");
    write(bundle + "main.js", R"(
        order.push('main:' + shared);
        var ticks = [];
        var events = [];
        window.gameTick = function (ms) { ticks.push(ms); };
        jsb.onTouchStart = function (t) { events.push('start ' + t[0].identifier + '@' + t[0].clientX); };
        jsb.onTouchEnd = function (t) { events.push('end ' + t[0].identifier); };
        jsb.onResize = function (e) { events.push('resize ' + e.width + 'x' + e.height); };
        jsb.onOrientationChanged = function (e) { events.push('rotation ' + e.rotation); };
        jsb.onPause = function () { events.push('pause'); };
        jsb.onResume = function () { events.push('resume'); };

        // GL across a restart: arrays left enabled before it, draws after it (pixel 5, 5 read back).
        var gl = __gl;
        var square = new Float32Array([-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1]);
        var FS = 'precision mediump float; uniform vec4 u_color; void main() { gl_FragColor = u_color; }';
        function pixel() {
            var px = new Uint8Array(4);
            gl.readPixels(5, 5, 1, 1, 0x1908 /* RGBA */, 0x1401 /* UNSIGNED_BYTE */, px);
            return Array.prototype.join.call(px, ',');
        }
        function deviceDraw(color) {
            var device = gfx.Device.getInstance();
            var fmt = new gfx.VertexFormatNative([{name: 'a_position', type: 5126, num: 2}]);
            var vb = new gfx.VertexBuffer();
            vb.init(device, fmt, 35044, square, 6);
            var p = new gfx.Program();
            p.init(device, 'attribute vec2 a_position; void main() { gl_Position = vec4(a_position, 0.0, 1.0); }', FS);
            p.link();
            device.setUniform('u_color', new Float32Array(color));
            device.setViewport(0, 0, 16, 16);
            device.setVertexBuffer(0, vb);
            device.setProgram(p);
            device.draw(0, 6);
        }
        // The device's arrays, and attribute 1 from a buffer at offset 4096.
        function leaveArraysEnabled() {
            deviceDraw([0, 0, 1, 1]);
            var b = gl.createBuffer();
            gl.bindBuffer(0x8892 /* ARRAY_BUFFER */, b);
            gl.bufferData(0x8892, 8192, 0x88E4 /* STATIC_DRAW */);
            gl.vertexAttribPointer(1, 4, 0x1406 /* FLOAT */, false, 0, 4096);
            gl.enableVertexAttribArray(1);
        }
        // A device draw, then a draw through gl whose program reads attribute 1.
        function drawAfterRestart() {
            gl.clearColor(0, 0, 0, 0);
            gl.clear(0x4000 /* COLOR_BUFFER_BIT */);
            deviceDraw([0, 1, 0, 1]);
            var seen = [pixel()];
            var vs = gl.createShader(0x8B31 /* VERTEX_SHADER */);
            gl.shaderSource(vs, 'attribute vec2 a_pos; attribute vec4 a_extra;' +
                                'void main() { gl_Position = vec4(a_pos, 0.0, 1.0 + a_extra.x); }');
            gl.compileShader(vs);
            var fs = gl.createShader(0x8B30 /* FRAGMENT_SHADER */);
            gl.shaderSource(fs, FS);
            gl.compileShader(fs);
            var p = gl.createProgram();
            gl.attachShader(p, vs);
            gl.attachShader(p, fs);
            gl.bindAttribLocation(p, 0, 'a_pos');
            gl.bindAttribLocation(p, 1, 'a_extra');
            gl.linkProgram(p);
            gl.useProgram(p);
            var b = gl.createBuffer();
            gl.bindBuffer(0x8892, b);
            gl.bufferData(0x8892, square, 0x88E4);
            gl.vertexAttribPointer(0, 2, 0x1406, false, 0, 0);
            gl.enableVertexAttribArray(0);
            gl.uniform4f(gl.getUniformLocation(p, 'u_color'), 1, 0, 0, 1);
            gl.viewport(0, 0, 16, 16);
            gl.drawArrays(4 /* TRIANGLES */, 0, 6);
            seen.push(pixel(), gl.getError());
            return seen.join(' ');
        }
    )");
    // The class path here names the service that the registry maps to MarkingService further down;
    // loadSDKClass reads this file.
    write(bundle + "project.json", R"({"serviceClassPath": ["test.Marking"]})");
    os::setMainBundlePath(bundle);
    engine::FileUtils::setDelegate(nullptr);

    // With a scale of 3 on a 100 x 200 point screen, the scripts should see window.innerWidth x
    // innerHeight as 100x200 and a device pixel ratio of 3.
    eos::resetDevice();
    eos::device().screenScale = 3.0f;
    eos::device().screenWidth = 100.0f;
    eos::device().screenHeight = 200.0f;
    eos::RunLoop::main().clear();
    // The run loop fires no display links, so frames come only from the explicit tick calls below
    // and the test can count exactly how many reached the scripts.
    eos::RunLoop::main().setFiresDisplayLinks(false);
    eos::ServiceRegistry::shared().registerClass("Marking", [] { return std::make_unique<MarkingService>(); });
    app::SDKWrapper::getInstance()->loadSDKClass(bundle + "project.json");

    engine::ScriptEngineBridge bridge;
    engine::setEngineBridge(&bridge);
    std::vector<std::string> nativeEvents;
    // Records the scripts' events at the moment of event_on_pause; the empty string expected later
    // shows this native listener ran before jsb.onPause pushed 'pause'.
    uint32_t listener = engine::EventDispatcher::addCustomEventListener(
        "event_on_pause", [&](const engine::CustomEvent&) { nativeEvents.push_back(js("events.join()")); });

    eos::PlatformApplication& platform = eos::PlatformApplication::shared();
    platform.resetState(eos::ApplicationState::Active);
    app::AppController controller{app::LaunchSettings()};
    platform.setDelegate(&controller);
    ASSERT_TRUE(controller.didFinishLaunching({}));
    app::AppDelegate* application = app::AppController::appDelegate();
    // The first pass lays out the view and the second starts the main loop; only after both is the
    // start state Running.
    eos::RunLoop::main().runOnce();  // layout
    eos::RunLoop::main().runOnce();  // start
    engine::MainLoop* loop = application->getMainLoop();
    ASSERT_EQ(loop->startState(), engine::MainLoop::StartState::Running);

    // The bootstrap ran in order, in one global scope, after the window size was set in points.
    EXPECT_EQ(js("order.join()"), "builtin,main:from builtin");
    EXPECT_EQ(js("window.innerWidth + 'x' + window.innerHeight"), "100x200");
    EXPECT_EQ(js("jsb.Device.getDevicePixelRatio() + ' ' + jsb.Device.getDPI() + ' ' + jsb.Device.getBatteryLevel()"),
              "3 489 -1");

    double t = 50.0;
    // The time starts at 50 s and advances by a sixtieth of a second per tick; the scripts receive
    // three non-decreasing millisecond values.
    for (int i = 0; i < 3; ++i) loop->displayLink()->tick(t += 1.0 / 60);
    EXPECT_EQ(js("ticks.length"), "3");
    EXPECT_EQ(js("ticks[0] >= 0 && ticks[0] <= ticks[1] && ticks[1] <= ticks[2]"), "true");

    eos::Touch finger;
    finger.x = 12.5f;
    finger.y = 30.0f;
    // A touch at 12.5 points should arrive as clientX 12.5 with identifier 0, with no conversion
    // to pixels.
    application->getView()->touchesBegan({&finger});
    application->getView()->touchesEnded({&finger});

    // Rotating swaps the point size to 200 x 100, so at scale 3 the resize event reports 600x300
    // pixels, after the rotation event.
    eos::device().orientation = eos::DeviceOrientation::LandscapeRight;
    eos::device().screenWidth = 200.0f;
    eos::device().screenHeight = 100.0f;
    eos::NotificationCenter::defaultCenter().post(eos::notification::kStatusBarOrientationDidChange);
    EXPECT_EQ(js("events.join()"), "start 0@12.5,end 0,rotation 3,resize 600x300");

    js("events = []");
    // Going Inactive and back gives each script callback before the service's mark: pause,
    // service:resign, resume, service:active.
    platform.transitionTo(eos::ApplicationState::Inactive);
    platform.transitionTo(eos::ApplicationState::Active);
    EXPECT_EQ(js("events.join()"), "pause,service:resign,resume,service:active");
    EXPECT_EQ(nativeEvents, (std::vector<std::string>{""}));  // the native listener ran before jsb.onPause

    // Restart: what was queued and scheduled is dropped, and the bundle runs again from the start.
    int queued = 0, timers = 0, owner = 0;
    // Both the scheduled timer and the queued function must be dropped by the restart, which the
    // zero counters checked after it show.
    engine::Application::getScheduler()->schedule([&](float) { ++timers; }, &owner, 0.0f, false, "t");
    engine::Application::getScheduler()->performFunctionInEngineThread([&] { ++queued; });
    // Leaves attribute 1 enabled at offset 4096 in a buffer; the following check confirms that
    // state exists before the restart, so the all-disabled check after it is meaningful.
    js("leaveArraysEnabled()");
    GLint enabled = GL_FALSE;
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    ASSERT_EQ(enabled, GL_TRUE);
    application->restartVM();
    // Runs between restartVM and the next run-loop pass; the order check after that pass shows
    // this push does not survive into the restarted scripts.
    js("order.push('before restart')");
    eos::RunLoop::main().runOnce();
    ASSERT_EQ(loop->startState(), engine::MainLoop::StartState::Running);
    EXPECT_EQ(js("order.join()"), "builtin,main:from builtin");
    EXPECT_EQ(js("typeof ticks + ' ' + ticks.length"), "object 0");
    // A single tick giving a length of 1 shows ticks is a new array from the re-run main.js, not
    // the old one.
    loop->displayLink()->tick(t += 1.0 / 60);
    EXPECT_EQ(js("ticks.length"), "1");
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(timers, 0);

    // The restart turned every vertex array off in GL (their buffers went with the engine): nothing
    // reads client memory at an old offset, and the device sets its own arrays up again.
    GLint attributes = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
    ASSERT_GE(attributes, 8);
    // Checks every attribute the driver offers, at least 8, not just attribute 1 that was enabled
    // before.
    for (GLint i = 0; i < attributes; ++i) {
        glGetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        ASSERT_EQ(enabled, GL_FALSE) << "attribute " << i;
    }
    // Expected: green from the device draw, then red from the gl draw, which sees attribute 1
    // disabled (a_extra reads its default x of 0, so w = 1.0 + 0 = 1), and a GL error of 0.
    EXPECT_EQ(js("drawAfterRestart()"), "0,255,0,255 255,0,0,255 0");

    // Teardown restores the shared singletons set above (listener, delegate, bridge, services, run
    // loop, pool) so later tests in this process do not inherit them.
    engine::EventDispatcher::removeCustomEventListener("event_on_pause", listener);
    platform.terminate();
    // Terminating must release the app delegate, which the static accessor then reports as null.
    EXPECT_EQ(app::AppController::appDelegate(), nullptr);
    platform.setDelegate(nullptr);
    engine::setEngineBridge(nullptr);
    // Loads a project file that does not exist in place of the bundle's, before the bundle
    // directory is removed.
    app::SDKWrapper::getInstance()->loadSDKClass("/nonexistent/project.json");
    eos::ServiceRegistry::shared().unregisterClass("Marking");
    eos::RunLoop::main().clear();
    // Turns display-link firing back on, as it was turned off for this test.
    eos::RunLoop::main().setFiresDisplayLinks(true);
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
    std::system(("rm -rf '" + bundle + "'").c_str());
}
