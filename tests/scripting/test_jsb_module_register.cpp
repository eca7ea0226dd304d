/*
 * Tests the engine's module registration: the fixed table of register callbacks, the reinstalling
 * of bindings and the class registry on each engine cycle, and CleanupTask, whose work is deferred
 * to the autorelease pool. probeFinalize is installed as a finaliser on a test class. It counts
 * calls and autoreleases a CleanupTask that counts its runs and records whether the engine was
 * collecting when it ran. The globals it writes are reset at the start of each test that reads
 * them, and clearPool drains the current pool so that the tests decide when those tasks run.
 */
#include <string>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_engine_classes.h"
#include "engine/scripting/manual/jsb_module_register.h"
#include "engine/storage/FileUtils.h"
#include "engine/storage/SAXParser.h"
#include "jsb_fixture.h"

namespace {

class ModuleRegisterTest : public AllModulesTest {};

// Draining the current pool runs any CleanupTask waiting in it.
void clearPool() { engine::PoolManager::getInstance()->getCurrentPool()->clear(); }

int g_finalized = 0;
int g_cleanupRuns = 0;
// Set to true before use, so a false reading shows the task ran outside the collector.
bool g_ranDuringCollection = false;

bool probeFinalize(se::State&) {
    ++g_finalized;
    // The task is only autoreleased here; its body runs when the pool is drained, not inside the
    // finaliser.
    CleanupTask::createAutoreleased([] {
        ++g_cleanupRuns;
        g_ranDuringCollection = se::ScriptEngine::getInstance()->isGarbageCollecting();
    });
    return true;
}
SCRIPT_FINALIZER_WRAPPER(probeFinalize)

}  // namespace

TEST(ModuleRegistrations, TheTwentyFiveCallbacksKeepTheirFixedOrder) {
    size_t count = 0;
    // The table and its length come from one call, and every entry must carry a callback.
    const JsbModuleRegistration* rows = jsb_module_registrations(&count);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        ASSERT_NE(rows[i].callback, nullptr);
        names.push_back(rows[i].name);
    }
    // Twenty-five names, in the order the table must keep.
    const std::vector<std::string> expected = {
        "jsb_register_global_variables", "JSB_register_opengl", "register_all_engine",
        "register_all_engine_manual", "jsb_register_load_font", "register_all_network",
        "register_all_network_manual", "register_xmlhttprequest_class", "register_all_extension",
        "register_all_gfx", "register_all_gfx_manual", "register_all_renderer",
        "register_all_renderer_manual", "register_objc_bridge_class", "register_all_audioengine",
        "register_all_websocket", "register_all_socketio", "register_all_middleware",
        "register_all_spine", "register_all_spine_manual", "register_all_dragonbones",
        "register_all_dragonbones_manual", "register_all_particle", "register_all_video",
        "register_all_webview",
    };
    EXPECT_EQ(names, expected);
}

TEST_F(ModuleRegisterTest, EveryCycleInstallsTheModulesAgainWithAFreshRegistry) {
    // Every typeof must be "function" for the bindings to count as installed.
    auto installed = [] {
        return evalString("[typeof require, typeof requireModule, typeof jsb.FileUtils, typeof jsb.PlistParser,"
                          " typeof jsb.FileUtils.getInstance, typeof jsb.PlistParser.prototype.init].join()");
    };
    const std::string all = "function,function,function,function,function,function";
    EXPECT_EQ(installed(), all);
    ASSERT_TRUE(ClassTypeRegistry::isValid());
    // The registry maps native types back to the classes installed for them.
    EXPECT_EQ(ClassTypeRegistry::findStaticClass<engine::FileUtils>(), jsb_FileUtils_class);
    EXPECT_EQ(ClassTypeRegistry::findStaticClass<engine::SAXParser>(), jsb_PlistParser_class);

    // Cleanup ends the cycle; whatever it tears down must be restored by the next start that
    // registers again.
    engine()->cleanup();
    EXPECT_FALSE(ClassTypeRegistry::isValid()) << "the after-cleanup hook destroys the registry";

    // Hooks and callbacks are one-shot: a start without registering again installs nothing.
    EXPECT_FALSE(engine()->start());
    // Neither jsb nor require exists after the unregistered start.
    EXPECT_EQ(evalString("typeof jsb + typeof require"), "undefinedundefined");
    engine()->cleanup();

    // The fixture's start registers the hooks and callbacks again, so the bindings and the
    // registry return.
    startEngine();
    EXPECT_EQ(installed(), all);
    ASSERT_TRUE(ClassTypeRegistry::isValid());
    EXPECT_EQ(ClassTypeRegistry::findStaticClass<engine::FileUtils>(), jsb_FileUtils_class);
    // A fresh singleton wrapper belongs to the new jsb.FileUtils class.
    EXPECT_TRUE(evalBool("jsb.FileUtils.getInstance() instanceof jsb.FileUtils"));
}

