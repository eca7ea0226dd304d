/*
 * Makes the spine runtime and its engine adapters callable from scripts under the "spine"
 * namespace. Each per-class X-macro list is expanded twice: once into bound functions and once
 * into that class's function table. Calls that hand the runtime an object it will keep, an index,
 * a length or a time scale go through checking wrappers, which log and refuse before anything
 * changes. The renderer, animation, cache-player and manager adapters get their own constructors,
 * finalizers and listener bridges. register_all_spine installs the classes parents first,
 * recording each so later classes find their parent's prototype and jsb_spine_class finds classes
 * by script name.
 */
#include "engine/scripting/manual/jsb_spine_auto.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_global.h"
#include "engine/scripting/manual/jsb_spine_conversions.h"
#include "engine/foundation/Log.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/skeletal/spine/AttachUtil.h"
#include "engine/skeletal/spine/SkeletonAnimation.h"
#include "engine/skeletal/spine/SkeletonCache.h"
#include "engine/skeletal/spine/SkeletonCacheAnimation.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"
#include "engine/skeletal/spine/SkeletonRenderer.h"
#include "engine/skeletal/spine/VertexEffectDelegate.h"
#include "engine/skeletal/spine-runtime/spine.h"
#include "engine/storage/FileSandbox.h"

using jsb_spine::NameOr;
using jsb_spine::ScriptArray;
using jsb_spine::SlotNameOrIndex;

// Methods bound as they are: one list per class, expanded once into bound functions and once into
// the class's function table.
#define SPINE_BIND(Cls, name) JSB_BIND_METHOD(js_spine_##Cls##_##name, &spine::Cls::name)
// The script name is the C++ method name stringified, and the wrapper named must be the one
// SPINE_BIND generated from the same entry. Expanding one list with both macros keeps the two in
// step.
#define SPINE_ENTRY(Cls, name) {#name, SCRIPT_WRAPPER(js_spine_##Cls##_##name)},

// Each X(Class, method) entry yields a bound function, for example js_spine_Animation_getDuration,
// and a table entry "getDuration". Adding an entry adds both.
#define SPINE_ANIMATION(X) \
    X(Animation, getDuration) X(Animation, getName) X(Animation, getTimelines) X(Animation, hasTimeline) \
    X(Animation, setDuration)

// setTimeScale is not listed: scripts reach it through trackEntrySetTimeScale, whose range check
// runs first, added at registration as an extra entry.
#define SPINE_TRACK_ENTRY(X)                                                                                        \
    X(TrackEntry, getAlpha) X(TrackEntry, getAnimation) X(TrackEntry, getAnimationEnd) X(TrackEntry, getAnimationLast) \
    X(TrackEntry, getAnimationStart) X(TrackEntry, getAnimationTime) X(TrackEntry, getAttachmentThreshold)          \
    X(TrackEntry, getDelay) X(TrackEntry, getDrawOrderThreshold) X(TrackEntry, getEventThreshold)                  \
    X(TrackEntry, getHoldPrevious) X(TrackEntry, getLoop) X(TrackEntry, getMixBlend) X(TrackEntry, getMixDuration) \
    X(TrackEntry, getMixTime) X(TrackEntry, getMixingFrom) X(TrackEntry, getMixingTo) X(TrackEntry, getNext)       \
    X(TrackEntry, getTimeScale) X(TrackEntry, getTrackEnd) X(TrackEntry, getTrackIndex) X(TrackEntry, getTrackTime) \
    X(TrackEntry, isComplete) X(TrackEntry, resetRotationDirections) X(TrackEntry, setAlpha)                       \
    X(TrackEntry, setAnimationEnd) X(TrackEntry, setAnimationLast) X(TrackEntry, setAnimationStart)                \
    X(TrackEntry, setAttachmentThreshold) X(TrackEntry, setDelay) X(TrackEntry, setDrawOrderThreshold)             \
    X(TrackEntry, setEventThreshold) X(TrackEntry, setHoldPrevious) X(TrackEntry, setLoop)                         \
    X(TrackEntry, setMixBlend) X(TrackEntry, setMixDuration) X(TrackEntry, setMixTime)                             \
    X(TrackEntry, setTrackEnd) X(TrackEntry, setTrackTime)

// setAnimation, addAnimation, setTimeScale and update are not listed. They are added at
// registration through wrappers that check the animation's holder, check the time scale, or bind
// the runtime step.
#define SPINE_ANIMATION_STATE(X)                                                                                 \
    X(AnimationState, addEmptyAnimation) X(AnimationState, clearTrack) X(AnimationState, clearTracks)            \
    X(AnimationState, disableQueue) X(AnimationState, enableQueue) X(AnimationState, getCurrent)                 \
    X(AnimationState, getData) X(AnimationState, getTimeScale) X(AnimationState, getTracks)                      \
    X(AnimationState, setEmptyAnimation) X(AnimationState, setEmptyAnimations)

// setMix is not listed: stateDataSetMix takes both animations by name or both as objects and
// checks objects against the state data's skeleton data.
#define SPINE_ANIMATION_STATE_DATA(X)                                                                    \
    X(AnimationStateData, getDefaultMix) X(AnimationStateData, getMix) X(AnimationStateData, getSkeletonData) \
    X(AnimationStateData, setDefaultMix)

// reference, dereference and copy are added at registration through wrappers; the first two always
// refuse.
#define SPINE_ATTACHMENT(X) X(Attachment, getName) X(Attachment, getRefCount)

// Only getPropertyId is bound directly on the base timeline; derived timelines get their own lists
// and are registered with this class as an ancestor.
#define SPINE_TIMELINE(X) X(Timeline, getPropertyId)

// setSlotIndex is not listed: attachmentTimelineSetSlotIndex checks the index against the
// timeline's skeleton data first.
#define SPINE_ATTACHMENT_TIMELINE(X)                                                                          \
    X(AttachmentTimeline, getAttachmentNames) X(AttachmentTimeline, getFrameCount) X(AttachmentTimeline, getFrames) \
    X(AttachmentTimeline, getPropertyId) X(AttachmentTimeline, getSlotIndex) X(AttachmentTimeline, setFrame)

// updateWorldTransform is absent because it is overloaded; it is bound through
// JSB_BIND_METHOD_OVERLOADS. isYDown and setYDown are static and go into the class's statics
// table.
#define SPINE_BONE(X)                                                                                             \
    X(Bone, getA) X(Bone, getAScaleX) X(Bone, getAScaleY) X(Bone, getAShearX) X(Bone, getAShearY) X(Bone, getAX)    \
    X(Bone, getAY) X(Bone, getAppliedRotation) X(Bone, getB) X(Bone, getC) X(Bone, getChildren) X(Bone, getD)      \
    X(Bone, getData) X(Bone, getParent) X(Bone, getRotation) X(Bone, getScaleX) X(Bone, getScaleY)                 \
    X(Bone, getShearX) X(Bone, getShearY) X(Bone, getSkeleton) X(Bone, getWorldRotationX)                          \
    X(Bone, getWorldRotationY) X(Bone, getWorldScaleX) X(Bone, getWorldScaleY) X(Bone, getWorldToLocalRotationX)   \
    X(Bone, getWorldToLocalRotationY) X(Bone, getWorldX) X(Bone, getWorldY) X(Bone, getX) X(Bone, getY)           \
    X(Bone, isActive) X(Bone, isAppliedValid) X(Bone, rotateWorld) X(Bone, setA) X(Bone, setAScaleX)              \
    X(Bone, setAScaleY) X(Bone, setAShearX) X(Bone, setAShearY) X(Bone, setAX) X(Bone, setAY) X(Bone, setActive)  \
    X(Bone, setAppliedRotation) X(Bone, setAppliedValid) X(Bone, setB) X(Bone, setC) X(Bone, setD)                \
    X(Bone, setRotation) X(Bone, setScaleX) X(Bone, setScaleY) X(Bone, setShearX) X(Bone, setShearY)              \
    X(Bone, setToSetupPose) X(Bone, setWorldX) X(Bone, setWorldY) X(Bone, setX) X(Bone, setY) X(Bone, update)

// Bone data members are bound as they are, with no ownership or range checks.
#define SPINE_BONE_DATA(X)                                                                                       \
    X(BoneData, getIndex) X(BoneData, getLength) X(BoneData, getName) X(BoneData, getParent)                    \
    X(BoneData, getRotation) X(BoneData, getScaleX) X(BoneData, getScaleY) X(BoneData, getShearX)               \
    X(BoneData, getShearY) X(BoneData, getTransformMode) X(BoneData, getX) X(BoneData, getY)                    \
    X(BoneData, isSkinRequired) X(BoneData, setLength) X(BoneData, setRotation) X(BoneData, setScaleX)          \
    X(BoneData, setScaleY) X(BoneData, setShearX) X(BoneData, setShearY) X(BoneData, setSkinRequired)           \
    X(BoneData, setTransformMode) X(BoneData, setX) X(BoneData, setY)

// setDeformAttachment, setWorldVerticesLength and copyTo are not listed; their wrappers check
// holders and the vertex-data length.
#define SPINE_VERTEX_ATTACHMENT(X)                                                                         \
    X(VertexAttachment, getDeformAttachment) X(VertexAttachment, getId) X(VertexAttachment, getVertices)    \
    X(VertexAttachment, getWorldVerticesLength)

// Empty list: it expands to nothing both when binding and in the table, so the class's table holds
// only the extras given at registration.
#define SPINE_BOUNDING_BOX_ATTACHMENT(X)

// Empty as well; the clipping attachment's table is made of setEndSlot, getEndSlot and copy.
#define SPINE_CLIPPING_ATTACHMENT(X)

// Only clamp is a method; the r, g, b and a fields are exposed as properties through the getter
// and setter pairs below.
#define SPINE_COLOR(X) X(Color, clamp)

// Curve timeline members are bound directly; derived timelines register this class as their
// parent.
#define SPINE_CURVE_TIMELINE(X)                                                                             \
    X(CurveTimeline, getCurvePercent) X(CurveTimeline, getCurveType) X(CurveTimeline, getFrameCount)         \
    X(CurveTimeline, getPropertyId) X(CurveTimeline, setCurve) X(CurveTimeline, setLinear)                   \
    X(CurveTimeline, setStepped)

// setSlotIndex goes through colorTimelineSetSlotIndex, which refuses an index outside the skeleton
// data's slot list.
#define SPINE_COLOR_TIMELINE(X)                                                                            \
    X(ColorTimeline, getFrames) X(ColorTimeline, getPropertyId) X(ColorTimeline, getSlotIndex)              \
    X(ColorTimeline, setFrame)

// The constraint data base class; the ik, path and transform constraint data register it as their
// parent.
#define SPINE_CONSTRAINT_DATA(X)                                                                          \
    X(ConstraintData, getName) X(ConstraintData, getOrder) X(ConstraintData, isSkinRequired)               \
    X(ConstraintData, setOrder) X(ConstraintData, setSkinRequired)

// setAttachment and setSlotIndex are added at registration through wrappers that check the
// attachment's holder and the slot index.
#define SPINE_DEFORM_TIMELINE(X)                                                                          \
    X(DeformTimeline, getAttachment) X(DeformTimeline, getFrames) X(DeformTimeline, getPropertyId)         \
    X(DeformTimeline, getSlotIndex)

// The draw-order timeline gets only these three direct bindings and has Timeline as its parent.
#define SPINE_DRAW_ORDER_TIMELINE(X) \
    X(DrawOrderTimeline, getFrameCount) X(DrawOrderTimeline, getFrames) X(DrawOrderTimeline, getPropertyId)

// The event's own values are bound directly; an event handed to a timeline is checked through its
// data in eventTimelineSetFrame.
#define SPINE_EVENT(X)                                                                                        \
    X(Event, getBalance) X(Event, getData) X(Event, getFloatValue) X(Event, getIntValue) X(Event, getStringValue) \
    X(Event, getTime) X(Event, getVolume) X(Event, setBalance) X(Event, setFloatValue) X(Event, setIntValue)      \
    X(Event, setStringValue) X(Event, setVolume)

// Event data values, the audio path included, are bound without checks.
#define SPINE_EVENT_DATA(X)                                                                                   \
    X(EventData, getAudioPath) X(EventData, getBalance) X(EventData, getFloatValue) X(EventData, getIntValue)    \
    X(EventData, getName) X(EventData, getStringValue) X(EventData, getVolume) X(EventData, setAudioPath)       \
    X(EventData, setBalance) X(EventData, setFloatValue) X(EventData, setIntValue) X(EventData, setStringValue)  \
    X(EventData, setVolume)

// setFrame is not listed: eventTimelineSetFrame checks that the event's data belongs to the
// timeline's skeleton data.
#define SPINE_EVENT_TIMELINE(X)                                                                             \
    X(EventTimeline, getEvents) X(EventTimeline, getFrameCount) X(EventTimeline, getFrames)                  \
    X(EventTimeline, getPropertyId)

// setTarget is added at registration through ikSetTarget, which refuses a bone of another
// skeleton.
#define SPINE_IK_CONSTRAINT(X)                                                                                   \
    X(IkConstraint, getBendDirection) X(IkConstraint, getBones) X(IkConstraint, getCompress)                      \
    X(IkConstraint, getData) X(IkConstraint, getMix) X(IkConstraint, getOrder) X(IkConstraint, getSoftness)       \
    X(IkConstraint, getStretch) X(IkConstraint, getTarget) X(IkConstraint, isActive) X(IkConstraint, setActive)   \
    X(IkConstraint, setBendDirection) X(IkConstraint, setCompress) X(IkConstraint, setMix)                        \
    X(IkConstraint, setSoftness) X(IkConstraint, setStretch) X(IkConstraint, update)

// setTarget goes through ikDataSetTarget, which refuses bone data held by another skeleton data.
#define SPINE_IK_CONSTRAINT_DATA(X)                                                                          \
    X(IkConstraintData, getBendDirection) X(IkConstraintData, getBones) X(IkConstraintData, getCompress)      \
    X(IkConstraintData, getMix) X(IkConstraintData, getSoftness) X(IkConstraintData, getStretch)              \
    X(IkConstraintData, getTarget) X(IkConstraintData, getUniform) X(IkConstraintData, setBendDirection)      \
    X(IkConstraintData, setCompress) X(IkConstraintData, setMix) X(IkConstraintData, setSoftness)             \
    X(IkConstraintData, setStretch) X(IkConstraintData, setUniform)

// Direct bindings; the class is registered under CurveTimeline.
#define SPINE_IK_CONSTRAINT_TIMELINE(X) X(IkConstraintTimeline, getPropertyId) X(IkConstraintTimeline, setFrame)

// setParentMesh, copy and newLinkedMesh are added separately. The parent is checked against the
// mesh's own skeleton data, and the copies go to their script objects.
#define SPINE_MESH_ATTACHMENT(X)                                                                                 \
    X(MeshAttachment, getColor) X(MeshAttachment, getEdges) X(MeshAttachment, getHeight)                         \
    X(MeshAttachment, getHullLength) X(MeshAttachment, getParentMesh) X(MeshAttachment, getPath)                  \
    X(MeshAttachment, getRegionDegrees) X(MeshAttachment, getRegionHeight) X(MeshAttachment, getRegionOffsetX)    \
    X(MeshAttachment, getRegionOffsetY) X(MeshAttachment, getRegionOriginalHeight)                                \
    X(MeshAttachment, getRegionOriginalWidth) X(MeshAttachment, getRegionRotate) X(MeshAttachment, getRegionU)    \
    X(MeshAttachment, getRegionU2) X(MeshAttachment, getRegionUVs) X(MeshAttachment, getRegionV)                 \
    X(MeshAttachment, getRegionV2) X(MeshAttachment, getRegionWidth) X(MeshAttachment, getTriangles)             \
    X(MeshAttachment, getUVs) X(MeshAttachment, getWidth)                                                        \
    X(MeshAttachment, setHeight) X(MeshAttachment, setHullLength)                                                \
    X(MeshAttachment, setPath) X(MeshAttachment, setRegionDegrees) X(MeshAttachment, setRegionHeight)            \
    X(MeshAttachment, setRegionOffsetX) X(MeshAttachment, setRegionOffsetY)                                      \
    X(MeshAttachment, setRegionOriginalHeight) X(MeshAttachment, setRegionOriginalWidth)                         \
    X(MeshAttachment, setRegionRotate) X(MeshAttachment, setRegionU) X(MeshAttachment, setRegionU2)              \
    X(MeshAttachment, setRegionV) X(MeshAttachment, setRegionV2) X(MeshAttachment, setRegionWidth)               \
    X(MeshAttachment, setWidth) X(MeshAttachment, updateUVs)

