/*
 * Tests the shared AudioSession: the results of its category and activation requests, and the
 * interruption notifications it posts through the default NotificationCenter.
 */
#include "os/audio/AudioSession.h"

#include <gtest/gtest.h>

#include <vector>

#include "os/notify/NotificationCenter.h"

namespace os = engine::os;

TEST(AudioSessionTest, RequestsSucceedUntilTheTestSwitchMakesThemFail) {
    os::AudioSession& session = os::AudioSession::shared();
    // The session is shared, so reset clears state left by other tests.
    session.reset();
    EXPECT_TRUE(session.setCategory(os::audio_category::kAmbient));
    EXPECT_TRUE(session.setActive(true));
    EXPECT_EQ(session.activationCount(), 1);
    session.setRequestsFail(true);
    // A refused request changes nothing: the ambient category and the active state from before
    // stay in place.
    EXPECT_FALSE(session.setCategory(os::audio_category::kPlayback));
    EXPECT_FALSE(session.setActive(false));
    EXPECT_EQ(session.category(), os::audio_category::kAmbient);
    EXPECT_TRUE(session.isActive());
    session.reset();
    EXPECT_TRUE(session.category().empty());
}

TEST(AudioSessionTest, InterruptionsArePostedWithTheirTypeAsUserInfo) {
    std::vector<int> types;
    // The address of `owner` only identifies the observer so it can be removed afterwards.
    int owner = 0;
    os::NotificationCenter& center = os::NotificationCenter::defaultCenter();
    center.addObserver(&owner, os::notification::kAudioSessionInterruption, [&](const os::Notification& note) {
        types.push_back(note.userInfo.at(os::kAudioSessionInterruptionTypeKey).asInt());
    });
    os::AudioSession::shared().postInterruption(os::AudioSessionInterruptionType::Began);
    os::AudioSession::shared().postInterruption(os::AudioSessionInterruptionType::Ended);
    // 7 is not a named interruption type, yet the test expects it posted unchanged, just as Began
    // and Ended arrive as 1 and 0.
    os::AudioSession::shared().postInterruption(7);
    center.removeObserver(&owner);
    EXPECT_EQ(types, (std::vector<int>{1, 0, 7}));
}
