#pragma once

#include <memory>
#include <string>
#include <vector>

#include "os/services/ServiceRegistry.h"

namespace app {

// The app's service classes: the classes named by "serviceClassPath" in the bundle's "project.json",
// instantiated through the service registry, and the lifecycle calls forwarded to each of them in
// that order (only the calls a service answers). One per process. Main thread only.
class SDKWrapper {
public:
    // The singleton; created once (from any thread), reading the bundle's "project.json" then.
    static SDKWrapper* getInstance();

    // Replaces the service objects with instances of the classes listed in the JSON file at `path`.
    // Each entry is a dotted path whose last component names the class. A missing or unreadable
    // file, bad JSON, a "serviceClassPath" that is not an array, an entry that is not text and a
    // class the registry does not know are each logged and skipped.
    void loadSDKClass(const std::string& path);

    void applicationDidFinishLaunching(const engine::os::Service::LaunchOptions& options);
    void applicationDidBecomeActive();
    void applicationWillResignActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void applicationWillTerminate();

    const std::vector<std::unique_ptr<engine::os::Service>>& sdkClasses() const { return _sdkClasses; }
    const std::string& name() const { return _name; }

    // The class name of a dotted path: the text after the last ".".
    static std::string classNameOf(const std::string& dottedPath);

private:
    SDKWrapper() = default;
    void initSDKWrapper();

    std::string _name;
    std::vector<std::unique_ptr<engine::os::Service>> _sdkClasses;
};

}  // namespace app
