/*
 * Runs a GL test context together with a script engine started with the graphics, middleware and
 * particle registrations, plus the class-type registry made before engine init and destroyed after
 * cleanup. Tear-down drains the current autorelease pool both before and after stopping the
 * engine, then tears down the GL context.
 */
#include "tests/renderer/MiddlewareFixture.h"

#include "engine/foundation/AutoreleasePool.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_gfx_auto.h"
#include "engine/scripting/manual/jsb_gfx_manual.h"
#include "engine/scripting/manual/jsb_middleware_auto.h"

namespace middlewaretest {

namespace {
// Does nothing when there is no pool manager or no current pool.
void drainPool() {
    if (engine::PoolManager* manager = engine::PoolManager::getInstance())
        if (engine::AutoreleasePool* pool = manager->getCurrentPool()) pool->clear();
}
}  // namespace

void MiddlewareTest::addRegistrations() {
    se::ScriptEngine* e = engine();
    for (auto callback : {register_all_gfx, register_all_gfx_manual, register_all_middleware, register_all_particle})
        e->addRegisterCallback(callback);
}

void MiddlewareTest::restartEngine() {
    se::ScriptEngine* e = engine();
    // Drops any exception callbacks a test set, so the next engine cycle starts without them.
    e->setExceptionCallback(nullptr);
    e->setJSExceptionCallback(nullptr);
    e->cleanup();
    drainPool();
    e->addBeforeInitHook([] { ClassTypeRegistry::init(); });
    e->addAfterCleanupHook([] { ClassTypeRegistry::destroy(); });
    // Virtual, so a subclass can change which registrations each restart uses.
    addRegistrations();
    ASSERT_TRUE(e->start());
}

void MiddlewareTest::SetUp() {
    gfxtest::GlTest::SetUp();
    restartEngine();
}

void MiddlewareTest::TearDown() {
    drainPool();
    stopEngine();
    drainPool();
    gfxtest::GlTest::TearDown();
}

}  // namespace middlewaretest