// Path attachment members are bound as they are; copy is added at registration.
#define SPINE_PATH_ATTACHMENT(X)                                                                               \
    X(PathAttachment, getLengths) X(PathAttachment, isClosed)                                                  \
    X(PathAttachment, isConstantSpeed) X(PathAttachment, setClosed) X(PathAttachment, setConstantSpeed)

// setTarget goes through pathSetTarget, which refuses a slot of another skeleton.
#define SPINE_PATH_CONSTRAINT(X)                                                                                  \
    X(PathConstraint, apply) X(PathConstraint, getBones) X(PathConstraint, getData) X(PathConstraint, getOrder)   \
    X(PathConstraint, getPosition) X(PathConstraint, getRotateMix) X(PathConstraint, getSpacing)                  \
    X(PathConstraint, getTarget) X(PathConstraint, getTranslateMix) X(PathConstraint, isActive)                   \
    X(PathConstraint, setActive) X(PathConstraint, setPosition) X(PathConstraint, setRotateMix)                  \
    X(PathConstraint, setSpacing) X(PathConstraint, setTranslateMix)                                             \
    X(PathConstraint, update)

// setTarget is added through pathDataSetTarget, which checks the slot data's holder.
#define SPINE_PATH_CONSTRAINT_DATA(X)                                                                          \
    X(PathConstraintData, getBones) X(PathConstraintData, getOffsetRotation) X(PathConstraintData, getPosition) \
    X(PathConstraintData, getPositionMode) X(PathConstraintData, getRotateMix)                                  \
    X(PathConstraintData, getRotateMode) X(PathConstraintData, getSpacing) X(PathConstraintData, getSpacingMode)\
    X(PathConstraintData, getTarget) X(PathConstraintData, getTranslateMix)                                     \
    X(PathConstraintData, setOffsetRotation) X(PathConstraintData, setPosition)                                 \
    X(PathConstraintData, setPositionMode) X(PathConstraintData, setRotateMix) X(PathConstraintData, setRotateMode) \
    X(PathConstraintData, setSpacing) X(PathConstraintData, setSpacingMode)                                         \
    X(PathConstraintData, setTranslateMix)

// Only the property id is bound; the class registers under CurveTimeline.
#define SPINE_PATH_CONSTRAINT_MIX_TIMELINE(X) X(PathConstraintMixTimeline, getPropertyId)
// The spacing timeline below registers this class as its parent.
#define SPINE_PATH_CONSTRAINT_POSITION_TIMELINE(X) \
    X(PathConstraintPositionTimeline, getPropertyId) X(PathConstraintPositionTimeline, setFrame)
// Registered with PathConstraintPositionTimeline as its parent, not CurveTimeline.
#define SPINE_PATH_CONSTRAINT_SPACING_TIMELINE(X) X(PathConstraintSpacingTimeline, getPropertyId)

// Point attachment members are bound directly; copy is added at registration.
#define SPINE_POINT_ATTACHMENT(X)                                                                          \
    X(PointAttachment, getRotation) X(PointAttachment, getX) X(PointAttachment, getY)                      \
    X(PointAttachment, setRotation) X(PointAttachment, setX) X(PointAttachment, setY)

// Region attachment members, setUVs among them, are bound directly; copy is added at registration.
#define SPINE_REGION_ATTACHMENT(X)                                                                                \
    X(RegionAttachment, getColor) X(RegionAttachment, getHeight)                                                   \
    X(RegionAttachment, getOffset) X(RegionAttachment, getPath) X(RegionAttachment, getRegionHeight)               \
    X(RegionAttachment, getRegionOffsetX) X(RegionAttachment, getRegionOffsetY)                                    \
    X(RegionAttachment, getRegionOriginalHeight) X(RegionAttachment, getRegionOriginalWidth)                       \
    X(RegionAttachment, getRegionWidth) X(RegionAttachment, getRotation) X(RegionAttachment, getScaleX)            \
    X(RegionAttachment, getScaleY) X(RegionAttachment, getUVs) X(RegionAttachment, getWidth)                       \
    X(RegionAttachment, getX) X(RegionAttachment, getY) X(RegionAttachment, setHeight) X(RegionAttachment, setPath) \
    X(RegionAttachment, setRegionHeight) X(RegionAttachment, setRegionOffsetX) X(RegionAttachment, setRegionOffsetY)\
    X(RegionAttachment, setRegionOriginalHeight) X(RegionAttachment, setRegionOriginalWidth)                       \
    X(RegionAttachment, setRegionWidth) X(RegionAttachment, setRotation) X(RegionAttachment, setScaleX)            \
    X(RegionAttachment, setScaleY) X(RegionAttachment, setUVs) X(RegionAttachment, setWidth)                       \
    X(RegionAttachment, setX) X(RegionAttachment, setY) X(RegionAttachment, updateOffset)

// setBoneIndex is not listed: rotateTimelineSetBoneIndex checks it against the skeleton data's
// bone list.
#define SPINE_ROTATE_TIMELINE(X)                                                                            \
    X(RotateTimeline, getBoneIndex) X(RotateTimeline, getFrames) X(RotateTimeline, getPropertyId)            \
    X(RotateTimeline, setFrame)

// Scale and shear timelines register this class as their parent.
#define SPINE_TRANSLATE_TIMELINE(X) X(TranslateTimeline, getPropertyId) X(TranslateTimeline, setFrame)
// Registered with TranslateTimeline as its parent.
#define SPINE_SCALE_TIMELINE(X) X(ScaleTimeline, getPropertyId)
// Registered with TranslateTimeline as its parent.
#define SPINE_SHEAR_TIMELINE(X) X(ShearTimeline, getPropertyId)

// getAttachment, setSkin and update are added at registration: the first takes a slot name or
// index, the second checks a skin object's holder, the third binds the runtime step.
#define SPINE_SKELETON(X)                                                                                        \
    X(Skeleton, findBone) X(Skeleton, findBoneIndex) X(Skeleton, findIkConstraint) X(Skeleton, findPathConstraint) \
    X(Skeleton, findSlot) X(Skeleton, findSlotIndex) X(Skeleton, findTransformConstraint) X(Skeleton, getBones)   \
    X(Skeleton, getColor) X(Skeleton, getData) X(Skeleton, getDrawOrder) X(Skeleton, getIkConstraints)            \
    X(Skeleton, getPathConstraints) X(Skeleton, getRootBone) X(Skeleton, getScaleX) X(Skeleton, getScaleY)        \
    X(Skeleton, getSkin) X(Skeleton, getSlots) X(Skeleton, getTime) X(Skeleton, getTransformConstraints)          \
    X(Skeleton, getUpdateCacheList) X(Skeleton, getX) X(Skeleton, getY) X(Skeleton, printUpdateCache)             \
    X(Skeleton, setAttachment) X(Skeleton, setBonesToSetupPose) X(Skeleton, setPosition) X(Skeleton, setScaleX)   \
    X(Skeleton, setScaleY) X(Skeleton, setSlotsToSetupPose) X(Skeleton, setTime) X(Skeleton, setToSetupPose)      \
    X(Skeleton, setX) X(Skeleton, setY) X(Skeleton, updateCache)                                                  \
    X(Skeleton, updateWorldTransform)

// containsPoint and intersectsSegment each have two overloads, bound through
// JSB_BIND_METHOD_OVERLOADS and added at registration.
#define SPINE_SKELETON_BOUNDS(X)                                                                          \
    X(SkeletonBounds, aabbcontainsPoint) X(SkeletonBounds, aabbintersectsSegment) X(SkeletonBounds, getHeight) \
    X(SkeletonBounds, getPolygon) X(SkeletonBounds, getWidth)

// setDefaultSkin is added through skeletonDataSetDefaultSkin, which refuses a skin of other
// skeleton data.
#define SPINE_SKELETON_DATA(X)                                                                                    \
    X(SkeletonData, findAnimation) X(SkeletonData, findBone) X(SkeletonData, findBoneIndex)                        \
    X(SkeletonData, findEvent) X(SkeletonData, findIkConstraint) X(SkeletonData, findPathConstraint)               \
    X(SkeletonData, findPathConstraintIndex) X(SkeletonData, findSkin) X(SkeletonData, findSlot)                   \
    X(SkeletonData, findSlotIndex) X(SkeletonData, findTransformConstraint) X(SkeletonData, getAnimations)         \
    X(SkeletonData, getAudioPath) X(SkeletonData, getBones) X(SkeletonData, getDefaultSkin)                        \
    X(SkeletonData, getEvents) X(SkeletonData, getFps) X(SkeletonData, getHash) X(SkeletonData, getHeight)         \
    X(SkeletonData, getIkConstraints) X(SkeletonData, getImagesPath) X(SkeletonData, getName)                      \
    X(SkeletonData, getPathConstraints) X(SkeletonData, getSkins) X(SkeletonData, getSlots)                        \
    X(SkeletonData, getTransformConstraints) X(SkeletonData, getVersion) X(SkeletonData, getWidth)                 \
    X(SkeletonData, getX) X(SkeletonData, getY) X(SkeletonData, setAudioPath)                                      \
    X(SkeletonData, setFps) X(SkeletonData, setHash) X(SkeletonData, setHeight) X(SkeletonData, setImagesPath)     \
    X(SkeletonData, setName) X(SkeletonData, setVersion) X(SkeletonData, setWidth) X(SkeletonData, setX)           \
    X(SkeletonData, setY)

// setAttachment, addSkin, copySkin and the two find functions are added at registration. The first
// three check holders and the slot index; the find functions append to a script array.
#define SPINE_SKIN(X)                                                                                        \
    X(Skin, getAttachment) X(Skin, getBones) X(Skin, getConstraints)                                         \
    X(Skin, getName) X(Skin, removeAttachment)

// setAttachment is not listed: slotSetAttachment checks the attachment against the slot's
// skeleton's data.
#define SPINE_SLOT(X)                                                                                           \
    X(Slot, getAttachment) X(Slot, getAttachmentTime) X(Slot, getBone) X(Slot, getColor) X(Slot, getDarkColor)   \
    X(Slot, getData) X(Slot, getDeform) X(Slot, getSkeleton) X(Slot, hasDarkColor)                               \
    X(Slot, setAttachmentTime) X(Slot, setToSetupPose)

// Slot data members are bound directly.
#define SPINE_SLOT_DATA(X)                                                                                      \
    X(SlotData, getAttachmentName) X(SlotData, getBlendMode) X(SlotData, getBoneData) X(SlotData, getColor)      \
    X(SlotData, getDarkColor) X(SlotData, getIndex) X(SlotData, getName) X(SlotData, hasDarkColor)               \
    X(SlotData, setAttachmentName) X(SlotData, setBlendMode) X(SlotData, setHasDarkColor)

// setTarget is added through transformSetTarget, which refuses a bone of another skeleton.
#define SPINE_TRANSFORM_CONSTRAINT(X)                                                                           \
    X(TransformConstraint, apply) X(TransformConstraint, getBones) X(TransformConstraint, getData)               \
    X(TransformConstraint, getOrder) X(TransformConstraint, getRotateMix) X(TransformConstraint, getScaleMix)    \
    X(TransformConstraint, getShearMix) X(TransformConstraint, getTarget) X(TransformConstraint, getTranslateMix)\
    X(TransformConstraint, isActive) X(TransformConstraint, setActive) X(TransformConstraint, setRotateMix)      \
    X(TransformConstraint, setScaleMix) X(TransformConstraint, setShearMix)                                      \
    X(TransformConstraint, setTranslateMix) X(TransformConstraint, update)

// Transform constraint data is bound read-only apart from what the runtime's getters return.
#define SPINE_TRANSFORM_CONSTRAINT_DATA(X)                                                                          \
    X(TransformConstraintData, getBones) X(TransformConstraintData, getOffsetRotation)                              \
    X(TransformConstraintData, getOffsetScaleX) X(TransformConstraintData, getOffsetScaleY)                         \
    X(TransformConstraintData, getOffsetShearY) X(TransformConstraintData, getOffsetX)                              \
    X(TransformConstraintData, getOffsetY) X(TransformConstraintData, getRotateMix)                                 \
    X(TransformConstraintData, getScaleMix) X(TransformConstraintData, getShearMix) X(TransformConstraintData, getTarget) \
    X(TransformConstraintData, getTranslateMix) X(TransformConstraintData, isLocal) X(TransformConstraintData, isRelative)

// The property id and setFrame are bound directly, under CurveTimeline.
#define SPINE_TRANSFORM_CONSTRAINT_TIMELINE(X) \
    X(TransformConstraintTimeline, getPropertyId) X(TransformConstraintTimeline, setFrame)

// setSlotIndex is added through twoColorTimelineSetSlotIndex with its range check.
#define SPINE_TWO_COLOR_TIMELINE(X)                                                                     \
    X(TwoColorTimeline, getPropertyId) X(TwoColorTimeline, getSlotIndex) X(TwoColorTimeline, setFrame)

// Jitter effect amounts, bound directly; the class registers under VertexEffect.
#define SPINE_JITTER_VERTEX_EFFECT(X)                                                                    \
    X(JitterVertexEffect, getJitterX) X(JitterVertexEffect, getJitterY) X(JitterVertexEffect, setJitterX) \
    X(JitterVertexEffect, setJitterY)

// Swirl effect parameters, bound directly; the class registers under VertexEffect.
#define SPINE_SWIRL_VERTEX_EFFECT(X)                                                                          \
    X(SwirlVertexEffect, getAngle) X(SwirlVertexEffect, getCenterX) X(SwirlVertexEffect, getCenterY)           \
    X(SwirlVertexEffect, getRadius) X(SwirlVertexEffect, getWorldX) X(SwirlVertexEffect, getWorldY)            \
    X(SwirlVertexEffect, setAngle) X(SwirlVertexEffect, setCenterX) X(SwirlVertexEffect, setCenterY)           \
    X(SwirlVertexEffect, setRadius) X(SwirlVertexEffect, setWorldX) X(SwirlVertexEffect, setWorldY)

// The adapter's methods are bound directly, and its table is built from this list alone.
#define SPINE_VERTEX_EFFECT_DELEGATE(X)                                                                         \
    X(VertexEffectDelegate, clear) X(VertexEffectDelegate, getEffectType) X(VertexEffectDelegate, getJitterVertexEffect) \
    X(VertexEffectDelegate, getSwirlVertexEffect) X(VertexEffectDelegate, getVertexEffect)                     \
    X(VertexEffectDelegate, initJitter) X(VertexEffectDelegate, initSwirlWithPow)                              \
    X(VertexEffectDelegate, initSwirlWithPowOut)

// Each list expanded with SPINE_BIND defines the functions that the SPINE_TABLE expansions in
// register_all_spine name. A list must be expanded here before its table can refer to its
// wrappers.
SPINE_ANIMATION(SPINE_BIND)
SPINE_TRACK_ENTRY(SPINE_BIND)
SPINE_ANIMATION_STATE(SPINE_BIND)
SPINE_ANIMATION_STATE_DATA(SPINE_BIND)
SPINE_ATTACHMENT(SPINE_BIND)
SPINE_TIMELINE(SPINE_BIND)
SPINE_ATTACHMENT_TIMELINE(SPINE_BIND)
SPINE_BONE(SPINE_BIND)
SPINE_BONE_DATA(SPINE_BIND)
SPINE_VERTEX_ATTACHMENT(SPINE_BIND)
SPINE_BOUNDING_BOX_ATTACHMENT(SPINE_BIND)
SPINE_CLIPPING_ATTACHMENT(SPINE_BIND)
SPINE_COLOR(SPINE_BIND)
SPINE_CURVE_TIMELINE(SPINE_BIND)
SPINE_COLOR_TIMELINE(SPINE_BIND)
SPINE_CONSTRAINT_DATA(SPINE_BIND)
SPINE_DEFORM_TIMELINE(SPINE_BIND)
SPINE_DRAW_ORDER_TIMELINE(SPINE_BIND)
SPINE_EVENT(SPINE_BIND)
SPINE_EVENT_DATA(SPINE_BIND)
SPINE_EVENT_TIMELINE(SPINE_BIND)
SPINE_IK_CONSTRAINT(SPINE_BIND)
SPINE_IK_CONSTRAINT_DATA(SPINE_BIND)
SPINE_IK_CONSTRAINT_TIMELINE(SPINE_BIND)
SPINE_MESH_ATTACHMENT(SPINE_BIND)
SPINE_PATH_ATTACHMENT(SPINE_BIND)
SPINE_PATH_CONSTRAINT(SPINE_BIND)
SPINE_PATH_CONSTRAINT_DATA(SPINE_BIND)
SPINE_PATH_CONSTRAINT_MIX_TIMELINE(SPINE_BIND)
SPINE_PATH_CONSTRAINT_POSITION_TIMELINE(SPINE_BIND)
SPINE_PATH_CONSTRAINT_SPACING_TIMELINE(SPINE_BIND)
SPINE_POINT_ATTACHMENT(SPINE_BIND)
SPINE_REGION_ATTACHMENT(SPINE_BIND)
SPINE_ROTATE_TIMELINE(SPINE_BIND)
SPINE_TRANSLATE_TIMELINE(SPINE_BIND)
SPINE_SCALE_TIMELINE(SPINE_BIND)
SPINE_SHEAR_TIMELINE(SPINE_BIND)
SPINE_SKELETON(SPINE_BIND)
SPINE_SKELETON_BOUNDS(SPINE_BIND)
SPINE_SKELETON_DATA(SPINE_BIND)
SPINE_SKIN(SPINE_BIND)
SPINE_SLOT(SPINE_BIND)
SPINE_SLOT_DATA(SPINE_BIND)
SPINE_TRANSFORM_CONSTRAINT(SPINE_BIND)
SPINE_TRANSFORM_CONSTRAINT_DATA(SPINE_BIND)
SPINE_TRANSFORM_CONSTRAINT_TIMELINE(SPINE_BIND)
SPINE_TWO_COLOR_TIMELINE(SPINE_BIND)
SPINE_JITTER_VERTEX_EFFECT(SPINE_BIND)
SPINE_SWIRL_VERTEX_EFFECT(SPINE_BIND)
SPINE_VERTEX_EFFECT_DELEGATE(SPINE_BIND)

