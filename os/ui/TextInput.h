#pragma once

// The platform's text inputs, standing in for the phone's: a single-line text field and a
// multi-line text view, and the button the edit box puts beside them. Text is kept as UTF-16, as
// the phone keeps it: lengths, ranges and indices count UTF-16 units. Character boundaries
// (composed characters, surrogate pairs, emoji sequences) come from ICU's grapheme clusters.
//
// A text input takes typing only while it is the first responder (its keyboard is up). Typing goes
// where the caret is: insertText (text typed, pasted or committed by an input method),
// setMarkedText and unmarkText (an input method composing in place, then keeping what it
// composed), and the named keys of keyPressed: BackSpace and Delete remove the composed character
// before or after the caret, Left and Right move the caret by one composed character (the other
// way round in a right-to-left paragraph), Up and Down go to the line above or below (the start or
// end of a field's text), Home and End to the start or end of the line (of a field's text), Return
// presses the return key, Page Up and Page Down move the caret and the lines by the text's height
// in a view (to the start or end of a field's text). A key other than BackSpace while an input
// method composes first keeps the composition as typed text (Return does only that).
//
// The modifiers work as in the desktop's own text inputs: with Ctrl, Left and Right move by words
// (to the start of the word before the caret, the end of the word after it), BackSpace and Delete
// remove as far, Home and End go to the start and end of the whole text; with Shift, the caret keys
// select from where the caret was (the selection's other end stays where it is). Secure text is one
// word.
//
// Touches work as on the phone and the mouse as on the desktop. A tap of a finger in an input places
// the caret at the nearest character boundary, a double tap selects the word under it (ICU's word,
// or the spaces or punctuation between words), a triple tap its line (the paragraph of a view, the
// whole text of a field), and a finger dragged over the input scrolls its text. The mouse's button
// does the same as it is pressed (a double-click selects the word, a triple-click the line) and a
// drag with it selects what it passes, by the unit it began with (characters, words or lines); as
// the drag passes the input's edge the text scrolls to follow it, and goes on scrolling while the
// drag is held out there, the faster the further out. With Shift, a tap or a click extends the
// selection to where it is. The wheel scrolls the text.
//
// The edit commands of the phone's inputs are there as their desktop keys: Ctrl+A selects all the
// text, Ctrl+C or Ctrl+Insert copies the selection to the general pasteboard, Ctrl+X or
// Shift+Delete cuts it there, and Ctrl+V or Shift+Insert pastes the pasteboard's text at the caret
// (in place of the selection); secure text is neither copied nor cut. The desktop's middle button
// pastes the X primary selection where it is clicked. What is typed or pasted takes the place of
// the selection, BackSpace and Delete remove it, a caret key without Shift ends it (Left and Right
// at its start or end); setting the text or the caret, a tap and resigning end it too. Pasted text keeps to the input's lines: in a
// field every line break (a Windows line end counts as one) becomes a space, in a view it becomes
// "\n".
//
// Each edit is first put to the delegate's should-change question; an edit that is allowed is
// applied and then announced (the text field's editing-changed action, the text view delegate's
// did-change). Text set by code is neither asked for nor announced; it puts the caret at its end.
// Moving the caret changes no text and announces nothing.
//
// The inputs and the button draw themselves with cairo and Pango (the system's sans-serif face, 17
// points for text, 15 for a button's title; emoji in colour from the system's emoji face): the
// text in its colour (secure entry as dots, a NUL as the replacement character U+FFFD, an empty
// field's placeholder in grey, an input method's composition underlined), aligned by the
// direction of its paragraph's first strong character (right-to-left text to the right), the
// caret while the input is the first responder, a text field's line border, a button's title
// centred, shortened in the middle with an ellipsis when it is wider than the button. A text
// longer than its input scrolls, a field sideways, a view up and down: to show the caret whenever
// the caret, the selection or the text change, and elsewhere as the wheel or a finger takes it.
// A drawing is kept until something it shows changes. Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// Space kept clear inside an edge, in points.
struct EdgeInsets {
    float top = 0.0f;
    float left = 0.0f;
    float bottom = 0.0f;
    float right = 0.0f;
};

