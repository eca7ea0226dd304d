#pragma once

// Label layout: a label's text, font and layout record become positioned glyph quads on lines. The
// layout makes sure every character is in the shared atlas, places the glyphs (breaking lines at the
// box width when asked), adds an underline, aligns the lines in the box by the overflow mode and clips
// them to the box in clamp mode.
//
// Coordinates are in the label's local space, x to the right and y up, in units of the font size; the
// box is width x height with its anchor point at the origin.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Geometry.h"
#include "engine/foundation/Vec2.h"

namespace engine {

class TTFLabelAtals;
struct LabelLayoutInfo;

// One glyph on a line.
struct GlyphQuad {
    Rect area;                 // x, y, width, height
    Rect uv;                   // u, v, width, height of the glyph's cell
    int32_t textureIndex = 0;  // atlas page
    bool ignored = false;      // wholly outside the box (clamp)
};

// A line of quads. Its bounds are those of its quads' areas before the translate.
struct LabelLine {
    float minX;
    float minY;
    float maxX;
    float maxY;
    Vec2 translate;  // added to every quad of the line
    std::vector<GlyphQuad> quads;
    bool hidden = false;  // wholly outside the box (clamp), or no box to shrink into

    LabelLine() { reset(); }
    // Empty bounds (minimum at the largest float, maximum at the lowest), no translate, no quads.
    void reset();
    // Grows the bounds to the quad's area and appends it.
    void add(const GlyphQuad& quad);
};

class LabelLayout {
public:
    LabelLayout();
    virtual ~LabelLayout();
    LabelLayout(const LabelLayout&) = delete;
    LabelLayout& operator=(const LabelLayout&) = delete;

    // Takes the shared atlas for the font at the larger of the two sizes (false when the font cannot be
    // loaded at that size: nothing draws then), stores the record (not owned; it must outlive the
    // layout or be replaced by another init) and the text, and lays the text out.
    bool init(const std::string& fontPath, const std::string& text, LabelLayoutInfo* info, float fontSize,
              float fontSizeRetina);
    // A different text is stored and laid out; the same one only when forceUpdate is set.
    void setString(const std::string& text, bool forceUpdate);
    // Lays the text out again from the record; false without an atlas.
    bool relayout();

    bool isInitialised() const { return _initialised; }
    const std::string& getString() const { return _text; }
    const std::u32string& getString32() const { return _text32; }
    const std::string& getFontPath() const { return _fontPath; }
    float getFontSize() const { return _fontSize; }
    float getAtlasFontSize() const { return _atlasFontSize; }
    // Font size over the atlas's: multiplies glyph boxes and advances.
    float getScale() const { return _scale; }
    // Set by shrink overflow: the renderer multiplies positions by it.
    float getShrinkScale() const { return _shrinkScale; }
    LabelLayoutInfo* getLayoutInfo() const { return _layoutInfo; }
    const std::shared_ptr<TTFLabelAtals>& getAtlas() const { return _atlas; }
    void setKerningEnabled(bool enabled) { _kerningEnabled = enabled; }
    bool isKerningEnabled() const { return _kerningEnabled; }
    // The result of the last layout: every line, in order, including lines without quads.
    const std::vector<LabelLine>& getLines() const { return _lines; }

private:
    void setText(const std::string& text);

    std::string _text;
    std::u32string _text32;
    std::string _fontPath;
    float _fontSize = 0;
    float _atlasFontSize = 0;
    float _scale = 1.0f;
    float _shrinkScale = 1.0f;
    LabelLayoutInfo* _layoutInfo = nullptr;
    std::shared_ptr<TTFLabelAtals> _atlas;
    bool _kerningEnabled = true;
    bool _initialised = false;
    std::vector<LabelLine> _lines;
};

}  // namespace engine
