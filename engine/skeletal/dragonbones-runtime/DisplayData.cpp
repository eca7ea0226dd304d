#include "engine/skeletal/dragonbones-runtime/DisplayData.h"

#include <algorithm>
#include <cmath>

#include "engine/skeletal/dragonbones-runtime/UserData.h"

namespace dragonBones {

void WeightData::_onClear() {
    count = 0;
    offset = 0;
    bones.clear();
}

void VerticesData::clear() {
    if (weight && !isShared) weight->returnToPool();
    isShared = false;
    inheritDeform = true;
    offset = 0;
    data = nullptr;
    weight = nullptr;
    source = nullptr;
}

void VerticesData::shareFrom(const VerticesData& value) {
    clear();
    isShared = true;
    offset = value.offset;
    data = value.data;
    weight = value.weight;
    source = value.source ? value.source : &value;
}

void DisplayData::_onClear() {
    type = DisplayType::Image;
    name.clear();
    path.clear();
    transform.identity();
    parent = nullptr;
}

void ImageDisplayData::_onClear() {
    DisplayData::_onClear();
    type = DisplayType::Image;
    pivot.clear();
}

void ArmatureDisplayData::_onClear() {
    DisplayData::_onClear();
    for (ActionData* action : actions) action->returnToPool();
    type = DisplayType::Armature;
    inheritAnimation = true;
    actions.clear();
    armature = nullptr;
}

void MeshDisplayData::_onClear() {
    DisplayData::_onClear();
    type = DisplayType::Mesh;
    vertices.clear();
}

void BoundingBoxDisplayData::_onClear() {
    DisplayData::_onClear();
    if (boundingBox) boundingBox->returnToPool();
    type = DisplayType::BoundingBox;
    boundingBox = nullptr;
}

void BoundingBoxData::_onClear() {
    color = 0;
    width = 0.0f;
    height = 0.0f;
}

namespace {

// Collects the crossings of a segment with an outline, keeping the first and the last along it.
struct Crossings {
    int count = 0;
    float tMin = 0.0f, tMax = 0.0f;
    float nMin = 0.0f, nMax = 0.0f;

    void add(float t, float normal) {
        if (count == 0) {
            tMin = tMax = t;
            nMin = nMax = normal;
            count = 1;
            return;
        }
        if (std::fabs(t - tMin) < 1e-6f || std::fabs(t - tMax) < 1e-6f) return;  // a shared corner
        if (t < tMin) {
            tMin = t;
            nMin = normal;
        }
        if (t > tMax) {
            tMax = t;
            nMax = normal;
        }
        count = 2;
    }

    int report(float xA, float yA, float xB, float yB, Point* a, Point* b, Point* normals) const {
        if (count == 0) return 0;
        const float dx = xB - xA;
        const float dy = yB - yA;
        if (a) {
            a->x = xA + dx * tMin;
            a->y = yA + dy * tMin;
        }
        if (b) {
            b->x = xA + dx * tMax;
            b->y = yA + dy * tMax;
        }
        if (normals) {
            normals->x = nMin;
            normals->y = nMax;
        }
        return count;
    }
};

// Crossings with the closed outline of n points; outward normals for either winding.
void crossPolygon(const float* points, std::size_t n, float xA, float yA, float xB, float yB, Crossings& out) {
    if (n < 2) return;
    float area = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        area += points[i * 2] * points[j * 2 + 1] - points[j * 2] * points[i * 2 + 1];
    }
    const float side = area >= 0.0f ? 1.0f : -1.0f;
    const float dx = xB - xA;
    const float dy = yB - yA;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        const float x1 = points[i * 2], y1 = points[i * 2 + 1];
        const float ex = points[j * 2] - x1, ey = points[j * 2 + 1] - y1;
        const float denom = dx * ey - dy * ex;
        if (denom == 0.0f) continue;  // parallel
        const float t = ((x1 - xA) * ey - (y1 - yA) * ex) / denom;
        const float u = ((x1 - xA) * dy - (y1 - yA) * dx) / denom;
        if (t < 0.0f || t > 1.0f || u < 0.0f || u > 1.0f) continue;
        out.add(t, std::atan2(-ex * side, ey * side));
    }
}

}  // namespace

