// Runs each input as a script program against every registered module (script_callbacks.js reads
// the bytes): spine and DragonBones animations, cached ones, effects, sounds, particle systems and a
// render flow (whose frames also get time steps that are not numbers a frame can use), with
// every callback a script can set doing what the input says from inside the native call that runs
// it (re-initialise, dispose or drop and collect, destroy the managers, play a missing animation,
// advance or render from inside, hand one owner's objects to another, throw), the spine data
// manager's destroy callback among them, the listeners of animations torn down, and skins that drop,
// copy and link attachments other objects still name while animations draw them. After the program,
// frames advance what natives still hold: the middleware, the DragonBones clock, the scheduler (the
// audio engine's finish and load callbacks) and the sound output, and the autorelease pool drains as
// at a frame's end; callbacks then go on reading the input. AddressSanitizer stops the process
// on any use of what script ended, and the float cast check on a float converted to an integer it does
// not fit. GL is the stand-in of the other fuzz targets: no context is needed. Its memory for render
// targets (lights' shadow maps, render textures, storage made through __gl) is small, as a device's
// is, and it stops the process on a clear or draw into a frame buffer that is not complete.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/audio/AudioEngine.h"
#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Scheduler.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/platform/Application.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/scripting/manual/jsb_module_register.h"
#include "engine/storage/FileUtils.h"
#include "fuzz/scripting/GlStandIn.h"
#include "os/audio/AudioOutput.h"
#include "tests/skeletal/dragonbones/DragonBonesFixture.h"

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class FuzzApplication : public engine::Application {
public:
    FuzzApplication() : engine::Application("fuzz", 64, 64) {}
};

se::Value global(const char* name) {
    se::Value v;
    se::ScriptEngine::getInstance()->getGlobalObject()->getProperty(name, &v);
    return v;
}

// Drains the autorelease pool as the end of a frame does. The driver calls it only between the run's
// own actions: nothing native on the stack holds what the pool lets go then. A renderer that a sharer
// let go ends there, outside the collector, with its track listeners still set.
bool fuzzDrainPool(se::State&) {
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
    return true;
}
SCRIPT_METHOD_WRAPPER(fuzzDrainPool)

}  // namespace

// The script engine's own allocations are not ours to judge (the test runs suppress them the same way).
extern "C" const char* __lsan_default_suppressions() { return "leak:libnode.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refusals are logged on standard output; libFuzzer reports on standard error.
    // (GAMEHOST_FUZZ_LOG=1 keeps them, to see what an input does.)
    if (!getenv("GAMEHOST_FUZZ_LOG") && !freopen("/dev/null", "w", stdout)) return 0;
    engine::os::AudioOutput::shared().setMode(engine::os::AudioOutput::Mode::Loopback, 44100);
    static FuzzApplication* app = new FuzzApplication();
    (void)app;
    // A short sound of the decoder's seeds: it plays to its end within a frame or two.
    const std::string sounds = GAMEHOST_SOURCE_DIR "/tests/audio/seeds/";
    const std::string sound = sounds + "seed.wav";
    engine::FileUtils::getInstance()->setSearchPaths({sounds});

    standin::reset();
    engine::renderer::DeviceGraphics::getInstance();
    engine::EventDispatcher::init();
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!jsb_register_all_modules() || !engine->start()) abort();
    se::Object* g = engine->getGlobalObject();
    const std::string spineFixtures = GAMEHOST_SOURCE_DIR "/tests/skeletal/spine/fixtures/";
    g->setProperty("SPINE_JSON", se::Value(readText(spineFixtures + "hero.json")));
    g->setProperty("SPINE_ATLAS", se::Value(readText(spineFixtures + "hero.atlas")));
    // A skeleton with every kind of attachment (meshes, linked meshes, deform keys).
    const std::string rigFixtures = GAMEHOST_SOURCE_DIR "/tests/skeletal/spine-runtime/fixtures/";
    g->setProperty("RIG_JSON", se::Value(readText(rigFixtures + "full.json")));
    g->setProperty("RIG_ATLAS", se::Value(readText(rigFixtures + "fixture.atlas")));
    g->setProperty("DB_JSON", se::Value(std::string(dbadaptertest::kHeroJson)));
    g->setProperty("SOUND", se::Value(sound));
    g->defineFunction("fuzzDrainPool", SCRIPT_WRAPPER(fuzzDrainPool));
    const std::string driver = readText(GAMEHOST_SOURCE_DIR "/fuzz/scripting/script_callbacks.js");
    if (driver.empty() || !engine->evalString(driver.c_str(), static_cast<ssize_t>(driver.size()))) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    {
        se::EngineHandleScope scope;
        se::Value run = global("fuzzRun");
        se::Value frame = global("fuzzFrame");
        se::Value end = global("fuzzEnd");
        se::RootedObject input(se::Object::createArrayObject(size));
        for (size_t i = 0; i < size; ++i) input->setArrayElement(static_cast<uint32_t>(i), se::Value(data[i]));
        run.toObject()->call({se::Value(input.get())}, nullptr);
        engine->clearException();
        for (int i = 0; i < 3; ++i) {
            frame.toObject()->call({}, nullptr);
            engine->clearException();
            engine::Application::getScheduler()->update(0.1f);
            engine::os::AudioOutput::shared().render(2205, nullptr);
            engine::PoolManager::getInstance()->getCurrentPool()->clear();
        }
        end.toObject()->call({}, nullptr);
        engine->clearException();
    }
    // The device holds the frame buffer it drew into last (a light's shadow map's, a render
    // texture's): the input ends on the window's, as a frame that presents does.
    engine::renderer::DeviceGraphics::getInstance()->setFrameBuffer(nullptr);
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
    // What one collection's finalisers let go may hold script objects of its own (a render flow its
    // scene and renderers, whose lights hold their shadow maps): collections go on while they free
    // something, so that nothing the input made holds memory or render-target budget when the next
    // input runs.
    for (int pass = 0; pass < 4; ++pass) {
        const size_t bound = se::NativePtrToSeObjectMap::size();
        engine->garbageCollect();
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
        if (se::NativePtrToSeObjectMap::size() == bound) break;
    }
    if (getenv("GAMEHOST_FUZZ_LOG")) {
        se::Value stats;
        se::Value fn = global("fuzzStats");
        if (fn.isObject() && fn.toObject()->call({}, nullptr, &stats) && stats.isString())
            fprintf(stderr, "fuzz_script_callbacks: %s\n", stats.toString().c_str());
    }
    return 0;
}
