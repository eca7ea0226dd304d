/*
 * Implements the setup-data constructors, the Skin attachment map and SkeletonData's name lookups
 * and ownership checks. A Skin stores one list of (name, attachment) entries per slot index.
 * setAttachment takes a reference on each attachment it stores, and the destructor, replacement
 * and removal each release the reference they drop. addSkin and copySkin both go through
 * setAttachment, so the counts stay balanced. Each SkeletonData adds itself to a process-wide list
 * when built and removes itself when destroyed; holderOf walks that list.
 */
#include "engine/skeletal/spine-runtime/SkeletonData.h"

#include "engine/skeletal/spine-runtime/Animation.h"
#include "engine/skeletal/spine-runtime/Attachment.h"
#include "engine/skeletal/spine-runtime/Skeleton.h"

namespace spine {

BoneData::BoneData(int index, const String& name, BoneData* parent) : _index(index), _name(name), _parent(parent) {}

SlotData::SlotData(int index, const String& name, BoneData& boneData)
    : _index(index), _name(name), _boneData(boneData) {}

EventData::EventData(const String& name) : _name(name) {}

ConstraintData::ConstraintData(const String& name) : _name(name) {}
IkConstraintData::IkConstraintData(const String& name) : ConstraintData(name) {}
TransformConstraintData::TransformConstraintData(const String& name) : ConstraintData(name) {}
PathConstraintData::PathConstraintData(const String& name) : ConstraintData(name) {}

// ---------------------------------------------------------------------------------------------
// Skin

Skin::Skin(const String& name) : _name(name) {}

// Each stored entry holds exactly one reference, taken in setAttachment, so one release per entry
// balances it.
Skin::~Skin() {
    for (auto& entries : _slots) {
        for (auto& entry : entries) Attachment::release(entry.attachment);
    }
}

void Skin::setAttachment(size_t slotIndex, const String& name, Attachment* attachment) {
    // A null attachment is treated as a request to delete the entry, so callers can clear a
    // placeholder through the same call.
    if (!attachment) {
        removeAttachment(slotIndex, name);
        return;
    }
    // The index is checked before the outer list grows, so a bad index such as 70000 is logged and
    // ignored and never allocates 70001 slot lists.
    if (slotIndex >= MaxSlots) {
        logLine("skin %s: slot index %zu is out of range", _name.buffer(), slotIndex);
        return;
    }
    // Grows the outer list so slotIndex is valid; slots skipped over get empty entry lists.
    if (_slots.size() <= slotIndex) _slots.setSize(slotIndex + 1);
    Vector<AttachmentEntry>& entries = _slots[slotIndex];
    for (auto& entry : entries) {
        if (entry.name != name) continue;
        // Storing the same pointer again would take a second reference that nothing later
        // releases, so it returns early.
        if (entry.attachment == attachment) return;
        // The new reference is taken before the old one is dropped, and the entry is updated in
        // place, so it keeps its position in the slot's list.
        attachment->reference();
        Attachment::release(entry.attachment);
        entry.attachment = attachment;
        return;
    }
    // No entry has this name yet, so a new one is appended; list order is insertion order, which
    // findNamesForSlot and findAttachmentsForSlot report.
    attachment->reference();
    entries.add(AttachmentEntry{name, attachment});
}

// Linear scan of one slot's entries; returns the stored pointer without taking a reference, and
// null for an unknown slot or name.
Attachment* Skin::getAttachment(size_t slotIndex, const String& name) {
    if (slotIndex >= _slots.size()) return nullptr;
    for (auto& entry : _slots[slotIndex]) {
        if (entry.name == name) return entry.attachment;
    }
    return nullptr;
}

void Skin::removeAttachment(size_t slotIndex, const String& name) {
    if (slotIndex >= _slots.size()) return;
    Vector<AttachmentEntry>& entries = _slots[slotIndex];
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name != name) continue;
        // The pointer is read before removeAt shifts the later entries down; only the first match
        // is removed, since setAttachment keeps names unique per slot.
        Attachment* attachment = entries[i].attachment;
        entries.removeAt(i);
        Attachment::release(attachment);
        return;
    }
}

