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

ParentSpace parentSpace(Bone& bone) {
    if (Bone* parent = bone.getParent()) {
        return {parent->getA(), parent->getB(), parent->getC(), parent->getD(), parent->getWorldX(),
                parent->getWorldY()};
    }
    Skeleton& skeleton = bone.getSkeleton();
    return {skeleton.getScaleX(), 0, 0, skeleton.getScaleY() * (Bone::isYDown() ? -1.0f : 1.0f), skeleton.getX(),
            skeleton.getY()};
}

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
    if (_bones.size() == 1) {
        apply(*_bones[0], _target->getWorldX(), _target->getWorldY(), _compress, _stretch, _data.getUniform(), _mix);
    } else if (_bones.size() == 2) {
        apply(*_bones[0], *_bones[1], _target->getWorldX(), _target->getWorldY(), _bendDirection, _stretch,
              _softness, _mix);
    }
}

void IkConstraint::apply(Bone& bone, float targetX, float targetY, bool compress, bool stretch, bool uniform,
                         float alpha) {
    if (!bone.isAppliedValid()) bone.updateAppliedTransform();
    ParentSpace p = parentSpace(bone);
    const TransformMode mode = bone.getData().getTransformMode();

    // The target in the bone's parent space, relative to the bone's position.
    float rotationIK = -bone.getAShearX() - bone.getAppliedRotation(), tx, ty;
    if (mode == TransformMode_OnlyTranslation) {
        tx = targetX - bone.getWorldX();
        ty = targetY - bone.getWorldY();
    } else {
        if (mode == TransformMode_NoRotationOrReflection) {
            // The parent's rotation is not inherited: turn it back in, and drop its shear.
            rotationIK += MathUtil::atan2Deg(p.c, p.a);
            const float lengthSq = p.a * p.a + p.c * p.c;
            const float ps = lengthSq != 0 ? MathUtil::abs(p.a * p.d - p.b * p.c) / lengthSq : 0;
            p.b = -p.c * ps;
            p.d = p.a * ps;
        }
        const float x = targetX - p.worldX, y = targetY - p.worldY;
        const float det = p.a * p.d - p.b * p.c;
        if (det != 0) {
            tx = (x * p.d - y * p.b) / det - bone.getAX();
            ty = (y * p.a - x * p.c) / det - bone.getAY();
        } else {
            tx = ty = 0;
        }
    }
    rotationIK += MathUtil::atan2Deg(ty, tx);
    if (bone.getAScaleX() < 0) rotationIK += 180;
    rotationIK = MathUtil::wrapDegrees(rotationIK);

    float sx = bone.getAScaleX(), sy = bone.getAScaleY();
    if (compress || stretch) {
        if (mode == TransformMode_NoScale || mode == TransformMode_NoScaleOrReflection) {
            tx = targetX - bone.getWorldX();
            ty = targetY - bone.getWorldY();
        }
        const float b = bone.getData().getLength() * sx, dd = std::sqrt(tx * tx + ty * ty);
        if (((compress && dd < b) || (stretch && dd > b)) && b > 0.0001f) {
            const float s = (dd / b - 1) * alpha + 1;
            sx *= s;
            if (uniform) sy *= s;
        }
    }
    bone.updateWorldTransform(bone.getAX(), bone.getAY(), bone.getAppliedRotation() + rotationIK * alpha, sx, sy,
                              bone.getAShearX(), bone.getAShearY());
}

