// Cost of one frame of the main loop on an empty scene at 1080x1920 (scheduler update, the scripts'
// gameTick, present with the native views composed over the frame, autorelease-pool drain): with
// no native view, with native views that exist but are hidden, and with them shown; and the heap
// allocations the frame's thread makes per frame once warm.
// The frames are driven by ticking the display link by hand with timestamps 1/60 s apart, each
// finished (glFinish) before the next. Every benchmark first puts the native views in the state it
// measures, whatever ran before it.

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include "bench/support/AllocationCounter.h"
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Scheduler.h"
#include "engine/platform/GLView.h"
#include "engine/platform/MainLoop.h"
#include "engine/platform/ScriptEngineBridge.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/NativeViewHost.h"
#include "engine/ui/VideoPlayer.h"
#include "engine/ui/WebView.h"
#include "os/device/DeviceRecord.h"
#include "os/files/PlatformFiles.h"
#include "os/notify/NotificationCenter.h"
#include "os/runloop/RunLoop.h"
#include "os/ui/BrowserEngine.h"
#include "os/ui/MediaPlayer.h"
#include "os/ui/TextInput.h"
#include "os/ui/WebContentView.h"
#include "tests/gfx/support/GlTrace.h"

namespace {

namespace ui = engine::os::ui;

// The browser engine's environment, prepared as the program loads, before any thread starts.
const bool g_browserEnvironmentPrepared = (ui::BrowserEngine::prepareEnvironment(), true);

// What the frame's thread did so far: heap allocations of its own, those the GL driver made inside
// GL calls, and GL calls (the frame runs on this thread; the video's decoding and the web engine
// run on threads of their own).
struct FrameCounts {
    uint64_t allocations = bench::threadAllocations();
    uint64_t glAllocations = bench::foreignThreadAllocations();
    uint64_t glCalls = gltrace::totalCalls();
};

// Finds the first view of type T among the subviews of `parent`.
template <typename T>
T* subviewOfType(ui::View& parent) {
    for (ui::View* view : parent.subviews())
        if (T* found = dynamic_cast<T*>(view)) return found;
    return nullptr;
}

// The files made for the host (its bundle, the clip), removed when the program ends.
class MadeFiles {
public:
    ~MadeFiles() {
        for (const std::string& path : _paths) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    std::string add(const std::string& path) { return _paths.emplace_back(path); }

private:
    std::vector<std::string> _paths;
};

MadeFiles& madeFiles() {
    static MadeFiles files;
    return files;
}

// The native views of the frames that have them: the edit box, a video player (a 60 s clip made
// with the ffmpeg command, kClipRate pictures a second, 540 x 300 pixels at the top left) and a web
// view (a short page, 1080 x 900 pixels below the video). Made on the first need and kept while
// benchmarks want them; gone for those that measure the frame without them.
class NativeViews {
public:
    enum class State { None, Hidden, Shown };
    static constexpr double kClipRate = 10.0;

    // Puts the views in `state`; false, with the reason, when they cannot be made.
    bool set(State state, std::string* failure) {
        if (state == State::None) {
            engine::EditBox::hide();
            if (_video) _video->release();
            if (_web) _web->release();
            _video = nullptr;
            _web = nullptr;
            if (!overlay().subviews().empty()) return fail(failure, "a native view stayed over the GL view");
            return true;
        }
        if (!make(failure)) return false;
        engine::EditBoxShowInfo info;
        info.defaultValue = "chat";
        info.confirmType = "done";
        info.inputType = "text";
        info.maxLength = 20;
        engine::EditBox::show(info);
        if (state == State::Hidden) {
            engine::EditBox::hide();
            _video->setVisible(false);  // which pauses it
            _web->setVisible(false);
            // The decoding thread may still be showing the picture due when the clock stopped.
            if (!engine::os::RunLoop::main().runUntil([this] { return videoCaughtUp(); }, 60.0))
                return fail(failure, "the paused video never showed the picture of its time");
            return allHidden() || fail(failure, "the hidden views left the GL view, or one shows");
        }
        _video->setVisible(true);
        _video->stop();  // from the start of the clip, whatever played before
        _video->play();
        _web->setVisible(true);
        // The page's first picture comes from the web engine's thread through the main run loop.
        auto pageShows = [] {
            ui::WebContentView* page = subviewOfType<ui::WebContentView>(overlay());
            return page && page->snapshot();
        };
        if (!engine::os::RunLoop::main().runUntil(pageShows, 60.0)) return fail(failure, "the web page never showed");
        return allShowPictures() || fail(failure, "a native view has nothing to show");
    }

