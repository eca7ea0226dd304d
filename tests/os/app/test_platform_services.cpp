// The platform layers under the app's services: platform objects and class-method signatures, the
// window list that finds the view controller to present from, alerts and strings, user defaults.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/defaults/UserDefaults.h"
#include "os/desktop/DesktopServices.h"
#include "os/device/DeviceRecord.h"
#include "os/services/ClassMethod.h"
#include "os/ui/UserInterface.h"

namespace eos = engine::os;
using eos::PlatformObject;

TEST(PlatformObjectTest, JsonKeepsOrderAndDescriptionsFollowThePlatformLayout) {
    PlatformObject o;
    // Keys come back in document order, not sorted. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so reading it back exactly shows that whole numbers keep their integer value.
    ASSERT_TRUE(PlatformObject::fromJSON(R"({"z":1,"a":[true,2.5,"t",null],"m":{"k":"v"},"big":9007199254740993})", &o));
    ASSERT_TRUE(o.isDictionary());
    std::vector<std::string> keys;
    for (const auto& e : o.entries()) keys.push_back(e.first);
    EXPECT_THAT(keys, testing::ElementsAre("z", "a", "m", "big"));
    // A whole JSON number is encoded "q", and true is encoded "B".
    EXPECT_EQ(o.objectForKey("z")->encoding(), "q");
    EXPECT_EQ(o.objectForKey("big")->longLongValue(), 9007199254740993LL);
    EXPECT_EQ(o.objectForKey("a")->elements()[0].encoding(), "B");
    // description indents by four spaces and ends dictionary entries with ';'. It prints true as
    // 1, strings unquoted, and null as (null).
    EXPECT_EQ(o.description(), "{\n    z = 1;\n    a = (\n        1,\n        2.5,\n        t,\n        (null)\n    );\n"
                               "    m = {\n        k = v;\n    };\n    big = 9007199254740993;\n}");
    EXPECT_FALSE(PlatformObject::fromJSON("{\"unterminated\":", &o));

    // intValue as the platform reads texts and numbers.
    EXPECT_EQ(PlatformObject::string("  12abc").intValue(), 12);
    // Parsing skips leading spaces and stops at the first non-digit, so "  12abc" gives 12. Text
    // without a number gives 0, a value past the int range clamps to INT32_MAX, a real is
    // truncated toward zero (-2.9 gives -2), and a nil object gives 0.
    EXPECT_EQ(PlatformObject::string("x").intValue(), 0);
    EXPECT_EQ(PlatformObject::string("99999999999").intValue(), INT32_MAX);
    EXPECT_EQ(PlatformObject::number(-2.9).intValue(), -2);
    EXPECT_EQ(PlatformObject().intValue(), 0);
}

