#pragma once

// Shared pieces of the text tests: the pinned font directory, temporary directories, font files with
// patched tables, ink boxes of RGBA bitmaps and the glyph boxes FreeType gives for the same text.

#include <cstdint>
#include <string>
#include <vector>

namespace texttest {

// A face of the pinned font directory ("DejaVuSans.ttf", ...), as an absolute path.
std::string fontPath(const std::string& file);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// A directory under /tmp removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The path of a file in the directory.
    std::string path(const std::string& name) const { return _dir + "/" + name; }
    const std::string& dir() const { return _dir; }

private:
    std::string _dir;
};

// A copy of a TrueType file whose every cmap encoding record names (platform, encoding) instead.
std::string withCmapIds(const std::string& fontBytes, uint16_t platform, uint16_t encoding);
// A copy without glyph names (post table version 3), so FreeType cannot make a Unicode map from them.
std::string withoutGlyphNames(const std::string& fontBytes);

// The smallest box holding every pixel whose alpha is above the threshold; right and bottom exclusive.
struct InkBox {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty = true;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};
InkBox inkBox(const std::vector<uint8_t>& rgba, int width, int height, int alphaAbove = 0);

// The outline box of a text set with a face at a pixel size, pen starting at 0 on the baseline, y down
// (unhinted, kerned as the face's kerning table says), and its advance width.
struct TextBox {
    double left = 0, top = 0, right = 0, bottom = 0;
    double advance = 0;
};
TextBox freeTypeTextBox(const std::string& fontFile, double pixelSize, const std::u32string& text);

}  // namespace texttest
