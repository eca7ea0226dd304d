/*
 * Resets pooled display and bounding-box records to their defaults and answers hit tests on
 * bounding boxes. Rectangle and polygon boxes share crossPolygon, which finds where a segment
 * crosses each edge and feeds the crossings to a Crossings accumulator. The ellipse solves a
 * quadratic instead but feeds the same accumulator, so all three shapes report count, points and
 * normals the same way. In resetForPool, owned sub-objects (an unshared weight, actions, a
 * bounding box) go back to their pools before their pointers are cleared. A polygon's
 * containsPoint depends on bounds from updateBounds, so updateBounds must run after its vertices
 * change.
 */
#include "engine/skeletal/dragonbones-runtime/DisplayData.h"

#include <algorithm>
#include <cmath>

#include "engine/skeletal/dragonbones-runtime/UserData.h"

namespace dragonBones {

void WeightData::resetForPool() {
    count = 0;
    offset = 0;
    bones.clear();
}

void VerticesData::clear() {
    // A shared mesh's weight belongs to the mesh it was shared from, so only a weight this mesh
    // owns goes back to the pool.
    if (weight && !isShared) weight->returnToPool();
    isShared = false;
    inheritDeform = true;
    offset = 0;
    data = nullptr;
    weight = nullptr;
    source = nullptr;
}

void VerticesData::shareFrom(const VerticesData& value) {
    // clear runs first so that any weight this mesh owned is released before it points at another
    // mesh's weight.
    clear();
    isShared = true;
    offset = value.offset;
    data = value.data;
    weight = value.weight;
    // Sharing from a mesh that is itself shared takes that mesh's source, so source always names
    // the first mesh of a chain, never a shared copy.
    source = value.source ? value.source : &value;
}

void DisplayData::resetForPool() {
    type = DisplayType::Image;
    name.clear();
    path.clear();
    transform.identity();
    parent = nullptr;
}

void ImageDisplayData::resetForPool() {
    DisplayData::resetForPool();
    type = DisplayType::Image;
    pivot.clear();
}

void ArmatureDisplayData::resetForPool() {
    DisplayData::resetForPool();
    // The actions are owned, so each one goes back to its pool before the vector forgets it.
    for (ActionData* action : actions) action->returnToPool();
    type = DisplayType::Armature;
    inheritAnimation = true;
    actions.clear();
    armature = nullptr;
}

void MeshDisplayData::resetForPool() {
    DisplayData::resetForPool();
    type = DisplayType::Mesh;
    vertices.clear();
}

void BoundingBoxDisplayData::resetForPool() {
    DisplayData::resetForPool();
    // The box is owned, so it is returned before the pointer is cleared.
    if (boundingBox) boundingBox->returnToPool();
    type = DisplayType::BoundingBox;
    boundingBox = nullptr;
}

void BoundingBoxData::resetForPool() {
    color = 0;
    width = 0.0f;
    height = 0.0f;
}

namespace {

// Collects the crossings of a segment with an outline, keeping the first and the last along it.
// A crossing's position is its fraction of the way from the segment's start (0) to its end (1).
struct Crossings {
    int count = 0;
    float nearestPosition = 0.0f, farthestPosition = 0.0f;
    float nearestNormal = 0.0f, farthestNormal = 0.0f;

    // Later crossings only widen the range: one lying between nearest and farthest changes
    // nothing, and count never goes above 2. For example, 0.3 and then 0.7 gives nearest 0.3,
    // farthest 0.7 and count 2.
    void add(float position, float normal) {
        if (count == 0) {
            nearestPosition = farthestPosition = position;
            nearestNormal = farthestNormal = normal;
            count = 1;
            return;
        }
        // A corner shared by two edges is one crossing.
        if (std::fabs(position - nearestPosition) < 1e-6f || std::fabs(position - farthestPosition) < 1e-6f) return;
        if (position < nearestPosition) {
            nearestPosition = position;
            nearestNormal = normal;
        }
        if (position > farthestPosition) {
            farthestPosition = position;
            farthestNormal = normal;
        }
        count = 2;
    }

