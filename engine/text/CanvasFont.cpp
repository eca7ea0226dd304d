/*
 * Finds a font face through fontconfig and lays out UTF-32 text with it as cairo glyph runs. A
 * face is sought by family name, then by full or PostScript name, then as a family loaded at
 * runtime, and finally as sans-serif; it is opened as an unhinted, grey anti-aliased cairo scaled
 * font. During layout, characters the main face lacks are looked up in fontconfig's sorted font
 * list, which is built lazily on the first miss. Per-character choices are cached in _fallbacks,
 * and the faces they use are cached by sort index in _fallbackFaces, until the font is destroyed.
 */
#include "engine/text/CanvasFont.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "engine/text/FontRegistry.h"

namespace engine {

namespace {

// A null value from fontconfig never matches; the comparison ignores case.
bool sameName(const FcChar8* a, const std::string& b) {
    return a && FcStrCmpIgnoreCase(a, reinterpret_cast<const FcChar8*>(b.c_str())) == 0;
}

// Walks every value the pattern holds for the object (index 0, 1, …) until fontconfig stops
// matching, since one face can carry several names.
bool hasName(FcPattern* font, const char* object, const std::string& name) {
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(font, object, i, &value) == FcResultMatch; ++i)
        if (sameName(value, name)) return true;
    return false;
}

// A query pattern with fontconfig's substitutions and defaults applied.
FcPattern* queryPattern(const std::string& family, int weight) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return nullptr;
    if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // A weight of -1 leaves the weight unconstrained.
    if (weight >= 0) FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    // Substitutions must be applied before the pattern is handed to FcFontMatch or FcFontSort; the
    // caller owns the returned pattern.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    return pattern;
}

// The best face of a family; with requireFamily, null unless that face's family is the one asked.
FcPattern* matchFamily(const std::string& family, int weight, bool requireFamily) {
    FcPattern* query = queryPattern(family, weight);
    if (!query) return nullptr;
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, query, &result);
    FcPatternDestroy(query);
    // FcFontMatch returns its closest face even for an unknown family, so without this check
    // findFace would never reach its lookup by name.
    if (match && requireFamily && !hasName(match, FC_FAMILY, family)) {
        FcPatternDestroy(match);
        return nullptr;
    }
    return match;
}

// The face whose full or PostScript name is the name; registered fonts first.
FcPattern* findByName(const std::string& name) {
    // The application set is searched first, so registered fonts win over system fonts of the same
    // name.
    for (FcSetName set : {FcSetApplication, FcSetSystem}) {
        FcFontSet* fonts = FcConfigGetFonts(nullptr, set);
        if (!fonts) continue;
        for (int i = 0; i < fonts->nfont; ++i) {
            FcPattern* font = fonts->fonts[i];
            if (!hasName(font, FC_FULLNAME, name) && !hasName(font, FC_POSTSCRIPT_NAME, name)) continue;
            // An empty query makes FcFontRenderPrepare return the face's own pattern with defaults
            // merged; the caller owns it.
            FcPattern* query = queryPattern(std::string(), -1);
            if (!query) return nullptr;
            FcPattern* prepared = FcFontRenderPrepare(nullptr, query, font);
            FcPatternDestroy(query);
            return prepared;
        }
    }
    return nullptr;
}

// A face found by one of its names; "Name-Bold" also as family Name in bold.
FcPattern* findFace(const std::string& query, const std::string& boldFamily) {
    if (query.empty()) return nullptr;
    // For example, create("Roboto", 16, true) tries family "Roboto-Bold", then a face named
    // "Roboto-Bold", then family "Roboto" at bold weight.
    if (FcPattern* found = matchFamily(query, -1, true)) return found;
    if (FcPattern* found = findByName(query)) return found;
    if (!boldFamily.empty()) return matchFamily(boldFamily, FC_WEIGHT_BOLD, true);
    return nullptr;
}

std::string patternString(FcPattern* pattern, const char* object) {
    FcChar8* value = nullptr;
    // An absent object gives an empty string; the text is copied out because the pattern owns it.
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value) return std::string();
    return reinterpret_cast<const char*>(value);
}

