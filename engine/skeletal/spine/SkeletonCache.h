#pragma once

// Spine animations baked into per-frame geometry, so that many players show the same animation
// without running the runtime each frame. A cache is an animation that never registers with the
// middleware manager and never draws: players ask it to bake an animation up to the frame they need
// and copy the baked frames themselves. The manager keeps one shared cache per skeleton-data uuid.

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/Mat4.h"
#include "engine/renderer/MiddlewareBuffer.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/skeletal/spine/SkeletonAnimation.h"

namespace spine {

class SkeletonCache : public SkeletonAnimation {
public:
    // One frame of baking (1/60 s) and the longest time baked per animation.
    static constexpr float kFrameTime = 0.016666668f;
    static constexpr float kMaxBakedTime = 120.0f;

    // A bone's world transform: identity but for a, c, b, d, world x and world y (see boneMatrix).
    using BoneTransform = engine::Mat4;
    // Light and dark colour (0..255, dark alpha 0) of the vertex floats up to `vertexFloatOffset`.
    struct ColorSpan {
        float light[4];
        float dark[4];
        int32_t vertexFloatOffset = 0;
    };
    struct Segment {
        Segment() = default;
        ~Segment() { setTexture(nullptr); }
        Segment(const Segment&) = delete;
        Segment& operator=(const Segment&) = delete;
        void setTexture(engine::middleware::Texture2D* texture);
        engine::middleware::Texture2D* getTexture() const { return _texture; }

        int32_t indexCount = 0;
        int32_t vertexFloatCount = 0;
        int32_t blendMode = 0;

    private:
        engine::middleware::Texture2D* _texture = nullptr;  // held
    };
    // Bone transforms (one per bone), colour spans, segments, indices relative to each segment's
    // first vertex, and 24-byte vertices in skeleton space.
    struct Frame {
        std::vector<BoneTransform> bones;
        std::vector<ColorSpan> colorSpans;
        std::vector<Segment*> segments;  // owned
        engine::middleware::IOBuffer indexBuffer;
        engine::middleware::IOBuffer vertexBuffer;
        Frame() = default;
        ~Frame();
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;
    };
    struct AnimationFrames {
        std::string animationName;
        bool complete = false;
        float bakedTime = 0;
        std::vector<Frame*> frames;  // owned; frame i shows the pose after i + 1 steps
        ~AnimationFrames() { clear(); }
        void clear();
        Frame* getFrame(int index) const {
            return index >= 0 && static_cast<size_t>(index) < frames.size() ? frames[static_cast<size_t>(index)] : nullptr;
        }
        size_t getFrameCount() const { return frames.size(); }
    };

    SkeletonCache();
    ~SkeletonCache() override;

    void beginSchedule() override {}
    void stopSchedule() override {}
    void render(float) override {}
    // Advances the state by dt exactly (no pause, time scale or global time scale).
    void update(float dt) override;
    void dispatchAnimationStateEvent(TrackEntry* entry, EventType type, Event* event) override;

    // The record of the animation (made on first use); null for an unknown animation or without a
    // skeleton.
    AnimationFrames* buildAnimationData(const std::string& animationName);
    // Bakes the animation up to frame `toFrameIndex` (-1: to its end or the time limit). An animation
    // baked before and not finished is finished first.
    void updateToFrame(const std::string& animationName, int toFrameIndex = -1);
    // Discards the baked frames of every animation, or of one.
    void updateAllAnimations();
    void updateAnimation(const std::string& animationName);

private:
    void bakeFrame(AnimationFrames* record);

    std::string _currentAnimationName;
    std::map<std::string, AnimationFrames*> _animationMap;
    bool _loggedMissingTexture = false;
};

class SkeletonCacheMgr {
public:
    static SkeletonCacheMgr* getInstance();
    // The manager is forgotten, then its caches let go. Letting a cache go may give back the last use
    // of its skeleton data and so run the scripts' destroy callback; whatever it asks of the managers
    // (a new one, destroying or removing again) finds them consistent.
    static void destroyInstance();

    // The shared cache of the uuid, made (and kept) on first use; null for an unregistered uuid.
    SkeletonCache* buildSkeletonCache(const std::string& uuid);
    // The entry is erased before the cache is released (see destroyInstance).
    void removeSkeletonCache(const std::string& uuid);
    size_t size() const { return _caches.size(); }

private:
    SkeletonCacheMgr() = default;
    ~SkeletonCacheMgr();

    std::unordered_map<std::string, SkeletonCache*> _caches;  // each held
};

}  // namespace spine
