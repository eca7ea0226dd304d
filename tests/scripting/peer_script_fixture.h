#pragma once

// Scripts with every module registered as the application registers them, talking to the network:
// the test's scheduler stands in for the frames, each followed by the autorelease-pool drain.

#include <chrono>
#include <string>
#include <thread>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/scripting/manual/jsb_module_register.h"
#include "globals_fixture.h"

class PeerScriptTest : public GlobalsTest {
protected:
    void startEngine() override {
        engine()->cleanup();
        engine::EventDispatcher::init();
        ASSERT_TRUE(jsb_register_all_modules());
        ASSERT_TRUE(engine()->start());
    }

    // One frame: the scheduler's update, then the end-of-frame pool drain.
    void tick() {
        services->sched->update(0.016f);
        engine()->pumpMessageLoop();
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
    }
    // Frames until the script condition holds; false after `seconds` (generous: a loaded machine).
    bool tickUntil(const std::string& condition, double seconds = 20.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!evalBool(condition)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void tickFor(double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};
