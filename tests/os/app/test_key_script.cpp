/*
 * Tests KeyScript's line format of frame, action and argument, the errors it reports, and
 * KeyInjector, which hands each step of one frame to the view that holds the keyboard. Typist
 * records every call it receives and answers with its takes flag. That lets the tests see both the
 * order of delivery and what happens when the view refuses a step.
 */
#include "os/ui/KeyScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui = engine::os::ui;
using Action = ui::KeyStep::Action;
using namespace std::string_literals;

TEST(KeyScriptTest, ParsesEachActionWithTextAsWritten) {
    ui::KeyScript script;
    std::string error;
    // The '#' line and the blank line are skipped. After "text ", the rest of the line is kept
    // verbatim, including doubled spaces, '#' and a trailing space; only the CR of a CRLF ending
    // is dropped. A single space separates the action from its text, so "3 text  lead" keeps "
    // lead". Leading spaces and a tab between fields are accepted, and a '#' after a key name
    // starts a comment.
    ASSERT_TRUE(ui::KeyScript::parse("# typing\n\n"
                                     "2 text Hi  there # not a comment \n"
                                     "3 text \xe4\xbd\xa0\xe5\xa5\xbd\r\n"  // two Chinese characters, a CRLF line
                                     "3 text  lead\n"
                                     "  4 key BackSpace  # a comment\n"
                                     "5\tkey Return\n"
                                     "6 mark ni\n"
                                     "7 mark\n"
                                     "8 unmark\n",
                                     &script, &error))
        << error;
    struct Expected {
        int frame;
        Action action;
        std::string text;
        ui::Key key;
    };
    // The key is compared only for Key steps (197); Return in the other rows is filler.
    const std::vector<Expected> expected = {
        {2, Action::Text, "Hi  there # not a comment ", ui::Key::Return},
        {3, Action::Text, "\xe4\xbd\xa0\xe5\xa5\xbd", ui::Key::Return},
        {3, Action::Text, " lead", ui::Key::Return},
        {4, Action::Key, "", ui::Key::BackSpace},
        {5, Action::Key, "", ui::Key::Return},
        {6, Action::Mark, "ni", ui::Key::Return},
        {7, Action::Mark, "", ui::Key::Return},
        {8, Action::Unmark, "", ui::Key::Return},
    };
    ASSERT_EQ(script.steps.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(script.steps[i].frame, expected[i].frame);
        EXPECT_EQ(script.steps[i].action, expected[i].action);
        EXPECT_EQ(script.steps[i].text, expected[i].text);
        if (expected[i].action == Action::Key) {
            EXPECT_EQ(script.steps[i].key, expected[i].key);
        }
    }

    // Every key by its name.
    const ui::Key keys[] = {ui::Key::BackSpace, ui::Key::Delete, ui::Key::Return, ui::Key::Tab,
                            ui::Key::Escape,    ui::Key::Left,   ui::Key::Right,  ui::Key::Up,
                            ui::Key::Down,      ui::Key::Home,   ui::Key::End};
    // The same script is reused, so parse must replace the earlier steps for at(0) to be the key
    // just parsed. This loop also checks that keyName and the parser agree on every name.
    for (ui::Key key : keys) {
        ASSERT_TRUE(ui::KeyScript::parse(std::string("1 key ") + ui::keyName(key), &script, &error)) << error;
        EXPECT_EQ(script.steps.at(0).key, key);
    }
}

TEST(KeyScriptTest, ABadLineIsAnErrorNamingIt) {
    const struct {
        std::string line;
        const char* says;
    } bad[] = {
        {"3 text", "text"},                    // nothing to type
        {"3 text ", "text"},                   // nor after the one space
        {"x text a", "frame"},                 // no frame
        {"-1 key Return", "frame"},
        {"1\0zz text a"s, "frame"},           // a NUL does not end the number
        {"3", "expected text, key, mark or unmark"},
        {"3 type a", "not \"type\""},
        {"3 key return", "BackSpace, Delete, Return"},  // names are as written
        {"3 key", "BackSpace"},
        {"3 key Return Left", "BackSpace"},
        {"3 unmark now", "unmark"},
        {"3 text \xff", "UTF-8"},
        {"3 mark \xe4\xbd", "UTF-8"},          // a character cut short
        {"3 text \xed\xa0\x80", "UTF-8"},      // a surrogate
        {"3 text \xc0\xaf", "UTF-8"},          // an overlong slash
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.line);
        ui::KeyScript script;
        std::string error;
        EXPECT_FALSE(ui::KeyScript::parse("1 text fine\n# comment\n" + c.line + "\n4 key End\n", &script,
                                          &error));
        EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(script.steps.empty());
    }
    ui::KeyScript script;
    std::string error;
    // load reports a file it cannot open as "cannot read" followed by the path.
    EXPECT_FALSE(ui::KeyScript::load("/nonexistent/keys.txt", &script, &error));
    EXPECT_NE(error.find("cannot read /nonexistent/keys.txt"), std::string::npos);
}

namespace {

// A view that takes the keyboard and records what reaches it.
class Typist : public ui::View {
public:
    // Answering yes lets becomeFirstResponder succeed at 278 and 283.
    bool canBecomeFirstResponder() const override { return true; }
    bool insertText(const std::string& text) override { return record("text " + text); }
    bool setMarkedText(const std::string& text) override { return record("mark " + text); }
    bool unmarkText() override { return record("unmark"); }
    bool keyPressed(const ui::KeyStroke& press) override {
        return record(std::string("key ") + ui::keyName(press.key));
    }
    std::vector<std::string> calls;
    bool takes = true;

private:
    // The return value is what the injector sees as accepted or refused, so setting takes to false
    // makes every call look refused.
    bool record(const std::string& call) {
        calls.push_back(call);
        return takes;
    }
};

}  // namespace

TEST(KeyInjectorTest, StepsOfAFrameGoToTheFirstResponderInOrder) {
    ui::KeyScript script;
    std::string error;
    ASSERT_TRUE(ui::KeyScript::parse("1 text a\n2 mark b\n2 unmark\n2 key Left\n3 text c\n4 text d\n", &script, &error));
    Typist first, second;
    ASSERT_TRUE(first.becomeFirstResponder());
    ui::KeyInjector injector;
    // Only frame 2's steps are delivered, in script order; "text a" of frame 1 and the steps of
    // later frames are not.
    injector.applyFrame(script, 2);
    EXPECT_EQ(first.calls, (std::vector<std::string>{"mark b", "unmark", "key Left"}));

    // When second takes the keyboard it takes it from first, so frame 3 reaches only second.
    ASSERT_TRUE(second.becomeFirstResponder());
    second.takes = false;
    testing::internal::CaptureStdout();
    // A refusal is not passed on to another view: second still records the call, and a log line
    // says it was not taken.
    injector.applyFrame(script, 3);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(second.calls, (std::vector<std::string>{"text c"}));
    EXPECT_NE(log.find("keys: the view with the keyboard did not take text \"c\""), std::string::npos) << log;

    // Nobody has the keyboard: a log line, nothing typed anywhere.
    ASSERT_TRUE(second.resignFirstResponder());
    testing::internal::CaptureStdout();
    injector.applyFrame(script, 4);
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("keys: no view has the keyboard, text \"d\" skipped"), std::string::npos) << log;
    // Counts unchanged from before frame 4 confirm that "text d" went nowhere.
    EXPECT_EQ(first.calls.size(), 3u);
    EXPECT_EQ(second.calls.size(), 1u);
}