// Appends without clearing names, so results from several slots can be gathered into one vector.
void Skin::findNamesForSlot(size_t slotIndex, Vector<String>& names) {
    if (slotIndex >= _slots.size()) return;
    for (auto& entry : _slots[slotIndex]) names.add(entry.name);
}

void Skin::findAttachmentsForSlot(size_t slotIndex, Vector<Attachment*>& attachments) {
    if (slotIndex >= _slots.size()) return;
    for (auto& entry : _slots[slotIndex]) attachments.add(entry.attachment);
}

void Skin::addSkin(Skin* other) {
    // A null or self argument is ignored. Bones and constraints are merged without duplicates. An
    // entry whose name this skin already has is replaced by the other skin's attachment.
    if (!other || other == this) return;
    for (BoneData* bone : other->_bones) {
        if (!_bones.contains(bone)) _bones.add(bone);
    }
    for (ConstraintData* constraint : other->_constraints) {
        if (!_constraints.contains(constraint)) _constraints.add(constraint);
    }
    for (size_t slot = 0; slot < other->_slots.size(); ++slot) {
        for (auto& entry : other->_slots[slot]) setAttachment(slot, entry.name, entry.attachment);
    }
}

void Skin::copySkin(Skin* other) {
    if (!other || other == this) return;
    for (BoneData* bone : other->_bones) {
        if (!_bones.contains(bone)) _bones.add(bone);
    }
    for (ConstraintData* constraint : other->_constraints) {
        if (!_constraints.contains(constraint)) _constraints.add(constraint);
    }
    for (size_t slot = 0; slot < other->_slots.size(); ++slot) {
        for (auto& entry : other->_slots[slot]) {
            // Meshes become linked meshes and other attachments are copied; setAttachment then
            // takes this skin's reference on each copy.
            Attachment* copy = entry.attachment->getType() == AttachmentType_Mesh
                                   ? static_cast<MeshAttachment*>(entry.attachment)->newLinkedMesh()
                                   : entry.attachment->copy();
            setAttachment(slot, entry.name, copy);
        }
    }
}

void Skin::attachAll(Skeleton& skeleton, Skin& oldSkin) {
    Vector<Slot*>& slots = skeleton.getSlots();
    // Only slot indices present in both the old skin and the skeleton are visited. For example, if
    // slot 3 shows oldSkin's "head" entry and this skin also has "head" at slot 3, the slot
    // switches to it; otherwise the slot keeps what it shows.
    for (size_t slotIndex = 0; slotIndex < oldSkin._slots.size() && slotIndex < slots.size(); ++slotIndex) {
        Slot* slot = slots[slotIndex];
        for (auto& entry : oldSkin._slots[slotIndex]) {
            if (slot->getAttachment() != entry.attachment) continue;
            if (Attachment* attachment = getAttachment(slotIndex, entry.name)) slot->setAttachment(attachment);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Skeleton data

namespace {
// Linear scan returning the first item whose getName equals name; T must provide getName.
template <typename T>
T* findByName(Vector<T*>& items, const String& name) {
    for (T* item : items) {
        if (item->getName() == name) return item;
    }
    return nullptr;
}

// Same scan as findByName, but returns the position, or -1 when nothing matches.
template <typename T>
int findIndexByName(Vector<T*>& items, const String& name) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->getName() == name) return static_cast<int>(i);
    }
    return -1;
}

template <typename T>
void deleteAll(Vector<T*>& items) {
    // Every item is deleted and then the vector is cleared, so it holds no dangling pointers
    // afterwards.
    for (T* item : items) delete item;
    items.clear();
}
}  // namespace

Vector<SkeletonData*>& SkeletonData::liveData() {
    // Allocated once and never deleted, so the list remains usable by SkeletonData destructors
    // that run during program exit.
    static auto* live = new Vector<SkeletonData*>();
    return *live;
}

