/*
 * Builds the fixed list of module registration callbacks and attaches them to the script engine
 * for each engine cycle. jsb_register_all_modules adds a before-init hook that creates the
 * class-type registry. It then adds a before-cleanup hook that runs two rounds of collection
 * followed by a pool drain, every row of kModules as a register callback in list order, and an
 * after-cleanup hook that drains the pool once more and destroys the registry. CleanupTask moves a
 * callback into its destructor, so the work runs when an autorelease pool releases the task.
 */
#include "engine/scripting/manual/jsb_module_register.h"

#include <new>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/scripting/manual/jsb_audioengine.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_dragonbones_auto.h"
#include "engine/scripting/manual/jsb_dragonbones_manual.h"
#include "engine/scripting/manual/jsb_engine_classes.h"
#include "engine/scripting/manual/jsb_engine_manual.h"
#include "engine/scripting/manual/jsb_gfx_auto.h"
#include "engine/scripting/manual/jsb_gfx_manual.h"
#include "engine/scripting/manual/jsb_global.h"
#include "engine/scripting/manual/jsb_load_font.h"
#include "engine/scripting/manual/jsb_middleware_auto.h"
#include "engine/scripting/manual/jsb_network_manual.h"
#include "engine/scripting/manual/jsb_objc_bridge.h"
#include "engine/scripting/manual/jsb_opengl_manual.h"
#include "engine/scripting/manual/jsb_renderer_auto.h"
#include "engine/scripting/manual/jsb_renderer_manual.h"
#include "engine/scripting/manual/jsb_socketio.h"
#include "engine/scripting/manual/jsb_spine_auto.h"
#include "engine/scripting/manual/jsb_spine_manual.h"
#include "engine/scripting/manual/jsb_video.h"
#include "engine/scripting/manual/jsb_websocket.h"
#include "engine/scripting/manual/jsb_webview.h"
#include "engine/scripting/manual/jsb_xmlhttprequest.h"

// The module registration list. A module is one file defining its registration
// callback plus one row below; the rows run in this order at every engine start.

namespace {

// Stringizes the argument so each row carries its callback's own identifier as its name, e.g.
// JSB_MODULE(register_all_spine) gives {"register_all_spine", register_all_spine}.
#define JSB_MODULE(fn) {#fn, fn}

const JsbModuleRegistration kModules[] = {
    JSB_MODULE(jsb_register_global_variables),
    JSB_MODULE(JSB_register_opengl),
    JSB_MODULE(register_all_engine),
    JSB_MODULE(register_all_engine_manual),
    JSB_MODULE(jsb_register_load_font),
    JSB_MODULE(register_all_network),
    JSB_MODULE(register_all_network_manual),
    JSB_MODULE(register_xmlhttprequest_class),
    JSB_MODULE(register_all_extension),
    JSB_MODULE(register_all_gfx),
    JSB_MODULE(register_all_gfx_manual),
    JSB_MODULE(register_all_renderer),
    JSB_MODULE(register_all_renderer_manual),
    JSB_MODULE(register_objc_bridge_class),
    JSB_MODULE(register_all_audioengine),
    JSB_MODULE(register_all_websocket),
    JSB_MODULE(register_all_socketio),
    JSB_MODULE(register_all_middleware),
    JSB_MODULE(register_all_spine),
    JSB_MODULE(register_all_spine_manual),
    JSB_MODULE(register_all_dragonbones),
    JSB_MODULE(register_all_dragonbones_manual),
    JSB_MODULE(register_all_particle),
    JSB_MODULE(register_all_video),
    JSB_MODULE(register_all_webview),
};

#undef JSB_MODULE

// Fixes the row count, so adding or removing a row fails to compile until this number is changed
// with it.
static_assert(sizeof(kModules) / sizeof(kModules[0]) == 25, "the module list has 25 rows");

// Drains the current autorelease pool, and does nothing when there is no pool manager or no
// current pool.
void clearCurrentPool() {
    if (engine::PoolManager* manager = engine::PoolManager::getInstance())
        if (engine::AutoreleasePool* pool = manager->getCurrentPool()) pool->clear();
}

}  // namespace

// count may be null, in which case only the array is returned; the array is the same one the loop
// below registers from.
const JsbModuleRegistration* jsb_module_registrations(size_t* count) {
    if (count) *count = sizeof(kModules) / sizeof(kModules[0]);
    return kModules;
}

bool jsb_register_all_modules() {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();

    // Runs before every init, so the registry exists before any register callback uses it.
    engine->addBeforeInitHook([] { ClassTypeRegistry::init(); });

    // Objects autoreleased by finalisers during the first collection are released by
    // the first drain, so the second collection can take their script objects.
    engine->addBeforeCleanupHook([] {
        // The pattern is collect, drain, collect, drain. Dropping the second collection would
        // leave the script objects of objects released by the first drain alive through cleanup.
        se::ScriptEngine::getInstance()->garbageCollect();
        clearCurrentPool();
        se::ScriptEngine::getInstance()->garbageCollect();
        clearCurrentPool();
    });

    // Rows are added, and so run, in array order. register_all_network_manual depends on this,
    // because it adds methods to the Downloader prototype that register_all_network created one
    // row earlier.
    for (const JsbModuleRegistration& module : kModules) engine->addRegisterCallback(module.callback);

    engine->addAfterCleanupHook([] {
        // Drains objects autoreleased during cleanup before the registry they may still use is
        // destroyed.
        clearCurrentPool();
        ClassTypeRegistry::destroy();
    });
    return true;
}

CleanupTask* CleanupTask::createAutoreleased(const std::function<void()>& cb) {
    // Uses nothrow allocation, so running out of memory yields null rather than an exception.
    auto* task = new (std::nothrow) CleanupTask();
    if (!task) return nullptr;
    task->_callback = cb;
    // Hands the creation reference to the current pool. Draining that pool releases the task and
    // runs the destructor.
    task->autorelease();
    return task;
}

CleanupTask::~CleanupTask() {
    // An empty callback (for example, one built from nullptr) is skipped, not called.
    if (_callback) _callback();
}
