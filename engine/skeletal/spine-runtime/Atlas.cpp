/*
 * Parses a text atlas into pages and regions, then loads page textures and computes each region's
 * texture coordinates. Both constructors end in load, which splits the text into trimmed lines and
 * treats them as page names, page keys, region names or region keys. Any failure calls clear, so
 * the atlas then holds no pages or regions and _error says why. Regions are first collected as
 * PendingRegion records, because their coordinates need page sizes and textures, which are handled
 * only after the whole text is read. The destructor also calls clear, which unloads each page's
 * texture through the loader.
 */
#include "engine/skeletal/spine-runtime/Atlas.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace spine {

namespace {

// Atlas texts larger than this are refused.
constexpr size_t kMaxAtlasSize = 16 * 1024 * 1024;

// A trimmed span of one line, plus whether the untrimmed line began with whitespace; load uses
// that flag to tell region keys from new names.
struct Line {
    const char* begin;
    const char* end;
    bool indented;
};

// '\n' is absent because lines are already split on it; '\r' is included so lines ending in CRLF
// trim cleanly.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The indented flag is taken before trimming: "  xy: 1, 2\r" gives the span "xy: 1, 2" with
// indented true.
Line trim(const char* begin, const char* end) {
    const bool indented = begin < end && isSpace(*begin);
    while (begin < end && isSpace(*begin)) ++begin;
    while (end > begin && isSpace(end[-1])) --end;
    return {begin, end, indented};
}

std::string text(const char* begin, const char* end) { return std::string(begin, static_cast<size_t>(end - begin)); }

// Splits "a, b, c" into trimmed pieces.
void splitValues(const char* begin, const char* end, Vector<std::string>& out) {
    out.clear();
    const char* start = begin;
    // The loop also visits p == end so the last piece is added without a trailing comma.
    for (const char* p = begin;; ++p) {
        if (p == end || *p == ',') {
            const Line piece = trim(start, p);
            out.add(text(piece.begin, piece.end));
            if (p == end) break;
            start = p + 1;
        }
    }
}

// Accepts at most 11 characters (sign plus ten digits), and the whole string must be consumed.
// Values are limited to ±1000000000, so a later x + w stays within int. "12a" and "" both fail.
bool parseInt(const std::string& s, int& out) {
    if (s.empty() || s.size() > 11) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < -1000000000L || value > 1000000000L) return false;
    out = static_cast<int>(value);
    return true;
}

// The count must match exactly: "1, 2, 3" fails for a pair. On failure, out may already hold some
// parsed values.
bool parseInts(const Vector<std::string>& values, int* out, size_t count) {
    if (values.size() != count) return false;
    for (size_t i = 0; i < count; ++i) {
        if (!parseInt(values[i], out[i])) return false;
    }
    return true;
}

// Exact, case-sensitive name match; "linear" fails.
bool parseFilter(const std::string& name, TextureFilter& out) {
    static const struct {
        const char* name;
        TextureFilter filter;
    } kFilters[] = {{"Nearest", TextureFilter_Nearest},
                    {"Linear", TextureFilter_Linear},
                    {"MipMap", TextureFilter_MipMap},
                    {"MipMapNearestNearest", TextureFilter_MipMapNearestNearest},
                    {"MipMapLinearNearest", TextureFilter_MipMapLinearNearest},
                    {"MipMapNearestLinear", TextureFilter_MipMapNearestLinear},
                    {"MipMapLinearLinear", TextureFilter_MipMapLinearLinear}};
    for (const auto& entry : kFilters) {
        if (name == entry.name) {
            out = entry.filter;
            return true;
        }
    }
    return false;
}

bool parseFormat(const std::string& name, Format& out) {
    static const struct {
        const char* name;
        Format format;
    } kFormats[] = {{"Alpha", Format_Alpha},       {"Intensity", Format_Intensity}, {"LuminanceAlpha", Format_LuminanceAlpha},
                    {"RGB565", Format_RGB565},     {"RGBA4444", Format_RGBA4444},   {"RGB888", Format_RGB888},
                    {"RGBA8888", Format_RGBA8888}};
    for (const auto& entry : kFormats) {
        if (name == entry.name) {
            out = entry.format;
            return true;
        }
    }
    return false;
}