// Replies nested deeper than objects may be are refused with a log line instead of overflowing the
// stack, whether the nesting closes or not; nesting up to the limit is read whole.
TEST(PlatformObjectTest, JsonNestedBeyondTheLimitIsRefused) {
    const size_t limit = PlatformObject::kMaxJsonNesting;
    // arrays gives levels opening brackets, closed or not. objects wraps {"k": levels times around
    // 1, so each level adds one container.
    auto arrays = [](size_t levels, bool closed) {
        return std::string(levels, '[') + (closed ? std::string(levels, ']') : std::string());
    };
    auto objects = [](size_t levels) {
        std::string text;
        for (size_t i = 0; i < levels; ++i) text += "{\"k\":";
        return text + "1" + std::string(levels, '}');
    };
    struct Case {
        const char* what;
        std::string json;
        bool ok;
        bool logged;
    };
    // The unclosed case still fails, but without the nesting message.
    const Case cases[] = {
        {"arrays at the limit", arrays(limit, true), true, false},
        {"objects at the limit", objects(limit), true, false},
        {"arrays one level beyond", arrays(limit + 1, true), false, true},
        {"objects one level beyond", objects(limit + 1), false, true},
        {"200000 arrays", arrays(200000, true), false, true},
        {"200000 objects", objects(200000), false, true},
        {"200000 arrays, unclosed", arrays(200000, false), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from a known string checks that a failed parse leaves the output as it was.
        PlatformObject o = PlatformObject::string("untouched");
        testing::internal::CaptureStdout();
        const bool ok = PlatformObject::fromJSON(c.json, &o);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(log.find("nested deeper than " + std::to_string(limit) + " levels") != std::string::npos, c.logged)
            << log.substr(0, 200);
        if (!c.ok) {
            EXPECT_EQ(o.text(), "untouched");
            continue;
        }
        size_t depth = 0;
        // Follows the first element or entry downward. For arrays, every level counts, including
        // the empty innermost one; for dictionaries, the walk stops at the number 1. Both
        // therefore reach limit.
        for (const PlatformObject* p = &o; p;) {
            if (p->isArray()) {
                p = p->elements().empty() ? nullptr : &p->elements().front();
            } else if (p->isDictionary()) {
                p = p->entries().empty() ? nullptr : &p->entries().front().second;
            } else {
                break;
            }
            ++depth;
        }
        EXPECT_EQ(depth, limit);
    }
}

TEST(ClassMethodTest, SignaturesAreDeducedFromTheCppFunction) {
    struct Record {
        int a, b;
    };
    // Lists the argument types, then the return type and its length in bytes.
    auto signature = [](const eos::ClassMethod& m) {
        std::string text;
        for (const auto& t : m.signature().argumentTypes) text += t + " ";
        return text + "-> " + m.signature().returnType + " " + std::to_string(m.signature().returnLength);
    };
    // Every signature starts with "@ :" before the C++ parameters. The unary + turns each
    // captureless lambda into a function pointer. Each fixed-width type maps to one letter, and a
    // void return has length 0.
    EXPECT_EQ(signature(eos::ClassMethod::of(+[](int8_t, uint16_t, int64_t, uint64_t, float, bool) {})),
              "@ : c S q Q f B -> v 0");
    // std::string and PlatformObject both map to "@", and a double return is "d" with 8 bytes.
    EXPECT_EQ(signature(eos::ClassMethod::of(+[](const std::string&, PlatformObject) { return 1.0; })),
              "@ : @ @ -> d 8");
    // const char* maps to "*", and an unnamed struct maps to "{?}" with its size: 8 for two ints.
    EXPECT_EQ(signature(eos::ClassMethod::of(+[](const char*) { return Record{1, 2}; })), "@ : * -> {?} 8");
    EXPECT_EQ(signature(eos::ClassMethod::of(+[] { return PlatformObject(); })), "@ : -> @ " +
                                                                                      std::to_string(sizeof(PlatformObject)));
    // Arguments are read as the parameter types, results stored by theirs.
    eos::ClassMethod add = eos::ClassMethod::of(+[](int32_t a, double b) { return a + b; });
    eos::Invocation invocation;
    // Signed 2 is read as int32_t and real 0.5 as double; the sum 2.5 is a double, so it is stored
    // as a Real result.
    invocation.arguments = {eos::ArgumentValue::ofSigned(2), eos::ArgumentValue::ofReal(0.5)};
    add.invoke(invocation);
    EXPECT_EQ(invocation.result.kind, eos::ArgumentValue::Kind::Real);
    EXPECT_EQ(invocation.result.realValue, 2.5);
}

TEST(WindowsTest, ThePresentingControllerComesFromTheKeyOrFirstNormalWindow) {
    // Windows is shared. Each makeKey both registers the window and makes it key, which is why the
    // alert window can find a, which was made key earlier, at 523.
    eos::ui::Windows& windows = eos::ui::Windows::shared();
    int rootA = 0, rootB = 0, subviewB = 0;
    // The fields are the level, the root controller, and the first subview's controller, which may
    // be null.
    eos::ui::Window a{eos::ui::kWindowLevelNormal, &rootA, nullptr};
    eos::ui::Window b{eos::ui::kWindowLevelNormal, &rootB, &subviewB};
    eos::ui::Window alert{eos::ui::kWindowLevelAlert, &rootA, nullptr};
    EXPECT_EQ(windows.currentViewController(), nullptr);
    windows.makeKey(&a);
    EXPECT_EQ(windows.currentViewController(), &rootA);
    windows.makeKey(&b);
    EXPECT_EQ(windows.currentViewController(), &subviewB);  // the first subview's controller first
    windows.makeKey(&alert);
    EXPECT_EQ(windows.currentViewController(), &rootA);  // the first window of normal level
    windows.remove(&a);
    windows.remove(&b);
    EXPECT_EQ(windows.currentViewController(), &rootA);  // none is normal: the key window itself
    windows.remove(&alert);
    // Once the last window is removed, no controller is left to present from.
    EXPECT_EQ(windows.currentViewController(), nullptr);
}

TEST(UserInterfaceTest, AlertsAreRecordedAndStringsComeFromTheTableOrTheKey) {
    // shownAlerts is shared across tests, so it is cleared both before and after.
    eos::ui::shownAlerts().clear();
    testing::internal::CaptureStdout();
    // The log line quotes the title and message and lists the buttons in brackets, separated by
    // commas.
    eos::ui::showAlert(eos::ui::Alert{"t", "m", {"OK", "Cancel"}, nullptr, nullptr});
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("alert: \"t\" \"m\" [OK, Cancel]"));
    ASSERT_EQ(eos::ui::shownAlerts().size(), 1u);
    // A key missing from the table comes back unchanged. setLocalizedStrings replaces the table,
    // and {} at 541 empties it again for later tests.
    EXPECT_EQ(eos::ui::localizedString("确定"), "确定");
    eos::ui::setLocalizedStrings({{"确定", "OK"}});
    EXPECT_EQ(eos::ui::localizedString("确定"), "OK");
    EXPECT_EQ(eos::ui::localizedString("other"), "other");
    eos::ui::setLocalizedStrings({});
    eos::ui::shownAlerts().clear();
}

