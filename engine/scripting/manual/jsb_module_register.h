#pragma once

// Module registration: the engine hooks around each engine cycle and the module
// registration callbacks that install every native class and function the scripts
// use, in their fixed order.

#include <cstddef>
#include <functional>

#include "engine/foundation/Ref.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"

// Adds to the script engine, in this order: the before-init hook (class-type registry
// created), the before-cleanup hook (collection and autorelease-pool drain, twice), the
// module registration callbacks in their fixed order, and the after-cleanup hook
// (pool drained, registry destroyed). Hooks and callbacks run once, so this is called
// before every engine start. Returns true.
bool jsb_register_all_modules();

// One row of the module registration list.
struct JsbModuleRegistration {
    const char* name;
    se::ScriptEngine::RegisterCallback callback;
};

// The module registration callbacks in the order they are added and run.
const JsbModuleRegistration* jsb_module_registrations(size_t* count);

// Runs a piece of work at the next autorelease-pool drain instead of now; finalisers
// use it for work that must not run while the collector runs.
class CleanupTask : public engine::Ref {
public:
    // A new task holding a copy of the callback, handed to the current autorelease
    // pool (no extra retain): the callback runs when the pool is next cleared.
    static CleanupTask* createAutoreleased(const std::function<void()>& cb);

    // Runs the callback when one is set.
    ~CleanupTask() override;

private:
    CleanupTask() = default;
    std::function<void()> _callback;
};
