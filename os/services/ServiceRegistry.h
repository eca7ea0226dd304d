#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "os/services/ClassMethod.h"

namespace engine {
namespace os {

// The application lifecycle calls a service object may answer.
enum class LifecycleCall : unsigned {
    DidFinishLaunching = 1u << 0,
    DidBecomeActive = 1u << 1,
    WillResignActive = 1u << 2,
    DidEnterBackground = 1u << 3,
    WillEnterForeground = 1u << 4,
    WillTerminate = 1u << 5,
};

inline unsigned operator|(LifecycleCall a, LifecycleCall b) { return static_cast<unsigned>(a) | static_cast<unsigned>(b); }
inline unsigned operator|(unsigned a, LifecycleCall b) { return a | static_cast<unsigned>(b); }

// A service class of the app, instantiated by name from "project.json". It declares which lifecycle
// calls it answers; only those are sent to it.
class Service {
public:
    using LaunchOptions = std::map<std::string, std::string>;

    virtual ~Service() = default;
    // The LifecycleCall bits this service answers.
    virtual unsigned answers() const = 0;
    bool answers(LifecycleCall call) const { return (answers() & static_cast<unsigned>(call)) != 0; }

    virtual void applicationDidFinishLaunching(const LaunchOptions& options) {}
    virtual void applicationDidBecomeActive() {}
    virtual void applicationWillResignActive() {}
    virtual void applicationDidEnterBackground() {}
    virtual void applicationWillEnterForeground() {}
    virtual void applicationWillTerminate() {}
};

// The class lookup by name that stands in for the platform's: a table of classes, each with a
// factory of service instances and the class methods scripts may reach through the reflection
// bridge. Only what is registered here exists. Main thread only.
class ServiceRegistry {
public:
    using Factory = std::function<std::unique_ptr<Service>()>;

    struct ClassEntry {
        Factory factory;
        std::unordered_map<std::string, ClassMethod> methods;  // by selector ("initSDK:weiXinSecret:")
    };

    static ServiceRegistry& shared();

    // Adds or replaces the service factory of the class `name`.
    void registerClass(const std::string& name, Factory factory);
    // Adds or replaces the class method `selector` of the class `name`.
    void registerClassMethod(const std::string& name, const std::string& selector, ClassMethod method);
    // Removes the class with its factory and methods.
    void unregisterClass(const std::string& name);
    bool hasClass(const std::string& name) const;
    // The class, or null when none of that name exists.
    const ClassEntry* findClass(const std::string& name) const;
    // The class method, or null when the class has none of that selector.
    static const ClassMethod* findClassMethod(const ClassEntry& cls, const std::string& selector);
    // A new instance of the class, or null when no such class exists (or its factory gives none).
    std::unique_ptr<Service> create(const std::string& name) const;
    // Changes with every registration or removal: what was looked up before may have gone.
    uint64_t generation() const { return _generation; }

private:
    std::unordered_map<std::string, ClassEntry> _classes;
    uint64_t _generation = 0;
};

}  // namespace os
}  // namespace engine
