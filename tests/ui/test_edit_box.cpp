// The edit box through jsb.showInputBox, hideInputBox and updateInputBoxRect: length limits that
// never split a character (field and view, composing), the return key per confirm type, the
// confirm button with and without hold, a touch start on the game, keyboard kinds and secure
// entry, the button's title, the bar's place above the keyboard, a restart with the box shown and
// a missing jsb.onTextInput.

#include <gmock/gmock.h>

#include <string>

#include "engine/ui/EditBox.h"
#include "os/notify/NotificationCenter.h"
#include "os/ui/Keyboard.h"
#include "os/ui/TextInput.h"
#include "os/ui/UserInterface.h"
#include "tests/ui/support/ViewScriptFixture.h"

using engine::os::ui::Button;
using engine::os::ui::Color;
using engine::os::ui::Keyboard;
using engine::os::ui::KeyboardType;
using engine::os::ui::Rect;
using engine::os::ui::ReturnKeyType;
using engine::os::ui::TextField;
using engine::os::ui::TextInput;
using engine::os::ui::TextView;
using testing::HasSubstr;

namespace {

class EditBoxTest : public viewtest::ViewScriptTest {
protected:
    void SetUp() override {
        ViewScriptTest::SetUp();
        Keyboard::shared().setHeight(Keyboard::kDefaultHeight);
        eval("var events = []; jsb.onTextInput = function (name, text) { events.push(name + ':' + text); };");
    }
    void TearDown() override {
        engine::EditBox::hide();
        ViewScriptTest::TearDown();
    }

