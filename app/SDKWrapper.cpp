/*
 * Builds the single SDKWrapper and fills its list of services from the bundle's "project.json",
 * then forwards each application lifecycle call to those services. getInstance creates and loads
 * the wrapper inside one call_once. loadSDKClass reads and parses the file, and for each
 * "serviceClassPath" entry asks ServiceRegistry for the class named by the last dotted component.
 * Each lifecycle method walks _sdkClasses in list order and calls only the services whose
 * answers() accepts that call. Calling loadSDKClass again replaces the list.
 */
#include "app/SDKWrapper.h"

#include <rapidjson/document.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "engine/foundation/Log.h"
#include "os/files/PlatformFiles.h"

namespace app {

using engine::os::LifecycleCall;
using engine::os::Service;

SDKWrapper* SDKWrapper::getInstance() {
    static std::once_flag once;
    static SDKWrapper* instance = nullptr;
    // Concurrent first callers wait until initSDKWrapper has finished, so none of them sees a
    // half-filled list.
    std::call_once(once, [] {
        instance = new SDKWrapper();  // lives until the process ends
        instance->initSDKWrapper();
    });
    return instance;
}

void SDKWrapper::initSDKWrapper() { loadSDKClass(os::mainBundleResourcePath() + "project.json"); }

std::string SDKWrapper::classNameOf(const std::string& dottedPath) {
    size_t dot = dottedPath.rfind('.');
    // "com.game.PushService" gives "PushService". "Plain" has no dot and comes back whole. "a."
    // gives an empty name.
    return dot == std::string::npos ? dottedPath : dottedPath.substr(dot + 1);
}

void SDKWrapper::loadSDKClass(const std::string& path) {
    // The list is cleared first, so every failure path below leaves an empty list rather than the
    // previous one.
    _sdkClasses.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        engine::log("SDKWrapper: cannot read %s; no service classes", path.c_str());
        return;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // Parsed without recursing once per level of nesting, so no file can exhaust the stack; only
    // the top-level members and the list's own entries are read afterwards.
    const std::string json = text.str();
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
    if (document.HasParseError() || !document.IsObject()) {
        engine::log("SDKWrapper: %s is not a JSON object; no service classes", path.c_str());
        return;
    }
    auto list = document.FindMember("serviceClassPath");
    if (list == document.MemberEnd()) {
        engine::log("SDKWrapper: serviceClassPath: (none)");
        return;
    }
    if (!list->value.IsArray()) {
        engine::log("SDKWrapper: serviceClassPath is not an array; no service classes");
        return;
    }
    std::string listed;
    // This first pass only builds the log line and leaves out entries that are not text. The
    // second pass reports and skips those entries.
    for (const auto& entry : list->value.GetArray()) {
        if (entry.IsString()) listed += (listed.empty() ? "" : ", ") + std::string(entry.GetString());
    }
    engine::log("SDKWrapper: serviceClassPath: (%s)", listed.c_str());
    for (const auto& entry : list->value.GetArray()) {
        if (!entry.IsString()) {
            engine::log("SDKWrapper: a serviceClassPath entry is not text; skipped");
            continue;
        }
        // The explicit length keeps the whole string, even one that holds a NUL.
        std::string className = classNameOf(std::string(entry.GetString(), entry.GetStringLength()));
        engine::log("SDKWrapper: class %s", className.c_str());
        // A null result means the registry knows no class by that name.
        std::unique_ptr<Service> service = engine::os::ServiceRegistry::shared().create(className);
        if (!service) {
            engine::log("SDKWrapper: unknown service class %s; skipped", className.c_str());
            continue;
        }
        engine::log("SDKWrapper: instance of %s created", className.c_str());
        _sdkClasses.push_back(std::move(service));
    }
}

void SDKWrapper::applicationDidFinishLaunching(const Service::LaunchOptions& options) {
    for (auto& service : _sdkClasses) {
        // Each service is asked first, so a service that does not answer this call is never called
        // for it. The same pattern holds for every lifecycle call below.
        if (service->answers(LifecycleCall::DidFinishLaunching)) service->applicationDidFinishLaunching(options);
    }
}

void SDKWrapper::applicationDidBecomeActive() {
    for (auto& service : _sdkClasses) {
        if (service->answers(LifecycleCall::DidBecomeActive)) service->applicationDidBecomeActive();
    }
}

void SDKWrapper::applicationWillResignActive() {
    for (auto& service : _sdkClasses) {
        if (service->answers(LifecycleCall::WillResignActive)) service->applicationWillResignActive();
    }
}

void SDKWrapper::applicationDidEnterBackground() {
    for (auto& service : _sdkClasses) {
        if (service->answers(LifecycleCall::DidEnterBackground)) service->applicationDidEnterBackground();
    }
}

void SDKWrapper::applicationWillEnterForeground() {
    for (auto& service : _sdkClasses) {
        if (service->answers(LifecycleCall::WillEnterForeground)) service->applicationWillEnterForeground();
    }
}

void SDKWrapper::applicationWillTerminate() {
    for (auto& service : _sdkClasses) {
        if (service->answers(LifecycleCall::WillTerminate)) service->applicationWillTerminate();
    }
}

}  // namespace app
