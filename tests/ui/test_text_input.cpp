// The platform's text inputs: character boundaries from ICU, typing, deleting, composing and the
// return key on the text field and the text view with their delegates' questions and
// announcements, the keyboard's notifications with its end frame, and the button.

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "os/device/DeviceRecord.h"
#include "os/notify/NotificationCenter.h"
#include "os/ui/Keyboard.h"
#include "os/ui/TextInput.h"

using namespace engine::os::ui;
using engine::os::NotificationCenter;
using engine::os::Notification;
using testing::ElementsAre;

namespace {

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
    for (const auto& c : cases) EXPECT_EQ(composedCharacterRange(utf16(c.text), c.index), c.expected) << c.name;
}

TEST(TextBoundaryTest, Utf8AndUtf16RoundTripAndMalformedBytesBecomeReplacementCharacters) {
    const std::string text = "ni\u0301 \U0001F600 \u4F60\u597D";
    EXPECT_EQ(utf16(text).size(), 9u);
    EXPECT_EQ(utf8(utf16(text)), text);
    EXPECT_EQ(utf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(utf8(std::u16string(u"x") + char16_t(0xD800)), "x\uFFFD");  // a lone high surrogate
}

// Every question and announcement of a field or view, in order.
struct TextInputRecorder final : TextFieldDelegate, TextViewDelegate {
    std::vector<std::string> calls;
    bool allow = true;

    static std::string describe(const TextRange& range, const std::u16string& replacement) {
        return "{" + std::to_string(range.location) + "," + std::to_string(range.length) + "}'" + utf8(replacement) +
               "'";
    }
    bool textFieldShouldChangeCharacters(TextField&, const TextRange& range, const std::u16string& text) override {
        calls.push_back("should " + describe(range, text));
        return allow;
    }
    bool textFieldShouldReturn(TextField& field) override {
        calls.push_back("return '" + field.text() + "'");
        return true;
    }
    bool textViewShouldChangeText(TextView&, const TextRange& range, const std::u16string& text) override {
        calls.push_back("should " + describe(range, text));
        return allow;
    }
    void textViewDidChange(TextView& view) override { calls.push_back("changed '" + view.text() + "'"); }
};

class TextInputTest : public testing::Test {
protected:
    void SetUp() override {
        engine::os::resetDevice();
        engine::os::device().screenWidth = 360.0f;
        engine::os::device().screenHeight = 640.0f;
        for (const char* name : {engine::os::notification::kKeyboardWillShow, engine::os::notification::kKeyboardWillHide})
            NotificationCenter::defaultCenter().addObserver(
                this, name, NotificationCenter::InfoObserver([this](const Notification& n) {
                    const Rect end = Keyboard::endFrame(n.userInfo);
                    keyboard.push_back(n.name.substr(10, 8) + " " + std::to_string(int(end.y)) + "+" +
                                       std::to_string(int(end.height)));
                }));
        field.setDelegate(&recorder);
        field.setEditingChangedAction([this](TextField& f) { recorder.calls.push_back("changed '" + f.text() + "'"); });
        view.setDelegate(&recorder);
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        if (View* responder = View::firstResponder()) responder->resignFirstResponder();
        engine::os::resetDevice();
    }

    TextInputRecorder recorder;
    TextField field;
    TextView view;
    std::vector<std::string> keyboard;  // "WillShow <end y>+<height>" per notification
};

TEST_F(TextInputTest, TypingReachesOnlyTheFirstResponderAndTheKeyboardFollowsIt) {
    EXPECT_FALSE(field.insertText("a"));
    EXPECT_EQ(field.text(), "");
    EXPECT_TRUE(recorder.calls.empty());

    ASSERT_TRUE(field.becomeFirstResponder());
    EXPECT_TRUE(Keyboard::shared().isVisible());
    ASSERT_TRUE(view.becomeFirstResponder());  // another input: the keyboard stays up, shown again
    field.setText("keep");
    EXPECT_FALSE(field.insertText("a"));
    view.resignFirstResponder();
    EXPECT_FALSE(Keyboard::shared().isVisible());
    // Along the bottom of the 640-point screen, then below it.
    EXPECT_THAT(keyboard, ElementsAre("WillShow 380+260", "WillShow 380+260", "WillHide 640+260"));

    Keyboard::shared().setHeight(300.0f);
    ASSERT_TRUE(field.becomeFirstResponder());
    Keyboard::shared().dismiss();  // the user puts it away
    EXPECT_FALSE(field.isFirstResponder());
    EXPECT_THAT(keyboard, testing::ElementsAreArray({"WillShow 380+260", "WillShow 380+260", "WillHide 640+260",
                                                     "WillShow 340+300", "WillHide 640+300"}));
    EXPECT_EQ(Keyboard::endFrame({}), Rect{});
}

TEST_F(TextInputTest, TheFieldAsksThenAnnouncesEveryEditAndComposesWithMarkedText) {
    ASSERT_TRUE(field.becomeFirstResponder());
    field.insertText("ab");
    field.setMarkedText("n");
    field.setMarkedText("ni");
    EXPECT_TRUE(field.hasMarkedText());
    EXPECT_EQ(field.markedTextRange(), (TextRange{2, 2}));
    field.deleteBackward();  // inside the composition
    field.insertText("\u4F60");  // the input method commits a choice in place of the composition
    EXPECT_FALSE(field.hasMarkedText());
    field.insertText("\U0001F600");
    field.deleteBackward();  // the emoji goes whole
    field.setMarkedText("h");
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
    recorder.allow = false;
    EXPECT_FALSE(field.insertText("x"));
    EXPECT_FALSE(field.deleteBackward());
    field.setText("set");
    EXPECT_EQ(field.text(), "set");
    EXPECT_THAT(recorder.calls, ElementsAre("should {4,0}'x'", "should {3,1}''"));
    // Deleting the last unit of a composition ends it.
    recorder.allow = true;
    field.setMarkedText("k");
    field.deleteBackward();
    EXPECT_FALSE(field.hasMarkedText());
    EXPECT_EQ(field.text(), "set");
}

TEST_F(TextInputTest, TheViewTypesLineBreaksAndDeletesWholeCharacters) {
    ASSERT_TRUE(view.becomeFirstResponder());
    view.insertText("e\u0301");
    view.pressReturn();
    view.insertText("\U0001F1E8\U0001F1F3");
    view.deleteBackward();
    view.deleteBackward();
    view.deleteBackward();
    EXPECT_FALSE(view.deleteBackward());  // nothing left
    EXPECT_THAT(recorder.calls, ElementsAre("should {0,0}'e\u0301'", "changed 'e\u0301'", "should {2,0}'\n'",
                                            "changed 'e\u0301\n'", "should {3,0}'\U0001F1E8\U0001F1F3'",
                                            "changed 'e\u0301\n\U0001F1E8\U0001F1F3'", "should {3,4}''",
                                            "changed 'e\u0301\n'", "should {2,1}''", "changed 'e\u0301'",
                                            "should {0,2}''", "changed ''"));
}

TEST_F(TextInputTest, AButtonActsOnlyWhenItIsOnScreen) {
    Button button;
    int taps = 0;
    button.setTouchUpInsideAction([&](Button&) { ++taps; });
    button.tap();  // in no view
    field.setRightView(&button);
    button.tap();
    button.setHidden(true);
    button.tap();
    EXPECT_EQ(taps, 1);
    // A new right view takes the old one's place.
    Button other;
    field.setRightView(&other);
    EXPECT_EQ(button.superview(), nullptr);
    EXPECT_THAT(field.subviews(), ElementsAre(&other));
}

}  // namespace
