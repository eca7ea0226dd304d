/*
 * Draws into a premultiplied ARGB32 buffer through one cairo context, and converts those pixels
 * for callers with convertCanvasPixels. recreateBufferWithWidth allocates zeroed bytes and wraps
 * them in a cairo image surface and context; releaseBitmap tears the three down in reverse order.
 * Each drawing call saves and restores cairo state around its work, then calls checkContext, which
 * replaces a context left in an error state. updateFontWithName drops the font, and
 * createSystemFont makes it on the next measure or draw. The line path lives in _path, outside
 * cairo, until stroke replays it.
 */
#include "engine/text/CanvasRenderingContext2DImpl.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/text/CanvasFont.h"

namespace engine {

namespace {

// c / a x 255 for every alpha a (rows) and channel c (columns), as single-precision arithmetic gives it.
const uint8_t* unpremultiplyTable() {
    // Built once, on first use, as a function-local static. Row 0 stays zero from static storage
    // and is never read, because convertCanvasPixels skips alpha 0. E.g. a = 128, c = 64: 64 / 128
    // x 255 = 127.5, stored as 127; a = 100, c = 200 gives 510, which saturates at 255.
    static const uint8_t* table = [] {
        static uint8_t t[256 * 256];
        for (int a = 1; a < 256; ++a) {
            for (int c = 0; c < 256; ++c) {
                const float v = static_cast<float>(c) / static_cast<float>(a) * 255.0f;
                t[a * 256 + c] = v >= 255.0f ? 255 : static_cast<uint8_t>(v);
            }
        }
        return t;
    }();
    return table;
}

bool finite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }
bool finite(float a, float b, float c, float d) { return finite(a, b) && finite(c, d); }

void setSource(cairo_t* cr, const Color4F& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

double usableLineWidth(float width) { return std::isfinite(width) && width > 0 ? width : 0.0; }

}  // namespace

void convertCanvasPixels(const uint8_t* argb, size_t pixelCount, bool keepPremultiplied, uint8_t* rgba) {
    const uint8_t* table = unpremultiplyTable();
    for (size_t i = 0; i < pixelCount; ++i) {
        uint32_t p;
        // Reading the four bytes as one native-endian word puts alpha in the top byte on either
        // byte order, matching cairo's ARGB32; memcpy avoids an unaligned read.
        std::memcpy(&p, argb + i * 4, 4);
        const uint8_t a = static_cast<uint8_t>(p >> 24);
        uint8_t r = static_cast<uint8_t>(p >> 16);
        uint8_t g = static_cast<uint8_t>(p >> 8);
        uint8_t b = static_cast<uint8_t>(p);
        // Alpha 0 has no row to divide by, so its channels pass through as stored; with
        // keepPremultiplied the bytes are only reordered.
        if (!keepPremultiplied && a != 0) {
            const uint8_t* row = table + a * 256;
            r = row[r];
            g = row[g];
            b = row[b];
        }
        uint8_t* out = rgba + i * 4;
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = a;
    }
}

CanvasRenderingContext2DImpl::CanvasRenderingContext2DImpl() = default;

CanvasRenderingContext2DImpl::~CanvasRenderingContext2DImpl() { releaseBitmap(); }

void CanvasRenderingContext2DImpl::createSystemFont() {
    // CanvasFont::create may return null; _font then stays null and the lookup is tried again on
    // each later call.
    if (!_font) _font = CanvasFont::create(_fontName, _fontSize, _bold);
}

void CanvasRenderingContext2DImpl::updateFontWithName(const std::string& fontName, double fontSize, bool bold) {
    _fontSize = fontSize;
    _bold = bold;
    _fontName = fontName;
    // Dropping the font makes the next measure or draw look the face up with the new values.
    _font.reset();
}

void CanvasRenderingContext2DImpl::recreateBufferWithWidth(int width, int height) {
    // 1. Sides below 1 become 1; a side too large, or bytes that cannot be had, give 1 x 1.
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
    // E.g. 10000 x 8000 passes the side test but is 80,000,000 pixels, above kMaxPixels
    // (67,108,864), so it becomes 1 x 1; the product is taken in 64 bits.
    if (width > kMaxSide || height > kMaxSide) {
        engine::log("E/canvas: a canvas of %dx%d pixels is too large (at most %d a side); it gets 1x1", width, height,
                    kMaxSide);
        width = height = 1;
    } else if (static_cast<int64_t>(width) * height > kMaxPixels) {
        engine::log("E/canvas: a canvas of %dx%d pixels is too large (at most %lld pixels); it gets 1x1", width,
                    height, static_cast<long long>(kMaxPixels));
        width = height = 1;
    }
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // calloc zeroes the bytes, so a fresh bitmap is fully transparent.
    auto* pixels = static_cast<unsigned char*>(calloc(bytes, 1));
    if (!pixels) {
        engine::log("E/canvas: no memory for a canvas of %dx%d pixels; it gets 1x1", width, height);
        width = height = 1;
        pixels = static_cast<unsigned char*>(calloc(1, 4));
    }
    // 2. The zeroed bytes become the image data; the old context and bytes go.
    releaseBitmap();
    // The old bitmap is released even when the 4-byte fallback also failed; width and height then
    // stay 0 with no context, so drawing calls return early.
    if (!pixels) return;
    _width = width;
    _height = height;
    _imageData.fastSet(pixels, static_cast<int64_t>(width) * height * 4);
    // 3. A drawing context over the bytes (y grows downward, as on the canvas).
    _surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, width * 4);
    // A surface in error state gets no context; the check below then logs and leaves _context
    // null, which every drawing call tests.
    if (cairo_surface_status(_surface) == CAIRO_STATUS_SUCCESS) _context = cairo_create(_surface);
    if (!_context || cairo_status(_context) != CAIRO_STATUS_SUCCESS) {
        engine::log("E/canvas: no drawing context for the %dx%d bitmap; drawing has no effect", width, height);
        if (_context) cairo_destroy(_context);
        _context = nullptr;
    }
}