    // Shows the box with the options of a script object literal.
    void show(const std::string& options) { eval("jsb.showInputBox(" + options + ")"); }
    std::string events() { return evalString("events.join('|')"); }
    // The box on screen: a field or a view; null when none is.
    TextInput* box() {
        if (auto* field = shown<TextField>()) return field;
        return shown<TextView>();
    }
    Button* confirmButton() {
        if (auto* field = shown<TextField>()) return dynamic_cast<Button*>(field->rightView());
        if (auto* view = shown<TextView>()) return view->subviews().empty() ? nullptr : dynamic_cast<Button*>(view->subviews()[0]);
        return nullptr;
    }
    // A finger put down on the game.
    void touchTheGame() {
        engine::os::Touch finger{100.0f, 100.0f};
        app->getView()->touchesBegan({&finger});
        app->getView()->touchesEnded({&finger});
    }
    bool closed() { return !box() && !Keyboard::shared().isVisible(); }
};

TEST_F(EditBoxTest, TheLengthLimitNeverSplitsACharacter) {
    const struct {
        const char* name;
        const char* options;
        std::string before;  // the default value
        std::string typed;
        std::string expected;
    } cases[] = {
        {"field: a sixth letter", "maxLength: 5, multiple: false", "abcde", "f", "abcde"},
        {"field: an emoji across the limit", "maxLength: 5, multiple: false", "abcd", "\U0001F600", "abcd"},
        {"view: an emoji across the limit", "maxLength: 5, multiple: true", "abcd", "\U0001F600", "abcd"},
        {"view: a letter with its combining mark", "maxLength: 3, multiple: true", "ab", "e\u0301", "ab"},
        {"field: a flag across the limit", "maxLength: 3, multiple: false", "ab", "\U0001F1E8\U0001F1F3", "ab"},
        {"field: an emoji that fits", "maxLength: 6, multiple: false", "abcd", "\U0001F600", "abcd\U0001F600"},
        {"field: a pasted text cut at the limit", "maxLength: 4, multiple: false", "", "abc\U0001F600xy", "abc"},
        {"view: zero keeps nothing", "maxLength: 0, multiple: true", "", "a", ""},
        {"field: a negative limit never cuts", "maxLength: -1, multiple: false", "abcdefgh", "ij", "abcdefghij"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eval("events = []");
        show(std::string("{defaultValue: '") + c.before + "', " + c.options + "}");
        TextInput* input = box();
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->text(), c.before);
        ASSERT_TRUE(input->insertText(c.typed));
        EXPECT_EQ(input->text(), c.expected);
        EXPECT_EQ(events(), "input:" + c.expected);
        eval("jsb.hideInputBox()");
    }
}

TEST_F(EditBoxTest, TheLimitWaitsWhileAnInputMethodComposes) {
    show("{defaultValue: 'ab', maxLength: 3, multiple: false}");
    TextInput* input = box();
    ASSERT_NE(input, nullptr);
    input->setMarkedText("ni");
    input->setMarkedText("nih");
    EXPECT_EQ(input->text(), "abnih");  // over the limit, but composing
    EXPECT_EQ(events(), "");
    input->insertText("\u4F60\u597D");  // the choice replaces the composition
    EXPECT_EQ(input->text(), "ab\u4F60");
    input->deleteBackward();
    EXPECT_EQ(events(), "input:ab\u4F60|input:ab");
}

TEST_F(EditBoxTest, ReturnKeyAndKeyboardFollowTheOptions) {
    const struct {
        const char* confirmType;
        ReturnKeyType key;
    } keys[] = {{"done", ReturnKeyType::Done}, {"next", ReturnKeyType::Next}, {"search", ReturnKeyType::Search},
                {"go", ReturnKeyType::Go},     {"send", ReturnKeyType::Send}, {"other", ReturnKeyType::Send}};
    for (const auto& k : keys) {
        show(std::string("{defaultValue: '', maxLength: 9, multiple: false, confirmType: '") + k.confirmType + "'}");
        ASSERT_NE(shown<TextField>(), nullptr);
        EXPECT_EQ(shown<TextField>()->returnKeyType(), k.key) << k.confirmType;  // another type keeps the last
    }
    const struct {
        const char* inputType;
        bool secure;
        KeyboardType keyboard;
    } inputs[] = {{"email", false, KeyboardType::EmailAddress}, {"password", true, KeyboardType::Default},
                  {"number", false, KeyboardType::DecimalPad},  {"other", false, KeyboardType::DecimalPad},
                  {"password", true, KeyboardType::Default},    {"text", false, KeyboardType::Default},
                  {"url", false, KeyboardType::URL}};
    for (const auto& i : inputs) {
        show(std::string("{defaultValue: '', maxLength: 9, multiple: false, inputType: '") + i.inputType + "'}");
        EXPECT_EQ(shown<TextField>()->isSecureTextEntry(), i.secure) << i.inputType;
        EXPECT_EQ(shown<TextField>()->keyboardType(), i.keyboard) << i.inputType;
    }
}

TEST_F(EditBoxTest, EachWayOfClosingSendsItsEventsOnce) {
    // The return key of the field: "complete" only.
    show("{defaultValue: 'hi', maxLength: 9, multiple: false, confirmType: 'done'}");
    box()->pressReturn();
    EXPECT_EQ(events(), "complete:hi");
    EXPECT_TRUE(closed());

    // The confirm button with hold: "confirm", and the box stays.
    eval("events = []");
    show("{defaultValue: 'one', maxLength: 9, multiple: true, confirmHold: true}");
    confirmButton()->tap();
    EXPECT_EQ(events(), "confirm:one");
    ASSERT_NE(box(), nullptr);
    EXPECT_TRUE(Keyboard::shared().isVisible());
    // The return key of the view types a line.
    box()->pressReturn();
    EXPECT_EQ(events(), "confirm:one|input:one\n");

    // Without hold: "confirm" then "complete", closed.
    eval("events = []");
    show("{defaultValue: 'two', maxLength: 9, multiple: false, confirmHold: false}");
    confirmButton()->tap();
    EXPECT_EQ(events(), "confirm:two|complete:two");
    EXPECT_TRUE(closed());

    // The keyboard put away, after a second show of the same box: one "complete".
    eval("events = []");
    show("{defaultValue: 'a', maxLength: 9, multiple: false}");
    show("{defaultValue: 'b', maxLength: 9, multiple: false}");
    auto& center = engine::os::NotificationCenter::defaultCenter();
    EXPECT_EQ(center.observerCount(engine::os::notification::kKeyboardWillShow), 1u);
    EXPECT_EQ(center.observerCount(engine::os::notification::kKeyboardWillHide), 1u);
    Keyboard::shared().dismiss();
    EXPECT_EQ(events(), "complete:b");
    EXPECT_TRUE(closed());

    // hideInputBox from the script: no event.
    eval("events = []");
    show("{defaultValue: 'c', maxLength: 9, multiple: true}");
    eval("jsb.hideInputBox()");
    EXPECT_EQ(events(), "");
    EXPECT_TRUE(closed());
}

TEST_F(EditBoxTest, ATouchStartOnTheGameClosesTheBoxAndIsNotDelivered) {
    show("{defaultValue: 'typed', maxLength: 9, multiple: false}");
    touchTheGame();
    EXPECT_EQ(events(), "complete:typed");
    EXPECT_TRUE(closed());
    EXPECT_TRUE(bridge.touches.empty());
    // Closed: touches reach the game again.
    touchTheGame();
    EXPECT_EQ(bridge.touches.size(), 2u);
    EXPECT_EQ(events(), "complete:typed");
}

TEST_F(EditBoxTest, TheBarSitsAlongTheBottomAboveTheKeyboard) {
    // The GL view is 360 x 640 points; the keyboard 260 high.
    show("{defaultValue: '', maxLength: 9, multiple: false}");
    EXPECT_EQ(box()->frame(), (Rect{0, 340, 360, 40}));
    show("{defaultValue: '', maxLength: 9, multiple: true}");
    EXPECT_EQ(box()->frame(), (Rect{0, 260, 360, 120}));
    EXPECT_EQ(overlay().size(), 1u);  // the field left the screen
    // Shown again while the keyboard stays up: still above it.
    show("{defaultValue: '', maxLength: 9, multiple: true}");
    EXPECT_EQ(box()->frame(), (Rect{0, 260, 360, 120}));
    eval("jsb.updateInputBoxRect(1, 2, 3, 4)");  // the box follows the keyboard only
    EXPECT_EQ(box()->frame(), (Rect{0, 260, 360, 120}));
    eval("jsb.hideInputBox()");

    // A taller keyboard; a left safe-area inset on system version 11 and later only.
    Keyboard::shared().setHeight(300.0f);
    engine::os::device().safeAreaInsets.left = 44.0f;
    engine::os::device().systemVersion = "10.3";
    show("{defaultValue: '', maxLength: 9, multiple: false}");
    EXPECT_EQ(box()->frame(), (Rect{0, 300, 360, 40}));
    eval("jsb.hideInputBox()");
    engine::os::device().systemVersion = "12.4";
    show("{defaultValue: '', maxLength: 9, multiple: false}");
    EXPECT_EQ(box()->frame(), (Rect{44, 300, 316, 40}));
}

TEST_F(EditBoxTest, TheConfirmButtonIsGreenWithTheConfirmTypeAsTitle) {
    show("{defaultValue: '', maxLength: 9, multiple: false, confirmType: 'done'}");
    Button* fieldButton = confirmButton();
    ASSERT_NE(fieldButton, nullptr);
    EXPECT_EQ(fieldButton->title(), "done");
    EXPECT_EQ(fieldButton->titleColor(), Color::white());
    EXPECT_EQ(fieldButton->backgroundColor(), (Color{31 / 255.0f, 160 / 255.0f, 20 / 255.0f, 0.8f}));
    EXPECT_EQ(shown<TextField>()->rightViewMode(), TextField::ViewMode::Always);
    show("{defaultValue: '', maxLength: 9, multiple: false, confirmType: 'send'}");
    EXPECT_EQ(confirmButton(), fieldButton);  // the same button, a new title
    EXPECT_EQ(fieldButton->title(), "send");

    show("{defaultValue: '', maxLength: 9, multiple: true, confirmType: 'go'}");
    Button* viewButton = confirmButton();
    ASSERT_NE(viewButton, nullptr);
    EXPECT_NE(viewButton, fieldButton);
    EXPECT_EQ(viewButton->title(), "go");
    EXPECT_EQ(viewButton->frame(), (Rect{300, 0, 60, 38}));  // at the right end inside the view

    // With the app's string table the title is the translation; a type it lacks keeps its key.
    engine::os::ui::setLocalizedStrings({{"done", "\u5B8C\u6210"}});
    show("{defaultValue: '', maxLength: 9, multiple: false, confirmType: 'done'}");
    EXPECT_EQ(fieldButton->title(), "\u5B8C\u6210");
    show("{defaultValue: '', maxLength: 9, multiple: false, confirmType: 'send'}");
    EXPECT_EQ(fieldButton->title(), "send");
    engine::os::ui::setLocalizedStrings({});
}

TEST_F(EditBoxTest, EventsReachTheScriptsOfANewEngineAfterARestart) {
    show("{defaultValue: '', maxLength: 9, multiple: false}");
    box()->insertText("a");
    stopEngine();
    startEngine();
    box()->insertText("b");  // no scripts yet that could hear it
    eval("var events = []; jsb.onTextInput = function (name, text) { events.push('new ' + name + ':' + text); };");
    box()->insertText("c");
    EXPECT_EQ(events(), "new input:abc");
}

TEST_F(EditBoxTest, WithoutAFunctionToCallTheEventsGoNowhereWithALine) {
    eval("delete jsb.onTextInput;");
    show("{defaultValue: '', maxLength: 9, multiple: false}");
    testing::internal::CaptureStdout();
    box()->insertText("a");
    eval("jsb.onTextInput = 5;");
    box()->insertText("b");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("jsb.onTextInput is not a function; the \"input\" event goes nowhere"));
    // Defined later: found then.
    eval("jsb.onTextInput = function (name, text) { events.push(name + ':' + text); };");
    box()->insertText("c");
    EXPECT_EQ(events(), "input:abc");
}

}  // namespace
