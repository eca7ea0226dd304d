#pragma once

// A posed instance of SkeletonData: bones with local and world transforms, slots with their
// colours and attachments, the draw order, constraints and the current skin.

#include <cstddef>

#include "engine/skeletal/spine-runtime/Color.h"
#include "engine/skeletal/spine-runtime/Extension.h"
#include "engine/skeletal/spine-runtime/SkeletonData.h"
#include "engine/skeletal/spine-runtime/SpineString.h"
#include "engine/skeletal/spine-runtime/Vector.h"

namespace spine {

class Attachment;
class IkConstraint;
class PathConstraint;
class Skeleton;
class TransformConstraint;

// Something the skeleton updates in its update order: a bone or a constraint.
class Updatable : public ExtensionAllocated {
public:
    virtual void update() = 0;
    virtual bool isActive() = 0;
    virtual void setActive(bool active) = 0;
};

// A bone. Local values (x, y, rotation, scale, shear in degrees) are relative to the parent; the
// world transform maps a point (px, py) of the bone's space to
// (a px + b py + worldX, c px + d py + worldY).
//
// The applied transform (ax, ay, arotation ...) is the local transform the world transform was
// last computed from; constraints change the world transform directly and mark it invalid, and
// updateAppliedTransform() recomputes it from the world transform.
class Bone final : public Updatable {
    friend class Skeleton;

public:
    // With y down, the skeleton's y axis points down the screen (negates the root's y scale).
    static void setYDown(bool yDown);
    static bool isYDown();

    Bone(BoneData& data, Skeleton& skeleton, Bone* parent);

    // Computes the world transform from the local values.
    void update() override;
    void updateWorldTransform();
    // Computes the world transform from the given local values (which become the applied ones).
    void updateWorldTransform(float x, float y, float rotation, float scaleX, float scaleY, float shearX,
                              float shearY);
    void setToSetupPose();
    // Recomputes the applied transform from the world transform and the parent's.
    void updateAppliedTransform();

    void worldToLocal(float worldX, float worldY, float& outLocalX, float& outLocalY);
    void localToWorld(float localX, float localY, float& outWorldX, float& outWorldY);
    float worldToLocalRotation(float worldRotation);
    float localToWorldRotation(float localRotation);
    // Rotates the world transform by the given degrees (the applied transform becomes invalid).
    void rotateWorld(float degrees);

    float getWorldToLocalRotationX();
    float getWorldToLocalRotationY();
    float getWorldRotationX();
    float getWorldRotationY();
    float getWorldScaleX();
    float getWorldScaleY();

    BoneData& getData() { return _data; }
    Skeleton& getSkeleton() { return _skeleton; }
    Bone* getParent() { return _parent; }
    Vector<Bone*>& getChildren() { return _children; }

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
    float getShearX() const { return _shearX; }
    void setShearX(float v) { _shearX = v; }
    float getShearY() const { return _shearY; }
    void setShearY(float v) { _shearY = v; }

    float getAX() const { return _ax; }
    void setAX(float v) { _ax = v; }
    float getAY() const { return _ay; }
    void setAY(float v) { _ay = v; }
    float getAppliedRotation() const { return _appliedRotation; }
    void setAppliedRotation(float v) { _appliedRotation = v; }
    float getAScaleX() const { return _ascaleX; }
    void setAScaleX(float v) { _ascaleX = v; }
    float getAScaleY() const { return _ascaleY; }
    void setAScaleY(float v) { _ascaleY = v; }
    float getAShearX() const { return _ashearX; }
    void setAShearX(float v) { _ashearX = v; }
    float getAShearY() const { return _ashearY; }
    void setAShearY(float v) { _ashearY = v; }
    bool isAppliedValid() const { return _appliedValid; }
    void setAppliedValid(bool v) { _appliedValid = v; }

    float getA() const { return _a; }
    void setA(float v) { _a = v; }
    float getB() const { return _b; }
    void setB(float v) { _b = v; }
    float getC() const { return _c; }
    void setC(float v) { _c = v; }
    float getD() const { return _d; }
    void setD(float v) { _d = v; }
    float getWorldX() const { return _worldX; }
    void setWorldX(float v) { _worldX = v; }
    float getWorldY() const { return _worldY; }
    void setWorldY(float v) { _worldY = v; }

    bool isActive() override { return _active; }
    void setActive(bool v) override { _active = v; }

private:
    BoneData& _data;
    Skeleton& _skeleton;
    Bone* _parent;
    Vector<Bone*> _children;
    float _x = 0, _y = 0, _rotation = 0, _scaleX = 1, _scaleY = 1, _shearX = 0, _shearY = 0;
    float _ax = 0, _ay = 0, _appliedRotation = 0, _ascaleX = 1, _ascaleY = 1, _ashearX = 0, _ashearY = 0;
    bool _appliedValid = false;
    float _a = 1, _b = 0, _c = 0, _d = 1, _worldX = 0, _worldY = 0;
    bool _scheduled = false;
    bool _active = false;
};

class Slot final : public ExtensionAllocated {
    friend class Skeleton;

public:
    Slot(SlotData& data, Bone& bone);
    ~Slot() override;

