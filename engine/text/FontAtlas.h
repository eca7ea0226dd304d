#pragma once

// Glyph atlases: single-channel texture pages into which each character of a font is rasterised once
// and placed by a row packer, with the per-character letter definitions that say where a glyph sits
// and how it stands relative to the pen.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/Geometry.h"

namespace engine {

namespace renderer {
class Texture2D;
}

class FontFreeType;
struct GlyphBitmap;

// Where a character's glyph sits in an atlas.
struct AtlasLetter {
    Rect uv;               // u, v, width, height of the glyph cell, as fractions of the page size
    Rect rect;             // glyph box relative to the pen on the baseline, y down, in pixels
    int32_t textureIndex = 0;  // the page holding the glyph
    int32_t xAdvance = 0;
    int32_t outline = 0;   // the glyph's distance-field margin, else 0
    bool valid = false;
};

// One page: its pixels, the packing cursor and its GPU texture. Glyphs are 2 pixels apart, rows too.
class FontAtlasFrame {
public:
    static constexpr int kPadding = 2;

    FontAtlasFrame() = default;
    virtual ~FontAtlasFrame();
    // Moving transfers pixels, cursor, dirty state and texture; the source is left empty.
    FontAtlasFrame(FontAtlasFrame&& other) noexcept;
    FontAtlasFrame& operator=(FontAtlasFrame&& other) noexcept;
    FontAtlasFrame(const FontAtlasFrame&) = delete;
    FontAtlasFrame& operator=(const FontAtlasFrame&) = delete;

    // A fresh page: zeroed pixels, cursor at (2, 2), nothing dirty, no texture yet.
    void init(int pixelMode, int width, int height);
    // Whether a w x h glyph fits, opening a new row when the current one is too short.
    bool fits(int w, int h);
    // Whether a w x h glyph fits an empty page of this size.
    static bool fitsEmptyPage(int w, int h, int pageWidth, int pageHeight);
    // Copies a glyph's h rows of w pixels into the page at the cursor: 0 and its cell when placed,
    // 1 when there is no space.
    int addGlyph(int w, int h, const uint8_t* pixels, Rect* cell);
    // The texture: made from the whole page on first use; afterwards the glyphs placed since the last
    // call are uploaded first, as the page-wide rows that hold them. Null when no graphics device can
    // be had.
    renderer::Texture2D* getTexture();

    const std::vector<uint8_t>& pixels() const { return _pixels; }
    bool isDirty() const { return _dirty != 0; }
    const Rect& dirtyRect() const { return _dirtyRect; }
    int width() const { return _width; }
    int height() const { return _height; }
    int cursorX() const { return _cursorX; }
    int cursorY() const { return _cursorY; }
    int rowHeight() const { return _rowHeight; }
    int pixelMode() const { return _pixelMode; }

private:
    void releaseTexture();

    std::vector<uint8_t> _pixels;
    int32_t _dirty = 0;
    Rect _dirtyRect;
    int32_t _width = 0;
    int32_t _height = 0;
    int32_t _cursorY = kPadding;
    int32_t _cursorX = kPadding;
    int32_t _rowHeight = 0;
    int32_t _pixelMode = 1;
    renderer::Texture2D* _texture = nullptr;  // one reference, owned
};

// The pages and letter definitions of one font at one size.
class FontAtlas {
public:
    FontAtlas(int pixelMode, int pageWidth, int pageHeight, bool useDistanceField);
    virtual ~FontAtlas();
    FontAtlas(const FontAtlas&) = delete;
    FontAtlas& operator=(const FontAtlas&) = delete;

    // Initialises the current page and forgets every letter. True.
    bool init();
    // Places every character of the text that has no definition yet; false when any could not be
    // rendered or placed.
    bool placeGlyphs(const std::u32string& text, FontFreeType* font);
    // Places one glyph and defines its letter; true when the letter is (or already was) defined. When
    // the current page is full it joins the full pages and a new one starts. A glyph that cannot fit
    // even an empty page is refused (false, no new page).
    bool placeGlyph(uint32_t charCode, const GlyphBitmap& glyph);
    // The letter of a character. When it is missing and a font is given, the glyph is rendered and
    // placed first. Null when it is still missing.
    const AtlasLetter* findLetter(uint32_t charCode, FontFreeType* font = nullptr);
    // The page with this texture index (the full pages are 0, 1, ..., the current page the next one);
    // null for any other index.
    FontAtlasFrame* pageAt(int textureIndex);

    int getPageCount() const { return static_cast<int>(_fullPages.size()) + 1; }
    int getCurrentPageIndex() const { return _currentPageIndex; }
    int getPageWidth() const { return _pageWidth; }
    int getPageHeight() const { return _pageHeight; }
    int getPixelMode() const { return _pixelMode; }
    bool usesDistanceField() const { return _useDistanceField; }

private:
    std::unordered_map<uint32_t, AtlasLetter> _letters;
    FontAtlasFrame _currentPage;
    std::vector<FontAtlasFrame> _fullPages;
    int32_t _currentPageIndex = 0;
    int32_t _pageWidth;
    int32_t _pageHeight;
    int32_t _pixelMode;
    bool _useDistanceField;
};

}  // namespace engine
