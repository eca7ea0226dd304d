#pragma once

// Signed distance fields of glyph coverage bitmaps, for labels drawn with an outline or in bold: an
// anti-aliased Euclidean distance transform (Gustavson and Strand's edtaa3) run once from outside the
// shape and once from inside it.

#include <cstdint>
#include <vector>

namespace engine {

// The margin added on each side of a width x height glyph: the larger fifth of its sides, truncated,
// and 3 when that is below 4.
int distanceFieldMargin(int width, int height);

// The field of a coverage bitmap (one byte per pixel, rows top to bottom, no padding) placed at
// (margin, margin) of a (width + 2 margin) x (height + 2 margin) image: one byte per pixel,
// 128 - 16 x (distance outside - distance inside), clamped to 0-255. The edge is 128, one pixel of
// distance is 16 levels, so 8 or more pixels outside give 0 and 8 or more inside 255.
std::vector<uint8_t> makeDistanceField(const uint8_t* coverage, int width, int height, int margin);

}  // namespace engine
