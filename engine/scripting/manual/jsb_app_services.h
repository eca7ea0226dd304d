#pragma once

// What the global script functions ask of the application shell: platform answers, the
// clipboard, URLs, the frame rate, engine restart and exit, the native input box, and the
// scheduler whose update runs on the engine thread. By default they are the application
// object's (engine::Application); tests install their own. Engine thread only, except
// `scheduler`, whose result any thread may post to.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/ui/EditBox.h"

namespace engine {

class Scheduler;

class ScriptAppServices {
public:
    virtual ~ScriptAppServices() = default;

    // The engine-thread scheduler; empty when there is none yet.
    virtual std::shared_ptr<Scheduler> scheduler() = 0;
    // Whether the application object exists: events of network objects reach scripts only then.
    virtual bool applicationExists() { return true; }

    // 4 on a phone, 5 on a tablet.
    virtual int32_t platform() = 0;
    virtual std::string osVersion() = 0;
    // The application's language number: 0 English, 1 Chinese, ... 18 Bulgarian.
    virtual int32_t currentLanguage() = 0;
    // The preferred language tag as the system gives it ("zh-Hant-TW").
    virtual std::string currentLanguageCode() = 0;

    // Starts the script engine again on the next run-loop turn.
    virtual void restartVM() = 0;
    // Ends the application.
    virtual void close() = 0;
    // Hands the URL to the system as data: never to a shell.
    virtual bool openURL(const std::string& url) = 0;
    virtual void copyTextToClipboard(const std::string& text) = 0;
    virtual void setPreferredFramesPerSecond(int32_t fps) = 0;

    virtual void showInputBox(const EditBoxShowInfo& info) = 0;
    virtual void hideInputBox() = 0;
    virtual void updateInputBoxRect(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
};

// The services in use: the installed ones, else the application object's.
ScriptAppServices& jsb_app_services();
// Installs the services (the caller keeps ownership); null restores the application object's.
void jsb_set_app_services(ScriptAppServices* services);

}  // namespace engine
