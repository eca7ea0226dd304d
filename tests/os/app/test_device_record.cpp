/*
 * Tests the device record's helpers: language lists built from locale variables handed in through
 * a lookup function, the URL-shape check, resetting the shared device record, swapping the
 * reachability factory, and the battery level read from a power-supply folder. Each battery case
 * builds its own temporary folder through PowerSupplyFolder, so the reader is given a directory
 * path instead of a fixed system one.
 */
#include "os/device/DeviceRecord.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/os/app/PowerSupplyFolder.h"

namespace os = engine::os;

TEST(DeviceRecordTest, LanguagesComeFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> expected;
    };
    // LANGUAGE, a colon list, wins over LANG, and LC_ALL wins over LANG. Underscores become
    // hyphens, and anything after '.' or '@' is dropped, so "de_DE@euro" gives "de-DE". C, POSIX
    // and an empty environment all give "en".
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
        // Stands in for getenv. An absent name returns nullptr, and the returned pointer points
        // into c.env, so it stays valid for the call at 77.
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
    // resetDevice puts the fields changed above back to their defaults and fills languages and
    // machine, so later code starts from a known record.
    os::resetDevice();
    EXPECT_FLOAT_EQ(os::device().screenScale, 2.0f);
    EXPECT_FALSE(os::device().batteryMonitoringEnabled);
    EXPECT_FALSE(os::device().languages.empty());
    EXPECT_FALSE(os::device().machine.empty());

    // A factory that returns no target makes createReachabilityTarget return nullptr. Passing
    // nullptr at 106 brings back the built-in factory.
    os::setReachabilityFactory([](const void*, size_t) { return std::unique_ptr<os::ReachabilityTarget>(); });
    EXPECT_EQ(os::createReachabilityTarget("x", 16), nullptr);
    os::setReachabilityFactory(nullptr);
    unsigned char address[16] = {};
    auto target = os::createReachabilityTarget(address, sizeof(address));
    ASSERT_NE(target, nullptr);
    // Starting from all bits set shows that readFlags wrote the value; either 0 or kReachable is
    // accepted.
    uint32_t flags = 0xffffffffu;
    EXPECT_TRUE(target->readFlags(&flags));
    EXPECT_TRUE(flags == 0 || flags == os::reachability::kReachable);
}

TEST(DeviceRecordTest, TheBatteryLevelIsTheSystemBatteriesOfThePowerSupplyFolder) {
    const std::string big(4096, '7');
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        float expected;
    };
    // energy_now over energy_full is used before capacity: 37500000 / 100000000 = 0.375 even
    // though capacity says 90. Charge gives 1200 / 4800 = 0.25. Several batteries are summed
    // rather than averaged: (10 + 60) / (20 + 60) = 0.875, where the mean of 0.5 and 1 would be
    // 0.75. Ratios clamp to 1, and a full value of 0 falls back to capacity (40 gives 0.4).
    // Non-numbers, huge attributes, and absent or device-scoped batteries give -1.
    const Case cases[] = {
        {"no battery (a desktop on mains)", {{"AC/type", "Mains\n"}, {"AC/online", "1\n"}}, -1.0f},
        {"energy left over full", {{"AC/type", "Mains\n"}, {"BAT0/type", "Battery\n"}, {"BAT0/energy_now", "37500000\n"},
                                   {"BAT0/energy_full", "100000000\n"}, {"BAT0/capacity", "90\n"}}, 0.375f},
        {"charge left over full", {{"BAT0/type", "Battery\n"}, {"BAT0/charge_now", "1200\n"}, {"BAT0/charge_full", "4800\n"}},
         0.25f},
        {"the capacity alone", {{"BAT1/type", "Battery\n"}, {"BAT1/capacity", "57\n"}}, 0.57f},
        {"two batteries by their energy", {{"BAT0/type", "Battery\n"}, {"BAT0/energy_now", "10\n"}, {"BAT0/energy_full", "20\n"},
                                           {"BAT1/type", "Battery\n"}, {"BAT1/energy_now", "60\n"}, {"BAT1/energy_full", "60\n"}},
         0.875f},
        {"a mouse's battery is no system battery", {{"hidpp_battery_0/type", "Battery\n"}, {"hidpp_battery_0/scope", "Device\n"},
                                                    {"hidpp_battery_0/capacity", "5\n"}}, -1.0f},
        {"an absent battery", {{"BAT0/type", "Battery\n"}, {"BAT0/present", "0\n"}, {"BAT0/capacity", "50\n"}}, -1.0f},
        {"more than full is full", {{"BAT0/type", "Battery\n"}, {"BAT0/energy_now", "105\n"}, {"BAT0/energy_full", "100\n"}}, 1.0f},
        {"a full energy of 0 falls to the capacity", {{"BAT0/type", "Battery\n"}, {"BAT0/energy_now", "5\n"},
                                                      {"BAT0/energy_full", "0\n"}, {"BAT0/capacity", "40\n"}}, 0.4f},
        {"values that are no numbers", {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "-5\n"}, {"BAT0/energy_now", "x\n"},
                                        {"BAT0/energy_full", "\n"}}, -1.0f},
        {"a huge attribute is no number", {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", big}}, -1.0f},
    };
    for (const Case& c : cases) {
        devicetest::PowerSupplyFolder folder(c.files);
        ASSERT_FALSE(folder.path().empty());
        EXPECT_FLOAT_EQ(os::readBatteryLevel(folder.path()), c.expected) << c.what;
    }
    // A folder that does not exist reads as no battery, -1.
    EXPECT_FLOAT_EQ(os::readBatteryLevel("/nonexistent/power_supply"), -1.0f);
}
