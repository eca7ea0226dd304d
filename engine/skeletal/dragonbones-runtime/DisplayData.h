#pragma once

// What a slot can show: an image, a mesh, a child armature or a bounding box; and the geometry
// records of meshes and bounding boxes.

#include <string>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/BaseObject.h"
#include "engine/skeletal/dragonbones-runtime/DragonBones.h"
#include "engine/skeletal/dragonbones-runtime/Geom.h"

namespace dragonBones {

class ActionData;
class ArmatureData;
class BoneData;
class DragonBonesData;
class SkinData;

// The bone influences of a skinned mesh or polygon: a weight record in the data's integer array.
//   int array at offset: bone count n, float offset f, n bone indices (into the armature's sorted
//     bones), then per vertex: influence count k, k indices into this record's bone list;
//   float array at f: per influence weight, x, y (the vertex in the bone's space at bind time).
class WeightData : public BaseObject {
    DRAGONBONES_POOLED_CLASS(WeightData)

public:
    unsigned count = 0;   // influences of all vertices
    unsigned offset = 0;  // of the weight record in the integer array
    std::vector<const BoneData*> bones;

protected:
    void resetForPool() override;
};

// Where a mesh's geometry lives. The mesh record in the data's integer array at offset:
//   [0] vertex count, [1] triangle count, [2] float offset (vertex x, y pairs, then u, v pairs in
//   0..1 of the region), [3] weight record offset or -1, [4...] triangle vertex indices.
class VerticesData {
public:
    bool isShared = false;      // geometry reused from another mesh
    bool inheritDeform = true;  // a shared mesh follows the deform keys of its source
    unsigned offset = 0;
    DragonBonesData* data = nullptr;
    WeightData* weight = nullptr;  // owned unless shared
    const VerticesData* source = nullptr;  // the mesh shared from

    void clear();
    // Copies the geometry reference of value (a shared mesh).
    void shareFrom(const VerticesData& value);
};

class DisplayData : public BaseObject {
public:
    DisplayType type = DisplayType::Image;
    std::string name;
    std::string path;
    Transform transform;  // relative to the slot's bone
    SkinData* parent = nullptr;

protected:
    void resetForPool() override;
};

class ImageDisplayData : public DisplayData {
    DRAGONBONES_POOLED_CLASS(ImageDisplayData)

public:
    Point pivot;  // 0..1 of the image, from its top-left corner

protected:
    void resetForPool() override;
};

class ArmatureDisplayData : public DisplayData {
    DRAGONBONES_POOLED_CLASS(ArmatureDisplayData)

public:
    bool inheritAnimation = true;
    std::vector<ActionData*> actions;  // owned; replace the child armature's default actions
    ArmatureData* armature = nullptr;  // resolved within the same data, or null

    void addAction(ActionData* value) { actions.push_back(value); }

protected:
    void resetForPool() override;
};

class MeshDisplayData : public DisplayData {
    DRAGONBONES_POOLED_CLASS(MeshDisplayData)

public:
    VerticesData vertices;

protected:
    void resetForPool() override;
};

class BoundingBoxData : public BaseObject {
public:
    BoundingBoxType type = BoundingBoxType::Rectangle;
    unsigned color = 0;
    float width = 0.0f;
    float height = 0.0f;

    // Both in the box's own space (the slot's space).
    virtual bool containsPoint(float pointX, float pointY) const = 0;
    // Intersections of the segment from start to end with the box outline: returns how many were
    // found (0, 1 or 2). startIntersection is the one nearest the start, endIntersection the one
    // nearest the end (the same point when there is one); normalAngles.x / .y are the directions
    // (radians) of the outline's outward normals there.
    virtual int intersectsSegment(float startX, float startY, float endX, float endY,
                                  Point* startIntersection = nullptr, Point* endIntersection = nullptr,
                                  Point* normalAngles = nullptr) const = 0;

protected:
    void resetForPool() override;
};

// Centred on the slot's origin.
class RectangleBoundingBoxData : public BoundingBoxData {
    DRAGONBONES_POOLED_CLASS(RectangleBoundingBoxData)

public:
    bool containsPoint(float pointX, float pointY) const override;
    int intersectsSegment(float startX, float startY, float endX, float endY, Point* startIntersection,
                          Point* endIntersection, Point* normalAngles) const override;

protected:
    void resetForPool() override;
};

// Centred on the slot's origin; width and height are the diameters.
class EllipseBoundingBoxData : public BoundingBoxData {
    DRAGONBONES_POOLED_CLASS(EllipseBoundingBoxData)

public:
    bool containsPoint(float pointX, float pointY) const override;
    int intersectsSegment(float startX, float startY, float endX, float endY, Point* startIntersection,
                          Point* endIntersection, Point* normalAngles) const override;

protected:
    void resetForPool() override;
};

class PolygonBoundingBoxData : public BoundingBoxData {
    DRAGONBONES_POOLED_CLASS(PolygonBoundingBoxData)

public:
    float x = 0.0f;  // bounds of the vertices
    float y = 0.0f;
    std::vector<float> vertices;  // x, y pairs
    unsigned offset = 0;          // of its record in the data's integer array

    void updateBounds();
    bool containsPoint(float pointX, float pointY) const override;
    int intersectsSegment(float startX, float startY, float endX, float endY, Point* startIntersection,
                          Point* endIntersection, Point* normalAngles) const override;

protected:
    void resetForPool() override;
};

class BoundingBoxDisplayData : public DisplayData {
    DRAGONBONES_POOLED_CLASS(BoundingBoxDisplayData)

public:
    BoundingBoxData* boundingBox = nullptr;  // owned

protected:
    void resetForPool() override;
};

}  // namespace dragonBones
