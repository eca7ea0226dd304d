#include "engine/skeletal/dragonbones/EngineArmatureCacheDisplay.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/Retain.h"
#include "engine/gfx/Texture2D.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/skeletal/dragonbones/DisplayMaterials.h"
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

engine::middleware::MiddlewareManager* manager() { return engine::middleware::MiddlewareManager::getInstance(); }

}  // namespace

EngineArmatureCacheDisplay::EngineArmatureCacheDisplay(const std::string& armatureName, const std::string& armatureKey,
                                                       const std::string& atlasUUID, bool isShare) {
    if (isShare) {
        engine::replaceRetained(_armatureCache, ArmatureCacheMgr::getInstance()->buildArmatureCache(armatureName, armatureKey, atlasUUID));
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
    engine::replaceRetained<ArmatureCache>(_armatureCache, nullptr);
    engine::replaceRetained<AttachUtilBase>(_attachUtil, nullptr);
    engine::replaceRetained<engine::renderer::NodeProxy>(_nodeProxy, nullptr);
    engine::replaceRetained<engine::renderer::EffectVariant>(_effect, nullptr);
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

// A frame's render: the node's assembler made ready, the frame's segments copied into the middleware
// manager's mesh buffer for 20-byte vertices (node colour and opacity applied, with batching also the
// node's world matrix), one material per segment, then the attached nodes put on the frame's bones.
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
    engine::middleware::MeshBuffer* mesh = nullptr;
    if (!frame->segments.empty() && !frame->colors.empty()) mesh = m->getMeshBuffer(5);
    if (mesh) writeFrame(*frame, *mesh, assembler);
    if (_attachUtil) _attachUtil->syncToFrame(_nodeProxy, frame);
}

void EngineArmatureCacheDisplay::writeFrame(const ArmatureCache::Frame& frame, engine::middleware::MeshBuffer& mesh,
                                            engine::renderer::CustomAssembler* assembler) {
    constexpr std::size_t kStride = 20;
    _nodeColor.a = _nodeProxy->getRealOpacity() / 255.0f;
    const bool recolour = std::fabs(_nodeColor.r - 1) > 0.0001f || std::fabs(_nodeColor.g - 1) > 0.0001f ||
                          std::fabs(_nodeColor.b - 1) > 0.0001f || std::fabs(_nodeColor.a - 1) > 0.0001f ||
                          _premultipliedAlpha;
    engine::middleware::IOBuffer& vb = mesh.getVB();
    engine::middleware::IOBuffer& ib = mesh.getIB();
    const engine::Mat4& world = _nodeProxy->getWorldMatrix();
    const uint8_t* frameVertices = frame.vertices.getBuffer();
    const auto* frameIndices = reinterpret_cast<const uint16_t*>(frame.indices.getBuffer());
    const std::size_t frameVertexBytes = frame.vertices.getCurPos();
    const std::size_t frameIndexCount = frame.indices.getCurPos() / 2;
    std::size_t vertexFloatOffset = 0;
    std::size_t indexOffset = 0;
    std::size_t span = 0;
    std::size_t materialCount = 0;
    for (const ArmatureCache::Segment& segment : frame.segments) {
        const std::size_t vertexBytes = static_cast<std::size_t>(segment.vertexFloatCount) * 4;
        const auto indexCount = static_cast<std::size_t>(segment.indexCount);
        const std::size_t segmentFloatOffset = vertexFloatOffset;
        const std::size_t segmentIndexOffset = indexOffset;
        vertexFloatOffset += static_cast<std::size_t>(segment.vertexFloatCount);
        indexOffset += indexCount;
        if (vertexFloatOffset * 4 > frameVertexBytes || indexOffset > frameIndexCount) break;
        engine::renderer::Texture2D* native = segment.texture ? segment.texture->getNativeTexture() : nullptr;
        // A segment whose texture was never uploaded draws nothing.
        if (!native || vertexBytes == 0) continue;

        vb.checkSpace(vertexBytes, true);
        const std::size_t firstVertexPos = vb.getCurPos();
        if (vertexBytes > vb.getCapacity() - firstVertexPos) {
            vb.setOutRange(true);
        } else {
            uint8_t* out = vb.getCurBuffer();
            std::memcpy(out, frameVertices + segmentFloatOffset * 4, vertexBytes);
            const std::size_t vertexCount = vertexBytes / kStride;
            for (std::size_t i = 0; i < vertexCount; ++i) {
                uint8_t* vertex = out + i * kStride;
                if (_batch) {
                    float xy[2];
                    std::memcpy(xy, vertex, sizeof xy);
                    const float x = world.m[0] * xy[0] + world.m[4] * xy[1] + world.m[12];
                    const float y = world.m[1] * xy[0] + world.m[5] * xy[1] + world.m[13];
                    xy[0] = x;
                    xy[1] = y;
                    std::memcpy(vertex, xy, sizeof xy);
                }
                if (recolour) {
                    const std::size_t k = segmentFloatOffset + i * (kStride / 4);
                    while (span + 1 < frame.colors.size() &&
                           static_cast<std::size_t>(frame.colors[span].vertexFloatOffset) <= k)
                        ++span;
                    const engine::Color4F& s = frame.colors[span].color;
                    const float a = s.a * _nodeColor.a;
                    const float f = _premultipliedAlpha ? a / 255.0f : 1.0f;
                    vertex[16] = colorByte(_nodeColor.r * f * s.r);
                    vertex[17] = colorByte(_nodeColor.g * f * s.g);
                    vertex[18] = colorByte(_nodeColor.b * f * s.b);
                    vertex[19] = colorByte(a);
                }
            }
            vb.move(vertexBytes);
        }

        ib.checkSpace(indexCount * 2, true);
        assembler->updateIARange(materialCount, static_cast<int32_t>(ib.getCurPos() / 2),
                                 static_cast<int32_t>(indexCount));
        if (indexCount * 2 > ib.getCapacity() - ib.getCurPos()) {
            ib.setOutRange(true);
        } else {
            writeOffsetIndices(ib, frameIndices + segmentIndexOffset, indexCount,
                               static_cast<uint16_t>(firstVertexPos / kStride));
        }
        assembler->updateIABuffer(materialCount, mesh.getCurrentGLVB(), mesh.getCurrentGLIB());
        const double hash = materialHash(static_cast<uint32_t>(native->getHandle()), segment.blendMode, _batch,
                                         _effect->getHash());
        updateMaterial(assembler, materialCount, _effect, _effectVersion, _materialVersions, native,
                       segment.blendMode, _premultipliedAlpha, hash);
        ++materialCount;
    }
}

void EngineArmatureCacheDisplay::bindNodeProxy(engine::renderer::NodeProxy* node) {
    if (!_disposed) engine::replaceRetained(_nodeProxy, node);
}

void EngineArmatureCacheDisplay::setEffect(engine::renderer::EffectVariant* effect) {
    if (_disposed) return;
    if (effect != _effect) ++_effectVersion;
    engine::replaceRetained(_effect, effect);
}

void EngineArmatureCacheDisplay::setAttachUtil(AttachUtilBase* attachUtil) {
    if (!_disposed) engine::replaceRetained(_attachUtil, attachUtil);
}

void EngineArmatureCacheDisplay::setColor(const engine::Color4B& color) {
    _nodeColor = engine::Color4F(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
}

}  // namespace dragonBones