void CanvasRenderingContext2DImpl::releaseBitmap() {
    // Context before surface, and surface before the bytes it draws into. The save depth counted
    // the destroyed context's saves, so it returns to 0.
    if (_context) cairo_destroy(_context);
    if (_surface) cairo_surface_destroy(_surface);
    _context = nullptr;
    _surface = nullptr;
    _imageData.clear();
    _width = 0;
    _height = 0;
    _saveDepth = 0;
}

void CanvasRenderingContext2DImpl::checkContext(const char* operation) {
    // A cairo context in an error state refuses all further drawing, so it is replaced by a new
    // one over the same surface; its saved states are lost with it, hence the depth reset.
    if (!_context || cairo_status(_context) == CAIRO_STATUS_SUCCESS) return;
    engine::log("E/canvas: %s failed (%s); the drawing context is made afresh", operation,
                cairo_status_to_string(cairo_status(_context)));
    cairo_destroy(_context);
    _context = cairo_create(_surface);
    _saveDepth = 0;
}

Size CanvasRenderingContext2DImpl::measureText(const std::u32string& text) {
    createSystemFont();
    // Empty text or no font gives width 0, with the line height when a font exists.
    if (!_font || text.empty()) return Size(0, _font ? static_cast<float>(_font->lineHeight()) : 0.0f);
    std::vector<CanvasFont::Run> runs;
    const double width = _font->layout(text, &runs);
    return Size(static_cast<float>(width), static_cast<float>(_font->lineHeight()));
}

void CanvasRenderingContext2DImpl::convertDrawPoint(double x, double y, double textWidth, double* left,
                                                    double* top) const {
    // E.g. x = 100 and width 40: right gives left 60, center gives 80. With size 20 and y = 50,
    // top puts the baseline at 70 and middle at 60; top is that baseline minus the ascent.
    if (_textAlign == kRight) x -= textWidth;
    else if (_textAlign == kCenter) x -= 0.5 * textWidth;
    if (_textBaseLine == kMiddle) y += 0.5 * _fontSize;
    else if (_textBaseLine == kTop) y += _fontSize;
    *left = x;
    *top = y - (_font ? _font->ascent() : 0.0);
}

void CanvasRenderingContext2DImpl::fillText(const std::u32string& text, double x, double y) {
    drawText(text, x, y, false);
}

void CanvasRenderingContext2DImpl::strokeText(const std::u32string& text, double x, double y) {
    drawText(text, x, y, true);
}

