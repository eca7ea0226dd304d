/*
 * Wraps FreeType for the text engine: a shared library handle, a face loaded from a font file at a
 * given size, kerning lookups, and glyph rendering into one-byte coverage bitmaps that can
 * optionally be turned into distance fields. A FontFreeType takes the shared library when it is
 * constructed, and loadFace opens the face. Every query checks for the face and returns 0 or null
 * without it. renderGlyph unpacks FreeType's bitmap with copyGlyphCoverage and, for distance
 * fields, pads and converts it with makeDistanceField.
 */
#include "engine/text/FontFreeType.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/foundation/Log.h"
#include "engine/storage/FileUtils.h"
#include "engine/text/DistanceField.h"

namespace engine {

namespace {

// FreeType's own error table, expanded from its error list.
struct FreeTypeError {
    int code;
    const char* message;
};
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
const FreeTypeError kFreeTypeErrors[] =
#include FT_ERRORS_H

}  // namespace

const char* freeTypeErrorText(FT_Error error) {
    // This is a linear scan up to the entry whose message is null.
    for (const FreeTypeError* e = kFreeTypeErrors; e->message; ++e)
        if (e->code == error) return e->message;
    return "unknown error";
}

int glyphPixelModeBytes(int pixelMode) {
    switch (pixelMode) {
        case 0: return 2;
        case 1: return 1;
        case 2: return 3;
        case 3: return 4;
        // Unknown modes take no bytes, so FontAtlasFrame copies nothing for them and makes no
        // texture.
        default: return 0;
    }
}

// ---------------------------------------------------------------------------------------
// The shared library

std::shared_ptr<FontFreeTypeLibrary> FontFreeTypeLibrary::shared() {
    static std::mutex mutex;
    // Only a weak reference is kept, so the library lives while some font holds it and is rebuilt
    // on the next request after the last one goes. The lock makes concurrent callers share a
    // single new instance.
    static std::weak_ptr<FontFreeTypeLibrary> live;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<FontFreeTypeLibrary> library = live.lock();
    if (!library) {
        library = std::make_shared<FontFreeTypeLibrary>();
        live = library;
    }
    return library;
}

FontFreeTypeLibrary::FontFreeTypeLibrary() {
    if (FT_Error error = FT_Init_FreeType(&_library)) {
        engine::log("[error] FreeType could not start: %s", freeTypeErrorText(error));
        // A failed start leaves the handle null, so the destructor does not shut anything down.
        _library = nullptr;
    }
}

FontFreeTypeLibrary::~FontFreeTypeLibrary() {
    if (_library) FT_Done_FreeType(_library);
}

// ---------------------------------------------------------------------------------------
// Coverage

bool copyGlyphCoverage(const FT_Bitmap& bitmap, std::vector<uint8_t>* out) {
    const unsigned width = bitmap.width;
    const unsigned rows = bitmap.rows;
    int bitsPerPixel = 0;
    switch (bitmap.pixel_mode) {
        case FT_PIXEL_MODE_GRAY: bitsPerPixel = 8; break;
        case FT_PIXEL_MODE_GRAY4: bitsPerPixel = 4; break;
        case FT_PIXEL_MODE_GRAY2: bitsPerPixel = 2; break;
        case FT_PIXEL_MODE_MONO: bitsPerPixel = 1; break;
        default: return false;
    }
    std::vector<uint8_t> coverage(static_cast<size_t>(width) * rows);
    if (width > 0 && rows > 0) {
        if (!bitmap.buffer) return false;
        const long pitch = bitmap.pitch;
        // These are the bytes one row needs: a 10-pixel mono row takes (10 + 7) / 8 = 2.
        const size_t rowBytes = (static_cast<size_t>(width) * bitsPerPixel + 7) / 8;
        if (static_cast<size_t>(std::labs(pitch)) < rowBytes) return false;
        // A negative pitch stores the bottom row first: the top row is the last one in memory.
        const unsigned char* top = pitch >= 0 ? bitmap.buffer : bitmap.buffer + (-pitch) * static_cast<long>(rows - 1);
        // levels is both the largest stored value and the mask: 1, 3, 15 or 255.
        const int levels = (1 << bitsPerPixel) - 1;
        const int pixelsPerByte = 8 / bitsPerPixel;
        for (unsigned y = 0; y < rows; ++y) {
            const unsigned char* row = top + pitch * static_cast<long>(y);
            uint8_t* dst = &coverage[static_cast<size_t>(y) * width];
            if (bitsPerPixel == 8) {
                std::memcpy(dst, row, width);
                continue;
            }
            for (unsigned x = 0; x < width; ++x) {
                // Pixels are packed from the high bits down: in a 2-bit row, x = 0 shifts by 6 and
                // x = 3 by 0.
                const unsigned shift = 8 - bitsPerPixel * (x % pixelsPerByte + 1);
                const int value = (row[x / pixelsPerByte] >> shift) & levels;
                // Values are spread over 0-255: a 2-bit value of 2 becomes 170, and a 4-bit 9
                // becomes 153.
                dst[x] = static_cast<uint8_t>(value * 255 / levels);
            }
        }
    }
    // The output changes only on success. An empty bitmap gives empty coverage and true, even
    // without a buffer.
    out->swap(coverage);
    return true;
}

// ---------------------------------------------------------------------------------------
// FontFreeType

bool FontFreeType::isUsableFontSize(float fontSize) {
    return std::isfinite(fontSize) && fontSize >= kMinFontSize && fontSize <= kMaxFontSize;
}

FontFreeType::FontFreeType(const std::string& fontName, float fontSize)
    : _library(FontFreeTypeLibrary::shared()), _fontSize(fontSize), _fontName(fontName) {}

FontFreeType::~FontFreeType() {
    if (_face) FT_Done_Face(_face);
}

bool FontFreeType::loadFace() {
    if (!isUsableFontSize(_fontSize)) {
        engine::log("[error] font size %g of %s is outside %g-%g pixels", static_cast<double>(_fontSize),
                    _fontName.c_str(), static_cast<double>(kMinFontSize), static_cast<double>(kMaxFontSize));
        return false;
    }
    // A face is loaded at most once; a second call returns false.
    if (_face || !_library || !_library->get()) return false;
    // The file data is kept as a member because a memory face reads from this buffer for as long
    // as the face lives.
    _fontData = FileUtils::getInstance()->getDataFromFile(_fontName);
    if (_fontData.isNull() ||
        FT_New_Memory_Face(_library->get(), _fontData.getBytes(), static_cast<FT_Long>(_fontData.getSize()), 0,
                           &_face) != 0) {
        _face = nullptr;
        engine::log("[error] failed to parse font %s", _fontName.c_str());
        return false;
    }
    // When the preferred encoding is missing, the first charmap with any encoding is taken and
    // remembered in _encoding.
    if (FT_Select_Charmap(_face, _encoding) != 0) {
        FT_CharMap found = nullptr;
        for (FT_Int i = 0; i < _face->num_charmaps; ++i) {
            if (_face->charmaps[i]->encoding != FT_ENCODING_NONE) {
                found = _face->charmaps[i];
                break;
            }
        }
        if (!found || FT_Set_Charmap(_face, found) != 0) {
            engine::log("[error] font %s has no usable character map", _fontName.c_str());
            return false;
        }
        _encoding = found->encoding;
    }
    // FreeType takes sizes in 26.6 fixed point, so 12.5 becomes 800.
    const FT_F26Dot6 size = static_cast<FT_F26Dot6>(_fontSize * 64.0f);
    if (FT_Set_Char_Size(_face, size, size, static_cast<FT_UInt>(_dpi), static_cast<FT_UInt>(_dpi)) != 0) {
        engine::log("[error] font %s cannot be set to %g pixels", _fontName.c_str(), static_cast<double>(_fontSize));
        return false;
    }
    // The descender is negative, so the difference is the full height: 800 and -192 (12.5 and -3
    // pixels) give 992, which shifts down to 15.
    _lineHeight = static_cast<int>((_face->size->metrics.ascender - _face->size->metrics.descender) >> 6);
    return true;
}

int FontFreeType::getKerning(uint32_t leftChar, uint32_t rightChar) const {
    if (!_face) return 0;
    const FT_UInt left = FT_Get_Char_Index(_face, leftChar);
    const FT_UInt right = FT_Get_Char_Index(_face, rightChar);
    // Index 0 is FreeType's missing glyph, and a pair that includes one has no kerning.
    if (left == 0 || right == 0) return 0;
    FT_Vector delta;
    if (FT_Get_Kerning(_face, left, right, FT_KERNING_DEFAULT, &delta) != 0) return 0;
    // The 26.6 delta is shifted down to whole pixels.
    return static_cast<int>(delta.x >> 6);
}

std::unique_ptr<std::vector<int>> FontFreeType::getTextKerning(const std::u32string& text) const {
    if (!_face || !FT_HAS_KERNING(_face)) return nullptr;
    auto kerning = std::make_unique<std::vector<int>>(text.size(), 0);
    FT_UInt previous = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const FT_UInt current = FT_Get_Char_Index(_face, text[i]);
        FT_Vector delta;
        // Entry i is the kerning between characters i - 1 and i. Entry 0 stays 0, and so does any
        // pair with a missing glyph or a failed lookup.
        if (i > 0 && previous != 0 && current != 0 &&
            FT_Get_Kerning(_face, previous, current, FT_KERNING_DEFAULT, &delta) == 0) {
            (*kerning)[i] = static_cast<int>(delta.x >> 6);
        }
        previous = current;
    }
    return kerning;
}

