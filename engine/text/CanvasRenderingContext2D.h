#pragma once

// The canvas 2D context scripts draw system-font text with (and a few rectangles and lines): an RGBA
// bitmap of the canvas size, drawn by cairo with fontconfig's faces. After each drawing call a copy of
// the pixels (r, g, b, a rows from the top, alpha un-premultiplied unless asked otherwise) goes to the
// callback the script installs, which uploads them as a texture. Text filling and stroking, rectangle
// filling, clearing, line paths and measuring draw or answer something; the other operations of the
// HTML canvas exist and do nothing. Engine thread only; the callback runs inside the drawing call.

#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/Data.h"
#include "engine/foundation/Geometry.h"

namespace engine {

class CanvasRenderingContext2DImpl;

// A placeholder: gradients are not drawn. Its constructor, destructor and addColorStop each print one
// line with the object's address.
class CanvasGradient {
public:
    CanvasGradient();
    ~CanvasGradient();
    void addColorStop(float offset, const std::string& color);
};

class CanvasRenderingContext2D {
public:
    using CanvasBufferUpdatedCallback = std::function<void(const Data&)>;

    // A width x height bitmap (sizes truncated, at least 1; a side above 32767 pixels, an area above
    // 8192 x 8192, or bytes that cannot be had, leave 1 x 1 with a log line), drawn with 10px sans-serif, opaque black
    // fill and stroke, line width 1, left aligned on the alphabetic baseline. The first drawing call
    // makes the bitmap afresh (zeroed) and notifies once before it draws.
    CanvasRenderingContext2D(float width, float height);
    ~CanvasRenderingContext2D();
    CanvasRenderingContext2D(const CanvasRenderingContext2D&) = delete;
    CanvasRenderingContext2D& operator=(const CanvasRenderingContext2D&) = delete;

    // When the size changed (or on the first draw): a fresh zeroed bitmap and a notification.
    void recreateBufferIfNeeded();

    // Properties. Setters store what they are given, so getters answer it; the size setters make the
    // bitmap afresh at once.
    void set__width(float width);
    void set__height(float height);
    void set_lineWidth(float lineWidth);
    // "[bold] <size>px <family>" (a quoted family too); anything else gives Arial 30.
    void set_font(const std::string& font);
    // left, center (or middle), right; other texts keep the alignment drawn with.
    void set_textAlign(const std::string& textAlign);
    // top, middle, bottom, alphabetic (bottom and alphabetic both put the baseline at y); other texts
    // keep the baseline drawn with.
    void set_textBaseline(const std::string& textBaseline);
    // CSS colours.
    void set_fillStyle(const std::string& fillStyle);
    void set_strokeStyle(const std::string& strokeStyle);
    // Stored only; drawing does not depend on them.
    void set_lineJoin(const std::string& lineJoin);
    void set_lineCap(const std::string& lineCap);
    void set_globalCompositeOperation(const std::string& globalCompositeOperation);

    float get__width() const { return _width; }
    float get__height() const { return _height; }
    float get_lineWidth() const { return _lineWidth; }
    const std::string& get_lineJoin() const { return _lineJoin; }
    const std::string& get_lineCap() const { return _lineCap; }
    const std::string& get_font() const { return _font; }
    const std::string& get_textAlign() const { return _textAlign; }
    const std::string& get_textBaseline() const { return _textBaseline; }
    const std::string& get_fillStyle() const { return _fillStyle; }
    const std::string& get_strokeStyle() const { return _strokeStyle; }
    const std::string& get_globalCompositeOperation() const { return _globalCompositeOperation; }

    // Text on one line at (x, y) by the alignment and baseline; maxWidth is not used. Empty text does
    // nothing at all; text that is not valid UTF-8 is not drawn (a message on standard error).
    void fillText(const std::string& text, float x, float y, float maxWidth);
    void strokeText(const std::string& text, float x, float y, float maxWidth);
    // Advance width and line height of the text at the current font; ill-formed UTF-8 bytes are
    // skipped. The bitmap is not touched.
    Size measureText(const std::string& text);
    void fillRect(float x, float y, float width, float height);
    // Clears the rectangle (within the bitmap); a floored width or height below 1 clears nothing. No
    // notification.
    void clearRect(float x, float y, float width, float height);
    // Line paths: beginPath empties the path, stroke draws it into the bitmap.
    void beginPath();
    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void stroke();
    void save();
    void restore();

    // Exist and do nothing.
    void closePath();
    void fill();
    void rect(float x, float y, float width, float height);
    void translate(float x, float y);
    void scale(float x, float y);
    void rotate(float angle);
    void transform(float a, float b, float c, float d, float e, float f);
    void setTransform(float a, float b, float c, float d, float e, float f);
    void _fillImageData(const Data& imageData, float imageWidth, float imageHeight, float offsetX, float offsetY);
    // Always null.
    CanvasGradient* createLinearGradient(float x0, float y0, float x1, float y1);

    // An empty callback turns the notifications off.
    void setCanvasBufferUpdatedCallback(const CanvasBufferUpdatedCallback& callback);
    // Set: notifications carry the premultiplied pixels as they are stored.
    void setPremultiply(bool premultiply);

    // The bitmap's size in pixels.
    int getBitmapWidth() const;
    int getBitmapHeight() const;

private:
    // Hands a copy of the bitmap to the callback, when there is one.
    void notify();

    float _width;
    float _height;
    float _lineWidth = 1.0f;
    std::string _lineJoin = "miter";
    std::string _lineCap = "butt";
    std::string _font = "10px sans-serif";
    std::string _textAlign = "start";
    std::string _textBaseline = "alphabetic";
    std::string _fillStyle = "#000";
    std::string _strokeStyle = "#000";
    std::string _globalCompositeOperation = "source-over";
    CanvasBufferUpdatedCallback _canvasBufferUpdatedCallback;
    std::unique_ptr<CanvasRenderingContext2DImpl> _impl;
    bool _bufferSizeDirty = true;
    bool _premultiply = false;
};

}  // namespace engine
