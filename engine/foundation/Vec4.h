/*
 * A plain four-float value whose components default to zero; set overwrites all four in place, in
 * the order x, y, z, w.
 */
#pragma once

namespace engine {

// A four-component vector.
struct Vec4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr Vec4() = default;
    constexpr Vec4(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}

    void set(float x, float y, float z, float w) {
        this->x = x;
        this->y = y;
        this->z = z;
        this->w = w;
    }
};

}  // namespace engine
