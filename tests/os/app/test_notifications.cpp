/*
 * Tests NotificationCenter, which delivers to observers registered by owner pointer and name, with
 * callbacks that take either the name or a Notification carrying userInfo. Also tests
 * PlatformApplication's state transitions, which call the delegate and then post the matching
 * notification on the default center. The application and the default center are shared, so the
 * lifecycle test sets a known state first and removes its observer and delegate at the end.
 */
#include "os/notify/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace os = engine::os;

TEST(NotificationCenterTest, DeliversInOrderAndSkipsObserversRemovedMeanwhile) {
    os::NotificationCenter center;
    std::vector<std::string> calls;
    int ownerA = 0, ownerB = 0, ownerC = 0;
    // Observers of a name run in the order they were added. Removing B from inside A's callback
    // keeps B from running in the same post.
    center.addObserver(&ownerA, "ping", [&](const std::string&) {
        calls.push_back("a");
        center.removeObserver(&ownerB);
    });
    center.addObserver(&ownerB, "ping", [&](const std::string&) { calls.push_back("b"); });
    // The callback receives the posted name, giving "c:ping"; the same owner's "other" observer is
    // not called by this post.
    center.addObserver(&ownerC, "ping", [&](const std::string& name) { calls.push_back("c:" + name); });
    center.addObserver(&ownerC, "other", [&](const std::string&) { calls.push_back("other"); });
    center.post("ping");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c:ping"}));
    // Removing by owner drops all of that owner's registrations, whatever their names.
    center.removeObserver(&ownerC);
    EXPECT_EQ(center.observerCount("other"), 0u);
}

TEST(NotificationCenterTest, UserInfoReachesObserversThatTakeIt) {
    os::NotificationCenter center;
    std::vector<std::string> calls;
    int owner = 0;
    center.addObserver(&owner, "info", [&](const std::string& name) { calls.push_back("plain:" + name); });
    // Both callback forms can share an owner and name and run in the order added; only this form
    // sees userInfo.
    center.addObserver(&owner, "info", [&](const os::Notification& note) {
        auto it = note.userInfo.find("type");
        calls.push_back(note.name + ":" + (it == note.userInfo.end() ? std::string("none") : it->second.asString()));
    });
    engine::ValueMap info;
    info["type"] = engine::Value(1);
    center.post("info", info);
    // A post without info gives an empty userInfo, so "type" is missing and "none" is logged. In
    // the first post, Value(1) read as a string gave "1".
    center.post("info");
    EXPECT_EQ(calls, (std::vector<std::string>{"plain:info", "info:1", "plain:info", "info:none"}));
}

namespace {
struct Recorder : os::ApplicationDelegate {
    std::vector<std::string>* log;
    void applicationWillResignActive() override { log->push_back("delegate:resign"); }
    void applicationDidBecomeActive() override { log->push_back("delegate:active"); }
    void applicationDidEnterBackground() override { log->push_back("delegate:background"); }
    void applicationWillEnterForeground() override { log->push_back("delegate:foreground"); }
    void applicationWillTerminate() override { log->push_back("delegate:terminate"); }
};
}  // namespace

TEST(PlatformApplicationTest, TransitionsStepThroughInactiveAndTellTheDelegateFirst) {
    std::vector<std::string> log;
    Recorder delegate;
    // log must be set before any transition, because every override writes through it.
    delegate.log = &log;
    os::PlatformApplication& app = os::PlatformApplication::shared();
    // Setting the shared application to Inactive gives a known starting state, whatever earlier
    // tests left.
    app.resetState(os::ApplicationState::Inactive);
    app.setDelegate(&delegate);
    os::NotificationCenter& center = os::NotificationCenter::defaultCenter();
    int owner = 0;
    for (const char* name : {os::notification::kWillResignActive, os::notification::kDidBecomeActive,
                             os::notification::kDidEnterBackground, os::notification::kWillEnterForeground,
                             os::notification::kWillTerminate}) {
        center.addObserver(&owner, name, [&](const std::string& n) { log.push_back(n); });
    }

    app.transitionTo(os::ApplicationState::Active);
    // Going from Active to Background passes through Inactive, so resign and then background are
    // logged. Going back to Active logs foreground and then active.
    app.transitionTo(os::ApplicationState::Background);
    app.transitionTo(os::ApplicationState::Active);
    app.terminate();
    // terminate calls the delegate and posts kWillTerminate, but the state stays Active.
    EXPECT_EQ(app.state(), os::ApplicationState::Active);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "delegate:active", os::notification::kDidBecomeActive,
                       "delegate:resign", os::notification::kWillResignActive,
                       "delegate:background", os::notification::kDidEnterBackground,
                       "delegate:foreground", os::notification::kWillEnterForeground,
                       "delegate:active", os::notification::kDidBecomeActive,
                       "delegate:terminate", os::notification::kWillTerminate}));
    // Both are cleared because the center and the application outlive this test, and the lambdas
    // capture its locals.
    center.removeObserver(&owner);
    app.setDelegate(nullptr);
}
