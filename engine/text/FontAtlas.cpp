/*
 * Packs rendered glyph bitmaps into fixed-size texture pages and records where each character
 * landed. FontAtlas checks a glyph against the atlas format and page size and hands it to the
 * current FontAtlasFrame. When that page has no room, it moves the page onto the list of full
 * pages and starts a fresh one. The letter is then stored with texture coordinates and the index
 * of its page. Each frame keeps its pixels in memory with a dirty rectangle; getTexture creates
 * the GPU texture on first request and later uploads only the rows changed since then.
 */
#include "engine/text/FontAtlas.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <utility>

#include "engine/foundation/Log.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/Texture2D.h"
#include "engine/text/FontFreeType.h"

namespace engine {

// ---------------------------------------------------------------------------------------
// FontAtlasFrame

FontAtlasFrame::~FontAtlasFrame() { releaseTexture(); }

// The members start at their defaults with no texture, so the assignment below has nothing of this
// object's to release.
FontAtlasFrame::FontAtlasFrame(FontAtlasFrame&& other) noexcept { *this = std::move(other); }

FontAtlasFrame& FontAtlasFrame::operator=(FontAtlasFrame&& other) noexcept {
    if (this == &other) return *this;
    // This page's own texture reference is dropped before the source's is taken over.
    releaseTexture();
    _pixels = std::move(other._pixels);
    other._pixels.clear();
    _dirty = other._dirty;
    _dirtyRect = other._dirtyRect;
    _width = other._width;
    _height = other._height;
    _cursorY = other._cursorY;
    _cursorX = other._cursorX;
    _rowHeight = other._rowHeight;
    _pixelMode = other._pixelMode;
    _texture = other._texture;
    // The source loses its texture, so its destructor cannot release the reference the destination
    // now owns.
    other._texture = nullptr;
    other._dirty = 0;
    return *this;
}

void FontAtlasFrame::releaseTexture() {
    if (_texture) _texture->release();
    _texture = nullptr;
}

void FontAtlasFrame::init(int pixelMode, int width, int height) {
    // Re-initialising drops any texture made for the previous contents.
    releaseTexture();
    _rowHeight = 0;
    _cursorY = kPadding;
    _cursorX = kPadding;
    _pixelMode = pixelMode;
    _width = std::max(width, 0);
    _height = std::max(height, 0);
    _pixels.assign(static_cast<size_t>(_width) * _height * glyphPixelModeBytes(pixelMode), 0);
    _dirty = 0;
    _dirtyRect = Rect();
    // The texture is made when the page is first asked for it, from the glyphs placed by then: a page
    // started in the middle of a layout costs no upload of empty pixels.
}

bool FontAtlasFrame::fitsEmptyPage(int w, int h, int pageWidth, int pageHeight) {
    // An empty page takes w up to width - 2 (a new row at x = 2) and h up to height - 4 (the first row
    // at y = 2 is empty, so the new row starts at y = 4).
    return w + kPadding <= pageWidth && h + 2 * kPadding <= pageHeight;
}

bool FontAtlasFrame::fits(int w, int h) {
    // There is room at the cursor in the current row, with 2 pixels to spare on the right and
    // below.
    if (_width - _cursorX >= w + kPadding && _height - _cursorY >= h + kPadding) return true;
    // Otherwise a new row below the tallest glyph of this one is tried. For example, on a 256x256
    // page with the cursor at (250, 2), row height 20 and a 10x12 glyph, 6 columns are left, which
    // is too few. The row closes and the cursor moves to (2, 24), since 256 - 2 - 20 = 234 leaves
    // room for 14.
    if (_width < w + kPadding) return false;
    if (_height - _cursorY - _rowHeight < h + kPadding) return false;
    _cursorY += _rowHeight + kPadding;
    _cursorX = kPadding;
    _rowHeight = 0;
    return true;
}

int FontAtlasFrame::addGlyph(int w, int h, const uint8_t* pixels, Rect* cell) {
    // It returns before touching the cursor, so a refused glyph leaves the page as it was.
    if (w < 0 || h < 0 || !fits(w, h)) return 1;
    const size_t bpp = static_cast<size_t>(glyphPixelModeBytes(_pixelMode));
    const size_t rowBytes = static_cast<size_t>(w) * bpp;
    // A zero-width glyph copies nothing but still takes a cell and 2 pixels of the row.
    if (rowBytes > 0) {
        for (int y = 0; y < h; ++y) {
            uint8_t* dst = &_pixels[(static_cast<size_t>(_cursorY + y) * _width + _cursorX) * bpp];
            std::memcpy(dst, pixels + static_cast<size_t>(y) * rowBytes, rowBytes);
        }
    }
    const Rect placed(static_cast<float>(_cursorX), static_cast<float>(_cursorY), static_cast<float>(w),
                      static_cast<float>(h));
    // Cells placed since the last upload are merged into one rectangle, and the first of them
    // starts it.
    if (_dirty) {
        _dirtyRect.merge(placed);
    } else {
        _dirtyRect = placed;
        _dirty = 1;
    }
    if (cell) *cell = placed;
    // The row is as tall as its tallest glyph; fits uses this height when it opens the next row.
    _rowHeight = std::max(_rowHeight, h);
    _cursorX += w + kPadding;
    return 0;
}

renderer::Texture2D* FontAtlasFrame::getTexture() {
    const size_t bpp = static_cast<size_t>(glyphPixelModeBytes(_pixelMode));
    if (!_texture) {
        renderer::DeviceGraphics* device = renderer::DeviceGraphics::getInstance();
        // Returning null here leaves the page untouched, so a later call tries again with the
        // whole buffer.
        if (!device || _width <= 0 || _height <= 0 || bpp == 0) return nullptr;
        renderer::Texture::Options options;
        options.images.push_back({_pixels.data(), _pixels.size()});
        options.anisotropy = 1;
        options.glInternalFormat = GL_ALPHA;
        options.glFormat = GL_ALPHA;
        options.glType = GL_UNSIGNED_BYTE;
        options.width = static_cast<uint16_t>(_width);
        options.height = static_cast<uint16_t>(_height);
        options.bpp = static_cast<uint8_t>(bpp * 8);
        options.wrapS = GL_CLAMP_TO_EDGE;
        options.wrapT = GL_CLAMP_TO_EDGE;
        options.minFilter = 1;
        options.magFilter = 1;
        options.mipFilter = 1;
        // The nothrow allocation turns an allocation failure into a null result instead of an
        // exception.
        auto* texture = new (std::nothrow) renderer::Texture2D();
        if (!texture) return nullptr;
        // A texture that fails to initialise is released and not kept, so the next call tries
        // again.
        if (!texture->init(device, options)) {
            texture->release();
            return nullptr;
        }
        _texture = texture;
        // Made from the whole buffer: nothing is left to upload.
        _dirty = 0;
        return _texture;
    }
    if (_dirty) {
        // Whole rows are sent, page-wide, from the top of the dirty rectangle down its height, so
        // the source data is contiguous from the start of that row.
        const int y = static_cast<int>(_dirtyRect.origin.y);
        const int rows = static_cast<int>(_dirtyRect.size.height);
        if (rows > 0) {
            renderer::Texture::SubImageOption option;
            option.x = 0;
            option.y = static_cast<uint16_t>(y);
            option.width = static_cast<uint16_t>(_width);
            option.height = static_cast<uint16_t>(rows);
            option.imageData = &_pixels[static_cast<size_t>(y) * _width * bpp];
            option.imageDataLength = static_cast<uint32_t>(static_cast<size_t>(rows) * bpp * _width);
            option.level = 0;
            _texture->updateSubImage(option);
        }
        // The flag is cleared even when there were no rows to send.
        _dirty = 0;
    }
    return _texture;
}

// ---------------------------------------------------------------------------------------
// FontAtlas

FontAtlas::FontAtlas(int pixelMode, int pageWidth, int pageHeight, bool useDistanceField)
    : _pageWidth(pageWidth), _pageHeight(pageHeight), _pixelMode(pixelMode), _useDistanceField(useDistanceField) {
    // With a load factor of 1, the letter table holds as many letters as it has buckets before it
    // rehashes.
    _letters.max_load_factor(1.0f);
}

FontAtlas::~FontAtlas() = default;

bool FontAtlas::init() {
    _currentPage.init(_pixelMode, _pageWidth, _pageHeight);
    _letters.clear();
    return true;
}

bool FontAtlas::placeGlyph(uint32_t charCode, const GlyphBitmap& glyph) {
    auto found = _letters.find(charCode);
    // A defined letter is never placed twice, and the glyph passed in is then ignored.
    if (found != _letters.end() && found->second.valid) return true;

    const size_t bytes = static_cast<size_t>(std::max(glyph.width, 0)) * std::max(glyph.height, 0) *
                         glyphPixelModeBytes(_pixelMode);
    // The glyph must match the atlas pixel format and hold at least width x height x
    // bytes-per-pixel bytes, since addGlyph copies that many.
    if (glyph.pixelMode != _pixelMode || glyph.width < 0 || glyph.height < 0 || glyph.data.size() < bytes) {
        engine::log("[error] glyph U+%04X does not suit the atlas (mode %d, %dx%d, %zu bytes)", charCode,
                    glyph.pixelMode, glyph.width, glyph.height, glyph.data.size());
        return false;
    }
    // This is checked first, so a glyph too big for any page is refused without closing the
    // current one. A glyph that passes always fits a freshly initialised page, so the retry below
    // succeeds.
    if (!FontAtlasFrame::fitsEmptyPage(glyph.width, glyph.height, _pageWidth, _pageHeight)) {
        engine::log("[error] glyph U+%04X of %dx%d pixels cannot fit a %dx%d atlas page", charCode, glyph.width,
                    glyph.height, _pageWidth, _pageHeight);
        return false;
    }
    Rect cell;
    if (_currentPage.addGlyph(glyph.width, glyph.height, glyph.data.data(), &cell) != 0) {
        _fullPages.push_back(std::move(_currentPage));
        // The current page's index always equals the number of full pages, because both grow
        // together here only; pageAt relies on this.
        ++_currentPageIndex;
        _currentPage.init(_pixelMode, _pageWidth, _pageHeight);
        if (_currentPage.addGlyph(glyph.width, glyph.height, glyph.data.data(), &cell) != 0) return false;
    }

    AtlasLetter& letter = _letters[charCode];
    const float pw = static_cast<float>(_pageWidth);
    const float ph = static_cast<float>(_pageHeight);
    // The cell is widened by half a pixel on each side, which stays inside the 2-pixel padding.
    // For example, a 10x12 cell at (2, 2) on a 256x256 page gives u = v = 1.5/256, a width of
    // 11/256 and a height of 13/256.
    letter.uv = Rect((cell.origin.x - 0.5f) / pw, (cell.origin.y - 0.5f) / ph, (cell.size.width + 1.0f) / pw,
                     (cell.size.height + 1.0f) / ph);
    letter.rect = glyph.rect;
    letter.textureIndex = _currentPageIndex;
    letter.xAdvance = glyph.xAdvance;
    letter.outline = glyph.outline;
    letter.valid = true;
    return true;
}

bool FontAtlas::placeGlyphs(const std::u32string& text, FontFreeType* font) {
    bool all = true;
    std::unordered_set<uint32_t> failed;  // each missing character is tried once per call
    for (char32_t c : text) {
        const uint32_t code = static_cast<uint32_t>(c);
        // Characters already defined, or already failed during this call, are skipped, so repeats
        // in the text cost nothing.
        if (_letters.count(code) || failed.count(code)) continue;
        // Without a font, every new character fails.
        std::shared_ptr<GlyphBitmap> glyph = font ? font->renderGlyph(code, _useDistanceField) : nullptr;
        if (!glyph || !placeGlyph(code, *glyph)) {
            failed.insert(code);
            all = false;
        }
    }
    return all;
}

const AtlasLetter* FontAtlas::findLetter(uint32_t charCode, FontFreeType* font) {
    auto found = _letters.find(charCode);
    if (found != _letters.end() && found->second.valid) return &found->second;
    if (!font) return nullptr;
    std::shared_ptr<GlyphBitmap> glyph = font->renderGlyph(charCode, _useDistanceField);
    if (!glyph || !placeGlyph(charCode, *glyph)) return nullptr;
    // References into an unordered_map stay valid across rehashing, so the result lasts until init
    // clears the letters.
    return &_letters[charCode];
}

FontAtlasFrame* FontAtlas::pageAt(int textureIndex) {
    // The current page is checked first; full pages are looked up by their position in the list.
    if (textureIndex == _currentPageIndex) return &_currentPage;
    if (textureIndex >= 0 && static_cast<size_t>(textureIndex) < _fullPages.size()) return &_fullPages[textureIndex];
    return nullptr;
}

}  // namespace engine
