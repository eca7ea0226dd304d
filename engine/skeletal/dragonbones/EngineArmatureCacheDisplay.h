#pragma once

// An armature played from baked frames (ArmatureCache) instead of running its skeleton every frame.
// It is its own middleware object: update advances the play time, has the cache bake up to the frame
// needed and picks the frame to show, raising "start", "complete" and "loopComplete"; render makes
// the node's assembler ready and puts attached nodes on the frame's bones.
//
// A display shares the cache of its armature key with the other sharing displays, or owns one.
// dispose lets everything go; after it (also from inside an event callback) nothing runs any more.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/foundation/FrameTime.h"
#include "engine/foundation/Ref.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/skeletal/dragonbones/ArmatureCache.h"
#include "engine/skeletal/dragonbones/EngineArmatureDisplay.h"

namespace dragonBones {

class Animation;
class Armature;

class EngineArmatureCacheDisplay : public engine::middleware::IMiddleware, public engine::Ref {
public:
    EngineArmatureCacheDisplay(const std::string& armatureName, const std::string& armatureKey,
                               const std::string& atlasUUID, bool isShare);
    ~EngineArmatureCacheDisplay() override;
    EngineArmatureCacheDisplay(const EngineArmatureCacheDisplay&) = delete;
    EngineArmatureCacheDisplay& operator=(const EngineArmatureCacheDisplay&) = delete;

    // Refused, with a log line, from inside its own update (an event callback).
    void update(float dt) override;
    void render(float dt) override;
    uint32_t getRenderOrder() const override;

    // Releases the cache, returns the event object, releases the attach utility, node and effect and
    // leaves the middleware manager. Once.
    void dispose();
    bool isDisposed() const { return _disposed; }
    void beginSchedule();
    void stopSchedule();
    void onEnable() { beginSchedule(); }
    void onDisable() { stopSchedule(); }

    // Plays name (playTimes <= 0: forever) from its first frame; an unknown name plays nothing (and
    // says so in a log line). Called from a "start" callback, the update that raised it stops there.
    void playAnimation(const std::string& name, int playTimes);
    void updateAnimationCache(const std::string& name);
    void updateAllAnimationCache();
    void setTimeScale(float scale) { _timeScale = scale; }
    float getTimeScale() const { return _timeScale; }
    int32_t getCurrentFrameIndex() const { return _currentFrameIndex; }
    bool isPlaybackFinished() const { return _playbackFinished; }
    ArmatureCache* getCache() const { return _cache; }

    Armature* getArmature() const;
    Animation* getAnimation() const;

    void addDBEventListener(const std::string& type) { _listenedEventTypes[type] = true; }
    void removeDBEventListener(const std::string& type) { _listenedEventTypes.erase(type); }
    void dispatchDBEvent(const std::string& type, EventObject* value);
    void setDBEventCallback(const EngineArmatureDisplay::DBEventCallback& callback) { _eventCallback = callback; }

    void bindNodeProxy(engine::renderer::NodeProxy* node);
    void setEffect(engine::renderer::EffectVariant* effect);
    void setAttachUtil(AttachUtilBase* attachUtil);
    void setColor(const engine::Color4B& color);
    void setBatchEnabled(bool enabled) { _batch = enabled; }
    // A change reaches every material at its next use (their blend factors depend on it).
    void setOpacityModifyRGB(bool value) {
        if (value != _premultipliedAlpha) ++_effectVersion;
        _premultipliedAlpha = value;
    }

private:
    // The body of update, with the display held.
    void advance(float dt);
    // Sets the event object's type and dispatches the event.
    void raise(const char* type);
    // Copies the frame's segments into the mesh buffer and gives each drawn segment its material.
    void writeFrame(const ArmatureCache::Frame& frame, engine::middleware::MeshBuffer& mesh,
                    engine::renderer::CustomAssembler* assembler);

    float _timeScale = 1.0f;
    int32_t _currentFrameIndex = -1;
    float _playTime = 0.0f;
    int32_t _loopsPlayed = 0;
    int32_t _loopsWanted = 0;
    bool _playbackFinished = true;
    std::string _animationName;
    ArmatureCache::AnimationFrames* _animationRecord = nullptr;
    std::map<std::string, bool> _listenedEventTypes;
    engine::Color4F _color{1.0f, 1.0f, 1.0f, 1.0f};
    bool _batch = false;
    bool _premultipliedAlpha = false;
    EngineArmatureDisplay::DBEventCallback _eventCallback;
    engine::renderer::NodeProxy* _nodeProxy = nullptr;
    engine::renderer::EffectVariant* _effectTemplate = nullptr;
    ArmatureCache* _cache = nullptr;
    EventObject* _eventObject = nullptr;
    AttachUtilBase* _attachUtil = nullptr;
    // Raised once per playAnimation, also while time stands still.
    bool _startDispatched = false;
    // dispose ran: nothing runs any more.
    bool _disposed = false;
    bool _updating = false;
    engine::FrameTimeStep _timeStep;
    uint32_t _playCount = 0;  // calls of playAnimation, so that an update sees one its callback made
    uint32_t _effectVersion = 0;  // counts template and premultiplied-alpha changes; each material remembers the one it copied
    std::vector<uint32_t> _materialVersions;
};

}  // namespace dragonBones
