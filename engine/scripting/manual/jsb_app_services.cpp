/*
 * Supplies what the global script functions ask of the application shell. A default set, made on
 * first use and kept for the whole process, forwards each call to the current application object,
 * and jsb_app_services prefers an installed set over it. Each member looks up
 * Application::getInstance() afresh at every call, so an application object created or replaced
 * later is picked up without installing anything again.
 */
#include "engine/scripting/manual/jsb_app_services.h"

#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"
#include "engine/platform/Application.h"

namespace engine {

namespace {

// The application object's own services. Before an application object exists the queries answer
// as a phone in English and the actions only say that they went nowhere.
class ApplicationServices final : public ScriptAppServices {
public:
    // Unlike the other members, the scheduler comes from a static of Application and does not
    // depend on an application instance existing.
    std::shared_ptr<Scheduler> scheduler() override { return Application::getScheduler(); }
    bool applicationExists() override { return Application::getInstance() != nullptr; }
    int32_t platform() override {
        Application* app = Application::getInstance();
        // The enum is cast to its integer, so scripts receive a plain number; with no application,
        // IPHONE is answered.
        return static_cast<int32_t>(app ? app->getPlatform() : Application::Platform::IPHONE);
    }
    std::string osVersion() override {
        Application* app = Application::getInstance();
        // With no application this is an empty string, not an error.
        return app ? app->getOSVersion() : std::string();
    }
    int32_t currentLanguage() override {
        Application* app = Application::getInstance();
        return static_cast<int32_t>(app ? app->getCurrentLanguage() : Application::LanguageType::ENGLISH);
    }
    std::string currentLanguageCode() override {
        Application* app = Application::getInstance();
        return app ? app->getCurrentLanguageCode() : std::string("en");
    }
    void restartVM() override {
        if (Application* app = Application::getInstance()) app->restartVM();
        else log("jsb: no application to restart the script engine");
    }
    void close() override {
        if (Application* app = Application::getInstance()) app->close();
        else log("jsb: no application to close");
    }
    bool openURL(const std::string& url) override {
        Application* app = Application::getInstance();
        if (!app) log("jsb: no application to open a URL");
        // The && short-circuits, so openURL is never reached without an application, and scripts
        // get false after the log line.
        return app && app->openURL(url);
    }
    void copyTextToClipboard(const std::string& text) override {
        if (Application* app = Application::getInstance()) app->copyTextToClipboard(text);
        else log("jsb: no application clipboard");
    }
    void setPreferredFramesPerSecond(int32_t fps) override {
        if (Application* app = Application::getInstance()) app->setPreferredFramesPerSecond(fps);
        else log("jsb: no application to set the frame rate");
    }
    // The input-box calls go straight to EditBox's statics and do not check for an application
    // object.
    void showInputBox(const EditBoxShowInfo& info) override { EditBox::show(info); }
    void hideInputBox() override { EditBox::hide(); }
    void updateInputBoxRect(int32_t x, int32_t y, int32_t width, int32_t height) override {
        EditBox::updateRect(x, y, width, height);
    }
};

ApplicationServices& applicationServices() {
    // Never deleted: the reference stays valid for the whole process and no destructor runs at
    // exit.
    static auto* services = new ApplicationServices();  // until process exit
    return *services;
}

// Stored as given and never deleted here, so an installed set must outlive its use; setting it
// back to null returns to the default.
ScriptAppServices* g_services = nullptr;

}  // namespace

ScriptAppServices& jsb_app_services() { return g_services ? *g_services : applicationServices(); }

void jsb_set_app_services(ScriptAppServices* services) { g_services = services; }

}  // namespace engine