TEST_F(ModuleRegisterTest, CleanupTasksRunAtTheNextPoolDrainNotInsideTheCollector) {
    g_finalized = g_cleanupRuns = 0;
    g_ranDuringCollection = true;
    // Drains leftovers from earlier code so the counts below start from nothing.
    clearPool();

    // Outside a collection.
    int direct = 0;
    CleanupTask* task = CleanupTask::createAutoreleased([&direct] { ++direct; });
    ASSERT_NE(task, nullptr);
    // The pool holds the only reference, so the task lives until the pool is drained.
    EXPECT_EQ(task->getReferenceCount(), 1u);
    EXPECT_EQ(direct, 0);
    clearPool();
    // Draining runs the task once.
    EXPECT_EQ(direct, 1);

    // Inside a finaliser.
    se::Class* cls = se::Class::create("Probe", engine()->getGlobalObject(), nullptr, nullptr);
    ASSERT_NE(cls, nullptr);
    // The finaliser creates a CleanupTask while the collector is running.
    cls->defineFinalizeFunction(SCRIPT_WRAPPER(probeFinalize));
    ASSERT_TRUE(cls->install());
    // Static so its address stays valid after the block ends; it only marks the object as bound.
    static int native;
    {
        se::Object* obj = se::Object::createObjectWithClass(cls);
        ASSERT_NE(obj, nullptr);
        obj->setPrivateData(&native);  // the map owns the creation reference
    }
    // Both collections run before the counts are read, and the finaliser must have run exactly
    // once by then.
    engine()->garbageCollect();
    engine()->garbageCollect();
    ASSERT_EQ(g_finalized, 1);
    EXPECT_EQ(g_cleanupRuns, 0) << "the task waits for the pool";
    clearPool();
    EXPECT_EQ(g_cleanupRuns, 1);
    // The task ran outside the collector.
    EXPECT_FALSE(g_ranDuringCollection);
    // A second drain does not run the task again.
    clearPool();
    EXPECT_EQ(g_cleanupRuns, 1);
}

TEST_F(ModuleRegisterTest, CleanupDrainsWhatFinalisersAutoreleased) {
    g_finalized = g_cleanupRuns = 0;
    se::Class* cls = se::Class::create("Probe", engine()->getGlobalObject(), nullptr, nullptr);
    cls->defineFinalizeFunction(SCRIPT_WRAPPER(probeFinalize));
    ASSERT_TRUE(cls->install());
    static int natives[3];
    for (int& n : natives) {
        se::Object* obj = se::Object::createObjectWithClass(cls);
        obj->setPrivateData(&n);
    }
    // Cleanup finalises all three bound objects, and each finaliser's task has run by the time
    // cleanup returns.
    engine()->cleanup();
    EXPECT_EQ(g_finalized, 3);
    EXPECT_EQ(g_cleanupRuns, 3) << "the before-cleanup drains ran the tasks of the first collections";
}
