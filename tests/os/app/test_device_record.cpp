#include "os/device/DeviceRecord.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace os = engine::os;

TEST(DeviceRecordTest, LanguagesComeFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{{"LANGUAGE", "zh_TW:en_US"}, {"LANG", "fr_FR.UTF-8"}}, {"zh-TW", "en-US"}},
        {{{"LANG", "nb_NO.UTF-8"}}, {"nb-NO"}},
        {{{"LC_ALL", "de_DE@euro"}, {"LANG", "fr_FR"}}, {"de-DE"}},
        {{{"LC_MESSAGES", "ja_JP.eucJP"}}, {"ja-JP"}},
        {{{"LANG", "C.UTF-8"}}, {"en"}},
        {{{"LANGUAGE", ":"}, {"LANG", "POSIX"}}, {"en"}},
        {{}, {"en"}},
    };
    for (const Case& c : cases) {
        auto lookup = [&c](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(os::languagesFromEnvironment(lookup), c.expected);
    }
}

TEST(DeviceRecordTest, OnlySchemeUrlsWithoutControlCharactersLookLikeUrls) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"https://example.com/a?b=c&d", true}, {"weixin://app/open", true}, {"mailto:a@b.c", true},
        {"x-my.app+v2:go", true},              {"--help", false},           {"/etc/passwd", false},
        {"https://a.b/\nrm -rf", false},       {"1http://a", false},        {":nothing", false},
        {"", false},                           {"ht tp://a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(os::looksLikeUrl(c.text), c.expected) << c.text;
}

TEST(DeviceRecordTest, ResetRestoresDefaultsAndReachabilityFactoryCanBeReplaced) {
    os::device().screenScale = 3.0f;
    os::device().batteryMonitoringEnabled = true;
    os::resetDevice();
    EXPECT_FLOAT_EQ(os::device().screenScale, 2.0f);
    EXPECT_FALSE(os::device().batteryMonitoringEnabled);
    EXPECT_FALSE(os::device().languages.empty());
    EXPECT_FALSE(os::device().machine.empty());

    os::setReachabilityFactory([](const void*, size_t) { return std::unique_ptr<os::ReachabilityTarget>(); });
    EXPECT_EQ(os::createReachabilityTarget("x", 16), nullptr);
    os::setReachabilityFactory(nullptr);
    unsigned char address[16] = {};
    auto target = os::createReachabilityTarget(address, sizeof(address));
    ASSERT_NE(target, nullptr);
    uint32_t flags = 0xffffffffu;
    EXPECT_TRUE(target->readFlags(&flags));
    EXPECT_TRUE(flags == 0 || flags == os::reachability::kReachable);
}
