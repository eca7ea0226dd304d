#pragma once

// A spine animation played from the baked frames of a SkeletonCache: each frame it advances a frame
// index by time, has the cache bake up to that frame when needed and copies the frame into the
// middleware buffers, recoloured for the node and premultiplied alpha. Shared players of a uuid use
// the cache manager's cache; a private player owns its cache. Animations can be queued; scripts
// hear when one starts, ends and completes.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/foundation/FrameTime.h"
#include "engine/foundation/Ref.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/skeletal/spine/SkeletonCache.h"

namespace engine {
namespace renderer {
class EffectVariant;
class NodeProxy;
}  // namespace renderer
}  // namespace engine

namespace spine {

class AttachUtilBase;

class SkeletonCacheAnimation : public engine::middleware::IMiddleware, public engine::Ref {
public:
    using AnimationListener = std::function<void(std::string)>;

    // Registers with the middleware manager. An unregistered uuid gives a player without a cache,
    // which does nothing.
    SkeletonCacheAnimation(const std::string& uuid, bool isShareCache);
    ~SkeletonCacheAnimation() override;

    // Listeners may do anything with the player (switch or let it go); an update from inside its own
    // update is refused (a log line).
    void update(float dt) override;
    void render(float dt) override;
    uint32_t getRenderOrder() const override;

    // Plays the animation from its first frame (once, or for ever when looping); the queue is kept.
    // An animation the cache does not have is logged and leaves the player without one.
    void setAnimation(const std::string& name, bool loop);
    // Queues an animation to start `delay` seconds after the current one finished.
    void addAnimation(const std::string& name, bool loop, float delay = 0);

    Animation* findAnimation(const std::string& name) const;
    Bone* findBone(const std::string& name) const;
    Slot* findSlot(const std::string& name) const;
    Attachment* getAttachment(const std::string& slotName, const std::string& attachmentName) const;
    Skeleton* getSkeleton() const;
    void setToSetupPose();
    void setBonesToSetupPose();
    void setSlotsToSetupPose();
    // These discard every baked frame of the cache (also for players sharing it).
    void setSkin(const std::string& skinName);
    bool setAttachment(const std::string& slotName, const std::string& attachmentName);
    void updateAnimationCache(const std::string& animationName);
    void updateAllAnimationCache();

    void setTimeScale(float scale) { _timeScale = scale; }
    float getTimeScale() const { return _timeScale; }
    void paused(bool value) { _paused = value; }
    void setColor(const engine::Color4B& color);
    void setBatchEnabled(bool enabled) { _batchEnabled = enabled; }
    // A change reaches every kept material at its next use (their blend factors depend on it).
    void setOpacityModifyRGB(bool value) {
        if (value != _premultipliedAlpha) ++_effectVersion;
        _premultipliedAlpha = value;
    }
    bool isOpacityModifyRGB() const { return _premultipliedAlpha; }
    void setUseTint(bool enabled) { _useTint = enabled; }
    void setStartListener(const AnimationListener& listener) { _startListener = listener; }
    void setEndListener(const AnimationListener& listener) { _endListener = listener; }
    void setCompleteListener(const AnimationListener& listener) { _completeListener = listener; }
    void bindNodeProxy(engine::renderer::NodeProxy* node);
    void setEffect(engine::renderer::EffectVariant* effect);
    void setAttachUtil(AttachUtilBase* attachUtil);
    void beginSchedule();
    void stopSchedule();
    void onEnable() { beginSchedule(); }
    void onDisable() { stopSchedule(); }

    SkeletonCache* getCache() const { return _cache; }
    int getCurrentFrameIndex() const { return _currentFrameIndex; }
    bool isAnimationFinished() const { return _animationFinished; }

private:
    void advance(float dt);
    void callListener(const AnimationListener& listener, const std::string& name);

    struct QueuedAnimation {
        std::string name;
        bool loop = false;
        float delay = 0;
    };

    float _timeScale = 1;
    bool _paused = false;
    bool _batchEnabled = false;
    engine::Color4F _nodeColor{1, 1, 1, 1};
    bool _premultipliedAlpha = false;
    engine::renderer::NodeProxy* _nodeProxy = nullptr;
    engine::renderer::EffectVariant* _effectTemplate = nullptr;
    AnimationListener _startListener;
    AnimationListener _endListener;
    AnimationListener _completeListener;
    SkeletonCache* _cache = nullptr;
    SkeletonCache::AnimationFrames* _currentRecord = nullptr;
    int _currentFrameIndex = -1;
    float _accumulatedTime = 0;
    int _playCount = 0;
    int _playTimes = 0;
    bool _animationFinished = true;
    std::string _animationName;
    bool _useTint = false;
    std::deque<QueuedAnimation> _animationQueue;
    QueuedAnimation* _headRecord = nullptr;  // owned
    AttachUtilBase* _attachUtil = nullptr;

    bool _started = false;  // the start listener heard the current animation
    bool _advancing = false;  // inside update
    engine::FrameTimeStep _timeStep;
    uint32_t _playGeneration = 0;  // changes with every setAnimation
    uint32_t _effectVersion = 0;
    std::vector<uint32_t> _materialVersions;
};

}  // namespace spine