// The runtime's own steps, as scripts call them.
JSB_BIND_RUNTIME_STEP(js_spine_AnimationState_update, &spine::AnimationState::update,
                      "W/spine: AnimationState::update")
JSB_BIND_RUNTIME_STEP(js_spine_Skeleton_update, &spine::Skeleton::update, "W/spine: Skeleton::update")

// ---------------------------------------------------------------------------------------
// Operations that take one of two kinds of argument, fill script arrays or are overloaded.

namespace {

// What runtime objects keep. An object handed to a runtime object that keeps it (an animation to
// play or mix, a skin, an attachment, a constraint's target, a deform or parent attachment) must be
// one of the receiver's own: of its skeleton data, or, for bones and slots, of its skeleton. The
// runtime resolves such objects by index in its own data, and whatever holds the receiver holds its
// data and skeleton, never another's, which its owner may free at any time (disposeSkeletonData,
// initWithUUID, a renderer collected). Another owner's object is refused.
bool refuseForeign(const char* function, const char* what, const char* owner) {
    // The log reads, for example, "js_spine_Skeleton_setSkin : a skin of another skeleton data is
    // refused". Returning false lets the call end an || chain that then yields false exactly when
    // refused.
    se::internal::reportError(__FILE__, __LINE__, function, "%s : %s of another %s is refused", function, what, owner);
    return false;
}

// Whether `data` holds the object (null: nothing to keep); otherwise refused.
template <typename T>
bool heldBy(spine::SkeletonData* data, const T* object, const char* function, const char* what) {
    // A null object passes. A non-null object passes only when data is non-null and holds it, so
    // with no data every object is refused. Example: a skin of skeleton data A given to a skeleton
    // of data B fails holds and is logged.
    return !object || (data && data->holds(object)) || refuseForeign(function, what, "skeleton data");
}

// Numbers scripts hand over. A length or an index names something the receiver holds (its vertex
// data, the slots or bones of its skeleton data): one that does not fit what it names is refused,
// logged, and the receiver stays as it was.
bool indexFits(int64_t index, size_t count, const char* function, const char* what, const char* ofWhat) {
    // The sign test comes first, so the cast to unsigned sees only non-negative values. Example
    // with count 3: index 2 passes, 3 and -1 fail. A count of 0 refuses every index.
    if (index >= 0 && static_cast<uint64_t>(index) < count) return true;
    // The message gives the function, what the index names, the refused value and the size of the
    // list it was checked against.
    se::internal::reportError(__FILE__, __LINE__, function, "%s : %s index %lld is out of range: %s has %zu", function,
                              what, static_cast<long long>(index), ofWhat, count);
    return false;
}

// Time scales multiply every step of an animation: a finite number from -kMaxTimeScale to
// kMaxTimeScale is taken (no animation plays at a thousand times its speed), anything else refused.
constexpr float kMaxTimeScale = 1000;

// Example: 1000 and -1000 pass, 1000.5 is refused, and NaN and infinities fail isfinite. 0 and
// negative scales within range are taken.
bool timeScaleFits(float scale, const char* function) {
    if (std::isfinite(scale) && std::fabs(scale) <= kMaxTimeScale) return true;
    se::internal::reportError(__FILE__, __LINE__, function, "%s : a time scale of %g is refused (from %g to %g)",
                              function, static_cast<double>(scale), -static_cast<double>(kMaxTimeScale),
                              static_cast<double>(kMaxTimeScale));
    return false;
}

// The skeleton a constraint poses: the one of its bones, or of its target.
template <typename C>
spine::Skeleton* skeletonOf(C* constraint) {
    // The first bone decides when there are bones. Otherwise the target's skeleton is used, and
    // with neither the result is null, so onSkeleton then refuses every non-null object.
    if (!constraint->getBones().isEmpty()) return &constraint->getBones()[0]->getSkeleton();
    return constraint->getTarget() ? &constraint->getTarget()->getSkeleton() : nullptr;
}

template <typename T>
bool onSkeleton(spine::Skeleton* skeleton, T* object, const char* function, const char* what) {
    // Skeletons are compared by address. A null object passes, and a null skeleton refuses
    // everything else.
    return !object || (skeleton && &object->getSkeleton() == skeleton) || refuseForeign(function, what, "skeleton");
}

spine::SkeletonData* stateSkeletonData(spine::AnimationState* state) {
    // A state with no state data gives null skeleton data, which makes heldBy refuse every
    // animation object.
    return state->getData() ? state->getData()->getSkeletonData() : nullptr;
}

// A result, or the call refused (logged already).
template <typename T>
struct OrRefused {
    // A null value with refused false is the runtime's own empty result; refused true means a
    // check failed and its line is logged.
    T* value = nullptr;
    bool refused = false;
};

OrRefused<spine::TrackEntry> stateSetAnimation(spine::AnimationState* state, size_t track,
                                               const NameOr<spine::Animation>& animation, bool loop) {
    // A name goes straight to the runtime; only an animation object is checked against the state's
    // skeleton data.
    if (animation.byName) return {state->setAnimation(track, animation.name, loop)};
    // Refused: the returned pair marks the refusal, so the conversion below yields undefined
    // instead of a null entry.
    if (!heldBy(stateSkeletonData(state), animation.object, "js_spine_AnimationState_setAnimation", "an animation"))
        return {nullptr, true};
    // The check passed, or the object is null, which heldBy lets through to the runtime.
    return {state->setAnimation(track, animation.object, loop)};
}

// Same path as stateSetAnimation, with the delay passed on unchanged.
OrRefused<spine::TrackEntry> stateAddAnimation(spine::AnimationState* state, size_t track,
                                               const NameOr<spine::Animation>& animation, bool loop, float delay) {
    // By name: no holder check.
    if (animation.byName) return {state->addAnimation(track, animation.name, loop, delay)};
    // An object of other skeleton data, or any object when the state has no data, ends the call
    // here.
    if (!heldBy(stateSkeletonData(state), animation.object, "js_spine_AnimationState_addAnimation", "an animation"))
        return {nullptr, true};
    return {state->addAnimation(track, animation.object, loop, delay)};
}

// Both by name or both as animations.
jsb_binding::Done stateDataSetMix(spine::AnimationStateData* data, const NameOr<spine::Animation>& from,
                                  const NameOr<spine::Animation>& to, float duration) {
    // Both names are passed to the runtime, which looks them up itself.
    if (from.byName && to.byName) {
        data->setMix(from.name, to.name, duration);
    } else if (!from.byName && !to.byName) {
        const char* fn = "js_spine_AnimationStateData_setMix";
        if (!heldBy(data->getSkeletonData(), from.object, fn, "an animation") ||
            !heldBy(data->getSkeletonData(), to.object, fn, "an animation"))
            return {false};
        data->setMix(from.object, to.object, duration);
    } else {
        // One name and one object: nothing is set, a line is logged, and the default result is
        // returned.
        spine::logLine("setMix: give both animations by name or both as animations");
    }
    return {};
}

spine::Attachment* skeletonGetAttachment(spine::Skeleton* skeleton, const SlotNameOrIndex& slot,
                                         const spine::String& attachmentName) {
    // Picks the runtime overload by how the script gave the slot: its name or its index.
    return slot.byName ? skeleton->getAttachment(slot.name, attachmentName)
                       : skeleton->getAttachment(slot.index, attachmentName);
}

jsb_binding::Done skeletonSetSkin(spine::Skeleton* skeleton, const NameOr<spine::Skin>& skin) {
    // A skin name is passed to the runtime unchecked.
    if (skin.byName) {
        skeleton->setSkin(skin.name);
        return {};
    }
    // A skin object must belong to the skeleton's data; null passes to the runtime.
    if (!heldBy(skeleton->getData(), skin.object, "js_spine_Skeleton_setSkin", "a skin")) return {false};
    skeleton->setSkin(skin.object);
    return {};
}

jsb_binding::Done skeletonDataSetDefaultSkin(spine::SkeletonData* data, spine::Skin* skin) {
    // A null skin passes heldBy, so the default skin can be set to null.
    if (!heldBy(data, skin, "js_spine_SkeletonData_setDefaultSkin", "a skin")) return {false};
    data->setDefaultSkin(skin);
    return {};
}

jsb_binding::Done slotSetAttachment(spine::Slot* slot, spine::Attachment* attachment) {
    // The holder is the data of the slot's skeleton, so an attachment of other skeleton data is
    // refused.
    if (!heldBy(slot->getSkeleton().getData(), attachment, "js_spine_Slot_setAttachment", "an attachment"))
        return {false};
    slot->setAttachment(attachment);
    return {};
}

jsb_binding::Done skinSetAttachment(spine::Skin* skin, size_t slotIndex, const spine::String& name,
                                    spine::Attachment* attachment) {
    const char* fn = "js_spine_Skin_setAttachment";
    // holderOf gives the skeleton data holding the skin, or null. With null, any non-null
    // attachment is refused, and the slot check below has a count of 0, so every index fails too.
    spine::SkeletonData* data = spine::SkeletonData::holderOf(skin);
    if (!heldBy(data, attachment, fn, "an attachment")) return {false};
    // The entries are kept by slot index: one for each of its skeleton data's slots.
    if (!indexFits(static_cast<int64_t>(slotIndex), data ? data->getSlots().size() : 0, fn, "slot",
                   "its skeleton data's slot list"))
        return {false};
    // Runs only after both checks, so the skin never keeps an entry for a slot outside its data's
    // list.
    skin->setAttachment(slotIndex, name, attachment);
    return {};
}

jsb_binding::Done skinAddSkin(spine::Skin* skin, spine::Skin* other) {
    // The other skin must be held by the same skeleton data as this one; a skin held by none can
    // take no non-null skin.
    if (!heldBy(spine::SkeletonData::holderOf(skin), other, "js_spine_Skin_addSkin", "a skin")) return {false};
    skin->addSkin(other);
    return {};
}

jsb_binding::Done skinCopySkin(spine::Skin* skin, spine::Skin* other) {
    // Same rule as addSkin, applied before the copy.
    if (!heldBy(spine::SkeletonData::holderOf(skin), other, "js_spine_Skin_copySkin", "a skin")) return {false};
    skin->copySkin(other);
    return {};
}

jsb_binding::Done ikSetTarget(spine::IkConstraint* constraint, spine::Bone* target) {
    // The target bone must be on the skeleton whose bones the constraint poses, compared by
    // address.
    if (!onSkeleton(skeletonOf(constraint), target, "js_spine_IkConstraint_setTarget", "a bone")) return {false};
    constraint->setTarget(target);
    return {};
}

jsb_binding::Done transformSetTarget(spine::TransformConstraint* constraint, spine::Bone* target) {
    // Same rule for transform constraints.
    if (!onSkeleton(skeletonOf(constraint), target, "js_spine_TransformConstraint_setTarget", "a bone")) return {false};
    constraint->setTarget(target);
    return {};
}

jsb_binding::Done pathSetTarget(spine::PathConstraint* constraint, spine::Slot* target) {
    // A path constraint's target is a slot; onSkeleton compares the slot's skeleton.
    if (!onSkeleton(skeletonOf(constraint), target, "js_spine_PathConstraint_setTarget", "a slot")) return {false};
    constraint->setTarget(target);
    return {};
}

jsb_binding::Done ikDataSetTarget(spine::IkConstraintData* constraint, spine::BoneData* target) {
    // Bone data must be held by the skeleton data that holds the constraint data.
    if (!heldBy(spine::SkeletonData::holderOf(constraint), target, "js_spine_IkConstraintData_setTarget", "a bone"))
        return {false};
    constraint->setTarget(target);
    return {};
}

jsb_binding::Done pathDataSetTarget(spine::PathConstraintData* constraint, spine::SlotData* target) {
    // Slot data must be held by the constraint data's own skeleton data.
    if (!heldBy(spine::SkeletonData::holderOf(constraint), target, "js_spine_PathConstraintData_setTarget", "a slot"))
        return {false};
    constraint->setTarget(target);
    return {};
}

// Attachments that keep another attachment or a slot of the data: both of the same data (an
// attachment may name itself).
template <typename T>
bool besideAttachment(spine::Attachment* self, const T* other, const char* function, const char* what) {
    // Compared as untyped addresses because T may be another type such as SlotData. Only an
    // attachment given itself matches, and it passes even when no skeleton data holds it.
    if (static_cast<const void*>(other) == static_cast<const void*>(self)) return true;
    // Otherwise the other object must be held by the skeleton data holding self; with no holder
    // every non-null other is refused.
    return heldBy(spine::SkeletonData::holderOf(self), other, function, what);
}

jsb_binding::Done clippingSetEndSlot(spine::ClippingAttachment* clip, spine::SlotData* slot) {
    // A null end slot passes and is passed on to the runtime.
    if (!besideAttachment(clip, slot, "js_spine_ClippingAttachment_setEndSlot", "a slot")) return {false};
    clip->setEndSlot(slot);
    return {};
}

// A deform or parent attachment that holds the receiver (a loop of holds) is refused by the runtime,
// with its log line.
jsb_binding::Done vertexSetDeformAttachment(spine::VertexAttachment* self, spine::VertexAttachment* other) {
    // The holder check runs first; only then does the runtime see the attachment.
    if (!besideAttachment(self, other, "js_spine_VertexAttachment_setDeformAttachment", "an attachment"))
        return {false};
    // The runtime's yes or no becomes the call's result.
    return {self->setDeformAttachment(other)};
}

// The other attachment takes this one's deform attachment.
jsb_binding::Done vertexAttachmentCopyTo(spine::VertexAttachment* self,
                                         jsb_binding::NonNull<spine::VertexAttachment> other) {
    // The check uses the raw pointer; the runtime's copyTo receives the wrapper.
    if (!besideAttachment(self, other.ptr, "js_spine_VertexAttachment_copyTo", "an attachment")) return {false};
    return {self->copyTo(other)};
}

jsb_binding::Done meshSetParentMesh(spine::MeshAttachment* mesh, spine::MeshAttachment* parent) {
    // The parent must be held by the mesh's skeleton data; the runtime's result is returned as the
    // call's result.
    if (!besideAttachment(mesh, parent, "js_spine_MeshAttachment_setParentMesh", "a mesh")) return {false};
    return {mesh->setParentMesh(parent)};
}

// A copy made for a script may outlive its skeleton data, whose slot its end slot names: a slot that
// no live skeleton data holds is given as null.
spine::SlotData* clippingGetEndSlot(spine::ClippingAttachment* clip) {
    // A slot is returned only when holderOf finds a skeleton data holding it; otherwise scripts
    // receive null.
    spine::SlotData* slot = clip->getEndSlot();
    return slot && spine::SkeletonData::holderOf(slot) ? slot : nullptr;
}

// A copy or a linked mesh made for a script belongs to its script object (nothing else names it).
jsb_spine::ScriptOwned attachmentCopy(spine::Attachment* self) { return {self->copy()}; }
// The linked mesh is handed to the script object in the same way as copy's result.
jsb_spine::ScriptOwned meshNewLinkedMesh(spine::MeshAttachment* self) { return {self->newLinkedMesh()}; }

// An attachment's references are its holders' (skins, the slot showing it): one given back by a
// script lets it go while held, one taken keeps it past its skeleton data. Both are refused.
jsb_binding::Done attachmentCountsRefused(const char* function) {
    // Logs one line naming the called function and returns a refusal; nothing else happens.
    se::internal::reportError(__FILE__, __LINE__, function,
                              "%s : an attachment's references belong to its skins and slots; scripts take none",
                              function);
    return {false};
}
// The parameter is unnamed: the attachment is never touched.
jsb_binding::Done attachmentReference(spine::Attachment*) {
    return attachmentCountsRefused("js_spine_Attachment_reference");
}
// Same as reference: only the log line and the refusal.
jsb_binding::Done attachmentDereference(spine::Attachment*) {
    return attachmentCountsRefused("js_spine_Attachment_dereference");
}

jsb_binding::Done deformTimelineSetAttachment(spine::DeformTimeline* timeline, spine::VertexAttachment* attachment) {
    // The deform timeline's attachment must be held by the timeline's own skeleton data; null
    // passes.
    if (!heldBy(spine::SkeletonData::holderOf(timeline), attachment, "js_spine_DeformTimeline_setAttachment",
                "an attachment"))
        return {false};
    timeline->setAttachment(attachment);
    return {};
}

// A vertex attachment's world vertices length counts values of its own vertex data (2 per vertex):
// it may name fewer than the data holds, never more.
jsb_binding::Done vertexSetWorldVerticesLength(spine::VertexAttachment* attachment, size_t length) {
    // Example: held 8 values, 4 vertices. A length of 6 or 0 is taken, and 10 is refused with the
    // attachment unchanged.
    const size_t held = attachment->getDataVerticesLength();
    if (length > held) {
        const char* fn = "js_spine_VertexAttachment_setWorldVerticesLength";
        se::internal::reportError(__FILE__, __LINE__, fn,
                                  "%s : a length of %zu values is more than the %zu of the attachment's vertices", fn,
                                  length, held);
        return {false};
    }
    attachment->setWorldVerticesLength(length);
    return {};
}

// A timeline's slot or bone index names one of its skeleton data's slots or bones.
template <typename T>
jsb_binding::Done timelineSetSlotIndex(T* timeline, int32_t index, const char* function) {
    // The cast to the base timeline picks the holderOf lookup for timelines, since T is a derived
    // timeline class.
    spine::SkeletonData* data = spine::SkeletonData::holderOf(static_cast<spine::Timeline*>(timeline));
    // The int32_t index widens to int64_t, so a negative index fails the sign test. With no holder
    // the count is 0 and every index is refused.
    if (!indexFits(index, data ? data->getSlots().size() : 0, function, "slot", "its skeleton data's slot list"))
        return {false};
    timeline->setSlotIndex(index);
    return {};
}
// Each of these wrappers only fixes the function name used in log lines.
jsb_binding::Done colorTimelineSetSlotIndex(spine::ColorTimeline* t, int32_t index) {
    return timelineSetSlotIndex(t, index, "js_spine_ColorTimeline_setSlotIndex");
}
jsb_binding::Done twoColorTimelineSetSlotIndex(spine::TwoColorTimeline* t, int32_t index) {
    return timelineSetSlotIndex(t, index, "js_spine_TwoColorTimeline_setSlotIndex");
}
jsb_binding::Done attachmentTimelineSetSlotIndex(spine::AttachmentTimeline* t, int32_t index) {
    return timelineSetSlotIndex(t, index, "js_spine_AttachmentTimeline_setSlotIndex");
}
jsb_binding::Done deformTimelineSetSlotIndex(spine::DeformTimeline* t, int32_t index) {
    return timelineSetSlotIndex(t, index, "js_spine_DeformTimeline_setSlotIndex");
}
jsb_binding::Done rotateTimelineSetBoneIndex(spine::RotateTimeline* t, int32_t index) {
    // Same pattern as the slot setters, but checked against the bone list.
    spine::SkeletonData* data = spine::SkeletonData::holderOf(static_cast<spine::Timeline*>(t));
    if (!indexFits(index, data ? data->getBones().size() : 0, "js_spine_RotateTimeline_setBoneIndex", "bone",
                   "its skeleton data's bone list"))
        return {false};
    t->setBoneIndex(index);
    return {};
}

// An event key takes an event of its own skeleton data only (it keys a copy, which names the event's
// data): another's may go with its skeleton data while the key is played.
jsb_binding::Done eventTimelineSetFrame(spine::EventTimeline* timeline, int32_t frameIndex, spine::Event* event) {
    // The event's data is checked, not the event: the key names that data, so it must belong to
    // the timeline's skeleton data. A null event passes.
    if (!heldBy(spine::SkeletonData::holderOf(static_cast<spine::Timeline*>(timeline)),
                event ? &event->getData() : nullptr, "js_spine_EventTimeline_setFrame", "an event"))
        return {false};
    timeline->setFrame(frameIndex, event);
    return {};
}

jsb_binding::Done trackEntrySetTimeScale(spine::TrackEntry* entry, float scale) {
    // A refused scale leaves the entry's scale as it was.
    if (!timeScaleFits(scale, "js_spine_TrackEntry_setTimeScale")) return {false};
    entry->setTimeScale(scale);
    return {};
}
jsb_binding::Done stateSetTimeScale(spine::AnimationState* state, float scale) {
    // Same range rule for the whole state.
    if (!timeScaleFits(scale, "js_spine_AnimationState_setTimeScale")) return {false};
    state->setTimeScale(scale);
    return {};
}

// The runtime appends to a list: scripts give the array to append to.
void skinFindNamesForSlot(spine::Skin* skin, size_t slotIndex, const ScriptArray& out) {
    // The runtime fills a fresh native list first; then its names are copied into the script
    // array.
    spine::Vector<spine::String> names;
    skin->findNamesForSlot(slotIndex, names);
    uint32_t at = 0;
    // Writing starts at the array's current length, so existing elements stay. Example: an array
    // of 2 and 3 names gives elements 2, 3 and 4.
    out.array->getArrayLength(&at);
    for (const spine::String& name : names) out.array->setArrayElement(at++, se::Value(name.str()));
}

// Same appending as skinFindNamesForSlot, with attachments.
void skinFindAttachmentsForSlot(spine::Skin* skin, size_t slotIndex, const ScriptArray& out) {
    spine::Vector<spine::Attachment*> attachments;
    skin->findAttachmentsForSlot(slotIndex, attachments);
    uint32_t at = 0;
    out.array->getArrayLength(&at);
    // One value is reused for every element; each conversion overwrites it before it is stored.
    se::Value element;
    for (spine::Attachment* attachment : attachments) {
        jsb_spine::toSeval(attachment, &element);
        out.array->setArrayElement(at++, element);
    }
}

// Direct field reads; the setters below store the value as given, with no clamping unless clamp is
// called.
float colorR(spine::Color* c) { return c->r; }
float colorG(spine::Color* c) { return c->g; }
float colorB(spine::Color* c) { return c->b; }
float colorA(spine::Color* c) { return c->a; }
void setColorR(spine::Color* c, float v) { c->r = v; }
void setColorG(spine::Color* c, float v) { c->g = v; }
void setColorB(spine::Color* c, float v) { c->b = v; }
void setColorA(spine::Color* c, float v) { c->a = v; }

}  // namespace

