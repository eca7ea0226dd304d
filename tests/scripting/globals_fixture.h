/*
 * RecordingServices answers the scripts' queries from public fields a test can set beforehand, and
 * appends each side-effect call to a vector, so a test checks what reached the services by reading
 * those vectors. GlobalsTest installs a fresh instance before JsbTest::SetUp starts the engine, so
 * the global functions see it from the first script, and removes it only after the engine is
 * cleaned up. frame and frameUntil drive the shared scheduler and the engine's message loop so
 * that work posted by scripts gets done.
 */
#pragma once

// Engine cycles for the global script functions: the application services are a recording
// stand-in with a scheduler of the test's own, which the test updates like a frame loop.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/Scheduler.h"
#include "engine/scripting/manual/jsb_app_services.h"
#include "jsb_fixture.h"

class RecordingServices : public engine::ScriptAppServices {
public:
    // Handed out by scheduler() and updated by frame(), so tasks posted through the services run
    // only when the test calls frame().
    std::shared_ptr<engine::Scheduler> sched = std::make_shared<engine::Scheduler>();
    int32_t platformAnswer = 4;
    std::string osVersionAnswer = "12.4";
    int32_t language = 0;
    std::string languageCode = "en";
    // Names of the argument-less calls, in the order they arrived.
    std::vector<std::string> calls;
    std::vector<std::string> openedUrls;
    std::vector<std::string> clipboard;
    std::vector<int32_t> framesPerSecond;
    std::vector<engine::EditBoxShowInfo> shownBoxes;
    std::vector<std::vector<int32_t>> rects;

    std::shared_ptr<engine::Scheduler> scheduler() override { return sched; }
    int32_t platform() override { return platformAnswer; }
    std::string osVersion() override { return osVersionAnswer; }
    int32_t currentLanguage() override { return language; }
    std::string currentLanguageCode() override { return languageCode; }
    void restartVM() override { calls.push_back("restartVM"); }
    void close() override { calls.push_back("close"); }
    // Always reports success and keeps the URL exactly as given.
    bool openURL(const std::string& url) override {
        openedUrls.push_back(url);
        return true;
    }
    void copyTextToClipboard(const std::string& text) override { clipboard.push_back(text); }
    void setPreferredFramesPerSecond(int32_t fps) override { framesPerSecond.push_back(fps); }
    void showInputBox(const engine::EditBoxShowInfo& info) override { shownBoxes.push_back(info); }
    void hideInputBox() override { calls.push_back("hideInputBox"); }
    // Each call is kept as {x, y, w, h}.
    void updateInputBoxRect(int32_t x, int32_t y, int32_t w, int32_t h) override { rects.push_back({x, y, w, h}); }
};

class GlobalsTest : public JsbTest {
protected:
    void SetUp() override {
        services = std::make_unique<RecordingServices>();
        // Must come before JsbTest::SetUp, which starts the engine that reads these services.
        engine::jsb_set_app_services(services.get());
        JsbTest::SetUp();
    }
    void TearDown() override {
        // The reverse order of SetUp: the services stay installed and alive while the engine is
        // cleaned up.
        JsbTest::TearDown();
        engine::jsb_set_app_services(nullptr);
        services.reset();
    }

    // One frame of the scheduler, with the script engine's pending tasks.
    void frame() {
        // A 0.016 s step, so 60 frames advance the scheduler by 0.96 s; the engine's pending tasks
        // run after the update.
        services->sched->update(0.016f);
        engine()->pumpMessageLoop();
    }
    // Runs frames until the condition holds or five seconds have passed.
    bool frameUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!condition()) {
            // The condition is tested before the deadline, so one that already holds returns true
            // with no frame run.
            if (std::chrono::steady_clock::now() > deadline) return false;
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::unique_ptr<RecordingServices> services;
};
