#pragma once

// Small scanners for the two text patterns scripts hand to the text services: the canvas font text
// ("bold 24px Helvetica") and the CSS-style font source ("url('fonts/a.ttf') format('truetype')").
// Each gives the leftmost match a backtracking regular-expression search would, in one pass over the
// text and without recursion, so any length of script text is safe.

#include <string>

namespace engine {

// The parts of a canvas font text, as the pattern
//     (bold)?\s*((\d+)([.]\d+)?)px\s+([\w-]+|"[\w -]+"$)
// finds them (searched anywhere, ASCII classes).
struct CanvasFontText {
    bool bold = false;   // "bold" right before the size
    std::string size;    // "24" or "24.5"
    std::string family;  // the family name, without the double quotes of a quoted family
};

// False when the text holds no match; the result is then left unchanged.
bool parseCanvasFontText(const std::string& text, CanvasFontText* result);

// The path of the first url('...') of a font source, as the pattern
//     url\(\s*'\s*(.*?)\s*'\s*\)
// finds it: the text between the single quotes without the spaces next to them. Empty when there is
// none (double quotes or no quotes do not count).
std::string fontSourcePath(const std::string& source);

}  // namespace engine
