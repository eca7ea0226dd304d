#pragma once

// The canvas's font: a face found through fontconfig, as cairo scaled fonts, with fontconfig's fallback
// faces for the characters it lacks. Used by the canvas implementation only.

#include <cairo.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct _FcPattern FcPattern;
typedef struct _FcFontSet FcFontSet;

namespace engine {

class CanvasFont {
public:
    // The face for a font name at a pixel size: the face whose family, full name or PostScript name is
    // the name (with "-Bold" appended when bold; "Name-Bold" also counts as family Name in bold); else
    // the family a loaded font was registered under for that name; else the system font (sans-serif,
    // bold when asked). Null only when fontconfig finds no font at all.
    static std::unique_ptr<CanvasFont> create(const std::string& name, double size, bool bold);
    ~CanvasFont();
    CanvasFont(const CanvasFont&) = delete;
    CanvasFont& operator=(const CanvasFont&) = delete;

    // Glyphs of one face, positioned from the pen's start on the baseline.
    struct Run {
        cairo_scaled_font_t* font;  // not owned
        std::vector<cairo_glyph_t> glyphs;
    };
    // Lays a text out on one line: glyph runs (kerned within the main face) and the advance width.
    double layout(const std::u32string& text, std::vector<Run>* runs);

    double size() const { return _size; }
    // Ascent and recommended line height of the main face, in pixels.
    double ascent() const { return _ascent; }
    double lineHeight() const { return _lineHeight; }
    // The main face's family and file, as fontconfig gives them.
    const std::string& family() const { return _family; }
    const std::string& file() const { return _file; }

private:
    struct Face {
        FcPattern* pattern = nullptr;
        cairo_font_face_t* face = nullptr;
        cairo_scaled_font_t* scaled = nullptr;
    };
    // The fallback face (index into the sorted fonts) and glyph of a character the main face lacks.
    struct Fallback {
        int face = -1;
        unsigned glyph = 0;
    };

    CanvasFont(FcPattern* pattern, double size);
    bool openFace(FcPattern* pattern, Face* face) const;
    static void closeFace(Face* face);
    const Fallback& fallbackFor(char32_t c);

    double _size;
    double _ascent = 0;
    double _lineHeight = 0;
    std::string _family;
    std::string _file;
    Face _main;
    FcFontSet* _sorted = nullptr;        // fontconfig's fallback order, made on first need
    FcPattern* _sortPattern = nullptr;
    std::unordered_map<int, Face> _fallbackFaces;
    std::unordered_map<char32_t, Fallback> _fallbacks;
};

}  // namespace engine
