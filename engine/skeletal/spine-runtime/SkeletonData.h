/*
 * Declares the setup-time data a skeleton is built from: bone and slot poses, event defaults, the
 * three constraint kinds, skins, and the SkeletonData that owns them all. Each data class holds
 * values whose defaults come from its member initializers, read and written through getters and
 * setters. Skin maps a slot index and placeholder name to a reference-counted attachment and lists
 * the bones and constraints tied to it. SkeletonData keeps its elements in vectors, finds them by
 * name with a linear scan, and reports through holds and holderOf which live data an object
 * belongs to.
 */
#pragma once

// Setup data shared by every skeleton built on it: bones, slots, constraints, skins, events and
// animations, as read from a skeleton file.

#include <cstddef>

#include "engine/skeletal/spine-runtime/Color.h"
#include "engine/skeletal/spine-runtime/Extension.h"
#include "engine/skeletal/spine-runtime/SpineString.h"
#include "engine/skeletal/spine-runtime/Vector.h"

namespace spine {

class Animation;
class Attachment;
class Skeleton;
class Timeline;

// How a bone inherits its parent's transform.
enum TransformMode {
    TransformMode_Normal = 0,
    TransformMode_OnlyTranslation,
    TransformMode_NoRotationOrReflection,
    TransformMode_NoScale,
    TransformMode_NoScaleOrReflection
};

// Slots start with BlendMode_Normal, as set in SlotData's initializer.
enum BlendMode { BlendMode_Normal = 0, BlendMode_Additive, BlendMode_Multiply, BlendMode_Screen };

enum PositionMode { PositionMode_Fixed = 0, PositionMode_Percent };
enum SpacingMode { SpacingMode_Length = 0, SpacingMode_Fixed, SpacingMode_Percent };
enum RotateMode { RotateMode_Tangent = 0, RotateMode_Chain, RotateMode_ChainScale };

// Setup pose of one bone; getIndex returns the index given to the constructor unchanged.
class BoneData : public ExtensionAllocated {
public:
    BoneData(int index, const String& name, BoneData* parent);

    int getIndex() const { return _index; }
    const String& getName() const { return _name; }
    BoneData* getParent() { return _parent; }
    float getLength() const { return _length; }
    void setLength(float v) { _length = v; }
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
    TransformMode getTransformMode() const { return _transformMode; }
    void setTransformMode(TransformMode v) { _transformMode = v; }
    // Only updated while the skeleton's skin lists the bone.
    bool isSkinRequired() const { return _skinRequired; }
    void setSkinRequired(bool v) { _skinRequired = v; }
    Color& getColor() { return _color; }

private:
    int _index;
    String _name;
    // Not owned here; SkeletonData deletes every BoneData in its list.
    BoneData* _parent;
    // Defaults form the identity transform: scales of 1, every other value 0.
    float _length = 0, _x = 0, _y = 0, _rotation = 0, _scaleX = 1, _scaleY = 1, _shearX = 0, _shearY = 0;
    TransformMode _transformMode = TransformMode_Normal;
    bool _skinRequired = false;
    // The default is an opaque grey.
    Color _color{0.61f, 0.61f, 0.61f, 1};
};

// Setup state of one slot, bound for life to the bone passed in.
class SlotData : public ExtensionAllocated {
public:
    SlotData(int index, const String& name, BoneData& boneData);

    int getIndex() const { return _index; }
    const String& getName() const { return _name; }
    BoneData& getBoneData() { return _boneData; }
    Color& getColor() { return _color; }
    // The dark colour of two-colour tinting; meaningful when hasDarkColor().
    Color& getDarkColor() { return _darkColor; }
    bool hasDarkColor() const { return _hasDarkColor; }
    void setHasDarkColor(bool v) { _hasDarkColor = v; }
    // The setup attachment's name; empty for none.
    const String& getAttachmentName() const { return _attachmentName; }
    void setAttachmentName(const String& name) { _attachmentName = name; }
    BlendMode getBlendMode() const { return _blendMode; }
    void setBlendMode(BlendMode v) { _blendMode = v; }

private:
    int _index;
    String _name;
    // Held by reference, so the BoneData must outlive this slot; SkeletonData's destructor deletes
    // slots before bones to keep that true.
    BoneData& _boneData;
    Color _color{1, 1, 1, 1};
    // Fully transparent black until a dark colour is set; readers should check hasDarkColor first.
    Color _darkColor{0, 0, 0, 0};
    bool _hasDarkColor = false;
    String _attachmentName;
    BlendMode _blendMode = BlendMode_Normal;
};

// Default values an event carries; volume starts at 1 and balance at 0.
class EventData : public ExtensionAllocated {
public:
    explicit EventData(const String& name);

