/*
 * Turns the script's canvas calls into calls on CanvasRenderingContext2DImpl. Property setters
 * keep the script's text and pass a parsed value down: a font name, size and boldness, an
 * alignment or baseline enum, or colour floats. Drawing calls convert UTF-8 to UTF-32, draw
 * through the implementation, then call notify, which converts the bitmap into r, g, b, a bytes
 * for the installed callback. _bufferSizeDirty starts true, so the first fillText, strokeText,
 * fillRect or clearRect makes the bitmap afresh before drawing. The size setters make it afresh at
 * once.
 */
#include "engine/text/CanvasRenderingContext2D.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/foundation/CSSColorParser.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/MathUtil.h"
#include "engine/foundation/StringUtils.h"
#include "engine/text/CanvasRenderingContext2DImpl.h"
#include "engine/text/TextPatterns.h"

namespace engine {

namespace {

// set_font replaces sizes outside this range, NaN included, with the nearer bound.
constexpr double kMinFontSize = 1.0;
constexpr double kMaxFontSize = 1024.0;

// A size in whole pixels: truncated, NaN as 0, out-of-range values saturated.
int toPixels(float v) { return truncatedToInt32(v); }

}  // namespace

// ---------------------------------------------------------------------------------------
// CanvasGradient

CanvasGradient::CanvasGradient() { engine::log("CanvasGradient constructor: %p", static_cast<void*>(this)); }

CanvasGradient::~CanvasGradient() { engine::log("CanvasGradient destructor: %p", static_cast<void*>(this)); }

void CanvasGradient::addColorStop(float, const std::string&) {
    engine::log("CanvasGradient::addColorStop: %p", static_cast<void*>(this));
}

// ---------------------------------------------------------------------------------------
// CanvasRenderingContext2D

CanvasRenderingContext2D::CanvasRenderingContext2D(float width, float height)
    : _width(width), _height(height), _impl(new CanvasRenderingContext2DImpl()) {
    // No notification here, and _bufferSizeDirty stays true, so the first drawing call makes the
    // bitmap again and notifies.
    _impl->recreateBufferWithWidth(toPixels(width), toPixels(height));
    // The initial properties are what is drawn with.
    const std::string font = _font;
    // set_font returns early on text equal to _font, so _font is cleared first; this lets the
    // default "10px sans-serif" reach the implementation.
    _font.clear();
    set_font(font);
    set_lineWidth(_lineWidth);
    // The default "start" matches none of set_textAlign's branches, so the implementation keeps
    // its own kLeft; "alphabetic" maps to kBottom.
    set_textAlign(_textAlign);
    set_textBaseline(_textBaseline);
    set_fillStyle(_fillStyle);
    set_strokeStyle(_strokeStyle);
}

CanvasRenderingContext2D::~CanvasRenderingContext2D() = default;

void CanvasRenderingContext2D::recreateBufferIfNeeded() {
    if (!_bufferSizeDirty) return;
    _bufferSizeDirty = false;
    _impl->recreateBufferWithWidth(toPixels(_width), toPixels(_height));
    // The receiver gets the new zeroed bitmap before anything is drawn into it.
    notify();
}

void CanvasRenderingContext2D::notify() {
    if (!_canvasBufferUpdatedCallback) return;
    const Data& bitmap = _impl->getDataRef();
    const size_t bytes = static_cast<size_t>(bitmap.getSize());
    // A zero-byte bitmap still asks for one byte, so null means only that allocation failed; bytes
    // / 4 is then 0 pixels and nothing is converted.
    auto* copy = static_cast<unsigned char*>(malloc(bytes > 0 ? bytes : 1));
    if (!copy) {
        engine::log("E/canvas: no memory to hand over %zu bytes of pixels", bytes);
        return;
    }
    // Four bytes per pixel, e.g. a 2 x 3 bitmap is 24 bytes and 6 pixels.
    convertCanvasPixels(bitmap.getBytes(), bytes / 4, _premultiply, copy);
    Data data;
    data.fastSet(copy, static_cast<int64_t>(bytes));
    // The callback may replace itself (or drop itself) while it runs: call a copy.
    CanvasBufferUpdatedCallback callback = _canvasBufferUpdatedCallback;
    callback(data);
}

void CanvasRenderingContext2D::set__width(float width) {
    // The flag set here is consumed by the call right after, so any width, even an unchanged one,
    // discards the drawing and notifies.
    _width = width;
    _bufferSizeDirty = true;
    recreateBufferIfNeeded();
}

void CanvasRenderingContext2D::set__height(float height) {
    _height = height;
    _bufferSizeDirty = true;
    recreateBufferIfNeeded();
}

void CanvasRenderingContext2D::set_lineWidth(float lineWidth) {
    _lineWidth = lineWidth;
    _impl->setLineWidth(lineWidth);
}

void CanvasRenderingContext2D::set_font(const std::string& font) {
    // 1. The same text changes nothing.
    if (font == _font) return;
    // 2. Store it; Arial 30, not bold, unless the text says otherwise.
    _font = font;
    std::string family = "Arial";
    std::string size = "30";
    bool bold = false;
    // 3. "[bold] <size>px <family>".
    CanvasFontText parsed;
    // When the text does not parse, the Arial 30 defaults above are drawn with, while _font keeps
    // the unparsed text for get_font.
    if (parseCanvasFontText(font, &parsed)) {
        family = parsed.family;
        size = parsed.size;
        bold = parsed.bold;
    }
    // 4. The size in pixels, kept to what can be drawn.
    double fontSize = atof(size.c_str());
    // The negated test also catches NaN, which fails every comparison; NaN and anything below 1
    // become 1, and anything above 1024 becomes 1024. E.g. "2000px" draws at 1024 and "0.5px" at
    // 1.
    if (!(fontSize >= kMinFontSize && fontSize <= kMaxFontSize)) {
        const double used = fontSize > kMaxFontSize ? kMaxFontSize : kMinFontSize;
        engine::log("E/canvas: font size %g is outside %g-%g pixels; %g is used", fontSize, kMinFontSize,
                    kMaxFontSize, used);
        fontSize = used;
    }
    // The implementation only stores these; the face is looked up on the next measure or draw.
    _impl->updateFontWithName(family, fontSize, bold);
}

void CanvasRenderingContext2D::set_textAlign(const std::string& textAlign) {
    _textAlign = textAlign;
    // _textAlign keeps the script's text even when no branch matches, so the getter can answer a
    // value the drawing does not use.
    if (textAlign == "left") _impl->setTextAlign(CanvasRenderingContext2DImpl::kLeft);
    else if (textAlign == "center" || textAlign == "middle") _impl->setTextAlign(CanvasRenderingContext2DImpl::kCenter);
    else if (textAlign == "right") _impl->setTextAlign(CanvasRenderingContext2DImpl::kRight);
}

void CanvasRenderingContext2D::set_textBaseline(const std::string& textBaseline) {
    _textBaseline = textBaseline;
    if (textBaseline == "top") _impl->setTextBaseLine(CanvasRenderingContext2DImpl::kTop);
    else if (textBaseline == "middle") _impl->setTextBaseLine(CanvasRenderingContext2DImpl::kMiddle);
    else if (textBaseline == "bottom" || textBaseline == "alphabetic")
        _impl->setTextBaseLine(CanvasRenderingContext2DImpl::kBottom);
}

void CanvasRenderingContext2D::set_fillStyle(const std::string& fillStyle) {
    _fillStyle = fillStyle;
    const CSSColorParser::Color color = CSSColorParser::parse(fillStyle);
    // Channels are scaled from 0–255 to cairo's 0–1; alpha is passed on unchanged.
    _impl->setFillStyleWithRed(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a);
}

void CanvasRenderingContext2D::set_strokeStyle(const std::string& strokeStyle) {
    _strokeStyle = strokeStyle;
    const CSSColorParser::Color color = CSSColorParser::parse(strokeStyle);
    _impl->setStrokeStyleWithRed(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a);
}

void CanvasRenderingContext2D::set_lineJoin(const std::string& lineJoin) { _lineJoin = lineJoin; }
void CanvasRenderingContext2D::set_lineCap(const std::string& lineCap) { _lineCap = lineCap; }
void CanvasRenderingContext2D::set_globalCompositeOperation(const std::string& globalCompositeOperation) {
    _globalCompositeOperation = globalCompositeOperation;
}

void CanvasRenderingContext2D::fillText(const std::string& text, float x, float y, float) {
    // 1. Empty text: nothing at all.
    if (text.empty()) return;
    // 2. The bitmap afresh when its size changed.
    recreateBufferIfNeeded();
    // 3. Text that is not UTF-8 is not drawn.
    std::u32string text32;
    if (!StringUtils::UTF8ToUTF32(text, text32)) {
        fprintf(stderr, "CanvasRenderingContext2D::fillText failed to convert text to UTF8\n  text:\"%s\"",
                text.c_str());
        fflush(stderr);
        return;
    }
    // 4. Drawn by the implementation, then handed over.
    _impl->fillText(text32, x, y);
    // On the first draw this is the second notification, after the one from
    // recreateBufferIfNeeded.
    notify();
}

void CanvasRenderingContext2D::strokeText(const std::string& text, float x, float y, float) {
    // Same steps as fillText, drawing outlines with the stroke colour and line width.
    if (text.empty()) return;
    recreateBufferIfNeeded();
    std::u32string text32;
    if (!StringUtils::UTF8ToUTF32(text, text32)) {
        fprintf(stderr, "CanvasRenderingContext2D::strokeText failed to convert text to UTF8\n  text:\"%s\"",
                text.c_str());
        fflush(stderr);
        return;
    }
    _impl->strokeText(text32, x, y);
    notify();
}

Size CanvasRenderingContext2D::measureText(const std::string& text) {
    std::u32string text32;
    // Ill-formed bytes are dropped and the rest is converted again; that second result is not
    // checked, so a size is returned either way.
    if (!StringUtils::UTF8ToUTF32(text, text32)) {
        std::string valid;
        StringUtils::copyValidUTF8(text, valid);
        StringUtils::UTF8ToUTF32(valid, text32);
    }
    return _impl->measureText(text32);
}

void CanvasRenderingContext2D::fillRect(float x, float y, float width, float height) {
    recreateBufferIfNeeded();
    _impl->fillRect(x, y, width, height);
    notify();
}

void CanvasRenderingContext2D::clearRect(float x, float y, float width, float height) {
    recreateBufferIfNeeded();
    // No notification follows, so the cleared pixels reach the callback only with the next call
    // that notifies.
    _impl->clearRect(x, y, width, height);
}

void CanvasRenderingContext2D::beginPath() { _impl->beginPath(); }
void CanvasRenderingContext2D::moveTo(float x, float y) { _impl->moveToX(x, y); }
void CanvasRenderingContext2D::lineTo(float x, float y) { _impl->lineToX(x, y); }

void CanvasRenderingContext2D::stroke() {
    // Draws into the current bitmap without calling recreateBufferIfNeeded first.
    _impl->stroke();
    notify();
}

void CanvasRenderingContext2D::save() { _impl->saveContext(); }
void CanvasRenderingContext2D::restore() { _impl->restoreContext(); }

void CanvasRenderingContext2D::closePath() {}
void CanvasRenderingContext2D::fill() {}
void CanvasRenderingContext2D::rect(float, float, float, float) {}
void CanvasRenderingContext2D::translate(float, float) {}
void CanvasRenderingContext2D::scale(float, float) {}
void CanvasRenderingContext2D::rotate(float) {}
void CanvasRenderingContext2D::transform(float, float, float, float, float, float) {}
void CanvasRenderingContext2D::setTransform(float, float, float, float, float, float) {}
void CanvasRenderingContext2D::_fillImageData(const Data&, float, float, float, float) {}

CanvasGradient* CanvasRenderingContext2D::createLinearGradient(float, float, float, float) { return nullptr; }

void CanvasRenderingContext2D::setCanvasBufferUpdatedCallback(const CanvasBufferUpdatedCallback& callback) {
    _canvasBufferUpdatedCallback = callback;
}

// Takes effect at the next notification; the stored bitmap itself stays premultiplied.
void CanvasRenderingContext2D::setPremultiply(bool premultiply) { _premultiply = premultiply; }

// The implementation's size, which is 1 x 1 when a larger size was refused, even though get__width
// and get__height answer the requested values.
int CanvasRenderingContext2D::getBitmapWidth() const { return _impl->width(); }
int CanvasRenderingContext2D::getBitmapHeight() const { return _impl->height(); }

}  // namespace engine
