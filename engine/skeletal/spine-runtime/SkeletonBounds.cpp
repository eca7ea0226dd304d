/*
 * Builds world-space polygons from the bounding box attachments that active slots show, then
 * answers point and segment hit tests against them. update fills _polygons and _boundingBoxes in
 * step, so index i of one belongs to index i of the other; the hit tests and getPolygon rely on
 * that pairing. Polygon objects move to _pool on each update and are reused rather than freed. The
 * AABB queries read the bounds cached by the last update called with updateAabb.
 */
#include "engine/skeletal/spine-runtime/SkeletonBounds.h"

#include <cfloat>

#include "engine/skeletal/spine-runtime/Attachment.h"
#include "engine/skeletal/spine-runtime/Skeleton.h"

namespace spine {

SkeletonBounds::SkeletonBounds() = default;

SkeletonBounds::~SkeletonBounds() {
    // Polygons are owned by this object whether they are idle in the pool or live, so both lists
    // are deleted.
    for (Polygon* polygon : _pool) delete polygon;
    for (Polygon* polygon : _polygons) delete polygon;
}

void SkeletonBounds::update(Skeleton& skeleton, bool updateAabb) {
    // Last frame's polygons go back to the pool before the list is cleared, so their vertex
    // buffers are reused.
    for (Polygon* polygon : _polygons) _pool.add(polygon);
    _polygons.clear();
    _boundingBoxes.clear();
    for (Slot* slot : skeleton.getSlots()) {
        if (!slot->getBone().isActive()) continue;
        Attachment* attachment = slot->getAttachment();
        if (!attachment || attachment->getType() != AttachmentType_Boundingbox) continue;
        auto* box = static_cast<BoundingBoxAttachment*>(attachment);
        Polygon* polygon;
        if (_pool.isEmpty()) {
            polygon = new Polygon();
        } else {
            // Taking from the end makes removal cheap.
            polygon = _pool.last();
            _pool.removeAt(_pool.size() - 1);
        }
        const size_t count = box->getCheckedWorldVerticesLength();
        // count is the number of floats (x, y per corner), which matches writing with stride 2
        // from offset 0.
        polygon->getVertices().setSize(count, 0);
        box->computeWorldVertices(*slot, 0, count, polygon->getVertices().buffer(), 0, 2);
        // Box and polygon are added together to keep both lists index-aligned.
        _boundingBoxes.add(box);
        _polygons.add(polygon);
    }
    // Without updateAabb the bounds from an earlier update stay as they were.
    if (!updateAabb) return;
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (Polygon* polygon : _polygons) {
        Vector<float>& v = polygon->getVertices();
        // The i + 1 bound stops a trailing unpaired float from being read.
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
            if (v[i] < minX) minX = v[i];
            if (v[i + 1] < minY) minY = v[i + 1];
            if (v[i] > maxX) maxX = v[i];
            if (v[i + 1] > maxY) maxY = v[i + 1];
        }
    }
    // minX keeps FLT_MAX only when no vertex was seen, so empty bounds become all zeros.
    if (minX == FLT_MAX) minX = minY = maxX = maxY = 0;
    _minX = minX;
    _minY = minY;
    _maxX = maxX;
    _maxY = maxY;
}

// Points on the box edges count as inside.
bool SkeletonBounds::aabbcontainsPoint(float x, float y) { return x >= _minX && x <= _maxX && y >= _minY && y <= _maxY; }

bool SkeletonBounds::aabbintersectsSegment(float x1, float y1, float x2, float y2) {
    // A segment wholly on one side of the box, including one lying on an edge, is rejected.
    if ((x1 <= _minX && x2 <= _minX) || (y1 <= _minY && y2 <= _minY) || (x1 >= _maxX && x2 >= _maxX) ||
        (y1 >= _maxY && y2 >= _maxY)) {
        return false;
    }
    if (x2 == x1) return true;  // vertical, and not entirely to one side
    const float m = (y2 - y1) / (x2 - x1);
    // The segment's line is tested against each side. For a 0..10 box and a segment from (-5, 5)
    // to (5, 5), m is 0 and y at _minX is 5, so this returns true.
    float y = m * (_minX - x1) + y1;
    if (y > _minY && y < _maxY) return true;
    y = m * (_maxX - x1) + y1;
    if (y > _minY && y < _maxY) return true;
    // A horizontal line was already tested against both vertical sides, and dividing by m would
    // fail.
    if (m == 0) return false;
    float x = (_minY - y1) / m + x1;
    if (x > _minX && x < _maxX) return true;
    x = (_maxY - y1) / m + x1;
    return x > _minX && x < _maxX;
}

bool SkeletonBounds::containsPoint(Polygon* polygon, float x, float y) {
    if (!polygon) return false;
    Vector<float>& v = polygon->getVertices();
    const size_t n = v.size() / 2;
    bool inside = false;
    // j trails i, so each pass takes the edge from the previous corner; starting j at n - 1 closes
    // the polygon. With no vertices the body never runs.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = v[i * 2], yi = v[i * 2 + 1], xj = v[j * 2], yj = v[j * 2 + 1];
        // An edge counts when it straddles the horizontal line through the point, which also keeps
        // yj - yi nonzero, and crosses it right of x. Each crossing flips inside. For the square
        // (0,0) (10,0) (10,10) (0,10) and the point (5,5), only the right edge flips.
        if ((yi < y) != (yj < y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

BoundingBoxAttachment* SkeletonBounds::containsPoint(float x, float y) {
    for (size_t i = 0; i < _polygons.size(); ++i) {
        // The first match in slot order wins.
        if (containsPoint(_polygons[i], x, y)) return _boundingBoxes[i];
    }
    return nullptr;
}

bool SkeletonBounds::intersectsSegment(Polygon* polygon, float x1, float y1, float x2, float y2) {
    if (!polygon) return false;
    Vector<float>& v = polygon->getVertices();
    const size_t n = v.size() / 2;
    if (n < 2) return false;
    const float dx = x2 - x1, dy = y2 - y1;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const float x3 = v[j * 2], y3 = v[j * 2 + 1], x4 = v[i * 2], y4 = v[i * 2 + 1];
        const float ex = x4 - x3, ey = y4 - y3;
        // A zero denominator means the segment and edge are parallel, so collinear overlaps never
        // count.
        const float denominator = dx * ey - dy * ex;
        if (denominator == 0) continue;
        // t is the position along the query segment and s along the edge; both within 0..1 means
        // the crossing lies on both.
        const float t = ((x3 - x1) * ey - (y3 - y1) * ex) / denominator;
        const float s = ((x3 - x1) * dy - (y3 - y1) * dx) / denominator;
        if (t >= 0 && t <= 1 && s >= 0 && s <= 1) return true;
    }
    return false;
}

BoundingBoxAttachment* SkeletonBounds::intersectsSegment(float x1, float y1, float x2, float y2) {
    for (size_t i = 0; i < _polygons.size(); ++i) {
        if (intersectsSegment(_polygons[i], x1, y1, x2, y2)) return _boundingBoxes[i];
    }
    return nullptr;
}

Polygon* SkeletonBounds::getPolygon(BoundingBoxAttachment* attachment) {
    // A negative index means the attachment was not in the last update.
    const int index = _boundingBoxes.indexOf(attachment);
    return index < 0 ? nullptr : _polygons[static_cast<size_t>(index)];
}

}  // namespace spine
