#pragma once

// Animations: named lists of timelines. A timeline keys one property (a bone's rotation, a slot's
// colour, a constraint's mix ...) over time and poses it for a given time, blended with the
// current pose as the mix blend says.

#include <cstddef>

#include "engine/skeletal/spine-runtime/Extension.h"
#include "engine/skeletal/spine-runtime/SpineString.h"
#include "engine/skeletal/spine-runtime/Vector.h"

namespace spine {

class EventData;
class Skeleton;
class VertexAttachment;

// How a timeline's value combines with the current pose.
enum MixBlend {
    // From the setup value to the key value; before the first key the setup value is set.
    MixBlend_Setup = 0,
    // From the current value to the key value; before the first key toward the setup value.
    MixBlend_First,
    // From the current value to the key value; nothing changes before the first key.
    MixBlend_Replace,
    // The key value is added to the current value.
    MixBlend_Add
};

// Whether the animation is the one entering a mix or the one leaving it (attachment and draw
// order keys are not applied by the one leaving toward the setup pose).
enum MixRole { MixRole_Entering = 0, MixRole_Leaving };

enum TimelineType {
    TimelineType_Rotate = 0,
    TimelineType_Translate,
    TimelineType_Scale,
    TimelineType_Shear,
    TimelineType_Attachment,
    TimelineType_Color,
    TimelineType_Deform,
    TimelineType_Event,
    TimelineType_DrawOrder,
    TimelineType_IkConstraint,
    TimelineType_TransformConstraint,
    TimelineType_PathConstraintPosition,
    TimelineType_PathConstraintSpacing,
    TimelineType_PathConstraintMix,
    TimelineType_TwoColor
};

// A fired event key: setup values from its EventData, overridden per key. Events are shared: an
// event timeline holds each of its keys' events, and an animation state each event it has queued
// for its listeners until it has delivered it, so that a key replaced meanwhile reaches them whole;
// the last to let go deletes it.
class Event : public ExtensionAllocated {
public:
    Event(float time, EventData& data);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void reference() { ++_refCount; }
    // Drops a reference; the last one deletes the event.
    static void release(Event* event) {
        if (event && --event->_refCount <= 0) delete event;
    }

    EventData& getData() { return _data; }
    float getTime() const { return _time; }
    int getIntValue() const { return _intValue; }
    void setIntValue(int v) { _intValue = v; }
    float getFloatValue() const { return _floatValue; }
    void setFloatValue(float v) { _floatValue = v; }
    const String& getStringValue() const { return _stringValue; }
    void setStringValue(const String& v) { _stringValue = v; }
    float getVolume() const { return _volume; }
    void setVolume(float v) { _volume = v; }
    float getBalance() const { return _balance; }
    void setBalance(float v) { _balance = v; }

private:
    EventData& _data;
    float _time;
    int _intValue;
    float _floatValue;
    String _stringValue;
    float _volume;
    float _balance;
    int _refCount = 0;
};

class Timeline : public ExtensionAllocated {
public:
    // Poses the skeleton for `time`. lastTime is the time of the previous application (events
    // fire for keys in (lastTime, time]); fired events are appended to `events` when given.
    // Indices that do not fit the skeleton make the timeline do nothing.
    virtual void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
                       MixBlend blend, MixRole role) = 0;
    // Identifies the property the timeline keys: the type and the bone, slot, constraint or
    // attachment index.
    virtual int getPropertyId() = 0;
    virtual TimelineType getType() const = 0;

    // The index (a multiple of step) of the first key after `time`, for a time at or after the
    // first key and before the last.
    static size_t binarySearch(const Vector<float>& frames, float time, size_t step) {
        size_t lo = 1, hi = frames.size() / step - 1;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (frames[mid * step] > time) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return lo * step;
    }
};

// A timeline whose values are interpolated between keys: linearly, stepped or along a Bezier
// curve from (0, 0) to (1, 1) set per key.
class CurveTimeline : public Timeline {
public:
    enum { Linear = 0, Stepped = 1, Bezier = 2 };

    explicit CurveTimeline(int frameCount);

    size_t getFrameCount() const { return _curveCount + 1; }
    // The curves run from each key to the next: frameIndex is below getFrameCount() - 1. The
    // setters refuse (log) any other index; the getters read a linear curve there.
    void setLinear(size_t frameIndex);
    void setStepped(size_t frameIndex);
    // The curve from key frameIndex to the next: handles (cx1, cy1) and (cx2, cy2).
    void setCurve(size_t frameIndex, float cx1, float cy1, float cx2, float cy2);
    // The value fraction for a time fraction (0..1) between key frameIndex and the next.
    float getCurvePercent(size_t frameIndex, float percent) {
        if (frameIndex < _curveCount && _curves[frameIndex * BezierSize] == Linear)
            return percent < 0 ? 0 : (percent > 1 ? 1 : percent);
        return curvePercent(frameIndex, percent);
    }
    int getCurveType(size_t frameIndex);

protected:
    // Where the curve of key frameIndex starts in _curves; false (and a log line naming the
    // operation, when given) for an index that has no curve.
    bool curveStart(size_t frameIndex, size_t* start, const char* refusedOperation = nullptr) const;
    float curvePercent(size_t frameIndex, float percent);
    // Writes the first `count` values of the keys (those after each key's time) at `time` (at or
    // after the first key), interpolated along the curve; returns the index of the key before.
    size_t keyedValues(const Vector<float>& frames, size_t entries, float time, float* values, size_t count);

