#pragma once

// One TrueType font at one pixel size through FreeType: glyph bitmaps (plain coverage or signed
// distance fields) for the glyph atlas, the line height and kerning.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Data.h"
#include "engine/foundation/Geometry.h"

namespace engine {

// Glyph pixel modes: 0 grey with alpha, 1 alpha only, 2 RGB, 3 BGRA, 4 an unusable bitmap.
// Bytes per pixel of a mode: 2, 1, 3, 4, and 0 for any other value.
int glyphPixelModeBytes(int pixelMode);

// One rasterised glyph.
struct GlyphBitmap {
    int32_t width = 0;   // bitmap width in pixels
    int32_t height = 0;  // bitmap height in pixels
    int32_t outline = 0;  // distance fields: the margin added on each side; 0 otherwise
    std::vector<uint8_t> data;  // width x height x bytes per pixel, rows top to bottom, no padding
    // Glyph box relative to the pen on the baseline, y down: left bearing, minus the top bearing, the
    // glyph's width and height (plus twice the margin for distance fields).
    Rect rect;
    int32_t xAdvance = 0;  // pen advance in pixels
    int32_t pixelMode = 1;
};

// The FreeType library every font shares; it lives while some font does.
class FontFreeTypeLibrary {
public:
    // The live library, or a new one.
    static std::shared_ptr<FontFreeTypeLibrary> shared();

    FontFreeTypeLibrary();
    ~FontFreeTypeLibrary();
    FontFreeTypeLibrary(const FontFreeTypeLibrary&) = delete;
    FontFreeTypeLibrary& operator=(const FontFreeTypeLibrary&) = delete;

    FT_Library get() const { return _library; }

private:
    FT_Library _library = nullptr;
};

// FreeType's description of an error code ("unknown file format"), "unknown error" for others.
const char* freeTypeErrorText(FT_Error error);

// The 8-bit coverage of a FreeType bitmap, rows top to bottom without padding, read by the bitmap's
// pitch (negative for bottom-up rows). 1-, 2- and 4-bit grey are widened to 0-255. False, leaving out
// untouched, for LCD and colour bitmaps.
bool copyGlyphCoverage(const FT_Bitmap& bitmap, std::vector<uint8_t>* out);

class FontFreeType {
public:
    // The flags every glyph is loaded with: rendered to 8-bit coverage from its outline, without the
    // auto-hinter and without embedded bitmaps.
    static constexpr FT_Int32 kLoadFlags = FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP;
    // Pixel sizes a font is opened at.
    static constexpr float kMinFontSize = 1.0f;
    static constexpr float kMaxFontSize = 1024.0f;
    // Whether a font opens at this size: finite, from kMinFontSize to kMaxFontSize.
    static bool isUsableFontSize(float fontSize);

    // fontName is the font file's path as the file utilities resolve it; fontSize is in pixels.
    FontFreeType(const std::string& fontName, float fontSize);
    virtual ~FontFreeType();
    FontFreeType(const FontFreeType&) = delete;
    FontFreeType& operator=(const FontFreeType&) = delete;

    // Reads the file, opens face 0, selects a charmap (Unicode, else the first with a known encoding)
    // and sets the size. False, with a log line, on any failure; nothing renders then.
    bool loadFace();

    const std::string& getFontName() const { return _fontName; }
    float getFontSize() const { return _fontSize; }
    // Ascender minus descender at the size, in whole pixels.
    int getLineHeight() const { return _lineHeight; }
    // Kerning between two characters in whole pixels; 0 when either has no glyph or FreeType fails.
    int getKerning(uint32_t leftChar, uint32_t rightChar) const;
    // One entry per character: 0 first, then the kerning between each character and the one before.
    // Null without a face or when the face has no kerning table.
    std::unique_ptr<std::vector<int>> getTextKerning(const std::u32string& text) const;
    // The glyph of a character: its distance field when sdf is set, else its coverage. Empty without a
    // face, for a character the face has no glyph for, and when FreeType cannot load or render it.
    std::shared_ptr<GlyphBitmap> renderGlyph(uint32_t charCode, bool sdf);

    FT_Face getFace() const { return _face; }
    FT_Encoding getEncoding() const { return _encoding; }

private:
    std::shared_ptr<FontFreeTypeLibrary> _library;
    float _fontSize = 0;
    int _lineHeight = 0;
    std::string _fontName;
    Data _fontData;
    FT_Face _face = nullptr;
    FT_Encoding _encoding = FT_ENCODING_UNICODE;
    int _dpi = 72;
};

}  // namespace engine
