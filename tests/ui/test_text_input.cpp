// The platform's text inputs: character boundaries from ICU, typing, deleting, composing and the
// return key on the text field and the text view with their delegates' questions and
// announcements, the caret and the named keys, taps on inputs and buttons, the keyboard's
// notifications with its end frame, and what the inputs and the button draw (alignment by the
// text's direction, scrolling to the caret, colour emoji, a title that fits its button).

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "os/device/DeviceRecord.h"
#include "os/notify/NotificationCenter.h"
#include "os/runloop/RunLoop.h"
#include "os/ui/Keyboard.h"
#include "os/ui/TextInput.h"

using namespace engine::os::ui;
using engine::os::NotificationCenter;
using engine::os::Notification;
using testing::ElementsAre;

namespace {

// composedCharacterRange takes an index in UTF-16 units and returns the {location, length} of the
// whole user-perceived character around it. In "ab😀c" the emoji is a surrogate pair at units 2 and
// 3, so index 2 or 3 gives {2,2}. The family emoji is three pairs plus two joiners, 8 units in
// all, so index 4 gives {0,8}. An index past the end gives an empty range at the end: "ab" with
// index 5 gives {2,0}.
TEST(TextBoundaryTest, ComposedCharactersComeWhole) {
    const struct {
        const char* name;
        std::string text;
        size_t index;
        TextRange expected;
    } cases[] = {
        {"a plain letter", "abc", 1, {1, 1}},
        {"first unit of an emoji", "ab\U0001F600c", 2, {2, 2}},
        {"second unit of an emoji", "ab\U0001F600c", 3, {2, 2}},
        {"a letter with a combining mark", "xe\u0301y", 2, {1, 2}},
        {"a flag of two regional indicators", "\U0001F1E8\U0001F1F3", 3, {0, 4}},
        {"a family joined by zero-width joiners", "\U0001F468\u200D\U0001F469\u200D\U0001F467!", 4, {0, 8}},
        {"a skin tone modifier", "\U0001F44D\U0001F3FD", 2, {0, 4}},
        {"a CRLF pair", "a\r\nb", 2, {1, 2}},
        {"past the end", "ab", 5, {2, 0}},
    };
    // Each text goes through utf16 first, so every index and expected range counts UTF-16 units,
    // not UTF-8 bytes.
    for (const auto& c : cases) EXPECT_EQ(composedCharacterRange(utf16(c.text), c.index), c.expected) << c.name;
}

// Round trip: utf8(utf16(s)) gives s back for valid UTF-8. Bytes that are not valid UTF-8, and a
// surrogate with no partner, each become U+FFFD rather than being dropped.
TEST(TextBoundaryTest, Utf8AndUtf16RoundTripAndMalformedBytesBecomeReplacementCharacters) {
    const std::string text = "ni\u0301 \U0001F600 \u4F60\u597D";
    // Units of the text: n, i and the combining acute make 3, then a space, the emoji as a pair
    // (6), a space, and two CJK characters, 9 in all.
    EXPECT_EQ(utf16(text).size(), 9u);
    EXPECT_EQ(utf8(utf16(text)), text);
    // The literal is split in two because a \x escape takes every hex digit after it, and 'b' is a
    // hex digit. Written as one literal, "\xFFb" would be a single escape, not 0xFF followed by b.
    EXPECT_EQ(utf16("a\xFF" "b"), u"a\uFFFDb");
    // A high surrogate at the very end has no low surrogate to pair with, so utf8 writes U+FFFD in
    // its place.
    EXPECT_EQ(utf8(std::u16string(u"x") + char16_t(0xD800)), "x\uFFFD");  // a lone high surrogate
}

// Every question and announcement of a field or view, in order.
struct TextInputRecorder final : TextFieldDelegate, TextViewDelegate {
    // One string per delegate call or change announcement, in the order they arrived. Most tests
    // compare the whole vector with ElementsAre, so any extra or missing call fails them.
    std::vector<std::string> calls;
    // What both "should change" questions answer. Setting it to false makes the inputs refuse the
    // edit; the questions are still recorded.
    bool allow = true;

    // Formats an edit as "{location,length}'text'". Replacing the marked "n" at 2 with "ni" gives
    // "{2,1}'ni'".
    static std::string describe(const TextRange& range, const std::u16string& replacement) {
        return "{" + std::to_string(range.location) + "," + std::to_string(range.length) + "}'" + utf8(replacement) +
               "'";
    }
    // Records the field's question before every edit and answers with allow.
    bool textFieldShouldChangeCharacters(TextField&, const TextRange& range, const std::u16string& text) override {
        calls.push_back("should " + describe(range, text));
        return allow;
    }
    // Records the field's text when Return is pressed, and always answers true.
    bool textFieldShouldReturn(TextField& field) override {
        calls.push_back("return '" + field.text() + "'");
        return true;
    }
    // The view's counterpart of the field's question, recorded in the same format so both inputs
    // can be checked alike.
    bool textViewShouldChangeText(TextView&, const TextRange& range, const std::u16string& text) override {
        calls.push_back("should " + describe(range, text));
        return allow;
    }
    // The view announces its changes through this delegate call. The field announces its changes
    // through the editing-changed action installed in SetUp.
    void textViewDidChange(TextView& view) override { calls.push_back("changed '" + view.text() + "'"); }
};

// Each test gets a fresh field and view, both wired to one recorder, a 360 x 640 screen, and a log
// of the keyboard's show and hide notifications.
class TextInputTest : public testing::Test {
protected:
    // Device state is global: it is reset, and the screen size is fixed, so the keyboard frames in
    // the expectations (for example 640 - 260 = 380) do not depend on earlier tests.
    void SetUp() override {
        engine::os::resetDevice();
        engine::os::device().screenWidth = 360.0f;
        engine::os::device().screenHeight = 640.0f;
        // Both keyboard notifications go to the same observer, registered under this fixture as
        // its owner so TearDown can remove it in one call.
        for (const char* name : {engine::os::notification::kKeyboardWillShow, engine::os::notification::kKeyboardWillHide})
            NotificationCenter::defaultCenter().addObserver(
                this, name, NotificationCenter::InfoObserver([this](const Notification& n) {
                    // endFrame reads the keyboard's final frame from the notification's userInfo.
                    const Rect end = Keyboard::endFrame(n.userInfo);
                    // Takes 8 characters of the notification name starting at index 10, which the
                    // expectations read as "WillShow" or "WillHide". The frame's y and height
                    // follow as whole numbers.
                    keyboard.push_back(n.name.substr(10, 8) + " " + std::to_string(int(end.y)) + "+" +
                                       std::to_string(int(end.height)));
                }));
        // The field asks the recorder its questions. Its changes are recorded through the action
        // on the next line, in the same "changed '<text>'" form the view's delegate uses.
        field.setDelegate(&recorder);
        field.setEditingChangedAction([this](TextField& f) { recorder.calls.push_back("changed '" + f.text() + "'"); });
        // The view shares the recorder, so a test that edits both sees one interleaved log.
        view.setDelegate(&recorder);
    }
    // The observer is removed before the members are destroyed, so a notification posted during
    // destruction finds no captured this.
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        // The first responder is global. Resigning it here keeps the next test from starting with
        // the keyboard up or with a responder from this test.
        if (View* responder = View::firstResponder()) responder->resignFirstResponder();
        engine::os::resetDevice();
    }

    // Declared before field and view, so it is destroyed after them. Both inputs hold a pointer to
    // it as their delegate.
    TextInputRecorder recorder;
    TextField field;
    TextView view;
    std::vector<std::string> keyboard;  // "WillShow <end y>+<height>" per notification
};

// An input takes typed text only while it is the first responder. The keyboard shows whenever an
// input becomes the responder, including when focus moves straight from one input to another, and
// hides when the responder resigns.
TEST_F(TextInputTest, TypingReachesOnlyTheFirstResponderAndTheKeyboardFollowsIt) {
    // Not the responder yet: insertText returns false, asks the delegate nothing and leaves the
    // text as it was.
    EXPECT_FALSE(field.insertText("a"));
    EXPECT_EQ(field.text(), "");
    EXPECT_TRUE(recorder.calls.empty());

    ASSERT_TRUE(field.becomeFirstResponder());
    EXPECT_TRUE(Keyboard::shared().isVisible());
    ASSERT_TRUE(view.becomeFirstResponder());  // another input: the keyboard stays up, shown again
    // Code may still set the text of an input that is not the responder. Typing into it fails, as
    // the next line checks.
    field.setText("keep");
    EXPECT_FALSE(field.insertText("a"));
    view.resignFirstResponder();
    EXPECT_FALSE(Keyboard::shared().isVisible());
    // Along the bottom of the 640-point screen, then below it.
    EXPECT_THAT(keyboard, ElementsAre("WillShow 380+260", "WillShow 380+260", "WillHide 640+260"));

    // The height is kept by the shared keyboard, so the next show reports y 640 - 300 = 340 with
    // height 300.
    Keyboard::shared().setHeight(300.0f);
    ASSERT_TRUE(field.becomeFirstResponder());
    // Dismissing the keyboard from its own side also takes the responder away from the field, and
    // a WillHide follows.
    Keyboard::shared().dismiss();  // the user puts it away
    EXPECT_FALSE(field.isFirstResponder());
    EXPECT_THAT(keyboard, testing::ElementsAreArray({"WillShow 380+260", "WillShow 380+260", "WillHide 640+260",
                                                     "WillShow 340+300", "WillHide 640+300"}));
    // With no frame in the userInfo, endFrame gives an empty Rect.
    EXPECT_EQ(Keyboard::endFrame({}), Rect{});
}

// An input destroyed while it has the keyboard: the keyboard goes down at once, and says so on the
// main run loop's next turn, never from inside the destructor (whose owner is half gone). A keyboard
// up again by that turn says nothing stale.
TEST_F(TextInputTest, AResponderDestroyedWithTheKeyboardHasItHiddenOnTheNextTurnNotInItsDestructor) {
    // Cleared so that pendingCount below counts only what the destruction posts.
    engine::os::RunLoop::main().clear();
    // The keyboard's height persists across tests, so it is set back to the default to get the 260
    // in the expectations.
    Keyboard::shared().setHeight(Keyboard::kDefaultHeight);
    auto dying = std::make_unique<TextField>();
    ASSERT_TRUE(dying->becomeFirstResponder());
    // Only what comes after the destruction is recorded.
    keyboard.clear();
    // Destroying the responder hides the keyboard and clears the first responder at once. The
    // WillHide is only queued on the main run loop, as the next checks show.
    dying.reset();
    EXPECT_FALSE(Keyboard::shared().isVisible());
    EXPECT_EQ(View::firstResponder(), nullptr);
    EXPECT_TRUE(keyboard.empty()) << testing::PrintToString(keyboard);
    // Runs the main loop until its queue is empty, giving up after 5 seconds. This is the turn on
    // which the queued WillHide is posted.
    engine::os::RunLoop::main().runUntil([] { return engine::os::RunLoop::main().pendingCount() == 0; }, 5.0);
    EXPECT_THAT(keyboard, ElementsAre("WillHide 640+260"));

    // Up again before the turn: only the new "will show" is said.
    dying = std::make_unique<TextField>();
    // Second round: the responder is destroyed again, but another input takes the keyboard before
    // the loop turns.
    ASSERT_TRUE(dying->becomeFirstResponder());
    keyboard.clear();
    dying.reset();
    ASSERT_TRUE(field.becomeFirstResponder());
    engine::os::RunLoop::main().runUntil([] { return engine::os::RunLoop::main().pendingCount() == 0; }, 5.0);
    // The queued hide finds the keyboard up again and posts nothing; only the new WillShow is
    // recorded.
    EXPECT_THAT(keyboard, ElementsAre("WillShow 380+260"));
    EXPECT_TRUE(Keyboard::shared().isVisible());
}

