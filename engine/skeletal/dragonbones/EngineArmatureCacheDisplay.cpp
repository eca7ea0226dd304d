#include "engine/skeletal/dragonbones/EngineArmatureCacheDisplay.h"

#include <cmath>

#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/skeletal/dragonbones-runtime/Animation.h"
#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/EventObject.h"
#include "engine/skeletal/dragonbones-runtime/WorldClock.h"
#include "engine/skeletal/dragonbones/AttachUtil.h"
#include "engine/skeletal/dragonbones/EngineFactory.h"

namespace dragonBones {

namespace {

template <typename T>
void hold(T** field, T* value) {
    if (value == *field) return;
    if (value) value->retain();
    if (*field) (*field)->release();
    *field = value;
}

engine::middleware::MiddlewareManager* manager() { return engine::middleware::MiddlewareManager::getInstance(); }

}  // namespace

EngineArmatureCacheDisplay::EngineArmatureCacheDisplay(const std::string& armatureName, const std::string& armatureKey,
                                                       const std::string& atlasUUID, bool isShare) {
    if (isShare) {
        hold(&_armatureCache, ArmatureCacheMgr::getInstance()->buildArmatureCache(armatureName, armatureKey, atlasUUID));
    } else {
        _armatureCache = new ArmatureCache(armatureName, armatureKey, atlasUUID);
    }
    beginSchedule();
}

EngineArmatureCacheDisplay::~EngineArmatureCacheDisplay() { dispose(); }

void EngineArmatureCacheDisplay::dispose() {
    if (_disposed) return;
    _disposed = true;
    _animationData = nullptr;
    hold<ArmatureCache>(&_armatureCache, nullptr);
    hold<AttachUtilBase>(&_attachUtil, nullptr);
    hold<engine::renderer::NodeProxy>(&_nodeProxy, nullptr);
    hold<engine::renderer::EffectVariant>(&_effect, nullptr);
    stopSchedule();
}

void EngineArmatureCacheDisplay::beginSchedule() {
    if (_disposed) return;
    if (auto* m = manager()) m->addTimer(this);
}

void EngineArmatureCacheDisplay::stopSchedule() {
    if (auto* m = manager()) m->removeTimer(this);
}

uint32_t EngineArmatureCacheDisplay::getRenderOrder() const { return _nodeProxy ? _nodeProxy->getRenderOrder() : 0; }

void EngineArmatureCacheDisplay::playAnimation(const std::string& name, int playTimes) {
    if (_disposed) return;
    _animationName = name;
    _playTimes = playTimes;
    _animationData = _armatureCache ? _armatureCache->buildAnimationData(name) : nullptr;
    _isAniComplete = false;
    _startRaised = false;
    _playCount = 0;
    _curFrameIndex = 0;
    _accTime = 0.0f;
}

void EngineArmatureCacheDisplay::updateAnimationCache(const std::string& name) {
    if (!_disposed && _armatureCache) _armatureCache->updateAnimation(name);
}

void EngineArmatureCacheDisplay::updateAllAnimationCache() {
    if (!_disposed && _armatureCache) _armatureCache->updateAllAnimations();
}

Armature* EngineArmatureCacheDisplay::getArmature() const {
    return _armatureCache ? _armatureCache->getArmature() : nullptr;
}

Animation* EngineArmatureCacheDisplay::getAnimation() const {
    Armature* armature = getArmature();
    return armature ? armature->getAnimation() : nullptr;
}

void EngineArmatureCacheDisplay::dispatchDBEvent(const std::string& type, EventObject* value) {
    if (_disposed || !_dbEventCallback || _listenerIDMap.find(type) == _listenerIDMap.end()) return;
    // A copy: the callback may replace itself or dispose this display.
    const EngineArmatureDisplay::DBEventCallback callback = _dbEventCallback;
    callback(value);
}

void EngineArmatureCacheDisplay::raise(const char* type) {
    if (_disposed || _listenerIDMap.find(type) == _listenerIDMap.end()) return;
    EventObject* event = BaseObject::borrowObject<EventObject>();
    if (!event) return;
    event->type = type;
    // The callback may let this display go: keep it until the event is back in the pool.
    retain();
    dispatchDBEvent(type, event);
    event->returnToPool();
    release();
}

void EngineArmatureCacheDisplay::update(float dt) {
    if (_disposed) return;
    EngineFactory* factory = EngineFactory::getFactory();
    WorldClock* clock = factory ? EngineFactory::getClock() : nullptr;
    const float globalTimeScale = clock ? clock->timeScale : 1.0f;
    if (!_animationData || !_armatureCache) return;

    if (_isAniComplete) {
        if (!_animationData->complete) _armatureCache->updateToFrame(_animationName, -1);
        return;
    }
    // Raised once per playAnimation, also when time stands still.
    if (!_startRaised) {
        _startRaised = true;
        raise(EventObject::START);
        if (_disposed) return;
    }
    _accTime += globalTimeScale * _timeScale * dt;
    const float frameIndex = std::floor(_accTime / ArmatureCache::kFrameTime);
    const int64_t frame = std::isfinite(frameIndex) && frameIndex < 2147483647.0f && frameIndex >= 0.0f
                              ? static_cast<int64_t>(frameIndex)
                              : 0;
    if (!_animationData->complete) _armatureCache->updateToFrame(_animationName, frame);
    const int64_t count = static_cast<int64_t>(_animationData->getFrameCount());
    if (!_animationData->complete) {
        _curFrameIndex = static_cast<int32_t>(frame);
        return;
    }
    if (frame < count - 1) {
        _curFrameIndex = static_cast<int32_t>(frame);
        return;
    }
    _accTime = 0.0f;
    ++_playCount;
    if (_playTimes >= 1 && _playCount >= _playTimes) {
        _playCount = 0;
        _isAniComplete = true;
        _curFrameIndex = static_cast<int32_t>(count - 1);
    } else {
        _curFrameIndex = 0;
    }
    raise(EventObject::COMPLETE);
    if (_disposed) return;
    raise(EventObject::LOOP_COMPLETE);
}

// The steps of a frame's render that do not write geometry: the node's assembler made ready, then
// the attached nodes put on the frame's bones. The frame's geometry reaches the assembler through
// the middleware manager's mesh buffers.
void EngineArmatureCacheDisplay::render(float /*dt*/) {
    if (_disposed || !_nodeProxy || !_effect) return;
    auto* assembler = dynamic_cast<engine::renderer::CustomAssembler*>(_nodeProxy->getAssembler());
    if (!assembler) return;
    assembler->reset();
    assembler->setUseModel(!_batch);
    const ArmatureCache::Frame* frame = _animationData ? _animationData->getFrame(_curFrameIndex) : nullptr;
    if (!frame) return;
    auto* m = manager();
    if (!m || !m->isRendering()) return;
    if (_attachUtil) _attachUtil->syncToFrame(_nodeProxy, frame);
}

void EngineArmatureCacheDisplay::bindNodeProxy(engine::renderer::NodeProxy* node) {
    if (!_disposed) hold(&_nodeProxy, node);
}

void EngineArmatureCacheDisplay::setEffect(engine::renderer::EffectVariant* effect) {
    if (!_disposed) hold(&_effect, effect);
}

void EngineArmatureCacheDisplay::setAttachUtil(AttachUtilBase* attachUtil) {
    if (!_disposed) hold(&_attachUtil, attachUtil);
}

void EngineArmatureCacheDisplay::setColor(const engine::Color4B& color) {
    _nodeColor = engine::Color4F(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
}

}  // namespace dragonBones
