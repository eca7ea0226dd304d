/*
 * A plain RGBA value whose default is opaque white, with every channel at 1.
 */
#pragma once

namespace spine {

// An RGBA colour, each channel normally in 0..1.
class Color {
public:
    Color() = default;
    Color(float r, float g, float b, float a) : r(r), g(g), b(b), a(a) {}

    Color& set(float nr, float ng, float nb, float na) {
        r = nr;
        g = ng;
        b = nb;
        a = na;
        return *this;
    }
    Color& set(const Color& other) { return set(other.r, other.g, other.b, other.a); }
    // Does not clamp; call clamp afterwards to bring the channels back into 0..1.
    Color& add(float dr, float dg, float db, float da) { return set(r + dr, g + dg, b + db, a + da); }
    // Limits every channel to 0..1.
    Color& clamp() {
        r = clamp01(r);
        g = clamp01(g);
        b = clamp01(b);
        a = clamp01(a);
        return *this;
    }

    // Exact float comparison, channel by channel.
    friend bool operator==(const Color& x, const Color& y) {
        return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    }
    friend bool operator!=(const Color& x, const Color& y) { return !(x == y); }

    float r = 1, g = 1, b = 1, a = 1;

private:
    static float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
};

}  // namespace spine