// Every edit is asked about first and announced after. setMarkedText replaces the whole marked
// range each time: "n" goes in at {2,0}, "ni" replaces it at {2,1}. Backspace inside a composition
// asks to replace {2,2} with the shorter "n". A committed choice replaces the marked range.
// unmarkText only announces a change, with no question, and Return asks nothing and changes
// nothing.
TEST_F(TextInputTest, TheFieldAsksThenAnnouncesEveryEditAndComposesWithMarkedText) {
    ASSERT_TRUE(field.becomeFirstResponder());
    field.insertText("ab");
    field.setMarkedText("n");
    field.setMarkedText("ni");
    EXPECT_TRUE(field.hasMarkedText());
    // After "ab", the marked "ni" covers units 2 and 3.
    EXPECT_EQ(field.markedTextRange(), (TextRange{2, 2}));
    field.deleteBackward();  // inside the composition
    field.insertText("\u4F60");  // the input method commits a choice in place of the composition
    EXPECT_FALSE(field.hasMarkedText());
    field.insertText("\U0001F600");
    // The emoji is two UTF-16 units, and both go in one edit: "{3,2}''".
    field.deleteBackward();  // the emoji goes whole
    field.setMarkedText("h");
    // Committing the composition announces a change without asking first, which is why "changed"
    // appears twice in a row below.
    field.unmarkText();  // the composition stays as typed text
    field.pressReturn();
    EXPECT_EQ(field.text(), "ab\u4F60h");
    EXPECT_THAT(recorder.calls,
                ElementsAre("should {0,0}'ab'", "changed 'ab'", "should {2,0}'n'", "changed 'abn'", "should {2,1}'ni'",
                            "changed 'abni'", "should {2,2}'n'", "changed 'abn'", "should {2,1}'\u4F60'",
                            "changed 'ab\u4F60'", "should {3,0}'\U0001F600'", "changed 'ab\u4F60\U0001F600'",
                            "should {3,2}''", "changed 'ab\u4F60'", "should {3,0}'h'", "changed 'ab\u4F60h'",
                            "changed 'ab\u4F60h'", "return 'ab\u4F60h'"));

    // A refused edit changes nothing and announces nothing; code sets text silently.
    recorder.calls.clear();
    // From here on the recorder refuses every edit. The questions are still asked and recorded,
    // but nothing is announced.
    recorder.allow = false;
    // The text "ab你h" is 4 units long, so the refused insert is asked about at {4,0}.
    EXPECT_FALSE(field.insertText("x"));
    // Backspace is asked about the last character of "ab你h", at {3,1}, and refused.
    EXPECT_FALSE(field.deleteBackward());
    // setText asks and announces nothing, so only the two refused questions are in the log.
    field.setText("set");
    EXPECT_EQ(field.text(), "set");
    EXPECT_THAT(recorder.calls, ElementsAre("should {4,0}'x'", "should {3,1}''"));
    // Deleting the last unit of a composition ends it.
    recorder.allow = true;
    // Edits are allowed again, but the log is no longer checked; only the outcome of the
    // composition matters here.
    field.setMarkedText("k");
    // Deleting the composition's only unit leaves no marked text and restores "set".
    field.deleteBackward();
    EXPECT_FALSE(field.hasMarkedText());
    EXPECT_EQ(field.text(), "set");
}

// The view deletes whole characters. The flag of two regional indicators goes as 4 units at {3,4},
// the line break as {2,1}, and e with its combining mark as {0,2}. Return in a view inserts "\n"
// as an ordinary edit.
TEST_F(TextInputTest, TheViewTypesLineBreaksAndDeletesWholeCharacters) {
    ASSERT_TRUE(view.becomeFirstResponder());
    view.insertText("e\u0301");
    view.pressReturn();
    view.insertText("\U0001F1E8\U0001F1F3");
    view.deleteBackward();
    view.deleteBackward();
    view.deleteBackward();
    // On empty text, backspace returns false and asks nothing: the log ends with "changed ''".
    EXPECT_FALSE(view.deleteBackward());  // nothing left
    EXPECT_THAT(recorder.calls, ElementsAre("should {0,0}'e\u0301'", "changed 'e\u0301'", "should {2,0}'\n'",
                                            "changed 'e\u0301\n'", "should {3,0}'\U0001F1E8\U0001F1F3'",
                                            "changed 'e\u0301\n\U0001F1E8\U0001F1F3'", "should {3,4}''",
                                            "changed 'e\u0301\n'", "should {2,1}''", "changed 'e\u0301'",
                                            "should {0,2}''", "changed ''"));
}

// tap() runs the touch-up-inside action only while the button has a superview and is not hidden.
// Of the three taps, only the middle one counts.
TEST_F(TextInputTest, AButtonActsOnlyWhenItIsOnScreen) {
    Button button;
    int taps = 0;
    button.setTouchUpInsideAction([&](Button&) { ++taps; });
    button.tap();  // in no view
    // Setting the button as the field's right view makes the field its superview.
    field.setRightView(&button);
    button.tap();
    button.setHidden(true);
    button.tap();
    EXPECT_EQ(taps, 1);
    // A new right view takes the old one's place.
    Button other;
    // Setting another right view detaches the old one, leaving the new button as the field's only
    // subview.
    field.setRightView(&other);
    EXPECT_EQ(button.superview(), nullptr);
    EXPECT_THAT(field.subviews(), ElementsAre(&other));
}

// isRightToLeftParagraph looks at the paragraph holding the index and decides by its first strong
// character. Digits and punctuation are not strong, so "12 مرحبا" is right to left. Index 4 of
// "ab\nשל" lies in the second paragraph. The empty paragraph after "של\n" has no strong character,
// so it is left to right.
TEST(TextDirectionTest, AParagraphRunsTheWayItsFirstStrongCharacterSays) {
    const struct {
        const char* name;
        std::string text;
        size_t index;
        bool rightToLeft;
    } cases[] = {
        {"latin", "abc", 1, false},
        {"hebrew", "\u05E9\u05DC\u05D5\u05DD", 2, true},
        {"arabic after digits", "12 \u0645\u0631\u062D\u0628\u0627", 0, true},
        {"latin first, hebrew after", "ab \u05E9\u05DC", 4, false},
        {"the hebrew second paragraph", "ab\n\u05E9\u05DC", 4, true},
        {"the end of a hebrew paragraph", "ab\n\u05E9\u05DC", 5, true},
        {"an empty paragraph after hebrew", "\u05E9\u05DC\n", 3, false},
        {"no strong character", "123 ...", 2, false},
    };
    // Indices are UTF-16 units into the converted text.
    for (const auto& c : cases) EXPECT_EQ(isRightToLeftParagraph(utf16(c.text), c.index), c.rightToLeft) << c.name;
}

// One thing the user does to an input.
struct Step {
    // Type inserts text, Compose sets marked text, Commit unmarks, and Press sends a key. text is
    // used by Type and Compose; key is used only by Press.
    enum Kind { Type, Compose, Commit, Press } kind;
    std::string text;
    // Defaults to Return so that the brace-initialised Steps built by the helpers below need not
    // name a key.
    KeyStroke key = Key::Return;
};
// Builders that keep the case tables short. commit() carries empty text, and press() carries no
// text.
Step type(const std::string& text) { return Step{Step::Type, text}; }
Step compose(const std::string& text) { return Step{Step::Compose, text}; }
Step commit() { return Step{Step::Commit, ""}; }
Step press(KeyStroke key) { return Step{Step::Press, "", key}; }
// A letter's key with Ctrl held.
Step control(char32_t letter) { return press(KeyStroke::shortcut(letter, kControlKey)); }

// Plays the steps in order on one input. A Press that the input does not take fails the
// expectation on that step, so every key in a case's steps must be handled.
void perform(TextInput& input, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::Type:
                input.insertText(step.text);
                break;
            case Step::Compose:
                input.setMarkedText(step.text);
                break;
            case Step::Commit:
                input.unmarkText();
                break;
            case Step::Press:
                EXPECT_TRUE(input.keyPressed(step.key));
                break;
        }
    }
}

// A case's steps played on a new field or view (its `multiline` and `secure`): the text and caret it
// ends with, then `check` of the rest.
template <typename Case, typename Check>
void playOnNewInput(const Case& c, Check&& check) {
    // Both kinds are built on the stack, but only the one the case picks is used. The cast makes
    // both arms of the conditional have the type TextInput&.
    TextField field;
    TextView view;
    TextInput& input = c.multiline ? static_cast<TextInput&>(view) : field;
    input.setFrame(Rect{0, 0, 300, 200});
    // Secure entry is set before any text goes in, so every step runs as secure text.
    input.setSecureTextEntry(c.secure);
    // Without the responder, the steps would be refused and every case would fail on its text.
    ASSERT_TRUE(input.becomeFirstResponder());
    perform(input, c.steps);
    EXPECT_EQ(input.text(), c.text);
    EXPECT_EQ(input.caret(), c.caret);
    // check sees the input before it resigns, while its caret, selection and marked text are as
    // the steps left them.
    check(input);
    // Resigns before the stack inputs go out of scope, so the global responder does not outlive
    // them.
    input.resignFirstResponder();
}