    // Per segment: the type, then 9 (x, y) points of the Bezier at 10 even steps of its parameter.
    static constexpr size_t BezierSize = 19;
    Vector<float> _curves;
    // A curve from each key but the last, as the keys were made: the count the indices are checked against.
    size_t _curveCount;
};

class RotateTimeline final : public CurveTimeline {
public:
    enum { Entries = 2, Rotation = 1 };

    explicit RotateTimeline(int frameCount);

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_Rotate; }

    // Key frameIndex: time in seconds and angle in degrees, relative to the setup rotation.
    void setFrame(int frameIndex, float time, float degrees);
    int getBoneIndex() const { return _boneIndex; }
    void setBoneIndex(int v) { _boneIndex = v; }
    Vector<float>& getFrames() { return _frames; }

private:
    int _boneIndex = 0;
    Vector<float> _frames;
};

// Keys x and y: added to the setup position.
class TranslateTimeline : public CurveTimeline {
public:
    enum { Entries = 3, X = 1, Y = 2 };

    explicit TranslateTimeline(int frameCount);

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_Translate; }

    void setFrame(int frameIndex, float time, float x, float y);
    int getBoneIndex() const { return _boneIndex; }
    void setBoneIndex(int v) { _boneIndex = v; }
    Vector<float>& getFrames() { return _frames; }

protected:
    // The key values at `time` (time at or after the first key).
    void valuesAt(float time, float& x, float& y);
    // New values of the two keyed bone values (x, y in: the current ones) for offset keys.
    bool offsetsAt(float time, float alpha, MixBlend blend, float setupX, float setupY, float& x, float& y);

    int _boneIndex = 0;
    Vector<float> _frames;
};

// Keys x and y: multiply the setup scale.
class ScaleTimeline final : public TranslateTimeline {
public:
    explicit ScaleTimeline(int frameCount);
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_Scale; }
};

// Keys x and y: added to the setup shear.
class ShearTimeline final : public TranslateTimeline {
public:
    explicit ShearTimeline(int frameCount);
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_Shear; }
};

class ColorTimeline final : public CurveTimeline {
public:
    enum { Entries = 5, R = 1, G = 2, B = 3, A = 4 };

    explicit ColorTimeline(int frameCount);

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_Color; }

    void setFrame(int frameIndex, float time, float r, float g, float b, float a);
    int getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(int v) { _slotIndex = v; }
    Vector<float>& getFrames() { return _frames; }

private:
    int _slotIndex = 0;
    Vector<float> _frames;
};

// Light (RGBA) and dark (RGB) colours of two-colour tinting.
class TwoColorTimeline final : public CurveTimeline {
public:
    enum {
        Entries = 8,
        R = 1,
        G = 2,
        B = 3,
        A = 4,
        R2 = 5,
        G2 = 6,
        B2 = 7
    };

    explicit TwoColorTimeline(int frameCount);

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_TwoColor; }

    void setFrame(int frameIndex, float time, float r, float g, float b, float a, float r2, float g2, float b2);
    int getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(int v) { _slotIndex = v; }
    Vector<float>& getFrames() { return _frames; }

private:
    int _slotIndex = 0;
    Vector<float> _frames;
};

// Which attachment a slot shows; an empty name shows none. Not interpolated.
class AttachmentTimeline final : public Timeline {
public:
    explicit AttachmentTimeline(int frameCount);

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_Attachment; }

    void setFrame(int frameIndex, float time, const String& attachmentName);
    size_t getFrameCount() const { return _frames.size(); }
    int getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(int v) { _slotIndex = v; }
    Vector<float>& getFrames() { return _frames; }
    Vector<String>& getAttachmentNames() { return _attachmentNames; }

private:
    int _slotIndex = 0;
    Vector<float> _frames;
    Vector<String> _attachmentNames;
};

// Vertex offsets of a vertex attachment. Keys hold whole vertex lists: for plain vertices the
// deformed positions, for weighted vertices the offsets of each bind position.
class DeformTimeline final : public CurveTimeline {
public:
    explicit DeformTimeline(int frameCount);
    ~DeformTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_Deform; }

    void setFrame(int frameIndex, float time, Vector<float>& vertices);
    int getSlotIndex() const { return _slotIndex; }
    void setSlotIndex(int v) { _slotIndex = v; }
    // The attachment whose deform keys these are, held while named.
    VertexAttachment* getAttachment() { return _attachment; }
    void setAttachment(VertexAttachment* v);
    Vector<float>& getFrames() { return _frames; }
    Vector<Vector<float>>& getVertices() { return _frameVertices; }

private:
    int _slotIndex = 0;
    VertexAttachment* _attachment = nullptr;
    Vector<float> _frames;
    Vector<Vector<float>> _frameVertices;
};

