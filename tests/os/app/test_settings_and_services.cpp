/*
 * Tests three host services. SettingsFile reads key = value lines into a caller's map, and leaves
 * the map as it was when a file is missing, malformed, too big or not a regular file.
 * ServiceRegistry builds Service objects from factories registered under a class name.
 * SocialService routes calls through a shared instance that a test swaps for
 * RecordingSocialService and then resets to nullptr.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "os/services/ServiceRegistry.h"
#include "os/settings/SettingsFile.h"
#include "os/social/SocialService.h"

namespace os = engine::os;

namespace {
// mkstemp makes a unique file and opens it. The descriptor is closed and the text is written again
// by name through an ofstream. A failed mkstemp is recorded as a test failure, but the template
// path is still returned.
std::string writeTemp(const std::string& text) {
    char path[] = "/tmp/gamehost_settings_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << text;
    return path;
}
}  // namespace

TEST(SettingsFileTest, ReadsKeyValueLinesAndReportsBadOnesWithoutTouchingValues) {
    // The text covers a comment line, spaces trimmed around key and value, an '=' kept inside a
    // value ("abc = d"), an empty value, and a repeated key where the later line wins ("two").
    std::string path = writeTemp("# keys\n  script_key = abc = d \n\nmap_key=\nshare_key= one\nshare_key = two\n");
    // "other" is not in the file but survives, so load merges into the map rather than replacing
    // it.
    std::map<std::string, std::string> values{{"other", "kept"}};
    std::string error;
    EXPECT_EQ(os::SettingsFile::load(path, &values, &error), os::SettingsFile::Status::Loaded);
    EXPECT_EQ(values, (std::map<std::string, std::string>{
                          {"other", "kept"}, {"script_key", "abc = d"}, {"map_key", ""}, {"share_key", "two"}}));
    std::remove(path.c_str());

    // A line without '=' and a line with an empty key are both Malformed, and the error names a
    // line. In the first text, "a = 1" parses before the bad line, yet the map keeps its single
    // entry, so nothing is applied unless the whole file parses.
    for (const char* text : {"a = 1\njust words\n", "= value\n"}) {
        path = writeTemp(text);
        std::map<std::string, std::string> untouched{{"x", "y"}};
        EXPECT_EQ(os::SettingsFile::load(path, &untouched, &error), os::SettingsFile::Status::Malformed);
        EXPECT_NE(error.find("line"), std::string::npos);
        EXPECT_EQ(untouched.size(), 1u);
        std::remove(path.c_str());
    }
    // A path that does not exist reports Missing, distinct from Unreadable.
    EXPECT_EQ(os::SettingsFile::load("/nonexistent/dir/settings.conf", &values, &error),
              os::SettingsFile::Status::Missing);
}

TEST(SettingsFileTest, RefusesWhatCannotBeASettingsFileWithoutReadingItWhole) {
    // One byte more than kMaxBytes, so only the size can be the reason for refusal.
    const std::string big = writeTemp(std::string(os::SettingsFile::kMaxBytes + 1, '#'));
    const std::string folder = ::testing::TempDir() + "settings-folder-XXXXXX";
    std::vector<char> name(folder.begin(), folder.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    const struct {
        std::string path;
        const char* why;
    } rows[] = {
        {"/dev/zero", "longer than 1 MiB"},  // endless: stops at the bound instead of growing the host
        {big, "longer than 1 MiB"},
        {name.data(), "a directory"},
    };
    for (const auto& row : rows) {
        std::map<std::string, std::string> values{{"x", "y"}};
        std::string error;
        EXPECT_EQ(os::SettingsFile::load(row.path, &values, &error), os::SettingsFile::Status::Unreadable) << row.path;
        // The error quotes the path and the reason in one fixed form.
        EXPECT_EQ(error, "cannot read " + row.path + ": " + row.why);
        EXPECT_EQ(values.size(), 1u);
    }
    std::remove(big.c_str());
    rmdir(name.data());
}

TEST(SettingsFileTest, TellsWhetherOthersCanReadTheFile) {
    std::string path = writeTemp("a = 1\n");
    // 0600 gives no read bit to group or others; 0644 gives others read access, which flips the
    // answer.
    chmod(path.c_str(), 0600);
    EXPECT_FALSE(os::SettingsFile::readableByOthers(path));
    chmod(path.c_str(), 0644);
    EXPECT_TRUE(os::SettingsFile::readableByOthers(path));
    std::remove(path.c_str());
}

namespace {
struct Probe : os::Service {
    // answers returns a bitmask of LifecycleCall flags. Asking about one flag tests whether its
    // bit is in that mask, so WillResignActive, which is not included, reads false.
    unsigned answers() const override { return os::LifecycleCall::DidBecomeActive | os::LifecycleCall::WillTerminate; }
};
}  // namespace

TEST(ServiceRegistryTest, CreatesRegisteredClassesByName) {
    os::ServiceRegistry registry;
    registry.registerClass("Probe", [] { return std::make_unique<Probe>(); });
    EXPECT_TRUE(registry.hasClass("Probe"));
    auto service = registry.create("Probe");
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->answers(os::LifecycleCall::DidBecomeActive));
    EXPECT_FALSE(service->answers(os::LifecycleCall::WillResignActive));
    // A name that was never registered yields nullptr rather than throwing.
    EXPECT_EQ(registry.create("Missing"), nullptr);
    registry.unregisterClass("Probe");
    // After unregisterClass the same name yields nullptr, so the factory is really gone.
    EXPECT_EQ(registry.create("Probe"), nullptr);
}

TEST(SocialServiceTest, DoubleRecordsKeysAndCompletesRequestsInOrder) {
    os::RecordingSocialService service;
    // shared() returns whatever setShared installed, so every call below lands in the recording
    // service.
    os::SocialService::setShared(&service);
    os::SocialService& shared = os::SocialService::shared();
    shared.setAppKey("key");
    shared.registerPlatform(os::SocialService::kPlatformWeChat, "id1", "secret1", "https://r");
    // Registering the same platform a second time replaces the first values: one registration
    // remains, holding the second set.
    shared.registerPlatform(os::SocialService::kPlatformWeChat, "id2", "secret2", "https://r2");
    std::vector<std::string> answers;
    shared.getUserInfo(1, nullptr, [&](const os::SocialService::UserInfo& info, const std::string& error) {
        answers.push_back(error.empty() ? info.uid : "error:" + error);
    });
    shared.getUserInfo(1, nullptr, [&](const os::SocialService::UserInfo&, const std::string& error) {
        answers.push_back("error:" + error);
    });
    EXPECT_EQ(service.pendingRequests(), 2u);
    os::SocialService::UserInfo info;
    info.uid = "union";
    // completeNext answers the oldest pending request first. The second call passes an error that
    // the callback sees, and the third finds nothing left and returns false.
    EXPECT_TRUE(service.completeNext(info));
    EXPECT_TRUE(service.completeNext(info, "denied"));
    EXPECT_FALSE(service.completeNext(info));
    EXPECT_EQ(answers, (std::vector<std::string>{"union", "error:denied"}));
    EXPECT_EQ(service.registrations.size(), 1u);
    EXPECT_EQ(service.registrations[1].appSecret, "secret2");
    EXPECT_EQ(service.calls.front(), "setAppKey");
    os::SocialService::setShared(nullptr);

    bool failed = false;
    // With no shared service installed, shared() still answers: the test expects getUserInfo to
    // report a non-empty error to the callback.
    os::SocialService::shared().getUserInfo(1, nullptr, [&](const os::SocialService::UserInfo&, const std::string& error) {
        failed = !error.empty();
    });
    EXPECT_TRUE(failed);
}
