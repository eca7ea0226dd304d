#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/Value.h"

namespace engine {
namespace os {

// Names of the platform notifications the host and its tests post.
namespace notification {
constexpr const char* kDidBecomeActive = "UIApplicationDidBecomeActiveNotification";
constexpr const char* kWillResignActive = "UIApplicationWillResignActiveNotification";
constexpr const char* kDidEnterBackground = "UIApplicationDidEnterBackgroundNotification";
constexpr const char* kWillEnterForeground = "UIApplicationWillEnterForegroundNotification";
constexpr const char* kWillTerminate = "UIApplicationWillTerminateNotification";
constexpr const char* kStatusBarOrientationDidChange = "UIApplicationDidChangeStatusBarOrientationNotification";
constexpr const char* kDeviceOrientationDidChange = "UIDeviceOrientationDidChangeNotification";
}  // namespace notification

// A posted notification: its name and the record that came with it (empty when none did).
struct Notification {
    std::string name;
    ValueMap userInfo;
};

// Named notifications delivered synchronously, on the posting thread, to the observers of that name
// in the order they were added. Observers are identified by an owner pointer. An observer removed
// while a notification is being delivered is not called afterwards. An observer either takes the
// name alone or the whole notification with its user info. Main thread only.
class NotificationCenter {
public:
    using Observer = std::function<void(const std::string& name)>;
    using InfoObserver = std::function<void(const Notification& notification)>;

    static NotificationCenter& defaultCenter();

    void addObserver(const void* owner, const std::string& name, Observer observer);
    void addObserver(const void* owner, const std::string& name, InfoObserver observer);
    // Removes every observer the owner added.
    void removeObserver(const void* owner);
    void post(const std::string& name, const ValueMap& userInfo = ValueMap());

    size_t observerCount(const std::string& name) const;

private:
    struct Entry {
        uint64_t id;
        const void* owner;
        std::string name;
        Observer observer;
        InfoObserver infoObserver;
    };
    bool isRegistered(uint64_t id) const;

    std::vector<Entry> _entries;
    uint64_t _nextId = 1;
};

// The application's state as the platform reports it.
enum class ApplicationState { Active, Inactive, Background };

// What comes with a re-entry URL: the application that opened it.
struct OpenURLOptions {
    std::string sourceApplication;  // its bundle identifier; empty when the platform names none
};

// What the platform tells the application delegate, before it posts the matching notification.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // Another app opened this one with a URL of its scheme; true when the URL was handled.
    virtual bool applicationOpenURL(const std::string& url, const OpenURLOptions& options) { return false; }
    // The older form of the same, which platforms of earlier versions call.
    virtual bool applicationOpenURL(const std::string& url, const std::string& sourceApplication,
                                    const std::string& annotation) {
        return false;
    }
    virtual void applicationWillResignActive() {}
    virtual void applicationDidBecomeActive() {}
    virtual void applicationDidEnterBackground() {}
    virtual void applicationWillEnterForeground() {}
    virtual void applicationWillTerminate() {}
};

// The platform application object: its state, its delegate, and the transitions between states.
// Each step of a transition first calls the delegate, then posts the notification, as the phone
// does: active -> inactive is "will resign active", inactive -> background "did enter
// background", background -> inactive "will enter foreground", inactive -> active "did become
// active". A jump (active -> background) takes every step in between.
class PlatformApplication {
public:
    static PlatformApplication& shared();

    ApplicationState state() const { return _state; }
    void setDelegate(ApplicationDelegate* delegate) { _delegate = delegate; }
    ApplicationDelegate* delegate() const { return _delegate; }

    // Moves to `state`, step by step.
    void transitionTo(ApplicationState state);
    // Tells the delegate, then posts "will terminate".
    void terminate();
    // Hands a re-entry URL and the application that opened it to the delegate; its answer.
    bool openURL(const std::string& url, const std::string& sourceApplication);
    // Sets the state without telling anyone (start-up and tests).
    void resetState(ApplicationState state) { _state = state; }

private:
    void step(ApplicationState next);

    ApplicationState _state = ApplicationState::Inactive;
    ApplicationDelegate* _delegate = nullptr;
};

}  // namespace os
}  // namespace engine
