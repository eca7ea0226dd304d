#pragma once

// Attachments: what a slot shows (region, mesh) or holds (bounding box, path, point, clipping).

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/skeletal/spine-runtime/Color.h"
#include "engine/skeletal/spine-runtime/Extension.h"
#include "engine/skeletal/spine-runtime/RendererObjectHolder.h"
#include "engine/skeletal/spine-runtime/SpineString.h"
#include "engine/skeletal/spine-runtime/Vector.h"

namespace spine {

class Bone;
class Slot;
class SlotData;

enum AttachmentType {
    AttachmentType_Region,
    AttachmentType_Boundingbox,
    AttachmentType_Mesh,
    AttachmentType_Linkedmesh,
    AttachmentType_Path,
    AttachmentType_Point,
    AttachmentType_Clipping
};

// Attachments are shared by reference count: a skin references each attachment it holds, a slot
// the one it shows, a linked mesh its parent mesh, a vertex attachment its deform attachment (when
// not itself) and a deform timeline its attachment; the last to drop its reference deletes it.
// Those holds never form a loop: a link that would lead back to the attachment is refused.
class Attachment : public ExtensionAllocated {
public:
    explicit Attachment(const String& name);
    ~Attachment() override;
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    const String& getName() const { return _name; }
    // The kind of attachment (a linked mesh is a mesh).
    virtual AttachmentType getType() const = 0;
    // A new attachment with the same values, not referenced by anything.
    virtual Attachment* copy() = 0;

    int getRefCount() const { return _refCount; }
    void reference() { ++_refCount; }
    void dereference() {
        if (_refCount > 0) --_refCount;
    }
    // Drops a reference; the last one deletes the attachment.
    static void release(Attachment* attachment) {
        attachment->dereference();
        if (attachment->getRefCount() == 0) delete attachment;
    }
    // Points `field` at `attachment` (may be null), holding it, and lets go of what the field held
    // before: how every field that names an attachment changes. `unheld` (an attachment naming
    // itself) is named without a hold.
    template <typename T>
    static void hold(T*& field, T* attachment, const Attachment* unheld = nullptr) {
        if (attachment && attachment != unheld) attachment->reference();
        T* previous = field;
        field = attachment;
        if (previous && previous != unheld) release(previous);
    }

    // Whether `other` is this attachment or one it holds, directly or through the attachments
    // those hold (parent meshes, deform attachments).
    bool leadsTo(const Attachment* other);

private:
    String _name;
    int _refCount = 0;
};

// An attachment with vertices, plain or weighted by bones.
//
// Plain: vertices holds x, y per vertex in the slot bone's space and bones is empty. Weighted:
// bones holds, per vertex, the influence count n followed by n bone indices; vertices holds, per
// influence, the bind position x, y in that bone's space and the weight.
class VertexAttachment : public Attachment {
public:
    explicit VertexAttachment(const String& name);
    ~VertexAttachment() override;

    // Writes the world positions of `count` values (count / 2 vertices) starting at vertex value
    // `start`, to worldVertices[offset], one vertex every `stride` floats. Uses the slot's deform
    // when it matches this attachment. Values beyond the checked world vertices length (the vertex
    // data) are not written, and the vector form grows the vector for the values written only.
    void computeWorldVertices(Slot& slot, size_t start, size_t count, float* worldVertices, size_t offset,
                              size_t stride = 2);
    void computeWorldVertices(Slot& slot, size_t start, size_t count, Vector<float>& worldVertices,
                              size_t offset, size_t stride = 2);
    // All world vertices, packed (stride 2): getCheckedWorldVerticesLength values.
    void computeWorldVertices(Slot& slot, float* worldVertices);