void CanvasRenderingContext2DImpl::drawText(const std::u32string& text, double x, double y, bool stroke) {
    // A missing context or non-finite position draws nothing, before any font lookup.
    if (text.empty() || !_context || !std::isfinite(x) || !std::isfinite(y)) return;
    createSystemFont();
    if (!_font) return;
    std::vector<CanvasFont::Run> runs;
    const double width = _font->layout(text, &runs);
    double left = 0, top = 0;
    convertDrawPoint(x, y, width, &left, &top);
    // Adding the ascent back undoes convertDrawPoint's subtraction, so glyphs laid out from the
    // pen on the baseline land on the aligned baseline.
    const double baseline = top + _font->ascent();
    for (CanvasFont::Run& run : runs) {
        for (cairo_glyph_t& glyph : run.glyphs) {
            glyph.x += left;
            glyph.y += baseline;
        }
    }
    cairo_t* cr = _context;
    // Save and restore keep the source, scaled font and line settings out of later calls; new_path
    // drops any path left in the context.
    cairo_save(cr);
    cairo_new_path(cr);
    if (stroke) {
        for (const CanvasFont::Run& run : runs) {
            cairo_set_scaled_font(cr, run.font);
            // The outlines of every run, each in its run's face, are gathered into one path and
            // stroked once.
            cairo_glyph_path(cr, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
        }
        cairo_set_line_width(cr, usableLineWidth(_lineWidth));
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        setSource(cr, _strokeStyle);
        // A zero, negative or non-finite line width strokes nothing and just discards the gathered
        // outlines.
        if (usableLineWidth(_lineWidth) > 0) cairo_stroke(cr);
        else cairo_new_path(cr);
    } else {
        // The fill source is set once; each run then switches only the scaled font before showing
        // its glyphs.
        setSource(cr, _fillStyle);
        for (const CanvasFont::Run& run : runs) {
            cairo_set_scaled_font(cr, run.font);
            cairo_show_glyphs(cr, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
        }
    }
    cairo_restore(cr);
    checkContext(stroke ? "strokeText" : "fillText");
}

void CanvasRenderingContext2DImpl::setFillStyleWithRed(float red, float green, float blue, float alpha) {
    _fillStyle = Color4F(red, green, blue, alpha);
}

void CanvasRenderingContext2DImpl::setStrokeStyleWithRed(float red, float green, float blue, float alpha) {
    _strokeStyle = Color4F(red, green, blue, alpha);
}

void CanvasRenderingContext2DImpl::clearRect(float x, float y, float width, float height) {
    // floor makes any width or height below 1 clear nothing, e.g. 0.9 floors to 0, and so do
    // negative sizes; NaN passes the floor test but fails finite.
    if (_imageData.isNull() || !_context || std::floor(width) < 1 || std::floor(height) < 1 ||
        !finite(x, y, width, height))
        return;
    cairo_save(_context);
    cairo_new_path(_context);
    // CLEAR sets the covered pixels to transparent zero instead of blending over them.
    cairo_set_operator(_context, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(_context, x, y, width, height);
    cairo_fill(_context);
    cairo_restore(_context);
    checkContext("clearRect");
}

void CanvasRenderingContext2DImpl::fillRect(float x, float y, float width, float height) {
    // No size test here: fractional sizes give partly covered, antialiased edge pixels.
    if (!_context || !finite(x, y, width, height)) return;
    cairo_save(_context);
    cairo_new_path(_context);
    setSource(_context, _fillStyle);
    cairo_rectangle(_context, x, y, width, height);
    cairo_fill(_context);
    cairo_restore(_context);
    checkContext("fillRect");
}

void CanvasRenderingContext2DImpl::saveContext() {
    if (!_context) return;
    cairo_save(_context);
    ++_saveDepth;
}

void CanvasRenderingContext2DImpl::restoreContext() {
    // A restore without its save is ignored: cairo would refuse every later call.
    if (!_context || _saveDepth == 0) return;
    cairo_restore(_context);
    --_saveDepth;
}

void CanvasRenderingContext2DImpl::beginPath() { _path.clear(); }

void CanvasRenderingContext2DImpl::stroke() {
    if (!_context || _path.empty()) return;
    const double width = usableLineWidth(_lineWidth);
    // usableLineWidth turns zero, negative or non-finite widths into 0, and these draw nothing.
    if (width <= 0) return;
    cairo_t* cr = _context;
    cairo_save(cr);
    cairo_new_path(cr);
    for (const std::vector<Vec2>& subPath : _path) {
        for (size_t i = 0; i < subPath.size(); ++i) {
            // A sub-path's first point starts it with move_to, whichever call added it; a sub-path
            // of one point adds nothing visible.
            if (i == 0) cairo_move_to(cr, subPath[i].x, subPath[i].y);
            else cairo_line_to(cr, subPath[i].x, subPath[i].y);
        }
    }
    cairo_set_line_width(cr, width);
    // Join and cap are fixed at miter and butt, the public context's default values; its lineJoin
    // and lineCap setters do not reach here.
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    setSource(cr, _strokeStyle);
    // _path is not cleared, so stroking again without beginPath draws the same lines again.
    cairo_stroke(cr);
    cairo_restore(cr);
    checkContext("stroke");
}

void CanvasRenderingContext2DImpl::moveToX(float x, float y) {
    if (!finite(x, y)) return;
    // Each moveTo starts a new sub-path; non-finite points are dropped and never reach cairo.
    _path.push_back({Vec2(x, y)});
}

void CanvasRenderingContext2DImpl::lineToX(float x, float y) {
    if (!finite(x, y)) return;
    // A lineTo with no sub-path opens one, and its point then serves as that sub-path's start.
    if (_path.empty()) _path.push_back({});
    _path.back().push_back(Vec2(x, y));
}

}  // namespace engine