template <typename T>
struct jsb_binding::Conv<OrRefused<T>> {
    // A refusal yields undefined and reports a failed conversion. A runtime null still goes
    // through toSeval.
    static bool to(const OrRefused<T>& v, se::Value* out) {
        if (!v.refused) return jsb_spine::toSeval(v.value, out);
        out->setUndefined();
        return false;
    }
};

// Binds the checking wrappers under the names the registration tables use, so scripts reach the
// checks and not the runtime methods.
JSB_BIND_METHOD(js_spine_AnimationState_setAnimation, &stateSetAnimation)
JSB_BIND_METHOD(js_spine_AnimationState_addAnimation, &stateAddAnimation)
JSB_BIND_METHOD(js_spine_AnimationStateData_setMix, &stateDataSetMix)
JSB_BIND_METHOD(js_spine_Skeleton_getAttachment, &skeletonGetAttachment)
JSB_BIND_METHOD(js_spine_Skeleton_setSkin, &skeletonSetSkin)
JSB_BIND_METHOD(js_spine_SkeletonData_setDefaultSkin, &skeletonDataSetDefaultSkin)
JSB_BIND_METHOD(js_spine_Slot_setAttachment, &slotSetAttachment)
JSB_BIND_METHOD(js_spine_Skin_setAttachment, &skinSetAttachment)
JSB_BIND_METHOD(js_spine_Skin_addSkin, &skinAddSkin)
JSB_BIND_METHOD(js_spine_Skin_copySkin, &skinCopySkin)
JSB_BIND_METHOD(js_spine_IkConstraint_setTarget, &ikSetTarget)
JSB_BIND_METHOD(js_spine_TransformConstraint_setTarget, &transformSetTarget)
JSB_BIND_METHOD(js_spine_PathConstraint_setTarget, &pathSetTarget)
JSB_BIND_METHOD(js_spine_IkConstraintData_setTarget, &ikDataSetTarget)
JSB_BIND_METHOD(js_spine_PathConstraintData_setTarget, &pathDataSetTarget)
JSB_BIND_METHOD(js_spine_ClippingAttachment_setEndSlot, &clippingSetEndSlot)
JSB_BIND_METHOD(js_spine_VertexAttachment_setDeformAttachment, &vertexSetDeformAttachment)
JSB_BIND_METHOD(js_spine_MeshAttachment_setParentMesh, &meshSetParentMesh)
JSB_BIND_METHOD(js_spine_DeformTimeline_setAttachment, &deformTimelineSetAttachment)
JSB_BIND_METHOD(js_spine_VertexAttachment_setWorldVerticesLength, &vertexSetWorldVerticesLength)
JSB_BIND_METHOD(js_spine_ColorTimeline_setSlotIndex, &colorTimelineSetSlotIndex)
JSB_BIND_METHOD(js_spine_TwoColorTimeline_setSlotIndex, &twoColorTimelineSetSlotIndex)
JSB_BIND_METHOD(js_spine_AttachmentTimeline_setSlotIndex, &attachmentTimelineSetSlotIndex)
JSB_BIND_METHOD(js_spine_DeformTimeline_setSlotIndex, &deformTimelineSetSlotIndex)
JSB_BIND_METHOD(js_spine_RotateTimeline_setBoneIndex, &rotateTimelineSetBoneIndex)
JSB_BIND_METHOD(js_spine_EventTimeline_setFrame, &eventTimelineSetFrame)
JSB_BIND_METHOD(js_spine_TrackEntry_setTimeScale, &trackEntrySetTimeScale)
JSB_BIND_METHOD(js_spine_AnimationState_setTimeScale, &stateSetTimeScale)
JSB_BIND_METHOD(js_spine_Attachment_reference, &attachmentReference)
JSB_BIND_METHOD(js_spine_Attachment_dereference, &attachmentDereference)
JSB_BIND_METHOD(js_spine_Skin_findNamesForSlot, &skinFindNamesForSlot)
JSB_BIND_METHOD(js_spine_Skin_findAttachmentsForSlot, &skinFindAttachmentsForSlot)
JSB_BIND_METHOD(js_spine_VertexAttachment_copyTo, &vertexAttachmentCopyTo)
JSB_BIND_METHOD(js_spine_Attachment_copy, &attachmentCopy)
JSB_BIND_METHOD(js_spine_ClippingAttachment_getEndSlot, &clippingGetEndSlot)
JSB_BIND_METHOD(js_spine_MeshAttachment_newLinkedMesh, &meshNewLinkedMesh)
JSB_BIND_METHOD_OVERLOADS(js_spine_Bone_updateWorldTransform,
                         static_cast<void (spine::Bone::*)()>(&spine::Bone::updateWorldTransform),
                         static_cast<void (spine::Bone::*)(float, float, float, float, float, float, float)>(
                             &spine::Bone::updateWorldTransform))
JSB_BIND_STATIC(js_spine_Bone_isYDown, &spine::Bone::isYDown)
JSB_BIND_STATIC(js_spine_Bone_setYDown, &spine::Bone::setYDown)
JSB_BIND_METHOD_OVERLOADS(js_spine_SkeletonBounds_containsPoint,
                         static_cast<spine::BoundingBoxAttachment* (spine::SkeletonBounds::*)(float, float)>(
                             &spine::SkeletonBounds::containsPoint),
                         static_cast<bool (spine::SkeletonBounds::*)(spine::Polygon*, float, float)>(
                             &spine::SkeletonBounds::containsPoint))
JSB_BIND_METHOD_OVERLOADS(js_spine_SkeletonBounds_intersectsSegment,
                         static_cast<spine::BoundingBoxAttachment* (spine::SkeletonBounds::*)(float, float, float, float)>(
                             &spine::SkeletonBounds::intersectsSegment),
                         static_cast<bool (spine::SkeletonBounds::*)(spine::Polygon*, float, float, float, float)>(
                             &spine::SkeletonBounds::intersectsSegment))
JSB_BIND_GETTER(js_spine_Color_get_r, &colorR)
JSB_BIND_GETTER(js_spine_Color_get_g, &colorG)
JSB_BIND_GETTER(js_spine_Color_get_b, &colorB)
JSB_BIND_GETTER(js_spine_Color_get_a, &colorA)
JSB_BIND_SETTER(js_spine_Color_set_r, &setColorR)
JSB_BIND_SETTER(js_spine_Color_set_g, &setColorG)
JSB_BIND_SETTER(js_spine_Color_set_b, &setColorB)
JSB_BIND_SETTER(js_spine_Color_set_a, &setColorA)

// ---------------------------------------------------------------------------------------
// Adapter classes

JSB_BIND_REF_FINALIZER(js_spine_VertexEffectDelegate_finalize, spine::VertexEffectDelegate)
JSB_BIND_REF_CONSTRUCTOR(js_spine_VertexEffectDelegate_constructor, spine::VertexEffectDelegate,
                 SCRIPT_WRAPPER(js_spine_VertexEffectDelegate_finalize))

// Managers made by script belong to their script object; the process-wide one is never deleted.
static bool js_spine_SkeletonDataMgr_finalize(se::State& s) {
    // Only managers made by the script constructor are in the map. The process-wide one from
    // getInstance is not found there and is left alone.
    void* native = s.nativeThisObject();
    auto it = se::ScriptOwnedNativePtrMap::find(native);
    if (it == se::ScriptOwnedNativePtrMap::end()) return true;
    // The entry is erased before the delete, so the map never holds the address of a freed
    // manager.
    se::ScriptOwnedNativePtrMap::erase(it);
    delete static_cast<spine::SkeletonDataMgr*>(native);
    return true;
}
SCRIPT_FINALIZER_WRAPPER(js_spine_SkeletonDataMgr_finalize)

static bool js_spine_SkeletonDataMgr_constructor(se::State& s) {
    // nothrow new gives null on failure, which SCRIPT_REQUIRE turns into a script error before
    // anything is stored.
    auto* nativeThis = new (std::nothrow) spine::SkeletonDataMgr();
    SCRIPT_REQUIRE(nativeThis, false, "Out of memory creating a skeleton data manager");
    // The object is bound first and then recorded in the map; that record is what lets the
    // finalizer delete it.
    s.thisObject()->setPrivateData(nativeThis);
    se::ScriptOwnedNativePtrMap::emplace(nativeThis);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_spine_SkeletonDataMgr_constructor, SCRIPT_WRAPPER(js_spine_SkeletonDataMgr_finalize))

JSB_BIND_STATIC(js_spine_SkeletonDataMgr_getInstance, &spine::SkeletonDataMgr::getInstance)

