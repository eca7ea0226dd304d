/*
 * Implements the main-thread notification registry and the application state machine that posts
 * through it. Observers sit in one vector in insertion order, each with an increasing id. post
 * takes a snapshot of the matching ids and looks each one up again before calling it, which lets
 * observers add or remove entries during delivery. PlatformApplication moves between states one
 * step at a time through Inactive, calling the delegate and then posting the matching notification
 * at each step.
 */
#include "os/notify/NotificationCenter.h"

#include <algorithm>

namespace engine {
namespace os {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // lives until the process ends
    return *center;
}

void NotificationCenter::addObserver(const void* owner, const std::string& name, Observer observer) {
    // Empty functions are ignored, so every entry holds something callable.
    if (!observer) return;
    // Ids only grow, so a later entry never reuses the id of a removed one during a post.
    _entries.push_back(Entry{_nextId++, owner, name, std::move(observer), nullptr});
}

void NotificationCenter::addObserver(const void* owner, const std::string& name, InfoObserver observer) {
    if (!observer) return;
    _entries.push_back(Entry{_nextId++, owner, name, nullptr, std::move(observer)});
}

void NotificationCenter::removeObserver(const void* owner) {
    _entries.erase(std::remove_if(_entries.begin(), _entries.end(),
                                  [owner](const Entry& entry) { return entry.owner == owner; }),
                   _entries.end());
}

bool NotificationCenter::isRegistered(uint64_t id) const {
    return std::any_of(_entries.begin(), _entries.end(), [id](const Entry& entry) { return entry.id == id; });
}

void NotificationCenter::post(const std::string& name, const ValueMap& userInfo) {
    // Observers may add or remove observers while they run: deliver from a snapshot of the ids.
    std::vector<uint64_t> ids;
    for (const Entry& entry : _entries) {
        if (entry.name == name) ids.push_back(entry.id);
    }
    // Observers added during this post are missing from the snapshot and first run at the next
    // post of the name.
    for (uint64_t id : ids) {
        // Looked up again because an earlier observer may have erased this entry or reallocated
        // the vector.
        auto it = std::find_if(_entries.begin(), _entries.end(), [id](const Entry& entry) { return entry.id == id; });
        if (it == _entries.end()) continue;
        // The entry may go away while it runs: call copies.
        if (it->infoObserver) {
            InfoObserver observer = it->infoObserver;
            observer(Notification{name, userInfo});  // a copy each: observers may keep it
        } else {
            Observer observer = it->observer;
            observer(name);
        }
    }
}

size_t NotificationCenter::observerCount(const std::string& name) const {
    return static_cast<size_t>(
        std::count_if(_entries.begin(), _entries.end(), [&name](const Entry& entry) { return entry.name == name; }));
}

PlatformApplication& PlatformApplication::shared() {
    static PlatformApplication* application = new PlatformApplication();  // lives until the process ends
    return *application;
}

void PlatformApplication::step(ApplicationState next) {
    // Any pair other than the four listed steps, including the same state twice, changes the state
    // and posts nothing.
    ApplicationState from = _state;
    _state = next;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    if (from == ApplicationState::Active && next == ApplicationState::Inactive) {
        if (_delegate) _delegate->applicationWillResignActive();
        center.post(notification::kWillResignActive);
    } else if (from == ApplicationState::Inactive && next == ApplicationState::Active) {
        if (_delegate) _delegate->applicationDidBecomeActive();
        center.post(notification::kDidBecomeActive);
    } else if (from == ApplicationState::Inactive && next == ApplicationState::Background) {
        if (_delegate) _delegate->applicationDidEnterBackground();
        center.post(notification::kDidEnterBackground);
    } else if (from == ApplicationState::Background && next == ApplicationState::Inactive) {
        if (_delegate) _delegate->applicationWillEnterForeground();
        center.post(notification::kWillEnterForeground);
    }
}

void PlatformApplication::transitionTo(ApplicationState state) {
    // Example: from Active to Background, it steps to Inactive ("will resign active"), then to
    // Background ("did enter background"); asking for the current state posts nothing.
    while (_state != state) {
        if (_state == ApplicationState::Inactive) {
            step(state);
        } else {
            step(ApplicationState::Inactive);  // active and background both pass through inactive
        }
    }
}

void PlatformApplication::terminate() {
    // The state is left as it was.
    if (_delegate) _delegate->applicationWillTerminate();
    NotificationCenter::defaultCenter().post(notification::kWillTerminate);
}

bool PlatformApplication::openURL(const std::string& url, const std::string& sourceApplication) {
    // Without a delegate the URL counts as unhandled; only the options form of the delegate call
    // is used.
    if (!_delegate) return false;
    OpenURLOptions options;
    options.sourceApplication = sourceApplication;
    return _delegate->applicationOpenURL(url, options);
}

}  // namespace os
}  // namespace engine
