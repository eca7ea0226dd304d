#pragma once

// Native views driven from scripts: an application object (its GL view at 360 x 640 points, scale
// 3, the engine calls of the shell recorded), and an engine cycle per test with every module of
// the list registered as the application registers them, and native references kept the way a
// bundle's adapter keeps them.

#include <memory>
#include <string>

#include "engine/platform/Application.h"
#include "engine/platform/GLView.h"
#include "engine/scripting/manual/jsb_module_register.h"
#include "os/device/DeviceRecord.h"
#include "os/runloop/RunLoop.h"
#include "os/ui/View.h"
#include "tests/platform/RecordingBridge.h"
#include "tests/scripting/jsb_fixture.h"

namespace viewtest {

// The script side of native references: the owner keeps each target in a hidden list.
inline const char* const kNativeRefs = R"(
    jsb.registerNativeRef = function (owner, target) {
        if (!owner.__refs) Object.defineProperty(owner, '__refs', { value: [] });
        owner.__refs.push(target);
    };
    jsb.unregisterNativeRef = function (owner, target) {
        var refs = owner.__refs;
        var at = refs ? refs.indexOf(target) : -1;
        if (at >= 0) refs.splice(at, 1);
    };
)";

class ViewScriptTest : public JsbTest {
protected:
    void SetUp() override {
        engine::os::RunLoop::main().clear();
        engine::os::resetDevice();
        engine::os::device().screenScale = 3.0f;
        engine::os::device().screenWidth = 360.0f;
        engine::os::device().screenHeight = 640.0f;
        app = std::make_unique<engine::Application>("test", 1080, 1920);
        ASSERT_NE(app->getView(), nullptr);
        app->getView()->setFrame(engine::GLView::Frame{0, 0, 360, 640});
        JsbTest::SetUp();
    }
    void TearDown() override {
        JsbTest::TearDown();
        app.reset();
        engine::os::RunLoop::main().clear();
        engine::os::resetDevice();
    }
    void startEngine() override {
        engine()->cleanup();
        engine::EventDispatcher::init();
        ASSERT_TRUE(jsb_register_all_modules());
        ASSERT_TRUE(engine()->start());
        eval(kNativeRefs);
    }

    // The native views over the GL view.
    const std::vector<engine::os::ui::View*>& overlay() const { return app->getView()->overlay().subviews(); }
    // The first native view of type T over the GL view; null when there is none.
    template <typename T>
    T* shown() const {
        for (engine::os::ui::View* view : overlay())
            if (auto* found = dynamic_cast<T*>(view)) return found;
        return nullptr;
    }

    testing_support::RecordingBridge bridge;  // the application's engine calls go here
    std::unique_ptr<engine::Application> app;
};

}  // namespace viewtest