    const Vector<int>& getBones() const { return _bones; }
    const Vector<float>& getVertices() const { return _vertices; }
    // Gives the attachment its vertex data: plain (bones empty) or weighted. What the data holds is
    // counted here, once, for every later check of a length or a bone index against it.
    void setVertexData(Vector<int> bones, Vector<float> vertices);
    // The number of world vertex values (2 per vertex) as it was set. Nothing checks it against the
    // vertex data: readers size what they write by getCheckedWorldVerticesLength.
    size_t getWorldVerticesLength() const { return _worldVerticesLength; }
    void setWorldVerticesLength(size_t length) {
        _worldVerticesLength = length;
        updateCheckedLength();
    }
    // The world vertices length as far as the vertex data holds it (whole vertices only): the most
    // values computeWorldVertices writes from the first vertex on.
    size_t getCheckedWorldVerticesLength() const { return _checkedWorldVerticesLength; }
    // The attachment whose deform keys apply to this one (itself, or a linked mesh's parent),
    // held while named. Null names this one. One that holds this attachment (directly or through
    // others) is refused with a log line: false, nothing changed.
    VertexAttachment* getDeformAttachment() { return _deformAttachment; }
    bool setDeformAttachment(VertexAttachment* attachment);
    // A number unique to this attachment among all vertex attachments of the process.
    int getId() const { return _id; }

    // Copies bones, vertices, the world vertices length and the deform attachment. False (nothing
    // copied, logged) when the deform attachment holds the other one.
    bool copyTo(VertexAttachment* other);

    // The number of vertex values (2 per vertex) the vertex data really holds: of a weighted
    // attachment, the vertices whose influences and bind positions are there whole.
    size_t getDataVerticesLength() const { return _dataVerticesLength; }
    // The number of deform values a slot needs for this attachment: the vertex values when plain,
    // 2 per influence when weighted.
    size_t getDeformLength() const;

protected:
    // Takes the other attachment's vertex data and world vertices length, with what was counted of them.
    void copyVertexData(const VertexAttachment& from);

private:
    // How many of `count` values from vertex value `start` computeWorldVertices writes.
    size_t writtenValues(size_t start, size_t count) const {
        return start < _checkedWorldVerticesLength ? std::min(count, _checkedWorldVerticesLength - start) : 0;
    }
    void updateCheckedLength() {
        _checkedWorldVerticesLength = std::min(_worldVerticesLength, _dataVerticesLength) & ~static_cast<size_t>(1);
    }

    Vector<int> _bones;
    Vector<float> _vertices;
    size_t _worldVerticesLength = 0;
    // Counted by setVertexData; the checked length follows either length as it is set.
    size_t _dataVerticesLength = 0;
    size_t _checkedWorldVerticesLength = 0;
    // Of a weighted attachment: the bones a skeleton needs for every bone index of the whole
    // vertices' influences to name one of them (SIZE_MAX when one is negative).
    size_t _bonesNamed = 0;
    VertexAttachment* _deformAttachment;
    int _id;
};

// A textured rectangle: the original image size centred on (x, y) in the slot bone's space,
// rotated and scaled; the packed part of the image sits at its offset inside the original size.
class RegionAttachment : public Attachment, public RendererObjectHolder {
public:
    // Corner order of offsets, UVs and world vertices (an x, y pair each).
    enum Corner { BottomLeft = 0, UpperLeft = 1, UpperRight = 2, BottomRight = 3 };

    explicit RegionAttachment(const String& name);

    AttachmentType getType() const override { return AttachmentType_Region; }
    Attachment* copy() override;

    // Recomputes the four corners from the placement and region values.
    void updateOffset();
    // Sets the texture coordinates of the four corners. A rotated region is stored in its page
    // turned 90 degrees counter clockwise.
    void setUVs(float u, float v, float u2, float v2, bool rotate);
    // Writes the four corners in world space (8 values with the stride).
    void computeWorldVertices(Bone& bone, float* worldVertices, size_t offset, size_t stride = 2);
    void computeWorldVertices(Bone& bone, Vector<float>& worldVertices, size_t offset, size_t stride = 2);

    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getRotation() const { return _rotation; }
    void setRotation(float v) { _rotation = v; }
    float getScaleX() const { return _scaleX; }
    void setScaleX(float v) { _scaleX = v; }
    float getScaleY() const { return _scaleY; }
    void setScaleY(float v) { _scaleY = v; }
    float getWidth() const { return _width; }
    void setWidth(float v) { _width = v; }
    float getHeight() const { return _height; }
    void setHeight(float v) { _height = v; }
    Color& getColor() { return _color; }
    const String& getPath() const { return _path; }
    void setPath(const String& path) { _path = path; }