bool RectangleBoundingBoxData::containsPoint(float pX, float pY) const {
    const float w = width * 0.5f;
    const float h = height * 0.5f;
    return pX >= -w && pX <= w && pY >= -h && pY <= h;
}

int RectangleBoundingBoxData::intersectsSegment(float xA, float yA, float xB, float yB, Point* a, Point* b,
                                                Point* normals) const {
    const float w = width * 0.5f;
    const float h = height * 0.5f;
    const float corners[8] = {-w, -h, w, -h, w, h, -w, h};
    Crossings crossings;
    crossPolygon(corners, 4, xA, yA, xB, yB, crossings);
    return crossings.report(xA, yA, xB, yB, a, b, normals);
}

void RectangleBoundingBoxData::_onClear() {
    BoundingBoxData::_onClear();
    type = BoundingBoxType::Rectangle;
}

bool EllipseBoundingBoxData::containsPoint(float pX, float pY) const {
    const float rx = width * 0.5f;
    const float ry = height * 0.5f;
    if (rx <= 0.0f || ry <= 0.0f) return false;
    const float nx = pX / rx;
    const float ny = pY / ry;
    return nx * nx + ny * ny <= 1.0f;
}

int EllipseBoundingBoxData::intersectsSegment(float xA, float yA, float xB, float yB, Point* a, Point* b,
                                              Point* normals) const {
    const float rx = width * 0.5f;
    const float ry = height * 0.5f;
    if (rx <= 0.0f || ry <= 0.0f) return 0;
    // Scaled to the unit circle: |P + t D|^2 = 1.
    const float px = xA / rx, py = yA / ry;
    const float dx = (xB - xA) / rx, dy = (yB - yA) / ry;
    const float qa = dx * dx + dy * dy;
    const float qb = 2.0f * (px * dx + py * dy);
    const float qc = px * px + py * py - 1.0f;
    if (qa == 0.0f) return 0;
    const float disc = qb * qb - 4.0f * qa * qc;
    if (disc < 0.0f) return 0;
    const float root = std::sqrt(disc);
    Crossings crossings;
    for (const float t : {(-qb - root) / (2.0f * qa), (-qb + root) / (2.0f * qa)}) {
        if (t < 0.0f || t > 1.0f) continue;
        const float x = xA + (xB - xA) * t;
        const float y = yA + (yB - yA) * t;
        crossings.add(t, std::atan2(y / (ry * ry), x / (rx * rx)));
    }
    return crossings.report(xA, yA, xB, yB, a, b, normals);
}

void EllipseBoundingBoxData::_onClear() {
    BoundingBoxData::_onClear();
    type = BoundingBoxType::Ellipse;
}

void PolygonBoundingBoxData::updateBounds() {
    if (vertices.size() < 2) {
        x = y = width = height = 0.0f;
        return;
    }
    float minX = vertices[0], maxX = vertices[0], minY = vertices[1], maxY = vertices[1];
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

bool PolygonBoundingBoxData::containsPoint(float pX, float pY) const {
    if (pX < x || pX > x + width || pY < y || pY > y + height) return false;
    const std::size_t n = vertices.size() / 2;
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = vertices[i * 2], yi = vertices[i * 2 + 1];
        const float xj = vertices[j * 2], yj = vertices[j * 2 + 1];
        if ((yi > pY) != (yj > pY) && pX < (xj - xi) * (pY - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

int PolygonBoundingBoxData::intersectsSegment(float xA, float yA, float xB, float yB, Point* a, Point* b,
                                              Point* normals) const {
    Crossings crossings;
    crossPolygon(vertices.data(), vertices.size() / 2, xA, yA, xB, yB, crossings);
    return crossings.report(xA, yA, xB, yB, a, b, normals);
}

void PolygonBoundingBoxData::_onClear() {
    BoundingBoxData::_onClear();
    type = BoundingBoxType::Polygon;
    x = y = 0.0f;
    vertices.clear();
    offset = 0;
}

}  // namespace dragonBones