    const String& getName() const { return _name; }
    int getIntValue() const { return _intValue; }
    void setIntValue(int v) { _intValue = v; }
    float getFloatValue() const { return _floatValue; }
    void setFloatValue(float v) { _floatValue = v; }
    const String& getStringValue() const { return _stringValue; }
    void setStringValue(const String& v) { _stringValue = v; }
    const String& getAudioPath() const { return _audioPath; }
    void setAudioPath(const String& v) { _audioPath = v; }
    float getVolume() const { return _volume; }
    void setVolume(float v) { _volume = v; }
    float getBalance() const { return _balance; }
    void setBalance(float v) { _balance = v; }

private:
    String _name;
    int _intValue = 0;
    float _floatValue = 0;
    String _stringValue;
    String _audioPath;
    float _volume = 1;
    float _balance = 0;
};

// What IK, transform and path constraints share: a name and a place in the update order.
class ConstraintData : public ExtensionAllocated {
public:
    explicit ConstraintData(const String& name);

    const String& getName() const { return _name; }
    size_t getOrder() const { return _order; }
    void setOrder(size_t v) { _order = v; }
    bool isSkinRequired() const { return _skinRequired; }
    void setSkinRequired(bool v) { _skinRequired = v; }

private:
    String _name;
    // Starts at 0 for every constraint until setOrder assigns a place.
    size_t _order = 0;
    bool _skinRequired = false;
};

// Setup values for an IK constraint: the constrained bones, the target bone, a bend direction
// starting at 1, a mix starting at 1 and no softness.
class IkConstraintData : public ConstraintData {
public:
    explicit IkConstraintData(const String& name);

    Vector<BoneData*>& getBones() { return _bones; }
    BoneData* getTarget() { return _target; }
    void setTarget(BoneData* v) { _target = v; }
    int getBendDirection() const { return _bendDirection; }
    void setBendDirection(int v) { _bendDirection = v; }
    bool getCompress() const { return _compress; }
    void setCompress(bool v) { _compress = v; }
    bool getStretch() const { return _stretch; }
    void setStretch(bool v) { _stretch = v; }
    bool getUniform() const { return _uniform; }
    void setUniform(bool v) { _uniform = v; }
    float getMix() const { return _mix; }
    void setMix(float v) { _mix = v; }
    float getSoftness() const { return _softness; }
    void setSoftness(float v) { _softness = v; }

private:
    // Pointers into SkeletonData's bone list; this object does not own them.
    Vector<BoneData*> _bones;
    BoneData* _target = nullptr;
    int _bendDirection = 1;
    bool _compress = false, _stretch = false, _uniform = false;
    float _mix = 1, _softness = 0;
};

// Setup values for a transform constraint; every mix starts at 1 and every offset at 0.
class TransformConstraintData : public ConstraintData {
public:
    explicit TransformConstraintData(const String& name);

