// The edit box through jsb.showInputBox, hideInputBox and updateInputBoxRect: typing, composing and
// the named keys as the scripts hear them, length limits that never split a character (field and
// view, composing), the return key per confirm type, the confirm button tapped with and without
// hold, a touch start on the game, keyboard kinds and secure entry, the button's title, the bar's
// place above the keyboard, what the box draws, a restart with the box shown and a missing
// jsb.onTextInput.

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ui/EditBox.h"
#include "os/notify/NotificationCenter.h"
#include "os/ui/Keyboard.h"
#include "os/ui/TextInput.h"
#include "os/ui/UserInterface.h"
#include "tests/ui/support/ViewScriptFixture.h"

using engine::os::ui::Button;
using engine::os::ui::Color;
using engine::os::ui::Key;
using engine::os::ui::Keyboard;
using engine::os::ui::KeyStroke;
using engine::os::ui::KeyboardType;
using engine::os::ui::Rect;
using engine::os::ui::ReturnKeyType;
using engine::os::ui::TextField;
using engine::os::ui::TextInput;
using engine::os::ui::TextView;
using engine::os::ui::View;
using engine::os::ui::ViewTouch;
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

TEST_F(EditBoxTest, TheBarFollowsTheScreenWhenItChangesWhileTheKeyboardIsUp) {
    // The screen (and with it the GL view) becomes 400 x 500 points, as after a rotation or a
    // window's resize: the keyboard that is up tells where it is now, and the box goes above it,
    // as wide as the view, its button at the new right end.
    const struct {
        const char* options;
        Rect frame;
    } cases[] = {
        {"multiple: true", Rect{0, 120, 400, 120}},
        {"multiple: false", Rect{0, 200, 400, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        show(std::string("{defaultValue: '', maxLength: 9, ") + c.options + "}");
        engine::os::device().screenWidth = 400.0f;
        engine::os::device().screenHeight = 500.0f;
        app->getView()->setFrame(engine::GLView::Frame{0, 0, 400, 500});
        Keyboard::shared().screenChanged();
        EXPECT_EQ(box()->frame(), c.frame);
        EXPECT_EQ(confirmButton()->frame().x + confirmButton()->frame().width, 400.0f);
        eval("jsb.hideInputBox()");
        engine::os::device().screenWidth = 360.0f;
        engine::os::device().screenHeight = 640.0f;
        app->getView()->setFrame(engine::GLView::Frame{0, 0, 360, 640});
    }
    EXPECT_EQ(events(), "");  // the box stayed open throughout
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
    // The GL view made wider (a window resized): the next show puts the button at the new end.
    eval("jsb.hideInputBox()");
    app->getView()->setFrame(engine::GLView::Frame{0, 0, 400, 640});
    show("{defaultValue: '', maxLength: 9, multiple: true, confirmType: 'go'}");
    EXPECT_EQ(viewButton->frame(), (Rect{340, 0, 60, 38}));
    app->getView()->setFrame(engine::GLView::Frame{0, 0, 360, 640});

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

// One thing a person does to the box through the view calls the keyboard and the input method
// make: text typed or committed, a composition, the composition kept, a named key.
struct Action {
    enum Kind { Type, Compose, Commit, Press } kind;
    std::string text;
    Key key = Key::Return;
};
Action type(const std::string& text) { return Action{Action::Type, text}; }
Action compose(const std::string& text) { return Action{Action::Compose, text}; }
Action commit() { return Action{Action::Commit, ""}; }
Action press(Key key) { return Action{Action::Press, "", key}; }

TEST_F(EditBoxTest, TheScriptsHearWhatIsTypedInOrder) {
    const struct {
        const char* name;
        const char* options;
        std::vector<Action> actions;
        std::string events;
        bool open;  // still shown at the end
        std::string text;
        size_t caret;
    } cases[] = {
        {"ASCII", "defaultValue: '', multiple: false", {type("h"), type("i")}, "input:h|input:hi", true, "hi", 2},
        {"Chinese through compositions", "defaultValue: '', multiple: false",
         {compose("n"), compose("ni"), type("\u4F60"), compose("h"), compose("hao"), type("\u597D")},
         "input:\u4F60|input:\u4F60\u597D", true, "\u4F60\u597D", 2},
        {"a composition kept as typed", "defaultValue: '', multiple: true", {compose("ni"), commit()}, "input:ni",
         true, "ni", 2},
        {"BackSpace", "defaultValue: 'abc', multiple: false", {press(Key::BackSpace), press(Key::BackSpace)},
         "input:ab|input:a", true, "a", 1},
        {"BackSpace with nothing before the caret", "defaultValue: 'ab', multiple: false",
         {press(Key::Home), press(Key::BackSpace)}, "", true, "ab", 0},
        {"the cursor keys say nothing; typing lands at the caret", "defaultValue: 'ac', multiple: false",
         {press(Key::Left), press(Key::Left), press(Key::Right), type("b")}, "input:abc", true, "abc", 2},
        {"Delete", "defaultValue: 'abc', multiple: true", {press(Key::Home), press(Key::Delete)}, "input:bc", true,
         "bc", 0},
        {"Return of a view types a line", "defaultValue: 'hi', multiple: true", {press(Key::Return), type("x")},
         "input:hi\n|input:hi\nx", true, "hi\nx", 4},
        {"Return of a view at its limit", "defaultValue: 'hi', maxLength: 2, multiple: true", {press(Key::Return)},
         "input:hi", true, "hi", 2},
        {"Return of a field during a composition keeps it, the next one completes",
         "defaultValue: '', multiple: false", {compose("ni"), press(Key::Return), press(Key::Return)},
         "input:ni|complete:ni", false, "ni", 2},
        {"an emoji counts two units", "defaultValue: '', maxLength: 3, multiple: false",
         {type("\U0001F600"), type("a"), type("b")}, "input:\U0001F600|input:\U0001F600a|input:\U0001F600a", true,
         "\U0001F600a", 3},
        {"typing into a full field cuts its end", "defaultValue: 'abcde', maxLength: 5, multiple: false",
         {press(Key::Home), type("x"), type("y")}, "input:xabcd|input:xyabc", true, "xyabc", 2},
        {"a full view cuts its end too", "defaultValue: 'abc', maxLength: 3, multiple: true",
         {press(Key::Left), type("x")}, "input:abx", true, "abx", 3},
        {"a password is heard in clear", "defaultValue: '', inputType: 'password', multiple: false",
         {type("p"), type("w")}, "input:p|input:pw", true, "pw", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eval("events = []");
        std::string options = c.options;
        if (options.find("maxLength") == std::string::npos) options += ", maxLength: 20";
        show("{" + options + "}");
        TextInput* input = box();
        ASSERT_NE(input, nullptr);
        for (const Action& action : c.actions) {
            switch (action.kind) {
                case Action::Type:
                    input->insertText(action.text);
                    break;
                case Action::Compose:
                    input->setMarkedText(action.text);
                    break;
                case Action::Commit:
                    input->unmarkText();
                    break;
                case Action::Press:
                    EXPECT_TRUE(input->keyPressed(action.key));
                    break;
            }
        }
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(box() != nullptr, c.open);
        EXPECT_EQ(input->text(), c.text);
        EXPECT_EQ(input->caret(), c.caret);
        eval("jsb.hideInputBox()");
    }
}

TEST_F(EditBoxTest, PastesAndCutsAreHeardAsInputWithinTheLimit) {
    const KeyStroke selectAll = KeyStroke::shortcut(U'a', engine::os::ui::kControlKey);
    const KeyStroke copy = KeyStroke::shortcut(U'c', engine::os::ui::kControlKey);
    const KeyStroke cut = KeyStroke::shortcut(U'x', engine::os::ui::kControlKey);
    const KeyStroke paste = KeyStroke::shortcut(U'v', engine::os::ui::kControlKey);
    const KeyStroke shiftInsert(Key::Insert, engine::os::ui::kShiftKey);
    const struct {
        const char* name;
        const char* options;
        std::string pasteboard;
        std::vector<KeyStroke> keys;
        std::string events;
        std::string pasted;  // the pasteboard after
    } cases[] = {
        {"a paste cut at the limit", "defaultValue: '', maxLength: 5, multiple: false", "hello world", {paste},
         "input:hello", "hello world"},
        {"Shift+Insert into a field that fills up", "defaultValue: 'abc', maxLength: 4, multiple: false", "XY",
         {shiftInsert}, "input:abcX", "XY"},
        {"lines pasted into a view", "defaultValue: '', maxLength: 9, multiple: true", "a\nb", {paste, paste},
         "input:a\nb|input:a\nba\nb", "a\nb"},
        {"a copy says nothing", "defaultValue: 'abc', maxLength: 9, multiple: false", "", {selectAll, copy}, "", "abc"},
        {"a cut empties the box", "defaultValue: 'abc', maxLength: 9, multiple: false", "", {selectAll, cut}, "input:",
         "abc"},
        {"select all, then a paste in its place", "defaultValue: 'abc', maxLength: 9, multiple: true", "new",
         {selectAll, paste}, "input:new", "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eval("events = []");
        engine::os::device().pasteboard = c.pasteboard;
        show(std::string("{") + c.options + "}");
        ASSERT_NE(box(), nullptr);
        for (const KeyStroke& key : c.keys) EXPECT_TRUE(box()->keyPressed(key));
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(engine::os::device().pasteboard, c.pasted);
        eval("jsb.hideInputBox()");
    }
}

TEST_F(EditBoxTest, ANulInTheDefaultValueIsShownAsAReplacementAndComesBackInTheText) {
    // The same text with U+FFFD in place of the NUL draws the same; the caret's keys find the
    // characters after the NUL; the scripts get their NUL back.
    const struct {
        const char* kind;
        const char* heard;
    } cases[] = {
        {"multiple: true", R"(["input:a\nb!\nc\u0000defgh"])"},   // Up from the end: the line above
        {"multiple: false", R"(["input:!a\nb\nc\u0000defgh"])"},  // Up of a field: its start
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        show(std::string("{defaultValue: 'a\\nb\\nc\\uFFFDdefgh', maxLength: 20, ") + c.kind + "}");
        ASSERT_NE(box(), nullptr);
        const std::vector<uint8_t> replaced = box()->contents(3.0f).picture->pixels;
        show(std::string("{defaultValue: 'a\\nb\\nc\\u0000defgh', maxLength: 20, ") + c.kind + "}");
        TextInput* input = box();
        EXPECT_EQ(input->utf16Text(), std::u16string(u"a\nb\nc") + u'\0' + u"defgh");
        EXPECT_TRUE(input->contents(3.0f).picture->pixels == replaced);
        eval("events = []");
        EXPECT_TRUE(input->keyPressed(Key::Up));
        input->insertText("!");
        EXPECT_EQ(evalString("JSON.stringify(events)"), c.heard);
        eval("jsb.hideInputBox()");
    }
    const std::string complaints = testing::internal::GetCapturedStderr();
    EXPECT_EQ(complaints.find("Pango"), std::string::npos) << complaints;
}

TEST_F(EditBoxTest, ReturnOfAFieldCompletesWhateverItsConfirmType) {
    const struct {
        const char* confirmType;
        ReturnKeyType key;
    } cases[] = {{"done", ReturnKeyType::Done}, {"next", ReturnKeyType::Next}, {"search", ReturnKeyType::Search},
                 {"go", ReturnKeyType::Go},     {"send", ReturnKeyType::Send}, {"unknown", ReturnKeyType::Send}};
    for (const auto& c : cases) {
        eval("events = []");
        show(std::string("{defaultValue: 'hi', maxLength: 9, multiple: false, confirmHold: true, confirmType: '") +
             c.confirmType + "'}");
        ASSERT_NE(shown<TextField>(), nullptr);
        EXPECT_EQ(shown<TextField>()->returnKeyType(), c.key) << c.confirmType;
        EXPECT_TRUE(box()->keyPressed(Key::Return));
        EXPECT_EQ(events(), "complete:hi") << c.confirmType;  // never "confirm", hold or not
        EXPECT_TRUE(closed()) << c.confirmType;
        EXPECT_FALSE(Keyboard::shared().isVisible());
    }
    // Closed, the box takes no more keys.
    EXPECT_FALSE(shown<TextField>());
    eval("events = []");
    show("{defaultValue: 'x', maxLength: 9, multiple: false}");
    TextInput* input = box();
    eval("jsb.hideInputBox()");
    EXPECT_FALSE(input->keyPressed(Key::BackSpace));
    EXPECT_FALSE(input->insertText("y"));
    EXPECT_EQ(events(), "");
}

TEST_F(EditBoxTest, TheConfirmButtonTakesATapFromTheTouchesOverTheGame) {
    const struct {
        const char* name;
        const char* options;
        float buttonX, buttonY;  // the button's middle in the GL view's points
        float endX, endY;        // where the finger lifts, in the button's points
        std::string events;
        bool open;
    } cases[] = {
        {"field, no hold", "multiple: false, confirmHold: false", 330, 360, 31, 20, "confirm:typed|complete:typed",
         false},
        {"field, hold", "multiple: false, confirmHold: true", 330, 360, 31, 20, "confirm:typed", true},
        {"view, no hold", "multiple: true, confirmHold: false", 330, 279, 31, 20, "confirm:typed|complete:typed",
         false},
        {"view, hold", "multiple: true, confirmHold: true", 330, 279, 5, 5, "confirm:typed", true},
        {"lifted off the button", "multiple: false, confirmHold: false", 330, 360, 31, 40, "", true},
        {"lifted off a view's button", "multiple: true, confirmHold: false", 330, 279, -2, 20, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eval("events = []");
        show(std::string("{defaultValue: 'typed', maxLength: 9, ") + c.options + "}");
        // The view a finger at that point goes to: the button, over the box.
        View* hit = app->getView()->overlay().hitTest(c.buttonX, c.buttonY);
        ASSERT_EQ(hit, confirmButton());
        hit->touchBegan(ViewTouch{0, 30, 19});
        hit->touchEnded(ViewTouch{0, c.endX, c.endY});
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(box() != nullptr, c.open);
        EXPECT_TRUE(bridge.touches.empty());  // nothing reached the game
        eval("jsb.hideInputBox()");
    }

    // A tap on the text itself keeps the box open and moves the caret there.
    eval("events = []");
    show("{defaultValue: 'typed', maxLength: 9, multiple: false}");
    View* hit = app->getView()->overlay().hitTest(2, 360);
    ASSERT_EQ(hit, box());
    hit->touchBegan(ViewTouch{0, 2, 20});
    hit->touchEnded(ViewTouch{0, 2, 20});
    EXPECT_EQ(box()->caret(), 0u);
    EXPECT_EQ(events(), "");
    EXPECT_TRUE(box()->isFirstResponder());
}

TEST_F(EditBoxTest, ShowingAPasswordSecuresOnlyTheField) {
    show("{defaultValue: 'secret', maxLength: 9, multiple: true, inputType: 'password'}");
    ASSERT_NE(shown<TextView>(), nullptr);
    EXPECT_FALSE(shown<TextView>()->isSecureTextEntry());  // a multi-line box shows it in clear
    show("{defaultValue: 'secret', maxLength: 9, multiple: false, inputType: 'password'}");
    ASSERT_NE(shown<TextField>(), nullptr);
    EXPECT_TRUE(shown<TextField>()->isSecureTextEntry());
}

// The pixels a view draws (its picture at 3 pixels per point) in a rectangle of its points that
// are not transparent, and their left and right ends.
struct Drawn {
    int pixels = 0;
    float left = 1e9f;
    float right = -1e9f;
};

Drawn drawnIn(View& view, const Rect& rect) {
    constexpr float kScale = 3.0f;
    Drawn drawn;
    const auto picture = view.contents(kScale).picture;
    if (!picture) return drawn;
    for (int y = 0; y < picture->height; ++y)
        for (int x = 0; x < picture->width; ++x) {
            const float px = (x + 0.5f) / kScale;
            const float py = (y + 0.5f) / kScale;
            if (px < rect.x || py < rect.y || px >= rect.x + rect.width || py >= rect.y + rect.height) continue;
            if (picture->pixels[(static_cast<size_t>(y) * picture->width + x) * 4 + 3] < 40) continue;
            ++drawn.pixels;
            drawn.left = std::min(drawn.left, px);
            drawn.right = std::max(drawn.right, px);
        }
    return drawn;
}

TEST_F(EditBoxTest, TheTextStaysClearOfTheConfirmButton) {
    std::string words;
    for (int i = 0; i < 60; ++i) words += "WWW ";
    const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD " + words;
    const std::string longWord(200, 'W');
    // The button is 60 points at the right end: over a view's top 38 points, beside a field. A
    // view's lines end 8 points before it; a field's scrolled line stays within its 7-point insets.
    const struct {
        const char* name;
        bool multiple;
        std::string text;
        Rect clear;  // in the box's points
    } cases[] = {
        {"view, latin", true, words, {294, 0, 66, 120}},
        {"view, hebrew", true, hebrew, {294, 0, 66, 120}},
        {"view, one long word", true, longWord, {294, 0, 66, 120}},
        {"field, latin, beside the button", false, words, {295, 2, 63, 36}},
        {"field, latin, the left inset", false, words, {2, 2, 4, 36}},
        {"field, hebrew, beside the button", false, hebrew, {295, 2, 63, 36}},
    };
    for (const auto& c : cases) {
        show(std::string("{defaultValue: '") + c.text + "', maxLength: -1, multiple: " + (c.multiple ? "true" : "false") +
             "}");
        TextInput* input = box();
        ASSERT_NE(input, nullptr);
        EXPECT_GT(drawnIn(*input, Rect{0, 0, input->frame().width, input->frame().height}).pixels, 1000) << c.name;
        EXPECT_EQ(drawnIn(*input, c.clear).pixels, 0) << c.name;
        input->setCaret(0);  // scrolled to the other end
        EXPECT_EQ(drawnIn(*input, c.clear).pixels, 0) << c.name << ", caret at the start";
        eval("jsb.hideInputBox()");
    }
}

TEST_F(EditBoxTest, AnUnknownConfirmTypesTitleFitsItsButton) {
    show("{defaultValue: '', maxLength: 9, multiple: false, confirmType: 'continue_to_lobby'}");
    Button* button = confirmButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->title(), "continue_to_lobby");
    const Drawn title = drawnIn(*button, Rect{0, 0, 60, 38});
    EXPECT_GT(title.pixels, 100);
    EXPECT_GE(title.left, 2.0f);
    EXPECT_LE(title.right, 58.0f);
}

}  // namespace