SkeletonData::SkeletonData() { liveData().add(this); }

SkeletonData::~SkeletonData() {
    Vector<SkeletonData*>& live = liveData();
    // It unregisters first, so holderOf cannot return this data while its elements are being
    // deleted.
    const int at = live.indexOf(this);
    if (at >= 0) live.removeAt(static_cast<size_t>(at));
    deleteAll(_animations);
    deleteAll(_skins);
    // Cleared after the skins are deleted, so it cannot point at a freed skin.
    _defaultSkin = nullptr;
    deleteAll(_ikConstraints);
    deleteAll(_transformConstraints);
    deleteAll(_pathConstraints);
    deleteAll(_events);
    // Slots are deleted before bones because each SlotData keeps a reference to its BoneData.
    deleteAll(_slots);
    deleteAll(_bones);
}

// Each find method is a linear scan by name: it returns the first match, or null or -1 when there
// is none.
BoneData* SkeletonData::findBone(const String& name) { return findByName(_bones, name); }
int SkeletonData::findBoneIndex(const String& name) { return findIndexByName(_bones, name); }
SlotData* SkeletonData::findSlot(const String& name) { return findByName(_slots, name); }
int SkeletonData::findSlotIndex(const String& name) { return findIndexByName(_slots, name); }
Skin* SkeletonData::findSkin(const String& name) { return findByName(_skins, name); }
EventData* SkeletonData::findEvent(const String& name) { return findByName(_events, name); }
Animation* SkeletonData::findAnimation(const String& name) { return findByName(_animations, name); }
IkConstraintData* SkeletonData::findIkConstraint(const String& name) { return findByName(_ikConstraints, name); }
TransformConstraintData* SkeletonData::findTransformConstraint(const String& name) {
    return findByName(_transformConstraints, name);
}
PathConstraintData* SkeletonData::findPathConstraint(const String& name) {
    return findByName(_pathConstraints, name);
}
int SkeletonData::findPathConstraintIndex(const String& name) { return findIndexByName(_pathConstraints, name); }

// Membership is by pointer identity, not by name.
bool SkeletonData::holds(const Animation* animation) const {
    return _animations.contains(const_cast<Animation*>(animation));
}

bool SkeletonData::holds(const Timeline* timeline) const {
    // Checks every animation's timeline list, so the cost grows with the total number of
    // timelines.
    for (Animation* animation : _animations) {
        if (animation->getTimelines().contains(const_cast<Timeline*>(timeline))) return true;
    }
    return false;
}

bool SkeletonData::holds(const Skin* skin) const { return _skins.contains(const_cast<Skin*>(skin)); }

bool SkeletonData::holds(const Attachment* attachment) const {
    // Checks every entry of every skin; an attachment copy that no skin stores answers false.
    for (Skin* skin : _skins) {
        for (const auto& entries : skin->getAttachments()) {
            for (const auto& entry : entries) {
                if (entry.attachment == attachment) return true;
            }
        }
    }
    return false;
}

bool SkeletonData::holds(const BoneData* bone) const { return _bones.contains(const_cast<BoneData*>(bone)); }

bool SkeletonData::holds(const SlotData* slot) const { return _slots.contains(const_cast<SlotData*>(slot)); }

bool SkeletonData::holds(const EventData* event) const { return _events.contains(const_cast<EventData*>(event)); }

bool SkeletonData::holds(const ConstraintData* constraint) const {
    // Each constraint kind lives in its own list, so all three lists are searched by pointer.
    auto* c = const_cast<ConstraintData*>(constraint);
    for (IkConstraintData* ik : _ikConstraints) {
        if (ik == c) return true;
    }
    for (TransformConstraintData* transform : _transformConstraints) {
        if (transform == c) return true;
    }
    for (PathConstraintData* path : _pathConstraints) {
        if (path == c) return true;
    }
    return false;
}

}  // namespace spine
