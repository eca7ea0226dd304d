#pragma once

// The canvas's drawing implementation: a cairo image surface (ARGB32, premultiplied, native-endian,
// y down) with the canvas's font, colours, line width, alignment and line path. Internal to the canvas.

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/foundation/Data.h"
#include "engine/foundation/Geometry.h"

namespace engine {

class CanvasFont;

// Native-endian premultiplied ARGB32 pixels to r, g, b, a bytes, un-premultiplied unless asked
// otherwise (each channel c / a x 255 in single precision, truncated, at most 255; alpha 0 stays).
void convertCanvasPixels(const uint8_t* argb, size_t pixelCount, bool keepPremultiplied, uint8_t* rgba);

class CanvasRenderingContext2DImpl {
public:
    enum Align { kLeft = 0, kCenter = 1, kRight = 2 };
    enum Baseline { kTop = 0, kMiddle = 1, kBottom = 2 };

    CanvasRenderingContext2DImpl();
    ~CanvasRenderingContext2DImpl();
    CanvasRenderingContext2DImpl(const CanvasRenderingContext2DImpl&) = delete;
    CanvasRenderingContext2DImpl& operator=(const CanvasRenderingContext2DImpl&) = delete;

    // A fresh zeroed width x height bitmap (sides below 1 become 1; a side above the limit or a failed
    // allocation gives 1 x 1 with a log line). The path survives it.
    void recreateBuffer(int width, int height);
    void updateFont(const std::string& name, double size, bool bold);

    // Advance width and line height of a text on one line.
    Size measureText(const std::u32string& text);
    // A text on one line, placed at (x, y) by the alignment and baseline: the top-left corner of its line
    // box is the drawing point, so its baseline lies at y (alphabetic, bottom), y + size (top) or
    // y + size / 2 (middle).
    void fillText(const std::u32string& text, double x, double y);
    void strokeText(const std::u32string& text, double x, double y);

    void setFillStyle(float r, float g, float b, float a) { _fillStyle = Color4F(r, g, b, a); }
    void setStrokeStyle(float r, float g, float b, float a) { _strokeStyle = Color4F(r, g, b, a); }
    void setLineWidth(float width) { _lineWidth = width; }
    void setTextAlign(int align) { _textAlign = align; }
    void setTextBaseline(int baseline) { _textBaseLine = baseline; }

    void clearRect(float x, float y, float width, float height);
    void fillRect(float x, float y, float width, float height);
    void saveContext();
    void restoreContext();
    void beginPath();
    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void stroke();

    int width() const { return _width; }
    int height() const { return _height; }
    // The bitmap: width x height premultiplied ARGB32 pixels, rows of width x 4 bytes.
    const uint8_t* pixels() const { return _pixels; }
    size_t byteCount() const { return static_cast<size_t>(_width) * _height * 4; }

    const CanvasFont* font() const { return _font.get(); }

private:
    // The top-left corner of a text's line box for the alignment and baseline.
    void drawPoint(double textWidth, double x, double y, double* left, double* top) const;
    void drawText(const std::u32string& text, double x, double y, bool stroke);
    // Replaces a drawing context that went into an error state, so later drawing still works.
    void checkContext(const char* operation);
    void releaseBitmap();

    std::unique_ptr<CanvasFont> _font;
    std::string _fontName = "sans-serif";
    double _fontSize = 10;
    bool _bold = false;
    int _width = 0;
    int _height = 0;
    uint8_t* _pixels = nullptr;  // malloc'd, width x height x 4
    cairo_surface_t* _surface = nullptr;
    cairo_t* _context = nullptr;
    int _saveDepth = 0;
    // The line path: sub-paths of points, kept apart from the drawing context so that a new bitmap
    // keeps it.
    std::vector<std::vector<Vec2>> _path;
    int _textAlign = kLeft;
    int _textBaseLine = kBottom;
    Color4F _fillStyle = Color4F(0, 0, 0, 1);
    Color4F _strokeStyle = Color4F(0, 0, 0, 1);
    float _lineWidth = 1;
};

}  // namespace engine
