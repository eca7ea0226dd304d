/*
 * Turns a CSS colour string into a Color by first normalising it, removing spaces and lowering
 * ASCII letters. It then tries, in turn, an exact name match in a fixed table, a '#' hex form, and
 * a functional rgb, rgba, hsl or hsla form whose parameters are split at commas. Channel helpers
 * turn percentages and numbers into clamped bytes or fractions. The HSL path converts hue,
 * saturation and lightness to RGB through a piecewise hue ramp sampled three times.
 */
#include "engine/foundation/CSSColorParser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace CSSColorParser {

namespace {

// Pairs a lowercase name with its colour, because parse compares names only after lowering the
// input.
struct NamedColor {
    const char* name;
    Color color;
};

// "transparent" first, then the named colours of CSS Color Module Level 3 in
// alphabetical order. Searched in order.
const NamedColor kNamedColors[] = {
    {"transparent", {0, 0, 0, 0.0f}},
    {"aliceblue", {240, 248, 255, 1.0f}},
    {"antiquewhite", {250, 235, 215, 1.0f}},
    {"aqua", {0, 255, 255, 1.0f}},
    {"aquamarine", {127, 255, 212, 1.0f}},
    {"azure", {240, 255, 255, 1.0f}},
    {"beige", {245, 245, 220, 1.0f}},
    {"bisque", {255, 228, 196, 1.0f}},
    {"black", {0, 0, 0, 1.0f}},
    {"blanchedalmond", {255, 235, 205, 1.0f}},
    {"blue", {0, 0, 255, 1.0f}},
    {"blueviolet", {138, 43, 226, 1.0f}},
    {"brown", {165, 42, 42, 1.0f}},
    {"burlywood", {222, 184, 135, 1.0f}},
    {"cadetblue", {95, 158, 160, 1.0f}},
    {"chartreuse", {127, 255, 0, 1.0f}},
    {"chocolate", {210, 105, 30, 1.0f}},
    {"coral", {255, 127, 80, 1.0f}},
    {"cornflowerblue", {100, 149, 237, 1.0f}},
    {"cornsilk", {255, 248, 220, 1.0f}},
    {"crimson", {220, 20, 60, 1.0f}},
    {"cyan", {0, 255, 255, 1.0f}},
    {"darkblue", {0, 0, 139, 1.0f}},
    {"darkcyan", {0, 139, 139, 1.0f}},
    {"darkgoldenrod", {184, 134, 11, 1.0f}},
    {"darkgray", {169, 169, 169, 1.0f}},
    {"darkgreen", {0, 100, 0, 1.0f}},
    {"darkgrey", {169, 169, 169, 1.0f}},
    {"darkkhaki", {189, 183, 107, 1.0f}},
    {"darkmagenta", {139, 0, 139, 1.0f}},
    {"darkolivegreen", {85, 107, 47, 1.0f}},
    {"darkorange", {255, 140, 0, 1.0f}},
    {"darkorchid", {153, 50, 204, 1.0f}},
    {"darkred", {139, 0, 0, 1.0f}},
    {"darksalmon", {233, 150, 122, 1.0f}},
    {"darkseagreen", {143, 188, 143, 1.0f}},
    {"darkslateblue", {72, 61, 139, 1.0f}},
    {"darkslategray", {47, 79, 79, 1.0f}},
    {"darkslategrey", {47, 79, 79, 1.0f}},
    {"darkturquoise", {0, 206, 209, 1.0f}},
    {"darkviolet", {148, 0, 211, 1.0f}},
    {"deeppink", {255, 20, 147, 1.0f}},
    {"deepskyblue", {0, 191, 255, 1.0f}},
    {"dimgray", {105, 105, 105, 1.0f}},
    {"dimgrey", {105, 105, 105, 1.0f}},
    {"dodgerblue", {30, 144, 255, 1.0f}},
    {"firebrick", {178, 34, 34, 1.0f}},
    {"floralwhite", {255, 250, 240, 1.0f}},
    {"forestgreen", {34, 139, 34, 1.0f}},
    {"fuchsia", {255, 0, 255, 1.0f}},
    {"gainsboro", {220, 220, 220, 1.0f}},
    {"ghostwhite", {248, 248, 255, 1.0f}},
    {"gold", {255, 215, 0, 1.0f}},
    {"goldenrod", {218, 165, 32, 1.0f}},
    {"gray", {128, 128, 128, 1.0f}},
    {"green", {0, 128, 0, 1.0f}},
    {"greenyellow", {173, 255, 47, 1.0f}},
    {"grey", {128, 128, 128, 1.0f}},
    {"honeydew", {240, 255, 240, 1.0f}},
    {"hotpink", {255, 105, 180, 1.0f}},
    {"indianred", {205, 92, 92, 1.0f}},
    {"indigo", {75, 0, 130, 1.0f}},
    {"ivory", {255, 255, 240, 1.0f}},
    {"khaki", {240, 230, 140, 1.0f}},
    {"lavender", {230, 230, 250, 1.0f}},
    {"lavenderblush", {255, 240, 245, 1.0f}},
    {"lawngreen", {124, 252, 0, 1.0f}},
    {"lemonchiffon", {255, 250, 205, 1.0f}},
    {"lightblue", {173, 216, 230, 1.0f}},
    {"lightcoral", {240, 128, 128, 1.0f}},
    {"lightcyan", {224, 255, 255, 1.0f}},
    {"lightgoldenrodyellow", {250, 250, 210, 1.0f}},
    {"lightgray", {211, 211, 211, 1.0f}},
    {"lightgreen", {144, 238, 144, 1.0f}},
    {"lightgrey", {211, 211, 211, 1.0f}},
    {"lightpink", {255, 182, 193, 1.0f}},
    {"lightsalmon", {255, 160, 122, 1.0f}},
    {"lightseagreen", {32, 178, 170, 1.0f}},
    {"lightskyblue", {135, 206, 250, 1.0f}},
    {"lightslategray", {119, 136, 153, 1.0f}},
    {"lightslategrey", {119, 136, 153, 1.0f}},
    {"lightsteelblue", {176, 196, 222, 1.0f}},
    {"lightyellow", {255, 255, 224, 1.0f}},
    {"lime", {0, 255, 0, 1.0f}},
    {"limegreen", {50, 205, 50, 1.0f}},
    {"linen", {250, 240, 230, 1.0f}},
    {"magenta", {255, 0, 255, 1.0f}},
    {"maroon", {128, 0, 0, 1.0f}},
    {"mediumaquamarine", {102, 205, 170, 1.0f}},
    {"mediumblue", {0, 0, 205, 1.0f}},
    {"mediumorchid", {186, 85, 211, 1.0f}},
    {"mediumpurple", {147, 112, 219, 1.0f}},
    {"mediumseagreen", {60, 179, 113, 1.0f}},
    {"mediumslateblue", {123, 104, 238, 1.0f}},
    {"mediumspringgreen", {0, 250, 154, 1.0f}},
    {"mediumturquoise", {72, 209, 204, 1.0f}},
    {"mediumvioletred", {199, 21, 133, 1.0f}},
    {"midnightblue", {25, 25, 112, 1.0f}},
    {"mintcream", {245, 255, 250, 1.0f}},
    {"mistyrose", {255, 228, 225, 1.0f}},
    {"moccasin", {255, 228, 181, 1.0f}},
    {"navajowhite", {255, 222, 173, 1.0f}},
    {"navy", {0, 0, 128, 1.0f}},
    {"oldlace", {253, 245, 230, 1.0f}},
    {"olive", {128, 128, 0, 1.0f}},
    {"olivedrab", {107, 142, 35, 1.0f}},
    {"orange", {255, 165, 0, 1.0f}},
    {"orangered", {255, 69, 0, 1.0f}},
    {"orchid", {218, 112, 214, 1.0f}},
    {"palegoldenrod", {238, 232, 170, 1.0f}},
    {"palegreen", {152, 251, 152, 1.0f}},
    {"paleturquoise", {175, 238, 238, 1.0f}},
    {"palevioletred", {219, 112, 147, 1.0f}},
    {"papayawhip", {255, 239, 213, 1.0f}},
    {"peachpuff", {255, 218, 185, 1.0f}},
    {"peru", {205, 133, 63, 1.0f}},
    {"pink", {255, 192, 203, 1.0f}},
    {"plum", {221, 160, 221, 1.0f}},
    {"powderblue", {176, 224, 230, 1.0f}},
    {"purple", {128, 0, 128, 1.0f}},
    {"red", {255, 0, 0, 1.0f}},
    {"rosybrown", {188, 143, 143, 1.0f}},
    {"royalblue", {65, 105, 225, 1.0f}},
    {"saddlebrown", {139, 69, 19, 1.0f}},
    {"salmon", {250, 128, 114, 1.0f}},
    {"sandybrown", {244, 164, 96, 1.0f}},
    {"seagreen", {46, 139, 87, 1.0f}},
    {"seashell", {255, 245, 238, 1.0f}},
    {"sienna", {160, 82, 45, 1.0f}},
    {"silver", {192, 192, 192, 1.0f}},
    {"skyblue", {135, 206, 235, 1.0f}},
    {"slateblue", {106, 90, 205, 1.0f}},
    {"slategray", {112, 128, 144, 1.0f}},
    {"slategrey", {112, 128, 144, 1.0f}},
    {"snow", {255, 250, 250, 1.0f}},
    {"springgreen", {0, 255, 127, 1.0f}},
    {"steelblue", {70, 130, 180, 1.0f}},
    {"tan", {210, 180, 140, 1.0f}},
    {"teal", {0, 128, 128, 1.0f}},
    {"thistle", {216, 191, 216, 1.0f}},
    {"tomato", {255, 99, 71, 1.0f}},
    {"turquoise", {64, 224, 208, 1.0f}},
    {"violet", {238, 130, 238, 1.0f}},
    {"wheat", {245, 222, 179, 1.0f}},
    {"white", {255, 255, 255, 1.0f}},
    {"whitesmoke", {245, 245, 245, 1.0f}},
    {"yellow", {255, 255, 0, 1.0f}},
    {"yellowgreen", {154, 205, 50, 1.0f}},
};

// Guards the table length, so adding or removing an entry must also update this count.
static_assert(sizeof kNamedColors / sizeof kNamedColors[0] == 148, "148 named colours");

// Integer channels saturate: -5 becomes 0 and 300 becomes 255.
uint8_t clampByte(long long v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Truncates toward zero, so callers pass values they have already rounded; 300.0 gives 255.
uint8_t clampByte(float v) {
    if (!(v >= 0.0f)) return 0;  // also NaN
    if (v > 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

// Alpha values and fractions saturate to the range 0 to 1: 1.5 becomes 1.
float clampUnit(float v) {
    if (!(v >= 0.0f)) return 0.0f;  // also NaN
    return v > 1.0f ? 1.0f : v;
}

bool endsWithPercent(const std::string& s) { return !s.empty() && s.back() == '%'; }

// A channel: "50%" of 255, rounded; otherwise the leading integer. Clamped to 0..255.
uint8_t parseCssInt(const std::string& s) {
    // strtof stops at '%', so "50%" reads as 50, which gives 127.5 and then 128 after rounding.
    if (endsWithPercent(s)) {
        float v = std::strtof(s.c_str(), nullptr) / 100.0f * 255.0f;
        return clampByte(std::round(v));
    }
    // strtoll reads only the leading integer: "12.7" gives 12, and text with no digits gives 0.
    return clampByte(std::strtoll(s.c_str(), nullptr, 10));
}

// A fraction: "50%" or "0.5". Clamped to 0..1.
float parseCssFloat(const std::string& s) {
    // "150%" reads as 150, becomes 1.5 and is clamped to 1, while "-0.2" is clamped to 0.
    float v = std::strtof(s.c_str(), nullptr);
    if (endsWithPercent(s)) v /= 100.0f;
    return clampUnit(v);
}

// A piecewise-linear channel ramp over a hue fraction. parseHsl passes h from -1/3 to 4/3, and the
// single wrap brings it into 0 to 1 before the segments are tested.
float hue(float m1, float m2, float h) {
    if (h < 0.0f) {
        h += 1.0f;
    } else if (h > 1.0f) {
        h -= 1.0f;
    }
    // The first sixth rises from m1 to m2, up to one half holds m2, up to two thirds falls back,
    // and the rest stays at m1.
    if (h * 6.0f < 1.0f) return m1 + (m2 - m1) * h * 6.0f;
    if (h * 2.0f < 1.0f) return m2;
    if (h * 3.0f < 2.0f) return m1 + (m2 - m1) * (2.0f / 3.0f - h) * 6.0f;
    return m1;
}

// Scales the ramp value to a byte with rounding: 0.5 gives 127.5, which rounds to 128.
uint8_t hueChannel(float m1, float m2, float h) { return clampByte(std::round(hue(m1, m2, h) * 255.0f)); }

// Splits at every ','; empty pieces count, except a last empty one after a final ','.
std::vector<std::string> splitParams(const std::string& s) {
    // "1,,2," gives "1", "", "2", and an empty string gives no pieces, so "rgb()" fails the arity
    // checks in parse.
    std::vector<std::string> params;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ',') {
            params.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < s.size()) params.push_back(s.substr(start));
    return params;
}

Color parseHex(const std::string& s) {
    // Six digits: "#ff8000" gives v = 0xFF8000, so r is 255, g is 128 and b is 0.
    if (s.size() == 7) {
        long long v = std::strtoll(s.substr(1, 6).c_str(), nullptr, 16);
        return Color(static_cast<uint8_t>((v >> 16) & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
                     static_cast<uint8_t>(v & 0xFF), 1.0f);
    }
    // Three digits: multiplying each nibble by 17 repeats it, so "#f80" gives 255, 136 and 0.
    if (s.size() == 4) {
        long long v = std::strtoll(s.substr(1, 3).c_str(), nullptr, 16);
        return Color(static_cast<uint8_t>(((v >> 8) & 0xF) * 17), static_cast<uint8_t>(((v >> 4) & 0xF) * 17),
                     static_cast<uint8_t>((v & 0xF) * 17), 1.0f);
    }
    // Any other length, such as eight digits, yields opaque black.
    return Color();
}

Color parseHsl(const std::vector<std::string>& params, bool withAlpha) {
    // The hue in degrees becomes a fraction of a turn: 120 gives 1/3.
    float h = std::strtof(params[0].c_str(), nullptr) / 360.0f;
    // Reduce far-out hues first so that the wrap below is short (and ends for any input).
    if (!std::isfinite(h)) {
        h = 0.0f;
    } else if (h > 2.0f || h < -2.0f) {
        h = std::fmod(h, 1.0f);
    }
    while (h < 0.0f) h += 1.0f;
    while (h > 1.0f) h -= 1.0f;

    float s = parseCssFloat(params[1]);
    float l = parseCssFloat(params[2]);
    float a = withAlpha ? parseCssFloat(params[3]) : 1.0f;
    // These are the standard HSL helper values: for hsl(0,100%,50%), s = 1 and l = 0.5 give m2 = 1
    // and m1 = 0.
    float m2 = l <= 0.5f ? l * (s + 1.0f) : l + s - l * s;
    float m1 = l * 2.0f - m2;
    const float third = 1.0f / 3.0f;
    // Red, green and blue sample the ramp at h + 1/3, h and h - 1/3; with h = 0, m1 = 0 and m2 = 1
    // they give 255, 0 and 0.
    return Color(hueChannel(m1, m2, h + third), hueChannel(m1, m2, h), hueChannel(m1, m2, h - third), a);
}

}  // namespace

Color parse(const std::string& css) {
    std::string s;
    s.reserve(css.size());
    for (char c : css) {
        // Only the space character is removed and only ASCII letters are lowered, so "Red" and
        // "rgb(1, 2, 3)" become "red" and "rgb(1,2,3)".
        if (c == ' ') continue;
        s.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }

    // A linear scan with exact string equality; "transparent" is the only entry with alpha 0, and
    // every other name is opaque.
    for (const NamedColor& named : kNamedColors) {
        if (s == named.name) return named.color;
    }

    // A '#' string never reaches the functional forms, even when parseHex rejects it.
    if (!s.empty() && s[0] == '#') return parseHex(s);

    size_t open = s.find('(');
    size_t close = s.find(')');
    // ')' must be the last character and must follow the first '(', so "rgb(1,2,3)x" fails this
    // test.
    if (open != std::string::npos && close != std::string::npos && close == s.size() - 1 && close > open) {
        std::string name = s.substr(0, open);
        std::vector<std::string> params = splitParams(s.substr(open + 1, close - open - 1));
        // The name and the parameter count must agree: rgb with four parameters, or rgba with
        // three, falls through to black.
        if ((name == "rgba" && params.size() == 4) || (name == "rgb" && params.size() == 3)) {
            // Channels use parseCssInt and alpha uses parseCssFloat, so "rgba(100%,0,0,0.5)" gives
            // 255, 0, 0 and 0.5.
            float a = params.size() == 4 ? parseCssFloat(params[3]) : 1.0f;
            return Color(parseCssInt(params[0]), parseCssInt(params[1]), parseCssInt(params[2]), clampUnit(a));
        }
        if ((name == "hsla" && params.size() == 4) || (name == "hsl" && params.size() == 3)) {
            // The parameter count doubles as the alpha flag, so hsla reads params[3] and hsl never
            // touches it.
            return parseHsl(params, params.size() == 4);
        }
    }
    return Color();
}

}  // namespace CSSColorParser
