/*
 * Applies three constraint kinds that change bones' world transforms. IK turns one or two bones
 * toward a target bone. Transform constraints pull bones' rotation, position, scale and shear
 * toward a target bone, in world or local space. Path constraints lay a chain of bones along the
 * path attachment shown in a target slot. Each constraint finds its bones and target in the
 * skeleton by data index when it is built, drops any index past the skeleton's arrays, and does
 * nothing in apply when the target is missing. Some steps write world matrix values directly and
 * mark applied values stale; others rebuild the world transform from blended applied values.
 */
#include "engine/skeletal/spine-runtime/Constraints.h"

#include <cfloat>
#include <cmath>

#include "engine/skeletal/spine-runtime/Attachment.h"
#include "engine/skeletal/spine-runtime/MathUtil.h"

namespace spine {

namespace {

// The world transform a bone's local values are relative to: its parent's, or for the root the
// skeleton's placement.
struct ParentSpace {
    float a, b, c, d, worldX, worldY;
};

// For a root bone, the skeleton's scale stands in for the parent matrix, with y negated when the y
// axis points down.
ParentSpace parentSpace(Bone& bone) {
    if (Bone* parent = bone.getParent()) {
        return {parent->getA(), parent->getB(), parent->getC(), parent->getD(), parent->getWorldX(),
                parent->getWorldY()};
    }
    Skeleton& skeleton = bone.getSkeleton();
    return {skeleton.getScaleX(), 0, 0, skeleton.getScaleY() * (Bone::isYDown() ? -1.0f : 1.0f), skeleton.getX(),
            skeleton.getY()};
}

// Bones whose index lies outside the skeleton are skipped, so the result can be shorter than the
// data's list.
void collectBones(Skeleton& skeleton, Vector<BoneData*>& from, Vector<Bone*>& into) {
    Vector<Bone*>& bones = skeleton.getBones();
    for (BoneData* data : from) {
        const size_t index = static_cast<size_t>(data->getIndex());
        if (index < bones.size()) into.add(bones[index]);
    }
}

Bone* findBone(Skeleton& skeleton, BoneData* data) {
    if (!data) return nullptr;
    const size_t index = static_cast<size_t>(data->getIndex());
    return index < skeleton.getBones().size() ? skeleton.getBones()[index] : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// IK

IkConstraint::IkConstraint(IkConstraintData& data, Skeleton& skeleton)
    : _data(data),
      _target(findBone(skeleton, data.getTarget())),
      _bendDirection(data.getBendDirection()),
      _compress(data.getCompress()),
      _stretch(data.getStretch()),
      _mix(data.getMix()),
      _softness(data.getSoftness()) {
    collectBones(skeleton, data.getBones(), _bones);
}

void IkConstraint::update() { apply(); }

void IkConstraint::apply() {
    if (!_target) return;
    // One bone is aimed and two are solved as a chain; any other count does nothing.
    if (_bones.size() == 1) {
        apply(*_bones[0], _target->getWorldX(), _target->getWorldY(), _compress, _stretch, _data.getUniform(), _mix);
    } else if (_bones.size() == 2) {
        apply(*_bones[0], *_bones[1], _target->getWorldX(), _target->getWorldY(), _bendDirection, _stretch,
              _softness, _mix);
    }
}

// Sets one bone's rotation so its x axis points at the target, blended by alpha. With compress or
// stretch it also sets the x scale, and the y scale too when uniform. The target is taken into the
// bone's parent space, so the turn is in the same terms as the applied rotation.
void IkConstraint::apply(Bone& bone, float targetX, float targetY, bool compress, bool stretch, bool uniform,
                         float alpha) {
    // Applied values are rebuilt from the world transform when stale, because everything below
    // builds on them.
    if (!bone.isAppliedValid()) bone.updateAppliedTransform();
    ParentSpace parent = parentSpace(bone);
    const TransformMode mode = bone.getData().getTransformMode();

    // The target in the bone's parent space, relative to the bone's position.
    float rotationIK = -bone.getAShearX() - bone.getAppliedRotation(), toTargetX, toTargetY;
    // rotationIK starts at minus the current applied rotation and x shear, so adding the target's
    // angle gives the turn needed. With only translation inherited, the parent's rotation and
    // scale don't reach the bone, so world offsets are used as they are.
    if (mode == TransformMode_OnlyTranslation) {
        toTargetX = targetX - bone.getWorldX();
        toTargetY = targetY - bone.getWorldY();
    } else {
        if (mode == TransformMode_NoRotationOrReflection) {
            // The parent's rotation is not inherited: turn it back in, and drop its shear.
            rotationIK += MathUtil::atan2Deg(parent.c, parent.a);
            const float lengthSq = parent.a * parent.a + parent.c * parent.c;
            // Rebuilds a y axis perpendicular to the x axis with the same area: a = 2, c = 0, b =
            // 1, d = 3 gives det 6, yScale 6 / 4 = 1.5, then b = 0 and d = 3.
            const float yScale =
                lengthSq != 0 ? MathUtil::abs(parent.a * parent.d - parent.b * parent.c) / lengthSq : 0;
            parent.b = -parent.c * yScale;
            parent.d = parent.a * yScale;
        }
        const float offsetX = targetX - parent.worldX, offsetY = targetY - parent.worldY;
        const float det = parent.a * parent.d - parent.b * parent.c;
        // A degenerate parent matrix leaves no direction, so the offset to the target is zero.
        if (det != 0) {
            // The inverse of the parent's 2x2 matrix applied to the offset, minus the bone's own
            // local position.
            toTargetX = (offsetX * parent.d - offsetY * parent.b) / det - bone.getAX();
            toTargetY = (offsetY * parent.a - offsetX * parent.c) / det - bone.getAY();
        } else {
            toTargetX = toTargetY = 0;
        }
    }
    rotationIK += MathUtil::atan2Deg(toTargetY, toTargetX);
    // A negative x scale points the bone's axis backward, so half a turn is added.
    if (bone.getAScaleX() < 0) rotationIK += 180;
    rotationIK = MathUtil::wrapDegrees(rotationIK);

    float scaleX = bone.getAScaleX(), scaleY = bone.getAScaleY();
    if (compress || stretch) {
        // In these modes the distance to the target is measured in world space.
        if (mode == TransformMode_NoScale || mode == TransformMode_NoScaleOrReflection) {
            toTargetX = targetX - bone.getWorldX();
            toTargetY = targetY - bone.getWorldY();
        }
        // Example: length 10, scaleX 1, target 15 away, stretch on, alpha 0.5 gives lengthScale
        // (1.5 - 1) * 0.5 + 1 = 1.25.
        const float boneLength = bone.getData().getLength() * scaleX;
        const float targetDistance = std::sqrt(toTargetX * toTargetX + toTargetY * toTargetY);
        if (((compress && targetDistance < boneLength) || (stretch && targetDistance > boneLength)) &&
            boneLength > 0.0001f) {
            const float lengthScale = (targetDistance / boneLength - 1) * alpha + 1;
            scaleX *= lengthScale;
            if (uniform) scaleY *= lengthScale;
        }
    }
    // Only the rotation is blended by alpha here; the scale was already blended above.
    bone.updateWorldTransform(bone.getAX(), bone.getAY(), bone.getAppliedRotation() + rotationIK * alpha, scaleX,
                              scaleY, bone.getAShearX(), bone.getAShearY());
}

// Solves a two-bone chain so the child's tip reaches the target, working in the space of the
// parent's parent. The sign of bendDir picks which of the two solutions bends the joint.
void IkConstraint::apply(Bone& parent, Bone& child, float targetX, float targetY, int bendDir, bool stretch,
                         float softness, float alpha) {
    // With no mix the parent is left as it is, and only the child's world transform is recomputed.
    if (alpha == 0) {
        child.updateWorldTransform();
        return;
    }
    if (!parent.isAppliedValid()) parent.updateAppliedTransform();
    if (!child.isAppliedValid()) child.updateAppliedTransform();

    // Negative scales become rotations of 180 degrees (parentFlipRotation, childFlipRotation) and
    // a flipped bend (flipSign).
    const float parentX = parent.getAX(), parentY = parent.getAY();
    // scaleX keeps the parent's signed x scale, which stretch may grow and which is written back
    // at the end.
    float parentScaleX = parent.getAScaleX(), scaleX = parentScaleX, parentScaleY = parent.getAScaleY();
    float childScaleX = child.getAScaleX();
    float parentFlipRotation, childFlipRotation, flipSign;
    if (parentScaleX < 0) {
        parentScaleX = -parentScaleX;
        parentFlipRotation = 180;
        flipSign = -1;
    } else {
        parentFlipRotation = 0;
        flipSign = 1;
    }
    if (parentScaleY < 0) {
        parentScaleY = -parentScaleY;
        flipSign = -flipSign;
    }
    if (childScaleX < 0) {
        childScaleX = -childScaleX;
        childFlipRotation = 180;
    } else {
        childFlipRotation = 0;
    }

    // The child's position in world space; with a non-uniform parent scale (or stretch) the child
    // is taken to lie on the parent's x axis.
    const float childX = child.getAX();
    float childY, childWorldX, childWorldY;
    const float parentA = parent.getA(), parentB = parent.getB(), parentC = parent.getC(), parentD = parent.getD();
    // Scales within 0.0001 of each other count as uniform; only then does the law of cosines below
    // apply.
    const bool uniformScale = MathUtil::abs(parentScaleX - parentScaleY) <= 0.0001f;
    if (!uniformScale || stretch) {
        childY = 0;
        childWorldX = parentA * childX + parent.getWorldX();
        childWorldY = parentC * childX + parent.getWorldY();
    } else {
        childY = child.getAY();
        childWorldX = parentA * childX + parentB * childY + parent.getWorldX();
        childWorldY = parentC * childX + parentD * childY + parent.getWorldY();
    }

    // Work in the space of the parent's parent.
    const ParentSpace outer = parentSpace(parent);
    const float det = outer.a * outer.d - outer.b * outer.c;
    // A degenerate outer matrix gives 0, which collapses the positions instead of dividing by
    // zero.
    const float inverseDet = det != 0 ? 1 / det : 0;
    const float childOffsetX = childWorldX - outer.worldX, childOffsetY = childWorldY - outer.worldY;
    const float toChildX = (childOffsetX * outer.d - childOffsetY * outer.b) * inverseDet - parentX;
    const float toChildY = (childOffsetY * outer.a - childOffsetX * outer.c) * inverseDet - parentY;
    const float parentLength = std::sqrt(toChildX * toChildX + toChildY * toChildY);
    float childLength = child.getData().getLength() * childScaleX, parentAngle, childAngle;
    if (parentLength < 0.0001f) {
        // The child sits on the parent's origin: only the parent can turn.
        apply(parent, targetX, targetY, false, stretch, false, alpha);
        child.updateWorldTransform(childX, childY, 0, child.getAScaleX(), child.getAScaleY(), child.getAShearX(),
                                   child.getAShearY());
        return;
    }
    const float targetOffsetX = targetX - outer.worldX, targetOffsetY = targetY - outer.worldY;
    float toTargetX = (targetOffsetX * outer.d - targetOffsetY * outer.b) * inverseDet - parentX;
    float toTargetY = (targetOffsetY * outer.a - targetOffsetX * outer.c) * inverseDet - parentY;
    float targetDistanceSq = toTargetX * toTargetX + toTargetY * toTargetY;

    // Softness: within `softness` of full reach the target is pulled in, so the limb slows down
    // before it straightens.
    if (softness != 0) {
        // Example: lengths 10 and 10, scales 1, softness 4, target 18 away: intoSoftness = 18 - 20
        // + 4 = 2, pull = min(1, 2 / 8) - 1 = -0.75, then (2 - 4 * (1 - 0.5625)) / 18 ≈ 0.0139, so
        // the target moves in to about 17.75.
        softness *= parentScaleX * (childScaleX + 1) / 2;
        const float targetDistance = std::sqrt(targetDistanceSq);
        const float intoSoftness = targetDistance - parentLength - childLength * parentScaleX + softness;
        if (intoSoftness > 0 && targetDistance > 0) {
            float pull = MathUtil::min(1, intoSoftness / (softness * 2)) - 1;
            pull = (intoSoftness - softness * (1 - pull * pull)) / targetDistance;
            toTargetX -= pull * toTargetX;
            toTargetY -= pull * toTargetY;
            targetDistanceSq = toTargetX * toTargetX + toTargetY * toTargetY;
        }
    }

    if (uniformScale) {
        // Law of cosines.
        childLength *= parentScaleX;
        // The cosine of the joint angle: lengths 3 and 4 with the target 5 away give (25 - 9 - 16)
        // / 24 = 0, a right angle.
        float cos = (targetDistanceSq - parentLength * parentLength - childLength * childLength) /
                    (2 * parentLength * childLength);
        // A target that is too close or too far is clamped, so the limb folds fully or points
        // straight at it.
        if (cos < -1) {
            cos = -1;
        } else if (cos > 1) {
            cos = 1;
            // When the chain is straight and still short, the parent's x scale grows by the
            // missing fraction, blended by alpha.
            if (stretch && parentLength + childLength > 0) {
                scaleX *= (std::sqrt(targetDistanceSq) / (parentLength + childLength) - 1) * alpha + 1;
            }
        }
        childAngle = std::acos(cos) * static_cast<float>(bendDir);
        // The child's end in the parent's frame.
        const float reachX = parentLength + childLength * cos, reachY = childLength * std::sin(childAngle);
        // The target's angle minus the reach vector's angle, found as a single atan2 of their
        // cross and dot products.
        parentAngle = std::atan2(toTargetY * reachX - toTargetX * reachY, toTargetX * reachX + toTargetY * reachY);
    } else {
        // The child's reach is an ellipse (the parent's scales differ): intersect it with the
        // circle through the target, else take the nearest or farthest point of the ellipse.
        const float ellipseA = parentScaleX * childLength, ellipseB = parentScaleY * childLength;
        const float ellipseASq = ellipseA * ellipseA, ellipseBSq = ellipseB * ellipseB;
        const float targetAngle = std::atan2(toTargetY, toTargetX);
        // The quadratic whose roots are where the circle meets the ellipse.
        const float constantTerm = ellipseBSq * parentLength * parentLength + ellipseASq * targetDistanceSq -
                                   ellipseASq * ellipseBSq;
        const float linearTerm = -2 * ellipseBSq * parentLength, squareTerm = ellipseBSq - ellipseASq;
        const float discriminant = linearTerm * linearTerm - 4 * squareTerm * constantTerm;
        bool solved = false;
        if (discriminant >= 0) {
            float rootTerm = std::sqrt(discriminant);
            // The root is taken with the sign of linearTerm, so both roots come without
            // cancellation: root0 = q / a and root1 = c / q.
            if (linearTerm < 0) rootTerm = -rootTerm;
            rootTerm = -(linearTerm + rootTerm) / 2;
            const float root0 = rootTerm / squareTerm, root1 = constantTerm / rootTerm;
            // The root of smaller magnitude is taken as the x where the circle meets the ellipse.
            const float meetX = MathUtil::abs(root0) < MathUtil::abs(root1) ? root0 : root1;
            // An x beyond the target distance is not on the circle, so the extremes below are used
            // instead.
            if (meetX * meetX <= targetDistanceSq) {
                const float meetY = std::sqrt(targetDistanceSq - meetX * meetX) * static_cast<float>(bendDir);
                parentAngle = targetAngle - std::atan2(meetY, meetX);
                childAngle = std::atan2(meetY / parentScaleY, (meetX - parentLength) / parentScaleX);
                solved = true;
            }
        }
        if (!solved) {
            // With no meeting point, the ellipse's nearest and farthest points from the parent
            // origin are compared, starting from the ends of its axis at angles pi and 0.
            float minAngle = MathUtil::Pi, minX = parentLength - ellipseA, minDist = minX * minX, minY = 0;
            float maxAngle = 0, maxX = parentLength + ellipseA, maxDist = maxX * maxX, maxY = 0;
            // Angle of an interior extreme of the distance, used only when its cosine lies in
            // -1..1.
            const float extremeCos = -ellipseA * parentLength / (ellipseASq - ellipseBSq);
            if (extremeCos >= -1 && extremeCos <= 1) {
                const float extremeAngle = std::acos(extremeCos);
                const float extremeX = ellipseA * std::cos(extremeAngle) + parentLength;
                const float extremeY = ellipseB * std::sin(extremeAngle);
                const float extremeDist = extremeX * extremeX + extremeY * extremeY;
                if (extremeDist < minDist) {
                    minAngle = extremeAngle;
                    minDist = extremeDist;
                    minX = extremeX;
                    minY = extremeY;
                }
                if (extremeDist > maxDist) {
                    maxAngle = extremeAngle;
                    maxDist = extremeDist;
                    maxX = extremeX;
                    maxY = extremeY;
                }
            }
            const float bend = static_cast<float>(bendDir);
            // The target is nearer the minimum or the maximum squared distance, and that pose is
            // taken.
            if (targetDistanceSq <= (minDist + maxDist) / 2) {
                parentAngle = targetAngle - std::atan2(minY * bend, minX);
                childAngle = minAngle * bend;
            } else {
                parentAngle = targetAngle - std::atan2(maxY * bend, maxX);
                childAngle = maxAngle * bend;
            }
        }
    }

    // The child's angle off the parent's x axis; it is taken out of the parent's angle, so the
    // parent aims the child itself and not its own axis.
    const float childOffsetAngle = std::atan2(childY, childX) * flipSign;
    float rotation = parent.getAppliedRotation();
    // Radians to degrees, plus the flip for a negative parent scale, minus the current rotation
    // gives the turn; it is wrapped before alpha blends it.
    parentAngle =
        MathUtil::wrapDegrees((parentAngle - childOffsetAngle) * MathUtil::RadDeg + parentFlipRotation - rotation);
    // The parent's shear is written as 0.
    parent.updateWorldTransform(parentX, parentY, rotation + parentAngle * alpha, scaleX, parent.getAScaleY(), 0, 0);
    rotation = child.getAppliedRotation();
    // The child's turn also removes its x shear, and flipSign mirrors the angle when the parent is
    // reflected.
    childAngle = MathUtil::wrapDegrees(
        ((childAngle + childOffsetAngle) * MathUtil::RadDeg - child.getAShearX()) * flipSign + childFlipRotation -
        rotation);
    child.updateWorldTransform(childX, childY, rotation + childAngle * alpha, child.getAScaleX(), child.getAScaleY(),
                               child.getAShearX(), child.getAShearY());
}

// ---------------------------------------------------------------------------------------------
// Transform

TransformConstraint::TransformConstraint(TransformConstraintData& data, Skeleton& skeleton)
    : _data(data),
      _target(findBone(skeleton, data.getTarget())),
      _rotateMix(data.getRotateMix()),
      _translateMix(data.getTranslateMix()),
      _scaleMix(data.getScaleMix()),
      _shearMix(data.getShearMix()) {
    collectBones(skeleton, data.getBones(), _bones);
}

void TransformConstraint::update() { apply(); }

// The data's local and relative flags pick one of four modes.
void TransformConstraint::apply() {
    if (!_target) return;
    if (_data.isLocal()) {
        if (_data.isRelative()) {
            applyRelativeLocal();
        } else {
            applyAbsoluteLocal();
        }
    } else {
        if (_data.isRelative()) {
            applyRelativeWorld();
        } else {
            applyAbsoluteWorld();
        }
    }
}

// World, absolute: each channel of the bone's world transform moves toward the target's (plus
// the offsets) by its mix.
void TransformConstraint::applyAbsoluteWorld() {
    const float rotateMix = _rotateMix, translateMix = _translateMix, scaleMix = _scaleMix, shearMix = _shearMix;
    Bone& target = *_target;
    const float targetA = target.getA(), targetB = target.getB(), targetC = target.getC(), targetD = target.getD();
    // With a reflected target (negative determinant) the offsets turn the other way; the factor
    // also converts degrees to radians.
    const float degRadReflect = targetA * targetD - targetB * targetC > 0 ? MathUtil::DegRad : -MathUtil::DegRad;
    const float offsetRotation = _data.getOffsetRotation() * degRadReflect;
    const float offsetShearY = _data.getOffsetShearY() * degRadReflect;
    for (Bone* bonePtr : _bones) {
        Bone& bone = *bonePtr;
        bool modified = false;
        if (rotateMix != 0) {
            const float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
            // The turn from the bone's x-axis angle to the target's, plus the offset, wrapped and
            // scaled by the mix; the bone's matrix is then rotated by it.
            const float turn =
                MathUtil::wrapRadians(std::atan2(targetC, targetA) - std::atan2(c, a) + offsetRotation) * rotateMix;
            const float cos = std::cos(turn), sin = std::sin(turn);
            bone.setA(cos * a - sin * c);
            bone.setB(cos * b - sin * d);
            bone.setC(sin * a + cos * c);
            bone.setD(sin * b + cos * d);
            modified = true;
        }
        if (translateMix != 0) {
            float targetX, targetY;
            // The target's world point at the data's offset.
            target.localToWorld(_data.getOffsetX(), _data.getOffsetY(), targetX, targetY);
            bone.setWorldX(bone.getWorldX() + (targetX - bone.getWorldX()) * translateMix);
            bone.setWorldY(bone.getWorldY() + (targetY - bone.getWorldY()) * translateMix);
            modified = true;
        }
        // Scale and shear are tested with > 0, while rotate and translate use != 0.
        if (scaleMix > 0) {
            const float scaleX = std::sqrt(bone.getA() * bone.getA() + bone.getC() * bone.getC());
            // Axes of near-zero length are left alone, because the ratio divides by them.
            if (scaleX > 0.00001f) {
                const float targetScale = std::sqrt(targetA * targetA + targetC * targetC);
                // Example: bone scale 2, target scale 4, offset 0, mix 0.5 gives (2 + 2 * 0.5) / 2
                // = 1.5, so the axis grows to 3.
                const float toScaleX = (scaleX + (targetScale - scaleX + _data.getOffsetScaleX()) * scaleMix) / scaleX;
                bone.setA(bone.getA() * toScaleX);
                bone.setC(bone.getC() * toScaleX);
            }
            const float scaleY = std::sqrt(bone.getB() * bone.getB() + bone.getD() * bone.getD());
            if (scaleY > 0.00001f) {
                const float targetScale = std::sqrt(targetB * targetB + targetD * targetD);
                const float toScaleY = (scaleY + (targetScale - scaleY + _data.getOffsetScaleY()) * scaleMix) / scaleY;
                bone.setB(bone.getB() * toScaleY);
                bone.setD(bone.getD() * toScaleY);
            }
            modified = true;
        }
        if (shearMix > 0) {
            const float b = bone.getB(), d = bone.getD();
            // Shear is the angle between the y and x axes; the bone's y axis turns so that its
            // angle from its own x axis moves toward the target's.
            const float boneYAngle = std::atan2(d, b);
            const float shear = std::atan2(targetD, targetB) - std::atan2(targetC, targetA) -
                                (boneYAngle - std::atan2(bone.getC(), bone.getA()));
            const float yAngle = boneYAngle + (MathUtil::wrapRadians(shear) + offsetShearY) * shearMix;
            const float yLength = std::sqrt(b * b + d * d);
            bone.setB(std::cos(yAngle) * yLength);
            bone.setD(std::sin(yAngle) * yLength);
            modified = true;
        }
        // World values were changed directly, so the applied values are marked stale.
        if (modified) bone.setAppliedValid(false);
    }
}

// World, relative: the target's world rotation, position (from the skeleton's origin), scale and
// shear are added to the bone's, scaled by the mixes.
void TransformConstraint::applyRelativeWorld() {
    const float rotateMix = _rotateMix, translateMix = _translateMix, scaleMix = _scaleMix, shearMix = _shearMix;
    Bone& target = *_target;
    Skeleton& skeleton = target.getSkeleton();
    const float targetA = target.getA(), targetB = target.getB(), targetC = target.getC(), targetD = target.getD();
    const float degRadReflect = targetA * targetD - targetB * targetC > 0 ? MathUtil::DegRad : -MathUtil::DegRad;
    const float offsetRotation = _data.getOffsetRotation() * degRadReflect;
    const float offsetShearY = _data.getOffsetShearY() * degRadReflect;
    for (Bone* bonePtr : _bones) {
        Bone& bone = *bonePtr;
        bool modified = false;
        if (rotateMix != 0) {
            const float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
            // The target's full world rotation is added, not the difference from the bone's.
            const float turn = MathUtil::wrapRadians(std::atan2(targetC, targetA) + offsetRotation) * rotateMix;
            const float cos = std::cos(turn), sin = std::sin(turn);
            bone.setA(cos * a - sin * c);
            bone.setB(cos * b - sin * d);
            bone.setC(sin * a + cos * c);
            bone.setD(sin * b + cos * d);
            modified = true;
        }
        if (translateMix != 0) {
            float targetX, targetY;
            target.localToWorld(_data.getOffsetX(), _data.getOffsetY(), targetX, targetY);
            // The target's point measured from the skeleton's origin is added to the bone's
            // position.
            bone.setWorldX(bone.getWorldX() + (targetX - skeleton.getX()) * translateMix);
            bone.setWorldY(bone.getWorldY() + (targetY - skeleton.getY()) * translateMix);
            modified = true;
        }
        if (scaleMix > 0) {
            // Scales multiply: a target scale of 2 with mix 0.5 and offset 0 gives (2 - 1) * 0.5 +
            // 1 = 1.5.
            const float byScaleX =
                (std::sqrt(targetA * targetA + targetC * targetC) - 1 + _data.getOffsetScaleX()) * scaleMix + 1;
            bone.setA(bone.getA() * byScaleX);
            bone.setC(bone.getC() * byScaleX);
            const float byScaleY =
                (std::sqrt(targetB * targetB + targetD * targetD) - 1 + _data.getOffsetScaleY()) * scaleMix + 1;
            bone.setB(bone.getB() * byScaleY);
            bone.setD(bone.getD() * byScaleY);
            modified = true;
        }
        if (shearMix > 0) {
            const float targetShear =
                MathUtil::wrapRadians(std::atan2(targetD, targetB) - std::atan2(targetC, targetA));
            const float b = bone.getB(), d = bone.getD();
            // A target with perpendicular axes has shear pi / 2, so subtracting pi / 2 leaves only
            // its skew.
            const float yAngle = std::atan2(d, b) + (targetShear - MathUtil::Pi / 2 + offsetShearY) * shearMix;
            const float yLength = std::sqrt(b * b + d * d);
            bone.setB(std::cos(yAngle) * yLength);
            bone.setD(std::sin(yAngle) * yLength);
            modified = true;
        }
        if (modified) bone.setAppliedValid(false);
    }
}

// Local, absolute: each local channel moves toward the target's local value plus the offset.
void TransformConstraint::applyAbsoluteLocal() {
    Bone& target = *_target;
    // Applied values are rebuilt when stale, because this mode reads and blends them.
    if (!target.isAppliedValid()) target.updateAppliedTransform();
    for (Bone* bonePtr : _bones) {
        Bone& bone = *bonePtr;
        if (!bone.isAppliedValid()) bone.updateAppliedTransform();

        float rotation = bone.getAppliedRotation();
        if (_rotateMix != 0) {
            const float turn = target.getAppliedRotation() - rotation + _data.getOffsetRotation();
            // Rotation and shear differences are wrapped before blending; translation and scale
            // are not.
            rotation += MathUtil::wrapDegrees(turn) * _rotateMix;
        }
        float x = bone.getAX(), y = bone.getAY();
        if (_translateMix != 0) {
            x += (target.getAX() - x + _data.getOffsetX()) * _translateMix;
            y += (target.getAY() - y + _data.getOffsetY()) * _translateMix;
        }
        float scaleX = bone.getAScaleX(), scaleY = bone.getAScaleY();
        if (_scaleMix != 0) {
            scaleX += (target.getAScaleX() - scaleX + _data.getOffsetScaleX()) * _scaleMix;
            scaleY += (target.getAScaleY() - scaleY + _data.getOffsetScaleY()) * _scaleMix;
        }
        float shearY = bone.getAShearY();
        if (_shearMix != 0) {
            const float shear = target.getAShearY() - shearY + _data.getOffsetShearY();
            shearY += MathUtil::wrapDegrees(shear) * _shearMix;
        }
        // Rebuilds the world transform from the blended local values and keeps the bone's x shear.
        bone.updateWorldTransform(x, y, rotation, scaleX, scaleY, bone.getAShearX(), shearY);
    }
}

// Local, relative: the target's local values (plus offsets) are added to the bone's; scales
// multiply.
void TransformConstraint::applyRelativeLocal() {
    Bone& target = *_target;
    if (!target.isAppliedValid()) target.updateAppliedTransform();
    for (Bone* bonePtr : _bones) {
        Bone& bone = *bonePtr;
        if (!bone.isAppliedValid()) bone.updateAppliedTransform();

        float rotation = bone.getAppliedRotation();
        if (_rotateMix != 0) rotation += (target.getAppliedRotation() + _data.getOffsetRotation()) * _rotateMix;
        float x = bone.getAX(), y = bone.getAY();
        if (_translateMix != 0) {
            x += (target.getAX() + _data.getOffsetX()) * _translateMix;
            y += (target.getAY() + _data.getOffsetY()) * _translateMix;
        }
        float scaleX = bone.getAScaleX(), scaleY = bone.getAScaleY();
        if (_scaleMix != 0) {
            // Example: bone scale 2, target scale 1.5, offset 0, mix 1 gives 2 * 1.5 = 3.
            scaleX *= ((target.getAScaleX() - 1 + _data.getOffsetScaleX()) * _scaleMix) + 1;
            scaleY *= ((target.getAScaleY() - 1 + _data.getOffsetScaleY()) * _scaleMix) + 1;
        }
        float shearY = bone.getAShearY();
        if (_shearMix != 0) shearY += (target.getAShearY() + _data.getOffsetShearY()) * _shearMix;
        bone.updateWorldTransform(x, y, rotation, scaleX, scaleY, bone.getAShearX(), shearY);
    }
}

// ---------------------------------------------------------------------------------------------
// Path

namespace {

// Below this, a bone's setup length counts as zero and a curve parameter counts as the start.
constexpr float kEpsilon = 0.00001f;

// Positions are written as x, y and the direction's angle.

// Along the straight line before the path's start (distance < 0), through its first two points.
void addBeforePosition(float distance, const float* points, size_t at, float* out, size_t outAt) {
    // The distance is negative here, so the point lands before the first point, against the
    // direction from it to the second.
    const float x1 = points[at], y1 = points[at + 1], dx = points[at + 2] - x1, dy = points[at + 3] - y1;
    const float angle = std::atan2(dy, dx);
    out[outAt] = x1 + distance * std::cos(angle);
    out[outAt + 1] = y1 + distance * std::sin(angle);
    out[outAt + 2] = angle;
}

// Along the straight line after the path's end (distance past the end), through its last two
// points.
void addAfterPosition(float distance, const float* points, size_t at, float* out, size_t outAt) {
    const float x1 = points[at + 2], y1 = points[at + 3], dx = x1 - points[at], dy = y1 - points[at + 1];
    const float angle = std::atan2(dy, dx);
    out[outAt] = x1 + distance * std::cos(angle);
    out[outAt + 1] = y1 + distance * std::sin(angle);
    out[outAt + 2] = angle;
}

// The point at parameter t of a cubic Bezier, with its tangent angle when asked.
void addCurvePosition(float t, float x1, float y1, float cx1, float cy1, float cx2, float cy2, float x2, float y2,
                      float* out, size_t outAt, bool tangents) {
    // A t near zero, or NaN such as 0 / 0 from a zero-length curve, gives the start point, facing
    // the first control point.
    if (t < kEpsilon || std::isnan(t)) {
        out[outAt] = x1;
        out[outAt + 1] = y1;
        out[outAt + 2] = std::atan2(cy1 - y1, cx1 - x1);
        return;
    }
    // The Bernstein weights of the four points, with u = 1 - t.
    const float tSquared = t * t, tCubed = tSquared * t, u = 1 - t, uSquared = u * u, uCubed = uSquared * u;
    // The control points' weights are 3u²t and 3ut²; at t = 0.5 the four weights are 0.125, 0.375,
    // 0.375 and 0.125.
    const float ut = u * t, threeUt = ut * 3, control1Weight = u * threeUt, control2Weight = threeUt * t;
    const float x = x1 * uCubed + cx1 * control1Weight + cx2 * control2Weight + x2 * tCubed;
    const float y = y1 * uCubed + cy1 * control1Weight + cy2 * control2Weight + y2 * tCubed;
    out[outAt] = x;
    out[outAt + 1] = y;
    if (tangents) {
        // Very near the start, the direction to the first control point is used instead of the
        // quadratic difference.
        if (t < 0.001f) {
            out[outAt + 2] = std::atan2(cy1 - y1, cx1 - x1);
        } else {
            // Towards the point from the one at t on the quadratic of the first three points.
            out[outAt + 2] = std::atan2(y - (y1 * uSquared + cy1 * ut * 2 + cy2 * tSquared),
                                        x - (x1 * uSquared + cx1 * ut * 2 + cx2 * tSquared));
        }
    }
}

}  // namespace

PathConstraint::PathConstraint(PathConstraintData& data, Skeleton& skeleton)
    : _data(data),
      _target(nullptr),
      _position(data.getPosition()),
      _spacing(data.getSpacing()),
      _rotateMix(data.getRotateMix()),
      _translateMix(data.getTranslateMix()) {
    collectBones(skeleton, data.getBones(), _bones);
    // The target slot is found by data index and stays null when the index lies outside the
    // skeleton.
    if (SlotData* target = data.getTarget()) {
        const size_t index = static_cast<size_t>(target->getIndex());
        if (index < skeleton.getSlots().size()) _target = skeleton.getSlots()[index];
    }
    // Room for the ten cumulative segment lengths of one curve, used in constant speed mode.
    _segments.setSize(10, 0);
}

void PathConstraint::update() { apply(); }

void PathConstraint::apply() {
    if (!_target) return;
    Attachment* attachment = _target->getAttachment();
    if (!attachment || attachment->getType() != AttachmentType_Path) return;
    auto& path = *static_cast<PathAttachment*>(attachment);

    // The path must hold whole points (3 vertices each), at least two of them, and a length per
    // point when it is not constant speed.
    const size_t verticesLength = path.getWorldVerticesLength();
    // 18 values pass as three points; 15 fails the multiple-of-6 test. The length must also stay
    // within the whole vertex data.
    if (verticesLength < 12 || verticesLength % 6 != 0 || verticesLength > path.getDataVerticesLength()) return;
    if (!path.isConstantSpeed() && path.getLengths().size() < verticesLength / 6) return;

    const float rotateMix = _rotateMix, translateMix = _translateMix;
    const bool translate = translateMix > 0, rotate = rotateMix > 0;
    if (!translate && !rotate) return;

    const SpacingMode spacingMode = _data.getSpacingMode();
    const bool lengthSpacing = spacingMode == SpacingMode_Length;
    const RotateMode rotateMode = _data.getRotateMode();
    const bool tangents = rotateMode == RotateMode_Tangent, scale = rotateMode == RotateMode_ChainScale;
    const size_t boneCount = _bones.size();
    // Chain modes need one position more than there are bones, for the last bone's tip; tangent
    // mode places each bone at its own position.
    const size_t spacesCount = tangents ? boneCount : boneCount + 1;
    _spaces.setSize(spacesCount, 0);
    float* spaces = _spaces.buffer();
    const float spacing = _spacing;
    if (scale || lengthSpacing) {
        if (scale) _lengths.setSize(boneCount, 0);
        // Each bone's spacing goes into the next entry. Length spacing is the bone length plus the
        // spacing, scaled from setup to world length: setup 10, world 20 and spacing 2 give (10 +
        // 2) * 20 / 10 = 24.
        for (size_t i = 0, n = spacesCount - 1; i < n;) {
            Bone& bone = *_bones[i];
            const float setupLength = bone.getData().getLength();
            // Zero-length bones add no space and get no length for chain scaling.
            if (setupLength < kEpsilon) {
                if (scale) _lengths[i] = 0;
                spaces[++i] = 0;
            } else {
                const float x = setupLength * bone.getA(), y = setupLength * bone.getC();
                const float length = std::sqrt(x * x + y * y);
                if (scale) _lengths[i] = length;
                spaces[++i] = (lengthSpacing ? setupLength + spacing : spacing) * length / setupLength;
            }
        }
    } else {
        for (size_t i = 1; i < spacesCount; ++i) spaces[i] = spacing;
    }

    // Three floats per space: x, y and the direction's angle.
    const float* positions = computeWorldPositions(path, static_cast<int>(spacesCount), tangents,
                                                   _data.getPositionMode() == PositionMode_Percent,
                                                   spacingMode == SpacingMode_Percent);
    float boneX = positions[0], boneY = positions[1], offsetRotation = _data.getOffsetRotation();
    bool tip;
    // Without an offset, Chain mode also moves each bone's tip onto the path; an offset rotation
    // turns that off and is negated when the slot's bone is reflected.
    if (offsetRotation == 0) {
        tip = rotateMode == RotateMode_Chain;
    } else {
        tip = false;
        Bone& slotBone = _target->getBone();
        offsetRotation *= slotBone.getA() * slotBone.getD() - slotBone.getB() * slotBone.getC() > 0
                              ? MathUtil::DegRad
                              : -MathUtil::DegRad;
    }
    for (size_t i = 0, at = 3; i < boneCount; ++i, at += 3) {
        Bone& bone = *_bones[i];
        // Each bone moves toward the position it owns, blended by translateMix.
        bone.setWorldX(bone.getWorldX() + (boneX - bone.getWorldX()) * translateMix);
        bone.setWorldY(bone.getWorldY() + (boneY - bone.getWorldY()) * translateMix);
        const float x = positions[at], y = positions[at + 1], dx = x - boneX, dy = y - boneY;
        if (scale) {
            const float length = _lengths[i];
            if (length != 0) {
                // ChainScale stretches the x axis so the bone spans the distance to the next
                // position, blended by rotateMix: length 10, distance 15 and mix 1 give 1.5.
                const float lengthScale = (std::sqrt(dx * dx + dy * dy) / length - 1) * rotateMix + 1;
                bone.setA(bone.getA() * lengthScale);
                bone.setC(bone.getC() * lengthScale);
            }
        }
        boneX = x;
        boneY = y;
        if (rotate) {
            const float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
            // The path's direction, then the turn from the bone's direction to it.
            float turn;
            if (tangents) {
                turn = positions[at - 1];
            } else if (spaces[i + 1] == 0) {
                // A zero space makes both positions the same, so the angle stored with the next
                // position is used.
                turn = positions[at + 2];
            } else {
                turn = std::atan2(dy, dx);
            }
            turn -= std::atan2(c, a);
            if (tip) {
                // Chain without an offset: the bone's tip is moved onto the path as well.
                const float cos = std::cos(turn), sin = std::sin(turn);
                const float length = bone.getData().getLength();
                // boneX and boneY become where the rotated tip lands, so the next bone starts from
                // this tip instead of the path point.
                boneX += (length * (cos * a - sin * c) - dx) * rotateMix;
                boneY += (length * (sin * a + cos * c) - dy) * rotateMix;
            } else {
                turn += offsetRotation;
            }
            // The turn is wrapped and then scaled by the mix.
            turn = MathUtil::wrapRadians(turn) * rotateMix;
            const float cos = std::cos(turn), sin = std::sin(turn);
            bone.setA(cos * a - sin * c);
            bone.setB(cos * b - sin * d);
            bone.setC(sin * a + cos * c);
            bone.setD(sin * b + cos * d);
        }
        // World values were written directly, so the applied values are stale.
        bone.setAppliedValid(false);
    }
}

float* PathConstraint::computeWorldPositions(PathAttachment& path, int spacesCountInt, bool tangents,
                                             bool percentPosition, bool percentSpacing) {
    Slot& target = *_target;
    float position = _position;
    const size_t spacesCount = static_cast<size_t>(spacesCountInt);
    float* spaces = _spaces.buffer();
    _positions.setSize(spacesCount * 3 + 2, 0);
    float* out = _positions.buffer();
    const bool closed = path.isClosed();
    size_t verticesLength = path.getWorldVerticesLength();
    size_t curveCount = verticesLength / 6;
    // Values of loadedCurve for nothing loaded, the line before the start and the line after the
    // end.
    constexpr size_t None = static_cast<size_t>(-1), Before = static_cast<size_t>(-2),
                     After = static_cast<size_t>(-3);
    // Records which curve's world vertices are in the buffer, so positions on the same curve don't
    // compute them again.
    size_t loadedCurve = None;

    if (!path.isConstantSpeed()) {
        // Setup lengths: positions are found by the curves' stored lengths, then by the curve
        // parameter (not evenly spaced along each curve).
        Vector<float>& lengths = path.getLengths();
        // curveCount becomes the index of the last curve, and the stored cumulative length there
        // is the path's whole length.
        curveCount -= closed ? 1 : 2;
        const float pathLength = lengths[curveCount];
        // Percent modes scale by the path length: position 0.5 on a path 200 long becomes 100.
        if (percentPosition) position *= pathLength;
        if (percentSpacing) {
            for (size_t i = 1; i < spacesCount; ++i) spaces[i] *= pathLength;
        }
        _pathWorldVertices.setSize(8, 0);
        float* world = _pathWorldVertices.buffer();
        for (size_t i = 0, outAt = 0; i < spacesCount; ++i, outAt += 3) {
            const float space = spaces[i];
            position += space;
            float distance = position;
            // Searched from the first curve each time: spacings may be negative.
            size_t curve = 0;
            if (closed) {
                // Closed paths wrap around: -30 on a path 200 long becomes 170.
                distance = std::fmod(distance, pathLength);
                if (distance < 0) distance += pathLength;
            } else if (distance < 0) {
                if (loadedCurve != Before) {
                    loadedCurve = Before;
                    // The first anchor and its outgoing control, whose line extends the start.
                    path.computeWorldVertices(target, 2, 4, world, 0, 2);
                }
                addBeforePosition(distance, world, 0, out, outAt);
                continue;
            } else if (distance > pathLength) {
                if (loadedCurve != After) {
                    loadedCurve = After;
                    // The last point's incoming control and its anchor, whose line extends the
                    // end.
                    path.computeWorldVertices(target, verticesLength - 6, 4, world, 0, 2);
                }
                addAfterPosition(distance - pathLength, world, 0, out, outAt);
                continue;
            }

            // The curve holding the position, and the position as that curve's parameter.
            float t;
            for (;; ++curve) {
                const float length = lengths[curve];
                // Lengths are cumulative, so the search stops at the first curve ending at or past
                // the distance, and the last curve takes the rest. With lengths {50, 120},
                // distance 80 gives curve 1 and t = 30 / 70 ≈ 0.43.
                if (distance > length && curve < curveCount) continue;
                if (curve == 0) {
                    t = distance / length;
                } else {
                    const float earlierLength = lengths[curve - 1];
                    t = (distance - earlierLength) / (length - earlierLength);
                }
                break;
            }
            if (curve != loadedCurve) {
                loadedCurve = curve;
                if (closed && curve == curveCount) {
                    // The closing curve: the last anchor and its outgoing control, then the first
                    // point's incoming control and anchor.
                    path.computeWorldVertices(target, verticesLength - 4, 4, world, 0, 2);
                    path.computeWorldVertices(target, 0, 4, world, 4, 2);
                } else {
                    // Curve k starts at anchor k (index 6k + 2) and takes 8 values: anchor,
                    // outgoing control, the next incoming control and the next anchor.
                    path.computeWorldVertices(target, curve * 6 + 2, 8, world, 0, 2);
                }
            }
            // A tangent is also needed when a zero space takes the bone's direction from the
            // curve.
            addCurvePosition(t, world[0], world[1], world[2], world[3], world[4], world[5], world[6], world[7], out,
                             outAt, tangents || (i > 0 && space == 0));
        }
        return out;
    }

    // Constant speed: measure the curves in world space and space the positions evenly.
    float* world;
    if (closed) {
        // Closed: everything from the first anchor, then the first point's incoming control, then
        // the first anchor again, so the closing curve is laid out like the others.
        verticesLength += 2;
        _pathWorldVertices.setSize(verticesLength, 0);
        world = _pathWorldVertices.buffer();
        path.computeWorldVertices(target, 2, verticesLength - 4, world, 0, 2);
        path.computeWorldVertices(target, 0, 2, world, verticesLength - 4, 2);
        world[verticesLength - 2] = world[0];
        world[verticesLength - 1] = world[1];
    } else {
        // Open: the first incoming and last outgoing controls are dropped, leaving one curve per 6
        // values after the first anchor.
        --curveCount;
        verticesLength -= 4;
        _pathWorldVertices.setSize(verticesLength, 0);
        world = _pathWorldVertices.buffer();
        path.computeWorldVertices(target, 2, verticesLength, world, 0, 2);
    }

    // Curve lengths, each from 4 forward-difference steps.
    _curves.setSize(curveCount, 0);
    // curves[i] is the cumulative length to the end of curve i.
    float* curves = _curves.buffer();
    float pathLength = 0;
    float x1 = world[0], y1 = world[1], cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0, x2 = 0, y2 = 0;
    for (size_t i = 0, at = 2; i < curveCount; ++i, at += 6) {
        cx1 = world[at];
        cy1 = world[at + 1];
        cx2 = world[at + 2];
        cy2 = world[at + 3];
        x2 = world[at + 4];
        y2 = world[at + 5];
        BezierSteps steps(x1, y1, cx1, cy1, cx2, cy2, x2, y2, 0.25);
        for (int step = 0; step < 4; ++step) {
            if (step > 0) steps.advance();
            pathLength += steps.deltaLength();
        }
        curves[i] = pathLength;
        x1 = x2;
        y1 = y2;
    }
    if (percentPosition) position *= pathLength;
    if (percentSpacing) {
        for (size_t i = 1; i < spacesCount; ++i) spaces[i] *= pathLength;
    }

    float* segments = _segments.buffer();
    float curveLength = 0;
    for (size_t i = 0, outAt = 0; i < spacesCount; ++i, outAt += 3) {
        const float space = spaces[i];
        position += space;
        float distance = position;
        // Curve and segment are searched from the first each time: spacings may be negative.
        size_t curve = 0, segment = 0;
        if (closed) {
            distance = std::fmod(distance, pathLength);
            if (distance < 0) distance += pathLength;
        } else if (distance < 0) {
            addBeforePosition(distance, world, 0, out, outAt);
            continue;
        } else if (distance > pathLength) {
            // The last 4 values in the buffer are the last control and anchor.
            addAfterPosition(distance - pathLength, world, verticesLength - 4, out, outAt);
            continue;
        }

        // The curve holding the position, and the position as that curve's parameter.
        float t;
        for (;; ++curve) {
            const float length = curves[curve];
            // Here the last index is curveCount - 1, because curveCount now counts curves.
            if (distance > length && curve + 1 < curveCount) continue;
            if (curve == 0) {
                t = distance / length;
            } else {
                const float earlierLength = curves[curve - 1];
                t = (distance - earlierLength) / (length - earlierLength);
            }
            break;
        }

        // Lengths of 10 segments of that curve.
        if (curve != loadedCurve) {
            loadedCurve = curve;
            const size_t curveStart = curve * 6;
            x1 = world[curveStart];
            y1 = world[curveStart + 1];
            cx1 = world[curveStart + 2];
            cy1 = world[curveStart + 3];
            cx2 = world[curveStart + 4];
            cy2 = world[curveStart + 5];
            x2 = world[curveStart + 6];
            y2 = world[curveStart + 7];
            BezierSteps steps(x1, y1, cx1, cy1, cx2, cy2, x2, y2, 0.1);
            curveLength = 0;
            // segments[k] is the cumulative length after k + 1 tenths of the curve's parameter.
            for (size_t step = 0; step < 10; ++step) {
                if (step > 0) steps.advance();
                curveLength += steps.deltaLength();
                segments[step] = curveLength;
            }
        }

        // The segment holding the position, so that positions are spaced by arc length: the
        // segment's index plus the fraction of it, in tenths of the curve's parameter.
        const float alongCurve = t * curveLength;
        float segmentPosition;
        for (;; ++segment) {
            const float length = segments[segment];
            // Example: alongCurve 25 with segments {10, 22, 30, ...} gives segment 2 and position
            // 2 + (25 - 22) / 8 = 2.375, so t = 0.2375.
            if (alongCurve > length && segment < 9) continue;
            if (segment == 0) {
                segmentPosition = alongCurve / length;
            } else {
                const float earlierLength = segments[segment - 1];
                segmentPosition = static_cast<float>(segment) + (alongCurve - earlierLength) / (length - earlierLength);
            }
            break;
        }
        addCurvePosition(segmentPosition * 0.1f, x1, y1, cx1, cy1, cx2, cy2, x2, y2, out, outAt,
                         tangents || (i > 0 && space == 0));
    }
    return out;
}

}  // namespace spine