// Each case plays its steps on a fresh input. Carets are UTF-16 indices. In the Hebrew paragraph,
// Right moves back: from the end at 4, two Rights give 2, and "-" typed there leaves the caret at
// 3. A cursor key during a composition first commits it: "abni" with "ni" marked, then Left, gives
// the caret 3 between n and i, so "-" makes "abn-i" with the caret at 4.
TEST_F(TextInputTest, TypingAndTheNamedKeysActAtTheCaret) {
    // Four letters, one UTF-16 unit each.
    const std::string kHebrew = "\u05E9\u05DC\u05D5\u05DD";  // four letters
    const struct {
        const char* name;
        bool multiline;
        bool secure;
        std::vector<Step> steps;
        std::string text;
        size_t caret;
    } cases[] = {
        {"typing goes where the caret is", false, false, {type("ac"), press(Key::Left), type("b")}, "abc", 2},
        {"the caret stops at either end", false, false,
         {type("ab"), press(Key::Right), press(Key::Home), press(Key::Left), type("<")}, "<ab", 1},
        {"BackSpace removes the character before the caret", false, false,
         {type("abc"), press(Key::Left), press(Key::BackSpace)}, "ac", 1},
        {"BackSpace at the start removes nothing", false, false, {type("ab"), press(Key::Home), press(Key::BackSpace)},
         "ab", 0},
        {"Delete removes the character after the caret, whole", false, false,
         {type("\U0001F600b"), press(Key::Home), press(Key::Delete)}, "b", 0},
        {"Delete at the end removes nothing", false, false, {type("ab"), press(Key::Delete)}, "ab", 2},
        {"Left steps over an emoji whole", false, false, {type("a\U0001F600"), press(Key::Left), type("b")},
         "ab\U0001F600", 2},
        {"Left steps over a letter with its combining mark", false, false,
         {type("xe\u0301"), press(Key::Left), press(Key::BackSpace)}, "e\u0301", 0},
        {"Right steps over a flag", false, false,
         {type("\U0001F1E8\U0001F1F3!"), press(Key::Home), press(Key::Right), press(Key::Delete)},
         "\U0001F1E8\U0001F1F3", 4},
        {"BackSpace removes a family emoji whole", false, false,
         {type("a\U0001F468\u200D\U0001F469\u200D\U0001F467"), press(Key::BackSpace)}, "a", 1},
        {"a letter typed before a lone combining mark takes it: the caret goes after both", false, false,
         {type("\u0301"), press(Key::Home), type("e")}, "e\u0301", 2},
        {"Chinese composed in the middle", false, false,
         {type("ab"), press(Key::Left), compose("n"), compose("ni"), type("\u4F60")}, "a\u4F60b", 2},
        {"BackSpace inside a composition shortens it", false, false,
         {type("ab"), press(Key::Left), compose("ni"), press(Key::BackSpace), commit()}, "anb", 2},
        {"a cursor key keeps the composition as typed text", false, false,
         {type("ab"), compose("ni"), press(Key::Left), type("-")}, "abn-i", 4},
        {"Return during a composition only keeps it", true, false, {type("a"), compose("ni"), press(Key::Return)},
         "ani", 3},
        {"Home and End of a field go to its ends", false, false,
         {type("bc"), press(Key::Home), type("a"), press(Key::End), type("d")}, "abcd", 4},
        {"Up and Down of a field go to its ends", false, false,
         {type("bc"), press(Key::Up), type("a"), press(Key::Down), type("d")}, "abcd", 4},
        {"Right steps backwards in a right-to-left paragraph", false, false,
         {type(kHebrew), press(Key::Right), press(Key::Right), type("-")}, "\u05E9\u05DC-\u05D5\u05DD", 3},
        {"Left steps forwards in a right-to-left paragraph", false, false,
         {type(kHebrew), press(Key::Home), press(Key::Left), type("-")}, "\u05E9-\u05DC\u05D5\u05DD", 2},
        {"secure text: the keys step by character", false, true,
         {type("a\U0001F600b"), press(Key::Left), press(Key::Left), type("x")}, "ax\U0001F600b", 2},
        {"a view's Up goes to the line above", true, false, {type("abc\nabc"), press(Key::Up), type("!")},
         "abc!\nabc", 4},
        {"a view's Down goes to the line below", true, false,
         {type("abc\nabc"), press(Key::Up), press(Key::Left), press(Key::Down), type("!")}, "abc\nab!c", 7},
        {"a view's Up on its first line goes to the start", true, false,
         {type("abc\nab"), press(Key::Up), press(Key::Up), type("!")}, "!abc\nab", 1},
        {"a view's Down on its last line goes to the end", true, false,
         {type("abc\nabc"), press(Key::Up), press(Key::Left), press(Key::Down), press(Key::Down), type("!")},
         "abc\nabc!", 8},
        {"a view's Home and End stay on the line", true, false,
         {type("abc\nabc\nabc"), press(Key::Up), press(Key::Home), type("<"), press(Key::End), type(">")},
         "abc\n<abc>\nabc", 9},
        {"a view's Return types a line at the caret", true, false,
         {type("ab"), press(Key::Left), press(Key::Return)}, "a\nb", 2},
        {"a view's Ctrl+Home and Ctrl+End go to the ends of the whole text", true, false,
         {type("abc\nabc\nabc"), press(Key::Up), press(KeyStroke(Key::Home, kControlKey)), type("<"),
          press(Key::Down), press(KeyStroke(Key::End, kControlKey)), type(">")},
         "<abc\nabc\nabc>", 13},
        {"a view's Page Up on its first page goes to the start, Page Down on its last to the end", true, false,
         {type("abc\nabc\nabc"), press(Key::Up), press(Key::PageUp), type("<"), press(Key::Up),
          press(Key::PageDown), type(">")},
         "<abc\nabc\nabc>", 13},
        {"a field's Page Up and Page Down go to its ends", false, false,
         {type("bc"), press(Key::PageUp), type("a"), press(Key::PageDown), type("d")}, "abcd", 4},
    };
    // Every case must also end with no composition left open, whatever its steps did.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        playOnNewInput(c, [](TextInput& input) { EXPECT_FALSE(input.hasMarkedText()); });
    }
}

// Ctrl+A selects everything; copy, cut and paste go through the device's pasteboard. A field's
// paste turns each line break into one space, and a CRLF counts as one break:
// "one\ntwo\r\nthree\rfour" becomes "one two three four", 18 units, so the caret after "<" is at
// 19. A view's paste keeps the lines but ends each with "\n". Secure text is never copied or cut.
TEST_F(TextInputTest, TheEditCommandsSelectCopyCutAndPasteThroughThePasteboard) {
    const struct {
        const char* name;
        bool multiline;
        bool secure;
        std::string pasteboard;  // before
        std::vector<Step> steps;
        std::string text;
        size_t caret;
        std::string pasted;  // the pasteboard after
    } cases[] = {
        {"typing replaces all that is selected", false, false, "", {type("abc"), control('a'), type("x")}, "x", 1, ""},
        {"BackSpace removes the selection", false, false, "", {type("abc"), control('a'), press(Key::BackSpace)}, "", 0,
         ""},
        {"Delete removes the selection", true, false, "", {type("a\nb"), control('a'), press(Key::Delete)}, "", 0, ""},
        {"copy keeps the text and selection", false, false, "",
         {type("a\U0001F600b"), press(Key::Home), control('a'), control('c')}, "a\U0001F600b", 4, "a\U0001F600b"},
        {"cut takes the text to the pasteboard", true, false, "old", {type("ab\ncd"), control('a'), control('x')}, "", 0,
         "ab\ncd"},
        {"Ctrl+V pastes at the caret", false, false, "\u4F60\u597D", {type("ab"), press(Key::Left), control('v')},
         "a\u4F60\u597Db", 3, "\u4F60\u597D"},
        {"Shift+Insert pastes too", false, false, "Z", {type("ab"), press(KeyStroke(Key::Insert, kShiftKey))}, "abZ", 3,
         "Z"},
        {"Shift+Delete cuts as Ctrl+X does", false, false, "Q",
         {type("alpha beta"), control('a'), press(KeyStroke(Key::Delete, kShiftKey))}, "", 0, "alpha beta"},
        {"a view's Shift+Delete cuts", true, false, "Q",
         {type("ab\ncd"), press(KeyStroke(Key::Up, kShiftKey)), press(KeyStroke(Key::Delete, kShiftKey))}, "ab", 2,
         "\ncd"},
        {"Ctrl+Insert copies as Ctrl+C does", false, false, "Q",
         {type("alpha beta"), control('a'), press(KeyStroke(Key::Insert, kControlKey)), press(Key::Right), type("!")},
         "alpha beta!", 11, "alpha beta"},
        {"a view's Ctrl+Insert copies", true, false, "Q",
         {type("ab\ncd"), control('a'), press(KeyStroke(Key::Insert, kControlKey))}, "ab\ncd", 5, "ab\ncd"},
        {"Shift+Delete with nothing selected removes nothing", false, false, "keep",
         {type("abc"), press(Key::Left), press(KeyStroke(Key::Delete, kShiftKey))}, "abc", 2, "keep"},
        {"a paste replaces the selection", false, false, "new", {type("old"), control('a'), control('v')}, "new", 3,
         "new"},
        {"an empty pasteboard pastes nothing", false, false, "", {type("ab"), control('v')}, "ab", 2, ""},
        {"Left ends a selection at its start", false, false, "", {type("abc"), control('a'), press(Key::Left), type("<")},
         "<abc", 1, ""},
        {"Right ends it at its end", false, false, "", {type("abc"), control('a'), press(Key::Right), type(">")}, "abc>",
         4, ""},
        {"Home ends it and goes to the start", false, false, "",
         {type("abc"), control('a'), press(Key::Home), type("<")}, "<abc", 1, ""},
        {"nothing selected: nothing is copied or cut", false, false, "keep",
         {type("abc"), control('c'), control('x')}, "abc", 3, "keep"},
        {"secure text is neither copied nor cut", false, true, "keep",
         {type("pw"), control('a'), control('c'), control('x'), type("x")}, "x", 1, "keep"},
        {"select all keeps a composition as typed first", false, false, "",
         {type("a"), compose("ni"), control('a'), type("x")}, "x", 1, ""},
        {"a composition takes the selection's place", false, false, "",
         {type("abc"), control('a'), compose("ni"), commit()}, "ni", 2, ""},
        {"a view's Return types a line in its place", true, false, "", {type("ab"), control('a'), press(Key::Return)},
         "\n", 1, ""},
        {"a field's paste makes each line break a space, a Windows one too", false, false, "one\ntwo\r\nthree\rfour",
         {type("<>"), press(Key::Left), control('v')}, "<one two three four>", 19, "one\ntwo\r\nthree\rfour"},
        {"a field's paste over a selection", false, false, "a\r\n\r\nb\u2029c",
         {type("xyz"), control('a'), control('v')}, "a  b c", 6, "a\r\n\r\nb\u2029c"},
        {"a view's paste keeps its lines, each ending in a line feed", true, false, "one\r\ntwo\rthree\n",
         {control('v')}, "one\ntwo\nthree\n", 14, "one\r\ntwo\rthree\n"},
    };
    // The pasteboard is global device state, so it is set to the case's starting value before the
    // input is built.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::os::device().pasteboard = c.pasteboard;
        // Compares the pasteboard after the steps with what the case expects, which is where copy
        // and cut are checked.
        playOnNewInput(c, [&c](TextInput&) { EXPECT_EQ(engine::os::device().pasteboard, c.pasted); });
    }
}

// A key with the modifiers held.
Step shift(Key key) { return press(KeyStroke(key, kShiftKey)); }
// Key presses with Ctrl, and with Ctrl and Shift, held.
Step ctrl(Key key) { return press(KeyStroke(key, kControlKey)); }
Step ctrlShift(Key key) { return press(KeyStroke(key, kControlKey | kShiftKey)); }