// Characters that have no glyph of their own on a canvas line (controls) are drawn as spaces.
char32_t drawable(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0) ? U' ' : c; }

}  // namespace

std::unique_ptr<CanvasFont> CanvasFont::create(const std::string& name, double size, bool bold) {
    FcInit();
    FcPattern* found = findFace(bold ? name + "-Bold" : name, bold ? name : std::string());
    if (!found) {
        // The name may be a family registered at runtime; that family is tried without the bold
        // variant.
        if (const std::string* family = findLoadedFontFamily(name)) found = findFace(*family, std::string());
    }
    // Without requireFamily, this last step fails only when fontconfig matches nothing at all.
    if (!found) found = matchFamily("sans-serif", bold ? FC_WEIGHT_BOLD : -1, false);
    if (!found) return nullptr;
    std::unique_ptr<CanvasFont> font(new CanvasFont(found, size));
    // The constructor leaves _main.scaled null when the face cannot be opened.
    if (!font->_main.scaled) return nullptr;
    return font;
}

// Takes ownership of the pattern; ascent and line height keep their defaults if opening fails.
CanvasFont::CanvasFont(FcPattern* pattern, double size) : _size(size) {
    _family = patternString(pattern, FC_FAMILY);
    _file = patternString(pattern, FC_FILE);
    if (!openFace(pattern, &_main)) return;
    cairo_font_extents_t extents;
    cairo_scaled_font_extents(_main.scaled, &extents);
    _ascent = extents.ascent;
    _lineHeight = extents.height;
}

CanvasFont::~CanvasFont() {
    closeFace(&_main);
    for (auto& entry : _fallbackFaces) closeFace(&entry.second);
    if (_sorted) FcFontSetDestroy(_sorted);
    if (_sortPattern) FcPatternDestroy(_sortPattern);
}

bool CanvasFont::openFace(FcPattern* pattern, Face* face) const {
    // The pattern and cairo face are stored before any check can fail, so closeFace releases them
    // even after a failed open.
    face->pattern = pattern;
    // Unhinted outlines, grey anti-aliasing and unrounded advances, as the phone draws text.
    FcPatternDel(pattern, FC_HINTING);
    FcPatternAddBool(pattern, FC_HINTING, FcFalse);
    FcPatternDel(pattern, FC_ANTIALIAS);
    FcPatternAddBool(pattern, FC_ANTIALIAS, FcTrue);
    FcPatternDel(pattern, FC_RGBA);
    FcPatternAddInteger(pattern, FC_RGBA, FC_RGBA_NONE);
    face->face = cairo_ft_font_face_create_for_pattern(pattern);
    if (cairo_font_face_status(face->face) != CAIRO_STATUS_SUCCESS) return false;
    cairo_matrix_t fontMatrix, ctm;
    // Scaling by _size makes glyph coordinates pixels at that size.
    cairo_matrix_init_scale(&fontMatrix, _size, _size);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_scaled_font_t* scaled = cairo_scaled_font_create(face->face, &fontMatrix, &ctm, options);
    cairo_font_options_destroy(options);
    if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(scaled);
        return false;
    }
    face->scaled = scaled;
    return true;
}

void CanvasFont::closeFace(Face* face) {
    if (face->scaled) cairo_scaled_font_destroy(face->scaled);
    if (face->face) cairo_font_face_destroy(face->face);
    if (face->pattern) FcPatternDestroy(face->pattern);
    *face = Face();
}

