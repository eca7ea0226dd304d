/*
 * Clips triangle meshes against the polygon of a clipping attachment. clipStart computes that
 * polygon in world space, orders it counter clockwise, ear clips it into triangles and merges them
 * into convex pieces, stored flat in _convexVertices with a float start and length per piece.
 * clipTriangles cuts each input triangle by every piece and appends the results, with interpolated
 * texture coordinates, as 16-bit indexed triangles. Only one clip is active at a time: clipStart
 * does nothing while one is set, and clipEnd releases it. triangulate and decompose share _indices
 * as scratch, so they must run in that order.
 */
#include "engine/skeletal/spine-runtime/SkeletonClipping.h"

#include <algorithm>
#include <cmath>

#include "engine/skeletal/spine-runtime/Attachment.h"
#include "engine/skeletal/spine-runtime/Skeleton.h"

namespace spine {

namespace {

// Twice the signed area of (a, b, c): positive when counter clockwise (y up).
float cross(float ax, float ay, float bx, float by, float cx, float cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

float signedArea(const float* xy, size_t count) {
    float area = 0;
    // Shoelace sum with j trailing i to close the loop. For the unit square listed counter
    // clockwise it gives 2, halved to 1.
    for (size_t i = 0, j = count - 1; i < count; j = i++) area += xy[j * 2] * xy[i * 2 + 1] - xy[i * 2] * xy[j * 2 + 1];
    return area / 2;
}

// Output vertex indices are 16-bit.
constexpr size_t kMaxClippedVertices = 65535;

}  // namespace

SkeletonClipping::SkeletonClipping() = default;

size_t SkeletonClipping::clipStart(Slot& slot, ClippingAttachment* clip) {
    // While a clip is active, or for a null clip, nothing changes and no pieces are reported.
    if (_clipAttachment || !clip) return 0;
    _clipAttachment = clip;
    _convexVertices.clear();
    _convexStarts.clear();
    _convexLengths.clear();
    const size_t n = clip->getCheckedWorldVerticesLength();
    // Fewer than 6 floats is fewer than three corners. The attachment stays set with no pieces, so
    // clipTriangles outputs nothing until clipEnd.
    if (n < 6) return 0;
    _clippingPolygon.setSize(n, 0);
    clip->computeWorldVertices(slot, 0, n, _clippingPolygon.buffer(), 0, 2);
    const size_t count = n / 2;
    const float area = signedArea(_clippingPolygon.buffer(), count);
    // The negated comparison also rejects a NaN area.
    if (!(std::fabs(area) > 1e-6f)) return 0;
    if (area < 0) {
        // Counter clockwise from here on.
        float* xy = _clippingPolygon.buffer();
        // Swapping corner pairs from both ends reverses the winding.
        for (size_t i = 0, j = count - 1; i < j; ++i, --j) {
            std::swap(xy[i * 2], xy[j * 2]);
            std::swap(xy[i * 2 + 1], xy[j * 2 + 1]);
        }
    }
    triangulate();
    decompose();
    // The number of convex pieces is returned.
    return _convexStarts.size();
}

void SkeletonClipping::clipEnd(Slot& slot) {
    // Clipping ends only at the slot the attachment names as its end.
    if (_clipAttachment && _clipAttachment->getEndSlot() == &slot.getData()) clipEnd();
}

void SkeletonClipping::clipEnd() {
    if (!_clipAttachment) return;
    _clipAttachment = nullptr;
    _convexVertices.clear();
    _convexStarts.clear();
    _convexLengths.clear();
    _clippingPolygon.clear();
    _clippedVertices.clear();
    _clippedUVs.clear();
    _clippedTriangles.clear();
}

// Ear clipping of the counter clockwise polygon into _triangles (vertex indices). A polygon
// that is not simple still ends in triangles: when no ear is found, the first corner is cut.
void SkeletonClipping::triangulate() {
    const float* xy = _clippingPolygon.buffer();
    const size_t count = _clippingPolygon.size() / 2;
    _triangles.clear();
    _indices.clear();
    // _indices lists the corners still uncut, by their index in _clippingPolygon.
    for (size_t i = 0; i < count; ++i) _indices.add(static_cast<int>(i));
    _concave.setSize(count, 0);
    // In a counter clockwise polygon, a right turn (negative cross) marks a reflex corner.
    // Collinear corners count as convex.
    auto isConcave = [xy](int prev, int at, int next) {
        return cross(xy[prev * 2], xy[prev * 2 + 1], xy[at * 2], xy[at * 2 + 1], xy[next * 2], xy[next * 2 + 1]) < 0;
    };
    auto refresh = [&](size_t i) {
        const size_t n = _indices.size();
        // _concave stays parallel to _indices, and neighbours wrap around.
        _concave[i] = isConcave(_indices[(i + n - 1) % n], _indices[i], _indices[(i + 1) % n]);
    };
    for (size_t i = 0; i < count; ++i) refresh(i);

    size_t start = 0;
    while (_indices.size() > 3) {
        const size_t n = _indices.size();
        size_t ear = n;
        for (size_t k = 0; k < n && ear == n; ++k) {
            const size_t i = (start + k) % n;
            // A reflex corner cannot be an ear.
            if (_concave[i]) continue;
            const int p = _indices[(i + n - 1) % n], c = _indices[i], q = _indices[(i + 1) % n];
            bool empty = true;
            for (size_t j = 0; j < n && empty; ++j) {
                // Only reflex corners are tested against the candidate ear, skipping the ear's own
                // three corners.
                if (!_concave[j]) continue;
                const int v = _indices[j];
                if (v == p || v == c || v == q) continue;
                const float vx = xy[v * 2], vy = xy[v * 2 + 1];
                // All three crosses at least zero means the corner lies inside or on the counter
                // clockwise triangle, so the ear is rejected.
                if (cross(xy[p * 2], xy[p * 2 + 1], xy[c * 2], xy[c * 2 + 1], vx, vy) >= 0 &&
                    cross(xy[c * 2], xy[c * 2 + 1], xy[q * 2], xy[q * 2 + 1], vx, vy) >= 0 &&
                    cross(xy[q * 2], xy[q * 2 + 1], xy[p * 2], xy[p * 2 + 1], vx, vy) >= 0) {
                    empty = false;
                }
            }
            if (empty) ear = i;
        }
        // With no valid ear, the corner at start is cut anyway, so the loop always shrinks.
        if (ear == n) ear = start % n;
        _triangles.add(_indices[(ear + n - 1) % n]);
        _triangles.add(_indices[ear]);
        _triangles.add(_indices[(ear + 1) % n]);
        // After removal only the two neighbours change convexity. For n = 5 and ear = 4, m is 4,
        // prev is 3 and next is 0.
        _indices.removeAt(ear);
        _concave.removeAt(ear);
        const size_t m = _indices.size();
        const size_t prev = (ear + m - 1) % m, next = ear % m;
        refresh(prev);
        refresh(next);
        start = prev;  // ears tend to follow each other
    }
    // clipStart ensures at least three corners, so this adds the final triangle.
    if (_indices.size() == 3) {
        _triangles.add(_indices[0]);
        _triangles.add(_indices[1]);
        _triangles.add(_indices[2]);
    }
}

// Merges the triangles, in the order ear clipping made them, into convex pieces: a triangle
// joins the current piece when it shares one of the piece's edges and the piece stays convex
// with the triangle's third corner between that edge's ends.
void SkeletonClipping::decompose() {
    const float* xy = _clippingPolygon.buffer();
    // _indices is reused to hold the current piece's corners now that triangulation is done.
    Vector<int>& piece = _indices;
    piece.clear();
    auto emit = [&]() {
        if (piece.size() < 3) return;
        const size_t start = _convexVertices.size();
        for (int v : piece) {
            _convexVertices.add(xy[v * 2]);
            _convexVertices.add(xy[v * 2 + 1]);
        }
        // Pieces without positive area are dropped, and setSize trims their coordinates back off.
        if (!(signedArea(_convexVertices.buffer() + start, piece.size()) > 1e-6f)) {
            _convexVertices.setSize(start);
            return;
        }
        _convexStarts.add(start);
        // Lengths are in floats, two per corner.
        _convexLengths.add(piece.size() * 2);
    };
    auto turnsLeft = [xy](int a, int b, int c) {
        return cross(xy[a * 2], xy[a * 2 + 1], xy[b * 2], xy[b * 2 + 1], xy[c * 2], xy[c * 2 + 1]) >= 0;
    };
    // Tries to put corner w between the piece's consecutive corners at i and i + 1.
    auto tryInsert = [&](size_t i, int w) {
        const size_t n = piece.size();
        const int u = piece[i], v = piece[(i + 1) % n];
        const int beforeU = piece[(i + n - 1) % n], afterV = piece[(i + 2) % n];
        // Left turns at u and at v keep the piece convex around w. The turn at w is already left
        // because the triangle is counter clockwise.
        if (!turnsLeft(beforeU, u, w) || !turnsLeft(w, v, afterV)) return false;
        // The piece grows by one and shifts right to open slot i + 1; [a, b, c] with i = 0 becomes
        // [a, w, b, c].
        piece.add(0);
        for (size_t k = n; k > i + 1; --k) piece[k] = piece[k - 1];
        piece[i + 1] = w;
        return true;
    };
    for (size_t t = 0; t + 2 < _triangles.size(); t += 3) {
        const int corners[3] = {_triangles[t], _triangles[t + 1], _triangles[t + 2]};
        bool merged = false;
        for (size_t i = 0; i < piece.size() && !merged; ++i) {
            const int u = piece[i], v = piece[(i + 1) % piece.size()];
            // Both are counter clockwise, so a shared edge runs the other way in the triangle.
            for (int e = 0; e < 3 && !merged; ++e) {
                // The triangle edge v to u matches the piece edge u to v.
                if (corners[e] == v && corners[(e + 1) % 3] == u) merged = tryInsert(i, corners[(e + 2) % 3]);
            }
        }
        if (merged) continue;
        // A triangle that cannot merge closes the current piece and starts a new one.
        emit();
        piece.clear();
        piece.add(corners[0]);
        piece.add(corners[1]);
        piece.add(corners[2]);
    }
    // The last piece still has to be flushed.
    emit();
    piece.clear();
}

void SkeletonClipping::clipTriangles(Vector<float>& vertices, Vector<unsigned short>& triangles, Vector<float>& uvs,
                                     size_t stride) {
    // Vertices and texture coordinates are read with the same stride and offsets.
    clipTriangles(vertices.buffer(), triangles.buffer(), triangles.size(), uvs.buffer(), stride);
}

void SkeletonClipping::clipTriangles(const float* vertices, const unsigned short* triangles, size_t trianglesLength,
                                     const float* uvs, size_t stride) {
    _clippedVertices.clear();
    _clippedUVs.clear();
    _clippedTriangles.clear();
    // Outputs are cleared first, so null input yields empty results.
    if (!vertices || !triangles || !uvs) return;
    for (size_t t = 0; t + 2 < trianglesLength; t += 3) {
        // Index times stride gives the float offset of x, with y at the next float.
        const size_t i1 = triangles[t] * stride, i2 = triangles[t + 1] * stride, i3 = triangles[t + 2] * stride;
        const float x1 = vertices[i1], y1 = vertices[i1 + 1], u1 = uvs[i1], v1 = uvs[i1 + 1];
        const float x2 = vertices[i2], y2 = vertices[i2 + 1], u2 = uvs[i2], v2 = uvs[i2 + 1];
        const float x3 = vertices[i3], y3 = vertices[i3 + 1], u3 = uvs[i3], v3 = uvs[i3 + 1];
        // Texture coordinates of new corners come from their barycentric weights in the
        // original triangle; a triangle without area shows nothing.
        const float d = (y2 - y3) * (x1 - x3) + (x3 - x2) * (y1 - y3);
        // The negated test also skips NaN.
        if (!(std::fabs(d) > 1e-12f)) continue;
        const float invD = 1 / d;
        for (size_t p = 0; p < _convexStarts.size(); ++p) {
            if (!clipTriangle(x1, y1, x2, y2, x3, y3, _convexVertices.buffer() + _convexStarts[p], _convexLengths[p])) {
                continue;
            }
            const size_t corners = _clipOutput.size() / 2;
            const size_t base = _clippedVertices.size() / 2;
            // Indices must fit 16 bits. On overflow, all remaining triangles are dropped, and the
            // warning is logged only while _warnedFull is unset.
            if (base + corners > kMaxClippedVertices) {
                if (!_warnedFull) {
                    logLine("clipping: more than %zu clipped vertices, the rest is dropped", kMaxClippedVertices);
                    _warnedFull = true;
                }
                return;
            }
            for (size_t c = 0; c < corners; ++c) {
                const float x = _clipOutput[c * 2], y = _clipOutput[c * 2 + 1];
                // a and b are barycentric weights and g is the remainder. A corner equal to (x1,
                // y1) gives a = 1 and b = 0, so it takes u1, v1.
                const float a = ((y2 - y3) * (x - x3) + (x3 - x2) * (y - y3)) * invD;
                const float b = ((y3 - y1) * (x - x3) + (x1 - x3) * (y - y3)) * invD;
                const float g = 1 - a - b;
                _clippedVertices.add(x);
                _clippedVertices.add(y);
                _clippedUVs.add(u1 * a + u2 * b + u3 * g);
                _clippedUVs.add(v1 * a + v2 * b + v3 * g);
            }
            // Each convex result is fanned from its first corner: k corners give k - 2 triangles.
            for (size_t c = 1; c + 1 < corners; ++c) {
                _clippedTriangles.add(static_cast<unsigned short>(base));
                _clippedTriangles.add(static_cast<unsigned short>(base + c));
                _clippedTriangles.add(static_cast<unsigned short>(base + c + 1));
            }
        }
    }
}

// Sutherland-Hodgman: the triangle cut by each edge of a convex counter clockwise polygon.
// The result (corners in the triangle's own winding) is in _clipOutput; false when nothing with
// three corners is left.
bool SkeletonClipping::clipTriangle(float x1, float y1, float x2, float y2, float x3, float y3, const float* clip,
                                    size_t clipLength) {
    // Two buffers alternate roles on each clip edge.
    Vector<float>* input = &_clipInput;
    Vector<float>* output = &_clipOutput;
    input->clear();
    input->add(x1);
    input->add(y1);
    input->add(x2);
    input->add(y2);
    input->add(x3);
    input->add(y3);
    const size_t edges = clipLength / 2;
    for (size_t e = 0; e < edges; ++e) {
        const float ex1 = clip[e * 2], ey1 = clip[e * 2 + 1];
        // The modulo closes the clip polygon with its last edge.
        const size_t next = (e + 1) % edges;
        const float ex2 = clip[next * 2], ey2 = clip[next * 2 + 1];
        output->clear();
        const size_t n = input->size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const float ax = (*input)[i * 2], ay = (*input)[i * 2 + 1];
            const size_t j = (i + 1) % n;
            const float bx = (*input)[j * 2], by = (*input)[j * 2 + 1];
            const float sideA = cross(ex1, ey1, ex2, ey2, ax, ay), sideB = cross(ex1, ey1, ex2, ey2, bx, by);
            // Points on or left of a counter clockwise edge are kept.
            const bool inA = sideA >= 0, inB = sideB >= 0;
            if (inA) {
                output->add(ax);
                output->add(ay);
            }
            if (inA != inB) {
                // s is where the side value crosses zero; sideA 2 and sideB -1 give s = 2/3.
                const float s = sideA / (sideA - sideB);
                output->add(ax + (bx - ax) * s);
                output->add(ay + (by - ay) * s);
            }
        }
        // After the swap, input holds this edge's result for the next edge.
        std::swap(input, output);
        // Fewer than 6 floats means under three corners are left.
        if (input->size() < 6) return false;
    }
    // The result may sit in _clipInput depending on the number of swaps, so it is copied into
    // _clipOutput.
    if (input != &_clipOutput) {
        _clipOutput.clear();
        _clipOutput.addAll(*input);
    }
    return true;
}

}  // namespace spine