// Shift extends the selection from where it began, and Ctrl moves by words. The expected ranges
// follow by tracing: "one two  three" with the caret at 14 goes by Ctrl+Left to 9, then to 4, so
// "^" lands at 4 and leaves the caret at 5. In the Hebrew line of 9 units, Shift+Right from the
// end selects {8,1}, its last letter. Secure text counts as one word.
TEST_F(TextInputTest, ShiftSelectsWithTheCaretKeysAndCtrlWorksByWords) {
    // Four letters, a space, four letters: 9 units.
    const std::string kHebrew = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";  // two words of four letters
    const struct {
        const char* name;
        bool multiline;
        bool secure;
        std::vector<Step> steps;
        std::string text;
        size_t caret;
        TextRange selected;  // after the steps
        std::string pasted;  // the pasteboard after (empty before)
    } cases[] = {
        {"Shift+Home selects back to the start: what is typed replaces it", false, false,
         {type("hello"), shift(Key::Home), type("x")}, "x", 1, {1, 0}, ""},
        {"Shift+End selects to the end", false, false, {type("hello"), press(Key::Home), press(Key::Right), shift(Key::End)},
         "hello", 5, {1, 4}, ""},
        {"Shift+Left selects whole characters; BackSpace removes them", false, false,
         {type("a\U0001F600bc"), press(Key::Left), shift(Key::Left), shift(Key::Left), press(Key::BackSpace)}, "ac", 1,
         {1, 0}, ""},
        {"Shift+Right beyond where it began turns the selection round", false, false,
         {type("abcd"), press(Key::Left), press(Key::Left), shift(Key::Left), shift(Key::Right), shift(Key::Right)},
         "abcd", 3, {2, 1}, ""},
        {"Left without Shift ends the selection at its start", false, false,
         {type("abc"), shift(Key::Left), shift(Key::Left), press(Key::Left), type("<")}, "a<bc", 2, {2, 0}, ""},
        {"Shift moves the caret's end of a select all", false, false, {type("abc"), control('a'), shift(Key::Left)},
         "abc", 2, {0, 2}, ""},
        {"Shift+Right in a right-to-left paragraph selects backwards", false, false,
         {type(kHebrew), shift(Key::Right), control('c')}, kHebrew, 8, {8, 1}, "\u05DD"},
        {"Ctrl+Left goes to the start of the word, then of the word before", false, false,
         {type("one two  three"), ctrl(Key::Left), ctrl(Key::Left), type("^")}, "one ^two  three", 5, {5, 0}, ""},
        {"Ctrl+Right goes to the end of the word after the caret", false, false,
         {type("one, two three"), press(Key::Home), ctrl(Key::Right), ctrl(Key::Right), type("|")},
         "one, two| three", 9, {9, 0}, ""},
        {"Ctrl+BackSpace removes back to the start of the word", false, false,
         {type("hello world  "), ctrl(Key::BackSpace)}, "hello ", 6, {6, 0}, ""},
        {"Ctrl+Delete removes to the end of the word", false, false,
         {type("hello big world"), press(Key::Home), ctrl(Key::Right), ctrl(Key::Delete)}, "hello world", 5, {5, 0}, ""},
        {"Ctrl+BackSpace and Ctrl+Delete at the ends remove nothing", false, false,
         {type("ab"), ctrl(Key::Delete), press(Key::Home), ctrl(Key::BackSpace)}, "ab", 0, {0, 0}, ""},
        {"Ctrl+Shift+Left selects the word before; Ctrl+X cuts it", false, false,
         {type("say hi"), ctrlShift(Key::Left), control('x')}, "say ", 4, {4, 0}, "hi"},
        {"Ctrl+BackSpace removes a selection only", false, false, {type("ab cd"), shift(Key::Left), ctrl(Key::BackSpace)},
         "ab c", 4, {4, 0}, ""},
        {"Chinese words and punctuation", false, false,
         {type("\u4F60\u597D\uFF0C\u4E16\u754C"), ctrl(Key::Left), type("|")}, "\u4F60\u597D\uFF0C|\u4E16\u754C", 4,
         {4, 0}, ""},
        {"Ctrl+Right goes back a word in a right-to-left paragraph", false, false,
         {type(kHebrew), ctrl(Key::Right), type("-")}, "\u05E9\u05DC\u05D5\u05DD -\u05E2\u05D5\u05DC\u05DD", 6,
         {6, 0}, ""},
        {"secure text is one word", false, true, {type("ab cd"), ctrl(Key::Left), type("x"), press(Key::End),
         ctrl(Key::BackSpace)}, "", 0, {0, 0}, ""},
        {"a view's Shift+Up selects to the line above", true, false,
         {type("abc\nabc"), shift(Key::Up), control('c')}, "abc\nabc", 3, {3, 4}, "\nabc"},
        {"a view's Shift+Home selects to the start of the line", true, false,
         {type("ab\ncd"), shift(Key::Home), press(Key::BackSpace)}, "ab\n", 3, {3, 0}, ""},
        {"a view's Ctrl+Shift+Home selects to the start of the whole text", true, false,
         {type("ab\ncd\nef"), press(Key::Up), ctrlShift(Key::Home), control('c')}, "ab\ncd\nef", 0, {0, 5},
         "ab\ncd"},
        {"a view's Ctrl+Shift+End selects to its end", true, false,
         {type("ab\ncd\nef"), press(Key::Up), press(Key::Up), ctrlShift(Key::End), press(Key::BackSpace)}, "ab", 2,
         {2, 0}, ""},
        {"a view's Shift+Page Up selects to the start of its first page", true, false,
         {type("ab\ncd"), shift(Key::PageUp), control('x')}, "", 0, {0, 0}, "ab\ncd"},
        {"a view's Ctrl+Left goes over line breaks", true, false,
         {type("ab\ncd"), ctrl(Key::Left), ctrl(Key::Left), type(">")}, ">ab\ncd", 1, {1, 0}, ""},
        {"Shift keeps a composition as typed, then selects", false, false,
         {type("a"), compose("ni"), shift(Key::Left)}, "ani", 2, {2, 1}, ""},
        {"Ctrl+BackSpace in a composition takes its last character", false, false,
         {type("a"), compose("ni"), ctrl(Key::BackSpace), commit()}, "an", 2, {2, 0}, ""},
    };
    // Each case starts with an empty pasteboard, so an empty expected value means nothing was
    // copied or cut.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::os::device().pasteboard.clear();
        // After the case's steps, checks both the final selection and what copy or cut left on the
        // pasteboard.
        playOnNewInput(c, [&c](TextInput& input) {
            EXPECT_EQ(input.selectedRange(), c.selected);
            EXPECT_EQ(engine::os::device().pasteboard, c.pasted);
        });
    }
}

