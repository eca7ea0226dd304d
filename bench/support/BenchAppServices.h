/*
 * Implements the script engine's application services for a benchmark. Only scheduler() returns
 * something supplied from outside: the scheduler passed to the constructor, shared with its other
 * owners. Every query returns a fixed constant, and every action or input-box call returns at once
 * with no effect.
 */
#pragma once

// The application services of a script benchmark: the benchmark's scheduler; every other answer
// is a phone's, every action does nothing.

#include <memory>
#include <string>

#include "engine/foundation/Scheduler.h"
#include "engine/scripting/manual/jsb_app_services.h"

namespace benchsupport {

class BenchAppServices : public engine::ScriptAppServices {
public:
    explicit BenchAppServices(std::shared_ptr<engine::Scheduler> scheduler) : _scheduler(std::move(scheduler)) {}

    std::shared_ptr<engine::Scheduler> scheduler() override { return _scheduler; }
    int32_t platform() override { return 4; }
    std::string osVersion() override { return "12"; }
    int32_t currentLanguage() override { return 0; }
    std::string currentLanguageCode() override { return "en"; }
    void restartVM() override {}
    void close() override {}
    // Reports every URL as not opened, so callers take their failure path.
    bool openURL(const std::string&) override { return false; }
    void copyTextToClipboard(const std::string&) override {}
    void setPreferredFramesPerSecond(int32_t) override {}
    void showInputBox(const engine::EditBoxShowInfo&) override {}
    void hideInputBox() override {}
    void updateInputBoxRect(int32_t, int32_t, int32_t, int32_t) override {}

private:
    std::shared_ptr<engine::Scheduler> _scheduler;
};

}  // namespace benchsupport