// setDestroyCallback(fn): fn receives each texture index of a released registration. The
// process-wide manager keeps fn rooted (until another callback, or until the script engine goes);
// a manager made by script keeps it as a native reference of its script object. null and undefined
// remove the callback.
static bool js_spine_SkeletonDataMgr_setDestroyCallback(se::State& s) {
    // Exactly one argument: a function, null or undefined.
    SCRIPT_NATIVE_THIS(spine::SkeletonDataMgr, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    const se::Value& fnVal = s.args()[0];
    // Null or undefined clear the callback and stop here.
    if (fnVal.isNullOrUndefined()) {
        nativeThis->setDestroyCallback(nullptr);
        return true;
    }
    // Anything other than a function is refused before the manager is changed.
    SCRIPT_REQUIRE_ARGS(fnVal.isObject() && fnVal.toObject()->isFunction());
    // Compares with the process-wide instance only if it was already made, so this call does not
    // create it.
    const bool processWide = nativeThis == spine::SkeletonDataMgr::getInstanceIfMade();
    // A script-made manager ties the function's life to its own script object, so they are
    // collected together.
    if (!processWide && s.thisObject()) s.thisObject()->registerNativeRef(fnVal.toObject());
    // The second argument is the rooting flag, set only for the process-wide manager, whose script
    // object may go while the manager stays.
    se::Value fn(fnVal.toObject(), processWide);
    // The lambda holds its own copy of the value; each call builds one integer argument from the
    // texture index.
    nativeThis->setDestroyCallback([fn](int textureIndex) {
        se::ValueArray args;
        args.emplace_back(static_cast<int32_t>(textureIndex));
        // No result is wanted, so null is passed for it.
        jsb_spine::callListener(fn, args, nullptr);
    });
    return true;
}
SCRIPT_METHOD_WRAPPER(js_spine_SkeletonDataMgr_setDestroyCallback)


// ---------------------------------------------------------------------------------------
// Skeleton renderer ("Skeleton"), animation and attach utilities

#define SPINE_RENDERER(X)                                                                                       \
    X(SkeletonRenderer, beginSchedule) X(SkeletonRenderer, bindNodeProxy) X(SkeletonRenderer, getBoundingBox)    \
    X(SkeletonRenderer, getSkeleton) X(SkeletonRenderer, getTimeScale) X(SkeletonRenderer, initWithUUID)         \
    X(SkeletonRenderer, initialize) X(SkeletonRenderer, isOpacityModifyRGB) X(SkeletonRenderer, onDisable)       \
    X(SkeletonRenderer, onEnable) X(SkeletonRenderer, paused)                                                    \
    X(SkeletonRenderer, setAttachUtil) X(SkeletonRenderer, setBatchEnabled) X(SkeletonRenderer, setBonesToSetupPose) \
    X(SkeletonRenderer, setColor) X(SkeletonRenderer, setDebugBonesEnabled) X(SkeletonRenderer, setDebugMeshEnabled) \
    X(SkeletonRenderer, setDebugSlotsEnabled) X(SkeletonRenderer, setEffect) X(SkeletonRenderer, setOpacityModifyRGB) \
    X(SkeletonRenderer, setSlotsRange) X(SkeletonRenderer, setSlotsToSetupPose) X(SkeletonRenderer, setToSetupPose) \
    X(SkeletonRenderer, setUseTint) X(SkeletonRenderer, setVertexEffectDelegate)                                     \
    X(SkeletonRenderer, stopSchedule) X(SkeletonRenderer, updateWorldTransform)

// What a frame advances and draws: their argument is read as a frame's time step.
#define SPINE_FRAME_BIND(Cls, name) \
    JSB_BIND_METHOD(js_spine_##Cls##_##name, &jsb_binding::FrameStep<&spine::Cls::name>::call)
#define SPINE_RENDERER_FRAME(X) X(SkeletonRenderer, render) X(SkeletonRenderer, update)
#define SPINE_CACHE_ANIMATION_FRAME(X) X(SkeletonCacheAnimation, update)

#define SPINE_ANIMATION_RENDERER(X)                                                                           \
    X(SkeletonAnimation, addEmptyAnimation) X(SkeletonAnimation, clearTrack) X(SkeletonAnimation, clearTracks) \
    X(SkeletonAnimation, findAnimation) X(SkeletonAnimation, getCurrent) X(SkeletonAnimation, getState)        \
    X(SkeletonAnimation, setEmptyAnimation)                                                                    \
    X(SkeletonAnimation, setEmptyAnimations) X(SkeletonAnimation, setMix)

SPINE_RENDERER(SPINE_BIND)
SPINE_RENDERER_FRAME(SPINE_FRAME_BIND)
SPINE_ANIMATION_RENDERER(SPINE_BIND)

namespace {

// These wrappers take std::string, so script strings convert before the renderer is called.
spine::Bone* rendererFindBone(spine::SkeletonRenderer* r, const std::string& name) { return r->findBone(name); }
spine::Slot* rendererFindSlot(spine::SkeletonRenderer* r, const std::string& name) { return r->findSlot(name); }
void rendererSetSkin(spine::SkeletonRenderer* r, const std::string& name) { r->setSkin(name); }
spine::Attachment* rendererGetAttachment(spine::SkeletonRenderer* r, const std::string& slot, const std::string& name) {
    return r->getAttachment(slot, name);
}
bool rendererSetAttachment(spine::SkeletonRenderer* r, const std::string& slot, const std::string& name) {
    return r->setAttachment(slot, name);
}
// From scripts a renderer owns only what it made itself: a skeleton or data given to it is shared
// with the renderer that owns it (or the data manager), never taken over.
void logOwnershipRefused(const char* function, bool ownsSkeleton, bool ownsSkeletonData, bool ownsAtlas) {
    // Logs once if any ownership flag was set; the call still goes ahead and shares.
    if (ownsSkeleton || ownsSkeletonData || ownsAtlas)
        engine::log("%s : a renderer made by scripts does not take over what it is given; it shares it", function);
}
void rendererInitWithSkeleton(spine::SkeletonRenderer* r, jsb_binding::NonNull<spine::Skeleton> skeleton,
                              bool ownsSkeleton, bool ownsSkeletonData, bool ownsAtlas) {
    // The flags are only looked at for the log line; they are not passed on.
    logOwnershipRefused("js_spine_SkeletonRenderer_initWithSkeleton", ownsSkeleton, ownsSkeletonData, ownsAtlas);
    // Fails when the skeleton has no owning renderer to share from; the renderer stays
    // uninitialised.
    if (!r->initWithSharedSkeleton(skeleton))
        SCRIPT_REPORT_ERROR("js_spine_SkeletonRenderer_initWithSkeleton : the skeleton belongs to no renderer");
}
// A file and an atlas given as an Atlas object or as the atlas file's path.
struct AtlasOrFile {
    // Conv below sets exactly one of the two: an Atlas pointer or a file path.
    spine::Atlas* atlas = nullptr;
    std::string file;
};
// The skeleton file and an atlas file are read from the app's folders only.
bool skeletonFilesAllowed(const std::string& file, const AtlasOrFile& atlas, const char* operation) {
    using engine::FileSandbox;
    // The skeleton file is always checked. The atlas file is checked only when given as a path,
    // since an Atlas object involves no read here.
    return FileSandbox::permits(FileSandbox::Access::READ, file, operation) &&
           (atlas.atlas || FileSandbox::permits(FileSandbox::Access::READ, atlas.file, operation));
}
void rendererInitWithJsonFile(spine::SkeletonRenderer* r, const std::string& file, const AtlasOrFile& atlas, float scale) {
    // A refused path returns before the runtime reads anything.
    if (!skeletonFilesAllowed(file, atlas, "SkeletonRenderer.initWithJsonFile")) return;
    // The Atlas-object overload is chosen when one was given, otherwise the path overload.
    if (atlas.atlas) r->initWithJsonFile(file, atlas.atlas, scale);
    else r->initWithJsonFile(file, atlas.file, scale);
}
// The two-argument form uses a scale of 1.
void rendererInitWithJsonFile2(spine::SkeletonRenderer* r, const std::string& file, const AtlasOrFile& atlas) {
    rendererInitWithJsonFile(r, file, atlas, 1);
}
void rendererInitWithBinaryFile(spine::SkeletonRenderer* r, const std::string& file, const AtlasOrFile& atlas,
                                float scale) {
    // Same sandbox check as the JSON form.
    if (!skeletonFilesAllowed(file, atlas, "SkeletonRenderer.initWithBinaryFile")) return;
    // Same choice of overload as the JSON form.
    if (atlas.atlas) r->initWithBinaryFile(file, atlas.atlas, scale);
    else r->initWithBinaryFile(file, atlas.file, scale);
}
// The two-argument form uses a scale of 1.
void rendererInitWithBinaryFile2(spine::SkeletonRenderer* r, const std::string& file, const AtlasOrFile& atlas) {
    rendererInitWithBinaryFile(r, file, atlas, 1);
}
// The debug records come with the middleware buffers; until then there are none.
se::Value rendererGetDebugData(spine::SkeletonRenderer*) { return se::Value::Null; }

// The track and name pass through unchecked; the runtime resolves the name in its own data.
spine::TrackEntry* animationSetAnimation(spine::SkeletonAnimation* a, int32_t track, const std::string& name, bool loop) {
    return a->setAnimation(track, name, loop);
}
// The three-argument form queues with no delay.
spine::TrackEntry* animationAddAnimation3(spine::SkeletonAnimation* a, int32_t track, const std::string& name, bool loop) {
    return a->addAnimation(track, name, loop, 0);
}
spine::TrackEntry* animationAddAnimation(spine::SkeletonAnimation* a, int32_t track, const std::string& name, bool loop,
                                         float delay) {
    // The delay is passed as given.
    return a->addAnimation(track, name, loop, delay);
}

// State data of the animation's own skeleton data only (held while its state plays on it).
jsb_binding::Done animationSetStateData(spine::SkeletonAnimation* a,
                                        jsb_binding::NonNull<spine::AnimationStateData> data) {
    // A renderer with no skeleton refuses any state data. Otherwise the data's skeleton data must
    // be the very one the skeleton uses, compared by address.
    spine::Skeleton* skeleton = a->getSkeleton();
    if (!skeleton || data->getSkeletonData() != skeleton->getData())
        return {refuseForeign("js_spine_SkeletonAnimation_setAnimationStateData", "state data", "skeleton data")};
    // Runs only when the skeleton data matched.
    a->setAnimationStateData(data);
    return {};
}

jsb_binding::Done rendererSetTimeScale(spine::SkeletonRenderer* r, float scale) {
    // Out-of-range scales leave the renderer's scale unchanged.
    if (!timeScaleFits(scale, "js_spine_SkeletonRenderer_setTimeScale")) return {false};
    r->setTimeScale(scale);
    return {};
}
jsb_binding::Done animationSetGlobalTimeScale(float scale) {
    // The global scale is static on SkeletonAnimation and checked with the same range.
    if (!timeScaleFits(scale, "js_spine_SkeletonAnimation_setGlobalTimeScale")) return {false};
    spine::SkeletonAnimation::setGlobalTimeScale(scale);
    return {};
}

// No files, so no sandbox check.
spine::SkeletonAnimation* animationCreate() { return spine::SkeletonAnimation::create(); }
spine::SkeletonAnimation* animationCreateWithJsonFile(const std::string& file, const AtlasOrFile& atlas, float scale) {
    // A refused path gives scripts a null animation.
    if (!skeletonFilesAllowed(file, atlas, "SkeletonAnimation.createWithJsonFile")) return nullptr;
    return atlas.atlas ? spine::SkeletonAnimation::createWithJsonFile(file, atlas.atlas, scale)
                       : spine::SkeletonAnimation::createWithJsonFile(file, atlas.file, scale);
}
// Scale 1 for the two-argument form.
spine::SkeletonAnimation* animationCreateWithJsonFile2(const std::string& file, const AtlasOrFile& atlas) {
    return animationCreateWithJsonFile(file, atlas, 1);
}
spine::SkeletonAnimation* animationCreateWithBinaryFile(const std::string& file, const AtlasOrFile& atlas, float scale) {
    // Same check and overload choice as the JSON form.
    if (!skeletonFilesAllowed(file, atlas, "SkeletonAnimation.createWithBinaryFile")) return nullptr;
    return atlas.atlas ? spine::SkeletonAnimation::createWithBinaryFile(file, atlas.atlas, scale)
                       : spine::SkeletonAnimation::createWithBinaryFile(file, atlas.file, scale);
}
// Scale 1 for the two-argument form.
spine::SkeletonAnimation* animationCreateWithBinaryFile2(const std::string& file, const AtlasOrFile& atlas) {
    return animationCreateWithBinaryFile(file, atlas, 1);
}

// Arguments pass straight through to the utility.
void attachAssociate(spine::AttachUtilBase* util, spine::Skeleton* skeleton, engine::renderer::NodeProxy* node) {
    util->associateAttachedNode(skeleton, node);
}

}  // namespace

template <>
struct jsb_binding::Conv<AtlasOrFile> {
    // A string is taken as the atlas file's path.
    static bool from(const se::Value& v, AtlasOrFile* out) {
        if (v.isString()) {
            out->file = v.toString();
            return true;
        }
        // Otherwise an object must convert to a non-null Atlas; numbers, null and other values
        // fail the conversion.
        return v.isObject() && seval_to_native_ptr(v, &out->atlas) && out->atlas;
    }
};

// Binds the renderer, animation and utility wrappers; the _OVERLOADS forms list the shorter
// overload first.
JSB_BIND_METHOD(js_spine_SkeletonRenderer_findBone, &rendererFindBone)
JSB_BIND_METHOD(js_spine_SkeletonRenderer_findSlot, &rendererFindSlot)
JSB_BIND_METHOD(js_spine_SkeletonRenderer_setSkin, &rendererSetSkin)
JSB_BIND_METHOD(js_spine_SkeletonRenderer_getAttachment, &rendererGetAttachment)
JSB_BIND_METHOD(js_spine_SkeletonRenderer_setAttachment, &rendererSetAttachment)
JSB_BIND_METHOD(js_spine_SkeletonRenderer_initWithSkeleton, &rendererInitWithSkeleton)
JSB_BIND_METHOD_OVERLOADS(js_spine_SkeletonRenderer_initWithJsonFile, &rendererInitWithJsonFile2, &rendererInitWithJsonFile)
JSB_BIND_METHOD_OVERLOADS(js_spine_SkeletonRenderer_initWithBinaryFile, &rendererInitWithBinaryFile2,
                         &rendererInitWithBinaryFile)
JSB_BIND_METHOD(js_spine_SkeletonRenderer_getDebugData, &rendererGetDebugData)
JSB_BIND_METHOD(js_spine_SkeletonAnimation_setAnimation, &animationSetAnimation)
JSB_BIND_METHOD(js_spine_SkeletonAnimation_setAnimationStateData, &animationSetStateData)
JSB_BIND_METHOD_OVERLOADS(js_spine_SkeletonAnimation_addAnimation, &animationAddAnimation3, &animationAddAnimation)
JSB_BIND_STATIC(js_spine_SkeletonAnimation_create, &animationCreate)
JSB_BIND_STATIC_OVERLOADS(js_spine_SkeletonAnimation_createWithJsonFile, &animationCreateWithJsonFile2,
                         &animationCreateWithJsonFile)
JSB_BIND_STATIC_OVERLOADS(js_spine_SkeletonAnimation_createWithBinaryFile, &animationCreateWithBinaryFile2,
                         &animationCreateWithBinaryFile)
JSB_BIND_STATIC(js_spine_SkeletonAnimation_setGlobalTimeScale, &animationSetGlobalTimeScale)
JSB_BIND_METHOD(js_spine_SkeletonRenderer_setTimeScale, &rendererSetTimeScale)
JSB_BIND_METHOD(js_spine_AttachUtilBase_associateAttachedNode, &attachAssociate)

// new spine.Skeleton(...) of the renderer: (), (skeleton), (skeletonData), (skeleton, owns),
// (skeletonData, owns), (skeletonFile, atlas or atlasFile), (skeleton, owns, ownsData),
// (skeletonFile, atlas or atlasFile, scale), (skeleton, owns, ownsData, ownsAtlas).
JSB_BIND_REF_FINALIZER(js_spine_SkeletonRenderer_finalize, spine::SkeletonRenderer)
static bool js_spine_SkeletonRenderer_constructor(se::State& s) {
    // Tries the argument shapes in order; the first that converts wins.
    const se::ValueArray& args = s.args();
    const size_t argc = args.size();
    spine::Skeleton* skeleton = nullptr;
    spine::SkeletonData* data = nullptr;
    AtlasOrFile atlas;
    std::string file;
    // flagsFrom(first) reads args[first] onward into flags[0] onward. Example: argc 3 from 1 gives
    // args[1] to flags[0] and args[2] to flags[1]. A non-boolean fails that shape.
    bool flags[3] = {false, false, false};
    float scale = 1;
    auto flagsFrom = [&](size_t first) {
        for (size_t i = first; i < argc; ++i)
            if (!seval_to_boolean(args[i], &flags[i - first])) return false;
        return true;
    };
    spine::SkeletonRenderer* nativeThis = nullptr;
    // No arguments: an empty renderer.
    if (argc == 0) {
        nativeThis = new spine::SkeletonRenderer();
    } else if (argc <= 4 && args[0].isObject() && seval_to_native_ptr(args[0], &skeleton) && skeleton && flagsFrom(1)) {
        logOwnershipRefused("js_spine_SkeletonRenderer_constructor", flags[0], flags[1], flags[2]);
        nativeThis = new spine::SkeletonRenderer();
        // The renderer shares the skeleton of the renderer owning it; without one the call fails.
        if (!nativeThis->initWithSharedSkeleton(skeleton)) {
            // Released so the renderer made here is not left with no owner, since the script
            // object never gets it.
            nativeThis->release();
            SCRIPT_REPORT_ERROR("js_spine_SkeletonRenderer_constructor : the skeleton belongs to no renderer");
            return false;
        }
    } else if (argc <= 2 && args[0].isObject() && seval_to_native_ptr(args[0], &data) && data && flagsFrom(1)) {
        logOwnershipRefused("js_spine_SkeletonRenderer_constructor", flags[0], false, false);
        nativeThis = new spine::SkeletonRenderer();
        // Fails when the data is neither registered nor owned by a renderer; the new renderer is
        // released as above.
        if (!nativeThis->initWithSharedData(data)) {
            nativeThis->release();
            SCRIPT_REPORT_ERROR("js_spine_SkeletonRenderer_constructor : the skeleton data is neither registered nor owned by a renderer");
            return false;
        }
    } else if ((argc == 2 || argc == 3) && args[0].isString() && jsb_binding::Conv<AtlasOrFile>::from(args[1], &atlas) &&
               (argc == 2 || seval_to_float(args[2], &scale))) {
        file = args[0].toString();
        // The Atlas-object constructor when one was given, else the path one; files here are not
        // run through the sandbox check.
        nativeThis = atlas.atlas ? new spine::SkeletonRenderer(file, atlas.atlas, scale)
                           : new spine::SkeletonRenderer(file, atlas.file, scale);
    } else {
        // Any other shape is refused with one error and no object made.
        SCRIPT_REPORT_ERROR("js_spine_SkeletonRenderer_constructor : Error processing arguments");
        return false;
    }
    // Reached only by the four accepted shapes, each of which has made a renderer.
    s.thisObject()->setPrivateData(nativeThis);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_spine_SkeletonRenderer_constructor, SCRIPT_WRAPPER(js_spine_SkeletonRenderer_finalize))

JSB_BIND_REF_FINALIZER(js_spine_SkeletonAnimation_finalize, spine::SkeletonAnimation)
JSB_BIND_REF_CONSTRUCTOR(js_spine_SkeletonAnimation_constructor, spine::SkeletonAnimation,
                 SCRIPT_WRAPPER(js_spine_SkeletonAnimation_finalize))

// `ctor`: binds a new native animation to the object of a script subclass made without the native
// constructor (an object bound already is refused).
static bool js_spine_SkeletonAnimation_ctor(se::State& s) {
    // Runs on the script object the subclass made.
    se::Object* self = s.thisObject();
    // An object already bound is refused, so it never gets a second native animation.
    SCRIPT_REQUIRE(self && !self->getPrivateData(), false, "js_spine_SkeletonAnimation_ctor : the object has a native object already");
    auto* nativeThis = new spine::SkeletonAnimation();
    self->setPrivateData(nativeThis);
    // If the binding did not take, the new animation is released and the call fails.
    if (self->getPrivateData() != nativeThis) {
        nativeThis->release();
        return false;
    }
    // The finalizer is attached only after the binding succeeded, so it runs only for an object
    // that holds an animation.
    self->setFinalizeCallback(SCRIPT_WRAPPER(js_spine_SkeletonAnimation_finalize));
    return true;
}
SCRIPT_METHOD_WRAPPER(js_spine_SkeletonAnimation_ctor)

JSB_BIND_REF_FINALIZER(js_spine_AttachUtilBase_finalize, spine::AttachUtilBase)
JSB_BIND_REF_CONSTRUCTOR(js_spine_RealTimeAttachUtil_constructor, spine::RealTimeAttachUtil,
                 SCRIPT_WRAPPER(js_spine_AttachUtilBase_finalize))
JSB_BIND_REF_CONSTRUCTOR(js_spine_CacheModeAttachUtil_constructor, spine::CacheModeAttachUtil,
                 SCRIPT_WRAPPER(js_spine_AttachUtilBase_finalize))

namespace {

// A listener function from script, kept as a native reference of the calling script object (the
// owner), so the owner and its listener are collected together. Null and undefined clear it. Keeping
// the reference runs the adapter's script.
bool scriptListener(se::State& s, const se::Value& arg, se::Value* fn) {
    // Clearing gives an undefined value, which the listener builders turn into a null listener.
    if (arg.isNullOrUndefined()) {
        fn->setUndefined();
        return true;
    }
    // A non-function is refused, and the caller reports bad arguments.
    if (!arg.isObject() || !arg.toObject()->isFunction()) return false;
    // Without a calling object nothing ties the function to an owner; the captured value is then
    // all that holds it.
    if (s.thisObject()) s.thisObject()->registerNativeRef(arg.toObject());
    fn->setObject(arg.toObject());
    return true;
}

// Entry listeners of an entry: skipped while the collector runs (their owner may be the object
// being collected).
spine::SkeletonAnimation::EntryListener entryListener(const se::Value& fn, bool perEntry) {
    // An undefined value gives a null listener, which clears it on the animation.
    if (!fn.isObject()) return nullptr;
    return [fn, perEntry](spine::TrackEntry* entry) {
        se::ValueArray args(1);
        jsb_spine::toSeval(entry, &args[0]);
        // The fourth argument is true for animation-wide listeners and false for per-entry ones.
        jsb_spine::callListener(fn, args, nullptr, !perEntry);
    };
}

// Same as entryListener, with the event as a second argument.
spine::SkeletonAnimation::EventListener eventListener(const se::Value& fn, bool perEntry) {
    if (!fn.isObject()) return nullptr;
    return [fn, perEntry](spine::TrackEntry* entry, spine::Event* event) {
        se::ValueArray args(2);
        jsb_spine::toSeval(entry, &args[0]);
        jsb_spine::toSeval(event, &args[1]);
        jsb_spine::callListener(fn, args, nullptr, !perEntry);
    };
}

using EntrySetter = void (spine::SkeletonAnimation::*)(const spine::SkeletonAnimation::EntryListener&);
using EventSetter = void (spine::SkeletonAnimation::*)(const spine::SkeletonAnimation::EventListener&);
using TrackEntrySetter = void (spine::SkeletonAnimation::*)(spine::TrackEntry*,
                                                            const spine::SkeletonAnimation::EntryListener&);
using TrackEventSetter = void (spine::SkeletonAnimation::*)(spine::TrackEntry*,
                                                            const spine::SkeletonAnimation::EventListener&);

// An entry's listeners run as the animation's: only its own state's entries take them.
bool ownEntry(spine::SkeletonAnimation* animation, spine::TrackEntry* entry) {
    // The entry is matched by its state's address; an animation with no state owns no entries.
    return animation->getState() && entry->getAnimationState() == animation->getState();
}

// One instance per setter member pointer, so one body serves start, interrupt, end, dispose and
// complete.
template <EntrySetter Set>
bool setGlobalEntryListener(se::State& s) {
    SCRIPT_NATIVE_THIS(spine::SkeletonAnimation, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    se::Value fn;
    SCRIPT_REQUIRE_ARGS(scriptListener(s, s.args()[0], &fn));
    (nativeThis->*Set)(entryListener(fn, false));
    return true;
}

// The event listener has its own setter type, so it is not a template.
bool setGlobalEventListener(se::State& s) {
    SCRIPT_NATIVE_THIS(spine::SkeletonAnimation, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    se::Value fn;
    SCRIPT_REQUIRE_ARGS(scriptListener(s, s.args()[0], &fn));
    nativeThis->setEventListener(eventListener(fn, false));
    return true;
}

// Entry and function are converted first; the entry must be non-null.
template <TrackEntrySetter Set>
bool setTrackEntryListener(se::State& s) {
    SCRIPT_NATIVE_THIS(spine::SkeletonAnimation, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    spine::TrackEntry* entry = nullptr;
    se::Value fn;
    SCRIPT_REQUIRE_ARGS(seval_to_native_ptr(s.args()[0], &entry) && entry && scriptListener(s, s.args()[1], &fn));
    SCRIPT_REQUIRE_LIVE_NATIVES();
    // An entry of another animation's state is refused, so its listeners never run as this
    // animation's.
    SCRIPT_REQUIRE(ownEntry(nativeThis, entry), false, "%s : a track entry of another animation is refused",
                   __FUNCTION__);
    (nativeThis->*Set)(entry, entryListener(fn, true));
    return true;
}

// Same checks as setTrackEntryListener, with an event listener.
bool setTrackEventListener(se::State& s) {
    SCRIPT_NATIVE_THIS(spine::SkeletonAnimation, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    spine::TrackEntry* entry = nullptr;
    se::Value fn;
    SCRIPT_REQUIRE_ARGS(seval_to_native_ptr(s.args()[0], &entry) && entry && scriptListener(s, s.args()[1], &fn));
    SCRIPT_REQUIRE_LIVE_NATIVES();
    SCRIPT_REQUIRE(ownEntry(nativeThis, entry), false, "%s : a track entry of another animation is refused",
                   __FUNCTION__);
    nativeThis->setTrackEventListener(entry, eventListener(fn, true));
    return true;
}

}  // namespace

// Defines one static script function and its wrapper per listener.
#define SPINE_LISTENER(name, body)                                    \
    static bool js_spine_SkeletonAnimation_##name(se::State& s) { return body(s); } \
    SCRIPT_METHOD_WRAPPER(js_spine_SkeletonAnimation_##name)

// The complete listeners are installed under script names ending in "Native"; the others keep the
// names given here.
SPINE_LISTENER(setStartListener, setGlobalEntryListener<&spine::SkeletonAnimation::setStartListener>)
SPINE_LISTENER(setInterruptListener, setGlobalEntryListener<&spine::SkeletonAnimation::setInterruptListener>)
SPINE_LISTENER(setEndListener, setGlobalEntryListener<&spine::SkeletonAnimation::setEndListener>)
SPINE_LISTENER(setDisposeListener, setGlobalEntryListener<&spine::SkeletonAnimation::setDisposeListener>)
SPINE_LISTENER(setCompleteListener, setGlobalEntryListener<&spine::SkeletonAnimation::setCompleteListener>)
SPINE_LISTENER(setEventListener, setGlobalEventListener)
SPINE_LISTENER(setTrackStartListener, setTrackEntryListener<&spine::SkeletonAnimation::setTrackStartListener>)
SPINE_LISTENER(setTrackInterruptListener, setTrackEntryListener<&spine::SkeletonAnimation::setTrackInterruptListener>)
SPINE_LISTENER(setTrackEndListener, setTrackEntryListener<&spine::SkeletonAnimation::setTrackEndListener>)
SPINE_LISTENER(setTrackDisposeListener, setTrackEntryListener<&spine::SkeletonAnimation::setTrackDisposeListener>)
SPINE_LISTENER(setTrackCompleteListener, setTrackEntryListener<&spine::SkeletonAnimation::setTrackCompleteListener>)
SPINE_LISTENER(setTrackEventListener, setTrackEventListener)


// ---------------------------------------------------------------------------------------
// Baked caches and their players

#define SPINE_CACHE_ANIMATION(X)                                                                                   \
    X(SkeletonCacheAnimation, beginSchedule) X(SkeletonCacheAnimation, bindNodeProxy)                               \
    X(SkeletonCacheAnimation, findAnimation) X(SkeletonCacheAnimation, findBone) X(SkeletonCacheAnimation, findSlot) \
    X(SkeletonCacheAnimation, getAttachment) X(SkeletonCacheAnimation, getSkeleton) X(SkeletonCacheAnimation, getTimeScale) \
    X(SkeletonCacheAnimation, isOpacityModifyRGB) X(SkeletonCacheAnimation, onDisable) X(SkeletonCacheAnimation, onEnable) \
    X(SkeletonCacheAnimation, paused) X(SkeletonCacheAnimation, setAnimation) X(SkeletonCacheAnimation, setAttachUtil) \
    X(SkeletonCacheAnimation, setAttachment) X(SkeletonCacheAnimation, setBatchEnabled)                              \
    X(SkeletonCacheAnimation, setBonesToSetupPose) X(SkeletonCacheAnimation, setColor) X(SkeletonCacheAnimation, setEffect) \
    X(SkeletonCacheAnimation, setOpacityModifyRGB) X(SkeletonCacheAnimation, setSkin)                                \
    X(SkeletonCacheAnimation, setSlotsToSetupPose)                                                                   \
    X(SkeletonCacheAnimation, setToSetupPose) X(SkeletonCacheAnimation, setUseTint) X(SkeletonCacheAnimation, stopSchedule) \
    X(SkeletonCacheAnimation, updateAllAnimationCache)                                                               \
    X(SkeletonCacheAnimation, updateAnimationCache)

SPINE_CACHE_ANIMATION(SPINE_BIND)
SPINE_CACHE_ANIMATION_FRAME(SPINE_FRAME_BIND)

namespace {

// The three-argument form calls the runtime overload without a delay.
void cacheAnimationAdd3(spine::SkeletonCacheAnimation* a, const std::string& name, bool loop) { a->addAnimation(name, loop); }
void cacheAnimationAdd(spine::SkeletonCacheAnimation* a, const std::string& name, bool loop, float delay) {
    a->addAnimation(name, loop, delay);
}
jsb_binding::Done cacheAnimationSetTimeScale(spine::SkeletonCacheAnimation* a, float scale) {
    // A refused scale leaves the player's scale unchanged.
    if (!timeScaleFits(scale, "js_spine_SkeletonCacheAnimation_setTimeScale")) return {false};
    a->setTimeScale(scale);
    return {};
}
// Scripts get no object for a cache: building one from script only makes sure it exists.
void cacheMgrBuild(spine::SkeletonCacheMgr* mgr, const std::string& uuid) { mgr->buildSkeletonCache(uuid); }
// The uuid is passed as given.
void cacheMgrRemove(spine::SkeletonCacheMgr* mgr, const std::string& uuid) { mgr->removeSkeletonCache(uuid); }
// The manager's script object lets go of it first.
void cacheMgrDestroy() {
    // The instance is fetched before it is destroyed, so its address can be given to
    // onRuntimeFree.
    spine::SkeletonCacheMgr* mgr = spine::SkeletonCacheMgr::getInstance();
    jsb_spine::onRuntimeFree(mgr, sizeof(spine::SkeletonCacheMgr));
    // Runs after the script side has let go, so no script object still names the freed manager.
    spine::SkeletonCacheMgr::destroyInstance();
}

using CacheListenerSetter = void (spine::SkeletonCacheAnimation::*)(const spine::SkeletonCacheAnimation::AnimationListener&);

template <CacheListenerSetter Set>
bool setCacheListener(se::State& s) {
    // Bound to SkeletonCacheAnimation script objects.
    SCRIPT_NATIVE_THIS(spine::SkeletonCacheAnimation, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    se::Value fn;
    SCRIPT_REQUIRE_ARGS(scriptListener(s, s.args()[0], &fn));
    // Null or undefined clear the listener.
    if (!fn.isObject()) {
        (nativeThis->*Set)(nullptr);
        return true;
    }
    (nativeThis->*Set)([fn](std::string name) {
        se::ValueArray args(1);
        // The animation name arrives as a std::string copy and is passed on as a script string.
        args[0].setString(name);
        jsb_spine::callListener(fn, args, nullptr);
    });
    return true;
}

}  // namespace

// The three-argument form is listed first.
JSB_BIND_METHOD_OVERLOADS(js_spine_SkeletonCacheAnimation_addAnimation, &cacheAnimationAdd3, &cacheAnimationAdd)
JSB_BIND_METHOD(js_spine_SkeletonCacheAnimation_setTimeScale, &cacheAnimationSetTimeScale)
JSB_BIND_STATIC(js_spine_SkeletonCacheMgr_getInstance, &spine::SkeletonCacheMgr::getInstance)
JSB_BIND_STATIC(js_spine_SkeletonCacheMgr_destroyInstance, &cacheMgrDestroy)
JSB_BIND_METHOD(js_spine_SkeletonCacheMgr_buildSkeletonCache, &cacheMgrBuild)
JSB_BIND_METHOD(js_spine_SkeletonCacheMgr_removeSkeletonCache, &cacheMgrRemove)

static bool js_spine_SkeletonCacheAnimation_setStartListener(se::State& s) {
    // Each cache listener setter is one instance of setCacheListener.
    return setCacheListener<&spine::SkeletonCacheAnimation::setStartListener>(s);
}
SCRIPT_METHOD_WRAPPER(js_spine_SkeletonCacheAnimation_setStartListener)
static bool js_spine_SkeletonCacheAnimation_setEndListener(se::State& s) {
    return setCacheListener<&spine::SkeletonCacheAnimation::setEndListener>(s);
}
SCRIPT_METHOD_WRAPPER(js_spine_SkeletonCacheAnimation_setEndListener)
static bool js_spine_SkeletonCacheAnimation_setCompleteListener(se::State& s) {
    return setCacheListener<&spine::SkeletonCacheAnimation::setCompleteListener>(s);
}
SCRIPT_METHOD_WRAPPER(js_spine_SkeletonCacheAnimation_setCompleteListener)

// new spine.SkeletonCacheAnimation(uuid, isShareCache)
JSB_BIND_REF_FINALIZER(js_spine_SkeletonCacheAnimation_finalize, spine::SkeletonCacheAnimation)
static bool js_spine_SkeletonCacheAnimation_constructor(se::State& s) {
    // Exactly two arguments: a uuid string and a boolean share flag.
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    std::string uuid;
    bool share = false;
    SCRIPT_REQUIRE_ARGS(s.args()[0].isString() && seval_to_std_string(s.args()[0], &uuid) &&
                  seval_to_boolean(s.args()[1], &share));
    // Runs only after both converted.
    s.thisObject()->setPrivateData(new spine::SkeletonCacheAnimation(uuid, share));
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_spine_SkeletonCacheAnimation_constructor, SCRIPT_WRAPPER(js_spine_SkeletonCacheAnimation_finalize))

// ---------------------------------------------------------------------------------------
// Registration

namespace {

// name points to a string literal given at registration; cls and proto are set by install.
struct SpineClass {
    const char* name;
    se::Class* cls;
    se::Object* proto;
};

// The classes of the current engine cycle, by script name.
std::vector<SpineClass>& spineClasses() {
    // Function-local so the list exists before any registration uses it.
    static std::vector<SpineClass> classes;
    return classes;
}

template <typename T>
class Registration {
public:
    // The parent's prototype is looked up here, so a parent must already be installed. An unknown
    // or later name gives null and the class has no script parent.
    Registration(const char* name, se::Object* ns, const char* parent = nullptr, v8::FunctionCallback ctor = nullptr)
        : _name(name), _reg(name, ns, protoOf(parent), ctor) {}

    template <size_t N>
    Registration& functions(const se::FunctionEntry (&entries)[N]) {
        _reg.functions(entries);
        return *this;
    }
    template <size_t N>
    Registration& properties(const se::PropertyEntry (&entries)[N]) {
        _reg.properties(entries);
        return *this;
    }
    template <size_t N>
    Registration& statics(const se::FunctionEntry (&entries)[N]) {
        _reg.statics(entries);
        return *this;
    }
    Registration& finalizer(se::FinalizeFunction finalize) {
        _reg.finalizer(finalize);
        return *this;
    }
    // The class is recorded only when install succeeds; a failed class can be no later class's
    // parent.
    bool install() {
        SpineClass entry{_name, nullptr, nullptr};
        if (!_reg.install(&entry.cls, &entry.proto)) return false;
        spineClasses().push_back(entry);
        return true;
    }

private:
    // Searched from the newest, so a name registered twice resolves to its latest registration.
    static se::Object* protoOf(const char* name) {
        if (!name) return nullptr;
        for (auto it = spineClasses().rbegin(); it != spineClasses().rend(); ++it)
            if (std::strcmp(it->name, name) == 0) return it->proto;
        return nullptr;
    }

    const char* _name;
    jsb_binding::ClassRegistration<T> _reg;
};

}  // namespace

// Also newest first, so "Skeleton" gives the runtime skeleton class once it is installed.
se::Class* jsb_spine_class(const char* scriptName) {
    for (auto it = spineClasses().rbegin(); it != spineClasses().rend(); ++it)
        if (std::strcmp(it->name, scriptName) == 0) return it->cls;
    return nullptr;
}

// The table name is k followed by the class, for example kBone, which the registration then passes
// to functions.
#define SPINE_TABLE(Cls, LIST) static const se::FunctionEntry k##Cls[] = {LIST(SPINE_ENTRY)};
// Each SPINE_ENTRY ends with a comma, so the extra entries follow the listed ones directly.
#define SPINE_TABLE_WITH(Cls, LIST, ...) static const se::FunctionEntry k##Cls[] = {LIST(SPINE_ENTRY) __VA_ARGS__};

bool register_all_spine(se::Object* global) {
    se::Value holder;
    // The namespace object is created on global if it is missing.
    se::Object* ns = jsb_get_or_create_namespace(global, "spine", &holder);
    // Cleared at the start so a new engine cycle looks up only its own classes. The hook clears it
    // again after engine cleanup, so no prototype of a gone engine is found.
    spineClasses().clear();
    se::ScriptEngine::getInstance()->addAfterCleanupHook([] { spineClasses().clear(); });

    // Adapters.
    SPINE_TABLE(VertexEffectDelegate, SPINE_VERTEX_EFFECT_DELEGATE)
    Registration<spine::VertexEffectDelegate>("VertexEffectDelegate", ns, nullptr,
                                              SCRIPT_WRAPPER(js_spine_VertexEffectDelegate_constructor))
        .functions(kVertexEffectDelegate)
        .finalizer(SCRIPT_WRAPPER(js_spine_VertexEffectDelegate_finalize))
        .install();

    // Only the instance method is in this table; getInstance is static.
    static const se::FunctionEntry kSkeletonDataMgr[] = {
        {"setDestroyCallback", SCRIPT_WRAPPER(js_spine_SkeletonDataMgr_setDestroyCallback)}};
    static const se::FunctionEntry kSkeletonDataMgrStatics[] = {
        {"getInstance", SCRIPT_WRAPPER(js_spine_SkeletonDataMgr_getInstance)}};
    // The constructor records its managers for the finalizer, and the statics table provides
    // getInstance.
    Registration<spine::SkeletonDataMgr>("SkeletonDataMgr", ns, nullptr, SCRIPT_WRAPPER(js_spine_SkeletonDataMgr_constructor))
        .functions(kSkeletonDataMgr)
        .statics(kSkeletonDataMgrStatics)
        .finalizer(SCRIPT_WRAPPER(js_spine_SkeletonDataMgr_finalize))
        .install();

    // The skeleton renderer takes the name "Skeleton" until the runtime's skeleton class below
    // replaces it on the namespace; it stays the parent of SkeletonAnimation.
    static const se::FunctionEntry kSkeletonRenderer[] = {
        SPINE_RENDERER(SPINE_ENTRY)
        SPINE_RENDERER_FRAME(SPINE_ENTRY)
        {"findBone", SCRIPT_WRAPPER(js_spine_SkeletonRenderer_findBone)},
        {"findSlot", SCRIPT_WRAPPER(js_spine_SkeletonRenderer_findSlot)},
        {"setSkin", SCRIPT_WRAPPER(js_spine_SkeletonRenderer_setSkin)},
        {"getAttachment", SCRIPT_WRAPPER(js_spine_SkeletonRenderer_getAttachment)},
        {"setAttachment", SCRIPT_WRAPPER(js_spine_SkeletonRenderer_setAttachment)},
        {"initWithSkeleton", SCRIPT_WRAPPER(js_spine_SkeletonRenderer_initWithSkeleton)},
        {"initWithJsonFile", SCRIPT_WRAPPER(js_spine_SkeletonRenderer_initWithJsonFile)},
        {"initWithBinaryFile", SCRIPT_WRAPPER(js_spine_SkeletonRenderer_initWithBinaryFile)},
        {"getDebugData", SCRIPT_WRAPPER(js_spine_SkeletonRenderer_getDebugData)},
        {"setTimeScale", SCRIPT_WRAPPER(js_spine_SkeletonRenderer_setTimeScale)},
    };
    // Installed as "Skeleton" before the runtime class, so SkeletonAnimation below finds the
    // renderer's prototype.
    Registration<spine::SkeletonRenderer>("Skeleton", ns, nullptr, SCRIPT_WRAPPER(js_spine_SkeletonRenderer_constructor))
        .functions(kSkeletonRenderer)
        .finalizer(SCRIPT_WRAPPER(js_spine_SkeletonRenderer_finalize))
        .install();
    // The list's entries, then ctor, the checked wrappers and the listener setters.
    static const se::FunctionEntry kSkeletonAnimation[] = {
        SPINE_ANIMATION_RENDERER(SPINE_ENTRY)
        {"ctor", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_ctor)},
        {"setAnimationStateData", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setAnimationStateData)},
        {"setAnimation", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setAnimation)},
        {"addAnimation", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_addAnimation)},
        {"setStartListener", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setStartListener)},
        {"setInterruptListener", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setInterruptListener)},
        {"setEndListener", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setEndListener)},
        {"setDisposeListener", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setDisposeListener)},
        {"setCompleteListenerNative", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setCompleteListener)},
        {"setEventListener", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setEventListener)},
        {"setTrackStartListener", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setTrackStartListener)},
        {"setTrackInterruptListener", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setTrackInterruptListener)},
        {"setTrackEndListener", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setTrackEndListener)},
        {"setTrackDisposeListener", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setTrackDisposeListener)},
        {"setTrackCompleteListenerNative", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setTrackCompleteListener)},
        {"setTrackEventListener", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setTrackEventListener)},
    };
    // Static factories; the file forms return null when the sandbox refuses a path.
    static const se::FunctionEntry kSkeletonAnimationStatics[] = {
        {"create", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_create)},
        {"createWithJsonFile", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_createWithJsonFile)},
        {"createWithBinaryFile", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_createWithBinaryFile)},
        {"setGlobalTimeScale", SCRIPT_WRAPPER(js_spine_SkeletonAnimation_setGlobalTimeScale)},
    };
    // "Skeleton" resolves to the renderer here because the runtime skeleton class is installed
    // only later.
    Registration<spine::SkeletonAnimation>("SkeletonAnimation", ns, "Skeleton",
                                           SCRIPT_WRAPPER(js_spine_SkeletonAnimation_constructor))
        .functions(kSkeletonAnimation)
        .statics(kSkeletonAnimationStatics)
        .finalizer(SCRIPT_WRAPPER(js_spine_SkeletonAnimation_finalize))
        .install();

    // The cache manager has no constructor or finalizer; scripts reach it through getInstance.
    static const se::FunctionEntry kSkeletonCacheMgr[] = {
        {"buildSkeletonCache", SCRIPT_WRAPPER(js_spine_SkeletonCacheMgr_buildSkeletonCache)},
        {"removeSkeletonCache", SCRIPT_WRAPPER(js_spine_SkeletonCacheMgr_removeSkeletonCache)}};
    // destroyInstance goes through cacheMgrDestroy, which frees the script side first.
    static const se::FunctionEntry kSkeletonCacheMgrStatics[] = {
        {"getInstance", SCRIPT_WRAPPER(js_spine_SkeletonCacheMgr_getInstance)},
        {"destroyInstance", SCRIPT_WRAPPER(js_spine_SkeletonCacheMgr_destroyInstance)}};
    // No constructor: scripts cannot make a second cache manager.
    Registration<spine::SkeletonCacheMgr>("SkeletonCacheMgr", ns)
        .functions(kSkeletonCacheMgr)
        .statics(kSkeletonCacheMgrStatics)
        .install();
    // The players' table: the list, the frame step, then the checked and listener wrappers.
    static const se::FunctionEntry kSkeletonCacheAnimation[] = {
        SPINE_CACHE_ANIMATION(SPINE_ENTRY)
        SPINE_CACHE_ANIMATION_FRAME(SPINE_ENTRY)
        {"addAnimation", SCRIPT_WRAPPER(js_spine_SkeletonCacheAnimation_addAnimation)},
        {"setTimeScale", SCRIPT_WRAPPER(js_spine_SkeletonCacheAnimation_setTimeScale)},
        {"setStartListener", SCRIPT_WRAPPER(js_spine_SkeletonCacheAnimation_setStartListener)},
        {"setEndListener", SCRIPT_WRAPPER(js_spine_SkeletonCacheAnimation_setEndListener)},
        {"setCompleteListener", SCRIPT_WRAPPER(js_spine_SkeletonCacheAnimation_setCompleteListener)},
    };
    // Constructed from a uuid and share flag; released through its finalizer.
    Registration<spine::SkeletonCacheAnimation>("SkeletonCacheAnimation", ns, nullptr,
                                                SCRIPT_WRAPPER(js_spine_SkeletonCacheAnimation_constructor))
        .functions(kSkeletonCacheAnimation)
        .finalizer(SCRIPT_WRAPPER(js_spine_SkeletonCacheAnimation_finalize))
        .install();

    // The base utility has no constructor; both derived utilities name it as their parent.
    static const se::FunctionEntry kAttachUtilBase[] = {
        {"associateAttachedNode", SCRIPT_WRAPPER(js_spine_AttachUtilBase_associateAttachedNode)}};
    Registration<spine::AttachUtilBase>("AttachUtilBase", ns).functions(kAttachUtilBase).install();
    // Installed after AttachUtilBase so the parent lookup finds it.
    Registration<spine::RealTimeAttachUtil>("RealTimeAttachUtil", ns, "AttachUtilBase",
                                            SCRIPT_WRAPPER(js_spine_RealTimeAttachUtil_constructor))
        .finalizer(SCRIPT_WRAPPER(js_spine_AttachUtilBase_finalize))
        .install();
    // Shares the base's finalizer.
    Registration<spine::CacheModeAttachUtil>("CacheModeAttachUtil", ns, "AttachUtilBase",
                                             SCRIPT_WRAPPER(js_spine_CacheModeAttachUtil_constructor))
        .finalizer(SCRIPT_WRAPPER(js_spine_AttachUtilBase_finalize))
        .install();

    // Runtime classes, parents first.
    SPINE_TABLE(Animation, SPINE_ANIMATION)
    Registration<spine::Animation>("Animation", ns).functions(kAnimation).install();
    // setTimeScale is added after the listed methods, with its range check.
    SPINE_TABLE_WITH(TrackEntry, SPINE_TRACK_ENTRY,
                     {"setTimeScale", SCRIPT_WRAPPER(js_spine_TrackEntry_setTimeScale)})
    Registration<spine::TrackEntry>("TrackEntry", ns).functions(kTrackEntry).install();
    // setAnimation, addAnimation, setTimeScale and the runtime's update step are added to the
    // listed methods.
    SPINE_TABLE_WITH(AnimationState, SPINE_ANIMATION_STATE,
                     {"setAnimation", SCRIPT_WRAPPER(js_spine_AnimationState_setAnimation)},
                     {"addAnimation", SCRIPT_WRAPPER(js_spine_AnimationState_addAnimation)},
                     {"setTimeScale", SCRIPT_WRAPPER(js_spine_AnimationState_setTimeScale)},
                     {"update", SCRIPT_WRAPPER(js_spine_AnimationState_update)})
    Registration<spine::AnimationState>("AnimationState", ns).functions(kAnimationState).install();
    // The checked setMix is added.
    SPINE_TABLE_WITH(AnimationStateData, SPINE_ANIMATION_STATE_DATA,
                     {"setMix", SCRIPT_WRAPPER(js_spine_AnimationStateData_setMix)})
    Registration<spine::AnimationStateData>("AnimationStateData", ns).functions(kAnimationStateData).install();

    // Installed before every attachment subclass, which names it as an ancestor.
    SPINE_TABLE_WITH(Attachment, SPINE_ATTACHMENT, {"reference", SCRIPT_WRAPPER(js_spine_Attachment_reference)},
                     {"dereference", SCRIPT_WRAPPER(js_spine_Attachment_dereference)},
                     {"copy", SCRIPT_WRAPPER(js_spine_Attachment_copy)})
    Registration<spine::Attachment>("Attachment", ns).functions(kAttachment).install();
    // Parent Attachment is already installed above.
    SPINE_TABLE_WITH(VertexAttachment, SPINE_VERTEX_ATTACHMENT, {"copyTo", SCRIPT_WRAPPER(js_spine_VertexAttachment_copyTo)},
                     {"setDeformAttachment", SCRIPT_WRAPPER(js_spine_VertexAttachment_setDeformAttachment)},
                     {"setWorldVerticesLength", SCRIPT_WRAPPER(js_spine_VertexAttachment_setWorldVerticesLength)})
    Registration<spine::VertexAttachment>("VertexAttachment", ns, "Attachment").functions(kVertexAttachment).install();
    // The list is empty, so copy is the table's only entry.
    SPINE_TABLE_WITH(BoundingBoxAttachment, SPINE_BOUNDING_BOX_ATTACHMENT,
                     {"copy", SCRIPT_WRAPPER(js_spine_Attachment_copy)})
    Registration<spine::BoundingBoxAttachment>("BoundingBoxAttachment", ns, "VertexAttachment")
        .functions(kBoundingBoxAttachment)
        .install();
    // Both end-slot wrappers and copy form the whole table.
    SPINE_TABLE_WITH(ClippingAttachment, SPINE_CLIPPING_ATTACHMENT,
                     {"setEndSlot", SCRIPT_WRAPPER(js_spine_ClippingAttachment_setEndSlot)},
                     {"getEndSlot", SCRIPT_WRAPPER(js_spine_ClippingAttachment_getEndSlot)},
                     {"copy", SCRIPT_WRAPPER(js_spine_Attachment_copy)})
    Registration<spine::ClippingAttachment>("ClippingAttachment", ns, "VertexAttachment")
        .functions(kClippingAttachment)
        .install();
    // The mesh's checked parent setter and its two copying wrappers.
    SPINE_TABLE_WITH(MeshAttachment, SPINE_MESH_ATTACHMENT,
                     {"setParentMesh", SCRIPT_WRAPPER(js_spine_MeshAttachment_setParentMesh)},
                     {"copy", SCRIPT_WRAPPER(js_spine_Attachment_copy)},
                     {"newLinkedMesh", SCRIPT_WRAPPER(js_spine_MeshAttachment_newLinkedMesh)})
    Registration<spine::MeshAttachment>("MeshAttachment", ns, "VertexAttachment").functions(kMeshAttachment).install();
    // Only copy is added to the listed methods.
    SPINE_TABLE_WITH(PathAttachment, SPINE_PATH_ATTACHMENT, {"copy", SCRIPT_WRAPPER(js_spine_Attachment_copy)})
    Registration<spine::PathAttachment>("PathAttachment", ns, "VertexAttachment").functions(kPathAttachment).install();
    // Parent is Attachment, not VertexAttachment.
    SPINE_TABLE_WITH(PointAttachment, SPINE_POINT_ATTACHMENT, {"copy", SCRIPT_WRAPPER(js_spine_Attachment_copy)})
    Registration<spine::PointAttachment>("PointAttachment", ns, "Attachment").functions(kPointAttachment).install();
    // Parent is Attachment.
    SPINE_TABLE_WITH(RegionAttachment, SPINE_REGION_ATTACHMENT, {"copy", SCRIPT_WRAPPER(js_spine_Attachment_copy)})
    Registration<spine::RegionAttachment>("RegionAttachment", ns, "Attachment").functions(kRegionAttachment).install();

    // Installed before every timeline class, each of which names it or CurveTimeline as its
    // parent.
    SPINE_TABLE(Timeline, SPINE_TIMELINE)
    Registration<spine::Timeline>("Timeline", ns).functions(kTimeline).install();
    // The checked setSlotIndex is added.
    SPINE_TABLE_WITH(AttachmentTimeline, SPINE_ATTACHMENT_TIMELINE,
                     {"setSlotIndex", SCRIPT_WRAPPER(js_spine_AttachmentTimeline_setSlotIndex)})
    Registration<spine::AttachmentTimeline>("AttachmentTimeline", ns, "Timeline").functions(kAttachmentTimeline).install();
    // Installed before the timelines that name it as parent.
    SPINE_TABLE(CurveTimeline, SPINE_CURVE_TIMELINE)
    Registration<spine::CurveTimeline>("CurveTimeline", ns, "Timeline").functions(kCurveTimeline).install();
    // The checked setSlotIndex is added.
    SPINE_TABLE_WITH(ColorTimeline, SPINE_COLOR_TIMELINE,
                     {"setSlotIndex", SCRIPT_WRAPPER(js_spine_ColorTimeline_setSlotIndex)})
    Registration<spine::ColorTimeline>("ColorTimeline", ns, "CurveTimeline").functions(kColorTimeline).install();
    // The attachment and slot-index setters are checked.
    SPINE_TABLE_WITH(DeformTimeline, SPINE_DEFORM_TIMELINE,
                     {"setAttachment", SCRIPT_WRAPPER(js_spine_DeformTimeline_setAttachment)},
                     {"setSlotIndex", SCRIPT_WRAPPER(js_spine_DeformTimeline_setSlotIndex)})
    Registration<spine::DeformTimeline>("DeformTimeline", ns, "CurveTimeline").functions(kDeformTimeline).install();
    // Parent Timeline.
    SPINE_TABLE(DrawOrderTimeline, SPINE_DRAW_ORDER_TIMELINE)
    Registration<spine::DrawOrderTimeline>("DrawOrderTimeline", ns, "Timeline").functions(kDrawOrderTimeline).install();
    // The checked setFrame is added.
    SPINE_TABLE_WITH(EventTimeline, SPINE_EVENT_TIMELINE,
                     {"setFrame", SCRIPT_WRAPPER(js_spine_EventTimeline_setFrame)})
    Registration<spine::EventTimeline>("EventTimeline", ns, "Timeline").functions(kEventTimeline).install();
    // Parent CurveTimeline.
    SPINE_TABLE(IkConstraintTimeline, SPINE_IK_CONSTRAINT_TIMELINE)
    Registration<spine::IkConstraintTimeline>("IkConstraintTimeline", ns, "CurveTimeline")
        .functions(kIkConstraintTimeline)
        .install();
    // Parent CurveTimeline.
    SPINE_TABLE(PathConstraintMixTimeline, SPINE_PATH_CONSTRAINT_MIX_TIMELINE)
    Registration<spine::PathConstraintMixTimeline>("PathConstraintMixTimeline", ns, "CurveTimeline")
        .functions(kPathConstraintMixTimeline)
        .install();
    // Installed before the spacing timeline, its child.
    SPINE_TABLE(PathConstraintPositionTimeline, SPINE_PATH_CONSTRAINT_POSITION_TIMELINE)
    Registration<spine::PathConstraintPositionTimeline>("PathConstraintPositionTimeline", ns, "CurveTimeline")
        .functions(kPathConstraintPositionTimeline)
        .install();
    // Its parent is the position timeline just installed.
    SPINE_TABLE(PathConstraintSpacingTimeline, SPINE_PATH_CONSTRAINT_SPACING_TIMELINE)
    Registration<spine::PathConstraintSpacingTimeline>("PathConstraintSpacingTimeline", ns,
                                                       "PathConstraintPositionTimeline")
        .functions(kPathConstraintSpacingTimeline)
        .install();
    // The checked setBoneIndex is added.
    SPINE_TABLE_WITH(RotateTimeline, SPINE_ROTATE_TIMELINE,
                     {"setBoneIndex", SCRIPT_WRAPPER(js_spine_RotateTimeline_setBoneIndex)})
    Registration<spine::RotateTimeline>("RotateTimeline", ns, "CurveTimeline").functions(kRotateTimeline).install();
    // Installed before scale and shear, its children.
    SPINE_TABLE(TranslateTimeline, SPINE_TRANSLATE_TIMELINE)
    Registration<spine::TranslateTimeline>("TranslateTimeline", ns, "CurveTimeline")
        .functions(kTranslateTimeline)
        .install();
    // Parent TranslateTimeline.
    SPINE_TABLE(ScaleTimeline, SPINE_SCALE_TIMELINE)
    Registration<spine::ScaleTimeline>("ScaleTimeline", ns, "TranslateTimeline").functions(kScaleTimeline).install();
    // Parent TranslateTimeline.
    SPINE_TABLE(ShearTimeline, SPINE_SHEAR_TIMELINE)
    Registration<spine::ShearTimeline>("ShearTimeline", ns, "TranslateTimeline").functions(kShearTimeline).install();
    // Parent CurveTimeline.
    SPINE_TABLE(TransformConstraintTimeline, SPINE_TRANSFORM_CONSTRAINT_TIMELINE)
    Registration<spine::TransformConstraintTimeline>("TransformConstraintTimeline", ns, "CurveTimeline")
        .functions(kTransformConstraintTimeline)
        .install();
    // The checked setSlotIndex is added.
    SPINE_TABLE_WITH(TwoColorTimeline, SPINE_TWO_COLOR_TIMELINE,
                     {"setSlotIndex", SCRIPT_WRAPPER(js_spine_TwoColorTimeline_setSlotIndex)})
    Registration<spine::TwoColorTimeline>("TwoColorTimeline", ns, "CurveTimeline").functions(kTwoColorTimeline).install();

    // Statics go on the class, not on its instances.
    static const se::FunctionEntry kBoneStatics[] = {{"isYDown", SCRIPT_WRAPPER(js_spine_Bone_isYDown)},
                                                     {"setYDown", SCRIPT_WRAPPER(js_spine_Bone_setYDown)}};
    // The overloaded updateWorldTransform is added as one entry that picks its overload from the
    // arguments.
    SPINE_TABLE_WITH(Bone, SPINE_BONE, {"updateWorldTransform", SCRIPT_WRAPPER(js_spine_Bone_updateWorldTransform)})
    Registration<spine::Bone>("Bone", ns).functions(kBone).statics(kBoneStatics).install();
    SPINE_TABLE(BoneData, SPINE_BONE_DATA)
    Registration<spine::BoneData>("BoneData", ns).functions(kBoneData).install();

    // Each property pairs a getter and a setter on one component field.
    static const se::PropertyEntry kColorProperties[] = {
        {"r", SCRIPT_WRAPPER(js_spine_Color_get_r), SCRIPT_WRAPPER(js_spine_Color_set_r)},
        {"g", SCRIPT_WRAPPER(js_spine_Color_get_g), SCRIPT_WRAPPER(js_spine_Color_set_g)},
        {"b", SCRIPT_WRAPPER(js_spine_Color_get_b), SCRIPT_WRAPPER(js_spine_Color_set_b)},
        {"a", SCRIPT_WRAPPER(js_spine_Color_get_a), SCRIPT_WRAPPER(js_spine_Color_set_a)},
    };
    // clamp as a method, plus the four properties.
    SPINE_TABLE(Color, SPINE_COLOR)
    Registration<spine::Color>("Color", ns).functions(kColor).properties(kColorProperties).install();

    // Installed before the three constraint data classes that name it.
    SPINE_TABLE(ConstraintData, SPINE_CONSTRAINT_DATA)
    Registration<spine::ConstraintData>("ConstraintData", ns).functions(kConstraintData).install();
    // The checked setTarget is added.
    SPINE_TABLE_WITH(IkConstraintData, SPINE_IK_CONSTRAINT_DATA,
                     {"setTarget", SCRIPT_WRAPPER(js_spine_IkConstraintData_setTarget)})
    Registration<spine::IkConstraintData>("IkConstraintData", ns, "ConstraintData").functions(kIkConstraintData).install();
    // The checked setTarget is added.
    SPINE_TABLE_WITH(PathConstraintData, SPINE_PATH_CONSTRAINT_DATA,
                     {"setTarget", SCRIPT_WRAPPER(js_spine_PathConstraintData_setTarget)})
    Registration<spine::PathConstraintData>("PathConstraintData", ns, "ConstraintData")
        .functions(kPathConstraintData)
        .install();
    // No extras: transform constraint data has no checked setters here.
    SPINE_TABLE(TransformConstraintData, SPINE_TRANSFORM_CONSTRAINT_DATA)
    Registration<spine::TransformConstraintData>("TransformConstraintData", ns, "ConstraintData")
        .functions(kTransformConstraintData)
        .install();
    // The checked setTarget is added.
    SPINE_TABLE_WITH(IkConstraint, SPINE_IK_CONSTRAINT, {"setTarget", SCRIPT_WRAPPER(js_spine_IkConstraint_setTarget)})
    Registration<spine::IkConstraint>("IkConstraint", ns).functions(kIkConstraint).install();
    // The checked setTarget is added.
    SPINE_TABLE_WITH(PathConstraint, SPINE_PATH_CONSTRAINT,
                     {"setTarget", SCRIPT_WRAPPER(js_spine_PathConstraint_setTarget)})
    Registration<spine::PathConstraint>("PathConstraint", ns).functions(kPathConstraint).install();
    // The checked setTarget is added.
    SPINE_TABLE_WITH(TransformConstraint, SPINE_TRANSFORM_CONSTRAINT,
                     {"setTarget", SCRIPT_WRAPPER(js_spine_TransformConstraint_setTarget)})
    Registration<spine::TransformConstraint>("TransformConstraint", ns).functions(kTransformConstraint).install();

    // Event members bound directly.
    SPINE_TABLE(Event, SPINE_EVENT)
    Registration<spine::Event>("Event", ns).functions(kEvent).install();
    // Event data members bound directly.
    SPINE_TABLE(EventData, SPINE_EVENT_DATA)
    Registration<spine::EventData>("EventData", ns).functions(kEventData).install();

    // Installed after the renderer's "Skeleton", so name lookups from here on find this class. The
    // skeleton-data checked setSkin and the runtime's update step are added.
    SPINE_TABLE_WITH(Skeleton, SPINE_SKELETON, {"getAttachment", SCRIPT_WRAPPER(js_spine_Skeleton_getAttachment)},
                     {"update", SCRIPT_WRAPPER(js_spine_Skeleton_update)},
                     {"setSkin", SCRIPT_WRAPPER(js_spine_Skeleton_setSkin)})
    Registration<spine::Skeleton>("Skeleton", ns).functions(kSkeleton).install();
    // The two overloaded queries are added as single entries.
    SPINE_TABLE_WITH(SkeletonBounds, SPINE_SKELETON_BOUNDS,
                     {"containsPoint", SCRIPT_WRAPPER(js_spine_SkeletonBounds_containsPoint)},
                     {"intersectsSegment", SCRIPT_WRAPPER(js_spine_SkeletonBounds_intersectsSegment)})
    Registration<spine::SkeletonBounds>("SkeletonBounds", ns).functions(kSkeletonBounds).install();
    // What a skeleton's bounds give for one bounding box; scripts only hand it back to them.
    Registration<spine::Polygon>("Polygon", ns).install();
    // The checked setDefaultSkin is added.
    SPINE_TABLE_WITH(SkeletonData, SPINE_SKELETON_DATA,
                     {"setDefaultSkin", SCRIPT_WRAPPER(js_spine_SkeletonData_setDefaultSkin)})
    Registration<spine::SkeletonData>("SkeletonData", ns).functions(kSkeletonData).install();
    // Three checked setters and two wrappers that append to a script array.
    SPINE_TABLE_WITH(Skin, SPINE_SKIN, {"findNamesForSlot", SCRIPT_WRAPPER(js_spine_Skin_findNamesForSlot)},
                     {"setAttachment", SCRIPT_WRAPPER(js_spine_Skin_setAttachment)},
                     {"addSkin", SCRIPT_WRAPPER(js_spine_Skin_addSkin)},
                     {"copySkin", SCRIPT_WRAPPER(js_spine_Skin_copySkin)},
                     {"findAttachmentsForSlot", SCRIPT_WRAPPER(js_spine_Skin_findAttachmentsForSlot)})
    Registration<spine::Skin>("Skin", ns).functions(kSkin).install();
    // The checked setAttachment is added.
    SPINE_TABLE_WITH(Slot, SPINE_SLOT, {"setAttachment", SCRIPT_WRAPPER(js_spine_Slot_setAttachment)})
    Registration<spine::Slot>("Slot", ns).functions(kSlot).install();
    // Slot data members bound directly.
    SPINE_TABLE(SlotData, SPINE_SLOT_DATA)
    Registration<spine::SlotData>("SlotData", ns).functions(kSlotData).install();

    // No functions of its own: it is installed so the two effect classes can name it as parent.
    Registration<spine::VertexEffect>("VertexEffect", ns).install();
    // Parent VertexEffect.
    SPINE_TABLE(JitterVertexEffect, SPINE_JITTER_VERTEX_EFFECT)
    Registration<spine::JitterVertexEffect>("JitterVertexEffect", ns, "VertexEffect")
        .functions(kJitterVertexEffect)
        .install();
    // Parent VertexEffect.
    SPINE_TABLE(SwirlVertexEffect, SPINE_SWIRL_VERTEX_EFFECT)
    Registration<spine::SwirlVertexEffect>("SwirlVertexEffect", ns, "VertexEffect")
        .functions(kSwirlVertexEffect)
        .install();
    // Returns true whether or not each install succeeded; a failed class is only left out of the
    // list.
    return true;
}