// pasteAt inserts at the point clicked, not over the selection. A selection made just before is
// ended, with the caret after the pasted text. Line breaks become spaces, as in a field's keyboard
// paste. It returns false when the input is not the responder or the text is empty.
TEST_F(TextInputTest, TheMiddleButtonPastesWhereItIsClicked) {
    field.setFrame(Rect{0, 0, 300, 40});
    field.setText("hello");
    // Refused while not the responder: the text stays "hello".
    EXPECT_FALSE(field.pasteAt(2, 20, "x"));  // not the responder
    ASSERT_TRUE(field.becomeFirstResponder());
    const struct {
        const char* name;
        float x;
        std::string pasted;
        std::string text;
        size_t caret;
    } cases[] = {
        {"at the start", 2, "P", "Phello", 1},
        {"at the end, its line breaks as spaces", 290, "a\r\nb", "Phelloa b", 9},
        {"over a selection, which it leaves", 2, "<", "<Phelloa b", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh select-all before each paste shows that the paste ignores the selection rather
        // than replacing it.
        field.selectAll();
        EXPECT_TRUE(field.pasteAt(c.x, 20, c.pasted));
        EXPECT_EQ(field.text(), c.text);
        EXPECT_EQ(field.caret(), c.caret);
        // No selection remains: only the caret, just after what was pasted.
        EXPECT_EQ(field.selectedRange(), (TextRange{c.caret, 0}));
    }
    // An empty paste returns false and leaves the text unchanged.
    EXPECT_FALSE(field.pasteAt(2, 20, ""));
    EXPECT_EQ(field.text(), "<Phelloa b");
}

// Typing over a selection is asked about as a single replacement, "{0,3}'x'", and a cut as one
// deletion, "{0,1}''". Keys the field does not handle return false and leave the selection alone.
// setCaret, setText, a tap and resigning each end the selection. selectAll returns false when the
// input is not the responder or the text is empty.
TEST_F(TextInputTest, ASelectionIsAskedForAsOneEditAndEndsWithTheCaretOrTheRole) {
    ASSERT_TRUE(field.becomeFirstResponder());
    perform(field, {type("abc"), control('a')});
    EXPECT_EQ(field.selectedRange(), (TextRange{0, 3}));
    perform(field, {type("x"), control('a'), control('x')});
    EXPECT_THAT(recorder.calls, ElementsAre("should {0,0}'abc'", "changed 'abc'", "should {0,3}'x'", "changed 'x'",
                                            "should {0,1}''", "changed ''"));
    // Other shortcuts, Insert alone and Ctrl+Shift+V are not the field's; they change nothing.
    field.setText("abc");
    EXPECT_TRUE(field.selectAll());
    for (KeyStroke other : {KeyStroke::shortcut(U'z', kControlKey), KeyStroke::shortcut(U'v', kControlKey | kShiftKey),
                            KeyStroke::shortcut(U'a', kAltKey), KeyStroke(Key::Insert)})
        EXPECT_FALSE(field.keyPressed(other));
    // The four unhandled strokes left the select-all of "abc" as it was.
    EXPECT_EQ(field.selectedRange(), (TextRange{0, 3}));
    // Code setting the caret or the text, a tap, and resigning end it; so does an empty text.
    field.setCaret(1);
    EXPECT_EQ(field.selectedRange(), (TextRange{1, 0}));
    field.selectAll();
    field.setText("de");
    // setText ends the selection and puts the caret at the end of the new text: 2 for "de".
    EXPECT_EQ(field.selectedRange(), (TextRange{2, 0}));
    field.selectAll();
    field.setFrame(Rect{0, 0, 300, 40});
    // A tap at the field's left edge puts the caret at 0 with nothing selected.
    field.touchBegan(ViewTouch{0, 2, 20});
    field.touchEnded(ViewTouch{0, 2, 20});
    EXPECT_EQ(field.selectedRange(), (TextRange{0, 0}));
    field.selectAll();
    field.resignFirstResponder();
    // After the tap, the select-all of "de" was ended by resigning, and the caret went to its end,
    // 2.
    EXPECT_EQ(field.selectedRange(), (TextRange{2, 0}));
    EXPECT_FALSE(field.selectAll());  // not the responder
    ASSERT_TRUE(field.becomeFirstResponder());
    field.setText("");
    EXPECT_FALSE(field.selectAll());
}

// Cursor movement asks the delegate nothing; only edits ask. Backspace asks about the character
// before the caret, and Delete about the one after it. Return during a composition only commits
// it, which gives the second "changed 'nbc'" with no question and no "return".
TEST_F(TextInputTest, KeysAskTheDelegateForTheRangeAtTheCaretAndMovingAsksNothing) {
    ASSERT_TRUE(field.becomeFirstResponder());
    perform(field, {type("abc"), press(Key::Left), press(Key::Left), press(Key::Right), press(Key::Home),
                    press(Key::End), press(Key::Left), type("x"), press(Key::BackSpace), press(Key::Home),
                    press(Key::Delete), compose("n"), press(Key::Return)});
    EXPECT_THAT(recorder.calls, ElementsAre("should {0,0}'abc'", "changed 'abc'", "should {2,0}'x'", "changed 'abxc'",
                                            "should {2,1}''", "changed 'abc'", "should {0,1}''", "changed 'bc'",
                                            "should {0,0}'n'", "changed 'nbc'", "changed 'nbc'"));
    // Return without a composition asks the delegate; Tab and Escape are not the field's.
    recorder.calls.clear();
    EXPECT_TRUE(field.keyPressed(Key::Return));
    EXPECT_FALSE(field.keyPressed(Key::Tab));
    EXPECT_FALSE(field.keyPressed(Key::Escape));
    // Only Return reached the delegate, and Tab and Escape returned false.
    EXPECT_THAT(recorder.calls, ElementsAre("return 'nbc'"));
    // Nothing reaches an input that is not the first responder; code may still move its caret.
    field.resignFirstResponder();
    EXPECT_FALSE(field.keyPressed(Key::BackSpace));
    EXPECT_FALSE(field.keyPressed(Key::Left));
    // The Delete earlier left "bc" with the caret at 0, and the composition "n" went in before it,
    // so the caret is at 1.
    EXPECT_EQ(field.caret(), 1u);
    field.setCaret(99);
    // setCaret clamps to the text's length, here 3.
    EXPECT_EQ(field.caret(), 3u);
    field.setText("\U0001F600");
    // setText puts the caret at the end: the emoji is 2 units.
    EXPECT_EQ(field.caret(), 2u);
    field.setCaret(1);  // inside the emoji: before it
    // An index inside a surrogate pair is moved back to the character's start.
    EXPECT_EQ(field.caret(), 0u);
}

// Touches are in the button's own coordinates: the 60 x 38 frame takes x from 0 to 60 and y from 0
// to 38. A tap fires only when the touch that ends lies inside. As the two-finger cases show, the
// finger that began last is the one followed: finger 2 ending inside taps, while finger 1 ending
// after finger 2 has begun taps nothing.
TEST_F(TextInputTest, ATouchThatEndsOnAButtonTapsIt) {
    const struct {
        const char* name;
        std::vector<std::pair<char, ViewTouch>> touches;  // b(egan), m(oved), e(nded), c(ancelled)
        int taps;
    } cases[] = {
        {"a tap", {{'b', {1, 30, 19}}, {'e', {1, 31, 20}}}, 1},
        {"ended after sliding about inside", {{'b', {1, 30, 19}}, {'m', {1, 80, 19}}, {'e', {1, 59, 37}}}, 1},
        {"ended outside", {{'b', {1, 30, 19}}, {'e', {1, 61, 19}}}, 0},
        {"ended above", {{'b', {1, 30, 19}}, {'e', {1, 30, -1}}}, 0},
        {"cancelled", {{'b', {1, 30, 19}}, {'c', {1, 30, 19}}}, 0},
        {"an end without its begin", {{'e', {1, 30, 19}}}, 0},
        {"the first of two fingers", {{'b', {1, 30, 19}}, {'b', {2, 10, 10}}, {'e', {1, 30, 19}}, {'c', {2, 9, 9}}}, 0},
        {"the last of two fingers", {{'b', {1, 30, 19}}, {'b', {2, 10, 10}}, {'e', {2, 10, 10}}}, 1},
        {"two taps", {{'b', {1, 30, 19}}, {'e', {1, 30, 19}}, {'b', {4, 5, 5}}, {'e', {4, 5, 5}}}, 2},
    };
    for (const auto& c : cases) {
        // A fresh button for each case, so no state left by one case's touches carries into the
        // next.
        Button button;
        button.setFrame(Rect{200, 1, 60, 38});
        field.setRightView(&button);
        int taps = 0;
        button.setTouchUpInsideAction([&](Button&) { ++taps; });
        // Only a button that takes touches receives them; this checks that as the field's right
        // view it does.
        EXPECT_TRUE(button.takesTouches());
        for (const auto& touch : c.touches) {
            if (touch.first == 'b') button.touchBegan(touch.second);
            if (touch.first == 'm') button.touchMoved(touch.second);
            if (touch.first == 'e') button.touchEnded(touch.second);
            if (touch.first == 'c') button.touchCancelled(touch.second);
        }
        EXPECT_EQ(taps, c.taps) << c.name;
        // Detaches the button before it goes out of scope at the end of the iteration.
        field.setRightView(nullptr);
    }
}

// A tap makes the field the responder and puts the caret at the boundary nearest the tap. A tap
// past the last letter puts it at the end (6 for "abcdef"). A touch that ends outside the field,
// or is cancelled, moves nothing. A tap during a composition commits it, announcing the change.
TEST_F(TextInputTest, ATapInAnInputMakesItTheResponderAndPlacesTheCaret) {
    field.setFrame(Rect{0, 0, 300, 40});
    Button button;
    button.setFrame(Rect{0, 0, 60, 38});
    field.setRightView(&button);
    // With Always, the right view is laid out inside the field, so the point 270,20 falls on the
    // button.
    field.setRightViewMode(TextField::ViewMode::Always);
    field.setText("abcdef");
    EXPECT_TRUE(field.takesTouches());
    // Hit testing sends the text's area to the field and the button's area to the button.
    EXPECT_EQ(field.hitTest(100, 20), &field);
    EXPECT_EQ(field.hitTest(270, 20), &button);  // the button takes its own touches

    const struct {
        float x;
        size_t caret;
    } taps[] = {{1, 0}, {230, 6}, {7.5f, 0}};
    for (const auto& t : taps) {
        field.touchBegan(ViewTouch{3, t.x, 20});
        field.touchEnded(ViewTouch{3, t.x, 20});
        EXPECT_TRUE(field.isFirstResponder());
        // The caret after each tap: at the left edge it is 0, far past the text it is the end, 6.
        EXPECT_EQ(field.caret(), t.caret) << t.x;
    }
    // Between the letters: somewhere inside the text, and moving right moves the caret right.
    field.touchBegan(ViewTouch{3, 30, 20});
    field.touchEnded(ViewTouch{3, 30, 20});
    // Exact boundaries depend on the font, so this part checks only order: inside the text, and
    // increasing to the right.
    const size_t middle = field.caret();
    EXPECT_GT(middle, 0u);
    EXPECT_LT(middle, 6u);
    field.touchBegan(ViewTouch{3, 45, 20});
    field.touchEnded(ViewTouch{3, 45, 20});
    EXPECT_GT(field.caret(), middle);
    // A touch that ends off the input or is cancelled leaves the caret; a composition is kept.
    field.touchBegan(ViewTouch{3, 1, 20});
    // Ended at y 41, below the 40-point field: no caret move.
    field.touchEnded(ViewTouch{3, 1, 41});
    field.touchBegan(ViewTouch{3, 1, 20});
    field.touchCancelled(ViewTouch{3, 1, 20});
    // Neither touch moved the caret from where the tap at 45 put it.
    EXPECT_GT(field.caret(), middle);
    field.setMarkedText("ni");
    field.touchBegan(ViewTouch{3, 1, 20});
    field.touchEnded(ViewTouch{3, 1, 20});
    // The tap committed "ni" before placing the caret at 0.
    EXPECT_FALSE(field.hasMarkedText());
    EXPECT_EQ(field.caret(), 0u);
    // The commit was announced as a change of the field's text.
    EXPECT_EQ(recorder.calls.back(), "changed '" + field.text() + "'");

    // A view: a tap on the second line's start.
    view.setFrame(Rect{0, 0, 300, 120});
    view.setText("abc\ndef");
    view.touchBegan(ViewTouch{1, 9, 8 + 17 * 1.5f});
    view.touchEnded(ViewTouch{1, 9, 8 + 17 * 1.5f});
    EXPECT_TRUE(view.isFirstResponder());
    // Index 4 is the start of "def", just after the line break.
    EXPECT_EQ(view.caret(), 4u);
}

// The caret a finger's tap at (x, y) of an input leaves.
size_t caretAfterTap(TextInput& input, float x, float y) {
    // Finger 7 is used for these taps so they do not match the finger numbers of touches a case
    // sends.
    input.touchBegan(ViewTouch{7, x, y});
    input.touchEnded(ViewTouch{7, x, y});
    return input.caret();
}

size_t lineOf(const std::u16string& text, size_t index) {
    return static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(index), u'\n'));
}

// Where an input shows its text, found by tapping along it: the y of each line (the middle of the
// points whose taps at its left end land on it) and the x of each boundary (the middle of the
// points along its line whose taps put the caret there). The input is the responder after it.
struct TextMap {
    // For each line, the midpoint of the y values whose taps at x 1 land on that line.
    std::vector<float> lineY;
    // For each UTF-16 boundary from 0 to the text's length, the midpoint of the x values whose
    // taps on its line put the caret there.
    std::vector<float> boundaryX;

    // Finds where the text is shown by tapping the input every half point and seeing where the
    // caret goes. The first tap makes the input the responder, and the many taps leave the caret
    // wherever the last one put it.
    explicit TextMap(TextInput& input) {
        const std::u16string& text = input.utf16Text();
        // One min/max pair per line, starting from sentinels so the first y seen replaces both. A
        // line no tap reaches keeps them, and its midpoint comes out 0.
        std::vector<std::pair<float, float>> lines(lineOf(text, text.size()) + 1, {1e9f, -1e9f});
        // Steps of 0.5 points, starting at 0.25, so each sample sits inside a half-point band.
        for (float y = 0.25f; y < input.frame().height; y += 0.5f) {
            auto& seen = lines[lineOf(text, caretAfterTap(input, 1.0f, y))];
            seen = {std::min(seen.first, y), std::max(seen.second, y)};
        }
        for (const auto& seen : lines) lineY.push_back((seen.first + seen.second) / 2.0f);
        // Indexed by caret. A boundary no tap reaches, such as the middle of a surrogate pair,
        // keeps its sentinels and averages to 0.
        std::vector<std::pair<float, float>> boundaries(text.size() + 1, {1e9f, -1e9f});
        // Sweeps x along each line's middle, so each boundary is found on its own line.
        for (float y : lineY)
            for (float x = 0.25f; x < input.frame().width; x += 0.5f) {
                auto& seen = boundaries[caretAfterTap(input, x, y)];
                seen = {std::min(seen.first, x), std::max(seen.second, x)};
            }
        for (const auto& seen : boundaries) boundaryX.push_back((seen.first + seen.second) / 2.0f);
    }
    // A place in the text: a whole number is a boundary, a half the middle of the character after it.
    ViewTouch at(const TextInput& input, double place) const {
        // The whole part of place is the boundary. 7.5 means halfway between boundaries 7 and 8,
        // the middle of the eighth character.
        const size_t boundary = static_cast<size_t>(place);
        float x = boundaryX[boundary];
        if (place > boundary) x = (x + boundaryX[boundary + 1]) / 2.0f;
        // The y comes from the line the boundary is on, counted by line breaks, not from any
        // wrapping.
        return ViewTouch{0, x, lineY[lineOf(input.utf16Text(), boundary)]};
    }
};

// What a finger or the mouse's button does on an input: from one place of the text to another
// (the same for a tap or a click), with a tap count and the modifiers held.
struct Gesture {
    // Tap and FingerDrag are finger gestures, Click and MouseDrag are mouse gestures. from and to
    // are places as TextMap::at reads them. taps is the press's tap count (2 for a double-click),
    // and modifiers are the keys held.
    enum Kind { Tap, Click, FingerDrag, MouseDrag } kind;
    double from;
    double to;
    int taps = 1;
    unsigned modifiers = 0;
};
// Taps and clicks begin and end at the same place.
Gesture tapAt(double place, int taps = 1, unsigned modifiers = 0) { return Gesture{Gesture::Tap, place, place, taps, modifiers}; }
Gesture clickAt(double place, int taps = 1, unsigned modifiers = 0) {
    return Gesture{Gesture::Click, place, place, taps, modifiers};
}
// A finger drag carries the default single tap and no modifiers.
Gesture fingerDrag(double from, double to) { return Gesture{Gesture::FingerDrag, from, to}; }
Gesture mouseDrag(double from, double to, int taps = 1) { return Gesture{Gesture::MouseDrag, from, to, taps}; }

// Sends one gesture as touches of finger 4, each carrying the tap count, whether it is the mouse,
// and the modifiers. A drag sends a move halfway and then one to its end before ending there; a
// tap or click begins and ends at one place.
void perform(TextInput& input, const TextMap& map, const Gesture& gesture) {
    // A click or mouse drag marks its press as the pointer. Fingers' presses are not marked, and a
    // finger's drag selects nothing.
    const bool mouse = gesture.kind == Gesture::Click || gesture.kind == Gesture::MouseDrag;
    auto touch = [&](double place) {
        ViewTouch t = map.at(input, place);
        t.finger = 4;
        t.press = engine::os::TouchPress{gesture.taps, mouse, gesture.modifiers};
        return t;
    };
    input.touchBegan(touch(gesture.from));
    if (gesture.kind == Gesture::FingerDrag || gesture.kind == Gesture::MouseDrag) {
        // Halfway, then there.
        ViewTouch halfway = touch(gesture.from);
        // The halfway point averages the two ends' positions; both x and y move.
        halfway.x = (halfway.x + touch(gesture.to).x) / 2.0f;
        halfway.y = (halfway.y + touch(gesture.to).y) / 2.0f;
        input.touchMoved(halfway);
        input.touchMoved(touch(gesture.to));
    }
    input.touchEnded(touch(gesture.to));
}