    float getRegionOffsetX() const { return _regionOffsetX; }
    void setRegionOffsetX(float v) { _regionOffsetX = v; }
    float getRegionOffsetY() const { return _regionOffsetY; }
    void setRegionOffsetY(float v) { _regionOffsetY = v; }
    float getRegionWidth() const { return _regionWidth; }
    void setRegionWidth(float v) { _regionWidth = v; }
    float getRegionHeight() const { return _regionHeight; }
    void setRegionHeight(float v) { _regionHeight = v; }
    float getRegionOriginalWidth() const { return _regionOriginalWidth; }
    void setRegionOriginalWidth(float v) { _regionOriginalWidth = v; }
    float getRegionOriginalHeight() const { return _regionOriginalHeight; }
    void setRegionOriginalHeight(float v) { _regionOriginalHeight = v; }

    Vector<float>& getOffset() { return _offset; }
    Vector<float>& getUVs() { return _uvs; }

private:
    float _x = 0, _y = 0, _rotation = 0, _scaleX = 1, _scaleY = 1, _width = 0, _height = 0;
    float _regionOffsetX = 0, _regionOffsetY = 0, _regionWidth = 0, _regionHeight = 0;
    float _regionOriginalWidth = 0, _regionOriginalHeight = 0;
    Vector<float> _offset;
    Vector<float> _uvs;
    String _path;
    Color _color;
};

// A textured triangle mesh. A linked mesh shares the vertices, UVs, triangles and hull of its
// parent mesh and has its own image.
class MeshAttachment : public VertexAttachment, public RendererObjectHolder {
public:
    explicit MeshAttachment(const String& name);
    ~MeshAttachment() override;

    AttachmentType getType() const override { return AttachmentType_Mesh; }
    Attachment* copy() override;

    // Computes the texture coordinates in the page from the region UVs (0..1 inside the region).
    void updateUVs();

    // Takes the parent's shared data (vertices, region UVs, triangles, hull, edges, size) and
    // holds the parent while it is named. A parent that is this mesh or holds it (directly or
    // through others) is refused with a log line: false, nothing changed.
    bool setParentMesh(MeshAttachment* parentMesh);
    MeshAttachment* getParentMesh() { return _parentMesh; }
    // A new mesh linked to this one's parent (or to this one) with this one's region, not
    // referenced by anything.
    MeshAttachment* newLinkedMesh();

    int getHullLength() const { return _hullLength; }
    void setHullLength(int v) { _hullLength = v; }
    Vector<float>& getRegionUVs() { return _regionUVs; }
    Vector<float>& getUVs() { return _uvs; }
    Vector<unsigned short>& getTriangles() { return _triangles; }
    Vector<unsigned short>& getEdges() { return _edges; }
    Color& getColor() { return _color; }
    const String& getPath() const { return _path; }
    void setPath(const String& path) { _path = path; }
    float getWidth() const { return _width; }
    void setWidth(float v) { _width = v; }
    float getHeight() const { return _height; }
    void setHeight(float v) { _height = v; }