// UTF-8 to UTF-16 and back; malformed sequences become U+FFFD.
std::u16string utf16(const std::string& utf8);
std::string utf8(const std::u16string& utf16);

// The composed character sequence (grapheme cluster) of `text` that holds the unit at `index`;
// an index at or past the end gives an empty range at the end.
TextRange composedCharacterRange(const std::u16string& text, size_t index);

// Whether the paragraph of `text` that holds `index` runs right to left: its first strong
// character is of a right-to-left script (a paragraph without one runs left to right).
bool isRightToLeftParagraph(const std::u16string& text, size_t index);

// The phone's numbering of return keys and keyboards.
enum class ReturnKeyType : int { Default = 0, Go = 1, Google = 2, Join = 3, Next = 4, Route = 5, Search = 6,
                                 Send = 7, Yahoo = 8, Done = 9, EmergencyCall = 10, Continue = 11 };
enum class KeyboardType : int { Default = 0, ASCIICapable = 1, NumbersAndPunctuation = 2, URL = 3, NumberPad = 4,
                                PhonePad = 5, NamePhonePad = 6, EmailAddress = 7, DecimalPad = 8, Twitter = 9,
                                WebSearch = 10, ASCIICapableNumberPad = 11 };
enum class BorderStyle { None, Line, Bezel, RoundedRect };

// A push button with a title, delivering touch-up-inside to its action: a touch that ends inside
// the button after beginning on it (of several fingers, the one that came down last).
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

    bool takesTouches() const override { return true; }
    void touchBegan(const ViewTouch& touch) override;
    void touchEnded(const ViewTouch& touch) override;
    void touchCancelled(const ViewTouch& touch) override;

    void setFrame(const Rect& frame) override;
    ViewContents contents(float scale) override;

private:
    Type _type;
    std::shared_ptr<const Picture> _drawing;
    float _drawingScale = 0.0f;
    std::string _title;
    Color _titleColor = Color::white();
    std::function<void(Button&)> _action;
    int _finger = -1;  // the finger that may tap; -1 when none is down
};

class TextLayout;

// What the text fields and text views share: the text with its marked (composing) part and its
// caret, the keyboard's traits and the edits the user makes.
class TextInput : public View {
public:
    ~TextInput() override;

    // The text as UTF-8 / as UTF-16, marked text included.
    std::string text() const { return utf8(_text); }
    const std::u16string& utf16Text() const { return _text; }
    // Sets the text from code: no question, no announcement; any composition ends and the caret
    // goes to the end.
    void setText(const std::string& text) { setText(utf16(text)); }
    void setText(const std::u16string& text);

    // The composing part of the text; an empty range at the caret when there is none.
    bool hasMarkedText() const { return _marked; }
    TextRange markedTextRange() const { return _marked ? _markedRange : TextRange{_caret, 0}; }

    // Where typing goes: a UTF-16 index at a character boundary (the end of the composition while
    // an input method composes).
    size_t caret() const { return _caret; }
    // Moves the caret from code (no announcement), to the start of the character `index` falls in,
    // at most to the end; any composition ends, kept as text.
    void setCaret(size_t index);
    // The selected text; an empty range at the caret when nothing is selected.
    TextRange selectedRange() const { return _selected.length > 0 ? _selected : TextRange{_caret, 0}; }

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
    // Types (or pastes) `text` at the caret, in place of the marked text when there is some.
    bool insertText(const std::string& text) override;
    // Removes the composed character before the caret (the last one of the marked text while
    // composing).
    bool deleteBackward();
    // Removes the composed character after the caret.
    bool deleteForward();
    // The input method shows `text` as the composition at the caret (replacing the one before).
    bool setMarkedText(const std::string& text) override;
    // The input method commits: the marked text stays as typed text.
    bool unmarkText() override;
    // The return key.
    virtual bool pressReturn() = 0;
    // A named key or an edit command's shortcut (see above). Answers whether the input took it: the
    // editing and moving keys and the edit commands while it is the first responder; Tab, Escape,
    // Insert and other shortcuts never.
    bool keyPressed(const KeyStroke& press) override;
    // Pastes `text` at the character boundary nearest to (x, y), the input's points (the desktop's
    // middle button with the primary selection): the caret goes there first, any selection ends.
    bool pasteAt(float x, float y, const std::string& text) override;
    // The edit commands, while the input is the first responder. Each answers whether the text or
    // the pasteboard changed: select all (anything to select), copy and cut (a selection that is
    // not secure), paste (text on the pasteboard that the edit took).
    bool selectAll();
    bool copy();
    bool cut();
    bool paste();

