#include "os/ui/TextInput.h"

#include <pango/pangocairo.h>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
    setNeedsDisplay();
}

bool TextInput::edit(const TextRange& range, const std::u16string& replacement, bool marked) {
    if (!isFirstResponder() || range.end() > _text.size()) return false;
    if (!shouldChangeText(range, replacement)) return false;
    _text.replace(range.location, range.length, replacement);
    _marked = marked && !replacement.empty();
    _markedRange = TextRange{range.location, replacement.size()};
    setNeedsDisplay();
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
    layoutRightView();
    setNeedsDisplay();
}

void TextField::setFrame(const Rect& frame) {
    TextInput::setFrame(frame);
    layoutRightView();
}

void TextField::layoutRightView() {
    if (!_rightView) return;
    Rect place = _rightView->frame();
    place.x = frame().width - place.width;
    place.y = (frame().height - place.height) / 2.0f;
    _rightView->setFrame(place);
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

namespace {

constexpr float kTextPoints = 17.0f;
constexpr float kTitlePoints = 15.0f;
constexpr float kFieldInset = 7.0f;  // points between a field's edge and its text
constexpr float kViewInset = 8.0f;
const Color kPlaceholderColor{0.7f, 0.7f, 0.73f, 1.0f};

// A cairo drawing of `width` x `height` points at `scale` pixels per point, turned into a picture.
class Canvas {
public:
    Canvas(float width, float height, float scale)
        : _surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, static_cast<int>(std::lround(width * scale))),
                                              std::max(1, static_cast<int>(std::lround(height * scale))))),
          _cr(cairo_create(_surface)) {
        cairo_scale(_cr, scale, scale);
    }
    ~Canvas() {
        cairo_destroy(_cr);
        cairo_surface_destroy(_surface);
    }
    cairo_t* cr() const { return _cr; }

    // A Pango layout of `text` in the system's sans-serif face at `points`.
    PangoLayout* layout(const std::string& text, float points) {
        PangoLayout* layout = pango_cairo_create_layout(_cr);
        PangoFontDescription* font = pango_font_description_from_string("sans-serif");
        pango_font_description_set_absolute_size(font, points * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
        return layout;
    }
    void show(PangoLayout* layout, double x, double y, const Color& color) {
        cairo_set_source_rgba(_cr, color.red, color.green, color.blue, color.alpha);
        cairo_move_to(_cr, x, y);
        pango_cairo_show_layout(_cr, layout);
        g_object_unref(layout);
    }

    std::shared_ptr<const Picture> picture() {
        cairo_surface_flush(_surface);
        auto picture = std::make_shared<Picture>();
        picture->width = cairo_image_surface_get_width(_surface);
        picture->height = cairo_image_surface_get_height(_surface);
        const int stride = cairo_image_surface_get_stride(_surface);
        const unsigned char* data = cairo_image_surface_get_data(_surface);
        const size_t row = static_cast<size_t>(picture->width) * 4;
        picture->pixels.resize(row * static_cast<size_t>(picture->height));
        for (int y = 0; y < picture->height; ++y)
            std::memcpy(&picture->pixels[row * static_cast<size_t>(y)], data + static_cast<ptrdiff_t>(stride) * y, row);
        return picture;
    }

private:
    cairo_surface_t* _surface;
    cairo_t* _cr;
};

}  // namespace

void TextInput::setFrame(const Rect& frame) {
    if (frame.width != this->frame().width || frame.height != this->frame().height) setNeedsDisplay();
    View::setFrame(frame);
}

ViewContents TextInput::contents(float scale) {
    if (!_drawing || _drawingScale != scale) {
        _drawing = draw(scale);
        _drawingScale = scale;
    }
    return ViewContents{_drawing, Rect{0.0f, 0.0f, frame().width, frame().height}};
}

std::string TextInput::shownText() const {
    if (!_secure) return text();
    // One dot per character, as a secure field shows while nothing is being typed.
    std::string dots;
    size_t characters = 0;
    for (size_t i = 0; i < _text.size(); i += composedCharacterRange(_text, i).length) ++characters;
    for (size_t i = 0; i < characters; ++i) dots += "\u2022";
    return dots;
}

std::shared_ptr<const Picture> TextField::draw(float scale) const {
    const Rect bounds{0.0f, 0.0f, frame().width, frame().height};
    Canvas canvas(bounds.width, bounds.height, scale);
    cairo_t* cr = canvas.cr();
    if (borderStyle() != BorderStyle::None) {
        cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 1.0);
        cairo_set_line_width(cr, 1.0);
        cairo_rectangle(cr, 0.5, 0.5, bounds.width - 1.0, bounds.height - 1.0);
        cairo_stroke(cr);
    }
    const bool empty = utf16Text().empty();
    const std::string shown = empty ? placeholder() : shownText();
    if (shown.empty()) return canvas.picture();
    const bool right = _rightView && _rightViewMode != ViewMode::Never && !_rightView->isHidden();
    const double areaWidth = bounds.width - 2.0 * kFieldInset - (right ? _rightView->frame().width : 0.0f);
    if (areaWidth <= 0.0) return canvas.picture();
    cairo_save(cr);
    cairo_rectangle(cr, kFieldInset, 0.0, areaWidth, bounds.height);
    cairo_clip(cr);
    PangoLayout* layout = canvas.layout(shown, kTextPoints);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    // A text longer than the field shows its end, where typing goes on.
    const double x = kFieldInset + std::min(0.0, areaWidth - width);
    canvas.show(layout, x, (bounds.height - height) / 2.0, empty ? kPlaceholderColor : textColor());
    cairo_restore(cr);
    return canvas.picture();
}

std::shared_ptr<const Picture> TextView::draw(float scale) const {
    const Rect bounds{0.0f, 0.0f, frame().width, frame().height};
    Canvas canvas(bounds.width, bounds.height, scale);
    const bool empty = utf16Text().empty();
    const std::string shown = empty ? placeholder() : shownText();
    const double areaWidth = bounds.width - 2.0 * kViewInset;
    if (shown.empty() || areaWidth <= 0.0) return canvas.picture();
    PangoLayout* layout = canvas.layout(shown, kTextPoints);
    pango_layout_set_width(layout, static_cast<int>(areaWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    canvas.show(layout, kViewInset, kViewInset, empty ? kPlaceholderColor : textColor());
    return canvas.picture();
}

void Button::setFrame(const Rect& frame) {
    if (frame.width != this->frame().width || frame.height != this->frame().height) _drawing.reset();
    View::setFrame(frame);
}

ViewContents Button::contents(float scale) {
    if (!_drawing || _drawingScale != scale) {
        Canvas canvas(frame().width, frame().height, scale);
        PangoLayout* layout = canvas.layout(_title, kTitlePoints);
        int width = 0;
        int height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        canvas.show(layout, (frame().width - width) / 2.0, (frame().height - height) / 2.0, _titleColor);
        _drawing = canvas.picture();
        _drawingScale = scale;
    }
    return ViewContents{_drawing, Rect{0.0f, 0.0f, frame().width, frame().height}};
}

}  // namespace ui
}  // namespace os
}  // namespace engine
