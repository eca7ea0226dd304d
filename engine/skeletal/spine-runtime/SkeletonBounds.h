#pragma once

// Hit tests against the bounding box attachments of a posed skeleton.

#include "engine/skeletal/spine-runtime/Extension.h"
#include "engine/skeletal/spine-runtime/Vector.h"

namespace spine {

class BoundingBoxAttachment;
class Skeleton;

// A polygon in world space: x, y per vertex.
class Polygon : public ExtensionAllocated {
public:
    Vector<float>& getVertices() { return _vertices; }
    int getCount() const { return static_cast<int>(_vertices.size() / 2); }

private:
    Vector<float> _vertices;
};

class SkeletonBounds : public ExtensionAllocated {
public:
    SkeletonBounds();
    ~SkeletonBounds() override;

    // Takes the world polygons of every bounding box shown by an active slot; with updateAabb
    // also their axis-aligned bounds.
    void update(Skeleton& skeleton, bool updateAabb);

    bool aabbcontainsPoint(float x, float y);
    bool aabbintersectsSegment(float x1, float y1, float x2, float y2);

    // Even-odd test.
    bool containsPoint(Polygon* polygon, float x, float y);
    // The first bounding box containing the point, or null.
    BoundingBoxAttachment* containsPoint(float x, float y);
    bool intersectsSegment(Polygon* polygon, float x1, float y1, float x2, float y2);
    // The first bounding box the segment crosses, or null.
    BoundingBoxAttachment* intersectsSegment(float x1, float y1, float x2, float y2);
    Polygon* getPolygon(BoundingBoxAttachment* attachment);

    Vector<Polygon*>& getPolygons() { return _polygons; }
    Vector<BoundingBoxAttachment*>& getBoundingBoxes() { return _boundingBoxes; }
    float getMinX() const { return _minX; }
    float getMinY() const { return _minY; }
    float getMaxX() const { return _maxX; }
    float getMaxY() const { return _maxY; }
    float getWidth() const { return _maxX - _minX; }
    float getHeight() const { return _maxY - _minY; }

private:
    Vector<Polygon*> _pool;
    Vector<Polygon*> _polygons;
    Vector<BoundingBoxAttachment*> _boundingBoxes;
    float _minX = 0, _minY = 0, _maxX = 0, _maxY = 0;
};

}  // namespace spine
