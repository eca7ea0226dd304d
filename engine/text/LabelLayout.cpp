/*
 * Turns a label's UTF-32 text into lines of glyph quads. relayout first places every character in
 * the shared atlas and reads kerning from the font. It then walks the text with a pen, breaking
 * lines at the box width in the wrap modes, and adds underline quads cut from the underscore's
 * cell. Next it centres each line on an aligned position, and moves every line again by the
 * overflow mode, clipping to the box in clamp mode. init must run before relayout does anything,
 * since it fetches the atlas and the scale every size is multiplied by.
 */
#include "engine/text/LabelLayout.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/foundation/Log.h"
#include "engine/foundation/StringUtils.h"
#include "engine/text/FontAtlas.h"
#include "engine/text/FontFreeType.h"
#include "engine/text/LabelLayoutInfo.h"
#include "engine/text/TTFLabelAtlasCache.h"

namespace engine {

namespace {

// The integer part of a box size, as a float; NaN counts as 0 and huge values stop at the int range.
float integerPart(float v) {
    // Examples: 99.7 gives 99, -3.5 gives -3, and 5e10 gives 2147483647; truncation is done in
    // double so the clamp sees the true value.
    if (std::isnan(v)) return 0.0f;
    const double t = std::trunc(static_cast<double>(v));
    return static_cast<float>(std::clamp(t, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                         static_cast<double>(std::numeric_limits<int32_t>::max())));
}

Rect scaled(const Rect& r, float s) {
    return Rect(r.origin.x * s, r.origin.y * s, r.size.width * s, r.size.height * s);
}

// Rectangles as the engine's Rect tests them: touching edges intersect and contain.
Rect intersection(const Rect& a, const Rect& b) {
    // Touching edges give a zero width or height rather than a negative one, matching the engine's
    // intersect test.
    const float x0 = std::max(a.getMinX(), b.getMinX());
    const float y0 = std::max(a.getMinY(), b.getMinY());
    const float x1 = std::min(a.getMaxX(), b.getMaxX());
    const float y1 = std::min(a.getMaxY(), b.getMaxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

// Clips a line against the box: a line wholly outside is hidden; quads wholly outside are ignored,
// quads wholly inside move by the translate, the others are cut to the box with their uv.
void clipLine(LabelLine& line, const Rect& box) {
    const Rect bounds(line.minX + line.translate.x, line.minY + line.translate.y, line.maxX - line.minX,
                      line.maxY - line.minY);
    // Bounds are compared after the translate because the quads' areas do not include it yet.
    if (!bounds.intersectsRect(box)) {
        line.hidden = true;
        return;
    }
    for (GlyphQuad& quad : line.quads) {
        const Rect a(quad.area.origin.x + line.translate.x, quad.area.origin.y + line.translate.y,
                     quad.area.size.width, quad.area.size.height);
        // An ignored quad keeps its untranslated area; drawing skips it.
        if (!a.intersectsRect(box)) {
            quad.ignored = true;
            continue;
        }
        if (box.containsPoint(Vec2(a.getMinX(), a.getMinY())) && box.containsPoint(Vec2(a.getMaxX(), a.getMaxY()))) {
            // The translated area is stored, which is why the line's translate is cleared at the
            // end: every kept quad now carries it.
            quad.area = a;
            continue;
        }
        const Rect cut = intersection(a, box);
        Rect& uv = quad.uv;
        // v runs down the texture while y runs up.
        if (a.size.width > 0) {
            // u is cut in proportion to the part of the area kept on each side, since u runs the
            // same way as x.
            uv.origin.x += (cut.origin.x - a.origin.x) / a.size.width * uv.size.width;
            uv.size.width = cut.size.width / a.size.width * uv.size.width;
        }
        if (a.size.height > 0) {
            const float vh = cut.size.height / a.size.height * uv.size.height;
            // Example: area height 10, uv origin.y 0.5 and height 0.1, with the bottom 2 units cut
            // off (cut starts at y+2 and is 8 high). That gives vh 0.08 and origin.y
            // 0.5+0.1-0.08-0.02 = 0.5, so the top of the cell is kept.
            uv.origin.y = uv.origin.y + uv.size.height - vh - (cut.origin.y - a.origin.y) / a.size.height * uv.size.height;
            uv.size.height = vh;
        }
        quad.area = cut;
    }
    line.translate = Vec2(0, 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// LabelLine

void LabelLine::reset() {
    // Starting at the extremes lets the first add set every bound.
    minX = minY = std::numeric_limits<float>::max();
    maxX = maxY = std::numeric_limits<float>::lowest();
    translate = Vec2(0, 0);
    quads.clear();
    hidden = false;
}

void LabelLine::add(const GlyphQuad& quad) {
    minX = std::min(minX, quad.area.getMinX());
    minY = std::min(minY, quad.area.getMinY());
    maxX = std::max(maxX, quad.area.getMaxX());
    maxY = std::max(maxY, quad.area.getMaxY());
    quads.push_back(quad);
}

// ---------------------------------------------------------------------------------------
// LabelLayout

LabelLayout::LabelLayout() = default;
LabelLayout::~LabelLayout() = default;

void LabelLayout::setText(const std::string& text) {
    _text = text;
    // _text keeps the bytes as given, so setString compares against them, while _text32 holds only
    // what converted.
    if (!StringUtils::UTF8ToUTF32(text, _text32)) {
        engine::log("[error] label text is not valid UTF-8; its ill-formed bytes are left out");
        std::string valid;
        StringUtils::copyValidUTF8(text, valid);
        _text32.clear();
        StringUtils::UTF8ToUTF32(valid, _text32);
    }
}

bool LabelLayout::init(const std::string& fontPath, const std::string& text, LabelLayoutInfo* info, float fontSize,
                       float fontSizeRetina) {
    // Set before the atlas is fetched, so a label whose font failed still counts as initialised;
    // its lines are cleared and it draws nothing.
    _initialised = true;
    _layoutInfo = info;
    // Example: fontSize 20 with retina 40 asks for the atlas at 40; if the atlas reports 40, the
    // scale below is 0.5 and every glyph box and advance is halved.
    _atlasFontSize = std::max(fontSize, fontSizeRetina);
    _atlas = TTFLabelAtlasCache::getInstance()->load(fontPath, _atlasFontSize, info);
    _lines.clear();
    if (!_atlas) return false;
    _scale = fontSize / _atlas->getFontSize();
    _fontPath = fontPath;
    _fontSize = fontSize;
    setText(text);
    relayout();
    return true;
}

void LabelLayout::setString(const std::string& text, bool forceUpdate) {
    if (text != _text) {
        setText(text);
        relayout();
    } else if (forceUpdate) {
        relayout();
    }
}

bool LabelLayout::relayout() {
    if (!_atlas) return false;
    FontAtlas* atlas = _atlas->getFontAtlas();
    FontFreeType* font = _atlas->getFont();
    static const LabelLayoutInfo kDefaults;
    // Without a record the layout uses a default-built one: centred, anchors 0.5, no box and no
    // overflow.
    const LabelLayoutInfo& info = _layoutInfo ? *_layoutInfo : kDefaults;

    const float lineHeight = info.lineHeight;
    const float spaceX = info.spaceX;
    const float boxWidth = integerPart(info.width);
    const float boxHeight = integerPart(info.height);
    const float anchorX = info.anchorX;
    const float anchorY = info.anchorY;
    const int halign = info.halign;
    const int valign = info.valign;
    const int overflow = info.overflow;
    const float scale = _scale;

    std::unique_ptr<std::vector<int>> kerning;
    // The kerning vector is indexed like _text32, carriage returns and newlines included, so index
    // i below is the current character's entry.
    if (_kerningEnabled) kerning = font->getTextKerning(_text32);
    // Must come before the loop: findLetter only finds letters already placed in the atlas.
    atlas->placeGlyphs(_text32, font);

    // Lines: glyphs go on the current line; finishing it moves it to the list (empty lines too).
    std::vector<LabelLine> lines;
    LabelLine current;
    // widest only grows from lines that hold glyphs, and left and right alignment measure against
    // it.
    float widest = FLT_MIN;
    auto finishLine = [&]() {
        if (!current.quads.empty()) widest = std::max(widest, current.maxX - current.minX);
        lines.push_back(std::move(current));
        current.reset();
    };
    // Lines break at the box width only in clamp mode with wrap set, or in resize-height mode.
    // Other modes break only at newlines.
    const bool breakLines = (overflow == LabelLayoutInfo::kClamp && info.wrap) ||
                            overflow == LabelLayoutInfo::kResizeHeight;
    float pen = 0;
    for (size_t i = 0; i < _text32.size(); ++i) {
        const char32_t c = _text32[i];
        if (c == U'\r') {
            // A carriage return sends the pen back to the start of the same line, so following
            // glyphs overprint it.
            pen = 0;
            continue;
        }
        if (c == U'\n') {
            finishLine();
            pen = 0;
            continue;
        }
        const AtlasLetter* letter = atlas->findLetter(static_cast<uint32_t>(c));
        if (!letter) continue;  // not in the font, or never placed: skipped, the pen stays
        const Rect box = scaled(letter->rect, scale);
        const float outline = scale * static_cast<float>(letter->outline);
        if (kerning) pen += scale * static_cast<float>((*kerning)[i]);
        // For distance fields the bitmap has a margin on each side; moving left by it puts the
        // glyph's ink at its left bearing.
        float x = pen + box.origin.x - outline;
        if (breakLines) {
            // The width is that of the line with the new glyph added. Example: box 100, line
            // spanning 0 to 95, glyph at x 96 and 8 wide gives 104, which breaks and puts the
            // glyph at the start of a new line.
            const float width = current.quads.empty()
                                    ? box.size.width
                                    : std::max(current.maxX, x + box.size.width) - std::min(x, current.minX);
            if (width > boxWidth) {
                finishLine();
                pen = 0;
                x = box.origin.x - outline;
            }
        }
        GlyphQuad quad;
        // Flips the y-down glyph box to y up. Example: top bearing 10 and height 14 give
        // rect.origin.y -10 and a bottom of 4, so the quad sits from y -4 to 10 (plus the margin
        // for distance fields).
        quad.area = Rect(x, outline - (box.origin.y + box.size.height), box.size.width, box.size.height);
        quad.uv = letter->uv;
        quad.textureIndex = letter->textureIndex;
        current.add(quad);
        // spaceX is added unscaled while the advance is scaled.
        pen += spaceX + static_cast<float>(letter->xAdvance) * scale;
    }
    finishLine();

    // Underline: three quads cut from the underscore's cell (two caps and a stretched middle).
    if (info.underline) {
        // The underline spans each line's glyph bounds at the underscore's height, so it follows
        // the line's width, not the text's advances.
        if (const AtlasLetter* underscore = atlas->findLetter(U'_', font)) {
            const Rect u = scaled(underscore->rect, scale);
            const float o = scale * static_cast<float>(underscore->outline);
            const Rect& uv = underscore->uv;
            for (LabelLine& line : lines) {
                if (line.quads.empty()) continue;
                const Rect r(line.minX - o, o - (u.origin.y + u.size.height), line.maxX - line.minX, u.size.height);
                // The caps keep 30% of the underscore's width each at their own size; only the
                // middle stretches, so the ends do not distort on long lines.
                const float cap = 0.3f * u.size.width;
                GlyphQuad left, middle, right;
                left.area = Rect(r.origin.x, r.origin.y, cap, r.size.height);
                left.uv = Rect(uv.origin.x, uv.origin.y, uv.size.width * 0.3f, uv.size.height);
                middle.area = Rect(r.origin.x + cap, r.origin.y, r.size.width - 0.6f * u.size.width, r.size.height);
                middle.uv = Rect(uv.origin.x + uv.size.width * 0.3f, uv.origin.y, uv.size.width * 0.4f, uv.size.height);
                right.area = Rect(r.origin.x + r.size.width - cap, r.origin.y, cap, r.size.height);
                right.uv = Rect(uv.origin.x + uv.size.width * 0.70000005f, uv.origin.y, uv.size.width * 0.3f,
                                uv.size.height);
                left.textureIndex = middle.textureIndex = right.textureIndex = underscore->textureIndex;
                line.add(left);
                line.add(middle);
                line.add(right);
            }
        }
    }

    // Each line centred on its own position; the text bounds always hold the origin.
    const float count = static_cast<float>(lines.size());
    Rect bounds(0, 0, 0, 0);
    for (size_t j = 0; j < lines.size(); ++j) {
        LabelLine& line = lines[j];
        if (line.quads.empty()) continue;
        const float w = line.maxX - line.minX;
        float dx;
        if (halign == LabelLayoutInfo::kCenter) dx = (0.5f - anchorX) * boxWidth;
        else if (halign == LabelLayoutInfo::kLeft) dx = w / 2 - anchorX * widest;
        else dx = (1 - anchorX) * widest - w / 2;
        // Lines stack downward from the first. Example: 3 lines, lineHeight 20, anchorY 0.5 gives
        // dy 20, 0 and -20.
        const float dy = (1 - anchorY) * (lineHeight * count - lineHeight) - lineHeight * static_cast<float>(j);
        // Moves the centre of the line's bounds to (dx, dy); in centre alignment dx is the same
        // for every line.
        line.translate.x += dx - (line.minX + line.maxX) / 2;
        line.translate.y += dy - (line.minY + line.maxY) / 2;
        bounds.merge(Rect(line.minX + line.translate.x, line.minY + line.translate.y, w, line.maxY - line.minY));
    }

    // Overflow.
    const double bw = bounds.size.width;
    const double bh = bounds.size.height;
    const double centreX = bw / 2 + bounds.origin.x;
    const double centreY = bh / 2 + bounds.origin.y;
    if (overflow == LabelLayoutInfo::kShrink) {
        // Example: a box 100 wide and 50 high with text 200 by 20 gives s = 0.5. The factor never
        // exceeds 1, so text is only ever shrunk.
        const double s = std::min({static_cast<double>(boxWidth) / bw, static_cast<double>(boxHeight) / bh, 1.0});
        // Also catches NaN, which a zero-sized text over a zero box gives.
        if (!(s > 0)) {
            // No box to shrink into (a side of 0): nothing can be shown.
            for (LabelLine& line : lines) line.hidden = true;
        } else {
            _shrinkScale = static_cast<float>(s);
            const double hw = s * bw / 2;
            const double hh = s * bh / 2;
            double ox, oy;
            if (halign == LabelLayoutInfo::kLeft) ox = hw - anchorX * boxWidth;
            else if (halign == LabelLayoutInfo::kRight) ox = (1 - anchorX) * boxWidth - hw;
            else ox = (0.5 - anchorX) * boxWidth;
            if (valign == LabelLayoutInfo::kTop) oy = (1 - anchorY) * boxHeight - hh;
            else if (valign == LabelLayoutInfo::kMiddle) oy = (0.5 - anchorY) * boxHeight;
            else oy = hh - anchorY * boxHeight;
            for (LabelLine& line : lines) {
                // The renderer multiplies positions by the shrink scale, so the offset is divided
                // by it here to land at ox after scaling.
                line.translate.x = static_cast<float>(line.translate.x + ox / s - centreX);
                line.translate.y = static_cast<float>(line.translate.y + oy / s - centreY);
            }
        }
    } else {
        // Without overflow the text's own bounds stand in for the box, so alignment places the
        // text relative to the anchor alone.
        const double usedWidth = overflow == LabelLayoutInfo::kOverflowNone ? bw : boxWidth;
        const double usedHeight = overflow == LabelLayoutInfo::kOverflowNone ? bh : boxHeight;
        double ox, oy;
        // Example, left alignment: bounds 80 wide, anchorX 0.5, box 100 gives ox = 40 - 50 = -10.
        // The text then spans -50 to 30, so its left edge meets the box's left edge at
        // -anchorX*width.
        if (halign == LabelLayoutInfo::kLeft) ox = bw / 2 - anchorX * usedWidth;
        else if (halign == LabelLayoutInfo::kCenter) ox = (0.5 - anchorX) * usedWidth;
        else ox = (1 - anchorX) * usedWidth - bw / 2;
        if (valign == LabelLayoutInfo::kTop) oy = (1 - anchorY) * usedHeight - bh / 2;
        else if (valign == LabelLayoutInfo::kMiddle) oy = (0.5 - anchorY) * usedHeight;
        else oy = bh / 2 - anchorY * usedHeight;
        for (LabelLine& line : lines) {
            line.translate.x = static_cast<float>(line.translate.x + ox - centreX);
            line.translate.y = static_cast<float>(line.translate.y + oy - centreY);
        }
        if (overflow == LabelLayoutInfo::kClamp) {
            // The box with the anchor at the origin, in the same local space as the translated
            // lines.
            const Rect box(-anchorX * boxWidth, -anchorY * boxHeight, boxWidth, boxHeight);
            for (LabelLine& line : lines) clipLine(line, box);
        }
    }

    _lines = std::move(lines);
    return true;
}

}  // namespace engine