    // A tap (a finger that ends inside the input without scrolling it) or a press of the mouse's
    // button makes it the first responder and places the caret or selects (see above).
    bool takesTouches() const override { return true; }
    void touchBegan(const ViewTouch& touch) override;
    void touchMoved(const ViewTouch& touch) override;
    void touchEnded(const ViewTouch& touch) override;
    void touchCancelled(const ViewTouch& touch) override;
    // Scrolls the text: a view's up and down by deltaY, a field's sideways by deltaX, as far as it
    // goes. Answers whether it moved.
    bool scrollBy(float x, float y, float deltaX, float deltaY) override;

protected:
    // Asked before an edit replaces `range` with `replacement`; false refuses it.
    virtual bool shouldChangeText(const TextRange& range, const std::u16string& replacement) = 0;
    // Announced after an edit was applied.
    virtual void textDidChange() = 0;

    // The caret shows only while the input is the first responder.
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

    // Several lines, wrapped at the text's width (a view), or one line that scrolls (a field).
    virtual bool isMultiline() const = 0;
    // Where the text goes, in the input's own points.
    virtual Rect textArea() const = 0;
    // Whether a line border is drawn around the input.
    virtual bool drawsLineBorder() const { return false; }

    // Replaces `range` after asking; `marked` says whether the new part is a composition. The caret
    // goes to the end of the new part.
    bool edit(const TextRange& range, const std::u16string& replacement, bool marked);
    // The text as shown: dots for secure entry.
    std::string shownText() const;

private:
    friend class TextLayout;

    // Moves the caret for a key that moves it; with Shift, selects.
    void moveCaret(const KeyStroke& press);
    // Where the caret goes for a key that moves it without a selection to end.
    size_t caretDestination(const KeyStroke& press) const;
    // The words a move by words stops at: one for secure text.
    std::vector<TextRange> wordRanges() const;
    // Removes the selection, else from the caret to the start of the word before it or the end of
    // the word after it.
    bool deleteWord(bool forward);
    // The text index nearest to (x, y), the input's points.
    size_t indexAtPoint(float x, float y);
    // The start of the character under (x, y), the input's points (the nearest one on its line).
    size_t characterAtPoint(float x, float y);
    // What a tap, or a press of the mouse's button, at (x, y) selects: the caret's place (extending
    // the selection there with Shift), the word or the line under it.
    void pressAt(const ViewTouch& touch);
    // The unit of `_dragUnit` (1 characters, 2 words, 3 lines) at (x, y): an empty range at the
    // nearest boundary for characters.
    TextRange unitAtPoint(float x, float y);
    // The mouse's drag selects from the unit it began on to the one under (x, y), as the text shows
    // then; the text scrolls to show where the selection ends.
    void dragTo(float x, float y);
    // How far (x, y) lies past the edges the text scrolls across, in points: above (negative) or
    // below a view's text, left (negative) or right of a field's; 0 between them.
    float pastScrollingEdge(float x, float y) const;
    // While the mouse's drag is held past such an edge the text goes on scrolling by itself, a step
    // every little while, each as far as the pointer lies out (a few points at least), and the
    // selection follows to the text's edge there; until the button is let go, the pointer comes
    // back or the text's end shows (the selection then goes to the pointer).
    void autoscrollSoon();
    void autoscroll();
    // The word (ICU's segment: a word, or the spaces or punctuation between two) that holds the
    // character at `index`; all of secure text.
    TextRange wordAt(size_t index) const;
    // The line that holds `index`: a view's paragraph without its line break, a field's text.
    TextRange lineAt(size_t index) const;
    // Selects from `anchor` to `caret` (nothing when they are the same), where the caret goes.
    void select(size_t anchor, size_t caret);
    // How far a view's text may scroll, for its layout.
    double maxScrollY(const TextLayout& layout) const;
    // Pasted text as the input takes it: its line breaks made the input's own (see above).
    std::u16string pastable(const std::u16string& text) const;
    // What an edit replaces: the composition, else the selection, else nothing at the caret.
    TextRange replacedRange() const { return _marked ? _markedRange : selectedRange(); }
    // Where the layout's origin lies in the input's points, the scrolling brought up to date so that
    // the caret shows.
    void place(const TextLayout& layout, double* x, double* y);
    // Before a view's size changes: the text at the top of what shows, which the scrolling keeps
    // there once the lines are laid out again for the new size.
    void anchorScrolling();
    std::shared_ptr<const Picture> draw(float scale);

