#pragma once

// Parses CSS colour strings (hexadecimal forms, rgb(), rgba(), hsl(), hsla() and the
// named colours) as scripts assign them to the canvas fill and stroke styles.

#include <cstdint>
#include <string>

namespace CSSColorParser {

// Byte channels with a float alpha (0 to 1). Opaque black by default.
struct Color {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    float a = 1.0f;

    constexpr Color() = default;
    constexpr Color(uint8_t red, uint8_t green, uint8_t blue, float alpha) : r(red), g(green), b(blue), a(alpha) {}

    bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Color& o) const { return !(*this == o); }
};

// Anything that cannot be read gives opaque black; no error is reported.
Color parse(const std::string& css);

}  // namespace CSSColorParser