// The mouse and fingers select by characters, words or lines according to the tap count. After the
// gestures, "X" is typed and the text shows what was selected. For example, a drag from 0 to 9
// over "alpha beta gamma" selects "alpha bet", leaving "Xa gamma". Shift+click after a drag from 6
// to 10 keeps 6 as the anchor and moves the end to 2, so "pha " is replaced: "alXbeta gamma".
TEST_F(TextInputTest, TheMouseAndFingersSelectByCharactersWordsAndLinesAndTypingReplacesTheSelection) {
    const std::string kWords = "alpha beta gamma";  // words at 0-5, 6-10 and 11-16
    const std::string kLines = "one two\nthree four\nfive";  // lines at 0-7, 8-18 and 19-23
    const struct {
        const char* name;
        bool multiline;
        bool secure;
        std::string text;
        std::vector<Gesture> gestures;
        std::string typed;  // after the gestures, "X" typed
    } cases[] = {
        {"a double-click selects the word", false, false, kWords, {clickAt(7.5), clickAt(7.5, 2)}, "alpha X gamma"},
        {"a double tap selects it as well", false, false, kWords, {tapAt(7.5), tapAt(7.5, 2)}, "alpha X gamma"},
        {"a double-click on a space selects the space between the words", false, false, kWords, {clickAt(5.5, 2)},
         "alphaXbeta gamma"},
        {"a triple-click selects all of a field", false, false, kWords,
         {clickAt(7.5), clickAt(7.5, 2), clickAt(7.5, 3)}, "X"},
        {"a triple tap as well", false, false, kWords, {tapAt(12.5, 3)}, "X"},
        {"a drag selects what it passes", false, false, kWords, {mouseDrag(0, 9)}, "Xa gamma"},
        {"a drag backwards as well", false, false, kWords, {mouseDrag(9, 0)}, "Xa gamma"},
        {"a drag from a double-click selects by words", false, false, kWords, {mouseDrag(7.5, 12.5, 2)}, "alpha X"},
        {"a drag by words backwards keeps the word it began on", false, false, kWords, {mouseDrag(12.5, 7.5, 2)},
         "alpha X"},
        {"Shift+click selects from the caret", false, false, kWords, {clickAt(6), clickAt(16, 1, kShiftKey)},
         "alpha X"},
        {"Shift+click moves the end of a selection that its drag moved", false, false, kWords,
         {mouseDrag(6, 10), clickAt(2, 1, kShiftKey)}, "alXbeta gamma"},
        {"Shift+tap selects as well", false, false, kWords, {tapAt(11), tapAt(5, 1, kShiftKey)}, "alphaXgamma"},
        {"a click ends a selection", false, false, kWords, {clickAt(7.5, 2), clickAt(3)}, "alpXha beta gamma"},
        {"a finger's drag selects nothing and places no caret", false, false, kWords, {tapAt(6), fingerDrag(0, 9)},
         "alpha Xbeta gamma"},
        {"secure text is one word", false, true, kWords, {clickAt(7.5, 2)}, "X"},
        {"a view's triple-click selects the line without its break", true, false, kLines, {clickAt(10.5, 3)},
         "one two\nX\nfive"},
        {"a view's drag selects across lines", true, false, kLines, {mouseDrag(4, 21)}, "one Xve"},
        {"a view's drag by lines", true, false, kLines, {mouseDrag(20.5, 1.5, 3)}, "X"},
        {"a view's double tap selects a word of its line", true, false, kLines, {tapAt(17.5, 2)},
         "one two\nthree X\nfive"},
    };
    // Measured once for each text as each kind of input shows it.
    std::map<std::tuple<bool, bool, std::string>, TextMap> maps;
    // Each case uses a fresh input, but a TextMap is reused for the same kind of input and text:
    // the key holds everything that changes how the text is laid out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextField caseField;
        TextView caseView;
        TextInput& input = c.multiline ? static_cast<TextInput&>(caseView) : caseField;
        // The same frames as TextMap measured with, so its coordinates hold for this input.
        input.setFrame(c.multiline ? Rect{0, 0, 300, 120} : Rect{0, 0, 300, 40});
        input.setSecureTextEntry(c.secure);
        input.setText(c.text);
        const auto key = std::make_tuple(c.multiline, c.secure, c.text);
        // Building a map taps the input hundreds of times and leaves it the responder with the
        // caret moved.
        if (!maps.count(key)) maps.emplace(key, TextMap(input));
        const TextMap& map = maps.at(key);
        // Setting the text again puts the caret back at the end after the map's taps.
        input.setText(c.text);
        // The gestures start from an input that is not the responder, so the first gesture must
        // make it one.
        input.resignFirstResponder();
        for (const Gesture& gesture : c.gestures) perform(input, map, gesture);
        EXPECT_TRUE(input.isFirstResponder());
        // Typing replaces whatever the gestures selected, or goes in at the caret if nothing is
        // selected.
        input.insertText("X");
        EXPECT_EQ(input.text(), c.typed);
        input.resignFirstResponder();
    }
}

// The line at the top of a view: where a tap at its top left lands.
size_t topLine(TextView& view) { return lineOf(view.utf16Text(), caretAfterTap(view, 10.0f, 10.0f)); }

TEST_F(TextInputTest, TheWheelAFingerAndThePageKeysScrollAViewAndAMouseDragScrollsAsItSelectsPastTheEdge) {
    std::string lines;
    for (int i = 0; i < 20; ++i) lines += (i ? "\nline " : "line ") + std::to_string(i);
    // scrollBy gets the point and a horizontal and vertical amount. Negative vertical amounts move
    // toward the text's start, as the "wheel up to the start" case shows.
    auto wheel = [](float points) { return [points](TextView& v) { EXPECT_TRUE(v.scrollBy(50, 50, 0, points)); }; };
    // A finger drag of down points, sent in moves of at most 20 points from y 60. A positive
    // amount drags down, bringing earlier lines into view.
    auto finger = [](float down) {
        return [down](TextView& v) {
            v.touchBegan(ViewTouch{2, 50, 60});
            for (float moved = 0; moved < std::abs(down);) {
                moved = std::min(std::abs(down), moved + 20);
                v.touchMoved(ViewTouch{2, 50, 60 + (down < 0 ? -moved : moved)});
            }
            v.touchEnded(ViewTouch{2, 50, 60 + down});
        };
    };
    // Presses the key the given number of times, each required to be taken.
    auto key = [](KeyStroke press, int times = 1) {
        return [press, times](TextView& v) {
            for (int i = 0; i < times; ++i) EXPECT_TRUE(v.keyPressed(press));
        };
    };
    const KeyStroke ctrlHome(Key::Home, kControlKey);
    const struct {
        const char* name;
        std::vector<std::function<void(TextView&)>> steps;
        bool fromStart;  // the top line's bounds count from the first line, else back from the last page's
        size_t least, most;
    } cases[] = {
        {"the wheel up to the start", {wheel(-400)}, true, 0, 0},
        {"the wheel up and down again", {wheel(-400), wheel(400)}, false, 0, 0},
        {"typing brings the caret back", {wheel(-400), [](TextView& v) { v.insertText("!"); }}, false, 0, 0},
        {"a finger dragged down brings the start down", {finger(200), finger(200)}, true, 0, 0},
        {"a finger dragged down and up again", {finger(200), finger(200), finger(-200), finger(-200)}, false, 0, 0},
        {"a finger that moves less than a tap's slop leaves the lines", {finger(8)}, false, 0, 0},
        {"Page Up moves the lines a page up", {key(Key::PageUp)}, false, 4, 6},
        {"Page Up at the start of the text goes no further", {key(Key::PageUp, 6)}, true, 0, 0},
        {"Page Down from the start moves a page down", {key(ctrlHome), key(Key::PageDown)}, true, 4, 6},
        {"Ctrl+Home shows the start", {key(ctrlHome)}, true, 0, 0},
        {"Ctrl+End shows the end again", {key(ctrlHome), key(KeyStroke(Key::End, kControlKey))}, false, 0, 0},
        {"a mouse drag above the top edge selects and scrolls as it goes", {[](TextView& v) {
             // The press is marked as the pointer, so this drag selects. The six moves lie ever
             // further above the top edge.
             ViewTouch down{3, 30, 100};
             down.press.pointer = true;
             v.touchBegan(down);
             for (int i = 0; i < 6; ++i) {
                 ViewTouch above{3, 30, -4.0f - i};
                 above.press.pointer = true;
                 v.touchMoved(above);
             }
             // The drag must have selected something on its way out.
             EXPECT_GT(v.selectedRange().length, 0u);
         }}, false, 5, 7},
    };
    // Top line of the last page, measured in the first pass and used by the second pass's bounds.
    size_t lastPage = 0;
    // The first pass builds one view, measures lastPage and breaks out. The second pass runs every
    // case.
    for (bool measuring : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            TextView caseView;
            caseView.setFrame(Rect{0, 0, 300, 120});
            // setText leaves the caret at the end, and the view scrolls to show the last lines.
            caseView.setText(lines);  // the caret at the end: the last lines show
            ASSERT_TRUE(caseView.becomeFirstResponder());
            // Drawn once before measuring and after each step, so the checks see the view as
            // drawn.
            caseView.contents(2.0f);
            if (measuring) {
                lastPage = topLine(caseView);
                // The line at the top when the last page shows is required to be from 13 to 15.
                EXPECT_GE(lastPage, 13u);
                EXPECT_LE(lastPage, 15u);
                break;
            }
            for (const auto& step : c.steps) {
                step(caseView);
                caseView.contents(2.0f);
            }
            const size_t top = topLine(caseView);
            if (c.fromStart) {
                EXPECT_GE(top, c.least);
                EXPECT_LE(top, c.most);
            } else {
                EXPECT_GE(top, lastPage - c.most);
                EXPECT_LE(top, lastPage - c.least);
            }
        }
    // Nothing to scroll: the wheel is not taken.
    TextView view;
    view.setFrame(Rect{0, 0, 300, 120});
    view.setText("short");
    // Text that fits scrolls nowhere, and the wheel event is declined.
    EXPECT_FALSE(view.scrollBy(50, 50, 0, 40));
    view.setText(lines);
    // setText leaves the long text scrolled to its end, so scrolling further down is declined.
    EXPECT_FALSE(view.scrollBy(50, 50, 0, 40));  // already at the end
    EXPECT_TRUE(view.scrollBy(50, 50, 0, -40));
    // A view scrolls only vertically; a sideways amount is declined.
    EXPECT_FALSE(view.scrollBy(50, 50, 40, 0));  // not sideways
}