std::shared_ptr<GlyphBitmap> FontFreeType::renderGlyph(uint32_t charCode, bool sdf) {
    if (!_face) return nullptr;
    const FT_UInt index = FT_Get_Char_Index(_face, charCode);
    // A character that the face does not map gives no glyph.
    if (index == 0) return nullptr;
    if (FT_Load_Glyph(_face, index, kLoadFlags) != 0) return nullptr;
    const FT_GlyphSlot slot = _face->glyph;
    // Only glyphs that load as a bitmap are used; anything else gives no glyph.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP) return nullptr;

    // Only coverage reaches the single-channel atlas: LCD and colour bitmaps are refused.
    auto glyph = std::make_shared<GlyphBitmap>();
    if (!copyGlyphCoverage(slot->bitmap, &glyph->data)) return nullptr;
    const int width = static_cast<int>(slot->bitmap.width);
    const int height = static_cast<int>(slot->bitmap.rows);
    const FT_Glyph_Metrics& m = slot->metrics;
    const float bearingX = static_cast<float>(m.horiBearingX >> 6);
    const float bearingY = static_cast<float>(m.horiBearingY >> 6);
    const float metricWidth = static_cast<float>(m.width >> 6);
    const float metricHeight = static_cast<float>(m.height >> 6);
    glyph->xAdvance = static_cast<int32_t>(m.horiAdvance >> 6);
    // Coverage is one byte per pixel, which is the atlas's mode 1.
    glyph->pixelMode = 1;
    if (!sdf) {
        glyph->width = width;
        glyph->height = height;
        // y points down, so the box starts bearingY above the baseline.
        glyph->rect = Rect(bearingX, -bearingY, metricWidth, metricHeight);
        return glyph;
    }
    // The field pads each side by the margin: a 10x15 bitmap gets margin 3 and becomes 16x21, and
    // outline records the 3.
    const int margin = distanceFieldMargin(width, height);
    glyph->data = makeDistanceField(glyph->data.data(), width, height, margin);
    glyph->width = width + 2 * margin;
    glyph->height = height + 2 * margin;
    glyph->outline = margin;
    glyph->rect = Rect(bearingX, -bearingY, metricWidth + 2 * margin, metricHeight + 2 * margin);
    return glyph;
}

}  // namespace engine
