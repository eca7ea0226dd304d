#include "os/ui/TextInput.h"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <memory>

namespace engine {
namespace os {
namespace ui {

std::u16string utf16(const std::string& utf8) {
    if (utf8.empty()) return std::u16string();
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                         &status);
    std::u16string out(static_cast<size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(&out[0]), length, nullptr, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    return U_SUCCESS(status) ? out : std::u16string();
}

std::string utf8(const std::u16string& utf16) {
    if (utf16.empty()) return std::string();
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const auto* source = reinterpret_cast<const UChar*>(utf16.data());
    u_strToUTF8WithSub(nullptr, 0, &length, source, static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &status);
    std::string out(static_cast<size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(&out[0], length, nullptr, source, static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr,
                       &status);
    return U_SUCCESS(status) ? out : std::string();
}

TextRange composedCharacterRange(const std::u16string& text, size_t index) {
    if (index >= text.size()) return TextRange{text.size(), 0};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, void (*)(UBreakIterator*)> characters(
        ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                  &status),
        ubrk_close);
    if (U_FAILURE(status) || !characters) {
        // Without ICU's rules a surrogate pair still stays whole.
        size_t start = index;
        if (start > 0 && (text[start] & 0xFC00) == 0xDC00 && (text[start - 1] & 0xFC00) == 0xD800) --start;
        size_t end = index + 1;
        if ((text[index] & 0xFC00) == 0xD800 && end < text.size() && (text[end] & 0xFC00) == 0xDC00) ++end;
        return TextRange{start, end - start};
    }
    // ICU moves an index inside a surrogate pair to the pair's start before it looks back: find the
    // end first, then the start from there.
    int32_t end = ubrk_following(characters.get(), static_cast<int32_t>(index));
    if (end == UBRK_DONE) end = static_cast<int32_t>(text.size());
    int32_t start = ubrk_preceding(characters.get(), end);
    if (start == UBRK_DONE) start = 0;
    return TextRange{static_cast<size_t>(start), static_cast<size_t>(end - start)};
}

void Button::tap() {
    if (!superview() || isHidden() || !_action) return;
    // The action may replace itself: run a copy.
    std::function<void(Button&)> action = _action;
    action(*this);
}

void TextInput::setText(const std::u16string& text) {
    _text = text;
    _marked = false;
}

bool TextInput::edit(const TextRange& range, const std::u16string& replacement, bool marked) {
    if (!isFirstResponder() || range.end() > _text.size()) return false;
    if (!shouldChangeText(range, replacement)) return false;
    _text.replace(range.location, range.length, replacement);
    _marked = marked && !replacement.empty();
    _markedRange = TextRange{range.location, replacement.size()};
    textDidChange();
    return true;
}

bool TextInput::insertText(const std::string& text) {
    return edit(markedTextRange(), utf16(text), false);
}

bool TextInput::deleteBackward() {
    const TextRange marked = markedTextRange();
    if (_marked) {
        // Within the composition: its last character goes; the rest stays marked.
        const std::u16string composing = _text.substr(marked.location, marked.length);
        const TextRange last = composedCharacterRange(composing, composing.size() - 1);
        return edit(marked, composing.substr(0, last.location), true);
    }
    if (_text.empty()) return false;
    return edit(composedCharacterRange(_text, _text.size() - 1), std::u16string(), false);
}

bool TextInput::setMarkedText(const std::string& text) {
    return edit(markedTextRange(), utf16(text), true);
}

bool TextInput::unmarkText() {
    if (!_marked || !isFirstResponder()) return false;
    _marked = false;
    textDidChange();
    return true;
}

void TextField::setRightView(View* view) {
    if (_rightView == view) return;
    if (_rightView && _rightView->superview() == this) _rightView->removeFromSuperview();
    _rightView = view;
    if (view) addSubview(view);
}

bool TextField::pressReturn() {
    if (!isFirstResponder()) return false;
    if (_delegate) _delegate->textFieldShouldReturn(*this);
    return false;  // a single line: the text never changes
}

bool TextField::shouldChangeText(const TextRange& range, const std::u16string& replacement) {
    return !_delegate || _delegate->textFieldShouldChangeCharacters(*this, range, replacement);
}

void TextField::textDidChange() {
    if (!_editingChanged) return;
    std::function<void(TextField&)> action = _editingChanged;
    action(*this);
}

bool TextView::shouldChangeText(const TextRange& range, const std::u16string& replacement) {
    return !_delegate || _delegate->textViewShouldChangeText(*this, range, replacement);
}

void TextView::textDidChange() {
    if (_delegate) _delegate->textViewDidChange(*this);
}

}  // namespace ui
}  // namespace os
}  // namespace engine
