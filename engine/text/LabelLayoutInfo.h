#pragma once

// The layout record a TrueType label shares with its script: 60 bytes in the machine's byte order,
// whose byte layout is published to scripts. The label's layout and its atlas read it; the label
// renderer owns the memory (the record is its layout info).

#include <cstddef>
#include <cstdint>

#include "engine/foundation/Color.h"

namespace engine {

struct LabelLayoutInfo {
    // Values of `halign`, `valign` and `overflow`.
    enum HAlign : int8_t { kLeft = 0, kCenter = 1, kRight = 2 };
    enum VAlign : int8_t { kTop = 0, kMiddle = 1, kBottom = 2 };
    enum Overflow : int8_t { kOverflowNone = 0, kClamp = 1, kShrink = 2, kResizeHeight = 3 };

    float lineHeight = 0;
    float outlineSize = 0;  // above 0: the label's glyphs are distance fields
    float spaceX = 0;       // extra pen advance after each glyph, unscaled
    float width = 0;        // the box; only the integer parts are used
    float height = 0;
    float anchorX = 0.5f;
    float anchorY = 0.5f;
    float shadowX = 0;
    float shadowY = 0;
    int32_t shadowBlur = -1;
    Color4B shadowColor;
    Color4B color;
    Color4B outlineColor;
    bool wrap = false;
    bool bold = false;  // bold labels use distance fields too
    bool italic = false;
    bool underline = false;
    int8_t valign = kMiddle;
    int8_t halign = kCenter;
    int8_t overflow = kOverflowNone;
};

static_assert(sizeof(LabelLayoutInfo) == 60, "the layout record is 60 bytes");
static_assert(offsetof(LabelLayoutInfo, shadowBlur) == 36, "layout record offsets");
static_assert(offsetof(LabelLayoutInfo, shadowColor) == 40, "layout record offsets");
static_assert(offsetof(LabelLayoutInfo, wrap) == 52, "layout record offsets");
static_assert(offsetof(LabelLayoutInfo, overflow) == 58, "layout record offsets");

}  // namespace engine