    Vector<BoneData*>& getBones() { return _bones; }
    BoneData* getTarget() { return _target; }
    void setTarget(BoneData* v) { _target = v; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }
    float getScaleMix() const { return _scaleMix; }
    void setScaleMix(float v) { _scaleMix = v; }
    float getShearMix() const { return _shearMix; }
    void setShearMix(float v) { _shearMix = v; }
    float getOffsetRotation() const { return _offsetRotation; }
    void setOffsetRotation(float v) { _offsetRotation = v; }
    float getOffsetX() const { return _offsetX; }
    void setOffsetX(float v) { _offsetX = v; }
    float getOffsetY() const { return _offsetY; }
    void setOffsetY(float v) { _offsetY = v; }
    float getOffsetScaleX() const { return _offsetScaleX; }
    void setOffsetScaleX(float v) { _offsetScaleX = v; }
    float getOffsetScaleY() const { return _offsetScaleY; }
    void setOffsetScaleY(float v) { _offsetScaleY = v; }
    float getOffsetShearY() const { return _offsetShearY; }
    void setOffsetShearY(float v) { _offsetShearY = v; }
    bool isRelative() const { return _relative; }
    void setRelative(bool v) { _relative = v; }
    bool isLocal() const { return _local; }
    void setLocal(bool v) { _local = v; }

private:
    Vector<BoneData*> _bones;
    BoneData* _target = nullptr;
    float _rotateMix = 1, _translateMix = 1, _scaleMix = 1, _shearMix = 1;
    float _offsetRotation = 0, _offsetX = 0, _offsetY = 0, _offsetScaleX = 0, _offsetScaleY = 0, _offsetShearY = 0;
    bool _relative = false, _local = false;
};

// Setup values for a path constraint; its target is a slot, not a bone.
class PathConstraintData : public ConstraintData {
public:
    explicit PathConstraintData(const String& name);

    Vector<BoneData*>& getBones() { return _bones; }
    SlotData* getTarget() { return _target; }
    void setTarget(SlotData* v) { _target = v; }
    PositionMode getPositionMode() const { return _positionMode; }
    void setPositionMode(PositionMode v) { _positionMode = v; }
    SpacingMode getSpacingMode() const { return _spacingMode; }
    void setSpacingMode(SpacingMode v) { _spacingMode = v; }
    RotateMode getRotateMode() const { return _rotateMode; }
    void setRotateMode(RotateMode v) { _rotateMode = v; }
    float getOffsetRotation() const { return _offsetRotation; }
    void setOffsetRotation(float v) { _offsetRotation = v; }
    float getPosition() const { return _position; }
    void setPosition(float v) { _position = v; }
    float getSpacing() const { return _spacing; }
    void setSpacing(float v) { _spacing = v; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }

private:
    Vector<BoneData*> _bones;
    SlotData* _target = nullptr;
    // Defaults are percent positioning, length spacing and tangent rotation.
    PositionMode _positionMode = PositionMode_Percent;
    SpacingMode _spacingMode = SpacingMode_Length;
    RotateMode _rotateMode = RotateMode_Tangent;
    float _offsetRotation = 0, _position = 0, _spacing = 0, _rotateMix = 1, _translateMix = 1;
};

// A map from (slot index, placeholder name) to an attachment, plus the bones and constraints
// that are only active while this skin is the skeleton's skin.
class Skin : public ExtensionAllocated {
public:
    // One placeholder: the name is the lookup key within a slot, and the attachment carries the
    // reference setAttachment took.
    struct AttachmentEntry {
        String name;
        Attachment* attachment;
    };

    // Slot indices at and above this are refused.
    static constexpr size_t MaxSlots = 65536;

    explicit Skin(const String& name);
    // Releases the reference held by each entry.
    ~Skin() override;

    const String& getName() const { return _name; }

    // Puts (or replaces) an entry; the skin takes a reference on the attachment. A null
    // attachment removes the entry.
    void setAttachment(size_t slotIndex, const String& name, Attachment* attachment);
    // Returns the stored pointer without taking a reference; null for an unknown slot or name.
    Attachment* getAttachment(size_t slotIndex, const String& name);
    void removeAttachment(size_t slotIndex, const String& name);
    // Appends the placeholder names / attachments of one slot.
    void findNamesForSlot(size_t slotIndex, Vector<String>& names);
    void findAttachmentsForSlot(size_t slotIndex, Vector<Attachment*>& attachments);

    // Adds the other skin's entries, bones and constraints (sharing the attachments).
    void addSkin(Skin* other);
    // The same with copies of the attachments (meshes become meshes linked to the originals).
    void copySkin(Skin* other);

    // Neither list owns its elements; addSkin and copySkin merge into them without duplicates.
    Vector<BoneData*>& getBones() { return _bones; }
    Vector<ConstraintData*>& getConstraints() { return _constraints; }
    // Entries per slot index (index = slot index; slots without entries have an empty list).
    const Vector<Vector<AttachmentEntry>>& getAttachments() const { return _slots; }