// A drag of the mouse held past the edge the text scrolls across (below a view's text, right of a
// field's) scrolls it on and selects with it, a step every little while, each as far as the pointer
// lies out; the steps stop when the button is let go or the drag is cancelled, when the pointer
// comes back, and at the text's end.
TEST_F(TextInputTest, AMouseDragHeldPastTheEdgeScrollsOnAndSelectsUntilLetGoCancelledOrBack) {
    // Cleared so that pendingCount reaches 0 only when the drag's stepping stops.
    engine::os::RunLoop& loop = engine::os::RunLoop::main();
    loop.clear();
    std::string lines, words;
    // 60 lines for the view and 40 words on one line for the field, both far longer than their
    // frames.
    for (int i = 0; i < 60; ++i) lines += (i ? "\nline " : "line ") + std::to_string(i);
    for (int i = 0; i < 40; ++i) words += (i ? " word" : "word") + std::to_string(i);
    for (bool multiline : {true, false}) {
        SCOPED_TRACE(multiline ? "a view, below its text" : "a field, right of its text");
        TextField caseField;
        TextView caseView;
        TextInput& input = multiline ? static_cast<TextInput&>(caseView) : caseField;
        input.setFrame(multiline ? Rect{0, 0, 300, 120} : Rect{0, 0, 300, 40});
        input.setText(multiline ? lines : words);
        ASSERT_TRUE(input.becomeFirstResponder());
        // The pointer `out` points past the edge (inside it when negative).
        auto pointer = [multiline](float out) {
            ViewTouch touch{5, multiline ? 40.0f : 293.0f + out, multiline ? 112.0f + out : 20.0f};
            touch.press.pointer = true;
            return touch;
        };
        // How far the selection reaches: its end's line in a view, its end in a field.
        auto reach = [&] {
            // selectedRange().end() is where the selection reaches. For the view it is turned into
            // a line number, so steps are measured in lines; for the field, in units.
            const size_t end = input.selectedRange().end();
            return multiline ? lineOf(input.utf16Text(), end) : end;
        };
        // From the text's start, pressed inside and dragged `out` points past the edge.
        auto dragOut = [&](float out) {
            // Every drag starts from the text's start, so the distances of different runs can be
            // compared.
            EXPECT_TRUE(input.keyPressed(KeyStroke(Key::Home, kControlKey)));
            input.contents(2.0f);
            // Pressed 30 points inside the edge, then moved out: the move past the edge starts the
            // stepping.
            input.touchBegan(pointer(-30.0f));
            input.touchMoved(pointer(out));
            input.contents(2.0f);
        };
        // Waits, up to 30 seconds, until one step has moved the selection's end.
        auto nextStep = [&](size_t from) { return loop.runUntil([&] { return reach() != from; }, 30.0); };
        // Steps are tasks on the main run loop, so an empty queue means they have stopped.
        auto stepsEnded = [&] { return loop.runUntil([&] { return loop.pendingCount() == 0; }, 30.0); };

        // One step goes further the further out the pointer is held. Let go, or cancelled (a dialog
        // came up and took the release), it stops, what it selected kept.
        size_t steps[2] = {0, 0};
        // Held 3 points out and 60 points out. The further one must give the larger single step.
        const float outs[2] = {3.0f, 60.0f};
        for (int i = 0; i < 2; ++i) {
            dragOut(outs[i]);
            const size_t from = reach();
            ASSERT_TRUE(nextStep(from)) << "held " << outs[i] << " points out";
            steps[i] = reach() - from;
            // The first run ends with the button let go, the second with the drag cancelled;
            // either must stop the steps.
            if (i == 0) input.touchEnded(pointer(outs[i]));
            else input.touchCancelled(pointer(outs[i]));
            const TextRange selected = input.selectedRange();
            EXPECT_TRUE(stepsEnded());
            // What the steps selected stays after they stop.
            EXPECT_EQ(input.selectedRange(), selected) << "let go " << outs[i] << " points out";
        }
        EXPECT_GT(steps[0], 0u);
        EXPECT_GT(steps[1], steps[0]);

        // Held until the text's end shows: the selection reaches the last line (a field's end), and
        // the steps end.
        dragOut(100.0f);
        const size_t last = multiline ? 59u : input.utf16Text().size();
        EXPECT_TRUE(loop.runUntil([&] { return reach() == last; }, 30.0));
        EXPECT_TRUE(stepsEnded());
        input.touchEnded(pointer(100.0f));

        // The pointer back inside: the selection ends under it, and the steps end.
        dragOut(20.0f);
        ASSERT_TRUE(nextStep(reach()));
        // The pointer moves back 10 points inside. The selection ends under it, and no step
        // follows.
        input.touchMoved(pointer(-10.0f));
        const TextRange back = input.selectedRange();
        EXPECT_TRUE(stepsEnded());
        EXPECT_EQ(input.selectedRange(), back);
        // The pointer inside lies before the end of the text, so the selection's end is short of
        // it.
        EXPECT_LT(back.end(), input.utf16Text().size());
        input.touchEnded(pointer(-10.0f));
    }
}

// A new size keeps the text scrolled as it shows: the text at the top of a view stays at its top
// as its lines wrap anew, a field's line stays where it was; the caret (at the text's end) is not
// brought back into view.
TEST_F(TextInputTest, ANewSizeKeepsTheTextScrolledAsItWas) {
    std::string paragraphs, words;
    for (int i = 0; i < 40; ++i) paragraphs += (i ? "\nline " : "line ") + std::to_string(i) + " of the text";
    for (int i = 0; i < 40; ++i) words += (i ? " word" : "word") + std::to_string(i);
    const struct {
        const char* name;
        bool multiline;
        Rect from, to;
    } cases[] = {
        {"a view made narrower: its lines wrap anew", true, {0, 0, 300, 120}, {0, 0, 130, 120}},
        {"a view made wider: its lines wrap no more", true, {0, 0, 130, 120}, {0, 0, 300, 120}},
        {"a view made lower", true, {0, 0, 300, 120}, {0, 0, 300, 80}},
        {"a field made narrower", false, {0, 0, 300, 40}, {0, 0, 200, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scrolled back from the end (where the caret is) by the wheel, at the first size.
        auto scrolled = [&](TextInput& input) {
            input.setFrame(c.from);
            input.setText(c.multiline ? paragraphs : words);
            EXPECT_TRUE(input.becomeFirstResponder());
            input.contents(2.0f);
            EXPECT_TRUE(input.scrollBy(50, 20, c.multiline ? 0.0f : -200.0f, c.multiline ? -200.0f : 0.0f));
            input.contents(2.0f);
        };
        // What shows at the top left: the paragraph of a view, the character of a field.
        auto topLeft = [&](TextInput& input) {
            // The field is tapped at its vertical middle, the view near its top.
            const size_t index = caretAfterTap(input, 10.0f, c.multiline ? 10.0f : 20.0f);
            return c.multiline ? lineOf(input.utf16Text(), index) : index;
        };
        // The twin is scrolled the same way and tapped to learn what shows. Tapping the input
        // itself before the resize would move its caret away from the end.
        TextField twinField, caseField;
        TextView twinView, caseView;
        TextInput& twin = c.multiline ? static_cast<TextInput&>(twinView) : twinField;
        TextInput& input = c.multiline ? static_cast<TextInput&>(caseView) : caseField;
        scrolled(twin);
        const size_t shown = topLeft(twin);
        scrolled(input);
        // Only the frame changes; the draw that follows lays the text out at the new size.
        input.setFrame(c.to);
        input.contents(2.0f);
        // What shows at the top left after the resize must match what the twin showed at the first
        // size.
        EXPECT_EQ(topLeft(input), shown);
    }
}

// What a picture shows in a rectangle of points: pixels of dark text, of a yellow emoji face, of the
// blue caret, and the left and right ends of what is drawn at all.
struct Ink {
    // Counts of pixels passing each colour test, as the classification in inkOf defines them.
    int dark = 0;
    int yellow = 0;
    int blue = 0;
    int drawn = 0;
    // Sentinels for the leftmost and rightmost drawn pixel centres, in points. If nothing is drawn
    // they stay as they are.
    float left = 1e9f;
    float right = -1e9f;
};

// Classifies each pixel of a picture drawn at scale pixels per point whose centre lies in rect,
// given in points. Pixels with alpha below 40 count as not drawn. At scale 2, pixel 10's centre is
// (10 + 0.5) / 2 = 5.25 points.
Ink inkOf(const Picture& picture, float scale, const Rect& rect) {
    Ink ink;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const float px = (x + 0.5f) / scale;
            const float py = (y + 0.5f) / scale;
            // The rectangle is half-open: a centre exactly on its right or bottom edge is left
            // out.
            if (px < rect.x || py < rect.y || px >= rect.x + rect.width || py >= rect.y + rect.height) continue;
            const uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4];
            // Pixels are stored B, G, R, A, premultiplied, so a dim colour can come from low alpha
            // as well as from a dark colour.
            const int b = p[0], g = p[1], r = p[2], a = p[3];  // premultiplied BGRA
            if (a < 40) continue;
            ++ink.drawn;
            ink.left = std::min(ink.left, px);
            ink.right = std::max(ink.right, px);
            if (a > 160 && r < 90 && g < 90 && b < 90) ++ink.dark;
            if (a > 200 && r > 180 && g > 120 && b < 100) ++ink.yellow;
            if (a > 200 && b > 200 && r < 60 && g < 160) ++ink.blue;
        }
    return ink;
}

// Draws the view at scale and measures rect. A missing picture fails the expectation and gives an
// empty Ink, so the caller's checks fail instead of dereferencing null.
Ink inkOf(View& view, const Rect& rect, float scale = 2.0f) {
    const ViewContents contents = view.contents(scale);
    EXPECT_NE(contents.picture, nullptr);
    return contents.picture ? inkOf(*contents.picture, scale, rect) : Ink();
}

// Measures the whole view, from its own origin to its frame's size.
Ink inkOf(View& view, float scale = 2.0f) { return inkOf(view, Rect{0, 0, view.frame().width, view.frame().height}, scale); }

// Text is aligned by its direction, as isRightToLeftParagraph judges it: Hebrew first means the
// ink starts past 200 and ends past 285 of 300 points, and Latin first keeps it within the left
// 100. An emoji is drawn in colour, shown by its yellow pixels.
TEST_F(TextInputTest, TextIsAlignedByItsDirectionAndEmojiAreInColour) {
    const std::string kHebrew = "\u05E9\u05DC\u05D5\u05DD";
    const struct {
        const char* name;
        bool multiline;
        std::string text;
        bool onTheRight;
    } cases[] = {
        {"field, latin", false, "abcd", false},
        {"field, hebrew", false, kHebrew, true},
        {"field, hebrew with latin after", false, kHebrew + " ab", true},
        {"field, latin with hebrew after", false, "ab " + kHebrew, false},
        {"view, latin", true, "abcd", false},
        {"view, hebrew", true, kHebrew, true},
    };
    for (const auto& c : cases) {
        TextField caseField;
        TextView caseView;
        TextInput& input = c.multiline ? static_cast<TextInput&>(caseView) : caseField;
        input.setFrame(Rect{0, 0, 300, 60});
        input.setText(c.text);
        const Ink ink = inkOf(input);
        EXPECT_GT(ink.dark, 20) << c.name;
        if (c.onTheRight) {
            EXPECT_GT(ink.left, 200) << c.name;
            EXPECT_GT(ink.right, 285) << c.name;
        } else {
            EXPECT_LT(ink.left, 15) << c.name;
            EXPECT_LT(ink.right, 100) << c.name;
        }
    }

    // The fixture's field, drawn not as the responder, with no caret.
    field.setFrame(Rect{0, 0, 300, 40});
    field.setText("\U0001F600");
    EXPECT_GT(inkOf(field).yellow, 40);  // the face, in colour
}

