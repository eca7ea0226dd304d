#pragma once

// The platform's text inputs, standing in for the phone's: a single-line text field and a
// multi-line text view, and the button the edit box puts beside them. Text is kept as UTF-16, as
// the phone keeps it: lengths, ranges and indices count UTF-16 units. Character boundaries
// (composed characters, surrogate pairs, emoji sequences) come from ICU's grapheme clusters.
//
// A text input takes typing only while it is the first responder (its keyboard is up). What the
// user does on the keyboard, the tests do through the input's own calls: insertText (typing or
// pasting at the end of the text), deleteBackward, setMarkedText and unmarkText (an input method
// composing, then committing), and pressReturn. Each edit is first put to the delegate's
// should-change question; an edit that is allowed is applied and then announced (the text field's
// editing-changed action, the text view delegate's did-change). Text set by code is neither asked
// for nor announced.
//
// The inputs and the button draw themselves with cairo and Pango (the system's sans-serif face, 17
// points for text, 15 for a button's title): the text in its colour (secure entry as dots, an
// empty field's placeholder in grey), a text field's line border, a button's centred title. A
// drawing is kept until something it shows changes. Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "os/ui/View.h"

namespace engine {
namespace os {
namespace ui {

// A range of UTF-16 units.
struct TextRange {
    size_t location = 0;
    size_t length = 0;
    size_t end() const { return location + length; }
    bool operator==(const TextRange& o) const { return location == o.location && length == o.length; }
};

// UTF-8 to UTF-16 and back; malformed sequences become U+FFFD.
std::u16string utf16(const std::string& utf8);
std::string utf8(const std::u16string& utf16);

// The composed character sequence (grapheme cluster) of `text` that holds the unit at `index`;
// an index at or past the end gives an empty range at the end.
TextRange composedCharacterRange(const std::u16string& text, size_t index);

// The phone's numbering of return keys and keyboards.
enum class ReturnKeyType : int { Default = 0, Go = 1, Google = 2, Join = 3, Next = 4, Route = 5, Search = 6,
                                 Send = 7, Yahoo = 8, Done = 9, EmergencyCall = 10, Continue = 11 };
enum class KeyboardType : int { Default = 0, ASCIICapable = 1, NumbersAndPunctuation = 2, URL = 3, NumberPad = 4,
                                PhonePad = 5, NamePhonePad = 6, EmailAddress = 7, DecimalPad = 8, Twitter = 9,
                                WebSearch = 10, ASCIICapableNumberPad = 11 };
enum class BorderStyle { None, Line, Bezel, RoundedRect };

// A push button with a title, delivering touch-up-inside to its action.
class Button : public View {
public:
    enum class Type { Custom, System };
    explicit Button(Type type = Type::System) : _type(type) {}

    Type type() const { return _type; }
    // The title of the normal state, and its colour.
    void setTitle(const std::string& title) {
        _title = title;
        _drawing.reset();
    }
    const std::string& title() const { return _title; }
    void setTitleColor(const Color& color) {
        _titleColor = color;
        _drawing.reset();
    }
    const Color& titleColor() const { return _titleColor; }
    // The touch-up-inside action (replaces an earlier one).
    void setTouchUpInsideAction(std::function<void(Button&)> action) { _action = std::move(action); }

    // The user taps the button: the action runs when the button is on screen (in a superview and
    // not hidden).
    void tap();

    void setFrame(const Rect& frame) override;
    ViewContents contents(float scale) override;

private:
    Type _type;
    std::shared_ptr<const Picture> _drawing;
    float _drawingScale = 0.0f;
    std::string _title;
    Color _titleColor = Color::white();
    std::function<void(Button&)> _action;
};

// What the text fields and text views share: the text with its marked (composing) part, the
// keyboard's traits and the edits the user makes.
class TextInput : public View {
public:
    // The text as UTF-8 / as UTF-16, marked text included.
    std::string text() const { return utf8(_text); }
    const std::u16string& utf16Text() const { return _text; }
    // Sets the text from code: no question, no announcement; any composition ends.
    void setText(const std::string& text) { setText(utf16(text)); }
    void setText(const std::u16string& text);

    // The composing part of the text; an empty range at the end when there is none.
    bool hasMarkedText() const { return _marked; }
    TextRange markedTextRange() const { return _marked ? _markedRange : TextRange{_text.size(), 0}; }

    void setTextColor(const Color& color) {
        _textColor = color;
        setNeedsDisplay();
    }
    const Color& textColor() const { return _textColor; }
    void setReturnKeyType(ReturnKeyType type) { _returnKeyType = type; }
    ReturnKeyType returnKeyType() const { return _returnKeyType; }
    void setKeyboardType(KeyboardType type) { _keyboardType = type; }
    KeyboardType keyboardType() const { return _keyboardType; }
    void setSecureTextEntry(bool secure) {
        _secure = secure;
        setNeedsDisplay();
    }
    bool isSecureTextEntry() const { return _secure; }