    // Replaces, for every slot showing an attachment of oldSkin, the attachment by this skin's
    // attachment of the same placeholder name, when there is one.
    void attachAll(Skeleton& skeleton, Skin& oldSkin);

private:
    String _name;
    // Indexed by slot index; grown on demand by setAttachment, so it may be shorter than the
    // skeleton's slot count.
    Vector<Vector<AttachmentEntry>> _slots;
    Vector<BoneData*> _bones;
    Vector<ConstraintData*> _constraints;
};

// Owns every bone, slot, skin, event, animation and constraint in its lists and deletes them when
// destroyed.
class SkeletonData : public ExtensionAllocated {
public:
    SkeletonData();
    ~SkeletonData() override;

    // Whether the object is one of this data's own (an attachment: held by one of its skins; a
    // timeline: one of its animations').
    bool holds(const Animation* animation) const;
    bool holds(const Timeline* timeline) const;
    bool holds(const Skin* skin) const;
    bool holds(const Attachment* attachment) const;
    bool holds(const BoneData* bone) const;
    bool holds(const SlotData* slot) const;
    bool holds(const ConstraintData* constraint) const;
    bool holds(const EventData* event) const;
    // The data among those alive that holds the object; null when none does (an attachment copy
    // that no skin holds).
    template <typename T>
    static SkeletonData* holderOf(const T* object) {
        for (SkeletonData* data : liveData()) {
            if (data->holds(object)) return data;
        }
        return nullptr;
    }

    // Name lookups scan linearly and return the first match; they return null, or -1 for the index
    // forms, when nothing matches.
    BoneData* findBone(const String& name);
    int findBoneIndex(const String& name);
    SlotData* findSlot(const String& name);
    int findSlotIndex(const String& name);
    Skin* findSkin(const String& name);
    EventData* findEvent(const String& name);
    Animation* findAnimation(const String& name);
    IkConstraintData* findIkConstraint(const String& name);
    TransformConstraintData* findTransformConstraint(const String& name);
    PathConstraintData* findPathConstraint(const String& name);
    int findPathConstraintIndex(const String& name);

    const String& getName() const { return _name; }
    void setName(const String& v) { _name = v; }
    Vector<BoneData*>& getBones() { return _bones; }
    Vector<SlotData*>& getSlots() { return _slots; }
    Vector<Skin*>& getSkins() { return _skins; }
    // Not separately owned; the destructor only clears it.
    Skin* getDefaultSkin() { return _defaultSkin; }
    void setDefaultSkin(Skin* v) { _defaultSkin = v; }
    Vector<EventData*>& getEvents() { return _events; }
    Vector<Animation*>& getAnimations() { return _animations; }
    Vector<IkConstraintData*>& getIkConstraints() { return _ikConstraints; }
    Vector<TransformConstraintData*>& getTransformConstraints() { return _transformConstraints; }
    Vector<PathConstraintData*>& getPathConstraints() { return _pathConstraints; }

    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getWidth() const { return _width; }
    void setWidth(float v) { _width = v; }
    float getHeight() const { return _height; }
    void setHeight(float v) { _height = v; }
    const String& getVersion() const { return _version; }
    void setVersion(const String& v) { _version = v; }
    const String& getHash() const { return _hash; }
    void setHash(const String& v) { _hash = v; }
    float getFps() const { return _fps; }
    void setFps(float v) { _fps = v; }
    const String& getImagesPath() const { return _imagesPath; }
    void setImagesPath(const String& v) { _imagesPath = v; }
    const String& getAudioPath() const { return _audioPath; }
    void setAudioPath(const String& v) { _audioPath = v; }

private:
    // Process-wide registry of every constructed, not yet destroyed SkeletonData.
    static Vector<SkeletonData*>& liveData();

    String _name;
    Vector<BoneData*> _bones;
    Vector<SlotData*> _slots;
    Vector<Skin*> _skins;
    Skin* _defaultSkin = nullptr;
    Vector<EventData*> _events;
    Vector<Animation*> _animations;
    Vector<IkConstraintData*> _ikConstraints;
    Vector<TransformConstraintData*> _transformConstraints;
    Vector<PathConstraintData*> _pathConstraints;
    // Frames per second default to 30; position and size start at 0.
    float _x = 0, _y = 0, _width = 0, _height = 0, _fps = 30;
    String _version, _hash, _imagesPath, _audioPath;
};

}  // namespace spine
