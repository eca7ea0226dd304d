#pragma once

// Baked animations of one armature. Each frame of an animation, at a fixed step of 1/60 s, is kept
// as render-ready data: vertices (armature space, slot colours applied) and indices, the segments of
// consecutive slots sharing a texture and blend mode, the colour spans of consecutive vertices
// sharing a colour, and the bones' matrices (for nodes attached to bones). A cached display plays an
// animation by copying its frames instead of running the skeleton.
//
// Baking is lazy: a display asks for frames up to the one it shows, and only that far is the
// armature advanced. At most one animation of a cache is partly baked: switching to another first
// bakes the current one to its end.
//
// ArmatureCacheMgr shares one cache per armature key between the displays that ask for a shared one.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/foundation/Mat4.h"
#include "engine/foundation/Ref.h"
#include "engine/renderer/MiddlewareBuffer.h"

namespace engine {
namespace middleware {
class Texture2D;
}
}  // namespace engine

namespace dragonBones {

class Armature;
class EngineArmatureDisplay;

class ArmatureCache : public engine::Ref {
public:
    static constexpr float kFrameTime = 1.0f / 60.0f;
    static constexpr float kMaxBakeTime = 120.0f;

    // A bone's global transform as a matrix of the engine (see boneMatrixOf).
    using BoneTransform = engine::Mat4;
    // Consecutive vertices sharing one colour (r, g, b, a in 0..255) up to a vertex float offset
    // (exclusive) from the start of the frame's vertex data.
    struct ColorSpan {
        engine::Color4F color;
        int32_t vertexFloatOffset = 0;
    };
    // Consecutive slots drawn with one texture and blend mode. Indices within a segment are relative
    // to its first vertex.
    struct Segment {
        Segment() = default;
        Segment(Segment&& other) noexcept;
        Segment& operator=(Segment&& other) noexcept;
        ~Segment();
        void setTexture(engine::middleware::Texture2D* value);  // one reference held

        int32_t blendMode = 0;
        int64_t indexCount = 0;
        int64_t vertexFloatCount = 0;
        engine::middleware::Texture2D* texture = nullptr;
    };
    struct Frame {
        Frame() = default;
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;

        std::vector<BoneTransform> bones;  // root armature's bones, then each child armature's
        std::vector<ColorSpan> colorSpans;
        std::vector<Segment> segments;
        engine::middleware::IOBuffer indices;   // uint16
        engine::middleware::IOBuffer vertices;  // 20-byte vertices
    };
    struct AnimationFrames {
        std::string name;
        bool complete = false;
        float totalTime = 0.0f;
        std::vector<std::unique_ptr<Frame>> frames;

        std::size_t getFrameCount() const { return frames.size(); }
        // Frame index, or null when it is not baked (negative included).
        Frame* getFrame(int64_t index) const {
            return index >= 0 && static_cast<uint64_t>(index) < frames.size() ? frames[index].get() : nullptr;
        }
        void clear() {
            frames.clear();
            complete = false;
            totalTime = 0.0f;
        }
    };

    // Builds the armature through the factory (null display when the build fails: the cache then
    // bakes nothing).
    ArmatureCache(const std::string& armatureName, const std::string& armatureKey, const std::string& atlasUUID);
    // Disposes the armature and releases the display.
    ~ArmatureCache() override;
    ArmatureCache(const ArmatureCache&) = delete;
    ArmatureCache& operator=(const ArmatureCache&) = delete;

    EngineArmatureDisplay* getArmatureDisplay() const { return _armatureDisplay; }
    Armature* getArmature() const;

    // The record of animation name (empty, made now, when the armature has that animation), or null.
    AnimationFrames* buildAnimationData(const std::string& name);
    AnimationFrames* getAnimationData(const std::string& name) const;
    // Bakes name until it is complete, or 120 s are baked, or (toFrameIndex >= 0) frame toFrameIndex
    // exists.
    void updateToFrame(const std::string& name, int64_t toFrameIndex = -1);
    // Records go back to empty (baked again at their next use): after skins or displays changed.
    void updateAnimation(const std::string& name);
    void updateAllAnimations();

private:
    void renderAnimationFrame(AnimationFrames* record);
    void traverseArmature(Armature* armature, float parentOpacity);
    void closeSegment();

    Frame* _frame = nullptr;  // the frame being baked
    engine::Color4F _previousColor{-1.0f, -1.0f, -1.0f, -1.0f};
    EngineArmatureDisplay* _armatureDisplay = nullptr;  // one reference held
    int32_t _previousBlendMode = -1;
    int64_t _previousTextureKey = -1;
    int64_t _currentTextureKey = -1;
    int64_t _segmentIndexCount = 0;
    int64_t _segmentVertexFloatCount = 0;
    std::string _currentAnimationName;
    std::map<std::string, std::unique_ptr<AnimationFrames>> _animationRecords;
};

class ArmatureCacheMgr {
public:
    static ArmatureCacheMgr* getInstance();
    // Releases every cache and deletes the instance.
    static void destroyInstance();
    static bool hasInstance();

    // The cache of armatureKey, made with the three names when there is none (autoreleased; the
    // manager holds one reference).
    ArmatureCache* buildArmatureCache(const std::string& armatureName, const std::string& armatureKey,
                                      const std::string& atlasUUID);
    // Releases every cache whose key contains key (empty: all).
    void removeArmatureCache(const std::string& key);
    std::size_t getCacheCount() const { return _caches.size(); }

private:
    ArmatureCacheMgr() = default;
    ~ArmatureCacheMgr();

    std::unordered_map<std::string, ArmatureCache*> _caches;
};

}  // namespace dragonBones
