/*
 * Implements the keyed timelines that an Animation applies to a Skeleton. Each timeline keeps its
 * key times in a flat float array: either interleaved with the key's values (Entries floats per
 * key), or beside parallel vectors of names, vertex lists, events or draw orders. Curve timelines
 * add a table with one curve per segment between keys. apply looks up its bone, slot or constraint
 * by index and skips it when missing or inactive. It then finds the keys around the time by binary
 * search, shapes the fraction through the segment's curve, and mixes the result into the current
 * pose by alpha according to MixBlend and MixRole. Animation owns the timelines, keeps their
 * property ids sorted, and wraps looping times before calling each timeline in order.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/skeletal/spine-runtime/Animation.h"
#include "engine/skeletal/spine-runtime/Attachment.h"
#include "engine/skeletal/spine-runtime/Constraints.h"
#include "engine/skeletal/spine-runtime/MathUtil.h"
#include "engine/skeletal/spine-runtime/Skeleton.h"

namespace spine {

// Every timeline treats a time that is not a number (a looping animation of huge duration can
// give one) as a time before its first key: the tests are written as !(time >= first key).

namespace {

// Callers use the result as the index of the later of the two keys around time and read the
// earlier key at result - step; they only call it once time is at or past the first key and before
// the last.
size_t search(const Vector<float>& frames, float time, size_t step) { return Timeline::binarySearch(frames, time, step); }

// The time fraction between the key before `frame` and the key at `frame`.
float fraction(const Vector<float>& frames, size_t frame, size_t step, float time) {
    // Zero when both keys share a time, so equal times never divide by zero; e.g. keys at 1 and 3
    // with time 2.5 give (2.5 - 1) / (3 - 1) = 0.75.
    const float earlierTime = frames[frame - step], frameTime = frames[frame];
    return frameTime > earlierTime ? (time - earlierTime) / (frameTime - earlierTime) : 0;
}

// Negative indices are rejected before the cast, so -1 cannot wrap into a huge size_t that would
// pass the comparison.
bool validIndex(int index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }

// Null for an out-of-range index or an inactive bone; every bone timeline returns early on null,
// so it leaves the skeleton untouched in both cases.
Bone* activeBone(Skeleton& skeleton, int index) {
    if (!validIndex(index, skeleton.getBones().size())) return nullptr;
    Bone* bone = skeleton.getBones()[static_cast<size_t>(index)];
    return bone->isActive() ? bone : nullptr;
}

// A slot counts as active through its bone, since only the bone's flag is checked.
Slot* activeSlot(Skeleton& skeleton, int index) {
    if (!validIndex(index, skeleton.getSlots().size())) return nullptr;
    Slot* slot = skeleton.getSlots()[static_cast<size_t>(index)];
    return slot->getBone().isActive() ? slot : nullptr;
}

template <typename T>
T* activeConstraint(Vector<T*>& constraints, int index) {
    if (!validIndex(index, constraints.size())) return nullptr;
    T* constraint = constraints[static_cast<size_t>(index)];
    return constraint->isActive() ? constraint : nullptr;
}

// Every setFrame calls this first, so an out-of-range key index is logged and the keys stay
// unchanged.
bool validFrame(int frameIndex, size_t frameCount) {
    if (validIndex(frameIndex, frameCount)) return true;
    logLine("key index %d is out of range (%zu keys)", frameIndex, frameCount);
    return false;
}

// A count of 0 or below still allocates one key, so _frames[0] and the last-key lookups in every
// apply always have an element to read.
size_t frameCountOf(int frameCount) { return frameCount > 0 ? static_cast<size_t>(frameCount) : 1; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Curves

CurveTimeline::CurveTimeline(int frameCount) : _curveCount(frameCountOf(frameCount) - 1) {
    // One curve per segment between keys, BezierSize floats each, all starting at 0; e.g. 4 keys
    // give 3 curves and 3 * BezierSize floats.
    _curves.setSize(_curveCount * BezierSize, 0);
}

// The index is compared before it is multiplied: a huge one must not wrap around into the curves.
bool CurveTimeline::curveStart(size_t frameIndex, size_t* start, const char* refusedOperation) const {
    // The last key has no segment after it, so only indices below the curve count have a curve.
    if (frameIndex < _curveCount) {
        *start = frameIndex * BezierSize;
        return true;
    }
    // Read-only lookups pass no operation name, so a missing curve there falls back without a log
    // line.
    if (refusedOperation) {
        logLine("%s: key index %zu has no curve (%zu keys, a curve from each but the last)", refusedOperation,
                frameIndex, _curveCount + 1);
    }
    return false;
}

void CurveTimeline::setLinear(size_t frameIndex) {
    size_t i;
    if (curveStart(frameIndex, &i, "setLinear")) _curves[i] = Linear;
}

void CurveTimeline::setStepped(size_t frameIndex) {
    size_t i;
    if (curveStart(frameIndex, &i, "setStepped")) _curves[i] = Stepped;
}

int CurveTimeline::getCurveType(size_t frameIndex) {
    size_t i;
    if (!curveStart(frameIndex, &i)) return Linear;
    const float type = _curves[i];
    // Any stored type other than Stepped or Bezier, and any index without a curve, is reported as
    // Linear.
    return type == Stepped ? Stepped : (type == Bezier ? Bezier : Linear);
}

// Samples the Bezier at parameters 0.1 .. 0.9; values in between are interpolated linearly between
// the samples.
void CurveTimeline::setCurve(size_t frameIndex, float cx1, float cy1, float cx2, float cy2) {
    size_t i;
    if (!curveStart(frameIndex, &i, "setCurve")) return;
    // BezierSteps walks the curve from (0,0) to (1,1) through the two control points in parameter
    // steps of 0.1; summing its deltas gives the point at each sample.
    BezierSteps steps(0, 0, cx1, cy1, cx2, cy2, 1, 1, 0.1);
    // The first float marks the type; the remaining BezierSize - 1 floats hold the sampled points
    // as (x, y) pairs in order of rising parameter.
    _curves[i++] = Bezier;
    float x = steps.deltaX(), y = steps.deltaY();
    // x and y start at the first sample's point and are advanced after each pair is written, so
    // each pair is the running sum of the deltas so far.
    for (const size_t n = i + BezierSize - 1; i < n; i += 2) {
        _curves[i] = x;
        _curves[i + 1] = y;
        steps.advance();
        x += steps.deltaX();
        y += steps.deltaY();
    }
}

float CurveTimeline::curvePercent(size_t frameIndex, float percent) {
    // percent is clamped to [0, 1] before any lookup, so a fraction just outside a segment never
    // extrapolates past its keys.
    percent = MathUtil::clamp(percent, 0, 1);
    size_t i;
    // A key without a curve, such as the last key or an out-of-range index, is treated as linear.
    if (!curveStart(frameIndex, &i)) return percent;
    const float type = _curves[i];
    if (type == Linear) return percent;
    // Stepped holds the earlier key's value for the whole segment, so the fraction becomes 0.
    if (type == Stepped) return 0;
    ++i;
    float x = 0;
    // Scans for the first sample whose x reaches percent, then interpolates y linearly between
    // that sample and the one before it.
    for (const size_t start = i, n = i + BezierSize - 1; i < n; i += 2) {
        x = _curves[i];
        if (x >= percent) {
            // Before the first sample the line runs from (0,0); e.g. a first sample (0.2, 0.1) and
            // percent 0.1 give 0.1 * 0.1 / 0.2 = 0.05.
            if (i == start) return x > 0 ? _curves[i + 1] * percent / x : _curves[i + 1];
            const float earlierX = _curves[i - 2], earlierY = _curves[i - 1];
            // Two samples with the same x would divide by zero, so the earlier y is returned
            // instead.
            return x > earlierX ? earlierY + (_curves[i + 1] - earlierY) * (percent - earlierX) / (x - earlierX)
                                : earlierY;
        }
    }
    // percent lies past the last sample, so the line runs from it to (1,1); e.g. last sample (0.9,
    // 0.8) and percent 0.95 give 0.8 + 0.2 * 0.05 / 0.1 = 0.9.
    const float y = _curves[i - 1];
    return x < 1 ? y + (1 - y) * (percent - x) / (1 - x) : y;
}

// Interpolates the count values stored right after the time in keys of `entries` floats and writes
// them to values. It returns the start of the key whose untweened fields apply: the last key at or
// past its time, else the key before time. Callers check time >= first key beforehand.
size_t CurveTimeline::keyedValues(const Vector<float>& frames, size_t entries, float time, float* values,
                                  size_t count) {
    const size_t last = frames.size() - entries;
    // At or past the last key its values are copied unchanged, with no curve lookup.
    if (time >= frames[last]) {
        for (size_t i = 0; i < count; ++i) values[i] = frames[last + 1 + i];
        return last;
    }
    const size_t frame = search(frames, time, entries);
    const size_t earlier = frame - entries;
    // frame / entries - 1 is the earlier key's index, whose curve shapes this segment; e.g. frame
    // 10 with 5 entries is key 2, so curve 1 is used.
    const float percent = getCurvePercent(frame / entries - 1, fraction(frames, frame, entries, time));
    for (size_t i = 0; i < count; ++i) {
        const float from = frames[earlier + 1 + i];
        values[i] = from + (frames[frame + 1 + i] - from) * percent;
    }
    return earlier;
}

// ---------------------------------------------------------------------------------------------
// Rotate

RotateTimeline::RotateTimeline(int frameCount) : CurveTimeline(frameCount) {
    // Entries floats per key: the time, then the rotation in degrees.
    _frames.setSize(frameCountOf(frameCount) * Entries, 0);
}

// The timeline type sits in the top byte and the bone index below it, so each bone's rotation has
// its own id for Animation's sorted id list.
int RotateTimeline::getPropertyId() { return (TimelineType_Rotate << 24) + _boneIndex; }

void RotateTimeline::setFrame(int frameIndex, float time, float degrees) {
    if (!validFrame(frameIndex, _frames.size() / Entries)) return;
    const size_t i = static_cast<size_t>(frameIndex) * Entries;
    _frames[i] = time;
    _frames[i + Rotation] = degrees;
}

void RotateTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                           MixRole) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    if (!bone) return;
    BoneData& data = bone->getData();
    // Before the first key, or for a NaN time, Setup snaps to the setup rotation and First turns
    // toward it the shorter way by alpha. Replace and Add leave the bone alone.
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) {
            bone->setRotation(data.getRotation());
        } else if (blend == MixBlend_First) {
            const float toSetup = MathUtil::wrapDegrees(data.getRotation() - bone->getRotation());
            bone->setRotation(bone->getRotation() + toSetup * alpha);
        }
        return;
    }

    // Between keys the rotation takes the shorter way round. Keyed rotations are relative to the
    // setup rotation.
    float keyed;
    const size_t last = _frames.size() - Entries;
    if (time >= _frames[last]) {
        keyed = _frames[last + Rotation];
    } else {
        const size_t frame = search(_frames, time, Entries);
        const float earlierRotation = _frames[frame - Entries + Rotation];
        const float percent = getCurvePercent(frame / Entries - 1, fraction(_frames, frame, Entries, time));
        // The wrapped difference keeps the tween on the shorter arc; e.g. keys 350 and 10 at
        // percent 0.5 give 350 + 20 * 0.5 = 360, not 180.
        keyed = earlierRotation + MathUtil::wrapDegrees(_frames[frame + Rotation] - earlierRotation) * percent;
    }
    switch (blend) {
        case MixBlend_Setup:
            // The keyed value is relative to setup, so Setup sets setup plus the wrapped key
            // scaled by alpha, ignoring the current rotation.
            bone->setRotation(data.getRotation() + MathUtil::wrapDegrees(keyed) * alpha);
            break;
        case MixBlend_First:
        case MixBlend_Replace: {
            // turn is the change from the current rotation to setup + keyed; wrapping it before
            // scaling by alpha makes the mix take the shorter way.
            const float turn = keyed + (data.getRotation() - bone->getRotation());
            bone->setRotation(bone->getRotation() + MathUtil::wrapDegrees(turn) * alpha);
            break;
        }
        case MixBlend_Add:
            // Add puts the keyed offset on top of whatever earlier timelines left, scaled by
            // alpha.
            bone->setRotation(bone->getRotation() + MathUtil::wrapDegrees(keyed) * alpha);
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Translate, scale, shear

TranslateTimeline::TranslateTimeline(int frameCount) : CurveTimeline(frameCount) {
    // Entries floats per key: the time, then x and y; scale and shear reuse this layout through
    // inheritance.
    _frames.setSize(frameCountOf(frameCount) * Entries, 0);
}

int TranslateTimeline::getPropertyId() { return (TimelineType_Translate << 24) + _boneIndex; }

void TranslateTimeline::setFrame(int frameIndex, float time, float x, float y) {
    if (!validFrame(frameIndex, _frames.size() / Entries)) return;
    const size_t i = static_cast<size_t>(frameIndex) * Entries;
    _frames[i] = time;
    _frames[i + X] = x;
    _frames[i + Y] = y;
}

// Shared by translate, scale and shear; callers only reach it once time is at or past the first
// key, so a key before time exists.
void TranslateTimeline::valuesAt(float time, float& x, float& y) {
    const size_t last = _frames.size() - Entries;
    if (time >= _frames[last]) {
        x = _frames[last + X];
        y = _frames[last + Y];
        return;
    }
    const size_t frame = search(_frames, time, Entries);
    x = _frames[frame - Entries + X];
    y = _frames[frame - Entries + Y];
    const float percent = getCurvePercent(frame / Entries - 1, fraction(_frames, frame, Entries, time));
    x += (_frames[frame + X] - x) * percent;
    y += (_frames[frame + Y] - y) * percent;
}

// Translation and shear keys are offsets added to the setup values; the two share this. x and
// y come in as the bone's current values and go out as the new ones; false when they stay.
inline bool TranslateTimeline::offsetsAt(float time, float alpha, MixBlend blend, float setupX, float setupY, float& x,
                                         float& y) {
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) {
            x = setupX;
            y = setupY;
            return true;
        }
        if (blend == MixBlend_First) {
            x += (setupX - x) * alpha;
            y += (setupY - y) * alpha;
            return true;
        }
        // Replace and Add before the first key change nothing, and the false return tells the
        // caller to skip writing.
        return false;
    }
    float keyX, keyY;
    valuesAt(time, keyX, keyY);
    switch (blend) {
        case MixBlend_Setup:
            x = setupX + keyX * alpha;
            y = setupY + keyY * alpha;
            break;
        case MixBlend_First:
        case MixBlend_Replace:
            // e.g. setup 10, key 5, current 20 and alpha 0.5 give 20 + (15 - 20) * 0.5 = 17.5.
            x += (setupX + keyX - x) * alpha;
            y += (setupY + keyY - y) * alpha;
            break;
        case MixBlend_Add:
            x += keyX * alpha;
            y += keyY * alpha;
            break;
    }
    return true;
}

void TranslateTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                              MixRole) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    if (!bone) return;
    float x = bone->getX(), y = bone->getY();
    // Setup values come from the bone data; the bone is written only when offsetsAt reports a
    // change.
    if (!offsetsAt(time, alpha, blend, bone->getData().getX(), bone->getData().getY(), x, y)) return;
    bone->setX(x);
    bone->setY(y);
}

ScaleTimeline::ScaleTimeline(int frameCount) : TranslateTimeline(frameCount) {}

int ScaleTimeline::getPropertyId() { return (TimelineType_Scale << 24) + _boneIndex; }

void ScaleTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                          MixRole role) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    if (!bone) return;
    BoneData& data = bone->getData();
    // Before the first key, Setup snaps to the setup scale and First moves toward it by alpha;
    // other blends leave the bone alone.
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) {
            bone->setScaleX(data.getScaleX());
            bone->setScaleY(data.getScaleY());
        } else if (blend == MixBlend_First) {
            bone->setScaleX(bone->getScaleX() + (data.getScaleX() - bone->getScaleX()) * alpha);
            bone->setScaleY(bone->getScaleY() + (data.getScaleY() - bone->getScaleY()) * alpha);
        }
        return;
    }
    float x, y;
    valuesAt(time, x, y);
    // Scale keys multiply the setup scale; e.g. a key of 2 on a setup scale of 0.5 gives 1.
    x *= data.getScaleX();
    y *= data.getScaleY();

    // At full alpha the keyed scale is set outright, except that Add adds its difference from the
    // setup scale to the current scale.
    if (alpha == 1) {
        if (blend == MixBlend_Add) {
            bone->setScaleX(bone->getScaleX() + x - data.getScaleX());
            bone->setScaleY(bone->getScaleY() + y - data.getScaleY());
        } else {
            bone->setScaleX(x);
            bone->setScaleY(y);
        }
        return;
    }

    // Mixing never passes through zero scale: the sign is taken from the side mixed toward
    // (mixing in) or from the current value (mixing out).
    float fromX, fromY, signX, signY;
    // When leaving, the magnitude comes from the key and the sign from the side being left: the
    // setup scale for Setup, the current scale otherwise. Add subtracts the setup scale so only
    // the key's change is added.
    if (role == MixRole_Leaving) {
        switch (blend) {
            case MixBlend_Setup:
                fromX = data.getScaleX();
                fromY = data.getScaleY();
                bone->setScaleX(fromX + (MathUtil::abs(x) * MathUtil::sign(fromX) - fromX) * alpha);
                bone->setScaleY(fromY + (MathUtil::abs(y) * MathUtil::sign(fromY) - fromY) * alpha);
                break;
            case MixBlend_First:
            case MixBlend_Replace:
                fromX = bone->getScaleX();
                fromY = bone->getScaleY();
                bone->setScaleX(fromX + (MathUtil::abs(x) * MathUtil::sign(fromX) - fromX) * alpha);
                bone->setScaleY(fromY + (MathUtil::abs(y) * MathUtil::sign(fromY) - fromY) * alpha);
                break;
            case MixBlend_Add:
                fromX = bone->getScaleX();
                fromY = bone->getScaleY();
                bone->setScaleX(fromX + (MathUtil::abs(x) * MathUtil::sign(fromX) - data.getScaleX()) * alpha);
                bone->setScaleY(fromY + (MathUtil::abs(y) * MathUtil::sign(fromY) - data.getScaleY()) * alpha);
                break;
        }
    } else {
        // When entering, the starting magnitude takes the key's sign; e.g. setup 1 and keyed -2 at
        // alpha 0.5 start from -1 and give -1 + (-2 + 1) * 0.5 = -1.5, never 0.
        switch (blend) {
            case MixBlend_Setup:
                fromX = MathUtil::abs(data.getScaleX()) * MathUtil::sign(x);
                fromY = MathUtil::abs(data.getScaleY()) * MathUtil::sign(y);
                bone->setScaleX(fromX + (x - fromX) * alpha);
                bone->setScaleY(fromY + (y - fromY) * alpha);
                break;
            case MixBlend_First:
            case MixBlend_Replace:
                fromX = MathUtil::abs(bone->getScaleX()) * MathUtil::sign(x);
                fromY = MathUtil::abs(bone->getScaleY()) * MathUtil::sign(y);
                bone->setScaleX(fromX + (x - fromX) * alpha);
                bone->setScaleY(fromY + (y - fromY) * alpha);
                break;
            case MixBlend_Add:
                signX = MathUtil::sign(x);
                signY = MathUtil::sign(y);
                bone->setScaleX(MathUtil::abs(bone->getScaleX()) * signX +
                                (x - MathUtil::abs(data.getScaleX()) * signX) * alpha);
                bone->setScaleY(MathUtil::abs(bone->getScaleY()) * signY +
                                (y - MathUtil::abs(data.getScaleY()) * signY) * alpha);
                break;
        }
    }
}

ShearTimeline::ShearTimeline(int frameCount) : TranslateTimeline(frameCount) {}

int ShearTimeline::getPropertyId() { return (TimelineType_Shear << 24) + _boneIndex; }

void ShearTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                          MixRole) {
    Bone* bone = activeBone(skeleton, _boneIndex);
    if (!bone) return;
    float x = bone->getShearX(), y = bone->getShearY();
    if (!offsetsAt(time, alpha, blend, bone->getData().getShearX(), bone->getData().getShearY(), x, y)) return;
    bone->setShearX(x);
    bone->setShearY(y);
}

// ---------------------------------------------------------------------------------------------
// Colours

ColorTimeline::ColorTimeline(int frameCount) : CurveTimeline(frameCount) {
    // Entries floats per key: the time, then r, g, b and a.
    _frames.setSize(frameCountOf(frameCount) * Entries, 0);
}

int ColorTimeline::getPropertyId() { return (TimelineType_Color << 24) + _slotIndex; }

void ColorTimeline::setFrame(int frameIndex, float time, float r, float g, float b, float a) {
    if (!validFrame(frameIndex, _frames.size() / Entries)) return;
    const size_t i = static_cast<size_t>(frameIndex) * Entries;
    _frames[i] = time;
    _frames[i + R] = r;
    _frames[i + G] = g;
    _frames[i + B] = b;
    _frames[i + A] = a;
}

void ColorTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                          MixRole) {
    Slot* slot = activeSlot(skeleton, _slotIndex);
    if (!slot) return;
    Color& color = slot->getColor();
    const Color& setup = slot->getData().getColor();
    // Before the first key, Setup copies the setup colour and First moves each channel toward it
    // by alpha; Replace and Add do nothing.
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) {
            color.set(setup);
        } else if (blend == MixBlend_First) {
            color.add((setup.r - color.r) * alpha, (setup.g - color.g) * alpha, (setup.b - color.b) * alpha,
                      (setup.a - color.a) * alpha);
        }
        return;
    }
    float v[4];
    keyedValues(_frames, Entries, time, v, 4);
    const float r = v[0], g = v[1], b = v[2], a = v[3];
    // At full alpha the keyed colour is set directly, whatever the blend.
    if (alpha == 1) {
        color.set(r, g, b, a);
        return;
    }
    // Setup resets to the setup colour first, so the partial mix starts from setup instead of the
    // current colour.
    if (blend == MixBlend_Setup) color.set(setup);
    color.add((r - color.r) * alpha, (g - color.g) * alpha, (b - color.b) * alpha, (a - color.a) * alpha);
}

TwoColorTimeline::TwoColorTimeline(int frameCount) : CurveTimeline(frameCount) {
    // Entries floats per key: the time, the light r, g, b, a and the dark r, g, b.
    _frames.setSize(frameCountOf(frameCount) * Entries, 0);
}

int TwoColorTimeline::getPropertyId() { return (TimelineType_TwoColor << 24) + _slotIndex; }

void TwoColorTimeline::setFrame(int frameIndex, float time, float r, float g, float b, float a, float r2, float g2,
                                float b2) {
    if (!validFrame(frameIndex, _frames.size() / Entries)) return;
    const size_t i = static_cast<size_t>(frameIndex) * Entries;
    _frames[i] = time;
    _frames[i + R] = r;
    _frames[i + G] = g;
    _frames[i + B] = b;
    _frames[i + A] = a;
    _frames[i + R2] = r2;
    _frames[i + G2] = g2;
    _frames[i + B2] = b2;
}

void TwoColorTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                             MixRole) {
    Slot* slot = activeSlot(skeleton, _slotIndex);
    if (!slot) return;
    Color& light = slot->getColor();
    Color& dark = slot->getDarkColor();
    const Color& setupLight = slot->getData().getColor();
    const Color& setupDark = slot->getData().getDarkColor();
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) {
            light.set(setupLight);
            // The dark colour's alpha is never keyed: Setup and full-alpha writes keep its current
            // alpha, and mixes add 0 to it.
            dark.set(setupDark.r, setupDark.g, setupDark.b, dark.a);
        } else if (blend == MixBlend_First) {
            light.add((setupLight.r - light.r) * alpha, (setupLight.g - light.g) * alpha,
                      (setupLight.b - light.b) * alpha, (setupLight.a - light.a) * alpha);
            dark.add((setupDark.r - dark.r) * alpha, (setupDark.g - dark.g) * alpha, (setupDark.b - dark.b) * alpha, 0);
        }
        return;
    }
    float v[7];
    keyedValues(_frames, Entries, time, v, 7);
    const float r = v[0], g = v[1], b = v[2], a = v[3], r2 = v[4], g2 = v[5], b2 = v[6];
    if (alpha == 1) {
        light.set(r, g, b, a);
        dark.set(r2, g2, b2, dark.a);
        return;
    }
    if (blend == MixBlend_Setup) {
        light.set(setupLight);
        dark.set(setupDark.r, setupDark.g, setupDark.b, dark.a);
    }
    light.add((r - light.r) * alpha, (g - light.g) * alpha, (b - light.b) * alpha, (a - light.a) * alpha);
    dark.add((r2 - dark.r) * alpha, (g2 - dark.g) * alpha, (b2 - dark.b) * alpha, 0);
}

// ---------------------------------------------------------------------------------------------
// Attachment

AttachmentTimeline::AttachmentTimeline(int frameCount) {
    // _frames holds only times; the name for each key sits at the same index in _attachmentNames,
    // and there are no curves.
    _frames.setSize(frameCountOf(frameCount), 0);
    _attachmentNames.setSize(frameCountOf(frameCount));
}

int AttachmentTimeline::getPropertyId() { return (TimelineType_Attachment << 24) + _slotIndex; }

void AttachmentTimeline::setFrame(int frameIndex, float time, const String& attachmentName) {
    if (!validFrame(frameIndex, _frames.size())) return;
    _frames[static_cast<size_t>(frameIndex)] = time;
    _attachmentNames[static_cast<size_t>(frameIndex)] = attachmentName;
}

namespace {
// An empty name clears the slot's attachment; any other name is looked up by slot index and name,
// and the lookup's result is set as is.
void showAttachment(Skeleton& skeleton, Slot& slot, int slotIndex, const String& name) {
    slot.setAttachment(name.isEmpty() ? nullptr : skeleton.getAttachment(slotIndex, name));
}
}  // namespace

void AttachmentTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float, MixBlend blend,
                               MixRole role) {
    Slot* slot = activeSlot(skeleton, _slotIndex);
    if (!slot) return;
    // Attachments switch rather than mix, so alpha is ignored; a leaving animation only restores
    // the setup attachment, and only for Setup blend.
    if (role == MixRole_Leaving) {
        if (blend == MixBlend_Setup) showAttachment(skeleton, *slot, _slotIndex, slot->getData().getAttachmentName());
        return;
    }
    // Before the first key only Setup and First restore the setup attachment; Replace and Add keep
    // the current one.
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup || blend == MixBlend_First) {
            showAttachment(skeleton, *slot, _slotIndex, slot->getData().getAttachmentName());
        }
        return;
    }
    const size_t last = _frames.size() - 1;
    // search gives the later key, and -1 picks the key last reached; e.g. keys at 0, 1, 2 and time
    // 1.5 pick key 1.
    const size_t frame = time >= _frames[last] ? last : search(_frames, time, 1) - 1;
    showAttachment(skeleton, *slot, _slotIndex, _attachmentNames[frame]);
}

// ---------------------------------------------------------------------------------------------
// Deform

DeformTimeline::DeformTimeline(int frameCount) : CurveTimeline(frameCount) {
    // One time and one vertex list per key; the segment curves come from CurveTimeline.
    _frames.setSize(frameCountOf(frameCount), 0);
    _frameVertices.setSize(frameCountOf(frameCount));
}

DeformTimeline::~DeformTimeline() {
    if (_attachment) Attachment::release(_attachment);
}

void DeformTimeline::setAttachment(VertexAttachment* attachment) {
    // Only a different attachment goes through Attachment::hold; the destructor releases the held
    // one.
    if (attachment != _attachment) Attachment::hold(_attachment, attachment);
}

int DeformTimeline::getPropertyId() {
    // Wrapping unsigned arithmetic: ids run up to 2^24, and only the low 24 bits are kept.
    const unsigned attachmentId = _attachment ? static_cast<unsigned>(_attachment->getId()) : 0;
    // e.g. attachment id 3 and slot 5 give 3 * 1024 + 5 = 3077 in the low 24 bits.
    const unsigned low = (attachmentId * 1024u + static_cast<unsigned>(_slotIndex)) & 0xFFFFFFu;
    return (TimelineType_Deform << 24) + static_cast<int>(low);
}

void DeformTimeline::setFrame(int frameIndex, float time, Vector<float>& vertices) {
    if (!validFrame(frameIndex, _frames.size())) return;
    _frames[static_cast<size_t>(frameIndex)] = time;
    _frameVertices[static_cast<size_t>(frameIndex)] = vertices;
}

void DeformTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha, MixBlend blend,
                           MixRole) {
    Slot* slot = activeSlot(skeleton, _slotIndex);
    if (!slot) return;
    auto* vertexAttachment = dynamic_cast<VertexAttachment*>(slot->getAttachment());
    // Applies only while the slot shows a vertex attachment whose deform attachment is the one
    // this timeline was keyed for.
    if (!vertexAttachment || vertexAttachment->getDeformAttachment() != _attachment) return;

    // Every key holds a full list for this attachment.
    const size_t vertexCount = _frameVertices[0].size();
    // If the attachment's deform length or any key's list length differs, nothing is written, so
    // no loop below can index past a list.
    if (vertexAttachment->getDeformLength() != vertexCount) return;
    for (const Vector<float>& vertices : _frameVertices) {
        if (vertices.size() != vertexCount) return;
    }

    Vector<float>& deform = slot->getDeform();
    // An empty deform has no earlier values to mix from, so the blend is treated as Setup.
    if (deform.isEmpty()) blend = MixBlend_Setup;
    // For weighted attachments every mix toward setup treats setup as all zeros; unweighted ones
    // mix toward the attachment's setup vertices.
    const bool weighted = !vertexAttachment->getBones().isEmpty();
    const float* setup = vertexAttachment->getVertices().buffer();

    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) {
            deform.clear();
        } else if (blend == MixBlend_First) {
            // At full alpha First also just clears, since the mix would land exactly on setup.
            if (alpha == 1) {
                deform.clear();
                return;
            }
            deform.setSize(vertexCount, 0);
            float* values = deform.buffer();
            if (!weighted) {
                for (size_t i = 0; i < vertexCount; ++i) values[i] += (setup[i] - values[i]) * alpha;
            } else {
                const float keep = 1 - alpha;
                for (size_t i = 0; i < vertexCount; ++i) values[i] *= keep;
            }
        }
        return;
    }

    deform.setSize(vertexCount, 0);
    float* values = deform.buffer();
    // prev and next are the key lists around time; at or past the last key, next stays null and
    // the last list is used unchanged.
    const size_t last = _frames.size() - 1;
    const float* prev;
    const float* next = nullptr;
    float percent = 0;
    if (time >= _frames[last]) {
        prev = _frameVertices[last].buffer();
    } else {
        const size_t frame = search(_frames, time, 1);
        prev = _frameVertices[frame - 1].buffer();
        next = _frameVertices[frame].buffer();
        percent = getCurvePercent(frame - 1, fraction(_frames, frame, 1, time));
    }
    // The keyed value of vertex value i at `time`.
    auto keyed = [prev, next, percent](size_t i) { return next ? prev[i] + (next[i] - prev[i]) * percent : prev[i]; };

    // At full alpha the keyed vertices replace the deform, except that Add adds the keyed change,
    // measured from setup when unweighted and from zero when weighted.
    if (alpha == 1) {
        if (blend == MixBlend_Add) {
            if (!weighted) {
                for (size_t i = 0; i < vertexCount; ++i) values[i] += keyed(i) - setup[i];
            } else {
                for (size_t i = 0; i < vertexCount; ++i) values[i] += keyed(i);
            }
        } else {
            for (size_t i = 0; i < vertexCount; ++i) values[i] = keyed(i);
        }
        return;
    }
    // Below full alpha, Setup mixes from setup (or zero when weighted), First and Replace mix from
    // the current deform, and Add adds alpha times the keyed change.
    switch (blend) {
        case MixBlend_Setup:
            if (!weighted) {
                for (size_t i = 0; i < vertexCount; ++i) values[i] = setup[i] + (keyed(i) - setup[i]) * alpha;
            } else {
                for (size_t i = 0; i < vertexCount; ++i) values[i] = keyed(i) * alpha;
            }
            break;
        case MixBlend_First:
        case MixBlend_Replace:
            for (size_t i = 0; i < vertexCount; ++i) values[i] += (keyed(i) - values[i]) * alpha;
            break;
        case MixBlend_Add:
            if (!weighted) {
                for (size_t i = 0; i < vertexCount; ++i) values[i] += (keyed(i) - setup[i]) * alpha;
            } else {
                for (size_t i = 0; i < vertexCount; ++i) values[i] += keyed(i) * alpha;
            }
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Events

Event::Event(float time, EventData& data)
    : _data(data),
      _time(time),
      _intValue(data.getIntValue()),
      _floatValue(data.getFloatValue()),
      _stringValue(data.getStringValue()),
      _volume(data.getVolume()),
      _balance(data.getBalance()) {}

EventTimeline::EventTimeline(int frameCount) {
    // One time and one event per key; every event slot starts null until a key is set.
    _frames.setSize(frameCountOf(frameCount), 0);
    _events.setSize(frameCountOf(frameCount), nullptr);
}

EventTimeline::~EventTimeline() {
    // Releases each stored event, matching the reference taken in setFrameOwned.
    for (Event* event : _events) Event::release(event);
}

int EventTimeline::getPropertyId() { return TimelineType_Event << 24; }

void EventTimeline::setFrame(int frameIndex, Event* event) {
    if (!event) return;
    // The stored event is a new copy with the given event's time, data and values; the passed
    // event itself is never stored.
    auto* copy = new Event(event->getTime(), event->getData());
    copy->setIntValue(event->getIntValue());
    copy->setFloatValue(event->getFloatValue());
    copy->setStringValue(event->getStringValue());
    copy->setVolume(event->getVolume());
    copy->setBalance(event->getBalance());
    // An out-of-range index deletes the copy so it does not leak.
    if (!validFrame(frameIndex, _frames.size())) {
        delete copy;
        return;
    }
    setFrameOwned(frameIndex, copy);
}

void EventTimeline::setFrameOwned(int frameIndex, Event* event) {
    const size_t i = static_cast<size_t>(frameIndex);
    Event* replaced = _events[i];
    // The new event is referenced before the old one is released, so storing the same event again
    // at its own index keeps it alive; the key's time becomes the event's time.
    event->reference();
    _frames[i] = event->getTime();
    _events[i] = event;
    Event::release(replaced);
}

namespace {
// Appends the events keyed in (lastTime, time].
void fireKeys(const Vector<float>& frames, const Vector<Event*>& events, float lastTime, float time,
              Vector<Event*>& fired) {
    const size_t frameCount = frames.size();
    // Nothing fires when lastTime is at or past the last key, or when time is before the first key
    // or NaN.
    if (lastTime >= frames[frameCount - 1] || !(time >= frames[0])) return;
    // upper_bound skips keys at or before lastTime, so a key exactly at lastTime fired on the
    // earlier call and does not fire again; the keys must be sorted by time.
    const size_t first = static_cast<size_t>(std::upper_bound(frames.begin(), frames.end(), lastTime) - frames.begin());
    // e.g. keys at 0.5, 1 and 2 with lastTime 0.5 and time 1.5 fire only the key at 1; null
    // entries are skipped.
    for (size_t i = first; i < frameCount && time >= frames[i]; ++i) {
        if (events[i]) fired.add(events[i]);
    }
}
}  // namespace

// Fires the events keyed in (lastTime, time]. When the time wrapped around (a loop), the keys
// after lastTime fire first, then those from the start up to time.
void EventTimeline::apply(Skeleton&, float lastTime, float time, Vector<Event*>* firedEvents, float, MixBlend,
                          MixRole) {
    // Without a list to append to there is nothing to fire.
    if (!firedEvents) return;
    // lastTime > time means the animation looped: the tail fires up to FLT_MAX, then lastTime -1
    // lets a key at time 0 count as after it.
    if (lastTime > time) {
        fireKeys(_frames, _events, lastTime, FLT_MAX, *firedEvents);
        lastTime = -1;
    }
    fireKeys(_frames, _events, lastTime, time, *firedEvents);
}

// ---------------------------------------------------------------------------------------------
// Draw order

DrawOrderTimeline::DrawOrderTimeline(int frameCount) {
    // One time and one slot-index list per key.
    _frames.setSize(frameCountOf(frameCount), 0);
    _drawOrders.setSize(frameCountOf(frameCount));
}

int DrawOrderTimeline::getPropertyId() { return TimelineType_DrawOrder << 24; }

void DrawOrderTimeline::setFrame(int frameIndex, float time, Vector<int>& drawOrder) {
    if (!validFrame(frameIndex, _frames.size())) return;
    _frames[static_cast<size_t>(frameIndex)] = time;
    _drawOrders[static_cast<size_t>(frameIndex)] = drawOrder;
}

namespace {
// Resets the draw order to the skeleton's slot order, resizing it to the slot count.
void setupDrawOrder(Skeleton& skeleton) {
    Vector<Slot*>& slots = skeleton.getSlots();
    Vector<Slot*>& drawOrder = skeleton.getDrawOrder();
    drawOrder.setSize(slots.size(), nullptr);
    for (size_t i = 0; i < slots.size(); ++i) drawOrder[i] = slots[i];
}
}  // namespace

void DrawOrderTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float, MixBlend blend,
                              MixRole role) {
    // A leaving animation only restores the setup draw order, and only for Setup blend; draw
    // orders are never mixed, so alpha is ignored.
    if (role == MixRole_Leaving) {
        if (blend == MixBlend_Setup) setupDrawOrder(skeleton);
        return;
    }
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup || blend == MixBlend_First) setupDrawOrder(skeleton);
        return;
    }
    const size_t last = _frames.size() - 1;
    const size_t frame = time >= _frames[last] ? last : search(_frames, time, 1) - 1;
    Vector<int>& order = _drawOrders[frame];
    // An empty order for a key stands for the setup draw order.
    if (order.isEmpty()) {
        setupDrawOrder(skeleton);
        return;
    }
    Vector<Slot*>& slots = skeleton.getSlots();
    // An order of the wrong length, or with any index outside the slots, is ignored and leaves the
    // current draw order.
    if (order.size() != slots.size()) return;
    for (int index : order) {
        if (!validIndex(index, slots.size())) return;
    }
    Vector<Slot*>& drawOrder = skeleton.getDrawOrder();
    drawOrder.setSize(slots.size(), nullptr);
    // Position i draws slot order[i]; e.g. order {2, 0, 1} draws slot 2 first, then slot 0, then
    // slot 1.
    for (size_t i = 0; i < order.size(); ++i) drawOrder[i] = slots[static_cast<size_t>(order[i])];
}

// ---------------------------------------------------------------------------------------------
// Constraint timelines

IkConstraintTimeline::IkConstraintTimeline(int frameCount) : CurveTimeline(frameCount) {
    // Entries floats per key: the time, mix, softness, bend direction, compress and stretch.
    _frames.setSize(frameCountOf(frameCount) * Entries, 0);
}

int IkConstraintTimeline::getPropertyId() { return (TimelineType_IkConstraint << 24) + _ikConstraintIndex; }

void IkConstraintTimeline::setFrame(int frameIndex, float time, float mix, float softness, int bendDirection,
                                    bool compress, bool stretch) {
    if (!validFrame(frameIndex, _frames.size() / Entries)) return;
    const size_t i = static_cast<size_t>(frameIndex) * Entries;
    _frames[i] = time;
    _frames[i + Mix] = mix;
    _frames[i + Softness] = softness;
    // Flags are stored as floats: bend direction as -1 or 1, compress and stretch as 0 or 1, and
    // read back by sign or non-zero.
    _frames[i + BendDirection] = bendDirection < 0 ? -1.0f : 1.0f;
    _frames[i + Compress] = compress ? 1.0f : 0.0f;
    _frames[i + Stretch] = stretch ? 1.0f : 0.0f;
}

void IkConstraintTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                                 MixBlend blend, MixRole role) {
    IkConstraint* constraint = activeConstraint(skeleton.getIkConstraints(), _ikConstraintIndex);
    if (!constraint) return;
    IkConstraintData& data = constraint->getData();
    auto setupFlags = [&] {
        constraint->setBendDirection(data.getBendDirection());
        constraint->setCompress(data.getCompress());
        constraint->setStretch(data.getStretch());
    };
    // Before the first key, Setup restores mix, softness and flags from the data, and First moves
    // mix and softness toward them while setting the setup flags.
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) {
            constraint->setMix(data.getMix());
            constraint->setSoftness(data.getSoftness());
            setupFlags();
        } else if (blend == MixBlend_First) {
            constraint->setMix(constraint->getMix() + (data.getMix() - constraint->getMix()) * alpha);
            constraint->setSoftness(constraint->getSoftness() + (data.getSoftness() - constraint->getSoftness()) * alpha);
            setupFlags();
        }
        return;
    }

    // Mix and softness tween; bend direction, compress and stretch step with the key before.
    float values[2];
    // flagsAt is the key whose flags apply: the last key at or past its time, otherwise the key
    // before time.
    const size_t flagsAt = keyedValues(_frames, Entries, time, values, 2);
    const float mix = values[0], softness = values[1];
    auto keyedFlags = [&] {
        constraint->setBendDirection(_frames[flagsAt + BendDirection] < 0 ? -1 : 1);
        constraint->setCompress(_frames[flagsAt + Compress] != 0);
        constraint->setStretch(_frames[flagsAt + Stretch] != 0);
    };
    if (blend == MixBlend_Setup) {
        constraint->setMix(data.getMix() + (mix - data.getMix()) * alpha);
        constraint->setSoftness(data.getSoftness() + (softness - data.getSoftness()) * alpha);
        // With Setup blend a leaving animation puts the setup flags back, and an entering one
        // takes the keyed flags.
        if (role == MixRole_Leaving) {
            setupFlags();
        } else {
            keyedFlags();
        }
    } else {
        constraint->setMix(constraint->getMix() + (mix - constraint->getMix()) * alpha);
        constraint->setSoftness(constraint->getSoftness() + (softness - constraint->getSoftness()) * alpha);
        // For other blends only an entering animation sets flags; a leaving one keeps the flags it
        // finds.
        if (role == MixRole_Entering) keyedFlags();
    }
}

TransformConstraintTimeline::TransformConstraintTimeline(int frameCount) : CurveTimeline(frameCount) {
    // Entries floats per key: the time, then the rotate, translate, scale and shear mixes.
    _frames.setSize(frameCountOf(frameCount) * Entries, 0);
}

int TransformConstraintTimeline::getPropertyId() {
    return (TimelineType_TransformConstraint << 24) + _transformConstraintIndex;
}

void TransformConstraintTimeline::setFrame(int frameIndex, float time, float rotateMix, float translateMix,
                                           float scaleMix, float shearMix) {
    if (!validFrame(frameIndex, _frames.size() / Entries)) return;
    const size_t i = static_cast<size_t>(frameIndex) * Entries;
    _frames[i] = time;
    _frames[i + Rotate] = rotateMix;
    _frames[i + Translate] = translateMix;
    _frames[i + Scale] = scaleMix;
    _frames[i + Shear] = shearMix;
}

void TransformConstraintTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                                        MixBlend blend, MixRole) {
    TransformConstraint* constraint = activeConstraint(skeleton.getTransformConstraints(), _transformConstraintIndex);
    if (!constraint) return;
    TransformConstraintData& data = constraint->getData();
    // Before the first key, Setup restores all four mixes from the data and First moves each
    // toward it by alpha.
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) {
            constraint->setRotateMix(data.getRotateMix());
            constraint->setTranslateMix(data.getTranslateMix());
            constraint->setScaleMix(data.getScaleMix());
            constraint->setShearMix(data.getShearMix());
        } else if (blend == MixBlend_First) {
            constraint->setRotateMix(constraint->getRotateMix() + (data.getRotateMix() - constraint->getRotateMix()) * alpha);
            constraint->setTranslateMix(constraint->getTranslateMix() +
                                        (data.getTranslateMix() - constraint->getTranslateMix()) * alpha);
            constraint->setScaleMix(constraint->getScaleMix() + (data.getScaleMix() - constraint->getScaleMix()) * alpha);
            constraint->setShearMix(constraint->getShearMix() + (data.getShearMix() - constraint->getShearMix()) * alpha);
        }
        return;
    }
    float v[4];
    keyedValues(_frames, Entries, time, v, 4);
    const float rotate = v[0], translate = v[1], scale = v[2], shear = v[3];
    // Setup mixes from the data values, while every other blend mixes from the constraint's
    // current values.
    if (blend == MixBlend_Setup) {
        constraint->setRotateMix(data.getRotateMix() + (rotate - data.getRotateMix()) * alpha);
        constraint->setTranslateMix(data.getTranslateMix() + (translate - data.getTranslateMix()) * alpha);
        constraint->setScaleMix(data.getScaleMix() + (scale - data.getScaleMix()) * alpha);
        constraint->setShearMix(data.getShearMix() + (shear - data.getShearMix()) * alpha);
    } else {
        constraint->setRotateMix(constraint->getRotateMix() + (rotate - constraint->getRotateMix()) * alpha);
        constraint->setTranslateMix(constraint->getTranslateMix() + (translate - constraint->getTranslateMix()) * alpha);
        constraint->setScaleMix(constraint->getScaleMix() + (scale - constraint->getScaleMix()) * alpha);
        constraint->setShearMix(constraint->getShearMix() + (shear - constraint->getShearMix()) * alpha);
    }
}

PathConstraintPositionTimeline::PathConstraintPositionTimeline(int frameCount) : CurveTimeline(frameCount) {
    // Entries floats per key: the time and one value; the spacing timeline reuses this layout.
    _frames.setSize(frameCountOf(frameCount) * Entries, 0);
}

int PathConstraintPositionTimeline::getPropertyId() {
    return (TimelineType_PathConstraintPosition << 24) + _pathConstraintIndex;
}

void PathConstraintPositionTimeline::setFrame(int frameIndex, float time, float value) {
    if (!validFrame(frameIndex, _frames.size() / Entries)) return;
    const size_t i = static_cast<size_t>(frameIndex) * Entries;
    _frames[i] = time;
    _frames[i + Value] = value;
}

// Callers check time >= first key before this, as keyedValues requires.
float PathConstraintPositionTimeline::valueAt(float time) {
    float value;
    keyedValues(_frames, Entries, time, &value, 1);
    return value;
}

void PathConstraintPositionTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                                           MixBlend blend, MixRole) {
    PathConstraint* constraint = activeConstraint(skeleton.getPathConstraints(), _pathConstraintIndex);
    if (!constraint) return;
    const float setup = constraint->getData().getPosition();
    // Before the first key, Setup restores the data's position and First moves toward it by alpha.
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) {
            constraint->setPosition(setup);
        } else if (blend == MixBlend_First) {
            constraint->setPosition(constraint->getPosition() + (setup - constraint->getPosition()) * alpha);
        }
        return;
    }
    const float position = valueAt(time);
    // Setup mixes from the data's position and other blends from the current one; e.g. setup 0,
    // key 10 and alpha 0.25 give 2.5.
    if (blend == MixBlend_Setup) {
        constraint->setPosition(setup + (position - setup) * alpha);
    } else {
        constraint->setPosition(constraint->getPosition() + (position - constraint->getPosition()) * alpha);
    }
}

// Shares the position timeline's keys and valueAt; only the target property and id differ.
PathConstraintSpacingTimeline::PathConstraintSpacingTimeline(int frameCount)
    : PathConstraintPositionTimeline(frameCount) {}

int PathConstraintSpacingTimeline::getPropertyId() {
    return (TimelineType_PathConstraintSpacing << 24) + _pathConstraintIndex;
}

void PathConstraintSpacingTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                                          MixBlend blend, MixRole) {
    PathConstraint* constraint = activeConstraint(skeleton.getPathConstraints(), _pathConstraintIndex);
    if (!constraint) return;
    const float setup = constraint->getData().getSpacing();
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) {
            constraint->setSpacing(setup);
        } else if (blend == MixBlend_First) {
            constraint->setSpacing(constraint->getSpacing() + (setup - constraint->getSpacing()) * alpha);
        }
        return;
    }
    const float spacing = valueAt(time);
    if (blend == MixBlend_Setup) {
        constraint->setSpacing(setup + (spacing - setup) * alpha);
    } else {
        constraint->setSpacing(constraint->getSpacing() + (spacing - constraint->getSpacing()) * alpha);
    }
}

PathConstraintMixTimeline::PathConstraintMixTimeline(int frameCount) : CurveTimeline(frameCount) {
    // Entries floats per key: the time, then the rotate and translate mixes.
    _frames.setSize(frameCountOf(frameCount) * Entries, 0);
}

int PathConstraintMixTimeline::getPropertyId() { return (TimelineType_PathConstraintMix << 24) + _pathConstraintIndex; }

void PathConstraintMixTimeline::setFrame(int frameIndex, float time, float rotateMix, float translateMix) {
    if (!validFrame(frameIndex, _frames.size() / Entries)) return;
    const size_t i = static_cast<size_t>(frameIndex) * Entries;
    _frames[i] = time;
    _frames[i + Rotate] = rotateMix;
    _frames[i + Translate] = translateMix;
}

void PathConstraintMixTimeline::apply(Skeleton& skeleton, float, float time, Vector<Event*>*, float alpha,
                                      MixBlend blend, MixRole) {
    PathConstraint* constraint = activeConstraint(skeleton.getPathConstraints(), _pathConstraintIndex);
    if (!constraint) return;
    PathConstraintData& data = constraint->getData();
    // Before the first key, Setup restores both mixes from the data and First moves each toward it
    // by alpha.
    if (!(time >= _frames[0])) {
        if (blend == MixBlend_Setup) {
            constraint->setRotateMix(data.getRotateMix());
            constraint->setTranslateMix(data.getTranslateMix());
        } else if (blend == MixBlend_First) {
            constraint->setRotateMix(constraint->getRotateMix() + (data.getRotateMix() - constraint->getRotateMix()) * alpha);
            constraint->setTranslateMix(constraint->getTranslateMix() +
                                        (data.getTranslateMix() - constraint->getTranslateMix()) * alpha);
        }
        return;
    }
    float v[2];
    keyedValues(_frames, Entries, time, v, 2);
    const float rotate = v[0], translate = v[1];
    // Setup mixes from the data values and other blends from the constraint's current values.
    if (blend == MixBlend_Setup) {
        constraint->setRotateMix(data.getRotateMix() + (rotate - data.getRotateMix()) * alpha);
        constraint->setTranslateMix(data.getTranslateMix() + (translate - data.getTranslateMix()) * alpha);
    } else {
        constraint->setRotateMix(constraint->getRotateMix() + (rotate - constraint->getRotateMix()) * alpha);
        constraint->setTranslateMix(constraint->getTranslateMix() + (translate - constraint->getTranslateMix()) * alpha);
    }
}

// ---------------------------------------------------------------------------------------------
// Animation

Animation::Animation(const String& name, const Vector<Timeline*>& timelines, float duration)
    : _name(name), _timelines(timelines), _duration(duration) {
    // Each timeline contributes one id, sorted so hasTimeline can binary-search them; ids are
    // computed once here.
    for (Timeline* timeline : _timelines) _propertyIds.add(timeline->getPropertyId());
    std::sort(_propertyIds.begin(), _propertyIds.end());
}

Animation::~Animation() {
    // The animation deletes every timeline it holds, so a timeline must not be deleted elsewhere
    // or shared between animations.
    for (Timeline* timeline : _timelines) delete timeline;
}

bool Animation::hasTimeline(int id) { return std::binary_search(_propertyIds.begin(), _propertyIds.end(), id); }

void Animation::apply(Skeleton& skeleton, float lastTime, float time, bool loop, Vector<Event*>* events, float alpha,
                      MixBlend blend, MixRole role) {
    // Looping wraps both times by the duration, and a zero duration skips the wrap so fmod never
    // divides by zero; e.g. duration 2, lastTime 3.9 and time 4.1 become 1.9 and 0.1, so event
    // timelines see the loop.
    if (loop && _duration != 0) {
        time = std::fmod(time, _duration);
        if (lastTime > 0) lastTime = std::fmod(lastTime, _duration);
    }
    // Every timeline is applied in stored order with the same arguments; later timelines see what
    // earlier ones wrote.
    for (Timeline* timeline : _timelines) timeline->apply(skeleton, lastTime, time, events, alpha, blend, role);
}

}  // namespace spine
