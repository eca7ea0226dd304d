#pragma once

// Clips the triangles of the slots drawn after a clipping attachment to its polygon, up to and
// including the attachment's end slot.

#include <cstddef>

#include "engine/skeletal/spine-runtime/Extension.h"
#include "engine/skeletal/spine-runtime/Vector.h"

namespace spine {

class ClippingAttachment;
class Slot;

class SkeletonClipping : public ExtensionAllocated {
public:
    SkeletonClipping();

    // Starts clipping with the attachment's polygon in world space (while no clipping is
    // active). Returns the number of convex pieces the polygon was cut into; a polygon with fewer
    // than three corners or no area clips everything away.
    size_t clipStart(Slot& slot, ClippingAttachment* clip);
    // Ends clipping when the slot is the clipping attachment's end slot.
    void clipEnd(Slot& slot);
    // Ends clipping.
    void clipEnd();
    bool isClipping() const { return _clipAttachment != nullptr; }

    // Clips a triangle list. Vertex i's position is vertices[i * stride], vertices[i * stride + 1]
    // and its texture coordinates uvs[i * stride], uvs[i * stride + 1]. The result replaces
    // the clipped vertices (x, y pairs), texture coordinates (u, v pairs) and triangles.
    void clipTriangles(const float* vertices, const unsigned short* triangles, size_t trianglesLength,
                       const float* uvs, size_t stride);
    void clipTriangles(Vector<float>& vertices, Vector<unsigned short>& triangles, Vector<float>& uvs,
                       size_t stride);

    Vector<float>& getClippedVertices() { return _clippedVertices; }
    Vector<unsigned short>& getClippedTriangles() { return _clippedTriangles; }
    Vector<float>& getClippedUVs() { return _clippedUVs; }

private:
    void triangulate();
    void decompose();
    bool clipTriangle(float x1, float y1, float x2, float y2, float x3, float y3, const float* clip, size_t clipLength);

    ClippingAttachment* _clipAttachment = nullptr;
    Vector<float> _clippingPolygon;
    // Convex pieces: flat (x, y) lists, counter clockwise, with their starts and lengths.
    Vector<float> _convexVertices;
    Vector<size_t> _convexStarts;
    Vector<size_t> _convexLengths;
    Vector<int> _triangles;
    Vector<int> _indices;
    Vector<int> _concave;
    Vector<float> _clipInput, _clipOutput;
    Vector<float> _clippedVertices;
    Vector<unsigned short> _clippedTriangles;
    Vector<float> _clippedUVs;
    bool _warnedFull = false;
};

}  // namespace spine