void IkConstraint::apply(Bone& parent, Bone& child, float targetX, float targetY, int bendDir, bool stretch,
                         float softness, float alpha) {
    if (alpha == 0) {
        child.updateWorldTransform();
        return;
    }
    if (!parent.isAppliedValid()) parent.updateAppliedTransform();
    if (!child.isAppliedValid()) child.updateAppliedTransform();

    // Negative scales become rotations of 180 degrees (os1, os2) and a flipped bend (s2).
    const float px = parent.getAX(), py = parent.getAY();
    float psx = parent.getAScaleX(), sx = psx, psy = parent.getAScaleY(), csx = child.getAScaleX();
    float os1, os2, s2;
    if (psx < 0) {
        psx = -psx;
        os1 = 180;
        s2 = -1;
    } else {
        os1 = 0;
        s2 = 1;
    }
    if (psy < 0) {
        psy = -psy;
        s2 = -s2;
    }
    if (csx < 0) {
        csx = -csx;
        os2 = 180;
    } else {
        os2 = 0;
    }

    // The child's position in world space; with a non-uniform parent scale (or stretch) the child
    // is taken to lie on the parent's x axis.
    float cx = child.getAX(), cy, cwx, cwy;
    float a = parent.getA(), b = parent.getB(), c = parent.getC(), d = parent.getD();
    const bool uniformScale = MathUtil::abs(psx - psy) <= 0.0001f;
    if (!uniformScale || stretch) {
        cy = 0;
        cwx = a * cx + parent.getWorldX();
        cwy = c * cx + parent.getWorldY();
    } else {
        cy = child.getAY();
        cwx = a * cx + b * cy + parent.getWorldX();
        cwy = c * cx + d * cy + parent.getWorldY();
    }

    // Work in the space of the parent's parent.
    const ParentSpace pp = parentSpace(parent);
    a = pp.a;
    b = pp.b;
    c = pp.c;
    d = pp.d;
    const float det = a * d - b * c;
    const float id = det != 0 ? 1 / det : 0;
    float x = cwx - pp.worldX, y = cwy - pp.worldY;
    const float dx = (x * d - y * b) * id - px, dy = (y * a - x * c) * id - py;
    const float l1 = std::sqrt(dx * dx + dy * dy);
    float l2 = child.getData().getLength() * csx, a1, a2;
    if (l1 < 0.0001f) {
        // The child sits on the parent's origin: only the parent can turn.
        apply(parent, targetX, targetY, false, stretch, false, alpha);
        child.updateWorldTransform(cx, cy, 0, child.getAScaleX(), child.getAScaleY(), child.getAShearX(),
                                   child.getAShearY());
        return;
    }
    x = targetX - pp.worldX;
    y = targetY - pp.worldY;
    float tx = (x * d - y * b) * id - px, ty = (y * a - x * c) * id - py;
    float dd = tx * tx + ty * ty;

    // Softness: within `softness` of full reach the target is pulled in, so the limb slows down
    // before it straightens.
    if (softness != 0) {
        softness *= psx * (csx + 1) / 2;
        const float td = std::sqrt(dd), sd = td - l1 - l2 * psx + softness;
        if (sd > 0 && td > 0) {
            float p = MathUtil::min(1, sd / (softness * 2)) - 1;
            p = (sd - softness * (1 - p * p)) / td;
            tx -= p * tx;
            ty -= p * ty;
            dd = tx * tx + ty * ty;
        }
    }

    if (uniformScale) {
        // Law of cosines.
        l2 *= psx;
        float cos = (dd - l1 * l1 - l2 * l2) / (2 * l1 * l2);
        if (cos < -1) {
            cos = -1;
        } else if (cos > 1) {
            cos = 1;
            if (stretch && l1 + l2 > 0) sx *= (std::sqrt(dd) / (l1 + l2) - 1) * alpha + 1;
        }
        a2 = std::acos(cos) * static_cast<float>(bendDir);
        a = l1 + l2 * cos;
        b = l2 * std::sin(a2);
        a1 = std::atan2(ty * a - tx * b, tx * a + ty * b);
    } else {
        // The child's reach is an ellipse (the parent's scales differ): intersect it with the
        // circle through the target, else take the nearest or farthest point of the ellipse.
        a = psx * l2;
        b = psy * l2;
        const float aa = a * a, bb = b * b, ta = std::atan2(ty, tx);
        float c0 = bb * l1 * l1 + aa * dd - aa * bb;
        const float c1 = -2 * bb * l1, c2 = bb - aa;
        d = c1 * c1 - 4 * c2 * c0;
        bool solved = false;
        if (d >= 0) {
            float q = std::sqrt(d);
            if (c1 < 0) q = -q;
            q = -(c1 + q) / 2;
            const float r0 = q / c2, r1 = c0 / q;
            const float r = MathUtil::abs(r0) < MathUtil::abs(r1) ? r0 : r1;
            if (r * r <= dd) {
                y = std::sqrt(dd - r * r) * static_cast<float>(bendDir);
                a1 = ta - std::atan2(y, r);
                a2 = std::atan2(y / psy, (r - l1) / psx);
                solved = true;
            }
        }
        if (!solved) {
            float minAngle = MathUtil::Pi, minX = l1 - a, minDist = minX * minX, minY = 0;
            float maxAngle = 0, maxX = l1 + a, maxDist = maxX * maxX, maxY = 0;
            c0 = -a * l1 / (aa - bb);
            if (c0 >= -1 && c0 <= 1) {
                c0 = std::acos(c0);
                x = a * std::cos(c0) + l1;
                y = b * std::sin(c0);
                d = x * x + y * y;
                if (d < minDist) {
                    minAngle = c0;
                    minDist = d;
                    minX = x;
                    minY = y;
                }
                if (d > maxDist) {
                    maxAngle = c0;
                    maxDist = d;
                    maxX = x;
                    maxY = y;
                }
            }
            const float bend = static_cast<float>(bendDir);
            if (dd <= (minDist + maxDist) / 2) {
                a1 = ta - std::atan2(minY * bend, minX);
                a2 = minAngle * bend;
            } else {
                a1 = ta - std::atan2(maxY * bend, maxX);
                a2 = maxAngle * bend;
            }
        }
    }

    const float os = std::atan2(cy, cx) * s2;
    float rotation = parent.getAppliedRotation();
    a1 = MathUtil::wrapDegrees((a1 - os) * MathUtil::RadDeg + os1 - rotation);
    parent.updateWorldTransform(px, py, rotation + a1 * alpha, sx, parent.getAScaleY(), 0, 0);
    rotation = child.getAppliedRotation();
    a2 = MathUtil::wrapDegrees(((a2 + os) * MathUtil::RadDeg - child.getAShearX()) * s2 + os2 - rotation);
    child.updateWorldTransform(cx, cy, rotation + a2 * alpha, child.getAScaleX(), child.getAScaleY(),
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
    const float ta = target.getA(), tb = target.getB(), tc = target.getC(), td = target.getD();
    const float degRadReflect = ta * td - tb * tc > 0 ? MathUtil::DegRad : -MathUtil::DegRad;
    const float offsetRotation = _data.getOffsetRotation() * degRadReflect;
    const float offsetShearY = _data.getOffsetShearY() * degRadReflect;
    for (Bone* bonePtr : _bones) {
        Bone& bone = *bonePtr;
        bool modified = false;
        if (rotateMix != 0) {
            const float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
            float r = MathUtil::wrapRadians(std::atan2(tc, ta) - std::atan2(c, a) + offsetRotation) * rotateMix;
            const float cos = std::cos(r), sin = std::sin(r);
            bone.setA(cos * a - sin * c);
            bone.setB(cos * b - sin * d);
            bone.setC(sin * a + cos * c);
            bone.setD(sin * b + cos * d);
            modified = true;
        }
        if (translateMix != 0) {
            float tx, ty;
            target.localToWorld(_data.getOffsetX(), _data.getOffsetY(), tx, ty);
            bone.setWorldX(bone.getWorldX() + (tx - bone.getWorldX()) * translateMix);
            bone.setWorldY(bone.getWorldY() + (ty - bone.getWorldY()) * translateMix);
            modified = true;
        }
        if (scaleMix > 0) {
            float s = std::sqrt(bone.getA() * bone.getA() + bone.getC() * bone.getC());
            if (s > 0.00001f) {
                const float ts = std::sqrt(ta * ta + tc * tc);
                s = (s + (ts - s + _data.getOffsetScaleX()) * scaleMix) / s;
                bone.setA(bone.getA() * s);
                bone.setC(bone.getC() * s);
            }
            s = std::sqrt(bone.getB() * bone.getB() + bone.getD() * bone.getD());
            if (s > 0.00001f) {
                const float ts = std::sqrt(tb * tb + td * td);
                s = (s + (ts - s + _data.getOffsetScaleY()) * scaleMix) / s;
                bone.setB(bone.getB() * s);
                bone.setD(bone.getD() * s);
            }
            modified = true;
        }
        if (shearMix > 0) {
            const float b = bone.getB(), d = bone.getD();
            const float by = std::atan2(d, b);
            float r = std::atan2(td, tb) - std::atan2(tc, ta) - (by - std::atan2(bone.getC(), bone.getA()));
            r = by + (MathUtil::wrapRadians(r) + offsetShearY) * shearMix;
            const float s = std::sqrt(b * b + d * d);
            bone.setB(std::cos(r) * s);
            bone.setD(std::sin(r) * s);
            modified = true;
        }
        if (modified) bone.setAppliedValid(false);
    }
}

// World, relative: the target's world rotation, position (from the skeleton's origin), scale and
// shear are added to the bone's, scaled by the mixes.
void TransformConstraint::applyRelativeWorld() {
    const float rotateMix = _rotateMix, translateMix = _translateMix, scaleMix = _scaleMix, shearMix = _shearMix;
    Bone& target = *_target;
    Skeleton& skeleton = target.getSkeleton();
    const float ta = target.getA(), tb = target.getB(), tc = target.getC(), td = target.getD();
    const float degRadReflect = ta * td - tb * tc > 0 ? MathUtil::DegRad : -MathUtil::DegRad;
    const float offsetRotation = _data.getOffsetRotation() * degRadReflect;
    const float offsetShearY = _data.getOffsetShearY() * degRadReflect;
    for (Bone* bonePtr : _bones) {
        Bone& bone = *bonePtr;
        bool modified = false;
        if (rotateMix != 0) {
            const float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
            const float r = MathUtil::wrapRadians(std::atan2(tc, ta) + offsetRotation) * rotateMix;
            const float cos = std::cos(r), sin = std::sin(r);
            bone.setA(cos * a - sin * c);
            bone.setB(cos * b - sin * d);
            bone.setC(sin * a + cos * c);
            bone.setD(sin * b + cos * d);
            modified = true;
        }
        if (translateMix != 0) {
            float tx, ty;
            target.localToWorld(_data.getOffsetX(), _data.getOffsetY(), tx, ty);
            bone.setWorldX(bone.getWorldX() + (tx - skeleton.getX()) * translateMix);
            bone.setWorldY(bone.getWorldY() + (ty - skeleton.getY()) * translateMix);
            modified = true;
        }
        if (scaleMix > 0) {
            float s = (std::sqrt(ta * ta + tc * tc) - 1 + _data.getOffsetScaleX()) * scaleMix + 1;
            bone.setA(bone.getA() * s);
            bone.setC(bone.getC() * s);
            s = (std::sqrt(tb * tb + td * td) - 1 + _data.getOffsetScaleY()) * scaleMix + 1;
            bone.setB(bone.getB() * s);
            bone.setD(bone.getD() * s);
            modified = true;
        }
        if (shearMix > 0) {
            const float r = MathUtil::wrapRadians(std::atan2(td, tb) - std::atan2(tc, ta));
            const float b = bone.getB(), d = bone.getD();
            const float angle = std::atan2(d, b) + (r - MathUtil::Pi / 2 + offsetShearY) * shearMix;
            const float s = std::sqrt(b * b + d * d);
            bone.setB(std::cos(angle) * s);
            bone.setD(std::sin(angle) * s);
            modified = true;
        }
        if (modified) bone.setAppliedValid(false);
    }
}

// Local, absolute: each local channel moves toward the target's local value plus the offset.
void TransformConstraint::applyAbsoluteLocal() {
    Bone& target = *_target;
    if (!target.isAppliedValid()) target.updateAppliedTransform();
    for (Bone* bonePtr : _bones) {
        Bone& bone = *bonePtr;
        if (!bone.isAppliedValid()) bone.updateAppliedTransform();

        float rotation = bone.getAppliedRotation();
        if (_rotateMix != 0) {
            const float r = target.getAppliedRotation() - rotation + _data.getOffsetRotation();
            rotation += MathUtil::wrapDegrees(r) * _rotateMix;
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
            const float r = target.getAShearY() - shearY + _data.getOffsetShearY();
            shearY += MathUtil::wrapDegrees(r) * _shearMix;
        }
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

constexpr float kEpsilon = 0.00001f;

// Along the straight line before the path's start (p < 0), through its first two points.
void addBeforePosition(float p, const float* temp, size_t i, float* out, size_t o) {
    const float x1 = temp[i], y1 = temp[i + 1], dx = temp[i + 2] - x1, dy = temp[i + 3] - y1;
    const float r = std::atan2(dy, dx);
    out[o] = x1 + p * std::cos(r);
    out[o + 1] = y1 + p * std::sin(r);
    out[o + 2] = r;
}

// Along the straight line after the path's end (p past the end), through its last two points.
void addAfterPosition(float p, const float* temp, size_t i, float* out, size_t o) {
    const float x1 = temp[i + 2], y1 = temp[i + 3], dx = x1 - temp[i], dy = y1 - temp[i + 1];
    const float r = std::atan2(dy, dx);
    out[o] = x1 + p * std::cos(r);
    out[o + 1] = y1 + p * std::sin(r);
    out[o + 2] = r;
}

// The point at parameter p of a cubic Bezier, with its tangent angle when asked.
void addCurvePosition(float p, float x1, float y1, float cx1, float cy1, float cx2, float cy2, float x2, float y2,
                      float* out, size_t o, bool tangents) {
    if (p < kEpsilon || std::isnan(p)) {
        out[o] = x1;
        out[o + 1] = y1;
        out[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
        return;
    }
    const float tt = p * p, ttt = tt * p, u = 1 - p, uu = u * u, uuu = uu * u;
    const float ut = u * p, ut3 = ut * 3, uut3 = u * ut3, utt3 = ut3 * p;
    const float x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt;
    const float y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt;
    out[o] = x;
    out[o + 1] = y;
    if (tangents) {
        if (p < 0.001f) {
            out[o + 2] = std::atan2(cy1 - y1, cx1 - x1);
        } else {
            out[o + 2] = std::atan2(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt), x - (x1 * uu + cx1 * ut * 2 + cx2 * tt));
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
    if (SlotData* target = data.getTarget()) {
        const size_t index = static_cast<size_t>(target->getIndex());
        if (index < skeleton.getSlots().size()) _target = skeleton.getSlots()[index];
    }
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
    const size_t spacesCount = tangents ? boneCount : boneCount + 1;
    _spaces.setSize(spacesCount, 0);
    float* spaces = _spaces.buffer();
    const float spacing = _spacing;
    if (scale || lengthSpacing) {
        if (scale) _lengths.setSize(boneCount, 0);
        for (size_t i = 0, n = spacesCount - 1; i < n;) {
            Bone& bone = *_bones[i];
            const float setupLength = bone.getData().getLength();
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

    const float* positions = computeWorldPositions(path, static_cast<int>(spacesCount), tangents,
                                                   _data.getPositionMode() == PositionMode_Percent,
                                                   spacingMode == SpacingMode_Percent);
    float boneX = positions[0], boneY = positions[1], offsetRotation = _data.getOffsetRotation();
    bool tip;
    if (offsetRotation == 0) {
        tip = rotateMode == RotateMode_Chain;
    } else {
        tip = false;
        Bone& p = _target->getBone();
        offsetRotation *= p.getA() * p.getD() - p.getB() * p.getC() > 0 ? MathUtil::DegRad : -MathUtil::DegRad;
    }
    for (size_t i = 0, p = 3; i < boneCount; ++i, p += 3) {
        Bone& bone = *_bones[i];
        bone.setWorldX(bone.getWorldX() + (boneX - bone.getWorldX()) * translateMix);
        bone.setWorldY(bone.getWorldY() + (boneY - bone.getWorldY()) * translateMix);
        const float x = positions[p], y = positions[p + 1], dx = x - boneX, dy = y - boneY;
        if (scale) {
            const float length = _lengths[i];
            if (length != 0) {
                const float s = (std::sqrt(dx * dx + dy * dy) / length - 1) * rotateMix + 1;
                bone.setA(bone.getA() * s);
                bone.setC(bone.getC() * s);
            }
        }
        boneX = x;
        boneY = y;
        if (rotate) {
            const float a = bone.getA(), b = bone.getB(), c = bone.getC(), d = bone.getD();
            float r;
            if (tangents) {
                r = positions[p - 1];
            } else if (spaces[i + 1] == 0) {
                r = positions[p + 2];
            } else {
                r = std::atan2(dy, dx);
            }
            r -= std::atan2(c, a);
            if (tip) {
                // Chain without an offset: the bone's tip is moved onto the path as well.
                const float cos = std::cos(r), sin = std::sin(r);
                const float length = bone.getData().getLength();
                boneX += (length * (cos * a - sin * c) - dx) * rotateMix;
                boneY += (length * (sin * a + cos * c) - dy) * rotateMix;
            } else {
                r += offsetRotation;
            }
            r = MathUtil::wrapRadians(r) * rotateMix;
            const float cos = std::cos(r), sin = std::sin(r);
            bone.setA(cos * a - sin * c);
            bone.setB(cos * b - sin * d);
            bone.setC(sin * a + cos * c);
            bone.setD(sin * b + cos * d);
        }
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
    constexpr size_t None = static_cast<size_t>(-1), Before = static_cast<size_t>(-2),
                     After = static_cast<size_t>(-3);
    size_t loadedCurve = None;

    if (!path.isConstantSpeed()) {
        // Setup lengths: positions are found by the curves' stored lengths, then by the curve
        // parameter (not evenly spaced along each curve).
        Vector<float>& lengths = path.getLengths();
        curveCount -= closed ? 1 : 2;
        const float pathLength = lengths[curveCount];
        if (percentPosition) position *= pathLength;
        if (percentSpacing) {
            for (size_t i = 1; i < spacesCount; ++i) spaces[i] *= pathLength;
        }
        _pathWorldVertices.setSize(8, 0);
        float* world = _pathWorldVertices.buffer();
        for (size_t i = 0, o = 0; i < spacesCount; ++i, o += 3) {
            const float space = spaces[i];
            position += space;
            float p = position;
            // Searched from the first curve each time: spacings may be negative.
            size_t curve = 0;
            if (closed) {
                p = std::fmod(p, pathLength);
                if (p < 0) p += pathLength;
            } else if (p < 0) {
                if (loadedCurve != Before) {
                    loadedCurve = Before;
                    path.computeWorldVertices(target, 2, 4, world, 0, 2);
                }
                addBeforePosition(p, world, 0, out, o);
                continue;
            } else if (p > pathLength) {
                if (loadedCurve != After) {
                    loadedCurve = After;
                    path.computeWorldVertices(target, verticesLength - 6, 4, world, 0, 2);
                }
                addAfterPosition(p - pathLength, world, 0, out, o);
                continue;
            }

            // The curve holding the position, and the position as that curve's parameter.
            for (;; ++curve) {
                const float length = lengths[curve];
                if (p > length && curve < curveCount) continue;
                if (curve == 0) {
                    p /= length;
                } else {
                    const float earlierLength = lengths[curve - 1];
                    p = (p - earlierLength) / (length - earlierLength);
                }
                break;
            }
            if (curve != loadedCurve) {
                loadedCurve = curve;
                if (closed && curve == curveCount) {
                    path.computeWorldVertices(target, verticesLength - 4, 4, world, 0, 2);
                    path.computeWorldVertices(target, 0, 4, world, 4, 2);
                } else {
                    path.computeWorldVertices(target, curve * 6 + 2, 8, world, 0, 2);
                }
            }
            addCurvePosition(p, world[0], world[1], world[2], world[3], world[4], world[5], world[6], world[7], out, o,
                             tangents || (i > 0 && space == 0));
        }
        return out;
    }

    // Constant speed: measure the curves in world space and space the positions evenly.
    float* world;
    if (closed) {
        verticesLength += 2;
        _pathWorldVertices.setSize(verticesLength, 0);
        world = _pathWorldVertices.buffer();
        path.computeWorldVertices(target, 2, verticesLength - 4, world, 0, 2);
        path.computeWorldVertices(target, 0, 2, world, verticesLength - 4, 2);
        world[verticesLength - 2] = world[0];
        world[verticesLength - 1] = world[1];
    } else {
        --curveCount;
        verticesLength -= 4;
        _pathWorldVertices.setSize(verticesLength, 0);
        world = _pathWorldVertices.buffer();
        path.computeWorldVertices(target, 2, verticesLength, world, 0, 2);
    }

    // Curve lengths, each from 4 forward-difference steps.
    _curves.setSize(curveCount, 0);
    float* curves = _curves.buffer();
    float pathLength = 0;
    float x1 = world[0], y1 = world[1], cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0, x2 = 0, y2 = 0;
    for (size_t i = 0, w = 2; i < curveCount; ++i, w += 6) {
        cx1 = world[w];
        cy1 = world[w + 1];
        cx2 = world[w + 2];
        cy2 = world[w + 3];
        x2 = world[w + 4];
        y2 = world[w + 5];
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
    for (size_t i = 0, o = 0; i < spacesCount; ++i, o += 3) {
        const float space = spaces[i];
        position += space;
        float p = position;
        // Curve and segment are searched from the first each time: spacings may be negative.
        size_t curve = 0, segment = 0;
        if (closed) {
            p = std::fmod(p, pathLength);
            if (p < 0) p += pathLength;
        } else if (p < 0) {
            addBeforePosition(p, world, 0, out, o);
            continue;
        } else if (p > pathLength) {
            addAfterPosition(p - pathLength, world, verticesLength - 4, out, o);
            continue;
        }

        // The curve holding the position.
        for (;; ++curve) {
            const float length = curves[curve];
            if (p > length && curve + 1 < curveCount) continue;
            if (curve == 0) {
                p /= length;
            } else {
                const float earlierLength = curves[curve - 1];
                p = (p - earlierLength) / (length - earlierLength);
            }
            break;
        }

        // Lengths of 10 segments of that curve.
        if (curve != loadedCurve) {
            loadedCurve = curve;
            const size_t ii = curve * 6;
            x1 = world[ii];
            y1 = world[ii + 1];
            cx1 = world[ii + 2];
            cy1 = world[ii + 3];
            cx2 = world[ii + 4];
            cy2 = world[ii + 5];
            x2 = world[ii + 6];
            y2 = world[ii + 7];
            BezierSteps steps(x1, y1, cx1, cy1, cx2, cy2, x2, y2, 0.1);
            curveLength = 0;
            for (size_t step = 0; step < 10; ++step) {
                if (step > 0) steps.advance();
                curveLength += steps.deltaLength();
                segments[step] = curveLength;
            }
        }

        // The segment holding the position, so that positions are spaced by arc length.
        p *= curveLength;
        for (;; ++segment) {
            const float length = segments[segment];
            if (p > length && segment < 9) continue;
            if (segment == 0) {
                p /= length;
            } else {
                const float earlierLength = segments[segment - 1];
                p = static_cast<float>(segment) + (p - earlierLength) / (length - earlierLength);
            }
            break;
        }
        addCurvePosition(p * 0.1f, x1, y1, cx1, cy1, cx2, cy2, x2, y2, out, o, tangents || (i > 0 && space == 0));
    }
    return out;
}

}  // namespace spine
