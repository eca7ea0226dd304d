#include "os/ui/TextInput.h"

#include <pango/pangocairo.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "os/device/DeviceRecord.h"
#include "os/runloop/RunLoop.h"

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

namespace {

using CharacterBreaks = std::unique_ptr<UBreakIterator, void (*)(UBreakIterator*)>;

// ICU's character boundaries over `text`; null when ICU cannot give them.
CharacterBreaks openCharacterBreaks(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    CharacterBreaks characters(ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()),
                                         static_cast<int32_t>(text.size()), &status),
                               ubrk_close);
    if (U_FAILURE(status)) characters.reset();
    return characters;
}

}  // namespace

TextRange composedCharacterRange(const std::u16string& text, size_t index) {
    if (index >= text.size()) return TextRange{text.size(), 0};
    CharacterBreaks characters = openCharacterBreaks(text);
    if (!characters) {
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

namespace {

bool isParagraphSeparator(char16_t unit) { return unit == u'\n' || unit == u'\r' || unit == u'\u2029'; }

// Every character boundary of `text`, 0 and the end included, in order.
std::vector<size_t> characterBoundaries(const std::u16string& text) {
    std::vector<size_t> boundaries{0};
    if (text.empty()) return boundaries;
    CharacterBreaks characters = openCharacterBreaks(text);
    if (!characters) {
        for (size_t i = 0; i < text.size(); i += composedCharacterRange(text, i).length)
            if (i > 0) boundaries.push_back(i);
    } else {
        for (int32_t at = ubrk_next(characters.get()); at != UBRK_DONE; at = ubrk_next(characters.get()))
            if (at > 0 && static_cast<size_t>(at) < text.size()) boundaries.push_back(static_cast<size_t>(at));
    }
    boundaries.push_back(text.size());
    return boundaries;
}

// The words of `text` (ICU's word segments that hold letters, digits or ideographs; not spaces or
// punctuation), in order.
std::vector<TextRange> words(const std::u16string& text) {
    std::vector<TextRange> found;
    if (text.empty()) return found;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, void (*)(UBreakIterator*)> breaks(
        ubrk_open(UBRK_WORD, "", reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                  &status),
        ubrk_close);
    if (U_FAILURE(status)) return {TextRange{0, text.size()}};  // without ICU's rules: one word
    int32_t start = ubrk_first(breaks.get());
    for (int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE; start = end, end = ubrk_next(breaks.get())) {
        if (ubrk_getRuleStatus(breaks.get()) >= UBRK_WORD_NONE_LIMIT)
            found.push_back(TextRange{static_cast<size_t>(start), static_cast<size_t>(end - start)});
    }
    return found;
}

// Where a move by words from `index` ends: the start of the word before it (the word it is in, or
// the one before), else the text's start; the end of the word after it, else the text's end.
size_t wordStartBefore(const std::vector<TextRange>& words, size_t index) {
    size_t to = 0;
    for (const TextRange& word : words)
        if (word.location < index) to = word.location;
    return to;
}

size_t wordEndAfter(const std::vector<TextRange>& words, size_t index, size_t textEnd) {
    for (const TextRange& word : words)
        if (word.end() > index) return word.end();
    return textEnd;
}

}  // namespace

bool isRightToLeftParagraph(const std::u16string& text, size_t index) {
    index = std::min(index, text.size());
    size_t start = index;
    while (start > 0 && !isParagraphSeparator(text[start - 1])) --start;
    size_t end = index;
    while (end < text.size() && !isParagraphSeparator(text[end])) ++end;
    if (end == start) return false;
    const UBiDiDirection direction =
        ubidi_getBaseDirection(reinterpret_cast<const UChar*>(text.data() + start), static_cast<int32_t>(end - start));
    return direction == UBIDI_RTL;
}

namespace {

constexpr float kTextPoints = 17.0f;
constexpr float kTitlePoints = 15.0f;
constexpr float kTitlePadding = 3.0f;  // points kept clear between a button's edges and its title
constexpr float kFieldInset = 7.0f;    // points between a field's edge and its text
constexpr float kCaretWidth = 2.0f;
const Color kPlaceholderColor{0.7f, 0.7f, 0.73f, 1.0f};
const Color kCaretColor{0.0f, 122.0f / 255.0f, 1.0f, 1.0f};
// Behind the selected text (16-bit channels, as Pango takes them): a light tint of the caret's blue.
constexpr guint16 kSelectionRed = 0xB4FF, kSelectionGreen = 0xD7FF, kSelectionBlue = 0xFFFF;
const char kDot[] = "\u2022";  // one per character of secure text
// Shown in place of what cannot be shown as it is: a lone surrogate, and a NUL (Pango ends a text
// at its first NUL, which would leave every character after it out of the layout).
constexpr gunichar kShownInstead = 0xFFFD;

// Appends one character as shown: a NUL as kShownInstead.
void appendShown(std::string* shown, gunichar character) {
    char bytes[6];
    const gint length = g_unichar_to_utf8(character == 0 ? kShownInstead : character, bytes);
    shown->append(bytes, static_cast<size_t>(length));
}

// UTF-8 `text` as shown: each NUL as kShownInstead.
std::string withoutNul(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\0') appendShown(&shown, 0);
        else shown += c;
    }
    return shown;
}

// A Pango context for `cr` whose metrics are not hinted and whose glyphs are not rounded to
// pixels: a text measures the same in points at every scale, so what is laid out for a key or a
// tap matches what was drawn.
PangoLayout* newLayout(cairo_t* cr, float points) {
    PangoContext* context = pango_cairo_create_context(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    PangoLayout* layout = pango_layout_new(context);
    g_object_unref(context);
    PangoFontDescription* font = pango_font_description_from_string("sans-serif");
    pango_font_description_set_absolute_size(font, points * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    return layout;
}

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

void setColor(cairo_t* cr, const Color& color) { cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha); }

}  // namespace

// An input's text as Pango lays it out, in points from the layout's origin: the shown text (dots
// for secure entry, the placeholder of an empty input), the composition underlined, a view's text
// wrapped at its area's width. Maps the text's UTF-16 indices to the shown text's bytes and back.
class TextLayout {
public:
    // Laid out for drawing on `cr`, or for measuring only when `cr` is null.
    TextLayout(const TextInput& input, cairo_t* cr) {
        if (!cr) {
            _measuringSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
            _measuring = cairo_create(_measuringSurface);
            cr = _measuring;
        }
        const std::u16string& text = input._text;
        _placeholder = text.empty();
        // The shown text's byte at each UTF-16 index (inside a character: where its dot starts).
        _bytes.assign(text.size() + 1, 0);
        if (_placeholder) {
            _shown = withoutNul(input._placeholder);
        } else if (input._secure) {
            const std::vector<size_t> boundaries = characterBoundaries(text);
            for (size_t c = 0; c + 1 < boundaries.size(); ++c) {
                for (size_t i = boundaries[c]; i < boundaries[c + 1]; ++i) _bytes[i] = static_cast<int>(_shown.size());
                _shown += kDot;
            }
            _bytes[text.size()] = static_cast<int>(_shown.size());
        } else {
            // Character by character, so that the map and the shown text cannot disagree.
            for (size_t i = 0; i < text.size(); ++i) {
                _bytes[i] = static_cast<int>(_shown.size());
                const char16_t unit = text[i];
                gunichar character = unit;
                if ((unit & 0xFC00) == 0xD800 && i + 1 < text.size() && (text[i + 1] & 0xFC00) == 0xDC00) {
                    _bytes[++i] = static_cast<int>(_shown.size());  // a surrogate pair: one character
                    character = 0x10000 + ((unit - 0xD800u) << 10) + (text[i] - 0xDC00u);
                } else if ((unit & 0xF800) == 0xD800) {
                    character = kShownInstead;  // a lone surrogate
                }
                appendShown(&_shown, character);
            }
            _bytes[text.size()] = static_cast<int>(_shown.size());
        }

        _layout = newLayout(cr, kTextPoints);
        pango_layout_set_text(_layout, _shown.c_str(), static_cast<int>(_shown.size()));
        const Rect area = input.textArea();
        if (input.isMultiline()) {
            pango_layout_set_width(_layout, static_cast<int>(std::max(1.0f, area.width) * PANGO_SCALE));
            pango_layout_set_wrap(_layout, PANGO_WRAP_WORD_CHAR);
        } else {
            pango_layout_set_single_paragraph_mode(_layout, TRUE);
        }
        if ((input._marked || input._selected.length > 0) && !_placeholder) {
            PangoAttrList* attributes = pango_attr_list_new();
            if (input._marked) {
                PangoAttribute* underline = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
                underline->start_index = static_cast<guint>(byteIndex(input._markedRange.location));
                underline->end_index = static_cast<guint>(byteIndex(input._markedRange.end()));
                pango_attr_list_insert(attributes, underline);
            } else {
                PangoAttribute* selected = pango_attr_background_new(kSelectionRed, kSelectionGreen, kSelectionBlue);
                selected->start_index = static_cast<guint>(byteIndex(input._selected.location));
                selected->end_index = static_cast<guint>(byteIndex(input._selected.end()));
                pango_attr_list_insert(attributes, selected);
            }
            pango_layout_set_attributes(_layout, attributes);
            pango_attr_list_unref(attributes);
        }
        PangoRectangle logical;
        pango_layout_get_extents(_layout, nullptr, &logical);
        x = static_cast<double>(logical.x) / PANGO_SCALE;
        y = static_cast<double>(logical.y) / PANGO_SCALE;
        width = static_cast<double>(logical.width) / PANGO_SCALE;
        height = static_cast<double>(logical.height) / PANGO_SCALE;
    }
    ~TextLayout() {
        g_object_unref(_layout);
        if (_measuring) {
            cairo_destroy(_measuring);
            cairo_surface_destroy(_measuringSurface);
        }
    }
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    PangoLayout* layout() const { return _layout; }
    bool showsPlaceholder() const { return _placeholder; }
    // Whether the first line runs right to left (a field's one line).
    bool rightToLeft() const {
        PangoLayoutLine* line = pango_layout_get_line_readonly(_layout, 0);
        return line && line->resolved_dir == PANGO_DIRECTION_RTL;
    }

    // The shown text's byte at a UTF-16 index of the text, and back (a byte inside a character or
    // a dot gives the character's start).
    int byteIndex(size_t index) const {
        if (_placeholder) return 0;
        return _bytes[std::min(index, _bytes.size() - 1)];
    }
    size_t textIndex(int byte) const {
        if (_placeholder) return 0;
        auto at = std::lower_bound(_bytes.begin(), _bytes.end(), byte);
        return at == _bytes.end() ? _bytes.size() - 1 : static_cast<size_t>(at - _bytes.begin());
    }
    // The text index at a point of the layout (Pango units): the nearest character boundary.
    size_t indexAt(int layoutX, int layoutY) const {
        int byte = 0;
        int trailing = 0;
        pango_layout_xy_to_index(_layout, layoutX, layoutY, &byte, &trailing);
        const char* at = _shown.c_str() + byte;
        for (; trailing > 0 && *at; --trailing) at = g_utf8_next_char(at);
        return textIndex(static_cast<int>(at - _shown.c_str()));
    }
    // The text index of the character at a point of the layout (Pango units): the one under it, or
    // the nearest one on the line the point is level with.
    size_t characterAt(int layoutX, int layoutY) const {
        int byte = 0;
        int trailing = 0;
        pango_layout_xy_to_index(_layout, layoutX, layoutY, &byte, &trailing);
        return textIndex(byte);
    }
    // The line at the layout's height `y` (points; the nearest line above or below the text): the
    // text index where it starts, and its top and height in points.
    size_t lineAt(double y, double* top, double* height) const {
        int byte = 0;
        int trailing = 0;
        pango_layout_xy_to_index(_layout, 0, static_cast<int>(y * PANGO_SCALE), &byte, &trailing);
        int line = 0;
        pango_layout_index_to_line_x(_layout, byte, FALSE, &line, nullptr);
        return textIndex(lineExtents(line, top, height));
    }
    // The top and height in points of the line that holds the text index.
    void lineOf(size_t index, double* top, double* height) const {
        int line = 0;
        pango_layout_index_to_line_x(_layout, byteIndex(index), FALSE, &line, nullptr);
        lineExtents(line, top, height);
    }
    // Where the caret at a UTF-16 index is drawn, in points of the layout: its top left and height.
    void caret(size_t index, double* caretX, double* caretY, double* caretHeight) const {
        PangoRectangle strong;
        pango_layout_get_cursor_pos(_layout, byteIndex(index), &strong, nullptr);
        *caretX = static_cast<double>(strong.x) / PANGO_SCALE;
        *caretY = static_cast<double>(strong.y) / PANGO_SCALE;
        *caretHeight = static_cast<double>(strong.height) / PANGO_SCALE;
    }

    // The logical extents of the text, in points.
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

private:
    // The top and height in points of the line numbered `line` (the last one past the end); the
    // byte of the shown text it starts at.
    int lineExtents(int line, double* top, double* height) const {
        PangoLayoutIter* lines = pango_layout_get_iter(_layout);
        for (int i = 0; i < line && pango_layout_iter_next_line(lines); ++i) {
        }
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(lines, nullptr, &logical);
        const PangoLayoutLine* found = pango_layout_iter_get_line_readonly(lines);
        const int start = found ? found->start_index : 0;
        pango_layout_iter_free(lines);
        *top = static_cast<double>(logical.y) / PANGO_SCALE;
        *height = static_cast<double>(logical.height) / PANGO_SCALE;
        return start;
    }

    cairo_surface_t* _measuringSurface = nullptr;
    cairo_t* _measuring = nullptr;
    PangoLayout* _layout = nullptr;
    std::string _shown;
    bool _placeholder = false;
    std::vector<int> _bytes;
};

void Button::tap() {
    if (!superview() || isHidden() || !_action) return;
    // The action may replace itself: run a copy.
    std::function<void(Button&)> action = _action;
    action(*this);
}

void Button::touchBegan(const ViewTouch& touch) {
    // The latest finger down is the one that may tap: a finger whose end never came (the button
    // left the screen under it) cannot keep the button from being tapped again.
    _finger = touch.finger;
}

void Button::touchEnded(const ViewTouch& touch) {
    if (touch.finger != _finger) return;
    _finger = -1;
    if (touch.x >= 0.0f && touch.y >= 0.0f && touch.x < frame().width && touch.y < frame().height) tap();
}

void Button::touchCancelled(const ViewTouch& touch) {
    if (touch.finger == _finger) _finger = -1;
}

TextInput::~TextInput() = default;

void TextInput::setText(const std::u16string& text) {
    _text = text;
    _marked = false;
    _selected = TextRange{};
    _caret = _text.size();
    _revealCaret = true;
    setNeedsDisplay();
}

void TextInput::setCaret(size_t index) {
    _marked = false;
    _selected = TextRange{};
    _caret = composedCharacterRange(_text, std::min(index, _text.size())).location;
    _revealCaret = true;
    setNeedsDisplay();
}

bool TextInput::edit(const TextRange& asked, const std::u16string& replacement, bool marked) {
    const TextRange range = asked;  // a copy: the range asked for may be the selection, which ends here
    if (!isFirstResponder() || range.end() > _text.size()) return false;
    if (!shouldChangeText(range, replacement)) return false;
    _text.replace(range.location, range.length, replacement);
    _selected = TextRange{};
    _marked = marked && !replacement.empty();
    _markedRange = TextRange{range.location, replacement.size()};
    _caret = range.location + replacement.size();
    if (!_marked && _caret < _text.size()) {
        // What was typed joined the character after it (a combining mark typed before it): the
        // caret goes after the whole character.
        const TextRange joined = composedCharacterRange(_text, _caret);
        if (joined.location < _caret) _caret = joined.end();
    }
    _revealCaret = true;
    setNeedsDisplay();
    textDidChange();
    return true;
}

bool TextInput::insertText(const std::string& text) {
    return edit(replacedRange(), utf16(text), false);
}

bool TextInput::deleteBackward() {
    const TextRange marked = markedTextRange();
    if (_marked) {
        // Within the composition: its last character goes; the rest stays marked.
        const std::u16string composing = _text.substr(marked.location, marked.length);
        const TextRange last = composedCharacterRange(composing, composing.size() - 1);
        return edit(marked, composing.substr(0, last.location), true);
    }
    if (_selected.length > 0) return edit(_selected, std::u16string(), false);
    if (_caret == 0) return false;
    const TextRange before = composedCharacterRange(_text, _caret - 1);
    return edit(TextRange{before.location, _caret - before.location}, std::u16string(), false);
}

bool TextInput::deleteForward() {
    if (_selected.length > 0 && !_marked) return edit(_selected, std::u16string(), false);
    if (_marked || _caret >= _text.size()) return false;
    return edit(composedCharacterRange(_text, _caret), std::u16string(), false);
}

bool TextInput::setMarkedText(const std::string& text) {
    return edit(replacedRange(), utf16(text), true);
}

bool TextInput::unmarkText() {
    if (!_marked || !isFirstResponder()) return false;
    _marked = false;
    setNeedsDisplay();
    textDidChange();
    return true;
}

std::vector<TextRange> TextInput::wordRanges() const {
    // Secure text tells nothing of its words.
    return _secure ? std::vector<TextRange>{TextRange{0, _text.size()}} : words(_text);
}

bool TextInput::deleteWord(bool forward) {
    if (_selected.length > 0) return edit(_selected, std::u16string(), false);
    const std::vector<TextRange> found = wordRanges();
    if (forward) {
        const size_t end = wordEndAfter(found, _caret, _text.size());
        return end > _caret && edit(TextRange{_caret, end - _caret}, std::u16string(), false);
    }
    const size_t start = wordStartBefore(found, _caret);
    return start < _caret && edit(TextRange{start, _caret - start}, std::u16string(), false);
}

bool TextInput::selectAll() {
    if (!isFirstResponder()) return false;
    if (_marked) unmarkText();
    if (_text.empty() || !isFirstResponder()) return false;
    select(0, _text.size());
    return true;
}

bool TextInput::copy() {
    if (!isFirstResponder() || _selected.length == 0 || _secure) return false;
    setPasteboardString(utf8(_text.substr(_selected.location, _selected.length)));
    return true;
}

bool TextInput::cut() {
    const TextRange selected = _selected;
    if (!copy()) return false;
    return edit(selected, std::u16string(), false);
}

bool TextInput::paste() {
    if (!isFirstResponder()) return false;
    const std::string text = device().pasteboard;  // the edit may change the pasteboard
    return !text.empty() && edit(replacedRange(), pastable(utf16(text)), false);
}

std::u16string TextInput::pastable(const std::u16string& text) const {
    std::u16string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (unit == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            unit = u'\n';
        }
        if (!isMultiline() && (unit == u'\n' || unit == u'\u2028' || unit == u'\u2029')) unit = u' ';
        lines += unit;
    }
    return lines;
}

bool TextInput::pasteAt(float x, float y, const std::string& text) {
    if (!isFirstResponder() || text.empty()) return false;
    // A composition is kept as typed first (which the scripts hear, and may answer by taking the
    // input away).
    if (_marked) unmarkText();
    if (!isFirstResponder()) return false;
    setCaret(indexAtPoint(x, y));
    return edit(replacedRange(), pastable(utf16(text)), false);
}

bool TextInput::keyPressed(const KeyStroke& press) {
    if (!isFirstResponder()) return false;
    if (press.character != 0 || press.key == Key::Insert || press.isCut()) {
        // The edit commands; other shortcuts (and Insert) are the desktop's or nobody's.
        if (press.is(U'a', kControlKey)) selectAll();
        else if (press.isCopy()) copy();
        else if (press.isCut()) cut();
        else if (press.isPaste()) paste();
        else return false;
        return true;
    }
    const Key key = press.key;
    if (key == Key::Tab || key == Key::Escape) return false;
    const bool byWord = (press.modifiers & kControlKey) != 0;
    if (key == Key::BackSpace) {
        // Within a composition BackSpace takes the input method's last character, Ctrl or not.
        if (byWord && !_marked) deleteWord(false);
        else deleteBackward();
        return true;
    }
    if (_marked) {
        // The input method's composition is kept as typed text; Return does nothing more.
        unmarkText();
        if (key == Key::Return || !isFirstResponder()) return true;
    }
    switch (key) {
        case Key::Delete:
            if (byWord) deleteWord(true);
            else deleteForward();
            break;
        case Key::Return:
            pressReturn();
            break;
        default:
            moveCaret(press);
            break;
    }
    return true;
}

void TextInput::moveCaret(const KeyStroke& press) {
    const TextRange selected = _selected;
    const bool extend = (press.modifiers & kShiftKey) != 0;
    _revealCaret = true;
    if ((press.key == Key::PageUp || press.key == Key::PageDown) && isMultiline()) {
        // The lines move by the page with the caret, which stays where it shows (unless the text
        // ends first).
        const TextLayout text(*this, nullptr);
        double x = 0.0, y = 0.0;
        place(text, &x, &y);
        const double page = textArea().height;
        _scrollY = std::min(std::max(_scrollY + (press.key == Key::PageUp ? -page : page), 0.0), maxScrollY(text));
        _revealCaret = true;
    }
    if (!extend && selected.length > 0) {
        _selected = TextRange{};
        setNeedsDisplay();
        if (press.key == Key::Left || press.key == Key::Right) {
            // A selection ends at its end or start.
            const bool rightToLeft = !_secure && isRightToLeftParagraph(_text, _caret);
            _caret = (press.key == Key::Right) != rightToLeft ? selected.end() : selected.location;
            return;
        }
    }
    const size_t to = caretDestination(press);
    if (extend) {
        // The selection runs from where it began (where the caret was when there was none).
        select(selected.length == 0 ? _caret : _anchor, to);
        return;
    }
    _caret = to;
    setNeedsDisplay();
}

size_t TextInput::caretDestination(const KeyStroke& press) const {
    const Key key = press.key;
    size_t to = _caret;
    if (key == Key::Left || key == Key::Right) {
        // Towards the paragraph's end when the key points the way its text runs.
        const bool rightToLeft = !_secure && isRightToLeftParagraph(_text, _caret);
        const bool forward = (key == Key::Right) != rightToLeft;
        if (press.modifiers & kControlKey) {
            const std::vector<TextRange> found = wordRanges();
            return forward ? wordEndAfter(found, _caret, _text.size()) : wordStartBefore(found, _caret);
        }
        if (forward && _caret < _text.size()) to = _caret + composedCharacterRange(_text, _caret).length;
        if (!forward && _caret > 0) to = composedCharacterRange(_text, _caret - 1).location;
    } else if (!isMultiline() || ((key == Key::Home || key == Key::End) && (press.modifiers & kControlKey))) {
        // A field's keys go to its ends; with Ctrl, Home and End go to the whole text's.
        to = key == Key::Home || key == Key::Up || key == Key::PageUp ? 0 : _text.size();
    } else {
        const TextLayout text(*this, nullptr);
        PangoLayout* layout = text.layout();
        const int byte = text.byteIndex(_caret);
        int line = 0;
        pango_layout_index_to_line_x(layout, byte, FALSE, &line, nullptr);
        const int lines = pango_layout_get_line_count(layout);
        PangoLayoutLine* current = pango_layout_get_line_readonly(layout, line);
        if (text.showsPlaceholder() || !current) {
            to = 0;
        } else if (key == Key::Home) {
            to = text.textIndex(current->start_index);
        } else if (key == Key::End) {
            to = text.textIndex(current->start_index + current->length);
            // A line wrapped inside a paragraph ends where the next one starts: stay before its
            // last character (its breaking space) so that the caret stays on this line.
            PangoLayoutLine* next = line + 1 < lines ? pango_layout_get_line_readonly(layout, line + 1) : nullptr;
            if (next && next->start_index == current->start_index + current->length && to > 0 &&
                !isParagraphSeparator(_text[to - 1]))
                to = composedCharacterRange(_text, to - 1).location;
        } else if (key == Key::PageUp || key == Key::PageDown) {
            // The same distance from the left, a page (the text's height on screen) above or below;
            // the start or end of the text where there is no line that far.
            PangoRectangle caret;
            pango_layout_get_cursor_pos(layout, byte, &caret, nullptr);
            const int page = static_cast<int>(textArea().height * PANGO_SCALE);
            const int y = caret.y + caret.height / 2 + (key == Key::PageUp ? -page : page);
            PangoRectangle extents;
            pango_layout_get_extents(layout, nullptr, &extents);
            if (y < extents.y) to = 0;
            else if (y >= extents.y + extents.height) to = _text.size();
            else to = text.indexAt(caret.x, y);
        } else if (key == Key::Up && line == 0) {
            to = 0;
        } else if (key == Key::Down && line + 1 >= lines) {
            to = _text.size();
        } else {
            // The same distance from the left on the line above or below.
            PangoRectangle caret;
            pango_layout_get_cursor_pos(layout, byte, &caret, nullptr);
            const int y = key == Key::Up ? caret.y - PANGO_SCALE / 2 : caret.y + caret.height + PANGO_SCALE / 2;
            to = text.indexAt(caret.x, y);
        }
        to = composedCharacterRange(_text, to).location;
    }
    return to;
}

namespace {

// How far a finger may move and still tap, in points; beyond it, it scrolls.
constexpr float kTapSlop = 10.0f;

}  // namespace

void TextInput::touchBegan(const ViewTouch& touch) {
    // The latest finger down is the one that works the input.
    _finger = touch.finger;
    _fingerIsPointer = touch.press.pointer;
    _fingerScrolls = false;
    _fingerStart = touch;
    _fingerLast = touch;
    _dragSelects = false;
    // The mouse's button acts as it is pressed, as on the desktop; a finger once it is lifted.
    if (touch.press.pointer) pressAt(touch);
}

void TextInput::touchMoved(const ViewTouch& touch) {
    if (touch.finger != _finger) return;
    if (_fingerIsPointer) {
        if (!_dragSelects || !isFirstResponder()) return;
        _dragPoint = touch;
        dragTo(touch.x, touch.y);
        if (pastScrollingEdge(touch.x, touch.y) != 0.0f) autoscrollSoon();
        return;
    }
    if (!_fingerScrolls && std::hypot(touch.x - _fingerStart.x, touch.y - _fingerStart.y) > kTapSlop) {
        _fingerScrolls = true;
        _fingerLast = _fingerStart;
    }
    if (!_fingerScrolls) return;
    // The text follows the finger.
    scrollBy(touch.x, touch.y, _fingerLast.x - touch.x, _fingerLast.y - touch.y);
    _fingerLast = touch;
}

void TextInput::touchEnded(const ViewTouch& touch) {
    if (touch.finger != _finger) return;
    _finger = -1;
    _dragSelects = false;
    if (_fingerIsPointer || _fingerScrolls) return;
    if (!(touch.x >= 0.0f && touch.y >= 0.0f && touch.x < frame().width && touch.y < frame().height)) return;
    pressAt(touch);
}

void TextInput::pressAt(const ViewTouch& touch) {
    if (!becomeFirstResponder()) return;
    // A composition is kept as typed first (which the scripts hear, and may answer by taking the
    // input away).
    if (_marked) unmarkText();
    if (!isFirstResponder()) return;
    _dragUnit = (std::max(touch.press.tapCount, 1) - 1) % 3 + 1;
    if (_dragUnit == 1 && (touch.press.modifiers & kShiftKey)) {
        // The selection's other end stays (the caret, when nothing is selected).
        const size_t anchor = _selected.length > 0 ? _anchor : _caret;
        select(anchor, indexAtPoint(touch.x, touch.y));
        _dragOrigin = TextRange{anchor, 0};
    } else {
        _dragOrigin = unitAtPoint(touch.x, touch.y);
        select(_dragOrigin.location, _dragOrigin.end());
    }
    _dragSelects = touch.press.pointer;
}

void TextInput::dragTo(float x, float y) {
    // What lies under the button as the text now shows (scrolled to show the selection's end so
    // far, so that a drag beyond an edge goes on scrolling), from the unit the drag began on.
    const TextRange unit = unitAtPoint(x, y);
    if (unit.location < _dragOrigin.location) select(_dragOrigin.end(), unit.location);
    else select(_dragOrigin.location, std::max(unit.end(), _dragOrigin.end()));
}

float TextInput::pastScrollingEdge(float x, float y) const {
    const Rect area = textArea();
    const float at = isMultiline() ? y : x;
    const float start = isMultiline() ? area.y : area.x;
    const float end = start + (isMultiline() ? area.height : area.width);
    return at < start ? at - start : at > end ? at - end : 0.0f;
}

namespace {

// How often a drag held past the text's edge scrolls it on, and the least it scrolls it each time.
constexpr double kAutoscrollSeconds = 0.05;
constexpr double kLeastAutoscrollPoints = 4.0;

}  // namespace

void TextInput::autoscrollSoon() {
    if (!_autoscrollStep.expired()) return;
    auto step = std::make_shared<bool>(true);
    _autoscrollStep = step;
    std::weak_ptr<bool> alive = _alive;
    RunLoop::main().postAfter(kAutoscrollSeconds, [this, alive, step] {
        if (alive.lock()) autoscroll();
    });
}

void TextInput::autoscroll() {
    _autoscrollStep.reset();
    if (_finger < 0 || !_dragSelects || !isFirstResponder()) return;
    const float out = pastScrollingEdge(_dragPoint.x, _dragPoint.y);
    const Rect area = textArea();
    if (out == 0.0f || area.width <= 0.0f || area.height <= 0.0f) return;
    const TextLayout text(*this, nullptr);
    double x = 0.0, y = 0.0;
    place(text, &x, &y);  // the scrolling as it shows now
    double* scroll = isMultiline() ? &_scrollY : &_scrollX;
    const double most = isMultiline() ? maxScrollY(text) : std::max(0.0, text.width - area.width);
    const double step = std::max(static_cast<double>(std::abs(out)), kLeastAutoscrollPoints);
    const double to = std::min(std::max(*scroll + (out < 0.0f ? -step : step), 0.0), most);
    if (to == *scroll) {
        // The text's end shows: the selection goes as far as the pointer.
        dragTo(_dragPoint.x, _dragPoint.y);
        return;
    }
    *scroll = to;
    setNeedsDisplay();
    // The selection follows to the text's edge at the pointer.
    constexpr float kInside = 0.5f;
    if (isMultiline())
        dragTo(_dragPoint.x, std::min(std::max(_dragPoint.y, area.y + kInside), area.y + area.height - kInside));
    else
        dragTo(std::min(std::max(_dragPoint.x, area.x + kInside), area.x + area.width - kInside), _dragPoint.y);
    autoscrollSoon();
}

TextRange TextInput::unitAtPoint(float x, float y) {
    if (_dragUnit == 1) return TextRange{indexAtPoint(x, y), 0};
    const size_t character = characterAtPoint(x, y);
    return _dragUnit == 2 ? wordAt(character) : lineAt(character);
}

TextRange TextInput::wordAt(size_t index) const {
    if (_text.empty()) return TextRange{};
    if (_secure) return TextRange{0, _text.size()};  // secure text tells nothing of its words
    index = std::min(index, _text.size() - 1);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, void (*)(UBreakIterator*)> breaks(
        ubrk_open(UBRK_WORD, "", reinterpret_cast<const UChar*>(_text.data()), static_cast<int32_t>(_text.size()),
                  &status),
        ubrk_close);
    if (U_FAILURE(status)) return TextRange{0, _text.size()};  // without ICU's rules: one word
    int32_t end = ubrk_following(breaks.get(), static_cast<int32_t>(index));
    if (end == UBRK_DONE) end = static_cast<int32_t>(_text.size());
    int32_t start = ubrk_preceding(breaks.get(), end);
    if (start == UBRK_DONE) start = 0;
    return TextRange{static_cast<size_t>(start), static_cast<size_t>(end - start)};
}

TextRange TextInput::lineAt(size_t index) const {
    if (!isMultiline()) return TextRange{0, _text.size()};
    index = std::min(index, _text.size());
    size_t start = index;
    while (start > 0 && !isParagraphSeparator(_text[start - 1])) --start;
    size_t end = index;
    while (end < _text.size() && !isParagraphSeparator(_text[end])) ++end;
    return TextRange{start, end - start};
}

void TextInput::select(size_t anchor, size_t caret) {
    _anchor = anchor;
    _caret = caret;
    const size_t from = std::min(anchor, caret);
    _selected = TextRange{from, std::max(anchor, caret) - from};
    _revealCaret = true;
    setNeedsDisplay();
}

bool TextInput::scrollBy(float, float, float deltaX, float deltaY) {
    const Rect area = textArea();
    if (area.width <= 0.0f || area.height <= 0.0f) return false;
    const TextLayout text(*this, nullptr);
    double x = 0.0, y = 0.0;
    place(text, &x, &y);  // the scrolling as it shows now
    double* scroll = isMultiline() ? &_scrollY : &_scrollX;
    const double delta = isMultiline() ? deltaY : deltaX;
    const double most = isMultiline() ? maxScrollY(text) : std::max(0.0, text.width - area.width);
    const double to = std::min(std::max(*scroll + delta, 0.0), most);
    if (!(delta == delta) || to == *scroll) return false;
    *scroll = to;
    setNeedsDisplay();
    return true;
}

size_t TextInput::characterAtPoint(float x, float y) {
    const TextLayout text(*this, nullptr);
    double originX = 0.0;
    double originY = 0.0;
    place(text, &originX, &originY);
    return text.characterAt(static_cast<int>((x - originX) * PANGO_SCALE),
                            static_cast<int>((y - originY) * PANGO_SCALE));
}

size_t TextInput::indexAtPoint(float x, float y) {
    const TextLayout text(*this, nullptr);
    double originX = 0.0;
    double originY = 0.0;
    place(text, &originX, &originY);
    const size_t index =
        text.indexAt(static_cast<int>((x - originX) * PANGO_SCALE), static_cast<int>((y - originY) * PANGO_SCALE));
    return composedCharacterRange(_text, index).location;
}

void TextInput::touchCancelled(const ViewTouch& touch) {
    if (touch.finger != _finger) return;
    _finger = -1;
    _dragSelects = false;  // what it selected so far stays
}

void TextInput::didBecomeFirstResponder() {
    _revealCaret = true;
    setNeedsDisplay();
}
void TextInput::didResignFirstResponder() {
    _selected = TextRange{};
    setNeedsDisplay();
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

Rect TextField::textArea() const {
    const bool right = _rightView && _rightViewMode != ViewMode::Never && !_rightView->isHidden();
    const float rightWidth = right ? _rightView->frame().width : 0.0f;
    return Rect{kFieldInset, 0.0f, frame().width - 2.0f * kFieldInset - rightWidth, frame().height};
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

Rect TextView::textArea() const {
    return Rect{_insets.left, _insets.top, frame().width - _insets.left - _insets.right,
                frame().height - _insets.top - _insets.bottom};
}

bool TextView::shouldChangeText(const TextRange& range, const std::u16string& replacement) {
    return !_delegate || _delegate->textViewShouldChangeText(*this, range, replacement);
}

void TextView::textDidChange() {
    if (_delegate) _delegate->textViewDidChange(*this);
}

void TextInput::setFrame(const Rect& frame) {
    // A new size keeps the text scrolled as it was: a view's top line (laid out again, wrapped
    // anew) stays at the top, a field's line stays where it was (as far as it still scrolls).
    if (frame.width != this->frame().width || frame.height != this->frame().height) {
        if (isMultiline() && !_revealCaret && !_anchored) anchorScrolling();
        setNeedsDisplay();
    }
    View::setFrame(frame);
}

void TextInput::anchorScrolling() {
    const Rect area = textArea();
    if (area.width <= 0.0f || area.height <= 0.0f) return;
    const TextLayout text(*this, nullptr);
    double x = 0.0, y = 0.0;
    place(text, &x, &y);  // the scrolling as it shows now
    if (_scrollY <= 0.0 || text.showsPlaceholder()) return;  // the start stays at the top anyway
    double top = 0.0, height = 0.0;
    _anchorIndex = text.lineAt(_scrollY, &top, &height);
    _anchorInto = _scrollY - top;
    _anchored = true;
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
    for (size_t c = characterBoundaries(_text).size(); c > 1; --c) dots += kDot;
    return dots;
}

void TextInput::place(const TextLayout& text, double* x, double* y) {
    const Rect area = textArea();
    double caretX = 0.0;
    double caretY = 0.0;
    double caretHeight = 0.0;
    text.caret(_caret, &caretX, &caretY, &caretHeight);
    if (!isMultiline()) {
        // One line: where it fits, at the side its text starts from; else scrolled sideways as
        // little as keeps the caret in the area.
        double left = area.x;
        if (text.width <= area.width) {
            _scrollX = 0.0;
            if (text.rightToLeft()) left = area.x + area.width - text.width;
        } else {
            const double fromLineStart = caretX - text.x;
            _scrollX = std::min(std::max(_scrollX, 0.0), text.width - area.width);
            if (_revealCaret && fromLineStart < _scrollX) _scrollX = fromLineStart;
            if (_revealCaret && fromLineStart > _scrollX + area.width) _scrollX = fromLineStart - area.width;
            left = area.x - _scrollX;
        }
        _revealCaret = false;
        *x = left - text.x;
        *y = area.y + (area.height - text.height) / 2.0 - text.y;
        return;
    }
    // Lines: the text between the insets scrolls up and down, when the caret is to be shown as
    // little as keeps the caret's line, with the insets around it, in the view.
    const double top = area.y;
    const double bottom = frame().height - area.y - area.height;
    const double maxScroll = maxScrollY(text);
    if (_anchored) {
        _anchored = false;
        double lineTop = 0.0, lineHeight = 0.0;
        text.lineOf(_anchorIndex, &lineTop, &lineHeight);
        _scrollY = lineTop + std::min(_anchorInto, lineHeight);
    }
    _scrollY = std::min(std::max(_scrollY, 0.0), maxScroll);
    if (_revealCaret) {
        if (caretY < _scrollY) _scrollY = caretY;
        if (caretY + caretHeight + top + bottom > _scrollY + frame().height)
            _scrollY = caretY + caretHeight + top + bottom - frame().height;
        _scrollY = std::min(std::max(_scrollY, 0.0), maxScroll);
        _revealCaret = false;
    }
    *x = area.x;
    *y = top - _scrollY;
}

double TextInput::maxScrollY(const TextLayout& text) const {
    const Rect area = textArea();
    const double top = area.y;
    const double bottom = frame().height - area.y - area.height;
    return std::max(0.0, top + text.height + bottom - frame().height);
}

std::shared_ptr<const Picture> TextInput::draw(float scale) {
    const Rect bounds{0.0f, 0.0f, frame().width, frame().height};
    Canvas canvas(bounds.width, bounds.height, scale);
    cairo_t* cr = canvas.cr();
    if (drawsLineBorder()) {
        cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 1.0);
        cairo_set_line_width(cr, 1.0);
        cairo_rectangle(cr, 0.5, 0.5, bounds.width - 1.0, bounds.height - 1.0);
        cairo_stroke(cr);
    }
    const Rect area = textArea();
    if (area.width <= 0.0f || area.height <= 0.0f) return canvas.picture();
    const TextLayout text(*this, cr);
    double x = 0.0;
    double y = 0.0;
    place(text, &x, &y);
    // Nothing beyond the text's area sideways (the caret may stand on its edge); a view's lines
    // scroll through its whole height.
    cairo_save(cr);
    const double clipTop = isMultiline() ? 0.0 : area.y;
    const double clipHeight = isMultiline() ? bounds.height : area.height;
    cairo_rectangle(cr, area.x - kCaretWidth / 2.0, clipTop, area.width + kCaretWidth, clipHeight);
    cairo_clip(cr);
    setColor(cr, text.showsPlaceholder() ? kPlaceholderColor : textColor());
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, text.layout());
    if (isFirstResponder() && _selected.length == 0) {
        double caretX = 0.0;
        double caretY = 0.0;
        double caretHeight = 0.0;
        text.caret(_caret, &caretX, &caretY, &caretHeight);
        setColor(cr, kCaretColor);
        cairo_rectangle(cr, x + caretX - kCaretWidth / 2.0, y + caretY, kCaretWidth, caretHeight);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    return canvas.picture();
}

void Button::setFrame(const Rect& frame) {
    if (frame.width != this->frame().width || frame.height != this->frame().height) _drawing.reset();
    View::setFrame(frame);
}

ViewContents Button::contents(float scale) {
    if (!_drawing || _drawingScale != scale) {
        Canvas canvas(frame().width, frame().height, scale);
        PangoLayout* layout = newLayout(canvas.cr(), kTitlePoints);
        const std::string title = withoutNul(_title);
        pango_layout_set_text(layout, title.c_str(), static_cast<int>(title.size()));
        // A title wider than the button loses its middle to an ellipsis.
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        pango_layout_set_width(layout, static_cast<int>(std::max(1.0f, frame().width - 2.0f * kTitlePadding) * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        const double width = static_cast<double>(logical.width) / PANGO_SCALE;
        const double height = static_cast<double>(logical.height) / PANGO_SCALE;
        setColor(canvas.cr(), _titleColor);
        cairo_move_to(canvas.cr(), (frame().width - width) / 2.0 - static_cast<double>(logical.x) / PANGO_SCALE,
                      (frame().height - height) / 2.0 - static_cast<double>(logical.y) / PANGO_SCALE);
        pango_cairo_show_layout(canvas.cr(), layout);
        g_object_unref(layout);
        _drawing = canvas.picture();
        _drawingScale = scale;
    }
    return ViewContents{_drawing, Rect{0.0f, 0.0f, frame().width, frame().height}};
}

}  // namespace ui
}  // namespace os
}  // namespace engine