// Fires events; owns its Event objects.
class EventTimeline final : public Timeline {
public:
    explicit EventTimeline(int frameCount);
    ~EventTimeline() override;

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_Event; }

    // Keys a copy of the event at the event's time.
    void setFrame(int frameIndex, Event* event);
    // Keys the event itself, holding it (used by the readers); the event replaced is let go.
    void setFrameOwned(int frameIndex, Event* event);
    size_t getFrameCount() const { return _frames.size(); }
    Vector<float>& getFrames() { return _frames; }
    Vector<Event*>& getEvents() { return _events; }

private:
    Vector<float> _frames;
    Vector<Event*> _events;
};

// Per key, the draw order as setup slot indices (drawOrder[i] = the slot drawn at position i);
// an empty list means the setup order.
class DrawOrderTimeline final : public Timeline {
public:
    explicit DrawOrderTimeline(int frameCount);

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_DrawOrder; }

    void setFrame(int frameIndex, float time, Vector<int>& drawOrder);
    size_t getFrameCount() const { return _frames.size(); }
    Vector<float>& getFrames() { return _frames; }
    Vector<Vector<int>>& getDrawOrders() { return _drawOrders; }

private:
    Vector<float> _frames;
    Vector<Vector<int>> _drawOrders;
};

class IkConstraintTimeline final : public CurveTimeline {
public:
    enum {
        Entries = 6,
        Mix = 1,
        Softness = 2,
        BendDirection = 3,
        Compress = 4,
        Stretch = 5
    };

    explicit IkConstraintTimeline(int frameCount);

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_IkConstraint; }

    void setFrame(int frameIndex, float time, float mix, float softness, int bendDirection, bool compress,
                  bool stretch);
    int getIkConstraintIndex() const { return _ikConstraintIndex; }
    void setIkConstraintIndex(int v) { _ikConstraintIndex = v; }
    Vector<float>& getFrames() { return _frames; }

private:
    int _ikConstraintIndex = 0;
    Vector<float> _frames;
};

class TransformConstraintTimeline final : public CurveTimeline {
public:
    enum {
        Entries = 5,
        Rotate = 1,
        Translate = 2,
        Scale = 3,
        Shear = 4
    };

    explicit TransformConstraintTimeline(int frameCount);

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_TransformConstraint; }

    void setFrame(int frameIndex, float time, float rotateMix, float translateMix, float scaleMix, float shearMix);
    int getTransformConstraintIndex() const { return _transformConstraintIndex; }
    void setTransformConstraintIndex(int v) { _transformConstraintIndex = v; }
    Vector<float>& getFrames() { return _frames; }

private:
    int _transformConstraintIndex = 0;
    Vector<float> _frames;
};

class PathConstraintPositionTimeline : public CurveTimeline {
public:
    enum { Entries = 2, Value = 1 };

    explicit PathConstraintPositionTimeline(int frameCount);

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_PathConstraintPosition; }

    void setFrame(int frameIndex, float time, float value);
    int getPathConstraintIndex() const { return _pathConstraintIndex; }
    void setPathConstraintIndex(int v) { _pathConstraintIndex = v; }
    Vector<float>& getFrames() { return _frames; }

protected:
    // The keyed value at `time` (at or after the first key).
    float valueAt(float time);

    int _pathConstraintIndex = 0;
    Vector<float> _frames;
};

class PathConstraintSpacingTimeline final : public PathConstraintPositionTimeline {
public:
    explicit PathConstraintSpacingTimeline(int frameCount);
    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_PathConstraintSpacing; }
};

class PathConstraintMixTimeline final : public CurveTimeline {
public:
    enum { Entries = 3, Rotate = 1, Translate = 2 };

    explicit PathConstraintMixTimeline(int frameCount);

    void apply(Skeleton& skeleton, float lastTime, float time, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role) override;
    int getPropertyId() override;
    TimelineType getType() const override { return TimelineType_PathConstraintMix; }

    void setFrame(int frameIndex, float time, float rotateMix, float translateMix);
    int getPathConstraintIndex() const { return _pathConstraintIndex; }
    void setPathConstraintIndex(int v) { _pathConstraintIndex = v; }
    Vector<float>& getFrames() { return _frames; }

private:
    int _pathConstraintIndex = 0;
    Vector<float> _frames;
};

class Animation : public ExtensionAllocated {
public:
    // Takes ownership of the timelines.
    Animation(const String& name, const Vector<Timeline*>& timelines, float duration);
    ~Animation() override;

    // Whether a timeline of the animation keys the property.
    bool hasTimeline(int id);
    // Applies every timeline. When looping, times wrap at the duration.
    void apply(Skeleton& skeleton, float lastTime, float time, bool loop, Vector<Event*>* events, float alpha,
               MixBlend blend, MixRole role);

    const String& getName() const { return _name; }
    Vector<Timeline*>& getTimelines() { return _timelines; }
    float getDuration() const { return _duration; }
    void setDuration(float v) { _duration = v; }

private:
    String _name;
    Vector<Timeline*> _timelines;
    Vector<int> _propertyIds;  // sorted
    float _duration;
};

}  // namespace spine