    // Pictures the video decoded so far, and where its clock stands (seconds).
    uint64_t videoPictures() {
        ui::PlayerView* view = subviewOfType<ui::PlayerView>(overlay());
        return view && view->controller()->player() ? view->controller()->player()->picturesShown() : 0;
    }
    double videoTime() const { return _video ? _video->currentTime() : 0.0; }
    // Whether the video shows the picture of its current time (its pictures are 1 / kClipRate s apart).
    bool videoCaughtUp() {
        ui::PlayerView* view = subviewOfType<ui::PlayerView>(overlay());
        ui::MediaPlayer* player = view ? view->controller()->player() : nullptr;
        if (!player) return false;
        const ui::MediaPlayer::CurrentPicture shown = player->currentPicture();
        return shown.picture && shown.time > player->currentTime() - 1.0 / kClipRate - 1e-3;
    }

    // The three views over the GL view, each shown with a picture to draw.
    bool allShowPictures() {
        const float scale = engine::nativeViewScale();
        ui::View* views[] = {subviewOfType<ui::TextInput>(overlay()), subviewOfType<ui::PlayerView>(overlay()),
                             subviewOfType<ui::WebContentView>(overlay())};
        for (ui::View* view : views)
            if (!view || view->isHidden() || !view->contents(scale).picture) return false;
        return true;
    }

    // The video and the web view over the GL view, hidden, and nothing else there (the edit box,
    // hidden, has left it).
    bool allHidden() {
        const std::vector<ui::View*>& views = overlay().subviews();
        if (views.size() != 2 || !subviewOfType<ui::PlayerView>(overlay()) ||
            !subviewOfType<ui::WebContentView>(overlay()))
            return false;
        for (ui::View* view : views)
            if (!view->isHidden()) return false;
        return true;
    }

private:
    static ui::View& overlay() { return *engine::nativeViewParent(); }

    static bool fail(std::string* failure, const char* why) {
        *failure = why;
        return false;
    }

    bool make(std::string* failure) {
        static const std::string clip =
            madeFiles().add("/tmp/gamehost_bench_clip_" + std::to_string(getpid()) + ".mp4");
        static const int made =
            std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=60"
                         " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + clip + "'").c_str());
        if (made != 0) return fail(failure, "the ffmpeg command could not make the clip");
        engine::os::RunLoop& loop = engine::os::RunLoop::main();
        if (!_video) {
            _video = new engine::VideoPlayer();
            _video->setFrame(0, 0, 540, 300);
            _videoLoaded = false;
            _video->addEventListener("loadedmetadata", [this] { _videoLoaded = true; });
            _video->setURL(clip);
            if (!loop.runUntil([this] { return _videoLoaded; }, 60.0)) return fail(failure, "the clip never loaded");
        }
        if (!_web) {
            _web = engine::WebView::create();
            if (!_web) return fail(failure, "no web view could be made");
            _web->retain();
            _web->setFrame(0, 300, 1080, 900);
            _pageLoaded = false;
            _web->setOnDidFinishLoading([this](engine::WebView*, const std::string&) { _pageLoaded = true; });
            _web->loadHTMLString("<p>notice</p>", "");
            if (!loop.runUntil([this] { return _pageLoaded; }, 60.0)) return fail(failure, "the page never loaded");
        }
        return true;
    }

    engine::VideoPlayer* _video = nullptr;
    engine::WebView* _web = nullptr;
    bool _videoLoaded = false;
    bool _pageLoaded = false;
};

// One launched host for the whole program: an empty scene whose main.js only defines gameTick.
struct Host {
    engine::ScriptEngineBridge bridge;
    app::AppDelegate* application = nullptr;
    double timestamp = 1000.0;
    NativeViews views;

