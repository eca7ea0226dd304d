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
    // The values of `_textAlign` and `_textBaseLine`.
    enum TextAlign { kLeft = 0, kCenter = 1, kRight = 2 };
    enum TextBaseLine { kTop = 0, kMiddle = 1, kBottom = 2 };

    // Sides above this many pixels leave a 1 x 1 bitmap (with a log line), as does a failed allocation.
    static constexpr int kMaxSide = 32767;
    // So does an area above this many pixels (8192 x 8192, a bitmap of 256 MiB): every notification
    // copies the bitmap twice more (the callback's copy and the script's array).
    static constexpr int64_t kMaxPixels = int64_t{1} << 26;

    CanvasRenderingContext2DImpl();
    ~CanvasRenderingContext2DImpl();
    CanvasRenderingContext2DImpl(const CanvasRenderingContext2DImpl&) = delete;
    CanvasRenderingContext2DImpl& operator=(const CanvasRenderingContext2DImpl&) = delete;

    // Stores the font's name, size and boldness; the font itself is found when text is first
    // measured or drawn with it.
    void updateFontWithName(const std::string& fontName, double fontSize, bool bold);
    // A fresh zeroed width x height bitmap (sides below 1 become 1; a side above kMaxSide, an area above
    // kMaxPixels or a failed allocation gives 1 x 1 with a log line). The path survives it.
    void recreateBufferWithWidth(int width, int height);
    // Advance width and line height of a text on one line.
    Size measureText(const std::u32string& text);
    // A text on one line, placed at (x, y) by the alignment and baseline: the top-left corner of its
    // line box is the drawing point, so its baseline lies at y (alphabetic, bottom), y + size (top) or
    // y + size / 2 (middle).
    void fillText(const std::u32string& text, double x, double y);
    void strokeText(const std::u32string& text, double x, double y);
    void setFillStyleWithRed(float red, float green, float blue, float alpha);
    void setStrokeStyleWithRed(float red, float green, float blue, float alpha);
    // The bitmap: width x height premultiplied native-endian ARGB32 pixels, rows of width x 4 bytes.
    const Data& getDataRef() const { return _imageData; }
    void clearRect(float x, float y, float width, float height);
    void fillRect(float x, float y, float width, float height);
    void saveContext();
    void restoreContext();
    void beginPath();
    void stroke();
    void moveToX(float x, float y);
    void lineToX(float x, float y);

    void setTextAlign(int textAlign) { _textAlign = textAlign; }
    void setTextBaseLine(int textBaseLine) { _textBaseLine = textBaseLine; }
    void setLineWidth(float lineWidth) { _lineWidth = lineWidth; }

    // The bitmap's size in pixels.
    int width() const { return _width; }
    int height() const { return _height; }

private:
    // The font of the stored name, size and boldness, unless there is one already.
    void createSystemFont();
    // The top-left corner of a text's line box for the alignment and baseline.
    void convertDrawPoint(double x, double y, double textWidth, double* left, double* top) const;
    void drawText(const std::u32string& text, double x, double y, bool stroke);
    // Replaces a drawing context that went into an error state, so later drawing still works.
    void checkContext(const char* operation);
    void releaseBitmap();

    std::unique_ptr<CanvasFont> _font;
    std::string _fontName = "sans-serif";
    double _fontSize = 10;
    int _width = 0;
    int _height = 0;
    cairo_t* _context = nullptr;
    cairo_surface_t* _surface = nullptr;  // over the bytes of _imageData
    Data _imageData;
    // The line path: sub-paths of points, kept apart from the drawing context so that a new bitmap
    // keeps it.
    std::vector<std::vector<Vec2>> _path;
    int _textAlign = kLeft;
    int _textBaseLine = kBottom;
    Color4F _fillStyle = Color4F(0, 0, 0, 1);
    Color4F _strokeStyle = Color4F(0, 0, 0, 1);
    float _lineWidth = 1;
    bool _bold = false;
    int _saveDepth = 0;  // saveContext calls not yet restored
};

}  // namespace engine
