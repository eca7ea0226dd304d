/*
 * Implements the attachment kinds a slot can show and turns each one's local data into world
 * coordinates through bones. Vertex attachments keep either unweighted x, y pairs for the slot's
 * bone or weighted data: an influence count and bone indices in _bones, and x, y, weight triples
 * in _vertices. setVertexData measures how much of that data is whole, so computeWorldVertices
 * never reads past it. computeWorldVertices uses a slot's deform values in place of the stored
 * positions when their length fits. Deform attachments and parent meshes link attachments to each
 * other, and leadsTo walks those links so setters can refuse a loop. Region attachments precompute
 * four corner offsets and UVs, and meshes map region UVs into their atlas rectangle.
 */
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/skeletal/spine-runtime/Attachment.h"
#include "engine/skeletal/spine-runtime/MathUtil.h"
#include "engine/skeletal/spine-runtime/Skeleton.h"

namespace spine {

namespace {
// Source of vertex attachment ids; fetch_add is atomic, and the constructor keeps only the low 24
// bits, so ids repeat after 16,777,216 attachments.
std::atomic<int> g_nextVertexAttachmentId{0};

// Pointers into a weighted attachment's data at the first vertex to compute, with the skeleton's
// bone array and its length.
struct WeightedInput {
    const int* influences;  // per vertex: the count, then that many bone indices
    const float* bind;      // per influence: bind x, bind y, weight
    Bone* const* bones;
    size_t boneCount;
};

// World positions of weighted vertices: the weighted sum of each influence's bind position (plus
// its deform offset) through its bone. Every vertex up to outEnd is whole in the data (counted as
// the data was set). A bone index past the skeleton's bones adds nothing: it is compared with the
// bone count only when CheckBones, that is when the skeleton has fewer bones than the data names.
template <bool Deformed, bool CheckBones>
void weightedVertices(WeightedInput in, const float* offsets, float* out, float* outEnd, size_t stride) {
    const int* influence = in.influences;
    const float* bind = in.bind;
    // add accumulates one influence into the given sums; with CheckBones false it indexes bones
    // unchecked, which the dispatcher below allows only when every named index is below the bone
    // count.
    auto add = [&](const float* at, const float* offset, int boneIndex, float& wx, float& wy) {
        if (CheckBones && static_cast<size_t>(boneIndex) >= in.boneCount) return;
        const Bone& bone = *in.bones[boneIndex];
        float vx = at[0], vy = at[1];
        if (Deformed) {
            vx += offset[0];
            vy += offset[1];
        }
        // Bind position through the bone's 2x2 world matrix plus its translation, then weighted:
        // bind (1, 0) on an identity bone at (5, 5) with weight 0.5 adds (3, 2.5).
        wx += (vx * bone.getA() + vy * bone.getB() + bone.getWorldX()) * at[2];
        wy += (vx * bone.getC() + vy * bone.getD() + bone.getWorldY()) * at[2];
    };
    // out advances one stride per vertex, while influence, bind and offsets advance by what each
    // vertex used. The three cursors stay in step only because every vertex up to outEnd is whole.
    // A vertex with zero influences is written as (0, 0).
    for (; out < outEnd; out += stride) {
        const int n = *influence++;
        // Influences are taken two at a time into two sums, which then add up.
        float wx0 = 0, wy0 = 0, wx1 = 0, wy1 = 0;
        if (n == 2) {
            // The most common count, without the loop.
            add(bind, offsets, influence[0], wx0, wy0);
            // The second influence's deform pair sits two floats after the first; without deform,
            // offsets is null and never read.
            add(bind + 3, offsets + (Deformed ? 2 : 0), influence[1], wx1, wy1);
            influence += 2;
            bind += 6;
            if (Deformed) offsets += 4;
            out[0] = wx0 + wx1;
            out[1] = wy0 + wy1;
            continue;
        }
        // Odd counts leave one influence over: with n = 3, one pass of the pair loop takes
        // influences 0 and 1 (bind moves 6), then the single step adds the third (bind moves 3).
        const int* last = influence + n;
        for (; influence + 1 < last; influence += 2, bind += 6) {
            add(bind, offsets, influence[0], wx0, wy0);
            add(bind + 3, offsets + (Deformed ? 2 : 0), influence[1], wx1, wy1);
            if (Deformed) offsets += 4;
        }
        if (influence < last) {
            add(bind, offsets, *influence, wx0, wy0);
            ++influence;
            bind += 3;
            if (Deformed) offsets += 2;
        }
        out[0] = wx0 + wx1;
        out[1] = wy0 + wy1;
    }
}

template <bool Deformed>
void weightedVertices(WeightedInput in, size_t bonesNamed, const float* offsets, float* out, float* outEnd,
                      size_t stride) {
    // _bonesNamed is one past the highest index in the data, so when the skeleton has at least
    // that many bones every index is in range and the check is compiled out.
    if (in.boneCount >= bonesNamed) weightedVertices<Deformed, false>(in, offsets, out, outEnd, stride);
    else weightedVertices<Deformed, true>(in, offsets, out, outEnd, stride);
}
}  // namespace

Attachment::Attachment(const String& name) : _name(name) {}
Attachment::~Attachment() = default;

// Depth-first walk over deform-attachment and parent-mesh links, starting at this attachment; it
// returns true when other is reached, including when other is this attachment. The seen set ends
// the walk on links that already loop.
bool Attachment::leadsTo(const Attachment* other) {
    if (!other) return false;
    std::vector<Attachment*> pending{this};
    std::unordered_set<Attachment*> seen;
    while (!pending.empty()) {
        Attachment* at = pending.back();
        pending.pop_back();
        if (at == other) return true;
        if (!seen.insert(at).second) continue;
        if (auto* vertices = dynamic_cast<VertexAttachment*>(at)) {
            // An attachment that deforms by itself has no link to follow.
            if (vertices->getDeformAttachment() != vertices) pending.push_back(vertices->getDeformAttachment());
        }
        if (at->getType() == AttachmentType_Mesh) {
            if (MeshAttachment* parent = static_cast<MeshAttachment*>(at)->getParentMesh()) pending.push_back(parent);
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Vertex attachments

VertexAttachment::VertexAttachment(const String& name)
    : Attachment(name), _deformAttachment(this), _id(g_nextVertexAttachmentId.fetch_add(1) & 0xFFFFFF) {}

// Releases the deform attachment only when it is another attachment; the default points at this
// one.
VertexAttachment::~VertexAttachment() {
    if (_deformAttachment != this) Attachment::release(_deformAttachment);
}

// Null means the attachment deforms by itself. Returns true with no change when the link is
// already the requested one. Returns false and keeps the old link when the new one leads back
// here, because that would form a loop.
bool VertexAttachment::setDeformAttachment(VertexAttachment* attachment) {
    if (!attachment) attachment = this;
    if (attachment == _deformAttachment) return true;
    if (attachment != this && attachment->leadsTo(this)) {
        logLine("attachment %s: deform attachment %s holds it: refused", getName().buffer(),
                attachment->getName().buffer());
        return false;
    }
    hold(_deformAttachment, attachment, this);
    return true;
}

// Moves both arrays in, then counts the whole vertices. Unweighted, 7 floats give 3 whole
// vertices. Weighted, bones {2, 0, 1, 1, 3} with 9 floats: the first vertex needs 2 indices and 6
// floats, the second 1 index and 3 more, so whole = 2 and named = 4.
void VertexAttachment::setVertexData(Vector<int> bones, Vector<float> vertices) {
    _bones = std::move(bones);
    _vertices = std::move(vertices);
    size_t whole = 0, named = 0;
    if (_bones.isEmpty()) {
        whole = _vertices.size() / 2;
    } else {
        // A vertex is whole when its influence count, its bone indices and its bind positions are
        // all there; the count stops at the first that is not.
        const size_t bonesSize = _bones.size(), bindSize = _vertices.size();
        size_t influences = 0;
        for (size_t i = 0; i < bonesSize; ++whole) {
            const int n = _bones[i++];
            if (n < 0 || static_cast<size_t>(n) > bonesSize - i ||
                static_cast<size_t>(n) > bindSize / 3 - influences)
                break;
            for (const size_t end = i + static_cast<size_t>(n); i < end; ++i) {
                const int index = _bones[i];
                // A negative index sets named to SIZE_MAX, which forces the checked path; there
                // the cast to size_t puts the index past the bone count, so it adds nothing.
                named = index < 0 ? SIZE_MAX : std::max(named, static_cast<size_t>(index) + 1);
            }
            influences += static_cast<size_t>(n);
        }
    }
    // Two values per whole vertex, in the same units as the world vertices length.
    _dataVerticesLength = whole * 2;
    _bonesNamed = named;
    updateCheckedLength();
}

// The size a slot's deform array must have: one x, y pair per stored value pair when unweighted,
// or one pair per influence when weighted (9 weighted floats give 6).
size_t VertexAttachment::getDeformLength() const {
    return _bones.isEmpty() ? _vertices.size() : _vertices.size() / 3 * 2;
}

void VertexAttachment::computeWorldVertices(Slot& slot, float* worldVertices) {
    // Computes every vertex the checked length allows, packed as x, y pairs from index 0.
    computeWorldVertices(slot, 0, getCheckedWorldVerticesLength(), worldVertices, 0, 2);
}

// Grows the vector before writing, so the pointer overload stays inside it: 8 values at offset 2
// with stride 4 need 2 + 4 * 4 = 18 floats.
void VertexAttachment::computeWorldVertices(Slot& slot, size_t start, size_t count, Vector<float>& worldVertices,
                                            size_t offset, size_t stride) {
    count = writtenValues(start, count);
    const size_t needed = offset + (count >> 1) * stride;
    if (worldVertices.size() < needed) worldVertices.setSize(needed, 0);
    computeWorldVertices(slot, start, count, worldVertices.buffer(), offset, stride);
}

void VertexAttachment::computeWorldVertices(Slot& slot, size_t start, size_t count, float* worldVertices,
                                            size_t offset, size_t stride) {
    // From here on, every vertex read is whole in the vertex data.
    count = writtenValues(start, count);
    // Fewer than two values is not a whole vertex.
    if (count < 2) return;
    // Output stops at offset plus one stride per vertex.
    const size_t end = offset + (count >> 1) * stride;
    Vector<float>& deform = slot.getDeform();
    // Deform values are used only when their size matches getDeformLength, so a deform array of
    // another length is ignored and the setup vertices are used.
    const bool useDeform = !deform.isEmpty() && deform.size() == getDeformLength();

    if (_bones.isEmpty()) {
        // Unweighted data is indexed directly by start, two values per vertex.
        const float* vertices = useDeform ? deform.buffer() : _vertices.buffer();
        Bone& bone = slot.getBone();
        const float x = bone.getWorldX(), y = bone.getWorldY();
        const float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
        for (size_t v = start, w = offset; w < end; v += 2, w += stride) {
            const float vx = vertices[v], vy = vertices[v + 1];
            worldVertices[w] = vx * a + vy * b + x;
            worldVertices[w + 1] = vx * c + vy * d + y;
        }
        return;
    }

    // Skip the influences of the vertices before `start`.
    size_t v = 0, skip = 0;
    // Weighted records vary in length, so reaching vertex start / 2 means walking every earlier
    // record. v counts ints in _bones (the count plus its indices), and skip counts influences,
    // which index the bind triples and deform pairs. With start 4 and counts 2 then 1, v = 5 and
    // skip = 3.
    for (size_t i = 0; i < start; i += 2) {
        const size_t n = static_cast<size_t>(_bones[v]);
        v += n + 1;
        skip += n;
    }
    Vector<Bone*>& skeletonBones = slot.getBone().getSkeleton().getBones();
    const WeightedInput input{_bones.buffer() + v, _vertices.buffer() + skip * 3, skeletonBones.buffer(),
                              skeletonBones.size()};
    if (useDeform) {
        weightedVertices<true>(input, _bonesNamed, deform.buffer() + skip * 2, worldVertices + offset,
                               worldVertices + end, stride);
    } else {
        weightedVertices<false>(input, _bonesNamed, nullptr, worldVertices + offset, worldVertices + end, stride);
    }
}

// Links other to the same deform attachment first and copies the vertex data only if that
// succeeds; copying to itself returns true and does nothing.
bool VertexAttachment::copyTo(VertexAttachment* other) {
    if (other == this) return true;
    if (!other->setDeformAttachment(_deformAttachment)) return false;
    other->copyVertexData(*this);
    return true;
}

void VertexAttachment::copyVertexData(const VertexAttachment& from) {
    _bones = from._bones;
    _vertices = from._vertices;
    _dataVerticesLength = from._dataVerticesLength;
    _bonesNamed = from._bonesNamed;
    setWorldVerticesLength(from._worldVerticesLength);  // the checked length follows
}

// ---------------------------------------------------------------------------------------------
// Region

RegionAttachment::RegionAttachment(const String& name) : Attachment(name) {
    // Four corners of x, y each, indexed by Corner, for both the offsets and the UVs.
    _offset.setSize(8, 0);
    _uvs.setSize(8, 0);
}

namespace {
// Corner k's values sit at 2k and 2k + 1.
void setCorner(Vector<float>& values, RegionAttachment::Corner corner, float x, float y) {
    values[static_cast<size_t>(corner) * 2] = x;
    values[static_cast<size_t>(corner) * 2 + 1] = y;
}
}  // namespace

void RegionAttachment::updateOffset() {
    // The packed part's edges around the centre of the original size, then turned by the rotation
    // and moved to (x, y).
    const float regionScaleX = _regionOriginalWidth != 0 ? _width / _regionOriginalWidth * _scaleX : 0;
    const float regionScaleY = _regionOriginalHeight != 0 ? _height / _regionOriginalHeight * _scaleY : 0;
    // Starts at the left edge of the full original image, centred on the origin, then moves in by
    // the region's offset.
    const float left = -_width / 2 * _scaleX + _regionOffsetX * regionScaleX;
    const float bottom = -_height / 2 * _scaleY + _regionOffsetY * regionScaleY;
    const float right = left + _regionWidth * regionScaleX;
    const float top = bottom + _regionHeight * regionScaleY;
    const float cos = MathUtil::cosDeg(_rotation), sin = MathUtil::sinDeg(_rotation);
    // Each corner is (x cos - y sin + _x, x sin + y cos + _y); the products are shared between the
    // corners.
    const float leftCos = left * cos + _x, leftSin = left * sin;
    const float bottomCos = bottom * cos + _y, bottomSin = bottom * sin;
    const float rightCos = right * cos + _x, rightSin = right * sin;
    const float topCos = top * cos + _y, topSin = top * sin;
    setCorner(_offset, BottomLeft, leftCos - bottomSin, bottomCos + leftSin);
    setCorner(_offset, UpperLeft, leftCos - topSin, topCos + leftSin);
    setCorner(_offset, UpperRight, rightCos - topSin, topCos + rightSin);
    setCorner(_offset, BottomRight, rightCos - bottomSin, bottomCos + rightSin);
}

void RegionAttachment::setUVs(float u, float v, float u2, float v2, bool rotate) {
    // Texture v grows downward: the image's top edge is at v, its bottom at v2. A rotated image
    // lies in the page turned counter clockwise, its top edge along the page rectangle's left side.
    if (rotate) {
        setCorner(_uvs, UpperLeft, u, v2);
        setCorner(_uvs, UpperRight, u, v);
        setCorner(_uvs, BottomRight, u2, v);
        setCorner(_uvs, BottomLeft, u2, v2);
    } else {
        setCorner(_uvs, BottomLeft, u, v2);
        setCorner(_uvs, UpperLeft, u, v);
        setCorner(_uvs, UpperRight, u2, v);
        setCorner(_uvs, BottomRight, u2, v2);
    }
}

// Grows the vector to fit four corners at the stride; offset 0 and stride 2 need 8 floats.
void RegionAttachment::computeWorldVertices(Bone& bone, Vector<float>& worldVertices, size_t offset,
                                            size_t stride) {
    const size_t needed = offset + 4 * stride;
    if (worldVertices.size() < needed) worldVertices.setSize(needed, 0);
    computeWorldVertices(bone, worldVertices.buffer(), offset, stride);
}

// Uses the bone passed in, not a slot's bone, and reads the offsets last stored by updateOffset.
void RegionAttachment::computeWorldVertices(Bone& bone, float* worldVertices, size_t offset, size_t stride) {
    const float x = bone.getWorldX(), y = bone.getWorldY();
    const float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
    for (size_t i = 0, w = offset; i < 8; i += 2, w += stride) {
        const float ox = _offset[i], oy = _offset[i + 1];
        worldVertices[w] = ox * a + oy * b + x;
        worldVertices[w + 1] = ox * c + oy * d + y;
    }
}

// Copies share the renderer object with the original: the last of them to go disposes of it.
Attachment* RegionAttachment::copy() {
    auto* copy = new RegionAttachment(getName());
    copy->shareRendererObject(*this);
    copy->_x = _x;
    copy->_y = _y;
    copy->_rotation = _rotation;
    copy->_scaleX = _scaleX;
    copy->_scaleY = _scaleY;
    copy->_width = _width;
    copy->_height = _height;
    copy->_regionOffsetX = _regionOffsetX;
    copy->_regionOffsetY = _regionOffsetY;
    copy->_regionWidth = _regionWidth;
    copy->_regionHeight = _regionHeight;
    copy->_regionOriginalWidth = _regionOriginalWidth;
    copy->_regionOriginalHeight = _regionOriginalHeight;
    copy->_offset = _offset;
    copy->_uvs = _uvs;
    copy->_path = _path;
    copy->_color = _color;
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Mesh

MeshAttachment::MeshAttachment(const String& name) : VertexAttachment(name) {}

// Releases the parent mesh linked by setParentMesh.
MeshAttachment::~MeshAttachment() {
    if (_parentMesh) Attachment::release(_parentMesh);
}

void MeshAttachment::updateUVs() {
    // UVs come in u, v pairs, so an odd trailing value is dropped.
    const size_t n = _regionUVs.size() & ~static_cast<size_t>(1);
    _uvs.setSize(n, 0);
    const float width = _regionU2 - _regionU, height = _regionV2 - _regionV;
    // Region UVs run over the image (v down); a rotated image lies in its page rectangle turned
    // counter clockwise, so the image's u runs up the page rectangle and its v runs right.
    if (_regionRotate) {
        for (size_t i = 0; i < n; i += 2) {
            // Rotated case: with a region spanning u 0..0.5 and v 0..0.25, region UV (0.2, 0.6)
            // gives u = 0.6 * 0.5 = 0.3 and v = (1 - 0.2) * 0.25 = 0.2.
            _uvs[i] = _regionU + _regionUVs[i + 1] * width;
            _uvs[i + 1] = _regionV + (1 - _regionUVs[i]) * height;
        }
    } else {
        for (size_t i = 0; i < n; i += 2) {
            _uvs[i] = _regionU + _regionUVs[i] * width;
            _uvs[i + 1] = _regionV + _regionUVs[i + 1] * height;
        }
    }
}

// Refuses a parent that is this mesh or leads back to it. With a parent, the mesh takes the
// parent's vertex data, region UVs, triangles, hull, edges and size. With null, it only drops the
// link and keeps its current data.
bool MeshAttachment::setParentMesh(MeshAttachment* parentMesh) {
    if (parentMesh != _parentMesh) {
        if (parentMesh && parentMesh->leadsTo(this)) {
            logLine("mesh %s: parent mesh %s is this mesh or holds it: refused", getName().buffer(),
                    parentMesh->getName().buffer());
            return false;
        }
        hold(_parentMesh, parentMesh);
    }
    if (!parentMesh) return true;
    copyVertexData(*parentMesh);
    _regionUVs = parentMesh->_regionUVs;
    _triangles = parentMesh->_triangles;
    _hullLength = parentMesh->_hullLength;
    _edges = parentMesh->_edges;
    _width = parentMesh->_width;
    _height = parentMesh->_height;
    return true;
}

static void copyRegion(const MeshAttachment& from, MeshAttachment& to) {
    to.setRegionU(from.getRegionU());
    to.setRegionV(from.getRegionV());
    to.setRegionU2(from.getRegionU2());
    to.setRegionV2(from.getRegionV2());
    to.setRegionRotate(from.getRegionRotate());
    to.setRegionDegrees(from.getRegionDegrees());
    to.setRegionOffsetX(from.getRegionOffsetX());
    to.setRegionOffsetY(from.getRegionOffsetY());
    to.setRegionWidth(from.getRegionWidth());
    to.setRegionHeight(from.getRegionHeight());
    to.setRegionOriginalWidth(from.getRegionOriginalWidth());
    to.setRegionOriginalHeight(from.getRegionOriginalHeight());
}

// Copies and linked meshes share the renderer object with the original: the last of them to go
// disposes of it. A new mesh holds nothing, so linking it to anything forms no loop.
MeshAttachment* MeshAttachment::newLinkedMesh() {
    auto* copy = new MeshAttachment(getName());
    copy->shareRendererObject(*this);
    copyRegion(*this, *copy);
    copy->_path = _path;
    copy->_color = _color;
    copy->setDeformAttachment(getDeformAttachment());
    // Links to this mesh's own parent when it has one, so a copy of a linked mesh shares that
    // parent instead of linking through this mesh.
    copy->setParentMesh(_parentMesh ? _parentMesh : this);
    // Rebuilt from the region values copied above and the region UVs just taken from the parent.
    copy->updateUVs();
    return copy;
}

Attachment* MeshAttachment::copy() {
    // A linked mesh is copied as another link to the same parent.
    if (_parentMesh) return newLinkedMesh();
    auto* copy = new MeshAttachment(getName());
    copy->shareRendererObject(*this);
    copyRegion(*this, *copy);
    copy->_path = _path;
    copy->_color = _color;
    // Links the copy to the same deform attachment and copies its bones and vertices.
    copyTo(copy);
    copy->_regionUVs = _regionUVs;
    copy->_uvs = _uvs;
    copy->_triangles = _triangles;
    copy->_hullLength = _hullLength;
    copy->_edges = _edges;
    copy->_width = _width;
    copy->_height = _height;
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Bounding box, clipping, path, point

BoundingBoxAttachment::BoundingBoxAttachment(const String& name) : VertexAttachment(name) {}

Attachment* BoundingBoxAttachment::copy() {
    auto* copy = new BoundingBoxAttachment(getName());
    copyTo(copy);
    copy->_color = _color;
    return copy;
}

ClippingAttachment::ClippingAttachment(const String& name) : VertexAttachment(name) {}

Attachment* ClippingAttachment::copy() {
    auto* copy = new ClippingAttachment(getName());
    copyTo(copy);
    // The copy clips up to the same end slot.
    copy->_endSlot = _endSlot;
    copy->_color = _color;
    return copy;
}

PathAttachment::PathAttachment(const String& name) : VertexAttachment(name) {}

Attachment* PathAttachment::copy() {
    auto* copy = new PathAttachment(getName());
    copyTo(copy);
    copy->_lengths = _lengths;
    copy->_closed = _closed;
    copy->_constantSpeed = _constantSpeed;
    copy->_color = _color;
    return copy;
}

PointAttachment::PointAttachment(const String& name) : Attachment(name) {}

Attachment* PointAttachment::copy() {
    auto* copy = new PointAttachment(getName());
    copy->_x = _x;
    copy->_y = _y;
    copy->_rotation = _rotation;
    copy->_color = _color;
    return copy;
}

// The point's local (x, y) through the bone's world transform.
void PointAttachment::computeWorldPosition(Bone& bone, float& ox, float& oy) {
    ox = _x * bone.getA() + _y * bone.getB() + bone.getWorldX();
    oy = _x * bone.getC() + _y * bone.getD() + bone.getWorldY();
}

// Turns the unit vector at _rotation through the bone's 2x2 matrix and takes its angle, so the
// bone's rotation, scale and reflection all count: rotation 0 on a bone with a = -1, c = 0 gives
// 180 degrees.
float PointAttachment::computeWorldRotation(Bone& bone) {
    const float cos = MathUtil::cosDeg(_rotation), sin = MathUtil::sinDeg(_rotation);
    const float x = cos * bone.getA() + sin * bone.getB();
    const float y = cos * bone.getC() + sin * bone.getD();
    return MathUtil::atan2Deg(y, x);
}

}  // namespace spine