    // The grey text an empty input shows.
    void setPlaceholder(const std::string& placeholder) {
        _placeholder = placeholder;
        setNeedsDisplay();
    }
    const std::string& placeholder() const { return _placeholder; }

    void setFrame(const Rect& frame) override;
    ViewContents contents(float scale) override;
    // The drawing is made again at the next composition.
    void setNeedsDisplay() { _drawing.reset(); }

    bool canBecomeFirstResponder() const override { return true; }
    bool wantsKeyboard() const override { return true; }

    // What the user does. Each answers whether the text changed; nothing happens while the input
    // is not the first responder.
    // Types (or pastes) `text` at the end, replacing the marked text when there is some.
    bool insertText(const std::string& text) override;
    // Removes the last composed character (of the marked text while composing).
    bool deleteBackward();
    // The input method shows `text` as the composition (replacing the one before).
    bool setMarkedText(const std::string& text) override;
    // The input method commits: the marked text stays as typed text.
    bool unmarkText() override;
    // The return key.
    virtual bool pressReturn() = 0;

protected:
    // Asked before an edit replaces `range` with `replacement`; false refuses it.
    virtual bool shouldChangeText(const TextRange& range, const std::u16string& replacement) = 0;
    // Announced after an edit was applied.
    virtual void textDidChange() = 0;

    // Replaces `range` after asking; `marked` says whether the new part is a composition.
    bool edit(const TextRange& range, const std::u16string& replacement, bool marked);
    // Draws the text into the picture `width` x `height` points at `scale`.
    virtual std::shared_ptr<const Picture> draw(float scale) const = 0;
    // The text as shown: dots for secure entry.
    std::string shownText() const;

private:
    std::string _placeholder;
    std::shared_ptr<const Picture> _drawing;
    float _drawingScale = 0.0f;
    std::u16string _text;
    bool _marked = false;
    TextRange _markedRange;
    Color _textColor = Color::black();
    ReturnKeyType _returnKeyType = ReturnKeyType::Default;
    KeyboardType _keyboardType = KeyboardType::Default;
    bool _secure = false;
};

class TextField;

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldChangeCharacters(TextField& field, const TextRange& range,
                                                 const std::u16string& replacement) {
        return true;
    }
    // The return key; true lets the field handle it as usual (it has nothing more to do).
    virtual bool textFieldShouldReturn(TextField& field) { return true; }
};

// A single-line text field. The return key never adds a line: it only asks the delegate.
class TextField : public TextInput {
public:
    enum class ViewMode { Never, WhileEditing, UnlessEditing, Always };

    void setDelegate(TextFieldDelegate* delegate) { _delegate = delegate; }
    TextFieldDelegate* delegate() const { return _delegate; }
    void setBorderStyle(BorderStyle style) {
        _borderStyle = style;
        setNeedsDisplay();
    }
    BorderStyle borderStyle() const { return _borderStyle; }
    // The view at the right end of the field (kept as a subview; the caller owns it).
    void setRightView(View* view);
    View* rightView() const { return _rightView; }
    void setRightViewMode(ViewMode mode) { _rightViewMode = mode; }
    ViewMode rightViewMode() const { return _rightViewMode; }
    // The editing-changed action: after every edit the user makes.
    void setEditingChangedAction(std::function<void(TextField&)> action) { _editingChanged = std::move(action); }

    bool pressReturn() override;
    // Also keeps the right view at the right end, centred up and down.
    void setFrame(const Rect& frame) override;

protected:
    bool shouldChangeText(const TextRange& range, const std::u16string& replacement) override;
    void textDidChange() override;
    std::shared_ptr<const Picture> draw(float scale) const override;

private:
    void layoutRightView();

    TextFieldDelegate* _delegate = nullptr;
    BorderStyle _borderStyle = BorderStyle::None;
    View* _rightView = nullptr;
    ViewMode _rightViewMode = ViewMode::Never;
    std::function<void(TextField&)> _editingChanged;
};

class TextView;

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual bool textViewShouldChangeText(TextView& view, const TextRange& range, const std::u16string& replacement) {
        return true;
    }
    virtual void textViewDidChange(TextView& view) {}
};

// A multi-line text view: the return key types a line break.
class TextView : public TextInput {
public:
    void setDelegate(TextViewDelegate* delegate) { _delegate = delegate; }
    TextViewDelegate* delegate() const { return _delegate; }

    bool pressReturn() override { return insertText("\n"); }

protected:
    bool shouldChangeText(const TextRange& range, const std::u16string& replacement) override;
    void textDidChange() override;
    std::shared_ptr<const Picture> draw(float scale) const override;

private:
    TextViewDelegate* _delegate = nullptr;
};

}  // namespace ui
}  // namespace os
}  // namespace engine