    // With one crossing, nearest and farthest are the same, so both points come out equal. Each
    // output is optional and a null pointer is skipped; with 0 crossings no output is touched.
    int report(float startX, float startY, float endX, float endY, Point* startIntersection, Point* endIntersection,
               Point* normalAngles) const {
        if (count == 0) return 0;
        const float segmentX = endX - startX;
        const float segmentY = endY - startY;
        if (startIntersection) {
            startIntersection->x = startX + segmentX * nearestPosition;
            startIntersection->y = startY + segmentY * nearestPosition;
        }
        if (endIntersection) {
            endIntersection->x = startX + segmentX * farthestPosition;
            endIntersection->y = startY + segmentY * farthestPosition;
        }
        if (normalAngles) {
            normalAngles->x = nearestNormal;
            normalAngles->y = farthestNormal;
        }
        return count;
    }
};

// Crossings with the closed outline of pointCount points; outward normals for either winding.
void crossPolygon(const float* points, std::size_t pointCount, float startX, float startY, float endX, float endY,
                  Crossings& crossings) {
    // Fewer than two points form no edge, so nothing is added.
    if (pointCount < 2) return;
    // 1. The winding, from the sign of the outline's area (shoelace formula): it tells which side
    //    of an edge is outside.
    float twiceArea = 0.0f;
    for (std::size_t i = 0; i < pointCount; ++i) {
        const std::size_t next = (i + 1) % pointCount;
        twiceArea += points[i * 2] * points[next * 2 + 1] - points[next * 2] * points[i * 2 + 1];
    }
    // With a positive area (counter-clockwise with y up), (edgeY, -edgeX) points outward; winding
    // flips that vector for the other order. A zero-area outline counts as positive.
    const float winding = twiceArea >= 0.0f ? 1.0f : -1.0f;

    // 2. Each edge: where the segment's line and the edge's line meet, as a fraction along each
    //    (Cramer's rule); they cross when both fractions lie in 0..1.
    const float segmentX = endX - startX;
    const float segmentY = endY - startY;
    for (std::size_t i = 0; i < pointCount; ++i) {
        const std::size_t next = (i + 1) % pointCount;
        const float edgeStartX = points[i * 2], edgeStartY = points[i * 2 + 1];
        const float edgeX = points[next * 2] - edgeStartX, edgeY = points[next * 2 + 1] - edgeStartY;
        const float determinant = segmentX * edgeY - segmentY * edgeX;
        // This also skips collinear overlaps, which therefore record no crossing.
        if (determinant == 0.0f) continue;  // parallel
        // These solve start + t * segment = edgeStart + u * edge: segmentPosition is t and
        // edgePosition is u.
        const float segmentPosition = ((edgeStartX - startX) * edgeY - (edgeStartY - startY) * edgeX) / determinant;
        const float edgePosition = ((edgeStartX - startX) * segmentY - (edgeStartY - startY) * segmentX) / determinant;
        // Both ends are inclusive, so a corner hit is found by both of its edges; Crossings::add
        // merges the pair into one crossing.
        if (segmentPosition < 0.0f || segmentPosition > 1.0f || edgePosition < 0.0f || edgePosition > 1.0f) continue;
        // The edge direction turned a quarter towards the outside.
        crossings.add(segmentPosition, std::atan2(-edgeX * winding, edgeY * winding));
    }
}

}  // namespace

bool RectangleBoundingBoxData::containsPoint(float pointX, float pointY) const {
    const float halfWidth = width * 0.5f;
    const float halfHeight = height * 0.5f;
    // Points on the outline count as inside.
    return pointX >= -halfWidth && pointX <= halfWidth && pointY >= -halfHeight && pointY <= halfHeight;
}

int RectangleBoundingBoxData::intersectsSegment(float startX, float startY, float endX, float endY,
                                                Point* startIntersection, Point* endIntersection,
                                                Point* normalAngles) const {
    const float halfWidth = width * 0.5f;
    const float halfHeight = height * 0.5f;
    const float corners[8] = {-halfWidth, -halfHeight, halfWidth,  -halfHeight,
                              halfWidth,  halfHeight,  -halfWidth, halfHeight};
    Crossings crossings;
    // Example: width 4 and height 2 give corners with twice-area 16, so the winding is positive.
    // The segment (-4,0) to (4,0) crosses at t 0.25 and 0.75, which are the points (-2,0) and
    // (2,0). The outward normals there are pi and 0, and the call returns 2.
    crossPolygon(corners, 4, startX, startY, endX, endY, crossings);
    return crossings.report(startX, startY, endX, endY, startIntersection, endIntersection, normalAngles);
}

void RectangleBoundingBoxData::resetForPool() {
    BoundingBoxData::resetForPool();
    type = BoundingBoxType::Rectangle;
}

bool EllipseBoundingBoxData::containsPoint(float pointX, float pointY) const {
    const float radiusX = width * 0.5f;
    const float radiusY = height * 0.5f;
    // A box with no size contains nothing, and this check also keeps the divisions below from
    // dividing by zero.
    if (radiusX <= 0.0f || radiusY <= 0.0f) return false;
    const float unitX = pointX / radiusX;
    const float unitY = pointY / radiusY;
    return unitX * unitX + unitY * unitY <= 1.0f;
}

int EllipseBoundingBoxData::intersectsSegment(float startX, float startY, float endX, float endY,
                                              Point* startIntersection, Point* endIntersection,
                                              Point* normalAngles) const {
    const float radiusX = width * 0.5f;
    const float radiusY = height * 0.5f;
    if (radiusX <= 0.0f || radiusY <= 0.0f) return 0;
    // 1. Scaled so that the ellipse is the unit circle, the segment is S + t D for t in 0..1; it
    //    meets the circle where |S + t D|^2 = 1, the quadratic a t^2 + b t + c = 0.
    const float unitStartX = startX / radiusX, unitStartY = startY / radiusY;
    const float unitSegmentX = (endX - startX) / radiusX, unitSegmentY = (endY - startY) / radiusY;
    const float quadraticA = unitSegmentX * unitSegmentX + unitSegmentY * unitSegmentY;
    const float quadraticB = 2.0f * (unitStartX * unitSegmentX + unitStartY * unitSegmentY);
    const float quadraticC = unitStartX * unitStartX + unitStartY * unitStartY - 1.0f;
    // A zero-length segment makes a 0, and the root formula would then divide by it.
    if (quadraticA == 0.0f) return 0;
    const float discriminant = quadraticB * quadraticB - 4.0f * quadraticA * quadraticC;
    // A negative discriminant means the line misses the ellipse.
    if (discriminant < 0.0f) return 0;
    const float discriminantRoot = std::sqrt(discriminant);
    // 2. The roots inside the segment; the outward normal at (x, y) is the gradient
    //    (x / radiusX^2, y / radiusY^2).
    Crossings crossings;
    // a is positive here, so the first root is the smaller one; a tangent gives two equal roots,
    // which add merges into one crossing. Example: radii 2 and 1 with segment (-4,0) to (4,0) give
    // a 16, b -16, c 3, discriminant 64, roots 0.25 and 0.75, points (-2,0) and (2,0).
    for (const float position : {(-quadraticB - discriminantRoot) / (2.0f * quadraticA),
                                 (-quadraticB + discriminantRoot) / (2.0f * quadraticA)}) {
        // Roots outside 0..1 lie on the line beyond the segment's ends, so a segment lying wholly
        // inside the ellipse returns 0.
        if (position < 0.0f || position > 1.0f) continue;
        const float x = startX + (endX - startX) * position;
        const float y = startY + (endY - startY) * position;
        crossings.add(position, std::atan2(y / (radiusY * radiusY), x / (radiusX * radiusX)));
    }
    return crossings.report(startX, startY, endX, endY, startIntersection, endIntersection, normalAngles);
}

void EllipseBoundingBoxData::resetForPool() {
    BoundingBoxData::resetForPool();
    type = BoundingBoxType::Ellipse;
}

void PolygonBoundingBoxData::updateBounds() {
    // Without a full x, y pair the bounds collapse to an empty box at the origin.
    if (vertices.size() < 2) {
        x = y = width = height = 0.0f;
        return;
    }
    float minX = vertices[0], maxX = vertices[0], minY = vertices[1], maxY = vertices[1];
    // A trailing odd value is ignored.
    for (std::size_t i = 2; i + 1 < vertices.size(); i += 2) {
        minX = std::min(minX, vertices[i]);
        maxX = std::max(maxX, vertices[i]);
        minY = std::min(minY, vertices[i + 1]);
        maxY = std::max(maxY, vertices[i + 1]);
    }
    x = minX;
    y = minY;
    width = maxX - minX;
    height = maxY - minY;
}

bool PolygonBoundingBoxData::containsPoint(float pointX, float pointY) const {
    // Stale bounds left over from before a change of vertices can wrongly reject a point here.
    if (pointX < x || pointX > x + width || pointY < y || pointY > y + height) return false;
    // Even-odd rule: count the edges that cross the horizontal ray from the point towards +x.
    const std::size_t pointCount = vertices.size() / 2;
    bool inside = false;
    // previous starts at the last point so that the closing edge is tested too.
    for (std::size_t current = 0, previous = pointCount - 1; current < pointCount; previous = current++) {
        const float currentX = vertices[current * 2], currentY = vertices[current * 2 + 1];
        const float previousX = vertices[previous * 2], previousY = vertices[previous * 2 + 1];
        // The first test needs the edge's ends on opposite sides of pointY, which also keeps
        // previousY - currentY from being 0 in the division. The second test computes the edge's x
        // at pointY and counts the edge only if that x lies right of the point.
        if ((currentY > pointY) != (previousY > pointY) &&
            pointX < (previousX - currentX) * (pointY - currentY) / (previousY - currentY) + currentX) {
            inside = !inside;
        }
    }
    return inside;
}

int PolygonBoundingBoxData::intersectsSegment(float startX, float startY, float endX, float endY,
                                              Point* startIntersection, Point* endIntersection,
                                              Point* normalAngles) const {
    Crossings crossings;
    // A trailing odd value in vertices is dropped by the halving.
    crossPolygon(vertices.data(), vertices.size() / 2, startX, startY, endX, endY, crossings);
    return crossings.report(startX, startY, endX, endY, startIntersection, endIntersection, normalAngles);
}

void PolygonBoundingBoxData::resetForPool() {
    BoundingBoxData::resetForPool();
    type = BoundingBoxType::Polygon;
    // width and height are reset by the base class's resetForPool.
    x = y = 0.0f;
    vertices.clear();
    offset = 0;
}

}  // namespace dragonBones