    Host() {
        std::string bundle = madeFiles().add("/tmp/gamehost_bench_bundle_" + std::to_string(getpid())) + "/";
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
        gltrace::setCallHooks(bench::beginForeign, bench::endForeign);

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

    // One frame, finished: its pixels are drawn before the next begins, as a present that shows
    // them would have them. (Unfinished, llvmpipe keeps the frames' draws until its scene is full
    // and then rasterises some seventy frames at once inside one frame of 1.7 s, so a frame's time
    // was that of a repetition's share of those, one or two per repetition at random.)
    void frame() {
        timestamp += 1.0 / 60.0;
        application->getMainLoop()->displayLink()->tick(timestamp);
        glFinish();
    }

    // Draw calls and texture uploads over a few frames (recorded, so not for timing).
    size_t drawsAndUploads() {
        gltrace::Recorder recorder;
        for (int i = 0; i < 5; ++i) frame();
        return gltrace::count("glDrawArrays") + gltrace::count("glDrawElements") + gltrace::count("glTexImage2D") +
               gltrace::count("glTexSubImage2D");
    }
};

Host& host() {
    static Host* instance = new Host();
    return *instance;
}

// The host with no native view over the GL view (those of an earlier benchmark are destroyed).
Host& hostWithoutViews(benchmark::State& state) {
    Host& h = host();
    std::string failure;
    if (!h.views.set(NativeViews::State::None, &failure)) state.SkipWithError(failure.c_str());
    return h;
}

// The script's frame count: every frame runs gameTick once.
double scriptFrames() {
    se::Value v;
    se::ScriptEngine::getInstance()->evalString("frames", -1, &v);
    return v.isNumber() ? v.toNumber() : -1;
}

// Per frame since `start`: allocations of the frame's own (allocs_per_frame), the GL driver's inside
// GL calls (gl_allocs_per_frame) and GL calls (gl_calls_per_frame).
void report(benchmark::State& state, const FrameCounts& start) {
    const FrameCounts now;
    const double frames = static_cast<double>(state.iterations());
    state.counters["allocs_per_frame"] = benchmark::Counter(static_cast<double>(now.allocations - start.allocations) / frames);
    state.counters["gl_allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(now.glAllocations - start.glAllocations) / frames);
    state.counters["gl_calls_per_frame"] = benchmark::Counter(static_cast<double>(now.glCalls - start.glCalls) / frames);
}

// The whole frame without a native view: context check, scheduler update, gameTick, present (the
// compositor finds nothing to draw), pool drain, script tasks.
void BM_Frame(benchmark::State& state) {
    Host& h = hostWithoutViews(state);
    if (state.error_occurred()) return;
    for (int i = 0; i < 120; ++i) h.frame();  // warm up: pooled objects, caches, JIT-less inline caches
    const double framesBefore = scriptFrames();
    const FrameCounts before;
    for (auto _ : state) h.frame();
    report(state, before);
    if (scriptFrames() - framesBefore != static_cast<double>(state.iterations()))
        state.SkipWithError("not every frame ran the script tick");
    else if (h.drawsAndUploads() != 0)
        state.SkipWithError("the frame without views draws");
}
BENCHMARK(BM_Frame);

// The script tick alone, for comparison.
void BM_GameTickOnly(benchmark::State& state) {
    hostWithoutViews(state);
    if (state.error_occurred()) return;
    for (int i = 0; i < 120; ++i) engine::EventDispatcher::dispatchTickEvent(1.0f / 60.0f);
    const FrameCounts before;
    for (auto _ : state) engine::EventDispatcher::dispatchTickEvent(1.0f / 60.0f);
    report(state, before);
}
BENCHMARK(BM_GameTickOnly);

// The native part alone: scheduler update, present and pool drain without the script tick.
void BM_NativeFrameWork(benchmark::State& state) {
    Host& h = hostWithoutViews(state);
    if (state.error_occurred()) return;
    engine::GLView* view = h.application->getView();
    engine::Scheduler& scheduler = *engine::Application::getScheduler();
    const FrameCounts before;
    for (auto _ : state) {
        scheduler.update(1.0f / 60.0f);
        view->swapBuffers();
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
    }
    report(state, before);
}
BENCHMARK(BM_NativeFrameWork);

// A frame while the native views are up: the edit box shown, a video playing (a 60 s clip of 10
// pictures a second made with the ffmpeg command) and a web view showing a page. The compositor
// draws the three views over the frame in swapBuffers; a picture is uploaded only when the view
// has a new one (the video's, at the clip's rate: the counter video_pictures_per_s). The frame's
// thread allocates nothing of its own (the GL driver's allocations in the draws are counted apart).
void BM_FrameWithNativeViews(benchmark::State& state) {
    Host& h = host();
    std::string failure;
    if (!h.views.set(NativeViews::State::Shown, &failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (int i = 0; i < 30; ++i) h.frame();  // frames here take tens of milliseconds: the views are drawn
    // Frames that allocate of their own show as most frames of a window (a stray burst of the
    // script engine's, in one frame, does not).
    constexpr int kCheckedFrames = 30;
    int allocatingFrames = 0;
    for (int i = 0; i < kCheckedFrames; ++i) {
        const uint64_t own = bench::threadAllocations();
        h.frame();
        allocatingFrames += bench::threadAllocations() != own;
    }
    const double framesBefore = scriptFrames();
    const uint64_t picturesBefore = h.views.videoPictures();
    const double videoBefore = h.views.videoTime();
    const FrameCounts before;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) h.frame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report(state, before);
    const uint64_t pictures = h.views.videoPictures() - picturesBefore;
    const double videoSeconds = h.views.videoTime() - videoBefore;
    state.counters["video_pictures_per_s"] = benchmark::Counter(static_cast<double>(pictures) / seconds);
    state.counters["video_pictures_per_frame"] =
        benchmark::Counter(static_cast<double>(pictures) / static_cast<double>(state.iterations()));
    if (scriptFrames() - framesBefore != static_cast<double>(state.iterations()))
        state.SkipWithError("not every frame ran the script tick");
    else if (!h.views.allShowPictures())
        state.SkipWithError("a native view has nothing to show");
    else if (h.drawsAndUploads() == 0)
        state.SkipWithError("the shown views are not drawn");
    else if (videoSeconds <= 0.0)
        state.SkipWithError("the video did not play");
    else if (static_cast<double>(pictures) > videoSeconds * NativeViews::kClipRate + 2.0)
        state.SkipWithError("the video decodes more pictures than its own rate gives");
    else if (allocatingFrames >= kCheckedFrames / 2)
        state.SkipWithError("frames allocate while the native views are up");
}
BENCHMARK(BM_FrameWithNativeViews);

// A frame while the native views exist but none shows: the edit box shown once and hidden again,
// a video player loaded and hidden (which pauses it), a web view with its page loaded, hidden. The
// compositor still runs in swapBuffers and finds nothing to draw.
void BM_FrameWithHiddenNativeViews(benchmark::State& state) {
    Host& h = host();
    std::string failure;
    if (!h.views.set(NativeViews::State::Hidden, &failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (int i = 0; i < 120; ++i) h.frame();
    const double framesBefore = scriptFrames();
    const uint64_t picturesBefore = h.views.videoPictures();
    const FrameCounts before;
    for (auto _ : state) h.frame();
    report(state, before);
    if (scriptFrames() - framesBefore != static_cast<double>(state.iterations()))
        state.SkipWithError("not every frame ran the script tick");
    else if (!h.views.allHidden())
        state.SkipWithError("the hidden views left the GL view, or one shows");
    else if (h.views.videoPictures() != picturesBefore)
        state.SkipWithError("the hidden video decoded pictures");
    else if (h.drawsAndUploads() != 0)
        state.SkipWithError("the hidden views are drawn");
}
BENCHMARK(BM_FrameWithHiddenNativeViews);

}  // namespace

BENCHMARK_MAIN();