    float getRegionU() const { return _regionU; }
    void setRegionU(float v) { _regionU = v; }
    float getRegionV() const { return _regionV; }
    void setRegionV(float v) { _regionV = v; }
    float getRegionU2() const { return _regionU2; }
    void setRegionU2(float v) { _regionU2 = v; }
    float getRegionV2() const { return _regionV2; }
    void setRegionV2(float v) { _regionV2 = v; }
    bool getRegionRotate() const { return _regionRotate; }
    void setRegionRotate(bool v) { _regionRotate = v; }
    int getRegionDegrees() const { return _regionDegrees; }
    void setRegionDegrees(int v) { _regionDegrees = v; }
    float getRegionOffsetX() const { return _regionOffsetX; }
    void setRegionOffsetX(float v) { _regionOffsetX = v; }
    float getRegionOffsetY() const { return _regionOffsetY; }
    void setRegionOffsetY(float v) { _regionOffsetY = v; }
    float getRegionWidth() const { return _regionWidth; }
    void setRegionWidth(float v) { _regionWidth = v; }
    float getRegionHeight() const { return _regionHeight; }
    void setRegionHeight(float v) { _regionHeight = v; }
    float getRegionOriginalWidth() const { return _regionOriginalWidth; }
    void setRegionOriginalWidth(float v) { _regionOriginalWidth = v; }
    float getRegionOriginalHeight() const { return _regionOriginalHeight; }
    void setRegionOriginalHeight(float v) { _regionOriginalHeight = v; }

private:
    MeshAttachment* _parentMesh = nullptr;
    Vector<float> _regionUVs;
    Vector<float> _uvs;
    Vector<unsigned short> _triangles;
    Vector<unsigned short> _edges;
    int _hullLength = 0;
    String _path;
    Color _color;
    float _width = 0, _height = 0;
    float _regionU = 0, _regionV = 0, _regionU2 = 0, _regionV2 = 0;
    bool _regionRotate = false;
    int _regionDegrees = 0;
    float _regionOffsetX = 0, _regionOffsetY = 0, _regionWidth = 0, _regionHeight = 0;
    float _regionOriginalWidth = 0, _regionOriginalHeight = 0;
};

// A polygon used for hit tests (SkeletonBounds).
class BoundingBoxAttachment : public VertexAttachment {
public:
    explicit BoundingBoxAttachment(const String& name);
    AttachmentType getType() const override { return AttachmentType_Boundingbox; }
    Attachment* copy() override;
    Color& getColor() { return _color; }

private:
    Color _color{0.38f, 0.94f, 0, 1};
};

// A polygon that clips the slots drawn after it, up to and including its end slot.
class ClippingAttachment : public VertexAttachment {
public:
    explicit ClippingAttachment(const String& name);
    AttachmentType getType() const override { return AttachmentType_Clipping; }
    Attachment* copy() override;
    SlotData* getEndSlot() { return _endSlot; }
    void setEndSlot(SlotData* slot) { _endSlot = slot; }
    Color& getColor() { return _color; }

private:
    SlotData* _endSlot = nullptr;
    Color _color{0.8078f, 0.2275f, 0.2275f, 1};
};

// A chain of cubic Bezier curves: per point its incoming handle, the point and its outgoing
// handle, so 3 vertices per point.
class PathAttachment : public VertexAttachment {
public:
    explicit PathAttachment(const String& name);
    AttachmentType getType() const override { return AttachmentType_Path; }
    Attachment* copy() override;

    // Setup length from the path start to the end of each curve.
    Vector<float>& getLengths() { return _lengths; }
    bool isClosed() const { return _closed; }
    void setClosed(bool v) { _closed = v; }
    bool isConstantSpeed() const { return _constantSpeed; }
    void setConstantSpeed(bool v) { _constantSpeed = v; }
    Color& getColor() { return _color; }

private:
    Vector<float> _lengths;
    bool _closed = false;
    bool _constantSpeed = true;
    Color _color{1, 0.5f, 0, 1};
};

// A point with a rotation in the slot bone's space.
class PointAttachment : public Attachment {
public:
    explicit PointAttachment(const String& name);
    AttachmentType getType() const override { return AttachmentType_Point; }
    Attachment* copy() override;

    void computeWorldPosition(Bone& bone, float& ox, float& oy);
    float computeWorldRotation(Bone& bone);

    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getRotation() const { return _rotation; }
    void setRotation(float v) { _rotation = v; }
    Color& getColor() { return _color; }

private:
    float _x = 0, _y = 0, _rotation = 0;
    Color _color{0.9451f, 0.9451f, 0, 1};
};

}  // namespace spine