    void setToSetupPose();

    SlotData& getData() { return _data; }
    Bone& getBone() { return _bone; }
    Skeleton& getSkeleton();
    Color& getColor() { return _color; }
    Color& getDarkColor() { return _darkColor; }
    bool hasDarkColor() const { return _data.hasDarkColor(); }
    Attachment* getAttachment() { return _attachment; }
    // Changing the attachment restarts the attachment time and drops the deform, unless both
    // attachments take their deform keys from the same attachment. The slot holds a reference on
    // the attachment it shows.
    void setAttachment(Attachment* attachment);
    // Seconds since the attachment was set.
    float getAttachmentTime();
    void setAttachmentTime(float time);
    // Vertex offsets set by deform keys for the current attachment (empty when none).
    Vector<float>& getDeform() { return _deform; }

private:
    SlotData& _data;
    Bone& _bone;
    Color _color;
    Color _darkColor;
    Attachment* _attachment = nullptr;
    float _attachmentTime = 0;
    Vector<float> _deform;
};

class Skeleton : public ExtensionAllocated {
public:
    explicit Skeleton(SkeletonData* data);
    ~Skeleton() override;

    // Rebuilds the update order of bones and constraints. Runs when the skin changes; call it
    // after changing constraints or bones by hand.
    void updateCache();
    // Logs the update order, one line per entry.
    void printUpdateCache();

    // Poses every bone and constraint in update order from the bones' local values.
    void updateWorldTransform();

    void setToSetupPose();
    void setBonesToSetupPose();
    void setSlotsToSetupPose();

    Bone* getRootBone();
    Bone* findBone(const String& name);
    int findBoneIndex(const String& name);
    Slot* findSlot(const String& name);
    int findSlotIndex(const String& name);
    IkConstraint* findIkConstraint(const String& name);
    TransformConstraint* findTransformConstraint(const String& name);
    PathConstraint* findPathConstraint(const String& name);

    // Sets the skin by name; no skin of that name (the empty name included) leaves the skeleton
    // without a skin.
    void setSkin(const String& skinName);
    // Attachments of the old skin that are shown are replaced by the new skin's attachments of the
    // same name; without an old skin, slots get the new skin's setup attachments.
    void setSkin(Skin* newSkin);
    Skin* getSkin() { return _skin; }

    // The attachment of the slot's placeholder name from the current skin, else the default skin.
    Attachment* getAttachment(const String& slotName, const String& attachmentName);
    Attachment* getAttachment(int slotIndex, const String& attachmentName);
    // Shows the named attachment on the named slot (empty name: none). An unknown slot or
    // attachment is logged and changes nothing; the result says whether it was set.
    bool setAttachment(const String& slotName, const String& attachmentName);

    // Advances the skeleton's time (used for attachment times).
    void update(float delta) { _time += delta; }

    SkeletonData* getData() { return _data; }
    Vector<Bone*>& getBones() { return _bones; }
    Vector<Updatable*>& getUpdateCacheList() { return _updateCache; }
    Vector<Slot*>& getSlots() { return _slots; }
    Vector<Slot*>& getDrawOrder() { return _drawOrder; }
    Vector<IkConstraint*>& getIkConstraints() { return _ikConstraints; }
    Vector<TransformConstraint*>& getTransformConstraints() { return _transformConstraints; }
    Vector<PathConstraint*>& getPathConstraints() { return _pathConstraints; }
    Color& getColor() { return _color; }
    float getTime() const { return _time; }
    void setTime(float v) { _time = v; }
    void setPosition(float x, float y) {
        _x = x;
        _y = y;
    }
    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getScaleX() const { return _scaleX; }
    void setScaleX(float v) { _scaleX = v; }
    float getScaleY() const { return _scaleY; }
    void setScaleY(float v) { _scaleY = v; }

private:
    void scheduleIkConstraint(IkConstraint* constraint);
    void scheduleTransformConstraint(TransformConstraint* constraint);
    void schedulePathConstraint(PathConstraint* constraint);
    void schedulePathBones(Skin* skin, size_t slotIndex, Bone& slotBone);
    void schedulePathBones(Attachment* attachment, Bone& slotBone);
    void scheduleBone(Bone* bone);
    void rescheduleDescendants(Vector<Bone*>& bones);

    SkeletonData* _data;
    Vector<Bone*> _bones;
    Vector<Slot*> _slots;
    Vector<Slot*> _drawOrder;
    Vector<IkConstraint*> _ikConstraints;
    Vector<TransformConstraint*> _transformConstraints;
    Vector<PathConstraint*> _pathConstraints;
    Vector<Updatable*> _updateCache;
    // Bones whose world transform only a constraint computes; their applied values are reset to
    // their local values before each update.
    Vector<Bone*> _constrainedOnlyBones;
    Vector<Bone*> _scratchBones;
    Skin* _skin = nullptr;
    Color _color{1, 1, 1, 1};
    float _time = 0;
    float _scaleX = 1, _scaleY = 1;
    float _x = 0, _y = 0;
};

}  // namespace spine
