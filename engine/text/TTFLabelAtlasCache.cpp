/*
 * Hands out shared font atlases. load checks the size, truncates it to whole pixels, resolves the
 * full path and looks up a weak entry keyed by size, distance-field flag and path. A live atlas is
 * returned as is; otherwise a new one is built, initialised and stored weakly, so it lives only
 * while some caller holds it.
 */
#include "engine/text/TTFLabelAtlasCache.h"

#include <cmath>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/foundation/StringUtils.h"
#include "engine/storage/FileUtils.h"
#include "engine/text/FontAtlas.h"
#include "engine/text/FontFreeType.h"
#include "engine/text/LabelLayoutInfo.h"

namespace engine {

namespace {

// Outline or bold both need distance-field glyphs; a null record asks for neither.
bool wantsDistanceField(const LabelLayoutInfo* info) {
    if (!info) return false;
    return info->outlineSize > 0 || info->bold;
}

}  // namespace

TTFLabelAtals::TTFLabelAtals(const std::string& fontPath, float fontSize, const LabelLayoutInfo* info)
    : _fontPath(fontPath), _fontSize(fontSize), _useDistanceField(wantsDistanceField(info)) {}

TTFLabelAtals::~TTFLabelAtals() = default;

bool TTFLabelAtals::init() {
    auto font = std::make_shared<FontFreeType>(_fontPath, _fontSize);
    if (!font->loadFace()) return false;
    auto atlas = std::make_shared<FontAtlas>(1, kPageSize, kPageSize, _useDistanceField);
    atlas->init();
    // Members are set only after the face loads, so a failed init leaves both empty.
    _font = std::move(font);
    _atlas = std::move(atlas);
    return true;
}

TTFLabelAtlasCache::TTFLabelAtlasCache() { _atlases.max_load_factor(1.0f); }

TTFLabelAtlasCache* TTFLabelAtlasCache::getInstance() {
    static TTFLabelAtlasCache* instance = new (std::nothrow) TTFLabelAtlasCache();
    return instance;
}

// Example: size 24, distance field on, "/a/b.ttf" gives "s:24/sdf:1/p:/a/b.ttf".
std::string TTFLabelAtlasCache::keyFor(const std::string& fullPath, int fontSize, bool distanceField) {
    return StringUtils::format("s:%d/sdf:%d/p:", fontSize, distanceField ? 1 : 0) + fullPath;
}

std::shared_ptr<TTFLabelAtals> TTFLabelAtlasCache::load(const std::string& fontPath, float fontSize,
                                                        const LabelLayoutInfo* info) {
    // The size is checked before it is truncated: NaN or a huge value has no integer part.
    if (!FontFreeType::isUsableFontSize(fontSize)) {
        engine::log("[error] font size %g of %s is outside %g-%g pixels", static_cast<double>(fontSize),
                    fontPath.c_str(), static_cast<double>(FontFreeType::kMinFontSize),
                    static_cast<double>(FontFreeType::kMaxFontSize));
        return nullptr;
    }
    // Truncation: 24.9 and 24.2 both become 24 and share one atlas.
    const int size = static_cast<int>(fontSize);
    const std::string fullPath = FileUtils::getInstance()->fullPathForFilename(fontPath);
    // operator[] inserts an empty weak entry on first use; expired entries are not erased, only
    // refilled.
    std::weak_ptr<TTFLabelAtals>& entry = _atlases[keyFor(fullPath, size, wantsDistanceField(info))];
    if (std::shared_ptr<TTFLabelAtals> live = entry.lock()) return live;
    // Built with the truncated size so the font matches its key.
    auto atlas = std::make_shared<TTFLabelAtals>(fontPath, static_cast<float>(size), info);
    // On failure the empty entry stays and the next load tries the font again.
    if (!atlas->init()) return nullptr;
    entry = atlas;
    return atlas;
}

}  // namespace engine
