/*
 * Holds the posed skeleton. Bone turns its local transform into a world 2x2 matrix and position,
 * Slot tracks the shown attachment, colors and deform, and Skeleton owns every bone, slot and
 * constraint built from SkeletonData. updateCache builds the update order from the current skin:
 * constraints sorted by order, each preceded by its target and the ancestors of its bones, then
 * every bone still unscheduled. updateWorldTransform walks that list, so a change of skin,
 * constraint target or constraint bones needs updateCache before the next frame. The y-down flag
 * is process-wide and read by every world-transform computation.
 */
#include "engine/skeletal/spine-runtime/Skeleton.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/skeletal/spine-runtime/Attachment.h"
#include "engine/skeletal/spine-runtime/Constraints.h"
#include "engine/skeletal/spine-runtime/MathUtil.h"

namespace spine {

namespace {
// Shared by every skeleton; when set, the y scale of every root, and with it every bone, is
// negated.
bool g_yDown = false;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Bone

void Bone::setYDown(bool yDown) { g_yDown = yDown; }
bool Bone::isYDown() { return g_yDown; }

Bone::Bone(BoneData& data, Skeleton& skeleton, Bone* parent) : _data(data), _skeleton(skeleton), _parent(parent) {
    setToSetupPose();
}

// Poses from the local values; constraints can call the seven-argument overload with other values
// instead.
void Bone::update() { updateWorldTransform(_x, _y, _rotation, _scaleX, _scaleY, _shearX, _shearY); }

void Bone::updateWorldTransform() { update(); }

void Bone::updateWorldTransform(float x, float y, float rotation, float scaleX, float scaleY, float shearX,
                                float shearY) {
    // The applied values record the transform actually used, which may differ from the local pose
    // when a constraint passes its own; rotateWorld clears _appliedValid once the world matrix
    // moves away from them.
    _ax = x;
    _ay = y;
    _appliedRotation = rotation;
    _ascaleX = scaleX;
    _ascaleY = scaleY;
    _ashearX = shearX;
    _ashearY = shearY;
    _appliedValid = true;

    // The skeleton's scale works as the root's parent scale; y down flips the y axis.
    const float skeletonScaleX = _skeleton.getScaleX();
    // Example: skeleton scaleY 2 with y down gives -2.
    const float skeletonScaleY = _skeleton.getScaleY() * (g_yDown ? -1.0f : 1.0f);

    // Local 2x2: the x axis at rotation + shearX, the y axis at rotation + 90 + shearY.
    float xAxisAngle = rotation + shearX, yAxisAngle = rotation + 90 + shearY;
    // Example: rotation 90 with no shear and unit scale gives a = 0, c = 1, b = cos 180 = -1, d =
    // 0: the x axis points up and the y axis points to -x.
    float localA = MathUtil::cosDeg(xAxisAngle) * scaleX, localB = MathUtil::cosDeg(yAxisAngle) * scaleY;
    float localC = MathUtil::sinDeg(xAxisAngle) * scaleX, localD = MathUtil::sinDeg(yAxisAngle) * scaleY;

    Bone* parent = _parent;
    // A root uses the skeleton's scale as a diagonal parent matrix and the skeleton's x and y as
    // its parent position.
    if (!parent) {
        _a = localA * skeletonScaleX;
        _b = localB * skeletonScaleX;
        _c = localC * skeletonScaleY;
        _d = localD * skeletonScaleY;
        _worldX = x * skeletonScaleX + _skeleton.getX();
        _worldY = y * skeletonScaleY + _skeleton.getY();
        return;
    }

    float parentA = parent->_a, parentB = parent->_b, parentC = parent->_c, parentD = parent->_d;
    // The position follows the parent's full matrix in every transform mode, even OnlyTranslation.
    _worldX = parentA * x + parentB * y + parent->_worldX;
    _worldY = parentC * x + parentD * y + parent->_worldY;

    // Normal returns early because the parent's matrix already contains the skeleton's scale; the
    // other modes build a matrix without it, and the lines after the switch apply it once.
    switch (_data.getTransformMode()) {
        case TransformMode_OnlyTranslation:
            // Only the position follows the parent; the skeleton's scale still applies (below).
            _a = localA;
            _b = localB;
            _c = localC;
            _d = localD;
            break;
        case TransformMode_NoRotationOrReflection: {
            // The parent's scale (without its shear and reflection) applies along the parent's
            // axes, but the bone keeps its own rotation: parent 2x2 replaced by
            // R(parentRotation) * diag(|X|, |det| / |X|) and the bone's rotation reduced by
            // parentRotation.
            const float parentXLengthSq = parentA * parentA + parentC * parentC;
            float parentRotation;
            // Example: parent a = 2, b = 0, c = 0, d = 3 with skeleton scale 1 gives lengthSq 4
            // and yScale 6 / 4 = 1.5. Then parentA stays 2, parentB = 0, parentD = 3 and the
            // parent rotation is 0.
            if (parentXLengthSq > 0.0001f) {
                const float yScale = MathUtil::abs(parentA * parentD - parentB * parentC) / parentXLengthSq;
                // The skeleton's scale is divided out here because the lines after the switch
                // multiply it back in.
                if (skeletonScaleX != 0) parentA /= skeletonScaleX;
                if (skeletonScaleY != 0) parentC /= skeletonScaleY;
                parentB = parentC * yScale;
                parentD = parentA * yScale;
                parentRotation = MathUtil::atan2Deg(parentC, parentA);
            } else {
                parentA = 0;
                parentC = 0;
                parentRotation = 90 - MathUtil::atan2Deg(parentD, parentB);
            }
            xAxisAngle = rotation + shearX - parentRotation;
            yAxisAngle = rotation + shearY - parentRotation + 90;
            localA = MathUtil::cosDeg(xAxisAngle) * scaleX;
            localB = MathUtil::cosDeg(yAxisAngle) * scaleY;
            localC = MathUtil::sinDeg(xAxisAngle) * scaleX;
            localD = MathUtil::sinDeg(yAxisAngle) * scaleY;
            _a = parentA * localA - parentB * localC;
            _b = parentA * localB - parentB * localD;
            _c = parentC * localA + parentD * localC;
            _d = parentC * localB + parentD * localD;
            break;
        }
        case TransformMode_NoScale:
        case TransformMode_NoScaleOrReflection: {
            // The bone's x axis points where the parent takes the bone's rotation direction, at
            // unit length; the y axis is perpendicular to it. NoScale keeps the parent's
            // reflection (relative to the skeleton's own), NoScaleOrReflection drops it.
            const float cos = MathUtil::cosDeg(rotation), sin = MathUtil::sinDeg(rotation);
            // Example: an identity parent and rotation 30 give unitA = cos 30 and unitC = sin 30,
            // already of unit length.
            float unitA = (parentA * cos + parentB * sin), unitC = (parentC * cos + parentD * sin);
            if (skeletonScaleX != 0) unitA /= skeletonScaleX;
            if (skeletonScaleY != 0) unitC /= skeletonScaleY;
            const float xLength = std::sqrt(unitA * unitA + unitC * unitC);
            // A near-zero axis is multiplied by its own tiny length rather than divided by it, so
            // it stays near zero instead of growing without bound.
            const float toUnitLength = xLength > 0.00001f ? 1 / xLength : xLength;
            unitA *= toUnitLength;
            unitC *= toUnitLength;
            float yLength = std::sqrt(unitA * unitA + unitC * unitC);
            // Flips the y axis when the parent's reflection differs from the reflection the
            // skeleton's own scale signs give.
            if (_data.getTransformMode() == TransformMode_NoScale &&
                (parentA * parentD - parentB * parentC < 0) != ((skeletonScaleX < 0) != (skeletonScaleY < 0))) {
                yLength = -yLength;
            }
            const float yAngle = MathUtil::Pi / 2 + std::atan2(unitC, unitA);
            const float unitB = std::cos(yAngle) * yLength, unitD = std::sin(yAngle) * yLength;
            localA = MathUtil::cosDeg(shearX) * scaleX;
            localB = MathUtil::cosDeg(90 + shearY) * scaleY;
            localC = MathUtil::sinDeg(shearX) * scaleX;
            localD = MathUtil::sinDeg(90 + shearY) * scaleY;
            _a = unitA * localA + unitB * localC;
            _b = unitA * localB + unitB * localD;
            _c = unitC * localA + unitD * localC;
            _d = unitC * localB + unitD * localD;
            break;
        }
        case TransformMode_Normal:
        default:
            _a = parentA * localA + parentB * localC;
            _b = parentA * localB + parentB * localD;
            _c = parentC * localA + parentD * localC;
            _d = parentC * localB + parentD * localD;
            return;
    }
    // Reached by every mode except Normal.
    _a *= skeletonScaleX;
    _b *= skeletonScaleX;
    _c *= skeletonScaleY;
    _d *= skeletonScaleY;
}

void Bone::setToSetupPose() {
    _x = _data.getX();
    _y = _data.getY();
    _rotation = _data.getRotation();
    _scaleX = _data.getScaleX();
    _scaleY = _data.getScaleY();
    _shearX = _data.getShearX();
    _shearY = _data.getShearY();
}

// Recovers local values from the current world matrix, as the inverse of updateWorldTransform, for
// use after the world matrix was changed directly.
void Bone::updateAppliedTransform() {
    _appliedValid = true;
    // The root's parent is the skeleton's placement.
    float parentA, parentB, parentC, parentD, parentWorldX, parentWorldY;
    if (_parent) {
        parentA = _parent->_a;
        parentB = _parent->_b;
        parentC = _parent->_c;
        parentD = _parent->_d;
        parentWorldX = _parent->_worldX;
        parentWorldY = _parent->_worldY;
    } else {
        parentA = _skeleton.getScaleX();
        parentB = 0;
        parentC = 0;
        parentD = _skeleton.getScaleY() * (g_yDown ? -1.0f : 1.0f);
        parentWorldX = _skeleton.getX();
        parentWorldY = _skeleton.getY();
    }
    const float det = parentA * parentD - parentB * parentC;
    // A singular parent matrix gives a zero inverse, so the applied position and axes collapse to
    // zero instead of dividing by zero.
    const float inverseDet = det != 0 ? 1 / det : 0;
    const float dx = _worldX - parentWorldX, dy = _worldY - parentWorldY;
    _ax = dx * parentD * inverseDet - dy * parentB * inverseDet;
    _ay = dy * parentA * inverseDet - dx * parentC * inverseDet;
    // The parent's inverse 2x2 is (inverseA, -negatedInverseB; -negatedInverseC, inverseD); the
    // bone's 2x2 relative to the parent is that times the bone's world 2x2.
    const float inverseA = inverseDet * parentD, inverseD = inverseDet * parentA;
    const float negatedInverseB = inverseDet * parentB, negatedInverseC = inverseDet * parentC;
    const float relativeA = inverseA * _a - negatedInverseB * _c, relativeB = inverseA * _b - negatedInverseB * _d;
    const float relativeC = inverseD * _c - negatedInverseC * _a, relativeD = inverseD * _d - negatedInverseC * _b;
    // The relative 2x2's x axis gives rotation and scaleX (shearX folds into the rotation); its y
    // axis stands at 90 + shearY degrees from the x axis, scaled by scaleY (negative when the 2x2
    // reflects).
    _ashearX = 0;
    _ascaleX = std::sqrt(relativeA * relativeA + relativeC * relativeC);
    const float lengthY = std::sqrt(relativeB * relativeB + relativeD * relativeD);
    const float angleY = MathUtil::atan2Deg(relativeD, relativeB);
    // Example: an identity relative matrix gives scaleX 1, rotation 0, determinant 1 and scaleY 1.
    // With angleY 90, shearY = 90 - 0 - 90 = 0.
    if (_ascaleX > 0.0001f) {
        _appliedRotation = MathUtil::atan2Deg(relativeC, relativeA);
        if (relativeA * relativeD - relativeB * relativeC >= 0) {
            _ascaleY = lengthY;
            _ashearY = MathUtil::wrapDegrees(angleY - _appliedRotation - 90);
        } else {
            _ascaleY = -lengthY;
            _ashearY = MathUtil::wrapDegrees(angleY - _appliedRotation + 90);
        }
    } else {
        // With no usable x axis, the rotation comes from the y axis, taken as standing 90 degrees
        // past it.
        _ascaleX = 0;
        _ascaleY = lengthY;
        _ashearY = 0;
        _appliedRotation = angleY - 90;
    }
}

void Bone::worldToLocal(float worldX, float worldY, float& outLocalX, float& outLocalY) {
    const float det = _a * _d - _b * _c;
    // A singular world matrix yields (0, 0) instead of a division by zero.
    const float invDet = det != 0 ? 1 / det : 0;
    const float x = worldX - _worldX, y = worldY - _worldY;
    outLocalX = (x * _d - y * _b) * invDet;
    outLocalY = (y * _a - x * _c) * invDet;
}

void Bone::localToWorld(float localX, float localY, float& outWorldX, float& outWorldY) {
    outWorldX = localX * _a + localY * _b + _worldX;
    outWorldY = localX * _c + localY * _d + _worldY;
}

float Bone::worldToLocalRotation(float worldRotation) {
    const float sin = MathUtil::sinDeg(worldRotation), cos = MathUtil::cosDeg(worldRotation);
    return MathUtil::atan2Deg(_a * sin - _c * cos, _d * cos - _b * sin) + _rotation - _shearX;
}

float Bone::localToWorldRotation(float localRotation) {
    localRotation -= _rotation - _shearX;
    const float sin = MathUtil::sinDeg(localRotation), cos = MathUtil::cosDeg(localRotation);
    return MathUtil::atan2Deg(cos * _c + sin * _d, cos * _a + sin * _b);
}

// Turns the world axes about the bone's world origin; the applied values no longer describe the
// world matrix, so they are marked invalid.
void Bone::rotateWorld(float degrees) {
    const float a = _a, b = _b, c = _c, d = _d;
    const float cos = MathUtil::cosDeg(degrees), sin = MathUtil::sinDeg(degrees);
    _a = cos * a - sin * c;
    _b = cos * b - sin * d;
    _c = sin * a + cos * c;
    _d = sin * b + cos * d;
    _appliedValid = false;
}

float Bone::getWorldToLocalRotationX() {
    // A root has no parent matrix to measure against and returns its applied rotation.
    if (!_parent) return _appliedRotation;
    const float parentA = _parent->_a, parentB = _parent->_b, parentC = _parent->_c, parentD = _parent->_d;
    return MathUtil::atan2Deg(parentA * _c - parentC * _a, parentD * _a - parentB * _c);
}

float Bone::getWorldToLocalRotationY() {
    if (!_parent) return _appliedRotation;
    const float parentA = _parent->_a, parentB = _parent->_b, parentC = _parent->_c, parentD = _parent->_d;
    return MathUtil::atan2Deg(parentA * _d - parentC * _b, parentD * _b - parentB * _d);
}

float Bone::getWorldRotationX() { return MathUtil::atan2Deg(_c, _a); }
float Bone::getWorldRotationY() { return MathUtil::atan2Deg(_d, _b); }
float Bone::getWorldScaleX() { return std::sqrt(_a * _a + _c * _c); }
float Bone::getWorldScaleY() { return std::sqrt(_b * _b + _d * _d); }

// ---------------------------------------------------------------------------------------------
// Slot

Slot::Slot(SlotData& data, Bone& bone) : _data(data), _bone(bone) { setToSetupPose(); }

Slot::~Slot() {
    // Ends the hold that setAttachment took on the shown attachment.
    if (_attachment) Attachment::release(_attachment);
}

Skeleton& Slot::getSkeleton() { return _bone.getSkeleton(); }

void Slot::setToSetupPose() {
    _color.set(_data.getColor());
    _darkColor.set(_data.getDarkColor());
    const String& name = _data.getAttachmentName();
    if (name.isEmpty()) {
        setAttachment(nullptr);
    } else {
        // Looks in the current skin first and then in the default skin.
        Attachment* attachment = getSkeleton().getAttachment(_data.getIndex(), name);
        if (attachment != _attachment) {
            setAttachment(attachment);
        } else {
            // The setup attachment shown again starts anew.
            _deform.clear();
            _attachmentTime = getSkeleton().getTime();
        }
    }
}

void Slot::setAttachment(Attachment* attachment) {
    if (_attachment == attachment) return;
    auto* oldVertices = dynamic_cast<VertexAttachment*>(_attachment);
    auto* newVertices = dynamic_cast<VertexAttachment*>(attachment);
    // The deform is kept only when both the old and the new attachment are vertex attachments with
    // the same deform attachment, as with a linked mesh that inherits deform from its parent.
    if (!oldVertices || !newVertices || oldVertices->getDeformAttachment() != newVertices->getDeformAttachment()) {
        _deform.clear();
    }
    // Stored as the skeleton time at which the attachment was set; equal attachments returned
    // early above, so the time is not reset for them.
    _attachmentTime = getSkeleton().getTime();
    // Held while shown: its skin may drop it meanwhile.
    Attachment::hold(_attachment, attachment);
}

// Example: set at skeleton time 3.0 and read at 5.5 gives 2.5.
float Slot::getAttachmentTime() { return getSkeleton().getTime() - _attachmentTime; }

void Slot::setAttachmentTime(float time) { _attachmentTime = getSkeleton().getTime() - time; }

// ---------------------------------------------------------------------------------------------
// Skeleton

Skeleton::Skeleton(SkeletonData* data) : _data(data) {
    for (BoneData* boneData : data->getBones()) {
        BoneData* parentData = boneData->getParent();
        // Relies on the data listing every parent before its children; the parent's index must
        // already be in _bones.
        Bone* parent = parentData ? _bones[static_cast<size_t>(parentData->getIndex())] : nullptr;
        auto* bone = new Bone(*boneData, *this, parent);
        if (parent) parent->_children.add(bone);
        _bones.add(bone);
    }
    for (SlotData* slotData : data->getSlots()) {
        auto* slot = new Slot(*slotData, *_bones[static_cast<size_t>(slotData->getBoneData().getIndex())]);
        _slots.add(slot);
        // The draw order starts as the setup order of the slots.
        _drawOrder.add(slot);
    }
    for (IkConstraintData* constraint : data->getIkConstraints()) {
        _ikConstraints.add(new IkConstraint(*constraint, *this));
    }
    for (TransformConstraintData* constraint : data->getTransformConstraints()) {
        _transformConstraints.add(new TransformConstraint(*constraint, *this));
    }
    for (PathConstraintData* constraint : data->getPathConstraints()) {
        _pathConstraints.add(new PathConstraint(*constraint, *this));
    }
    // Runs once everything exists, because scheduling reads constraints, targets and the skin
    // together.
    updateCache();
}

Skeleton::~Skeleton() {
    for (Bone* bone : _bones) delete bone;
    for (Slot* slot : _slots) delete slot;
    for (IkConstraint* constraint : _ikConstraints) delete constraint;
    for (TransformConstraint* constraint : _transformConstraints) delete constraint;
    for (PathConstraint* constraint : _pathConstraints) delete constraint;
}

namespace {
bool skinHasConstraint(Skin* skin, ConstraintData& data) {
    // A null skin never holds a constraint, so a skin-required constraint with no skin set is
    // inactive.
    return skin && skin->getConstraints().contains(&data);
}
}  // namespace

void Skeleton::updateCache() {
    _updateCache.clear();
    _constrainedOnlyBones.clear();

    // Skin-required bones are inactive unless the skin lists them (and then their parents are
    // active too). Inactive bones count as scheduled so that they never enter the update order.
    for (Bone* bone : _bones) {
        // Inactive bones are marked scheduled, so scheduleBone and the final pass skip them.
        bone->_scheduled = bone->_data.isSkinRequired();
        bone->_active = !bone->_scheduled;
    }
    if (_skin) {
        for (BoneData* boneData : _skin->getBones()) {
            const size_t index = static_cast<size_t>(boneData->getIndex());
            // Activates the listed bone and every ancestor; an index outside the bone list is
            // ignored.
            for (Bone* bone = index < _bones.size() ? _bones[index] : nullptr; bone; bone = bone->_parent) {
                bone->_scheduled = false;
                bone->_active = true;
            }
        }
    }

    // Constraints run in their order; equal orders keep IK before transform before path, each in
    // file order.
    struct Entry {
        size_t order;
        // 0 is IK, 1 is transform and 2 is path; it also sets the tie order because the stable
        // sort keeps the order of insertion.
        int kind;
        size_t index;
    };
    std::vector<Entry> constraints;
    constraints.reserve(_ikConstraints.size() + _transformConstraints.size() + _pathConstraints.size());
    for (size_t i = 0; i < _ikConstraints.size(); ++i) constraints.push_back({_ikConstraints[i]->getData().getOrder(), 0, i});
    for (size_t i = 0; i < _transformConstraints.size(); ++i) {
        constraints.push_back({_transformConstraints[i]->getData().getOrder(), 1, i});
    }
    for (size_t i = 0; i < _pathConstraints.size(); ++i) {
        constraints.push_back({_pathConstraints[i]->getData().getOrder(), 2, i});
    }
    std::stable_sort(constraints.begin(), constraints.end(),
                     [](const Entry& x, const Entry& y) { return x.order < y.order; });
    for (const Entry& entry : constraints) {
        switch (entry.kind) {
            case 0: scheduleIkConstraint(_ikConstraints[entry.index]); break;
            case 1: scheduleTransformConstraint(_transformConstraints[entry.index]); break;
            default: schedulePathConstraint(_pathConstraints[entry.index]); break;
        }
    }
    // Any active bone not yet placed, or freed again by rescheduleDescendants, is added at the
    // end.
    for (Bone* bone : _bones) scheduleBone(bone);
}

void Skeleton::scheduleIkConstraint(IkConstraint* constraint) {
    Bone* target = constraint->getTarget();
    Vector<Bone*>& constrained = constraint->getBones();
    const bool active = target && target->isActive() && !constrained.isEmpty() &&
                        (!constraint->getData().isSkinRequired() || skinHasConstraint(_skin, constraint->getData()));
    constraint->setActive(active);
    if (!active) return;

    // The target and the parent are scheduled, with their unscheduled ancestors, before the
    // constraint.
    scheduleBone(target);
    Bone* parent = constrained[0];
    scheduleBone(parent);
    if (constrained.size() > 1) {
        Bone* child = constrained.last();
        // A child not in the update order yet gets its applied values copied from its local pose
        // every frame in updateWorldTransform.
        if (!_updateCache.contains(child)) _constrainedOnlyBones.add(child);
    }
    _updateCache.add(constraint);
    // The parent's descendants, the child included, become schedulable again, so they can follow
    // the constraint's result.
    rescheduleDescendants(parent->getChildren());
    // Marked scheduled so the final pass does not add it after the constraint; with a single bone
    // this is the parent, which is already scheduled.
    constrained.last()->_scheduled = true;
}

void Skeleton::scheduleTransformConstraint(TransformConstraint* constraint) {
    Bone* target = constraint->getTarget();
    const bool active = target && target->isActive() &&
                        (!constraint->getData().isSkinRequired() || skinHasConstraint(_skin, constraint->getData()));
    constraint->setActive(active);
    if (!active) return;

    scheduleBone(target);
    Vector<Bone*>& constrained = constraint->getBones();
    // In local mode only the parents are scheduled first; the bones themselves become
    // constrained-only bones unless already in the order.
    if (constraint->getData().isLocal()) {
        for (Bone* child : constrained) {
            if (child->getParent()) scheduleBone(child->getParent());
            if (!_updateCache.contains(child)) _constrainedOnlyBones.add(child);
        }
    } else {
        for (Bone* bone : constrained) scheduleBone(bone);
    }
    _updateCache.add(constraint);
    for (Bone* bone : constrained) rescheduleDescendants(bone->getChildren());
    // Marked scheduled so that no later pass adds them to the order after the constraint.
    for (Bone* bone : constrained) bone->_scheduled = true;
}

void Skeleton::schedulePathConstraint(PathConstraint* constraint) {
    Slot* slot = constraint->getTarget();
    const bool active = slot && slot->getBone().isActive() &&
                        (!constraint->getData().isSkinRequired() || skinHasConstraint(_skin, constraint->getData()));
    constraint->setActive(active);
    if (!active) return;

    const size_t slotIndex = static_cast<size_t>(slot->getData().getIndex());
    Bone& slotBone = slot->getBone();
    // Every path attachment this slot could show, in the current skin, the default skin or shown
    // now, has its weighting bones scheduled before the constraint.
    if (_skin) schedulePathBones(_skin, slotIndex, slotBone);
    Skin* defaultSkin = _data->getDefaultSkin();
    if (defaultSkin && defaultSkin != _skin) schedulePathBones(defaultSkin, slotIndex, slotBone);
    schedulePathBones(slot->getAttachment(), slotBone);

    Vector<Bone*>& constrained = constraint->getBones();
    for (Bone* bone : constrained) scheduleBone(bone);
    _updateCache.add(constraint);
    for (Bone* bone : constrained) rescheduleDescendants(bone->getChildren());
    for (Bone* bone : constrained) bone->_scheduled = true;
}

void Skeleton::schedulePathBones(Skin* skin, size_t slotIndex, Bone& slotBone) {
    const auto& slots = skin->getAttachments();
    if (slotIndex >= slots.size()) return;
    for (const auto& entry : slots[slotIndex]) schedulePathBones(entry.attachment, slotBone);
}

void Skeleton::schedulePathBones(Attachment* attachment, Bone& slotBone) {
    if (!attachment || attachment->getType() != AttachmentType_Path) return;
    const Vector<int>& pathBones = static_cast<PathAttachment*>(attachment)->getBones();
    if (pathBones.isEmpty()) {
        // An unweighted path is placed by the slot's bone.
        scheduleBone(&slotBone);
        return;
    }
    // The list holds a bone count followed by that many bone indices, repeated. Example: [2, 5, 7,
    // 1, 3] reads bones 5 and 7, then bone 3. A negative count is taken as 0, and indices past the
    // bone list are skipped.
    for (size_t i = 0; i < pathBones.size();) {
        const int n = pathBones[i++];
        for (size_t end = i + static_cast<size_t>(n < 0 ? 0 : n); i < end && i < pathBones.size(); ++i) {
            const size_t boneIndex = static_cast<size_t>(pathBones[i]);
            if (boneIndex < _bones.size()) scheduleBone(_bones[boneIndex]);
        }
    }
}

// Adds the bone to the update order after its unscheduled ancestors.
void Skeleton::scheduleBone(Bone* bone) {
    if (bone->_scheduled) return;
    // The scratch list is shared with rescheduleDescendants; neither calls the other.
    _scratchBones.clear();
    // Example: R is scheduled, A is its unscheduled child and B is A's unscheduled child.
    // Scheduling B collects [B, A] and adds A, then B.
    for (Bone* b = bone; b && !b->_scheduled; b = b->_parent) _scratchBones.add(b);
    for (size_t i = _scratchBones.size(); i-- > 0;) {
        _scratchBones[i]->_scheduled = true;
        _updateCache.add(_scratchBones[i]);
    }
}

// Lets the active, scheduled bones and their scheduled descendants be scheduled again (after a
// constraint that moves their parents).
void Skeleton::rescheduleDescendants(Vector<Bone*>& bones) {
    _scratchBones.clear();
    _scratchBones.addAll(bones);
    while (!_scratchBones.isEmpty()) {
        Bone* bone = _scratchBones.last();
        _scratchBones.removeAt(_scratchBones.size() - 1);
        // The walk stops at inactive bones, which must stay out, and at bones already unscheduled.
        if (!bone->_active || !bone->_scheduled) continue;
        bone->_scheduled = false;
        _scratchBones.addAll(bone->_children);
    }
}

// Logs the update order, one line per entry.
void Skeleton::printUpdateCache() {
    for (Updatable* updatable : _updateCache) {
        if (auto* bone = dynamic_cast<Bone*>(updatable)) {
            logLine("bone %s", bone->getData().getName().buffer());
        } else if (auto* ik = dynamic_cast<IkConstraint*>(updatable)) {
            logLine("ik %s", ik->getData().getName().buffer());
        } else if (auto* transform = dynamic_cast<TransformConstraint*>(updatable)) {
            logLine("transform %s", transform->getData().getName().buffer());
        } else if (auto* path = dynamic_cast<PathConstraint*>(updatable)) {
            logLine("path %s", path->getData().getName().buffer());
        }
    }
}

void Skeleton::updateWorldTransform() {
    // Nothing else in the update order sets the applied values of these bones, so they take their
    // local pose before the constraints run.
    for (Bone* bone : _constrainedOnlyBones) {
        bone->_ax = bone->_x;
        bone->_ay = bone->_y;
        bone->_appliedRotation = bone->_rotation;
        bone->_ascaleX = bone->_scaleX;
        bone->_ascaleY = bone->_scaleY;
        bone->_ashearX = bone->_shearX;
        bone->_ashearY = bone->_shearY;
        bone->_appliedValid = true;
    }
    // Runs in the scheduled order: each entry's parents and targets come before it.
    for (Updatable* updatable : _updateCache) updatable->update();
}

void Skeleton::setToSetupPose() {
    // Bones and constraints first, then slots.
    setBonesToSetupPose();
    setSlotsToSetupPose();
}

void Skeleton::setBonesToSetupPose() {
    for (Bone* bone : _bones) bone->setToSetupPose();
    // The constraints' per-instance values go back to their data's values.
    for (IkConstraint* constraint : _ikConstraints) {
        IkConstraintData& data = constraint->getData();
        constraint->setMix(data.getMix());
        constraint->setSoftness(data.getSoftness());
        constraint->setBendDirection(data.getBendDirection());
        constraint->setCompress(data.getCompress());
        constraint->setStretch(data.getStretch());
    }
    for (TransformConstraint* constraint : _transformConstraints) {
        TransformConstraintData& data = constraint->getData();
        constraint->setRotateMix(data.getRotateMix());
        constraint->setTranslateMix(data.getTranslateMix());
        constraint->setScaleMix(data.getScaleMix());
        constraint->setShearMix(data.getShearMix());
    }
    for (PathConstraint* constraint : _pathConstraints) {
        PathConstraintData& data = constraint->getData();
        constraint->setPosition(data.getPosition());
        constraint->setSpacing(data.getSpacing());
        constraint->setRotateMix(data.getRotateMix());
        constraint->setTranslateMix(data.getTranslateMix());
    }
}

void Skeleton::setSlotsToSetupPose() {
    // The draw order returns to the slots' setup order.
    _drawOrder.clear();
    _drawOrder.addAll(_slots);
    for (Slot* slot : _slots) slot->setToSetupPose();
}

// Bone 0, or null when the skeleton has no bones.
Bone* Skeleton::getRootBone() { return _bones.isEmpty() ? nullptr : _bones[0]; }

Bone* Skeleton::findBone(const String& name) {
    // A linear search by name that returns the first match.
    for (Bone* bone : _bones) {
        if (bone->getData().getName() == name) return bone;
    }
    return nullptr;
}

int Skeleton::findBoneIndex(const String& name) {
    for (size_t i = 0; i < _bones.size(); ++i) {
        if (_bones[i]->getData().getName() == name) return static_cast<int>(i);
    }
    return -1;
}

Slot* Skeleton::findSlot(const String& name) {
    for (Slot* slot : _slots) {
        if (slot->getData().getName() == name) return slot;
    }
    return nullptr;
}

int Skeleton::findSlotIndex(const String& name) {
    for (size_t i = 0; i < _slots.size(); ++i) {
        if (_slots[i]->getData().getName() == name) return static_cast<int>(i);
    }
    return -1;
}

IkConstraint* Skeleton::findIkConstraint(const String& name) {
    for (IkConstraint* constraint : _ikConstraints) {
        if (constraint->getData().getName() == name) return constraint;
    }
    return nullptr;
}

TransformConstraint* Skeleton::findTransformConstraint(const String& name) {
    for (TransformConstraint* constraint : _transformConstraints) {
        if (constraint->getData().getName() == name) return constraint;
    }
    return nullptr;
}

PathConstraint* Skeleton::findPathConstraint(const String& name) {
    for (PathConstraint* constraint : _pathConstraints) {
        if (constraint->getData().getName() == name) return constraint;
    }
    return nullptr;
}

// An unknown name gives null, which removes the skin while the slots keep their attachments.
void Skeleton::setSkin(const String& skinName) { setSkin(_data->findSkin(skinName)); }

void Skeleton::setSkin(Skin* newSkin) {
    // Setting the same skin again does nothing, not even updateCache.
    if (_skin == newSkin) return;
    if (newSkin) {
        if (_skin) {
            // Moving from one skin to another is left to the new skin's attachAll, given the old
            // skin.
            newSkin->attachAll(*this, *_skin);
        } else {
            // With no previous skin, each slot that has a setup attachment name takes the new
            // skin's attachment of that name; slots with no match keep what they show.
            for (size_t i = 0; i < _slots.size(); ++i) {
                Slot* slot = _slots[i];
                const String& name = slot->getData().getAttachmentName();
                if (name.isEmpty()) continue;
                if (Attachment* attachment = newSkin->getAttachment(i, name)) slot->setAttachment(attachment);
            }
        }
    }
    _skin = newSkin;
    // Bone and constraint activity depends on the skin, so the update order is rebuilt.
    updateCache();
}

Attachment* Skeleton::getAttachment(const String& slotName, const String& attachmentName) {
    // An unknown slot gives -1, which the overload answers with null.
    return getAttachment(_data->findSlotIndex(slotName), attachmentName);
}

Attachment* Skeleton::getAttachment(int slotIndex, const String& attachmentName) {
    if (attachmentName.isEmpty() || slotIndex < 0) return nullptr;
    if (_skin) {
        if (Attachment* attachment = _skin->getAttachment(static_cast<size_t>(slotIndex), attachmentName)) {
            return attachment;
        }
    }
    Skin* defaultSkin = _data->getDefaultSkin();
    return defaultSkin ? defaultSkin->getAttachment(static_cast<size_t>(slotIndex), attachmentName) : nullptr;
}

bool Skeleton::setAttachment(const String& slotName, const String& attachmentName) {
    const int index = findSlotIndex(slotName);
    if (index < 0) {
        logLine("no slot named \"%s\"", slotName.buffer());
        return false;
    }
    Slot* slot = _slots[static_cast<size_t>(index)];
    // An empty name clears the slot. An unknown slot or attachment is logged, returns false and
    // leaves the slot unchanged.
    if (attachmentName.isEmpty()) {
        slot->setAttachment(nullptr);
        return true;
    }
    Attachment* attachment = getAttachment(index, attachmentName);
    if (!attachment) {
        logLine("slot \"%s\" has no attachment named \"%s\"", slotName.buffer(), attachmentName.buffer());
        return false;
    }
    slot->setAttachment(attachment);
    return true;
}

}  // namespace spine
