#pragma once

namespace engine {

// A point or a two-component vector.
struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vec2() = default;
    constexpr Vec2(float x, float y) : x(x), y(y) {}
};

}  // namespace engine
