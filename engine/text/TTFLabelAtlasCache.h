#pragma once

// TrueType label atlases shared between labels: one font at one whole pixel size with its glyph atlas,
// handed to every label with the same font file, size and distance-field choice for as long as some
// label holds it.

#include <memory>
#include <string>
#include <unordered_map>

namespace engine {

class FontAtlas;
class FontFreeType;
struct LabelLayoutInfo;

// One font at one size with its atlas (1024 x 1024 single-channel pages).
class TTFLabelAtals {
public:
    static constexpr int kPageSize = 1024;

    // The layout record is read here for its outline size and bold flag (either makes the glyphs
    // distance fields); it is not kept. A null record means neither.
    TTFLabelAtals(const std::string& fontPath, float fontSize, const LabelLayoutInfo* info);
    ~TTFLabelAtals();
    TTFLabelAtals(const TTFLabelAtals&) = delete;
    TTFLabelAtals& operator=(const TTFLabelAtals&) = delete;

    // Opens the font and creates the atlas; false when the font does not load.
    bool init();

    const std::string& getFontPath() const { return _fontPath; }
    float getFontSize() const { return _fontSize; }
    bool usesDistanceField() const { return _useDistanceField; }
    FontAtlas* getFontAtlas() const { return _atlas.get(); }
    FontFreeType* getFont() const { return _font.get(); }

private:
    std::string _fontPath;
    float _fontSize;
    bool _useDistanceField;
    std::shared_ptr<FontAtlas> _atlas;
    std::shared_ptr<FontFreeType> _font;
};

// The process-wide cache of label atlases, keyed by size, distance-field flag and the font's full path.
class TTFLabelAtlasCache {
public:
    static TTFLabelAtlasCache* getInstance();

    // The live atlas for the key, or a new one. The size is truncated to whole pixels. Empty, with a
    // log line, when the size is not one a font opens at or the font cannot be loaded.
    std::shared_ptr<TTFLabelAtals> load(const std::string& fontPath, float fontSize, const LabelLayoutInfo* info);

    // "s:<size>/sdf:<flag>/p:<full path>", uncut.
    static std::string keyFor(const std::string& fullPath, int fontSize, bool distanceField);

private:
    TTFLabelAtlasCache();
    std::unordered_map<std::string, std::weak_ptr<TTFLabelAtals>> _atlases;
};

}  // namespace engine
