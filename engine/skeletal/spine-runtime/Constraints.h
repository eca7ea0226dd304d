/*
 * Declares the runtime state of the skeleton's three constraint kinds, each an Updatable built
 * from its shared data and a skeleton. Skeleton::updateCache decides, for the current skin,
 * whether each one is active through setActive. When it is active, updateCache places it in the
 * update order after its target and bones, sorted by the data's order.
 * Skeleton::updateWorldTransform then calls update on each in that order. The mixes, softness,
 * bend direction, compress, stretch, position and spacing are per-instance values that
 * Skeleton::setBonesToSetupPose copies back from the data.
 */
#pragma once

// Constraints: IK (one or two bones reach for a target), transform (bones copy a target bone's
// transform) and path (bones follow a path attachment).

#include "engine/skeletal/spine-runtime/Skeleton.h"
#include "engine/skeletal/spine-runtime/SkeletonData.h"
#include "engine/skeletal/spine-runtime/Vector.h"

namespace spine {

class PathAttachment;

// Skeleton::scheduleIkConstraint treats getBones()[0] as the parent and the last bone as the
// child. It sets the constraint inactive when the target is null or inactive, the bone list is
// empty, or a skin-required constraint is missing from the current skin. With two bones,
// checkSkeletonData requires the second to be the first one's child.
class IkConstraint final : public Updatable {
public:
    // Turns one bone toward the target point (world coordinates). compress / stretch scale the
    // bone when the target is nearer / farther than its length; uniform scales y as well.
    static void apply(Bone& bone, float targetX, float targetY, bool compress, bool stretch, bool uniform,
                      float alpha);
    // Bends a parent and its child so that the child's tip reaches the target point.
    static void apply(Bone& parent, Bone& child, float targetX, float targetY, int bendDirection, bool stretch,
                      float softness, float alpha);

    IkConstraint(IkConstraintData& data, Skeleton& skeleton);

    void apply();
    void update() override;
    // The data's order as an int; Skeleton::updateCache sorts on the data's own order and never
    // calls this.
    int getOrder() const { return static_cast<int>(_data.getOrder()); }

    IkConstraintData& getData() { return _data; }
    // A mutable reference that Skeleton reads while scheduling, so a change to this list only
    // changes the update order after the next updateCache.
    Vector<Bone*>& getBones() { return _bones; }
    Bone* getTarget() { return _target; }
    // Activity and the update order are decided in updateCache, so a new target is only scheduled
    // once updateCache runs again.
    void setTarget(Bone* v) { _target = v; }
    int getBendDirection() const { return _bendDirection; }
    void setBendDirection(int v) { _bendDirection = v; }
    bool getCompress() const { return _compress; }
    void setCompress(bool v) { _compress = v; }
    bool getStretch() const { return _stretch; }
    void setStretch(bool v) { _stretch = v; }
    float getMix() const { return _mix; }
    void setMix(float v) { _mix = v; }
    float getSoftness() const { return _softness; }
    void setSoftness(float v) { _softness = v; }
    bool isActive() override { return _active; }
    void setActive(bool v) override { _active = v; }

private:
    IkConstraintData& _data;
    Vector<Bone*> _bones;
    Bone* _target;
    int _bendDirection;
    bool _compress, _stretch;
    float _mix, _softness;
    // False until Skeleton::updateCache calls setActive; an inactive constraint is left out of the
    // update order.
    bool _active = false;
};

// When its data isLocal, Skeleton schedules each bone's parent before it and copies the bone's
// local pose into its applied values every frame; otherwise the bones themselves are scheduled
// first.
class TransformConstraint final : public Updatable {
public:
    TransformConstraint(TransformConstraintData& data, Skeleton& skeleton);

    void apply();
    void update() override;
    int getOrder() const { return static_cast<int>(_data.getOrder()); }

    TransformConstraintData& getData() { return _data; }
    Vector<Bone*>& getBones() { return _bones; }
    Bone* getTarget() { return _target; }
    void setTarget(Bone* v) { _target = v; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }
    float getScaleMix() const { return _scaleMix; }
    void setScaleMix(float v) { _scaleMix = v; }
    float getShearMix() const { return _shearMix; }
    void setShearMix(float v) { _shearMix = v; }
    bool isActive() override { return _active; }
    void setActive(bool v) override { _active = v; }

private:
    void applyAbsoluteWorld();
    void applyRelativeWorld();
    void applyAbsoluteLocal();
    void applyRelativeLocal();

    TransformConstraintData& _data;
    Vector<Bone*> _bones;
    Bone* _target;
    float _rotateMix, _translateMix, _scaleMix, _shearMix;
    bool _active = false;
};

// Its target is a Slot, not a bone: scheduling also puts first the bones that weight the path
// attachments of that slot, in the current skin, the default skin and the shown attachment.
class PathConstraint final : public Updatable {
public:
    PathConstraint(PathConstraintData& data, Skeleton& skeleton);

    void apply();
    void update() override;
    int getOrder() const { return static_cast<int>(_data.getOrder()); }

    PathConstraintData& getData() { return _data; }
    Vector<Bone*>& getBones() { return _bones; }
    Slot* getTarget() { return _target; }
    void setTarget(Slot* v) { _target = v; }
    float getPosition() const { return _position; }
    void setPosition(float v) { _position = v; }
    float getSpacing() const { return _spacing; }
    void setSpacing(float v) { _spacing = v; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }
    bool isActive() override { return _active; }
    void setActive(bool v) override { _active = v; }

private:
    // Fills _positions with x, y, rotation (radians) of the path at each spacing.
    float* computeWorldPositions(PathAttachment& path, int spacesCount, bool tangents, bool percentPosition,
                                 bool percentSpacing);

    PathConstraintData& _data;
    Vector<Bone*> _bones;
    // Skeleton treats the constraint as inactive when this is null or when the slot's bone is
    // inactive.
    Slot* _target;
    float _position, _spacing, _rotateMix, _translateMix;
    bool _active = false;
    Vector<float> _spaces, _positions, _pathWorldVertices, _curves, _lengths, _segments;
};

}  // namespace spine
