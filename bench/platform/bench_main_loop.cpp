// Cost of one frame of the main loop on an empty scene at 1080x1920 (scheduler update, the scripts'
// gameTick, present, autorelease-pool drain), also with the native views up, and the heap
// allocations a frame makes once warm.
// The frames are driven by ticking the display link by hand with timestamps 1/60 s apart.

#include <benchmark/benchmark.h>

#include "bench/support/AllocationCounter.h"
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "app/AppDelegate.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Scheduler.h"
#include "engine/platform/GLView.h"
#include "engine/platform/MainLoop.h"
#include "engine/platform/ScriptEngineBridge.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "os/device/DeviceRecord.h"
#include "os/files/PlatformFiles.h"
#include "os/notify/NotificationCenter.h"
#include "os/runloop/RunLoop.h"

namespace {

using bench::allocations;

// One launched host for the whole program: an empty scene whose main.js only defines gameTick.
struct Host {
    engine::ScriptEngineBridge bridge;
    app::AppDelegate* application = nullptr;
    double timestamp = 1000.0;

    Host() {
        std::string bundle = "/tmp/gamehost_bench_bundle_" + std::to_string(getpid()) + "/";
        std::system(("mkdir -p " + bundle + "jsb-adapter").c_str());
        std::ofstream(bundle + "jsb-adapter/jsb-builtin.js") << "// nothing to adapt\n";
        std::ofstream(bundle + "main.js") << "var frames = 0;\nwindow.gameTick = function (ms) { frames++; };\n";
        os::setMainBundlePath(bundle);

        engine::os::DeviceRecord& device = engine::os::device();
        device.screenScale = 3.0f;
        device.screenWidth = 360.0f;
        device.screenHeight = 640.0f;
        engine::os::PlatformApplication::shared().resetState(engine::os::ApplicationState::Active);
        engine::os::RunLoop::main().setFiresDisplayLinks(false);
        engine::setEngineBridge(&bridge);

        application = new app::AppDelegate(1080, 1920, app::LaunchSettings());
        application->getView()->setFrame(engine::GLView::Frame{0, 0, 360, 640});
        application->getView()->layoutSubviews();
        application->start();
        engine::os::RunLoop::main().runOnce();
        if (application->getMainLoop()->startState() != engine::MainLoop::StartState::Running) {
            fprintf(stderr, "bench_main_loop: the host did not start\n");
            std::exit(1);
        }
    }

    void frame() {
        timestamp += 1.0 / 60.0;
        application->getMainLoop()->displayLink()->tick(timestamp);
    }
};

Host& host() {
    static Host* instance = new Host();
    return *instance;
}

// The script's frame count: every frame runs gameTick once.
double scriptFrames() {
    se::Value v;
    se::ScriptEngine::getInstance()->evalString("frames", -1, &v);
    return v.isNumber() ? v.toNumber() : -1;
}

void report(benchmark::State& state, uint64_t made) {
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}

// The whole frame: context check, scheduler update, gameTick, present, pool drain, script tasks.
void BM_Frame(benchmark::State& state) {
    Host& h = host();
    for (int i = 0; i < 120; ++i) h.frame();  // warm up: pooled objects, caches, JIT-less inline caches
    const double framesBefore = scriptFrames();
    const uint64_t before = allocations();
    for (auto _ : state) h.frame();
    report(state, allocations() - before);
    if (scriptFrames() - framesBefore != static_cast<double>(state.iterations()))
        state.SkipWithError("not every frame ran the script tick");
}
BENCHMARK(BM_Frame);

// The script tick alone, for comparison.
void BM_GameTickOnly(benchmark::State& state) {
    host();
    for (int i = 0; i < 120; ++i) engine::EventDispatcher::dispatchTickEvent(1.0f / 60.0f);
    const uint64_t before = allocations();
    for (auto _ : state) engine::EventDispatcher::dispatchTickEvent(1.0f / 60.0f);
    report(state, allocations() - before);
}
BENCHMARK(BM_GameTickOnly);

// The native part alone: scheduler update, present and pool drain without the script tick.
void BM_NativeFrameWork(benchmark::State& state) {
    Host& h = host();
    engine::GLView* view = h.application->getView();
    engine::Scheduler& scheduler = *engine::Application::getScheduler();
    const uint64_t before = allocations();
    for (auto _ : state) {
        scheduler.update(1.0f / 60.0f);
        view->swapBuffers();
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
    }
    report(state, allocations() - before);
}
BENCHMARK(BM_NativeFrameWork);

// A frame while the native views are up: the edit box shown, a video playing (a 60 s clip made
// with the ffmpeg command) and a web view showing a page; the same frame work as BM_Frame, and
// no heap allocation of its own per frame.
void BM_FrameWithNativeViews(benchmark::State& state) {
    Host& h = host();
    static const std::string clip = "/tmp/gamehost_bench_clip_" + std::to_string(getpid()) + ".mp4";
    static const int made = std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=60"
                                         " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + clip + "'").c_str());
    if (made != 0) {
        state.SkipWithError("the ffmpeg command could not make the clip");
        return;
    }
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    engine->evalString(("jsb.showInputBox({defaultValue: 'chat', maxLength: 20, multiple: false});"
                        "var video = new jsb.VideoPlayer(), loaded = false;"
                        "video.addEventListener('loadedmetadata', function () { loaded = true; });"
                        "video.setFrame(0, 0, 540, 300); video.setVisible(true); video.setURL('" + clip + "');"
                        "var web = new jsb.WebView(); web.setFrame(0, 300, 1080, 900); web.setVisible(true);"
                        "web.loadHTMLString('<p>notice</p>', '');").c_str());
    auto scriptFlag = [engine](const char* code) {
        se::Value v;
        return engine->evalString(code, -1, &v) && v.isBoolean() && v.toBoolean();
    };
    engine::os::RunLoop::main().runUntil([&] { return scriptFlag("loaded"); }, 30.0);
    engine->evalString("video.play();");
    for (int i = 0; i < 120; ++i) h.frame();
    // Frames that allocate show in any window of some length (a stray allocation of the script
    // engine does not).
    constexpr int kCheckedFrames = 600;
    const uint64_t checkStart = allocations();
    for (int i = 0; i < kCheckedFrames; ++i) h.frame();
    const uint64_t checked = allocations() - checkStart;
    const double framesBefore = scriptFrames();
    const uint64_t before = allocations();
    for (auto _ : state) h.frame();
    report(state, allocations() - before);
    const bool playing = scriptFlag("loaded && video.currentTime() > 0");
    engine->evalString("jsb.hideInputBox(); video.stop(); video.setVisible(false); web.setVisible(false);");
    if (scriptFrames() - framesBefore != static_cast<double>(state.iterations()))
        state.SkipWithError("not every frame ran the script tick");
    else if (!playing)
        state.SkipWithError("the video did not play");
    else if (checked >= kCheckedFrames / 2)
        state.SkipWithError("frames allocate while the native views are up");
}
BENCHMARK(BM_FrameWithNativeViews);

}  // namespace

BENCHMARK_MAIN();