// The blue caret is drawn only while the input is the responder, at the caret's place. Marked text
// is drawn differently from the same letters typed.
TEST_F(TextInputTest, TheCaretShowsWhereTypingGoesWhileTheInputIsTheResponder) {
    field.setFrame(Rect{0, 0, 300, 40});
    field.setText("abcdef");
    EXPECT_EQ(inkOf(field).blue, 0);
    ASSERT_TRUE(field.becomeFirstResponder());
    const Ink atEnd = inkOf(field);
    EXPECT_GT(atEnd.blue, 10);
    // With the caret at the start, blue appears within the first 20 points and nowhere after them.
    field.keyPressed(Key::Home);
    const Ink atStart = inkOf(field, Rect{0, 0, 20, 40});
    EXPECT_GT(atStart.blue, 10);
    EXPECT_EQ(inkOf(field, Rect{20, 0, 280, 40}).blue, 0);
    // An input method's composition is drawn underlined: the same letters look different.
    field.setText("");
    field.setMarkedText("ni");
    // The same two letters drawn while marked and then as typed text must not give identical
    // pixels.
    const std::vector<uint8_t> composing = field.contents(2.0f).picture->pixels;
    field.unmarkText();
    EXPECT_NE(field.contents(2.0f).picture->pixels, composing);
    field.resignFirstResponder();
    // After resigning, no caret is drawn.
    EXPECT_EQ(inkOf(field).blue, 0);
}

TEST_F(TextInputTest, ASelectionIsShownTintedWithoutTheCaret) {
    // Pixels of the selection's light blue.
    auto tinted = [](View& view) {
        const auto picture = view.contents(2.0f).picture;
        int count = 0;
        for (size_t i = 0; i + 3 < picture->pixels.size(); i += 4) {
            const int b = picture->pixels[i], g = picture->pixels[i + 1], r = picture->pixels[i + 2];
            if (picture->pixels[i + 3] > 200 && std::abs(r - 0xB4) < 8 && std::abs(g - 0xD7) < 8 && b > 245) ++count;
        }
        return count;
    };
    // The same behaviour is required for secure text, whose characters are drawn masked.
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "secure" : "clear");
        field.setFrame(Rect{0, 0, 300, 40});
        field.setSecureTextEntry(secure);
        field.setText("abcdef");
        ASSERT_TRUE(field.becomeFirstResponder());
        EXPECT_EQ(tinted(field), 0);
        EXPECT_GT(inkOf(field).blue, 10);
        field.selectAll();
        // With all selected, the tint covers many pixels and the caret is not drawn.
        EXPECT_GT(tinted(field), 200);
        EXPECT_EQ(inkOf(field).blue, 0);
        EXPECT_GT(inkOf(field).dark, 20);  // the text itself still shows
        // Right ends the selection at its end: the tint goes and the caret returns.
        field.keyPressed(Key::Right);
        EXPECT_EQ(tinted(field), 0);
        EXPECT_GT(inkOf(field).blue, 10);
        field.resignFirstResponder();
    }
}

// An input too short for its text scrolls to show the caret. The face drawn in colour shows which
// end is on screen: with the face at the logical end, it shows while the caret is at the end, and
// it is scrolled out when the caret goes to the start. This must hold for Hebrew lines as for
// Latin, for a field and a view, and for one wrapped paragraph.
TEST_F(TextInputTest, ALongTextScrollsToShowTheCaret) {
    const std::string kFace = "\U0001F600";
    std::string latin;
    std::string hebrew;
    for (int i = 0; i < 40; ++i) {
        latin += "word ";
        hebrew += "\u05E9\u05DC\u05D5\u05DD ";
    }
    std::string latinLines;
    std::string hebrewLines;
    for (int i = 0; i < 20; ++i) {
        latinLines += "line\n";
        hebrewLines += "\u05E9\u05DC\u05D5\u05DD\n";
    }
    const struct {
        const char* name;
        bool multiline;
        std::string text;
        bool faceAtEnd;  // the face is logically at the end (else at the start)
    } cases[] = {
        {"field, latin, face first", false, kFace + latin, false},
        {"field, latin, face last", false, latin + kFace, true},
        {"field, hebrew, face first", false, kFace + hebrew, false},
        {"field, hebrew, face last", false, hebrew + kFace, true},
        {"view, latin lines, face first", true, kFace + "\n" + latinLines + "end", false},
        {"view, latin lines, face last", true, latinLines + kFace, true},
        {"view, hebrew lines, face first", true, kFace + "\n" + hebrewLines + "\u05E9", false},
        {"view, hebrew lines, face last", true, hebrewLines + kFace, true},
        {"view, one long latin paragraph", true, kFace + latin + latin, false},
    };
    for (const auto& c : cases) {
        TextField caseField;
        TextView caseView;
        TextInput& input = c.multiline ? static_cast<TextInput&>(caseView) : caseField;
        input.setFrame(c.multiline ? Rect{0, 0, 300, 120} : Rect{0, 0, 300, 40});
        // setText leaves the caret at the end, so the end is scrolled into view.
        input.setText(c.text);  // the caret at the end
        ASSERT_TRUE(input.becomeFirstResponder());
        EXPECT_EQ(inkOf(input).yellow > 40, c.faceAtEnd) << c.name << ", caret at the end";
        EXPECT_GT(inkOf(input).blue, 10) << c.name << ", caret at the end";
        // Moving the caret to 0 must scroll back to the start.
        input.setCaret(0);
        EXPECT_EQ(inkOf(input).yellow > 40, !c.faceAtEnd) << c.name << ", caret at the start";
        EXPECT_GT(inkOf(input).blue, 10) << c.name << ", caret at the start";
        // Typing at the start keeps showing the start.
        input.insertText("1");
        EXPECT_EQ(inkOf(input).yellow > 40, !c.faceAtEnd) << c.name << ", typing at the start";
        input.resignFirstResponder();
    }
}

// What an input shows and where its caret goes: its drawing as the responder with the caret at the
// end, then the caret after each of a row of keys and after taps along its middle and last lines.
struct Placement {
    // The picture drawn with the caret at the end, followed by the caret after each key and after
    // each tap placementOf sends.
    std::vector<uint8_t> drawn;
    std::vector<size_t> carets;
    // Two placements match only if they drew the same pixels and every key and tap left the caret
    // in the same place.
    bool operator==(const Placement& o) const { return drawn == o.drawn && carets == o.carets; }
};

// Makes the input the responder, records its drawing, then the caret after each key in turn and
// after taps at five x positions on two rows: the vertical middle and 10 points above the bottom.
// It resigns at the end.
Placement placementOf(TextInput& input) {
    Placement placement;
    EXPECT_TRUE(input.becomeFirstResponder());
    placement.drawn = input.contents(2.0f).picture->pixels;
    for (Key key : {Key::Up, Key::End, Key::Up, Key::Down, Key::Home, Key::Down, Key::End}) {
        input.keyPressed(key);
        placement.carets.push_back(input.caret());
    }
    for (float y : {input.frame().height / 2.0f, input.frame().height - 10.0f})
        for (float x : {20.0f, 30.0f, 40.0f, 60.0f, 90.0f}) {
            input.touchBegan(ViewTouch{1, x, y});
            input.touchEnded(ViewTouch{1, x, y});
            placement.carets.push_back(input.caret());
        }
    input.resignFirstResponder();
    return placement;
}

TEST_F(TextInputTest, ANulIsShownAsAReplacementCharacterAndLaidOutLikeIt) {
    // Laid out as it is, a NUL would end the text Pango lays out, while the caret's place still
    // counted what follows it.
    const std::u16string kNul(1, u'\0');
    const struct {
        const char* name;
        bool multiline;
        std::u16string text;
        std::string placeholder;
    } cases[] = {
        {"field", false, u"ab" + kNul + u"cdefgh", ""},
        {"field with a NUL at each end", false, kNul + u"abc" + kNul, ""},
        {"view", true, u"a\nb\nc" + kNul + u"defgh", ""},
        {"view, a NUL alone on its line", true, u"abc\n" + kNul + u"\nabcdef", ""},
        {"placeholder", false, u"", std::string("Na\0me", 5)},
    };
    // Everything written to stderr while the cases run is captured, so the check at the end can
    // look for Pango complaints.
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextField withNul, withReplacement;
        TextView viewWithNul, viewWithReplacement;
        // Two inputs of the same kind: one given the NUL text, the other the same text with each
        // NUL replaced by U+FFFD.
        TextInput& nul = c.multiline ? static_cast<TextInput&>(viewWithNul) : withNul;
        TextInput& replacement = c.multiline ? static_cast<TextInput&>(viewWithReplacement) : withReplacement;
        std::u16string replaced = c.text;
        // The UTF-16 copy replaces each NUL unit with U+FFFD in place.
        std::replace(replaced.begin(), replaced.end(), u'\0', u'\uFFFD');
        // The placeholder is UTF-8, so each NUL byte is replaced by U+FFFD's multi-byte UTF-8
        // form; the loop searches again after each replacement.
        std::string placeholder = c.placeholder;
        for (size_t at; (at = placeholder.find('\0')) != std::string::npos;) placeholder.replace(at, 1, "\uFFFD");
        for (TextInput* input : {&nul, &replacement}) input->setFrame(Rect{0, 0, 200, 80});
        nul.setText(c.text);
        nul.setPlaceholder(c.placeholder);
        replacement.setText(replaced);
        replacement.setPlaceholder(placeholder);
        // Drawing, carets after the keys and carets after the taps must all match the text that
        // has U+FFFD in place of NUL.
        EXPECT_TRUE(placementOf(nul) == placementOf(replacement));
        // Only the display changes: the input's text still holds the NUL.
        EXPECT_EQ(nul.utf16Text(), c.text);  // the text keeps its NUL
    }
    Button title, replacedTitle;
    for (Button* button : {&title, &replacedTitle}) button->setFrame(Rect{0, 0, 60, 38});
    // Given length 3, so the NUL inside the literal is kept rather than ending the title at "o".
    title.setTitle(std::string("o\0k", 3));
    replacedTitle.setTitle("o\uFFFDk");
    // A title with a NUL must draw the same pixels as one with U+FFFD in its place.
    EXPECT_EQ(title.contents(2.0f).picture->pixels, replacedTitle.contents(2.0f).picture->pixels);
    const std::string complaints = testing::internal::GetCapturedStderr();
    // Fails if Pango wrote anything about the texts to stderr, and prints what it wrote.
    EXPECT_EQ(complaints.find("Pango"), std::string::npos) << complaints;
}

// A 60-point button, drawn at scale 3. Every title is centred within 2 points and kept 2 points
// clear of each edge. A title too wide is shortened in its middle and still fills more than 45
// points.
TEST_F(TextInputTest, ATitleWiderThanItsButtonLosesItsMiddle) {
    const struct {
        const char* title;
        bool shortened;
    } cases[] = {{"done", false}, {"continue_to_the_lobby", true}, {"\u5B8C\u6210", false}};
    for (const auto& c : cases) {
        Button button;
        button.setFrame(Rect{0, 0, 60, 38});
        button.setTitle(c.title);
        // Scale 3 gives finer pixel centres for the edge and centre checks.
        const Ink ink = inkOf(button, 3.0f);
        EXPECT_GT(ink.drawn, 20) << c.title;
        EXPECT_GE(ink.left, 2.0f) << c.title;  // clear of both edges
        EXPECT_LE(ink.right, 58.0f) << c.title;
        // Centred.
        EXPECT_NEAR((ink.left + ink.right) / 2.0f, 30.0f, 2.0f) << c.title;
        if (c.shortened) {
            // A shortened title is still wide, so it was cut to fit rather than left as only a few
            // characters.
            EXPECT_GT(ink.right - ink.left, 45.0f) << c.title;
        }
    }
}

}  // namespace

