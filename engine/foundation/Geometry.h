#pragma once

#include "engine/foundation/Vec2.h"

namespace engine {

// A width and a height.
struct Size {
    float width = 0.0f;
    float height = 0.0f;

    constexpr Size() = default;
    constexpr Size(float w, float h) : width(w), height(h) {}

    void setSize(float w, float h) {
        width = w;
        height = h;
    }

    Size operator*(float a) const { return Size(width * a, height * a); }
};

// An axis-aligned rectangle: origin (its smallest x and y), then size.
struct Rect {
    Vec2 origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(float x, float y, float width, float height)
        : origin(x, y), size(width, height) {}

    void setRect(float x, float y, float width, float height) {
        origin.x = x;
        origin.y = y;
        size.width = width;
        size.height = height;
    }

    float getMinX() const { return origin.x; }
    float getMaxX() const { return origin.x + size.width; }
    float getMinY() const { return origin.y; }
    float getMaxY() const { return origin.y + size.height; }

    // Points on the edges count as inside.
    bool containsPoint(const Vec2& point) const {
        return point.x >= getMinX() && point.x <= getMaxX() && point.y >= getMinY() &&
               point.y <= getMaxY();
    }

    // Rectangles that only touch along an edge or at a corner intersect.
    bool intersectsRect(const Rect& rect) const {
        return !(getMaxX() < rect.getMinX() || rect.getMaxX() < getMinX() ||
                 getMaxY() < rect.getMinY() || rect.getMaxY() < getMinY());
    }

    // Grows this rectangle to the bounding box of both.
    void merge(const Rect& rect) {
        const float minX = getMinX() < rect.getMinX() ? getMinX() : rect.getMinX();
        const float minY = getMinY() < rect.getMinY() ? getMinY() : rect.getMinY();
        const float maxX = getMaxX() > rect.getMaxX() ? getMaxX() : rect.getMaxX();
        const float maxY = getMaxY() > rect.getMaxY() ? getMaxY() : rect.getMaxY();
        setRect(minX, minY, maxX - minX, maxY - minY);
    }
};

}  // namespace engine