TEST(UserInterfaceTest, WithADesktopTheClipboardAlertsAndIdleGoToItAndWithoutOneTheyStayInTheProcess) {
    struct RecordingDesktop : eos::DesktopServices {
        std::vector<std::string> clipboard;
        std::vector<Dialog> dialogs;
        std::vector<std::function<void(size_t)>> presses;
        std::vector<bool> idle;
        void setClipboardText(const std::string& text) override { clipboard.push_back(text); }
        void showDialog(const Dialog& dialog, std::function<void(size_t)> pressed) override {
            dialogs.push_back(dialog);
            presses.push_back(std::move(pressed));
        }
        void setIdleInhibited(bool inhibited) override { idle.push_back(inhibited); }
    };
    // Resetting first makes the pasteboard and idle fields start from their defaults.
    eos::resetDevice();
    eos::ui::shownAlerts().clear();
    std::vector<size_t> clicked;
    eos::ui::Alert alert{"支付结果", "支付结果：成功！", {"OK"}, nullptr,
                         [&clicked](size_t button) { clicked.push_back(button); }};

    // Headless: the text stays in the record, the alert is a log line no one can press.
    testing::internal::CaptureStdout();
    eos::setPasteboardString("room 8848");
    // Without desktop services, showAlert returns false, yet the alert is still recorded, as the
    // count of 2 at 593 shows.
    EXPECT_FALSE(eos::ui::showAlert(alert));
    eos::setIdleTimerDisabled(true);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(eos::device().pasteboard, "room 8848");
    EXPECT_TRUE(eos::device().idleTimerDisabled);

    // RecordingDesktop stores every call, and for each dialog it keeps the press callback so the
    // test can run it by hand at 591.
    RecordingDesktop desktop;
    eos::setDesktopServices(&desktop);
    testing::internal::CaptureStdout();
    eos::setPasteboardString("room 9");
    EXPECT_TRUE(eos::ui::showAlert(alert));
    // Each call is passed on, even the change back, so idle records false and then true.
    eos::setIdleTimerDisabled(false);
    eos::setIdleTimerDisabled(true);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("alert: \"支付结果\" \"支付结果：成功！\" [OK]"));
    // Detached before the local desktop goes out of scope, so the shared services never point at a
    // destroyed object.
    eos::setDesktopServices(nullptr);

    EXPECT_EQ(desktop.clipboard, std::vector<std::string>{"room 9"});
    // With a desktop, the clipboard receives the text and the device record keeps it as well.
    EXPECT_EQ(eos::device().pasteboard, "room 9");  // read back as the pasteboard's text
    ASSERT_EQ(desktop.dialogs.size(), 1u);
    EXPECT_EQ(desktop.dialogs[0].title, "支付结果");
    EXPECT_EQ(desktop.dialogs[0].message, "支付结果：成功！");
    EXPECT_EQ(desktop.dialogs[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(desktop.idle, (std::vector<bool>{false, true}));
    EXPECT_TRUE(clicked.empty());  // nothing until the user presses
    // Running the stored callback with button 0 is the only thing that reaches the alert's
    // handler.
    desktop.presses[0](0);
    EXPECT_EQ(clicked, std::vector<size_t>{0});
    EXPECT_EQ(eos::ui::shownAlerts().size(), 2u);  // both recorded
    eos::ui::shownAlerts().clear();
    eos::resetDevice();
}

TEST(UserDefaultsTest, ValuesSurviveInAPrivateFileWrittenWhole) {
    char pattern[] = "/tmp/gamehost_defaults_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string path = dir + "/UserDefaults.plist";
    {
        // A file with contents that cannot be read as a property list and wider permissions, so
        // both loading and rewriting are tested.
        std::ofstream(path) << "not a property list";
        chmod(path.c_str(), 0644);
    }
    eos::UserDefaults& defaults = eos::UserDefaults::standard();
    testing::internal::CaptureStdout();
    // setPath loads the file at once; unreadable contents log "starting empty" instead of failing.
    defaults.setPath(path);
    EXPECT_TRUE(defaults.objectForKey("openid").isNil());  // a broken file starts empty
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("starting empty"));
    PlatformObject parameters;
    ASSERT_TRUE(PlatformObject::fromJSON(R"({"URL":"https://u","b":2,"a":{"x":[1,"y"]},"ok":true,"r":0.5})", &parameters));
    EXPECT_TRUE(defaults.setObject("openid", PlatformObject::string("o-1")));
    EXPECT_TRUE(defaults.setObject("jsonDic", parameters));

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The file was made 0644; after setObject it is 0600, so a write leaves the file readable by
    // its owner only, whatever mode it had before.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Setting the same path again re-reads the file, so these checks see what was written, and the
    // nested dictionary compares equal after the round trip.
    defaults.setPath(path);  // read back
    EXPECT_EQ(defaults.objectForKey("openid").text(), "o-1");
    EXPECT_EQ(defaults.objectForKey("jsonDic"), parameters);
    // removeObject also writes the file: after the re-read at 624, openid is gone and jsonDic
    // remains.
    EXPECT_TRUE(defaults.removeObject("openid"));
    defaults.setPath(path);
    EXPECT_TRUE(defaults.objectForKey("openid").isNil());
    EXPECT_FALSE(defaults.objectForKey("jsonDic").isNil());

    // A directory that cannot hold the file: the write fails, the value stays in memory.
    defaults.setPath(dir + "/missing/dir/UserDefaults.plist");
    testing::internal::CaptureStdout();
    // The failed write returns false, but the value is still readable from memory at 633.
    EXPECT_FALSE(defaults.setObject("k", PlatformObject::string("v")));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(defaults.objectForKey("k").text(), "v");
    // An empty path detaches the shared defaults from the file before the file and its directory
    // are removed.
    defaults.setPath("");
    std::remove(path.c_str());
    rmdir(dir.c_str());
}