bool isPageKey(const std::string& key) {
    return key == "size" || key == "format" || key == "filter" || key == "repeat" || key == "pma";
}

// "size" is also a page key; load treats it as one only while no region is open.
bool isRegionKey(const std::string& key) {
    return key == "rotate" || key == "xy" || key == "size" || key == "orig" || key == "offset" || key == "index" ||
           key == "split" || key == "pad" || key == "bounds" || key == "offsets";
}

// Region values as read, before texture coordinates can be computed.
struct PendingRegion {
    // hasOrig records that "orig" or "offsets" was read; without it, the original size defaults to
    // the packed size after parsing.
    AtlasRegion* region;
    bool hasOrig = false;
};

}  // namespace

Atlas::Atlas(const String& path, TextureLoader* textureLoader, bool createTexture)
    : _textureLoader(textureLoader), _createTexture(createTexture) {
    // The directory is the part before the last '/' or '\\': "a/b/c.atlas" gives "a/b"; with no
    // slash it is empty, and texture paths are then the bare page names.
    const int slash = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    const String dir = slash >= 0 ? String(path.buffer(), static_cast<size_t>(slash)) : String();
    const FileBytes file(path);
    // An unreadable file leaves the atlas empty, with only _error set.
    if (!file.data()) {
        _error = String("cannot read atlas file ").append(path);
        logLine("%s", _error.buffer());
        return;
    }
    load(file.data(), file.data() + file.length(), dir);
}

Atlas::Atlas(const char* data, int length, const char* dir, TextureLoader* textureLoader, bool createTexture)
    : _textureLoader(textureLoader), _createTexture(createTexture) {
    if (!data || length < 0) {
        _error = "no atlas text";
        logLine("%s", _error.buffer());
        return;
    }
    load(data, data + length, String(dir));
}

Atlas::~Atlas() { clear(); }

// Pages are unloaded through the loader only when both the loader and a renderer object exist; the
// object is nulled before the page is deleted.
void Atlas::clear() {
    for (AtlasPage* page : _pages) {
        if (_textureLoader && page->getRendererObject()) _textureLoader->unload(page->getRendererObject());
        page->setRendererObject(nullptr);
        delete page;
    }
    _pages.clear();
    for (AtlasRegion* region : _regions) delete region;
    _regions.clear();
}

// Mirrors texture coordinates vertically: v 0.25 becomes 0.75.
void Atlas::flipV() {
    for (AtlasRegion* region : _regions) {
        region->v = 1 - region->v;
        region->v2 = 1 - region->v2;
    }
}

// Linear search; with duplicate names the first region read is returned.
AtlasRegion* Atlas::findRegion(const String& name) {
    for (AtlasRegion* region : _regions) {
        if (region->name == name) return region;
    }
    return nullptr;
}