    std::string _placeholder;
    std::shared_ptr<const Picture> _drawing;
    float _drawingScale = 0.0f;
    std::u16string _text;
    bool _marked = false;
    TextRange _markedRange;
    size_t _caret = 0;
    TextRange _selected;  // empty: nothing is selected
    size_t _anchor = 0;   // the end of a selection that the caret's keys do not move
    double _scrollX = 0.0;  // points of a field's line scrolled off to the left
    double _scrollY = 0.0;  // points of a view's text scrolled off the top
    // Whether the next placing of the text scrolls it to show the caret (the caret, the selection
    // or the text changed since); scrolling by the wheel or a finger leaves the caret where it is.
    bool _revealCaret = true;
    // Whether the next placing of a view's text scrolls it to put the line that holds
    // `_anchorIndex` at the top, `_anchorInto` points into it (the view's size changed since).
    bool _anchored = false;
    size_t _anchorIndex = 0;
    double _anchorInto = 0.0;
    int _finger = -1;       // the finger (or the mouse's button) down; -1 when none is down
    bool _fingerIsPointer = false;  // it is the mouse's button: a drag selects
    bool _fingerScrolls = false;    // a finger moved too far to tap: it scrolls the text
    ViewTouch _fingerStart;
    ViewTouch _fingerLast;
    bool _dragSelects = false;  // the mouse's button selects as it moves
    ViewTouch _dragPoint;       // where the mouse's drag is
    // The next step of its scrolling on its way: held by the step, which the run loop may also
    // drop unrun; and what the step finds the input by, gone with the input.
    std::weak_ptr<bool> _autoscrollStep;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    int _dragUnit = 1;          // what the mouse's drag selects by: 1 characters, 2 words, 3 lines
    TextRange _dragOrigin;      // the unit the drag began on (an empty range for characters)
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
    void setRightViewMode(ViewMode mode) {
        _rightViewMode = mode;
        setNeedsDisplay();
    }
    ViewMode rightViewMode() const { return _rightViewMode; }
    // The editing-changed action: after every edit the user makes.
    void setEditingChangedAction(std::function<void(TextField&)> action) { _editingChanged = std::move(action); }

    bool pressReturn() override;
    // Also keeps the right view at the right end, centred up and down.
    void setFrame(const Rect& frame) override;

protected:
    bool shouldChangeText(const TextRange& range, const std::u16string& replacement) override;
    void textDidChange() override;
    bool isMultiline() const override { return false; }
    // Inside the border's inset, left of the right view.
    Rect textArea() const override;
    bool drawsLineBorder() const override { return _borderStyle != BorderStyle::None; }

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

// A multi-line text view: the return key types a line break. Its text is wrapped inside the
// container insets (8 points on every side unless set), which its subviews do not cover by
// themselves: an owner that lays a subview over the text widens the insets to keep the text clear.
class TextView : public TextInput {
public:
    void setDelegate(TextViewDelegate* delegate) { _delegate = delegate; }
    TextViewDelegate* delegate() const { return _delegate; }
    void setTextContainerInset(const EdgeInsets& insets) {
        _insets = insets;
        setNeedsDisplay();
    }
    const EdgeInsets& textContainerInset() const { return _insets; }

    bool pressReturn() override { return insertText("\n"); }

protected:
    bool shouldChangeText(const TextRange& range, const std::u16string& replacement) override;
    void textDidChange() override;
    bool isMultiline() const override { return true; }
    Rect textArea() const override;

private:
    TextViewDelegate* _delegate = nullptr;
    EdgeInsets _insets{8.0f, 8.0f, 8.0f, 8.0f};
};

}  // namespace ui
}  // namespace os
}  // namespace engine