const CanvasFont::Fallback& CanvasFont::fallbackFor(char32_t c) {
    auto known = _fallbacks.find(c);
    // Misses are cached too (face -1), so a character no font covers is searched only once.
    if (known != _fallbacks.end()) return known->second;
    Fallback fallback;
    // The sort list is built at most once, from the main face's family and weight.
    if (!_sorted && !_sortPattern) {
        int weight = -1;
        FcPatternGetInteger(_main.pattern, FC_WEIGHT, 0, &weight);
        _sortPattern = queryPattern(_family, weight);
        FcResult result = FcResultNoMatch;
        if (_sortPattern) _sorted = FcFontSort(nullptr, _sortPattern, FcTrue, nullptr, &result);
    }
    for (int k = 0; _sorted && k < _sorted->nfont; ++k) {
        FcCharSet* chars = nullptr;
        // The charset can claim a character the cmap lacks, so the glyph index is checked below.
        if (FcPatternGetCharSet(_sorted->fonts[k], FC_CHARSET, 0, &chars) != FcResultMatch ||
            !FcCharSetHasChar(chars, c))
            continue;
        auto opened = _fallbackFaces.find(k);
        if (opened == _fallbackFaces.end()) {
            Face face;
            if (FcPattern* prepared = FcFontRenderPrepare(nullptr, _sortPattern, _sorted->fonts[k]))
                if (!openFace(prepared, &face)) closeFace(&face);
            // Failed opens are stored with a null scaled font, so each sorted font is opened at
            // most once.
            opened = _fallbackFaces.emplace(k, face).first;
        }
        if (!opened->second.scaled) continue;
        FT_Face ft = cairo_ft_scaled_font_lock_face(opened->second.scaled);
        const unsigned glyph = ft ? FT_Get_Char_Index(ft, c) : 0;
        cairo_ft_scaled_font_unlock_face(opened->second.scaled);
        if (glyph == 0) continue;
        fallback.face = k;
        fallback.glyph = glyph;
        break;
    }
    return _fallbacks.emplace(c, fallback).first->second;
}

double CanvasFont::layout(const std::u32string& text, std::vector<Run>* runs) {
    runs->clear();
    const size_t n = text.size();
    std::vector<unsigned> glyphs(n, 0);
    std::vector<double> kerning(n, 0.0);
    std::vector<int> faces(n, -1);  // -1: the main face

    // Glyphs and kerning of the main face, under its lock (no other cairo call meanwhile).
    if (FT_Face ft = cairo_ft_scaled_font_lock_face(_main.scaled)) {
        const bool kerns = FT_HAS_KERNING(ft) && ft->units_per_EM > 0;
        // Kerning is read unscaled. For example, size 16 with 2048 units per EM turns a delta of
        // -100 into about -0.78 px.
        const double unitsToPixels = ft->units_per_EM > 0 ? _size / ft->units_per_EM : 0.0;
        unsigned previous = 0;
        for (size_t i = 0; i < n; ++i) {
            glyphs[i] = FT_Get_Char_Index(ft, drawable(text[i]));
            FT_Vector delta;
            // A pair gets kerning only when both glyphs come from the main face.
            if (kerns && previous && glyphs[i] &&
                FT_Get_Kerning(ft, previous, glyphs[i], FT_KERNING_UNSCALED, &delta) == 0)
                kerning[i] = static_cast<double>(delta.x) * unitsToPixels;
            previous = glyphs[i];
        }
        cairo_ft_scaled_font_unlock_face(_main.scaled);
    }
    // Runs after the unlock because fallbackFor makes cairo calls.
    for (size_t i = 0; i < n; ++i) {
        if (glyphs[i] != 0) continue;
        const Fallback& fallback = fallbackFor(drawable(text[i]));
        if (fallback.face < 0) continue;  // nobody has it: the main face's missing-glyph box
        faces[i] = fallback.face;
        glyphs[i] = fallback.glyph;
    }

    double pen = 0;
    for (size_t i = 0; i < n; ++i) {
        // Every non-negative index here came from fallbackFor, which has already put that entry in
        // _fallbackFaces.
        cairo_scaled_font_t* scaled = faces[i] < 0 ? _main.scaled : _fallbackFaces[faces[i]].scaled;
        // Kerning shifts this glyph and every glyph after it.
        pen += kerning[i];
        cairo_glyph_t glyph{glyphs[i], pen, 0.0};
        cairo_text_extents_t extents;
        cairo_scaled_font_glyph_extents(scaled, &glyph, 1, &extents);
        // A new run starts at each change of font; "aあb" with あ from a fallback gives three runs.
        if (runs->empty() || runs->back().font != scaled) runs->push_back(Run{scaled, {}});
        runs->back().glyphs.push_back(glyph);
        pen += extents.x_advance;
    }
    // The returned width is the sum of kerning and unrounded advances, in pixels.
    return pen;
}

}  // namespace engine
