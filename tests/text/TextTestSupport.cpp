/*
 * Helpers for the text tests: whole-file reads and writes, a temporary directory deleted with its
 * contents, byte patches to a TrueType font's cmap and post tables, the box of inked pixels in an
 * RGBA bitmap, and the unhinted outline box FreeType reports for a string. The font patches work
 * on copies: they find a table through the font's table directory and overwrite big-endian fields
 * in place, leaving every other byte as it was. A TextBox is measured from the pen origin, so
 * tests add the pen position before comparing it with an InkBox from a drawn bitmap.
 */
#include "tests/text/TextTestSupport.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

namespace texttest {

// TEXT_TEST_FONT_DIR must be defined as a string literal when this file is compiled.
std::string fontPath(const std::string& file) { return std::string(TEXT_TEST_FONT_DIR) + "/" + file; }

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
    char pattern[] = "/tmp/gamehost_text_XXXXXX";
    // mkdtemp fills in the XXXXXX. If it fails, _dir falls back to /tmp itself, which the
    // destructor then leaves alone.
    const char* made = mkdtemp(pattern);
    _dir = made ? made : "/tmp";
}

TempDir::~TempDir() {
    if (_dir == "/tmp") return;
    // FTW_DEPTH visits a directory's contents before the directory, so each directory is empty
    // when removed. FTW_PHYS removes symbolic links instead of following them. A nonzero result
    // from remove stops the walk.
    nftw(_dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

namespace {

// TrueType fields are big-endian, so the first byte is the high one.
uint16_t be16(const std::string& b, size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]));
}
uint32_t be32(const std::string& b, size_t at) {
    return (static_cast<uint32_t>(be16(b, at)) << 16) | be16(b, at + 2);
}
void put16(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v >> 8);
    b[at + 1] = static_cast<char>(v & 0xff);
}

// The offset of a table of a TrueType file; 0 when it has none.
size_t tableOffset(const std::string& font, const char* tag) {
    // The table count sits at byte 4, and the 16-byte table records start at byte 12, with the tag
    // first and the offset at +8. 0 marks an absent table, because offset 0 holds the font header.
    const uint16_t tables = be16(font, 4);
    for (uint16_t t = 0; t < tables; ++t) {
        const size_t record = 12 + 16u * t;
        if (font.compare(record, 4, tag) == 0) return be32(font, record + 8);
    }
    return 0;
}

}  // namespace

std::string withCmapIds(const std::string& fontBytes, uint16_t platform, uint16_t encoding) {
    std::string out = fontBytes;
    if (const size_t cmap = tableOffset(out, "cmap")) {
        // The encoding records follow the cmap's version and count, 8 bytes each, with the
        // platform ID first and the encoding ID next.
        const uint16_t subtables = be16(out, cmap + 2);
        for (uint16_t i = 0; i < subtables; ++i) {
            put16(out, cmap + 4 + 8u * i, platform);
            put16(out, cmap + 6 + 8u * i, encoding);
        }
    }
    return out;
}

std::string withoutGlyphNames(const std::string& fontBytes) {
    std::string out = fontBytes;
    if (const size_t post = tableOffset(out, "post")) {
        // Writes post version 3.0 in 16.16 fixed point: 3 in the high half, 0 in the low half.
        put16(out, post, 3);
        put16(out, post + 2, 0);
    }
    return out;
}

InkBox inkBox(const std::vector<uint8_t>& rgba, int width, int height, int alphaAbove) {
    InkBox box;
    // left and top start at the far edge so the first inked pixel sets them. If nothing is inked,
    // the box is reset to the empty default. One pixel at (5, 7) gives left 5, right 6, top 7,
    // bottom 8.
    box.left = width;
    box.top = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] <= alphaAbove) continue;
            box.empty = false;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x + 1);
            box.bottom = std::max(box.bottom, y + 1);
        }
    }
    if (box.empty) box = InkBox();
    return box;
}

TextBox freeTypeTextBox(const std::string& fontFile, double pixelSize, const std::u32string& text) {
    TextBox box;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) return box;
    if (FT_New_Face(library, fontFile.c_str(), 0, &face) != 0) {
        FT_Done_FreeType(library);
        return box;
    }
    // The char size is in 26.6 fixed point, and at 72 dpi a point is a pixel, so 40 pixels become
    // 2560.
    const FT_F26Dot6 size = static_cast<FT_F26Dot6>(pixelSize * 64);
    FT_Set_Char_Size(face, size, size, 72, 72);
    box.left = box.top = std::numeric_limits<double>::max();
    box.right = box.bottom = std::numeric_limits<double>::lowest();
    double pen = 0;
    FT_UInt previous = 0;
    for (char32_t c : text) {
        const FT_UInt glyph = FT_Get_Char_Index(face, c);
        FT_Vector kern{0, 0};
        // Kerning comes back unscaled, in font units, and is scaled by pixelSize / units_per_EM.
        // Glyph metrics are 26.6 (divide by 64) and linearHoriAdvance is 16.16 (divide by 65536).
        if (previous && glyph && FT_HAS_KERNING(face) &&
            FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNSCALED, &kern) == 0)
            pen += static_cast<double>(kern.x) * pixelSize / face->units_per_EM;
        FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
        const FT_Glyph_Metrics& m = face->glyph->metrics;
        box.left = std::min(box.left, pen + m.horiBearingX / 64.0);
        box.right = std::max(box.right, pen + (m.horiBearingX + m.width) / 64.0);
        // Bearings point up, so they are negated to make y grow downward.
        box.top = std::min(box.top, -m.horiBearingY / 64.0);
        box.bottom = std::max(box.bottom, (m.height - m.horiBearingY) / 64.0);
        pen += face->glyph->linearHoriAdvance / 65536.0;
        previous = glyph;
    }
    box.advance = pen;
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return box;
}

}  // namespace texttest