// Lines are "key: value" or names. A page is its image name, then its header keys (size, format,
// filter, repeat); every following name starts a region whose keys follow (indented, as the
// packer writes them); a blank line ends the page. Unknown region keys are ignored.
void Atlas::load(const char* begin, const char* end, const String& dir) {
    // Clears everything parsed so far, so a failed load never leaves a partial atlas.
    auto fail = [this](int lineNumber, const std::string& what) {
        clear();
        _error = String("atlas line ").append(std::to_string(lineNumber).c_str()).append(": ").append(what.c_str());
        logLine("%s", _error.buffer());
    };
    // The size limit is checked before the byte order mark is skipped.
    if (static_cast<size_t>(end - begin) > kMaxAtlasSize) {
        clear();
        _error = "atlas text is too large";
        logLine("%s", _error.buffer());
        return;
    }
    // A UTF-8 byte order mark is skipped.
    if (end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;

    Vector<PendingRegion> pending;
    Vector<std::string> values;
    AtlasPage* page = nullptr;
    AtlasRegion* region = nullptr;
    size_t current = 0;  // index in pending of the region being read
    int lineNumber = 0;
    // The final line needs no trailing newline; memchr then finds nothing and the line runs to
    // end.
    for (const char* p = begin; p < end;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lineEnd) lineEnd = end;
        const Line line = trim(p, lineEnd);
        p = lineEnd < end ? lineEnd + 1 : end;
        ++lineNumber;

        // A blank line closes the page and region, so the next non-blank line names a new page.
        if (line.begin == line.end) {
            page = nullptr;
            region = nullptr;
            continue;
        }
        // A zero byte inside a line is refused before any name or value is built from it.
        if (std::memchr(line.begin, '\0', static_cast<size_t>(line.end - line.begin))) {
            fail(lineNumber, "contains a zero byte");
            return;
        }
        // The first non-blank line after a blank one (or at the start) is a page name; its index
        // is its position in _pages.
        if (!page) {
            page = new AtlasPage(String(line.begin, static_cast<size_t>(line.end - line.begin)));
            page->index = static_cast<int>(_pages.size());
            _pages.add(page);
            continue;
        }

        // Only the first colon splits key from value, so values may contain further colons.
        const char* colon = static_cast<const char*>(std::memchr(line.begin, ':', static_cast<size_t>(line.end - line.begin)));
        std::string key;
        if (colon) {
            const Line keyPart = trim(line.begin, colon);
            key = text(keyPart.begin, keyPart.end);
            const Line valuePart = trim(colon + 1, line.end);
            splitValues(valuePart.begin, valuePart.end, values);
        }

        // Page keys are taken only before the page's first region; after that, "size" belongs to
        // the region.
        if (colon && !region && isPageKey(key)) {
            if (key == "size") {
                int size[2];
                if (!parseInts(values, size, 2) || size[0] < 0 || size[1] < 0) {
                    fail(lineNumber, "bad page size");
                    return;
                }
                page->width = size[0];
                page->height = size[1];
            } else if (key == "format") {
                if (values.size() != 1 || !parseFormat(values[0], page->format)) {
                    fail(lineNumber, "unknown page format");
                    return;
                }
            } else if (key == "filter") {
                if (values.size() != 2 || !parseFilter(values[0], page->minFilter) ||
                    !parseFilter(values[1], page->magFilter)) {
                    fail(lineNumber, "unknown page filter");
                    return;
                }
            } else if (key == "repeat") {
                // "xy" repeats both directions, "x" only u, and "none" clamps both; anything else
                // fails.
                const std::string value = values.size() == 1 ? values[0] : std::string();
                if (value != "x" && value != "y" && value != "xy" && value != "none") {
                    fail(lineNumber, "unknown page repeat");
                    return;
                }
                page->uWrap = value.find('x') != std::string::npos ? TextureWrap_Repeat : TextureWrap_ClampToEdge;
                page->vWrap = value.find('y') != std::string::npos ? TextureWrap_Repeat : TextureWrap_ClampToEdge;
            } else {  // pma
                // Any value but exactly "true" turns premultiplied alpha off.
                page->pma = values.size() == 1 && values[0] == "true";
            }
            continue;
        }

        // An indented line with an unknown key is skipped. An unindented line with a colon whose
        // key is not a region key falls through and becomes a region name, colon included.
        if (colon && region && (line.indented || isRegionKey(key))) {
            if (key == "rotate") {
                const std::string value = values.size() == 1 ? values[0] : std::string();
                int degrees = 0;
                // "true" means 90 degrees and "false" means 0; a number must also be 0 or 90.
                if (value == "true") {
                    degrees = 90;
                } else if (value == "false") {
                    degrees = 0;
                } else if (!parseInt(value, degrees)) {
                    fail(lineNumber, "bad rotate value");
                    return;
                }
                if (degrees != 0 && degrees != 90) {
                    fail(lineNumber, "only regions turned by 0 or 90 degrees are supported");
                    return;
                }
                region->degrees = degrees;
                region->rotate = degrees == 90;
            } else if (key == "xy" || key == "size" || key == "orig" || key == "offset") {
                int pair[2];
                // Only "offset" may be negative; "xy", "size" and "orig" need both values
                // non-negative.
                if (!parseInts(values, pair, 2) || (key != "offset" && key != "xy" && (pair[0] < 0 || pair[1] < 0)) ||
                    (key == "xy" && (pair[0] < 0 || pair[1] < 0))) {
                    fail(lineNumber, "bad region " + key);
                    return;
                }
                if (key == "xy") {
                    region->x = pair[0];
                    region->y = pair[1];
                } else if (key == "size") {
                    region->width = pair[0];
                    region->height = pair[1];
                } else if (key == "orig") {
                    region->originalWidth = pair[0];
                    region->originalHeight = pair[1];
                    pending[current].hasOrig = true;
                } else {
                    region->offsetX = static_cast<float>(pair[0]);
                    region->offsetY = static_cast<float>(pair[1]);
                }
            } else if (key == "bounds" || key == "offsets") {
                int four[4];
                // "bounds" needs all four values non-negative, while "offsets" allows a negative
                // offset but not a negative original size.
                if (!parseInts(values, four, 4) || four[2] < 0 || four[3] < 0 || (key == "bounds" && (four[0] < 0 || four[1] < 0))) {
                    fail(lineNumber, "bad region " + key);
                    return;
                }
                if (key == "bounds") {
                    region->x = four[0];
                    region->y = four[1];
                    region->width = four[2];
                    region->height = four[3];
                } else {
                    // "offsets" sets the offset and the original size together, like "offset" plus
                    // "orig".
                    region->offsetX = static_cast<float>(four[0]);
                    region->offsetY = static_cast<float>(four[1]);
                    region->originalWidth = four[2];
                    region->originalHeight = four[3];
                    pending[current].hasOrig = true;
                }
            } else if (key == "index") {
                // Any int within parseInt's range is accepted, including negatives.
                if (values.size() != 1 || !parseInt(values[0], region->index)) {
                    fail(lineNumber, "bad region index");
                    return;
                }
            } else if (key == "split" || key == "pad") {
                int four[4];
                // A later "split" or "pad" line replaces the earlier four values rather than
                // appending to them.
                if (!parseInts(values, four, 4)) {
                    fail(lineNumber, "bad region " + key);
                    return;
                }
                Vector<int>& into = key == "split" ? region->splits : region->pads;
                into.clear();
                for (int v : four) into.add(v);
            }
            continue;
        }

        // A region name.
        region = new AtlasRegion();
        region->page = page;
        region->name = String(line.begin, static_cast<size_t>(line.end - line.begin));
        _regions.add(region);
        current = pending.size();
        pending.add(PendingRegion{region});
    }

    // Textures, then texture coordinates from the declared page size (or the texture's when the
    // atlas declares none).
    Vector<int> declared;
    // Declared sizes are copied before the loader runs, so a size from the text wins over whatever
    // the page holds after loading.
    for (AtlasPage* atlasPage : _pages) {
        declared.add(atlasPage->width);
        declared.add(atlasPage->height);
    }
    for (AtlasPage* atlasPage : _pages) {
        atlasPage->texturePath = dir.isEmpty() ? atlasPage->name : String(dir).append("/").append(atlasPage->name);
        // Textures load only when createTexture was requested and a loader exists; texturePath is
        // set either way.
        if (_createTexture && _textureLoader) _textureLoader->load(*atlasPage, atlasPage->texturePath);
    }
    for (const PendingRegion& entry : pending) {
        AtlasRegion* r = entry.region;
        if (!entry.hasOrig) {
            r->originalWidth = r->width;
            r->originalHeight = r->height;
        }
        // declared holds width and height per page, so page n's pair sits at 2n and 2n + 1.
        const size_t pageIndex = static_cast<size_t>(r->page->index) * 2;
        const int declaredWidth = declared[pageIndex], declaredHeight = declared[pageIndex + 1];
        const float pageWidth = static_cast<float>(declaredWidth > 0 ? declaredWidth : r->page->width);
        const float pageHeight = static_cast<float>(declaredHeight > 0 ? declaredHeight : r->page->height);
        // Any region on a page of unknown size fails the whole atlas, clearing pages already
        // loaded.
        if (pageWidth <= 0 || pageHeight <= 0) {
            const String error = String("atlas page ").append(r->page->name).append(" has no size");
            clear();
            _error = error;
            logLine("%s", _error.buffer());
            return;
        }
        // A rotated region covers height by width texels on the page. Example: x 10, y 20, width
        // 30, height 40, rotated, on a 100×200 page gives w 40, h 30, so u 0.1, v 0.1, u2 0.5, v2
        // 0.25.
        const int w = r->rotate ? r->height : r->width, h = r->rotate ? r->width : r->height;
        r->u = static_cast<float>(r->x) / pageWidth;
        r->v = static_cast<float>(r->y) / pageHeight;
        r->u2 = static_cast<float>(r->x + w) / pageWidth;
        r->v2 = static_cast<float>(r->y + h) / pageHeight;
    }
}

}  // namespace spine
